// profile_list: see profile_list.h.
#include "admin/profile_list.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "config/config_struct.h"
#include "config/profile_names.h"
#include "core/errors.h"
#include "core/folder_handles.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "web/request_record.h"

namespace {

constexpr unsigned CONFIGS_FOLDER_PERMISSIONS = 0755;

// Files of the program that share the folder with the profiles.
bool is_program_file(std::string_view name) {
  for (const char* own : {"debugcc", "BrindlePrefs", "ccpasswd", "BrindlePassword",
                          "IPNumberCache", "ccsecurity", "interview", "preconfig",
                          "BrindleErrors", "Icon\r"})
    if (name == own) return true;
  for (const char* end : {"~", ".in2", ".IN2", "hidden"})
    if (name.ends_with(end)) return true;
  return name.find('^') != std::string_view::npos;
}

std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
  return lower;
}

// With show_only_remote_user_configurations on, a web server's user (its
// REMOTE_USER) is offered only the profiles named after it ("<user>-..."),
// the administrative remote user every profile.
bool offered_to_remote_user(thread_struct* ctx, std::string_view name) {
  if (!ctx->config->show_only_remote_user_configurations) return true;
  const sstring& user = request_record(ctx).remote_user;
  if (user == ctx->config->administrative_remote_user) return true;
  return !user.empty() && name.size() > size_t(user.size()) &&
         name.substr(0, size_t(user.size())) == user.c_str() && name[size_t(user.size())] == '-';
}

}  // namespace

std::vector<sstring> list_configuration_profiles(thread_struct* ctx) {
  std::vector<sstring> profiles;
  sstring info_path = get_log_analysis_info_dir();
  FolderHandle info = open_folder(info_path.c_str());
  FolderHandle configs = open_subfolder(info, "Configs", true, CONFIGS_FOLDER_PERMISSIONS);
  std::vector<std::string> names;
  if (!configs.valid() || !list_folder_names(configs, names)) {
    RAISE_ERROR(ctx, "{ERROR_READ_DIR_CONTENTS}", info_path + "Configs", errno_text(errno));
    return profiles;
  }
  for (const std::string& name : names)
    if (is_valid_profile_name(name) && !is_program_file(name) &&
        entry_kind(configs, name.c_str()) == EntryKind::File && offered_to_remote_user(ctx, name))
      profiles.push_back(sstring(name.c_str()));
  std::sort(profiles.begin(), profiles.end(), [](const sstring& a, const sstring& b) {
    std::string la = lower_case(a.c_str()), lb = lower_case(b.c_str());
    return la != lb ? la < lb : strcmp(a.c_str(), b.c_str()) < 0;
  });
  return profiles;
}

bool configs_folder_has_entries(thread_struct*) {
  FolderHandle info = open_folder(get_log_analysis_info_dir().c_str());
  FolderHandle configs = open_subfolder(info, "Configs");
  std::vector<std::string> names;
  if (!configs.valid() || !list_folder_names(configs, names)) return false;
  for (const std::string& name : names)
    if (name[0] != '.') return true;
  return false;
}
