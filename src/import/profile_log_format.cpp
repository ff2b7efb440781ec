// profile_log_format: see profile_log_format.h.
#include "import/profile_log_format.h"

#include "config/log_field_info.h"
#include "config/read_config_file.h"
#include "core/errors.h"
#include "core/thread_struct.h"
#include "database/database_field_info.h"
#include "import/format_description.h"
#include "import/log_formats.h"

void apply_profile_log_format(thread_struct* ctx) {
  apply_log_format(ctx);
  PROPAGATE(ctx);
  apply_log_format_descriptions(ctx);
  PROPAGATE(ctx);
  if (!has_size_log_field(ctx)) {
    run_config_text(ctx, sstring("cb f"), "(internal config turning off cb)",
                    CONFIG_MODE_INTERNAL);
    PROPAGATE(ctx);
  }
  if (!has_visitor_id_database_field(ctx)) {
    run_config_text(ctx, sstring("cv f"), "(internal config turning off cv)",
                    CONFIG_MODE_INTERNAL);
    PROPAGATE(ctx);
  }
}
