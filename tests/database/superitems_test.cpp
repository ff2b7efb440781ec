// Hierarchy walks: the levels and level texts of every kind of field, with and
// without pruning limits, the parent table answering repeated walks, the
// ancestry test, and sub-item relations recorded once.
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/superitems.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <thread>
#include <vector>

#include "database/field_roles.h"
#include "database/subitems.h"
#include "database/value_memo.h"
#include "profile_context.h"

namespace {

enum Field { PAGE, HOST, URL, DATE_TIME, USER, TREE, PEER };

class HierarchyProfile : public ProfileContext {
 public:
  HierarchyProfile() {
    log_fields({{"page", "page"},
                {"host", "host"},
                {"url", "url"},
                {"date_time", "date/time"},
                {"user", "flat"},
                {"tree", "hierarchical"},
                {"peer", "host"}});
    auto& logs = *config.log_fields;
    logs[PAGE]->hierarchyDividers = "/?";
    logs[HOST]->hierarchyDividers = ".";
    logs[HOST]->leftToRightHierarchy = 0;
    logs[URL]->hierarchyDividers = "/";
    logs[TREE]->hierarchyDividers = ":";
    logs[PEER]->hierarchyDividers = ".";
    logs[PEER]->leftToRightHierarchy = 0;
    database_fields({"page", "host", "url", "date_time", "user", "tree", "peer"});
    globals.field_roles->entry_field_indices[page_database_field] = PAGE;
    globals.field_roles->derived_field_indices[host_log_field] = HOST;
    init_database();
  }
  DatabaseFieldInfo* field(int n) { return (*globals.field_model->database_fields)[size_t(n)]; }
  void limits(int n, int top, int bottom, int include) {
    field(n)->suppressTop = top;
    field(n)->suppressBottom = bottom;
    field(n)->includeBottom = include;
  }
  // "level:text" of every kept level, bottom up, separated by " | ".
  std::string walk(int n, const char* value, bool record = true, bool apply_limits = true) {
    SuperItems* w = superitems_for_field(ctx(), n, value, record, apply_limits);
    EXPECT_NE(w, nullptr) << error();
    std::string out;
    for (int item = w->item_number(); item != -1; w->next(), item = w->item_number()) {
      EXPECT_GT(item, 0) << error();
      if (!out.empty()) out += " | ";
      // The root is item 1 whatever its level text.
      if (w->level() == 0) {
        EXPECT_EQ(item, 1);
      }
      out += w->level() == 0 ? std::string("0") : std::to_string(w->level()) + ":" + w->level_text();
    }
    w->rewind();
    return out;
  }
};

TEST(SuperItems, WorkedExamplesGiveTheirLevels) {
  const struct {
    int field;
    const char* value;
    int top, bottom, include, omit_ip;
    const char* levels;
  } cases[] = {
      {PAGE, "/dir1/dir2/dir3/page.html", 0, 0, 0, 0,
       "4:/dir1/dir2/dir3/page.html | 3:/dir1/dir2/dir3/ | 2:/dir1/dir2/ | 1:/dir1/ | 0"},
      {PAGE, "/dir1/dir2/dir3/page.html", 2, 3, 0, 0, "3:/dir1/dir2/dir3/ | 0"},
      {PAGE, "/dir1/dir2/dir3/page.html", 0, 2, 1, 0,
       "4:/dir1/dir2/dir3/page.html | 2:/dir1/dir2/ | 1:/dir1/ | 0"},
      {HOST, "x.y.z", 0, 0, 0, 0, "3:x.y.z | 2:.y.z | 1:.z | 0"},
      {HOST, "10.1.2.3", 0, 0, 0, 0, "4:10.1.2.3 | 3:10.1.2. | 2:10.1. | 1:10. | 0"},
      // Repeated level texts of a gathered IP number are walked once.
      {HOST, "10.1.2.3", 0, 0, 0, 1, "4:10.1.2.3 | 1:IP Numbers | 0"},
      {HOST, "10.1.2.3", 0, 2, 0, 1, "2:10.1.2.3 | 1:IP Numbers | 0"},
      {HOST, "x.y.z", 0, 0, 0, 1, "3:x.y.z | 2:.y.z | 1:.z | 0"},
      // A host field besides the profile's own (a firewall's other address)
      // splits its IP numbers left to right too, its names right to left.
      {PEER, "192.0.2.3", 0, 0, 0, 0, "4:192.0.2.3 | 3:192.0.2. | 2:192.0. | 1:192. | 0"},
      {PEER, "x.y.z", 0, 0, 0, 0, "3:x.y.z | 2:.y.z | 1:.z | 0"},
      {URL, "http://h/dir/page.html", 0, 0, 0, 0,
       "4:http://h/dir/page.html | 3:http://h/dir/ | 2:http://h/ | 1:http:// | 0"},
      {DATE_TIME, "05/Jan/2003 14:32:10", 0, 0, 0, 0,
       "6:05/Jan/2003 14:32:10 | 5:05/Jan/2003 14:32:__ | 4:05/Jan/2003 14:__:__ | "
       "3:05/Jan/2003 __:__:__ | 2:__/Jan/2003 __:__:__ | 1:__/___/2003 __:__:__ | 0"},
      {DATE_TIME, "05/Jan/2003 14:32:10", 2, 4, 0, 0,
       "4:05/Jan/2003 14:__:__ | 3:05/Jan/2003 __:__:__ | 0"},
      // Edge cases.
      {PAGE, "/dir1/dir2/", 0, 0, 0, 0, "2:/dir1/dir2/ | 1:/dir1/ | 0"},
      {PAGE, "//a", 0, 0, 0, 0, "1://a | 0"},
      {PAGE, "", 0, 0, 0, 0, "0"},
      // An empty value is the root's own text: it counts at the root alone,
      // never twice.
      {HOST, "", 0, 0, 0, 0, "0"},
      {USER, "", 0, 0, 0, 0, "0"},
      {USER, "bob", 3, 1, 0, 0, "1:bob | 0"},
      {DATE_TIME, "__/Jan/2003 __:__:__", 0, 0, 0, 0,
       "2:__/Jan/2003 __:__:__ | 1:__/___/2003 __:__:__ | 0"},
      {DATE_TIME, "05/Jan/2003", 0, 0, 0, 0, "0"},
      // Left to right, the first character is a boundary that merges with a
      // divider right after it.
      {TREE, "a:b:c", 0, 0, 0, 0, "2:a:b:c | 1:a:b: | 0"},
      {TREE, ":a:b:c", 0, 0, 0, 0, "3::a:b:c | 2::a:b: | 1::a: | 0"},
  };
  for (const auto& c : cases) {
    HierarchyProfile profile;
    profile.limits(c.field, c.top, c.bottom, c.include);
    profile.config.omit_ip_numbers_from_host_hierarchy = c.omit_ip;
    SCOPED_TRACE(c.value);
    EXPECT_EQ(profile.walk(c.field, c.value), c.levels);
    // A second walk answers from the parent table with the same levels.
    EXPECT_EQ(profile.walk(c.field, c.value), c.levels);
  }
}

TEST(SuperItems, DepthWithoutLimitsAndDeepValues) {
  HierarchyProfile profile;
  profile.limits(PAGE, 1, 2, 0);
  auto w = make_superitems(profile.ctx(), PAGE, "/dir1/dir2/dir3/page.html", false, false);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->level(), 4);
  EXPECT_EQ(w->debug_text().rfind("SuperItems[dbfieldnum=0; itemvalue=/dir1/dir2/dir3/page.html; "
                                  "level=4; superitemsArraySize: ", 0), 0u);
  EXPECT_NE(w->debug_text().find("; numLevels: 6; computeSubitems: 0; previousSuperitemNum: -1; "
                                 "alwaysIncludeLeaves: 0; currentSuperitem: "
                                 "/dir1/dir2/dir3/page.html\n"),
            std::string::npos);
  std::string deep;
  for (int i = 0; i < 120; i++) deep += "/d" + std::to_string(i);
  int levels = 0;
  SuperItems* s = superitems_for_field(profile.ctx(), PAGE, deep.c_str(), true, true);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->level(), 2);  // limits apply to the reusable walk
  s = superitems_for_field(profile.ctx(), PAGE, deep.c_str(), true, false);
  for (int item = s->item_number(); item != -1; s->next(), item = s->item_number()) levels++;
  EXPECT_EQ(levels, 121);
  EXPECT_GE(superitems_max_depth(), 121);
  EXPECT_EQ(profile.error(), "");
}

