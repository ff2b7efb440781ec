// grep_log_source: the local file-set source. Each file is read through one
// decoder (log_decoders) into the caller's block; nothing is copied per line.
// Files are read (and decoded) ahead on threads of their own, the next file's
// from the time the current one is opened. Used by the reading thread only;
// regcomp, regexec and regfree of the pattern hold regex_lock.
#include "sources/grep_log_source.h"

#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/pithreads.h"
#include "core/process_record.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "sources/held_last_line.h"
#include "web/progress_state.h"

namespace {

void debug_line(thread_struct* ctx, const std::string& text) {
  if (!debug_stream(ctx, DEBUG_LOG_READING)) return;
  write_debug_line(ctx, DEBUG_LOG_READING, (text + "\n").c_str());
}

}  // namespace

GrepLogSource::GrepLogSource(thread_struct* context, const sstring& folder, const sstring& pattern,
                             int regexp, int recurse_folders, int check_seen_data)
    : LogSource(context), directory(folder), recurse(recurse_folders) {
  state.check_seen_data = check_seen_data;
  if (regexp) {
    pattern_regexp = pattern;
  } else if (!pattern.contains('*') && !pattern.contains('?')) {
    exact = 1;
    exact_name = pattern;
    pattern_regexp = ".*";
  } else {
    wildcard_to_regexp(pattern_regexp, pattern, true);
  }
  int result;
  {
    MutexLockHolder hold(ctx, &process_record().regex_lock);
    result = regcomp(&compiled_pattern, pattern_regexp.c_str(), REG_EXTENDED | REG_NOSUB);
  }
  if (result != 0) {
    RAISE_ERROR(ctx, "{ERROR_COMPILING_REGEXP_LOGSOURCE}", pattern_regexp.c_str());
    return;
  }
  pattern_compiled = 1;
}

GrepLogSource::~GrepLogSource() {
  if (pattern_compiled) {
    MutexLockHolder hold(ctx, &process_record().regex_lock);
    regfree(&compiled_pattern);
  }
}

void GrepLogSource::scan_zip_sizes(const sstring& path) {
  // An archive that cannot be listed is reported when it is read (a warning);
  // here it only makes the total unknown, so the other files are still read.
  unzFile archive = unzOpen64(path.c_str());
  if (!archive) {
    size_unknown = 1;
    return;
  }
  int result = unzGoToFirstFile(archive);
  while (result == UNZ_OK) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
      break;
    total_bytes += double(info.uncompressed_size);
    result = unzGoToNextFile(archive);
  }
  unzClose(archive);
  if (result != UNZ_OK && result != UNZ_END_OF_LIST_OF_FILE) size_unknown = 1;
}

void GrepLogSource::scan_directory(const sstring& folder) {
  sstring cleaned;
  clean_pathname(cleaned, ctx, folder);
  if (!cleaned.empty() && !cleaned.ends_with('/')) cleaned += "/";
  struct stat folder_status;
  if (stat(cleaned.empty() ? "." : cleaned.c_str(), &folder_status) == 0) {
    // A folder reached twice (a link back up the tree) is scanned once.
    auto key = std::make_pair(uint64_t(folder_status.st_dev), uint64_t(folder_status.st_ino));
    if (!scanned_folders.insert(key).second) return;
  }
  std::vector<sstring> candidates;
  if (exact) {
    if (file_exists(ctx, (cleaned + exact_name).c_str())) candidates.push_back(exact_name);
  } else {
    DIR* dir = open_directory(cleaned.empty() ? "." : cleaned.c_str());
    if (!dir) {
      // The profile's log source names a folder that is not there, or that
      // this user may not read: the profile's to mend, not the program's.
      int err = errno;
      RAISE_ERROR_OF(ctx, ErrorKind::Conflict, "{ERROR_READ_DIR_CONTENTS}", folder.c_str(),
                     errno_text(err));
      return;
    }
    while (char* name = next_directory_entry(ctx, dir, cleaned.c_str(), false))
      candidates.push_back(name);
    close_directory(dir);
  }
  for (const sstring& name : candidates) {
    sstring path = cleaned + name;
    struct stat status;
    if (stat(path.c_str(), &status) != 0) continue;  // vanished, or a dangling link
    if (S_ISDIR(status.st_mode)) {
      if (recurse) {
        scan_directory(path + "/");
        PROPAGATE(ctx);
      }
      continue;
    }
    int matched;
    {
      MutexLockHolder hold(ctx, &process_record().regex_lock);
      matched = regexec(&compiled_pattern, name.c_str(), 0, nullptr, 0) == 0;
    }
    if (!matched) continue;
    file_names.push_back(path);
    LogCompression kind = log_compression_of(name);
    if (kind == LogCompression::gzip || kind == LogCompression::bzip2) {
      size_unknown = 1;
    } else if (kind == LogCompression::zip) {
      scan_zip_sizes(path);
    } else {
      total_bytes += double(status.st_size);
    }
    if (long(status.st_mtime) > newest_mtime) newest_mtime = long(status.st_mtime);
  }
}

