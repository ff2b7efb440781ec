// IPC files: LogAnalysisInfo/IPC/<name>. The folder is made on the first
// write with the LogAnalysisInfo folder permissions; a replaced file goes
// through a temporary name renamed into place.
#include "config/ipc_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "config/config_struct.h"
#include "core/globals_struct.h"
#include "core/make_directory.h"
#include "core/errors.h"
#include "core/sstring.h"
#include "core/thread_struct.h"
#include "core/utilities.h"

static sstring ipc_folder() { return get_log_analysis_info_dir() + "IPC"; }

static sstring ipc_path(const char* name) { return ipc_folder() + "/" + name; }

bool ipc_file_exists(thread_struct* ctx, const char* name) {
  return file_exists(ctx, ipc_path(name).c_str());
}

void delete_ipc_file(const char* name) { remove(ipc_path(name).c_str()); }

static bool write_line(FILE* file, const char* text) {
  size_t length = strlen(text);
  return fwrite(text, 1, length, file) == length && fwrite("\n", 1, 1, file) == 1;
}

// Appends text and a line end to path with one write, each line cut for the
// log; a planted link is refused (O_NOFOLLOW) and a new file gets exactly
// default_file_permissions.
static bool append_log_lines(thread_struct* ctx, const char* path, const char* text) {
  std::string lines;
  std::string_view rest(text);
  for (;;) {
    size_t end = rest.find('\n');
    lines += cut_for_log(rest.substr(0, end));
    lines += '\n';
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(path, flags | O_CREAT | O_EXCL, 0600);
  if (fd >= 0)
    fchmod(fd, mode_t(default_file_permissions(ctx) & 07777));
  else if (errno == EEXIST)
    fd = open(path, flags);
  if (fd < 0) return false;
  bool written = true;
  for (size_t done = 0; written && done < lines.size();) {
    ssize_t n = write(fd, lines.data() + done, lines.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += size_t(n);
  }
  return (close(fd) == 0) && written;
}

bool write_ipc_file(thread_struct* ctx, const char* name, const char* text, bool append,
                    bool quiet) {
  int permissions = ctx->config->log_analysis_info_directory_permissions;
  make_directory(ctx, ipc_folder().c_str(), false, permissions);
  sstring path = ipc_path(name);
  bool written;
  if (append) {
    written = append_log_lines(ctx, path.c_str(), text);
  } else {
    sstring temp_path;
    FILE* file =
        open_replacement_file(ctx, path.c_str(), temp_path, default_file_permissions(ctx));
    written = file &&
              finish_replacement_file(file, temp_path, path.c_str(), write_line(file, text));
  }
  if (!written && !quiet) {
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", path, errno_text(errno));
    return false;
  }
  return written;
}
