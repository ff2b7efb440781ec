// option_forms: see option_forms.h. The rows are chosen by the kind of the
// option's value; the form and the reader of posted values walk the same
// list of options, so a value is read back only for a row that was shown.
#include "admin/option_forms.h"

#include <string>
#include <vector>

#include "admin/option_changes.h"
#include "admin/posted_options.h"
#include "admin/tree_editor.h"
#include "admin/tree_editor_rows.h"
#include "admin/xref_matrix_changes.h"
#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/keyword_tables.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/post_config.h"
#include "import/log_formats.h"
#include "reports/default_views.h"
#include "reports/gif_files.h"
#include "reports/statistics_fonts.h"
#include "reports/view.h"
#include "sources/log_source.h"
#include "sources/log_source_info.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/response_writer.h"

namespace {

// The list editor a category holds, after its option rows.
const char* category_tree_type(int category) {
  switch (category) {
    case CATEGORY_LOGSOURCE: return "logsource";
    case CATEGORY_LOGFIELD: return "logfield";
    case CATEGORY_FILTER: return "logfilter";
    case CATEGORY_DATABASE_FIELDS: return "dbfield";
    case CATEGORY_STATSVIEWS: return "view";
    default: return nullptr;
  }
}

bool is_name(const ConfigCommand* command, const char* name) {
  return std::string_view(command->short_name) == name;
}

// Whether the options form shows a row for command in category: saved
// options of the category with one value of an editable kind, or three
// numbers, except those other editors or pages own.
bool shows_row(thread_struct* ctx, const ConfigCommand* command, int category) {
  if (command->category != category || !command->is_saved()) return false;
  for (const char* name : {"rfcf", "wtcf", "crg", "lfi", "dfi", "lf", "lpf", "vi", "lsu"})
    if (is_name(command, name)) return false;
  if (is_name(command, "sf") || is_name(command, "lff")) return true;
  if (is_name(command, "pcsc")) {
    // One row per slice the charts draw; the slice number is the first value.
    if (command->arguments.size() != 4) return false;
    int slice = command->arguments[0]->value();
    return slice >= 1 && slice <= ctx->config->max_pie_chart_slices;
  }
  if (!ctx->config->count_bandwidth && (is_name(command, "mbtr") || is_name(command, "bc")))
    return false;
  if (!ctx->config->count_hits && (is_name(command, "mhtr") || is_name(command, "hc")))
    return false;
  if (command->arguments.size() == 3) {
    for (ConfigVar* value : command->arguments)
      if (!dynamic_cast<ConfigLong*>(value)) return false;
    return true;
  }
  if (command->arguments.size() != 1) return false;
  ConfigVar* value = command->arguments[0];
  return !dynamic_cast<ConfigDBId*>(value) && !dynamic_cast<ConfigDBIdNums*>(value);
}

// The options of category that the form shows, in registration order.
std::vector<ConfigCommand*> category_commands(thread_struct* ctx, int category) {
  std::vector<ConfigCommand*> shown;
  if (!ctx->config->config_commands) return shown;
  for (ConfigCommand* command : *ctx->config->config_commands)
    if (shows_row(ctx, command, category)) shown.push_back(command);
  return shown;
}

// The label cell of a row: the option's label and its help link.
void write_label_cell(thread_struct* ctx, const char* name) {
  write_html(ctx, html::raw("<tr><td align=\"right\">"));
  sstring label = option_label_text(ctx, name);
  PROPAGATE(ctx);
  write_help_icons(ctx, name, label.c_str());
  PROPAGATE(ctx);
  write_html(ctx, html::raw(":</td>"));
}

// A view named by an option: a select of the views that show something,
// after an empty entry that keeps an empty value (or one naming no such view)
// as it is.
void write_view_choice_row(thread_struct* ctx, const char* name, const sstring& chosen) {
  write_label_cell(ctx, name);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<td colspan=\"3\"><select"), html::attribute("name", name),
             html::raw(">\n"));
  bool listed = false;
  for (TreeObject* item : view_list(ctx->config)) {
    const View* view = static_cast<const View*>(item);
    if (!has_shown_element(ctx, view)) continue;
    listed = listed || view->name == chosen;
    write_html(ctx, html::raw("<option"), view->name == chosen ? html::raw(" selected") : html::raw(""),
               html::raw(">"), html::text(view->name), html::raw("\n"));
  }
  // A value that names no view of the list (a number, or nothing yet) stays
  // the choice until another is made.
  if (!listed)
    write_html(ctx, html::raw("<option selected"), html::attribute("value", chosen), html::raw(">"),
               html::text(chosen), html::raw("\n"));
  write_html(ctx, html::raw("</select></td></tr>\n"));
}

