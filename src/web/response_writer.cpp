// Response output of one unit of work: header, body pieces and response end,
// written to the capture buffer, standard output or the request's connection.
// No lock: the flags live in the unit of work's globals record and the
// connection belongs to the thread serving it. Header lines are built here from
// engine texts only; any CR or LF inside a value is dropped so that nothing a
// request supplies can split the header.
#include "web/response_writer.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "config/text_expander.h"
#include "core/globals_struct.h"
#include "core/output.h"
#include "core/page_buffer.h"
#include "core/pisocket.h"

sstring get_cgi_parameter(thread_struct* ctx, const char* name) {
  const std::map<sstring, sstring>* parameters = ctx->globals->form_variables;
  if (!parameters || parameters->empty()) return sstring();
  auto found = parameters->find(sstring(name));
  return found == parameters->end() ? sstring() : found->second;
}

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
  char date[64];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(date, sizeof date, "Date: %a, %d %b %Y %H:%M:%S %z", &local);
  add_header_line(header, date);
  sstring version;
  version_text(version);
  add_header_line(header, (sstring("Server: Brindle/") + version).c_str());
  if (strcmp(content_type, "gif/data") == 0) add_header_line(header, "Accept-Ranges: image/gif");
  if (content_length != -1) {
    char length_line[40];
    snprintf(length_line, sizeof length_line, "Content-length: %ld", content_length);
    add_header_line(header, length_line);
  }
  if (!http11) return false;
  if (close) {
    add_header_line(header, "Connection: close");
  } else {
    add_header_line(header, "Keep-Alive: timeout=15, max=100");
    add_header_line(header, "Connection: Keep-Alive");
  }
  if (content_length != -1) return false;
  add_header_line(header, "Transfer-Encoding: chunked");
  return true;
}

void write_response_header(thread_struct* ctx, const char* status, const char* content_type,
                           long content_length, bool close) {
  globals_struct* globals = ctx->globals;
  if (!globals->browser_mode || !globals->live_output || globals->inline_progress_started) return;
  PISocket* connection = ctx->connection;
  if (connection) connection->chunked = 0;  // the header itself is never framed
  bool chunked = false;
  if (!globals->response_started && !globals->capture_buffer) {
    std::string header;
    if (globals->web_server_mode)
      chunked = add_server_header_lines(header, ctx, status, content_type, content_length, close);
    add_prepared_header_lines(header, ctx->extra_headers);
    if (globals->server_push && globals->push_header_pending) {
      header += "Content-type: Multipart/x-mixed-replace;boundary=next-section\r\n\r\n";
      globals->push_header_pending = 0;
    }
    if (globals->server_push) header += "\r\n\r\n--next-section\r\n";
    bool is_csv = strcmp(content_type, "text/csv") == 0;
    if (is_csv || !(globals->msie_browser && globals->web_server_mode))
      add_header_line(header, (sstring("Content-type: ") + content_type).c_str());
    header += "\r\n";
    append_to_response(ctx, header.c_str());
    PROPAGATE(ctx);
    globals->response_started = 1;
  }
  if (chunked && connection) connection->chunked = 1;
  // A HEAD request gets the header alone.
  if (globals->request_method == "HEAD") RAISE_ERROR(ctx, NO_ERROR_EXIT);
}

void write_html_response_header(thread_struct* ctx) {
  write_response_header(ctx, "200 OK", "text/html", -1, true);
}

void append_to_response(thread_struct* ctx, const char* text) {
  size_t length = strlen(text);
  if (length == 0) return;
  globals_struct* globals = ctx->globals;
  if (globals->capture_buffer) {
    globals->capture_buffer->append(text, int(length));
    PROPAGATE(ctx);
    return;
  }
  if (!globals->web_server_mode) {
    std::cout.write(text, std::streamsize(length));
    return;
  }
  PISocket* connection = ctx->connection;
  if (!connection) return;
  if (connection->chunked) {
    char size_line[24];
    snprintf(size_line, sizeof size_line, "%lx\r\n", (unsigned long)length);
    connection->write(size_line);
    PROPAGATE(ctx);
    connection->write_all(text, int(length));
    PROPAGATE(ctx);
    connection->write("\r\n");
    PROPAGATE(ctx);
    return;
  }
  connection->write_all(text, int(length));
  PROPAGATE(ctx);
}

