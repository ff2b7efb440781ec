// Language-dependent date texts. No shared state but the calling context's
// weekday-name cache and temporary pool; language variables are read and set
// under the language lock (language_module). No locale or time zone is used.
#include "config/date_labels.h"

#include <cstdio>

#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/date_convert.h"
#include "core/errors.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"

void date_unit_name(sstring& out, thread_struct* ctx, unsigned unit_seconds) {
  static constexpr struct {
    unsigned seconds;
    const char* name;
  } units[] = {{SECONDS_PER_YEAR, "year"},  {SECONDS_PER_MONTH, "month"},
               {SECONDS_PER_DAY, "day"},    {SECONDS_PER_HOUR, "hour"},
               {SECONDS_PER_MINUTE, "minute"}, {1, "second"}};
  out = "";
  for (const auto& unit : units) {
    // Lengths must match exactly: 7200 is no multiple of an hour here but an unknown unit, and
    // ends in the internal error below the loop.
    if (unit.seconds != unit_seconds) continue;
    sstring text = get_language_text(ctx, unit.name);
    PROPAGATE(ctx);
    out = text;
    return;
  }
  RAISE_INTERNAL_ERROR(ctx);
}

void format_duration(sstring& out, thread_struct* ctx, unsigned seconds, bool long_form) {
  out = "";
  unsigned rest = seconds % SECONDS_PER_YEAR;
  // Each part is the remainder of the next larger unit divided by its own, with % and / applied
  // left to right. 31626061 seconds are one 365-day year plus 90061, which splits into 1 day, 1
  // hour, 1 minute and 1 second. Months are not used, so days run from 0 to 364.
  unsigned parts[5] = {seconds / SECONDS_PER_YEAR, rest / SECONDS_PER_DAY,
                       rest % SECONDS_PER_DAY / SECONDS_PER_HOUR,
                       rest % SECONDS_PER_HOUR / SECONDS_PER_MINUTE, rest % SECONDS_PER_MINUTE};
  char number[16];
  // The short form sets its variables even for zero parts, since {DURATION} may refer to them and
  // would otherwise see values left by an earlier call.
  if (!long_form) {
    snprintf(number, sizeof number, "%u", parts[0]);
    set_language_variable(ctx, "DURATION_YEARS", number);
    PROPAGATE(ctx);
    snprintf(number, sizeof number, "%u", parts[1]);
    set_language_variable(ctx, "DURATION_DAYS", number);
    PROPAGATE(ctx);
    char time_text[40];
    snprintf(time_text, sizeof time_text, "%02u:%02u:%02u", parts[2], parts[3], parts[4]);
    set_language_variable(ctx, "DURATION_TIME", time_text);
    PROPAGATE(ctx);
    char* text = expand_text(ctx, "{DURATION}");
    PROPAGATE(ctx);
    out = text;
    return;
  }
  static const char* const singular[5] = {"{PARAM_YEAR}", "{PARAM_DAY}", "{PARAM_HOUR}",
                                          "{PARAM_MINUTE}", "{PARAM_SECOND}"};
  static const char* const plural[5] = {"{PARAM_YEARS}", "{PARAM_DAYS}", "{PARAM_HOURS}",
                                        "{PARAM_MINUTES}", "{PARAM_SECONDS}"};
  // Parts collect in a local string, so a failure halfway leaves out empty rather than holding
  // half a duration.
  sstring text;
  for (int i = 0; i < 5; i++) {
    // Zero parts are skipped, and the separator goes in only once something precedes it: 86405
    // seconds expand {PARAM_DAY} with 1, then {PARAM_SECONDS} with 5.
    if (parts[i] == 0) continue;
    if (!text.empty()) text += ", ";
    snprintf(number, sizeof number, "%u", parts[i]);
    // The parts share the one variable PARAM, so each must be expanded before the next count
    // overwrites it.
    set_language_variable(ctx, "PARAM", number);
    PROPAGATE(ctx);
    char* part = expand_text(ctx, parts[i] == 1 ? singular[i] : plural[i]);
    PROPAGATE(ctx);
    text += part;
  }
  out = text;
}

const char* weekday_name(thread_struct* ctx, int weekday) {
  if (weekday < 0 || weekday > 6) return empty_text;
  // An empty first name marks the cache as not yet filled; the first valid request then fetches
  // the seven names together.
  if (ctx->weekday_names[0].empty()) {
    for (int i = 0; i < 7; i++) {
      char name[sizeof "WEEKDAY_" + 11];  // room for any int: no truncation to check
      snprintf(name, sizeof name, "WEEKDAY_%d", i + 1);
      sstring text = get_language_text(ctx, name);
      PROPAGATE(ctx, empty_text);
      ctx->weekday_names[i] = text;
    }
  }
  return ctx->weekday_names[weekday].c_str();
}

const char* weekday_name_of_date(thread_struct* ctx, int day, int month, int year) {
  int weekday = day_of_week(day, month, year);
  // A date for which day_of_week gives no valid weekday is shown with the name of day 0, so
  // weekday_name does not return its empty text for it.
  if (weekday < 0 || weekday > 6) weekday = 0;
  const char* name = weekday_name(ctx, weekday);
  PROPAGATE(ctx, empty_text);
  return name;
}

sstring format_date_item_label(thread_struct* ctx, const sstring& item) {
  if (item.empty()) return sstring("entire log period");
  if (item.size() < DATE_TEXT_LENGTH) return item;
  // Underscores stand for unknown fields. The tests run from the month down to the second, and the
  // first unknown one decides where the label ends. The month comes first because its language key
  // cannot be built from underscores.
  if (item.char_at(DATE_MONTH_AT) == '_') return item.substr(DATE_YEAR_AT, 4);
  sstring month_key = sstring("MONTH_") + item.substr(DATE_MONTH_AT, 3).c_str();
  sstring month = get_language_text(ctx, month_key.c_str());
  PROPAGATE(ctx, sstring(empty_text));
  sstring label = item.substr(0, DATE_MONTH_AT) + month + item.substr(DATE_MONTH_AT + 3);
  // A translated month name may be longer or shorter than the three letters it
  // replaces: every cut after it moves by the difference.
  int shift = month.size() - 3;
  // This cut starts at the month, which drops the unknown day. Eight characters cover a
  // three-letter month, a separator and the year; "March" for "Mar" makes shift 2 and the cut ten.
  if (item.char_at(DATE_DAY_AT) == '_') return label.substr(DATE_MONTH_AT, 8 + shift);
  // Eleven characters hold day, month and year with their separators. The underscore tests read
  // item, not label, because only item keeps the fixed positions.
  if (item.char_at(DATE_HOUR_AT) == '_') return label.substr(0, 11 + shift);
  // The hour label ends with the hour itself, without the colon after it.
  if (item.char_at(DATE_MINUTE_AT) == '_') return label.substr(0, 14 + shift);
  // Seventeen characters reach to the end of the minutes, leaving out the separator and the
  // unknown seconds.
  if (item.char_at(DATE_SECOND_AT) == '_') return label.substr(0, 17 + shift);
  return label;
}
