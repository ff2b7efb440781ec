// Response output of one unit of work: header, body pieces and response end,
// written to the capture buffer, standard output or the request's connection.
// The page sink's buffer and kept failure live in the thread context
// (response_sink). No lock: the flags live in the unit of work's globals
// record, and the connection and the sink belong to the thread serving it.
// Header lines are built here from engine texts only; any CR or LF inside a
// value is dropped so that nothing a request supplies can split the header.
#include "web/response_writer.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>

#include "config/text_expander.h"
#include "core/globals_struct.h"
#include "core/errors.h"
#include "core/debug_output.h"
#include "core/page_buffer.h"
#include "core/pisocket.h"
#include "core/thread_struct.h"
#include "web/http_request.h"
#include "web/request_record.h"
#include "web/progress_state.h"
#include "web/response_record.h"

// Appends text without its CRs and LFs, then the line end.
static void add_header_line(std::string& header, const char* text) {
  for (const char* p = text; *p; p++)
    if (*p != '\r' && *p != '\n') header += *p;
  header += "\r\n";
}

// The prepared header lines (cookies), each on a line of its own; empty lines
// are dropped because one would end the header early.
static void add_prepared_header_lines(std::string& header, const sstring& lines) {
  const char* start = lines.c_str();
  while (*start) {
    const char* end = strchr(start, '\n');
    size_t length = end ? size_t(end - start) : strlen(start);
    std::string line(start, length);
    bool blank = true;
    for (char c : line)
      if (c != '\r' && c != ' ' && c != '\t') blank = false;
    if (!blank) add_header_line(header, line.c_str());
    start += length + (end ? 1 : 0);
  }
}

// The status line and the lines only the built-in server sends; returns whether
// the body is chunked.
static bool add_server_header_lines(std::string& header, thread_struct* ctx, const char* status,
                                    const char* content_type, long content_length, bool close) {
  bool http11 = ctx->connection && ctx->connection->version_1_1;
  header += http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  add_header_line(header, status);
  char date[48] = "Date: ";
  http_date(date + 6, sizeof date - 6, time(nullptr));
  add_header_line(header, date);
  sstring version;
  version_text(version);
  add_header_line(header, (sstring("Server: Brindle/") + version).c_str());
  if (strcmp(content_type, "gif/data") == 0) add_header_line(header, "Accept-Ranges: image/gif");
  // No page of this program may be framed by another site's (a click on a
  // button under a decoy), nor taken for another type than it names.
  add_header_line(header, "X-Frame-Options: DENY");
  add_header_line(header, "X-Content-Type-Options: nosniff");
  // A pushed response is longer than its first part.
  if (content_length != -1 && !response_record(ctx).server_push) {
    char length_line[40];
    snprintf(length_line, sizeof length_line, "Content-length: %ld", content_length);
    add_header_line(header, length_line);
  }
  if (!http11) return false;
  // A pushed response's parts follow one another until the connection
  // closes: no chunk may end it after the first part.
  if (response_record(ctx).server_push) {
    add_header_line(header, "Connection: close");
    return false;
  }
  // A connection that takes no further request is announced as closing.
  if (close || ctx->connection->requests_left <= 0) {
    add_header_line(header, "Connection: close");
  } else {
    char keep_alive[64];
    snprintf(keep_alive, sizeof keep_alive, "Keep-Alive: timeout=%d, max=%d",
             KEEP_ALIVE_TIMEOUT_SECONDS, ctx->connection->requests_left);
    add_header_line(header, keep_alive);
    add_header_line(header, "Connection: Keep-Alive");
  }
  if (content_length != -1) return false;
  add_header_line(header, "Transfer-Encoding: chunked");
  return true;
}

void write_response_header(thread_struct* ctx, const char* status, const char* content_type,
                           long content_length, bool close) {
  globals_struct* globals = ctx->globals;
  if (!response_record(globals).browser_mode || !response_record(globals).live_output ||
      progress_state(globals).inline_progress_started)
    return;
  // What the page before left waiting goes out in its own framing first.
  flush_response(ctx);
  PROPAGATE(ctx);
  PISocket* connection = ctx->connection;
  if (connection) connection->chunked = 0;  // the header itself is never framed
  bool chunked = false;
  if (!response_record(globals).response_started && !response_record(globals).capture_buffer) {
    std::string header;
    // The parts of a pushed response after the first have no status line.
    if (response_record(globals).web_server_mode && !(response_record(globals).server_push && response_record(globals).pages_ended > 0))
      chunked = add_server_header_lines(header, ctx, status, content_type, content_length, close);
    // A CGI run gives its status to the web server in front of it.
    if (!response_record(globals).web_server_mode && strcmp(status, "200 OK") != 0)
      add_header_line(header, (sstring("Status: ") + status).c_str());
    add_prepared_header_lines(header, ctx->extra_headers);
    if (response_record(globals).server_push && response_record(globals).push_header_pending) {
      header += "Content-type: Multipart/x-mixed-replace;boundary=next-section\r\n\r\n";
      response_record(globals).push_header_pending = 0;
    }
    if (response_record(globals).server_push) header += "\r\n\r\n--next-section\r\n";
    bool is_csv = strcmp(content_type, "text/csv") == 0;
    if (is_csv || !(response_record(globals).msie_browser && response_record(globals).web_server_mode))
      add_header_line(header, (sstring("Content-type: ") + content_type).c_str());
    header += "\r\n";
    append_to_response(ctx, header);
    flush_response(ctx);
    PROPAGATE(ctx);
    response_record(globals).response_started = 1;
  }
  if (chunked && connection) connection->chunked = 1;
  // A HEAD request gets the header alone.
  if (response_record(globals).web_server_mode && request_record(ctx).method == "HEAD")
    RAISE_ERROR(ctx, NO_ERROR_EXIT);
}

