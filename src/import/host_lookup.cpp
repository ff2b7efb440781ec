// The host-lookup step: cache first, then one DNS lookup per distinct IP
// number of the batch; every value waiting for a number gets its result when
// the lookup ends. The cache is shared (its own lock); the DnsClient and the
// batch belong to the calling thread.
#include "import/host_lookup.h"

#include <unordered_map>

#include "config/config_struct.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/get_hostname.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "import/ip_number_cache.h"
#include "import/nslookup.h"

namespace {

// The longest single wait of the step; the client's time-outs end it sooner.
constexpr int STEP_WAIT_MILLISECONDS = 1000;

void count(thread_struct* ctx, std::atomic<int> globals_struct::*counter) {
  if (ctx->globals) (ctx->globals->*counter)++;
}

}  // namespace

bool look_up_host_names(thread_struct* ctx, IpNumberCache* cache, DnsClient* client,
                        std::vector<sstring>& hosts) {
  // Values waiting for each number being looked up (indices into hosts).
  std::unordered_map<uint32_t, std::vector<size_t>> waiting;
  for (size_t i = 0; i < hosts.size(); i++) {
    const char* host = hosts[i].c_str();
    if (!*host || !is_ip_number(host)) continue;
    count(ctx, &globals_struct::dns_lookups_attempted);
    uint32_t ip = 0;
    if (!parse_ip_number(host, &ip) || ip == 0) {
      // Not a dotted quad of 0-255: never sent to a server.
      count(ctx, &globals_struct::dns_lookups_failed);
      continue;
    }
    sstring name;
    if (cached_host_name(ctx, cache, ip, name)) {
      hosts[i] = name;
      count(ctx, &globals_struct::dns_lookups_succeeded_cache);
      continue;
    }
    std::vector<size_t>& entries = waiting[ip];
    if (entries.empty())
      submit_dns_lookup(client, ip);
    else
      count(ctx, &globals_struct::dns_lookups_succeeded_cache);
    entries.push_back(i);
  }
  std::vector<DnsLookupResult> done;
  while (dns_lookups_outstanding(client) > 0) {
    done.clear();
    bool ok = dns_step(ctx, client, STEP_WAIT_MILLISECONDS, done);
    PROPAGATE(ctx, false);
    if (!ok) return false;
    for (const DnsLookupResult& result : done) {
      auto found = waiting.find(result.ip);
      if (found == waiting.end()) continue;
      switch (result.outcome) {
        case DnsOutcome::resolved:
          count(ctx, &globals_struct::dns_lookups_succeeded_network);
          break;
        case DnsOutcome::timed_out:
          count(ctx, &globals_struct::dns_lookups_timed_out);
          break;
        case DnsOutcome::no_name:
        case DnsOutcome::local_failure:
          count(ctx, &globals_struct::dns_lookups_failed);
          break;
      }
      const std::vector<size_t>& entries = found->second;
      const sstring& ip_text = hosts[entries.front()];
      sstring name = result.outcome == DnsOutcome::resolved ? result.name : ip_text;
      // A failure of this machine says nothing about the number: not cached,
      // so that a later run asks again.
      if (result.outcome != DnsOutcome::local_failure)
        add_to_ip_cache(ctx, cache, result.ip, name.c_str());
      for (size_t i : entries) hosts[i] = name;
      waiting.erase(found);
    }
  }
  return true;
}

const char* reverse_lookup_host(thread_struct* ctx, const char* ip_text) {
  const char* result = nullptr;
  if (ctx->config && ctx->config->never_look_up_ip_numbers)
    result = temp_string_copy(ctx, ip_text);
  else
    result = reverse_lookup_address(ctx, ip_text);
  PROPAGATE(ctx, empty_text);
  return result;
}
