// The option registry (order, names, kinds, bounds, categories, flags and
// neutral values of every option) and the built-in default configuration.
#include "config/config_defaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "config/keyword_tables.h"
#include "config/read_config_file.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "configured_context.h"
#include "option_context.h"
#include "config/database_settings.h"

namespace {

// Checks the options at three stages: as registered, after load_default_config has run the
// built-in configuration, and after single lines given to run_config_text. A value can live in two
// places, the arguments of its ConfigCommand and the member of config_struct or DatabaseSettings
// that its row points to, and the runtime tests compare both. Tests that need live options make an
// OptionContext of their own, so a value set in one test does not reach the next; tests of flags
// alone read the rows from option_rows().
std::string kind_of(ConfigVar* value) {
  // The order of the casts matters: dynamic_cast also succeeds for a base class, so the more
  // special type has to be tried before a type it may derive from, or a pathname could be counted
  // as text.
  if (dynamic_cast<ConfigPathname*>(value)) return "path";
  if (dynamic_cast<ConfigString*>(value)) return "text";
  if (dynamic_cast<ConfigBool*>(value)) return "bool";
  if (dynamic_cast<ConfigLong*>(value)) return "long";
  if (dynamic_cast<ConfigBytes*>(value)) return "bytes";
  if (dynamic_cast<ConfigPermissions*>(value)) return "permissions";
  return "other";
}

TEST(OptionRegistry, RegistersEveryOptionInOrderWithNeutralValues) {
  OptionContext options;
  const auto& list = *options.config->config_commands;
  // The size is asserted, not just expected, because front() and back() below are undefined on an
  // empty list.
  ASSERT_EQ(list.size(), size_t(REGISTERED_OPTION_COUNT));
  EXPECT_STREQ(list.front()->long_name, "log_analysis_info_directory");
  EXPECT_STREQ(list.back()->long_name, "share_bar_box_images");

  // These are the exceptions to the neutral value: a bool of an option named here is registered as
  // 1, while each other value, whatever its kind, is registered as 0. A new option registered as
  // true has to be added here or the value check below fails.
  const std::set<std::string> registered_true = {"never_look_up_ip_numbers",
                                                 "only_look_up_log_ip_numbers",
                                                 "european_dates",
                                                 "show_full_instructions",
                                                 "show_hide_menus_affect_all_views",
                                                 "show_statistics_credit_in_information_banner",
                                                 "look_up_ip_numbers",
                                                 "use_tcp_for_dns",
                                                 "look_up_ip_numbers_before_filtering"};
  const std::set<std::string> unsaved = {"log_field_index", "get_hits", "pie_chart_slice_color"};
  std::map<std::string, int> kinds;
  // Counts options that take no value at all. The loop over the arguments passes over them
  // silently, so without this count a lost argument list would show only in the totals by kind.
  int no_values = 0;
  for (ConfigCommand* command : list) {
    std::string name = command->long_name;
    EXPECT_EQ(command->is_saved(), unsaved.count(name) ? 0 : 1) << name;
    EXPECT_FALSE(command->has_auxiliary()) << name;
    if (command->arguments.empty()) no_values++;
    for (ConfigVar* value : command->arguments) {
      kinds[kind_of(value)]++;
      EXPECT_EQ(value->set_flag, 0) << name;
      EXPECT_EQ(value->used_flag, 0) << name;
      EXPECT_STREQ(value->text_value(), "") << name;
      // The name alone is not enough: the value must be a bool too, so a number or text beside a
      // true bool in the same option is still expected to be 0.
      int expected = kind_of(value) == "bool" && registered_true.count(name) ? 1 : 0;
      EXPECT_EQ(value->value(), expected) << name;
    }
  }
  // These totals count values, not options, and come to 277. An option with several values adds to
  // the map once for each: a colour of three numbers adds three to long, and print_subitems adds
  // one bool and one text. Adding or retyping a value therefore means changing a figure here.
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"long", 101},
                                               {"text", 86},
                                               {"bool", 60},
                                               {"path", 14},
                                               {"permissions", 12},
                                               {"bytes", 4}}));
  EXPECT_EQ(no_values, 4);
}

TEST(OptionRegistry, NamesAreUniqueExceptTheTwoLogFieldOptions) {
  OptionContext options;
  std::set<std::string> long_names, short_names;
  for (ConfigCommand* command : *options.config->config_commands) {
    EXPECT_TRUE(long_names.insert(command->long_name).second) << command->long_name;
    // insert reports false for the later of two equal names. The pair shares lfi, so
    // log_field_index must be registered after log_field_info; in the other order the name
    // compared here would be log_field_info and the test would fail.
    if (!short_names.insert(command->short_name).second) {
      EXPECT_STREQ(command->long_name, "log_field_index");
    }
  }
  // One shared short name leaves one entry fewer in the set than there are options. A lookup by
  // lfi finds the earlier of the two, log_field_info.
  EXPECT_EQ(short_names.size(), size_t(REGISTERED_OPTION_COUNT - 1));
  EXPECT_STREQ(find_config_command_by_short_name(options.ctx, "lfi")->long_name, "log_field_info");
}

