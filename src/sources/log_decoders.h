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
  // Where read(place, len) would deliver the next bytes without copying them:
  // memory of the decoder's own, writable from place - before to place + len
  // (inclusive), or null when the decoder has none (the default) or cannot
  // give that much room. The memory stays valid (held) until the next call of
  // place_for or the decoder's end, whatever is read meanwhile.
  virtual char* place_for(int before, int len) {
    (void)before;
    (void)len;
    return nullptr;
  }
  // A place given by place_for is still held.
  virtual bool holds_place() const { return false; }
  std::string reason;
  sstring member;  // zip: the member being read
};

// Opens path for reading as kind. Null when it cannot: reason says why, and
// damaged is set when the file is readable but its data cannot begin to be
// decoded (no zip directory, no first zip member, no bzip2 decoder).
std::unique_ptr<LogDecoder> open_log_decoder(const char* path, LogCompression kind,
                                             std::string& reason, bool& damaged);

// Buffer of the compressed input of one decoder: large reads keep the
// decompressor busy between system calls.
constexpr unsigned DECODER_INPUT_BUFFER = 256 * 1024;

// Largest block the read-ahead decodes at a time, and how many decoded blocks
// may wait for the reader: bounded so that the memory stays small.
constexpr int READ_AHEAD_BLOCK_SIZE = 1 << 20;
constexpr size_t READ_AHEAD_BLOCKS = 2;
// Bytes kept free before and after each decoded block, so that a reader can
// put the start of a line before a block's data and read a block of its own
// size from any point of it in place (place_for).
constexpr int READ_AHEAD_ROOM = (64 << 10) + 64;

// decoder moved behind a thread of its own that decodes ahead into a queue of
// at most READ_AHEAD_BLOCKS blocks; the reader receives the same bytes, end
// and reason. decoder itself when threads are off or none can be started, and
// for a plain file that is not a regular file (a pipe, a device: its reads
// may wait without end, and the thread could not be stopped).
// Destroying the result stops and joins the thread without waiting for the
// rest of the data. The result gives places (place_for) in its blocks: a
// reader that reads its data where it lies saves the copy of every byte.
std::unique_ptr<LogDecoder> decode_ahead(thread_struct* ctx, std::unique_ptr<LogDecoder> decoder);
