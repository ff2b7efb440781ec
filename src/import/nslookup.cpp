// The DNS client. One socket carries every lookup: a connected UDP socket, or
// one TCP connection at a time (queries and answers with their two-byte length
// prefix). Each query gets a random 16-bit id; an answer counts only when its
// id, its QR bit and its question match a pending lookup, so stray or spoofed
// datagrams are dropped. Each step waits once in poll, bounded by the caller's
// wait and the earliest time-out: no busy loop. Owned by one thread; no locks.
#include "import/nslookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <queue>
#include <string>
#include <unordered_map>

#include "config/config_struct.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/get_hostname.h"
#include "core/record_ids.h"
#include "core/thread_struct.h"
#include "import/ip_number_cache.h"

namespace {

// A query for d.c.b.a.in-addr.arpa is at most 12 + 30 + 4 bytes.
constexpr int QUERY_CAPACITY = 64;
// A TCP connection carries at most this many queries: servers close busy
// connections after a bounded number of queries (dnsmasq after 100), and a
// close with unread queries could lose answers already sent.
constexpr int TCP_QUERIES_PER_CONNECTION = 50;
constexpr size_t MAX_NAME_TEXT = 255;
// UDP loses datagrams (a busy server's receive buffer overflows): a query not
// answered within this time is sent again with the same id, the wait doubling
// each time, until the lookup's time-out.
constexpr int UDP_RESEND_MILLISECONDS = 500;
// Queries in flight over UDP start at this many and grow by one per answer up
// to maximum_simultaneous_dns_lookups + 1; a resend halves them, so a burst
// never floods a server that drops queries.
constexpr double UDP_INITIAL_WINDOW = 64;
constexpr double UDP_SMALLEST_WINDOW = 8;

int64_t now_milliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void dns_debug(thread_struct* ctx, DebugCategory category, const std::string& text) {
  if (!debug_stream(ctx, category)) return;
  write_debug_line(ctx, category, (text + "\n").c_str());
}

std::string ip_text(uint32_t ip) {
  char text[16];
  snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
  return text;
}

uint16_t get16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }

// The question name of ip: d.c.b.a.in-addr.arpa.
std::string reverse_name(uint32_t ip) {
  char text[40];
  snprintf(text, sizeof text, "%u.%u.%u.%u.in-addr.arpa", ip & 255, (ip >> 8) & 255,
           (ip >> 16) & 255, ip >> 24);
  return text;
}

bool same_name(const sstring& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Errors that mean this machine could not send, not that the server failed.
bool local_errno(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM ||
         error == EADDRNOTAVAIL;
}

}  // namespace

struct PendingLookup {
  uint32_t ip = 0;
  uint64_t serial = 0;
  int64_t deadline = 0;
  int resend_wait = UDP_RESEND_MILLISECONDS;
};

struct DeadlineMark {
  int64_t deadline;
  uint16_t id;
  uint64_t serial;
  bool operator>(const DeadlineMark& other) const { return deadline > other.deadline; }
};

struct DnsClient {
  DnsClientOptions options;
  int fd = -1;
  int server_index = 0;     // 0: primary, 1: secondary
  int server_answered = 0;  // a server was reached during this client's life
  uint64_t next_serial = 1;
  std::deque<uint32_t> queue;                           // submitted, not yet sent
  std::unordered_map<uint16_t, PendingLookup> pending;  // sent, by query id
  std::deque<DeadlineMark> deadlines;                   // in order of sending
  // UDP: when each unanswered query is sent again, earliest first.
  std::priority_queue<DeadlineMark, std::vector<DeadlineMark>, std::greater<DeadlineMark>> resends;
  double window = UDP_INITIAL_WINDOW;
  // TCP only.
  int udp_blocked = 0;  // the last send found the socket buffer full
  std::string tcp_in, tcp_out;
  int tcp_sent_on_connection = 0;
  int tcp_answers_on_connection = 0;
};

// ---- Message level ----

