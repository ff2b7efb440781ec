// The wizard pages that make a profile step by step (flows createconfig,
// quickstart, addlogdata, saveexisting): the log source, the log format, the
// level of detail and the name, and the page that says the profile exists.
// Every value from the profile or the request reaches the page through the
// HTML writer; the language texts are this program's own.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "admin/option_forms.h"
#include "admin/tree_editor.h"
#include "admin/wizard_pages.h"
#include "config/config_struct.h"
#include "config/config_text.h"
#include "config/config_types.h"
#include "config/language_module.h"
#include "config/log_field_info.h"
#include "config/profile_names.h"
#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/database_field_info.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/xref_group.h"
#include "import/format_header_lines.h"
#include "import/log_formats.h"
#include "import/profile_log_format.h"
#include "import/read_log_data.h"
#include "reports/default_views.h"
#include "reports/view.h"
#include "sources/log_source.h"
#include "sources/log_source_info.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/response_record.h"
#include "web/response_writer.h"

namespace {

bool posted(thread_struct* ctx, const char* name) { return !get_cgi_parameter(ctx, name).empty(); }

void write_submit(thread_struct* ctx, const char* name, const char* label_template) {
  const char* label = expand_text(ctx, label_template);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<input type=\"submit\""), html::attribute("name", name),
             html::attribute("value", label), html::raw(">"));
}

// The files each local log source would read. Sources of other kinds are
// named but not opened: a command source would run its command.
void write_matching_files(thread_struct* ctx) {
  write_expanded_between(ctx, html::raw("<p><b>"), "{MATCHING_FILES_LABEL}",
                         html::raw("</b><ul>\n"));
  PROPAGATE(ctx);
  int shown = 0;
  for (TreeObject* object : *ctx->config->log_sources) {
    auto* info = static_cast<LogSourceInfo*>(object);
    if (info->type != "local") {
      write_expanded_between(ctx, html::raw("<li>"), "{MATCHING_FILES_NOT_LOCAL}", html::raw("\n"));
      PROPAGATE(ctx);
      continue;
    }
    if (info->pathname.empty()) continue;
    std::unique_ptr<LogSource> source(info->create_log_source(ctx, 0));
    if (source && !ctx->error_pending) source->list_files();
    if (ctx->error_pending) {
      // A pathname that matches nothing is what this list is for: say so.
      take_error_message(ctx);
      sstring message = ctx->error_message;
      reset_error_state(ctx);
      write_html(ctx, html::raw("<li>"), html::text(message), html::raw("\n"));
      continue;
    }
    for (const sstring& name : source->file_names) {
      write_html(ctx, html::raw("<li><code>"), html::text(name), html::raw("</code>\n"));
      shown++;
    }
  }
  if (shown == 0) {
    write_expanded_between(ctx, html::raw("<li>"), "{MATCHING_FILES_NONE}", html::raw("\n"));
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</ul>\n"));
}

// A select "lff" of the given format names, the first one chosen.
void write_format_select(thread_struct* ctx, const std::vector<sstring>& names) {
  sstring label = option_label_text(ctx, "lff");
  PROPAGATE(ctx);
  write_html(ctx, html::text(label), html::raw(": <select name=\"lff\">\n"));
  bool first = true;
  for (const sstring& name : names) {
    if (first)
      write_html(ctx, html::raw("<option selected"));
    else
      write_html(ctx, html::raw("<option"));
    write_html(ctx, html::attribute("value", name), html::raw(">"), html::text(name),
               html::raw("</option>\n"));
    first = false;
  }
  write_html(ctx, html::raw("</select><p>\n"));
}

bool supported(thread_struct* ctx, const char* feature) {
  auto& features = ctx->globals->unsupported_features;
  auto found = features.find(feature);
  if (found != features.end() && found->second == "true") return false;
  // Bandwidth adds up the sizes of the hits: a log without them has none.
  if (strcmp(feature, "bandwidth") == 0) return log_holds_field_type(ctx, "size");
  return true;
}

void write_hidden_false(thread_struct* ctx, const char* name) {
  write_html(ctx, html::raw("<input type=\"hidden\""), html::attribute("name", name),
             html::raw(" value=\"f\">\n"));
}

void write_checkbox_row(thread_struct* ctx, const char* name, const char* label_template) {
  const char* label = expand_text(ctx, label_template);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<tr><td></td><td colspan=\"3\"><input type=\"checkbox\""),
             html::attribute("name", name), html::raw(" value=\"t\"> "), html::text(label),
             html::raw("</td></tr>\n"));
}

