// PageBuffer growth: capacity becomes (length + n) * 2 + 2 whenever length + n + 1
// reaches it, so piecewise appends cost amortised constant time per byte.
#include "core/page_buffer.h"

#include <cstring>

#include "core/errors.h"
#include "core/smalloc.h"

// Keeps a text that grows as pieces are appended and is NUL-terminated after every append, with
// both other append forms ending in the counted one.
PageBuffer::PageBuffer(thread_struct* c, unsigned initial_size)
    : ctx(c), data(nullptr), capacity(0), length(0) {
  data = static_cast<char*>(SMALLOC(ctx, int(initial_size), "allocating page buffer"));
  PROPAGATE(ctx);
  capacity = initial_size;
  data[0] = 0;
}

PageBuffer::~PageBuffer() { SFREE(data); }

void PageBuffer::append(const char* text) { append(text, int(strlen(text))); }

void PageBuffer::append(const char* text, int n) {
  // The 1 is for the NUL. With capacity 100 and length 60, appending 50 gives 111, so the buffer
  // grows to 110 * 2 + 2 = 222.
  if (unsigned(length) + unsigned(n) + 1 >= capacity) {
    unsigned wanted = (unsigned(length) + unsigned(n)) * 2 + 2;
    char* grown = static_cast<char*>(SREALLOC(ctx, data, int(wanted), "reallocating page buffer"));
    PROPAGATE(ctx);
    data = grown;
    capacity = wanted;
  }
  memcpy(data + length, text, size_t(n));
  length += n;
  data[length] = 0;
}

void PageBuffer::append(char c) {
  if (c == 0) return;
  append(&c, 1);
}

char* PageBuffer::text() {
  // Reached when the first allocation failed; this shared constant must not be written to.
  if (!data) return const_cast<char*>(empty_text);
  data[length] = 0;
  return data;
}
