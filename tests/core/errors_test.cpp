// The error convention: the trace, the first error kept, the message
// parameters held by the raising thread's own record (also when threads of one
// unit of work raise at once), taking the message, and the hand-over from a
// pipeline thread.
#include "core/errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "configured_context.h"
#include "config/language_module.h"
#include "core/globals_struct.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"
#include "engine/error_reporting.h"

namespace {

// Filled in by the functions below as they run, so they hold the right lines only after fail_outer
// has been called.
int raise_line, inner_call_line, outer_call_line;

int fail_innermost(thread_struct* ctx) {
  // The raise must stay on the very next line, since the trace records the line of the macro.
  // RAISE_ERROR only records the error and does not leave the function.
  raise_line = __LINE__ + 1;
  RAISE_ERROR(ctx, "Disk full on /data");
  return 0;
}

int fail_inner(thread_struct* ctx) {
  fail_innermost(ctx);
  // The assignment shares a line with PROPAGATE so that both see the same __LINE__. With the error
  // pending, PROPAGATE adds a "called from" line and leaves with the value given, so the return of
  // 1 is not reached.
  inner_call_line = __LINE__; PROPAGATE(ctx, 0);
  return 1;
}

void fail_outer(thread_struct* ctx) {
  fail_inner(ctx);
  // The form without a value is for functions that return nothing.
  outer_call_line = __LINE__; PROPAGATE(ctx);
}

std::string line_of(int line) { return "tests/core/errors_test.cpp:" + std::to_string(line); }

// The taken message of ctx's pending error; clears the error.
std::string taken_message(thread_struct* ctx) {
  // The message is built first, then copied, because reset_error_state empties error_message.
  take_error_message(ctx);
  std::string message = ctx->error_message.c_str();
  reset_error_state(ctx);
  return message;
}

// The trace intro of the language module is set for the test's life.
class TraceIntro {
 public:
  // The old intro is stored by the initializer before the body sets the new one, and the
  // destructor puts it back even when an assertion ends the test early.
  explicit TraceIntro(const char* text) : saved(error_trace_intro()) { set_error_trace_intro(text); }
  ~TraceIntro() { set_error_trace_intro(saved); }

 private:
  sstring saved;
};

}  // namespace

TEST(ErrorConvention, ThreeDeepRaiseGivesTheExactTrace) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  TraceIntro intro("Error occurred at: ");
  fail_outer(ctx);
  ASSERT_TRUE(ctx->error_pending);
  // One colon after the intro: the intro text ends in its own.
  EXPECT_EQ(std::string(ctx->error_trace.c_str()),
            "\n    Error occurred at: " + line_of(raise_line) + "\n" +
                "    called from: " + line_of(inner_call_line) + "\n" +
                "    called from: " + line_of(outer_call_line) + "\n");
  EXPECT_EQ(ctx->error_file, "tests/core/errors_test.cpp");
  // File and line stay those of the raise itself; the callers appear only in the trace.
  EXPECT_EQ(ctx->error_line, raise_line);
  // Taking the message fills error_message but leaves the error pending. Only the reset clears the
  // flag, the message, the raised text and the parameters.
  take_error_message(ctx);
  EXPECT_TRUE(ctx->error_pending);
  EXPECT_EQ(ctx->error_message, "Disk full on /data");
  reset_error_state(ctx);
  EXPECT_FALSE(ctx->error_pending);
  EXPECT_TRUE(ctx->error_message.empty());
  EXPECT_TRUE(ctx->error_stream->str().empty());
  EXPECT_TRUE(ctx->error_params.empty());
}

TEST(ErrorConvention, ASecondRaiseWhilePendingKeepsTheFirst) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  int first_line = __LINE__ + 1;
  RAISE_ERROR(ctx, "{ERROR_READ_FILE}", "/first/path", "No such file or directory");
  // Copied before the later raises, so that a line added by them would show up in the comparison.
  sstring first_trace = ctx->error_trace;
  RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", "/second/path", "Disk quota exceeded");
  RAISE_INTERNAL_ERROR(ctx);
  EXPECT_TRUE(ctx->error_pending);
  // The stream holds the raised template as it stands; the key is turned into language text only
  // when the message is taken.
  EXPECT_EQ(ctx->error_stream->str(), "{ERROR_READ_FILE}");
  EXPECT_EQ(ctx->error_trace, first_trace);
  EXPECT_EQ(ctx->error_line, first_line);
  // The first error's parameters are kept along with its text: /second/path has not replaced
  // /first/path.
  EXPECT_EQ(taken_message(ctx), "Unable to read file /first/path: No such file or directory");
  // Once cleared, the next raise is recorded.
  RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", "/second/path", "Disk quota exceeded");
  EXPECT_EQ(taken_message(ctx), "Unable to write file /second/path: Disk quota exceeded");
}

