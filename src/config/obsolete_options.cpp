// The table of obsolete option names: options of earlier versions that a
// current option superseded are run as that option, with the caller's mode and
// so with the caller's rights; dropped options are consumed with their values
// so that old profiles, preferences and command lines keep loading. Static
// tables only; no lock, no state.
#include <cstring>
#include <iterator>

#include "core/errors.h"
#include "config/read_config_file.h"

namespace {

// Recognises option names that are no longer current and either reruns them under their present
// name or skips them together with their values. A name is looked up among the converted options
// first and then in the dropped groups, and the first match decides. The caller's position is
// moved onto the last token consumed, not past it, and a converted option runs from a token list
// of its own. The list of dropped names is built from the same groups as the lookup, so the two
// agree without further upkeep.
struct NamePair {
  const char* short_name;
  const char* long_name;  // null for an option that had one name only
};

// A superseded option, run as current_option. Without a condition the obsolete
// value is passed on; with one, value is run only when the obsolete value is
// exactly condition, and any other value is consumed and ignored.
struct ConvertedOption {
  // Either name selects the row; a leading dash has been removed before the comparison.
  NamePair names;
  // Becomes the first token of the command that is run, so it has to be a name that
  // execute_config_command accepts.
  const char* current_option;
  // Null means that the option's own value is passed on, whatever it is.
  const char* condition;
  // Read only in rows with a condition, where it must not be null because a string is built from
  // it. Rows without a condition leave it null.
  const char* value;
  // Handed to execute_config_command along with the tokens of the converted command.
  const char* source_description;
};

// The converted value is handed over as a token, never spliced into a text, so
// no value can add commands of its own.
const ConvertedOption CONVERTED_OPTIONS[] = {
    {{"bidp", "brindle_info_directory_permissions"}, "laidp", nullptr, nullptr,
     "(handing converted command bidp)"},
    {{"show_brindle_credit_in_information_banner", nullptr}, "ssciib", nullptr, nullptr,
     "(handing converted command)"},
    {{"running_brindle_url", nullptr}, "rsu", nullptr, nullptr, "(handing converted command)"},
    {{"bid", "brindle_info_directory"}, "laid", nullptr, nullptr, "(handing converted command)"},
    {{"brindle_server_directory", nullptr}, "ssd", nullptr, nullptr,
     "(handing converted command)"},
    {{"brindle_server_url", nullptr}, "ssu", nullptr, nullptr, "(handing converted command)"},
    {{"stblf", "single_tab_between_log_fields"}, "log_field_separator", "true", "\t",
     "(handing obsolete command stblf)"},
    {{"vbblf", "vertical_bar_between_log_fields"}, "log_field_separator", "true", "|",
     "(handing obsolete command vbblf)"},
    {{"csblf", "comma_space_between_log_fields"}, "log_field_separator", "true", ", ",
     "(handing obsolete command csblf)"},
};

// Each name here takes up one token after it, including names that look like plain switches, such
// as h and help. The table a name stands in decides how much is skipped: with too small a count a
// leftover value would be read as the next option, and with too large a count the next option
// would be swallowed.
const NamePair DROPPED_WITH_ONE_VALUE[] = {
    {"cp", "config_password"}, {"el", "edit_limits"}, {"sfiosh", "show_full_info_on_single_hits"},
    {"dpn", "default_page_name"}, {"eijn", "enable_interview_jump_navigation"},
    {"bfp", "browse_for_pathname"}, {"bfc", "browse_for_command"},
    {"bfip", "browse_for_interview_page"}, {"fpfw", "fill_pathname_fields_with"},
    {"saod", "show_all_overview_data"}, {"gw", "generate_weekdays"},
    {"gdd", "generate_domain_descriptions"}, {"mof", "max_open_files"},
    {"ldsb", "log_data_seen_before"}, {"ssht", "show_show_hide_toolbar"},
    {"sft", "show_flatten_toolbar"}, {"stt", "show_table_toolbar"},
    {"dcvo", "disable_calendar_view_offline"}, {"gdlge", "generate_date_line_graph_equations"},
    {"salst", "show_advanced_log_source_types"}, {"gstt", "generate_search_terms_table"},
    {"ghpc", "generate_hits_pie_chart"}, {"ght", "generate_hits_table"},
    {"gbpc", "generate_bandwidth_pie_chart"}, {"gbt", "generate_bandwidth_table"},
    {"glg", "generate_line_graph"}, {"grclg", "generate_reverse_chronological_line_graph"},
    {"ghodt", "generate_hours_of_day_table"}, {"ghodat", "generate_hours_of_day_average_table"},
    {"gdowt", "generate_days_of_week_table"}, {"gdowat", "generate_days_of_week_average_table"},
    {"nlf", "num_log_filters"}, {"sn", "site_name"}, {"cit", "config_interview_type"},
    {"flds", "fully_load_database_segments"}, {"cs", "cache_superitems"},
    {"sdwbs", "starting_database_write_buffer_size"}, {"mrdb", "max_resident_database_bytes"},
    {"msdr", "max_simultaneous_database_reads"}, {"msdw", "max_simultaneous_database_writes"},
    {"ftd", "fine_tune_database"}, {"edoc", "erase_database_on_connect"},
    {"grpl", "generate_related_pages_links"}, {"mpcsc", "make_pie_chart_slices_clickable"},
    {"mdgbc", "make_date_graph_bars_clickable"}, {"alf", "autodetect_log_format"},
    {"pc", "print_configuration"}, {"pv", "print_version"}, {"h", "help"},
    {"ollo", "omit_leaf_links_offline"}, {"ocrlo", "omit_cross_reference_links_offline"},
    {"mhtr", "max_hits_table_rows"}, {"mbtr", "max_bandwidth_table_rows"}, {"hc", "hits_cutoff"},
    {"bc", "bandwidth_cutoff"}, {"sc", "sort_chronologically"}, {"sb", "sort_by"},
    {"sfttc", "sort_full_time_trace_chronologically"}, {"ut", "use_tables"},
    {"fph", "flatten_page_hierarchy"}, {"suh", "show_unique_hosts"},
    {"spit", "show_percentages_in_tables"}, {"svpit", "show_visitors_percentages_in_tables"},
    {"sbpit", "show_bandwidth_percentages_in_tables"}, {"sneit", "show_num_entries_in_tables"},
    {"sbit", "show_bandwidth_in_tables"}, {"sebit", "show_entries_bar_in_tables"},
    {"sbbit", "show_bandwidth_bar_in_tables"}, {"svbit", "show_visitors_bar_in_tables"},
    {"spc", "show_pie_chart"}, {"sepc", "show_entries_pie_chart"},
    {"sbpc", "show_bandwidth_pie_chart"}, {"svpc", "show_visitors_pie_chart"},
    {"secg", "show_entries_cumulative_graph"}, {"svcg", "show_visitors_cumulative_graph"},
    {"sbcg", "show_bandwidth_cumulative_graph"}, {"sebg", "show_entries_bar_graph"},
    {"svbg", "show_visitors_bar_graph"}, {"sbbg", "show_bandwidth_bar_graph"},
    {"sci", "show_crosslink_icons"}, {"ls", "link_subitems"}, {"ssth", "show_summary_table_hints"},
    {"so", "show_options"}, {"ss", "show_stats"}, {"sst", "show_summary_table"},
    {"si", "show_instructions"}, {"sib", "show_information_banner"},
    {"sflep", "show_field_limits_editor_panel"}, {"svm", "show_view_menu"},
    {"svs", "show_views_sidebar"}, {"plat", "place_limits_at_top"},
    {"psbat", "place_sort_bar_at_top"}, {"dacv", "disable_all_computed_views"},
    {"dacvo", "disable_all_computed_views_offline"},
    {"dsivo", "disable_session_info_view_offline"}, {"dsiv", "disable_session_info_view"},
    {"dihvo", "disable_individual_hits_view_offline"}, {"dihv", "disable_individual_hits_view"},
    {"davvo", "disable_all_views_view_offline"}, {"davv", "disable_all_views_view"},
    {"m", "multitask"}, {"mt", "multitask_ticks"}, {"ghbn", "get_hits_by_number"},
    {"sstc", "show_section_turndown_controls"}, {"lmt", "log_modification_time"},
    {"oepl", "omit_empty_page_links"}, {"hoc", "hide_options_controls"},
    {"hrl", "hide_reload_link"}, {"hsts", "hide_summary_table_section"},
    {"sbcat", "show_basic_config_annotation_table"}, {"sdat", "show_database_annotation_table"},
    {"sfat", "show_filters_annotation_table"}, {"sgat", "show_global_annotation_table"},
    {"shat", "show_header_annotation_table"}, {"siat", "show_item_annotation_table"},
    {"slgat", "show_line_graph_annotation_table"},
    {"slfiat", "show_log_field_info_annotation_table"},
    {"slfat", "show_log_format_annotation_table"}, {"slsat", "show_log_source_annotation_table"},
    {"smat", "show_mac_annotation_table"}, {"smoat", "show_misc_options_annotation_table"},
    {"snat", "show_network_annotation_table"}, {"soat", "show_optimization_annotation_table"},
    {"spcat", "show_pie_chart_annotation_table"},
    {"spoat", "show_program_output_annotation_table"},
    {"ssoat", "show_security_options_annotation_table"},
    {"sssiat", "show_server_side_include_annotation_table"},
    {"ssat", "show_structure_annotation_table"}, {"stat", "show_table_annotation_table"},
};

// Given the tokens sp, a, b and then another option, the position ends on b.
const NamePair DROPPED_WITH_TWO_VALUES[] = {
    {"spbn", "stats_page_by_number"}, {"sp", "stats_page"},
};

// Colours, given as three components.
const NamePair DROPPED_WITH_THREE_VALUES[] = {
    {"pcoc", "pie_chart_outline_color"}, {"pclc", "pie_chart_line_color"},
    {"sbc", "summary_button_color"}, {"obc", "options_button_color"},
    {"dtc", "documentation_title_color"}, {"mbc", "menu_button_color"},
    {"itc", "interview_title_color"}, {"dlglc", "date_line_graph_line_color"},
    {"dlgsc", "date_line_graph_shading_color"}, {"dbgbc", "date_bar_graph_bar_color"},
};

// Describes a table by its bounds, so that tables of different lengths can be walked by the same
// loop. end points one past the last row.
struct DroppedGroup {
  const NamePair* begin;
  const NamePair* end;
  // The number of tokens to skip after the name when that many are left.
  int value_count;
};

// A further table takes effect in both the lookup and the list of names once it has a row here.
// The count must agree with the table it stands beside.
const DroppedGroup DROPPED_OPTIONS[] = {
    {std::begin(DROPPED_WITH_ONE_VALUE), std::end(DROPPED_WITH_ONE_VALUE), 1},
    {std::begin(DROPPED_WITH_TWO_VALUES), std::end(DROPPED_WITH_TWO_VALUES), 2},
    {std::begin(DROPPED_WITH_THREE_VALUES), std::end(DROPPED_WITH_THREE_VALUES), 3},
};

// The comparison is exact, upper and lower case included. The null test comes first because strcmp
// must not be given a null pointer.
bool names_match(const NamePair& names, const char* name) {
  return strcmp(names.short_name, name) == 0 ||
         (names.long_name && strcmp(names.long_name, name) == 0);
}

// Moves position over up to count value tokens, never onto end; the number moved.
int step_over_values(ConfigTokenPosition& position, ConfigTokenPosition end, int count) {
  // The position must be on a real token at entry, since the loop looks one token ahead of it.
  // Stopping at the last token keeps the position valid to dereference. With pcoc, 10 and 20 as
  // the last tokens and a count of 3, two steps are made and the position rests on 20.
  int moved = 0;
  while (moved < count && position + 1 != end) {
    ++position;
    moved++;
  }
  return moved;
}

// Runs the current option with one value (none when value is null, so that its
// reader reports the missing value).
void run_current_option(thread_struct* ctx, const ConvertedOption& row, const sstring* value,
                        ConfigMode mode) {
  // The command gets its own list, so running it moves a local position and leaves the caller's
  // where it was.
  ConfigTokenList tokens;
  tokens.emplace_back(row.current_option);
  if (value) tokens.push_back(*value);
  // Taken after the last token is added, because adding to the list can invalidate an earlier
  // iterator.
  ConfigTokenPosition position = tokens.begin();
  execute_config_command(ctx, position, row.source_description, tokens.end(), mode);
  PROPAGATE(ctx);
}

}  // namespace

