// day_range: the days of the date/time field that hold data, found through
// the field's hierarchy (year, month, day items below the limit's items), as
// the overview and the calendar show them. Reads the calling unit of work's
// database; adds no item.
#pragma once

#include <cstdint>
#include <vector>

struct thread_struct;
class FieldLimit;

struct DayRange {
  bool found = false;  // some day holds data; else first and last are 0
  int64_t first = 0;   // start of the earliest day, seconds since 1970
  int64_t last = 0;    // start of the latest day
};

// The earliest and latest day items of the date/time field below limit's
// items (the whole database when limit is null). Errors stay pending.
DayRange find_day_range(thread_struct* ctx, int date_field, const FieldLimit* limit);
// The days from the first to the last day of range, both counted; 1 when no
// day holds data.
int64_t days_covered(const DayRange& range);