int build_dns_query(uint16_t id, uint32_t ip, unsigned char* out, int capacity) {
  if (capacity < QUERY_CAPACITY) return 0;
  const unsigned char header[12] = {
      uint8_t(id >> 8), uint8_t(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  memcpy(out, header, 12);
  int n = 12;
  std::string name = reverse_name(ip);
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out[n++] = uint8_t(dot - start);
    memcpy(out + n, name.data() + start, dot - start);
    n += int(dot - start);
    start = dot + 1;
  }
  out[n++] = 0;
  out[n++] = 0;
  out[n++] = DNS_TYPE_PTR;
  out[n++] = 0;
  out[n++] = 1;  // class internet
  return n;
}

bool decode_dns_name(const unsigned char* message, int length, int* position, sstring& name) {
  std::string text;
  int pos = *position;
  int limit = pos;  // every pointer must lead before the last one: no loops
  bool jumped = false;
  for (;;) {
    if (pos < 0 || pos >= length) return false;
    unsigned char b = message[pos];
    if (b == 0) {
      if (!jumped) *position = pos + 1;
      break;
    }
    if ((b & 0xC0) == 0xC0) {
      if (pos + 1 >= length) return false;
      int target = (b & 0x3F) << 8 | message[pos + 1];
      if (target >= limit) return false;
      if (!jumped) *position = pos + 2;
      jumped = true;
      limit = target;
      pos = target;
      continue;
    }
    if (b & 0xC0) return false;  // extended label types are not names
    if (pos + 1 + b > length) return false;
    for (int i = 1; i <= b; i++) {
      unsigned char c = message[pos + i];
      if (c < 32 || c > 127) return false;
      text += char(c);
    }
    text += '.';
    if (text.size() > MAX_NAME_TEXT) return false;
    pos += 1 + b;
    if (!jumped) limit = pos;
  }
  if (!text.empty()) text.pop_back();
  name = sstring(text.c_str());
  return true;
}

bool is_valid_host_name(const char* name) {
  size_t label = 0;
  if (!*name || strlen(name) > 253) return false;
  for (const char* p = name; *p; p++) {
    char c = *p;
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return label > 0;
}

DnsAnswer parse_dns_answer(const unsigned char* message, int length, uint16_t id, uint32_t ip,
                           sstring& name) {
  if (length < 12 || get16(message) != id) return DnsAnswer::not_ours;
  uint16_t flags = get16(message + 2);
  if (!(flags & 0x8000) || ((flags >> 11) & 0xF) != 0) return DnsAnswer::not_ours;
  if (get16(message + 4) != 1) return DnsAnswer::not_ours;
  unsigned answers = get16(message + 6);  // all 16 bits
  int pos = 12;
  sstring question;
  std::string expected = reverse_name(ip);
  if (!decode_dns_name(message, length, &pos, question) || !same_name(question, expected))
    return DnsAnswer::not_ours;
  if (pos + 4 > length || get16(message + pos) != DNS_TYPE_PTR || get16(message + pos + 2) != 1)
    return DnsAnswer::not_ours;
  pos += 4;
  if ((flags & 0xF) != 0) return DnsAnswer::no_name;  // the server's error code
  for (unsigned i = 0; i < answers; i++) {
    sstring owner;
    if (!decode_dns_name(message, length, &pos, owner) || pos + 10 > length)
      return DnsAnswer::no_name;
    int type = get16(message + pos);
    int data_length = get16(message + pos + 8);
    int data = pos + 10;
    if (data + data_length > length) return DnsAnswer::no_name;
    pos = data + data_length;
    if (type == DNS_TYPE_A) continue;                     // not part of a reverse answer
    if (type != DNS_TYPE_PTR) return DnsAnswer::no_name;  // a CNAME first: no name
    if (!same_name(owner, expected)) continue;
    int name_pos = data;
    sstring target;
    if (!decode_dns_name(message, length, &name_pos, target) || name_pos > data + data_length ||
        !is_valid_host_name(target.c_str()))
      return DnsAnswer::no_name;
    name = target;
    return DnsAnswer::name;
  }
  return DnsAnswer::no_name;
}

// ---- Options ----

DnsClientOptions dns_options_from_config(thread_struct* ctx) {
  DnsClientOptions options;
  const config_struct* config = ctx->config;
  if (!config) return options;
  options.server = config->dns_server;
  // "host:port" names a server listening on another port than 53.
  const char* server = config->dns_server.c_str();
  if (const char* colon = strchr(server, ':')) {
    long port = 0;
    const char* digit = colon + 1;
    for (; *digit >= '0' && *digit <= '9' && port <= 65535; digit++)
      port = port * 10 + (*digit - '0');
    if (digit == colon + 1 || *digit || port < 1 || port > 65535) {
      RAISE_ERROR(ctx, "{ERROR_BAD_DNS_SERVER_PORT}", server);
      return options;
    }
    options.server = sstring(server, int(colon - server));
    options.port = int(port);
  }
  options.secondary_server = config->secondary_dns_server;
  options.use_tcp = config->use_tcp_for_dns;
  if (config->dns_timeout > 0) options.timeout_seconds = config->dns_timeout;
  if (config->maximum_simultaneous_dns_lookups > 0)
    options.max_in_flight = config->maximum_simultaneous_dns_lookups;
  return options;
}

bool detect_dns_servers(thread_struct* ctx, DnsClientOptions* options, const char* resolver_file) {
  if (options->server.c_str()[0]) return true;
  dns_debug(ctx, DEBUG_DNS, "No DNS server specified-- auto-detecting");
  FILE* file = fopen(resolver_file, "r");
  int found = 0;
  if (file) {
    char line[1000];
    while (found < 2 && fgets(line, sizeof line, file)) {
      if (strncmp(line, "nameserver ", 11) != 0) continue;
      size_t n = strlen(line);
      while (n > 11 && (unsigned char)line[n - 1] < 32) line[--n] = 0;
      if (found++ == 0)
        options->server = line + 11;
      else
        options->secondary_server = line + 11;
    }
    fclose(file);
  }
  if (!options->server.c_str()[0]) {
    RAISE_ERROR(ctx, "{ERROR_NO_DNS_SERVER_SPECIFIED}", resolver_file);
    return false;
  }
  dns_debug(ctx, DEBUG_DNS, std::string("Auto-detected DNS server: ") + options->server.c_str());
  return true;
}

// ---- Client ----

namespace {

enum class Connect { ok, refused, local_failure };

// Connects to one server text; ok, refused (the server cannot be reached) or
// local_failure (this machine has no descriptor or buffer for it).
Connect connect_to(thread_struct* ctx, DnsClient* client, const sstring& server) {
  if (!server.c_str()[0]) return Connect::refused;
  uint32_t ip = 0;
  sstring address = server;
  if (!parse_ip_number(server.c_str(), &ip)) {
    address = resolve_name_to_ip(ctx, server.c_str());
    PROPAGATE(ctx, Connect::local_failure);
    if (!parse_ip_number(address.c_str(), &ip)) return Connect::refused;
  }
  int type = client->options.use_tcp ? SOCK_STREAM : SOCK_DGRAM;
  int fd = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return local_errno(errno) ? Connect::local_failure : Connect::refused;
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(client->options.port));
  to.sin_addr.s_addr = htonl(ip);
  int result = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (result != 0 && errno == EINPROGRESS) {
    // A TCP connection being set up: wait for it once, at most the time-out.
    pollfd wait = {fd, POLLOUT, 0};
    int error = ETIMEDOUT;
    if (poll(&wait, 1, client->options.timeout_seconds * 1000) > 0) {
      socklen_t size = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    }
    result = error == 0 ? 0 : -1;
    errno = error;
  }
  if (result != 0) {
    int error = errno;
    close(fd);
    return local_errno(error) ? Connect::local_failure : Connect::refused;
  }
  client->fd = fd;
  client->tcp_in.clear();
  client->tcp_out.clear();
  client->tcp_sent_on_connection = 0;
  client->tcp_answers_on_connection = 0;
  if (client->options.use_tcp) client->server_answered = 1;
  return Connect::ok;
}

void close_connection(DnsClient* client) {
  if (client->fd >= 0) close(client->fd);
  client->fd = -1;
}

void end_lookup(DnsClient* client, uint16_t id, DnsOutcome outcome, const sstring& name,
                std::vector<DnsLookupResult>& done) {
  auto found = client->pending.find(id);
  if (found == client->pending.end()) return;
  DnsLookupResult result;
  result.ip = found->second.ip;
  result.outcome = outcome;
  result.name = name;
  done.push_back(result);
  client->pending.erase(found);
}

// Ends every queued and pending lookup with outcome.
void fail_everything(DnsClient* client, DnsOutcome outcome, std::vector<DnsLookupResult>& done) {
  for (auto& [id, lookup] : client->pending) {
    DnsLookupResult result;
    result.ip = lookup.ip;
    result.outcome = outcome;
    done.push_back(result);
  }
  client->pending.clear();
  client->deadlines.clear();
  client->resends = {};
  for (uint32_t ip : client->queue) {
    DnsLookupResult result;
    result.ip = ip;
    result.outcome = outcome;
    done.push_back(result);
  }
  client->queue.clear();
}

// Sent lookups go back to the front of the queue (a lost TCP connection, a
// switch to the secondary server); their time-outs start again when resent.
void requeue_pending(DnsClient* client) {
  for (auto& [id, lookup] : client->pending) client->queue.push_front(lookup.ip);
  client->pending.clear();
  client->deadlines.clear();
  client->resends = {};
}

// Makes sure a connection is open. False with the error pending when no
// server can be reached and none answered before; without an error when the
// lookups were ended instead.
bool ensure_connection(thread_struct* ctx, DnsClient* client, std::vector<DnsLookupResult>& done) {
  if (client->fd >= 0) return true;
  Connect result = Connect::refused;
  for (int attempt = 0; attempt < 2 && result != Connect::ok; attempt++) {
    int index = (client->server_index + attempt) % 2;
    const sstring& server = index == 0 ? client->options.server : client->options.secondary_server;
    if (!server.c_str()[0]) continue;
    result = connect_to(ctx, client, server);
    PROPAGATE(ctx, false);
    if (result == Connect::ok)
      client->server_index = index;
    else if (result == Connect::local_failure)
      break;
    else
      dns_debug(ctx, DEBUG_DNS_DETAIL,
                std::string(index == 0 ? "Failed to connect to primary DNS server: "
                                       : "Failed to connect to secondary DNS server: ") +
                    server.c_str());
  }
  if (result == Connect::ok) return true;
  if (result == Connect::local_failure) {
    dns_debug(ctx, DEBUG_DNS, "DNS lookups failed: no socket could be made on this machine");
    fail_everything(client, DnsOutcome::local_failure, done);
    return true;
  }
  if (client->server_answered) {
    dns_debug(ctx, DEBUG_DNS_DETAIL, "DNS lookup failed-- no DNS servers answered");
    fail_everything(client, DnsOutcome::no_name, done);
    return true;
  }
  RAISE_ERROR(ctx, "{ERROR_DNS_SERVER_REFUSED_CONNECTION}", client->options.server.c_str(),
              client->options.secondary_server.c_str());
  return false;
}

// A UDP server that refuses (port unreachable) before any answer came: the
// secondary server is tried once; then the run cannot look up names.
bool udp_refused(thread_struct* ctx, DnsClient* client, std::vector<DnsLookupResult>& done) {
  if (client->server_answered) return true;  // a stray refusal after answers: time-outs decide
  dns_debug(
      ctx, DEBUG_DNS_DETAIL,
      std::string("DNS server refused the query: ") +
          (client->server_index == 0 ? client->options.server : client->options.secondary_server)
              .c_str());
  close_connection(client);
  requeue_pending(client);
  if (client->options.secondary_server.c_str()[0]) {
    // The primary is gone for the client's life; the secondary takes its place.
    client->options.server = client->options.secondary_server;
    client->options.secondary_server = "";
    client->server_index = 0;
    return ensure_connection(ctx, client, done);
  }
  RAISE_ERROR(ctx, "{ERROR_DNS_SERVER_REFUSED_CONNECTION}", client->options.server.c_str(),
              client->options.secondary_server.c_str());
  return false;
}

uint16_t fresh_id(const DnsClient* client) {
  for (;;) {
    uint16_t id = uint16_t(random_record_id());
    if (!client->pending.count(id)) return id;
  }
}

// Sends queued lookups while room remains. False with the error pending.
bool start_queued(thread_struct* ctx, DnsClient* client, std::vector<DnsLookupResult>& done) {
  size_t limit = size_t(client->options.max_in_flight < 1 ? 1 : client->options.max_in_flight) + 1;
  if (limit > 30000) limit = 30000;  // ids must stay easy to find among 65,536
  bool tcp = client->options.use_tcp;
  if (!tcp && size_t(client->window) < limit) limit = size_t(client->window);
  client->udp_blocked = 0;
  while (!client->queue.empty() && client->pending.size() < limit && client->fd >= 0) {
    if (tcp && client->tcp_sent_on_connection >= TCP_QUERIES_PER_CONNECTION) break;
    uint32_t ip = client->queue.front();
    uint16_t id = fresh_id(client);
    unsigned char query[2 + QUERY_CAPACITY];
    int length = build_dns_query(id, ip, query + 2, QUERY_CAPACITY);
    dns_debug(ctx, DEBUG_DNS_DETAIL, "Starting DNS lookup of " + ip_text(ip));
    if (tcp) {
      query[0] = uint8_t(length >> 8);
      query[1] = uint8_t(length);
      client->tcp_out.append(reinterpret_cast<char*>(query), size_t(length) + 2);
      client->tcp_sent_on_connection++;
    } else {
      ssize_t sent = send(client->fd, query + 2, size_t(length), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent < 0) {
        int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
          client->udp_blocked = 1;  // the step's poll waits for room
          break;
        }
        if (error == ECONNREFUSED) {
          if (!udp_refused(ctx, client, done)) return false;
          continue;
        }
        client->queue.pop_front();
        DnsLookupResult result;
        result.ip = ip;
        result.outcome = local_errno(error) ? DnsOutcome::local_failure : DnsOutcome::no_name;
        done.push_back(result);
        continue;
      }
    }
    client->queue.pop_front();
    PendingLookup lookup;
    lookup.ip = ip;
    lookup.serial = client->next_serial++;
    lookup.deadline = now_milliseconds() + int64_t(client->options.timeout_seconds) * 1000;
    client->pending[id] = lookup;
    client->deadlines.push_back({lookup.deadline, id, lookup.serial});
    if (!tcp) client->resends.push({now_milliseconds() + lookup.resend_wait, id, lookup.serial});
  }
  return true;
}

// Sends again the UDP queries whose answer is overdue.
void resend_overdue(thread_struct* ctx, DnsClient* client) {
  int64_t now = now_milliseconds();
  bool resent = false;
  while (!client->resends.empty() && client->resends.top().deadline <= now && client->fd >= 0) {
    DeadlineMark mark = client->resends.top();
    client->resends.pop();
    auto found = client->pending.find(mark.id);
    if (found == client->pending.end() || found->second.serial != mark.serial) continue;
    PendingLookup& lookup = found->second;
    unsigned char query[QUERY_CAPACITY];
    int length = build_dns_query(mark.id, lookup.ip, query, QUERY_CAPACITY);
    dns_debug(ctx, DEBUG_DNS_DETAIL, "Sending the DNS query of " + ip_text(lookup.ip) + " again");
    send(client->fd, query, size_t(length), MSG_DONTWAIT | MSG_NOSIGNAL);
    lookup.resend_wait *= 2;
    client->resends.push({now + lookup.resend_wait, mark.id, mark.serial});
    resent = true;
  }
  if (resent) client->window = std::max(UDP_SMALLEST_WINDOW, client->window / 2);
}

void take_answer(thread_struct* ctx, DnsClient* client, const unsigned char* message, int length,
                 std::vector<DnsLookupResult>& done) {
  if (length < 2) return;
  uint16_t id = get16(message);
  auto found = client->pending.find(id);
  if (found == client->pending.end()) return;
  uint32_t ip = found->second.ip;
  sstring name;
  DnsAnswer answer = parse_dns_answer(message, length, id, ip, name);
  if (answer == DnsAnswer::not_ours) {
    dns_debug(ctx, DEBUG_DNS_DETAIL,
              "Ignoring a DNS message that does not answer the query of " + ip_text(ip));
    return;
  }
  client->server_answered = 1;
  client->tcp_answers_on_connection++;
  if (client->window < double(client->options.max_in_flight) + 1) client->window += 1;
  if (answer == DnsAnswer::name) {
    dns_debug(ctx, DEBUG_DNS, "Resolved " + ip_text(ip) + " as " + name.c_str());
    end_lookup(client, id, DnsOutcome::resolved, name, done);
  } else {
    dns_debug(ctx, DEBUG_DNS, "DNS Lookup of " + ip_text(ip) + " failed");
    end_lookup(client, id, DnsOutcome::no_name, sstring(""), done);
  }
}

// A TCP connection that ended or failed. Its unanswered lookups are sent again
// on a new connection when it had answered some; a connection that answered
// nothing ends them.
void tcp_connection_lost(thread_struct* ctx, DnsClient* client,
                         std::vector<DnsLookupResult>& done) {
  bool progressed = client->tcp_answers_on_connection > 0;
  close_connection(client);
  if (progressed) {
    requeue_pending(client);
    return;
  }
  dns_debug(ctx, DEBUG_DNS, "DNS server closed the connection without answering");
  std::vector<uint16_t> ids;
  for (auto& [id, lookup] : client->pending) ids.push_back(id);
  for (uint16_t id : ids) end_lookup(client, id, DnsOutcome::no_name, sstring(""), done);
  client->deadlines.clear();
}

// Reads what arrived. False with the error pending.
bool read_answers(thread_struct* ctx, DnsClient* client, std::vector<DnsLookupResult>& done) {
  static thread_local unsigned char buffer[DNS_MAX_MESSAGE + 2];
  for (;;) {
    if (client->fd < 0) return true;
    ssize_t n = recv(client->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
      int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) return true;
      if (error == EINTR) continue;
      if (!client->options.use_tcp) {
        if (error == ECONNREFUSED) return udp_refused(ctx, client, done);
        continue;  // another queued socket error: the time-outs decide
      }
      tcp_connection_lost(ctx, client, done);
      return true;
    }
    if (!client->options.use_tcp) {
      take_answer(ctx, client, buffer, int(n), done);
      continue;
    }
    if (n == 0) {
      tcp_connection_lost(ctx, client, done);
      return true;
    }
    // TCP: messages follow each other, each after its length; a message is
    // taken only when all of it has arrived.
    client->tcp_in.append(reinterpret_cast<char*>(buffer), size_t(n));
    size_t start = 0;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(client->tcp_in.data());
    while (client->tcp_in.size() - start >= 2) {
      size_t length = get16(in + start);
      if (client->tcp_in.size() - start - 2 < length) break;
      take_answer(ctx, client, in + start + 2, int(length), done);
      start += 2 + length;
    }
    client->tcp_in.erase(0, start);
    // Every query of this connection answered and the connection is used up.
    if (client->tcp_sent_on_connection >= TCP_QUERIES_PER_CONNECTION && client->pending.empty()) {
      close_connection(client);
      return true;
    }
  }
}

