// trusted_hosts: see trusted_hosts.h.
#include "access/trusted_hosts.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/get_hostname.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "web/request_record.h"
#include "web/response_record.h"

namespace {

// Decides whether a request comes from an address that the trusted_hosts option lists.
// is_trusted_host takes the peer's address and, under CGI, first checks the request's Host;
// address_is_trusted then walks the configured list and gives each entry to
// address_matches_trusted_entry, which parses both texts into IpAddress and compares their leading
// bits. The bytes are kept in network order, so a prefix can be compared from the front of the
// array. Text that cannot be parsed never matches, so a bad entry or a missing peer address ends
// in no trust.
struct IpAddress {
  int family = 0;
  unsigned char bytes[16] = {};
  int bits = 0;
};

// Tries IPv4 first, then IPv6; out is written only when the text parses, so a false result leaves
// it as it was.
bool parse_ip_address(std::string_view text, IpAddress& out) {
  if (text.empty() || text.size() > 64) return false;
  std::string copy(text);
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
    out.family = AF_INET;
    memcpy(out.bytes, &v4, 4);
    out.bits = 32;
    return true;
  }
  if (inet_pton(AF_INET6, copy.c_str(), &v6) != 1) return false;
  // An IPv4 address mapped into IPv6 is stored as plain IPv4 from its last four bytes, so it
  // matches IPv4 entries; its prefix is then limited to 32, not 128.
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    out.family = AF_INET;
    memcpy(out.bytes, v6.s6_addr + 12, 4);
    out.bits = 32;
  } else {
    out.family = AF_INET6;
    memcpy(out.bytes, v6.s6_addr, 16);
    out.bits = 128;
  }
  return true;
}

void write_trust_line(thread_struct* ctx, const char* key, const sstring& address) {
  if (!debug_stream(ctx, DEBUG_ADMINISTRATIVE)) return;
  set_language_variable(ctx, "PARAM1", address);
  const char* line = ctx->error_pending ? nullptr : expand_text(ctx, key);
  // An error met while building the debug line is dropped here, so it cannot end the run or change
  // the verdict.
  if (ctx->error_pending) {
    reset_error_state(ctx);
    return;
  }
  write_debug_line(ctx, DEBUG_ADMINISTRATIVE, (sstring(line) + "\n").c_str());
}

}  // namespace

sstring request_peer_address(thread_struct* ctx) {
  if (response_record(ctx).web_server_mode) return ctx->globals->client_host;
  const char* address = getenv("REMOTE_ADDR");
  return address ? sstring(address) : sstring();
}

bool address_matches_trusted_entry(std::string_view address, std::string_view entry) {
  IpAddress peer, network;
  if (!parse_ip_address(address, peer)) return false;
  size_t slash = entry.find('/');
  // Without a slash, substr takes the whole entry and the prefix stays at the full 32 or 128 bits:
  // an exact match.
  if (!parse_ip_address(entry.substr(0, slash), network)) return false;
  int prefix = network.bits;
  if (slash != std::string_view::npos) {
    std::string_view digits = entry.substr(slash + 1);
    // Three digits are enough for 128 and keep the sum below at 999 or less, so it cannot
    // overflow.
    if (digits.empty() || digits.size() > 3) return false;
    prefix = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      prefix = prefix * 10 + (c - '0');
    }
    if (prefix > network.bits) return false;
  }
  if (peer.family != network.family) return false;
  // A prefix of 20 gives two whole bytes and 4 remaining bits; the mask is then 0xf0, so only the
  // upper half of the third byte is compared.
  int whole = prefix / 8, rest = prefix % 8;
  if (memcmp(peer.bytes, network.bytes, size_t(whole)) != 0) return false;
  // Must come before bytes[whole] is read: with a prefix of 128, whole is 16, one past the end of
  // the array.
  if (rest == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (peer.bytes[whole] & mask) == (network.bytes[whole] & mask);
}

int address_is_trusted(thread_struct* ctx, const sstring& address) {
  std::string_view hosts = ctx->config->trusted_hosts.c_str();
  while (!hosts.empty()) {
    // Entries are separated by runs of spaces, tabs and commas; a list of separators alone holds
    // no entry.
    size_t start = hosts.find_first_not_of(" \t,");
    if (start == std::string_view::npos) break;
    hosts.remove_prefix(start);
    size_t end = hosts.find_first_of(" \t,");
    std::string_view entry = hosts.substr(0, end);
    if (address_matches_trusted_entry(address.c_str(), entry)) {
      write_trust_line(ctx, "{MSG_VERIFIED_DO_TRUST}", address);
      return 1;
    }
    if (end == std::string_view::npos) break;
    hosts.remove_prefix(end);
  }
  write_trust_line(ctx, "{MSG_VERIFIED_DONT_TRUST}", address);
  return 0;
}

namespace {

// Under CGI: whether the request's Host is one of the server's own names
// (its configured names alone when the web server names no address).
bool request_names_cgi_server(thread_struct* ctx) {
  std::string address = cgi_server_address();
  const char* port = getenv("SERVER_PORT");
  sstring host = host_form_of_address(address).c_str();
  const sstring& named = request_record(ctx).host;
  return !named.empty() &&
         host_is_one_of(named.c_str(), own_server_names(ctx->config, host, port ? atoi(port) : 0));
}

}  // namespace

int is_trusted_host(thread_struct* ctx) {
  // Under CGI the web server in front may answer any Host: a name rebound to
  // a trusted address (DNS rebinding) reaches this program too, and gets no
  // trust. The built-in server answers such a request 421 before it runs.
  if (!response_record(ctx).web_server_mode && !request_names_cgi_server(ctx)) {
    write_trust_line(ctx, "{MSG_VERIFIED_DONT_TRUST}", request_peer_address(ctx));
    return 0;
  }
  return address_is_trusted(ctx, request_peer_address(ctx));
}
