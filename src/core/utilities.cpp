// File-system helpers, the per-run temporary folders and the IPC files. No lock:
// the per-run paths live in the calling unit of work's globals_struct. Files
// are written to a temporary name and renamed into place (TaskLog-style
// appends excepted); writes are checked, so a full disk is an error and never a
// silently truncated file. Names from requests pass make_file_name_safe.
#include "core/utilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

#include "config/config_struct.h"
#include "core/globals_struct.h"
#include "core/make_directory.h"
#include "core/errors.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"

// Client host names are cut to this many characters in per-run folder names.
constexpr int MAX_CLIENT_FOLDER_NAME = 249;
constexpr int COPY_BLOCK_SIZE = 10000;

bool file_exists(thread_struct*, const char* path) {
  struct stat info;
  return path[0] != 0 && stat(path, &info) == 0;
}

bool is_directory(thread_struct*, const char* path) {
  struct stat info;
  return path[0] != 0 && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

void clean_pathname(sstring& out, thread_struct* ctx, const sstring& path) {
  int length = path.size();
  while (length > 0 && strchr(" \t\r\n", path.char_at(length - 1))) length--;
  out = path.substr(0, length);
  if (!out.ends_with('/') && is_directory(ctx, out.c_str())) out += "/";
}

void path_file_name(sstring& out, thread_struct*, const sstring& path) {
  int slash = path.rfind('/');
  out = slash < 0 ? path : path.substr(slash + 1);
}

sstring make_file_name_safe(const sstring& name) {
  if (name.empty()) return sstring("_");
  sstring safe(name);
  for (int i = 0; i < safe.size(); i++) {
    unsigned char c = (unsigned char)name.char_at(i);
    bool dot_pair = c == '.' && ((i + 1 < name.size() && name.char_at(i + 1) == '.') ||
                                 (i > 0 && name.char_at(i - 1) == '.'));
    if (c == '/' || c == ':' || c < 0x20 || c == 0x7f || dot_pair || (i == 0 && c == '.'))
      safe.set_char_at(i, '_');
  }
  return safe;
}

// ---- Replacement files: written under a temporary name, renamed when complete.

static std::atomic<unsigned> replacement_counter{0};

unsigned default_file_permissions(thread_struct* ctx) {
  return ctx->config ? unsigned(ctx->config->default_permissions) : 0644;
}

FILE* open_replacement_file(thread_struct*, const char* path, sstring& temp_path,
                            unsigned permissions) {
  // Hidden, so that folder listings (the profile list) never take it for a file.
  sstring whole(path);
  int slash = whole.rfind('/');
  char suffix[64];
  snprintf(suffix, sizeof suffix, ".tmp-%ld-%u", long(getpid()), replacement_counter++);
  temp_path = whole.substr(0, slash + 1) + "." + whole.substr(slash + 1) + suffix;
  // O_EXCL|O_NOFOLLOW: never write through a link or a file someone planted.
  int fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  if (fchmod(fd, mode_t(permissions & 07777)) != 0) {
    close(fd);
    unlink(temp_path.c_str());
    return nullptr;
  }
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    unlink(temp_path.c_str());
  }
  return file;
}

// Flushes and closes file and renames it over path when everything so far was
// written; otherwise removes it. True when the new content is in place.
// errno tells the reason of a failure.
static bool finish_replacement(FILE* file, const sstring& temp_path, const char* path,
                               bool written) {
  written = fflush(file) == 0 && !ferror(file) && fsync(fileno(file)) == 0 && written;
  written = (fclose(file) == 0) && written;
  if (written && rename(temp_path.c_str(), path) == 0) return true;
  int reason = errno;
  unlink(temp_path.c_str());
  errno = reason;
  return false;
}

bool commit_replacement_file(thread_struct* ctx, FILE* file, const sstring& temp_path,
                             const char* path) {
  if (!finish_replacement(file, temp_path, path, true)) {
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", path, errno_text(errno));
    return false;
  }
  return true;
}

bool finish_replacement_file(FILE* file, const sstring& temp_path, const char* path) {
  return finish_replacement(file, temp_path, path, true);
}

