// config_types: option values (the ConfigVar kinds), options (ConfigCommand), the
// execution of one configuration command, lookups, typed access and option texts.
// No lock: a command list is used by the one thread of its unit of work. The
// handler tables of other modules' sections are written once at start-up, before
// any thread runs configuration text, and only read afterwards.
// Must not edit a command in place, and must not let request text (or a text run
// on its behalf) change a protected option without administrator authentication.
#include "config/config_types.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_defaults.h"
#include "config/config_struct.h"
#include "config/config_text.h"
#include "config/text_expander.h"
#include "config/language_module.h"
#include "core/errors.h"
#include "config/read_config_file.h"
#include "config/request_rules.h"
#include "core/globals_struct.h"
#include "core/request_values.h"
#include "core/requester_record.h"
#include "core/smalloc.h"
#include "core/string_ops.h"
#include "core/string_ops_imp.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "config/count_text.h"
#include "config/keyword_tables.h"

namespace {

// Passed to SMALLOC as the purpose of each text copy that copy_heap_text makes.
constexpr const char* TEXT_PURPOSE = "Setting sstring value";

// Ties a list section to the module that keeps its list. Reader and writer start null and are
// filled by install_config_section. Until then execute_config_command reports the section as
// unavailable and list_value_as_text writes it as empty text.
struct ConfigSectionRow {
  OptionSection section;
  const char* short_name;  // of the section's first option, as install_config_section names it
  bool one_quoted_value;   // written as the name and the writer's text in quotes
  ConfigSectionReader reader = nullptr;
  ConfigSectionWriter writer = nullptr;
};

// The list sections; the statistics fonts have handlers of their own.
ConfigSectionRow config_sections[] = {
    {OptionSection::LogFilters, "lf", false},
    {OptionSection::LogParsingFilters, "lpf", false},
    {OptionSection::DatabaseFields, "dfi", false},
    {OptionSection::CrossReferenceGroups, "crg", false},
    {OptionSection::LogSources, "lsu", true},
    {OptionSection::LogFields, "lfi", false},
    {OptionSection::Views, "vi", false},
};

// These three stay empty until their install functions run, so code that calls through them tests
// the pointer first. The statistics fonts are not a row of config_sections because their arguments
// are read like those of an ordinary option and the handler runs afterwards.
StatisticsFontReader statistics_font_reader = nullptr;
ConfigSectionWriter statistics_font_writer = nullptr;
DatabaseItemHandlers database_items;

// Compares the name byte for byte. Null means that no list section has that short name, which is
// also the answer for the statistics fonts.
ConfigSectionRow* find_section(const char* short_name) {
  for (ConfigSectionRow& row : config_sections)
    if (strcmp(row.short_name, short_name) == 0) return &row;
  return nullptr;
}

// Null for OptionSection::None and for the statistics fonts, as neither has a row in the table.
// execute_config_command relies on this to send such options down the ordinary argument path.
ConfigSectionRow* find_section(OptionSection section) {
  for (ConfigSectionRow& row : config_sections)
    if (row.section == section) return &row;
  return nullptr;
}

// A command without a registry row belongs to no section.
OptionSection section_of(const ConfigCommand* command) {
  return command->row ? command->row->section : OptionSection::None;
}

// A command without a registry row has no flags, so the result is false for it. Callers that must
// judge such a command, such as is_server_wide and is_secret_option, test the row themselves.
bool has_flag(const ConfigCommand* command, unsigned flag) {
  return command->row && (option_flags(command->row) & flag) != 0;
}

// Steps to the argument token; reports the missing argument with label.
bool step_to_argument(thread_struct* ctx, const char* label, const ConfigCommand* command,
                      const char* source_description, int argument_number,
                      ConfigTokenPosition& position, ConfigTokenPosition end) {
  // The position stands on the last token consumed, so it is moved before reading. For "name a b"
  // it goes from "name" to "a" for the first argument and to "b" for the second.
  ++position;
  if (position != end) return true;
  // The null token tells report_unexpected_config_token that the text ended where a value was due.
  report_unexpected_config_token(ctx, label, command, source_description, argument_number,
                                 nullptr);
  return false;
}

// {ERROR_GREATER_THAN_MAX} or {ERROR_LESS_THAN_MIN} for argument_number.
void report_out_of_range(thread_struct* ctx, const char* key, const ConfigCommand* command,
                         int argument_number, const char* number, const char* bound) {
  // Finding the label can itself raise an error. That error is then left pending, and the range
  // error is not raised on top of it.
  sstring label = option_label(ctx, command);
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, key, std::to_string(argument_number), label.c_str(), number, bound);
}

// The number is passed as a long, so format must hold exactly one long conversion, such as "%ld"
// or "%03lo". A 64-bit long takes at most 22 octal digits or 20 characters in decimal, so 32 bytes
// hold either.
const char* temp_number_text(thread_struct* ctx, const char* format, long number) {
  char text[32];
  snprintf(text, sizeof text, format, number);
  return temp_string_copy(ctx, text);
}

// A heap copy of text; null with the error pending.
char* copy_heap_text(thread_struct* ctx, const char* text) {
  // The terminating null is counted in the allocation and copied with the text, so "abc" takes 4
  // bytes.
  size_t n = strlen(text);
  char* copy = static_cast<char*>(SMALLOC(ctx, int(n + 1), TEXT_PURPOSE));
  if (!copy) return nullptr;
  memcpy(copy, text, n + 1);
  return copy;
}

// Stands in for a heap copy when there is none, so that content is not null. The const is cast
// away to fit the member's type alone: nothing may write through this pointer, and it must be
// released through free_heap_text, which recognises it.
char* shared_empty_text() { return const_cast<char*>(empty_text); }

void free_heap_text(char* text) {
  // The shared empty text is not a heap block, so it is told apart by its address and not by its
  // contents. A heap copy of "" is still freed.
  if (text != empty_text) SFREE(text);
}

// Item number lists are sized for the database fields when the value is made.
bool allocate_item_list(thread_struct* ctx, ItemNumberList& list, int count) {
  // One element more than count is allocated, so the request is not for zero bytes when no field
  // model is installed and count is 0. The memset covers that element too.
  list.items = static_cast<int*>(SMALLOC(ctx, int(sizeof(int)) * (count + 1), "Setting item list"));
  if (!list.items) return false;
  memset(list.items, 0, sizeof(int) * (count + 1));
  list.count = count;
  return true;
}

// The new list takes the size of the source and not the present number of database fields, so a
// copy holds exactly the items its original had. False means the allocation failed and the error
// is pending.
bool copy_item_list(thread_struct* ctx, ItemNumberList& to, const ItemNumberList& from) {
  if (!allocate_item_list(ctx, to, from.count)) return false;
  memcpy(to.items, from.items, sizeof(int) * from.count);
  return true;
}

// Lists of different length are unequal even when the shorter one is a prefix of the other, which
// can happen when fields were added between the making of two values.
bool item_lists_equal(const ItemNumberList& a, const ItemNumberList& b) {
  if (a.count != b.count) return false;
  return memcmp(a.items, b.items, sizeof(int) * a.count) == 0;
}

// Fields that can be read or written: the database may have gained fields since
// the value was made, and the list holds only as many as it had then.
int usable_item_count(thread_struct* ctx, const ItemNumberList& list) {
  // With 5 fields known now and a list made for 3, the result is 3. With 2 fields known and a list
  // of 3, it is 2. Indexing by either number alone could run past the list or past the fields.
  int fields = known_database_field_count(ctx->globals);
  return fields < list.count ? fields : list.count;
}

// Raised when an option needs a handler that its owning module has not installed. what names the
// option or the kind of data, and source_description says where the text came from.
void report_unavailable(thread_struct* ctx, const char* what, const char* source_description) {
  RAISE_ERROR(ctx, "{ERROR_CONFIG_SECTION_UNAVAILABLE}", what, source_description);
}