TEST(SuperItems, SubitemRelationsAndAncestry) {
  HierarchyProfile profile;
  thread_struct* ctx = profile.ctx();
  profile.walk(PAGE, "/a/b/c.html");
  profile.walk(PAGE, "/a/b/c.html");
  profile.walk(PAGE, "/a/d.html");
  profile.walk(PAGE, "/x/y.html");
  int a = profile.item(PAGE, "/a/"), b = profile.item(PAGE, "/a/b/");
  int c = profile.item(PAGE, "/a/b/c.html"), d = profile.item(PAGE, "/a/d.html");
  int x = profile.item(PAGE, "/x/");
  EXPECT_EQ(subitems_of(ctx, PAGE, 1), (std::vector<int>{a, x}));
  EXPECT_EQ(subitems_of(ctx, PAGE, a), (std::vector<int>{b, d}));
  EXPECT_EQ(subitems_of(ctx, PAGE, b), (std::vector<int>{c}));
  EXPECT_EQ(count_subitems(ctx, PAGE, a), 2);
  EXPECT_EQ(item_hierarchy_word(ctx, PAGE, c), uint32_t(b));
  const struct {
    int ancestor, item;
    bool expected;
  } cases[] = {{c, c, true}, {1, c, true}, {a, c, true}, {b, c, true},
               {x, c, false}, {d, c, false}, {c, a, false}, {1, x, true}};
  for (const auto& t : cases) EXPECT_EQ(is_superitem_of(ctx, PAGE, t.ancestor, t.item), t.expected);
  EXPECT_FALSE(is_superitem_of(ctx, PAGE, 1, 9999));
  EXPECT_NE(profile.error(), "");
  EXPECT_EQ(superitems_for_field(ctx, -1, "x", false, true), nullptr);
  EXPECT_NE(profile.error(), "");
}

