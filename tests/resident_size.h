// The resident size of the test process, for tests of memory given back.
#pragma once

#include <cstdio>
#include <cstdlib>

#include <malloc.h>

// This process's resident size in bytes (0 when it cannot be read).
inline long long resident_bytes() {
  FILE* file = fopen("/proc/self/statm", "r");
  long long pages = 0, resident = 0;
  if (file) {
    if (fscanf(file, "%lld %lld", &pages, &resident) != 2) resident = 0;
    fclose(file);
  }
  return resident * 4096;
}

// Whether the C library's allocator serves malloc: the sanitizers put their
// own in its place, which keeps freed blocks resident on purpose (to catch
// uses after free), so tests of what the C library's heap keeps do not apply.
constexpr bool c_library_heap() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#else
  return true;
#endif
}

// Puts the C library's heap in the state a long run leaves it in: a large
// block given back raises its threshold for mappings of their own, so that
// the tables allocated after it come from the heap, where what they free
// stays resident. Process-wide, as in such a run.
inline void raise_heap_mapping_threshold() {
  void* large = malloc(size_t(30) << 20);
  static_cast<volatile char*>(large)[0] = 1;
  free(large);
}

// The bytes the C library's allocator hands out, from its heaps and its own
// mappings.
inline long long heap_bytes() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
}
