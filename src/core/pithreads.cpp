// Thread creation and lock records. Linux refuses non-zero priorities under
// SCHED_OTHER, so priorities are tried and silently dropped when refused.
#include "core/pithreads.h"

#include <sched.h>

#include <atomic>

#include "core/errors.h"

std::atomic<int> threads_enabled{1};
thread_struct* main_context = nullptr;
int thread_counter = 0;
LockRecord thread_counter_lock;

// How often a thread finding a lock taken tries again before it sleeps:
// about as long as a sleep and a wake-up would cost (several microseconds).
// The engine's locks are held for short steps, so a waiter usually gets the
// lock in this time without leaving its core.
constexpr int LOCK_SPINS = 200;

// Tells the core that this thread waits in a loop (lets a sibling thread run).
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The analysis cannot see that pthread_mutex_lock takes the lock.
void acquire_lock(thread_struct* ctx, LockRecord* lock) NO_THREAD_SAFETY_ANALYSIS {
  if (lock->no_lock) return;
  if (pthread_mutex_trylock(&lock->mutex) != 0) {
    int spins = 0;
    for (; spins < LOCK_SPINS; spins++) {
      spin_pause();
      if (lock->holder.load(std::memory_order_relaxed) == nullptr &&
          pthread_mutex_trylock(&lock->mutex) == 0)
        break;
    }
    if (spins == LOCK_SPINS) pthread_mutex_lock(&lock->mutex);
  }
  lock->holder.store(ctx, std::memory_order_relaxed);
}

void release_lock(LockRecord* lock) NO_THREAD_SAFETY_ANALYSIS {
  if (lock->no_lock) return;
  lock->holder.store(nullptr, std::memory_order_relaxed);
  pthread_mutex_unlock(&lock->mutex);
}

thread_struct* lock_holder(const LockRecord* lock) {
  return lock->holder.load(std::memory_order_relaxed);
}

MutexLockHolder::MutexLockHolder(thread_struct* c, LockRecord* l) NO_THREAD_SAFETY_ANALYSIS
    : ctx(c),
      lock(l) {
  acquire_lock(ctx, lock);
}

MutexLockHolder::~MutexLockHolder() NO_THREAD_SAFETY_ANALYSIS { release_lock(lock); }

void* thread_entry(void* record) {
  ThreadStartRecord* start = static_cast<ThreadStartRecord*>(record);
  start->function(start->argument);
  delete start;
  return nullptr;
}

ThreadHandle* create_thread(thread_struct* ctx, void (*function)(void*), int priority,
                            void* argument) {
  if (!threads_enabled) return nullptr;
  ThreadHandle* handle = new ThreadHandle;
  ThreadStartRecord* start = new ThreadStartRecord{function, argument};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setscope(&attributes, PTHREAD_SCOPE_SYSTEM);
  int result = pthread_create(&handle->thread, &attributes, thread_entry, start);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    delete start;
    delete handle;
    RAISE_ERROR(ctx, "{ERROR_CREATE_THREAD}");
    return nullptr;
  }
  set_thread_priority(handle, priority);
  return handle;
}

void set_thread_priority(ThreadHandle* handle, int priority) {
  if (!threads_enabled || !handle) return;
  sched_param parameter{};
  parameter.sched_priority = priority;
  pthread_setschedparam(handle->thread, SCHED_OTHER, &parameter);  // a hint only
}

void alloc_thread_handle(ThreadHandle** out) {
  if (threads_enabled) *out = new ThreadHandle;
}

void free_thread_handle(ThreadHandle* handle) {
  if (threads_enabled) delete handle;
}

void join_thread(ThreadHandle* handle) {
  if (!handle) return;
  pthread_join(handle->thread, nullptr);
  delete handle;
}

static std::atomic<bool> termination_requested{false};

bool server_termination_requested() { return termination_requested.load(); }

void request_server_termination() { termination_requested = true; }
