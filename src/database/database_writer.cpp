// database_writer: segments, the writer threads, the final write, the index
// files, config and info, erasing and rebuilding. See database_writer.h.
#include "database/database_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "config/config_action.h"
#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/database_settings.h"
#include "config/language_module.h"
#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/make_directory.h"
#include "core/parallel_tasks.h"
#include "core/pithreads.h"
#include "core/process_record.h"
#include "core/smalloc.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database_field_info.h"
#include "database/database_lock.h"
#include "database/database_progress.h"
#include "database/database_rebuild.h"
#include "database/field_model.h"
#include "database/field_tables.h"
#include "database/itemnums.h"
#include "database/post_config.h"
#include "database/raw_session_data.h"
#include "database/subitems.h"
#include "database/write_buffers.h"
#include "database/writer_state.h"

namespace {

// Threads besides the caller that read or write the item tables and sub-item
// files.
constexpr int INDEX_FILE_HELPERS = 3;

// Every field's item table and sub-item file, each a file of its own under
// the field's own locks: item_file and subitems_file run on a few threads
// side by side, after this thread's kept sub-items (a single-threaded run's)
// are added.
bool for_each_field_file(thread_struct* ctx, bool (*item_file)(thread_struct*, int),
                         bool (*subitems_file)(thread_struct*, int)) {
  add_kept_subitems(ctx);
  PROPAGATE(ctx, false);
  size_t fields = size_t(database_field_count(ctx->globals));
  return run_parallel_tasks(ctx, 2 * fields, INDEX_FILE_HELPERS,
                            [=](thread_struct* own, size_t n) {
                              if (n < fields) item_file(own, int(n));
                              else subitems_file(own, int(n - fields));
                            });
}

int segment_count(thread_struct* ctx) {
  const DatabaseSettings* settings = ctx->globals ? database_settings_of(ctx) : nullptr;
  return settings && settings->num_database_segments > 0 ? settings->num_database_segments : 1;
}

FieldModel* model_of(thread_struct* ctx) { return ctx->globals ? field_model_of(ctx) : nullptr; }

std::string folder_of(thread_struct* ctx) {
  FieldModel* model = model_of(ctx);
  return model ? model->database_directory.c_str() : "";
}

// The writer threads of a database and whether they were told to stop.
struct WriterThreads {
  std::vector<ThreadHandle*> handles;
  bool stop = false;
  bool failed = false;
};

std::mutex threads_mutex;
std::vector<std::pair<DatabaseWriterState*, WriterThreads*>> running;

WriterThreads* threads_of(DatabaseWriterState* state, bool make) {
  for (auto& entry : running)
    if (entry.first == state) return entry.second;
  if (!make) return nullptr;
  running.push_back({state, new WriterThreads});
  return running.back().second;
}

// The option short names the config file keeps, checked against the registry.
bool shapes_database(const char* short_name) {
  static const char* const names[] = {"dwbs", "sle", "ch", "cpv", "nds", "cv", "cb", "lfi", "crg", "dfi"};
  for (const char* name : names)
    if (short_name && strcmp(short_name, name) == 0) return true;
  return false;
}

// How the database's own small files reach the disk: a rebuild's folder is
// synced as a whole before it is swapped in, so its files are not synced
// one by one as well.
ReplacementSync database_file_sync(thread_struct* ctx) {
  return database_files_synced_one_by_one(ctx) ? ReplacementSync::Synced : ReplacementSync::WriteBehind;
}

bool make_group_folders(thread_struct* ctx) {
  FieldModel* model = model_of(ctx);
  int permissions = ctx->config ? ctx->config->database_directory_permissions : 0755;
  for (size_t g = 0; g < model->xref_groups.size(); g++) {
    const char* path = xref_group_path(ctx, int(g));
    struct stat info;
    if (stat(path, &info) == 0) continue;
    make_directory(ctx, path, true, permissions);
    PROPAGATE(ctx, false);
  }
  return true;
}

}  // namespace

// ---- Segments.

