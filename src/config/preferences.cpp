// The preferences file: locating, converting, reading and writing it. Works on
// the calling context's configuration record; the process-wide folder and
// preferences paths go through their locked accessors. Files are written by
// write_config_file, which replaces the old file only once the new one is whole.
#include "config/preferences.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/config_struct.h"
#include "config/config_text.h"
#include "config/config_types.h"
#include "config/language_module.h"
#include "config/locate_log_analysis_info.h"
#include "core/errors.h"
#include "config/read_config_file.h"
#include "core/process_record.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "core/utilities.h"

namespace {

constexpr const char* OLDER_PREFERENCES_FILES[] = {"BrindlePrefs", "ccsecurity"};
constexpr int OLD_PREFERENCES_LINE_SIZE = 1000;  // longer lines are read in pieces

// Reads the next line without its line feed; false at the end of the file.
bool read_line(FILE* file, char (&line)[OLD_PREFERENCES_LINE_SIZE]) {
  if (!fgets(line, sizeof line, file)) {
    line[0] = 0;
    return false;
  }
  size_t n = strlen(line);
  if (n > 0 && line[n - 1] == '\n') line[n - 1] = 0;
  return true;
}

// Whether a file can be put at path: not a folder, in a folder that can take it.
bool can_write_at(thread_struct* ctx, const char* path) {
  if (is_directory(ctx, path)) return false;
  const char* slash = strrchr(path, '/');
  sstring folder = slash ? sstring(path, int(slash - path) + 1) : sstring(".");
  return access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

void read_old_preferences_file(thread_struct* ctx, const char* path) {
  if (!path[0]) return;
  FILE* file = fopen(path, "r");
  if (!file) {
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}", path, errno_text(errno));
    return;
  }
  char line[OLD_PREFERENCES_LINE_SIZE];
  read_line(file, line);
  sstring folder;
  clean_pathname(folder, ctx, sstring(line));
  bool complete = read_line(file, line) && !feof(file);  // line 2, not used
  sstring server_directory, server_url;
  if (complete) {
    complete = read_line(file, line) && !feof(file);
    server_directory = line;
    read_line(file, line);
    server_url = line;
  }
  fclose(file);
  if (!complete) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  set_log_analysis_info_dir(folder);
  config_struct* config = ctx->config;
  config->statistics_directory_path = server_directory;
  config->statistics_url_base = server_url;

  set_string_options(ctx, {{"log_analysis_info_directory", folder.c_str()},
                           {"statistics_server_directory", server_directory.c_str()},
                           {"statistics_server_url", server_url.c_str()}});
  PROPAGATE(ctx);
}

int write_preferences(thread_struct* ctx, const char* path, const WizardPosition& position) {
  if (!path[0] || !can_write_at(ctx, path)) return 1;
  load_language_module_if_needed(ctx);
  PROPAGATE(ctx, 0);
  if (!write_config_file(ctx, sstring(path), position)) PROPAGATE(ctx, 0);
  return 0;
}

void ensure_preferences_file(thread_struct* ctx) {
  sstring path = get_default_config_pathname();
  if (path.empty() || file_exists(ctx, path.c_str())) return;
  // Written while the run's words are read, before any wizard moved on: the
  // options say where it is.
  const config_struct* config = ctx->config;
  write_preferences(ctx, path.c_str(), {config->interview.c_str(), config->interview_page.c_str()});
  PROPAGATE(ctx);
}

void load_preferences(thread_struct* ctx) {
  locate_log_analysis_info(ctx, true);
  PROPAGATE(ctx);

  sstring path = get_default_config_pathname();
  sstring older_path = path;
  older_path.replace_all(ctx, "DefaultConfig", "BrindleDefaultConfig");
  PROPAGATE(ctx);
  if (!file_exists(ctx, path.c_str()) && file_exists(ctx, older_path.c_str()))
    rename_file(ctx, older_path.c_str(), path.c_str());

  if (file_exists(ctx, path.c_str())) {
    load_config_file(ctx, path, CONFIG_MODE_DEFAULTS);
  } else if (file_exists(ctx, OLDER_PREFERENCES_FILES[0])) {
    read_old_preferences_file(ctx, OLDER_PREFERENCES_FILES[0]);
  } else if (file_exists(ctx, OLDER_PREFERENCES_FILES[1])) {
    read_old_preferences_file(ctx, OLDER_PREFERENCES_FILES[1]);
  } else {
    ensure_preferences_file(ctx);
  }
  PROPAGATE(ctx);

  // The preferences name no action and no page of their own.
  set_string_options(ctx,
                     {{"configuration_mode", ""}, {"interview", ""}, {"interview_page", ""}});
  PROPAGATE(ctx);

  config_struct* config = ctx->config;
  config->statistics_directory_path = get_string_option(ctx, "statistics_server_directory", 0);
  PROPAGATE(ctx);
  config->statistics_url_base = get_string_option(ctx, "statistics_server_url", 0);
  PROPAGATE(ctx);
}