void GrepLogSource::list_files() {
  scanned_folders.clear();
  total_bytes = 0;
  size_unknown = 0;
  scan_directory(directory);
  PROPAGATE(ctx);
  if (size_unknown) total_bytes = -1;
}

void GrepLogSource::open() {
  closed = 0;
  file_names.clear();
  list_files();
  PROPAGATE(ctx);
  if (exact && file_names.empty()) {
    // The full path tried: a relative one is read from the current folder.
    sstring name = absolute_path(directory + exact_name);  // a parameter is literal text
    RAISE_ERROR(ctx, "{ERROR_LOG_FILE_DOES_NOT_EXIST}", name.c_str());
    return;
  }
  drop_file();
  next_decoder.reset();
  file_index = -1;
}

void GrepLogSource::close_stream() {
  if (decoder && decoder->holds_place()) retired = std::move(decoder);
  decoder.reset();
}

void GrepLogSource::drop_file() {
  close_stream();
  line_tail.clear();
}

void GrepLogSource::close() {
  if (closed) return;
  closed = 1;
  drop_file();
  retired.reset();
  next_decoder.reset();
}

void GrepLogSource::end_damaged_file(const char* reason) {
  sstring name = current_pathname;
  if (!decoder->member.empty()) name += sstring(" (member ") + decoder->member + ")";
  warn_log_data_unreadable(this, name.c_str(), file_offset, reason);
  drop_file();
}

bool GrepLogSource::open_next_file(LogReadState& read_state) {
  for (;;) {
    file_index++;
    if (file_index >= int(file_names.size())) {
      finished = 1;
      return false;
    }
    current_pathname = file_names[size_t(file_index)];
    if (ctx->config->skip_processed_filenames_on_update && read_state.check_seen_data &&
        is_file_processed(ctx, current_pathname))
      continue;
    mark_file_processed(ctx, current_pathname);
    if (is_directory(ctx, current_pathname.c_str())) {
      RAISE_ERROR(ctx, "{ERROR_LOG_FILE_IS_DIRECTORY}", current_pathname.c_str());
      return false;
    }
    sstring label = progress_bar_label();
    PROPAGATE(ctx, false);
    {
      // A multi-threaded import's progress thread shows the label meanwhile.
      MutexLockHolder hold(ctx, &process_record().progress_lock);
      progress_state(ctx).progress_label = label;
    }
    debug_line(ctx, label.c_str());
    const char* path = current_pathname.c_str();
    LogCompression kind = log_compression_of(current_pathname);
    if (kind == LogCompression::gzip)
      debug_line(ctx, std::string("Opening gzip file") + path + " for reading");
    else if (kind == LogCompression::bzip2)
      debug_line(ctx, std::string("Opening bzip file") + path + " for reading");
    else if (kind == LogCompression::none)
      debug_line(ctx, std::string("Opening file") + path + " for reading");
    if (kind != LogCompression::none) size_unknown = 1;
    // A decoder started while the previous file was read.
    if (next_decoder && next_decoder_path == current_pathname) decoder = std::move(next_decoder);
    next_decoder.reset();
    if (!decoder) {
      std::string reason;
      bool damaged = false;
      decoder = open_log_decoder(path, kind, reason, damaged);
      if (damaged) {
        // Readable, but not what the name says: reported and passed.
        file_offset = 0;
        warn_log_data_unreadable(this, path, 0, reason.c_str());
        continue;
      }
      if (!decoder) {
        RAISE_ERROR(ctx, "{ERROR_READ_FILE}", path);
        return false;
      }
      decoder = decode_ahead(ctx, std::move(decoder));
    }
    start_next_decoder(read_state);
    file_offset = 0;
    line_open = false;
    apply_filename_date(ctx, current_pathname);
    PROPAGATE(ctx, false);
    read_state.bytes_read = 0;
    read_state.checksum_pending = 1;
    read_state.new_stream = 1;
    return true;
  }
}

void GrepLogSource::start_next_decoder(const LogReadState& read_state) {
  size_t index = size_t(file_index) + 1;
  if (!threads_enabled || index >= file_names.size()) return;
  const sstring& name = file_names[index];
  LogCompression kind = log_compression_of(name);
  if (ctx->config->skip_processed_filenames_on_update && read_state.check_seen_data &&
      is_file_processed(ctx, name))
    return;
  std::string reason;
  bool damaged = false;
  std::unique_ptr<LogDecoder> opened = open_log_decoder(name.c_str(), kind, reason, damaged);
  if (!opened) return;  // reported when the file's turn comes
  next_decoder = decode_ahead(ctx, std::move(opened));
  next_decoder_path = name;
}

