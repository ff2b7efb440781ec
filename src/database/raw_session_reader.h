// raw_session_reader: reads one RawSessionData file (a series of gzip members
// of records, docs/raw_session_file_format.md) and hands its records on in
// blocks, in file order. Reads only; no lock (the files of a database in use
// are only appended to by a run that holds it exclusively).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "database/raw_session_data.h"

// Records handed on at a time.
constexpr size_t RAW_SESSION_READ_BLOCK = 4096;

// Takes a block of records; false stops the reading.
using RawSessionTaker = std::function<bool(const RawSessionRecord* records, size_t count)>;

// Reads the file at path and hands every record to take until take returns
// false or the data ends. A file whose last member states at most
// whole_bytes of data is decompressed in one step (libdeflate, about three
// times zlib's speed); a larger one piece by piece, so that a reader that
// stops early decompresses only what it took. Damaged data (a member cut
// short or corrupt) ends the file: the records before the damage count, a
// record cut short is dropped. False when the file cannot be opened or read
// (a missing file holds no records).
bool read_raw_session_file(const char* path, uint64_t whole_bytes, const RawSessionTaker& take);
// The bytes of data the file at path states in its last member's trailer:
// all its data when it holds one member (as a build leaves it), less when an
// update appended members. 0 for a file that cannot be read.
uint64_t raw_session_file_stated_bytes(const char* path);
