// database_field_info: database fields and the option model's view of them. The
// field list belongs to the field model of one globals record, changed only by
// the context that owns it; nothing here locks (item lookups lock in itemnums).
#include "database/database_field_info.h"

#include "config/config_struct.h"
#include "config/config_types.h"
#include "core/globals_struct.h"
#include "database/itemnums.h"
#include "core/thread_struct.h"
#include "database/field_model.h"

DatabaseFieldInfo::DatabaseFieldInfo(globals_struct* globals, config_struct* config)
    : globals(globals), config(config), name("untitled") {}

int DatabaseFieldInfo::log_field_index(thread_struct* ctx) {
  if (logFieldIndex == -1) logFieldIndex = find_or_create_log_field_index(ctx, name);
  return logFieldIndex;
}

void add_database_field(thread_struct* ctx, DatabaseFieldInfo* field) {
  FieldModel* model = ctx->globals->field_model;
  if (!model->database_fields) model->database_fields = new std::vector<DatabaseFieldInfo*>;
  model->database_fields->push_back(field);
}

void invalidate_database_field_indices(thread_struct* ctx) {
  FieldModel* model = ctx->globals->field_model;
  if (!model || !model->database_fields) return;
  for (DatabaseFieldInfo* field : *model->database_fields) field->logFieldIndex = -1;
}

namespace {

DatabaseFieldInfo* field_at(thread_struct* ctx, int field) {
  return (*ctx->globals->field_model->database_fields)[field];
}

}  // namespace

void install_field_model_handlers() {
  DatabaseItemHandlers handlers;
  handlers.field_count = database_field_count;
  handlers.field_name = [](thread_struct* ctx, int field) { return field_at(ctx, field)->name; };
  handlers.log_field_index = [](thread_struct* ctx, int field) {
    return field_at(ctx, field)->log_field_index(ctx);
  };
  handlers.root_item = get_root_item;
  handlers.item_number = get_item_number;
  handlers.item_text = get_item_text;
  install_database_item_handlers(handlers);
}
