// Sub-item lists: refused relations, removals (single, subtree and grouped),
// the hierarchy file written and read back byte for byte, the older file name,
// an update's sub-items written beside the file,
// grouped removal staying linear on a large field, and the sub-items a
// feeding thread keeps until it adds them.
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/subitems.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "database/field_roles.h"
#include "database/writer_state.h"
#include "profile_context.h"

namespace {

namespace fs = std::filesystem;

class SubitemProfile : public ProfileContext {
 public:
  SubitemProfile() {
    log_fields({{"page", "page"}, {"user", "flat"}});
    database_fields({"page", "user"});
    init_database();
    globals.field_model->database_directory = (scratch.path() + "/").c_str();
  }
  // Items "i2" .. "i<n>" in the flat field.
  void items(int n) {
    for (int i = 2; i <= n; i++) item(1, ("i" + std::to_string(i)).c_str());
  }
  ScratchDir scratch;
};

TEST(Subitems, RefusedRelationsAndRemovals) {
  SubitemProfile profile;
  thread_struct* ctx = profile.ctx();
  profile.items(10);
  EXPECT_TRUE(add_subitem(ctx, 1, -1, -1));
  EXPECT_TRUE(add_subitem(ctx, 1, 3, 3));
  EXPECT_EQ(profile.error(), "");
  const int refused[][2] = {{0, 2}, {2, -1}, {-1, 2}, {2, 0}};
  for (const auto& pair : refused) {
    EXPECT_FALSE(add_subitem(ctx, 1, pair[0], pair[1]));
    EXPECT_NE(profile.error(), "");
  }
  // 1 -> 2 -> {3, 4 -> {5, 6}}, 1 -> 7
  for (auto [p, c] : std::vector<std::pair<int, int>>{{1, 2}, {2, 3}, {2, 4}, {4, 5}, {4, 6}, {1, 7}})
    ASSERT_TRUE(add_subitem(ctx, 1, p, c));
  EXPECT_FALSE(remove_subitem(ctx, 1, 2, 7, 1));
  EXPECT_NE(profile.error(), "");
  EXPECT_EQ(subitems_of(ctx, 1, 2), (std::vector<int>{3, 4}));
  EXPECT_TRUE(remove_from_hierarchy(ctx, 1, 1, 2, 0));
  EXPECT_EQ(subitems_of(ctx, 1, 1), (std::vector<int>{7}));
  for (int i : {2, 4}) EXPECT_FALSE(has_subitems(ctx, 1, i));
  EXPECT_EQ(item_count(ctx, 1), 10);  // the items themselves stay
}

TEST(Subitems, GroupedRemovalRebuildsEachParentOnce) {
  SubitemProfile profile;
  thread_struct* ctx = profile.ctx();
  profile.items(20);
  for (int c = 2; c <= 10; c++) ASSERT_TRUE(add_subitem(ctx, 1, 1, c));
  for (int c = 11; c <= 20; c++) ASSERT_TRUE(add_subitem(ctx, 1, 2 + (c % 3), c));
  // A pair whose item is not below its parent changes nothing.
  EXPECT_FALSE(remove_many_from_hierarchy(ctx, 1, {{1, 5}, {1, 11}}));
  EXPECT_NE(profile.error(), "");
  EXPECT_EQ(count_subitems(ctx, 1, 1), 9);
  EXPECT_TRUE(remove_many_from_hierarchy(ctx, 1, {{1, 9}, {1, 3}, {1, 2}, {3, 13}, {1, 3}}));
  EXPECT_EQ(subitems_of(ctx, 1, 1), (std::vector<int>{4, 5, 6, 7, 8, 10}));
  EXPECT_FALSE(has_subitems(ctx, 1, 2));
  EXPECT_FALSE(has_subitems(ctx, 1, 3));
  EXPECT_EQ(subitems_of(ctx, 1, 4), (std::vector<int>{11, 14, 17, 20}));
}

TEST(Subitems, HierarchyFileRoundTripsAndOlderNameIsRead) {
  SubitemProfile profile;
  thread_struct* ctx = profile.ctx();
  profile.items(300);
  for (int c = 2; c <= 300; c++) ASSERT_TRUE(add_subitem(ctx, 1, c < 100 ? 1 : c % 7 + 2, c));
  ASSERT_TRUE(write_subitems_file(ctx, 1)) << profile.error();
  std::string path = profile.scratch.file("hierarchy_dbfield1");
  std::string bytes = read_whole_file(path);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes[0], 5);  // version byte
  std::vector<std::vector<int>> before;
  for (int i = 1; i <= 300; i++) before.push_back(subitems_of(ctx, 1, i));
  init_subitems(ctx);
  EXPECT_EQ(count_subitems(ctx, 1, 1), 0);
  ASSERT_TRUE(read_subitems_file(ctx, 1)) << profile.error();
  for (int i = 1; i <= 300; i++) EXPECT_EQ(subitems_of(ctx, 1, i), before[size_t(i - 1)]);
  ASSERT_TRUE(write_subitems_file(ctx, 1));
  EXPECT_EQ(read_whole_file(path), bytes);

