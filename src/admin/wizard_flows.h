// wizard_flows: the setup wizards' flows (each an ordered list of step names,
// from "start" to "done") and the rule that picks the step a posted wizard
// page moves to. Constant tables, built at compile time: nothing to lock.
// The pages of the steps are wizard_pages.h's; this file knows only names.
#pragma once

#include <span>
#include <string>
#include <string_view>

struct WizardFlow {
  const char* name;
  std::span<const char* const> steps;  // "start" first, "done" last
};

// Every flow; a name not listed is no flow.
std::span<const WizardFlow> wizard_flows();
// The flow called name, or null.
const WizardFlow* find_wizard_flow(std::string_view name);
// The index of step in flow, or -1 when the flow has no such step.
int wizard_step_index(const WizardFlow& flow, std::string_view step);

// What a posted wizard page asks for.
struct WizardMove {
  bool back = false, next = false;
  bool recompute = false;        // recompute, show matches, a tree edit, the page lp
  bool jump = false;
  std::string jump_target;       // "N.<anything>": the step index N
  bool stay = false;             // a browse button, examples, a wizard opened by a link
};

// Where a move from step index current of flow leads.
enum class WizardTarget {
  Step,     // show step `step`
  Finish,   // the last page was submitted without a button: the flow is done
  Refused,  // a jump or back before the flow's start, or a malformed jump target
};
struct WizardDecision {
  WizardTarget kind;
  int step;
};

// In this order: Back, Next, recomputing the same step, a jump (to "N."; an N
// past "done" goes to "done"), staying, the last page submitted without a
// button (Finish), else the next step. The result is never "start": a move
// onto it goes on to the first shown step. A jump below "start", a jump
// target that is not "N.", or Back from "start" is Refused: a posted form
// never leaves its flow.
WizardDecision choose_wizard_target(const WizardFlow& flow, int current, const WizardMove& move);

// Whether a flow may run before the requester is known to be the
// administrator (logging in, choosing the first password, the folders the
// first run sets up).
bool wizard_flow_needs_no_login(std::string_view flow);
