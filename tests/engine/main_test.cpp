// The brindle program end to end: each case runs the real binary in a fresh
// folder (through a link named brindle there, so that LogAnalysisInfo is made
// beside it) with a controlled environment, and checks its output, exit status
// and the files of the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "test_context.h"

namespace fs = std::filesystem;

namespace {

struct RunResult {
  int status = -1;  // exit status
  long pid = 0;
  std::string output;  // standard output and standard error
};

class BrindleFolder {
 public:
  BrindleFolder() { fs::create_symlink(BRINDLE_BINARY, folder.file("brindle")); }

  // Runs program (a path relative to the folder) with args and exactly the
  // given environment variables.
  RunResult run(std::vector<std::string> args, std::vector<std::string> environment = {},
                const std::string& program = "./brindle") {
    confirm_info_folder_not_served(folder.path(), environment);
    args.insert(args.begin(), program);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    environment.push_back("PATH=/usr/bin:/bin");
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string output_path = folder.file("output.txt");
    RunResult result;
    pid_t child = fork();
    if (child == 0) {
      int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      int in = open(input.c_str(), O_RDONLY);
      dup2(in, 0);
      alarm(HUNG_RUN_SECONDS);  // a run that hangs fails its test instead of blocking the suite
      if (chdir(folder.path().c_str()) == 0) execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    result.pid = child;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = read_whole_file(output_path);
    return result;
  }

  // An installation whose administrator password is set: browser requests
  // come from visitors, not to the first-run page.
  void install_admin_password() {
    fs::create_directories(folder.file("LogAnalysisInfo"));
    write_whole_file(folder.file("LogAnalysisInfo/AdminPassword"),
                     "0123456789abcdef0123456789abcdef");
  }
  // Requests from address are the administrator's (trusted_hosts).
  // Requests from address, naming the server by that address (under CGI the
  // trust needs the server's own name), are the administrator's.
  void trust(const std::string& address) {
    install_admin_password();
    write_whole_file(folder.file("LogAnalysisInfo/DefaultConfig"),
                     "trusted_hosts \"" + address + "\"\nserver_hostname \"" + address + "\"\n");
  }

  std::string file(const std::string& name) const { return read_whole_file(folder.file(name)); }
  std::string path(const std::string& name) const { return folder.file(name); }
  bool exists(const std::string& name) const { return fs::exists(folder.file(name)); }

  std::string input = "/dev/null";  // the program's standard input

 private:
  ScratchDir folder;
};

// One TaskLog line: date, time, event and the six fields, each followed by a tab.
std::regex task_line(const std::string& fields) {
  return std::regex("(^|\n)\\d{4}/\\d\\d/\\d\\d\t\\d\\d:\\d\\d:\\d\\d\t" + fields + "\t\n");
}

const char* const CGI_ONLY[] = {"REMOTE_ADDR=127.0.0.1"};

}  // namespace

TEST(Brindle, UnknownOptionFailsWithItsReport) {
  BrindleFolder dir;
  RunResult r = dir.run({"-bogusopt", "1"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("Unknown configuration command \"-bogusopt\" in \"command line\"."),
            std::string::npos)
      << r.output;
  std::string log = dir.file("LogAnalysisInfo/TaskLog");
  EXPECT_TRUE(std::regex_search(log, task_line("ERROR\t-\t-\tunknown\t[^\t]+\t\\d+\t"
                                               "\"Unknown configuration command %22-bogusopt%22 "
                                               "in %22command line%22. For help: [^\t]+\"")))
      << log;
  std::string errors = dir.file("LogAnalysisInfo/IPC/Errors");
  EXPECT_NE(errors.find("Unknown configuration command"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Error occurred at: "), std::string::npos) << errors;
  EXPECT_NE(errors.find("called from: "), std::string::npos) << errors;
  EXPECT_EQ(log.find("BEGIN_TASK"), std::string::npos);
  // The run files are written all the same.
  EXPECT_EQ(dir.file("LogAnalysisInfo/pid"), std::to_string(r.pid) + "\n");
  EXPECT_TRUE(dir.exists("LogAnalysisInfo/IPC/Version"));
}

// The default build called itself "Varnholt Reporter": the banner of a run,
// the title of an error page and the first-run page's text name Brindle.
TEST(Brindle, TheDefaultBuildCallsItselfBrindle) {
  BrindleFolder dir;
  RunResult first_run = dir.run({}, {"QUERY_STRING=", "REMOTE_ADDR=127.0.0.1", "HTTP_HOST=x"});
  RunResult banner = dir.run({"-v", "eg"});
  EXPECT_EQ(banner.output.rfind("Brindle 6.3.11\n", 0), 0u) << banner.output;
  dir.install_admin_password();
  RunResult error = dir.run({}, {"QUERY_STRING=nosuchword"});
  EXPECT_NE(error.output.find("<title>Brindle Error</title>"), std::string::npos) << error.output;
  EXPECT_NE(first_run.output.find("administrative pages of Brindle"), std::string::npos)
      << first_run.output;
  for (const RunResult* r : {&banner, &error, &first_run})
    EXPECT_EQ(r->output.find("Varnholt"), std::string::npos) << r->output;
}

// What a person types first for help: --help and -h print the short usage of
// the common commands; a mistyped option is one line that names it and says
// how to get help, with the source trace only under the debug category a.
TEST(Brindle, HelpWordsPrintTheUsageAndAnUnknownOptionSaysWhereHelpIs) {
  const char* const usage_lines[] = {
      "Usage: brindle ",
      "brindle -rfcf PROFILE -lsu /path/to/access.log -cm cd\n",
      "brindle -rfcf PROFILE -lsu /path/to/access.log -cm ud\n",
      "brindle -rfcf PROFILE -gh t\n",
      "brindle -ws t -wsp 8080\n",
      "brindle -rfcf PROFILE -cm ghf -ghtd /path/to/folder\n",
      "brindle -rfcf PROFILE -cm evt -asv VIEW -iso exportall -upb f -v 0 > view.csv\n",
      "brindle -ho OPTION",
      "\"Command-line Use\"",
  };
  for (const char* help : {"--help", "-h"}) {
    BrindleFolder dir;
    RunResult r = dir.run({help});
    EXPECT_EQ(r.status, 0) << help << "\n" << r.output;
    EXPECT_EQ(r.output.find("Brindle 6.3.11: a web-log analyser.\n"), 0u) << r.output;
    for (const char* line : usage_lines)
      EXPECT_NE(r.output.find(line), std::string::npos) << help << ": " << line;
    EXPECT_EQ(r.output.find("Error"), std::string::npos) << r.output;
  }

  const char* const hint =
      ". For help: brindle --help lists the common commands, brindle -ho NAME explains one "
      "option, and the Docs page \"Command-line Use\" lists them all.\n";
  BrindleFolder dir;
  RunResult r = dir.run({"--bogus", "1"});
  EXPECT_NE(r.status, 0);
  std::string first_line = r.output.substr(0, r.output.find('\n') + 1);
  EXPECT_EQ(first_line,
            std::string("Unknown configuration command \"--bogus\" in \"command line\"") + hint);
  EXPECT_EQ(r.output.find_first_not_of('\n', first_line.size()), std::string::npos) << r.output;
  // The files of the run keep the trace.
  EXPECT_NE(dir.file("LogAnalysisInfo/IPC/Errors").find("called from: "), std::string::npos);

  RunResult debugged = dir.run({"-v", "ea", "--bogus", "1"});
  EXPECT_NE(debugged.output.find(first_line), std::string::npos) << debugged.output;
  EXPECT_NE(debugged.output.find("Error occurred at: src/config/"), std::string::npos)
      << debugged.output;
}

// A file error says why the file failed; the trace names the raising point
// after one colon.
TEST(Brindle, FileErrorsGiveTheirReasonAndTheRaisingPoint) {
  BrindleFolder dir;
  RunResult r = dir.run({"-rfcf", "/proc/self/mem"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("Unable to read file /proc/self/mem: Input/output error"),
            std::string::npos)
      << r.output;
  std::string errors = dir.file("LogAnalysisInfo/IPC/Errors");
  EXPECT_TRUE(std::regex_search(errors, std::regex("\n    Error occurred at: src/config/"
                                                   "config_files\\.cpp:\\d+\n")))
      << errors;
  EXPECT_EQ(errors.find(": :"), std::string::npos) << errors;
}

// Runs that fail with a clear message: bad settings before the task begins,
// and actions of parts of the engine this build lacks.
TEST(Brindle, FailingRunsSayWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
    bool task_begun;
  } cases[] = {
      {{"-cm", "frobnicate"}, "Unknown configuration mode: frobnicate", false},
      {{"-v", "8"}, "Unknown verbose option: 8 valid options are egbwfpidDslamnNto", false},
      {{"-sm", "root"}, "Invalid security mode specified: root", false},
      {{"-v", "e", "subordinate"}, "Unknown configuration command \"subordinate\"", false},
      {{"-scheduler", "-v", "e"}, "Unknown configuration command \"-scheduler\"", false},
      {{"-ho", "nosuchoption"}, "unknown option: \"nosuchoption\"", false},
      {{"-cn", "site", "-cm", "vs"}, "The profile has no database fields", true},
      {{"-cm", "evt"}, "The profile has no database fields", true},
  };
  for (const Case& c : cases) {
    BrindleFolder dir;
    RunResult r = dir.run(c.args);
    EXPECT_NE(r.status, 0) << c.message;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    bool begun = dir.file("LogAnalysisInfo/TaskLog").find("BEGIN_TASK") != std::string::npos;
    EXPECT_EQ(begun, c.task_begun) << c.message;
  }
}

TEST(Brindle, ActionIsBracketedByTaskEventsAndLeavesRunFiles) {
  BrindleFolder dir;
  RunResult r = dir.run({"-v", "eg"});
  EXPECT_EQ(r.status, 0) << r.output;
  std::string version = dir.file("LogAnalysisInfo/IPC/Version");
  EXPECT_TRUE(std::regex_match(version, std::regex("\\w[\\w ]* 6\\.3\\.11\n\n"))) << version;
  EXPECT_NE(r.output.find(version.substr(0, version.size() - 2)), std::string::npos)
      << r.output;  // the banner
  std::string log = dir.file("LogAnalysisInfo/TaskLog");
  EXPECT_TRUE(std::regex_search(log, task_line("BEGIN_TASK\t-\t-\tunknown\t-\t-\t-"))) << log;
  EXPECT_TRUE(std::regex_search(log, task_line("END_TASK\t-\t-\tunknown\t-\t-\t-"))) << log;
  EXPECT_EQ(dir.file("LogAnalysisInfo/pid"), std::to_string(r.pid) + "\n");
  EXPECT_FALSE(dir.exists("LogAnalysisInfo/IPC/Errors"));

  // A profile name with a blank is quoted in the log; the action then fails.
  BrindleFolder update;
  RunResult u = update.run({"-cn", "My Site", "-cm", "ud"}, {"REMOTE_ADDR=10.1.1.1"});
  EXPECT_NE(u.status, 0);
  EXPECT_TRUE(std::regex_search(update.file("LogAnalysisInfo/TaskLog"),
                                task_line("BEGIN_TASK\tupdate_database\t\"My Site\"\t10.1.1.1"
                                          "\t-\t-\t-")))
      << update.file("LogAnalysisInfo/TaskLog");
  // The action then fails, before a folder is made for its database: the
  // profile has no database fields.
  EXPECT_NE(u.output.find("The profile has no database fields"), std::string::npos) << u.output;
}

// The report of a failed action mails it; when that mail fails too, its
// failure is reported after the clean-up, which still runs every step (here:
// an expired run folder is removed), and each report names its own trace.
TEST(Brindle, FailedErrorMailLeavesTheCleanUpWhole) {
  BrindleFolder dir;
  fs::create_directories(dir.path("LogAnalysisInfo/TempConfigs/1000"));
  RunResult r = dir.run({"-cm", "evt", "-aea", "admin@example.test"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("The profile has no database fields"), std::string::npos) << r.output;
  size_t mail = r.output.find("to the actions e-mail address (admin@example.test) was not sent: no SMTP");
  ASSERT_NE(mail, std::string::npos) << r.output;
  EXPECT_NE(r.output.find("called from: src/engine/error_reporting.cpp:", mail), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("src/engine/cleanup.cpp"), std::string::npos) << r.output;
  EXPECT_FALSE(dir.exists("LogAnalysisInfo/TempConfigs/1000"));
}

TEST(Brindle, OrderlyExitAfterAPageIsSuccess) {
  BrindleFolder dir;
  RunResult r = dir.run({"-rfcf", "LogAnalysisInfo/TempConfigs/1/x"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Page settings removed"), std::string::npos) << r.output;
  EXPECT_EQ(dir.file("LogAnalysisInfo/TaskLog").find("ERROR"), std::string::npos);
}

TEST(Brindle, FirstWordsAndProgramFolder) {
  BrindleFolder dir;
  fs::create_directory(dir.path("tools"));
  fs::create_symlink(BRINDLE_BINARY, dir.path("tools/brindle"));
  RunResult r = dir.run({"subordinate", "-v", "eg"}, {}, "tools/brindle");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(dir.exists("tools/LogAnalysisInfo/TaskLog"));
  EXPECT_FALSE(dir.exists("LogAnalysisInfo"));
  EXPECT_EQ(r.output.find("6.3.11"), std::string::npos);  // no banner when subordinate
}

TEST(Brindle, WebRequestsAreRefusedAsHtmlPages) {
  // A refused request is the requester's fault, never the server's (500).
  struct Case {
    const char* query;
    const char* message;
    const char* status;
  } cases[] = {
      {"dd+x",
       "Attempt to change a protected option (database_directory) from the CGI command "
       "line, in CGI command line",
       "Status: 403 Forbidden\r\n"},
      {"rfcf+sub/x", "For security reasons, you may not include directory dividers",
       "Status: 403 Forbidden\r\n"},
      // Decoded once, the word names a file of Configs by those characters.
      {"rfcf+%252e%252e%252fx", "Configuration file %2e%2e%2fx does not exist",
       "Status: 404 Not Found\r\n"},
      {"rfcf+%22{PRODUCT_NAME}%22", "Configuration file {PRODUCT_NAME} does not exist",
       "Status: 404 Not Found\r\n"},
  };
  for (const Case& c : cases) {
    BrindleFolder dir;
    dir.install_admin_password();
    RunResult r = dir.run({}, {std::string("QUERY_STRING=") + c.query});
    EXPECT_NE(r.status, 0) << c.query;
    EXPECT_NE(r.output.find("Content-type: text/html"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(r.output.rfind(c.status, 0), 0u) << c.query << "\n" << r.output.substr(0, 300);
  }
  // REMOTE_ADDR alone is no web request: the report is text.
  BrindleFolder dir;
  RunResult r = dir.run({"-bogusopt", "1"}, {CGI_ONLY[0], "HTTP_USER_AGENT=x"});
  EXPECT_EQ(r.output.find("<html>"), std::string::npos) << r.output;
}

// The answer to "$if" in a query told whether a secret option equalled a guess.
TEST(Brindle, DirectiveInRequestIsRefused) {
  for (const char* query : {"$if+command_line_password+==+guess+dd+x",
                            "$if+command_line_password+==+%22%22+dd+x", "$notsupported+x"}) {
    BrindleFolder dir;
    dir.install_admin_password();
    RunResult r = dir.run({}, {std::string("QUERY_STRING=") + query});
    EXPECT_NE(r.status, 0) << query;
    EXPECT_NE(r.output.find("is not allowed in CGI command line"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.rfind("Status: 403 Forbidden\r\n", 0), 0u) << r.output.substr(0, 300);
    EXPECT_EQ(r.output.find("protected option"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Unexpected end"), std::string::npos) << r.output;
  }
}

// CONTENT_LENGTH was taken with atol: "-1" or "12abc" read the body all the
// same, a read error (here: standard input is a folder) never ended the body,
// and a body had no size limit.
TEST(Brindle, PostBodyLengthIsCheckedAndEndsAtEndOfInput) {
  // The posted button was read: the documentation's contents, which anyone may see.
  const char* const FORM = "Documentation: Table of Contents</title>";
  // None was: the default page, the administrative menu, asks the visitor to log in.
  const char* const MENU = "name=cgionly_authentication_password";
  struct Case {
    const char* content_length;
    const char* body;  // nullptr: standard input is a folder
    const char* message;
  } cases[] = {
      {"19", "cgionly_viewdocs=1&", FORM},
      {"500", "cgionly_viewdocs=1&", FORM},
      {"500", "", MENU},
      {"-1", "cgionly_viewdocs=1&", MENU},
      {"12abc", "cgionly_viewdocs=1&", MENU},
      {"10", nullptr, MENU},
      {"10485760", "cgionly_viewdocs=1", FORM},
      {"10485761", "a=1",
       "The form data of this request is 10485761 bytes long; at most 10485760 bytes are "
       "accepted."},
      {"99999999999999999999999", "a=1", "bytes long; at most 10485760 bytes are accepted."},
  };
  for (const Case& c : cases) {
    BrindleFolder dir;
    dir.install_admin_password();
    if (c.body) {
      write_whole_file(dir.path("body"), c.body);
      dir.input = dir.path("body");
    } else {
      dir.input = dir.path(".");
    }
    RunResult r = dir.run({}, {"REMOTE_HOST=x", std::string("CONTENT_LENGTH=") + c.content_length});
    EXPECT_NE(r.status, -1) << c.content_length << " hung";
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.content_length << "\n" << r.output;
  }
}

// A server may hand the words of an ISINDEX-style query to the program as its
// arguments: a remote query chose subordinate, debug or -scheduler.
TEST(Brindle, WebRequestArgumentsNeverChooseFirstWordForms) {
  struct Case {
    const char* first;
    std::vector<std::string> args;
    const char* query;
  } cases[] = {
      {"subordinate", {"subordinate", "-v", "e"}, "subordinate+-v+e"},
      {"debug", {"debug", "-v", "e"}, "debug+-v+e"},
      {"-scheduler", {"-scheduler"}, "-scheduler"},
  };
  for (const Case& c : cases) {
    const char* first = c.first;
    BrindleFolder dir;
    dir.install_admin_password();
    RunResult r = dir.run(c.args, {std::string("QUERY_STRING=") + c.query});
    EXPECT_NE(r.status, 0) << first;
    EXPECT_NE(r.output.find("Content-type: text/html"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(std::string("Unknown configuration command \"") + first + "\""),
              std::string::npos)
        << first << "\n" << r.output;
    EXPECT_EQ(r.output.find("scheduler (run_due_scheduled_items)"), std::string::npos) << first;
  }
}

// A TAB in a client host or a message made a TaskLog line of more columns.
TEST(Brindle, TaskLogTabCannotForgeColumns) {
  BrindleFolder dir;
  dir.install_admin_password();
  dir.run({"\"x\ty\""}, {"REMOTE_ADDR=10.0.0.1\tEND_TASK"});
  // A refused request is logged (a requester's unknown words are not).
  dir.run({}, {"REMOTE_HOST=a\tb", "QUERY_STRING=dd+x"});
  std::string log = dir.file("LogAnalysisInfo/TaskLog");
  EXPECT_TRUE(std::regex_search(log, task_line("ERROR\t-\t-\t10.0.0.1%09END_TASK\t[^\t]+\t\\d+\t"
                                               "\"Unknown configuration command %22x%09y%22 "
                                               "in %22command line%22. For help: [^\t]+\"")))
      << log;
  EXPECT_TRUE(std::regex_search(log, task_line("ERROR\t-\t-\ta%09b\t[^\t]+\t\\d+\t"
                                               "\"Attempt to change a protected option "
                                               "\\(database_directory\\)[^\t]+\"")))
      << log;
  std::stringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 9) << line;
}

// Each failing request appended its whole query to TaskLog and IPC/Errors,
// and its whole client host to TaskLog.
TEST(Brindle, RequestTextInLogsIsCutTo1KB) {
  BrindleFolder dir;
  std::string word(5000, 'w');
  dir.install_admin_password();
  RunResult r = dir.run({}, {"QUERY_STRING=" + word});
  EXPECT_NE(r.output.find(word), std::string::npos);  // the page still names it whole
  std::string errors = dir.file("LogAnalysisInfo/IPC/Errors");
  EXPECT_NE(errors.find("Unknown configuration command \"" + std::string(900, 'w')),
            std::string::npos);
  EXPECT_NE(errors.find("...\n"), std::string::npos);
  EXPECT_NE(errors.find("called from: "), std::string::npos) << errors;
  EXPECT_LT(errors.size(), 2000u) << errors;
  // Unknown words are answered, not logged to TaskLog; a refusal is logged.
  EXPECT_EQ(dir.file("LogAnalysisInfo/TaskLog").find("www"), std::string::npos);
  std::string host(5000, 'h');
  dir.run({}, {"QUERY_STRING=dd+x", "REMOTE_HOST=" + host});
  std::string log = dir.file("LogAnalysisInfo/TaskLog");
  EXPECT_TRUE(std::regex_search(log, task_line("ERROR\t-\t-\th{1000,1024}\\.\\.\\.\t[^\t]+\t\\d+\t"
                                               "\"Attempt to change a protected option[^\t]+\"")))
      << log;
  EXPECT_LT(log.size(), 1300u) << log;
}

// IPC/Errors was opened with fopen("a"): a link planted there made the engine
// append to whatever it named.
TEST(Brindle, IpcErrorsRefusesAPlantedSymlink) {
  BrindleFolder dir;
  fs::create_directories(dir.path("LogAnalysisInfo/IPC"));
  write_whole_file(dir.path("target"), "kept\n");
  fs::create_symlink(dir.path("target"), dir.path("LogAnalysisInfo/IPC/Errors"));
  RunResult r = dir.run({"-bogusopt", "1"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("Unknown configuration command"), std::string::npos) << r.output;
  EXPECT_EQ(dir.file("target"), "kept\n");
  EXPECT_TRUE(fs::is_symlink(dir.path("LogAnalysisInfo/IPC/Errors")));

  // A new Errors file gets the default file permissions whatever the umask.
  BrindleFolder fresh;
  fresh.run({"-bogusopt", "1"});
  EXPECT_EQ(fs::status(fresh.path("LogAnalysisInfo/IPC/Errors")).permissions() &
                fs::perms::mask,
            fs::status(fresh.path("LogAnalysisInfo/TaskLog")).permissions() & fs::perms::mask);
}

// A FIFO as profile blocked the run for ever; /dev/zero was read up to 1 GB.
TEST(Brindle, ProfileThatIsNoRegularFileIsRefusedAtOnce) {
  BrindleFolder dir;
  ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
  for (std::string profile : {dir.path("fifo"), std::string("/dev/zero")}) {
    RunResult r = dir.run({"-rfcf", profile, "-v", "e"});  // a FIFO blocked until the alarm
    EXPECT_NE(r.status, -1) << profile;
    EXPECT_NE(r.status, 0) << profile;
    EXPECT_NE(r.output.find("The configuration file " + profile + " is not a regular file"),
              std::string::npos)
        << r.output;
  }
}

// A section file that failed to load left the part read (up to ~140 KB) with
// no owner: the sanitizer build reported the leak and exited 1 instead of the
// engine's own failure status.
TEST(Brindle, BrokenLanguageSectionFreesWhatItRead) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"X \"never closed\n", "Unterminated quote in LogAnalysisInfo/Languages/English-Templates"},
      {"LONELY_NAME\n", "Expected value for language module variable LONELY_NAME"},
      {std::string("A\x01\x02 \xff\xfe B\0C D\n", 13),
       "English-Templates-v89 holds a NUL byte on line "},
  };
  for (const Case& c : cases) {
    BrindleFolder dir;
    ASSERT_EQ(dir.run({"-v", "e"}).status, 0);
    std::string section = dir.path("LogAnalysisInfo/Languages/English-Templates-v89");
    write_whole_file(section, dir.file("LogAnalysisInfo/Languages/English-Templates-v89") + c.text);
    RunResult r = dir.run({"-v", "e"});
    EXPECT_EQ(r.status, 255) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("LeakSanitizer"), std::string::npos) << r.output;
  }
}

// The server host was settled before the command line ran, so "-sh" there never
// reached a generated link.
TEST(Brindle, CommandLineServerHostnameReachesGeneratedLinks) {
  BrindleFolder dir;
  ASSERT_EQ(dir.run({"-v", "e"}).status, 0);
  std::string section = dir.path("LogAnalysisInfo/Languages/English-Messages-v89");
  write_whole_file(section, dir.file("LogAnalysisInfo/Languages/English-Messages-v89") +
                                "BANNER_MESSAGE \"link {FULLLINK:?x}\"\n");
  RunResult r = dir.run({"-sh", "reports.example", "-v", "eg"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("link <a href=\"http://reports.example/cgi-bin/brindle?x\">"),
            std::string::npos)
      << r.output;
}

// The header of a profile written with -wtcf named no profile, or the one of an
// earlier -cn.
TEST(Brindle, WrittenProfileHeaderNamesTheProfile) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-wtcf", "written"},
        std::vector<std::string>{"-cn", "older", "-wtcf", "written"}}) {
    BrindleFolder dir;
    RunResult r = dir.run(args);
    EXPECT_EQ(r.status, 0) << r.output;
    std::string profile = dir.file("written");
    EXPECT_NE(profile.find("\n# Configuration name: written\n"), std::string::npos)
        << profile.substr(0, 200);
    EXPECT_NE(profile.find("\nconfig_name written"), std::string::npos);
  }
}

// A profile whose text sets no config_name left the run without a name, and
// the action then said that no profile was named although -rfcf named one.
TEST(Brindle, ProfileNamedOnTheCommandLineIsNeverMissing) {
  BrindleFolder dir;
  fs::create_directories(dir.path("LogAnalysisInfo/Configs"));
  write_whole_file(dir.path("LogAnalysisInfo/Configs/handmade"), "log_file_format \"x\"\n");
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-rfcf", "handmade", "-cm", "ud"},
        std::vector<std::string>{"-cm", "ud", "-rfcf", "handmade"},
        std::vector<std::string>{"-rfcf", dir.path("LogAnalysisInfo/Configs/handmade"), "-cm",
                                 "ud"}}) {
    RunResult r = dir.run(args);
    EXPECT_EQ(r.output.find("needs a profile"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("The profile has no database fields"), std::string::npos) << r.output;
    // Nothing is made for a database the profile cannot have.
    EXPECT_FALSE(dir.exists("LogAnalysisInfo/Databases/handmade")) << args[1];
  }
  // Without any profile the action still says what it lacks.
  RunResult none = dir.run({"-cm", "ud"});
  EXPECT_NE(none.output.find("needs a profile"), std::string::npos) << none.output;
}

// DIRECTORY_WORD was set only after the request's text had run, so its errors
// always said "directory".
TEST(Brindle, DirectoryWordIsSetBeforeTheRequestRuns) {
  BrindleFolder dir;
  fs::create_directories(dir.path("LogAnalysisInfo/Configs/folder"));
  dir.install_admin_password();
  RunResult r = dir.run({}, {"QUERY_STRING=rfcf+folder", "HTTP_USER_AGENT=Mozilla (Windows)"});
  EXPECT_NE(r.output.find("; instead, that is a folder."), std::string::npos) << r.output;
}

// Options that reach a protected reader, the server-side include switch and
// the page log entry are refused from a request like the options they stand
// beside; the run ends before any of them takes effect.
TEST(Brindle, RequestsCannotSetLogFieldIndexServerSideIncludeOrPageLogEntry) {
  struct Case {
    const char* query;
    const char* option;
  } cases[] = {
      {"log_field_index+x", "log_field_index"},
      {"lfi+x", "log_field_info"},
      {"ssim+t", "server_side_include_mode"},
      {"server_side_include_mode+true", "server_side_include_mode"},
      {"wlefp+%2fetc%2fx", "write_log_entry_for_page"},
  };
  for (const Case& c : cases) {
    BrindleFolder dir;
    dir.install_admin_password();
    RunResult r = dir.run({}, {std::string("QUERY_STRING=") + c.query});
    EXPECT_NE(r.status, 0) << c.query;
    EXPECT_NE(r.output.find(std::string("Attempt to change a protected option (") + c.option +
                            ") from the CGI command line, in CGI command line"),
              std::string::npos)
        << c.query << ": " << r.output;
  }
}

// A slice count is a memory size: beyond the colour table's needs it is refused
// with the option's range error, from a request and from the command line.
TEST(Brindle, MaxPieChartSlicesAboveOneThousandIsRefused) {
  const char* refused =
      "Value specified for variable 1 of \"Maximum pie chart slices\" (2147483647) is greater "
      "than maximum legal value (1000)";
  BrindleFolder request;
  request.trust("127.0.0.1");  // the administrator's request: visitors may not set it at all
  RunResult r = request.run(
      {}, {"QUERY_STRING=mpcs+2147483647", "REMOTE_ADDR=127.0.0.1", "HTTP_HOST=127.0.0.1"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("Content-type: text/html"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Maximum pie chart slices"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("is greater than maximum legal value (1000)"), std::string::npos)
      << r.output;

  BrindleFolder command_line;
  RunResult c = command_line.run({"-mpcs", "2147483647"});
  EXPECT_NE(c.status, 0);
  EXPECT_NE(c.output.find(refused), std::string::npos) << c.output;
  EXPECT_EQ(command_line.file("LogAnalysisInfo/TaskLog").find("BEGIN_TASK"), std::string::npos);

  // The largest count is still accepted: the run goes on to its action.
  BrindleFolder largest;
  RunResult l = largest.run({"-mpcs", "1000", "-cm", "evt"});
  EXPECT_EQ(l.output.find("maximum legal value"), std::string::npos) << l.output;
  EXPECT_NE(l.output.find("The profile has no database fields"), std::string::npos) << l.output;
}

// A value given on the command line is saved as it is and read back as it is,
// whatever bytes the tokenizer or a template would otherwise act on.
TEST(Brindle, SavedProfileKeepsAwkwardValuesExactly) {
  BrindleFolder dir;
  fs::create_directories(dir.path("LogAnalysisInfo/Configs"));
  write_whole_file(dir.path("LogAnalysisInfo/Configs/P"), "");
  RunResult w = dir.run(
      {"-rfcf", "P", "-ph", "100%41", "-pf", "x&065y \"q\" #1 it's {PRODUCT_NAME}", "-wtcf", "Q"});
  ASSERT_EQ(w.status, 0) << w.output;
  const char* header_line = "\npage_header 100%2541 \n";
  const char* footer_line = "\npage_footer \"x%26065y %22q%22 %231 it's {PRODUCT_NAME}\" \n";
  std::string q = dir.file("Q");
  EXPECT_NE(q.find(header_line), std::string::npos) << q;
  EXPECT_NE(q.find(footer_line), std::string::npos) << q;

  // Loaded by the engine and saved again: the same values.
  RunResult r = dir.run({"-rfcf", "./Q", "-wtcf", "R"});
  ASSERT_EQ(r.status, 0) << r.output;
  std::string again = dir.file("R");
  EXPECT_NE(again.find(header_line), std::string::npos) << again;
  EXPECT_NE(again.find(footer_line), std::string::npos) << again;
}

// A profile's log and database fields go through a run unchanged: read, written
// with -wtcf, read again and written again give the same text, even for names
// that hold quotes, braces, '#', '%', '&' and line breaks and spell the
// section's end followed by configuration text.
TEST(Brindle, FieldSectionsOfAProfileRoundTrip) {
  BrindleFolder dir;
  const std::string hostile =
      "%22evil%22 0 0 %22%22 t t t expanded%0A  field_end%0Adefault_log_date_year 1999%0A%23";
  write_whole_file(dir.path("profile"),
                   "log_field_info\n"
                   "  standard\n"
                   "  \"host\" \"host\" 1 0 \".\" false false false collapsed\n"
                   "  \"page\" \"page\" 5 2 \"/?\" true true false expanded\n"
                   "  \"" + hostile + "\" \"flat\" 3 0 \"{x} %26123 %2541\" f f f collapsed\n"
                   "  field_end\n"
                   "dfi standard page 0 0 f expanded \"" + hostile + "\" 1 2 t collapsed field_end\n");
  RunResult first = dir.run({"-rfcf", dir.path("profile"), "-wtcf", dir.path("once"), "-v", "e"});
  ASSERT_EQ(first.status, 0) << first.output;
  RunResult second = dir.run({"-rfcf", dir.path("once"), "-wtcf", dir.path("twice"), "-v", "e"});
  ASSERT_EQ(second.status, 0) << second.output;
  std::string once = dir.file("once"), twice = dir.file("twice");
  auto section = [](const std::string& text, const std::string& start) {
    size_t from = text.find("\n" + start + "\n");
    if (from == std::string::npos) return std::string();
    size_t to = text.find("\n  field_end\n", from);
    return text.substr(from + 1, to + 13 - from - 1);
  };
  for (const char* start : {"log_field_info", "database_field_info"})
    EXPECT_EQ(section(once, start), section(twice, start));
  const std::string name = "\"%22evil%22 0 0 %22%22 t t t expanded%0A  field_end%0A"
                           "default_log_date_year 1999%0A%23\"";
  EXPECT_EQ(section(once, "log_field_info"),
            "log_field_info\n"
            "  standard\n"
            "  \"host\" \"host\" 1 0 \".\" false false false collapsed \n"
            "  \"page\" \"page\" 5 2 \"/?\" true true false expanded \n"
            "  " + name + " \"flat\" 3 0 \"{x} %26123 %2541\" false false false collapsed \n"
            "  field_end\n");
  EXPECT_EQ(section(once, "database_field_info"),
            "database_field_info\n"
            "  standard\n"
            "  \"page\" 0 0 false expanded \n"
            "  " + name + " 1 2 true collapsed \n"
            "  field_end\n");
  EXPECT_NE(once.find("\ndefault_log_date_year \"\" \n"), std::string::npos);  // as by default
}

// A profile's filter lists go through a run unchanged, whatever their values
// hold; a layout the reader does not know stops the run with its message.
TEST(Brindle, FilterListsOfAProfileRoundTrip) {
  BrindleFolder dir;
  write_whole_file(dir.path("profile"),
                   "log_filters\n"
                   "  standard\n"
                   "  if_a_then_b_else_c page \"a %22b%22 #c\" matches value \"^/x{2}%25\" reject"
                   " \"\" \"\" \"\" \"\" goto_next_filter \"\" \"\" \"\" \"\" expanded\n"
                   "  filter_end\n"
                   "lpf standard do_b '' '' '' '' '' set_field \"it's\" '' page '' '' '' '' '' ''"
                   " collapsed filter_end\n");
  RunResult first = dir.run({"-rfcf", dir.path("profile"), "-wtcf", dir.path("once"), "-v", "e"});
  ASSERT_EQ(first.status, 0) << first.output;
  RunResult second = dir.run({"-rfcf", dir.path("once"), "-wtcf", dir.path("twice"), "-v", "e"});
  ASSERT_EQ(second.status, 0) << second.output;
  std::string once = dir.file("once"), twice = dir.file("twice");
  auto section = [](const std::string& text, const std::string& start) {
    size_t from = text.find("\n" + start + "\n");
    if (from == std::string::npos) return std::string();
    size_t to = text.find("\n  filter_end", from);
    return text.substr(from + 1, to + 13 - from - 1);
  };
  EXPECT_EQ(section(once, "log_filters"),
            "log_filters\n"
            "  standard\n"
            "  if_a_then_b_else_c page \"a %22b%22 %23c\" matches_using_regexp value ^/x{2}% "
            "reject \"\" \"\" \"\" \"\" goto_next_filter \"\" \"\" \"\" \"\" expanded \n"
            "  filter_end");
  EXPECT_EQ(section(once, "log_parsing_filters"),
            "log_parsing_filters\n"
            "  standard\n"
            "  do_b \"\" \"\" \"\" \"\" \"\" set_field \"it's\" \"\" page \"\" \"\" \"\" \"\" \"\" \"\" "
            "collapsed \n"
            "  filter_end");
  for (const char* start : {"log_filters", "log_parsing_filters"})
    EXPECT_EQ(section(once, start), section(twice, start)) << start;

  write_whole_file(dir.path("bad"), "lf layout2 filter_end");
  RunResult bad = dir.run({"-rfcf", dir.path("bad"), "-v", "e"});
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.output.find("starts with \"layout2\""), std::string::npos) << bad.output;
}

// A damaged field or view section stops the run with a message naming the
// profile and the place.
TEST(Brindle, DamagedFieldSectionsAreReported) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"lfi standard page page 1 0 / t t", "found end of configuration instead"},
      {"lfi sideways field_end", "Invalid layout for log field info in "},
      {"dfi standard page -1 0 f collapsed field_end", "is less than minimum legal value (0)"},
      {"dfi standard page 0 0 f", "found end of configuration instead"},
      {"dfi 99999999999999999999 page extended2 0 0 f f", "is out of range"},
      {"vi sideways view_end", "Invalid layout for view info in "},
      {"vi standard \"V\" inherit expanded \"P\" field:page inherit yes t page_views \"\" 1 1 0 "
       "collapsed subview_end view_end",
       "Boolean value expected as parameter number 4 for view_info"},
      {"vi standard \"V\" inherit expanded \"P\" field:page inherit t", "found end of configuration instead"},
  };
  for (const auto& c : cases) {
    BrindleFolder dir;
    write_whole_file(dir.path("profile"), c.text);
    RunResult r = dir.run({"-rfcf", dir.path("profile"), "-v", "e"});
    EXPECT_NE(r.status, 0) << c.text;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

// ---- What a user meets on the command line.

namespace {

// Three lines of an Apache combined log: three hits, two of them page views.
const char* const kCombinedLines =
    "10.0.0.1 - - [01/Sep/2024:10:00:00 +0000] \"GET /index.html HTTP/1.1\" 200 1000 \"-\" "
    "\"Mozilla/5.0\"\n"
    "10.0.0.2 - - [01/Sep/2024:10:00:01 +0000] \"GET /logo.png HTTP/1.1\" 200 500 "
    "\"http://example.test/index.html\" \"Mozilla/5.0\"\n"
    "10.0.0.1 - - [02/Sep/2024:11:00:00 +0000] \"GET /about.html HTTP/1.1\" 200 700 \"-\" "
    "\"Mozilla/5.0\"\n";

// The example profile combined in the folder's LogAnalysisInfo/Configs.
void add_combined_profile(BrindleFolder& dir, const std::string& folder = "") {
  std::string configs = dir.path(folder + "LogAnalysisInfo/Configs");
  fs::create_directories(configs);
  fs::copy_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined", configs + "/combined");
}

}  // namespace

// A query of a database that was never built printed zeros and left folders
// behind, so that the next query failed naming a file of an older layout: each
// query now says that there is no database yet and how to build one.
TEST(Brindle, QueryOfANeverBuiltDatabaseSaysHowToBuildIt) {
  BrindleFolder dir;
  add_combined_profile(dir);
  for (int query = 1; query <= 2; query++) {
    RunResult r = dir.run({"-rfcf", "combined", "-gh", "t"});
    EXPECT_NE(r.status, 0) << "query " << query << ":\n" << r.output;
    EXPECT_NE(r.output.find("The profile combined has no database yet"), std::string::npos)
        << "query " << query << ":\n" << r.output;
    EXPECT_NE(r.output.find("-rfcf combined -cm cd"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("hits: 0"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(" older"), std::string::npos) << r.output;
  }
  EXPECT_FALSE(dir.exists("LogAnalysisInfo/Databases/combined")) << "a query made the folder";

  // Once built, the same query shows the totals.
  write_whole_file(dir.path("access.log"), kCombinedLines);
  RunResult built = dir.run({"-rfcf", "combined", "-lsu", dir.path("access.log"), "-cm", "cd"});
  ASSERT_EQ(built.status, 0) << built.output;
  RunResult shown = dir.run({"-rfcf", "combined", "-gh", "t"});
  EXPECT_EQ(shown.status, 0) << shown.output;
  EXPECT_EQ(shown_hits(shown.output), 3) << shown.output;
}

// A run that failed on a word after its profile, or before its action, was
// logged as a run of no profile and no action ("ERROR - -"), or under the
// action's short spelling: it is logged under the profile and the action its
// words name, as the run would have been.
TEST(Brindle, AFailedRunIsLoggedUnderTheProfileAndActionItsWordsName) {
  struct Case {
    std::vector<std::string> words;
    const char* fields;  // the action and the profile of the ERROR line
  } cases[] = {
      {{"-rfcf", "combined", "-mcup", "300", "-cm", "ud"}, "update_database	combined"},
      {{"-cm", "ud", "-rfcf", "combined", "-v", "8"}, "update_database	combined"},
      {{"-rfcf", "gone", "-cm", "expire_database"}, "expire_database	gone"},
      {{"-rfcf", "combined", "-mcup", "0"}, "-	combined"},
      {{"-mcup", "0", "-cm", "nonsense"}, "-	-"},
  };
  for (const Case& c : cases) {
    BrindleFolder dir;
    add_combined_profile(dir);
    RunResult r = dir.run(c.words);
    EXPECT_EQ(r.status, 255) << c.fields << "\n" << r.output;
    std::string log = dir.file("LogAnalysisInfo/TaskLog");
    EXPECT_TRUE(std::regex_search(log, task_line(std::string("ERROR\t") + c.fields +
                                                 "\tunknown\t[^\t]+\t\\d+\t\"[^\t]+\"")))
        << c.fields << "\n" << log;
  }
}

// A file where the database folder goes was reported as a database never
// built ("the folder … holds none", build it first), and the build then
// failed on its lock file: every action names the file as such and leaves it.
TEST(Brindle, ADatabaseFolderThatIsAFileIsNamedAsSuch) {
  BrindleFolder dir;
  add_combined_profile(dir);
  write_whole_file(dir.path("access.log"), kCombinedLines);
  write_whole_file(dir.path("not-a-folder"), "mine\n");
  const std::string file = dir.path("not-a-folder");
  struct Case {
    std::vector<std::string> action;
    const char* message;
  } cases[] = {
      {{"-gh", "t"}, "is not a directory; it is a file."},
      {{"-cm", "vs"}, "is not a directory; it is a file."},
      {{"-lsu", dir.path("access.log"), "-cm", "ud"}, "is not a directory; it is a file."},
      {{"-lsu", dir.path("access.log"), "-cm", "cd"}, "it is a file.  Remove or rename the file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"-rfcf", "combined", "-dd", file};
    words.insert(words.end(), c.action.begin(), c.action.end());
    RunResult r = dir.run(words);
    EXPECT_EQ(r.status, 255) << c.action.back() << "\n" << r.output;
    EXPECT_NE(r.output.find("The specified database directory (" + file + ") " ), std::string::npos)
        << c.action.back() << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.action.back() << "\n" << r.output;
    EXPECT_EQ(read_whole_file(file), "mine\n");
  }
}

// A relative -lsu path was looked up in the program's folder, and the error
// named ".one.log": on the command line it is relative to the folder the
// command was typed in, and a missing file is named by its full path.
TEST(Brindle, RelativeLogSourceIsReadFromTheCurrentFolder) {
  BrindleFolder dir;
  fs::create_directories(dir.path("program"));
  fs::create_symlink(BRINDLE_BINARY, dir.path("program/brindle"));
  add_combined_profile(dir, "program/");
  write_whole_file(dir.path("one.log"), kCombinedLines);
  // A file of the same name in the program's folder must not be the one read.
  write_whole_file(dir.path("program/one.log"), "");

  RunResult built =
      dir.run({"-rfcf", "combined", "-lsu", "one.log", "-cm", "cd"}, {}, "program/brindle");
  ASSERT_EQ(built.status, 0) << built.output;
  RunResult shown = dir.run({"-rfcf", "combined", "-gh", "t"}, {}, "program/brindle");
  EXPECT_EQ(shown_hits(shown.output), 3) << shown.output;

  RunResult missing =
      dir.run({"-rfcf", "combined", "-lsu", "./none.log", "-cm", "cd"}, {}, "program/brindle");
  EXPECT_NE(missing.status, 0);
  std::string full = fs::canonical(dir.path("")).string() + "/none.log";
  EXPECT_NE(missing.output.find("The log file " + full + " does not exist"), std::string::npos)
      << "expected " << full << " in:\n" << missing.output;
}

// A "+" inside a command-line value split it into two words, so a regular
// expression could not be given: each argument is one value. A query string
// still splits at "+" (the CGI runs above).
TEST(Brindle, PlusInsideACommandLineValueStaysInTheValue) {
  BrindleFolder dir;
  fs::create_directories(dir.path("LogAnalysisInfo/Configs"));
  write_whole_file(dir.path("LogAnalysisInfo/Configs/P"), "");
  RunResult w = dir.run({"-rfcf", "P", "-gdre", "^date: ([0-9]+)/([0-9]+)$", "-ph", "a+b",
                         "-wtcf", "Q"});
  ASSERT_EQ(w.status, 0) << w.output;
  std::string q = dir.file("Q");
  EXPECT_NE(q.find("\nglobal_date_regular_expression \"^date: ([0-9]+)/([0-9]+)$\" \n"),
            std::string::npos)
      << q;
  EXPECT_NE(q.find("\npage_header a+b \n"), std::string::npos) << q;
}

// -lsu on the command line is for that run only: a scheduled update (the
// scheduler runs -rfcf NAME -cm ud) of a profile built that way failed without
// saying why. The error names the missing log source and how to keep one in
// the profile; with log_source_url in the profile, as the README shows, the
// update runs.
TEST(Brindle, UpdateOfAProfileWithoutLogSourceNamesWhatIsMissing) {
  BrindleFolder dir;
  add_combined_profile(dir);
  write_whole_file(dir.path("access.log"), kCombinedLines);
  RunResult built = dir.run({"-rfcf", "combined", "-lsu", dir.path("access.log"), "-cm", "cd"});
  ASSERT_EQ(built.status, 0) << built.output;

  RunResult update = dir.run({"-rfcf", "combined", "-cm", "ud", "-v", "0"});
  EXPECT_NE(update.status, 0) << update.output;
  EXPECT_NE(update.output.find("The profile combined names no log data to read"), std::string::npos)
      << update.output;
  EXPECT_NE(update.output.find("is not kept"), std::string::npos) << update.output;
  EXPECT_NE(update.output.find("log_source_url \"/var/log"), std::string::npos) << update.output;

  std::string profile = dir.path("LogAnalysisInfo/Configs/combined");
  write_whole_file(profile, read_whole_file(profile) + "log_source_url \"" +
                                dir.path("access.log") + "\"\n");
  write_whole_file(dir.path("access.log"), std::string(kCombinedLines) + kCombinedLines);
  RunResult kept = dir.run({"-rfcf", "combined", "-cm", "ud", "-v", "0"});
  EXPECT_EQ(kept.status, 0) << kept.output;
  RunResult shown = dir.run({"-rfcf", "combined", "-gh", "t"});
  EXPECT_EQ(shown_hits(shown.output), 6) << shown.output;
}

// The lines skipped as comments and as "!!" header lines were shown in fixed
// English: their words come from the language module, as every other text.
TEST(Brindle, SkippedLinesAreShownInTheLanguageModulesWords) {
  BrindleFolder dir;
  add_combined_profile(dir);
  write_whole_file(dir.path("access.log"),
                   std::string("# written by the server\n!!SERVER started\n") + kCombinedLines);
  RunResult first = dir.run({"-rfcf", "combined", "-lsu", dir.path("access.log"), "-cm", "cd"});
  ASSERT_EQ(first.status, 0) << first.output;
  std::string messages;
  for (const auto& entry : fs::directory_iterator(dir.path("LogAnalysisInfo/Languages")))
    if (entry.path().filename().string().starts_with("English-Messages")) messages = entry.path();
  ASSERT_FALSE(messages.empty());
  std::string text = read_whole_file(messages);
  for (const auto& [key, words] : {std::pair<std::string, std::string>{
                                       "MSG_SKIPPING_COMMENT_LINE", "Kommentarzeile: "},
                                   {"MSG_SKIPPING_WEBSTAR_HEADER_LINE", "Kopfzeile: "}}) {
    size_t at = text.find("\n" + key + " ");
    ASSERT_NE(at, std::string::npos) << key;
    size_t end = text.find('\n', at + 1);
    text.replace(at + 1, end - at - 1, key + " \"" + words + "\"");
  }
  write_whole_file(messages, text);

  RunResult shown =
      dir.run({"-rfcf", "combined", "-lsu", dir.path("access.log"), "-cm", "cd", "-v", "l"});
  ASSERT_EQ(shown.status, 0) << shown.output;
  EXPECT_NE(shown.output.find("Kommentarzeile: # written by the server\n"), std::string::npos)
      << shown.output;
  EXPECT_NE(shown.output.find("Kopfzeile: !!SERVER started\n"), std::string::npos)
      << shown.output;
  EXPECT_EQ(shown.output.find("Skipping"), std::string::npos) << shown.output;
}
