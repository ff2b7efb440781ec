// xref_table: the cross-reference segment tables and their segment files. See
// xref_table.h for the ownership rules and docs/segment_file_format.md for the
// file layout.
#include "database/xref_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/database_settings.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/smalloc.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database_rebuild.h"
#include "database/database_field_info.h"
#include "database/field_model.h"
#include "database/xref_group.h"

namespace {

// write_header stamps this version whatever version was read, so a segment in an older layout
// becomes current the first time it is purged back to disk. parse_header accepts this version and
// the two older ones below, and refuses others.
constexpr int SEGMENT_FILE_VERSION = XrefTable::FILE_VERSION;
// Version 6 differs only in its 8-byte bytes column, a double; version 4
// also lacks the hits and visitors columns.
constexpr int DOUBLE_BYTES_FILE_VERSION = 6;
constexpr int OLD_SEGMENT_FILE_VERSION = 4;
// The ceiling of a 4-byte column. Item numbers and counts stop here; the bytes column alone may go
// on to 8 bytes.
constexpr uint64_t MAX_COUNT = 0xFFFFFFFFull;

std::string decimal(uint64_t n) { return std::to_string(n); }

// A width of 0 has a maximum of 0, so a column nothing has been added to takes no room in the
// entry, and the first non-zero amount exceeds its maximum and triggers widening.
uint64_t width_maximum(int width, bool bytes_column) {
  switch (width) {
    case 1: return 255;
    case 2: return 65535;
    case 4: return MAX_COUNT;
    case 8: return bytes_column ? UINT64_MAX : 0;
    default: return 0;
  }
}

// Built from single bytes, so the result depends neither on the byte order of the machine nor on
// the alignment of p, which may be at an odd offset within an entry. Bytes 0, 1, 2, 3 give 66051.
uint32_t load_be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void store_be32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// An integer column of 1, 2 or 4 bytes; 0 for other widths.
inline uint32_t get_integer(const unsigned char* p, int width) {
  switch (width) {
    case 1: return p[0];
    case 2: return uint32_t(p[0]) << 8 | p[1];
    case 4: return load_be32(p);
    default: return 0;
  }
}

// A column value of any width (the 8-byte bytes column is a 64-bit integer).
inline uint64_t get_value(const unsigned char* entry, int width, int offset) {
  const unsigned char* p = entry + offset;
  // get_integer yields 0 for a zero-width column, so a count that was never stored reads as 0
  // without touching the bytes at that offset, which belong to the next column or the next slot.
  if (width != 8) return get_integer(p, width);
  return uint64_t(load_be32(p)) << 32 | load_be32(p + 4);
}

// A count column's value (read_record_field), the 8-byte bytes column
// clamped to 32 bits.
inline uint32_t get_count(const unsigned char* entry, int width, int offset) {
  if (width != 8) return get_integer(entry + offset, width);
  uint64_t v = get_value(entry, width, offset);
  // A byte total of 5,000,000,000 comes back as 4,294,967,295. Code that needs the exact total
  // must go through get_value instead.
  return v >= MAX_COUNT ? 0xFFFFFFFFu : uint32_t(v);
}

// Stores a count that fits the width (1, 2 or 4 bytes).
inline void put_count(unsigned char* p, int width, uint32_t v) {
  switch (width) {
    case 1: p[0] = uint8_t(v); break;
    case 2: p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); break;
    case 4: store_be32(p, v); break;
    default: break;
  }
}

// Stores value, clamped to the largest value of an integer width below 8.
inline void put_value(unsigned char* entry, int width, int offset, uint64_t value) {
  unsigned char* p = entry + offset;
  if (width == 8) {
    store_be32(p, uint32_t(value >> 32));
    store_be32(p + 4, uint32_t(value));
    return;
  }
  // The clamp is to 32 bits whatever the width, and put_count keeps only the low bytes that fit.
  // The value must therefore already be within maxima for a 1- or 2-byte column: 300 put into one
  // byte would be stored as 44.
  put_count(p, width, value >= MAX_COUNT ? 0xFFFFFFFFu : uint32_t(value));
}

// The 8-byte bytes column of an older file: a big-endian double.
uint64_t bytes_of_double(const unsigned char* p) {
  // The eight bytes are first put in order as an integer and then copied into the double, which
  // avoids reading the buffer through a pointer of the wrong type.
  uint64_t bits = uint64_t(load_be32(p)) << 32 | load_be32(p + 4);
  double d;
  memcpy(&d, &bits, 8);
  return bytes_from_double(d);
}

// pread until n bytes or end of file; -1 on a read error.
int64_t read_at(int fd, unsigned char* buffer, uint64_t n, uint64_t offset) {
  // pread leaves the descriptor's own position alone, so reads at different offsets do not disturb
  // one another. A return value below n means the file ended early; callers compare it with the
  // size they wanted.
  uint64_t done = 0;
  while (done < n) {
    ssize_t got = pread(fd, buffer + done, n - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += uint64_t(got);
  }
  return int64_t(done);
}

// Gives the wording for the overflow errors. Columns 0 to k - 1 are the item numbers of the key,
// and the value columns follow at fixed distances from k.
const char* column_name(int k, int column) {
  if (column < k) return "key";
  switch (column - k) {
    case XrefTable::BYTES: return "bytes";
    case XrefTable::PAGE_VIEWS: return "page views";
    case XrefTable::VISITORS: return "visitors";
    case XrefTable::VISITOR_LIST: return "visitor list";
    default: return "hits";
  }
}

}  // namespace

// ---- Construction.

bool xref_table_settings(thread_struct* ctx, int group, XrefTableSettings& out) {
  // The number of key columns comes from the group's field list, so the field model must be set up
  // before a table of the group is made. An unknown group raises an internal error and leaves out
  // as it was.
  FieldModel* model = ctx->globals ? field_model_of(ctx) : nullptr;
  if (!model || group < 0 || size_t(group) >= model->xref_groups.size()) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  out.key_fields = int(model->xref_groups[group].fields.size());
  const DatabaseSettings* settings = database_settings_of(ctx);
  out.chunk_size = settings && settings->database_access_chunk_size > 0
                       ? uint32_t(settings->database_access_chunk_size)
                       : 1024;
  if (config_struct* config = ctx->config) {
    out.surplus_tenths = config->hash_table_surplus_factor;
    // A factor below 2 would not enlarge the table, and the growth in lookup_or_insert relies on
    // getting free slots.
    out.expansion_factor = config->hash_table_expansion_factor > 1 ? config->hash_table_expansion_factor : 2;
    // While a database is being created or converted, tables start out as not being on disk,
    // whatever files may lie in the folder.
    out.on_disk = config->action != ConfigAction::CreateDatabase &&
                  config->action != ConfigAction::Convert61Database;
    out.permissions = unsigned(config->database_file_permissions);
    out.profile_name = config->config_name;
  }
  // Decides whether a segment file carries visitor lists after its slots. read_entries and
  // purge_segment both test it, so the two have to agree for a file to be read back.
  out.visitor_lists = has_visitor_id_database_field(ctx);
  return true;
}

// A failure to get the settings still yields a constructed object with default settings, with the
// error pending on ctx. The caller has to test for it before using the table.
XrefTable::XrefTable(thread_struct* ctx, int segment_number, int group_number, const char* file_path,
                     bool is_temporary, bool is_buffer)
    : segment(segment_number), group(group_number), path(file_path ? file_path : "") {
  temporary = is_temporary;
  buffer = is_buffer;
  if (!xref_table_settings(ctx, group_number, settings)) {
    add_error_traceback(ctx, __FILE__, __LINE__);
    settings = XrefTableSettings();
  }
  init(ctx, is_temporary);
}

