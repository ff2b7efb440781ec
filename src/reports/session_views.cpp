// session_views: the sessions summary, the rows of the session tables (entry
// and exit pages, time per page, the list of sessions) and the session memory
// notice. Each view holds its own pointer to the profile's session
// information while it reads it (reports/session_information).
#include "reports/session_views.h"

#include <algorithm>
#include <string>

#include "config/config_struct.h"
#include "config/count_text.h"
#include "config/database_settings.h"
#include "config/date_labels.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/string_ops.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "database/field_roles.h"
#include "database/page_descriptor.h"
#include "reports/day_range.h"
#include "reports/overview_page.h"
#include "reports/statistics_fonts.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

namespace {

// Negative and not-a-number durations become zero before the cast, because converting a negative
// double to unsigned is undefined; fractions of a second are dropped. Formatting can leave an
// error pending, so callers check for one before they use the text.
std::string duration_text(thread_struct* ctx, double seconds, bool long_form) {
  sstring out;
  format_duration(out, ctx, unsigned(std::max(0.0, seconds)), long_form);
  return out.c_str();
}

std::string count_text(long n) { return std::to_string(n); }

// A session memory limit of at least bytes, as the option takes it: whole
// megabytes, or kilobytes below one megabyte.
std::string limit_text_for(uint64_t bytes) {
  // Both units round up, so the suggested limit is never below the bytes asked for: 1,500,000
  // bytes give 2M, 1,500 bytes give 2k, and 1,048,575 bytes, one short of a megabyte, give 1024k.
  constexpr uint64_t KB = 1024, MB = 1024 * 1024;
  if (bytes >= MB) return std::to_string((bytes + MB - 1) / MB) + "M";
  return std::to_string((bytes + KB - 1) / KB) + "k";
}

// The session timeout and longest-session notes below the summary, in the
// profile's notes font.
void write_summary_note(thread_struct* ctx, const char* note, int seconds) {
  std::string duration = duration_text(ctx, seconds, true);
  PROPAGATE(ctx);
  // PARAM1 has to be set before the note is expanded below. The duration text is finished before
  // any tag is opened, so a failure there writes nothing.
  set_language_variable(ctx, "PARAM1", duration.c_str());
  open_font_tags(ctx, TEXT_NOTES);
  PROPAGATE(ctx);
  write_expanded_text(ctx, note);
  PROPAGATE(ctx);
  close_font_tags(ctx, TEXT_NOTES);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<br>\n"));
}

}  // namespace

// The steps depend on their order: the profile must have session fields before sessions are
// computed, and running out of memory can be asked about only after the computation. Callers test
// the returned pointer and not just the pending error, since exceeded memory gives null without
// raising one. The shared pointer keeps the information alive while the view reads it.
std::shared_ptr<const SessionInfo> begin_session_view(thread_struct* ctx, PageDescriptor* page,
                                                      const char* view_name, bool notice) {
  if (!require_session_fields(ctx, view_name)) return nullptr;
  std::shared_ptr<const SessionInfo> info = compute_sessions(ctx, page, true);
  PROPAGATE(ctx, nullptr);
  if (session_memory_exceeded(ctx, notice)) return nullptr;
  return info;
}

bool session_memory_exceeded(thread_struct* ctx, bool notice) {
  if (!sessions_ran_out(ctx)) return false;
  // Without notice the condition is only reported and stays recorded, so a later call with notice
  // set can still write the text.
  if (!notice) return true;
  sstring limit;
  format_count_or_size(limit, ctx, false, database_settings_of(ctx)->maximum_session_memory_usage,
                       false, false, false, true);
  // A failure still answers true, so the caller does not go on to show figures from sessions that
  // ran out of memory.
  PROPAGATE(ctx, true);
  set_language_variable(ctx, "PARAM1", limit);
  uint64_t needed = session_memory_needed(ctx);
  set_language_variable(ctx, "PARAM2", limit_text_for(needed).c_str());
  write_html(ctx, html::raw("<br><br><hr width=400>\n<table border=0 width=400 align=center>\n"
                            "<tr><td align=center>\n"));
  write_expanded_between(ctx, html::raw("<font size=+2 color=#ff0000>"),
                         "{SESSION_MEMORY_EXCEEDED_TITLE}", html::raw("</font>\n"));
  write_html(ctx, html::raw("</td></tr><tr><td id=\"session_memory_notice\">\n<br>\n"));
  write_expanded_between(ctx, html::raw(""), "{SESSION_MEMORY_EXCEEDED_TEXT}", html::raw("\n"));
  // With no figure for the needed memory, PARAM2 would read 0k, so the sentence that gives it is
  // left out.
  if (needed > 0) write_expanded_between(ctx, html::raw(""), "{SESSION_MEMORY_NEEDED_TEXT}", html::raw("\n"));
  write_expanded_between(ctx, html::raw(""), "{SESSION_MEMORY_WHERE_TEXT}", html::raw("<p>\n"));
  write_html(ctx, html::raw("</td></tr></table>\n<hr width=400><br><br>\n"));
  // Forgetting the condition is what keeps the notice from being written again. It comes last,
  // after the whole notice has been sent.
  forget_sessions_ran_out(ctx);
  return true;
}

