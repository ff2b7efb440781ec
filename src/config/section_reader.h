// section_reader: SectionReader, the one token reader of the list sections
// (log fields, database fields, log filters, log parsing filters, views). It
// reads one value at a time with the option model's typed readers: texts as
// the tokenizer gave them, integers checked against 0 .. 2147483647, booleans
// as true/t/false/f; every error names the section's source and the value's
// place on its line. Lives on the stack of one section reading; no shared
// state.
#pragma once

#include "config/config_types.h"
#include "core/sstring.h"

struct thread_struct;

// Highest place an entry of the older numbered layout may name.
constexpr long MAX_NUMBERED_PLACE = 10000;

class SectionReader {
 public:
  // position is on the command name; every read moves it to the token it used.
  // end_word is the word that closes the section's list ("field_end" ...).
  SectionReader(thread_struct* ctx, ConfigCommand* command, const char* source_description,
                ConfigTokenPosition& position, ConfigTokenPosition end, const char* end_word)
      : ctx(ctx), command(command), source(source_description), position(position), end(end),
        end_word(end_word) {}

  // The next read is the first value of a new line (for the place its error
  // names).
  void start_line() { argument = 0; }
  // Each reads the next token into out; false with the reader's error pending
  // (out unchanged) at the end of the tokens or for a bad value.
  bool text(sstring& out);
  bool integer(int& out);
  bool flag(int& out);
  // True, consuming it, when the next token is the end word.
  bool at_end_word();
  // name becomes the language text FIELD_NAME_<name> when the module has one.
  bool localize(sstring& name);
  // false with error_key raised (PARAM1 the token, PARAM2 the source, PARAM3
  // the highest place) for a place above MAX_NUMBERED_PLACE.
  bool check_place(long place, const sstring& token, const char* error_key);

 private:
  thread_struct* ctx;
  ConfigCommand* command;
  const char* source;
  ConfigTokenPosition& position;
  ConfigTokenPosition end;
  const char* end_word;
  int argument = 0;
};
