// The database lock file: it excludes other processes and other threads of
// this process; shared holders let each other in; the lock file is not
// world-writable and follows its folder when a rebuilt folder is swapped in.
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/database_lock.h"
#include "database/database_progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "lock_probe.h"
#include "profile_context.h"

namespace {

class LockProfile : public ProfileContext {
 public:
  LockProfile() { globals.field_model->database_directory = (scratch.path() + "/").c_str(); }
  std::string folder() const { return scratch.path() + "/"; }
  ScratchDir scratch;
};

// A thread with a unit of work of its own that runs step on it and tells its
// id before it does.
class LockThread {
 public:
  LockThread(LockProfile& p, std::function<void(thread_struct*)> step)
      : thread_([this, &p, step] {
          thread_struct ctx(&p.globals, &p.config);
          id_ = pid_t(gettid());
          step(&ctx);
        }) {}
  ~LockThread() {
    if (thread_.joinable()) thread_.join();
  }
  void join() { thread_.join(); }
  // Waits (bounded) until the thread sleeps or done holds; whether it sleeps.
  // After it has slept once: until it has woken and slept again.
  bool sleeps_unless(const std::function<bool()>& done) {
    long before = slept_;
    bool sleeping = eventually([&] {
      if (done()) return true;
      if (id_ == 0 || thread_state(id_) != 'S') return false;
      long now = thread_sleeps(id_);
      if (now <= before) return false;
      slept_ = now;
      return true;
    });
    return sleeping && !done();
  }

 private:
  std::atomic<pid_t> id_{0};
  long slept_ = 0;
  std::thread thread_;
};

TEST(DatabaseLock, ASecondProcessWaitsUntilTheFirstUnlocks) {
  LockProfile p;
  const std::string lock_file = p.folder() + "flock", released = p.folder() + "released";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    bool locked = lock_database(p.ctx());
    (void)!write(ready[1], locked ? "1" : "0", 1);
    // Lets go only once the other process waits for the lock, and says so first.
    bool waited = eventually([&] { return waiting_for_lock(lock_file); });
    write_whole_file(released, "");
    unlock_database(p.ctx());
    _exit(locked && waited ? 0 : 1);
  }
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, '1');
  ASSERT_TRUE(lock_database(p.ctx())) << p.error();
  EXPECT_EQ(access(released.c_str(), F_OK), 0) << "the lock was taken while the other process held it";
  EXPECT_TRUE(database_locked(p.ctx()));
  EXPECT_TRUE(unlock_database(p.ctx()));
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the second process did not wait for the lock";
  close(ready[0]);
  struct stat info;
  ASSERT_EQ(stat(lock_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0002, 0u) << "the lock file is world-writable";
}

// Whether any process holds a record lock on the lock itself (byte 0) of
// the lock file at path, seen through an open file description of its own.
bool lock_byte_held(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_len = 1;
  bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return held;
}

// The display of a run's wait, recorded while the fixture lives: it counts
// the displays and cancels the run at the first.
struct CancellingWaitDisplay {
  static inline std::atomic<int> shown{0};
  static inline std::string label;
  CancellingWaitDisplay() {
    shown = 0;
    DatabaseProgressHandlers handlers;
    handlers.waiting = [](thread_struct* ctx, const char* text) {
      label = text;
      shown++;
      RAISE_ERROR(ctx, "Cancelled thread");
    };
    install_database_progress_handlers(handlers);
  }
  ~CancellingWaitDisplay() { install_database_progress_handlers(DatabaseProgressHandlers()); }
};

// A wait for another process's lock shows, once it has lasted a second,
// that the run waits; a run cancelled meanwhile fails with the cancel, and
// lets the lock go as soon as it has it.
TEST(DatabaseLock, AWaitForAnotherProcessShowsItselfAndACancelledOneLetsTheLockGo) {
  LockProfile p;
  const std::string lock_file = p.folder() + "flock";
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    bool locked = lock_database(p.ctx());
    (void)!write(ready[1], locked ? "1" : "0", 1);
    char byte;
    bool told = read(go[0], &byte, 1) == 1;
    unlock_database(p.ctx());
    _exit(locked && told ? 0 : 1);
  }
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, '1');
  CancellingWaitDisplay display;
  std::atomic<int> locked{-1};
  std::string message;
  std::thread waiter([&] {
    thread_struct ctx(&p.globals, &p.config);
    locked = lock_database(&ctx);
    message = ctx.error_stream->str();
    reset_error_state(&ctx);
  });
  EXPECT_TRUE(eventually([&] { return CancellingWaitDisplay::shown > 0; })) << "the wait showed nothing";
  EXPECT_EQ(locked, -1) << "the lock was taken while the other process held it";
  EXPECT_EQ(write(go[1], "g", 1), 1);
  waiter.join();
  EXPECT_EQ(locked, 0);
  EXPECT_EQ(message, "Cancelled thread");
  EXPECT_NE(CancellingWaitDisplay::label.find("Waiting for another run on this database"), std::string::npos)
      << CancellingWaitDisplay::label;
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(lock_byte_held(lock_file)) << "the cancelled run kept the lock";
  EXPECT_TRUE(lock_database(p.ctx())) << p.error();
  EXPECT_TRUE(unlock_database(p.ctx()));
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

