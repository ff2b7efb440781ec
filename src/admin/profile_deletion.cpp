// profile_deletion: see profile_deletion.h. A deletion is all or nothing:
// under the database's lock files, the profile's file is first renamed to its
// work name in Configs (".<name>.del"; from then on the profile is deleted for
// every reader), then the database folder to its work name beside it, then
// the work folder is emptied and the work file removed last. A run killed
// anywhere after the first rename leaves the work file, by which the next
// run's leftover sweep (finish_killed_profile_deletions) ends the deletion.
#include "admin/profile_deletion.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "config/config_defaults.h"
#include "config/config_struct.h"
#include "config/profile_names.h"
#include "config/read_config_file.h"
#include "core/errors.h"
#include "core/folder_handles.h"
#include "core/globals_struct.h"
#include "core/kill_points.h"
#include "core/process_record.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database_files.h"
#include "database/database_lock.h"

namespace {

// The work name of a profile's file or database folder while it is deleted:
// hidden, so that no profile, list or database takes it for its own, and
// short enough for a profile name of the longest length.
std::string work_name(const std::string& name) { return "." + name + ".del"; }

// The profile name of a work file's name; "" for any other name.
std::string deleted_profile_of(const std::string& work) {
  const std::string suffix = ".del";
  if (work.size() <= 1 + suffix.size() || work[0] != '.' ||
      work.compare(work.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::string();
  std::string name = work.substr(1, work.size() - 1 - suffix.size());
  return is_valid_profile_name(name) ? name : std::string();
}

// Whether the folder name in parent still holds an entry of the database.
bool database_entries_left(const FolderHandle& parent, const char* name) {
  FolderHandle folder = open_subfolder(parent, name);
  std::vector<std::string> names;
  if (!folder.valid() || !list_folder_names(folder, names)) return false;
  for (const std::string& entry : names)
    if (is_database_entry(entry)) return true;
  return false;
}

// The database_directory the profile file path names, read in a unit of
// work of its own (the caller's configuration, a wizard's state, stays as
// it is); empty when it names none or cannot be read.
sstring named_database_directory(const sstring& path) {
  config_struct* config = create_config_struct();
  globals_struct* globals = new globals_struct(config);
  thread_struct* scratch = new thread_struct(globals, config);
  if (!scratch->error_pending) register_all_config_commands(scratch);
  if (!scratch->error_pending) load_config_file(scratch, path, CONFIG_MODE_PROFILE);
  sstring named = scratch->error_pending ? sstring() : config->database_directory;
  temp_string_reset(scratch);
  delete globals;
  destroy_config_struct(config);
  delete scratch;
  return named;
}

// The folder of the profile's database as its own options name it (a
// database_directory anywhere), else the default one inside Databases; a
// profile that cannot be read has its database in the default place.
sstring profile_database_path(const sstring& name, const sstring& path) {
  sstring named = named_database_directory(path);
  while (named.ends_with('/') && named.size() > 1) named = named.substr(0, named.size() - 1);
  if (named.empty())
    named = get_log_analysis_info_dir() + "Databases/" + make_file_name_safe(name);
  return absolute_path(named) + "/";
}

// Whether folder (it ends in "/") is a database: it holds the database's own
// "config" file. Anything else is not the profile's to remove.
bool holds_database(const sstring& folder) {
  FolderHandle handle = open_folder(folder.c_str());
  return handle.valid() && entry_kind(handle, "config") == EntryKind::File;
}

// A profile's database folder: the folder that holds it, opened, and its name there.
struct DatabasePlace {
  sstring folder;  // as the page names it, ending in "/"
  std::string parent_path, name;
  FolderHandle parent;
  bool default_place = false;  // the folder of the profile's name in Databases
};

bool find_database_place(thread_struct* ctx, const sstring& profile, const sstring& path,
                         DatabasePlace& place) {
  place.folder = profile_database_path(profile, path);
  // A folder without a last name of its own ("/", one ending in "..") is
  // still reached as that name inside its parent.
  (void)split_last_name(place.folder.c_str(), place.parent_path, place.name);
  sstring databases = get_log_analysis_info_dir() + "Databases/";
  place.default_place = place.folder == absolute_path(databases + make_file_name_safe(profile)) + "/";
  place.parent = open_folder(place.parent_path.c_str());
  if (!place.parent.valid() && errno != ENOENT) {
    RAISE_ERROR(ctx, "{ERROR_DELETE_DATABASE}", place.folder, errno_text(errno));
    return false;
  }
  return true;
}

// The lock files of a database folder (the folder's own or its work folder's),
// held from take() to the end of the object: the write lock, tried (a build,
// update or expiry holds it for its whole run), then the database lock. A
// deletion makes them when missing and waits for the database lock (readers
// finish, new ones wait behind it); the sweep of a killed deletion makes
// none, tries both, and takes a lock file that is not there for one no run
// holds (a deletion removing the folder meanwhile only races it to the same end).
struct DatabaseLocks {
  std::unique_ptr<PILockFile> write, database;

  // False when a run holds a lock (busy), or with the error pending.
  bool take(thread_struct* ctx, const FolderHandle& parent, const std::string& parent_path,
            const std::string& name, bool deleting) {
    FolderHandle folder = open_subfolder(parent, name.c_str());
    if (!folder.valid()) return true;  // none there, or a link: no lock of ours to take
    // try_lock opens only a file that is there; lock() makes its own.
    if (deleting) {
      int fd = openat(folder.fd(), WRITE_LOCK_FILE, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0) close(fd);
    }
    auto there = [&](const char* lock_file) {
      return faccessat(folder.fd(), lock_file, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    };
    std::string prefix = parent_path + "/" + name + "/";
    write = std::make_unique<PILockFile>((prefix + WRITE_LOCK_FILE).c_str());
    database = std::make_unique<PILockFile>((prefix + DATABASE_LOCK_FILE).c_str());
    if (there(WRITE_LOCK_FILE) && !write->try_lock()) return false;
    if (!deleting) return !there(DATABASE_LOCK_FILE) || database->try_lock();
    database->lock(ctx);
    PROPAGATE(ctx, false);
    return true;
  }
};

// What the removal of a database set aside came to.
struct Removal {
  DatabaseRemoval database = DatabaseRemoval::None;
  bool finished = false;  // nothing of the database is left to remove later
};

// Sets the database folder name of parent aside under its work name (nothing
// when it is not there). {ERROR_DELETE_DATABASE} with nothing changed when it
// cannot be.
bool set_database_aside(thread_struct* ctx, const FolderHandle& parent, const std::string& name,
                        const sstring& shown) {
  if (entry_kind(parent, name.c_str()) == EntryKind::Missing) return true;
  kill_point();
  if (renameat(parent.fd(), name.c_str(), parent.fd(), work_name(name).c_str()) != 0) {
    RAISE_ERROR(ctx, "{ERROR_DELETE_DATABASE}", shown, errno_text(errno));
    return false;
  }
  kill_point();
  return true;
}

// Removes the database's entries from the work folder of the database folder
// name of parent. A folder left holding someone else's files gets its name
// back where that is free.
Removal remove_set_aside(thread_struct* ctx, const FolderHandle& parent, const std::string& name) {
  Removal removal;
  std::string aside = work_name(name);
  removal.database = DatabaseRemoval::Removed;
  if (remove_database_folder(ctx, parent, aside.c_str())) {
    removal.finished = true;
  } else if (!database_entries_left(parent, aside.c_str())) {
    // Only files of someone else are left: they stay where they were (under
    // the work name when a new folder took the name meanwhile).
    (void)renameat2(parent.fd(), aside.c_str(), parent.fd(), name.c_str(), RENAME_NOREPLACE);
    removal.database = DatabaseRemoval::KeptForeignFiles;
    removal.finished = true;
  }
  // Otherwise what could not be removed now stays under the work name, and
  // the profile's work file with it, for the next run's sweep.
  return removal;
}

}  // namespace

ProfileDeletion delete_profile_and_database(thread_struct* ctx, const sstring& name) {
  ProfileDeletion result;
  sstring path = profile_path(ctx, ProfileFolder::Configs, name.c_str());
  PROPAGATE(ctx, result);
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    RAISE_ERROR(ctx, "{ERROR_CONFIG_FILE_DOES_NOT_EXIST}", path);
    return result;
  }
  if (S_ISDIR(info.st_mode)) {
    RAISE_ERROR(ctx, "{ERROR_CONFIG_FILE_IS_DIRECTORY}", path);
    return result;
  }
  DatabasePlace place;
  bool found = find_database_place(ctx, name, path, place);
  result.database_folder = place.folder;
  if (!found) return result;
  EntryKind kind = place.parent.valid() ? entry_kind(place.parent, place.name.c_str()) : EntryKind::Missing;
  // A folder elsewhere goes only when it is a database; the default one is
  // the profile's by its name.
  bool removes = kind != EntryKind::Missing && (place.default_place || holds_database(place.folder));
  result.database = kind == EntryKind::Missing ? DatabaseRemoval::None : DatabaseRemoval::NotADatabase;
  // A build, update or expiry holds the write lock for its whole run; its end
  // would put back what the deletion removed. Readers are let finish.
  DatabaseLocks locks;
  if (removes && !locks.take(ctx, place.parent, place.parent_path, place.name, true)) {
    PROPAGATE(ctx, result);
    RAISE_ERROR(ctx, "{ERROR_DELETE_PROFILE_DATABASE_BUSY}", name, place.folder);
    return result;
  }
  if (!removes) {
    kill_point();
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      RAISE_ERROR(ctx, "{ERROR_DELETE_FILE}", path, errno_text(errno));
    return result;
  }
  // The profile is deleted from here on.
  sstring work = get_log_analysis_info_dir() + "Configs/" + work_name(name.c_str()).c_str();
  kill_point();
  if (rename(path.c_str(), work.c_str()) != 0) {
    RAISE_ERROR(ctx, "{ERROR_DELETE_FILE}", path, errno_text(errno));
    return result;
  }
  if (!set_database_aside(ctx, place.parent, place.name, place.folder)) {
    // Nothing has changed: the profile comes back.
    rename(work.c_str(), path.c_str());
    return result;
  }
  Removal removal = remove_set_aside(ctx, place.parent, place.name);
  result.database = removal.database;
  kill_point();
  if (removal.finished) unlink(work.c_str());
  PROPAGATE(ctx, result);
  return result;
}

void finish_killed_profile_deletions(thread_struct* ctx) {
  if (error_is_pending(ctx)) return;
  sstring configs = get_log_analysis_info_dir() + "Configs/";
  FolderHandle folder = open_folder(configs.c_str());
  std::vector<std::string> names;
  if (!folder.valid() || !list_folder_names(folder, names)) return;
  for (const std::string& work : names) {
    std::string name = deleted_profile_of(work);
    if (name.empty() || entry_kind(folder, work.c_str()) != EntryKind::File) continue;
    DatabasePlace place;
    if (!find_database_place(ctx, name.c_str(), configs + work.c_str(), place)) {
      reset_error_state(ctx);
      continue;
    }
    // A profile made again under the name since keeps the folder of its
    // name: only what the deletion had set aside goes.
    bool made_again = entry_kind(folder, name.c_str()) != EntryKind::Missing;
    std::string held = made_again || entry_kind(place.parent, place.name.c_str()) == EntryKind::Missing
                           ? work_name(place.name)
                           : place.name;
    // What a run still uses (the deletion itself, a reader) waits for a later pass.
    DatabaseLocks locks;
    if (place.parent.valid() && !locks.take(ctx, place.parent, place.parent_path, held, false)) {
      reset_error_state(ctx);
      continue;
    }
    Removal removal;
    removal.finished = true;
    if (place.parent.valid() && entry_kind(place.parent, held.c_str()) != EntryKind::Missing &&
        (made_again || set_database_aside(ctx, place.parent, place.name, place.folder)))
      removal = remove_set_aside(ctx, place.parent, place.name);
    if (ctx->error_pending) {
      reset_error_state(ctx);
      continue;
    }
    if (removal.finished) unlinkat(folder.fd(), work.c_str(), 0);
  }
}
