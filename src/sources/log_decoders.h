// log_decoders: the readers of one log file's bytes (plain, gzip through zlib,
// bzip2 through libbz2 with every stream of the file, zip through minizip with
// every member in turn as one stream) and the read-ahead that decodes (or
// reads) a file on a thread of its own, a few blocks ahead of the reader.
// A decoder belongs to one reader. The read-ahead's block queue is guarded by
// its own mutex; its inner decoder is used by the decoding thread alone until
// that thread is joined. Decoders never raise errors: they give a reason.
#pragma once

#include <memory>
#include <string>

#include "core/sstring.h"

struct thread_struct;

enum class LogCompression { none, gzip, bzip2, zip };

// The compression a file name's extension calls for, ignoring case: ".gz";
// ".bz" or ".bz2"; ".zip"; none for anything else.
LogCompression log_compression_of(const sstring& name);

struct LogDecoder {
  virtual ~LogDecoder() = default;
  // Up to len bytes of the file's data: > 0, 0 at its end, -1 with reason set
  // when the data is damaged or cannot be read. After 0 or -1 every further
  // call gives the same.
  virtual int read(char* buf, int len) = 0;
  std::string reason;
  sstring member;  // zip: the member being read
};

// Opens path for reading as kind. Null when it cannot: reason says why, and
// damaged is set when the file is readable but its data cannot begin to be
// decoded (no zip directory, no first zip member, no bzip2 decoder).
std::unique_ptr<LogDecoder> open_log_decoder(const char* path, LogCompression kind,
                                             std::string& reason, bool& damaged);

// Largest block the read-ahead decodes at a time, and how many decoded blocks
// may wait for the reader: bounded so that the memory stays small.
constexpr int READ_AHEAD_BLOCK_SIZE = 1 << 20;
constexpr size_t READ_AHEAD_BLOCKS = 2;

// decoder moved behind a thread of its own that decodes ahead into a queue of
// at most READ_AHEAD_BLOCKS blocks; the reader receives the same bytes, end
// and reason. decoder itself when threads are off or none can be started, and
// for a plain file that is not a regular file (a pipe, a device: its reads
// may wait without end, and the thread could not be stopped).
// Destroying the result stops and joins the thread without waiting for the
// rest of the data.
std::unique_ptr<LogDecoder> decode_ahead(thread_struct* ctx, std::unique_ptr<LogDecoder> decoder);
