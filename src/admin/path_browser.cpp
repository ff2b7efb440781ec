// path_browser: see path_browser.h. Every name and path from the file system
// or the request reaches the page through the HTML writer: as text, as an
// attribute value, or as a JavaScript string inside an event attribute (never
// a javascript: URL, whose percent escapes the browser would decode first).
#include "admin/path_browser.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "admin/authentication_pages.h"
#include "admin/posted_options.h"
#include "admin/wizard.h"
#include "config/config_defaults.h"
#include "config/config_struct.h"
#include "config/config_text.h"
#include "config/config_types.h"
#include "config/count_text.h"
#include "config/language_module.h"
#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "config/run_folders.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/make_directory.h"
#include "core/request_values.h"
#include "core/requester_record.h"
#include "core/string_ops.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "sources/log_source_info.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/response_writer.h"

namespace {

// Stands for the level above every folder, so it never ends with a slash and each path step below
// tests for it first. generate_browse_page swaps it for "/" just before listing.
constexpr const char* TOP = "__top__";

// A field sent with an empty value counts as not sent, which is why the empty cgionly_scriptsubmit
// of a plain button press reads as false.
bool posted(thread_struct* ctx, const char* name) { return !get_cgi_parameter(ctx, name).empty(); }

// The log source that "lsu<index>" names, or null.
LogSourceInfo* browsed_log_source(thread_struct* ctx, const sstring& option) {
  if (!option.starts_with("lsu")) return nullptr;
  const char* digits = option.c_str() + 3;
  if (!*digits) return nullptr;
  // Digits are added one at a time, "12" giving 1 and then 12. Because the limit is tested before
  // each multiplication, index never passes 1000009 and cannot overflow however long the text is.
  long index = 0;
  for (const char* c = digits; *c; c++) {
    if (*c < '0' || *c > '9' || index > 100000) return nullptr;
    index = index * 10 + (*c - '0');
  }
  std::vector<TreeObject*>* sources = ctx->config->log_sources;
  // The number comes from the request, so it is checked against the current list; a profile
  // without log sources gives null too.
  if (!sources || index >= long(sources->size())) return nullptr;
  return static_cast<LogSourceInfo*>((*sources)[size_t(index)]);
}

// Whether option is a pathname option's short name.
bool is_pathname_option(const sstring& option) {
  const OptionRow* row = find_option_row_by_short_name(option.c_str());
  if (!row) return false;
  // One pathname among the option's values is enough.
  for (const ValueSpec& value : row->values)
    if (value.kind == ValueKind::Pathname) return true;
  return false;
}

// The folder the browser starts in, before the moves the form asks for.
sstring starting_path(thread_struct* ctx, const sstring& option, LogSourceInfo* source) {
  // Tests that the field is present, not that it is filled: an empty folder from the form is still
  // taken instead of falling back to the option's saved value.
  if (request_record(ctx).form_values.count(sstring("cgionly_browse_for_pathname")))
    return get_cgi_parameter(ctx, "cgionly_browse_for_pathname");
  if (source) return source->pathname;
  // The row is used without a null check, so the caller must already have accepted option through
  // is_pathname_option when source is null.
  const OptionRow* row = find_option_row_by_short_name(option.c_str());
  std::string value = get_string_option(ctx, row->long_name, 0);
  // Only the first line of the value is a starting point: "/a/\n/b/" gives "/a/". Without a line
  // break find_first_of returns npos and the whole value stays.
  value = value.substr(0, value.find_first_of("\r\n"));
  return sstring(value.c_str());
}

// The folder shown after the moves the form asks for (typed path, up to the
// top, up one level), each step as the page's buttons define it.
sstring moved_path(thread_struct* ctx, sstring path) {
  if (posted(ctx, "cgionly_goto")) {
    sstring typed = get_cgi_parameter(ctx, "cgionly_gotodirname");
    // Typed text replaces the folder when it exists as it stands, begins with two backslashes, or
    // there is no folder to add it to. Otherwise it is taken as relative: "logs/" typed in "/var/"
    // gives "/var/logs/".
    if (file_exists(ctx, typed.c_str()) || typed.starts_with("\\\\") || path == TOP)
      path = typed;
    else
      path = path + typed;
  }
  sstring cleaned;
  clean_pathname(cleaned, ctx, path);
  path = cleaned;
  if (path.empty()) path = TOP;
  // What follows the last slash is taken as a file name and dropped, so "/var/log/a.txt" shows
  // "/var/log/"; a name with no slash at all leads to the top. From here on path is either TOP or
  // ends with a slash, which the later steps and the joining of names rely on.
  if (path != TOP && !path.ends_with('/')) {
    int slash = path.rfind('/');
    path = slash < 0 ? sstring(TOP) : path.substr(0, slash + 1);
  }
  if (posted(ctx, "cgionly_uptotop") && get_cgi_parameter(ctx, "cgionly_linkclicked") != "true")
    path = TOP;
  // Removes the final slash, then everything back to the one before: "/var/log/" becomes "/var/",
  // while "/" becomes empty and so the top. The path cannot be empty here, so the first pop_back
  // has a character to remove.
  if (posted(ctx, "cgionly_upone") && path != TOP) {
    std::string up = path.c_str();
    up.pop_back();
    while (!up.empty() && up.back() != '/') up.pop_back();
    path = up.empty() ? sstring(TOP) : sstring(up.c_str());
  }
  return path;
}

bool is_ftp_path(const sstring& path) {
  std::string head = std::string(path.c_str()).substr(0, 6);
  for (char& c : head) c = char(tolower(static_cast<unsigned char>(c)));
  return head == "ftp://";
}

// Creates the folder the form names (a POST only); a failure is a red line
// on the page, which goes on.
void create_posted_folder(thread_struct* ctx, const sstring& path) {
  if (!posted(ctx, "cgionly_createdir")) return;
  sstring name = get_cgi_parameter(ctx, "cgionly_createdirname");
  if (name.empty()) return;
  // At the top there is no folder to put in front, so the name is used as typed.
  sstring folder = path == TOP ? name : path + name;
  bool made = false;
  // With any other method nothing is created, made stays false and the failure line is shown. On a
  // POST the folder must also be found afterwards for the creation to count.
  if (request_record(ctx).method == "POST") {
    made = make_directory(ctx, folder.c_str(), false, ctx->config->image_directory_permissions) &&
           is_directory(ctx, folder.c_str());
  }
  if (made) return;
  const char* label = expand_text(ctx, "{BROWSE_CREATE_FAILED}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<center><font color=\"#ff0000\">"), html::text(label),
             html::raw(" "), html::text(folder), html::raw("</font></center><p>\n"));
}