TEST(OptionRegistry, EveryCategoryHoldsItsOptions) {
  OptionContext options;
  // Slot 0 is padding, so a category number can be used as the index directly. The other figures
  // add up to 228: a new option changes one of them, while moving an option to another category
  // changes two.
  const int expected[OPTION_CATEGORY_COUNT + 1] = {0, 4, 18, 10, 1, 2, 16, 4, 9, 1,  1,  7,  17,
                                                   1, 5, 15, 12, 1, 9, 6,  5, 5, 15, 20, 16, 28};
  int counts[OPTION_CATEGORY_COUNT + 1] = {};
  for (ConfigCommand* command : *options.config->config_commands) {
    // Both limits are asserted because the category is used as an index just below: a value
    // outside 1 to OPTION_CATEGORY_COUNT would write outside counts.
    ASSERT_GE(command->category, 1) << command->long_name;
    ASSERT_LE(command->category, OPTION_CATEGORY_COUNT) << command->long_name;
    counts[command->category]++;
  }
  for (int k = 1; k <= OPTION_CATEGORY_COUNT; k++)
    EXPECT_EQ(counts[k], expected[k]) << keyword_of_code(option_category_keywords, k);
}

TEST(OptionRegistry, OnlyTheMarkedOptionsAreProtected) {
  OptionContext options;
  // The names written out here are joined below by each row flagged OPTION_STEERS_IMPORT. A name
  // may come from both sources, as log_pathname can, since the set keeps it once. An option
  // protected for another reason has to be listed by hand.
  std::set<std::string> expected = {"web_server_port",
                                          "additional_server_hostnames",
                                          "trusted_hosts",
                                          "authentication_command_line",
                                          "show_full_operating_system_details_in_errors",
                                          "cgi_directory",
                                          "show_logo_in_administrative_header",
                                          "log_field_info",
                                          "log_source_url",
                                          "log_pathname",
                                          "log_regular_expression_directory",
                                          "log_filename_regular_expression",
                                          "log_source_ftp_server",
                                          "log_source_ftp_username",
                                          "log_source_ftp_password",
                                          "log_source_ftp_directory",
                                          "log_source_ftp_filename",
                                          "log_command",
                                          "write_accepted_entries_to_log",
                                          "log_entry_pool_size",
                                          "write_to_config_file",
                                          "config_name",
                                          "page_header_file",
                                          "page_footer_file",
                                          "page_frame_command",
                                          "database_directory",
                                          "num_database_segments",
                                          "num_database_fields",
                                          "count_hits",
                                          "count_page_views",
                                          "count_bandwidth",
                                          "count_visitors",
                                          "track_session_information",
                                          "tally_hits_on_directories_only",
                                          "omit_ip_numbers_from_host_hierarchy",
                                          "apparent_statistics_root",
                                          "database_field_info",
                                          "cross_reference_groups",
                                          "dns_server",
                                          "secondary_dns_server",
                                          "use_tcp_for_dns",
                                          "maximum_simultaneous_dns_lookups",
                                          // decide access or reach files, mail or commands
                                          "security_mode",
                                          "require_password",
                                          "config_view_statistics_password",
                                          "command_line_password",
                                          "statistics_server_directory",
                                          "generate_html_to_directory",
                                          "log_to_write_pathname",
                                          "ip_numbers_cache_file",
                                          "log_analysis_info_directory",
                                          "language_module_pathname",
                                          "smtp_server_hostname",
                                          "return_address",
                                          "actions_email_address",
                                          "view_email_address",
                                          "log_filters",
                                          "log_parsing_filters",
                                          "verbose",
                                          "page_header",
                                          "page_footer",
                                          "master_process_id",
                                          "server_side_include_mode",
                                          "write_log_entry_for_page",
                                          // reaches the reader of log_field_info
                                          "log_field_index"};
  // And every option that steers an import, a build or where data goes.
  for (const OptionRow& row : option_rows())
    if (option_flags(&row) & OPTION_STEERS_IMPORT) expected.insert(row.long_name);
  std::set<std::string> found;
  for (ConfigCommand* command : *options.config->config_commands)
    if (command->cgi_protected) found.insert(command->long_name);
  // Comparing whole sets catches both mistakes: an option that lost its protection is missing from
  // found, and one protected without being listed is surplus in it.
  EXPECT_EQ(found, expected);
}