bool create_database_segments(thread_struct* ctx) {
  DatabaseWriterState* state = writer_state(ctx);
  PROPAGATE(ctx, false);
  FieldModel* model = model_of(ctx);
  int groups = int(model->xref_groups.size());
  int segments = segment_count(ctx);
  std::lock_guard<std::mutex> hold(state->mutex);
  if (state->groups_made == groups && !state->segments.empty()) return true;
  state->segments.clear();
  state->segments.resize(size_t(groups));
  for (int g = 0; g < groups; g++) {
    std::string folder = xref_group_path(ctx, g);
    state->segments[size_t(g)].resize(size_t(segments));
    for (int j = 0; j < segments; j++) {
      std::string path = folder + "/db" + std::to_string(j);
      state->segments[size_t(g)][size_t(j)].table =
          std::make_unique<XrefTable>(ctx, j, g, path.c_str(), false, false);
      PROPAGATE(ctx, false);
    }
  }
  state->groups_made = groups;
  return true;
}

bool reset_database_segments(thread_struct* ctx) {
  DatabaseWriterState* state = writer_state(ctx);
  PROPAGATE(ctx, false);
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->segments.clear();
    state->groups_made = 0;
  }
  return create_database_segments(ctx);
}

bool database_holds_entries(thread_struct* ctx) {
  FieldModel* model = model_of(ctx);
  if (!model || model->xref_groups.empty()) return false;
  // Every entry is counted in every group: the first one tells.
  std::string folder = xref_group_path(ctx, 0);
  for (int j = 0; j < segment_count(ctx); j++) {
    std::string path = folder + "/db" + std::to_string(j);
    if (access(path.c_str(), F_OK) != 0) continue;
    XrefTable segment(ctx, j, 0, path.c_str(), false, false);
    PROPAGATE(ctx, false);
    segment.load_header(ctx);
    PROPAGATE(ctx, false);
    if (segment.entry_count() > 0) return true;
  }
  return false;
}

// ---- config and info.

bool write_database_config(thread_struct* ctx) {
  config_struct* config = ctx->config;
  if (!config || !config->config_commands) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  std::string text;
  for (ConfigCommand* command : *config->config_commands) {
    if (!command->is_saved() || !shapes_database(command->short_name)) continue;
    const char* value = command->list_value_as_text(ctx, 1, 0);
    PROPAGATE(ctx, false);
    text += value;
    text += "\n";
  }
  std::string path = folder_of(ctx) + "config";
  create_file_with_permissions(ctx, path.c_str(), text.c_str(), unsigned(config->database_file_permissions),
                               database_file_sync(ctx));
  PROPAGATE(ctx, false);
  return true;
}

namespace {

// Reads the database's file name as configuration text in mode; *found says
// whether the database has the file (none is nothing to read, no error).
bool load_database_file(thread_struct* ctx, const char* name, ConfigMode mode, bool* found) {
  std::string path = folder_of(ctx) + name;
  struct stat info;
  *found = stat(path.c_str(), &info) == 0;
  if (!*found) return true;
  load_config_file(ctx, sstring(path.c_str()), mode);
  PROPAGATE(ctx, false);
  return true;
}

}  // namespace

bool load_database_config(thread_struct* ctx) {
  bool found = false;
  load_database_file(ctx, "config", CONFIG_MODE_PROFILE, &found);
  PROPAGATE(ctx, false);
  if (!found) return true;
  rebuild_xref_groups_if_needed(ctx);
  PROPAGATE(ctx, false);
  setup_log_date_time_formats(ctx);
  PROPAGATE(ctx, false);
  return true;
}

bool write_database_info(thread_struct* ctx) {
  DatabaseSettings* settings = database_settings_of(ctx);
  if (!settings) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  sstring line = format_processed_filenames(*settings);
  std::string path = folder_of(ctx) + "info";
  unsigned permissions = ctx->config ? unsigned(ctx->config->database_file_permissions) : 0644;
  create_file_with_permissions(ctx, path.c_str(), line.c_str(), permissions, database_file_sync(ctx));
  PROPAGATE(ctx, false);
  return true;
}

bool read_database_info(thread_struct* ctx) {
  bool found = false;
  return load_database_file(ctx, "info", CONFIG_MODE_DATABASE_INFO, &found);
}

namespace {

// DB_DATA_MODIFICATION_DATETIME: when items_dbfield0 was last written (local
// time); now for a database that has none yet.
void set_modification_time(thread_struct* ctx) {
  struct stat info;
  std::string path = folder_of(ctx) + "items_dbfield0";
  time_t when = stat(path.c_str(), &info) == 0 ? info.st_mtime : time(nullptr);
  struct tm local;
  localtime_r(&when, &local);
  char text[64];
  strftime(text, sizeof text, "%d/%b/%Y %H:%M:%S", &local);
  set_language_variable(ctx, "DB_DATA_MODIFICATION_DATETIME", text);
}

}  // namespace

