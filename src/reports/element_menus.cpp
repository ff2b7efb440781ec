// element_menus: see element_menus.h. Works on the calling unit of work's
// records; no lock.
#include "reports/element_menus.h"

#include <cctype>
#include <string>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/log_field_info.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/database_field_info.h"
#include "database/field_roles.h"
#include "database/page_descriptor.h"
#include "reports/element_body.h"
#include "reports/statistics_fonts.h"
#include "reports/report_element.h"
#include "reports/report_links.h"
#include "reports/report_page_state.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

namespace {

// Whether the element's rows have an order in time.
bool is_time_ordered(thread_struct* ctx, const ReportElement* element) {
  // These types have a time order whatever their database_field holds, so they are decided before
  // the field is looked at.
  if (element->is(TYPE_DAYS_OF_WEEK_COMPUTED) || element->is(TYPE_AVERAGE_DAYS_OF_WEEK) ||
      element->is(TYPE_HOURS_OF_DAY_COMPUTED) || element->is(TYPE_AVERAGE_HOURS_OF_DAY) ||
      element->is(TYPE_DATE_GRAPH))
    return true;
  // A role the database lacks can be negative as well, so without this exit an element with no
  // field could match a missing role and be offered the chronological orders.
  if (element->database_field < 0) return false;
  const int* roles = field_roles_of(ctx)->entry_field_indices;
  for (int role : {day_of_week_database_field, hour_of_day_database_field,
                   week_of_year_database_field, date_time_database_field})
    if (roles[role] == element->database_field) return true;
  return false;
}

// One menu entry whose value is the link to this page with command added.
void write_menu_option(thread_struct* ctx, PageDescriptor* page, const sstring& command, bool selected,
                       const char* prefix_template, const sstring& text) {
  // The link is made before anything is written, so a failure here leaves no half-open option tag
  // in the menu.
  ReportLink link = make_link(ctx, *page, report_page_state(ctx).current_view_number,
                              command.c_str(), nullptr, LinkKind::Control);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<option"));
  if (selected) write_html(ctx, html::raw(" selected"));
  write_html(ctx, html::attribute("value", link.url), html::raw("> "));
  // The prefix is a template still to be expanded, while text is a finished label and is written
  // as it stands.
  if (prefix_template) {
    write_expanded_text(ctx, prefix_template);
    PROPAGATE(ctx);
  }
  write_html(ctx, html::text(text), html::raw("\n"));
}

// Leaves the select and its contents font open, so the options must follow and then close_menu.
// Choosing an option makes the browser load its value as the new location, which is why each value
// has to be a link.
void open_menu(thread_struct* ctx, const char* label_template, const char* select_name) {
  open_font_tags(ctx, TEXT_MENU_LABEL);
  write_expanded_text(ctx, label_template);
  PROPAGATE(ctx);
  close_font_tags(ctx, TEXT_MENU_LABEL);
  open_font_tags(ctx, TEXT_MENU_CONTENTS);
  write_html(ctx, html::raw("<select"), html::attribute("name", select_name),
             html::raw(" class=\"FormLt1\" "
                       "onChange=\"location=this.options[this.selectedIndex].value;\">\n"));
}

void close_menu(thread_struct* ctx) {
  write_html(ctx, html::raw("</select>\n"));
  close_font_tags(ctx, TEXT_MENU_CONTENTS);
}

}  // namespace

// Builds the language variable's name from the key in upper case: "page_views" is looked up as
// {SORT_BY_PAGE_VIEWS}. A new sort key therefore needs a language text of that name.
sstring sort_label(thread_struct* ctx, const char* key) {
  // "by hits" names the profile's entries, on the views editor too.
  set_entry_name_variable(ctx);
  PROPAGATE(ctx, sstring());
  std::string name = "{SORT_BY_";
  // The cast keeps toupper defined for characters that are negative as a plain char.
  for (const char* c = key; *c; c++) name += char(toupper(static_cast<unsigned char>(*c)));
  name += "}";
  const char* label = expand_text(ctx, name.c_str());
  PROPAGATE(ctx, sstring());
  return sstring(label);
}

