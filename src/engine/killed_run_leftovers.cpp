// killed_run_leftovers: see killed_run_leftovers.h.
#include "engine/killed_run_leftovers.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/folder_handles.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database_lock.h"

namespace {

bool process_gone(long pid) {
  return pid > 0 && pid != long(getpid()) && kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

std::vector<std::string> names_in(const FolderHandle& folder) {
  std::vector<std::string> names;
  if (folder.valid()) list_folder_names(folder, names);
  return names;
}

// Temporary files of replacement writes whose process is gone.
void remove_orphaned_temporary_files(const FolderHandle& folder) {
  for (const std::string& name : names_in(folder)) {
    long pid = 0;
    if (is_replacement_file_name(name, &pid) && process_gone(pid) &&
        entry_kind(folder, name.c_str()) == EntryKind::File)
      unlinkat(folder.fd(), name.c_str(), 0);
  }
}

// Each entry of folder named <prefix><name><suffix> whose lock file (the
// path lock_of gives for name) nobody holds: removed under that lock.
template <typename LockOf>
void remove_unlocked_work_folders(thread_struct* ctx, const std::string& path,
                                  std::string_view prefix, std::string_view suffix,
                                  LockOf lock_of) {
  FolderHandle folder = open_folder(path.c_str());
  for (const std::string& entry : names_in(folder)) {
    std::string_view name(entry);
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix) || entry_kind(folder, entry.c_str()) != EntryKind::Folder)
      continue;
    name = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    PILockFile lock(lock_of(std::string(name)).c_str());
    if (!lock.try_lock()) continue;
    delete_tree_at(ctx, folder, entry.c_str(), path + entry, false, HiddenEntries::Removed);
    lock.unlock(ctx);
    PROPAGATE(ctx);
  }
}

}  // namespace

void remove_killed_run_leftovers(thread_struct* ctx) {
  std::string info = get_log_analysis_info_dir().c_str();
  if (info.empty()) return;
  remove_orphaned_temporary_files(open_folder(info.c_str()));
  remove_orphaned_temporary_files(open_folder((info + "Configs").c_str()));
  std::string offline = info + "Offline/";
  remove_unlocked_work_folders(ctx, offline, "", ".exporting",
                               [&](const std::string& name) { return offline + name + ".lock"; });
  PROPAGATE(ctx);
  std::string databases = info + "Databases/";
  remove_unlocked_work_folders(ctx, databases, ".", ".rebuild", [&](const std::string& name) {
    return databases + name + "/" + WRITE_LOCK_FILE;
  });
}
