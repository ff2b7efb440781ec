// Conversions between date texts, date items and seconds since 1970, and hour
// labels. Dates are universal time and never converted between zones. Shared
// state: none but the calling context's temporary pool; no locks. Must not
// depend on the process locale or time zone.
#include "core/date_convert.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/errors.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"

namespace {

// Days from 1 March to the first day of each month, January first: the year is
// counted from March so that a leap day ends it.
constexpr int days_before_month_from_march[12] = {306, 337, 0,   31,  61,  92,
                                                  122, 153, 184, 214, 245, 275};

// Years since 1900 that convert: 1970 to 9999.
constexpr int FIRST_YEAR_SINCE_1900 = 70;
constexpr int LAST_YEAR_SINCE_1900 = 9999 - 1900;

}  // namespace

// The context goes unused and text must not be null. A '_' is no digit, so a date item reads as
// its first moment: "__/___/2024 __:__:__" gives 1 January 2024 00:00:00.
void parse_date_text(thread_struct*, const char* text, int& year, int& month, int& day, int& hour,
                     int& minute, int& second) {
  std::string_view t(text);
  // Without this case the year of an empty text would read as 0, not 1970.
  if (t.empty()) {
    year = 1970;
    month = day = 1;
    hour = minute = second = 0;
    return;
  }
  day = int(date_part_number(t, DATE_DAY_AT, 2));
  if (day == 0) day = 1;
  // The size test comes first because substr throws when its start lies past the end of the text.
  month = t.size() > size_t(DATE_MONTH_AT) ? month_number(t.substr(DATE_MONTH_AT, 3)) : 0;
  if (month == 0) month = 1;
  year = int(date_part_number(t, DATE_YEAR_AT, 4));
  hour = int(date_part_number(t, DATE_HOUR_AT, 2));
  minute = int(date_part_number(t, DATE_MINUTE_AT, 2));
  second = int(date_part_number(t, DATE_SECOND_AT, 2));
}

int64_t make_time_utc(const struct tm& t) {
  int64_t y = t.tm_year;
  if (y < FIRST_YEAR_SINCE_1900 || y > LAST_YEAR_SINCE_1900) return 0;
  int m = t.tm_mon;
  if (m < 0 || m > 11) return 0;
  // January and February belong to the March-based year that began before them, so a leap day is
  // the last day of its year.
  if (m <= 1) y--;
  // y / 4 - y / 100 + (y / 100 + 3) / 4 counts leap days since 1900; the last term restores years
  // such as 2000. 25509 makes 1 January 1970 day 0: y is 69, and 25185 + 17 - 0 + 0 + 306 + 1 -
  // 25509 = 0.
  int64_t days = 365 * y + y / 4 - y / 100 + (y / 100 + 3) / 4 + days_before_month_from_march[m] +
                 t.tm_mday - 25509;
  // days is 64-bit, which carries the whole sum past the 32-bit limit reached in 2038.
  int64_t seconds = ((days * 24 + t.tm_hour) * 60 + t.tm_min) * 60 + t.tm_sec;
  return seconds < 0 ? 0 : seconds;
}

