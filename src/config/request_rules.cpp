// request_rules: see request_rules.h.
#include "config/request_rules.h"

#include "config/config_defaults.h"
#include "config/config_types.h"
#include "core/requester_record.h"
#include "core/thread_struct.h"

namespace {

constexpr Requester ANYONE = Requester::Anyone;
constexpr Requester VIEWER = Requester::Viewer;
constexpr Requester ADMIN = Requester::Administrator;

// A GET only reads: whatever changes an option of the server or makes a
// file or a process needs a state-change request, whoever asks.
const RequestRule kRules[] = {
    {RequestKind::VisitorOption, "visitor option", ANYONE, false, true},
    {RequestKind::ProtectedOption, "protected option", ADMIN, true, true},
    {RequestKind::AdministratorOption, "administrator's option", ADMIN, false, true},
    // Set on the option pages only: a typed program never travels in a link.
    {RequestKind::CommandOption, "command option", ADMIN, true, false},
    {RequestKind::FileWritingOption, "file-writing option", VIEWER, true, true},
};

// A command without a row has no flags, so the answer is false for it and callers need no null
// check of their own.
bool has_row_flag(const ConfigCommand* command, unsigned flag) {
  return command->row && (option_flags(command->row) & flag) != 0;
}

}  // namespace

bool requester_reaches(const thread_struct* ctx, Requester who) {
  switch (who) {
    case Requester::Anyone:
      return true;
    case Requester::Viewer:
      return requester_record(ctx).authenticated != 0;
    case Requester::Administrator:
      return requester_record(ctx).admin_authenticated != 0;
  }
  // Reached only by a value outside the enumerators, which is refused.
  return false;
}

// The span views the static table, so it stays valid for the whole run.
std::span<const RequestRule> request_rules() { return kRules; }

// Each RequestKind has one row in kRules; a new kind needs its own row there.
const RequestRule& request_rule(RequestKind kind) {
  for (const RequestRule& rule : kRules)
    if (rule.kind == kind) return rule;
  return kRules[0];
}

// The first match wins, so the order matters: a protected option that also writes files stays
// ProtectedOption (administrator) and does not drop to FileWritingOption, which any viewer may ask
// for.
RequestKind option_request_kind(const ConfigCommand* command) {
  if (has_row_flag(command, OPTION_COMMAND)) return RequestKind::CommandOption;
  if (is_cgi_protected_option(command)) return RequestKind::ProtectedOption;
  if (has_row_flag(command, OPTION_WRITES_FILES)) return RequestKind::FileWritingOption;
  // A command without a row is judged by its category instead of by flags.
  bool server_wide = command->row ? has_row_flag(command, OPTION_SERVER_WIDE)
                                  : command->category <= LAST_GLOBAL_CATEGORY;
  if (has_row_flag(command, OPTION_VISITOR) || server_wide) return RequestKind::VisitorOption;
  return RequestKind::AdministratorOption;
}

// Reports the first failing check only. An administrator's CommandOption in a query gives
// FromQuery even on a state-change request; a viewer's gives Requester. A viewer's
// FileWritingOption in a plain GET query passes the first two checks and gives StateChangeRequest.
RequestRefusal request_refusal(const thread_struct* ctx, RequestKind kind, bool from_query) {
  const RequestRule& rule = request_rule(kind);
  if (!requester_reaches(ctx, rule.who)) return RequestRefusal::Requester;
  if (from_query && !rule.from_query) return RequestRefusal::FromQuery;
  if (rule.needs_state_change_request && !requester_record(ctx).state_change_request)
    return RequestRefusal::StateChangeRequest;
  return RequestRefusal::None;
}
