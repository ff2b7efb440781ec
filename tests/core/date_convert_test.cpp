// Dates and times: date texts and items, conversions to and from seconds (past
// 2038 too), periods and steps, hour labels, weekdays and TAI64N labels.
#include "core/date_convert.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>


#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "test_context.h"

namespace {

// Shifts calendar values to the offsets struct tm uses: 2004, 3, 7 gives tm_year 104, tm_mon 2 and
// tm_mday 7. Nothing is range checked, so a table can pass 30 February on purpose. Fields not set
// here, such as tm_wday and tm_yday, stay 0, so make_time_utc has to work from the date and time
// fields alone.
struct tm broken_down(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}


}  // namespace

// The result 0 has two meanings: the first second of 1970, and a date outside the years 1970 to
// 9999. The rows one second either side of each end pin that range. February 2004 has 29 days, so
// day 30 is read as 1 March 2004, which is 1078099200.
TEST(MakeTimeUtc, RangeAndKnownValues) {
  struct Case {
    struct tm t;
    int64_t seconds;
  } cases[] = {
      {broken_down(1970, 1, 1, 0, 0, 0), 0},
      {broken_down(2037, 12, 31, 23, 59, 59), 2145916799},
      {broken_down(1969, 12, 31, 23, 59, 59), 0},
      {broken_down(1900, 6, 1, 0, 0, 0), 0},
      // Past 2^31 seconds: dates after 2038 keep their value.
      {broken_down(2038, 1, 19, 3, 14, 8), 2147483648},
      {broken_down(2100, 3, 1, 0, 0, 0), 4107542400},
      {broken_down(9999, 12, 31, 23, 59, 59), 253402300799},
      {broken_down(10000, 1, 1, 0, 0, 0), 0},
      // Days past the end of a month run on into the next.
      {broken_down(2004, 2, 30, 0, 0, 0), 1078099200},
  };
  for (const Case& c : cases)
    EXPECT_EQ(make_time_utc(c.t), c.seconds) << c.t.tm_year + 1900 << "-" << c.t.tm_mon + 1;
}

TEST(MakeTimeUtc, AgreesWithTheSystemAndRoundTripsThroughDateTexts) {
  thread_struct* ctx = test_context();
  // The seed is fixed, so a failing moment comes up again on the next run.
  std::mt19937_64 random(20040307);
  // The upper end is the last second of the year 9999. One second later make_time_utc would give 0
  // and the year would need a fifth digit.
  std::uniform_int_distribution<int64_t> moment(0, 253402300799);
  for (int i = 0; i < 2000; i++) {
    int64_t seconds = moment(random);
    time_t when = time_t(seconds);
    struct tm t;
    // gmtime_r is the independent reference here. It works in UTC, and it also fills tm_wday,
    // which the weekday check below compares with.
    gmtime_r(&when, &t);
    ASSERT_EQ(make_time_utc(t), seconds);
    const char* text = time_to_date_text(ctx, seconds);
    // "07/Mar/2004 14:05:09" is 11 characters of date, a space and 8 of time, so 20 for any
    // four-digit year.
    ASSERT_EQ(strlen(text), 20u) << text;
    ASSERT_EQ(date_text_to_time(ctx, text), seconds) << text;
    // The weekday formula agrees with the calendar too.
    ASSERT_EQ(day_of_week(t.tm_mday, t.tm_mon + 1, t.tm_year + 1900), t.tm_wday) << text;
    // Done only after the last use of text in the round, and in each round so that 2000 texts do
    // not pile up.
    temp_string_reset(ctx);
  }
}

