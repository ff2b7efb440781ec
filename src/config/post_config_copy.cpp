// The copy of the option commands into the flat runtime options, as four tables
// read in order: each row names an option, how its value is read and the member
// that receives it. No lock: the record belongs to the calling thread.
#include "config/post_config_copy.h"

#include "config/config_struct.h"
#include "config/config_types.h"
#include "core/globals_struct.h"
#include "core/output.h"
#include "core/thread_struct.h"

namespace {

// Log data is read in blocks of log_block_size bytes; a line longer than a
// block cannot be read, so blocks are never smaller than this.
constexpr int MIN_LOG_BLOCK_SIZE = 65536;

// Selects the getter that reads a row's option and the member pointer that receives the value.
// copy_option switches on it without a default case, so a new kind needs a case there; if its
// value is read as an int, int_value must know it too, since that function treats a kind it does
// not name as a Long.
enum class Kind : unsigned char {
  // Stored in an int member, like the Long and Permissions kinds.
  Bool,
  Long,
  BlockSize,  // a Long raised to MIN_LOG_BLOCK_SIZE
  // Read by get_bytes_option and stored as a double, so a size beyond the range of an int still
  // fits.
  Bytes,
  Permissions,
  // The one kind for which the row's own index is used.
  Text,
  Color,      // three Longs, the low eight bits of each
  Vector,     // three Longs as doubles
  ModelLong,  // into the FieldModel
  // Like Bytes, but stored in the FieldModel.
  ModelBytes,
};

// One row of a copy table. A row sets the single member pointer that belongs to its kind and
// leaves the others null. copy_option goes by the kind alone and does not test the pointer, so a
// kind paired with the wrong pointer would write through a null member pointer. The small builders
// below keep the two together, and rows should be made with them where one exists.
struct OptionCopy {
  // The option's name as the getters look it up. The compiler checks the member a row names but
  // not this text, so a misspelling shows up only when the row is read.
  const char* option;
  Kind kind;
  // Which value of the option a Text row reads, counted from 0. Other kinds ignore it: they read
  // value 0, or values 0 to 2 for Color and Vector.
  int index = 0;
  // Receives the Bool, Long, BlockSize and Permissions kinds.
  int config_struct::*int_member = nullptr;
  // Receives the Bytes kind.
  double config_struct::*double_member = nullptr;
  sstring config_struct::*text_member = nullptr;
  // Points to a whole array of three, so a member of another length does not compile. The Color
  // loop relies on that size.
  unsigned char (config_struct::*color_member)[3] = nullptr;
  double (config_struct::*vector_member)[3] = nullptr;
  // The two model pointers are applied to the FieldModel of ctx->globals and not to the
  // configuration record.
  int FieldModel::*model_int = nullptr;
  double FieldModel::*model_double = nullptr;
};

// Naming the fields in the initializer leaves the pointers that are not mentioned at their null
// defaults. The other builders work in the same way.
constexpr OptionCopy b(const char* o, int config_struct::*m) {
  return {.option = o, .kind = Kind::Bool, .int_member = m};
}
constexpr OptionCopy l(const char* o, int config_struct::*m) {
  return {.option = o, .kind = Kind::Long, .int_member = m};
}
// Takes the same member type as the Bool and Long builders, so the compiler cannot tell when the
// wrong one of the three is used. The choice decides which getter interprets the option's text.
constexpr OptionCopy p(const char* o, int config_struct::*m) {
  return {.option = o, .kind = Kind::Permissions, .int_member = m};
}
constexpr OptionCopy bytes(const char* o, double config_struct::*m) {
  return {.option = o, .kind = Kind::Bytes, .double_member = m};
}
// The index is 0 unless a row asks for a later value of the option.
constexpr OptionCopy s(const char* o, sstring config_struct::*m, int index = 0) {
  return {.option = o, .kind = Kind::Text, .index = index, .text_member = m};
}
constexpr OptionCopy color(const char* o, unsigned char (config_struct::*m)[3]) {
  return {.option = o, .kind = Kind::Color, .color_member = m};
}
constexpr OptionCopy vector(const char* o, double (config_struct::*m)[3]) {
  return {.option = o, .kind = Kind::Vector, .vector_member = m};
}
// Takes a FieldModel member, so a config_struct member passed here by mistake does not compile.
constexpr OptionCopy model_l(const char* o, int FieldModel::*m) {
  return {.option = o, .kind = Kind::ModelLong, .model_int = m};
}
constexpr OptionCopy model_bytes(const char* o, double FieldModel::*m) {
  return {.option = o, .kind = Kind::ModelBytes, .model_double = m};
}

using C = config_struct;
using M = FieldModel;

// The one table of the five with rows for the FieldModel, so copying it changes more than the
// configuration record. print_subitems has two rows because two of its values are used: value 0 is
// a flag and value 1 is the text stored in print_subitems_field. log_block_size is written out in
// full because no builder makes the BlockSize kind.
const OptionCopy kServerOptions[] = {
    s("log_analysis_info_directory", &C::log_analysis_info_directory),
    s("statistics_server_directory", &C::statistics_server_directory),
    s("statistics_server_url", &C::statistics_server_url),
    s("server_hostname", &C::server_hostname),
    l("max_resident_configurations", &C::max_resident_configurations),
    l("maximum_number_of_threads", &C::maximum_number_of_threads),
    l("automatically_update_when_older_than", &C::automatically_update_when_older_than),
    b("never_look_up_ip_numbers", &C::never_look_up_ip_numbers),
    l("dns_timeout", &C::dns_timeout),
    l("log_entry_pool_size", &C::log_entry_pool_size),
    l("temporary_files_lifespan", &C::temporary_files_lifespan),
    b("only_look_up_log_ip_numbers", &C::only_look_up_log_ip_numbers),
    s("security_mode", &C::security_mode),
    s("configuration_mode", &C::configuration_mode),
    b("use_multithreading", &C::use_multithreading),
    l("max_cpu_usage_percent", &C::max_cpu_usage_percent),
    b("multithread_log_reading", &C::multithread_log_reading),
    l("log_parsing_threads", &C::log_parsing_threads),
    l("log_filtering_threads", &C::log_filtering_threads),
    l("database_feeding_threads", &C::database_feeding_threads),
    l("database_consolidating_threads", &C::database_consolidating_threads),
    b("web_server", &C::web_server),
    l("web_server_port", &C::web_server_port),
    s("trusted_hosts", &C::trusted_hosts),
    b("show_full_operating_system_details_in_errors",
      &C::show_full_operating_system_details_in_errors),
    b("show_logo_in_administrative_header", &C::show_logo_in_administrative_header),
    s("authentication_command_line", &C::authentication_command_line),
    color("administrative_bar_color", &C::administrative_bar_color),
    s("cgi_directory", &C::cgi_directory),
    b("look_up_ip_numbers", &C::look_up_ip_numbers),
    s("dns_server", &C::dns_server),
    s("secondary_dns_server", &C::secondary_dns_server),
    b("use_tcp_for_dns", &C::use_tcp_for_dns),
    l("maximum_simultaneous_dns_lookups", &C::maximum_simultaneous_dns_lookups),
    b("look_up_ip_numbers_before_filtering", &C::look_up_ip_numbers_before_filtering),
    s("ip_numbers_cache_file", &C::ip_numbers_cache_file),
    s("smtp_server_hostname", &C::smtp_server_hostname),
    s("return_address", &C::return_address),
    s("actions_email_address", &C::actions_email_address),
    s("view_email_address", &C::view_email_address),
    s("view_to_send_by_email", &C::view_to_send_by_email),
    s("view_email_subject", &C::view_email_subject),
    s("running_statistics_url", &C::running_statistics_url),
    s("logout_url", &C::logout_url),
    b("require_password", &C::require_password),
    s("config_view_statistics_password", &C::config_view_statistics_password),
    s("command_line_password", &C::command_line_password),
    b("share_bar_box_images", &C::share_bar_box_images),
    p("default_permissions", &C::default_permissions),
    p("database_file_permissions", &C::database_file_permissions),
    p("database_directory_permissions", &C::database_directory_permissions),
    p("configuration_file_permissions", &C::configuration_file_permissions),
    p("configuration_directory_permissions", &C::configuration_directory_permissions),
    p("temporary_config_file_permissions", &C::temporary_config_file_permissions),
    p("default_configuration_file_permissions", &C::default_configuration_file_permissions),
    p("password_file_permissions", &C::password_file_permissions),
    p("image_file_permissions", &C::image_file_permissions),
    p("image_directory_permissions", &C::image_directory_permissions),
    p("server_directory_permissions", &C::server_directory_permissions),
    p("log_analysis_info_directory_permissions", &C::log_analysis_info_directory_permissions),
    s("entry_name", &C::entry_name),
    s("language_module_pathname", &C::language_module_pathname),
    s("expanded_edit_limits_items", &C::expanded_edit_limits_items),
    s("expanded_session_paths", &C::expanded_session_paths),
    s("master_process_id", &C::master_process_id),
    s("generate_html_to_directory", &C::generate_html_to_directory),
    l("generate_html_click_depth", &C::generate_html_click_depth),
    l("page_hits_link_cutoff", &C::page_hits_link_cutoff),
    s("config_name", &C::config_name),
    s("database_directory", &C::database_directory),
    s("server_root", &C::server_root),
    s("write_accepted_entries_to_log", &C::write_accepted_entries_to_log),
    b("use_regular_expressions_for_log_source", &C::use_regular_expressions_for_log_source),
    b("process_log_source_subdirectories", &C::process_log_source_subdirectories),
    b("server_side_include_mode", &C::server_side_include_mode),
    b("generate_image", &C::generate_image),
    s("log_to_write_pathname", &C::log_to_write_pathname),
    s("write_log_entry_for_page", &C::write_log_entry_for_page),
    s("help_on", &C::help_on),
    s("show_configuration_status", &C::show_configuration_status),
    s("interview", &C::interview),
    s("interview_page", &C::interview_page),
    s("read_from_config_file", &C::read_from_config_file),
    s("write_to_config_file", &C::write_to_config_file),
    b("print_subitems", &C::print_subitems),
    s("print_subitems", &C::print_subitems_field, 1),
    model_l("database_access_chunk_size", &M::database_access_chunk_size),
    l("database_freshness", &C::database_freshness),
    l("hash_table_starting_size", &C::hash_table_starting_size),
    l("hash_table_expansion_factor", &C::hash_table_expansion_factor),
    l("hash_table_surplus_factor", &C::hash_table_surplus_factor),
    model_l("num_database_segments", &M::num_database_segments),
    model_bytes("database_write_buffer_size", &M::database_write_buffer_size),
    bytes("maximum_visitor_memory_usage", &C::maximum_visitor_memory_usage),
    model_bytes("maximum_session_memory_usage", &M::maximum_session_memory_usage),
    model_bytes("database_disk_write_buffer_size", &M::database_disk_write_buffer_size),
    model_l("database_read_cache_size", &M::database_read_cache_size),
    s("filters", &C::filters),
    s("session_information_filters", &C::session_information_filters),
    {.option = "log_block_size", .kind = Kind::BlockSize, .int_member = &C::log_block_size},
    b("get_hits", &C::get_hits),
    b("hide_in_user_menu", &C::hide_in_user_menu),
    b("show_docs_links_in_stats", &C::show_docs_links_in_stats),
};

// Rows are read from top to bottom and the first failure ends the copy, so the position of a row
// decides which of two bad options is reported.
const OptionCopy kStatisticsOptions[] = {
    b("generate_bookmark", &C::generate_bookmark),
    s("apparent_statistics_root", &C::apparent_statistics_root),
    b("count_hits", &C::count_hits),
    b("count_page_views", &C::count_page_views),
    b("count_bandwidth", &C::count_bandwidth),
    b("count_visitors", &C::count_visitors),
    b("track_session_information", &C::track_session_information),
    b("tally_hits_on_directories_only", &C::tally_hits_on_directories_only),
    b("omit_ip_numbers_from_host_hierarchy", &C::omit_ip_numbers_from_host_hierarchy),
    l("session_timeout", &C::session_timeout),
    l("max_session_duration", &C::max_session_duration),
    b("prompt_before_erasing_database", &C::prompt_before_erasing_database),
    b("force_database_reload", &C::force_database_reload),
    b("allow_empty_log_source", &C::allow_empty_log_source),
    b("place_view_menu_at_top", &C::place_view_menu_at_top),
    s("active_category", &C::active_category),
    s("active_statistics_view", &C::active_statistics_view),
    b("optimize", &C::optimize),
    b("optimize_items", &C::optimize_items),
    s("page_header", &C::page_header),
    s("page_footer", &C::page_footer),
    s("page_header_file", &C::page_header_file),
    s("page_footer_file", &C::page_footer_file),
    s("page_frame_command", &C::page_frame_command),
    b("preprocess_headers_and_footers", &C::preprocess_headers_and_footers),
    s("expire_database_data", &C::expire_database_data),
    s("internal_scratch_option", &C::internal_scratch_option),
    b("show_full_instructions", &C::show_full_instructions),
    b("show_hide_menus_affect_all_views", &C::show_hide_menus_affect_all_views),
    b("show_statistics_credit_in_information_banner",
      &C::show_statistics_credit_in_information_banner),
    b("show_only_remote_user_configurations", &C::show_only_remote_user_configurations),
    s("administrative_remote_user", &C::administrative_remote_user),
    l("ignore_last_points_for_equation", &C::ignore_last_points_for_equation),
    l("pie_chart_slice_minimum_degrees", &C::pie_chart_slice_minimum_degrees),
    s("date_offset", &C::date_offset),
};

// Display options up to verbose, then the rest; verbose is parsed last.
const OptionCopy kDisplayOptionsBeforeVerbose[] = {
    b("generate_path_reference_icons", &C::generate_path_reference_icons),
    b("use_3d_graphs", &C::use_3d_graphs),
    b("compact_tables", &C::compact_tables),
    l("max_pie_chart_slices", &C::max_pie_chart_slices),
    vector("light_direction_vector", &C::light_direction_vector),
    b("use_progress_bar", &C::use_progress_bar),
    b("show_advanced_progress_info", &C::show_advanced_progress_info),
    l("progress_page_interval", &C::progress_page_interval),
};

// Kept apart from the rows above because the text of verbose is fetched between the two tables.
// Moving a row from one table to the other changes whether it is read before or after that fetch.
const OptionCopy kDisplayOptionsAfterVerbose[] = {
    b("all_output_to_master_config", &C::all_output_to_master_config),
    s("log_field_separator", &C::log_field_separator),
    b("european_dates", &C::european_dates),
    b("treat_brackets_as_quotes", &C::treat_brackets_as_quotes),
    b("common_log_format", &C::common_log_format),
    b("ignore_format_lines", &C::ignore_format_lines),
    b("parse_only_with_filters", &C::parse_only_with_filters),
    s("log_file_format", &C::log_file_format),
    s("log_data_type", &C::log_data_type),
    s("detail_level", &C::detail_level),
    s("log_file_format_regular_expression", &C::log_file_format_regular_expression),
    s("global_date_regular_expression", &C::global_date_regular_expression),
    s("default_log_date_year", &C::default_log_date_year),
    s("global_date_filename_regular_expression", &C::global_date_filename_regular_expression),
    s("log_format_autodetect_regular_expression", &C::log_format_autodetect_regular_expression),
    s("log_format_description_string", &C::log_format_description_string),
    s("apache_log_format_description_string", &C::apache_log_format_description_string),
};

// Holds more than graph settings: the limits on which log entries are used, such as
// skip_log_entries and reject_entries_before, are copied here as well. Leaving this group out when
// no graph is drawn would leave those limits at their old values.
const OptionCopy kDateGraphOptions[] = {
    l("date_line_graph_height", &C::date_line_graph_height),
    l("date_bar_graph_height", &C::date_bar_graph_height),
    l("date_line_graph_width", &C::date_line_graph_width),
    color("date_line_graph_equation_line_color", &C::date_line_graph_equation_line_color),
    color("date_line_graph_background_color", &C::date_line_graph_background_color),
    color("date_line_graph_outline_color", &C::date_line_graph_outline_color),
    color("date_line_graph_text_color", &C::date_line_graph_text_color),
    l("skip_log_entries", &C::skip_log_entries),
    b("skip_processed_filenames_on_update", &C::skip_processed_filenames_on_update),
    s("reject_entries_before", &C::reject_entries_before),
    s("reject_entries_after", &C::reject_entries_after),
    l("skip_first_log_entries", &C::skip_first_log_entries),
    b("filter_before_skipping", &C::filter_before_skipping),
    b("use_tables_for_legend_squares", &C::use_tables_for_legend_squares),
    b("use_tables_for_table_bars", &C::use_tables_for_table_bars),
    b("stretch_bar_unit", &C::stretch_bar_unit),
    l("pie_chart_height", &C::pie_chart_height),
    l("pie_chart_width", &C::pie_chart_width),
    l("pie_chart_depth", &C::pie_chart_depth),
    l("calendar_month_columns", &C::calendar_month_columns),
    l("first_day_of_week", &C::first_day_of_week),
    l("max_table_bar_length", &C::max_table_bar_length),
    l("table_bar_height", &C::table_bar_height),
    l("max_table_item_length", &C::max_table_item_length),
    l("max_table_item_rows", &C::max_table_item_rows),
    l("sample_time_units", &C::sample_time_units),
    s("bar_unit_image", &C::bar_unit_image),
    s("left_bar_cap_image", &C::left_bar_cap_image),
    s("right_bar_cap_image", &C::right_bar_cap_image),
    s("hidden_views_url", &C::hidden_views_url),
    color("statistics_page_background_color", &C::statistics_page_background_color),
    color("view_sidebar_background_color", &C::view_sidebar_background_color),
    color("bar_top_color", &C::bar_top_color),
    color("bar_middle_color", &C::bar_middle_color),
    color("bar_bottom_color", &C::bar_bottom_color),
    color("html_table_bar_color", &C::html_table_bar_color),
    color("page_views_table_bar_color", &C::page_views_table_bar_color),
    color("bandwidth_table_bar_color", &C::bandwidth_table_bar_color),
    color("visitors_table_bar_color", &C::visitors_table_bar_color),
    color("sessions_information_color", &C::sessions_information_color),
};

// Value index of a row's option read as an int by the getter of its kind.
int int_value(thread_struct* ctx, const OptionCopy& row, int index) {
  // The result means something only when no error is pending, so callers test for one before
  // storing it.
  switch (row.kind) {
    case Kind::Bool:
      return get_bool_option(ctx, row.option, index);
    case Kind::Permissions:
      return get_permissions_option(ctx, row.option, index);
    // Serves Long, BlockSize and ModelLong, and also the single components of Color and Vector,
    // which are read as Longs at index 0, 1 and 2.
    default:
      return get_long_option(ctx, row.option, index);
  }
}

// Reads one row's option and stores it; the member is left alone on an error.
void copy_option(thread_struct* ctx, const OptionCopy& row) {
  config_struct* config = ctx->config;
  // Fetched for each row, whatever its kind, so ctx->globals must be set even for a table without
  // model rows. The model itself is dereferenced only by the two model kinds.
  FieldModel* model = ctx->globals->field_model;
  switch (row.kind) {
    case Kind::Bool:
    case Kind::Long:
    case Kind::BlockSize:
    case Kind::Permissions:
    case Kind::ModelLong: {
      // These five kinds share one path because each value passes through an int. They differ in
      // the getter, in the lower limit and in the record written to.
      int value = int_value(ctx, row, 0);
      // Leaves the function before the store, so the member keeps its earlier value when the
      // option cannot be read.
      PROPAGATE(ctx);
      // The limit is applied to the copied value, while the option itself keeps what was
      // configured. A setting of 1000 is stored as 65536, as are 0 and negative numbers, and
      // 100000 is stored unchanged.
      if (row.kind == Kind::BlockSize && value < MIN_LOG_BLOCK_SIZE) value = MIN_LOG_BLOCK_SIZE;
      // The kind alone decides between the two records, and the pointer for the other one is null
      // in this row.
      if (row.kind == Kind::ModelLong)
        model->*row.model_int = value;
      else
        config->*row.int_member = value;
      return;
    }
    case Kind::Bytes:
    case Kind::ModelBytes: {
      // A double holds whole numbers exactly well past the limit of a 32-bit int, so 4294967296
      // bytes arrives without loss.
      double value = get_bytes_option(ctx, row.option, 0);
      PROPAGATE(ctx);
      if (row.kind == Kind::ModelBytes)
        model->*row.model_double = value;
      else
        config->*row.double_member = value;
      return;
    }
    case Kind::Text: {
      // Here row.index matters: the second print_subitems row passes 1 and gets the value after
      // the flag.
      const char* value = get_string_option(ctx, row.option, row.index);
      PROPAGATE(ctx);
      config->*row.text_member = value;
      return;
    }
    case Kind::Color:
    case Kind::Vector:
      // The three components are values 0, 1 and 2 of the same option, and each one is stored
      // before the next is read.
      for (int i = 0; i < 3; i++) {
        int value = int_value(ctx, row, i);
        PROPAGATE(ctx);
        // A colour component keeps its low eight bits and is not limited to the nearest valid
        // value: 255 stays 255, 256 becomes 0 and 300 becomes 44. A vector component keeps its
        // sign and its full size, so -1 is stored as -1.0.
        if (row.kind == Kind::Color)
          (config->*row.color_member)[i] = static_cast<unsigned char>(value & 0xff);
        else
          (config->*row.vector_member)[i] = double(value);
      }
      return;
  }
}

// N is deduced from the table, so adding or removing a row needs no change here or in the callers.
template <int N>
void copy_options(thread_struct* ctx, const OptionCopy (&rows)[N]) {
  for (const OptionCopy& row : rows) {
    copy_option(ctx, row);
    // Stops at the first failing row. The rows before it stay copied and the rows after it keep
    // their old values.
    PROPAGATE(ctx);
  }
}

}  // namespace

