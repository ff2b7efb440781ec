// post_config: settings derived from the loaded configuration into the record,
// the globals record and the field model of the calling context. Runs on the
// thread that owns the record; locks only inside the services it calls (the
// language lock for variables, the item-table lock for items). Threading is
// fixed once at start-up by the main context and never changed by a request.
#include "database/post_config.h"

#include <climits>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <string>

#include "config/config_action.h"
#include "config/config_defaults.h"
#include "config/config_struct.h"
#include "config/config_types.h"
#include "database/database_field_info.h"
#include "core/date_convert.h"
#include "config/text_expander.h"
#include "database/field_limit.h"
#include "core/get_hostname.h"
#include "core/globals_struct.h"
#include "database/itemnums.h"
#include "config/language_module.h"
#include "config/log_field_info.h"
#include "core/make_directory.h"
#include "core/errors.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "core/pithreads.h"
#include "database/post_config_setup.h"
#include "config/read_config_file.h"
#include "config/run_folders.h"
#include "core/smalloc.h"
#include "core/string_ops.h"
#include "core/string_ops_imp.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/xref_group.h"

namespace {

// Turns option values of the loaded configuration into the forms that running code uses: paths and
// URLs, numeric date and time format codes, a colour table, a host name and page limits. Errors
// stay pending on the context, and PROPAGATE returns early on them, so the order of steps decides
// what is already stored when one fails. The pie-chart colours and the log formats carry a stamp
// of the options version and field model they came from, and refresh_derived_settings recomputes
// them when that stamp no longer matches. Setting up the log formats also derives the server paths
// and the log-field labels.
struct FormatCode {
  const char* text;
  int code;
};

// One numbering for both options and the log-entry parsers: 17-19, 33 and
// 37-40 carry date and time, 21-28 a time only.
const FormatCode log_date_formats[] = {
    {"mm/dd/yy", 0},
    {"mm/dd/yyyy", 1},
    {"m/d/yyyy", 2},
    {"d/m/yyyy", 3},
    {"dd/mm/yy", 4},
    {"dd/mm/yyyy", 5},
    {"ddmmmyy", 6},
    {"dd/mmm/yy", 7},
    {"dmmmyyyy", 8},
    {"ddmmmyyyy", 8},
    {"mmm/dd/yyyy", 9},
    {"dd/mmm/yyyy", 10},
    {"m/d/yy", 11},
    {"m/d/y", 12},
    {"d/m/yy", 13},
    {"d/m/y", 14},
    {"mmdd", 15},
    {"mm/dd", 16},
    {"dd/mmm/yyyy:hh:mm:ss", 17},
    {"mm/dd/yyyy:hh:mm:ss", 18},
    {"www mmm dd hh:mm:ss GMT-hh:mm yyyy", 19},
    {"yyyy-mm-dd", 29},
    {"yyyy/m/d", 30},
    {"yyyy/mm/dd", 31},
    {"yyyymmdd", 32},
    {"mmm dd hh:mm:ss yyyy", 33},
    {"mmm dd", 34},
    {"mmm/dd", 34},
    {"mmm dd or yyyy-mm-dd", 41},
    {"mmm dd yyyy", 35},
    {"yyyy/mmm/dd", 36},
    {"yyyymmddhhmmss", 37},
    {"yymmdd-hhmmss", 38},
    {"seconds_since_jan1_1970", 39},
    {"TAI64N", 40},
};

// The formats that carry both date and time have the same text and code here as in the date table,
// so naming one of them in both options gives the same code twice.
const FormatCode log_time_formats[] = {
    {"dd/mmm/yyyy:hh:mm:ss", 17},
    {"mm/dd/yyyy:hh:mm:ss", 18},
    {"www mmm dd hh:mm:ss GMT-hh:mm yyyy", 19},
    {"hh:mm:ss", 20},
    {"h:mm:ss GMT", 21},
    {"hhmmss", 22},
    {"h:mm:ss", 23},
    {"h:m:s", 24},
    {"hhmm", 25},
    {"h:mm:ss AM/PM", 26},
    {"h:mm AM/PM", 27},
    {"h:mm", 28},
    {"mmm dd hh:mm:ss yyyy", 33},
    {"yyyymmddhhmmss", 37},
    {"yymmdd-hhmmss", 38},
    {"seconds_since_jan1_1970", 39},
    {"TAI64N", 40},
};

// An empty text stays empty, so an unset path does not turn into "/", the root folder.
void append_slash_if_missing(sstring& text) {
  if (!text.empty() && !text.ends_with('/')) text += "/";
}

// The code of the option's format text (exact match); -1 with error_key raised
// and PARAM1 = the text when the table has none (the option's mistake).
template <size_t N>
int format_code(thread_struct* ctx, const char* long_name, const FormatCode (&table)[N],
                const char* error_key) {
  const char* text = get_string_option(ctx, long_name, 0);
  PROPAGATE(ctx, -1);
  for (const FormatCode& format : table)
    if (strcmp(format.text, text) == 0) return format.code;
  RAISE_ERROR_OF(ctx, ErrorKind::Mistake, error_key, text);
  return -1;
}

// Gives every log field a name and a description label unless the language has
// them. The name comes from profiles and log headers, so it is kept from
// expanding as a template.
void set_log_field_labels(thread_struct* ctx) {
  for (LogFieldInfo* field : *ctx->config->log_fields) {
    // A field named agent is looked up under FIELD_NAME_agent and FIELD_DESCRIPTION_agent. A label
    // that exists is kept, and just the absent one is filled in.
    sstring name_key = sstring("FIELD_NAME_") + field->name;
    sstring description_key = sstring("FIELD_DESCRIPTION_") + field->name;
    bool has_name = language_variable_exists(ctx, name_key);
    PROPAGATE(ctx);
    bool has_description = language_variable_exists(ctx, description_key);
    PROPAGATE(ctx);
    if (has_name && has_description) continue;
    const char* literal = protect_from_expansion(ctx, field->name.c_str());
    PROPAGATE(ctx);
    if (!has_name) set_language_variable(ctx, name_key, literal);
    PROPAGATE(ctx);
    // The protected name goes inside a CAPITALIZE template, so the template part still expands
    // while the name is treated as plain text.
    if (!has_description)
      set_language_variable(ctx, description_key, sstring("{CAPITALIZE:") + literal + "}");
    PROPAGATE(ctx);
  }
}

// Seconds since 1970 of a URL-encoded date text; 0 for none.
int64_t reject_time(thread_struct* ctx, const sstring& encoded) {
  // Decoding overwrites its input, so it works on a temporary copy and the option keeps its
  // encoded text.
  char* text = temp_string_copy(ctx, encoded.c_str());
  PROPAGATE(ctx, 0);
  url_decode_in_place(text);
  int64_t seconds = date_text_to_time(ctx, text);
  PROPAGATE(ctx, 0);
  // A negative result becomes 0, the value that also means no date, so a limit before 1970 counts
  // as not set.
  return seconds < 0 ? 0 : seconds;
}

// What a setting computed now is computed from.
DerivedFrom derived_from_now(thread_struct* ctx) {
  return {ctx->config->options_version, field_model_of(ctx->globals)};
}

// The field model is compared by its pointer: switching to another model makes the setting stale
// even when the options version is unchanged.
bool computed_from_now(thread_struct* ctx, const DerivedFrom& from) {
  return from.options_version == ctx->config->options_version &&
         from.field_model == field_model_of(ctx->globals);
}

// Fixed by the first call from the main context.
int threading_fixed = 0;

}  // namespace

