// Debug output: categories and the master configuration, whole and
// time-stamped lines, the verbose option, the debug file, and the version and
// platform texts.
#include "core/debug_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "configured_context.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"

namespace fs = std::filesystem;

namespace {

}  // namespace

TEST(Verbose, LettersAndPresetsGiveTheirMasks) {
  ConfiguredContext run;
  // Letters add up their categories and case matters: d and D set different bits. A leading digit
  // picks a preset and the rest is ignored, so "3xyz" equals "3". An empty value gives 0, unlike
  // "0", which still shows errors. The hexadecimal rows pin the bit values themselves, so
  // renumbering a category fails here.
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
    // Starts at -1 so that a call which never wrote the mask would fail, even for the empty value
    // whose mask is 0.
    int mask = -1;
    EXPECT_TRUE(parse_verbose_option(run.ctx(), c.value, &mask)) << c.value;
    EXPECT_EQ(mask, c.mask) << c.value;
  }
}

TEST(Verbose, UnknownLetterNamesItAndKeepsTheMask) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  // "eq" begins with a valid letter, so the unchanged 42 shows that the mask is written only when
  // the whole value is good. The brace, percent and bracket check that the bad letter reaches the
  // message as plain text and is not expanded as template syntax.
  for (const char* value : {"eq", "8", "E", "e{x}", "e%41", "e["}) {
    int mask = 42;
    EXPECT_FALSE(parse_verbose_option(ctx, value, &mask)) << value;
    EXPECT_EQ(mask, 42);
    take_error_message(ctx);
    // A value starting with the valid e has its bad letter second, the others have it first:
    // "e%41" gives '%', "8" gives '8'.
    char bad = value[0] == 'e' ? value[1] : value[0];
    EXPECT_EQ(std::string(ctx->error_message.c_str()),
              std::string("Unknown verbose option: ") + bad + " valid options are egbwfpidDslamnNto");
    // The context serves all the values, and a raise while an error is pending keeps the earlier
    // one, so the error has to be cleared before the next value.
    reset_error_state(ctx);
  }
}

TEST(DebugStream, CategoriesAndTheMasterConfiguration) {
  MainContextRun run;
  // Declared before globals and ctx, which are given its address, so it is destroyed after them.
  config_struct own;
  globals_struct globals(&own);
  thread_struct ctx(&globals, &own);
  EXPECT_EQ(debug_stream(&ctx, DEBUG_ALWAYS), ctx.out);
  EXPECT_EQ(debug_stream(&ctx, DEBUG_ERRORS), nullptr);
  run.config.verbose = DEBUG_ERRORS;  // the main context's mask
  EXPECT_EQ(debug_stream(&ctx, DEBUG_ERRORS), nullptr);
  // With this option the main context's mask counts as well as the context's own. Errors then show
  // through the main mask, while network output stays hidden until the own mask below asks for it.
  own.all_output_to_master_config = 1;
  EXPECT_EQ(debug_stream(&ctx, DEBUG_ERRORS), ctx.out);
  EXPECT_EQ(debug_stream(&ctx, DEBUG_NETWORK), nullptr);
  own.verbose = DEBUG_NETWORK;
  EXPECT_EQ(debug_stream(&ctx, DEBUG_NETWORK), ctx.out);
  // A context made before its configuration shows only DEBUG_ALWAYS.
  thread_struct bare(&globals, nullptr);
  EXPECT_EQ(debug_stream(&bare, DEBUG_NETWORK), nullptr);
  EXPECT_EQ(debug_stream(&bare, DEBUG_ALWAYS), bare.out);
}

// A check answers from the mask as it is now, whatever the masks before it:
// a category switched on after checks that found it off is shown, and one
// switched off again is not.
TEST(DebugStream, EachCheckFollowsTheMaskAsItIsNow) {
  ConfiguredContext run;
  // The rows run in order on one context, so each starts from what the row before left behind. The
  // detail category does not bring in its plain one: with only DEBUG_DNS_DETAIL set, DEBUG_DNS
  // stays hidden.
  struct Step {
    int mask;
    DebugCategory asked;
    bool shown;
  } steps[] = {
      {0, DEBUG_DNS_DETAIL, false},
      {DEBUG_DNS_DETAIL, DEBUG_DNS_DETAIL, true},
      {0, DEBUG_DNS_DETAIL, false},
      {DEBUG_DNS_DETAIL, DEBUG_DNS, false},
      {DEBUG_DNS | DEBUG_DNS_DETAIL, DEBUG_DNS, true},
      {DEBUG_DNS, DEBUG_ALWAYS, true},
      {0, DEBUG_ALWAYS, true},
  };
  for (const Step& step : steps) {
    run.config.verbose = step.mask;
    EXPECT_EQ(debug_stream(run.ctx(), step.asked) != nullptr, step.shown)
        << "mask " << step.mask << ", category " << step.asked;
  }
}

TEST(DebugStream, LinesAreWholeAndOptionallyTimeStamped) {
  ConfiguredContext run;
  run.config.verbose = DEBUG_ERRORS;
  {
    // Lives in a block of its own, so standard output is restored before the second capture starts
    // with an empty buffer.
    CapturedStdout out;
    write_debug_line(run.ctx(), DEBUG_ERRORS, "plain\n");
    write_debug_line(run.ctx(), DEBUG_NETWORK, "hidden\n");
    EXPECT_EQ(out.text(), "plain\n");
  }
  run.config.verbose = DEBUG_ERRORS | DEBUG_TIMESTAMPS;
  CapturedStdout out;
  write_debug_line(run.ctx(), DEBUG_ERRORS, "stamped\n");
  // The stamp is the current time, so only its length and surroundings can be checked: bracket 1,
  // stamp 20, "]: " 3 and "stamped\n" 8, which makes 32.
  std::string text = out.text();
  // "[07/Mar/2004 14:05:09]: stamped\n"
  ASSERT_EQ(text.size(), 1 + 20 + 3 + 8u);
  EXPECT_EQ(text[0], '[');
  EXPECT_EQ(text.substr(21), "]: stamped\n");
}

TEST(DebugFile, NeverWritesThroughALink) {
  ConfiguredContext run;
  const char* shared = "/tmp/LogAnalysisDebug.txt";
  // The path is fixed and outlives a run, and symlink fails on an existing name, so a leftover
  // must go first. The result is ignored because there may be none.
  unlink(shared);
  write_whole_file(run.path("victim"), "precious");
  ASSERT_EQ(symlink(run.path("victim").c_str(), shared), 0);
  std::ostream* stream = open_debug_file(run.ctx());
  ASSERT_NE(stream, nullptr);
  *stream << "line\n" << std::flush;
  // The stream belongs to the caller.
  delete stream;
  EXPECT_EQ(read_whole_file(run.path("victim")), "precious");
  // The link itself has been replaced by a regular file, which begins with a heading that
  // open_debug_file writes.
  EXPECT_FALSE(fs::is_symlink(shared));
  EXPECT_EQ(read_whole_file(shared), "Log Analysis debugging output:\nline\n");
  unlink(shared);
}

TEST(VersionAndPlatform, Texts) {
  sstring text;
  version_text(text);
  EXPECT_EQ(text, "6.3.11");
  // Each call replaces the whole text, so nothing of the version remains. With true, the system's
  // details follow in brackets, on one line.
  platform_description(text, false);
  EXPECT_EQ(text, "UNIX/Other");
  platform_description(text, true);
  EXPECT_TRUE(text.starts_with("UNIX/Other (Linux ")) << text;
  EXPECT_TRUE(text.ends_with(")"));
  EXPECT_FALSE(text.contains('\n'));
}
