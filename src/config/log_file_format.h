// log_file_format: what the rest of the engine asks of the profile's log format.
// Reads only the configuration record of the calling context; no lock.
#pragma once

struct thread_struct;

// The profile's log_file_format is "IAS" (its visitor id is part of the format).
bool is_ias_log_format(thread_struct* ctx);
