// import_pages: the pages an import shows while it runs in a browser: the
// "Reading Log; Please Wait" part of a pushed response and the page of a
// build whose every line was rejected. Writes to the request's page only; no
// shared state.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// Writes the waiting page as a part of the pushed response of its own, which
// the page after the import replaces; message (what is being read) is shown
// as text. The response stays open for that next part. Error pending on
// failure.
void write_reading_log_page(thread_struct* ctx, const sstring& message);
// Writes the page of a build whose every line was rejected; built_empty: a
// first build, which leaves an empty database. Error pending on failure.
void write_all_rejected_page(thread_struct* ctx, bool built_empty);