void abandon_replacement_file(FILE* file, const sstring& temp_path) {
  fclose(file);
  unlink(temp_path.c_str());
}

// ---- Deleting.

bool delete_file_reporting(thread_struct* ctx, const char* path) {
  return delete_file(ctx, path, true);
}

bool delete_file(thread_struct* ctx, const char* path, bool report_errors) {
  if (remove(path) == 0) return true;
  if (report_errors) RAISE_ERROR(ctx, "{ERROR_DELETE_FILE}", path, errno_text(errno));
  return false;
}

void remove_directory(thread_struct*, const char* path) { rmdir(path); }

int rename_file(thread_struct*, const char* from, const char* to) { return rename(from, to); }

// A failed removal step of delete_tree: a part already gone is done.
static bool removal_failed(thread_struct* ctx, const char* key, const char* path,
                           bool report_errors, int err) {
  if (err == ENOENT) return true;
  if (report_errors) RAISE_ERROR(ctx, key, path, errno_text(err));
  return false;
}

bool delete_tree(thread_struct* ctx, const char* path, bool report_errors) {
  struct stat info;
  if (path[0] == 0 || lstat(path, &info) != 0) return true;
  // lstat: a link is removed as a link, its target is never touched.
  if (!S_ISDIR(info.st_mode)) {
    if (remove(path) == 0) return true;
    return removal_failed(ctx, "{ERROR_DELETE_FILE}", path, report_errors, errno);
  }

  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (!dir) {
    int err = errno;
    if (fd >= 0) close(fd);
    return removal_failed(ctx, "{ERROR_READ_DIR_CONTENTS}", path, report_errors, err);
  }
  std::vector<sstring> entries;
  // Each name is kept as an sstring, so its pool copy goes at once: a huge
  // folder costs no temporary memory.
  TempStringMark mark = temp_string_mark(ctx);
  while (char* entry = next_directory_entry(ctx, dir, path, true)) {
    entries.push_back(entry);
    temp_string_release_to_mark(ctx, mark);
  }
  closedir(dir);
  PROPAGATE(ctx, false);
  bool removed = true;
  for (const sstring& entry : entries) {
    removed = delete_tree(ctx, entry.c_str(), report_errors) && removed;
    PROPAGATE(ctx, false);
  }
  if (!removed) return false;
  if (rmdir(path) == 0) return true;
  return removal_failed(ctx, "{ERROR_DELETE_DIRECTORY}", path, report_errors, errno);
}

// ---- Copying and whole-file writes.

static bool write_block(FILE* file, const void* data, size_t length) {
  return fwrite(data, 1, length, file) == length;
}

// Copies through read_block(buffer, size) -> bytes read, -1 on a read error.
template <typename ReadBlock>
static bool copy_blocks(thread_struct* ctx, const sstring& from, const sstring& to,
                        ReadBlock read_block) {
  sstring temp_path;
  FILE* out = open_replacement_file(ctx, to.c_str(), temp_path, default_file_permissions(ctx));
  if (!out) {
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", to, errno_text(errno));
    return false;
  }
  char buffer[COPY_BLOCK_SIZE];
  for (;;) {
    long n = read_block(buffer, COPY_BLOCK_SIZE);
    if (n < 0) {
      sstring reason = errno_text(errno);
      abandon_replacement_file(out, temp_path);
      RAISE_ERROR(ctx, "{ERROR_READ_FILE}", from, reason);
      return false;
    }
    if (n == 0) break;
    if (!write_block(out, buffer, size_t(n))) {
      sstring reason = errno_text(errno);
      abandon_replacement_file(out, temp_path);
      RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", to, reason);
      return false;
    }
  }
  return commit_replacement_file(ctx, out, temp_path, to.c_str());
}

bool copy_file(thread_struct* ctx, const sstring& from, const sstring& to, bool even_if_missing) {
  if (!file_exists(ctx, from.c_str()) && !even_if_missing) return true;
  FILE* in = fopen(from.c_str(), "rb");
  if (!in) {
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}", from, errno_text(errno));
    return false;
  }
  bool copied = copy_blocks(ctx, from, to, [in](char* buffer, int size) -> long {
    size_t n = fread(buffer, 1, size_t(size), in);
    return (n == 0 && ferror(in)) ? -1 : long(n);
  });
  fclose(in);
  return copied;
}

