// The profile fixture of the log-format tests: every option at its default,
// the field, group and filter sections installed, in a scratch
// LogAnalysisInfo folder; detects sample lines and reads them as entries.
// Also the checks every group of formats runs over its own table of samples.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "admin/option_forms.h"
#include "config/config_defaults.h"
#include "config/config_writer.h"
#include "config/init.h"
#include "config/language_module.h"
#include "config/read_config_file.h"
#include "configured_context.h"
#include "core/smalloc.h"
#include "database/database_field_info.h"
#include "database/field_model.h"
#include "database/post_config.h"
#include "database/xref_group.h"
#include "filters/filter_lists.h"
#include "import/format_header_lines.h"
#include "import/log_entry.h"
#include "import/log_format_state.h"
#include "import/log_formats.h"
#include "import/run_log_filters.h"
#include "import/syslog_header.h"

namespace {

// A profile with every option at its default, the field and group sections
// installed, in a scratch LogAnalysisInfo folder.
class FormatProfile : public ConfiguredContext {
 public:
  FormatProfile() {
    install_absent_section_readers();
    install_field_model_sections();
    install_xref_group_section();
    install_filter_sections();
    install_field_model_handlers();
    register_all_config_commands(ctx());
    load_default_config(ctx());
  }
  ~FormatProfile() {
    reset_error_state(ctx());
    install_absent_section_readers();
    install_database_item_handlers(DatabaseItemHandlers());
    SFREE(config.pie_chart_slice_colors);
    config.pie_chart_slice_colors = nullptr;
    free_run_buffers(&globals);
  }

  std::string formats_dir() { return path("LogFormats"); }
  void forget_format_list() {
    LogFormatState* state = log_format_state(&globals);
    state->formats.clear();
    state->formats_loaded = false;
  }
  std::string error() {
    return take_message(ctx());
  }
  // Every option and list of the profile as text.
  std::string snapshot() {
    sstring text, with_globals;
    write_config_text(ctx(), false, false, true, true, text);
    write_config_text(ctx(), false, true, true, true, with_globals);
    return std::string(text.c_str()) + with_globals.c_str();
  }
  void choose(const char* name) { set_string_option(ctx(), "log_file_format", 0, name); }
  // A line as the read loop hands it on: an RFC 5424 syslog header in the
  // classic layout.
  static std::string as_read(std::string line) {
    line.resize(classic_syslog_header(line.data(), line.size()));
    return line;
  }
  std::vector<std::string> detect(const std::vector<std::string>& lines) {
    begin_log_format_detection(ctx());
    for (const std::string& line : lines) autodetect_log_format_line(ctx(), as_read(line).c_str());
    std::vector<std::string> names;
    for (const sstring& name : detected_log_formats(ctx())) names.push_back(name.c_str());
    end_log_format_detection(ctx());
    return names;
  }
  // Reads lines as the read loop does: header lines define fields, the
  // last other line becomes the entry.
  void read(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      if (take_format_header_line(ctx(), line)) continue;
      if (line.rfind("#", 0) == 0) continue;
      entry.reset(ctx(), as_read(line));
    }
  }
  std::string value(const char* name) {
    int slot = find_log_field_index(ctx(), sstring(name));
    if (slot < 0) return "(no field " + std::string(name) + ")";
    return entry.field_value(ctx(), slot);
  }
  LogEntry entry;
};

// A sample of one format: its lines (the last one an entry) and the field
// values the entry has after the format's log filters.
struct LogFormatCase {
  const char* display_name;
  std::vector<std::string> lines;
  std::vector<std::pair<const char*, const char*>> fields;
  std::vector<std::string> also_detected = {};  // formats sharing its layout
  bool detected = true;  // false: a format chosen by hand, never detected
  bool dated = true;     // false: its entries carry no date
};

// The listing of the formats names every file of the group.
inline void expect_every_format_listed(const std::vector<std::string>& group_names) {
  FormatProfile profile;
  std::string list = log_format_name_list(profile.ctx()).c_str();
  ASSERT_EQ(profile.error(), "");
  for (const std::string& name : group_names) {
    EXPECT_NE(list.find("<li>" + name + "\n"), std::string::npos) << name;
  }
}

// None of lines is taken for a format of the group.
inline void expect_lines_not_claimed(const std::vector<std::string>& lines,
                                     const std::vector<std::string>& group_names) {
  FormatProfile profile;
  for (const std::string& line : lines) {
    std::vector<std::string> detected = profile.detect({line});
    ASSERT_EQ(profile.error(), "") << line;
    for (const std::string& name : group_names)
      EXPECT_EQ(std::find(detected.begin(), detected.end(), name), detected.end())
          << line << " taken for " << name;
  }
}

// The sample is detected as its format (with the formats sharing its
// layout), parses with a valid date and gives its field values after the
// format's log filters.
inline void expect_format_case(const LogFormatCase& c) {
  FormatProfile profile;
  std::vector<std::string> detected = profile.detect(c.lines);
  ASSERT_EQ(profile.error(), "") << c.display_name;
  std::vector<std::string> expected = c.also_detected;
  if (c.detected) expected.push_back(c.display_name);
  std::sort(detected.begin(), detected.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(detected, expected) << c.display_name;

  profile.choose(c.display_name);
  apply_log_format(profile.ctx());
  ASSERT_EQ(profile.error(), "") << c.display_name;
  ASSERT_TRUE(prepare_log_filters(profile.ctx())) << c.display_name << ": " << profile.error();
  profile.read(c.lines);
  ASSERT_EQ(profile.error(), "") << c.display_name;
  EXPECT_EQ(profile.entry.rejected_by_expression, 0) << c.display_name;
  if (c.dated) {
    EXPECT_GT(profile.entry.date_time_seconds(profile.ctx()), 0) << c.display_name;
  }
  run_log_filters(profile.ctx(), &profile.entry, false);
  ASSERT_EQ(profile.error(), "") << c.display_name;
  for (const auto& [field, value] : c.fields)
    EXPECT_EQ(profile.value(field), value) << c.display_name << ": " << field;
}

}  // namespace
