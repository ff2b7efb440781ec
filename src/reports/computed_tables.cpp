// computed_tables: weekday, hour and search-term rows. The weekday and hour
// rows walk the date/time hierarchy of the page down to days (hours), one
// count per day; bytes are kept in 64 bits, never clamped to 32.
#include "reports/computed_tables.h"

#include <map>
#include <string>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/byte_counts.h"
#include "core/date_compare.h"
#include "core/date_convert.h"
#include "core/errors.h"
#include "core/temp_string.h"
#include "database/field_limit.h"
#include "database/field_roles.h"
#include "database/hit_queries.h"
#include "database/itemnums.h"
#include "database/limit_items.h"
#include "database/page_descriptor.h"
#include "reports/statistics_fonts.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

namespace {

// State shared by all levels of one recursive walk. Without rows the walk only looks for the
// earliest and latest date; with rows it adds up hits, and then totals must be set as well.
struct WeekdayWalk {
  std::vector<ReportRow>* rows = nullptr;  // null: only the date range
  RowTotals* totals = nullptr;
  bool weekdays = true;
  bool skip_latest = false;
  std::string prefix;                      // the latest day (hour) text
  bool found = false;                      // the latest one lay in the page
  // How many days (hours) went into each row, the divisor for averages. Weekdays use just the
  // first 7 entries.
  unsigned counts[24] = {};
  int64_t earliest = 0, latest = 0;
  bool any = false;
  int64_t lower_bound = 0, upper_bound = 0;
};

void append_labels(thread_struct* ctx, WeekdayWalk& walk) {
  size_t wanted = walk.weekdays ? 7 : 24;
  // walk_dates calls this at every level of its recursion; the check makes the labels appear once,
  // and keeps rows the caller already has.
  if (walk.rows->size() >= wanted) return;
  for (size_t i = 0; i < wanted; i++) {
    std::string label;
    if (walk.weekdays) {
      label = expand_text(ctx, ("{WEEKDAY_" + std::to_string(i + 1) + "}").c_str());
    } else {
      label = hour_label(ctx, int(i));
      label += " - ";
      label += hour_label(ctx, int(i + 1));
    }
    PROPAGATE(ctx);
    ReportRow row;
    // label ends with this round of the loop, so the row needs a copy that outlives it.
    row.counts.text = temp_string_copy(ctx, label.c_str());
    PROPAGATE(ctx);
    walk.rows->push_back(row);
  }
}

void walk_dates(thread_struct* ctx, PageDescriptor* page, WeekdayWalk& walk, int field) {
  if (walk.rows) {
    append_labels(ctx, walk);
    PROPAGATE(ctx);
  }
  FieldLimit* limit = page->field_limit(field);
  unsigned item = limit->representative_item();
  PROPAGATE(ctx);
  std::string text = get_item_text(ctx, field, int(item));
  PROPAGATE(ctx);
  // Comes before any counting, so the skipped day or hour enters neither the sums nor the divisor.
  // For a day prefix this also matches the hours within it.
  if (walk.rows && walk.skip_latest && !walk.prefix.empty() && text.starts_with(walk.prefix)) {
    walk.found = true;
    return;
  }
  unsigned unit = walk.weekdays ? SECONDS_PER_DAY : SECONDS_PER_HOUR;
  // An item no longer than the unit is counted as a whole; a longer one, such as a month, is split
  // into its sub-items below.
  if (!text.empty() && date_item_period(text.c_str()) <= unit) {
    if (walk.rows) {
      XrefTotals found = count_hits(ctx, page);
      PROPAGATE(ctx);
      int year, month, day, hour, minute, second;
      parse_date_text(ctx, text.c_str(), year, month, day, hour, minute, second);
      PROPAGATE(ctx);
      // Weekday rows are indexed by day_of_week, hour rows by the hour, where anything above 23
      // goes to row 0.
      int index = walk.weekdays ? day_of_week(day, month, year) : (hour > 23 ? 0 : hour);
      RowTotals& row = (*walk.rows)[size_t(index)].counts;
      row.hits += found.hits;
      row.page_views += found.page_views;
      row.bytes = add_bytes(row.bytes, found.bytes);
      walk.counts[index]++;
      walk.totals->hits += found.hits;
      walk.totals->page_views += found.page_views;
      walk.totals->bytes = add_bytes(walk.totals->bytes, found.bytes);
    } else {
      int64_t time = date_text_to_time(ctx, text.c_str());
      PROPAGATE(ctx);
      // Both bounds are exclusive. The test of any lets the first accepted date set both ends,
      // since earliest starts at 0 and would otherwise never be replaced by a later time.
      if (time > walk.lower_bound && time < walk.upper_bound) {
        if (!walk.any || time < walk.earliest) walk.earliest = time;
        if (!walk.any || time > walk.latest) walk.latest = time;
        walk.any = true;
      }
    }
    return;
  }
  std::vector<unsigned> below = expanded_limit_items(ctx, *limit);
  PROPAGATE(ctx);
  // An item that expands to nothing or just to itself has no finer level. Without this stop the
  // recursion would never end.
  if (below.empty() || (below.size() == 1 && below[0] == item)) return;
  // One copy serves all sub-items, each replacing the limit of the one before, while the caller's
  // page keeps its own.
  PageDescriptor copy(*page);
  for (unsigned sub : below) {
    copy.set_field_limit(field, FieldLimit::FieldLimit_item(ctx, field, sub));
    PROPAGATE(ctx);
    walk_dates(ctx, &copy, walk, field);
    PROPAGATE(ctx);
  }
}

// These bounds matter only to the pass that looks for the date range; hits are added up whatever
// their date.
void set_bounds(thread_struct* ctx, WeekdayWalk& walk) {
  walk.lower_bound = date_text_to_time(ctx, "01/Jan/1971 00:00:00");
  walk.upper_bound = date_text_to_time(ctx, "31/Dec/2029 00:00:00");
}

int date_time_field(thread_struct* ctx) {
  return field_roles_of(ctx)->entry_field_indices[date_time_database_field];
}

}  // namespace

