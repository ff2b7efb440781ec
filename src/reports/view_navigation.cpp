// view_navigation: see view_navigation.h. Works on the calling unit of work's
// records; no lock.
#include "reports/view_navigation.h"

#include <cstring>
#include <string>
#include <vector>

#include "config/config_struct.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "database/xref_group.h"
#include "reports/element_body.h"
#include "reports/statistics_fonts.h"
#include "reports/report_element.h"
#include "reports/report_links.h"
#include "reports/report_page.h"
#include "reports/report_page_state.h"
#include "reports/view.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

namespace {

// Writes the navigation parts of a report page as HTML: the view sidebar, the drop-down menu of
// views and the filters box. The three public functions at the end drive the helpers above them,
// and the output goes straight into the response, so its order is the order of the calls. They
// share the page state's current view number and current element, and the configuration's view
// list, whose positions serve as view numbers in the links. Errors stay pending on the context:
// helpers return early, and callers test with PROPAGATE before using a result or writing more.
bool action_is(thread_struct* ctx, ConfigAction action) { return ctx->config->action == action; }

// A view of one field table that no cross-reference group can show under the
// page's filters.
bool view_unavailable(thread_struct* ctx, const View* view, PageDescriptor* page) {
  // A view with no element or with several is taken as available; the question is put to
  // single-table views alone.
  if (view->elements.size() != 1) return false;
  const ReportElement* element = view->elements[0];
  // A negative database_field names no field, so it must be ruled out before it is passed on as a
  // field number.
  if (!element->field_type || element->database_field < 0) return false;
  return choose_xref_group(ctx, page, element->database_field) == nullptr;
}

// The shades of one sidebar row: background, top line, bottom line.
struct RowShades {
  double background, top, bottom;
};
constexpr RowShades START_OVER_ROW = {0.5, 0.8, 0.3};
// The edge values of an ordinary row swapped: 0.3 on top and 0.8 below instead of 0.8 and 0.3,
// which sets the current view apart together with its darker or lighter background factor of 0.4.
constexpr RowShades CURRENT_ROW = {0.4, 0.3, 0.8};
constexpr RowShades PALE_ROW = {0.7, 0.9, 0.6};
constexpr RowShades OTHER_ROW = {0.5, 0.8, 0.3};

// A view's name as a sidebar label: escaped, its blanks kept from breaking.
void append_view_label(std::string& out, const sstring& name) {
  // A window onto the name's own buffer, not a copy; the name must stay unchanged while the loop
  // runs.
  std::string_view rest(name.c_str());
  for (size_t blank; (blank = rest.find(' ')) != std::string_view::npos;) {
    // Each piece is escaped by itself and the entity added raw, since escaping a finished label
    // would also escape the ampersand of &nbsp;. "Top pages" gives "Top", then &nbsp;, and leaves
    // "pages" for the call after the loop. Two blanks in a row give an empty piece and two
    // entities.
    append_html(out, html::text(rest.substr(0, blank)), html::raw("&nbsp;"));
    rest.remove_prefix(blank + 1);
  }
  // The part after the last blank, or the whole name when it has none.
  append_html(out, html::text(rest));
}

// The end of a one-pixel line between sidebar rows, after its colour.
constexpr char SPACER_CELL_END[] =
    " height=\"1\"><spacer type=\"block\" height=\"1\" width=\"1\"></td></tr>\n";

// One row of the sidebar; label is markup made by this file.
void write_sidebar_row(thread_struct* ctx, const RowShades& shades, const std::string& label) {
  // All three colours are derived from the one configured sidebar colour, so changing that colour
  // moves every row along with its edges.
  const unsigned char* rgb = ctx->config->view_sidebar_background_color;
  sstring background, top, bottom;
  format_shaded_color(background, rgb, shades.background);
  format_shaded_color(top, rgb, shades.top);
  format_shaded_color(bottom, rgb, shades.bottom);
  write_html(ctx,
             html::raw("<tr><td>\n"
                       "<table border=\"0\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
                       "align=\"center\">\n"
                       "<tr><td"),
             html::attribute("bgcolor", top), html::raw(SPACER_CELL_END),
             html::raw("<tr>\n<td align=\"left\""), html::attribute("bgcolor", background),
             html::raw(">\n<table border=\"0\" cellpadding=\"2\" cellspacing=\"0\"><tr>\n"
                       "<td width=\"100%\""),
             html::attribute("bgcolor", background), html::raw(" align=\"left\">\n"));
  open_font_tags(ctx, TEXT_MENU_CONTENTS);
  // The label goes out as it stands, so callers must have escaped view names and link addresses
  // already.
  append_to_response(ctx, label);
  close_font_tags(ctx, TEXT_MENU_CONTENTS);
  write_html(ctx, html::raw("</td></tr></table>\n</td>\n</tr>\n<tr><td"),
             html::attribute("bgcolor", bottom), html::raw(SPACER_CELL_END),
             html::raw("</table>\n</td></tr>\n"));
}

void write_start_over_row(thread_struct* ctx) {
  std::string label;
  // A static export starts over at its own start page.
  if (ctx->config->action == ConfigAction::GenerateHtmlFiles)
    append_html(label, html::raw("<a href=\"index.html"));
  else
    append_html(label, html::raw("<a href=\""), html::attribute_value(std::string_view(script_name(ctx))),
                html::raw("?view+"), html::url_part(ctx->config->config_name));
  // Closes the href value that both branches above leave open; a change to either branch must
  // still end inside the attribute.
  append_html(label, html::raw("\">&nbsp;<font color=\"#000000\"><b>"));
  const char* text = expand_text(ctx, "{START_OVER}");
  // The label is still only in memory here, so a failed expansion leaves no half-written row in
  // the response.
  PROPAGATE(ctx);
  label += text;
  append_html(label, html::raw("</b></font></a>\n"));
  write_sidebar_row(ctx, START_OVER_ROW, label);
}

// Writes the view's sidebar row; true when it is shown in red (the view
// cannot show the page's filters).
bool write_view_row(thread_struct* ctx, PageDescriptor* page, int number, const View* view) {
  bool shown = has_shown_element(ctx, view);
  bool unavailable = view_unavailable(ctx, view, page);
  std::string label;
  // The view being looked at gets its name without a link. It also returns false without regard to
  // unavailable, so the current view by itself does not bring up the legend for red names.
  if (number == report_page_state(ctx).current_view_number) {
    label = "&nbsp;";
    append_view_label(label, view->name);
    write_sidebar_row(ctx, CURRENT_ROW, label);
    return false;
  }
  sstring url;
  if (shown) {
    // The link carries the page's present filters to the other view, under that view's list
    // position.
    url = make_link(ctx, *page, number, "", nullptr, LinkKind::Control).url;
    PROPAGATE(ctx, false);
  } else {
    // A view with nothing to show in this output links to the configured address instead.
    // view_is_listed lets such a view through only when that address is not empty.
    url = ctx->config->hidden_views_url;
  }
  // With an empty address the name is written as plain text; the closing tag below depends on the
  // same test.
  if (!url.empty()) append_html(label, html::raw("<a href=\""), html::attribute_value(url), html::raw("\">"));
  label += "&nbsp;";
  // Grey wins over red: a view with no shown element is grey even when it is also unavailable.
  if (!shown) {
    append_html(label, html::raw("<font color=\"#808080\">"));
  } else if (unavailable) {
    append_html(label, html::raw("<font color=\"#ff6060\">"));
  }
  append_view_label(label, view->name);
  // Must match the two conditions that opened a font tag above, or the tags no longer pair up.
  if (!shown || unavailable) append_html(label, html::raw("</font>"));
  if (!url.empty()) append_html(label, html::raw("</a>\n"));
  write_sidebar_row(ctx, shown && !unavailable ? OTHER_ROW : PALE_ROW, label);
  // True for red rows alone; a grey row is pale too but needs no note in the legend.
  return shown && unavailable;
}

// What the sidebar's marks mean, below its list: the red names, when one is
// red, and the tag of the computed views, when one carries it.
void write_sidebar_legend(thread_struct* ctx, bool red, bool computed) {
  // With nothing to explain, not even an empty table row is written.
  if (!red && !computed) return;
  write_html(ctx, html::raw("<tr><td id=\"sidebar_legend\">\n"));
  open_font_tags(ctx, TEXT_MENU_CONTENTS);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<font size=\"-2\">"));
  if (red) {
    // The same red as the names in write_view_row, so that the note visibly refers to them; change
    // both together.
    write_expanded_between(ctx, html::raw("<br><font color=\"#ff6060\">"), "{SIDEBAR_RED_VIEWS_NOTE}",
                           html::raw("</font>\n"));
    PROPAGATE(ctx);
  }
  if (computed) {
    write_expanded_between(ctx, html::raw("<br>"), "{SIDEBAR_COMPUTED_VIEWS_NOTE}", html::raw("\n"));
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</font>"));
  close_font_tags(ctx, TEXT_MENU_CONTENTS);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td></tr>\n"));
}

