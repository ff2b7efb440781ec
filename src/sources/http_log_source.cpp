// http_log_source: the HTTP client and the HTTP log source. Owned by the
// reading thread; no lock. The body is never taken as complete before its
// framing (Content-Length or the last chunk) says so.
#include "sources/http_log_source.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <string>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/thread_struct.h"
#include "core/unix_socket.h"
#include "sources/network_client.h"
#include "web/progress_state.h"

namespace {

// Response head lines read before the head counts as damaged.
constexpr int MAX_HEAD_LINES = 200;

using Clock = std::chrono::steady_clock;

// The value of "Name: value" when line's header name is name (any case).
bool header_value(const sstring& line, const char* name, std::string& value) {
  // The colon must follow the name at once, so a longer header name with the same beginning does
  // not match. The size test comes first and keeps the index within the line.
  size_t length = strlen(name);
  if (size_t(line.size()) <= length || strncasecmp(line.c_str(), name, length) != 0 ||
      line.c_str()[length] != ':')
    return false;
  const char* start = line.c_str() + length + 1;
  while (*start == ' ' || *start == '\t') start++;
  value = start;
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  return true;
}

}  // namespace

// Accepts "host" or "host:port"; without a colon, port keeps its initial value. The one wait limit
// serves both for reads and for stalled writes.
HTTPSession::HTTPSession(thread_struct* context, const sstring& host_and_port, int wait)
    : ctx(context), wait_milliseconds(wait) {
  int colon = host_and_port.find(':');
  if (colon >= 0) {
    host = host_and_port.substr(0, colon);
    port = atoi(host_and_port.c_str() + colon + 1);
  } else {
    host = host_and_port;
  }
  socket = open_client_socket(ctx, host.c_str(), port, 0, 1);
  socket->read_wait_milliseconds = wait_milliseconds;
  socket->write_stall_milliseconds = wait_milliseconds;
}

HTTPSession::~HTTPSession() {
  close();
  delete socket;
}

void HTTPSession::close() {
  if (socket && socket->open) socket->close();
}

// Reads one line of the status, headers, chunk sizes or trailer, and charges its time and bytes to
// the request's pace. An empty result may be a blank line, a timeout or a closed connection;
// callers tell them apart by timed_out and eof.
sstring HTTPSession::read_head_line() {
  socket->timed_out = 0;
  Clock::time_point start = Clock::now();
  sstring line = socket->read_line();
  PROPAGATE(ctx, sstring());
  long long waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  sstring where = where_text();
  if (socket->line_too_long) {
    RAISE_ERROR(ctx, "{ERROR_SERVER_REPLY_TOO_LONG}", "HTTP", where.c_str(),
                std::to_string(SOCKET_LINE_LIMIT).c_str());
    return sstring();
  }
  // The returned line lacks its CR LF, so two bytes are added to what was transferred.
  if (!account_transfer(pace, waited, line.size() + 2)) {
    raise_too_slow(ctx, "HTTP", where.c_str(), pace, path.c_str());
    return sstring();
  }
  return line;
}

sstring HTTPSession::where_text() const {
  return host + ":" + std::to_string(port).c_str();
}

// Raises the most specific error that fits: a timeout first, then a short body, else a closed
// connection, the only one that uses what. With Content-Length 1000 and 400 bytes received, the
// short body error names both numbers.
void HTTPSession::fail_read(const char* what) {
  sstring where = where_text();
  if (socket->timed_out)
    RAISE_ERROR(ctx, "{ERROR_NETWORK_TIMED_OUT}", "HTTP", where.c_str(),
                seconds_text(wait_milliseconds).c_str(), path.c_str());
  else if (content_length >= 0 && !chunked && received < content_length)
    RAISE_ERROR(ctx, "{ERROR_HTTP_SHORT_BODY}", where.c_str(), std::to_string(received).c_str(),
                std::to_string(content_length).c_str(), path.c_str());
  else
    RAISE_ERROR(ctx, "{ERROR_HTTP_CONNECTION_CLOSED}", where.c_str(), path.c_str(), what);
}