// The day range and the durations, which can fail, are worked out before the table is opened, so
// an error in them leaves no half-written table behind.
void generate_sessions_summary(thread_struct* ctx, PageDescriptor* page) {
  std::shared_ptr<const SessionInfo> info =
      begin_session_view(ctx, page, "{SUBVIEW_TYPE_sessions_summary}", true);
  if (!info) return;
  long sessions = long(info->sessions.size());
  // The days covered as the overview counts them: the days with data under
  // the page's date filter, whatever kind of hit fell on them.
  int date_field = field_roles_of(ctx)->entry_field_indices[date_time_database_field];
  DayRange range;
  // A negative index stands for a profile without the date field; the page's filter is then not
  // looked up and the range stays as constructed.
  if (date_field >= 0) {
    range = find_day_range(ctx, date_field, page->field_limit(date_field));
    PROPAGATE(ctx);
  }
  long days = long(days_covered(range));
  // The dashes stay when there are no sessions, which also avoids dividing by zero. Otherwise the
  // division is done in floating point: 900 seconds over 4 sessions give 225.
  std::string average_duration = "-", average_hits = "-";
  if (sessions > 0) {
    average_duration = duration_text(ctx, info->total_duration / double(sessions), false);
    PROPAGATE(ctx);
    average_hits = temp_string_from_double(ctx, info->total_hits / double(sessions));
  }
  std::string total_duration = duration_text(ctx, info->total_duration, false);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<center>\n<table border=0>\n"));
  // Each value is held as its own string, and all of them are computed before the first row is
  // written. Sessions by repeat visitors is a subtraction that takes a one-time visitor as one
  // session: 100 sessions with 30 one-time visitors leave 70.
  const struct {
    const char* label;
    std::string value;
  } rows[] = {
      {"{TOTAL_UNIQUE_HOSTS_LABEL}", count_text(info->unique_visitors)},
      {"{TOTAL_SESSIONS_LABEL}", count_text(sessions)},
      {"{OVERVIEW_TOTAL_DAYS_COVERED}", count_text(days)},
      {"{AVERAGE_SESSIONS_PER_DAY_LABEL}", count_text(sessions / days)},
      {"{REPEAT_VISITORS_LABEL}", count_text(info->repeat_visitors)},
      {"{SESSIONS_BY_REPEAT_VISITORS}", count_text(sessions - long(info->one_time_visitors))},
      {"{SINGLE_VISITORS_LABEL}", count_text(info->one_time_visitors)},
      {"{TWO_TIME_VISITORS_LABEL}", count_text(info->two_time_visitors)},
      {"{THREE_TIME_VISITORS_LABEL}", count_text(info->three_time_visitors)},
      {"{FOUR_TIME_VISITORS_LABEL}", count_text(info->four_time_visitors)},
      {"{FIVE_TIME_VISITORS_LABEL}", count_text(info->five_time_visitors)},
      {"{MORE_TIME_VISITORS_LABEL}", count_text(info->more_time_visitors)},
      {"{AVERAGE_VISITORS_LABEL}", temp_string_from_double(ctx, info->average_visits)},
      {"{MEDIAN_VISITORS_LABEL}", temp_string_from_double(ctx, info->median_visits)},
      {ctx->config->count_hits ? "{AVERAGE_HITS_PER_SESSION_LABEL}" : nullptr, average_hits},
      {"{AVERAGE_SESSION_DURATION_LABEL}", average_duration},
      {"{SUM_OF_SESSION_DURATIONS_LABEL}", total_duration},
  };
  for (const auto& row : rows) {
    // A null label switches a row off; the hits average uses this when the profile does not count
    // hits.
    if (!row.label) continue;
    write_overview_row(ctx, row.label, row.value);
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</table>\n<p>\n"));
  write_summary_note(ctx, "{SESSION_TIMEOUT_NOTE}\n", ctx->config->session_timeout);
  PROPAGATE(ctx);
  write_summary_note(ctx, "{MAX_SESSION_DURATION_NOTE}\n", ctx->config->max_session_duration);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</center><p>\n"));
}

// Counts sessions in an array indexed by page number, then turns the non-zero counts into rows. A
// session with one hit has the same page as entry and exit, so it counts in both tables.
void generate_entry_exit_pages(thread_struct* ctx, PageDescriptor* page, std::vector<ReportRow>& rows,
                               RowTotals& totals, bool entry) {
  std::shared_ptr<const SessionInfo> info = begin_session_view(
      ctx, page, entry ? "{SUBVIEW_TYPE_entry_pages}" : "{SUBVIEW_TYPE_exit_pages}", false);
  if (!info) return;
  // One counter for each page item; the page number of a hit is used as an index without a check,
  // so it must lie below this size.
  std::vector<int> sessions(info->pages_seen.size(), 0);
  for (const Session& s : info->sessions) {
    sessions[size_t((entry ? info->first_hit(s) : info->last_hit(s)).page)]++;
    totals.visitors++;
  }
  // Remembers where the new rows begin, so that the sort below leaves rows the caller already had
  // in their place.
  size_t first = rows.size();
  for (size_t p = 0; p < sessions.size(); p++) {
    if (sessions[p] == 0) continue;
    ReportRow row;
    row.item = int(p);
    row.counts.visitors = sessions[p];
    rows.push_back(row);
  }
  // Most sessions first; pages of equal counts in item order.
  std::stable_sort(rows.begin() + long(first), rows.end(),
                   [](const ReportRow& a, const ReportRow& b) { return a.counts.visitors > b.counts.visitors; });
}

// The time on a page is the gap to the next hit of the same session. Hits at 100, 130 and 190
// seconds on pages A, B and A give A 30 seconds and B 60; the last view of A has no following hit
// and is not timed.
void generate_time_per_page(thread_struct* ctx, PageDescriptor* page, std::vector<ReportRow>& rows,
                            RowTotals& totals) {
  std::shared_ptr<const SessionInfo> info =
      begin_session_view(ctx, page, "{SUBVIEW_TYPE_time_per_page}", false);
  if (!info) return;
  size_t pages = info->pages_seen.size();
  // Per page: the views followed by another hit of their session, and the
  // seconds until that hit.
  std::vector<uint32_t> timed(pages, 0);
  std::vector<double> seconds(pages, 0);
  for (const Session& s : info->sessions) {
    // A session's hits lie side by side from s.first on. Writing the test as i + 1 avoids
    // subtracting from an unsigned count, and a session of one hit adds nothing.
    for (uint32_t i = s.first; i + 1 < s.first + s.count; i++) {
      const SessionHit& hit = info->hits[i];
      timed[size_t(hit.page)]++;
      // The subtraction is done in 64 bits, so a narrower time type cannot wrap or overflow.
      seconds[size_t(hit.page)] += double(int64_t(info->hits[i + 1].time) - hit.time);
    }
  }
  double total_seconds = 0;
  uint32_t total_timed = 0;
  for (size_t p = 0; p < pages; p++) {
    // A page seen only as the last hit of its sessions gets no row; skipping it also keeps the
    // mean below from dividing by zero.
    if (timed[p] == 0) continue;
    ReportRow row;
    row.item = int(p);
    // The row's general counters are borrowed here: visitors holds the timed views, bytes the
    // summed seconds and hits the mean seconds per view.
    row.counts.visitors = int(timed[p]);
    row.counts.bytes = uint64_t(seconds[p]);
    // The mean of the page's times, also for a page timed once.
    row.counts.hits = uint32_t(seconds[p] / timed[p]);
    rows.push_back(row);
    total_seconds += seconds[p];
    total_timed += timed[p];
  }
  totals.visitors += int(total_timed);
  totals.bytes += uint64_t(total_seconds);
  // A mean cannot be added up, so it is assigned, not accumulated like the two totals above. It is
  // weighted by views: 10 views of 100 seconds in all and 1 view of 50 give 150 / 11, shown as 13,
  // not the 30 halfway between the page means.
  totals.hits = total_timed ? uint32_t(total_seconds / total_timed) : 0;
}

void generate_sessions_list(thread_struct* ctx, PageDescriptor* page, std::vector<ReportRow>& rows,
                            RowTotals& totals) {
  std::shared_ptr<const SessionInfo> info = begin_session_view(ctx, page, "{SUBVIEW_TYPE_sessions}", false);
  if (!info) return;
  // The duration total starts afresh here, while hits and page views continue from the caller's
  // values.
  totals.duration = 0;
  for (size_t i = 0; i < info->sessions.size(); i++) {
    const Session& s = info->sessions[i];
    ReportRow row;
    // Numbering follows the position in the session information and starts at Session#0. The text
    // is copied because the string built here ends with the statement.
    row.counts.text = temp_string_copy(ctx, ("Session#" + std::to_string(i)).c_str());
    PROPAGATE(ctx);
    row.counts.hits = row.counts.page_views = s.count;
    row.counts.visitor_item = s.visitor;
    row.counts.start_time = info->first_hit(s).time;
    row.counts.end_time = info->last_hit(s).time;
    // The duration runs from first to last hit, so hits at 100 and 190 give 90 seconds and a
    // session of one hit gives 0.
    row.counts.duration = int(row.counts.end_time - row.counts.start_time);
    rows.push_back(row);
    totals.hits += s.count;
    totals.page_views += s.count;
    totals.duration += row.counts.duration;
  }
}