// Views that get a sidebar row and a menu entry.
bool view_is_listed(thread_struct* ctx, const View* view) {
  // The sidebar and the menu both ask here, which keeps their choice of views the same. A view
  // without shown elements is listed when there is an address to send the reader to.
  return has_shown_element(ctx, view) || !ctx->config->hidden_views_url.empty();
}

void write_view_menu_option(thread_struct* ctx, PageDescriptor* page, const View* view, int number) {
  ReportLink link = make_link(ctx, *page, number, "", nullptr, LinkKind::Data);
  PROPAGATE(ctx);
  // Choosing an entry makes the browser go to its value, so a view without a link gets no entry.
  if (link.url.empty()) return;
  write_html(ctx, html::raw("<option "));
  if (number == report_page_state(ctx).current_view_number) write_html(ctx, html::raw("selected "));
  write_html(ctx, html::attribute("value", link.url), html::raw("> "), html::text(view->name),
             html::raw("\n"));
}

// Each real limit's summary, separated by ",<br>"; false when the page has none.
bool write_limit_summaries(thread_struct* ctx, const PageDescriptor& page) {
  // Serves both as the result and as the separator switch: the first summary is written bare, each
  // later one after ",<br>". Limits on two fields thus give "A,<br>B" with no trailing comma.
  bool any = false;
  for (int field = 0; field < page.field_count(); field++) {
    const FieldLimit* limit = page.field_limit(field);
    bool limited = limit->is_limited(false);
    // On an error the value returned tells only what was written so far; the caller has to test
    // for the pending error first.
    PROPAGATE(ctx, any);
    if (!limited) continue;
    sstring summary = limit->summary_text();
    PROPAGATE(ctx, any);
    if (any) write_html(ctx, html::raw(",<br>\n"));
    write_html(ctx, html::text(summary));
    any = true;
  }
  return any;
}

