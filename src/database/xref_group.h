// xref_group: the cross-reference groups of a profile's database fields, kept in
// its FieldModel, and the matrix of field pairs they are made from, kept in the
// globals record with the pairs posted by the matrix form. Only the context whose
// globals record owns the field model changes them, while no other thread uses
// the model; no lock.
#pragma once

#include <utility>
#include <vector>

struct thread_struct;
struct FieldModel;

// Database fields whose item combinations are stored together.
struct XrefGroup {
  std::vector<int> fields;     // database field numbers, in order
  int pageFieldPos = -1;       // position of the page database field in fields
  int dateTimeFieldPos = -1;   // position of the date/time database field
  int visitorIdFieldPos = -1;  // set only while an older database is converted
};

struct XrefState {
  // matrix_size x matrix_size entries, (row, col) at row * matrix_size + col;
  // non-zero when the two database fields are cross-referenced, (k, k) when
  // field k is wanted in some group.
  std::vector<int> matrix;
  int matrix_size = 0;
  // The pairs of the matrix form, in posting order; none when it was not posted.
  std::vector<std::pair<int, int>> posted_pairs;
};

// Rebuilds model's groups from the posted pairs: a fresh matrix marks each pair
// whose fields both exist, and groups are added until every marked entry is
// covered; then the page and date/time positions are set. {ERROR_INTERNAL_MISC}
// when ctx's globals record does not own model.
void setup_xref_groups(thread_struct* ctx, FieldModel* model);
// Discards the groups of ctx's field model; {ERROR_INTERNAL_MISC} when ctx's
// globals record does not own the field model.
void reset_xref_groups(thread_struct* ctx);
// A fresh cross-reference matrix of dimension 1 with its entry 0.
void init_xref_matrix(thread_struct* ctx);
