// database_lock: lock files and the per-process lock registry. See
// database_lock.h. Record locks of one process do not exclude each other, and
// closing any descriptor of a file drops the classic fcntl locks of the whole
// process; so each lock file is opened once per process (one open file
// description, OFD locks) and threads queue on the registry entry.
//
// A waiting writer goes first: neither the system's record locks nor a
// count of readers keep new readers out while a writer waits, so under a
// steady stream of readers a writer would wait for ever. Each lock file
// has two bytes: the lock itself (byte 0) and a gate (byte 1). A writer
// holds the gate while it waits for the lock; a reader passes through the
// gate (takes it shared and lets it go) before it takes or joins the lock,
// so no reader of another process starts while a writer waits. Inside the
// process the waiting writers are counted, and readers wait for them too.
#include "database/database_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "config/text_expander.h"
#include "core/kill_points.h"
#include "core/errors.h"
#include "core/pithreads.h"
#include "core/thread_struct.h"
#include "database/database_progress.h"
#include "database/field_model.h"

namespace {

struct LockEntry {
  std::mutex mutex;
  std::condition_variable changed;
  int fd = -1;
  int readers = 0;
  bool writer = false;
  int writers_waiting = 0;  // threads of this process waiting to lock exclusive
  bool gate_held = false;   // the gate byte, held for them
  bool os_busy = false;  // a thread is waiting in fcntl for this entry
  int os_mode = 0;       // the record lock held: 0 none, F_RDLCK/F_WRLCK + 1
};

std::mutex registry_mutex;
// Entries live for the whole process: their descriptors stay open.
std::map<std::string, std::unique_ptr<LockEntry>>& registry() {
  static auto* entries = new std::map<std::string, std::unique_ptr<LockEntry>>;
  return *entries;
}
// The lock files each context holds, by path.
std::map<std::pair<thread_struct*, std::string>, std::unique_ptr<PILockFile>>& holdings() {
  static auto* held = new std::map<std::pair<thread_struct*, std::string>, std::unique_ptr<PILockFile>>;
  return *held;
}

LockEntry* entry_for(const std::string& path) {
  std::lock_guard<std::mutex> hold(registry_mutex);
  auto& slot = registry()[path];
  if (!slot) slot = std::make_unique<LockEntry>();
  return slot.get();
}

// The bytes of a lock file that are locked: the lock and its writers' gate.
constexpr off_t LOCK_BYTE = 0, GATE_BYTE = 1;

// One wait in the system (F_OFD_SETLKW) for a record lock, run on a thread
// of its own while the waiting thread shows that it waits.
struct SystemWait {
  int fd;
  struct flock lock;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  int result = -1;
  int error = 0;
};

int set_lock_waiting(int fd, struct flock* lock) {
  int result;
  do {
    result = fcntl(fd, F_OFD_SETLKW, lock);
  } while (result != 0 && errno == EINTR);
  return result;
}

void system_wait_main(void* argument) {
  auto* wait = static_cast<SystemWait*>(argument);
  int result = set_lock_waiting(wait->fd, &wait->lock);
  int error = errno;
  std::lock_guard<std::mutex> hold(wait->mutex);
  wait->result = result;
  wait->error = error;
  wait->done = true;
  wait->ended.notify_all();
}

// A wait for a record lock that another process holds. A wait that lasts a
// second or more is shown as the run's progress, as a build's is, so that a
// browser waiting for the page (and the web server in front of it, which
// ends a program that writes nothing for a while) sees the run alive. A run
// cancelled meanwhile still waits for the lock (a wait in the system cannot
// be called off), lets it go at once and fails with the cancel. Without
// threads the wait shows nothing.
class LockWaiter {
 public:
  explicit LockWaiter(thread_struct* ctx) : ctx_(ctx) {}

