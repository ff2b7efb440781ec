// format_header_lines: the header lines inside logs and the log fields they
// define. The names a header may use are rows of one table; any other name
// becomes a plain field of its own (safe) name. No lock: the calling thread
// owns the configuration record and the globals record's LogFormatState.
#include "import/format_header_lines.h"

#include <strings.h>

#include <cstring>
#include <initializer_list>

#include <string>

#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/language_module.h"
#include "config/log_field_info.h"
#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/database_field_info.h"
#include "database/post_config.h"
#include "database/post_config_setup.h"
#include "import/log_entry.h"
#include "import/log_format_state.h"

namespace {

// One field a header name defines: name, type, subindex, dividers, flags.
struct HeaderField {
  // Looked up through define_log_field, which may replace it by the language module's text, so the
  // profile can hold another name than the one written here.
  const char* name;
  const char* type;
  // 0 when the field takes the whole value at its position; 1 and up when several fields share one
  // position, as a request line gives operation 1, page 2 and protocol 3.
  int subindex;
  const char* dividers;
  bool left_to_right;
  bool leading_divider;
  bool case_sensitive;
};

// Tokens that need more than their table fields: common_log_format places a whole fixed layout,
// and bracket_date keeps the position open for the token after it.
enum class HeaderSpecial { none, common_log_format, bracket_date };

struct HeaderRow {
  const char* names[4];  // compared ignoring case, whole token; null-terminated
  HeaderField fields[3];
  // Says how many of the three slots are filled; the others are zero-initialised, with a null
  // name, and must not be defined.
  int field_count;
  HeaderSpecial special = HeaderSpecial::none;
};

// Gives both the field array and its count of 1. It is variadic because the preprocessor splits
// arguments at commas inside braces, so one plain parameter could not take a braced field.
#define ONE(...) {__VA_ARGS__}, 1
// Searched from the top, and the first match wins with case ignored. Before adding a name, look
// for the same name in another case further up, since that row would answer for it.
const HeaderRow header_rows[] = {
    {{"[%SYSDATE%]"}, ONE({"date/time", "date/time", 1, "", true, true, false})},
    {{"%Ses->client.ip%"}, ONE({"hostname", "host", 0, ".", false, false, false})},
    {{"%Req->vars.auth-user%"}, ONE({"authenticated user", "flat", 0, "", false, false, true})},
    {{"%Req->srvhdrs.clf-status%"},
     ONE({"server response", "response", 0, "", false, false, true})},
    {{"%Req->vars.p2c-cl%", "%Req->srvhdrs.content-length%"},
     ONE({"size", "size", 0, "", false, false, true})},
    {{"\"%Req->reqpb.clf-request%\""},
     {{"operation", "flat", 1, "", false, false, false},
      {"page", "page", 2, "/?", true, true, true},
      {"protocol", "flat", 3, "", false, false, false}},
     3},
    {{"%Req->headers.referer%", "\"%Req->headers.referer%\""},
     ONE({"referrer", "url", 0, "/", true, false, false})},
    {{"%Req->headers.host%", "\"%Req->headers.host%\"", "CS(HOST)", "HOSTFIELD"},
     ONE({"server domain", "flat", 0, "", false, false, false})},
    {{"%Req->headers.user-agent%", "\"%Req->headers.user-agent%\""},
     ONE({"agent", "agent", 0, "", false, false, false})},
    {{"\"%Req->reqpb.proxy-request%\""},
     {{"operation", "flat", 1, "", false, false, false},
      {"url", "url", 2, "/", true, false, false},
      {"protocol", "flat", 3, "", false, false, false}},
     3},
    {{"COMMON_LOG_FORMAT", "CLF"}, {}, 0, HeaderSpecial::common_log_format},
    {{"[DATE"}, ONE({"date", "date", 1, "/", true, false, false}), HeaderSpecial::bracket_date},
    {{"TIME]"}, ONE({"time", "time", 2, ":", true, false, false})},
    {{"DATE"}, ONE({"date", "date", 0, "/", true, false, false})},
    {{"RESULT"}, ONE({"server response", "response", 0, "", false, false, false})},
    {{"TIME"}, ONE({"time", "time", 0, ":", true, false, false})},
    {{"URL", "CS-URI"}, ONE({"page", "page", 0, "/?", true, true, false})},
    {{"HOSTNAME"}, ONE({"hostname", "host", 0, ".", false, false, false})},
    {{"OPERATION"}, ONE({"operation", "flat", 0, "", false, false, false})},
    {{"METHOD"}, ONE({"protocol", "flat", 0, "", false, false, false})},
    {{"CS-HOST"}, ONE({"server domain", "flat", 0, "", false, false, false})},
    {{"CS-STATUS"}, ONE({"server response", "response", 0, "", false, false, false})},
    {{"BYTES_SENT", "BYTES", "len", "total-bytes"}, ONE({"size", "size", 0, "", false, false, true})},
    {{"AFP_METHOD"}, ONE({"method", "flat", 0, "", false, false, false})},
    {{"AFP_STATUS"}, ONE({"status", "flat", 0, "", false, false, false})},
    {{"REFERER", "CS(REFERER)"}, ONE({"referrer", "url", 0, "/", true, false, false})},
    {{"USER", "c-username"}, ONE({"authenticated user", "flat", 0, "", false, false, false})},
    {{"BROWSER", "AGENT", "CS(USER-AGENT)"}, ONE({"agent", "agent", 0, "", false, false, false})},
    {{"SERVER_PORT"}, ONE({"server port", "flat", 0, "", false, false, true})},
    {{"c-ip"}, ONE({"hostname", "host", 0, ".", false, false, false})},
    {{"cs-username"}, ONE({"authenticated user", "flat", 0, "", false, false, false})},
    {{"cs-status", "sc-status", "c-status"},
     ONE({"server response", "response", 0, "", false, false, false})},
    {{"cs-method", "s-operation"}, ONE({"operation", "flat", 0, "", false, false, false})},
    {{"cs-version", "cs-protocol"}, ONE({"protocol", "flat", 0, "", false, false, false})},
    {{"cs-uri-stem"}, ONE({"page", "page", 0, "/?", true, true, false})},
    {{"sc-bytes", "x-bytes-received"}, ONE({"size", "size", 0, "", false, false, true})},
    {{"filesize"}, ONE({"filesize", "size", 0, "", false, false, true})},
    {{"cs(User-Agent)", "c-agent"}, ONE({"agent", "agent", 0, "", false, false, false})},
    {{"cs(Cookie)"}, ONE({"cookie", "flat", 0, "", false, false, false})},
    {{"cs(Referer)", "cs-referred"}, ONE({"referrer", "url", 0, "/", true, false, false})},
    {{"i/f_name"}, ONE({"interface name", "flat", 0, "", false, false, false})},
    {{"i/f_dir"}, ONE({"interface direction", "flat", 0, "", false, false, false})},
    {{"proto"}, ONE({"protocol", "flat", 0, "", false, false, false})},
    {{"src"}, ONE({"source", "flat", 0, "", false, false, false})},
    {{"dst", "dest"}, ONE({"destination", "flat", 0, "", false, false, false})},
    {{"s_port"}, ONE({"source port", "flat", 0, "", false, false, false})},
    {{"icmp-type"}, ONE({"icmp type", "flat", 0, "", false, false, false})},
    {{"icmp-code"}, ONE({"icmp code", "flat", 0, "", false, false, false})},
    {{"sys_msgs"}, ONE({"system messages", "flat", 0, "", false, false, false})},
};
#undef ONE

// The common log format at its fixed positions.
struct FixedField {
  HeaderField field;
  // Position in the log line, counted from 1. Several entries may share it when their subindexes
  // differ, as the three parts of the request do at position 5.
  int index;
};
const FixedField common_log_format_fields[] = {
    {{"hostname", "host", 0, ".", false, false, false}, 1},
    {{"server domain", "flat", 0, "", false, false, false}, 2},
    {{"authenticated user", "flat", 0, "", false, false, false}, 3},
    {{"date/time", "date/time", 1, "", true, true, false}, 4},
    {{"operation", "flat", 1, "", false, false, false}, 5},
    {{"page", "page", 2, "/?", true, true, false}, 5},
    {{"protocol", "flat", 3, "", false, false, false}, 5},
    {{"server response", "response", 0, "", false, false, false}, 6},
    {{"size", "size", 0, "", false, false, true}, 7},
};

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr shortens the count to what text holds, so a text shorter than prefix simply compares
  // unequal.
  return text.substr(0, prefix.size()) == prefix;
}

