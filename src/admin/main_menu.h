// main_menu: the administrator's main menu (what can be done before a
// profile is chosen, and the profiles with their links), one entry of a menu
// table, and the coloured title bar of the administrative pages. Writes to the
// request's page; no shared state.
#pragma once

#include <vector>

#include "core/sstring.h"
// write_form_token_field, which every menu form writes, is the page skeleton's.
#include "web/html_page.h"

struct thread_struct;

// One entry of a menu table: an image and the expanded label, both a link.
// With query (a fixed query of this program, e.g. "preferences") the link
// opens that page; without, it posts the menu form with the action through
// form_function (the page's JavaScript function, e.g. "menuClick").
void write_menu_entry(thread_struct* ctx, const char* action, const char* label,
                      const char* query, const char* form_function);

// The title bar: the expanded title (a language text of this program) on the
// administrative bar colour. Installed as the page skeleton's title bar.
void write_admin_title_bar(thread_struct* ctx, const char* title);


// Begins a menu page: the page skeleton titled title (a template of this
// program), the menuClick script that posts the menu form with option_field
// (a fixed field name) set to the entry's action, and the menu form with its
// hidden fields and the anti-forgery token. Error pending on failure.
void begin_menu_page(thread_struct* ctx, const char* title, const char* option_field);

// Writes the main menu and ends the response. Ends the run with NO_ERROR_EXIT
// pending, or the error of a failed step.
void generate_main_menu_page(thread_struct* ctx);

// A select element named select_name with one option per profile (the name
// as its text, no value), selected when it equals selected; with
// all_and_some first the options "all profiles" and "profiles matching a
// pattern" (selected for a value beginning "pattern:"); size the count of
// profiles up to 20 unless no_size. Error pending on failure.
void write_profile_select(thread_struct* ctx, const char* select_name,
                          const std::vector<sstring>& profiles, const sstring& selected,
                          bool all_and_some, bool no_size);

// The viewer's menu: the profiles given (those the requester may view), each
// a link to its reports, and the log-out entry. Ends the run like
// generate_main_menu_page.
void generate_viewer_menu_page(thread_struct* ctx, const std::vector<sstring>& profiles);

// The page that opens a profile (open set: its configuration page) or shows
// its reports (browse): the profiles in a select. Ends the run like
// generate_main_menu_page.
void generate_open_config_page(thread_struct* ctx, bool open);
