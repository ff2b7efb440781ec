// Text computations of the derived log fields. No shared state; no locks.
#include "import/derived_values.h"

#include <cstring>

#include "core/byte_counts.h"

namespace {

// Computes each value from text alone and answers unusable input with -1, false, null, an empty
// view or a default text. An hour read by hour_of_date_time goes to the label functions, which
// share hour_label_text. The day of the year comes from turning the date into a day count and
// asking which year that day falls in. screen_query_of_page finds the query that
// parse_screen_query cuts up, and the resulting depth suits screen_depth_text_key.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The result may point into buffer and then lives only as long as it. 24 is accepted because the
// label of hour 23 ends with hour + 1; 13 gives "1:00 PM".
const char* hour_label_text(int hour, char* buffer, size_t size) {
  if (hour == 0 || hour == 24) return "midnight";
  if (hour == 12) return "noon";
  snprintf(buffer, size, "%d:00 %s", hour < 12 ? hour : hour - 12, hour < 12 ? "AM" : "PM");
  return buffer;
}

// Number of the digits at [start, start + length) of text, 0 for what is not a
// digit (the fixed-position reading of a date text).
int number_at(std::string_view text, size_t start, size_t length) {
  int value = 0;
  // Stops at the first character that is no digit, so "7/" reads as 7 and a start past the end
  // reads as 0.
  for (size_t i = start; i < start + length && i < text.size() && is_digit(text[i]); ++i)
    value = value * 10 + (text[i] - '0');
  return value;
}

int month_at(std::string_view text, size_t start) {
  static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (text.size() < start + 3) return 1;
  for (int m = 0; m < 12; ++m)
    if (std::memcmp(months + 3 * m, text.data() + start, 3) == 0) return m + 1;
  return 1;
}

// Days since 1 January 1970 of a proleptic Gregorian date (month 1-12).
int64_t days_from_civil(int64_t year, int month, int day) {
  // Years are counted from March here, which puts a leap day at the very end of the year, out of
  // the month formula's way.
  year -= month <= 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t year_of_era = year - era * 400;
  // March is month 0: for April (153 * 1 + 2) / 5 = 31, the days of March.
  int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

int64_t year_of_days(int64_t days) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t day_of_era = days - era * 146097;
  // Takes the leap days out before dividing by 365, so the last day of an era, 146096, gives
  // 145999 / 365 = 399 and not 400.
  int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int64_t month_index = (5 * day_of_year + 2) / 153;
  // Month indexes 10 and 11 are January and February, which belong to the next calendar year.
  return year_of_era + era * 400 + (month_index >= 10 ? 1 : 0);
}

}  // namespace

int hour_of_date_time(std::string_view date_time) {
  if (date_time.size() < 14 || !is_digit(date_time[12]) || !is_digit(date_time[13])) return -1;
  int hour = (date_time[12] - '0') * 10 + (date_time[13] - '0');
  return hour <= 23 ? hour : -1;
}

std::string_view hour_of_day_label(int hour) {
  // Every line asks for one of 24 texts: they are made once.
  static const struct HourTexts {
    std::string text[24];
    HourTexts() {
      for (int h = 0; h < 24; h++) {
        // Two buffers, because the operands of + may be evaluated in either order and a shared one
        // could be overwritten before its text is copied.
        char first[32], second[32];
        text[h] = std::string(hour_label_text(h, first, sizeof first)) + " - " +
                  hour_label_text(h + 1, second, sizeof second);
      }
    }
  } texts;
  if (hour < 0 || hour >= 24) return {};
  return texts.text[hour];
}

void hour_of_day_text(std::string& out, int hour) {
  if (hour >= 0 && hour < 24) {
    out.assign(hour_of_day_label(hour));
    return;
  }
  char first[32], second[32];
  out.assign(hour_label_text(hour, first, sizeof first));
  out.append(" - ");
  out.append(hour_label_text(hour + 1, second, sizeof second));
}

int day_of_year_of_date_time(std::string_view date_time) {
  if (date_time.empty()) return 0;  // the empty date text is 1 January 1970
  int day = number_at(date_time, 0, 2);
  int month = month_at(date_time, 3);
  int year = number_at(date_time, 7, 4);
  int64_t seconds = int64_t(number_at(date_time, 12, 2)) * 3600 +
                    number_at(date_time, 15, 2) * 60 + number_at(date_time, 18, 2);
  if (day == 0) day = 1;
  // Surplus days and hours count on from the first of the month: 31/Dec/2023 24:00:00 is 30 + 1
  // days after 1 December, so 1 January 2024, and the result is 0.
  int64_t days = days_from_civil(year, month, 1) + (day - 1) + seconds / 86400;
  return static_cast<int>(days - days_from_civil(year_of_days(days), 1, 1));
}

bool file_type_of_page(std::string& out, std::string_view page) {
  std::string_view path = page.substr(0, page.find('?'));
  if (path.size() < 2) return false;
  size_t dot = std::string_view::npos;
  // At most seven characters from the end, never the first one of the value.
  for (size_t i = path.size(), looked = 0; i > 1 && looked < 7; ++looked) {
    char c = path[--i];
    if (c == '.') {
      dot = i;
      break;
    }
    // A slash or other sign met before a dot ends the search, so a dot in a directory name is not
    // taken for the start of an extension.
    if (!is_letter(c) && !is_digit(c)) return false;
  }
  if (dot == std::string_view::npos) return false;
  std::string_view extension = path.substr(dot + 1);
  if (extension.size() > 6) return false;
  bool has_letter = false;
  for (char c : extension) has_letter |= is_letter(c);
  // Refuses "page." and "page.123". Nothing has been written to out yet, so a false answer leaves
  // it as it was.
  if (!has_letter) return false;
  out.clear();
  for (char c : extension) out.push_back(c >= 'a' && c <= 'z' ? char(c - 32) : c);
  return true;
}

