// report_page: see report_page.h. Works on the calling unit of work's
// records; the profile's changes go into its temporary copy, bookmarks into
// LogAnalysisInfo/Bookmarks (each written to a temporary name and renamed by
// write_config_file). No lock.
#include "reports/report_page.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_struct.h"
#include "config/config_text.h"
#include "config/config_types.h"
#include "config/language_module.h"
#include "config/read_config_file.h"
#include "config/request_rules.h"
#include "config/run_folders.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/make_directory.h"
#include "core/requester_record.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/field_limit.h"
#include "database/field_model.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "reports/calendar_page.h"
#include "reports/default_views.h"
#include "reports/element_body.h"
#include "reports/element_menus.h"
#include "reports/instructions.h"
#include "reports/mail_images.h"
#include "reports/overview_page.h"
#include "reports/statistics_fonts.h"
#include "reports/report_element.h"
#include "reports/report_page_state.h"
#include "reports/session_views.h"
#include "reports/view.h"
#include "reports/view_navigation.h"
#include "web/engine_url.h"
#include "core/address_allowance.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/progress_bar.h"
#include "web/request_record.h"
#include "web/response_writer.h"

namespace {

bool action_is(thread_struct* ctx, ConfigAction action) { return ctx->config->action == action; }

// The page goes on with the profile it was asked for: its temporary copy
// cannot be written (a full disk). Reading needs no new file; the page's
// links then name that profile, without the page's changes.
void work_without_temporary_profile(thread_struct* ctx, const sstring& profile) {
  request_plan(ctx).profile = profile;
  report_page_state(ctx).temp_profile_path = sstring();
}

// Saves the profile into the request's temporary copy, the one its links
// name, so that a choice made on the page (a part shown, a sort) holds on the
// next; offline pages keep their changes to themselves. A copy that cannot be
// written is left out.
void save_temporary_profile(thread_struct* ctx) {
  ReportPageState& state = report_page_state(ctx);
  if (!page_is_online(ctx) || state.temp_profile_path.empty()) return;
  if (!write_config_file(ctx, state.temp_profile_path, wizard_position(ctx)) &&
      drop_write_failure(ctx))
    work_without_temporary_profile(ctx, state.asked_profile);
}

// Makes the profile's descriptor (the filters option) hold page's limits.
void set_profile_filters(thread_struct* ctx, const PageDescriptor& page) {
  config_struct* config = ctx->config;
  if (!config->filters_page_descriptor) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  config->filters_page_descriptor->assign(page);
  sstring text = page.as_text();
  PROPAGATE(ctx);
  set_string_option(ctx, "filters", 0, text.c_str());
}

// Parses text into the working descriptor and the profile's descriptor.
void apply_filter_text(thread_struct* ctx, PageDescriptor& working, const sstring& text) {
  parse_page_descriptor(ctx, &working, text);
  PROPAGATE(ctx);
  parse_page_descriptor(ctx, ctx->config->filters_page_descriptor.get(), text);
}

void clear_all_filters(thread_struct* ctx, PageDescriptor& working) {
  PageDescriptor* profile = ctx->config->filters_page_descriptor.get();
  for (int field = 0; field < profile->field_count(); field++) {
    int root = get_root_item(ctx, field, 0);
    PROPAGATE(ctx);
    profile->set_field_limit(field, FieldLimit::FieldLimit_item(ctx, field, unsigned(root)));
    PROPAGATE(ctx);
  }
  PageDescriptor cleared(*profile);
  set_profile_filters(ctx, cleared);
  PROPAGATE(ctx);
  working.assign(cleared);
}

// The page works on a temporary copy of the profile, which its links and
// form name from now on.
void switch_to_temporary_profile(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  config_struct* config = ctx->config;
  const sstring asked = request_plan(ctx).profile;
  report_page_state(ctx).asked_profile = asked;
  // A page whose address carries its whole state (request_record's
  // state_in_address) names the profile itself in its links.
  if (request_record(ctx).state_in_address && g->temp_config_path.empty()) {
    work_without_temporary_profile(ctx, asked);
  } else if (g->temp_config_path.empty()) {
    sstring file;
    path_file_name(file, ctx, config->config_name);
    temp_config_file_path(g->temp_config_path, ctx, file);
    if (drop_write_failure(ctx)) {
      work_without_temporary_profile(ctx, asked);
      return;
    }
    PROPAGATE(ctx);
  }
  if (!g->temp_config_path.empty()) {
    report_page_state(ctx).temp_profile_path = g->temp_config_path;
    request_plan(ctx).profile = g->temp_config_path;
  }
  // A request that built the database first shows its views afterwards.
  if (g->build_database && !plan_action(ctx, ConfigAction::ViewStatistics, ActionSpelling::Short))
    return;
  save_temporary_profile(ctx);
}

// "*N;" per checked row of a posted table, in the order of the form's names.
sstring checked_items_text(thread_struct* ctx) {
  static const char PREFIX[] = "cgionly_checkedlimititem_";
  sstring text;
  for (const auto& [name, value] : request_record(ctx).form_values) {
    if (!name.starts_with(PREFIX) || value.empty()) continue;
    text += sstring("*") + (name.c_str() + strlen(PREFIX)) + ";";
  }
  return text;
}

void limit_to_checked_items(thread_struct* ctx, PageDescriptor& working, sstring checked) {
  int field = int(strtol(get_cgi_parameter(ctx, "cgionly_table_dbfieldnum").c_str(), nullptr, 10));
  if (field < 0 || field >= working.field_count()) {
    RAISE_ERROR(ctx, "{ERROR_INVALID_CHECKED_FIELD}", get_cgi_parameter(ctx, "cgionly_table_dbfieldnum"));
    return;
  }
  checked = checked.substr(0, checked.size() - 1);
  PageDescriptor* profile = ctx->config->filters_page_descriptor.get();
  profile->set_field_limit_pattern(field, checked.c_str());
  PROPAGATE(ctx);
  PageDescriptor limited(*profile);
  set_profile_filters(ctx, limited);
  PROPAGATE(ctx);
  working.assign(limited);
  save_temporary_profile(ctx);
}

}  // namespace

