// log_date_time: reading the date and time layouts of log formats into
// "dd/Mon/yyyy" and "hh:mm:ss". Every read is bounded by the value's length; a
// value that does not fit its layout gives "{corrupt}", never a read past it.
// Per-thread state: the result buffers and the memos of the last conversions.
// Process-wide: the global date, under global_date_mutex.
#include "import/log_date_time.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "config/config_struct.h"
#include "core/date_compare.h"
#include "core/date_convert.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/thread_struct.h"
#include "import/log_entry.h"
#include "import/undated_year.h"

namespace {

// Seconds since 1970 of the last moment whose date text has a four-digit year.
constexpr long long LAST_WRITABLE_SECOND = 253402300799LL;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The character at i, or NUL past the end of the value.
inline char char_at(std::string_view v, size_t i) { return i < v.size() ? v[i] : 0; }

// A date being put together: two day characters, three month letters and a
// year of three or four characters.
struct DateParts {
  char day[2] = {'0', '0'};
  char month[3] = {0, 0, 0};
  char year[4] = {0, 0, 0, 0};
  int year_length = 4;
};

LogDateTimeResult write_date(const DateParts& d, char (&out)[LOG_DATE_TEXT_SIZE]) {
  out[0] = d.day[0];
  out[1] = d.day[1];
  out[2] = '/';
  memcpy(out + 3, d.month, 3);
  out[6] = '/';
  memcpy(out + 7, d.year, size_t(d.year_length));
  out[7 + d.year_length] = 0;
  return LogDateTimeResult::ok;
}

LogDateTimeResult corrupt_date(char (&out)[LOG_DATE_TEXT_SIZE]) {
  out[0] = 0;
  return LogDateTimeResult::corrupt;
}

LogDateTimeResult corrupt_time(char (&out)[LOG_TIME_TEXT_SIZE]) {
  out[0] = 0;
  return LogDateTimeResult::corrupt;
}

void set_day(DateParts& d, std::string_view v, size_t at) {
  d.day[0] = v[at];
  d.day[1] = v[at + 1];
}

// A day whose first character may be a blank standing for "0".
void set_padded_day(DateParts& d, std::string_view v, size_t at) {
  set_day(d, v, at);
  if (d.day[0] == ' ') d.day[0] = '0';
}

void set_month_letters(DateParts& d, std::string_view v, size_t at) {
  memcpy(d.month, v.data() + at, 3);
}

// Month number n (1 to 12) as its abbreviation; false for any other number.
bool set_month_number(DateParts& d, long n) {
  if (n < 1 || n > 12) return false;
  memcpy(d.month, month_abbreviations[n - 1], 3);
  return true;
}

// The month number of two characters, digit values taken as they stand.
bool set_two_char_month(DateParts& d, char first, char second) {
  return set_month_number(d, (first - '0') * 10 + (second - '0'));
}

// A number read the way strtol reads one from position at: blanks, a sign,
// digits. Large values stop growing past a million (no month or hour is that big).
long leading_number(std::string_view v, size_t at) {
  size_t i = at;
  while (i < v.size() && (v[i] == ' ' || (v[i] >= '\t' && v[i] <= '\r'))) i++;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  long value = 0;
  for (; i < v.size() && is_digit(v[i]); i++)
    if (value < 1000000) value = value * 10 + (v[i] - '0');
  return negative ? -value : value;
}

void set_year4(DateParts& d, std::string_view v, size_t at) {
  memcpy(d.year, v.data() + at, 4);
  d.year_length = 4;
}

// Two-digit years: 80 to 99 are 1980 to 1999, every other pair 20xx.
void set_century_year(DateParts& d, char first, char second) {
  bool nineteen = first == '8' || first == '9';
  d.year[0] = nineteen ? '1' : '2';
  d.year[1] = nineteen ? '9' : '0';
  d.year[2] = first;
  d.year[3] = second;
  d.year_length = 4;
}

bool set_default_year(DateParts& d, std::string_view default_year) {
  if (default_year.size() < 4) return false;
  set_year4(d, default_year, 0);
  return true;
}

// One or two digits ending at a slash (one) or not (two), as two characters.
struct VariablePart {
  char text[2];
  size_t next;  // position after the part and its separator
};

VariablePart variable_part(std::string_view v, size_t at) {
  VariablePart part;
  if (char_at(v, at + 1) == '/') {
    part.text[0] = '0';
    part.text[1] = char_at(v, at);
    part.next = at + 2;
  } else {
    part.text[0] = char_at(v, at);
    part.text[1] = char_at(v, at + 1);
    part.next = at + 3;
  }
  return part;
}

// Codes 2, 3 and 11 to 14: day and month of one or two digits, in either order,
// then a year of four, two or one to four characters.
LogDateTimeResult variable_width_date(int code, std::string_view v,
                                      char (&out)[LOG_DATE_TEXT_SIZE]) {
  size_t n = v.size();
  size_t minimum = code == 2 || code == 3 ? 8 : code == 11 || code == 13 ? 6 : 5;
  if (n < minimum) return corrupt_date(out);
  VariablePart first = variable_part(v, 0);
  VariablePart second = variable_part(v, first.next);
  bool month_first = code == 2 || code == 11 || code == 12;
  const VariablePart& month = month_first ? first : second;
  const VariablePart& day = month_first ? second : first;
  size_t rest = second.next;
  if (rest > n) return corrupt_date(out);
  DateParts d;
  d.day[0] = day.text[0];
  d.day[1] = day.text[1];
  if (!set_two_char_month(d, month.text[0], month.text[1])) return corrupt_date(out);
  size_t year_length = n - rest;
  if (code == 2 || code == 3) {
    if (year_length < 4) return corrupt_date(out);
    set_year4(d, v, rest);
  } else if (code == 11 || code == 13) {
    if (year_length < 2) return corrupt_date(out);
    set_century_year(d, v[rest], v[rest + 1]);
  } else if (year_length == 1) {
    memcpy(d.year, "200", 3);
    d.year[3] = v[rest];
  } else if (year_length == 2) {
    set_century_year(d, v[rest], v[rest + 1]);
  } else if (year_length == 3 || year_length == 4) {
    memcpy(d.year, v.data() + rest, year_length);
    d.year_length = int(year_length);
  } else {
    return corrupt_date(out);
  }
  return write_date(d, out);
}

// The broken-down universal time of seconds since 1970; false when it has no
// date text with a four-digit year.
bool seconds_to_text(long long seconds, char (&text)[32]) {
  if (seconds < 0 || seconds > LAST_WRITABLE_SECOND) return false;
  time_t when = time_t(seconds);
  struct tm t = {};
  if (!gmtime_r(&when, &t)) return false;
  return format_date_text(text, sizeof text, t) == DATE_TEXT_LENGTH;
}

// The seconds of a value that begins with a decimal number (a fraction after it
// is ignored); -1 when the number does not fit a date text.
long long leading_seconds(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && v[i] == ' ') i++;
  long long value = 0;
  for (; i < v.size() && is_digit(v[i]); i++) {
    value = value * 10 + (v[i] - '0');
    if (value > LAST_WRITABLE_SECOND) return -1;
  }
  return value;
}