  // Sets lock on fd, waiting as long as needed: 0, or -1 with errno set (or
  // with the cancel pending).
  int wait(int fd, struct flock lock) {
    SystemWait wait;
    wait.fd = fd;
    wait.lock = lock;
    ThreadHandle* thread = ctx_ ? create_thread(ctx_, system_wait_main, 9, &wait) : nullptr;
    if (ctx_ && ctx_->error_pending) return -1;
    if (!thread) return set_lock_waiting(fd, &lock);
    std::unique_lock<std::mutex> hold(wait.mutex);
    bool cancelled = false;
    while (!wait.ended.wait_for(hold, std::chrono::seconds(1), [&] { return wait.done; })) {
      if (cancelled) continue;
      hold.unlock();
      cancelled = !show_waiting();
      hold.lock();
    }
    hold.unlock();
    join_thread(thread);
    if (!label_.empty()) database_progress_waited(ctx_);
    if (wait.result == 0 && cancelled) {
      lock.l_type = F_UNLCK;
      fcntl(fd, F_OFD_SETLK, &lock);
      return -1;
    }
    errno = wait.error;
    return wait.result;
  }

 private:
  // false with the error pending when the run was cancelled.
  bool show_waiting() {
    if (label_.empty()) {
      label_ = expand_text(ctx_, "{PROGRESS_BAR_WAITING_FOR_DATABASE}");
      PROPAGATE(ctx_, false);
    }
    return database_progress_waiting(ctx_, label_.c_str());
  }

  thread_struct* ctx_;
  std::string label_;
};

// Sets the record lock of type on byte of fd; with a waiter, waits until it
// can (see LockWaiter), else fails at once when another process holds it.
int record_lock(int fd, short type, LockWaiter* waiter, off_t byte = LOCK_BYTE) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno == EINTR) continue;
    if (!waiter || (errno != EAGAIN && errno != EACCES)) return -1;
    return waiter->wait(fd, lock);
  }
}

// The name of a user, or its number when it has none.
std::string user_name(uid_t uid) {
  const passwd* user = getpwuid(uid);
  return user ? std::string(user->pw_name) : std::to_string(uid);
}

// A lock file another user made (a command-line run as root, seen by a web
// server's user): the message names the file, its owner (or its folder's,
// when the file is not there yet) and the user this run is.
void raise_lock_file_permission(thread_struct* ctx, const std::string& path) {
  struct stat info;
  std::string owned = path;
  if (stat(owned.c_str(), &info) != 0) {
    owned = path.substr(0, path.rfind('/') + 1);
    if (stat(owned.empty() ? "." : owned.c_str(), &info) != 0) info.st_uid = uid_t(-1);
  }
  std::string owner = info.st_uid == uid_t(-1) ? std::string("?") : user_name(info.st_uid);
  // The file by its full name: a web server's program runs in a folder of
  // its own, which the reader of the page does not see.
  std::string named = path;
  char folder[PATH_MAX];
  if (!named.empty() && named[0] != '/' && getcwd(folder, sizeof folder))
    named = std::string(folder) + "/" + named;
  RAISE_ERROR_OF(ctx, ErrorKind::Installation, "{ERROR_LOCK_FILE_PERMISSION}", named, owner,
                 user_name(geteuid()));
}

// Opens the lock file (0644 whatever the umask: never world-writable).
bool open_lock_file(thread_struct* ctx, LockEntry* entry, const std::string& path) {
  if (entry->fd >= 0) return true;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    raise_lock_file_permission(ctx, path);
    return false;
  }
  if (fd < 0) {
    int err = errno;
    std::string text = "Can't open lock file " + path + " (" + errno_text(err).c_str() + ")";
    RAISE_ERROR_OF(ctx, system_error_kind(err), text.c_str());
    return false;
  }
  entry->fd = fd;
  return true;
}

// Whether fd is the file now at path (not one removed or swapped out since).
bool is_file_at(int fd, const std::string& path) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
         held.st_ino == named.st_ino && held.st_dev == named.st_dev;
}

// Takes the record lock of type for entry, called without entry->mutex held.
// A reader first waits until no writer of another process holds the gate.
// A folder swapped in while this thread waited has a new lock file at path:
// the lock is then taken again on that one.
// A failed wait for a record lock: the cancel that ended it, or why the
// system refused it.
void raise_lock_failure(thread_struct* ctx) {
  if (ctx->error_pending) return;
  std::string text = std::string("Can't lock database file: ") + errno_text(errno).c_str();
  RAISE_ERROR(ctx, text.c_str());
}