// The title's label of the option browsed for.
void set_option_label(thread_struct* ctx, const sstring& option, bool log_source) {
  // All log sources share one label, while an option's label name is built from its short name:
  // "abc" gives "{OPTION_LABEL_abc}". The caller has matched the option by then, and must call
  // this before write_page_head expands the title.
  std::string label_template =
      log_source ? "{BROWSE_LOG_SOURCE_LABEL}" : "{OPTION_LABEL_" + std::string(option.c_str()) + "}";
  const char* label = expand_text(ctx, label_template.c_str());
  PROPAGATE(ctx);
  set_language_variable(ctx, "BROWSE_OPTION_LABEL", label);
}

// The profile being edited, written to a temporary profile so that its
// unsaved state survives the trip through the browser; "" when the request
// edits none.
sstring save_edited_profile(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  const RequestPlan& plan = request_plan(ctx);
  if (plan.wizard.empty() && plan.profile.empty()) return sstring();
  // The working copy is named after the edited profile's file; a wizard uses the fixed name
  // instead.
  sstring name("interview");
  if (plan.wizard.empty()) path_file_name(name, ctx, plan.profile);
  sstring path;
  temp_config_file_path(path, ctx, name);
  PROPAGATE(ctx, sstring());
  if (!write_config_file(ctx, path, wizard_position(ctx))) PROPAGATE(ctx, sstring());
  // For a wizard the globals also point to the working copy; otherwise its path travels only in
  // the form's rfcf field.
  if (!plan.wizard.empty()) g->temp_config_path = path;
  return path;
}

void write_page_head(thread_struct* ctx) {
  write_html_response_header(ctx);
  PROPAGATE(ctx);
  const char* title = expand_text(ctx, "{BROWSING_TITLE}");
  PROPAGATE(ctx);
  // The title is needed again for the title bar after other calls, so it is kept in a string of
  // its own.
  std::string title_text = title;
  // Both script functions post the same form. directoryClicked changes the folder and keeps the
  // pick at "none"; fileSelected sets the pick, which makes generate_browse_page apply it instead
  // of drawing a page. Both fill cgionly_scriptsubmit, so take_browse_request skips its search for
  // a browse button.
  write_html(ctx, html::raw("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
                            "<html>\n<head>\n<title>"),
             html::text(title_text),
             html::raw("</title>\n<style type=\"text/css\">\n<!--\na{text-decoration:none}\n"
                       "//-->\n</style>\n<script type=\"text/javascript\">\n<!--\n"
                       "function directoryClicked(file) {\n"
                       "  document.browseForm.cgionly_browse_for_pathname.value = file;\n"
                       "  document.browseForm.cgionly_browse_fileselected.value = 'none';\n"
                       "  document.browseForm.cgionly_scriptsubmit.value = true;\n"
                       "  document.browseForm.submit();\n}\n"
                       "function fileSelected(file) {\n"
                       "  document.browseForm.cgionly_browse_fileselected.value = file;\n"
                       "  document.browseForm.cgionly_scriptsubmit.value = true;\n"
                       "  document.browseForm.submit();\n}\n"
                       "//-->\n</script>\n</head>\n<body bgcolor=\"#ffffff\">\n"));
  // The title bar is optional: when none is installed the page goes on without it.
  if (AdminTitleBarWriter bar = installed_admin_title_bar()) {
    bar(ctx, title_text.c_str());
    PROPAGATE(ctx);
  }
}

