// The configuration language and its files: tokens, directives, the entry forms
// of list files, profiles loaded by name or path, names from requests, saving
// a profile, and the page of an expired session.
#include "config/read_config_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_defaults.h"
#include "config/config_writer.h"
#include "configured_context.h"
#include "config/text_expander.h"
#include "core/globals_struct.h"
#include "core/page_buffer.h"
#include "import/search_engine_lists.h"
#include "web/expired_profile_page.h"
#include "config/database_settings.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "web/response_record.h"

namespace {

// A unit of work with every option registered and a scratch LogAnalysisInfo.
class ConfigTextTest : public testing::Test {
 protected:
  // The hooks are global and hand finished list entries to the modules that keep them. A list
  // whose hook is empty is refused with an error, so a test that needs another one, such as the
  // scheduler's, installs it itself. The DefaultConfig pathname is saved because it is also held
  // outside the context and has to be put back.
  void SetUp() override {
    config_interpreter_hooks.add_search_engine = add_search_engine_entry;
    config_interpreter_hooks.add_agent_substring = add_agent_substring_entry;
    register_all_config_commands(ctx);
    ASSERT_FALSE(ctx->error_pending);
    saved_default_config = get_default_config_pathname();
  }
  // Clears every hook, including one that a single test installed, so that the next test starts
  // with only those of SetUp. The LogAnalysisInfo folder is not restored here; a test that changes
  // it must do so.
  void TearDown() override {
    config_interpreter_hooks = ConfigInterpreterHooks();
    set_default_config_pathname(saved_default_config);
    reset_error_state(ctx);
  }

  // The pending error as a user reads it, which is then cleared; "" when none.
  std::string message() {
    if (!ctx->error_pending) return "";
    return take_message(ctx);
  }
  std::string option(const char* long_name) { return get_string_option(ctx, long_name, 0); }
  std::string info(const std::string& name) { return run.path(name); }
  // Creates the parent folders as well, so a test can name Configs/p or db/info without preparing
  // them.
  void write_file(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(info(name)).parent_path());
    write_whole_file(info(name), text);
  }
  // The tokens of text, read back from the spider list, which takes them two by
  // two; a leading "~" token pads an odd count.
  std::vector<std::string> tokens_of(const char* text, size_t count) {
    // The spider list refuses an odd last token, so one is put in front. For x '' y the text
    // becomes ~ x '' y, read as the entries (~, x) and (empty, y), and the first token is dropped
    // again below.
    std::string padded = count % 2 ? std::string("~ ") + text : text;
    std::vector<AgentSubstringEntry>& spiders = search_engine_lists_of(ctx)->spiders;
    run_config_chars(ctx, padded.c_str(), "t", CONFIG_MODE_SPIDERS);
    std::vector<std::string> tokens;
    for (const AgentSubstringEntry& entry : spiders) {
      tokens.push_back(entry.name.c_str());
      tokens.push_back(entry.substring.c_str());
    }
    // When the run failed there may be no entries, and erasing from an empty vector is undefined;
    // the check lets the caller's comparison report the failure.
    if (count % 2 && !tokens.empty()) tokens.erase(tokens.begin());
    // Runs append to this list, so entries left here would turn up in front of the next case's
    // tokens.
    spiders.clear();
    return tokens;
  }

  ConfiguredContext run;
  // Taken from run, which therefore has to be declared before it.
  thread_struct* ctx = run.ctx();
  sstring saved_default_config;
};

TEST_F(ConfigTextTest, TokenizerCutsQuotesCommentsAndCharacterCodes) {
  // A quote may open inside a word, but the closing one ends the token: a'b c'd gives "ab c" and
  // then "d". The other kind of quote is plain text inside a quoted part. A character code is &
  // with three digits and an optional semicolon; its result is literal, so &034 neither opens nor
  // closes a quote, and &0ab stays as written.
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"a'b c'd", {"ab c", "d"}},
      {"'it''s'", {"it", "s"}},
      {"x '' y", {"x", "", "y"}},
      {"  \n\n\t a   b \r\n", {"a", "b"}},
      {"web_server_port 8987 # port", {"web_server_port", "8987"}},
      {"a # one\n# two\rb", {"a", "b"}},
      {"'a # b' \"it's\"", {"a # b", "it's"}},
      {"x&034y", {"x\"y"}},
      {"a&032;b", {"a b"}},
      {"'q&039;'", {"q'"}},
      {"&0ab", {"&0ab"}},
      {"x &065", {"x", "A"}},
      {"%22name%22 %2541", {"\"name\"", "%41"}},
      {"back\\slash", {"back\\slash"}},
      // Runs of plain bytes ending at the end of the text, a quote, a code
      // and a line end, inside and outside quotes.
      {"abc", {"abc"}},
      {"'abc'", {"abc"}},
      {"word'quoted part'tail", {"wordquoted part", "tail"}},
      {"ab&065cd&066", {"abAcdB"}},
      {"'two\nlines' z", {"two\nlines", "z"}},
      {"\"it's\"'say \"hi\"'", {"it's", "say \"hi\""}},
  };
  // Percent codes are decoded in a single pass: %2541 becomes %41 and is not decoded again to A.
  for (const Case& c : cases) {
    EXPECT_EQ(tokens_of(c.text, c.tokens.size()), c.tokens) << c.text;
    EXPECT_EQ(message(), "") << c.text;
  }
}

