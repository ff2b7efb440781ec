// config_types: the option model. Owns the ConfigVar family (typed option values
// that read themselves from configuration tokens), ConfigCommand (a named option
// with its values), the execution of one configuration command, the name lookups,
// the typed option getters and setters and the option label texts.
// No lock: a command list belongs to one unit of work, used by one thread at a
// time. Execution never edits a command in place; it reads into a copy and then
// keeps or replaces the command object. The option table itself lives elsewhere.
#pragma once

#include <initializer_list>

#include <string>
#include <vector>

#include "core/sstring.h"

struct thread_struct;
struct OptionRow;
struct globals_struct;
class ConfigCommand;

// The tokens of one configuration text. A position names one token; readers move
// it on and leave it on the last token they consumed.
using ConfigTokenList = std::vector<sstring>;
using ConfigTokenPosition = ConfigTokenList::iterator;

// The kind of configuration text being run; it selects the entry forms of list
// files and the rules of execution.
using ConfigMode = int;
constexpr ConfigMode CONFIG_MODE_INTERNAL = 0;
constexpr ConfigMode CONFIG_MODE_COMMAND_LINE = 1;
constexpr ConfigMode CONFIG_MODE_PROFILE = 2;
constexpr ConfigMode CONFIG_MODE_LOG_FORMAT_SCAN = 3;
constexpr ConfigMode CONFIG_MODE_PROFILE_SCAN = 4;
constexpr ConfigMode CONFIG_MODE_CGI_QUERY = 5;
constexpr ConfigMode CONFIG_MODE_DEFAULTS = 6;
constexpr ConfigMode CONFIG_MODE_POSTED_FORM = 7;
constexpr ConfigMode CONFIG_MODE_LANGUAGE_MODULE = 8;
constexpr ConfigMode CONFIG_MODE_DATABASE_INFO = 9;
constexpr ConfigMode CONFIG_MODE_SCHEDULE = 10;
constexpr ConfigMode CONFIG_MODE_SEARCH_ENGINES = 11;
constexpr ConfigMode CONFIG_MODE_SPIDERS = 12;
constexpr ConfigMode CONFIG_MODE_WORMS = 13;
constexpr ConfigMode CONFIG_MODE_REWRITE_RULES = 14;

// Categories 1-3 are the server-wide ones (global_server, global_security,
// global_misc).
constexpr int LAST_GLOBAL_CATEGORY = 3;

// ---------------------------------------------------------------------------
// Option values.

// One typed value of an option. Readers raise {ERROR_UNEXPECTED_CONFIG_TOKEN},
// {ERROR_GREATER_THAN_MAX} or {ERROR_LESS_THAN_MIN} and then leave the value and
// its flags unchanged.
class ConfigVar {
 public:
  ConfigVar() = default;
  virtual ~ConfigVar();
  ConfigVar& operator=(const ConfigVar&) = delete;

  // 1 for the text kinds.
  virtual int is_string() const;
  // On entry position names the token before this argument; the reader steps on,
  // checks and stores the token and leaves position on the last token it used.
  virtual void read_from_tokens(thread_struct* ctx, ConfigCommand* command,
                                const char* source_description, int argument_number,
                                ConfigTokenPosition& position, ConfigTokenPosition end) = 0;
  // The value as configuration text, in the thread's temporary pool (the text
  // kinds give their own text, valid until the value changes); empty_text with
  // the error pending on failure.
  virtual const char* value_as_text(thread_struct* ctx, int short_form) = 0;
  // A copy of the same kind with the same content, bounds and flags, owned by the
  // caller; null with the error pending when its text cannot be allocated.
  virtual ConfigVar* clone(thread_struct* ctx) const = 0;
  virtual sstring syntax_description() const = 0;
  // 1 when other (a value of the same kind) holds the same value; marks both used.
  virtual int equals(ConfigVar* other) = 0;
  // The raw value as one int: booleans, integers and permissions as they are,
  // byte counts truncated, -1 for the item kinds, 0 for texts (see text_value).
  virtual int value() const = 0;
  // The stored text of the text kinds; empty_text for every other kind.
  virtual const char* text_value() const;
  // Appends the value as configuration text that reads back as the same value:
  // one token (append_config_token of value_as_text), or one token per database
  // field for the item kinds. The error stays pending on failure.
  virtual void append_config_text(thread_struct* ctx, std::string& out, int short_form);

