// The "Session timed out" page: the answer to a request naming a temporary
// profile (LogAnalysisInfo/TempConfigs) that no longer exists. Reached from the
// configuration interpreter through config_interpreter_hooks, which engine_main
// fills. One unit of work, one thread; no shared state.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// Answers the request with the "Session timed out" page for a missing
// temporary profile and raises "No error -- exit".
void write_expired_temp_config_page(thread_struct* ctx, const sstring& path);
