// The reporting allocator. The emergency reserve lives in the process record;
// an atomic exchange makes exactly one failing thread release it.
// A failure only records its parameters in the raising context's error record:
// nothing here reads a file or a language text.
#include "core/smalloc.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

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
