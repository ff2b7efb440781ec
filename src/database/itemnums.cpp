// itemnums: item numbers of the texts of each database field. The tables live in
// the FieldModel; every lookup and addition holds its item_table_lock, and results
// are copied out before it is released, so tables may grow meanwhile.
#include "database/itemnums.h"

#include "config/config_struct.h"
#include "database/database_field_info.h"
#include "database/field_limit.h"
#include "core/globals_struct.h"
#include "config/log_field_info.h"
#include "core/errors.h"
#include "database/page_descriptor.h"
#include "core/pithreads.h"
#include "core/string_ops_imp.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "database/field_model.h"

namespace {

// The field's table, or null when the field has none.
ItemTable* table_of(thread_struct* ctx, int field) {
  std::vector<ItemTable>& tables = ctx->globals->field_model->item_tables;
  return field >= 0 && field < int(tables.size()) ? &tables[field] : nullptr;
}

std::string item_key(const ItemTable& table, const char* text) {
  std::string key(text);
  if (!table.case_sensitive)
    for (char& c : key) c = fold_to_upper(c);
  return key;
}

}  // namespace

void init_item_tables(thread_struct* ctx) {
  FieldModel* model = ctx->globals->field_model;
  int count = database_field_count(ctx->globals);
  std::vector<ItemTable> tables(count);
  for (int field = 0; field < count; field++) {
    LogFieldInfo* log_field = log_field_of_database_field(ctx, field);
    tables[field].case_sensitive = log_field ? log_field->caseSensitive : 0;
  }
  MutexLockHolder hold(ctx, &model->item_table_lock);
  model->item_tables.swap(tables);
}

int item_count(thread_struct* ctx, int field) {
  MutexLockHolder hold(ctx, &ctx->globals->field_model->item_table_lock);
  ItemTable* table = table_of(ctx, field);
  return table ? int(table->texts.size()) - 1 : 0;
}

bool item_exists(thread_struct* ctx, int field, const char* text) {
  MutexLockHolder hold(ctx, &ctx->globals->field_model->item_table_lock);
  ItemTable* table = table_of(ctx, field);
  return table && table->numbers.count(item_key(*table, text));
}

int get_item_number(thread_struct* ctx, int field, const char* text) {
  MutexLockHolder hold(ctx, &ctx->globals->field_model->item_table_lock);
  ItemTable* table = table_of(ctx, field);
  if (!table) {
    RAISE_INTERNAL_ERROR(ctx);
    return 0;
  }
  auto [entry, added] = table->numbers.emplace(item_key(*table, text), int(table->texts.size()));
  if (added) table->texts.push_back(sstring(text));
  return entry->second;
}

const char* get_item_text(thread_struct* ctx, int field, int item) {
  FieldModel* model = ctx->globals->field_model;
  sstring text;
  bool found = false;
  if (model->database_initialised) {
    MutexLockHolder hold(ctx, &model->item_table_lock);
    ItemTable* table = table_of(ctx, field);
    found = table && item > 0 && item < int(table->texts.size());
    if (found) text = table->texts[item];
  }
  if (!found) {
    RAISE_INTERNAL_ERROR(ctx);
    return empty_text;
  }
  char* copy = temp_string_copy(ctx, text.c_str());
  PROPAGATE(ctx, empty_text);
  return copy;
}

int get_root_item(thread_struct* ctx, int field, int whole) {
  FieldModel* model = ctx->globals->field_model;
  if (!model->database_initialised || !model->root_array || field < 0 ||
      field >= database_field_count(ctx->globals)) {
    RAISE_INTERNAL_ERROR(ctx);
    return 0;
  }
  PageDescriptor* apparent_root = ctx->config->apparent_root_page_descriptor.get();
  if (!whole && apparent_root && field < apparent_root->field_count()) {
    // An apparent root that matched nothing leaves the whole field in view.
    FieldLimit* limit = apparent_root->field_limit(field);
    if (limit->item_count()) return int(limit->first_item());
  }
  return model->root_array[field];
}
