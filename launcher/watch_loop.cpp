/*
 * Alternates engine runs with growing pauses until the killed hook answers true or too many short
 * runs follow each other.
 */
#include "launcher/watch_loop.h"

#include <algorithm>

int run_watch_loop(const WatchHooks& hooks) {
  int failures = 0;
  int64_t backoff = 0;
  for (;;) {
    if (hooks.killed()) return 0;
    int64_t started = hooks.now_ms();
    std::string how;
    hooks.run_engine(&how);
    if (hooks.killed()) return 0;
    // A steady run clears the count before its own end is counted, so the next pause is the first
    // one again.
    if (hooks.now_ms() - started >= WATCH_STEADY_RUN_MS) {
      failures = 0;
      backoff = 0;
    }
    // Short runs in a row are followed by pauses of 250, 500, 1000 and 2000 ms; the fifth gives up
    // without pausing.
    if (++failures >= WATCH_FAILURE_LIMIT) {
      hooks.give_up("The server stopped " + std::to_string(failures) +
                    " times in a row soon after it started (the last time it " + how +
                    "); it is not started again. Quit, mend the cause and start the launcher again.");
      return 1;
    }
    // An engine that keeps failing is never restarted in a tight loop.
    backoff = backoff == 0 ? WATCH_FIRST_BACKOFF_MS : std::min(backoff * 2, WATCH_MAX_BACKOFF_MS);
    for (int64_t end = hooks.now_ms() + backoff, now = hooks.now_ms(); now < end;
         now = hooks.now_ms()) {
      hooks.sleep_ms(std::min(end - now, WATCH_PAUSE_SLICE_MS));
      if (hooks.killed()) return 0;
    }
  }
}
