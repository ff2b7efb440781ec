// What the system shows of a lock file's record locks, for tests that must
// know that a process waits for a lock before they go on: whether a writer
// holds the writers' gate, whether a request waits at it. Reads only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>

#include "test_context.h"

// Waits (bounded) until condition holds; whether it does.
inline bool eventually(const std::function<bool()>& condition) {
  for (int waited = 0; waited < 20000 && !condition(); waited += 5) usleep(5000);
  return condition();
}

// Whether a writer holds the gate of the lock file at path, seen through an
// open file description of its own.
inline bool writers_gate_closed(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe = {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 1;
  probe.l_len = 1;
  bool closed = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return closed;
}

// Whether the system lists a lock request waiting at the gate of the file
// at path (/proc/locks: "N: -> OFDLCK ADVISORY READ -1 maj:min:inode 1 1").
inline bool waiting_at_gate(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  std::string inode = ":" + std::to_string(info.st_ino) + " 1 1";
  std::istringstream lines(read_whole_file("/proc/locks"));
  for (std::string line; std::getline(lines, line);)
    if (line.find("->") != std::string::npos && line.ends_with(inode)) return true;
  return false;
}

