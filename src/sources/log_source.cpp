// log_source: block delivery shared by every kind of source, the record of
// processed data and the processed-file list. Used by the reading thread
// only; the seen-data list belongs to that thread's configuration record.
// Layout of seendata: docs/run_files.md.
#include "sources/log_source.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_struct.h"
#include "config/database_settings.h"
#include "config/language_module.h"
#include "config/task_log.h"
#include "config/text_expander.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/md5.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database_rebuild.h"
#include "database/database_writer.h"
#include "database/field_model.h"
#include "web/progress_bar.h"
#include "web/progress_state.h"

LogSourceHandlers log_source_handlers;

namespace {

// skip reads through one buffer: pieces of SKIP_PIECE bytes plus the held byte.
constexpr int SKIP_PIECE = 100000;

std::string number_text(uint64_t n) { return std::to_string(n); }

void debug_line(thread_struct* ctx, const std::string& text) {
  if (!debug_stream(ctx, DEBUG_LOG_READING)) return;
  write_debug_line(ctx, DEBUG_LOG_READING, (text + "\n").c_str());
}

bool is_hex_checksum(const char* text, size_t length) {
  if (length != 32) return false;
  for (size_t i = 0; i < length; i++)
    if (!strchr("0123456789abcdef", text[i])) return false;
  return true;
}

// One line of seendata without its line end; false at the end of the file.
bool read_seen_data_line(FILE* file, std::string& line) {
  char buffer[100];
  if (!fgets(buffer, sizeof buffer, file)) return false;
  line = buffer;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return true;
}

bool parse_decimal(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  errno = 0;
  value = strtoull(text.c_str(), nullptr, 10);
  return errno == 0;
}

FieldModel* field_model(thread_struct* ctx) {
  return ctx->globals ? field_model_of(ctx) : nullptr;
}

// The processed-file list lives with the database settings.
DatabaseSettings* database_settings(thread_struct* ctx) {
  return ctx->globals ? database_settings_of(ctx) : nullptr;
}

// The name as the processed-file list stores it: double quotes become underscores.
sstring stored_file_name(const sstring& name) {
  sstring stored = name;
  for (int i = 0; i < stored.size(); i++)
    if (stored.char_at(i) == '"') stored.set_char_at(i, '_');
  return stored;
}

// Says, on the terminal and in the TaskLog, that the record of processed data
// could not be read: the import then reads every source from its start.
void warn_seen_data_unreadable(thread_struct* ctx, const sstring& path, const char* reason) {
  std::string text = std::string("Warning: the record of processed log data ") + path.c_str() +
                     " could not be read (" + reason +
                     "); every log source is read from its start, and what was processed "
                     "before is counted again.";
  write_debug_line(ctx, DEBUG_ALWAYS, (text + "\n").c_str());
  append_task_log(ctx, "WARNING", ctx->config->configuration_mode.c_str(),
                  ctx->config->config_name.c_str(), "", "", "", text.c_str());
}

}  // namespace

LogSource::LogSource(thread_struct* context) : ctx(context) {}

LogSource::~LogSource() = default;

