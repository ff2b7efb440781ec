// served_info_folder: see served_info_folder.h. Paths are compared after
// realpath, so a link into the document root (or out of it) counts where it
// leads.
#include "engine/served_info_folder.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/errors.h"
#include "core/login_sessions.h"
#include "core/make_directory.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "core/unix_socket.h"
#include "core/utilities.h"
#include "web/response_record.h"

namespace {

// Apache 2.4 and 2.2 both refuse every request for the folder with this file;
// servers that read no such file need the configuration the README gives.
constexpr const char* DENY_FILE_NAME = ".htaccess";
constexpr const char* DENY_FILE_TEXT =
    "# Written by Brindle: nothing in this folder is for the web.\n"
    "<IfModule mod_authz_core.c>\n"
    "  Require all denied\n"
    "</IfModule>\n"
    "<IfModule !mod_authz_core.c>\n"
    "  Order allow,deny\n"
    "  Deny from all\n"
    "</IfModule>\n";

std::string real_path(const char* path) {
  char full[PATH_MAX];
  return realpath(path, full) ? std::string(full) : std::string();
}

// Whether path is folder or lies below it (both real paths).
bool lies_within(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.empty()) return false;
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

// A folder the run cannot write is reported by the run's own work; the deny
// file is only a second wall, so its failure is not an error of the request.
void write_deny_file(thread_struct* ctx, const sstring& info) {
  sstring path = info + DENY_FILE_NAME;
  if (file_exists(ctx, path.c_str())) return;
  create_file_with_permissions(ctx, path.c_str(), DENY_FILE_TEXT, 0644);
  if (ctx->error_pending) reset_error_state(ctx);
}

// The header a probe request carries, and what the web server passes on of
// it: a probe that reaches this program is answered without probing again.
constexpr const char* PROBE_HEADER = "X-Brindle-Folder-Probe";
constexpr const char* PROBE_VARIABLE = "HTTP_X_BRINDLE_FOLDER_PROBE";
constexpr const char* PROBE_FILE_NAME = "ServedProbe";
// A probe found nothing served: the next probe waits this long.
constexpr const char* NOT_SERVED_FILE = "IPC/NotServed";
constexpr time_t NOT_SERVED_SECONDS = 3600;
constexpr int PROBE_WAIT_MILLISECONDS = 3000;

// Whether the web server in front of this run can be asked: its address is
// in the environment, and the request did not come over HTTPS (this program
// speaks plain HTTP only).
bool web_server_askable() {
  const char* address = getenv("SERVER_ADDR");
  const char* port = getenv("SERVER_PORT");
  const char* https = getenv("HTTPS");
  return address && *address && port && atoi(port) > 0 && !(https && strcasecmp(https, "off") != 0);
}

// The answer of the web server in front of this run to a GET of path (its
// headers and up to 64 KB of its body); "" without a connection.
std::string ask_web_server(thread_struct* ctx, const std::string& path) {
  const char* address = getenv("SERVER_ADDR");
  const char* host = getenv("HTTP_HOST");
  UnixSocket socket(ctx, address, atoi(getenv("SERVER_PORT")), 0, 0);
  if (socket.failed) return "";
  socket.read_wait_milliseconds = socket.write_stall_milliseconds = PROBE_WAIT_MILLISECONDS;
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + (host ? host : address) + "\r\n" +
                        PROBE_HEADER + ": 1\r\nConnection: close\r\n\r\n";
  if (!socket.write_all(request.data(), int(request.size()))) return "";
  std::string answer;
  while (answer.size() < 65536) {
    sstring piece = socket.read_available(1);
    if (piece.empty()) break;
    answer += piece.c_str();
  }
  return answer;
}

// Whether the web server hands out a file of the folder at the address
// beside the script's: a probe file of random text is written there and
// asked for. An answer is remembered for an hour while it is no; the first
// run (no administrator password yet) always asks.
bool info_folder_answers(thread_struct* ctx, const sstring& info, std::string& address) {
  const char* script = getenv("SCRIPT_NAME");
  if (!script || script[0] != '/' || getenv(PROBE_VARIABLE) || !web_server_askable()) return false;
  struct stat checked;
  sstring marker = info + NOT_SERVED_FILE;
  if (file_exists(ctx, (info + "AdminPassword").c_str()) && stat(marker.c_str(), &checked) == 0 &&
      time(nullptr) - checked.st_mtime < NOT_SERVED_SECONDS)
    return false;
  sstring text = new_random_token(ctx);
  if (ctx->error_pending) {
    reset_error_state(ctx);
    return false;
  }
  sstring probe = info + PROBE_FILE_NAME;
  create_file_with_permissions(ctx, probe.c_str(), text.c_str(), 0644);
  if (ctx->error_pending) {
    reset_error_state(ctx);
    return false;
  }
  std::string folder(script);
  folder.erase(folder.rfind('/') + 1);
  address = folder + "LogAnalysisInfo/" + PROBE_FILE_NAME;
  std::string answer = ask_web_server(ctx, address);
  unlink(probe.c_str());
  if (answer.find(text.c_str()) != std::string::npos) return true;
  make_directory(ctx, (info + "IPC").c_str(), false, 0700);
  create_file_with_permissions(ctx, marker.c_str(), "", 0600);
  if (ctx->error_pending) reset_error_state(ctx);
  return false;
}

}  // namespace

void refuse_served_info_folder(thread_struct* ctx) {
  const ResponseRecord& response = response_record(ctx);
  if (!response.browser_mode || response.web_server_mode) return;
  sstring info = get_log_analysis_info_dir();
  write_deny_file(ctx, info);
  std::string folder = real_path(info.c_str());
  const char* document_root = getenv("DOCUMENT_ROOT");
  const char* script_name = getenv("SCRIPT_NAME");
  const char* script_file = getenv("SCRIPT_FILENAME");
  // Only a script reached through the document tree tells where that tree
  // is: for an aliased CGI folder lighttpd gives the alias's folder as
  // DOCUMENT_ROOT, which its configuration may keep from serving files.
  if (document_root && *document_root && script_name && script_file &&
      real_path((std::string(document_root) + "/" + script_name).c_str()) == real_path(script_file)) {
    std::string root = real_path(document_root);
    if (lies_within(folder, root)) {
      RAISE_ERROR(ctx, "{ERROR_INFO_FOLDER_SERVED}", folder.c_str(), root.c_str());
      return;
    }
  }
  // Any other mapping (an alias, a folder of the web site's own) shows
  // itself only by asking the web server.
  std::string address;
  if (info_folder_answers(ctx, info, address))
    RAISE_ERROR(ctx, "{ERROR_INFO_FOLDER_ANSWERS}", folder.c_str(), address.c_str());
}
