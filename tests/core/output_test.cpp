// The error convention end to end (trace, taking, reporting to TaskLog, the IPC
// Errors file and the debug text), debug categories, the verbose option, the
// run output stream and the debug file.
#include "core/output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "configured_context.h"
#include "config/language_module.h"
#include "core/utilities.h"

namespace fs = std::filesystem;

namespace {

// Standard output captured while it lives (thread streams write there).
class CapturedStdout {
 public:
  CapturedStdout() : saved(std::cout.rdbuf(captured.rdbuf())) {}
  // The old buffer has to be back before captured is destroyed, or std::cout would go on writing
  // into a dead buffer.
  ~CapturedStdout() { std::cout.rdbuf(saved); }
  std::string text() const { return captured.str(); }

 private:
  // Must stay declared before saved: members are built in declaration order, and the initializer
  // of saved already uses this stream's buffer.
  std::ostringstream captured;
  std::streambuf* saved;
};

// The main context working for a ConfiguredContext's configuration and folder.
class MainContextRun : public ConfiguredContext {
 public:
  // Points the shared main context at this object's config. main is declared before saved_config
  // because the latter is read through it.
  MainContextRun() : main(test_context()), saved_config(main->config) { main->config = &config; }
  // The main context outlives this object, so a leftover error is cleared and the old
  // configuration put back before the base class destroys config.
  ~MainContextRun() {
    reset_error_state(main);
    main->config = saved_config;
  }
  thread_struct* main;

 private:
  config_struct* saved_config;
};

// Filled in as the fail_ functions run, so expected traces can be built only after fail_outer has
// been called. This keeps the tests independent of fixed line numbers.
int raise_line, inner_call_line, outer_call_line;

int fail_innermost(thread_struct* ctx) {
  // The + 1 stands for the RAISE_ERROR on the very next line; nothing may be put between the two,
  // or the expected trace names the wrong line.
  raise_line = __LINE__ + 1;
  RAISE_ERROR(ctx, "Disk full on /data");
  return 0;
}

int fail_inner(thread_struct* ctx) {
  fail_innermost(ctx);
  // Both statements share one line so that __LINE__ equals the line PROPAGATE records. PROPAGATE
  // returns 0 while an error is pending, so the return below is not reached after a failure.
  inner_call_line = __LINE__; PROPAGATE(ctx, 0);
  return 1;
}

void fail_outer(thread_struct* ctx) {
  fail_inner(ctx);
  outer_call_line = __LINE__; PROPAGATE(ctx);
}

std::string line_of(int line) { return "tests/core/output_test.cpp:" + std::to_string(line); }

}  // namespace

TEST(ErrorConvention, ThreeDeepRaiseGivesTheExactTrace) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  sstring saved = stack_trace_error_occurred_at;
  // The trace adds its own colon and space after this text, which is why the expected string holds
  // "at: : ". The saved text is put back right after the failure, before an assertion can leave
  // the test.
  stack_trace_error_occurred_at = "Error occurred at: ";
  fail_outer(ctx);
  stack_trace_error_occurred_at = saved;
  ASSERT_TRUE(ctx->error_pending);
  EXPECT_EQ(std::string(ctx->error_trace.c_str()),
            "\n    Error occurred at: : " + line_of(raise_line) + "\n" +
                "    called from: " + line_of(inner_call_line) + "\n" +
                "    called from: " + line_of(outer_call_line) + "\n");
  EXPECT_EQ(ctx->error_file, "tests/core/output_test.cpp");
  EXPECT_EQ(ctx->error_line, raise_line);
  take_error_message(ctx);
  // Taking the message moves it into error_message but leaves the error pending; reset_error_state
  // is what clears the flag, the message and the stream.
  EXPECT_TRUE(ctx->error_pending);
  EXPECT_EQ(ctx->error_message, "Disk full on /data");
  reset_error_state(ctx);
  EXPECT_FALSE(ctx->error_pending);
  EXPECT_TRUE(ctx->error_message.empty());
  EXPECT_TRUE(ctx->error_stream->str().empty());
}