int LogSource::read_raw_block(LogReadState& read_state, char* buf, int len) {
  int count;
  if (finished && pending_new_stream.empty()) {
    // A byte held when the source reported its end is its last line end.
    if (!byte_held || skipping) return 0;
    buf[0] = held_byte;
    byte_held = 0;
    count = 1;
  } else if (!pending_new_stream.empty()) {
    // The data of a stream that began while the previous stream's last byte
    // was held: it is delivered as a block of its own, so every stream starts
    // a block and its checksum covers its own bytes only.
    count = int(pending_new_stream.size());
    memcpy(buf, pending_new_stream.data(), size_t(count));
    pending_new_stream.clear();
    block_starts_stream = 1;
    read_state.bytes_read = 0;
    read_state.checksum_pending = 1;
    read_state.new_stream = 1;
  } else {
    int offset = byte_held ? 1 : 0;
    if (byte_held) buf[0] = held_byte;
    uint64_t bytes_read_before = read_state.bytes_read;
    int checksum_pending_before = read_state.checksum_pending;
    int new_stream_before = read_state.new_stream;
    read_state.new_stream = 0;
    int n = len > 0 ? read_raw(read_state, buf + offset, len) : 0;
    bool stream_began = read_state.new_stream;
    read_state.new_stream |= new_stream_before;
    PROPAGATE(ctx, 0);
    if (n == 0) {
      if (skipping) return 0;  // the held byte waits for the data after the skip
      count = offset;
      byte_held = 0;
    } else if (byte_held && stream_began) {
      // The held byte ends the previous stream: deliver it alone, in that
      // stream's state, and keep the new stream's data for the next call.
      pending_new_stream.assign(buf + 1, size_t(n));
      if (n == len) {
        held_byte = pending_new_stream.back();
        pending_new_stream.pop_back();
      } else {
        byte_held = 0;
      }
      read_state.bytes_read = bytes_read_before;
      read_state.checksum_pending = checksum_pending_before;
      read_state.new_stream = new_stream_before;
      count = 1;
      if (pending_new_stream.empty()) {
        // The new stream held its only byte: announce it with that byte.
        pending_new_stream.assign(1, held_byte);
        byte_held = 0;
      }
    } else {
      if (stream_began) block_starts_stream = 1;
      count = n + offset;
      if (n == len) {
        held_byte = buf[count - 1];
        byte_held = 1;
        count--;
      } else {
        byte_held = 0;
      }
    }
  }
  // Skipped data is never looked at; a held byte is replaced when delivered.
  if (!skipping)
    for (char* p = static_cast<char*>(memchr(buf, 0, size_t(count))); p;
         p = static_cast<char*>(memchr(p, 0, size_t(buf + count - p))))
      *p = '@';
  if (debug_stream(ctx, DEBUG_LOG_READING))
    debug_line(ctx, "Read " + number_text(uint64_t(count)) + " bytes of data from log source");
  return count;
}

char* LogSource::block_place(int before, int len) {
  // Only the plain step of read_raw_block: the held byte, then new data.
  if (skipping || finished || !pending_new_stream.empty()) return nullptr;
  int offset = byte_held ? 1 : 0;
  char* place = raw_place(before + offset, len);
  return place ? place - offset : nullptr;
}

