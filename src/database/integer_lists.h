// integer_lists: IntegerLists, numbered sets ("slots") of positive integers kept
// as sorted run-compressed lists (the sub-item lists of a database field, the
// visitor lists of a cross-reference table), and their binary file form
// (docs/integer_lists_format.md). An object has no lock: its owner serialises
// every call (the item-table lock for sub-item lists, the owning thread for a
// table's visitor lists). Must never hold a list in anything but the canonical
// encoding, so that equal sets always give identical files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

// Position of an iteration over one list; see IntegerLists::first.
struct IntegerListCursor {
  uint32_t list = 0;
  uint32_t chunk = 0;     // chunked lists: the chunk holding position
  uint32_t position = 0;  // next entry to read
  int in_run = 0;
  int64_t run_next = 0;   // next value of the current run
  int64_t run_end = 0;
};

class IntegerLists {
 public:
  // 100 empty slots; unchanged 0, memory_limit 10240, counters 0. Allocation
  // failures stay pending in ctx (the object then has no slots).
  IntegerLists(thread_struct* ctx, int track_memory);
  ~IntegerLists();
  IntegerLists(const IntegerLists&) = delete;
  IntegerLists& operator=(const IntegerLists&) = delete;

  // Frees every list and the slot arrays; the object then has 0 slots.
  void release_all();
  // Frees the storage of list n; its length, capacity and last added value
  // become 0. Nothing for a slot that does not exist.
  void clear_list(thread_struct* ctx, uint32_t n);
  // Makes slot n exist: slot_count becomes 2n + 1 (2 * slot_count + 1 for
  // n = 0); old lists stay, new ones are empty. false with the error pending.
  bool grow_slots(thread_struct* ctx, uint32_t n);
  // Inserts value (>= 1) into list n, growing the slots as needed; the list
  // stays canonical. A repeat of the slot's last added value costs nothing.
  // false with the error pending ({ERROR_INTERNAL_MISC} for a value below 1).
  bool add(thread_struct* ctx, uint32_t n, int value);
  // Adds every value of list m of other to list n (slot n must exist); nothing
  // when other has no such list. false with the error pending.
  bool merge_list(thread_struct* ctx, uint32_t n, const IntegerLists& other, uint32_t m);
  // Replaces list n by entries, a canonical encoding (as entries() gives it
  // or a file holds it), growing the slots as needed. false with the error
  // pending.
  bool set_list(thread_struct* ctx, uint32_t n, const std::vector<int32_t>& entries);
  // Replaces list n (slot n must exist) by the positions 0 .. max + 1 whose
  // flag is not 0; flags has max + 2 elements.
  bool set_from_flags(thread_struct* ctx, uint32_t n, const int* flags, int max);
  // Sets flags[x] = 1 for each value x <= max + 1 of list n (flags has max + 2
  // elements; clear_first zeroes them first). With recursive, a value whose own
  // list is not empty is replaced by the leaves below it, each list expanded at
  // most once. {ERROR_INTERNAL_MISC} when flags is null.
  bool expand_to_flags(thread_struct* ctx, uint32_t n, int* flags, int max, bool recursive,
                       bool clear_first) const;

  bool is_empty(uint32_t n) const;
  // Values of list n in increasing order, runs expanded: first starts the
  // cursor and gives the first value, next the following ones; 0 at the end
  // (and for a missing or empty list). The list must not change meanwhile.
  int first(uint32_t n, IntegerListCursor& cursor) const;
  int next(IntegerListCursor& cursor) const;
  // Number of values of list n, runs expanded.
  int64_t count_values(uint32_t n) const;

  // The file form on an open file; file_name names it in messages. write
  // raises {ERROR_WRITE_SHORT}; read raises "Failed to read list from file;
  // unexpected end of file", {ERROR_DATABASE_VERSION}, {ERROR_DATABASE_READ_SHORT}
  // or {ERROR_INTEGER_LIST_CORRUPT} and then holds no lists.
  bool write(thread_struct* ctx, FILE* file, const char* file_name) const;
  bool read(thread_struct* ctx, FILE* file, const char* file_name);

