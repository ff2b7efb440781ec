// ConfiguredContext: see configured_context.h.
#include "configured_context.h"

#include "core/globals_struct.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "database/database_lock.h"

ConfiguredContext::ConfiguredContext()
    : own_globals(std::make_unique<globals_struct>(&config)),
      globals(*own_globals),
      context(std::make_unique<thread_struct>(&globals, &config)) {
  saved_info_dir = get_log_analysis_info_dir();
  set_log_analysis_info_dir(sstring(scratch.path().c_str()) + "/");
}

ConfiguredContext::~ConfiguredContext() {
  // A context ends as a run does: with the database locks it holds released,
  // so a later context (whatever its address) finds the folders free.
  release_database_locks(context.get());
  set_log_analysis_info_dir(saved_info_dir);
  temp_string_reset(context.get());
}

std::string take_raised(thread_struct* ctx) {
  std::string raised = ctx->error_pending ? ctx->error_stream->str() : "";
  reset_error_state(ctx);
  return raised;
}

MainContextRun::MainContextRun() : main(test_context()), saved_config(main->config) {
  main->config = &config;
}

MainContextRun::~MainContextRun() {
  reset_error_state(main);
  main->config = saved_config;
}
