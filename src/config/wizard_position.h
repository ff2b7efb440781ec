// wizard_position: WizardPosition, the setup wizard and its page a run is at,
// as the layers below the run's plan are handed it: a written profile stores
// it as its options interview and interview_page, the derived settings leave
// the log fields to a wizard's pages. Views only: valid while the texts they
// point into live (the caller's plan). No state, no lock.
#pragma once

#include <string_view>

struct WizardPosition {
  std::string_view wizard;
  std::string_view page;
  // Whether the run is on a page of a wizard.
  bool on_a_page() const { return !page.empty(); }
};
