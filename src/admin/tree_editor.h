// tree_editor: the editor of a profile's lists (log fields, database fields,
// log filters, log parsing filters, views, log sources) as a column of
// collapsible elements with buttons to delete, move down, duplicate and open
// or close each, and the handler of its posted form. The lists belong to the
// request's configuration record (database fields: its field model); one unit
// of work, one thread, no lock. Button names are built from the list's
// language label, so the page and the handler agree in every language.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "admin/view_editor.h"
#include "core/sstring.h"

struct thread_struct;
class TreeObject;

// What one submitted editor form asks of one list. Indices are those of the
// page that was submitted; -1 means none.
struct TreeEditorRequest {
  struct Property {
    std::string name;  // the element's property
    int index = -1;    // the element
    int subindex = -1;
    sstring value;     // as posted
  };
  std::vector<Property> properties;  // in ascending order of their field names
  std::vector<std::string> cleared;  // secret properties to empty: "<property>_<index>"
  int delete_index = -1, lower_index = -1, duplicate_index = -1;
  int open_index = -1, close_index = -1;
  bool open_all = false, close_all = false;
  bool action_taken = false;  // a button of this list was recognised
  int target_index = -1;      // the element the page places its anchor at
  int target_subindex = -1;   // its report element (views only)
  SubviewRequest subview;     // views only: the buttons of the report elements
};

// The form field names of the editor of list type with language label label:
// buttons ("<action> this <label> (<i>)" and "expand every <label>", as
// posted with ".x"/".y", "+" for blanks and %XX escapes) and property values
// ("treevar_<type>_<property>_<i>[,<sub>]"). False with {ERROR_INTERNAL_MISC}
// pending for a property name without its third "_"; what was read before it
// stays in request.
bool read_tree_editor_form(thread_struct* ctx, const std::map<sstring, sstring>& form,
                           std::string_view type, std::string_view label,
                           TreeEditorRequest& request);

// The types of the lists the editor knows: "logfield", "dbfield", "logfilter",
// "logparsingfilter", "view", "logsource", "scheduledaction".
bool is_tree_editor_type(std::string_view type);

// A new element of type with its class's defaults, owned by the caller; null
// with {ERROR_INTERNAL_MISC} pending for an unknown type.
TreeObject* create_tree_object(thread_struct* ctx, std::string_view type);

// Writes the editor of list type to the page: the full layout (frame,
// instructions, open-all and close-all rows, help, create button), or the
// compact one for a single log source. Error pending on failure.
void write_tree_editor_page(thread_struct* ctx, std::string_view type);

// Applies the posted form (the request's form values) to list type: property
// values first, with the indices of the page that was submitted, then at most
// one delete, move or duplicate, and the open and close actions. A secret
// property posted empty keeps its stored value unless its clear box is
// ticked. An empty list gets one new element for its create button. The
// caller saves the profile. True when done; false with the error pending on
// failure (a refused delete leaves the element in place).
bool apply_tree_editor_form(thread_struct* ctx, std::string_view type);

// The hidden field that carries the digest of each row a form of list type
// shows (option_changes), "cgionly_shown_<type>"; "" for the scheduled
// actions, which their own page saves.
std::string shown_rows_field(std::string_view type);

// An image button of the editor (14 by 12, the program's picture image): a
// click posts its name with ".x" and ".y". Errors stay pending for the
// caller's next check.
void write_image_button(thread_struct* ctx, const std::string& name, const char* image,
                        const char* alternative);
// count blank pictures in place of buttons. Errors stay pending.
void write_spacers(thread_struct* ctx, int count);
