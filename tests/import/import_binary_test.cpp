// The import through the real brindle binary, as a user meets it: a command
// as the log source, visitors of the example profiles against the distinct
// hosts of real logs (counted here apart from the engine), the apache-custom
// example, lines that carry only a time, the log filename field, dates that
// name no real day or lie past 2038, date options that are no date or
// offset, lines cut off inside a quoted value, the lastoperation text, the
// profile-wide log source switches, user agents without blanks after their
// semicolons.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "import/import_run.h"
#include "sources/log_source_reading.h"
#include "test_context.h"

namespace {

// A folder with the program linked in and, when named, an example profile.
class RunFolder {
 public:
  explicit RunFolder(const std::string& example = "") { prepare_run_folder(folder.path(), example); }
  BrindleRun run(std::vector<std::string> args) {
    return run_brindle(folder.path(), std::move(args));
  }
  std::string path(const std::string& name) const { return folder.file(name); }
  void write_profile(const std::string& name, const std::string& text) {
    write_whole_file(path("LogAnalysisInfo/Configs/" + name), text);
  }
  // Builds profile's database from log (extra options after), then shows its totals.
  BrindleRun build_and_show(const std::string& profile, const std::string& log,
                            std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-rfcf", profile, "-lsu", log, "-cm", "cd"};
    args.insert(args.end(), extra.begin(), extra.end());
    BrindleRun built = run(args);
    if (built.status != 0) return built;
    std::vector<std::string> show = {"-rfcf", profile, "-gh", "t"};
    show.insert(show.end(), extra.begin(), extra.end());
    return run(show);
  }

 private:
  ScratchDir folder;
};

// The number on the line "<label>: <number>" of a -gh t run; -1 when none.
long long shown_total(const std::string& output, const std::string& label) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(label + ": ", 0) == 0) return atoll(line.c_str() + label.size() + 2);
  return -1;
}

