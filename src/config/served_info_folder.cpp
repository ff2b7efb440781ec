// served_info_folder: see served_info_folder.h. Paths are compared after
// realpath, so a link into the document root (or out of it) counts where it
// leads.
#include "config/served_info_folder.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config/language_module.h"
#include "config/locate_log_analysis_info.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/get_hostname.h"
#include "core/login_sessions.h"
#include "core/make_directory.h"
#include "core/process_record.h"
#include "core/request_values.h"
#include "core/thread_struct.h"
#include "core/unix_socket.h"
#include "core/utilities.h"

namespace {

// Apache 2.4 and 2.2 both refuse every request for the folder with this file
// where its configuration lets the folder override (AllowOverride); Debian's
// does not, and other servers read no such file: the README gives the
// configuration that does.
constexpr const char* DENY_FILE_NAME = ".htaccess";
constexpr const char* DENY_FILE_TEXT =
    "<IfModule mod_authz_core.c>\n"
    "  Require all denied\n"
    "</IfModule>\n"
    "<IfModule !mod_authz_core.c>\n"
    "  Order allow,deny\n"
    "  Deny from all\n"
    "</IfModule>\n";

// A probe request carries a value of its own in this header; the web server
// passes it on as the variable. The probe's file is named after the value and
// exists only while the probe runs, so a request is a probe only when the
// file of its value exists.
constexpr const char* PROBE_HEADER = "X-Brindle-Folder-Probe";
constexpr const char* PROBE_VARIABLE = "HTTP_X_BRINDLE_FOLDER_PROBE";
constexpr const char* PROBE_FILE_PREFIX = "ServedProbe-";
constexpr size_t PROBE_VALUE_LENGTH = 32;
// A probe found nothing served: the next probe waits this long.
constexpr const char* NOT_SERVED_FILE = "IPC/NotServed";
constexpr time_t NOT_SERVED_SECONDS = 3600;
constexpr int PROBE_WAIT_MILLISECONDS = 3000;
constexpr size_t PROBE_ANSWER_LIMIT = 65536;
// A folder deeper than this has more addresses than one run asks: the check
// cannot be made.
constexpr size_t MAX_PROBED_ADDRESSES = 32;
// When the web server cannot be asked: the file the administrator creates
// from the shell once the addresses are known to refuse, and the file those
// addresses are tried with.
constexpr const char* CONFIRMATION_FILE = "NotServedConfirmed";
constexpr const char* CHECK_FILE = "ServedCheck";
constexpr const char* CHECK_FILE_TEXT =
    "A browser that shows this text got it from the web server: deny every request into this "
    "folder.\n";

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
// Whether this call wrote it.
bool write_deny_file(thread_struct* ctx, const sstring& info) {
  sstring path = info + DENY_FILE_NAME;
  if (file_exists(ctx, path.c_str())) return false;
  create_file_with_permissions(ctx, path.c_str(), DENY_FILE_TEXT, 0644);
  if (!ctx->error_pending) return true;
  reset_error_state(ctx);
  return false;
}

// Whether this request is a probe made by this program: its header's value is
// one a probe of this folder made, and that probe still runs.
bool is_own_probe(thread_struct* ctx, const sstring& info) {
  const char* value = getenv(PROBE_VARIABLE);
  if (!value || strlen(value) != PROBE_VALUE_LENGTH ||
      strspn(value, "0123456789abcdef") != PROBE_VALUE_LENGTH)
    return false;
  return file_exists(ctx, (info + PROBE_FILE_PREFIX + value).c_str());
}

// Whether the folder lies inside the document root: under Apache, whose
// DOCUMENT_ROOT is always the site's, whenever it is given; elsewhere only
// when the script is reached through that root (lighttpd gives an aliased
// CGI folder's own folder as DOCUMENT_ROOT). The root's real path in root.
bool inside_document_root(const std::string& folder, std::string& root) {
  const char* document_root = getenv("DOCUMENT_ROOT");
  if (!document_root || !*document_root) return false;
  const char* software = getenv("SERVER_SOFTWARE");
  const char* script_name = getenv("SCRIPT_NAME");
  const char* script_file = getenv("SCRIPT_FILENAME");
  bool apache = software && strncmp(software, "Apache", 6) == 0;
  bool through_root = script_name && script_file &&
                      real_path((std::string(document_root) + "/" + script_name).c_str()) ==
                          real_path(script_file);
  if (!apache && !through_root) return false;
  root = real_path(document_root);
  return lies_within(folder, root);
}

// The Host of a probe: the request's own (the web server chose this site by
// it), or the server's address when the request names none a header may hold.
std::string probe_host(const std::string& server) {
  const char* host = getenv("HTTP_HOST");
  if (host && *host && strlen(host) < 256) {
    bool plain = true;
    for (const char* c = host; *c; c++) plain = plain && *c > ' ' && *c < 127;
    if (plain) return host;
  }
  return host_form_of_address(server);
}

// The web server's answer to a GET of address (its headers and up to 64 KB of
// its body); "" without a connection.
std::string ask_web_server(thread_struct* ctx, const std::string& server, int port,
                           const std::string& host, const std::string& address,
                           const char* probe_value) {
  UnixSocket socket(ctx, server.c_str(), port, 0, 0);
  if (ctx->error_pending) reset_error_state(ctx);
  if (socket.failed) return "";
  socket.read_wait_milliseconds = socket.write_stall_milliseconds = PROBE_WAIT_MILLISECONDS;
  std::string request = "GET " + address + " HTTP/1.0\r\nHost: " + host + "\r\n" + PROBE_HEADER +
                        ": " + probe_value + "\r\nConnection: close\r\n\r\n";
  if (!socket.write_all(request.data(), int(request.size()))) return "";
  std::string answer;
  while (answer.size() < PROBE_ANSWER_LIMIT) {
    sstring piece = socket.read_available(1);
    if (piece.empty()) break;
    answer += piece.c_str();
  }
  socket.close();
  return answer;
}

// The outcome of asking the web server: the address that handed out the
// probe's file, or the language key of why the question could not be asked.
struct ProbeOutcome {
  ProbeVerdict verdict = ProbeVerdict::Unknown;
  std::string address;
  const char* reason = nullptr;
};

// Whether the request came over HTTPS, which the probe does not speak.
bool request_over_https() {
  const char* https = getenv("HTTPS");
  const char* scheme = getenv("REQUEST_SCHEME");
  return (https && *https && strcasecmp(https, "off") != 0) ||
         (scheme && strcasecmp(scheme, "https") == 0);
}

// Asks the web server in front of this run for a probe file of random text
// at each of addresses.
ProbeOutcome probe_web_server(thread_struct* ctx, const sstring& info,
                              const std::vector<std::string>& addresses) {
  ProbeOutcome outcome;
  std::string server = cgi_server_address();
  const char* port = getenv("SERVER_PORT");
  if (request_over_https()) {
    outcome.reason = "{INFO_FOLDER_CHECK_HTTPS}";
    return outcome;
  }
  if (server.empty() || !port || atoi(port) <= 0) {
    outcome.reason = "{INFO_FOLDER_CHECK_NO_ADDRESS}";
    return outcome;
  }
  outcome.reason = "{INFO_FOLDER_CHECK_NO_ANSWER}";
  if (addresses.empty() || addresses.size() > MAX_PROBED_ADDRESSES) return outcome;
  sstring value = new_random_token(ctx);
  sstring text = new_random_token(ctx);
  if (ctx->error_pending) {
    reset_error_state(ctx);
    return outcome;
  }
  // The probe's file is the probe's own: made exclusively under its value.
  std::string name = std::string(PROBE_FILE_PREFIX) + value.c_str();
  sstring probe = info + name.c_str();
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return outcome;
  bool written = write(fd, text.c_str(), size_t(text.size())) == ssize_t(text.size());
  fchmod(fd, 0644);
  close(fd);
  std::string host = probe_host(server);
  bool unknown = !written;
  for (size_t i = 0; written && i < addresses.size(); i++) {
    std::string answer = ask_web_server(ctx, server, atoi(port), host, addresses[i] + name, value.c_str());
    ProbeVerdict verdict = probe_verdict(answer, text.c_str());
    if (verdict == ProbeVerdict::Served) {
      outcome.verdict = verdict;
      outcome.address = addresses[i] + name;
      break;
    }
    unknown = unknown || verdict == ProbeVerdict::Unknown;
  }
  unlink(probe.c_str());
  if (outcome.verdict != ProbeVerdict::Served && !unknown) outcome.verdict = ProbeVerdict::NotServed;
  return outcome;
}

// Whether a probe found the folder not served within the hour, once the
// administrator's password exists (the first run always asks).
bool recently_not_served(thread_struct* ctx, const sstring& info) {
  struct stat checked;
  return file_exists(ctx, (info + "AdminPassword").c_str()) &&
         stat((info + NOT_SERVED_FILE).c_str(), &checked) == 0 &&
         time(nullptr) - checked.st_mtime < NOT_SERVED_SECONDS;
}

void remember_not_served(thread_struct* ctx, const sstring& info) {
  make_directory(ctx, (info + "IPC").c_str(), false, 0700);
  create_file_with_permissions(ctx, (info + NOT_SERVED_FILE).c_str(), "", 0600);
  if (ctx->error_pending) reset_error_state(ctx);
}

// The full addresses the administrator tries the check file at, separated by
// ", ".
std::string check_file_urls(const std::vector<std::string>& addresses) {
  std::string server = cgi_server_address();
  std::string scheme = request_over_https() ? "https://" : "http://";
  std::string host = probe_host(server.empty() ? "HOST" : server);
  std::string urls;
  for (const std::string& address : addresses)
    urls += (urls.empty() ? "" : ", ") + scheme + host + address + CHECK_FILE;
  return urls;
}

// The refusal of a run that could not ask the web server: the check file the
// administrator tries, and the page that says how to confirm.
void refuse_unchecked_folder(thread_struct* ctx, const sstring& info, const std::string& folder,
                             const std::vector<std::string>& addresses, const char* reason) {
  create_file_with_permissions(ctx, (info + CHECK_FILE).c_str(), CHECK_FILE_TEXT, 0644);
  if (ctx->error_pending) reset_error_state(ctx);
  sstring why = expand_text(ctx, reason);
  PROPAGATE(ctx);
  const char* user = running_user_name();
  std::string confirmation = folder + "/" + CONFIRMATION_FILE;
  RAISE_ERROR(ctx, "{ERROR_INFO_FOLDER_UNCHECKED}", folder.c_str(), why.c_str(),
              check_file_urls(addresses).c_str(), confirmation.c_str(),
              user ? user : std::to_string(geteuid()).c_str());
}

}  // namespace