TEST_F(ConfigTextTest, UnterminatedQuoteNamesTheLineWhereItOpened) {
  std::string text = "a b\nc d\n'e f\n";
  for (int i = 0; i < 37; i++) text += "g h\n";
  run_config_chars(ctx, text.c_str(), "p", CONFIG_MODE_SPIDERS);
  EXPECT_EQ(message(), "Unterminated quote in p at line 3");
  // The first two lines are complete entries. An empty list therefore means that the whole text is
  // cut into tokens before the first entry is taken.
  EXPECT_TRUE(search_engine_lists_of(ctx)->spiders.empty());  // nothing interpreted
}

TEST_F(ConfigTextTest, LinesInsideQuotesAreCounted) {
  run_config_chars(ctx, "'a\nb' c\n'd e\n'\n'f g", "p", CONFIG_MODE_SPIDERS);
  EXPECT_EQ(message(), "Unterminated quote in p at line 5");
}

TEST_F(ConfigTextTest, LongTokenGrowsTheBufferOnce) {
  std::string value(200000, 'v');
  run_config_chars(ctx, ("n '" + value + "'").c_str(), "t", CONFIG_MODE_SPIDERS);
  ASSERT_EQ(search_engine_lists_of(ctx)->spiders.size(), 1u);
  EXPECT_EQ(search_engine_lists_of(ctx)->spiders[0].substring.c_str(), value);
  // The buffer belongs to the thread record and keeps its grown size after the run, so it can be
  // read here.
  EXPECT_GE(ctx->token_buffer_size, 200000);
  search_engine_lists_of(ctx)->spiders.clear();
}

TEST_F(ConfigTextTest, IfRunsOrSkipsItsBlock) {
  struct Case {
    const char* level;
    const char* format;
  } cases[] = {{"high", "inside"}, {"low", "before"}};
  for (const Case& c : cases) {
    // The level is set by the short name dl, but $if must use the long name detail_level; the
    // short one is an unknown variable there.
    run_config_text(ctx, sstring("dl ") + c.level, "t", CONFIG_MODE_INTERNAL);
    // The format is set before the test as well, so a skipped block shows as "before" and not as
    // whatever the previous row left.
    run_config_chars(ctx, "lff before $if detail_level == high lff inside $endif", "t",
                     CONFIG_MODE_INTERNAL);
    EXPECT_EQ(message(), "") << c.level;
    EXPECT_EQ(option("log_file_format"), c.format) << c.level;
  }
  // A false test skips to the first $endif: blocks do not nest.
  run_config_chars(ctx, "$if detail_level == high $if dl == low $endif lff outer $endif", "t", 0);
  // The level is still low from the last row. Skipping passes over the inner $if, whose short name
  // would be an error if it were read, and stops at the first $endif. The command after it runs,
  // and the $endif left over raises nothing.
  EXPECT_EQ(message(), "");
  EXPECT_EQ(option("log_file_format"), "outer");
}

TEST_F(ConfigTextTest, DirectiveErrorsAreReported) {
  // A false test has to find its $endif: in the fourth row the skipping reaches the end of the
  // text instead. A $notsupported without a feature name reports its error in the same words,
  // although no $if is involved.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"$if dl == high", "Unknown variable \"dl\" in $if construct"},
      {"$if detail_level = high", "Only == is allowed as an $if operator; found operator ="},
      {"$if detail_level ==", "Unexpected end of configuration in $if construct"},
      {"$if detail_level == other lff x", "Unexpected end of configuration in $if construct"},
      {"$notsupported", "Unexpected end of configuration in $if construct"},
  };
  for (const Case& c : cases) {
    run_config_chars(ctx, c.text, "t", CONFIG_MODE_PROFILE);
    EXPECT_EQ(message(), c.message) << c.text;
  }
}

// A request could otherwise test a password option against guesses: the
// answer showed in which error followed.
TEST_F(ConfigTextTest, DirectiveInRequestTextIsRefused) {
  struct Case {
    const char* text;
    ConfigMode mode;
    const char* message;
  } cases[] = {
      {"$if command_line_password == guess lff x $endif", CONFIG_MODE_CGI_QUERY,
       "The directive $if is not allowed in r: only profiles and the command line may use it."},
      {"$if command_line_password == \"\" lff x $endif", CONFIG_MODE_POSTED_FORM,
       "The directive $if is not allowed in r: only profiles and the command line may use it."},
      {"cm y $notsupported hits", CONFIG_MODE_CGI_QUERY,
       "The directive $notsupported is not allowed in r: only profiles and the command line may "
       "use it."},
      {"$if command_line_password == \"\" lff z $endif", CONFIG_MODE_COMMAND_LINE, ""},
  };
  for (const Case& c : cases) {
    // The text is named r, and the refusals repeat that name.
    run_config_chars(ctx, c.text, "r", c.mode);
    EXPECT_EQ(message(), c.message) << c.text;
  }
  // Only the command-line row writes z; a refused row that ran its block would have written x.
  EXPECT_EQ(option("log_file_format"), "z");
  EXPECT_TRUE(ctx->globals->unsupported_features.empty());
}