  // The older name is read when the current one is missing.
  write_whole_file(profile.scratch.file("subusers"), bytes);
  std::remove(path.c_str());
  init_subitems(ctx);
  ASSERT_TRUE(read_subitems_file(ctx, 1)) << profile.error();
  EXPECT_EQ(subitems_of(ctx, 1, 1), before[0]);
  std::remove(profile.scratch.file("subusers").c_str());
  EXPECT_FALSE(read_subitems_file(ctx, 1));
  std::string message = profile.error();
  EXPECT_NE(message.find("subusers"), std::string::npos) << message;
  // A damaged file is refused with a message, not a crash.
  write_whole_file(path, bytes.substr(0, bytes.size() / 2));
  EXPECT_FALSE(read_subitems_file(ctx, 1));
  EXPECT_NE(profile.error(), "");
}

// An update reads only the sub-items added since the hierarchy file was
// written whole and writes them beside it, leaving the file (the live
// database's, linked into the rebuild) as it was; readers see the whole
// hierarchy; once the changes would pass an eighth of the file, the file is
// written whole and the changes go.
TEST(Subitems, AnUpdateWritesItsSubitemsBesideTheHierarchyFile) {
  SubitemProfile profile;
  thread_struct* ctx = profile.ctx();
  profile.items(400);
  for (int c = 2; c <= 300; c++) ASSERT_TRUE(add_subitem(ctx, 1, c % 9 + 2, c));
  ASSERT_TRUE(write_subitems_file(ctx, 1)) << profile.error();
  std::string path = profile.scratch.file("hierarchy_dbfield1");
  std::string changes = path + "_changes";
  std::string whole = read_whole_file(path);
  std::vector<std::vector<int>> expected;
  for (int i = 1; i <= 400; i++) expected.push_back(subitems_of(ctx, 1, i));
  auto add = [&](int parent, int child) {
    ASSERT_TRUE(add_subitem(ctx, 1, parent, child));
    std::vector<int>& list = expected[size_t(parent - 1)];
    if (std::find(list.begin(), list.end(), child) == list.end()) {
      list.push_back(child);
      std::sort(list.begin(), list.end());
    }
  };
  auto expect_whole = [&](const char* when) {
    SCOPED_TRACE(when);
    init_subitems(ctx);
    ASSERT_TRUE(read_subitems_file(ctx, 1)) << profile.error();
    for (int i = 1; i <= 400; i++) EXPECT_EQ(subitems_of(ctx, 1, i), expected[size_t(i - 1)]) << i;
  };
  DatabaseWriterState* state = writer_state(ctx);
  state->rebuilding = state->carried_live = true;
  for (int round = 1; round <= 2; round++) {
    SCOPED_TRACE(round);
    init_subitems(ctx);
    ASSERT_TRUE(read_subitem_changes(ctx, 1)) << profile.error();
    // New sub-items, one the file holds, one the changes hold after round 1.
    for (auto [parent, child] : std::vector<std::pair<int, int>>{{300 + round, 310 + round}, {2, 9}, {1, 320}})
      add(parent, child);
    ASSERT_TRUE(write_subitems_file(ctx, 1)) << profile.error();
    EXPECT_EQ(read_whole_file(path), whole) << "the hierarchy file was rewritten";
    EXPECT_TRUE(fs::exists(changes));
    expect_whole("read back");
  }
  // A reader during an update sees the whole hierarchy with what was added.
  init_subitems(ctx);
  ASSERT_TRUE(read_subitem_changes(ctx, 1)) << profile.error();
  ASSERT_TRUE(add_subitem(ctx, 1, 5, 330));
  std::vector<int> with_new = expected[4];
  with_new.push_back(330);
  EXPECT_EQ(subitems_of(ctx, 1, 5), with_new);
  EXPECT_EQ(subitems_of(ctx, 1, 301), expected[300]);
  // Many changes: the file is written whole, the changes file goes.
  init_subitems(ctx);
  ASSERT_TRUE(read_subitem_changes(ctx, 1)) << profile.error();
  for (int c = 301; c <= 400; c++) add(c - 290, c);
  ASSERT_TRUE(write_subitems_file(ctx, 1)) << profile.error();
  EXPECT_NE(read_whole_file(path), whole);
  EXPECT_FALSE(fs::exists(changes));
  expect_whole("folded");
  state->rebuilding = state->carried_live = false;

  // A damaged changes file is refused with its name.
  write_whole_file(changes, std::string("\x01\x00\x00\x00\x02\x00\x00", 7));
  init_subitems(ctx);
  EXPECT_FALSE(read_subitems_file(ctx, 1));
  std::string message = profile.error();
  EXPECT_NE(message.find("hierarchy_dbfield1_changes"), std::string::npos) << message;
}

