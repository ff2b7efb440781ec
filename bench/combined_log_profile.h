// Shared by the benchmarks that read Apache combined lines without the engine's
// start-up: the records the engine installs first, the format's log fields
// (each benchmark names them as its profile does) and its parsing settings.
#pragma once

#include <stdlib.h>

#include <initializer_list>

#include "config/config_struct.h"
#include "config/database_settings.h"
#include "config/file_permissions.h"
#include "config/language_module.h"
#include "config/log_field_info.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "engine/engine_records.h"
#include "engine/error_reporting.h"
#include "engine/run_output.h"
#include "import/derived_log_fields.h"
#include "import/log_format_state.h"
#include "import/search_engine_lists.h"

// The records the engine installs at start-up, before the first globals
// record, and a scratch LogAnalysisInfo folder; once per process, whichever
// benchmark asks first.
inline bool install_bench_engine_records() {
  static const bool installed = [] {
    install_engine_records();
    char folder[] = "/tmp/brindle-bench-XXXXXX";
    set_log_analysis_info_dir(sstring(mkdtemp(folder)) + "/");
    return true;
  }();
  return installed;
}

struct BenchLogField {
  const char* name;
  const char* type;
  int index, subindex;
};

inline void add_bench_log_fields(thread_struct* ctx, std::initializer_list<BenchLogField> fields) {
  for (const BenchLogField& f : fields) {
    auto* field = new LogFieldInfo(ctx->globals, ctx->config);
    field->init(f.name, f.type, f.index, f.subindex, "/", 1, 1, 0, 0);
    add_log_field(ctx, field);
  }
}

// The combined format's settings: date/time in field 3, the host in field 0,
// brackets read as quotes, the common-log date.
inline void use_combined_log_parsing(thread_struct* ctx) {
  field_roles_of(ctx)->derived_field_indices[date_time_log_field] = 3;
  field_roles_of(ctx)->derived_field_indices[host_log_field] = 0;
  config_struct& config = *ctx->config;
  config.treat_brackets_as_quotes = config.common_log_format = 1;
  config.log_date_format_code = config.log_time_format_code = 17;
  config.date_offset = "0";
}
