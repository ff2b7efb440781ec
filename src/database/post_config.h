// post_config: the settings derived from a loaded configuration: report folders
// and URLs, the database folder, the security flag, the server's host name, the
// pie-chart colours, the log date and time format codes, field labels, reject
// times, the field set-up after loading, the report page descriptors and the
// canonical action name. Each runs on the thread that owns the configuration
// record and takes no lock of its own. Errors follow the error convention.
#pragma once

#include "config/wizard_position.h"
#include "core/sstring.h"

struct thread_struct;
struct config_struct;

// Derives from the server path options (their runtime values in the record)
// log_analysis_info_path, statistics_directory_path and statistics_url_base
// (LogAnalysisInfo/WebServerRoot/ and "/" for a request of the built-in web
// server), cgi_directory, database_directory (LogAnalysisInfo/Databases/ + the
// config name made one safe folder name), the field model's database folder, and
// server_root without its final "/". With live output it also sets the image
// folder and URL ("picts/") and creates both folders, silently on failure.
void derive_server_paths(thread_struct* ctx);
// The database folder of a profile that names none (LogAnalysisInfo/Databases/
// + the config name made one safe folder name); empty without a name.
sstring default_database_directory(const config_struct* config);
// Threading is fixed once, by the first call from the main context at start-up:
// when use_multithreading is off then, no thread is ever started. Later calls,
// and calls from request contexts, change nothing.
void apply_use_multithreading(thread_struct* ctx);
// full_modify_access from security_mode: 1 for "browse_and_modify", 0 for
// "browse_and_modify_limited" and "browse_only"; {ERROR_SECURITY_MODE} (PARAM1
// the value) for anything else.
void parse_security_mode(thread_struct* ctx);
// The globals' server host: server_hostname, else this machine's IP number while
// still uncomputed. Running as a CGI program (HTTP_USER_AGENT set) makes
// web_server_port 0.
void derive_server_hostname(thread_struct* ctx);
// Normalises light_direction_vector ((-1, 0, 0) when it is 0) and rebuilds
// pie_chart_slice_colors, 3 bytes per slice from 1 to max_pie_chart_slices,
// from the pie_chart_slice_color commands; other slice numbers are ignored.
void setup_pie_chart_colors(thread_struct* ctx);
// derive_server_paths, then log_date_format_code and log_time_format_code
// ({ERROR_LOG_DATE_FORMAT} / {ERROR_LOG_TIME_FORMAT} with PARAM1 the text for an
// unknown format, which stops the rest), the FIELD_NAME_ and FIELD_DESCRIPTION_
// language variables of log fields that have none, and the reject times
// (decoded date texts; 0 when unset, at most the last representable second).
void setup_log_date_time_formats(thread_struct* ctx);
// The code of a log_date_format / log_time_format text (exact match), -1 when
// the text names no format.
int log_date_format_code_of(const char* text);
int log_time_format_code_of(const char* text);
// The field set-up after loading, only when ctx's globals record owns the field
// model: derived log fields (unless position is on a setup wizard's page),
// cross-reference groups from a posted matrix, setup_log_date_time_formats,
// and for the request parameter cgionly_track_individual_hosts "t" the
// standard database fields with the host field reaching down to individual
// hosts. False with the error pending when a step failed.
[[nodiscard]] bool apply_track_individual_hosts(thread_struct* ctx, const WizardPosition& position);
// apply_track_individual_hosts, then setup_log_date_time_formats where the
// field set-up does not compute them (ctx's globals do not own the field
// model).
[[nodiscard]] bool set_up_fields_and_formats(thread_struct* ctx, const WizardPosition& position);
// Rebuilds the cross-reference groups when a matrix was posted and ctx's globals
// record owns the field model.
void rebuild_xref_groups_if_needed(thread_struct* ctx);
// The settings a road may need fresh more than once: each remembers what it
// was last computed from (config_struct::DerivedFrom).
enum DerivedSetting : unsigned {
  PIE_CHART_COLORS = 1,       // setup_pie_chart_colors
  LOG_DATE_TIME_FORMATS = 2,  // setup_log_date_time_formats
};
// Computes each of settings (DerivedSetting bits) again unless it was last
// computed from the options as they are now (options_version) and the
// globals' field model: a caller that needs them fresh asks here, and pays
// nothing when nothing changed since.
[[nodiscard]] bool refresh_derived_settings(thread_struct* ctx, unsigned settings);
// Deletes a secondary run output stream (neither the one open_run_output made
// nor standard output) and makes the primary one current again: the stream
// open_run_output made, or standard output when it has not run.
void restore_primary_output(thread_struct* ctx);
// Initialises the profile's database when needed, rebuilds the record's
// apparent-root and filters page descriptors from apparent_statistics_root and
// filters, and when the globals carry a limit item, limits every database field
// holding that item to it, making the view of the last such field active
// ("asv" + its number).
void set_active_view_from_limit(thread_struct* ctx);
// configuration_mode becomes the canonical name of its action (the option is set
// to it when it differs); {ERROR_CONFIG_MODE} with PARAM1 the value when it names
// no action.
void normalize_configuration_mode(thread_struct* ctx);
// "/" at the end of the LogAnalysisInfo folder, statistics_directory_path and
// statistics_url_base when they are not empty and lack one.
void add_trailing_slashes(thread_struct* ctx);
// Appends the whole file to out. {ERROR_FILE_IS_DIRECTORY} for a folder,
// {ERROR_READ_FILE} when it cannot be opened or read; PARAM1 = path, PARAM2 =
// the reason.
void read_file_into_string(thread_struct* ctx, sstring& out, const sstring& path);
