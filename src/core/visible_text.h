// visible_text: how bytes from a log or a request are shown where a control
// byte would act (a terminal's escape sequences, a page without a character
// set, a spreadsheet's row): valid UTF-8 stays as it is, a control byte or a
// byte of no valid UTF-8 sequence becomes the four visible characters \xHH.
// Pure functions, no state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length of the valid UTF-8 sequence that starts at text[at] (1 for
// ASCII), 0 when the bytes there are none (a stray continuation byte, an
// overlong form, a surrogate, a cut sequence, a value past U+10FFFF).
size_t utf8_sequence_length(std::string_view text, size_t at);

// Whether c, a byte below 0x80, is shown as an escape: every control byte but
// tab, and line feed and carriage return when line breaks are kept.
inline bool shown_as_escape(unsigned char c, bool keep_line_breaks) {
  if (c == '\t') return false;
  if (keep_line_breaks && (c == '\n' || c == '\r')) return false;
  return c < 0x20 || c == 0x7f;
}

// "\xHH" of byte c.
std::string_view visible_escape(unsigned char c, char (&buffer)[5]);

// text with every control byte (but tab, and line breaks when kept) and every
// byte of no valid UTF-8 sequence as \xHH, appended to out.
void append_visible_text(std::string& out, std::string_view text, bool keep_line_breaks);
