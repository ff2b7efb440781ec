// The scheduler: the schedule file, due minutes at an injected time, and the
// child runs. Unit cases start a stand-in program (a shell script that records
// its arguments and ends as told); the end-to-end cases run the real brindle
// program, once as a -scheduler pass and once as a web server whose periodic
// thread starts the action.
#include "engine/scheduler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "brindle_server.h"
#include "config/config_text.h"
#include "configured_context.h"
#include "scheduled_items.h"
#include "option_context.h"
#include "core/process_record.h"

namespace fs = std::filesystem;

namespace {

// A stand-in for the engine: appends its arguments after argument 0 (each followed by \037) and
// a line end to <program>.runs; waits while <program>.hold exists; then kills
// itself when <program>.signal exists, else exits with the number in
// <program>.exit (0 without one).
const char* const STAND_IN =
    "#!/bin/sh\n"
    "me=\"$0\"\n"
    "{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\n'; } >> \"$me.runs\"\n"
    "while [ -e \"$me.hold\" ]; do sleep 0.02; done\n"
    "if [ -e \"$me.signal\" ]; then kill -KILL $$; fi\n"
    "exit $(cat \"$me.exit\" 2>/dev/null || echo 0)\n";

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

// Local time of the given date and time (DST decided by the system).
time_t local_time(int year, int month, int day, int hour, int minute, int second = 0) {
  struct tm parts = {};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  return mktime(&parts);
}

class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest() : program(process_record().program_path, sstring(unit.path("engine").c_str())) {
    install_schedule_reader();
    write_whole_file(unit.path("engine"), STAND_IN);
    chmod(unit.path("engine").c_str(), 0755);
    fs::create_directories(unit.path("Configs"));
    unit.ctx()->run_tasks_inline = 1;
  }

  void write_schedule(const std::string& text) { write_whole_file(unit.path("schedule"), text); }
  void add_profile(const std::string& name) { write_whole_file(unit.path("Configs/" + name), ""); }

  // The argument vectors of the stand-in's runs so far, in order.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> result;
    std::string text = read_whole_file(unit.path("engine.runs"));
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::vector<std::string> arguments;
      std::string line = text.substr(start, end - start);
      size_t from = 0;
      for (size_t to; (to = line.find('\037', from)) != std::string::npos; from = to + 1)
        arguments.push_back(line.substr(from, to - from));
      result.push_back(arguments);
    }
    return result;
  }
  // The profile (the value after -rfcf) of each run so far.
  std::vector<std::string> profiles_run() const {
    std::vector<std::string> profiles;
    for (const auto& arguments : runs())
      profiles.push_back(arguments.size() > 1 ? arguments[1] : "?");
    return profiles;
  }

  std::string task_log() const { return read_whole_file(unit.path("TaskLog")); }

  // One pass at time now; the raised key or "".
  std::string pass(time_t now) {
    check_schedule(unit.ctx(), check, now);
    return take_raised(unit.ctx());
  }

  SectionStandIns sections;  // the task's own unit reads the preferences
  ConfiguredContext unit;
  // As after the engine's start-up: the task's unit keeps the folder.
  ScopedValue<int> settled{process_record().log_analysis_info_settled, 1};
  ScopedValue<sstring> program;
  ScheduleCheck check;
};

}  // namespace

// ---------------------------------------------------------------------------
// A damaged schedule file.

TEST_F(SchedulerTest, DamagedScheduleRunsNothingUntilItIsMended) {
  add_profile("site");
  // The last entry lacks its expanded word.
  write_schedule(
      "scheduled \"site\" \"update_database\" * * * * * \"expanded\"\n"
      "scheduled \"site\" \"update_database\" * * * * *\n");
  time_t now = local_time(2026, 3, 2, 10, 0);
  EXPECT_EQ(pass(now), "{ERROR_EXPECTED_SCHEDULE_FILE_END}");
  EXPECT_TRUE(schedule_items().empty());
  // Reported once: the same file is not read again.
  EXPECT_EQ(pass(now + 60), "");
  EXPECT_TRUE(runs().empty());

  write_schedule("scheduled \"site\" \"\" * * * * * \"expanded\"\n");
  EXPECT_EQ(pass(now + 120), "");
  EXPECT_EQ(profiles_run(), std::vector<std::string>{"site"});
}

