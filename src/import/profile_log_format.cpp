// profile_log_format: see profile_log_format.h.
#include "import/profile_log_format.h"

#include "config/config_types.h"
#include "config/log_field_info.h"
#include "core/errors.h"
#include "database/database_field_info.h"
#include "import/format_description.h"
#include "import/log_formats.h"

// Changes the fields first and tests them last, so both tests see what the new format left; a
// pending error skips the remaining steps.
void apply_profile_log_format(thread_struct* ctx) {
  apply_log_format(ctx);
  PROPAGATE(ctx);
  apply_log_format_descriptions(ctx);
  PROPAGATE(ctx);
  // Counts are only switched off here: with a size field present, a count_bandwidth of 0 stays 0.
  if (!has_size_log_field(ctx)) {
    set_bool_option(ctx, "count_bandwidth", 0, false);
    PROPAGATE(ctx);
  }
  if (!has_visitor_id_database_field(ctx)) {
    set_bool_option(ctx, "count_visitors", 0, false);
    PROPAGATE(ctx);
  }
}
