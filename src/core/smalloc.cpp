// The reporting allocator. The emergency reserve lives in the process record;
// an atomic exchange makes exactly one failing thread release it.
// A failure only records its parameters in the raising context's error record:
// nothing here reads a file or a language text.
#include "core/smalloc.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "core/errors.h"
#include "core/process_record.h"

static void release_reserve_once() {
  void*& slot = process_record().memory_reserve;
  void* reserve = __atomic_exchange_n(&slot, nullptr, __ATOMIC_SEQ_CST);
  free(reserve);
}

static void report_failure(thread_struct* ctx, int size, const char* purpose) {
  release_reserve_once();
  char size_text[32];
  snprintf(size_text, sizeof size_text, "%d", size);
  RAISE_ERROR(ctx, "{ERROR_OUT_OF_MEMORY2}", size_text, purpose);
}

void* smalloc(thread_struct* ctx, int size, const char* purpose, const char*, int) {
  void* p = size > 0 ? malloc(size_t(size)) : (size == 0 ? malloc(1) : nullptr);
  if (!p) report_failure(ctx, size, purpose);
  return p;
}

void* srealloc(thread_struct* ctx, void* ptr, int size, const char* purpose, const char*, int) {
  if (size < 0) {
    report_failure(ctx, size, purpose);
    return nullptr;
  }
  void* p = realloc(ptr, size_t(size));
  if (!p && size != 0) report_failure(ctx, size, purpose);
  return p;
}

void sfree(void* ptr, const char*, int) { free(ptr); }

void allocate_memory_reserve(thread_struct* ctx) {
  process_record().memory_reserve =
      smalloc(ctx, MEMORY_RESERVE_SIZE, "allocating memory reserve", __FILE__, __LINE__);
}

void release_memory_reserve(thread_struct*) { release_reserve_once(); }

void return_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

namespace {

constexpr size_t HUGE_PAGE_BYTES = size_t(2) << 20;
constexpr size_t PAGE_BYTES = 4096;

// Just before each block: where its memory starts and, for a mapping, its
// length (0 for a block from the heap).
struct BlockHead {
  void* base;
  size_t mapped;
};
constexpr size_t HEAD_BYTES = 64;  // keeps the block 64-byte aligned

BlockHead* head_of(void* block) {
  return reinterpret_cast<BlockHead*>(static_cast<unsigned char*>(block) - HEAD_BYTES);
}

// The block's pages, written once so that each is mapped writable at once:
// a probe that reads a fresh page first maps it read-only, and the write
// after it costs a second fault that interrupts every thread of the process.
void map_writable(unsigned char* block, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  if (madvise(block, bytes, MADV_POPULATE_WRITE) == 0) return;
#endif
  volatile unsigned char* touch = block;  // volatile: the compiler knows it is zero
  for (size_t at = 0; at < bytes; at += PAGE_BYTES) touch[at] = 0;
}

void* mapped_block(size_t bytes, bool map_pages) {
  // The block starts on a huge-page boundary, its head in the page before.
  size_t length = bytes + HUGE_PAGE_BYTES + PAGE_BYTES;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(base);
  uintptr_t block = (start + PAGE_BYTES + HUGE_PAGE_BYTES - 1) & ~uintptr_t(HUGE_PAGE_BYTES - 1);
  uintptr_t used_from = block - PAGE_BYTES;
  uintptr_t used_to = (block + bytes + PAGE_BYTES - 1) & ~uintptr_t(PAGE_BYTES - 1);
  // The unused ends go back at once.
  if (used_from > start) munmap(base, used_from - start);
  if (start + length > used_to) munmap(reinterpret_cast<void*>(used_to), start + length - used_to);
  unsigned char* data = reinterpret_cast<unsigned char*>(block);
#ifdef MADV_HUGEPAGE
  // The head's page too: the mapping stays one area, which resize_block can
  // move.
  madvise(reinterpret_cast<void*>(used_from), used_to - used_from, MADV_HUGEPAGE);
#endif
  if (map_pages) map_writable(data, bytes);
  BlockHead* head = head_of(data);
  head->base = reinterpret_cast<void*>(used_from);
  head->mapped = used_to - used_from;
  return data;
}

}  // namespace

void* allocate_block(size_t bytes, bool map_pages) {
  if (bytes >= MAPPED_BLOCK_BYTES) return mapped_block(bytes, map_pages);
  size_t length = (bytes + 2 * HEAD_BYTES - 1) / HEAD_BYTES * HEAD_BYTES;
  unsigned char* base = static_cast<unsigned char*>(aligned_alloc(HEAD_BYTES, length));
  if (!base) return nullptr;
  memset(base, 0, length);  // which also maps its pages writable
  unsigned char* data = base + HEAD_BYTES;
  *head_of(data) = BlockHead{base, 0};
  return data;
}

void release_block(void* block) {
  if (!block) return;
  BlockHead head = *head_of(block);
  if (head.mapped) munmap(head.base, head.mapped);
  else free(head.base);
}

void* resize_block(void* block, size_t kept, size_t bytes) {
  BlockHead head = block ? *head_of(block) : BlockHead{nullptr, 0};
  if (head.mapped && bytes >= MAPPED_BLOCK_BYTES) {
    // The head's page and the data move together; pages added are zero.
    size_t offset = size_t(static_cast<unsigned char*>(block) - static_cast<unsigned char*>(head.base));
    size_t length = (offset + bytes + PAGE_BYTES - 1) & ~(PAGE_BYTES - 1);
    void* base = mremap(head.base, head.mapped, length, MREMAP_MAYMOVE);
    if (base == MAP_FAILED) return nullptr;
    unsigned char* data = static_cast<unsigned char*>(base) + offset;
    *head_of(data) = BlockHead{base, length};
    return data;
  }
  void* fresh = allocate_block(bytes, false);
  if (!fresh) return nullptr;
  if (block && kept) memcpy(fresh, block, kept < bytes ? kept : bytes);
  release_block(block);
  return fresh;
}
