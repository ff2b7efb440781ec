// web_request: the answers the built-in web server gives in a worker's own
// context (GIF images from LogAnalysisInfo/WebServerRoot, status pages of
// running tasks) and the WebServerAccessLog. Per-response state lives in the
// worker's own globals record; the access log file is shared by all workers and
// guarded by its own lock record (access_log_lock). Request text never names a file
// outside WebServerRoot and is HTML-escaped wherever a page shows it.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "config/run_folders.h"
#include "core/task_requester.h"
#include "web/http_request.h"

struct thread_struct;
class PISocket;

// Prepares ctx's records for one answer on socket: the response goes to the
// connection, nothing of the previous answer is left, and the socket's
// protocol and keep-alive flags follow request.
void begin_server_response(thread_struct* ctx, PISocket* socket, const HttpRequest& request);

// Whether the requester may see the pictures of a page made for owner.
using PictureAccess = std::function<bool(const PictureOwner& owner)>;

// A GET or HEAD of a path ending in ".gif": answers 200 with the file of
// WebServerRoot, or 404 with the not-found page when the file does not exist,
// is no regular file, or the path would leave WebServerRoot. A page's picture
// (is_page_picture_path) goes only where may_see allows its folder's record,
// and is answered as not found elsewhere. true when answered (a send failure
// stays pending in ctx); false for any other request.
bool serve_static_file(thread_struct* ctx, const HttpRequest& request, PISocket* socket,
                       const PictureAccess& may_see);

// Whether request is a GET of a task's status page ("scs+__id_<task id>").
bool is_status_page_request(const HttpRequest& request);

// A status-page GET (is_status_page_request) from requester: answers the
// task's status page, or the "Progress Page Not Found" page (200) when the
// task has none or requester is neither an administrator nor the login
// session that started it. The query words "sapi" "t" / "sapi" "f" switch the
// task's advanced progress information on or off (only for such a requester).
// true when answered; false for any other request.
bool serve_special_get(thread_struct* ctx, const HttpRequest& request, PISocket* socket,
                       const TaskRequester& requester);

// One line of the access log.
struct AccessLogEntry {
  std::string_view client;      // the peer's address
  std::string_view method;
  std::string_view target;      // as the request sent it
  std::string_view version;     // "HTTP/1.1" ...
  std::string_view referrer;    // "-" when empty
  std::string_view user_agent;
  int status = 0;               // the answer's status code
  long bytes = 0;               // body bytes sent
  time_t when = 0;              // when the request arrived
};
// The combined-log-format line of entry with its line feed: local time with its
// zone offset; quotes and control characters of request text written as \xHH
// so that one request is always one line.
std::string format_access_log_line(const AccessLogEntry& entry);
// Appends the line of entry to LogAnalysisInfo/WebServerAccessLog, opened on
// first use (created with default_permissions) and kept open. {ERROR_WRITE_FILE}
// when it cannot be opened, {ERROR_WRITE_SHORT} when the line did not go out.
void write_web_server_access_log(thread_struct* ctx, const AccessLogEntry& entry);

// Server-side include mode: appends the access-log line of one view of the
// page write_log_entry_for_page by the requester (client address, referrer,
// user agent) to the file log_to_write_pathname, then answers "Logged". The
// line is one write on a file opened for appending, so runs at the same time
// never mix their lines. {ERROR_SSI_NO_LOG_FILE} without a file name,
// {ERROR_WRITE_FILE} when the file cannot be opened, {ERROR_WRITE_SHORT} when
// the line did not go out.
void write_ssi_access_log(thread_struct* ctx);