// Reads one value per database field; convert stores the token of field i.
template <typename Convert>
void read_item_list(thread_struct* ctx, ItemNumberList& list, ConfigCommand* command,
                    const char* source_description, int argument_number,
                    ConfigTokenPosition& position, ConfigTokenPosition end, Convert convert) {
  // One token is consumed per usable field, and all of them belong to the same argument_number in
  // messages. With 3 fields the text must supply 3 tokens, and running out early is an error.
  int count = usable_item_count(ctx, list);
  for (int i = 0; i < count; i++) {
    if (!step_to_argument(ctx, "String value", command, source_description, argument_number,
                          position, end))
      return;
    int item = 0;
    // Items already converted stay in the list when a later one fails. This does no harm in
    // execute_config_command, which reads into a clone and deletes it on error.
    if (!convert(i, position->c_str(), item)) return;
    list.items[i] = item;
  }
}

template <typename Kind>
Kind* same_kind(ConfigVar* self, ConfigVar* other) {
  // Comparing counts as use: both values are marked before their kinds are checked. The cast gives
  // null for a null other or for a different kind, and the equals methods turn that into "not
  // equal".
  self->used_flag = 1;
  if (other) other->used_flag = 1;
  return dynamic_cast<Kind*>(other);
}

// The copy, or null (the copy deleted) when making it failed.
ConfigVar* unless_failed(thread_struct* ctx, ConfigVar* copy) {
  // A constructor has no return value to show a failed allocation, so the pending error is tested
  // after it. Deleting the copy here leaves the caller just a null to handle.
  if (!ctx->error_pending) return copy;
  delete copy;
  return nullptr;
}

// The items' texts, each followed by a blank, in the temporary pool.
template <typename ItemText>
const char* item_list_as_text(thread_struct* ctx, const ItemNumberList& list, ItemText item_text) {
  std::string text;
  // Every item is followed by a blank, the last one included, so items 1 and 2 give "1 2 ". No
  // token encoding is done here; append_item_list_tokens is the form meant for configuration text.
  int count = usable_item_count(ctx, list);
  for (int i = 0; i < count; i++) {
    const char* item = item_text(i, list.items[i]);
    PROPAGATE(ctx, empty_text);
    text += item;
    text += ' ';
  }
  const char* copy = temp_string_copy(ctx, text.c_str());
  PROPAGATE(ctx, empty_text);
  return copy;
}

// Appends the items' texts as configuration text, one token per field.
template <typename ItemText>
void append_item_list_tokens(thread_struct* ctx, std::string& out, const ItemNumberList& list,
                             ItemText item_text) {
  // Each item is encoded by itself, so a text holding a blank gets its own quotes and still reads
  // back as one token. Blanks go only between items, which matches the one token per field that
  // read_item_list consumes.
  int count = usable_item_count(ctx, list);
  for (int i = 0; i < count; i++) {
    const char* item = item_text(i, list.items[i]);
    PROPAGATE(ctx);
    if (i > 0) out += ' ';
    append_config_token(out, item);
  }
}

// Used by the clones whose constructors take plain numbers and so do not carry the flags over.
// Without it a cloned option would lose its set_flag, which ConfigCommand::equals depends on.
template <typename Kind>
ConfigVar* with_flags(const ConfigVar& from, Kind* copy) {
  if (!copy) return nullptr;
  copy->set_flag = from.set_flag;
  copy->used_flag = from.used_flag;
  return copy;
}

// Text reading shared by ConfigString and ConfigPathname.
void read_text_value(thread_struct* ctx, ConfigString* value, const char* label,
                     ConfigCommand* command, const char* source_description, int argument_number,
                     ConfigTokenPosition& position, ConfigTokenPosition end) {
  if (!step_to_argument(ctx, label, command, source_description, argument_number, position, end))
    return;
  // The token is the value: the tokenizer has already decoded it, once.
  char* text = copy_heap_text(ctx, position->c_str());
  // The old content is released only after the copy has succeeded, so a failed allocation leaves
  // the value as it was.
  PROPAGATE(ctx);
  free_heap_text(value->content);
  value->content = text;
  value->set_flag = 1;
}

// A command with a row is judged by its flag. One without a row is judged by its category number,
// where the global categories are those up to and including LAST_GLOBAL_CATEGORY.
bool is_server_wide(const ConfigCommand* command) {
  return command->row ? has_flag(command, OPTION_SERVER_WIDE)
                      : command->category <= LAST_GLOBAL_CATEGORY;
}

// Refuses an option that request text may not change, by the request rules
// (config/request_rules): {ERROR_CGI_PROTECTED} for a requester below the
// rule's, {ERROR_STATE_CHANGE_REFUSED} without a state-change request,
// {ERROR_COMMAND_OPTION_FROM_QUERY} for a program named by a query's words.
// A visitor's server-wide option is let through to global_option_locked,
// which drops it silently.
bool refuse_protected_option(thread_struct* ctx, const ConfigCommand* command,
                             const char* source_description, ConfigMode mode) {
  // The depth is above zero while text from a request, or text run on its behalf, is being
  // executed. execute_config_command opens its RequestTextScope before calling this, so the
  // command's own mode is already counted.
  if (ctx->request_text_depth == 0) return false;
  RequestRefusal refusal =
      request_refusal(ctx, option_request_kind(command), mode == CONFIG_MODE_CGI_QUERY);
  switch (refusal) {
    case RequestRefusal::None:
      return false;
    case RequestRefusal::FromQuery:
      RAISE_ERROR(ctx, "{ERROR_COMMAND_OPTION_FROM_QUERY}", command->long_name,
                  source_description);
      return true;
    case RequestRefusal::StateChangeRequest:
      RAISE_ERROR(ctx, "{ERROR_STATE_CHANGE_REFUSED}", command->long_name);
      return true;
    // The requester's case leaves the switch and shares the {ERROR_CGI_PROTECTED} report below.
    case RequestRefusal::Requester:
      break;
  }
  RAISE_ERROR(ctx, "{ERROR_CGI_PROTECTED}", command->long_name, source_description);
  return true;
}

// Server-wide options change only from internal texts, the command line, the
// defaults and preferences, and the pages that edit them; from a request those
// pages count only for the administrator.
bool global_option_locked(thread_struct* ctx, const ConfigCommand* command, ConfigMode mode) {
  // Options that are not server-wide are not subject to this lock. They are governed by
  // refuse_protected_option alone.
  if (!is_server_wide(command)) return false;
  bool from_request = ctx->request_text_depth > 0;
  bool trusted_mode = mode == CONFIG_MODE_INTERNAL || mode == CONFIG_MODE_COMMAND_LINE ||
                      mode == CONFIG_MODE_DEFAULTS;
  // The mode is not enough by itself: an internal text run while a request is being served has a
  // depth above zero, and it goes on to the page and administrator tests below.
  if (trusted_mode && !from_request) return false;
  sstring page;
  page = get_cgi_parameter(ctx, "i");
  bool editing_page = page == "preferences" || page == "chooseserverdir";
  // Outside a request, being on one of the two editing pages unlocks the option. Inside one, the
  // requester must also be an authenticated administrator making a state-change request; missing
  // either one keeps the option locked.
  return !editing_page ||
         (from_request && !(requester_record(ctx).admin_authenticated && requester_record(ctx).state_change_request));
}

// get_hits takes a boolean or a text that is kept in the configuration record.
void read_get_hits_value(thread_struct* ctx, ConfigCommand* copy, int index,
                         const char* source_description, ConfigTokenPosition& position,
                         ConfigTokenPosition end) {
  // The token is first read as plain text, because ConfigBool's own reader would refuse any word
  // that is not a boolean. index counts from 0 and argument numbers in messages from 1.
  ConfigString text(ctx);
  PROPAGATE(ctx);
  text.read_from_tokens(ctx, copy, source_description, index + 1, position, end);
  PROPAGATE(ctx);
  ConfigVar* value = copy->arguments[index];
  auto* flag = dynamic_cast<ConfigBool*>(value);
  const char* t = text.content;
  if (flag && (equals_ignore_case(t, "true") || equals_ignore_case(t, "t"))) {
    flag->content = 1;
  } else if (flag && (equals_ignore_case(t, "false") || equals_ignore_case(t, "f") || !*t)) {
    // An empty value counts as false here, although ConfigBool::read_from_tokens refuses it.
    flag->content = 0;
  } else {
    // Any other word goes to the configuration record and the argument keeps the content and
    // set_flag it was cloned with.
    ctx->config->get_hits_text = t;
    return;
  }
  flag->set_flag = 1;
}

