// grep_log_source: the local file-set source and its decoders. Each file is
// read through one decoder (plain, gzip, bzip2, zip) straight into the
// caller's block; nothing is copied per line. Used by the reading thread only;
// regcomp, regexec and regfree of the pattern hold regex_lock.
#include "sources/grep_log_source.h"

#include <bzlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/pithreads.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "core/utilities.h"

namespace {

// Buffer of the compressed input of one decoder: large reads keep the
// decompressor busy between system calls.
constexpr unsigned DECODER_INPUT_BUFFER = 256 * 1024;

bool ends_with_ignoring_case(const sstring& name, const char* extension) {
  size_t length = strlen(extension);
  if (size_t(name.size()) < length) return false;
  return strcasecmp(name.c_str() + name.size() - length, extension) == 0;
}

bool is_gzip_name(const sstring& name) { return ends_with_ignoring_case(name, ".gz"); }
bool is_bzip2_name(const sstring& name) {
  return ends_with_ignoring_case(name, ".bz") || ends_with_ignoring_case(name, ".bz2");
}
bool is_zip_name(const sstring& name) { return ends_with_ignoring_case(name, ".zip"); }

void debug_line(thread_struct* ctx, const std::string& text) {
  if (!debug_stream(ctx, DEBUG_LOG_READING)) return;
  write_debug_line(ctx, DEBUG_LOG_READING, (text + "\n").c_str());
}

}  // namespace

// One open file. read gives > 0 bytes, 0 at the end of the file's data, or
// -1 with reason set when the data is damaged or cannot be read.
struct GrepLogSource::Decoder {
  virtual ~Decoder() = default;
  virtual int read(char* buf, int len) = 0;
  std::string reason;
  sstring member;  // zip: the member being read
};

namespace {

struct PlainDecoder : GrepLogSource::Decoder {
  FILE* file;
  explicit PlainDecoder(FILE* f) : file(f) {}
  ~PlainDecoder() override { fclose(file); }
  int read(char* buf, int len) override {
    size_t n = fread(buf, 1, size_t(len), file);
    if (n == 0 && ferror(file)) {
      reason = strerror(errno);
      return -1;
    }
    return int(n);
  }
};

struct GzipDecoder : GrepLogSource::Decoder {
  gzFile file;
  explicit GzipDecoder(gzFile f) : file(f) { gzbuffer(file, DECODER_INPUT_BUFFER); }
  ~GzipDecoder() override { gzclose(file); }
  int read(char* buf, int len) override {
    int n = gzread(file, buf, unsigned(len));
    if (n > 0) return n;
    int error = Z_OK;
    const char* message = gzerror(file, &error);
    // A truncated file reads as its end with Z_BUF_ERROR set.
    if (n < 0 || error != Z_OK) {
      reason = message && *message ? message : "damaged gzip data";
      return -1;
    }
    return 0;
  }
};

// bzip2 through the stream interface, so that a file of several streams
// (parallel compressors, concatenated files) is read to its end.
struct Bzip2Decoder : GrepLogSource::Decoder {
  FILE* file;
  BZFILE* stream = nullptr;
  bool done = false;
  bool failed = false;  // the decoder could not start: reason is set
  explicit Bzip2Decoder(FILE* f) : file(f) {}
  ~Bzip2Decoder() override {
    int error;
    if (stream) BZ2_bzReadClose(&error, stream);
    fclose(file);
  }
  bool start(void* unused, int unused_count) {
    int error = BZ_OK;
    stream = BZ2_bzReadOpen(&error, file, 0, 0, unused, unused_count);
    if (error != BZ_OK) {
      if (stream) BZ2_bzReadClose(&error, stream);
      stream = nullptr;
      reason = "cannot start the bzip2 decoder";
      return false;
    }
    return true;
  }
  int read(char* buf, int len) override {
    if (failed) return -1;
    while (!done) {
      int error = BZ_OK;
      int n = BZ2_bzRead(&error, stream, buf, len);
      if (error == BZ_OK) {
        if (n > 0) return n;
        continue;
      }
      if (error != BZ_STREAM_END) {
        reason = error == BZ_UNEXPECTED_EOF ? "unexpected end of bzip2 data" : "damaged bzip2 data";
        done = true;
        return -1;
      }
      // The end of one stream: another may follow in the same file.
      void* unused = nullptr;
      int unused_count = 0;
      BZ2_bzReadGetUnused(&error, stream, &unused, &unused_count);
      std::string rest(static_cast<char*>(unused), size_t(unused_count));
      BZ2_bzReadClose(&error, stream);
      stream = nullptr;
      if (rest.empty()) {
        int c = fgetc(file);
        if (c == EOF) {
          done = true;
          if (n > 0) return n;
          break;
        }
        rest.assign(1, char(c));
      }
      if (!start(rest.data(), int(rest.size()))) {
        done = true;
        return -1;
      }
      if (n > 0) return n;
    }
    return 0;
  }
};

// Every member of a zip archive in turn, as one stream.
struct ZipDecoder : GrepLogSource::Decoder {
  unzFile archive;
  bool first = true;
  bool done = false;
  bool member_open = false;
  explicit ZipDecoder(unzFile a) : archive(a) {}
  ~ZipDecoder() override {
    if (member_open) unzCloseCurrentFile(archive);
    unzClose(archive);
  }
  bool open_member() {
    char name[1024];
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) ==
        UNZ_OK)
      member = name;
    if (unzOpenCurrentFile(archive) != UNZ_OK) {
      reason = "cannot open the archive member";
      return false;
    }
    member_open = true;
    return true;
  }
  int read(char* buf, int len) override {
    if (first) {
      first = false;
      int result = unzGoToFirstFile(archive);
      if (result == UNZ_END_OF_LIST_OF_FILE)
        done = true;
      else if (result != UNZ_OK || !open_member()) {
        if (reason.empty()) reason = "damaged zip directory";
        done = true;
        return -1;
      }
    }
    while (!done) {
      int n = unzReadCurrentFile(archive, buf, unsigned(len));
      if (n > 0) return n;
      if (n < 0) {
        reason = "damaged zip member data";
        done = true;
        return -1;
      }
      member_open = false;
      if (unzCloseCurrentFile(archive) == UNZ_CRCERROR) {
        reason = "checksum error in zip member";
        done = true;
        return -1;
      }
      int next = unzGoToNextFile(archive);
      if (next == UNZ_END_OF_LIST_OF_FILE) {
        done = true;
      } else if (next != UNZ_OK || !open_member()) {
        if (reason.empty()) reason = "damaged zip directory";
        done = true;
        return -1;
      }
    }
    return 0;
  }
};

