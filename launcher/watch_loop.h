// The watcher's loop: run the engine until it ends, start it again unless the
// launcher wrote Killed, wait longer after each quick failure and give up
// after a few in a row. The process work and the clock come in as hooks, so
// that the timing can be checked without waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The first pause after a failed run; each further failure doubles it.
constexpr int64_t WATCH_FIRST_BACKOFF_MS = 250;
constexpr int64_t WATCH_MAX_BACKOFF_MS = 8000;
// Failures in a row (runs shorter than WATCH_STEADY_RUN_MS) before the watcher gives up.
constexpr int WATCH_FAILURE_LIMIT = 5;
// A run at least this long counts as a working engine: the failures start anew.
constexpr int64_t WATCH_STEADY_RUN_MS = 60000;
// Killed is looked for at least this often while the watcher pauses.
constexpr int64_t WATCH_PAUSE_SLICE_MS = 100;

struct WatchHooks {
  // Runs the engine to its end; *how says how it ended ("exited with status 1",
  // "could not be started: ...").
  std::function<void(std::string* how)> run_engine;
  // Whether the launcher asked the engine to stay stopped (the file Killed).
  std::function<bool()> killed;
  std::function<int64_t()> now_ms;
  std::function<void(int64_t milliseconds)> sleep_ms;
  // Tells the user that the watcher gave up.
  std::function<void(const std::string& message)> give_up;
};

// The watcher's exit status: 0 once Killed stops it, 1 after giving up.
int run_watch_loop(const WatchHooks& hooks);
