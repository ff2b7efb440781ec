// Numbered tasks on a few threads: each runs once, on contexts of their own,
// and the first failure reaches the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "core/errors.h"
#include "core/parallel_tasks.h"
#include "core/thread_struct.h"
#include "test_context.h"

TEST(ParallelTasks, EveryTaskRunsOnceAcrossThreads) {
  thread_struct* ctx = test_context();
  for (size_t count : {0u, 1u, 7u, 500u}) {
    std::vector<std::atomic<int>> runs(count);
    std::mutex mutex;
    std::set<thread_struct*> contexts;
    ASSERT_TRUE(run_parallel_tasks(ctx, count, 3, [&](thread_struct* own, size_t n) {
      runs[n]++;
      std::lock_guard<std::mutex> hold(mutex);
      contexts.insert(own);
    }));
    for (size_t n = 0; n < count; n++) EXPECT_EQ(runs[n].load(), 1) << count << " tasks, task " << n;
    EXPECT_LE(contexts.size(), 4u);
    EXPECT_FALSE(ctx->error_pending);
  }
}

TEST(ParallelTasks, FirstFailureIsRaisedAndTheRestStop) {
  thread_struct* ctx = test_context();
  // On the calling thread alone the tasks run in order: none after the failure.
  // With helpers a task taken before the failure may still start after it, so
  // only the error's way back is checked there.
  for (int helpers : {0, 3}) {
    std::atomic<int> started{0};
    bool ok = run_parallel_tasks(ctx, 1000, helpers, [&](thread_struct* own, size_t n) {
      started++;
      if (n == 5) RAISE_ERROR(own, "task five failed");
    });
    EXPECT_FALSE(ok);
    ASSERT_TRUE(ctx->error_pending);
    take_error_message(ctx);
    EXPECT_NE(std::string(ctx->error_message.c_str()).find("task five failed"), std::string::npos);
    if (helpers == 0) {
      EXPECT_EQ(started.load(), 6);
    }
    reset_error_state(ctx);
  }
}

TEST(ParallelTasks, NothingRunsUnderAPendingError) {
  thread_struct* ctx = test_context();
  RAISE_ERROR(ctx, "earlier failure");
  int runs = 0;
  EXPECT_FALSE(run_parallel_tasks(ctx, 4, 2, [&](thread_struct*, size_t) { runs++; }));
  EXPECT_EQ(runs, 0);
  reset_error_state(ctx);
}