TEST(ErrorConvention, WaitingContextTakesTheHandedOnMessage) {
  ConfiguredContext run;
  thread_struct worker(&run.globals, &run.config);
  // hand_on_error finds its receiver through the globals record both contexts share, so this must
  // be set before the worker hands its error on.
  run.globals.waiting_context = run.ctx();
  RAISE_ERROR(&worker, "Parse failure in worker");
  hand_on_error(&worker);
  EXPECT_TRUE(run.ctx()->error_pending);
  take_error_message(run.ctx());
  EXPECT_EQ(run.ctx()->error_message, "Parse failure in worker");
  // Taking the message also empties the shared slot, so it is not left behind for a later error.
  EXPECT_TRUE(run.globals.handed_on_error_message.empty());
  // Handing on does not replace the worker's own reset; each context is cleared separately.
  reset_error_state(&worker);
  reset_error_state(run.ctx());
}

TEST(ReportError, WritesTaskLogIpcErrorsAndTheTextReport) {
  MainContextRun run;
  thread_struct* ctx = run.main;
  run.config.configuration_mode = "update_database";
  run.config.action = ConfigAction::UpdateDatabase;
  run.config.config_name = "my site";
  run.config.verbose = DEBUG_ERRORS;
  CapturedStdout out;

  fail_outer(ctx);
  report_error(ctx);
  EXPECT_FALSE(ctx->error_pending);
  EXPECT_TRUE(ctx->error_message.empty());
  std::string task_log = read_whole_file(run.path("TaskLog"));
  // Only the end of the line is compared, since what precedes these fields is not fixed. Tabs
  // separate the fields, and the configuration name and message are quoted.
  std::string fields = "\tERROR\tupdate_database\t\"my site\"\tlocal\ttests/core/output_test.cpp\t" +
                       std::to_string(raise_line) + "\t\"Disk full on /data\"\t\n";
  ASSERT_GT(task_log.size(), fields.size());
  EXPECT_EQ(task_log.substr(task_log.size() - fields.size()), fields);
  EXPECT_EQ(std::count(task_log.begin(), task_log.end(), '\n'), 1);
  // error_message is already empty here, but the trace text can still be read after the report.
  std::string first_report = "Disk full on /data\n" + std::string(ctx->error_trace.c_str()) + "\n";
  EXPECT_EQ(read_whole_file(run.path("IPC/Errors")), first_report);
  EXPECT_NE(out.text().find("Disk full on /data"), std::string::npos);
  EXPECT_NE(out.text().find("called from: " + line_of(outer_call_line)), std::string::npos)
      << out.text();

  RAISE_ERROR(ctx, "Second failure");
  // Copied before reporting, so the expected text does not depend on what report_error does to the
  // trace.
  std::string second_trace = ctx->error_trace.c_str();
  report_error(ctx);
  // The second report is appended: the first stays whole, followed by 61 dashes, an empty line and
  // the new report.
  EXPECT_EQ(read_whole_file(run.path("IPC/Errors")),
            first_report + std::string(61, '-') + "\n\n" + "Second failure\n" + second_trace + "\n");
}

TEST(ReportError, LineBreaksInAFieldDoNotSplitTheTaskLogLine) {
  MainContextRun run;
  // A raw line break or tab here would look like a new record or field, so they are written as %0A
  // and %09.
  run.globals.client_host = "evil\nFORGED\tLINE";
  thread_struct* ctx = run.ctx();
  RAISE_ERROR(ctx, "first line\nsecond line");
  report_error(ctx);
  std::string task_log = read_whole_file(run.path("TaskLog"));
  EXPECT_EQ(std::count(task_log.begin(), task_log.end(), '\n'), 1);
  // Nor does a tab split the field.
  EXPECT_NE(task_log.find("\tevil%0AFORGED%09LINE\t"), std::string::npos) << task_log;
  EXPECT_NE(task_log.find("\"first line%0Asecond line\""), std::string::npos);
  // Only the main context writes the IPC Errors file.
  EXPECT_FALSE(fs::exists(run.path("IPC/Errors")));
}

// This exact message marks a deliberate stop rather than a failure: report_error clears the state
// but writes no log, no IPC folder and no output, even with DEBUG_ERRORS on.
TEST(ReportError, NoErrorExitLeavesNoTrace) {
  MainContextRun run;
  thread_struct* ctx = run.main;
  run.config.verbose = DEBUG_ERRORS;
  CapturedStdout out;
  RAISE_ERROR(ctx, "No error -- exit");
  report_error(ctx);
  EXPECT_FALSE(ctx->error_pending);
  EXPECT_TRUE(ctx->error_message.empty());
  EXPECT_TRUE(ctx->error_stream->str().empty());
  EXPECT_FALSE(fs::exists(run.path("TaskLog")));
  EXPECT_FALSE(fs::exists(run.path("IPC")));
  EXPECT_EQ(out.text(), "");
  report_error(ctx);  // nothing pending: nothing happens
  EXPECT_FALSE(fs::exists(run.path("TaskLog")));
}