const HeaderRow* find_header_row(std::string_view token) {
  for (const HeaderRow& row : header_rows)
    for (const char* name : row.names) {
      // Unused name slots are null. A row that fills all four has no null, and there the end of
      // the array stops the loop.
      if (!name) break;
      // The length is compared first because a string_view has no terminating null and strncasecmp
      // alone would accept a mere prefix: "cs-uri" must not match "cs-uri-stem".
      if (token.size() == strlen(name) && strncasecmp(token.data(), name, token.size()) == 0)
        return &row;
    }
  return nullptr;
}

// A name from a log keeps letters, digits and a few punctuation marks; every
// other byte (markup, quotes, braces, control bytes) becomes "_", so that the
// name can never act as a template, markup or a configuration token.
bool is_safe_name_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         strchr(" ._-()/:@+", c) != nullptr;
}

// The message of key with its {PARAM1}.. {PARAM3} replaced literally by params,
// as one debug line of the log-parsing category.
void write_parsing_debug(thread_struct* ctx, const char* key, std::string_view suffix,
                         std::initializer_list<std::string_view> params = {}) {
  // Leaves before any language text is read or expanded, so a run without this debug category pays
  // almost nothing for the calls.
  if (!debug_stream(ctx, DEBUG_LOG_PARSING)) return;
  sstring raw = get_language_text(ctx, key);
  PROPAGATE(ctx);
  std::string text = raw.c_str();
  int number = 1;
  for (std::string_view param : params) {
    std::string marker = "{PARAM" + std::to_string(number++) + "}";
    // The finished message still goes through expand_text below, so a value that came from a log
    // has to be protected before it is put in.
    const char* safe = protect_from_expansion(ctx, std::string(param).c_str());
    PROPAGATE(ctx);
    // The search resumes behind the inserted text; a value that held its own marker would
    // otherwise be replaced again without end.
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
      text.replace(at, marker.size(), safe), at += strlen(safe);
  }
  char* expanded = expand_text(ctx, text.c_str(), true);
  PROPAGATE(ctx);
  std::string line = expanded;
  // Added only after the expansion: the suffix is the raw header line, and it must appear as it
  // stands instead of being read as a template.
  line.append(suffix);
  line.push_back('\n');
  write_debug_line(ctx, DEBUG_LOG_PARSING, line.c_str());
}

