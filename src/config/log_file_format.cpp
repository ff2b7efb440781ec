// log_file_format: questions about the profile's log format, answered from the
// flat options of the calling context's configuration record; no lock.
#include "config/log_file_format.h"

#include "config/config_struct.h"
#include "core/thread_struct.h"

bool is_ias_log_format(thread_struct* ctx) { return ctx->config->log_file_format == "IAS"; }
