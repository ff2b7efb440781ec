// profile_creation: see profile_creation.h.
#include "admin/profile_creation.h"

#include "admin/config_pages.h"
#include "admin/wizard_pages.h"
#include "config/config_action.h"
#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/language_module.h"
#include "config/profile_names.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/request_values.h"
#include "core/thread_struct.h"
#include "database/database_files.h"
#include "database/database_writer.h"
#include "database/field_model.h"
#include "database/post_config.h"
#include "web/last_operation.h"
#include "web/request_plan.h"

void create_configuration_from_form(thread_struct* ctx) {
  // The posted name passes the one check of profile names.
  sstring name = get_cgi_parameter(ctx, "cn");
  if (!check_profile_name(ctx, name.c_str())) return;
  set_string_option(ctx, "config_name", 0, name.c_str());
  PROPAGATE(ctx);
  ctx->config->config_name = name;
  bool quick_start = request_plan(ctx).wizard == "quickstart";
  // The run shows no page of a wizard or an editor after this.
  plan_wizard_page(ctx, "", "");
  PROPAGATE(ctx);
  request_plan(ctx).profile = sstring();
  request_plan(ctx).profile_to_write = sstring();
  // Refused when a profile of that name exists: it is never replaced.
  create_profile_from_wizard(ctx);
  PROPAGATE(ctx);
  // A database in the default place of a name that had no profile is left
  // over from an earlier profile of that name: the new one starts empty. A
  // folder the profile names itself is never erased here.
  bool default_folder = ctx->config->database_directory.empty();
  derive_server_paths(ctx);
  PROPAGATE(ctx);
  if (default_folder) {
    check_database_folder_kind(ctx, field_model_of(ctx)->database_directory, false);
    PROPAGATE(ctx);
    erase_database(ctx);
    PROPAGATE(ctx);
  }
  // A message parameter is literal data, never a template; the profile page
  // escapes the description where it shows it.
  set_language_variable(ctx, "PARAM1", name.c_str());
  PROPAGATE(ctx);
  const char* description = expand_text(ctx, "{CREATED_CONFIG_DESCRIPTION}");
  PROPAGATE(ctx);
  // The database's folder was derived above.
  if (!write_last_operation(ctx, description)) PROPAGATE(ctx);
  if (quick_start) {
    request_plan(ctx).action = ConfigAction::CreateDatabase;
    return;
  }
  generate_configuration_page(ctx, name);
}
