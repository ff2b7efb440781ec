// xref_group: the cross-reference matrix and the groups made from it and
// their section text. The matrix lives in the globals record,
// the groups in the field model that record owns; both are changed only by that
// record's context, so nothing here locks.
#include "database/xref_group.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"

namespace {

// Dereferences without a check, so the context's globals must already hold an xref state.
XrefState& state_of(thread_struct* ctx) { return *xref_state_of(ctx); }

// Returns a reference into the matrix, growing it when either number lies outside, so even a read
// can reallocate. A later call that grows the matrix invalidates the reference. Neither number may
// be negative; callers that can meet -1 test for it first.
int& matrix_entry(XrefState& state, int row, int col) {
  int k = std::max(row, col);
  if (k >= state.matrix_size) {
    // Growing past double the index keeps reallocations rare: a 1 by 1 matrix asked for field 4
    // becomes 9 by 9. New cells are 0, meaning not cross-referenced.
    int size = 2 * k + 1;
    std::vector<int> grown(size_t(size) * size, 0);
    // The row width changes with the size, so old cells are copied one by one to their new
    // offsets; a plain resize would scramble the rows.
    for (int r = 0; r < state.matrix_size; r++)
      for (int c = 0; c < state.matrix_size; c++)
        grown[size_t(r) * size + c] = state.matrix[size_t(r) * state.matrix_size + c];
    state.matrix.swap(grown);
    state.matrix_size = size;
  }
  return state.matrix[size_t(row) * state.matrix_size + col];
}

// Every field of group is cross-referenced with field.
bool fits_group(XrefState& state, const XrefGroup& group, int field) {
  // Reads only the field's row, which is enough because set_fields_cross_referenced keeps the
  // matrix symmetric. An empty group fits any field.
  for (int member : group.fields)
    if (!matrix_entry(state, field, member)) return false;
  return true;
}

// The last position of field in the group, -1 when absent or field is -1.
int position_in_group(const XrefGroup& group, int field) {
  for (int position = int(group.fields.size()) - 1; position >= 0; position--)
    if (group.fields[position] == field) return position;
  return -1;
}

// True when the field model belongs to this context's own globals. A context that merely uses
// another record's model must not change its groups, so the functions that edit them test this
// first.
bool owns_model(thread_struct* ctx) {
  FieldModel* model = field_model_of(ctx);
  return model && model->owner == ctx->globals;
}

int role(thread_struct* ctx, EntryFieldRole which) {
  return field_roles_of(ctx)->entry_field_indices[which];
}

// Stores a copy, so the caller can clear its group and go on filling it.
void append_group(std::vector<XrefGroup>& groups, XrefGroup& group) {
  if (!group.fields.empty()) groups.push_back(group);
}

}  // namespace

bool xref_group_has_field(const XrefGroup& group, int field) {
  return std::find(group.fields.begin(), group.fields.end(), field) != group.fields.end();
}

// A negative number, as for a role no field fills, counts as not cross-referenced. A number beyond
// the matrix enlarges it and reads 0.
int fields_cross_referenced(thread_struct* ctx, int row, int col) {
  if (row < 0 || col < 0) return 0;
  return matrix_entry(state_of(ctx), row, col);
}

// Writes both directions to keep the matrix symmetric. Each write looks its cell up afresh,
// because the first may have moved the storage.
void set_fields_cross_referenced(thread_struct* ctx, int a, int b, int value) {
  if (a < 0 || b < 0) return;
  matrix_entry(state_of(ctx), a, b) = value;
  matrix_entry(state_of(ctx), b, a) = value;
}

// Forgets every mark. One zero cell is enough to start with, as matrix_entry enlarges the matrix
// on demand.
void init_xref_matrix(thread_struct* ctx) {
  XrefState& state = state_of(ctx);
  state.matrix.assign(1, 0);
  state.matrix_size = 1;
}

