// Text, number and URL helpers: number conversions, byte sizes, colours,
// escaping and quoting, wildcards, splitting, time text and item labels. Results
// live in the calling thread's temporary pool or in out parameters; shared state:
// none, so no locks. Must not keep a temporary string beyond the pool reset.
#include "core/string_ops.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "config/config_struct.h"
#include "core/date_convert.h"
#include "core/get_hostname.h"
#include "core/globals_struct.h"
#include "config/language_module.h"
#include "core/errors.h"
#include "core/pithreads.h"
#include "core/string_ops_imp.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"

char* replace_all_into_temp_string(thread_struct* ctx, const char* text, const char* from,
                                   const char* to) {
  unsigned f = unsigned(strlen(from)), t = unsigned(strlen(to)), n = unsigned(strlen(text));
  if (f == 0) {
    char* copy = temp_string_copy(ctx, text);
    PROPAGATE(ctx, const_cast<char*>(empty_text));
    return copy;
  }
  // Capacity starts at t + 2n + 2 and doubles in the pool when it runs short;
  // outgrown blocks stay in the pool until the reset.
  unsigned cap = t + 2 * n + 2;
  temp_string_reserve(ctx, cap + 8);
  PROPAGATE(ctx, const_cast<char*>(empty_text));
  char* out = temp_string_alloc(ctx, cap);
  PROPAGATE(ctx, const_cast<char*>(empty_text));
  unsigned i = 0, j = 0;
  while (j < n) {
    if (i + t + 2 > cap) {
      temp_string_reserve(ctx, 2 * cap + 8);
      PROPAGATE(ctx, const_cast<char*>(empty_text));
      char* bigger = temp_string_alloc(ctx, 2 * cap);
      PROPAGATE(ctx, const_cast<char*>(empty_text));
      memcpy(bigger, out, cap);
      out = bigger;
      cap *= 2;
    }
    if (strncmp(text + j, from, f) == 0) {
      memcpy(out + i, to, t);
      i += t;
      j += f;
    } else {
      out[i++] = text[j++];
    }
  }
  out[i] = 0;
  return out;
}

namespace {

// Copies a text printed into a fixed context buffer into the pool. A text that
// did not fit (length >= size) is printed again into a pool block of its size.
template <typename T>
char* pooled_number(thread_struct* ctx, char* buffer, size_t size, const char* format, T value) {
  int n = snprintf(buffer, size, format, value);
  if (n >= 0 && size_t(n) < size) {
    char* copy = temp_string_copy(ctx, buffer);
    PROPAGATE(ctx, const_cast<char*>(empty_text));
    return copy;
  }
  char* block = temp_string_alloc(ctx, unsigned(n));
  PROPAGATE(ctx, const_cast<char*>(empty_text));
  snprintf(block, size_t(n) + 1, format, value);
  return block;
}

}  // namespace

char* temp_string_from_long(thread_struct* ctx, long n) {
  char* text = pooled_number(ctx, ctx->number_text, sizeof ctx->number_text, "%ld", n);
  PROPAGATE(ctx, const_cast<char*>(empty_text));
  return text;
}

char* temp_string_from_ulong(thread_struct* ctx, unsigned long n) {
  char* text = pooled_number(ctx, ctx->number_text, sizeof ctx->number_text, "%lu", n);
  PROPAGATE(ctx, const_cast<char*>(empty_text));
  return text;
}

char* temp_string_from_double(thread_struct* ctx, double x) {
  char* text = pooled_number(ctx, ctx->decimal_text, sizeof ctx->decimal_text, "%.2f", x);
  PROPAGATE(ctx, const_cast<char*>(empty_text));
  return text;
}

const char* long_to_text(thread_struct* ctx, long n) {
  snprintf(ctx->number_text, sizeof ctx->number_text, "%ld", n);
  return ctx->number_text;
}

namespace {

// The whole part of a value, held within the range of long.
long truncate_to_long(double value) {
  if (value >= 9.2e18) return 9200000000000000000L;
  if (value <= -9.2e18) return -9200000000000000000L;
  return long(value);
}

}  // namespace