TEST_F(ConfigTextTest, DetailLevelsAndUnsupportedFeaturesAreCollected) {
  std::vector<sstring> levels;
  // The globals keep just a pointer to this local vector, so it is set back to null right after
  // the run, before any check can leave the test.
  ctx->globals->detail_level_collector = &levels;
  run_config_chars(ctx, "$notsupported hits $if detail_level == high $endif", "t", 0);
  ctx->globals->detail_level_collector = nullptr;
  EXPECT_EQ(message(), "");
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0], "high");
  EXPECT_EQ(ctx->globals->unsupported_features[sstring("hits")], "true");
  run_config_chars(ctx, "cm x", "t", 0);
  EXPECT_TRUE(ctx->globals->unsupported_features.empty());  // each text starts afresh
}

TEST_F(ConfigTextTest, SearchEngineSpiderAndWormEntries) {
  // The mode decides how tokens are grouped. A search engine takes three: name, URL substring and
  // regular expression. A spider or a worm takes two. The quotes keep the brackets and the
  // ampersand of the expression in one token.
  run_config_chars(ctx, "Google google. 'q=([^&]*)' Bing bing.com q=(.*)", "SearchEngines",
                   CONFIG_MODE_SEARCH_ENGINES);
  run_config_chars(ctx, "Googlebot googlebot", "Spiders", CONFIG_MODE_SPIDERS);
  run_config_chars(ctx, "Nimda root.exe", "Worms", CONFIG_MODE_WORMS);
  EXPECT_EQ(message(), "");
  ASSERT_EQ(search_engine_lists_of(ctx)->search_engines.size(), 2u);
  EXPECT_EQ(search_engine_lists_of(ctx)->search_engines[1]->url_substring, "bing.com");
  EXPECT_EQ(search_engine_lists_of(ctx)->spiders.at(0).substring, "googlebot");
  EXPECT_EQ(search_engine_lists_of(ctx)->worms.at(0).name, "Nimda");

  // All rows but the second end in the middle of an entry, and the error names what is missing and
  // for whom. The second is complete, but its open parenthesis keeps the expression from
  // compiling.
  struct Case {
    const char* text;
    ConfigMode mode;
    const char* message;
  } cases[] = {
      {"Lone lone.", CONFIG_MODE_SEARCH_ENGINES,
       "Missing search engine regular expression for search engine Lone"},
      {"Bad bad. '(unclosed'", CONFIG_MODE_SEARCH_ENGINES,
       "Unable to compile the regular expression \"(unclosed\" of search engine Bad"},
      {"Crawler", CONFIG_MODE_SPIDERS, "Missing spider substring for spider Crawler"},
      {"Code", CONFIG_MODE_WORMS, "Missing regular expression value for worm Code"},
      {"name", CONFIG_MODE_DATABASE_INFO,
       "Expected value for language module variable name; found end of module instead."},
  };
  for (const Case& c : cases) {
    run_config_chars(ctx, c.text, "t", c.mode);
    EXPECT_EQ(message(), c.message) << c.text;
  }
  // Still Google and Bing only: an incomplete entry, or one whose expression fails to compile, is
  // not added.
  EXPECT_EQ(search_engine_lists_of(ctx)->search_engines.size(), 2u);
  search_engine_lists_of(ctx)->search_engines.clear();
  search_engine_lists_of(ctx)->spiders.clear();
  search_engine_lists_of(ctx)->worms.clear();
}

TEST_F(ConfigTextTest, DatabaseInfoFileRestoresSavedValues) {
  // The quotes keep both file names in one value; without them b.log would be taken for the name
  // of the next setting.
  run_config_chars(ctx, "all_hosts_are_fully_qualified t processed_filenames 'a.log b.log'",
                   "info", CONFIG_MODE_DATABASE_INFO);
  EXPECT_EQ(message(), "");
  EXPECT_EQ(database_settings_of(ctx)->processed_filenames, "a.log b.log");
  // List files need no configuration record.
  thread_struct* bare = test_context();
  ASSERT_EQ(bare->config, nullptr);
  write_file("db/info", "processed_filenames c.log\n");
  load_config_file(bare, sstring(info("db/info").c_str()), CONFIG_MODE_DATABASE_INFO);
  EXPECT_FALSE(bare->error_pending);
  EXPECT_EQ(database_settings_of(bare)->processed_filenames, "c.log");
  database_settings_of(bare)->processed_filenames = "";
  reset_error_state(bare);
}

