// read_command_line_config: the command line, or the query of a web run, as
// configuration text. Splits it into the globals record's words, shows a page
// named by the first words, picks off the view-state prefixes and runs the rest
// as configuration text; also turns posted form fields into configuration text.
// Works on the calling unit of work's records only; no lock. Request text is
// %XX-decoded and run as configuration text, never expanded as a template.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The most words a command line or query may have.
constexpr int MAX_COMMAND_WORDS = 1000;

// Reads the words of the run into command_line_words (word 0 is the program's
// path), then runs words 1... as configuration text: on the command line twice
// around the preferences, in a web run once as a CGI query after the page and
// prefix handling. Errors stay pending with their trace; a page shown here ends
// the run with NO_ERROR_EXIT.
void run_command_line_config(thread_struct* ctx);

// Appends "name value " for one posted form field to form_command_text. A value
// sent in numbered parts (fields base_<part>_<word>_<total>) is collected until
// its last part. {ERROR_UNEXPECTED_VALUE_CGI} or {ERROR_OUT_OF_SEQUENCE} leave
// form_command_text unchanged. The caller has escaped value with escape_for_url.
void cgi_value_to_config_text(thread_struct* ctx, const sstring& name, const sstring& value);

// value as one double-quoted token of configuration text: bytes the tokenizer
// acts on (blanks, line breaks, quotes, "#", "&") and "%" are written %XX, so
// the token reads back as exactly value and can never start another command.
sstring config_token_text(const sstring& value);

// text with each blank as "%20", each CR LF pair as "%0A", each "+" as "%2B"
// (only with escape_plus), each backslash-quote pair as "%22", each other
// backslash as "%5c" and each "#" as "%23"; "%" itself stays. The result stays
// one token of configuration text, which the tokenizer decodes again.
sstring escape_for_url(thread_struct* ctx, const sstring& text, bool escape_plus);