// The row of an option the wizard asks about; under the hits row, while hits
// on files that are not pages count on their folders only, a line that says
// so and how to list such files.
void write_wizard_option_row(thread_struct* ctx, const char* option, int value) {
  write_checkbox_option_row(ctx, option, value);
  PROPAGATE(ctx);
  if (std::string_view(option) != "ch" || !ctx->config->tally_hits_on_directories_only) return;
  // Set in under the box's label.
  write_expanded_between(ctx,
                         html::raw("<tr><td></td><td colspan=\"3\" id=\"wizard_hits_note\" "
                                   "style=\"padding-left:24px\"><small>"),
                         "{WIZARD_HITS_ON_FOLDERS_NOTE}", html::raw("</small></td></tr>\n"));
}

int role_field(thread_struct* ctx, EntryFieldRole role) {
  return field_roles_of(ctx)->entry_field_indices[role];
}

// The page and server-response database fields both exist (a broken-links
// view is possible).
bool has_page_and_response_fields(thread_struct* ctx) {
  return role_field(ctx, page_database_field) >= 0 && role_field(ctx, response_database_field) >= 0;
}

// The cross-references the level of detail asked for (posted by the structure
// page): every field but the visitor id with the date/time field, and the
// page with the server response for the broken-links view; the groups are
// made from them before the default views, which look for those groups.
void cross_reference_chosen_fields(thread_struct* ctx) {
  bool marked = false;
  int date_time = role_field(ctx, date_time_database_field);
  if (get_cgi_parameter(ctx, "cgionly_xref_datetime") == "t" && date_time >= 0) {
    int visitor_id = role_field(ctx, visitor_id_database_field);
    sstring visitor_id_name = visitor_id >= 0 ? database_field_name(ctx, visitor_id) : sstring();
    PROPAGATE(ctx);
    int count = database_field_count(ctx->globals);
    for (int field = 0; field < count; field++) {
      if (visitor_id >= 0) {
        sstring name = database_field_name(ctx, field);
        PROPAGATE(ctx);
        if (field == visitor_id || name == visitor_id_name) continue;
      }
      set_fields_cross_referenced(ctx, field, date_time, 1);
      marked = true;
    }
  }
  if (get_cgi_parameter(ctx, "cgionly_404s") == "t" && has_page_and_response_fields(ctx)) {
    set_fields_cross_referenced(ctx, role_field(ctx, page_database_field),
                                role_field(ctx, response_database_field), 1);
    marked = true;
  }
  if (!marked) return;
  create_xref_groups_from_matrix(ctx);
  set_xref_group_positions(ctx);
}

}  // namespace

void write_lp_page(thread_struct* ctx) {
  config_struct* config = ctx->config;
  write_html(ctx, html::raw("<table cellspacing=\"5\" width=\"100%\"><tr><td valign=\"top\">\n"));
  write_expanded_between(ctx, html::raw(""), "{INTERVIEW_PAGE_CONTENTS_lp}", html::raw("<p>\n"));
  PROPAGATE(ctx);
  if (config->log_sources->empty()) {
    TreeObject* source = create_tree_object(ctx, "logsource");
    PROPAGATE(ctx);
    source->expanded = 1;
    config->log_sources->push_back(source);
    if (!ctx->globals->temp_config_path.empty()) {
      if (!write_config_file(ctx, ctx->globals->temp_config_path, wizard_position(ctx)))
        PROPAGATE(ctx);
    }
  }
  write_tree_editor_page(ctx, "logsource");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<p><table width=\"100%\"><tr><td>"));
  if (config->log_sources->size() == 1) {
    const char* kind = expand_text(ctx, "{TREE_TYPE_LOG_SOURCE}");
    PROPAGATE(ctx);
    std::string button = std::string("duplicate this ") + kind + " (0)";
    const char* label = expand_text(ctx, "{USE_MULTIPLE_LOG_SOURCES}");
    PROPAGATE(ctx);
    write_html(ctx, html::raw("<input type=\"submit\""), html::attribute("name", button),
               html::attribute("value", label), html::raw("> "));
  }
  write_submit(ctx, "showmatches", "{SHOW_MATCHES}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td><td align=\"right\">"));
  if (request_plan(ctx).wizard == "addlogdata")
    write_submit(ctx, "cgionly_addlogfinish", "{ADD_BUTTON}");
  else
    write_submit(ctx, "next", "{NEXT_BUTTON}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td></tr></table>\n"));
  if (posted(ctx, "showmatches")) {
    write_matching_files(ctx);
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</td>\n<td bgcolor=\"#000000\" width=\"1\"></td>\n"
                            "<td valign=\"top\" width=\"200\">"));
  write_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_lp_rightcolumn}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td></tr></table>\n"));
}

