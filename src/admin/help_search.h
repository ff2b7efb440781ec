// help_search: the full-text search of the documentation: every FAQ entry,
// documentation page, option and option category whose text holds the phrase,
// one row each, in that order (an option whose own name is the phrase first
// among the options). The phrase is matched as plain text, ASCII letter case
// ignored, against what a reader sees (markup left out); it is shown on the
// result page only escaped, never expanded. Options are searched in their help
// text with built-in defaults, never in the values of a loaded profile. No
// shared state.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// Writes the result page of phrase (as the search form posted it, decoded once)
// and ends the run with NO_ERROR_EXIT pending, or with the error of a failed
// page.
void search_docs(thread_struct* ctx, const sstring& phrase);
