// itemnums: item numbers of the texts of each database field and their files.
// Each table's lookups and additions hold that table's own lock (lower field
// number first when two are needed); results are copied out before it is
// released, so tables may grow meanwhile. The slots of the hash are placed by
// the stored-form rules only; the index and free-slot chains just find them fast.
#include "database/itemnums.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/log_field_info.h"
#include "core/date_convert.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/parallel_tasks.h"
#include "core/string_ops_imp.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/convert_database.h"
#include "database/database_rebuild.h"
#include "database/database_field_info.h"
#include "database/field_limit.h"
#include "database/field_model.h"
#include "database/field_tables.h"
#include "database/field_roles.h"
#include "database/item_side_files.h"
#include "database/page_descriptor.h"

// ---- StableWords ----

StableWords::~StableWords() { clear(); }

int StableWords::chunk_of(uint64_t n, uint64_t* at) {
  uint64_t q = n / kFirstChunk + 1;
  int k = 63 - __builtin_clzll(q);
  *at = n - kFirstChunk * ((uint64_t(1) << k) - 1);
  return k;
}

bool StableWords::reserve(uint64_t count) {
  if (!count) return true;
  uint64_t at;
  int last = chunk_of(count - 1, &at);
  for (int k = 0; k <= last && k < kChunks; k++) {
    if (chunks[k].load(std::memory_order_acquire)) continue;
    auto* words = static_cast<uint32_t*>(calloc(kFirstChunk << k, sizeof(uint32_t)));
    if (!words) return false;
    chunks[k].store(words, std::memory_order_release);
  }
  return last < kChunks;
}

uint32_t StableWords::get(uint64_t n) const {
  uint64_t at;
  int k = chunk_of(n, &at);
  if (k >= kChunks) return 0;
  uint32_t* words = chunks[k].load(std::memory_order_acquire);
  return words ? std::atomic_ref<uint32_t>(words[at]).load(std::memory_order_relaxed) : 0;
}

void StableWords::set(uint64_t n, uint32_t value) {
  uint64_t at;
  int k = chunk_of(n, &at);
  if (k >= kChunks) return;
  uint32_t* words = chunks[k].load(std::memory_order_acquire);
  if (words) std::atomic_ref<uint32_t>(words[at]).store(value, std::memory_order_relaxed);
}

void StableWords::clear() {
  for (auto& chunk : chunks) free(chunk.exchange(nullptr));
}

// ---- the table ----

