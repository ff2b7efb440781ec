// log_decoders: plain, gzip, bzip2 and zip readers of one log file, and the
// read-ahead thread. Each decoder is used by one thread at a time; the
// read-ahead's queue and spare buffers are guarded by its mutex.
#include "sources/log_decoders.h"

#include <bzlib.h>
#include <libdeflate.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/pithreads.h"

namespace {

bool ends_with_ignoring_case(const sstring& name, const char* extension) {
  size_t length = strlen(extension);
  if (size_t(name.size()) < length) return false;
  return strcasecmp(name.c_str() + name.size() - length, extension) == 0;
}

struct PlainDecoder : LogDecoder {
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
  // A regular file's reads end; a pipe's or a device's may wait without end.
  bool is_regular_file() const {
    struct stat info;
    return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
  }
};

// gzip through zlib's inflate, member after member (appended logs and
// parallel compressors give several). zlib parses each member's header and
// trailer; the data's CRC-32 is computed here with libdeflate's, which is
// several times faster than zlib's on the decoded bytes, and checked against
// the trailer with the length. As zlib's own gzip reader does, a file that
// does not start like gzip data is read as it is, and bytes after a member
// that do not start another member are ignored.
struct GzipDecoder : LogDecoder {
  // The input keeps the last HISTORY bytes inflate used before the unused
  // ones, so that a member's trailer, just used, lies whole before next_in.
  static constexpr size_t HISTORY = 8;
  FILE* file;
  z_stream stream{};
  std::vector<unsigned char> input;  // HISTORY bytes, then what was read
  enum class State { first, between_members, in_member, plain, ended, damaged } state = State::first;
  uint32_t check = 0;  // CRC-32 of the member's data so far

  explicit GzipDecoder(FILE* f) : file(f), input(HISTORY + DECODER_INPUT_BUFFER) {}
  ~GzipDecoder() override {
    inflateEnd(&stream);  // does nothing to a stream never started (still zeroed)
    fclose(file);
  }

  int read(char* buf, int len) override {
    if (len <= 0) return 0;
    for (;;) {
      switch (state) {
        case State::ended:
          return 0;
        case State::damaged:
          return -1;
        case State::plain: {
          size_t n = std::min(size_t(len), size_t(stream.avail_in));
          memcpy(buf, stream.next_in, n);
          stream.next_in += n;
          stream.avail_in -= unsigned(n);
          if (n == 0) n = fread(buf, 1, size_t(len), file);
          if (n == 0 && ferror(file)) return fail(strerror(errno));
          return int(n);
        }
        case State::first:
        case State::between_members:
          if (!start_member()) continue;
          break;
        case State::in_member:
          break;
      }
      if (stream.avail_in == 0 && !refill()) {
        if (state == State::damaged) return -1;
        return fail("unexpected end of file");
      }
      stream.next_out = reinterpret_cast<unsigned char*>(buf);
      stream.avail_out = unsigned(len);
      int status = inflate(&stream, Z_NO_FLUSH);
      int n = len - int(stream.avail_out);
      check = uint32_t(libdeflate_crc32(check, buf, size_t(n)));
      if (status == Z_STREAM_END) {
        if (const char* mismatch = trailer_mismatch()) return fail(mismatch);
        state = State::between_members;
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        return fail(stream.msg ? stream.msg : "damaged gzip data");
      }
      if (n > 0) return n;
    }
  }

 private:
  int fail(const char* why) {
    reason = why;
    state = State::damaged;
    return -1;
  }

  // Reads more input behind the unused bytes, which move to the front after
  // the HISTORY bytes used last; false when nothing more came (the end, or an
  // error: damaged then). fread comes short only at the end or on an error.
  bool refill() {
    size_t kept = stream.avail_in;
    if (stream.next_in) memmove(input.data(), stream.next_in - HISTORY, HISTORY + kept);
    size_t n = fread(input.data() + HISTORY + kept, 1, input.size() - HISTORY - kept, file);
    stream.next_in = input.data() + HISTORY;
    stream.avail_in = unsigned(kept + n);
    if (n == 0 && ferror(file)) fail(strerror(errno));
    return n > 0;
  }

  // Starts the next member, or the plain reading of a file that is not gzip;
  // false when the state changed otherwise (the end, or damage).
  bool start_member() {
    // The two bytes every gzip member starts with.
    if (stream.avail_in < 2 && !refill() && state == State::damaged) return false;
    bool gzip = stream.avail_in >= 2 && stream.next_in[0] == 0x1f && stream.next_in[1] == 0x8b;
    if (!gzip) {
      state = state == State::first ? State::plain : State::ended;
      return false;
    }
    int status = state == State::first ? inflateInit2(&stream, 15 + 16) : inflateReset(&stream);
    if (status == Z_OK) {
      state = State::in_member;
      status = inflateValidate(&stream, 0);  // the check is made here
    }
    if (status != Z_OK) {
      fail("cannot start the gzip decoder");
      return false;
    }
    check = 0;
    return true;
  }

