// xref_group: the cross-reference groups of a profile's database fields, kept in
// its FieldModel, the matrix of field pairs they are made from, kept in the
// globals record with the pairs posted by the matrix form, the
// cross_reference_groups (crg) section. Only the context
// whose globals record owns the field model changes them, while no other thread
// uses the model; no lock.
#pragma once

#include <utility>
#include <vector>

#include "config/config_types.h"
#include "core/sstring.h"

struct thread_struct;
struct globals_struct;
struct FieldModel;
class PageDescriptor;

// Database fields whose item combinations are stored together.
struct XrefGroup {
  std::vector<int> fields;     // database field numbers, in order
  size_t room = 0;             // most fields the group may hold
  int pageFieldPos = -1;       // position of the page database field in fields
  int dateTimeFieldPos = -1;   // position of the date/time database field
  int visitorIdFieldPos = -1;  // set only while an older database is converted
};

// Most fields of a group read in the older numeric form.
constexpr int kNumericXrefGroupRoom = 1000;

struct XrefState {
  // matrix_size x matrix_size entries, (row, col) at row * matrix_size + col;
  // non-zero when the two database fields are cross-referenced, (k, k) when
  // field k is wanted in some group.
  std::vector<int> matrix;
  int matrix_size = 0;
  // The pairs of the matrix form, in posting order; none when it was not posted.
  std::vector<std::pair<int, int>> posted_pairs;
  // An older database is being converted: groups keep the visitor-id field.
  int converting_older_database = 0;
};

bool xref_group_has_field(const XrefGroup& group, int field);
// The matrix entry (row, col); the matrix grows first when a number does not fit.
int fields_cross_referenced(thread_struct* ctx, int row, int col);
// Sets entries (a, b) and (b, a).
void set_fields_cross_referenced(thread_struct* ctx, int a, int b, int value);
// A fresh matrix of dimension 1.
void init_xref_matrix(thread_struct* ctx);
// A fresh matrix marked with every posted pair whose fields both exist.
void mark_posted_xref_pairs(thread_struct* ctx);
// Adds fields to the first group that can take them, or a new group, until
// every marked entry is covered.
void create_xref_groups_from_matrix(thread_struct* ctx);
// The page and date/time positions of every group.
void set_xref_group_positions(thread_struct* ctx);
// A fresh matrix crossing the fields of each group; every database field
// whose name no group holds, except the visitor-id field, gets a group of its
// own after the others, which stay as they are; then the positions. A profile's field list without a cross_reference_groups
// section gets these groups, one per field, so that its hits have a place.
void complete_xref_groups(thread_struct* ctx);
// After an edit of the database field list: new_number[k] is the number now of
// the field that was number k, -1 for a field removed. Each group keeps the
// fields it named, less the removed ones; a group left with none, or with only
// the date/time field (it lost the others) while another group holds that
// too, goes, and of two groups left the same one stays. Then the groups are
// completed (complete_xref_groups) against the field roles as they are now.
// {ERROR_INTERNAL_MISC} when ctx does not own the model.
void renumber_xref_groups(thread_struct* ctx, const std::vector<int>& new_number);
// Frees the groups and the matrix of globals ({ERROR_INTERNAL_MISC}, pending on
// ctx, when globals does not own its field model).
void free_xref_groups(thread_struct* ctx, globals_struct* globals);
// Discards every group ({ERROR_INTERNAL_MISC} when ctx does not own the model).
void reset_xref_groups(thread_struct* ctx);
// Rebuilds model's groups from the posted pairs; then the page and date/time
// positions are set. {ERROR_INTERNAL_MISC} when ctx's globals record does not
// own model.
void setup_xref_groups(thread_struct* ctx, FieldModel* model);
// The cross_reference_groups section text.
sstring write_xref_group_list(thread_struct* ctx, int short_form, int empty_as_braces);
// Reads a cross_reference_groups / crg command (a section reader).
void read_xref_group_list(thread_struct* ctx, ConfigCommand* command,
                          ConfigTokenPosition& position, const char* source_description,
                          ConfigTokenPosition end, ConfigMode mode);
// The first group that answers a report on field under page's limits; null
// when none does.
const XrefGroup* choose_xref_group(thread_struct* ctx, PageDescriptor* page, int field);
// Installs the crg section reader and writer (start-up only).
void install_xref_group_section();

// The XrefState of ctx's (or globals') unit of work; null before its record
// is made.
XrefState* xref_state_of(thread_struct* ctx);
XrefState* xref_state_of(globals_struct* globals);