void write_option_row(thread_struct* ctx, ConfigCommand* command) {
  const char* name = command->short_name;
  if (command->arguments.size() == 3 || is_name(command, "pcsc")) {
    int slice = is_name(command, "pcsc") ? command->arguments[0]->value() : 0;
    int values[3];
    for (int k = 0; k < 3; k++) values[k] = command->arguments[size_t(k + (slice ? 1 : 0))]->value();
    write_triple_option_row(ctx, name, slice, values);
    return;
  }
  ConfigVar* value = command->arguments[0];
  if (auto* flag = dynamic_cast<ConfigBool*>(value)) {
    write_checkbox_option_row(ctx, name, flag->content);
  } else if (auto* text = dynamic_cast<ConfigString*>(value);
             text && (is_name(command, "vtsbe") || is_name(command, "asv")) &&
             !view_list(ctx->config).empty()) {
    write_view_choice_row(ctx, name, text->content);
  } else if (auto* text = dynamic_cast<ConfigString*>(value)) {
    write_text_option_row(ctx, name, text->content, 2147483647,
                          dynamic_cast<ConfigPathname*>(value) != nullptr,
                          is_secret_option(command));
  } else if (auto* number = dynamic_cast<ConfigLong*>(value)) {
    write_long_option_row(ctx, name, number->content);
  } else if (auto* bytes = dynamic_cast<ConfigBytes*>(value)) {
    write_bytes_option_row(ctx, name, bytes->content);
  } else if (auto* permissions = dynamic_cast<ConfigPermissions*>(value)) {
    write_permissions_option_row(ctx, name, permissions->content);
  }
}

// A profile without views of its own reports with the default views of its
// fields: its views category shows those, each with its filter and the link
// to the editor of that filter, and a change to any of them stores them all.
void take_default_views(thread_struct* ctx, int category) {
  if (category != CATEGORY_STATSVIEWS || !view_list(ctx->config).empty()) return;
  create_default_views(ctx);
}

// The form fields of the rows write_category_options shows for category.
OfferedFields category_fields(thread_struct* ctx, int category) {
  OfferedFields fields;
  for (ConfigCommand* command : category_commands(ctx, category)) {
    std::string name = command->short_name;
    if (is_name(command, "sf")) {
      for (int type = 0; type < TEXT_TYPE_COUNT; type++)
        fields.push_back(name + "-" + text_type_name(type));
    } else if (is_name(command, "pcsc")) {
      fields.push_back(name + "-" + std::to_string(command->arguments[0]->value()));
    } else {
      fields.push_back(name);
    }
  }
  return fields;
}

}  // namespace

const char* option_category_name(int category) {
  if (category < 1 || category > OPTION_CATEGORY_COUNT) return "";
  const char* name = keyword_of_code(option_category_keywords, category);
  return name ? name : "";
}

int option_category_number(std::string_view name) {
  for (int category = 1; category <= OPTION_CATEGORY_COUNT; category++)
    if (!name.empty() && name == option_category_name(category)) return category;
  return 0;
}

