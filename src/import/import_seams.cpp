// import_seams: see import_seams.h.
#include "import/import_seams.h"

#include "config/read_config_file.h"
#include "import/log_entry.h"
#include "import/read_log_lines.h"
#include "import/search_engine_lists.h"
#include "sources/log_source.h"

// Points hooks of the configuration interpreter and the log sources at import functions; it takes
// no lock, so finish it before other threads use them, and a repeat call stores the same
// functions.
void install_import_seams() {
  config_interpreter_hooks.add_search_engine = add_search_engine_entry;
  config_interpreter_hooks.add_agent_substring = add_agent_substring_entry;
  config_interpreter_hooks.build_log_field_index_map = build_log_field_index_map;
  log_source_handlers.apply_filename_date = apply_filename_date_expression;
}
