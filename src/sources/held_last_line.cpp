// held_last_line: a stream's held-line record is the second record of the
// record of processed data with the stream's checksum; the first is the
// stream's own (record_seen_data updates that one).
#include "sources/held_last_line.h"

#include <algorithm>
#include <vector>

#include "config/config_struct.h"
#include "core/md5.h"
#include "core/thread_struct.h"
#include "sources/log_source.h"

namespace {

// The list is loaded on first use and then shared through the config, so a change made through
// this reference is seen by later callers.
std::vector<SeenDataRecord>& seen_records(thread_struct* ctx) {
  if (!ctx->config->seen_data) load_seen_data(ctx);
  return *ctx->config->seen_data;
}

// The n-th record (0: the stream's own, 1: its held line) of checksum, or end.
std::vector<SeenDataRecord>::iterator record_of(std::vector<SeenDataRecord>& records,
                                                const sstring& checksum, int n) {
  // The count drops only on a matching checksum, because && stops before n-- otherwise. With n = 1
  // the first match lowers it to 0 and the second is returned.
  for (auto it = records.begin(); it != records.end(); ++it)
    if (it->checksum == checksum && n-- == 0) return it;
  return records.end();
}

}  // namespace

void held_line_key(const char* line, uint64_t length, sstring& checksum, unsigned& checksum_size) {
  checksum_size = unsigned(std::min<uint64_t>(length, SEEN_DATA_CHECKSUM_SIZE));
  checksum = md5_hex_of_buffer(line, checksum_size);
}

bool stream_processed_through(thread_struct* ctx, const sstring& checksum, uint64_t length) {
  std::vector<SeenDataRecord>& records = seen_records(ctx);
  auto own = record_of(records, checksum, 0);
  return own != records.end() && own->bytes_processed >= length;
}

bool held_line_unchanged(thread_struct* ctx, const sstring& checksum, uint64_t seen_bytes) {
  std::vector<SeenDataRecord>& records = seen_records(ctx);
  auto held = record_of(records, checksum, 1);
  // Equality, not >=: a file that grew by even one byte is still being written, so its last line
  // is held again.
  return held != records.end() && held->bytes_processed == seen_bytes;
}

void hold_last_line(thread_struct* ctx, const sstring& checksum, unsigned checksum_size,
                    uint64_t processed_bytes, uint64_t seen_bytes) {
  if (checksum.empty()) return;
  std::vector<SeenDataRecord>& records = seen_records(ctx);
  // Only position tells the two records apart, so the stream's own must go in first. With 100
  // bytes processed and 20 held, the list gets 100, then 120.
  if (record_of(records, checksum, 0) == records.end())
    records.push_back({checksum, checksum_size, processed_bytes});
  // Looked up after the push_back above, which may move the vector's storage and invalidate
  // earlier iterators.
  auto held = record_of(records, checksum, 1);
  if (held != records.end()) {
    held->bytes_processed = seen_bytes;
    return;
  }
  // Taken from the own record, so both carry one size whatever the argument says.
  unsigned size = record_of(records, checksum, 0)->checksum_size;
  records.push_back({checksum, size, seen_bytes});
}

void forget_held_line(thread_struct* ctx, const sstring& checksum) {
  std::vector<SeenDataRecord>& records = seen_records(ctx);
  auto held = record_of(records, checksum, 1);
  if (held != records.end()) records.erase(held);
}
