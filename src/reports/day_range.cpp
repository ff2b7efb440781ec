// Dates are kept as numbers of seconds: a range compared as numbers holds any
// year the database holds, and "no day" is a flag, not a date standing for one.
#include "reports/day_range.h"

#include <algorithm>

#include "core/date_convert.h"
#include "core/errors.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/subitems.h"

namespace {

// Hierarchies are shallow (year, month, day, then the time levels); this
// bounds a damaged one that loops.
constexpr int MAX_DEPTH = 8;

void collect_days(thread_struct* ctx, int field, int item, int depth, DayRange& range) {
  if (depth > MAX_DEPTH) return;
  sstring text = get_item_text(ctx, field, item);
  PROPAGATE(ctx);
  if (is_day_date_item(text)) {
    int64_t start = date_text_to_time(ctx, text.c_str());
    if (!range.found) range.first = range.last = start;
    range.first = std::min(range.first, start);
    range.last = std::max(range.last, start);
    range.found = true;
    return;
  }
  for (int child : subitems_of(ctx, field, item)) {
    collect_days(ctx, field, child, depth + 1, range);
    PROPAGATE(ctx);
  }
}

}  // namespace

DayRange find_day_range(thread_struct* ctx, int date_field, const FieldLimit* limit) {
  DayRange range;
  if (date_field < 0) return range;
  std::vector<unsigned> tops;
  if (limit) {
    tops = limit->items;  // a limit of no item selects no day
  } else {
    int root = get_root_item(ctx, date_field, 1);
    PROPAGATE(ctx, range);
    tops.push_back(unsigned(root));
  }
  for (unsigned item : tops) {
    collect_days(ctx, date_field, int(item), 0, range);
    PROPAGATE(ctx, range);
  }
  return range;
}

int64_t days_covered(const DayRange& range) {
  return range.found ? (range.last - range.first) / 86400 + 1 : 1;
}
