// Process-wide statics and the lifecycle of globals_struct.
#include "globals_struct.h"

#include <algorithm>
#include <ctime>

// Provides storage for the shared statics and keeps a registry of live records. Constructing a
// record resets the process clock to the current second and registers it; destroying it takes it
// out again, so the registry keeps no pointer to a destroyed record.
sstring default_config_pathname;
sstring log_analysis_info_dir;
sstring program_path;
int process_clock = 0;
sstring stack_trace_intro;
sstring stack_trace_error_occurred_at;

LockRecord default_config_lock;
LockRecord regex_lock;
LockRecord output_lock;
LockRecord progress_lock;
LockRecord ip_cache_init_lock;
LockRecord language_load_lock;
LockRecord active_request_lock;
LockRecord completed_request_lock;
LockRecord log_analysis_info_lock;
LockRecord graphics_lock;

std::vector<globals_struct*> all_globals;

globals_struct::globals_struct(config_struct* c) : config(c) {
  process_clock = int(time(nullptr));
  all_globals.push_back(this);
}

globals_struct::~globals_struct() {
  // Searched by address; erasing shifts later records down without reordering them.
  auto found = std::find(all_globals.begin(), all_globals.end(), this);
  if (found != all_globals.end()) all_globals.erase(found);
}