  int set_flag = 0;   // a value was read or stored
  int used_flag = 0;  // a getter read the value or equals compared it

 protected:
  ConfigVar(const ConfigVar&) = default;
};

class ConfigBool final : public ConfigVar {
 public:
  explicit ConfigBool(int content = 0) : content(content) {}
  void read_from_tokens(thread_struct* ctx, ConfigCommand* command, const char* source_description,
                        int argument_number, ConfigTokenPosition& position,
                        ConfigTokenPosition end) override;
  const char* value_as_text(thread_struct* ctx, int short_form) override;
  ConfigVar* clone(thread_struct* ctx) const override;
  sstring syntax_description() const override;
  int equals(ConfigVar* other) override;
  int value() const override { return content; }

  int content;  // 0 or 1
};

// Bounds of ConfigLong that mean "unbounded on this side".
constexpr int CONFIG_LONG_NO_MINIMUM = -2147483647 - 1;
constexpr int CONFIG_LONG_NO_MAXIMUM = 2147483647;

class ConfigLong final : public ConfigVar {
 public:
  ConfigLong(int content, int minimum, int maximum)
      : content(content), minimum(minimum), maximum(maximum) {}
  void read_from_tokens(thread_struct* ctx, ConfigCommand* command, const char* source_description,
                        int argument_number, ConfigTokenPosition& position,
                        ConfigTokenPosition end) override;
  const char* value_as_text(thread_struct* ctx, int short_form) override;
  ConfigVar* clone(thread_struct* ctx) const override;
  sstring syntax_description() const override;
  int equals(ConfigVar* other) override;
  int value() const override { return content; }

  int content;
  int minimum;
  int maximum;
};

class ConfigBytes final : public ConfigVar {
 public:
  ConfigBytes(double content, double minimum, double maximum)
      : content(content), minimum(minimum), maximum(maximum) {}
  void read_from_tokens(thread_struct* ctx, ConfigCommand* command, const char* source_description,
                        int argument_number, ConfigTokenPosition& position,
                        ConfigTokenPosition end) override;
  const char* value_as_text(thread_struct* ctx, int short_form) override;
  void append_config_text(thread_struct* ctx, std::string& out, int short_form) override;
  ConfigVar* clone(thread_struct* ctx) const override;
  sstring syntax_description() const override;
  int equals(ConfigVar* other) override;
  int value() const override;

  double content;  // bytes
  double minimum;
  double maximum;
};

class ConfigString : public ConfigVar {
 public:
  // Holds a heap copy of text ("Setting sstring value"); on allocation failure the
  // error is pending and the value holds the shared empty text.
  explicit ConfigString(thread_struct* ctx, const char* text = "");
  ~ConfigString() override;
  int is_string() const override { return 1; }
  void read_from_tokens(thread_struct* ctx, ConfigCommand* command, const char* source_description,
                        int argument_number, ConfigTokenPosition& position,
                        ConfigTokenPosition end) override;
  const char* value_as_text(thread_struct* ctx, int short_form) override;
  ConfigVar* clone(thread_struct* ctx) const override;
  sstring syntax_description() const override;
  int equals(ConfigVar* other) override;
  int value() const override { return 0; }
  const char* text_value() const override { return content; }

  // Replaces the text by a heap copy of text; false with the error pending (and
  // the old text kept) when it cannot be allocated. Flags are the caller's.
  bool assign(thread_struct* ctx, const char* text);

  char* content;  // owned, never null

 protected:
  ConfigString(const ConfigString& other) = delete;
  ConfigString(thread_struct* ctx, const ConfigString& other);
};

class ConfigPathname final : public ConfigString {
 public:
  explicit ConfigPathname(thread_struct* ctx, const char* text = "") : ConfigString(ctx, text) {}
  void read_from_tokens(thread_struct* ctx, ConfigCommand* command, const char* source_description,
                        int argument_number, ConfigTokenPosition& position,
                        ConfigTokenPosition end) override;
  ConfigVar* clone(thread_struct* ctx) const override;
  sstring syntax_description() const override;

 private:
  ConfigPathname(thread_struct* ctx, const ConfigPathname& other) : ConfigString(ctx, other) {}
};