TEST(ErrorConvention, ParametersAreLiteralDataOfTheRaisingContext) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  // The parameters carry template syntax on purpose. They must come out letter for letter: a
  // parameter "{PARAM1}" stays that text and is not filled in a second time.
  struct Case {
    const char* label;
    const char* raised;
    std::vector<std::string> params;
    const char* message;
  } cases[] = {
      {"template syntax stays text", "{ERROR_READ_FILE}",
       {"/x/{PRODUCT_NAME}[docs-x]%41", "{PARAM1}"},
       "Unable to read file /x/{PRODUCT_NAME}[docs-x]%41: {PARAM1}"},
      {"a number formatted first", "{ERROR_OUT_OF_MEMORY2}",
       {"123456", "building the table"},
       "Unable to allocate 123456 bytes of memory (building the table)."},
      {"an unknown letter of verbose", "Unknown verbose option: {PARAM1} valid options are x",
       {"{"}, "Unknown verbose option: { valid options are x"},
      {"internal error names its position", "{ERROR_INTERNAL_MISC}", {"src/a.cpp:12"},
       "Error in src/a.cpp:12."},
  };
  for (const Case& c : cases) {
    // The macro takes its parameters as separate arguments, so the size of the vector picks the
    // call. A case with another number of parameters would raise nothing and needs a branch of its
    // own.
    switch (c.params.size()) {
      case 1: RAISE_ERROR(ctx, c.raised, c.params[0]); break;
      case 2: RAISE_ERROR(ctx, c.raised, c.params[0], c.params[1]); break;
    }
    std::string message = taken_message(ctx);
    // A search rather than an equality, since a message can go on after the part a case names, as
    // the out of memory text does.
    EXPECT_NE(message.find(c.message), std::string::npos) << c.label << ": " << message;
  }
  // The parameters are no language variables: nothing was set there.
  EXPECT_EQ(run.globals.language->local_variables.count("PARAM1"), 0u);
}

TEST(ErrorConvention, OutOfMemoryTextIsUtf8) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  RAISE_ERROR(ctx, "{ERROR_OUT_OF_MEMORY2}", "10", "x");
  std::string message = taken_message(ctx);
  // The dash must be the three UTF-8 bytes E2 80 94. The search after it rules out the single byte
  // 97, which is the same dash in Windows-1252.
  EXPECT_NE(message.find("out of memory\u2014please see"), std::string::npos) << message;
  EXPECT_EQ(message.find('\x97'), std::string::npos);
}

TEST(ErrorConvention, AFailedAllocationLoadsNoLanguageText) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  // Checked before the allocation; otherwise the same check after it would prove nothing.
  ASSERT_EQ(run.globals.language->module_map, nullptr);
  // A size of -1 makes the allocation fail. SMALLOC then returns null and raises an error with two
  // parameters, the size as text and the description, without touching the language module.
  EXPECT_EQ(SMALLOC(ctx, -1, "the test's table"), nullptr);
  ASSERT_TRUE(ctx->error_pending);
  EXPECT_EQ(run.globals.language->module_map, nullptr);
  EXPECT_FALSE(std::filesystem::exists(run.path("Languages")));
  ASSERT_EQ(ctx->error_params.size(), 2u);
  EXPECT_EQ(ctx->error_params[0], "-1");
  EXPECT_EQ(ctx->error_params[1], "the test's table");
  // Comes after the checks on the module, because expanding the key is what needs the language
  // text.
  EXPECT_NE(taken_message(ctx).find("Unable to allocate -1 bytes of memory (the test's table)"),
            std::string::npos);
}

TEST(ErrorConvention, AFailingExpansionLeavesTheRecordAsRaised) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  // The template is malformed, so expanding it fails. The message then falls back to the raised
  // text, and neither the trace nor the single parameter may be changed by that second failure.
  RAISE_ERROR(ctx, "Broken {IFEQUAL:a} text", "p");
  sstring trace = ctx->error_trace;
  take_error_message(ctx);
  EXPECT_TRUE(ctx->error_pending);
  EXPECT_EQ(ctx->error_message, "Broken {IFEQUAL:a} text");
  EXPECT_EQ(ctx->error_trace, trace);  // no line of the failed expansion
  ASSERT_EQ(ctx->error_params.size(), 1u);
  reset_error_state(ctx);
}

