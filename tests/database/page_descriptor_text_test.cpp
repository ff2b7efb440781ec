// Page descriptor texts: positional items, named-field forms, whole-text
// forms, the recent-day forms on the date/time field, the visitor-id guard
// and the errors that stop a parse.
#include "core/process_record.h"
#include "database/page_descriptor_text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "database/field_limit.h"
#include "database/page_descriptor.h"
#include "database/post_config_setup.h"
#include "profile_context.h"

namespace {

// Database fields page, hostname, date/time and visitor id, with a few items.
class PageDescriptorTextTest : public testing::Test {
 protected:
  void SetUp() override {
    profile.log_fields({{"page", "page"},
                        {"hostname", "host"},
                        {"date/time", "date/time"},
                        {"visitor id", "visitorid"}});
    profile.database_fields({"page", "hostname", "date/time", "visitor id"});
    create_derived_log_fields(profile.ctx());
    map_standard_database_fields(profile.ctx());
    profile.init_database();
    for (const char* page : {"/docs/a.html", "/docs/b.html", "/old/docs/c.html", "/index.html"})
      profile.item(0, page);
    for (const char* host : {"x", "example.com"}) profile.item(1, host);
    profile.item(3, "v1");
    page = make_page_descriptor(profile.ctx());
    ASSERT_EQ(profile.error(), "");
  }
  void TearDown() override { set_process_clock(saved_clock); }

  // Every field limited to item 2, then the text parsed; the limits as
  // "*a;*b" per field joined by ",", followed by " ! " and the error when one
  // stopped the parse.
  std::string parse(const char* text) {
    for (int field = 0; field < 4; field++)
      page->set_field_limit(field, FieldLimit::FieldLimit_item(profile.ctx(), field, 2));
    parse_page_descriptor(profile.ctx(), page.get(), sstring(text));
    std::string error = profile.error();
    std::string limits;
    for (int field = 0; field < 4; field++) {
      if (field) limits += ",";
      std::string items;
      for (unsigned item : page->field_limit(field)->items)
        items += (items.empty() ? "*" : ";*") + std::to_string(item);
      limits += items;
    }
    return error.empty() ? limits : limits + " ! " + error;
  }
  // The date item of the day (or, with month set, the month) that is days
  // days before the clock, in local time, added to the date/time field.
  int date_item(int days, bool month = false) {
    time_t when = process_clock() - days * 86400;
    struct tm t = {};
    localtime_r(&when, &t);
    char text[40];
    strftime(text, sizeof text, month ? "__/%b/%Y __:__:__" : "%d/%b/%Y __:__:__", &t);
    return profile.item(2, text);
  }