bool category_has_tab(OptionsPageKind kind, int category) {
  if (category < 1 || category > OPTION_CATEGORY_COUNT) return false;
  if (kind == OptionsPageKind::Preferences) return category <= LAST_GLOBAL_CATEGORY;
  if (category <= LAST_GLOBAL_CATEGORY || category >= CATEGORY_COMMANDLINE) return false;
  // A profile's log format is its own: new profiles get theirs from the wizard.
  if (kind == OptionsPageKind::DefaultConfig)
    for (int per_profile : {CATEGORY_LOGSOURCE, CATEGORY_LOGFIELD, CATEGORY_LOGFORMAT,
                            CATEGORY_FILTER, CATEGORY_DATABASE_FIELDS, CATEGORY_XREFS,
                            CATEGORY_STATSVIEWS})
      if (category == per_profile) return false;
  return true;
}

sstring option_label_text(thread_struct* ctx, const char* name) {
  ConfigCommand* command = find_config_command_by_short_name(ctx, name);
  PROPAGATE(ctx, sstring());
  return option_label(ctx, command);
}

sstring profile_database_folder(thread_struct* ctx) {
  // A profile that names no folder has its database in the default place.
  sstring named = ctx->config->database_directory;
  if (named.empty()) named = default_database_directory(ctx->config);
  sstring folder;
  clean_pathname(folder, ctx, named);
  if (!folder.empty() && !folder.ends_with('/')) folder += "/";
  return folder;
}

bool profile_database_built(thread_struct* ctx) {
  sstring folder = profile_database_folder(ctx);
  return !folder.empty() && file_exists(ctx, (folder + "config").c_str());
}

namespace {

// The server's picture name of size x size pixels, or text (markup of this
// program) where the server has no pictures folder yet.
void write_icon(thread_struct* ctx, const char* name, int size, html::Raw text,
                const char* alternative) {
  sstring picture = server_picture_url(ctx, name);
  PROPAGATE(ctx);
  if (picture.empty()) {
    write_html(ctx, text);
    return;
  }
  write_html(ctx, html::raw("<img border=\"0\""), html::attribute("src", picture),
             html::raw(" width=\""), html::number(size), html::raw("\" height=\""),
             html::number(size), html::raw("\""), html::attribute("alt", alternative), html::raw(">"));
}

}  // namespace

void write_help_icons(thread_struct* ctx, const char* name, const char* label) {
  const char* expanded = expand_text(ctx, label);
  PROPAGATE(ctx);
  bool hint = std::string_view(name).starts_with("faq-");
  write_html(ctx, html::text(expanded), html::raw(" <a"),
             html::attribute("href", std::string(script_name(ctx)) + "?ho+" +
                                         html_string(html::url_part(std::string_view(name)))),
             html::raw(" target=\"brindle_docs\">"));
  write_icon(ctx, hint ? "question.gif" : "info.gif", hint ? 10 : 12, html::raw("<b>i</b>"), "i");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</a>"));
  if (hint) return;
  ConfigCommand* command = find_config_command_by_short_name(ctx, name);
  PROPAGATE(ctx);
  // The lock marks what a request cannot set; a wizard's boxes are the
  // wizard's own, set by its pages.
  if (is_cgi_protected_option(command) && !wizard_position(ctx).on_a_page()) {
    write_html(ctx, html::raw(" <a"),
               html::attribute("href", std::string(script_name(ctx)) + "?ho+security_mode"),
               html::raw(" target=\"brindle_docs\" title=\"a request cannot set this option\">"));
    write_icon(ctx, "lock.gif", 12, html::raw("<small>protected</small>"), "protected");
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</a>"));
  }
  write_html(ctx, html::raw("\n"));
}

void write_checkbox_option_row(thread_struct* ctx, const char* name, int value) {
  write_html(ctx, html::raw("<tr><td></td><td colspan=\"3\">\n<input type=\"hidden\""),
             html::attribute("name", name), html::raw(" value=\"f\">\n<input type=\"checkbox\""),
             html::attribute("name", name), value ? html::raw(" checked") : html::raw(""),
             html::raw(" value=\"t\"> "));
  sstring label = option_label_text(ctx, name);
  PROPAGATE(ctx);
  write_help_icons(ctx, name, label.c_str());
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td></tr>\n"));
}

