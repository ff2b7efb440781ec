// request_plan: RequestPlan, what one run has decided to do: the action its
// action phase runs, the wizard and its page it shows, the category its
// options page opens at. Filled once the
// words are read, from the options the profile, the command line and the
// request's words gave; then by the rows that read posted buttons; read by
// the action phase, the options pages and the wizards. The options keep what
// the profile and the command line say; a profile written stores the plan's
// wizard and page (wizard_position). Hangs on the unit of work's
// RequestRecord; one unit of work, one thread, no lock.
#pragma once

#include <string_view>
#include "config/config_action.h"
#include "config/wizard_position.h"
#include "core/sstring.h"

struct thread_struct;

struct RequestPlan {
  // The action the action phase runs (configuration_mode's, or a button's).
  ConfigAction action = ConfigAction::None;
  // The category an options page opens at (active_category's, or a menu
  // choice's).
  sstring category;
  // The wizard the run is in and its page (interview's and interview_page's,
  // or a button's, a wizard's step).
  sstring wizard;
  sstring page;
};

// The plan of ctx's unit of work.
RequestPlan& request_plan(thread_struct* ctx);

// Fills the plan from the options: once the words are decoded, once their
// text ran, and whenever a profile is loaded.
void plan_from_options(thread_struct* ctx);
// Fills the plan's action and category from the options (settle phase): the
// wizard's position was read with the words, and rows may have moved it.
void plan_action_from_options(thread_struct* ctx);

// Puts the run at wizard's page.
void plan_wizard_page(thread_struct* ctx, std::string_view wizard, std::string_view page);

// The plan's wizard and page, for the layers below that store or act on them
// (a profile written, the derived settings). Valid until the plan moves.
WizardPosition wizard_position(thread_struct* ctx);
