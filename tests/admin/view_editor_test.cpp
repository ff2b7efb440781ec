// The report elements in the tree editor of views: the second-level button
// names as browsers post them, and the one element action of a click on the
// views of the page that was submitted.
#include "admin/view_editor.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "admin/tree_editor.h"
#include "config/config_struct.h"
#include "configured_context.h"
#include "reports/report_element.h"
#include "reports/view.h"
#include "test_context.h"
#include "web/request_record.h"

namespace {

// An element's button carries two numbers, the view and the element within it. The buttons that
// open or close every element carry only the view's number, which goes into a field of its own and
// leaves the action at None. The result tells whether the name is an element button at all, not
// whether it was clicked: the ".y" twin is recognised but asks for nothing, while a view's own
// button is not recognised.
TEST(ViewEditorForm, ElementButtonNames) {
  const struct {
    const char* label;
    const char* name;
    bool recognised;
    SubviewRequest::Action action;
    int view, element, open_all, close_all;
  } cases[] = {
      {"delete", "delete this subview (2,3).x", true, SubviewRequest::Delete, 2, 3, -1, -1},
      {"delete, .y twin: no click", "delete this subview (2,3).y", true, SubviewRequest::None, -1, -1,
       -1, -1},
      {"lower", "lower this subview (0,1).x", true, SubviewRequest::Lower, 0, 1, -1, -1},
      {"duplicate from a plain button", "duplicate this subview (1,0)", true,
       SubviewRequest::Duplicate, 1, 0, -1, -1},
      {"expand", "expand this subview (4,2).x", true, SubviewRequest::Open, 4, 2, -1, -1},
      {"collapse", "collapse this subview (4,2).x", true, SubviewRequest::Close, 4, 2, -1, -1},
      {"expand every of one view", "expand every subview (3).x", true, SubviewRequest::None, -1,
       -1, 3, -1},
      {"collapse every of one view", "collapse every subview (1).x", true, SubviewRequest::None,
       -1, -1, -1, 1},
      {"no element number", "delete this subview (2).x", true, SubviewRequest::Delete, 2, -1, -1,
       -1},
      {"a view's own button", "delete this view (2).x", false, SubviewRequest::None, -1, -1, -1,
       -1},
      {"expand every view", "expand every view.x", false, SubviewRequest::None, -1, -1, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The reader fills in only what the name says, so a new request is needed to see -1 in the
    // remaining fields.
    SubviewRequest request;
    // One name is read at a time, without its value. A name without a suffix counts as a click
    // just like one ending in ".x".
    EXPECT_EQ(read_subview_button(c.name, "subview", request), c.recognised);
    EXPECT_EQ(request.action, c.action);
    EXPECT_EQ(request.view, c.view);
    EXPECT_EQ(request.element, c.element);
    EXPECT_EQ(request.open_all_view, c.open_all);
    EXPECT_EQ(request.close_all_view, c.close_all);
  }
}

// A unit of work with views named "A", "B" ...; each view's elements are
// named by the letters of its text ("" for a view without elements).
class ViewListForm {
 public:
  // Both numbers of a button follow from the order of the texts and their letters: with {"ab",
  // "cd"}, "(1,0)" is the element "c".
  explicit ViewListForm(const std::vector<const char*>& views) {
    for (const char* labels : views) {
      auto* view = new View(unit.ctx());
      for (const char* c = labels; *c; c++) {
        auto* element = new ReportElement(unit.ctx());
        // The label takes a string, so the single letter is first made into one.
        element->label = std::string(1, *c).c_str();
        view->elements.push_back(element);
      }
      view_list(&unit.config).push_back(view);
    }
  }
  // Applies the posted form to the views; each view's elements after it,
  // "+" after an open one, views separated by "|"; "!" and the raised text
  // on failure.
  std::string apply(const std::vector<std::pair<const char*, const char*>>& posted) {
    // The record's form is emptied first, so fields from an earlier call can't act a second time.
    auto& form = request_record(&unit.globals).form_values;
    form.clear();
    for (const auto& [name, value] : posted) form[sstring(name)] = sstring(value);
    // A failure returns before the views are read, so the result then holds only the raised text.
    if (!apply_tree_editor_form(unit.ctx(), "view")) return "!" + take_raised(unit.ctx());
    std::string out;
    for (TreeObject* item : view_list(&unit.config)) {
      for (const ReportElement* element : static_cast<View*>(item)->elements)
        out += std::string(element->label.c_str()) + (element->expanded ? "+" : "");
      // The bar closes each view, even an empty one, so the number of bars is the number of views.
      // "|Untitled|" is an empty view followed by a view with one element.
      out += "|";
    }
    return out;
  }
  ConfiguredContext unit;
};

// In the last row the view "abc" has element 1 renamed to "B" and element 0 deleted. The rename
// comes first, while 1 still means b, so "aBc" becomes "Bc". The other order would rename c and
// give "bB". The duplicate row also shows a difference from log filters: neither of the two equal
// elements is opened. Numbers past the view or the list change nothing and raise no error.
TEST(ViewEditor, OneElementActionPerClick) {
  const struct {
    const char* label;
    std::vector<const char*> views;
    std::vector<std::pair<const char*, const char*>> form;
    const char* after;
  } cases[] = {
      {"delete", {"ab", "cd"}, {{"delete this subview (1,0).x", "1"}, {"delete this subview (1,0).y", "1"}},
       "ab|d|"},
      {"lower", {"abc"}, {{"lower this subview (0,0).x", "1"}}, "bac|"},
      {"lower the last: nothing", {"ab"}, {{"lower this subview (0,1).x", "1"}}, "ab|"},
      {"duplicate", {"ab"}, {{"duplicate this subview (0,1).x", "1"}, {"duplicate this subview (0,1).y", "1"}},
       "abb|"},
      {"open one", {"ab", "cd"}, {{"expand this subview (1,1).x", "1"}}, "ab|cd+|"},
      {"open all of one view", {"ab", "cd"}, {{"expand every subview (0).x", "1"}}, "a+b+|cd|"},
      {"create in a view without elements; others stay empty", {"", ""},
       {{"duplicate this subview (1,0).x", "1"}}, "|Untitled|"},
      {"an element past the view: nothing", {"a"}, {{"delete this subview (0,5).x", "1"}}, "a|"},
      {"a view past the list: nothing", {"a"}, {{"delete this subview (3,0).x", "1"}}, "a|"},
      {"a renamed element keeps the page's indices before the delete", {"abc"},
       {{"delete this subview (0,0).x", "1"}, {"treevar_view_name_0,1", "B"}}, "Bc|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The actions change the views, so each row starts from newly built ones.
    ViewListForm list(c.views);
    EXPECT_EQ(list.apply(c.form), c.after);
  }
}

}  // namespace
