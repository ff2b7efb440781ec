// import_run: the counters and the bad-line record of an import run. The
// counters are atomics of the globals record; the kept bad lines are taken
// under the run's bad_lines_mutex, and nothing else is done while it is held.
#include "import/import_run.h"

#include <algorithm>
#include <string>

#include "core/debug_output.h"
#include "core/globals_struct.h"

void count_entry_processed(ImportRun* run) {
  run->globals->log_entries_processed.fetch_add(1, std::memory_order_relaxed);
}

void count_entry_accepted(ImportRun* run) {
  run->globals->log_entries_accepted.fetch_add(1, std::memory_order_relaxed);
}

void record_bad_line(thread_struct* ctx, ImportRun* run, long long line_number,
                     const char* reason) {
  run->bad_line_count.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> hold(run->bad_lines_mutex);
    std::vector<BadLine>& kept = run->bad_lines;
    auto later = std::upper_bound(
        kept.begin(), kept.end(), line_number,
        [](long long number, const BadLine& bad) { return number < bad.line_number; });
    if (later != kept.end() || kept.size() < size_t(KEPT_BAD_LINES)) {
      BadLine bad;
      bad.line_number = line_number;
      bad.reason = reason;
      kept.insert(later, bad);
      if (kept.size() > size_t(KEPT_BAD_LINES)) kept.pop_back();
    }
  }
  if (debug_stream(ctx, DEBUG_LOG_READING)) {
    std::string text = "Bad log line " + std::to_string(line_number) + ": " + reason + "\n";
    write_debug_line(ctx, DEBUG_LOG_READING, text.c_str());
  }
}

sstring bad_lines_summary(ImportRun* run) {
  long long count = run->bad_line_count.load(std::memory_order_relaxed);
  if (count == 0) return sstring();
  std::string text = std::to_string(count) + (count == 1 ? " line" : " lines") +
                     " could not be read (";
  std::lock_guard<std::mutex> hold(run->bad_lines_mutex);
  for (size_t i = 0; i < run->bad_lines.size(); i++) {
    if (i > 0) text += "; ";
    // Named by its log and its line there: the numbering of the data read
    // runs on across the logs of a source.
    long long number = run->bad_lines[i].line_number;
    auto start = std::upper_bound(
        run->log_starts.begin(), run->log_starts.end(), number,
        [](long long line, const ImportRun::LogStart& log) { return line < log.first_read; });
    if (start != run->log_starts.begin() && *(start - 1)->name) {
      --start;
      text += std::string(start->name) + " ";
      number += start->lines_skipped - start->first_read + 1;
    }
    text += "line " + std::to_string(number) + ": " + run->bad_lines[i].reason.c_str();
  }
  if (count > (long long)run->bad_lines.size()) text += "; ...";
  text += ").";
  return sstring(text.c_str(), int(text.size()));
}