// Position in the command list that the executed copy replaces (matched is at
// matched_position); -1 to append.
int target_position(std::vector<ConfigCommand*>& commands, int matched_position,
                    ConfigCommand* copy) {
  // An ordinary option has one command in the list, so the copy replaces the one that was matched.
  if (!has_flag(copy, OPTION_INSTANCES)) return matched_position;
  if (copy->arguments.empty()) return -1;
  // For an option with instances the first argument is the instance number. A copy numbered 3
  // replaces the saved command of the same group whose first argument is 3. When there is none, -1
  // makes the caller append it, so the other instances stay untouched.
  int slice = copy->arguments[0]->value();
  for (size_t i = 0; i < commands.size(); i++) {
    ConfigCommand* c = commands[i];
    if (c->option_group() == copy->option_group() && c->is_saved() && !c->arguments.empty() &&
        c->arguments[0]->value() == slice)
      return int(i);
  }
  return -1;
}

sstring option_text(thread_struct* ctx, const char* prefix, const ConfigCommand* command,
                    bool required) {
  // The variable name is the prefix followed by the short name, so for "lf" the label is looked up
  // as "OPTION_LABEL_lf".
  sstring name = sstring(prefix) + command->short_name;
  sstring text;
  if (find_language_variable(ctx, name.c_str(), text)) return text;
  PROPAGATE(ctx, sstring());
  // An optional text falls back to the variable's name, which gives the caller something to show.
  // A required one raises an error instead.
  if (!required) return name;
  RAISE_ERROR(ctx, "{ERROR_UNDEFINED_VARIABLE}", name.c_str());
  return sstring();
}

using CommandIndex = config_struct::CommandIndex;

// Must be called in list order, since the first command of a row keeps the slot. An option with
// instances can have several commands of the same row, and lookups by row then give the earliest
// one.
void index_command(CommandIndex& index, const ConfigCommand* command, int position) {
  if (!command->row) {
    index.without_row.push_back(position);
    return;
  }
  int& slot = index.position_of_row[option_row_number(command->row)];
  if (slot < 0) slot = position;
}

// The index of the record's command list, rebuilt when it was made for another
// list or the list grew behind its back.
CommandIndex& current_index(config_struct* config) {
  CommandIndex& index = config->command_index;
  const std::vector<ConfigCommand*>* commands = config->config_commands;
  // The index is reused while both the list's address and its length are unchanged. Replacing a
  // command in its slot changes neither, which works because the new command has the same row as
  // the old one. Code that reorders the list or swaps in a command of another row would leave
  // wrong positions here.
  if (commands && index.list == commands && index.size == commands->size()) return index;
  index.list = commands;
  // Every registry row gets a slot, and -1 marks a row that has no command in the list.
  index.position_of_row.assign(option_rows().size(), -1);
  index.without_row.clear();
  index.size = commands ? commands->size() : 0;
  for (size_t i = 0; i < index.size; i++) index_command(index, (*commands)[i], int(i));
  return index;
}

// The position of command in the context's list (found through the index for
// a command with a row); -1 when it is not there.
int position_in_list(thread_struct* ctx, const ConfigCommand* command) {
  std::vector<ConfigCommand*>* commands = ctx->config->config_commands;
  if (!commands) return -1;
  CommandIndex& index = current_index(ctx->config);
  if (command->row) {
    int position = index.position_of_row[option_row_number(command->row)];
    // The index knows only the first command of each row. A later instance of the same row differs
    // by address and is found by the scan below.
    if (position >= 0 && (*commands)[position] == command) return position;
  }
  for (size_t i = 0; i < commands->size(); i++)
    if ((*commands)[i] == command) return int(i);
  return -1;
}

// The first command of row in the context's list, null when it has none.
ConfigCommand* command_of_row(thread_struct* ctx, const OptionRow* row) {
  // A null row is accepted, so callers can pass the result of a failed row lookup directly and
  // then try the commands without a row.
  if (!row || !ctx->config->config_commands) return nullptr;
  int position = current_index(ctx->config).position_of_row[option_row_number(row)];
  return position < 0 ? nullptr : (*ctx->config->config_commands)[position];
}

// The first command no row describes for which matches holds, null when none.
template <typename Matches>
ConfigCommand* command_without_row(thread_struct* ctx, Matches matches) {
  std::vector<ConfigCommand*>* commands = ctx->config->config_commands;
  if (!commands) return nullptr;
  // Only commands without a registry row are tried, in list order, so this fallback does not
  // repeat work already done through the index.
  for (int position : current_index(ctx->config).without_row)
    if (matches((*commands)[position])) return (*commands)[position];
  return nullptr;
}

// The registry row is looked up first and gives the position through the index. If the name has no
// row, or the list has no command of that row, the commands without a row are compared by exact
// name. Raises nothing itself: null means not found.
ConfigCommand* find_command(thread_struct* ctx, const char* name, bool by_short_name) {
  const OptionRow* row =
      by_short_name ? find_option_row_by_short_name(name) : find_option_row(name);
  if (ConfigCommand* command = command_of_row(ctx, row)) return command;
  return command_without_row(ctx, [&](const ConfigCommand* c) {
    return strcmp(by_short_name ? c->short_name : c->long_name, name) == 0;
  });
}

}  // namespace

// Unlike find_config_command, a missing option gives null with no error raised, and so does a
// context without a configuration record. name_option_in_error needs this, as it runs while
// another error is pending.
ConfigCommand* find_config_command_ignoring_case(thread_struct* ctx, const char* name,
                                                 bool also_short_name) {
  if (!ctx->config) return nullptr;
  const OptionRow* row = find_option_row_ignoring_case(name, also_short_name);
  if (ConfigCommand* command = command_of_row(ctx, row)) return command;
  return command_without_row(ctx, [&](const ConfigCommand* c) {
    return equals_ignore_case_tolower(c->long_name, name) ||
           (also_short_name && equals_ignore_case_tolower(c->short_name, name));
  });
}