std::vector<std::string> info_folder_addresses(const std::string& folder, const char* script_name) {
  std::vector<std::string> addresses;
  if (folder.empty() || folder[0] != '/') return addresses;
  std::string path = folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
  auto add = [&](const std::string& address) {
    for (const std::string& known : addresses)
      if (known == address) return;
    addresses.push_back(address);
  };
  if (script_name && script_name[0] == '/' && !path.empty()) {
    std::string beside(script_name);
    beside.erase(beside.rfind('/') + 1);
    add(beside + path.substr(path.rfind('/') + 1) + "/");
  }
  for (size_t slash = 0; slash != std::string::npos && slash < path.size();
       slash = path.find('/', slash + 1))
    add(path.substr(slash) + "/");
  return addresses;
}

ProbeVerdict probe_verdict(std::string_view answer, std::string_view text) {
  if (!text.empty() && answer.find(text) != std::string_view::npos) return ProbeVerdict::Served;
  // "HTTP/1.x NNN ..."
  if (answer.size() < 12 || answer.substr(0, 7) != "HTTP/1." || answer[8] != ' ')
    return ProbeVerdict::Unknown;
  std::string_view status = answer.substr(9, 3);
  for (char c : status)
    if (c < '0' || c > '9') return ProbeVerdict::Unknown;
  if (status[0] == '3' || status == "400" || status[0] < '2' || status[0] > '5')
    return ProbeVerdict::Unknown;
  return ProbeVerdict::NotServed;
}