void write_text_option_row(thread_struct* ctx, const char* name, const char* value,
                           int max_length, bool pathname, bool secret) {
  write_label_cell(ctx, name);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<td colspan=\"3\"><input"), html::attribute("name", name));
  if (max_length >= 60)
    write_html(ctx, html::raw(" size=\"60\""));
  else
    write_html(ctx, html::raw(" size=\""), html::number(max_length),
               html::raw("\" maxlength=\""), html::number(max_length), html::raw("\""));
  if (secret) {
    // A stored password never goes back to a browser: empty keeps it.
    write_html(ctx, html::raw(" type=\"password\" value=\"\" autocomplete=\"new-password\"> "
                              "<label><input type=\"checkbox\""),
               html::attribute("name", std::string(CLEAR_SECRET_FIELD_PREFIX) + name),
               html::raw(" value=\"t\"> clear</label></td></tr>\n"));
    return;
  }
  write_html(ctx, html::raw(" type=\"text\""), html::attribute("value", value), html::raw(">"));
  if (pathname) {
    const char* browse = expand_text(ctx, "{BROWSE_BUTTON}");
    PROPAGATE(ctx);
    write_html(ctx, html::raw(" <input type=\"submit\""),
               html::attribute("name", std::string("browsefor_") + name),
               html::attribute("value", browse), html::raw(">"));
  }
  write_html(ctx, html::raw("</td></tr>\n"));
}

namespace {

void write_number_row(thread_struct* ctx, const char* name, const char* value,
                      const char* size) {
  write_label_cell(ctx, name);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<td colspan=\"3\"><input type=\"text\""), html::attribute("name", name),
             html::attribute("size", size), html::attribute("value", value),
             html::raw("></td></tr>\n"));
}

}  // namespace

void write_long_option_row(thread_struct* ctx, const char* name, int value) {
  write_number_row(ctx, name, std::to_string(value).c_str(), "12");
}

void write_bytes_option_row(thread_struct* ctx, const char* name, double value) {
  ConfigBytes bytes(value, 0, value);
  const char* text = bytes.value_as_text(ctx, 1);
  PROPAGATE(ctx);
  write_number_row(ctx, name, text, "12");
}

void write_permissions_option_row(thread_struct* ctx, const char* name, int value) {
  char octal[16];
  snprintf(octal, sizeof octal, "%03o", unsigned(value) & 07777u);
  write_number_row(ctx, name, octal, "4");
}

void write_triple_option_row(thread_struct* ctx, const char* name, int slice,
                             const int values[3]) {
  write_html(ctx, html::raw("<tr><td align=\"right\">"));
  sstring label = option_label_text(ctx, name);
  PROPAGATE(ctx);
  if (slice) {
    // The label of a slice colour names its slice.
    std::string text = label.c_str();
    size_t at = text.find("(number)");
    if (at == std::string::npos) at = text.find("(NUMBER)");
    if (at != std::string::npos) text.replace(at, 8, std::to_string(slice));
    label = text.c_str();
  }
  write_help_icons(ctx, name, label.c_str());
  PROPAGATE(ctx);
  write_html(ctx, html::raw(":</td>"));
  std::string prefix = slice ? std::string(name) + "-" + std::to_string(slice) : std::string(name);
  for (int k = 0; k < 3; k++)
    write_html(ctx, html::raw("<td align=\"left\"><input type=\"text\" size=\"3\""),
               html::attribute("name", prefix + "_" + std::to_string(k + 1) + "_of_3"),
               html::attribute("value", std::to_string(values[k])), html::raw("></td>"));
  write_html(ctx, html::raw("</tr>\n"));
}

