// Command-line words and CGI queries as configuration text, and posted form
// fields as configuration text.
#include "core/globals_struct.h"
#include "engine/read_command_line_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_defaults.h"
#include "config/config_text.h"
#include "config/config_types.h"
#include "configured_context.h"
#include "core/errors.h"
#include "default_options_run.h"
#include "config/init.h"
#include "config/language_module.h"
#include "config/read_config_file.h"
#include "database/field_model.h"
#include "engine/engine_run.h"
#include "stdout_capture.h"
#include "web/request_record.h"
#include "web/response_record.h"

namespace {

// A run of the command line or query given to run(), with every option at its
// built-in default.
class CommandRun : public DefaultOptionsRun {
 public:
  // Runs run_command_line_config; returns the raised text ("" without error),
  // whose first parameter is kept in param1.
  // A browser's request comes to an installation whose administrator password
  // is set, from a visitor who has not logged in.
  std::string run(std::vector<std::string> args, const char* query = "", bool browser = false) {
    if (browser) write_whole_file(path("AdminPassword"), "0123456789abcdef0123456789abcdef");
    set_words(std::move(args));
    request_record(ctx()).query = query;
    response_record(&globals).browser_mode = browser;
    run_command_line_config(ctx());
    param1 = error_param(ctx(), 1);
    return take_raised(ctx());
  }

  std::string param1;

  std::vector<std::string> words() const {
    std::vector<std::string> out;
    for (int i = 0; i < globals.command_line_word_count; i++)
      out.push_back(globals.command_line_words[i]);
    return out;
  }

  std::string option(const char* name) { return get_string_option(ctx(), name, 0); }
  void make_profile(const std::string& name, const std::string& text = "") {
    std::filesystem::create_directories(path("Configs"));
    write_whole_file(path("Configs/" + name), text);
  }

};

using Words = std::vector<std::string>;

}  // namespace

// A command-line argument is the value itself: no byte of it is decoded, only
// the shell-style pairs "\\*", backslash-quote and CR LF are folded, and double
// quotes around the whole argument are dropped.
TEST(RunCommandLineConfig, ArgumentsAreTakenLiterally) {
  struct Case {
    const char* argument;
    const char* value;
  } cases[] = {
      {"100%41", "100%41"},
      {"x&065y", "x&065y"},
      {"100%2541", "100%2541"},
      {"a b", "a b"},
      {"say \\\"hi\\\"", "say \"hi\""},
      {"C:\\logs\\x", "C:\\logs\\x"},
      {"a\r\nb", "a\nb"},
      {"a\nb\rc\td", "a\nb\rc\td"},
      {"x\\*y", "x*y"},
      {"#1 it's \"q\"", "#1 it's \"q\""},
      {"{PRODUCT_NAME} [x] $if", "{PRODUCT_NAME} [x] $if"},
      {" edge ", " edge "},
      {"\"in quotes\"", "in quotes"},
      {"\"\"", ""},
      {"\"x", "\"x"},
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},
      {"", ""},
  };
  for (const Case& c : cases) {
    CommandRun run;
    EXPECT_EQ(run.run({"-ip", c.argument}), "") << c.argument;
    EXPECT_EQ(run.option("interview_page"), c.value) << c.argument;
  }
}

// A request value written as one token reads back unchanged, whatever bytes
// it holds, and never becomes a second command.
TEST(ConfigTokenText, ReadsBackAsOneToken) {
  CommandRun run;
  for (const char* value : {"plain", "", "a b", "x\"; dd \"y", "tab\tand\nline", "50% #1 &032;",
                            "it's", "100%41", "x&065y", "%%41%4", "&1&&2"}) {
    run_config_text(run.ctx(), sstring("ip ") + config_token_text(value), "test",
                    CONFIG_MODE_INTERNAL);
    ASSERT_EQ(take_raised(run.ctx()), "") << value;
    EXPECT_EQ(run.option("interview_page"), value);
  }
}

