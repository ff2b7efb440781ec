// Message collection of a thread's output stream; no put area, so every character
// reaches overflow and the lock is taken once per message.
#include "core/thread_ostream.h"

#include "core/errors.h"
#include "core/pithreads.h"
#include "core/process_record.h"
#include "core/smalloc.h"

thread_streambuf::thread_streambuf(std::ostream* t, thread_struct* c)
    : target(t), ctx(c), buffer(nullptr), capacity(0), length(0) {
  buffer = static_cast<char*>(SMALLOC(ctx, 1000, "allocating thread stream buffer"));
  if (buffer) capacity = 1000;
}

thread_streambuf::~thread_streambuf() {
  // A message not yet ended by its NUL still goes out.
  if (buffer && length > 0) {
    MutexLockHolder hold(ctx, &process_record().output_lock);
    target->write(buffer, length);
    target->flush();
  }
  SFREE(buffer);
}

int thread_streambuf::overflow(int ch) {
  if (ch == traits_type::eof()) return traits_type::not_eof(ch);
  // A character that cannot be kept fails the stream (EOF sets its badbit).
  if (!buffer) return traits_type::eof();
  if (unsigned(length) + 1 >= capacity) {
    char* grown = static_cast<char*>(
        SREALLOC(ctx, buffer, int(capacity * 2), "reallocating thread stream buffer"));
    if (!grown) return traits_type::eof();
    buffer = grown;
    capacity *= 2;
  }
  buffer[length++] = char(ch);
  if (ch != 0) return ch;
  MutexLockHolder hold(ctx, &process_record().output_lock);
  *target << buffer;
  target->flush();
  length = 0;
  return 0;
}