// ---------------------------------------------------------------------------
// Due minutes.

TEST(ScheduledItemDue, MatchesEachFieldOrAny) {
  struct Case {
    const char* label;
    int month, weekday, monthday, hour, minute;
    time_t when;
    bool due;
  } cases[] = {
      // 2026-12-13 is a Sunday, so weekday 1.
      {"Sunday 03:00", -1, 1, -1, 3, 0, local_time(2026, 12, 13, 3, 0, 59), true},
      {"Sunday 03:00, a Monday", -1, 1, -1, 3, 0, local_time(2026, 12, 14, 3, 0), false},
      {"Sunday 03:00, a minute late", -1, 1, -1, 3, 0, local_time(2026, 12, 13, 3, 1), false},
      {"Saturday is 7", -1, 7, -1, -1, -1, local_time(2026, 12, 12, 17, 45), true},
      {"every minute", -1, -1, -1, -1, -1, local_time(2026, 7, 4, 13, 37), true},
      {"1 July 00:00", 7, -1, 1, 0, 0, local_time(2026, 7, 1, 0, 0), true},
      {"1 July, another month", 7, -1, 1, 0, 0, local_time(2026, 6, 1, 0, 0), false},
      {"31st, every hour at :15", -1, -1, 31, -1, 15, local_time(2026, 1, 31, 22, 15), true},
      {"31st, on the 30th", -1, -1, 31, -1, 15, local_time(2026, 1, 30, 22, 15), false},
      {"23:59 of 31 December", 12, -1, 31, 23, 59, local_time(2026, 12, 31, 23, 59), true},
      {"30 February never comes", 2, -1, 30, -1, -1, local_time(2026, 3, 2, 0, 0), false},
  };
  for (const Case& c : cases) {
    auto item =
        scheduled_item("x", "update_database", c.month, c.weekday, c.monthday, c.hour, c.minute, 0);
    struct tm local;
    localtime_r(&c.when, &local);
    EXPECT_EQ(scheduled_item_is_due(*item, local), c.due) << c.label;
  }
}

TEST_F(SchedulerTest, EachMinuteIsHandledOnceAndMissedMinutesAreMadeGood) {
  add_profile("site");
  write_schedule(
      "scheduled \"site\" \"\" * * * * * \"expanded\"\n"
      "scheduled \"site\" \"\" * * * * 7 \"expanded\"\n");
  time_t start = local_time(2026, 5, 5, 10, 0, 5);
  struct Step {
    const char* label;
    int seconds;  // after start
    size_t runs;  // in total after the pass
  } steps[] = {
      {"the first pass", 0, 1},
      {"the same minute, later", 50, 1},
      {"the next minute", 60, 2},
      // 10:02 to 10:09 were missed: the every-minute item runs once, and the
      // item of minute 7 as well.
      {"after a slow pass", 9 * 60 + 30, 4},
      {"the clock stepped back", 8 * 60, 4},
      {"after a gap too long to make good", 60 * 60, 5},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(pass(start + step.seconds), "") << step.label;
    EXPECT_EQ(runs().size(), step.runs) << step.label;
  }
  EXPECT_EQ(count_of(task_log(), "\tRUN_SCHEDULED_TASK\t-\tsite\t-\t-\t-\t-\t\n"), 5u)
      << task_log();
}