bool read_field_tables(thread_struct* ctx) {
  // Read side by side: a large database's host names and their hierarchy are
  // most of an update's loading.
  return for_each_field_file(ctx, read_item_table, read_subitems_file);
}

bool load_database(thread_struct* ctx) {
  FieldModel* model = model_of(ctx);
  if (!model) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  if (!model->database_initialised && config_interpreter_hooks.init_profile_database) {
    config_interpreter_hooks.init_profile_database(ctx);
    PROPAGATE(ctx, false);
  }
  std::string config_path = folder_of(ctx) + "config";
  struct stat info;
  if (stat(config_path.c_str(), &info) != 0) {
    // No database yet, and none is started here: a config file without the
    // item tables beside it would pass for a whole database with every later
    // update. A build writes it with the rest of its files.
    set_modification_time(ctx);
    return true;
  }
  load_database_config(ctx);
  PROPAGATE(ctx, false);
  read_database_info(ctx);
  PROPAGATE(ctx, false);
  reset_database_segments(ctx);
  PROPAGATE(ctx, false);
  if (reads_field_tables_on_demand(ctx))
    defer_field_tables(ctx);
  else if (ctx->config && ctx->config->action == ConfigAction::UpdateDatabase)
    // An update adds sub-items and reads none: a large hierarchy stays unread.
    for_each_field_file(ctx, read_item_table, read_subitem_changes);
  else
    read_field_tables(ctx);
  PROPAGATE(ctx, false);
  set_modification_time(ctx);
  return true;
}

// ---- The writer.

namespace {

// The segment tables merges may hold at once, by their estimates: each merge
// holds its whole table, and on many threads the largest segments would
// otherwise be in memory together (the peak of a large build). A merge starts
// beside others only within the cap. While feeding goes on, its own tables
// (the feeding threads' memos and roll-ups) are at their largest, so the
// writers' merges get a smaller share than the final write's.
constexpr double FINAL_MERGE_BYTES = 96.0 * 1024 * 1024;
constexpr double FEEDING_MERGE_BYTES = 32.0 * 1024 * 1024;

// What merging slot's pending files may take in memory: its table as the
// file held it, grown by about what the files bring.
double merge_estimate(const SegmentSlot& slot) { return slot.file_bytes + slot.pending_bytes; }

// The final merge's estimates above which the heap's free memory is given
// back before it: a merge that holds more than the feeding did makes the
// peak, and the holes the feeding left in the heap would come on top. Below
// it the give-back costs more than it saves: it walks every hole with a
// call that stops each core of the process (hundreds of calls, about 0.3 s
// of the 2 M-line build's end on a busy host, for a merge of about 30 MB).
constexpr double RETURN_MEMORY_MERGE_BYTES = FINAL_MERGE_BYTES / 2;

double file_size(const XrefTable& table) {
  struct stat info;
  return stat(table.file_path().c_str(), &info) == 0 ? double(info.st_size) : 0;
}

// The estimates of the merges running (state->mutex held).
double running_merges(const DatabaseWriterState& state) {
  double merging = 0;
  for (auto& group : state.segments)
    for (auto& slot : group)
      if (slot.busy) merging += slot.merge_bytes;
  return merging;
}

// Whether slot is free to merge and its merge fits beside those running (the
// first merge always does, however large).
bool may_merge(const SegmentSlot& slot, double merging, double cap) {
  if (slot.busy) return false;
  return merging == 0 || merging + merge_estimate(slot) <= cap;
}

// Picks a segment to consolidate (state->mutex held): under the final write
// the one not yet written with the most pending bytes that fits beside the
// merges running (the longest merges start first, so that the writers finish
// together); during feeding, once the unconsolidated buffer files pass
// database_disk_write_buffer_size (or freshness asks), the one with the most
// pending bytes that fits beside the merges running.
SegmentSlot* choose_segment(thread_struct* ctx, DatabaseWriterState& state) {
  double merging = running_merges(state);
  if (state.final_write) {
    if (!state.all_flushed) return nullptr;
    SegmentSlot* largest = nullptr;
    for (auto& group : state.segments)
      for (auto& slot : group) {
        if (slot.done_final || !may_merge(slot, merging, FINAL_MERGE_BYTES)) continue;
        if (!largest || slot.pending_bytes > largest->pending_bytes) largest = &slot;
      }
    return largest;
  }
  const DatabaseSettings* settings = database_settings_of(ctx);
  double disk_limit = settings && settings->database_disk_write_buffer_size > 0
                          ? settings->database_disk_write_buffer_size
                          : 0;
  int freshness = ctx->config ? ctx->config->database_freshness : 0;
  int now = process_clock();
  SegmentSlot* best = nullptr;
  for (auto& group : state.segments)
    for (auto& slot : group) {
      if (slot.pending.empty() || !may_merge(slot, merging, FEEDING_MERGE_BYTES)) continue;
      if (freshness && now - slot.last_consolidation > freshness) return &slot;
      if (!best || slot.pending_bytes > best->pending_bytes) best = &slot;
    }
  if (best && disk_limit > 0 && state.unconsolidated_bytes.load() > disk_limit) return best;
  return nullptr;
}

}  // namespace

