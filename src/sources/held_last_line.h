// held_last_line: the record of a log file's unfinished last line. A plain
// file that ends without a line end may still be written: its last line is
// held back, not counted, and its length noted in the record of processed data
// (seendata) as a second record with the stream's checksum, whose byte count
// is how far the data reached (the processed bytes and the held line). The
// next update that finds the file still ending there reads the line as
// complete, once. Older readers of seendata take the first record of a
// checksum only, so they ignore the second. Used by the reading thread only.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;

// The key of a stream's records, when nothing of the stream was delivered yet
// (its whole data is one unfinished line): the checksum and size that its first
// block would get.
void held_line_key(const char* line, uint64_t length, sstring& checksum, unsigned& checksum_size);

// Whether the record of the stream of checksum says its first length bytes
// were processed (a file that is one line, read by an update before).
bool stream_processed_through(thread_struct* ctx, const sstring& checksum, uint64_t length);

// Whether the stream of checksum held back its last line when its data
// reached seen_bytes, the same as now.
bool held_line_unchanged(thread_struct* ctx, const sstring& checksum, uint64_t seen_bytes);

// Notes that the stream of checksum holds back its last line, its data reaching
// seen_bytes; processed_bytes end before that line. Adds the stream's own
// record first when it has none (checksum_size is its size then).
void hold_last_line(thread_struct* ctx, const sstring& checksum, unsigned checksum_size,
                    uint64_t processed_bytes, uint64_t seen_bytes);

// Forgets the held line of the stream of checksum (read now, or ended by a
// line end after all).
void forget_held_line(thread_struct* ctx, const sstring& checksum);
