// database_files: the database's own entries of its folder. See
// database_files.h; the files themselves are described where they are
// written (database_writer, itemnums, subitems, xref_table, write_buffers,
// raw_session_data, database_lock, sources/log_source, engine/run).
#include "database/database_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/folder_handles.h"
#include "core/parallel_tasks.h"

namespace {

// Files per removal thread: a small folder is not worth a thread.
constexpr size_t FILES_PER_UNLINK_THREAD = 16;
constexpr size_t MOST_UNLINK_THREADS = 4;

bool starts_with(const std::string& name, const char* prefix) {
  return name.compare(0, strlen(prefix), prefix) == 0;
}

// prefix followed by one or more digits and nothing else.
bool numbered(const std::string& name, const char* prefix) {
  size_t length = strlen(prefix);
  if (!starts_with(name, prefix) || name.size() == length) return false;
  for (size_t i = length; i < name.size(); i++)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

bool decimal(const std::string& name) { return numbered(name, ""); }

const char* const OWN_FILES[] = {"config", "info", "seendata", "lastoperation", "flock", "writeLock"};

bool is_own_file_name(const std::string& name) {
  for (const char* own : OWN_FILES)
    if (name == own) return true;
  auto with_suffix = [&](const char* prefix, const char* suffix) {
    size_t length = strlen(suffix);
    return name.size() > length && name.compare(name.size() - length, length, suffix) == 0 &&
           numbered(name.substr(0, name.size() - length), prefix);
  };
  return numbered(name, "items_dbfield") || numbered(name, "hierarchy_dbfield") ||
         with_suffix("hierarchy_dbfield", "_changes") || with_suffix("items_dbfield", "_added") ||
         with_suffix("items_dbfield", "_index");
}

bool is_group_folder_name(const std::string& name) {
  return numbered(name, "hits_xrefgroup") || (starts_with(name, "hits_by_") && name.size() > 8);
}

bool is_own_folder_name(const std::string& name) {
  return is_group_folder_name(name) || name == "RawSessionData" || name == "SessionsCache";
}

// The hidden name a killed replacement of file left: "." + file + ".tmp-...".
bool is_leftover_of(const std::string& name, bool (*own)(const std::string&)) {
  if (name.size() < 2 || name[0] != '.') return false;
  size_t suffix = name.find(".tmp-", 1);
  return suffix != std::string::npos && own(name.substr(1, suffix - 1));
}

// Segment files (db<N>), buffer files (db<N>_buf..., all_buf...) and their
// hidden replacements.
bool is_group_file_name(const std::string& name) {
  std::string bare = name[0] == '.' ? name.substr(1) : name;
  return starts_with(bare, "db") || starts_with(bare, "all_buf");
}

bool kind_is(const FolderHandle& folder, const std::string& name, EntryKind kind) {
  EntryKind found = entry_kind(folder, name.c_str());
  // A link is removed as the link it is, wherever a name of the database is.
  return found == kind || found == EntryKind::Link;
}

bool any_name(const std::string&) { return true; }

// What the database writes inside one of its own folders.
using NamePredicate = bool (*)(const std::string&);
NamePredicate own_inside(const std::string& folder) {
  if (folder == "RawSessionData") return decimal;
  if (folder == "SessionsCache") return any_name;
  return is_group_file_name;
}

// Removes from folder the files own() accepts; false when one stays. The
// files of cross-reference groups are large, and the unlink of a large file
// waits for the disk (its blocks are freed and, on a filesystem mounted with
// discard, trimmed): a few threads unlink them together.
bool remove_own_files(thread_struct* ctx, const FolderHandle& folder, NamePredicate own) {
  std::vector<std::string> names, files;
  if (!list_folder_names(folder, names)) return errno == ENOENT;
  for (const std::string& name : names)
    if (own(name) && kind_is(folder, name, EntryKind::File)) files.push_back(name);
  std::atomic<bool> removed{true};
  int helpers = ctx ? int(std::min(MOST_UNLINK_THREADS, files.size() / FILES_PER_UNLINK_THREAD)) : 0;
  auto remove_one = [&](thread_struct*, size_t n) {
    if (!remove_entry(folder, files[n].c_str())) removed = false;
  };
  if (helpers > 0 && !error_is_pending(ctx))
    run_parallel_tasks(ctx, files.size(), helpers, remove_one);
  else
    for (size_t n = 0; n < files.size(); n++) remove_one(nullptr, n);
  return removed;
}

// The cache folders of SessionsCache: their two files, then each folder.
bool remove_session_caches(const FolderHandle& caches) {
  std::vector<std::string> names;
  if (!list_folder_names(caches, names)) return false;
  bool removed = true;
  for (const std::string& name : names) {
    FolderHandle cache = open_subfolder(caches, name.c_str());
    if (!cache.valid()) continue;
    removed = remove_own_files(nullptr, cache, [](const std::string& file) {
                return file == "SessionsInfo" || file == "page";
              }) && removed;
    (void)remove_empty_folder(caches, name.c_str());  // stays while it holds other files
  }
  return removed;
}

// Removes an own folder's own contents, then the folder when it is empty.
bool remove_own_folder(thread_struct* ctx, const FolderHandle& parent, const std::string& name) {
  if (entry_kind(parent, name.c_str()) == EntryKind::Link) return remove_entry(parent, name.c_str());
  FolderHandle folder = open_subfolder(parent, name.c_str());
  if (!folder.valid()) return errno == ENOENT;
  bool removed = name == "SessionsCache" ? remove_session_caches(folder)
                                          : remove_own_files(ctx, folder, own_inside(name));
  // A folder that still holds someone else's files stays.
  (void)remove_empty_folder(parent, name.c_str());
  return removed;
}

bool same_file(const FolderHandle& a, const FolderHandle& b, const std::string& name) {
  struct stat one, two;
  return fstatat(a.fd(), name.c_str(), &one, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstatat(b.fd(), name.c_str(), &two, AT_SYMLINK_NOFOLLOW) == 0 && one.st_dev == two.st_dev &&
         one.st_ino == two.st_ino;
}

// Moves the entries of from that own() rejects into to. A name to already
// holds as the very same file (carried as a hard link) is only unlinked here.
bool move_entries(const FolderHandle& from, const FolderHandle& to, NamePredicate own) {
  std::vector<std::string> names;
  if (!list_folder_names(from, names)) return false;
  for (const std::string& name : names) {
    if (own(name)) continue;
    if (entry_kind(to, name.c_str()) == EntryKind::Missing) {
      if (renameat(from.fd(), name.c_str(), to.fd(), name.c_str()) != 0) return false;
    } else if (same_file(from, to, name)) {
      unlinkat(from.fd(), name.c_str(), 0);
    }
  }
  return true;
}

}  // namespace

bool is_database_entry(const std::string& name) {
  return is_own_file_name(name) || is_own_folder_name(name) || is_leftover_of(name, is_own_file_name);
}

bool remove_database_folder(thread_struct* ctx, const FolderHandle& parent, const char* name) {
  EntryKind kind = entry_kind(parent, name);
  if (kind == EntryKind::Missing) return true;
  if (kind != EntryKind::Folder) return remove_entry(parent, name);
  FolderHandle folder = open_subfolder(parent, name);
  std::vector<std::string> names;
  if (!folder.valid() || !list_folder_names(folder, names)) return errno == ENOENT;
  std::vector<std::string> folders, files;
  for (const std::string& entry : names) {
    if (is_own_folder_name(entry) && kind_is(folder, entry, EntryKind::Folder))
      folders.push_back(entry);
    else if ((is_own_file_name(entry) || is_leftover_of(entry, is_own_file_name)) &&
             kind_is(folder, entry, EntryKind::File))
      files.push_back(entry);
  }
  // Each unlink waits for the file system's journal: the group folders (a
  // dozen files each) and the files beside them (the item tables and
  // hierarchies, a few dozen) are removed side by side, the folders first.
  std::atomic<bool> all_removed{true};
  auto remove_one = [&](thread_struct* own, size_t n) {
    bool removed = n < folders.size() ? remove_own_folder(own, folder, folders[n])
                                      : remove_entry(folder, files[n - folders.size()].c_str());
    if (!removed) all_removed = false;
  };
  size_t tasks = folders.size() + files.size();
  int helpers = ctx ? int(std::min(MOST_UNLINK_THREADS, tasks / 2)) : 0;
  if (helpers > 0 && !error_is_pending(ctx))
    run_parallel_tasks(ctx, tasks, helpers, remove_one);
  else
    for (size_t n = 0; n < tasks; n++) remove_one(ctx, n);
  return all_removed && remove_empty_folder(parent, name) && entry_kind(parent, name) == EntryKind::Missing;
}

bool move_foreign_entries(const FolderHandle& from, const FolderHandle& to) {
  if (!move_entries(from, to, is_database_entry)) return false;
  // Someone else's files inside the database's own folders go along too.
  std::vector<std::string> names;
  if (!list_folder_names(from, names)) return false;
  for (const std::string& name : names) {
    if (!is_own_folder_name(name) || name == "SessionsCache") continue;
    FolderHandle inner_from = open_subfolder(from, name.c_str());
    FolderHandle inner_to = open_subfolder(to, name.c_str());
    if (inner_from.valid() && inner_to.valid() && !move_entries(inner_from, inner_to, own_inside(name)))
      return false;
  }
  return true;
}

bool check_database_folder_kind(thread_struct* ctx, const sstring& folder, bool creating) {
  std::string above, name;
  if (!split_last_name(folder.c_str(), above, name)) return true;
  struct stat info;
  std::string bare = above + "/" + name;
  if (lstat(bare.c_str(), &info) != 0) return true;
  if (S_ISLNK(info.st_mode)) {
    RAISE_ERROR(ctx, "{ERROR_DATABASE_FOLDER_IS_LINK}", bare);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    RAISE_ERROR(ctx, creating ? "{ERROR_DATABASE_IS_FILE_CREATE}" : "{ERROR_DATABASE_IS_FILE}",
                bare);
    return false;
  }
  return true;
}

bool check_folder_for_database(thread_struct* ctx, const sstring& folder) {
  check_database_folder_kind(ctx, folder, true);
  PROPAGATE(ctx, false);
  FolderHandle handle = open_folder(folder.c_str());
  std::vector<std::string> names;
  if (!handle.valid() || !list_folder_names(handle, names)) return true;
  std::string foreign;
  for (const std::string& name : names) {
    if (name == "config" && entry_kind(handle, "config") == EntryKind::File) return true;
    if (foreign.empty() && !is_database_entry(name)) foreign = name;
  }
  if (foreign.empty()) return true;
  RAISE_ERROR(ctx, "{ERROR_DATABASE_FOLDER_NOT_EMPTY}", folder, foreign);
  return false;
}