// Takes its settings ready made, so xref_table_settings is not called and the group number is not
// checked against the field model here.
XrefTable::XrefTable(thread_struct* ctx, int segment_number, int group_number, const char* file_path,
                     bool is_temporary, bool is_buffer, const XrefTableSettings& given)
    : segment(segment_number), group(group_number), path(file_path ? file_path : ""), settings(given) {
  temporary = is_temporary;
  buffer = is_buffer;
  init(ctx, is_temporary);
}

// Shared by both constructors. It builds the narrowest layout and leaves a plain table without
// slots: those come later from create_empty, from read_entries, or chunk by chunk from the file.
// Out-of-range settings are replaced first, since later code divides by chunk_size and needs at
// least one chunk in its cache.
void XrefTable::init(thread_struct* ctx, bool is_temporary) {
  if (settings.chunk_size == 0) settings.chunk_size = 1024;
  if (settings.chunk_cache < 1) settings.chunk_cache = 1;
  if (settings.expansion_factor < 2) settings.expansion_factor = 2;
  k = settings.key_fields;
  // The header-length byte must hold k + 17.
  if (k < 1 || k + 17 > 255) {
    RAISE_INTERNAL_ERROR(ctx);
    k = 1;
  }
  // The five value columns that follow the keys are hits, page views, bytes, visitors and visitor
  // list.
  columns = k + 5;
  // The widest entry the group can reach: 4-byte keys, 8-byte bytes column.
  scratch.assign(size_t(1 + 4 * k + 8 + 4 * 4), 0);
  header.assign(size_t(k + 17), 0);
  decoded.assign(size_t(k), 0);
  std::vector<uint8_t> start(size_t(columns), 0);
  // Key columns start at one byte and value columns at none. With two key fields a fresh entry is
  // three bytes long: the used flag and two item numbers.
  for (int i = 0; i < k; i++) start[i] = 1;
  set_layout(start);
  slots = STARTING_SLOTS;
  recompute_threshold();
  // A write buffer is flushed when its visitor lists pass their memory limit.
  lists = new IntegerLists(ctx, buffer ? 1 : 0);
  on_disk_flag = settings.on_disk;
  // Caches and per-thread write buffers start empty in memory.
  if (is_temporary || buffer) create_empty(ctx);
}

XrefTable::~XrefTable() {
  release_block(table);
  close_file();
  delete lists;
}

// Derives offsets, maxima, the entry length and the key length from the widths. It does not move
// any slots, so a caller with a table in memory must replace or rewrite it in the same step. With
// two one-byte keys the offsets are 1 and 2, key_bytes is 3, and a zero-width column shares its
// offset with the column after it.
void XrefTable::set_layout(const std::vector<uint8_t>& new_widths) {
  widths = new_widths;
  offsets.assign(size_t(columns), 0);
  maxima.assign(size_t(columns), 0);
  int offset = 1;
  for (int c = 0; c < columns; c++) {
    offsets[c] = offset;
    offset += widths[c];
    maxima[c] = width_maximum(widths[c], c == k + BYTES);
  }
  entry_bytes = offset;
  // The used flag counts as part of the key length, so copying key_bytes bytes of a probe also
  // marks the slot as used.
  key_bytes = offsets[k];
}

uint32_t XrefTable::threshold_for(uint32_t slot_total) const {
  // The surplus is the share of slots, in tenths, that should stay free. With 1000 slots and a
  // surplus of 3, spare is 300 and the threshold 700. The product is taken in 64 bits, and a
  // surplus above 10 gives a threshold of 0 rather than wrapping below it.
  uint64_t spare = uint64_t(slot_total) * uint64_t(settings.surplus_tenths > 0 ? settings.surplus_tenths : 0) / 10;
  return uint32_t(slot_total - (spare > slot_total ? slot_total : spare));
}

// Must run after every change of slots and before the next first_slot, which uses slot_divisor and
// slots together; a stale divisor would send keys to the wrong slots. slots must not be 0.
void XrefTable::recompute_threshold() {
  threshold = threshold_for(slots);
  slot_divisor = UINT64_MAX / slots + 1;
}

// A slot is empty when its first byte is 0, so a new table has to consist of zeros before entries
// are placed in it. The product is taken in size_t, because slots times entry length can exceed 32
// bits.
bool XrefTable::allocate_table(thread_struct* ctx, uint32_t slot_total, int length,
                               const char* purpose, unsigned char*& out) {
  size_t bytes = size_t(slot_total) * size_t(length);
  out = static_cast<unsigned char*>(allocate_block(bytes ? bytes : 1, true));
  if (!out) {
    RAISE_ERROR(ctx, "{ERROR_OUT_OF_MEMORY2}", decimal(bytes), purpose);
    return false;
  }
  return true;
}

// Returns the table to its starting size and narrowest layout, discarding entries and visitor
// lists. If the allocation fails, the table is left without slots and in_memory_flag stays false.
bool XrefTable::create_empty(thread_struct* ctx) {
  release_block(table);
  table = nullptr;
  in_memory_flag = false;
  std::vector<uint8_t> start(size_t(columns), 0);
  for (int i = 0; i < k; i++) start[i] = 1;
  set_layout(start);
  slots = STARTING_SLOTS;
  recompute_threshold();
  drop_chunks();
  if (!allocate_table(ctx, slots, entry_bytes, "creating database entries table", table)) return false;
  entries = 0;
  lists->release_all();
  next_list = 1;
  in_memory_flag = true;
  // The layout in memory is the valid one from here on. Without this flag encode_key would try to
  // load a header from the file.
  header_loaded = true;
  header_current_flag = false;
  on_disk_flag = false;
  file_version = SEGMENT_FILE_VERSION;
  header_length = k + 17;
  return true;
}

// Keeps the slot count and the column widths, so refilling the table needs no new allocation or
// widening until it outgrows them. Visitor lists are left alone; clear_for_reuse drops those too
// and restarts their numbering.
void XrefTable::clear_entries() {
  if (table) memset(table, 0, size_t(slots) * size_t(entry_bytes));
  entries = 0;
  header_current_flag = false;
}

void XrefTable::clear_for_reuse() {
  clear_entries();
  lists->release_all();
  next_list = 1;
}

// ---- Field access.

uint32_t XrefTable::read_record_field(const unsigned char* entry, int column) const {
  return get_count(entry, widths[column], offsets[column]);
}

uint64_t XrefTable::read_record_field64(const unsigned char* entry, int column) const {
  return get_value(entry, widths[column], offsets[column]);
}

void XrefTable::write_record_field(unsigned char* entry, int column, uint32_t value) const {
  put_value(entry, widths[column], offsets[column], value);
}

void XrefTable::write_record_field64(unsigned char* entry, int column, uint64_t value) const {
  put_value(entry, widths[column], offsets[column], value);
}