// Threads of one unit of work raise different errors at the same moment, then
// take and report their messages at the same moment: each sees its own
// parameters, in its message and in its TaskLog line.
TEST(ErrorConvention, ThreadsOfOneUnitOfWorkKeepTheirOwnParameters) {
  ConfiguredContext run;
  std::ostringstream run_output;  // the text reports go here, not to standard error
  // Points at a local that is destroyed before run, so it is set back to null at the end of the
  // test.
  run.globals.run_output_stream = &run_output;
  // The language module is loaded once before the threads start racing.
  ASSERT_FALSE(get_language_text(run.ctx(), "ERROR_READ_FILE").empty());
  constexpr int ROUNDS = 200;
  // Each round waits twice: once so that both threads raise together, once so that both take their
  // messages together. Both must run the same number of rounds, or one would wait forever; a
  // mismatch is therefore collected and does not end the loop.
  std::barrier both(2);
  std::vector<std::string> failures;
  std::mutex failures_lock;
  auto worker = [&](const char* key, const char* verb, const char* name) {
    // Each thread has its own context, which holds its error and parameters, while globals and
    // configuration are shared.
    thread_struct ctx(&run.globals, &run.config);
    for (int round = 0; round < ROUNDS; round++) {
      std::string path = std::string("/data/") + name + "-" + std::to_string(round);
      std::string reason = std::string(name) + " reason " + std::to_string(round);
      both.arrive_and_wait();
      RAISE_ERROR(&ctx, key, path, reason);
      both.arrive_and_wait();
      take_error_message(&ctx);
      std::string expected = std::string("Unable to ") + verb + " file " + path + ": " + reason;
      if (ctx.error_message != expected.c_str()) {
        std::lock_guard<std::mutex> hold(failures_lock);
        failures.push_back(std::string(ctx.error_message.c_str()) + " (wanted " + expected + ")");
      }
      // No reset follows, so the loop relies on the error being cleared here. Were it still
      // pending, round 1 would keep round 0's message and fail the comparison.
      report_error(&ctx);
      temp_string_reset(&ctx);
    }
  };
  std::thread reader(worker, "{ERROR_READ_FILE}", "read", "reader");
  std::thread writer(worker, "{ERROR_WRITE_FILE}", "write", "writer");
  reader.join();
  writer.join();
  // failures[0] is evaluated only when the check fails, so an empty list is not indexed.
  EXPECT_TRUE(failures.empty()) << failures.size() << " mixed messages, first: " << failures[0];
  std::string task_log = read_whole_file(run.path("TaskLog"));
  // One line for each report: 2 * 200 = 400 newlines, so a lost line or an extra one shows.
  EXPECT_EQ(std::count(task_log.begin(), task_log.end(), '\n'), 2 * ROUNDS);
  // Rounds 0, 100 and 199 are looked up in full. The closing quote, tab and newline must follow
  // directly, so a line with another thread's text mixed in does not match.
  for (int round : {0, ROUNDS / 2, ROUNDS - 1}) {
    std::string n = std::to_string(round);
    for (std::string line : {"\"Unable to read file /data/reader-" + n + ": reader reason " + n,
                             "\"Unable to write file /data/writer-" + n + ": writer reason " + n})
      EXPECT_NE(task_log.find(line + "\"\t\n"), std::string::npos) << line;
  }
  run.globals.run_output_stream = nullptr;
}

TEST(ErrorConvention, WaitingContextTakesTheFirstHandedOnMessage) {
  ConfiguredContext run;
  thread_struct first(&run.globals, &run.config);
  thread_struct second(&run.globals, &run.config);
  // Must be set before the errors are handed on, as it names the context that receives them.
  run.globals.waiting_context = run.ctx();
  RAISE_ERROR(&first, "{ERROR_READ_FILE}", "/logs/a.log", "Permission denied");
  RAISE_ERROR(&second, "Parse failure in worker");
  // The order of these two calls decides the outcome: the first message is kept and the second
  // does not replace it. It arrives with the first thread's parameters filled in, and taking it
  // empties the shared handed_on_error_message.
  hand_on_error(&first);
  hand_on_error(&second);
  EXPECT_TRUE(run.ctx()->error_pending);
  take_error_message(run.ctx());
  EXPECT_EQ(run.ctx()->error_message, "Unable to read file /logs/a.log: Permission denied");
  EXPECT_TRUE(run.globals.handed_on_error_message.empty());
  reset_error_state(&first);
  reset_error_state(&second);
  reset_error_state(run.ctx());
}
