// PageBuffer: a growable NUL-terminated text into which whole pages, status pages,
// exported tables and mail bodies are written. Owned by its creator; one thread.
#pragma once

#include "core/sstring.h"

struct thread_struct;

class PageBuffer {
 public:
  // Allocates initial_size bytes; the engine starts page buffers at 100.
  PageBuffer(thread_struct* ctx, unsigned initial_size);
  ~PageBuffer();
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  // Appends text; on a failed growth the error is pending and the buffer keeps
  // what it had.
  void append(const char* text);
  void append(const char* text, int n);
  // Appending NUL adds nothing.
  void append(char c);
  // The text, NUL-terminated; the buffer keeps ownership.
  char* text();
  int size() const { return length; }
  unsigned allocated() const { return capacity; }

  sstring content_type;  // empty means HTML; "text/csv" for exported tables

 private:
  thread_struct* ctx;
  char* data;
  unsigned capacity;
  int length;
};