// A compressed file decoded on a thread of its own, a few chunks ahead of the
// reader, so that decompression runs beside the parsing of the data already
// delivered. The chunk queue is guarded by the decoder's own mutex; the inner
// decoder is used by the decoding thread alone until that thread has ended.
class ReadAheadDecoder : public GrepLogSource::Decoder {
 public:
  static constexpr int CHUNK = 1 << 20;
  static constexpr size_t QUEUED_CHUNKS = 2;

  explicit ReadAheadDecoder(GrepLogSource::Decoder* decoder) : inner(decoder) {}
  ~ReadAheadDecoder() override {
    if (handle) {
      pthread_mutex_lock(&mutex);
      stopping = true;
      pthread_cond_broadcast(&changed);
      pthread_mutex_unlock(&mutex);
      join_thread(handle);
    }
    pthread_cond_destroy(&changed);
    pthread_mutex_destroy(&mutex);
  }
  // False when no thread could be started: the caller reads inner itself.
  bool start(thread_struct* ctx) {
    handle = create_thread(ctx, decode_thread, 0, this);
    if (ctx->error_pending) reset_error_state(ctx);  // decoding goes on inline
    return handle != nullptr;
  }
  GrepLogSource::Decoder* release_inner() { return inner.release(); }

  int read(char* buf, int len) override {
    while (position >= current.data.size()) {
      if (ended) return current.result < 0 ? -1 : 0;
      pthread_mutex_lock(&mutex);
      while (ready.empty()) pthread_cond_wait(&changed, &mutex);
      current = std::move(ready.front());
      ready.pop_front();
      pthread_cond_broadcast(&changed);
      pthread_mutex_unlock(&mutex);
      position = 0;
      member = current.member;
      if (current.result <= 0) {
        ended = true;
        reason = current.reason;
      }
    }
    size_t n = std::min(size_t(len), current.data.size() - position);
    memcpy(buf, current.data.data() + position, n);
    position += n;
    return int(n);
  }

 private:
  struct Chunk {
    std::string data;
    int result = 1;  // > 0 data, 0 the end, -1 damaged (reason set)
    std::string reason;
    sstring member;
  };

  static void decode_thread(void* argument) {
    auto* self = static_cast<ReadAheadDecoder*>(argument);
    for (;;) {
      Chunk chunk;
      chunk.data.resize(CHUNK);
      int n = self->inner->read(chunk.data.data(), CHUNK);
      chunk.data.resize(n > 0 ? size_t(n) : 0);
      chunk.result = n;
      chunk.member = self->inner->member;
      if (n < 0) chunk.reason = self->inner->reason;
      pthread_mutex_lock(&self->mutex);
      while (!self->stopping && self->ready.size() >= QUEUED_CHUNKS)
        pthread_cond_wait(&self->changed, &self->mutex);
      bool stop = self->stopping;
      if (!stop) self->ready.push_back(std::move(chunk));
      pthread_cond_broadcast(&self->changed);
      pthread_mutex_unlock(&self->mutex);
      if (stop || n <= 0) return;
    }
  }