// A session element ignores the limits on fields other than the page,
// visitor id and date/time: they are put back to the root; true when any was.
bool drop_session_limits(thread_struct* ctx, PageDescriptor& page) {
  const int* roles = field_roles_of(ctx)->entry_field_indices;
  bool dropped = false;
  for (int field = 0; field < page.field_count(); field++) {
    if (field == roles[page_database_field] || field == roles[visitor_id_database_field] ||
        field == roles[date_time_database_field])
      continue;
    bool limited = page.field_limit(field)->is_limited(false);
    PROPAGATE(ctx, dropped);
    if (!limited) continue;
    // A limit is lifted by setting the field to its root item, the top of its hierarchy. This
    // changes the descriptor in place, so the caller hands in a copy when the page's own filters
    // must survive.
    int root = get_root_item(ctx, field, 0);
    PROPAGATE(ctx, dropped);
    page.set_field_limit(field, FieldLimit::FieldLimit_item(ctx, field, unsigned(root)));
    PROPAGATE(ctx, dropped);
    dropped = true;
  }
  return dropped;
}

// The filters editor's link, for page's filters and the current view.
void write_editor_link(thread_struct* ctx, const char* word, const PageDescriptor& page) {
  sstring filters = page.as_text();
  PROPAGATE(ctx);
  std::string url = filter_editor_url(ctx, word, report_page_state(ctx).current_view_number, filters);
  write_html(ctx, html::raw("<a"), html::attribute("href", url), html::raw(">"));
  write_expanded_between(ctx, html::raw(""), "{EDIT_FILTERS_LABEL}", html::raw("</a>"));
}

void write_edit_links(thread_struct* ctx, const PageDescriptor& page, bool limited) {
  bool online = page_is_online(ctx);
  // Tracks whether the opening parenthesis is out. Online with limits gives "(edit remove)",
  // online without limits "(edit)", offline with limits "(remove)", and offline without limits
  // nothing at all.
  bool open = false;
  if (online) {
    write_html(ctx, html::raw("&nbsp;&nbsp;("));
    write_editor_link(ctx, FILTERS_EDITOR_WORD, page);
    PROPAGATE(ctx);
    open = true;
  }
  // A mailed view gets no link for removing filters, even when it is limited.
  if (limited && !action_is(ctx, ConfigAction::SendViewByEmail)) {
    if (!open)
      write_html(ctx, html::raw("&nbsp;&nbsp;("));
    else
      write_html(ctx, html::raw("&nbsp;&nbsp;"));
    open = true;
    // The link is built from a new descriptor rather than from page, so it leads to the current
    // view without the page's limits.
    PageDescriptor unlimited(ctx);
    write_page_link(ctx, unlimited, report_page_state(ctx).current_view_number, "", nullptr,
                    LinkKind::Control, "{REMOVE_ALL_FILTERS_SHORT}");
    PROPAGATE(ctx);
  }
  if (open) write_html(ctx, html::raw(")"));
}

