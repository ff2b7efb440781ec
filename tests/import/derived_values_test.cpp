// The text computations of the derived log fields, each against a table of
// values: hour of day, day and week of year (whatever the machine's time zone),
// file types, screen information, size ranges (64-bit sizes), search phrases,
// and the debug line that must not expand log data.
#include "import/derived_values.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

TEST(DerivedValues, HourOfDay) {
  struct Case {
    const char* date_time;
    const char* expected;  // null: not an hour
  };
  const Case cases[] = {
      {"01/Jan/2004 23:59:59", "11:00 PM - midnight"},
      {"01/Jan/2004 00:00:00", "midnight - 1:00 AM"},
      {"01/Jan/2004 12:30:00", "noon - 1:00 PM"},
      {"01/Jan/2004 11:00:00", "11:00 AM - noon"},
      {"01/Jan/2004 13:00:00", "1:00 PM - 2:00 PM"},
      {"01/Jan/2004 24:00:00", nullptr},
      {"01/Jan/2004 x1:00:00", nullptr},
      {"{corrupt}", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date_time);
    int hour = hour_of_date_time(c.date_time);
    if (!c.expected) {
      EXPECT_EQ(hour, -1);
      continue;
    }
    std::string text;
    hour_of_day_text(text, hour);
    EXPECT_EQ(text, c.expected);
  }
}

