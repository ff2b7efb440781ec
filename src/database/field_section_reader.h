// field_section_reader: FieldSectionReader, the token reader shared by the list
// sections of the field model (lfi, dfi) and of the views (vi). It reads one value at a time with the
// option model's typed readers: texts as the tokenizer gave them, integers
// checked against 0 .. 2147483647, booleans as true/t/false/f. Lives on the
// stack of one section reading; no shared state.
#pragma once

#include "config/config_types.h"
#include "core/sstring.h"

struct thread_struct;

// Highest place a field of the older numbered form may name.
constexpr long MAX_NUMBERED_FIELD_PLACE = 10000;

class FieldSectionReader {
 public:
  // position is on the command name; every read moves it to the token it used.
  FieldSectionReader(thread_struct* ctx, ConfigCommand* command, const char* source_description,
                     ConfigTokenPosition& position, ConfigTokenPosition end)
      : ctx(ctx), command(command), source(source_description), position(position), end(end) {}

  // The next read is the first value of a new line (for the place its error
  // names).
  void start_line() { argument = 0; }
  // Each reads the next token into out; false with the reader's error pending
  // (out unchanged) at the end of the tokens or for a bad value.
  bool text(sstring& out);
  bool integer(int& out);
  bool flag(int& out);
  // True, consuming it, when the next token is the word field_end.
  bool at_end_word();
  // name becomes the language text FIELD_NAME_<name> when the module has one.
  bool localize(sstring& name);
  // {ERROR_FIELD_PLACE_OUT_OF_RANGE} (PARAM1 the token, PARAM2 the source) for
  // a place above MAX_NUMBERED_FIELD_PLACE.
  bool check_place(long place, const sstring& token);

 private:
  thread_struct* ctx;
  ConfigCommand* command;
  const char* source;
  ConfigTokenPosition& position;
  ConfigTokenPosition end;
  int argument = 0;
};
