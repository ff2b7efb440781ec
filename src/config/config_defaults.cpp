// The table of options, its index, the store of values into their runtime
// places, the registration, and the run of the built-in default configuration
// text. The table is the order of the command list: name lookups take the first
// match, written files follow it within each category. No lock: the index is a
// function-local static built once; everything else works on the calling
// thread's own configuration record.
#include "config/config_defaults.h"

#include <cstring>

#include <iterator>
#include <limits>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/builtin_data.h"
#include "config/config_action.h"
#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/database_settings.h"
#include "config/keyword_tables.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "config/read_config_file.h"
#include "core/thread_struct.h"

namespace {

// Open ends for a Long range; a spec that uses them accepts any whole number on that side.
constexpr int NO_MINIMUM = CONFIG_LONG_NO_MINIMUM;
constexpr int NO_MAXIMUM = CONFIG_LONG_NO_MAXIMUM;

// The specs below describe the values an option takes, one entry per value in the order the user
// gives them. make_value turns each entry into a value object at registration, and store_runtime
// reads them back by index, so the order of entries in a spec has to agree with the runtime place
// the row names.
constexpr ValueSpec kBool[] = {{ValueKind::Bool}};
// Differs from kBool only in the start value: make_value creates it as 1, so an option with this
// spec is on from registration until some configuration text turns it off.
constexpr ValueSpec kTrue[] = {{ValueKind::True}};
constexpr ValueSpec kText[] = {{ValueKind::Text}};
// Holds text like kText, but make_value builds a ConfigPathname for it instead of a ConfigString.
constexpr ValueSpec kPath[] = {{ValueKind::Pathname}};
// Until such a value has been set, store_runtime does not copy it, so the 0 it is created with
// never replaces the permission bits already in the record.
constexpr ValueSpec kPermissions[] = {{ValueKind::Permissions}};
constexpr ValueSpec kBytes[] = {{ValueKind::Bytes}};
// Zero is accepted here and refused by kPositive, so the choice between the two decides whether a
// user may enter 0 for the option. make_value hands 0 to both as their first content, whatever the
// minimum.
constexpr ValueSpec kCount[] = {{ValueKind::Long, 0, NO_MAXIMUM}};
constexpr ValueSpec kPositive[] = {{ValueKind::Long, 1, NO_MAXIMUM}};
constexpr ValueSpec kPercent[] = {{ValueKind::Long, 1, 100}};
constexpr ValueSpec kDegrees[] = {{ValueKind::Long, 0, 360}};
constexpr ValueSpec kMonths[] = {{ValueKind::Long, 1, 12}};
constexpr ValueSpec kWeekday[] = {{ValueKind::Long, 1, 7}};
constexpr ValueSpec kTenths[] = {{ValueKind::Long, 1, 9}};
// Red, green and blue, in the order in which store_runtime copies indexes 0, 1 and 2 into the
// three bytes of a colour place.
constexpr ValueSpec kColor[] = {
    {ValueKind::Long, 0, 255}, {ValueKind::Long, 0, 255}, {ValueKind::Long, 0, 255}};
// Three whole numbers of either sign. store_runtime widens each to a double, so a component such
// as 0.5 cannot be expressed directly, but the direction (1, 2, 2) can.
constexpr ValueSpec kVector[] = {{ValueKind::Long, NO_MINIMUM, NO_MAXIMUM},
                                 {ValueKind::Long, NO_MINIMUM, NO_MAXIMUM},
                                 {ValueKind::Long, NO_MINIMUM, NO_MAXIMUM}};
// The two values take different ways: the flag goes through the row's Int place, the text is
// picked up by the row's handler, because a runtime place holds a single value here.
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
// The upper end is the same constant that limits slices elsewhere, so raising the number a user
// may ask for means raising MAX_PIE_CHART_SLICES itself.
constexpr ValueSpec kSlices[] = {{ValueKind::Long, 1, MAX_PIE_CHART_SLICES}};

// Short names for the option bits, to keep the rows below readable; rows join them with |. What a
// row states is only the start: RowIndex derives further bits from category and section, and
// option_flags gives the result. This one makes register_all_config_commands pass 0 instead of 1
// as the first argument of the command.
constexpr unsigned UNSAVED = OPTION_UNSAVED;
// Passed on to the command as its second argument. A row without this bit may still end up
// protected, through its category or through the bit IMPORT.
constexpr unsigned PROTECTED = OPTION_PROTECTED;
constexpr unsigned SECRET = OPTION_SECRET;
constexpr unsigned NEVER_WRITTEN = OPTION_NEVER_WRITTEN;
constexpr unsigned INSTANCES = OPTION_INSTANCES;
constexpr unsigned BOOL_OR_TEXT = OPTION_BOOL_OR_TEXT;
// Needs to be written in a row only where RowIndex does not add it already, which it does for rows
// with a section and for those with INSTANCES or BOOL_OR_TEXT.
constexpr unsigned UNCHECKED = OPTION_UNCHECKED;
constexpr unsigned VISITOR = OPTION_VISITOR;
constexpr unsigned COMMAND = OPTION_COMMAND;
constexpr unsigned WRITES_FILES = OPTION_WRITES_FILES;
// For single options outside the categories listed in steers_import, such as look_up_ip_numbers in
// CATEGORY_NETWORK. It brings OPTION_PROTECTED with it, so a row need not state both.
constexpr unsigned IMPORT = OPTION_STEERS_IMPORT;

using C = config_struct;
using M = DatabaseSettings;

// For rows whose value has no place of its own: store_runtime does nothing for them, and a section
// or a handler takes care of the value, or nothing does.
constexpr OptionRuntime NONE{};
// The helpers from here to MD each pair a kind with the one member pointer that belongs to it.
// store_runtime looks at the kind and then reads only that pointer, so the two must be set
// together; going through a helper ensures this, and the parameter type rejects a member of the
// wrong type when the table is compiled.
constexpr OptionRuntime I(int C::*member) {
  return {.kind = OptionRuntime::Int, .int_member = member};
}
constexpr OptionRuntime D(double C::*member) {
  return {.kind = OptionRuntime::Double, .double_member = member};
}
constexpr OptionRuntime T(sstring C::*member) {
  return {.kind = OptionRuntime::Text, .text_member = member};
}
// Takes a pointer to an array member of exactly three bytes, so a place of another length does not
// compile and the loop over three components in store_runtime stays within bounds.
constexpr OptionRuntime RGB(unsigned char (C::*member)[3]) {
  return {.kind = OptionRuntime::Color, .color_member = member};
}
constexpr OptionRuntime VEC(double (C::*member)[3]) {
  return {.kind = OptionRuntime::Vector, .vector_member = member};
}
// MI and MD name places in DatabaseSettings instead of config_struct. Such a value is stored only
// when the thread has settings to store into; otherwise it stays in the command alone.
constexpr OptionRuntime MI(int M::*member) {
  return {.kind = OptionRuntime::ModelInt, .model_int = member};
}
constexpr OptionRuntime MD(double M::*member) {
  return {.kind = OptionRuntime::ModelDouble, .model_double = member};
}

// ---------------------------------------------------------------------------
// Handlers: the derivations of the few options that need one.

// Log data is read in blocks of log_block_size bytes; a line longer than a
// block cannot be read, so blocks are never smaller than this.
constexpr int MIN_LOG_BLOCK_SIZE = 65536;

// Runs after store_runtime has copied the value, and corrects the copy: 4096 becomes 65536, while
// 100000 stays. The command keeps the number the user gave, so the command and the runtime value
// can differ.
void raise_log_block_size(thread_struct* ctx, ConfigCommand*) {
  int& size = ctx->config->log_block_size;
  if (size < MIN_LOG_BLOCK_SIZE) size = MIN_LOG_BLOCK_SIZE;
}

// The debug mask; an unknown letter refuses the value and keeps the mask.
void store_verbose_mask(thread_struct* ctx, ConfigCommand* command) {
  // A command without values changes nothing, and the index 0 below needs this test.
  if (command->arguments.empty()) return;
  // The row has no runtime place, so store_runtime marks nothing and the handler has to do it.
  // apply_option_runtime takes the mark back when the caller did not want one.
  command->arguments[0]->used_flag = 1;
  // The parser starts from the mask in force and works on a local copy. If it reports an error,
  // PROPAGATE leaves before the copy is written back, which is what keeps the old mask whole even
  // when the letters before the bad one were fine.
  int mask = ctx->config->verbose;
  parse_verbose_option(ctx, command->arguments[0]->text_value(), &mask);
  PROPAGATE(ctx);
  ctx->config->verbose = mask;
}

// The logout address goes into a Refresh header line, where a line break would
// start another header: such a value is refused, and the option keeps the
// address it had.
void refuse_header_line_break(thread_struct* ctx, ConfigCommand* command) {
  // By now store_runtime has already put the new address into logout_url, so refusing it also
  // means undoing that. An address without a line break needs no more work and simply stays in
  // place.
  if (command->arguments.empty()) return;
  const char* value = command->arguments[0]->text_value();
  // Either character alone is enough to refuse the value, wherever it stands in the text; strpbrk
  // gives null when neither occurs.
  if (!strpbrk(value, "\r\n")) return;
  // The refused copy is not placed: the runtime value follows the command
  // that stays.
  ConfigCommand* current = find_config_command_ignoring_case(ctx, command->long_name, false);
  // The address comes from the command registered under the name, as long as that is another
  // command than the refused one. When the refused command is itself the registered one, or none
  // is registered, there is no former address to take and the runtime value becomes empty.
  ctx->config->logout_url =
      current && current != command ? current->arguments[0]->text_value() : "";
  // Raised last, so the runtime value has been put back before the error travels to the caller.
  RAISE_ERROR(ctx, "{ERROR_OPTION_LINE_BREAK}", command->long_name);
}

// The text stays what the user gave; the action is decided from it here, and
// an unknown one is refused only when the run is about to act on it.
void decide_action(thread_struct* ctx, ConfigCommand*) {
  // Depends on store_runtime having run first: it reads the text from the record and not from the
  // command. Empty text gives ConfigAction::None and unrecognised text ConfigAction::Unknown, both
  // without an error, so action and configuration_mode always change together on this path.
  config_struct* config = ctx->config;
  config->action = find_config_action(config->configuration_mode.c_str());
}

// A flag and the name of the field whose sub-items are printed.
void store_print_subitems(thread_struct* ctx, ConfigCommand* command) {
  // The flag itself has been stored already through the row's Int place. When only the flag is
  // given, the field named earlier is kept.
  if (command->arguments.size() < 2) return;
  command->arguments[1]->used_flag = 1;
  ctx->config->print_subitems_field = command->arguments[1]->text_value();
}

// One row per option, in registration order.
constexpr OptionRow kOptions[] = {
    // global preference options
    {"log_analysis_info_directory", "laid", kPath, CATEGORY_COMMANDLINE, 3, PROTECTED,
     T(&C::log_analysis_info_directory)},
    {"statistics_server_directory", "ssd", kPath, CATEGORY_COMMANDLINE, 3, PROTECTED,
     T(&C::statistics_server_directory)},
    {"statistics_server_url", "ssu", kText, CATEGORY_COMMANDLINE, 3, 0,
     T(&C::statistics_server_url)},
    {"security_mode", "sm", kText, CATEGORY_COMMANDLINE, 3, PROTECTED, T(&C::security_mode)},
    {"web_server", "ws", kBool, CATEGORY_COMMANDLINE, 0, NEVER_WRITTEN, I(&C::web_server)},
    {"web_server_port", "wsp", kCount, CATEGORY_GLOBAL_SERVER, 17, PROTECTED,
     I(&C::web_server_port)},
    {"max_resident_configurations", "mrc", kCount, CATEGORY_GLOBAL_MISC, 17, 0,
     I(&C::max_resident_configurations)},
    {"maximum_number_of_threads", "mnot", kCount, CATEGORY_GLOBAL_MISC, 17, 0,
     I(&C::maximum_number_of_threads)},
    {"temporary_files_lifespan", "tfl", kCount, CATEGORY_GLOBAL_MISC, 5, 0,
     I(&C::temporary_files_lifespan)},
    {"trusted_hosts", "th", kText, CATEGORY_GLOBAL_SECURITY, 17, PROTECTED, T(&C::trusted_hosts)},
    {"authentication_command_line", "acl", kText, CATEGORY_GLOBAL_SECURITY, 17, PROTECTED | COMMAND,
     T(&C::authentication_command_line)},
    {"show_full_operating_system_details_in_errors", "sfosdie", kBool, CATEGORY_GLOBAL_SECURITY, 17,
     PROTECTED, I(&C::show_full_operating_system_details_in_errors)},
    {"cgi_directory", "cd", kText, CATEGORY_GLOBAL_SERVER, 17, PROTECTED, T(&C::cgi_directory)},
    {"max_cpu_usage_percent", "mcup", kPercent, CATEGORY_GLOBAL_MISC, 5, 0,
     I(&C::max_cpu_usage_percent)},
    {"language_module_pathname", "lmp", kText, CATEGORY_GLOBAL_MISC, 17, PROTECTED,
     T(&C::language_module_pathname)},
    {"use_multithreading", "um", kBool, CATEGORY_GLOBAL_MISC, 5, 0, I(&C::use_multithreading)},
    {"never_look_up_ip_numbers", "nluin", kTrue, CATEGORY_GLOBAL_MISC, 17, 0,
     I(&C::never_look_up_ip_numbers)},
    {"only_look_up_log_ip_numbers", "olulin", kTrue, CATEGORY_GLOBAL_MISC, 17, 0,
     I(&C::only_look_up_log_ip_numbers)},
    {"show_only_remote_user_configurations", "soruc", kBool, CATEGORY_GLOBAL_SECURITY, 17, 0,
     I(&C::show_only_remote_user_configurations)},
    {"administrative_remote_user", "aru", kText, CATEGORY_GLOBAL_SECURITY, 17, 0,
     T(&C::administrative_remote_user)},
    {"default_permissions", "dp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17, 0,
     I(&C::default_permissions)},
    {"database_file_permissions", "dfp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17, 0,
     I(&C::database_file_permissions)},
    {"database_directory_permissions", "ddp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17, 0,
     I(&C::database_directory_permissions)},
    {"configuration_file_permissions", "cfp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17, 0,
     I(&C::configuration_file_permissions)},
    {"configuration_directory_permissions", "cdp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17, 0,
     I(&C::configuration_directory_permissions)},
    {"temporary_config_file_permissions", "tcfp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17, 0,
     I(&C::temporary_config_file_permissions)},
    {"default_configuration_file_permissions", "dcfp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17,
     0, I(&C::default_configuration_file_permissions)},
    {"password_file_permissions", "pfp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17, SECRET,
     I(&C::password_file_permissions)},
    {"image_file_permissions", "ifp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17, 0,
     I(&C::image_file_permissions)},
    {"image_directory_permissions", "idp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17, 0,
     I(&C::image_directory_permissions)},
    {"server_directory_permissions", "sdp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17, 0,
     I(&C::server_directory_permissions)},
    {"log_analysis_info_directory_permissions", "laidp", kPermissions, CATEGORY_GLOBAL_SECURITY, 17,
     0, I(&C::log_analysis_info_directory_permissions)},
    {"server_hostname", "sh", kText, CATEGORY_GLOBAL_SERVER, 0, 0, T(&C::server_hostname)},
    {"additional_server_hostnames", "ash", kText, CATEGORY_GLOBAL_SERVER, 0, PROTECTED,
     T(&C::additional_server_hostnames)},
    {"show_logo_in_administrative_header", "sliah", kBool, CATEGORY_GLOBAL_MISC, 17, PROTECTED,
     I(&C::show_logo_in_administrative_header)},
    {"administrative_bar_color", "abc", kColor, CATEGORY_GLOBAL_MISC, 5, 0,
     RGB(&C::administrative_bar_color)},
    // log filter options
    {"date_offset", "do", kText, CATEGORY_FILTER, 4, 0, T(&C::date_offset)},
    {"log_parsing_filters", "lpf", kNone, CATEGORY_LOGFORMAT, 8, PROTECTED | COMMAND, NONE,
     OptionSection::LogParsingFilters},
    {"log_filters", "lf", kNone, CATEGORY_FILTER, 7, PROTECTED | COMMAND, NONE, OptionSection::LogFilters},
    {"skip_log_entries", "sle", kCount, CATEGORY_FILTER, 17, 0, I(&C::skip_log_entries)},
    {"skip_first_log_entries", "sfle", kCount, CATEGORY_FILTER, 17, 0,
     I(&C::skip_first_log_entries)},
    {"skip_processed_filenames_on_update", "spfou", kBool, CATEGORY_FILTER, 17, 0,
     I(&C::skip_processed_filenames_on_update)},
    {"filter_before_skipping", "fbs", kBool, CATEGORY_FILTER, 17, 0, I(&C::filter_before_skipping)},
    {"reject_entries_before", "reb", kText, CATEGORY_FILTER, 17, 0, T(&C::reject_entries_before)},
    {"reject_entries_after", "rea", kText, CATEGORY_FILTER, 17, 0, T(&C::reject_entries_after)},
    // server root option
    {"server_root", "sr", kText, CATEGORY_LOGINFO, 0, 0, T(&C::server_root)},
    // log source options
    {"log_field_info", "lfi", kNone, CATEGORY_LOGFIELD, 9, PROTECTED, NONE,
     OptionSection::LogFields},
    {"log_source_type", "lst", kText, CATEGORY_OBSOLETE, 9, 0, NONE},
    {"log_source_url", "lsu", kText, CATEGORY_LOGSOURCE, 0, PROTECTED | COMMAND, NONE,
     OptionSection::LogSources},
    {"log_pathname", "lp", kPath, CATEGORY_OBSOLETE, 0, PROTECTED, NONE},
    {"log_regular_expression_directory", "lred", kPath, CATEGORY_OBSOLETE, 0, PROTECTED, NONE},
    {"log_filename_regular_expression", "lfre", kText, CATEGORY_OBSOLETE, 0, PROTECTED, NONE},
    {"use_regular_expressions_for_log_source", "urefls", kBool, CATEGORY_OBSOLETE, 0, 0,
     I(&C::use_regular_expressions_for_log_source)},
    {"log_source_ftp_server", "lsfs", kText, CATEGORY_OBSOLETE, 0, PROTECTED, NONE},
    {"log_source_ftp_username", "lsfu", kText, CATEGORY_OBSOLETE, 0, PROTECTED, NONE},
    {"log_source_ftp_password", "lsfp", kText, CATEGORY_OBSOLETE, 0, PROTECTED | SECRET, NONE},
    {"log_source_ftp_directory", "lsfd", kText, CATEGORY_OBSOLETE, 0, PROTECTED, NONE},
    {"log_source_ftp_filename", "lsff", kText, CATEGORY_OBSOLETE, 0, PROTECTED, NONE},
    {"log_command", "lc", kText, CATEGORY_OBSOLETE, 0, PROTECTED | COMMAND, NONE},
    {"process_log_source_subdirectories", "plss", kBool, CATEGORY_OBSOLETE, 9, 0,
     I(&C::process_log_source_subdirectories)},
    {"log_file_format", "lff", kText, CATEGORY_LOGFORMAT, 9, 0, T(&C::log_file_format)},
    {"log_data_type", "ldt", kText, CATEGORY_LOGFORMAT, 9, 0, T(&C::log_data_type)},
    {"log_file_format_regular_expression", "lffre", kText, CATEGORY_LOGFORMAT, 9, 0,
     T(&C::log_file_format_regular_expression)},
    {"log_format_autodetect_regular_expression", "lfare", kText, CATEGORY_LOGFORMAT, 9,
     NEVER_WRITTEN, T(&C::log_format_autodetect_regular_expression)},
    {"log_format_description_string", "lfds", kText, CATEGORY_LOGFORMAT, 9, 0,
     T(&C::log_format_description_string)},
    {"apache_log_format_description_string", "alfds", kText, CATEGORY_LOGFORMAT, 9, 0,
     T(&C::apache_log_format_description_string)},
    {"global_date_regular_expression", "gdre", kText, CATEGORY_LOGFORMAT, 9, 0,
     T(&C::global_date_regular_expression)},
    {"global_date_filename_regular_expression", "gdfre", kText, CATEGORY_LOGFORMAT, 9, 0,
     T(&C::global_date_filename_regular_expression)},
    {"default_log_date_year", "dldy", kText, CATEGORY_LOGFORMAT, 9, 0,
     T(&C::default_log_date_year)},
    {"detail_level", "dl", kText, CATEGORY_INTERNAL, 9, IMPORT, T(&C::detail_level)},
    {"log_field_index", "lfi", kLogFieldIndex, CATEGORY_LOGFIELD, 14, UNSAVED | PROTECTED, NONE,
     OptionSection::LogFields},
    {"log_date_format", "ldf", kText, CATEGORY_LOGFORMAT, 9, 0, NONE},
    {"log_time_format", "ltf", kText, CATEGORY_LOGFORMAT, 9, 0, NONE},
    {"treat_brackets_as_quotes", "tbaq", kBool, CATEGORY_LOGFORMAT, 9, 0,
     I(&C::treat_brackets_as_quotes)},
    {"common_log_format", "clf", kBool, CATEGORY_LOGFORMAT, 9, 0, I(&C::common_log_format)},
    {"parse_only_with_filters", "powf", kBool, CATEGORY_LOGFORMAT, 9, 0,
     I(&C::parse_only_with_filters)},
    {"ignore_format_lines", "ifl", kBool, CATEGORY_FILTER, 9, 0, I(&C::ignore_format_lines)},
    {"log_field_separator", "lfs", kText, CATEGORY_LOGFORMAT, 9, 0, T(&C::log_field_separator)},
    {"european_dates", "ed", kTrue, CATEGORY_OBSOLETE, 9, 0, I(&C::european_dates)},
    {"write_accepted_entries_to_log", "waetl", kPath, CATEGORY_LOGINFO, 0, PROTECTED,
     T(&C::write_accepted_entries_to_log)},
    {"log_entry_pool_size", "leps", kPositive, CATEGORY_LOGINFO, 0, PROTECTED,
     I(&C::log_entry_pool_size)},
    // run control options
    {"configuration_mode", "cm", kText, CATEGORY_COMMANDLINE, 17, VISITOR,
     T(&C::configuration_mode), OptionSection::None, decide_action},
    {"entry_name", "en", kText, CATEGORY_LOGINFO, 17, 0, T(&C::entry_name)},
    {"filters", "f", kText, CATEGORY_COMMANDLINE, 17, UNCHECKED | VISITOR, T(&C::filters)},
    {"session_information_filters", "sif", kText, CATEGORY_COMMANDLINE, 17, VISITOR,
     T(&C::session_information_filters)},
    {"get_hits", "gh", kBool, CATEGORY_COMMANDLINE, 17, UNSAVED | BOOL_OR_TEXT, I(&C::get_hits)},
    {"print_subitems", "ps", kBoolAndText, CATEGORY_COMMANDLINE, 17, 0, I(&C::print_subitems),
     OptionSection::None, store_print_subitems},
    {"log_block_size", "lbs", kPositive, CATEGORY_DATABASE, 17, 0, I(&C::log_block_size),
     OptionSection::None, raise_log_block_size},
    {"generate_bookmark", "gb", kBool, CATEGORY_INTERNAL, 17, WRITES_FILES | NEVER_WRITTEN, I(&C::generate_bookmark)},
    {"internal_scratch_option", "iso", kText, CATEGORY_INTERNAL, 17, 0,
     T(&C::internal_scratch_option)},
    {"expanded_edit_limits_items", "eeli", kText, CATEGORY_INTERNAL, 17, VISITOR,
     T(&C::expanded_edit_limits_items)},
    {"expanded_session_paths", "esp", kText, CATEGORY_INTERNAL, 17, VISITOR,
     T(&C::expanded_session_paths)},
    {"master_process_id", "mpi", kText, CATEGORY_INTERNAL, 17, PROTECTED, T(&C::master_process_id)},
    {"place_view_menu_at_top", "pvmat", kBool, CATEGORY_STATSSHOW, 2, 0,
     I(&C::place_view_menu_at_top)},
    // command line options
    {"read_from_config_file", "rfcf", kText, CATEGORY_COMMANDLINE, 5, NEVER_WRITTEN | VISITOR,
     T(&C::read_from_config_file)},
    {"write_to_config_file", "wtcf", kText, CATEGORY_COMMANDLINE, 5, PROTECTED | NEVER_WRITTEN,
     T(&C::write_to_config_file)},
    {"config_name", "cn", kText, CATEGORY_INTERNAL, 5, PROTECTED, T(&C::config_name)},
    {"help_on", "ho", kText, CATEGORY_COMMANDLINE, 5, VISITOR, T(&C::help_on)},
    {"use_progress_bar", "upb", kBool, CATEGORY_OUTPUT, 5, 0, I(&C::use_progress_bar)},
    {"show_advanced_progress_info", "sapi", kBool, CATEGORY_OUTPUT, 5, VISITOR,
     I(&C::show_advanced_progress_info)},
    {"progress_page_interval", "ppi", kPositive, CATEGORY_OUTPUT, 5, 0,
     I(&C::progress_page_interval)},
    {"verbose", "v", kText, CATEGORY_COMMANDLINE, 5, PROTECTED, NONE, OptionSection::None,
     store_verbose_mask},
    {"all_output_to_master_config", "aotmc", kBool, CATEGORY_COMMANDLINE, 5, 0,
     I(&C::all_output_to_master_config)},
    {"generate_html_to_directory", "ghtd", kPath, CATEGORY_OUTPUT, 5, PROTECTED,
     T(&C::generate_html_to_directory)},
    {"generate_html_click_depth", "ghcd", kCount, CATEGORY_OBSOLETE, 5, 0,
     I(&C::generate_html_click_depth)},
    {"page_hits_link_cutoff", "phlc", kCount, CATEGORY_OUTPUT, 5, 0, I(&C::page_hits_link_cutoff)},
    {"show_configuration_status", "scs", kText, CATEGORY_INTERNAL, 5, VISITOR,
     T(&C::show_configuration_status)},
    // date graph options
    {"date_line_graph_height", "dlgh", kPositive, CATEGORY_STATSSIZES, 4, 0,
     I(&C::date_line_graph_height)},
    {"date_bar_graph_height", "dbgh", kPositive, CATEGORY_STATSSIZES, 4, 0,
     I(&C::date_bar_graph_height)},
    {"date_line_graph_width", "dlgw", kPositive, CATEGORY_STATSSIZES, 4, 0,
     I(&C::date_line_graph_width)},
    {"date_line_graph_background_color", "dlgbc", kColor, CATEGORY_STATSCOLORS, 4, 0,
     RGB(&C::date_line_graph_background_color)},
    {"date_line_graph_equation_line_color", "dlgelc", kColor, CATEGORY_STATSCOLORS, 4, 0,
     RGB(&C::date_line_graph_equation_line_color)},
    {"date_line_graph_outline_color", "dlgoc", kColor, CATEGORY_STATSCOLORS, 4, 0,
     RGB(&C::date_line_graph_outline_color)},
    {"date_line_graph_text_color", "dlgtc", kColor, CATEGORY_STATSCOLORS, 4, 0,
     RGB(&C::date_line_graph_text_color)},
    {"use_tables_for_legend_squares", "utfls", kBool, CATEGORY_OBSOLETE, 5, 0,
     I(&C::use_tables_for_legend_squares)},
    {"pie_chart_slice_color", "pcsc", kSliceColor, CATEGORY_STATSCOLORS, 11, UNSAVED | INSTANCES,
     NONE},
    // pie chart options
    {"ignore_last_points_for_equation", "ilpfe", kCount, CATEGORY_STATSMISC, 4, 0,
     I(&C::ignore_last_points_for_equation)},
    {"pie_chart_slice_minimum_degrees", "pcsmd", kDegrees, CATEGORY_STATSSIZES, 4, 0,
     I(&C::pie_chart_slice_minimum_degrees)},
    {"max_pie_chart_slices", "mpcs", kSlices, CATEGORY_STATSSIZES, 4, 0,
     I(&C::max_pie_chart_slices)},
    {"pie_chart_height", "pch", kPositive, CATEGORY_STATSSIZES, 4, 0, I(&C::pie_chart_height)},
    {"pie_chart_width", "pcw", kPositive, CATEGORY_STATSSIZES, 4, 0, I(&C::pie_chart_width)},
    {"pie_chart_depth", "pcd", kPositive, CATEGORY_STATSSIZES, 4, 0, I(&C::pie_chart_depth)},
    {"light_direction_vector", "ldv", kVector, CATEGORY_STATSMISC, 3, 0,
     VEC(&C::light_direction_vector)},
    {"use_3d_graphs", "u3g", kBool, CATEGORY_OBSOLETE, 3, 0, I(&C::use_3d_graphs)},
    // table options
    {"table_bar_height", "tbh", kPositive, CATEGORY_STATSSIZES, 3, 0, I(&C::table_bar_height)},
    {"max_table_item_length", "mtil", kPositive, CATEGORY_STATSSIZES, 3, 0,
     I(&C::max_table_item_length)},
    {"max_table_item_rows", "mtir", kPositive, CATEGORY_STATSSIZES, 3, 0,
     I(&C::max_table_item_rows)},
    {"sample_time_units", "stu", kPositive, CATEGORY_STATSSIZES, 3, VISITOR,
     I(&C::sample_time_units)},
    {"calendar_month_columns", "cmc", kMonths, CATEGORY_STATSSIZES, 3, 0,
     I(&C::calendar_month_columns)},
    {"first_day_of_week", "fdow", kWeekday, CATEGORY_STATSSIZES, 3, 0, I(&C::first_day_of_week)},
    {"max_table_bar_length", "mtbl", kPositive, CATEGORY_STATSSIZES, 3, 0,
     I(&C::max_table_bar_length)},
    {"compact_tables", "ct", kBool, CATEGORY_STATSMISC, 3, 0, I(&C::compact_tables)},
    {"use_tables_for_table_bars", "utftb", kBool, CATEGORY_OBSOLETE, 5, 0,
     I(&C::use_tables_for_table_bars)},
    {"stretch_bar_unit", "sbu", kBool, CATEGORY_OBSOLETE, 5, 0, I(&C::stretch_bar_unit)},
    {"generate_path_reference_icons", "gpri", kBool, CATEGORY_STATSSHOW, 3, 0,
     I(&C::generate_path_reference_icons)},
    {"bar_bottom_color", "bbc", kColor, CATEGORY_OBSOLETE, 3, 0, RGB(&C::bar_bottom_color)},
    {"bar_middle_color", "bmc", kColor, CATEGORY_OBSOLETE, 3, 0, RGB(&C::bar_middle_color)},
    {"bar_top_color", "btc", kColor, CATEGORY_OBSOLETE, 3, 0, RGB(&C::bar_top_color)},
    {"html_table_bar_color", "tbc", kColor, CATEGORY_STATSCOLORS, 3, 0,
     RGB(&C::html_table_bar_color)},
    {"page_views_table_bar_color", "pvtbc", kColor, CATEGORY_STATSCOLORS, 3, 0,
     RGB(&C::page_views_table_bar_color)},
    {"bandwidth_table_bar_color", "btbc", kColor, CATEGORY_STATSCOLORS, 3, 0,
     RGB(&C::bandwidth_table_bar_color)},
    {"visitors_table_bar_color", "vtbc", kColor, CATEGORY_STATSCOLORS, 3, 0,
     RGB(&C::visitors_table_bar_color)},
    {"sessions_information_color", "sic", kColor, CATEGORY_STATSCOLORS, 3, 0,
     RGB(&C::sessions_information_color)},
    {"bar_unit_image", "bui", kPath, CATEGORY_OBSOLETE, 3, 0, T(&C::bar_unit_image)},
    {"right_bar_cap_image", "rbci", kPath, CATEGORY_OBSOLETE, 3, 0, T(&C::right_bar_cap_image)},
    {"left_bar_cap_image", "lbci", kPath, CATEGORY_OBSOLETE, 3, 0, T(&C::left_bar_cap_image)},
    {"view_info", "vi", kText, CATEGORY_STATSVIEWS, 3, 0, NONE, OptionSection::Views},
    {"statistics_font", "sf", kStatisticsFont, CATEGORY_STATSFONTS, 3, 0, NONE,
     OptionSection::StatisticsFonts},
    // page look options
    {"page_header", "ph", kText, CATEGORY_HEADER, 10, PROTECTED, T(&C::page_header)},
    {"page_header_file", "phf", kPath, CATEGORY_HEADER, 10, PROTECTED, T(&C::page_header_file)},
    {"page_footer", "pf", kText, CATEGORY_HEADER, 10, PROTECTED, T(&C::page_footer)},
    {"page_footer_file", "pff", kPath, CATEGORY_HEADER, 10, PROTECTED, T(&C::page_footer_file)},
    {"page_frame_command", "pfc", kText, CATEGORY_HEADER, 10, PROTECTED | COMMAND, T(&C::page_frame_command)},
    {"preprocess_headers_and_footers", "phaf", kBool, CATEGORY_HEADER, 10, 0,
     I(&C::preprocess_headers_and_footers)},
    {"statistics_page_background_color", "spbc", kColor, CATEGORY_STATSCOLORS, 4, 0,
     RGB(&C::statistics_page_background_color)},
    {"view_sidebar_background_color", "vsbc", kColor, CATEGORY_STATSCOLORS, 4, 0,
     RGB(&C::view_sidebar_background_color)},
    {"hidden_views_url", "hvu", kText, CATEGORY_STATSMISC, 4, 0, T(&C::hidden_views_url)},
    // database options
    {"database_directory", "dd", kPath, CATEGORY_DATABASE, 17, PROTECTED,
     T(&C::database_directory)},
    {"prompt_before_erasing_database", "pbed", kBool, CATEGORY_DATABASE, 17, 0,
     I(&C::prompt_before_erasing_database)},
    {"force_database_steal", "fds", kBool, CATEGORY_OBSOLETE, 17, 0, NONE},
    {"force_database_reload", "fdr", kBool, CATEGORY_OBSOLETE, 17, 0, I(&C::force_database_reload)},
    {"allow_empty_log_source", "aels", kBool, CATEGORY_DATABASE, 17, 0,
     I(&C::allow_empty_log_source)},
    {"multithread_log_reading", "mlr", kBool, CATEGORY_INTERNAL, 5, IMPORT,
     I(&C::multithread_log_reading)},
    {"log_parsing_threads", "lpt", kPositive, CATEGORY_INTERNAL, 5, IMPORT, I(&C::log_parsing_threads)},
    {"log_filtering_threads", "lft", kPositive, CATEGORY_INTERNAL, 5, IMPORT,
     I(&C::log_filtering_threads)},
    {"database_feeding_threads", "dft", kPositive, CATEGORY_INTERNAL, 5, IMPORT,
     I(&C::database_feeding_threads)},
    {"database_consolidating_threads", "dct", kPositive, CATEGORY_INTERNAL, 5, IMPORT,
     I(&C::database_consolidating_threads)},
    {"database_write_buffer_size", "dwbs", kBytes, CATEGORY_DATABASE, 17, 0,
     MD(&M::database_write_buffer_size)},
    {"maximum_visitor_memory_usage", "mvmu", kBytes, CATEGORY_DATABASE, 17, 0,
     D(&C::maximum_visitor_memory_usage)},
    {"database_read_cache_size", "drcs", kCount, CATEGORY_DATABASE, 17, 0,
     MI(&M::database_read_cache_size)},
    {"database_disk_write_buffer_size", "ddwbs", kBytes, CATEGORY_DATABASE, 17, 0,
     MD(&M::database_disk_write_buffer_size)},
    {"maximum_session_memory_usage", "msmu", kBytes, CATEGORY_DATABASE, 17, 0,
     MD(&M::maximum_session_memory_usage)},
    {"automatically_update_when_older_than", "auwot", kCount, CATEGORY_DATABASE, 5, 0,
     I(&C::automatically_update_when_older_than)},
    {"database_freshness", "df", kCount, CATEGORY_DATABASE, 17, 0, I(&C::database_freshness)},
    {"database_access_chunk_size", "dacs", kPositive, CATEGORY_DATABASE, 17, 0,
     MI(&M::database_access_chunk_size)},
    {"hash_table_starting_size", "htss", kPositive, CATEGORY_DATABASE, 17, 0,
     I(&C::hash_table_starting_size)},
    {"hash_table_surplus_factor", "htsf", kTenths, CATEGORY_DATABASE, 17, 0,
     I(&C::hash_table_surplus_factor)},
    {"hash_table_expansion_factor", "htef", kPositive, CATEGORY_DATABASE, 17, 0,
     I(&C::hash_table_expansion_factor)},
    {"num_database_segments", "nds", kPositive, CATEGORY_DATABASE, 17, PROTECTED,
     MI(&M::num_database_segments)},
    {"num_database_fields", "ndf", kPositive, CATEGORY_OBSOLETE, 17, PROTECTED, NONE},
    {"count_hits", "ch", kBool, CATEGORY_STRUCTURE, 17, PROTECTED, I(&C::count_hits)},
    {"count_page_views", "cpv", kBool, CATEGORY_STRUCTURE, 17, PROTECTED, I(&C::count_page_views)},
    {"count_bandwidth", "cb", kBool, CATEGORY_STRUCTURE, 17, PROTECTED, I(&C::count_bandwidth)},
    {"count_visitors", "cv", kBool, CATEGORY_STRUCTURE, 17, PROTECTED, I(&C::count_visitors)},
    {"track_session_information", "tsi", kBool, CATEGORY_STRUCTURE, 17, PROTECTED,
     I(&C::track_session_information)},
    {"tally_hits_on_directories_only", "thodo", kBool, CATEGORY_STRUCTURE, 17, PROTECTED,
     I(&C::tally_hits_on_directories_only)},
    {"omit_ip_numbers_from_host_hierarchy", "oinfhh", kBool, CATEGORY_STRUCTURE, 17, PROTECTED,
     I(&C::omit_ip_numbers_from_host_hierarchy)},
    {"session_timeout", "st", kPositive, CATEGORY_STATSMISC, 17, 0, I(&C::session_timeout)},
    {"max_session_duration", "msd", kPositive, CATEGORY_STATSMISC, 17, 0,
     I(&C::max_session_duration)},
    {"apparent_statistics_root", "asr", kText, CATEGORY_SECURITY, 17, PROTECTED,
     T(&C::apparent_statistics_root)},
    {"expire_database_data", "edd", kText, CATEGORY_DATABASE, 17, 0, T(&C::expire_database_data)},
    {"database_field_info", "dfi", kNone, CATEGORY_DATABASE_FIELDS, 13, PROTECTED, NONE,
     OptionSection::DatabaseFields},
    {"cross_reference_groups", "crg", kText, CATEGORY_XREFS, 17, PROTECTED, NONE,
     OptionSection::CrossReferenceGroups},
    // interface state options
    {"show_full_instructions", "sfi", kTrue, CATEGORY_STATSSHOW, 2, VISITOR,
     I(&C::show_full_instructions)},
    {"show_hide_menus_affect_all_views", "shmaav", kTrue, CATEGORY_STATSSHOW, 2, VISITOR,
     I(&C::show_hide_menus_affect_all_views)},
    {"show_statistics_credit_in_information_banner", "ssciib", kTrue, CATEGORY_STATSSHOW, 2, 0,
     I(&C::show_statistics_credit_in_information_banner)},
    {"active_category", "ac", kText, CATEGORY_INTERNAL, 2, VISITOR, T(&C::active_category)},
    {"active_statistics_view", "asv", kText, CATEGORY_STATSMISC, 2, VISITOR,
     T(&C::active_statistics_view)},
    {"interview_page", "ip", kText, CATEGORY_INTERNAL, 3, VISITOR, T(&C::interview_page)},
    {"interview", "i", kText, CATEGORY_INTERNAL, 3, VISITOR, T(&C::interview)},
    // dns and mail options
    {"look_up_ip_numbers", "luin", kTrue, CATEGORY_NETWORK, 17, IMPORT, I(&C::look_up_ip_numbers)},
    {"dns_server", "ds", kText, CATEGORY_NETWORK, 17, PROTECTED, T(&C::dns_server)},
    {"secondary_dns_server", "sds", kText, CATEGORY_NETWORK, 17, PROTECTED,
     T(&C::secondary_dns_server)},
    {"use_tcp_for_dns", "utfd", kTrue, CATEGORY_NETWORK, 17, PROTECTED, I(&C::use_tcp_for_dns)},
    {"maximum_simultaneous_dns_lookups", "msdl", kPositive, CATEGORY_NETWORK, 17, PROTECTED,
     I(&C::maximum_simultaneous_dns_lookups)},
    {"look_up_ip_numbers_before_filtering", "luinbf", kTrue, CATEGORY_NETWORK, 17, IMPORT,
     I(&C::look_up_ip_numbers_before_filtering)},
    {"dns_timeout", "dt", kCount, CATEGORY_NETWORK, 17, IMPORT, I(&C::dns_timeout)},
    {"ip_numbers_cache_file", "incf", kPath, CATEGORY_NETWORK, 17, PROTECTED,
     T(&C::ip_numbers_cache_file)},
    {"smtp_server_hostname", "ssh", kText, CATEGORY_NETWORK, 17, PROTECTED,
     T(&C::smtp_server_hostname)},
    {"return_address", "ra", kText, CATEGORY_NETWORK, 17, PROTECTED, T(&C::return_address)},
    {"actions_email_address", "aea", kText, CATEGORY_NETWORK, 17, PROTECTED,
     T(&C::actions_email_address)},
    {"view_email_address", "vea", kText, CATEGORY_NETWORK, 17, PROTECTED,
     T(&C::view_email_address)},
    {"view_to_send_by_email", "vtsbe", kText, CATEGORY_NETWORK, 17, 0,
     T(&C::view_to_send_by_email)},
    {"view_email_subject", "ves", kText, CATEGORY_NETWORK, 17, 0, T(&C::view_email_subject)},
    {"running_statistics_url", "rsu", kText, CATEGORY_NETWORK, 17, 0,
     T(&C::running_statistics_url)},
    // password options
    {"config_view_statistics_password", "cvsp", kText, CATEGORY_SECURITY, 17, PROTECTED | SECRET,
     T(&C::config_view_statistics_password)},
    {"require_password", "rp", kBool, CATEGORY_SECURITY, 17, PROTECTED | SECRET,
     I(&C::require_password)},
    {"command_line_password", "clp", kText, CATEGORY_COMMANDLINE, 17, PROTECTED | SECRET,
     T(&C::command_line_password)},
    {"hide_in_user_menu", "hium", kBool, CATEGORY_SECURITY, 17, 0, I(&C::hide_in_user_menu)},
    {"show_docs_links_in_stats", "sdlis", kBool, CATEGORY_SECURITY, 17, 0,
     I(&C::show_docs_links_in_stats)},
    {"logout_url", "lu", kText, CATEGORY_GLOBAL_SECURITY, 17, 0, T(&C::logout_url),
     OptionSection::None, refuse_header_line_break},
    // server side include options
    {"server_side_include_mode", "ssim", kBool, CATEGORY_COMMANDLINE, 0, PROTECTED,
     I(&C::server_side_include_mode)},
    {"generate_image", "gi", kBool, CATEGORY_COMMANDLINE, 0, 0, I(&C::generate_image)},
    {"log_to_write_pathname", "ltwp", kPath, CATEGORY_COMMANDLINE, 0, PROTECTED,
     T(&C::log_to_write_pathname)},
    {"write_log_entry_for_page", "wlefp", kText, CATEGORY_COMMANDLINE, 0, PROTECTED,
     T(&C::write_log_entry_for_page)},
    // optimization options
    {"optimize", "o", kBool, CATEGORY_STATSMISC, 1, 0, I(&C::optimize)},
    {"optimize_items", "oi", kBool, CATEGORY_STATSMISC, 1, 0, I(&C::optimize_items)},
    {"share_bar_box_images", "sbbi", kBool, CATEGORY_OBSOLETE, 1, 0, I(&C::share_bar_box_images)},
};

// Ties the table to the constant that other code can size itself by. Adding or removing a row
// without adjusting REGISTERED_OPTION_COUNT stops the build here.
static_assert(std::size(kOptions) == REGISTERED_OPTION_COUNT);

// The rows indexed once, on first use.
// The names in the table are lower case, so the exact maps serve the lookups
// that fold case once the name looked for is folded.
// The categories whose every option steers an import, a build or where the
// data goes.
bool steers_import(int category) {
  // Works on whole categories, so a new row in one of them is covered without a flag of its own.
  // Because RowIndex turns the answer into protection, moving an option into or out of these
  // categories also changes whether a request may set it freely.
  switch (category) {
    case CATEGORY_LOGSOURCE:
    case CATEGORY_LOGFIELD:
    case CATEGORY_LOGFORMAT:
    case CATEGORY_LOGINFO:
    case CATEGORY_FILTER:
    case CATEGORY_DATABASE_FIELDS:
    case CATEGORY_XREFS:
    case CATEGORY_STRUCTURE:
    case CATEGORY_DATABASE:
    // Includes old options with no link to an import, such as bar_top_color: the category decides,
    // not the single option, so these become protected too.
    case CATEGORY_OBSOLETE:
      return true;
    // Options elsewhere that do steer an import carry the bit IMPORT in their row instead.
    default:
      return false;
  }
}

// Everything derived from kOptions: three maps from a name to a row number, and the finished flags
// by row number. The maps hold views of the names in the table, not copies, which works because
// the table lives as long as the program. The object is filled by its constructor and handed out
// as const, so a row number found in a map is good for flags and kOptions alike.
struct RowIndex {
  std::unordered_map<std::string_view, int> by_long_name;   // first row wins
  // Short names are not unique. Both log_field_info and log_field_index are spelled "lfi", and
  // since log_field_info comes first in the table, "lfi" finds that one; the other is reached by
  // its long name.
  std::unordered_map<std::string_view, int> by_short_name;  // first row wins
  std::unordered_map<std::string_view, int> by_name;        // long or short; first row wins
  // The row's own flags plus the derived ones. Decisions should use these through option_flags,
  // since the flags field of the row lacks what category and section add.
  unsigned flags[std::size(kOptions)];

