// Views: the tree editor's property changes, copies, the shown test and the
// editable rows.
#include "core/globals_struct.h"
#include "reports/view.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "report_model.h"

namespace {

// A view of two elements: a page table and an overview.
std::unique_ptr<View> two_element_view(ReportProfile& profile) {
  // The view is not put in the profile's list, so the returned pointer is its only owner.
  auto view = std::make_unique<View>(profile.ctx());
  view->name = "Pages";
  // The labels are left alone, and later tests count on their default, "Untitled".
  view->elements.push_back(new ReportElement(profile.ctx(), "field:page"));
  view->elements.push_back(new ReportElement(profile.ctx(), "overview"));
  return view;
}

TEST(Views, TreeEditorPropertiesChangeOnlyWhatTheyName) {
  ReportProfile profile;
  thread_struct* ctx = profile.ctx();
  std::unique_ptr<View> view = two_element_view(profile);
  // The cases form one sequence on one view, each starting from what the earlier ones left, so
  // their order matters. That is why "show" at -1 still reads "Renamed", and why the last filter
  // case can check three filters at once.
  const struct {
    const char* property;
    const char* value;
    // An index of -1 means the view itself, and 0 or 1 one of its elements. Any other index, such
    // as 2 or -7, must change nothing and raise no error.
    int index;
    // Reads back the one value a case is about, as text, so that numbers, flags and names share a
    // table. The values also show how form input is parsed: only "true" sets a flag, "by visitors"
    // loses its first word, "25 rows" gives 25, "none" gives 0, and a number too large stops at
    // 2147483647.
    std::function<std::string(const View&)> read;
    const char* expected;
  } cases[] = {
      {"name", "Renamed", -1, [](const View& v) { return std::string(v.name.c_str()); }, "Renamed"},
      {"show", "x", -1, [](const View& v) { return std::string(v.name.c_str()); }, "Renamed"},
      {"name", "Top pages", 0, [](const View& v) { return std::string(v.elements[0]->label.c_str()); }, "Top pages"},
      {"show", "True", 0, [](const View& v) { return std::to_string(v.elements[0]->show); }, "0"},
      {"show", "true", 0, [](const View& v) { return std::to_string(v.elements[0]->show); }, "1"},
      {"showOffline", "1", 0, [](const View& v) { return std::to_string(v.elements[0]->show_offline); }, "0"},
      {"sortBy", "by visitors", 0, [](const View& v) { return std::string(v.elements[0]->sort_by.c_str()); }, "visitors"},
      {"maxTableRows", "25 rows", 0, [](const View& v) { return std::to_string(v.elements[0]->max_rows); }, "25"},
      {"maxTableRowsOffline", "none", 0, [](const View& v) { return std::to_string(v.elements[0]->max_rows_offline); }, "0"},
      {"maxDepthOffline", "99999999999999", 0, [](const View& v) { return std::to_string(v.elements[0]->max_depth_offline); }, "2147483647"},
      // Forms made for an older list may name elements that are gone.
      {"name", "lost", 2, [](const View& v) { return std::to_string(v.elements.size()); }, "2"},
      {"name", "lost", -7, [](const View& v) { return std::string(v.elements[1]->label.c_str()); }, "Untitled"},
      {"toggleviewelement", "", 1, [](const View& v) { return std::to_string(v.elements[1]->shown.size()); }, "6"},
      {"toggleviewelement", "view title", 1,
       [](const View& v) { return std::to_string(is_element_shown(v.elements[1], "ViewTitle")); }, "1"},
      {"toggleviewelement", "ViewTitle", 1,
       [](const View& v) { return std::to_string(is_element_shown(v.elements[1], "ViewTitle")); }, "0"},
      {"toggleviewelement", "ViewTitle,RowNumbers", 1, [](const View& v) { return std::to_string(v.elements[1]->shown.size()); }, "6"},
      {"type", "Top hostnames", 1, [](const View& v) { return std::string(v.elements[1]->type.c_str()); }, "field:hostname"},
      {"type", "Calendar", 1, [](const View& v) { return std::string(v.elements[1]->type.c_str()); }, "calendar"},
      // The stored filters the filters editor hands back, of the view and of one element.
      {"filter", "*1,*4,", -1, [](const View& v) { return std::string(v.filter.c_str()); }, "*1,*4,"},
      {"filter", "inherit", 1, [](const View& v) { return std::string(v.elements[1]->filter.c_str()); }, "inherit"},
      {"filter", "nofilters", 0, [](const View& v) {
         return std::string(v.filter.c_str()) + "|" + v.elements[0]->filter.c_str() + "|" + v.elements[1]->filter.c_str();
       }, "*1,*4,|nofilters|inherit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.property) + "=" + c.value);
    view->set_property(ctx, c.property, c.value, c.index);
    // Odd input is absorbed quietly in all these cases; the unknown type after the loop is the one
    // that raises an error.
    EXPECT_EQ(profile.error(), "");
    EXPECT_EQ(c.read(*view), c.expected);
  }
  view->set_property(ctx, "type", "no such type", 1);
  EXPECT_NE(profile.error().find("src/reports/view.cpp:"), std::string::npos);
  // The element does not keep its former type, "calendar", when the new one is refused: the type
  // is left empty.
  EXPECT_EQ(view->elements[1]->type, "");
}

TEST(Views, ACopyHasElementsOfItsOwn) {
  ReportProfile profile;
  std::unique_ptr<View> view = two_element_view(profile);
  view->expanded = 1;
  // clone hands back a new object that the caller must delete, hence the smart pointer. It is
  // typed as the base class, so the cast below is needed to reach the elements.
  std::unique_ptr<TreeObject> copy(view->clone());
  auto* copied = static_cast<View*>(copy.get());
  EXPECT_EQ(copied->name, "Pages");
  EXPECT_EQ(copied->expanded, 1);
  ASSERT_EQ(copied->elements.size(), 2u);
  // If the copy shared its elements with the source, this change would show up in the source's
  // label too.
  copied->set_property(profile.ctx(), "name", "changed", 0);
  EXPECT_EQ(view->elements[0]->label, "Untitled");
  EXPECT_NE(copied->elements[0], view->elements[0]);
}

TEST(Views, ShownElementsDependOnTheOutput) {
  ReportProfile profile;
  thread_struct* ctx = profile.ctx();
  View empty(ctx);
  // A view without elements has nothing to show, whatever the output.
  EXPECT_FALSE(has_shown_element(ctx, &empty));
  auto view = std::make_unique<View>(ctx);
  view->elements.push_back(new ReportElement(ctx, "session_paths"));  // offline: hidden
  // The same view gives both answers as this flag changes, so the test is made afresh for each
  // output and not stored in the view.
  profile.globals.live_output = 1;
  EXPECT_TRUE(has_shown_element(ctx, view.get()));
  profile.globals.live_output = 0;
  EXPECT_FALSE(has_shown_element(ctx, view.get()));
  profile.globals.live_output = 1;
}

TEST(Views, EditableFieldsAreRowsOfTheTreeEditorShape) {
  ReportProfile profile;
  std::unique_ptr<View> view = two_element_view(profile);
  std::vector<EditableField> rows = view->editable_fields(profile.ctx());
  // The view's own row is its name alone; the rows of its elements come from
  // element_editable_fields.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_STREQ(rows[0].name, "name");
  EXPECT_EQ(rows[0].kind, EditableField::Text);
  EXPECT_EQ(rows[0].value, "Pages");
  std::string shape;
  // Folds the rows into one text, so that a single comparison covers their order, names, values
  // and kinds. An integer row adds its range, as in maxTableRows=10[0..2147483647], a flag adds a
  // question mark, and a text row adds nothing.
  for (const EditableField& row : element_editable_fields(view->elements[0])) {
    shape += std::string(row.name) + "=" + row.value;
    if (row.kind == EditableField::Integer)
      shape += "[" + std::to_string(row.minimum) + ".." + std::to_string(row.maximum) + "]";
    if (row.kind == EditableField::Flag) shape += "?";
    shape += " ";
  }
  // The names are the ones set_property accepts, so a renamed row would no longer match the
  // property it edits.
  EXPECT_EQ(shape,
            "name=Untitled type=field:page sortBy=page_views "
            "maxTableRows=10[0..2147483647] maxTableRowsOffline=10[0..2147483647] "
            "maxDepthOffline=0[0..2147483647] show=true? showOffline=true? ");
}

}  // namespace
