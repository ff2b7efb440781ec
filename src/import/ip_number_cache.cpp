// The IP-number cache and its file. The table grows before it is three
// quarters full, so probe runs stay short; the file keeps one layout (all
// integers 32-bit, most significant byte first):
//   version (1 byte, 1) | pool used P | P pool bytes | slot count N |
//   N slots of IP number and pool offset
// Everything read from the file is checked against the file's size before any
// allocation. All state is guarded by the cache's own lock.
#include "import/ip_number_cache.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/debug_output.h"
#include "core/errors.h"
#include "core/process_record.h"
#include "core/utilities.h"

namespace {

// Start of the probe run of ip: (4n^2 + n) mod size, in unsigned 32 bits.
uint32_t probe_start(uint32_t ip, uint32_t size) { return (4u * ip * ip + ip) % size; }

// The slot holding ip, or the empty slot where it belongs. The table always has
// an empty slot (load factor at most 0.75), so the probe ends.
uint32_t find_slot(const std::vector<IpCacheSlot>& table, uint32_t ip) {
  uint32_t size = uint32_t(table.size());
  uint32_t i = probe_start(ip, size);
  while (table[i].ip != 0 && table[i].ip != ip) i = i + 1 == size ? 0 : i + 1;
  return i;
}

bool over_load_factor(uint32_t occupied, uint32_t size) {
  return uint64_t(occupied) * 4 > uint64_t(size) * 3;
}

// Rehashes into a table of new_size slots. Caller holds the lock.
void rehash(IpNumberCache* cache, uint32_t new_size) {
  std::vector<IpCacheSlot> grown(new_size);
  uint32_t occupied = 0;
  for (const IpCacheSlot& slot : cache->table) {
    if (slot.ip == 0) continue;
    uint32_t i = find_slot(grown, slot.ip);
    if (grown[i].ip == 0) occupied++;
    grown[i] = slot;
  }
  cache->table.swap(grown);
  cache->occupied = occupied;
}

// Grows the table until one more entry keeps the load factor. Caller holds the lock.
void grow_for_one_more(IpNumberCache* cache) {
  uint32_t factor = cache->expansion_factor < 2 ? 2 : uint32_t(cache->expansion_factor);
  uint32_t size = uint32_t(cache->table.size());
  if (!over_load_factor(cache->occupied + 1, size)) return;
  while (over_load_factor(cache->occupied + 1, size)) size *= factor;
  rehash(cache, size);
}

void make_empty(IpNumberCache* cache) {
  cache->table.assign(IP_CACHE_INITIAL_SLOTS, IpCacheSlot());
  cache->pool.assign(IP_CACHE_INITIAL_POOL, 0);
  cache->pool_used = 0;
  cache->occupied = 0;
}

bool lookup_locked(IpNumberCache* cache, uint32_t ip, sstring& name) {
  if (ip == 0 || cache->table.empty()) return false;
  const IpCacheSlot& slot = cache->table[find_slot(cache->table, ip)];
  if (slot.ip != ip || slot.offset >= cache->pool_used) return false;
  const char* start = cache->pool.data() + slot.offset;
  // A damaged pool may lack the final NUL: never read past pool used.
  name = sstring(std::string(start, strnlen(start, cache->pool_used - slot.offset)).c_str());
  return true;
}

void put_be32(unsigned char* out, uint32_t value) {
  out[0] = uint8_t(value >> 24);
  out[1] = uint8_t(value >> 16);
  out[2] = uint8_t(value >> 8);
  out[3] = uint8_t(value);
}

uint32_t get_be32(const unsigned char* in) {
  return uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | uint32_t(in[3]);
}

void report_damaged_file(thread_struct* ctx, const char* path, const char* reason) {
  std::string line = std::string("Ignoring damaged IP number cache file ") + path + ": " + reason +
                     "; starting with an empty cache\n";
  write_debug_line(ctx, DEBUG_ALWAYS, line.c_str());
}

}  // namespace

bool parse_ip_number(const char* text, uint32_t* ip) {
  uint32_t value = 0;
  for (int part = 0; part < 4; part++) {
    if (part > 0 && *text++ != '.') return false;
    int digits = 0;
    uint32_t number = 0;
    while (*text >= '0' && *text <= '9' && digits < 4) {
      number = number * 10 + uint32_t(*text++ - '0');
      digits++;
    }
    if (digits == 0 || digits > 3 || number > 255) return false;
    value = value << 8 | number;
  }
  if (*text) return false;
  *ip = value;
  return true;
}

void init_ip_cache(thread_struct* ctx, IpNumberCache* cache) {
  MutexLockHolder hold(ctx, &cache->lock);
  if (cache->initialised) return;
  make_empty(cache);
  cache->changed = 1;
  cache->initialised = 1;
}

bool cached_host_name(thread_struct* ctx, IpNumberCache* cache, uint32_t ip, sstring& name) {
  init_ip_cache(ctx, cache);
  MutexLockHolder hold(ctx, &cache->lock);
  return lookup_locked(cache, ip, name);
}

bool cached_host_name(thread_struct* ctx, IpNumberCache* cache, const char* ip_text,
                      sstring& name) {
  uint32_t ip = 0;
  return parse_ip_number(ip_text, &ip) && cached_host_name(ctx, cache, ip, name);
}

void add_to_ip_cache(thread_struct* ctx, IpNumberCache* cache, uint32_t ip, const char* name) {
  size_t length = strlen(name);
  if (ip == 0 || length > IP_CACHE_MAX_NAME) return;
  init_ip_cache(ctx, cache);
  MutexLockHolder hold(ctx, &cache->lock);
  grow_for_one_more(cache);
  uint32_t i = find_slot(cache->table, ip);
  while (cache->pool_used + length + 1 > cache->pool.size())
    cache->pool.resize(cache->pool.size() * 2 + 1);
  if (cache->table[i].ip == 0) cache->occupied++;
  cache->table[i].ip = ip;
  cache->table[i].offset = cache->pool_used;
  memcpy(cache->pool.data() + cache->pool_used, name, length + 1);
  cache->pool_used += uint32_t(length + 1);
  cache->changed = 1;
}

