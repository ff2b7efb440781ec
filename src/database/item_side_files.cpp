// item_side_files: the added-items and index files beside an item file. See
// item_side_files.h and docs/item_file_format.md.
#include "database/item_side_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/utilities.h"
#include "database/database_rebuild.h"
#include "database/itemnums.h"

namespace {

// Stores two companions of an item file: the items appended after its base_count, and a hash index
// over the base items that can be mapped instead of rebuilt. Both record the base's counts, so a
// reader can tell whether they belong to the item file it loaded. The added items are data, so
// damage there raises an error, while the index is only an aid and one that does not fit is simply
// not used. New content goes out through replace_file, never into the existing file directly.
constexpr int ADDED_FILE_VERSION = 1;
// One version byte and five 32-bit words make 21. The slot array lies between A and T, so T is
// found at 17 + 4 * A and the texts at 21 + 4 * A.
constexpr size_t ADDED_HEADER_BYTES = 21;  // version, B, P, H, A, then T after the slots

// Index file: ten 32-bit words in the writer's byte order, then the slots.
constexpr uint32_t INDEX_MARK = 0x58444E49;  // "INDX" as a little-endian reader sees it
constexpr uint32_t INDEX_FILE_VERSION = 1;
// The words are in host order, so a machine of the other byte order reads the mark as 0x494E4458
// and index_fits turns the file down.
constexpr size_t INDEX_HEADER_WORDS = 10;
constexpr size_t INDEX_HEADER_BYTES = INDEX_HEADER_WORDS * 4;
// Smaller tables make their index from the texts in well under a millisecond.
constexpr uint32_t INDEX_FILE_LEAST_ITEMS = 4096;
// Items whose stored tag is checked against their text when an index is mapped.
constexpr uint32_t INDEX_CHECKED_ITEMS = 64;

std::string added_path(const char* item_path) { return std::string(item_path) + "_added"; }
std::string index_path(const char* item_path) { return std::string(item_path) + "_index"; }

// High byte first whatever the host: 0x01020304 is stored as 1, 2, 3, 4. get_be32 is the inverse.
void put_be32(std::string& out, uint32_t value) {
  char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
  out.append(bytes, 4);
}

uint32_t get_be32(const unsigned char* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// Writes the parts one after the other as path, through a temporary name.
struct FilePart {
  const void* bytes;
  size_t length;
};
bool replace_file(thread_struct* ctx, const std::string& path, std::initializer_list<FilePart> parts,
                  unsigned permissions) {
  sstring temp_path;
  FILE* file = open_replacement_file(ctx, path.c_str(), temp_path, permissions);
  if (!file) {
    // An error already raised while opening is kept; only a failure that left none pending gets
    // the general message.
    if (!error_is_pending(ctx)) RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}", path.c_str(), errno_text(errno));
    return false;
  }
  bool written = true;
  // The && stops writing after the first short part. An empty part passes, since fwrite then
  // returns 0, equal to its length.
  for (const FilePart& part : parts) written = written && fwrite(part.bytes, 1, part.length, file) == part.length;
  if (!written) {
    abandon_replacement_file(file, temp_path);
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", path.c_str(), errno_text(errno));
    return false;
  }
  return commit_replacement_file(ctx, file, temp_path, path.c_str(),
                                 database_files_synced_one_by_one(ctx));
}

bool remove_file(thread_struct* ctx, const std::string& path) {
  // A file that does not exist counts as removed, so callers need not check for it first.
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  RAISE_ERROR(ctx, "{ERROR_DELETE_FILE}", path.c_str(), errno_text(errno));
  return false;
}

bool damaged(thread_struct* ctx, const std::string& path) {
  RAISE_ERROR(ctx, "{ERROR_DATABASE_DAMAGED}", path.c_str(), "added items");
  return false;
}

// Each step mixes in the running sum, so the result depends on the order of the entries. Empty
// slots are included too, which makes an entry moved to another slot change the sum.
uint64_t entries_checksum(const ItemIndexEntry* entries, size_t size) {
  uint64_t sum = 0x9E3779B97F4A7C15ull;
  for (size_t s = 0; s < size; s++) {
    sum = (sum ^ (uint64_t(entries[s].item) << 32 | entries[s].tag)) * 0x100000001B3ull;
    sum ^= sum >> 29;
  }
  return sum;
}

// Bit 0 is case_sensitive and bit 1 is packed, so a table with both gives 3. An index written
// under other settings fails the comparison in index_fits.
uint32_t table_flags(const ItemTable* table) {
  return uint32_t(table->case_sensitive ? 1 : 0) | uint32_t(table->packed ? 2 : 0);
}

// Whether a mapped index file is the index of the table's items 1..base_count:
// its header names the item file the table was read from, every item is in
// it once, the checksum holds and sampled items' tags match their texts.
bool index_fits(const ItemTable* table, const unsigned char* map, size_t length) {
  if (length < INDEX_HEADER_BYTES) return false;
  uint32_t head[INDEX_HEADER_WORDS];
  std::memcpy(head, map, INDEX_HEADER_BYTES);
  uint64_t size = head[6];
  uint32_t items = head[2];
  // size must be a power of two above items, which leaves at least one slot empty: 8192 & 8191 is
  // 0, while 6000 & 5999 is not. The exact length test has to pass before any entry is read, as it
  // keeps the loops below inside the mapping.
  if (head[0] != INDEX_MARK || head[1] != INDEX_FILE_VERSION || items != table->base_count ||
      head[3] != table->base_pool || head[4] != table->base_hash_size || head[5] != table_flags(table) ||
      head[7] != 0 || size <= items || (size & (size - 1)) != 0 ||
      length != INDEX_HEADER_BYTES + size * sizeof(ItemIndexEntry))
    return false;
  uint64_t checksum = uint64_t(head[8]) << 32 | head[9];
  const auto* entries = reinterpret_cast<const ItemIndexEntry*>(map + INDEX_HEADER_BYTES);
  if (entries_checksum(entries, size) != checksum) return false;
  std::vector<bool> seen(size_t(items) + 1, false);
  uint32_t found = 0;
  // The step exceeds items / 64, so at most 63 items are sampled: 4096 items give step 65 and the
  // samples 65, 130 .. 4095. The + 1 also keeps the modulus from being 0.
  uint32_t step = items / INDEX_CHECKED_ITEMS + 1;
  for (size_t s = 0; s < size; s++) {
    uint32_t item = entries[s].item;
    if (!item) continue;
    // The range test comes first because item then indexes seen and the table's offsets. With
    // repeats refused here, found == items at the end proves that every item from 1 to items is
    // present once.
    if (item > items || seen[item]) return false;
    seen[item] = true;
    found++;
    if (item % step == 0 &&
        uint32_t(item_text_key(table, table->pool.get() + table->offsets[item]).hash >> 32) != entries[s].tag)
      return false;
  }
  return found == items;
}

}  // namespace

