// The run output stream: standard output on the command line, a file of the
// Output folder for a browser run, whose name a request cannot steer outside.
#include "core/globals_struct.h"
#include "engine/run_output.h"
#include "web/response_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <set>

#include "configured_context.h"

namespace fs = std::filesystem;

TEST(RunOutput, CommandLineOrAFileInTheOutputFolder) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  run.config.config_name = "cmdlineconfig";
  response_record(&run.globals).browser_mode = 1;
  // Browser mode alone does not choose a file: with this profile name the stream is still standard
  // output, though the Output folder gets created.
  EXPECT_EQ(open_run_output(ctx), &std::cout);
  EXPECT_TRUE(fs::is_directory(run.path("Output")));

  run.config.config_name = "site";
  run.config.show_configuration_status = "__id_1";
  // Text from an earlier run shows that opening truncates: only "new run" may remain below.
  write_whole_file(run.path("Output/Output-site-status"), "older run\n");
  std::ostream* stream = open_run_output(ctx);
  // Fatal, because the stream is deleted further down and std::cout must never be.
  ASSERT_NE(stream, &std::cout);
  EXPECT_EQ(run.globals.primary_output_stream, stream);
  *stream << "new run\n" << std::flush;
  delete stream;
  EXPECT_EQ(read_whole_file(run.path("Output/Output-site-status")), "new run\n");

  // Each of the six characters in "../../" becomes an underscore, giving Output-______escape; with
  // an empty status the name has no "-status" suffix.
  run.config.config_name = "../../escape";
  run.config.show_configuration_status = "";
  delete open_run_output(ctx);
  // Comparing the whole folder also catches stray files; a set is used because directory order is
  // unspecified.
  EXPECT_EQ(std::set<std::string>({"Output-site-status", "Output-______escape"}),
            [&] {
              std::set<std::string> names;
              for (auto& e : fs::directory_iterator(run.path("Output"))) names.insert(e.path().filename());
              return names;
            }());

  response_record(&run.globals).browser_mode = 0;
  EXPECT_EQ(open_run_output(ctx), &std::cout);
}