// Opens the form, a table and a cell that write_side_panel_and_end closes, so everything written
// between them is inside the form. The hidden fields carry the option, the working copy and the
// wizard step from one request to the next.
void write_form_start(thread_struct* ctx, const sstring& option, const std::string& action,
                      const sstring& saved_profile) {
  write_html(ctx, html::raw("<form name=\"browseForm\""), html::attribute("action", action),
             html::raw(" method=\"POST\">\n"
                       "<input type=\"hidden\" name=\"cgionly_browse_fileselected\" value=\"none\">\n"
                       "<input type=\"hidden\" name=\"cgionly_browse_for_command\""),
             html::attribute("value", option),
             html::raw(">\n<input type=\"hidden\" name=\"cgionly_scriptsubmit\" value=\"\">\n"));
  write_wizard_form_token(ctx);
  PROPAGATE(ctx);
  if (!saved_profile.empty())
    write_html(ctx, html::raw("<input type=\"hidden\" name=\"rfcf\""),
               html::attribute("value", saved_profile), html::raw(">\n"));
  // A wizard's step: the pick goes back to it.
  const RequestPlan& plan = request_plan(ctx);
  if (!plan.wizard.empty())
    write_html(ctx, html::raw("<input type=\"hidden\" name=\"i\""),
               html::attribute("value", plan.wizard),
               html::raw(">\n<input type=\"hidden\" name=\"ip\""),
               html::attribute("value", plan.page), html::raw(">\n"));
  write_html(ctx, html::raw("<center>"));
  write_expanded_text(ctx, "{BROWSE_INSTRUCTIONS}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</center>\n<table width=\"100%\" border=\"0\" cellspacing=\"0\" "
                            "cellpadding=\"5\"><tr><td>\n"));
}

// Makes the picked path the value of option (a pathname option, or the path
// of the log source source): a change, so only from the administrator's
// form with its token.
void apply_picked_path(thread_struct* ctx, const sstring& option, LogSourceInfo* source,
                       const sstring& picked) {
  // When the check refuses the request nothing is changed, and the caller returns without drawing
  // the browser.
  if (!require_wizard_form_post(ctx, "browse")) return;
  sstring path;
  clean_pathname(path, ctx, picked);
  PROPAGATE(ctx);
  // A log source's path is stored straight in its record; any other option is set by running a
  // line of configuration text made of its short name and the path.
  if (source) {
    source->pathname = path;
    return;
  }
  run_form_option_text(ctx, option + " " + config_token_text(path));
}

// One entry's row: the pick link, the name (a link into it for a folder),
// the size.
void write_entry_row(thread_struct* ctx, const BrowseEntry& entry) {
  sstring path = entry.path;
  // The slash marks the entry as a folder for the next request: without it moved_path would cut
  // "/var/log" back to "/var/" and the link would lead nowhere new.
  if (entry.kind == 1 && !path.ends_with('/')) path += '/';
  // The handler returns false so that the browser does not also follow the "#" link. A folder's
  // row has this pick link as well as the link that opens it.
  write_html(ctx, html::raw("<tr><td valign=\"bottom\"><a href=\"#\" onclick=\"fileSelected("),
             html::js_string(path), html::raw("); return false;\">"), html::text(">>"), html::raw("</a>\n"));
  if (entry.kind == 1) {
    write_html(ctx, html::raw("<a href=\"#\" onclick=\"directoryClicked("), html::js_string(path),
               html::raw("); return false;\">[D] "), html::text(entry.name), html::raw("</a>"));
  } else {
    write_html(ctx, html::raw("[F] "), html::text(entry.name));
  }
  write_html(ctx, html::raw("</td><td></td><td valign=\"bottom\" align=\"right\">"));
  struct stat info;
  // stat runs only for files, and info is read only when it succeeded. A file that vanished since
  // the listing shows "-" like a folder.
  if (entry.kind == 1 || stat(entry.path.c_str(), &info) != 0) {
    write_html(ctx, html::raw("-"));
  } else {
    sstring size;
    format_count_or_size(size, ctx, false, double(info.st_size), false, false, true, false);
    PROPAGATE(ctx);
    write_html(ctx, html::text(size));
  }
  write_html(ctx, html::raw("</td></tr>\n"));
}