TEST(RunCommandLineConfig, CommandLineWords) {
  CommandRun run;
  run.make_profile("My Site", "cm vs\n");
  EXPECT_EQ(run.run({"-rfcf", "My Site", "-cm", "ud"}), "");
  EXPECT_EQ(run.words(), (Words{"brindle", "-rfcf", "My Site", "-cm", "ud"}));
  // The command line runs after the preferences too, so its cm wins.
  EXPECT_EQ(run.option("read_from_config_file"), "My Site");
  EXPECT_EQ(run.option("configuration_mode"), "ud");
  EXPECT_STREQ(run.config.configuration_mode.c_str(), "ud");

  CommandRun empty;
  EXPECT_EQ(empty.run({"-ip", "", "-cm", "vs"}), "");
  EXPECT_EQ(empty.option("interview_page"), "");
  EXPECT_EQ(empty.option("configuration_mode"), "vs");

  // An argument is one word, "+" included; only a query splits at "+".
  CommandRun whole;
  EXPECT_NE(whole.run({"a+b", "x\\*y"}), "");  // not options, but words first
  EXPECT_EQ(whole.words(), (Words{"brindle", "a+b", "x*y"}));
}

// The edge examples of a web run, each a query of a run without arguments.
TEST(RunCommandLineConfig, RequestWords) {
  struct Case {
    const char* label;
    const char* query;
    Words words;         // after decoding
    const char* raised;  // "" when the run succeeds
    const char* command_text;
  } cases[] = {
      {"quoted profile", "rfcf+%22My%20Site%22+cm+vs",
       {"brindle", "rfcf", "\"My Site\"", "cm", "vs"}, "", "rfcf \"My Site\" cm vs "},
      // A browser sends the blanks of a quoted value as "+": they stay in it.
      {"quoted view name with blanks", "rfcf+%22My%20Site%22+cm+vs+asv+%22top+hostnames%22",
       {"brindle", "rfcf", "\"My Site\"", "cm", "vs", "asv", "\"top hostnames\""}, "",
       "rfcf \"My Site\" cm vs asv \"top hostnames\" "},
      {"maxrows prefix", "maxrows:25+cm+vs", {"brindle", "maxrows:25", "cm", "vs"}, "",
       "cm vs "},
      {"sort prefix", "cgionly_changesort_3+cm+vs",
       {"brindle", "cgionly_changesort_3", "cm", "vs"}, "", "cm vs "},
      {"blank quoted", "ip+a%20b", {"brindle", "ip", "\"a b\""}, "", "ip \"a b\" "},
      {"help shortcut", "ho+docs-index", {"brindle", "ho", "docs-index"}, NO_ERROR_EXIT, ""},
      {"first-word page", "menu", {"brindle", "menu"}, NO_ERROR_EXIT, "menu "},
  };
  for (const Case& c : cases) {
    CommandRun run;
    run.make_profile("My Site");
    StdoutCapture page;  // the help page
    EXPECT_EQ(run.run({}, c.query, true), c.raised) << c.label;
    page.finish();
    EXPECT_EQ(run.words(), c.words) << c.label;
    EXPECT_STREQ(engine_run(run.ctx()).command_text.c_str(), c.command_text) << c.label;
  }

  CommandRun rows;
  rows.run({}, "maxrows:25+cm+vs", true);
  EXPECT_EQ(request_record(rows.ctx()).maxrows, 25);
  EXPECT_EQ(rows.option("configuration_mode"), "vs");

  // The help name is decoded once: %2541 names the page "%41", not "A".
  CommandRun help;
  StdoutCapture page;
  EXPECT_EQ(help.run({}, "ho+docs-%2541", true), NO_ERROR_EXIT);
  std::string shown = page.finish();
  EXPECT_STREQ(help.config.help_on.c_str(), "docs-%41");
  EXPECT_NE(shown.find(": %41</title>"), std::string::npos) << shown;
  EXPECT_NE(shown.find("<p>%41</p>"), std::string::npos) << shown;
}

TEST(RunCommandLineConfig, ViewShortcut) {
  CommandRun run;
  run.make_profile("MySite");
  EXPECT_EQ(run.run({}, "view+MySite", true), "");
  EXPECT_STREQ(request_plan(run.ctx()).profile.c_str(), "MySite");
  EXPECT_EQ(run.option("configuration_mode"), "vs");
  EXPECT_STREQ(run.globals.limit_item_text.c_str(), "");

  CommandRun item;
  item.make_profile("MySite");
  EXPECT_EQ(item.run({}, "view+MySite+x", true), "");
  EXPECT_STREQ(item.globals.limit_item_text.c_str(), "x");
}