namespace {

// Shows or hides the part name of current, or of every element of every view
// that offers it when the menus act on all views.
void set_shown_in_scope(thread_struct* ctx, ReportElement* current, const sstring& requested, bool on) {
  sstring name = canonical_element_name(current, requested);
  if (ctx->config->show_hide_menus_affect_all_views) {
    for (TreeObject* item : view_list(ctx->config))
      for (ReportElement* element : static_cast<View*>(item)->elements)
        if (is_element_available(element, name)) set_element_shown(element, name, on);
  } else if (is_element_available(current, name)) {
    set_element_shown(current, name, on);
  }
}

}  // namespace

void show_hide_view_element(thread_struct* ctx, bool on, const sstring& requested) {
  ReportElement* current = current_report_element(ctx);
  PROPAGATE(ctx);
  set_shown_in_scope(ctx, current, requested, on);
  save_temporary_profile(ctx);
}

// The states are those of the element whose menu was used: the other views'
// parts (a totals row, row numbers) are their own.
void restore_view_element_states(thread_struct* ctx, const sstring& states) {
  ReportElement* current = current_report_element(ctx);
  PROPAGATE(ctx);
  for (const auto& [name, on] : parse_element_states(states)) {
    sstring canonical = canonical_element_name(current, name);
    if (is_element_available(current, canonical)) set_element_shown(current, canonical, on);
  }
}