// Adds to one count and widens its column when the sum no longer fits. Widening replaces the whole
// table, so entry is a reference that is set to the new place; other pointers into the table are
// stale afterwards. A sum above 4,294,967,295 is refused before anything changes.
bool XrefTable::add_to_record_field(thread_struct* ctx, unsigned char*& entry, int column,
                                    uint32_t amount) {
  uint64_t old_value = read_record_field(entry, column);
  uint64_t new_value = old_value + amount;
  if (new_value > 0xFFFFFFFFull) {
    RAISE_ERROR(ctx, "{ERROR_XREF_TOTAL_OVERFLOW}", column_name(k, column), describe(),
                decimal(old_value), decimal(amount));
    return false;
  }
  if (new_value > maxima[column]) {
    widen_and_relocate(ctx, entry, column, new_value);
    PROPAGATE(ctx, false);
  }
  write_record_field(entry, column, uint32_t(new_value));
  return true;
}

bool XrefTable::add_to_record_field64(thread_struct* ctx, unsigned char*& entry, int column,
                                      uint64_t amount) {
  // Reads the column in full, unlike add_to_record_field, whose reader stops at 32 bits. No
  // overflow error is raised here; the sum is whatever add_bytes returns.
  uint64_t new_value = add_bytes(read_record_field64(entry, column), amount);
  if (new_value > maxima[column]) {
    widen_and_relocate(ctx, entry, column, new_value);
    PROPAGATE(ctx, false);
  }
  write_record_field64(entry, column, new_value);
  return true;
}

bool XrefTable::widen_and_relocate(thread_struct* ctx, unsigned char*& entry, int column,
                                   uint64_t value) {
  // The key is copied out first, because widen_field releases the table that entry points into. It
  // is then encoded again under the new offsets to find the same entry, which must exist, so a
  // miss is an internal error.
  std::vector<int> key = decode_key(entry);
  widen_field(ctx, column, value);
  PROPAGATE(ctx, false);
  unsigned char* probe = encode_key(ctx, key.data(), k);
  PROPAGATE(ctx, false);
  unsigned char* moved = probe ? find_in_memory(probe) : nullptr;
  if (!moved) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  entry = moved;
  return true;
}