TEST_F(SchedulerTest, AnItemIsSkippedWhileItsRunGoesOn) {
  unit.ctx()->run_tasks_inline = 0;  // a thread per task, as in the server
  add_profile("site");
  write_schedule("scheduled \"site\" \"update_database\" * * * * * \"expanded\"\n");
  write_whole_file(unit.path("engine.hold"), "");
  time_t start = local_time(2026, 5, 5, 10, 0);
  EXPECT_EQ(pass(start), "");
  ASSERT_TRUE(wait_for([&] { return runs().size() == 1; }, 120000));
  std::shared_ptr<ScheduledItem> item = schedule_items().at(0);
  EXPECT_EQ(item->running, 1);
  EXPECT_EQ(pass(start + 60), "");  // still running: skipped
  fs::remove(unit.path("engine.hold"));
  ASSERT_TRUE(wait_for([&] { return item->running == 0; }, 120000));
  EXPECT_EQ(runs().size(), 1u);
  // Once idle it is looked at again within the same minute.
  EXPECT_EQ(pass(start + 90), "");
  ASSERT_TRUE(wait_for([&] { return item->running == 0 && runs().size() == 2; }, 120000));
  EXPECT_EQ(count_of(task_log(), "RUN_SCHEDULED_TASK"), 2u) << task_log();
}

// ---------------------------------------------------------------------------
// Child runs.

TEST_F(SchedulerTest, ChildArgumentsCarryTheProfileUnchanged) {
  for (const char* name : {"it's $HOME; rm -rf x", "two  blanks", "back`tick`|pipe&", "a"})
    add_profile(name);
  write_schedule("scheduled \"it's $HOME; rm -rf x\" \"update_database\" * * * * * \"x\"\n");
  EXPECT_EQ(pass(local_time(2026, 1, 1, 0, 0)), "");
  ASSERT_EQ(runs().size(), 1u);
  // The program itself gets the stand-in's path as its argument 0.
  std::vector<std::string> expected = {
      "-rfcf",    "it's $HOME; rm -rf x", "-cm", "update_database", "-v", "0", "-upb", "f", "-iso",
      "scheduled"};
  EXPECT_EQ(runs()[0], expected);
  EXPECT_EQ(scheduled_run_arguments("a", "").at(0), unit.path("engine"));

  // Bytes the engine itself would fold or decode go %XX-encoded.
  std::vector<std::string> encoded = scheduled_run_arguments("50%41+1\\*", "");
  EXPECT_EQ(encoded.at(2), "50%2541%2B1%5C*");
}

TEST_F(SchedulerTest, ProfileFieldChoosesTheProfilesInNameOrder) {
  for (const char* name :
       {"shop-b", "blog", "shop-a", "shop-c~", ".shop-tmp", "interview", "shop-hidden"})
    add_profile(name);
  fs::create_directories(unit.path("Configs/shop-folder"));
  struct Case {
    const char* profile;
    std::vector<std::string> runs;
    const char* raised;
  } cases[] = {
      {"*", {"blog", "shop-a", "shop-b"}, ""},
      {"pattern:shop-?", {"shop-a", "shop-b"}, ""},
      {"pattern:s.op*", {}, ""},                                   // "." is literal in a wildcard
      {"pattern:a{2,1}", {}, "{ERROR_SCHEDULED_ACTIONS_FAILED}"},  // cannot compile
      {"nothing like it", {"nothing like it"}, ""},
  };
  time_t now = local_time(2026, 1, 1, 0, 0);
  for (const Case& c : cases) {
    fs::remove(unit.path("engine.runs"));
    write_schedule("scheduled " + std::string(config_token_text(c.profile).c_str()) +
                   " \"\" * * * * * \"x\"\n");
    now += 60;
    EXPECT_EQ(pass(now), c.raised) << c.profile;
    EXPECT_EQ(profiles_run(), c.runs) << c.profile;
  }
  EXPECT_NE(task_log().find("Invalid regular expression %22^a{2,1}$%22"), std::string::npos)
      << task_log();
}

