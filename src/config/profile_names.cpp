// profile_names: see profile_names.h.
#include "config/profile_names.h"

#include <string>

#include "config/config_struct.h"
#include "config/config_types.h"
#include "core/errors.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "core/utilities.h"

namespace {

bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace

bool is_valid_profile_name(std::string_view name) {
  // The empty test must come first, since front() and back() are undefined on an empty view.
  if (name.empty() || name.size() > MAX_PROFILE_NAME_BYTES || name.front() == '.') return false;
  // A word of a link loses its quotes at either end; a profile file never
  // ends in a blank.
  if (is_quote(name.front()) || is_quote(name.back()) || name.back() == ' ') return false;
  // Read as unsigned char so that bytes from 0x80 up, as in UTF-8 names, pass; as negative chars
  // they would fall below 0x20 and be refused.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '[' || c == ']') return false;
  return true;
}

bool check_profile_name(thread_struct* ctx, std::string_view name) {
  if (is_valid_profile_name(name)) return true;
  // The order decides which error a name with several faults gets: "[a/b" reports the brackets,
  // not the divider. An empty name, "a\b" or ".x" falls through to the last branch.
  if (name.size() > MAX_PROFILE_NAME_BYTES)
    RAISE_ERROR(ctx, "{ERROR_CONFIG_NAME_TOO_LONG}", std::to_string(MAX_PROFILE_NAME_BYTES));
  else if (name.find_first_of("[]") != std::string_view::npos)
    RAISE_ERROR(ctx, "{ERROR_CONFIG_NAME_CONTAINS_BRACKETS}");
  else if (name.find('/') != std::string_view::npos)
    RAISE_ERROR(ctx, "{ERROR_CONFIG_NAME_CONTAINS_DIVIDER}", "/");
  else if (!name.empty() && name.back() == ' ')
    RAISE_ERROR(ctx, "{ERROR_CONFIG_NAME_ENDS_IN_SPACE}");
  else
    RAISE_ERROR(ctx, "{ERROR_PROFILE_NAME}", name);
  return false;
}

sstring profile_path(thread_struct* ctx, ProfileFolder folder, std::string_view name) {
  if (!check_profile_name(ctx, name)) return sstring();
  // Joined with no separator, so the folder must already end in "/": "/x/" and "site" give
  // "/x/Configs/site".
  std::string path = get_log_analysis_info_dir().c_str();
  path += folder == ProfileFolder::Configs ? "Configs/" : "TempConfigs/";
  path += name;
  return sstring(path.c_str());
}

bool name_profile_after_its_file(thread_struct* ctx, const sstring& profile) {
  config_struct* config = ctx->config;
  if (!config->config_name.empty()) return true;
  sstring name;
  path_file_name(name, ctx, profile);
  // True here too, so the result does not prove that config_name is set.
  if (name.empty()) return true;
  // The option is set before the record's member; a failure returns ahead of the assignment below.
  set_string_option(ctx, "config_name", 0, name.c_str());
  PROPAGATE(ctx, false);
  config->config_name = name;
  return true;
}
