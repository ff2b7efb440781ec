// option_help: the help of the registered options: one page per option (its
// label, short and long description and a details table), one page per option
// category with a table of its options, the page of all categories (cat-all),
// and an option's plain-text help on the command line. The "Default:" row
// shows the built-in default of the option, read from a scratch unit of work
// that runs only the built-in defaults, never the caller's profile; secret
// options show no value at all. No shared state.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/sstring.h"

struct thread_struct;
class ConfigCommand;

// The options help pages document: every registered option of ctx's
// configuration but the obsolete ones, once per long name, in registration
// order.
std::vector<const ConfigCommand*> documented_options(thread_struct* ctx);

// The built-in default of every saved option as configuration text, by long
// name (several texts for an option registered more than once).
struct OptionDefaults {
  std::map<std::string, std::vector<std::string>> texts;
};
// Fills defaults from a scratch unit that registers every option and runs the
// built-in default configuration; false with {ERROR_INTERNAL_MISC} pending when
// that fails.
bool load_option_defaults(thread_struct* ctx, OptionDefaults& defaults);

// The option a help name names: long or short name, letter case ignored, one
// leading "-" skipped; null when none does.
ConfigCommand* find_help_option(thread_struct* ctx, const char* name);

// The category number (1-25) of a category name; 0 when none has it.
int option_category_number(const char* name);

// The expanded label of option: its label text, or "long (short)" when the
// module's label is empty. False with the error pending on failure.
bool option_label_html(thread_struct* ctx, const ConfigCommand* option, std::string& out);

// Appends the help of option to out (its label is the caller's heading): the
// kind of option, short and long description, the details table with its
// defaults, and the links to its category and to all categories. False with the error pending when a text is
// undefined ({ERROR_UNDEFINED_VARIABLE}) or cannot be expanded.
bool append_option_help(thread_struct* ctx, const ConfigCommand* option,
                        const OptionDefaults& defaults, std::string& out);
// Appends the table of the options of category (1-25) to out: label linked to
// the option's page, short description and command-line usage. False with the
// error pending on failure.
bool append_category_table(thread_struct* ctx, int category, std::string& out);
// The expanded name of category (CATEGORY_NAME_<name>).
bool category_label_html(thread_struct* ctx, int category, std::string& out);

// The page of the option named by name, or the "no such page" page; ends the
// run (see generate_help_page).
void generate_option_help_page(thread_struct* ctx, const sstring& name);
// The page of category name ("all": every category but obsolete), or the "no
// such page" page; ends the run.
void generate_category_page(thread_struct* ctx, const sstring& name);
// Prints the plain-text help of the option named by name to the always-on debug
// output (Command, Shortcut, Format, Purpose, Default) and leaves NO_ERROR_EXIT
// pending; {ERROR_UNKNOWN_COMMAND} (PARAM1 the name) when no option has it.
void print_option_help(thread_struct* ctx, const sstring& name);