// The options that steer how a log is read, how a database is built or where
// data goes are protected: a request sets them only as a state change, so a
// view a foreign page asks for never reads the log with options of its own.
// By category (log source, format, fields, filters, structure, database,
// obsolete) and by row (the import's threads and DNS lookups).
TEST(OptionRegistry, OptionsThatSteerAnImportAreProtected) {
  // The rule is tied to the category, so a new row placed in one of these has to carry the
  // steering and protected flags and must not be open to visitors, even if nobody adds its name to
  // a list.
  const std::set<int> categories = {CATEGORY_LOGSOURCE, CATEGORY_LOGFIELD,  CATEGORY_LOGFORMAT,
                                    CATEGORY_LOGINFO,   CATEGORY_FILTER,    CATEGORY_DATABASE_FIELDS,
                                    CATEGORY_XREFS,     CATEGORY_STRUCTURE, CATEGORY_DATABASE,
                                    CATEGORY_OBSOLETE};
  for (const OptionRow& row : option_rows()) {
    if (!categories.count(row.category)) continue;
    EXPECT_TRUE(option_flags(&row) & OPTION_STEERS_IMPORT) << row.long_name;
    EXPECT_TRUE(option_flags(&row) & OPTION_PROTECTED) << row.long_name;
    EXPECT_FALSE(option_flags(&row) & OPTION_VISITOR) << row.long_name;
  }
  // Names checked one by one, whatever category their rows are in. This pins options that would
  // slip through the loop above if they were moved to a category outside the set.
  for (const char* name :
       {"automatically_update_when_older_than", "date_offset", "log_file_format", "server_root",
        "reject_entries_before", "reject_entries_after", "log_field_separator",
        "global_date_regular_expression", "database_directory", "expire_database_data",
        "skip_log_entries", "log_date_format", "default_log_date_year", "european_dates",
        "multithread_log_reading", "log_parsing_threads", "database_feeding_threads",
        "look_up_ip_numbers", "detail_level"}) {
    const OptionRow* row = find_option_row(name);
    // A misspelt or removed name gives a null row; the assertion ends the test before option_flags
    // is called with it.
    ASSERT_NE(row, nullptr) << name;
    EXPECT_TRUE(option_flags(row) & OPTION_STEERS_IMPORT) << name;
    EXPECT_TRUE(option_flags(row) & OPTION_PROTECTED) << name;
  }
}

// What a request that is not the administrator's may set: navigation and
// view state, an explicit list; none of it protected.
// The second row: the display choices a report page links to, which every
// reader of the report follows (the instructions' toggle, the scope of the
// show/hide menus, a graph's time units); a reader who was not logged in met
// an error page on each. "Bookmark this page" writes a file: any reader may
// ask for it, but only with a form of the page (OPTION_WRITES_FILES).
TEST(OptionRegistry, VisitorsSetOnlyNavigationViewAndDisplayChoiceOptions) {
  // This is an exact list, compared as a set below: giving a further row OPTION_VISITOR fails the
  // test until the option is named here, so opening an option to visitors takes a deliberate
  // change in two places.
  const std::set<std::string> expected = {
      "configuration_mode",     "read_from_config_file",     "filters",
      "session_information_filters", "expanded_session_paths", "expanded_edit_limits_items",
      "active_category",        "active_statistics_view",    "interview_page",
      "interview",              "show_configuration_status", "show_advanced_progress_info",
      "help_on",
      "show_full_instructions", "show_hide_menus_affect_all_views", "sample_time_units"};
  std::set<std::string> found;
  for (const OptionRow& row : option_rows()) {
    if (!(option_flags(&row) & OPTION_VISITOR)) continue;
    found.insert(row.long_name);
    EXPECT_FALSE(option_flags(&row) & OPTION_PROTECTED) << row.long_name;
  }
  EXPECT_EQ(found, expected);
  // generate_bookmark is not in the visitor list, nor is it protected. It is marked by
  // OPTION_WRITES_FILES instead, so it is checked apart from the loop, which looks at visitor
  // options only.
  const OptionRow* bookmark = find_option_row("generate_bookmark");
  ASSERT_NE(bookmark, nullptr);
  EXPECT_TRUE(option_flags(bookmark) & OPTION_WRITES_FILES);
  EXPECT_FALSE(option_flags(bookmark) & OPTION_PROTECTED);
}

TEST(OptionRegistry, IntegerOptionsCarryTheirBounds) {
  OptionContext options;
  struct Bound {
    const char* option;
    // index is the position of the value within its option, starting at 0, because the values of
    // one option can have different limits.
    int index, minimum, maximum;
  };
  // The two sentinels stand in the same fields as real limits. A row holding none_above therefore
  // demands that the value has no upper limit, not that the limit goes unchecked.
  const int none_below = CONFIG_LONG_NO_MINIMUM, none_above = CONFIG_LONG_NO_MAXIMUM;
  // The slice colour shows why limits belong to values: its value 0 is the slice number, which has
  // no maximum, while value 3 is a colour part and must lie between 0 and 255.
  const Bound cases[] = {
      {"max_cpu_usage_percent", 0, 1, 100},
      {"first_day_of_week", 0, 1, 7},
      {"calendar_month_columns", 0, 1, 12},
      {"hash_table_surplus_factor", 0, 1, 9},
      {"pie_chart_slice_minimum_degrees", 0, 0, 360},
      {"administrative_bar_color", 2, 0, 255},
      {"pie_chart_slice_color", 0, 0, none_above},
      {"pie_chart_slice_color", 3, 0, 255},
      {"light_direction_vector", 1, none_below, none_above},
      {"statistics_font", 2, none_below, none_above},
      {"web_server_port", 0, 0, none_above},
      {"log_block_size", 0, 1, none_above},
      {"max_pie_chart_slices", 0, 1, MAX_PIE_CHART_SLICES},
  };
  for (const Bound& b : cases) {
    ConfigLong* value = options.value<ConfigLong>(b.option, b.index);
    ASSERT_NE(value, nullptr) << b.option;
    EXPECT_EQ(value->minimum, b.minimum) << b.option << " " << b.index;
    EXPECT_EQ(value->maximum, b.maximum) << b.option << " " << b.index;
  }
}

