// Small inline functions on NUL-terminated texts: chained copies, case-insensitive
// comparisons, suffix tests and in-place %XX decoding. No state, no allocation.
#pragma once

#include <cctype>
#include <cstring>

// Copies src with its NUL to dst; returns the address of the NUL written.
inline char* copy_cstring_end(char* dst, const char* src) {
  while ((*dst = *src) != 0) {
    dst++;
    src++;
  }
  return dst;
}

// Appends src at the NUL of dst; returns the address of the new NUL.
inline char* append_cstring_end(char* dst, const char* src) {
  return copy_cstring_end(dst + strlen(dst), src);
}

inline char fold_to_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
inline char fold_to_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// text with A-Z folded equals lower (which callers pass already in lower case).
inline bool equals_ignore_case(const char* text, const char* lower) {
  for (;; text++, lower++) {
    if (fold_to_lower(*text) != *lower) return false;
    if (*text == 0) return true;
  }
}

inline bool equals_ignore_case_tolower(const char* a, const char* b) {
  for (;; a++, b++) {
    if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) return false;
    if (*a == 0) return true;
  }
}

inline bool cstring_ends_with(const char* text, const char* suffix) {
  size_t t = strlen(text), s = strlen(suffix);
  if (s > t) return false;
  return memcmp(text + t - s, suffix, s) == 0;
}

inline bool cstring_ends_with_ignore_case(const char* text, const char* suffix) {
  size_t t = strlen(text), s = strlen(suffix);
  if (s > t) return false;
  const char* a = text + t - s;
  for (size_t i = 0; i < s; i++)
    if (fold_to_upper(a[i]) != fold_to_upper(suffix[i])) return false;
  return true;
}

inline bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Value of two hexadecimal digits, first digit high nibble.
inline char hex_pair_to_char(char high, char low) {
  return char((hex_digit_value(high) << 4) | hex_digit_value(low));
}

// Decodes %XX escapes in one pass; any other "%" and every "+" stay as they are.
// An escape decoding to NUL ends the text there.
inline char* url_decode_in_place(char* text) {
  char* w = text;
  for (const char* r = text; *r; r++, w++) {
    *w = *r;
    if (*r == '%' && is_hex_digit(r[1]) && is_hex_digit(r[2])) {
      *w = hex_pair_to_char(r[1], r[2]);
      r += 2;
    }
  }
  *w = 0;
  return text;
}