  // One pass in table order. The order matters twice: for names, where the earlier row keeps a
  // spelling that two rows share, and for sections, where the first row sets the protection that
  // the later ones take over.
  RowIndex() {
    std::unordered_map<int, unsigned> section_protection;  // of each section's first row
    for (int i = 0; i < int(std::size(kOptions)); i++) {
      const OptionRow& row = kOptions[i];
      // emplace leaves an existing entry untouched, which is what lets the first row win;
      // assigning with [] would let the last one win.
      by_long_name.emplace(row.long_name, i);
      by_short_name.emplace(row.short_name, i);
      // Long and short names share this map, so a spelling used as a short name by one row and as
      // a long name by a later row would belong to the earlier row.
      by_name.emplace(row.long_name, i);
      by_name.emplace(row.short_name, i);
      unsigned f = row.flags;
      // Relies on the numbering of the categories: the server-wide ones must come first, up to and
      // including LAST_GLOBAL_CATEGORY. A new global category numbered above it would not get the
      // bit.
      if (row.category <= LAST_GLOBAL_CATEGORY) f |= OPTION_SERVER_WIDE;
      // Has to come before the next test, which derives protection from this bit. For example
      // skip_log_entries has flags 0 in the table; CATEGORY_FILTER gives it OPTION_STEERS_IMPORT
      // here, and that gives it OPTION_PROTECTED below.
      if (steers_import(row.category)) f |= OPTION_STEERS_IMPORT;
      // A request may set such an option only as a state change.
      if (f & OPTION_STEERS_IMPORT) f |= OPTION_PROTECTED;
      // Values kept elsewhere or set only on demand.
      if (row.section != OptionSection::None || (f & (OPTION_INSTANCES | OPTION_BOOL_OR_TEXT)))
        f |= OPTION_UNCHECKED;
      // Several options can lead to the same section, and a weaker one must not become a way
      // around a protected one. So each row of a section also takes the protection of the
      // section's first row: log_field_info records OPTION_PROTECTED for LogFields, and
      // log_field_index gets it from there. A later row can be stricter than the first but not
      // laxer.
      if (row.section != OptionSection::None) {
        // For a section already seen, emplace stores nothing and returns the entry made by its
        // first row. Only the bit written in the table is recorded, not one derived from the
        // category.
        auto first = section_protection.emplace(int(row.section), row.flags & OPTION_PROTECTED);
        f |= first.first->second;
      }
      // Stored after the last derivation, at the same index as the row.
      flags[i] = f;
    }
  }

};

// The longest name of an option is shorter.
constexpr size_t MAX_OPTION_NAME = 63;

// name with A-Z folded, in buffer; false when it is longer than any option name.
bool fold_name(std::string_view name, char (&buffer)[MAX_OPTION_NAME + 1], std::string_view& out) {
  // Tested before anything is written. The buffer has 64 bytes for at most 63 characters, so a
  // long text from a user is turned away here and cannot match an option anyway.
  if (name.size() > MAX_OPTION_NAME) return false;
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    // Folds ASCII letters by hand instead of calling tolower, so the result does not depend on the
    // locale and bytes outside A-Z pass through unchanged.
    buffer[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  }
  // A view with an explicit length, because no terminating zero is written. It points into the
  // caller's buffer and is valid only as long as that buffer.
  out = std::string_view(buffer, name.size());
  return true;
}

// The language runs the constructor once even when several threads arrive here first at the same
// time; the others wait for it. After that the object is const and is only read.
const RowIndex& row_index() {
  static const RowIndex index;
  return index;
}

// Exact lookup, null for a name the map lacks. The result points into kOptions itself, so it stays
// valid for the whole run and option_row_number can turn it back into an index.
const OptionRow* row_at(const std::unordered_map<std::string_view, int>& map,
                        std::string_view name) {
  auto found = map.find(name);
  return found == map.end() ? nullptr : &kOptions[found->second];
}

// A new value with its neutral initial content; null with the error pending
// when a text cannot be allocated.
ConfigVar* make_value(thread_struct* ctx, const ValueSpec& spec) {
  // The caller owns the result. The content is only a neutral start; the real defaults come later
  // from the text that load_default_config runs.
  switch (spec.kind) {
    case ValueKind::Bool:
      return new ConfigBool(0);
    case ValueKind::True:
      return new ConfigBool(1);
    // The range from the spec goes into the value itself, so the value carries its own limits from
    // here on.
    case ValueKind::Long:
      return new ConfigLong(0, spec.minimum, spec.maximum);
    // Starts at 0 and accepts up to the largest double; the minimum and maximum in the spec are
    // not used for this kind.
    case ValueKind::Bytes:
      return new ConfigBytes(0, 0, std::numeric_limits<double>::max());
    // The 0 is a placeholder, not a permission setting. store_runtime tells the two apart by
    // set_flag and not by the number, so a user can still set 0 on purpose.
    case ValueKind::Permissions:
      return new ConfigPermissions(0);
    case ValueKind::Text:
    case ValueKind::Pathname: {
      // The cast gives both branches of the conditional the common type ConfigVar*, which two
      // unrelated pointer types would not have.
      ConfigVar* value = spec.kind == ValueKind::Text
                             ? static_cast<ConfigVar*>(new ConfigString(ctx))
                             : new ConfigPathname(ctx);
      // The value is released first because PROPAGATE returns from the function while an error is
      // pending, and the pointer would then be lost.
      if (ctx->error_pending) delete value;
      PROPAGATE(ctx, nullptr);
      return value;
    }
  }
  return nullptr;
}

// Value index of command, marked used when mark_used; null when the command has
// fewer values.
ConfigVar* argument(ConfigCommand* command, size_t index, bool mark_used) {
  // The bounds test lets the callers ask for a fixed number of values without checking how many
  // the command has.
  if (index >= command->arguments.size()) return nullptr;
  ConfigVar* value = command->arguments[index];
  if (mark_used) value->used_flag = 1;
  return value;
}

// A missing value counts as 0. A colour command with only two values would thus store 0 for blue.
int int_value(ConfigCommand* command, size_t index, bool mark_used) {
  ConfigVar* value = argument(command, index, mark_used);
  return value ? value->value() : 0;
}

// Copies the values of a command into the place its row names. The kind selects both the target
// and the number of values read: one for the single places, three for Color and Vector. Values
// beyond these are left for a handler. With mark_used the values read are marked as used; without
// it their marks are not touched.
void store_runtime(thread_struct* ctx, const OptionRuntime& runtime, ConfigCommand* command,
                   bool mark_used) {
  config_struct* config = ctx->config;
  // The settings are asked for only when the thread has globals. Without them the pointer is null,
  // the two Model kinds store nothing, and the places in the configuration record are still filled
  // as usual.
  DatabaseSettings* model = ctx->globals ? database_settings_of(ctx) : nullptr;
  switch (runtime.kind) {
    case OptionRuntime::None:
      return;
    case OptionRuntime::Int:
      // Permission bits never set keep the record's safe built-in defaults.
      if (!command->arguments.empty() && !command->arguments[0]->set_flag &&
          dynamic_cast<ConfigPermissions*>(command->arguments[0]))
        return;
      // A command without values stores 0 here, unlike Double and Text below, which leave their
      // place as it was.
      config->*runtime.int_member = int_value(command, 0, mark_used);
      return;
    case OptionRuntime::ModelInt:
      // Without settings the value is not even read, so it is not marked as used either.
      if (model) model->*runtime.model_int = int_value(command, 0, mark_used);
      return;
    case OptionRuntime::Double:
    case OptionRuntime::ModelDouble: {
      ConfigVar* value = argument(command, 0, mark_used);
      if (!value) return;
      // A byte size is read from its own content, a double, because going through an int would cut
      // large sizes: 4294967296 does not fit into 32 bits. Values of another kind in a double
      // place are converted from value().
      auto* bytes = dynamic_cast<ConfigBytes*>(value);
      double number = bytes ? bytes->content : value->value();
      if (runtime.kind == OptionRuntime::Double)
        config->*runtime.double_member = number;
      else if (model)
        model->*runtime.model_double = number;
      return;
    }
    // Without a value the former text stays in place.
    case OptionRuntime::Text:
      if (ConfigVar* value = argument(command, 0, mark_used))
        config->*runtime.text_member = value->text_value();
      return;
    case OptionRuntime::Color:
      // The mask keeps the low eight bits, so 300 would be stored as 44. Values built from kColor
      // carry the range 0 to 255, for which the mask changes nothing.
      for (int i = 0; i < 3; i++)
        (config->*runtime.color_member)[i] =
            static_cast<unsigned char>(int_value(command, size_t(i), mark_used) & 0xff);
      return;
    case OptionRuntime::Vector:
      // Whole numbers become doubles here; a missing component counts as 0.
      for (int i = 0; i < 3; i++)
        (config->*runtime.vector_member)[i] = double(int_value(command, size_t(i), mark_used));
      return;
  }
}

}  // namespace

