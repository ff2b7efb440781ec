// A unit of work with every option at its built-in default, whose run reads
// the given words as its command line. The process-wide LogAnalysisInfo and
// preferences paths point into the scratch folder while it lives.
#pragma once

#include <string>
#include <vector>

#include "config/config_defaults.h"
#include "config/init.h"
#include "config/read_config_file.h"
#include "configured_context.h"
#include "core/globals_struct.h"
#include "core/process_record.h"
#include "core/smalloc.h"
#include "database/field_model.h"

class DefaultOptionsRun : public ConfiguredContext {
 public:
  DefaultOptionsRun() : settled(process_record().log_analysis_info_settled, 1) {
    saved_preferences = get_default_config_pathname();
    set_default_config_pathname(sstring(path("DefaultConfig").c_str()));
    install_absent_section_readers();
    register_all_config_commands(ctx());
    load_default_config(ctx());
  }
  ~DefaultOptionsRun() {
    SFREE(config.pie_chart_slice_colors);  // the engine frees it in free_run_resources
    config.pie_chart_slice_colors = nullptr;
    free_run_buffers(&globals);
    reset_error_state(ctx());
    set_default_config_pathname(saved_preferences);
  }

  // The run's command line: "brindle" and the words.
  void set_words(std::vector<std::string> words) {
    arguments = std::move(words);
    arguments.insert(arguments.begin(), "brindle");
    argv.clear();
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    globals.argument_count = int(arguments.size());
    globals.argument_vector = argv.data();
  }

 private:
  ScopedValue<int> settled;  // the LogAnalysisInfo folder is known, as after start-up
  sstring saved_preferences;
  std::vector<std::string> arguments;
  std::vector<char*> argv;
};