// Can be called alone to refresh this group, but it does not mark the options as current. That is
// left to copy_configuration_to_options.
void copy_server_options(thread_struct* ctx) {
  copy_options(ctx, kServerOptions);
  PROPAGATE(ctx);
}

void copy_statistics_options(thread_struct* ctx) {
  copy_options(ctx, kStatisticsOptions);
  PROPAGATE(ctx);
}

// The text of verbose is fetched between the two tables and parsed after both, so an error in its
// wording is raised once the other display options are in place. A failure to fetch it, by
// contrast, stops the copy before the second table.
void copy_display_options(thread_struct* ctx) {
  copy_options(ctx, kDisplayOptionsBeforeVerbose);
  PROPAGATE(ctx);
  // Held in an sstring and not as the bare pointer, because the getters are called many more times
  // before the text is parsed.
  sstring verbose = get_string_option(ctx, "verbose", 0);
  PROPAGATE(ctx);
  copy_options(ctx, kDisplayOptionsAfterVerbose);
  PROPAGATE(ctx);
  // Writes its result straight into the configuration record through the pointer, so the tables
  // have no row for verbose.
  parse_verbose_option(ctx, verbose.c_str(), &ctx->config->verbose);
  PROPAGATE(ctx);
}

void copy_date_graph_options(thread_struct* ctx) {
  copy_options(ctx, kDateGraphOptions);
  PROPAGATE(ctx);
}

// Runs the four groups in a fixed order and stops at the first error. If a statistics option
// fails, the server options are already new, the statistics rows before the failing one are new
// too, and the display and date graph groups are untouched.
void copy_configuration_to_options(thread_struct* ctx) {
  copy_server_options(ctx);
  PROPAGATE(ctx);
  copy_statistics_options(ctx);
  PROPAGATE(ctx);
  copy_display_options(ctx);
  PROPAGATE(ctx);
  copy_date_graph_options(ctx);
  PROPAGATE(ctx);
  // Set last, so the record is marked current only after all four groups were copied without an
  // error. After a failure the flag keeps the value it had before the call.
  ctx->config->options_current = 1;
}
