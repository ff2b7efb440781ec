// read_command_line_config: the command line, or the query of a web run, as
// configuration text. Splits it into the globals record's words (a web run's
// query comes from its request record), serves the page they name through the
// route table, picks off the view-state prefixes into the request record and
// runs the rest as configuration text.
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

// Word i of ctx's request, decoded, without the quotes a word with blanks
// was given.
sstring request_word(thread_struct* ctx, int i);
// Loads the profile a request names (a name in Configs or Bookmarks, or a
// path in TempConfigs) into the request's configuration, which then names it
// in read_from_config_file, as the query word "rfcf" does: the path checks of
// load_request_config_file apply, and a missing temporary profile gives the
// "Session timed out" page.
void load_requested_profile(thread_struct* ctx, const sstring& profile);
// load_requested_profile for a name that must also pass the checks of every
// profile name a page takes from a request ({ERROR_PROFILE_NAME}).
void open_request_profile(thread_struct* ctx, const sstring& profile);
