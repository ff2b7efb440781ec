// The year of dates written without one: at or before the reference time.
#include "import/undated_year.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

time_t local_noon(int year, int month, int day) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return mktime(&t);
}

TEST(UndatedYear, ADateTakesTheYearThatPutsItAtOrBeforeTheReference) {
  const struct {
    int code;
    const char* value;
    int reference[3];  // year, month, day
    const char* year;  // "" : the layout has a year of its own
  } cases[] = {
      {34, "Dec 31", {2027, 1, 10}, "2026"},  // a December line of a log written in January
      {34, "Jan  9", {2027, 1, 10}, "2027"},
      {34, "Jan 10", {2027, 1, 10}, "2027"},  // the reference's own day
      {34, "Jan 11", {2027, 1, 10}, "2026"},
      {34, "Nov/02", {2026, 12, 16}, "2026"},
      {41, "Nov  2", {2026, 11, 1}, "2025"},
      {41, "2026-11-02", {2020, 1, 1}, ""},  // an RFC 3339 date has its year
      {16, "12/25", {2026, 12, 24}, "2025"},
      {15, "0101", {2026, 12, 24}, "2026"},
      {34, "Foo  2", {2026, 12, 24}, ""},  // no month: the date is corrupt as before
      {29, "2026-11-02", {2026, 12, 24}, ""},
  };
  for (const auto& c : cases) {
    set_undated_year_reference(local_noon(c.reference[0], c.reference[1], c.reference[2]));
    char out[5];
    EXPECT_EQ(std::string(undated_year(c.code, c.value, out)), c.year) << c.value;
  }
  set_undated_year_reference(0);
}

}  // namespace
