// config_pages: the two pages of one profile: its configuration page (what
// can be done with the profile, and the outcome of its last database
// operation) and its options page (a tab per option category and the options
// form of the active one). A form sent to the options page with the login's
// anti-forgery token applies the values of the category it showed and saves
// the profile before the next category is shown; nothing else writes. The
// profile is the one the request loaded. Writes to the request's page; no
// shared state.
#pragma once

#include "admin/option_forms.h"
#include "core/sstring.h"

struct thread_struct;

// Writes the configuration page of profile and ends the response. Ends the run
// with NO_ERROR_EXIT pending, or the error of a failed step.
void generate_configuration_page(thread_struct* ctx, const sstring& profile);

// Writes the options page of kind: a profile's (profile), the preferences or
// the default profile options (both kept in the preferences file), showing
// the category named category (the page's first category when it names none
// with a tab). With save_form set (a POST whose anti-forgery token was
// checked) the posted values of the category the form showed (field "ac",
// accepted only when the page has its tab) are applied first and the edited
// file is written; the next category is then the tab clicked (field
// "cgionly_newcategory") or the same. Ends the run like
// generate_configuration_page; a refused value ends it with its error and
// nothing written.
void generate_options_page(thread_struct* ctx, OptionsPageKind kind, const sstring& profile,
                           const sstring& category, bool save_form);
