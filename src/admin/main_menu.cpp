// main_menu: see main_menu.h.
#include "admin/main_menu.h"

#include <algorithm>
#include <string>
#include <vector>

#include "admin/profile_list.h"
#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/request_values.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "reports/gif_files.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/response_record.h"
#include "web/response_writer.h"

namespace {

// One row of the main menu. The action word does three jobs in write_menu_entry: it names the
// picture file, the image element and, where query is null, the value that the form posts.
// Changing a word therefore changes all three together.
struct MenuEntry {
  const char* action;
  const char* label;
  const char* query;    // the page this build opens for it; null: the form's action
  bool needs_profiles;  // shown only when Configs has an entry
  bool server_only;     // shown only under the built-in web server
};

// The order here is the order on the page. The word "viewdocs" is also compared by name in
// write_link_start, which gives that link its own browser window, so the two must stay the same.
const MenuEntry MAIN_MENU[] = {
    {"viewstats", "{VIEW_STATISTICS_FOR_BUTTON}", nullptr, true, false},
    {"quickstart", "{QUICK_START_BUTTON}", nullptr, false, false},
    {"createconfig", "{CREATE_NEW_CONFIGURATION_BUTTON}", nullptr, false, false},
    {"createmanyconfigs", "{CREATE_MANY_CONFIGURATIONS_BUTTON}", nullptr, false, false},
    {"openconfig", "{OPEN_CONFIGURATION_BUTTON}", "open", true, false},
    {"deleteconfig", "{DELETE_CONFIGURATION_BUTTON}", nullptr, true, false},
    {"modifyprefs", "{MODIFY_PREFERENCES_BUTTON}", "preferences", false, false},
    {"modifydefaultconfig", "{DEFAULT_CONFIG_BUTTON}", "defaultconfig", false, false},
    {"scheduling", "{SCHEDULING_BUTTON}", nullptr, false, false},
    {"admin", "{ADMINISTRATION_BUTTON}", nullptr, false, true},
    {"viewdocs", "{VIEW_DOCUMENTATION_BUTTON}", "ho+docs-toc", false, false},
    {"logout", "{LOGOUT_BUTTON}", nullptr, false, false},
};

// Writes only the opening tag of a link; the caller writes the content and the closing tag. With
// query "preferences" the address is the program's own followed by "?preferences". With a null
// query and action "quickstart" it is javascript:menuClick('quickstart'); so neither word may hold
// a quote.
void write_link_start(thread_struct* ctx, const char* action, const char* query,
                      const char* form_function) {
  if (query) {
    write_html(ctx, html::raw("<a"),
               html::attribute("href", std::string(script_name(ctx)) + "?" + query),
               std::string_view(action) == "viewdocs" ? html::raw(" target=\"brindle_docs\">")
                                                      : html::raw(">"));
    return;
  }
  // The action is a fixed word of this program; the function posts the form.
  write_html(ctx, html::raw("<a"),
             html::attribute("href", std::string("javascript:") + form_function + "('" + action +
                                         "');"),
             html::raw(">"));
}

// The profiles, each with its configuration page and its reports.
void write_profile_rows(thread_struct* ctx, const std::vector<sstring>& profiles) {
  write_html(ctx, html::raw("<table align=\"center\" border=\"0\" cellspacing=\"2\" "
                            "cellpadding=\"2\" class=\"profiles\">\n"));
  for (const sstring& profile : profiles) {
    // A plus sign separates the words of a query, so the name is encoded to stay one word whatever
    // it contains. The same encoded form serves both links of the row, while the visible name goes
    // separately through html::text.
    std::string words = html_string(html::url_part(profile));
    write_html(ctx, html::raw("<tr><td><a class=\"profile\""),
               html::attribute("href", std::string(script_name(ctx)) + "?open+" + words),
               html::raw(">"), html::text(profile), html::raw("</a></td><td><a"),
               html::attribute("href", std::string(script_name(ctx)) + "?view+" + words),
               html::raw(">"));
    write_expanded_text(ctx, "{VIEW_STATISTICS_FOR_BUTTON}");
    // PROPAGATE returns from the function as soon as an error is pending, so nothing after it is
    // written to the row.
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</a></td></tr>\n"));
  }
  write_html(ctx, html::raw("</table>\n"));
}

}  // namespace

