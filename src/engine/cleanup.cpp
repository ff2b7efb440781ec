// Clean-up of runs and the server's termination checks. The only shared state
// is the termination flag (pithreads, atomic) and the cancel flags of other thread
// contexts, which are set under thread_counter_lock so that no context is
// destroyed meanwhile. Deletion never follows a symbolic link: a linked
// temporary folder is skipped, and every removal works by descriptor from the
// folder it cleans (delete_tree_at), removing links as links.
#include "engine/cleanup.h"
#include "engine/engine_run.h"
#include "engine/killed_run_leftovers.h"

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "config/language_module.h"
#include "config/config_struct.h"
#include "core/globals_struct.h"
#include "core/errors.h"
#include "core/folder_handles.h"
#include "core/debug_output.h"
#include "core/pithreads.h"
#include "web/progress_bar.h"
#include "core/smalloc.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "config/ipc_files.h"
#include "config/run_folders.h"
#include "database/field_model.h"
#include "reports/report_page.h"

// Temporary folders are cleaned at most this often per globals record.
static constexpr int TEMP_CLEANUP_INTERVAL = 3600;
// How long a stopping server waits for running tasks to unwind. Cancelled tasks
// stop at their next progress update; the limit only guards against a task that
// never reports progress again.
static constexpr int TASK_UNWIND_LIMIT_SECONDS = 120;

void remove_expired_run_folders(thread_struct* ctx, const char* folder) {
  if (strlen(folder) < 2) return;
  std::string above, name;
  if (!split_last_name(folder, above, name)) return;
  // The folder itself is opened without following a link (a link here could
  // lead the deletion anywhere on the disk), and every removal below works
  // from its descriptor.
  FolderHandle parent = open_folder(above.c_str());
  FolderHandle runs = open_subfolder(parent, name.c_str());
  std::vector<std::string> names;
  if (!runs.valid() || !list_folder_names(runs, names)) return;
  long long now = update_process_clock();
  long long lifespan = ctx->config ? ctx->config->temporary_files_lifespan : 0;
  std::string shown = above + "/" + name + "/";
  for (const std::string& entry : names) {
    if (entry[0] == '.') continue;
    unsigned long stamp = strtoul(entry.c_str(), nullptr, 10);
    long long made = stamp > (unsigned long)LLONG_MAX ? LLONG_MAX : (long long)stamp;
    if (lifespan >= now - made) continue;
    // A folder that cannot be deleted now is left for the next pass.
    delete_tree_at(ctx, runs, entry.c_str(), shown + entry, false);
    PROPAGATE(ctx);
  }
}

