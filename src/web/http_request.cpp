// Reading one HTTP request out of a connection's buffer. Offsets only: the
// buffer is never copied or changed here, every length has its maximum, and
// nothing outside the header lines decides anything. No shared state.
#include "web/http_request.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A Content-Length value: decimal digits only. -1 when it is no such number,
// -2 when it has too many digits to be held at all.
long parse_content_length(std::string_view value) {
  value = trim_blanks(value);
  if (value.empty() || value.size() > 18) return value.empty() ? -1 : -2;
  long n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Whether name is a header field name: a token, so no blank, no control
// byte and nothing empty (RFC 9110 5.1).
bool is_field_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!(isalnum(c) || strchr("!#$%&'*+-.^_`|~", c))) return false;
  return true;
}

// The request line: method, target and version, separated by single blanks.
bool parse_request_line(std::string_view line, HttpRequest& request) {
  size_t first = line.find(' ');
  if (first == std::string_view::npos || first == 0) return false;
  size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1) return false;
  request.method = line.substr(0, first);
  request.target = line.substr(first + 1, second - first - 1);
  request.version = line.substr(second + 1);
  if (request.version.size() != 8 || request.version.substr(0, 5) != "HTTP/" ||
      request.version[6] != '.')
    return false;
  for (char c : request.method)
    if (c < 'A' || c > 'Z') return false;
  request.http11 = request.version >= "HTTP/1.1";
  // A raw control byte (a NUL above all) is no part of any target; its
  // percent-encoded form is refused by the query reader.
  for (unsigned char c : request.target)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

bool find_http_header(std::string_view header, std::string_view name, std::string_view& value) {
  size_t start = header.find("\r\n");  // the request line is no header line
  while (start != std::string_view::npos) {
    start += 2;
    size_t end = header.find("\r\n", start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view line = header.substr(start, end - start);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && equal_ignoring_case(line.substr(0, colon), name)) {
      value = trim_blanks(line.substr(colon + 1));
      return true;
    }
    if (end == header.size()) break;
    start = end;
  }
  return false;
}

bool http_value_has_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view piece = trim_blanks(value.substr(0, comma));
    if (equal_ignoring_case(piece, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

HttpReceive receive_http_message(std::string_view buffer, HttpRequest& request) {
  request = HttpRequest();
  size_t skipped = 0;
  // Blank lines before a request are allowed and ignored.
  while (buffer.substr(skipped, 2) == "\r\n") skipped += 2;
  if (buffer.size() - skipped == 1 && buffer[skipped] == '\r') return HttpReceive::Incomplete;
  std::string_view rest = buffer.substr(skipped);
  size_t end = rest.find("\r\n\r\n");
  // A line of the header ended by a bare LF is answered at once as a bad
  // request: waiting for a CR LF that never comes would hold the connection
  // until its time-out.
  std::string_view head = rest.substr(0, end == std::string_view::npos ? rest.size() : end);
  for (size_t lf = head.find('\n'); lf != std::string_view::npos; lf = head.find('\n', lf + 1))
    if (lf == 0 || head[lf - 1] != '\r') {
      request.bad_request_line = lf == head.find('\n');
      return HttpReceive::BadRequest;
    }
  if (end == std::string_view::npos) {
    if (buffer.size() >= HTTP_REQUEST_LIMIT) return HttpReceive::TooLarge;
    // A request line that is plainly not one need not wait for the rest.
    size_t line_end = rest.find("\r\n");
    if (line_end != std::string_view::npos &&
        !parse_request_line(rest.substr(0, line_end), request)) {
      request.bad_request_line = true;
      return HttpReceive::BadRequest;
    }
    return HttpReceive::Incomplete;
  }
  request.header = rest.substr(0, end + 2);
  size_t line_end = rest.find("\r\n");
  if (!parse_request_line(rest.substr(0, line_end), request)) {
    request.bad_request_line = true;
    return HttpReceive::BadRequest;
  }

  // Every Content-Length line counts: two that disagree make the body unknowable.
  long length = -3;
  size_t start = line_end;
  while (start + 2 < request.header.size()) {
    start += 2;
    size_t stop = request.header.find("\r\n", start);
    std::string_view line = request.header.substr(start, stop - start);
    start = stop;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return HttpReceive::BadRequest;
    std::string_view name = line.substr(0, colon);
    // A blank before the colon, or a line folded onto the one before, would
    // make a name other readers take otherwise: refused (RFC 9112 5.1, 5.2).
    if (!is_field_name(name)) return HttpReceive::BadRequest;
    std::string_view value = trim_blanks(line.substr(colon + 1));
    if (equal_ignoring_case(name, "Content-Length")) {
      long n = parse_content_length(value);
      if (n == -1) return HttpReceive::BadRequest;
      if (n == -2 || n > long(HTTP_REQUEST_LIMIT)) return HttpReceive::TooLarge;
      if (length != -3 && length != n) return HttpReceive::BadRequest;
      length = n;
    } else if (equal_ignoring_case(name, "Transfer-Encoding")) {
      return HttpReceive::BadRequest;
    } else if (equal_ignoring_case(name, "Host")) {
      // Two Host lines name no one host (RFC 9112 3.2).
      if (request.has_host) return HttpReceive::BadRequest;
      request.has_host = true;
    } else if (equal_ignoring_case(name, "Expect")) {
      request.expect_continue = equal_ignoring_case(value, "100-continue");
    }
  }
  request.content_length = length < 0 ? 0 : length;
  size_t total = skipped + end + 4 + size_t(request.content_length);
  if (total > HTTP_REQUEST_LIMIT) return HttpReceive::TooLarge;
  if (buffer.size() < total) return HttpReceive::Incomplete;
  request.body = rest.substr(end + 4, size_t(request.content_length));
  request.consumed = total;

  std::string_view connection;
  bool has_connection = find_http_header(request.header, "Connection", connection);
  if (request.http11) {
    request.keep_alive = !(has_connection && http_value_has_token(connection, "close"));
    std::string_view agent;
    // Old Opera releases mishandle persistent connections.
    if (find_http_header(request.header, "User-Agent", agent) &&
        agent.find("Opera") != std::string_view::npos)
      request.keep_alive = false;
  }
  return HttpReceive::Complete;
}

void http_date(char* out, size_t size, time_t t) {
  struct tm utc;
  gmtime_r(&t, &utc);
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Fixed English names: the locale must not change a protocol field.
  snprintf(out, size, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday], utc.tm_mday,
           months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string fixed_http_answer(bool http11, bool close, const char* status,
                              std::string_view body) {
  char date[40];
  http_date(date, sizeof date, time(nullptr));
  std::string answer = http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  answer += status;
  answer += "\r\nDate: ";
  answer += date;
  answer += "\r\nContent-type: text/html\r\nContent-Length: ";
  answer += std::to_string(body.size());
  answer += close ? "\r\nConnection: close\r\n\r\n" : "\r\n\r\n";
  answer += body;
  return answer;
}