void write_lff_page(thread_struct* ctx) {
  std::vector<sstring> matching = detected_log_formats_web_first(ctx);
  end_log_format_detection(ctx);
  if (!matching.empty()) {
    write_expanded_between(ctx, html::raw(""), "{INTERVIEW_PAGE_CONTENTS_MULTIPLE_MATCHING_lff}",
                           html::raw("<p>\n"));
    PROPAGATE(ctx);
    write_format_select(ctx, matching);
    return;
  }
  write_expanded_between(ctx, html::raw(""), "{INTERVIEW_PAGE_CONTENTS_NONE_MATCHING_lff}",
                         html::raw("<p>\n"));
  PROPAGATE(ctx);
  write_all_log_formats_select(ctx);
  PROPAGATE(ctx);
  config_struct* config = ctx->config;
  write_html(ctx, html::raw("<ul><table>\n<tr><td colspan=\"4\">"));
  write_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_lff_varnholtcustom}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td></tr>\n"));
  write_text_option_row(ctx, "lfds", config->log_format_description_string.c_str(), 249, false,
                        false);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<tr><td colspan=\"4\">"));
  write_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_lff_apachecustom}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td></tr>\n"));
  write_text_option_row(ctx, "alfds", config->apache_log_format_description_string.c_str(), 249,
                        false, false);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</table></ul>\n"));
  write_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_lff_lower}\n");
  PROPAGATE(ctx);
}

void write_structure_page(thread_struct* ctx) {
  apply_log_format(ctx);
  PROPAGATE(ctx);
  // A trial read of the first lines: the log's own header lines (the fields
  // of a W3C log) tell which of the format's fields it holds.
  read_log_data(ctx, 0, 1, 0);
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw("<p>"), "{INTERVIEW_PAGE_CONTENTS_structure}",
                         html::raw("</p>\n"));
  PROPAGATE(ctx);
  const struct {
    const char* feature;
    const char* field;
  } hidden[] = {{"hits", "ch"},       {"bandwidth", "cb"},
                {"pageviews", "cpv"}, {"visitors", "cv"},
                {"daybyday", "cgionly_xref_datetime"},
                {"individualhosts", "cgionly_track_individual_hosts"},
                {"sessions", "tsi"}};
  for (const auto& row : hidden)
    if (!supported(ctx, row.feature)) write_hidden_false(ctx, row.field);
  bool broken_links = has_page_and_response_fields(ctx);
  if (broken_links) write_hidden_false(ctx, "cgionly_404s");
  write_html(ctx, html::raw("<center><table>\n"));
  if (supported(ctx, "daybyday")) write_checkbox_row(ctx, "cgionly_xref_datetime",
                                                     "{XREF_DATETIME_TO_ALL_FIELDS}");
  PROPAGATE(ctx);
  if (supported(ctx, "individualhosts"))
    write_checkbox_row(ctx, "cgionly_track_individual_hosts", "{TRACK_INDIVIDUAL_HOSTS}");
  PROPAGATE(ctx);
  if (broken_links) write_checkbox_row(ctx, "cgionly_404s", "{INCLUDE_BROKEN_LINKS_VIEW}");
  PROPAGATE(ctx);
  config_struct* config = ctx->config;
  // Exactly one counting option starts checked: page views when the format
  // has them, else the first of hits, bandwidth and visitors it has.
  bool counting_shown = false;
  const struct {
    const char* feature;
    const char* option;
    int* value;
    bool counting;
  } rows[] = {{"sessions", "tsi", &config->track_session_information, false},
              {"pageviews", "cpv", &config->count_page_views, true},
              {"hits", "ch", &config->count_hits, true},
              {"bandwidth", "cb", &config->count_bandwidth, true},
              {"visitors", "cv", &config->count_visitors, true}};
  for (const auto& row : rows) {
    if (!supported(ctx, row.feature)) continue;
    int value = row.counting && !counting_shown ? 1 : 0;
    counting_shown |= row.counting;
    write_wizard_option_row(ctx, row.option, value);
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</table></center>\n"));
}

// The last page before the profile is made says what it will be: the log
// format found or chosen, and what it counts, with the boxes to change that
// (the structure page's, which start with page views alone).
void write_profile_summary(thread_struct* ctx) {
  config_struct* config = ctx->config;
  write_expanded_between(ctx, html::raw("<p>"), "{WIZARD_SUMMARY_LOG_FORMAT}", html::raw(" "));
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<b id=\"wizard_log_format\">"), html::text(config->log_file_format),
             html::raw("</b></p>\n<p>"));
  write_expanded_text(ctx, "{WIZARD_SUMMARY_COUNTED}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</p>\n<table id=\"wizard_counted\">\n"));
  const struct {
    const char* feature;
    const char* option;
    int value;
  } rows[] = {{"pageviews", "cpv", config->count_page_views},
              {"hits", "ch", config->count_hits},
              {"bandwidth", "cb", config->count_bandwidth},
              {"visitors", "cv", config->count_visitors}};
  for (const auto& row : rows) {
    if (!supported(ctx, row.feature)) continue;
    write_wizard_option_row(ctx, row.option, row.value);
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</table>\n"));
}

