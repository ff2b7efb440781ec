// raw_session_data: the raw session records of page views (date/time item key,
// seconds, visitor item, page item), gathered per feeding thread and appended
// in batches to the gzip files RawSessionData/<key> of the database folder
// (one gzip member per open of a file; records as docs/raw_session_file_format.md
// describes: 12 bytes, or 20 for a time past 32-bit seconds). Open
// gzip handles are kept in a small least-recently-used set per database, under
// the field model's session-data lock; they are closed (members completed) by
// close_raw_session_files at the end of a build.
#pragma once

#include <cstddef>
#include <cstdint>

struct thread_struct;
struct ThreadBuffers;
struct RawSessionFiles;

struct RawSessionRecord {
  uint32_t key;  // first-level date/time item; 0 once written
  uint64_t seconds;
  uint32_t visitor;
  uint32_t page;
};

// The most bytes one record takes in a file.
constexpr size_t RAW_SESSION_RECORD_MAX_BYTES = 20;
// Writes the file form of record's seconds, visitor and page at out (room for
// RAW_SESSION_RECORD_MAX_BYTES); returns the bytes written.
size_t encode_raw_session_record(const RawSessionRecord& record, unsigned char* out);
// Reads the record at bytes (available of them) into record (key 0); returns
// the bytes it took, or 0 when available holds only the start of a record.
size_t decode_raw_session_record(const unsigned char* bytes, size_t available,
                                 RawSessionRecord& record);

// Records kept per thread before a write.
constexpr unsigned RAW_SESSION_BATCH = 4096;
// Open gzip files kept per database.
constexpr unsigned RAW_SESSION_OPEN_FILES = 64;

// Adds a record to the calling thread's batch and writes the batch when it is
// full. {ERROR_WRITE_FILE} when a file cannot be opened (the records stay).
bool append_raw_session_record(thread_struct* ctx, const RawSessionRecord& record);
// Writes the calling thread's records when there are more than a batch, or
// always with force.
bool append_raw_session_data(thread_struct* ctx, bool force);
// Writes the records of buffers (of any thread).
bool write_raw_session_records(thread_struct* ctx, ThreadBuffers& buffers);
// Closes every open raw session file of ctx's database.
bool close_raw_session_files(thread_struct* ctx);
// The open-file set (owned by the writer state).
void free_raw_session_files(RawSessionFiles* files);
