// The encoder of configuration text. Pure functions over their arguments; no
// shared state, no lock. Must stay the inverse of the tokenizer in
// read_config_file.cpp (quotes, "#" comments, "&NNN" codes, one %XX decoding
// per token): a change to one is a change to the other.
#include "config/config_text.h"

#include "core/string_ops_imp.h"

namespace {

bool is_decimal(char c) { return c >= '0' && c <= '9'; }

// Whether the byte at i must be written %XX for the tokenizer to give it back.
bool needs_escape(std::string_view value, size_t i) {
  unsigned char b = static_cast<unsigned char>(value[i]);
  if (b < 0x20 || b == 0x7f || b == '"' || b == '#') return true;
  // The decoder acts only on "%" before two hex digits (which are always
  // written as they are) and on "&" before a digit; any other stays literal.
  if (b == '%')
    return i + 2 < value.size() && is_hex_digit(value[i + 1]) && is_hex_digit(value[i + 2]);
  if (b == '&') return i + 1 < value.size() && is_decimal(value[i + 1]);
  return false;
}

}  // namespace

void append_config_token(std::string& out, std::string_view value) {
  static const char hex[] = "0123456789ABCDEF";
  bool quoted = value.empty() || value.find_first_of(" '") != std::string_view::npos;
  if (quoted) out += '"';
  for (size_t i = 0; i < value.size(); i++) {
    if (!needs_escape(value, i)) {
      out += value[i];
      continue;
    }
    unsigned char b = static_cast<unsigned char>(value[i]);
    out += '%';
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  if (quoted) out += '"';
}

sstring config_token_text(std::string_view value) {
  std::string token;
  token.reserve(value.size() + 2);
  append_config_token(token, value);
  return sstring(token.c_str(), int(token.size()));
}
