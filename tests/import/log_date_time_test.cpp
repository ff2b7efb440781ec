// Every date and time layout read into "dd/Mon/yyyy" and "hh:mm:ss", with the
// values each layout refuses; the per-entry readers with the global date.
#include "core/globals_struct.h"
#include "import/log_date_time.h"

#include <gtest/gtest.h>

#include <string>

#include "config/log_field_info.h"
#include "configured_context.h"
#include "core/date_convert.h"
#include "core/thread_struct.h"
#include "database/field_roles.h"
#include "import/log_entry.h"

namespace {

// One row of either table: a layout code, the text handed to it and the text it must give. A code
// that the converter does not handle is expected as "unknown code", which is not the same as a
// refused value.
struct LayoutCase {
  int code;
  const char* value;
  const char* expected;  // "{corrupt}" when the value is refused
};

// Folds the converter's three outcomes into one string so that a table row can name any of them.
// The buffer is read only when the result is ok, so nothing is assumed about what a refused value
// leaves in it. The year matters just to layouts whose text has none.
std::string date_of(int code, std::string_view value, std::string_view year = "2005") {
  char out[LOG_DATE_TEXT_SIZE];
  LogDateTimeResult result = convert_log_date(code, value, year, out);
  if (result == LogDateTimeResult::unknown_code) return "unknown code";
  return result == LogDateTimeResult::ok ? out : CORRUPT_DATE_TIME_TEXT;
}

// The counterpart of date_of for times. It takes no year, as no time layout needs one.
std::string time_of(int code, std::string_view value) {
  char out[LOG_TIME_TEXT_SIZE];
  LogDateTimeResult result = convert_log_time(code, value, out);
  if (result == LogDateTimeResult::unknown_code) return "unknown code";
  return result == LogDateTimeResult::ok ? out : CORRUPT_DATE_TIME_TEXT;
}

// The default year of layouts without a year is 2005 here.
const LayoutCase date_cases[] = {
    {0, "10/05/79", "05/Oct/2079"},  // two-digit years: 79 is 2079 ...
    {0, "10/05/80", "05/Oct/1980"},  // ... and 80 is 1980
    {0, "00/05/99", "{corrupt}"},
    {0, "13/05/99", "{corrupt}"},
    {0, "1/05/99", "{corrupt}"},
    {1, "12/25/2003", "25/Dec/2003"},
    {1, "12/25/03", "{corrupt}"},
    {1, "13/25/2003", "{corrupt}"},
    {2, "1/2/2003", "02/Jan/2003"},
    {2, "1/25/2003", "25/Jan/2003"},
    {2, "12/25/2003", "25/Dec/2003"},
    {2, "1/2/03", "{corrupt}"},
    {2, "1/2/200", "{corrupt}"},
    {3, "2/1/2003", "02/Jan/2003"},
    {3, "25/12/2003", "25/Dec/2003"},
    {3, "25/13/2003", "{corrupt}"},
    {4, "25/12/85", "25/Dec/1985"},
    {4, "25/12/79", "25/Dec/2079"},
    {5, "25/12/2003", "25/Dec/2003"},
    {6, "05Oct00", "05/Oct/2000"},
    {6, "05Oct80", "05/Oct/1980"},
    {7, "05/Oct/99", "05/Oct/1999"},
    {7, "05/Oct/79", "05/Oct/2079"},
    {8, "5Oct2000", "05/Oct/2000"},
    {8, "15Oct2000", "15/Oct/2000"},
    {8, "15Oct200", "{corrupt}"},
    {9, "Oct/05/2000", "05/Oct/2000"},
    {10, "05/OCT/2000", "05/Oct/2000"},  // second and third letters lowered ...
    {10, "05/oCT/2000", "05/oct/2000"},  // ... the first kept as written
    {10, "5/Oct/2000", "{corrupt}"},
    {11, "1/2/03", "02/Jan/2003"},
    {11, "12/25/79", "25/Dec/2079"},
    {11, "12/25/80", "25/Dec/1980"},
    {11, "1/2/3", "{corrupt}"},
    {12, "1/2/2", "02/Jan/2002"},
    {12, "1/2/02", "02/Jan/2002"},
    {12, "1/2/98", "02/Jan/1998"},
    {12, "1/2/2003", "02/Jan/2003"},
    {12, "1/2/20031", "{corrupt}"},
    {13, "2/1/03", "02/Jan/2003"},
    {13, "2/1/3", "{corrupt}"},  // five characters or fewer, as for m/d/yy
    {13, "25/12/80", "25/Dec/1980"},
    {14, "2/1/7", "02/Jan/2007"},
    {14, "25/12/99", "25/Dec/1999"},
    {15, "1225", "25/Dec/2005"},
    {15, "1325", "{corrupt}"},
    {16, "12/25", "25/Dec/2005"},
    {17, "10/Oct/2000:13:55:36 -0700", "10/Oct/2000"},
    {17, "1/Oct/2000:13:55:36", "01/Oct/2000"},
    {17, "1/Oct/2000", "01/Oct/2000"},
    {17, "10/Oct", "{corrupt}"},
    {18, "10/05/2000:13:55:36", "05/Oct/2000"},
    {18, "10/05/2000:13:55", "{corrupt}"},
    {19, "Thu Oct 05 13:55:36 GMT-07:00 2000", "05/Oct/2000"},
    {29, "2000-10-05", "05/Oct/2000"},
    {29, "2000-00-05", "{corrupt}"},
    {30, "2000/1/5", "05/Jan/2000"},
    {30, "2000/1/15", "15/Jan/2000"},
    {30, "2000/10/5", "05/Oct/2000"},
    {30, "2000/10/15", "15/Oct/2000"},
    {30, "2000/1/", "{corrupt}"},
    {31, "2000/10/05", "05/Oct/2000"},
    {32, "20001005", "05/Oct/2000"},
    {33, "Oct  5 13:55:36 2000", "05/Oct/2000"},
    {33, "Oct 05 13:55:36 PST 2000", "05/Oct/2000"},  // a time zone before the year
    {33, "Oct 05 13:55:36 PST", "{corrupt}"},
    {33, "Nov 02 08:15:01.123456 2026", "02/Nov/2026"},  // fractions of the second
    {33, "Nov 02 08:15:01.123456", "{corrupt}"},
    {34, "Oct 5", "05/Oct/2005"},
    {34, "Oct 15", "15/Oct/2005"},
    {34, "Oct/15", "15/Oct/2005"},
    {34, "Oct  5", "05/Oct/2005"},
    {35, "Oct 05 2000", "05/Oct/2000"},
    {35, "Oct 05, 2000", "05/Oct/2000"},
    {35, "Oct  5 2000", "05/Oct/2000"},
    {36, "2000/Oct/ 5", "05/Oct/2000"},
    {37, "20001005135536", "05/Oct/2000"},
    {38, "001005-135536", "05/Oct/2000"},
    {38, "801005-135536", "05/Oct/1980"},
    {39, "887395356.086578", "13/Feb/1998"},
    {39, "0", "01/Jan/1970"},
    {39, "99999999999999999999", "{corrupt}"},
    {40, "@400000003c675d401234abcd", "11/Feb/2002"},
    {20, "13:55:36", "unknown code"},
    {99, "x", "unknown code"},
};

// Times are taken as written: the zone in "13:55:36 -0700" does not move them. A layout that holds
// both date and time has rows in both tables under the same code. Code 39 counts seconds since
// 1970, and 887395356 is 67356 seconds into its day, hence 18:42:36. Layouts without seconds give
// 00 for them, and code 0, a date alone, is unknown here.
const LayoutCase time_cases[] = {
    {17, "10/Oct/2000:13:55:36 -0700", "13:55:36"},
    {17, "10/Oct/2000 13:55:36", "13:55:36"},
    {17, "1/Oct/2000:13:55:36", "13:55:36"},  // a one-digit day
    {17, "10/Oct/2000:3:55:36", "03:55:36"},  // a one-digit hour
    {17, "10/Oct/2000", "{corrupt}"},
    {18, "10/05/2000:13:55:36", "13:55:36"},
    {19, "Thu Oct 05 13:55:36 GMT-07:00 2000", "13:55:36"},
    {20, "13:55:36", "13:55:36"},
    {20, "13:55", "{corrupt}"},
    {21, "1:55:36 GMT", "01:55:36"},
    {21, "13:55:36 GMT", "13:55:36"},
    {21, " 1:55:36 GMT", "01:55:36"},
    {22, "135536", "13:55:36"},
    {23, "1:55:36", "01:55:36"},
    {23, " 1:55:36", "01:55:36"},
    {23, "13:55:36", "13:55:36"},
    {24, "1:2:3", "01:02:03"},
    {24, "13:5:36", "13:05:36"},
    {24, "13:55:36", "13:55:36"},
    {24, "1:2", "{corrupt}"},
    {25, "1355", "13:55:00"},
    {25, "13:55", "13:55:00"},
    {26, "1:55:36 PM", "13:55:36"},
    {26, "9:05:07 AM", "09:05:07"},
    {26, "11:59:59 PM", "23:59:59"},
    {26, "12:34:22 PM", "12:34:22"},  // noon stays 12
    {26, "12:34:22 AM", "00:34:22"},  // midnight is hour 0
    {26, "1:55:36", "{corrupt}"},
    {27, "1:55 PM", "13:55:00"},
    {27, "12:05 AM", "00:05:00"},
    {27, "12:05 PM", "12:05:00"},
    {28, "1:55", "01:55:00"},
    {28, "13:55", "13:55:00"},
    {33, "Oct 05 13:55:36 2000", "13:55:36"},
    {33, "Nov 02 08:15:01.123456 2026", "08:15:01"},
    {37, "20001005135536", "13:55:36"},
    {38, "001005-135536", "13:55:36"},
    {39, "887395356.086578", "18:42:36"},
    {39, "0", "{corrupt}"},  // second 0 has a date but no time
    {40, "@400000003c675d401234abcd", "05:57:20"},
    {0, "10/05/79", "unknown code"},
};

TEST(LogDateLayouts, EveryCodeReadsItsLayoutAndRefusesWhatDoesNotFit) {
  for (const LayoutCase& c : date_cases)
    EXPECT_EQ(date_of(c.code, c.value), c.expected)
        << "code " << c.code << " value \"" << c.value << "\"";
}

TEST(LogTimeLayouts, EveryCodeReadsItsLayoutAndRefusesWhatDoesNotFit) {
  for (const LayoutCase& c : time_cases)
    EXPECT_EQ(time_of(c.code, c.value), c.expected)
        << "code " << c.code << " value \"" << c.value << "\"";
}

TEST(LogDateLayouts, LayoutsWithoutAYearTakeTheDefaultYearAndRefuseAShortOne) {
  // Only the first four characters of the default year count, so "1999xx" works as 1999, while the
  // two of "87" are too few and the date is refused, not guessed.
  EXPECT_EQ(date_of(15, "0704", "1999xx"), "04/Jul/1999");
  EXPECT_EQ(date_of(34, "Jul 4", "87"), CORRUPT_DATE_TIME_TEXT);
}

TEST(LogDateLayouts, ValuesAreReadOnlyWithinTheirLength) {
  // Views cut out of a longer text: nothing past the view may be read.
  std::string text = "1/2/2003/1/2/2003";
  // The view is "1/2/2", a one-digit year that layout 12 reads as 2002. A reader running past the
  // view would find 2003 instead.
  EXPECT_EQ(date_of(12, std::string_view(text).substr(0, 5)), "02/Jan/2002");
  // The view is "1/2/200". Layout 2 wants four digits of year, and the missing 3 is the very next
  // byte of the text, so an overrun would show up as a valid date.
  EXPECT_EQ(date_of(2, std::string_view(text).substr(0, 7)), CORRUPT_DATE_TIME_TEXT);
  // An empty view has a null data pointer, so a layout that looks at its first character before
  // the length would fail here. The results are ignored, since many of these codes are unknown to
  // one of the two converters.
  for (int code = 0; code <= 40; code++) {
    date_of(code, std::string_view());
    time_of(code, std::string_view());
  }
}

// A profile whose date and time come from separate fields, or whose date/time
// field holds both.
class DateEntry : public ConfiguredContext {
 public:
  // Adds a log field to the profile and returns its place in log_fields, which is the slot number
  // that field_value and the field roles use. That is not the index argument, which is the
  // position of the value in the line. Call build_log_field_index_map once the fields are
  // complete.
  int field(const char* name, const char* type, int index) {
    auto* field = new LogFieldInfo(&globals, &config);
    field->init(name, type, index, 0, "", 0, 0, 0, 0);
    add_log_field(ctx(), field);
    return int(config.log_fields->size()) - 1;
  }
  ~DateEntry() {
    // The global date is not part of the profile and would outlive it, so it is emptied here to
    // keep a later test from filling in its missing dates with it.
    set_global_log_date("");
    reset_error_state(ctx());
  }
  LogEntry entry;
};

TEST(LogDateEntry, ADateMissingFromTheLineIsTakenFromTheGlobalDateAnUnreadableOneIsNot) {
  DateEntry profile;
  profile.config.log_field_separator = ",";
  // Code 29 reads yyyy-mm-dd and code 20 reads hh:mm:ss. The global date further down is written
  // in the same date layout as the lines.
  profile.config.log_date_format_code = 29;
  profile.config.log_time_format_code = 20;
  int date = profile.field("date", "date", 1);
  int time = profile.field("time", "time", 2);
  // Index 0 stands for no position in the line: this field gets its value from the two before it,
  // through the derivedFrom links set next.
  int date_time = profile.field("date/time", "date/time", 0);
  (*profile.config.log_fields)[size_t(date_time)]->derivedFrom = date;
  (*profile.config.log_fields)[size_t(date_time)]->derivedFrom2 = time;
  profile.globals.field_roles->derived_field_indices[date_log_field] = date;
  profile.globals.field_roles->derived_field_indices[time_log_field] = time;
  profile.globals.field_roles->derived_field_indices[date_time_log_field] = date_time;
  // Comes after the fields, their derivation links and the roles are all set, because the map is
  // built from the field list and does not follow later changes by itself.
  build_log_field_index_map(profile.ctx());

  profile.entry.reset(profile.ctx(), "2000-10-05,13:55:36");
  EXPECT_STREQ(profile.entry.field_value(profile.ctx(), date_time), "05/Oct/2000 13:55:36");

  // The line begins with the separator, so its date is empty. With no global date to fall back on,
  // the date half turns corrupt while the time half is still read.
  profile.entry.reset(profile.ctx(), ",13:55:36");
  EXPECT_STREQ(profile.entry.field_value(profile.ctx(), date_time), "{corrupt} 13:55:36");
  EXPECT_EQ(profile.entry.corrupt_date_time, 1);

  set_global_log_date("2001-02-03");
  profile.entry.reset(profile.ctx(), ",13:55:36");
  EXPECT_STREQ(profile.entry.field_value(profile.ctx(), date_time), "03/Feb/2001 13:55:36");
  // A date the line marks as left out ("-") takes the global date; a date
  // that is there but names no real day stays a bad date, never the day of
  // a "#Date:" line.
  profile.entry.reset(profile.ctx(), "-,13:55:36");
  EXPECT_STREQ(profile.entry.field_value(profile.ctx(), date_time), "03/Feb/2001 13:55:36");
  // The global date is still 2001-02-03 at this point, so a wrong fallback would show as
  // 03/Feb/2001. The second line has the right shape but month 13.
  for (const char* line : {"garbage,13:55:36", "2026-13-45,13:55:36"}) {
    profile.entry.reset(profile.ctx(), line);
    EXPECT_STREQ(profile.entry.field_value(profile.ctx(), date_time), "{corrupt} 13:55:36") << line;
    EXPECT_EQ(profile.entry.corrupt_date_time, 1) << line;
  }
  // A bad date is marked on the entry and in its text; it raises no error, so an import can go on
  // with the next line.
  EXPECT_FALSE(profile.ctx()->error_pending);
}

TEST(LogDateEntry, DateOffsetMovesTimesButNeverBefore1970) {
  DateEntry profile;
  profile.config.log_date_format_code = profile.config.log_time_format_code = 17;
  // The date and its zone are separated by a blank, and the brackets have to work as quotes for
  // both to arrive as one value.
  profile.config.treat_brackets_as_quotes = 1;
  int date_time = profile.field("date_time", "date/time", 1);
  profile.globals.field_roles->derived_field_indices[date_time_log_field] = date_time;
  build_log_field_index_map(profile.ctx());
  // The offset is in hours and may have a fraction: 1.5 moves 23:00:00 on the last day of 1999 to
  // 00:30:00 in the new year. Five hours back from 03:00:00 on the first day of 1970 would be two
  // hours before second 0, so that time stays as it was. A corrupt value is not shifted at all.
  struct {
    const char* offset;
    const char* line;
    const char* expected;
  } cases[] = {
      {"-5", "[10/Oct/2000:13:55:36 -0700]", "10/Oct/2000 08:55:36"},
      {"-5", "[01/Jan/1970:03:00:00 +0000]", "01/Jan/1970 03:00:00"},
      {"1.5", "[31/Dec/1999:23:00:00 +0000]", "01/Jan/2000 00:30:00"},
      {"0", "[10/Oct/2000:13:55:36 -0700]", "10/Oct/2000 13:55:36"},
      {"-5", "[10/Oct]", "{corrupt} {corrupt}"},
  };
  for (const auto& c : cases) {
    profile.config.date_offset = c.offset;
    // The offset is also kept in seconds, apart from its text. Setting that to -1 has it worked
    // out again from the new text; without this a case could run with the offset of the one
    // before.
    profile.config.date_offset_seconds = -1;
    profile.entry.reset(profile.ctx(), c.line);
    EXPECT_STREQ(profile.entry.field_value(profile.ctx(), date_time), c.expected)
        << c.offset << " " << c.line;
  }
  // Goes back to no offset, because the loop ended with five hours back and the seconds checked
  // below would be 18000 too low.
  profile.config.date_offset = "0";
  profile.config.date_offset_seconds = -1;
  profile.entry.reset(profile.ctx(), "[11/Feb/2002:05:57:20 +0000]");
  // This is the same moment as in the code 40 rows, whose hexadecimal 3c675d40 is 1013407040.
  EXPECT_EQ(profile.entry.date_time_seconds(profile.ctx()), 1013407040);
}

TEST(LogDateEntry, AnUnknownCodeIsAnInternalError) {
  DateEntry profile;
  // Code 20 is a layout for times alone, so as a date code it is unknown. That is a fault of the
  // profile and not of the line, which is why the value comes back empty with an error raised,
  // where an unreadable date would give the corrupt text.
  profile.config.log_date_format_code = 20;
  int date_time = profile.field("date_time", "date/time", 1);
  profile.globals.field_roles->derived_field_indices[date_time_log_field] = date_time;
  build_log_field_index_map(profile.ctx());
  profile.entry.reset(profile.ctx(), "x");
  EXPECT_STREQ(profile.entry.field_value(profile.ctx(), date_time), "");
  EXPECT_NE(take_raised(profile.ctx()).find("{ERROR_LOG_DATE_FORMAT}"), std::string::npos);
}

TEST(LogDateSeconds, TheMemoAgreesWithTheFullConversion) {
  thread_struct* ctx = test_context();
  // The order is part of the test. The first three texts share a day, so a remembered day can be
  // reused with another time; the fourth is one second after the third and needs a new day. The
  // rest jump back to 1970, then try hour 24, a month that does not exist, a year before 1970 and
  // a leap day, where a remembered day must not leak into the answer.
  const char* texts[] = {"10/Oct/2000 13:55:36", "10/Oct/2000 13:55:37", "10/Oct/2000 23:59:59",
                         "11/Oct/2000 00:00:00", "01/Jan/1970 00:00:05", "10/Oct/2000 24:00:00",
                         "10/Xyz/2000 13:55:36", "10/Oct/1900 13:55:36", "29/Feb/2004 12:00:00"};
  // The full conversion serves as the reference, so the two must also agree on texts that name no
  // proper time, whatever value that is.
  for (const char* text : texts)
    EXPECT_EQ(log_date_text_seconds(ctx, text), date_text_to_time(ctx, text)) << text;
}

}  // namespace
