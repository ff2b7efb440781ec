// import_pages: the pages an import shows while it runs in a browser: the
// "Reading Log; Please Wait" part of a pushed response and the page of a
// build whose every line was rejected. Writes to the request's page only; no
// shared state.
#pragma once

#include <string>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

// Writes the waiting page as a part of the pushed response of its own, which
// the page after the import replaces; message (what is being read) is shown
// as text. The response stays open for that next part. Error pending on
// failure.
void write_reading_log_page(thread_struct* ctx, const sstring& message);
// Why a build that read lines accepted none, as the command line is told it:
// paragraphs of text, the first of which ends where the first rejected line
// (log data) goes. No paragraphs: a build that read no line.
struct RejectedLogDetails {
  std::vector<std::string> paragraphs;
  bool has_rejected_line = false;
  std::string rejected_line;
};
// Writes the page of a build whose every line was rejected; built_empty: a
// first build, which leaves an empty database. The details follow the page's
// text, every one of them as text. Error pending on failure.
void write_all_rejected_page(thread_struct* ctx, bool built_empty,
                             const RejectedLogDetails& details);