// The seconds of a TAI64N label: "@" and hexadecimal digits, the low 32 bits
// of the 16-digit TAI64 part being the seconds since 1970.
long long tai64n_seconds(std::string_view v) {
  char label[18];
  size_t n = v.size() < 17 ? v.size() : 17;
  if (n == 0) return 0;
  memcpy(label, v.data(), n);
  label[n] = 0;
  return parse_prefixed_hex(label);
}

LogDateTimeResult date_of_seconds(long long seconds, char (&out)[LOG_DATE_TEXT_SIZE]) {
  char text[32];
  if (!seconds_to_text(seconds, text)) return corrupt_date(out);
  memcpy(out, text, 11);
  out[11] = 0;
  return LogDateTimeResult::ok;
}

LogDateTimeResult time_of_seconds(long long seconds, char (&out)[LOG_TIME_TEXT_SIZE]) {
  char text[32];
  if (!seconds_to_text(seconds, text)) return corrupt_time(out);
  memcpy(out, text + DATE_HOUR_AT, 8);
  out[8] = 0;
  return LogDateTimeResult::ok;
}

// "hh:mm:ss" from the three two-character parts at these positions.
LogDateTimeResult time_from_parts(std::string_view v, size_t h, size_t m, size_t s,
                                  char (&out)[LOG_TIME_TEXT_SIZE]) {
  out[0] = v[h];
  out[1] = v[h + 1];
  out[2] = ':';
  out[3] = v[m];
  out[4] = v[m + 1];
  out[5] = ':';
  out[6] = v[s];
  out[7] = v[s + 1];
  out[8] = 0;
  return LogDateTimeResult::ok;
}

