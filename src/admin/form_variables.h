// form_variables: the classifier of posted form variables. One table of rows
// decides, for each posted name, whether it is an option value, a button or
// control that some page acts on, or a name never taken for an option. The
// result goes into a FormVariables record of the calling request; nothing
// here runs configuration text or reads a file. No shared state.
#pragma once

#include <vector>

#include "core/sstring.h"

// What the posted variables of one request asked for, besides option values.
struct FormVariables {
  sstring form_option_text;    // action words ("cm createdatabase " ...)
  sstring requested_category;  // options category to show
  sstring single_filter_text;  // ticked filter-editor items: "*a;*b"
  sstring checked_limit_items; // ticked report rows: "*a;*b;"
  int expand_field_limit = -1, collapse_field_limit = -1;  // item numbers, -1 none
  bool expand_all_limits = false, collapse_all_limits = false;
  std::vector<int> xref_first, xref_second;  // ticked cross-reference cells
  bool interview_back_pressed = false, interview_next_pressed = false,
       interview_jump_pressed = false, interview_finish_pressed = false;
  sstring interview_jump_target;
  long cancel_task = -1;  // task number of a Cancel button, -1 none
};

// What the caller still has to do with one variable.
enum class FormVariableKind {
  Handled,      // recorded in the FormVariables record, or never an option
  OptionValue,  // an option's value: the caller encodes it into configuration text
  CancelTask,   // a Cancel button: cancel_task names the task
  Finish,       // the wizard's Finish: the caller shows the main menu
  ProfilePath,  // rfcf: the caller checks and loads the profile it names
};

// Classifies one posted variable (names compared byte for byte, case
// matters; the first matching row decides) and records what it asks for in
// out. Numbers after a prefix are read as decimal digits; a name without them
// records nothing.
FormVariableKind classify_form_variable(FormVariables& out, const sstring& name,
                                        const sstring& value);

// Whether name is a button or field of the tree editor (a tree edit in a post),
// its blanks written as they are, as "+" or as "%20".
bool is_tree_editor_variable(const sstring& name);
