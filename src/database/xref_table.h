// xref_table: XrefTable, one segment of a cross-reference group's totals (an
// open-addressing hash table of fixed-width big-endian entries whose columns
// widen as values grow), its visitor lists, and its segment file
// hits_xrefgroup<g>/db<j> (docs/segment_file_format.md). A table has no lock:
// one thread uses it at a time (the import thread owning a buffer, the thread
// consolidating a segment, or queries under the database lock). It never
// writes its file in place: a segment is written to a temporary name, synced
// and renamed; it never reads past what the file holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/byte_counts.h"
#include "core/sstring.h"
#include "database/integer_lists.h"

struct thread_struct;
struct ItemNumberList;

// What a table needs to know of its group and of the profile's options.
struct XrefTableSettings {
  int key_fields = 1;          // k: the group's field count
  int surplus_tenths = 1;      // hash_table_surplus_factor
  int expansion_factor = 2;    // hash_table_expansion_factor
  uint32_t chunk_size = 1024;  // database_access_chunk_size, in slots
  int chunk_cache = 8;         // access chunks an unloaded segment keeps
  bool visitor_lists = false;  // the profile has a visitor-id field
  bool on_disk = true;         // a segment file is expected to exist
  unsigned permissions = 0644; // database_file_permissions
  sstring profile_name;        // named by the corrupt-database message
};

// The settings of group's tables from ctx's configuration and field model.
// false with {ERROR_INTERNAL_MISC} pending when the group does not exist.
bool xref_table_settings(thread_struct* ctx, int group, XrefTableSettings& out);

struct XrefTotals {
  uint32_t hits = 0;
  uint32_t page_views = 0;
  uint64_t bytes = 0;  // saturates at UINT64_MAX (core/byte_counts.h)
  uint32_t visitors = 0;
};

class XrefTable {
 public:
  // Totals columns follow the k key columns in this order.
  enum TotalsColumn { BYTES = 0, PAGE_VIEWS = 1, VISITORS = 2, VISITOR_LIST = 3, HITS = 4 };
  static constexpr uint32_t STARTING_SLOTS = 97;
  // The version segment and buffer files are written with.
  static constexpr int FILE_VERSION = 7;

  // segment is -1 for a table that is no segment. Settings from the group;
  // a temporary or buffer table is created empty at once, a segment is not in
  // memory until it is read or created empty. Errors stay pending in ctx.
  XrefTable(thread_struct* ctx, int segment, int group, const char* path, bool temporary,
            bool buffer);
  XrefTable(thread_struct* ctx, int segment, int group, const char* path, bool temporary,
            bool buffer, const XrefTableSettings& settings);
  ~XrefTable();
  XrefTable(const XrefTable&) = delete;
  XrefTable& operator=(const XrefTable&) = delete;

  // ---- Keys and lookups.
  // The probe entry for a key of k item numbers (>= 0), in the table's scratch
  // entry (valid until the next call). Loads the header first when unknown. A
  // value wider than its column widens the column of a table in memory; for a
  // table not in memory the key cannot be in the file: null, no error.
  unsigned char* encode_key(thread_struct* ctx, const int* items, int count);
  unsigned char* encode_key(thread_struct* ctx, const ItemNumberList& key);
  // The key of an entry; the vector is reused by every call.
  const std::vector<int>& decode_key(const unsigned char* entry);
  // The entry holding probe's key. Without insert: the found entry, or the
  // empty slot where the search stopped (its used flag is 0), or null when
  // every slot was probed. With insert (table in memory): creates the entry
  // with zero totals when absent, expanding first when over the threshold.
  // Null with the error pending on failure. Entry pointers live until the next
  // insert, widening or expansion.
  unsigned char* lookup_or_insert(thread_struct* ctx, const unsigned char* probe, bool insert);
  // Zeros when the key is absent (check ctx->error_pending for failures).
  XrefTotals get_totals(thread_struct* ctx, const int* items, int count);
  // Adds the non-zero amounts; entry may move. A count that would pass
  // 4,294,967,295 raises {ERROR_XREF_TOTAL_OVERFLOW} and leaves the entry as
  // it was; the bytes total saturates at UINT64_MAX.
  bool add_totals(thread_struct* ctx, unsigned char*& entry, uint32_t hits, uint32_t page_views,
                  uint64_t bytes, uint32_t visitors);
  bool add_visitor(thread_struct* ctx, unsigned char*& entry, int visitor);
  bool merge_visitor_list(thread_struct* ctx, unsigned char*& entry, const IntegerLists& other,
                          uint32_t n);

