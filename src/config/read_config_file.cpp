// The configuration language: the tokenizer, which cuts a text into tokens in
// the calling thread's token buffer, and the interpreter, which runs the
// directives, the entry forms of the list files by mode and every other command
// through execute_config_command. Works only on the calling context's records;
// the search-engine, spider and worm lists are guarded by the locks that their
// loader holds around the whole file, so nothing here locks except regex_lock.
#include "config/read_config_file.h"

#include <array>
#include <climits>
#include <initializer_list>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config_struct.h"
#include "core/globals_struct.h"
#include "config/language_module.h"
#include "core/errors.h"
#include "core/debug_output.h"
#include "core/pithreads.h"
#include "core/process_record.h"
#include "core/smalloc.h"
#include "core/string_ops_imp.h"
#include "core/thread_struct.h"
#include "config/database_settings.h"

ConfigInterpreterHooks config_interpreter_hooks;

namespace {

// The token buffer grows when fewer than this many bytes are free.
constexpr int TOKEN_BUFFER_MARGIN = 50;
// Debug lines show at most this many bytes of a token or name.
constexpr int DEBUG_TOKEN_LENGTH = 40;

void set_number_parameter(thread_struct* ctx, const char* name, long number) {
  char text[24];
  snprintf(text, sizeof text, "%ld", number);
  set_language_variable(ctx, name, text);
}

// Refuses a text that needs a step of a module this build does not have.
void refuse_unavailable(thread_struct* ctx, const char* what, const char* source_description) {
  RAISE_ERROR(ctx, "{ERROR_CONFIG_SECTION_UNAVAILABLE}", what, source_description);
}

// ---------------------------------------------------------------------------
// Tokenizer.

// Makes room for extra more bytes, one more and the terminating NUL; the
// buffer doubles and keeps its grown size.
bool make_token_room(thread_struct* ctx, int used, int extra = 0) {
  while (!ctx->token_buffer || ctx->token_buffer_size - used - extra < TOKEN_BUFFER_MARGIN) {
    long long wanted = ctx->token_buffer ? 2LL * ctx->token_buffer_size : TOKEN_BUFFER_SIZE;
    // A size beyond int is refused by the allocator as a failed allocation.
    int size = wanted > INT_MAX ? -1 : int(wanted);
    char* grown =
        static_cast<char*>(SREALLOC(ctx, ctx->token_buffer, size, "reallocating token buffer"));
    PROPAGATE(ctx, false);
    ctx->token_buffer = grown;
    ctx->token_buffer_size = size;
  }
  return true;
}

// The bytes that end a run the tokenizer only copies, by the quote open.
using ByteSet = std::array<bool, 256>;
ByteSet byte_set(std::initializer_list<unsigned char> bytes) {
  ByteSet set{};
  for (unsigned char c : bytes) set[c] = true;
  return set;
}

// The longest run of bytes at p that the tokenizer only copies (inside the
// quote quote, or outside quotes when it is 0): no NUL, character code, line
// end, and outside quotes no comment, blank or quote. At most a block, so that
// a run always fits the buffer's int sizes.
int copied_run(const char* p, char quote) {
  static const ByteSet in_double_quotes = byte_set({'\0', '&', '\n', '"'});
  static const ByteSet in_single_quotes = byte_set({'\0', '&', '\n', '\''});
  static const ByteSet unquoted = byte_set({'\0', '&', '\n', '\r', ' ', '\t', '#', '\'', '"'});
  const ByteSet& stops = quote == '"' ? in_double_quotes : quote ? in_single_quotes : unquoted;
  constexpr int kMostAtOnce = 1 << 16;
  const unsigned char* at = reinterpret_cast<const unsigned char*>(p);
  int n = 0;
  while (n < kMostAtOnce && !stops[at[n]]) n++;
  return n;
}

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// A character code "&NNN" (optionally followed by ";") at p, with a non-zero
// value: its byte, else -1.
int character_code_at(const char* p) {
  if (p[0] != '&' || !is_decimal_digit(p[1]) || !p[2] || !p[3]) return -1;
  int code = 0;
  for (int i = 1; i <= 3 && is_decimal_digit(p[i]); i++) code = code * 10 + (p[i] - '0');
  return code == 0 ? -1 : code % 256;
}

sstring shortened_for_debug(const char* text) {
  if (strlen(text) <= size_t(DEBUG_TOKEN_LENGTH)) return sstring(text);
  return sstring(text, DEBUG_TOKEN_LENGTH) + "...";
}

void write_language_token_debug(thread_struct* ctx, const char* token, int line) {
  if (debug_stream(ctx, DEBUG_LANGUAGE))
    write_debug_line(ctx, DEBUG_LANGUAGE,
                     (sstring("Got token from language module: ") + token + "\n").c_str());
  if (!debug_stream(ctx, DEBUG_LANGUAGE) && !language_module_debugging) return;
  set_language_variable(ctx, "PARAM1", shortened_for_debug(token));
  set_number_parameter(ctx, "PARAM2", line);
  write_debug_line(ctx, DEBUG_ALWAYS, (sstring("Found token: ") + token + "\n").c_str());
}

// Appends the finished token in the buffer (its first used bytes), decoding its
// %XX escapes once. This is the only decoding of configuration text: the token
// is the value, and config_token_text (config_text.cpp) writes its inverse.
void finish_token(thread_struct* ctx, ConfigTokenList& tokens, int used, ConfigMode mode,
                  int line) {
  char* token = ctx->token_buffer;
  token[used] = 0;
  if (memchr(token, '%', size_t(used))) {
    url_decode_in_place(token);
    used = int(strlen(token));
  }
  tokens.emplace_back(token, used);
  if (mode == CONFIG_MODE_LANGUAGE_MODULE) write_language_token_debug(ctx, token, line);
}

bool is_token_end(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ---------------------------------------------------------------------------
// Interpreter: directives.

// "$if OPTION == VALUE": position on "$if"; leaves it on the value of a true
// test or on the "$endif" that ends a false one.
void run_if_directive(thread_struct* ctx, ConfigTokenPosition& position, ConfigTokenPosition end) {
  if (end - position < 4) {
    RAISE_ERROR(ctx, "{ERROR_UNTERMINATED_IF}");
    return;
  }
  const sstring& name = position[1];
  const sstring& operation = position[2];
  const sstring& value = position[3];
  position += 3;
  if (operation != "==") {
    RAISE_ERROR(ctx, "{ERROR_ILLEGAL_IF_OPERATOR}", operation);
    return;
  }
  if (!config_command_exists(ctx, name.c_str())) {
    RAISE_ERROR(ctx, "{ERROR_UNKNOWN_IF_VARIABLE}", name);
    return;
  }
  ConfigCommand* command = find_config_command(ctx, name.c_str());
  PROPAGATE(ctx);
  // A value of another kind compares as its configuration text; an option
  // without values as the empty text.
  const char* current = "";
  if (!command->arguments.empty()) {
    ConfigVar* first = command->arguments[0];
    first->used_flag = 1;
    current = first->value_as_text(ctx, 0);
    PROPAGATE(ctx);
  }
  std::vector<sstring>* collector = ctx->globals->detail_level_collector;
  if (collector && name == "detail_level") collector->push_back(value);
  if (value == current) return;
  // Blocks do not nest: a false test skips to the first "$endif".
  while (++position != end && *position != "$endif") {
  }
  if (position == end) RAISE_ERROR(ctx, "{ERROR_UNTERMINATED_IF}");
}

// ---------------------------------------------------------------------------
// Interpreter: entry forms of the list files.

// Steps to the next token of an entry; false at the end of the list.
bool next_entry_token(ConfigTokenPosition& position, ConfigTokenPosition end) {
  if (position + 1 == end) return false;
  ++position;
  return true;
}

// Language module (8) and database info file (9): a name and its value.
void read_name_value_entry(thread_struct* ctx, ConfigTokenPosition& position,
                           ConfigTokenPosition end, ConfigMode mode) {
  const sstring& name = *position;
  if (!next_entry_token(position, end)) {
    RAISE_ERROR(ctx, "{ERROR_EXPECTED_LANG_MOD_VALUE}", name);
    return;
  }
  if (mode == CONFIG_MODE_LANGUAGE_MODULE) {
    store_language_module_variable(ctx, name, *position);
    PROPAGATE(ctx);
    return;
  }
  DatabaseSettings* settings = database_settings_of(ctx);
  if (settings) set_saved_state_value(*settings, ctx, name, *position);
  PROPAGATE(ctx);
}

// SearchEngines (11): name, URL substring, regular expression.
void read_search_engine_entry(thread_struct* ctx, ConfigTokenPosition& position,
                              ConfigTokenPosition end) {
  const sstring& name = *position;
  if (end - position < 3) {
    RAISE_ERROR(ctx, "{ERROR_MISSING_SEARCH_ENGINE_REGEXP}", name);
    return;
  }
  const sstring& substring = position[1];
  const sstring& pattern = position[2];
  position += 2;
  config_interpreter_hooks.add_search_engine(ctx, name, substring, pattern);
  PROPAGATE(ctx);
}

// Spiders (12) and Worms (13): name and user-agent substring.
void read_agent_entry(thread_struct* ctx, ConfigTokenPosition& position, ConfigTokenPosition end,
                      ConfigMode mode) {
  const sstring& name = *position;
  if (!next_entry_token(position, end)) {
    RAISE_ERROR(ctx,
                mode == CONFIG_MODE_SPIDERS ? "{ERROR_MISSING_SPIDER_SUBSTRING}"
                                            : "{ERROR_MISSING_WORM_SUBSTRING}",
                name);
    return;
  }
  config_interpreter_hooks.add_agent_substring(ctx, mode == CONFIG_MODE_SPIDERS, name, *position);
}

// Schedule file (10): a leading word, profile, action, month, weekday, day of
// month, hour, minute and "expanded" or another word.
void read_schedule_entry(thread_struct* ctx, ConfigTokenPosition& position,
                         ConfigTokenPosition end, const char* source_description) {
  if (!config_interpreter_hooks.add_scheduled_item) {
    refuse_unavailable(ctx, "scheduled actions", source_description);
    return;
  }
  if (end - position < 9) {
    RAISE_ERROR_OF(ctx, ErrorKind::Installation, "{ERROR_EXPECTED_SCHEDULE_FILE_END}",
                   source_description, "?");
    return;
  }
  ScheduleEntry entry;
  entry.profile = position[1];
  entry.action = position[2];
  for (int field = 0; field < 5; field++) entry.times[field] = position[3 + field];
  entry.expanded = position[8] == "expanded";
  position += 8;
  config_interpreter_hooks.add_scheduled_item(ctx, entry);
  PROPAGATE(ctx);
}

// ---------------------------------------------------------------------------
// Interpreter: commands.

bool is_option_token(const sstring& token, const char* short_name, const char* long_name) {
  const char* text = token.c_str();
  if (*text == '-') text++;
  return strcmp(text, short_name) == 0 || strcmp(text, long_name) == 0;
}

// "rfcf PATH" on the command line (1) or in a request (5): the profile is
// loaded at once, so the rest of the text can override it.
void load_named_profile_now(thread_struct* ctx, ConfigTokenPosition position,
                            ConfigTokenPosition end, ConfigMode mode) {
  if (position + 1 == end) {
    RAISE_ERROR(ctx, "{ERROR_UNEXPECTED_END_OF_CONFIG}");
    return;
  }
  sstring path = position[1];
  // Text run on behalf of a request names a profile only by a checked name.
  if (mode == CONFIG_MODE_COMMAND_LINE && ctx->request_text_depth == 0) {
    // A command line's words are not decoded on their way in: its profile
    // path is decoded here, once (the scheduler writes names so).
    path.decode_form_value(ctx);
    PROPAGATE(ctx);
    load_config_file(ctx, path, CONFIG_MODE_PROFILE);
    // A run whose profile cannot be read is reported under the name it asked
    // for (its file name), not as a run of no profile.
    // Only calls that cannot fail: an error is pending.
    if (ctx->error_pending && ctx->config->config_name.empty()) {
      std::string asked(path.c_str());
      const size_t slash = asked.rfind('/');
      ctx->config->config_name = asked.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    }
    PROPAGATE(ctx);
    return;
  }
  if (mode == CONFIG_MODE_CGI_QUERY && path.size() >= 2 && path.starts_with('"') &&
      path.ends_with('"'))
    path = path.substr(1, path.size() - 2);
  // A page's copy that is gone stands for its profile, in the option the
  // word sets too: the page's links then name the profile.
  sstring profile = request_profile_name(ctx, path);
  if (profile != path) position[1] = path = profile;
  load_request_config_file(ctx, path, CONFIG_MODE_PROFILE);
  PROPAGATE(ctx);
}

// "laid PATH" on the command line settles the LogAnalysisInfo folder before any
// profile is looked up.
void settle_log_analysis_info_now(ConfigTokenPosition position, ConfigTokenPosition end) {
  if (position + 1 == end) return;
  sstring folder = position[1];
  // Every user of the folder path appends names to it directly.
  if (!folder.empty() && !folder.ends_with('/')) folder += "/";
  set_log_analysis_info_dir(folder);
  process_record().log_analysis_info_settled = 1;
}

void run_command(thread_struct* ctx, ConfigTokenPosition& position, ConfigTokenPosition end,
                 const char* source_description, ConfigMode mode) {
  if ((mode == CONFIG_MODE_COMMAND_LINE || mode == CONFIG_MODE_CGI_QUERY) &&
      is_option_token(*position, "rfcf", "read_from_config_file")) {
    load_named_profile_now(ctx, position, end, mode);
    PROPAGATE(ctx);
  }
  if (mode == CONFIG_MODE_COMMAND_LINE &&
      is_option_token(*position, "laid", "log_analysis_info_directory"))
    settle_log_analysis_info_now(position, end);
  execute_config_command(ctx, position, source_description, end, mode);
  PROPAGATE(ctx);
}

// After a text in the older numbered layout of fields: derive the standard
// fields and views, then the options the older versions implied.
void convert_older_layout(thread_struct* ctx, const char* source_description) {
  const ConfigInterpreterHooks& hooks = config_interpreter_hooks;
  if (!hooks.create_derived_log_fields || !hooks.build_log_field_index_map ||
      !hooks.init_profile_database || !hooks.map_standard_database_fields ||
      !hooks.create_default_views) {
    refuse_unavailable(ctx, "older-layout log fields", source_description);
    return;
  }
  hooks.create_derived_log_fields(ctx);
  PROPAGATE(ctx);
  hooks.build_log_field_index_map(ctx);
  PROPAGATE(ctx);
  hooks.init_profile_database(ctx);
  PROPAGATE(ctx);
  hooks.map_standard_database_fields(ctx);
  PROPAGATE(ctx);
  hooks.create_default_views(ctx);
  PROPAGATE(ctx);
  set_bool_option(ctx, "count_visitors", 0, false);
  PROPAGATE(ctx);
  const char* format = get_string_option(ctx, "log_file_format", 0);
  PROPAGATE(ctx);
  if (strcmp(format, "ApacheExtended") != 0) return;
  set_string_options(ctx, {{"log_date_format", "dd/mmm/yyyy:hh:mm:ss"},
                           {"log_time_format", "dd/mmm/yyyy:hh:mm:ss"}});
  PROPAGATE(ctx);
  set_bool_option(ctx, "treat_brackets_as_quotes", 0, true);
  PROPAGATE(ctx);
}

}  // namespace

void run_config_text(thread_struct* ctx, const sstring& text, const char* source_description,
                     ConfigMode mode) {
  run_config_chars(ctx, text.c_str(), source_description, mode);
  PROPAGATE(ctx);
}

void run_config_chars(thread_struct* ctx, const char* text, const char* source_description,
                      ConfigMode mode) {
  if (!*text) return;
  tokenize_config_text(ctx, text, source_description, mode);
  PROPAGATE(ctx);
}

void tokenize_config_text(thread_struct* ctx, const char* text, const char* source_description,
                          ConfigMode mode) {
  if (mode == CONFIG_MODE_LANGUAGE_MODULE && debug_stream(ctx, DEBUG_LANGUAGE))
    write_debug_line(
        ctx, DEBUG_LANGUAGE,
        (sstring("Reading language module ") + source_description + "\n").c_str());
  ConfigTokenList tokens;
  cut_config_tokens(ctx, text, source_description, mode, tokens);
  PROPAGATE(ctx);
  interpret_config_tokens(ctx, tokens, source_description, mode);
  PROPAGATE(ctx);
}

void cut_config_tokens(thread_struct* ctx, const char* text, const char* source_description,
                       ConfigMode mode, ConfigTokenList& tokens) {
  char quote = 0;       // the open quote character, 0 outside quotes
  bool quoted = false;  // the current token was closed by a quote
  int line = 1;
  int quote_line = 0;
  int used = 0;
  const char* p = text;
  while (*p) {
    // All but the last byte of a run that is only copied go in at once (the
    // language module, 200 KB, is read at the start of every run); the last
    // one takes the steps below, which see whether the text ends after it.
    int run = copied_run(p, quote) - 1;
    if (!make_token_room(ctx, used, run > 0 ? run : 0)) return;
    char* buffer = ctx->token_buffer;
    if (run > 0) {
      memcpy(buffer + used, p, size_t(run));
      used += run;
      p += run;
    }
    char c = *p;
    bool ended = false;
    int code = character_code_at(p);
    if (code >= 0) {
      // Taken literally, whatever the byte is, inside quotes or not.
      buffer[used++] = char(code);
      p += 4;
      if (*p == ';') p++;
      ended = !*p;
    } else {
      p++;
      if (quote) {
        if (c == quote) {
          quote = 0;
          quoted = true;
          ended = true;
        } else {
          buffer[used++] = c;
        }
      } else if (c == '#') {
        ended = true;
        while (*p && *p != '\n' && *p != '\r') p++;
        if (*p == '\n') line++;
        if (*p) p++;
      } else if (is_token_end(c)) {
        ended = true;
      } else if (c == '\'' || c == '"') {
        // A quote inside a word opens a quote; the token goes on.
        quote = c;
        quote_line = line;
      } else {
        buffer[used++] = c;
      }
      if (!*p) ended = true;
      if (c == '\n') line++;
    }
    if (ended) {
      // Two quotes with nothing between them give an empty token; runs of
      // blanks give none.
      if (used > 0 || quoted) finish_token(ctx, tokens, used, mode, line);
      used = 0;
      quoted = false;
    }
  }
  if (quote)
    RAISE_ERROR(ctx, "{ERROR_UNTERMINATED_QUOTE}", source_description, std::to_string(quote_line));
}

void interpret_config_tokens(thread_struct* ctx, ConfigTokenList& tokens,
                             const char* source_description, ConfigMode mode) {
  // The list files need no configuration record; commands do.
  config_struct* config = ctx->config;
  if (config) config->converting_older_layout = 0;
  ctx->globals->unsupported_features.clear();
  ConfigTokenPosition end = tokens.end();
  // A request's text may not test options: "$if" would answer whether a
  // password or any other protected value equals a guess.
  bool from_request = mode == CONFIG_MODE_CGI_QUERY || mode == CONFIG_MODE_POSTED_FORM;
  for (ConfigTokenPosition position = tokens.begin(); position != end; ++position) {
    const sstring& token = *position;
    if (from_request && (token == "$if" || token == "$notsupported")) {
      RAISE_ERROR(ctx, "{ERROR_DIRECTIVE_IN_REQUEST}", token.c_str(), source_description);
      return;
    }
    if (token == "$notsupported") {
      if (!next_entry_token(position, end)) {
        RAISE_ERROR(ctx, "{ERROR_UNTERMINATED_IF}");
        return;
      }
      ctx->globals->unsupported_features[*position] = "true";
      continue;
    }
    if (token == "$if") {
      run_if_directive(ctx, position, end);
      PROPAGATE(ctx);
      continue;
    }
    if (token == "$endif") continue;  // closes a true block
    switch (mode) {
      case CONFIG_MODE_LANGUAGE_MODULE:
      case CONFIG_MODE_DATABASE_INFO:
        read_name_value_entry(ctx, position, end, mode);
        break;
      case CONFIG_MODE_REWRITE_RULES:
        if (!config_interpreter_hooks.parse_rewrite_rule) {
          refuse_unavailable(ctx, "rewrite rules", source_description);
          return;
        }
        config_interpreter_hooks.parse_rewrite_rule(ctx, position, end, source_description);
        break;
      case CONFIG_MODE_SEARCH_ENGINES:
        if (!config_interpreter_hooks.add_search_engine) {
          refuse_unavailable(ctx, "search engine lists", source_description);
          return;
        }
        read_search_engine_entry(ctx, position, end);
        break;
      case CONFIG_MODE_SPIDERS:
      case CONFIG_MODE_WORMS:
        if (!config_interpreter_hooks.add_agent_substring) {
          refuse_unavailable(ctx, "spider and worm lists", source_description);
          return;
        }
        read_agent_entry(ctx, position, end, mode);
        break;
      case CONFIG_MODE_SCHEDULE:
        read_schedule_entry(ctx, position, end, source_description);
        break;
      default:
        run_command(ctx, position, end, source_description, mode);
        break;
    }
    PROPAGATE(ctx);
  }
  if (config && config->converting_older_layout) {
    convert_older_layout(ctx, source_description);
    PROPAGATE(ctx);
  }
}
