// wizard_pages: the bodies of the setup wizard's pages, each written between
// the head and the button bar that run_interview writes (wizard.cpp's page
// table names them), and the profile work some of them do. No state of their
// own; failures by the error convention.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The steps start (never shown: says so) and done or password (never
// shown: a request that names them is refused, {ERROR_WIZARD_STEP_REFUSED}).
void write_start_page(thread_struct* ctx);
void write_never_shown_page(thread_struct* ctx);

// The login page (flow authenticate): no password is ever filled in, and
// "Error: authentication failed." after a refused one.
void write_authenticate_page(thread_struct* ctx);
// The pages that ask for a password again: passwordc, configpasswordc
// (a profile's view password), passwordprefs.
void write_passwordc_page(thread_struct* ctx);
void write_configpasswordc_page(thread_struct* ctx);
void write_passwordprefs_page(thread_struct* ctx);

// Deleting a profile (flow deleteconfig): the page that names the posted
// profile (iso) and asks for the administrator password, and the page that
// deletes it, which does so only for a POST that carries that password.
void write_verifydelete_page(thread_struct* ctx);
void write_configdeleted_page(thread_struct* ctx);

// Creating many profiles from a template (flow createmanyconfigs): the form
// (cgionly_template_config, cgionly_confignames: one "name" or
// "name|options" a line) and the page that writes them. Every name is checked
// before any is written; a name that is taken stops the list.
void write_createmanyconfigs_page(thread_struct* ctx);
void write_createdmanyconfigs_page(thread_struct* ctx);

// The pages that make a profile: log source (lp, with Show Matches), log
// format (lff), level of detail (structure), name (configname), and the page
// that says the profile was created with the link that builds and views it.
void write_lp_page(thread_struct* ctx);
void write_lff_page(thread_struct* ctx);
void write_structure_page(thread_struct* ctx);
void write_configname_page(thread_struct* ctx);
void write_configcreated_page(thread_struct* ctx);

// The page that asks for the missing LogAnalysisInfo folder (flow
// chooseinfodir), with a note when the folder exists but cannot be written.
void write_loganalysisinfo_page(thread_struct* ctx);
void write_moveloganalysisinfo_page(thread_struct* ctx);

// The page on which the administrator password is chosen: twice the
// password and, while no password exists, the setup token; a note when the
// request gave a wrong token; what its buttons and the Enter key lead to.
void write_choosepassword_page(thread_struct* ctx);
// The profile named by a report's address ("?view+<profile>"), to whose
// report the password page of that address leads on once the password is
// chosen; null for any other request. Valid for the unit of work.
const char* report_to_continue_to(thread_struct* ctx);

// The administration page (flow admin) and the confirmation before an
// existing database is erased (flow verifydbdelete), which names the folder
// and asks for the administrator password.
void write_adminpage_page(thread_struct* ctx);
void write_verifydbdelete_page(thread_struct* ctx);

// Writes the current configuration as the new profile name in Configs, with
// the wizard's own options cleared and config_name set to name. The caller has
// checked the name. A profile of that name, even one another request made a
// moment ago, is never replaced: {ERROR_PROFILE_ALREADY_EXISTS}.
void write_new_profile(thread_struct* ctx, const sstring& name);

// The wizard's work between pages: detecting the log format from the log
// source (after lp); settling the database layout from the level of detail
// (after structure); creating the profile at the end of createconfig and
// quickstart (the name must be a free profile name).
// detect_wizard_log_format: true when exactly one format fits and was taken.
bool detect_wizard_log_format(thread_struct* ctx);
void settle_wizard_database_layout(thread_struct* ctx);
void create_profile_from_wizard(thread_struct* ctx);