// The action of a request's words, when a row decides it and words set it
// too: the last word wins, in the plan and in configuration_mode alike. The
// profile's own "cm ud" comes before the row that opens it.
TEST(RunCommandLineConfig, TheLastWordDecidesTheAction) {
  struct Case {
    const char* label;
    const char* query;
    ConfigAction action;
    const char* option;
  } cases[] = {
      {"view row", "view+MySite", ConfigAction::ViewStatistics, "vs"},
      {"report link", "rfcf+MySite+cm+vs", ConfigAction::ViewStatistics, "vs"},
      {"report link with its view", "rfcf+MySite+cm+vs+filters+%22%22+asv+1",
       ConfigAction::ViewStatistics, "vs"},
      {"report link, then its own cm", "rfcf+MySite+cm+vs+cm+ed", ConfigAction::ExpireDatabase,
       "ed"},
      {"plain words", "rfcf+MySite+cm+ghf", ConfigAction::GenerateHtmlFiles, "ghf"},
  };
  for (const Case& c : cases) {
    CommandRun run;
    run.make_profile("MySite", "cm ud\n");
    EXPECT_EQ(run.run({}, c.query, true), "") << c.label;
    EXPECT_EQ(request_plan(run.ctx()).action, c.action) << c.label;
    EXPECT_EQ(run.option("configuration_mode"), c.option) << c.label;
  }
}

TEST(RunCommandLineConfig, DefaultPageIsTheMenuOfTheSecurityMode) {
  CommandRun run;
  run_config_text(run.ctx(), "sm browse_only", "test", CONFIG_MODE_INTERNAL);
  StdoutCapture page;
  EXPECT_EQ(run.run({}, "", true), NO_ERROR_EXIT);
  std::string shown = page.finish();
  EXPECT_EQ(shown.find("Administrative Menu"), std::string::npos) << shown;
}

// A request is data: placeholders stay literal, and no word of it reaches
// configuration text where it could act as a command of its own.
TEST(RunCommandLineConfig, RequestTextStaysData) {
  CommandRun literal;
  EXPECT_EQ(literal.run({}, "ip+{PRODUCT_NAME}", true), "");
  EXPECT_EQ(literal.option("interview_page"), "{PRODUCT_NAME}");

  CommandRun quoted_name;
  std::string before = quoted_name.option("database_directory");
  EXPECT_EQ(quoted_name.run({}, "view+a%22%20dd%20%22b", true), "{ERROR_CONFIG_FILE_DOES_NOT_EXIST}");
  EXPECT_EQ(quoted_name.option("database_directory"), before);

  CommandRun path;
  EXPECT_EQ(path.run({}, "view+../x", true), "{ERROR_DIR_DIVIDER_IN_CGI}");

  // Decoded once as a URL, then taken as it is.
  CommandRun percent;
  EXPECT_EQ(percent.run({}, "ip+100%2541+i+x%26065y%23", true), "");
  EXPECT_EQ(percent.option("interview_page"), "100%41");
  EXPECT_EQ(percent.option("interview"), "x&065y#");

  CommandRun session;
  std::string paths = session.option("expanded_session_paths");
  EXPECT_EQ(session.run({}, "addtoesp:x%09dd%0Ay+cm+vs", true), "");
  EXPECT_EQ(session.option("expanded_session_paths"), paths + "x\tdd\ny");
  EXPECT_STREQ(request_record(session.ctx()).toggled_session_path.c_str(), "x\tdd\ny");
  EXPECT_EQ(session.option("database_directory"), before);
  EXPECT_EQ(session.run({}, "removefromesp:x%09dd%0Ay+cm+vs", true), "");
  EXPECT_EQ(session.option("expanded_session_paths"), paths);
}

TEST(RunCommandLineConfig, TooManyWordsIsAnError) {
  CommandRun run;
  std::string query = "a";
  for (int i = 0; i < MAX_COMMAND_WORDS; i++) query += "+a";
  EXPECT_EQ(run.run({}, query.c_str(), true), "{ERROR_TOO_MANY_COMMAND_WORDS}");
}