LogDateTimeResult copy_time(std::string_view text, char (&out)[LOG_TIME_TEXT_SIZE]) {
  memcpy(out, text.data(), 8);
  out[8] = 0;
  return LogDateTimeResult::ok;
}

// Codes 26 to 28: an hour number at the start, a colon, two minute characters,
// for 26 the seconds, and for 26 and 27 an AM/PM word.
LogDateTimeResult twelve_hour_time(int code, std::string_view v, char (&out)[LOG_TIME_TEXT_SIZE]) {
  size_t n = v.size();
  bool ok_length = code == 26   ? n == 10 || n == 11
                   : code == 27 ? n == 7 || n == 8
                                : n == 4 || n == 5;
  if (!ok_length) return corrupt_time(out);
  size_t minutes = v[1] == ':' ? 2 : v[2] == ':' ? 3 : 0;
  if (minutes == 0) return corrupt_time(out);
  long hour = leading_number(v, 0);
  size_t marker = code == 26 ? minutes + 6 : minutes + 3;
  if (code != 28) {
    if (marker >= n) return corrupt_time(out);
    // 12 AM is midnight and 12 PM noon; every other PM hour moves 12 on.
    bool am = v[marker] == 'A';
    if (am && hour == 12) hour = 0;
    if (!am && hour < 12) hour += 12;
  }
  if (hour < 0 || hour > 23) return corrupt_time(out);
  if (minutes + 2 > n || (code == 26 && minutes + 5 > n)) return corrupt_time(out);
  out[0] = char('0' + hour / 10);
  out[1] = char('0' + hour % 10);
  out[2] = ':';
  out[3] = v[minutes];
  out[4] = v[minutes + 1];
  out[5] = ':';
  if (code == 26) {
    out[6] = v[minutes + 3];
    out[7] = v[minutes + 4];
  } else {
    out[6] = out[7] = '0';
  }
  out[8] = 0;
  return LogDateTimeResult::ok;
}

// Code 24: hour, minute and second of one or two digits each, one separator
// character after the hour and after the minute.
LogDateTimeResult loose_time(std::string_view v, char (&out)[LOG_TIME_TEXT_SIZE]) {
  if (v.size() < 5 || v.size() > 12) return corrupt_time(out);
  size_t at = 0;
  for (int part = 0; part < 3; part++) {
    if (at >= v.size()) return corrupt_time(out);
    char* target = out + 3 * part;
    if (is_digit(char_at(v, at + 1))) {
      target[0] = v[at];
      target[1] = v[at + 1];
      at += 2;
    } else {
      target[0] = '0';
      target[1] = v[at];
      at += 1;
    }
    at += 1;  // the separator
    if (part < 2) target[2] = ':';
  }
  out[8] = 0;
  return LogDateTimeResult::ok;
}

}  // namespace