namespace {

constexpr uint32_t kNone = 0xffffffffu;
// Item files from this size have their parts read on threads side by side.
constexpr uint64_t kSideBySideReadBytes = uint64_t(1) << 20;
// Slots a probe for an empty hash slot visits before the free-slot chains are made.
constexpr uint32_t kShortProbe = 64;

// A pool of capacity bytes; empty when out of memory.
ItemPool new_pool(size_t capacity) { return ItemPool(static_cast<char*>(allocate_block(capacity, false))); }

inline unsigned char fold(unsigned char b) { return (b >= 'a' && b <= 'z') ? b - 32 : b; }

// Packed address texts (host fields, first byte not 2) hold numbers, not
// letters, so they compare byte for byte even where the field folds case.
inline bool folds(const ItemTable* table, const char* text) {
  return !table->case_sensitive && !(table->packed && text[0] && text[0] != 2);
}

// Strong 64-bit hash of the text as the table compares it, for the index.
uint64_t index_hash(const char* text, bool fold_case, size_t* length) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  size_t n = 0;
  for (; p[n]; n++) {
    unsigned char b = fold_case ? fold(p[n]) : p[n];
    h = (h ^ b) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  *length = n;
  h ^= n;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 31;
  return h;
}

bool texts_equal(const char* stored, const char* text, size_t length, bool fold_case) {
  if (!fold_case) return std::memcmp(stored, text, length) == 0 && stored[length] == 0;
  for (size_t i = 0; i < length; i++)
    if (fold(stored[i]) != fold(text[i])) return false;
  return stored[length] == 0;
}

const char* text_of(const ItemTable* table, uint32_t item) {
  return table->pool.get() + table->offsets[item];
}

// The slot of entries holding text's item, or the empty slot where it belongs.
// The slot comes from the tag, so growing the index never rereads the texts.
size_t probe_slot(const ItemTable* table, const ItemIndexEntry* entries, size_t size,
                  const char* text, uint64_t h, size_t length, bool fold_case) {
  size_t mask = size - 1;
  uint32_t tag = uint32_t(h >> 32);
  for (size_t s = tag & mask;; s = (s + 1) & mask) {
    const ItemIndexEntry& entry = entries[s];
    if (!entry.item) return s;
    if (entry.tag == tag && texts_equal(text_of(table, entry.item), text, length, fold_case))
      return s;
  }
}

size_t index_slot(const ItemTable* table, const char* text, uint64_t h, size_t length,
                  bool fold_case) {
  return probe_slot(table, table->index.data(), table->index.size(), text, h, length, fold_case);
}

// text's item in the mapped index (the table's first items), 0 when absent.
uint32_t mapped_item(const ItemTable* table, const char* text, uint64_t h, size_t length,
                     bool fold_case) {
  const MappedItemIndex& mapped = table->mapped;
  if (!mapped.entries) return 0;
  return mapped.entries[probe_slot(table, mapped.entries, mapped.size, text, h, length, fold_case)].item;
}

void index_put(ItemTable* table, ItemTable::IndexEntry entry) {
  item_index_put(table->index.data(), table->index.size(), entry);
}

// Sizes the index for count items (load at most 3/4) and fills it: from the
// texts when rehash is set (they changed), else from the old entries. Items
// the mapped index holds stay out of it.
bool rebuild_index(ItemTable* table, uint64_t count, bool rehash) {
  size_t size = item_index_slots(count);
  ItemArray<ItemTable::IndexEntry> old;
  old.swap(table->index);
  try {
    table->index.assign(size, ItemTable::IndexEntry{0, 0});
  } catch (const std::bad_alloc&) {
    table->index.swap(old);
    return false;
  }
  if (!rehash) {
    for (const ItemTable::IndexEntry& entry : old)
      if (entry.item) index_put(table, entry);
    return true;
  }
  // The texts are read in pool order; each entry's slot is fetched a few
  // items before it is filled (a large index misses the cache on every slot).
  constexpr uint32_t kAhead = 16;
  uint32_t tags[kAhead];
  size_t mask = table->index.size() - 1;
  uint32_t first = table->mapped.items + 1;
  for (uint32_t item = first; item <= table->count + kAhead; item++) {
    if (item >= first + kAhead) index_put(table, {item - kAhead, tags[item % kAhead]});
    if (item > table->count) continue;
    const char* text = text_of(table, item);
    size_t length;
    uint32_t tag = uint32_t(index_hash(text, folds(table, text), &length) >> 32);
    __builtin_prefetch(&table->index[tag & mask], 1);
    tags[item % kAhead] = tag;
  }
  return true;
}

void rebuild_free_chains(ItemTable* table) {
  uint32_t size = uint32_t(table->hash.size());
  table->next_free.resize(size_t(size) + 1);
  for (uint32_t s = 0; s <= size; s++)
    table->next_free[s] = (s < size && table->hash[s]) ? s + 1 : s;
}

// First empty slot at or after slot (not wrapping); hash size when none.
uint32_t free_from(ItemTable* table, uint32_t slot) {
  ItemArray<uint32_t>& next = table->next_free;
  while (next[slot] != slot) {
    next[slot] = next[next[slot]];
    slot = next[slot];
  }
  return slot;
}

// First empty slot from the text's home slot, wrapping; kNone when full.
// Found by probing while the chains are not made: a table read from its file
// adds a few items in most runs, and making the chains of a large hash would
// cost more than all their probes. A long probe makes them.
uint32_t free_slot(ItemTable* table, uint32_t home) {
  uint32_t size = uint32_t(table->hash.size());
  if (table->next_free.empty()) {
    uint32_t probe = home;
    for (uint32_t n = 0; n < size && n < kShortProbe; n++) {
      if (!table->hash[probe]) return probe;
      probe = probe + 1 == size ? 0 : probe + 1;
    }
    rebuild_free_chains(table);
  }
  uint32_t slot = free_from(table, home);
  if (slot == size) slot = free_from(table, 0);
  return slot == size ? kNone : slot;
}

void take_slot(ItemTable* table, uint32_t slot, uint32_t item) {
  table->hash[slot] = item;
  if (!table->next_free.empty()) table->next_free[slot] = slot + 1;
}

// Every item's slot hash, from its text (only placing every item again needs
// them all, which visits every item anyway). False when out of memory.
bool fill_homes(const ItemTable* table, ItemArray<uint32_t>& homes) {
  try {
    homes.assign(size_t(table->count) + 1, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (uint32_t item = 1; item <= table->count; item++) {
    const char* text = text_of(table, item);
    homes[item] = item_text_hash(text, folds(table, text) ? 0 : 1);
  }
  return true;
}

bool out_of_memory(thread_struct* ctx, const char* purpose, uint64_t bytes = 0) {
  RAISE_ERROR(ctx, "{ERROR_OUT_OF_MEMORY2}", std::to_string(bytes).c_str(), purpose);
  return false;
}

// Makes the lookup aids of a table read from its file (see ItemTable).
bool ready_lookup_aids(thread_struct* ctx, ItemTable* table) {
  if (table->lookup_aids_ready) return true;
  ItemArray<uint32_t>().swap(table->next_free);  // made by the first long probe
  // The index file, when it matches the item file, saves hashing its texts.
  if (!table->mapped.entries) map_item_index(table);
  if (!rebuild_index(table, table->count - table->mapped.items, true))
    return out_of_memory(ctx, "indexing items table");
  table->lookup_aids_ready = true;
  return true;
}

// Pool, offsets and hierarchy words for one more item of length bytes. False
// with an error pending, the table as it was.
bool room_for_item(thread_struct* ctx, ItemTable* table, size_t length) {
  uint64_t needed = uint64_t(table->pool_used) + length + 1;
  if (needed > 0xffffffffull || table->count >= 0xfffffff0u) {
    RAISE_ERROR(ctx, "{ERROR_ITEM_TABLE_FULL}", "text pool");
    return false;
  }
  if (needed >= table->pool_capacity) {
    uint64_t capacity = table->pool_capacity ? table->pool_capacity : kItemPoolInitial;
    while (table->pool_used + length + 1 >= capacity) capacity *= 2;
    if (capacity > 0xffffffffull) capacity = 0xffffffffull;
    // A large pool's pages are moved, not copied.
    char* grown = static_cast<char*>(resize_block(table->pool.get(), table->pool_used, size_t(capacity)));
    if (!grown) {
      out_of_memory(ctx, "expanding item pool");
      return false;
    }
    (void)table->pool.release();  // resize_block moved or released it
    table->pool.reset(grown);
    table->pool_capacity = uint32_t(capacity);
  }
  uint64_t item = uint64_t(table->count) + 1;
  if (item + 1 >= table->offsets.size()) {
    uint64_t capacity = table->offsets.empty() ? kItemOffsetsInitial : table->offsets.size();
    while (item + 1 >= capacity) capacity *= 2;
    try {
      table->offsets.resize(capacity, 0);
    } catch (const std::bad_alloc&) {
      out_of_memory(ctx, "expanding offsets pool");
      return false;
    }
    if (!table->hierarchy.reserve(capacity)) {
      out_of_memory(ctx, "expanding superitems array");
      return false;
    }
  }
  return true;
}

// Grows the hash when it is completely full (every slot holds an item).
bool grow_if_full(thread_struct* ctx, ItemTable* table, int expansion) {
  if (table->count < table->hash.size()) return true;
  return item_table_expand(ctx, table, expansion);
}

}  // namespace

size_t item_index_slots(uint64_t count) {
  size_t size = 16;
  while (size * 3 < count * 4 + 4) size *= 2;
  return size;
}

void item_index_put(ItemIndexEntry* entries, size_t size, ItemIndexEntry entry) {
  size_t mask = size - 1;
  size_t s = entry.tag & mask;
  while (entries[s].item) s = (s + 1) & mask;
  entries[s] = entry;
}

uint32_t item_text_hash(const char* text, int case_sensitive) {
  uint32_t h = 1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  for (uint32_t position = 1; *p; p++, position++) {
    uint32_t b = case_sensitive ? *p : fold(*p);
    h = h * b + b + position;
  }
  return h;
}

bool item_table_reset(thread_struct* ctx, ItemTable* table, int case_sensitive, int packed) {
  table->case_sensitive = case_sensitive;
  table->packed = packed;
  table->count = 0;
  table->pool_used = 0;
  table->changed = 1;
  table->hierarchy.clear();
  table->mapped.release();
  table->base_appendable = false;
  table->base_count = table->base_pool = table->base_hash_size = 0;
  table->base_file_bytes = table->base_file_device = table->base_file_inode = 0;
  table->base_file.clear();
  table->pool = new_pool(kItemPoolInitial);
  table->pool_capacity = table->pool ? kItemPoolInitial : 0;
  if (!table->pool) return out_of_memory(ctx, "initializing items list");
  try {
    table->offsets.assign(kItemOffsetsInitial, 0);
    table->hash.assign(kItemHashInitial, 0);
  } catch (const std::bad_alloc&) {
    return out_of_memory(ctx, "initializing items list");
  }
  if (!table->hierarchy.reserve(kItemOffsetsInitial))
    return out_of_memory(ctx, "initializing superitems cache");
  rebuild_free_chains(table);
  if (!rebuild_index(table, 0, true)) return out_of_memory(ctx, "initializing items list");
  table->lookup_aids_ready = true;
  return true;
}

bool item_table_expand(thread_struct* ctx, ItemTable* table, int expansion) {
  if (expansion < 2) expansion = 2;
  if (!ready_lookup_aids(ctx, table)) return false;
  uint64_t size = uint64_t(table->hash.size()) * expansion;
  if (size == 0) size = kItemHashInitial;
  if (size >= 0xffffffffull) {
    RAISE_ERROR(ctx, "{ERROR_ITEM_TABLE_FULL}", "hash");
    return false;
  }
  ItemWords old;
  old.swap(table->hash);
  try {
    table->hash.assign(size, 0);
  } catch (const std::bad_alloc&) {
    table->hash.swap(old);
    return out_of_memory(ctx, "expanding items table");
  }
  ItemArray<uint32_t> item_homes;
  if (!fill_homes(table, item_homes)) {
    table->hash.swap(old);
    return out_of_memory(ctx, "expanding items table");
  }
  rebuild_free_chains(table);
  const uint32_t* homes = item_homes.data();
  for (size_t s = 0; s < old.size(); s++) {
    if (s + 16 < old.size()) __builtin_prefetch(homes + old[s + 16]);
    if (uint32_t item = old[s]) take_slot(table, free_slot(table, homes[item] % uint32_t(size)), item);
  }
  return true;
}

uint32_t item_table_find(thread_struct* ctx, ItemTable* table, const char* text, int expansion) {
  if (!ready_lookup_aids(ctx, table)) return 0;
  size_t length;
  bool fold_case = folds(table, text);
  uint64_t h = index_hash(text, fold_case, &length);
  uint32_t item = mapped_item(table, text, h, length, fold_case);
  if (!item) item = table->index[index_slot(table, text, h, length, fold_case)].item;
  if (!item) grow_if_full(ctx, table, expansion);  // a probe of a full table grows it
  return item;
}

uint32_t item_table_slot(thread_struct* ctx, ItemTable* table, const char* text, int expansion) {
  uint32_t item = item_table_find(ctx, table, text, expansion);
  PROPAGATE(ctx, kNone);
  uint32_t size = uint32_t(table->hash.size());
  uint32_t home = item_text_hash(text, folds(table, text) ? 0 : 1) % size;
  if (!item) return free_slot(table, home);
  for (uint32_t slot = home;; slot = (slot + 1) % size)
    if (table->hash[slot] == item) return slot;
}

ItemTextKey item_text_key(const ItemTable* table, const char* text) {
  ItemTextKey key;
  key.fold_case = folds(table, text);
  key.hash = index_hash(text, key.fold_case, &key.length);
  return key;
}

uint32_t item_table_number(thread_struct* ctx, ItemTable* table, const char* text, int expansion) {
  return item_table_number(ctx, table, text, item_text_key(table, text), expansion);
}

uint32_t item_table_number(thread_struct* ctx, ItemTable* table, const char* text, const ItemTextKey& key,
                           int expansion) {
  if (!ready_lookup_aids(ctx, table)) return 0;
  size_t length = key.length;
  bool fold_case = key.fold_case;
  uint64_t h = key.hash;
  if (uint32_t item = mapped_item(table, text, h, length, fold_case)) return item;
  size_t index_at = index_slot(table, text, h, length, fold_case);
  if (table->index[index_at].item) return table->index[index_at].item;
  if (!grow_if_full(ctx, table, expansion)) return 0;

  // Room first, so that a failure leaves the table as it was.
  if (!room_for_item(ctx, table, length)) return 0;
  uint32_t item = table->count + 1;
  uint32_t text_hash = item_text_hash(text, fold_case ? 0 : 1);
  uint32_t slot = free_slot(table, text_hash % uint32_t(table->hash.size()));
  if (slot == kNone) {  // cannot happen while every item holds one slot
    RAISE_INTERNAL_ERROR(ctx);
    return 0;
  }
  take_slot(table, slot, item);
  std::memcpy(table->pool.get() + table->pool_used, text, length + 1);
  table->offsets[item] = table->pool_used;
  table->pool_used += uint32_t(length + 1);
  table->count = item;
  table->changed = 1;
  table->index[index_at] = {item, uint32_t(h >> 32)};
  uint64_t indexed = uint64_t(item) - table->mapped.items;
  if ((indexed + 1) * 4 > uint64_t(table->index.size()) * 3 &&
      !rebuild_index(table, indexed * 2, false)) {
    out_of_memory(ctx, "expanding items table");
    return 0;
  }
  return item;
}

bool item_table_append(thread_struct* ctx, ItemTable* table, const char* text, size_t length,
                       uint32_t slot) {
  if (!room_for_item(ctx, table, length)) return false;
  uint32_t item = table->count + 1;
  table->hash[slot] = item;  // the free-slot chains are made again before the next addition
  std::memcpy(table->pool.get() + table->pool_used, text, length);
  table->pool[table->pool_used + length] = 0;
  table->offsets[item] = table->pool_used;
  table->pool_used += uint32_t(length + 1);
  table->count = item;
  table->lookup_aids_ready = false;
  return true;
}

// ---- files ----

namespace {

void put_word(std::string& out, uint32_t value) {
  char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
  out.append(bytes, 4);
}

bool write_words(FILE* file, const uint32_t* words, size_t count) {
  std::string block;
  block.reserve(1 << 16);
  for (size_t i = 0; i < count; i++) {
    put_word(block, words[i]);
    if (block.size() >= (1 << 16) - 4) {
      if (fwrite(block.data(), 1, block.size(), file) != block.size()) return false;
      block.clear();
    }
  }
  return fwrite(block.data(), 1, block.size(), file) == block.size();
}

// Reads exactly length bytes at offset of fd or raises {ERROR_DATABASE_READ_SHORT}.
bool read_item_file_bytes(thread_struct* ctx, int fd, void* buffer, uint64_t length, uint64_t offset,
                          const char* path) {
  for (uint64_t done = 0; done < length;) {
    ssize_t got = pread(fd, static_cast<char*>(buffer) + done, size_t(length - done), off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      RAISE_ERROR(ctx, "{ERROR_DATABASE_READ_SHORT}", path, std::to_string(length).c_str());
      return false;
    }
    done += uint64_t(got);
  }
  return true;
}

bool read_word(thread_struct* ctx, int fd, uint32_t* value, uint64_t offset, const char* path) {
  unsigned char bytes[4];
  if (!read_item_file_bytes(ctx, fd, bytes, 4, offset, path)) return false;
  *value = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  return true;
}

bool read_words(thread_struct* ctx, int fd, ItemWords& words, uint32_t count, uint64_t offset,
                const char* path) {
  // Read in place and turned from big-endian: one buffer, touched twice.
  words.resize(count);
  if (!read_item_file_bytes(ctx, fd, words.data(), size_t(count) * 4, offset, path)) return false;
  for (uint32_t& word : words) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&word);
    word = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  }
  return true;
}

// A size read from the header must fit in what is left of the file from
// offset, so a damaged header never makes a huge allocation.
bool fits_in_file(thread_struct* ctx, uint64_t bytes, uint64_t offset, uint64_t file_size, const char* path) {
  if (offset + bytes > file_size) {
    RAISE_ERROR(ctx, "{ERROR_DATABASE_READ_SHORT}", path, std::to_string(bytes).c_str());
    return false;
  }
  return true;
}

bool damaged(thread_struct* ctx, const char* path, const char* what) {
  RAISE_ERROR(ctx, "{ERROR_DATABASE_DAMAGED}", path, what);
  return false;
}

// Older tables hold host texts unpacked: rewrite every text in its current
// form into a new pool, then place every item again at the same hash size.
bool reencode_item_pool(thread_struct* ctx, ItemTable* table) {
  uint64_t size = uint64_t(table->count) + table->pool_used;
  if (size > 0xffffffffull) return damaged(ctx, "pool", "pool size");
  ItemPool pool = new_pool(size ? size : 1);
  if (!pool) return out_of_memory(ctx, "reading items pool");
  uint32_t used = 0;
  for (uint32_t item = 1; item <= table->count; item++) {
    const char* text = text_of(table, item);
    if (table->packed) text = pack_address_item(ctx, text);
    size_t length = std::strlen(text);
    if (used + length + 1 > size) return damaged(ctx, "pool", "pool size");
    std::memcpy(pool.get() + used, text, length + 1);
    table->offsets[item] = used;
    used += uint32_t(length + 1);
  }
  table->pool = std::move(pool);
  table->pool_used = used;
  table->pool_capacity = uint32_t(size ? size : 1);
  ItemArray<uint32_t> homes;
  if (!fill_homes(table, homes)) return out_of_memory(ctx, "reading items table");
  std::fill(table->hash.begin(), table->hash.end(), 0);
  rebuild_free_chains(table);
  uint32_t hash_size = uint32_t(table->hash.size());
  for (uint32_t item = 1; item <= table->count; item++) {
    uint32_t slot = free_slot(table, homes[item] % hash_size);
    if (slot == kNone) return damaged(ctx, "hash", "hash size");
    take_slot(table, slot, item);
  }
  return true;
}

// Writes the whole item file (the current version) in place of path.
bool write_whole_item_file(thread_struct* ctx, ItemTable* table, const char* path,
                           unsigned permissions) {
  sstring temp_path;
  FILE* file = open_replacement_file(ctx, path, temp_path, permissions);
  if (!file) {
    if (!ctx->error_pending) RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}", path, strerror(errno));
    return false;
  }
  std::string head(1, char(kItemFileVersion));
  put_word(head, table->pool_used);
  bool ok = fwrite(head.data(), 1, head.size(), file) == head.size() &&
            fwrite(table->pool.get(), 1, table->pool_used, file) == table->pool_used;
  // Entries above the item count mean nothing and are written as 0.
  std::string counts;
  put_word(counts, table->count);
  put_word(counts, uint32_t(table->offsets.size()));
  ok = ok && fwrite(counts.data(), 1, counts.size(), file) == counts.size();
  table->offsets[0] = 0;
  ok = ok && write_words(file, table->offsets.data(), table->offsets.size());
  std::string hash_size;
  put_word(hash_size, uint32_t(table->hash.size()));
  ok = ok && fwrite(hash_size.data(), 1, 4, file) == 4;
  ok = ok && write_words(file, table->hash.data(), table->hash.size());
  if (!ok) {
    abandon_replacement_file(file, temp_path);
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", path, strerror(errno));
    return false;
  }
  return commit_replacement_file(ctx, file, temp_path, path, database_files_synced_one_by_one(ctx));
}