// Sends the request and reads the head, leaving the socket at the first byte of the body for
// read_data. The per-request state is reset first, since read_data and fail_read decide by it.
void HTTPSession::get(const sstring& request_path) {
  path = request_path;
  status = 0;
  not_found = 0;
  at_end = 0;
  content_length = -1;
  chunked = 0;
  received = 0;
  chunk_left = 0;
  pace = transfer_pace(socket);
  std::string request = "GET " + std::string(path.c_str()) + " HTTP/1.1\r\nHost: " + host.c_str();
  if (port != 80) request += ":" + std::to_string(port);
  request += "\r\n\r\n";
  network_debug(ctx, "Sent command: " + request);
  // A failed write may have raised its own error; fail_read supplies one only when none is
  // pending.
  if (!socket->write_all(request.data(), int(request.size()))) {
    PROPAGATE(ctx);
    fail_read("while the request was sent");
    return;
  }
  sstring status_line = read_head_line();
  PROPAGATE(ctx);
  network_debug(ctx, std::string("Status line: ") + status_line.c_str());
  // "HTTP/1.x NNN reason"
  const char* text = status_line.c_str();
  const char* blank = strchr(text, ' ');
  // The digit tests run left to right and stop at the terminating zero, so a short line is not
  // read past its end. "HTTP/1.1 200" without a reason passes, as blank[4] is then 0.
  if (!status_line.starts_with("HTTP/") || !blank || !isdigit((unsigned char)blank[1]) ||
      !isdigit((unsigned char)blank[2]) || !isdigit((unsigned char)blank[3]) ||
      (blank[4] != 0 && blank[4] != ' ')) {
    if (status_line.empty() && (socket->timed_out || socket->eof)) {
      fail_read("before answering");
      return;
    }
    sstring where = where_text();
    RAISE_ERROR(ctx, "{ERROR_HTTP_BAD_RESPONSE}", where.c_str(), status_line.c_str());
    return;
  }
  status = atoi(blank + 1);
  // Every status but 200, a redirect included, ends here as not found without raising an error;
  // the rest of the head stays unread. The caller decides whether that is a failure.
  if (status != 200) {
    not_found = 1;
    return;
  }
  for (int lines = 0;; lines++) {
    sstring line = read_head_line();
    PROPAGATE(ctx);
    if (line.empty() && (socket->timed_out || socket->eof)) {
      fail_read("in the response head");
      return;
    }
    // Tested after the timeout and eof check, because a broken connection also yields an empty
    // line and must not pass for the end of the head.
    if (line.empty()) break;
    if (lines >= MAX_HEAD_LINES) {
      sstring where = where_text();
      RAISE_ERROR(ctx, "{ERROR_HTTP_BAD_RESPONSE}", where.c_str(), "too many header lines");
      return;
    }
    std::string value;
    if (header_value(line, "Content-Length", value)) {
      char* end = nullptr;
      errno = 0;
      long long length = strtoll(value.c_str(), &end, 10);
      // The whole value must be a number: "12abc" leaves *end set, and an overflow sets errno.
      if (value.empty() || *end || errno || length < 0) {
        sstring where = where_text();
        RAISE_ERROR(ctx, "{ERROR_HTTP_BAD_RESPONSE}", where.c_str(), line.c_str());
        return;
      }
      content_length = length;
    } else if (header_value(line, "Transfer-Encoding", value)) {
      if (strcasecmp(value.c_str(), "chunked") == 0) chunked = 1;
    }
  }
  // Without either framing the end of the body could not be told from a lost connection. When both
  // are given, chunked wins, as read_data tests it first.
  if (!chunked && content_length < 0) {
    RAISE_ERROR(ctx, "No Content-Length in response from HTTP server");
    return;
  }
}