void append_to_response_2(thread_struct* ctx, const char* t1, const char* t2) {
  append_to_response(ctx, t1);
  PROPAGATE(ctx);
  append_to_response(ctx, t2);
  PROPAGATE(ctx);
}

void append_to_response_3(thread_struct* ctx, const char* t1, const char* t2, const char* t3) {
  append_to_response_2(ctx, t1, t2);
  PROPAGATE(ctx);
  append_to_response(ctx, t3);
  PROPAGATE(ctx);
}

void append_to_response_4(thread_struct* ctx, const char* t1, const char* t2, const char* t3,
                          const char* t4) {
  append_to_response_3(ctx, t1, t2, t3);
  PROPAGATE(ctx);
  append_to_response(ctx, t4);
  PROPAGATE(ctx);
}

void append_to_response_5(thread_struct* ctx, const char* t1, const char* t2, const char* t3,
                          const char* t4, const char* t5) {
  append_to_response_4(ctx, t1, t2, t3, t4);
  PROPAGATE(ctx);
  append_to_response(ctx, t5);
  PROPAGATE(ctx);
}

void append_to_response_6(thread_struct* ctx, const char* t1, const char* t2, const char* t3,
                          const char* t4, const char* t5, const char* t6) {
  append_to_response_5(ctx, t1, t2, t3, t4, t5);
  PROPAGATE(ctx);
  append_to_response(ctx, t6);
  PROPAGATE(ctx);
}

void append_to_response_7(thread_struct* ctx, const char* t1, const char* t2, const char* t3,
                          const char* t4, const char* t5, const char* t6, const char* t7) {
  append_to_response_6(ctx, t1, t2, t3, t4, t5, t6);
  PROPAGATE(ctx);
  append_to_response(ctx, t7);
  PROPAGATE(ctx);
}

void append_char_to_response(thread_struct* ctx, char c) {
  char text[2] = {c, 0};
  append_to_response(ctx, text);
  PROPAGATE(ctx);
}

void write_expanded_text(thread_struct* ctx, const char* text) {
  const char* expanded = expand_text(ctx, text);
  PROPAGATE(ctx);
  append_to_response(ctx, expanded);
  PROPAGATE(ctx);
}

void write_expanded_sstring(thread_struct* ctx, const sstring& text) {
  write_expanded_text(ctx, text.c_str());
  PROPAGATE(ctx);
}

void send_flush_padding(thread_struct* ctx) {
  if (!ctx->globals->browser_mode) return;
  static const std::string padding(999, ' ');
  for (int i = 0; i < 20; i++) {
    append_to_response(ctx, padding.c_str());
    PROPAGATE(ctx);
  }
  append_to_response(ctx, "\n");
  PROPAGATE(ctx);
}

void end_response(thread_struct* ctx, bool pad) {
  globals_struct* globals = ctx->globals;
  if (globals->run_output_stream) globals->run_output_stream->flush();
  // The page itself may sit in a buffer of its own when the run output is a file.
  if (!globals->web_server_mode) std::cout.flush();
  if (pad) {
    send_flush_padding(ctx);
    PROPAGATE(ctx);
  }
  globals->response_started = 0;
  globals->response_ended = 1;
  globals->pages_ended++;
  PISocket* connection = ctx->connection;
  if (connection && connection->chunked && globals->live_output) {
    // Sent directly: through append_to_response it would be framed as a chunk.
    connection->write("0\r\n");
    PROPAGATE(ctx);
    connection->write("\r\n");
    PROPAGATE(ctx);
  }
}
