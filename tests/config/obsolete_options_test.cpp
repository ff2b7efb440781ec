// Obsolete option names: every dropped name is consumed with exactly its values,
// superseded names set their current option with the caller's rights, and no
// value can add commands of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_defaults.h"
#include "configured_context.h"
#include "config/text_expander.h"
#include "config/read_config_file.h"

namespace {

const char* const DROPPED_WITH_ONE_VALUE[] = {
    "cp", "config_password", "el", "edit_limits", "sfiosh", "show_full_info_on_single_hits", "dpn",
    "default_page_name", "eijn", "enable_interview_jump_navigation", "bfp", "browse_for_pathname",
    "bfc", "browse_for_command", "bfip", "browse_for_interview_page", "fpfw",
    "fill_pathname_fields_with", "saod", "show_all_overview_data", "gw", "generate_weekdays",
    "gdd", "generate_domain_descriptions", "mof", "max_open_files", "ldsb", "log_data_seen_before",
    "ssht", "show_show_hide_toolbar", "sft", "show_flatten_toolbar", "stt", "show_table_toolbar",
    "dcvo", "disable_calendar_view_offline", "gdlge", "generate_date_line_graph_equations",
    "salst", "show_advanced_log_source_types", "gstt", "generate_search_terms_table", "ghpc",
    "generate_hits_pie_chart", "ght", "generate_hits_table", "gbpc",
    "generate_bandwidth_pie_chart", "gbt", "generate_bandwidth_table", "glg",
    "generate_line_graph", "grclg", "generate_reverse_chronological_line_graph", "ghodt",
    "generate_hours_of_day_table", "ghodat", "generate_hours_of_day_average_table", "gdowt",
    "generate_days_of_week_table", "gdowat", "generate_days_of_week_average_table", "nlf",
    "num_log_filters", "sn", "site_name", "cit", "config_interview_type", "flds",
    "fully_load_database_segments", "cs", "cache_superitems", "sdwbs",
    "starting_database_write_buffer_size", "mrdb", "max_resident_database_bytes", "msdr",
    "max_simultaneous_database_reads", "msdw", "max_simultaneous_database_writes", "ftd",
    "fine_tune_database", "edoc", "erase_database_on_connect", "grpl",
    "generate_related_pages_links", "mpcsc", "make_pie_chart_slices_clickable", "mdgbc",
    "make_date_graph_bars_clickable", "alf", "autodetect_log_format", "pc", "print_configuration",
    "pv", "print_version", "h", "help", "ollo", "omit_leaf_links_offline", "ocrlo",
    "omit_cross_reference_links_offline", "mhtr", "max_hits_table_rows", "mbtr",
    "max_bandwidth_table_rows", "hc", "hits_cutoff", "bc", "bandwidth_cutoff", "sc",
    "sort_chronologically", "sb", "sort_by", "sfttc", "sort_full_time_trace_chronologically", "ut",
    "use_tables", "fph", "flatten_page_hierarchy", "suh", "show_unique_hosts", "spit",
    "show_percentages_in_tables", "svpit", "show_visitors_percentages_in_tables", "sbpit",
    "show_bandwidth_percentages_in_tables", "sneit", "show_num_entries_in_tables", "sbit",
    "show_bandwidth_in_tables", "sebit", "show_entries_bar_in_tables", "sbbit",
    "show_bandwidth_bar_in_tables", "svbit", "show_visitors_bar_in_tables", "spc",
    "show_pie_chart", "sepc", "show_entries_pie_chart", "sbpc", "show_bandwidth_pie_chart", "svpc",
    "show_visitors_pie_chart", "secg", "show_entries_cumulative_graph", "svcg",
    "show_visitors_cumulative_graph", "sbcg", "show_bandwidth_cumulative_graph", "sebg",
    "show_entries_bar_graph", "svbg", "show_visitors_bar_graph", "sbbg",
    "show_bandwidth_bar_graph", "sci", "show_crosslink_icons", "ls", "link_subitems", "ssth",
    "show_summary_table_hints", "so", "show_options", "ss", "show_stats", "sst",
    "show_summary_table", "si", "show_instructions", "sib", "show_information_banner", "sflep",
    "show_field_limits_editor_panel", "svm", "show_view_menu", "svs", "show_views_sidebar", "plat",
    "place_limits_at_top", "psbat", "place_sort_bar_at_top", "dacv", "disable_all_computed_views",
    "dacvo", "disable_all_computed_views_offline", "dsivo", "disable_session_info_view_offline",
    "dsiv", "disable_session_info_view", "dihvo", "disable_individual_hits_view_offline", "dihv",
    "disable_individual_hits_view", "davvo", "disable_all_views_view_offline", "davv",
    "disable_all_views_view", "m", "multitask", "mt", "multitask_ticks", "ghbn",
    "get_hits_by_number", "sstc", "show_section_turndown_controls", "lmt", "log_modification_time",
    "oepl", "omit_empty_page_links", "hoc", "hide_options_controls", "hrl", "hide_reload_link",
    "hsts", "hide_summary_table_section", "sbcat", "show_basic_config_annotation_table", "sdat",
    "show_database_annotation_table", "sfat", "show_filters_annotation_table", "sgat",
    "show_global_annotation_table", "shat", "show_header_annotation_table", "siat",
    "show_item_annotation_table", "slgat", "show_line_graph_annotation_table", "slfiat",
    "show_log_field_info_annotation_table", "slfat", "show_log_format_annotation_table", "slsat",
    "show_log_source_annotation_table", "smat", "show_mac_annotation_table", "smoat",
    "show_misc_options_annotation_table", "snat", "show_network_annotation_table", "soat",
    "show_optimization_annotation_table", "spcat", "show_pie_chart_annotation_table", "spoat",
    "show_program_output_annotation_table", "ssoat", "show_security_options_annotation_table",
    "sssiat", "show_server_side_include_annotation_table", "ssat",
    "show_structure_annotation_table", "stat", "show_table_annotation_table",
};
const char* const DROPPED_WITH_TWO_VALUES[] = {
    "spbn", "stats_page_by_number", "sp", "stats_page",
};
const char* const DROPPED_WITH_THREE_VALUES[] = {
    "pcoc", "pie_chart_outline_color", "pclc", "pie_chart_line_color", "sbc",
    "summary_button_color", "obc", "options_button_color", "dtc", "documentation_title_color",
    "mbc", "menu_button_color", "itc", "interview_title_color", "dlglc",
    "date_line_graph_line_color", "dlgsc", "date_line_graph_shading_color", "dbgbc",
    "date_bar_graph_bar_color",
};

class ObsoleteOptionTest : public testing::Test {
 protected:
  void SetUp() override {
    register_all_config_commands(ctx);
    ASSERT_FALSE(ctx->error_pending);
  }
  void TearDown() override { reset_error_state(ctx); }