// Without a profile name there is no default, and the result is empty. The parts are joined as
// they are, so the info directory must already end in a slash, which add_trailing_slashes
// provides. With /srv/info/ and a safe name of shop the result is /srv/info/Databases/shop.
sstring default_database_directory(const config_struct* config) {
  if (config->config_name.empty()) return sstring();
  // The profile's name may come from a request: one folder inside Databases.
  return get_log_analysis_info_dir() + "Databases/" + make_file_name_safe(config->config_name);
}

// The order sets the priority: configured values come first, a server request then overrides them,
// and defaults fill what is still empty. The image paths come last because they are built from the
// final directory and URL base.
void derive_server_paths(thread_struct* ctx) {
  config_struct* config = ctx->config;
  globals_struct* globals = ctx->globals;
  clean_pathname(config->log_analysis_info_path, ctx, config->log_analysis_info_directory);
  PROPAGATE(ctx);
  clean_pathname(config->statistics_directory_path, ctx, config->statistics_server_directory);
  PROPAGATE(ctx);
  if (!config->statistics_server_url.empty()) {
    config->statistics_url_base = config->statistics_server_url;
    append_slash_if_missing(config->statistics_url_base);
  }
  sstring web_server_root = web_server_root_folder();
  ResponseMode mode = response_mode(ctx);
  // Replaces even configured values, so pages answered by the server itself use "/" as their URL
  // base and the web server's root as their directory.
  if (mode.server_request) {
    config->statistics_url_base = "/";
    config->statistics_directory_path = web_server_root;
  }
  if (config->statistics_directory_path.empty())
    config->statistics_directory_path = web_server_root;
  if (config->cgi_directory.empty()) config->cgi_directory = "/cgi-bin/";
  if (config->database_directory.empty())
    config->database_directory = default_database_directory(config);
  // The configuration record keeps the directory as given, while the field model's copy gets the
  // slash: /data/db is stored there as /data/db/.
  if (field_model_of(globals)) {
    field_model_of(globals)->database_directory = config->database_directory;
    append_slash_if_missing(field_model_of(globals)->database_directory);
  }
  sstring& root = config->server_root;
  // Removes a single slash: site/ becomes site, site// becomes site/, and a lone / becomes empty.
  // The text http:/ is exempt and stays whole.
  if (!root.empty() && root != "http:/" && root.ends_with('/'))
    root = root.substr(0, root.size() - 1);
  globals->images_prepared = 0;
  // Outside live mode the image directory and URL in the globals keep their earlier values, and no
  // folders are created.
  if (!mode.live) return;
  // No slash is added at the joins, so the statistics directory and the URL base have to end in
  // one by this point.
  globals->image_directory = config->statistics_directory_path + "picts/";
  globals->image_url = config->statistics_url_base + "picts/";
  make_directory(ctx, config->statistics_directory_path.c_str(), false,
                 config->server_directory_permissions);
  make_directory(ctx, globals->image_directory.c_str(), false,
                 config->server_directory_permissions);
}

