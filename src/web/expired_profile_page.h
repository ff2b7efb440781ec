// The "Page settings removed" page: the answer to a request naming a
// temporary profile (LogAnalysisInfo/TempConfigs) that no longer exists and
// stands for no profile of Configs (a wizard's working copy, or the copy of a
// profile since removed or renamed; request_profile_name). Reached from the
// configuration interpreter through config_interpreter_hooks, which
// engine_main fills. One unit of work, one thread; no shared state.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// Answers the request with the "Page settings removed" page for a missing
// temporary profile and raises "No error -- exit".
void write_expired_temp_config_page(thread_struct* ctx, const sstring& path);
