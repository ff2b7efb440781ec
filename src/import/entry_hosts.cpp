// entry_hosts: names the hosts of log entries from the IP-number cache or by
// the DNS client. See entry_hosts.h. The cache has its own lock; the counters
// are atomics of the globals record; a DnsClient is used only by the thread
// that passes it.
#include "import/entry_hosts.h"

#include <cstring>

#include "config/config_struct.h"
#include "core/errors.h"
#include "core/get_hostname.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "import/host_lookup.h"
#include "import/log_entry.h"
#include "import/nslookup.h"

// Replaces IP numbers in the host field of entries by names, first from the cache and then by DNS.
// begin_host_naming decides whether the run does this at all; while active is unset,
// host_needs_lookup and save_host_names do nothing. Entries host_needs_lookup answers true for go
// to name_entry_hosts in a batch. The destructor closes only the client held in the record; one
// opened through another pointer is its caller's to close.
HostNaming::~HostNaming() {
  if (client) close_dns_client(client);
  // Runs for a naming that never became active too, so free_ip_cache has to accept a cache
  // init_ip_cache has not touched.
  free_ip_cache(&cache);
}

bool begin_host_naming(thread_struct* ctx, HostNaming* naming, int sample_mode) {
  config_struct* config = ctx->config;
  if (!config->look_up_ip_numbers || sample_mode) return true;
  naming->active = true;
  init_ip_cache(ctx, &naming->cache);
  PROPAGATE(ctx, false);
  if (config->ip_numbers_cache_file.empty()) return true;
  naming->cache_path = ip_cache_file_path(config->ip_numbers_cache_file);
  load_ip_cache(ctx, &naming->cache, naming->cache_path.c_str());
  PROPAGATE(ctx, false);
  globals_struct* globals = ctx->globals;
  for (std::atomic<int>* counter :
       {&globals->dns_lookups_attempted, &globals->dns_lookups_succeeded_network,
        &globals->dns_lookups_succeeded_cache, &globals->dns_lookups_failed,
        &globals->dns_lookups_timed_out})
    counter->store(0);
  return true;
}

bool save_host_names(thread_struct* ctx, HostNaming* naming) {
  if (!naming->active || naming->cache_path.empty()) return true;
  save_ip_cache(ctx, &naming->cache, naming->cache_path.c_str());
  PROPAGATE(ctx, false);
  return true;
}

bool host_needs_lookup(thread_struct* ctx, HostNaming* naming, LogEntry* entry) {
  if (!naming || !naming->active) return false;
  int slot = log_entry_role_slot(ctx, LogEntryRole::host);
  if (slot < 0) return false;
  const char* host = entry->field_value(ctx, slot);
  PROPAGATE(ctx, false);
  if (!*host || !is_ip_number(host)) return false;
  sstring name;
  // A miss leaves before the counters below, so only a hit is counted here, both as attempted and
  // as succeeded.
  if (!cached_host_name(ctx, &naming->cache, host, name)) return true;
  ctx->globals->dns_lookups_attempted++;
  ctx->globals->dns_lookups_succeeded_cache++;
  entry->set_field_value_checked(ctx, slot, std::string_view(name.c_str(), size_t(name.size())));
  PROPAGATE(ctx, false);
  return false;
}

bool name_entry_hosts(thread_struct* ctx, HostNaming* naming, DnsClient** client,
                      std::vector<LogEntry*>& entries) {
  if (entries.empty()) return true;
  int slot = log_entry_role_slot(ctx, LogEntryRole::host);
  std::vector<sstring> hosts;
  hosts.reserve(entries.size());
  for (LogEntry* entry : entries) {
    hosts.push_back(slot < 0 ? sstring() : sstring(entry->field_value(ctx, slot)));
    PROPAGATE(ctx, false);
  }
  // The lookup writes names over hosts in place; this copy shows afterwards which values changed.
  // Both lists keep the order of entries, so one index serves all three.
  std::vector<sstring> asked = hosts;
  // An opened client stays in *client even when a later step fails, so the next batch can use it
  // again.
  if (!*client) {
    DnsClientOptions options = dns_options_from_config(ctx);
    PROPAGATE(ctx, false);
    *client = open_dns_client(ctx, options);
    PROPAGATE(ctx, false);
    // A null client without a pending error is turned into one, so that false comes with an error
    // the caller can report.
    if (!*client) {
      RAISE_INTERNAL_ERROR(ctx);
      return false;
    }
  }
  bool looked_up = look_up_host_names(ctx, &naming->cache, *client, hosts);
  PROPAGATE(ctx, false);
  if (!looked_up) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  for (size_t i = 0; i < entries.size(); i++) {
    if (slot < 0 || hosts[i] == asked[i]) continue;
    std::string_view name(hosts[i].c_str(), size_t(hosts[i].size()));
    entries[i]->set_field_value_checked(ctx, slot, name);
    PROPAGATE(ctx, false);
  }
  return true;
}
