// integer_lists: the run-compressed integer lists and their file form
// (docs/integer_lists_format.md). No lock: the owner of an object serialises
// its use; the per-thread scratch array and insertion counter live in the
// calling thread's context. Every list is canonical at the end of every call.
//
// A list of up to FLAT_LIMIT entries is one array, as in the file. A longer one
// is split into chunks of at most CHUNK_CAPACITY entries, each holding whole
// elements (a run's two entries never part), so that inserting a value into a
// long visitor list shifts one chunk instead of the whole list. The chunks of
// a list read one after the other are exactly its canonical encoding.
#include "database/integer_lists.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/errors.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database_rebuild.h"

namespace {

constexpr int FILE_VERSION = 5;
constexpr uint32_t INITIAL_SLOTS = 100;
// Slot arrays are counted as four 4-byte entries per slot.
constexpr uint64_t SLOT_BYTES = 16;
// Most slots one object holds: the slot array must stay one allocation.
constexpr uint32_t MAX_SLOTS = 100000000;
constexpr uint32_t FLAT_LIMIT = 512;
constexpr uint32_t CHUNK_CAPACITY = 512;
// Chunks made from a whole list (a read, a conversion) are filled this far,
// leaving room for insertions.
constexpr uint32_t CHUNK_FILL = 384;
constexpr uint32_t CHUNKED = 0x7fffffff;  // Slot::capacity of a chunked list
// What the growth of a flat list (2 * capacity + 10) gives an empty one.
constexpr uint32_t FIRST_CAPACITY = 10;
// Longest single list read or built at once, in entries.
constexpr uint64_t MAX_LIST_ENTRIES = (INT_MAX / 4) - 16;
constexpr uint32_t IO_BLOCK_ENTRIES = 16384;

int64_t magnitude(int32_t entry) { return entry < 0 ? -int64_t(entry) : int64_t(entry); }

// Entry i (positive) ends a run.
bool is_run_end(const int32_t* e, uint32_t i) { return i > 0 && e[i - 1] < 0; }

void remove_entries(int32_t* e, uint32_t& length, uint32_t at, uint32_t count) {
  memmove(e + at, e + at + count, size_t(length - at - count) * sizeof(int32_t));
  length -= count;
}

// Entry i is a single value or a run end and entry i + 1 exists: joins the two
// when their values touch. Gives the index the entry at i + 1 (or what now
// ends it) has afterwards; only meaningful when that entry was a single value.
uint32_t join_pair(int32_t* e, uint32_t& length, uint32_t i) {
  int64_t l = e[i];
  int64_t following = e[i + 1];
  bool run_end = is_run_end(e, i);
  if (following == -(l + 1)) {
    if (run_end) {
      remove_entries(e, length, i, 2);  // two runs become one
    } else {
      e[i + 1] = int32_t(-l);  // l joins the run
      remove_entries(e, length, i, 1);
    }
    return i;
  }
  if (following == l + 1) {
    if (run_end) {
      remove_entries(e, length, i, 1);  // the run now ends at l + 1
      return i;
    }
    e[i] = int32_t(-l);  // a new two-value run
    return i + 1;
  }
  return i + 1;
}

enum class Placed {
  present,   // nothing changed
  extended,  // the first value of an empty list, or a run end replaced
  tail_run,  // the last single value g became the run g, g + 1
  inserted,  // a new entry went in (possibly joined afterwards)
};

// Adds v to the canonical entries e (room for length + 2 entries).
Placed add_entry(int32_t* e, uint32_t& length, int64_t v) {
  if (length == 0) {
    e[0] = int32_t(v);
    length = 1;
    return Placed::extended;
  }
  int64_t g = e[length - 1];
  if (v == g) return Placed::present;
  if (v < g && length >= 2 && e[length - 2] < 0 && -int64_t(e[length - 2]) <= v)
    return Placed::present;  // inside the final run
  if (v == g + 1) {
    if (length >= 2 && e[length - 2] < 0) {
      e[length - 1] = int32_t(v);
      return Placed::extended;
    }
    e[length - 1] = int32_t(-g);
    e[length++] = int32_t(v);
    return Placed::tail_run;
  }
  int64_t r, p;  // last entry with magnitude <= v, first with magnitude > v
  if (v > g) {
    r = length - 1;
    p = length;
  } else {
    r = -1;
    p = length;
    while (r + 1 < p) {
      int64_t m = r + (p - r) / 2;
      if (v < magnitude(e[m])) p = m;
      else r = m;
    }
    if ((r >= 0 && e[r] == v) || (p < length && e[p] == v)) return Placed::present;
  }
  if (r >= 0 && e[r] < 0) return Placed::present;  // inside that run
  if (r >= 0 && is_run_end(e, uint32_t(r)) && v == int64_t(e[r]) + 1) {
    e[r] = int32_t(v);
    if (uint32_t(r) + 1 < length) join_pair(e, length, uint32_t(r));
    return Placed::extended;
  }
  uint32_t q = uint32_t(p);
  memmove(e + q + 1, e + q, size_t(length - q) * sizeof(int32_t));
  e[q] = int32_t(v);
  length++;
  if (q > 0) q = join_pair(e, length, q - 1);
  if (q + 1 < length) join_pair(e, length, q);
  return Placed::inserted;
}

// Whether n entries are a canonical encoding: values from 1 to INT_MAX in
// increasing order, a run start always followed by a larger end, and no two
// elements whose values touch.
bool is_canonical(const int32_t* e, uint64_t n) {
  int64_t previous_end = -1;
  for (uint64_t i = 0; i < n; i++) {
    int64_t x = e[i];
    if (x == 0 || x == INT32_MIN) return false;
    int64_t start = magnitude(e[i]);
    if (start <= previous_end + 1) return false;
    if (x > 0) {
      previous_end = x;
      continue;
    }
    if (i + 1 >= n || e[i + 1] <= start) return false;
    previous_end = e[++i];
  }
  return true;
}

// Appends runs in increasing order of start as canonical entries, joining runs
// that overlap or touch.
struct RunWriter {
  int32_t* out;
  uint32_t count = 0;
  bool open = false;
  int64_t start = 0, end = 0;

