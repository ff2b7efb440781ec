// Answers of the built-in web server that need no unit of work of their own:
// GIF images and status pages, written through the response writer of the
// worker's own globals record; and the WebServerAccessLog, whose open file is
// the one shared state here, guarded by access_log_lock (see the lock order in
// docs/architecture.md). Files are read only below WebServerRoot.
#include "web/web_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config_struct.h"
#include "config/run_folders.h"
#include "config/text_expander.h"
#include "core/globals_struct.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/pisocket.h"
#include "core/pithreads.h"
#include "core/process_record.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "web/request_record.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/response_record.h"
#include "web/response_writer.h"
#include "web/progress_state.h"

namespace {

// The largest image served; a bigger file is refused as missing.
constexpr off_t STATIC_FILE_LIMIT = 64L * 1024 * 1024;
constexpr size_t STATIC_PATH_LIMIT = 4096;

LockRecord access_log_lock;
FILE* access_log_file = nullptr;  // guarded by access_log_lock
sstring access_log_path;          // guarded by access_log_lock

// A path that may name a file below WebServerRoot: absolute, no "." or ".."
// segment, no backslash or control character.
bool static_path_acceptable(std::string_view path) {
  if (path.empty() || path[0] != '/' || path.size() > STATIC_PATH_LIMIT) return false;
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == 0x7f) return false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

// Opens the file of path below root, refusing anything whose real location
// (after links) lies outside root; that location in real_path. -1 when there
// is no such regular file.
int open_below_root(const sstring& root, std::string_view path, off_t& size,
                    std::string& real_path) {
  char real_root[PATH_MAX];
  if (!realpath(root.c_str(), real_root)) return -1;
  std::string name = std::string(root.c_str()) + std::string(path);
  char real_file[PATH_MAX];
  if (!realpath(name.c_str(), real_file)) return -1;
  size_t root_length = strlen(real_root);
  if (strncmp(real_file, real_root, root_length) != 0 || real_file[root_length] != '/') return -1;
  int fd = open(real_file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > STATIC_FILE_LIMIT) {
    close(fd);
    return -1;
  }
  size = info.st_size;
  real_path = real_file;
  return fd;
}

// Whether the picture at real_path may go to the requester: a page's picture
// only as the record beside it allows, anything else always.
bool picture_shown(const std::string& real_path, const PictureAccess& may_see) {
  if (!is_page_picture_path(real_path)) return true;
  PictureOwner owner;
  return read_picture_owner(real_path.substr(0, real_path.rfind('/') + 1), owner) &&
         may_see(owner);
}

// The status text of a HEAD answer is over once the header went: the response
// writer ends such a run with the orderly exit, which is no failure here.
void clear_orderly_exit(thread_struct* ctx) {
  if (!ctx->error_pending) return;
  take_error_message(ctx);
  if (ctx->error_message.starts_with(NO_ERROR_EXIT))
    reset_error_state(ctx);
  else
    ctx->error_pending = 1;
}

void answer_not_found(thread_struct* ctx, std::string_view path, bool head) {
  std::string body =
      html_string(html::raw("<HTML><HEAD>\n<TITLE>404 Not Found</TITLE>\n</HEAD><BODY>\n"
                            "<H1>Not Found</H1>\nThe requested URL "),
                  html::text(path),
                  html::raw(" was not found on this server.<P>\n</BODY></HTML>\n"));
  bool close = ctx->connection->close_after_response;
  write_response_header(ctx, "404 Not Found", "text/html", long(body.size()), close);
  // A HEAD answer is its header: a body would be read as the next answer.
  if (head) {
    clear_orderly_exit(ctx);
    return;
  }
  PROPAGATE(ctx);
  append_to_response(ctx, body);
  end_response(ctx, false);
  PROPAGATE(ctx);
}

// Writes bytes of fd (size of them) as the body.
void send_file_body(thread_struct* ctx, int fd, off_t size) {
  char block[16384];
  off_t left = size;
  while (left > 0) {
    ssize_t n = read(fd, block, size_t(left < off_t(sizeof block) ? left : off_t(sizeof block)));
    if (n <= 0) break;  // a file that shrank: the peer sees a short body and closes
    append_to_response(ctx, std::string_view(block, size_t(n)));
    left -= n;
  }
  if (left > 0 && ctx->connection) ctx->connection->close_after_response = 1;
}

}  // namespace

