// The dispatcher as the boundary of a unit of work.
#include "engine/do_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_defaults.h"
#include "config/config_types.h"
#include "config/init.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "configured_context.h"
#include "core/smalloc.h"
#include "core/temp_string.h"
#include "stdout_capture.h"

namespace {

// A unit of work with every option at its built-in default, in a scratch
// LogAnalysisInfo folder, ready to run the dispatcher on given words.
class DispatchRun : public ConfiguredContext {
 public:
  DispatchRun() : main_globals(main_context->globals) {
    saved_settled = main_globals->log_analysis_info_settled;
    main_globals->log_analysis_info_settled = 1;
    saved_preferences = get_default_config_pathname();
    set_default_config_pathname(sstring(path("DefaultConfig").c_str()));
    install_absent_section_readers();
    register_all_config_commands(ctx());
    load_default_config(ctx());
    copy_configuration_to_options(ctx());
  }
  ~DispatchRun() {
    SFREE(config.pie_chart_slice_colors);  // the engine frees it in free_run_resources
    free_run_buffers(&globals);
    reset_error_state(ctx());
    main_globals->log_analysis_info_settled = saved_settled;
    set_default_config_pathname(saved_preferences);
  }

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
  globals_struct* main_globals;
  int saved_settled;
  sstring saved_preferences;
  std::vector<std::string> arguments;
  std::vector<char*> argv;
};

}  // namespace

TEST(Dispatcher, EveryRunEndsWithTheTemporaryPoolsReset) {
  DispatchRun unit;
  thread_struct* ctx = unit.ctx();
  StdoutCapture capture;
  // Runs that fail and runs that succeed: the reset is on every path.
  const std::vector<std::string> runs[] = {{"-cm", "ud", "-cn", "nosuchprofile"}, {"-v", "eg"}};
  for (int run = 0; run < 40; run++) {
    unit.set_words(runs[run % 2]);
    // Temporary texts made before the run (three pools' worth) belong to the
    // run's caller's unit of work, which the run ends.
    for (int i = 0; i < 3000; i++) temp_string_copy(ctx, std::string(100, 'x').c_str());
    run_dispatcher(ctx);
    std::string raised = take_raised(ctx);
    ASSERT_LE(temp_string_bytes_held(ctx), TEMP_POOL_HELD_AFTER_RESET) << run << raised;
    ASSERT_TRUE(ctx->temp_retired->empty()) << run << raised;
    ASSERT_EQ(ctx->temp_used, 0u) << run << raised;
  }
  capture.finish();
}
