// field_tables: see field_tables.h. Each field's deferral has its own mutex;
// the pending flag is read without it on every item lookup (acquire), so the
// tables of a loaded field cost one atomic load to reach.
#include "database/field_tables.h"

#include <mutex>

#include "config/config_action.h"
#include "config/config_struct.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/field_model.h"
#include "database/itemnums.h"
#include "database/subitems.h"

namespace {

// The deferral this thread is reading now: its own lookups during the read
// (date conversion, the item 1 checks) reach the tables being filled.
thread_local const FieldModel::DeferredTables* reading = nullptr;

}  // namespace

bool reads_field_tables_on_demand(thread_struct* ctx) {
  if (!ctx->config || ctx->globals->build_database) return false;
  ConfigAction action = ctx->config->action;
  return action == ConfigAction::ViewStatistics || action == ConfigAction::GenerateHtmlFiles ||
         action == ConfigAction::SendViewByEmail || action == ConfigAction::ExportViewTable;
}

void defer_field_tables(thread_struct* ctx) {
  FieldModel* model = field_model_of(ctx);
  int count = database_field_count(ctx->globals);
  std::vector<std::unique_ptr<FieldModel::DeferredTables>> deferred;
  deferred.resize(size_t(count));
  for (auto& field : deferred) {
    field = std::make_unique<FieldModel::DeferredTables>();
    field->pending.store(true, std::memory_order_release);
  }
  model->deferred_tables.swap(deferred);
}

void clear_deferred_field_tables(thread_struct* ctx) {
  if (FieldModel* model = field_model_of(ctx)) model->deferred_tables.clear();
}

void load_deferred_field_tables(thread_struct* ctx, int field) {
  FieldModel* model = field_model_of(ctx);
  if (!model || field < 0 || size_t(field) >= model->deferred_tables.size()) return;
  FieldModel::DeferredTables& deferral = *model->deferred_tables[size_t(field)];
  if (!deferral.pending.load(std::memory_order_acquire) || reading == &deferral) return;
  std::lock_guard<std::mutex> hold(deferral.mutex);
  if (!deferral.pending.load(std::memory_order_relaxed)) return;
  reading = &deferral;
  bool read = read_item_table(ctx, field) && read_subitems_file(ctx, field);
  reading = nullptr;
  if (read) deferral.pending.store(false, std::memory_order_release);
}
