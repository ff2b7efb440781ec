// Pure text and number helpers. Functions that return char* hand out temporary
// strings of the calling thread: valid until its next temp_string_reset, and
// empty_text with the error pending when the pool cannot grow.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

// A pooled copy of text with every occurrence of from replaced by to, left to
// right, never overlapping and never rescanning inserted text. An empty from
// gives an unchanged copy. empty_text with the error pending on failure.
char* replace_all_into_temp_string(thread_struct* ctx, const char* text, const char* from,
                                   const char* to);

// "%ld", "%lu" and "%.2f" of a number as temporary strings.
char* temp_string_from_long(thread_struct* ctx, long n);
char* temp_string_from_ulong(thread_struct* ctx, unsigned long n);
char* temp_string_from_double(thread_struct* ctx, double x);
// "%ld" of n in the context's own number buffer (not the pool): overwritten by the
// context's next conversion, so use it at once. Cannot fail.
const char* long_to_text(thread_struct* ctx, long n);

// Whether a sorts before b with a-z read as A-Z: byte by byte (unsigned), the
// first difference deciding, a leading part before the longer text. Texts
// equal but for case are not ordered.
bool text_less_in_upper_case(std::string_view a, std::string_view b);

// out = "#rrggbb" (lower-case hex) of a colour shaded toward black (0 < shade <
// 0.5) or white (0.5 < shade <= 1); 0.5, and 0 or below, leave it unchanged.
void format_shaded_color(sstring& out, const unsigned char rgb[3], double shade);

// A byte count written with a suffix ("10k", "2GB", "100 bytes"): the leading
// decimal number times the factor of the text's ending; a bare number counts
// kilobytes, and any ending in "b" or "B" (so "10kb") counts bytes. The unsigned
// form wraps modulo 2^32; the double form keeps the full product and also takes
// "BYTES".
uint32_t parse_byte_size(const char* text);
double parse_byte_size_double(const char* text);

// Whether text is a byte count as a person types one: digits, then at most
// blanks and letters that end with one of the endings above ("10M", "4 k",
// "100 bytes"). A sign, a fraction or other words are not.
bool is_byte_size_text(const char* text);

// Every byte as "%XX" (upper-case hex), except that an escape already present (a
// "%" and two hex digits) is copied as it stands: the text expander's quoting
// of literal text ({QUOTE:...}), which its final decoding undoes. No URL
// encoder: pages encode URL parts through the HTML writer (web/html_writer.h).
char* percent_encode_all(thread_struct* ctx, const char* text);
// out = the extended regular expression of a file-name wildcard: "?" as ".", "*"
// as ".*", and . [ ] ( ) $ ^ escaped; anchored adds "^" and "$". Other
// characters keep their regular-expression meaning, except with literal set:
// then { } + | and the backslash are escaped too, so that only "*" and "?"
// are wild (for patterns that come from requests).
void wildcard_to_regexp(sstring& out, const sstring& pattern, bool anchored, bool literal = false);
// Appends the pieces of text between the occurrences of separator, empty pieces
// included: always one more piece than separators. An empty separator gives the
// whole text as one piece.
void split_text(std::vector<sstring>& pieces, const char* text, const char* separator);
// The texts of a null-terminated array joined, as a temporary string.
char* temp_string_concat(thread_struct* ctx, const char* const* texts);
// out = the local time now as DD/Mon/YYYY HH:MM:SS (English month names).
void current_time_text(sstring& out);

// The leading decimal digits of text as a number (0 when none), at most
// limit + 1, so that an overlong number can never wrap.
long leading_number(const char* text, long limit);

// Equality of two texts in a time that does not depend on where they differ
// (for secrets: passwords, tokens).
bool constant_time_equal(std::string_view a, std::string_view b);