void define_header_field(thread_struct* ctx, const HeaderField& field, int index) {
  define_log_field(ctx, field.name, field.type, index, field.subindex, field.dividers,
                   field.left_to_right, field.leading_divider, field.case_sensitive);
}

// Reached when a header names the whole layout with one token. The fields go to the positions of
// common_log_format_fields, 1 to 7, whatever position the token itself had.
void set_common_log_format(thread_struct* ctx) {
  write_parsing_debug(ctx, "MSG_DETECTED_COMMON_LOG_FORMAT", "");
  PROPAGATE(ctx);
  run_config_chars(ctx, "ldf dd/mmm/yyyy:hh:mm:ss ltf dd/mmm/yyyy:hh:mm:ss tbaq t lfs \"\"",
                   "(internal config setting up COMMON_LOG_FORMAT)", CONFIG_MODE_INTERNAL);
  PROPAGATE(ctx);
  config_struct* config = ctx->config;
  // The configuration text above gives the formats by name; the codes derived from them are set
  // here as well, so the record's runtime values change at once.
  config->log_date_format_code = log_date_format_code_of("dd/mmm/yyyy:hh:mm:ss");
  config->log_time_format_code = log_time_format_code_of("dd/mmm/yyyy:hh:mm:ss");
  config->treat_brackets_as_quotes = 1;
  config->common_log_format = 1;
  // An empty separator makes parse_log_format_header divide the rest of the header line at blanks.
  config->log_field_separator = "";
  for (const FixedField& fixed : common_log_format_fields) {
    define_header_field(ctx, fixed.field, fixed.index);
    PROPAGATE(ctx);
  }
}