bool take_record_lock(thread_struct* ctx, LockEntry* entry, const std::string& path, short type) {
  LockWaiter waiter(ctx);
  for (int attempt = 0; attempt < 100; attempt++) {
    if (!open_lock_file(ctx, entry, path)) return false;
    bool gated = type == F_WRLCK || record_lock(entry->fd, F_RDLCK, &waiter, GATE_BYTE) == 0;
    if (gated && type == F_RDLCK) record_lock(entry->fd, F_UNLCK, nullptr, GATE_BYTE);
    if (!gated || record_lock(entry->fd, type, &waiter) != 0) {
      raise_lock_failure(ctx);
      return false;
    }
    if (is_file_at(entry->fd, path)) return true;
    // The file we hold is no longer the one at path (or path is gone: made again).
    record_lock(entry->fd, F_UNLCK, nullptr);
    close(entry->fd);
    entry->fd = -1;
  }
  RAISE_ERROR(ctx, ("Can't lock database file: " + path + " keeps changing").c_str());
  return false;
}

// Runs step (a system call that may block) without the entry's mutex, as
// the one thread of the process that waits in the system for this entry.
template <typename Step>
auto outside_entry(LockEntry* entry, std::unique_lock<std::mutex>& hold, Step step) {
  entry->changed.wait(hold, [&] { return !entry->os_busy; });
  entry->os_busy = true;
  hold.unlock();
  auto result = step();
  hold.lock();
  entry->os_busy = false;
  entry->changed.notify_all();
  return result;
}

// The gate of the process's first waiting writer: taken before it waits for
// the readers of its own process, so that readers of other processes stop
// at once; let go when the last writer of the process that waited has the lock.
bool close_gate(thread_struct* ctx, LockEntry* entry, std::unique_lock<std::mutex>& hold,
                const std::string& path) {
  if (entry->gate_held) return true;
  bool ok = outside_entry(entry, hold, [&] {
    if (!open_lock_file(ctx, entry, path)) return false;
    LockWaiter waiter(ctx);
    if (record_lock(entry->fd, F_WRLCK, &waiter, GATE_BYTE) == 0) return true;
    raise_lock_failure(ctx);
    return false;
  });
  entry->gate_held = ok;
  return ok;
}

void open_gate_after_last_writer(LockEntry* entry) {
  if (--entry->writers_waiting > 0 || !entry->gate_held) return;
  if (entry->fd >= 0) record_lock(entry->fd, F_UNLCK, nullptr, GATE_BYTE);
  entry->gate_held = false;
}

bool acquire(thread_struct* ctx, const std::string& path, bool exclusive) {
  LockEntry* entry = entry_for(path);
  std::unique_lock<std::mutex> hold(entry->mutex);
  auto may_start = [&] {
    if (entry->os_busy || entry->writer) return false;
    return exclusive ? entry->readers == 0 : entry->writers_waiting == 0;
  };
  short wanted = exclusive ? F_WRLCK : F_RDLCK;
  if (exclusive) {
    entry->writers_waiting++;
    if (!close_gate(ctx, entry, hold, path)) {
      open_gate_after_last_writer(entry);
      entry->changed.notify_all();
      return false;
    }
  } else if (entry->os_mode == wanted + 1) {
    // Joining the read lock the process holds: not while a writer of
    // another process holds the gate.
    entry->changed.wait(hold, may_start);
    bool passed = outside_entry(entry, hold, [&] {
      LockWaiter waiter(ctx);
      if (record_lock(entry->fd, F_RDLCK, &waiter, GATE_BYTE) != 0) return !ctx->error_pending;
      record_lock(entry->fd, F_UNLCK, nullptr, GATE_BYTE);
      return true;
    });
    if (!passed) {
      entry->changed.notify_all();
      return false;
    }
  }
  entry->changed.wait(hold, may_start);
  if (entry->os_mode != wanted + 1) {
    bool ok = outside_entry(entry, hold, [&] { return take_record_lock(ctx, entry, path, wanted); });
    if (!ok) {
      if (exclusive) open_gate_after_last_writer(entry);
      entry->changed.notify_all();
      return false;
    }
    entry->os_mode = wanted + 1;
  }
  if (exclusive) {
    entry->writer = true;
    open_gate_after_last_writer(entry);
  } else {
    entry->readers++;
  }
  entry->changed.notify_all();
  return true;
}

