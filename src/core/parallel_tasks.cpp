// parallel_tasks: see parallel_tasks.h. The work record's mutex guards the
// first failure's message; the next task number is atomic.
#include "core/parallel_tasks.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/errors.h"
#include "core/pithreads.h"
#include "core/sstring.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"

namespace {

struct TaskWork {
  thread_struct* starter;
  size_t count;
  const std::function<void(thread_struct*, size_t)>* task;
  std::atomic<size_t> next{0};
  std::mutex mutex;
  sstring error;  // guarded by mutex
};

void run_tasks(thread_struct* ctx, TaskWork& work) {
  for (size_t n = work.next++; n < work.count; n = work.next++) {
    TempStringMark mark = temp_string_mark(ctx);
    (*work.task)(ctx, n);
    temp_string_release_to_mark(ctx, mark);
    if (ctx->error_pending) {
      take_error_message(ctx);
      {
        std::lock_guard<std::mutex> hold(work.mutex);
        if (work.error.empty()) work.error = ctx->error_message;
      }
      reset_error_state(ctx);
      work.next = work.count;  // the others stop at their next task
    }
  }
}

void helper_main(void* argument) {
  TaskWork& work = *static_cast<TaskWork*>(argument);
  thread_struct ctx(work.starter->globals, work.starter->config);
  run_tasks(&ctx, work);
  temp_string_reset(&ctx);
}

}  // namespace

bool run_parallel_tasks(thread_struct* ctx, size_t count, int helpers,
                        const std::function<void(thread_struct*, size_t)>& task) {
  if (ctx->error_pending) return false;
  TaskWork work;
  work.starter = ctx;
  work.count = count;
  work.task = &task;
  std::vector<ThreadHandle*> handles;
  size_t wanted = std::min(size_t(std::max(helpers, 0)), count > 0 ? count - 1 : 0);
  for (size_t i = 0; i < wanted; i++) {
    ThreadHandle* handle = create_thread(ctx, helper_main, 9, &work);
    if (!handle) {
      // Threads off or refused: the calling thread runs what is left.
      reset_error_state(ctx);
      break;
    }
    handles.push_back(handle);
  }
  run_tasks(ctx, work);
  for (ThreadHandle* handle : handles) join_thread(handle);
  if (work.error.empty()) return true;
  RAISE_ERROR(ctx, work.error.c_str());
  return false;
}