int LogSource::read_block(char* buf, int len) {
  // A loop rather than a call of itself: every skip over processed data starts
  // the next block, however many times the records match.
  block_starts_stream = 0;
  for (;;) {
    uint64_t previous_bytes_read = state.bytes_read;
    int count = read_raw_block(state, buf, len);
    PROPAGATE(ctx, 0);
    if (count > 0 && file_started(state) && !state.checksum.empty()) {
      record_seen_data(ctx, state.checksum, state.checksum_size, previous_bytes_read);
      state.checksum = sstring();
    }
    if (count > 0 && file_started(state)) state.lines_skipped = 0;
    state.bytes_read += uint64_t(count);
    if (count < len) record_seen_data(ctx, state.checksum, state.checksum_size, state.bytes_read);
    if (!ctx->config->seen_data) load_seen_data(ctx);
    if (count == 0 || !state.checksum_pending) {
      state.new_stream = 0;
      return count;
    }

    sstring full_digest;  // the digest of the first 16384 bytes, computed once
    bool matched = false;
    bool read_again = false;
    for (const SeenDataRecord& record : *ctx->config->seen_data) {
      if (debug_stream(ctx, DEBUG_LOG_READING))
        debug_line(ctx, std::string("Checking this log data against checksum ") +
                            record.checksum.c_str() + ", size " +
                            number_text(record.checksum_size));
      if (record.checksum_size > unsigned(count)) continue;
      sstring digest;
      if (record.checksum_size == SEEN_DATA_CHECKSUM_SIZE) {
        if (full_digest.empty()) full_digest = md5_hex_of_buffer(buf, SEEN_DATA_CHECKSUM_SIZE);
        digest = full_digest;
      } else {
        digest = md5_hex_of_buffer(buf, record.checksum_size);
      }
      if (debug_stream(ctx, DEBUG_LOG_READING))
        debug_line(ctx, "Got checksum of first " + number_text(record.checksum_size) +
                            " bytes: " + digest.c_str());
      if (!state.check_seen_data || digest != record.checksum) continue;
      if (state.new_stream || state.checksum.empty()) state.checksum = digest;
      uint64_t processed = record.bytes_processed;
      if (debug_stream(ctx, DEBUG_LOG_READING))
        debug_line(ctx, "We've seen this log data before; we're already processed " +
                            number_text(processed) + " of it");
      matched = true;
      uint64_t skipped = std::min(processed, uint64_t(count));
      state.lines_skipped += uint64_t(std::count(buf, buf + skipped, '\n'));
      if (uint64_t(count) < processed) {
        uint64_t rest = processed - uint64_t(count);
        if (debug_stream(ctx, DEBUG_LOG_READING))
          debug_line(ctx, "Skipping " + number_text(rest) + " bytes of this log data");
        skip(state, rest);
        PROPAGATE(ctx, 0);
        state.bytes_read += rest;
        state.checksum_pending = 1;
        state.new_stream = 0;
        read_again = true;
      } else {
        memmove(buf, buf + processed, size_t(uint64_t(count) - processed));
        state.checksum_pending = 1;
        state.new_stream = 0;
        count -= int(processed);
        read_again = count == 0;
      }
      break;
    }
    if (matched) {
      if (read_again) continue;
      return count;
    }
    if (state.new_stream) {
      if (!full_digest.empty()) {
        state.checksum = full_digest;
        state.checksum_size = SEEN_DATA_CHECKSUM_SIZE;
      } else if (unsigned(count) >= SEEN_DATA_CHECKSUM_SIZE) {
        state.checksum = md5_hex_of_buffer(buf, SEEN_DATA_CHECKSUM_SIZE);
        state.checksum_size = SEEN_DATA_CHECKSUM_SIZE;
      } else {
        state.checksum = md5_hex_of_buffer(buf, size_t(count));
        state.checksum_size = unsigned(count);
      }
    }
    state.checksum_pending = 0;
    state.new_stream = 0;
    return count;
  }
}

void LogSource::skip(LogReadState& read_state, uint64_t n) {
  globals_struct* globals = ctx->globals;
  sstring saved_label = progress_state(globals).progress_label;
  double saved_maximum = progress_state(globals).progress_maximum;
  start_progress(ctx, expand_text(ctx, "Skipping previously seen data"), double(n));
  PROPAGATE(ctx);
  if (debug_stream(ctx, DEBUG_LOG_READING))
    debug_line(ctx, "Skipping " + number_text(n) + " bytes of previously-seen log data");
  std::string buffer(size_t(SKIP_PIECE) + 1, '\0');
  uint64_t done = 0;
  while (done < n) {
    uint64_t remaining = n - done;
    if (remaining == 1 && byte_held) {
      // The held byte is the last one to skip: it is consumed as it is. A read
      // for it would find the stream's end, and the byte would be delivered
      // after all, as a line of its own.
      if (held_byte == '\n') read_state.lines_skipped++;
      byte_held = 0;
      done = n;
      break;
    }
    int piece = remaining < uint64_t(SKIP_PIECE) ? int(remaining) : SKIP_PIECE;
    skipping = 1;
    int got = read_raw_block(read_state, buffer.data(), piece);
    skipping = 0;
    PROPAGATE(ctx);
    if (got == 0) break;  // the stream ended early: the rest is read normally
    read_state.lines_skipped += uint64_t(std::count(buffer.data(), buffer.data() + got, '\n'));
    done += uint64_t(got);
    update_progress(ctx, double(done));
    PROPAGATE(ctx);
  }
  finish_progress(ctx);
  start_progress(ctx, saved_label.c_str(), saved_maximum);
  PROPAGATE(ctx);
}