bool release(thread_struct* ctx, const std::string& path, bool exclusive) {
  LockEntry* entry = entry_for(path);
  std::lock_guard<std::mutex> hold(entry->mutex);
  if (exclusive)
    entry->writer = false;
  else if (entry->readers > 0)
    entry->readers--;
  bool ok = true;
  if (!entry->writer && entry->readers == 0 && entry->os_mode) {
    if (record_lock(entry->fd, F_UNLCK, nullptr) != 0) {
      std::string text = std::string("Can't unlock database file: ") + errno_text(errno).c_str();
      if (ctx) RAISE_ERROR(ctx, text.c_str());
      ok = false;
    }
    entry->os_mode = 0;
  }
  entry->changed.notify_all();
  return ok;
}

sstring folder_of(thread_struct* ctx) {
  FieldModel* model = ctx->globals ? field_model_of(ctx) : nullptr;
  return model ? model->database_directory : sstring();
}

bool lock_folder(thread_struct* ctx, const char* name, bool exclusive) {
  sstring folder = folder_of(ctx);
  if (folder.empty()) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  std::string path = std::string(folder.c_str()) + name;
  PILockFile* file;
  {
    std::lock_guard<std::mutex> hold(registry_mutex);
    auto& slot = holdings()[{ctx, path}];
    if (!slot) slot = std::make_unique<PILockFile>(path.c_str());
    file = slot.get();
  }
  if (file->held()) return true;
  bool ok = exclusive ? file->lock(ctx) : file->lock_shared(ctx);
  PROPAGATE(ctx, false);
  return ok;
}

bool unlock_folder(thread_struct* ctx, const char* name) {
  std::string path = std::string(folder_of(ctx).c_str()) + name;
  std::unique_ptr<PILockFile> file;
  {
    std::lock_guard<std::mutex> hold(registry_mutex);
    auto it = holdings().find({ctx, path});
    if (it == holdings().end()) return true;
    file = std::move(it->second);
    holdings().erase(it);
  }
  return file->unlock(ctx);
}

// The lock files of a database folder, each with its own job.
const char* const LOCK_FILE_NAMES[] = {DATABASE_LOCK_FILE, WRITE_LOCK_FILE};

}  // namespace

sstring database_lock_path(const sstring& folder) { return folder + DATABASE_LOCK_FILE; }

PILockFile::PILockFile(const char* p) : path(p ? p : "") {}

PILockFile::~PILockFile() {
  // The registry keeps the descriptor; a lock still held is released.
  if (mode) release(nullptr, path.c_str(), mode == 2);
}

bool PILockFile::lock(thread_struct* ctx) {
  if (mode == 2) return true;
  if (mode == 1) {
    RAISE_INTERNAL_ERROR(ctx);  // upgrading would deadlock two readers
    return false;
  }
  if (!acquire(ctx, path.c_str(), true)) return false;
  mode = 2;
  return true;
}

bool PILockFile::try_lock() {
  if (mode) return mode == 2;
  LockEntry* entry = entry_for(path.c_str());
  std::lock_guard<std::mutex> hold(entry->mutex);
  if (entry->os_busy || entry->writer || entry->readers > 0 || entry->writers_waiting > 0)
    return false;
  // A descriptor kept from a file removed since (a deleted database) is let
  // go for the file at path now.
  if (entry->fd >= 0 && !is_file_at(entry->fd, path.c_str())) {
    close(entry->fd);
    entry->fd = -1;
  }
  if (entry->fd < 0) {
    entry->fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (entry->fd < 0) return false;
  }
  if (record_lock(entry->fd, F_WRLCK, nullptr) != 0) return false;
  entry->os_mode = F_WRLCK + 1;
  entry->writer = true;
  mode = 2;
  return true;
}

bool PILockFile::lock_shared(thread_struct* ctx) {
  if (mode) return true;
  if (!acquire(ctx, path.c_str(), false)) return false;
  mode = 1;
  return true;
}

bool PILockFile::unlock(thread_struct* ctx) {
  if (!mode) return true;
  bool exclusive = mode == 2;
  mode = 0;
  return release(ctx, path.c_str(), exclusive);
}

