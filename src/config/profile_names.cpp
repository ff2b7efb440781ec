// profile_names: see profile_names.h.
#include "config/profile_names.h"

#include <string>

#include "core/errors.h"
#include "core/globals_struct.h"

bool is_valid_profile_name(std::string_view name) {
  if (name.empty() || name.size() > MAX_PROFILE_NAME_BYTES || name.front() == '.') return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  return true;
}

bool check_profile_name(thread_struct* ctx, std::string_view name) {
  if (is_valid_profile_name(name)) return true;
  RAISE_ERROR(ctx, "{ERROR_PROFILE_NAME}", name);
  return false;
}

sstring profile_path(thread_struct* ctx, ProfileFolder folder, std::string_view name) {
  if (!check_profile_name(ctx, name)) return sstring();
  std::string path = get_log_analysis_info_dir().c_str();
  path += folder == ProfileFolder::Configs ? "Configs/" : "TempConfigs/";
  path += name;
  return sstring(path.c_str());
}
