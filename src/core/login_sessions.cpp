// The file-backed store of login sessions: one small owner-only text file per
// session in LogAnalysisInfo/LoginSessions, named by the MD5 digest of the
// token so that the folder's listing reveals no token. Records are replaced
// through a temporary name (rename), so no lock is needed between threads or
// processes; only a form secret the disk could not take is kept in the
// process, under its own lock. Every read, write and removal works by descriptor from the
// folder, which is never reached through a link. Must not keep a token or a password anywhere else.
#include "core/login_sessions.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/debug_output.h"
#include "core/errors.h"
#include "core/folder_handles.h"
#include "core/md5.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "core/utilities.h"

namespace {

constexpr unsigned SESSION_FILE_PERMISSIONS = 0600;
constexpr int SESSION_FOLDER_PERMISSIONS = 0700;
constexpr size_t SESSION_FILE_LIMIT = 64 * 1024;

constexpr const char* SESSION_FOLDER = "LoginSessions";
constexpr const char* FORM_SECRET_FILE = "FormSecret";

// The session folder, opened from LogAnalysisInfo without following a link:
// a planted link must never lead the expiry's deletions or the records
// elsewhere. Invalid (errno set) when it is missing, not a folder or a link;
// with create a missing one is made.
FolderHandle open_session_folder(bool create) {
  FolderHandle info = open_folder(get_log_analysis_info_dir().c_str());
  return open_subfolder(info, SESSION_FOLDER, create, SESSION_FOLDER_PERMISSIONS);
}

sstring session_name(std::string_view token) { return md5_hex_of_buffer(token.data(), token.size()); }

bool storable(const sstring& name) { return !name.contains('\n') && !name.contains('\r'); }

std::string session_text(const LoginSession& session) {
  std::string text = "expires " + std::to_string(static_cast<long long>(session.expires)) + "\n";
  text += std::string("user ") + session.user.c_str() + "\n";
  text += session.administrator ? "administrator 1\n" : "administrator 0\n";
  for (const sstring& profile : session.profiles)
    if (storable(profile)) text += std::string("profile ") + profile.c_str() + "\n";
  return text;
}

bool parse_session_text(const std::string& text, LoginSession& session) {
  session = LoginSession();
  bool have_expiry = false, have_user = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) return false;  // a record always ends in a line end
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t blank = line.find(' ');
    if (blank == std::string::npos) return false;
    std::string key = line.substr(0, blank), value = line.substr(blank + 1);
    if (key == "expires") {
      char* rest = nullptr;
      long long expires = strtoll(value.c_str(), &rest, 10);
      if (value.empty() || *rest) return false;
      session.expires = time_t(expires);
      have_expiry = true;
    } else if (key == "user") {
      session.user = value.c_str();
      have_user = !value.empty();
    } else if (key == "administrator") {
      session.administrator = value == "1";
    } else if (key == "profile") {
      session.profiles.push_back(value.c_str());
    }
  }
  return have_expiry && have_user;
}

void write_session(thread_struct* ctx, std::string_view token, const LoginSession& session) {
  FolderHandle folder = open_session_folder(true);
  sstring name = session_name(token);
  if (!folder.valid()) {
    RAISE_ERROR_OF(ctx, system_error_kind(errno), "{ERROR_CREATE_DIRECTORY}",
                   get_log_analysis_info_dir() + SESSION_FOLDER, errno_text(errno));
    return;
  }
  std::string text = session_text(session), temp_name;
  FILE* file = open_replacement_at(folder, name.c_str(), temp_name, SESSION_FILE_PERMISSIONS);
  bool written = file && finish_replacement_at(folder, file, temp_name, name.c_str(),
                                               fwrite(text.data(), 1, text.size(), file) == text.size());
  if (!written)
    RAISE_ERROR_OF(ctx, system_error_kind(errno), "{ERROR_WRITE_FILE}",
                   get_log_analysis_info_dir() + SESSION_FOLDER + "/" + name, errno_text(errno));
}

// Removes the records that expired before now.
void remove_expired_sessions(time_t now) {
  FolderHandle folder = open_session_folder(false);
  std::vector<std::string> names;
  if (!folder.valid() || !list_folder_names(folder, names)) return;
  for (const std::string& name : names) {
    // Hidden names are records still being written.
    if (name[0] == '.') continue;
    std::string text;
    LoginSession session;
    if (read_small_file_at(folder, name.c_str(), text, SESSION_FILE_LIMIT) &&
        parse_session_text(text, session) && session.expires > now)
      continue;
    unlinkat(folder.fd(), name.c_str(), 0);
  }
}