  void add(int64_t s, int64_t e) {
    if (open && s <= end + 1) {
      if (e > end) end = e;
      return;
    }
    flush();
    open = true;
    start = s;
    end = e;
  }
  void flush() {
    if (!open) return;
    if (start == end) {
      out[count++] = int32_t(start);
    } else {
      out[count++] = int32_t(-start);
      out[count++] = int32_t(end);
    }
    open = false;
  }
};

void store_be32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}

uint32_t load_be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

std::string decimal(uint64_t n) { return std::to_string(n); }

bool raise_short_write(thread_struct* ctx, const char* file_name, uint64_t bytes) {
  RAISE_ERROR(ctx, "{ERROR_WRITE_SHORT}", file_name, decimal(bytes), errno_text(errno));
  return false;
}

bool raise_short_read(thread_struct* ctx, const char* file_name, uint64_t bytes) {
  RAISE_ERROR(ctx, "{ERROR_DATABASE_READ_SHORT}", file_name, decimal(bytes));
  return false;
}

// Bytes left in file after its position; UINT64_MAX when it is not a regular
// file (a pipe), whose length cannot be known ahead.
uint64_t bytes_remaining(FILE* file) {
  struct stat info;
  long position = ftell(file);
  if (position < 0 || fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
    return UINT64_MAX;
  return info.st_size > position ? uint64_t(info.st_size - position) : 0;
}

// Writes count 32-bit values produced by value(i), big-endian, in blocks; on a
// short write reports reported_bytes.
template <typename ValueAt>
bool write_be32_values(thread_struct* ctx, FILE* file, const char* file_name, uint64_t count,
                       uint64_t reported_bytes, ValueAt value) {
  unsigned char block[IO_BLOCK_ENTRIES * 4];
  for (uint64_t done = 0; done < count;) {
    uint64_t n = count - done < IO_BLOCK_ENTRIES ? count - done : IO_BLOCK_ENTRIES;
    for (uint64_t i = 0; i < n; i++) store_be32(block + 4 * i, value(done + i));
    if (fwrite(block, 4, n, file) != n) return raise_short_write(ctx, file_name, reported_bytes);
    done += n;
  }
  return true;
}

// Reads count big-endian 32-bit values, handing each to store(i, value).
template <typename Store>
bool read_be32_values(thread_struct* ctx, FILE* file, const char* file_name, uint64_t count,
                      Store store) {
  unsigned char block[IO_BLOCK_ENTRIES * 4];
  for (uint64_t done = 0; done < count;) {
    uint64_t n = count - done < IO_BLOCK_ENTRIES ? count - done : IO_BLOCK_ENTRIES;
    if (fread(block, 4, n, file) != n) return raise_short_read(ctx, file_name, 4 * count);
    for (uint64_t i = 0; i < n; i++) store(done + i, load_be32(block + 4 * i));
    done += n;
  }
  return true;
}

}  // namespace

struct IntegerLists::Chunk {
  int32_t* e;  // CHUNK_CAPACITY entries
  uint32_t length;
  int32_t first;  // the value of e[0], kept here for the search over chunks
};

struct IntegerLists::ChunkedList {
  Chunk* chunks;  // never empty chunks, in order
  uint32_t count;
  uint32_t allocated;
};

// ---------------------------------------------------------------------------
// Construction and memory.

IntegerLists::IntegerLists(thread_struct* ctx, int track_memory) : track_memory(track_memory) {
  if (!allocate_slot_arrays(ctx, INITIAL_SLOTS, "initializing integer list", slots, last_added_values))
    return;
  slots_used = INITIAL_SLOTS;
  if (track_memory) bytes_held += SLOT_BYTES * INITIAL_SLOTS;
}

IntegerLists::~IntegerLists() { release_all(); }

// The arrays grow by doubling: large ones are blocks of their own
// (core/smalloc), so that the arrays left behind go back to the system instead
// of staying resident holes in the heap of the thread that grew them.
bool IntegerLists::allocate_slot_arrays(thread_struct* ctx, size_t count, const char* purpose,
                                        Slot*& slots, int32_t*& last) {
  slots = static_cast<Slot*>(allocate_block(count * sizeof(Slot), false));
  last = static_cast<int32_t*>(allocate_block(count * sizeof(int32_t), false));
  if (slots && last) return true;
  size_t bytes = count * (sizeof(Slot) + sizeof(int32_t));
  release_slot_arrays(slots, last);
  slots = nullptr;
  last = nullptr;
  RAISE_ERROR(ctx, "{ERROR_OUT_OF_MEMORY2}", decimal(uint64_t(bytes)), purpose);
  return false;
}

void IntegerLists::release_slot_arrays(Slot* slots, int32_t* last) {
  release_block(slots);
  release_block(last);
}

