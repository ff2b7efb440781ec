// An import run around the reading loop: profiles it refuses before reading,
// the page of a build whose every line was rejected, and the run's result.
#include "core/globals_struct.h"
#include "import/read_log_data.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "config/init.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "database/field_roles.h"
#include "database/xref_group.h"
#include "import/log_scan_record.h"
#include "brindle_run.h"
#include "brindle_server.h"
#include "lock_probe.h"
#include "profile_context.h"
#include "sources/log_source_info.h"
#include "stdout_capture.h"
#include "sources/log_source_reading.h"
#include "web/response_record.h"

namespace {

// A combined-log profile reading the file log.txt of its scratch folder.
class ImportProfile : public ProfileContext {
 public:
  ImportProfile() {
    const char* fields[][2] = {{"hostname", "host"}, {"date/time", "date/time"}, {"page", "page"}};
    for (int i = 0; i < 3; i++) {
      auto* field = new LogFieldInfo(&globals, &config);
      field->init(fields[i][0], fields[i][1], i + 1, 0, "/", 1, 1, 0, 0);
      add_log_field(ctx(), field);
    }
    int* roles = globals.field_roles->derived_field_indices;
    roles[host_log_field] = 0;
    roles[date_time_log_field] = 1;
    roles[page_log_field] = 2;
    run("log_date_format dd/mmm/yyyy:hh:mm:ss log_time_format dd/mmm/yyyy:hh:mm:ss");
    config.treat_brackets_as_quotes = config.common_log_format = 1;
    config.count_page_views = 1;
    config.log_entry_pool_size = 4;
    config.database_directory = path("db/").c_str();
    std::filesystem::create_directory(path("db"));
    database_fields({"hostname", "date/time", "page"});
    globals.field_model->database_directory = config.database_directory;
    install_xref_group_section();
    run("cross_reference_groups default");
    init_database();
    set_log_sources_from_text(ctx(), sstring(path("log.txt").c_str()));
  }
  ~ImportProfile() { install_absent_section_readers(); }
  std::string import(const std::string& log, int update = 0) {
    write_whole_file(path("log.txt"), log);
    StdoutCapture capture;
    read_log_data(ctx(), 1, 0, update);
    output = capture.finish();
    return error();
  }
  std::string output;
};

TEST(ReadLogData, ProfilesThatCannotBeImportedAreRefusedBeforeReading) {
  const struct {
    const char* label;
    void (*spoil)(ImportProfile&);
    const char* message;
  } cases[] = {
      {"two page fields", [](ImportProfile& p) { p.log_fields({{"path", "page"}}); },
       "more than one log field of type page"},
      {"two database fields of one name",
       [](ImportProfile& p) { p.database_fields({"page", "hostname", "page"}); },
       "two database fields named \"page\""},
      {"nothing counted", [](ImportProfile& p) { p.config.count_page_views = 0; },
       "The profile counts nothing"},
      {"visitors without a visitor field", [](ImportProfile& p) { p.config.count_visitors = 1; },
       "no visitor id database field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ImportProfile profile;
    c.spoil(profile);
    std::string message = profile.import("");
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// A browser's build that accepts nothing ends on the all-rejected page; a
// command line's ends with an error in text, and so does its update when no
// line could be read (a browser's update ends normally).
TEST(ReadLogData, ARunThatAcceptsNothingShowsThePageToABrowserAndFailsOnACommandLine) {
  ImportProfile profile;
  response_record(&profile.globals).browser_mode = 1;
  EXPECT_EQ(profile.import("no date here\nnor here\n"), NO_ERROR_EXIT);
  EXPECT_NE(profile.output.find("<title>All Log Entries Rejected</title>"), std::string::npos)
      << profile.output;
  EXPECT_EQ(profile.globals.log_entries_processed.load(), 2);
  // The page tells what a command line is told; the line is log data, shown
  // as text.
  ImportProfile markup;
  response_record(&markup.globals).browser_mode = 1;
  EXPECT_EQ(markup.import("<b>no date</b> & {PRODUCT_NAME}\nnor here\n"), NO_ERROR_EXIT);
  for (const char* shown :
       {"<p>No line of the log data was accepted, so nothing was added to the database.",
        "of the 2 lines read, 2 could not be read with it and the rest were rejected.  The first "
        "rejected line (line 1): </p>",
        "<pre class=\"rejected\">&lt;b&gt;no date&lt;/b&gt; &amp; {PRODUCT_NAME}</pre>",
        "<p>No built-in log format recognises it;"})
    EXPECT_NE(markup.output.find(shown), std::string::npos) << shown << "\n" << markup.output;
  EXPECT_EQ(markup.output.find("<b>no date"), std::string::npos) << markup.output;
  ImportProfile update;
  response_record(&update.globals).browser_mode = 1;
  EXPECT_EQ(update.import("no date here\n", 1), "");
  EXPECT_EQ(update.output.find("All Log Entries Rejected"), std::string::npos);

  for (int update_mode : {0, 1}) {
    SCOPED_TRACE(update_mode ? "update" : "build");
    ImportProfile command_line;
    std::string message = command_line.import("no date here\nnor here\n", update_mode);
    EXPECT_EQ(message.find("No line of the log data was accepted, so nothing was added to the "
                           "database."),
              0u)
        << message;
    EXPECT_NE(message.find("of the 2 lines read, 2 could not be read"), std::string::npos)
        << message;
    EXPECT_NE(message.find("(line 1): no date here\n"), std::string::npos) << message;
    EXPECT_EQ(command_line.output.find('<'), std::string::npos) << command_line.output;
  }
}

// Through the web server: the Build Database entry of a combined profile whose
// log is a Squid log ends on the all-rejected page, which names the format,
// the lines, the first line and the format that reads them.
TEST(ReadLogData, ABrowsersBuildOfALogOfAnotherFormatIsToldWhy) {
  ServerUnderTest server;
  server.trust_local_requests();
  // The whole page at once, however long the build takes.
  server.set_preference("use_progress_bar", "false");
  const std::string log = server.folder.file("squid.log");
  write_whole_file(log,
                   "1686638434.172    344 172.26.0.1 TCP_TUNNEL/200 103428 CONNECT "
                   "sassoft.ru:443 - HIER_DIRECT/172.67.149.81 -\n"
                   "1686644276.151    346 172.28.0.1 TCP_MISS/200 1034 GET "
                   "http://example.org/<b>x</b> - HIER_DIRECT/104.21.63.185 text/html\n");
  ASSERT_EQ(server.add_example_profile("combined", "web", {"-lsu", log}), 0);
  server.start();
  // A build under a sanitizer on a busy machine may outlast the usual 10 s.
  std::string page = post_from_own_page(server, "/",
                                        {{"cgionly_configmenuoption", "rebuilddb"},
                                         {"cgionly_scriptsubmit", "true"},
                                         {"rfcf", "web"}},
                                        "--max-time 120");
  for (const char* shown :
       {"<title>All Log Entries Rejected</title>",
        "The profile's log format is \"Apache Combined Log Format\"; of the 2 lines read, 2 could "
        "not be read with it",
        "The first rejected line (line 1): </p>\n<pre class=\"rejected\">1686638434.172    344 "
        "172.26.0.1 TCP_TUNNEL/200 103428 CONNECT sassoft.ru:443 - HIER_DIRECT/172.67.149.81 "
        "-</pre>",
        "<p>The log format \"Squid Log Format\" reads it:",
        // The way back to the profile, to change what the page says.
        "?open+web\">Back to the Profile</a>"})
    EXPECT_NE(page.find(shown), std::string::npos) << shown << "\n" << page;
  EXPECT_FALSE(std::filesystem::exists(server.info("Databases/web/config")));
}

TEST(ReadLogData, TheResultNamesTheLinesThatCouldNotBeRead) {
  ImportProfile profile;
  std::string good = "1.2.3.4 [10/Oct/2024:13:55:36 +0000] /index.html\n";
  EXPECT_EQ(profile.import(good + "garbage\n" + good + good + "more garbage\n"), "");
  EXPECT_EQ(profile.globals.log_entries_accepted.load(), 3);
  EXPECT_EQ(profile.globals.entries_added, 3);
  // Each by its log and its line there.
  std::string bad = expand_text(profile.ctx(), "{BAD_LOG_LINES}");
  EXPECT_TRUE(std::regex_match(bad, std::regex(" 2 lines could not be read \\(/\\S*/log\\.txt line 2: no "
                                               "readable date/time; /\\S*/log\\.txt line 5: no "
                                               "readable date/time\\)\\.")))
      << bad;
  EXPECT_NE(profile.output.find("2 lines could not be read"), std::string::npos);
}

// Whether the threads of this process are back to count: a thread can stay
// listed for a moment after its join has returned, longer on a busy machine,
// so the list is read again until it is (bounded).
bool threads_back_to(size_t count) { return eventually([&] { return thread_ids().size() == count; }); }

// A build and a scan (nothing added to a database: without a scan record an
// internal error) with threads: each ends with every thread it started
// stopped, the failing scan as well.
TEST(ReadLogData, ThreadedRunsStopEveryThreadTheyStart) {
  // A thread started and ended first: a sanitizer starts a helper thread of
  // its own with the first thread of the process.
  std::thread([] {}).join();
  size_t before = thread_ids().size();
  ImportProfile profile;
  profile.config.use_multithreading = profile.config.multithread_log_reading = 1;
  profile.config.log_parsing_threads = profile.config.log_filtering_threads = 2;
  profile.config.database_feeding_threads = profile.config.database_consolidating_threads = 2;
  std::string good = "1.2.3.4 [10/Oct/2024:13:55:36 +0000] /index.html\n";
  std::string log;
  for (int i = 0; i < 50; i++) log += good;
  EXPECT_EQ(profile.import(log + "garbage\n"), "");
  EXPECT_EQ(profile.globals.log_entries_accepted.load(), 50);
  EXPECT_TRUE(threads_back_to(before)) << thread_ids().size() << " threads, " << before << " before";

  write_whole_file(profile.path("log.txt"), log);
  StdoutCapture capture;
  read_log_data(profile.ctx(), 0, 0, 0);
  capture.finish();
  std::string message = profile.error();
  EXPECT_NE(message.find("Internal error"), std::string::npos) << message;
  EXPECT_TRUE(threads_back_to(before)) << thread_ids().size() << " threads, " << before << " before";
}

// A scan for the database information page adds nothing to a database: its
// record gets the counts and, per field, the deepest value met, with threads
// as without; nothing is written to the database folder.
TEST(ReadLogData, AScanFillsItsRecordAndWritesNothing) {
  std::string log =
      "1.2.3.4 [10/Oct/2024:13:55:36 +0000] /index.html\n"
      "1.2.3.4 [10/Oct/2024:13:55:37 +0000] /a/b/c/deep.html\n"
      "garbage\n"
      "5.6.7.8 [10/Oct/2024:13:55:38 +0000] /x/y/z/other.html\n"
      "5.6.7.8 [10/Oct/2024:13:55:39 +0000] /a/page.html\n";
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threads" : "one thread");
    ImportProfile profile;
    profile.config.use_multithreading = profile.config.multithread_log_reading = threaded;
    write_whole_file(profile.path("log.txt"), log);
    LogScanRecord record;
    profile.globals.scan_record = &record;
    StdoutCapture capture;
    read_log_data(profile.ctx(), 0, 0, 0);
    capture.finish();
    profile.globals.scan_record = nullptr;
    ASSERT_EQ(profile.error(), "");
    EXPECT_EQ(record.entries, 5);
    EXPECT_EQ(record.accepted, 4);
    EXPECT_EQ(record.bytes, double(log.size()));
    ASSERT_EQ(record.maximum_depth.size(), 3u);
    // The page field: "/a/b/c/deep.html" is "/", "/a/", "/a/b/", "/a/b/c/"
    // and the page; the later page of the same depth is not taken.
    EXPECT_EQ(record.maximum_depth[2], 5);
    EXPECT_STREQ(record.deepest_value[2].c_str(), "/a/b/c/deep.html");
    EXPECT_GT(record.maximum_depth[0], 0);
    EXPECT_TRUE(std::filesystem::is_empty(profile.path("db"))) << "the scan wrote to the database";
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Through the real binary: the example combined-log profile on generated and
// real logs, with totals checked against independent counts.

namespace {

namespace fs = std::filesystem;

using BinaryRun = BrindleRun;

// Totals as -gh t prints them.
struct Totals {
  long long hits = -1, page_views = -1, bytes = -1;
  bool operator==(const Totals&) const = default;
};
bool same_bytes(long long printed, long long exact) { return printed == exact; }
std::ostream& operator<<(std::ostream& out, const Totals& t) {
  return out << "{hits " << t.hits << ", page views " << t.page_views << ", bytes " << t.bytes
             << "}";
}

// A folder with a link named brindle to the engine and the example profile
// installed as Configs/combined.
class EngineFolder {
 public:
  EngineFolder() { prepare_run_folder(folder.path(), "combined"); }
  BinaryRun run(std::vector<std::string> args) { return run_brindle(folder.path(), std::move(args)); }
  // Builds (cd) or updates (ud) the database from log and reads its totals.
  Totals import(const std::string& log, const char* action) {
    BinaryRun built = run({"-rfcf", "combined", "-lsu", log, "-cm", action});
    if (built.status != 0) {
      last_output = built.output;
      return Totals();
    }
    return totals();
  }
  Totals totals() {
    BinaryRun shown = run({"-rfcf", "combined", "-gh", "t"});
    last_output = shown.output;
    return parse_totals(shown.output);
  }
  // The totals the -gh t output names: the first number on the lines that
  // name hits, page views and bytes.
  static Totals parse_totals(const std::string& text) {
    Totals t;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      size_t colon = line.find(": ");
      if (colon == std::string::npos) continue;
      std::string label = line.substr(0, colon);
      const char* value = line.c_str() + colon + 2;
      if (label == "hits") t.hits = atoll(value);
      if (label == "page views") t.page_views = atoll(value);
      if (label == "bandwidth") t.bytes = strtoll(value, nullptr, 10);
    }
    return t;
  }
  // Skips the test while the engine lacks a part the import road needs.
  bool missing_parts() const {
    return last_output.find("does not include") != std::string::npos;
  }
  std::string path(const std::string& name) const { return folder.file(name); }

  std::string last_output;

 private:
  ScratchDir folder;
};

// The sample log generator's output and its own counts.
struct Truth {
  long long hits = -1, page_views = -1, bytes = -1;
};
Truth generate_log(const std::string& path, int lines, const char* eol = "lf", int seed = 1) {
  std::string truth = path + ".json";
  std::string command = std::string("python3 " BRINDLE_SOURCE_DIR "/scripts/make_sample_log.py") +
                        " --lines " + std::to_string(lines) + " --seed " + std::to_string(seed) +
                        " --eol " + eol + " -o '" + path + "' --truth '" + truth + "'";
  EXPECT_EQ(system(command.c_str()), 0) << command;
  std::string json = read_whole_file(truth);
  auto field = [&json](const char* name) {
    size_t at = json.find(std::string("\"") + name + "\": ");
    return at == std::string::npos ? -1 : atoll(json.c_str() + at + strlen(name) + 4);
  };
  Truth t;
  t.hits = field("hits");
  t.page_views = field("page_views");
  t.bytes = field("bytes");
  return t;
}

// Hits and bytes of a combined log counted by awk, apart from the engine: of
// the lines whose double quotes pair up (a line cut off inside a quoted value
// is a bad line).
struct Counted {
  long long hits = -1, bytes = -1;
};
Counted awk_count(const std::string& command_giving_log) {
  std::string command = command_giving_log +
                        " | awk -F'\"' 'NF % 2 == 1 { n++; split($3, a, \" \"); if (a[2] != \"-\") b += a[2] } "
                        "END { printf \"%d %.0f\\n\", n, b }'";
  FILE* pipe = popen(command.c_str(), "r");
  Counted t;
  if (fscanf(pipe, "%lld %lld", &t.hits, &t.bytes) != 2) t = Counted();
  pclose(pipe);
  return t;
}

}  // namespace

TEST(ImportRoad, TotalsOfACombinedLogEqualIndependentCounts) {
  EngineFolder folder;
  std::string log = folder.path("access.log");
  Truth truth = generate_log(log, 5000);
  Totals found = folder.import(log, "cd");
  if (folder.missing_parts()) GTEST_SKIP() << folder.last_output;
  Counted counted = awk_count("cat '" + log + "'");
  EXPECT_EQ(found.hits, truth.hits) << folder.last_output;
  EXPECT_EQ(found.hits, counted.hits);
  EXPECT_EQ(found.page_views, truth.page_views);
  EXPECT_TRUE(same_bytes(found.bytes, truth.bytes)) << found << " " << truth.bytes;
  EXPECT_EQ(truth.bytes, counted.bytes);

  // A log of a dozen lines, CR LF ended, adds up as well.
  EngineFolder small;
  std::string short_log = small.path("short.log");
  Truth few = generate_log(short_log, 12, "crlf", 3);
  ASSERT_LT(few.bytes, 1000000);
  Totals exact = small.import(short_log, "cd");
  EXPECT_EQ(exact.hits, few.hits) << small.last_output;
  EXPECT_EQ(exact.page_views, few.page_views);
  EXPECT_EQ(exact.bytes, few.bytes);
}

TEST(ImportRoad, LineEndsDoNotChangeTheTotals) {
  Totals first;
  for (const char* eol : {"lf", "cr", "crlf"}) {
    SCOPED_TRACE(eol);
    EngineFolder folder;
    std::string log = folder.path("access.log");
    generate_log(log, 2000, eol);
    Totals found = folder.import(log, "cd");
    if (folder.missing_parts()) GTEST_SKIP() << folder.last_output;
    if (first.hits < 0) first = found;
    EXPECT_EQ(found, first) << folder.last_output;
    EXPECT_EQ(found.hits, 2000);
  }
}

TEST(ImportRoad, UpdatesAddExactlyTheNewLines) {
  EngineFolder folder;
  std::string whole = folder.path("whole.log");
  Truth truth = generate_log(whole, 3000, "lf", 7);
  std::string data = read_whole_file(whole);
  EngineFolder reference;
  Totals one_build = reference.import(whole, "cd");
  if (reference.missing_parts()) GTEST_SKIP() << reference.last_output;
  ASSERT_EQ(one_build.hits, truth.hits) << reference.last_output;

  // The log grows in k parts, each cut in the middle of a line; an update
  // after each part adds what is new, and the half line waits for its end.
  for (int parts : {2, 7}) {
    SCOPED_TRACE(parts);
    EngineFolder growing;
    std::string log = growing.path("access.log");
    Totals found;
    for (int k = 1; k <= parts; k++) {
      size_t end = k == parts ? data.size() : data.size() * size_t(k) / size_t(parts) + 17;
      write_whole_file(log, data.substr(0, end));
      found = growing.import(log, k == 1 ? "cd" : "ud");
      ASSERT_GE(found.hits, 0) << growing.last_output;
    }
    EXPECT_EQ(found, one_build);
    // An update of a log that did not change adds nothing.
    EXPECT_EQ(growing.import(log, "ud"), one_build) << growing.last_output;
  }
}

TEST(ImportRoad, ASmallUpdateOfALargerDatabaseCountsLikeOneBuild) {
  EngineFolder reference;
  std::string whole = reference.path("whole.log");
  Truth truth = generate_log(whole, 3000, "lf", 11);
  Totals one_build = reference.import(whole, "cd");
  if (reference.missing_parts()) GTEST_SKIP() << reference.last_output;
  ASSERT_EQ(one_build.hits, truth.hits) << reference.last_output;
  std::string data = read_whole_file(whole);
  size_t cut = data.size();
  for (int lines = 0; lines < 20; lines++) cut = data.rfind('\n', cut - 1);
  cut++;
  for (const char* threads : {"false", "true"}) {
    SCOPED_TRACE(threads);
    EngineFolder growing;
    std::string log = growing.path("access.log");
    write_whole_file(log, data.substr(0, cut));
    ASSERT_GE(growing.import(log, "cd").hits, 0) << growing.last_output;
    write_whole_file(log, data);
    BinaryRun updated = growing.run({"-rfcf", "combined", "-lsu", log, "-cm", "ud", "-mlr", threads});
    ASSERT_EQ(updated.status, 0) << updated.output;
    EXPECT_EQ(growing.totals(), one_build) << growing.last_output;
    // The few new lines went to changes files beside the segments.
    bool changes = false;
    for (const auto& entry : fs::recursive_directory_iterator(growing.path("LogAnalysisInfo/Databases/combined")))
      changes = changes || entry.path().filename().string().find("_changes") != std::string::npos;
    EXPECT_TRUE(changes);
    // An update of a log that did not change still adds nothing.
    EXPECT_EQ(growing.import(log, "ud"), one_build) << growing.last_output;
  }
}

// Updates add their items beside the item files, a database without index
// files (the layout before them) included; readers list the same items with
// the same numbers as one build of all the lines (single-threaded, so that
// items are numbered in the order of the lines).
TEST(ImportRoad, UpdatedItemTablesReadLikeOneBuild) {
  EngineFolder reference, growing;
  std::vector<std::string> parts(3);
  const int lines[] = {20000, 300, 6000};
  std::string all;
  for (int k = 0; k < 3; k++) {
    std::string part = reference.path("part" + std::to_string(k) + ".log");
    generate_log(part, lines[k], "lf", 3 + k);
    parts[k] = read_whole_file(part);
  }
  std::string whole = reference.path("whole.log");
  // The host names' items (field 3 of the example profile) and the totals.
  auto listed = [](EngineFolder& folder) {
    BinaryRun shown = folder.run({"-rfcf", "combined", "-ps", "true", "hostname", "-gh", "t"});
    EXPECT_EQ(shown.status, 0) << shown.output;
    return shown.output;
  };
  auto build = [&](const std::string& text) {
    write_whole_file(whole, text);
    BinaryRun built = reference.run({"-rfcf", "combined", "-lsu", whole, "-cm", "cd", "-mlr", "false"});
    EXPECT_EQ(built.status, 0) << built.output;
    return listed(reference);
  };
  std::string expected_first = build(parts[0] + parts[1]);
  std::string expected = build(parts[0] + parts[1] + parts[2]);

  std::string log = growing.path("access.log");
  std::string database = growing.path("LogAnalysisInfo/Databases/combined/");
  std::string host_items = database + "items_dbfield3";
  auto import = [&](const std::string& text, const char* action) {
    write_whole_file(log, text);
    BinaryRun run = growing.run({"-rfcf", "combined", "-lsu", log, "-cm", action, "-mlr", "false"});
    ASSERT_EQ(run.status, 0) << run.output;
  };
  import(parts[0], "cd");
  ASSERT_TRUE(fs::exists(host_items + "_index"));
  for (const auto& entry : fs::directory_iterator(database))
    if (entry.path().filename().string().ends_with("_index")) fs::remove(entry.path());
  std::string before = read_whole_file(host_items);
  // A few new hosts: written beside the item file, and the index made for the next update.
  import(parts[0] + parts[1], "ud");
  EXPECT_TRUE(read_whole_file(host_items) == before) << "the host names' item file was rewritten";
  EXPECT_TRUE(fs::exists(host_items + "_added"));
  EXPECT_TRUE(fs::exists(host_items + "_index"));
  EXPECT_TRUE(listed(growing) == expected_first) << "a reader of the added items lists other host items";
  // Many: the item file is written whole.
  import(parts[0] + parts[1] + parts[2], "ud");
  EXPECT_FALSE(fs::exists(host_items + "_added"));
  EXPECT_TRUE(listed(growing) == expected) << "the updated database lists other host items";
}

TEST(ImportRoad, RealCombinedLogsAgreeWithAwk) {
  for (const char* name :
       {"apache-combined-elastic-examples.log.gz", "apache-combined-ashioto-weblog.log.gz"}) {
    SCOPED_TRACE(name);
    std::string log = shared_test_log(name);
    if (access(log.c_str(), R_OK) != 0) GTEST_SKIP() << "no shared test logs here";
    EngineFolder folder;
    Totals found = folder.import(log, "cd");
    if (folder.missing_parts()) GTEST_SKIP() << folder.last_output;
    Counted counted = awk_count("zcat '" + log + "'");
    EXPECT_EQ(found.hits, counted.hits) << folder.last_output;
    EXPECT_TRUE(same_bytes(found.bytes, counted.bytes)) << found << " " << counted.bytes;
  }
}

TEST(ImportRoad, ABuildThatFailsOrAcceptsNothingKeepsTheOldDatabase) {
  EngineFolder folder;
  std::string log = folder.path("access.log");
  generate_log(log, 500);
  BinaryRun built = folder.run({"-rfcf", "combined", "-lsu", log, "-cm", "cd"});
  ASSERT_EQ(built.status, 0) << built.output;
  std::string database = folder.path("LogAnalysisInfo/Databases/combined/");
  std::string seen = read_whole_file(database + "seendata");
  std::string items = read_whole_file(database + "items_dbfield0");
  ASSERT_FALSE(seen.empty());
  ASSERT_FALSE(items.empty());

  std::string garbage = folder.path("garbage.log");
  write_whole_file(garbage, "not a log line\nnor this\n");
  BinaryRun rejected = folder.run({"-rfcf", "combined", "-lsu", garbage, "-cm", "cd"});
  EXPECT_NE(rejected.status, 0) << rejected.output;
  EXPECT_NE(rejected.output.find("No line of the log data was accepted"), std::string::npos)
      << rejected.output;
  BinaryRun missing =
      folder.run({"-rfcf", "combined", "-lsu", folder.path("nothing.log"), "-cm", "cd"});
  EXPECT_NE(missing.status, 0) << missing.output;
  EXPECT_EQ(read_whole_file(database + "seendata"), seen);
  EXPECT_EQ(read_whole_file(database + "items_dbfield0"), items);
  EXPECT_FALSE(fs::exists(folder.path("LogAnalysisInfo/Databases/.combined.rebuild")));
}

TEST(ImportRoad, AFirstBuildThatAcceptsNoLineLeavesAWholeEmptyDatabaseOrNone) {
  const struct {
    const char* label;
    const char* text;
    int status;
    const char* said;
    bool database;
  } cases[] = {
      {"no readable line", "not a log line\nnor this\n", 255,
       "No line of the log data was accepted, so nothing was added", true},
      {"no data at all", "", 255, "The log source contains no data", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EngineFolder folder;
    std::string log = folder.path("access.log");
    write_whole_file(log, c.text);
    BinaryRun built = folder.run({"-rfcf", "combined", "-lsu", log, "-cm", "cd"});
    EXPECT_EQ(built.status, c.status) << built.output;
    EXPECT_NE(built.output.find(c.said), std::string::npos) << built.output;
    std::string database = folder.path("LogAnalysisInfo/Databases/combined/");
    for (const char* name : {"config", "info", "seendata", "items_dbfield0"})
      EXPECT_EQ(fs::exists(database + name), c.database) << name;
    // Its totals are empty (a query of no database says so), and reading
    // them starts no half database.
    int hits = folder.totals().hits;
    if (c.database)
      EXPECT_EQ(hits, 0) << folder.last_output;
    else
      EXPECT_NE(folder.last_output.find("has no database yet"), std::string::npos)
          << folder.last_output;
    EXPECT_EQ(fs::exists(database + "config"), c.database);
    // Later updates add to it.
    Truth truth = generate_log(log, 200, "lf", 3);
    EXPECT_EQ(folder.import(log, "ud").hits, truth.hits) << folder.last_output;
  }
}
