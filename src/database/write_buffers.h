// write_buffers: each feeding thread's buffer tables (one XrefTable per
// cross-reference group and segment, kept in memory and small), the buffer
// files they are flushed to (docs/buffer_file_format.md), and consolidation,
// which merges a segment's completed buffer files into its segment file. A
// thread's buffers are used only by that thread (the writer takes them only
// after feeding has ended); a segment is consolidated by one thread at a time
// (its busy mark in the writer state). Must not merge a buffer file that is not
// complete, nor delete one before its segment is in place.
#pragma once

#include <atomic>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/xref_table.h"

struct thread_struct;
struct DatabaseWriterState;
struct FeedState;
struct RawSessionRecord;
struct PendingBuffer;

// The buffers of one feeding thread.
struct ThreadBuffers {
  ThreadBuffers();
  ~ThreadBuffers();

  thread_struct* owner = nullptr;
  int number = 0;  // names its buffer files
  uint64_t generation = 0;
  // [group][segment]; empty until the first stored hit.
  std::vector<std::vector<std::unique_ptr<XrefTable>>> tables;
  double limit = 0;           // half the thread's share of database_write_buffer_size
  double budget = 0;          // the share (an equal part per feeding thread, at least 8 MB)
  double buffered_bytes = 0;  // held by the tables' used entries and visitor lists
  // The leaf totals, chains and memos of aggregated counting (add_hits), as
  // of their last check.
  double feed_bytes = 0;
  // buffered_bytes + feed_bytes as other threads may read them (the progress
  // display): publish_buffered_bytes.
  std::atomic<double> shown_bytes{0};
  int last_full_flush = 0;
  uint64_t created_entries = 0;
  std::vector<uint64_t> table_created;  // per table, [group * segments + segment]
  int segments = 0;
  // The chains and leaf totals of aggregated counting (add_hits); owned.
  FeedState* feed = nullptr;
  // Raw session records waiting to be written (raw_session_data).
  std::vector<RawSessionRecord>* raw_sessions = nullptr;
};

// Publishes the memory the thread's buffers hold for the progress display;
// a plain store on the thread's own record, cheap enough for every hit.
inline void publish_buffered_bytes(ThreadBuffers& buffers) {
  buffers.shown_bytes.store(buffers.buffered_bytes + buffers.feed_bytes, std::memory_order_relaxed);
}

// The calling thread's buffers (made and registered on first use); null with
// an error pending when ctx has no field model.
ThreadBuffers* thread_buffers(thread_struct* ctx);
// Creates a thread's buffer tables when it has none.
bool open_buffer_tables(thread_struct* ctx, ThreadBuffers& buffers);
// Adds totals to key's entry in the thread's buffer table of group and the
// key's segment, then applies the flush rules (visitor-list memory, freshness,
// twice the limit). other_lists/other_slot: a visitor list to merge instead
// of the single visitor (0 = none).
bool add_hit_to_thread_buffer(thread_struct* ctx, int group, const int* key, uint32_t hits,
                              uint32_t page_views, uint64_t bytes, int visitor,
                              const IntegerLists* other_lists, uint32_t other_slot);
// The same on the given thread's buffers (opened when needed).
bool add_to_buffers(thread_struct* ctx, ThreadBuffers& buffers, int group, const int* key,
                    uint32_t hits, uint32_t page_views, uint64_t bytes, int visitor,
                    const IntegerLists* other_lists, uint32_t other_slot);
// Appends a buffer table to a new buffer file of its segment and empties it:
// the file is written under a working name and renamed to its completed name
// (db<j>_buf_thrd<t>_cmplt_<n>) only when whole; then it is handed to the
// writer. {ERROR_WRITE_FILE} / {ERROR_WRITE_SHORT}; on failure the table keeps
// its entries.
bool append_to_buffer(thread_struct* ctx, XrefTable& table, int thread_number);
// Flushes every buffer table (and the leaf aggregations) of the calling thread.
bool flush_thread_buffers(thread_struct* ctx);
// The threads that help the calling one with the end of feeding (the roll-ups
// of every thread's leaf totals, then the final merge of the segments):
// database_consolidating_threads when above 1, else 3.
int final_write_helpers(thread_struct* ctx);
// Flushes and frees the buffers of every thread (feeding has ended).
bool prepare_to_consolidate(thread_struct* ctx);
// The bytes held by every thread's buffer tables.
double total_database_buffer_bytes(thread_struct* ctx);

// Merges the buffer files (or their parts, in order) into segment table
// (loaded from its file when it exists, with its changes folded in, else
// empty), writes it through a temporary name, removes its changes file and
// releases it from memory; or, in an update while the changes stay small,
// into the segment's changes file only (segment_changes.h). Then removes the
// merged files (a shared file when its last part is merged). rehash drops
// entries left empty.
// {ERROR_READ_DB_FILE}, {ERROR_BUFFER_FILE_CORRUPT}.
bool consolidate_buffers(thread_struct* ctx, XrefTable& segment, const std::vector<PendingBuffer>& files,
                         bool rehash);
// Called with each merged record's key, as target's probe, before its totals
// are added to target: may first give target the key's earlier entry.
using MergeSeed = std::function<bool(thread_struct* ctx, XrefTable& target, const unsigned char* probe)>;
// Called once the buffer files are open, with the entries of their first
// tables: brings target into memory (sized for them) when it is not.
using MergeLoad = std::function<bool(thread_struct* ctx, uint64_t incoming)>;
// Merges the buffer files into target (in memory once load, when given, has
// run), widening its columns as the files' values require; with
// count_visitors, then sets every entry's visitors column from its list.
// Removes nothing.
bool merge_pending_buffers(thread_struct* ctx, XrefTable& target, const std::vector<PendingBuffer>& files,
                           const MergeSeed* seed, const MergeLoad* load = nullptr);
// Sets every entry's visitors column from the size of its visitor list.
bool set_visitor_counts(thread_struct* ctx, XrefTable& table);

// Totals of one combination as the aggregated counting holds them.
struct BufferTotals {
  uint64_t hits = 0;
  uint64_t page_views = 0;
  uint64_t bytes = 0;  // saturates at UINT64_MAX
  uint32_t visitor_list = 0;  // list number in the given IntegerLists, 0 none
};
// count combinations of k item numbers with their totals, as the aggregated
// counting holds them: record n starts at data + n * stride with its k key
// words; its BufferTotals are totals_offset bytes further.
struct TotalsRecords {
  const std::byte* data = nullptr;
  size_t count = 0;
  size_t stride = 0;
  size_t totals_offset = 0;
  int k = 0;
  const uint32_t* key(size_t n) const { return reinterpret_cast<const uint32_t*>(data + n * stride); }
  const BufferTotals& totals(size_t n) const {
    return *reinterpret_cast<const BufferTotals*>(data + n * stride + totals_offset);
  }
};
// Writes the combinations of group as one buffer file (all_buf_thrd<t>, then
// all_buf_thrd<t>_cmplt_<n>) holding one flushed table per segment they fall
// in, each with columns as narrow as its values allow; then hands each
// segment its part. {ERROR_WRITE_FILE} / {ERROR_WRITE_SHORT}.
bool write_totals_to_buffer_files(thread_struct* ctx, ThreadBuffers& buffers, int group,
                                  const TotalsRecords& records, const IntegerLists* lists);

// Hands a completed buffer file of (group, segment) to the writer.
void register_buffer_file(thread_struct* ctx, int group, int segment, const std::string& path,
                          double bytes);