char* GrepLogSource::raw_place(int before, int len) {
  retired.reset();
  // The tail held back goes before the decoder's data.
  int have = int(line_tail.size());
  if (!decoder || skipping || have >= len) return nullptr;
  char* place = decoder->place_for(before + have, len - have);
  return place ? place - have : nullptr;
}

int GrepLogSource::read_raw(LogReadState& read_state, char* buf, int len) {
  for (;;) {
    if (!decoder) {
      // The current stream is exhausted: a skip ends with it.
      if (skipping && file_index >= 0) return 0;
      if (!open_next_file(read_state)) {
        PROPAGATE(ctx, 0);
        return 0;
      }
    }
    int have = int(line_tail.size());
    if (have >= len) {
      memcpy(buf, line_tail.data(), size_t(len));
      line_tail.erase(0, size_t(len));
      file_offset += uint64_t(len);
      line_open = true;  // the tail holds no line end
      return len;
    }
    if (have > 0) memcpy(buf, line_tail.data(), size_t(have));
    line_tail.clear();
    int n = decoder->read(buf + have, len - have);
    if (n < 0) {
      // The tail held back is part of a line the damage cut: it is dropped
      // with the unread rest, and the next update reads that line whole.
      end_damaged_file(decoder->reason.c_str());
      if (skipping) return 0;
      continue;
    }
    if (n == 0) {
      close_stream();
      bool held = !skipping && holds_back_last_line(read_state, buf, have);
      if (have > 0 && !held) {
        // The file's last line, without a line end: the reader ends it with
        // the file.
        if (file_index + 1 >= int(file_names.size())) finished = 1;
        file_offset += uint64_t(have);
        return have;
      }
      if (skipping) return 0;
      continue;
    }
    int total = have + n;
    // An unterminated tail waits for the rest of its line, so that a file
    // found damaged later never delivers half a line.
    int end = total;
    while (end > 0 && buf[end - 1] != '\n' && buf[end - 1] != '\r') end--;
    if (end == 0 && total < len) {
      line_tail.assign(buf, size_t(total));  // no line end yet: read on
      continue;
    }
    if (end > 0 && end < total) {
      line_tail.assign(buf + end, size_t(total - end));
      total = end;
    }
    file_offset += uint64_t(total);
    line_open = end == 0;  // a line longer than the block
    return total;
  }
}

bool GrepLogSource::holds_back_last_line(LogReadState& read_state, const char* line, int length) {
  // A line whose start went out in the blocks before (a line longer than a
  // block) is on its way: the rest follows it.
  if (line_open) return false;
  // The file's records go by the checksum its first block got; a file that is
  // this one line has delivered nothing yet, and the line's start is its key.
  sstring checksum = read_state.checksum;
  unsigned checksum_size = read_state.checksum_size;
  if (file_offset == 0) {
    if (length == 0) return false;
    held_line_key(line, uint64_t(length), checksum, checksum_size);
    // Read by an update before: it goes on, to be skipped as processed.
    if (read_state.check_seen_data && stream_processed_through(ctx, checksum, uint64_t(length)))
      return false;
  }
  if (length == 0 || log_compression_of(current_pathname) != LogCompression::none) {
    // Ended by a line end, or a compressed file, which is written whole.
    forget_held_line(ctx, checksum);
    return false;
  }
  uint64_t seen = file_offset + uint64_t(length);
  if (read_state.check_seen_data && held_line_unchanged(ctx, checksum, seen)) {
    forget_held_line(ctx, checksum);
    return false;
  }
  hold_last_line(ctx, checksum, checksum_size, file_offset, seen);
  return true;
}

double GrepLogSource::total_size() {
  if (total_bytes == 0) {
    list_files();
    PROPAGATE(ctx, -1);
  }
  return total_bytes;
}

long GrepLogSource::last_modified() {
  file_names.clear();
  newest_mtime = 0;
  list_files();
  PROPAGATE(ctx, 0);
  return newest_mtime;
}

sstring GrepLogSource::reading_message() {
  if (exact) {
    set_language_variable(ctx, "PARAM1", directory);
    set_language_variable(ctx, "PARAM2", exact_name);
    PROPAGATE(ctx, sstring());
    return sstring(expand_text(ctx, "{MSG_READING_LOG_FILE}"));
  }
  set_language_variable(ctx, "PARAM1", directory);
  set_language_variable(ctx, "PARAM2", pattern_regexp);
  PROPAGATE(ctx, sstring());
  return sstring(expand_text(ctx, "{MSG_READING_LOG_REGEXP}"));
}

sstring GrepLogSource::progress_bar_label() {
  set_language_variable(ctx, "PARAM1", current_pathname);
  PROPAGATE(ctx, sstring());
  return sstring(expand_text(ctx, "{PROGRESS_BAR_READING_LOG_FILE}"));
}
