// element_body: the body of a table element (whether the database can answer
// it under the page's filters, its rows in order, its pie charts and the
// table) and of a date graph element. The notice of an element the database cannot answer is never a table
// of zeros.
#include "reports/element_body.h"

#include <string>

#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "config/count_text.h"
#include "config/language_module.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/hit_queries.h"
#include "database/field_roles.h"
#include "database/page_descriptor.h"
#include "database/xref_group.h"
#include "reports/date_graph.h"
#include "reports/default_views.h"
#include "reports/element_rows.h"
#include "reports/pie_chart.h"
#include "reports/report_element.h"
#include "reports/report_page_state.h"
#include "reports/report_table.h"
#include "reports/row_order.h"
#include "reports/session_views.h"
#include "reports/statistics_fonts.h"
#include "reports/table_cells.h"
#include "reports/table_sink.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

namespace {

int role(thread_struct* ctx, EntryFieldRole r) {
  return field_roles_of(ctx)->entry_field_indices[r];
}

bool is_session_table(const ReportElement* element) {
  return element->is(TYPE_ENTRY_PAGES) || element->is(TYPE_EXIT_PAGES) ||
         element->is(TYPE_TIME_PER_PAGE) || element->is(TYPE_SESSIONS);
}

bool is_weekday_or_hour(const ReportElement* element) {
  return element->is(TYPE_DAYS_OF_WEEK_COMPUTED) || element->is(TYPE_AVERAGE_DAYS_OF_WEEK) ||
         element->is(TYPE_HOURS_OF_DAY_COMPUTED) || element->is(TYPE_AVERAGE_HOURS_OF_DAY);
}

// The field whose group must answer the element; -1 when none is needed.
int answering_field(thread_struct* ctx, const ReportElement* element, int field) {
  if (element->is(TYPE_SEARCH_TERMS_COMPUTED)) return role(ctx, referrer_database_field);
  if (is_weekday_or_hour(element)) return role(ctx, date_time_database_field);
  if (is_session_table(element)) return -1;
  return field;
}

// The pies an element can show, in the order they are drawn: the view
// element that shows each and its image name's stem.
struct PieKind {
  const char* view_element;
  const char* stem;
};
constexpr PieKind PIE_KINDS[] = {{"HitsPieChart", "hpc-"}, {"PageViewsPieChart", "pvpc-"},
                                 {"BytesPieChart", "bpc-"}, {"VisitorsPieChart", "vpc-"},
                                 {"SessionsPieChart", "spc-"}};

void write_notes_text(thread_struct* ctx, html::Raw before, const char* text_template,
                      html::Raw after) {
  open_font_tags(ctx, TEXT_NOTES);
  PROPAGATE(ctx);
  write_expanded_between(ctx, before, text_template, after);
  PROPAGATE(ctx);
  close_font_tags(ctx, TEXT_NOTES);
}

// Whether a table of field leaves out hits on files that are not pages
// because the profile counts them on their folders only
// (tally_hits_on_directories_only): a table of pages without its folders.
bool leaves_out_folder_hits(thread_struct* ctx, int field, const XrefTotals& all,
                            const RowTotals& listed) {
  if (!ctx->config->tally_hits_on_directories_only || field < 0 ||
      field != role(ctx, page_database_field))
    return false;
  uint64_t other_hits = all.hits > all.page_views ? all.hits - all.page_views : 0;
  uint64_t listed_other_hits =
      listed.hits > listed.page_views ? uint64_t(listed.hits - listed.page_views) : 0;
  return other_hits > listed_other_hits;
}

// The note's text: what the rows leave out, and why.
const char* omitted_note_text(bool parenthesized, bool folder_hits, bool page_views_omitted) {
  if (parenthesized)
    return folder_hits ? "{TABLE_LEAVES_OUT_PARENTHESIZED_FOLDER_HITS}"
                       : "{TABLE_LEAVES_OUT_PARENTHESIZED}";
  // Hits on files that are not pages are no page views: when page views are
  // left out too, entries without an item are.
  return folder_hits && !page_views_omitted ? "{TABLE_LEAVES_OUT_FOLDER_HITS}"
                                            : "{TABLE_LEAVES_OUT}";
}

// Under a table whose rows do not add up to the page's totals (files counted
// on their folders only, entries without an item of the table's field, items
// in parentheses), a line says how much of the page the table leaves out, and
// why, so that its Total row is not read as the page's.
void write_omitted_note(thread_struct* ctx, PageDescriptor* page, int field,
                        const RowTotals& listed, bool parenthesized) {
  PageDescriptor whole(*page);
  XrefTotals all = count_hits(ctx, &whole);
  PROPAGATE(ctx);
  if (all.hits <= listed.hits && all.page_views <= listed.page_views && all.bytes <= listed.bytes)
    return;
  bool folder_hits = leaves_out_folder_hits(ctx, field, all, listed);
  sstring hits, page_views, bytes;
  format_count_or_size(hits, ctx, true, all.hits > listed.hits ? all.hits - listed.hits : 0, false,
                       true, false, false);
  PROPAGATE(ctx);
  format_count_or_size(page_views, ctx, true,
                       all.page_views > listed.page_views ? all.page_views - listed.page_views : 0,
                       false, true, false, false);
  PROPAGATE(ctx);
  format_byte_size(bytes, ctx, all.bytes > listed.bytes ? all.bytes - listed.bytes : 0, true, false,
                   true);
  set_language_variable(ctx, "TABLE_OMITTED_HITS", hits);
  PROPAGATE(ctx);
  set_language_variable(ctx, "TABLE_OMITTED_PAGE_VIEWS", page_views);
  PROPAGATE(ctx);
  set_language_variable(ctx, "TABLE_OMITTED_BYTES", bytes);
  PROPAGATE(ctx);
  write_notes_text(ctx, html::raw("<center>"),
                   omitted_note_text(parenthesized, folder_hits, all.page_views > listed.page_views),
                   html::raw("<br></center>\n"));
}

}  // namespace

