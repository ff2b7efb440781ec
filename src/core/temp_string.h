// Per-thread temporary text pools: bump allocation out of 100,000-byte pools held
// by the thread context. Texts handed out stay valid until the thread's next
// temp_string_reset; they are never freed one by one and never cross threads.
#pragma once

struct thread_struct;

constexpr unsigned TEMP_POOL_SIZE = 100000;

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
// Drops every retired pool and empties the current one.
void temp_string_reset(thread_struct* ctx);
// Releases every pool and the scratch buffer (context destruction).
void temp_string_free_all(thread_struct* ctx);
