// option_value_checks: see option_value_checks.h.
#include "admin/option_value_checks.h"

#include <cstring>

#include "config/config_struct.h"
#include "config/config_types.h"
#include "core/errors.h"
#include "core/thread_struct.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "database/post_config_setup.h"
#include "database/profile_database.h"
#include "import/read_log_lines.h"

namespace {

// A list of field limits, read as every report of the profile reads it.
void check_filter_text(thread_struct* ctx, const char* text) {
  // The default limits nothing and needs no fields.
  if (!*text || strcmp(text, "nofilters") == 0) return;
  init_profile_database_once(ctx);
  PROPAGATE(ctx);
  // The roles of the fields: the visitor-id field takes no limit.
  map_standard_database_fields(ctx);
  PROPAGATE(ctx);
  PageDescriptorOwner page = make_page_descriptor(ctx);
  PROPAGATE(ctx);
  parse_page_descriptor(ctx, page.get(), text);
  PROPAGATE(ctx);
}

void check_regular_expression(thread_struct* ctx, const char* text) {
  log_expression_compiles(ctx, text);
}

struct OptionValueCheck {
  const char* long_name;
  void (*check)(thread_struct* ctx, const char* value);
};

const OptionValueCheck kChecks[] = {
    {"apparent_statistics_root", check_filter_text},
    {"log_file_format_regular_expression", check_regular_expression},
    {"log_format_autodetect_regular_expression", check_regular_expression},
    {"global_date_regular_expression", check_regular_expression},
    {"global_date_filename_regular_expression", check_regular_expression},
};

}  // namespace

void check_option_values(thread_struct* ctx, int category) {
  for (const OptionValueCheck& row : kChecks) {
    ConfigCommand* command = find_config_command_ignoring_case(ctx, row.long_name, false);
    if (!command || command->category != category || command->arguments.empty()) continue;
    row.check(ctx, command->arguments[0]->text_value());
    name_option_in_error(ctx, "{ERROR_OPTION_VALUE_REFUSED}", row.long_name);
    PROPAGATE(ctx);
  }
}