namespace {

// The command a configuration text names with token.
ConfigCommand* command_for_token(thread_struct* ctx, const char* token) {
  // The registry's own matching comes first. config_command_matches then covers commands without a
  // row, with its leading "-" and its freedom of case.
  if (ConfigCommand* command = command_of_row(ctx, match_option_row(token))) return command;
  return command_without_row(
      ctx, [&](const ConfigCommand* c) { return config_command_matches(c, token); });
}


// Value index of the option, marked used; null with the error pending.
ConfigVar* option_value(thread_struct* ctx, const char* long_name, int index) {
  ConfigCommand* command = find_config_command(ctx, long_name);
  PROPAGATE(ctx, nullptr);
  // index must be the position of an existing argument, counted from 0; it is not checked here.
  // The mark that follows records that the program has asked for this value.
  ConfigVar* value = command->arguments[index];
  value->used_flag = 1;
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------
// Option values.

ConfigVar::~ConfigVar() = default;

// The default for the value kinds that hold no text. It goes with text_value, whose default is the
// empty text and not null.
int ConfigVar::is_string() const { return 0; }

const char* ConfigVar::text_value() const { return empty_text; }

// By default the whole value becomes one encoded token. A kind that reads several tokens must
// override this, as ConfigDBId does, or its items would be quoted together and read back as a
// single token.
void ConfigVar::append_config_text(thread_struct* ctx, std::string& out, int short_form) {
  const char* text = value_as_text(ctx, short_form);
  PROPAGATE(ctx);
  append_config_token(out, text);
}

// token is the text found, or null when the configuration text ended too early. A found token is
// shown in double quotes, while the end is named by the language text of {END_OF_CONFIG}, so the
// two cannot be confused in the message.
void report_unexpected_config_token(thread_struct* ctx, const char* type_label,
                                    const ConfigCommand* command, const char* source_description,
                                    int argument_number, const char* token) {
  // Message parameters are shown literally, so the end's text goes in expanded.
  const char* quoted[] = {"\"", token, "\"", nullptr};
  const char* found = token ? temp_string_concat(ctx, quoted) : expand_text(ctx, "{END_OF_CONFIG}");
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, "{ERROR_UNEXPECTED_CONFIG_TOKEN}", type_label, std::to_string(argument_number),
              command->long_name, source_description, found);
}

// Accepts true, t, false and f in any case. content and set_flag change only once a token has been
// accepted, so a refused word leaves the value as it was.
void ConfigBool::read_from_tokens(thread_struct* ctx, ConfigCommand* command,
                                  const char* source_description, int argument_number,
                                  ConfigTokenPosition& position, ConfigTokenPosition end) {
  if (++position == end) {
    report_unexpected_config_token(ctx, get_language_text(ctx, "BOOLEAN_VALUE").c_str(), command,
                                   source_description, argument_number, nullptr);
    return;
  }
  const char* token = position->c_str();
  int read;
  if (equals_ignore_case(token, "true") || equals_ignore_case(token, "t")) {
    read = 1;
  } else if (equals_ignore_case(token, "false") || equals_ignore_case(token, "f")) {
    read = 0;
  } else {
    report_unexpected_config_token(ctx, "Boolean value", command, source_description,
                                   argument_number, token);
    return;
  }
  content = read;
  set_flag = 1;
}

// Both the long and the short form are words that read_from_tokens accepts, so either can be
// written to configuration text.
const char* ConfigBool::value_as_text(thread_struct*, int short_form) {
  if (short_form) return content ? "t" : "f";
  return content ? "true" : "false";
}

ConfigVar* ConfigBool::clone(thread_struct*) const { return with_flags(*this, new ConfigBool(content)); }

sstring ConfigBool::syntax_description() const { return sstring("( true | false )"); }

// Through same_kind this also marks both values as used, so it is not a pure comparison. The same
// holds for the equals methods of the other kinds.
int ConfigBool::equals(ConfigVar* other) {
  auto* o = same_kind<ConfigBool>(this, other);
  return o && o->content == content;
}

void ConfigLong::read_from_tokens(thread_struct* ctx, ConfigCommand* command,
                                  const char* source_description, int argument_number,
                                  ConfigTokenPosition& position, ConfigTokenPosition end) {
  if (!step_to_argument(ctx, "Integer value", command, source_description, argument_number,
                        position, end))
    return;
  // Blanks around the number are allowed; the token is not copied.
  const char* first = position->c_str();
  // last points just past the final character that counts. For " 12 " the trimming leaves first on
  // "1" and last just after "2".
  const char* last = first + position->size();
  while (*first == ' ') first++;
  while (last > first && last[-1] == ' ') last--;
  char* stop = const_cast<char*>(first);
  long number = first == last ? 0 : strtol(first, &stop, 10);
  // An empty or all-blank token is read as 0. Setting stop to last lets it pass the leftover test
  // below; it must still lie within the range.
  if (first == last) stop = const_cast<char*>(last);
  // A long may be wider than an int, so the number is brought into the int range before the bounds
  // are tested. With a maximum of 100, "99999999999" is refused and shown in the message as
  // 2147483647.
  if (number > INT_MAX) number = INT_MAX;
  if (number < INT_MIN) number = INT_MIN;
  if (number > maximum || number < minimum) {
    bool above = number > maximum;
    char read_text[32], bound_text[32];
    snprintf(read_text, sizeof read_text, "%ld", number);
    snprintf(bound_text, sizeof bound_text, "%ld", long(above ? maximum : minimum));
    report_out_of_range(ctx, above ? "{ERROR_GREATER_THAN_MAX}" : "{ERROR_LESS_THAN_MIN}",
                        command, argument_number, read_text, bound_text);
    return;
  }
  // strtol must have used the whole trimmed token. For "12x" it stops at the "x" while last lies
  // after it, so the token is refused and content stays unchanged.
  if (stop != last) {
    sstring trimmed(first, int(last - first));
    report_unexpected_config_token(ctx, "Integer value", command, source_description,
                                   argument_number, trimmed.c_str());
    return;
  }
  content = int(number);
  set_flag = 1;
}

const char* ConfigLong::value_as_text(thread_struct* ctx, int) {
  const char* text = temp_number_text(ctx, "%ld", content);
  PROPAGATE(ctx, empty_text);
  return text;
}

ConfigVar* ConfigLong::clone(thread_struct*) const {
  return with_flags(*this, new ConfigLong(content, minimum, maximum));
}

// A lower bound is shown only together with an upper one. Bounds 1 and 31 give "{integer 1 - 31}",
// and a value without a maximum is described as "{integer}" whatever its minimum is.
sstring ConfigLong::syntax_description() const {
  char text[64];
  if (maximum == CONFIG_LONG_NO_MAXIMUM)
    snprintf(text, sizeof text, "{integer}");
  else if (minimum == CONFIG_LONG_NO_MINIMUM)
    snprintf(text, sizeof text, "{integer <= %ld}", long(maximum));
  else
    snprintf(text, sizeof text, "{integer %ld - %ld}", long(minimum), long(maximum));
  return sstring(text);
}

int ConfigLong::equals(ConfigVar* other) {
  auto* o = same_kind<ConfigLong>(this, other);
  return o && o->content == content;
}

// Reads a size into a double, so that counts beyond the int range are kept. The text is checked to
// be a size before it is parsed, and the result must lie between minimum and maximum, both
// included, before content changes.
void ConfigBytes::read_from_tokens(thread_struct* ctx, ConfigCommand* command,
                                   const char* source_description, int argument_number,
                                   ConfigTokenPosition& position, ConfigTokenPosition end) {
  if (++position == end) {
    const char* label = expand_text(ctx, "{NUMBER_OF_BYTES}");
    PROPAGATE(ctx);
    report_unexpected_config_token(ctx, label, command, source_description, argument_number,
                                   nullptr);
    return;
  }
  // A size that is no count of bytes (a word, a sign, markup) would be read
  // as 0 or, negative, as a huge count: it is refused as typed.
  if (!is_byte_size_text(position->c_str())) {
    const char* label = expand_text(ctx, "{NUMBER_OF_BYTES}");
    PROPAGATE(ctx);
    report_unexpected_config_token(ctx, label, command, source_description, argument_number,
                                   position->c_str());
    return;
  }
  double number = parse_byte_size_double(position->c_str());
  if (number > maximum || number < minimum) {
    bool above = number > maximum;
    // The largest double has 309 digits before the point. With a sign, the point, two decimals and
    // the final null it still fits in 400 characters.
    char read_text[400], bound_text[400];
    snprintf(read_text, sizeof read_text, "%.2f", number);
    snprintf(bound_text, sizeof bound_text, "%.2f", above ? maximum : minimum);
    report_out_of_range(ctx, above ? "{ERROR_GREATER_THAN_MAX}" : "{ERROR_LESS_THAN_MIN}",
                        command, argument_number, read_text, bound_text);
    return;
  }
  content = number;
  set_flag = 1;
}

const char* ConfigBytes::value_as_text(thread_struct* ctx, int short_form) {
  sstring text;
  format_count_or_size(text, ctx, false, content, false, false, short_form != 0, false);
  PROPAGATE(ctx, empty_text);
  const char* copy = temp_string_copy(ctx, text.c_str());
  PROPAGATE(ctx, empty_text);
  return copy;
}

void ConfigBytes::append_config_text(thread_struct* ctx, std::string& out, int short_form) {
  // The size as shown ("4 k", "1 byte") reads back the same only when it is a
  // whole number of its unit with a suffix the reader knows; any other size is
  // written as its exact count of bytes.
  const char* shown = value_as_text(ctx, short_form);
  PROPAGATE(ctx);
  // The shown text is parsed back and compared exactly with content. A size of 5000 whose shown
  // form is rounded would come back as another number, so it is written as "5000b" instead.
  if (parse_byte_size_double(shown) == content) {
    append_config_token(out, shown);
    return;
  }
  char exact[400];
  // The suffix "b" marks a plain count of bytes, and no decimals are written.
  snprintf(exact, sizeof exact, "%.0fb", content);
  append_config_token(out, exact);
}

ConfigVar* ConfigBytes::clone(thread_struct*) const {
  return with_flags(*this, new ConfigBytes(content, minimum, maximum));
}

sstring ConfigBytes::syntax_description() const { return sstring("{size in bytes}"); }

// The sizes are compared exactly as doubles, and the bounds are not part of the comparison.
int ConfigBytes::equals(ConfigVar* other) {
  auto* o = same_kind<ConfigBytes>(this, other);
  return o && o->content == content;
}

int ConfigBytes::value() const {
  // Truncated toward zero; sizes beyond the int range give its limits.
  if (content >= double(INT_MAX)) return INT_MAX;
  // A size of 5 GiB, 5368709120 bytes, has already become 2147483647 above. Code that needs the
  // full size uses get_bytes_option, which returns the double.
  if (content <= double(INT_MIN)) return INT_MIN;
  return int(content);
}

// A failed copy leaves the error pending and content on the shared empty text, so readers and the
// destructor need no null test. The creator has to look at the pending error.
ConfigString::ConfigString(thread_struct* ctx, const char* text) : content(copy_heap_text(ctx, text)) {
  if (!content) content = shared_empty_text();
}

// The base class copy carries set_flag and used_flag over, which is why the clones of text values
// do not go through with_flags.
ConfigString::ConfigString(thread_struct* ctx, const ConfigString& other)
    : ConfigVar(other), content(copy_heap_text(ctx, other.content)) {
  if (!content) content = shared_empty_text();
}

ConfigString::~ConfigString() { free_heap_text(content); }

// Copies the new text before freeing the old one, so a failed allocation keeps the old text, and
// text may even point into the present content. set_flag is left alone; store_option_value sets it
// afterwards.
bool ConfigString::assign(thread_struct* ctx, const char* text) {
  char* copy = copy_heap_text(ctx, text);
  if (!copy) return false;
  free_heap_text(content);
  content = copy;
  return true;
}

void ConfigString::read_from_tokens(thread_struct* ctx, ConfigCommand* command,
                                    const char* source_description, int argument_number,
                                    ConfigTokenPosition& position, ConfigTokenPosition end) {
  read_text_value(ctx, this, "String value", command, source_description, argument_number,
                  position, end);
}

// Returns the value's own buffer and not a temporary copy. The pointer ends with the next assign,
// the next reading of tokens or the deletion of the value.
const char* ConfigString::value_as_text(thread_struct*, int) { return content; }

ConfigVar* ConfigString::clone(thread_struct* ctx) const {
  return unless_failed(ctx, new ConfigString(ctx, *this));
}

sstring ConfigString::syntax_description() const { return sstring("{value}"); }

// The texts are compared byte for byte, so a change of case alone makes the option different and
// has it replaced.
int ConfigString::equals(ConfigVar* other) {
  auto* o = same_kind<ConfigString>(this, other);
  return o && strcmp(o->content, content) == 0;
}

// Reads exactly as a ConfigString does; only the label in the message for a missing argument
// differs.
void ConfigPathname::read_from_tokens(thread_struct* ctx, ConfigCommand* command,
                                      const char* source_description, int argument_number,
                                      ConfigTokenPosition& position, ConfigTokenPosition end) {
  read_text_value(ctx, this, "Pathname value", command, source_description, argument_number,
                  position, end);
}

// Overridden so that the copy is again a ConfigPathname. A plain ConfigString would lose the
// pathname label and syntax description.
ConfigVar* ConfigPathname::clone(thread_struct* ctx) const {
  return unless_failed(ctx, new ConfigPathname(ctx, *this));
}

sstring ConfigPathname::syntax_description() const { return sstring("{pathname}"); }

void ConfigPermissions::read_from_tokens(thread_struct* ctx, ConfigCommand* command,
                                         const char* source_description, int argument_number,
                                         ConfigTokenPosition& position, ConfigTokenPosition end) {
  if (!step_to_argument(ctx, "Permissions value", command, source_description, argument_number,
                        position, end))
    return;
  const char* token = position->c_str();
  int length = position->size();
  int bits = 0;
  // Three or four digits are required, so "55" and "00755" are both refused.
  bool valid = length == 3 || length == 4;
  for (int i = 0; valid && i < length; i++) {
    valid = token[i] >= '0' && token[i] <= '7';
    // Each octal digit shifts the earlier ones by three bits: "755" gives 7, then 61, then 493,
    // which is 0755. A character outside 0 to 7 spoils bits, but the loop then ends and the result
    // is thrown away.
    bits = bits * 8 + (token[i] - '0');
  }
  if (!valid) {
    report_unexpected_config_token(ctx, "Permissions value", command, source_description,
                                   argument_number, token);
    return;
  }
  content = bits;
  set_flag = 1;
}

const char* ConfigPermissions::value_as_text(thread_struct* ctx, int) {
  // Zero-padded to three octal digits because the reader refuses fewer: 0 is written as "000", 493
  // as "755" and 1005 as "1755".
  const char* text = temp_number_text(ctx, "%03lo", content);
  PROPAGATE(ctx, empty_text);
  return text;
}

ConfigVar* ConfigPermissions::clone(thread_struct*) const {
  return with_flags(*this, new ConfigPermissions(content));
}

sstring ConfigPermissions::syntax_description() const { return sstring("{permissions}"); }

int ConfigPermissions::equals(ConfigVar* other) {
  auto* o = same_kind<ConfigPermissions>(this, other);
  return o && o->content == content;
}

// The list gets one item per database field known at this moment, all zero. Without an installed
// field model that is no items at all. A failed allocation shows only as a pending error.
ConfigDBId::ConfigDBId(thread_struct* ctx) {
  allocate_item_list(ctx, content, known_database_field_count(ctx->globals));
}

// The base copy takes the flags and the items go to a list of their own. A failure is left pending
// for unless_failed to find in clone.
ConfigDBId::ConfigDBId(thread_struct* ctx, const ConfigDBId& other) : ConfigVar(other) {
  copy_item_list(ctx, content, other.content);
}

ConfigDBId::~ConfigDBId() { SFREE(content.items); }

void ConfigDBId::read_from_tokens(thread_struct* ctx, ConfigCommand* command,
                                  const char* source_description, int argument_number,
                                  ConfigTokenPosition& position, ConfigTokenPosition end) {
  // Both handlers are needed, because the word "root" goes to one and every other token to the
  // other. Without them no token of the argument is consumed.
  if (!database_items.root_item || !database_items.item_number) {
    report_unavailable(ctx, command->long_name, source_description);
    return;
  }
  read_item_list(ctx, content, command, source_description, argument_number, position, end,
                 [&](int field, const char* token, int& item) {
                   // The word "root" is matched exactly and stands for the field's root item.
                   // Other tokens are resolved to an item number by the installed handler.
                   item = strcmp(token, "root") == 0
                              ? database_items.root_item(ctx, field, 0)
                              : database_items.item_number(ctx, field, token);
                   // Tells read_item_list to stop when the handler raised an error, so the number
                   // it returned is not stored.
                   return !ctx->error_pending;
                 });
  PROPAGATE(ctx);
}

// For display: the item texts stand side by side without quotes. append_config_text writes the
// form that can be read back.
const char* ConfigDBId::value_as_text(thread_struct* ctx, int) {
  if (!database_items.item_text) {
    report_unavailable(ctx, "database items", "configuration text");
    return empty_text;
  }
  return item_list_as_text(ctx, content, [ctx](int field, int item) {
    return database_items.item_text(ctx, field, item);
  });
}

// Overrides the default so that each field's item becomes a token of its own, as read_from_tokens
// expects one token per field.
void ConfigDBId::append_config_text(thread_struct* ctx, std::string& out, int) {
  if (!database_items.item_text) {
    report_unavailable(ctx, "database items", "configuration text");
    return;
  }
  append_item_list_tokens(ctx, out, content, [ctx](int field, int item) {
    return database_items.item_text(ctx, field, item);
  });
}

ConfigVar* ConfigDBId::clone(thread_struct* ctx) const {
  return unless_failed(ctx, new ConfigDBId(ctx, *this));
}

sstring ConfigDBId::syntax_description() const { return sstring("( {field values} )"); }

// Two lists are equal when they have the same length and the same item numbers; no item text is
// looked up.
int ConfigDBId::equals(ConfigVar* other) {
  auto* o = same_kind<ConfigDBId>(this, other);
  return o && item_lists_equal(content, o->content);
}

// Holds a list like that of ConfigDBId, but its text gives the item numbers themselves, so it
// needs no database item handlers beyond the field count.
ConfigDBIdNums::ConfigDBIdNums(thread_struct* ctx) {
  allocate_item_list(ctx, content, known_database_field_count(ctx->globals));
}

ConfigDBIdNums::ConfigDBIdNums(thread_struct* ctx, const ConfigDBIdNums& other) : ConfigVar(other) {
  copy_item_list(ctx, content, other.content);
}

ConfigDBIdNums::~ConfigDBIdNums() { SFREE(content.items); }

void ConfigDBIdNums::read_from_tokens(thread_struct* ctx, ConfigCommand* command,
                                      const char* source_description, int argument_number,
                                      ConfigTokenPosition& position, ConfigTokenPosition end) {
  read_item_list(ctx, content, command, source_description, argument_number, position, end,
                 [&](int, const char* token, int& item) {
                   char* stop;
                   long number = strtol(token, &stop, 10);
                   // The whole token must be a number that fits an int: "12x" and "12 " are both
                   // refused, since strtol stops before the end. Nothing is clamped here, unlike
                   // in ConfigLong.
                   if (*stop || number > INT_MAX || number < INT_MIN) {
                     report_unexpected_config_token(ctx, "Integer value", command,
                                                    source_description, argument_number, token);
                     return false;
                   }
                   item = int(number);
                   return true;
                 });
  PROPAGATE(ctx);
}

const char* ConfigDBIdNums::value_as_text(thread_struct* ctx, int) {
  return item_list_as_text(ctx, content, [ctx](int, int item) { return long_to_text(ctx, item); });
}

// Writes one number per field with a blank between them, so items 4 and 7 give "4 7", and
// read_from_tokens takes them back as two tokens.
void ConfigDBIdNums::append_config_text(thread_struct* ctx, std::string& out, int) {
  append_item_list_tokens(ctx, out, content,
                          [ctx](int, int item) { return long_to_text(ctx, item); });
}

ConfigVar* ConfigDBIdNums::clone(thread_struct* ctx) const {
  return unless_failed(ctx, new ConfigDBIdNums(ctx, *this));
}

sstring ConfigDBIdNums::syntax_description() const { return sstring("( {field values} )"); }

int ConfigDBIdNums::equals(ConfigVar* other) {
  auto* o = same_kind<ConfigDBIdNums>(this, other);
  return o && item_lists_equal(content, o->content);
}

// ---------------------------------------------------------------------------
// Options.

ConfigCommand::ConfigCommand(int saved, int cgi_protected, int option_group, int category,
                             void* auxiliary, const char* long_name, const char* short_name)
    : long_name(long_name),
      short_name(short_name),
      saved(saved),
      group(option_group),
      category(category),
      auxiliary_object(auxiliary),
      cgi_protected(cgi_protected),
      row(find_option_row(long_name)) {}

// The command owns its values. auxiliary_object is not released here.
ConfigCommand::~ConfigCommand() {
  for (ConfigVar* value : arguments) delete value;
}

// The copy is marked as saved whatever this command is, which lets target_position find it later
// as a stored instance. Values are cloned one by one with their flags, while auxiliary_object is
// shared by both commands.
ConfigCommand* ConfigCommand::clone(thread_struct* ctx) const {
  auto* copy = new ConfigCommand(1, cgi_protected, group, category, auxiliary_object, long_name,
                                 short_name);
  for (ConfigVar* value : arguments) {
    ConfigVar* value_copy = value->clone(ctx);
    if (!value_copy) {
      // Deleting the half-built copy also deletes the values already added to it.
      delete copy;
      PROPAGATE(ctx, nullptr);
      return nullptr;
    }
    copy->add_argument(value_copy);
  }
  return copy;
}

// Tells execute_config_command whether the new text changes anything. An argument of this command
// that was not set makes the result false, so a first explicit setting replaces the command even
// if it repeats the default. Extra arguments of other are ignored.
bool ConfigCommand::equals(ConfigCommand* other) {
  if (strcmp(short_name, other->short_name) != 0) return false;
  if (arguments.size() > other->arguments.size()) return false;
  for (size_t i = 0; i < arguments.size(); i++) {
    if (!arguments[i]->set_flag) return false;
    if (!arguments[i]->equals(other->arguments[i])) return false;
  }
  return true;
}

// Gives the option as configuration text in the temporary pool. A list section is written by its
// owner's writer, any other option as its name and one encoded token or group of tokens per
// argument. On error the result is the empty text.
const char* ConfigCommand::list_value_as_text(thread_struct* ctx, int short_form,
                                              int empty_as_braces) {
  OptionSection kind = section_of(this);
  ConfigSectionRow* section = find_section(kind);
  bool fonts = kind == OptionSection::StatisticsFonts && statistics_font_writer;
  if (section || fonts) {
    // A list whose owner is not installed holds nothing and is written as nothing.
    ConfigSectionWriter writer = section ? section->writer : statistics_font_writer;
    if (!writer) return "";
    sstring text = writer(ctx, short_form, empty_as_braces);
    PROPAGATE(ctx, empty_text);
    // Such a section is written as one argument: for "lsu" the result is lsu, a blank and the
    // writer's text between double quotes. The text is not encoded here.
    if (section && section->one_quoted_value) text = sstring(short_name) + " \"" + text + "\"";
    const char* copy = temp_string_copy(ctx, text.c_str());
    PROPAGATE(ctx, empty_text);
    return copy;
  }
  std::string text = short_form ? short_name : long_name;
  text += ' ';
  for (ConfigVar* value : arguments) {
    // Remembers where this argument begins, so that exactly its own text can be tested and
    // replaced below.
    size_t start = text.size();
    value->append_config_text(ctx, text, short_form);
    PROPAGATE(ctx, empty_text);
    // An empty value is encoded as two double quotes. A value that itself holds quotes cannot be
    // mistaken for it, because append_config_token writes them as %22.
    if (empty_as_braces && text.compare(start, std::string::npos, "\"\"") == 0)
      text.replace(start, std::string::npos, "{empty}");
    text += ' ';
  }
  const char* copy = temp_string_copy(ctx, text.c_str());
  PROPAGATE(ctx, empty_text);
  return copy;
}

// Joins the name and the short value texts without quoting or escaping, and leaves a blank at the
// end. A value with blanks cannot be told from several values here, so text that must be read back
// comes from list_value_as_text.
sstring ConfigCommand::as_text(thread_struct* ctx) {
  std::string text = short_name;
  text += ' ';
  for (ConfigVar* value : arguments) {
    const char* value_text = value->value_as_text(ctx, 1);
    PROPAGATE(ctx, sstring());
    text += value_text;
    text += ' ';
  }
  return sstring(text.c_str(), int(text.size()));
}

// Appends command, which the record then owns, and stores its runtime value. The command list must
// already exist. An error from the runtime value is left pending with the command in the list.
void register_config_command(thread_struct* ctx, ConfigCommand* command) {
  std::vector<ConfigCommand*>* commands = ctx->config->config_commands;
  CommandIndex& index = ctx->config->command_index;
  // Must be tested before push_back, as the new length would make a current index look stale. Only
  // a current index is extended; a stale one stays as it is and is rebuilt by the next lookup.
  bool indexed = index.list == commands && index.size == commands->size();
  commands->push_back(command);
  if (indexed) {
    index_command(index, command, int(commands->size() - 1));
    index.size++;
  }
  apply_option_runtime(ctx, command, false);
  PROPAGATE(ctx);
}

bool config_command_matches(const ConfigCommand* command, const char* token) {
  // One leading dash is dropped, so "-lf" and "lf" name the same option, while "--lf" matches only
  // a name that itself begins with a dash.
  if (*token == '-') token++;
  // The log filter section also answers to "log_filter", whatever names its command carries.
  if (section_of(command) == OptionSection::LogFilters && equals_ignore_case(token, "log_filter"))
    return true;
  return equals_ignore_case(token, command->long_name) ||
         equals_ignore_case(token, command->short_name);
}

RequestTextScope::RequestTextScope(thread_struct* ctx, bool from_request)
    : ctx(ctx), counted(from_request) {
  // A depth and not a flag, because texts nest: a text run from within a request's text still
  // counts as the request's after an inner scope has ended.
  if (counted) ctx->request_text_depth++;
}

RequestTextScope::~RequestTextScope() {
  // Takes back only what this scope added, also when the function is left early on an error.
  if (counted) ctx->request_text_depth--;
}

// Either mark is enough: the one given to the command when it was made or the one on its registry
// row. A command without a row has just the first.
bool is_cgi_protected_option(const ConfigCommand* command) {
  return command->cgi_protected || has_flag(command, OPTION_PROTECTED);
}

// The registry flag decides when there is a row. Otherwise a long name that contains "password" in
// lower case makes the option secret.
bool is_secret_option(const ConfigCommand* command) {
  if (command->row) return has_flag(command, OPTION_SECRET);
  return strstr(command->long_name, "password") != nullptr;
}

namespace {

// Stores copy's runtime value, then puts copy (owned) in place of current at
// target, or appends it when there is no current; a value the handler
// refuses leaves the option as it was.
void place_command(thread_struct* ctx, ConfigCommand* current, int target, ConfigCommand* copy) {
  // Stored before the list is touched. If the handler refuses the value, the copy is deleted and
  // the old command is still in place.
  apply_option_runtime(ctx, copy);
  if (ctx->error_pending) {
    delete copy;
    PROPAGATE(ctx);
  }
  if (!current) {
    // register_config_command appends the copy and keeps the index in step with the longer list.
    register_config_command(ctx, copy);
    PROPAGATE(ctx);
    return;
  }
  // The copy takes the same slot, so the list's length and the indexed positions stay valid.
  // Pointers to the old command or its values are dead from here on and must be looked up again.
  delete current;
  (*ctx->config->config_commands)[size_t(target)] = copy;
}

}  // namespace

// On entry position stands on the option's name. The command is matched, checked against the
// request rules, and then either handed to its section's reader or read into a clone that replaces
// the current command. For an ordinary option position ends on the last token consumed, so the
// caller has to step to the next name.
void execute_config_command(thread_struct* ctx, ConfigTokenPosition& position,
                            const char* source_description, ConfigTokenPosition end,
                            ConfigMode mode) {
  // Opened before anything else, so that the checks below, and any text run from here, see that
  // the text comes from a request.
  RequestTextScope request(ctx, mode == CONFIG_MODE_CGI_QUERY || mode == CONFIG_MODE_POSTED_FORM);
  std::vector<ConfigCommand*>* commands = ctx->config->config_commands;
  ConfigCommand* matched = command_for_token(ctx, position->c_str());
  if (!matched) {
    // A name that matches no option may be an obsolete one. If the conversion handled it there is
    // nothing left to do; otherwise the name is reported as unknown.
    bool converted = convert_obsolete_config_command(ctx, position, end, mode);
    PROPAGATE(ctx);
    if (converted) return;
    // A command line is typed by a person: its message says how to get help.
    if (mode == CONFIG_MODE_COMMAND_LINE && ctx->request_text_depth == 0)
      RAISE_ERROR(ctx, "{ERROR_UNKNOWN_COMMAND_LINE_OPTION}", position->c_str());
    else
      RAISE_ERROR(ctx, "{ERROR_UNKNOWN_CONFIG_COMMAND}", position->c_str(), source_description);
    return;
  }

  // Refused before any of its tokens is read.
  if (refuse_protected_option(ctx, matched, source_description, mode)) return;
  if ((mode == CONFIG_MODE_CGI_QUERY || mode == CONFIG_MODE_POSTED_FORM) &&
      has_flag(matched, OPTION_STEERS_IMPORT))
    ctx->globals->request_steered_import = 1;

  // List sections have a syntax of their own, so they are not cloned and compared. The installed
  // reader gets the live token position and changes its list directly.
  if (ConfigSectionRow* section = find_section(section_of(matched))) {
    if (!section->reader) {
      report_unavailable(ctx, matched->long_name, source_description);
      return;
    }
    section->reader(ctx, matched, position, source_description, end, mode);
    // Done before the error test, because a reader that failed may already have changed part of
    // its list. Settings derived from the options must then be computed again.
    note_option_change(ctx->config);
    PROPAGATE(ctx);
    return;
  }

  // All tokens are read into a copy, so an error in a later argument cannot leave the option half
  // changed.
  ConfigCommand* copy = matched->clone(ctx);
  PROPAGATE(ctx);
  bool bool_or_text = has_flag(copy, OPTION_BOOL_OR_TEXT);
  bool fonts = section_of(copy) == OptionSection::StatisticsFonts;
  for (size_t i = 0; i < copy->arguments.size(); i++) {
    if (bool_or_text)
      read_get_hits_value(ctx, copy, int(i), source_description, position, end);
    else
      copy->arguments[i]->read_from_tokens(ctx, copy, source_description, int(i + 1), position,
                                           end);
    if (!ctx->error_pending && fonts && statistics_font_reader)
      statistics_font_reader(ctx, copy, source_description, mode);
    // The copy is not yet in any list, so it has to be deleted here before the error is passed on.
    if (ctx->error_pending) {
      delete copy;
      PROPAGATE(ctx);
    }
  }

  // The runtime value is stored before the command is placed, so that a value
  // its handler refuses leaves the option as it was.
  int target = target_position(*commands, position_in_list(ctx, matched), copy);
  ConfigCommand* current = target < 0 ? nullptr : (*commands)[target];
  // The old command stays when the text repeats its values, or when the option is locked for this
  // source, in which case the new value is dropped without an error. Either way the runtime value
  // is stored again from the command that stays.
  if (current && (current->equals(copy) || global_option_locked(ctx, copy, mode))) {
    delete copy;
    apply_option_runtime(ctx, current);
    PROPAGATE(ctx);
    return;
  }
  place_command(ctx, current, target, copy);
}

// Stores a finished command without reading any text, and takes ownership of it. It replaces the
// command that target_position picks or is appended, and it is deleted if its runtime value is
// refused.
void store_config_command(thread_struct* ctx, ConfigCommand* command) {
  std::vector<ConfigCommand*>& commands = *ctx->config->config_commands;
  ConfigCommand* matched = find_command(ctx, command->long_name, false);
  // An option that is not in the list yet gets position -1 and so is appended.
  int target = target_position(commands, matched ? position_in_list(ctx, matched) : -1, command);
  place_command(ctx, target < 0 ? nullptr : commands[size_t(target)], target, command);
}

// For names the program itself supplies, so a missing option is an internal error. Code that only
// wants to know whether an option is there uses config_command_exists.
ConfigCommand* find_config_command(thread_struct* ctx, const char* long_name) {
  ConfigCommand* command = find_command(ctx, long_name, false);
  if (!command) RAISE_INTERNAL_ERROR(ctx);
  return command;
}

// As find_config_command, but the name is compared with the short names only.
ConfigCommand* find_config_command_by_short_name(thread_struct* ctx, const char* short_name) {
  ConfigCommand* command = find_command(ctx, short_name, true);
  if (!command) RAISE_INTERNAL_ERROR(ctx);
  return command;
}

// Raises no error for an unknown name, so it can be asked before find_config_command.
bool config_command_exists(thread_struct* ctx, const char* long_name) {
  return find_command(ctx, long_name, false) != nullptr;
}

// Reads the command's stored value, not the runtime field of the record, and marks it as used. The
// 0 returned on an error equals a valid "false", so callers must look at the pending error.
int get_bool_option(thread_struct* ctx, const char* long_name, int index) {
  ConfigVar* value = option_value(ctx, long_name, index);
  PROPAGATE(ctx, 0);
  return value->value();
}

int get_long_option(thread_struct* ctx, const char* long_name, int index) {
  ConfigVar* value = option_value(ctx, long_name, index);
  PROPAGATE(ctx, 0);
  return value->value();
}

// The result is the bit pattern itself: an option written as "755" gives 493, which is 0755.
int get_permissions_option(thread_struct* ctx, const char* long_name, int index) {
  ConfigVar* value = option_value(ctx, long_name, index);
  PROPAGATE(ctx, 0);
  return value->value();
}

double get_bytes_option(thread_struct* ctx, const char* long_name, int index) {
  ConfigVar* value = option_value(ctx, long_name, index);
  PROPAGATE(ctx, 0);
  auto* bytes = dynamic_cast<ConfigBytes*>(value);
  // ConfigBytes::value would cut the size to the int range, so the double is read directly. Other
  // kinds of value give their int.
  return bytes ? bytes->content : value->value();
}

// For a kind of value that holds no text, and on an error, the result is the empty text and not
// null.
const char* get_string_option(thread_struct* ctx, const char* long_name, int index) {
  ConfigVar* value = option_value(ctx, long_name, index);
  PROPAGATE(ctx, empty_text);
  return value->text_value();
}

namespace {

// Stores value index of the option, a Value, through store; then its set
// flag and the option's runtime value, as a text of the option would.
template <class Value, class Store>
void store_option_value(thread_struct* ctx, const char* long_name, int index, Store store) {
  ConfigCommand* command = find_config_command(ctx, long_name);
  PROPAGATE(ctx);
  // The caller names the kind it expects. An option that holds another kind is a mistake in the
  // program, so an internal error is raised and nothing is stored.
  auto* value = dynamic_cast<Value*>(command->arguments[index]);
  if (!value) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  // store may refuse the value by raising an error. The set flag and the runtime value are then
  // left untouched.
  store(*value);
  PROPAGATE(ctx);
  // Without the flag ConfigCommand::equals would treat the option as not set, and the next text
  // repeating this value would replace the command.
  value->set_flag = 1;
  apply_option_runtime(ctx, command);
  PROPAGATE(ctx);
}

}  // namespace

void set_string_option(thread_struct* ctx, const char* long_name, int index, const char* text) {
  store_option_value<ConfigString>(ctx, long_name, index,
                                   [&](ConfigString& value) { value.assign(ctx, text); });
}

// Sets argument 0 of each option in the order given and stops at the first error. The options set
// before it keep their new values.
void set_string_options(thread_struct* ctx, std::initializer_list<OptionText> options) {
  for (const OptionText& option : options) {
    set_string_option(ctx, option.long_name, 0, option.text);
    PROPAGATE(ctx);
  }
}

// Any true value is stored as 1, so the int comparison in ConfigBool::equals works.
void set_bool_option(thread_struct* ctx, const char* long_name, int index, bool value) {
  store_option_value<ConfigBool>(ctx, long_name, index,
                                 [&](ConfigBool& stored) { stored.content = value ? 1 : 0; });
}

void set_long_option(thread_struct* ctx, const char* long_name, int index, int value) {
  store_option_value<ConfigLong>(ctx, long_name, index, [&](ConfigLong& stored) {
    // Both bounds are allowed values. A number outside them comes from the program and not from a
    // user's text, so it is an internal error and not a range message.
    if (value < stored.minimum || value > stored.maximum) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    stored.content = value;
  });
}

// The label is optional: an option without one is shown under the name of its language variable,
// so this can be used while building an error message.
sstring option_label(thread_struct* ctx, const ConfigCommand* command) {
  return option_text(ctx, "OPTION_LABEL_", command, false);
}

sstring option_tab_label(thread_struct* ctx, const ConfigCommand* command) {
  const char* category = keyword_of_code(option_category_keywords, command->category);
  if (!category) return sstring();
  sstring text;
  // The return value is not needed, since a variable that was not found leaves text empty and the
  // category's keyword is returned instead. An unknown category has already given an empty text.
  find_language_variable(ctx, (sstring("CATEGORY_NAME_SHORT_") + category).c_str(), text);
  PROPAGATE(ctx, sstring());
  return text.empty() ? sstring(category) : text;
}

// Wraps the pending error in a message that names the option and its tab. key must be a message
// taking the label, the tab and the original message, in that order. With no error pending, or for
// an unknown option, nothing changes.
void name_option_in_error(thread_struct* ctx, const char* key, const char* long_name) {
  if (!ctx->error_pending) return;
  ConfigCommand* command = find_config_command_ignoring_case(ctx, long_name, false);
  if (!command) return;
  take_error_message(ctx);
  sstring message = ctx->error_message;
  // The message is held in a local copy before the state is cleared. The clearing is needed
  // because the label lookups below return early while an error is pending.
  reset_error_state(ctx);
  sstring label = option_label(ctx, command);
  PROPAGATE(ctx);
  sstring tab = option_tab_label(ctx, command);
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, key, label, tab, message);
}