LogDateTimeResult convert_log_date(int code, std::string_view v, std::string_view default_year,
                                   char (&out)[LOG_DATE_TEXT_SIZE]) {
  size_t n = v.size();
  DateParts d;
  switch (code) {
    case 0:  // mm/dd/yy
    case 4:  // dd/mm/yy
    case 5:  // dd/mm/yyyy
      if (n != (code == 5 ? 10u : 8u)) return corrupt_date(out);
      set_day(d, v, code == 0 ? 3 : 0);
      if (!set_month_number(d, leading_number(v, code == 0 ? 0 : 3))) return corrupt_date(out);
      if (code == 5)
        set_year4(d, v, 6);
      else
        set_century_year(d, v[6], v[7]);
      return write_date(d, out);
    case 1:   // mm/dd/yyyy
    case 18:  // mm/dd/yyyy:hh:mm:ss
      if (n != (code == 1 ? 10u : 19u)) return corrupt_date(out);
      set_day(d, v, 3);
      if (!set_two_char_month(d, v[0], v[1])) return corrupt_date(out);
      set_year4(d, v, 6);
      return write_date(d, out);
    case 2:
    case 3:
    case 11:
    case 12:
    case 13:
    case 14:
      return variable_width_date(code, v, out);
    case 6:  // ddmmmyy
      if (n != 7) return corrupt_date(out);
      set_day(d, v, 0);
      set_month_letters(d, v, 2);
      set_century_year(d, v[5], v[6]);
      return write_date(d, out);
    case 7:  // dd/mmm/yy
      if (n != 9) return corrupt_date(out);
      set_day(d, v, 0);
      set_month_letters(d, v, 3);
      set_century_year(d, v[7], v[8]);
      return write_date(d, out);
    case 8: {  // dmmmyyyy and ddmmmyyyy
      if (n != 8 && n != 9) return corrupt_date(out);
      size_t shift = is_digit(v[1]) ? 0 : 1;
      if (shift) {
        d.day[0] = '0';
        d.day[1] = v[0];
      } else {
        set_day(d, v, 0);
      }
      if (9 - shift > n) return corrupt_date(out);
      set_month_letters(d, v, 2 - shift);
      set_year4(d, v, 5 - shift);
      return write_date(d, out);
    }
    case 9:  // mmm/dd/yyyy
      if (n != 11) return corrupt_date(out);
      set_day(d, v, 4);
      set_month_letters(d, v, 0);
      set_year4(d, v, 7);
      return write_date(d, out);
    case 10:  // dd/mmm/yyyy: the month's second and third letters in lower case
      if (n != 11) return corrupt_date(out);
      set_day(d, v, 0);
      set_month_letters(d, v, 3);
      for (int i = 1; i < 3; i++)
        if (d.month[i] >= 'A' && d.month[i] <= 'Z') d.month[i] = char(d.month[i] - 'A' + 'a');
      set_year4(d, v, 7);
      return write_date(d, out);
    case 15:  // mmdd
    case 16:  // mm/dd
      if (n != (code == 15 ? 4u : 5u)) return corrupt_date(out);
      set_day(d, v, code == 15 ? 2 : 3);
      if (!set_two_char_month(d, v[0], v[1]) || !set_default_year(d, default_year))
        return corrupt_date(out);
      return write_date(d, out);
    case 17:  // dd/mmm/yyyy:hh:mm:ss; a one-digit day is read as "0" and the day
      if (n >= 10 && v[1] == '/') {
        out[0] = '0';
        memcpy(out + 1, v.data(), 10);
      } else if (n >= 12) {
        memcpy(out, v.data(), 11);
      } else {
        return corrupt_date(out);
      }
      out[11] = 0;
      return LogDateTimeResult::ok;
    case 19:  // www mmm dd hh:mm:ss GMT-hh:mm yyyy
      if (n != 34) return corrupt_date(out);
      set_day(d, v, 8);
      set_month_letters(d, v, 4);
      set_year4(d, v, 30);
      return write_date(d, out);
    case 29:  // yyyy-mm-dd
    case 31:  // yyyy/mm/dd
      if (n != 10) return corrupt_date(out);
      set_day(d, v, 8);
      if (!set_two_char_month(d, v[5], v[6])) return corrupt_date(out);
      set_year4(d, v, 0);
      return write_date(d, out);
    case 30: {  // yyyy/m/d
      if (n < 8 || n > 10) return corrupt_date(out);
      bool two_digit_month = is_digit(v[6]);
      bool month_ok =
          two_digit_month ? set_two_char_month(d, v[5], v[6]) : set_two_char_month(d, '0', v[5]);
      if (!month_ok) return corrupt_date(out);
      size_t rest = two_digit_month ? 8 : 7;
      if (n - rest == 2) {
        set_day(d, v, rest);
      } else if (n - rest == 1) {
        d.day[0] = '0';
        d.day[1] = v[rest];
      } else {
        return corrupt_date(out);
      }
      set_year4(d, v, 0);
      return write_date(d, out);
    }
    case 32:  // yyyymmdd
    case 37:  // yyyymmddhhmmss
      if (n != (code == 32 ? 8u : 14u)) return corrupt_date(out);
      set_day(d, v, 6);
      if (!set_two_char_month(d, v[4], v[5])) return corrupt_date(out);
      set_year4(d, v, 0);
      return write_date(d, out);
    case 33: {  // mmm dd hh:mm:ss yyyy, perhaps a time-zone word before the year
      if (n < 20) return corrupt_date(out);
      set_padded_day(d, v, 4);
      set_month_letters(d, v, 0);
      size_t year = is_digit(v[16]) ? 16 : 20;
      if (v[15] == '.') {  // fractions of the second (Apache 2.4): the year after them
        year = 16;
        while (year < n && is_digit(v[year])) year++;
        year++;
      }
      if (year + 4 > n) return corrupt_date(out);
      set_year4(d, v, year);
      return write_date(d, out);
    }
    case 41:  // a syslog date: mmm dd (classic), or yyyy-mm-dd (RFC 3339)
      if (n == 10) return convert_log_date(29, v, default_year, out);
      [[fallthrough]];
    case 34:  // mmm dd and mmm/dd
      if (n == 5) {
        d.day[0] = '0';
        d.day[1] = v[4];
      } else if (n == 6) {
        set_padded_day(d, v, 4);
      } else {
        return corrupt_date(out);
      }
      set_month_letters(d, v, 0);
      if (!set_default_year(d, default_year)) return corrupt_date(out);
      return write_date(d, out);
    case 35: {  // mmm dd yyyy and mmm dd, yyyy
      if (n != 11 && n != 12) return corrupt_date(out);
      set_padded_day(d, v, 4);
      set_month_letters(d, v, 0);
      size_t year = v[6] == ',' ? 8 : 7;
      if (year + 4 > n) return corrupt_date(out);
      set_year4(d, v, year);
      return write_date(d, out);
    }
    case 36:  // yyyy/mmm/dd
      if (n != 11) return corrupt_date(out);
      set_padded_day(d, v, 9);
      set_month_letters(d, v, 5);
      set_year4(d, v, 0);
      return write_date(d, out);
    case 38:  // yymmdd-hhmmss
      if (n != 13) return corrupt_date(out);
      set_day(d, v, 4);
      if (!set_two_char_month(d, v[2], v[3])) return corrupt_date(out);
      set_century_year(d, v[0], v[1]);
      return write_date(d, out);
    case 39:  // seconds since 1970
      return date_of_seconds(leading_seconds(v), out);
    case 40:  // TAI64N
      return date_of_seconds(tai64n_seconds(v), out);
    default:
      out[0] = 0;
      return LogDateTimeResult::unknown_code;
  }
}

