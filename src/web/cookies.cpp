// Reading and setting browser cookies: the Cookie header into a map, Set-Cookie
// lines into the context's prepared header lines. Works on one context only;
// no lock.
#include "web/cookies.h"

#include <cstdlib>

#include "core/sstring.h"
#include "core/thread_struct.h"
#include "web/engine_url.h"
#include "web/response_record.h"

namespace {

// The most cookies and the longest cookie text kept from one request.
constexpr size_t MAX_COOKIES = 100;
constexpr size_t MAX_COOKIE_BYTES = 8192;

bool is_plain_cookie_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The path and the Secure flag of the cookies. The built-in server answers
// for the whole site over plain HTTP. A CGI program shares its host with the
// web server's other pages: its cookies go only to its own folder (that of
// SCRIPT_NAME), and only over HTTPS when the request came so.
std::string cookie_scope(thread_struct* ctx) {
  if (response_record(ctx).web_server_mode) return "; path=/";
  const char* script = getenv("SCRIPT_NAME");
  std::string folder = script ? script : "";
  folder = folder.substr(0, folder.rfind('/') + 1);
  if (folder.empty() || folder[0] != '/') folder = "/";
  // A folder name that would end the attribute is not one a cookie can carry.
  if (folder.find_first_of(";,\r\n") != std::string::npos) folder = "/";
  return "; path=" + folder + (request_over_https(ctx) ? "; Secure" : "");
}

}  // namespace

void parse_cookie_header(std::map<sstring, sstring>& cookies, std::string_view text) {
  if (text.size() > MAX_COOKIE_BYTES) text = text.substr(0, MAX_COOKIE_BYTES);
  while (!text.empty() && cookies.size() < MAX_COOKIES) {
    size_t end = text.find(';');
    std::string_view piece = trim_blanks(text.substr(0, end));
    size_t equals = piece.find('=');
    if (equals != std::string_view::npos && equals > 0) {
      std::string name(trim_blanks(piece.substr(0, equals)));
      std::string value(trim_blanks(piece.substr(equals + 1)));
      cookies[sstring(name.c_str())] = sstring(value.c_str());
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

std::string encode_cookie_value(std::string_view text) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (is_plain_cookie_byte(u)) {
      out += c;
    } else {
      out += '%';
      out += HEX[u >> 4];
      out += HEX[u & 15];
    }
  }
  return out;
}

void add_set_cookie_line(thread_struct* ctx, const char* name, std::string_view value,
                         bool expire, long max_age_seconds) {
  std::string line = std::string("Set-Cookie: ") + name + "=" + encode_cookie_value(value) +
                     cookie_scope(ctx) + "; HttpOnly; SameSite=Strict";
  if (expire) line += "; expires=Thu, 01-Jan-1970 00:00:00 GMT; Max-Age=0";
  else if (max_age_seconds > 0) line += "; Max-Age=" + std::to_string(max_age_seconds);
  line += "\r\n";
  ctx->extra_headers += line.c_str();
}
