// The IP-number cache: for every IPv4 number looked up, the host name DNS gave
// or, after a failed lookup, the IP text itself, so that no number is looked up
// twice; kept between runs in the cache file. An open-addressing hash table of
// (IP number, pool offset) slots over one growing pool of NUL-terminated names.
// Every lookup and addition holds the cache's own lock, because growth replaces
// the table and the pool. IP number 0 marks an empty slot and is never stored.
#pragma once

#include <cstdint>
#include <vector>

#include "core/pithreads.h"
#include "core/sstring.h"

struct thread_struct;

struct IpCacheSlot {
  uint32_t ip = 0;      // 0: empty
  uint32_t offset = 0;  // where the name begins in the pool
};

struct IpNumberCache {
  LockRecord lock;
  std::vector<IpCacheSlot> table;  // guarded by lock
  std::vector<char> pool;          // guarded by lock; size() is the pool size
  uint32_t pool_used = 0;          // guarded by lock
  uint32_t occupied = 0;           // guarded by lock; slots in use
  int changed = 0;                 // guarded by lock; differs from its file
  int initialised = 0;
  int expansion_factor = 2;  // hash_table_expansion_factor; at least 2 is used
};

constexpr uint32_t IP_CACHE_INITIAL_SLOTS = 1000;
constexpr uint32_t IP_CACHE_INITIAL_POOL = 10000;
constexpr int IP_CACHE_FILE_VERSION = 1;

// The number of a dotted quad "a.b.c.d" (each part 1-3 digits, 0-255) as
// a*2^24 + b*2^16 + c*2^8 + d; false for any other text.
bool parse_ip_number(const char* text, uint32_t* ip);

// Makes the empty cache (changed set) once; later calls do nothing.
void init_ip_cache(thread_struct* ctx, IpNumberCache* cache);
// The cached name of ip into name; false when there is none (ip 0 never has one).
bool cached_host_name(thread_struct* ctx, IpNumberCache* cache, uint32_t ip, sstring& name);
// The same for a dotted quad; false for any other text.
bool cached_host_name(thread_struct* ctx, IpNumberCache* cache, const char* ip_text, sstring& name);
// Stores name for ip (replacing an earlier name). Ip 0 and names longer than
// IP_CACHE_MAX_NAME bytes are not stored.
void add_to_ip_cache(thread_struct* ctx, IpNumberCache* cache, uint32_t ip, const char* name);
// add_to_ip_cache of a dotted quad; other texts are not stored.
void add_ip_text_to_cache(thread_struct* ctx, IpNumberCache* cache, const char* ip_text,
                          const char* name);
constexpr uint32_t IP_CACHE_MAX_NAME = 1000;

// The cache file of the profile option ip_numbers_cache_file: a name without
// "/" lies in LogAnalysisInfo.
sstring ip_cache_file_path(const sstring& option_value);
// Replaces the cache by the file's content. A missing file leaves the cache
// empty. A file of another version raises {ERROR_IP_CACHE_VERSION}; a damaged
// file (sizes that do not fit the file) is reported on the DNS debug stream and
// leaves the cache empty. False only with the error pending.
bool load_ip_cache(thread_struct* ctx, IpNumberCache* cache, const char* path);
// Writes the cache when it changed, through a temporary file renamed over path.
// False with {ERROR_WRITE_FILE} or a short-write error pending.
bool save_ip_cache(thread_struct* ctx, IpNumberCache* cache, const char* path);
// Releases table and pool; the cache can be initialised again.
void free_ip_cache(IpNumberCache* cache);