TEST(DateText, FormatAndParse) {
  thread_struct* ctx = test_context();
  EXPECT_STREQ(time_to_date_text(ctx, 1078668309), "07/Mar/2004 14:05:09");
  EXPECT_STREQ(time_to_date_text(ctx, 0), "01/Jan/1970 00:00:00");
  EXPECT_STREQ(time_to_date_text(ctx, 4102444800), "01/Jan/2100 00:00:00");
  // Parts left as underscores fall back to the start of the period: day and month to 1, time parts
  // to 0. Day "00" and the unknown month "mar" also become 1, while hour 99 comes through
  // unchecked. An empty text means 1970, but a text too short to hold a year, such as "07/Mar",
  // gives year 0.
  struct Case {
    const char* text;
    int year, month, day, hour, minute, second;
  } cases[] = {
      {"", 1970, 1, 1, 0, 0, 0},
      {"07/Mar/2004 14:05:09", 2004, 3, 7, 14, 5, 9},
      {"__/___/2004 __:__:__", 2004, 1, 1, 0, 0, 0},
      {"__/Feb/2004 __:__:__", 2004, 2, 1, 0, 0, 0},
      {"00/mar/2004 99:05:09", 2004, 1, 1, 99, 5, 9},
      {"07/Mar", 0, 3, 7, 0, 0, 0},
      {"07/Mar/20", 20, 3, 7, 0, 0, 0},
      {"x", 0, 1, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int year, month, day, hour, minute, second;
    parse_date_text(ctx, c.text, year, month, day, hour, minute, second);
    EXPECT_EQ(year, c.year) << c.text;
    EXPECT_EQ(month, c.month) << c.text;
    EXPECT_EQ(day, c.day) << c.text;
    EXPECT_EQ(hour, c.hour) << c.text;
    EXPECT_EQ(minute, c.minute) << c.text;
    EXPECT_EQ(second, c.second) << c.text;
  }
  EXPECT_EQ(date_text_to_time(ctx, ""), 0);
  EXPECT_EQ(date_text_to_time(ctx, "31/Dec/2037 23:59:59"), 2145916799);
  EXPECT_EQ(date_text_to_time(ctx, "01/Jan/2040 00:00:00"), 2208988800);
  // A date before 1970 gives 0, the same result as the empty text, and raises no error.
  EXPECT_EQ(date_text_to_time(ctx, "31/Dec/1969 23:59:59"), 0);
  EXPECT_FALSE(ctx->error_pending);
  temp_string_reset(ctx);
}

TEST(DateItems, ItemOfTimeByPeriod) {
  thread_struct* ctx = test_context();
  // The period picks the finest part that is kept. Above 31536000 seconds (365 days) the item is
  // empty, from there down to 2592000 (30 days) comes a month or a year, then days down to 86400,
  // hours to 3600, minutes to 60 and seconds below. Values beside a limit show that the limit
  // itself belongs to the coarser item: 2592000 gives the month, 2591999 the day.
  struct Case {
    unsigned period;
    const char* item;
  } cases[] = {
      {31536001, ""},
      {31536000, "__/___/2004 __:__:__"},
      {31535999, "__/Mar/2004 __:__:__"},
      {2592000, "__/Mar/2004 __:__:__"},
      {2591999, "07/Mar/2004 __:__:__"},
      {86400, "07/Mar/2004 __:__:__"},
      {3600, "07/Mar/2004 14:__:__"},
      {60, "07/Mar/2004 14:05:__"},
      {59, "07/Mar/2004 14:05:09"},
      {0, "07/Mar/2004 14:05:09"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(date_item_of_time(ctx, 1078668309, c.period), c.item) << c.period;
  temp_string_reset(ctx);
}

TEST(DateItems, PeriodStepAndSubUnits) {
  // The period is the true length of the item, but step and count are nominal. February 2004 lasts
  // 29 * 86400 = 2505600 seconds, yet its count is 30, as is January's with 31 days. Years step by
  // 30 days whether leap or not; 2000 is a leap year and 1900 is not. A full date with its second
  // has nothing finer, hence step 0, an empty key and count 1.
  struct Case {
    const char* item;
    unsigned period;
    int step;
    const char* key;
    int count;
  } cases[] = {
      {"", 31536000, 2592000, "month", 12},
      {"__/___/2004 __:__:__", 31622400, 2592000, "month", 12},
      {"__/___/2000 __:__:__", 31622400, 2592000, "month", 12},
      {"__/___/1900 __:__:__", 31536000, 2592000, "month", 12},
      {"__/___/2003 __:__:__", 31536000, 2592000, "month", 12},
      {"__/Feb/2004 __:__:__", 2505600, 86400, "day", 30},
      {"__/Feb/2003 __:__:__", 2419200, 86400, "day", 30},
      {"__/Sep/2003 __:__:__", 2592000, 86400, "day", 30},
      {"__/Jan/2003 __:__:__", 2678400, 86400, "day", 30},
      {"07/Mar/2004 __:__:__", 86400, 3600, "hour", 24},
      {"07/Mar/2004 14:__:__", 3600, 60, "minute", 60},
      {"07/Mar/2004 14:05:__", 60, 1, "second", 60},
      {"07/Mar/2004 14:05:09", 1, 0, "", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(date_item_period(c.item), c.period) << c.item;
    if (!*c.item) continue;  // only the period is defined for all time
    EXPECT_EQ(date_item_step(c.item), c.step) << c.item;
    EXPECT_STREQ(date_item_sub_unit_key(c.item), c.key) << c.item;
    EXPECT_EQ(date_item_sub_unit_count(c.item), c.count) << c.item;
  }
}

TEST(HourLabel, TwelveHourClock) {
  thread_struct* ctx = test_context();
  // Hours outside 0 to 23 do not wrap around: 25 is "midnight", not "1:00 AM".
  struct Case {
    int hour;
    const char* label;
  } cases[] = {{0, "midnight"},  {24, "midnight"}, {25, "midnight"}, {-1, "midnight"},
               {12, "noon"},     {1, "1:00 AM"},   {11, "11:00 AM"}, {13, "1:00 PM"},
               {23, "11:00 PM"}};
  for (const Case& c : cases) EXPECT_STREQ(hour_label(ctx, c.hour), c.label) << c.hour;
  temp_string_reset(ctx);
}

TEST(Weekdays, MonthNumbersAndDaysOfTheWeek) {
  EXPECT_EQ(month_number("Jan"), 1);
  EXPECT_EQ(month_number("Dec"), 12);
  // Names match only in this exact case and length; 0 means no such month.
  EXPECT_EQ(month_number("jan"), 0);
  EXPECT_EQ(month_number(""), 0);
  EXPECT_EQ(month_number("Janu"), 0);
  // Days count from Sunday as 0, as tm_wday does: 1 January 1970 was a Thursday, so 4.
  EXPECT_EQ(day_of_week(1, 1, 1970), 4);
  EXPECT_EQ(day_of_week(29, 2, 2000), 2);

}

TEST(ParsePrefixedHex, Tai64nLabels) {
  // In the long label the digits after "40000000" count: 3b9aca00 is 1000000000, and the trailing
  // 12345678 adds nothing. Values from 80000000 up must stay positive, and a label without digits
  // gives 0.
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"@400000003b9aca0012345678", 1000000000},
      {"@40000000000000000", 0},
      {"@4000000080000000", 2147483648},
      {"@40000000FFFFFFFF", 4294967295},
      {"@ff", 255},
      {"@FF", 255},
      {"@", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_prefixed_hex(c.text), c.value) << c.text;
}

