// undated_year: the year of log dates written without one (syslog's "Nov  2",
// "mm/dd"), when the profile sets none: the year that puts the date at or
// before the time of the log being read, as syslog readers do. The time is
// the log file's modification time, or the run's time for logs that come from
// a command, standard input or a remote server. Process-wide, one atomic.
#pragma once

#include <string_view>

// The year text written into a date of layout code that has no year, in out
// (four digits): the reference year, or the year before when the date's month
// and day come after the reference's. "" when the layout carries its own
// year or value shows no month and day.
std::string_view undated_year(int code, std::string_view value, char (&out)[5]);
// The four-digit year of the reference time, in out.
std::string_view reference_year(char (&out)[5]);

// The reference becomes the time of now (seconds since 1970): at the start of
// a run.
void set_undated_year_reference(long long seconds);
// Whether the modification time of the log file at pathname falls on another
// day than the reference, so that its dates without a year may take another
// year; false when it cannot be examined.
bool log_file_day_differs(const char* pathname);
// The reference becomes the modification time of the log file at pathname;
// left as it is when the file cannot be examined (a remote or piped log).
void take_log_file_time(const char* pathname);