void write_session_filters_row(thread_struct* ctx, const PageDescriptor& page, bool with_edit_links) {
  const sstring& filters = ctx->config->session_information_filters;
  write_html(ctx, html::raw("<tr><td align=\"center\" bgcolor=\"#e0e0e0\">\n"));
  open_font_tags(ctx, TEXT_FILTERS_LABEL);
  write_expanded_between(ctx, html::raw("<b>"), "{SESSION_FILTERS}", html::raw("</b>:\n"));
  PROPAGATE(ctx);
  close_font_tags(ctx, TEXT_FILTERS_LABEL);
  open_font_tags(ctx, TEXT_FILTERS_TEXT);
  // Set only for the two recognised prefixes; it decides below whether there is a filter to offer
  // removing.
  bool in_force = false;
  if (filters == "nofilters") {
    write_expanded_text(ctx, "{FILTER_NONE}\n");
  } else if (filters.starts_with("contains:") || filters.starts_with("visitorid:")) {
    bool contains = filters.starts_with("contains:");
    // Skips the prefix: "contains:" has 9 characters and "visitorid:" has 10. A change to either
    // word needs its number changed too.
    sstring value(filters.c_str() + (contains ? 9 : 10));
    // Takes the {default} marker out of the displayed text: "contains:{default}/shop" is shown as
    // "/shop".
    if (contains) value.replace_all(ctx, "{default}", "");
    PROPAGATE(ctx);
    // The filter is the profile's text: shown as it stands, never expanded.
    write_expanded_text(ctx, contains ? "{SESSION_FILTERS_CONTAINS}" : "{SESSION_FILTERS_VISITORID}");
    PROPAGATE(ctx);
    write_html(ctx, html::raw(" "), html::text(value), html::raw("\n"));
    in_force = true;
  }
  // Catches an error from the "no filters" text above, which has no test of its own.
  PROPAGATE(ctx);
  if (with_edit_links && page_is_online(ctx)) {
    write_html(ctx, html::raw("&nbsp;&nbsp;("));
    write_editor_link(ctx, SESSION_FILTERS_EDITOR_WORD, page);
    PROPAGATE(ctx);
    if (in_force) {
      write_html(ctx, html::raw("&nbsp;&nbsp;"));
      // Passes page itself, so the page's own filters stay in the link while "sif+nofilters" is
      // added for the session filter.
      write_page_link(ctx, page, report_page_state(ctx).current_view_number, "sif+nofilters",
                      nullptr, LinkKind::Control, "{REMOVE_ALL_FILTERS_SHORT}");
      PROPAGATE(ctx);
    }
    write_html(ctx, html::raw(")"));
  }
  close_font_tags(ctx, TEXT_FILTERS_TEXT);
  write_html(ctx, html::raw("</td></tr>\n"));
}

}  // namespace

void write_view_navigation(thread_struct* ctx, PageDescriptor* page) {
  write_html(ctx,
             html::raw("<table border=\"0\" align=\"center\" cellpadding=\"0\" cellspacing=\"0\" "
                       "width=\"100%\">"));
  write_start_over_row(ctx);
  PROPAGATE(ctx);
  std::vector<TreeObject*>& views = view_list(ctx->config);
  // Expanded once, before the loop, and kept as a copy for comparison with each listed name.
  std::string computed_tag = expand_text(ctx, "{COMPUTED_TAG}");
  PROPAGATE(ctx);
  bool red = false, computed = false;
  // The index counts unlisted views too, because links and the current view number refer to
  // positions in the full list. Of three views with the second unlisted, the rows carry 0 and 2.
  for (size_t i = 0; i < views.size(); i++) {
    const View* view = static_cast<const View*>(views[i]);
    if (!view_is_listed(ctx, view)) continue;
    // The call stands on the right of |=, which does not short-circuit, so rows are still written
    // after one has come out red. Rewriting it with || would drop them.
    red |= write_view_row(ctx, page, int(i), view);
    PROPAGATE(ctx);
    // The test for an empty tag is needed because strstr finds an empty string in any name, which
    // would mark every listed view as computed.
    computed |= !computed_tag.empty() && strstr(view->name.c_str(), computed_tag.c_str()) != nullptr;
  }
  // Comes after the loop since both flags are complete only when the last row has been looked at.
  write_sidebar_legend(ctx, red, computed);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</table>\n"));
}

