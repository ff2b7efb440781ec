// The view_info section: written and read back byte for byte (hostile names
// included), "(defaults)", the listing modes, dropped field elements, refused
// layouts, tokens and end words.
#include "reports/view_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "report_model.h"

namespace {

// Tests the view_info section by building views in memory or reading them from text, then
// comparing the profile's view list with what is written back. Views made here go straight into
// the list that the section's reader and writer use, so a test sets up state through the list and
// sees the result of a read there too. A successful read replaces the whole list, except in the
// listing modes, which parse without storing. Errors come back as text from read, or from error
// after a write.
View* add_view(ReportProfile& profile, const char* name, const char* filter) {
  auto* view = new View(profile.ctx());
  view->name = name;
  view->filter = filter;
  view_list(&profile.config).push_back(view);
  return view;
}

TEST(ViewInfoSection, HostileTextsReadBackUnchanged) {
  ReportProfile profile;
  thread_struct* ctx = profile.ctx();
  // Each text strains a different part of the format: quotes and #, a %41 that must not turn into
  // A, a tab and line break, UTF-8, the empty text, an end word told apart only by its trailing
  // space, and the comma that separates shown elements.
  const char* hostile[] = {"say \"hi\" #1", "{PRODUCT_NAME} [x] %41 %", "it's\ta tab\nand a line",
                           "Größe ☃", "", "view_end ", "a,b"};
  for (const char* name : hostile) {
    View* view = add_view(profile, name, "incremental,singlefilter:server response:404");
    view->expanded = 1;
    auto* e = new ReportElement(ctx, "field:page");
    e->label = name;
    e->filter = name;
    e->sort_by = name;
    // The largest 32-bit int, to show that the top of the range is read back without overflow.
    e->max_rows = 2147483647;
    e->expanded = 1;
    // Unknown names stay in the shown list; one the list cannot hold is refused.
    set_element_shown(e, name, true);
    // For the empty name and "a,b" the right side is false, so the last entry must still be one of
    // the defaults.
    EXPECT_EQ(e->shown.back() == name, *name && !strchr(name, ',')) << name;
    view->elements.push_back(e);
    view->elements.push_back(new ReportElement(ctx, "calendar"));
  }
  add_view(profile, "no elements", "inherit");
  // One collapsed view among expanded ones shows that the flag is stored per view.
  view_list(&profile.config)[1]->expanded = 0;
  // An element with nothing shown must stay that way, and not be mistaken for one that asks for
  // the defaults.
  static_cast<View*>(view_list(&profile.config)[2])->elements[0]->shown.clear();
  std::string first = profile.written();
  ASSERT_EQ(profile.error(), "");
  EXPECT_NE(first.find("\"say %22hi%22 %231\""), std::string::npos) << first;
  EXPECT_NE(first.find("  \"no elements\"\n    \"inherit\"\n    collapsed\n    subview_end\n  view_end"),
            std::string::npos) << first;
  std::string views = profile.views();
  // Emptying the list first means that the views compared below can only have come from the text.
  clear_view_list(ctx);
  ASSERT_EQ(profile.read(first), "");
  EXPECT_EQ(profile.views(), views);
  EXPECT_EQ(profile.written(), first);
  EXPECT_TRUE(static_cast<View*>(view_list(&profile.config)[2])->elements[0]->shown.empty());
  // The short form reads back the same too.
  std::string short_form = profile.written(1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(short_form.rfind("vi\n  standard\n", 0), 0u);
  // The list is still full here. If reading added to it, the next comparison would see each view
  // twice.
  ASSERT_EQ(profile.read(short_form), "");
  EXPECT_EQ(profile.written(), first);
}

TEST(ViewInfoSection, ReadingFillsDefaultsAndDropsMissingFields) {
  ReportProfile profile;
  const std::string text =
      "view_info standard\n"
      "  \"Pages\" \"inherit\" Expanded\n"
      "    \"Top\" \"field:page\" \"inherit\" T f page_views \"(defaults)\" 3 4 5 expanded\n"
      "    \"Gone\" \"field:no such field\" \"inherit\" t t entries \"\" 1 1 0 collapsed\n"
      "    \"Mine\" \"overview\" \"nofilters\" false TRUE entries \"ViewTitle,NotAName\" 1 2 0 x\n"
      "    subview_end\n"
      "  view_end\n";
  ASSERT_EQ(profile.read(text), "");
  ASSERT_EQ(view_list(&profile.config).size(), 1u);
  auto* view = static_cast<View*>(view_list(&profile.config)[0]);
  // The word in the text is "Expanded" with a capital, and only the exact lower-case word expands
  // a view. The flags T and TRUE, by contrast, are accepted in either case.
  EXPECT_EQ(view->expanded, 0);
  // Three elements were read, but "Gone" names a field the profile does not have and is dropped
  // without an error.
  ASSERT_EQ(view->elements.size(), 2u);
  ReportElement* top = view->elements[0];
  ReportElement defaults(profile.ctx(), "field:page");
  // "(defaults)" stands for the list a new element of the same type starts with, so it is compared
  // with a fresh one.
  EXPECT_EQ(top->shown, defaults.shown);
  EXPECT_EQ(top->label, "Top");
  EXPECT_EQ(top->show, 1);
  EXPECT_EQ(top->show_offline, 0);
  EXPECT_EQ(top->max_rows, 3);
  EXPECT_EQ(top->max_rows_offline, 4);
  EXPECT_EQ(top->max_depth_offline, 5);
  EXPECT_EQ(top->expanded, 1);
  ReportElement* mine = view->elements[1];
  ASSERT_EQ(mine->shown.size(), 2u);
  EXPECT_EQ(mine->shown[1], "NotAName");
  // An unknown name is kept in the list, so that it is not lost on writing, yet it does not count
  // as shown.
  EXPECT_FALSE(is_element_shown(mine, "NotAName"));

  // Listing modes leave the list alone but still report errors.
  ASSERT_EQ(profile.read("vi standard view_end", CONFIG_MODE_PROFILE_SCAN), "");
  ASSERT_EQ(profile.read("vi standard \"x\" \"inherit\" collapsed subview_end view_end",
                         CONFIG_MODE_LOG_FORMAT_SCAN), "");
  EXPECT_EQ(view_list(&profile.config).size(), 1u);
  // The word yes is not a valid flag. The listing mode must still parse the elements to notice it.
  EXPECT_NE(profile.read("vi standard \"x\" \"inherit\" collapsed \"e\" \"overview\" \"f\" yes",
                         CONFIG_MODE_PROFILE_SCAN), "");
  EXPECT_EQ(view_list(&profile.config).size(), 1u);
  // Anywhere else an empty section empties the list.
  ASSERT_EQ(profile.read("view_info standard view_end"), "");
  EXPECT_TRUE(view_list(&profile.config).empty());
}

TEST(ViewInfoSection, BadSectionsKeepTheViewsReadBefore) {
  ReportProfile profile;
  const struct {
    const char* text;
    const char* message_part;
  } cases[] = {
      {"vi compact view_end", "Invalid layout for view info in test profile"},
      {"vi standard \"ok\" \"inherit\" collapsed subview_end \"bad\" \"inherit\" collapsed "
       "\"e\" \"overview\" \"f\" yes t entries \"\" 1 1 0 collapsed subview_end view_end",
       "yes"},
      {"vi standard \"ok\" \"inherit\" collapsed subview_end \"bad\" \"inherit\" collapsed "
       "\"e\" \"overview\" \"f\" t t entries \"\" -1 1 0 collapsed subview_end view_end",
       "-1"},
      {"vi standard \"ok\" \"inherit\" collapsed subview_end \"bad\" \"inherit\"", "end"},
  };
  // A bad layout is refused before the list is touched, so "before" stays. In the other cases the
  // list has already been emptied and "ok" completed when the error comes, so "ok" is kept and the
  // half-read "bad" is not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    clear_view_list(profile.ctx());
    add_view(profile, "before", "inherit");
    std::string message = profile.read(c.text);
    EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
    std::string names;
    for (TreeObject* item : view_list(&profile.config)) names += static_cast<View*>(item)->name.c_str() + std::string(";");
    EXPECT_EQ(names, std::string(c.message_part).starts_with("Invalid layout") ? "before;" : "ok;");
  }
}

TEST(ViewInfoSection, EndWordsAreRefusedWhenWritten) {
  ReportProfile profile;
  add_view(profile, "view_end", "inherit");
  // A view named exactly like the end word makes the writer return no text at all, rather than a
  // section cut short.
  EXPECT_EQ(profile.written(), "");
  EXPECT_NE(profile.error().find("view_end"), std::string::npos);
  clear_view_list(profile.ctx());
  View* view = add_view(profile, "fine", "inherit");
  view->elements.push_back(new ReportElement(profile.ctx(), "overview"));
  view->elements[0]->label = "subview_end";
  EXPECT_EQ(profile.written(), "");
  // The longer word is looked for because "view_end" is part of it, and the message of the first
  // refusal would not contain it.
  EXPECT_NE(profile.error().find("subview_end"), std::string::npos);
}

}  // namespace
