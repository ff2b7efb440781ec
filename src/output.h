// The error convention. A failing function writes its message (usually one key
// such as "{ERROR_READ_FILE}", with PARAM1... set as language variables) to the
// context's error stream, sets the pending flag and begins the trace; every caller
// tests the flag after the call, adds its "called from" line and returns at once.
// RAISE_ERROR and PROPAGATE are the only ways code does this.
#pragma once

#include "sstring.h"
#include "thread_struct.h"

void set_error_pending(thread_struct* ctx);
// Trace becomes "\n    " + occurred-at text + ": " + file:line + "\n".
void begin_error_traceback(thread_struct* ctx, const char* file, int line);
// Appends "    called from: " + file:line + "\n".
void add_error_traceback(thread_struct* ctx, const char* file, int line);
// New empty error stream, flag cleared, message emptied.
void reset_error_state(thread_struct* ctx);
// Writes message to the error stream, sets the flag and begins the trace.
void raise_error(thread_struct* ctx, const char* message, const char* file, int line);

// Raises message at this line; the caller then returns its failure value.
#define RAISE_ERROR(ctx, message) raise_error((ctx), (message), __FILE__, __LINE__)

// After a call that can fail: when an error is pending, adds this line to the
// trace and returns the given value (nothing for void functions).
#define PROPAGATE(ctx, ...)                             \
  do {                                                  \
    if ((ctx)->error_pending) {                         \
      add_error_traceback((ctx), __FILE__, __LINE__);   \
      return __VA_ARGS__;                               \
    }                                                   \
  } while (0)
