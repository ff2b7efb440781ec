// Page descriptors: the constructors, limit replacement, copies, equality and
// the text form.
#include "database/page_descriptor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "database/field_limit.h"
#include "profile_context.h"

namespace {

// Three fields with six items each, enough for limits such as *5;*7 to name items that exist. The
// constructors, setters and as_text are then checked against one another through the text form.
class PageDescriptors : public testing::Test {
 protected:
  void SetUp() override {
    profile.log_fields({{"page", "page"}, {"hostname", "host"}, {"referrer", "flat"}});
    profile.database_fields({"page", "hostname", "referrer"});
    profile.init_database();
    for (const char* page : {"/a.html", "/b.html", "/c.html", "/d.html", "/e.html", "/f.html"})
      profile.item(0, page);
    // Item 1 is the root that stands for no limit, so the added hosts are numbered from 2: x is
    // *2, w is *5 and u is *7.
    for (const char* host : {"x", "y", "z", "w", "v", "u"}) profile.item(1, host);
  }
  ProfileContext profile;
};

TEST_F(PageDescriptors, CopiesCompareAndWriteTheirLimits) {
  thread_struct* ctx = profile.ctx();
  PageDescriptor unlimited(ctx);
  EXPECT_EQ(unlimited.as_text(), "*1,*1,*1,");
  PageDescriptor copy(unlimited);
  EXPECT_TRUE(copy.equals(unlimited));
  copy.set_field_limit(1, FieldLimit::FieldLimit_item(ctx, 1, 3));
  EXPECT_FALSE(copy.equals(unlimited));
  copy.set_field_limit_pattern(1, "*5;*7");
  EXPECT_EQ(copy.as_text(), "*1,*5;*7,*1,");
  // The pattern is given without a field, and the written form adds the field's name.
  copy.set_field_limit_pattern(0, "matches:/a*");
  EXPECT_EQ(copy.as_text(), "matches:page:/a*,*5;*7,*1,");

  // The first n fields copied; the others unlimited.
  PageDescriptor none(ctx, 0, copy);
  EXPECT_TRUE(none.equals(unlimited));
  PageDescriptor first_two(ctx, 2, copy);
  EXPECT_EQ(first_two.as_text(), "matches:page:/a*,*5;*7,*1,");
  unlimited.assign(copy);
  EXPECT_TRUE(unlimited.equals(copy));
  copy.set_field_limit_pattern(1, "*2");
  EXPECT_FALSE(unlimited.equals(copy));  // assign made copies of its own

  // One item for each of the three fields, in field order; the constructor is given no length.
  const int items[] = {2, 3, 4};
  PageDescriptor single(ctx, items);
  EXPECT_EQ(single.as_text(), "*2,*3,*4,");
  EXPECT_EQ(profile.error(), "");
}

TEST_F(PageDescriptors, AnUnknownItemSelectsNothingAndAddsNothing) {
  thread_struct* ctx = profile.ctx();
  PageDescriptor page(ctx);
  page.set_field_limit_pattern(0, "/not-there.html");
  EXPECT_EQ(profile.error(), "");
  // An empty limit is not the same as no limit: it is written as nothing before the comma, while
  // an unlimited field is written as *1.
  EXPECT_EQ(page.field_limit(0)->item_count(), 0u);
  EXPECT_EQ(page.as_text(), ",*1,*1,");
  // The root and the six pages; the failed lookup created no item.
  EXPECT_EQ(item_count(ctx, 0), 7);
}

}  // namespace
