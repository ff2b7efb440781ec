// raw_session_data: batches of raw session records and their gzip files. See
// raw_session_data.h.
#include "database/raw_session_data.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "core/make_directory.h"
#include "core/pithreads.h"
#include "core/thread_struct.h"
#include "config/config_struct.h"
#include "database/field_model.h"
#include "database/write_buffers.h"
#include "database/writer_state.h"

// Buffers session records per thread and appends them, in a compact big-endian form, to one gzip
// file per key under the database's RawSessionData folder. Appending a record adds it to the
// calling thread's buffer; a full or forced buffer is sorted by key and each key's run is written
// in one go. The open files are shared through the writer state, so writing and closing both hold
// session_data_lock. Closing does not write buffered records, so a forced append must come first.
struct RawSessionFiles {
  struct Open {
    std::string path;
    gzFile file;
  };
  // Both containers must hold the same set of files: by_path points into this list, and list
  // iterators stay valid while other entries are moved or removed.
  std::list<Open> recent;  // most recently used first
  std::unordered_map<std::string, std::list<Open>::iterator> by_path;
};

namespace {

void store_be32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 as a plain
// int would overflow.
uint32_t load_be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The first word of a record whose time does not fit in it: the 64-bit time
// follows. No time of the 32-bit form is this value.
constexpr uint32_t WIDE_TIME_MARK = 0xFFFFFFFFu;

// Closes the file; false when its member could not be completed.
bool close_open(RawSessionFiles::Open& open) { return gzclose(open.file) == Z_OK; }

// The open gzip file of path (opened "ab": a new member after the file's end).
gzFile open_file(thread_struct* ctx, RawSessionFiles& files, const std::string& path) {
  auto found = files.by_path.find(path);
  if (found != files.by_path.end()) {
    // Moving the entry to the front leaves its iterator valid, so by_path needs no update.
    files.recent.splice(files.recent.begin(), files.recent, found->second);
    return found->second->file;
  }
  while (files.recent.size() >= RAW_SESSION_OPEN_FILES) {
    RawSessionFiles::Open& last = files.recent.back();
    bool closed = close_open(last);
    // The path is copied because pop_back destroys the entry and the error text still needs it.
    // The entry goes even when closing failed, since gzclose must not be called twice on one
    // handle.
    std::string closed_path = last.path;
    files.by_path.erase(last.path);
    files.recent.pop_back();
    if (!closed) {
      RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", closed_path, errno_text(errno));
      return nullptr;
    }
  }
  gzFile file = gzopen(path.c_str(), "ab");
  if (!file) {
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", path, errno_text(errno));
    return nullptr;
  }
  files.recent.push_front({path, file});
  files.by_path[path] = files.recent.begin();
  return file;
}

RawSessionFiles& files_of(DatabaseWriterState* state) {
  if (!state->raw_files) state->raw_files = new RawSessionFiles;
  return *state->raw_files;
}

std::vector<RawSessionRecord>& records_of(ThreadBuffers& buffers) {
  if (!buffers.raw_sessions) buffers.raw_sessions = new std::vector<RawSessionRecord>;
  return *buffers.raw_sessions;
}

}  // namespace

// Returns the bytes used: 12 for a time below the mark, else 20. A time of 0x100000005 is stored
// as the mark, then 1, then 5; a time equal to the mark also takes the long form.
size_t encode_raw_session_record(const RawSessionRecord& record, unsigned char* out) {
  size_t n = 0;
  if (record.seconds < WIDE_TIME_MARK) {
    store_be32(out, uint32_t(record.seconds));
    n = 4;
  } else {
    store_be32(out, WIDE_TIME_MARK);
    store_be32(out + 4, uint32_t(record.seconds >> 32));
    store_be32(out + 8, uint32_t(record.seconds));
    n = 12;
  }
  store_be32(out + n, record.visitor);
  store_be32(out + n + 4, record.page);
  return n + 8;
}

// Returns the bytes consumed, or 0 when the record is cut short, so a caller can step through a
// buffer. The key is not part of the encoding and comes back as 0.
size_t decode_raw_session_record(const unsigned char* bytes, size_t available,
                                 RawSessionRecord& record) {
  if (available < 12) return 0;
  record.key = 0;
  size_t n = 4;
  uint32_t first = load_be32(bytes);
  if (first != WIDE_TIME_MARK) {
    record.seconds = first;
  } else {
    if (available < 20) return 0;
    record.seconds = uint64_t(load_be32(bytes + 4)) << 32 | load_be32(bytes + 8);
    n = 12;
  }
  record.visitor = load_be32(bytes + n);
  record.page = load_be32(bytes + n + 4);
  return n + 8;
}