bool copy_file_with_stream(thread_struct* ctx, const sstring& from, const sstring& to) {
  std::ifstream in(from.c_str(), std::ios::binary);
  if (!in) {
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}", from, errno_text(errno));
    return false;
  }
  return copy_blocks(ctx, from, to, [&in](char* buffer, int size) -> long {
    in.read(buffer, size);
    if (in.bad()) return -1;
    return long(in.gcount());
  });
}

static bool create_file_from_texts(thread_struct* ctx, const char* path,
                                   std::initializer_list<const char*> texts,
                                   unsigned permissions) {
  sstring temp_path;
  FILE* file = open_replacement_file(ctx, path, temp_path, permissions);
  if (!file) {
    RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}", path, errno_text(errno));
    return false;
  }
  for (const char* text : texts) {
    if (text && !write_block(file, text, strlen(text))) {
      sstring reason = errno_text(errno);
      abandon_replacement_file(file, temp_path);
      RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", path, reason);
      return false;
    }
  }
  return commit_replacement_file(ctx, file, temp_path, path);
}

bool create_file_with_text(thread_struct* ctx, const char* path, const char* text1,
                           const char* text2, const char* text3, const char* text4,
                           const char* text5, const char* text6, const char* text7,
                           const char* text8, const char* text9, const char* text10,
                           const char* text11, const char* text12) {
  return create_file_from_texts(ctx, path,
                                {text1, text2, text3, text4, text5, text6, text7, text8, text9,
                                 text10, text11, text12},
                                default_file_permissions(ctx));
}

bool create_file_with_permissions(thread_struct* ctx, const char* path, const char* text,
                                  unsigned permissions) {
  return create_file_from_texts(ctx, path, {text}, permissions);
}

// ---- Exact reads and writes.

static bool short_transfer(thread_struct* ctx, const char* key, const char* description,
                           int length, size_t done) {
  char wanted[32], got[32];
  snprintf(wanted, sizeof wanted, "%ld", long(length));
  snprintf(got, sizeof got, "%ld", long(done));
  RAISE_ERROR(ctx, key, description, wanted, got);
  return false;
}

bool read_exact(thread_struct* ctx, FILE* file, void* buffer, int length,
                const char* description) {
  size_t done = fread(buffer, 1, size_t(length), file);
  if (done != size_t(length))
    return short_transfer(ctx, "{ERROR_FILE_READ_SHORT}", description, length, done);
  return true;
}

bool write_exact(thread_struct* ctx, FILE* file, const void* buffer, int length,
                 const char* description) {
  size_t done = fwrite(buffer, 1, size_t(length), file);
  if (done != size_t(length))
    return short_transfer(ctx, "{ERROR_FILE_WRITE_SHORT}", description, length, done);
  return true;
}

// ---- Listings.

DIR* open_directory(const char* path) { return opendir(path); }

char* next_directory_entry(thread_struct* ctx, DIR* dir, const char* folder, bool with_path) {
  dirent* entry;
  do {
    entry = readdir(dir);
    if (!entry) return nullptr;
  } while (entry->d_name[0] == '.');
  if (!with_path) return entry->d_name;
  size_t folder_length = strlen(folder);
  bool needs_slash = folder_length == 0 || folder[folder_length - 1] != '/';
  size_t name_length = strlen(entry->d_name);
  char* joined = temp_string_alloc(ctx, unsigned(folder_length + needs_slash + name_length));
  PROPAGATE(ctx, nullptr);
  memcpy(joined, folder, folder_length);
  if (needs_slash) joined[folder_length] = '/';
  memcpy(joined + folder_length + needs_slash, entry->d_name, name_length + 1);
  return joined;
}

void close_directory(DIR* dir) { closedir(dir); }

// ---- Per-run folders.

// The client host as one safe folder name of at most 249 characters.
static sstring client_folder_name(thread_struct* ctx) {
  sstring host = ctx->globals->client_host;
  if (host.size() > MAX_CLIENT_FOLDER_NAME) host = host.substr(0, MAX_CLIENT_FOLDER_NAME);
  return make_file_name_safe(host);
}

