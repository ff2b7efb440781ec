// Per-run folders of temporary profiles and images. Each unit of work makes
// its own below a clock folder shared by the runs of that second; the names
// come from the clock and make_file_name_safe of the client host only. One
// client holds at most TEMPORARY_PROFILES_PER_CLIENT temporary profile
// folders; removals work by descriptor and never follow a link.
#include "config/run_folders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "config/config_action.h"
#include "config/config_struct.h"
#include "core/globals_struct.h"
#include "core/make_directory.h"
#include "core/errors.h"
#include "core/folder_handles.h"
#include "core/thread_struct.h"
#include "core/utilities.h"

// Client host names are cut to this many characters in per-run folder names.
constexpr int MAX_CLIENT_FOLDER_NAME = 249;

// The client host as one safe folder name of at most 249 characters.
static sstring client_folder_name(thread_struct* ctx) {
  sstring host = ctx->globals->client_host;
  if (host.size() > MAX_CLIENT_FOLDER_NAME) host = host.substr(0, MAX_CLIENT_FOLDER_NAME);
  return make_file_name_safe(host);
}

static sstring clock_text(int clock) {
  char text[32];
  snprintf(text, sizeof text, "%u", unsigned(clock));
  return sstring(text);
}

// Whether name is a clock folder's: decimal digits only.
static bool is_clock_name(const std::string& name) {
  return !name.empty() && name.size() < 20 &&
         name.find_first_not_of("0123456789") == std::string::npos;
}

// Removes client's oldest temporary profile folders (TempConfigs/<clock>/
// <client>) beyond TEMPORARY_PROFILES_PER_CLIENT, keeping the one of current.
// Two requests of one client may prune at once: a folder the other removed
// is done. What cannot be removed now stays for the age clean-up.
static void prune_client_profiles(const sstring& temp_configs, const sstring& client,
                                  const std::string& current) {
  FolderHandle runs = open_folder(temp_configs.c_str());
  std::vector<std::string> names;
  if (!runs.valid() || !list_folder_names(runs, names)) return;
  std::vector<unsigned long long> held;
  for (const std::string& name : names) {
    if (name == current || !is_clock_name(name)) continue;
    FolderHandle clock = open_subfolder(runs, name.c_str());
    if (clock.valid() && entry_kind(clock, client.c_str()) == EntryKind::Folder)
      held.push_back(strtoull(name.c_str(), nullptr, 10));
  }
  // The current folder is one of the allowance.
  if (held.size() < TEMPORARY_PROFILES_PER_CLIENT) return;
  size_t surplus = held.size() - (TEMPORARY_PROFILES_PER_CLIENT - 1);
  std::partial_sort(held.begin(), held.begin() + surplus, held.end());
  for (size_t i = 0; i < surplus; i++) {
    FolderHandle clock = open_subfolder(runs, std::to_string(held[i]).c_str());
    if (!clock.valid()) continue;
    remove_entry(clock, client.c_str());
    // The clock folder goes too once no other client holds a folder in it.
    remove_empty_folder(runs, std::to_string(held[i]).c_str());
  }
}

void temp_config_file_path(sstring& out, thread_struct* ctx, const sstring& name) {
  globals_struct* globals = ctx->globals;
  if (!globals->temp_config_path.empty()) {
    out = globals->temp_config_path;
    return;
  }
  out = empty_text;
  config_struct* config = ctx->config;
  sstring folder = get_log_analysis_info_dir();
  make_directory(ctx, folder.c_str(), false, config->log_analysis_info_directory_permissions);
  folder += "TempConfigs/";
  make_directory(ctx, folder.c_str(), true, config->temporary_config_file_permissions);
  PROPAGATE(ctx);
  sstring temp_configs = folder;
  sstring clock = clock_text(process_clock());
  folder += clock + "/";
  make_directory(ctx, folder.c_str(), true, config->configuration_directory_permissions);
  PROPAGATE(ctx);
  sstring client = client_folder_name(ctx);
  folder += client + "/";
  bool new_folder = !is_directory(ctx, folder.c_str());
  make_directory(ctx, folder.c_str(), true, config->configuration_directory_permissions);
  PROPAGATE(ctx);
  // A flood of pages from one address cannot fill the disk: a new folder
  // makes the client's oldest go.
  if (new_folder) prune_client_profiles(temp_configs, client, clock.c_str());
  globals->temp_config_path = folder + name;
  out = globals->temp_config_path;
}

void prepare_image_directories(thread_struct* ctx) {
  globals_struct* globals = ctx->globals;
  config_struct* config = ctx->config;
  if (globals->images_prepared) return;
  ResponseMode mode = response_mode(ctx);
  if (!mode.browser && !mode.server_request &&
      config->action != ConfigAction::SendViewByEmail)
    return;
  const sstring& directory = config->statistics_directory_path;
  if (directory.empty() || !mode.live) return;

  int permissions = config->image_directory_permissions;
  sstring images = directory + "TempImages/";
  make_directory(ctx, images.c_str(), false, permissions);
  if (!is_directory(ctx, images.c_str())) return;

  // One reading for both names: another thread may move the clock meanwhile.
  sstring clock = clock_text(update_process_clock());
  sstring run_part = clock + "/" + client_folder_name(ctx) + "/";
  sstring clock_folder = images + clock + "/";
  make_directory(ctx, clock_folder.c_str(), true, permissions);
  PROPAGATE(ctx);
  globals->temp_image_directory = images + run_part;
  make_directory(ctx, globals->temp_image_directory.c_str(), true, permissions);
  PROPAGATE(ctx);
  globals->temp_image_url = config->statistics_url_base + "TempImages/" + run_part;

  if (config->share_bar_box_images) {
    globals->image_directory = directory + "SharedImages/";
    globals->image_url = config->statistics_url_base + "SharedImages/";
  } else {
    globals->image_directory = globals->temp_image_directory;
    globals->image_url = globals->temp_image_url;
  }
  make_directory(ctx, globals->image_directory.c_str(), true, permissions);
  PROPAGATE(ctx);
  globals->images_prepared = 1;
}
