// A scheduled action made field by field, for the tests of the schedule and
// of its runner.
#pragma once

#include <memory>

#include "admin/schedule.h"

inline std::shared_ptr<ScheduledItem> scheduled_item(const char* profile, const char* action,
                                                     int month, int weekday, int monthday,
                                                     int hour, int minute, int expanded) {
  auto item = std::make_shared<ScheduledItem>();
  item->profile = profile;
  item->action = action;
  item->month = month;
  item->weekday = weekday;
  item->monthday = monthday;
  item->hour = hour;
  item->minute = minute;
  item->expanded = expanded;
  return item;
}