// Records the item file at path as what the table's first items are in.
void note_base_file(ItemTable* table, const char* path, uint32_t pool_size, uint64_t bytes,
                    const struct stat& info) {
  table->base_appendable = true;
  table->base_count = table->count;
  table->base_pool = pool_size;
  table->base_hash_size = uint32_t(table->hash.size());
  table->base_file_bytes = bytes;
  table->base_file = path;
  table->base_file_device = uint64_t(info.st_dev);
  table->base_file_inode = uint64_t(info.st_ino);
}

// Whether an update adds this run's items beside the item file at path: the
// very file the table was read from (the live one, linked into the rebuild
// folder), its hash not grown, the added items at most an eighth of it.
bool adds_beside(thread_struct* ctx, const ItemTable* table, const char* path) {
  if (!database_rebuild_active(ctx) || !table->base_appendable ||
      table->hash.size() != table->base_hash_size || table->count <= table->base_count)
    return false;
  struct stat info;
  if (stat(path, &info) != 0 || uint64_t(info.st_size) != table->base_file_bytes ||
      uint64_t(info.st_dev) != table->base_file_device || uint64_t(info.st_ino) != table->base_file_inode)
    return false;
  return added_items_bytes(table) <= table->base_file_bytes / 8;
}

}  // namespace

