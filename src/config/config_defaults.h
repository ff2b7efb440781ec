// config_defaults: the option registry. One static row per option says
// everything about it: its values and their bounds, where its runtime value
// lives in the configuration record, its category, group and flags, and the
// handler of the few options whose value needs a derivation. The rows are
// indexed once by long and short name. Also the built-in default configuration
// text (src/data/default_config). No lock: the table and its index are read-only
// once built (the index is built on first use, thread-safely).
#pragma once

#include <span>
#include <string_view>

#include "config/config_action.h"
#include "config/config_struct.h"

struct thread_struct;
struct DatabaseSettings;
class ConfigCommand;

constexpr int REGISTERED_OPTION_COUNT = 228;

// Working defaults that other modules compare against; the built-in default
// configuration sets the same texts.
constexpr const char* DEFAULT_REJECT_ENTRIES_BEFORE = "01/Jan/1970 00:00:00";
// The last date the date conversion can represent, so no entry is rejected by
// default.
constexpr const char* DEFAULT_REJECT_ENTRIES_AFTER = "31/Dec/9999 23:59:59";
// The default sender and report recipient; a mail is refused while it is set.
constexpr const char* PLACEHOLDER_EMAIL_ADDRESS = "someone@example.com";

// The largest max_pie_chart_slices: the slice colour table holds a few hundred
// slices; a larger count only costs memory (3 bytes a slice, asked for by
// whoever sets the option, requests included).
constexpr int MAX_PIE_CHART_SLICES = 1000;

// ---------------------------------------------------------------------------
// Rows.

enum class ValueKind : unsigned char { Bool, True, Long, Bytes, Text, Pathname, Permissions };

struct ValueSpec {
  ValueKind kind;
  int minimum = 0;  // Long only
  int maximum = 0;
};

// Row flags. Some are added when the rows are indexed (see option_flags):
// OPTION_SERVER_WIDE follows from the category; OPTION_UNCHECKED from a section,
// OPTION_INSTANCES or OPTION_BOOL_OR_TEXT.
// A template or list handle: never written or checked.
constexpr unsigned OPTION_UNSAVED = 1;
// A request changes it only as the administrator.
constexpr unsigned OPTION_PROTECTED = 2;
// Its value never reaches a page through a placeholder.
constexpr unsigned OPTION_SECRET = 4;
// Run state: never kept in a written profile.
constexpr unsigned OPTION_NEVER_WRITTEN = 8;
// Each first value (a slice number) makes an option of its own.
constexpr unsigned OPTION_INSTANCES = 16;
// The boolean value may be given as any text, which is kept aside.
constexpr unsigned OPTION_BOOL_OR_TEXT = 32;
// Exempt from the check that values are set and used.
constexpr unsigned OPTION_UNCHECKED = 64;
// Changes only from trusted texts and the pages that edit server-wide options.
constexpr unsigned OPTION_SERVER_WIDE = 128;
// Navigation, view state and the per-page display choices a report page links
// to (the full instructions, the scope of its show/hide menus, a graph's time
// units; not the bookmark, which writes a file: OPTION_WRITES_FILES): anyone
// who may read the report may ask for them on a GET, for they change no file
// and no profile (a report request works on its own temporary copy). A
// request that is not the administrator's may set only these; every other
// option stays protected.
constexpr unsigned OPTION_VISITOR = 256;
// Its value is, or holds, a command the engine runs: set on the option pages
// (a posted form), never from the words of a request's query.
constexpr unsigned OPTION_COMMAND = 512;
// Writes a file for whoever asks (not protected): only from a form of the
// requester's own login.
constexpr unsigned OPTION_WRITES_FILES = 1024;
// Steers how the log is read or where a database or its output goes (every
// option of the log source, format, filter, field, structure and database
// categories, the obsolete ones, and the import's threads and DNS lookups):
// protected, and a request that sets one starts no import from its view.
constexpr unsigned OPTION_STEERS_IMPORT = 2048;

