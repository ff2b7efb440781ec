// Folder creation, one level at a time. The file-creation mask is process-wide
// and unguarded: a folder made while another thread changes the mask gets
// whichever mask is in force. The mask is always set back from
// default_permissions, whether mkdir() worked or not.
#include "make_directory.h"

#include <sys/stat.h>

#include <cstring>

#include "config_struct.h"
#include "language_module.h"
#include "output.h"
#include "thread_struct.h"

// Longest path make_directory works on; the engine's paths stay far below it.
constexpr size_t MAX_DIRECTORY_PATH = 1007;

unsigned set_umask_for_permissions(thread_struct*, unsigned permissions) {
  return umask(mode_t(0777 & ~permissions));
}

static bool directory_error(thread_struct* ctx, const char* path, bool report_errors) {
  if (report_errors) {
    set_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_CREATE_DIRECTORY}");
  }
  return false;
}

bool make_directory(thread_struct* ctx, const char* path, bool report_errors, int permissions) {
  size_t length = strlen(path);
  if (length == 0 || length > MAX_DIRECTORY_PATH) return directory_error(ctx, path, report_errors);
  char copy[MAX_DIRECTORY_PATH + 1];
  memcpy(copy, path, length + 1);
  if (copy[length - 1] == '/' && length > 1) copy[length - 1] = 0;

  struct stat info;
  if (stat(copy, &info) == 0) return true;

  unsigned previous = set_umask_for_permissions(ctx, unsigned(permissions));
  int result = mkdir(copy, 0777);
  // Without a configuration record there is no default to go back to.
  if (ctx->config)
    set_umask_for_permissions(ctx, unsigned(ctx->config->default_permissions));
  else
    umask(mode_t(previous));
  if (result != 0) return directory_error(ctx, path, report_errors);
  return true;
}
