// syslog_header: see syslog_header.h. The header is checked whole before a
// byte is moved: a line that only starts like one stays as it is.
#include "import/syslog_header.h"

#include <cstring>
#include <string_view>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The token at line[at] up to the next blank (which must follow); false when
// the token is empty or the line ends first.
bool take_token(std::string_view line, size_t& at, std::string_view& token) {
  size_t end = line.find(' ', at);
  if (end == std::string_view::npos || end == at) return false;
  token = line.substr(at, end - at);
  at = end + 1;
  return true;
}

// The structured data at line[at]: "-" or one or more "[...]" elements, whose
// quoted values may hold blanks and escaped '"', '\' and ']'. at moves past it.
bool skip_structured_data(std::string_view line, size_t& at) {
  if (at < line.size() && line[at] == '-') {
    at++;
    return true;
  }
  if (at >= line.size() || line[at] != '[') return false;
  while (at < line.size() && line[at] == '[') {
    bool quoted = false;
    for (at++;; at++) {
      if (at >= line.size()) return false;
      char c = line[at];
      if (c == '\\' && quoted) {
        at++;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (c == ']' && !quoted) {
        at++;
        break;
      }
    }
  }
  return true;
}

}  // namespace

size_t classic_syslog_header(char* line, size_t length) {
  std::string_view text(line, length);
  // "<PRI>": one to three digits.
  if (length < 4 || text[0] != '<') return length;
  size_t at = 1;
  while (at < length && at <= 3 && is_digit(text[at])) at++;
  if (at == 1 || at >= length || text[at] != '>') return length;
  at++;
  // The version: one or two digits, not 0, then a blank.
  size_t version = at;
  while (at < length && at - version < 2 && is_digit(text[at])) at++;
  if (at == version || text[version] == '0' || at >= length || text[at] != ' ') return length;
  at++;
  std::string_view stamp, host, app, process, message_id;
  if (!take_token(text, at, stamp) || !is_digit(stamp[0])) return length;
  if (!take_token(text, at, host) || !take_token(text, at, app) ||
      !take_token(text, at, process) || !take_token(text, at, message_id))
    return length;
  if (!skip_structured_data(text, at)) return length;
  if (at < length) {
    if (text[at] != ' ') return length;
    at++;
  }
  std::string_view message = text.substr(at);
  if (message.starts_with("\xEF\xBB\xBF")) message.remove_prefix(3);

  // Written from the start of the line: every piece lies at or after the
  // place it goes, so each move is forward-safe.
  size_t w = 0;
  auto put = [&](std::string_view piece) {
    memmove(line + w, piece.data(), piece.size());
    w += piece.size();
  };
  put(stamp);
  put(" ");
  put(host);
  put(" ");
  put(app);
  if (process != "-") {
    put("[");
    put(process);
    put("]");
  }
  put(": ");
  put(message);
  line[w] = 0;
  return w;
}