  // Runs text; the pending error as a user reads it (cleared), "" when none.
  std::string run_text(const std::string& text, ConfigMode mode = CONFIG_MODE_COMMAND_LINE) {
    run_config_chars(ctx, text.c_str(), "t", mode);
    if (!ctx->error_pending) return "";
    std::string raw = ctx->error_stream->str();
    reset_error_state(ctx);
    return expand_text(ctx, raw.c_str());
  }
  std::string text_option(const char* long_name) { return get_string_option(ctx, long_name, 0); }

  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
};

TEST_F(ObsoleteOptionTest, DroppedNamesConsumeExactlyTheirValues) {
  struct Group {
    const char* const* begin;
    const char* const* end;
    const char* values;
  } groups[] = {
      {std::begin(DROPPED_WITH_ONE_VALUE), std::end(DROPPED_WITH_ONE_VALUE), " 1"},
      {std::begin(DROPPED_WITH_TWO_VALUES), std::end(DROPPED_WITH_TWO_VALUES), " 1 2"},
      {std::begin(DROPPED_WITH_THREE_VALUES), std::end(DROPPED_WITH_THREE_VALUES), " 1 2 3"},
  };
  for (const Group& group : groups) {
    for (const char* const* name = group.begin; name != group.end; ++name) {
      // The token after the values must be read as the next command.
      std::string text = std::string("-") + *name + group.values + " lff after_" + *name;
      EXPECT_EQ(run_text(text), "") << text;
      EXPECT_EQ(text_option("log_file_format"), std::string("after_") + *name) << text;
    }
  }
  // Cut short at the end of the text: consumed, nothing read beyond it.
  EXPECT_EQ(run_text("pie_chart_outline_color 1 2"), "");
  EXPECT_EQ(run_text("nosuch_option 1"),
            "Unknown configuration command \"nosuch_option\" in \"t\".");
}

TEST_F(ObsoleteOptionTest, SupersededNamesSetTheirCurrentOption) {
  struct Case {
    const char* text;
    const char* current_option;
    const char* value;
  } cases[] = {
      {"bid /data/lai", "log_analysis_info_directory", "/data/lai"},
      {"-brindle_info_directory /d2", "log_analysis_info_directory", "/d2"},
      {"running_brindle_url http://h/x", "running_statistics_url", "http://h/x"},
      {"brindle_server_directory '/srv/my stats'", "statistics_server_directory", "/srv/my stats"},
      {"brindle_server_url http://h/", "statistics_server_url", "http://h/"},
      {"stblf true", "log_field_separator", "\t"},
      {"vertical_bar_between_log_fields true", "log_field_separator", "|"},
      {"csblf true", "log_field_separator", ", "},
      {"stblf false", "log_field_separator", ", "},  // consumed, nothing changed
      {"single_tab_between_log_fields t", "log_field_separator", ", "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_text(std::string(c.text) + " cm next"), "") << c.text;
    EXPECT_EQ(text_option(c.current_option), c.value) << c.text;
    EXPECT_EQ(text_option("configuration_mode"), "next") << c.text;
  }
  EXPECT_EQ(run_text("bidp 750 show_brindle_credit_in_information_banner false"), "");
  EXPECT_EQ(get_permissions_option(ctx, "log_analysis_info_directory_permissions", 0), 0750);
  EXPECT_EQ(get_bool_option(ctx, "show_statistics_credit_in_information_banner", 0), 0);
  // The current option's reader judges the value.
  EXPECT_EQ(run_text("bidp 999").rfind("Permissions value expected as parameter number 1", 0),
            0u);
  EXPECT_NE(run_text("bid"), "");
}

TEST_F(ObsoleteOptionTest, ValuesCannotInjectCommands) {
  struct Case {
    const char* text;
    const char* stored;
  } cases[] = {
      {"bid 'x\" cm \"injected'", "x\" cm \"injected"},
      {"bid 'y&013;cm&013;injected'", "y\rcm\rinjected"},
      {"brindle_server_url 'u&010;cm&010;injected'", nullptr},
  };
  for (const Case& c : cases) {
    run_text("cm safe");
    EXPECT_EQ(run_text(c.text), "") << c.text;
    EXPECT_EQ(text_option("configuration_mode"), "safe") << c.text;
    if (c.stored) {
      EXPECT_EQ(text_option("log_analysis_info_directory"), c.stored) << c.text;
    }
  }
}

TEST_F(ObsoleteOptionTest, ConvertedOptionsRunWithTheCallersRights) {
  run_text("bid /trusted bidp 700");
  EXPECT_EQ(run_text("bid /from/request", CONFIG_MODE_CGI_QUERY)
                .rfind("Attempt to change a protected option (log_analysis_info_directory)", 0),
            0u);
  EXPECT_EQ(text_option("log_analysis_info_directory"), "/trusted");
  // A server-wide option is not changed by a profile.
  EXPECT_EQ(run_text("bidp 777", CONFIG_MODE_PROFILE), "");
  EXPECT_EQ(get_permissions_option(ctx, "log_analysis_info_directory_permissions", 0), 0700);
}

}  // namespace