// The item of every level of value's walk, bottom up; parents looked up in
// memo first when one is given.
std::vector<int> walk_items(thread_struct* ctx, int field, const char* value, ValueMemo* memo) {
  SuperItems* w = superitems_for_field(ctx, field, value, true, true);
  EXPECT_NE(w, nullptr);
  if (!w) return {};
  if (memo) w->use_parent_memo(memo);
  std::vector<int> items;
  for (int n = w->item_number(); n != -1; w->next(), n = w->item_number()) items.push_back(n);
  return items;
}

// A thread's memo of parents only saves lookups: walks with it find the same
// items, parents and sub-item lists as walks without, whether a parent is new,
// met before by a sibling or a cousin, or itself walked as a value.
TEST(SuperItems, ParentMemoFindsTheItemsOfTheTable) {
  const struct {
    int field;
    const char* value;
  } values[] = {{PAGE, "/a/b/c.html"}, {PAGE, "/a/b/d.html"}, {PAGE, "/a/"},        {PAGE, "/a/e.html"},
                {PAGE, "/a/b/"},       {HOST, "www.example.com"}, {HOST, "mail.example.com"},
                {HOST, "10.1.2.3"},    {HOST, "10.1.2.4"},    {HOST, "example.com"},  {URL, "http://s/x/y"},
                {URL, "http://s/x/z"}, {TREE, "k:l:m"},       {TREE, "k:l:n"},
                {DATE_TIME, "01/Dec/2026 10:11:12"}, {DATE_TIME, "02/Dec/2026 10:11:12"}};
  HierarchyProfile with, without;
  ValueMemo memos[TREE + 1];
  // One profile after the other: a thread keeps the sub-items of one only.
  std::vector<std::vector<int>> found;
  for (const auto& v : values) found.push_back(walk_items(with.ctx(), v.field, v.value, &memos[v.field]));
  ASSERT_TRUE(add_kept_subitems(with.ctx())) << with.error();
  for (size_t i = 0; i < std::size(values); i++)
    EXPECT_EQ(found[i], walk_items(without.ctx(), values[i].field, values[i].value, nullptr)) << values[i].value;
  ASSERT_TRUE(add_kept_subitems(without.ctx())) << without.error();
  for (int field = PAGE; field <= TREE; field++) {
    ASSERT_EQ(item_count(with.ctx(), field), item_count(without.ctx(), field));
    for (int item = 1; item <= item_count(with.ctx(), field); item++) {
      EXPECT_EQ(item_hierarchy_word(with.ctx(), field, item), item_hierarchy_word(without.ctx(), field, item));
      EXPECT_EQ(subitems_of(with.ctx(), field, item), subitems_of(without.ctx(), field, item));
    }
  }
  EXPECT_GT(memos[PAGE].size(), 0u);
}

