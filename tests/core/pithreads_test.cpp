// Threads, lock records, context numbering and whole-message output.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/pithreads.h"
#include "core/process_record.h"
#include "test_context.h"
#include "core/thread_ostream.h"
#include "core/thread_struct.h"

// Drives the threading layer from outside: contexts that register themselves, threads started with
// create_thread and joined, a lock held for the length of a scope, and a stream buffer that keeps
// text back until a NUL ends the message. Thread bodies get one void pointer, here to a local of
// the test, so each test joins its threads before that local goes out of scope. The global
// threads_enabled is shared by the whole process, so the test that clears it sets it again before
// it ends.
TEST(ThreadStruct, NumberedInConstructionOrderAndRegistered) {
  thread_struct* main = test_context();
  EXPECT_EQ(main_context, main);
  EXPECT_EQ(main->thread_number, 0);
  // Counted from the current value, since contexts made earlier in the same process have already
  // moved the counter on.
  int before = thread_counter;
  auto* a = new thread_struct(main->globals, nullptr);
  auto* b = new thread_struct(main->globals, nullptr);
  EXPECT_EQ(a->thread_number, before);
  EXPECT_EQ(b->thread_number, before + 1);
  std::vector<thread_struct*>& all = *main->all_contexts;
  EXPECT_NE(std::find(all.begin(), all.end(), a), all.end());
  delete a;
  // The destructor has taken the context out of the shared list. The deleted pointer is only
  // compared here, not followed.
  EXPECT_EQ(std::find(all.begin(), all.end(), a), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), b), all.end());
  delete b;
  EXPECT_EQ(main->token_buffer_size, 50000);
}

static void count_up(void* argument) {
  // Static, so that both threads meet at the same lock. A lock local to each call would exclude
  // nobody, and the unguarded read, add and write below could lose counts.
  static LockRecord lock;
  for (int i = 0; i < 10000; i++) {
    MutexLockHolder hold(nullptr, &lock);
    ++*static_cast<int*>(argument);
  }
}

TEST(CreateThread, RunsUnderLocksAndIgnoresRefusedPriority) {
  thread_struct* ctx = test_context();
  int counter = 0;
  ThreadHandle* first = create_thread(ctx, count_up, 9, &counter);
  ThreadHandle* second = create_thread(ctx, count_up, 9, &counter);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ctx->error_pending, 0);
  join_thread(first);
  join_thread(second);
  // Two threads of 10000 steps each; a lost update would leave less.
  EXPECT_EQ(counter, 20000);
}

TEST(CreateThread, ThreadsOffGivesNullWithoutError) {
  thread_struct* ctx = test_context();
  threads_enabled = 0;
  int counter = 0;
  EXPECT_EQ(create_thread(ctx, count_up, 9, &counter), nullptr);
  // An invalid address used as a marker: it is only compared, and shows that alloc_thread_handle
  // leaves the handle alone while threads are off.
  ThreadHandle* untouched = reinterpret_cast<ThreadHandle*>(0x1);
  alloc_thread_handle(&untouched);
  EXPECT_EQ(untouched, reinterpret_cast<ThreadHandle*>(0x1));
  threads_enabled = 1;
  EXPECT_EQ(ctx->error_pending, 0);
  EXPECT_EQ(counter, 0);
}

TEST(MutexLockHolder, EarlyReturnReleases) {
  LockRecord lock;
  auto take_and_leave = [&](bool early) {
    MutexLockHolder hold(nullptr, &lock);
    if (early) return 1;
    return 2;
  };
  take_and_leave(true);
  // Trylock answers at once, with 0 if it got the mutex, where a plain lock would hang on a mutex
  // left locked. Having taken it, the test must unlock it again.
  EXPECT_EQ(pthread_mutex_trylock(&lock.mutex), 0);
  pthread_mutex_unlock(&lock.mutex);
}

struct StreamJob {
  std::ostream* target;
  char letter;
};

static void stream_messages(void* argument) {
  StreamJob* job = static_cast<StreamJob*>(argument);
  // Each thread has a buffer of its own and shares only the target, so half-built messages never
  // meet.
  thread_streambuf buffer(job->target, test_context());
  std::ostream out(&buffer);
  // The newline belongs to the message; the NUL from std::ends is what completes it and sends 51
  // characters on together.
  for (int i = 0; i < 300; i++) out << std::string(50, job->letter) << "\n" << std::ends;
}

TEST(ThreadStreambuf, ConcurrentThreadsWriteOnlyWholeMessages) {
  thread_struct* ctx = test_context();
  std::ostringstream target;
  StreamJob a{&target, 'a'}, b{&target, 'b'};
  ThreadHandle* first = create_thread(ctx, stream_messages, 9, &a);
  ThreadHandle* second = create_thread(ctx, stream_messages, 9, &b);
  join_thread(first);
  join_thread(second);
  std::istringstream lines(target.str());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ASSERT_TRUE(line == std::string(50, 'a') || line == std::string(50, 'b')) << line;
    count++;
  }
  // Two threads of 300 messages, one line each.
  EXPECT_EQ(count, 600);
}

TEST(ThreadStreambuf, NothingIsWrittenBeforeTheNul) {
  std::ostringstream target;
  thread_streambuf buffer(&target, test_context());
  std::ostream out(&buffer);
  out << "partial message";
  EXPECT_EQ(target.str(), "");
  out << std::ends;
  EXPECT_EQ(target.str(), "partial message");
}

TEST(ThreadStreambuf, PartialMessageIsFlushedWhenDestroyed) {
  std::ostringstream target;
  {
    // The inner block ends the buffer's life before the target is read. The NUL between the two
    // texts marks a message end and does not reach the target.
    thread_streambuf buffer(&target, test_context());
    std::ostream out(&buffer);
    out << "whole" << std::ends << "partial message";
  }
  EXPECT_EQ(target.str(), std::string("whole") + "partial message");
}

// The answer 0 to a character that could not be kept looked like success: the
// stream went on as if the text had been written.
TEST(ThreadStreambuf, BufferThatCannotGrowAnswersEof) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' own allocators die under the limit before the engine sees it.
  GTEST_SKIP() << "an address-space limit cannot be combined with the sanitizer";
#else
  // Done in a child process because the limit holds for a whole process, and lowering the hard
  // limit cannot be undone without privileges.
  int status = run_in_child([] {
    std::ostringstream target;
    thread_streambuf buffer(&target, test_context());
    std::string block(1 << 20, 'x');
    // 40 MiB without a NUL, so all of it has to stay in the buffer.
    for (int i = 0; i < 40; i++) buffer.sputn(block.data(), std::streamsize(block.size()));
    // The next doubling asks for more than any malloc arena of a thread can hold
    // (64 MB), so it needs new address space, which the limit no longer allows.
    std::ifstream statm("/proc/self/statm");
    // The first number in statm is the total size of the address space, in pages.
    unsigned long pages = 0;
    statm >> pages;
    rlimit limit{};
    // Room for 8 MiB beyond what is already mapped.
    limit.rlim_cur = limit.rlim_max = pages * sysconf(_SC_PAGESIZE) + (8ul << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    int answer = 0;
    // On success sputc returns the character written, so EOF can only mean failure. The loop
    // offers up to 40 MiB more, which would double the text held.
    for (int i = 0; i < (40 << 20) && answer != EOF; i++) answer = buffer.sputc('y');
    // Leaves at once, without destructors or exit handlers, so the full buffer is not flushed
    // under the limit and only the status reaches the parent.
    _exit(answer == EOF ? 0 : 1);
  });
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);  // 1: no EOF, 3: no limit
#endif
}