// Writes the same link twice, once around the picture and once around the label, because they sit
// in separate table cells. The caller must have opened the table and, for an entry without a
// query, a page that defines form_function.
void write_menu_entry(thread_struct* ctx, const char* action, const char* label,
                      const char* query, const char* form_function) {
  // Looked up before the row begins, so that a failure leaves no half-written row. Action
  // "viewstats" asks for viewstats.gif.
  sstring picture = server_picture_url(ctx, (std::string(action) + ".gif").c_str());
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<tr><td align=\"center\">\n"));
  write_link_start(ctx, action, query, form_function);
  write_html(ctx, html::raw("<img width=\"25\" height=\"25\" border=\"0\""),
             html::attribute("name", std::string("cgionly_") + action),
             html::attribute("src", picture),
             html::raw(" alt=\"\"></a></td><td>\n<font size=\"+2\">"));
  write_link_start(ctx, action, query, form_function);
  write_expanded_text(ctx, label);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</a></font>\n</td></tr>\n"));
}

// Leaves the form open: the caller writes its entries and then the closing form tag. The last step
// here is not checked for an error, so the caller has to check after this returns.
void begin_menu_page(thread_struct* ctx, const char* title, const char* option_field) {
  begin_html_page(ctx, title, TitleBar::Admin);
  PROPAGATE(ctx);
  // option_field is a fixed name of this program.
  write_html(ctx, html::raw("<script type=\"text/javascript\">\n"
                            "function menuClick(menuOption) {\n  document.menuForm."));
  // The name lands in the script as a property of the form, as in
  // document.menuForm.cgionly_adminmenuoption.value, so it must be a valid JavaScript identifier
  // as well as the name of the hidden field below.
  append_to_response(ctx, option_field);
  // The hidden fields start as an empty string and "none"; a click fills in both before it
  // submits. The names in the script and in the fields must match, or the click would set nothing
  // that is posted.
  write_html(ctx, html::raw(".value = menuOption;\n"
                            "  document.menuForm.cgionly_scriptsubmit.value = 'true';\n"
                            "  document.menuForm.submit();\n"
                            "}\n</script>\n<form name=\"menuForm\" method=\"POST\""),
             html::attribute("action", script_name(ctx)),
             html::raw(">\n<input type=\"hidden\" name=\"cgionly_scriptsubmit\" value=\"\">\n"
                       "<input type=\"hidden\""),
             html::attribute("name", option_field), html::raw(" value=\"none\">\n"));
  write_form_token_field(ctx);
}

void write_admin_title_bar(thread_struct* ctx, const char* title) {
  const unsigned char* rgb = ctx->config->administrative_bar_color;
  sstring light, middle, bar;
  // All three shades come from the one configured colour and differ only in the factor, so
  // changing the preference recolours the whole bar.
  format_shaded_color(light, rgb, 0.8);
  format_shaded_color(middle, rgb, 0.4);
  format_shaded_color(bar, rgb, -1);
  // A row one pixel high. Two of them stand above the bar and two below, so with a 30 pixel bar
  // and no spacing or padding the table asks for 34 pixels in height.
  auto line = [&](const sstring& color) {
    write_html(ctx, html::raw("<tr><td colspan=\"4\" height=\"1\" width=\"100%\""),
               html::attribute("bgcolor", color), html::raw("></td></tr>\n"));
  };
  write_html(ctx, html::raw("<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\" "
                            "width=\"100%\">\n"));
  line(light);
  line(middle);
  write_html(ctx, html::raw("<tr>\n<td align=\"center\" width=\"100%\" height=\"30\""),
             html::attribute("bgcolor", bar), html::raw("><font color=\"#ffffff\" size=\"+1\"><b>"));
  // The title is a language text of this program.
  append_to_response(ctx, title);
  write_html(ctx, html::raw("</b></font></td>\n</tr>\n"));
  line(light);
  line(middle);
  write_html(ctx, html::raw("</table>\n"));
}