  // The member's trailer (CRC-32 and length, little-endian), just read by
  // inflate, against the data delivered: null when they match.
  const char* trailer_mismatch() {
    const unsigned char* trailer = stream.next_in - HISTORY;
    auto word = [&](int at) {
      return uint32_t(trailer[at]) | uint32_t(trailer[at + 1]) << 8 |
             uint32_t(trailer[at + 2]) << 16 | uint32_t(trailer[at + 3]) << 24;
    };
    if (word(0) != check) return "incorrect data check";
    if (word(4) != uint32_t(stream.total_out)) return "incorrect length check";
    return nullptr;
  }
};

// bzip2 through the stream interface, so that a file of several streams
// (parallel compressors, concatenated files) is read to its end.
struct Bzip2Decoder : LogDecoder {
  FILE* file;
  BZFILE* stream = nullptr;
  bool done = false;
  explicit Bzip2Decoder(FILE* f) : file(f) {}
  ~Bzip2Decoder() override {
    int error;
    if (stream) BZ2_bzReadClose(&error, stream);
    fclose(file);
  }
  // Starts decoding a stream whose first unused_count bytes were read already.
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
struct ZipDecoder : LogDecoder {
  unzFile archive;
  bool done = false;
  bool member_open = false;
  uint64_t member_size = 0;  // as the archive's directory gives it
  uint64_t member_read = 0;
  explicit ZipDecoder(unzFile a) : archive(a) {}
  ~ZipDecoder() override {
    if (member_open) unzCloseCurrentFile(archive);
    unzClose(archive);
  }
  bool open_member() {
    char name[1024];
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      reason = "damaged zip directory";
      return false;
    }
    member = name;
    member_size = info.uncompressed_size;
    member_read = 0;
    if (unzOpenCurrentFile(archive) != UNZ_OK) {
      reason = "cannot open the archive member";
      return false;
    }
    member_open = true;
    return true;
  }
  // Opens the first member; an archive without members is read as empty.
  bool start() {
    int result = unzGoToFirstFile(archive);
    if (result == UNZ_END_OF_LIST_OF_FILE) {
      done = true;
      return true;
    }
    if (result != UNZ_OK) {
      reason = "damaged zip directory";
      return false;
    }
    return open_member();
  }
  int read(char* buf, int len) override {
    while (!done) {
      int n = unzReadCurrentFile(archive, buf, unsigned(len));
      if (n > 0) {
        member_read += uint64_t(n);
        return n;
      }
      // Damaged data can end the compressed stream early; minizip then skips
      // the checksum, so the size is compared here.
      if (n < 0 || member_read != member_size) {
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

// A file decoded (or, when plain, read) on a thread of its own, ahead of the
// reader, so that decompression and the system's copying of the data run
// beside the parsing of the data already delivered.
// The decoding thread fills a block only while fewer than READ_AHEAD_BLOCKS
// wait, so at most READ_AHEAD_BLOCKS + 2 buffers exist (the one being read
// and a held one besides); emptied buffers go back to the thread for reuse.
class ReadAheadDecoder : public LogDecoder {
 public:
  explicit ReadAheadDecoder(std::unique_ptr<LogDecoder> decoder) : inner(std::move(decoder)) {}
  ~ReadAheadDecoder() override {
    if (!handle) return;
    {
      std::lock_guard<std::mutex> hold(mutex);
      stopping = true;
    }
    changed.notify_all();
    join_thread(handle);
  }
  // False when no thread could be started: the caller reads inner itself.
  bool start(thread_struct* ctx) {
    handle = create_thread(ctx, decode_thread, 0, this);
    if (error_is_pending(ctx)) reset_error_state(ctx);  // decoding goes on inline
    return handle != nullptr;
  }
  std::unique_ptr<LogDecoder> release_inner() { return std::move(inner); }

  int read(char* buf, int len) override {
    while (position >= current.size) {
      if (current.result <= 0) {
        reason = current.reason;
        return current.result;
      }
      take_next_block();
    }
    int n = std::min(len, current.size - position);
    // Nothing to copy when the caller reads at the place it was given; a
    // buffer in a held block may overlap the data.
    const char* from = bytes(current) + position;
    if (buf != from) memmove(buf, from, size_t(n));
    position += n;
    return n;
  }

  char* place_for(int before, int len) override {
    release_held_block();
    while (position >= current.size) {
      if (current.result <= 0) return nullptr;  // the end and errors come through read
      take_next_block();
    }
    if (before > READ_AHEAD_ROOM + position ||
        int64_t(position) + len >= READ_AHEAD_BLOCK_SIZE + READ_AHEAD_ROOM)
      return nullptr;
    current_held = true;
    return bytes(current) + position;
  }

  bool holds_place() const override { return current_held || !held.empty(); }

 private:
  struct Block {
    std::vector<char> data;  // READ_AHEAD_ROOM bytes, the block's bytes, READ_AHEAD_ROOM bytes
    int size = 0;
    int result = 1;  // after the data: > 0 more follows, 0 the end, -1 damaged
    std::string reason;
    sstring member;
  };

  static char* bytes(Block& block) { return block.data.data() + READ_AHEAD_ROOM; }

  // A held block goes back to the decoding thread only at the next place_for.
  void take_next_block() {
    std::unique_lock<std::mutex> hold(mutex);
    if (current_held) held = std::move(current.data);
    else if (!current.data.empty()) spare.push_back(std::move(current.data));
    current_held = false;
    changed.wait(hold, [this] { return !ready.empty(); });
    current = std::move(ready.front());
    ready.pop_front();
    hold.unlock();
    changed.notify_all();
    position = 0;
    member = current.member;
  }

  void release_held_block() {
    current_held = false;
    if (held.empty()) return;
    std::lock_guard<std::mutex> hold(mutex);
    spare.push_back(std::move(held));
    held.clear();
  }

  static void decode_thread(void* argument) { static_cast<ReadAheadDecoder*>(argument)->decode(); }

  void decode() {
    for (;;) {
      Block block;
      {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [this] { return stopping || ready.size() < READ_AHEAD_BLOCKS; });
        if (stopping) return;
        if (!spare.empty()) {
          block.data = std::move(spare.back());
          spare.pop_back();
        }
      }
      // Allocates the first time only.
      block.data.resize(size_t(READ_AHEAD_ROOM + READ_AHEAD_BLOCK_SIZE + READ_AHEAD_ROOM));
      // A full block: the decoders may give less than asked at a member's end.
      while (block.size < READ_AHEAD_BLOCK_SIZE) {
        int n = inner->read(bytes(block) + block.size, READ_AHEAD_BLOCK_SIZE - block.size);
        if (n <= 0) {
          block.result = n;
          if (n < 0) block.reason = inner->reason;
          break;
        }
        block.size += n;
      }
      block.member = inner->member;
      bool last = block.result <= 0;
      {
        std::lock_guard<std::mutex> hold(mutex);
        ready.push_back(std::move(block));
      }
      changed.notify_all();
      if (last) return;
    }
  }

  std::unique_ptr<LogDecoder> inner;  // the decoding thread's alone while it runs
  ThreadHandle* handle = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Block> ready;               // guarded by mutex
  std::vector<std::vector<char>> spare;  // guarded by mutex
  bool stopping = false;                 // guarded by mutex
  // The reader's side.
  Block current;
  int position = 0;
  bool current_held = false;  // a place in current was given
  std::vector<char> held;     // the block of the place given, when no longer current
};

}  // namespace

LogCompression log_compression_of(const sstring& name) {
  if (ends_with_ignoring_case(name, ".gz")) return LogCompression::gzip;
  if (ends_with_ignoring_case(name, ".bz2") || ends_with_ignoring_case(name, ".bz"))
    return LogCompression::bzip2;
  if (ends_with_ignoring_case(name, ".zip")) return LogCompression::zip;
  return LogCompression::none;
}

std::unique_ptr<LogDecoder> open_log_decoder(const char* path, LogCompression kind,
                                             std::string& reason, bool& damaged) {
  damaged = false;
  switch (kind) {
    case LogCompression::gzip:
      if (FILE* file = fopen(path, "rb")) return std::make_unique<GzipDecoder>(file);
      break;
    case LogCompression::bzip2:
      if (FILE* file = fopen(path, "rb")) {
        auto bzip2 = std::make_unique<Bzip2Decoder>(file);
        if (bzip2->start(nullptr, 0)) return bzip2;
        reason = bzip2->reason;
        damaged = true;
        return nullptr;
      }
      break;
    case LogCompression::zip:
      if (unzFile archive = unzOpen64(path)) {
        auto zip = std::make_unique<ZipDecoder>(archive);
        if (zip->start()) return zip;
        reason = zip->reason;
        damaged = true;
        return nullptr;
      }
      if (access(path, R_OK) == 0) {
        reason = "damaged zip archive";
        damaged = true;
        return nullptr;
      }
      break;
    case LogCompression::none:
      if (FILE* file = fopen(path, "rb")) return std::make_unique<PlainDecoder>(file);
      break;
  }
  reason = strerror(errno);
  return nullptr;
}

std::unique_ptr<LogDecoder> decode_ahead(thread_struct* ctx, std::unique_ptr<LogDecoder> decoder) {
  if (!decoder || !threads_enabled) return decoder;
  // Closing joins the thread after its current read, so only reads that end
  // are made ahead.
  if (auto* plain = dynamic_cast<PlainDecoder*>(decoder.get()); plain && !plain->is_regular_file())
    return decoder;
  auto ahead = std::make_unique<ReadAheadDecoder>(std::move(decoder));
  if (ahead->start(ctx)) return ahead;
  return ahead->release_inner();
}