// The runtime settings a kind implies; the offset of its first field name.
size_t set_kind_options(thread_struct* ctx, std::string_view line, FormatHeaderKind kind) {
  config_struct* config = ctx->config;
  // Each kind returns from its own case. The offset skips the marker: "!!LOG_FORMAT" has 12
  // characters and a divider follows, hence 13, and "format=" has 7.
  switch (kind) {
    case FormatHeaderKind::webstar:
      config->log_date_format_code = log_date_format_code_of("m/d/y");
      config->log_time_format_code = log_time_format_code_of("hh:mm:ss");
      config->log_field_separator = "\t";
      config->treat_brackets_as_quotes = 0;
      return 13;
    case FormatHeaderKind::netscape:
      config->log_date_format_code = log_date_format_code_of("dd/mmm/yyyy:hh:mm:ss");
      config->log_time_format_code = log_time_format_code_of("dd/mmm/yyyy:hh:mm:ss");
      config->treat_brackets_as_quotes = 1;
      config->common_log_format = 1;
      return 7;
    case FormatHeaderKind::w3c: {
      bool fields_line = starts_with(line, "#Fields: ");
      config->log_date_format_code = log_date_format_code_of("yyyy/m/d");
      config->log_time_format_code = log_time_format_code_of(fields_line ? "hh:mm:ss" : "h:m:s");
      // A tab already configured is kept. Otherwise the line decides, and the blank after
      // "#Fields:" counts too, which is why a few blanks beside tabs do not win. "#Fields: date",
      // tab, "time" has 1 blank and 1 tab, so tab is chosen; "#Fields: date time c-ip" has 3
      // blanks and no tab, so blank is chosen.
      if (config->log_field_separator != "\t") {
        size_t blanks = 0, tabs = 0;
        for (char c : line) blanks += c == ' ', tabs += c == '\t';
        const char* separator = blanks > 0 && (tabs == 0 || blanks > 2) ? " " : "\t";
        // Stores the choice as a profile option; the assignment after it puts the same value into
        // the runtime record that the token loop reads.
        set_string_option(ctx, "log_field_separator", 0, separator);
        PROPAGATE(ctx, 0);
        config->log_field_separator = separator;
      }
      bool brackets = line.find('[') != std::string_view::npos;
      // Overrides the separator chosen above in the runtime record only; the option keeps the
      // blank or tab.
      if (brackets) config->log_field_separator = "";
      config->treat_brackets_as_quotes = brackets ? 1 : 0;
      // 9 skips "#Fields: ". 2 skips just "# ", so that "Date" is read as the first field name.
      return fields_line ? 9 : 2;
    }
    case FormatHeaderKind::fw1:
      config->log_date_format_code = log_date_format_code_of("dmmmyyyy");
      config->log_time_format_code = log_time_format_code_of("hh:mm:ss");
      config->log_field_separator = ";";
      config->treat_brackets_as_quotes = 0;
      // The marker "num;" is itself the first column, so nothing is skipped.
      return 0;
    case FormatHeaderKind::none:
      break;
  }
  // Only none gets here. A kind added to the enum needs its own case with an offset, or its header
  // lines end in this error.
  RAISE_INTERNAL_ERROR(ctx);
  return 0;
}