void* IntegerLists::tracked_alloc(thread_struct* ctx, size_t size, const char* purpose) {
  if (size > size_t(INT_MAX)) {
    RAISE_ERROR(ctx, "{ERROR_OUT_OF_MEMORY2}", decimal(size), purpose);
    return nullptr;
  }
  void* memory = SMALLOC(ctx, int(size), purpose);
  PROPAGATE(ctx, nullptr);
  memset(memory, 0, size);
  if (track_memory) bytes_held += size;
  return memory;
}

void IntegerLists::tracked_free(void* pointer, size_t size) {
  if (!pointer) return;
  SFREE(pointer);
  if (track_memory) bytes_held -= size;
}

bool IntegerLists::is_chunked(const Slot& slot) const { return slot.capacity == CHUNKED; }

void IntegerLists::free_list(Slot& slot) {
  if (is_chunked(slot)) {
    ChunkedList* list = slot.chunked;
    for (uint32_t i = 0; i < list->count; i++)
      tracked_free(list->chunks[i].e, CHUNK_CAPACITY * sizeof(int32_t));
    tracked_free(list->chunks, list->allocated * sizeof(Chunk));
    tracked_free(list, sizeof(ChunkedList));
  } else if (slot.held_inline) {
    if (track_memory) bytes_held -= size_t(slot.capacity) * sizeof(int32_t);
  } else if (slot.entries) {
    tracked_free(slot.entries, size_t(slot.capacity) * sizeof(int32_t));
  }
  slot.entries = nullptr;
  slot.length = 0;
  slot.capacity = 0;
  slot.held_inline = 0;
}

bool IntegerLists::leave_inline(thread_struct* ctx, Slot& slot) {
  size_t bytes = size_t(slot.capacity) * sizeof(int32_t);
  auto* entries = static_cast<int32_t*>(SMALLOC(ctx, int(bytes), "expanding integer list"));
  PROPAGATE(ctx, false);
  memset(entries, 0, bytes);
  memcpy(entries, slot.inline_entries, size_t(slot.length) * sizeof(int32_t));
  slot.entries = entries;
  slot.held_inline = 0;
  return true;
}

void IntegerLists::release_all() {
  for (uint32_t i = 0; i < slots_used; i++) free_list(slots[i]);
  release_slot_arrays(slots, last_added_values);
  slots = nullptr;
  last_added_values = nullptr;
  if (track_memory) bytes_held -= SLOT_BYTES * slots_used;
  slots_used = 0;
}

void IntegerLists::clear_list(thread_struct*, uint32_t n) {
  if (n >= slots_used) return;
  free_list(slots[n]);
  last_added_values[n] = 0;
}

bool IntegerLists::grow_slots(thread_struct* ctx, uint32_t n) {
  if (n != 0 && n < slots_used) return true;
  uint64_t wanted = n == 0 ? 2 * uint64_t(slots_used) + 1 : 2 * uint64_t(n) + 1;
  if (wanted > MAX_SLOTS) wanted = MAX_SLOTS;
  if (wanted <= n || wanted <= slots_used) {
    RAISE_ERROR(ctx, "{ERROR_INTEGER_LIST_SLOTS}", decimal(uint64_t(n) + 1), decimal(MAX_SLOTS));
    return false;
  }
  Slot* new_slots;
  int32_t* new_last;
  if (!allocate_slot_arrays(ctx, wanted, "expanding lists array", new_slots, new_last)) return false;
  if (slots_used) {
    memcpy(static_cast<void*>(new_slots), slots, slots_used * sizeof(Slot));
    memcpy(new_last, last_added_values, slots_used * sizeof(int32_t));
  }
  release_slot_arrays(slots, last_added_values);
  slots = new_slots;
  last_added_values = new_last;
  if (track_memory) bytes_held += SLOT_BYTES * (wanted - slots_used);
  slots_used = uint32_t(wanted);
  return true;
}

void IntegerLists::count_insertion(thread_struct* ctx) {
  if (!track_memory) return;
  inserted++;
  ctx->list_entry_count++;
}

// ---------------------------------------------------------------------------
// Chunked lists.

bool IntegerLists::insert_chunk(thread_struct* ctx, ChunkedList& list, uint32_t index) {
  auto* entries = static_cast<int32_t*>(
      tracked_alloc(ctx, CHUNK_CAPACITY * sizeof(int32_t), "expanding integer list"));
  PROPAGATE(ctx, false);
  if (list.count == list.allocated) {
    uint32_t wanted = list.allocated * 2 + 4;
    auto* chunks = static_cast<Chunk*>(
        tracked_alloc(ctx, wanted * sizeof(Chunk), "expanding integer list"));
    if (!chunks) {
      tracked_free(entries, CHUNK_CAPACITY * sizeof(int32_t));
      PROPAGATE(ctx, false);
    }
    if (list.count) memcpy(chunks, list.chunks, list.count * sizeof(Chunk));
    tracked_free(list.chunks, list.allocated * sizeof(Chunk));
    list.chunks = chunks;
    list.allocated = wanted;
  }
  memmove(list.chunks + index + 1, list.chunks + index, (list.count - index) * sizeof(Chunk));
  list.chunks[index].e = entries;
  list.chunks[index].length = 0;
  list.count++;
  return true;
}

void IntegerLists::erase_chunk(ChunkedList& list, uint32_t index) {
  tracked_free(list.chunks[index].e, CHUNK_CAPACITY * sizeof(int32_t));
  memmove(list.chunks + index, list.chunks + index + 1,
          (list.count - index - 1) * sizeof(Chunk));
  list.count--;
}