void write_html_response_header(thread_struct* ctx) {
  write_response_header(ctx, "200 OK", "text/html", -1, true);
}

namespace {

// Keeps the first failure of the page; later output is dropped until it is raised.
void keep_failure(ResponseSinkState& sink, const char* text, const char* file, int line) {
  if (!sink.failure.empty()) return;
  sink.failure = text;
  sink.failure_file = file;
  sink.failure_line = line;
}

// Sends the waiting bytes on the connection, as one chunk when it is chunked.
void send_pending(thread_struct* ctx) {
  ResponseSinkState& sink = ctx->response_sink;
  PISocket* connection = ctx->connection;
  // With an error pending the socket stops after its first write, which would
  // cut a chunk in two: what waits goes out once the error is dealt with.
  if (sink.pending.empty() || ctx->error_pending) return;
  if (!connection || !sink.failure.empty()) {
    sink.pending.clear();
    return;
  }
  const std::string& body = sink.pending;
  bool sent;
  if (connection->chunked) {
    char size_line[24];
    snprintf(size_line, sizeof size_line, "%lx\r\n", (unsigned long)body.size());
    sent = connection->write_all(size_line, int(strlen(size_line))) &&
           connection->write_all(body.data(), int(body.size())) &&
           connection->write_all("\r\n", 2);
  } else {
    sent = connection->write_all(body.data(), int(body.size()));
  }
  sink.pending.clear();
  if (!sent) keep_failure(sink, "{ERROR_SEND_PAGE}", __FILE__, __LINE__);
}

// Raises the kept failure at the place it happened, unless another error is
// already pending (that one is reported; the page failed either way).
void raise_kept_failure(thread_struct* ctx) {
  ResponseSinkState& sink = ctx->response_sink;
  if (sink.failure.empty()) return;
  sstring text = sink.failure, file = sink.failure_file;
  int line = sink.failure_line;
  sink.failure = "";
  sink.failure_file = "";
  sink.failure_line = 0;
  if (!ctx->error_pending) raise_error(ctx, text.c_str(), file.c_str(), line);
}

}  // namespace

void append_text_to_response(thread_struct* ctx, std::string_view text) {
  if (text.empty()) return;
  ResponseSinkState& sink = ctx->response_sink;
  if (!sink.failure.empty()) return;
  globals_struct* globals = ctx->globals;
  if (response_record(globals).capture_buffer) {
    // A buffer that cannot grow raises where it fails; that error stays pending
    // as raised, with its parameters, and nothing more is captured until it is
    // handled. The next check, at the latest the flush, propagates it.
    if (ctx->error_pending) return;
    response_record(globals).capture_buffer->append(text.data(), int(text.size()));
    return;
  }
  if (!response_record(globals).web_server_mode) {
    std::cout.write(text.data(), std::streamsize(text.size()));
    return;
  }
  if (!ctx->connection) return;
  sink.pending.append(text);
  if (sink.pending.size() >= RESPONSE_FLUSH_BYTES) send_pending(ctx);
}

void append_char_to_response(thread_struct* ctx, char c) {
  append_text_to_response(ctx, std::string_view(&c, c ? 1 : 0));
}

void flush_response(thread_struct* ctx) {
  send_pending(ctx);
  raise_kept_failure(ctx);
  PROPAGATE(ctx);
}

void write_expanded_text(thread_struct* ctx, const char* text) {
  const char* expanded = expand_text(ctx, text);
  PROPAGATE(ctx);
  append_to_response(ctx, expanded);
}

void write_expanded_sstring(thread_struct* ctx, const sstring& text) {
  write_expanded_text(ctx, text.c_str());
  PROPAGATE(ctx);
}

void send_flush_padding(thread_struct* ctx) {
  if (!response_record(ctx).browser_mode) return;
  static const std::string padding(999, ' ');
  for (int i = 0; i < 20; i++) append_to_response(ctx, padding);
  append_to_response(ctx, "\n");
  // The padding is there to be seen now: a CGI run's standard output is a
  // pipe, which the C library fills before it writes.
  if (!response_record(ctx).web_server_mode && !response_record(ctx).capture_buffer) std::cout.flush();
  flush_response(ctx);
  PROPAGATE(ctx);
}

void end_response(thread_struct* ctx, bool pad) {
  globals_struct* globals = ctx->globals;
  if (globals->run_output_stream) globals->run_output_stream->flush();
  // The page itself may sit in a buffer of its own when the run output is a file.
  if (!response_record(globals).web_server_mode) std::cout.flush();
  if (pad) {
    send_flush_padding(ctx);
    PROPAGATE(ctx);
  }
  send_pending(ctx);
  response_record(globals).response_started = 0;
  response_record(globals).response_ended = 1;
  response_record(globals).pages_ended++;
  PISocket* connection = ctx->connection;
  // A HEAD answer is its header alone: no body, not even the last chunk.
  if (connection && connection->chunked && response_record(globals).live_output && !ctx->error_pending &&
      ctx->response_sink.failure.empty() && request_record(ctx).method != "HEAD") {
    // Sent directly: through the sink it would be framed as a chunk.
    if (!connection->write_all("0\r\n\r\n", 5))
      keep_failure(ctx->response_sink, "{ERROR_SEND_PAGE}", __FILE__, __LINE__);
  }
  raise_kept_failure(ctx);
  PROPAGATE(ctx);
}