bool item_table_write(thread_struct* ctx, ItemTable* table, const char* path, unsigned permissions) {
  if (!table->changed) return true;
  if (adds_beside(ctx, table, path))
    return write_added_items(ctx, table, path, permissions) &&
           (table->mapped.entries || write_item_index(ctx, table, path, permissions));
  if (!write_whole_item_file(ctx, table, path, permissions)) return false;
  struct stat info;
  if (stat(path, &info) == 0)
    note_base_file(table, path, table->pool_used, uint64_t(info.st_size), info);
  else
    table->base_appendable = false;
  // The whole file holds the added items: their file goes (a run killed
  // before this leaves it, and the reader knows it for one the file holds).
  return write_item_index(ctx, table, path, permissions) &&
         remove_added_items(ctx, path);
}

bool item_table_read(thread_struct* ctx, ItemTable* table, const char* path, bool reencode,
                     int expansion) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}", path);
    return false;
  }
  struct stat info {};
  uint64_t file_size = fstat(fd, &info) == 0 ? uint64_t(info.st_size) : 0;
  auto fail = [&]() {
    close(fd);
    return false;
  };
  unsigned char version;
  if (!read_item_file_bytes(ctx, fd, &version, 1, 0, path)) return fail();
  if (version < 4 || version > 6) {
    RAISE_ERROR(ctx, "{ERROR_DATABASE_VERSION}", path, std::to_string(kItemFileVersion).c_str(),
                std::to_string(version).c_str());
    return fail();
  }
  // The file's parts: the pool at 5, the offsets after it, the hash last.
  uint32_t pool_size, count, offsets_capacity, hash_size;
  if (!read_word(ctx, fd, &pool_size, 1, path) || !fits_in_file(ctx, pool_size, 5, file_size, path))
    return fail();
  uint64_t offsets_at = 13 + uint64_t(pool_size);
  if (!read_word(ctx, fd, &count, offsets_at - 8, path) ||
      !read_word(ctx, fd, &offsets_capacity, offsets_at - 4, path) ||
      !fits_in_file(ctx, uint64_t(offsets_capacity) * 4, offsets_at, file_size, path))
    return fail();
  uint64_t hash_at = offsets_at + uint64_t(offsets_capacity) * 4 + 4;
  if (!read_word(ctx, fd, &hash_size, hash_at - 4, path) ||
      !fits_in_file(ctx, uint64_t(hash_size) * 4, hash_at, file_size, path))
    return fail();
  // Every number must point inside the table before anything trusts it.
  if (count && uint64_t(count) + 1 > offsets_capacity) return fail() || damaged(ctx, path, "item count");
  if (hash_size == 0 || count > hash_size) return fail() || damaged(ctx, path, "hash size");
  ItemPool pool = new_pool(pool_size ? pool_size : 1);
  if (!pool) return fail() || out_of_memory(ctx, "reading items pool");
  ItemWords offsets, hash;
  // Each part is read and checked on its own.
  auto read_part = [&](thread_struct* own, size_t part) {
    if (part == 0 && read_item_file_bytes(own, fd, pool.get(), pool_size, 5, path) && count &&
        (pool_size == 0 || pool[pool_size - 1] != 0))
      damaged(own, path, "pool");
    if (part == 1 && read_words(own, fd, offsets, offsets_capacity, offsets_at, path)) {
      for (uint32_t item = 1; item <= count; item++)
        if (offsets[item] >= pool_size) {
          damaged(own, path, "offsets");
          break;
        }
    }
    if (part == 2 && read_words(own, fd, hash, hash_size, hash_at, path)) {
      // Each item in exactly one slot, or the full-table test and the free slots lie.
      std::vector<bool> placed(size_t(count) + 1, false);
      uint32_t found = 0;
      for (uint32_t item : hash) {
        if (!item) continue;
        if (item > count || placed[item]) {
          found = count + 1;
          break;
        }
        placed[item] = true;
        found++;
      }
      if (found != count) damaged(own, path, "hash");
    }
  };
  // A large table's three parts are read side by side: the host names' 13.5 MB
  // are the longest part of an update's loading.
  bool read = true;
  if (file_size >= kSideBySideReadBytes) {
    read = run_parallel_tasks(ctx, 3, 2, read_part);
  } else {
    for (size_t part = 0; part < 3 && read; part++) {
      read_part(ctx, part);
      read = !ctx->error_pending;
    }
  }
  close(fd);
  if (!read) return false;

  table->pool = std::move(pool);
  table->pool_capacity = pool_size;
  table->pool_used = pool_size;
  table->count = count;
  table->offsets.swap(offsets);
  table->hash.swap(hash);
  table->hierarchy.clear();
  if (!table->hierarchy.reserve(offsets_capacity))
    return out_of_memory(ctx, "initializing superitems cache");
  table->changed = 0;
  table->lookup_aids_ready = false;
  table->mapped.release();
  table->base_appendable = false;
  if (version == 6) {
    note_base_file(table, path, pool_size, file_size, info);
    return read_added_items(ctx, table, path);
  }
  if (version == 4 && !item_table_expand(ctx, table, expansion)) return false;
  if (version < 6 && reencode && !reencode_item_pool(ctx, table)) return false;
  table->lookup_aids_ready = false;  // the texts changed
  return ready_lookup_aids(ctx, table);
}

