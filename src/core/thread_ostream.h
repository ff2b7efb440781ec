// thread_streambuf: the stream buffer behind each thread context's output stream.
// It collects one message and writes it whole, flushed, under output_lock when a
// NUL ends it, so messages of concurrent threads never interleave. A message
// still open when the buffer is destroyed is written then; a character that
// cannot be kept (the buffer cannot grow) answers EOF, which fails the stream.
#pragma once

#include <ostream>
#include <streambuf>

struct thread_struct;

class thread_streambuf : public std::streambuf {
 public:
  thread_streambuf(std::ostream* target, thread_struct* ctx);
  ~thread_streambuf() override;
  thread_streambuf(const thread_streambuf&) = delete;
  thread_streambuf& operator=(const thread_streambuf&) = delete;

 protected:
  int overflow(int ch) override;

 private:
  std::ostream* target;
  thread_struct* ctx;
  char* buffer;
  unsigned capacity;
  int length;
};
