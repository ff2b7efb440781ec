// log_scan_record: see log_scan_record.h.
#include "import/log_scan_record.h"

#include "core/errors.h"
#include "core/thread_struct.h"
#include "database/field_model.h"
#include "database/superitems.h"
#include "import/log_entry.h"

// Sizes both lists to the database's field count, then lets each scanned entry raise a field's
// depth and replace its value together, under the record's mutex. Until start_log_scan has run,
// the lists are empty and scan_entry_depths records nothing.
void start_log_scan(thread_struct* ctx, LogScanRecord* record) {
  size_t fields = size_t(database_field_count(ctx->globals));
  std::lock_guard<std::mutex> hold(record->mutex);
  record->maximum_depth.assign(fields, 0);
  record->deepest_value.assign(fields, sstring());
}

void scan_entry_depths(thread_struct* ctx, LogScanRecord* record, LogEntry* entry) {
  int fields = database_field_count(ctx->globals);
  for (int field = 0; field < fields; field++) {
    const char* value = entry->database_field_value(ctx, field);
    PROPAGATE(ctx);
    // The walk starts on the value's deepest level; nothing is added to the
    // item tables or the hierarchies.
    SuperItems* walk = superitems_for_field(ctx, field, value, false, false);
    // An error here ends the entry early; depths already recorded for its earlier fields stay.
    PROPAGATE(ctx);
    int depth = walk->level() + 1;
    // Locked per field and only after the walk, so workers don't wait on each other's walks.
    std::lock_guard<std::mutex> hold(record->mutex);
    // Strictly greater keeps the first value on ties: depths 2, 3, 3 leave the second value
    // stored.
    if (size_t(field) < record->maximum_depth.size() &&
        depth > record->maximum_depth[size_t(field)]) {
      record->maximum_depth[size_t(field)] = depth;
      record->deepest_value[size_t(field)] = value;
    }
  }
}