// ---- packed addresses ----

const char* pack_address_item(thread_struct* ctx, const char* text) {
  size_t length = std::strlen(text);
  bool qualifies = length && text[0] != '.' && text[length - 1] != '.';
  unsigned parts[4] = {0, 0, 0, 0};
  int part = 0;
  for (size_t i = 0; qualifies && i < length; i++) {
    char c = text[i];
    if (c == '.') {
      qualifies = ++part < 4;
    } else if (c >= '0' && c <= '9') {
      parts[part] = parts[part] * 10 + unsigned(c - '0');
      qualifies = parts[part] <= 255;  // larger parts are kept as text, never wrapped
    } else {
      qualifies = false;
    }
  }
  char* out = temp_string_alloc(ctx, unsigned(length + 2));
  PROPAGATE(ctx, empty_text);
  if (!qualifies) {
    out[0] = 2;
    std::memcpy(out + 1, text, length + 1);
    return out;
  }
  unsigned char flags = 1;
  for (int i = 0; i < 4; i++) {
    if (parts[i] == 0) flags |= (0x10 << i);
    out[i + 1] = parts[i] ? char(parts[i]) : '*';
  }
  out[0] = char(flags);
  out[5] = 0;
  return out;
}

const char* unpack_address_item(thread_struct* ctx, const char* text) {
  if (text[0] == 2 || std::strlen(text) < 5) return text[0] == 2 ? text + 1 : text;
  unsigned char flags = static_cast<unsigned char>(text[0]);
  std::string out;
  for (int i = 0; i < 4; i++) {
    if (i) out += '.';
    out += std::to_string((flags & (0x10 << i)) ? 0 : static_cast<unsigned char>(text[i + 1]));
  }
  char* copy = temp_string_copy(ctx, out.c_str());
  PROPAGATE(ctx, empty_text);
  return copy;
}

