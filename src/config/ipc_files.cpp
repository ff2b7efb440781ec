// IPC files: LogAnalysisInfo/IPC/<name>. The folder is made on the first
// write with the LogAnalysisInfo folder permissions; a replaced file goes
// through a temporary name renamed into place. Every access works by
// descriptor from the folder, which is never reached through a link.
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
#include "core/folder_handles.h"
#include "core/errors.h"
#include "core/process_record.h"
#include "core/sstring.h"
#include "core/thread_struct.h"
#include "core/utilities.h"

static constexpr const char* IPC_FOLDER = "IPC";

static sstring ipc_path(const char* name) { return get_log_analysis_info_dir() + IPC_FOLDER + "/" + name; }

// The IPC folder, opened from LogAnalysisInfo without following a link: a
// planted link must never carry a write or a removal elsewhere. With create a
// missing one is made with the LogAnalysisInfo folder permissions.
static FolderHandle open_ipc_folder(bool create, unsigned permissions = 0755) {
  FolderHandle info = open_folder(get_log_analysis_info_dir().c_str());
  return open_subfolder(info, IPC_FOLDER, create, permissions);
}

// A name of the folder itself: never a path that could leave it.
static bool plain_name(const char* name) {
  return *name && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

bool ipc_file_exists(thread_struct*, const char* name) {
  FolderHandle folder = open_ipc_folder(false);
  return folder.valid() && plain_name(name) && entry_kind(folder, name) != EntryKind::Missing;
}

void delete_ipc_file(const char* name) {
  FolderHandle folder = open_ipc_folder(false);
  if (folder.valid() && plain_name(name)) unlinkat(folder.fd(), name, 0);
}

static bool write_line(FILE* file, const char* text) {
  size_t length = strlen(text);
  return fwrite(text, 1, length, file) == length && fwrite("\n", 1, 1, file) == 1;
}

// text and a line end, every line cut for the log.
static std::string log_lines(const char* text) {
  std::string lines;
  std::string_view rest(text);
  for (;;) {
    size_t end = rest.find('\n');
    lines += cut_for_log(rest.substr(0, end));
    lines += '\n';
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

// Whether name already holds exactly text and a line end. Every request of the
// web server writes the same Version: replacing it each time would only free
// the old file's blocks, under the folder's lock, for nothing.
static bool holds_text(const FolderHandle& folder, const char* name, const char* text) {
  size_t length = strlen(text);
  std::string held;
  return read_small_file_at(folder, name, held, length + 2) && held.size() == length + 1 &&
         held.compare(0, length, text) == 0 && held.back() == '\n';
}

bool write_ipc_file(thread_struct* ctx, const char* name, const char* text, bool append,
                    bool quiet) {
  // A sealed folder gets nothing, as if written: the run's refusal says why.
  if (process_record().log_analysis_info_sealed) return true;
  unsigned folder_permissions = unsigned(ctx->config->log_analysis_info_directory_permissions);
  FolderHandle folder = open_ipc_folder(true, folder_permissions);
  unsigned permissions = default_file_permissions(ctx);
  bool written = folder.valid() && plain_name(name);
  if (written && append) {
    written = append_to_file_at(folder, name, log_lines(text), permissions);
  } else if (written && !holds_text(folder, name, text)) {
    std::string temp_name;
    FILE* file = open_replacement_at(folder, name, temp_name, permissions);
    written = file && finish_scratch_at(folder, file, temp_name, name, write_line(file, text));
  }
  if (!written && !quiet) {
    RAISE_ERROR_OF(ctx, system_error_kind(errno), "{ERROR_WRITE_FILE}",
                   ipc_path(name), errno_text(errno));
    return false;
  }
  return written;
}