bool lock_database(thread_struct* ctx) { return lock_folder(ctx, DATABASE_LOCK_FILE, true); }

bool lock_database_shared(thread_struct* ctx) { return lock_folder(ctx, DATABASE_LOCK_FILE, false); }

bool lock_database_for_writing(thread_struct* ctx) { return lock_folder(ctx, WRITE_LOCK_FILE, true); }

bool database_locked(thread_struct* ctx) {
  sstring folder = folder_of(ctx);
  std::lock_guard<std::mutex> hold(registry_mutex);
  auto it = holdings().find({ctx, database_lock_path(folder).c_str()});
  return it != holdings().end() && it->second->held();
}

bool unlock_database(thread_struct* ctx) { return unlock_folder(ctx, DATABASE_LOCK_FILE); }

bool unlock_database_for_writing(thread_struct* ctx) { return unlock_folder(ctx, WRITE_LOCK_FILE); }

void release_database_locks(thread_struct* ctx) {
  std::vector<std::unique_ptr<PILockFile>> files;
  {
    std::lock_guard<std::mutex> hold(registry_mutex);
    for (auto it = holdings().begin(); it != holdings().end();) {
      if (it->first.first == ctx) {
        files.push_back(std::move(it->second));
        it = holdings().erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& file : files) file->unlock(ctx);
}

bool swap_database_folder(thread_struct* ctx, const sstring& live, const sstring& staged) {
  std::string live_path = live.c_str(), staged_path = staged.c_str();
  // Each lock file of the staged folder is locked first, so that after the
  // exchange this process holds the folder's new lock files as it held the old.
  int fds[2] = {-1, -1};
  for (int n = 0; n < 2; n++) {
    std::string staged_lock = staged_path + LOCK_FILE_NAMES[n];
    // A fresh file: one carried over from the old folder (a link to its lock
    // file) would be the very file this run holds.
    unlink(staged_lock.c_str());
    fds[n] = open(staged_lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fds[n] < 0 || record_lock(fds[n], F_WRLCK, nullptr) != 0) {
      int error = errno;
      for (int fd : fds)
        if (fd >= 0) close(fd);
      std::string text = "Can't lock database file: " + staged_lock + " (" + errno_text(error).c_str() + ")";
      RAISE_ERROR(ctx, text.c_str());
      return false;
    }
  }
  std::string a = staged_path, b = live_path;
  while (!a.empty() && a.back() == '/') a.pop_back();
  while (!b.empty() && b.back() == '/') b.pop_back();
  kill_point();
  bool exchanged = exchange_folders(a, b);
  kill_point();
  if (!exchanged) {
    int error = errno;
    for (int fd : fds) close(fd);
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", b, errno_text(error));
    return false;
  }
  // The old lock files (now in the staged folder) are let go; whoever waits
  // on them finds the new ones (take_record_lock).
  for (int n = 0; n < 2; n++) {
    LockEntry* entry = entry_for(live_path + LOCK_FILE_NAMES[n]);
    std::lock_guard<std::mutex> hold(entry->mutex);
    if (entry->fd >= 0) close(entry->fd);
    entry->fd = fds[n];
    if (entry->os_mode) {
      // Held shared or exclusive before: held exclusive through the new file now.
      entry->os_mode = F_WRLCK + 1;
    } else {
      record_lock(fds[n], F_UNLCK, nullptr);
    }
  }
  return true;
}

bool exchange_folders(const std::string& a, const std::string& b) {
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOENT) return false;
  // Without an exchange (or with no old folder): move the old one aside first;
  // a run killed in between finds it there (begin_database_rebuild).
  std::string aside = b + ".old~";
  struct stat info;
  bool had_old = stat(b.c_str(), &info) == 0;
  if (had_old && rename(b.c_str(), aside.c_str()) != 0) return false;
  if (rename(a.c_str(), b.c_str()) != 0) {
    int error = errno;
    if (had_old) rename(aside.c_str(), b.c_str());
    errno = error;
    return false;
  }
  if (had_old && rename(aside.c_str(), a.c_str()) != 0) return true;  // a stays gone; aside is cleared later
  return true;
}