void apply_use_multithreading(thread_struct* ctx) {
  if (ctx != main_context || threading_fixed) return;
  threading_fixed = 1;
  // The option can switch threads off but not on: when it is set, threads_enabled keeps the value
  // it had. Since threading_fixed is already 1, changing the option later has no effect.
  if (!ctx->config->use_multithreading) threads_enabled = 0;
}

// An unknown mode raises an error and leaves full_modify_access at its earlier value, so the
// caller has to check for the error before relying on the flag.
void parse_security_mode(thread_struct* ctx) {
  config_struct* config = ctx->config;
  if (config->security_mode == "browse_and_modify") {
    config->full_modify_access = 1;
  } else if (config->security_mode == "browse_and_modify_limited" ||
             config->security_mode == "browse_only") {
    config->full_modify_access = 0;
  } else {
    RAISE_ERROR_OF(ctx, ErrorKind::Mistake, "{ERROR_SECURITY_MODE}", config->security_mode);
  }
}

// The configured name wins, then a name already held by the globals. The local address is looked
// up just when that name is empty or still the marker "(uncomputed)", so later calls with the same
// globals reuse the first result.
void derive_server_hostname(thread_struct* ctx) {
  config_struct* config = ctx->config;
  sstring& server_host = ctx->globals->server_host;
  if (!config->server_hostname.empty()) {
    server_host = config->server_hostname;
  } else if (server_host.empty() || server_host == "(uncomputed)") {
    const char* address = local_ip_address(ctx);
    // A failed lookup returns before server_host is touched, so the next call tries again.
    PROPAGATE(ctx);
    server_host = address;
  }
  // A web server passes the browser's User-Agent header to a CGI program in this variable, so the
  // configured port is dropped when the program runs that way.
  if (getenv("HTTP_USER_AGENT")) config->web_server_port = 0;
}

