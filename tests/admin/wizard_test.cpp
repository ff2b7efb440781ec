#include "admin/wizard.h"

#include <gtest/gtest.h>

#include <string>

#include "brindle_run.h"
#include "brindle_server.h"

namespace {

// A browser that reaches an installation without a usable LogAnalysisInfo
// folder is asked to create it, on the first page of its wizard.
TEST(Wizard, AMissingInformationFolderShowsItsWizardPage) {
  ScratchDir folder;
  write_whole_file(folder.file("LogAnalysisInfo"), "a file where the folder should be");
  BrindleRun run = run_brindle(folder.path(), {}, 60, {"QUERY_STRING=", "REMOTE_ADDR=10.1.2.3"});
  EXPECT_NE(run.output.find("<title>Create the LogAnalysisInfo Folder</title>"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("name=\"ip\" value=\"loganalysisinfo\""), std::string::npos);
  EXPECT_NE(run.output.find("name=\"next\""), std::string::npos);
  EXPECT_EQ(run.output.find("name=\"back\""), std::string::npos);  // its first page
  EXPECT_EQ(run.output.find("name=\"rfcf\""), std::string::npos);  // and no working profile
}

// A posted wizard page whose move leaves its flow (a jump before its start or
// to no numbered step), or that names a flow or
// step that does not exist, is refused; so is any wizard of the
// administrator for a visitor.
TEST(Wizard, PostedMovesOutsideTheFlowAreRefused) {
  ServerUnderTest server;
  server.trust_local_requests();
  server.start();
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    const char* shown;
  } cases[] = {
      {{{"i", "createconfig"}, {"ip", "structure"}, {"jump", "x"}, {"jumpto", "done"}},
       "The setup wizard createconfig has no step done"},
      {{{"i", "createconfig"}, {"ip", "structure"}, {"jump", "x"}, {"jumpto", "-1."}},
       "The setup wizard createconfig has no step -1."},
      {{{"i", "nosuchflow"}, {"ip", "start"}}, "The setup wizard nosuchflow has no step start"},
      {{{"i", "choosepassword"}, {"ip", "lp"}}, "The setup wizard choosepassword has no step lp"},
      // Next on the log source page reads the log to detect its format.
      {{{"i", "createconfig"}, {"ip", "lp"}, {"next", "Next"}},
       "names no log data to read"},
  };
  for (const Case& c : cases) {
    std::string answer = post_form(server, c.fields);
    EXPECT_NE(answer.find(c.shown), std::string::npos) << c.shown << "\n" << answer;
  }
}

}  // namespace
