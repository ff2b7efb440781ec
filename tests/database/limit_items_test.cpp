// The items a field limit stands for, on a database the real program built
// from a generated log: limit texts with repeats, roots, items below others
// and patterns select the hits of the log lines they name, whether counted
// at once, over their expanded items or over their leaf masks; coverage;
// the summary of days 1-3 and 5; and broadening until the totals grow.
#include "database/limit_items.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/date_convert.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/hit_queries.h"
#include "database/item_labels.h"
#include "database/itemnums.h"
#include "database/subitems.h"
#include "reports/built_report_database.h"

namespace {

constexpr size_t kAny = ~size_t(0);

bool under(const std::string& page, const char* folder) { return page.rfind(folder, 0) == 0; }

// Whether the example profile counts the line as a page view. The hits of its
// other files (pictures, style sheets, scripts, documents) are tallied on
// their folder only (tally_hits_on_directories_only), so only page views
// reach the bottom-level items.
bool page_view(const LogLine& line) {
  for (const char* end : {".jpeg", ".jpg", ".gif", ".png", ".css", ".swf", ".pdf", ".js", ".class"}) {
    std::string tail(end);
    const std::string& page = line.page;
    if (page.size() >= tail.size() && page.compare(page.size() - tail.size(), tail.size(), tail) == 0)
      return false;
  }
  return true;
}

class LimitItemsTest : public SharedReportDatabase<1500, 7> {
 protected:
  thread_struct* ctx() { return db->ctx(); }

