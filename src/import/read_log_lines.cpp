// read_log_lines: blocks into lines, lines into entries. Each block is read
// where the source has its data when it can say where (block_place: the
// read-ahead decoder's blocks), so the data is not copied once more; else into
// the loop's own buffer, which starts at log_block_size + 1 bytes and grows
// only while one line is longer than what it holds, up to the run's
// max_line_length. The start of a line cut by a block's end goes before the
// next block's data either way. The global date expression is compiled and
// freed here, under regex_lock like every expression of the engine.
#include "import/read_log_lines.h"

#include <boost/cregex.hpp>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/text_expander.h"
#include "core/kill_points.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/pithreads.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"
#include "database/database_writer.h"
#include "import/entry_stages.h"
#include "import/format_header_lines.h"
#include "import/log_format_state.h"
#include "import/log_formats.h"
#include "import/import_pipeline.h"
#include "import/import_run.h"
#include "import/log_date_time.h"
#include "import/log_entry.h"
#include "import/log_entry_pool.h"
#include "import/syslog_header.h"
#include "import/undated_year.h"
#include "sources/log_source.h"
#include "web/import_pages.h"
#include "web/progress_bar.h"
#include "web/response_record.h"
#include "web/response_writer.h"

namespace {

// Lines a sample run examines before it stops.
constexpr long long SAMPLE_LINES = 20;
constexpr int DEFAULT_BLOCK_SIZE = 65536;

bool starts_with(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && memcmp(line.data(), prefix.data(), prefix.size()) == 0;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The global date expression of the profile, compiled for one reading loop.
struct GlobalDateExpression {
  boost::regex_tA compiled;
  bool made = false;
};

bool compile_global_date_expression(thread_struct* ctx, const sstring& text,
                                    GlobalDateExpression& expression) {
  if (text.empty()) return true;
  int status;
  {
    MutexLockHolder hold(ctx, &process_record().regex_lock);
    status = boost::regcompA(&expression.compiled, text.c_str(), boost::REG_EXTENDED);
  }
  if (status != 0) {
    RAISE_ERROR(ctx, "{ERROR_COMPILING_LOG_FORMAT_REGEXP}", text.c_str());
    return false;
  }
  expression.made = true;
  return true;
}

void free_global_date_expression(thread_struct* ctx, GlobalDateExpression& expression) {
  if (!expression.made) return;
  MutexLockHolder hold(ctx, &process_record().regex_lock);
  boost::regfreeA(&expression.compiled);
  expression.made = false;
}

// Before the reader changes what later lines mean (the log fields of a header
// line, the date of a date line): every entry handed on so far ends its road
// under the old meaning. Errors (a failed pipeline thread) stay pending.
void settle_entries_handed_on(thread_struct* ctx, ImportRun* run) {
  if (run->pipeline) drain_import_pipeline(ctx, run->pipeline);
  else add_waiting_entries(ctx, run);
}

// Group 1 of the expression's match of line becomes the global date; true on
// a match.
bool apply_global_date_expression(thread_struct* ctx, ImportRun* run,
                                  GlobalDateExpression& expression, const char* line) {
  boost::regmatch_t groups[2];
  int status;
  {
    MutexLockHolder hold(ctx, &process_record().regex_lock);
    status = boost::regexecA(&expression.compiled, line, 2, groups, 0);
  }
  if (status != 0) return false;
  settle_entries_handed_on(ctx, run);
  PROPAGATE(ctx, true);
  if (groups[1].rm_so >= 0 && groups[1].rm_eo >= groups[1].rm_so)
    set_global_log_date(std::string_view(line + groups[1].rm_so,
                                         size_t(groups[1].rm_eo - groups[1].rm_so)));
  else
    set_global_log_date(std::string_view());
  return true;
}

// Finds the line ends (LF or CR; the source delivers no NUL byte) of one
// buffer fill, and whether a line holds a "%" (the tokenizer decodes only
// then). memchr passes over many bytes at once where a byte loop tests each;
// each character's last find is kept, so that a fill without one (no "%", or
// CR-ended lines without LFs) is scanned for it once rather than once per
// line. Positions only move forward until forget, which every change of the
// buffer's bytes after the current line needs.
class LineEndScanner {
 public:
  void forget() { known_[0] = known_[1] = known_[2] = false; }
  // The first line end in buffer[from, length), or length when there is none.
  size_t next(const char* buffer, size_t from, size_t length) {
    return std::min(find(LF, buffer, from, length), find(CR, buffer, from, length));
  }
  // Whether buffer[from, end) holds a "%"; end at most the length of the
  // last call of next.
  bool has_percent(const char* buffer, size_t from, size_t end) {
    return find(PERCENT, buffer, from, last_length_) < end;
  }

 private:
  enum Wanted { LF, CR, PERCENT };
  static constexpr char CHARACTERS[3] = {'\n', '\r', '%'};
  size_t find(Wanted wanted, const char* buffer, size_t from, size_t length) {
    last_length_ = length;
    if (!known_[wanted] || found_[wanted] < from) {
      const void* hit = memchr(buffer + from, CHARACTERS[wanted], length - from);
      found_[wanted] = hit ? size_t(static_cast<const char*>(hit) - buffer) : length;
      known_[wanted] = true;
    }
    return found_[wanted];
  }
  size_t found_[3] = {};
  bool known_[3] = {};
  size_t last_length_ = 0;
};

// The loop's state between blocks.
struct LineReader {
  thread_struct* ctx = nullptr;
  ImportRun* run = nullptr;
  LogSource* source = nullptr;
  char* buffer = nullptr;  // the loop's own
  size_t capacity = 0;     // bytes of buffer, the terminating NUL's included
  // The data of the last block and the line start before it: buffer, or the
  // source's memory (valid until the next block_place).
  char* data = nullptr;
  size_t block_size = DEFAULT_BLOCK_SIZE;
  GlobalDateExpression date_expression;
  GlobalDateExpression filename_date_expression;  // matched against each file's pathname
  long long pending_blank_lines = 0;  // empty lines not yet known to lie before data
  bool stop = false;                  // a sample run has seen enough
  // The log each line was read from: the one of the newest block, and the one
  // of the line start kept at the buffer's start from the blocks before it
  // (carried bytes). Texts of run->log_names.
  const char* block_log_name = "";
  const char* carried_log_name = "";
  size_t carried = 0;
  const char* line_log_name = "";  // of the line being handled
  bool waiting_page = false;       // the browser shows the waiting page meanwhile
  int last_padding = 0;            // process clock of the waiting page's last padding
};

// Seconds between paddings that keep the waiting page's connection alive.
constexpr int WAITING_PAGE_PADDING_SECONDS = 10;

// Whether the requesting browser gets the waiting page while the log is read:
// one that shows each part of a pushed response in turn, when no progress bar
// tells it what happens.
bool wants_waiting_page(thread_struct* ctx) {
  return response_record(ctx).browser_mode && response_record(ctx).server_push && !ctx->config->use_progress_bar;
}

// The reader of the import running on this thread, while read_log_lines runs.
thread_local LineReader* active_reader = nullptr;

// The log of a line that starts at offset in the buffer.
const char* log_name_at(const LineReader& reader, size_t offset) {
  return offset < reader.carried ? reader.carried_log_name : reader.block_log_name;
}

// The log the newest block came from. A block that only ends the previous
// log (its last byte, delivered while the next log's data waits) is that
// log's, although the source already names the next one.
const char* newest_block_log_name(LineReader& reader) {
  LogSource* source = reader.source;
  if (!source->pending_new_stream.empty()) return reader.block_log_name;
  const char* name = source->current_name();
  std::deque<std::string>& names = reader.run->log_names;
  if (names.empty() || names.back() != name) names.emplace_back(name);
  return names.back().c_str();
}

// Counts a line of the data read and returns its number; notes where the
// line's log begins when it is the first line read of that log (after the
// lines an update skipped as processed).
long long number_line(LineReader& reader) {
  ImportRun* run = reader.run;
  long long number = ++run->lines_read;
  if (run->log_starts.empty() || run->log_starts.back().name != reader.line_log_name) {
    long long skipped = (long long)reader.source->state.lines_skipped;
    run->log_starts.push_back({number, skipped, reader.line_log_name});
  }
  return number;
}

// Makes room for at least size bytes (and a NUL). False with the error
// pending when memory runs out.
bool reserve(LineReader& reader, size_t size) {
  if (size + 1 <= reader.capacity) return true;
  size_t capacity = reader.capacity ? reader.capacity : 1;
  while (capacity < size + 1) capacity *= 2;
  char* grown =
      static_cast<char*>(SREALLOC(reader.ctx, reader.buffer, int(capacity), "reading log"));
  PROPAGATE(reader.ctx, false);
  reader.buffer = grown;
  reader.capacity = capacity;
  return true;
}

// One log entry from line: single-threaded, the whole road at once; with
// threads, handed to the pipeline (as a line or as an entry).
void process_line(LineReader& reader, ReadLine line, long long line_number) {
  thread_struct* ctx = reader.ctx;
  ImportRun* run = reader.run;
  if (debug_stream(ctx, DEBUG_LOG_PARSING)) {
    std::string text = "Processing line: " + std::string(line.text) + "\n";
    write_debug_line(ctx, DEBUG_LOG_PARSING, text.c_str());
  }
  if (run->pipeline && pipeline_takes_lines(run->pipeline)) {
    pipeline_submit_line(ctx, run->pipeline, line, line_number, reader.line_log_name);
    return;
  }
  LogEntry* entry = run->pipeline ? pipeline_free_entry(ctx, run->pipeline)
                                  : acquire_log_entry(ctx, run->pool);
  PROPAGATE(ctx);
  if (!entry) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  entry->reset(ctx, line);
  if (ctx->error_pending) {
    release_log_entry(run->pool, entry);
    PROPAGATE(ctx);
  }
  entry->line_number = line_number;
  entry->log_name = reader.line_log_name;
  if (run->pipeline) {
    pipeline_submit(run->pipeline, entry);
    return;
  }
  process_log_entry(ctx, run, entry);
  PROPAGATE(ctx);
}

// Sampling: skip_log_entries keeps every (n + 1)th line, counted with the
// line before the first; skip_first_log_entries skips exactly that many.
bool sampled_out(thread_struct* ctx, long long line_number) {
  config_struct* config = ctx->config;
  // With filter_before_skipping the sampling comes after the log filters
  // (the entry stages).
  if (config->skip_log_entries > 0 && !config->filter_before_skipping &&
      (line_number + 1) % (config->skip_log_entries + 1) != 0) {
    if (debug_stream(ctx, DEBUG_FILTERS)) {
      std::string text = "Skipping line " + std::to_string(line_number + 1) +
                         " because skip_log_entries is " +
                         std::to_string(config->skip_log_entries) + "\n";
      write_debug_line(ctx, DEBUG_FILTERS, text.c_str());
    }
    return true;
  }
  return line_number <= config->skip_first_log_entries;
}

// With the log-reading debug category on: the language text of a skipped
// line's kind, then the line itself (as it stands, never expanded).
void show_skipped_line(thread_struct* ctx, const char* key, std::string_view line) {
  if (!debug_stream(ctx, DEBUG_LOG_READING)) return;
  const char* label = expand_text(ctx, key);
  PROPAGATE(ctx);
  write_debug_line(ctx, DEBUG_LOG_READING,
                   (std::string(label) + std::string(line) + "\n").c_str());
}

// Whatever line is, it has its number; true when it was handled as something
// other than an entry.
bool handle_special_line(LineReader& reader, char* line, size_t length, long long line_number) {
  thread_struct* ctx = reader.ctx;
  config_struct* config = ctx->config;
  std::string_view view(line, length);

  if (reader.run->sample_mode) {
    LogFormatState* formats = log_format_state(ctx->globals);
    if (formats && formats->detecting) {
      autodetect_log_format_line(ctx, line);
      PROPAGATE(ctx, true);
    }
    if (line_number >= SAMPLE_LINES) reader.stop = true;
    if (config->log_field_separator == " " && memchr(line, '\t', length)) {
      set_string_option(ctx, "log_field_separator", 0, "\t");
      PROPAGATE(ctx, true);
    }
  }

  char first = length ? line[0] : 0;
  if (first == '!' || first == 'f' || first == '#' || first == 'n') {
    // A header line defines the log fields of the lines after it (unless
    // format lines are ignored); it is never an entry.
    if (format_header_kind(view) != FormatHeaderKind::none) {
      settle_entries_handed_on(ctx, reader.run);
      PROPAGATE(ctx, true);
    }
    bool applied = take_format_header_line(ctx, view);
    PROPAGATE(ctx, true);
    FormatHeaderKind kind = applied || config->ignore_format_lines ? format_header_kind(view)
                                                                   : FormatHeaderKind::none;
    if (kind != FormatHeaderKind::none) {
      if (reader.run->sample_mode && applied &&
          (kind == FormatHeaderKind::netscape || kind == FormatHeaderKind::fw1))
        reader.stop = true;
      return true;
    }
    if (starts_with(view, "!!")) {
      show_skipped_line(ctx, "{MSG_SKIPPING_WEBSTAR_HEADER_LINE}", view);
      PROPAGATE(ctx, true);
      return true;
    }
  }
  std::string_view date = date_line_date(ctx, view);
  if (!date.empty()) {
    settle_entries_handed_on(ctx, reader.run);
    PROPAGATE(ctx, true);
    set_global_log_date(date);
    return true;
  }
  if (reader.date_expression.made &&
      apply_global_date_expression(ctx, reader.run, reader.date_expression, line))
    return true;
  if (first == '#') {
    show_skipped_line(ctx, "{MSG_SKIPPING_COMMENT_LINE}", view);
    PROPAGATE(ctx, true);
    return true;
  }
  if (reader.run->sample_mode) return true;
  return sampled_out(ctx, line_number);
}

// Blank lines met before a line with data are entries after all.
void flush_blank_lines(LineReader& reader) {
  thread_struct* ctx = reader.ctx;
  ImportRun* run = reader.run;
  for (; reader.pending_blank_lines > 0 && !reader.stop; reader.pending_blank_lines--) {
    long long blank_number = number_line(reader);
    if (run->sample_mode) {
      if (blank_number >= SAMPLE_LINES) reader.stop = true;
    } else if (!sampled_out(ctx, blank_number)) {
      process_line(reader, ReadLine{}, blank_number);
      PROPAGATE(ctx);
    }
  }
}

// A line too long to be an entry: counted as processed and as a bad line.
void reject_long_line(LineReader& reader) {
  ImportRun* run = reader.run;
  long long line_number = number_line(reader);
  std::string reason = "the line is longer than " + std::to_string(run->max_line_length) + " bytes";
  record_bad_line(reader.ctx, run, line_number, reason.c_str());
  count_entry_processed(run);
}

// line is NUL-terminated at length.
void handle_line(LineReader& reader, char* line, size_t length, bool has_percent) {
  thread_struct* ctx = reader.ctx;
  ImportRun* run = reader.run;
  if (length == 0) {
    // Known to be a blank line in the middle of the data only once a line
    // with data follows it: blank lines at the end are not entries.
    reader.pending_blank_lines++;
    return;
  }
  flush_blank_lines(reader);
  PROPAGATE(ctx);
  if (reader.stop) return;
  if ((long long)length > run->max_line_length) {
    reject_long_line(reader);
    return;
  }
  // A line of the RFC 5424 syslog layout is read in the classic one.
  if (line[0] == '<') length = classic_syslog_header(line, length);
  long long line_number = number_line(reader);
  if (line_number <= KEPT_FIRST_LINES)
    run->first_lines.emplace_back(line, std::min(length, KEPT_FIRST_LINE_BYTES));
  bool special = handle_special_line(reader, line, length, line_number);
  PROPAGATE(ctx);
  if (special) return;
  if (!run->first_entry_line) run->first_entry_line = line_number;
  process_line(reader, ReadLine{std::string_view(line, length), has_percent}, line_number);
}

// The carried line start, the first length bytes of the data, as a whole line:
// the block after it is another log's. Its first byte stands in for the NUL
// while the line is handled.
void end_carried_line(LineReader& reader, size_t length) {
  char* line = reader.data;
  char block_start = line[length];
  line[length] = 0;
  reader.line_log_name = log_name_at(reader, 0);
  handle_line(reader, line, length, memchr(line, '%', length) != nullptr);
  line[length] = block_start;
}

// Reads the next block behind the kept bytes at data + start (the start of a
// line); data then points to them, followed by the block. The count read (0 at
// the end of the data).
size_t read_more(LineReader& reader, size_t start, size_t kept) {
  thread_struct* ctx = reader.ctx;
  kill_point();
  // The kept bytes go to the own buffer first: asking for a place may give
  // back the memory they lie in. At most one line's start per block.
  if (reader.data == reader.buffer) {
    if (kept > 0 && start > 0) memmove(reader.buffer, reader.buffer + start, kept);
    if (!reserve(reader, kept + reader.block_size)) return 0;
  } else {
    if (!reserve(reader, kept + reader.block_size)) return 0;
    if (kept > 0) memcpy(reader.buffer, reader.data + start, kept);
  }
  reader.data = reader.buffer;
  char* place = reader.source->block_place(int(kept), int(reader.block_size));
  if (place) {
    if (kept > 0) memcpy(place - kept, reader.buffer, kept);
    reader.data = place - kept;
  }
  int n = reader.source->read_block(reader.data + kept, int(reader.block_size));
  PROPAGATE(ctx, 0);
  if (n <= 0) return 0;
  reader.block_log_name = newest_block_log_name(reader);
  // A log of a multi-file source starts here: a line start carried over from
  // the log before ended with it, line end or none; the new log's header and
  // #Date: lines are its own.
  if (reader.source->block_starts_stream) {
    if (kept > 0) {
      end_carried_line(reader, kept);
      PROPAGATE(ctx, 0);
    }
    begin_log_format_headers(ctx);
  }
  ctx->globals->log_bytes_processed.fetch_add(double(n), std::memory_order_relaxed);
  if (reader.run->steps_database_writer) {
    bool done = false;
    write_database_step(ctx, done, false);
    PROPAGATE(ctx, 0);
  }
  if (!reader.run->sample_mode) {
    // With threads the progress thread redraws; this call only notices a
    // request to cancel.
    update_progress(ctx, reader.run->pipeline
                             ? -1
                             : ctx->globals->log_bytes_processed.load() / 1000);
    PROPAGATE(ctx, 0);
  }
  if (reader.waiting_page && process_clock() - reader.last_padding > WAITING_PAGE_PADDING_SECONDS) {
    send_flush_padding(ctx);
    PROPAGATE(ctx, 0);
    reader.last_padding = process_clock();
  }
  return size_t(n);
}

void reading_loop(LineReader& reader) {
  thread_struct* ctx = reader.ctx;
  ImportRun* run = reader.run;
  size_t length = read_more(reader, 0, 0);
  PROPAGATE(ctx);
  if (length == 0 && !reader.source->state.check_seen_data &&
      !ctx->config->allow_empty_log_source) {
    RAISE_ERROR(ctx, "{ERROR_NO_DATA_IN_LOG_SOURCE}");
    return;
  }
  bool end_of_data = length == 0;
  bool drop_line_feed = false;  // a CR ended the data so far: an LF right after it is its pair
  bool discarding = false;      // the rest of an over-long line is skipped
  size_t start = 0;
  LineEndScanner line_ends;
  while (!reader.stop) {
    char* buffer = reader.data;
    size_t end = line_ends.next(buffer, start, length);
    if (end < length) {
      char terminator = buffer[end];
      buffer[end] = 0;
      size_t next = end + 1;
      if (terminator == '\r') {
        if (next < length && buffer[next] == '\n')
          next++;
        else if (next == length)
          drop_line_feed = true;
      }
      if (discarding) {
        discarding = false;
      } else {
        reader.line_log_name = log_name_at(reader, start);
        handle_line(reader, buffer + start, end - start, line_ends.has_percent(buffer, start, end));
      }
      PROPAGATE(ctx);
      start = next;
      continue;
    }

    // No line end in the buffer: the rest is the start of a line.
    size_t partial = length - start;
    if (end_of_data) {
      buffer[length] = 0;  // reserve and block_place keep a byte for it
      reader.line_log_name = log_name_at(reader, start);
      if (partial > 0 && !discarding)
        handle_line(reader, buffer + start, partial, line_ends.has_percent(buffer, start, length));
      PROPAGATE(ctx);
      break;
    }
    if (discarding) {
      partial = 0;
    } else if ((long long)partial > run->max_line_length) {
      flush_blank_lines(reader);
      PROPAGATE(ctx);
      reject_long_line(reader);
      discarding = true;
      partial = 0;
    }
    reader.carried_log_name = log_name_at(reader, start);
    reader.carried = partial;
    size_t n = read_more(reader, start, partial);
    start = 0;
    line_ends.forget();
    PROPAGATE(ctx);
    length = partial + n;
    if (n == 0) {
      end_of_data = true;
      continue;
    }
    if (reader.source->block_starts_stream) {
      // Another log begins (read_more ended the line carried over).
      drop_line_feed = false;
      discarding = false;
      start = partial;
    }
    if (drop_line_feed) {
      if (partial == 0 && reader.data[0] == '\n') start = 1;
      drop_line_feed = false;
    }
  }
}

}  // namespace

bool log_expression_compiles(thread_struct* ctx, const sstring& text) {
  GlobalDateExpression expression;
  bool compiles = compile_global_date_expression(ctx, text, expression);
  free_global_date_expression(ctx, expression);
  return compiles;
}

void apply_filename_date_expression(thread_struct* ctx, const char* pathname) {
  LineReader* reader = active_reader;
  bool reading = reader && reader->ctx == ctx;
  // The lines of the log before, some still on their way, keep its day.
  if (reading && log_file_day_differs(pathname)) {
    settle_entries_handed_on(ctx, reader->run);
    PROPAGATE(ctx);
  }
  take_log_file_time(pathname);
  if (!reading || !reader->filename_date_expression.made) return;
  apply_global_date_expression(ctx, reader->run, reader->filename_date_expression, pathname);
  PROPAGATE(ctx);
}

std::string_view date_line_date(thread_struct* ctx, std::string_view line) {
  if (line.empty()) return {};
  if (line[0] == '#') {
    if (ctx->config->ignore_format_lines || !starts_with(line, "#Date: ")) return {};
    std::string_view rest = line.substr(7);
    return rest.substr(0, 10);
  }
  if (line[0] != '-' || line.size() <= 22 || !starts_with(line, "--- ") ||
      line.substr(line.size() - 4) != " ---")
    return {};
  for (size_t i = 4; i <= 9; i++)
    if (!is_letter(line[i])) return {};
  size_t blank = line.find(' ', 8);
  if (blank == std::string_view::npos) return line.substr(0, 8);
  return line.substr(blank + 1, 8);
}

void read_log_lines(thread_struct* ctx, ImportRun* run, LogSource* source) {
  globals_struct* globals = ctx->globals;
  globals->log_entries_processed = 0;
  globals->log_bytes_processed = 0;
  run->lines_read = 0;
  run->log_starts.clear();

  bool waiting_page = !run->sample_mode && wants_waiting_page(ctx);
  if (waiting_page) {
    sstring message = source->reading_message();
    PROPAGATE(ctx);
    write_reading_log_page(ctx, message);
    PROPAGATE(ctx);
  }
  if (!run->sample_mode) {
    if (debug_stream(ctx, DEBUG_LOG_READING)) {
      sstring message = source->reading_message();
      const char* expanded = expand_text(ctx, message.c_str());
      PROPAGATE(ctx);
      write_debug_line(ctx, DEBUG_LOG_READING, (std::string(expanded) + "\n").c_str());
    }
    double total = source->total_size();
    start_progress(ctx, source->progress_bar_label().c_str(), total < 0 ? -1 : total / 1000);
    PROPAGATE(ctx);
    update_progress(ctx, 0);
    PROPAGATE(ctx);
    if (run->pipeline) {
      start_progress_thread(ctx, run->pipeline);
      PROPAGATE(ctx);
    }
  }

  LineReader reader;
  reader.ctx = ctx;
  reader.run = run;
  reader.source = source;
  reader.waiting_page = waiting_page;
  reader.last_padding = process_clock();
  // A source holds back the last byte of a full block: a block is 2 bytes or more.
  if (ctx->config->log_block_size > 0)
    reader.block_size = size_t(std::max(ctx->config->log_block_size, 2));
  if (!compile_global_date_expression(ctx, ctx->config->global_date_regular_expression,
                                      reader.date_expression))
    name_option_in_error(ctx, "{ERROR_STORED_OPTION_VALUE}", "global_date_regular_expression");
  else if (!compile_global_date_expression(ctx,
                                           ctx->config->global_date_filename_regular_expression,
                                           reader.filename_date_expression))
    name_option_in_error(ctx, "{ERROR_STORED_OPTION_VALUE}",
                         "global_date_filename_regular_expression");
  if (ctx->error_pending) {
    free_global_date_expression(ctx, reader.date_expression);
    PROPAGATE(ctx);
  }
  begin_log_format_headers(ctx);
  // The source names each file it opens, on this thread, to this reader.
  active_reader = &reader;
  source->open();
  if (!ctx->error_pending) reading_loop(reader);
  active_reader = nullptr;
  free_global_date_expression(ctx, reader.date_expression);
  free_global_date_expression(ctx, reader.filename_date_expression);
  SFREE(reader.buffer);
  PROPAGATE(ctx);
}
