// database_lock: the lock file "flock" of a database folder and the per-process
// registry that makes it exclude threads as well as processes. One registry
// entry per lock-file path holds one open file description with an OFD record
// lock (fcntl F_OFD_SETLKW; a wait of a second or more for another process
// shows as the run's progress) and the in-process holders: shared holders
// (readers) or one exclusive holder (a writer). The entry's mutex guards its
// counts; the registry map has its own mutex. Lock files are created 0644 (never
// world-writable), and never deleted while held. A writer that waits goes
// before readers that come after it, of any process (the writers' gate, see
// database_lock.cpp), so a steady stream of readers cannot keep it out.
#pragma once

#include <string>

#include "core/sstring.h"

struct thread_struct;

// A lock file: the path and, while the calling context holds it, how.
// PILockFile::lock takes the exclusive lock, waiting for other processes and
// other threads of this process; lock_shared lets other shared holders in.
struct PILockFile {
  explicit PILockFile(const char* path);
  ~PILockFile();
  PILockFile(const PILockFile&) = delete;
  PILockFile& operator=(const PILockFile&) = delete;

  // Errors: "Can't open lock file <path> (<reason>)" and "Can't lock database
  // file: <reason>" (plain texts); "Cancelled thread" when the run was
  // cancelled while it waited for another process.
  bool lock(thread_struct* ctx);
  bool lock_shared(thread_struct* ctx);
  // The exclusive lock when no one (no process, no thread) holds or waits
  // for it; false at once otherwise, and when the file cannot be opened
  // (which raises nothing).
  bool try_lock();
  // "Can't unlock database file: <reason>" when the record lock cannot be
  // released. Nothing when not held.
  bool unlock(thread_struct* ctx);
  bool held() const { return mode != 0; }
  bool held_exclusive() const { return mode == 2; }

  sstring path;
  int mode = 0;  // 0 not held, 1 shared, 2 exclusive
};

// A database folder has two lock files with one job each:
// - "flock" (lock_database): short database accesses; queries hold it
//   shared, the writing of the index files and the swap of a rebuilt folder
//   exclusive;
// - "writeLock" (lock_database_for_writing): held exclusive by a run that
//   builds, updates or expires the database for the whole run, keeping other
//   such runs (processes and threads) out while queries go on.
constexpr const char* DATABASE_LOCK_FILE = "flock";
constexpr const char* WRITE_LOCK_FILE = "writeLock";

// Exclusive lock of ctx's database folder (database folder + "flock"); nothing
// when ctx holds it already. Waits for other processes and threads.
bool lock_database(thread_struct* ctx);
// Shared lock for readers (queries); nothing when ctx holds the folder's lock.
bool lock_database_shared(thread_struct* ctx);
// Releases ctx's lock of its database folder, if held.
bool unlock_database(thread_struct* ctx);
// The write lock of a building, updating or expiring run, and its release.
bool lock_database_for_writing(thread_struct* ctx);
bool unlock_database_for_writing(thread_struct* ctx);
// Whether ctx holds its database folder's lock.
bool database_locked(thread_struct* ctx);
// Releases every database lock ctx holds (end of a run, end of a context).
void release_database_locks(thread_struct* ctx);
// The lock file path of a database folder (folder ends in "/").
sstring database_lock_path(const sstring& folder);
// Exchanges the folders live and staged (both end in "/") while the calling
// process may hold live's lock files: staged's are locked first and, after
// the exchange, are the ones the process holds. {ERROR_WRITE_FILE} when the
// folders cannot be exchanged (nothing changed).
bool swap_database_folder(thread_struct* ctx, const sstring& live, const sstring& staged);
// Gives a and b each other's names (atomically where the system can); false
// with errno set when nothing could be done.
bool exchange_folders(const std::string& a, const std::string& b);
