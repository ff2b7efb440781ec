// The overview reads its date range from the date/time field's hierarchy as
// numbers, so any year shows and a database without days shows "-" instead of
// a made-up date. Every count goes through count_hits on the page's limits.
#include "reports/overview_page.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_struct.h"
#include "config/count_text.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/date_convert.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/field_roles.h"
#include "database/hit_queries.h"
#include "database/itemnums.h"
#include "database/limit_items.h"
#include "database/page_descriptor.h"
#include "database/xref_group.h"
#include "reports/day_range.h"
#include "reports/element_rows.h"
#include "reports/mail_images.h"
#include "reports/report_element.h"
#include "reports/report_page.h"
#include "reports/report_help.h"
#include "reports/report_page_state.h"
#include "reports/report_table.h"
#include "reports/statistics_fonts.h"
#include "reports/view.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/progress_bar.h"
#include "web/response_writer.h"

namespace {

constexpr int64_t SECONDS_PER_DAY_64 = 86400;

int role_field(thread_struct* ctx, EntryFieldRole role) {
  return field_roles_of(ctx)->entry_field_indices[role];
}

std::string count_text(thread_struct* ctx, double value) {
  sstring out;
  format_count_or_size(out, ctx, true, value, false, true, false, false);
  return out.c_str();
}

std::string size_text(thread_struct* ctx, uint64_t value) {
  sstring out;
  format_byte_size(out, ctx, value, true, false, true);
  return out.c_str();
}

// "DD/Mon/YYYY" of a day's start.
std::string day_text(thread_struct* ctx, int64_t start) {
  std::string text = time_to_date_text(ctx, start);
  return text.substr(0, 11);
}

// The overview element being written: the page's current element, however
// the view was asked for (by number, as the sidebar does, or by name).
const ReportElement* overview_element(thread_struct* ctx) {
  const ReportElement* current = report_page_state(ctx).current_element;
  return current && current->is(TYPE_OVERVIEW) ? current : nullptr;
}

bool shows(const ReportElement* element, const char* name) {
  return element && is_element_shown(element, sstring(name));
}

// The authenticated users with data under page: the bottom-level items of
// the users field, less "-" (a log's mark for no user) and the parenthesised
// marks a log filter puts in its place, such as "(not authenticated)".
int count_users(thread_struct* ctx, PageDescriptor* page, int field) {
  std::vector<char> leaves = limit_leaf_mask(ctx, *page->field_limit(field));
  PROPAGATE(ctx, 0);
  std::vector<unsigned> users;
  for (size_t item = 0; item < leaves.size(); item++) {
    if (!leaves[item]) continue;
    std::string_view text = get_item_text(ctx, field, int(item));
    PROPAGATE(ctx, 0);
    if (text.empty() || text == "-" || text.front() == '(') continue;
    users.push_back(unsigned(item));
  }
  std::vector<RowTotals> counts;
  count_field_items(ctx, page, field, users, counts);
  PROPAGATE(ctx, 0);
  return int(std::count_if(counts.begin(), counts.end(), [](const RowTotals& row) {
    return row.hits || row.page_views || row.bytes || row.visitors;
  }));
}

void write_field_rows(thread_struct* ctx, PageDescriptor* page) {
  sstring users_name = get_language_text(ctx, "FIELD_NAME_authenticated user");
  PROPAGATE(ctx);
  const char* users_label = "{OVERVIEW_USERS}";
  const struct {
    const char* label;
    int field;
    bool top_level;
  } rows[] = {
      {"{OVERVIEW_UNIQUE_PAGES_ACCESSED}", role_field(ctx, page_database_field), false},
      {"{OVERVIEW_REFERRING_DOMAINS}", role_field(ctx, referrer_database_field), true},
      {"{OVERVIEW_DOMAINS}", role_field(ctx, host_database_field), true},
      {users_label, find_database_field_index(ctx, users_name), false},
      {"{OVERVIEW_OPERATING_SYSTEMS}", role_field(ctx, operating_system_database_field), false},
      {"{OVERVIEW_WEB_BROWSERS}", role_field(ctx, web_browser_database_field), false},
      {"{OVERVIEW_SEARCH_PHRASES}", role_field(ctx, search_phrase_database_field), false},
  };
  // Each row walks a field's items: a page of the overview alone shows the
  // rows' progress, one step before each row and one after the last.
  bool progress = element_shows_progress(ctx);
  if (progress) {
    start_progress(ctx, expand_text(ctx, "{OVERVIEW_COMPUTING_VALUES}"), 8);
    PROPAGATE(ctx);
  }
  int step = 0;
  for (const auto& row : rows) {
    if (progress) update_progress(ctx, step++);
    PROPAGATE(ctx);
    if (row.field < 0) continue;
    std::string value = "{NOT_AVAILABLE}";
    if (choose_xref_group(ctx, page, row.field)) {
      // The top level below the page's items of the field, or the leaves below them.
      int count = row.top_level                  ? count_table_rows_to_depth(ctx, page, row.field, 1, 0)
                  : row.label == users_label ? count_users(ctx, page, row.field)
                                             : count_table_rows(ctx, page, row.field);
      PROPAGATE(ctx);
      value = std::to_string(count);
    }
    PROPAGATE(ctx);
    write_overview_row(ctx, row.label, value);
    PROPAGATE(ctx);
  }
  if (progress) {
    update_progress(ctx, step);
    finish_progress(ctx);
  }
}

// Whether a view of the profile shows the calendar.
bool has_calendar_view(thread_struct* ctx) {
  for (TreeObject* object : view_list(ctx->config)) {
    const View* view = static_cast<const View*>(object);
    if (!has_shown_element(ctx, view)) continue;
    for (const ReportElement* element : view->elements)
      if (element->is(TYPE_CALENDAR)) return true;
  }
  return false;
}

}  // namespace