// Reads the folder and the profile list before any output, so a failure there is raised before the
// page has begun. The two answers are used apart: have_profiles decides which buttons appear, and
// the list supplies the rows under the menu.
void generate_main_menu_page(thread_struct* ctx) {
  bool have_profiles = configs_folder_has_entries(ctx);
  std::vector<sstring> profiles = list_configuration_profiles(ctx);
  PROPAGATE(ctx);
  begin_menu_page(ctx, "{MAIN_MENU_TITLE}", "cgionly_adminmenuoption");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<table align=\"center\" border=\"0\" cellspacing=\"2\" "
                            "cellpadding=\"0\">\n"));
  for (const MenuEntry& entry : MAIN_MENU) {
    // With no entries in the folder three of the twelve rows drop out, and outside web server mode
    // "admin" drops out too, which leaves eight.
    if (entry.needs_profiles && !have_profiles) continue;
    if (entry.server_only && !response_record(ctx).web_server_mode) continue;
    write_menu_entry(ctx, entry.action, entry.label, entry.query, "menuClick");
    PROPAGATE(ctx);
  }
  // Closes the form that begin_menu_page opened. The profile rows follow outside it because they
  // are plain links and post nothing.
  write_html(ctx, html::raw("</table>\n</form>\n<hr>\n"));
  write_profile_rows(ctx, profiles);
  PROPAGATE(ctx);
  end_html_page(ctx);
  PROPAGATE(ctx);
  // This is the normal end of a finished page, raised as an error so that callers stop as well. It
  // must come after end_html_page, since nothing later in this function would run.
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}

void write_profile_select(thread_struct* ctx, const char* select_name,
                          const std::vector<sstring>& profiles, const sstring& selected,
                          bool all_and_some, bool no_size) {
  write_html(ctx, html::raw("<select"));
  // Three profiles give size 3 and thirty-five give 20. The two extra options of all_and_some are
  // not counted, so the list then scrolls to reach them. The template argument is needed because
  // size() and the literal differ in type.
  if (!no_size)
    write_html(ctx, html::raw(" size=\""), html::number(std::min<size_t>(profiles.size(), 20)),
               html::raw("\""));
  write_html(ctx, html::attribute("name", select_name), html::raw(">\n"));
  // Without a value attribute the browser uses an option's text as its value, so what is posted is
  // the visible name. HTML lets the closing option tag be left out.
  auto option = [&](const sstring& text, bool chosen) {
    write_html(ctx, html::raw("  <option"), chosen ? html::raw(" selected") : html::raw(""),
               html::raw(">"), html::text(text), html::raw("\n"));
  };
  if (all_and_some) {
    sstring all = get_language_text(ctx, "ALL_CONFIGURATIONS");
    PROPAGATE(ctx);
    sstring some = get_language_text(ctx, "SOME_CONFIGURATIONS");
    PROPAGATE(ctx);
    // Compared with the text in the current language, because that text is what this select posts
    // for the option.
    option(all, selected == all);
    // Only the prefix is tested: "pattern:web" selects this option, but the part after the colon
    // is not shown in the select.
    option(some, selected.starts_with("pattern:"));
  }
  for (const sstring& profile : profiles) option(profile, profile == selected);
  write_html(ctx, html::raw("</select>"));
}