// The whole text of a log of the shared test data (plain or gzip-compressed);
// "" when it is not there.
std::string shared_log_text(const std::string& name) {
  std::string path = shared_test_log(name);
  gzFile in = gzopen(path.c_str(), "rb");
  if (!in) return "";
  std::string text;
  char buffer[65536];
  for (int n; (n = gzread(in, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  gzclose(in);
  return text;
}

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string lower(std::string text) {
  for (char& c : text) c = char(tolower(static_cast<unsigned char>(c)));
  return text;
}

// Distinct hosts of a log, host_of giving the host of a line ("" for none).
long long distinct_hosts(const std::string& log,
                         const std::function<std::string(const std::string&)>& host_of) {
  std::set<std::string> hosts;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string host = host_of(line);
    if (!host.empty()) hosts.insert(lower(host));
  }
  return (long long)hosts.size();
}

std::string first_word(const std::string& line) {
  std::vector<std::string> words = words_of(line);
  return words.empty() ? "" : words[0];
}

// W3C extended logs name their columns in "#Fields:" lines; the host is c-ip.
std::function<std::string(const std::string&)> w3c_client_ip() {
  auto column = std::make_shared<int>(-1);
  return [column](const std::string& line) -> std::string {
    if (line.rfind("#Fields:", 0) == 0) {
      std::vector<std::string> names = words_of(line.substr(8));
      auto at = std::find(names.begin(), names.end(), "c-ip");
      *column = at == names.end() ? -1 : int(at - names.begin());
      return "";
    }
    if (line.empty() || line[0] == '#' || *column < 0) return "";
    std::vector<std::string> words = words_of(line);
    return size_t(*column) < words.size() ? words[size_t(*column)] : "";
  };
}

// The line that the error of a profile counting visitors without their field
// asks for, and an example profile with it added to its database fields.
const std::string VISITOR_ID_FIELD_LINE = "\"visitor id\" 0 0 false \"\"";
std::string example_counting_visitors(const std::string& example) {
  std::string profile = read_whole_file(BRINDLE_SOURCE_DIR "/examples/profiles/" + example);
  const std::string fields = "database_field_info\n  standard\n";
  size_t at = profile.find(fields);
  if (at != std::string::npos)
    profile.insert(at + fields.size(), "  " + VISITOR_ID_FIELD_LINE + "\n");
  return profile;
}

TEST(ImportThroughTheProgram, ACommandLogSourceNoLongerCrashesOnItsTaskLogLine) {
  std::string log = shared_log_text("apache-combined-elastic-examples.log.gz");
  if (log.empty()) GTEST_SKIP() << "shared test logs not found";
  RunFolder folder("combined");
  write_whole_file(folder.path("access.log"), log);
  // The lines whose double quotes pair up: a line cut off inside a quoted
  // value is a bad line.
  long long lines = 0;
  std::istringstream log_lines(log);
  for (std::string line; std::getline(log_lines, line);)
    lines += std::count(line.begin(), line.end(), '"') % 2 == 0;
  std::string command = "cat '" + folder.path("access.log") + "'";
  BrindleRun shown =
      folder.build_and_show("combined", "`" + command + "`", {"-ch", "t"});
  ASSERT_EQ(shown.status, 0) << shown.output;
  EXPECT_EQ(shown_hits(shown.output), lines) << shown.output;
  std::string task_log = read_whole_file(folder.path("LogAnalysisInfo/TaskLog"));
  EXPECT_NE(task_log.find("RUN_COMMAND"), std::string::npos) << task_log;
  EXPECT_NE(task_log.find("access.log"), std::string::npos) << task_log;
}

// Agents written without a blank after their semicolons, as some clients
// send them, name the same browser and system as with the blank: no
// "Netscape Navigator" and no "unknown/spider" for Internet Explorer on XP.
TEST(ImportThroughTheProgram, AgentsWithoutBlanksAfterSemicolonsReadAsWithBlanks) {
  const char* const agents[] = {
      "Mozilla/4.0 (compatible;MSIE 6.0;Windows NT 5.1)",
      "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
      "Mozilla/4.0+(compatible;+MSIE+6.0;+Windows+NT+5.1)",
  };
  RunFolder folder("combined");
  std::string log;
  for (const char* agent : agents)
    log += "10.0.0.1 - - [07/Sep/2024:09:53:03 +0000] \"GET /index.html HTTP/1.1\" 200 100 \"-\" \"" +
           std::string(agent) + "\"\n";
  write_whole_file(folder.path("access.log"), log);
  BrindleRun built = folder.run({"-rfcf", "combined", "-lsu", folder.path("access.log"), "-cm", "cd"});
  ASSERT_EQ(built.status, 0) << built.output;
  const struct {
    const char* view;
    const char* table;
  } views[] = {
      {"Top web browsers",
       "\"Web browser\",\"Page views\",\"Bytes\",\r\n\"Internet Explorer/\",\"3\",\"300\",\r\n"},
      {"Top operating systems",
       "\"Operating system\",\"Page views\",\"Bytes\",\r\n\"Windows XP\",\"3\",\"300\",\r\n"},
  };
  for (const auto& view : views) {
    SCOPED_TRACE(view.view);
    BrindleRun table = folder.run(
        {"-rfcf", "combined", "-cm", "evt", "-asv", view.view, "-iso", "exportall", "-upb", "f", "-v", "0"});
    ASSERT_EQ(table.status, 0) << table.output;
    EXPECT_EQ(table.output, view.table);
  }
}

TEST(ImportThroughTheProgram, VisitorsOfTheExampleProfilesAreTheDistinctHostsOfTheLog) {
  struct Case {
    const char* profile;
    const char* log;
    std::function<std::string(const std::string&)> host_of;
  };
  const Case cases[] = {
      {"combined", "apache-combined-elastic-examples.log.gz", first_word},
      {"common", "apache-common-nasa-aug95-dbai-labs.log.gz", first_word},
      {"iis-w3c", "iis-w3c-webknowit.log.gz", w3c_client_ip()},
      {"squid", "squid-native-skybodrik.log",
       [](const std::string& line) {
         std::vector<std::string> words = words_of(line);
         return words.size() > 2 ? words[2] : std::string();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    std::string log = shared_log_text(c.log);
    if (log.empty()) GTEST_SKIP() << "shared test logs not found";
    RunFolder folder;
    folder.write_profile(c.profile, example_counting_visitors(c.profile));
    write_whole_file(folder.path("access.log"), log);
    // Hits are counted too: a host whose requests are all hits and no page
    // views is a visitor of the counted hits only.
    BrindleRun shown = folder.build_and_show(c.profile, folder.path("access.log"),
                                             {"-ch", "t", "-cv", "t"});
    ASSERT_EQ(shown.status, 0) << shown.output;
    EXPECT_EQ(shown_total(shown.output, "visitors"), distinct_hosts(log, c.host_of))
        << shown.output;
  }
}

// A log of the IIS format (comma-separated, date and time apart).
TEST(ImportThroughTheProgram, VisitorsOfTheIisExampleAreTheDistinctHostsOfTheLog) {
  std::string log =
      "10.0.0.1, -, 03/20/24, 7:55:20, W3SVC2, SALES1, 172.21.13.45, 4502, 163, 3223, 200, 0, "
      "GET, /index.htm, -,\n"
      "10.0.0.2, -, 03/20/24, 7:56:20, W3SVC2, SALES1, 172.21.13.45, 411, 221, 1967, 200, 0, "
      "GET, /about.htm, -,\n"
      "10.0.0.1, -, 03/20/24, 7:57:20, W3SVC2, SALES1, 172.21.13.45, 411, 221, 1967, 404, 2, "
      "GET, /missing.htm, -,\n";
  RunFolder folder;
  folder.write_profile("iis", example_counting_visitors("iis"));
  write_whole_file(folder.path("in.log"), log);
  BrindleRun shown = folder.build_and_show("iis", folder.path("in.log"), {"-ch", "t", "-cv", "t"});
  ASSERT_EQ(shown.status, 0) << shown.output;
  EXPECT_EQ(shown_hits(shown.output), 3) << shown.output;
  EXPECT_EQ(shown_total(shown.output, "visitors"), 2) << shown.output;
}

// The error of a profile that counts visitors without the field to count them
// by names the line to add; the profile with that line counts them.
TEST(ImportThroughTheProgram, TheMissingVisitorIdFieldErrorNamesAStepThatWorks) {
  std::string log = shared_log_text("apache-combined-elastic-examples.log.gz");
  if (log.empty()) GTEST_SKIP() << "shared test logs not found";
  RunFolder folder("combined");
  write_whole_file(folder.path("access.log"), log);
  BrindleRun refused =
      folder.run({"-rfcf", "combined", "-cv", "t", "-lsu", folder.path("access.log"), "-cm", "cd"});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.output.find(VISITOR_ID_FIELD_LINE), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("database_field_info"), std::string::npos) << refused.output;

  folder.write_profile("combined", example_counting_visitors("combined"));
  BrindleRun shown = folder.build_and_show("combined", folder.path("access.log"), {"-cv", "t"});
  ASSERT_EQ(shown.status, 0) << shown.output;
  EXPECT_EQ(shown_total(shown.output, "visitors"), distinct_hosts(log, first_word))
      << shown.output;
}

TEST(ImportThroughTheProgram, TheApacheCustomExampleBuildsADatabase) {
  std::string log = shared_log_text("apache-combined-elastic-examples.log.gz");
  if (log.empty()) GTEST_SKIP() << "shared test logs not found";
  RunFolder folder("apache-custom");
  write_whole_file(folder.path("access.log"), log);
  BrindleRun shown =
      folder.build_and_show("apache-custom", folder.path("access.log"), {"-ch", "t"});
  ASSERT_EQ(shown.status, 0) << shown.output;
  // Every line of the layout ends with the agent's closing quote; one line of
  // this log was cut before it and does not match.
  long long complete = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) complete += !line.empty() && line.back() == '"';
  EXPECT_EQ(shown_hits(shown.output), complete) << shown.output;
}

// The database's lastoperation file tells what was done, from which source
// and how many entries it added, for a build and for an update.
TEST(ImportThroughTheProgram, TheLastOperationNamesTheActionTheSourceAndTheEntries) {
  RunFolder folder("combined");
  const std::string line =
      "10.0.0.1 - - [01/Sep/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"x\"\n";
  write_whole_file(folder.path("access.log"), line + line);
  std::string last = folder.path("LogAnalysisInfo/Databases/combined/lastoperation");
  struct Step {
    const char* mode;
    const char* text;
  };
  for (Step step : {Step{"cd", "Rebuilt database. Reading log data from file access.log in "
                                 "directory "},
                    Step{"ud", "Updated database. Reading log data from file access.log in "
                                 "directory "}}) {
    BrindleRun built =
        folder.run({"-rfcf", "combined", "-lsu", folder.path("access.log"), "-cm", step.mode});
    ASSERT_EQ(built.status, 0) << built.output;
    std::string text = read_whole_file(last);
    EXPECT_NE(text.find(step.text), std::string::npos) << text;
    EXPECT_NE(text.find(": 2 log entries added."), std::string::npos) << text;
    if (std::string(step.mode) == "cd") write_whole_file(folder.path("access.log"), line + line + line + line);
  }
}

// A profile whose lines are "<time> <page>", parsed by an expression; extra
// option lines go before the fields.
std::string time_and_page_profile(const std::string& extra) {
  return "log_file_format_regular_expression\n"
         "  \"^([0-9:]+) ([^ ]+)$\"\n"
         "log_date_format \"yyyy-mm-dd\"\n"
         "log_time_format \"hh:mm:ss\"\n"
         "default_log_date_year \"2024\"\n"
         "count_hits true\n" +
         extra +
         "log_field_info\n"
         "  standard\n"
         "  time  time  0 0 \":\"  true false false \"\"\n"
         "  page  page  0 0 \"/?\" true true  false \"\"\n"
         "  field_end\n"
         "database_field_info\n"
         "  standard\n"
         "  date/time 0 3 false \"\"\n"
         "  page      0 9 false \"\"\n"
         "  field_end\n"
         "cross_reference_groups\n"
         "  date/time page xref_group_end\n"
         "  xref_groups_end\n";
}

// Lines that carry a time and no date are dated 1 January of the default
// year: in a log without a date field, and, with a global date expression,
// before the first date line tells the date.
TEST(ImportThroughTheProgram, LinesWithOnlyATimeTakeTheFirstDayOfTheDefaultYear) {
  const struct {
    const char* label;
    const char* options;
    bool date_field;  // filled by the global date alone: the expression has no group for it
    const char* log;
    std::vector<std::string> dates;
  } cases[] = {
      {"no date field", "", false, "10:00:00 /a.html\n10:30:00 /b.html\n23:59:59 /c.html\n",
       {"01/Jan/2024"}},
      {"before the first date line", "global_date_regular_expression \"^DAY (.*)$\"\n", true,
       "10:00:00 /a.html\nDAY 2023-03-05\n11:00:00 /b.html\n12:00:00 /c.html\n",
       {"01/Jan/2024", "05/Mar/2023"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunFolder folder;
    std::string profile = time_and_page_profile(c.options);
    if (c.date_field)
      profile.insert(profile.find("  field_end"), "  date  date  0 0 \"\"  true false false \"\"\n");
    folder.write_profile("p", profile);
    write_whole_file(folder.path("times.log"), c.log);
    BrindleRun shown = folder.build_and_show("p", folder.path("times.log"));
    ASSERT_EQ(shown.status, 0) << shown.output;
    EXPECT_EQ(shown_hits(shown.output), 3) << shown.output;
    BrindleRun dates = folder.run({"-rfcf", "p", "-ps", "t", "date/time"});
    ASSERT_EQ(dates.status, 0) << dates.output;
    for (const std::string& date : c.dates)
      EXPECT_NE(dates.output.find(date), std::string::npos) << date << "\n" << dates.output;
  }
}

TEST(ImportThroughTheProgram, TheLogFilenameFieldNamesTheFileOfEachLine) {
  RunFolder folder;
  std::string profile = time_and_page_profile("");
  std::string fields = "database_field_info\n  standard\n";
  profile.insert(profile.find(fields) + fields.size(), "  \"log filename\" 0 1 false \"\"\n");
  folder.write_profile("p", profile);
  std::filesystem::create_directories(folder.path("logs"));
  write_whole_file(folder.path("logs/first.log"), "10:00:00 /a.html\n10:30:00 /b.html\n");
  write_whole_file(folder.path("logs/second.log"), "11:00:00 /c.html\n");
  BrindleRun shown = folder.build_and_show("p", folder.path("logs/*.log"));
  ASSERT_EQ(shown.status, 0) << shown.output;
  EXPECT_EQ(shown_hits(shown.output), 3) << shown.output;
  BrindleRun names = folder.run({"-rfcf", "p", "-ps", "t", "log filename"});
  ASSERT_EQ(names.status, 0) << names.output;
  EXPECT_NE(names.output.find(folder.path("logs/first.log")), std::string::npos) << names.output;
  EXPECT_NE(names.output.find(folder.path("logs/second.log")), std::string::npos) << names.output;
  EXPECT_EQ(names.output.find("(empty)"), std::string::npos) << names.output;
}

// The profile-wide switches of older profiles reach every log source: subfolders
// are read with process_log_source_subdirectories, and the file name is an
// expression with use_regular_expressions_for_log_source.
TEST(ImportThroughTheProgram, TheProfileWideSourceSwitchesReachEverySource) {
  RunFolder folder;
  folder.write_profile("p", time_and_page_profile(""));
  std::filesystem::create_directories(folder.path("logs/sub"));
  write_whole_file(folder.path("logs/a.log"), "10:00:00 /a.html\n");
  write_whole_file(folder.path("logs/c.log.1"), "10:00:00 /c.html\n10:01:00 /c.html\n"
                                                 "10:02:00 /c.html\n10:03:00 /c.html\n");
  write_whole_file(folder.path("logs/sub/b.log"), "11:00:00 /b.html\n11:01:00 /b.html\n");
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    long long hits;
  } cases[] = {
      {"*.log*", {}, 5},
      {"*.log*", {"-plss", "t"}, 7},
      {"^[ab].log", {"-urefls", "t"}, 1},
      {"^[ab].log", {"-urefls", "t", "-plss", "t"}, 3},
  };
  for (const Case& c : cases) {
    BrindleRun shown = folder.build_and_show("p", folder.path("logs/") + c.name, c.switches);
    ASSERT_EQ(shown.status, 0) << c.name << " " << c.switches.size() << "\n" << shown.output;
    EXPECT_EQ(shown_hits(shown.output), c.hits) << c.name << " " << c.switches.size();
  }
}

// Dates that name no real day (the year 0000 among them) are bad lines,
// counted and named; dates past 2038 are dates like any other.
TEST(ImportThroughTheProgram, DatesOfNoRealDayAreBadLinesAndLaterYearsAreKept) {
  RunFolder folder("combined");
  auto line = [](const char* date) {
    return std::string("10.0.0.1 - - [") + date +
           " +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n";
  };
  write_whole_file(folder.path("access.log"),
                   line("10/Foo/2024:10:00:00") + line("32/Oct/2024:10:00:00") +
                       line("29/Feb/2023:10:00:00") + line("10/Oct/2024:24:00:00") +
                       line("10/Oct/0000:10:00:00") + line("29/Feb/2024:10:00:00") +
                       line("19/Jan/2038:03:14:08") + line("31/Dec/9999:23:59:59"));
  BrindleRun built =
      folder.run({"-rfcf", "combined", "-ch", "t", "-lsu", folder.path("access.log"), "-cm", "cd"});
  ASSERT_EQ(built.status, 0) << built.output;
  for (const char* named : {"line 1:", "line 2:", "line 3:", "line 4:", "line 5:"})
    EXPECT_NE(built.output.find(named), std::string::npos) << named << "\n" << built.output;
  for (const char* kept : {"line 6:", "line 7:", "line 8:"})
    EXPECT_EQ(built.output.find(kept), std::string::npos) << kept << "\n" << built.output;
  BrindleRun shown = folder.run({"-rfcf", "combined", "-ch", "t", "-gh", "t"});
  ASSERT_EQ(shown.status, 0) << shown.output;
  EXPECT_EQ(shown_hits(shown.output), 3) << shown.output;
  BrindleRun dates = folder.run({"-rfcf", "combined", "-ps", "t", "date/time"});
  for (const char* year : {"2038", "9999"})
    EXPECT_NE(dates.output.find(year), std::string::npos) << year << "\n" << dates.output;
}

// The date options of a profile take what they say and nothing else: a
// date range of real moments (a day alone is its midnight), an offset of a
// number of hours, a default year of four digits. A month in capitals or
// spelled out, another layout or a word was read as some other date or no
// limit, an offset of "5:30" as 5 hours and a year "11" as none: the build
// kept lines the profile asked to drop, or dated entries wrongly, and ended
// well.
TEST(ImportThroughTheProgram, DateOptionsThatSayNoDateOrOffsetAreRefusedBeforeReading) {
  RunFolder folder("combined");
  auto line = [](const char* date) {
    return std::string("10.0.0.1 - - [") + date +
           " +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n";
  };
  write_whole_file(folder.path("access.log"), line("10/Oct/2020:10:00:00") +
                                                  line("10/Mar/2024:10:00:00") +
                                                  line("10/Oct/2024:10:00:00"));
  const char* no_date = "which is not a date of the form DD/Mon/YYYY HH:MM:SS";
  const char* no_hours = "which is not a number of hours";
  const char* no_year = "which is not a year of four digits";
  const struct {
    const char* option;
    const char* value;
    long long hits;       // when accepted
    const char* refusal;  // when refused
  } cases[] = {
      {"-reb", "01/Jan/2024 00:00:00", 2, nullptr}, {"-reb", "01/Jan/2024", 2, nullptr},
      {"-rea", "01/Jun/2024 12:00:00", 2, nullptr}, {"-reb", "", 3, nullptr},
      {"-do", "-5.5", 3, nullptr},                  {"-do", "+2", 3, nullptr},
      {"-reb", "01/JAN/2024 00:00:00", 0, no_date}, {"-reb", "01/Sept/2024 00:00:00", 0, no_date},
      {"-reb", "2024-01-01", 0, no_date},           {"-rea", "31/Jun/2024 00:00:00", 0, no_date},
      {"-rea", "01/Jun/2024 24:00:00", 0, no_date}, {"-rea", "yesterday", 0, no_date},
      {"-do", "5:30", 0, no_hours},                 {"-do", "five", 0, no_hours},
      {"-do", "99999999", 0, no_hours},
      {"-dldy", "2011", 3, nullptr},                {"-dldy", "11", 0, no_year},
      {"-dldy", "year", 0, no_year},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    BrindleRun shown = folder.build_and_show("combined", folder.path("access.log"),
                                             {"-ch", "t", c.option, c.value});
    if (!c.refusal) {
      ASSERT_EQ(shown.status, 0) << shown.output;
      EXPECT_EQ(shown_hits(shown.output), c.hits) << shown.output;
      continue;
    }
    EXPECT_NE(shown.status, 0) << shown.output;
    EXPECT_NE(shown.output.find(std::string(" holds \"") + c.value + "\", " + c.refusal),
              std::string::npos)
        << shown.output;
  }
}

// A line cut off inside a quoted or bracketed value (a log written while the
// disk filled, a copy taken mid-write) is a bad line, named with its reason,
// with threads as without; a line cut between fields, where the format's
// later fields are simply missing, still counts.
TEST(ImportThroughTheProgram, LinesCutInsideAQuotedOrBracketedValueAreBadLines) {
  const std::string whole =
      "10.0.0.1 - - [10/Oct/2026:13:55:36 +0000] \"GET /a.html HTTP/1.1\" 200 10 "
      "\"http://r.example/\" \"Mozilla/5.0 (X11)\"";
  // Each line is whole up to the end of the text given.
  const struct {
    const char* up_to;
    bool counted;
  } cuts[] = {
      {"(X11)\"", true},                  // the whole line
      {"200 10", true},                    // no referrer or agent: a common log line
      {"r.example/\"", true},             // no agent
      {":13:55:36", false},                // just after the seconds
      {":13:55:36 +0000", false},          // before the date's closing bracket
      {"+0000] \"", false},               // just the request's opening quote
      {"/a.ht", false},                    // inside the request's path
      {"HTTP/1.1", false},                 // before the request's closing quote
      {"200 10 \"http://r.ex", false},    // inside the referrer
      {"r.example/\" \"", false},        // just the agent's opening quote
      {"(X1", false},                      // inside the agent
      {"(X11)", false},                    // before the agent's closing quote
  };
  std::string log;
  std::vector<int> bad_lines;
  int counted = 0;
  for (size_t i = 0; i < sizeof cuts / sizeof cuts[0]; i++) {
    size_t at = whole.find(cuts[i].up_to);
    ASSERT_NE(at, std::string::npos) << cuts[i].up_to;
    log += whole.substr(0, at + strlen(cuts[i].up_to)) + "\n";
    if (cuts[i].counted)
      counted++;
    else
      bad_lines.push_back(int(i) + 1);
  }
  ASSERT_LE(bad_lines.size(), size_t(KEPT_BAD_LINES));
  RunFolder folder("combined");
  write_whole_file(folder.path("access.log"), log);
  const std::vector<std::vector<std::string>> thread_options = {
      {"-mlr", "false"}, {"-mlr", "true", "-lpt", "1", "-lft", "2", "-dft", "2", "-dct", "1"}};
  for (const auto& threads : thread_options) {
    SCOPED_TRACE(threads[1]);
    std::vector<std::string> args = {"-rfcf", "combined", "-lsu", folder.path("access.log"),
                                     "-cm", "cd"};
    args.insert(args.end(), threads.begin(), threads.end());
    BrindleRun built = folder.run(args);
    ASSERT_EQ(built.status, 0) << built.output;
    for (size_t i = 0; i < sizeof cuts / sizeof cuts[0]; i++) {
      std::string named = "line " + std::to_string(i + 1) + ":";
      bool bad = std::find(bad_lines.begin(), bad_lines.end(), int(i) + 1) != bad_lines.end();
      EXPECT_EQ(built.output.find(named) != std::string::npos, bad)
          << cuts[i].up_to << "\n" << built.output;
    }
    EXPECT_NE(built.output.find("the line ends inside a quoted value"), std::string::npos)
        << built.output;
    BrindleRun shown = folder.run({"-rfcf", "combined", "-gh", "t"});
    ASSERT_EQ(shown.status, 0) << shown.output;
    EXPECT_EQ(shown_hits(shown.output), counted) << shown.output;
  }
}

// A damaged database file is named and called damaged, never an internal
// error: an emptied hierarchy file and segments cut short.
TEST(ImportThroughTheProgram, ADamagedDatabaseFileIsNamedAndCalledDamaged) {
  std::string log = shared_log_text("apache-combined-elastic-examples.log.gz");
  if (log.empty()) GTEST_SKIP() << "shared test logs not found";
  RunFolder folder("combined");
  write_whole_file(folder.path("access.log"), log);
  BrindleRun built = folder.run({"-rfcf", "combined", "-lsu", folder.path("access.log"), "-cm", "cd"});
  ASSERT_EQ(built.status, 0) << built.output;
  namespace fs = std::filesystem;
  fs::path database = folder.path("LogAnalysisInfo/Databases/combined");
  fs::path kept = folder.path("kept");
  fs::copy(database, kept, fs::copy_options::recursive);
  // Every segment of every group is cut short: whichever the totals are read from.
  std::vector<std::string> segments;
  for (const auto& file : fs::recursive_directory_iterator(database)) {
    std::string group = file.path().parent_path().filename().string();
    if (file.is_regular_file() && group.rfind("hits_xrefgroup", 0) == 0 && file.file_size() > 10)
      segments.push_back(fs::relative(file.path(), database).string());
  }
  ASSERT_FALSE(segments.empty());
  const struct {
    const char* label;
    std::vector<std::string> files;  // below the database folder
    uintmax_t size;                  // each is cut to this many bytes
    const char* named;               // what the message names of the file
  } cases[] = {
      {"an emptied hierarchy file", {"hierarchy_dbfield0"}, 0, "hierarchy_dbfield0"},
      {"segments cut short", segments, 10, "/hits_xrefgroup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(database);
    fs::copy(kept, database, fs::copy_options::recursive);
    for (const std::string& file : c.files) fs::resize_file(database / file, c.size);
    BrindleRun shown = folder.run({"-rfcf", "combined", "-gh", "t"});
    EXPECT_NE(shown.status, 0) << shown.output;
    EXPECT_NE(shown.output.find(c.named), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("damaged"), std::string::npos) << shown.output;
    EXPECT_EQ(shown.output.find("Internal error"), std::string::npos) << shown.output;
  }
}

}  // namespace

// A log of another format used to "succeed": nothing imported, status 0 and
// an HTML page on the terminal. Now the run fails with a line of text that
// names the profile's format, the lines read, the first rejected line and
// the format that reads it, and the database stays as it was.
TEST(ImportThroughTheProgram, ALogTheFormatCannotReadFailsAsTextAndKeepsTheDatabase) {
  RunFolder dir("combined");
  std::string good = dir.path("access.log");
  ASSERT_TRUE(make_sample_log(good, 200, 7));
  const std::string squid_line =
      "1686638434.172    344 172.26.0.1 TCP_TUNNEL/200 103428 CONNECT sassoft.ru:443 - "
      "HIER_DIRECT/172.67.149.81 -";
  write_whole_file(dir.path("squid.log"), squid_line + "\n" + squid_line + "\n" + squid_line + "\n");
  write_whole_file(dir.path("prose.log"), "Dear diary,\ntoday nothing happened.\n");
  BrindleRun built = dir.build_and_show("combined", good);
  ASSERT_EQ(built.status, 0) << built.output;
  const long long hits = shown_total(built.output, "hits");
  ASSERT_EQ(hits, 200) << built.output;

  const std::string unreadable =
      "No line of the log data was accepted, so nothing was added to the database.  The "
      "profile's log format is \"Apache Combined Log Format\"";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {"build, squid log", {"-lsu", dir.path("squid.log"), "-cm", "cd"},
       unreadable + "; of the 3 lines read, 3 could not be read with it and the rest were "
                    "rejected.  The first rejected line (line 1): " + squid_line +
           "\nThe log format \"Squid"},
      {"update, squid log", {"-lsu", dir.path("squid.log"), "-cm", "ud"},
       "(line 1): " + squid_line + "\nThe log format"},
      {"build, no log format", {"-lsu", dir.path("prose.log"), "-cm", "cd"},
       unreadable + "; of the 2 lines read, 2 could not be read with it and the rest were "
                    "rejected.  The first rejected line (line 1): Dear diary,\nNo built-in log "
                    "format recognises it"},
      {"build, every entry outside the date range",
       {"-lsu", good, "-cm", "cd", "-rea", "01/Jan/1990 00:00:00"},
       "No entry of the log data was accepted, so nothing was added to the database.  All 200 "
       "lines were read with the profile's log format, \"Apache Combined Log Format\", but the "
       "log filters or the date range (reject_entries_before, reject_entries_after) rejected "
       "every entry.  The first rejected line (line 1): "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-rfcf", "combined"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    BrindleRun r = dir.run(args);
    EXPECT_NE(r.status, 0) << c.label << "\n" << r.output;
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.label << "\n" << r.output;
    EXPECT_EQ(r.output.find('<'), std::string::npos) << c.label << "\n" << r.output;
    EXPECT_EQ(r.output.find("Error occurred at"), std::string::npos) << c.label;
    BrindleRun shown = dir.run({"-rfcf", "combined", "-gh", "t"});
    EXPECT_EQ(shown_total(shown.output, "hits"), hits) << c.label << "\n" << shown.output;
  }
}
