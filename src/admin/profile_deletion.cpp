// profile_deletion: see profile_deletion.h.
#include "admin/profile_deletion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "config/profile_names.h"
#include "core/errors.h"
#include "core/folder_handles.h"
#include "core/process_record.h"
#include "core/utilities.h"
#include "database/database_files.h"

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
  // The folder a build of this profile makes by default: one inside
  // Databases, named after the profile.
  sstring databases = get_log_analysis_info_dir() + "Databases";
  std::string folder_name = make_file_name_safe(name).c_str();
  result.database_folder = databases + "/" + folder_name.c_str() + "/";
  FolderHandle parent = open_folder(databases.c_str());
  if (parent.valid()) {
    result.database = remove_profile_database(ctx, parent, folder_name, result.database_folder);
    PROPAGATE(ctx, result);
  } else if (errno != ENOENT) {
    RAISE_ERROR(ctx, "{ERROR_DELETE_DATABASE}", result.database_folder, errno_text(errno));
    return result;
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    RAISE_ERROR(ctx, "{ERROR_DELETE_FILE}", path, errno_text(errno));
  return result;
}
