// Resolution of host names to IPv4 numbers with getaddrinfo, which is safe to
// call from several threads at once. No shared state; no locks. Never blocks
// longer than the system resolver does.
#include "core/get_hostname.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>

#include "core/errors.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"

namespace {

// The first IPv4 address of name in dotted form into text; false when the name
// does not resolve.
bool first_ipv4_address(const char* name, char text[INET_ADDRSTRLEN]) {
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return false;
  const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  bool ok = inet_ntop(AF_INET, &address->sin_addr, text, INET_ADDRSTRLEN) != nullptr;
  freeaddrinfo(found);
  return ok;
}

}  // namespace

bool is_ip_number(const char* text) {
  for (; *text; text++)
    if (!((*text >= '0' && *text <= '9') || *text == '.')) return false;
  return true;
}

const char* resolve_name_to_ip(thread_struct* ctx, const char* name) {
  char address[INET_ADDRSTRLEN];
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
    host[sizeof host - 1] = 0;
    if (first_ipv4_address(host, address)) result = address;
  }
  char* copy = temp_string_copy(ctx, result);
  PROPAGATE(ctx, empty_text);
  return copy;
}