TEST(DefaultConfig, GivesEveryOptionWithALineItsWorkingValue) {
  OptionContext options;
  SectionStandIns sections;
  thread_struct* ctx = options.ctx;
  // Reading 0 before the load proves that the 8987 found afterwards comes from the default
  // configuration and not from the registration.
  EXPECT_EQ(get_long_option(ctx, "web_server_port", 0), 0);
  load_default_config(ctx);
  // The error text is printed on failure, and the test ends here: after a failed load, the many
  // checks below would only repeat the same fault.
  ASSERT_FALSE(ctx->error_pending) << ctx->error_stream->str();

  EXPECT_EQ(get_long_option(ctx, "web_server_port", 0), 8987);
  EXPECT_EQ(get_bool_option(ctx, "european_dates", 0), 0);
  EXPECT_EQ(get_permissions_option(ctx, "image_file_permissions", 0), 0644);
  EXPECT_EQ(get_permissions_option(ctx, "log_analysis_info_directory_permissions", 0), 01755);
  EXPECT_STREQ(get_string_option(ctx, "reject_entries_before", 0), DEFAULT_REJECT_ENTRIES_BEFORE);
  EXPECT_STREQ(get_string_option(ctx, "reject_entries_after", 0), DEFAULT_REJECT_ENTRIES_AFTER);
  EXPECT_STREQ(get_string_option(ctx, "return_address", 0), PLACEHOLDER_EMAIL_ADDRESS);
  EXPECT_STREQ(get_string_option(ctx, "view_email_subject", 0),
               "{CONFIG_NAME}: {VIEW_TO_SEND_BY_EMAIL}");
  EXPECT_STREQ(get_string_option(ctx, "print_subitems", 1), "path");
  EXPECT_EQ(get_long_option(ctx, "light_direction_vector", 0), -2);
  // The relation is checked instead of two figures, so the write buffer size may change in the
  // default configuration as long as the disk buffer stays twenty times as large.
  EXPECT_EQ(get_bytes_option(ctx, "database_disk_write_buffer_size", 0),
            get_bytes_option(ctx, "database_write_buffer_size", 0) * 20);

  // Options without a line keep their registered values; lists go to readers.
  const std::set<std::string> not_set = {"log_source_type",
                                         "log_pathname",
                                         "log_regular_expression_directory",
                                         "log_filename_regular_expression",
                                         "log_source_ftp_server",
                                         "log_source_ftp_username",
                                         "log_source_ftp_password",
                                         "log_source_ftp_directory",
                                         "log_source_ftp_filename",
                                         "log_command",
                                         "bar_bottom_color",
                                         "bar_middle_color",
                                         "bar_top_color",
                                         "statistics_font",
                                         "log_field_index",
                                         "pie_chart_slice_color",
                                         "log_source_url",
                                         "view_info",
                                         "cross_reference_groups"};
  const auto& list = *options.config->config_commands;
  // The loop stops at REGISTERED_OPTION_COUNT because the load has made the list longer: the
  // commands after that index are slice colours, which are set and would not fit the expectation
  // for their template.
  for (size_t i = 0; i < size_t(REGISTERED_OPTION_COUNT); i++) {
    ConfigCommand* command = list[i];
    bool template_slice = std::string(command->short_name) == "pcsc";
    // Each value of an option is checked, not just the first, so a default line that leaves out a
    // later value of its option is noticed as well.
    for (ConfigVar* value : command->arguments)
      EXPECT_EQ(value->set_flag, not_set.count(command->long_name) || template_slice ? 0 : 1)
          << command->long_name;
  }

  // Twenty saved slice colours, appended in slice order.
  ASSERT_EQ(list.size(), size_t(REGISTERED_OPTION_COUNT + 20));
  for (int slice = 1; slice <= 20; slice++) {
    // Slice numbers start at 1 and list indexes at 0: slice 1 is at REGISTERED_OPTION_COUNT
    // itself, the first place after the registered options, and slice 20 is the last entry of the
    // list.
    ConfigCommand* command = list[REGISTERED_OPTION_COUNT + slice - 1];
    EXPECT_STREQ(command->short_name, "pcsc");
    // The registered template of the same name is not saved, but the instances made from default
    // lines are. This flag tells them apart, as both have the short name pcsc.
    EXPECT_EQ(command->is_saved(), 1);
    EXPECT_EQ(command->arguments[0]->value(), slice);
  }
  // The text form is the short name followed by the values, with a space after each, the last one
  // included: slice number 20, then the colour 51 204 204.
  EXPECT_EQ(list.back()->as_text(ctx), sstring("pcsc 20 51 204 204 "));
}

}  // namespace

namespace {

// The runtime value of row in the record, as text; "" for a row without one.
std::string runtime_text(const OptionRow& row, config_struct* config, DatabaseSettings* model) {
  // kind tells which of the member pointers in r applies, and whether it belongs to config_struct
  // or to DatabaseSettings. A new kind needs a case here; without one its rows would read as the
  // empty string before and after a change, and the comparison would fail.
  const OptionRuntime& r = row.runtime;
  switch (r.kind) {
    case OptionRuntime::None:
      return "";
    case OptionRuntime::Int:
      return std::to_string(config->*r.int_member);
    case OptionRuntime::ModelInt:
      return std::to_string(model->*r.model_int);
    case OptionRuntime::Double:
      // to_string writes six decimals, so two doubles that differ by less than that look equal.
      // The whole numbers which changed_values writes are far enough apart.
      return std::to_string(config->*r.double_member);
    case OptionRuntime::ModelDouble:
      return std::to_string(model->*r.model_double);
    case OptionRuntime::Text:
      return (config->*r.text_member).c_str();
    case OptionRuntime::Color: {
      // to_string takes the unsigned bytes as int, so a colour is written in figures, such as 247
      // 201 131, and not as characters.
      const unsigned char* c = config->*r.color_member;
      return std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]);
    }
    case OptionRuntime::Vector: {
      const double* v = config->*r.vector_member;
      return std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]);
    }
  }
  return "";
}

