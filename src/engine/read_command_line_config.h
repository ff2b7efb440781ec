// read_command_line_config: the command line, or the query of a web run, as
// configuration text. Splits it into the globals record's words (a web run's
// query comes from its request record), serves the page they name through the
// route table, picks off the view-state prefixes into the request record and
// runs the rest as configuration text: the words' phases of the road.
// Works on the calling unit of work's records only; no lock. Request text is
// %XX-decoded and run as configuration text, never expanded as a template.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The most words a command line or query may have.
constexpr int MAX_COMMAND_WORDS = 1000;

// The words' part of a run's road (engine/do_commands), as a list of phases:
// parse (the words into command_line_words, word 0 the program's path; a
// command line's words run as configuration text, twice around the
// preferences; a browser's posted form read) → authenticate (the requester
// and whether the request may change anything, decided before any of its text
// runs) → query words (the page they name, a QueryWord row of the route
// table, served; else a report link opened or the query run as configuration
// text once, after the view-state prefixes are taken). Errors stay pending
// with their trace; a page shown here ends the run with NO_ERROR_EXIT.
void run_command_line_config(thread_struct* ctx);

// Word i of ctx's request, decoded, without the quotes a word with blanks
// was given.
sstring request_word(thread_struct* ctx, int i);
// Loads the profile a request names (a name in Configs or Bookmarks, or a
// path in TempConfigs) into the request's configuration; it becomes the
// plan's profile, as the query word "rfcf" names it: the path checks of
// load_request_config_file apply. A page's temporary copy that is gone
// stands for its profile (request_profile_name), which the plan then names;
// a wizard's that is gone gives the page that says its settings were removed.
void load_requested_profile(thread_struct* ctx, const sstring& asked);
// load_requested_profile for a name that must also pass the checks of every
// profile name a page takes from a request ({ERROR_PROFILE_NAME}).
void open_request_profile(thread_struct* ctx, const sstring& profile);
