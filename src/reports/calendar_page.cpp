// The calendar finds its days through the date/time field's hierarchy and
// looks every item up without adding it, so a calendar page never grows the
// database. All links go to one view: the first that does not begin with a
// calendar.
#include "reports/calendar_page.h"

#include <ctime>
#include <string>

#include "config/config_struct.h"
#include "core/date_convert.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/field_roles.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "reports/data_links.h"
#include "reports/day_range.h"
#include "reports/statistics_fonts.h"
#include "reports/view.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

namespace {

// Part of the spelling of date items in the database, so these stay English whatever the page's
// language; the visible month headings come from language texts instead.
const char* const month_abbreviations[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Months count from 0, as in struct tm, so they index month_abbreviations directly.
struct CalendarDate {
  int year, month, day;  // month 0-11, day 1-31
};

// Splits the time in UTC, matching start_of; mixing in local time could shift a day across
// midnight.
CalendarDate date_of(int64_t seconds) {
  time_t t = time_t(seconds);
  struct tm parts;
  gmtime_r(&t, &parts);
  return {parts.tm_year + 1900, parts.tm_mon, parts.tm_mday};
}

// Midnight UTC of the day. The empty initialiser leaves hour, minute and second at zero.
int64_t start_of(int year, int month, int day) {
  struct tm parts = {};
  parts.tm_year = year - 1900;
  parts.tm_mon = month;
  parts.tm_mday = day;
  return make_time_utc(parts);
}

// month counts from 0, so 1 is February. 2000 is a leap year through the 400 rule, 1900 is not.
int days_in_month(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 1 && leap ? 29 : days[month];
}

// What every link of one calendar shares.
struct Calendar {
  // Both pointers are borrowed: the calendar lives on the stack of generate_calendar and frees
  // neither.
  thread_struct* ctx;
  PageDescriptor* page;
  int field;
  int view;
  // Filled in only once a day range was found; write_year and write_month rely on them to cut off
  // the first and last months.
  CalendarDate first, last;
};

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The item number of a date item text, 0 when the database does not hold it.
int date_item(Calendar& c, const std::string& text) {
  return find_item_number(c.ctx, c.field, text.c_str());
}

// The item texts put underscores where a level has no value: "__/___/2024 __:__:__" for a year,
// "__/Mar/2024 __:__:__" for a month, "05/Mar/2024 __:__:__" for a day. The lookup goes by this
// text, so a different spelling finds nothing and the link silently disappears.
std::string year_item(int year) { return "__/___/" + std::to_string(year) + " __:__:__"; }
std::string month_item(int year, int month) {
  return std::string("__/") + month_abbreviations[month] + "/" + std::to_string(year) + " __:__:__";
}
std::string day_item(int year, int month, int day) {
  return two_digits(day) + "/" + month_abbreviations[month] + "/" + std::to_string(year) +
         " __:__:__";
}

// The link to the page with the date/time field limited as limit says (which
// the target takes), or empty.
std::string link_to(Calendar& c, FieldLimit* limit) {
  // Works on a copy, so the limit of one link does not carry over into the page itself or the next
  // link.
  PageDescriptor target(*c.page);
  target.set_field_limit(c.field, limit);
  PROPAGATE(c.ctx, std::string());
  return report_page_url(c.ctx, target, c.view, "");
}

std::string link_to_item(Calendar& c, int item) {
  // An item that was not found yields an empty address, which write_linked turns into plain text
  // without a link.
  if (item <= 0) return std::string();
  FieldLimit* limit = FieldLimit::FieldLimit_item(c.ctx, c.field, unsigned(item));
  return link_to(c, limit);
}

// Writes text linked to url when there is one.
void write_linked(thread_struct* ctx, const std::string& url, const std::string& text) {
  if (!url.empty()) write_html(ctx, html::raw("<a href=\""), html::attribute_value(url), html::raw("\">"));
  write_expanded_text(ctx, text.c_str());
  if (!url.empty()) append_to_response(ctx, "</a>");
}

// The same in the profile's font of a calendar's days, months or years.
void write_linked_in_font(thread_struct* ctx, TextType font, const std::string& url,
                          const std::string& text) {
  open_font_tags(ctx, font);
  PROPAGATE(ctx);
  write_linked(ctx, url, text);
  PROPAGATE(ctx);
  close_font_tags(ctx, font);
}

void write_day(Calendar& c, int year, int month, int day, bool in_range) {
  std::string url;
  // Days outside the database's range are still written, as bare numbers, but without a lookup.
  if (in_range) {
    url = link_to_item(c, date_item(c, day_item(year, month, day)));
    PROPAGATE(c.ctx);
  }
  append_to_response(c.ctx, "<td align=\"center\" bgcolor=\"#f0f0f0\">");
  open_font_tags(c.ctx, TEXT_CALENDAR_DAY);
  PROPAGATE(c.ctx);
  append_to_response(c.ctx, "&nbsp;");
  write_linked(c.ctx, url, std::to_string(day));
  PROPAGATE(c.ctx);
  append_to_response(c.ctx, "&nbsp;");
  close_font_tags(c.ctx, TEXT_CALENDAR_DAY);
  PROPAGATE(c.ctx);
  append_to_response(c.ctx, "</td>\n");
}

// The week cell of the seven days ending with last_day (a day start).
void write_week(Calendar& c, int64_t last_day) {
  std::string limit_text;
  for (int k = 6; k >= 0; k--) {
    // Counts back from the last day in steps of 86400 seconds, which is exact because all times
    // here are UTC. The days may belong to a neighbouring month.
    CalendarDate d = date_of(last_day - int64_t(k) * 86400);
    int item = date_item(c, day_item(d.year, d.month, d.day));
    if (item <= 0) continue;
    // Joins the items that exist, oldest first: items 12, 13 and 15 give "*12;*13;*15". Days
    // without an item are left out, and a week with none gets no link.
    limit_text += (limit_text.empty() ? "*" : ";*") + std::to_string(item);
  }
  std::string url;
  if (!limit_text.empty()) {
    url = link_to(c, FieldLimit::FieldLimit_pattern(c.ctx, c.field, limit_text.c_str()));
    PROPAGATE(c.ctx);
  }
  append_to_response(c.ctx, "<td bgcolor=\"#f0f0f0\">");
  write_linked(c.ctx, url, "&nbsp;{WEEK_LABEL}");
  PROPAGATE(c.ctx);
  // Also opens the next table row, which write_month closes after the last week.
  append_to_response(c.ctx, "</td>\n</tr><tr>\n");
}

void write_month(Calendar& c, int year, int month) {
  thread_struct* ctx = c.ctx;
  int days = days_in_month(year, month);
  int64_t first_start = start_of(year, month, 1);
  time_t t = time_t(first_start);
  struct tm parts;
  gmtime_r(&t, &parts);
  std::string url = link_to_item(c, date_item(c, month_item(year, month)));
  PROPAGATE(ctx);
  append_to_response(ctx, "<table border=\"0\" cellspacing=\"0\">\n",
                     "<tr><td align=\"center\" bgcolor=\"#f0f0f0\">\n");
  // The language texts number the months from 1, hence the added one.
  write_linked_in_font(ctx, TEXT_CALENDAR_MONTH, url,
                       "{MONTH_" + std::to_string(month + 1) + "} " + std::to_string(year));
  PROPAGATE(ctx);
  append_to_response(ctx, "</td></tr>\n", "<tr><td bgcolor=\"#f0f0f0\">\n",
                     "<table border=\"0\" cellspacing=\"0\">\n", "<tr>\n");
  int first_day_of_week = c.ctx->config->first_day_of_week;
  // Valid settings are 1 to 7 with 1 for Sunday, because tm_wday counts Sunday as 0; anything else
  // falls back to Sunday.
  if (first_day_of_week < 1 || first_day_of_week > 7) first_day_of_week = 1;
  // The second remainder repairs negative values. With weeks starting on Monday (2) and the first
  // of the month on a Sunday (0), -1 becomes column 6.
  int column = ((parts.tm_wday - first_day_of_week + 1) % 7 + 7) % 7;
  for (int k = 0; k < column; k++) append_to_response(ctx, "<td></td>\n");
  bool first_month = year == c.first.year && month == c.first.month;
  bool last_month = year == c.last.year && month == c.last.month;
  // When the whole range lies in one month, both bounds apply to it.
  int from = first_month ? c.first.day : 1, to = last_month ? c.last.day : days;
  for (int day = 1; day <= days; day++) {
    write_day(c, year, month, day, day >= from && day <= to);
    PROPAGATE(ctx);
    if (column == 6 || day == days) {
      // Starts at the day just written and moves on one day for each empty cell, so the week
      // always ends in column 6. If the 31st falls in column 2, week_end lies four days into the
      // next month. A week split between two months thus appears in both, with the same seven days
      // behind its link.
      int64_t week_end = first_start + int64_t(day - 1) * 86400;
      for (; column < 6; column++) {
        append_to_response(ctx, "<td></td>\n");
        week_end += 86400;
      }
      write_week(c, week_end);
      PROPAGATE(ctx);
      column = 0;
    } else {
      column++;
    }
  }
  append_to_response(ctx, "</tr>\n", "</table>\n", "</td></tr>\n", "</table>\n");
}

void write_year(Calendar& c, int year) {
  thread_struct* ctx = c.ctx;
  std::string url = link_to_item(c, date_item(c, year_item(year)));
  PROPAGATE(ctx);
  int first_month = year == c.first.year ? c.first.month : 0;
  int last_month = year == c.last.year ? c.last.month : 11;
  append_to_response(ctx, "<table border=\"0\" cellspacing=\"0\">\n", "<tr><td align=\"center\">\n");
  write_linked_in_font(ctx, TEXT_CALENDAR_YEAR, url, std::to_string(year));
  PROPAGATE(ctx);
  append_to_response(ctx, "</td></tr>\n", "<tr><td>\n", "<table border=\"0\" cellspacing=\"5\">\n",
                     "<tr>\n");
  int columns = ctx->config->calendar_month_columns;
  if (columns < 1 || columns > 12) columns = 4;
  // When the months span more than one row's worth, the first is indented to its usual column:
  // with 4 columns and March (2) to December (11), two empty cells come first. A shorter span
  // starts at the left edge.
  int column = last_month - first_month > columns ? first_month % columns : 0;
  for (int k = 0; k < column; k++) append_to_response(ctx, "<td></td>\n");
  for (int month = first_month; month <= last_month; month++) {
    append_to_response(ctx, "<td bgcolor=\"#ffffff\" valign=\"top\">\n",
                       "<table border=\"0\" cellpadding=\"1\" cellspacing=\"0\"><tr><td "
                       "bgcolor=\"#c0c0c0\">\n");
    write_month(c, year, month);
    PROPAGATE(ctx);
    append_to_response(ctx, "</td></tr></table>\n", "</td>\n");
    if (++column == columns) {
      append_to_response(ctx, "</tr><tr>\n");
      column = 0;
    }
  }
  append_to_response(ctx, "</tr>\n", "</table>\n", "</td></tr>\n", "</table>\n", "<br>\n");
}

// The first view with an element that is not a calendar, 0 when none.
int link_view(thread_struct* ctx) {
  config_struct* config = ctx->config;
  // Only the first element of a view is tested, and views without elements are passed over. The
  // fallback 0 is also the index of the first view, so callers cannot tell the two apart.
  if (!config->views) return 0;
  for (size_t i = 0; i < config->views->size(); i++) {
    auto* view = dynamic_cast<View*>((*config->views)[i]);
    if (view && !view->elements.empty() && !view->elements[0]->is(TYPE_CALENDAR)) return int(i);
  }
  return 0;
}

}  // namespace

void generate_calendar(thread_struct* ctx, PageDescriptor* page) {
  int field = ctx->globals->field_roles->entry_field_indices[date_time_database_field];
  // A negative index means the database has no date/time field, and without one there is nothing
  // to lay out.
  if (field < 0) {
    RAISE_ERROR(ctx, "{ERROR_NO_DATETIME_FIELD_FOR_CALENDAR}");
    return;
  }
  Calendar c{ctx, page, field, link_view(ctx), {}, {}};
  append_to_response(ctx, "<center>\n");
  DayRange range = find_day_range(ctx, field, nullptr);
  PROPAGATE(ctx);
  int root = get_root_item(ctx, field, 0);
  PROPAGATE(ctx);
  // Limiting the field to its root item covers all dates, which makes this the link for all time.
  std::string all = link_to_item(c, root);
  PROPAGATE(ctx);
  if (!all.empty()) {
    write_html(ctx, html::raw("<b><a href=\""), html::attribute_value(all), html::raw("\">"));
    write_expanded_text(ctx, "{VIEW_STATS_FOR_ALL_TIME}</a></b><p>\n");
    PROPAGATE(ctx);
  }
  if (range.found) {
    c.first = date_of(range.first);
    c.last = date_of(range.last);
    // Years run from newest to oldest, while the months inside each year run forwards. A year
    // without data between the two ends is written too.
    for (int year = c.last.year; year >= c.first.year; year--) {
      write_year(c, year);
      PROPAGATE(ctx);
    }
  }
  append_to_response(ctx, "</center>\n");
}