// The hook is handed only the thread record and the entry, so what it receives is collected
// outside the test. It outlives the test, which is why it is cleared before entries are counted.
std::vector<ScheduleEntry> scheduled;
void record_schedule_entry(thread_struct*, const ScheduleEntry& entry) {
  scheduled.push_back(entry);
}

TEST_F(ConfigTextTest, ScheduleEntriesGoToTheScheduler) {
  // After the profile and the action come five time fields and a display word. The second entry
  // gives the times 3, 2, 15, 4 and 30 in that order, and collapsed sets expanded to 0.
  const char* text = "scheduled p1 update_database * * * * * expanded "
                     "scheduled p2 build_database 3 2 15 4 30 collapsed";
  // No scheduler hook is installed yet, so the entries must be reported as not handled instead of
  // being dropped silently.
  run_config_chars(ctx, text, "schedule", CONFIG_MODE_SCHEDULE);
  EXPECT_EQ(message(),
            "\"scheduled actions\" in schedule cannot be handled: the part of the engine that "
            "keeps it is not available.");
  config_interpreter_hooks.add_scheduled_item = record_schedule_entry;
  scheduled.clear();
  run_config_chars(ctx, text, "schedule", CONFIG_MODE_SCHEDULE);
  EXPECT_EQ(message(), "");
  ASSERT_EQ(scheduled.size(), 2u);
  const ScheduleEntry& any = scheduled[0];
  EXPECT_EQ(any.profile, "p1");
  EXPECT_EQ(any.action, "update_database");
  for (const sstring& field : any.times) EXPECT_EQ(field, "*");
  EXPECT_EQ(any.expanded, 1);
  const ScheduleEntry& fixed = scheduled[1];
  const char* const written[5] = {"3", "2", "15", "4", "30"};
  for (int field = 0; field < 5; field++) EXPECT_EQ(fixed.times[field], written[field]) << field;
  EXPECT_EQ(fixed.expanded, 0);
  // Only two of the five time fields are given; an entry cut short has to be an error.
  run_config_chars(ctx, "scheduled p3 update_database * *", "schedule", CONFIG_MODE_SCHEDULE);
  EXPECT_NE(message(), "");
}

TEST_F(ConfigTextTest, ListsWithoutTheirModuleAreRefused) {
  run_config_chars(ctx, "rewrite x", "rules", CONFIG_MODE_REWRITE_RULES);
  EXPECT_EQ(message(),
            "\"rewrite rules\" in rules cannot be handled: the part of the engine that keeps "
            "it is not available.");
  ctx->config->converting_older_layout = 0;
}

TEST_F(ConfigTextTest, ProfilesAreFoundInConfigsThenBookmarks) {
  write_file("Configs/myprofile", "lff fromconfigs\n");
  write_file("Bookmarks/marked", "lff frombookmarks\n");
  load_config_file(ctx, "myprofile", CONFIG_MODE_PROFILE);
  EXPECT_EQ(option("log_file_format"), "fromconfigs");
  load_config_file(ctx, "marked", CONFIG_MODE_PROFILE);
  EXPECT_EQ(option("log_file_format"), "frombookmarks");
  // A full path is opened directly. The format was changed by the marked profile in between, so
  // seeing fromconfigs again shows that the file was read anew.
  load_config_file(ctx, sstring(info("Configs/myprofile").c_str()), CONFIG_MODE_PROFILE);
  EXPECT_EQ(option("log_file_format"), "fromconfigs");
  EXPECT_EQ(message(), "");
  // Neither the empty name nor ccstartup has a file here, yet both pass without an error, unlike
  // nosuch below.
  load_config_file(ctx, "", CONFIG_MODE_PROFILE);
  load_config_file(ctx, "ccstartup", CONFIG_MODE_PROFILE);
  EXPECT_EQ(message(), "");

  load_config_file(ctx, "nosuch", CONFIG_MODE_PROFILE);
  EXPECT_EQ(message(), "Configuration file nosuch does not exist");
  std::filesystem::create_directories(info("Configs/folder"));
  load_config_file(ctx, "folder", CONFIG_MODE_PROFILE);
  EXPECT_EQ(message().rfind("A configuration file was expected at " + info("Configs/folder"), 0),
            0u);
  // The name is used as it is: whoever read it decoded it already.
  write_file("Configs/a%41b", "lff percent\n");
  // %41 is the code for A, so a decoding loader would look for aAb and miss the file.
  load_config_file(ctx, "a%41b", CONFIG_MODE_PROFILE);
  EXPECT_EQ(message(), "");
  EXPECT_EQ(option("log_file_format"), "percent");
  // The opposite check: %6D is the code for m, and myprofile does exist, so the error shows that
  // the name was not decoded.
  load_config_file(ctx, "%6Dyprofile", CONFIG_MODE_PROFILE);
  EXPECT_EQ(message(), "Configuration file %6Dyprofile does not exist");
  // A read that fails after the open is an error, not the end of the file.
  load_config_file(ctx, "/proc/self/mem", CONFIG_MODE_PROFILE);
  // On Linux this file can be opened, but reading at address 0 fails because nothing is mapped
  // there, which gives a read error after a successful open.
  EXPECT_EQ(message(), "Unable to read file /proc/self/mem: Input/output error");
}