namespace {

void write_hidden_field(thread_struct* ctx, const char* name, const sstring& value) {
  write_html(ctx, html::raw("<input type=\"hidden\""), html::attribute("name", name),
             html::attribute("value", value), html::raw(">\n"));
}

// The form's scripts and the table's check-box menu post it; it goes to this
// page's own link, so that the posted choices (checked rows, all filters
// cleared) act on the view and filters shown. That link names the profile (or
// the copy the page works on): a profile posted beside it would be loaded
// from its file over the page's view and shown parts.
void write_page_form(thread_struct* ctx, const PageDescriptor& working) {
  // A static export names no engine to post to.
  write_html(ctx, html::raw("<form name=\"pageForm\""));
  if (!action_is(ctx, ConfigAction::GenerateHtmlFiles)) {
    ReportLink self = make_link(ctx, working, report_page_state(ctx).current_view_number, nullptr,
                                nullptr, LinkKind::Control);
    PROPAGATE(ctx);
    write_html(ctx, html::attribute("action", self.url));
  }
  write_html(ctx, html::raw(" method=\"POST\">\n"));
  write_hidden_field(ctx, "cgionly_editFilters", sstring());
  write_hidden_field(ctx, "cgionly_editFilters_viewNum", sstring("-1"));
  write_hidden_field(ctx, "cgionly_editFilters_subviewNum", sstring("-1"));
  write_hidden_field(ctx, "cgionly_editFilters_dbfieldnum", sstring("-1"));
  write_hidden_field(ctx, "cgionly_editSessionFilters", sstring());
  write_hidden_field(ctx, "cgionly_clearAllFilters", sstring());
  write_hidden_field(ctx, "cgionly_clearAllSessionFilters", sstring());
  write_hidden_field(ctx, "cgionly_scriptsubmit", sstring());
}

// The view an element's "(more info)" link goes to: the first one-element
// view named as the element is labelled, else the last whose only element
// has its type; -1 for none.
int own_view_of(thread_struct* ctx, const ReportElement* element) {
  std::vector<TreeObject*>& views = view_list(ctx->config);
  int same_type = -1;
  for (size_t i = 0; i < views.size(); i++) {
    const View* view = static_cast<const View*>(views[i]);
    if (view->elements.size() != 1) continue;
    if (view->name == element->label) return int(i);
    if (view->elements[0]->type == element->type) same_type = int(i);
  }
  return same_type;
}

void write_element_heading(thread_struct* ctx, const ReportElement* element) {
  write_html(
      ctx,
      html::raw(
          "<table border=\"0\" width=\"100%\"><tr><td bgcolor=\"#e0e0e0\" align=\"center\">\n"));
  open_font_tags(ctx, TEXT_SUBVIEW_NAME);
  write_html(ctx, html::text(element->label));
  close_font_tags(ctx, TEXT_SUBVIEW_NAME);
  bool mailed_without_links = action_is(ctx, ConfigAction::SendViewByEmail) &&
                              ctx->config->running_statistics_url.empty();
  int own_view = mailed_without_links ? -1 : own_view_of(ctx, element);
  if (own_view >= 0 && !action_is(ctx, ConfigAction::GenerateHtmlFiles)) {
    ReportLink link = make_link(ctx, *ctx->config->filters_page_descriptor, own_view, "", nullptr,
                                LinkKind::Data);
    PROPAGATE(ctx);
    write_html(ctx, html::raw(" (<a"), html::attribute("href", link.url), html::raw(">"));
    write_expanded_between(ctx, html::raw(""), "{MORE_INFO}", html::raw("</a>)"));
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</td></tr></table>\n"));
}

// A bookmark of the page: the profile as it stands under the first free name
// <profile>-N of LogAnalysisInfo/Bookmarks, and a link to it.
void write_bookmark(thread_struct* ctx) {
  config_struct* config = ctx->config;
  sstring folder = get_log_analysis_info_dir() + "Bookmarks/";
  make_directory(ctx, folder.c_str(), true, config->configuration_directory_permissions);
  PROPAGATE(ctx);
  set_bool_option(ctx, "generate_bookmark", 0, false);
  PROPAGATE(ctx);
  // A reader makes a few an hour; the administrator is not counted. A refused
  // bookmark leaves the page's profile without the request for one, so the
  // page's links do not ask again.
  // The count is shared with every other process of the installation (CGI
  // runs included), through a file of LogAnalysisInfo.
  if (!requester_record(ctx).admin_authenticated &&
      !take_address_allowance(ctx, address_allowances_path().c_str(), "bookmark",
                              ctx->globals->client_host.c_str(), BOOKMARKS_PER_ADDRESS_PER_HOUR,
                              update_process_clock())) {
    PROPAGATE(ctx);
    save_temporary_profile(ctx);
    PROPAGATE(ctx);
    RAISE_ERROR(ctx, "{ERROR_BOOKMARK_LIMIT}", std::to_string(BOOKMARKS_PER_ADDRESS_PER_HOUR));
    return;
  }
  sstring name = create_numbered_config_file(ctx, folder, make_file_name_safe(config->config_name),
                                             wizard_position(ctx));
  PROPAGATE(ctx);
  save_temporary_profile(ctx);
  PROPAGATE(ctx);
  std::string relative;
  append_html(relative, html::raw("?view+"), html::url_part(name));
  sstring link;
  make_full_url_link(link, ctx, sstring(relative.c_str()));
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<table border=\"0\" width=\"100%\"><tr>\n"
                            "<td align=\"center\" bgcolor=\"#e0e0e0\">\n"));
  write_expanded_between(ctx, html::raw("<font size=\"-1\">"), "{BOOKMARK_CREATED}",
                         html::raw(":<br>\n"));
  PROPAGATE(ctx);
  append_to_response(ctx, link);
  write_html(ctx, html::raw("</font></td></tr></table>\n"));
}