// Runs the cases once per time zone: the day of year is a calendar fact.
TEST(DerivedValues, DayAndWeekOfYearIgnoreTheTimeZone) {
  struct Case {
    const char* date_time;
    int day, week;
  };
  const Case cases[] = {
      {"01/Jan/2004 00:00:00", 0, 0},
      {"08/Jan/2004 12:00:00", 7, 1},
      {"31/Dec/2004 23:59:59", 365, 52},  // a leap year
      {"31/Dec/2003 23:59:59", 364, 52},
      {"29/Mar/2009 00:30:00", 87, 12},  // the night the clocks go forward in Europe
      {"25/Oct/2009 23:30:00", 297, 42},
      {"15/Jul/2009 23:30:00", 195, 27},  // summer time: a late hour stays on its day
      {"32/Jan/2004 00:00:00", 31, 4},   // a day past its month runs on
      {"31/Dec/2004 24:00:00", 0, 0},    // an hour past midnight opens the next year
  };
  const char* zones[] = {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe"};
  const char* saved = getenv("TZ");
  std::string saved_zone = saved ? saved : "";
  for (const char* zone : zones) {
    setenv("TZ", zone, 1);
    tzset();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(zone) + " " + c.date_time);
      int day = day_of_year_of_date_time(c.date_time);
      EXPECT_EQ(day, c.day);
      EXPECT_EQ(day / 7, c.week);
    }
  }
  if (saved) setenv("TZ", saved_zone.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(DerivedValues, FileType) {
  struct Case {
    const char* page;
    const char* expected;  // null: no type
  };
  const Case cases[] = {
      {"/downloads/brindle-1.0.tar.gz", "GZ"},
      {"/index.html", "HTML"},
      {"/search.cgi?file=x.pdf", "CGI"},
      {"/pics/photo.JPEG?size=2", "JPEG"},
      {"/a.mp3", "MP3"},
      {"/archive.123", nullptr},        // no letter
      {"/file.abcdefg", nullptr},       // seven characters
      {"/file.abcdef", "ABCDEF"},
      {".htaccess", nullptr},           // the only dot is the first character
      {"/dir/", nullptr},
      {"/dir.d/file", nullptr},
      {"/", nullptr},
      {"", nullptr},
      {"/x.y-z", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    std::string type;
    bool found = file_type_of_page(type, c.page);
    EXPECT_EQ(found, c.expected != nullptr);
    if (found && c.expected) {
      EXPECT_EQ(type, c.expected);
    }
  }
}

TEST(DerivedValues, ScreenInformation) {
  struct Case {
    const char* page;
    bool found, use_query_field;
    const char* width;
    const char* height;
    const char* depth;
    const char* depth_key;
  };
  const Case cases[] = {
      {"/log_analysis_screen_info.gif?width=1024&height=768&depth=24", true, false, "1024",
       "768", "24", SCREEN_DEPTH_24_KEY},
      {"/x/log_analysis_screen_info.gif?width=800&height=600&depth=8", true, false, "800", "600",
       "8", "SCREEN_DEPTH_DESCRIPTION_8"},
      {"/log_analysis_screen_info.gif?width=1234567&height=7654321&depth=123456", true, false,
       "12345", "76543", "12345", nullptr},
      {"/log_analysis_screen_info.gif?width=&height=1&depth=1", true, false, "(-)", "(-)", "(-)",
       nullptr},
      {"/log_analysis_screen_info.gif?height=1&depth=1", true, false, "(-)", "(-)", "(-)",
       nullptr},
      // No separator: the last character of the width is taken for it.
      {"/log_analysis_screen_info.gif?width=5height=depth=", true, false, "(-)", "(-)", "(-)",
       nullptr},
      {"/log_analysis_screen_info.gif", true, true, "(-)", "(-)", "(-)", nullptr},
      {"/index.html", false, false, "(-)", "(-)", "(-)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    std::string_view query;
    bool use_query_field = false;
    EXPECT_EQ(screen_query_of_page(c.page, query, use_query_field), c.found);
    EXPECT_EQ(use_query_field, c.use_query_field);
    ScreenValues values = parse_screen_query(query);
    EXPECT_EQ(values.width, c.width);
    EXPECT_EQ(values.height, c.height);
    EXPECT_EQ(values.depth, c.depth);
    const char* key = screen_depth_text_key(values.depth);
    EXPECT_STREQ(key, c.depth_key);
  }
}

TEST(DerivedValues, SizeRange) {
  struct Case {
    const char* size;
    const char* expected;
  };
  const Case cases[] = {
      {"-", "0 - 10 bytes"},
      {"", "0 - 10 bytes"},
      {"12k", "0 - 10 bytes"},
      {"9", "0 - 10 bytes"},
      {"10", "10 bytes - 100 bytes"},
      {"99", "10 bytes - 100 bytes"},
      {"100", "100 bytes - 1k"},
      {"1023", "100 bytes - 1k"},
      {"1024", "1k - 10k"},
      {"10239", "1k - 10k"},
      {"10240", "10k - 100k"},
      {"102400", "100k - 1M"},
      {"1048576", "1M - 10M"},
      {"10485760", "10M - 100M"},
      {"104857600", "100M - 1G"},
      {"1073741823", "100M - 1G"},
      {"1073741824", "more than 1G"},
      // Sizes of 4 GiB and more do not wrap into a small bucket.
      {"4294967296", "more than 1G"},
      {"4294967300", "more than 1G"},
      {"5000000000", "more than 1G"},
      {"99999999999999999999999", "more than 1G"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_STREQ(size_range_of_size(c.size), c.expected);
  }
}

TEST(DerivedValues, SearchPhraseCleaning) {
  struct Case {
    const char* phrase;
    const char* expected;
  };
  const Case cases[] = {
      {"Brindle+Log+Analyser", "brindle log analyser"},
      {"%22web+logs%22", "web logs"},
      {"  spaced   out  ", "spaced out"},
      {"+leading+and+trailing+", "leading and trailing"},
      {"it%27s", "its"},
      {"caf%C3%A9", "caf\xc3\xa9"},
      {"100%25", "100%"},
      {"bad%zzescape", "bad%zzescape"},
      {"cut%00here", "cut"},
      {"   ", ""},
      {"", ""},
      {"a++b", "a  b"},
      {"{ERROR_READ_FILE}", "{error_read_file}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    std::string out;
    clean_search_phrase(out, c.phrase);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(DerivedValues, FoundFieldLineKeepsLogDataLiteral) {
  std::string line;
  found_field_line(line, "Found {PARAM1} field: {PARAM2}", "search phrase",
                   "{PARAM1} {ERROR_READ_FILE} [x]");
  EXPECT_EQ(line, "Found search phrase field: {PARAM1} {ERROR_READ_FILE} [x]");
}

}  // namespace
