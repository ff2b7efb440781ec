// config_text: the one encoder of configuration text. Every value that goes
// into a profile, the preferences file, the TaskLog or an internal text run by
// the engine is written here, so that the tokenizer (read_config_file), which
// decodes each token exactly once, reads back exactly the value. No state, no
// lock; never decodes (decoding belongs to the tokenizer alone). The rules:
// docs/configuration_files.md.
#pragma once

#include <string>
#include <string_view>

#include "core/sstring.h"

// Appends value as one token of configuration text. The bytes the tokenizer
// would act on are written %XX: '"', '#', control bytes (CR, LF, TAB ...), a
// '%' before two hex digits and an '&' before a digit. A value holding a blank
// or an apostrophe, and the empty value, are enclosed in double quotes. Every
// other byte, non-ASCII included, stands as it is, so a value without such
// bytes is written unchanged.
void append_config_token(std::string& out, std::string_view value);

// value as one token of configuration text (append_config_token): it reads
// back as exactly value and can never start another command.
sstring config_token_text(std::string_view value);
inline sstring config_token_text(const sstring& value) {
  return config_token_text(std::string_view(value.c_str(), size_t(value.size())));
}
inline sstring config_token_text(const char* value) {
  return config_token_text(std::string_view(value));
}
