// xref_matrix_changes: see xref_matrix_changes.h.
#include "admin/xref_matrix_changes.h"

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "admin/option_changes.h"
#include "config/config_types.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/xref_group.h"
#include "web/request_record.h"

namespace {

constexpr char SHOWN_ROWS_FIELD[] = "cgionly_shown_xref";

using Pairs = std::set<std::pair<int, int>>;

// The fields the matrix shows: all but the visitor id.
std::vector<int> matrix_fields(thread_struct* ctx) {
  std::vector<int> fields;
  int count = database_field_count(ctx->globals);
  int visitor_id = field_roles_of(ctx)->entry_field_indices[visitor_id_database_field];
  for (int k = 0; k < count; k++)
    if (k != visitor_id) fields.push_back(k);
  return fields;
}

// Row j of the matrix as text: the names of the later fields it is ticked
// with, each on a line; ticked(j, k) tells.
template <typename Ticked>
std::string row_text(thread_struct* ctx, const std::vector<int>& fields, size_t row,
                     Ticked ticked) {
  std::string text = std::string(database_field_name(ctx, fields[row]).c_str()) + ":\n";
  for (size_t column = row + 1; column < fields.size(); column++)
    if (ticked(fields[row], fields[column]))
      text += std::string(database_field_name(ctx, fields[column]).c_str()) + "\n";
  return text;
}

}  // namespace

void write_xref_matrix_shown_rows(thread_struct* ctx) {
  if (database_field_count(ctx->globals) < 2) return;
  std::vector<int> fields = matrix_fields(ctx);
  ShownTexts rows;
  for (size_t row = 0; row + 1 < fields.size(); row++) {
    rows.emplace_back(std::to_string(fields[row]),
                      row_text(ctx, fields, row, [&](int j, int k) {
                        return fields_cross_referenced(ctx, j, k) != 0;
                      }));
    PROPAGATE(ctx);
  }
  write_shown_field(ctx, SHOWN_ROWS_FIELD, rows);
}

void apply_posted_xref_matrix(thread_struct* ctx) {
  FieldModel* model = field_model_of(ctx);
  int count = database_field_count(ctx->globals);
  if (!model || model->owner != ctx->globals || count < 2) return;
  // The matrix was on the form when its hidden diagonal came back.
  Pairs posted;
  for (const auto& [name, value] : request_record(ctx).form_values) {
    int a = -1, b = -1, end = 0;
    if (sscanf(name.c_str(), "xref%dx%d%n", &a, &b, &end) != 2 || name.c_str()[end]) continue;
    if (a < 0 || b < 0 || a >= count || b >= count || value.empty() || value == "f") continue;
    posted.emplace(a, b);
  }
  if (posted.empty()) return;
  ShownDigests shown;
  if (read_shown_field(ctx, SHOWN_ROWS_FIELD, shown)) {
    // Each row the form did not change keeps its boxes as they are now.
    std::vector<int> fields = matrix_fields(ctx);
    auto now = [&](int j, int k) { return fields_cross_referenced(ctx, j, k) != 0; };
    auto sent = [&](int j, int k) { return posted.count({j, k}) != 0; };
    Pairs kept;
    bool changed = false;
    for (size_t row = 0; row + 1 < fields.size(); row++) {
      int j = fields[row];
      std::string before = row_text(ctx, fields, row, now), after = row_text(ctx, fields, row, sent);
      PROPAGATE(ctx);
      auto seen = shown.find(std::to_string(j));
      ShownEntryChange change = shown_entry_change(ctx, before, after,
                                                   seen == shown.end() ? nullptr : &seen->second);
      if (change == ShownEntryChange::Refuse) {
        refuse_changed_meanwhile(ctx, "{ERROR_ROW_CHANGED_MEANWHILE}",
                                 "cross-reference row " + std::string(database_field_name(ctx, j).c_str()));
        return;
      }
      if (change == ShownEntryChange::Apply) {
        changed = true;
        continue;
      }
      for (size_t column = row + 1; column < fields.size(); column++) {
        int k = fields[column];
        posted.erase({j, k});
        if (now(j, k)) kept.emplace(j, k);
      }
    }
    // A matrix saved as it was shown leaves the groups as the profile has
    // them (their order of fields included).
    if (!changed) return;
    posted.insert(kept.begin(), kept.end());
  }
  xref_state_of(ctx)->posted_pairs.assign(posted.begin(), posted.end());
  setup_xref_groups(ctx, model);
  PROPAGATE(ctx);
}