// Called when the previous chunk is used up. On true, either chunk_left is positive or at_end is
// set; on false an error is pending. A line "1a;x=y" gives 26, since the hexadecimal number may be
// followed by an extension.
bool HTTPSession::read_chunk_size() {
  sstring line = read_head_line();
  PROPAGATE(ctx, false);
  if (line.empty() && received > 0) {
    // The line end after the previous chunk's data.
    line = read_head_line();
    PROPAGATE(ctx, false);
  }
  char* end = nullptr;
  errno = 0;
  long long size = strtoll(line.c_str(), &end, 16);
  if (line.empty() || end == line.c_str() || errno || size < 0 || (*end && *end != ';' && *end != ' ')) {
    if (line.empty() && (socket->timed_out || socket->eof)) {
      fail_read("in the chunked body");
      return false;
    }
    sstring where = where_text();
    RAISE_ERROR(ctx, "{ERROR_HTTP_BAD_RESPONSE}", where.c_str(), line.c_str());
    return false;
  }
  if (size == 0) {
    // Trailer lines up to the empty line.
    for (int lines = 0; lines < MAX_HEAD_LINES; lines++) {
      sstring trailer = read_head_line();
      PROPAGATE(ctx, false);
      if (trailer.empty()) break;
    }
    at_end = 1;
    return true;
  }
  chunk_left = size;
  return true;
}