class ConfigPermissions final : public ConfigVar {
 public:
  explicit ConfigPermissions(int content = 0) : content(content) {}
  void read_from_tokens(thread_struct* ctx, ConfigCommand* command, const char* source_description,
                        int argument_number, ConfigTokenPosition& position,
                        ConfigTokenPosition end) override;
  const char* value_as_text(thread_struct* ctx, int short_form) override;
  ConfigVar* clone(thread_struct* ctx) const override;
  sstring syntax_description() const override;
  int equals(ConfigVar* other) override;
  int value() const override { return content; }

  int content;  // permission bits
};

// One item number per database field; count + 1 ints are allocated.
struct ItemNumberList {
  int* items = nullptr;
  int count = 0;
};

// Item texts of the database fields (root items allowed), one token per field.
class ConfigDBId final : public ConfigVar {
 public:
  // Sized for the context's current number of database fields; on allocation
  // failure the error is pending and the list is empty.
  explicit ConfigDBId(thread_struct* ctx);
  ~ConfigDBId() override;
  void read_from_tokens(thread_struct* ctx, ConfigCommand* command, const char* source_description,
                        int argument_number, ConfigTokenPosition& position,
                        ConfigTokenPosition end) override;
  const char* value_as_text(thread_struct* ctx, int short_form) override;
  void append_config_text(thread_struct* ctx, std::string& out, int short_form) override;
  ConfigVar* clone(thread_struct* ctx) const override;
  sstring syntax_description() const override;
  int equals(ConfigVar* other) override;
  int value() const override { return -1; }

  ItemNumberList content;

 private:
  ConfigDBId(thread_struct* ctx, const ConfigDBId& other);
};

// Item numbers of the database fields, one decimal token per field.
class ConfigDBIdNums final : public ConfigVar {
 public:
  explicit ConfigDBIdNums(thread_struct* ctx);
  ~ConfigDBIdNums() override;
  void read_from_tokens(thread_struct* ctx, ConfigCommand* command, const char* source_description,
                        int argument_number, ConfigTokenPosition& position,
                        ConfigTokenPosition end) override;
  const char* value_as_text(thread_struct* ctx, int short_form) override;
  void append_config_text(thread_struct* ctx, std::string& out, int short_form) override;
  ConfigVar* clone(thread_struct* ctx) const override;
  sstring syntax_description() const override;
  int equals(ConfigVar* other) override;
  int value() const override { return -1; }

  ItemNumberList content;

 private:
  ConfigDBIdNums(thread_struct* ctx, const ConfigDBIdNums& other);
};

// Raises {ERROR_UNEXPECTED_CONFIG_TOKEN}: type_label expected as parameter
// argument_number of the command; token is the offending text, or null when the
// token list had ended ({END_OF_CONFIG}).
void report_unexpected_config_token(thread_struct* ctx, const char* type_label,
                                    const ConfigCommand* command, const char* source_description,
                                    int argument_number, const char* token);

// ---------------------------------------------------------------------------
// Options.

class ConfigCommand final {
 public:
  // Names point at registration texts, never copied or freed. A command named
  // after a registered option (by long name) is that option: row describes it.
  ConfigCommand(int saved, int cgi_protected, int option_group, int category, void* auxiliary,
                const char* long_name, const char* short_name);
  template <typename... Values>
  ConfigCommand(int saved, int cgi_protected, int option_group, int category, void* auxiliary,
                const char* long_name, const char* short_name, Values*... values)
      : ConfigCommand(saved, cgi_protected, option_group, category, auxiliary, long_name,
                      short_name) {
    (add_argument(values), ...);
  }
  ~ConfigCommand();
  ConfigCommand(const ConfigCommand&) = delete;
  ConfigCommand& operator=(const ConfigCommand&) = delete;

  // Takes ownership of value.
  void add_argument(ConfigVar* value) { arguments.push_back(value); }
  // A saved copy with cloned values, owned by the caller; null with the error
  // pending when a value cannot be copied.
  ConfigCommand* clone(thread_struct* ctx) const;
  // Same short name and every value set and equal (marks the values used).
  bool equals(ConfigCommand* other);
  // The whole command as configuration text, ending in a blank, in the thread's
  // temporary pool; empty_text with the error pending on failure.
  const char* list_value_as_text(thread_struct* ctx, int short_form, int empty_as_braces);
  // Short name and each value's short text, blank-separated, unquoted.
  sstring as_text(thread_struct* ctx);