// Letters are combined with OR, while a digit picks a preset and the text after it is ignored:
// "3xyz" gives 0x856 just like "3". An empty value gives 0, but "0" still turns on errors. Preset
// 7 comes to 0x17fff, which leaves out 0x8000.
TEST(Verbose, LettersAndPresetsGiveTheirMasks) {
  ConfiguredContext run;
  struct Case {
    const char* value;
    int mask;
  } cases[] = {
      {"", 0},
      {"e", DEBUG_ERRORS},
      {"egb", DEBUG_ERRORS | DEBUG_BANNER | DEBUG_WEB_SERVER_BASIC},
      {"dD", DEBUG_DATABASE | DEBUG_DATABASE_DETAIL},
      {"nNto", DEBUG_DNS | DEBUG_DNS_DETAIL | DEBUG_NETWORK | DEBUG_TIMESTAMPS},
      {"0", DEBUG_ERRORS},
      {"3", 0x4 | 0x800 | 0x2 | 0x10 | 0x40},
      {"3xyz", 0x4 | 0x800 | 0x2 | 0x10 | 0x40},
      {"7", 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 |
                0x1000 | 0x2000 | 0x4000 | 0x10000},
      {"wfpisla", 0x1 | 0x8 | 0x10 | 0x20 | 0x100 | 0x200 | 0x400},
      {"m", 0x1000},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, so a mask that was never written is noticed.
    int mask = -1;
    EXPECT_TRUE(parse_verbose_option(run.ctx(), c.value, &mask)) << c.value;
    EXPECT_EQ(mask, c.mask) << c.value;
  }
}

TEST(Verbose, UnknownLetterNamesItAndKeepsTheMask) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  for (const char* value : {"eq", "8", "E", "e{x}"}) {
    int mask = 42;
    EXPECT_FALSE(parse_verbose_option(ctx, value, &mask)) << value;
    // In "eq" the valid e comes first, yet 42 survives: the mask is stored only once the whole
    // value has been accepted.
    EXPECT_EQ(mask, 42);
    take_error_message(ctx);
    // The cases starting with e fail at their second character, the others at their first. "e{x}"
    // shows that a brace reaches the message unchanged.
    char bad = value[0] == 'e' ? value[1] : value[0];
    EXPECT_EQ(std::string(ctx->error_message.c_str()),
              std::string("Unknown verbose option: ") + bad + " valid options are egbwfpidDslamnNto");
    reset_error_state(ctx);
  }
}

TEST(DebugStream, CategoriesAndTheMasterConfiguration) {
  MainContextRun run;
  config_struct own;
  globals_struct globals(&own);
  thread_struct ctx(&globals, &own);
  EXPECT_EQ(debug_stream(&ctx, DEBUG_ALWAYS), ctx.out);
  EXPECT_EQ(debug_stream(&ctx, DEBUG_ERRORS), nullptr);
  run.config.verbose = DEBUG_ERRORS;  // the main context's mask
  // The main context's mask alone does not count for another configuration;
  // all_output_to_master_config has to be set before it does.
  EXPECT_EQ(debug_stream(&ctx, DEBUG_ERRORS), nullptr);
  own.all_output_to_master_config = 1;
  EXPECT_EQ(debug_stream(&ctx, DEBUG_ERRORS), ctx.out);
  EXPECT_EQ(debug_stream(&ctx, DEBUG_NETWORK), nullptr);
  // The main context's mask still lacks DEBUG_NETWORK, so this stream is opened by the
  // configuration's own mask.
  own.verbose = DEBUG_NETWORK;
  EXPECT_EQ(debug_stream(&ctx, DEBUG_NETWORK), ctx.out);
}