// Configuration text giving every value of row a value other than its
// registered one.
std::string changed_values(const OptionRow& row) {
  // Each piece begins with a space, so the caller can put the result straight after a short name.
  // For three numbers limited to 0 to 255 the result is 7 8 9, with a space in front.
  std::string text;
  // n is the position of the value, counted from 1. It makes the numbers and texts of one option
  // differ from each other.
  int n = 0;
  for (const ValueSpec& spec : row.values) {
    n++;
    switch (spec.kind) {
      case ValueKind::Bool:
        text += " true";
        break;
      // A bool registered as true has a kind of its own, and needs false to be changed; true would
      // leave it as it was.
      case ValueKind::True:
        text += " false";
        break;
      case ValueKind::Long:
        // The wish is 6 + n, pulled into the limits of the value so that the reader accepts it.
        // The first value is 7, which fits 1 to 7 unchanged; with a maximum of 5 it would become
        // 5, and with a minimum of 10 it would become 10.
        text += " " + std::to_string(std::max(spec.minimum, std::min(spec.maximum, 6 + n)));
        break;
      case ValueKind::Bytes:
        text += " 5000";
        break;
      case ValueKind::Permissions:
        text += " 0640";
        break;
      case ValueKind::Text:
      case ValueKind::Pathname:
        text += " value" + std::to_string(n);
        break;
    }
  }
  return text;
}

}  // namespace

// Every row of the registry (the production table itself): running the option
// stores its new value in its runtime place at once, with no copy step.
TEST(OptionRuntime, RunningEveryOptionChangesItsRuntimeValue) {
  // The values these options take are words of their own, not arbitrary text.
  const std::map<std::string, std::string> own_values = {
      {"verbose", " e"},
      {"configuration_mode", " vs"},
      {"print_subitems", " true page"},
      {"log_block_size", " 100000"}};
  // Options without a runtime place: read through the getters where they are
  // used, obsolete, or instances of their own.
  const std::set<std::string> read_where_used = {
      "log_source_type", "log_pathname", "log_regular_expression_directory",
      "log_filename_regular_expression", "log_source_ftp_server", "log_source_ftp_username",
      "log_source_ftp_password", "log_source_ftp_directory", "log_source_ftp_filename",
      "log_command", "log_date_format", "log_time_format", "pie_chart_slice_color",
      "force_database_steal", "num_database_fields",
      // handed to the fonts reader of the report module
      "statistics_font"};
  OptionContext options;
  SectionStandIns sections;
  thread_struct* ctx = options.ctx;
  DatabaseSettings* model = options.globals->database_settings;
  int checked = 0;
  for (const OptionRow& row : option_rows()) {
    SCOPED_TRACE(row.long_name);
    // The section of statistics_font is let through on purpose: that row has no runtime place and
    // is checked against read_where_used just below. The other section rows are left out here and
    // make up list_sections in the final count.
    if (row.section != OptionSection::None && row.section != OptionSection::StatisticsFonts)
      continue;  // list sections go to their readers
    // A row with neither a runtime place nor a handler has no effect to observe here, so its name
    // must be on the list. The opposite check below keeps the list from holding options that do
    // have a runtime effect.
    if (row.runtime.kind == OptionRuntime::None && !row.handler) {
      EXPECT_EQ(read_where_used.count(row.long_name), 1u);
      continue;
    }
    EXPECT_EQ(read_where_used.count(row.long_name), 0u);
    std::string before = runtime_text(row, options.config, model);
    // The debug mask is noted before the run because a row that has a handler but no runtime place
    // is judged by its effect on this mask.
    int mask = options.config->verbose;
    // Words from own_values take the place of the generated ones. They matter beyond being
    // accepted: configuration_mode gets vs, which is the ViewStatistics action checked after the
    // loop.
    auto own = own_values.find(row.long_name);
    std::string text =
        std::string(row.short_name) + (own != own_values.end() ? own->second : changed_values(row));
    // Internal text: a trusted source that loads no named profile.
    run_config_text(ctx, sstring(text.c_str()), "(test)", CONFIG_MODE_INTERNAL);
    // The options share one context, so an error left pending by one row would spoil the rows
    // after it; the test ends at the first.
    ASSERT_FALSE(ctx->error_pending) << text << ": " << ctx->error_stream->str();
    if (row.runtime.kind == OptionRuntime::None) {
      EXPECT_NE(options.config->verbose, mask) << text;
    } else {
      EXPECT_NE(runtime_text(row, options.config, model), before) << text;
    }
    // The stored value is the option's value.
    ConfigCommand* command = find_config_command(ctx, row.long_name);
    if (row.runtime.kind == OptionRuntime::Text) {
      EXPECT_EQ(runtime_text(row, options.config, model), command->arguments[0]->text_value());
    }
    // The runtime number must equal the option's number. For this reason log_block_size is given
    // 100000: with the generated 7 the option would hold 7 while its runtime place was raised to
    // 65536.
    if (row.runtime.kind == OptionRuntime::Int) {
      EXPECT_EQ(runtime_text(row, options.config, model),
                std::to_string(command->arguments[0]->value()));
    }
    checked++;
  }
  const int list_sections = 8;
  // The count proves that no row was passed over unnoticed. With 228 options, 16 names in
  // read_where_used and 8 rows of list sections, 204 rows have to be checked.
  EXPECT_EQ(checked, REGISTERED_OPTION_COUNT - int(read_where_used.size()) - list_sections);
  EXPECT_EQ(options.config->action, ConfigAction::ViewStatistics);
  // The option print_subitems was given two values, true and page, and the second one has a
  // runtime member of its own. The loop compares just the one member the row points to.
  EXPECT_EQ(options.config->print_subitems_field, sstring("page"));
}