void format_count_or_size(sstring& out, thread_struct* ctx, bool is_count, double value,
                          bool with_unit_name, bool scaled, bool short_units, bool two_decimals) {
  const config_struct* config = ctx->config;
  if (scaled) value *= config->skip_log_entries + 1;
  char text[400];
  if (is_count) {
    long count = truncate_to_long(value);
    if (!with_unit_name) {
      snprintf(text, sizeof text, "%ld", count);
    } else {
      sstring noun = config->entry_name;
      if (noun == "default" || noun == "hit") {
        noun = get_language_text(ctx, "DEFAULT_ENTRY_NAME");
        PROPAGATE(ctx);
      }
      snprintf(text, sizeof text, count == 1 ? "%ld %s" : "%ld %ss", count, noun.c_str());
    }
  } else if (config->internal_scratch_option.starts_with("export")) {
    snprintf(text, sizeof text, "%.0f", value);
  } else if (value > 4194304) {
    bool gig = value > 4294967296.0;
    const char* unit = gig ? (short_units ? "G" : " Gig") : (short_units ? "M" : " Meg");
    snprintf(text, sizeof text, two_decimals ? "%.2f%s" : "%.0f%s",
             value / (gig ? 1073741824.0 : 1048576.0), unit);
  } else if (value > 4096) {
    snprintf(text, sizeof text, two_decimals ? "%.2f%s" : "%.0f%s", value / 1024, "k");
  } else {
    long bytes = truncate_to_long(value);
    snprintf(text, sizeof text, "%ld%s", bytes, short_units ? "b" : bytes == 1 ? " byte" : " bytes");
  }
  out = text;
}

void format_shaded_color(sstring& out, const unsigned char rgb[3], double shade) {
  unsigned char shaded[3];
  for (int i = 0; i < 3; i++) {
    double c = rgb[i];
    if (shade > 0.5)
      c = c + (255 - c) * (2 * shade - 1);
    else if (shade > 0)
      c = 2 * c * shade;
    // Shades beyond 1 would leave the byte range: they stay white.
    shaded[i] = c >= 255 ? 255 : c <= 0 ? 0 : (unsigned char)c;
  }
  char text[8];
  snprintf(text, sizeof text, "#%02x%02x%02x", shaded[0], shaded[1], shaded[2]);
  out = text;
}

namespace {

struct ByteSuffix {
  const char* ending;
  uint32_t factor;
  bool double_form_only;
};

// Tested in this order; the first ending that matches wins, so "Mb" counts
// megabytes but "kb" bytes.
constexpr ByteSuffix byte_suffixes[] = {
    {"k", 1024, false},          {"K", 1024, false},          {"M", 1048576, false},
    {"Mb", 1048576, false},      {"MB", 1048576, false},      {"m", 1048576, false},
    {"Meg", 1048576, false},     {"MEG", 1048576, false},     {"meg", 1048576, false},
    {"G", 1073741824, false},    {"Gb", 1073741824, false},   {"GB", 1073741824, false},
    {"g", 1073741824, false},    {"Gig", 1073741824, false},  {"GIG", 1073741824, false},
    {"gig", 1073741824, false},  {"B", 1, false},             {"b", 1, false},
    {"Bytes", 1, false},         {"bytes", 1, false},         {"BYTES", 1, true},
};

uint32_t byte_suffix_factor(const char* text, bool double_form) {
  for (const ByteSuffix& suffix : byte_suffixes)
    if ((double_form || !suffix.double_form_only) && cstring_ends_with(text, suffix.ending))
      return suffix.factor;
  return 1024;
}

// The leading number as strtoul reads it in base 10 (blanks, a sign, digits),
// saturated at limit like strtoul at ULONG_MAX; a minus sign negates modulo
// limit + 1.
uint64_t leading_unsigned(const char* text, uint64_t limit) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text++;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; text++) {
    uint64_t digit = uint64_t(*text - '0');
    value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
  }
  return negative ? (limit - value + 1) & limit : value;
}

}  // namespace

uint32_t parse_byte_size(const char* text) {
  return uint32_t(leading_unsigned(text, UINT32_MAX)) * byte_suffix_factor(text, false);
}

double parse_byte_size_double(const char* text) {
  return double(leading_unsigned(text, UINT64_MAX)) * byte_suffix_factor(text, true);
}