// Shows the list exactly as given and checks no rights itself, so the caller must pass only
// profiles that this requester may view.
void generate_viewer_menu_page(thread_struct* ctx, const std::vector<sstring>& profiles) {
  begin_html_page(ctx, "{SELECT_CONFIG_TO_VIEW}", TitleBar::Admin);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<table align=\"center\" border=\"0\" cellspacing=\"2\" "
                            "cellpadding=\"2\" class=\"profiles\">\n"));
  for (const sstring& profile : profiles)
    write_html(ctx, html::raw("<tr><td><font size=\"+1\"><a class=\"profile\""),
               html::attribute("href", std::string(script_name(ctx)) + "?view+" +
                                           html_string(html::url_part(profile))),
               html::raw(">"), html::text(profile), html::raw("</a></font></td></tr>\n"));
  write_html(ctx, html::raw("</table>\n"));
  // An empty list still gives a complete page: an empty table, this notice and the log-out button.
  if (profiles.empty()) {
    write_expanded_between(ctx, html::raw("<p align=\"center\">"), "{NO_PROFILES_TO_VIEW}",
                           html::raw("</p>\n"));
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("<hr>\n<p align=\"center\">"));
  write_post_button(ctx, std::string(script_name(ctx)) + "?logout", "{LOGOUT_BUTTON}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</p>\n"));
  end_html_page(ctx);
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}

void generate_open_config_page(thread_struct* ctx, bool open) {
  std::vector<sstring> profiles = list_configuration_profiles(ctx);
  PROPAGATE(ctx);
  begin_html_page(ctx, open ? "{OPEN_CONFIG_TITLE}" : "{BROWSE_CONFIG_TITLE}", TitleBar::Admin);
  PROPAGATE(ctx);
  // The chosen profile's page is "<word>+<name>": the script builds that
  // address from the select, each name as one encoded word.
  const char* word = open ? "open" : "view";
  // openChosen returns false on both paths, which stops the browser from submitting the form
  // itself. With nothing selected selectedIndex is -1 and the page stays as it is. The address is
  // built on form.action, so the form below must keep the program's address there.
  write_html(ctx, html::raw("<script type=\"text/javascript\">\n"
                            "function openChosen(form) {\n"
                            "  var list = form.rfcf;\n"
                            "  if (list.selectedIndex < 0) return false;\n"
                            "  location = form.action + '?"));
  append_to_response(ctx, word);
  // The option's text is read because write_profile_select writes no value. A profile named "my
  // site" opens as "?open+my%20site", and a plus sign in a name becomes %2B, so it cannot pass for
  // the separator.
  write_html(ctx, html::raw("+' + encodeURIComponent(list.options[list.selectedIndex].text);\n"
                            "  return false;\n}\n</script>\n"
                            "<table align=\"center\" width=\"100%\" border=\"0\" "
                            "cellspacing=\"5\" cellpadding=\"5\">\n<tr><td align=\"center\">\n"));
  write_expanded_between(ctx, html::raw(""), open ? "{OPEN_CONFIG_LABEL}" : "{BROWSE_CONFIG_LABEL}",
                         html::raw("<p>\n"));
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<form name=\"configsform\" method=\"GET\""),
             html::attribute("action", script_name(ctx)),
             html::raw(" onsubmit=\"return openChosen(this);\">\n"));
  // The first profile is preselected so that the button works at once. The test for an empty list
  // keeps profiles[0] from being read when there is none; the select then has no options and the
  // button does nothing.
  write_profile_select(ctx, "rfcf", profiles, profiles.empty() ? sstring() : profiles[0], false,
                       false);
  PROPAGATE(ctx);
  const char* button = expand_text(ctx, open ? "{OPEN_CONFIG_BUTTON}" : "{BROWSE_CONFIG_BUTTON}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<br>\n<input type=\"submit\" id=\"openchosen\""),
             html::attribute("value", button), html::raw(">\n</form>\n"));
  write_html(ctx, html::raw("</td></tr></table>\n"));
  if (open) {
    write_back_link(ctx, sstring());
    PROPAGATE(ctx);
  }
  end_html_page(ctx);
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}
