// itemnums: the item tables of a profile's database fields, kept in its
// FieldModel: each distinct text of a field gets a small positive item number,
// in order of first appearance, and the number turns back into the text; each
// table is saved as items_dbfield<N>. Every table has its own lock (a thread
// needing two takes the lower field number first); tables are made, read and
// freed while no other thread uses the profile's database.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/pithreads.h"
#include "core/smalloc.h"
#include "core/sstring.h"

struct thread_struct;

// A growable array of 32-bit words whose words never move once allocated, so
// a reader may hold a word's address while the array grows: chunk k holds
// kFirstChunk << k words. Growing is done under the owner's lock. Chunks come
// zeroed from calloc (a large one as fresh pages, never written until used)
// and their words are read and written atomically through std::atomic_ref.
class StableWords {
 public:
  StableWords() = default;
  ~StableWords();
  StableWords(const StableWords&) = delete;
  StableWords& operator=(const StableWords&) = delete;

  // Makes words 0..count-1 exist (new words 0). False when out of memory.
  bool reserve(uint64_t count);
  // Word n, 0 when not allocated.
  uint32_t get(uint64_t n) const;
  // Sets word n, which must be reserved.
  void set(uint64_t n, uint32_t value);
  void clear();

 private:
  static constexpr uint64_t kFirstChunk = 1024;
  static constexpr int kChunks = 32;
  static int chunk_of(uint64_t n, uint64_t* at);
  std::atomic<uint32_t*> chunks[kChunks] = {};
};

// A table's arrays grow by doubling and are freed whole: from the heap, each
// array left behind by growing stays a resident hole in the arena of the
// thread that grew it, so large ones are blocks of their own (core/smalloc),
// given back when freed.
template <typename T>
using ItemArray = LargeVector<T>;

