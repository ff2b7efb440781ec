// log_source: LogSource, the reader through which all log data enters the
// engine, with what every kind shares: block delivery (held byte, NUL bytes),
// the record of processed data (seendata in the database
// folder, kept in the configuration record's seen_data list) and the list of
// processed file names. A source and its read state belong to the one thread
// that reads it; no lock. Sources never parse lines and never see the import.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

// The read state of a source, handed to read_raw so that a reader can announce
// the start of another data stream (another file).
struct LogReadState {
  int new_stream = 1;        // a stream began; its checksum is still to be taken
  int checksum_pending = 1;  // the next non-empty block is compared with the records
  sstring checksum;          // MD5 of the stream's first checksum_size bytes; empty until taken
  unsigned checksum_size = 0;
  uint64_t bytes_read = 0;  // bytes of the current stream consumed, skipped ones included
  int check_seen_data = 0;  // skip data that the records say is processed (updates only)
  uint64_t lines_skipped = 0;  // line ends in the part of the current stream skipped as processed
};

// Largest number of leading bytes a stream's checksum covers.
constexpr unsigned SEEN_DATA_CHECKSUM_SIZE = 16384;

class LogSource {
 public:
  explicit LogSource(thread_struct* ctx);
  virtual ~LogSource();
  LogSource(const LogSource&) = delete;
  LogSource& operator=(const LogSource&) = delete;

  // Prepares reading (lists the files, starts the command ...).
  virtual void open() = 0;
  // Fills buf (which holds len + 1 bytes) with new data; the count, 0 at the
  // end of the data or with an error pending. Every stream (file) starts a
  // block (block_starts_stream); its last line may have no line end, and ends
  // with the stream all the same. A local plain file holds such a line back
  // until an update finds it unchanged (held_last_line).
  virtual int read_block(char* buf, int len);
  // Where read_block(place, len) would deliver its data without copying it:
  // memory of the source, writable from place - before to place + len, valid
  // until the next block_place call or the source's close (it may be given
  // back then). Null when the source has no such memory at hand: the caller
  // reads into its own buffer.
  char* block_place(int before, int len);
  // Up to len raw bytes of the current stream, moving on to the next file when
  // the current one is exhausted (unless skipping); sets finished when nothing
  // is left. A reader that opens a file resets bytes_read, checksum_pending and
  // new_stream of state.
  virtual int read_raw(LogReadState& state, char* buf, int len) = 0;
  // read_raw's side of block_place: where read_raw(state, place, len) would
  // deliver in place. None by default.
  virtual char* raw_place(int before, int len) {
    (void)before;
    (void)len;
    return nullptr;
  }
  // Consumes n bytes of the stream without delivering them.
  virtual void skip(LogReadState& state, uint64_t n);
  virtual void close() = 0;
  // Appends the names of what the source will read to file_names.
  virtual void list_files() = 0;
  virtual sstring reading_message() = 0;
  // Newest modification time of the data (seconds since 1970), 0 when unknown.
  virtual long last_modified() = 0;
  virtual sstring progress_bar_label() = 0;
  // What is being read now; valid while the source lives and reads nothing more.
  virtual const char* current_name() = 0;
  // Total bytes the source will deliver, -1 when unknown.
  virtual double total_size() = 0;
  virtual int file_started(LogReadState& state) { return state.new_stream; }
  virtual int has_more_data() { return !finished; }

  // The block step shared by read_block and skip.
  int read_raw_block(LogReadState& state, char* buf, int len);

  thread_struct* ctx;
  LogReadState state;
  int finished = 0;
  int skipping = 0;   // skip is consuming data: stop at the end of the current stream
  int byte_held = 0;  // held_byte is the last byte of the previous full block
  // The last block read_block gave holds the start of a stream (a new log
  // file): the reader forgets what the previous log's header lines told it.
  int block_starts_stream = 0;
  char held_byte = 0;
  int closed = 0;
  std::vector<sstring> file_names;
  // Data of a stream that began while the previous stream's last byte was
  // held; delivered as the next block.
  std::string pending_new_stream;
  // Warnings of this source (damaged data, read errors), each also written out
  // when it happens; the import may show them with its result.
  std::vector<sstring> warnings;
};

// Reports that the data of name could not be read beyond offset (bytes of its
// data delivered) for the given reason: a warning line, kept in the source's
// warnings. Reading goes on with the next file; the unread rest of this one is
// never recorded as processed.
void warn_log_data_unreadable(LogSource* source, const char* name, uint64_t offset,
                              const char* reason);

// The record of processed data (seen_data of ctx's configuration record).
// When checksum is not empty: sets bytes_processed of the first record with
// that checksum, or appends a record.
void record_seen_data(thread_struct* ctx, const sstring& checksum, unsigned checksum_size,
                      uint64_t bytes_processed);
// The list from the database folder's seendata file, once per configuration
// record; a missing file is an empty list, and so is one that cannot be read,
// with a warning on the terminal and in the TaskLog. Damaged records (a
// size out of range, a checksum that is not 32 hexadecimal digits, an
// incomplete last record) are ignored.
void load_seen_data(thread_struct* ctx);
// The list an update skips by, read afresh from the seendata file of the
// database it updates. When the file cannot tell what the database holds (it
// is missing, empty, cannot be read or holds a damaged record) while the
// database holds log entries, false with {ERROR_SEEN_DATA_NOT_WHOLE} (the
// file, the fault, the profile's name): the update would count them again.
// For an empty database such a file is an empty list.
[[nodiscard]] bool load_seen_data_for_update(thread_struct* ctx);
// Writes the whole list to seendata (through a temporary file renamed into
// place). {ERROR_WRITE_FILE} when it cannot be written. A list never loaded is
// loaded first, so an import that read nothing keeps the old records.
void write_seen_data_file(thread_struct* ctx);
// The path of the seendata file of the profile's database.
sstring seen_data_path(thread_struct* ctx);

// The list of processed file names kept with the database (field model).
bool is_file_processed(thread_struct* ctx, const sstring& name);
void mark_file_processed(thread_struct* ctx, const sstring& name);

// Called by a reader right after it opens a log file: the import's handler
// takes the date of the entries from the pathname (global_date_filename_regular_expression).
void apply_filename_date(thread_struct* ctx, const sstring& pathname);

// Handlers of the modules above that log sources call; set once at start-up.
struct LogSourceHandlers {
  // Takes the date from a log file's pathname for the entries that follow.
  void (*apply_filename_date)(thread_struct* ctx, const char* pathname) = nullptr;
};
extern LogSourceHandlers log_source_handlers;
