// Configuration files: loading a file by profile name or path into the
// interpreter, saving the configuration through a temporary file renamed into
// place, and checking profile paths that come from requests (the page for an
// expired session's temporary profile is the web layer's). No lock: the file-creation mask set
// here is process-wide, as every permission option of the engine applies it.
// Names from requests never leave the profile folders of LogAnalysisInfo.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/profile_names.h"
#include "config/config_writer.h"
#include "config/language_module.h"
#include "core/make_directory.h"
#include "core/errors.h"
#include "core/folder_handles.h"
#include "core/kill_points.h"
#include "config/read_config_file.h"
#include "core/process_record.h"
#include "core/request_values.h"
#include "core/smalloc.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "core/utilities.h"

namespace {

// Files are read in rounds of this many bytes, the buffer growing by as much.
constexpr int READ_ROUND = 500000;
// Larger files are refused: the engine's buffers are indexed by int.
constexpr int MAX_CONFIG_FILE_BYTES = 1 << 30;

// The folders in which profiles named by requests may lie.
const char* const PROFILE_FOLDERS[] = {"Configs", "TempConfigs", "Bookmarks"};

// realpath() as an sstring; empty when the path does not resolve.
sstring resolved_path(const sstring& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return sstring();
  sstring result(real);
  free(real);
  return result;
}

bool is_inside(const sstring& real, const sstring& real_folder) {
  return !real_folder.empty() && real.starts_with(real_folder + "/");
}

// Whether path, after following links, names the DefaultConfig file or a file
// (existing or about to be made) inside one of the profile folders.
bool inside_profile_folders(const sstring& path) {
  sstring default_config = get_default_config_pathname();
  if (!default_config.empty() && path == default_config) return true;
  sstring real = resolved_path(path);
  if (real.empty()) {
    // A file still to be written: its folder must resolve inside.
    int slash = path.rfind('/');
    sstring name = slash < 0 ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return false;
    sstring folder = resolved_path(slash < 0 ? sstring(".") : path.substr(0, slash));
    if (folder.empty()) return false;
    real = folder + "/" + name;
  }
  if (!default_config.empty() && real == resolved_path(default_config)) return true;
  sstring info = get_log_analysis_info_dir();
  for (const char* folder : PROFILE_FOLDERS)
    if (is_inside(real, resolved_path(info + folder))) return true;
  return false;
}

// The file a profile name or path stands for: a plain name in Configs, then in
// Bookmarks, then (rewrite rules only) in RewriteRules.
sstring find_config_path(thread_struct* ctx, const sstring& name, ConfigMode mode) {
  sstring info = get_log_analysis_info_dir();
  sstring path = name;
  if (name != get_default_config_pathname() && !name.contains('/')) path = info + "Configs/" + name;
  if (!file_exists(ctx, path.c_str())) path = info + "Bookmarks/" + name;
  if (mode == CONFIG_MODE_REWRITE_RULES && !file_exists(ctx, path.c_str()))
    path = info + "RewriteRules/" + name;
  return path;
}

// path opened for reading when it is a regular file; null with the error
// pending otherwise. The open does not wait for a FIFO's writer, and the type
// is taken from the opened file, so a name swapped meanwhile changes nothing.
FILE* open_regular_file(thread_struct* ctx, const sstring& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}", path, errno_text(errno));
    return nullptr;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    RAISE_ERROR(ctx, "{ERROR_CONFIG_FILE_NOT_REGULAR}", path);
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  FILE* file = flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr
                                                                          : fdopen(fd, "rb");
  if (!file) {
    sstring reason = errno_text(errno);
    close(fd);
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}", path, reason);
  }
  return file;
}

