// visitor_list_file: reading a segment file's visitor lists in place. See
// visitor_list_file.h.
#include "database/visitor_list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config/config_struct.h"
#include "core/errors.h"
#include "core/thread_struct.h"

namespace {

// Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t read_be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

VisitorListFile::~VisitorListFile() {
  if (fd >= 0) close(fd);
}

bool VisitorListFile::open_file(thread_struct* ctx, const char* file_path, uint32_t slots, int entry_length) {
  path = file_path;
  fd = open(file_path, O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}", file_path);
    return false;
  }
  uint64_t size = uint64_t(info.st_size);
  unsigned char head[2];
  if (!read_exactly(head, 2, 0)) return corrupt(ctx);
  if (head[1] < 6) return true;  // version 4 files keep no visitor lists
  // The header is its length byte plus head[0] more bytes, then comes the slot table: with head[0]
  // 25 and 100 slots of 20 bytes, the lists begin at 1 + 25 + 2000 = 2026.
  uint64_t base = 1 + uint64_t(head[0]) + uint64_t(slots) * uint64_t(entry_length);
  if (base >= size) return true;
  unsigned char list_head[5];
  if (base + 5 > size || !read_exactly(list_head, 5, base) || list_head[0] != 5) return corrupt(ctx);
  uint64_t count = read_be32(list_head + 1);
  // Tested before the allocation, so that a damaged count cannot ask for more memory than the
  // file's size bears out. Eight bytes per list precede the entries; only the first block of four
  // per list, the lengths, is read.
  if (base + 5 + 8 * count > size) return corrupt(ctx);
  std::vector<unsigned char> lengths(size_t(count) * 4);
  if (count && !read_exactly(lengths.data(), lengths.size(), base + 5)) return corrupt(ctx);
  starts.assign(size_t(count) + 1, 0);
  // Lengths 0, 2, 3 give starts 0, 0, 2, 5: list 2 is entries 2 to 4, and the extra last element
  // ends the final list.
  for (uint64_t n = 0; n < count; n++) starts[n + 1] = starts[n] + read_be32(&lengths[n * 4]);
  data_start = base + 5 + 8 * count;
  if (data_start + 4 * starts.back() > size) return corrupt(ctx);
  return true;
}

bool VisitorListFile::read_list(thread_struct* ctx, uint32_t n, std::vector<int32_t>& entries) {
  entries.clear();
  if (uint64_t(n) + 1 >= starts.size()) return true;
  uint64_t length = starts[n + 1] - starts[n];
  if (length == 0) return true;
  std::vector<unsigned char> bytes(size_t(length) * 4);
  if (!read_exactly(bytes.data(), bytes.size(), data_start + 4 * starts[n])) return corrupt(ctx);
  entries.resize(size_t(length));
  for (uint64_t i = 0; i < length; i++) entries[i] = int32_t(read_be32(&bytes[i * 4]));
  return true;
}

bool VisitorListFile::append_runs(thread_struct* ctx, uint32_t n, VisitorRuns& runs) {
  std::vector<int32_t> entries;
  if (!read_list(ctx, n, entries)) return false;
  size_t length = entries.size();
  for (size_t i = 0; i < length; i++) {
    int32_t v = entries[i];
    if (v > 0) {
      runs.emplace_back(uint32_t(v), uint32_t(v));
      continue;
    }
    int32_t end = i + 1 < length ? entries[i + 1] : 0;
    // A run must end after its start: -5, 9 becomes 5 to 9, but -5, 5 is refused, as is a negative
    // last entry, whose end reads as 0. Runs appended before the error stay in runs. The negation
    // is 64-bit because the lowest int32_t has no positive counterpart.
    if (v == 0 || end <= -int64_t(v)) {
      RAISE_ERROR(ctx, "{ERROR_INTEGER_LIST_CORRUPT}", path.c_str(), std::to_string(n));
      return false;
    }
    runs.emplace_back(uint32_t(-int64_t(v)), uint32_t(end));
    i++;
  }
  return true;
}

// pread may deliver less than asked, hence the loop; reaching the end of the file early fails like
// a read error.
bool VisitorListFile::read_exactly(unsigned char* out, size_t bytes, uint64_t offset) {
  while (bytes > 0) {
    ssize_t got = pread(fd, out, bytes, off_t(offset));
    if (got <= 0) return false;
    out += got;
    bytes -= size_t(got);
    offset += uint64_t(got);
  }
  return true;
}

bool VisitorListFile::corrupt(thread_struct* ctx) {
  RAISE_ERROR(ctx, "{ERROR_DATABASE_CORRUPT}", ctx->config ? ctx->config->config_name.c_str() : "", path.c_str());
  return false;
}