char* percent_encode_all(thread_struct* ctx, const char* text) {
  static const char hex[] = "0123456789ABCDEF";
  size_t n = strlen(text);
  char* out = temp_string_alloc(ctx, unsigned(3 * n));
  PROPAGATE(ctx, const_cast<char*>(empty_text));
  char* w = out;
  for (const char* r = text; *r; r++) {
    if (*r == '%' && is_hex_digit(r[1]) && is_hex_digit(r[2])) {
      memcpy(w, r, 3);
      w += 3;
      r += 2;
      continue;
    }
    unsigned char c = (unsigned char)*r;
    *w++ = '%';
    *w++ = hex[c >> 4];
    *w++ = hex[c & 15];
  }
  *w = 0;
  return out;
}

char* escape_angle_brackets(thread_struct* ctx, const char* text) {
  size_t n = 0;
  for (const char* r = text; *r; r++) n += *r == '<' || *r == '>' ? 4 : 1;
  char* out = temp_string_alloc(ctx, unsigned(n));
  PROPAGATE(ctx, const_cast<char*>(empty_text));
  char* w = out;
  for (const char* r = text; *r; r++) {
    if (*r == '<')
      w = copy_cstring_end(w, "&lt;");
    else if (*r == '>')
      w = copy_cstring_end(w, "&gt;");
    else
      *w++ = *r;
  }
  *w = 0;
  return out;
}

void escape_html_quotes(sstring& out, thread_struct* ctx, const sstring& text) {
  char* escaped = replace_all_into_temp_string(ctx, text.c_str(), "\"", "&quot;");
  out = escaped;
  PROPAGATE(ctx);
}

void wildcard_to_regexp(sstring& out, const sstring& pattern, bool anchored) {
  // Each character becomes at most two; plus the anchors and the NUL.
  std::vector<char> expression(size_t(pattern.size()) * 2 + 3);
  char* w = expression.data();
  if (anchored) *w++ = '^';
  for (const char* r = pattern.c_str(); *r; r++) {
    switch (*r) {
      case '?':
        *w++ = '.';
        break;
      case '*':
        *w++ = '.';
        *w++ = '*';
        break;
      case '.':
      case '[':
      case ']':
      case '(':
      case ')':
      case '$':
      case '^':
        *w++ = '\\';
        *w++ = *r;
        break;
      default:
        *w++ = *r;
    }
  }
  if (anchored) *w++ = '$';
  *w = 0;
  out = expression.data();
}

void split_text(std::vector<sstring>& pieces, const char* text, const char* separator) {
  size_t s = strlen(separator);
  if (s > 0) {
    for (const char* found; (found = strstr(text, separator)) != nullptr; text = found + s)
      pieces.emplace_back(text, int(found - text));
  }
  pieces.emplace_back(text);
}

char* temp_string_concat(thread_struct* ctx, const char* const* texts) {
  size_t total = 0;
  for (const char* const* t = texts; *t; t++) total += strlen(*t);
  char* out = temp_string_alloc(ctx, unsigned(total));
  PROPAGATE(ctx, const_cast<char*>(empty_text));
  char* w = out;
  *w = 0;
  for (const char* const* t = texts; *t; t++) w = copy_cstring_end(w, *t);
  return out;
}

void current_time_text(sstring& out) {
  time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  char text[64];
  format_date_text(text, sizeof text, local);
  out = text;
}

const char* script_name(thread_struct* ctx) {
  globals_struct* globals = ctx->globals;
  if (globals->cached_script_name.empty()) {
    globals->cached_script_name = globals->program_name;
    if (globals->web_server_mode) globals->cached_script_name.replace_all(ctx, ".exe", "");
    PROPAGATE(ctx, empty_text);
  }
  return globals->cached_script_name.c_str();
}

namespace {

// Scheme and host of an absolute URL: the text before "://" and the text after
// it up to the next "/". Both stay empty when either separator is missing or
// comes first.
void split_scheme_and_host(const sstring& url, sstring& scheme, sstring& host) {
  int separator = url.find("://");
  if (separator <= 0) return;
  int slash = url.find('/', separator + 3);
  if (slash <= 0) return;
  scheme = url.substr(0, separator);
  host = url.substr(separator + 3, slash - separator - 3);
}

}  // namespace