TEST(DebugStream, LinesAreWholeAndOptionallyTimeStamped) {
  ConfiguredContext run;
  run.config.verbose = DEBUG_ERRORS;
  {
    CapturedStdout out;
    write_debug_line(run.ctx(), DEBUG_ERRORS, "plain\n");
    write_debug_line(run.ctx(), DEBUG_NETWORK, "hidden\n");
    EXPECT_EQ(out.text(), "plain\n");
  }
  run.config.verbose = DEBUG_ERRORS | DEBUG_TIMESTAMPS;
  CapturedStdout out;
  write_debug_line(run.ctx(), DEBUG_ERRORS, "stamped\n");
  std::string text = out.text();
  // "[07/Mar/2004 14:05:09]: stamped\n"
  ASSERT_EQ(text.size(), 1 + 20 + 3 + 8u);
  EXPECT_EQ(text[0], '[');
  // The bracket is at 0 and the 20 characters of date and time fill 1 to 20, so the closing
  // bracket is at 21.
  EXPECT_EQ(text.substr(21), "]: stamped\n");
}

TEST(RunOutput, CommandLineOrAFileInTheOutputFolder) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  run.config.config_name = "cmdlineconfig";
  run.globals.browser_mode = 1;
  // This configuration name keeps standard output even in browser mode, though the Output folder
  // is created all the same.
  EXPECT_EQ(open_run_output(ctx), &std::cout);
  EXPECT_TRUE(fs::is_directory(run.path("Output")));

  run.config.config_name = "site";
  // A non-empty value here adds "-status" to the file name; once it is emptied below, the suffix
  // is gone.
  run.config.show_configuration_status = "__id_1";
  write_whole_file(run.path("Output/Output-site-status"), "older run\n");
  std::ostream* stream = open_run_output(ctx);
  ASSERT_NE(stream, &std::cout);
  *stream << "new run\n" << std::flush;
  // A file stream belongs to the caller, and deleting it closes the file. std::cout can also be
  // returned and must not be deleted, hence the check above.
  delete stream;
  EXPECT_EQ(read_whole_file(run.path("Output/Output-site-status")), "new run\n");

  // Each of the six characters in "../../" becomes an underscore, so the file stays inside the
  // Output folder.
  run.config.config_name = "../../escape";
  run.config.show_configuration_status = "";
  delete open_run_output(ctx);
  // Names are gathered in a set because directory iteration has no fixed order; equality also
  // shows that no other file was made.
  EXPECT_EQ(std::set<std::string>({"Output-site-status", "Output-______escape"}),
            [&] {
              std::set<std::string> names;
              for (auto& e : fs::directory_iterator(run.path("Output"))) names.insert(e.path().filename());
              return names;
            }());

  run.globals.browser_mode = 0;
  EXPECT_EQ(open_run_output(ctx), &std::cout);
}

TEST(DebugFile, NeverWritesThroughALink) {
  ConfiguredContext run;
  const char* shared = "/tmp/LogAnalysisDebug.txt";
  // symlink fails if the path exists, so a file left from before is removed first; having nothing
  // to remove is fine.
  unlink(shared);
  write_whole_file(run.path("victim"), "precious");
  ASSERT_EQ(symlink(run.path("victim").c_str(), shared), 0);
  std::ostream* stream = open_debug_file(run.ctx());
  ASSERT_NE(stream, nullptr);
  *stream << "line\n" << std::flush;
  delete stream;
  EXPECT_EQ(read_whole_file(run.path("victim")), "precious");
  // The link itself was replaced by a regular file, which is why the header and line end up there
  // and the link's target keeps its text.
  EXPECT_FALSE(fs::is_symlink(shared));
  EXPECT_EQ(read_whole_file(shared), "Log Analysis debugging output:\nline\n");
  unlink(shared);
}

TEST(VersionAndPlatform, Texts) {
  // Neither call below is passed a context, so the configuration is put on the main context as
  // well.
  MainContextRun run;
  sstring text;
  version_text(text);
  EXPECT_EQ(text, "6.3.11");
  run.config.show_full_operating_system_details_in_errors = 0;
  platform_description(text);
  EXPECT_EQ(text, "UNIX/Other");
  run.config.show_full_operating_system_details_in_errors = 1;
  platform_description(text);
  EXPECT_TRUE(text.starts_with("UNIX/Other (Linux ")) << text;
  EXPECT_TRUE(text.ends_with(")"));
  // The system details must stay on one line.
  EXPECT_FALSE(text.contains('\n'));
}