// Rebuilds the matrix from the posted pairs alone. Pairs naming a field outside the current
// profile are skipped, not reported.
void mark_posted_xref_pairs(thread_struct* ctx) {
  init_xref_matrix(ctx);
  int count = database_field_count(ctx->globals);
  for (const auto& [a, b] : state_of(ctx).posted_pairs)
    if (a >= 0 && b >= 0 && a < count && b < count) set_fields_cross_referenced(ctx, a, b, 1);
}

// Adds to the groups already present, so callers clear them first. Each marked pair ends up
// together in at least one group, and a field joins a group only when marked with all its members.
// With pairs 0-1 and 1-2 the result is {0,1} and {1,2}; marking 0-2 as well gives the single group
// {0,1,2}.
void create_xref_groups_from_matrix(thread_struct* ctx) {
  XrefState& state = state_of(ctx);
  std::vector<XrefGroup>& groups = field_model_of(ctx)->xref_groups;
  int count = database_field_count(ctx->globals);
  // The loop order decides which group a field joins; groups are not minimal.
  for (int j = 0; j < count; j++) {
    for (int i = 0; i < count; i++) {
      if (!matrix_entry(state, j, i)) continue;
      bool covered = false;
      for (XrefGroup& group : groups) {
        bool has_j = xref_group_has_field(group, j), has_i = xref_group_has_field(group, i);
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
      group.room = size_t(count);
      group.fields.push_back(j);
      if (j != i) group.fields.push_back(i);
      groups.push_back(group);
    }
  }
}

// The positions are indices into each group's field list, so this must run again after any change
// to the groups or to these two roles.
void set_xref_group_positions(thread_struct* ctx) {
  int page = role(ctx, page_database_field), date_time = role(ctx, date_time_database_field);
  for (XrefGroup& group : field_model_of(ctx)->xref_groups) {
    group.pageFieldPos = position_in_group(group, page);
    group.dateTimeFieldPos = position_in_group(group, date_time);
  }
}

void free_xref_groups(thread_struct* ctx, globals_struct* globals) {
  // Ownership is tested on the globals passed in, which need not be those of ctx; ctx only
  // receives the error.
  if (!field_model_of(globals) || field_model_of(globals)->owner != globals) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  field_model_of(globals)->xref_groups.clear();
  xref_state_of(globals)->matrix.clear();
  xref_state_of(globals)->matrix_size = 0;
}

// Clears the groups but keeps the matrix, unlike free_xref_groups.
void reset_xref_groups(thread_struct* ctx) {
  if (!owns_model(ctx)) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  field_model_of(ctx)->xref_groups.clear();
}

// The order matters: the marks need an emptied matrix, the groups are built from the marks, and
// the positions are found in the finished groups. Only the context's own model is accepted.
void setup_xref_groups(thread_struct* ctx, FieldModel* model) {
  if (model != field_model_of(ctx) || !owns_model(ctx)) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  free_xref_groups(ctx, ctx->globals);
  PROPAGATE(ctx);
  reset_xref_groups(ctx);
  PROPAGATE(ctx);
  mark_posted_xref_pairs(ctx);
  create_xref_groups_from_matrix(ctx);
  set_xref_group_positions(ctx);
}

// A group of the fields date and page views is written as date "page views" xref_group_end.
// Without a field model the section is still written, with no groups in it.
sstring write_xref_group_list(thread_struct* ctx, int, int) {
  std::string text = "cross_reference_groups\n";
  FieldModel* model = field_model_of(ctx);
  int visitor_id = role(ctx, visitor_id_database_field);
  if (model) {
    for (const XrefGroup& group : model->xref_groups) {
      text += " ";
      for (int field : group.fields) {
        if (field == visitor_id) continue;  // held only during a conversion
        sstring name = database_field_name(ctx, field);
        PROPAGATE(ctx, sstring());
        std::string quoted = name.c_str();
        // Quotes keep a name with spaces together as one token.
        if (quoted.find(' ') != std::string::npos) quoted = "\"" + quoted + "\"";
        text += " " + quoted;
      }
      text += " xref_group_end\n";
    }
  }
  text += "xref_groups_end\n";
  return sstring(text.c_str());
}

namespace {

// Tells the reading loop whether to go on with another group, stop at the end of the section, or
// stop because an error is pending.
enum class GroupEnd { group, section, error };

// The older numeric form: 1-based field numbers joined by ",", groups by ";".
GroupEnd read_numeric_groups(thread_struct* ctx, const char* token, bool apply) {
  // The numeric form holds the whole section in one token, so a reader that applies nothing can
  // end here without parsing it.
  if (!apply) return GroupEnd::section;
  std::vector<XrefGroup>& groups = field_model_of(ctx)->xref_groups;
  // Named groups read earlier in the section are dropped; the numeric list replaces them. For
  // example, 1,3;2 gives the groups {0,2} and {1}.
  groups.clear();
  groups.reserve(1);
  ctx->config->converting_older_layout = 1;
  XrefGroup group;
  group.room = kNumericXrefGroupRoom;
  std::string text = token;
  size_t start = 0;
  for (;;) {
    size_t stop = text.find_first_of(",;", start);
    std::string number = text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    char* after = nullptr;
    long value = strtol(number.c_str(), &after, 10);
    // An empty number reads as 0 and is refused here, so a doubled or trailing separator is an
    // error.
    if (value < 1 || value > kNumericXrefGroupRoom) {
      RAISE_INTERNAL_ERROR(ctx);
      return GroupEnd::error;
    }
    if (group.fields.size() < group.room) group.fields.push_back(int(value - 1));
    if (stop == std::string::npos) break;
    if (text[stop] == ';') {
      append_group(groups, group);
      group.fields.clear();
    }
    start = stop + 1;
  }
  // The last group has no semicolon after it and is stored here.
  append_group(groups, group);
  return GroupEnd::section;
}

// Reads one group's tokens; the group is appended on xref_group_end.
GroupEnd read_xref_group(thread_struct* ctx, ConfigCommand* command, ConfigTokenPosition& position,
                         const char* source_description, ConfigTokenPosition end, bool apply,
                         int& argument) {
  XrefGroup group;
  group.room = size_t(database_field_count(ctx->globals));
  // The language module is consulted only once a name is met, so that the
  // empty section of the built-in defaults never loads it.
  sstring visitor_id_name;
  bool have_visitor_id_name = false;
  bool converting = xref_state_of(ctx)->converting_older_database;
  for (;;) {
    ConfigString value(ctx);
    PROPAGATE(ctx, GroupEnd::error);
    // The argument count is the caller's and runs on from group to group through the section.
    value.read_from_tokens(ctx, command, source_description, argument++, position, end);
    PROPAGATE(ctx, GroupEnd::error);
    std::string token = value.text_value();
    // Names gathered since the last xref_group_end are discarded when the section ends here.
    if (token == "default" || token == "xref_groups_end") return GroupEnd::section;
    if (token.find_first_of(",;") != std::string::npos)
      return read_numeric_groups(ctx, token.c_str(), apply);
    if (token == "xref_group_end") {
      if (!apply || group.fields.empty()) return GroupEnd::group;
      std::vector<XrefGroup>& groups = field_model_of(ctx)->xref_groups;
      // The comparison respects order: a second {0,1} is dropped, while {1,0} is kept as another
      // group.
      for (const XrefGroup& other : groups)
        if (other.fields == group.fields) return GroupEnd::group;
      groups.push_back(group);
      return GroupEnd::group;
    }
    if (!have_visitor_id_name) {
      visitor_id_name = get_language_text(ctx, "FIELD_NAME_visitor id");
      PROPAGATE(ctx, GroupEnd::error);
      have_visitor_id_name = true;
    }
    if (token == visitor_id_name.c_str()) {
      if (!converting) continue;
      // Taken before the field is added, so it is the index the field gets: 2 when two fields are
      // already held.
      group.visitorIdFieldPos = int(group.fields.size());
    }
    sstring name(token.c_str());
    sstring translated;
    // The token is tried as a language variable's suffix first; when there is none, it is used as
    // the field name itself.
    if (find_language_variable(ctx, (sstring("FIELD_NAME_") + name).c_str(), translated))
      name = translated;
    // Without apply the tokens are still read through to the section's end, but nothing is stored.
    if (!apply) continue;
    // A name no field has is left out without an error. A group left empty that way is dropped at
    // its end.
    int field = find_database_field_index(ctx, name);
    // A group never holds more names than the profile has fields.
    if (field >= 0 && group.fields.size() < group.room) group.fields.push_back(field);
  }
}

}  // namespace

void read_xref_group_list(thread_struct* ctx, ConfigCommand* command,
                          ConfigTokenPosition& position, const char* source_description,
                          ConfigTokenPosition end, ConfigMode mode) {
  // The scan modes, and contexts that do not own the model, read the section without changing the
  // groups.
  bool apply = owns_model(ctx) && mode != CONFIG_MODE_LOG_FORMAT_SCAN &&
               mode != CONFIG_MODE_PROFILE_SCAN;
  if (apply) {
    // Clearing before the first token makes the section replace the earlier groups instead of
    // adding to them.
    free_xref_groups(ctx, ctx->globals);
    PROPAGATE(ctx);
    reset_xref_groups(ctx);
    PROPAGATE(ctx);
  }
  int argument = 1;
  for (;;) {
    GroupEnd result = read_xref_group(ctx, command, position, source_description, end, apply,
                                      argument);
    // Must come before the section test: an error result is not a section end, and the loop would
    // read on.
    PROPAGATE(ctx);
    if (result == GroupEnd::section) break;
  }
  if (!apply) return;
  complete_xref_groups(ctx);
}

// Rebuilds the matrix from the groups, then gives each field without a place a group of its own,
// leaving out the visitor id. Marks from posted pairs are lost unless a group holds the pair.
void complete_xref_groups(thread_struct* ctx) {
  init_xref_matrix(ctx);
  // Groups name their fields: a field of a name a group holds has its place,
  // as the profile file, which keeps names, reads back.
  std::vector<sstring> held;
  for (const XrefGroup& group : field_model_of(ctx)->xref_groups)
    for (int a : group.fields) {
      // The inner loop also pairs a field with itself, so a set diagonal cell means that some
      // group holds the field; the test further down relies on this.
      for (int b : group.fields) set_fields_cross_referenced(ctx, a, b, 1);
      held.push_back(database_field_name(ctx, a));
      PROPAGATE(ctx);
    }
  int count = database_field_count(ctx->globals);
  int visitor_id = role(ctx, visitor_id_database_field);
  sstring visitor_id_name = visitor_id >= 0 ? database_field_name(ctx, visitor_id) : sstring();
  PROPAGATE(ctx);
  for (int k = 0; k < count; k++) {
    if (k == visitor_id) continue;
    sstring name = database_field_name(ctx, k);
    PROPAGATE(ctx);
    if (visitor_id >= 0 && name == visitor_id_name) continue;
    // The name test catches a second field sharing a held name. With names a, b, a and the single
    // group {0}, field 1 gets its own group and field 2 does not.
    if (fields_cross_referenced(ctx, k, k) || std::find(held.begin(), held.end(), name) != held.end())
      continue;
    // A group of its own, after the others, which stay as they are.
    set_fields_cross_referenced(ctx, k, k, 1);
    XrefGroup group;
    group.room = size_t(count);
    group.fields.push_back(k);
    field_model_of(ctx)->xref_groups.push_back(group);
  }
  // Comes last so that the groups just added get their positions too.
  set_xref_group_positions(ctx);
}

// new_number maps each old field number to its new one, negative for a removed field; numbers past
// its end count as removed. With {0,-1,1}, the group {0,1,2} becomes {0,1} and the group {1}
// disappears.
void renumber_xref_groups(thread_struct* ctx, const std::vector<int>& new_number) {
  if (!owns_model(ctx)) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  std::vector<XrefGroup>& groups = field_model_of(ctx)->xref_groups;
  std::vector<bool> shrunk;
  for (XrefGroup& group : groups) {
    std::vector<int> kept;
    for (int field : group.fields) {
      int now = field >= 0 && size_t(field) < new_number.size() ? new_number[size_t(field)] : -1;
      if (now >= 0) kept.push_back(now);
    }
    // Kept in step with groups by index, so groups must not be reordered before the loop that
    // reads these flags.
    shrunk.push_back(kept.size() < group.fields.size());
    group.fields = std::move(kept);
  }
  // Compared with fields already renumbered, so the roles must hold the new numbering before this
  // function is called.
  int date_time = role(ctx, date_time_database_field);
  auto holds_date_time = [&](const XrefGroup& group) {
    return group.fields.size() > 1 && xref_group_has_field(group, date_time);
  };
  // Decided before the loop below moves groups out, since a moved group no longer shows its
  // fields.
  bool date_time_elsewhere = std::any_of(groups.begin(), groups.end(), holds_date_time);
  // Only a group the edit took a field from can be left with the date alone.
  auto left_with_date_only = [&](size_t at) {
    const XrefGroup& group = groups[at];
    return shrunk[at] && date_time_elsewhere && group.fields.size() == 1 &&
           group.fields[0] == date_time;
  };
  std::vector<XrefGroup> left;
  for (size_t at = 0; at < groups.size(); at++) {
    XrefGroup& group = groups[at];
    if (group.fields.empty() || left_with_date_only(at)) continue;
    // Two groups left the same, as the reader takes them: one.
    auto same = [&](const XrefGroup& other) { return other.fields == group.fields; };
    // With field 1 removed, {0,1,2} and {0,2} both become {0,1}, and the first one stays.
    if (std::none_of(left.begin(), left.end(), same)) left.push_back(std::move(group));
  }
  groups = std::move(left);
  // Fields that lost their place get a group of their own again, and the matrix and positions
  // follow the new numbers.
  complete_xref_groups(ctx);
}

// Finds the first group that holds the field and every field the page limits; page may be null.
// With limits on 1 and 4 and field 2 asked for, {1,2} is passed over and {0,1,2,4} is taken. The
// pointer leads into the model's group list and lasts only until that list changes.
const XrefGroup* choose_xref_group(thread_struct* ctx, PageDescriptor* page, int field) {
  int count = database_field_count(ctx->globals);
  if (field < 0 || field >= count) return nullptr;
  // One flag per database field, however many the profile has.
  std::vector<char> limited(size_t(count), 0);
  for (int k = 0; k < count && page && k < page->field_count(); k++) {
    FieldLimit* limit = page->field_limit(k);
    if (!limit) continue;
    int root = get_root_item(ctx, k, 1);
    if (ctx->error_pending) {
      add_error_traceback(ctx, __FILE__, __LINE__);
      return nullptr;
    }
    // A limit to the root item alone restricts nothing, so it does not require its field in the
    // group.
    limited[k] = !(limit->item_count() == 1 && limit->first_item() == unsigned(root));
  }
  limited[field] = 1;
  for (const XrefGroup& group : field_model_of(ctx)->xref_groups) {
    // Each group starts from a fresh copy of the flags and clears those of its members; a flag
    // still set means that the group lacks a needed field.
    std::vector<char> left = limited;
    for (int member : group.fields)
      if (member >= 0 && member < count) left[member] = 0;
    if (std::find(left.begin(), left.end(), 1) == left.end()) return &group;
  }
  // No single group covers all the needed fields, so callers must handle null.
  return nullptr;
}

// Ties the reader and writer above to the crg section, so a change to the text form must be made
// in both.
void install_xref_group_section() {
  install_config_section("crg", read_xref_group_list, write_xref_group_list);
}

XrefState* xref_state_of(thread_struct* ctx) { return ctx->globals->xref_state; }
XrefState* xref_state_of(globals_struct* globals) { return globals->xref_state; }