// Expiry of many items of one huge parent list: each parent is rebuilt once,
// so 100,000 removals cost about what 10,000 do (a rebuild per removal would
// take hours on a list of 1,000,000).
static double thread_cpu_seconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

TEST(Subitems, RemovingManySubitemsStaysLinear) {
  auto seconds_to_remove = [](int removals) {
    SubitemProfile profile;
    thread_struct* ctx = profile.ctx();
    const int count = 1000000;
    for (int c = 2; c <= count + 1; c++) add_subitem(ctx, 1, 1, c);
    std::vector<std::pair<int, int>> pairs;
    int step = count / removals;
    for (int c = 2; int(pairs.size()) < removals; c += step) pairs.push_back({1, c});
    // The thread's own processor time: what other programs run meanwhile
    // does not count.
    double start = thread_cpu_seconds();
    EXPECT_TRUE(remove_many_from_hierarchy(ctx, 1, pairs)) << profile.error();
    double seconds = thread_cpu_seconds() - start;
    EXPECT_EQ(count_subitems(ctx, 1, 1), count - removals);
    EXPECT_EQ(subitems_of(ctx, 1, 1)[0], 3);
    return seconds;
  };
  double small = seconds_to_remove(10000), large = seconds_to_remove(100000);
  EXPECT_LT(large, 20 * small + 0.5) << small << " s for 10k, " << large << " s for 100k";
}

// Runs step on a thread of its own with a context of the profile.
void on_other_thread(SubitemProfile& profile, const std::function<void(thread_struct*)>& step) {
  std::thread([&] {
    thread_struct own(&profile.globals, &profile.config);
    step(&own);
  }).join();
}

TEST(Subitems, KeptSubitemsReachTheListsWhenTheirThreadAddsThem) {
  SubitemProfile profile;
  thread_struct* ctx = profile.ctx();
  profile.items(10);
  // What a thread keeps, the lists hold once it adds them (as a feeding
  // thread does before it ends), also after other threads' additions.
  on_other_thread(profile, [](thread_struct* own) {
    for (int c : {5, 3, 9}) ASSERT_TRUE(add_subitem(own, 1, 1, c));
    ASSERT_TRUE(add_subitem(own, 0, 1, 2));
    ASSERT_TRUE(add_kept_subitems(own));
  });
  ASSERT_TRUE(add_subitem(ctx, 1, 1, 4));
  EXPECT_EQ(subitems_of(ctx, 1, 1), (std::vector<int>{3, 4, 5, 9}));
  EXPECT_EQ(subitems_of(ctx, 0, 1), (std::vector<int>{2}));
  // Kept for lists made anew meanwhile: dropped, never added to the new ones.
  on_other_thread(profile, [&](thread_struct* own) {
    ASSERT_TRUE(add_subitem(own, 1, 1, 6));
    init_subitems(ctx);
    ASSERT_TRUE(add_kept_subitems(own));
  });
  EXPECT_EQ(subitems_of(ctx, 1, 1), std::vector<int>{});
  EXPECT_EQ(profile.error(), "");
}

}  // namespace
