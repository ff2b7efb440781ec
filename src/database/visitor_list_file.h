// visitor_list_file: the visitor lists that follow the slot table of one
// segment file (or of its changes file), read list by list with pread
// (docs/integer_lists_format.md), never loaded whole. Owned by one thread.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

// Intervals [first, last] of visitor item numbers.
using VisitorRuns = std::vector<std::pair<uint32_t, uint32_t>>;

class VisitorListFile {
 public:
  VisitorListFile() = default;
  ~VisitorListFile();
  VisitorListFile(const VisitorListFile&) = delete;
  VisitorListFile& operator=(const VisitorListFile&) = delete;

  // Opens path, whose slot table holds slots entries of entry_length bytes.
  // A file without lists (an older version, none written) reads as empty lists.
  // {ERROR_READ_DB_FILE}, {ERROR_DATABASE_CORRUPT}.
  bool open_file(thread_struct* ctx, const char* file_path, uint32_t slots, int entry_length);
  // The lists the file holds (list numbers 1 .. count - 1; 0 is never used).
  uint32_t list_count() const { return starts.empty() ? 0 : uint32_t(starts.size() - 1); }
  // The canonical encoding of list n (single values positive, a run as
  // -start, end); empty for a list the file lacks.
  bool read_list(thread_struct* ctx, uint32_t n, std::vector<int32_t>& entries);
  // Appends the values of list n as runs; nothing for a list the file lacks.
  // {ERROR_INTEGER_LIST_CORRUPT} for a list out of its encoding.
  bool append_runs(thread_struct* ctx, uint32_t n, VisitorRuns& runs);

 private:
  bool read_exactly(unsigned char* out, size_t bytes, uint64_t offset);
  bool corrupt(thread_struct* ctx);

  sstring path;
  int fd = -1;
  std::vector<uint64_t> starts;  // list n: entries starts[n] .. starts[n + 1] - 1
  uint64_t data_start = 0;
};