TEST(OptionRuntime, DefaultsFillTheRuntimeValues) {
  OptionContext options;
  SectionStandIns sections;
  config_struct* config = options.config;
  load_default_config(options.ctx);
  ASSERT_FALSE(options.ctx->error_pending) << options.ctx->error_stream->str();
  EXPECT_EQ(config->web_server_port, 8987);
  EXPECT_EQ(config->maximum_number_of_threads, 4);
  EXPECT_EQ(config->use_multithreading, 1);
  EXPECT_EQ(config->security_mode, sstring("browse_and_modify"));
  // One default line fills both members: the option is off, yet its second value still names the
  // field path.
  EXPECT_EQ(config->print_subitems, 0);
  EXPECT_EQ(config->print_subitems_field, sstring("path"));
  EXPECT_EQ(config->cgi_directory, sstring("/cgi-bin/"));
  EXPECT_EQ(config->default_permissions, 0644);
  EXPECT_EQ(config->image_file_permissions, 0644);
  EXPECT_EQ(config->log_analysis_info_directory_permissions, 01755);
  EXPECT_EQ(config->temporary_config_file_permissions, 0700);
  // Colours are kept as three bytes without an end mark, so they are compared with memcmp over
  // exactly 3 bytes and not as strings.
  const unsigned char bar[3] = {247, 201, 131}, equation[3] = {204, 0, 0};
  EXPECT_EQ(0, memcmp(config->administrative_bar_color, bar, 3));
  EXPECT_EQ(0, memcmp(config->date_line_graph_equation_line_color, equation, 3));
  EXPECT_EQ(config->light_direction_vector[0], -2.0);
  EXPECT_EQ(config->light_direction_vector[2], 4.0);
  // As with the disk buffer, a proportion is pinned: the write buffer is twice the memory allowed
  // for visitors, whatever the figures are.
  EXPECT_EQ(config->maximum_visitor_memory_usage * 2,
            options.globals->database_settings->database_write_buffer_size);
  EXPECT_EQ(options.globals->database_settings->num_database_segments, 10);
  EXPECT_EQ(options.globals->database_settings->database_read_cache_size, 5000);
  EXPECT_EQ(options.globals->database_settings->database_access_chunk_size, 1024);
  EXPECT_EQ(config->reject_entries_after, sstring(DEFAULT_REJECT_ENTRIES_AFTER));
  EXPECT_EQ(config->date_offset, sstring("0"));
  EXPECT_EQ(config->log_data_type, sstring("http_access"));
  EXPECT_EQ(config->verbose, DEBUG_ERRORS | DEBUG_BANNER | DEBUG_WEB_SERVER_BASIC);
  EXPECT_EQ(config->max_pie_chart_slices, 20);
  // The default configuration chooses no action. A command line or request has to name one, or the
  // action stays None.
  EXPECT_EQ(config->action, ConfigAction::None);
}

TEST(OptionRuntime, RegisteredPermissionsKeepTheSafeBuiltInBits) {
  OptionContext options;
  // No configuration has been run at this point, and the option's own value is still the neutral
  // 0. The runtime member has to start with usable bits itself: mode 0 would give files that not
  // even their owner can open without special rights.
  EXPECT_EQ(options.config->default_permissions, 0644);
  EXPECT_EQ(options.config->database_directory_permissions, 01755);
  // A value that is given replaces the built-in bits as a whole; it is not combined with them, or
  // 0600 would come out as 0644.
  run_config_text(options.ctx, sstring("dp 0600"), "(test)", CONFIG_MODE_COMMAND_LINE);
  ASSERT_FALSE(options.ctx->error_pending);
  EXPECT_EQ(options.config->default_permissions, 0600);
}

TEST(OptionRuntime, KeepsLogBlocksAtLeast65536Bytes) {
  OptionContext options;
  // Each pair is the size given and the size expected at run time. 65535 and 65536 stand on either
  // side of the limit, and 100000 shows that larger sizes pass unchanged.
  const int cases[][2] = {
      {1, 65536}, {1000, 65536}, {65535, 65536}, {65536, 65536}, {100000, 100000}};
  for (const auto& c : cases) {
    run_config_text(options.ctx, sstring(("lbs " + std::to_string(c[0])).c_str()), "(test)",
                    CONFIG_MODE_COMMAND_LINE);
    ASSERT_FALSE(options.ctx->error_pending);
    EXPECT_EQ(options.config->log_block_size, c[1]) << c[0];
    // The lower limit applies to the runtime copy alone. After lbs 1000 the option still reads
    // 1000, as the user wrote it, while log_block_size is 65536.
    EXPECT_EQ(get_long_option(options.ctx, "log_block_size", 0), c[0]);
  }
}

