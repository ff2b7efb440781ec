// What the log-source tests share: the real log they read and a loop that
// takes everything a source delivers through its block reader.
#pragma once

#include <string>

#include "core/thread_struct.h"
#include "sources/log_source.h"

// A real server log from the shared test data beside the repository.
inline const std::string REAL_LOG =
    BRINDLE_SOURCE_DIR "/../shared/testdata/logs/aws-elb-classic-atombrenner.log";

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