void write_listing(thread_struct* ctx, const sstring& path) {
  // The buttons of the side panel start from this folder on the next request; directoryClicked
  // overwrites it with the folder clicked.
  write_html(ctx, html::raw("<input type=\"hidden\" name=\"cgionly_browse_for_pathname\""),
             html::attribute("value", path), html::raw(">\n"));
  const char* contents = expand_text(ctx, "{BROWSE_CONTENTS_OF_LABEL}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<center><table border=\"1\" cellspacing=\"0\" cellpadding=\"10\">"
                            "<tr><td colspan=\"2\" bgcolor=\"#e0e0e0\"><font size=\"+1\"><b>"),
             html::text(contents), html::raw(" "), html::text(path),
             html::raw("</b></font></td></tr><tr><td>\n"));
  std::vector<BrowseEntry> entries;
  list_directory_for_browse(ctx, path, entries);
  PROPAGATE(ctx);
  // Folders and files are sorted together by name. The stable sort keeps names that differ only in
  // letter case in the order they were read.
  std::stable_sort(entries.begin(), entries.end(), compare_directory_entries);
  write_expanded_between(ctx,
                         html::raw("<table border=\"0\" cellspacing=\"0\" "
                                   "cellpadding=\"2\"><tr><td align=\"center\" valign=\"top\"><b>"),
                         "{BROWSE_NAME}", html::raw("</b></td><td></td><td align=\"right\"><b>"));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""), "{BROWSE_SIZE}", html::raw("</b></td></tr>\n"));
  PROPAGATE(ctx);
  for (const BrowseEntry& entry : entries) {
    write_entry_row(ctx, entry);
    PROPAGATE(ctx);
  }
  // Ends the listing's table and its cell but leaves the outer row open, because the side panel is
  // the next cell of that row.
  write_html(ctx, html::raw("</table></td>\n"));
}

// Each piece ends inside an open value attribute that the next call fills with its button text, so
// the calls must stay in this order. A browser sends only the submit button that was pressed,
// which is how moved_path and create_posted_folder tell the actions apart although both text
// fields are always sent.
void write_side_panel_and_end(thread_struct* ctx) {
  write_expanded_between(
      ctx, html::raw("<td valign=\"top\">\n<center><input type=\"submit\" value=\""),
      "{BROWSE_UP_TO_TOP_LEVEL_BUTTON}",
      html::raw(
          "\" name=\"cgionly_uptotop\"></center><p>\n<center><input type=\"submit\" value=\""));
  PROPAGATE(ctx);
  write_expanded_between(
      ctx, html::raw(""), "{BROWSE_UP_A_LEVEL_BUTTON}",
      html::raw("\" name=\"cgionly_upone\"></center><p>\n<p align=\"center\"><input type=\"text\" "
                "name=\"cgionly_gotodirname\"><br>\n<input type=\"submit\" name=\"cgionly_goto\" "
                "value=\""));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""), "{BROWSE_GOTO_BUTTON}",
                         html::raw("\"><br>\n</p>\n<hr><p>\n<p align=\"center\"><input "
                                   "type=\"text\" name=\"cgionly_createdirname\"><br>\n<input "
                                   "type=\"submit\" name=\"cgionly_createdir\" value=\""));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""), "{BROWSE_CREATE_BUTTON}",
                         html::raw("\"><br>\n</p>\n</td>\n</tr></table>\n<p>\n</center>\n</td></"
                                   "tr></table>\n</form>\n</body>\n</html>\n"));
  PROPAGATE(ctx);
}

}  // namespace

