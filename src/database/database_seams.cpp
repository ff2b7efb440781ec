// database_seams: see database_seams.h.
#include "database/database_seams.h"

#include "config/read_config_file.h"
#include "core/write_buffer_figures.h"
#include "database/database_field_info.h"
#include "database/post_config_setup.h"
#include "database/writer_state.h"
#include "database/xref_group.h"

// Runs three installers, then stores two database functions in config_interpreter_hooks and passes
// task_write_buffer_figures on, so that configuration and core code can reach the database layer
// through these slots without including it.
void install_database_seams() {
  install_xref_group_section();
  install_field_model_handlers();
  install_field_model_sections();
  config_interpreter_hooks.create_derived_log_fields = create_derived_log_fields;
  config_interpreter_hooks.map_standard_database_fields = map_standard_database_fields;
  install_write_buffer_figures(task_write_buffer_figures);
}
