// section_reader: see section_reader.h. Works on one reading's tokens only;
// no lock.
#include "config/section_reader.h"

#include <string>

#include "config/language_module.h"
#include "core/errors.h"

bool SectionReader::text(sstring& out) {
  ConfigString value(ctx);
  PROPAGATE(ctx, false);
  // The counter goes up before the read, so after start_line() an error in the line's first value
  // names place 1.
  value.read_from_tokens(ctx, command, source, ++argument, position, end);
  PROPAGATE(ctx, false);
  out = value.content;
  return true;
}

bool SectionReader::integer(int& out) {
  ConfigLong value(0, 0, CONFIG_LONG_NO_MAXIMUM);
  value.read_from_tokens(ctx, command, source, ++argument, position, end);
  PROPAGATE(ctx, false);
  out = value.content;
  return true;
}

bool SectionReader::flag(int& out) {
  ConfigBool value;
  value.read_from_tokens(ctx, command, source, ++argument, position, end);
  PROPAGATE(ctx, false);
  out = value.content;
  return true;
}

bool SectionReader::at_end_word() {
  // position rests on the token used last, so the next one is position[1]; testing for the end
  // first keeps that look within the tokens. A false leaves position where it was.
  if (position + 1 == end || position[1] != end_word) return false;
  ++position;
  return true;
}

bool SectionReader::localize(sstring& name) {
  sstring localized;
  // A name without an entry stays as it is and still gives true; only a pending error gives false.
  if (find_language_variable(ctx, (sstring("FIELD_NAME_") + name).c_str(), localized))
    name = localized;
  PROPAGATE(ctx, false);
  return true;
}

bool SectionReader::check_place(long place, const sstring& token, const char* error_key) {
  // The limit itself passes: 10000 is accepted, 10001 raises the error.
  if (place <= MAX_NUMBERED_PLACE) return true;
  RAISE_ERROR_OF(ctx, ErrorKind::Mistake, error_key, token.c_str(), source,
                 std::to_string(MAX_NUMBERED_PLACE));
  return false;
}
