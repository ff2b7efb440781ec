// progress_state: see progress_state.h.
#include "web/progress_state.h"

#include "core/globals_struct.h"
#include "core/thread_struct.h"

namespace {

// Gives globals records their own ProgressState through a pair of make and release handlers. The
// accessors dereference the pointer unchecked, so they may run only between the two, after
// install_progress_state.
void make_progress_state(globals_struct* globals) { globals->progress = new ProgressState; }

void release_progress_state(globals_struct* globals) {
  delete globals->progress;
  globals->progress = nullptr;
}

}  // namespace

ProgressState& progress_state(globals_struct* globals) { return *globals->progress; }
ProgressState& progress_state(thread_struct* ctx) { return progress_state(ctx->globals); }

void install_progress_state() {
  install_globals_record_handlers({make_progress_state, release_progress_state});
}