void setup_pie_chart_colors(thread_struct* ctx) {
  config_struct* config = ctx->config;
  DerivedFrom from = derived_from_now(ctx);
  double* light = config->light_direction_vector;
  double length = std::sqrt(light[0] * light[0] + light[1] * light[1] + light[2] * light[2]);
  // A zero vector has no direction and would cause a division by zero, so (-1, 0, 0) takes its
  // place. Any other is scaled to length 1: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). The
  // option's vector is changed in place.
  if (length == 0) {
    light[0] = -1;
    light[1] = light[2] = 0;
  } else {
    for (int i = 0; i < 3; i++) light[i] /= length;
  }
  SFREE(config->pie_chart_slice_colors);
  // The error returns below then leave a null table instead of a pointer to freed memory.
  config->pie_chart_slice_colors = nullptr;
  int slices = config->max_pie_chart_slices < 0 ? 0 : config->max_pie_chart_slices;
  // The slice count comes from an option a request may set: the table size
  // must not overflow.
  long long size = 3LL * (slices + 1LL);
  // SMALLOC is given an int here. The largest slice count that passes is 715827881, which needs
  // 2147483646 bytes; one more would need 2147483649 and is refused.
  if (size > INT_MAX) {
    RAISE_ERROR(ctx, "{ERROR_OUT_OF_MEMORY2}", std::to_string(size), "adding new pie chart color");
    return;
  }
  auto* colors = static_cast<unsigned char*>(SMALLOC(ctx, int(size), "adding new pie chart color"));
  PROPAGATE(ctx);
  // Slices without a colour command stay 0, 0, 0, and so does the extra entry at the end. With 10
  // slices the table has 33 bytes, and bytes 30 to 32 are that extra entry.
  memset(colors, 0, size_t(size));
  config->pie_chart_slice_colors = colors;
  // Stamped once the table exists, so after a failed allocation the old stamp remains and does not
  // vouch for the null table.
  config->pie_chart_colors_from = from;
  if (!config->config_commands) return;
  for (ConfigCommand* command : *config->config_commands) {
    // The executed pie_chart_slice_color instances; the registered template is unsaved.
    if (command->option_group() != 11 || !command->is_saved() || command->arguments.size() < 4)
      continue;
    command->arguments[0]->used_flag = 1;
    int slice = command->arguments[0]->value();
    // Commands number slices from 1, so slice 2 fills bytes 3 to 5. A number outside the table is
    // skipped without an error, which also keeps the writes below in bounds.
    if (slice < 1 || slice > slices) continue;
    for (int part = 0; part < 3; part++) {
      command->arguments[part + 1]->used_flag = 1;
      // The cast keeps the low eight bits, so a part of 256 is stored as 0 and 300 as 44.
      colors[3 * (slice - 1) + part] = (unsigned char)command->arguments[part + 1]->value();
    }
  }
}

// Raises no error for an unknown text, unlike format_code, so the caller must handle -1. A code
// does not lead back to one text: dmmmyyyy and ddmmmyyyy both give 8.
int log_date_format_code_of(const char* text) {
  for (const FormatCode& format : log_date_formats)
    if (strcmp(format.text, text) == 0) return format.code;
  return -1;
}

// Searches just the time table: hh:mm:ss gives 20, while the pure date format yyyy-mm-dd gives -1.
int log_time_format_code_of(const char* text) {
  for (const FormatCode& format : log_time_formats)
    if (strcmp(format.text, text) == 0) return format.code;
  return -1;
}

// The stamp is taken before the work and stored after the last step, so an error on the way keeps
// the old stamp in place. Earlier steps are not undone: when the time format is invalid, the new
// paths and date code are already stored.
void setup_log_date_time_formats(thread_struct* ctx) {
  config_struct* config = ctx->config;
  DerivedFrom from = derived_from_now(ctx);
  derive_server_paths(ctx);
  PROPAGATE(ctx);
  int date_code = format_code(ctx, "log_date_format", log_date_formats, "{ERROR_LOG_DATE_FORMAT}");
  PROPAGATE(ctx);
  config->log_date_format_code = date_code;
  int time_code = format_code(ctx, "log_time_format", log_time_formats, "{ERROR_LOG_TIME_FORMAT}");
  PROPAGATE(ctx);
  config->log_time_format_code = time_code;
  set_log_field_labels(ctx);
  PROPAGATE(ctx);
  // Both dates are converted before either is stored, so an error in the second leaves the old
  // pair together.
  int64_t before = reject_time(ctx, config->reject_entries_before);
  PROPAGATE(ctx);
  int64_t after = reject_time(ctx, config->reject_entries_after);
  PROPAGATE(ctx);
  config->reject_entries_before_time = before;
  config->reject_entries_after_time = after;
  config->log_date_time_formats_from = from;
}