// The list sections and the one option with readers installed by other modules.
// Every option of a section reaches that section's reader and is protected like
// the first option of the section in the table.
enum class OptionSection : unsigned char {
  None,
  LogFilters,
  LogParsingFilters,
  DatabaseFields,
  CrossReferenceGroups,
  LogSources,
  LogFields,
  Views,
  StatisticsFonts,  // values read as usual, then handed to the fonts reader
};

// Where the runtime value of an option lives: a member of the configuration
// record or of the unit of work's database settings.
struct OptionRuntime {
  enum Kind : unsigned char { None, Int, Double, Text, Color, Vector, ModelInt, ModelDouble };
  Kind kind = None;
  int config_struct::*int_member = nullptr;                   // Int: value 0 (bool, long, bits)
  double config_struct::*double_member = nullptr;             // Double: value 0 in bytes
  sstring config_struct::*text_member = nullptr;              // Text: value 0
  unsigned char (config_struct::*color_member)[3] = nullptr;  // Color: values 0-2, low 8 bits
  double (config_struct::*vector_member)[3] = nullptr;        // Vector: values 0-2
  int DatabaseSettings::*model_int = nullptr;
  double DatabaseSettings::*model_double = nullptr;
};

// A derivation, run after the values are read and stored in the runtime place
// and before the command replaces the option's current one. A handler that
// raises keeps the option's current command, so it must refuse before it
// stores anything (verbose, the one that refuses, has no runtime place of its
// own).
using OptionHandler = void (*)(thread_struct* ctx, ConfigCommand* command);

struct OptionRow {
  const char* long_name;
  const char* short_name;
  std::span<const ValueSpec> values;
  int category;
  int group;  // option group
  unsigned flags;
  OptionRuntime runtime;
  OptionSection section = OptionSection::None;
  OptionHandler handler = nullptr;  // after runtime is stored
};

// Every row, in registration order (the order of a registered command list).
std::span<const OptionRow> option_rows();
// The position of row in option_rows().
int option_row_number(const OptionRow* row);

// Index lookups, exact names (no '-' skipped, case-sensitive); null when none.
// Two rows share the short name "lfi": the short-name lookup gives the first.
const OptionRow* find_option_row(std::string_view long_name);
const OptionRow* find_option_row_by_short_name(std::string_view short_name);
// ASCII case folded, by long name (or also by short name); the first row in
// table order that matches; null when none.
const OptionRow* find_option_row_ignoring_case(std::string_view name, bool also_short_name);
// The lookup of configuration text: one leading '-' skipped, ASCII case folded,
// long or short name, "log_filter" for log_filters; the first row in table
// order that matches; null when none.
const OptionRow* match_option_row(std::string_view token);

// The row's flags with those derived when the rows were indexed: protected when
// the first option of its section is, server-wide for categories 1-3, unchecked
// for sections, instances and boolean-or-text values.
unsigned option_flags(const OptionRow* row);

// Stores the values of command in the runtime place of its row and runs its
// handler; nothing for a command without a row. The values count as used (for
// check_config_errors) when mark_used: an executed value is consumed here, a
// merely registered one is not. Permission bits never set are not stored: the
// record keeps its safe built-in defaults. Leaves the error pending when the
// handler refuses the values.
void apply_option_runtime(thread_struct* ctx, ConfigCommand* command, bool mark_used = true);

// Sets configuration_mode to action, spelled as spelling says: the one place
// the run's action goes back into its option, for the readers that only see
// the configuration record (the task log, the progress pages, the text
// expander's help links, the image folders) and for the profiles written from
// then on. False with the error pending.
[[nodiscard]] bool set_configuration_action(thread_struct* ctx, ConfigAction action,
                                            ActionSpelling spelling);

// ---------------------------------------------------------------------------

// Gives the context's configuration record a new command list holding every
// option in table order, with its neutral initial values (empty, 0, false; nine
// booleans true), stored in their runtime places as each is registered. A
// failed allocation leaves the error pending.
void register_all_config_commands(thread_struct* ctx);

// Runs the built-in default configuration text ("(default config)", mode 6).
void load_default_config(thread_struct* ctx);