TEST_F(ConfigTextTest, LargeFilesAreReadWhole) {
  for (size_t size : {500000u, 1200000u}) {
    std::string tail = "\nlff whole\n";
    // The file is exactly size bytes: one for #, then the filler, then the 11 of the tail. The
    // filler is a comment, so the only command stands in the last line and is lost if reading
    // stops early.
    write_file("Configs/big", "#" + std::string(size - 1 - tail.size(), 'x') + tail);
    // Removes the value that the first size left, which would otherwise let the second pass
    // without being read.
    run_config_chars(ctx, "lff none", "t", 0);
    load_config_file(ctx, "big", CONFIG_MODE_PROFILE);
    EXPECT_EQ(message(), "") << size;
    EXPECT_EQ(option("log_file_format"), "whole") << size;
  }
}

TEST_F(ConfigTextTest, CommandLineLoadsAProfileAtOnce) {
  write_file("Configs/p", "lff fromprofile cm fromprofile\n");
  // The profile is loaded where rfcf stands, so the words after it win: cm ends as overridden,
  // while lff keeps the profile's value.
  run_config_chars(ctx, "rfcf p cm overridden", "command line", CONFIG_MODE_COMMAND_LINE);
  EXPECT_EQ(message(), "");
  EXPECT_EQ(option("log_file_format"), "fromprofile");
  EXPECT_EQ(option("configuration_mode"), "overridden");
  EXPECT_EQ(option("read_from_config_file"), "p");
  // An internal text only records the name.
  run_config_chars(ctx, "lff none rfcf p", "t", CONFIG_MODE_INTERNAL);
  EXPECT_EQ(option("log_file_format"), "none");
  run_config_chars(ctx, "-rfcf", "command line", CONFIG_MODE_COMMAND_LINE);
  EXPECT_EQ(message(), "Unexpected end of configuration");
}

