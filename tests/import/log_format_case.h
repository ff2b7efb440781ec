// The profile fixture of the log-format tests: every option at its default,
// the field, group and filter sections installed, in a scratch
// LogAnalysisInfo folder; detects sample lines and reads them as entries.
#pragma once

#include <string>
#include <vector>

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
    if (!ctx()->error_pending) return "";
    take_error_message(ctx());
    std::string message = ctx()->error_message.c_str();
    reset_error_state(ctx());
    return message;
  }
  // Every option and list of the profile as text.
  std::string snapshot() {
    sstring text, with_globals;
    write_config_text(ctx(), false, false, true, true, text);
    write_config_text(ctx(), false, true, true, true, with_globals);
    return std::string(text.c_str()) + with_globals.c_str();
  }
  void choose(const char* name) { set_string_option(ctx(), "log_file_format", 0, name); }
  std::vector<std::string> detect(const std::vector<std::string>& lines) {
    begin_log_format_detection(ctx());
    for (const std::string& line : lines) autodetect_log_format_line(ctx(), line.c_str());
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
      entry.reset(ctx(), line);
    }
  }
  std::string value(const char* name) {
    int slot = find_log_field_index(ctx(), sstring(name));
    if (slot < 0) return "(no field " + std::string(name) + ")";
    return entry.field_value(ctx(), slot);
  }
  LogEntry entry;
};

}  // namespace