void add_ip_text_to_cache(thread_struct* ctx, IpNumberCache* cache, const char* ip_text,
                          const char* name) {
  uint32_t ip = 0;
  if (parse_ip_number(ip_text, &ip)) add_to_ip_cache(ctx, cache, ip, name);
}

sstring ip_cache_file_path(const sstring& option_value) {
  if (strchr(option_value.c_str(), '/')) return option_value;
  return get_log_analysis_info_dir() + option_value;
}

bool load_ip_cache(thread_struct* ctx, IpNumberCache* cache, const char* path) {
  init_ip_cache(ctx, cache);
  FILE* file = fopen(path, "rb");
  if (!file) return true;  // no file yet: the cache stays empty
  struct stat info = {};
  long long file_size = fstat(fileno(file), &info) == 0 ? (long long)info.st_size : 0;
  unsigned char header[5];
  if (fread(header, 1, 1, file) != 1) {
    fclose(file);
    report_damaged_file(ctx, path, "the file is empty");
    return true;
  }
  if (header[0] != IP_CACHE_FILE_VERSION) {
    fclose(file);
    RAISE_ERROR(ctx, "{ERROR_IP_CACHE_VERSION}", path, "1", std::to_string(int(header[0])));
    return false;
  }
  // Every size is checked against what the file holds before anything is
  // allocated: a damaged file never asks for a huge buffer.
  std::vector<char> pool;
  std::vector<IpCacheSlot> table;
  const char* damage = nullptr;
  uint32_t pool_used = 0, slot_count = 0;
  if (fread(header + 1, 1, 4, file) != 4) damage = "it ends inside the pool size";
  if (!damage) {
    pool_used = get_be32(header + 1);
    if (5LL + pool_used + 4 > file_size) damage = "the pool size exceeds the file";
  }
  if (!damage) {
    pool.resize(pool_used + 1);  // one NUL beyond pool used, for a damaged last name
    if (fread(pool.data(), 1, pool_used, file) != pool_used) damage = "it ends inside the pool";
  }
  unsigned char count[4];
  if (!damage && fread(count, 1, 4, file) != 4) damage = "it ends inside the slot count";
  if (!damage) {
    slot_count = get_be32(count);
    if (slot_count == 0)
      damage = "the slot count is zero";
    else if (9LL + pool_used + 8LL * slot_count != file_size)
      damage = "the slot count does not match the file size";
  }
  if (!damage) {
    std::vector<unsigned char> raw(size_t(slot_count) * 8);
    if (fread(raw.data(), 1, raw.size(), file) != raw.size()) {
      damage = "it ends inside the slots";
    } else {
      table.resize(slot_count);
      for (uint32_t i = 0; i < slot_count; i++) {
        table[i].ip = get_be32(&raw[size_t(i) * 8]);
        table[i].offset = get_be32(&raw[size_t(i) * 8 + 4]);
      }
    }
  }
  fclose(file);
  MutexLockHolder hold(ctx, &cache->lock);
  if (damage) {
    report_damaged_file(ctx, path, damage);
    make_empty(cache);
    cache->changed = 1;
    return true;
  }
  cache->pool.swap(pool);
  cache->pool_used = pool_used;
  // Slots are placed again: a file written with another table size, another
  // hash or a table over the load factor still gives findable entries.
  cache->table.swap(table);
  uint32_t occupied = 0;
  for (const IpCacheSlot& slot : cache->table) occupied += slot.ip != 0;
  cache->occupied = occupied;
  uint32_t size = uint32_t(cache->table.size());
  while (over_load_factor(occupied + 1, size)) size *= 2;
  rehash(cache, size);
  cache->changed = 0;
  return true;
}

bool save_ip_cache(thread_struct* ctx, IpNumberCache* cache, const char* path) {
  init_ip_cache(ctx, cache);
  MutexLockHolder hold(ctx, &cache->lock);
  if (!cache->changed) return true;
  sstring temp_path;
  FILE* file = open_replacement_file(ctx, path, temp_path, default_file_permissions(ctx));
  if (!file) {
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", path);
    return false;
  }
  std::vector<unsigned char> slots(cache->table.size() * 8);
  for (size_t i = 0; i < cache->table.size(); i++) {
    put_be32(&slots[i * 8], cache->table[i].ip);
    put_be32(&slots[i * 8 + 4], cache->table[i].offset);
  }
  unsigned char header[5] = {IP_CACHE_FILE_VERSION};
  put_be32(header + 1, cache->pool_used);
  unsigned char count[4];
  put_be32(count, uint32_t(cache->table.size()));
  bool ok = write_exact(ctx, file, header, 5, path) &&
            write_exact(ctx, file, cache->pool.data(), int(cache->pool_used), path) &&
            write_exact(ctx, file, count, 4, path) &&
            write_exact(ctx, file, slots.data(), int(slots.size()), path);
  if (!ok) {
    abandon_replacement_file(file, temp_path);
    PROPAGATE(ctx, false);
    return false;
  }
  commit_replacement_file(ctx, file, temp_path, path);
  PROPAGATE(ctx, false);
  cache->changed = 0;
  return true;
}

void free_ip_cache(IpNumberCache* cache) {
  std::vector<IpCacheSlot>().swap(cache->table);
  std::vector<char>().swap(cache->pool);
  cache->pool_used = 0;
  cache->occupied = 0;
  cache->initialised = 0;
}
