// profile_deletion: see profile_deletion.h.
#include "admin/profile_deletion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "config/config_defaults.h"
#include "config/config_struct.h"
#include "config/profile_names.h"
#include "config/read_config_file.h"
#include "core/errors.h"
#include "core/folder_handles.h"
#include "core/globals_struct.h"
#include "core/process_record.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database_files.h"
#include "database/database_lock.h"

namespace {

// Whether the folder name in parent still holds an entry of the database.
bool database_entries_left(const FolderHandle& parent, const char* name) {
  FolderHandle folder = open_subfolder(parent, name);
  std::vector<std::string> names;
  if (!folder.valid() || !list_folder_names(folder, names)) return false;
  for (const std::string& entry : names)
    if (is_database_entry(entry)) return true;
  return false;
}

// Removes the database folder name of parent; what became of it, or the
// error pending.
DatabaseRemoval remove_profile_database(thread_struct* ctx, const FolderHandle& parent,
                                        const std::string& name, const sstring& shown) {
  if (entry_kind(parent, name.c_str()) == EntryKind::Missing) return DatabaseRemoval::None;
  errno = 0;
  bool removed = remove_database_folder(ctx, parent, name.c_str());
  int reason = errno;
  PROPAGATE(ctx, DatabaseRemoval::None);
  if (removed) return DatabaseRemoval::Removed;
  if (!database_entries_left(parent, name.c_str())) return DatabaseRemoval::KeptForeignFiles;
  RAISE_ERROR(ctx, "{ERROR_DELETE_DATABASE}", shown, errno_text(reason));
  return DatabaseRemoval::None;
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
  result.database_folder = profile_database_path(name, path);
  const sstring& folder = result.database_folder;
  std::string parent_path, folder_name;
  // A folder without a last name of its own ("/", one ending in "..") is
  // still reached as that name inside its parent.
  (void)split_last_name(folder.c_str(), parent_path, folder_name);
  sstring databases = get_log_analysis_info_dir() + "Databases/";
  bool default_place = folder == absolute_path(databases + make_file_name_safe(name)) + "/";
  // A build, update or expiry holds the write lock for its whole run; its
  // end would put back what the deletion removed.
  PILockFile write_lock((folder + WRITE_LOCK_FILE).c_str());
  if (access(write_lock.path.c_str(), F_OK) == 0 && !write_lock.try_lock()) {
    RAISE_ERROR(ctx, "{ERROR_DELETE_PROFILE_DATABASE_BUSY}", name, folder);
    return result;
  }
  FolderHandle parent = open_folder(parent_path.c_str());
  if (!parent.valid() && errno != ENOENT) {
    RAISE_ERROR(ctx, "{ERROR_DELETE_DATABASE}", folder, errno_text(errno));
    return result;
  }
  // A folder elsewhere goes only when it is a database; the default one is
  // the profile's by its name.
  if (!parent.valid() || entry_kind(parent, folder_name.c_str()) == EntryKind::Missing)
    result.database = DatabaseRemoval::None;
  else if (!default_place && !holds_database(folder))
    result.database = DatabaseRemoval::NotADatabase;
  else
    result.database = remove_profile_database(ctx, parent, folder_name, folder);
  PROPAGATE(ctx, result);
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    RAISE_ERROR(ctx, "{ERROR_DELETE_FILE}", path, errno_text(errno));
  write_lock.unlock(ctx);
  return result;
}