LogDateTimeResult convert_log_time(int code, std::string_view v, char (&out)[LOG_TIME_TEXT_SIZE]) {
  size_t n = v.size();
  switch (code) {
    case 17:  // dd/mmm/yyyy:hh:mm:ss (a blank may stand for the colon)
      // Nineteen characters: a one-digit day or a one-digit hour.
      if (n == 19 && v[1] == '/') return copy_time(v.substr(11), out);
      if (n == 19 && v[13] == ':') {
        out[0] = '0';
        memcpy(out + 1, v.data() + 12, 7);
        out[8] = 0;
        return LogDateTimeResult::ok;
      }
      if (n < 20) return corrupt_time(out);
      return copy_time(v.substr(12), out);
    case 18:  // mm/dd/yyyy:hh:mm:ss
    case 19:  // www mmm dd hh:mm:ss GMT-hh:mm yyyy
      if (n != (code == 18 ? 19u : 34u)) return corrupt_time(out);
      return time_from_parts(v, 11, 14, 17, out);
    case 20:  // hh:mm:ss
      if (n != 8) return corrupt_time(out);
      return copy_time(v, out);
    case 21:  // h:mm:ss GMT
      if (n != 11 && n != 12) return corrupt_time(out);
      if (v[1] == ':') {
        out[0] = '0';
        memcpy(out + 1, v.data(), 7);
        out[8] = 0;
        return LogDateTimeResult::ok;
      }
      copy_time(v, out);
      if (out[0] == ' ') out[0] = '0';
      return LogDateTimeResult::ok;
    case 22:  // hhmmss
      if (n != 6) return corrupt_time(out);
      return time_from_parts(v, 0, 2, 4, out);
    case 23:  // h:mm:ss
      if (n == 7) {
        out[0] = '0';
        memcpy(out + 1, v.data(), 7);
        out[8] = 0;
        return LogDateTimeResult::ok;
      }
      if (n != 8) return corrupt_time(out);
      copy_time(v, out);
      if (out[0] == ' ') out[0] = '0';
      return LogDateTimeResult::ok;
    case 24:
      return loose_time(v, out);
    case 25:  // hhmm, or hh?mm
      if (n != 4 && n != 5) return corrupt_time(out);
      out[0] = v[0];
      out[1] = v[1];
      out[2] = ':';
      out[3] = v[n - 2];
      out[4] = v[n - 1];
      memcpy(out + 5, ":00", 4);
      return LogDateTimeResult::ok;
    case 26:
    case 27:
    case 28:
      return twelve_hour_time(code, v, out);
    case 33:  // mmm dd hh:mm:ss yyyy
      if (n < 20) return corrupt_time(out);
      return time_from_parts(v, 7, 10, 13, out);
    case 37:  // yyyymmddhhmmss
      if (n != 14) return corrupt_time(out);
      return time_from_parts(v, 8, 10, 12, out);
    case 38:  // yymmdd-hhmmss
      if (n != 13) return corrupt_time(out);
      return time_from_parts(v, 7, 9, 11, out);
    case 39: {  // seconds since 1970; second 0 is no time
      long long seconds = leading_seconds(v);
      if (seconds == 0) return corrupt_time(out);
      return time_of_seconds(seconds, out);
    }
    case 40:  // TAI64N
      return time_of_seconds(tai64n_seconds(v), out);
    default:
      out[0] = 0;
      return LogDateTimeResult::unknown_code;
  }
}