// The logout address becomes a Refresh header line: a line break in it would
// let a profile or a form add header lines of its own.
TEST(OptionRuntime, LogoutUrlWithALineBreakIsRefused) {
  OptionContext options;
  const struct {
    const char* text;
    const char* kept;  // null: refused, the address before it kept
  } cases[] = {
      {"lu http://example.com/bye", "http://example.com/bye"},
      {"lu \"http://x/%0ASet-Cookie: a=b\"", nullptr},
      {"lu \"http://x/%0D\"", nullptr},
      {"lu \"\"", ""},
  };
  // The rows share one context and their order counts: the first sets the address that the two
  // refused rows must leave in place, and the row that empties it has to come last.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    run_config_text(options.ctx, sstring(c.text), "(test)", CONFIG_MODE_COMMAND_LINE);
    std::string raised = take_raised(options.ctx);
    EXPECT_EQ(raised.empty(), c.kept != nullptr) << raised;
    // A refused row expects the address of the first row, in the runtime member and in the option
    // alike, so a refusal that changed one of the two would be noticed.
    const char* now = c.kept ? c.kept : "http://example.com/bye";
    EXPECT_STREQ(options.config->logout_url.c_str(), now);
    EXPECT_STREQ(get_string_option(options.ctx, "logout_url", 0), now);
  }
}

TEST(OptionRuntime, VerboseBecomesTheDebugMaskAndAnUnknownLetterIsRefused) {
  OptionContext options;
  config_struct* config = options.config;
  const int egbpd =
      DEBUG_ERRORS | DEBUG_BANNER | DEBUG_WEB_SERVER_BASIC | DEBUG_LOG_PARSING | DEBUG_DATABASE;
  struct Case {
    const char* text;
    int mask;  // -1: refused, the mask and the option unchanged
  };
  // Letters add up: eo gives the error and timestamp bits. A digit stands for a whole set, as 3
  // does for egbpd, and an empty value is accepted and clears the mask to 0.
  const Case cases[] = {{"3", egbpd}, {"3x", egbpd},
                        {"\"\"", 0},  {"eo", DEBUG_ERRORS | DEBUG_TIMESTAMPS},
                        {"eq", -1},   {"8", -1}};
  for (const Case& c : cases) {
    // The mask is put back to egb before each case, so a refused text is measured against a known
    // value and not against what the case before it left behind.
    run_config_text(options.ctx, sstring("v egb"), "(test)", CONFIG_MODE_COMMAND_LINE);
    ASSERT_FALSE(options.ctx->error_pending);
    int before = config->verbose;
    run_config_text(options.ctx, sstring("v ") + c.text, "(test)", CONFIG_MODE_COMMAND_LINE);
    if (c.mask >= 0) {
      EXPECT_FALSE(options.ctx->error_pending) << c.text;
      EXPECT_EQ(config->verbose, c.mask) << c.text;
    } else {
      EXPECT_TRUE(options.ctx->error_pending) << c.text;
      // The expected error is cleared before the values are read. For eq the check that follows
      // shows that nothing is applied in part: the e is a known letter, but the q after it refuses
      // the whole text and egb stays.
      reset_error_state(options.ctx);
      EXPECT_EQ(config->verbose, before) << c.text;
      EXPECT_STREQ(get_string_option(options.ctx, "verbose", 0), "egb") << c.text;
    }
    reset_error_state(options.ctx);
  }
}