// Unlike the label, both descriptions are required: a missing language variable raises
// {ERROR_UNDEFINED_VARIABLE} and the result is empty.
sstring option_short_description(thread_struct* ctx, const ConfigCommand* command) {
  return option_text(ctx, "OPTION_SHORT_DESCRIPTION_", command, true);
}

sstring option_long_description(thread_struct* ctx, const ConfigCommand* command) {
  return option_text(ctx, "OPTION_LONG_DESCRIPTION_", command, true);
}

sstring database_field_name(thread_struct* ctx, int index) {
  // A negative index is how the lookups say "not found", so passing one on is reported as an
  // internal error before the handler sees it.
  if (index < 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return sstring();
  }
  if (!database_items.field_name) {
    report_unavailable(ctx, "database_field_info", "the field model");
    return sstring();
  }
  return database_items.field_name(ctx, index);
}

// Meant for start-up, before any configuration text runs, since the table has no lock. Installing
// again replaces both handlers. False means that short_name is no list section, and nothing is
// changed.
bool install_config_section(const char* short_name, ConfigSectionReader reader,
                            ConfigSectionWriter writer) {
  ConfigSectionRow* row = find_section(short_name);
  if (!row) return false;
  row->reader = reader;
  row->writer = writer;
  return true;
}

// Null has two meanings: the name is unknown, or no reader has been installed for it yet.
ConfigSectionReader installed_config_section_reader(const char* short_name) {
  ConfigSectionRow* row = find_section(short_name);
  return row ? row->reader : nullptr;
}

void install_statistics_font_handlers(StatisticsFontReader reader, ConfigSectionWriter writer) {
  statistics_font_reader = reader;
  statistics_font_writer = writer;
}

void install_database_item_handlers(const DatabaseItemHandlers& handlers) {
  // The whole table is copied, so the caller's object need not outlive the call. Handlers left
  // null in it count as not installed.
  database_items = handlers;
}

int known_database_field_count(globals_struct* globals) {
  auto field_count = database_item_handlers().field_count;
  // Zero without an installed handler makes new item lists empty and lets
  // find_database_field_index end without asking for a field name.
  return field_count ? field_count(globals) : 0;
}

// Gives the live table and not a copy, so a reference kept from before the installation sees the
// handlers installed later.
const DatabaseItemHandlers& database_item_handlers() { return database_items; }