void write_element_body(thread_struct* ctx, PageDescriptor* page, int field) {
  ReportPageState& state = report_page_state(ctx);
  const ReportElement* element = state.current_element;
  if (!element) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  state.weekday_hour_element = is_weekday_or_hour(element);
  // Weekdays need the days of the date/time field, hours its hours: a
  // database that keeps no such items would give a table of zeros.
  bool hours = element->is(TYPE_HOURS_OF_DAY_COMPUTED) || element->is(TYPE_AVERAGE_HOURS_OF_DAY);
  if (state.weekday_hour_element &&
      !date_field_keeps_level(ctx, hours ? DATE_LEVEL_HOURS : DATE_LEVEL_DAYS)) {
    write_notes_text(ctx, html::raw("<center>"), hours ? "{NO_TIMES_OF_DAY_KEPT}" : "{NO_DAYS_KEPT}",
                     html::raw("</center>\n"));
    return;
  }
  if (!is_session_table(element)) {
    int needed = answering_field(ctx, element, field);
    // A table of a missing field, or of fields no group holds together with
    // the page's filters, says so instead of showing zeros.
    const XrefGroup* group = needed >= 0 ? choose_xref_group(ctx, page, needed) : nullptr;
    PROPAGATE(ctx);
    if (!group) {
      write_data_not_available(ctx, page, needed);
      return;
    }
  }
  ElementRows collected;
  collect_element_rows(ctx, page, field, collected);
  PROPAGATE(ctx);
  if (is_session_table(element) && session_memory_exceeded(ctx, true)) return;
  PROPAGATE(ctx);
  size_t shown = 0, folded = 0;
  fold_rows(ctx, collected.rows.size(), shown, folded);
  RowOrderChoice order = choose_row_order(ctx, element, field);
  PROPAGATE(ctx);
  // Only the rows shown need their order; the pie charts take the first ones.
  size_t sorted = shown;
  if (pie_column_shown(element)) sorted = std::max(sorted, size_t(ctx->config->max_pie_chart_slices));
  sort_rows(ctx, collected.rows, order, sorted);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n"
                            "<tr>\n"
                            "<td width=\"10\">&nbsp;&nbsp;&nbsp;&nbsp;</td>\n"
                            "<td valign=\"top\">\n"
                            "<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n"));
  // Each row up to the slice count of the last pie drawn gets its slice's
  // colour square.
  int pie_slices = 0;
  for (const PieKind& pie : PIE_KINDS) {
    if (!is_element_shown(element, pie.view_element)) continue;
    sstring image = sstring(pie.stem) + sstring(std::to_string(state.element_number).c_str()) + ".gif";
    int slices = generate_pie_charts(ctx, page, field, collected.rows, image, int(shown));
    PROPAGATE(ctx);
    if (slices > 0) pie_slices = slices;
  }
  write_html(
      ctx,
      html::raw(
          "</table>\n"
          "</td><td width=\"10\"><spacer type=\"block\" width=\"10\"></td><td align=\"left\">\n"));
  if (collected.parenthesized) {
    write_notes_text(ctx, html::raw("<center>"), "{PARENTHESIZED_ITEMS_OMITTED}",
                     html::raw("<br></center>\n"));
    PROPAGATE(ctx);
  }
  TableSink& sink = table_sink(ctx);
  // An export of a table without rows still gets its heading row.
  if (collected.rows.empty() && sink.shows_page()) {
    write_notes_text(ctx, html::raw(""), "{NO_DATA_IN_SUBVIEW}", html::raw(""));
  } else {
    if (!write_report_table(ctx, sink, collected.rows, page, field, collected.bar_scale,
                            collected.totals, pie_slices))
      PROPAGATE(ctx);
    // Weekday and hour averages and session tables count other things than
    // the page's entries.
    if (sink.shows_page() && !is_session_table(element) && !state.weekday_hour_element)
      write_omitted_note(ctx, page, field, collected.totals, collected.parenthesized);
  }
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td></tr></table>\n"));
}

