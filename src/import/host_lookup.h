// The host-lookup step of the import pipeline: the IP numbers of a batch of
// host values are named from the IP-number cache or, for numbers not cached,
// by the DNS client, each distinct number looked up once. Runs on the one
// thread that owns the DnsClient; the cache takes its own lock.
#pragma once

#include <vector>

#include "core/sstring.h"

struct thread_struct;
struct DnsClient;
struct IpNumberCache;

// Replaces every dotted-quad host value of hosts by its host name: the cached
// one, else the one DNS gives. A lookup that fails or times out leaves the
// value unchanged and caches the IP text as its own name, so it is not asked
// again; a lookup that could not be sent from this machine is not cached.
// Other values stay as they are. Counts lookups in the globals record. Returns
// when every lookup has ended; false with the error pending when no DNS server
// can be reached.
bool look_up_host_names(thread_struct* ctx, IpNumberCache* cache, DnsClient* client,
                        std::vector<sstring>& hosts);

// The reverse lookup of the filter statement dns_lookup: ip_text unchanged when
// never_look_up_ip_numbers is on or the system resolver has no name, else the
// name in small letters. A temporary string of ctx; empty_text with the error
// pending when the pool fails.
const char* reverse_lookup_host(thread_struct* ctx, const char* ip_text);
