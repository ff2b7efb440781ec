// Field limits from item numbers and limit texts: entries by number and by
// text, the redundancy of roots and repeats, and the entries that are errors.
#include "database/field_limit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "database/item_labels.h"
#include "database/post_config_setup.h"
#include "profile_context.h"

namespace {

// The root is item 1, so the three pages added below become items 2, 3 and 4, and the numbers in
// the table rest on that order.
TEST(FieldLimits, LimitTextsGiveTheirItems) {
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  profile.log_fields({{"page", "page"}});
  profile.database_fields({"page"});
  profile.init_database();
  for (const char* page : {"/a/", "/a/b.html", "/c.html"}) profile.item(0, page);
  // A root beside another entry is dropped, even when that entry finds no item: "/new.html;*1"
  // gives an empty list, not the root. A number that is negative or beyond the last item, such as
  // -4 or 99, becomes the root, while 0 is an error. One faulty entry empties the whole limit, so
  // "*2;*x" does not keep item 2.
  const struct {
    const char* text;
    std::vector<unsigned> items;
    bool error;
  } cases[] = {
      {"", {}, false},           {"*3", {3}, false},
      {"*3;*3", {3}, false},     {"*1;*3", {3}, false},
      {"*3;*1", {3}, false},     {"*3;", {3}, false},
      {"*1", {1}, false},        {"*99", {1}, false},
      {"*-4", {1}, false},       {"/c.html;*2", {4, 2}, false},
      {"/new.html", {}, false},  // never added to the field
      {"/new.html;*4", {4}, false},
      {"/new.html;*1", {}, false},
      {"*3;*2", {2}, false},     // /a/b.html lies below /a/
      {"*2;*3;*4", {2, 4}, false},
      {"matches:/a/*", {2}, false},  // /a/b.html lies below /a/
      {"matches:/a+/*", {}, false},
      {"*0", {}, true},          {"*", {}, true},
      {"*2;*x", {}, true},       {"regexp:^/a/", {2}, false},
      {"regexp:[", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<FieldLimit> limit(FieldLimit::FieldLimit_pattern(ctx, 0, c.text));
    // An error must not carry over to the next case: "regexp:^/a/" follows three failing texts and
    // still expects an empty message.
    EXPECT_EQ(profile.error() != "", c.error);
    EXPECT_EQ(limit->items, c.items);
  }
  EXPECT_EQ(item_count(ctx, 0), 4);
  std::unique_ptr<FieldLimit> none(FieldLimit::FieldLimit_item(ctx, 0, 0));
  EXPECT_NE(profile.error().find("Error in src/database/field_limit.cpp:"), std::string::npos);
  EXPECT_EQ(none->item_count(), 0u);
}

TEST(FieldLimits, PatternOverManyItemsCostsNoTemporaryMemory) {
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  profile.log_fields({{"page", "page"}});
  profile.database_fields({"page"});
  profile.init_database();
  // About 600,000 bytes of item texts: several pools if each copy stayed.
  for (int i = 0; i < 3000; i++)
    profile.item(0, ("/" + std::string(200, 'p') + std::to_string(i)).c_str());
  // Adding the pages may itself use temporary strings, so the reset comes first and the byte count
  // taken next is a baseline for the match alone.
  temp_string_reset(ctx);
  unsigned long held = temp_string_bytes_held(ctx);
  std::unique_ptr<FieldLimit> limit(FieldLimit::FieldLimit_pattern(ctx, 0, "regexp:99$"));
  EXPECT_EQ(profile.error(), "");
  // The texts end in their index, so two final nines occur once in each hundred of the 3000 pages.
  // None of these pages lies below another, so none is dropped as redundant.
  EXPECT_EQ(limit->items.size(), 30u);  // 99, 199 ... 2999
  EXPECT_EQ(temp_string_bytes_held(ctx), held);
}

// Wildcards match their characters literally except "*" and "?"; an
// expression that makes the matcher give up is an error, not a hang.
TEST(FieldLimits, WildcardsAreLiteralAndHostileExpressionsStop) {
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  profile.log_fields({{"page", "page"}});
  profile.database_fields({"page"});
  profile.init_database();
  // A run of 3000 letters can be split into ones, twos and threes in an enormous number of ways,
  // and as no x follows it, a backtracking matcher would go on trying them.
  std::string long_page(3000, 'a');
  for (const char* page : {"/a+b", "/aab", "/(x)|y{2}", "/x", long_page.c_str()}) profile.item(0, page);
  // Read as a regular expression, "/a+b" would find "/aab" (item 3) instead of item 2, and
  // "(x)|y{2}" would find "/x" (item 5) as well. The second text lacks the leading slash, so a
  // wildcard may also match inside a page.
  const std::pair<const char*, std::vector<unsigned>> wildcards[] = {
      {"matches:/a+b", {2}}, {"matches:(x)|y{2}", {4}}, {"matches:/a?b", {2, 3}}};
  for (const auto& [text, items] : wildcards) {
    std::unique_ptr<FieldLimit> limit(FieldLimit::FieldLimit_pattern(ctx, 0, text));
    EXPECT_EQ(profile.error(), "") << text;
    EXPECT_EQ(limit->items, items) << text;
  }
  std::unique_ptr<FieldLimit> hostile(
      FieldLimit::FieldLimit_pattern(ctx, 0, "regexp:(a|aa|aaa)*(b|c)*x$"));
  EXPECT_NE(profile.error().find("takes too long to match"), std::string::npos);
  EXPECT_TRUE(hostile->items.empty());
}

// Text forms, comparison and broadening on a page field and a date field.
TEST(FieldLimits, TextFormsSummariesAndBroadening) {
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  profile.log_fields({{"page", "page"}, {"date/time", "date/time"}});
  profile.database_fields({"page", "date/time"});
  create_derived_log_fields(ctx);
  map_standard_database_fields(ctx);
  profile.init_database();
  for (const char* page : {"/a/", "/a/b/", "/a/b/x.html", "/c/", "/c/y.html", "/z.html", "/a/q.html"})
    profile.item(0, page);
  std::vector<int> days;
  for (const char* day : {"01/Dec/2026 __:__:__", "02/Dec/2026 __:__:__", "03/Dec/2026 __:__:__",
                          "05/Dec/2026 __:__:__"})
    days.push_back(profile.item(1, day));
  auto limit = [&](int field, const char* text) {
    return std::unique_ptr<FieldLimit>(FieldLimit::FieldLimit_pattern(ctx, field, text));
  };
  EXPECT_EQ(limit(0, "*4;*6")->descriptor_text(), "*4;*6");
  EXPECT_EQ(limit(0, "matches:/a/*")->descriptor_text(), "matches:page:/a/*");
  EXPECT_EQ(limit(0, "regexp:^/c")->descriptor_text(), "regexp:page:^/c");
  EXPECT_EQ(limit(0, "")->descriptor_text(), "");
  EXPECT_EQ(limit(0, "*4")->description_text(true), "/a/b/x.html");
  EXPECT_EQ(limit(0, "matches:/a/*")->description_text(false), "matches /a/*");
  EXPECT_TRUE(limit(0, "*4;*6")->equals(*limit(0, "*4;*6")));
  EXPECT_FALSE(limit(0, "*4;*6")->equals(*limit(0, "*6;*4")));
  // The root alone allows everything and so is no limit; an empty list allows nothing and is one.
  EXPECT_FALSE(limit(0, "*1")->is_limited(true));
  EXPECT_TRUE(limit(0, "")->is_limited(true));

  // Summaries: three pages, then days 1 to 3 and 5 as one range and one day.
  EXPECT_EQ(std::string(limit(0, "*4;*6;*7")->summary_text().c_str()),
            " on  /a/b/x.html,\n /c/y.html,\n  or /z.html");
  std::string labels[4];
  for (int i = 0; i < 4; i++) {
    sstring label;
    format_item_label(label, ctx, 1, get_item_text(ctx, 1, days[size_t(i)]));
    labels[i] = label.c_str();
  }
  // The days go in as 5, 2, 1, 3, so the range appears only if the summary puts them in order. The
  // missing 4 December ends the range and leaves the last day on its own.
  std::string text = "*" + std::to_string(days[3]) + ";*" + std::to_string(days[1]) + ";*" +
                     std::to_string(days[0]) + ";*" + std::to_string(days[2]);
  EXPECT_EQ(std::string(limit(1, text.c_str())->summary_text().c_str()),
            " during  " + labels[0] + " - " + labels[2] + ",\n " + labels[3]);
  EXPECT_EQ(std::string(limit(0, "*1")->summary_text().c_str()), "(no filter)");
  EXPECT_EQ(std::string(limit(0, "matches:<b>")->summary_text().c_str()),
            " with page matching \"<b>\" ");
  EXPECT_EQ(profile.error(), "");

  // Broadening: one page to its folder, two pages to their common folder,
  // pages without one to the root.
  const struct {
    const char* text;
    unsigned broadened;
  } broadening[] = {{"*4", 3}, {"*4;*8", 2}, {"*4;*6", 1}, {"*7", 1}, {"*1", 1}, {"", 1}};
  for (const auto& b : broadening) {
    std::unique_ptr<FieldLimit> l = limit(0, b.text);
    // This is read before the broadening, which replaces the items it depends on. A single item
    // represents itself, as 4 does for "*4"; otherwise the result is the item that broadening
    // gives, such as 2 for "*4;*8".
    EXPECT_EQ(l->representative_item(), l->items.size() == 1 ? l->items[0] : b.broadened) << b.text;
    // Broadening succeeds even with nowhere to go: the root stays the root, and an empty list
    // becomes the root.
    EXPECT_TRUE(l->broaden_to_superitems()) << b.text;
    EXPECT_EQ(l->items, std::vector<unsigned>{b.broadened}) << b.text;
  }
  EXPECT_EQ(item_count(ctx, 0), 8);
  EXPECT_EQ(profile.error(), "");
}

}  // namespace