  // ---- Layout.
  // factor > 0 multiplies the slots, < 0 divides them, 0 sets them to size.
  // Entries whose hits, page views, bytes and visitors are 0 and that carry no
  // visitor list are dropped.
  bool expand_entries(thread_struct* ctx, int factor, uint32_t size);
  // Widens column (a key or a totals column) so that value fits.
  bool widen_field(thread_struct* ctx, int column, uint64_t value);
  void clear_entries();
  // Empties the entries and the visitor lists, keeping the layout and size (a
  // write buffer after a flush).
  void clear_for_reuse();
  bool create_empty(thread_struct* ctx);
  bool check_entry_count(thread_struct* ctx, bool report);

  // ---- Field access by width (0 reads as 0 and stores nothing; 8, the bytes
  // column only, is a 64-bit integer). read_record_field clamps to 32 bits.
  uint32_t read_record_field(const unsigned char* entry, int column) const;
  uint64_t read_record_field64(const unsigned char* entry, int column) const;
  void write_record_field(unsigned char* entry, int column, uint32_t value) const;
  void write_record_field64(unsigned char* entry, int column, uint64_t value) const;
  bool add_to_record_field(thread_struct* ctx, unsigned char*& entry, int column, uint32_t amount);
  // Saturates at UINT64_MAX.
  bool add_to_record_field64(thread_struct* ctx, unsigned char*& entry, int column,
                             uint64_t amount);

  // ---- The segment file.
  // Reads the header unless it is known and current; keeps the file open for
  // later access-chunk reads. {ERROR_READ_DB_FILE}, {ERROR_DB_SEGMENT_TOO_SHORT},
  // {ERROR_DATABASE_CORRUPT}, {ERROR_HEADER_CORRUPT} or {ERROR_DATABASE_VERSION}.
  bool load_header(thread_struct* ctx);
  // Parses a header at offset of fd: bytes_read is what it took, at_end is set
  // (and nothing else changes) when not even the header-length byte is there.
  bool read_header(thread_struct* ctx, int fd, uint64_t offset, uint64_t& bytes_read, bool& at_end);
  // The same from the available bytes at bytes (a buffer file read into memory).
  bool parse_header(thread_struct* ctx, const unsigned char* bytes, uint64_t available,
                    uint64_t& bytes_read, bool& at_end);
  // Loads the slot table (and the visitor lists) from the file. With
  // room_for, a table that would have to grow for that many more entries is
  // loaded at once into the size it would grow to, the file's slots read a
  // block at a time: a merge then never holds the old and the grown table
  // together.
  bool read_entries(thread_struct* ctx, uint64_t room_for = 0);
  // Writes the header (and the slot table and visitor lists) to the file
  // through a temporary name, then releases the entries: later lookups read
  // access chunks.
  bool purge_segment(thread_struct* ctx, bool write_header, bool write_entries);
  // The header and slot table on an open stream; write_header rewinds unless
  // at_current. {ERROR_WRITE_SHORT}.
  bool write_header(thread_struct* ctx, FILE* file, bool at_current);
  bool write_entries(thread_struct* ctx, FILE* file);
  // Access chunk holding slot first (an unloaded segment); null on failure.
  const unsigned char* load_access_chunk(thread_struct* ctx, uint32_t first);
  // Turns the count slots at read, as read from this table's file, into the
  // current layout when the file is of an older version (whose 8-byte bytes
  // totals were doubles); slots of a current file are left as they are.
  void convert_double_bytes(unsigned char* read, uint64_t count) const;