// Returns up to n bytes of the body without its framing. A return of 0 means either the complete
// body or a pending error, so the caller must check ctx.
int HTTPSession::read_data(char* buffer, int n) {
  while (!at_end) {
    int64_t want;
    if (chunked) {
      if (chunk_left == 0) {
        // The loop starts over because the last chunk sets at_end instead of chunk_left.
        if (!read_chunk_size()) return 0;
        continue;
      }
      want = chunk_left;
    } else {
      // Counting the bytes ends the body without a further read, which would wait on a connection
      // the server may keep open.
      want = content_length - received;
      if (want <= 0) {
        at_end = 1;
        break;
      }
    }
    // Stops at the chunk's end so that the next size line is not taken for log data: with 300
    // bytes left and n = 4096, it asks for 300.
    if (want > n) want = n;
    socket->timed_out = 0;
    int count = paced_read(socket, buffer, int(want), pace);
    PROPAGATE(ctx, 0);
    if (pace.too_slow) {
      sstring where = where_text();
      raise_too_slow(ctx, "HTTP", where.c_str(), pace, path.c_str());
      return 0;
    }
    network_debug(ctx, "bytesRead: " + std::to_string(count));
    if (count > 0) {
      received += count;
      if (chunked) chunk_left -= count;
      return count;
    }
    if (count == 0 && !socket->timed_out && !socket->eof) continue;  // an interrupted wait
    fail_read("in the body");
    return 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------

HTTPLogSource::HTTPLogSource(thread_struct* context, const sstring& host, const sstring& path,
                             int check_seen_data)
    : LogSource(context), hostname(host), pathname(path) {
  state.check_seen_data = check_seen_data;
}

HTTPLogSource::~HTTPLogSource() {
  delete session;
  remove_local_copy();
}

// The reader goes before the file it reads. Clearing temp_path makes a repeated call harmless, as
// when close is followed by the destructor.
void HTTPLogSource::remove_local_copy() {
  local_copy.reset();
  if (!temp_path.empty()) remove(temp_path.c_str());
  temp_path = "";
}

// Checks for the path with a real GET of which only the head is read. A path not found leaves
// file_names empty here and becomes an error in start_transfer.
void HTTPLogSource::list_files() {
  if (!session) return;
  session->get(pathname);
  PROPAGATE(ctx);
  if (!session->not_found) file_names.push_back(pathname);
}

void HTTPLogSource::open() {
  closed = 0;
  started = 0;
  transfer_active = 0;
  finished = 0;
  delete session;
  session = new HTTPSession(ctx, hostname, wait_milliseconds);
  PROPAGATE(ctx);
  file_names.clear();
  list_files();
  PROPAGATE(ctx);
  // The check's connection may still carry its body; the transfer gets its own.
  delete session;
  session = new HTTPSession(ctx, hostname, wait_milliseconds);
  PROPAGATE(ctx);
  remove_local_copy();
}

void HTTPLogSource::close() {
  if (closed) return;
  closed = 1;
  if (session) session->close();
  remove_local_copy();
}

sstring HTTPLogSource::reading_message() { return sstring("Getting data by HTTP from ") + hostname; }
sstring HTTPLogSource::progress_bar_label() { return reading_message(); }

// Clears transfer_active but leaves started set, so the next pass of read_raw finishes the source
// instead of requesting the path again.
void HTTPLogSource::end_transfer(const sstring& name, bool complete) {
  transfer_active = 0;
  progress_state(ctx).progress_sublabel = "";
  remove_local_copy();
  // Only a file read to its end counts as processed.
  if (complete) mark_file_processed(ctx, name);
}

void HTTPLogSource::download_local_copy(const sstring& name) {
  temp_path = new_local_copy_path(ctx, name);
  PROPAGATE(ctx);
  network_debug(ctx, std::string("Downloading compressed file ") + pathname.c_str() +
                         " from HTTP server to " + temp_path.c_str());
  // The leading :: selects the free function over this method. It pulls the body through
  // read_data, so the length and chunk checks apply to the compressed file too.
  if (!::download_local_copy(ctx, temp_path,
                           [this](char* buf, int len) { return session->read_data(buf, len); })) {
    temp_path = "";
    PROPAGATE(ctx);
    return;
  }
  local_copy = std::make_unique<LocalCopyReader>();
  if (!local_copy->open(ctx, temp_path, name, "HTTP")) {
    // Copied first, because remove_local_copy destroys the reader that owns the text.
    std::string text = local_copy->error_text;
    remove_local_copy();
    RAISE_ERROR(ctx, text.c_str());
  }
}

// Sets started before anything can fail, so a source that failed or was skipped is not tried again
// until open resets it.
void HTTPLogSource::start_transfer(LogReadState& read_state) {
  started = 1;
  int slash = pathname.rfind('/');
  // The slash is kept: "/logs/access.log" gives "/access.log". The same form is used to look up
  // and to mark processed names, so it must not change in one place only.
  file_name = slash < 0 ? pathname : pathname.substr(slash);
  if (ctx->config && ctx->config->skip_processed_filenames_on_update &&
      read_state.check_seen_data && is_file_processed(ctx, file_name)) {
    finished = 1;
    return;
  }
  if (!session) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  session->get(pathname);
  PROPAGATE(ctx);
  set_language_variable(ctx, "PARAM", pathname);
  PROPAGATE(ctx);
  progress_state(ctx).progress_sublabel = expand_text(ctx, "{TASK_PROCESSING_FILE}");
  PROPAGATE(ctx);
  apply_filename_date(ctx, file_name);
  PROPAGATE(ctx);
  if (session->not_found) {
    RAISE_ERROR(ctx, "No such file {PARAM1} on HTTP server {PARAM2}", pathname.c_str(),
                hostname.c_str());
    return;
  }
  transfer_active = 1;
  offset = 0;
  // A compressed log is fetched whole before the first block is delivered; read_raw then reads
  // from local_copy rather than the session.
  if (is_compressed_log_name(file_name)) {
    download_local_copy(file_name);
    if (ctx->error_pending) {
      transfer_active = 0;
      PROPAGATE(ctx);
    }
  }
  // Reached only when the data is ready to read: the block count starts over and the first block's
  // checksum is due for a new stream.
  read_state.bytes_read = 0;
  read_state.checksum_pending = 1;
  read_state.new_stream = 1;
}

// Starts the transfer on the first call, then delivers blocks from the local copy or straight from
// the session. The end of the data leads once more through the loop, where finished is set and 0
// returned.
int HTTPLogSource::read_raw(LogReadState& read_state, char* buf, int len) {
  for (;;) {
    if (!transfer_active) {
      if (started) {
        finished = 1;
        return 0;
      }
      start_transfer(read_state);
      PROPAGATE(ctx, 0);
      continue;
    }
    int n;
    if (local_copy) {
      n = local_copy->read(buf, len);
      if (n < 0) {
        // Damaged compressed data: reported; what came before stays read.
        warn_log_data_unreadable(this, pathname.c_str(), offset, local_copy->reason.c_str());
        end_transfer(file_name, false);
        continue;
      }
    } else {
      n = session->read_data(buf, len);
      if (ctx->error_pending) {
        // Ends the transfer as incomplete before the error is passed on, so the name is not marked
        // as processed.
        end_transfer(file_name, false);
        PROPAGATE(ctx, 0);
      }
    }
    if (n > 0) {
      offset += uint64_t(n);
      return n;
    }
    // While skipping, the end is reported without ending the transfer, so the name is not marked
    // as processed here.
    if (skipping) return 0;
    end_transfer(file_name, true);
  }
}
