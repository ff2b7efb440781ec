// ConfiguredContext: see configured_context.h.
#include "configured_context.h"

#include "core/globals_struct.h"
#include "core/process_record.h"

ConfiguredContext::ConfiguredContext()
    : own_globals(std::make_unique<globals_struct>(&config)),
      globals(*own_globals),
      context(&globals, &config) {
  saved_info_dir = get_log_analysis_info_dir();
  set_log_analysis_info_dir(sstring(scratch.path().c_str()) + "/");
}

ConfiguredContext::~ConfiguredContext() {
  set_log_analysis_info_dir(saved_info_dir);
  temp_string_reset(&context);
}
