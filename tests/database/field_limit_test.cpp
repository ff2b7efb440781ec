// Field limits from item numbers and limit texts: entries by number and by
// text, the redundancy of roots and repeats, and the entries that are errors.
#include "database/field_limit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "profile_context.h"

namespace {

TEST(FieldLimits, LimitTextsGiveTheirItems) {
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  profile.log_fields({{"page", "page"}});
  profile.database_fields({"page"});
  profile.init_database();
  for (const char* page : {"/a/", "/a/b.html", "/c.html"}) profile.item(0, page);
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
      {"/new.html", {5}, false},  // added to the field
      {"*0", {}, true},          {"*", {}, true},
      {"*2;*x", {}, true},       {"regexp:^/a/", {2, 3}, false},
      {"regexp:[", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<FieldLimit> limit(FieldLimit::FieldLimit_pattern(ctx, 0, c.text));
    EXPECT_EQ(profile.error() != "", c.error);
    EXPECT_EQ(limit->items, c.items);
  }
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
  temp_string_reset(ctx);
  unsigned long held = temp_string_bytes_held(ctx);
  std::unique_ptr<FieldLimit> limit(FieldLimit::FieldLimit_pattern(ctx, 0, "regexp:99$"));
  EXPECT_EQ(profile.error(), "");
  EXPECT_EQ(limit->items.size(), 30u);  // 99, 199 ... 2999
  EXPECT_EQ(temp_string_bytes_held(ctx), held);
}

}  // namespace