// One token of the line at index; false when the next token keeps the index.
bool define_token_fields(thread_struct* ctx, std::string_view token, int index) {
  // A dash marks a column without a field but still uses up its position: in "date - time" date is
  // at 1 and time at 3.
  if (token == "-") return true;
  if (const HeaderRow* row = find_header_row(token)) {
    if (row->special == HeaderSpecial::common_log_format) {
      set_common_log_format(ctx);
      return true;
    }
    for (int i = 0; i < row->field_count; i++) {
      define_header_field(ctx, row->fields[i], index);
      PROPAGATE(ctx, true);
    }
    if (row->special == HeaderSpecial::bracket_date) {
      ctx->config->treat_brackets_as_quotes = 1;
      // "[DATE TIME]" is divided at the blank into two tokens that describe one bracketed value.
      // Keeping the index puts date at, say, 4/1 and time at 4/2, and the token after them at 5.
      return false;
    }
    return true;
  }
  std::string name;
  // Quotes and percent signs are dropped, and other unsuitable bytes are replaced one for one:
  // "%x{y}%" becomes "x_y_", and a two-byte UTF-8 letter becomes two underscores.
  for (char c : token)
    if (c != '"' && c != '\'' && c != '%') name.push_back(is_safe_name_byte(c) ? c : '_');
  // Covers the empty token between two dividers in a row as well as one made only of quotes or
  // percent signs. No field is made, but the position counts, so later names stay aligned with
  // their columns.
  if (name.empty()) return true;
  // Measured after the dropped characters are gone. The error shows only the first 40 bytes of the
  // cleaned name, to keep the message short.
  if (name.size() > size_t(MAX_HEADER_FIELD_NAME_LENGTH)) {
    RAISE_ERROR(ctx, "{ERROR_HEADER_FIELD_NAME_TOO_LONG}",
                std::to_string(MAX_HEADER_FIELD_NAME_LENGTH), name.substr(0, 40));
    return true;
  }
  // An unknown name becomes a flat field that takes the whole value at its position, with no
  // dividers and case ignored.
  define_log_field(ctx, name.c_str(), "flat", index, 0, "", true, false, false);
  return true;
}

LogFieldInfo* field_named(thread_struct* ctx, const char* name) {
  int index = find_log_field_index(ctx, sstring(name));
  return index < 0 ? nullptr : (*ctx->config->log_fields)[index];
}

}  // namespace

FormatHeaderKind format_header_kind(std::string_view line) {
  // The prefixes are compared with case and exclude one another, so the order of these tests does
  // not matter.
  if (starts_with(line, "!!LOG_FORMAT")) return FormatHeaderKind::webstar;
  if (starts_with(line, "format=")) return FormatHeaderKind::netscape;
  if (starts_with(line, "#Fields:") || starts_with(line, "# Date\tTime")) return FormatHeaderKind::w3c;
  if (starts_with(line, "num;")) return FormatHeaderKind::fw1;
  return FormatHeaderKind::none;
}

bool take_format_header_line(thread_struct* ctx, std::string_view line) {
  // Done before the comparison with last_header_line, so the same header with and without a CR
  // counts as a repeat.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (starts_with(line, "#Date: ")) {
    // The prefix is 7 characters long and the 10 after it hold a year-month-day date; a time
    // behind it is left out. A shorter line gives whatever it has, since substr cannot start past
    // its end here.
    std::string_view date = line.substr(7, 10);
    log_format_state(ctx->globals)->w3c_date = sstring(date.data(), int(date.size()));
    return false;
  }
  FormatHeaderKind kind = format_header_kind(line);
  if (kind == FormatHeaderKind::none) return false;
  // Comes after the "#Date: " branch, so the date is remembered even while header lines are
  // ignored.
  if (ctx->config->ignore_format_lines) return false;
  LogFormatState* state = log_format_state(ctx->globals);
  // Logs may repeat their header many times. Applying it again would redo all the field work for
  // nothing, yet the line must still be kept out of the entries, hence true.
  if (line == state->last_header_line) return true;
  parse_log_format_header(ctx, line, kind);
  PROPAGATE(ctx, true);
  // Stored only after success: a header that failed is not taken for an applied one if it appears
  // again.
  state->last_header_line.assign(line.data(), line.size());
  return true;
}

