// Per-run folders of temporary profiles and images. Each page makes its own,
// named by a random id and made exclusively, below a clock folder shared by
// the runs of that second and a folder of its client: TempConfigs/<clock>/
// <client host>/<id>/ and TempImages/<clock>/<client digest>/<id>/. One
// client holds at most TEMPORARY_PROFILES_PER_CLIENT temporary profile
// folders and PICTURE_FOLDERS_PER_CLIENT picture folders, counted in the
// root's hidden index of each client's pages (.pages): a new one makes its
// oldest go. Removals work by descriptor and never follow a link.
#include "config/run_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "core/md5.h"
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

// The client of the pictures' folder: hexadecimal digits, so the pictures'
// addresses need no encoding and do not show the reader's address.
static sstring picture_client_name(thread_struct* ctx) {
  return md5_hex_of_string(ctx->globals->client_host).substr(0, 16);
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

namespace {

// The records of who may see a page's pictures: one "name value" line per
// field, in LogAnalysisInfo/PictureOwners/<clock>/<page id>, never beside the
// pictures, where the web server in front of a CGI installation would serve
// them.
constexpr const char* PICTURE_OWNERS_FOLDER = "PictureOwners";

// The hidden folder of a root of page folders that lists each client's
// pages, one empty file per page: <root>/.pages/<client>/<clock>-<made>-<id>
// (<made>: the wall clock in nanoseconds when the page was made), so that a
// client's pages are counted from one small folder, not from every second's.
// The clean-up by age skips hidden names; remove_expired_page_index drops
// the entries of the pages it removed.
constexpr const char* PAGE_INDEX = ".pages";

// One page's folder of a client: <root>/<clock>/<client>/<id>.
struct PageFolder {
  std::string clock, id;
  long long made = 0;  // nanoseconds of the wall clock
  std::string index_name() const { return clock + "-" + std::to_string(made) + "-" + id; }
};

// The page an index entry names; false for a name of no entry.
bool read_index_name(const std::string& name, PageFolder& page) {
  size_t first = name.find('-'), second = name.find('-', first + 1);
  if (first == std::string::npos || second == std::string::npos) return false;
  page.clock = name.substr(0, first);
  page.made = strtoll(name.c_str() + first + 1, nullptr, 10);
  page.id = name.substr(second + 1);
  return is_clock_name(page.clock) && !page.id.empty() && page.id[0] != '.' &&
         page.id.find('/') == std::string::npos;
}

long long wall_clock_ns() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Makes a new folder for one page in folder (ending in "/"), named by a
// random id that no other page has; its name (ending in "/") in id. False
// with {ERROR_CREATE_DIRECTORY} pending when none can be made.
bool make_page_folder(thread_struct* ctx, const sstring& folder, int permissions, sstring& id) {
  for (;;) {
    char name[20];
    snprintf(name, sizeof name, "%016lx", random_record_id());
    sstring path = folder + name;
    // Exclusive: a folder that exists already belongs to another page.
    if (mkdir(path.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      RAISE_ERROR_OF(ctx, system_error_kind(errno), "{ERROR_CREATE_DIRECTORY}", path,
                     errno_text(errno));
      return false;
    }
    if (chmod(path.c_str(), mode_t(unsigned(permissions) & 07777)) != 0) {
      RAISE_ERROR_OF(ctx, system_error_kind(errno), "{ERROR_CREATE_DIRECTORY}", path,
                     errno_text(errno));
      return false;
    }
    id = sstring(name) + "/";
    return true;
  }
}

// What goes with a page removed for its client's newer pages besides its
// folder: nothing for a temporary profile, the owner record of a picture
// page.
using PageRemoval = void (*)(const PageFolder& page);
void nothing_more(const PageFolder&) {}
void forget_picture_owner(const PageFolder& page) {
  FolderHandle owners = open_folder_below(open_folder(get_log_analysis_info_dir().c_str()),
                                          std::string(PICTURE_OWNERS_FOLDER) + "/" + page.clock);
  if (owners.valid()) (void)remove_entry(owners, page.id.c_str());  // else the age clean-up's
}

// Lists page in the client's index of root and removes the client's oldest
// pages beyond cap (never page) with what removal says, their index entries,
// and a client or clock folder left empty. Best effort: a page the index
// could not list is not counted, and what cannot be removed now goes with
// the clean-up by age. Two requests of one client may prune at once: a page
// the other removed is done.
void index_and_prune_client_pages(const sstring& root, const sstring& client, size_t cap,
                                  const PageFolder& page, PageRemoval removal) {
  FolderHandle runs = open_folder(root.c_str());
  FolderHandle index = open_folder_below(runs, std::string(PAGE_INDEX) + "/" + client.c_str(),
                                         true, 0700);
  if (!index.valid()) return;
  int entry = openat(index.fd(), page.index_name().c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (entry >= 0) close(entry);
  std::vector<std::string> names;
  if (!list_folder_names(index, names)) return;
  std::vector<PageFolder> held;
  for (const std::string& name : names) {
    PageFolder other;
    if (read_index_name(name, other) && !(other.clock == page.clock && other.id == page.id))
      held.push_back(other);
  }
  // The new page is one of the allowance.
  if (held.size() < cap) return;
  size_t surplus = held.size() - (cap - 1);
  std::partial_sort(held.begin(), held.begin() + surplus, held.end(),
                    [](const PageFolder& a, const PageFolder& b) { return a.made < b.made; });
  for (size_t i = 0; i < surplus; i++) {
    FolderHandle clock = open_subfolder(runs, held[i].clock.c_str());
    FolderHandle pages = open_subfolder(clock, client.c_str());
    if (pages.valid()) {
      if (!remove_entry(pages, held[i].id.c_str())) continue;  // listed until it goes
      removal(held[i]);
      // The client's and the clock's folders go too once nothing else is in them.
      (void)remove_empty_folder(clock, client.c_str());
      (void)remove_empty_folder(runs, held[i].clock.c_str());
    }
    (void)remove_entry(index, held[i].index_name().c_str());
  }
}

// Makes <root><clock>/<client>/<new id>/ (root ending in "/") for one page
// and prunes the client's oldest beyond cap (with removal); the new folder's
// path (ending in "/") in folder, its part after root in relative. False with
// the error pending when a folder cannot be made.
bool make_client_page_folder(thread_struct* ctx, const sstring& root, const sstring& client,
                             int permissions, size_t cap, PageRemoval removal, sstring& folder,
                             sstring& relative) {
  sstring clock = clock_text(update_process_clock());
  sstring client_folder = root + clock + "/";
  make_directory(ctx, client_folder.c_str(), true, permissions);
  PROPAGATE(ctx, false);
  client_folder += client + "/";
  make_directory(ctx, client_folder.c_str(), true, permissions);
  PROPAGATE(ctx, false);
  sstring id;
  if (!make_page_folder(ctx, client_folder, permissions, id)) return false;
  // A flood of pages from one address cannot fill the disk.
  PageFolder page{clock.c_str(), id.substr(0, id.size() - 1).c_str(), wall_clock_ns()};
  index_and_prune_client_pages(root, client, cap, page, removal);
  relative = clock + "/" + client + "/" + id;
  folder = root + relative;
  return true;
}

}  // namespace

void remove_expired_page_index(const char* root, long long lifespan) {
  FolderHandle index = open_subfolder(open_folder(root), PAGE_INDEX);
  std::vector<std::string> clients;
  if (!index.valid() || !list_folder_names(index, clients)) return;
  long long now = update_process_clock();
  for (const std::string& client : clients) {
    FolderHandle entries = open_subfolder(index, client.c_str());
    std::vector<std::string> names;
    if (!entries.valid() || !list_folder_names(entries, names)) continue;
    for (const std::string& name : names) {
      PageFolder page;
      // The clean-up by age removes the page's clock folder by the same rule.
      bool kept = read_index_name(name, page) &&
                  lifespan >= now - (long long)strtoull(page.clock.c_str(), nullptr, 10);
      if (!kept) (void)remove_entry(entries, name.c_str());  // best effort: next time
    }
    (void)remove_empty_folder(index, client.c_str());
  }
}

sstring web_server_root_folder() { return get_log_analysis_info_dir() + "WebServerRoot/"; }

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
  sstring page, relative;
  if (!make_client_page_folder(ctx, folder, client_folder_name(ctx),
                               config->configuration_directory_permissions,
                               TEMPORARY_PROFILES_PER_CLIENT, nothing_more, page, relative))
    return;
  globals->temp_config_path = page + name;
  out = globals->temp_config_path;
}

namespace {

// The record of the page whose picture folder is folder
// (.../TempImages/<clock>/<client>/<page id>/); the clock folder's path in
// clock_folder. Empty for another folder.
std::string picture_owner_path(const std::string& folder, std::string& clock_folder) {
  if (!is_page_picture_path(folder + "picture")) return std::string();
  size_t id_start = folder.rfind('/', folder.size() - 2) + 1;
  size_t client_start = folder.rfind('/', id_start - 2) + 1;
  size_t clock_start = folder.rfind('/', client_start - 2) + 1;
  std::string clock = folder.substr(clock_start, client_start - 1 - clock_start);
  std::string id = folder.substr(id_start, folder.size() - 1 - id_start);
  clock_folder = std::string(get_log_analysis_info_dir().c_str()) + PICTURE_OWNERS_FOLDER + "/" + clock;
  return clock_folder + "/" + id;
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
  // .../TempImages/<clock>/<client>/<page id>/<picture>
  int level = 0;
  for (size_t end = real_path.size(); end > 0 && level < 5; level++) {
    size_t slash = real_path.rfind('/', end - 1);
    if (slash == std::string_view::npos) return false;
    if (level == 4) return real_path.substr(slash + 1, end - slash - 1) == "TempImages";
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
  sstring page, relative;
  if (!make_client_page_folder(ctx, images, picture_client_name(ctx), permissions,
                               PICTURE_FOLDERS_PER_CLIENT, forget_picture_owner, page, relative))
    return;
  // Without its owner record no one is given the folder's pictures: the page
  // goes without a folder rather than leave one behind.
  if (!write_picture_owner(ctx, page, page_picture_owner(ctx))) {
    remove_directory(ctx, page.c_str());
    return;
  }
  globals->temp_image_directory = page;
  globals->temp_image_url = config->statistics_url_base + "TempImages/" + relative;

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