bool writer_has_work(thread_struct* ctx, DatabaseWriterState& state) {
  return choose_segment(ctx, state) != nullptr;
}

namespace {

bool all_segments_final(DatabaseWriterState& state) {
  for (auto& group : state.segments)
    for (auto& slot : group)
      if (!slot.done_final || slot.busy) return false;
  return true;
}

}  // namespace

bool write_database_step(thread_struct* ctx, bool& done, bool wait_for_work) {
  done = false;
  DatabaseWriterState* state = writer_state(ctx);
  PROPAGATE(ctx, false);
  std::unique_lock<std::mutex> hold(state->mutex);
  if (state->segments.empty()) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  bool stopping;
  {
    // The stop mark is set under threads_mutex (stop_database_writers).
    std::lock_guard<std::mutex> hold_threads(threads_mutex);
    WriterThreads* threads = threads_of(state, false);
    stopping = threads && threads->stop;
  }
  if (state->writer_done || stopping) {
    done = true;
    return true;
  }
  SegmentSlot* slot = choose_segment(ctx, *state);
  if (!slot) {
    if (state->final_write && all_segments_final(*state)) {
      state->writer_done = true;
      state->wake.notify_all();
      done = true;
      return true;
    }
    if (!wait_for_work) return true;
    int freshness = ctx->config ? ctx->config->database_freshness : 0;
    state->wake.wait_for(hold, std::chrono::seconds(freshness ? 1 : 5));
    return true;
  }
  slot->busy = true;
  slot->merge_bytes = merge_estimate(*slot);
  std::vector<PendingBuffer> files;
  files.swap(slot->pending);
  slot->pending_bytes = 0;
  bool final_write = state->final_write;
  bool rehash = final_write && state->consolidation_flag;
  hold.unlock();
  // A mark, not a reset: the calling thread's own texts stay valid.
  TempStringMark mark = temp_string_mark(ctx);
  bool ok = consolidate_buffers(ctx, *slot->table, files, rehash);
  temp_string_release_to_mark(ctx, mark);
  double written = ok ? file_size(*slot->table) : slot->file_bytes;
  hold.lock();
  slot->busy = false;
  slot->merge_bytes = 0;
  slot->file_bytes = written;
  if (!ok) {
    // The files stay on disk and on the list: nothing is lost.
    slot->pending.insert(slot->pending.begin(), files.begin(), files.end());
  } else {
    slot->last_consolidation = process_clock();
    if (final_write) slot->done_final = true;
  }
  state->wake.notify_all();
  PROPAGATE(ctx, false);
  return true;
}

bool write_database_until_done(thread_struct* ctx) {
  for (bool done = false; !done;) {
    write_database_step(ctx, done);
    PROPAGATE(ctx, false);
  }
  return true;
}

void database_writer_thread_main(void* start) {
  thread_struct* starter = static_cast<thread_struct*>(start);
  thread_struct* ctx = new thread_struct(starter->globals, starter->config);
  DatabaseWriterState* state = writer_state(ctx);
  if (state) write_database_until_done(ctx);
  if (ctx->error_pending) {
    take_error_message(ctx);
    if (state) {
      std::lock_guard<std::mutex> hold(state->mutex);
      if (state->writer_error.empty()) state->writer_error = ctx->error_message;
    }
    {
      std::lock_guard<std::mutex> hold(threads_mutex);
      if (WriterThreads* threads = threads_of(state, false)) threads->failed = true;
    }
    if (state) state->wake.notify_all();
  }
  delete ctx;
}