// Can be called again without harm, as a null map is skipped. entries points into the mapping, so
// it is cleared with it.
void MappedItemIndex::release() {
  if (map) munmap(map, length);
  map = nullptr;
  length = 0;
  entries = nullptr;
  size = 0;
  items = 0;
}

// The size write_added_items produces. Three added items with the texts "a", "bc" and "def" take
// 21 + 12 + 9 = 42 bytes, each text counting its closing NUL.
uint64_t added_items_bytes(const ItemTable* table) {
  uint64_t added = table->count - table->base_count;
  return ADDED_HEADER_BYTES + 4 * added + (table->pool_used - table->base_pool);
}

bool write_added_items(thread_struct* ctx, const ItemTable* table, const char* item_path,
                       unsigned permissions) {
  uint32_t added = table->count - table->base_count;
  // Turns the hash table round, from slot to item into item to slot. With base_count 1000, item
  // 1001 found in hash slot 7 gives slots[0] = 7; 0xffffffff marks an item not met in the scan.
  std::vector<uint32_t> slots(added, 0xffffffffu);
  for (size_t s = 0; s < table->hash.size(); s++)
    if (uint32_t item = table->hash[s]; item > table->base_count) slots[item - table->base_count - 1] = uint32_t(s);
  std::string bytes(1, char(ADDED_FILE_VERSION));
  put_be32(bytes, table->base_count);
  put_be32(bytes, table->base_pool);
  put_be32(bytes, table->base_hash_size);
  put_be32(bytes, added);
  for (uint32_t slot : slots) {
    if (slot == 0xffffffffu) {  // every item holds a slot
      RAISE_INTERNAL_ERROR(ctx);
      return false;
    }
    put_be32(bytes, slot);
  }
  uint32_t texts = table->pool_used - table->base_pool;
  put_be32(bytes, texts);
  // The pool bytes go out as they are, with the NULs by which read_added_items separates the
  // texts.
  bytes.append(table->pool.get() + table->base_pool, texts);
  return replace_file(ctx, added_path(item_path), {{bytes.data(), bytes.size()}}, permissions);
}