bool screen_query_of_page(std::string_view page, std::string_view& query, bool& use_query_field) {
  size_t at = page.find(SCREEN_INFO_PICTURE);
  query = {};
  use_query_field = false;
  if (at == std::string_view::npos) return false;
  size_t after = at + SCREEN_INFO_PICTURE.size();
  if (after < page.size() && page[after] == '?')
    query = page.substr(after + 1);
  else
    use_query_field = true;
  return true;
}

// The names must come in the order width, height, depth; if one is missing, all three values stay
// "(-)". In "width=1280&height=1024&depth=24" height is found at 11, so the width is characters 6
// to 9, "1280".
ScreenValues parse_screen_query(std::string_view query) {
  ScreenValues values{"(-)", "(-)", "(-)"};
  size_t width_at = query.find("width=");
  if (width_at == std::string_view::npos) return values;
  size_t height_at = query.find("height=", width_at + 7);
  if (height_at == std::string_view::npos) return values;
  size_t depth_at = query.find("depth=", height_at + 8);
  if (depth_at == std::string_view::npos) return values;
  // Each value ends one character (the separator) before the next name.
  auto between = [&](size_t start, size_t next_name) {
    size_t end = next_name > start ? next_name - 1 : start;
    return query.substr(start, std::min<size_t>(end - start, 5));
  };
  std::string_view width = between(width_at + 6, height_at);
  if (width.empty()) return values;
  values.width.assign(width);
  values.height.assign(between(height_at + 7, depth_at));
  values.depth.assign(query.substr(depth_at + 6, 5));
  return values;
}

const char* screen_depth_text_key(std::string_view depth) {
  struct Row {
    std::string_view depth;
    const char* key;
  };
  static const Row rows[] = {{"32", "SCREEN_DEPTH_DESCRIPTION_32"},
                             {"24", SCREEN_DEPTH_24_KEY},
                             {"16", "SCREEN_DEPTH_DESCRIPTION_16"},
                             {"8", "SCREEN_DEPTH_DESCRIPTION_8"},
                             {"4", "SCREEN_DEPTH_DESCRIPTION_4"},
                             {"2", "SCREEN_DEPTH_DESCRIPTION_2"},
                             {"1", "SCREEN_DEPTH_DESCRIPTION_1"}};
  for (const Row& row : rows)
    if (depth == row.depth) return row.key;
  return nullptr;
}

const char* size_range_of_size(std::string_view size) {
  uint64_t n;
  if (!read_byte_count(size, n)) n = UINT64_MAX;
  if (n <= 9) return "0 - 10 bytes";
  if (n < 100) return "10 bytes - 100 bytes";
  if (n < 1024) return "100 bytes - 1k";
  // Limits are multiples of 1024, and a range's upper limit belongs to the next range: 10240 bytes
  // is "10k - 100k".
  if (n <= 10239) return "1k - 10k";
  if (n <= 102399) return "10k - 100k";
  if (n <= 1048575) return "100k - 1M";
  if (n <= 10485759) return "1M - 10M";
  if (n <= 104857599) return "10M - 100M";
  if (n > 1073741823) return "more than 1G";
  return "100M - 1G";
}

void clean_search_phrase(std::string& out, std::string_view phrase) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Decoding is finished before the tidying starts, so a %22 is dropped like a typed quote. The
  // copy also allows phrase to view out's own text.
  std::string decoded;
  decoded.reserve(phrase.size());
  for (size_t i = 0; i < phrase.size(); ++i) {
    char c = phrase[i];
    // An incomplete or invalid escape such as "50%" or "%zz" stays as it is. A decoded character
    // is not decoded again: "%2541" becomes "%41".
    if (c == '%' && i + 2 < phrase.size() && hex(phrase[i + 1]) >= 0 &&
        hex(phrase[i + 2]) >= 0) {
      c = char(hex(phrase[i + 1]) * 16 + hex(phrase[i + 2]));
      i += 2;
    }
    if (c == '\0') break;  // a decoded NUL ends the text
    decoded.push_back(c);
  }
  out.clear();
  for (size_t i = 0; i < decoded.size(); ++i) {
    char c = decoded[i];
    if (c == '"' || c == '\'') continue;
    if (c == ' ' && i + 1 < decoded.size() && decoded[i + 1] == ' ') continue;
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c == '+') c = ' ';
    out.push_back(c);
  }
  size_t end = out.find_last_not_of(' ');
  if (end == std::string::npos) {
    out.clear();
    return;
  }
  out.erase(end + 1);
  out.erase(0, out.find_first_not_of(' '));
}

void found_field_line(std::string& out, std::string_view message_template,
                      std::string_view field_name, std::string_view value) {
  // Cleared before the views are read, so none of them may refer to out's own text.
  out.clear();
  for (size_t i = 0; i < message_template.size();) {
    if (message_template.compare(i, 8, "{PARAM1}") == 0) {
      out.append(field_name);
      i += 8;
    } else if (message_template.compare(i, 8, "{PARAM2}") == 0) {
      out.append(value);
      i += 8;
    } else {
      out.push_back(message_template[i++]);
    }
  }
}