bool write_raw_session_records(thread_struct* ctx, ThreadBuffers& buffers) {
  std::vector<RawSessionRecord>& records = records_of(buffers);
  if (records.empty()) return true;
  FieldModel* model = field_model_of(ctx);
  DatabaseWriterState* state = writer_state(ctx);
  PROPAGATE(ctx, false);
  // Records of one key keep their arrival order.
  std::stable_sort(records.begin(), records.end(),
                   [](const RawSessionRecord& a, const RawSessionRecord& b) { return a.key < b.key; });
  std::string folder = std::string(model->database_directory.c_str()) + "RawSessionData";
  // Held from the folder test to the last write, so that threads neither race to create the folder
  // nor mix their use of the open files.
  MutexLockHolder hold(ctx, &model->session_data_lock);
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) {
    int permissions = ctx->config ? ctx->config->database_directory_permissions : 0755;
    make_directory(ctx, folder.c_str(), true, permissions);
    PROPAGATE(ctx, false);
  }
  RawSessionFiles& files = files_of(state);
  std::vector<unsigned char> payload;
  size_t written = 0;
  for (size_t i = 0; i < records.size();) {
    size_t end = i;
    while (end < records.size() && records[end].key == records[i].key) end++;
    // Records with key 0 are skipped without being written, and leave the buffer with the rest.
    if (records[i].key != 0) {
      // Sized for the longest form of every record, so encoding cannot run past the end, then
      // trimmed to the bytes used.
      payload.resize((end - i) * RAW_SESSION_RECORD_MAX_BYTES);
      size_t used = 0;
      for (size_t r = i; r < end; r++) used += encode_raw_session_record(records[r], &payload[used]);
      payload.resize(used);
      std::string path = folder + "/" + std::to_string(records[i].key);
      gzFile file = open_file(ctx, files, path);
      if (!file || gzwrite(file, payload.data(), unsigned(payload.size())) != int(payload.size())) {
        // open_file has already raised its own error; only a failed gzwrite still needs one.
        if (!ctx->error_pending) RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", path, errno_text(errno));
        // What was written stays written; the rest is kept for the next try.
        records.erase(records.begin(), records.begin() + long(written));
        return false;
      }
    }
    // Advances only after a whole run. With keys 5, 5, 7 and a failure at 7, written is 2, so only
    // the record of key 7 stays buffered.
    written = end;
    i = end;
  }
  records.clear();
  return true;
}

bool append_raw_session_record(thread_struct* ctx, const RawSessionRecord& record) {
  ThreadBuffers* buffers = thread_buffers(ctx);
  PROPAGATE(ctx, false);
  records_of(*buffers).push_back(record);
  return append_raw_session_data(ctx, false);
}

bool append_raw_session_data(thread_struct* ctx, bool force) {
  ThreadBuffers* buffers = thread_buffers(ctx);
  PROPAGATE(ctx, false);
  std::vector<RawSessionRecord>& records = records_of(*buffers);
  // A batch is written once the buffer exceeds RAW_SESSION_BATCH, not when it reaches it.
  if (!force && records.size() <= RAW_SESSION_BATCH) return true;
  return write_raw_session_records(ctx, *buffers);
}

bool close_raw_session_files(thread_struct* ctx) {
  DatabaseWriterState* state = writer_state(ctx);
  PROPAGATE(ctx, false);
  FieldModel* model = field_model_of(ctx);
  MutexLockHolder hold(ctx, &model->session_data_lock);
  if (!state->raw_files) return true;
  RawSessionFiles& files = *state->raw_files;
  std::string failed;
  // Every file is closed even after a failure; the first path that failed is the one reported.
  for (auto& open : files.recent)
    if (!close_open(open) && failed.empty()) failed = open.path;
  files.recent.clear();
  files.by_path.clear();
  if (!failed.empty()) {
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", failed, errno_text(errno));
    return false;
  }
  return true;
}

// Accepts null, takes no lock and reports no close errors; after close_raw_session_files there are
// no files left here to close.
void free_raw_session_files(RawSessionFiles* files) {
  if (!files) return;
  for (auto& open : files->recent) gzclose(open.file);
  delete files;
}