void warn_log_data_unreadable(LogSource* source, const char* name, uint64_t offset,
                              const char* reason) {
  thread_struct* ctx = source->ctx;
  std::string offset_text = number_text(offset);
  // The text is built plainly: a warning must come out even when the
  // language module cannot be loaded.
  std::string text =
      std::string("Warning: the log data of ") + name + " could not be read beyond byte " +
      offset_text + " (" + reason +
      "); the rest of it is not processed and will be read again by the next update.";
  source->warnings.emplace_back(text.c_str(), int(text.size()));
  write_debug_line(ctx, DEBUG_ALWAYS, (text + "\n").c_str());
}

// ---------------------------------------------------------------------------
// The record of processed data.

void record_seen_data(thread_struct* ctx, const sstring& checksum, unsigned checksum_size,
                      uint64_t bytes_processed) {
  if (checksum.empty()) return;
  if (!ctx->config->seen_data) load_seen_data(ctx);
  for (SeenDataRecord& record : *ctx->config->seen_data) {
    if (record.checksum == checksum) {
      record.bytes_processed = bytes_processed;
      return;
    }
  }
  SeenDataRecord record;
  record.checksum = checksum;
  record.checksum_size = checksum_size;
  record.bytes_processed = bytes_processed;
  ctx->config->seen_data->push_back(record);
}

sstring seen_data_path(thread_struct* ctx) {
  FieldModel* model = field_model(ctx);
  sstring directory = model && !model->database_directory.empty() ? model->database_directory
                                                                  : ctx->config->database_directory;
  if (!directory.empty() && !directory.ends_with('/')) directory += "/";
  return directory + "seendata";
}

namespace {

// What reading a seendata file found besides its whole records.
struct SeenDataReading {
  bool missing = false;
  int read_error = 0;        // errno: the file is there but could not be read
  size_t damaged = 0;        // records passed over: a value out of range, or cut short
  size_t first_damaged = 0;  // the number of the first of them, from 1
};

// The whole records of the seendata file at path, appended to records.
SeenDataReading read_seen_data_records(const sstring& path, std::vector<SeenDataRecord>& records) {
  SeenDataReading found;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) {
    if (errno == ENOENT)
      found.missing = true;
    else
      found.read_error = errno;
    return found;
  }
  std::string size_line, bytes_line, checksum_line;
  for (size_t number = 1; read_seen_data_line(file, size_line); number++) {
    uint64_t size = 0, bytes = 0;
    bool whole = read_seen_data_line(file, bytes_line) && read_seen_data_line(file, checksum_line) &&
                 parse_decimal(size_line, size) && size >= 1 && size <= SEEN_DATA_CHECKSUM_SIZE &&
                 parse_decimal(bytes_line, bytes) &&
                 is_hex_checksum(checksum_line.c_str(), checksum_line.size());
    if (!whole) {
      if (found.damaged++ == 0) found.first_damaged = number;
      continue;
    }
    SeenDataRecord record;
    record.checksum = sstring(checksum_line.c_str(), int(checksum_line.size()));
    record.checksum_size = unsigned(size);
    record.bytes_processed = bytes;
    records.push_back(record);
  }
  if (ferror(file)) {
    found.read_error = errno;
    records.clear();
  }
  fclose(file);
  return found;
}

// Why the file read cannot tell what was processed ("" when it can), as the
// words that follow the file's name in {ERROR_SEEN_DATA_NOT_WHOLE}; "" with
// the error pending when the language text cannot be expanded.
std::string seen_data_fault(thread_struct* ctx, const SeenDataReading& found, size_t records) {
  const char* key = found.read_error  ? "{SEEN_DATA_UNREADABLE}"
                    : found.damaged   ? "{SEEN_DATA_DAMAGED_RECORD}"
                    : found.missing   ? "{SEEN_DATA_MISSING}"
                    : records == 0    ? "{SEEN_DATA_EMPTY}"
                                      : nullptr;
  if (!key) return std::string();
  const char* said = expand_text(ctx, key);
  PROPAGATE(ctx, std::string());
  std::string text = said;
  if (found.read_error) text += std::string(" (") + strerror(found.read_error) + ")";
  if (found.damaged && !found.read_error) text += " (record " + number_text(found.first_damaged) + ")";
  return text;
}

}  // namespace