// The rows in table order, which is also the order of registration. The span refers to the static
// table, so it can be kept.
std::span<const OptionRow> option_rows() { return kOptions; }

// Plain pointer subtraction: row must point into kOptions, as the results of the find functions
// do. Neither null nor a copy of a row may be passed.
int option_row_number(const OptionRow* row) { return int(row - kOptions); }

// Expects the long name exactly as the table spells it, in lower case. Text typed by a user goes
// through find_option_row_ignoring_case or match_option_row instead.
const OptionRow* find_option_row(std::string_view long_name) {
  return row_at(row_index().by_long_name, long_name);
}

// Exact like find_option_row. Where two rows share a short name the earlier one is returned, so
// this does not always lead back to the row the name was taken from.
const OptionRow* find_option_row_by_short_name(std::string_view short_name) {
  return row_at(row_index().by_short_name, short_name);
}

// Folds the name and then uses the exact maps, which works because the names in the table are
// lower case; a row with a capital letter in its name could never be found this way. "LPF" finds
// log_parsing_filters when also_short_name is true and nothing when it is false.
const OptionRow* find_option_row_ignoring_case(std::string_view name, bool also_short_name) {
  char buffer[MAX_OPTION_NAME + 1];
  std::string_view folded;
  // A name too long to fold is too long to be an option, so it is answered like any unknown name.
  if (!fold_name(name, buffer, folded)) return nullptr;
  const RowIndex& index = row_index();
  // The view into the local buffer serves only for the lookup; the returned pointer leads into the
  // table and outlives the buffer.
  return row_at(also_short_name ? index.by_name : index.by_long_name, folded);
}

