// writer_state: DatabaseWriterState, what the feeding threads and the database
// writer share while a database is built or updated: the segment tables of
// every cross-reference group with their pending buffer files, every feeding
// thread's buffers, the run's flags and counters. Hung on the FieldModel (made
// on first use). Guarded by its mutex, except the atomics; writers wait on its
// condition variable, never spin. It owns no file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/sstring.h"
#include "database/xref_table.h"

struct thread_struct;
struct globals_struct;
struct ThreadBuffers;
struct RawSessionFiles;

// A completed buffer file that holds the tables of several segments of one
// group: the consolidation that merges its last part removes it.
struct SharedBufferFile {
  explicit SharedBufferFile(int parts) : parts_left(parts) {}
  std::atomic<int> parts_left;
};

// A segment's share of a completed buffer file: the flushed tables in bytes
// [offset, offset + length) of path (the whole file when shared is null).
struct PendingBuffer {
  std::string path;
  uint64_t offset = 0;
  uint64_t length = UINT64_MAX;
  double bytes = 0;
  std::shared_ptr<SharedBufferFile> shared;
};

// One segment table and the writer's bookkeeping for it.
struct SegmentSlot {
  std::unique_ptr<XrefTable> table;
  bool busy = false;                    // being consolidated
  bool done_final = false;              // consolidated by the final write
  std::vector<PendingBuffer> pending;   // completed buffer files, in completion order
  double pending_bytes = 0;
  double file_bytes = 0;   // the segment file's size after its last merge
  double merge_bytes = 0;  // while busy: the memory its merge may take
  int last_consolidation = 0;        // process clock; 0 never
};

struct DatabaseWriterState {
  DatabaseWriterState();
  ~DatabaseWriterState();

  // Unique in the process: a state made where a freed one was is never taken
  // for it by the threads' cached lookups.
  const uint64_t serial;
  std::mutex mutex;
  std::condition_variable wake;  // new buffer files, final write, a segment done
  // [group][segment]; guarded by mutex (a busy table belongs to its consolidator).
  std::vector<std::vector<SegmentSlot>> segments;
  int groups_made = 0;
  // Every feeding thread's buffers; guarded by mutex (each record is used by its thread).
  std::vector<std::unique_ptr<ThreadBuffers>> threads;
  int next_thread_number = 1;
  bool final_write = false;
  bool all_flushed = false;
  bool writer_done = false;
  int consolidation_flag = 0;
  int writers_running = 0;
  int last_index_write = 0;
  // The final write of a rebuild wrote the item tables and sub-item files
  // beside its merge: the indices that follow leave them as they are.
  bool item_files_written = false;
  // Bytes of completed buffer files not yet consolidated, and counters.
  std::atomic<double> unconsolidated_bytes{0};
  std::atomic<uint64_t> completed_files{0};
  std::atomic<uint64_t> consolidated_files{0};
  // Bumped when the thread buffers are taken away: threads make new ones.
  std::atomic<uint64_t> buffers_generation{1};
  // A rebuild in a new folder: the folder it replaces when complete.
  sstring live_directory;
  sstring rebuild_directory;  // the new folder
  bool rebuilding = false;
  // The rebuild started from the live database's files (an update): its
  // segments may take their new entries in changes files.
  bool carried_live = false;
  RawSessionFiles* raw_files = nullptr;  // owned; guarded by the session-data lock
  // Set by the first failing writer: its message, handed to the importing thread.
  sstring writer_error;
};

// ctx's writer state (made on first use); null with {ERROR_INTERNAL_MISC}
// pending when ctx has no field model.
DatabaseWriterState* writer_state(thread_struct* ctx);
// Frees the writer state of ctx's field model (tables, thread buffers).
void free_writer_state(thread_struct* ctx);
// Forgets the segment tables and every thread's buffered hits without writing
// them (a rebuild into another folder ended, or failed). Raises nothing.
void discard_unwritten_hits(thread_struct* ctx);
// The write-buffer figures of task for the progress display: the buffered
// bytes of its feeding threads and the bytes of completed buffer files not
// yet consolidated; 0 when it writes no database. Any thread.
void task_write_buffer_figures(globals_struct* task, double* memory, double* disk);
