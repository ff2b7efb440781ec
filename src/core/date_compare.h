// Inline tests on date texts (DD/Mon/YYYY HH:MM:SS) and date items: month names,
// leap years, weekdays and the kind of a date item. Pure functions on views; no
// state, no allocation, no locks. Conversions to and from seconds live in
// date_convert.
#pragma once

#include <cstring>
#include <string_view>

// Positions of the parts of the 20-character date text.
constexpr int DATE_TEXT_LENGTH = 20;
constexpr int DATE_DAY_AT = 0;
constexpr int DATE_MONTH_AT = 3;
constexpr int DATE_YEAR_AT = 7;
constexpr int DATE_HOUR_AT = 12;
constexpr int DATE_MINUTE_AT = 15;
constexpr int DATE_SECOND_AT = 18;

// Unit lengths in seconds; a month counts 30 days where it is a step.
constexpr unsigned SECONDS_PER_YEAR = 31536000;
constexpr unsigned SECONDS_PER_LEAP_YEAR = 31622400;
constexpr unsigned SECONDS_PER_MONTH = 2592000;
constexpr unsigned SECONDS_PER_DAY = 86400;
constexpr unsigned SECONDS_PER_HOUR = 3600;
constexpr unsigned SECONDS_PER_MINUTE = 60;

inline constexpr const char* month_abbreviations[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 1 to 12 for exactly one of the twelve English abbreviations (case-sensitive),
// else 0.
inline int month_number(std::string_view text) {
  if (text.size() != 3) return 0;
  for (int m = 0; m < 12; m++)
    if (memcmp(text.data(), month_abbreviations[m], 3) == 0) return m + 1;
  return 0;
}

inline bool is_leap_year(long year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The number of days of month (1-12) of year in the Gregorian calendar.
inline int days_in_month(long year, int month) {
  static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return days[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0);
}

// 0 (Sunday) to 6 (Saturday) for a date of the Gregorian calendar.
inline int day_of_week(int day, int month, int year) {
  int a = (14 - month) / 12;
  int y = year - a;
  return (day + y + y / 4 - y / 100 + y / 400 + (31 * ((month + 12 * a) - 2)) / 12) % 7;
}

enum class DateItemKind { year, month, day, hour, minute, second };

// The byte at position i, or NUL past the end: short texts never read outside.
inline char date_char_at(std::string_view item, int i) {
  return size_t(i) < item.size() ? item[size_t(i)] : 0;
}

// The kind of a (non-empty) date item, told by the first part written as '_'.
inline DateItemKind date_item_kind(std::string_view item) {
  if (date_char_at(item, DATE_MONTH_AT) == '_') return DateItemKind::year;
  if (date_char_at(item, DATE_DAY_AT) == '_') return DateItemKind::month;
  if (date_char_at(item, DATE_HOUR_AT) == '_') return DateItemKind::day;
  if (date_char_at(item, DATE_MINUTE_AT) == '_') return DateItemKind::hour;
  if (date_char_at(item, DATE_SECOND_AT) == '_') return DateItemKind::minute;
  return DateItemKind::second;
}

// A decimal number read from the span [at, at + n) of text the way strtol reads
// it (leading blanks, an optional sign, digits up to the first non-digit); the
// part of the span past the end of the text is absent, and no digits give 0.
inline long date_part_number(std::string_view text, int at, int n) {
  if (size_t(at) >= text.size()) return 0;
  std::string_view span = text.substr(size_t(at), size_t(n));
  size_t i = 0;
  while (i < span.size() && (span[i] == ' ' || (span[i] >= '\t' && span[i] <= '\r'))) i++;
  bool negative = false;
  if (i < span.size() && (span[i] == '+' || span[i] == '-')) negative = span[i++] == '-';
  long value = 0;
  for (; i < span.size() && span[i] >= '0' && span[i] <= '9'; i++) value = value * 10 + (span[i] - '0');
  return negative ? -value : value;
}

// Whether text names a real moment as a date text DD/Mon/YYYY HH:MM:SS, or as
// the day DD/Mon/YYYY alone (its midnight): a day of its month, hours to 23,
// minutes and seconds to 59.
inline bool is_moment_date_text(std::string_view text) {
  static constexpr char layout[] = "99/Mon/9999 99:99:99";
  if (text.size() != DATE_TEXT_LENGTH && text.size() != DATE_HOUR_AT - 1) return false;
  for (size_t i = 0; i < text.size(); i++) {
    bool in_month = i >= DATE_MONTH_AT && i < DATE_MONTH_AT + 3;  // checked below
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (layout[i] == '9' ? !digit : !in_month && text[i] != layout[i]) return false;
  }
  int month = month_number(text.substr(DATE_MONTH_AT, 3));
  long year = date_part_number(text, DATE_YEAR_AT, 4);
  long day = date_part_number(text, DATE_DAY_AT, 2);
  return month != 0 && year != 0 && day >= 1 && day <= days_in_month(year, month) &&
         date_part_number(text, DATE_HOUR_AT, 2) <= 23 &&
         date_part_number(text, DATE_MINUTE_AT, 2) <= 59 &&
         date_part_number(text, DATE_SECOND_AT, 2) <= 59;
}