bool XrefTable::widen_field(thread_struct* ctx, int column, uint64_t value) {
  if (!in_memory_flag || column < 0 || column >= columns) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  // Chooses the new width from the value alone, never less than 2 bytes: 300 gives 2, 70000 gives
  // 4, and a byte total of 5,000,000,000 gives 8. The value 65535 already gets 4 bytes, although a
  // 2-byte column could hold it.
  int new_width;
  if (column < k) {
    if (value > MAX_COUNT) {
      RAISE_INTERNAL_ERROR(ctx);
      return false;
    }
    new_width = value > 65534 ? 4 : 2;
  } else if (value < 65535) {
    new_width = 2;
  } else if (value <= MAX_COUNT) {
    new_width = 4;
  } else if (column == k + BYTES) {
    new_width = 8;
  } else {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  if (new_width <= widths[column]) return true;
  // The old layout is kept aside because set_layout overwrites the members, while the copying loop
  // still has to read the old table.
  std::vector<uint8_t> old_widths = widths;
  std::vector<int> old_offsets = offsets;
  int old_length = entry_bytes;
  std::vector<uint8_t> new_widths = widths;
  new_widths[column] = uint8_t(new_width);
  int new_length = entry_bytes + new_width - widths[column];
  unsigned char* new_table;
  if (!allocate_table(ctx, slots, new_length, "expanding database field size", new_table)) return false;
  set_layout(new_widths);
  // Only the widened column changes: the bytes before and after it are copied
  // as they are.
  size_t before = size_t(old_offsets[column]);
  size_t after = size_t(old_length) - before - old_widths[column];
  // Each entry keeps its slot number. That is right even when a key column widens, because
  // first_slot hashes the item numbers and not their bytes, so no rehash is needed.
  for (uint32_t s = 0; s < slots; s++) {
    const unsigned char* from = table + size_t(s) * old_length;
    if (!from[0]) continue;
    unsigned char* to = new_table + size_t(s) * new_length;
    memcpy(to, from, before);
    put_value(to, widths[column], offsets[column], get_value(from, old_widths[column], old_offsets[column]));
    memcpy(to + offsets[column] + widths[column], from + before + old_widths[column], after);
  }
  release_block(table);
  table = new_table;
  drop_chunks();
  header_current_flag = false;
  return true;
}

// ---- Keys and lookups.

unsigned char* XrefTable::encode_key(thread_struct* ctx, const ItemNumberList& key) {
  return encode_key(ctx, key.items, key.count);
}

// Writes the key into the shared scratch buffer in the current layout and returns that buffer, so
// the result is good only until the next call or the next widening. In memory, a number too wide
// for its column widens the column. For a table not in memory, null with no error pending means
// that the key cannot be in the file.
unsigned char* XrefTable::encode_key(thread_struct* ctx, const int* items, int count) {
  if (count != k || !items) {
    RAISE_INTERNAL_ERROR(ctx);
    return nullptr;
  }
  if (!header_loaded) {
    load_header(ctx);
    PROPAGATE(ctx, nullptr);
  }
  for (;;) {
    bool widened = false;
    // Widening moves the offsets of later columns, so the key is started over from a cleared
    // buffer. Each extra pass follows a widening that made one number fit, so there are at most k
    // of them.
    memset(scratch.data(), 0, scratch.size());
    scratch[0] = 1;
    for (int i = 0; i < k; i++) {
      if (items[i] < 0) {
        RAISE_INTERNAL_ERROR(ctx);
        return nullptr;
      }
      if (uint64_t(items[i]) > maxima[i]) {
        if (!in_memory_flag) return nullptr;  // wider than the file's column: absent
        widen_field(ctx, i, uint64_t(items[i]));
        PROPAGATE(ctx, nullptr);
        widened = true;
        break;
      }
      put_value(scratch.data(), widths[i], offsets[i], uint64_t(items[i]));
    }
    if (!widened) return scratch.data();
  }
}

// Returns the shared decoded member, which the next call overwrites; a caller that needs the key
// for longer has to copy it, as widen_and_relocate does.
const std::vector<int>& XrefTable::decode_key(const unsigned char* entry) {
  decoded.resize(size_t(k));
  for (int i = 0; i < k; i++) decoded[i] = int(read_record_field(entry, i));
  return decoded;
}

// The starting slot depends on the item numbers, their order and the slot count. For the key 3, 5
// e goes from 1 to 6 and then 35, and times 53 that is 1855; with 1024 slots the probe starts at
// slot 831. The slots in segment files are placed by this rule, so changing it would make stored
// entries unfindable.
uint32_t XrefTable::first_slot(const unsigned char* probe) const {
  uint32_t e = 1;
  for (int i = 0; i < k; i++) {
    uint32_t v = get_count(probe, widths[i], offsets[i]);
    e = e * v + v;
  }
  e *= 53;
  // e % slots by multiplication with a precomputed reciprocal (exact for
  // 32-bit values): a division per probe costs more than the probe.
  uint64_t low = slot_divisor * e;
  return uint32_t((static_cast<unsigned __int128>(low) * slots) >> 64);
}

bool XrefTable::key_matches(const unsigned char* slot, const unsigned char* probe) const {
  // The last key byte (the low byte of the last item number) tells most
  // neighbours in a probe run apart without a call to memcmp. A key of
  // zero-width columns has no bytes after the used flag to compare.
  if (!slot[0]) return false;
  if (key_bytes < 2) return true;
  // The last byte has just been compared, so memcmp takes only the bytes between the used flag and
  // it. With a key_bytes of 3 that is one byte.
  return slot[key_bytes - 1] == probe[key_bytes - 1] && memcmp(slot + 1, probe + 1, size_t(key_bytes - 2)) == 0;
}

// Walks from the key's first slot, wrapping at the end, until it meets the key or an empty slot.
// Entries are not taken out of the table one at a time, so an empty slot proves that the key is
// absent.
unsigned char* XrefTable::find_in_memory(const unsigned char* probe) {
  uint32_t s = first_slot(probe);
  for (uint32_t i = 0; i < slots; i++) {
    unsigned char* slot = table + size_t(s) * entry_bytes;
    if (!slot[0]) return nullptr;
    if (key_matches(slot, probe)) return slot;
    if (++s == slots) s = 0;
  }
  return nullptr;
}

// Without insert, an absent key normally yields the empty slot where the search ended, so callers
// must test the used flag as well as null. With insert, the key is placed there with zero values.
// Growth may replace the table, which makes entry pointers from earlier calls stale.
unsigned char* XrefTable::lookup_or_insert(thread_struct* ctx, const unsigned char* probe, bool insert) {
  if (slots == 0 || !probe || (insert && !in_memory_flag)) {
    RAISE_INTERNAL_ERROR(ctx);
    return nullptr;
  }
  if (!in_memory_flag) return lookup_unloaded(ctx, probe);
  // Growing happens before the search, so the slot returned stays valid until the next change. At
  // a threshold of 700, the insert that finds 701 entries is the one that enlarges the table.
  if (insert && !rehashing && entries > threshold) {
    expand_entries(ctx, settings.expansion_factor, 0);
    PROPAGATE(ctx, nullptr);
  }
  for (;;) {
    // Computed inside the loop because expand_entries changes slots. The probe itself stays valid,
    // since growth leaves the column widths alone.
    uint32_t s = first_slot(probe);
    for (uint32_t i = 0; i < slots; i++) {
      unsigned char* slot = table + size_t(s) * entry_bytes;
      if (!slot[0]) {
        if (!insert) return slot;
        memcpy(slot, probe, size_t(key_bytes));
        memset(slot + key_bytes, 0, size_t(entry_bytes - key_bytes));
        slot[0] = 1;
        if (!rehashing) {
          entries++;
          header_current_flag = false;
        }
        return slot;
      }
      if (key_matches(slot, probe)) return slot;
      if (++s == slots) s = 0;
    }
    // Reached only when all slots are used by other keys. An insert then enlarges the table and
    // searches again.
    if (!insert) return nullptr;
    expand_entries(ctx, settings.expansion_factor, 0);
    PROPAGATE(ctx, nullptr);
  }
}

// The same probing as in memory, but over slots read from the file one chunk at a time. The result
// points into a cached chunk, so it is a copy to be read at once, not an entry to be changed.
unsigned char* XrefTable::lookup_unloaded(thread_struct* ctx, const unsigned char* probe) {
  uint32_t s = first_slot(probe);
  uint32_t chunk_first = 0, chunk_end = 0;
  unsigned char* chunk = nullptr;
  for (uint32_t i = 0; i < slots; i++) {
    // A new chunk is fetched only when the probe leaves the current one, including when it wraps
    // to slot 0. With chunks of 1024 slots, slot 2500 lies in the chunk starting at 2048, whose
    // end is 3072 or the slot count if that is smaller.
    if (!chunk || s < chunk_first || s >= chunk_end) {
      chunk = const_cast<unsigned char*>(load_access_chunk(ctx, s));
      PROPAGATE(ctx, nullptr);
      chunk_first = s / settings.chunk_size * settings.chunk_size;
      uint32_t left = slots - chunk_first;
      chunk_end = chunk_first + (left < settings.chunk_size ? left : settings.chunk_size);
    }
    unsigned char* slot = chunk + size_t(s - chunk_first) * entry_bytes;
    if (!slot[0] || key_matches(slot, probe)) return slot;
    if (++s == slots) s = 0;
  }
  return nullptr;
}

XrefTotals XrefTable::get_totals(thread_struct* ctx, const int* items, int count) {
  XrefTotals totals;
  unsigned char* probe = encode_key(ctx, items, count);
  PROPAGATE(ctx, totals);
  // The key does not fit the columns of the file, so it has no entry; the totals are returned as
  // constructed, with no error.
  if (!probe) return totals;
  const unsigned char* entry = lookup_or_insert(ctx, probe, false);
  PROPAGATE(ctx, totals);
  if (!entry || !entry[0]) return totals;
  totals.hits = read_record_field(entry, k + HITS);
  totals.page_views = read_record_field(entry, k + PAGE_VIEWS);
  totals.bytes = read_record_field64(entry, k + BYTES);
  totals.visitors = read_record_field(entry, k + VISITORS);
  return totals;
}

// Adds up to four amounts to one entry as a unit. entry may be moved by widening, so the caller
// has to go on with the updated reference. Only entries of a table in memory can be added to.
bool XrefTable::add_totals(thread_struct* ctx, unsigned char*& entry, uint32_t hits,
                           uint32_t page_views, uint64_t bytes, uint32_t visitors) {
  // Entries of an unloaded segment are copies in an access chunk.
  if (!in_memory_flag || !entry) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  // The usual case: every sum still fits its column as it is. Checked and
  // stored here directly, without the general path's widening; anything else
  // (a wider column, an overflow) takes the general path, which has changed
  // nothing yet.
  {
    const int h = k + HITS, pv = k + PAGE_VIEWS, v = k + VISITORS, b = k + BYTES;
    uint64_t new_hits = uint64_t(get_count(entry, widths[h], offsets[h])) + hits;
    uint64_t new_views = uint64_t(get_count(entry, widths[pv], offsets[pv])) + page_views;
    uint64_t new_visitors = uint64_t(get_count(entry, widths[v], offsets[v])) + visitors;
    uint64_t new_bytes = bytes == 0 ? 0 : add_bytes(get_value(entry, widths[b], offsets[b]), bytes);
    // An amount of 0 needs no check because its column is not written. In a new table the hits
    // column has width 0, so adding 1 fails the check (1 is above 0) and goes the general way,
    // which widens it to 2 bytes; later small sums then take this short path.
    auto fits = [this](int column, uint64_t value, uint64_t amount) {
      return amount == 0 || value <= maxima[column];
    };
    if (fits(b, new_bytes, bytes) && fits(h, new_hits, hits) && fits(pv, new_views, page_views) &&
        fits(v, new_visitors, visitors)) {
      if (bytes) put_value(entry, widths[b], offsets[b], new_bytes);
      if (hits) put_count(entry + offsets[h], widths[h], uint32_t(new_hits));
      if (page_views) put_count(entry + offsets[pv], widths[pv], uint32_t(new_views));
      if (visitors) put_count(entry + offsets[v], widths[v], uint32_t(new_visitors));
      return true;
    }
  }
  // Every addition is checked before any is made, so a refused one changes nothing.
  const struct {
    int column;
    uint32_t amount;
  } counts[] = {{k + HITS, hits}, {k + PAGE_VIEWS, page_views}, {k + VISITORS, visitors}};
  for (const auto& c : counts) {
    if (uint64_t(read_record_field(entry, c.column)) + c.amount > 0xFFFFFFFFull) {
      RAISE_ERROR(ctx, "{ERROR_XREF_TOTAL_OVERFLOW}", column_name(k, c.column), describe(),
                  decimal(read_record_field(entry, c.column)), decimal(c.amount));
      return false;
    }
  }
  // Widening here may move entry and shift the offsets. The loop below looks both up afresh
  // through the entry reference and the column number, so it works on the new table.
  if (bytes != 0) {
    add_to_record_field64(ctx, entry, k + BYTES, bytes);
    PROPAGATE(ctx, false);
  }
  for (const auto& c : counts) {
    if (!c.amount) continue;
    add_to_record_field(ctx, entry, c.column, c.amount);
    PROPAGATE(ctx, false);
  }
  return true;
}

// Gets the number of the entry's visitor list, assigning one on first use. The value 0 in the
// column means no list, which is why numbering starts at 1.
bool XrefTable::take_list_number(thread_struct* ctx, unsigned char*& entry, uint32_t& number) {
  if (!in_memory_flag || !entry) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  number = read_record_field(entry, k + VISITOR_LIST);
  if (!number) {
    if (next_list == 0xFFFFFFFFu) {
      RAISE_ERROR(ctx, "{ERROR_XREF_TOTAL_OVERFLOW}", "visitor list", describe(), decimal(next_list), "1");
      return false;
    }
    number = next_list;
    // The column holds 0 at this point, so adding the number stores it, with widening when needed.
    // next_list advances only after that succeeds, so a failed call uses up no number.
    add_to_record_field(ctx, entry, k + VISITOR_LIST, number);
    PROPAGATE(ctx, false);
    next_list++;
  }
  // List numbers index the slots of lists, so there must be room for this number before anything
  // is added under it.
  if (number >= lists->slot_count()) {
    lists->grow_slots(ctx, number);
    PROPAGATE(ctx, false);
  }
  return true;
}

// The list number is stored in the entry and the visitor in lists. The entry's visitors count is
// not changed here; that goes through add_totals.
bool XrefTable::add_visitor(thread_struct* ctx, unsigned char*& entry, int visitor) {
  uint32_t number;
  take_list_number(ctx, entry, number);
  PROPAGATE(ctx, false);
  lists->add(ctx, number, visitor);
  PROPAGATE(ctx, false);
  header_current_flag = false;
  return true;
}

bool XrefTable::merge_visitor_list(thread_struct* ctx, unsigned char*& entry, const IntegerLists& other,
                                   uint32_t n) {
  uint32_t number;
  take_list_number(ctx, entry, number);
  PROPAGATE(ctx, false);
  lists->merge_list(ctx, number, other, n);
  PROPAGATE(ctx, false);
  header_current_flag = false;
  return true;
}

// ---- Growth.

bool XrefTable::all_zero(const unsigned char* entry) const {
  // An entry that holds only a visitor list still carries data.
  unsigned char seen = 0;
  for (int at = key_bytes; at < entry_bytes; at++) seen |= entry[at];
  return !seen;
}

bool XrefTable::expand_entries(thread_struct* ctx, int factor, uint32_t size) {
  if (rehashing || !in_memory_flag) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  // A positive factor multiplies the slots, a negative one divides them, and 0 takes size as it
  // is: 1000 slots with a factor of -4 become 250. Negating in 64 bits keeps the smallest int from
  // overflowing.
  uint64_t wanted = factor > 0 ? uint64_t(slots) * uint64_t(factor)
                               : factor < 0 ? slots / uint64_t(-int64_t(factor)) : size;
  // The entries kept must fit; counting them is needed only when the table
  // shrinks below its entry count.
  uint32_t kept = 0;
  if (wanted < entries)
    for (uint32_t s = 0; s < slots; s++) {
      const unsigned char* entry = table + size_t(s) * entry_bytes;
      if (entry[0] && !all_zero(entry)) kept++;
    }
  if (wanted == 0 || wanted > 0xFFFFFFFFull || wanted < kept) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  // The new table is obtained before anything is changed, so running out of memory leaves the old
  // table intact and usable.
  unsigned char* new_table;
  if (!allocate_table(ctx, uint32_t(wanted), entry_bytes, "expanding database entries table", new_table))
    return false;
  rehashing = true;
  unsigned char* old_table = table;
  uint32_t old_slots = slots;
  table = new_table;
  slots = uint32_t(wanted);
  recompute_threshold();
  uint32_t dropped = 0;
  for (uint32_t s = 0; s < old_slots; s++) {
    const unsigned char* entry = old_table + size_t(s) * entry_bytes;
    if (!entry[0]) continue;
    if (all_zero(entry)) {
      dropped++;
      continue;
    }
    // The keys differ already, so no comparison is needed: the first free slot from the new
    // starting point will do. The search ends because the size check above guarantees room for the
    // entries kept.
    uint32_t to = first_slot(entry);
    while (table[size_t(to) * entry_bytes]) {
      if (++to == slots) to = 0;
    }
    memcpy(table + size_t(to) * entry_bytes, entry, size_t(entry_bytes));
  }
  release_block(old_table);
  entries = dropped > entries ? 0 : entries - dropped;
  drop_chunks();
  header_current_flag = false;
  rehashing = false;
  return true;
}

// entries is kept up to date step by step by inserts and rehashes; this counts the used flags
// afresh to compare with it. A table not in memory has no slots to count and passes.
bool XrefTable::check_entry_count(thread_struct* ctx, bool report) {
  if (!in_memory_flag) return true;
  uint32_t used = 0;
  for (uint32_t s = 0; s < slots; s++)
    if (table[size_t(s) * entry_bytes]) used++;
  if (report && used != entries) {
    std::string line = "ERROR:  num_entries=" + std::to_string(entries) + "  actualNumEntries=" + std::to_string(used) + "\n";
    write_debug_line(ctx, DEBUG_ERRORS, line.c_str());
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  return true;
}

// ---- The segment file.

std::string XrefTable::describe() const {
  return path.empty() ? "segment " + std::to_string(segment) : std::string(path.c_str());
}

// Rewrites the bytes column in place, turning doubles into 64-bit integers. It must run exactly
// once on each block just read, because a second pass would take the integers for doubles.
// Narrower bytes columns are integers in the older files too, so they are left as they are.
void XrefTable::convert_double_bytes(unsigned char* read, uint64_t count) const {
  if (file_version > DOUBLE_BYTES_FILE_VERSION || widths[k + BYTES] != 8) return;
  const int at = offsets[k + BYTES];
  for (uint64_t s = 0; s < count; s++) {
    unsigned char* entry = read + s * uint64_t(entry_bytes);
    if (entry[0]) put_value(entry, 8, at, bytes_of_double(entry + at));
  }
}

uint64_t XrefTable::slot_table_offset() const {
  // The older files started their slots two bytes before the header's end.
  return file_version == OLD_SEGMENT_FILE_VERSION ? uint64_t(k + 17 - 1) : uint64_t(header_length) + 1;
}

bool XrefTable::open_file(thread_struct* ctx) {
  // The descriptor stays open between calls, so successive chunk reads do not reopen the file.
  if (fd >= 0) return true;
  fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}", path.c_str());
    return false;
  }
  return true;
}

