// The tree editor's form: the posted names of its buttons and property fields
// are read by one grammar (as browsers send them: ".x"/".y" twins, "+" for
// blanks, %XX escapes), and the one action of a click changes the list.
#include "admin/tree_editor.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/config_struct.h"
#include "configured_context.h"
#include "core/tree_object.h"
#include "filters/log_filter.h"
#include "test_context.h"
#include "web/request_record.h"

namespace {

// The map orders the fields by name, not by their place in pairs, so a test that checks several
// results must expect them in name order. A name given twice keeps its last value.
std::map<sstring, sstring> form_of(const std::vector<std::pair<const char*, const char*>>& pairs) {
  std::map<sstring, sstring> form;
  for (const auto& [name, value] : pairs) form[sstring(name)] = sstring(value);
  return form;
}

// Each row posts one form and states every field the reader may set, so a click that lands in the
// wrong field fails as well. An index of -1 means that no button of that kind was clicked. The
// taken column is separate from the indices: it is true when a button name belongs to this list,
// even if the name yields no usable click, as with a lone ".y" twin or an empty "()".
TEST(TreeEditorForm, ButtonNamesAsBrowsersPostThem) {
  const struct {
    const char* label;
    std::vector<std::pair<const char*, const char*>> form;
    int deleted, lowered, duplicated, opened, closed;
    bool open_all, close_all, taken;
  } cases[] = {
      {"delete, both twins", {{"delete this log filter (3).x", "4"}, {"delete this log filter (3).y", "5"}},
       3, -1, -1, -1, -1, false, false, true},
      {"delete, only .y: no click", {{"delete this log filter (3).y", "5"}}, -1, -1, -1, -1, -1,
       false, false, true},
      {"plus for blanks, %28 %29", {{"lower+this+log+filter+%281%29.x", "1"}}, -1, 1, -1, -1, -1,
       false, false, true},
      {"duplicate, image twins", {{"duplicate this log filter (2).x", "1"}, {"duplicate this log filter (2).y", "1"}},
       -1, -1, 2, -1, -1, false, false, true},
      {"expand", {{"expand this log filter (0).x", "1"}}, -1, -1, -1, 0, -1, false, false, true},
      {"collapse", {{"collapse this log filter (5).x", "1"}}, -1, -1, -1, -1, 5, false, false, true},
      {"expand every", {{"expand every log filter.x", "1"}}, -1, -1, -1, -1, -1, true, false, true},
      {"collapse every", {{"collapse+every+log+filter.x", "1"}}, -1, -1, -1, -1, -1, false, true, true},
      {"another list's button", {{"delete this log source (0).x", "1"}}, -1, -1, -1, -1, -1, false,
       false, false},
      {"a number past int", {{"delete this log filter (99999999999).x", "1"}}, -1, -1, -1, -1, -1,
       false, false, true},
      {"no number", {{"delete this log filter ().x", "1"}}, -1, -1, -1, -1, -1, false, false, true},
      {"other fields", {{"cgionly_save", "Save"}, {"ac", "filter"}}, -1, -1, -1, -1, -1, false, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh request for each row lets the defaults show: whatever the reader doesn't set must
    // still be -1 or false.
    TreeEditorRequest request;
    // The reader returns true for all these rows. A button number that can't be read is not an
    // error: "(99999999999)" leaves delete_index at -1 and still counts as an action taken.
    ASSERT_TRUE(read_tree_editor_form(test_context(), form_of(c.form), "logfilter", "log filter",
                                      request));
    EXPECT_EQ(request.delete_index, c.deleted);
    EXPECT_EQ(request.lower_index, c.lowered);
    EXPECT_EQ(request.duplicate_index, c.duplicated);
    EXPECT_EQ(request.open_index, c.opened);
    EXPECT_EQ(request.close_index, c.closed);
    EXPECT_EQ(request.open_all, c.open_all);
    EXPECT_EQ(request.close_all, c.close_all);
    EXPECT_EQ(request.action_taken, c.taken);
  }
}

// A property name is read as "treevar_", the list, the property and the index, with an optional
// second number after a comma. So "treevar_view_type_2,5" gives property "type", index 2 and
// subindex 5. Fields of another list are skipped without an error, which is why four posted fields
// give three properties.
TEST(TreeEditorForm, PropertyNamesGiveElementSubindexAndProperty) {
  TreeEditorRequest request;
  ASSERT_TRUE(read_tree_editor_form(
      test_context(),
      form_of({{"treevar_view_name_1", "Overview"},
               {"treevar_view_type_2,5", "field:page"},
               {"treevar_logfilter_type_0", "ignored: another list"},
               {"treevar%5Fview%5Fshow%5F3", "true"}}),
      "view", "view", request));
  // In the byte order of the posted names: "%5F" before "_".
  ASSERT_EQ(request.properties.size(), 3u);
  // The escaped name comes first because '%' sorts below '_'; the other two follow as "name"
  // before "type". The name is decoded after the sorting, so its place in the result comes from
  // the posted spelling.
  EXPECT_EQ(request.properties[0].name, "show");
  EXPECT_EQ(request.properties[0].index, 3);
  EXPECT_EQ(request.properties[1].name, "name");
  EXPECT_EQ(request.properties[1].index, 1);
  // A subindex of -1 marks a name without a comma, which means the property belongs to the element
  // itself.
  EXPECT_EQ(request.properties[1].subindex, -1);
  EXPECT_STREQ(request.properties[1].value.c_str(), "Overview");
  EXPECT_EQ(request.properties[2].name, "type");
  EXPECT_EQ(request.properties[2].index, 2);
  EXPECT_EQ(request.properties[2].subindex, 5);
  EXPECT_STREQ(request.properties[2].value.c_str(), "field:page");
}

// Unlike a button with an unreadable number, a property of this list without an index makes the
// whole read fail: the call returns false and leaves a raised text in the context.
TEST(TreeEditorForm, PropertyNameWithoutItsIndexIsRefused) {
  thread_struct* ctx = test_context();
  TreeEditorRequest request;
  EXPECT_FALSE(read_tree_editor_form(ctx, form_of({{"treevar_logfilter_type", "x"}}), "logfilter",
                                     "log filter", request));
  EXPECT_NE(take_raised(ctx), "");
}

// The creating function and the type check must agree on the same set of names, so each name is
// put to both.
TEST(TreeEditor, CreateTreeObjectKnowsItsTypes) {
  ConfiguredContext unit;
  for (const char* type :
       {"logfield", "dbfield", "logfilter", "logparsingfilter", "view", "logsource", "scheduledaction"}) {
    SCOPED_TRACE(type);
    TreeObject* element = create_tree_object(unit.ctx(), type);
    ASSERT_NE(element, nullptr);
    EXPECT_TRUE(is_tree_editor_type(type));
    // The element belongs to the caller here and is deleted through its base class pointer, so
    // TreeObject needs a virtual destructor.
    delete element;
  }
  // An unknown name raises an error when an element is asked for, while the type check below just
  // answers false.
  EXPECT_EQ(create_tree_object(unit.ctx(), "nosuchlist"), nullptr);
  EXPECT_NE(take_raised(unit.ctx()), "");
  EXPECT_FALSE(is_tree_editor_type("nosuchlist"));
}

// A unit of work whose log filter list holds filters named by their comment
// text (the then-statement's first parameter), and a posted form.
class FilterListForm {
 public:
  // The order of names is the order of the list, so the number in a button name is a position in
  // names: with {"a", "b", "c"}, "(1)" means "b".
  explicit FilterListForm(const std::vector<const char*>& names) {
    for (const char* name : names) {
      auto* filter = new LogFilter();
      filter->texts[TEXT_THEN_PARAM1] = name;
      unit.config.log_filters->push_back(filter);
    }
  }
  // Applies form; the names in list order, "!" with the raised text on failure.
  std::string apply(const std::vector<std::pair<const char*, const char*>>& form) {
    // apply_tree_editor_form is given only the context and the list's name; it finds the posted
    // fields in the request record, so they must be placed there first.
    request_record(&unit.globals).form_values = form_of(form);
    bool done = apply_tree_editor_form(unit.ctx(), "logfilter");
    std::string names;
    for (TreeObject* element : *unit.config.log_filters) {
      // The cast is unchecked and holds because this list contains nothing but log filters.
      auto* filter = static_cast<LogFilter*>(element);
      // Each name is followed by a space, after the "+" if the filter is open, so the expected
      // texts end in a space: "a b b+ c " is four filters with the third open.
      names += std::string(filter->texts[TEXT_THEN_PARAM1].c_str()) + (filter->expanded ? "+" : "") + " ";
    }
    return done ? names : "!" + take_raised(unit.ctx());
  }
  // Public so that a test can look at the list itself where the text from apply says too little,
  // as for a newly created filter without a name.
  ConfiguredContext unit;
};

// The row that renames and deletes at once fixes the order of work. With the list a, b, the form
// deletes 0 and sets the parameter of 1 to "B". The property must be stored first, while 1 still
// means b, which gives "B ". If the delete came first, 1 would lie past the shortened list and the
// new text would be lost.
TEST(TreeEditor, OneActionPerClickOnTheListOfThePage) {
  const struct {
    const char* label;
    std::vector<const char*> list;
    std::vector<std::pair<const char*, const char*>> form;
    const char* after;  // "+": open; null: one new filter
  } cases[] = {
      {"delete", {"a", "b", "c"}, {{"delete this log filter (1).x", "1"}, {"delete this log filter (1).y", "1"}}, "a c "},
      {"lower", {"a", "b", "c"}, {{"lower this log filter (0).x", "1"}}, "b a c "},
      {"lower the last: nothing", {"a", "b"}, {{"lower this log filter (1).x", "1"}}, "a b "},
      {"duplicate: the copy first, the original open after it", {"a", "b", "c"},
       {{"duplicate this log filter (1).x", "1"}, {"duplicate this log filter (1).y", "1"}}, "a b b+ c "},
      {"create in an empty list", {}, {{"duplicate this log filter (0).x", "1"}}, nullptr},
      {"an index past the list: nothing", {"a"}, {{"delete this log filter (7).x", "1"}}, "a "},
      {"open all", {"a", "b"}, {{"expand every log filter.x", "1"}}, "a+ b+ "},
      {"properties use the page's indices before the delete",
       {"a", "b"}, {{"delete this log filter (0).x", "1"}, {"treevar_logfilter_thenStatementParam1_1", "B"}}, "B "},
      {"a property of an element not in the list: ignored", {"a"},
       {{"treevar_logfilter_thenStatementParam1_5", "x"}, {"treevar_logfilter_thenStatementParam1_-1", "x"}}, "a "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row gets its own list, since the actions change it.
    FilterListForm list(c.list);
    std::string after = list.apply(c.form);
    // A new filter has an empty parameter, so its name can't identify it; the row checks the count
    // and the default type instead.
    if (!c.after) {
      // A new filter has the class defaults: do_b, goto_next_filter, no parameter.
      ASSERT_EQ(list.unit.config.log_filters->size(), 1u);
      EXPECT_EQ(static_cast<LogFilter*>((*list.unit.config.log_filters)[0])->texts[TEXT_TYPE], "do_b");
      continue;
    }
    EXPECT_EQ(after, c.after);
  }
}

}  // namespace
