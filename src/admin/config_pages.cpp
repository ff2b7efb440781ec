// config_pages: see config_pages.h.
#include "admin/config_pages.h"

#include <string>

#include "admin/main_menu.h"
#include "admin/option_forms.h"
#include "admin/option_value_checks.h"
#include "admin/path_browser.h"
#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/keyword_tables.h"
#include "config/profile_names.h"
#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "import/profile_log_format.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/response_writer.h"

namespace {

// Builds the menu page of one profile and the options page shared by profiles, preferences and
// default options. The menu comes from a table filtered by the state of the database. The options
// page works in phases: it takes a pick from the path browser or the posted values, saves the
// file, settles which category to show, and only then writes the form. The phases share
// ctx->config, which posted values change before it is saved. Each step reports failure as the
// pending error in ctx, and a finished page ends with NO_ERROR_EXIT pending in the same way.
struct ConfigMenuEntry {
  const char* action;
  const char* label;
  const char* query;  // the page of this build it opens ("<query>+<profile>"); null: the form's action
  // OlderDatabase: a database of the older layout waits beside the folder.
  enum Shown { Always, Built, NotBuilt, OlderDatabase } shown;
};

// The table's order is the order on the page. The action rebuilddb appears twice under opposite
// conditions, so one of its two labels is shown, never both.
const ConfigMenuEntry CONFIG_MENU[] = {
    {"viewstats", "{VIEW_STATISTICS_BUTTON}", "view", ConfigMenuEntry::Always},
    {"editoptions", "{EDIT_CONFIGURATION_OPTIONS_BUTTON}", "editoptions", ConfigMenuEntry::Always},
    {"updatedb", "{UPDATE_DATABASE_BUTTON}", nullptr, ConfigMenuEntry::Built},
    {"rebuilddb", "{REBUILD_DATABASE_BUTTON}", nullptr, ConfigMenuEntry::Built},
    {"expiredatabase", "{EXPIRE_DATABASE_BUTTON}", nullptr, ConfigMenuEntry::Built},
    {"rebuilddb", "{BUILD_DATABASE_BUTTON}", nullptr, ConfigMenuEntry::NotBuilt},
    {"convertdatabase", "{CONVERT_DATABASE_BUTTON}", nullptr, ConfigMenuEntry::OlderDatabase},
    {"addlogdata", "{ADD_LOG_DATA_BUTTON}", nullptr, ConfigMenuEntry::Built},
    {"sendviewbyemail", "{SEND_VIEW_BY_EMAIL_BUTTON}", nullptr, ConfigMenuEntry::Built},
    {"generatehtml", "{GENERATE_HTML_BUTTON}", nullptr, ConfigMenuEntry::Built},
    {"databaseinfo", "{DATABASE_INFO_BUTTON}", nullptr, ConfigMenuEntry::Always},
    {"saveas", "{SAVE_CONFIGURATION_AS_BUTTON}", nullptr, ConfigMenuEntry::Always},
};

// Whether the folder the conversion reads exists: the database folder's path,
// one trailing "/" removed, followed by "-6.1".
bool older_database_exists(thread_struct* ctx) {
  sstring folder = profile_database_folder(ctx);
  // Without this test an empty folder would turn into the relative path "-6.1".
  if (folder.empty()) return false;
  std::string older(folder.c_str());
  // The length test keeps a lone "/" from becoming empty. A folder "db/" gives "db-6.1", a sibling
  // of the folder and not something inside it.
  if (older.size() > 1 && older.back() == '/') older.pop_back();
  older += "-6.1";
  return file_exists(ctx, older.c_str());
}

// built is passed in because it is the same for all entries of a page; the file system is asked
// about an older database only for the entry that needs it.
bool menu_entry_shown(thread_struct* ctx, ConfigMenuEntry::Shown shown, bool built) {
  switch (shown) {
    case ConfigMenuEntry::Built: return built;
    case ConfigMenuEntry::NotBuilt: return !built;
    case ConfigMenuEntry::OlderDatabase: return older_database_exists(ctx);
    default: return true;
  }
}

// For the word "open" and a profile "sales" the result is the script's name followed by
// "?open+sales". The name goes through url_part because "+" separates the words of the query.
std::string profile_query(thread_struct* ctx, const char* word, const sstring& profile) {
  return std::string(script_name(ctx)) + "?" + word + "+" + html_string(html::url_part(profile));
}

// The text the last database operation left, after the date it ran.
void write_last_operation(thread_struct* ctx) {
  sstring folder = profile_database_folder(ctx);
  if (folder.empty()) return;
  // The file name is appended directly, so the folder's path has to end in "/".
  sstring path = folder + "lastoperation";
  // A profile without this file, or with one that cannot be opened, simply gets no box on its
  // page.
  if (!file_exists(ctx, path.c_str())) return;
  FILE* file = fopen(path.c_str(), "r");
  if (!file) return;
  std::string text;
  char buffer[4096];
  size_t n;
  // Reading stops at the end of the file or once 65536 bytes are held, which is 16 full buffers,
  // so a huge file cannot fill memory or the page.
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < 65536)
    text.append(buffer, n);
  fclose(file);
  // The run writes its date in bold ahead of the text: the date keeps its
  // bold, and everything else, which may name log files, stays text.
  std::string date;
  constexpr std::string_view open = "<b>", close = ":</b> ";
  // For "<b>Mon:</b> Done" the closing mark is found at 6, so the date is the three characters
  // from offset 3, and erasing 12 characters leaves "Done". If either mark is missing, date stays
  // empty and the whole text is shown escaped.
  if (size_t end = text.find(close); text.starts_with(open) && end != std::string::npos) {
    date = text.substr(open.size(), end - open.size());
    text.erase(0, end + close.size());
  }
  write_html(ctx, html::raw("<table border=\"1\" width=\"100%\" cellspacing=\"0\" "
                            "cellpadding=\"1\"><tr><td bgcolor=\"#e0e0e0\"><pre>"));
  if (!date.empty()) write_html(ctx, html::raw("<b>"), html::text(date), html::raw(":</b> "));
  write_html(ctx, html::text(text), html::raw("</pre></td></tr></table>\n"));
}

