// What the system shows of a lock file's record locks and of a thread, for
// tests that must know that a process or thread waits for a lock before they
// go on: whether a writer holds the writers' gate, whether a request waits at
// it or at the lock itself, whether a thread sleeps. Reads only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "test_context.h"

// Waits until condition holds, for a minute at most (only a hung test waits
// that long); whether it does.
inline bool eventually(const std::function<bool()>& condition) {
  for (int waited = 0; waited < 60000 && !condition(); waited += 5) usleep(5000);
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

// Whether the system lists a lock request waiting for the byte of the file at
// path (/proc/locks: "N: -> OFDLCK ADVISORY READ -1 maj:min:inode 1 1").
inline bool waiting_at_byte(const std::string& path, int byte) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  std::string inode = ":" + std::to_string(info.st_ino) + " " + std::to_string(byte) + " " +
                      std::to_string(byte);
  std::istringstream lines(read_whole_file("/proc/locks"));
  for (std::string line; std::getline(lines, line);)
    if (line.find("->") != std::string::npos && line.ends_with(inode)) return true;
  return false;
}


// Whether the system lists any lock request waiting for the file at path.
inline bool waiting_for_file(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  std::string inode = ":" + std::to_string(info.st_ino) + " ";
  std::istringstream lines(read_whole_file("/proc/locks"));
  for (std::string line; std::getline(lines, line);)
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

// Whether a request waits at the writers' gate of the lock file at path.
inline bool waiting_at_gate(const std::string& path) { return waiting_at_byte(path, 1); }
// Whether a request waits for the lock itself of the lock file at path.
inline bool waiting_for_lock(const std::string& path) { return waiting_at_byte(path, 0); }

// The state letter of a thread of this process ('R' runs, 'S' sleeps ...),
// and how often it has given up the processor of its own accord; a thread
// that waits for a lock sleeps, and each time it wakes and waits again the
// count grows.
inline char thread_state(pid_t thread) {
  std::string stat = read_whole_file("/proc/self/task/" + std::to_string(thread) + "/stat");
  size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= stat.size() ? '?' : stat[name_end + 2];
}
inline long thread_sleeps(pid_t thread) {
  std::istringstream lines(read_whole_file("/proc/self/task/" + std::to_string(thread) + "/status"));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
  return -1;
}

// The threads of this process now.
inline std::set<pid_t> thread_ids() {
  std::set<pid_t> ids;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ids.insert(pid_t(atol(entry->d_name)));
    closedir(tasks);
  }
  return ids;
}
// Whether every thread of this process that is not in before sleeps (or has
// ended): the threads a call started wait for something.
inline bool new_threads_sleep(const std::set<pid_t>& before) {
  for (pid_t thread : thread_ids())
    if (!before.count(thread) && thread_state(thread) != 'S' && thread_state(thread) != '?') return false;
  return true;
}