bool read_added_items(thread_struct* ctx, ItemTable* table, const char* item_path) {
  std::string path = added_path(item_path);
  std::string bytes;
  int failure = read_file_bytes(path.c_str(), bytes);
  // No file means no items were added, which is a normal state and leaves the table as it is.
  if (failure == ENOENT) return true;
  if (failure) {
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}", path.c_str(), errno_text(failure));
    return false;
  }
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < ADDED_HEADER_BYTES || at[0] != ADDED_FILE_VERSION) return damaged(ctx, path);
  uint32_t base = get_be32(at + 1), pool = get_be32(at + 5), hash_size = get_be32(at + 9);
  uint64_t added = get_be32(at + 13);
  // added is 64 bits wide so that 4 * added cannot wrap for a large stored count. This test must
  // precede the read of T, which lies behind the slots.
  if (bytes.size() < ADDED_HEADER_BYTES + 4 * added) return damaged(ctx, path);
  uint64_t texts = get_be32(at + 17 + 4 * added);
  if (bytes.size() != ADDED_HEADER_BYTES + 4 * added + texts) return damaged(ctx, path);
  // With base 1000 and 50 added items, a table whose base_count is 1050 or more needs nothing from
  // this file, but one of 1020 is reported as damaged.
  if (base != table->base_count || pool != table->base_pool || hash_size != table->base_hash_size) {
    // An item file written whole after it holds these items already.
    if (uint64_t(table->base_count) >= base + added) return true;
    return damaged(ctx, path);
  }
  const char* text = bytes.data() + ADDED_HEADER_BYTES + 4 * added;
  const char* end = text + texts;
  for (uint64_t n = 0; n < added; n++) {
    uint32_t slot = get_be32(at + 17 + 4 * n);
    const char* nul = static_cast<const char*>(std::memchr(text, 0, size_t(end - text)));
    // Each text must end within the text area, and its slot must exist and still be free. Items
    // appended before a failure are not taken back here.
    if (!nul || slot >= table->hash.size() || table->hash[slot]) return damaged(ctx, path);
    if (!item_table_append(ctx, table, text, size_t(nul - text), slot)) return false;
    text = nul + 1;
  }
  // Bytes left over after the last text mean that the count and the texts disagree.
  return text == end || damaged(ctx, path);
}

bool remove_added_items(thread_struct* ctx, const char* item_path) {
  return remove_file(ctx, added_path(item_path));
}

bool write_item_index(thread_struct* ctx, const ItemTable* table, const char* item_path,
                      unsigned permissions) {
  std::string path = index_path(item_path);
  uint32_t items = table->base_count;
  // Where no index is to be kept, an existing one is removed rather than left beside the new item
  // file.
  if (items < INDEX_FILE_LEAST_ITEMS || !table->lookup_aids_ready || !table->base_appendable)
    return remove_file(ctx, path);
  // The table's own index when it holds just these items (a whole write
  // without a mapped index: every build), else one made of its entries.
  const ItemIndexEntry* entries = table->index.data();
  size_t size = table->index.size();
  std::vector<ItemIndexEntry> made;
  if (table->mapped.entries || table->count != items) {
    try {
      // Starts with all slots empty, item 0 being the mark of an empty slot.
      made.assign(item_index_slots(items), ItemIndexEntry{0, 0});
    } catch (const std::bad_alloc&) {
      return remove_file(ctx, path);  // an aid only: the next reader makes the index
    }
    uint32_t placed = 0;
    // Copies entries with their stored tags, so no text is hashed again. Items above base_count
    // are passed over, since the file covers the base items only.
    auto place = [&](const ItemIndexEntry* from, size_t count) {
      for (size_t s = 0; s < count; s++)
        if (from[s].item && from[s].item <= items) {
          item_index_put(made.data(), made.size(), from[s]);
          placed++;
        }
    };
    place(table->mapped.entries, table->mapped.size);
    place(table->index.data(), table->index.size());
    // Every base item must have been placed once; index_fits would refuse a file with any other
    // number.
    if (placed != items) return remove_file(ctx, path);
    entries = made.data();
    size = made.size();
  }
  uint64_t checksum = entries_checksum(entries, size);
  // The order of the words must match the positions index_fits reads: size in word 6, a zero in
  // word 7, the checksum's high half in 8 and low half in 9.
  uint32_t head[INDEX_HEADER_WORDS] = {INDEX_MARK,   INDEX_FILE_VERSION,      items,
                                       table->base_pool, table->base_hash_size, table_flags(table),
                                       uint32_t(size), 0, uint32_t(checksum >> 32), uint32_t(checksum)};
  return replace_file(ctx, path, {{head, INDEX_HEADER_BYTES}, {entries, size * sizeof(ItemIndexEntry)}},
                      permissions);
}

bool map_item_index(ItemTable* table) {
  // The old mapping goes first, so after a false return the table has no mapped index.
  table->mapped.release();
  if (!table->base_appendable || table->base_count < INDEX_FILE_LEAST_ITEMS) return false;
  int fd = open(index_path(table->base_file.c_str()).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  void* map = MAP_FAILED;
  size_t length = 0;
  // A file too short for the header is not mapped; map then stays MAP_FAILED and the function
  // returns false below.
  if (fstat(fd, &info) == 0 && info.st_size >= off_t(INDEX_HEADER_BYTES)) {
    length = size_t(info.st_size);
    map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (map == MAP_FAILED) return false;
  // The table's fields are set only after this check, so lookups never see an index that was
  // turned down.
  if (!index_fits(table, static_cast<const unsigned char*>(map), length)) {
    munmap(map, length);
    return false;
  }
  MappedItemIndex& mapped = table->mapped;
  // From here table->mapped owns the mapping, and its release() unmaps it.
  mapped.map = map;
  mapped.length = length;
  mapped.entries = reinterpret_cast<const ItemIndexEntry*>(static_cast<const unsigned char*>(map) +
                                                           INDEX_HEADER_BYTES);
  mapped.size = size_t(reinterpret_cast<const uint32_t*>(map)[6]);
  mapped.items = table->base_count;
  return true;
}
