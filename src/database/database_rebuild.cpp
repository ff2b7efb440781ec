// database_rebuild: building into a new folder and swapping it in. See
// database_rebuild.h.
#include "database/database_rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/config_struct.h"
#include "core/errors.h"
#include "core/folder_handles.h"
#include "core/kill_points.h"
#include "core/parallel_tasks.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database_files.h"
#include "database/database_lock.h"
#include "database/field_model.h"
#include "database/segment_changes.h"
#include "database/superitems.h"
#include "database/writer_state.h"

namespace {

// The folder that holds path (a database folder or its rebuild folder, ending
// in "/"), opened by path as the profile names it, and path's own name in it.
// Everything below that folder is reached by descriptor, never through a link.
struct Place {
  FolderHandle parent;
  std::string name;
};

bool place_of(thread_struct* ctx, const std::string& path, Place& place) {
  std::string folder;
  if (!split_last_name(path, folder, place.name)) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  place.parent = open_folder(folder.c_str());
  if (!place.parent.valid()) {
    RAISE_ERROR(ctx, "{ERROR_READ_DIR_CONTENTS}", folder, errno_text(errno));
    return false;
  }
  return true;
}

// Removes the old database that a swap left at the rebuild folder's name (or
// one a killed run left there): whatever else it holds goes back into the
// live folder first, and only the database's own entries are removed. A link
// planted there is removed as a link.
bool remove_old_database(thread_struct* ctx, const Place& place, const char* old_name) {
  if (entry_kind(place.parent, old_name) == EntryKind::Folder) {
    FolderHandle old_folder = open_subfolder(place.parent, old_name);
    FolderHandle live = open_subfolder(place.parent, place.name.c_str());
    if (old_folder.valid() && live.valid()) move_foreign_entries(old_folder, live);
  }
  return remove_database_folder(ctx, place.parent, old_name);
}

// Copies name from one folder to another, never through a link, with the
// source's permission bits.
bool copy_entry(const FolderHandle& from, const FolderHandle& to, const std::string& name) {
  struct stat info;
  if (fstatat(from.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
    return false;
  int in = openat(from.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  std::string temp_name;
  FILE* out = open_replacement_at(to, name.c_str(), temp_name, info.st_mode & 07777);
  bool written = out != nullptr;
  char block[65536];
  ssize_t n;
  while (written && (n = read(in, block, sizeof block)) != 0)
    written = n > 0 && fwrite(block, 1, size_t(n), out) == size_t(n);
  close(in);
  return out && finish_replacement_at(to, out, temp_name, name.c_str(), written, false);
}

// A hard link where the file system allows one, else a copy. Only for files
// that are never changed in place: each is replaced through a new file.
bool link_entry(const FolderHandle& from, const FolderHandle& to, const std::string& name) {
  kill_point();
  if (linkat(from.fd(), name.c_str(), to.fd(), name.c_str(), 0) == 0) return true;
  return copy_entry(from, to, name);
}

// The live database's files in the new folder, so that an update adds to
// them there and the live folder changes only at the swap: item tables,
// hierarchies, config, info, the record of processed data, the segments and
// their changes files are linked (they are only ever replaced whole); raw session files, which
// grow in place, are copied. Buffer files of a killed run, session caches and
// everything not the database's stay behind.
bool carry_live_database(thread_struct* ctx, const Place& place, const FolderHandle& staged,
                         const std::string& staged_path) {
  FolderHandle live = open_subfolder(place.parent, place.name.c_str());
  std::vector<std::string> names;
  if (!live.valid() || !list_folder_names(live, names)) return true;
  int permissions = ctx->config ? ctx->config->database_directory_permissions : 0755;
  for (const std::string& name : names) {
    EntryKind kind = entry_kind(live, name.c_str());
    bool carried = true;
    if (kind == EntryKind::File && name[0] != '.' && is_database_entry(name) && name != "flock" &&
        name != "writeLock") {
      carried = link_entry(live, staged, name);
    } else if (kind == EntryKind::Folder && name != "SessionsCache" && is_database_entry(name)) {
      FolderHandle from = open_subfolder(live, name.c_str());
      FolderHandle to = open_subfolder(staged, name.c_str(), true, unsigned(permissions));
      std::vector<std::string> files;
      carried = from.valid() && to.valid() && list_folder_names(from, files);
      bool raw = name == "RawSessionData";
      for (size_t n = 0; carried && n < files.size(); n++) {
        const std::string& file = files[n];
        if (entry_kind(from, file.c_str()) != EntryKind::File) continue;
        bool segment = is_segment_file_name(file);
        bool session = raw && file.find_first_not_of("0123456789") == std::string::npos;
        if (session) carried = copy_entry(from, to, file);
        if (segment) carried = link_entry(from, to, file);
      }
    }
    if (!carried) {
      RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", staged_path + name, errno_text(errno));
      return false;
    }
  }
  return true;
}

}  // namespace

std::string rebuild_folder_of(const std::string& live) {
  std::string path = live;
  while (!path.empty() && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  std::string parent = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Hidden, so that no profile's database folder can have this name.
  return parent + "." + name + ".rebuild/";
}

bool begin_database_rebuild(thread_struct* ctx, bool carry_live) {
  DatabaseWriterState* state = writer_state(ctx);
  PROPAGATE(ctx, false);
  FieldModel* model = field_model_of(ctx);
  if (state->rebuilding) return true;
  std::string live = model->database_directory.c_str();
  if (live.empty()) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  std::string staged = rebuild_folder_of(live);
  Place place;
  place_of(ctx, live, place);
  PROPAGATE(ctx, false);
  std::string staged_name = "." + place.name + ".rebuild";
  // A run killed while swapping without an exchange left the old folder aside.
  std::string aside = place.name + ".old~";
  if (entry_kind(place.parent, place.name.c_str()) == EntryKind::Missing &&
      entry_kind(place.parent, aside.c_str()) == EntryKind::Folder)
    renameat(place.parent.fd(), aside.c_str(), place.parent.fd(), place.name.c_str());
  remove_old_database(ctx, place, aside.c_str());
  // A rebuild folder left by a killed run is never swapped in: it goes.
  if (!remove_old_database(ctx, place, staged_name.c_str())) {
    RAISE_ERROR(ctx, "{ERROR_DELETE_DIRECTORY}", staged, errno_text(errno));
    return false;
  }
  int permissions = ctx->config ? ctx->config->database_directory_permissions : 0755;
  FolderHandle folder = open_subfolder(place.parent, staged_name.c_str(), true, unsigned(permissions));
  if (!folder.valid()) {
    RAISE_ERROR(ctx, "{ERROR_CREATE_DIRECTORY}", staged, errno_text(errno));
    return false;
  }
  if (carry_live) {
    carry_live_database(ctx, place, folder, staged);
    PROPAGATE(ctx, false);
  }
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->live_directory = live.c_str();
    state->rebuild_directory = staged.c_str();
    state->rebuilding = true;
    state->carried_live = carry_live;
    state->segments.clear();
    state->groups_made = 0;
  }
  model->database_directory = staged.c_str();
  invalidate_superitems();
  return true;
}

bool database_rebuild_active(thread_struct* ctx) {
  DatabaseWriterState* state = writer_state(ctx);
  PROPAGATE(ctx, false);
  return state->rebuilding;
}

bool replaces_database(thread_struct* ctx) {
  DatabaseWriterState* state = writer_state(ctx);
  PROPAGATE(ctx, false);
  if (!state->rebuilding) return true;
  Place place;
  if (!place_of(ctx, state->live_directory.c_str(), place)) return false;
  FolderHandle live = open_subfolder(place.parent, place.name.c_str());
  return live.valid() && entry_kind(live, "config") == EntryKind::File;
}

bool database_files_synced_one_by_one(thread_struct* ctx) {
  FieldModel* model = ctx->globals ? field_model_of(ctx) : nullptr;
  DatabaseWriterState* state = model ? model->writer.load() : nullptr;
  return !state || !state->rebuilding;
}

namespace {

// Threads that sync the rebuild folder's files together: the filesystem
// joins their waits into a few journal commits.
constexpr int SYNC_HELPERS = 7;

// An entry of the rebuild folder to sync: a file of folders[folder], or with
// no name that folder itself; path is relative to the rebuild folder.
struct ToSync {
  size_t folder;
  std::string name;
  std::string path;
};

// Lists folder (at path, relative) and what below it sync_rebuild_folder syncs.
bool list_unsynced(FolderHandle folder, const std::string& path, std::vector<FolderHandle>& folders,
                   std::vector<ToSync>& out) {
  if (!folder.valid()) return false;
  size_t at = folders.size();
  folders.push_back(std::move(folder));
  out.push_back({at, "", path});
  std::vector<std::string> names;
  if (!list_folder_names(folders[at], names)) return false;
  for (const std::string& name : names) {
    struct stat info;
    if (fstatat(folders[at].fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISREG(info.st_mode) && info.st_nlink == 1) out.push_back({at, name, path + name});
    if (S_ISDIR(info.st_mode) &&
        !list_unsynced(open_subfolder(folders[at], name.c_str()), path + name + "/", folders, out))
      return false;
  }
  return true;
}

}  // namespace

bool sync_rebuild_folder(thread_struct* ctx, const std::string& staged, std::vector<std::string>* synced) {
  std::vector<FolderHandle> folders;
  std::vector<ToSync> entries;
  if (!list_unsynced(open_folder(staged.c_str()), "", folders, entries)) {
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", staged, errno_text(errno));
    return false;
  }
  auto sync_one = [&](thread_struct* own, size_t n) {
    const ToSync& entry = entries[n];
    int fd = folders[entry.folder].fd();
    if (!entry.name.empty()) fd = openat(fd, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool done = fd >= 0 && fsync(fd) == 0;
    int reason = errno;
    if (!entry.name.empty() && fd >= 0) close(fd);
    if (!done) RAISE_ERROR(own, "{ERROR_WRITE_FILE}", staged + entry.path, errno_text(reason));
  };
  if (!run_parallel_tasks(ctx, entries.size(), SYNC_HELPERS, sync_one)) return false;
  if (synced)
    for (const ToSync& entry : entries) synced->push_back(entry.path);
  return true;
}

namespace {

void point_back(thread_struct* ctx, DatabaseWriterState* state) {
  FieldModel* model = field_model_of(ctx);
  std::lock_guard<std::mutex> hold(state->mutex);
  model->database_directory = state->live_directory;
  state->rebuilding = false;
  state->carried_live = false;
  // The segment tables name files of the folder they were made for.
  state->segments.clear();
  state->groups_made = 0;
}

}  // namespace

bool finish_database_rebuild(thread_struct* ctx) {
  DatabaseWriterState* state = writer_state(ctx);
  PROPAGATE(ctx, false);
  if (!state->rebuilding) return true;
  FieldModel* model = field_model_of(ctx);
  sstring staged = state->rebuild_directory;
  sstring live = state->live_directory;
  if (model->database_directory != staged) {
    // The folder was changed under the rebuild: nothing is swapped.
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  // Every file of the new folder reaches the disk before the folder replaces
  // the old one: its files were written without a sync each.
  if (!sync_rebuild_folder(ctx, staged.c_str())) return false;
  point_back(ctx, state);
  // Readers of the live folder are let finish and kept out while it changes.
  bool held = database_locked(ctx);
  if (!held) {
    lock_database(ctx);
    PROPAGATE(ctx, false);
  }
  swap_database_folder(ctx, live, staged);
  if (!held) unlock_database(ctx);
  if (ctx->error_pending) {
    // Not swapped: the rebuild stays where it is for the caller to abandon.
    model->database_directory = staged;
    state->rebuilding = true;
    PROPAGATE(ctx, false);
  }
  // The old database now sits in the rebuild folder; what cannot be removed
  // now goes at the next rebuild.
  Place place;
  if (place_of(ctx, live.c_str(), place))
    remove_old_database(ctx, place, ("." + place.name + ".rebuild").c_str());
  return !ctx->error_pending;
}

void abandon_database_rebuild(thread_struct* ctx) {
  FieldModel* model = ctx->globals ? field_model_of(ctx) : nullptr;
  DatabaseWriterState* state = model ? model->writer.load() : nullptr;
  if (!state || !state->rebuilding) return;
  // Only the rebuild's own folder goes, never the one the model points at.
  sstring staged = state->rebuild_directory;
  point_back(ctx, state);
  // Without raising: the error that made the run abandon stays the one shown.
  std::string folder, name;
  if (!split_last_name(staged.c_str(), folder, name)) return;
  FolderHandle parent = open_folder(folder.c_str());
  if (parent.valid()) remove_database_folder(ctx, parent, name.c_str());
}