// Closes the page, then raises NO_ERROR_EXIT so that the callers unwind; a failure while closing
// is passed on instead.
void end_page(thread_struct* ctx) {
  end_html_page(ctx);
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}

void write_category_tabs(thread_struct* ctx, OptionsPageKind kind, int active) {
  write_html(ctx, html::raw("<table width=\"100%\" border=\"0\" cellspacing=\"0\" "
                            "cellpadding=\"0\" class=\"tabs\">\n<tr>\n"));
  // Categories count from 1, which leaves 0 free to mean that no category was named.
  for (int category = 1; category <= OPTION_CATEGORY_COUNT; category++) {
    if (!category_has_tab(kind, category)) continue;
    // The same name builds the label's template, the tab's id and the argument of categoryClick,
    // so it comes back in cgionly_newcategory and must be one option_category_number can read.
    const char* name = option_category_name(category);
    const char* label = expand_text(ctx, (sstring("{CATEGORY_NAME_SHORT_") + name + "}").c_str());
    PROPAGATE(ctx);
    bool selected = category == active;
    write_html(ctx, html::raw("<td valign=\"bottom\" align=\"center\" style=\"border:1px solid "
                              "#000000;"),
               selected ? html::raw("border-bottom:none;background:#ffffff")
                        : html::raw("background:#e0e0e0"),
               html::raw("\"><font size=\"-2\" face=\"geneva,arial\"><a class=\"tab\""),
               html::attribute("id", std::string("tab_") + name),
               html::attribute("href", std::string("javascript:categoryClick('") + name + "');"),
               html::raw(">"));
    // The tab's label is a language text of this program.
    append_to_response(ctx, label);
    write_html(ctx, html::raw("</a></font></td>\n"));
  }
  write_html(ctx, html::raw("</tr>\n</table>\n"));
}

}  // namespace