// ---------------------------------------------------------------------------
// The global date.

namespace {

std::mutex global_date_mutex;
std::string global_date;                     // guarded by global_date_mutex
std::atomic<bool> global_date_known{false};  // global_date is not empty

}  // namespace

void set_global_log_date(std::string_view date) {
  std::lock_guard<std::mutex> hold(global_date_mutex);
  global_date.assign(date);
  global_date_known.store(!global_date.empty(), std::memory_order_release);
}

int copy_global_log_date(char* out, int size) {
  if (size <= 0) return 0;
  out[0] = 0;
  if (!global_date_known.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> hold(global_date_mutex);
  size_t n = global_date.size() < size_t(size - 1) ? global_date.size() : size_t(size - 1);
  memcpy(out, global_date.data(), n);
  out[n] = 0;
  return int(n);
}

// ---------------------------------------------------------------------------
// Per-entry readers and the memos.

namespace {

// The last conversion of one kind on this thread: the layout, the value and
// its result. Log lines arrive in time order, so consecutive lines often
// carry the same text; texts longer than the key are not memoised.
template <int ResultSize>
struct ConversionMemo {
  static constexpr size_t KEY_SIZE = 48;
  int code = -1;
  size_t length = 0;
  char key[KEY_SIZE] = {};
  char default_year[4] = {0, 0, 0, 0};
  LogDateTimeResult result = LogDateTimeResult::corrupt;
  char text[ResultSize] = {};

  bool matches(int c, std::string_view v, std::string_view year) const {
    return c == code && v.size() == length && (length == 0 || memcmp(v.data(), key, length) == 0) &&
           (year.size() < 4 || memcmp(year.data(), default_year, 4) == 0);
  }
  void store(int c, std::string_view v, std::string_view year) {
    code = v.size() <= KEY_SIZE ? c : -1;
    length = v.size() <= KEY_SIZE ? v.size() : 0;
    if (length > 0) memcpy(key, v.data(), length);
    if (year.size() >= 4) memcpy(default_year, year.data(), 4);
  }
};

struct DateTimeScratch {
  ConversionMemo<LOG_DATE_TEXT_SIZE> date_memo;
  ConversionMemo<LOG_TIME_TEXT_SIZE> time_memo;
  char global_date[64] = {};
  // log_date_text_seconds: the last day and its midnight, the last full text.
  char day_key[DATE_HOUR_AT] = {};
  long long day_midnight = 0;
  char full_key[DATE_TEXT_LENGTH] = {};
  long long full_seconds = -1;
};

thread_local DateTimeScratch scratch;

// The value a date or time is read from: the stored value of its own slot, or
// of the date/time slot when the profile has none.
std::string_view date_source_value(LogEntry* entry, thread_struct* ctx, int own_slot) {
  int date_time = log_entry_role_slot(ctx, LogEntryRole::date_time);
  int slot = own_slot != -1 ? own_slot : date_time;
  if (slot == -1) return std::string_view();
  if (slot == date_time) return log_entry_stored_value(entry, ctx, slot);
  const char* value = entry->field_value(ctx, slot);
  return value;
}

}  // namespace

const char* parse_log_date(LogEntry* entry, thread_struct* ctx) {
  std::string_view value =
      date_source_value(entry, ctx, log_entry_role_slot(ctx, LogEntryRole::date));
  PROPAGATE(ctx, "");
  return read_log_date(ctx, value);
}

const char* read_log_date(thread_struct* ctx, std::string_view value) {
  if (value.empty() || value[0] == '(' || value[0] == '{') {
    int n = copy_global_log_date(scratch.global_date, int(sizeof scratch.global_date));
    if (n > 0) value = std::string_view(scratch.global_date, size_t(n));
  }
  int code = ctx->config->log_date_format_code;
  const sstring& default_year = ctx->config->default_log_date_year;
  std::string_view year(default_year.c_str(), size_t(default_year.size()));
  char inferred[5];
  if (year.size() < 4) year = undated_year(code, value, inferred);
  auto& memo = scratch.date_memo;
  if (!memo.matches(code, value, year)) {
    memo.result = convert_log_date(code, value, year, memo.text);
    memo.store(code, value, year);
  }
  if (memo.result == LogDateTimeResult::unknown_code) {
    memo.code = -1;
    RAISE_ERROR(ctx, "{ERROR_LOG_DATE_FORMAT}", std::to_string(code));
    return "";
  }
  return memo.result == LogDateTimeResult::ok ? memo.text : CORRUPT_DATE_TIME_TEXT;
}

const char* parse_log_time(LogEntry* entry, thread_struct* ctx) {
  std::string_view value =
      date_source_value(entry, ctx, log_entry_role_slot(ctx, LogEntryRole::time));
  PROPAGATE(ctx, "");
  return read_log_time(ctx, value);
}

const char* read_log_time(thread_struct* ctx, std::string_view value) {
  int code = ctx->config->log_time_format_code;
  auto& memo = scratch.time_memo;
  if (!memo.matches(code, value, std::string_view())) {
    memo.result = convert_log_time(code, value, memo.text);
    memo.store(code, value, std::string_view());
  }
  if (memo.result == LogDateTimeResult::unknown_code) {
    memo.code = -1;
    RAISE_ERROR(ctx, "{ERROR_UNKNOWN_TIME_FORMAT}", std::to_string(code));
    return "";
  }
  return memo.result == LogDateTimeResult::ok ? memo.text : CORRUPT_DATE_TIME_TEXT;
}

const char* default_year_date(thread_struct* ctx) {
  thread_local char text[LOG_DATE_TEXT_SIZE];
  const sstring& set_year = ctx->config->default_log_date_year;
  std::string_view year(set_year.c_str(), size_t(set_year.size()));
  char inferred[5];
  if (year.size() < 4) year = reference_year(inferred);
  DateParts d;
  d.day[1] = '1';
  memcpy(d.month, month_abbreviations[0], 3);
  if (!set_default_year(d, year))
    return CORRUPT_DATE_TIME_TEXT;
  write_date(d, text);
  return text;
}

long long log_date_text_seconds(thread_struct* ctx, std::string_view text) {
  if (text.size() == size_t(DATE_TEXT_LENGTH)) {
    if (scratch.full_seconds >= 0 && same_date_chars<DATE_TEXT_LENGTH>(text.data(), scratch.full_key))
      return scratch.full_seconds;
    const char* t = text.data();
    bool plain_time = is_digit(t[12]) && is_digit(t[13]) && t[14] == ':' && is_digit(t[15]) &&
                      is_digit(t[16]) && t[17] == ':' && is_digit(t[18]) && is_digit(t[19]);
    if (plain_time) {
      int hour = (t[12] - '0') * 10 + (t[13] - '0');
      int minute = (t[15] - '0') * 10 + (t[16] - '0');
      int second = (t[18] - '0') * 10 + (t[19] - '0');
      if (hour < 24 && minute < 60 && second < 60) {
        if (!same_date_chars<DATE_HOUR_AT>(t, scratch.day_key) || scratch.day_midnight <= 0) {
          char midnight[DATE_TEXT_LENGTH + 1];
          memcpy(midnight, t, DATE_HOUR_AT);
          memcpy(midnight + DATE_HOUR_AT, "00:00:00", 9);
          scratch.day_midnight = date_text_to_time(ctx, midnight);
          PROPAGATE(ctx, 0);
          memcpy(scratch.day_key, t, DATE_HOUR_AT);
        }
        // A day outside the years that convert gives 0 for every time of it.
        if (scratch.day_midnight > 0) {
          scratch.full_seconds = scratch.day_midnight + hour * 3600 + minute * 60 + second;
          memcpy(scratch.full_key, t, DATE_TEXT_LENGTH);
          return scratch.full_seconds;
        }
      }
    }
  }
  char copy[64];
  size_t n = text.size() < sizeof copy - 1 ? text.size() : sizeof copy - 1;
  if (n > 0) memcpy(copy, text.data(), n);
  copy[n] = 0;
  long long seconds = date_text_to_time(ctx, copy);
  PROPAGATE(ctx, 0);
  return seconds;
}
