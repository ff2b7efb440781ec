// The table of options and its registration, and the run of the built-in
// default configuration text. The table is the order of the command list: name
// lookups take the first match, written files follow it within each category.
// No lock: called by the thread that owns the configuration record.
#include "config/config_defaults.h"

#include <iterator>
#include <limits>
#include <span>

#include "core/builtin_data.h"
#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/keyword_tables.h"
#include "core/output.h"
#include "config/read_config_file.h"
#include "core/thread_struct.h"

namespace {

enum class ValueKind : unsigned char { Bool, True, Long, Bytes, Text, Pathname, Permissions };

struct ValueSpec {
  ValueKind kind;
  int minimum = 0;  // Long only
  int maximum = 0;
};

constexpr int NO_MINIMUM = CONFIG_LONG_NO_MINIMUM;
constexpr int NO_MAXIMUM = CONFIG_LONG_NO_MAXIMUM;

constexpr ValueSpec kBool[] = {{ValueKind::Bool}};
constexpr ValueSpec kTrue[] = {{ValueKind::True}};
constexpr ValueSpec kText[] = {{ValueKind::Text}};
constexpr ValueSpec kPath[] = {{ValueKind::Pathname}};
constexpr ValueSpec kPermissions[] = {{ValueKind::Permissions}};
constexpr ValueSpec kBytes[] = {{ValueKind::Bytes}};
constexpr ValueSpec kCount[] = {{ValueKind::Long, 0, NO_MAXIMUM}};
constexpr ValueSpec kPositive[] = {{ValueKind::Long, 1, NO_MAXIMUM}};
constexpr ValueSpec kPercent[] = {{ValueKind::Long, 1, 100}};
constexpr ValueSpec kDegrees[] = {{ValueKind::Long, 0, 360}};
constexpr ValueSpec kMonths[] = {{ValueKind::Long, 1, 12}};
constexpr ValueSpec kWeekday[] = {{ValueKind::Long, 1, 7}};
constexpr ValueSpec kTenths[] = {{ValueKind::Long, 1, 9}};
constexpr ValueSpec kColor[] = {
    {ValueKind::Long, 0, 255}, {ValueKind::Long, 0, 255}, {ValueKind::Long, 0, 255}};
constexpr ValueSpec kVector[] = {{ValueKind::Long, NO_MINIMUM, NO_MAXIMUM},
                                 {ValueKind::Long, NO_MINIMUM, NO_MAXIMUM},
                                 {ValueKind::Long, NO_MINIMUM, NO_MAXIMUM}};
constexpr ValueSpec kBoolAndText[] = {{ValueKind::Bool}, {ValueKind::Text}};
// Slice number, then red, green and blue.
constexpr ValueSpec kSliceColor[] = {{ValueKind::Long, 0, NO_MAXIMUM},
                                     {ValueKind::Long, 0, 255},
                                     {ValueKind::Long, 0, 255},
                                     {ValueKind::Long, 0, 255}};
// Never read: the executor hands the option to the log field list reader.
constexpr ValueSpec kLogFieldIndex[] = {{ValueKind::Long, 0, NO_MAXIMUM},
                                        {ValueKind::Text},
                                        {ValueKind::Text},
                                        {ValueKind::Text},
                                        {ValueKind::Long, 0, NO_MAXIMUM},
                                        {ValueKind::Long, 0, NO_MAXIMUM},
                                        {ValueKind::Text},
                                        {ValueKind::Bool},
                                        {ValueKind::Bool},
                                        {ValueKind::Text},
                                        {ValueKind::Text},
                                        {ValueKind::Text},
                                        {ValueKind::Text}};
// Text type, face, size, bold, italics, colour.
constexpr ValueSpec kStatisticsFont[] = {
    {ValueKind::Text}, {ValueKind::Text}, {ValueKind::Long, NO_MINIMUM, NO_MAXIMUM},
    {ValueKind::Bool}, {ValueKind::Bool}, {ValueKind::Text}};
// The list sections take no values of their own.
constexpr std::span<const ValueSpec> kNone;

constexpr int UNSAVED = 1;    // a template or a list handle: never written or checked
constexpr int PROTECTED = 2;  // a CGI query may change it only as the administrator

struct OptionRow {
  const char* long_name;
  const char* short_name;
  std::span<const ValueSpec> values;
  int category;
  int group;  // option group; pie_chart_slice_color instances are found by it
  int flags;
};

// One row per option, in registration order.
constexpr OptionRow kOptions[] = {
    // global preference options
    {"log_analysis_info_directory", "laid", kPath, CATEGORY_COMMANDLINE, 3, 0},
    {"statistics_server_directory", "ssd", kPath, CATEGORY_COMMANDLINE, 3, 0},
    {"statistics_server_url", "ssu", kText, CATEGORY_COMMANDLINE, 3, 0},
    {"security_mode", "sm", kText, CATEGORY_COMMANDLINE, 3, 0},
    {"web_server", "ws", kBool, CATEGORY_COMMANDLINE, 0, 0},
    {"web_server_port", "wsp", kCount, CATEGORY_GLOBAL_SERVER, 17, PROTECTED},
    {"max_resident_configurations", "mrc", kCount, CATEGORY_GLOBAL_MISC, 17, 0},
    {"maximum_number_of_threads", "mnot", kCount, CATEGORY_GLOBAL_MISC, 17, 0},
    {"temporary_files_lifespan", "tfl", kCount, CATEGORY_GLOBAL_MISC, 5, 0},
    {"trusted_hosts", "th", kText, CATEGORY_GLOBAL_SECURITY, 17, PROTECTED},
    {"authentication_command_line", "acl", kText, CATEGORY_GLOBAL_SECURITY, 17, PROTECTED},
    {"show_full_operating_system_details_in_errors", "sfosdie", kBool, CATEGORY_GLOBAL_SECURITY, 17,
     PROTECTED},
    {"cgi_directory", "cd", kText, CATEGORY_GLOBAL_SERVER, 17, PROTECTED},
    {"max_cpu_usage_percent", "mcup", kPercent, CATEGORY_GLOBAL_MISC, 5, 0},
    {"language_module_pathname", "lmp", kText, CATEGORY_GLOBAL_MISC, 17, 0},
    {"use_multithreading", "um", kBool, CATEGORY_GLOBAL_MISC, 5, 0},
    {"never_look_up_ip_numbers", "nluin", kTrue, CATEGORY_GLOBAL_MISC, 17, 0},
    {"only_look_up_log_ip_numbers", "olulin", kTrue, CATEGORY_GLOBAL_MISC, 17, 0},
    {"show_only_remote_user_configurations", "soruc", kBool, CATEGORY_GLOBAL_SECURITY, 17, 0},
    {"administrative_remote_user", "aru", kText, CATEGORY_GLOBAL_SECURITY, 17, 0},
    {"default_permissions", "dp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17, 0},
    {"database_file_permissions", "dfp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17, 0},
    {"database_directory_permissions", "ddp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17, 0},
    {"configuration_file_permissions", "cfp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17, 0},
    {"configuration_directory_permissions", "cdp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17, 0},
    {"temporary_config_file_permissions", "tcfp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17, 0},
    {"default_configuration_file_permissions", "dcfp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17,
     0},
    {"password_file_permissions", "pfp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17, 0},
    {"image_file_permissions", "ifp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17, 0},
    {"image_directory_permissions", "idp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17, 0},
    {"server_directory_permissions", "sdp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17, 0},
    {"log_analysis_info_directory_permissions", "laidp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17,
     0},
    {"server_hostname", "sh", kText, CATEGORY_GLOBAL_SERVER, 0, 0},
    {"show_logo_in_administrative_header", "sliah", kBool, CATEGORY_GLOBAL_MISC, 17, PROTECTED},
    {"administrative_bar_color", "abc", kColor, CATEGORY_GLOBAL_MISC, 5, 0},
    // log filter options
    {"date_offset", "do", kText, CATEGORY_FILTER, 4, 0},
    {"log_parsing_filters", "lpf", kNone, CATEGORY_LOGFORMAT, 8, 0},
    {"log_filters", "lf", kNone, CATEGORY_FILTER, 7, 0},
    {"skip_log_entries", "sle", kCount, CATEGORY_FILTER, 17, 0},
    {"skip_first_log_entries", "sfle", kCount, CATEGORY_FILTER, 17, 0},
    {"skip_processed_filenames_on_update", "spfou", kBool, CATEGORY_FILTER, 17, 0},
    {"filter_before_skipping", "fbs", kBool, CATEGORY_FILTER, 17, 0},
    {"reject_entries_before", "reb", kText, CATEGORY_FILTER, 17, 0},
    {"reject_entries_after", "rea", kText, CATEGORY_FILTER, 17, 0},
    // server root option
    {"server_root", "sr", kText, CATEGORY_LOGINFO, 0, 0},
    // log source options
    {"log_field_info", "lfi", kNone, CATEGORY_LOGFIELD, 9, PROTECTED},
    {"log_source_type", "lst", kText, CATEGORY_OBSOLETE, 9, 0},
    {"log_source_url", "lsu", kText, CATEGORY_LOGSOURCE, 0, PROTECTED},
    {"log_pathname", "lp", kPath, CATEGORY_OBSOLETE, 0, PROTECTED},
    {"log_regular_expression_directory", "lred", kPath, CATEGORY_OBSOLETE, 0, PROTECTED},
    {"log_filename_regular_expression", "lfre", kText, CATEGORY_OBSOLETE, 0, PROTECTED},
    {"use_regular_expressions_for_log_source", "urefls", kBool, CATEGORY_OBSOLETE, 0, 0},
    {"log_source_ftp_server", "lsfs", kText, CATEGORY_OBSOLETE, 0, PROTECTED},
    {"log_source_ftp_username", "lsfu", kText, CATEGORY_OBSOLETE, 0, PROTECTED},
    {"log_source_ftp_password", "lsfp", kText, CATEGORY_OBSOLETE, 0, PROTECTED},
    {"log_source_ftp_directory", "lsfd", kText, CATEGORY_OBSOLETE, 0, PROTECTED},
    {"log_source_ftp_filename", "lsff", kText, CATEGORY_OBSOLETE, 0, PROTECTED},
    {"log_command", "lc", kText, CATEGORY_OBSOLETE, 0, PROTECTED},
    {"process_log_source_subdirectories", "plss", kBool, CATEGORY_OBSOLETE, 9, 0},
    {"log_file_format", "lff", kText, CATEGORY_LOGFORMAT, 9, 0},
    {"log_data_type", "ldt", kText, CATEGORY_LOGFORMAT, 9, 0},
    {"log_file_format_regular_expression", "lffre", kText, CATEGORY_LOGFORMAT, 9, 0},
    {"log_format_autodetect_regular_expression", "lfare", kText, CATEGORY_LOGFORMAT, 9, 0},
    {"log_format_description_string", "lfds", kText, CATEGORY_LOGFORMAT, 9, 0},
    {"apache_log_format_description_string", "alfds", kText, CATEGORY_LOGFORMAT, 9, 0},
    {"global_date_regular_expression", "gdre", kText, CATEGORY_LOGFORMAT, 9, 0},
    {"global_date_filename_regular_expression", "gdfre", kText, CATEGORY_LOGFORMAT, 9, 0},
    {"default_log_date_year", "dldy", kText, CATEGORY_LOGFORMAT, 9, 0},
    {"detail_level", "dl", kText, CATEGORY_INTERNAL, 9, 0},
    {"log_field_index", "lfi", kLogFieldIndex, CATEGORY_LOGFIELD, 14, UNSAVED},
    {"log_date_format", "ldf", kText, CATEGORY_LOGFORMAT, 9, 0},
    {"log_time_format", "ltf", kText, CATEGORY_LOGFORMAT, 9, 0},
    {"treat_brackets_as_quotes", "tbaq", kBool, CATEGORY_LOGFORMAT, 9, 0},
    {"common_log_format", "clf", kBool, CATEGORY_LOGFORMAT, 9, 0},
    {"parse_only_with_filters", "powf", kBool, CATEGORY_LOGFORMAT, 9, 0},
    {"ignore_format_lines", "ifl", kBool, CATEGORY_FILTER, 9, 0},
    {"log_field_separator", "lfs", kText, CATEGORY_LOGFORMAT, 9, 0},
    {"european_dates", "ed", kTrue, CATEGORY_OBSOLETE, 9, 0},
    {"write_accepted_entries_to_log", "waetl", kPath, CATEGORY_LOGINFO, 0, PROTECTED},
    {"log_entry_pool_size", "leps", kPositive, CATEGORY_LOGINFO, 0, PROTECTED},
    // run control options
    {"configuration_mode", "cm", kText, CATEGORY_COMMANDLINE, 17, 0},
    {"entry_name", "en", kText, CATEGORY_LOGINFO, 17, 0},
    {"filters", "f", kText, CATEGORY_COMMANDLINE, 17, 0},
    {"session_information_filters", "sif", kText, CATEGORY_COMMANDLINE, 17, 0},
    {"get_hits", "gh", kBool, CATEGORY_COMMANDLINE, 17, UNSAVED},
    {"print_subitems", "ps", kBoolAndText, CATEGORY_COMMANDLINE, 17, 0},
    {"log_block_size", "lbs", kPositive, CATEGORY_DATABASE, 17, 0},
    {"generate_bookmark", "gb", kBool, CATEGORY_INTERNAL, 17, 0},
    {"internal_scratch_option", "iso", kText, CATEGORY_INTERNAL, 17, 0},
    {"expanded_edit_limits_items", "eeli", kText, CATEGORY_INTERNAL, 17, 0},
    {"expanded_session_paths", "esp", kText, CATEGORY_INTERNAL, 17, 0},
    {"master_process_id", "mpi", kText, CATEGORY_INTERNAL, 17, 0},
    {"place_view_menu_at_top", "pvmat", kBool, CATEGORY_STATSSHOW, 2, 0},
    // command line options
    {"read_from_config_file", "rfcf", kText, CATEGORY_COMMANDLINE, 5, 0},
    {"write_to_config_file", "wtcf", kText, CATEGORY_COMMANDLINE, 5, PROTECTED},
    {"config_name", "cn", kText, CATEGORY_INTERNAL, 5, PROTECTED},
    {"help_on", "ho", kText, CATEGORY_COMMANDLINE, 5, 0},
    {"use_progress_bar", "upb", kBool, CATEGORY_OUTPUT, 5, 0},
    {"show_advanced_progress_info", "sapi", kBool, CATEGORY_OUTPUT, 5, 0},
    {"progress_page_interval", "ppi", kPositive, CATEGORY_OUTPUT, 5, 0},
    {"verbose", "v", kText, CATEGORY_COMMANDLINE, 5, 0},
    {"all_output_to_master_config", "aotmc", kBool, CATEGORY_COMMANDLINE, 5, 0},
    {"generate_html_to_directory", "ghtd", kPath, CATEGORY_OUTPUT, 5, 0},
    {"generate_html_click_depth", "ghcd", kCount, CATEGORY_OBSOLETE, 5, 0},
    {"page_hits_link_cutoff", "phlc", kCount, CATEGORY_OUTPUT, 5, 0},
    {"show_configuration_status", "scs", kText, CATEGORY_INTERNAL, 5, 0},
    // date graph options
    {"date_line_graph_height", "dlgh", kPositive, CATEGORY_STATSSIZES, 4, 0},
    {"date_bar_graph_height", "dbgh", kPositive, CATEGORY_STATSSIZES, 4, 0},
    {"date_line_graph_width", "dlgw", kPositive, CATEGORY_STATSSIZES, 4, 0},
    {"date_line_graph_background_color", "dlgbc", kColor, CATEGORY_STATSCOLORS, 4, 0},
    {"date_line_graph_equation_line_color", "dlgelc", kColor, CATEGORY_STATSCOLORS, 4, 0},
    {"date_line_graph_outline_color", "dlgoc", kColor, CATEGORY_STATSCOLORS, 4, 0},
    {"date_line_graph_text_color", "dlgtc", kColor, CATEGORY_STATSCOLORS, 4, 0},
    {"use_tables_for_legend_squares", "utfls", kBool, CATEGORY_OBSOLETE, 5, 0},
    {"pie_chart_slice_color", "pcsc", kSliceColor, CATEGORY_STATSCOLORS, 11, UNSAVED},
    // pie chart options
    {"ignore_last_points_for_equation", "ilpfe", kCount, CATEGORY_STATSMISC, 4, 0},
    {"pie_chart_slice_minimum_degrees", "pcsmd", kDegrees, CATEGORY_STATSSIZES, 4, 0},
    {"max_pie_chart_slices", "mpcs", kPositive, CATEGORY_STATSSIZES, 4, 0},
    {"pie_chart_height", "pch", kPositive, CATEGORY_STATSSIZES, 4, 0},
    {"pie_chart_width", "pcw", kPositive, CATEGORY_STATSSIZES, 4, 0},
    {"pie_chart_depth", "pcd", kPositive, CATEGORY_STATSSIZES, 4, 0},
    {"light_direction_vector", "ldv", kVector, CATEGORY_STATSMISC, 3, 0},
    {"use_3d_graphs", "u3g", kBool, CATEGORY_OBSOLETE, 3, 0},
    // table options
    {"table_bar_height", "tbh", kPositive, CATEGORY_STATSSIZES, 3, 0},
    {"max_table_item_length", "mtil", kPositive, CATEGORY_STATSSIZES, 3, 0},
    {"max_table_item_rows", "mtir", kPositive, CATEGORY_STATSSIZES, 3, 0},
    {"sample_time_units", "stu", kPositive, CATEGORY_STATSSIZES, 3, 0},
    {"calendar_month_columns", "cmc", kMonths, CATEGORY_STATSSIZES, 3, 0},
    {"first_day_of_week", "fdow", kWeekday, CATEGORY_STATSSIZES, 3, 0},
    {"max_table_bar_length", "mtbl", kPositive, CATEGORY_STATSSIZES, 3, 0},
    {"compact_tables", "ct", kBool, CATEGORY_STATSMISC, 3, 0},
    {"use_tables_for_table_bars", "utftb", kBool, CATEGORY_OBSOLETE, 5, 0},
    {"stretch_bar_unit", "sbu", kBool, CATEGORY_OBSOLETE, 5, 0},
    {"generate_path_reference_icons", "gpri", kBool, CATEGORY_STATSSHOW, 3, 0},
    {"bar_bottom_color", "bbc", kColor, CATEGORY_OBSOLETE, 3, 0},
    {"bar_middle_color", "bmc", kColor, CATEGORY_OBSOLETE, 3, 0},
    {"bar_top_color", "btc", kColor, CATEGORY_OBSOLETE, 3, 0},
    {"html_table_bar_color", "tbc", kColor, CATEGORY_STATSCOLORS, 3, 0},
    {"page_views_table_bar_color", "pvtbc", kColor, CATEGORY_STATSCOLORS, 3, 0},
    {"bandwidth_table_bar_color", "btbc", kColor, CATEGORY_STATSCOLORS, 3, 0},
    {"visitors_table_bar_color", "vtbc", kColor, CATEGORY_STATSCOLORS, 3, 0},
    {"sessions_information_color", "sic", kColor, CATEGORY_STATSCOLORS, 3, 0},
    {"bar_unit_image", "bui", kPath, CATEGORY_OBSOLETE, 3, 0},
    {"right_bar_cap_image", "rbci", kPath, CATEGORY_OBSOLETE, 3, 0},
    {"left_bar_cap_image", "lbci", kPath, CATEGORY_OBSOLETE, 3, 0},
    {"view_info", "vi", kText, CATEGORY_STATSVIEWS, 3, 0},
    {"statistics_font", "sf", kStatisticsFont, CATEGORY_STATSFONTS, 3, 0},
    // page look options
    {"page_header", "ph", kText, CATEGORY_HEADER, 10, 0},
    {"page_header_file", "phf", kPath, CATEGORY_HEADER, 10, PROTECTED},
    {"page_footer", "pf", kText, CATEGORY_HEADER, 10, 0},
    {"page_footer_file", "pff", kPath, CATEGORY_HEADER, 10, PROTECTED},
    {"page_frame_command", "pfc", kText, CATEGORY_HEADER, 10, PROTECTED},
    {"preprocess_headers_and_footers", "phaf", kBool, CATEGORY_HEADER, 10, 0},
    {"statistics_page_background_color", "spbc", kColor, CATEGORY_STATSCOLORS, 4, 0},
    {"view_sidebar_background_color", "vsbc", kColor, CATEGORY_STATSCOLORS, 4, 0},
    {"hidden_views_url", "hvu", kText, CATEGORY_STATSMISC, 4, 0},
    // database options
    {"database_directory", "dd", kPath, CATEGORY_DATABASE, 17, PROTECTED},
    {"prompt_before_erasing_database", "pbed", kBool, CATEGORY_DATABASE, 17, 0},
    {"force_database_steal", "fds", kBool, CATEGORY_OBSOLETE, 17, 0},
    {"force_database_reload", "fdr", kBool, CATEGORY_OBSOLETE, 17, 0},
    {"allow_empty_log_source", "aels", kBool, CATEGORY_DATABASE, 17, 0},
    {"multithread_log_reading", "mlr", kBool, CATEGORY_INTERNAL, 5, 0},
    {"log_parsing_threads", "lpt", kPositive, CATEGORY_INTERNAL, 5, 0},
    {"log_filtering_threads", "lft", kPositive, CATEGORY_INTERNAL, 5, 0},
    {"database_feeding_threads", "dft", kPositive, CATEGORY_INTERNAL, 5, 0},
    {"database_consolidating_threads", "dct", kPositive, CATEGORY_INTERNAL, 5, 0},
    {"database_write_buffer_size", "dwbs", kBytes, CATEGORY_DATABASE, 17, 0},
    {"maximum_visitor_memory_usage", "mvmu", kBytes, CATEGORY_DATABASE, 17, 0},
    {"database_read_cache_size", "drcs", kCount, CATEGORY_DATABASE, 17, 0},
    {"database_disk_write_buffer_size", "ddwbs", kBytes, CATEGORY_DATABASE, 17, 0},
    {"maximum_session_memory_usage", "msmu", kBytes, CATEGORY_DATABASE, 17, 0},
    {"automatically_update_when_older_than", "auwot", kCount, CATEGORY_DATABASE, 5, 0},
    {"database_freshness", "df", kCount, CATEGORY_DATABASE, 17, 0},
    {"database_access_chunk_size", "dacs", kPositive, CATEGORY_DATABASE, 17, 0},
    {"hash_table_starting_size", "htss", kPositive, CATEGORY_DATABASE, 17, 0},
    {"hash_table_surplus_factor", "htsf", kTenths, CATEGORY_DATABASE, 17, 0},
    {"hash_table_expansion_factor", "htef", kPositive, CATEGORY_DATABASE, 17, 0},
    {"num_database_segments", "nds", kPositive, CATEGORY_DATABASE, 17, PROTECTED},
    {"num_database_fields", "ndf", kPositive, CATEGORY_OBSOLETE, 17, PROTECTED},
    {"count_hits", "ch", kBool, CATEGORY_STRUCTURE, 17, PROTECTED},
    {"count_page_views", "cpv", kBool, CATEGORY_STRUCTURE, 17, PROTECTED},
    {"count_bandwidth", "cb", kBool, CATEGORY_STRUCTURE, 17, PROTECTED},
    {"count_visitors", "cv", kBool, CATEGORY_STRUCTURE, 17, PROTECTED},
    {"track_session_information", "tsi", kBool, CATEGORY_STRUCTURE, 17, PROTECTED},
    {"tally_hits_on_directories_only", "thodo", kBool, CATEGORY_STRUCTURE, 17, PROTECTED},
    {"omit_ip_numbers_from_host_hierarchy", "oinfhh", kBool, CATEGORY_STRUCTURE, 17, PROTECTED},
    {"session_timeout", "st", kPositive, CATEGORY_STATSMISC, 17, 0},
    {"max_session_duration", "msd", kPositive, CATEGORY_STATSMISC, 17, 0},
    {"apparent_statistics_root", "asr", kText, CATEGORY_SECURITY, 17, PROTECTED},
    {"expire_database_data", "edd", kText, CATEGORY_DATABASE, 17, 0},
    {"database_field_info", "dfi", kNone, CATEGORY_DATABASE_FIELDS, 13, PROTECTED},
    {"cross_reference_groups", "crg", kText, CATEGORY_XREFS, 17, PROTECTED},
    // interface state options
    {"show_full_instructions", "sfi", kTrue, CATEGORY_STATSSHOW, 2, 0},
    {"show_hide_menus_affect_all_views", "shmaav", kTrue, CATEGORY_STATSSHOW, 2, 0},
    {"show_statistics_credit_in_information_banner", "ssciib", kTrue, CATEGORY_STATSSHOW, 2, 0},
    {"active_category", "ac", kText, CATEGORY_INTERNAL, 2, 0},
    {"active_statistics_view", "asv", kText, CATEGORY_STATSMISC, 2, 0},
    {"interview_page", "ip", kText, CATEGORY_INTERNAL, 3, 0},
    {"interview", "i", kText, CATEGORY_INTERNAL, 3, 0},
    // dns and mail options
    {"look_up_ip_numbers", "luin", kTrue, CATEGORY_NETWORK, 17, 0},
    {"dns_server", "ds", kText, CATEGORY_NETWORK, 17, PROTECTED},
    {"secondary_dns_server", "sds", kText, CATEGORY_NETWORK, 17, PROTECTED},
    {"use_tcp_for_dns", "utfd", kTrue, CATEGORY_NETWORK, 17, PROTECTED},
    {"maximum_simultaneous_dns_lookups", "msdl", kPositive, CATEGORY_NETWORK, 17, PROTECTED},
    {"look_up_ip_numbers_before_filtering", "luinbf", kTrue, CATEGORY_NETWORK, 17, 0},
    {"dns_timeout", "dt", kCount, CATEGORY_NETWORK, 17, 0},
    {"ip_numbers_cache_file", "incf", kPath, CATEGORY_NETWORK, 17, 0},
    {"smtp_server_hostname", "ssh", kText, CATEGORY_NETWORK, 17, 0},
    {"return_address", "ra", kText, CATEGORY_NETWORK, 17, 0},
    {"actions_email_address", "aea", kText, CATEGORY_NETWORK, 17, 0},
    {"view_email_address", "vea", kText, CATEGORY_NETWORK, 17, 0},
    {"view_to_send_by_email", "vtsbe", kText, CATEGORY_NETWORK, 17, 0},
    {"view_email_subject", "ves", kText, CATEGORY_NETWORK, 17, 0},
    {"running_statistics_url", "rsu", kText, CATEGORY_NETWORK, 17, 0},
    // password options
    {"config_view_statistics_password", "cvsp", kText, CATEGORY_SECURITY, 17, 0},
    {"require_password", "rp", kBool, CATEGORY_SECURITY, 17, 0},
    {"command_line_password", "clp", kText, CATEGORY_COMMANDLINE, 17, 0},
    {"hide_in_user_menu", "hium", kBool, CATEGORY_SECURITY, 17, 0},
    {"show_docs_links_in_stats", "sdlis", kBool, CATEGORY_SECURITY, 17, 0},
    {"logout_url", "lu", kText, CATEGORY_GLOBAL_SECURITY, 17, 0},
    // server side include options
    {"server_side_include_mode", "ssim", kBool, CATEGORY_COMMANDLINE, 0, 0},
    {"generate_image", "gi", kBool, CATEGORY_COMMANDLINE, 0, 0},
    {"log_to_write_pathname", "ltwp", kPath, CATEGORY_COMMANDLINE, 0, 0},
    {"write_log_entry_for_page", "wlefp", kText, CATEGORY_COMMANDLINE, 0, 0},
    // optimization options
    {"optimize", "o", kBool, CATEGORY_STATSMISC, 1, 0},
    {"optimize_items", "oi", kBool, CATEGORY_STATSMISC, 1, 0},
    {"share_bar_box_images", "sbbi", kBool, CATEGORY_OBSOLETE, 1, 0},
};

static_assert(std::size(kOptions) == REGISTERED_OPTION_COUNT);

// A new value with its neutral initial content; null with the error pending
// when a text cannot be allocated.
ConfigVar* make_value(thread_struct* ctx, const ValueSpec& spec) {
  switch (spec.kind) {
    case ValueKind::Bool:
      return new ConfigBool(0);
    case ValueKind::True:
      return new ConfigBool(1);
    case ValueKind::Long:
      return new ConfigLong(0, spec.minimum, spec.maximum);
    case ValueKind::Bytes:
      return new ConfigBytes(0, 0, std::numeric_limits<double>::max());
    case ValueKind::Permissions:
      return new ConfigPermissions(0);
    case ValueKind::Text:
    case ValueKind::Pathname: {
      ConfigVar* value = spec.kind == ValueKind::Text
                             ? static_cast<ConfigVar*>(new ConfigString(ctx))
                             : new ConfigPathname(ctx);
      if (ctx->error_pending) {
        delete value;
        add_error_traceback(ctx, __FILE__, __LINE__);
        return nullptr;
      }
      return value;
    }
  }
  return nullptr;
}

}  // namespace

void register_all_config_commands(thread_struct* ctx) {
  config_struct* config = ctx->config;
  if (config->config_commands) {
    for (ConfigCommand* command : *config->config_commands) delete command;
    delete config->config_commands;
  }
  config->config_commands = new std::vector<ConfigCommand*>;
  config->config_commands->reserve(std::size(kOptions));
  for (const OptionRow& row : kOptions) {
    auto* command =
        new ConfigCommand((row.flags & UNSAVED) ? 0 : 1, (row.flags & PROTECTED) ? 1 : 0, row.group,
                          row.category, nullptr, row.long_name, row.short_name);
    register_config_command(ctx, command);
    for (const ValueSpec& spec : row.values) {
      ConfigVar* value = make_value(ctx, spec);
      PROPAGATE(ctx);
      command->add_argument(value);
    }
  }
}

void load_default_config(thread_struct* ctx) {
  const BuiltinFile* text = find_builtin_file("default_config");
  sstring config_text(text->data, int(text->size));
  run_config_text(ctx, config_text, "(default config)", CONFIG_MODE_DEFAULTS);
  PROPAGATE(ctx);
}
