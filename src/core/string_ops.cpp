// Text and number helpers: number conversions, byte sizes, colours, escaping
// and quoting, wildcards, splitting and time text. Results live in the calling
// thread's temporary pool or in out parameters; shared state: none, so no
// locks. Must not keep a temporary string beyond the pool reset, and must not
// know the options or the language module (those texts live in config/).
#include "core/string_ops.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "core/date_convert.h"
#include "core/errors.h"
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

bool is_byte_size_text(const char* text) {
  while (*text == ' ') text++;
  if (!isdigit((unsigned char)*text)) return false;
  while (isdigit((unsigned char)*text)) text++;
  while (*text == ' ') text++;
  std::string_view ending(text);
  while (!ending.empty() && ending.back() == ' ') ending.remove_suffix(1);
  if (ending.empty()) return true;
  for (char c : ending)
    if (!isalpha((unsigned char)c)) return false;
  for (const ByteSuffix& suffix : byte_suffixes)
    if (ending.ends_with(suffix.ending)) return true;
  return false;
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

void wildcard_to_regexp(sstring& out, const sstring& pattern, bool anchored, bool literal) {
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
      case '{':
      case '}':
      case '+':
      case '|':
      case '\\':
        if (literal) *w++ = '\\';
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

long leading_number(const char* text, long limit) {
  long n = 0;
  for (; *text >= '0' && *text <= '9'; text++) {
    n = n * 10 + (*text - '0');
    if (n > limit) return limit + 1;
  }
  return n;
}

bool text_less_in_upper_case(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; i++) {
    unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x >= 'a' && x <= 'z') x = (unsigned char)(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = (unsigned char)(y - 'a' + 'A');
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  size_t length = a.size() > b.size() ? a.size() : b.size();
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < length; i++) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned char>(x ^ y);
  }
  return difference == 0;
}
