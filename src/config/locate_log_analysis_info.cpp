// Locating the LogAnalysisInfo folder at start-up. The settled flag lives in the
// process record and is touched only by the thread that runs start-up or a
// request's set-up; the process-wide paths are set through their locked setters.
// Never creates more than the one folder level it settles on.
#include "config/locate_log_analysis_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "config/config_struct.h"
#include "core/globals_struct.h"
#include "config/language_module.h"
#include "core/make_directory.h"
#include "core/errors.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "core/utilities.h"

namespace {

constexpr const char* FOLDER_NAME = "LogAnalysisInfo";
constexpr const char* OLDER_FOLDER_NAME = "BrindleInfo";
constexpr const char* POINTER_FILE_NAME = "LogAnalysisInfoDirLoc";
constexpr const char* SYSTEM_POINTER_FILE = "/etc/brindle/LogAnalysisInfoDirLoc";
constexpr const char* SYSTEM_FOLDER = "/etc/brindle/LogAnalysisInfo";
constexpr int POINTER_FILE_LIMIT = 1000;  // bytes of the pointer file that are read

InfoFolderWizard info_folder_wizard = nullptr;

// Whether a file can be created in folder (the probe is removed again).
bool folder_is_writable(const char* folder) {
  char probe[64];
  snprintf(probe, sizeof probe, "%s/.write-probe-%ld", folder, long(getpid()));
  int fd = open(probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  close(fd);
  unlink(probe);
  return true;
}

// path ending in "/", cleaned.
sstring folder_path(thread_struct* ctx, const sstring& path) {
  sstring cleaned;
  clean_pathname(cleaned, ctx, path);
  if (!cleaned.empty() && !cleaned.ends_with('/')) cleaned += '/';
  return cleaned;
}

void use_folder(const sstring& folder) {
  set_log_analysis_info_dir(folder);
  set_default_config_pathname(folder + "DefaultConfig");
}

// The folder named by the first pointer file found, or "".
sstring read_pointer_file(thread_struct* ctx) {
  for (const char* name : {POINTER_FILE_NAME, SYSTEM_POINTER_FILE}) {
    FILE* file = fopen(name, "r");
    if (!file) continue;
    char text[POINTER_FILE_LIMIT + 1];
    size_t n = fread(text, 1, POINTER_FILE_LIMIT, file);
    fclose(file);
    text[n] = 0;
    return folder_path(ctx, sstring(text));
  }
  return sstring();
}

}  // namespace

void locate_log_analysis_info(thread_struct* ctx, bool ask) {
  ProcessRecord& process = process_record();
  if (process.log_analysis_info_settled) return;

  if (!file_exists(ctx, FOLDER_NAME) && is_directory(ctx, OLDER_FOLDER_NAME))
    rename_file(ctx, OLDER_FOLDER_NAME, FOLDER_NAME);

  if (is_directory(ctx, FOLDER_NAME)) {
    if (folder_is_writable(FOLDER_NAME)) {
      use_folder(folder_path(ctx, FOLDER_NAME));
      process.log_analysis_info_settled = 1;
      return;
    }
    ctx->globals->log_analysis_info_read_only = 1;
  }

  sstring pointed = read_pointer_file(ctx);
  if (!pointed.empty()) {
    use_folder(pointed);
    process.log_analysis_info_settled = 1;
    make_directory(ctx, pointed.c_str(), false,
                   ctx->config->log_analysis_info_directory_permissions);
    return;
  }

  if (is_directory(ctx, SYSTEM_FOLDER)) {
    use_folder(folder_path(ctx, SYSTEM_FOLDER));
    process.log_analysis_info_settled = 1;
    return;
  }

  // Created here, the folder is found writable by the next call, which settles it.
  sstring folder = sstring(FOLDER_NAME) + "/";
  set_log_analysis_info_dir(folder);
  // make_directory also succeeds when a plain file has the name.
  if (!ctx->globals->log_analysis_info_read_only &&
      make_directory(ctx, FOLDER_NAME, false,
                     ctx->config->log_analysis_info_directory_permissions) &&
      is_directory(ctx, FOLDER_NAME)) {
    set_default_config_pathname(folder + "DefaultConfig");
    return;
  }
  if (!ask) return;
  if (response_mode(ctx).browser && info_folder_wizard) {
    info_folder_wizard(ctx);
    PROPAGATE(ctx);
    return;
  }
  RAISE_ERROR(ctx, "{ERROR_LOG_ANALYSIS_INFO_UNUSABLE}", folder);
}

void install_info_folder_wizard(InfoFolderWizard wizard) { info_folder_wizard = wizard; }

InfoFolderWizard installed_info_folder_wizard() { return info_folder_wizard; }