// The whole file as a NUL-terminated heap text (the caller frees it); null with
// the error pending, naming the path, when it cannot be read or is no regular
// file (a FIFO would block the run, a device could be endless).
char* read_config_text(thread_struct* ctx, const sstring& path) {
  FILE* file = open_regular_file(ctx, path);
  PROPAGATE(ctx, nullptr);
  int capacity = READ_ROUND + 1;
  int used = 0;
  char* text = static_cast<char*>(SMALLOC(ctx, capacity, "reading the configuration"));
  while (text) {
    used += int(fread(text + used, 1, READ_ROUND, file));
    if (used < capacity - 1) break;
    if (capacity > MAX_CONFIG_FILE_BYTES) {
      RAISE_ERROR(ctx, "{ERROR_CONFIG_FILE_TOO_LARGE}",
                  path, std::to_string(MAX_CONFIG_FILE_BYTES));
      break;
    }
    char* grown =
        static_cast<char*>(SREALLOC(ctx, text, capacity + READ_ROUND, "reading configuration"));
    if (!grown) break;
    text = grown;
    capacity += READ_ROUND;
  }
  // A failed read is never taken for the end of the file.
  if (!ctx->error_pending && ferror(file))
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}", path, errno_text(errno));
  fclose(file);
  // A NUL byte would end the text there and silently drop the rest: the shape
  // of a file cut by a crash, never of one an editor wrote.
  if (const char* nul = text && !ctx->error_pending
                            ? static_cast<const char*>(memchr(text, 0, size_t(used)))
                            : nullptr) {
    long line = 1 + long(std::count(static_cast<const char*>(text), nul, '\n'));
    RAISE_ERROR(ctx, "{ERROR_NUL_IN_CONFIG_FILE}", path, std::to_string(line));
  }
  if (ctx->error_pending) SFREE(text);
  PROPAGATE(ctx, nullptr);
  text[used] = 0;
  return text;
}

// The text after a UTF-8 byte-order mark, which some editors write first.
const char* without_byte_order_mark(const char* text) {
  return strncmp(text, "\xEF\xBB\xBF", 3) == 0 ? text + 3 : text;
}

// Loads the file of name, which is used as it is: a request's words and form
// fields were decoded once where they came in.
void load_named_config_file(thread_struct* ctx, const sstring& name, ConfigMode mode,
                              bool from_request) {
  if (name.empty() || name == "ccstartup") return;
  // A bare name a request gives is a profile's name ("." and ".." are none).
  if (from_request && !name.contains('/') && !check_profile_name(ctx, name.c_str())) return;
  sstring path = find_config_path(ctx, name, mode);
  if (is_directory(ctx, path.c_str())) {
    RAISE_ERROR_OF(ctx, ErrorKind::Mistake, "{ERROR_CONFIG_FILE_IS_DIRECTORY}", path);
    return;
  }
  if (!file_exists(ctx, path.c_str())) {
    if (mode == CONFIG_MODE_LANGUAGE_MODULE) {
      RAISE_ERROR(ctx, "{ERROR_LANGUAGE_MODULE_DOES_NOT_EXIST}", name);
    } else if (path.contains("TempConfigs") &&
               config_interpreter_hooks.write_expired_temp_config_page) {
      config_interpreter_hooks.write_expired_temp_config_page(ctx, path);
      PROPAGATE(ctx);
    } else {
      RAISE_ERROR(ctx, "{ERROR_CONFIG_FILE_DOES_NOT_EXIST}", name);
    }
    return;
  }
  if (from_request && !inside_profile_folders(path)) {
    RAISE_ERROR(ctx, "{ERROR_DIR_DIVIDER_IN_CGI}");
    return;
  }
  char* text = read_config_text(ctx, path);
  PROPAGATE(ctx);
  // The run's action is the run's (its words', a button's): a profile that
  // stores none, as every profile written without an action says with its
  // configuration_mode "", leaves it.
  const sstring run_action =
      mode == CONFIG_MODE_PROFILE ? ctx->config->configuration_mode : sstring();
  // A file's text is the administrator's, even when a request named the file:
  // it is not request text.
  int request_depth = ctx->request_text_depth;
  ctx->request_text_depth = 0;
  tokenize_config_text(ctx, without_byte_order_mark(text), name.c_str(), mode);
  ctx->request_text_depth = request_depth;
  SFREE(text);
  PROPAGATE(ctx);
  if (!run_action.empty() && ctx->config->configuration_mode.empty()) {
    set_string_option(ctx, "configuration_mode", 0, run_action.c_str());
    PROPAGATE(ctx);
  }
}

// How replace_file places the file it wrote.
enum class ProfileWrite {
  Replace,  // over the file of that name, if any
  Scratch,  // Replace, not waited for on the disk: a copy that a crash may lose
  NewOnly,  // only where no file has the name ({ERROR_PROFILE_ALREADY_EXISTS})
};

