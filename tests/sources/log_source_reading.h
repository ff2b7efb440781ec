// What the log-source tests share: the real log they read and a loop that
// takes everything a source delivers through its block reader.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <string>

#include "core/thread_struct.h"
#include "sources/log_source.h"

// A real server log from the shared test data: beside the repository, or in
// the workplace's shared folder when the repository was cloned elsewhere.
inline std::string shared_test_log(const std::string& name) {
  const char* const folders[] = {BRINDLE_SOURCE_DIR "/../shared", "/work/shared"};
  for (const char* folder : folders) {
    std::string path = std::string(folder) + "/testdata/logs/" + name;
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return BRINDLE_SOURCE_DIR "/../shared/testdata/logs/" + name;
}
inline const std::string REAL_LOG = shared_test_log("aws-elb-classic-atombrenner.log");

// Everything a source delivers through the block reader; stops at an error.
inline std::string read_all(LogSource& source, int block_size = 65536) {
  source.open();
  std::string all;
  std::string buffer(size_t(block_size) + 1, '\0');
  while (!source.ctx->error_pending) {
    int count = source.read_block(buffer.data(), block_size);
    if (count == 0) break;
    all.append(buffer.data(), size_t(count));
  }
  source.close();
  return all;
}

// read_all as the line reader reads: each block at the source's place when it
// gives one (after writing the room before it, where the reader puts a line's
// start), else in a buffer of its own.
inline std::string read_all_in_place(LogSource& source, int block_size = 65536) {
  source.open();
  std::string all;
  std::string buffer(size_t(block_size) + 1, '\0');
  for (int i = 0; !source.ctx->error_pending; i++) {
    int before = i % 50;
    char* place = source.block_place(before, block_size);
    if (place) std::fill(place - before, place, 'x');
    char* at = place ? place : buffer.data();
    int count = source.read_block(at, block_size);
    if (count == 0) break;
    all.append(at, size_t(count));
  }
  source.close();
  return all;
}