void begin_server_response(thread_struct* ctx, PISocket* socket, const HttpRequest& request) {
  globals_struct* g = ctx->globals;
  ctx->connection = socket;
  ctx->response_sink = ResponseSinkState();
  response_record(g).browser_mode = 1;
  response_record(g).web_server_mode = 1;
  response_record(g).web_request = 1;
  response_record(g).live_output = 1;
  response_record(g).response_started = 0;
  response_record(g).response_ended = 0;
  progress_state(g).inline_progress_started = 0;
  response_record(g).capture_buffer = nullptr;
  request_record(ctx).method = std::string(request.method).c_str();
  socket->version_1_1 = request.http11 ? 1 : 0;
  socket->chunked = 0;
  socket->close_after_response = request.keep_alive ? 0 : 1;
}

bool serve_static_file(thread_struct* ctx, const HttpRequest& request, PISocket* socket,
                       const PictureAccess& may_see) {
  bool head = request.method == "HEAD";
  if (request.method != "GET" && !head) return false;
  std::string_view path = request.target;
  if (path.size() < 4 || path.substr(path.size() - 4) != ".gif") return false;
  begin_server_response(ctx, socket, request);
  off_t size = 0;
  int fd = -1;
  std::string real_path;
  if (static_path_acceptable(path))
    fd = open_below_root(get_log_analysis_info_dir() + "WebServerRoot", path, size, real_path);
  // A picture kept from this requester is answered as one that is not there.
  if (fd >= 0 && !picture_shown(real_path, may_see)) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    answer_not_found(ctx, path, head);
  } else {
    write_response_header(ctx, "200 OK", "image/gif", long(size),
                          socket->close_after_response != 0);
    if (head) {
      clear_orderly_exit(ctx);
    } else if (!ctx->error_pending) {
      send_file_body(ctx, fd, size);
      end_response(ctx, false);
    }
    close(fd);
  }
  PROPAGATE(ctx, true);
  return true;
}

namespace {

// The value the query words of target give show_advanced_progress_info: 1 for
// the words "sapi" "t", 0 for "sapi" "f", -1 without either. Words are the
// "+"-separated pieces of the query; text elsewhere in the request (a header,
// the path, part of another word) never counts.
int advanced_progress_word(std::string_view target) {
  size_t question = target.find('?');
  if (question == std::string_view::npos) return -1;
  std::string_view query = target.substr(question + 1);
  std::string_view previous;
  int value = -1;
  for (;;) {
    size_t plus = query.find('+');
    std::string_view word = query.substr(0, plus);
    if (previous == "sapi" && (word == "t" || word == "f")) value = word == "t" ? 1 : 0;
    if (plus == std::string_view::npos) return value;
    previous = word;
    query.remove_prefix(plus + 1);
  }
}

}  // namespace

bool is_status_page_request(const HttpRequest& request) {
  return request.method == "GET" && request.target.find("scs+__id_") != std::string_view::npos;
}

bool serve_special_get(thread_struct* ctx, const HttpRequest& request, PISocket* socket,
                       const TaskRequester& requester) {
  if (!is_status_page_request(request)) return false;
  std::string_view target = request.target;
  size_t at = target.find("scs+__id_");
  std::string id_text(target.substr(at + 9, 24));
  TaskId task_id = strtoul(id_text.c_str(), nullptr, 10);
  sstring content_type;
  char* page = copy_status_page(ctx, task_id, content_type, requester);
  PROPAGATE(ctx, true);
  int advanced = advanced_progress_word(target);
  if (advanced >= 0) {
    MutexLockHolder hold(ctx, &thread_counter_lock);
    for (globals_struct* task : process_record().all_globals)
      if (task->task_id == task_id && task->config && requester_may_reach(requester, task->requester))
        task->config->show_advanced_progress_info = advanced;
  }
  begin_server_response(ctx, socket, request);
  std::string text;
  if (page) {
    text = page;
    SFREE(page);
  } else {
    const char* expanded = expand_text(ctx, fixed_page(FixedPage::ProgressNotFound));
    PROPAGATE(ctx, true);
    text = expanded;
  }
  if (content_type.empty()) content_type = "text/html";
  write_response_header(ctx, "200 OK", content_type.c_str(), long(text.size()),
                        socket->close_after_response != 0);
  PROPAGATE(ctx, true);
  append_to_response(ctx, text);
  end_response(ctx, false);
  PROPAGATE(ctx, true);
  return true;
}