// 128 random bits as 32 lower-case hex digits; false with the error pending.
bool random_hex_token(thread_struct* ctx, char (&token)[33]) {
  unsigned char random[16];
  size_t got = 0;
  while (got < sizeof random) {
    ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      RAISE_ERROR(ctx, "{ERROR_NO_RANDOM_BYTES}", strerror(errno));
      return false;
    }
    got += size_t(n);
  }
  static const char HEX[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof random; i++) {
    token[2 * i] = HEX[random[i] >> 4];
    token[2 * i + 1] = HEX[random[i] & 15];
  }
  token[32] = 0;
  return true;
}

// A disk that cannot take the secret (full, read-only) leaves the process a
// secret of its own: the forms it shows work until it ends. The problem is
// named once, when that secret is made.
std::mutex process_secret_lock;
sstring process_secret;  // guarded by process_secret_lock

sstring secret_of_this_process(thread_struct* ctx, const char* made, const sstring& problem) {
  std::lock_guard<std::mutex> hold(process_secret_lock);
  if (process_secret.empty()) {
    process_secret = made;
    write_debug_line(ctx, DEBUG_ALWAYS, (problem + "\n").c_str());
  }
  return process_secret;
}

// The installation's form secret. A new one is written under a temporary name
// and linked into place, which fails when another request made one first:
// every request then reads the same whole secret.
sstring form_secret(thread_struct* ctx) {
  FolderHandle info = open_folder(get_log_analysis_info_dir().c_str());
  std::string text;
  if (info.valid() && read_small_file_at(info, FORM_SECRET_FILE, text, 64) &&
      is_session_token(text))
    return sstring(text.c_str());
  char secret[33];
  if (!random_hex_token(ctx, secret)) return sstring();
  std::string temp_name;
  FILE* file = info.valid() ? open_replacement_at(info, ".FormSecret.new", temp_name,
                                                  SESSION_FILE_PERMISSIONS)
                            : nullptr;
  bool written = file && fwrite(secret, 1, 32, file) == 32;
  if (file && fclose(file) != 0) written = false;
  if (written && linkat(info.fd(), temp_name.c_str(), info.fd(), FORM_SECRET_FILE, 0) != 0 &&
      errno != EEXIST)
    written = false;
  int saved_errno = errno;
  if (file) unlinkat(info.fd(), temp_name.c_str(), 0);
  text.clear();
  if (written && read_small_file_at(info, FORM_SECRET_FILE, text, 64) && is_session_token(text))
    return sstring(text.c_str());
  RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", get_log_analysis_info_dir() + FORM_SECRET_FILE,
              errno_text(written ? errno : saved_errno));
  take_error_message(ctx);
  sstring problem = ctx->error_message;
  if (!drop_write_failure(ctx)) return sstring();
  return secret_of_this_process(ctx, secret, problem);
}

}  // namespace

bool is_session_token(std::string_view token) {
  if (token.size() != 32) return false;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

sstring new_random_token(thread_struct* ctx) {
  char token[33];
  if (!random_hex_token(ctx, token)) return sstring();
  return sstring(token);
}

sstring create_login_session(thread_struct* ctx, LoginSession& session, time_t now,
                             time_t lifetime) {
  sstring token = new_random_token(ctx);
  PROPAGATE(ctx, sstring());
  remove_expired_sessions(now);
  session.expires = now + lifetime;
  write_session(ctx, token.c_str(), session);
  PROPAGATE(ctx, sstring());
  return token;
}

void update_login_session(thread_struct* ctx, std::string_view token, const LoginSession& session) {
  if (!is_session_token(token)) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  write_session(ctx, token, session);
  PROPAGATE(ctx);
}

bool find_login_session(thread_struct*, std::string_view token, time_t now,
                        LoginSession& session) {
  if (!is_session_token(token)) return false;
  FolderHandle folder = open_session_folder(false);
  sstring name = session_name(token);
  std::string text;
  if (!folder.valid() || !read_small_file_at(folder, name.c_str(), text, SESSION_FILE_LIMIT))
    return false;
  if (!parse_session_text(text, session)) return false;
  if (session.expires <= now) {
    unlinkat(folder.fd(), name.c_str(), 0);
    return false;
  }
  return true;
}

void end_login_session(thread_struct*, std::string_view token) {
  if (!is_session_token(token)) return;
  FolderHandle folder = open_session_folder(false);
  if (folder.valid()) unlinkat(folder.fd(), session_name(token).c_str(), 0);
}

sstring anti_forgery_token(thread_struct* ctx, std::string_view session_token) {
  sstring secret = form_secret(ctx);
  PROPAGATE(ctx, sstring());
  return md5_hex_of_string(secret + "\n" + sstring(session_token.data(), int(session_token.size())));
}