const char* decode_compact_date_item(thread_struct* ctx, const char* compact) {
  if (!compact[0]) return compact;
  unsigned char flags = static_cast<unsigned char>(compact[0]);
  unsigned precision = flags & 0x0f;
  if (precision == 1) return empty_text;
  if (precision == 0 || precision > 7 || std::strlen(compact) < 5) return compact;
  uint32_t seconds = 0;
  for (int i = 0; i < 4; i++)
    seconds = seconds << 8 | ((flags & (0x10 << i)) ? 0 : static_cast<unsigned char>(compact[i + 1]));
  char* text = time_to_date_text(ctx, int64_t(seconds) + 3600);
  PROPAGATE(ctx, empty_text);
  // dd/Mon/yyyy hh:mm:ss; each precision keeps one more part, year first.
  static const struct {
    int from, to;
  } parts[] = {{7, 11}, {3, 6}, {0, 2}, {12, 14}, {15, 17}, {18, 20}};
  size_t length = std::strlen(text);
  for (unsigned part = precision - 1; part < 6; part++)
    for (int i = parts[part].from; i < parts[part].to && size_t(i) < length; i++) text[i] = '_';
  return text;
}

// ---- per field ----

namespace {

// The field's table as it stands, or null when the field has none.
ItemTable* loaded_table_of(thread_struct* ctx, int field) {
  auto& tables = field_model_of(ctx)->item_tables;
  return field >= 0 && field < int(tables.size()) ? tables[field].get() : nullptr;
}

// The field's table, read first when it was deferred. Only the reports defer
// tables: an import's many lookups pay one test of the deferrals.
ItemTable* table_of(thread_struct* ctx, int field) {
  if (!loaded_table_of(ctx, field)) return nullptr;
  if (!field_model_of(ctx)->deferred_tables.empty()) load_deferred_field_tables(ctx, field);
  return loaded_table_of(ctx, field);
}

int expansion_factor(thread_struct* ctx) {
  return ctx->config ? ctx->config->hash_table_expansion_factor : 2;
}

bool packs_addresses(thread_struct* ctx, int field) {
  const int* roles = field_roles_of(ctx)->entry_field_indices;
  return field == roles[host_database_field] || field == roles[visitor_id_database_field];
}

// text in the form the table stores it.
const char* stored_form(thread_struct* ctx, const ItemTable* table, const char* text) {
  return table->packed ? pack_address_item(ctx, text) : text;
}

sstring item_file_path(thread_struct* ctx, int field) {
  return field_model_of(ctx)->database_directory + "items_dbfield" +
         std::to_string(field).c_str();
}

}  // namespace

