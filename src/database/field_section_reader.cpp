// field_section_reader: typed token reading for the field model's list
// sections. Works on one reading's tokens only; no lock.
#include "database/field_section_reader.h"

#include <string>

#include "config/language_module.h"
#include "core/errors.h"
#include "core/thread_struct.h"

// Reads a section's values one token at a time through the config value types. Each read counts up
// argument, lets the typed value move the shared position, and copies the content out only once no
// error is pending, so a failed read leaves the caller's variable alone.
bool FieldSectionReader::text(sstring& out) {
  ConfigString value(ctx);
  PROPAGATE(ctx, false);
  value.read_from_tokens(ctx, command, source, ++argument, position, end);
  PROPAGATE(ctx, false);
  out = value.content;
  return true;
}

bool FieldSectionReader::integer(int& out) {
  ConfigLong value(0, 0, CONFIG_LONG_NO_MAXIMUM);
  value.read_from_tokens(ctx, command, source, ++argument, position, end);
  PROPAGATE(ctx, false);
  out = value.content;
  return true;
}

bool FieldSectionReader::flag(int& out) {
  ConfigBool value;
  value.read_from_tokens(ctx, command, source, ++argument, position, end);
  PROPAGATE(ctx, false);
  out = value.content;
  return true;
}

bool FieldSectionReader::at_end_word() {
  // position rests on the last token used, so the next one is position[1], and the end test must
  // come first to keep that access in range.
  if (position + 1 == end || position[1] != "field_end") return false;
  ++position;
  return true;
}

bool FieldSectionReader::localize(sstring& name) {
  sstring localized;
  // For the name host this looks up FIELD_NAME_host; when nothing is found the name stays as it
  // was.
  if (find_language_variable(ctx, (sstring("FIELD_NAME_") + name).c_str(), localized))
    name = localized;
  PROPAGATE(ctx, false);
  return true;
}

bool FieldSectionReader::check_place(long place, const sstring& token) {
  // The limit is inclusive: 10000 passes and 10001 raises the error.
  if (place <= MAX_NUMBERED_FIELD_PLACE) return true;
  RAISE_ERROR(ctx, "{ERROR_FIELD_PLACE_OUT_OF_RANGE}", token.c_str(), source,
              std::to_string(MAX_NUMBERED_FIELD_PLACE));
  return false;
}
