// database_rebuild: building into a new folder and swapping it in. See
// database_rebuild.h.
#include "database/database_rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <mutex>
#include <string>
#include <vector>

#include "config/config_struct.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/make_directory.h"
#include "core/parallel_tasks.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database_lock.h"
#include "database/field_model.h"
#include "database/superitems.h"
#include "database/writer_state.h"

namespace {

// Files per removal thread: a small folder is not worth a thread.
constexpr size_t FILES_PER_UNLINK_THREAD = 16;
constexpr size_t MOST_UNLINK_THREADS = 4;

// Removes a folder and everything in it, hidden files too (a killed write
// leaves its temporary files hidden). False, with the reason in error, when
// something stays. The unlink of a large file waits for the disk (its blocks
// are freed and, on a filesystem mounted with discard, trimmed), so a few
// threads unlink the files together; the folders go after them. Under a
// pending error (an abandoned rebuild) this thread removes everything.
bool remove_folder(thread_struct* ctx, const std::string& path, std::error_code& error) {
  if (!ctx->error_pending) {
    std::vector<std::string> files;
    std::error_code listing;
    for (std::filesystem::recursive_directory_iterator it(path, listing), end; !listing && it != end;
         it.increment(listing)) {
      std::error_code kind;
      if (it->is_regular_file(kind)) files.push_back(it->path().string());
    }
    int helpers = int(std::min(MOST_UNLINK_THREADS, files.size() / FILES_PER_UNLINK_THREAD));
    run_parallel_tasks(ctx, files.size(), helpers,
                       [&files](thread_struct*, size_t n) { unlink(files[n].c_str()); });
  }
  std::filesystem::remove_all(path, error);
  return !error;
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

bool begin_database_rebuild(thread_struct* ctx) {
  DatabaseWriterState* state = writer_state(ctx);
  PROPAGATE(ctx, false);
  FieldModel* model = ctx->globals->field_model;
  if (state->rebuilding) return true;
  std::string live = model->database_directory.c_str();
  if (live.empty()) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  std::string staged = rebuild_folder_of(live);
  std::string bare = live.substr(0, live.size() - 1);
  struct stat info;
  // A run killed while swapping without an exchange left the old folder aside.
  std::string aside = bare + ".old~";
  if (stat(bare.c_str(), &info) != 0 && stat(aside.c_str(), &info) == 0) rename(aside.c_str(), bare.c_str());
  std::error_code error;
  if (stat(aside.c_str(), &info) == 0) remove_folder(ctx, aside, error);
  // A rebuild folder left by a killed run is never swapped in: it goes.
  if (!remove_folder(ctx, staged, error)) {
    RAISE_ERROR(ctx, "{ERROR_DELETE_DIRECTORY}", staged, error.message());
    return false;
  }
  int permissions = ctx->config ? ctx->config->database_directory_permissions : 0755;
  make_directory(ctx, staged.c_str(), true, permissions);
  PROPAGATE(ctx, false);
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->live_directory = live.c_str();
    state->rebuild_directory = staged.c_str();
    state->rebuilding = true;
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

bool database_files_synced_one_by_one(thread_struct* ctx) {
  FieldModel* model = ctx->globals ? ctx->globals->field_model : nullptr;
  DatabaseWriterState* state = model ? model->writer.load() : nullptr;
  return !state || !state->rebuilding;
}

namespace {

void point_back(thread_struct* ctx, DatabaseWriterState* state) {
  FieldModel* model = ctx->globals->field_model;
  std::lock_guard<std::mutex> hold(state->mutex);
  model->database_directory = state->live_directory;
  state->rebuilding = false;
  // The segment tables name files of the folder they were made for.
  state->segments.clear();
  state->groups_made = 0;
}

}  // namespace

bool finish_database_rebuild(thread_struct* ctx) {
  DatabaseWriterState* state = writer_state(ctx);
  PROPAGATE(ctx, false);
  if (!state->rebuilding) return true;
  FieldModel* model = ctx->globals->field_model;
  sstring staged = state->rebuild_directory;
  sstring live = state->live_directory;
  if (model->database_directory != staged) {
    // The folder was changed under the rebuild: nothing is swapped.
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  // Every file of the new folder reaches the disk before the folder replaces
  // the old one: its files were written without a sync each.
  int folder = open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool synced = folder >= 0 && syncfs(folder) == 0;
  int reason = errno;
  if (folder >= 0) close(folder);
  if (!synced) {
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", staged.c_str(), errno_text(reason));
    return false;
  }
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
  std::error_code error;
  remove_folder(ctx, staged.c_str(), error);
  return true;
}

void abandon_database_rebuild(thread_struct* ctx) {
  FieldModel* model = ctx->globals ? ctx->globals->field_model : nullptr;
  DatabaseWriterState* state = model ? model->writer.load() : nullptr;
  if (!state || !state->rebuilding) return;
  // Only the rebuild's own folder goes, never the one the model points at.
  sstring staged = state->rebuild_directory;
  point_back(ctx, state);
  std::error_code error;
  remove_folder(ctx, staged.c_str(), error);
}