namespace {

// The writer state of a database about to be written, its segments and group
// folders made; nullptr with the error pending when that fails.
DatabaseWriterState* prepare_writing(thread_struct* ctx) {
  DatabaseWriterState* state = writer_state(ctx);
  PROPAGATE(ctx, nullptr);
  create_database_segments(ctx);
  PROPAGATE(ctx, nullptr);
  make_group_folders(ctx);
  PROPAGATE(ctx, nullptr);
  return state;
}

}  // namespace

bool start_database_writers(thread_struct* ctx, int count) {
  DatabaseWriterState* state = prepare_writing(ctx);
  PROPAGATE(ctx, false);
  for (int i = 0; i < count; i++) {
    ThreadHandle* handle = create_thread(ctx, database_writer_thread_main, 9, ctx);
    PROPAGATE(ctx, false);
    if (!handle) break;  // threads are off: the importing thread writes everything
    std::lock_guard<std::mutex> hold(threads_mutex);
    threads_of(state, true)->handles.push_back(handle);
  }
  return true;
}

void stop_database_writers(thread_struct* ctx) {
  DatabaseWriterState* state = writer_state(ctx);
  if (!state) return;
  {
    std::lock_guard<std::mutex> hold(threads_mutex);
    if (WriterThreads* threads = threads_of(state, false)) threads->stop = true;
  }
  {
    // Under the state's lock: a writer between its test of the stop mark and
    // its wait would miss the wake-up.
    std::lock_guard<std::mutex> hold(state->mutex);
    state->wake.notify_all();
  }
  // The join must run also when an error is pending (the usual reason to
  // stop): that error stays the one reported, a writer's gives way to it.
  bool pending = ctx->error_pending;
  SavedError saved;
  if (pending) saved = set_error_aside(ctx);
  join_database_writers(ctx);
  if (pending) put_error_back(ctx, saved);
  else reset_error_state(ctx);
}

bool join_database_writers(thread_struct* ctx) {
  DatabaseWriterState* state = writer_state(ctx);
  PROPAGATE(ctx, false);
  WriterThreads* threads;
  {
    std::lock_guard<std::mutex> hold(threads_mutex);
    threads = threads_of(state, false);
  }
  if (!threads) return true;
  for (ThreadHandle* handle : threads->handles) join_thread(handle);
  {
    // Only now: a writer reads its stop mark through this list until it ends.
    std::lock_guard<std::mutex> hold(threads_mutex);
    for (auto it = running.begin(); it != running.end(); ++it)
      if (it->first == state) {
        running.erase(it);
        break;
      }
  }
  bool failed = threads->failed;
  delete threads;
  if (failed) {
    std::string message;
    {
      std::lock_guard<std::mutex> hold(state->mutex);
      message = state->writer_error.c_str();
    }
    RAISE_ERROR(ctx, message.c_str());
    return false;
  }
  return true;
}