void refuse_served_info_folder(thread_struct* ctx) {
  ResponseMode mode = response_mode(ctx);
  if (!mode.browser || mode.web_server) return;
  locate_log_analysis_info(ctx, true);
  PROPAGATE(ctx);
  sstring info = get_log_analysis_info_dir();
  std::string folder = real_path(info.c_str());
  if (folder.empty()) return;  // no folder yet: the set-up asks for one
  if (is_own_probe(ctx, info)) {
    process_record().log_analysis_info_sealed = 1;
    RAISE_ERROR(ctx, "{ERROR_INFO_FOLDER_PROBE}");
    return;
  }
  // A deny file this run wrote that did not keep the folder from being
  // served goes again: a folder found served keeps nothing the refusal does
  // not need.
  bool deny_file_written = write_deny_file(ctx, info);
  auto seal = [&] {
    process_record().log_analysis_info_sealed = 1;
    if (deny_file_written) unlink((info + DENY_FILE_NAME).c_str());
  };
  std::string root;
  if (inside_document_root(folder, root)) {
    seal();
    RAISE_ERROR(ctx, "{ERROR_INFO_FOLDER_SERVED}", folder.c_str(), root.c_str());
    return;
  }
  // Any other mapping (an alias of another name, a folder of the web site's
  // own) shows itself only by asking the web server.
  if (recently_not_served(ctx, info)) return;
  std::vector<std::string> addresses = info_folder_addresses(folder, getenv("SCRIPT_NAME"));
  ProbeOutcome outcome = probe_web_server(ctx, info, addresses);
  if (outcome.verdict == ProbeVerdict::Served) {
    seal();
    RAISE_ERROR(ctx, "{ERROR_INFO_FOLDER_ANSWERS}", folder.c_str(), outcome.address.c_str());
    return;
  }
  if (outcome.verdict == ProbeVerdict::NotServed) {
    remember_not_served(ctx, info);
    return;
  }
  if (file_exists(ctx, (info + CONFIRMATION_FILE).c_str())) {
    unlink((info + CHECK_FILE).c_str());
    return;
  }
  // The deny file stays: it may be what keeps the folder from being served.
  process_record().log_analysis_info_sealed = 1;
  refuse_unchecked_folder(ctx, info, folder, addresses, outcome.reason);
}
