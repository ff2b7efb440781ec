// Per-thread temporary text pools: bump allocation out of 100,000-byte pools held
// by the thread context. Texts handed out stay valid until the thread's next
// temp_string_reset (the end of its unit of work) or until the pools are released
// to a mark taken before them; they are never freed one by one and never cross
// threads. Only the owning thread touches the pools, so no lock is taken.
#pragma once

#include <cstddef>

struct thread_struct;

constexpr unsigned TEMP_POOL_SIZE = 100000;

// A pool retired while the unit of work goes on: its address and allocated bytes.
struct TempBlock {
  char* data;
  unsigned bytes;
};

// The state of the pools at one moment (temp_string_mark).
struct TempStringMark {
  unsigned long generation;  // the reset count when the mark was taken
  size_t retired_count;
  char* pool;
  unsigned used;
};

// Scratch buffer, then the first pool; stops at the first failed allocation.
void temp_string_init(thread_struct* ctx);
// Makes sure n + 1 more bytes fit in the current pool, starting a new one (kept
// until the reset) when they do not.
void temp_string_reserve(thread_struct* ctx, unsigned n);
// An 8-byte-aligned block of n + 1 bytes; null with the error pending on failure.
char* temp_string_alloc(thread_struct* ctx, unsigned n);
// A copy of s in the pool; empty_text with the error pending on failure.
char* temp_string_copy(thread_struct* ctx, const char* s);
void temp_string_new_pool(thread_struct* ctx);
void temp_string_new_pool_sized(thread_struct* ctx, unsigned n);
// The boundary of a unit of work: invalidates every temporary text and every
// mark of the thread, frees the retired pools and keeps one standard pool, so
// that the memory held afterwards is at most TEMP_POOL_HELD_AFTER_RESET.
void temp_string_reset(thread_struct* ctx);
constexpr unsigned long TEMP_POOL_HELD_AFTER_RESET = 2UL * TEMP_POOL_SIZE;
// Marks let a loop inside a unit of work give back what each pass allocated:
// temp_string_release_to_mark frees every text allocated since the mark (texts
// from before it stay valid). Marks nest; releasing to an outer mark releases
// the inner ones too. A mark taken before the last reset releases nothing.
TempStringMark temp_string_mark(thread_struct* ctx);
void temp_string_release_to_mark(thread_struct* ctx, const TempStringMark& mark);
// Bytes the pools and the scratch buffer hold from the allocator right now.
unsigned long temp_string_bytes_held(const thread_struct* ctx);
// Releases every pool and the scratch buffer (context destruction).
void temp_string_free_all(thread_struct* ctx);