void write_scope_checkbox(thread_struct* ctx, PageDescriptor& working) {
  bool all_views = ctx->config->show_hide_menus_affect_all_views != 0;
  ReportLink link = make_link(ctx, working, report_page_state(ctx).current_view_number,
                              all_views ? "shmaav+f" : "shmaav+t", nullptr, LinkKind::Control);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<br>\n"));
  open_font_tags(ctx, TEXT_VALUE);
  write_html(ctx, html::raw("<input name=shmaav type=checkbox "),
             html::raw_if(all_views, "checked "));
  write_html(ctx, html::raw(" onClick=\"location="), html::js_string(link.url),
             html::raw(";\" value=t> "));
  write_expanded_text(ctx, "{OPTION_LABEL_shmaav}");
  PROPAGATE(ctx);
  close_font_tags(ctx, TEXT_VALUE);
}

void write_last_element_menus(thread_struct* ctx, ReportElement* element, PageDescriptor& working) {
  write_html(ctx, html::raw("<p>\n"
                            "<center>\n"));
  if (page_is_online(ctx)) {
    if (is_element_shown(element, "ShowHideMenus")) {
      write_show_hide_menu(ctx, element, &working);
      PROPAGATE(ctx);
    }
    if (is_element_shown(element, "SortMenu")) {
      write_html(ctx, html::raw("&nbsp;&nbsp;&nbsp;\n"));
      write_sort_menu(ctx, element, &working);
      PROPAGATE(ctx);
    }
    if (is_element_shown(element, "ShowHideScopeCheckbox")) {
      write_scope_checkbox(ctx, working);
      PROPAGATE(ctx);
    }
  }
  write_html(ctx, html::raw("</center><p>\n"));
}

// The filter text an element is drawn with.
sstring element_filter_text(const View* view, const ReportElement* element, const sstring& page_filters) {
  if (element->filter != "inherit") return element->filter;
  return view->filter == "inherit" ? page_filters : view->filter;
}

// Takes the request's sort and row changes for the element.
void apply_element_requests(thread_struct* ctx, ReportElement* element) {
  const RequestRecord& request = request_record(ctx);
  if (!request.change_sort.empty()) {
    element->sort_by = request.change_sort;
    normalize_sort_order(element);
    PROPAGATE(ctx);
    save_temporary_profile(ctx);
    PROPAGATE(ctx);
  }
  // A row count below one would leave the table nothing to show; a link of
  // one table of the view changes that table alone.
  bool this_element = request.element == 0 || request.element == report_page_state(ctx).element_number;
  if (request.maxrows > 0 && this_element && page_is_online(ctx)) {
    element->max_rows = request.maxrows;
    save_temporary_profile(ctx);
    PROPAGATE(ctx);
  }
}

void set_progress_variables(thread_struct* ctx, const ReportElement* element, int number, int count) {
  // The label is the profile's text: protected so that it shows as it stands.
  char* label = protect_from_expansion(ctx, element->label.c_str());
  PROPAGATE(ctx);
  set_language_variable(ctx, "SUBVIEWNAME", label);
  set_language_variable(ctx, "SUBVIEWNUM", long_to_text(ctx, number));
  set_language_variable(ctx, "NUMSUBVIEWS", long_to_text(ctx, count));
  PROPAGATE(ctx);
  const char* status = expand_text(ctx, "{GENERATING_SUBVIEW}");
  PROPAGATE(ctx);
  report_page_state(ctx).status_text = status;
  hook_status_text(ctx, status);
  update_progress(ctx, number);
}