bool flush_tcp(thread_struct* ctx, DnsClient* client, std::vector<DnsLookupResult>& done) {
  while (client->fd >= 0 && !client->tcp_out.empty()) {
    ssize_t n = send(client->fd, client->tcp_out.data(), client->tcp_out.size(),
                     MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      if (errno == EINTR) continue;
      client->tcp_out.clear();
      tcp_connection_lost(ctx, client, done);
      return true;
    }
    client->tcp_out.erase(0, size_t(n));
  }
  return true;
}

void expire(thread_struct* ctx, DnsClient* client, std::vector<DnsLookupResult>& done) {
  int64_t now = now_milliseconds();
  while (!client->deadlines.empty()) {
    DeadlineMark mark = client->deadlines.front();
    auto found = client->pending.find(mark.id);
    if (found == client->pending.end() || found->second.serial != mark.serial) {
      client->deadlines.pop_front();  // ended already
      continue;
    }
    if (mark.deadline > now) break;
    client->deadlines.pop_front();
    dns_debug(ctx, DEBUG_DNS, "DNS lookup of " + ip_text(found->second.ip) + " timed out");
    end_lookup(client, mark.id, DnsOutcome::timed_out, sstring(""), done);
  }
}

}  // namespace

DnsClient* open_dns_client(thread_struct* ctx, const DnsClientOptions& options) {
  DnsClientOptions chosen = options;
  if (!detect_dns_servers(ctx, &chosen)) {
    PROPAGATE(ctx, nullptr);
    return nullptr;
  }
  DnsClient* client = new DnsClient;
  client->options = chosen;
  return client;
}