void write_all_log_formats_select(thread_struct* ctx) {
  sstring chosen = ctx->config->log_file_format;
  std::vector<sstring> names = log_format_names(ctx);
  PROPAGATE(ctx);
  sstring label = option_label_text(ctx, "lff");
  PROPAGATE(ctx);
  write_html(ctx, html::text(label), html::raw(": <select name=lff>\n"));
  // The edition's own formats sort first; the empty choice stands before the
  // others (first of all in the branded edition, and chosen there).
  bool empty_option_written = false;
  if (BRINDLE_PRODUCT_BRAND) write_html(ctx, html::raw("<option selected>\n"));
  for (const sstring& name : names) {
    if (!BRINDLE_PRODUCT_BRAND && !empty_option_written && !edition_log_format(name)) {
      write_html(ctx, html::raw("<option>\n"));
      empty_option_written = true;
    }
    write_html(ctx, name == chosen ? html::raw("<option selected>") : html::raw("<option>"),
               html::text(name), html::raw("\n"));
  }
  // A format of the profile's own ("Other") is offered too, so that a save
  // without a change keeps it.
  bool listed = chosen.empty();
  for (const sstring& name : names) listed = listed || name == chosen;
  if (!listed) write_html(ctx, html::raw("<option selected>"), html::text(chosen), html::raw("\n"));
  write_html(ctx, html::raw("</select><p>\n"));
}

sstring log_format_name_list(thread_struct* ctx) {
  std::vector<sstring> names = log_format_names(ctx);
  PROPAGATE(ctx, sstring());
  std::string list = html_string(html::raw("<ul>\n"));
  for (const sstring& name : names)
    append_html(list, html::raw("<li>"), html::text(name), html::raw("\n"));
  append_html(list, html::raw("</ul><p>\n"));
  return sstring(list.c_str());
}

void write_log_format_name_list(sstring& out, thread_struct* ctx) {
  out = log_format_name_list(ctx);
}

void write_log_format_select(thread_struct* ctx) {
  const std::vector<sstring>& detected = detected_log_formats(ctx);
  if (detected.empty()) {
    write_all_log_formats_select(ctx);
    PROPAGATE(ctx);
    return;
  }
  sstring label = option_label_text(ctx, "lff");
  PROPAGATE(ctx);
  write_help_icons(ctx, "lff", label.c_str());
  PROPAGATE(ctx);
  write_html(ctx, html::raw(": <select name=\"lff\">\n"));
  for (const sstring& name : detected)
    write_html(ctx, html::raw("<option>"), html::text(name), html::raw("\n"));
  write_html(ctx, html::raw("</select><p>\n"));
}