void write_elements(thread_struct* ctx, View* view, PageDescriptor& working) {
  ReportPageState& state = report_page_state(ctx);
  config_struct* config = ctx->config;
  int count = int(view->elements.size());
  bool progress = count > 1 && !action_is(ctx, ConfigAction::GenerateHtmlFiles);
  if (progress) {
    const char* label = expand_text(ctx, "{GENERATING_SUBVIEWS}");
    PROPAGATE(ctx);
    start_progress(ctx, label, count);
  }
  bool online = page_is_online(ctx);
  for (int number = 1; number <= count; number++) {
    ReportElement* element = view->elements[size_t(number - 1)];
    state.element_number = number;
    if (progress) {
      set_progress_variables(ctx, element, number, count);
      PROPAGATE(ctx);
    }
    state.current_element = element;
    normalize_sort_order(element);
    PROPAGATE(ctx);
    if (!action_is(ctx, ConfigAction::ExportViewTable) && !(online ? element->show : element->show_offline))
      continue;
    // The export link of one table exports that table alone.
    int only = request_record(ctx).element;
    if (state.table_export && only > 0 && only != number) continue;
    apply_element_requests(ctx, element);
    PROPAGATE(ctx);
    init_available_elements(element, false, false);
    PROPAGATE(ctx);
    apply_filter_text(ctx, working, element_filter_text(view, element, state.page_filters_text));
    PROPAGATE(ctx);
    if (count > 1) {
      write_element_heading(ctx, element);
      PROPAGATE(ctx);
    }
    if (config->generate_bookmark) {
      write_bookmark(ctx);
      PROPAGATE(ctx);
    }
    if (element->filter != "inherit") {
      write_field_limits_box(ctx, &working, true, false);
      PROPAGATE(ctx);
    }
    write_html(
        ctx,
        html::raw(
            "<br>\n"
            "<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\" align=\"center\">\n"
            "<tr><td width=\"10\"><spacer type=\"block\" width=\"10\" height=\"1\"></td><td>\n"));
    write_report_element(ctx, &working);
    PROPAGATE(ctx);
    apply_filter_text(ctx, working, state.page_filters_text);
    PROPAGATE(ctx);
    if (number == count) {
      write_last_element_menus(ctx, element, working);
      PROPAGATE(ctx);
    }
    write_html(ctx, html::raw("</td></tr></table><p>\n"));
  }
  if (progress) finish_progress(ctx);
}

void write_view_title(thread_struct* ctx, const View* view) {
  write_html(
      ctx,
      html::raw(
          "<table border=\"0\" width=\"100%\"><tr><td bgcolor=\"#e0e0e0\" align=\"center\">\n"));
  open_font_tags(ctx, TEXT_SUBVIEW_NAME);
  write_html(ctx, html::text(view->name));
  close_font_tags(ctx, TEXT_SUBVIEW_NAME);
  write_html(ctx, html::raw("</td></tr></table>\n"));
}

