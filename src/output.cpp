// The error convention's core: raising, tracing and clearing the pending error of
// a thread context. Only the context's own thread touches its error state.
#include "output.h"

#include <cstdio>

#include "globals_struct.h"

void set_error_pending(thread_struct* ctx) { ctx->error_pending = 1; }

void begin_error_traceback(thread_struct* ctx, const char* file, int line) {
  char line_text[24];
  snprintf(line_text, sizeof line_text, "%d", line);
  ctx->error_trace = sstring("\n    ") + stack_trace_error_occurred_at + ": " + file + ":" +
                     line_text + "\n";
  ctx->error_file = file;
  ctx->error_line = line;
}

void add_error_traceback(thread_struct* ctx, const char* file, int line) {
  char line_text[24];
  snprintf(line_text, sizeof line_text, "%d", line);
  ctx->error_trace += sstring("    called from: ") + file + ":" + line_text + "\n";
}

void reset_error_state(thread_struct* ctx) {
  delete ctx->error_stream;
  ctx->error_stream = new std::ostringstream;
  ctx->error_pending = 0;
  ctx->error_message = "";
}

void raise_error(thread_struct* ctx, const char* message, const char* file, int line) {
  *ctx->error_stream << message;
  set_error_pending(ctx);
  begin_error_traceback(ctx, file, line);
}
