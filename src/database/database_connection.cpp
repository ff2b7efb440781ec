// database_connection: the steps between the dispatcher and the database
// writer's folder, lock and loading functions. One unit of work, one
// thread; the field model it changes is owned by that unit's globals record.
#include "database/database_connection.h"

#include <string>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/make_directory.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database_files.h"
#include "database/database_lock.h"
#include "database/database_writer.h"
#include "database/field_model.h"
#include "database/hit_queries.h"
#include "database/post_config.h"
#include "database/profile_database.h"
#include "database/xref_table.h"

namespace {

bool creating(thread_struct* ctx) { return ctx->config->action == ConfigAction::CreateDatabase; }

// Runs that write the database take its lock file exclusively; readers
// share it, so that views and totals of one database never wait for each other.
bool writes_database(thread_struct* ctx) {
  ConfigAction action = ctx->config->action;
  return ctx->globals->build_database || action == ConfigAction::CreateDatabase ||
         action == ConfigAction::UpdateDatabase || action == ConfigAction::ExpireDatabase;
}

void announce_connection(thread_struct* ctx, const sstring& folder) {
  if (!debug_stream(ctx, DEBUG_DATABASE_IO)) return;
  set_language_variable(ctx, "PARAM1", folder);
  const char* line = expand_text(ctx, "{MSG_CONNECTING_TO_DATABASE}");
  PROPAGATE(ctx);
  write_debug_line(ctx, DEBUG_DATABASE_IO, line);
}

// The database a new one would replace: a folder that holds its config.
bool database_exists(thread_struct* ctx, const sstring& folder) {
  sstring clean;
  clean_pathname(clean, ctx, folder);
  PROPAGATE(ctx, false);
  return file_exists(ctx, (clean + "config").c_str());
}

// The settings the database's folder, groups and dates follow, derived
// from the profile's options.
[[nodiscard]] bool derive_database_settings(thread_struct* ctx, const WizardPosition& position) {
  derive_server_paths(ctx);
  PROPAGATE(ctx, false);
  if (!apply_track_individual_hosts(ctx, position)) PROPAGATE(ctx, false);
  rebuild_xref_groups_if_needed(ctx);
  PROPAGATE(ctx, false);
  // Computed by the field set-up when the request's globals own the fields.
  if (!refresh_derived_settings(ctx, LOG_DATE_TIME_FORMATS)) PROPAGATE(ctx, false);
  return true;
}

// The folders inside the database folder: the raw session data and one for
// each cross-reference group.
[[nodiscard]] bool make_database_subfolders(thread_struct* ctx) {
  const FieldModel* model = ctx->globals->field_model;
  int permissions = ctx->config->database_directory_permissions;
  make_directory(ctx, (model->database_directory + "RawSessionData").c_str(), true, permissions);
  PROPAGATE(ctx, false);
  for (size_t group = 0; group < model->xref_groups.size(); group++) {
    const char* path = xref_group_path(ctx, int(group));
    PROPAGATE(ctx, false);
    make_directory(ctx, path, true, permissions);
    PROPAGATE(ctx, false);
  }
  return true;
}

}  // namespace

DatabaseConnection connect_profile_database(thread_struct* ctx, bool confirm_before_erasing,
                                            const WizardPosition& position) {
  config_struct* config = ctx->config;
  globals_struct* g = ctx->globals;
  if (!derive_database_settings(ctx, position)) PROPAGATE(ctx, DatabaseConnection::Failed);
  FieldModel* model = g->field_model;
  sstring folder = model->database_directory;
  announce_connection(ctx, folder);
  PROPAGATE(ctx, DatabaseConnection::Failed);
  if (database_field_count(g) == 0) {
    RAISE_ERROR(ctx, "{ERROR_NO_DATABASE_FIELDS}");
    return DatabaseConnection::Failed;
  }
  check_database_folder_kind(ctx, folder, creating(ctx));
  PROPAGATE(ctx, DatabaseConnection::Failed);
  init_profile_database_once(ctx);
  PROPAGATE(ctx, DatabaseConnection::Failed);
  sstring databases = get_log_analysis_info_dir() + "Databases";
  make_directory(ctx, databases.c_str(), true, config->database_directory_permissions);
  PROPAGATE(ctx, DatabaseConnection::Failed);
  if (creating(ctx) && confirm_before_erasing) {
    bool exists = database_exists(ctx, folder);
    PROPAGATE(ctx, DatabaseConnection::Failed);
    if (exists) return DatabaseConnection::NeedsEraseConfirmation;
  }
  // A folder seen holding a database is never made again: a deletion may
  // remove it before the lock is taken, and the lock then fails instead.
  bool seen = database_exists(ctx, folder);
  PROPAGATE(ctx, DatabaseConnection::Failed);
  if (!seen) {
    make_directory(ctx, folder.c_str(), true, config->database_directory_permissions);
    PROPAGATE(ctx, DatabaseConnection::Failed);
  }
  if (writes_database(ctx))
    lock_database(ctx);
  else
    lock_database_shared(ctx);
  PROPAGATE(ctx, DatabaseConnection::Failed);
  // A new database is not erased here: the import builds it in a folder of
  // its own that replaces the old one only when it is complete, so a failed
  // or killed build loses nothing.
  if (creating(ctx)) {
    reset_database_segments(ctx);
    PROPAGATE(ctx, DatabaseConnection::Failed);
  }
  if (!make_database_subfolders(ctx)) PROPAGATE(ctx, DatabaseConnection::Failed);
  if (!creating(ctx)) {
    load_database(ctx);
    PROPAGATE(ctx, DatabaseConnection::Failed);
  }
  note_segments_changed(ctx);
  return DatabaseConnection::Connected;
}