namespace {

// The files the profile's log source reads, listed on request (the button
// "showmatches" of a form whose anti-forgery token was checked). Nothing is
// read and no command runs: the source only names what it would read. A
// source that cannot be listed as the profile holds it (a folder that is not
// there) matches no file, and the reason follows; the tab keeps its rows.
void write_matching_files(thread_struct* ctx) {
  if (get_cgi_parameter(ctx, "showmatches").empty() ||
      !request_record(ctx).state_change_allowed)
    return;
  std::vector<sstring> names;
  // A profile without a log source (the tab offers to create one) lists none.
  bool has_source = ctx->config->log_sources && !ctx->config->log_sources->empty();
  if (LogSource* source = has_source ? create_log_source(ctx, 0) : nullptr) {
    source->list_files();
    names = source->file_names;
    delete source;
  }
  sstring reason;
  if (ctx->error_pending && raised_error_kind(ctx) != ErrorKind::ProgramFault) {
    take_error_message(ctx);
    reason = ctx->error_message;
    reset_error_state(ctx);
    names.clear();
  }
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<br>"));
  if (names.empty()) {
    write_expanded_between(ctx, html::raw("<br><b>"), "{NO_MATCHING_FILES}",
                           html::raw("</b><br>\n"));
    PROPAGATE(ctx);
    if (!reason.empty()) write_html(ctx, html::text(reason), html::raw("<br>\n"));
    return;
  }
  write_expanded_between(ctx, html::raw("<br><b>"), "{MATCHING_FILES}",
                         html::raw("</b>:<br><ul class=\"matches\">"));
  PROPAGATE(ctx);
  for (const sstring& name : names) write_html(ctx, html::text(name), html::raw("<br>\n"));
  write_html(ctx, html::raw("</ul>\n"));
}

// Below the log source editor: a second source for a profile of one, and the
// list of the files the sources read.
void write_log_source_buttons(thread_struct* ctx) {
  if (ctx->config->log_sources && ctx->config->log_sources->size() == 1) {
    sstring label = get_language_text(ctx, "TREE_TYPE_LOG_SOURCE");
    PROPAGATE(ctx);
    const char* text = expand_text(ctx, "{USE_MULTIPLE_LOG_SOURCES}");
    PROPAGATE(ctx);
    write_html(ctx, html::raw("<input type=\"submit\""),
               html::attribute("name", std::string("duplicate this ") + label.c_str() + " (0)"),
               html::attribute("value", text), html::raw(">\n"));
  }
  const char* text = expand_text(ctx, "{SHOW_MATCHES}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<input type=\"submit\" name=\"showmatches\""),
             html::attribute("value", text), html::raw(">\n"));
  write_matching_files(ctx);
  PROPAGATE(ctx);
}

}  // namespace

void write_category_options(thread_struct* ctx, int category) {
  take_default_views(ctx, category);
  PROPAGATE(ctx);
  write_shown_values_field(ctx, category_commands(ctx, category));
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<table border=\"0\">\n"));
  std::vector<ConfigCommand*> commands = category_commands(ctx, category);
  for (size_t i = 0; i < commands.size(); i++) {
    ConfigCommand* command = commands[i];
    // The font editor and the log-format select are tables of their own.
    bool format_select = is_name(command, "lff");
    if (is_name(command, "sf") || format_select) {
      write_html(ctx, html::raw("</table>\n"));
      if (format_select) write_log_format_select(ctx);
      else write_font_editor(ctx);
      PROPAGATE(ctx);
      write_html(ctx, html::raw("<table border=\"0\">\n"));
      if (!format_select) continue;
      // The options that describe a format of one's own follow only for "Other".
      if (ctx->config->log_file_format != "Other") break;
      // Listing the formats reads the profile's options anew: the list too.
      commands = category_commands(ctx, category);
      for (i = 0; i < commands.size() && !is_name(commands[i], "lff"); i++) {
      }
      continue;
    }
    write_option_row(ctx, command);
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</table>\n"));
  if (category == CATEGORY_LOGSOURCE) {
    write_log_source_buttons(ctx);
    PROPAGATE(ctx);
  }
  if (category == CATEGORY_XREFS) {
    sstring matrix = xref_matrix_editor(ctx);
    PROPAGATE(ctx);
    // The matrix is markup of this program with its field names escaped.
    append_to_response(ctx, matrix.c_str());
    write_xref_matrix_shown_rows(ctx);
    PROPAGATE(ctx);
  }
  if (const char* type = category_tree_type(category)) {
    write_tree_editor_page(ctx, type);
    PROPAGATE(ctx);
  }
}

void apply_posted_category_options(thread_struct* ctx, int category) {
  take_default_views(ctx, category);
  PROPAGATE(ctx);
  apply_changed_options(ctx, [&] { return category_commands(ctx, category); },
                        [&] { apply_posted_options(ctx, category_fields(ctx, category)); });
  PROPAGATE(ctx);
  if (category == CATEGORY_XREFS) {
    apply_posted_xref_matrix(ctx);
    PROPAGATE(ctx);
  }
  if (const char* type = category_tree_type(category)) {
    apply_tree_editor_form(ctx, type);
    PROPAGATE(ctx);
  }
}
