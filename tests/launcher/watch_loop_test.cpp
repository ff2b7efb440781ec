/*
 * Runs run_watch_loop with no real engine and no real waiting. FakeWatch supplies the hooks, and
 * its clock moves only by the set run time and the requested sleeps, so start times can be
 * compared exactly. Each test sets the fields, runs the loop to its end and then reads the
 * recorded starts, sleeps and message. The loop returns 1 when it gives up and 0 when it was
 * killed.
 */
#include "launcher/watch_loop.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A watcher whose engine ends after run_ms each time, on a clock that moves
// only when the engine runs or the watcher sleeps.
struct FakeWatch {
  int64_t clock = 0;
  int64_t run_ms = 0;
  std::vector<int64_t> starts;
  std::vector<int64_t> sleeps;
  std::string message;
  int killed_after_starts = -1;  // Killed appears after this many starts
  bool killed_at_first_sleep = false;

  // The hooks hold a pointer to this object, so it must outlive the loop and not be moved.
  WatchHooks hooks() {
    WatchHooks hooks;
    hooks.run_engine = [this](std::string* how) {
      starts.push_back(clock);
      clock += run_ms;
      *how = "exited with status 1";
    };
    hooks.killed = [this] {
      // The second condition turns true only once a sleep is recorded, so the loop must ask again
      // after sleeping to notice it.
      return (killed_after_starts >= 0 && int(starts.size()) >= killed_after_starts) ||
             (killed_at_first_sleep && !sleeps.empty());
    };
    hooks.now_ms = [this] { return clock; };
    hooks.sleep_ms = [this](int64_t ms) {
      sleeps.push_back(ms);
      clock += ms;
    };
    hooks.give_up = [this](const std::string& text) { message = text; };
    return hooks;
  }
};

TEST(WatchLoop, EngineThatFailsAtOnceIsRestartedWithGrowingPausesThenGivenUp) {
  FakeWatch watch;
  EXPECT_EQ(1, run_watch_loop(watch.hooks()));
  ASSERT_EQ(size_t(WATCH_FAILURE_LIMIT), watch.starts.size());
  // A run takes no time here, so the gaps are pauses alone: 250, 500, 1000 and 2000 ms, each
  // double the last.
  EXPECT_EQ((std::vector<int64_t>{0, 250, 750, 1750, 3750}), watch.starts);
  // Never more than four starts in any second, never a tight loop.
  for (size_t i = 1; i < watch.starts.size(); i++)
    EXPECT_GE(watch.starts[i] - watch.starts[i - 1], WATCH_FIRST_BACKOFF_MS) << i;
  for (int64_t pause : watch.sleeps) EXPECT_LE(pause, WATCH_PAUSE_SLICE_MS);
  EXPECT_NE(std::string::npos, watch.message.find("stopped 5 times in a row")) << watch.message;
  EXPECT_NE(std::string::npos, watch.message.find("exited with status 1")) << watch.message;
}

TEST(WatchLoop, KilledEndsTheWatchWithoutAnotherStart) {
  FakeWatch stopped_while_running;
  stopped_while_running.killed_after_starts = 1;
  EXPECT_EQ(0, run_watch_loop(stopped_while_running.hooks()));
  EXPECT_EQ(1u, stopped_while_running.starts.size());
  EXPECT_TRUE(stopped_while_running.sleeps.empty());

  FakeWatch stopped_while_pausing;
  stopped_while_pausing.killed_at_first_sleep = true;
  EXPECT_EQ(0, run_watch_loop(stopped_while_pausing.hooks()));
  EXPECT_EQ(1u, stopped_while_pausing.starts.size());
  EXPECT_EQ(1u, stopped_while_pausing.sleeps.size());
  EXPECT_EQ("", stopped_while_pausing.message);
}

TEST(WatchLoop, EngineThatRanAWhileStartsTheFailureCountAnew) {
  FakeWatch watch;
  watch.run_ms = WATCH_STEADY_RUN_MS;
  // Only the kill ends this loop; if failures kept adding up, it would give up long before this
  // many starts.
  watch.killed_after_starts = 3 * WATCH_FAILURE_LIMIT;
  EXPECT_EQ(0, run_watch_loop(watch.hooks()));
  EXPECT_EQ(size_t(3 * WATCH_FAILURE_LIMIT), watch.starts.size());
  EXPECT_EQ("", watch.message);
  // Each gap is one run plus the shortest pause, so the doubling starts anew too.
  for (size_t i = 1; i < watch.starts.size(); i++)
    EXPECT_EQ(WATCH_STEADY_RUN_MS + WATCH_FIRST_BACKOFF_MS, watch.starts[i] - watch.starts[i - 1]);
}

}  // namespace
