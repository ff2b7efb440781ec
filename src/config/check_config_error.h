// check_config_error: the consistency check of a run's options. Reads the
// calling context's command list only; no lock, no state.
#pragma once

struct thread_struct;

// Raises {ERROR_CONFIG_VAR_NOT_SET} or {ERROR_CONFIG_VAR_NOT_USED} (PARAM1 the
// option's long name) for the first value of a saved option, in registration
// order, that was never set or never read. List options, the statistics fonts,
// the pie-chart slice colours, get_hits, filters and obsolete options are not
// checked.
void check_config_errors(thread_struct* ctx);