TEST_F(SchedulerTest, FailedRunsAreReportedWithActionAndProfile) {
  add_profile("a");
  add_profile("b");
  struct Case {
    const char* label;
    std::function<void()> prepare;
    const char* action;
    const char* logged;  // in the ERROR line of profile a
    size_t runs;
  } cases[] = {
      {"exit status", [&] { write_whole_file(unit.path("engine.exit"), "3\n"); }, "update_database",
       "ended with exit status 3", 2},
      {"signal", [&] { write_whole_file(unit.path("engine.signal"), ""); }, "create_database",
       "was ended by signal 9", 2},
      {"not started", [&] { fs::remove(unit.path("engine")); }, "expire_database",
       "could not be started (No such file or directory)", 0},
      // An action no spelling names is never passed on.
      {"unknown action", [] {}, "update_database+-rfcf+x", "is not an action", 0},
  };
  time_t now = local_time(2026, 1, 1, 0, 0);
  for (const Case& c : cases) {
    fs::remove(unit.path("engine.runs"));
    c.prepare();
    write_schedule(std::string("scheduled \"*\" \"") + c.action + "\" * * * * * \"x\"\n");
    now += 60;
    EXPECT_EQ(pass(now), "{ERROR_SCHEDULED_ACTIONS_FAILED}") << c.label;
    // A failure does not stop the next profile.
    EXPECT_EQ(runs().size(), c.runs) << c.label;
    std::regex line(std::string("\tERROR\t") +
                    std::regex_replace(c.action, std::regex("\\+"), "\\+") +
                    "\t(a|\\*)\tlocal\tsrc/engine/scheduler\\.cpp\t\\d+\t[^\n]*" +
                    std::regex_replace(c.logged, std::regex("[()]"), "\\$&"));
    EXPECT_TRUE(std::regex_search(task_log(), line)) << c.label << "\n" << task_log();
  }
  EXPECT_EQ(count_of(task_log(), "\tEND_TASK\t"), 0u);
}

// ---------------------------------------------------------------------------
// End to end through the brindle program.

namespace {

// A folder with the program, its LogAnalysisInfo and profiles.
class EngineFolder {
 public:
  EngineFolder() {
    fs::create_symlink(BRINDLE_BINARY, folder.file("brindle"));
    fs::create_directories(info("Configs"));
  }

