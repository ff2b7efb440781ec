// config_struct: the configuration record of one unit of work (the main run, one
// web request, the periodic thread, a resident configuration): the option
// commands and the runtime value of each option (stored when the option runs,
// see the option registry), the lists that configuration text builds, and the
// log-field lookups on its log-field list.
// No lock: the owning thread loads and derives it; the import workers of the same
// unit of work only read it. It owns every object its lists and pointers hold.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "config/config_action.h"
#include "core/debug_output.h"
#include "core/sstring.h"

struct thread_struct;
struct globals_struct;
class ConfigCommand;
class TreeObject;
class LogFieldInfo;
class PageDescriptor;
struct FieldModel;

// One entry of the record of processed log data.
struct SeenDataRecord {
  sstring checksum;                // 32 lowercase hexadecimal digits
  unsigned checksum_size = 0;      // 1 to 16384
  uint64_t bytes_processed = 0;     // 64-bit: logs of 4 GiB and more
};

// The font of one statistics text type (reports/statistics_fonts): a face
// list (empty: none), an HTML size step, bold, italics and a colour written
// after "#" as it stands.
struct StatisticsFont {
  sstring face;
  int size = 0;
  bool bold = false;
  bool italics = false;
  sstring color;
};

// A page descriptor is made and released by the report pages; its maker gives
// the release function with it.
using PageDescriptorOwner = std::unique_ptr<PageDescriptor, void (*)(PageDescriptor*)>;

// A number no record of the process had: see config_struct::options_version.
uint64_t new_options_version();

// What a derived setting was last computed from (database/post_config).
struct DerivedFrom {
  uint64_t options_version = 0;  // 0: not computed yet
  const FieldModel* field_model = nullptr;
};

struct config_struct {
  config_struct();
  ~config_struct();
  config_struct(const config_struct&) = delete;
  config_struct& operator=(const config_struct&) = delete;

