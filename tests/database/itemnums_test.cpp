// Item tables: numbering in order of first appearance, case folding by the
// field's log field, texts back from numbers, and the roots.
#include "database/itemnums.h"

#include <gtest/gtest.h>

#include <string>

#include "profile_context.h"
#include "database/field_model.h"

namespace {

TEST(ItemTables, NumberTextsOnceAndGiveThemBack) {
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  profile.log_fields({{"page", "page"}, {"user", "flat"}});
  (*profile.config.log_fields)[1]->caseSensitive = 1;
  profile.database_fields({"page", "user"});
  profile.init_database();
  const struct {
    int field;
    const char* text;
    int item;
  } cases[] = {{0, "/Index.html", 2}, {0, "/INDEX.HTML", 2}, {0, "/", 1}, {0, "/a", 3},
               {1, "Bob", 2},         {1, "bob", 3},         {1, "", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(item_exists(ctx, c.field, c.text), c.item <= item_count(ctx, c.field));
    EXPECT_EQ(get_item_number(ctx, c.field, c.text), c.item);
  }
  EXPECT_EQ(item_count(ctx, 0), 3);
  EXPECT_STREQ(get_item_text(ctx, 0, 2), "/Index.html");  // the first spelling stays
  EXPECT_STREQ(get_item_text(ctx, 1, 3), "bob");
  EXPECT_EQ(get_root_item(ctx, 0, 1), 1);
  for (int item : {0, -1, 4}) {
    EXPECT_STREQ(get_item_text(ctx, 0, item), "");
    EXPECT_NE(profile.error().find("Error in src/database/itemnums.cpp:"), std::string::npos) << item;
  }
  EXPECT_FALSE(item_exists(ctx, 2, "/a"));  // no such field
  EXPECT_EQ(get_item_number(ctx, 2, "/a"), 0);
  EXPECT_NE(profile.error(), "");
  profile.globals.field_model->database_initialised = 0;
  EXPECT_EQ(get_root_item(ctx, 0, 1), 0);
  EXPECT_NE(profile.error(), "");
}

}  // namespace
