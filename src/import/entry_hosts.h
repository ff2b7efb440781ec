// entry_hosts: the host names of log entries during an import with
// look_up_ip_numbers on. HostNaming holds the run's IP-number cache, loaded
// at the start and saved at the end; the cache takes its own lock and is read
// by every stage thread. The DnsClient a caller passes belongs to the one
// thread that looks names up (the reading thread, or the DNS thread of a
// multi-threaded run); the waiting entries are the reading thread's. Must not
// keep an entry: every entry handed in is handed back to the caller.
#pragma once

#include <vector>

#include "core/sstring.h"
#include "import/ip_number_cache.h"

struct thread_struct;
struct LogEntry;
struct DnsClient;

struct HostNaming {
  bool active = false;      // look_up_ip_numbers on, and not a sample
  IpNumberCache cache;
  sstring cache_path;       // empty: the cache is not kept in a file
  DnsClient* client = nullptr;     // the reading thread's, opened on first need
  std::vector<LogEntry*> waiting;  // single-threaded: entries waiting for a lookup
  HostNaming() = default;
  HostNaming(const HostNaming&) = delete;
  HostNaming& operator=(const HostNaming&) = delete;
  ~HostNaming();
};

// Waiting entries are looked up together once this many wait.
constexpr size_t HOST_LOOKUP_BATCH = 256;

// Prepares naming for a run: active when look_up_ip_numbers is on and the run
// is no sample; with ip_numbers_cache_file set, the cache is loaded from its
// file and the DNS counters start from 0. False with the error pending.
bool begin_host_naming(thread_struct* ctx, HostNaming* naming, int sample_mode);
// Writes the cache to its file when it changed (nothing without a file).
// False with the error pending.
bool save_host_names(thread_struct* ctx, HostNaming* naming);

// Names entry's host from the cache when its host value is an IP number the
// cache knows (counted as seen and as a cache hit). True when the value is an
// IP number the cache does not know: the entry must wait for a lookup. False
// also with an error pending.
bool host_needs_lookup(thread_struct* ctx, HostNaming* naming, LogEntry* entry);
// Looks the host values of entries up (each distinct IP number once, with
// *client, opened here when null) and stores the names in the entries. An IP
// number without a name keeps its value. False with the error pending (no DNS
// server known or reachable, a bad dns_server); the entries stay the caller's.
bool name_entry_hosts(thread_struct* ctx, HostNaming* naming, DnsClient** client,
                      std::vector<LogEntry*>& entries);
