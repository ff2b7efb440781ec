// Folder creation, one level at a time. The process-wide file-creation mask is
// never changed here (other threads create files meanwhile): a new folder is
// made private and then given exactly its permission bits with chmod.
#include "core/make_directory.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/errors.h"

// Longest path make_directory works on; the engine's paths stay far below it.
constexpr size_t MAX_DIRECTORY_PATH = 1007;

// err: the errno of the failed call.
static bool directory_error(thread_struct* ctx, const char* path, bool report_errors, int err) {
  if (report_errors) RAISE_ERROR_OF(ctx, system_error_kind(err), "{ERROR_CREATE_DIRECTORY}",
                                    path, errno_text(err));
  return false;
}

bool make_directory(thread_struct* ctx, const char* path, bool report_errors, int permissions) {
  size_t length = strlen(path);
  if (length == 0) return directory_error(ctx, path, report_errors, ENOENT);
  if (length > MAX_DIRECTORY_PATH) return directory_error(ctx, path, report_errors, ENAMETOOLONG);
  char copy[MAX_DIRECTORY_PATH + 1];
  memcpy(copy, path, length + 1);
  if (copy[length - 1] == '/' && length > 1) copy[length - 1] = 0;

  struct stat info;
  if (stat(copy, &info) == 0) return true;

  if (mkdir(copy, 0700) != 0) {
    int err = errno;
    // Another thread or process may have made it meanwhile.
    return stat(copy, &info) == 0 || directory_error(ctx, path, report_errors, err);
  }
  if (chmod(copy, mode_t(unsigned(permissions) & 07777)) != 0)
    return directory_error(ctx, path, report_errors, errno);
  return true;
}
