// http_request: the reading side of one HTTP request of the built-in web
// server: deciding from the bytes received so far whether a request is
// complete, too large or malformed, and looking up its header fields. Pure
// functions over the caller's buffer; no shared state, no lock, no I/O. Views
// returned point into the caller's buffer and live as long as it does.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

// The most bytes one request (header text and body) may hold.
constexpr size_t HTTP_REQUEST_LIMIT = 49999;

// What the server applies to a kept-alive connection, and announces in its
// Keep-Alive header line: the longest silence before a request, and the most
// requests one connection carries.
constexpr int KEEP_ALIVE_TIMEOUT_SECONDS = 10;
constexpr int KEEP_ALIVE_MAX_REQUESTS = 100;

enum class HttpReceive {
  Incomplete,  // read more
  Complete,    // request holds the parsed request
  TooLarge,    // over HTTP_REQUEST_LIMIT: answer 413 and close
  BadRequest,  // a bad request line, header name, Host, Content-Length or
               // Transfer-Encoding: answer 400 and close
};

struct HttpRequest {
  std::string_view header;   // request line and header lines, each ended by CRLF
  std::string_view body;     // content_length bytes after the blank line
  size_t consumed = 0;       // bytes of the buffer this request took, leading blank lines included
  std::string_view method;   // "GET", "HEAD", "POST" ...
  std::string_view target;   // path and query, not decoded
  std::string_view version;  // "HTTP/1.1", "HTTP/1.0" ...
  long content_length = 0;
  bool http11 = false;       // HTTP/1.1 or later
  bool has_host = false;     // a Host header line
  bool keep_alive = false;   // the connection may stay open after the answer
  bool expect_continue = false;  // "Expect: 100-continue"
  bool bad_request_line = false;  // BadRequest because no request line could be read
};

// Parses the start of buffer. Header lines end in CRLF (a bare LF makes the
// request a BadRequest at once) and the header ends at the first empty line; only header lines are looked at, never the body, and
// names compare case-insensitively. A name must be a token (a blank before
// its colon, or a folded line, is a BadRequest), and there is at most one
// Host line. Content-Length must be decimal digits (several lines must
// agree); a request body in Transfer-Encoding is refused.
// HTTP/1.1 keeps the connection open unless "Connection: close"; HTTP/1.0
// always closes. A header without its end is Incomplete until the buffer holds
// HTTP_REQUEST_LIMIT bytes, then TooLarge.
HttpReceive receive_http_message(std::string_view buffer, HttpRequest& request);

// The value of the first header line named name (case-insensitive), without
// the blanks around it; false when there is none. header is HttpRequest::header.
bool find_http_header(std::string_view header, std::string_view name, std::string_view& value);
// Whether the comma-separated value holds token (case-insensitive).
bool http_value_has_token(std::string_view value, std::string_view token);

// "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate) of t into out (at least 30 bytes).
void http_date(char* out, size_t size, time_t t);

// A complete small answer with its status line, Content-Type text/html,
// Content-Length and Connection lines, and the body. For the fixed answers the
// server gives before a request reaches the page code.
std::string fixed_http_answer(bool http11, bool close, const char* status,
                              std::string_view body);