void XrefTable::close_file() {
  if (fd >= 0) close(fd);
  fd = -1;
}

void XrefTable::drop_chunks() {
  chunks.clear();
}

bool XrefTable::read_header(thread_struct* ctx, int file, uint64_t offset, uint64_t& bytes_read,
                            bool& at_end) {
  bytes_read = 0;
  at_end = false;
  // The length byte and the longest header there can be, in one read.
  std::vector<unsigned char> bytes(size_t(k + 18));
  int64_t got = read_at(file, bytes.data(), bytes.size(), offset);
  if (got < 0) {
    RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}", path.c_str());
    return false;
  }
  return parse_header(ctx, bytes.data(), uint64_t(got), bytes_read, at_end);
}

// Checks a header completely before taking over its layout, entry count and slot count. No bytes
// at all is not an error: at_end is set and the current state stays. From then on header_loaded is
// false until the checks have passed, so a refused header is never used for lookups.
bool XrefTable::parse_header(thread_struct* ctx, const unsigned char* bytes, uint64_t available,
                             uint64_t& bytes_read, bool& at_end) {
  bytes_read = 0;
  at_end = false;
  // The slots in memory are laid out by the current header.
  if (in_memory_flag) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  if (available == 0) {
    at_end = true;
    return true;
  }
  header_loaded = false;
  header_current_flag = false;
  int expected = k + 17;
  int length = bytes[0];
  std::string segment_text = std::to_string(segment);
  // The length byte is tested before the copy, since header has room for k + 17 bytes and no more.
  if (length > expected) {
    RAISE_ERROR(ctx, "{ERROR_DATABASE_CORRUPT}", settings.profile_name.c_str(), path.c_str());
    return false;
  }
  // An older header may be shorter than the buffer. Clearing it first makes the missing tail read
  // as zeros instead of leftovers from an earlier header.
  std::fill(header.begin(), header.end(), 0);
  uint64_t got = available - 1 < uint64_t(length) ? available - 1 : uint64_t(length);
  memcpy(header.data(), bytes + 1, size_t(got));
  if (got < uint64_t(length)) {
    RAISE_ERROR(ctx, "{ERROR_DB_SEGMENT_TOO_SHORT}", segment_text, decimal(uint64_t(length)),
                decimal(got), path.c_str());
    return false;
  }
  int version = header[0];
  bool full_header = version == SEGMENT_FILE_VERSION || version == DOUBLE_BYTES_FILE_VERSION;
  if ((full_header && length != expected) || header[1] != k) {
    RAISE_ERROR(ctx, "{ERROR_DATABASE_CORRUPT}", settings.profile_name.c_str(), path.c_str());
    return false;
  }
  if (!full_header && version != OLD_SEGMENT_FILE_VERSION) {
    RAISE_ERROR(ctx, "{ERROR_DATABASE_VERSION}", path.c_str(), decimal(SEGMENT_FILE_VERSION),
                decimal(uint64_t(version)));
    return false;
  }
  // After the version and field count, the entry count is at byte 4, the slot count at byte 8 and
  // one width per column from byte 12. With two key fields there are seven widths, which makes the
  // 19 bytes of k + 17.
  std::vector<uint8_t> read_widths(header.begin() + 12, header.begin() + 12 + columns);
  // Zero-width columns read as 0, so entries of the oldest layout report no hits and no visitors,
  // and the rest of the code needs no special case.
  if (version == OLD_SEGMENT_FILE_VERSION) read_widths[k + HITS] = read_widths[k + VISITORS] = 0;
  uint32_t read_entries_count = load_be32(&header[4]);
  uint32_t read_slots = load_be32(&header[8]);
  // Widths the accessors cannot handle, no slots, or more entries than slots
  // would make every later lookup misbehave: refuse the header now.
  bool widths_ok = true;
  for (int c = 0; c < columns; c++) {
    int w = read_widths[c];
    bool valid = w == 0 || w == 1 || w == 2 || w == 4 || (w == 8 && c == k + BYTES);
    if (c < k && w == 0) valid = false;
    widths_ok = widths_ok && valid;
  }
  if (!widths_ok) {
    RAISE_ERROR(ctx, "{ERROR_HEADER_CORRUPT}", segment_text, path.c_str());
    return false;
  }
  if (read_slots == 0 || read_entries_count > read_slots) {
    RAISE_ERROR(ctx, "{ERROR_DATABASE_CORRUPT}", settings.profile_name.c_str(), path.c_str());
    return false;
  }
  set_layout(read_widths);
  file_version = version;
  header_length = length;
  entries = read_entries_count;
  slots = read_slots;
  recompute_threshold();
  drop_chunks();
  header_loaded = true;
  header_current_flag = true;
  // Counts the length byte too, so a caller can step past the whole header.
  bytes_read = 1 + uint64_t(length);
  return true;
}