// Writes text as the new content of path with the given permission bits
// (through a hidden temporary file renamed into place, so a reader sees the old
// or the new file, never a part).
void replace_file(thread_struct* ctx, const sstring& path, const sstring& text,
                  unsigned permissions, ProfileWrite how, const sstring& name) {
  // No file can be made at a folder's path; "preconfig" fails silently.
  bool silent = path == "preconfig";
  sstring temp_path;
  if (path.empty() || path.ends_with('/')) errno = path.empty() ? ENOENT : EISDIR;
  FILE* file = path.empty() || path.ends_with('/')
                   ? nullptr
                   : open_replacement_file(ctx, path.c_str(), temp_path, permissions);
  if (!file) {
    if (!silent) RAISE_ERROR_OF(ctx, system_error_kind(errno), "{ERROR_CREATE_FILE}",
                                path, errno_text(errno));
    return;
  }
  if (fwrite(text.c_str(), 1, size_t(text.size()), file) != size_t(text.size())) {
    int err = errno;
    sstring reason = errno_text(err);
    abandon_replacement_file(file, temp_path);
    RAISE_ERROR_OF(ctx, system_error_kind(err), "{ERROR_WRITE_FILE}", path, reason);
    return;
  }
  if (how == ProfileWrite::Scratch)
    commit_scratch_file(ctx, file, temp_path, path.c_str());
  else if (how == ProfileWrite::Replace)
    commit_replacement_file(ctx, file, temp_path, path.c_str());
  else if (!commit_new_file(ctx, file, temp_path, path.c_str()) && !ctx->error_pending)
    RAISE_ERROR(ctx, "{ERROR_PROFILE_ALREADY_EXISTS}", name);
}

// The permission bits of a saved profile: a profile that runs a command is
// readable by its owner only.
unsigned profile_file_permissions(thread_struct* ctx, bool default_config) {
  config_struct* config = ctx->config;
  if (config_interpreter_hooks.profile_is_private &&
      config_interpreter_hooks.profile_is_private(ctx))
    return 0600;
  return unsigned(default_config ? config->default_configuration_file_permissions
                                 : config->configuration_file_permissions);
}

// The value of the text option long_name, as the writer reads it.
ConfigString* text_option_value(thread_struct* ctx, const char* long_name) {
  ConfigCommand* command = find_config_command(ctx, long_name);
  PROPAGATE(ctx, nullptr);
  auto* value = command->arguments.empty() ? nullptr
                                           : dynamic_cast<ConfigString*>(command->arguments[0]);
  if (!value) RAISE_INTERNAL_ERROR(ctx);
  return value;
}

// The configuration as text (write_config_text) with position in the
// options interview and interview_page: they hold what the profile and the
// words said, the file stores where the run's wizard is. Their values are
// swapped with the position's for the time of the writing only. False with
// the error pending when the text cannot be made.
[[nodiscard]] bool write_profile_text(thread_struct* ctx, const WizardPosition& position,
                                      bool with_comments, bool include_global_options,
                                      bool include_temporary_options,
                                      bool include_bookmark_filters, sstring& out,
                                      std::optional<StoredAction> stored_action = std::nullopt) {
  ConfigString* wizard = text_option_value(ctx, "interview");
  PROPAGATE(ctx, false);
  ConfigString* page = text_option_value(ctx, "interview_page");
  PROPAGATE(ctx, false);
  ConfigString stored_wizard(ctx, std::string(position.wizard).c_str());
  ConfigString stored_page(ctx, std::string(position.page).c_str());
  PROPAGATE(ctx, false);
  std::swap(wizard->content, stored_wizard.content);
  std::swap(page->content, stored_page.content);
  write_config_text(ctx, with_comments, include_global_options, include_temporary_options,
                    include_bookmark_filters, out, stored_action);
  std::swap(wizard->content, stored_wizard.content);
  std::swap(page->content, stored_page.content);
  return !ctx->error_pending;
}

// Saves the current configuration under name (write_config_file), placed as
// new_only says, with stored_action in place of configuration_mode's when
// given; false with the error pending when it is not saved.
[[nodiscard]] bool write_profile_file(thread_struct* ctx, const sstring& name,
                                      const WizardPosition& position, bool new_only,
                                      std::optional<StoredAction> stored_action = std::nullopt) {
  if (name.ends_with(' ')) {
    RAISE_ERROR(ctx, "{ERROR_CONFIG_NAME_ENDS_IN_SPACE}");
    return false;
  }
  config_struct* config = ctx->config;
  sstring default_config = get_default_config_pathname();
  bool browser = response_mode(ctx).browser;
  sstring path = name;
  if (browser && name != default_config && !name.contains('/')) {
    sstring folder = get_log_analysis_info_dir() + "Configs/";
    make_directory(ctx, folder.c_str(), true, config->configuration_directory_permissions);
    PROPAGATE(ctx, false);
    path = folder + name;
  }
  // A name that a request may have chosen stays inside the profile folders.
  if (browser && (name.contains("..") || !inside_profile_folders(path))) {
    RAISE_ERROR(ctx, "{ERROR_DIR_DIVIDER_IN_CGI}");
    return false;
  }
  bool temporary = name.contains("TempConfigs");
  sstring text;
  if (!write_profile_text(ctx, position, !temporary, name == default_config, temporary,
                          name.contains("Bookmarks"), text, stored_action))
    PROPAGATE(ctx, false);
  unsigned permissions = profile_file_permissions(ctx, path == default_config);
  // A temporary profile is rewritten by every report page of a session and
  // lives only as long as the session: waiting for the disk on each would hold
  // every page up behind the others' disk work.
  ProfileWrite how = new_only    ? ProfileWrite::NewOnly
                    : temporary ? ProfileWrite::Scratch
                                : ProfileWrite::Replace;
  replace_file(ctx, path, text, permissions, how, name);
  PROPAGATE(ctx, false);
  return true;
}

}  // namespace