void write_date_graph_element(thread_struct* ctx, PageDescriptor* page) {
  const ReportElement* element = report_page_state(ctx).current_element;
  if (!element) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  int date_field = role(ctx, date_time_database_field);
  if (date_field < 0) {
    write_html(ctx,
               html::raw("<center>Can't generate date/time graph because there is no date/time "
                         "data in the database</center><p>\n"));
    return;
  }
  const XrefGroup* group = choose_xref_group(ctx, page, date_field);
  PROPAGATE(ctx);
  if (!group) {
    write_data_not_available(ctx, page, date_field);
    return;
  }
  ElementRows collected;
  collect_element_rows(ctx, page, date_field, collected);
  PROPAGATE(ctx);
  bool reverse = element->sort_by == "reverse_chronologically" ||
                 element->sort_by == "reverse_chronological";
  sort_rows_by_date(ctx, collected.rows, date_field, !reverse);
  PROPAGATE(ctx);
  sstring image = sstring(reverse ? "rclg" : "lg") +
                  sstring(std::to_string(report_page_state(ctx).element_number).c_str()) + ".gif";
  // The graph takes the image lock itself for its whole drawing.
  generate_date_graph(ctx, page, element, date_field, collected.rows, image);
}

void write_data_not_available(thread_struct* ctx, PageDescriptor* page, int field) {
  write_html(ctx, html::raw("<br><br><hr width=\"400\">\n"
                            "<table border=\"0\" width=\"400\" align=\"center\">\n"
                            "<tr><td align=\"center\">\n"));
  open_font_tags(ctx, TEXT_LABEL);
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw("<font size=\"+2\" color=\"#ff0000\">"),
                         "{DATA_NOT_AVAILABLE_TITLE}", html::raw("</font>\n"));
  PROPAGATE(ctx);
  close_font_tags(ctx, TEXT_LABEL);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td></tr>"
                            "<tr><td>\n"));
  open_font_tags(ctx, TEXT_TEXT);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<br>\n"));
  write_expanded_between(ctx, html::raw(""), "{DATA_NOT_AVAILABLE_TEXT}", html::raw("<p>\n"));
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<ul>\n"));
  bool own_limited = false;
  for (int f = 0; f < page->field_count(); f++) {
    bool limited = page->field_limit(f)->is_limited(true);
    PROPAGATE(ctx);
    if (f == field) own_limited = limited;
    if (!limited) continue;
    sstring name = database_field_name(ctx, f);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("<li>"), html::text(name), html::raw("\n"));
  }
  if (field >= 0 && !own_limited) {
    sstring name = database_field_name(ctx, field);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("<li>"), html::text(name), html::raw("\n"));
  }
  write_html(ctx, html::raw("</ul>\n"));
  write_expanded_between(ctx, html::raw(""), "{DATA_NOT_AVAILABLE_TEXT2}", html::raw("<p>\n"));
  PROPAGATE(ctx);
  close_font_tags(ctx, TEXT_TEXT);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td></tr>"
                            "</table>\n"
                            "<hr width=400><br><br>\n"));
}