void generate_weekdays_table(thread_struct* ctx, PageDescriptor* page, std::vector<ReportRow>& rows,
                             RowTotals& totals, bool weekdays, bool average) {
  int field = date_time_field(ctx);
  if (field < 0) return;
  WeekdayWalk walk;
  set_bounds(ctx, walk);
  walk.weekdays = weekdays;
  if (average) {
    // The latest day (hour) of the whole database may still be filling up.
    PageDescriptor whole(ctx);
    PROPAGATE(ctx);
    walk_dates(ctx, &whole, walk, field);
    PROPAGATE(ctx);
    if (walk.any) {
      const char* text = time_to_date_text(ctx, walk.latest);
      PROPAGATE(ctx);
      // Takes the text up to the day or the hour: 11 characters give "05/Mar/2024", 14 give
      // "05/Mar/2024 13".
      walk.prefix = std::string(text).substr(0, weekdays ? 11 : 14);
    }
  }
  // From here the same walk object adds up hits. The prefix from the first pass must already be in
  // place, or the latest day would be averaged in.
  walk.rows = &rows;
  walk.totals = &totals;
  walk.skip_latest = average;
  walk_dates(ctx, page, walk, field);
  PROPAGATE(ctx);
  if (walk.found) {
    // Both variables are set before the note is expanded, so that its text can use them.
    set_language_variable(ctx, "IGNORE_PREFIX", walk.prefix.c_str());
    set_language_variable(ctx, "TIMEUNIT", weekdays ? "{DAY}" : "{HOUR}");
    write_html(ctx, html::raw("<center>\n"));
    open_font_tags(ctx, TEXT_NOTES);
    PROPAGATE(ctx);
    write_expanded_text(ctx, "{IGNORING_FOR_AVERAGING}");
    PROPAGATE(ctx);
    close_font_tags(ctx, TEXT_NOTES);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</center>\n"));
  }
  if (!average) return;
  // The totals are rebuilt as the sum of the averages. Rows with 10 hits over 3 days and 9 over 2
  // become 3 and 4, as the division drops the remainder, and the total becomes 7 instead of 19.
  totals.hits = totals.page_views = 0;
  totals.bytes = 0;
  totals.visitors = 0;
  for (size_t i = 0; i < rows.size() && i < 24; i++) {
    unsigned n = walk.counts[i];
    // A row that received no day keeps its zeros and plain label; this also prevents a division by
    // zero.
    if (!n) continue;
    RowTotals& row = rows[i].counts;
    row.hits /= n;
    row.page_views /= n;
    row.bytes /= n;
    std::string label = std::string(row.text) + " (" + std::to_string(n) + ")";
    row.text = temp_string_copy(ctx, label.c_str());
    PROPAGATE(ctx);
    totals.hits += row.hits;
    totals.page_views += row.page_views;
    totals.bytes = add_bytes(totals.bytes, row.bytes);
  }
}

void generate_search_terms_table(thread_struct* ctx, PageDescriptor* page,
                                 std::vector<ReportRow>& rows, RowTotals& totals) {
  int field = field_roles_of(ctx)->entry_field_indices[search_phrase_database_field];
  if (field < 0) {
    write_expanded_between(ctx, html::raw(""), "{SEARCH_TERMS_NOT_AVAILABLE}", html::raw(".<p>\n"));
    return;
  }
  std::vector<char> mask = limit_leaf_mask(ctx, *page->field_limit(field));
  PROPAGATE(ctx);
  sstring no_phrase = get_language_text(ctx, "NO_SEARCH_PHRASE");
  PROPAGATE(ctx);
  // The map merges equal words and hands them back in byte order, so capitals sort before small
  // letters.
  std::map<std::string, RowTotals> terms;
  PageDescriptor phrase_page(*page);
  for (size_t item = 0; item < mask.size(); item++) {
    if (!mask[item]) continue;
    std::string phrase = get_item_text(ctx, field, int(item));
    PROPAGATE(ctx);
    // The placeholder for entries without a search phrase is not split into words.
    if (phrase == no_phrase.c_str()) continue;
    phrase_page.set_field_limit(field, FieldLimit::FieldLimit_item(ctx, field, unsigned(item)));
    PROPAGATE(ctx);
    XrefTotals found = count_hits(ctx, &phrase_page);
    PROPAGATE(ctx);
    if (!found.hits && !found.page_views && !found.visitors && !found.bytes) continue;
    size_t at = 0;
    while (at < phrase.size()) {
      size_t end = phrase.find(' ', at);
      if (end == std::string::npos) end = phrase.size();
      if (end > at) {
        // Every word gets the full counts of its phrase: "red shoes" with 4 hits adds 4 to each
        // word and 8 to the totals, which can therefore exceed the page's own hits. Repeated
        // spaces give empty pieces, which the length test drops.
        RowTotals& term = terms[phrase.substr(at, end - at)];
        term.hits += found.hits;
        term.page_views += found.page_views;
        term.bytes = add_bytes(term.bytes, found.bytes);
        totals.hits += found.hits;
        totals.page_views += found.page_views;
        totals.bytes = add_bytes(totals.bytes, found.bytes);
      }
      at = end + 1;
    }
  }
  for (const auto& [word, counts] : terms) {
    ReportRow row;
    row.counts = counts;
    // Set after the counts are copied, since that assignment overwrites text too.
    row.counts.text = temp_string_copy(ctx, word.c_str());
    PROPAGATE(ctx);
    rows.push_back(row);
  }
}