  int is_saved() const { return saved; }
  int option_group() const { return group; }
  bool has_auxiliary() const { return auxiliary_object != nullptr; }
  void* auxiliary() const { return auxiliary_object; }

  const char* long_name;
  const char* short_name;
  std::vector<ConfigVar*> arguments;  // owned
  int saved;          // 0 for templates that are never written, checked or shown
  int group;          // option group, 0-17
  int category;       // index into the option category table, 1-25
  void* auxiliary_object;
  int cgi_protected;  // a request may change it only as the administrator
  const OptionRow* row;  // the registry row of long_name; null for other names
};

// Appends command to the context's command list, which takes ownership, and
// stores its runtime value without marking it used (apply_option_runtime;
// errors stay pending).
void register_config_command(thread_struct* ctx, ConfigCommand* command);

// Runs the command named at position (a name, its values or a list section) from
// a configuration text; position ends on the last token the command consumed.
// The option's runtime value in the configuration record is stored at once
// (see apply_option_runtime). Errors: {ERROR_UNKNOWN_CONFIG_COMMAND},
// {ERROR_CGI_PROTECTED}, the value readers' and the row handler's errors; the
// option then keeps its current command and runtime value.
void execute_config_command(thread_struct* ctx, ConfigTokenPosition& position,
                            const char* source_description, ConfigTokenPosition end,
                            ConfigMode mode);

// Puts command (a saved option with a row, owned from here on) in place of the
// context's command of the same option (of the same pie slice for options
// of several instances), storing its runtime value; appended when there is
// none. The option keeps its command when the handler refuses the value
// (error pending).
void store_config_command(thread_struct* ctx, ConfigCommand* command);

// The name test of the lookup: one leading '-' skipped, A-Z folded, long or short
// name, "log_filter" for log_filters. Lookups go through the registry index;
// this test serves commands no registry row describes.
bool config_command_matches(const ConfigCommand* command, const char* token);

// Exact lookups; null with {ERROR_INTERNAL_MISC} pending when no option has the name.
ConfigCommand* find_config_command(thread_struct* ctx, const char* long_name);
ConfigCommand* find_config_command_by_short_name(thread_struct* ctx, const char* short_name);
// The first command whose long name (or also short name) is name, ASCII case
// folded; null without an error when none.
ConfigCommand* find_config_command_ignoring_case(thread_struct* ctx, const char* name,
                                                 bool also_short_name);
// As find_config_command, without an error.
bool config_command_exists(thread_struct* ctx, const char* long_name);

// Value index of the option (index must be below its number of values); marks it
// used. 0 (texts: empty_text) with the error pending when the option is unknown.
int get_bool_option(thread_struct* ctx, const char* long_name, int index);
int get_long_option(thread_struct* ctx, const char* long_name, int index);
int get_permissions_option(thread_struct* ctx, const char* long_name, int index);
double get_bytes_option(thread_struct* ctx, const char* long_name, int index);
// The stored text itself, valid until the option changes.
const char* get_string_option(thread_struct* ctx, const char* long_name, int index);
// Stores a copy of text as value index (a text value), sets its set flag and
// stores the option's runtime value.
void set_string_option(thread_struct* ctx, const char* long_name, int index, const char* text);
// set_string_option for the first value of each named option, in order;
// stops at the first error.
struct OptionText {
  const char* long_name;
  const char* text;
};
void set_string_options(thread_struct* ctx, std::initializer_list<OptionText> options);
// Store value index of a boolean or a number option as set_string_option
// stores a text; a number outside the option's bounds is an internal error.
void set_bool_option(thread_struct* ctx, const char* long_name, int index, bool value);
void set_long_option(thread_struct* ctx, const char* long_name, int index, int value);

// Marks configuration text run on behalf of a request (a CGI query, a posted
// form, or an internal text built from request data) for the scope's lifetime:
// every command run meanwhile, nested texts included, counts as request text.
class RequestTextScope {
 public:
  RequestTextScope(thread_struct* ctx, bool from_request);
  ~RequestTextScope();
  RequestTextScope(const RequestTextScope&) = delete;
  RequestTextScope& operator=(const RequestTextScope&) = delete;

 private:
  thread_struct* ctx;
  bool counted;
};