  std::unique_ptr<GrepLogSource::Decoder> inner;
  ThreadHandle* handle = nullptr;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  std::deque<Chunk> ready;  // guarded by mutex
  bool stopping = false;    // guarded by mutex
  // The reader's side.
  Chunk current;
  size_t position = 0;
  bool ended = false;
};

// A compressed file's decoder, moved to a thread of its own when threads run.
GrepLogSource::Decoder* decode_ahead(thread_struct* ctx, GrepLogSource::Decoder* decoder) {
  if (!decoder || !threads_enabled) return decoder;
  auto* ahead = new ReadAheadDecoder(decoder);
  if (ahead->start(ctx)) return ahead;
  GrepLogSource::Decoder* inner = ahead->release_inner();
  delete ahead;
  return inner;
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
    MutexLockHolder hold(ctx, &regex_lock);
    result = regcomp(&compiled_pattern, pattern_regexp.c_str(), REG_EXTENDED | REG_NOSUB);
  }
  if (result != 0) {
    RAISE_ERROR(ctx, "{ERROR_COMPILING_REGEXP_LOGSOURCE}", pattern_regexp.c_str());
    return;
  }
  pattern_compiled = 1;
}

GrepLogSource::~GrepLogSource() {
  delete decoder;
  if (pattern_compiled) {
    MutexLockHolder hold(ctx, &regex_lock);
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
      RAISE_ERROR(ctx, "{ERROR_READ_DIR_CONTENTS}", folder.c_str());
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
      MutexLockHolder hold(ctx, &regex_lock);
      matched = regexec(&compiled_pattern, name.c_str(), 0, nullptr, 0) == 0;
    }
    if (!matched) continue;
    file_names.push_back(path);
    if (is_gzip_name(name) || is_bzip2_name(name)) {
      size_unknown = 1;
    } else if (is_zip_name(name)) {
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
    sstring name = directory + exact_name;  // a parameter is literal text
    RAISE_ERROR(ctx, "{ERROR_LOG_FILE_DOES_NOT_EXIST}", name.c_str());
    return;
  }
  drop_file();
  file_index = -1;
}

void GrepLogSource::close_stream() {
  delete decoder;
  decoder = nullptr;
}

void GrepLogSource::drop_file() {
  close_stream();
  line_tail.clear();
}

void GrepLogSource::close() {
  if (closed) return;
  closed = 1;
  drop_file();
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
    ctx->globals->progress_label = label;
    debug_line(ctx, label.c_str());
    const char* path = current_pathname.c_str();
    if (is_gzip_name(current_pathname)) {
      debug_line(ctx, std::string("Opening gzip file") + path + " for reading");
      gzFile file = gzopen(path, "rb");
      if (file) decoder = decode_ahead(ctx, new GzipDecoder(file));
      size_unknown = 1;
    } else if (is_bzip2_name(current_pathname)) {
      debug_line(ctx, std::string("Opening bzip file") + path + " for reading");
      FILE* file = fopen(path, "rb");
      if (file) {
        Bzip2Decoder* bzip2 = new Bzip2Decoder(file);
        if (!bzip2->start(nullptr, 0)) bzip2->failed = true;
        decoder = decode_ahead(ctx, bzip2);
      }
      size_unknown = 1;
    } else if (is_zip_name(current_pathname)) {
      unzFile archive = unzOpen64(path);
      if (archive) decoder = decode_ahead(ctx, new ZipDecoder(archive));
      size_unknown = 1;
      if (!archive && access(path, R_OK) == 0) {
        // Readable, but no archive directory: damaged, reported and passed.
        file_offset = 0;
        warn_log_data_unreadable(this, path, 0, "damaged zip archive");
        continue;
      }
    } else {
      debug_line(ctx, std::string("Opening file") + path + " for reading");
      FILE* file = fopen(path, "rb");
      if (file) decoder = new PlainDecoder(file);
    }
    if (!decoder) {
      RAISE_ERROR(ctx, "{ERROR_READ_FILE}", path);
      return false;
    }
    file_offset = 0;
    apply_filename_date(ctx, current_pathname);
    PROPAGATE(ctx, false);
    read_state.bytes_read = 0;
    read_state.checksum_pending = 1;
    read_state.new_stream = 1;
    return true;
  }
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
      if (have > 0) {
        // The file's last line has no line end; for the last file that ends
        // the data, and the block reader drops it.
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
    return total;
  }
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
