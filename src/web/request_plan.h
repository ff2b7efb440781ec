// request_plan: RequestPlan, what one run has decided to do: the profile it
// works on, the action its action phase runs, whether its view's tables go
// out as CSV rows, the wizard and its page it shows, the category its options
// page opens at. Filled once the
// words are read, from the options the profile, the command line and the
// request's words gave; then by the rows that read posted buttons; read by
// the action phase, the options pages and the wizards. The options keep what
// the profile and the command line say; a profile written stores the plan's
// wizard and page (wizard_position). Hangs on the unit of work's
// RequestRecord; one unit of work, one thread, no lock.
//
// The action, when words and rows both set it: the last word wins.
// - A row that decides it as it reads the words (the view row, a report
//   link, the filters editors, a build or update the run needs, the report
//   page after a build) calls plan_action: the plan and configuration_mode
//   take it at once.
// - A text word that sets configuration_mode afterwards (the rest of a
//   command line, a report link's own words, a loaded profile that stores an
//   action: the empty line of a written profile leaves the run's) changes the
//   option; the plan takes the option's action where it is filled
//   (plan_from_options at the end of the words' text and at every profile a
//   button or a wizard loads, plan_action_from_options at settle) or where a
//   row reads such words (the form's action words).
// - A button's choice (the form dispatcher's rows) goes into the plan only;
//   the action phase hands it to configuration_mode (announce_planned_action),
//   over any text word read after it.
#pragma once

#include <string_view>
#include "config/config_action.h"
#include "config/wizard_position.h"
#include "core/sstring.h"

struct thread_struct;

// The kind of output a view's tables make: the page (or the mailed view, the
// static pages, a printed table: plan.action says which), or CSV rows in the
// page's place, the rows the page shows or all of them.
enum class TableExport : unsigned char { None, ShownRows, AllRows };

struct RequestPlan {
  // The profile the run loads and works on, as it was named: a profile's name
  // or a path (read_from_config_file's of the words or the command line, a
  // profile a row or button loaded, or the temporary copy the run works on).
  // Empty while the run works on none.
  sstring profile;
  // The profile the run writes before it goes on (write_to_config_file's of
  // the words or the command line). Empty once written, or when a page the
  // run moved to writes its own.
  sstring profile_to_write;
  // The action the action phase runs (configuration_mode's, or a button's).
  ConfigAction action = ConfigAction::None;
  // Whether the view's tables are exported and which rows (the words'
  // internal_scratch_option: exportvisible, exportall).
  TableExport table_export = TableExport::None;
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

// Puts the run's action at action; configuration_mode follows at once, spelled
// as spelling says (set_configuration_action: the readers that see only the
// configuration record, and the profiles written from then on). False with
// the error pending.
[[nodiscard]] bool plan_action(thread_struct* ctx, ConfigAction action,
                               ActionSpelling spelling = ActionSpelling::Name);

// Fills the plan's action, table export, category, wizard and page from the
// options: once the words are decoded, once their text ran, and whenever a
// profile is loaded.
void plan_from_options(thread_struct* ctx);
// Fills the plan's action, table export and category from the options
// (settle phase): the wizard's position was read with the words, and rows may have moved it.
void plan_action_from_options(thread_struct* ctx);

// A profile the words' configuration text or the command line named (their
// read_from_config_file) becomes the plan's; without one the plan keeps the
// profile a row of the words loaded. The profile they name to write (their
// write_to_config_file) becomes the plan's profile to write.
void plan_profile_from_words(thread_struct* ctx);

// The table export an internal_scratch_option text names.
TableExport table_export_named(std::string_view scratch);

// Puts the run at wizard's page.
void plan_wizard_page(thread_struct* ctx, std::string_view wizard, std::string_view page);

// The plan's wizard and page, for the layers below that store or act on them
// (a profile written, the derived settings). Valid until the plan moves.
WizardPosition wizard_position(thread_struct* ctx);
