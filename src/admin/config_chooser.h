// config_chooser: the page on which the requester picks a profile to view,
// open or delete; its form posts the profile as rfcf with the chosen action's
// button. Reads only the names in Configs; no shared state.
#pragma once

struct thread_struct;

// Writes the chooser and ends the run (NO_ERROR_EXIT pending). variable is
// the button's form name (for example "cgionly_viewstats"); title_template
// and button_template are templates of this program. Unless viewers_allowed,
// only the administrator sees it (the login page otherwise, before the
// profiles are listed). The form carries the login's anti-forgery token
// whenever the administrator sees it. Only the administrator is offered the
// profiles hidden from users (hide_in_user_menu); a user of the login command
// only the profiles the command gave.
void generate_config_chooser_page(thread_struct* ctx, const char* variable,
                                  const char* title_template, const char* button_template,
                                  bool viewers_allowed);