// Steps of the page before its elements; the sidebar is left open.
void write_page_body(thread_struct* ctx, PageDescriptor& working) {
  ReportPageState& state = report_page_state(ctx);
  config_struct* config = ctx->config;
  View* view = view_list_item(config, state.current_view_number);
  state.current_view = view;
  state.element_number = 1;
  state.current_element = view->elements.empty() ? nullptr : view->elements[0];
  if (!state.current_element) {
    RAISE_ERROR(ctx, "{ERROR_VIEW_HAS_NO_ELEMENTS}", view->name);
    return;
  }
  const RequestRecord& request = request_record(ctx);
  // The options menu sits under the view's last element and names its parts:
  // the state its link carries, then the press itself, act on that element.
  state.current_element = view->elements.back();
  if (!request.view_element_states.empty()) {
    restore_view_element_states(ctx, request.view_element_states);
    PROPAGATE(ctx);
  }
  if (!request.show_view_element.empty()) {
    show_hide_view_element(ctx, true, request.show_view_element);
    PROPAGATE(ctx);
  }
  if (!request.hide_view_element.empty()) {
    show_hide_view_element(ctx, false, request.hide_view_element);
    PROPAGATE(ctx);
  }
  state.current_element = view->elements[0];
  // A mail carries no form: nothing in it could post one back.
  bool mailed = mailing_view(ctx);
  const ReportElement* first = state.current_element;
  bool calendar = first->is(TYPE_CALENDAR);
  sstring filters = calendar ? sstring("nofilters") : view->filter == "inherit" ? config->filters : view->filter;
  parse_page_descriptor(ctx, &working, filters);
  PROPAGATE(ctx);
  if (!mailed) {
    write_page_form(ctx, working);
    PROPAGATE(ctx);
  }
  state.page = std::make_unique<PageDescriptor>(working);
  write_field_limits_box(ctx, &working, false, !calendar && view->filter == "inherit");
  PROPAGATE(ctx);
  if (page_has_sidebar(ctx, first)) {
    write_html(ctx,
               html::raw("<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\" width=\"100%\">\n"
                         "<tr><td valign=\"top\" bgcolor=\"#ffffff\">\n"));
    write_view_navigation(ctx, &working);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</td>\n"
                              "<td valign=\"top\" width=\"100%\">\n"));
  }
  if (is_element_shown(first, "ViewTitle")) write_view_title(ctx, view);
  if (config->place_view_menu_at_top) {
    write_view_menu(ctx, &working);
    PROPAGATE(ctx);
  }
  state.page_filters_text = config->filters;
  write_instructions(ctx, &working);
  PROPAGATE(ctx);
  write_elements(ctx, view, working);
  PROPAGATE(ctx);
  if (!config->place_view_menu_at_top) {
    write_view_menu(ctx, &working);
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw_if(!mailed, "</form>"), html::raw("<p>\n"));
  if (page_has_sidebar(ctx, first)) write_html(ctx, html::raw("</td></tr></table>\n"));
  write_html(ctx, html::raw("<p>\n"));
}

}  // namespace

bool page_has_sidebar(thread_struct* ctx, const ReportElement* first) {
  return first && is_element_shown(first, "ViewSidebar") &&
         (!mailing_view(ctx) || !ctx->config->running_statistics_url.empty());
}

void resolve_requested_view(thread_struct* ctx) {
  config_struct* config = ctx->config;
  std::vector<TreeObject*>& views = view_list(config);
  for (TreeObject* item : views)
    for (ReportElement* element : static_cast<View*>(item)->elements) {
      init_available_elements(element, false, false);
      PROPAGATE(ctx);
    }
  static const char SWITCH_PREFIX[] = "limit_to_checked_and_switch_to_view_";
  sstring checks = get_cgi_parameter(ctx, "cgionly_doChecksOptionNum");
  if (checks.starts_with(SWITCH_PREFIX))
    config->active_statistics_view = sstring(checks.c_str() + strlen(SWITCH_PREFIX));
  sstring overview_label = expand_text(ctx, "{OVERVIEW_LABEL}");
  PROPAGATE(ctx);
  sstring requested = config->active_statistics_view;
  if (requested == "overview") requested = overview_label;
  char* end = nullptr;
  long number = strtol(requested.c_str(), &end, 10);
  if (end == requested.c_str() || *end) number = 0;
  if (number == 0 && requested != "0" && requested != "NsNu") {
    int found = -1;
    for (size_t i = 0; i < views.size() && found < 0; i++) {
      const View* view = static_cast<const View*>(views[i]);
      if (has_shown_element(ctx, view) && strcasecmp(view->name.c_str(), requested.c_str()) == 0)
        found = int(i);
    }
    if (found >= 0) {
      number = found;
    } else if (!(requested == "calendar" || requested == "initial" || requested == "Overview" ||
                 requested == overview_label || requested.empty())) {
      RAISE_ERROR(ctx, "{ERROR_UNKNOWN_VIEW}", requested);
      return;
    }
  }
  if (number < 0 || number >= long(views.size())) {
    RAISE_ERROR(ctx, "{ERROR_INVALID_VIEW_NUMBER}", std::to_string(number), std::to_string(views.size()));
    return;
  }
  report_page_state(ctx).current_view_number = int(number);
}