// settings is a set of flag bits, and each requested setting is recomputed just when its stamp is
// stale. False means an error is pending; a failure in the colours also skips the log formats.
bool refresh_derived_settings(thread_struct* ctx, unsigned settings) {
  config_struct* config = ctx->config;
  if ((settings & PIE_CHART_COLORS) && !computed_from_now(ctx, config->pie_chart_colors_from)) {
    setup_pie_chart_colors(ctx);
    PROPAGATE(ctx, false);
  }
  if ((settings & LOG_DATE_TIME_FORMATS) &&
      !computed_from_now(ctx, config->log_date_time_formats_from)) {
    setup_log_date_time_formats(ctx);
    PROPAGATE(ctx, false);
  }
  return true;
}

void rebuild_xref_groups_if_needed(thread_struct* ctx) {
  FieldModel* model = field_model_of(ctx);
  // Groups are rebuilt just by the globals record that owns the model, so a context working with
  // another owner's model leaves it unchanged. Without posted pairs there is nothing to rebuild.
  if (!model || model->owner != ctx->globals || xref_state_of(ctx)->posted_pairs.empty())
    return;
  setup_xref_groups(ctx, model);
  PROPAGATE(ctx);
}

// True means no error, not that anything was changed: it is also returned when there is no model
// of its own, when the request does not ask for individual hosts, and when there is no host field.
bool apply_track_individual_hosts(thread_struct* ctx, const WizardPosition& position) {
  globals_struct* globals = ctx->globals;
  // This return comes before the log formats are set up, which is why set_up_fields_and_formats
  // does that itself in the same case.
  if (!field_model_of(globals) || field_model_of(globals)->owner != globals) return true;
  if (!position.on_a_page()) {
    create_derived_log_fields(ctx);
    PROPAGATE(ctx, false);
  }
  rebuild_xref_groups_if_needed(ctx);
  PROPAGATE(ctx, false);
  setup_log_date_time_formats(ctx);
  PROPAGATE(ctx, false);
  if (get_cgi_parameter(ctx, "cgionly_track_individual_hosts") != "t") return true;
  map_standard_database_fields(ctx);
  int host = field_roles_of(globals)->entry_field_indices[host_database_field];
  // An index of -1 would reach outside the field list below.
  if (host == -1) return true;
  // The host hierarchy reaches down to the individual hosts.
  DatabaseFieldInfo* field = (*field_model_of(globals)->database_fields)[host];
  field->includeBottom = 1;
  field->suppressTop = 99;
  field->suppressBottom = 99;
  return true;
}

// The formats are set up by one of two routes: apply_track_individual_hosts does it when these
// globals own the field model, and the call below does it when there is no model or another record
// owns it.
bool set_up_fields_and_formats(thread_struct* ctx, const WizardPosition& position) {
  if (!apply_track_individual_hosts(ctx, position)) PROPAGATE(ctx, false);
  const FieldModel* model = field_model_of(ctx->globals);
  if (model && model->owner == ctx->globals) return true;
  setup_log_date_time_formats(ctx);
  PROPAGATE(ctx, false);
  return true;
}

void restore_primary_output(thread_struct* ctx) {
  globals_struct* globals = ctx->globals;
  // Before open_run_output a run writes to standard output.
  std::ostream* primary =
      globals->primary_output_stream ? globals->primary_output_stream : &std::cout;
  std::ostream* current = globals->run_output_stream;
  // Just a separate run stream is deleted. The primary stream is about to be installed again and
  // std::cout belongs to the C++ library, so neither may be freed. A second call finds the primary
  // stream in place and deletes nothing.
  if (current && current != primary && current != &std::cout) delete current;
  globals->run_output_stream = primary;
}