std::string format_access_log_line(const AccessLogEntry& entry) {
  auto add_text = [](std::string& line, std::string_view text) {
    for (char c : text) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f || c == '"' || c == '\\') {
        char escaped[8];
        snprintf(escaped, sizeof escaped, "\\x%02X", u);
        line += escaped;
      } else {
        line += c;
      }
    }
  };
  std::string line;
  add_text(line, entry.client.empty() ? std::string_view("-") : entry.client);
  struct tm local;
  localtime_r(&entry.when, &local);
  char stamp[64];
  strftime(stamp, sizeof stamp, " - - [%d/%b/%Y:%H:%M:%S %z] \"", &local);
  line += stamp;
  add_text(line, entry.method);
  line += ' ';
  add_text(line, entry.target);
  line += ' ';
  add_text(line, entry.version);
  line += "\" " + std::to_string(entry.status) + " " + std::to_string(entry.bytes) + " \"";
  add_text(line, entry.referrer.empty() ? std::string_view("-") : entry.referrer);
  line += "\" \"";
  add_text(line, entry.user_agent);
  line += "\"\n";
  return line;
}

void write_web_server_access_log(thread_struct* ctx, const AccessLogEntry& entry) {
  std::string line = format_access_log_line(entry);
  MutexLockHolder hold(ctx, &access_log_lock);
  if (!access_log_file) {
    access_log_path = get_log_analysis_info_dir() + "WebServerAccessLog";
    int fd = open(access_log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                  mode_t(default_file_permissions(ctx) & 0777));
    if (fd >= 0) access_log_file = fdopen(fd, "a");
    if (!access_log_file) {
      if (fd >= 0) close(fd);
      RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", access_log_path.c_str());
      return;
    }
  }
  size_t written = fwrite(line.data(), 1, line.size(), access_log_file);
  if (written != line.size() || fflush(access_log_file) != 0) {
    std::string length = std::to_string(line.size());
    sstring code = errno_text(errno);
    clearerr(access_log_file);
    RAISE_ERROR(ctx, "{ERROR_WRITE_SHORT}", access_log_path.c_str(), length, code);
  }
}

void write_ssi_access_log(thread_struct* ctx) {
  const config_struct* config = ctx->config;
  const sstring& path = config->log_to_write_pathname;
  if (path.empty()) {
    RAISE_ERROR(ctx, "{ERROR_SSI_NO_LOG_FILE}");
    return;
  }
  const RequestRecord& request = request_record(ctx);
  AccessLogEntry entry;
  entry.client = ctx->globals->client_host.c_str();
  entry.method = "GET";
  entry.target = config->write_log_entry_for_page.c_str();
  entry.version = "HTTP/1.0";
  // A CGI run without the variable holds "unknown"; the log wants "-".
  entry.referrer = request.referrer == "unknown" ? "" : request.referrer.c_str();
  entry.user_agent = request.user_agent.c_str();
  entry.status = 200;
  entry.bytes = 1;
  entry.when = time(nullptr);
  std::string line = format_access_log_line(entry);
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                mode_t(default_file_permissions(ctx) & 0777));
  if (fd < 0) {
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", path.c_str(), strerror(errno));
    return;
  }
  ssize_t written = write(fd, line.data(), line.size());
  // A short write sets no errno: the disk is full.
  sstring reason = errno_text(written < 0 ? errno : ENOSPC);
  close(fd);
  if (written != ssize_t(line.size())) {
    RAISE_ERROR(ctx, "{ERROR_WRITE_SHORT}", path.c_str(), std::to_string(line.size()), reason);
    return;
  }
  constexpr std::string_view answer = "Logged";
  write_response_header(ctx, "200 OK", "text/html", long(answer.size()), false);
  PROPAGATE(ctx);
  append_to_response(ctx, answer);
  end_response(ctx, false);
  PROPAGATE(ctx);
}
