// killed_run_leftovers: see killed_run_leftovers.h.
#include "engine/killed_run_leftovers.h"
#include "engine/static_export.h"
#include "admin/profile_deletion.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_defaults.h"
#include "config/read_config_file.h"
#include "core/errors.h"
#include "core/folder_handles.h"
#include "core/process_record.h"
#include "core/utilities.h"
#include "database/database_lock.h"

namespace {

// A profile larger than this is no profile this program wrote: not read.
constexpr off_t MAX_PROFILE_BYTES = 16 << 20;

bool process_gone(long pid) {
  return pid > 0 && pid != long(getpid()) && kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

std::vector<std::string> names_in(const FolderHandle& folder) {
  std::vector<std::string> names;
  // What could be listed is cleaned; the rest waits for a later run.
  if (folder.valid()) (void)list_folder_names(folder, names);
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

// The work folder entry of folder (at path, ending in "/"), removed when
// nobody holds the lock file at lock_path.
void remove_unlocked_work_folder(thread_struct* ctx, const FolderHandle& folder,
                                 const std::string& path, const std::string& entry,
                                 const std::string& lock_path) {
  if (entry_kind(folder, entry.c_str()) != EntryKind::Folder) return;
  PILockFile lock(lock_path.c_str());
  if (!lock.try_lock()) return;
  delete_tree_at(ctx, folder, entry.c_str(), path + entry, false, HiddenEntries::Removed);
  lock.unlock(ctx);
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
        !name.ends_with(suffix))
      continue;
    name = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    remove_unlocked_work_folder(ctx, folder, path, entry, lock_of(std::string(name)));
    PROPAGATE(ctx);
  }
}

// The whole file name of folder when it is a regular file of a profile's
// size; "" otherwise.
std::string profile_text(const FolderHandle& folder, const std::string& name) {
  int fd = openat(folder.fd(), name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::string();
  struct stat info;
  std::string text;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= MAX_PROFILE_BYTES) {
    text.resize(size_t(info.st_size));
    ssize_t got = read(fd, text.data(), text.size());
    text.resize(got > 0 ? size_t(got) : 0);
  }
  close(fd);
  return text;
}

// The folders the profiles in Configs set for their databases and exports,
// as their files hold them (a value given twice: the later one), without a
// trailing "/". A file that cannot be read as configuration text is passed by.
void folders_of_profiles(thread_struct* ctx, const std::string& configs,
                         std::set<std::string>& databases, std::set<std::string>& exports) {
  const OptionRow* database_row = find_option_row("database_directory");
  const OptionRow* export_row = find_option_row("generate_html_to_directory");
  FolderHandle folder = open_folder(configs.c_str());
  for (const std::string& name : names_in(folder)) {
    if (name[0] == '.') continue;
    std::string text = profile_text(folder, name);
    // A NUL would end the text early: no profile holds one.
    if (text.empty() || strlen(text.c_str()) != text.size()) continue;
    ConfigTokenList tokens;
    cut_config_tokens(ctx, text.c_str(), name.c_str(), CONFIG_MODE_PROFILE_SCAN, tokens);
    if (error_is_pending(ctx)) {
      reset_error_state(ctx);
      continue;
    }
    std::string database, output;
    for (size_t i = 0; i + 1 < tokens.size(); i++) {
      const OptionRow* row = match_option_row(tokens[i].c_str());
      if (row && (row == database_row || row == export_row))
        (row == database_row ? database : output) = tokens[i + 1].c_str();
    }
    for (auto [value, into] : {std::pair{&database, &databases}, std::pair{&output, &exports}}) {
      while (value->size() > 1 && value->back() == '/') value->pop_back();
      if (value->starts_with('/')) into->insert(*value);
    }
  }
}

// path cut into its folder (ending in "/") and its last name.
std::pair<std::string, std::string> split_path(const std::string& path) {
  size_t slash = path.rfind('/');
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// The leftovers beside the database and export folders profiles set
// elsewhere: the build of database folder D is .<D's name>.rebuild beside
// it, under D's write lock; the export into folder E is E.exporting beside
// it, under E's export lock.
void remove_leftovers_elsewhere(thread_struct* ctx, const std::string& info) {
  std::set<std::string> databases, exports;
  folders_of_profiles(ctx, info + "Configs", databases, exports);
  for (const std::string& database : databases) {
    auto [parent, name] = split_path(database);
    if (name.empty() || parent == info + "Databases/") continue;
    remove_unlocked_work_folder(ctx, open_folder(parent.c_str()), parent, "." + name + ".rebuild",
                                database + "/" + WRITE_LOCK_FILE);
    PROPAGATE(ctx);
  }
  for (const std::string& output : exports) {
    auto [parent, name] = split_path(output);
    if (name.empty() || parent == info + "Offline/") continue;
    remove_unlocked_work_folder(ctx, open_folder(parent.c_str()), parent, name + ".exporting",
                                export_lock_path(info.c_str(), output.c_str()).c_str());
    PROPAGATE(ctx);
  }
}

}  // namespace

void remove_killed_run_leftovers(thread_struct* ctx) {
  std::string info = get_log_analysis_info_dir().c_str();
  if (info.empty()) return;
  remove_orphaned_temporary_files(open_folder(info.c_str()));
  remove_orphaned_temporary_files(open_folder((info + "Configs").c_str()));
  remove_orphaned_temporary_files(open_folder((info + "Bookmarks").c_str()));
  finish_killed_profile_deletions(ctx);
  PROPAGATE(ctx);
  std::string offline = info + "Offline/";
  remove_unlocked_work_folders(ctx, offline, "", ".exporting",
                               [&](const std::string& name) {
                                 return std::string(
                                     export_lock_path(info.c_str(), (offline + name).c_str()).c_str());
                               });
  PROPAGATE(ctx);
  std::string databases = info + "Databases/";
  remove_unlocked_work_folders(ctx, databases, ".", ".rebuild", [&](const std::string& name) {
    return databases + name + "/" + WRITE_LOCK_FILE;
  });
  PROPAGATE(ctx);
  remove_leftovers_elsewhere(ctx, info);
}