// Builds the apparent-root and filter descriptors from their option texts, then narrows the
// filters to limit_item_text in each field that holds such an item. The database has to be
// initialised first, because reading the texts and finding items look up item numbers.
void set_active_view_from_limit(thread_struct* ctx) {
  config_struct* config = ctx->config;
  globals_struct* globals = ctx->globals;
  if (!field_model_of(globals)->database_initialised) {
    if (!config_interpreter_hooks.init_profile_database) {
      RAISE_ERROR(ctx, "{ERROR_DATABASE_UNAVAILABLE}", "setting asv from limit");
      return;
    }
    config_interpreter_hooks.init_profile_database(ctx);
    PROPAGATE(ctx);
  }
  config->apparent_root_page_descriptor.reset();
  config->apparent_root_page_descriptor = make_page_descriptor(ctx);
  PROPAGATE(ctx);
  parse_page_descriptor(ctx, config->apparent_root_page_descriptor.get(),
                        config->apparent_statistics_root);
  // Has to come before the PROPAGATE below, which returns as soon as an error is pending and would
  // leave the option unnamed.
  name_option_in_error(ctx, "{ERROR_STORED_OPTION_VALUE}", "apparent_statistics_root");
  PROPAGATE(ctx);
  config->filters_page_descriptor.reset();
  config->filters_page_descriptor = make_page_descriptor(ctx);
  PROPAGATE(ctx);
  PageDescriptor* filters = config->filters_page_descriptor.get();
  parse_page_descriptor(ctx, filters, config->filters);
  PROPAGATE(ctx);
  const sstring& item = globals->limit_item_text;
  if (item.empty()) return;
  int count = database_field_count(globals);
  for (int field = 0; field < count; field++) {
    // Fields without the item keep the limit parsed from the filters option, and get_item_number
    // is asked just about items known to exist.
    if (!item_exists(ctx, field, item.c_str())) continue;
    int number = get_item_number(ctx, field, item.c_str());
    PROPAGATE(ctx);
    filters->set_field_limit(field, FieldLimit::FieldLimit_item(ctx, field, unsigned(number)));
    PROPAGATE(ctx);
    // Views are numbered from 1, so field 0 gives "1" and field 4 gives "5". If several fields
    // hold the item, all of them are limited but the last one decides the view. The record and the
    // stored option are both written so that they agree.
    config->active_statistics_view = long_to_text(ctx, field + 1);
    set_string_option(ctx, "active_statistics_view", 0, config->active_statistics_view.c_str());
    PROPAGATE(ctx);
  }
}

void normalize_configuration_mode(thread_struct* ctx) {
  config_struct* config = ctx->config;
  if (config->action == ConfigAction::Unknown) {
    RAISE_ERROR(ctx, "{ERROR_CONFIG_MODE}", config->configuration_mode);
    return;
  }
  // Nothing is written when the text already is the action's name; another spelling of the same
  // action is replaced by that name.
  if (config->configuration_mode == config_action_name(config->action)) return;
  (void)set_configuration_action(ctx, config->action, ActionSpelling::Name);  // pending for the caller
}

// Slashes are added just where they are absent, so a repeated call changes nothing, and empty
// values stay empty.
void add_trailing_slashes(thread_struct* ctx) {
  config_struct* config = ctx->config;
  sstring info_dir = get_log_analysis_info_dir();
  if (!info_dir.empty() && !info_dir.ends_with('/')) set_log_analysis_info_dir(info_dir + "/");
  append_slash_if_missing(config->statistics_directory_path);
  append_slash_if_missing(config->statistics_url_base);
}

// Appends to out instead of replacing it. The content is gathered separately and added after the
// whole file has been read, so a failed read leaves out as it was.
void read_file_into_string(thread_struct* ctx, sstring& out, const sstring& path) {
  // On Linux fopen can open a directory for reading and the failure shows up at the first read, so
  // directories are caught here with their own message.
  if (is_directory(ctx, path.c_str())) {
    RAISE_ERROR(ctx, "{ERROR_FILE_IS_DIRECTORY}", path);
    return;
  }
  FILE* file = fopen(path.c_str(), "r");
  std::string content;
  bool read = file != nullptr;
  // Saved at once for a failed fopen, because later library calls may change errno.
  int reason = errno;
  if (file) {
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, file)) > 0) content.append(block, n);
    // fread returns 0 both at the end of the file and on an error; ferror tells the two apart. The
    // reason is saved before fclose, which may overwrite errno.
    read = !ferror(file);
    reason = errno;
    fclose(file);
  }
  if (!read) {
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}", path, errno_text(reason));
    return;
  }
  if (!content.empty()) out += sstring(content.data(), int(content.size()));
}