void list_directory_for_browse(thread_struct* ctx, const sstring& folder,
                               std::vector<BrowseEntry>& entries) {
  sstring cleaned;
  clean_pathname(cleaned, ctx, folder);
  DIR* dir = open_directory(cleaned.c_str());
  // A folder that cannot be opened adds no entries and raises no error here, so the page shows an
  // empty listing.
  if (!dir) return;
  // Temporary strings made for an entry are released after each round, so a large folder does not
  // pile them up. The entry is stored before the release.
  TempStringMark mark = temp_string_mark(ctx);
  while (const char* name = next_directory_entry(ctx, dir, cleaned.c_str(), false)) {
    BrowseEntry entry;
    entry.name = name;
    // Joined without a separator, so the cleaned folder has to end with a slash: "/var/" and
    // "a.txt" give "/var/a.txt".
    entry.path = cleaned + name;
    entry.kind = is_directory(ctx, entry.path.c_str()) ? 1 : 0;
    entries.push_back(entry);
    temp_string_release_to_mark(ctx, mark);
  }
  // The loop has no early return, so the directory is closed even when an error is pending;
  // write_listing checks for one after the call.
  close_directory(dir);
}

bool compare_directory_entries(const BrowseEntry& a, const BrowseEntry& b) {
  return text_less_in_upper_case(a.name.c_str(), b.name.c_str());
}

// Must run before generate_browse_page for a request that comes from a browse button, since that
// page falls back to the stored option when the form names none.
void take_browse_request(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  if (!posted(ctx, "cgionly_scriptsubmit")) {
    for (const auto& [name, value] : request_record(ctx).form_values) {
      // The option is what follows the first ten characters of the field's name, of which only
      // eight are compared: "browsefo12abc" gives "abc". Names with nothing after the tenth
      // character are passed over, and the first filled match wins.
      if (!name.starts_with("browsefo") || value.empty() || name.size() <= 10) continue;
      g->browse_request = name.substr(10);
      break;
    }
  }
  // The browser's own form names its option here, and that replaces whatever the search above
  // found.
  if (posted(ctx, "cgionly_browse_for_command"))
    g->browse_request = get_cgi_parameter(ctx, "cgionly_browse_for_command");
}

void generate_browse_page(thread_struct* ctx, const char* action) {
  config_struct* config = ctx->config;
  globals_struct* g = ctx->globals;
  sstring option = get_cgi_parameter(ctx, "cgionly_browse_for_command");
  if (option.empty()) option = g->browse_request;

  // Only the administrator, and never before there is one.
  if (requester_record(ctx).admin_password_digest.empty() && config->authentication_command_line.empty()) {
    RAISE_ERROR(ctx, "{ERROR_BROWSE_NEEDS_ADMINISTRATOR}");
    return;
  }
  // Comes before the option is looked up and before any folder is read, so a request that does not
  // pass gets neither.
  require_authentication_page(ctx);
  PROPAGATE(ctx);

  LogSourceInfo* source = browsed_log_source(ctx, option);
  // Limits the browser to log sources and pathname options, and guarantees the option row that
  // starting_path reads.
  if (!source && !is_pathname_option(option)) {
    RAISE_ERROR(ctx, "{ERROR_BROWSE_UNKNOWN_OPTION}", option);
    return;
  }
  sstring path = starting_path(ctx, option, source);
  PROPAGATE(ctx);
  sstring picked = get_cgi_parameter(ctx, "cgionly_browse_fileselected");
  // A pick is applied before any output and returns without NO_ERROR_EXIT pending, so the caller
  // carries on with the changed value. "none" is the form's value for no pick.
  if (!picked.empty() && picked != "none") {
    apply_picked_path(ctx, option, source, picked);
    return;
  }

  set_option_label(ctx, option, source != nullptr);
  PROPAGATE(ctx);
  // A page that posts to itself has saved what it edits; the program's own
  // address gets the profile being edited in a working copy.
  sstring saved_profile;
  if (!action) {
    saved_profile = save_edited_profile(ctx);
    PROPAGATE(ctx);
  }

  if (path == "__start__") path = TOP;
  path = moved_path(ctx, path);
  // Checked after the moves, since a typed path can lead there too, and before the page head, so
  // the error does not land in a half-written page.
  if (is_ftp_path(path)) {
    RAISE_ERROR(ctx, "{ERROR_BROWSE_FOR_FTP}");
    return;
  }

  write_page_head(ctx);
  PROPAGATE(ctx);
  write_form_start(ctx, option, action ? std::string(action) : std::string(script_name(ctx)),
                   saved_profile);
  PROPAGATE(ctx);
  // Runs after the form has started because a failure is written into the page, and before the
  // listing so that a new folder already shows in it.
  create_posted_folder(ctx, path);
  PROPAGATE(ctx);
  // Done only now because create_posted_folder still has to tell the top from the folder "/".
  if (path == TOP) path = "/";
  write_listing(ctx, path);
  PROPAGATE(ctx);
  write_side_panel_and_end(ctx);
  PROPAGATE(ctx);
  end_response(ctx, false);
  PROPAGATE(ctx);
  // The response is complete, so the pending exit keeps callers that propagate it from writing
  // more.
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}
