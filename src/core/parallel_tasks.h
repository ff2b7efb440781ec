// parallel_tasks: runs numbered tasks on the calling thread and a few helper
// threads, each helper with a context of its own (errors are per context).
// The first failure is raised in the caller's context once every thread has
// ended; tasks not started by then are skipped. No lock is held while a task
// runs; tasks share nothing through this module but their numbers.
#pragma once

#include <cstddef>
#include <functional>

struct thread_struct;

// Runs task(context, n) for every n in [0, count), on ctx's thread and up to
// helpers more threads (fewer when there are fewer tasks, none when threads
// are off or refused). Temporary texts are given back after each task. False
// with the first failed task's error pending in ctx.
bool run_parallel_tasks(thread_struct* ctx, size_t count, int helpers,
                        const std::function<void(thread_struct*, size_t)>& task);