// The index finds every row by its long and short name, and configuration
// text by either in any case with one leading '-'.
TEST(OptionIndex, FindsEveryRowByLongAndShortName) {
  OptionContext options;
  std::map<std::string, const OptionRow*> first_of_short;
  for (const OptionRow& row : option_rows()) {
    // emplace does nothing when the key exists, so the map keeps the first row in table order for
    // a short name. For both rows that share lfi the lookups must then give log_field_info.
    first_of_short.emplace(row.short_name, &row);
    SCOPED_TRACE(row.long_name);
    // Addresses are compared, not contents: the index has to hand out the table's own row, since
    // other code identifies an option by its pointer, as command->row does below.
    EXPECT_EQ(find_option_row(row.long_name), &row);
    EXPECT_EQ(find_option_row_by_short_name(row.short_name), first_of_short[row.short_name]);
    // The index keeps names as written: they are lower case.
    for (const char* name : {row.long_name, row.short_name})
      for (const char* ch = name; *ch; ch++) EXPECT_FALSE(*ch >= 'A' && *ch <= 'Z') << name;
    // This makes names such as -WEB_SERVER_PORT, which tests the leading dash and the folding of
    // case together.
    std::string upper = std::string("-") + row.long_name;
    for (char& ch : upper) ch = char(toupper(ch));
    EXPECT_EQ(match_option_row(upper), &row);
    EXPECT_EQ(match_option_row(row.short_name), first_of_short[row.short_name]);
    ConfigCommand* command = find_config_command(options.ctx, row.long_name);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->row, &row);
    EXPECT_EQ(find_config_command_by_short_name(options.ctx, row.short_name)->row,
              first_of_short[row.short_name]);
  }
  // log_filter is an alias and no name of a row: match_option_row takes it, in either case, and
  // gives the row of log_filters.
  EXPECT_EQ(match_option_row("log_filter"), find_option_row("log_filters"));
  EXPECT_EQ(match_option_row("LOG_FILTER"), find_option_row("log_filters"));
  EXPECT_STREQ(match_option_row("lfi")->long_name, "log_field_info");
  // One dash may be dropped but no more, and there has to be a name behind it. A trailing space, a
  // changed last letter or a shortened name is not forgiven either.
  for (const char* unknown : {"", "-", "--cm", "cm ", "log_filterz", "verbos"})
    EXPECT_EQ(match_option_row(unknown), nullptr) << unknown;
  // The lookups of placeholders and help labels fold case but take no alias.
  EXPECT_EQ(find_option_row_ignoring_case("Web_Server_Port", false),
            find_option_row("web_server_port"));
  // The last argument says whether short names count: WSP is unknown with false and finds
  // web_server_port with true. Even with true the alias log_filter stays unknown.
  EXPECT_EQ(find_option_row_ignoring_case("WSP", false), nullptr);
  EXPECT_EQ(find_option_row_ignoring_case("WSP", true), find_option_row("web_server_port"));
  EXPECT_EQ(find_option_row_ignoring_case("log_filter", true), nullptr);
  EXPECT_EQ(find_config_command_ignoring_case(options.ctx, "VERBOSE", false)->row,
            find_option_row("verbose"));
  EXPECT_EQ(find_config_command_ignoring_case(options.ctx, "nothing", true), nullptr);
  EXPECT_EQ(find_option_row("CM"), nullptr);  // exact lookups do not fold case
  EXPECT_EQ(find_option_row("cm"), nullptr);  // nor take a short name for a long one
}

// The flags derived when the rows are indexed.
TEST(OptionIndex, SectionOptionsShareTheProtectionOfTheSectionsFirstOption) {
  for (const OptionRow& row : option_rows()) {
    SCOPED_TRACE(row.long_name);
    // Comparing with 0 turns the flag bit into a bool first. The right-hand side is a bool as
    // well, and a bit with a value other than 1 would never equal true.
    EXPECT_EQ((option_flags(&row) & OPTION_SERVER_WIDE) != 0,
              row.category <= LAST_GLOBAL_CATEGORY);
    if (row.section == OptionSection::None) continue;
    // Finds the first row of the same section in table order, which may be the row itself. Options
    // of one section therefore cannot differ in protection: a row added to a protected section has
    // to be protected too.
    const OptionRow* first = nullptr;
    for (const OptionRow& other : option_rows())
      if (other.section == row.section && !first) first = &other;
    EXPECT_EQ(option_flags(&row) & OPTION_PROTECTED, option_flags(first) & OPTION_PROTECTED);
  }
  EXPECT_TRUE(option_flags(find_option_row("log_field_index")) & OPTION_PROTECTED);
  for (const char* secret : {"command_line_password", "config_view_statistics_password",
                             "log_source_ftp_password"})
    EXPECT_TRUE(option_flags(find_option_row(secret)) & OPTION_SECRET) << secret;
}

// A value refused by its reader changes neither the option nor its runtime
// place, even when the values before it were read.
TEST(OptionRuntime, ARefusedValueKeepsTheRuntimeValue) {
  OptionContext options;
  config_struct* config = options.config;
  // One text may run several options in turn, each reading its own values: 20 slices, port 80, and
  // a bar colour of 1 2 3. These are the values that must survive each refusal below.
  run_config_text(options.ctx, sstring("mpcs 20 wsp 80 abc 1 2 3"), "(test)",
                  CONFIG_MODE_COMMAND_LINE);
  ASSERT_FALSE(options.ctx->error_pending);
  // The first two texts lie just outside the limits 1 and 1000, and x is no number. In abc 9 9 300
  // two good values come before one above 255, and abc 9 9 ends too early; a reader that stored
  // values one by one would leave 9 9 3 behind.
  const char* refused[] = {"mpcs 1001", "mpcs 0", "wsp x", "abc 9 9 300", "abc 9 9"};
  for (const char* text : refused) {
    run_config_text(options.ctx, sstring(text), "(test)", CONFIG_MODE_COMMAND_LINE);
    EXPECT_TRUE(options.ctx->error_pending) << text;
    // The pending error is cleared so that the next text starts clean and its own refusal is what
    // the next check sees.
    reset_error_state(options.ctx);
    EXPECT_EQ(config->max_pie_chart_slices, 20) << text;
    EXPECT_EQ(config->web_server_port, 80) << text;
    const unsigned char bar[3] = {1, 2, 3};
    EXPECT_EQ(0, memcmp(config->administrative_bar_color, bar, 3)) << text;
  }
  // The limit itself is allowed: 1000 is accepted where 1001 was refused, which also shows that
  // the option still works after the refusals.
  run_config_text(options.ctx, sstring("mpcs 1000"), "(test)", CONFIG_MODE_COMMAND_LINE);
  EXPECT_FALSE(options.ctx->error_pending);
  EXPECT_EQ(config->max_pie_chart_slices, MAX_PIE_CHART_SLICES);
}