namespace {

// Every field's item table and sub-item file. The caller holds the model's
// item_table_lock and index_lock.
bool write_item_files(thread_struct* ctx) {
  return for_each_field_file(ctx, write_item_table, write_subitems_file);
}

// Whether the final merge's estimates pass RETURN_MEMORY_MERGE_BYTES.
bool large_final_merge(DatabaseWriterState& state) {
  std::lock_guard<std::mutex> hold(state.mutex);
  double total = 0;
  for (auto& group : state.segments)
    for (auto& slot : group) total += merge_estimate(slot);
  return total > RETURN_MEMORY_MERGE_BYTES;
}

// The item files of a rebuild, written on a thread of their own while the
// final write merges the segments: once feeding has ended they are final,
// and the rebuild's folder is known to no one else.
struct ItemFilesJob {
  thread_struct* starter = nullptr;
  bool return_memory = false;  // give the heap's free memory back first
  sstring error;  // the failure's message, read after the join
  ThreadHandle* handle = nullptr;
};

void item_files_thread_main(void* argument) {
  ItemFilesJob& job = *static_cast<ItemFilesJob*>(argument);
  // The feeding threads' memos and leaves are freed by now: their memory goes
  // back to the system here, off the merge's path, so that the segments the
  // merge holds do not come on top of it (the peak of a large build).
  if (job.return_memory) return_free_memory();
  thread_struct ctx(job.starter->globals, job.starter->config);
  FieldModel* model = model_of(&ctx);
  {
    MutexLockHolder items(&ctx, &model->item_table_lock);
    MutexLockHolder index(&ctx, &model->index_lock);
    write_item_files(&ctx);
  }
  if (ctx.error_pending) {
    take_error_message(&ctx);
    job.error = ctx.error_message;
    reset_error_state(&ctx);
  }
  temp_string_reset(&ctx);
}

// Starts the item files of a rebuild beside the merge; nothing (they are
// written with the indices) when no rebuild runs or no thread starts. False
// with the error pending when this thread's kept sub-items cannot be added.
bool start_item_files(thread_struct* ctx, ItemFilesJob& job) {
  bool rebuilding = database_rebuild_active(ctx);
  PROPAGATE(ctx, false);
  if (!rebuilding) return true;
  add_kept_subitems(ctx);
  PROPAGATE(ctx, false);
  job.starter = ctx;
  job.handle = create_thread(ctx, item_files_thread_main, 9, &job);
  // Threads off or refused: the indices write them.
  if (!job.handle) reset_error_state(ctx);
  return true;
}

// Waits for the item files started beside the merge; false with their error
// raised when writing them failed.
bool finish_item_files(thread_struct* ctx, DatabaseWriterState* state, ItemFilesJob& job) {
  if (!job.handle) return true;
  join_thread(job.handle);
  job.handle = nullptr;
  if (!job.error.empty()) {
    if (!ctx->error_pending) RAISE_ERROR(ctx, job.error.c_str());
    return false;
  }
  // After a failed merge nothing follows that would skip them.
  state->item_files_written = !ctx->error_pending;
  return true;
}

}  // namespace

bool write_database_files(thread_struct* ctx, int consolidation_flag, bool item_files_final) {
  DatabaseWriterState* state = prepare_writing(ctx);
  PROPAGATE(ctx, false);
  state->item_files_written = false;
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->writer_done = false;
    for (auto& group : state->segments)
      for (auto& slot : group) {
        slot.done_final = false;
        if (!slot.busy) slot.file_bytes = file_size(*slot.table);
      }
  }
  prepare_to_consolidate(ctx);
  PROPAGATE(ctx, false);
  ItemFilesJob item_files;
  item_files.return_memory = large_final_merge(*state);
  if (item_files_final) {
    start_item_files(ctx, item_files);
    PROPAGATE(ctx, false);
  }
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->final_write = true;
    state->consolidation_flag = consolidation_flag;
  }
  state->wake.notify_all();
  // Every segment is merged once more: helper writers take segments in
  // parallel with this thread. When none can start, this thread merges them
  // all.
  if (!start_database_writers(ctx, final_write_helpers(ctx))) reset_error_state(ctx);
  write_database_until_done(ctx);
  if (ctx->error_pending) {
    stop_database_writers(ctx);
    finish_item_files(ctx, state, item_files);
    PROPAGATE(ctx, false);
  }
  join_database_writers(ctx);
  finish_item_files(ctx, state, item_files);
  PROPAGATE(ctx, false);
  close_raw_session_files(ctx);
  PROPAGATE(ctx, false);
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->final_write = false;
    state->all_flushed = false;
  }
  return true;
}

// ---- Index files.

bool build_database_indices(thread_struct* ctx) {
  FieldModel* model = model_of(ctx);
  // A rebuild's folder is known to no one else: the run's lock of the live
  // folder covers it.
  bool rebuilding = database_rebuild_active(ctx);
  PROPAGATE(ctx, false);
  DatabaseWriterState* state = writer_state(ctx);
  PROPAGATE(ctx, false);
  bool take_lock = !rebuilding && !database_locked(ctx);
  if (take_lock) {
    lock_database(ctx);
    PROPAGATE(ctx, false);
  }
  if (state->item_files_written) {
    state->item_files_written = false;
  } else {
    MutexLockHolder items(ctx, &model->item_table_lock);
    MutexLockHolder index(ctx, &model->index_lock);
    write_item_files(ctx);
  }
  if (!ctx->error_pending) write_database_config(ctx);
  if (!ctx->error_pending) write_database_info(ctx);
  // The lock a run took for its whole work stays held; one taken here goes.
  if (take_lock) unlock_database(ctx);
  PROPAGATE(ctx, false);
  state->last_index_write = process_clock();
  if (rebuilding) {
    finish_database_rebuild(ctx);
    PROPAGATE(ctx, false);
  }
  return true;
}

