// The engine's own DNS client: reverse lookups (PTR queries for
// d.c.b.a.in-addr.arpa) of many IPv4 numbers at once over one UDP socket or
// one TCP connection, answers matched to their queries by random 16-bit ids.
// A DnsClient belongs to the one thread that performs lookups; it takes no
// lock. It never blocks longer than the wait its caller gives a step.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sstring.h"

struct thread_struct;
struct DnsClient;

struct DnsClientOptions {
  sstring server;            // dns_server; empty: read from the resolver file
  sstring secondary_server;  // secondary_dns_server
  int port = 53;
  int use_tcp = 0;           // use_tcp_for_dns
  int timeout_seconds = 10;  // dns_timeout
  int max_in_flight = 1000;  // maximum_simultaneous_dns_lookups
};

enum class DnsOutcome {
  resolved,       // name holds the host name
  no_name,        // the server answered without a usable name
  timed_out,      // no answer within the time-out
  local_failure,  // this machine could not send (descriptors exhausted ...)
};

struct DnsLookupResult {
  uint32_t ip = 0;
  DnsOutcome outcome = DnsOutcome::no_name;
  sstring name;
};

// The options of the profile (dns_server, secondary_dns_server,
// use_tcp_for_dns, dns_timeout, maximum_simultaneous_dns_lookups). A
// dns_server "host:port" gives the port (for both servers);
// {ERROR_BAD_DNS_SERVER_PORT} pending when the port is not 1-65535.
DnsClientOptions dns_options_from_config(thread_struct* ctx);
// Fills an empty server (and then the secondary server) from the first two
// "nameserver " lines of the resolver file. {ERROR_NO_DNS_SERVER_SPECIFIED}
// when there is still no server; false then.
bool detect_dns_servers(thread_struct* ctx, DnsClientOptions* options,
                        const char* resolver_file = "/etc/resolv.conf");

// A client for the options (servers detected when none is given); null with
// the error pending when no server is known. It connects on first use.
DnsClient* open_dns_client(thread_struct* ctx, const DnsClientOptions& options);
void close_dns_client(DnsClient* client);

// Queues the reverse lookup of ip (not 0).
void submit_dns_lookup(DnsClient* client, uint32_t ip);
// Lookups queued or in flight.
size_t dns_lookups_outstanding(const DnsClient* client);
// One step: starts queued lookups while fewer than max_in_flight + 1 are in
// flight, waits at most wait_milliseconds (one poll) for answers, takes every
// answer that arrived, ends lookups past the time-out, and appends the ended
// lookups to done. False with {ERROR_DNS_SERVER_REFUSED_CONNECTION} pending
// when no server can be reached and none answered before.
bool dns_step(thread_struct* ctx, DnsClient* client, int wait_milliseconds,
              std::vector<DnsLookupResult>& done);

// Message level, for the client and its tests.
constexpr int DNS_TYPE_A = 1;
constexpr int DNS_TYPE_CNAME = 5;
constexpr int DNS_TYPE_PTR = 12;
constexpr int DNS_MAX_MESSAGE = 65535;

// The PTR query for ip with identifier id and recursion desired; its length.
int build_dns_query(uint16_t id, uint32_t ip, unsigned char* out, int capacity);

enum class DnsAnswer {
  not_ours,  // another id, not an answer, or another question: ignored
  name,      // name holds a valid host name
  no_name,   // our answer, but without a usable PTR record
};
// Interprets a received message as the answer to the query (id, ip).
DnsAnswer parse_dns_answer(const unsigned char* message, int length, uint16_t id, uint32_t ip,
                           sstring& name);
// The name at *position of a message (compression pointers followed); moves
// *position past it. False for a damaged name (outside the message, a pointer
// that does not lead backwards, a bad label, longer than 255 bytes).
bool decode_dns_name(const unsigned char* message, int length, int* position, sstring& name);
// Every label is letters, digits, hyphens or underscores (a host name as this
// engine accepts it from DNS).
bool is_valid_host_name(const char* name);
