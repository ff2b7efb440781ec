// address_allowance: see address_allowance.h.
#include "core/address_allowance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "core/utilities.h"

namespace {

constexpr long long HOUR_MILLISECONDS = 3600 * 1000LL;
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

std::string line_text(long long until, const std::string& key, long long count) {
  return std::to_string(until) + " " + key + " " + std::to_string(count) + "\n";
}

}  // namespace

sstring address_allowances_path() { return get_log_analysis_info_dir() + "AddressAllowances"; }

bool change_address_allowance(thread_struct* ctx, const char* path, std::string_view kind,
                              std::string_view address, long long now_ms,
                              const std::function<bool(AllowanceLine&)>& change) {
  std::string key = word_of(kind) + " " + word_of(address);
  CountLock lock;
  if (!lock.take(std::string(path) + ".lock")) {
    RAISE_ERROR_OF(ctx, system_error_kind(errno), "{ERROR_WRITE_FILE}",
                   std::string(path) + ".lock", errno_text(errno));
    return false;
  }
  // "<until> <kind> <address> <count>" per line; lines whose time has passed go.
  std::string kept;
  AllowanceLine line;
  if (FILE* file = fopen(path, "r")) {
    char buffer[MAX_LINE_BYTES];
    while (fgets(buffer, sizeof buffer, file)) {
      std::string_view text(buffer);
      if (text.empty() || text.back() != '\n') continue;
      text.remove_suffix(1);
      size_t space = text.find(' ');
      size_t last = text.rfind(' ');
      if (space == std::string_view::npos || last == space) continue;
      long long until = atoll(std::string(text.substr(0, space)).c_str());
      if (until <= now_ms) continue;
      if (text.substr(space + 1, last - space - 1) == key) {
        line.until = until;
        line.count = atoll(std::string(text.substr(last + 1)).c_str());
        continue;
      }
      kept.append(text).append("\n");
    }
    fclose(file);
  } else if (errno != ENOENT) {
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}", path, errno_text(errno));
    return false;
  }
  if (!change(line)) return true;
  if (line.until > now_ms) kept += line_text(line.until, key, line.count);
  sstring temp_path;
  FILE* file = open_replacement_file(ctx, path, temp_path, 0600);
  if (!file) {
    RAISE_ERROR_OF(ctx, system_error_kind(errno), "{ERROR_WRITE_FILE}", path, errno_text(errno));
    return false;
  }
  fwrite(kept.data(), 1, kept.size(), file);
  commit_scratch_file(ctx, file, temp_path, path);
  PROPAGATE(ctx, false);
  return true;
}

bool take_address_allowance(thread_struct* ctx, const char* path, std::string_view kind,
                            std::string_view address, int per_hour, long long now_seconds) {
  const long long now_ms = now_seconds * 1000;
  const long long hour_end = (now_ms / HOUR_MILLISECONDS + 1) * HOUR_MILLISECONDS;
  bool taken = false;
  bool counted = change_address_allowance(ctx, path, kind, address, now_ms, [&](AllowanceLine& line) {
    // A line of another hour (the clock stepped back) counts no more.
    if (line.until != hour_end) line = AllowanceLine{hour_end, 0};
    if (line.count >= per_hour) return false;
    line.count++;
    taken = true;
    return true;
  });
  return counted && taken;
}