void load_config_file(thread_struct* ctx, const sstring& name, ConfigMode mode) {
  load_named_config_file(ctx, name, mode, false);
  PROPAGATE(ctx);
}

sstring request_profile_name(thread_struct* ctx, const sstring& name) {
  if (!name.contains("TempConfigs/") ||
      file_exists(ctx, find_config_path(ctx, name, CONFIG_MODE_PROFILE).c_str()))
    return name;
  std::string path(name.c_str());
  std::string file = path.substr(path.rfind('/') + 1);
  if (file == "interview" || !is_valid_profile_name(file)) return name;
  sstring profile(file.c_str());
  return file_exists(ctx, (get_log_analysis_info_dir() + "Configs/" + profile).c_str()) ? profile
                                                                                       : name;
}

void load_request_config_file(thread_struct* ctx, const sstring& name, ConfigMode mode) {
  check_cgi_config_path(ctx, name);
  PROPAGATE(ctx);
  load_named_config_file(ctx, name, mode, true);
  PROPAGATE(ctx);
}

bool write_config_file(thread_struct* ctx, const sstring& name, const WizardPosition& position) {
  return write_profile_file(ctx, name, position, false);
}

bool write_config_file_with_action(thread_struct* ctx, const sstring& name,
                                   const WizardPosition& position,
                                   const StoredAction& stored_action) {
  return write_profile_file(ctx, name, position, false, stored_action);
}

bool create_config_file(thread_struct* ctx, const sstring& name, const WizardPosition& position) {
  return write_profile_file(ctx, name, position, true);
}

void check_cgi_config_path(thread_struct* ctx, const sstring& path) {
  sstring info = get_log_analysis_info_dir();
  bool allowed = !path.contains("..") &&
                 (!path.contains('/') || path.starts_with(info + "Configs/") ||
                  path.starts_with(info + "TempConfigs/") || path == info + "DefaultConfig");
  if (!allowed) RAISE_ERROR(ctx, "{ERROR_DIR_DIVIDER_IN_CGI}");
}

sstring create_numbered_config_file(thread_struct* ctx, const sstring& folder,
                                    const sstring& base, const WizardPosition& position) {
  sstring text;
  if (!write_profile_text(ctx, position, true, false, false, true, text)) PROPAGATE(ctx, sstring());
  sstring probe = folder + base;
  sstring temp_path;
  FILE* file = open_replacement_file(ctx, probe.c_str(), temp_path,
                                     profile_file_permissions(ctx, false));
  if (!file) {
    RAISE_ERROR_OF(ctx, system_error_kind(errno), "{ERROR_CREATE_FILE}", probe, errno_text(errno));
    return sstring();
  }
  bool written = fwrite(text.c_str(), 1, size_t(text.size()), file) == size_t(text.size());
  written = flush_replacement(file, ReplacementSync::Synced) && written;
  written = fclose(file) == 0 && written;
  if (!written) {
    int err = errno;
    sstring reason = errno_text(err);
    unlink(temp_path.c_str());
    RAISE_ERROR_OF(ctx, system_error_kind(err), "{ERROR_WRITE_FILE}", probe, reason);
    return sstring();
  }
  // link() never replaces: of two requests that found the same number free,
  // one gets it and the other goes on to the next.
  kill_point();
  sstring name;
  for (long n = 0;; n++) {
    name = base + "-" + sstring(std::to_string(n).c_str());
    sstring path = folder + name;
    if (link(temp_path.c_str(), path.c_str()) == 0) break;
    if (errno != EEXIST) {
      int err = errno;
      sstring reason = errno_text(err);
      unlink(temp_path.c_str());
      RAISE_ERROR_OF(ctx, system_error_kind(err), "{ERROR_CREATE_FILE}", path, reason);
      return sstring();
    }
  }
  unlink(temp_path.c_str());
  return name;
}