// Finds the option meant by a word, in any case, by long or short name and with or without a dash
// in front: "-CM" and "configuration_mode" give the same row. An empty word gives null.
const OptionRow* match_option_row(std::string_view token) {
  // One dash is dropped and no more. With "--cm" the rest is "-cm", which no option is called. The
  // view is a copy, so the caller's word is unchanged.
  if (!token.empty() && token[0] == '-') token.remove_prefix(1);
  // The older singular name of log_filters.
  if (token.size() == 10) {
    // "log_filter" has ten characters, so the length test above spares other words the extra
    // folding. A ten-character word that is something else, such as "dns_server", goes on to the
    // general lookup below.
    char buffer[MAX_OPTION_NAME + 1];
    std::string_view folded;
    if (fold_name(token, buffer, folded) && folded == "log_filter")
      return find_option_row("log_filters");
  }
  // The general case; with true, long and short names are both accepted.
  return find_option_row_ignoring_case(token, true);
}

// Returns the flags after derivation, which can have more bits than row->flags. The row must come
// from the table, since its position there is the index.
unsigned option_flags(const OptionRow* row) { return row_index().flags[option_row_number(row)]; }

// Brings the runtime state in line with a command: first the plain copy by store_runtime, then the
// handler of the row if it has one. The handlers count on this order, since they correct, undo or
// build on the value just copied. An error raised by a handler is still pending on return.
void apply_option_runtime(thread_struct* ctx, ConfigCommand* command, bool mark_used) {
  // Noted before anything can return, so a command without a row and a value that a handler
  // refuses count as a change too.
  note_option_change(ctx->config);
  const OptionRow* row = command->row;
  // A command that does not come from the table has no place and no handler, so there is nothing
  // to copy.
  if (!row) return;
  store_runtime(ctx, row->runtime, command, mark_used);
  // Most rows end here; the plain copy was enough.
  if (!row->handler) return;
  // Handlers mark what they read; a registered value stays unused.
  std::vector<int> used;
  // Handlers set used_flag without knowing about mark_used, so the marks are saved first and put
  // back afterwards. This relies on a handler leaving the number and order of the values alone.
  for (ConfigVar* value : command->arguments) used.push_back(value->used_flag);
  row->handler(ctx, command);
  // Done before the error check, so the marks are also restored when the handler refused the
  // value.
  if (!mark_used)
    for (size_t i = 0; i < used.size(); i++) command->arguments[i]->used_flag = used[i];
  PROPAGATE(ctx);
}

