// The print_subitems option end to end: a database folder whose page field
// was filled by hierarchy walks is printed by the real binary; a missing
// database is a clear error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "core/globals_struct.h"
#include "database/subitems.h"
#include "database/superitems.h"
#include "profile_context.h"

namespace {

using RunOutput = BrindleRun;

RunOutput run_brindle(const ScratchDir& dir, std::vector<std::string> args) {
  return ::run_brindle(dir.path(), std::move(args));
}

const char* const kProfile =
    "log_field_info\n"
    "  standard\n"
    "  \"page\" \"page\" 1 0 \"/?\" true true false collapsed\n"
    "  field_end\n"
    "dfi standard page 0 0 f collapsed field_end\n";

// The profile kProfile in dir and a database folder "db" whose page field
// holds pages, each walked into the hierarchy.
void build_page_database(const ScratchDir& dir, std::initializer_list<const char*> pages) {
  write_whole_file(dir.file("profile"), kProfile);
  std::string database = dir.file("db");
  std::filesystem::create_directory(database);
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  profile.log_fields({{"page", "page"}});
  (*profile.config.log_fields)[0]->hierarchyDividers = "/?";
  profile.database_fields({"page"});
  profile.init_database();
  profile.globals.field_model->database_directory = (database + "/").c_str();
  for (const char* value : pages) {
    SuperItems* walk = superitems_for_field(ctx, 0, value, true, true);
    ASSERT_NE(walk, nullptr);
    for (int n = walk->item_number(); n != -1; walk->next(), n = walk->item_number())
      ASSERT_GT(n, 0);
    walk->rewind();
  }
  ASSERT_TRUE(write_item_table(ctx, 0)) << profile.error();
  ASSERT_TRUE(write_subitems_file(ctx, 0)) << profile.error();
}

TEST(PrintSubitems, PrintsTheHierarchyOfAField) {
  ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(build_page_database(dir, {"/a/b.html", "/a/c.html", "/d.html"}));
  std::string database = dir.file("db");
  RunOutput run = run_brindle(dir, {"-rfcf", dir.file("profile"), "-dd", database, "-ps", "t", "page"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("The subpages hierarchy:\n"
                            "Subpages of \"/\" (1):\n"
                            "  \"/a/\" (3)\n"
                            "  \"/d.html\" (5)\n"
                            "\n"
                            "Subpages of \"/a/\" (3):\n"
                            "  \"/a/b.html\" (2)\n"
                            "  \"/a/c.html\" (4)\n"),
            std::string::npos)
      << run.output;
}

// An item from a log that holds a terminal's escape sequence or bytes of no
// valid UTF-8 sequence is printed with those bytes as visible \xHH: nothing
// from a log acts on the terminal.
TEST(PrintSubitems, LogBytesThatWouldActOnTheTerminalAreShown) {
  ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(build_page_database(dir, {"/\x1b]0;owned\x07\x1b[2J.html", "/caf\xe9.html", "/caf\xc3\xa9.html"}));
  std::string database = dir.file("db");
  RunOutput run = run_brindle(dir, {"-rfcf", dir.file("profile"), "-dd", database, "-ps", "t", "page"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find('\x07'), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\"/\\x1B]0;owned\\x07\\x1B[2J.html\""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\"/caf\\xE9.html\""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\"/caf\xc3\xa9.html\""), std::string::npos) << run.output;
}

TEST(PrintSubitems, MissingDatabaseIsAClearError) {
  ScratchDir dir;
  write_whole_file(dir.file("profile"), kProfile);
  RunOutput run = run_brindle(dir, {"-rfcf", dir.file("profile"), "-dd", dir.file("none"), "-ps", "t",
                              "page"});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("Unable to read a critical database file"), std::string::npos)
      << run.output;
  RunOutput unknown = run_brindle(dir, {"-rfcf", dir.file("profile"), "-ps", "t", "nosuch"});
  EXPECT_NE(unknown.status, 0);
  EXPECT_NE(unknown.output.find("print_subitems"), std::string::npos) << unknown.output;
}

}  // namespace