// The action is the run's: a profile that stores none (the empty line every
// profile written without an action holds) leaves it, whichever way it is
// loaded; a profile that stores one sets it.
TEST_F(ConfigTextTest, AProfileThatStoresNoActionLeavesTheRunsAction) {
  const struct {
    const char* label;
    const char* profile;
    const char* run;  // the run's words, in order
    ConfigMode mode;
    const char* action;
  } cases[] = {
      {"written profile after the action", "configuration_mode \"\"\n", "cm cd rfcf p",
       CONFIG_MODE_COMMAND_LINE, "cd"},
      {"written profile in a request", "configuration_mode \"\"\n", "cm vs rfcf p",
       CONFIG_MODE_CGI_QUERY, "vs"},
      {"profile without the line", "lff x\n", "cm vs rfcf p", CONFIG_MODE_COMMAND_LINE, "vs"},
      {"profile that stores an action", "cm vs\n", "cm cd rfcf p", CONFIG_MODE_COMMAND_LINE, "vs"},
      {"action after the profile", "cm vs\n", "rfcf p cm cd", CONFIG_MODE_COMMAND_LINE, "cd"},
      {"no action at all", "configuration_mode \"\"\n", "rfcf p", CONFIG_MODE_COMMAND_LINE, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file("Configs/p", c.profile);
    // All rows share one context. Without this the last row, which has no action, would still find
    // the one set by the row before it.
    run_config_chars(ctx, "cm \"\"", "t", CONFIG_MODE_INTERNAL);
    run_config_chars(ctx, c.run, "words", c.mode);
    EXPECT_EQ(message(), "");
    EXPECT_EQ(option("configuration_mode"), c.action);
    // The action is kept twice, as option text and as the entry looked up from that text; loading
    // a profile must leave the two in step.
    EXPECT_EQ(ctx->config->action, find_config_action(c.action));
  }
  // A profile a row loads by its name, as the form dispatcher does.
  run_config_chars(ctx, "cm vs", "t", CONFIG_MODE_INTERNAL);
  write_file("Configs/p", "configuration_mode \"\"\n");
  load_request_config_file(ctx, "p", CONFIG_MODE_PROFILE);
  EXPECT_EQ(message(), "");
  EXPECT_EQ(option("configuration_mode"), "vs");
}

TEST_F(ConfigTextTest, CommandLineSettlesTheFolderBeforeTheProfile) {
  ScratchDir other;
  std::filesystem::create_directories(other.file("Configs"));
  write_whole_file(other.file("Configs/q"), "lff elsewhere\n");
  sstring saved = get_log_analysis_info_dir();
  // The flag has to be 0 for the folder to be open to change; once it is 1 the lookup does
  // nothing.
  ScopedValue<int> settled(process_record().log_analysis_info_settled, 0);
  // The profile q exists only below the folder that laid names. Finding it shows that the folder
  // takes effect before rfcf looks for its file; settling it at the end of the text would be too
  // late.
  run_config_text(ctx, sstring("laid ") + other.path().c_str() + " rfcf q", "command line",
                  CONFIG_MODE_COMMAND_LINE);
  EXPECT_EQ(get_log_analysis_info_dir(), sstring(other.path().c_str()) + "/");
  EXPECT_EQ(process_record().log_analysis_info_settled, 1);
  // Put back here because TearDown restores only the DefaultConfig pathname, and before the last
  // checks so that a failure there cannot leave the other folder set.
  set_log_analysis_info_dir(saved);
  EXPECT_EQ(message(), "");
  EXPECT_EQ(option("log_file_format"), "elsewhere");
}

TEST_F(ConfigTextTest, RequestNamesStayInsideTheProfileFolders) {
  write_file("Configs/name", "lff fromrequest\n");
  // Decoding %22 leaves real quote characters in the token, as the tokenizer test shows; for a
  // request they are then taken off the name.
  run_config_chars(ctx, "rfcf %22name%22", "CGI command line", CONFIG_MODE_CGI_QUERY);
  EXPECT_EQ(message(), "");
  EXPECT_EQ(option("log_file_format"), "fromrequest");

  write_file("secret", "lff secret\n");
  // The link has a plain name inside Configs but leads to a file outside it, so looking for
  // dividers in the name is not enough. It has to be refused like the others.
  std::filesystem::create_symlink(info("secret"), info("Configs/link"));
  const char* refused[] = {
      "rfcf ../secret", "rfcf /etc/passwd", "rfcf sub/dir/x", "rfcf %2e%2e%2fsecret", "rfcf link",
  };
  for (const char* text : refused) {
    run_config_chars(ctx, text, "CGI command line", CONFIG_MODE_CGI_QUERY);
    EXPECT_EQ(message().rfind("For security reasons, you may not include directory dividers in "
                              "configuration pathnames specified on the CGI command line",
                              0),
              0u)
        << text;
    EXPECT_EQ(option("log_file_format"), "fromrequest") << text;
  }
  // The token is decoded once, and that is the name: what is left of an
  // encoding names a file of Configs by those very characters.
  const struct {
    const char* text;
    const char* name;
  } literal[] = {
      {"rfcf %252e%252e%252fsecret", "%2e%2e%2fsecret"},
      {"rfcf %25252e%25252e%25252fsecret", "%252e%252e%252fsecret"},
      {"rfcf %252Fetc%252Fpasswd", "%2Fetc%2Fpasswd"},
  };
  // For %252e the token becomes %2e, which is already the final name. A second decoding would turn
  // it into a dot and make the first row's name ../secret. The first run expects a missing file of
  // that literal name.
  for (const auto& c : literal) {
    run_config_chars(ctx, c.text, "CGI command line", CONFIG_MODE_CGI_QUERY);
    EXPECT_EQ(message(), std::string("Configuration file ") + c.name + " does not exist") << c.text;
    EXPECT_EQ(option("log_file_format"), "fromrequest") << c.text;
    // With a file of exactly these characters in Configs the same text must load it, which
    // confirms which name was looked up.
    write_file(std::string("Configs/") + c.name, "lff literal\n");
    run_config_chars(ctx, c.text, "CGI command line", CONFIG_MODE_CGI_QUERY);
    EXPECT_EQ(message(), "") << c.text;
    EXPECT_EQ(option("log_file_format"), "literal") << c.text;
    // Sets the format back to fromrequest, because the next row checks that its first run leaves
    // that value alone.
    run_config_chars(ctx, "rfcf %22name%22", "CGI command line", CONFIG_MODE_CGI_QUERY);
  }
  // A command-line text run for a request names profiles the same way.
  RequestTextScope request(ctx, true);
  run_config_chars(ctx, "rfcf ../secret", "command line", CONFIG_MODE_COMMAND_LINE);
  EXPECT_NE(message(), "");
  EXPECT_EQ(option("log_file_format"), "fromrequest");
}

TEST_F(ConfigTextTest, CgiPathCheck) {
  sstring folder = get_log_analysis_info_dir();
  // Accepted are a bare name, files in Configs, temporary profiles below TempConfigs, and
  // DefaultConfig itself.
  const sstring accepted[] = {"x", folder + "Configs/x", folder + "TempConfigs/1/h/x",
                              folder + "DefaultConfig"};
  for (const sstring& path : accepted) {
    check_cgi_config_path(ctx, path);
    EXPECT_EQ(message(), "") << path;
  }
  // Configs/../x starts with an accepted folder but climbs out of it, and ..x is refused although
  // it holds no divider. A path into Bookmarks is refused too, even though a profile there can be
  // loaded by its name.
  const sstring refused[] = {"../x", "/etc/passwd", "sub/dir/x", folder + "Configs/../x",
                             folder + "Bookmarks/x", "..x"};
  for (const sstring& path : refused) {
    check_cgi_config_path(ctx, path);
    EXPECT_NE(message(), "") << path;
  }
}

TEST_F(ConfigTextTest, ExpiredSessionPageEscapesTheProfileName) {
  // SetUp leaves this hook empty; with it in place, a missing file below TempConfigs produces the
  // page instead of a missing-file error.
  config_interpreter_hooks.write_expired_temp_config_page = write_expired_temp_config_page;
  PageBuffer page(ctx, 100);
  // The page is written to this local buffer so that it can be examined. The pointer is cleared
  // right after the load, since it would dangle once the buffer is gone.
  response_record(ctx).capture_buffer = &page;
  sstring path = get_log_analysis_info_dir() + "TempConfigs/1/host/<b>\"a&b";
  load_config_file(ctx, path, CONFIG_MODE_PROFILE);
  response_record(ctx).capture_buffer = nullptr;
  // The page ends the run by leaving a pending error with this text, although nothing failed; the
  // rest of the configuration must not run.
  EXPECT_EQ(message(), "No error -- exit");
  std::string html = page.text();
  EXPECT_NE(html.find("<title>Page settings removed</title>"), std::string::npos) << html;
  // The form sends the profile name back as rfcf. The name holds a tag, a quote and an ampersand,
  // and each must arrive escaped or it would end the attribute or become markup.
  EXPECT_NE(html.find("<input name=rfcf type=\"hidden\" value=\"&lt;b&gt;&quot;a&amp;b\">"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
  EXPECT_NE(html.find("value=\"View Statistics\""), std::string::npos) << html;
}

// Without the web layer's page a missing temporary profile is a missing file.
TEST_F(ConfigTextTest, ExpiredSessionWithoutThePageIsAMissingFile) {
  sstring path = get_log_analysis_info_dir() + "TempConfigs/1/host/gone";
  load_config_file(ctx, path, CONFIG_MODE_PROFILE);
  // Kept in a variable because reading the message clears it; a second call would return an empty
  // text.
  std::string text = message();
  EXPECT_NE(text.find("gone"), std::string::npos) << text;
  EXPECT_EQ(text.find("No error -- exit"), std::string::npos) << text;
}

TEST_F(ConfigTextTest, SavedProfileReplacesTheOldFileWhole) {
  // In browser mode a path may come from a request and is checked before writing. The last case
  // below turns the mode off to reach the file system's own error.
  response_record(&run.globals).browser_mode = 1;
  std::string folder = info("TempConfigs/1/h");
  std::filesystem::create_directories(folder);
  sstring path(info("TempConfigs/1/h/p").c_str());
  write_whole_file(path.c_str(), "old");
  run_config_chars(ctx, "lff 'saved value' cm x", "t", 0);
  (void)write_config_file(ctx, path, WizardPosition());
  EXPECT_EQ(message(), "");
  sstring expected;
  // The file must equal the text built directly with the settings of a temporary profile: no
  // comments, temporary on, not a bookmark.
  write_config_text(ctx, false, false, true, false, expected);
  EXPECT_EQ(read_whole_file(path.c_str()), expected.c_str());
  EXPECT_NE(read_whole_file(path.c_str()).find("lff \"saved value\""), std::string::npos);
  size_t files = 0;
  for (auto& entry : std::filesystem::directory_iterator(folder)) files += entry.exists();
  EXPECT_EQ(files, 1u);  // no temporary file left behind

  // A plain name goes into Configs.
  (void)write_config_file(ctx, "plain", WizardPosition());
  EXPECT_EQ(message(), "");
  EXPECT_TRUE(std::filesystem::exists(info("Configs/plain")));

  (void)write_config_file(ctx, "name ", WizardPosition());
  EXPECT_EQ(message(), "A configuration name cannot end with a space character");
  // In a browser run the name may come from the request.
  for (const std::string& name : {info("Configs/../outside"), info("outside")}) {
    (void)write_config_file(ctx, sstring(name.c_str()), WizardPosition());
    EXPECT_NE(message(), "") << name;
    // Both names lead to the same file directly below LogAnalysisInfo, one through Configs/.. and
    // one plainly, so this one check serves for both.
    EXPECT_FALSE(std::filesystem::exists(info("outside"))) << name;
  }
  (void)write_config_file(ctx, sstring(info("NoFolder/p").c_str()), WizardPosition());
  EXPECT_NE(message(), "");
  response_record(&run.globals).browser_mode = 0;
  (void)write_config_file(ctx, sstring(info("NoFolder/p").c_str()), WizardPosition());
  // Outside browser mode the path is tried as given, and the message carries the system's reason
  // for the missing folder. Only its beginning is compared.
  EXPECT_EQ(message().rfind("Unable to create file " + info("NoFolder/p") +
                                ": No such file or directory.",
                            0),
            0u);
}

// A written profile stores the wizard position its writer gives as the
// options interview and interview_page, whatever the options hold: the file
// is the text of the configuration with its options at that position. The
// options themselves keep their values, also when the write fails.
TEST_F(ConfigTextTest, ASavedProfileStoresTheWizardPositionItIsGiven) {
  response_record(&run.globals).browser_mode = 1;
  std::filesystem::create_directories(info("TempConfigs/1/h"));
  std::filesystem::create_directories(info("Bookmarks"));
  using Writer = std::string (*)(thread_struct* ctx, const WizardPosition& position,
                                 const std::string& folder);
  // Each row pairs a writing function with the settings its file's text is built from. The
  // function returns the path because the name of a bookmark is chosen during the call.
  struct Case {
    const char* label;
    WizardPosition position;
    Writer write;  // the path written
    bool comments, temporary, bookmark;
  } cases[] = {
      {"temporary profile", {"createconfig", "lp"},
       [](thread_struct* ctx, const WizardPosition& at, const std::string& folder) {
         std::string path = folder + "TempConfigs/1/h/p";
         EXPECT_TRUE(write_config_file(ctx, sstring(path.c_str()), at));
         return path;
       },
       false, true, false},
      {"profile in Configs, outside any wizard", {},
       [](thread_struct* ctx, const WizardPosition& at, const std::string& folder) {
         EXPECT_TRUE(write_config_file(ctx, "kept", at));
         return folder + "Configs/kept";
       },
       true, false, false},
      {"new profile", {"quickstart", "done"},
       [](thread_struct* ctx, const WizardPosition& at, const std::string& folder) {
         EXPECT_TRUE(create_config_file(ctx, "created", at));
         return folder + "Configs/created";
       },
       true, false, false},
      {"bookmark", {"saveexisting", "configname"},
       [](thread_struct* ctx, const WizardPosition& at, const std::string& folder) {
         sstring bookmarks((folder + "Bookmarks/").c_str());
         // The numbered writer returns only the file name, so the folder is put in front to get a
         // path that can be read.
         return std::string(bookmarks.c_str()) +
                create_numbered_config_file(ctx, bookmarks, "b", at).c_str();
       },
       true, false, true},
  };
  const char* const kWords = "i 'fromwords' ip 'wordspage'";
  for (const Case& c : cases) {
    // The expected text is made by storing the position in the options themselves. Other words
    // replace it before the file is written, so the two can match only if the writer used the
    // position it was given.
    std::string at = "i '" + std::string(c.position.wizard) + "' ip '" +
                     std::string(c.position.page) + "'";
    run_config_chars(ctx, at.c_str(), "t", 0);
    sstring expected;
    write_config_text(ctx, c.comments, false, c.temporary, c.bookmark, expected);
    run_config_chars(ctx, kWords, "t", 0);
    std::string written = c.write(ctx, c.position, info(""));
    // Fatal, because without a written file the comparisons below would only repeat the same
    // failure.
    ASSERT_EQ(message(), "") << c.label;
    EXPECT_EQ(read_whole_file(written), expected.c_str()) << c.label;
    EXPECT_EQ(option("interview"), "fromwords") << c.label;
    EXPECT_EQ(option("interview_page"), "wordspage") << c.label;
  }
  EXPECT_FALSE(
      write_config_file(ctx, sstring(info("NoFolder/p").c_str()), {"createconfig", "lp"}));
  EXPECT_NE(message(), "");
  EXPECT_EQ(option("interview"), "fromwords");
  EXPECT_EQ(option("interview_page"), "wordspage");
}

// A new profile takes a free name only: a name taken meanwhile keeps its
// file, and the writer is told that it exists, with no temporary file left.
TEST_F(ConfigTextTest, ANewProfileNeverReplacesOne) {
  response_record(&run.globals).browser_mode = 1;
  // The configuration name is written into the file's heading, so the first and the second attempt
  // have different contents and a replaced file would show.
  run_config_chars(ctx, "cn 'first'", "t", 0);
  (void)create_config_file(ctx, "fresh", WizardPosition());
  EXPECT_EQ(message(), "");
  std::string first = read_whole_file(info("Configs/fresh"));
  EXPECT_NE(first.find("# Configuration name: first\n"), std::string::npos) << first;
  run_config_chars(ctx, "cn 'second'", "t", 0);
  (void)create_config_file(ctx, "fresh", WizardPosition());
  EXPECT_EQ(message(),
            "A profile named \"fresh\" exists already; it was left as it is.  Choose another name.");
  EXPECT_EQ(read_whole_file(info("Configs/fresh")), first);
  size_t files = 0;
  for (auto& entry : std::filesystem::directory_iterator(info("Configs"))) files += entry.exists();
  EXPECT_EQ(files, 1u);
}

}  // namespace