// Entries with a query open as links of their own; the others post the form with the chosen
// action, which is why the form carries the profile in the hidden field rfcf.
void generate_configuration_page(thread_struct* ctx, const sstring& profile) {
  begin_menu_page(ctx, "{CONFIGURATION_PAGE_TITLE}", "cgionly_configmenuoption");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<input type=\"hidden\" name=\"rfcf\""),
             html::attribute("value", profile),
             html::raw(">\n<h2 align=\"center\" class=\"profile\">"), html::text(profile),
             html::raw("</h2>\n"));
  write_html(ctx, html::raw("<p align=\"center\"><a"),
             html::attribute("href", std::string(script_name(ctx)) + "?mainmenu"), html::raw(">"));
  write_expanded_text(ctx, "{BACK_TO_ADMIN_MENU_BUTTON}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</a></p>\n<hr>\n<table border=\"0\" align=\"center\">\n"));
  // Asked once before the loop, so all entries are judged by the same answer and the build and
  // rebuild entries cannot both appear.
  bool built = profile_database_built(ctx);
  for (const ConfigMenuEntry& entry : CONFIG_MENU) {
    if (!menu_entry_shown(ctx, entry.shown, built)) continue;
    // Declared outside the call so that the pointer from c_str() stays valid while the entry is
    // written.
    std::string query;
    if (entry.query) query = std::string(entry.query) + "+" + html_string(html::url_part(profile));
    write_menu_entry(ctx, entry.action, entry.label, entry.query ? query.c_str() : nullptr,
                     "menuClick");
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</table>\n</form>\n"));
  // Written after the form is closed, so the old output is no part of what a menu click posts.
  write_last_operation(ctx);
  end_page(ctx);
}

namespace {

// word serves twice: in the address the form posts to, and in the hidden field "i" that tells the
// server which page sent the form.
struct OptionsPageTexts {
  const char* title;
  const char* word;  // the page's first query word
};

OptionsPageTexts options_page_texts(OptionsPageKind kind) {
  switch (kind) {
    case OptionsPageKind::Preferences: return {"{PREFERENCES_TITLE}", "preferences"};
    case OptionsPageKind::DefaultConfig:
      return {"{DEFAULT_CONFIGURATION_PAGE_TITLE}", "defaultconfig"};
    default: return {"{CONFIGURATION_OPTIONS_TITLE}", "editoptions"};
  }
}

// The file the page saves to: the profile's in Configs, or the preferences
// file, which holds both the preferences and the default profile options.
sstring edited_file(thread_struct* ctx, OptionsPageKind kind, const sstring& profile) {
  if (kind != OptionsPageKind::Profile) {
    sstring path = get_default_config_pathname();
    // An empty path is returned along with the error, so callers must test for the error before
    // they write to the path.
    if (path.empty()) RAISE_INTERNAL_ERROR(ctx);
    return path;
  }
  return profile_path(ctx, ProfileFolder::Configs, profile.c_str());
}

// What names the profile's log format: the plug-in and the descriptions.
struct LogFormatChoice {
  sstring format, description, apache_description;
  // All three texts count: a change of description under the same plug-in is also another log
  // format.
  bool operator==(const LogFormatChoice& other) const {
    return format == other.format && description == other.description &&
           apache_description == other.apache_description;
  }
};

// Returns the texts by value, so a result taken before the posted options are applied can be
// compared with one taken afterwards.
LogFormatChoice log_format_choice(thread_struct* ctx) {
  const config_struct* config = ctx->config;
  return {config->log_file_format, config->log_format_description_string,
          config->apache_log_format_description_string};
}

}  // namespace