// Builds the command list of this thread's configuration anew, one command per row in table order,
// with neutral values. It can be called again on a record that already has a list, but every
// pointer to an old command is dead afterwards. An error ends it early, with the remaining rows
// unregistered.
void register_all_config_commands(thread_struct* ctx) {
  config_struct* config = ctx->config;
  // The list owns its commands: they are deleted one by one first, then the vector that holds
  // them.
  if (config->config_commands) {
    for (ConfigCommand* command : *config->config_commands) delete command;
    delete config->config_commands;
  }
  // Replaced together with the list, and before the first new command is registered, so that no
  // entry made for a deleted command is left.
  config->command_index = config_struct::CommandIndex();
  config->config_commands = new std::vector<ConfigCommand*>;
  // Room for one command per row, which avoids growing the vector step by step.
  config->config_commands->reserve(std::size(kOptions));
  for (const OptionRow& row : kOptions) {
    // Uses the derived flags and not row.flags. For date_offset the table says 0, yet its command
    // is created as protected because CATEGORY_FILTER steers an import.
    unsigned flags = option_flags(&row);
    auto* command =
        new ConfigCommand((flags & UNSAVED) ? 0 : 1, (flags & PROTECTED) ? 1 : 0, row.group,
                          row.category, nullptr, row.long_name, row.short_name);
    // Values are added in the order of the spec, so index 0 of a command is the first entry of its
    // spec, as store_runtime and the handlers expect. For a row with kNone the loop does not run
    // and the command has no values.
    for (const ValueSpec& spec : row.values) {
      ConfigVar* value = make_value(ctx, spec);
      // Until it is registered the command is known only here, so it has to be released before
      // PROPAGATE leaves the function.
      if (!value) delete command;
      PROPAGATE(ctx);
      // Reached only with a finished value; from here on the command holds it.
      command->add_argument(value);
    }
    // From here on the command belongs to the list, which is why the error check that follows does
    // not delete it.
    register_config_command(ctx, command);
    PROPAGATE(ctx);
  }
}

// Sets the action by its text through the option and does not write config->action here, so the
// option and its text stay the one source of the action. None and Unknown are both spelled "", so
// passing either empties the option. Returns false with the error pending when the option could
// not be set.
bool set_configuration_action(thread_struct* ctx, ConfigAction action, ActionSpelling spelling) {
  set_string_option(ctx, "configuration_mode", 0, config_action_name(action, spelling));
  PROPAGATE(ctx, false);
  return true;
}

// Gives the options their real defaults by running the built-in text like any other configuration
// text. The options must be registered first, because the text refers to them by name.
void load_default_config(thread_struct* ctx) {
  const BuiltinFile* text = find_builtin_file("default_config");
  // Copies the text using its stored size, so the built-in data does not have to end in a zero
  // byte.
  sstring config_text(text->data, int(text->size));
  run_config_text(ctx, config_text, "(default config)", CONFIG_MODE_DEFAULTS);
  // An error in the text is passed on to the caller; lines that ran before it have already taken
  // effect.
  PROPAGATE(ctx);
}