TEST(DatabaseLock, AnotherThreadWaitsForTheExclusiveHolderButSharedHoldersShare) {
  LockProfile p;
  ASSERT_TRUE(lock_database(p.ctx()));
  EXPECT_TRUE(lock_database(p.ctx())) << "taking a held lock again is nothing";
  std::atomic<bool> got{false};
  LockThread other(p, [&](thread_struct* ctx) {
    got = lock_database(ctx);
    unlock_database(ctx);
  });
  EXPECT_TRUE(other.sleeps_unless([&] { return bool(got); }))
      << "a second thread took the lock the first one holds";
  EXPECT_TRUE(unlock_database(p.ctx()));
  other.join();
  EXPECT_TRUE(got);

  // Readers together; a writer waits for both.
  thread_struct reader(&p.globals, &p.config);
  ASSERT_TRUE(lock_database_shared(p.ctx()));
  ASSERT_TRUE(lock_database_shared(&reader));
  std::atomic<bool> wrote{false};
  LockThread writer(p, [&](thread_struct* ctx) {
    wrote = lock_database(ctx);
    unlock_database(ctx);
  });
  EXPECT_TRUE(writer.sleeps_unless([&] { return bool(wrote); }));
  unlock_database(p.ctx());
  // The release wakes the writer: it must go back to sleep.
  EXPECT_TRUE(writer.sleeps_unless([&] { return bool(wrote); })) << "one reader still holds the lock";
  unlock_database(&reader);
  writer.join();
  EXPECT_TRUE(wrote);
}

TEST(DatabaseLock, AReaderThatArrivesWhileAWriterWaitsWaitsForIt) {
  LockProfile p;
  const std::string lock_file = p.folder() + "flock", written = p.folder() + "written";
  // A reader of another process, started before any thread: it reads once told
  // to, and answers whether the writer had been first.
  int go[2], answer[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(answer), 0);
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    char byte;
    if (read(go[0], &byte, 1) != 1) _exit(2);
    bool locked = lock_database_shared(p.ctx());
    (void)!write(answer[1], locked ? (access(written.c_str(), F_OK) == 0 ? "1" : "0") : "e", 1);
    unlock_database(p.ctx());
    _exit(0);
  }
  ASSERT_TRUE(lock_database_shared(p.ctx()));
  std::thread writer([&] {
    thread_struct ctx(&p.globals, &p.config);
    if (lock_database(&ctx)) write_whole_file(written, "");
    unlock_database(&ctx);
  });
  EXPECT_TRUE(eventually([&] { return writers_gate_closed(lock_file); }))
      << "the waiting writer did not close the gate";
  // Readers arriving now, of this process and of another, wait for the writer.
  std::atomic<int> reader_saw_writer{-1};
  std::thread reader([&] {
    thread_struct ctx(&p.globals, &p.config);
    if (lock_database_shared(&ctx)) reader_saw_writer = access(written.c_str(), F_OK) == 0;
    unlock_database(&ctx);
  });
  EXPECT_EQ(write(go[1], "g", 1), 1);
  EXPECT_TRUE(eventually([&] { return waiting_at_gate(lock_file); }))
      << "the other process's reader did not wait at the writers' gate";
  EXPECT_TRUE(unlock_database(p.ctx()));
  writer.join();
  reader.join();
  char seen = 0;
  EXPECT_EQ(read(answer[0], &seen, 1), 1);
  EXPECT_EQ(seen, '1') << "the other process read before the waiting writer";
  EXPECT_EQ(reader_saw_writer, 1) << "a thread read before the waiting writer";
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int fd : {go[0], go[1], answer[0], answer[1]}) close(fd);
}

TEST(DatabaseLock, TheWriteLockKeepsWritersOutButNotReaders) {
  LockProfile p;
  ASSERT_TRUE(lock_database_for_writing(p.ctx()));
  std::atomic<int> reader_got{0}, writer_got{0};
  std::thread reader([&] {
    thread_struct ctx(&p.globals, &p.config);
    reader_got = lock_database_shared(&ctx) ? 1 : 2;
    unlock_database(&ctx);
  });
  LockThread writer(p, [&](thread_struct* ctx) {
    writer_got = lock_database_for_writing(ctx) ? 1 : 2;
    unlock_database_for_writing(ctx);
  });
  reader.join();
  EXPECT_EQ(reader_got, 1) << "a query waited for a build";
  EXPECT_TRUE(writer.sleeps_unless([&] { return writer_got != 0; })) << "two builds ran at once";
  unlock_database_for_writing(p.ctx());
  writer.join();
  EXPECT_EQ(writer_got, 1);
}

TEST(DatabaseLock, TheLockMovesWithASwappedInFolder) {
  LockProfile p;
  std::string live = p.folder() + "live/", staged = p.folder() + "staged/";
  ASSERT_EQ(mkdir(live.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(staged.c_str(), 0755), 0);
  write_whole_file(staged + "marker", "new");
  p.globals.field_model->database_directory = live.c_str();
  ASSERT_TRUE(lock_database(p.ctx()));
  ASSERT_TRUE(lock_database_for_writing(p.ctx()));
  ASSERT_TRUE(swap_database_folder(p.ctx(), sstring(live.c_str()), sstring(staged.c_str()))) << p.error();
  EXPECT_EQ(read_whole_file(live + "marker"), "new");
  // Another process finds the folder's (new) lock file held.
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int fd = open((live + "flock").c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    _exit(fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) != 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the swapped-in folder's lock file was free";
  EXPECT_TRUE(unlock_database(p.ctx()));
  // Released, the new write lock is free for others.
  child = fork();
  if (child == 0) {
    int fd = open((live + "writeLock").c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    _exit(fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) != 0 ? 0 : 1);
  }
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write lock was not carried to the new folder";
  EXPECT_TRUE(unlock_database_for_writing(p.ctx()));
  child = fork();
  if (child == 0) {
    int fd = open((live + "writeLock").c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    _exit(fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : 1);
  }
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write lock stayed held after its release";
}

}  // namespace