bool log_holds_field_type(thread_struct* ctx, const char* type) {
  // Position 0 is ambiguous until a header was applied: before that every field of the type
  // counts, afterwards 0 on a field that is not derived means the line did not name it or
  // define_log_field displaced it.
  bool named_by_header = !log_format_state(ctx->globals)->last_header_line.empty();
  for (const LogFieldInfo* field : *ctx->config->log_fields)
    if (field->type == type && (!named_by_header || field->index > 0 || field->derivedFrom != -1))
      return true;
  return false;
}

void begin_log_format_headers(thread_struct* ctx) {
  LogFormatState* state = log_format_state(ctx->globals);
  state->w3c_date = "";
  // Without this, a new log that opens with the same header as the previous one would be treated
  // as a repeat and its fields would not be set.
  state->last_header_line.clear();
  state->w3c_field_count = 0;
}

void parse_log_format_header(thread_struct* ctx, std::string_view line, FormatHeaderKind kind) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // Indexed by the value of FormatHeaderKind, so the order must follow the enum. The null entry
  // belongs to none, which is refused before the array is read.
  static const char* const debug_keys[] = {nullptr, "MSG_PARSING_LOG_FORMAT_LINE",
                                           "MSG_PARSING_FORMAT_LINE", "MSG_PARSING_FIELDS_LINE",
                                           "MSG_PARSING_FW1_FORMAT_LINE"};
  if (kind == FormatHeaderKind::none) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  write_parsing_debug(ctx, debug_keys[int(kind)], line);
  PROPAGATE(ctx);
  // Must come before the names are split, because it sets the separator that the loop below
  // divides the line with.
  size_t offset = set_kind_options(ctx, line, kind);
  PROPAGATE(ctx);

  // A remembered "#Date: " line makes a date field at position 0, that is, without a column. This
  // happens before the names are read, so a name in the line that defines the same field decides
  // its position.
  if (!log_format_state(ctx->globals)->w3c_date.empty()) {
    write_parsing_debug(ctx, "MSG_SET_FIELD", "", {"date", "#Date", "#Date"});
    PROPAGATE(ctx);
    LogFieldInfo* date = find_or_create_log_field(ctx, sstring("date"));
    date->init("date", "date", 0, 0, "/", 1, 0, 0, 0);
  }

  // The offset can lie past the end: a bare "!!LOG_FORMAT" has 12 characters and the offset is 13,
  // where substr would throw. The empty rest gives one empty token and defines nothing.
  std::string_view rest = offset < line.size() ? line.substr(offset) : std::string_view();
  // Starts at 1 because 0 stands for a field that is not read from the line.
  int index = 1;
  // tokens counts the pieces of the line and index the positions; they drift apart by one for each
  // "[DATE" token.
  for (int tokens = 1;; tokens++) {
    // Tested before a token is used: the 256th is still accepted and a 257th raises the error.
    if (tokens > MAX_HEADER_LINE_FIELDS ||
        ctx->config->log_fields->size() > size_t(MAX_HEADER_LOG_FIELDS)) {
      RAISE_ERROR(ctx, "{ERROR_TOO_MANY_HEADER_FIELDS}", std::to_string(MAX_HEADER_LINE_FIELDS),
                  std::to_string(MAX_HEADER_LOG_FIELDS));
      return;
    }
    // Read afresh for each token, since a common log format token empties the separator in the
    // middle of the line.
    const sstring& separator = ctx->config->log_field_separator;
    std::string_view divider = separator.empty() ? " " : std::string_view(separator.c_str());
    size_t end = rest.find(divider);
    // Copied now because define_token_fields may replace the separator, after which divider would
    // point at text that is gone.
    size_t divider_length = divider.size();
    // When the divider does not occur in the rest, a tab and then a blank are tried. With a tab
    // separator a remaining "sc-status time-taken" is therefore still divided into two names.
    if (end == std::string_view::npos) end = rest.find('\t'), divider_length = 1;
    if (end == std::string_view::npos) end = rest.find(' '), divider_length = 1;
    std::string_view token = rest.substr(0, end);
    bool next_index = define_token_fields(ctx, token, index);
    PROPAGATE(ctx);
    if (next_index) index++;
    if (end == std::string_view::npos) {
      // Counts every piece, including dashes and empty ones: "date time" followed by a blank gives
      // 3, because an empty token is left after the last divider.
      if (kind == FormatHeaderKind::w3c) log_format_state(ctx->globals)->w3c_field_count = tokens;
      break;
    }
    rest = rest.substr(end + divider_length);
  }

  LogFieldInfo* filesize = field_named(ctx, "filesize");
  // Only one field should keep the size type when the log also gives the transferred size. A
  // filesize that stands alone stays a size field; type and typeCode change together.
  if (filesize && (field_named(ctx, "size") || field_named(ctx, "sc-bytes"))) {
    filesize->type = "flat";
    filesize->typeCode = 0;
  }
  fix_up_log_fields(ctx);
  PROPAGATE(ctx);
}