// The allocator of a table's word arrays: growing them leaves the new words
// unset, so that words about to be read from a file are not zeroed first.
// Callers that need zeros give them (resize(n, 0), assign).
template <typename T>
struct UnsetWordsAllocator : LargeBlockAllocator<T> {
  template <typename U>
  struct rebind {
    using other = UnsetWordsAllocator<U>;
  };
  UnsetWordsAllocator() = default;
  template <typename U>
  UnsetWordsAllocator(const UnsetWordsAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
using ItemWords = std::vector<uint32_t, UnsetWordsAllocator<uint32_t>>;

// An entry of a table's lookup index: an item number and the high half of
// its text's index hash.
struct ItemIndexEntry {
  uint32_t item;
  uint32_t tag;
};

// The lookup index of a table's first items, mapped read-only from the index
// file beside its item file (item_side_files).
struct MappedItemIndex {
  MappedItemIndex() = default;
  ~MappedItemIndex() { release(); }
  MappedItemIndex(const MappedItemIndex&) = delete;
  MappedItemIndex& operator=(const MappedItemIndex&) = delete;
  void release();

  void* map = nullptr;
  size_t length = 0;
  const ItemIndexEntry* entries = nullptr;
  size_t size = 0;     // slots, a power of two
  uint32_t items = 0;  // it indexes items 1..items
};

// A table's text pool, a block of its own like its arrays (allocate_block):
// a large pool grows by resize_block, its pages moved rather than copied.
struct ItemPoolRelease {
  void operator()(char* pool) const { release_block(pool); }
};
using ItemPool = std::unique_ptr<char[], ItemPoolRelease>;

// One field's dictionary. The pool, offsets and hash are exactly what the
// item file and its added-items file hold; index and next_free are in-memory
// aids that make lookups and insertions cheap without changing which slot an
// item gets.
struct ItemTable {
  // Held for a lookup or an addition only, far shorter than a sleep and a
  // wake-up: a thread finding it taken spins a little before it sleeps.
  LockRecord lock{0, {nullptr}, PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP};
  ItemPool pool;                       // texts, each ended by NUL
  uint32_t pool_capacity = 0;
  uint32_t pool_used = 0;
  ItemWords offsets;                   // size = offsets capacity; entry n = item n's text
  uint32_t count = 0;                  // highest item number given out
  ItemWords hash;                      // size = hash size; item numbers, 0 empty
  StableWords hierarchy;               // one word per offsets entry (item hierarchies)
  int changed = 1;
  int case_sensitive = 0;
  int packed = 0;                      // host / visitor-id field: texts in packed address form

  // Lookup index: power-of-two open addressing over item numbers, keyed by a
  // strong hash of the (folded) text; tag holds the hash's high half.
  // With a mapped index, index holds only the items after it.
  using IndexEntry = ItemIndexEntry;
  ItemArray<IndexEntry> index;
  MappedItemIndex mapped;
  // next_free[s] leads (with path halving) to the first empty hash slot at or
  // after s; entry hash size is the end marker. Empty (not made) until a
  // probe for an empty slot runs long.
  ItemArray<uint32_t> next_free;
  // Whether index and next_free (where made) match the table. A table read from its
  // file makes them on its first lookup by text or addition (under its lock):
  // a report that only turns item numbers into texts never needs them.
  bool lookup_aids_ready = false;

  // What the item file itself held when it was read or written whole (the
  // items after base_count came from its added-items file or from this run).
  // Only a file of the current version is added to; base_file is its path.
  bool base_appendable = false;
  uint32_t base_count = 0;
  uint32_t base_pool = 0;
  uint32_t base_hash_size = 0;
  uint64_t base_file_bytes = 0;
  uint64_t base_file_device = 0;
  uint64_t base_file_inode = 0;
  std::string base_file;
};

// Initial sizes of a fresh table.
constexpr uint32_t kItemPoolInitial = 10000;
constexpr uint32_t kItemOffsetsInitial = 1000;
constexpr uint32_t kItemHashInitial = 1000;
constexpr int kItemFileVersion = 6;

// Empties table and gives it the initial sizes. False with an error pending
// when memory runs out.
bool item_table_reset(thread_struct* ctx, ItemTable* table, int case_sensitive, int packed);
// The item number of text (already packed where the field packs), adding it
// when new; expansion is the hash growth factor (below 2 counts as 2). 0 with
// an error pending when the pool would pass 4 GB or memory runs out. The
// caller holds table->lock.
uint32_t item_table_number(thread_struct* ctx, ItemTable* table, const char* text, int expansion);
// A text's lookup key in a table (its index hash and length), which needs no
// lock: threads compute it first and hold the table's lock for the probe only.
struct ItemTextKey {
  uint64_t hash;
  size_t length;
  bool fold_case;
};
ItemTextKey item_text_key(const ItemTable* table, const char* text);
// item_table_number with text's key made beforehand by item_text_key.
uint32_t item_table_number(thread_struct* ctx, ItemTable* table, const char* text, const ItemTextKey& key,
                           int expansion);
// The item number of text, or 0 when absent; a miss on a completely full hash
// grows it, as a probe would. Caller holds table->lock.
uint32_t item_table_find(thread_struct* ctx, ItemTable* table, const char* text, int expansion);
// The hash slot holding text's item, or the empty slot where it would go.
uint32_t item_table_slot(thread_struct* ctx, ItemTable* table, const char* text, int expansion);
// Adds text (length bytes, no NUL) as item count + 1 in hash slot, which the
// caller found empty: an item of an added-items file. False with an error
// pending when memory runs out.
bool item_table_append(thread_struct* ctx, ItemTable* table, const char* text, size_t length,
                       uint32_t slot);
// Slots of a lookup index for count items (a power of two, at most 3/4 full)
// and the placing of an entry in one by its tag.
size_t item_index_slots(uint64_t count);
void item_index_put(ItemIndexEntry* entries, size_t size, ItemIndexEntry entry);
// Multiplies the hash size by expansion and re-inserts every item in slot order.
bool item_table_expand(thread_struct* ctx, ItemTable* table, int expansion);
// The 32-bit hash the slots are placed by.
uint32_t item_text_hash(const char* text, int case_sensitive);
// Writes the table to path (temporary name, synced, renamed) when changed is
// set: whole, with its index file (item_side_files), or, in an update, only
// the items after the file's as its added-items file. False with an error
// pending on failure; changed stays set.
bool item_table_write(thread_struct* ctx, ItemTable* table, const char* path, unsigned permissions);
// Replaces the table by the file at path (versions 4, 5 and 6) and the items
// of its added-items file. reencode
// marks the date/time, host and visitor-id fields, whose older tables are
// re-encoded. False with an error pending; the caller abandons the load.
bool item_table_read(thread_struct* ctx, ItemTable* table, const char* path, bool reencode,
                     int expansion);

// Makes an empty table for every database field of ctx's field model, replacing
// any older ones; case sensitivity comes from each field's log field, packing
// from the host and visitor-id roles.
void init_item_tables(thread_struct* ctx);
// Highest item number of the field; 0 when it has no table.
int item_count(thread_struct* ctx, int field);
// Whether text is an item of the field; nothing is added.
bool item_exists(thread_struct* ctx, int field, const char* text);
// The item number of text, 0 when the field does not hold it; nothing is
// added (for texts from requests and report filters).
int find_item_number(thread_struct* ctx, int field, const char* text);
// The item number of text, adding it as item count + 1 when new. 0 with
// an error pending when the field has no table or the table is full.
int get_item_number(thread_struct* ctx, int field, const char* text);
// The same, telling whether text was added.
int get_item_number(thread_struct* ctx, int field, const char* text, bool& added);
// The text of an item, in the thread's temporary pool; empty_text with
// {ERROR_INTERNAL_MISC} pending before the database is initialised or for an
// item number the field does not hold.
const char* get_item_text(thread_struct* ctx, int field, int item);
// With whole set, the field's top item in the whole database (its root array
// entry); otherwise the item that the record's apparent_root_page_descriptor
// limits the field to (the whole-database top item while that descriptor is
// absent or limits the field to nothing). 0 with {ERROR_INTERNAL_MISC} pending
// before the database is initialised or for a field it has no root for.
int get_root_item(thread_struct* ctx, int field, int whole);
// The item word the item hierarchies keep for item (0 none) and its setter,
// which takes no lock (item must be an item of the field).
uint32_t item_hierarchy_word(thread_struct* ctx, int field, int item);
void set_item_hierarchy_word(thread_struct* ctx, int field, int item, uint32_t word);
// Saves the field's table as items_dbfield<N> in the database folder when it
// changed, holding the table's lock (imports may go on). False with an error
// pending.
bool write_item_table(thread_struct* ctx, int field);
// Loads the field's table from items_dbfield<N> (or the older all_<name>s).
bool read_item_table(thread_struct* ctx, int field);

// The packed address form of a host text and back; results in the
// temporary-string pool. Only texts whose parts are all at most 255 pack.
const char* pack_address_item(thread_struct* ctx, const char* text);
const char* unpack_address_item(thread_struct* ctx, const char* text);
// The date item text of a compact date of an older date/time table (flags byte
// with zero-byte bits and precision, then 4 bytes of big-endian seconds);
// texts too short to hold one come back unchanged. A temporary string.
const char* decode_compact_date_item(thread_struct* ctx, const char* compact);