// A true result means the name was known and its values are used up, even if nothing was run. A
// false result means an unknown name, with the position unmoved, or a converted command that
// failed, with its error pending. The position must not be end, since it is dereferenced at once.
bool convert_obsolete_config_command(thread_struct* ctx, ConfigTokenPosition& position,
                                     ConfigTokenPosition end, ConfigMode mode) {
  const char* name = position->c_str();
  // One dash is dropped, so bid and -bid are the same option, while --bid keeps a dash and matches
  // no row.
  if (*name == '-') name++;
  for (const ConvertedOption& row : CONVERTED_OPTIONS) {
    if (!names_match(row.names, name)) continue;
    // After this step the position is on the value, if there is one, and the code below reads it
    // from there.
    bool has_value = step_over_values(position, end, 1) == 1;
    if (!row.condition) {
      // The tokens bid and /data run as laid and /data. The pointer refers to the caller's own
      // token, which is copied into the new list before the command runs.
      run_current_option(ctx, row, has_value ? &*position : nullptr, mode);
    } else if (has_value && *position == row.condition) {
      // Reached with stblf and true, which sets log_field_separator to a tab. With stblf and false
      // nothing is run, but the value has been stepped over and the option still counts as
      // handled.
      sstring value(row.value);
      run_current_option(ctx, row, &value, mode);
    }
    // The false given here on an error does not mean an unknown name, so callers have to look at
    // the pending error first.
    PROPAGATE(ctx, false);
    return true;
  }
  for (const DroppedGroup& group : DROPPED_OPTIONS) {
    for (const NamePair* row = group.begin; row != group.end; ++row) {
      if (!names_match(*row, name)) continue;
      // The number of steps is ignored on purpose: a dropped option with too few values at the end
      // of the list is accepted without an error.
      step_over_values(position, end, group.value_count);
      return true;
    }
  }
  return false;
}

// Covers the dropped options and not the converted ones. A row with two names gives two entries
// with the same count, the short name first.
std::vector<DroppedOptionName> dropped_obsolete_option_names() {
  std::vector<DroppedOptionName> names;
  for (const DroppedGroup& group : DROPPED_OPTIONS) {
    for (const NamePair* row = group.begin; row != group.end; ++row) {
      names.push_back({row->short_name, group.value_count});
      if (row->long_name) names.push_back({row->long_name, group.value_count});
    }
  }
  return names;
}
