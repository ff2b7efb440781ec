// Line, chunk and whole-buffer transfers of PISocket, built on the kind's read
// and write. The socket belongs to one thread; no locks. Every wait here is
// bounded by the socket's own waits (see pisocket.h), whatever the peer does.
#include "core/pisocket.h"

#include <chrono>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/utilities.h"

namespace {

using Clock = std::chrono::steady_clock;

// Repeats of a read that gives nothing for another reason than silence (an
// interrupted wait) before a chunk or line read gives up.
constexpr int MAX_EMPTY_CHUNK_READS = 1000;
constexpr int MAX_EMPTY_LINE_READS = 10000;
constexpr int WRITE_RETRY_MILLISECONDS = 100;

bool silent_too_long(Clock::time_point since, int wait_milliseconds) {
  return Clock::now() - since >= std::chrono::milliseconds(wait_milliseconds);
}

}  // namespace

sstring PISocket::read_available(int wait) {
  char buffer[1001];
  Clock::time_point start = Clock::now();
  for (int reads = 1;; reads++) {
    int n = read(buffer, 1000);
    PROPAGATE(ctx, sstring());
    if (n > 0) {
      buffer[n] = 0;
      return sstring(buffer);
    }
    if (n < 0 || !wait || eof || reads >= MAX_EMPTY_CHUNK_READS ||
        silent_too_long(start, read_wait_milliseconds))
      return sstring();
  }
}

sstring PISocket::read_line(size_t limit) {
  std::string line;
  int empty_reads = 0;
  line_too_long = 0;
  timed_out = 0;
  // Each read waits only for what is left of the line's time, so a peer that
  // sends a byte now and then cannot stretch one line without end.
  const int wait = read_wait_milliseconds;
  Clock::time_point start = Clock::now();
  for (;;) {
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (waited.count() >= wait) {
      timed_out = 1;
      break;
    }
    read_wait_milliseconds = wait - int(waited.count());
    char c;
    int n = read(&c, 1);
    read_wait_milliseconds = wait;
    PROPAGATE(ctx, sstring());
    if (n < 0) break;
    if (n == 0) {
      if (eof || timed_out || ++empty_reads >= MAX_EMPTY_LINE_READS) break;
      continue;
    }
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      break;
    }
    if (line.size() >= limit) {
      line_too_long = 1;
      break;
    }
    if (c != 0) line += c;
  }
  return sstring(line.data(), int(line.size()));
}

bool PISocket::write_all(const char* buffer, int length) {
  int sent = 0;
  bool stalled = false;
  Clock::time_point stalled_since;
  while (sent < length) {
    int n = write(buffer + sent, length - sent);
    PROPAGATE(ctx, false);
    if (n < 0) return false;
    if (n > 0) {
      sent += n;
      stalled = false;
      continue;
    }
    if (!stalled) {
      stalled = true;
      stalled_since = Clock::now();
    } else if (Clock::now() - stalled_since > std::chrono::milliseconds(write_stall_milliseconds)) {
      return false;
    }
    sleep_milliseconds(WRITE_RETRY_MILLISECONDS);
  }
  return true;
}

void PISocket::write(const sstring& text) {
  write_all(text.c_str(), int(strlen(text.c_str())));
  PROPAGATE(ctx);
}

void PISocket::write(const char* text) {
  write_all(text, int(strlen(text)));
  PROPAGATE(ctx);
}
