// Date texts in the user's language: unit names, durations, weekday names and
// date item labels.
#include "config/date_labels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/language_module.h"
#include "core/builtin_data.h"
#include "core/date_convert.h"
#include "core/errors.h"
#include "core/temp_string.h"
#include "scoped_language_variables.h"
#include "test_context.h"

namespace {

// Sets the texts of the built-in English statistics section as local variables
// for one test, and removes them again.
class EnglishStatsTexts {
 public:
  // Reads the section line by line as a name, a blank and a quoted value, and stores each value as
  // a local variable of ctx. Escapes in a value are copied as they stand. The context must outlive
  // this object, because the destructor erases from it.
  explicit EnglishStatsTexts(thread_struct* ctx) : ctx(ctx) {
    const BuiltinFile* file = find_builtin_file("lang/English-Stats");
    std::string text(file->data, file->size);
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      // A last line without a newline ends at the end of the text, and the step to end + 1 then
      // stops the loop.
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      size_t blank = line.find(" \"");
      // Comments, blank lines and values that run on to another line are skipped. The empty test
      // comes first because line[0] and back() need a character.
      if (line.empty() || line[0] == '#' || blank == std::string::npos || line.back() != '"') continue;
      std::string name = line.substr(0, blank);
      // For DAY "x" the blank is at 3 and the size is 7, so the value starts at 5 and is 7 - 3 - 3
      // = 1 character long, without its quotes.
      set_language_variable(ctx, name.c_str(), line.substr(blank + 2, line.size() - blank - 3).c_str());
      // Local variables are kept under upper-case names, so the destructor needs that form to find
      // them.
      names.push_back(sstring(name.c_str()).to_upper());
    }
  }
  ~EnglishStatsTexts() {
    for (const sstring& name : names) language_state_of(ctx)->local_variables.erase(name);
    // These names are erased whether or not the section defined them, so no value under them
    // reaches a later test on the same context.
    for (const char* name : {"PARAM", "DURATION_YEARS", "DURATION_DAYS", "DURATION_TIME"})
      language_state_of(ctx)->local_variables.erase(name);
  }

 private:
  thread_struct* ctx;
  std::vector<sstring> names;
};

}  // namespace

TEST(DateUnitName, KnownUnitsAndTheInternalError) {
  thread_struct* ctx = test_context();
  sstring out;
  date_unit_name(out, ctx, 86400);
  EXPECT_EQ(out, "day");
  date_unit_name(out, ctx, 31536000);
  EXPECT_EQ(out, "year");
  // No unit is 7 seconds long. The call has to empty out, which still holds "year" from the call
  // before, and raise an internal error.
  date_unit_name(out, ctx, 7);
  EXPECT_TRUE(ctx->error_pending);
  EXPECT_EQ(out, "");
  EXPECT_EQ(ctx->error_stream->str(), "{ERROR_INTERNAL_MISC}");
  EXPECT_NE(error_param(ctx, 1).find("date_labels.cpp:"), std::string::npos);
  // The test context is shared, so a pending error would spill into later tests.
  reset_error_state(ctx);
}


TEST(Weekdays, CachedLanguageNames) {
  // A context of its own, so that the names it caches go with it.
  thread_struct ctx(test_context()->globals, nullptr);
  // Declared after ctx and so destroyed before it, while the variables it erases still exist.
  EnglishStatsTexts english(&ctx);
  EXPECT_STREQ(weekday_name(&ctx, 0), "Sunday");
  EXPECT_STREQ(weekday_name(&ctx, 6), "Saturday");
  // Days run from 0 for Sunday to 6. A number past the end gives an empty string, not null.
  EXPECT_STREQ(weekday_name(&ctx, 7), "");
  EXPECT_STREQ(weekday_name_of_date(&ctx, 29, 2, 2000), "Tuesday");
  // The cache outlives a change of the language texts.
  set_language_variable(&ctx, "WEEKDAY_3", "Dienstag");
  EXPECT_STREQ(weekday_name_of_date(&ctx, 29, 2, 2000), "Tuesday");
}

TEST(FormatDuration, LongAndShortFormsWithTheEnglishTexts) {
  thread_struct* ctx = test_context();
  EnglishStatsTexts english(ctx);
  struct Case {
    unsigned seconds;
    const char* long_form;
    const char* short_form;
  } cases[] = {
      {90061, "1 day, 1 hour, 1 minute, 1 second", "1 days, 01:01:01"},
      {0, "", "00:00:00"},
      {3725, "1 hour, 2 minutes, 5 seconds", "01:02:05"},
      {2 * 31536000 + 86400 * 3 + 59, "2 years, 3 days, 59 seconds", "2 years, 3 days, 00:00:59"},
      {31536000, "1 year", "1 years, 00:00:00"},
  };
  // 90061 is 86400 + 3600 + 60 + 1. The long form drops parts that are zero, so 0 seconds gives an
  // empty text, while the short form always has the clock and keeps the plural even for 1. A year
  // counts as 365 days, 31536000 seconds.
  for (const Case& c : cases) {
    sstring out;
    format_duration(out, ctx, c.seconds, true);
    EXPECT_EQ(out, c.long_form) << c.seconds;
    format_duration(out, ctx, c.seconds, false);
    EXPECT_EQ(out, c.short_form) << c.seconds;
  }
  EXPECT_FALSE(ctx->error_pending);
  temp_string_reset(ctx);
}

TEST(ItemLabels, DateItems) {
  thread_struct* ctx = test_context();
  struct Case {
    const char* item;
    const char* label;
  } cases[] = {
      {"", "entire log period"},
      {"__/___/2004 __:__:__", "2004"},
      {"__/Jan/2004 __:__:__", "Jan/2004"},
      {"07/Jan/2004 __:__:__", "07/Jan/2004"},
      {"07/Jan/2004 14:__:__", "07/Jan/2004 14"},
      {"07/Jan/2004 14:05:__", "07/Jan/2004 14:05"},
      {"07/Jan/2004 14:05:09", "07/Jan/2004 14:05:09"},
      {"07/Jan/2004", "07/Jan/2004"},
  };
  {
    // The block ends this setting before the second variable of the same name is declared below.
    ScopedLanguageVariables month(ctx, {{"MONTH_Jan", "Jan"}});
    for (const Case& c : cases) EXPECT_EQ(format_date_item_label(ctx, c.item), c.label) << c.item;
  }
  // A longer translated month name moves every cut behind it.
  ScopedLanguageVariables month(ctx, {{"MONTH_Jan", "Janvier"}});
  // The item keeps its short month name and just the label is translated. A cut at the fixed
  // length of 07/Jan/2004, 11 characters, would leave "07/Janvier/".
  EXPECT_EQ(format_date_item_label(ctx, "__/Jan/2004 __:__:__"), "Janvier/2004");
  EXPECT_EQ(format_date_item_label(ctx, "07/Jan/2004 __:__:__"), "07/Janvier/2004");
  EXPECT_EQ(format_date_item_label(ctx, "07/Jan/2004 14:__:__"), "07/Janvier/2004 14");
  EXPECT_EQ(format_date_item_label(ctx, "07/Jan/2004 14:05:__"), "07/Janvier/2004 14:05");
}

