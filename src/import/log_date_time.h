// log_date_time: the date and time layouts of log formats (the codes that
// log_date_format and log_time_format become when a profile is loaded), read
// into the engine's fixed forms "dd/Mon/yyyy" and "hh:mm:ss". The converters are
// pure functions over views; the per-entry readers keep their results and a memo
// of the last conversion in buffers of the calling thread. The global date of
// date lines is process-wide and guarded by its own mutex. No allocation.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

struct thread_struct;
struct LogEntry;

// The text of a date or time that cannot be read.
inline constexpr const char* CORRUPT_DATE_TIME_TEXT = "{corrupt}";

// Room for the results with their terminator: "dd/Mon/yyyy" and "hh:mm:ss".
constexpr int LOG_DATE_TEXT_SIZE = 12;
constexpr int LOG_TIME_TEXT_SIZE = 9;

enum class LogDateTimeResult { ok, corrupt, unknown_code };

// The date of value in layout code as "dd/Mon/yyyy" (NUL-terminated) in out.
// corrupt when the value does not have the layout's length, its month number is
// outside 1 to 12, or its seconds cannot be written; unknown_code for a code
// that has no date. default_year gives the year of layouts without one (its
// first four characters; corrupt when it has fewer). Other characters are not
// checked: they are copied as they stand.
LogDateTimeResult convert_log_date(int code, std::string_view value, std::string_view default_year,
                                   char (&out)[LOG_DATE_TEXT_SIZE]);
// The time of value in layout code as "hh:mm:ss" in out; as convert_log_date.
// Hours marked AM/PM become 00 to 23 (12 AM is 00, 12 PM is 12).
LogDateTimeResult convert_log_time(int code, std::string_view value,
                                   char (&out)[LOG_TIME_TEXT_SIZE]);

// The date of the entry in the profile's layout, read from its date field, or
// from its date/time field when the profile has no date field; the global date
// when that value is empty or begins with "(" or "{". CORRUPT_DATE_TIME_TEXT
// when it cannot be read. The text lives in the calling thread's buffer until
// its next call. An unknown code raises {ERROR_LOG_DATE_FORMAT} and returns "".
const char* parse_log_date(LogEntry* entry, thread_struct* ctx);
// The time of the entry from its time field or its date/time field, as
// parse_log_date; an unknown code raises {ERROR_UNKNOWN_TIME_FORMAT}.
const char* parse_log_time(LogEntry* entry, thread_struct* ctx);
// parse_log_date and parse_log_time of a value the caller has already read
// from the field they would read.
const char* read_log_date(thread_struct* ctx, std::string_view value);
const char* read_log_time(thread_struct* ctx, std::string_view value);

// "01/Jan/" and the first four characters of default_log_date_year: the date
// of entries whose log gives a time but no date. CORRUPT_DATE_TIME_TEXT when
// the default year is shorter. In the calling thread's buffer until its next
// call.
const char* default_year_date(thread_struct* ctx);

// The date found on a date line of the log or in a log file's name, in the
// profile's date layout; "" forgets it. Read by every thread.
void set_global_log_date(std::string_view date);
// Copies the global date into out (up to size - 1 bytes) and returns its length;
// 0 when none is known. A lock-free check serves the usual case of none.
int copy_global_log_date(char* out, int size);

// Whether the first N characters of a and b are the same (N a multiple of 4),
// compared a word at a time without a call to memcmp: the per-line memos of
// dates compare a date text or its day on every line.
template <size_t N>
inline bool same_date_chars(const char* a, const char* b) {
  static_assert(N % 4 == 0, "whole words of four characters");
  uint64_t differ = 0;
  size_t i = 0;
  for (; i + 8 <= N; i += 8) {
    uint64_t x, y;
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    differ |= x ^ y;
  }
  if (i < N) {
    uint32_t x, y;
    memcpy(&x, a + i, 4);
    memcpy(&y, b + i, 4);
    differ |= x ^ y;
  }
  return differ == 0;
}

// Seconds since 1970 of a date text "dd/Mon/yyyy hh:mm:ss" (date_text_to_time),
// memoised per thread: texts of the same day as the previous one cost a few
// digit reads.
long long log_date_text_seconds(thread_struct* ctx, std::string_view text);
