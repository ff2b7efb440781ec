// view_editor: a view's part of the tree editor of views: its name, its
// filter, and its report elements as a second tree with their own buttons
// ("<action> this subview (<view>,<element>)", "expand every subview
// (<view>)") and option tables (type, sort, shown parts, row limits,
// visibility); and the handler of those buttons. Works on the request's view
// list; one unit of work, no lock.
#pragma once

#include <string_view>

#include "core/sstring.h"

struct thread_struct;
class View;

// Writes the rest of view number v's row: closed, its name; open, its name
// box, its filter and its element tree. Error pending on failure.
void write_view_editor_rows(thread_struct* ctx, View& view, int v);

// What one submitted form asks of the report elements; -1 means none.
struct SubviewRequest {
  int view = -1;     // the view of the delete, move, duplicate, open or close
  int element = -1;  // its element
  enum Action { None, Delete, Lower, Duplicate, Open, Close } action = None;
  int open_all_view = -1, close_all_view = -1;
};

// Records the element button named by blank_name (blanks restored, ".x"/".y"
// still on) in request; false when it names none. subview_label is the
// language label of report elements (open and close buttons carry it).
bool read_subview_button(std::string_view blank_name, std::string_view subview_label,
                         SubviewRequest& request);

// Applies the recorded element action to the views of the request's list (at
// most one delete, move or duplicate, or an open or close; open all and close
// all to every element of their view). A view without elements gets a new
// default element for its create button.
void apply_subview_request(thread_struct* ctx, const SubviewRequest& request);