  int segment_number() const { return segment; }
  int key_fields() const { return k; }
  uint32_t slot_count() const { return slots; }
  uint32_t entry_count() const { return entries; }
  uint32_t growth_threshold() const { return threshold; }
  // The growth threshold of the table with slot_total slots.
  uint32_t threshold_for(uint32_t slot_total) const;
  // The slots a table grows to when it must hold total entries: the
  // expansion factor times what keeps them below the threshold.
  uint64_t grown_slots(uint64_t total) const;
  int entry_length() const { return entry_bytes; }
  int width(int column) const { return widths[column]; }
  bool in_memory() const { return in_memory_flag; }
  bool header_current() const { return header_current_flag; }
  const unsigned char* slot_table() const { return table; }
  const IntegerLists& visitor_list_table() const { return *lists; }
  IntegerLists& visitor_lists() { return *lists; }
  // Slot s of a table in memory (its used flag is byte 0).
  unsigned char* slot_at(uint32_t s) { return table + size_t(s) * size_t(entry_bytes); }
  bool is_buffer() const { return buffer; }
  int group_number() const { return group; }
  uint32_t next_visitor_list() const { return next_list; }
  const sstring& file_path() const { return path; }
  // Access-chunk reads done from the file (cache misses).
  uint64_t chunk_reads() const { return chunk_read_count; }

 private:
  struct Chunk {
    int64_t index = -1;
    uint32_t count = 0;   // slots held
    uint64_t last_use = 0;
    std::vector<unsigned char> data;
  };

  void init(thread_struct* ctx, bool temporary);
  void set_layout(const std::vector<uint8_t>& new_widths);
  void recompute_threshold();
  uint32_t first_slot(const unsigned char* probe) const;
  bool key_matches(const unsigned char* slot, const unsigned char* probe) const;
  unsigned char* find_in_memory(const unsigned char* probe);
  unsigned char* lookup_unloaded(thread_struct* ctx, const unsigned char* probe);
  bool widen_and_relocate(thread_struct* ctx, unsigned char*& entry, int column, uint64_t value);
  bool take_list_number(thread_struct* ctx, unsigned char*& entry, uint32_t& number);
  bool all_zero(const unsigned char* entry) const;
  bool open_file(thread_struct* ctx);
  void close_file();
  void drop_chunks();
  bool allocate_table(thread_struct* ctx, uint32_t slot_total, int length, const char* purpose,
                      unsigned char*& out);
  uint64_t slot_table_offset() const;
  std::string describe() const;

  int segment;
  int group;
  sstring path;
  XrefTableSettings settings;
  int k = 0;
  int columns = 0;
  std::vector<uint8_t> widths;
  std::vector<int> offsets;
  std::vector<uint64_t> maxima;
  int entry_bytes = 0;
  int key_bytes = 0;  // used flag + key columns
  uint32_t slots = 0;
  uint32_t entries = 0;
  uint32_t threshold = 0;
  uint64_t slot_divisor = 0;  // 2^64 / slots, rounded up (first_slot)
  unsigned char* table = nullptr;
  bool in_memory_flag = false;
  bool on_disk_flag = false;
  bool header_loaded = false;
  bool header_current_flag = false;
  bool rehashing = false;
  bool temporary = false;
  bool buffer = false;
  int file_version = FILE_VERSION;
  int header_length = 0;  // as read from the file
  std::vector<unsigned char> scratch;
  std::vector<unsigned char> header;
  std::vector<int> decoded;
  IntegerLists* lists = nullptr;
  uint32_t next_list = 1;
  int fd = -1;
  std::vector<Chunk> chunks;
  uint64_t chunk_clock = 0;
  uint64_t chunk_read_count = 0;
};

// The segment of a key: 0 with one segment, else (h * 32 + v over the item
// numbers, 32-bit) modulo the segment count.
int segment_of_key(const int* items, int count, int segments);
int segment_of_key(thread_struct* ctx, const ItemNumberList& key);

// The group folder: database folder + "hits_xrefgroup" + group, or the older
// "hits_by_" + field 0's safe name (+ "_grp_" + group for groups other than 0)
// when only that one exists. In the thread's temporary-string pool.
const char* xref_group_path(thread_struct* ctx, int group);
// The same choice made from explicit parts (database_folder ends in "/").
std::string choose_xref_group_path(const std::string& database_folder, const std::string& field0_name,
                                   int group);