// A walk is set to a new value by other callers too (limits, expiry): the
// parent memo one caller gave must not serve them.
TEST(SuperItems, ParentMemoServesOneValue) {
  HierarchyProfile profile;
  thread_struct* ctx = profile.ctx();
  ValueMemo stale;
  stale.add("/a/", 999);  // no item of the table
  walk_items(ctx, PAGE, "/y.html", &stale);  // no parent below the root
  std::vector<int> items = walk_items(ctx, PAGE, "/a/b.html", nullptr);
  ASSERT_EQ(items.size(), 3u) << profile.error();
  EXPECT_EQ(items[1], profile.item(PAGE, "/a/"));
}

// Several feeding threads walk new values at once while the item table and
// its parent table grow: every parent recorded is the right one and every
// relation is listed.
TEST(SuperItems, ConcurrentWalksKeepParentsRight) {
  HierarchyProfile profile;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      thread_struct ctx(&profile.globals, &profile.config);
      for (int i = 0; i < 3000; i++) {
        std::string value = "/t" + std::to_string(t) + "/d" + std::to_string(i % 40) + "/p" +
                            std::to_string(i) + ".html";
        SuperItems* w = superitems_for_field(&ctx, PAGE, value.c_str(), true, true);
        ASSERT_NE(w, nullptr);
        for (int n = w->item_number(); n != -1; w->next(), n = w->item_number()) ASSERT_GT(n, 0);
        w->rewind();
      }
      // As a feeding thread does before it ends.
      ASSERT_TRUE(add_kept_subitems(&ctx));
    });
  }
  for (std::thread& thread : threads) thread.join();
  thread_struct* ctx = profile.ctx();
  for (int t = 0; t < 4; t++) {
    for (int i = 0; i < 3000; i += 7) {
      std::string dir = "/t" + std::to_string(t) + "/d" + std::to_string(i % 40) + "/";
      int leaf = profile.item(PAGE, (dir + "p" + std::to_string(i) + ".html").c_str());
      int parent = profile.item(PAGE, dir.c_str());
      ASSERT_EQ(item_hierarchy_word(ctx, PAGE, leaf), uint32_t(parent));
      std::vector<int> below = subitems_of(ctx, PAGE, parent);
      ASSERT_TRUE(std::find(below.begin(), below.end(), leaf) != below.end());
    }
  }
  EXPECT_EQ(item_count(ctx, PAGE), 1 + 4 * (1 + 40 + 3000));
}

}  // namespace
