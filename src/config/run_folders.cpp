// Per-run folders of temporary profiles and images. Each unit of work makes
// its own below a clock folder shared by the runs of that second; the names
// come from the clock and make_file_name_safe of the client host only.
#include "config/run_folders.h"

#include <cstdio>
#include <ctime>

#include "config/config_action.h"
#include "config/config_struct.h"
#include "core/globals_struct.h"
#include "core/make_directory.h"
#include "core/errors.h"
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
  folder += clock_text(process_clock()) + "/";
  make_directory(ctx, folder.c_str(), true, config->configuration_directory_permissions);
  PROPAGATE(ctx);
  folder += client_folder_name(ctx) + "/";
  make_directory(ctx, folder.c_str(), true, config->configuration_directory_permissions);
  PROPAGATE(ctx);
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