void close_dns_client(DnsClient* client) {
  if (!client) return;
  close_connection(client);
  delete client;
}

void submit_dns_lookup(DnsClient* client, uint32_t ip) {
  if (ip != 0) client->queue.push_back(ip);
}

size_t dns_lookups_outstanding(const DnsClient* client) {
  return client->queue.size() + client->pending.size();
}

bool dns_step(thread_struct* ctx, DnsClient* client, int wait_milliseconds,
              std::vector<DnsLookupResult>& done) {
  if (client->queue.empty() && client->pending.empty()) return true;
  // A used-up TCP connection whose queries all ended makes room for a new one.
  if (client->options.use_tcp && client->fd >= 0 &&
      client->tcp_sent_on_connection >= TCP_QUERIES_PER_CONNECTION && client->pending.empty())
    close_connection(client);
  if (!ensure_connection(ctx, client, done)) {
    PROPAGATE(ctx, false);
    return false;
  }
  if (!start_queued(ctx, client, done)) {
    PROPAGATE(ctx, false);
    return false;
  }
  if (client->options.use_tcp)
    flush_tcp(ctx, client, done);
  else
    resend_overdue(ctx, client);
  if (client->fd >= 0 && (!client->pending.empty() || client->udp_blocked)) {
    int64_t wait = wait_milliseconds < 0 ? 0 : wait_milliseconds;
    int64_t now = now_milliseconds();
    if (!client->deadlines.empty()) wait = std::min(wait, client->deadlines.front().deadline - now);
    if (!client->resends.empty()) wait = std::min(wait, client->resends.top().deadline - now);
    if (wait < 0) wait = 0;
    // Queued lookups that found no room in the socket buffer: wake when it drains.
    bool want_write = !client->tcp_out.empty() || client->udp_blocked;
    pollfd watch = {client->fd, short(POLLIN | (want_write ? POLLOUT : 0)), 0};
    poll(&watch, 1, int(wait));
    if (!read_answers(ctx, client, done)) {
      PROPAGATE(ctx, false);
      return false;
    }
  }
  expire(ctx, client, done);
  return true;
}
