// raw_session_reader: the records of one raw session file, decompressed whole
// with libdeflate or piece by piece with zlib. See raw_session_reader.h; the
// file layout is docs/raw_session_file_format.md.
#include "database/raw_session_reader.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t PIECE_BYTES = 64 * 1024;

// The file's bytes, mapped read-only: pages are read as the decompression
// reaches them, and a reader that stops early touches only those.
struct MappedFile {
  const unsigned char* bytes = nullptr;
  size_t size = 0;
  ~MappedFile() {
    if (bytes) munmap(const_cast<unsigned char*>(bytes), size);
  }
};

bool map_file(const char* path, MappedFile& file) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool ok = fstat(fd, &info) == 0;
  if (ok && info.st_size > 0) {
    void* map = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ok = map != MAP_FAILED;
    if (ok) {
      file.bytes = static_cast<const unsigned char*>(map);
      file.size = size_t(info.st_size);
      madvise(map, file.size, MADV_SEQUENTIAL);
    }
  }
  close(fd);
  return ok;
}

bool starts_member(const unsigned char* p, size_t n) { return n >= 2 && p[0] == 0x1f && p[1] == 0x8b; }

// The size its trailer states for the last member (modulo 2^32): the whole
// data when there is one member.
uint32_t stated_size(const unsigned char* bytes, size_t size) {
  uint32_t stated = 0;
  if (size >= 4)
    for (int i = 0; i < 4; i++) stated |= uint32_t(bytes[size - 4 + size_t(i)]) << (8 * i);
  return stated;
}

// Decodes the data as it comes, a record cut between two pieces carried over,
// and hands the records on in blocks.
class RecordFeed {
 public:
  explicit RecordFeed(const RawSessionTaker& taker) : take(taker) { block.reserve(RAW_SESSION_READ_BLOCK); }

  // False once take has stopped the reading.
  bool feed(const unsigned char* data, size_t n) {
    if (!carry.empty()) {
      size_t added = std::min(n, RAW_SESSION_RECORD_MAX_BYTES - carry.size());
      carry.insert(carry.end(), data, data + added);
      RawSessionRecord record;
      size_t taken = decode_raw_session_record(carry.data(), carry.size(), record);
      if (!taken) return true;  // still the start of one record
      size_t from_data = taken - (carry.size() - added);
      carry.clear();
      if (!add(record)) return false;
      data += from_data;
      n -= from_data;
    }
    size_t used = 0;
    RawSessionRecord record;
    while (size_t taken = decode_raw_session_record(data + used, n - used, record)) {
      used += taken;
      if (!add(record)) return false;
    }
    carry.assign(data + used, data + n);
    return true;
  }
  bool finish() { return block.empty() || flush(); }

 private:
  bool add(const RawSessionRecord& record) {
    block.push_back(record);
    return block.size() < RAW_SESSION_READ_BLOCK || flush();
  }
  bool flush() {
    bool more = take(block.data(), block.size());
    block.clear();
    return more;
  }

  const RawSessionTaker& take;
  std::vector<RawSessionRecord> block;
  std::vector<unsigned char> carry;
};

// Inflates the members from bytes on, piece by piece, until feed stops, the
// data ends or is damaged. False when feed stopped.
bool feed_pieces(const unsigned char* bytes, size_t size, RecordFeed& feed) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return true;
  std::unique_ptr<unsigned char[]> piece(new unsigned char[PIECE_BYTES]);
  z.next_in = const_cast<unsigned char*>(bytes);
  z.avail_in = unsigned(std::min<size_t>(size, UINT32_MAX));
  bool more = true;
  for (;;) {
    z.next_out = piece.get();
    z.avail_out = unsigned(PIECE_BYTES);
    int status = inflate(&z, Z_NO_FLUSH);
    size_t made = PIECE_BYTES - z.avail_out;
    if (made && !(more = feed.feed(piece.get(), made))) break;
    if (status == Z_STREAM_END) {
      // Another member follows, or the data ends (bytes after the last
      // member are no member: ignored, as gzip readers do).
      if (!starts_member(z.next_in, z.avail_in) || inflateReset(&z) != Z_OK) break;
      continue;
    }
    if (status != Z_OK || (made == 0 && z.avail_in == 0)) break;  // damaged or cut short
  }
  inflateEnd(&z);
  return more;
}

// Decompresses every member whole into out (used bytes of it); returns the
// offset of the first member it could not decompress (size when all were).
size_t decompress_whole(const unsigned char* bytes, size_t size, std::unique_ptr<unsigned char[]>& out,
                        size_t& used) {
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  if (!decompressor) return 0;
  size_t capacity = size_t(stated_size(bytes, size)) + 64;
  out.reset(new unsigned char[capacity]);
  used = 0;
  size_t at = 0;
  while (at < size && starts_member(bytes + at, size - at)) {
    size_t in_used = 0, out_used = 0;
    libdeflate_result result = libdeflate_gzip_decompress_ex(decompressor, bytes + at, size - at, out.get() + used,
                                                             capacity - used, &in_used, &out_used);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
      size_t grown = std::max(capacity * 2, capacity + 4 * (size - at));
      std::unique_ptr<unsigned char[]> larger(new unsigned char[grown]);
      memcpy(larger.get(), out.get(), used);
      out.swap(larger);
      capacity = grown;
      continue;
    }
    if (result != LIBDEFLATE_SUCCESS) break;
    used += out_used;
    at += in_used;
  }
  libdeflate_free_decompressor(decompressor);
  return at < size && starts_member(bytes + at, size - at) ? at : size;
}

}  // namespace

bool read_raw_session_file(const char* path, uint64_t whole_bytes, const RawSessionTaker& take) {
  MappedFile file;
  if (!map_file(path, file)) return false;
  RecordFeed feed(take);
  if (!file.bytes) return true;
  // A file that is no gzip data is read as it stands (as zlib's gzip reader
  // does).
  if (!starts_member(file.bytes, file.size)) {
    if (feed.feed(file.bytes, file.size)) feed.finish();
    return true;
  }
  size_t damaged_at = 0;
  if (stated_size(file.bytes, file.size) <= whole_bytes) {
    std::unique_ptr<unsigned char[]> out;
    size_t used = 0;
    damaged_at = decompress_whole(file.bytes, file.size, out, used);
    if (!feed.feed(out.get(), used)) return true;
    if (damaged_at == file.size) {
      feed.finish();
      return true;
    }
  }
  // What is left: every member, or those from the first one libdeflate could
  // not decompress (zlib takes what can be read of it).
  if (feed_pieces(file.bytes + damaged_at, file.size - damaged_at, feed)) feed.finish();
  return true;
}

uint64_t raw_session_file_stated_bytes(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat info;
  unsigned char trailer[4];
  uint64_t stated = 0;
  if (fstat(fd, &info) == 0 && info.st_size >= 4 &&
      pread(fd, trailer, 4, off_t(info.st_size - 4)) == 4)
    stated = stated_size(trailer, 4);
  close(fd);
  return stated;
}