void load_seen_data(thread_struct* ctx) {
  if (ctx->config->seen_data) return;
  ctx->config->seen_data = new std::vector<SeenDataRecord>;
  sstring path = seen_data_path(ctx);
  SeenDataReading found = read_seen_data_records(path, *ctx->config->seen_data);
  // No record yet is a first import; a record that is there but cannot be
  // read would count every log again without a word.
  if (found.read_error) warn_seen_data_unreadable(ctx, path, strerror(found.read_error));
}

bool load_seen_data_for_update(thread_struct* ctx) {
  delete ctx->config->seen_data;
  ctx->config->seen_data = new std::vector<SeenDataRecord>;
  std::vector<SeenDataRecord>& records = *ctx->config->seen_data;
  sstring path = seen_data_path(ctx);
  SeenDataReading found = read_seen_data_records(path, records);
  std::string fault = seen_data_fault(ctx, found, records.size());
  PROPAGATE(ctx, false);
  if (fault.empty()) return true;
  // An empty database has nothing to count twice: every log is read whole.
  bool holds_entries = database_holds_entries(ctx);
  PROPAGATE(ctx, false);
  if (!holds_entries) return true;
  // Which of the log data the database holds cannot be told: the update
  // stops rather than count it again.
  RAISE_ERROR(ctx, "{ERROR_SEEN_DATA_NOT_WHOLE}", absolute_path(path), fault, ctx->config->config_name);
  return false;
}

void write_seen_data_file(thread_struct* ctx) {
  if (!ctx->config->seen_data) load_seen_data(ctx);
  std::string text;
  for (const SeenDataRecord& record : *ctx->config->seen_data) {
    text += number_text(record.checksum_size) + "\n" + number_text(record.bytes_processed) + "\n" +
            record.checksum.c_str() + "\n";
  }
  sstring path = seen_data_path(ctx);
  sstring temp_path;
  FILE* file = open_replacement_file(ctx, path.c_str(), temp_path, default_file_permissions(ctx));
  if (!file) {
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", path.c_str());
    return;
  }
  if (fwrite(text.data(), 1, text.size(), file) != text.size()) {
    abandon_replacement_file(file, temp_path);
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", path.c_str());
    return;
  }
  commit_replacement_file(ctx, file, temp_path, path.c_str(), database_files_synced_one_by_one(ctx));
  PROPAGATE(ctx);
}

// ---------------------------------------------------------------------------
// The processed-file list: "|!|" + name + "|!|" + name + "|!|" ...; lists of
// older versions separate with "&|&".

bool is_file_processed(thread_struct* ctx, const sstring& name) {
  DatabaseSettings* model = database_settings(ctx);
  if (!model) return false;
  sstring stored = stored_file_name(name);
  const char* separators[] = {"|!|", "&|&"};
  for (const char* before : separators)
    for (const char* after : separators)
      if (model->processed_filenames.contains(sstring(before) + stored + after)) return true;
  return false;
}

void mark_file_processed(thread_struct* ctx, const sstring& name) {
  DatabaseSettings* model = database_settings(ctx);
  // Each name once, however often it is read again by updates.
  if (!model || is_file_processed(ctx, name)) return;
  if (model->processed_filenames.empty()) model->processed_filenames = "|!|";
  model->processed_filenames += stored_file_name(name) + "|!|";
}

void apply_filename_date(thread_struct* ctx, const sstring& pathname) {
  if (!log_source_handlers.apply_filename_date) return;
  log_source_handlers.apply_filename_date(ctx, pathname.c_str());
  PROPAGATE(ctx);
}
