// Date texts in the user's language: unit names, durations, weekday names and
// the labels of date items, all from the language module and the expander.
// Date arithmetic stays in core/date_convert. Results live in out parameters,
// the thread's temporary pools or (weekday names) the context's cache.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// out = the language text of a unit length (a year, 30-day month, day, hour,
// minute or second); {ERROR_INTERNAL_MISC} and an empty out for any other length.
void date_unit_name(sstring& out, thread_struct* ctx, unsigned unit_seconds);
// out = a duration in years of 365 days, days, hours, minutes and seconds. The
// long form joins the non-zero parts ("{PARAM_DAY}", "{PARAM_DAYS}" ... with
// PARAM = the count) by ", " (0 seconds give ""); the short form is "{DURATION}"
// with DURATION_YEARS, DURATION_DAYS and DURATION_TIME (HH:MM:SS) set. Empty with
// the error pending when the expansion fails.
void format_duration(sstring& out, thread_struct* ctx, unsigned seconds, bool long_form);
// The language names of weekdays (WEEKDAY_1 = Sunday ... WEEKDAY_7), cached in
// the context on first use; valid for the context's life. empty_text for a
// weekday outside 0-6, and with the error pending when the language module fails.
const char* weekday_name(thread_struct* ctx, int weekday);
const char* weekday_name_of_date(thread_struct* ctx, int day, int month, int year);
// Label of a date item: "entire log period" for the empty item, the year, the
// month (translated through MONTH_<Mon>) and year, the day, the hour or the
// minute, as far as the item is known. Texts of 19 characters or fewer unchanged.
// empty_text with the error pending when the language module fails.
sstring format_date_item_label(thread_struct* ctx, const sstring& item);