// Bookmarks unchanged for BOOKMARK_LIFESPAN_SECONDS: a reader's bookmarks are
// kept a month, not for ever. Files only; a link is removed as a link.
static void remove_expired_bookmarks() {
  std::string info = get_log_analysis_info_dir().c_str();
  FolderHandle bookmarks = open_subfolder(open_folder(info.c_str()), "Bookmarks");
  std::vector<std::string> names;
  if (!bookmarks.valid() || !list_folder_names(bookmarks, names)) return;
  long long oldest = (long long)update_process_clock() - BOOKMARK_LIFESPAN_SECONDS;
  for (const std::string& name : names) {
    struct stat entry;
    if (fstatat(bookmarks.fd(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(entry.st_mode) || (long long)entry.st_mtime >= oldest) continue;
    (void)remove_entry(bookmarks, name.c_str());  // best effort: tried again next time
  }
}

void remove_temporary_directories(thread_struct* ctx) {
  const long long lifespan = ctx->config ? ctx->config->temporary_files_lifespan : 0;
  remove_expired_bookmarks();
  remove_killed_run_leftovers(ctx);
  PROPAGATE(ctx);
  sstring configs = get_log_analysis_info_dir() + "TempConfigs";
  remove_expired_run_folders(ctx, configs.c_str());
  PROPAGATE(ctx);
  remove_expired_page_index(configs.c_str(), lifespan);
  // Local copies of compressed remote logs are named by the time they were made.
  sstring logs = get_log_analysis_info_dir() + "TempLogs";
  remove_expired_run_folders(ctx, logs.c_str());
  PROPAGATE(ctx);
  // The records of who may see pages' pictures, by the clock of their pages.
  sstring owners = get_log_analysis_info_dir() + "PictureOwners";
  remove_expired_run_folders(ctx, owners.c_str());
  PROPAGATE(ctx);
  // The pictures of the built-in server's pages, and of every page whose
  // profile names no statistics folder, are in WebServerRoot; a statistics
  // folder named by the options holds those of the pages that use it.
  sstring server_images = web_server_root_folder() + "TempImages";
  remove_expired_run_folders(ctx, server_images.c_str());
  PROPAGATE(ctx);
  remove_expired_page_index(server_images.c_str(), lifespan);
  if (!ctx->config || ctx->config->statistics_directory_path.empty()) return;
  sstring images = ctx->config->statistics_directory_path;
  if (!images.ends_with('/')) images += "/";
  images += "TempImages";
  if (images == server_images) return;
  remove_expired_run_folders(ctx, images.c_str());
  PROPAGATE(ctx);
  remove_expired_page_index(images.c_str(), lifespan);
}

// Marks every other thread context as cancelled; each one stops with the
// "Cancelled thread" error at its next progress update.
static void cancel_other_contexts(thread_struct* ctx) {
  MutexLockHolder hold(ctx, &thread_counter_lock);
  if (main_context != ctx) main_context->cancel_requested = 1;
  for (thread_struct* other : *main_context->all_contexts)
    if (other != ctx) other->cancel_requested = 1;
}

// Stops the process gracefully and never returns.
[[noreturn]] static void stop_server(thread_struct* ctx, bool write_killed) {
  request_server_termination();
  cancel_other_contexts(ctx);
  for (int waited = 0; get_active_request_count() > 0 && waited < TASK_UNWIND_LIMIT_SECONDS * 10;
       waited++)
    sleep_milliseconds(100);
  if (write_killed) write_ipc_file(ctx, "Killed", "Killed", false, true);
  std::cout.flush();
  fflush(nullptr);
  // _exit, not exit: worker threads still run, and static destructors must not
  // pull their records away under them.
  _exit(0);
}

void check_server_termination(thread_struct* ctx, bool check_ipc) {
  int now = update_process_clock();
  globals_struct* globals = ctx->globals;
  if (engine_run(globals).last_temp_cleanup == 0 || now - engine_run(globals).last_temp_cleanup > TEMP_CLEANUP_INTERVAL) {
    remove_temporary_directories(ctx);
    PROPAGATE(ctx);
    engine_run(globals).last_temp_cleanup = now;
  }
  expire_status_pages(ctx);
  if (!check_ipc) return;
  if (ipc_file_exists(ctx, "Terminate")) {
    write_debug_line(ctx, DEBUG_WEB_SERVER_BASIC,
                     "File \"Terminate\" exists in IPC; terminating server\n");
    delete_ipc_file("Terminate");
    stop_server(ctx, true);
  }
  const config_struct* main_config = main_context->config;
  long master = main_config ? atol(main_config->master_process_id.c_str()) : 0;
  // Only a real process id: kill() with 0 or a negative number tests process groups.
  if (master > 0 && kill(pid_t(master), 0) != 0 && errno == ESRCH) {
    write_debug_line(ctx, DEBUG_WEB_SERVER_BASIC,
                     "Master process no longer exists; terminating server\n");
    stop_server(ctx, false);
  }
}

void free_run_resources(globals_struct* globals) {
  remove_temporary_directories(main_context);
  if (globals->config) {
    SFREE(globals->config->pie_chart_slice_colors);
    globals->config->pie_chart_slice_colors = nullptr;
  }
  free_run_buffers(globals);
  delete engine_run(globals).debug_file;
  engine_run(globals).debug_file = nullptr;
  hook_cleanup_done(main_context);
}