// ---- Erasing.

namespace {

bool begins_with(const char* name, const char* prefix) {
  return strncmp(name, prefix, strlen(prefix)) == 0;
}

bool is_database_file(const char* name) {
  static const char* const exact[] = {"config", "seendata", "info", "lastoperation"};
  for (const char* e : exact)
    if (strcmp(name, e) == 0) return true;
  return begins_with(name, "items_dbfield") || begins_with(name, "hierarchy_dbfield");
}

bool is_group_folder(const char* name) {
  return begins_with(name, "hits_xrefgroup") || begins_with(name, "hits_by_");
}

bool is_number(const char* name) {
  if (!*name) return false;
  for (const char* p = name; *p; p++)
    if (*p < '0' || *p > '9') return false;
  return strtoull(name, nullptr, 10) != 0;
}

void list_folder(thread_struct* ctx, const std::string& folder, std::vector<std::string>& names) {
  DIR* dir = open_directory(folder.c_str());
  if (!dir) return;
  while (char* name = next_directory_entry(ctx, dir, folder.c_str(), false)) names.push_back(name);
  close_directory(dir);
}

// Files a killed write leaves behind: hidden replacement files.
bool is_leftover(const char* name) { return name[0] == '.'; }

}  // namespace

bool erase_database(thread_struct* ctx) {
  sstring cleaned;
  clean_pathname(cleaned, ctx, sstring(folder_of(ctx).c_str()));
  std::string folder = cleaned.c_str();
  if (folder.empty()) return true;
  if (folder.back() != '/') folder += "/";
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) return true;
  std::vector<std::string> files, folders, names;
  list_folder(ctx, folder, names);
  for (const std::string& name : names) {
    std::string path = folder + name;
    bool is_dir = stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (!is_dir && is_database_file(name.c_str())) files.push_back(path);
    if (is_dir && is_group_folder(name.c_str())) {
      std::vector<std::string> inner;
      list_folder(ctx, path, inner);
      for (const std::string& file : inner)
        if (begins_with(file.c_str(), "db")) files.push_back(path + "/" + file);
      folders.push_back(path);
    }
  }
  // Hidden leftovers of killed writes inside the group folders.
  for (const std::string& group : folders) {
    DIR* dir = opendir(group.c_str());
    if (!dir) continue;
    while (dirent* entry = readdir(dir))
      if (is_leftover(entry->d_name) && strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
        files.push_back(group + "/" + entry->d_name);
    closedir(dir);
  }
  std::string caches = folder + "SessionsCache";
  if (stat(caches.c_str(), &info) == 0) {
    std::vector<std::string> inner;
    list_folder(ctx, caches, inner);
    for (const std::string& cache : inner) {
      files.push_back(caches + "/" + cache + "/SessionsInfo");
      files.push_back(caches + "/" + cache + "/page");
      folders.push_back(caches + "/" + cache);
    }
    folders.push_back(caches);
  }
  std::string raw = folder + "RawSessionData";
  if (stat(raw.c_str(), &info) == 0) {
    std::vector<std::string> inner;
    list_folder(ctx, raw, inner);
    for (const std::string& file : inner)
      if (is_number(file.c_str())) files.push_back(raw + "/" + file);
    folders.push_back(raw);
  }
  // The lock file stays: it is held while the database is erased.
  folders.push_back(folder);
  const char* label = expand_text(ctx, "{MSG_ERASING_DATABASE}");
  PROPAGATE(ctx, false);
  database_progress_start(ctx, label, double(files.size() + folders.size()));
  double done = 0;
  for (const std::string& file : files) {
    if (lstat(file.c_str(), &info) == 0) {
      delete_file(ctx, file.c_str(), true);
      PROPAGATE(ctx, false);
    }
    database_progress_update(ctx, ++done);
    PROPAGATE(ctx, false);
  }
  for (const std::string& path : folders) {
    remove_directory(ctx, path.c_str());
    database_progress_update(ctx, ++done);
    PROPAGATE(ctx, false);
  }
  database_progress_finish(ctx);
  return true;
}