bool XrefTable::load_header(thread_struct* ctx) {
  if (temporary || path.empty()) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  // A table in memory owns its layout; the file's header may be older.
  if (in_memory_flag || (header_loaded && header_current_flag)) return true;
  if (debug_stream(ctx, DEBUG_DATABASE_IO)) {
    std::string line = "Reading database header from " + std::string(path.c_str()) + "\n";
    write_debug_line(ctx, DEBUG_DATABASE_IO, line.c_str());
  }
  open_file(ctx);
  PROPAGATE(ctx, false);
  uint64_t bytes_read;
  bool at_end;
  read_header(ctx, fd, 0, bytes_read, at_end);
  PROPAGATE(ctx, false);
  // An empty file passes read_header without an error, but a segment needs a header, so here it is
  // reported as too short.
  if (at_end) {
    RAISE_ERROR(ctx, "{ERROR_DB_SEGMENT_TOO_SHORT}", std::to_string(segment), "1", "0", path.c_str());
    return false;
  }
  return true;
}

// The inner division finds the slots that hold total entries with the surplus free, and the factor
// adds room to grow. For 800 entries, a surplus of 3 and a factor of 2 that is 1142 times 2, or
// 2284. A surplus outside 0 to 9 is taken as 1, which also avoids dividing by zero.
uint64_t XrefTable::grown_slots(uint64_t total) const {
  int surplus = settings.surplus_tenths >= 0 && settings.surplus_tenths <= 9 ? settings.surplus_tenths : 1;
  int factor = settings.expansion_factor > 1 ? settings.expansion_factor : 2;
  return uint64_t(factor) * (10 * total / uint64_t(10 - surplus));
}