int64_t date_text_to_time(thread_struct* ctx, const char* text) {
  struct tm t = {};
  int year, month;
  parse_date_text(ctx, text, year, month, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  PROPAGATE(ctx, 0);
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  return make_time_utc(t);
}

int format_date_text(char* buffer, size_t size, const struct tm& t) {
  const char* month = t.tm_mon >= 0 && t.tm_mon < 12 ? month_abbreviations[t.tm_mon] : "???";
  int n = snprintf(buffer, size, "%02d/%s/%04ld %02d:%02d:%02d", t.tm_mday, month,
                   long(t.tm_year) + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  // snprintf returns the length the full text would have had, so a cut text reports size - 1
  // instead; size must be at least 1.
  return n < int(size) ? n : int(size) - 1;
}

char* time_to_date_text(thread_struct* ctx, int64_t seconds) {
  time_t when = time_t(seconds);
  struct tm t = {};
  gmtime_r(&when, &t);
  char text[64];
  format_date_text(text, sizeof text, t);
  // The local buffer ends with this call, and date_item_of_time writes its '_' marks straight into
  // the copy.
  char* copy = temp_string_copy(ctx, text);
  PROPAGATE(ctx, const_cast<char*>(empty_text));
  return copy;
}

char* date_item_of_time(thread_struct* ctx, int64_t seconds, unsigned period) {
  if (period > SECONDS_PER_YEAR) {
    char* all_time = temp_string_copy(ctx, "");
    PROPAGATE(ctx, const_cast<char*>(empty_text));
    return all_time;
  }
  char* item = time_to_date_text(ctx, seconds);
  PROPAGATE(ctx, const_cast<char*>(empty_text));
  // The masks are cumulative: each coarser period blanks every finer part too.
  if (period == SECONDS_PER_YEAR) memset(item + DATE_MONTH_AT, '_', 3);
  // The tests are thresholds, so a period between two units takes the coarser mask it reaches:
  // 7200 leaves "05/Mar/2024 14:__:__" and 600 leaves "05/Mar/2024 14:05:__".
  if (period >= SECONDS_PER_MONTH) memset(item + DATE_DAY_AT, '_', 2);
  if (period >= SECONDS_PER_DAY) memset(item + DATE_HOUR_AT, '_', 2);
  if (period >= SECONDS_PER_HOUR) memset(item + DATE_MINUTE_AT, '_', 2);
  if (period >= SECONDS_PER_MINUTE) memset(item + DATE_SECOND_AT, '_', 2);
  return item;
}

unsigned date_item_period(const char* item) {
  std::string_view t(item);
  // Must precede the switch: date_item_kind finds no '_' in an empty text and would call it a
  // second.
  if (t.empty()) return SECONDS_PER_YEAR;
  switch (date_item_kind(t)) {
    case DateItemKind::year:
      return is_leap_year(date_part_number(t, DATE_YEAR_AT, 4)) ? SECONDS_PER_LEAP_YEAR
                                                                : SECONDS_PER_YEAR;
    case DateItemKind::month: {
      int month = t.size() > size_t(DATE_MONTH_AT) ? month_number(t.substr(DATE_MONTH_AT, 3)) : 0;
      if (month == 4 || month == 6 || month == 9 || month == 11) return 30 * SECONDS_PER_DAY;
      if (month == 2)
        return (is_leap_year(date_part_number(t, DATE_YEAR_AT, 4)) ? 29 : 28) * SECONDS_PER_DAY;
      // Also the answer for a month name that cannot be read.
      return 31 * SECONDS_PER_DAY;
    }
    case DateItemKind::day:
      return SECONDS_PER_DAY;
    case DateItemKind::hour:
      return SECONDS_PER_HOUR;
    case DateItemKind::minute:
      return SECONDS_PER_MINUTE;
    case DateItemKind::second:
      break;
  }
  return 1;
}

namespace {

// One row of sub_units: the step in seconds, the unit's name and how many of them an item holds.
struct SubUnit {
  int step;
  const char* key;
  int count;
};

// Indexed by DateItemKind: the next finer unit of each kind of item.
constexpr SubUnit sub_units[] = {
    {int(SECONDS_PER_MONTH), "month", 12}, {int(SECONDS_PER_DAY), "day", 30},
    {int(SECONDS_PER_HOUR), "hour", 24},   {int(SECONDS_PER_MINUTE), "minute", 60},
    {1, "second", 60},                     {0, "", 1},
};

// The rows must keep the order of DateItemKind, whose value is the index. An empty item counts as
// a second here and gets the last row, unlike in date_item_period.
const SubUnit& sub_unit_of(const char* item) { return sub_units[int(date_item_kind(item))]; }

}  // namespace

// Steps and counts are nominal: 12 month steps make 360 days. date_item_period gives the real
// length.
int date_item_step(const char* item) { return sub_unit_of(item).step; }
const char* date_item_sub_unit_key(const char* item) { return sub_unit_of(item).key; }
int date_item_sub_unit_count(const char* item) { return sub_unit_of(item).count; }

char* hour_label(thread_struct* ctx, int hour) {
  if (hour > 24 || hour < 0) hour = 0;
  const char* fixed = hour == 0 || hour == 24 ? "midnight" : hour == 12 ? "noon" : nullptr;
  if (!fixed) {
    // Hours 0, 12 and 24 are already named, so the number runs from 1 to 11: 13 becomes "1:00 PM".
    snprintf(ctx->number_text, sizeof ctx->number_text, "%d:00 %s", hour < 12 ? hour : hour - 12,
             hour < 12 ? "AM" : "PM");
    fixed = ctx->number_text;
  }
  // number_text is overwritten by the next such label on this context, so the caller gets a copy.
  char* label = temp_string_copy(ctx, fixed);
  PROPAGATE(ctx, const_cast<char*>(empty_text));
  return label;
}

int64_t parse_prefixed_hex(const char* text) {
  // An empty text has no prefix to skip; text + 1 would point past its NUL.
  if (*text == 0) return 0;
  uint32_t value = 0;
  const char* p = text + 1;
  for (int digits = 0; digits < 16 && *p; digits++, p++) {
    char c = *p;
    uint32_t digit = (c >= 'a' && c <= 'f')   ? uint32_t(c - 'a' + 10)
                     : (c >= 'A' && c <= 'F') ? uint32_t(c - 'A' + 10)
                                              : uint32_t(c - '0');
    // Each digit shifts the value by 4 bits, so only the last 8 of 16 digits remain:
    // "@4000000000000010" gives 16. Digits after the 16th are not read.
    value = value * 16 + digit;
  }
  return int64_t(value);
}

bool is_day_date_item(const sstring& item) {
  // The bare day DD/Mon/YYYY, with no time part.
  if (item.size() == 11) return true;
  // A month or year item has its hour blanked too, so the day must also be present: "05/Mar/2024
  // __:__:__" passes, "__/Mar/2024 __:__:__" does not.
  return item.size() > DATE_HOUR_AT && item.char_at(DATE_HOUR_AT) == '_' &&
         item.char_at(DATE_DAY_AT) != '_';
}