void write_view_menu(thread_struct* ctx, PageDescriptor* page) {
  const ReportElement* element = report_page_state(ctx).current_element;
  // The null test must precede is_element_shown; without a current element there is no menu.
  if (action_is(ctx, ConfigAction::SendViewByEmail) || !element ||
      !is_element_shown(element, "ViewMenu"))
    return;
  // The menu's choices are links; the page's form already names the profile.
  write_html(ctx, html::raw("<center>\n"));
  open_font_tags(ctx, TEXT_MENU_LABEL);
  write_expanded_text(ctx, "{VIEW_MENU_TITLE}: ");
  PROPAGATE(ctx);
  close_font_tags(ctx, TEXT_MENU_LABEL);
  open_font_tags(ctx, TEXT_MENU_CONTENTS);
  // The script loads the chosen entry's value as the new address, which is why the values are
  // whole links and not view numbers.
  write_html(ctx, html::raw("<select name=\"cgionly_viewmenu\" class=\"FormLt1\" "
                            "onChange=\"location=this.options[this.selectedIndex].value;\">\n"));
  std::vector<TreeObject*>& views = view_list(ctx->config);
  for (size_t i = 0; i < views.size(); i++) {
    const View* view = static_cast<const View*>(views[i]);
    if (!view_is_listed(ctx, view)) continue;
    // Passes the position in the full list, as the sidebar does, so both lead to the same view.
    write_view_menu_option(ctx, page, view, int(i));
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</select>\n"));
  close_font_tags(ctx, TEXT_MENU_CONTENTS);
  write_html(ctx, html::raw("<p>\n"
                            "</center>\n"));
}

void write_field_limits_box(thread_struct* ctx, PageDescriptor* page, bool for_element,
                            bool with_edit_links) {
  const ReportElement* element = report_page_state(ctx).current_element;
  if (!element || !is_element_shown(element, "FieldLimits")) return;
  // Limits are dropped from this copy only; the caller's page keeps its filters for the links and
  // for what is written later.
  PageDescriptor shown(*page);
  bool dropped = false;
  if (element->session_type) {
    dropped = drop_session_limits(ctx, shown);
    PROPAGATE(ctx);
  }
  write_html(ctx,
             for_element ? html::raw("<table border=\"1\" width=\"100%\">\n")
                         : html::raw("<table border=\"1\" cellspacing=\"0\" width=\"100%\">\n"),
             html::raw("<tr><td align=\"center\" bgcolor=\"#e0e0e0\">\n"));
  open_font_tags(ctx, TEXT_FILTERS_LABEL);
  write_expanded_text(ctx, "{FILTERS_LABEL}:\n");
  PROPAGATE(ctx);
  close_font_tags(ctx, TEXT_FILTERS_LABEL);
  open_font_tags(ctx, TEXT_FILTERS_TEXT);
  write_expanded_text(ctx, for_element ? "{FIELD_LIMITS_SUMMARY_SUBVIEW_LABEL}\n"
                                       : "{FIELD_LIMITS_SUMMARY_LABEL}\n");
  PROPAGATE(ctx);
  // Summarises the copy, so limits that the session element ignores are not listed as in force.
  bool limited = write_limit_summaries(ctx, shown);
  PROPAGATE(ctx);
  // With no limit left to list, the box says that all log data is covered.
  if (!limited) {
    write_expanded_text(ctx, " {LIMITS_ALL_LOG_DATA}");
    PROPAGATE(ctx);
  }
  if (with_edit_links) {
    // The edit link receives the page's own filters, including those dropped for display, while
    // limited describes the list just written.
    write_edit_links(ctx, *page, limited);
    PROPAGATE(ctx);
  }
  // Tells the reader that some of the page's filters were left out for this session element.
  if (dropped) {
    write_expanded_between(ctx, html::raw("<br><font color=\"#ff0000\">"),
                           "{REMOVED_SESSION_FILTERS}", html::raw("</font>\n"));
    PROPAGATE(ctx);
  }
  close_font_tags(ctx, TEXT_FILTERS_TEXT);
  write_html(ctx, html::raw("</td></tr>\n"));
  // Session elements get a second row for the session filter, which is kept in the configuration
  // and not in the page's field limits.
  if (element->session_type) {
    write_session_filters_row(ctx, *page, with_edit_links);
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</table>\n"));
}