// At most one of the two saving branches runs: a return from the path browser switches save_form
// off, and a plain request for the page passes both without writing.
void generate_options_page(thread_struct* ctx, OptionsPageKind kind, const sstring& profile,
                           const sstring& category_name, bool save_form) {
  const OptionsPageTexts texts = options_page_texts(kind);
  int active = option_category_number(category_name.c_str());
  std::string action = std::string(script_name(ctx)) + "?" + texts.word;
  if (kind == OptionsPageKind::Profile) action = profile_query(ctx, texts.word, profile);

  // The path browser posts back here until an entry is picked; the pick is
  // saved and its option's category shown.
  take_browse_request(ctx);
  // Kept in a local because it is needed again after the browser has run, to find the option's
  // category and to tell whether a Browse button was pressed.
  const sstring browsed = ctx->globals->browse_request;
  bool from_browser = !get_cgi_parameter(ctx, "cgionly_browse_for_command").empty();
  if (from_browser) {
    // While browsing goes on, this call answers the request and PROPAGATE leaves; the lines below
    // are reached once an entry has been picked.
    generate_browse_page(ctx, action.c_str());
    PROPAGATE(ctx);
    sstring path = edited_file(ctx, kind, profile);
    PROPAGATE(ctx);
    if (!write_config_file(ctx, path, WizardPosition())) PROPAGATE(ctx);
    active = CATEGORY_LOGSOURCE;
    // Names that begin with "lsu" are not looked up as commands and stay with the log source
    // category; any other name is looked up, and its command gives the category to show.
    if (!browsed.starts_with("lsu")) {
      ConfigCommand* command = find_config_command_by_short_name(ctx, browsed.c_str());
      PROPAGATE(ctx);
      active = command->category;
    }
    // The pick is already saved, and this request came from the browser's form, not from the
    // options form, so no posted category is applied.
    save_form = false;
  }
  if (save_form) {
    // "ac" is the category that was on the screen, not the one asked for next; the posted values
    // are read as belonging to it.
    int shown = option_category_number(get_cgi_parameter(ctx, "ac").c_str());
    if (category_has_tab(kind, shown)) {
      // Has to be taken before the posted values reach ctx->config, or the comparison below would
      // find no difference.
      const LogFormatChoice before = log_format_choice(ctx);
      apply_posted_category_options(ctx, shown);
      PROPAGATE(ctx);
      // The check runs on the values already placed in ctx->config; a refused one returns before
      // the write below, so the file keeps its former contents.
      check_option_values(ctx, shown);
      PROPAGATE(ctx);
      // A profile given another log format takes the format's fields, filters
      // and cross-reference groups, as a new profile of that format has them.
      if (kind == OptionsPageKind::Profile && !(log_format_choice(ctx) == before)) {
        // Comes before the write, so the new format and the settings derived from it reach the
        // file together.
        apply_profile_log_format(ctx);
        PROPAGATE(ctx);
      }
    }
    sstring path = edited_file(ctx, kind, profile);
    PROPAGATE(ctx);
    // The file says what the profile (or the preferences) is: the page this
    // request is on, however it got here, is not stored with it.
    if (!write_config_file(ctx, path, WizardPosition())) PROPAGATE(ctx);
    int next = option_category_number(get_cgi_parameter(ctx, "cgionly_newcategory").c_str());
    // An empty or unknown cgionly_newcategory gives 0, as when the save button is used, and the
    // page stays on the category just saved.
    active = next ? next : shown;
  }
  // Catches a category from the request or the form that has no tab on this kind of page. From
  // here on active always has one, so its name and options can be written.
  if (!category_has_tab(kind, active)) {
    active = kind == OptionsPageKind::Preferences     ? CATEGORY_GLOBAL_SERVER
             : kind == OptionsPageKind::DefaultConfig ? CATEGORY_LOGINFO
                                                      : CATEGORY_LOGSOURCE;
  }
  // A Browse button of the form: the browser, once the form is saved.
  if (!browsed.empty() && !from_browser) {
    generate_browse_page(ctx, action.c_str());
    return;
  }
  const char* active_name = option_category_name(active);

  begin_html_page(ctx, texts.title, TitleBar::Admin);
  PROPAGATE(ctx);
  // A tab is not a plain link: categoryClick stores the target and submits the form, so leaving a
  // category saves it. changeLogSourceType submits with the target empty, so the same category is
  // shown again after the save.
  write_html(ctx, html::raw("<script type=\"text/javascript\">\n"
                            "function categoryClick(category) {\n"
                            "  document.optionsForm.cgionly_newcategory.value = category;\n"
                            "  document.optionsForm.submit();\n"
                            "}\n"
                            "function changeLogSourceType(type) {\n"
                            "  document.optionsForm.submit();\n"
                            "}\n</script>\n"));
  if (kind == OptionsPageKind::Profile)
    write_html(ctx, html::raw("<h2 align=\"center\" class=\"profile\">"), html::text(profile),
               html::raw("</h2>\n"));
  // "ac" is filled with the category about to be shown, so the next post is applied to the right
  // one; cgionly_newcategory starts empty and is set only by a click on a tab.
  write_html(ctx, html::raw("<form name=\"optionsForm\" method=\"POST\""),
             html::attribute("action", action + "#target"),
             html::raw(">\n<input type=\"hidden\" name=\"cgionly_newcategory\" value=\"\">\n"
                       "<input type=\"hidden\" name=\"ac\""),
             html::attribute("value", active_name),
             // The page's name: server-wide options change only from the preferences page.
             html::raw(">\n<input type=\"hidden\" name=\"i\""),
             html::attribute("value", texts.word), html::raw(">\n"));
  // The token must be inside the form, since a post is applied only after its token has been
  // checked.
  write_form_token_field(ctx);
  write_html(ctx, html::raw("<table align=\"center\" border=\"0\"><tr><td><a"),
             html::attribute("href", kind == OptionsPageKind::Profile
                                         ? profile_query(ctx, "open", profile)
                                         : std::string(script_name(ctx)) + "?mainmenu"),
             html::raw(">"));
  write_expanded_text(ctx, kind == OptionsPageKind::Profile ? "{BACK_TO_CONFIG_MENU_BUTTON}"
                                                            : "{BACK_TO_ADMIN_MENU_BUTTON}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</a></td><td>&nbsp;&nbsp;<input type=\"submit\" "
                            "name=\"cgionly_save\" id=\"save\""));
  // Expanded while the input tag is still open; its value attribute and closing bracket follow in
  // the next write, so nothing else may be written in between.
  const char* save = expand_text(ctx, "{SAVE_BUTTON}");
  PROPAGATE(ctx);
  write_html(ctx, html::attribute("value", save), html::raw("></td><td>&nbsp;&nbsp;"));
  write_expanded_text(ctx, "{CLICK_TAB_BUTTON_SAVE_NOTE}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td></tr></table>\n<hr>\n"));
  write_category_tabs(ctx, kind, active);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<br>\n"));
  if (kind == OptionsPageKind::DefaultConfig) {
    write_expanded_between(ctx, html::raw("<p>"), "{DEFAULT_CONFIGURATION_NOTE}",
                           html::raw("</p>\n"));
    PROPAGATE(ctx);
  }
  // Compares category numbers as a range, so it relies on the constants from CATEGORY_FILTER to
  // CATEGORY_STRUCTURE being consecutive. A profile without a built database gets no notice, as
  // there is nothing to rebuild.
  if (kind == OptionsPageKind::Profile && active >= CATEGORY_FILTER &&
      active <= CATEGORY_STRUCTURE && profile_database_built(ctx)) {
    write_expanded_between(ctx, html::raw("<b>"), "{MUST_REBUILD_DATABASE}",
                           html::raw("</b><br>\n"));
    PROPAGATE(ctx);
  }
  // Writes the fields of the active category alone, inside the form opened above; values of the
  // other categories are not posted with it.
  write_category_options(ctx, active);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</form>\n"));
  end_page(ctx);
}