  int converting_older_layout = 0;  // a list section met the older numbered layout
  int max_resident_configurations = 0;
  int maximum_number_of_threads = 0;
  int automatically_update_when_older_than = 0;  // seconds
  sstring ip_numbers_cache_file;
  sstring smtp_server_hostname;
  sstring return_address;
  sstring actions_email_address;
  sstring view_email_address;
  sstring view_to_send_by_email;
  sstring view_email_subject;
  sstring running_statistics_url;
  sstring logout_url;
  int server_side_include_mode = 0;
  sstring log_to_write_pathname;
  sstring write_log_entry_for_page;
  int generate_image = 0;
  sstring config_name;
  int look_up_ip_numbers = 0;
  sstring dns_server;
  sstring secondary_dns_server;
  int use_tcp_for_dns = 0;
  int maximum_simultaneous_dns_lookups = 0;
  int look_up_ip_numbers_before_filtering = 0;
  int dns_timeout = 0;
  int log_entry_pool_size = 0;
  int never_look_up_ip_numbers = 0;
  int only_look_up_log_ip_numbers = 0;
  int use_3d_graphs = 0;
  double light_direction_vector[3] = {0, 0, 0};  // x, y, z; normalised after loading
  int temporary_files_lifespan = 0;
  int web_server = 0;
  int web_server_port = 0;  // 0 when running as a CGI program
  sstring trusted_hosts;
  sstring authentication_command_line;
  sstring cgi_directory;
  int show_full_operating_system_details_in_errors = 0;
  int show_logo_in_administrative_header = 0;
  unsigned char administrative_bar_color[3] = {0, 0, 0};  // RGB
  sstring log_field_separator;
  int european_dates = 0;
  int parse_only_with_filters = 0;
  int share_bar_box_images = 0;
  sstring entry_name;
  sstring language_module_pathname;
  sstring expire_database_data;
  sstring internal_scratch_option;
  sstring expanded_edit_limits_items;
  sstring expanded_session_paths;
  sstring master_process_id;
  sstring generate_html_to_directory;
  int generate_html_click_depth = 0;
  int page_hits_link_cutoff = 0;
  int require_password = 0;
  sstring config_view_statistics_password;
  sstring command_line_password;
  sstring database_directory;
  double maximum_visitor_memory_usage = 0;  // bytes
  // Unix permission bits. Until their options run they hold the built-in
  // defaults, so nothing made before that is world-writable.
  int default_permissions = 0644;
  int database_file_permissions = 0644;
  int database_directory_permissions = 01755;
  int configuration_file_permissions = 0600;
  int configuration_directory_permissions = 01755;
  int temporary_config_file_permissions = 0700;
  int default_configuration_file_permissions = 0600;
  int password_file_permissions = 0600;
  int image_file_permissions = 0644;
  int image_directory_permissions = 0755;
  int server_directory_permissions = 0755;
  int log_analysis_info_directory_permissions = 01755;
  int print_subitems = 0;
  sstring print_subitems_field;  // the option's second argument
  sstring help_on;
  sstring show_configuration_status;
  PageDescriptorOwner filters_page_descriptor{nullptr, nullptr};  // parsed from filters
  sstring filters;
  sstring session_information_filters;
  int get_hits = 0;
  sstring get_hits_text;  // a get_hits value that is not a boolean
  sstring interview_page;
  sstring interview;
  int count_hits = 0;
  int count_page_views = 0;
  int count_bandwidth = 0;
  int count_visitors = 0;
  int track_session_information = 0;
  int tally_hits_on_directories_only = 0;
  int omit_ip_numbers_from_host_hierarchy = 0;
  int session_timeout = 0;       // seconds
  int max_session_duration = 0;  // seconds
  int database_freshness = 0;
  int prompt_before_erasing_database = 0;
  int force_database_reload = 0;
  int allow_empty_log_source = 0;
  sstring apparent_statistics_root;
  PageDescriptorOwner apparent_root_page_descriptor{nullptr, nullptr};
  int hash_table_starting_size = 0;
  int hash_table_surplus_factor = 0;
  int hash_table_expansion_factor = 0;
  int log_block_size = 0;  // at least 65536 once the option ran
  int hide_in_user_menu = 0;
  int show_docs_links_in_stats = 0;
  int generate_bookmark = 0;
  sstring reject_entries_before;
  int64_t reject_entries_before_time = 0;  // seconds since 1970, 0 when unset
  sstring reject_entries_after;
  int64_t reject_entries_after_time = 0;
  sstring read_from_config_file;
  sstring write_to_config_file;
  int skip_log_entries = 0;
  int skip_first_log_entries = 0;
  int filter_before_skipping = 0;
  int skip_processed_filenames_on_update = 0;
  VerboseMask verbose;  // DebugCategory mask
  int all_output_to_master_config = 0;
  int compact_tables = 0;
  int progress_page_interval = 0;
  int use_progress_bar = 0;
  int show_advanced_progress_info = 0;
  int use_multithreading = 0;
  int max_cpu_usage_percent = 0;
  int multithread_log_reading = 0;
  int log_parsing_threads = 0;
  int log_filtering_threads = 0;
  int database_feeding_threads = 0;
  int database_consolidating_threads = 0;
  int generate_path_reference_icons = 0;
  int show_full_instructions = 0;
  int show_hide_menus_affect_all_views = 0;
  sstring page_header;
  sstring page_footer;
  sstring page_header_file;
  sstring page_footer_file;
  sstring page_frame_command;
  int preprocess_headers_and_footers = 0;
  int optimize = 0;
  int optimize_items = 0;
  int calendar_month_columns = 0;
  int first_day_of_week = 0;
  int max_table_item_length = 0;
  int max_table_item_rows = 0;
  int sample_time_units = 0;
  int max_table_bar_length = 0;
  int table_bar_height = 0;
  sstring bar_unit_image;
  sstring left_bar_cap_image;
  sstring right_bar_cap_image;
  sstring hidden_views_url;
  unsigned char statistics_page_background_color[3] = {0, 0, 0};
  unsigned char view_sidebar_background_color[3] = {0, 0, 0};
  unsigned char bar_top_color[3] = {0, 0, 0};
  unsigned char bar_middle_color[3] = {0, 0, 0};
  unsigned char bar_bottom_color[3] = {0, 0, 0};
  unsigned char html_table_bar_color[3] = {0, 0, 0};
  unsigned char page_views_table_bar_color[3] = {0, 0, 0};
  unsigned char bandwidth_table_bar_color[3] = {0, 0, 0};
  unsigned char visitors_table_bar_color[3] = {0, 0, 0};
  unsigned char sessions_information_color[3] = {0, 0, 0};
  int place_view_menu_at_top = 0;
  sstring active_category;
  sstring active_statistics_view;
  int show_statistics_credit_in_information_banner = 0;
  int show_only_remote_user_configurations = 0;
  sstring administrative_remote_user;
  int pie_chart_width = 0;
  int pie_chart_height = 0;
  int pie_chart_depth = 0;
  int pie_chart_slice_minimum_degrees = 0;
  int use_tables_for_legend_squares = 0;
  int use_tables_for_table_bars = 0;
  int stretch_bar_unit = 0;
  int ignore_last_points_for_equation = 0;
  int date_line_graph_width = 0;
  int date_line_graph_height = 0;
  int date_bar_graph_height = 0;
  unsigned char date_line_graph_outline_color[3] = {0, 0, 0};
  unsigned char date_line_graph_equation_line_color[3] = {0, 0, 0};
  unsigned char date_line_graph_background_color[3] = {0, 0, 0};
  unsigned char date_line_graph_text_color[3] = {0, 0, 0};
  sstring date_offset;           // hours, a decimal number
  int date_offset_seconds = -1;  // -1 until the log-entry code computes it
  int use_regular_expressions_for_log_source = 0;
  int process_log_source_subdirectories = 0;
  sstring write_accepted_entries_to_log;
  sstring server_root;
  sstring server_hostname;
  sstring additional_server_hostnames;
  sstring log_analysis_info_directory;
  sstring log_analysis_info_path;  // the directory, cleaned
  sstring statistics_server_directory;
  sstring statistics_directory_path;  // local folder of generated images
  sstring statistics_server_url;
  sstring statistics_url_base;  // URL prefix of that folder
  sstring security_mode;
  int full_modify_access = 0;  // security_mode is "browse_and_modify"
  sstring configuration_mode;  // as given; the canonical action name once normalised
  ConfigAction action = ConfigAction::None;  // what configuration_mode names
  std::vector<LogFieldInfo*>* log_fields;  // owned; the index is the log field index
  sstring log_file_format;
  sstring log_data_type;
  sstring log_file_format_regular_expression;
  sstring log_format_autodetect_regular_expression;
  sstring log_format_description_string;
  sstring apache_log_format_description_string;
  sstring detail_level;
  int log_date_format_code = 0;
  int log_time_format_code = 0;
  sstring global_date_regular_expression;
  sstring global_date_filename_regular_expression;
  sstring default_log_date_year;
  int treat_brackets_as_quotes = 0;
  int common_log_format = 0;
  int ignore_format_lines = 0;
  std::vector<SeenDataRecord>* seen_data = nullptr;  // owned; null until loaded
  int max_pie_chart_slices = 0;
  // 3 x (max_pie_chart_slices + 1) bytes, slice n's RGB at 3 (n - 1); released by
  // the run clean-up, not by the destructor.
  unsigned char* pie_chart_slice_colors = nullptr;
  // Owned LogFilter objects (log_filters / lf and log_parsing_filters / lpf).
  std::vector<TreeObject*>* log_filters;
  std::vector<TreeObject*>* log_parsing_filters;
  std::vector<ConfigCommand*>* config_commands = nullptr;  // owned; made by the registry
  // Where each registry row's command sits in config_commands, kept by the
  // option lookups; rebuilt when the list is not the one it was made for.
  struct CommandIndex {
    const std::vector<ConfigCommand*>* list = nullptr;
    size_t size = 0;
    std::vector<int> position_of_row;  // -1: the list has no command of the row
    std::vector<int> without_row;      // positions of commands no row describes
  } command_index;
  // Renewed (new_options_version) each time an option is stored, a list
  // section read or the log fields changed (note_option_change): a setting
  // derived from the options is computed again only when it moved since.
  uint64_t options_version = new_options_version();
  DerivedFrom pie_chart_colors_from;
  DerivedFrom log_date_time_formats_from;
  std::vector<TreeObject*>* log_sources;  // owned LogSourceInfo objects
  std::vector<TreeObject*>* views;        // owned View objects (view_info / vi)
  // The statistics fonts by text-type name: empty until first used, then every
  // text type once (reports/statistics_fonts).
  std::map<sstring, StatisticsFont> statistics_fonts;
};

config_struct* create_config_struct();
// The options of config changed: a new options_version.
void note_option_change(config_struct* config);
void destroy_config_struct(config_struct* config);

// Log-field lookups on ctx->config (names compared byte for byte). "path" ends at
// "page" and "agent" at "browser", each created when missing; any other unknown
// name gives -1.
sstring log_field_name(thread_struct* ctx, int index);
int find_log_field_index(thread_struct* ctx, const sstring& name);
// The index of the field named name, a new field with that name when none.
int find_or_create_log_field_index(thread_struct* ctx, const sstring& name);
LogFieldInfo* find_or_create_log_field(thread_struct* ctx, const sstring& name);
int find_log_field_index_by_type(thread_struct* ctx, const sstring& type);
// The database field named name ("path" falls back to "page"), else -1.
int find_database_field_index(thread_struct* ctx, const sstring& name);
// The log field a database field is built from (index must be valid); -1 and
// null while no field model is installed.
int log_field_index_of_database_field(thread_struct* ctx, int index);
LogFieldInfo* log_field_of_database_field(thread_struct* ctx, int index);

