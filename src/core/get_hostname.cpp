// Resolution of host names to IPv4 numbers with getaddrinfo, which is safe to
// call from several threads at once. No shared state; no locks. Never blocks
// longer than the system resolver does.
#include "core/get_hostname.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/debug_output.h"
#include "core/errors.h"
#include "core/temp_string.h"

namespace {

// The first IPv4 address of name in dotted form into text; false when the name
// does not resolve.
bool first_ipv4_address(const char* name, char text[INET_ADDRSTRLEN]) {
  addrinfo hints = {};
  // Restricting the search to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return false;
  const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  bool ok = inet_ntop(AF_INET, &address->sin_addr, text, INET_ADDRSTRLEN) != nullptr;
  freeaddrinfo(found);
  return ok;
}

}  // namespace

// Looks at characters only, not at the form: "10" and "1.2.3.4.5" pass as well, and the callers
// then do no lookup for them.
bool is_ip_number(const char* text) {
  for (; *text; text++)
    if (!((*text >= '0' && *text <= '9') || *text == '.')) return false;
  return true;
}

const char* resolve_name_to_ip(thread_struct* ctx, const char* name) {
  char address[INET_ADDRSTRLEN];
  // An empty name is not looked up. result may point into the local array, so it has to be copied
  // into a temporary string before returning.
  const char* result = *name && first_ipv4_address(name, address) ? address : name;
  char* copy = temp_string_copy(ctx, result);
  PROPAGATE(ctx, empty_text);
  return copy;
}

const char* resolve_host_to_ip(thread_struct* ctx, const char* name) {
  const char* address = is_ip_number(name) ? temp_string_copy(ctx, name) : resolve_name_to_ip(ctx, name);
  PROPAGATE(ctx, empty_text);
  return address;
}

const char* local_ip_address(thread_struct* ctx) {
  char host[100];
  char address[INET_ADDRSTRLEN];
  const char* result = "127.0.0.1";
  if (gethostname(host, sizeof host) == 0) {
    // A host name that was cut to fit may come back without its end mark.
    host[sizeof host - 1] = 0;
    if (first_ipv4_address(host, address)) result = address;
  }
  char* copy = temp_string_copy(ctx, result);
  PROPAGATE(ctx, empty_text);
  return copy;
}

const char* fully_qualify_hostname(thread_struct* ctx, const char* name) {
  std::string result = name;
  if (!is_ip_number(name)) {
    if (result.find('.') == std::string::npos) {
      char domain[256] = {};
      // One byte less than the zeroed array is offered, so domain stays terminated. "web" with the
      // domain "example.org" becomes "web.example.org".
      if (getdomainname(domain, sizeof domain - 1) == 0 && domain[0] &&
          strcmp(domain, "(none)") != 0) {
        // Piece by piece: on "." + std::string GCC 12 at -O3 falsely warns
        // of a huge copy (-Wstringop-overflow).
        if (domain[0] != '.') result += '.';
        result += domain;
      }
    }
    // Tested again because the domain may have supplied the dot. If the lookup fails too, the name
    // comes back as it was.
    if (result.find('.') == std::string::npos) {
      result = resolve_name_to_ip(ctx, result.c_str());
      PROPAGATE(ctx, empty_text);
    }
    static const char* const endings[] = {".com.", ".org.", ".net.", ".edu.", ".mil.", ".gov."};
    for (const char* ending : endings) {
      size_t n = strlen(ending);
      if (result.size() >= n && result.compare(result.size() - n, n, ending) == 0) {
        result.pop_back();
        break;
      }
    }
  }
  char* copy = temp_string_copy(ctx, result.c_str());
  PROPAGATE(ctx, empty_text);
  return copy;
}

void host_name_or_ip(sstring& out, thread_struct* ctx, const char* name) {
  bool keep = is_ip_number(name) || (strchr(name, '.') && !strchr(name, '/') && !strchr(name, ':'));
  if (keep) {
    out = name;
    return;
  }
  const char* address = resolve_name_to_ip(ctx, name);
  // Returning before the assignment leaves out unchanged when the copy failed.
  PROPAGATE(ctx);
  out = address;
}

const char* local_host_name(thread_struct* ctx) {
  char host[999] = {};
  const char* result = host;
  if (gethostname(host, sizeof host - 1) != 0) {
    // Saved at once, since building the text may change errno.
    int error = errno;
    std::string line = "gethostname returned " + std::to_string(error) + "\nstrerror(err): " +
                       strerror(error) + "\n";
    write_debug_line(ctx, DEBUG_ERRORS, line.c_str());
    result = "(unresolvable)";
  }
  char* copy = temp_string_copy(ctx, result);
  PROPAGATE(ctx, empty_text);
  return copy;
}

const char* reverse_lookup_address(thread_struct* ctx, const char* ip_text) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  std::string result = ip_text;
  char host[NI_MAXHOST];
  // inet_pton gives 1 only for a valid dotted IPv4 text, so an IPv6 address comes back unchanged.
  // NI_NAMEREQD makes a missing name a failure; otherwise the number itself would be returned as
  // host.
  if (inet_pton(AF_INET, ip_text, &address.sin_addr) == 1 &&
      getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host,
                  nullptr, 0, NI_NAMEREQD) == 0) {
    result = host;
    while (!result.empty() && result.back() == ' ') result.pop_back();
    for (char& c : result)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  char* copy = temp_string_copy(ctx, result.c_str());
  PROPAGATE(ctx, empty_text);
  return copy;
}

std::string cgi_server_address() {
  const char* address = getenv("SERVER_ADDR");
  std::string text = address ? address : "";
  // The length test leaves a bare "[]" as it is, so brackets are removed only when something
  // stands between them.
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  return text;
}

std::string host_form_of_address(const std::string& address) {
  // A colon occurs in IPv6 addresses but not in dotted IPv4 ones. The address must come without
  // brackets, as cgi_server_address returns it, or it would get a second pair.
  return address.find(':') == std::string::npos ? address : "[" + address + "]";
}
