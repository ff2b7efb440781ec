// Dates and times: the 20-character date text DD/Mon/YYYY HH:MM:SS (universal
// time, English month abbreviations), date items with '_' over the parts finer than
// their period, seconds since 1970 and hour labels. Texts from the language
// module (unit names, durations, weekday and month names) are in
// config/date_labels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "core/date_compare.h"
#include "core/sstring.h"

struct thread_struct;

// The six numbers of a date text read at their fixed positions; unreadable parts
// read as 0, a day or month of 0 as 1; the empty text is 1 January 1970 00:00:00.
void parse_date_text(thread_struct* ctx, const char* text, int& year, int& month, int& day,
                     int& hour, int& minute, int& second);
// Seconds since 1970 of a date text read as universal time; 0 outside 1970-9999.
int64_t date_text_to_time(thread_struct* ctx, const char* text);
// Seconds since 1970 of a broken-down universal time (tm_year since 1900, tm_mon
// 0-11; fields are not validated, a day past its month runs on into the next).
// 0 for years outside 1970-9999 and for negative results.
int64_t make_time_utc(const struct tm& t);
// Writes the date text of a broken-down time into buffer (NUL-terminated, cut to
// size); English month names whatever the locale. Returns its length.
int format_date_text(char* buffer, size_t size, const struct tm& t);
// The date text of that moment in universal time; a temporary string (empty_text
// with the error pending when the pool fails).
char* time_to_date_text(thread_struct* ctx, int64_t seconds);
// The date item of that moment for a period in seconds: above a year the empty
// text (all time), else the date text with '_' over the parts finer than the
// period. A temporary string, as time_to_date_text.
char* date_item_of_time(thread_struct* ctx, int64_t seconds, unsigned period);

// Seconds a date item covers: its year's or month's real length, a day, an hour,
// a minute or a second; the empty item (all time) counts one year.
unsigned date_item_period(const char* item);
// Seconds of the next finer unit (a month step is 30 days); 0 for a second item.
int date_item_step(const char* item);
// Name of the next finer unit ("month" ... "second"; "" for a second item).
const char* date_item_sub_unit_key(const char* item);
// How many of the next finer units one item holds (12, 30, 24, 60, 60, 1).
int date_item_sub_unit_count(const char* item);

// "midnight" (0, 24 and out of range), "noon", or "H:00 AM" / "H:00 PM"; a
// temporary string.
char* hour_label(thread_struct* ctx, int hour);

// The date item names one whole day.
bool is_day_date_item(const sstring& item);

// Skips a one-character prefix, then reads up to 16 hexadecimal digits into a
// wrapping unsigned 32-bit value: a TAI64N label (2^62 + seconds) gives its
// seconds since 1970, up to the year 2106.
int64_t parse_prefixed_hex(const char* text);