  // Runs the program with words; its exit status and output.
  int run(std::vector<std::string> words, std::string& output) {
    words.insert(words.begin(), "./brindle");
    pid_t child = fork();
    if (child == 0) {
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      int out = open(folder.file("output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      alarm(HUNG_RUN_SECONDS);
      char path[] = "PATH=/usr/bin:/bin";
      char* envp[] = {path, nullptr};
      if (chdir(folder.path().c_str()) == 0) execve(argv[0], argv.data(), envp);
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    output = read_whole_file(folder.file("output.txt"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string info(const std::string& name) const { return folder.file("LogAnalysisInfo/" + name); }

  ScratchDir folder;
};

// A TaskLog line: date, time, then the given event and fields.
std::regex task_line(const std::string& fields) {
  return std::regex("(^|\n)\\d{4}/\\d\\d/\\d\\d\t\\d\\d:\\d\\d:\\d\\d\t" + fields + "\t\n");
}

}  // namespace

TEST(SchedulerProgram, SchedulerPassRunsDueActionsAsChildEngines) {
  EngineFolder dir;
  for (const char* name : {"it's $x; y", "say \"hi\""})
    write_whole_file(dir.info("Configs/") + name, "");
  // A name the engine would otherwise split or decode, known by its own cn.
  write_whole_file(dir.info("Configs/c+d%41"), "cn \"c+d%2541\"\n");
  write_whole_file(dir.info("schedule"),
                   // No action: the child loads the profile and ends well.
                   "scheduled \"*\" \"\" * * * * * \"expanded\"\n"
                   // Never due.
                   "scheduled \"*\" \"\" 2 * 30 * * \"expanded\"\n"
                   // No such profile: the child fails.
                   "scheduled \"gone; it's $x\" \"update_database\" * * * * * \"collapsed\"\n");
  std::string output;
  EXPECT_EQ(dir.run({"-scheduler"}, output), 255) << output;
  EXPECT_NE(output.find("The scheduled action \"update_database\" of profile \"gone; it's $x\" "
                        "failed: its run of"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("gone; it's $x does not exist"), std::string::npos) << output;
  EXPECT_NE(output.find("1 scheduled run(s) failed"), std::string::npos) << output;

  std::string log = read_whole_file(dir.info("TaskLog"));
  EXPECT_EQ(count_of(log, "RUN_SCHEDULED_TASK"), 2u) << log;
  EXPECT_TRUE(std::regex_search(log, task_line("RUN_SCHEDULED_TASK\t-\t\\*\t-\t-\t-\t-"))) << log;
  for (const char* name : {"\"it's \\$x; y\"", "\"say %22hi%22\"", "c\\+d%2541"}) {
    EXPECT_TRUE(std::regex_search(
        log, task_line(std::string("BEGIN_TASK\t-\t") + name + "\tunknown\t-\t-\t-")))
        << name << "\n"
        << log;
    EXPECT_TRUE(std::regex_search(
        log, task_line(std::string("END_TASK\t-\t") + name + "\tunknown\t-\t-\t-")))
        << name << "\n"
        << log;
  }
  EXPECT_TRUE(std::regex_search(
      log, task_line("RUN_SCHEDULED_TASK\tupdate_database\t\"gone; it's \\$x\"\t-\t-\t-\t-")))
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("\tERROR\tupdate_database\t\"gone; it's \\$x\"\t"
                                                "local\tsrc/engine/scheduler.cpp\t")))
      << log;
  // The child's own report names the profile it could not read and the
  // action it was started for.
  EXPECT_TRUE(std::regex_search(log, std::regex("\tERROR\tupdate_database\t\"gone; it's \\$x\"\tunknown\t"
                                                "src/config/config_files.cpp\t\\d+\t\"Configuration "
                                                "file gone; it's \\$x does not exist")))
      << log;
  // The pass's own report names the profile that failed and its action.
  EXPECT_TRUE(std::regex_search(log, std::regex("\tERROR\tupdate_database\t\"gone; it's \\$x\"\tunknown\t"
                                                "src/engine/scheduler.cpp\t\\d+\t\"1 scheduled")))
      << log;
  EXPECT_EQ(log.find("cmdlineconfig"), std::string::npos) << log;
  // No report of the failed run leaves its action out.
  EXPECT_EQ(log.find("\tERROR\t-\t"), std::string::npos) << log;

  // Nothing due: a quiet, successful pass.
  write_whole_file(dir.info("schedule"), "scheduled \"*\" \"\" 2 * 30 * * \"expanded\"\n");
  EXPECT_EQ(dir.run({"-scheduler"}, output), 0) << output;
}

TEST(SchedulerProgram, WebServerStartsDueActionsFromItsPeriodicThread) {
  ServerUnderTest server;
  fs::create_directories(server.info("Configs"));
  write_whole_file(server.info("Configs/it's $x; y"), "");
  write_whole_file(server.info("schedule"),
                   "scheduled \"it's $x; y\" \"\" * * * * * \"expanded\"\n");
  server.start();
  bool ended = wait_for(
      [&] {
        return read_whole_file(server.info("TaskLog")).find("\tEND_TASK\t-\t\"it's $x; y\"") !=
               std::string::npos;
      },
      20000);
  std::string log = read_whole_file(server.info("TaskLog"));
  EXPECT_TRUE(ended) << log;
  EXPECT_TRUE(
      std::regex_search(log, task_line("RUN_SCHEDULED_TASK\t-\t\"it's \\$x; y\"\t-\t-\t-\t-")))
      << log;
  EXPECT_TRUE(
      std::regex_search(log, task_line("BEGIN_TASK\t-\t\"it's \\$x; y\"\tunknown\t-\t-\t-")))
      << log;
}
