// form_dispatcher: the one handler of the forms the administrative pages,
// the main menu and the report pages post back to the engine. It turns the
// posted buttons into what the engine does next: a page it shows itself, a
// change it makes (deleting a profile, writing one, stopping the server), or
// most often a short internal configuration text whose options (interview,
// interview_page, configuration_mode) make the run show a page or start an
// action once it returns. Every posted variable goes through the classifier;
// option values are left to the options and wizard pages that offered them
// (posted_options), and the action buttons among the variables run for the
// administrator. Works on the request's own records only.
//
// Before authentication only documentation and the login fields are looked
// at. A choice of the administrator needs the administrator (others get the
// login page) and a POST with the login's anti-forgery token; viewing a
// profile's reports needs the profile's permission, which the run checks
// before it shows them.
#pragma once

#include <span>

struct thread_struct;

// How a menu choice may be posted.
constexpr unsigned FORM_IMAGE = 1;        // the image button cgionly_<name> (posted as .x)
constexpr unsigned FORM_BUTTON = 2;       // the button cgionly_<name>
constexpr unsigned FORM_ADMIN_MENU = 4;   // cgionly_adminmenuoption = <name>
constexpr unsigned FORM_CONFIG_MENU = 8;  // cgionly_configmenuoption = <name>

// A choice of the administrator's menus: the page (interview and its page)
// or the action it leads to. Null leaves the option as it is.
struct FormChoice {
  const char* name;
  unsigned forms;
  bool needs_profile;        // only with a profile named (rfcf); otherwise ignored
  const char* interview;     // the options interview and interview_page
  const char* interview_page;
  const char* action;        // configuration_mode
  const char* category;      // active_category of an options page
  bool forgets_profile;      // read_from_config_file and write_to_config_file
                             // emptied: the profile is saved under a new name
};

// Handles the form the request posted (its form values). Returns with the
// options set for the rest of the run, or ends the run with a page
// (NO_ERROR_EXIT pending) or an error: the login page for a choice of the
// administrator from anyone else, {ERROR_FORM_TOKEN} ("403 Forbidden") for
// one without the anti-forgery token, {ERROR_PROFILE_NAME} or the path
// check's error for a bad profile name, {ERROR_INCORRECT_PASSWORD} for a
// deletion whose password is wrong. Steps already done stay done.
void handle_form_submission(thread_struct* ctx);

// Creates the profile named by the posted cn from the current configuration
// (the Save of the setup wizards): the name passes the one check of profile
// names ({ERROR_PROFILE_NAME}); a profile of that name is never replaced
// ({ERROR_PROFILE_ALREADY_EXISTS}); a database left in the name's default
// folder is erased, so the new profile starts empty; the database's last
// operation records the creation. Then, from the quick start, the action
// create_database is set for the run; otherwise the new profile's
// configuration page ends the run.
void create_configuration_from_form(thread_struct* ctx);