void init_item_tables(thread_struct* ctx) {
  FieldModel* model = field_model_of(ctx);
  int count = database_field_count(ctx->globals);
  std::vector<std::unique_ptr<ItemTable>> tables(count);
  for (int field = 0; field < count; field++) {
    LogFieldInfo* log_field = log_field_of_database_field(ctx, field);
    tables[field] = std::make_unique<ItemTable>();
    if (!item_table_reset(ctx, tables[field].get(), log_field ? log_field->caseSensitive : 0,
                          packs_addresses(ctx, field)))
      return;
  }
  clear_deferred_field_tables(ctx);
  model->item_tables.swap(tables);
}

int item_count(thread_struct* ctx, int field) {
  ItemTable* table = table_of(ctx, field);
  if (!table) return 0;
  MutexLockHolder hold(ctx, &table->lock);
  return int(table->count);
}

int find_item_number(thread_struct* ctx, int field, const char* text) {
  ItemTable* table = table_of(ctx, field);
  if (!table) return 0;
  MutexLockHolder hold(ctx, &table->lock);
  const char* stored = stored_form(ctx, table, text);
  PROPAGATE(ctx, 0);
  return int(item_table_find(ctx, table, stored, expansion_factor(ctx)));
}

bool item_exists(thread_struct* ctx, int field, const char* text) {
  return find_item_number(ctx, field, text) != 0;
}