// Replaces whatever is in memory by the file's segment. room_for is the number of entries the
// caller expects to add; a table that would pass its threshold is built larger at once, which
// saves a rehash later. The loaded slots become the table only after all reads have succeeded.
bool XrefTable::read_entries(thread_struct* ctx, uint64_t room_for) {
  if (temporary || path.empty()) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  if (debug_stream(ctx, DEBUG_DATABASE_IO)) {
    std::string line = "Reading database segment from " + std::string(path.c_str()) + "\n";
    write_debug_line(ctx, DEBUG_DATABASE_IO, line.c_str());
  }
  release_block(table);
  table = nullptr;
  in_memory_flag = false;
  header_loaded = false;
  close_file();  // the file may have been replaced since it was opened
  drop_chunks();
  load_header(ctx);
  PROPAGATE(ctx, false);
  struct stat info;
  if (fstat(fd, &info) != 0) {
    RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}", path.c_str());
    return false;
  }
  // The size of the file is checked against the header before allocating, so a damaged slot count
  // is reported as a short file instead of leading to a huge allocation.
  uint64_t start = slot_table_offset();
  uint64_t wanted = uint64_t(slots) * uint64_t(entry_bytes);
  uint64_t size = uint64_t(info.st_size);
  uint64_t available = size > start ? size - start : 0;
  if (available < wanted) {
    header_loaded = false;
    RAISE_ERROR(ctx, "{ERROR_DB_SEGMENT_TOO_SHORT}", std::to_string(segment), decimal(wanted),
                decimal(available), path.c_str());
    return false;
  }
  uint32_t file_slots = slots;
  uint64_t total = uint64_t(entries) + room_for;
  // With 1000 slots, a threshold of 700, 600 stored entries and room for 200 more, the total of
  // 800 asks for growth. With room_for at 0 the table keeps the size it has in the file.
  uint64_t grown = room_for && total > threshold ? grown_slots(total) : 0;
  bool regrow = grown > file_slots && grown < 0xFFFFFFFFull;
  uint32_t table_slots = regrow ? uint32_t(grown) : file_slots;
  unsigned char* loaded;
  if (!allocate_table(ctx, table_slots, entry_bytes, "reading database entries table", loaded)) return false;
  // Frees the new table and marks the header as not loaded. The slot count may already have been
  // changed for the larger table, so it has to be read again before the next lookup.
  auto short_read = [&](int64_t got) {
    release_block(loaded);
    header_loaded = false;
    RAISE_ERROR(ctx, "{ERROR_DB_SEGMENT_TOO_SHORT}", std::to_string(segment), decimal(wanted),
                decimal(uint64_t(got < 0 ? 0 : got)), path.c_str());
    return false;
  };
  // With the slot count unchanged, the entries are already in their right places and can be read
  // straight into the table.
  if (!regrow) {
    int64_t got = read_at(fd, loaded, wanted, start);
    if (got < 0 || uint64_t(got) < wanted) return short_read(got);
    convert_double_bytes(loaded, file_slots);
  } else {
    // first_slot works from these members, so they must describe the larger table before the first
    // entry is placed. wanted still holds the size of the slots in the file.
    slots = table_slots;
    recompute_threshold();
    // Each used slot of the file goes to its place in the larger table.
    uint64_t block_slots = (uint64_t(1) << 20) / uint64_t(entry_bytes) + 1;
    std::vector<unsigned char> block(size_t(block_slots) * size_t(entry_bytes));
    // Reads blocks of about one megabyte, so the file's slots and the larger table are not both
    // held in memory in full. With 20-byte entries a block has 52429 slots.
    for (uint64_t done = 0; done < file_slots; done += block_slots) {
      uint64_t count = std::min<uint64_t>(block_slots, file_slots - done);
      uint64_t bytes = count * uint64_t(entry_bytes);
      int64_t got = read_at(fd, block.data(), bytes, start + done * uint64_t(entry_bytes));
      if (got < 0 || uint64_t(got) < bytes) return short_read(got);
      convert_double_bytes(block.data(), count);
      for (uint64_t i = 0; i < count; i++) {
        const unsigned char* entry = block.data() + i * uint64_t(entry_bytes);
        if (!entry[0]) continue;
        uint32_t to = first_slot(entry);
        while (loaded[size_t(to) * entry_bytes]) {
          if (++to == slots) to = 0;
        }
        memcpy(loaded + size_t(to) * entry_bytes, entry, size_t(entry_bytes));
      }
    }
  }
  lists->release_all();
  next_list = 1;
  if (settings.visitor_lists) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
      release_block(loaded);
      {
    RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}", path.c_str());
    return false;
  }
    }
    // The visitor lists follow directly after the slots of the file. The position uses the size
    // from the file's header, not that of the enlarged table.
    bool ok = fseeko(file, off_t(start + wanted), SEEK_SET) == 0 && lists->read(ctx, file, path.c_str());
    fclose(file);
    if (!ok) {
      release_block(loaded);
      header_loaded = false;
      if (!ctx->error_pending) RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}", path.c_str());
      PROPAGATE(ctx, false);
    }
  }
  table = loaded;
  in_memory_flag = true;
  // The used slots, not the header's count, decide when the table grows: a
  // count below them would let it fill up without growing.
  uint32_t used = 0;
  for (uint32_t s = 0; s < slots; s++) {
    const unsigned char* entry = table + size_t(s) * entry_bytes;
    if (!entry[0]) continue;
    used++;
    uint32_t n = read_record_field(entry, k + VISITOR_LIST);
    // Leaves next_list above the highest number in use, so a new entry cannot be given another
    // entry's list. At the largest number it stays put, and take_list_number then refuses to hand
    // out more.
    if (n >= next_list) next_list = n == 0xFFFFFFFFu ? n : n + 1;
  }
  if (used != entries || regrow) header_current_flag = false;
  entries = used;
  return true;
}

// Writes the length byte and the header in the current format, then records it as the table's own
// header. at_current skips the rewind for a file whose position is already right.
bool XrefTable::write_header(thread_struct* ctx, FILE* file, bool at_current) {
  if (temporary) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  if (debug_stream(ctx, DEBUG_DATABASE_IO)) {
    std::string line = "Writing database header to " + std::string(path.c_str()) + "\n";
    write_debug_line(ctx, DEBUG_DATABASE_IO, line.c_str());
    line = "Writing db " + std::to_string(segment) + " header: version=" + std::to_string(SEGMENT_FILE_VERSION) +
           "; num_entries=" + std::to_string(entries) + "; num_database_fields=" + std::to_string(k) +
           "; num_slots=" + std::to_string(slots) + "\n";
    write_debug_line(ctx, DEBUG_DATABASE_IO, line.c_str());
  }
  std::vector<unsigned char> image(size_t(k + 18), 0);
  image[0] = uint8_t(k + 17);
  image[1] = SEGMENT_FILE_VERSION;
  image[2] = uint8_t(k);
  // Positions in image are one higher than in header because of the leading length byte: the entry
  // count is at 5 here and at 4 in parse_header.
  store_be32(&image[5], entries);
  store_be32(&image[9], slots);
  for (int c = 0; c < columns; c++) image[13 + c] = widths[c];
  if (!at_current) rewind(file);
  if (fwrite(image.data(), 1, image.size(), file) != image.size()) {
    RAISE_ERROR(ctx, "{ERROR_WRITE_SHORT}", path.c_str(), decimal(image.size()), errno_text(errno));
    return false;
  }
  memcpy(header.data(), image.data() + 1, header.size());
  header_length = k + 17;
  file_version = SEGMENT_FILE_VERSION;
  header_current_flag = true;
  return true;
}

bool XrefTable::write_entries(thread_struct* ctx, FILE* file) {
  if (temporary || !in_memory_flag) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  if (debug_stream(ctx, DEBUG_DATABASE_IO)) {
    std::string line = "Writing database segment to " + std::string(path.c_str()) + "\n";
    write_debug_line(ctx, DEBUG_DATABASE_IO, line.c_str());
  }
  size_t bytes = size_t(slots) * size_t(entry_bytes);
  // The slots start right after the length byte and the k + 17 header bytes, the same place
  // slot_table_offset gives for a current file. With two key fields that is byte 20.
  if (fseeko(file, off_t(k + 18), SEEK_SET) != 0 || fwrite(table, 1, bytes, file) != bytes) {
    RAISE_ERROR(ctx, "{ERROR_WRITE_SHORT}", path.c_str(), decimal(bytes), errno_text(errno));
    return false;
  }
  on_disk_flag = true;
  return true;
}

