// profile_database: see profile_database.h.
#include "database/profile_database.h"

#include "config/config_struct.h"
#include "config/log_field_info.h"
#include "core/errors.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database_files.h"
#include "database/field_model.h"
#include "database/itemnums.h"
#include "database/post_config.h"
#include "database/subitems.h"

void init_profile_database(thread_struct* ctx) {
  FieldModel* model = field_model_of(ctx);
  init_item_tables(ctx);
  PROPAGATE(ctx);
  init_subitems(ctx);
  PROPAGATE(ctx);
  int count = database_field_count(ctx->globals);
  int* roots = static_cast<int*>(SMALLOC(ctx, count * int(sizeof(int)), "allocating root array"));
  PROPAGATE(ctx);
  // Item 1 of every field is its root: "/" for a page field, else the empty text.
  for (int field = 0; field < count; field++) {
    LogFieldInfo* log_field = log_field_of_database_field(ctx, field);
    roots[field] = get_item_number(ctx, field, log_field && log_field->type == "page" ? "/" : "");
    if (ctx->error_pending) {
      SFREE(roots);
      PROPAGATE(ctx);
    }
  }
  SFREE(model->root_array);
  model->root_array = roots;
  model->database_initialised = 1;
}

void init_profile_database_once(thread_struct* ctx) {
  FieldModel* model = field_model_of(ctx);
  if (model && !model->database_initialised) {
    init_profile_database(ctx);
    PROPAGATE(ctx);
  }
}

bool database_config_exists(thread_struct* ctx) {
  sstring path = field_model_of(ctx)->database_directory + "config";
  return file_exists(ctx, path.c_str());
}

// A query of a database that was never built has nothing to read: it says so
// and how to build one, and leaves no folders behind that a later run would
// take for a database of another layout.
bool require_built_database(thread_struct* ctx, const sstring& profile) {
  derive_server_paths(ctx);
  PROPAGATE(ctx, false);
  check_database_folder_kind(ctx, field_model_of(ctx)->database_directory, false);
  PROPAGATE(ctx, false);
  if (database_config_exists(ctx)) return true;
  RAISE_ERROR(ctx, "{ERROR_NO_DATABASE_YET}", profile.empty() ? ctx->config->config_name : profile,
              absolute_path(field_model_of(ctx)->database_directory));
  return false;
}