  ProfileContext profile;
  PageDescriptorOwner page{nullptr, nullptr};
  int saved_clock = process_clock();
};

struct Case {
  const char* text;
  const char* limits;
};

TEST_F(PageDescriptorTextTest, PositionalAndNamedItems) {
  const Case cases[] = {
      {"", "*1,*1,*1,*1"},
      {"incremental", "*1,*1,*1,*1"},
      {"incremental,incremental", "*2,*2,*2,*2"},
      {"incremental,root", "*2,*1,*2,*2"},
      {"/index.html,,*1", "*5,,*1,*1"},
      {"root,nofilter,*9", "*1,*1,*1,*1"},
      {"*2;*3,*2;*1;*2", "*2;*3,*2,*1,*1"},
      {"regexp:page:^/docs/,x", "*2;*3,*2,*1,*1"},
      {"matches:page:/docs/*", "*2;*3;*4,*1,*1,*1"},
      {"matches:hostname:nothing*", "*1,,*1,*1"},
      {"singlefilter:hostname:x,*1", "*1,*2,*1,*1"},
      {"singlelimit:path:/docs/b.html", "*3,*1,*1,*1"},
      {"allroots", "*1,*1,*1,*1"},
      {"*1,*1,*1,*1,extra,items", "*1,*1,*1,*1"},
      {"incremental,x,incremental,*1", "*2,*2,*2,*1"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.limits) << c.text;
  // "((default))" is "{default}"; a text the field does not hold selects
  // nothing and never becomes an item.
  EXPECT_EQ(parse("((default))"), ",*1,*1,*1");
  profile.item(0, "{default}");
  EXPECT_EQ(parse("((default))"), "*6,*1,*1,*1");
  EXPECT_EQ(item_count(profile.ctx(), 0), 6);
}

TEST_F(PageDescriptorTextTest, ApparentRootsOfNofilters) {
  profile.config.apparent_root_page_descriptor = make_page_descriptor(profile.ctx());
  profile.config.apparent_root_page_descriptor->set_field_limit(
      1, FieldLimit::FieldLimit_item(profile.ctx(), 1, 3));
  profile.config.apparent_root_page_descriptor->set_field_limit_pattern(0, "matches:/nowhere/*");
  EXPECT_EQ(parse("nofilters"), "*1,*3,*1,*1");
  // Only the whole text means the apparent roots; an item is an item text.
  EXPECT_EQ(parse("root,nofilters"), "*1,,*1,*1");
  profile.item(1, "nofilters");
  EXPECT_EQ(parse("root,nofilters"), "*1,*4,*1,*1");
}

TEST_F(PageDescriptorTextTest, ErrorsStopTheParseAndKeepEarlierLimits) {
  const Case cases[] = {
      {"singlefilter:page",
       "*1,*1,*1,*1 ! Incorrect formatting in page descriptor: singlefilter:page"},
      {"root,matches:page", "*1,*1,*1,*1 ! Incorrect formatting in filter: matches:page"},
      {"root,x,regexp:page", "*1,*2,*1,*1 ! Incorrect formatting in regexp filter: regexp:page"},
      {"singlelimit:nosuch:x",
       "*1,*1,*1,*1 ! Unknown database field name in page descriptor: nosuch"},
      {"singlefilter:{ERROR_READ_FILE}:x",
       "*1,*1,*1,*1 ! Unknown database field name in page descriptor: {ERROR_READ_FILE}"},
      {"*1,*1,*1,*1", "*1,*1,*1,*1"},
      {"*1,*1,*1,v1",
       "*1,*1,*1,*1 ! The filter \"v1\" limits the visitor id field, which cannot "
       "be filtered; use \"nofilter\" for that field."},
      {"*1,*1,*1,nofilter", "*1,*1,*1,*1"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.limits) << c.text;
  std::string bad = parse("regexp:page:(");
  EXPECT_EQ(bad.substr(0, 18), ",*1,*1,*1 ! Unable") << bad;  // the failed limit stays
  std::string long_pattern = "regexp:page:" + std::string(MAX_LIMIT_REGEXP_LENGTH + 1, 'a');
  EXPECT_EQ(parse(long_pattern.c_str()),
            ",*1,*1,*1 ! A regular expression of the report filter has 2001 characters; at most "
            "2000 are allowed.");
}

TEST_F(PageDescriptorTextTest, RecentDaysYesterdayAndLastMonth) {
  struct tm january = {};
  january.tm_year = 104;
  january.tm_mon = 0;
  january.tm_mday = 15;
  january.tm_hour = 12;
  set_process_clock(int(mktime(&january)));
  EXPECT_EQ(parse("recentdays:3"),
            "*1,*1,*1,*1 ! recentdays: None of the last 3 days could be found in the database");
  EXPECT_EQ(parse("yesterday"),
            "*1,*1,*1,*1 ! recentdays: None of the last 1 days could be found in the database");
  EXPECT_EQ(parse("lastmonth"),
            "*1,*1,*1,*1 ! lastmonth: No days from last month could be found in the database");
  for (const char* text : {"recentdays:0", "recentdays:abc", "recentdays:-2"})
    EXPECT_EQ(parse(text), "*1,*1,*1,*1 ! Invalid number of days in recentdays: in page descriptor")
        << text;
  int today = date_item(0), before_yesterday = date_item(2);
  std::string expected =
      "*1,*1,*" + std::to_string(today) + ";*" + std::to_string(before_yesterday);
  EXPECT_EQ(parse("recentdays:3"), expected + ",*1");
  // Any number of days is walked back only to 1970.
  EXPECT_EQ(parse("recentdays:999999999"), expected + ",*1");
  int yesterday = date_item(1);
  EXPECT_EQ(parse("yesterday,x"), "*1,*2,*" + std::to_string(yesterday) + ",*1");
  EXPECT_EQ(parse("recentdays:2"),
            "*1,*1,*" + std::to_string(today) + ";*" + std::to_string(yesterday) + ",*1");
  // January looks for December of the year before.
  int december = date_item(20, true);
  EXPECT_EQ(get_item_text(profile.ctx(), 2, december), std::string("__/Dec/2003 __:__:__"));
  EXPECT_EQ(parse("lastmonth"), "*1,*1,*" + std::to_string(december) + ",*1");
}

}  // namespace
