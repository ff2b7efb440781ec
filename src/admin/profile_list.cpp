// profile_list: see profile_list.h.
#include "admin/profile_list.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "config/config_defaults.h"
#include "config/config_struct.h"
#include "config/read_config_file.h"
#include "config/profile_names.h"
#include "core/errors.h"
#include "core/folder_handles.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "web/request_record.h"

namespace {

// The owner may write here, while others may only list and enter; used when listing the profiles
// has to make Configs.
constexpr unsigned CONFIGS_FOLDER_PERMISSIONS = 0755;

// Files of the program that share the folder with the profiles.
bool is_program_file(std::string_view name) {
  // Whole names are compared, letter case included. The carriage return in "Icon\r" belongs to the
  // name macOS gives a folder's custom icon file.
  for (const char* own : {"debugcc", "BrindlePrefs", "ccpasswd", "BrindlePassword",
                          "IPNumberCache", "ccsecurity", "interview", "preconfig",
                          "BrindleErrors", "Icon\r"})
    if (name == own) return true;
  // Endings compare byte for byte, hence both spellings of ".in2".
  for (const char* end : {"~", ".in2", ".IN2", "hidden"})
    if (name.ends_with(end)) return true;
  // A caret at any position marks the name as not a profile.
  return name.find('^') != std::string_view::npos;
}

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
// 127 become where char is signed.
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
  // For the user "ann", "ann-sales" passes while "ann" and "anna-web" do not. The length test
  // comes first so that the byte after the prefix exists, and the empty test stops a request
  // without a user from matching names that begin with "-".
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
  // The list returned here is empty with the error pending, so a caller must check the error to
  // tell this from a folder without profiles.
  if (!configs.valid() || !list_folder_names(configs, names)) {
    RAISE_ERROR(ctx, "{ERROR_READ_DIR_CONTENTS}", info_path + "Configs", errno_text(errno));
    return profiles;
  }
  for (const std::string& name : names)
    if (is_valid_profile_name(name) && !is_program_file(name) &&
        entry_kind(configs, name.c_str()) == EntryKind::File && offered_to_remote_user(ctx, name))
      profiles.push_back(sstring(name.c_str()));
  // Names equal but for case fall back to strcmp, so "Sales" comes before "sales" whatever order
  // the folder gave them.
  std::sort(profiles.begin(), profiles.end(), [](const sstring& a, const sstring& b) {
    std::string la = lower_case(a.c_str()), lb = lower_case(b.c_str());
    return la != lb ? la < lb : strcmp(a.c_str(), b.c_str()) < 0;
  });
  return profiles;
}

bool profile_hidden_in_user_menu(thread_struct* ctx, const sstring& name) {
  std::string text;
  // The name is checked before it becomes part of a path.
  if (!is_valid_profile_name(name.c_str()) ||
      read_file_bytes((get_log_analysis_info_dir() + "Configs/" + name).c_str(), text) != 0)
    return false;
  // A NUL would end the text early: no profile holds one.
  if (strlen(text.c_str()) != text.size()) return false;
  ConfigTokenList tokens;
  cut_config_tokens(ctx, text.c_str(), name.c_str(), CONFIG_MODE_PROFILE_SCAN, tokens);
  if (ctx->error_pending) {
    reset_error_state(ctx);
    return false;
  }
  const OptionRow* hide = find_option_row("hide_in_user_menu");
  bool hidden = false;
  // Stopping one short keeps tokens[i + 1] in range, also for an empty list; there is no break, so
  // a later setting overrides an earlier one.
  for (size_t i = 0; i + 1 < tokens.size(); i++)
    if (match_option_row(tokens[i].c_str()) == hide) {
      std::string value = lower_case(tokens[i + 1].c_str());
      hidden = value == "true" || value == "t";
    }
  return hidden;
}

bool configs_folder_has_entries(thread_struct*) {
  // Unlike the listing, this does not ask for Configs to be made, and a folder that cannot be read
  // counts as empty without an error.
  FolderHandle info = open_folder(get_log_analysis_info_dir().c_str());
  FolderHandle configs = open_subfolder(info, "Configs");
  std::vector<std::string> names;
  if (!configs.valid() || !list_folder_names(configs, names)) return false;
  // No profile filter applies: a folder holding just "BrindlePrefs" gives true, one with only dot
  // names false.
  for (const std::string& name : names)
    if (name[0] != '.') return true;
  return false;
}
