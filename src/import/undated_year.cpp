// undated_year: the year of log dates without one. See undated_year.h.
#include "import/undated_year.h"

#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <ctime>

namespace {

// Seconds since 1970 of the reference; 0 until a run sets it (then now).
std::atomic<long long> reference_seconds{0};

struct MonthDay {
  int month = 0;  // 1 to 12; 0 when not known
  int day = 0;
};

const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int two_digits(std::string_view v, size_t at) {
  if (at + 1 >= v.size()) return 0;
  char a = v[at] == ' ' ? '0' : v[at], b = v[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return 0;
  return (a - '0') * 10 + (b - '0');
}

int month_of_name(std::string_view v) {
  if (v.size() < 3) return 0;
  for (int m = 0; m < 12; m++)
    if (strncasecmp(v.data(), month_names[m], 3) == 0) return m + 1;
  return 0;
}

// The month and day of a value of a layout without a year; month 0 for the
// layouts that carry a year, and for a value of another shape.
MonthDay month_and_day(int code, std::string_view v) {
  MonthDay d;
  switch (code) {
    case 15:  // mmdd
      if (v.size() == 4) d = {two_digits(v, 0), two_digits(v, 2)};
      break;
    case 16:  // mm/dd
      if (v.size() == 5) d = {two_digits(v, 0), two_digits(v, 3)};
      break;
    case 34:  // mmm dd and mmm/dd
    case 41:  // mmm dd or yyyy-mm-dd: only the first has no year
      if (v.size() == 5) d = {month_of_name(v), v[4] >= '0' && v[4] <= '9' ? v[4] - '0' : 0};
      if (v.size() == 6) d = {month_of_name(v), two_digits(v, 4)};
      break;
    default:
      break;
  }
  if (d.month < 1 || d.month > 12) d.month = 0;
  return d;
}

struct tm reference_time() {
  long long seconds = reference_seconds.load(std::memory_order_relaxed);
  time_t t = seconds > 0 ? time_t(seconds) : time(nullptr);
  struct tm local {};
  localtime_r(&t, &local);
  return local;
}

std::string_view write_year(int year, char (&out)[5]) {
  if (year < 1000 || year > 9999) year = 1970;
  for (int i = 3; i >= 0; i--, year /= 10) out[i] = char('0' + year % 10);
  out[4] = 0;
  return std::string_view(out, 4);
}

}  // namespace

std::string_view undated_year(int code, std::string_view value, char (&out)[5]) {
  MonthDay date = month_and_day(code, value);
  if (!date.month) return std::string_view();
  struct tm now = reference_time();
  int year = now.tm_year + 1900;
  // A date after the reference's day lies in the year before: a December
  // line of a log written in January.
  if (date.month > now.tm_mon + 1 || (date.month == now.tm_mon + 1 && date.day > now.tm_mday))
    year--;
  return write_year(year, out);
}

std::string_view reference_year(char (&out)[5]) { return write_year(reference_time().tm_year + 1900, out); }

void set_undated_year_reference(long long seconds) { reference_seconds.store(seconds, std::memory_order_relaxed); }

namespace {

// The modification time of the regular file at pathname; 0 when none.
long long log_file_time(const char* pathname) {
  struct stat info;
  if (!pathname || stat(pathname, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return info.st_mtime;
}

}  // namespace

bool log_file_day_differs(const char* pathname) {
  time_t written = time_t(log_file_time(pathname));
  if (!written) return false;
  struct tm day {};
  localtime_r(&written, &day);
  struct tm reference = reference_time();
  return day.tm_year != reference.tm_year || day.tm_yday != reference.tm_yday;
}

void take_log_file_time(const char* pathname) {
  if (long long written = log_file_time(pathname)) set_undated_year_reference(written);
}