  // "*N" of the item text in field; fails the test when the log lacks it.
  std::string item_ref(int field, const char* text) {
    int item = find_item_number(ctx(), field, text);
    EXPECT_GT(item, 0) << text;
    return "*" + std::to_string(item);
  }
  std::unique_ptr<FieldLimit> limit(int field, const std::string& text) {
    return std::unique_ptr<FieldLimit>(FieldLimit::FieldLimit_pattern(ctx(), field, text.c_str()));
  }
  // The hits of the whole database limited on field to items.
  uint64_t hits_of(int field, const std::vector<unsigned>& items) {
    uint64_t hits = 0;
    for (unsigned item : items) {
      PageDescriptor page(ctx());
      page.set_field_limit(field, FieldLimit::FieldLimit_item(ctx(), field, item));
      hits += count_hits(ctx(), &page).hits;
    }
    return hits;
  }
  uint64_t hits_of(int field, const FieldLimit& limit) {
    PageDescriptor page(ctx());
    page.set_field_limit(field, limit.copy());
    return count_hits(ctx(), &page).hits;
  }
  uint64_t log_lines(const std::function<bool(const LogLine&)>& match) {
    uint64_t n = 0;
    for (const LogLine& line : db->log) n += match(line) ? 1 : 0;
    return n;
  }
};

// Every way of naming the same pages selects the same items; the hits of the
// limit and of its expanded items are those of the log lines it names, and
// those of its leaf mask the page views among them; the limit covers each of
// its leaves and no leaf outside.
TEST_F(LimitItemsTest, LimitTextsSelectTheHitsOfTheLinesTheyName) {
  int page = db->field("page");
  std::string support = item_ref(page, "/support/"), faq = item_ref(page, "/support/faq/"),
              blog = item_ref(page, "/blog/"), css = item_ref(page, "/css/"),
              team = item_ref(page, "/support/faq/team.html");
  auto in_support = [](const LogLine& l) { return under(l.page, "/support/"); };
  const struct {
    std::string text;
    std::function<bool(const LogLine&)> match;
    size_t items;  // the limit's items after repeats, roots and items below others go
  } cases[] = {
      {support, in_support, 1},
      {support + ";" + support, in_support, 1},
      {"*1;" + support, in_support, 1},
      {support + ";*1", in_support, 1},
      {faq + ";" + support, in_support, 1},
      {support + ";", in_support, 1},
      {"*1", [](const LogLine&) { return true; }, 1},
      {blog + ";" + support,
       [](const LogLine& l) { return under(l.page, "/blog/") || under(l.page, "/support/"); }, 2},
      {css, [](const LogLine& l) { return under(l.page, "/css/"); }, 1},
      {team + ";" + faq, [](const LogLine& l) { return under(l.page, "/support/faq/"); }, 1},
      {"matches:/support/faq/*", [](const LogLine& l) { return under(l.page, "/support/faq/"); }, 1},
      {"matches:/css/*", [](const LogLine& l) { return under(l.page, "/css/"); }, 1},
      {"matches:*.php", [](const LogLine& l) { return l.page.find(".php") != std::string::npos; },
       kAny},
      {"regexp:^/(blog|news)/",
       [](const LogLine& l) { return under(l.page, "/blog/") || under(l.page, "/news/"); }, 2},
      {"regexp:\\.PDF$", [](const LogLine&) { return false; }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<FieldLimit> l = limit(page, c.text);
    ASSERT_EQ(db->error(), "");
    if (c.items != kAny) {
      EXPECT_EQ(l->item_count(), c.items);
    }
    uint64_t want = log_lines(c.match);
    EXPECT_EQ(hits_of(page, *l), want);

    std::vector<unsigned> expanded = expanded_limit_items(ctx(), *l);
    EXPECT_EQ(expanded_limit_count(ctx(), *l), expanded.size());
    if (l->item_count() == 1) {
      // The item's children, ascending; every page lies below one of them.
      for (size_t i = 0; i < expanded.size(); i++) {
        EXPECT_TRUE(is_superitem_of(ctx(), page, int(l->first_item()), int(expanded[i])));
        EXPECT_NE(expanded[i], l->first_item());
        if (i > 0) {
          EXPECT_LT(expanded[i - 1], expanded[i]);
        }
      }
      // The hits tallied on the folder itself are on none of its children.
      std::string folder = get_item_text(ctx(), page, int(l->first_item()));
      EXPECT_EQ(hits_of(page, expanded), log_lines([&](const LogLine& line) {
                  return c.match(line) &&
                         (page_view(line) || line.page.substr(0, line.page.rfind('/') + 1) != folder);
                }));
    } else {
      EXPECT_EQ(expanded, l->items);
    }

    std::vector<char> mask = limit_leaf_mask(ctx(), *l);
    ASSERT_EQ(mask.size(), size_t(item_count(ctx(), page)) + 2);
    std::vector<unsigned> leaves;
    for (size_t item = 0; item < mask.size(); item++)
      if (mask[item]) leaves.push_back(unsigned(item));
    EXPECT_EQ(hits_of(page, leaves),
              log_lines([&](const LogLine& l) { return c.match(l) && page_view(l); }));
    for (unsigned leaf = 1; leaf <= unsigned(item_count(ctx(), page)); leaf++) {
      std::unique_ptr<FieldLimit> one(FieldLimit::FieldLimit_item(ctx(), page, leaf));
      if (count_subitems(ctx(), page, int(leaf)) != 0) continue;
      EXPECT_EQ(limit_covers(ctx(), *l, *one), mask[leaf] != 0) << leaf;
    }
    ASSERT_EQ(db->error(), "");
  }
}

TEST_F(LimitItemsTest, CoverageOfEmptyLimitsAndOfSeveralItems) {
  int page = db->field("page");
  std::string support = item_ref(page, "/support/"), faq = item_ref(page, "/support/faq/"),
              blog = item_ref(page, "/blog/");
  const struct {
    std::string outer, inner;
    bool covers;
  } cases[] = {
      {"*1", support, true},          {support, faq, true},
      {faq, support, false},          {blog + ";" + faq, faq, true},
      {blog + ";" + faq, support, false},
      {support, blog + ";" + faq, false},
      {"regexp:^$", "", true},        // nothing covers nothing
      {"", "", true},
      {"", support, false},            // a limit that selects nothing admits no page
      {support, "regexp:^/nowhere", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outer + " covers " + c.inner);
    EXPECT_EQ(limit_covers(ctx(), *limit(page, c.outer), *limit(page, c.inner)), c.covers);
    EXPECT_EQ(db->error(), "");
  }
}

// Days 1, 2, 3 and 5 of the log's month: one range and one day in words, the
// hits of those days' lines however they are counted.
TEST_F(LimitItemsTest, SummaryOfDaysAndTheirHits) {
  int date = db->field("date/time");
  std::vector<unsigned> days;
  std::vector<std::string> labels;
  for (const char* day : {"05/Sep/2024", "01/Sep/2024", "03/Sep/2024", "02/Sep/2024"}) {
    unsigned found = 0;
    for (int item = 1; item <= item_count(ctx(), date) && !found; item++) {
      sstring text = get_item_text(ctx(), date, item);
      if (is_day_date_item(text) && std::string(text.c_str()).rfind(day, 0) == 0) found = unsigned(item);
    }
    ASSERT_NE(found, 0u) << day;
    days.push_back(found);
  }
  std::string text;
  for (unsigned day : days) text += "*" + std::to_string(day) + ";";
  std::unique_ptr<FieldLimit> l = limit(date, text);
  ASSERT_EQ(l->items, days);
  auto label_of = [&](unsigned item) {
    sstring label;
    format_item_label(label, ctx(), date, get_item_text(ctx(), date, int(item)));
    return std::string(label.c_str());
  };
  EXPECT_EQ(std::string(l->summary_text().c_str()),
            " during  " + label_of(days[1]) + " - " + label_of(days[2]) + ",\n " + label_of(days[0]));
  uint64_t want = log_lines([](const LogLine& line) {
    std::string day = line.date.substr(0, 11);
    return day == "01/Sep/2024" || day == "02/Sep/2024" || day == "03/Sep/2024" || day == "05/Sep/2024";
  });
  EXPECT_EQ(hits_of(date, *l), want);
  EXPECT_EQ(hits_of(date, expanded_limit_items(ctx(), *l)), want);
  std::vector<char> mask = limit_leaf_mask(ctx(), *l);
  std::vector<unsigned> leaves;
  for (size_t item = 0; item < mask.size(); item++)
    if (mask[item]) leaves.push_back(unsigned(item));
  std::vector<unsigned> sorted_days = days;
  std::sort(sorted_days.begin(), sorted_days.end());
  EXPECT_EQ(leaves, sorted_days);  // the profile keeps dates down to the day
  EXPECT_EQ(hits_of(date, leaves), want);
  EXPECT_EQ(db->error(), "");
}

// A page narrowed to one page broadens folder by folder until its totals
// grow: up to the nearest folder with more lines in the log than the page.
TEST_F(LimitItemsTest, BroadeningStopsWhereTheTotalsGrow) {
  int page = db->field("page");
  const struct {
    const char* item;
    const char* broadened;  // the folder where the hits grow
    int result;
  } cases[] = {
      {"/support/faq/team.html", "/support/faq/", 1},
      {"/support/faq/", "/support/", 1},
      {"/docs/manual.pdf", "/docs/", 1},  // its hits are tallied on its folder
      {"/", "/", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    PageDescriptor narrowed(ctx());
    narrowed.set_field_limit_pattern(page, item_ref(page, c.item).c_str());
    ASSERT_EQ(db->error(), "");
    EXPECT_EQ(broaden_until_totals_change(ctx(), &narrowed, page), c.result);
    ASSERT_EQ(db->error(), "");
    const FieldLimit* broadened = narrowed.field_limit(page);
    ASSERT_EQ(broadened->item_count(), 1u);
    EXPECT_STREQ(get_item_text(ctx(), page, int(broadened->first_item())), c.broadened);
    EXPECT_EQ(count_hits(ctx(), &narrowed).hits,
              log_lines([&](const LogLine& l) { return under(l.page, c.broadened); }));
  }
}

}  // namespace