// Writes the segment if either flag is set, then frees its slots and visitor lists. With both
// flags false, changes held in memory are dropped. When writing fails the function returns early,
// so the table stays in memory and its data is not lost.
bool XrefTable::purge_segment(thread_struct* ctx, bool write_header_too, bool write_entries_too) {
  if (temporary || path.empty()) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  if (debug_stream(ctx, DEBUG_DATABASE_IO)) {
    std::string line = "Purging database segment " + std::to_string(segment) + "\n";
    write_debug_line(ctx, DEBUG_DATABASE_IO, line.c_str());
  }
  if (write_header_too || write_entries_too) {
    // The whole file is written anew: a header without its slots, or slots
    // under an old header, would not be a segment.
    if (!in_memory_flag) {
      RAISE_INTERNAL_ERROR(ctx);
      return false;
    }
    sstring temp_path;
    // The new contents go to a replacement file that takes the place of path only at the commit,
    // so a failure before that leaves the existing segment as it was.
    FILE* file = open_replacement_file(ctx, path.c_str(), temp_path, settings.permissions);
    if (!file) {
      if (!ctx->error_pending) RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}", path.c_str());
      PROPAGATE(ctx, false);
    }
    // The order is that of the file: header, slots, then visitor lists. The first failure skips
    // the rest.
    bool ok = write_header(ctx, file, true) && write_entries(ctx, file) &&
              (!settings.visitor_lists || lists->write(ctx, file, path.c_str()));
    if (ok) {
      uint64_t slot_end = uint64_t(k + 18) + uint64_t(slots) * uint64_t(entry_bytes);
      // Buffered output can fail as late as the flush, so success is judged only after it. The
      // position must also have reached the end of the slots.
      ok = fflush(file) == 0 && !ferror(file) && uint64_t(ftello(file)) >= slot_end;
      if (!ok && !ctx->error_pending)
        RAISE_ERROR(ctx, "{ERROR_WRITE_SHORT}", path.c_str(), decimal(slot_end), errno_text(errno));
    }
    if (!ok) {
      abandon_replacement_file(file, temp_path);
      // write_header has already marked the header as current, but the file it described was
      // thrown away.
      header_current_flag = false;
      PROPAGATE(ctx, false);
      return false;
    }
    commit_replacement_file(ctx, file, temp_path, path.c_str(), database_files_synced_one_by_one(ctx));
    if (ctx->error_pending) header_current_flag = false;
    PROPAGATE(ctx, false);
    on_disk_flag = true;
  }
  // The descriptor and the cached chunks may still belong to the file as it was before the
  // replacement; later lookups have to open it again.
  close_file();
  drop_chunks();
  release_block(table);
  table = nullptr;
  lists->release_all();
  next_list = 1;
  in_memory_flag = false;
  return true;
}

// Returns the chunk that contains slot first, from the cache or the file. The pointer leads into
// the cache, so a later call may overwrite what it points to once the cache is full.
const unsigned char* XrefTable::load_access_chunk(thread_struct* ctx, uint32_t first) {
  if (!header_loaded || first >= slots) {
    RAISE_INTERNAL_ERROR(ctx);
    return nullptr;
  }
  int64_t index = first / settings.chunk_size;
  // While looking for the chunk, the loop also notes the one used longest ago. That one is
  // overwritten only if the cache already holds chunk_cache chunks.
  Chunk* victim = nullptr;
  for (Chunk& chunk : chunks) {
    if (chunk.index == index) {
      chunk.last_use = ++chunk_clock;
      return chunk.data.data();
    }
    if (!victim || chunk.last_use < victim->last_use) victim = &chunk;
  }
  if (chunks.size() < size_t(settings.chunk_cache)) {
    chunks.emplace_back();
    victim = &chunks.back();
  }
  uint64_t chunk_first = uint64_t(index) * settings.chunk_size;
  if (debug_stream(ctx, DEBUG_DATABASE_IO)) {
    std::string line = "Loading access chunk for db " + std::to_string(segment) + ": " + std::to_string(chunk_first) + "\n";
    write_debug_line(ctx, DEBUG_DATABASE_IO, line.c_str());
  }
  open_file(ctx);
  PROPAGATE(ctx, nullptr);
  // The last chunk is usually shorter: with 2500 slots and chunks of 1024, the one that starts at
  // 2048 has 452.
  uint64_t count = slots - chunk_first < settings.chunk_size ? slots - chunk_first : settings.chunk_size;
  uint64_t bytes = count * uint64_t(entry_bytes);
  uint64_t position = slot_table_offset() + chunk_first * uint64_t(entry_bytes);
  // The buffer no longer holds its old chunk and does not hold the new one yet. Should the read
  // fail, the index of -1 keeps a later lookup from finding it.
  victim->index = -1;
  victim->data.resize(size_t(bytes));
  int64_t got = read_at(fd, victim->data.data(), bytes, position);
  chunk_read_count++;
  if (got < 0) {
    std::string text = "Unable to seek to byte " + decimal(position) + " in database file " + path.c_str();
    RAISE_ERROR(ctx, text.c_str());
    return nullptr;
  }
  if (uint64_t(got) < bytes) {
    std::string text = "Short access chunk-- expected " + decimal(bytes) + " bytes; got " +
                       decimal(uint64_t(got)) + " in database file " + path.c_str();
    RAISE_ERROR(ctx, text.c_str());
    return nullptr;
  }
  convert_double_bytes(victim->data.data(), count);
  victim->index = index;
  victim->count = uint32_t(count);
  victim->last_use = ++chunk_clock;
  return victim->data.data();
}

// ---- Segments and group folders.

int segment_of_key(const int* items, int count, int segments) {
  if (segments <= 1) return 0;
  uint32_t h = 0;
  for (int i = 0; i < count; i++) h = h * 32 + uint32_t(items[i]);
  return int(h % uint32_t(segments));
}

int segment_of_key(thread_struct* ctx, const ItemNumberList& key) {
  const DatabaseSettings* settings = ctx->globals ? database_settings_of(ctx) : nullptr;
  // Without settings the database is treated as a single segment, and the result is 0.
  return segment_of_key(key.items, key.count, settings ? settings->num_database_segments : 1);
}

// Prefers the numbered name and returns the older one only when that exists and the numbered one
// does not, so a new database gets the numbered form. For group 2 the names end in hits_xrefgroup2
// and _grp_2; group 0 has no suffix in the older form. The folder is joined as it is, so it must
// end with its separator.
std::string choose_xref_group_path(const std::string& database_folder, const std::string& field0_name,
                                   int group) {
  std::string newer = database_folder + "hits_xrefgroup" + std::to_string(group);
  std::string older = database_folder + "hits_by_" + make_file_name_safe(sstring(field0_name.c_str())).c_str();
  if (group != 0) older += "_grp_" + std::to_string(group);
  struct stat info;
  if (lstat(newer.c_str(), &info) == 0 || lstat(older.c_str(), &info) != 0) return newer;
  return older;
}

const char* xref_group_path(thread_struct* ctx, int group) {
  FieldModel* model = ctx->globals ? field_model_of(ctx) : nullptr;
  std::string field0;
  if (model && model->database_fields && !model->database_fields->empty())
    field0 = (*model->database_fields)[0]->name.c_str();
  std::string folder = model ? model->database_directory.c_str() : "";
  // The path is a local string that ends with this function, so the caller is given a temporary
  // copy made through ctx.
  return temp_string_copy(ctx, choose_xref_group_path(folder, field0, group).c_str());
}