static sstring clock_text(int clock) {
  char text[32];
  snprintf(text, sizeof text, "%u", unsigned(clock));
  return sstring(text);
}

void temp_config_file_path(sstring& out, thread_struct* ctx, const sstring& name) {
  globals_struct* globals = ctx->globals;
  if (!globals->temp_config_path.empty()) {
    out = globals->temp_config_path;
    return;
  }
  out = empty_text;
  config_struct* config = ctx->config;
  sstring folder = get_log_analysis_info_dir();
  make_directory(ctx, folder.c_str(), false, config->log_analysis_info_directory_permissions);
  folder += "TempConfigs/";
  make_directory(ctx, folder.c_str(), true, config->temporary_config_file_permissions);
  PROPAGATE(ctx);
  folder += clock_text(process_clock()) + "/";
  make_directory(ctx, folder.c_str(), true, config->configuration_directory_permissions);
  PROPAGATE(ctx);
  folder += client_folder_name(ctx) + "/";
  make_directory(ctx, folder.c_str(), true, config->configuration_directory_permissions);
  PROPAGATE(ctx);
  globals->temp_config_path = folder + name;
  out = globals->temp_config_path;
}

void prepare_image_directories(thread_struct* ctx) {
  globals_struct* globals = ctx->globals;
  config_struct* config = ctx->config;
  if (globals->images_prepared) return;
  if (!globals->browser_mode && !globals->web_request &&
      config->action != ConfigAction::SendViewByEmail)
    return;
  const sstring& directory = config->statistics_directory_path;
  if (directory.empty() || !globals->live_output) return;

  int permissions = config->image_directory_permissions;
  sstring images = directory + "TempImages/";
  make_directory(ctx, images.c_str(), false, permissions);
  if (!is_directory(ctx, images.c_str())) return;

  // One reading for both names: another thread may move the clock meanwhile.
  sstring clock = clock_text(update_process_clock());
  sstring run_part = clock + "/" + client_folder_name(ctx) + "/";
  sstring clock_folder = images + clock + "/";
  make_directory(ctx, clock_folder.c_str(), true, permissions);
  PROPAGATE(ctx);
  globals->temp_image_directory = images + run_part;
  make_directory(ctx, globals->temp_image_directory.c_str(), true, permissions);
  PROPAGATE(ctx);
  globals->temp_image_url = config->statistics_url_base + "TempImages/" + run_part;

  if (config->share_bar_box_images) {
    globals->image_directory = directory + "SharedImages/";
    globals->image_url = config->statistics_url_base + "SharedImages/";
  } else {
    globals->image_directory = globals->temp_image_directory;
    globals->image_url = globals->temp_image_url;
  }
  make_directory(ctx, globals->image_directory.c_str(), true, permissions);
  PROPAGATE(ctx);
  globals->images_prepared = 1;
}

// ---- IPC files.

static sstring ipc_folder() { return get_log_analysis_info_dir() + "IPC"; }

static sstring ipc_path(const char* name) { return ipc_folder() + "/" + name; }

bool ipc_file_exists(thread_struct* ctx, const char* name) {
  return file_exists(ctx, ipc_path(name).c_str());
}

void delete_ipc_file(const char* name) { remove(ipc_path(name).c_str()); }

static bool write_line(FILE* file, const char* text) {
  return write_block(file, text, strlen(text)) && write_block(file, "\n", 1);
}

std::string cut_for_log(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t length = limit;
  // Back to the first byte of a UTF-8 sequence, so that the cut one goes whole.
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) length--;
  return std::string(text.substr(0, length)) + "...";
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
    written = file && finish_replacement(file, temp_path, path.c_str(), write_line(file, text));
  }
  if (!written && !quiet) {
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", path, errno_text(errno));
    return false;
  }
  return written;
}

void sleep_milliseconds(int milliseconds) {
  timespec wanted{milliseconds / 1000, long(milliseconds % 1000) * 1000000L};
  timespec left;
  while (nanosleep(&wanted, &left) != 0 && errno == EINTR) wanted = left;
}
