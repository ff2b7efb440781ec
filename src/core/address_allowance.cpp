// address_allowance: see address_allowance.h.
#include "core/address_allowance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/errors.h"
#include "core/utilities.h"

namespace {

constexpr long long HOUR_SECONDS = 3600;
// A line longer than this is no line the engine wrote: it is dropped.
constexpr size_t MAX_LINE_BYTES = 512;

// The OFD record lock of one call; a lock of its own open file description
// excludes this process's other threads as well as other processes.
struct CountLock {
  int fd = -1;
  ~CountLock() {
    if (fd >= 0) close(fd);  // releases the lock
  }
  bool take(const std::string& path) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    while (fcntl(fd, F_OFD_SETLKW, &whole) != 0)
      if (errno != EINTR) return false;
    return true;
  }
};

// An address or kind as one word of a line: bytes that would end the word
// or the line are left out (addresses never hold them).
std::string word_of(std::string_view text) {
  std::string word;
  for (char c : text)
    if (static_cast<unsigned char>(c) > ' ') word += c;
  return word.empty() ? "-" : word;
}

}  // namespace

bool take_address_allowance(thread_struct* ctx, const char* path, std::string_view kind,
                            std::string_view address, int per_hour, long long now_seconds) {
  std::string hour = std::to_string(now_seconds / HOUR_SECONDS);
  std::string key = word_of(kind) + " " + word_of(address);
  CountLock lock;
  if (!lock.take(std::string(path) + ".lock")) {
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", std::string(path) + ".lock", errno_text(errno));
    return false;
  }
  // "<hour> <kind> <address> <taken>" per line; other hours' lines go.
  std::string kept;
  int taken = 0;
  if (FILE* file = fopen(path, "r")) {
    char line[MAX_LINE_BYTES];
    while (fgets(line, sizeof line, file)) {
      std::string_view text(line);
      if (text.empty() || text.back() != '\n') continue;
      text.remove_suffix(1);
      size_t space = text.find(' ');
      size_t last = text.rfind(' ');
      if (space == std::string_view::npos || last == space || text.substr(0, space) != hour)
        continue;
      if (text.substr(space + 1, last - space - 1) == key) {
        taken = atoi(std::string(text.substr(last + 1)).c_str());
        continue;
      }
      kept.append(text).append("\n");
    }
    fclose(file);
  } else if (errno != ENOENT) {
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}", path, errno_text(errno));
    return false;
  }
  if (taken >= per_hour) return false;
  kept += hour + " " + key + " " + std::to_string(taken + 1) + "\n";
  sstring temp_path;
  FILE* file = open_replacement_file(ctx, path, temp_path, 0600);
  if (!file) {
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", path, errno_text(errno));
    return false;
  }
  fwrite(kept.data(), 1, kept.size(), file);
  commit_scratch_file(ctx, file, temp_path, path);
  PROPAGATE(ctx, false);
  return true;
}
