// database_progress: forwards the progress of database operations to the
// display the engine installed (see the header).
#include "database/database_progress.h"

#include "core/errors.h"

namespace {
// Calls pass through this one shared table of function pointers, each tested for null first, so a
// display may fill only some slots. Update and waiting also turn a pending error into a false
// return.
DatabaseProgressHandlers installed;
}

void install_database_progress_handlers(const DatabaseProgressHandlers& handlers) {
  // The whole table is copied, so a slot left null in handlers clears the one set before.
  installed = handlers;
}

const DatabaseProgressHandlers& installed_database_progress_handlers() { return installed; }

void database_progress_start(thread_struct* ctx, const char* label, double maximum) {
  if (installed.start) installed.start(ctx, label, maximum);
}

bool database_progress_update(thread_struct* ctx, double value) {
  if (installed.update) installed.update(ctx, value);
  // Tested even without a handler, so an error pending before the call also gives false.
  PROPAGATE(ctx, false);
  return true;
}

void database_progress_finish(thread_struct* ctx) {
  if (installed.finish) installed.finish(ctx);
}

bool database_progress_waiting(thread_struct* ctx, const char* label) {
  if (installed.waiting) installed.waiting(ctx, label);
  PROPAGATE(ctx, false);
  return true;
}

void database_progress_waited(thread_struct* ctx) {
  if (installed.waited) installed.waited(ctx);
}
