// engine_records: see engine_records.h.
#include "engine/engine_records.h"

#include "config/database_settings.h"
#include "config/file_permissions.h"
#include "config/language_module.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/utilities.h"
#include "database/field_model.h"
#include "engine/engine_run.h"
#include "engine/error_reporting.h"
#include "engine/run_output.h"
#include "import/derived_log_fields.h"
#include "import/log_format_state.h"
#include "import/search_engine_lists.h"
#include "reports/report_page_state.h"
#include "web/request_record.h"
#include "web/progress_state.h"

// Connects the engine to the lower layers through a fixed run of install calls, passing no result
// from one to the next and making no globals record itself.
void install_engine_records() {
  install_error_handlers(engine_error_handlers);
  install_debug_output_handlers(engine_debug_output_handlers);
  install_language_state();
  install_database_settings();
  install_field_model();
  install_search_engine_lists();
  install_log_format_state();
  install_derived_log_fields();
  install_request_record();
  install_progress_state();
  // engine_run() dereferences the record's pointer unchecked, so a globals record made before this
  // step would have no EngineRun to return.
  install_engine_run();
  install_report_page_state();
  // Hands over the reader itself, uncalled, so no permissions are read yet.
  install_default_file_permissions(configured_file_permissions);
}