// Whether the option is protected: the command's own flag or its row's (options
// that decide access or reach the file system, the network or a command, and
// every option of a protected list section). A request that is not the
// administrator's may change only options marked OPTION_VISITOR that are not
// protected.
bool is_cgi_protected_option(const ConfigCommand* command);
// Whether the option's value must never reach a page through a placeholder: its
// row's flag; for a command without a row, a name containing "password".
bool is_secret_option(const ConfigCommand* command);

// Language-module texts OPTION_LABEL_<short name> (the variable name itself when
// undefined), OPTION_SHORT_DESCRIPTION_ and OPTION_LONG_DESCRIPTION_ (empty with
// {ERROR_UNDEFINED_VARIABLE} pending when undefined).
sstring option_label(thread_struct* ctx, const ConfigCommand* command);
sstring option_short_description(thread_struct* ctx, const ConfigCommand* command);
// The label of the options page's tab that shows the option
// ({CATEGORY_NAME_SHORT_<category>}); empty for an option of no category.
sstring option_tab_label(thread_struct* ctx, const ConfigCommand* command);
// Replaces ctx's pending error (when there is one and the profile has the
// option long_name) by key, with PARAM1 the option's label, PARAM2 its tab
// and PARAM3 the message of the error replaced: a value of a stored option
// that cannot be used names the option and where to change it.
void name_option_in_error(thread_struct* ctx, const char* key, const char* long_name);
sstring option_long_description(thread_struct* ctx, const ConfigCommand* command);

// The name of database field index; empty with {ERROR_INTERNAL_MISC} pending for
// a negative index. Indices at or beyond the number of fields must not be passed.
sstring database_field_name(thread_struct* ctx, int index);

// ---------------------------------------------------------------------------
// Sections owned by other modules.
//
// The configuration lists (log fields, database fields, cross-reference groups,
// log sources, log filters, views), the statistics fonts and the database items
// and fields named by ConfigDBId belong to the field model, log sources, log processing and
// report modules. Each installs its handlers once at start-up, before any thread
// runs configuration text; a list section without a reader is refused with
// {ERROR_CONFIG_SECTION_UNAVAILABLE}.

// Reads a list section that starts at position (on the option's name).
using ConfigSectionReader = void (*)(thread_struct* ctx, ConfigCommand* command,
                                     ConfigTokenPosition& position,
                                     const char* source_description, ConfigTokenPosition end,
                                     ConfigMode mode);
// The section as configuration text (for lsu: the log sources, one per line).
using ConfigSectionWriter = sstring (*)(thread_struct* ctx, int short_form, int empty_as_braces);
// short_name is one of lf, lpf, dfi, crg, lsu, lfi, vi; false for any other.
bool install_config_section(const char* short_name, ConfigSectionReader reader,
                            ConfigSectionWriter writer);
// The reader installed for a list section; null when none is (or for no such section).
ConfigSectionReader installed_config_section_reader(const char* short_name);

// Called after each value of a statistics_font command has been read.
using StatisticsFontReader = void (*)(thread_struct* ctx, ConfigCommand* command,
                                      const char* source_description, ConfigMode mode);
void install_statistics_font_handlers(StatisticsFontReader reader, ConfigSectionWriter writer);

struct DatabaseItemHandlers {
  // Number of database fields of the unit of work's field model.
  int (*field_count)(globals_struct* globals) = nullptr;
  sstring (*field_name)(thread_struct* ctx, int field) = nullptr;
  // Index into the profile's log fields of the log field the field is built from.
  int (*log_field_index)(thread_struct* ctx, int field) = nullptr;
  // Top item of the field (whole database, or as the current page limits it).
  int (*root_item)(thread_struct* ctx, int field, int whole) = nullptr;
  // Item number of text in the field, a new number for a new text.
  int (*item_number)(thread_struct* ctx, int field, const char* text) = nullptr;
  // Text of an item, in the thread's temporary pool.
  const char* (*item_text)(thread_struct* ctx, int field, int item) = nullptr;
};
void install_database_item_handlers(const DatabaseItemHandlers& handlers);
// The installed handlers (members null when none are installed).
const DatabaseItemHandlers& database_item_handlers();
// Number of database fields through the installed handlers; 0 without them.
int known_database_field_count(globals_struct* globals);
