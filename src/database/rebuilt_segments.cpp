// rebuilt_segments: new segment tables filled in memory and written into a
// target folder (see the header). The visitors column is derived from the
// visitor lists when the tables are written, so merged lists count each
// visitor once.
#include "database/rebuilt_segments.h"

#include <filesystem>
#include <system_error>

#include "config/config_struct.h"
#include "config/database_settings.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/make_directory.h"
#include "core/thread_struct.h"
#include "database/field_model.h"
#include "database/integer_lists.h"

// Builds a complete set of cross-reference tables in memory, one per group and segment, and then
// puts them on disk as segment files. open comes first: it sizes the table grid and fixes the
// segment count by which add places each key. add sums totals and gathers visitor lists, and write
// turns those lists into visitor counts, saves the tables and drops them, so open is needed again
// before more can be added. Failures stay pending in ctx and end the call with false. The work
// folder's removal stands apart from this, and a folder that does not exist counts as removed.
bool remove_work_folder(thread_struct* ctx, const std::string& path, bool report_errors) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error && report_errors) {
    RAISE_ERROR(ctx, "{ERROR_DELETE_DIRECTORY}", path.c_str(), error.message().c_str());
    return false;
  }
  return !error;
}

// Joins without adding a slash: "out/" and group 3 give "out/hits_xrefgroup3".
std::string rebuilt_group_folder(const std::string& folder, int group) {
  return folder + "hits_xrefgroup" + std::to_string(group);
}

bool RebuiltSegments::open(thread_struct* ctx, const std::string& target) {
  folder = target;
  FieldModel* model = ctx->globals->field_model;
  const DatabaseSettings* settings = ctx->globals->database_settings;
  // Missing settings, or a count below 2, give one segment, so add always has a table to pick.
  segments = settings && settings->num_database_segments > 1 ? settings->num_database_segments : 1;
  count_visitors = ctx->config && ctx->config->count_visitors;
  tables.clear();
  tables.resize(model->xref_groups.size());
  for (size_t g = 0; g < tables.size(); g++) {
    XrefTableSettings table_settings;
    xref_table_settings(ctx, int(g), table_settings);
    PROPAGATE(ctx, false);
    // Overrides the group's own setting, since the tables are filled in memory whatever it says.
    table_settings.on_disk = false;
    std::string group_folder = rebuilt_group_folder(folder, int(g));
    for (int j = 0; j < segments; j++) {
      std::string path = group_folder + "/db" + std::to_string(j);
      auto table = std::make_unique<XrefTable>(ctx, j, int(g), path.c_str(), false, false,
                                               table_settings);
      PROPAGATE(ctx, false);
      table->create_empty(ctx);
      PROPAGATE(ctx, false);
      tables[g].push_back(std::move(table));
    }
  }
  return true;
}

bool RebuiltSegments::add(thread_struct* ctx, int group, const int* key, int count, uint32_t hits,
                          uint32_t page_views, double bytes, int visitor,
                          const IntegerLists* other, uint32_t other_slot) {
  if (group < 0 || size_t(group) >= tables.size()) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  // Must use the count open used: equal keys then meet in one table and their totals add up in one
  // entry.
  XrefTable& table = *tables[group][segment_of_key(key, count, segments)];
  unsigned char* probe = table.encode_key(ctx, key, count);
  PROPAGATE(ctx, false);
  if (!probe) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  unsigned char* entry = table.lookup_or_insert(ctx, probe, true);
  PROPAGATE(ctx, false);
  // Passes 0 visitors because summing would count a visitor twice when merged lists share it;
  // write sets the column from the list.
  table.add_totals(ctx, entry, hits, page_views, bytes, 0);
  PROPAGATE(ctx, false);
  if (!count_visitors) return true;
  // A positive visitor takes precedence over other; slot 0 or an empty list adds nothing.
  if (visitor > 0) {
    table.add_visitor(ctx, entry, visitor);
    PROPAGATE(ctx, false);
  } else if (other && other_slot && !other->is_empty(other_slot)) {
    table.merge_visitor_list(ctx, entry, *other, other_slot);
    PROPAGATE(ctx, false);
  }
  return true;
}

bool RebuiltSegments::write(thread_struct* ctx, bool (*progress)(thread_struct* ctx, double value),
                            double progress_base) {
  int written = 0;
  for (size_t g = 0; g < tables.size(); g++) {
    std::string group_folder = rebuilt_group_folder(folder, int(g));
    make_directory(ctx, group_folder.c_str(), true, ctx->config->database_directory_permissions);
    PROPAGATE(ctx, false);
    for (auto& table : tables[g]) {
      int k = table->key_fields();
      int column = k + XrefTable::VISITORS;
      const IntegerLists& lists = table->visitor_list_table();
      // Widening keeps every entry in its slot, so one pass sizes the column
      // and a second fills it.
      int64_t most = 0;
      // Pass 0 finds the largest count and pass 1 stores the counts. With lists of 3 and 300
      // visitors the column is widened for 300 before either is written, as a narrower one might
      // not hold it.
      for (int pass = 0; pass < 2; pass++) {
        for (uint32_t s = 0; s < table->slot_count(); s++) {
          // Worked out afresh for each slot, because widening between the passes can change the
          // entry length.
          unsigned char* entry =
              const_cast<unsigned char*>(table->slot_table()) + size_t(s) * table->entry_length();
          if (!entry[0]) continue;
          uint32_t list = table->read_record_field(entry, k + XrefTable::VISITOR_LIST);
          if (!list) continue;
          int64_t visitors = lists.count_values(list);
          if (pass == 0) {
            if (visitors > most) most = visitors;
          } else {
            table->write_record_field(entry, column, uint32_t(visitors));
          }
        }
        if (pass == 0 && most > 0) {
          table->widen_field(ctx, column, double(most));
          PROPAGATE(ctx, false);
        }
        // No entry has a list, as when visitors are not counted, so there is nothing to store.
        if (most == 0) break;
      }
      table->purge_segment(ctx, true, true);
      PROPAGATE(ctx, false);
      // Frees each table once written, so memory falls as the loop goes on; a null pointer stays
      // in its place until the final clear.
      table.reset();
      if (progress) {
        // The callback's result is ignored; only an error it leaves pending stops the writing.
        progress(ctx, progress_base + ++written);
        PROPAGATE(ctx, false);
      }
    }
  }
  tables.clear();
  return true;
}