void write_configname_page(thread_struct* ctx) {
  config_struct* config = ctx->config;
  cross_reference_chosen_fields(ctx);
  PROPAGATE(ctx);
  if (view_list(config).empty()) {
    create_default_views(ctx);
    PROPAGATE(ctx);
  }
  if (!ctx->globals->temp_config_path.empty()) {
    if (!write_config_file(ctx, ctx->globals->temp_config_path, wizard_position(ctx)))
      PROPAGATE(ctx);
  }
  write_expanded_between(ctx, html::raw(""), "{INTERVIEW_PAGE_CONTENTS_configname}",
                         html::raw("<p>\n"));
  PROPAGATE(ctx);
  sstring name = config->config_name.empty() ? sstring("Untitled") : config->config_name;
  write_html(ctx, html::raw("<table>\n"));
  write_text_option_row(ctx, "cn", name.c_str(), int(MAX_PROFILE_NAME_BYTES), false, false);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</table>\n"));
  if (!config->log_file_format.empty()) {
    write_profile_summary(ctx);
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("<p><br>\n"));
}

void write_configcreated_page(thread_struct* ctx) {
  const sstring& name = ctx->config->config_name;
  // A program run from the web server's /cgi-bin/ folder: many servers run
  // every file there as a program, so the page warns about the picture folder.
  const globals_struct* g = ctx->globals;
  bool cgi_bin = response_record(g).browser_mode && !response_record(g).web_request && ctx->config->cgi_directory == "/cgi-bin/";
  set_language_variable(ctx, "WARN_ABOUT_CGI_BIN", cgi_bin ? "true" : "false");
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""), "{INTERVIEW_PAGE_CONTENTS_configcreated}",
                         html::raw("<p>\n"));
  PROPAGATE(ctx);
  const char* label = expand_text(ctx, "{VIEW_NEW_PROFILE_LINK}");
  PROPAGATE(ctx);
  std::string link_label = label;
  write_html(ctx, html::raw("<center><b><a id=\"view_new_profile\" href=\"?view+"),
             html::url_part(name), html::raw("\">"), html::text(link_label),
             html::raw("</a></b> &nbsp; <code>"), html::text(name),
             html::raw("</code></center>\n"));
}

void write_new_profile(thread_struct* ctx, const sstring& name) {
  plan_wizard_page(ctx, "", "");
  request_plan(ctx).profile_to_write = sstring();
  set_string_option(ctx, "config_name", 0, name.c_str());
  PROPAGATE(ctx);
  (void)create_config_file(ctx, name, wizard_position(ctx));  // a failure stays pending
}

bool detect_wizard_log_format(thread_struct* ctx) {
  begin_log_format_detection(ctx);
  read_log_data(ctx, 0, 1, 0);
  PROPAGATE(ctx, false);
  const std::vector<sstring>& matching = detected_log_formats(ctx);
  if (matching.size() != 1) return false;
  // One format fits: it is taken without asking.
  sstring name = matching.front();
  end_log_format_detection(ctx);
  set_string_option(ctx, "log_file_format", 0, name.c_str());
  return !ctx->error_pending;
}

void settle_wizard_database_layout(thread_struct* ctx) {
  bool xref = get_cgi_parameter(ctx, "cgionly_xref_datetime") == "t";
  set_long_option(ctx, "num_database_segments", 0, xref ? 20 : 10);
  PROPAGATE(ctx);
  apply_profile_log_format(ctx);
  PROPAGATE(ctx);
  // A trial read of the first lines: the log's own header lines (the fields
  // of a W3C log) and its separator settle the fields the profile keeps.
  read_log_data(ctx, 0, 1, 0);
  PROPAGATE(ctx);
  if (!ctx->globals->temp_config_path.empty())  // a failure stays pending
    (void)write_config_file(ctx, ctx->globals->temp_config_path, wizard_position(ctx));
}

void create_profile_from_wizard(thread_struct* ctx) {
  sstring name = ctx->config->config_name;
  if (name.empty()) {
    RAISE_ERROR(ctx, "{ERROR_NO_CONFIG_NAME}");
    return;
  }
  sstring path = profile_path(ctx, ProfileFolder::Configs, name.c_str());
  PROPAGATE(ctx);
  // A profile of that name stays as it is: the wizard never replaces one
  // (refused here before any work, and again as the file is placed).
  if (access(path.c_str(), F_OK) == 0) {
    RAISE_ERROR(ctx, "{ERROR_PROFILE_ALREADY_EXISTS}", name);
    return;
  }
  // The last page promises a column for each kind checked there.
  show_counted_columns(ctx);
  PROPAGATE(ctx);
  write_new_profile(ctx, name);
}