  uint32_t slot_count() const { return slots_used; }
  // Entries of list n's encoding (a run counts two) and entries allocated.
  uint32_t length(uint32_t n) const;
  uint32_t capacity(uint32_t n) const;
  int last_added(uint32_t n) const { return n < slots_used ? last_added_values[n] : 0; }
  // The canonical encoding of list n: single values positive, a run as -start, end.
  std::vector<int32_t> entries(uint32_t n) const;
  int unchanged() const { return unchanged_flag; }
  uint64_t memory_bytes() const { return bytes_held; }
  int64_t inserted_count() const { return inserted; }

  // Zeroed memory counted in memory_bytes (when tracked); null with the error
  // pending. tracked_free takes the same size back.
  void* tracked_alloc(thread_struct* ctx, size_t size, const char* purpose);
  void tracked_free(void* pointer, size_t size);

  // Debug output: one line per non-empty slot from 1 upwards with its values
  // and raw entries.
  void print_all(std::ostream& out) const;

  // Raised by the owner (a cross-reference table) and compared by it with
  // memory_bytes; this class never reads it.
  uint64_t memory_limit = 10240;

 private:
  struct Chunk;
  struct ChunkedList;
  // One slot. A flat list keeps its entries in one array; a long list is kept
  // in chunks (capacity == CHUNKED) so that an insertion shifts at most one
  // chunk. A flat list of at most INLINE_ENTRIES entries is held in the slot
  // itself (held_inline): most sub-item lists hold one item, and 280,000 heap
  // blocks of them were a sizeable share of a large import's peak. Its
  // capacity is still the array's it stands for, counted in memory_bytes, so
  // that memory limits act as they would with the array.
  static constexpr uint32_t INLINE_ENTRIES = 2;
  struct Slot {
    union {
      int32_t* entries;
      ChunkedList* chunked;
      int32_t inline_entries[INLINE_ENTRIES];
    };
    uint32_t length;
    uint32_t capacity : 31;
    uint32_t held_inline : 1;
  };
  static_assert(sizeof(Slot) == 16, "a list held inline costs its slot nothing");

  // The zeroed arrays of count slots (slots and last added values); false
  // with the error pending. Released only by release_slot_arrays.
  static bool allocate_slot_arrays(thread_struct* ctx, size_t count, const char* purpose,
                                   Slot*& slots, int32_t*& last);
  static void release_slot_arrays(Slot* slots, int32_t* last);
  bool is_chunked(const Slot& slot) const;
  static int32_t* flat_entries(Slot& slot) { return slot.held_inline ? slot.inline_entries : slot.entries; }
  static const int32_t* flat_entries(const Slot& slot) {
    return slot.held_inline ? slot.inline_entries : slot.entries;
  }
  bool leave_inline(thread_struct* ctx, Slot& slot);
  bool make_chunked(thread_struct* ctx, Slot& slot);
  bool add_to_chunked(thread_struct* ctx, Slot& slot, int value);
  bool split_chunk(thread_struct* ctx, ChunkedList& list, uint32_t index, bool empty_tail);
  bool insert_chunk(thread_struct* ctx, ChunkedList& list, uint32_t index);
  void erase_chunk(ChunkedList& list, uint32_t index);
  // Replaces list n by the k entries (canonical); new_capacity applies to a
  // flat result (0: unchanged when big enough, else exactly k).
  bool assign_entries(thread_struct* ctx, uint32_t n, const int32_t* values, uint32_t k,
                      uint32_t new_capacity, const char* purpose);
  void free_list(Slot& slot);
  const int32_t* entry_block(const Slot& slot, uint32_t chunk, uint32_t& block_length) const;
  void count_insertion(thread_struct* ctx);

  int track_memory;
  int unchanged_flag = 0;
  uint32_t slots_used = 0;
  Slot* slots = nullptr;
  int32_t* last_added_values = nullptr;
  uint64_t bytes_held = 0;
  int64_t inserted = 0;
};

// The whole file form of lists as the new content of path, through a temporary
// file renamed into place. false with the error pending.
bool write_integer_lists_file(thread_struct* ctx, const IntegerLists& lists, const char* path);
// Reads path (written by write_integer_lists_file) into lists. {ERROR_READ_FILE}
// when it cannot be opened, else the errors of IntegerLists::read.
bool read_integer_lists_file(thread_struct* ctx, IntegerLists& lists, const char* path);
