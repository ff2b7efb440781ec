// Threads and lock records. Threads are started only through create_thread; shared
// state is guarded by LockRecords (plain, non-recursive mutexes), taken inline with
// acquire_lock/release_lock or for a block through MutexLockHolder.
// threads_enabled and the thread counter are process-wide; the counter and the
// main context's all_contexts list are guarded by thread_counter_lock. The lock
// order is written down in docs/architecture.md ("Locks").
#pragma once

#include <pthread.h>

#include <atomic>

#include "core/thread_annotations.h"

struct thread_struct;

struct CAPABILITY("mutex") LockRecord {
  int no_lock = 0;  // nothing in the engine sets it: locking is always active
  // Set by the owner after locking, cleared before unlocking; other threads
  // read it (lock_holder) without taking the mutex, hence the atomic.
  std::atomic<thread_struct*> holder{nullptr};
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};

// The context holding lock right now, or null. Exact for the question "does
// the calling context hold it"; about other threads it may be stale at once.
thread_struct* lock_holder(const LockRecord* lock);

void acquire_lock(thread_struct* ctx, LockRecord* lock) ACQUIRE(lock);
void release_lock(LockRecord* lock) RELEASE(lock);

class SCOPED_CAPABILITY MutexLockHolder {
 public:
  MutexLockHolder(thread_struct* ctx, LockRecord* lock) ACQUIRE(lock);
  virtual ~MutexLockHolder() RELEASE();
  MutexLockHolder(const MutexLockHolder&) = delete;
  MutexLockHolder& operator=(const MutexLockHolder&) = delete;

 private:
  thread_struct* ctx;
  LockRecord* lock;
};

struct ThreadStartRecord {
  void (*function)(void*);
  void* argument;
};

// A heap cell holding one pthread_t.
struct ThreadHandle {
  pthread_t thread;
};

// Cleared once after loading when use_multithreading is off; never set again.
// Atomic: the main context clears it while other threads may be reading it.
extern std::atomic<int> threads_enabled;
// The first context ever constructed; never reset.
extern thread_struct* main_context;
extern int thread_counter;
extern LockRecord thread_counter_lock;

// Starts function(argument) on a new thread. Null without an error when threads
// are off; null with {ERROR_CREATE_THREAD} pending when pthread_create fails.
// The priority is a scheduling hint: refused priorities never fail the call.
ThreadHandle* create_thread(thread_struct* ctx, void (*function)(void*), int priority,
                            void* argument);
void* thread_entry(void* record);
// Best effort: a priority the scheduler refuses is ignored.
void set_thread_priority(ThreadHandle* handle, int priority);
void alloc_thread_handle(ThreadHandle** out);
void free_thread_handle(ThreadHandle* handle);
// Waits for a thread started by create_thread to end, then frees the handle.
void join_thread(ThreadHandle* handle);

// Set once the server has begun to stop; new work must not start after it.
// Process-wide and atomic: any thread may read it.
bool server_termination_requested();
// Sets the flag; it is never cleared.
void request_server_termination();