// Makes room after chunk index: a new empty chunk (empty_tail) or the second
// half of the chunk, cut between elements.
bool IntegerLists::split_chunk(thread_struct* ctx, ChunkedList& list, uint32_t index,
                               bool empty_tail) {
  if (!insert_chunk(ctx, list, index + 1)) PROPAGATE(ctx, false);
  if (empty_tail) return true;
  Chunk& first_half = list.chunks[index];
  Chunk& second_half = list.chunks[index + 1];
  uint32_t cut = first_half.length / 2;
  if (first_half.e[cut - 1] < 0) cut++;
  second_half.length = first_half.length - cut;
  memcpy(second_half.e, first_half.e + cut, second_half.length * sizeof(int32_t));
  second_half.first = int32_t(magnitude(second_half.e[0]));
  first_half.length = cut;
  return true;
}

namespace {

// Fills chunks of list from the canonical entries, CHUNK_FILL entries at most
// per chunk (a run is never cut).
template <typename InsertChunk>
bool fill_chunks(const int32_t* values, uint64_t k, InsertChunk insert) {
  for (uint64_t done = 0; done < k;) {
    uint64_t n = k - done < CHUNK_FILL ? k - done : CHUNK_FILL;
    if (done + n < k && values[done + n - 1] < 0) n++;
    if (!insert(values + done, uint32_t(n))) return false;
    done += n;
  }
  return true;
}

}  // namespace

bool IntegerLists::assign_entries(thread_struct* ctx, uint32_t n, const int32_t* values, uint32_t k,
                                  uint32_t new_capacity, const char* purpose) {
  Slot built{};
  if (k > FLAT_LIMIT) {
    auto* list = static_cast<ChunkedList*>(tracked_alloc(ctx, sizeof(ChunkedList), purpose));
    PROPAGATE(ctx, false);
    built.chunked = list;
    built.capacity = CHUNKED;
    bool ok = fill_chunks(values, k, [&](const int32_t* from, uint32_t count) {
      if (!insert_chunk(ctx, *list, list->count)) return false;
      memcpy(list->chunks[list->count - 1].e, from, count * sizeof(int32_t));
      list->chunks[list->count - 1].length = count;
      list->chunks[list->count - 1].first = int32_t(magnitude(from[0]));
      return true;
    });
    if (!ok) {
      free_list(built);
      PROPAGATE(ctx, false);
    }
  } else if (k > 0) {
    uint32_t capacity = new_capacity > k ? new_capacity : k;
    if (k <= INLINE_ENTRIES) {
      built.held_inline = 1;
      if (track_memory) bytes_held += size_t(capacity) * sizeof(int32_t);
    } else {
      built.entries =
          static_cast<int32_t*>(tracked_alloc(ctx, size_t(capacity) * sizeof(int32_t), purpose));
      PROPAGATE(ctx, false);
    }
    memcpy(flat_entries(built), values, size_t(k) * sizeof(int32_t));
    built.capacity = capacity;
  }
  built.length = k;
  free_list(slots[n]);
  slots[n] = built;
  return true;
}

bool IntegerLists::make_chunked(thread_struct* ctx, Slot& slot) {
  uint32_t n = uint32_t(&slot - slots);
  // assign_entries frees the old array only after copying from it.
  int32_t* old = slot.entries;
  slot.entries = nullptr;
  uint32_t old_capacity = slot.capacity;
  uint32_t length = slot.length;
  slot.capacity = 0;
  slot.length = 0;
  bool ok = assign_entries(ctx, n, old, length, 0, "expanding integer list");
  if (!ok) {
    slot.entries = old;
    slot.capacity = old_capacity;
    slot.length = length;
    PROPAGATE(ctx, false);
  }
  tracked_free(old, size_t(old_capacity) * sizeof(int32_t));
  return true;
}

