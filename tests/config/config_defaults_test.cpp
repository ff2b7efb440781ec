// The option registry (order, names, kinds, bounds, categories, flags and
// neutral values of every option) and the built-in default configuration.
#include "config/config_defaults.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "config/keyword_tables.h"
#include "option_context.h"
#include "core/output.h"

namespace {

std::string kind_of(ConfigVar* value) {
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
  ASSERT_EQ(list.size(), size_t(REGISTERED_OPTION_COUNT));
  EXPECT_STREQ(list.front()->long_name, "log_analysis_info_directory");
  EXPECT_STREQ(list.back()->long_name, "share_bar_box_images");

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
      int expected = kind_of(value) == "bool" && registered_true.count(name) ? 1 : 0;
      EXPECT_EQ(value->value(), expected) << name;
    }
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"long", 101},
                                               {"text", 85},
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
    if (!short_names.insert(command->short_name).second) {
      EXPECT_STREQ(command->long_name, "log_field_index");
    }
  }
  EXPECT_EQ(short_names.size(), size_t(REGISTERED_OPTION_COUNT - 1));
  EXPECT_STREQ(find_config_command_by_short_name(options.ctx, "lfi")->long_name, "log_field_info");
}

TEST(OptionRegistry, EveryCategoryHoldsItsOptions) {
  OptionContext options;
  const int expected[OPTION_CATEGORY_COUNT + 1] = {0, 3, 18, 10, 1, 2, 16, 4, 9, 1,  1,  7,  17,
                                                   1, 5, 15, 12, 1, 9, 6,  5, 5, 15, 20, 16, 28};
  int counts[OPTION_CATEGORY_COUNT + 1] = {};
  for (ConfigCommand* command : *options.config->config_commands) {
    ASSERT_GE(command->category, 1) << command->long_name;
    ASSERT_LE(command->category, OPTION_CATEGORY_COUNT) << command->long_name;
    counts[command->category]++;
  }
  for (int k = 1; k <= OPTION_CATEGORY_COUNT; k++)
    EXPECT_EQ(counts[k], expected[k]) << keyword_of_code(option_category_keywords, k);
}

TEST(OptionRegistry, OnlyTheMarkedOptionsAreProtected) {
  OptionContext options;
  const std::set<std::string> expected = {"web_server_port",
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
  std::set<std::string> found;
  for (ConfigCommand* command : *options.config->config_commands)
    if (command->cgi_protected) found.insert(command->long_name);
  EXPECT_EQ(found, expected);
}

TEST(OptionRegistry, IntegerOptionsCarryTheirBounds) {
  OptionContext options;
  struct Bound {
    const char* option;
    int index, minimum, maximum;
  };
  const int none_below = CONFIG_LONG_NO_MINIMUM, none_above = CONFIG_LONG_NO_MAXIMUM;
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
  EXPECT_EQ(get_long_option(ctx, "web_server_port", 0), 0);
  load_default_config(ctx);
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
  for (size_t i = 0; i < size_t(REGISTERED_OPTION_COUNT); i++) {
    ConfigCommand* command = list[i];
    bool template_slice = std::string(command->short_name) == "pcsc";
    for (ConfigVar* value : command->arguments)
      EXPECT_EQ(value->set_flag, not_set.count(command->long_name) || template_slice ? 0 : 1)
          << command->long_name;
  }

  // Twenty saved slice colours, appended in slice order.
  ASSERT_EQ(list.size(), size_t(REGISTERED_OPTION_COUNT + 20));
  for (int slice = 1; slice <= 20; slice++) {
    ConfigCommand* command = list[REGISTERED_OPTION_COUNT + slice - 1];
    EXPECT_STREQ(command->short_name, "pcsc");
    EXPECT_EQ(command->is_saved(), 1);
    EXPECT_EQ(command->arguments[0]->value(), slice);
  }
  EXPECT_EQ(list.back()->as_text(ctx), sstring("pcsc 20 51 204 204 "));
}

}  // namespace
