// xref_group: the cross-reference matrix and the groups made from it. The matrix
// lives in the globals record, the groups in the field model that record owns;
// both are changed only by that record's context, so nothing here locks.
#include "database/xref_group.h"

#include <algorithm>

#include "core/globals_struct.h"
#include "core/errors.h"
#include "core/thread_struct.h"
#include "database/field_model.h"
#include "database/field_roles.h"

namespace {

bool group_has_field(const XrefGroup& group, int field) {
  return std::find(group.fields.begin(), group.fields.end(), field) != group.fields.end();
}

// Grows the matrix to dimension 2k + 1 when field k does not fit; old entries
// keep their places.
void ensure_matrix_size(XrefState& state, int k) {
  if (k < state.matrix_size) return;
  int size = 2 * k + 1;
  std::vector<int> grown(size_t(size) * size, 0);
  for (int row = 0; row < state.matrix_size; row++)
    for (int col = 0; col < state.matrix_size; col++)
      grown[size_t(row) * size + col] = state.matrix[size_t(row) * state.matrix_size + col];
  state.matrix.swap(grown);
  state.matrix_size = size;
}

int& matrix_entry(XrefState& state, int row, int col) {
  ensure_matrix_size(state, std::max(row, col));
  return state.matrix[size_t(row) * state.matrix_size + col];
}

// Every field of group is cross-referenced with field.
bool fits_group(XrefState& state, const XrefGroup& group, int field) {
  for (int member : group.fields)
    if (!matrix_entry(state, field, member)) return false;
  return true;
}

// Adds fields to the first group that can take them, or a new group, until
// every marked entry is covered. The loop order decides which group a field joins.
void create_groups_from_matrix(XrefState& state, std::vector<XrefGroup>& groups, int count) {
  for (int j = 0; j < count; j++) {
    for (int i = 0; i < count; i++) {
      if (!matrix_entry(state, j, i)) continue;
      bool covered = false;
      for (XrefGroup& group : groups) {
        bool has_j = group_has_field(group, j), has_i = group_has_field(group, i);
        if (has_j && has_i) {
          covered = true;
        } else if (has_j && fits_group(state, group, i)) {
          group.fields.push_back(i);
          covered = true;
        } else if (has_i && j != i && fits_group(state, group, j)) {
          group.fields.push_back(j);
          covered = true;
        } else if (j == i && !has_j && fits_group(state, group, j)) {
          group.fields.push_back(j);
          covered = true;
        }
        if (covered) break;
      }
      if (covered) continue;
      XrefGroup group;
      group.fields.push_back(j);
      if (j != i) group.fields.push_back(i);
      groups.push_back(group);
    }
  }
}

// The last position of field in the group, -1 when absent or field is -1.
int position_in_group(const XrefGroup& group, int field) {
  for (int position = int(group.fields.size()) - 1; position >= 0; position--)
    if (group.fields[position] == field) return position;
  return -1;
}

}  // namespace

void setup_xref_groups(thread_struct* ctx, FieldModel* model) {
  globals_struct* globals = ctx->globals;
  if (model->owner != globals) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  XrefState& state = *globals->xref_state;
  model->xref_groups.clear();
  state.matrix.assign(1, 0);
  state.matrix_size = 1;
  int count = database_field_count(globals);
  for (const auto& [a, b] : state.posted_pairs) {
    if (a < 0 || b < 0 || a >= count || b >= count) continue;
    matrix_entry(state, a, b) = 1;
    matrix_entry(state, b, a) = 1;
  }
  create_groups_from_matrix(state, model->xref_groups, count);
  const int* roles = globals->field_roles->entry_field_indices;
  for (XrefGroup& group : model->xref_groups) {
    group.pageFieldPos = position_in_group(group, roles[page_database_field]);
    group.dateTimeFieldPos = position_in_group(group, roles[date_time_database_field]);
  }
}

void reset_xref_groups(thread_struct* ctx) {
  FieldModel* model = ctx->globals->field_model;
  if (!model || model->owner != ctx->globals) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  model->xref_groups.clear();
}

void init_xref_matrix(thread_struct* ctx) {
  XrefState& state = *ctx->globals->xref_state;
  state.matrix.assign(1, 0);
  state.matrix_size = 1;
}
