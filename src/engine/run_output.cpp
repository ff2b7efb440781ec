// The run output stream and the verbose masks of debug output. Reads the
// configuration of the calling context and of the main context (set before
// threads start, then only read); writes only the calling run's globals record.
#include "engine/run_output.h"

#include <fcntl.h>

#include <cstdio>
#include <iostream>

#include "config/config_struct.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/make_directory.h"
#include "core/pithreads.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "web/response_record.h"

namespace {

void config_verbose_masks(const thread_struct* ctx, int* own, int* master) {
  const config_struct* config = ctx->config;
  *own = config ? config->verbose : 0;
  *master = 0;
  if (config && config->all_output_to_master_config && main_context && main_context->config)
    *master = main_context->config->verbose;
}

// The stream of open_run_output.
std::ostream* make_run_output(thread_struct* ctx) {
  globals_struct* globals = ctx->globals;
  config_struct* config = ctx->config;
  sstring folder = get_log_analysis_info_dir() + "Output/";
  if (!is_directory(ctx, folder.c_str())) {
    make_directory(ctx, folder.c_str(), false, config->log_analysis_info_directory_permissions);
    PROPAGATE(ctx, nullptr);
    if (!is_directory(ctx, folder.c_str())) return globals->run_output_stream;
  }
  if (!response_record(globals).browser_mode || config->config_name == "cmdlineconfig") return &std::cout;
  // config_name comes from the request: one safe name inside the Output folder.
  sstring path = folder + "Output-" + make_file_name_safe(config->config_name);
  if (!config->show_configuration_status.empty()) path += "-status";
  remove(path.c_str());
  std::ostream* stream = open_new_file_stream(path.c_str(), O_TRUNC, 0666);
  return stream ? stream : globals->run_output_stream;
}

}  // namespace

const DebugOutputHandlers engine_debug_output_handlers = {config_verbose_masks};

std::ostream* open_run_output(thread_struct* ctx) {
  std::ostream* stream = make_run_output(ctx);
  ctx->globals->primary_output_stream = stream;
  return stream;
}