void make_full_url_link(sstring& out, thread_struct* ctx, const sstring& relative) {
  out = empty_text;
  const config_struct* config = ctx->config;
  const globals_struct* globals = ctx->globals;
  sstring scheme, host;
  if (!config->running_statistics_url.empty()) {
    split_scheme_and_host(config->running_statistics_url, scheme, host);
  } else if (main_context->config && !main_context->config->statistics_url_base.empty()) {
    split_scheme_and_host(main_context->config->statistics_url_base, scheme, host);
  } else {
    // "(uncomputed)" is the server host before the server knows its address.
    const sstring& server_host = main_context->globals->server_host;
    if (!server_host.empty() && server_host != "(uncomputed)") {
      host = server_host;
      scheme = "http";
    }
  }
  if (host.empty()) {
    host = local_ip_address(ctx);
    PROPAGATE(ctx);
  }
  if (scheme.empty()) scheme = "http";
  sstring url = scheme + "://" + host;
  if (globals->web_server_mode && config->web_server_port != 80)
    url += sstring(":") + long_to_text(ctx, config->web_server_port);
  url += globals->web_server_mode ? sstring("/") : config->cgi_directory;
  url += globals->program_name + relative;
  // The URL lands in an attribute and in the page text: nothing in it may end
  // either early.
  char* shown = escape_angle_brackets(ctx, url.c_str());
  PROPAGATE(ctx);
  shown = replace_all_into_temp_string(ctx, shown, "\"", "&quot;");
  PROPAGATE(ctx);
  out = sstring("<a href=\"") + shown + "\">" + shown + "</a>";
}

void format_item_label(sstring& out, thread_struct* ctx, int field, const sstring& item) {
  const int* roles = ctx->globals->entry_field_indices;
  if (field >= 0 && field == roles[date_time_database_field]) {
    out = format_date_item_label(ctx, item);
    PROPAGATE(ctx);
  } else if (field >= 0 && field == roles[host_database_field]) {
    out = format_host_item_label(item);
  } else {
    out = item;
  }
}

void item_icon_name(sstring& out, thread_struct* ctx, int field, const sstring& item) {
  bool directory = field >= 0 && field == ctx->globals->entry_field_indices[page_database_field] &&
                   item.ends_with('/');
  out = directory ? "dir.gif" : "file.gif";
}

sstring format_date_item_label(thread_struct* ctx, const sstring& item) {
  if (item.empty()) return sstring("entire log period");
  if (item.size() < DATE_TEXT_LENGTH) return item;
  if (item.char_at(DATE_MONTH_AT) == '_') return item.substr(DATE_YEAR_AT, 4);
  sstring month_key = sstring("MONTH_") + item.substr(DATE_MONTH_AT, 3).c_str();
  sstring month = get_language_text(ctx, month_key.c_str());
  PROPAGATE(ctx, sstring(empty_text));
  sstring label = item.substr(0, DATE_MONTH_AT) + month + item.substr(DATE_MONTH_AT + 3);
  // A translated month name may be longer or shorter than the three letters it
  // replaces: every cut after it moves by the difference.
  int shift = month.size() - 3;
  if (item.char_at(DATE_DAY_AT) == '_') return label.substr(DATE_MONTH_AT, 8 + shift);
  if (item.char_at(DATE_HOUR_AT) == '_') return label.substr(0, 11 + shift);
  // The hour label ends with the hour itself, without the colon after it.
  if (item.char_at(DATE_MINUTE_AT) == '_') return label.substr(0, 14 + shift);
  if (item.char_at(DATE_SECOND_AT) == '_') return label.substr(0, 17 + shift);
  return label;
}

sstring format_host_item_label(const sstring& item) {
  if (item.empty()) return sstring("entire network");
  if (item == ".ipnumberonly") return sstring("IP numbers");
  return item;
}

bool is_day_date_item(const sstring& item) {
  if (item.size() == 11) return true;
  return item.size() > DATE_HOUR_AT && item.char_at(DATE_HOUR_AT) == '_' &&
         item.char_at(DATE_DAY_AT) != '_';
}