int get_item_number(thread_struct* ctx, int field, const char* text) {
  bool added;
  return get_item_number(ctx, field, text, added);
}

int get_item_number(thread_struct* ctx, int field, const char* text, bool& added) {
  ItemTable* table = table_of(ctx, field);
  if (!table) {
    RAISE_INTERNAL_ERROR(ctx);
    return 0;
  }
  // The packing and the hash need no lock: the lock is held for the probe
  // (and an addition) only, which the feeding threads all wait for.
  const char* stored = stored_form(ctx, table, text);
  PROPAGATE(ctx, 0);
  ItemTextKey key = item_text_key(table, stored);
  MutexLockHolder hold(ctx, &table->lock);
  uint32_t count = table->count;
  uint32_t item = item_table_number(ctx, table, stored, key, expansion_factor(ctx));
  PROPAGATE(ctx, 0);
  added = table->count != count;
  return int(item);
}

const char* get_item_text(thread_struct* ctx, int field, int item) {
  FieldModel* model = field_model_of(ctx);
  // Item 1, the field's root, has the same text in the table made at start
  // as in the file (init_profile_database makes it first in both), so naming
  // the root needs no deferred table.
  ItemTable* table = !model->database_initialised ? nullptr
                     : item == 1                  ? loaded_table_of(ctx, field)
                                                  : table_of(ctx, field);
  std::string text;
  bool found = false;
  if (table) {
    MutexLockHolder hold(ctx, &table->lock);
    found = item > 0 && uint32_t(item) <= table->count;
    if (found) text = text_of(table, uint32_t(item));
  }
  if (!found) {
    RAISE_INTERNAL_ERROR(ctx);
    return empty_text;
  }
  const char* out = table->packed ? unpack_address_item(ctx, text.c_str())
                                  : static_cast<const char*>(nullptr);
  PROPAGATE(ctx, empty_text);
  char* copy = temp_string_copy(ctx, out ? out : text.c_str());
  PROPAGATE(ctx, empty_text);
  return copy;
}

int get_root_item(thread_struct* ctx, int field, int whole) {
  FieldModel* model = field_model_of(ctx);
  if (!model->database_initialised || !model->root_array || field < 0 ||
      field >= database_field_count(ctx->globals)) {
    RAISE_INTERNAL_ERROR(ctx);
    return 0;
  }
  PageDescriptor* apparent_root = ctx->config->apparent_root_page_descriptor.get();
  if (!whole && apparent_root && field < apparent_root->field_count()) {
    // An apparent root that matched nothing leaves the whole field in view.
    FieldLimit* limit = apparent_root->field_limit(field);
    if (limit->item_count()) return int(limit->first_item());
  }
  return model->root_array[field];
}

uint32_t item_hierarchy_word(thread_struct* ctx, int field, int item) {
  ItemTable* table = table_of(ctx, field);
  return table && item > 0 ? table->hierarchy.get(uint32_t(item)) : 0;
}

void set_item_hierarchy_word(thread_struct* ctx, int field, int item, uint32_t word) {
  ItemTable* table = table_of(ctx, field);
  if (!table || item <= 0) return;
  // No lock: the words are atomic and never move, and an item's word was made
  // before its number was given out. Threads walking the same items find the
  // word already right and leave its cache line alone.
  if (table->hierarchy.get(uint32_t(item)) != word) table->hierarchy.set(uint32_t(item), word);
}

bool write_item_table(thread_struct* ctx, int field) {
  ItemTable* table = table_of(ctx, field);
  if (!table) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  unsigned permissions = ctx->config ? unsigned(ctx->config->database_file_permissions) : 0644;
  // The table's own lock, so that a table can be saved while imports go on.
  MutexLockHolder hold(ctx, &table->lock);
  return item_table_write(ctx, table, item_file_path(ctx, field).c_str(), permissions);
}

bool read_item_table(thread_struct* ctx, int field) {
  ItemTable* table = table_of(ctx, field);
  if (!table) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  sstring path = item_file_path(ctx, field);
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    sstring name = make_file_name_safe(database_field_name(ctx, field));
    path = field_model_of(ctx)->database_directory + "all_" + name + "s";
  }
  const int* roles = field_roles_of(ctx)->entry_field_indices;
  bool reencode = table->packed || field == roles[date_time_database_field];
  item_table_read(ctx, table, path.c_str(), reencode, expansion_factor(ctx));
  PROPAGATE(ctx, false);
  // A date/time table of the older layout still holds compact date items.
  if (field == roles[date_time_database_field] && holds_compact_date_items(ctx, field)) {
    convert_date_item_table(ctx, field);
    PROPAGATE(ctx, false);
  }
  return true;
}

