// wizard_flows: see wizard_flows.h. The flow table is constant data.
#include "admin/wizard_flows.h"

#include <charconv>

namespace {

// A step's place in its array is its index, the same N that a jump target "N." names: here "lp" is
// 1 and "done" is 5. Inserting or reordering steps changes where such a jump leads.
constexpr const char* CREATE_CONFIG[] = {"start", "lp", "lff", "structure", "configname", "done"};
constexpr const char* CREATE_MANY[] = {"start", "createmanyconfigs", "createdmanyconfigs", "done"};
constexpr const char* VERIFY_DB_DELETE[] = {"start", "verifydbdelete", "done"};
constexpr const char* ADD_LOG_DATA[] = {"start", "lp", "done"};
constexpr const char* REQUIRE_PASSWORD[] = {"start", "password", "done"};
constexpr const char* AUTHENTICATE[] = {"start", "authenticate", "done"};
constexpr const char* REQUIRE_PASSWORD_C[] = {"start", "passwordc", "done"};
constexpr const char* REQUIRE_CONFIG_PASSWORD_C[] = {"start", "configpasswordc", "done"};
constexpr const char* CHOOSE_INFO_DIR[] = {"start", "loganalysisinfo", "done"};
constexpr const char* CHOOSE_SERVER_DIR[] = {"start", "sd", "checksd", "done"};
constexpr const char* MOVE_INFO[] = {"start", "moveloganalysisinfo", "done"};
// The page that re-checks the current password comes before the one that chooses a new one;
// CHOOSE_PASSWORD goes straight to the choice.
constexpr const char* PREFERENCES[] = {"start", "passwordprefs", "choosepassword", "done"};
constexpr const char* ADMIN[] = {"start", "adminpage", "done"};
constexpr const char* CHOOSE_PASSWORD[] = {"start", "choosepassword", "done"};
constexpr const char* SAVE_EXISTING[] = {"start", "configname", "done"};
constexpr const char* DELETE_CONFIG[] = {"start", "verifydelete", "configdeleted", "done"};

// Each entry holds only a view of its step array, so the arrays must have static lifetime.
// "createconfig" and "quickstart" share one array, and a change to it alters both flows.
const WizardFlow FLOWS[] = {
    {"createconfig", CREATE_CONFIG},
    {"createmanyconfigs", CREATE_MANY},
    {"quickstart", CREATE_CONFIG},
    {"verifydbdelete", VERIFY_DB_DELETE},
    {"addlogdata", ADD_LOG_DATA},
    {"requirepassword", REQUIRE_PASSWORD},
    {"authenticate", AUTHENTICATE},
    {"requirepasswordc", REQUIRE_PASSWORD_C},
    {"requireconfigpasswordc", REQUIRE_CONFIG_PASSWORD_C},
    {"chooseinfodir", CHOOSE_INFO_DIR},
    {"chooseserverdir", CHOOSE_SERVER_DIR},
    {"moveloganalysisinfo", MOVE_INFO},
    {"preferences", PREFERENCES},
    {"admin", ADMIN},
    {"choosepassword", CHOOSE_PASSWORD},
    {"saveexisting", SAVE_EXISTING},
    {"deleteconfig", DELETE_CONFIG},
};

// The flows that run before the administrator has logged in. The server
// folder's flow is not among them: it changes the preferences.
constexpr std::string_view NO_LOGIN_FLOWS[] = {
    "requirepassword", "authenticate",   "requireconfigpasswordc",
    "requirepasswordc", "choosepassword", "chooseinfodir",
};

// The step index of a jump target "N.<anything>"; -1 when it is not one.
int jump_index(std::string_view target) {
  size_t dot = target.find('.');
  if (dot == std::string_view::npos || dot == 0) return -1;
  int index = -1;
  auto [end, error] = std::from_chars(target.data(), target.data() + dot, index);
  // The number must fill everything before the dot: "3.x" gives 3, while "3a.x" stops at the "a"
  // and gives -1. A number too large for int sets error and gives -1 too.
  if (error != std::errc() || end != target.data() + dot) return -1;
  return index;
}

}  // namespace

std::span<const WizardFlow> wizard_flows() { return FLOWS; }

// The match is exact and case-sensitive. The result points into the constant table, so it stays
// valid and is not to be freed.
const WizardFlow* find_wizard_flow(std::string_view name) {
  for (const WizardFlow& flow : FLOWS)
    if (name == flow.name) return &flow;
  return nullptr;
}

int wizard_step_index(const WizardFlow& flow, std::string_view step) {
  for (size_t i = 0; i < flow.steps.size(); i++)
    if (step == flow.steps[i]) return int(i);
  return -1;
}

WizardDecision choose_wizard_target(const WizardFlow& flow, int current, const WizardMove& move) {
  const int last = int(flow.steps.size()) - 1;
  int target;
  if (move.back) {
    target = current - 1;
  } else if (move.next) {
    target = current + 1;
  } else if (move.recompute) {
    target = current;
  } else if (move.jump) {
    target = jump_index(move.jump_target);
    if (target < 0) return {WizardTarget::Refused, current};
  } else if (move.stay) {
    target = current;
  } else if (current + 1 == last) {
    // Reached only when no button or stay was posted. With "done" at 5, a plain submit from step 4
    // finishes, whereas Next from step 4 gives Step with index 5.
    return {WizardTarget::Finish, current};
  } else {
    target = current + 1;
  }
  // Catches Back from "start", where 0 - 1 is -1.
  if (target < 0) return {WizardTarget::Refused, current};
  if (target > last) target = last;
  // Back from step 1 computes 0 and so shows step 1 again.
  if (target == 0) target = 1;  // "start" is never shown
  return {WizardTarget::Step, target};
}

// A name missing from the list, even one that is no flow at all, gives false, so a new flow needs
// the login until it is listed.
bool wizard_flow_needs_no_login(std::string_view flow) {
  for (std::string_view name : NO_LOGIN_FLOWS)
    if (flow == name) return true;
  return false;
}