void generate_html_page(thread_struct* ctx, PageDescriptor* page) {
  config_struct* config = ctx->config;
  // Nothing of an earlier page's view list is pointed to any more.
  ReportPageState& state = report_page_state(ctx);
  state.current_view = nullptr;
  state.current_element = nullptr;
  PageDescriptor working(*page);
  set_entry_name_variable(ctx);
  PROPAGATE(ctx);
  if (!get_cgi_parameter(ctx, "cgionly_clearAllFilters").empty()) {
    clear_all_filters(ctx, working);
    PROPAGATE(ctx);
  }
  if (!get_cgi_parameter(ctx, "cgionly_clearAllSessionFilters").empty()) {
    set_string_option(ctx, "session_information_filters", 0, "nofilters");
    PROPAGATE(ctx);
    config->session_information_filters = "nofilters";
  }
  // A profile that was never given views (one written by hand) shows the
  // default views of its fields.
  if (view_list(config).empty()) {
    create_default_views(ctx);
    PROPAGATE(ctx);
  }
  if (page_is_online(ctx)) {
    switch_to_temporary_profile(ctx);
    PROPAGATE(ctx);
  }
  resolve_requested_view(ctx);
  PROPAGATE(ctx);
  sstring checked = checked_items_text(ctx);
  state.checked_items_text = checked;
  if (!checked.empty()) {
    limit_to_checked_items(ctx, working, checked);
    PROPAGATE(ctx);
  }
  write_page_body(ctx, working);
  PROPAGATE(ctx);
}

void write_report_element(thread_struct* ctx, PageDescriptor* page) {
  const ReportElement* element = report_page_state(ctx).current_element;
  if (!element) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  // A table's rows can be widened or narrowed from under it; the limits of
  // an earlier table on the page must not stand for this one's.
  ReportPageState& state = report_page_state(ctx);
  state.table_row_limit = state.table_has_more_rows = 0;
  bool table = element->field_type ? element->database_field >= 0
                                    : !(element->is(TYPE_OVERVIEW) || element->is(TYPE_DATE_GRAPH) ||
                                        element->is(TYPE_SESSIONS_SUMMARY) ||
                                        element->is(TYPE_CALENDAR) ||
                                        element->is(TYPE_SESSION_PATHS));
  if (element->field_type) {
    if (element->database_field >= 0) write_element_body(ctx, page, element->database_field);
  } else if (element->is(TYPE_OVERVIEW)) {
    generate_overview(ctx, page);
  } else if (element->is(TYPE_DATE_GRAPH)) {
    write_date_graph_element(ctx, page);
  } else if (element->is(TYPE_SESSIONS_SUMMARY)) {
    generate_sessions_summary(ctx, page);
  } else if (element->is(TYPE_CALENDAR)) {
    generate_calendar(ctx, page);
  } else if (element->is(TYPE_SESSION_PATHS)) {
    generate_session_paths(ctx, page);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("<p>\n"));
    if (is_element_shown(element, "MoreFewerAllLinks")) write_more_fewer_links(ctx, page, false);
  } else if (element->fixed_type >= 0) {
    write_element_body(ctx, page, table_item_field(element));
  }
  PROPAGATE(ctx);
  // A table offers its rows as comma-separated text beside the row links.
  if (table && is_element_shown(element, "MoreFewerAllLinks")) {
    write_more_fewer_links(ctx, page, true);
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("<p>\n"));
}

namespace {

// Whether the requester may ask for a table as text: its option
// (internal_scratch_option) is not every reader's, and a link that its
// reader may not follow is not offered.
bool may_export_table(thread_struct* ctx) {
  ConfigCommand* option = find_config_command_by_short_name(ctx, "iso");
  PROPAGATE(ctx, false);
  return option && request_refusal(ctx, option_request_kind(option), true) == RequestRefusal::None;
}

}  // namespace