// The keys are string literals, so the pointers stay valid after the return. The two session types
// return fixed lists that ignore what the profile counts. A date graph skips the counts but is
// time ordered, so it gets chronologically, reverse_chronologically and alphabetically.
std::vector<const char*> sort_keys_offered(thread_struct* ctx, const ReportElement* element) {
  if (element->is(TYPE_TIME_PER_PAGE)) return {"total_time_spent", "average_time_spent"};
  if (element->is(TYPE_SESSIONS))
    return {"page_views", "duration", "visitor_id", "chronologically", "reverse_chronologically"};
  const config_struct* config = ctx->config;
  std::vector<const char*> keys;
  if (!element->is(TYPE_DATE_GRAPH)) {
    if (config->count_hits) keys.push_back("entries");
    if (config->count_page_views) keys.push_back("page_views");
    if (config->count_bandwidth && find_log_field_index_by_type(ctx, sstring("size")) >= 0)
      keys.push_back("bandwidth");
    // Only a count the table has a column for gives an order a reader can follow.
    if (config->count_visitors && has_visitor_id_database_field(ctx) &&
        !element->is(TYPE_SEARCH_TERMS_COMPUTED))
      keys.push_back("visitors");
  }
  if (is_time_ordered(ctx, element)) {
    keys.push_back("chronologically");
    keys.push_back("reverse_chronologically");
  }
  keys.push_back("alphabetically");
  return keys;
}

void write_sort_menu(thread_struct* ctx, ReportElement* element, PageDescriptor* page) {
  if (element->is(TYPE_OVERVIEW)) return;
  // This may change the element itself, and must come before sort_by is compared with the keys
  // below.
  normalize_sort_order(element);
  PROPAGATE(ctx);
  open_menu(ctx, "{SORT_LABEL}:&nbsp;", "cgionly_sortmenu");
  PROPAGATE(ctx);
  for (const char* key : sort_keys_offered(ctx, element)) {
    sstring label = sort_label(ctx, key);
    PROPAGATE(ctx);
    // sort_by may hold either the key or the label shown for it, and both mark the entry as
    // selected.
    bool selected = element->sort_by == key || element->sort_by == label;
    write_menu_option(ctx, page, sstring("cgionly_changesort_") + key, selected, nullptr, label);
    PROPAGATE(ctx);
  }
  close_menu(ctx);
}

// With HitsPieChart shown and BytesPieChart hidden the text is "HitsPieChart:1,BytesPieChart:0".
sstring element_states_text(const ReportElement* element) {
  sstring text;
  for (const sstring& name : element->available) {
    if (!text.empty()) text += ",";
    text += name + (is_element_shown(element, name) ? ":1" : ":0");
  }
  return text;
}

// Reads "A:1,B,C:0" as A shown and C hidden, and skips B. Repeated names are kept, in the order of
// the text.
std::vector<std::pair<sstring, bool>> parse_element_states(const sstring& text) {
  std::vector<std::pair<sstring, bool>> states;
  std::string rest = text.c_str();
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string entry = rest.substr(0, comma);
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    // The size test comes first because it keeps the index in range. The colon is sought from the
    // end, so "a:b:1" gives the name "a:b".
    if (entry.size() < 3 || entry[entry.size() - 2] != ':') continue;
    char state = entry.back();
    if (state != '0' && state != '1') continue;
    states.emplace_back(sstring(entry.substr(0, entry.size() - 2).c_str()), state == '1');
  }
  return states;
}

void write_show_hide_menu(thread_struct* ctx, ReportElement* element, PageDescriptor* page) {
  open_menu(ctx, "{OPTIONS_LABEL}:\n", "cgionly_viewelement");
  PROPAGATE(ctx);
  // A blank entry comes first because the browser displays the first option when none is selected,
  // and choosing the option already displayed fires no onChange.
  write_menu_option(ctx, page, sstring(), false, nullptr, sstring());
  PROPAGATE(ctx);
  // These are the states before the press. The command added after "+" makes the one change, so it
  // has to be applied after the states.
  sstring states = sstring("cgionly_viewelementstates_") + element_states_text(element) + "+";
  for (const sstring& name : element->available) {
    bool shown = is_element_shown(element, name);
    sstring label = view_element_label(ctx, name);
    PROPAGATE(ctx);
    write_menu_option(ctx, page,
                      states + (shown ? "cgionly_hideviewelement_" : "cgionly_showviewelement_") + name,
                      false, shown ? "{HIDE_PREFIX}" : "{SHOW_PREFIX}", label);
    PROPAGATE(ctx);
  }
  close_menu(ctx);
}
