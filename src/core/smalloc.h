// The reporting allocator: malloc/realloc whose failure becomes the pending error
// {ERROR_OUT_OF_MEMORY2} (size and purpose) instead of a crash. The first failure
// releases the main run's 50,000-byte emergency reserve so the report can be built.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

struct thread_struct;

constexpr int MEMORY_RESERVE_SIZE = 50000;

// malloc of size bytes (0 counts as 1); null with the error pending on failure.
void* smalloc(thread_struct* ctx, int size, const char* purpose, const char* file, int line);
// realloc of ptr; null with the error pending on failure (a null answer to a
// request for 0 bytes is not a failure).
void* srealloc(thread_struct* ctx, void* ptr, int size, const char* purpose, const char* file,
               int line);
// Releases ptr when it is not null.
void sfree(void* ptr, const char* file, int line);

#define SMALLOC(ctx, size, purpose) smalloc((ctx), (size), (purpose), __FILE__, __LINE__)
#define SREALLOC(ctx, ptr, size, purpose) srealloc((ctx), (ptr), (size), (purpose), __FILE__, __LINE__)
#define SFREE(ptr) sfree((ptr), __FILE__, __LINE__)

// Allocates the emergency reserve into the process record (start-up), and
// releases it (first failure or normal exit). Exactly one caller gets it back.
void allocate_memory_reserve(thread_struct* ctx);
void release_memory_reserve(thread_struct* ctx);

// Gives the memory the C library holds free back to the system where it can
// (glibc keeps freed memory in its arenas): after a phase has freed much, the
// next one's allocations then do not come on top of it in the resident size.
void return_free_memory();

// Blocks of this size or more are mappings of their own (huge pages where
// the system gives them), so that releasing one gives its memory back at
// once: from the heap, a large freed table stays resident in its thread's
// arena, out of reach of the next one allocated by another thread.
constexpr size_t MAPPED_BLOCK_BYTES = size_t(2) << 20;

// A zeroed block of bytes for a table that is freed whole; null when none can
// be had. With map_pages, every page is mapped writable at once (a table whose
// probes read a slot before they write it). Released only by release_block.
void* allocate_block(size_t bytes, bool map_pages);
void release_block(void* block);
// block (from allocate_block; null for none) made bytes long, its first kept
// bytes as they were and every byte past its old length zero. A mapped block
// growing into a mapped one is moved by the kernel, its pages remapped rather
// than copied. Null, with block untouched, when no memory can be had.
void* resize_block(void* block, size_t kept, size_t bytes);

// Owner of a block from allocate_block or resize_block.
struct BlockRelease {
  void operator()(void* block) const { release_block(block); }
};
template <typename T>
using BlockPtr = std::unique_ptr<T[], BlockRelease>;

// The allocator of a container that may grow large and is freed whole (the
// roll-up tables): its large blocks are mappings of their own, given back
// when freed.
template <typename T>
struct LargeBlockAllocator {
  using value_type = T;
  LargeBlockAllocator() = default;
  template <typename U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) {}
  T* allocate(size_t n) {
    size_t bytes = n * sizeof(T);
    if (bytes < MAPPED_BLOCK_BYTES) return static_cast<T*>(::operator new(bytes));
    void* block = allocate_block(bytes, false);
    if (!block) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < MAPPED_BLOCK_BYTES) ::operator delete(p);
    else release_block(p);
  }
  template <typename U>
  bool operator==(const LargeBlockAllocator<U>&) const { return true; }
};

// A vector on LargeBlockAllocator.
template <typename T>
using LargeVector = std::vector<T, LargeBlockAllocator<T>>;
