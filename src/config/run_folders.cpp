// Per-run folders of temporary profiles and images. Each unit of work makes
// its own below a clock folder shared by the runs of that second: a temporary
// profile folder named by make_file_name_safe of the client host, an image
// folder named by a random id, made exclusively. One client holds at most
// TEMPORARY_PROFILES_PER_CLIENT temporary profile folders; removals work by
// descriptor and never follow a link.
#include "config/run_folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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
#include "core/process_record.h"
#include "core/record_ids.h"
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
    // Best effort: a folder left behind goes at a later run.
    (void)remove_entry(clock, client.c_str());
    // The clock folder goes too once no other client holds a folder in it.
    (void)remove_empty_folder(runs, std::to_string(held[i]).c_str());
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

namespace {

// The records of who may see a page's pictures: one "name value" line per
// field, in LogAnalysisInfo/PictureOwners/<clock>/<page id>, never beside the
// pictures, where the web server in front of a CGI installation would serve
// them.
constexpr const char* PICTURE_OWNERS_FOLDER = "PictureOwners";

// The record of the page whose picture folder is folder
// (.../TempImages/<clock>/<page id>/); the clock folder's path in clock_folder.
// Empty for another folder.
std::string picture_owner_path(const std::string& folder, std::string& clock_folder) {
  if (!is_page_picture_path(folder + "picture")) return std::string();
  size_t id_start = folder.rfind('/', folder.size() - 2) + 1;
  size_t clock_start = folder.rfind('/', id_start - 2) + 1;
  std::string clock = folder.substr(clock_start, id_start - 1 - clock_start);
  std::string id = folder.substr(id_start, folder.size() - 1 - id_start);
  clock_folder = std::string(get_log_analysis_info_dir().c_str()) + PICTURE_OWNERS_FOLDER + "/" + clock;
  return clock_folder + "/" + id;
}

// Makes a new folder for one page's pictures in clock_folder, named by a
// random id that no other page has; its name (ending in "/") in name. False
// with {ERROR_CREATE_DIRECTORY} pending when none can be made.
bool make_page_picture_folder(thread_struct* ctx, const sstring& clock_folder, int permissions,
                              sstring& name) {
  for (;;) {
    char id[20];
    snprintf(id, sizeof id, "%016lx", random_record_id());
    sstring folder = clock_folder + id;
    // Exclusive: a folder that exists already belongs to another page.
    if (mkdir(folder.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      RAISE_ERROR_OF(ctx, system_error_kind(errno), "{ERROR_CREATE_DIRECTORY}",
                     folder, errno_text(errno));
      return false;
    }
    if (chmod(folder.c_str(), mode_t(unsigned(permissions) & 07777)) != 0) {
      RAISE_ERROR_OF(ctx, system_error_kind(errno), "{ERROR_CREATE_DIRECTORY}",
                     folder, errno_text(errno));
      return false;
    }
    name = sstring(id) + "/";
    return true;
  }
}

// Who may see the pictures of this run's page: the requester it is made for,
// the profile it shows, and whether that profile is open to every reader (no
// view password, no login command) for a page that is not the administrator's.
PictureOwner page_picture_owner(thread_struct* ctx) {
  const config_struct* config = ctx->config;
  PictureOwner owner;
  owner.requester = ctx->globals->requester;
  owner.profile = config->config_name;
  owner.open = !owner.requester.administrator && config->config_view_statistics_password.empty() &&
               config->authentication_command_line.empty();
  return owner;
}

}  // namespace

bool write_picture_owner(thread_struct* ctx, const sstring& folder, const PictureOwner& owner) {
  std::string clock_folder;
  std::string path = picture_owner_path(folder.c_str(), clock_folder);
  if (path.empty()) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  int permissions = ctx->config->log_analysis_info_directory_permissions;
  make_directory(ctx, (get_log_analysis_info_dir() + PICTURE_OWNERS_FOLDER).c_str(), true,
                 permissions);
  make_directory(ctx, clock_folder.c_str(), true, permissions);
  PROPAGATE(ctx, false);
  std::string text = "open " + std::string(owner.open ? "1" : "0") + "\nadministrator " +
                     std::string(owner.requester.administrator ? "1" : "0") + "\nsession " +
                     owner.requester.session.c_str() + "\nprofile " + owner.profile.c_str() + "\n";
  return create_file_with_permissions(ctx, path.c_str(), text.c_str(),
                                      default_file_permissions(ctx), ReplacementSync::Scratch);
}

bool read_picture_owner(const std::string& folder, PictureOwner& owner) {
  std::string clock_folder, text;
  std::string path = picture_owner_path(folder, clock_folder);
  if (path.empty() || read_file_bytes(path.c_str(), text) != 0) return false;
  owner = PictureOwner();
  bool complete[4] = {};
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) return false;
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t blank = line.find(' ');
    if (blank == std::string::npos) return false;
    std::string name = line.substr(0, blank), value = line.substr(blank + 1);
    if (name == "open") owner.open = value == "1", complete[0] = true;
    else if (name == "administrator") owner.requester.administrator = value == "1", complete[1] = true;
    else if (name == "session") owner.requester.session = value.c_str(), complete[2] = true;
    else if (name == "profile") owner.profile = value.c_str(), complete[3] = true;
  }
  return complete[0] && complete[1] && complete[2] && complete[3];
}

bool is_page_picture_path(std::string_view real_path) {
  // .../TempImages/<clock>/<page id>/<picture>
  int level = 0;
  for (size_t end = real_path.size(); end > 0 && level < 4; level++) {
    size_t slash = real_path.rfind('/', end - 1);
    if (slash == std::string_view::npos) return false;
    if (level == 3) return real_path.substr(slash + 1, end - slash - 1) == "TempImages";
    end = slash;
  }
  return false;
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

  // The clock folder lets the clean-up find old pages by their age; the
  // page's own folder has a name no one can guess, so that its pictures are
  // never another page's and their address tells no one where to look.
  sstring clock = clock_text(update_process_clock()) + "/";
  sstring clock_folder = images + clock;
  make_directory(ctx, clock_folder.c_str(), true, permissions);
  PROPAGATE(ctx);
  sstring page;
  if (!make_page_picture_folder(ctx, clock_folder, permissions, page)) return;
  // Without its owner record no one is given the folder's pictures: the page
  // goes without a folder rather than leave one behind.
  if (!write_picture_owner(ctx, clock_folder + page, page_picture_owner(ctx))) {
    remove_directory(ctx, (clock_folder + page).c_str());
    return;
  }
  globals->temp_image_directory = clock_folder + page;
  globals->temp_image_url = config->statistics_url_base + "TempImages/" + clock + page;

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