void write_overview_row(thread_struct* ctx, const char* label, const std::string& value) {
  write_html(ctx, html::raw("<tr><td>\n"));
  open_font_tags(ctx, TEXT_LABEL);
  PROPAGATE(ctx);
  write_expanded_text(ctx, label);
  PROPAGATE(ctx);
  write_html(ctx, html::raw(":"));
  close_font_tags(ctx, TEXT_LABEL);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td>\n<td>\n"));
  open_font_tags(ctx, TEXT_VALUE);
  PROPAGATE(ctx);
  write_expanded_text(ctx, value.c_str());
  PROPAGATE(ctx);
  close_font_tags(ctx, TEXT_VALUE);
  PROPAGATE(ctx);
  if (value == "-") {
    write_report_help_icon(ctx, "faq-visitorsums");
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</td></tr>\n"));
}

void generate_overview(thread_struct* ctx, PageDescriptor* page) {
  const config_struct* config = ctx->config;
  XrefTotals totals = count_hits(ctx, page);
  PROPAGATE(ctx);
  int date_field = role_field(ctx, date_time_database_field);
  DayRange range;
  if (date_field >= 0) {
    range = find_day_range(ctx, date_field, page->field_limit(date_field));
    PROPAGATE(ctx);
  }
  int64_t days = days_covered(range);

  // The sum of each day's visitors: a visitor of several days counts on each.
  double daily_visitors = totals.visitors;
  if (config->count_visitors && range.found) {
    daily_visitors = 0;
    PageDescriptor day_page(*page);
    for (int64_t day = range.first; day <= range.last; day += SECONDS_PER_DAY_64) {
      const char* item = date_item_of_time(ctx, day, SECONDS_PER_DAY);
      PROPAGATE(ctx);
      int number = find_item_number(ctx, date_field, item);
      if (number <= 0) continue;
      day_page.set_field_limit(date_field, FieldLimit::FieldLimit_item(ctx, date_field, unsigned(number)));
      PROPAGATE(ctx);
      daily_visitors += count_hits(ctx, &day_page).visitors;
      PROPAGATE(ctx);
    }
  }

  write_html(ctx,
             html::raw("<table border=\"0\" align=\"center\" width=\"80%\"><tr><td width=\"50%\">\n"
                       "<table align=\"center\" border=\"0\">\n"));
  struct Row {
    bool shown;
    const char* label;
    std::string value;
  };
  // The rows' values: totals scaled by the sampling, per-day averages of the
  // counted entries, visitors "-" when none were counted.
  const Row rows[] = {
      {bool(config->count_hits), "{OVERVIEW_TOTAL_HITS}", count_text(ctx, totals.hits)},
      {bool(config->count_page_views), "{OVERVIEW_TOTAL_PAGE_VIEWS}",
       count_text(ctx, totals.page_views)},
      {bool(config->count_visitors), "{OVERVIEW_TOTAL_VISITORS}",
       totals.visitors ? count_text(ctx, totals.visitors) : "-"},
      {bool(config->count_bandwidth), "{OVERVIEW_TOTAL_BYTES_TRANSFERRED}",
       size_text(ctx, totals.bytes)},
      {date_field >= 0, "{OVERVIEW_STARTING_DAY}", range.found ? day_text(ctx, range.first) : "-"},
      {date_field >= 0, "{OVERVIEW_ENDING_DAY}", range.found ? day_text(ctx, range.last) : "-"},
      {date_field >= 0, "{OVERVIEW_TOTAL_DAYS_COVERED}", std::to_string(days)},
      {bool(config->count_hits), "{OVERVIEW_AVERAGE_HITS_PER_DAY}",
       std::to_string(totals.hits / uint64_t(days))},
      {bool(config->count_page_views), "{OVERVIEW_AVERAGE_PAGE_VIEWS_PER_DAY}",
       std::to_string(totals.page_views / uint64_t(days))},
      {bool(config->count_visitors), "{OVERVIEW_AVERAGE_VISITORS_PER_DAY}",
       count_text(ctx, double(uint64_t(daily_visitors) / uint64_t(days)))},
      {bool(config->count_bandwidth), "{OVERVIEW_AVERAGE_BYTES_TRANSFERRED_PER_DAY}",
       size_text(ctx, totals.bytes / uint64_t(days))},
  };
  PROPAGATE(ctx);
  for (const Row& row : rows) {
    if (!row.shown) continue;
    write_overview_row(ctx, row.label, row.value);
    PROPAGATE(ctx);
  }
  const ReportElement* element = overview_element(ctx);
  if (shows(element, "AllOverviewData")) {
    write_field_rows(ctx, page);
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</table><p>\n<font size=\"-1\">\n"));
  // A mail has neither the filters' edit links nor the calendar.
  const char* text = mailing_view(ctx)         ? "{OVERVIEW_MAILED_TEXT}"
                     : has_calendar_view(ctx) ? "{OVERVIEW_CALENDAR_TEXT}"
                                              : "{OVERVIEW_TEXT}";
  write_expanded_between(ctx, html::raw(""), text, html::raw("<p>\n"));
  PROPAGATE(ctx);
  if (page_has_sidebar(ctx, element)) {
    write_expanded_between(ctx, html::raw(""), "{OVERVIEW_SIDEBAR_TEXT}", html::raw("<p>\n"));
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</font>\n</td></tr></table>\n"));
}