void write_more_fewer_links(thread_struct* ctx, PageDescriptor* page, bool with_export) {
  ReportPageState& state = report_page_state(ctx);
  PageDescriptor current(*page);
  parse_page_descriptor(ctx, &current, state.page_filters_text);
  PROPAGATE(ctx);
  if (!page_is_online(ctx) || (state.table_row_limit == 0 && state.table_has_more_rows == 0)) return;
  if (with_export) {
    with_export = may_export_table(ctx);
    PROPAGATE(ctx);
  }
  int rows = state.table_row_limit;
  bool more = state.table_has_more_rows != 0;
  // Each link is for this table of the view alone.
  std::string element = "element:" + std::to_string(state.element_number) + "+";
  const struct {
    std::string command;
    const char* label;
    bool enabled;
  } links[] = {
      {element + "maxrows:" + std::to_string(2L * rows), "{MORE_ROWS}", more},
      {element + "maxrows:" + std::to_string(unsigned(rows) / 2), "{FEWER_ROWS}", rows > 1},
      {element + "maxrows:10", "{TEN_ROWS}", rows > 1},
      {element + "maxrows:2147483647", "{ALL_ROWS}", more},
      {element + "iso+exportvisible", "{EXPORT_VISIBLE}", with_export},
      {element + "iso+exportall", "{EXPORT_ALL}", with_export},
  };
  write_html(ctx, html::raw("&nbsp;&nbsp;&nbsp;\n"
                            "&nbsp;&nbsp;&nbsp;\n"));
  bool first = true;
  for (const auto& link : links) {
    if (link.command.find("+iso+") != std::string::npos && !with_export) continue;
    if (!first) write_html(ctx, html::raw("&nbsp;|&nbsp;\n"));
    first = false;
    write_row_limit_link(ctx, &current, link.command.c_str(), link.label, link.enabled);
    PROPAGATE(ctx);
  }
}

void write_row_limit_link(thread_struct* ctx, PageDescriptor* page, const char* command,
                          const char* label_template, bool enabled) {
  open_font_tags(ctx, TEXT_TOOLBAR);
  if (enabled) {
    ReportLink link = make_link(ctx, *page, report_page_state(ctx).current_view_number, command,
                                nullptr, LinkKind::Control);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("<a"), html::attribute("href", link.url), html::raw(">"));
    write_expanded_text(ctx, label_template);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</a>\n"));
  } else {
    write_html(ctx, html::raw("<font color=#808080>"));
    write_expanded_text(ctx, label_template);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</font>\n"));
  }
  close_font_tags(ctx, TEXT_TOOLBAR);
}

void write_page_link(thread_struct* ctx, const PageDescriptor& target, int view, const char* extra,
                     const char* anchor, LinkKind kind, const char* label_template,
                     html::Raw label_open, html::Raw label_close) {
  ReportLink link = make_link(ctx, target, view, extra, anchor, kind);
  PROPAGATE(ctx);
  if (link.url.empty()) return;
  write_html(ctx, html::raw("<a"), html::attribute("href", link.url), html::raw(">"), label_open);
  if (label_template) {
    write_expanded_text(ctx, label_template);
  } else {
    sstring title = page_title(ctx, nullptr);
    PROPAGATE(ctx);
    write_html(ctx, html::text(title));
  }
  PROPAGATE(ctx);
  write_html(ctx, label_close, html::raw("</a>"));
}

void write_page_button(thread_struct* ctx, const PageDescriptor& target, int view,
                       const char* extra, const char* label_template) {
  ReportLink link = make_link(ctx, target, view, extra, nullptr, LinkKind::Control);
  PROPAGATE(ctx);
  if (link.url.empty()) return;
  write_post_button(ctx, link.url.c_str(), label_template);
}

sstring page_title(thread_struct* ctx, const char* table_kind) {
  bool average = table_kind && strstr(table_kind, "average");
  set_language_variable(ctx, "AVERAGE", average ? "true" : "false");
  PROPAGATE(ctx, sstring());
  const char* title_template = "{TITLE}";
  if (table_kind && strncmp(table_kind, "__weekday", 9) == 0) title_template = "{WEEKDAY_TABLE_TITLE}";
  if (table_kind && strncmp(table_kind, "__hour", 6) == 0) title_template = "{HOUR_TABLE_TITLE}";
  const char* title = expand_text(ctx, title_template);
  PROPAGATE(ctx, sstring());
  return sstring(title);
}
