// option_forms: the form rows through which the administrator edits options
// (one kind of row per kind of value), the options form of one option
// category with the list editors some categories hold, and the fields of
// those rows through which posted values come back. Also the small pieces
// other pages share: help icons, option labels. Writes to the request's page;
// no shared state.
#pragma once

#include <string_view>

#include "core/sstring.h"

struct thread_struct;

// The three pages that edit options: a profile's, the preferences (the
// server-wide categories) and the default configuration new profiles start from.
enum class OptionsPageKind { Profile, Preferences, DefaultConfig };

// The name of option category number category (1-25); "" for any other.
const char* option_category_name(int category);
// The number of the category named name; 0 when no category has that name.
int option_category_number(std::string_view name);
// Whether the page of kind shows a tab for category.
bool category_has_tab(OptionsPageKind kind, int category);

// The label of the option of short name name; "" with the lookup's error
// pending when no option has that name.
sstring option_label_text(thread_struct* ctx, const char* name);

// The profile's database folder, cleaned, ending in "/" ("" when none is set).
sstring profile_database_folder(thread_struct* ctx);
// Whether the profile's database is built: its database folder holds "config".
bool profile_database_built(thread_struct* ctx);

// Writes label (a language template) and the help link of name (an option's
// short name or a "faq-" topic), which opens "?ho+<name>"; a lock after a
// protected option. Error pending on failure.
void write_help_icons(thread_struct* ctx, const char* name, const char* label);

// Rows of single options; name is the option's short name, which is the form
// field's name. Error pending on failure.
// A hidden "f" then a check box "t": a ticked box posts both, the later wins.
void write_checkbox_option_row(thread_struct* ctx, const char* name, int value);
// A text input (size 60, or the maximum length when shorter); a secret option
// is a password input that never carries the stored value, with a box that
// clears it; a pathname gets a Browse button ("browsefor_<name>").
void write_text_option_row(thread_struct* ctx, const char* name, const char* value,
                           int max_length, bool pathname, bool secret);
void write_long_option_row(thread_struct* ctx, const char* name, int value);
void write_bytes_option_row(thread_struct* ctx, const char* name, double value);
void write_permissions_option_row(thread_struct* ctx, const char* name, int value);
// Three numbers posted as <name>_1_of_3 ... <name>_3_of_3; for a pie slice
// colour (slice above 0) as <name>-<slice>_1_of_3 ..., the slice number in
// the label's "(number)".
void write_triple_option_row(thread_struct* ctx, const char* name, int slice,
                             const int values[3]);
// The log-format select (field lff): the formats autodetection found, else
// every installed format. Error pending on failure.
void write_log_format_select(thread_struct* ctx);
// The select lff of every installed format, the profile's format chosen.
// Error pending on failure.
void write_all_log_formats_select(thread_struct* ctx);
// The installed formats' names as a list ("<ul>", "<li>" and the name per
// format in list order, "</ul><p>"); empty with the error pending on failure.
sstring log_format_name_list(thread_struct* ctx);
// The {LOGFORMATS} directive: that list (install_expander_services).
void write_log_format_name_list(sstring& out, thread_struct* ctx);

// Writes the options form of category (1-25) for the options in ctx's
// configuration: a row per saved option of the category (the font editor for
// the statistics fonts, the log-format select, a row per pie slice colour),
// the cross-reference matrix, and the list editor the category holds (log
// sources, log fields, log filters, database fields, views), and the values
// shown (write_shown_values_field). Error pending on failure.
void write_category_options(thread_struct* ctx, int category);

// Applies the posted values of category's options through the one path of
// posted options (posted_options), offering only the fields of the rows
// write_category_options shows; then the category's list editor's buttons
// and values. Only the options whose value the form changed are set
// (apply_changed_options). Error pending (and the option named) on the first
// refused value.
void apply_posted_category_options(thread_struct* ctx, int category);