void define_log_field(thread_struct* ctx, const char* name, const char* type, int index,
                      int subindex, const char* dividers, bool left_to_right,
                      bool leading_divider, bool case_sensitive) {
  // Only an exact match of both numbers is displaced, so 4/1 and 4/2 can live side by side.
  // Derived fields are left out because they are not read from a position.
  for (LogFieldInfo* field : *ctx->config->log_fields)
    if (field->derivedFrom == -1 && field->index == index && field->subindex == subindex)
      field->index = field->subindex = 0;
  sstring localized;
  sstring final_name = name;
  // A language text that is empty or still holds "{" or "[" could contain template code, which is
  // no usable field name; the given name is then kept.
  if (find_language_variable(ctx, (sstring("FIELD_NAME_") + name).c_str(), localized) &&
      !localized.empty() && !localized.contains("{") && !localized.contains("["))
    final_name = localized;
  PROPAGATE(ctx);
  // The to_string results are temporaries that the list only views; they live until this call
  // ends, so the list must not be kept in a variable.
  write_parsing_debug(ctx, "MSG_SET_FIELD", "",
                      {final_name.c_str(), std::to_string(index), std::to_string(subindex)});
  PROPAGATE(ctx);
  // Found by name, so a name repeated in one line moves its field: with "a b a" the field a ends
  // at position 3, and position 1 is left without a field.
  LogFieldInfo* field = find_or_create_log_field(ctx, final_name);
  // The field is read from the line now, even if it was derived before.
  field->derivedFrom = field->derivedFrom2 = -1;
  field->init(final_name.c_str(), type, index, subindex, dividers, left_to_right ? 1 : 0,
              leading_divider ? 1 : 0, case_sensitive ? 1 : 0, 0);
}

void fix_up_log_fields(thread_struct* ctx) {
  create_derived_log_fields(ctx);
  PROPAGATE(ctx);
  if (ctx->config->track_session_information) {
    bool added = false;
    if (find_log_field_index(ctx, sstring("page")) < 0) {
      // 99999 is far beyond the 256 positions a header line can name, so the field exists for
      // session tracking without taking a column from the log.
      define_log_field(ctx, "page", "page", 99999, 0, "/?", true, true, true);
      PROPAGATE(ctx);
      added = true;
    }
    if (find_log_field_index(ctx, sstring("date/time")) < 0) {
      define_log_field(ctx, "date/time", "date/time", 99999, 0, "", true, true, false);
      PROPAGATE(ctx);
      added = true;
    }
    if (added) {
      // Run a second time because the fields just added may be sources of derived fields that the
      // first call could not make.
      create_derived_log_fields(ctx);
      PROPAGATE(ctx);
    }
  }
  // Compiled filters stay valid: they name fields by their place in the list,
  // and a header line only moves fields or appends new ones.
  invalidate_database_field_indices(ctx);
  map_standard_database_fields(ctx);
  // Comes last, when no step here adds or moves a field any more; a map built earlier would miss
  // the session and derived fields.
  build_log_field_index_map(ctx);
}
