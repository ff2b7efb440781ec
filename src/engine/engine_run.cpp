// engine_run: see engine_run.h.
#include "engine/engine_run.h"

#include "core/globals_struct.h"
#include "core/page_buffer.h"
#include "core/pithreads.h"
#include "core/thread_struct.h"

namespace {

// Ties an EngineRun to its globals record through an installed make and release pair; the
// accessors dereference the pointer unchecked, so they are valid only between those two calls.
void make_engine_run(globals_struct* globals) { globals->engine_run = new EngineRun; }

void release_engine_run(globals_struct* globals) {
  EngineRun* run = globals->engine_run;
  if (!run) return;
  free_thread_handle(run->main_thread_handle);
  delete run->debug_file;
  // mail_image_parts is left out because the run only borrows it.
  delete run->view_page_buffer;
  delete run;
  // A repeated release then stops at the null check.
  globals->engine_run = nullptr;
}

}  // namespace

EngineRun& engine_run(globals_struct* globals) { return *globals->engine_run; }
EngineRun& engine_run(thread_struct* ctx) { return engine_run(ctx->globals); }

void install_engine_run() { install_globals_record_handlers({make_engine_run, release_engine_run}); }