bool IntegerLists::add_to_chunked(thread_struct* ctx, Slot& slot, int value) {
  ChunkedList& list = *slot.chunked;
  int64_t v = value;
  // The chunk whose first value is the last one not above v (else the first).
  uint32_t low = 0, high = list.count;
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    if (list.chunks[mid].first <= v) low = mid + 1;
    else high = mid;
  }
  uint32_t index = low == 0 ? 0 : low - 1;
  if (list.chunks[index].length + 2 >= CHUNK_CAPACITY) {
    const Chunk& full = list.chunks[index];
    bool append = index + 1 == list.count && v > int64_t(full.e[full.length - 1]) + 1;
    if (!split_chunk(ctx, list, index, append)) PROPAGATE(ctx, false);
    if (append || v >= list.chunks[index + 1].first) index++;
  }
  Chunk& chunk = list.chunks[index];
  bool last = index + 1 == list.count;
  uint32_t before = chunk.length;
  Placed placed = add_entry(chunk.e, chunk.length, v);
  chunk.first = int32_t(magnitude(chunk.e[0]));
  if (placed == Placed::inserted || (placed == Placed::tail_run && !last) || before == 0)
    count_insertion(ctx);
  slot.length += chunk.length - before;
  // The chunk's new last value may now touch the next chunk's first.
  if (!last && placed != Placed::present) {
    Chunk& following = list.chunks[index + 1];
    int64_t end = chunk.e[chunk.length - 1];
    if (magnitude(following.e[0]) == end + 1) {
      int32_t new_end;
      uint32_t taken;
      if (following.e[0] > 0) {
        new_end = following.e[0];
        taken = 1;
      } else {
        new_end = following.e[1];
        taken = 2;
      }
      remove_entries(following.e, following.length, 0, taken);
      slot.length -= taken;
      if (is_run_end(chunk.e, chunk.length - 1)) {
        chunk.e[chunk.length - 1] = new_end;
      } else {
        chunk.e[chunk.length - 1] = int32_t(-end);
        chunk.e[chunk.length++] = new_end;
        slot.length++;
      }
      if (following.length == 0) erase_chunk(list, index + 1);
      else following.first = int32_t(magnitude(following.e[0]));
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Changes.

bool IntegerLists::add(thread_struct* ctx, uint32_t n, int value) {
  if (value < 1) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  while (n >= slots_used) {
    if (!grow_slots(ctx, n)) PROPAGATE(ctx, false);
  }
  if (last_added_values[n] == value) return true;
  last_added_values[n] = value;
  unchanged_flag = 0;
  Slot& slot = slots[n];
  if (!is_chunked(slot) && slot.length >= FLAT_LIMIT) {
    if (!make_chunked(ctx, slot)) PROPAGATE(ctx, false);
  }
  if (is_chunked(slot)) {
    if (!add_to_chunked(ctx, slot, value)) PROPAGATE(ctx, false);
    return true;
  }
  if (slot.capacity == 0) {
    // A new list starts inline, counted as its first array.
    slot.capacity = FIRST_CAPACITY;
    slot.held_inline = 1;
    if (track_memory) bytes_held += FIRST_CAPACITY * sizeof(int32_t);
  }
  while (slot.length + 2 >= slot.capacity) {
    uint32_t wanted = 2 * slot.capacity + 10;
    auto* grown = static_cast<int32_t*>(
        tracked_alloc(ctx, size_t(wanted) * sizeof(int32_t), "expanding integer list"));
    PROPAGATE(ctx, false);
    Slot old = slot;
    if (slot.length) memcpy(grown, flat_entries(old), size_t(slot.length) * sizeof(int32_t));
    free_list(old);
    slot.entries = grown;
    slot.capacity = wanted;
    slot.held_inline = 0;
  }
  // add_entry writes at most one entry past the list's length.
  if (slot.held_inline && slot.length >= INLINE_ENTRIES && !leave_inline(ctx, slot))
    PROPAGATE(ctx, false);
  uint32_t before = slot.length;
  Placed placed = add_entry(flat_entries(slot), slot.length, value);
  if (placed == Placed::inserted && before > 0) count_insertion(ctx);
  return true;
}

bool IntegerLists::set_list(thread_struct* ctx, uint32_t n, const std::vector<int32_t>& entries) {
  while (n >= slots_used) {
    if (!grow_slots(ctx, n)) PROPAGATE(ctx, false);
  }
  if (!assign_entries(ctx, n, entries.data(), uint32_t(entries.size()), 0, "setting integer list"))
    PROPAGATE(ctx, false);
  last_added_values[n] = 0;
  return true;
}

bool IntegerLists::merge_list(thread_struct* ctx, uint32_t n, const IntegerLists& other,
                              uint32_t m) {
  if (m >= other.slots_used || other.slots[m].length == 0) return true;
  while (n >= slots_used) {
    if (!grow_slots(ctx, n)) PROPAGATE(ctx, false);
  }
  const Slot& theirs = other.slots[m];
  uint32_t old_length = slots[n].length;
  uint64_t bound = uint64_t(old_length) + theirs.length + 2;
  if (bound > MAX_LIST_ENTRIES) {
    RAISE_ERROR(ctx, "{ERROR_OUT_OF_MEMORY2}", decimal(bound * 4), "expanding integer list");
    return false;
  }
  // The union of two canonical lists, in one pass over both.
  auto* merged = static_cast<int32_t*>(SMALLOC(ctx, int(bound * 4), "expanding integer list"));
  PROPAGATE(ctx, false);
  RunWriter writer{merged};
  IntegerListCursor mine, yours;
  mine.list = n;
  yours.list = m;
  uint32_t mine_block_length = 0, yours_block_length = 0;
  const int32_t* mine_block = entry_block(slots[n], 0, mine_block_length);
  const int32_t* yours_block = other.entry_block(theirs, 0, yours_block_length);
  int32_t last_value = 0;
  // Reads the next element of a list as a run; false at its end.
  auto next_run = [](const IntegerLists& lists, const Slot& slot, IntegerListCursor& cursor,
                     const int32_t*& block, uint32_t& block_length, int64_t& start,
                     int64_t& end) {
    while (cursor.position >= block_length) {
      if (!lists.is_chunked(slot) || ++cursor.chunk >= slot.chunked->count) return false;
      cursor.position = 0;
      block = lists.entry_block(slot, cursor.chunk, block_length);
    }
    int32_t x = block[cursor.position++];
    if (x > 0) {
      start = end = x;
    } else {
      start = -int64_t(x);
      end = block[cursor.position++];
    }
    return true;
  };
  int64_t a_start = 0, a_end = 0, b_start = 0, b_end = 0;
  bool a = next_run(*this, slots[n], mine, mine_block, mine_block_length, a_start, a_end);
  bool b = next_run(other, theirs, yours, yours_block, yours_block_length, b_start, b_end);
  while (a || b) {
    if (a && (!b || a_start <= b_start)) {
      writer.add(a_start, a_end);
      a = next_run(*this, slots[n], mine, mine_block, mine_block_length, a_start, a_end);
    } else {
      writer.add(b_start, b_end);
      last_value = int32_t(b_end);
      b = next_run(other, theirs, yours, yours_block, yours_block_length, b_start, b_end);
    }
  }
  writer.flush();
  // A flat result grows as repeated additions would have grown it.
  uint32_t capacity = slots[n].capacity == CHUNKED ? 0 : slots[n].capacity;
  while (capacity < bound && capacity < FLAT_LIMIT * 2) capacity = 2 * capacity + 10;
  assign_entries(ctx, n, merged, writer.count, capacity, "expanding integer list");
  SFREE(merged);
  PROPAGATE(ctx, false);
  if (track_memory && writer.count > old_length) {
    int64_t added = int64_t(writer.count) - old_length - (old_length == 0 ? 1 : 0);
    if (added > 0) {
      inserted += added;
      ctx->list_entry_count += added;
    }
  }
  last_added_values[n] = last_value;
  unchanged_flag = 0;
  return true;
}

bool IntegerLists::set_from_flags(thread_struct* ctx, uint32_t n, const int* flags, int max) {
  if (!flags || max < -1) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  while (n >= slots_used) {
    if (!grow_slots(ctx, n)) PROPAGATE(ctx, false);
  }
  uint64_t needed = uint64_t(max) + 2;
  if (!ctx->int_list_buffer || ctx->int_list_capacity <= uint64_t(max) + 1) {
    uint64_t wanted = 2 * uint64_t(max) + 2;
    if (wanted < needed) wanted = needed;
    if (wanted * sizeof(int) > size_t(INT_MAX)) {
      RAISE_ERROR(ctx, "{ERROR_OUT_OF_MEMORY2}", decimal(wanted * sizeof(int)),
                  "expanding temporary subitems list array");
      return false;
    }
    int* buffer = static_cast<int*>(SREALLOC(ctx, ctx->int_list_buffer, int(wanted * sizeof(int)),
                                             "expanding temporary subitems list array"));
    PROPAGATE(ctx, false);
    ctx->int_list_buffer = buffer;
    ctx->int_list_capacity = unsigned(wanted);
  }
  int* out = ctx->int_list_buffer;
  uint32_t k = 0;
  bool in_run = false;
  // Position 0 is never a value; a run still open at max + 1 ends there.
  for (int64_t i = 1; i <= int64_t(max) + 1; i++) {
    bool flagged = flags[i] != 0;
    if (in_run) {
      if (!flagged) {
        out[k++] = int(i - 1);
        in_run = false;
      }
    } else if (flagged) {
      if (i > 1 && flags[i - 1] && k > 0 && out[k - 1] == i - 1) {
        out[k - 1] = int(-(i - 1));
        in_run = true;
      } else {
        out[k++] = int(i);
      }
    }
  }
  if (in_run) out[k++] = max + 1;
  Slot& slot = slots[n];
  if (!is_chunked(slot) && slot.capacity > 0 && k < slot.capacity) {
    if (slot.held_inline && k > INLINE_ENTRIES && !leave_inline(ctx, slot)) PROPAGATE(ctx, false);
    memcpy(flat_entries(slot), out, size_t(k) * sizeof(int32_t));
    slot.length = k;
  } else if (k == 0) {
    free_list(slot);
  } else {
    if (!assign_entries(ctx, n, out, k, 2 * k, "allocating larger list")) PROPAGATE(ctx, false);
  }
  last_added_values[n] = 0;
  unchanged_flag = 0;
  return true;
}

// ---------------------------------------------------------------------------
// Reading values.

const int32_t* IntegerLists::entry_block(const Slot& slot, uint32_t chunk,
                                         uint32_t& block_length) const {
  if (is_chunked(slot)) {
    if (chunk >= slot.chunked->count) {
      block_length = 0;
      return nullptr;
    }
    block_length = slot.chunked->chunks[chunk].length;
    return slot.chunked->chunks[chunk].e;
  }
  block_length = chunk == 0 ? slot.length : 0;
  return flat_entries(slot);
}

bool IntegerLists::is_empty(uint32_t n) const { return n >= slots_used || slots[n].length == 0; }

uint32_t IntegerLists::length(uint32_t n) const { return n < slots_used ? slots[n].length : 0; }

uint32_t IntegerLists::capacity(uint32_t n) const {
  if (n >= slots_used) return 0;
  if (is_chunked(slots[n])) return slots[n].chunked->count * CHUNK_CAPACITY;
  return slots[n].capacity;
}

std::vector<int32_t> IntegerLists::entries(uint32_t n) const {
  std::vector<int32_t> result;
  if (n >= slots_used) return result;
  result.reserve(slots[n].length);
  uint32_t block_length = 0;
  for (uint32_t chunk = 0;; chunk++) {
    const int32_t* block = entry_block(slots[n], chunk, block_length);
    if (!block_length) break;
    result.insert(result.end(), block, block + block_length);
    if (!is_chunked(slots[n])) break;
  }
  return result;
}

int IntegerLists::first(uint32_t n, IntegerListCursor& cursor) const {
  cursor = IntegerListCursor();
  cursor.list = n;
  return next(cursor);
}

int IntegerLists::next(IntegerListCursor& cursor) const {
  if (cursor.list >= slots_used) return 0;
  const Slot& slot = slots[cursor.list];
  for (;;) {
    if (cursor.in_run) {
      if (cursor.run_next <= cursor.run_end) return int(cursor.run_next++);
      cursor.in_run = 0;
    }
    uint32_t block_length = 0;
    const int32_t* block = entry_block(slot, cursor.chunk, block_length);
    while (cursor.position >= block_length) {
      if (!is_chunked(slot) || cursor.chunk >= slot.chunked->count) return 0;
      cursor.chunk++;
      cursor.position = 0;
      block = entry_block(slot, cursor.chunk, block_length);
    }
    int32_t x = block[cursor.position];
    if (x >= 0) {
      cursor.position++;
      return x;
    }
    cursor.run_next = -int64_t(x);
    cursor.run_end = block[cursor.position + 1];
    cursor.position += 2;
    cursor.in_run = 1;
  }
}

int64_t IntegerLists::count_values(uint32_t n) const {
  if (n >= slots_used) return 0;
  int64_t count = 0;
  uint32_t block_length = 0;
  for (uint32_t chunk = 0;; chunk++) {
    const int32_t* e = entry_block(slots[n], chunk, block_length);
    if (!block_length) break;
    for (uint32_t i = 0; i < block_length; i++) {
      if (e[i] < 0) {
        count += int64_t(e[i + 1]) + e[i] + 1;
        i++;
      } else {
        count++;
      }
    }
    if (!is_chunked(slots[n])) break;
  }
  return count;
}

bool IntegerLists::expand_to_flags(thread_struct* ctx, uint32_t n, int* flags, int max,
                                   bool recursive, bool clear_first) const {
  if (!flags || max < -1) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  int64_t limit = int64_t(max) + 1;
  if (clear_first) memset(flags, 0, size_t(limit + 1) * sizeof(int));
  if (is_empty(n)) return true;
  // Lists already expanded: each is walked once, so a list that (through a
  // damaged hierarchy) contains itself cannot loop.
  std::unordered_set<uint32_t> expanded;
  if (recursive) expanded.insert(n);
  std::vector<IntegerListCursor> stack(1);
  int value = first(n, stack.back());
  while (!stack.empty()) {
    if (value == 0) {
      stack.pop_back();
      if (!stack.empty()) value = next(stack.back());
      continue;
    }
    bool has_list = recursive && uint32_t(value) < slots_used && !is_empty(uint32_t(value));
    if (has_list) {
      if (expanded.insert(uint32_t(value)).second) {
        stack.emplace_back();
        value = first(uint32_t(value), stack.back());
        continue;
      }
    } else if (value <= limit) {
      flags[value] = 1;
    } else if (!recursive || uint32_t(value) >= slots_used) {
      // Values only grow: nothing later in this list can be marked.
      value = 0;
      continue;
    }
    value = next(stack.back());
  }
  return true;
}

// ---------------------------------------------------------------------------
// File form.

bool IntegerLists::write(thread_struct* ctx, FILE* file, const char* file_name) const {
  unsigned char header[5];
  header[0] = FILE_VERSION;
  if (fwrite(header, 1, 1, file) != 1) return raise_short_write(ctx, file_name, 1);
  store_be32(header, slots_used);
  if (fwrite(header, 4, 1, file) != 1) return raise_short_write(ctx, file_name, 4);
  uint64_t array_bytes = 4 * uint64_t(slots_used);
  // The lengths, then the same again where the reader takes each list's size.
  for (int copy = 0; copy < 2; copy++) {
    bool ok = write_be32_values(ctx, file, file_name, slots_used, array_bytes,
                                [this](uint64_t i) { return slots[i].length; });
    if (!ok) PROPAGATE(ctx, false);
  }
  for (uint32_t n = 0; n < slots_used; n++) {
    const Slot& slot = slots[n];
    if (!slot.length) continue;
    uint64_t list_bytes = 4 * uint64_t(slot.length);
    uint32_t block_length = 0;
    for (uint32_t chunk = 0;; chunk++) {
      const int32_t* block = entry_block(slot, chunk, block_length);
      if (!block_length) break;
      bool ok = write_be32_values(ctx, file, file_name, block_length, list_bytes,
                                  [block](uint64_t i) { return uint32_t(block[i]); });
      if (!ok) PROPAGATE(ctx, false);
      if (!is_chunked(slot)) break;
    }
  }
  return true;
}

bool IntegerLists::read(thread_struct* ctx, FILE* file, const char* file_name) {
  release_all();
  int version = fgetc(file);
  if (version == EOF) return raise_short_read(ctx, file_name, 1);
  if (version != FILE_VERSION) {
    RAISE_ERROR(ctx, "{ERROR_DATABASE_VERSION}", file_name, decimal(FILE_VERSION),
                decimal(uint64_t(version)));
    return false;
  }
  unsigned char count_bytes[4];
  if (fread(count_bytes, 4, 1, file) != 1) return raise_short_read(ctx, file_name, 4);
  uint32_t count = load_be32(count_bytes);
  // Both arrays must be in the file before anything is allocated for them.
  if (bytes_remaining(file) < 8 * uint64_t(count)) return raise_short_read(ctx, file_name, 4 * uint64_t(count));
  if (count > MAX_SLOTS) {
    RAISE_ERROR(ctx, "{ERROR_INTEGER_LIST_SLOTS}", decimal(count), decimal(MAX_SLOTS));
    return false;
  }
  if (!allocate_slot_arrays(ctx, count ? count : 1, "reading lists file", slots, last_added_values))
    return false;
  slots_used = count;
  if (track_memory) bytes_held += SLOT_BYTES * count;
  auto fail = [this, ctx]() {
    release_all();
    PROPAGATE(ctx, false);
    return false;
  };
  // The lengths hold the lists' sizes. The second array (the capacities) is
  // read past: lists are sized by their lengths, whatever it says.
  uint64_t total_entries = 0;
  bool ok = read_be32_values(ctx, file, file_name, count, [this, &total_entries](uint64_t i, uint32_t v) {
    slots[i].length = v;
    total_entries += v;
  });
  if (!ok) return fail();
  // (Stepped over where the file can seek; a pipe reads it.)
  if (fseeko(file, off_t(4 * uint64_t(count)), SEEK_CUR) != 0) {
    ok = read_be32_values(ctx, file, file_name, count, [](uint64_t, uint32_t) {});
    if (!ok) return fail();
  }
  // The file's length is asked once; each list read uses up its bytes. (A
  // file of many small lists spent most of its reading time asking again.)
  uint64_t left = bytes_remaining(file);
  // The lists' values follow one another: they are read in blocks of the
  // bytes still due, never past them (a buffer image's entries follow); a
  // list of one or two entries is decoded on the stack, a longer one into one
  // reused array. Most lists hold one or two entries: a read and an
  // allocation each cost more than the list.
  std::vector<unsigned char> block(IO_BLOCK_ENTRIES * 4);
  uint64_t due = 4 * total_entries;
  size_t at = 0, end = 0;
  std::vector<int32_t> values;
  for (uint32_t n = 0; n < count; n++) {
    uint32_t length = slots[n].length;
    slots[n].length = 0;
    if (!length) continue;
    uint64_t bytes = 4 * uint64_t(length);
    if (left < bytes || length > MAX_LIST_ENTRIES) {
      raise_short_read(ctx, file_name, bytes);
      return fail();
    }
    if (left != UINT64_MAX) left -= bytes;
    int32_t few[INLINE_ENTRIES];
    int32_t* into = few;
    if (length > INLINE_ENTRIES) {
      values.resize(length);
      into = values.data();
    }
    uint32_t i = 0;
    // Most lists lie wholly within the block: decoded without a test a value.
    if (end - at >= bytes) {
      const unsigned char* from = block.data() + at;
      for (; i < length; i++) into[i] = int32_t(load_be32(from + 4 * size_t(i)));
      at += size_t(bytes);
    }
    for (; i < length; i++) {
      if (at == end) {
        size_t want = size_t(std::min<uint64_t>(block.size(), due));
        if (fread(block.data(), 1, want, file) != want) {
          raise_short_read(ctx, file_name, bytes);
          return fail();
        }
        due -= want;
        at = 0;
        end = want;
      }
      into[i] = int32_t(load_be32(block.data() + at));
      at += 4;
    }
    if (!is_canonical(into, length)) {
      RAISE_ERROR(ctx, "{ERROR_INTEGER_LIST_CORRUPT}", file_name, decimal(n));
      return fail();
    }
    if (length <= INLINE_ENTRIES) {
      memcpy(slots[n].inline_entries, few, bytes);
      slots[n].held_inline = 1;
    } else if (length <= FLAT_LIMIT) {
      auto* entries = static_cast<int32_t*>(SMALLOC(ctx, int(bytes), "allocating list for reading"));
      if (!entries) return fail();
      memcpy(entries, values.data(), bytes);
      slots[n].entries = entries;
    } else {
      if (!assign_entries(ctx, n, values.data(), length, 0, "allocating list for reading")) return fail();
      continue;
    }
    // The array read becomes the list (or is held inline): capacity = length.
    slots[n].length = length;
    slots[n].capacity = length;
    if (track_memory) bytes_held += bytes;
  }
  unchanged_flag = 1;
  return true;
}

// ---------------------------------------------------------------------------
// Debug output.

void IntegerLists::print_all(std::ostream& out) const {
  for (uint32_t n = 1; n < slots_used; n++) {
    if (!slots[n].length) continue;
    std::vector<int32_t> e = entries(n);
    out << n << ", length=" << slots[n].length << ", max=" << capacity(n) << "]: ";
    for (size_t i = 0; i < e.size(); i++) {
      if (e[i] < 0) {
        out << -int64_t(e[i]) << "-" << e[i + 1] << " ";
        i++;
      } else {
        out << e[i] << " ";
      }
    }
    out << " [";
    for (int32_t x : e) out << x << " ";
    out << "]\n";
  }
}

// ---------------------------------------------------------------------------
// Whole files.

bool write_integer_lists_file(thread_struct* ctx, const IntegerLists& lists, const char* path) {
  sstring temp_path;
  FILE* file = open_replacement_file(ctx, path, temp_path, default_file_permissions(ctx));
  if (!file) {
    RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}", path, errno_text(errno));
    return false;
  }
  if (!lists.write(ctx, file, path)) {
    abandon_replacement_file(file, temp_path);
    PROPAGATE(ctx, false);
  }
  if (!commit_replacement_file(ctx, file, temp_path, path, database_files_synced_one_by_one(ctx)))
    PROPAGATE(ctx, false);
  return true;
}

bool read_integer_lists_file(thread_struct* ctx, IntegerLists& lists, const char* path) {
  FILE* file = fopen(path, "rb");
  if (!file) {
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}", path, errno_text(errno));
    return false;
  }
  bool ok = lists.read(ctx, file, path);
  fclose(file);
  if (!ok) PROPAGATE(ctx, false);
  return true;
}
