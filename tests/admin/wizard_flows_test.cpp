/*
 * Checks the table of wizard flows and the rules that turn the posted buttons into the next step.
 * A flow is a list of step names, and a step's number is its position in that list, with 0 for
 * "start". choose_wizard_target takes the flow, the current number and the posted move, and
 * decides to show a step, to finish or to refuse. The expected numbers therefore depend on the
 * length and order of the two flows used here, and adding a step to either one shifts them.
 */
#include "admin/wizard_flows.h"

#include <gtest/gtest.h>

#include <string>

#include "admin/wizard.h"

namespace {

// Every flow runs from "start" to "done", and every step has a row in the
// page table: a step without one could never be shown.
TEST(WizardFlows, EveryFlowRunsFromStartToDoneThroughKnownPages) {
  // The tests below dereference the result of find_wizard_flow without a check, so these two flows
  // must exist. An unknown name gives null.
  ASSERT_NE(find_wizard_flow("createconfig"), nullptr);
  ASSERT_NE(find_wizard_flow("choosepassword"), nullptr);
  EXPECT_EQ(find_wizard_flow("startup"), nullptr);
  for (const WizardFlow& flow : wizard_flows()) {
    // Three steps are the least that leave a page between "start" and "done". The check stops the
    // test on failure, so front and back are not called on an empty list.
    ASSERT_GE(flow.steps.size(), 3u) << flow.name;
    EXPECT_STREQ(flow.steps.front(), "start") << flow.name;
    EXPECT_STREQ(flow.steps.back(), "done") << flow.name;
    for (const char* step : flow.steps) {
      bool listed = false;
      // The names are C strings, so one side is made a std::string to compare the text and not the
      // pointers.
      for (const WizardPageRow& row : wizard_page_rows()) listed |= std::string(row.name) == step;
      EXPECT_TRUE(listed) << flow.name << ": " << step;
    }
  }
}

// Moves through createconfig (start, lp, lff, structure, configname, done).
TEST(WizardFlows, PostedButtonsPickTheTargetStep) {
  const WizardFlow& flow = *find_wizard_flow("createconfig");
  struct Case {
    const char* label;
    int current;
    WizardMove move;
    WizardTarget kind;
    int step;
  };
  // The arguments stand in the order back, next, recompute, jump, target, stay. Several may be set
  // at once, which is how the rows test which button wins.
  auto move = [](bool back, bool next, bool recompute, bool jump, const char* target, bool stay) {
    WizardMove m;
    m.back = back;
    m.next = next;
    m.recompute = recompute;
    m.jump = jump;
    m.jump_target = target;
    m.stay = stay;
    return m;
  };
  // The last page is 4 and "done" is 5. The number before the dot picks the target of a jump:
  // "3.structure" goes to 3, "2." needs no name, and "99.done" is cut to 5.
  const Case cases[] = {
      {"a new wizard shows its first page, never start", 0, {}, WizardTarget::Step, 1},
      {"next", 2, move(false, true, false, false, "", false), WizardTarget::Step, 3},
      {"back", 3, move(true, false, false, false, "", false), WizardTarget::Step, 2},
      {"back onto start shows the first page", 1, move(true, false, false, false, "", false),
       WizardTarget::Step, 1},
      {"back wins over next", 3, move(true, true, false, false, "", false), WizardTarget::Step, 2},
      {"recompute stays, even with a jump", 2, move(false, false, true, true, "4.x", false),
       WizardTarget::Step, 2},
      {"a jump to a step", 1, move(false, false, false, true, "3.structure", false),
       WizardTarget::Step, 3},
      {"a jump wins over a browse button", 1, move(false, false, false, true, "2.", true),
       WizardTarget::Step, 2},
      {"a jump beyond the last step goes to the last step", 1,
       move(false, false, false, true, "6.", false), WizardTarget::Step, 5},
      {"a far jump too", 3, move(false, false, false, true, "99.done", false), WizardTarget::Step,
       5},
      {"a browse button stays", 2, move(false, false, false, false, "", true), WizardTarget::Step,
       2},
      {"the last page without a button finishes", 4, {}, WizardTarget::Finish, 4},
      {"another page without a button goes on", 2, {}, WizardTarget::Step, 3},
      {"next from the last page reaches done", 4, move(false, true, false, false, "", false),
       WizardTarget::Step, 5},
  };
  for (const Case& c : cases) {
    WizardDecision decision = choose_wizard_target(flow, c.current, c.move);
    EXPECT_EQ(decision.kind, c.kind) << c.label;
    // The step is compared only when one is to be shown; for Finish the kind alone is the expected
    // result.
    if (c.kind == WizardTarget::Step) {
      EXPECT_EQ(decision.step, c.step) << c.label;
    }
  }
}

// A posted form never leaves its flow: jumps before its start, malformed jump
// targets and Back from start are refused (a jump past its end stops at the
// end).
TEST(WizardFlows, MovesOutsideTheFlowAreRefused) {
  const WizardFlow& flow = *find_wizard_flow("choosepassword");  // start, choosepassword, done
  // A target needs a whole number followed by a dot, so "1" and "1x." both fail. "2147483648." is
  // one more than a 32-bit int holds and is refused, not cut to the last step as a smaller number
  // past the end is.
  const char* refused_jumps[] = {"-1.", "1", "", ".", "x.", "1x.", "2147483648."};
  for (const char* target : refused_jumps) {
    WizardMove move;
    move.jump = true;
    move.jump_target = target;
    EXPECT_EQ(choose_wizard_target(flow, 1, move).kind, WizardTarget::Refused) << target;
  }
  WizardMove back;
  back.back = true;
  // Back from step 0 has nowhere to go and is refused, while Back from step 1 shows step 1 again.
  EXPECT_EQ(choose_wizard_target(flow, 0, back).kind, WizardTarget::Refused);
}

// The second list matters as much as the first: a flow that changes settings, and an empty name
// too, must not count as free of the login.
TEST(WizardFlows, OnlyLoginAndFirstRunFlowsRunBeforeTheAdministratorLogsIn) {
  for (const char* flow : {"authenticate", "choosepassword", "chooseinfodir", "requirepassword"})
    EXPECT_TRUE(wizard_flow_needs_no_login(flow)) << flow;
  for (const char* flow : {"chooseserverdir", "createconfig", "deleteconfig", "admin", "preferences",
                           "moveloganalysisinfo", ""})
    EXPECT_FALSE(wizard_flow_needs_no_login(flow)) << flow;
}

}  // namespace
