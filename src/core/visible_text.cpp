// visible_text: see visible_text.h.
#include "core/visible_text.h"

// Walks text as valid UTF-8 sequences, copied whole, and single bytes that become escapes.
// append_visible_text settles ASCII itself and asks utf8_sequence_length about other bytes, where
// 0 means escape one byte. The caller keeps at below text.size().
size_t utf8_sequence_length(std::string_view text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xbf;  // the allowed range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // no overlong form
    if (lead == 0xed) high = 0x9f;  // no surrogate
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // Must precede the reads below: a final 0xe2 needs three bytes, so it gives 0 here.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; i++)
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
  return length;
}

// The view points into buffer and holds until that is rewritten; 0x1b gives \x1B.
std::string_view visible_escape(unsigned char c, char (&buffer)[5]) {
  static const char HEX[] = "0123456789ABCDEF";
  buffer[0] = '\\';
  buffer[1] = 'x';
  buffer[2] = HEX[c >> 4];
  buffer[3] = HEX[c & 15];
  buffer[4] = 0;
  return std::string_view(buffer, 4);
}

void append_visible_text(std::string& out, std::string_view text, bool keep_line_breaks) {
  char code[5];
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (shown_as_escape(c, keep_line_breaks))
        out += visible_escape(c, code);
      else
        out += char(c);
      i++;
      continue;
    }
    size_t length = utf8_sequence_length(text, i);
    if (length == 0) {
      out += visible_escape(c, code);
      // Skips one byte only, so what follows a broken lead is still examined: 0xe2 0x41 gives
      // \xE2A.
      i++;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
}
