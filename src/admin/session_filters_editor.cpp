// session_filters_editor: the page on which a viewer limits the session
// reports to the sessions containing one page or to those of one visitor
// (the option session_information_filters). The choice must be one the
// page's lists offer; the page leads back to the report with it, and writes
// no file. One request, one thread; no lock.
#include <algorithm>
#include <string>
#include <vector>

#include "admin/filters_editor.h"
#include "config/config_struct.h"
#include "config/language_module.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/field_roles.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "reports/item_label.h"
#include "reports/report_links.h"
#include "reports/session_information.h"
#include "reports/statistics_fonts.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

namespace {

// The texts of the items flagged in seen (indexed by item number), in the
// lists' order.
std::vector<sstring> seen_items(thread_struct* ctx, int field, const std::vector<uint8_t>& seen) {
  std::vector<sstring> texts;
  // A role that no field fills comes in as a negative number. The list is then empty, so its
  // select has no options and offered() is false for any text.
  if (field < 0) return texts;
  int count = item_count(ctx, field);
  // Item numbers start at 1, so slot 0 of seen is not read. The second test guards against a seen
  // shorter than the field's item list: with 5 items and a seen of size 4, items 1 to 3 are looked
  // at.
  for (int item = 1; item <= count && size_t(item) < seen.size(); item++) {
    if (!seen[size_t(item)]) continue;
    texts.emplace_back(get_item_text(ctx, field, item));
    PROPAGATE(ctx, texts);
  }
  // Texts that compare equal when case is ignored stay in item number order, because the sort is
  // stable.
  std::stable_sort(texts.begin(), texts.end(), [](const sstring& a, const sstring& b) {
    return text_less_ignoring_case(a.c_str(), b.c_str());
  });
  return texts;
}

// The buttons share one name, so the browser posts a single cgionly_Type. Its values must stay the
// words that generate_session_filters_page compares. Expanding the label can leave an error
// pending, which the caller checks.
void write_radio(thread_struct* ctx, const char* value, bool checked, const char* label_template) {
  write_html(ctx, html::raw("<input type=\"radio\" name=\"cgionly_Type\""),
             html::attribute("value", value), checked ? html::raw(" checked") : html::raw(""),
             html::raw("> "));
  write_expanded_text(ctx, label_template);
}

// A select of texts; the one equal to selected is chosen. Option values are
// the texts themselves, so that spaces in them come back unchanged; a
// folder's default page reads as it does in the report tables.
void write_item_select(thread_struct* ctx, const char* name, const std::vector<sstring>& texts,
                       const sstring& selected) {
  write_html(ctx, html::raw("<ul><select"), html::attribute("name", name), html::raw(">\n"));
  sstring default_page = get_language_text(ctx, "DEFAULT_PAGE");
  for (const sstring& text : texts) {
    // Only this copy is changed for display. The option's value stays the full text, because
    // offered() compares the posted choice with that.
    std::string label = text.c_str();
    if (drop_default_mark(label)) {
      label += ' ';
      label += default_page.c_str();
    }
    write_html(ctx, html::raw("<option"), html::attribute("value", text),
               text == selected ? html::raw(" selected") : html::raw(""), html::raw(">"),
               html::text(label), html::raw("\n"));
  }
  write_html(ctx, html::raw("</select></ul>\n"));
}

bool offered(const std::vector<sstring>& texts, const sstring& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The caller must have checked that filters_page_descriptor is set. A negative view links to view
// 0. The filter is encoded as a URL part because page and visitor texts can hold characters that
// would break the link.
std::string report_url(thread_struct* ctx, int view, const sstring& session_filters) {
  PageDescriptor* page = ctx->config->filters_page_descriptor.get();
  ReportLink link = make_link(ctx, *page, view < 0 ? 0 : view, nullptr, nullptr, LinkKind::Control);
  PROPAGATE(ctx, std::string());
  std::string url = link.url.c_str();
  append_html(url, html::raw("+sif+"), html::url_part(session_filters));
  return url;
}

}  // namespace

void generate_session_filters_page(thread_struct* ctx, int view) {
  config_struct* config = ctx->config;
  PageDescriptor* page = config->filters_page_descriptor.get();
  if (!page) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  if (!require_session_fields(ctx, "{EDIT_SESSION_FILTER_TITLE}")) return;
  // The lists: every page and visitor of the sessions under the page's
  // filters, before any session filter.
  std::shared_ptr<const SessionInfo> info = compute_sessions(ctx, page, false);
  PROPAGATE(ctx);
  // Indexed by role; an entry may be negative, which seen_items turns into an empty list.
  const int* roles = field_roles_of(ctx)->entry_field_indices;
  std::vector<sstring> pages = seen_items(ctx, roles[page_database_field], info->pages_seen);
  PROPAGATE(ctx);
  std::vector<sstring> visitors =
      seen_items(ctx, roles[visitor_id_database_field], info->visitors_seen);
  PROPAGATE(ctx);

  // The submit button's own name tells a posted choice from a first showing. The lists are built
  // before this test because both paths need them, one to check the choice and the other to fill
  // the selects.
  if (!get_cgi_parameter(ctx, "cgionly_applyfilter").empty()) {
    sstring type = get_cgi_parameter(ctx, "cgionly_Type");
    sstring choice;
    if (type == "nofilters") {
      choice = "nofilters";
    } else if (type == "contains") {
      sstring page_text = get_cgi_parameter(ctx, "cgionly_ContainsPage");
      // An empty page text passes unchecked and gives the bare choice "contains:", whereas an
      // empty visitor below has to be in its list like any other.
      if (!page_text.empty() && !offered(pages, page_text)) {
        RAISE_ERROR(ctx, "{ERROR_SESSION_FILTER_CHOICE}", page_text);
        return;
      }
      choice = sstring("contains:") + page_text;
    } else {
      // Any other type, even a missing one, is taken as a visitor choice, so it still has to pass
      // the list check.
      sstring visitor = get_cgi_parameter(ctx, "cgionly_VisitorID");
      if (!offered(visitors, visitor)) {
        RAISE_ERROR(ctx, "{ERROR_SESSION_FILTER_CHOICE}", visitor);
        return;
      }
      choice = sstring("visitorid:") + visitor;
    }
    // The choice travels only in this URL; the configuration's own session_information_filters is
    // left as it was.
    std::string url = report_url(ctx, view, choice);
    PROPAGATE(ctx);
    write_forward_page(ctx, "{EDIT_SESSION_FILTER_TITLE}", url);
    return;
  }

  const sstring& current = config->session_information_filters;
  // Taken before begin_html_page, so a failure here leaves no half-written page. The form's action
  // carries it, so the posted form comes back with the same page and filters.
  sstring descriptor = page->as_text();
  PROPAGATE(ctx);
  begin_html_page(ctx, "{EDIT_SESSION_FILTER_TITLE}", TitleBar::None);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<style type=\"text/css\">a{text-decoration:none}</style>\n<form"),
             html::attribute("action", filter_editor_url(ctx, SESSION_FILTERS_EDITOR_WORD, view, descriptor)),
             html::raw(" method=\"POST\">\n"
                       "<table align=\"center\" border=\"0\" cellpadding=\"5\"><tr>\n"
                       "<td bgcolor=\"#e0e0e0\" valign=\"top\" width=\"30%\"><center>\n"));
  open_font_tags(ctx, TEXT_INSTRUCTIONS);
  write_expanded_text(ctx, "{EDIT_SESSION_FILTER_INSTRUCTIONS}");
  PROPAGATE(ctx);
  close_font_tags(ctx, TEXT_INSTRUCTIONS);
  write_expanded_between(ctx,
                         html::raw("<p><input type=\"submit\" name=\"cgionly_applyfilter\" "
                                   "value=\""),
                         "{APPLY_FILTER_BUTTON}",
                         html::raw("\"></center></td>\n<td valign=\"top\">\n"));
  PROPAGATE(ctx);
  // A current value in none of the three forms leaves all the buttons unchecked.
  write_radio(ctx, "nofilters", current == "nofilters", "{NO_FILTERS}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<p>\n"));
  write_radio(ctx, "contains", current.starts_with("contains:"), "{SESSION_FILTERS_CONTAINS_LABEL}: ");
  PROPAGATE(ctx);
  // 9 is the length of "contains:", so "contains:/a.html" selects "/a.html". If that page is no
  // longer in the list, no option is marked selected.
  sstring contains = current.starts_with("contains:") ? sstring(current.c_str() + 9) : sstring();
  write_item_select(ctx, "cgionly_ContainsPage", pages, contains);
  write_radio(ctx, "visitorid", current.starts_with("visitorid:"), "{SESSION_FILTERS_VISITORID_LABEL}: ");
  PROPAGATE(ctx);
  // 10 is the length of "visitorid:".
  sstring visitor = current.starts_with("visitorid:") ? sstring(current.c_str() + 10) : sstring();
  // Both selects sit in the one form and can both be posted; the apply branch reads only the one
  // that belongs to the chosen type.
  write_item_select(ctx, "cgionly_VisitorID", visitors, visitor);
  write_html(ctx, html::raw("</td></tr></table>\n</form>\n"));
  end_html_page(ctx);
}
