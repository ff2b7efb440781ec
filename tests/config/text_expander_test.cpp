// The text-template expander: placeholders, directives, help links, conditionals,
// language rules, the literal treatment of outside values, and its errors and
// limits. Expansions run in a unit of work of their own with the built-in
// English module and a few options.
#include "config/text_expander.h"
#include "core/globals_struct.h"
#include "web/engine_url.h"
#include "web/response_record.h"
#include "web/template_markup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/language_module.h"
#include "language_units.h"
#include "core/page_buffer.h"
#include "core/temp_string.h"
#include "test_context.h"

namespace {

// No Languages folder can be made in the units' folder: the built-in texts are
// read.
class ExpanderTest : public testing::Test {
 protected:
  void SetUp() override {
    config->config_commands = new std::vector<ConfigCommand*>;
    globals->program_name = "brindle";
    add(new ConfigCommand(1, 0, 3, 23, nullptr, "config_name", "cn",
                          new ConfigString(ctx, "my profile")));
    // The tests expect {command_line_password} to yield its own name, so the value "secret" must
    // not show up in an expansion.
    add(new ConfigCommand(1, 0, 3, 23, nullptr, "command_line_password", "clp",
                          new ConfigString(ctx, "secret")));
    add(new ConfigCommand(1, 0, 3, 13, nullptr, "use_multithreading", "um", new ConfigBool(1)));
    // The value is itself a placeholder, which shows whether an option's value is expanded a
    // second time: it must come out as the literal text.
    add(new ConfigCommand(1, 0, 3, 13, nullptr, "statistics_server_url", "ssu",
                          new ConfigString(ctx, "{command_line_password}")));
  }

  // The services are installed without a context, so they would outlast the test's own unit. Empty
  // ones are put back for the next test.
  void TearDown() override { install_expander_services(ExpanderServices()); }

  void add(ConfigCommand* command) { register_config_command(ctx, command); }
  void set(const char* name, const char* text) { set_language_variable(ctx, name, text); }
  std::string expand(const char* text) { return expand_text(ctx, text); }
  // The raw form keeps quoted characters as %XX codes, where expand gives them back as plain
  // characters.
  std::string raw(const char* text) { return expand_text_raw(ctx, text); }

  // The pending error's message as a user reads it; the error is cleared.
  std::string error_message() {
    // A non-fatal check: the message is still taken, so a missing error shows up in the caller's
    // comparison as well.
    EXPECT_TRUE(ctx->error_pending);
    return take_message(ctx);
  }

  struct Case {
    const char* text;
    const char* expected;
  };

  // Each case must expand without an error. The state is reset after each one, so that a failing
  // case does not make the following ones fail too.
  void expect_expansions(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      EXPECT_EQ(expand(c.text), c.expected) << c.text;
      EXPECT_FALSE(ctx->error_pending) << c.text;
      reset_error_state(ctx);
    }
  }

  // Members are initialized in the order of their declaration: units must come before ctx, which
  // it makes, and ctx before config and globals, which are read from it.
  LanguageUnits units{"/nonexistent/brindle-test/"};
  thread_struct* ctx = units.new_unit("English");
  config_struct* config = ctx->config;
  globals_struct* globals = ctx->globals;
};

TEST_F(ExpanderTest, PlaceholdersVariablesAndOptions) {
  set("GREETING", "hello {WHO}");
  set("WHO", "world");
  set("STEP_1", "one");
  // Names are found whatever their case, and an unknown name yields itself. Inner braces are
  // expanded first: the IFEQUAL gives 1, which makes the name STEP_1, and that gives "one". A %
  // with no hex digits after it stays, while %41 becomes A.
  expect_expansions({
      {"", ""},
      {"plain text", "plain text"},
      {"a}b]c", "a}b]c"},
      {"{}", ""},
      {"{NO_SUCH_NAME}", "NO_SUCH_NAME"},
      {"{greeting}!", "hello world!"},
      {"{STEP_{IFEQUAL:a:a:THEN:1:ELSE:2}}", "one"},
      {"{DEFAULT_ENTRY_NAME}", "hit"},
      {"{Config_Name}", "my profile"},
      {"{use_multithreading}", "true"},
      {"{command_line_password}", "command_line_password"},
      {"{statistics_server_url}", "{command_line_password}"},
      {"100%", "100%"},
      {"%41{WHO}", "Aworld"},
  });
  // With false as the third argument the %XX codes are left undecoded.
  EXPECT_STREQ(expand_text(ctx, "%41", false), "%41");
  // This compares addresses, not characters: an empty text gives back the shared empty_text
  // itself.
  EXPECT_EQ(expand_text(ctx, ""), empty_text);
}

TEST_F(ExpanderTest, DirectivesRulesAndConditionals) {
  set("HOURS_ELAPSED", "1");
  set("TEST_RULE_1", "^(a)(b)$ -> [$12$x$]");
  set("TEST_RULE_2", "^(zz)?q$ -> <$1>");
  // IFEQUAL ignores case. In {IFEQUAL:{X}:X:THEN:x{Y:z}:ELSE:} the unknown {X} yields X, so the
  // parts are equal; the colon in {Y:z} is within braces and does not split the branch, and the
  // unknown name Y:z yields itself. The special plural of url holds for the whole word only: curl
  // becomes curls.
  expect_expansions({
      {"{PLURALIZE:city}", "cities"},
      {"{PLURALIZE:address}", "address"},
      {"{PLURALIZE:status}", "statuses"},
      {"{PLURALIZE:peer status}", "peer statuses"},
      {"{PLURALIZE:url}", "URLs"},
      {"{PLURALIZE:referrer url}", "referrer URLs"},
      {"{PLURALIZE:curl}", "curls"},
      {"{PLURALIZE:page}", "pages"},
      {"{PLURALIZE:day}", "days"},
      // The head noun of a phrase, not its last word ("Top day of weeks").
      {"{PLURALIZE:day of week}", "days of week"},
      {"{PLURALIZE:hour of day}", "hours of day"},
      {"{CAPITALIZE:{PLURALIZE:entry}}", "Entries"},
      {"{CAPITALIZE:}", ""},
      {"{CAPITALIZE:3d}", "3d"},
      {"{IFEQUAL:a:A:THEN:yes:ELSE:no}", "yes"},
      {"{IFEQUAL:a:b:THEN:yes:ELSE:no}", "no"},
      {"{IFEQUAL:{HOURS_ELAPSED}:1:THEN:1 hour, :ELSE:{HOURS_ELAPSED} hours, }", "1 hour, "},
      {"{IFEQUAL:{X}:X:THEN:x{Y:z}:ELSE:}", "xY:z"},
      {"{IFDEFINED:HOURS_ELAPSED:since {HOURS_ELAPSED} hour}", "since 1 hour"},
      {"{IFDEFINED:NO_SUCH_NAME:shown}", ""},
      {"{QUOTE:[x]{y}}", "[x]{y}"},
      {"{QUOTEVAR:WHO_IS_THIS}", "WHO_IS_THIS"},
      {"{QUOTEVAR:DEFAULT_ENTRY_NAME}", "hit"},
  });
  // Quoting encodes every character, letters included, so no bracket or brace is left for a later
  // pass to take as markup: [ is %5B, x is %78, ] is %5D.
  EXPECT_EQ(raw("{QUOTE:[x]{y}}"), "%5B%78%5D%7B%79%7D");
  // A group number is one digit: $12 is group 1, here "a", followed by the character 2. A $ with
  // no digit after it stays as it is, so "ab" becomes [a2$x$].
  EXPECT_STREQ(apply_language_rules(ctx, "TEST", "ab"), "[a2$x$]");
  // The optional group (zz) took no part in the match, and $1 then stands for nothing.
  EXPECT_STREQ(apply_language_rules(ctx, "TEST", "q"), "<>");
  // A text that matches no rule comes back unchanged.
  EXPECT_STREQ(apply_language_rules(ctx, "TEST", "none"), "none");
}

// The rules' results are kept per thread: a text rewritten again gets the
// same result, and changed rules (another language module) rewrite it anew.
TEST_F(ExpanderTest, KeptRuleResultsFollowTheRules) {
  set("KEPT_RULE_1", "^(.*)y$ -> $1ies");
  EXPECT_STREQ(apply_language_rules(ctx, "KEPT", "city"), "cities");
  EXPECT_STREQ(apply_language_rules(ctx, "KEPT", "city"), "cities");
  set("KEPT_RULE_1", "^(.*)y$ -> $1ys");
  // The variable's name is the same and only its text differs, so a result kept under the rule
  // set's name alone would still be "cities".
  EXPECT_STREQ(apply_language_rules(ctx, "KEPT", "city"), "citys");
  set("KEPT_RULE_1", "^z(.*)$ -> $1");
  set("KEPT_RULE_2", "^(.*)$ -> <$1>");
  // Rule 1 now wants a leading z and passes "city" by, so the result comes from the second rule,
  // which did not exist when "city" was last rewritten.
  EXPECT_STREQ(apply_language_rules(ctx, "KEPT", "city"), "<city>") << "a rule added";
  set("KEPT_RULE_1", "no arrow");
  // The text "city" was rewritten without an error just before. Were that kept result used again,
  // the faulty rule would go unnoticed.
  apply_language_rules(ctx, "KEPT", "city");
  EXPECT_EQ(error_message(), "No -> found in KEPT_RULE_1") << "a broken rule is met again";
}

TEST_F(ExpanderTest, IfEqualPartsSplitOnlyOutsideBraces) {
  std::vector<char*> parts;
  // The colon inside {Y:z} does not split, and the text after the last colon counts as a part even
  // when empty, which makes six parts.
  split_ifequal_arguments(ctx, parts, "{X}:1:THEN:x{Y:z}:ELSE:");
  std::vector<std::string> texts(parts.begin(), parts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"{X}", "1", "THEN", "x{Y:z}", "ELSE", ""}));
  parts.clear();
  // The brace never closes, so the second colon counts as inside it: the parts are "a" and "{b:c".
  split_ifequal_arguments(ctx, parts, "a:{b:c");
  EXPECT_EQ(parts.size(), 2u);  // all parts appended before the error
  EXPECT_EQ(error_message(), "Mismatched curly brackets in IFEQUAL construct");
}

TEST_F(ExpanderTest, FaultsAreReportedNeverCrash) {
  set("LONE_BRACE", "open { here");
  set("LOOP", "again {LOOP}");
  set("BAD_RULE_1", "no arrow");
  set("WORSE_RULE_1", "([ -> x");
  // The two counts differ in what they include: IFEQUAL:a:b:THEN:yes has 4 parts without the
  // directive's name, while IFDEFINED:X has 2 with it. In {IFEQUAL:{a:b} the outer brace stays
  // open, so the bracket error comes before any look at the parts. The last case meets the nesting
  // limit inside a directive's argument and must report it in the same words.
  const Case cases[] = {
      {"{A", "Mismatched brackets in language module text"},
      {"[x", "Mismatched brackets in language module text"},
      {"{LONE_BRACE}", "Mismatched brackets in language module text"},
      {"{IFEQUAL:a:b:THEN:yes}",
       "Syntax error in IFEQUAL conditional IFEQUAL:a:b:THEN:yes; expected six colon-separated "
       "parts, found 4."},
      {"{IFDEFINED:X}",
       "Syntax error in IFDEFINED conditional IFDEFINED:X; expected at least three "
       "colon-separated parts, found 2."},
      {"{IFEQUAL:{a:b}", "Mismatched brackets in language module text"},
      {"{LOOP}",
       "Language module text is nested more than 64 levels deep while expanding \"again "
       "{LOOP}\"; a variable probably refers to itself."},
      {"{CAPITALIZE:{LOOP}}",
       "Language module text is nested more than 64 levels deep while expanding \"again "
       "{LOOP}\"; a variable probably refers to itself."},
  };
  for (const Case& c : cases) {
    // A failed expansion gives an empty text, not the part expanded so far.
    EXPECT_STREQ(expand_text(ctx, c.text), "") << c.text;
    EXPECT_EQ(error_message(), c.expected) << c.text;
    // Every way out through an error must take the depth back to 0. Levels left over would count
    // towards the limit of 64 in the next expansion.
    EXPECT_EQ(ctx->expansion_depth, 0) << c.text;
  }
  apply_language_rules(ctx, "BAD", "x");
  EXPECT_EQ(error_message(), "No -> found in BAD_RULE_1");
  // The rule has its arrow, but its pattern "([" is no valid regular expression. This message
  // names the rule set, WORSE, and not the single rule as the missing arrow does.
  apply_language_rules(ctx, "WORSE", "x");
  EXPECT_EQ(error_message(), "Invalid regular expression in WORSE rules");
}

TEST_F(ExpanderTest, MessageParametersAndOptionValuesStayLiteral) {
  set("ERROR_TEST", "Cannot open {PARAM1} ({param2})");
  // Each value would change if it were expanded or decoded once more: a placeholder, the same with
  // its braces as %7B and %7D, a help link with a directive, a whole conditional, and percent
  // signs with and without hex digits.
  const char* const hostile[] = {
      "{command_line_password}", "%7Bcommand_line_password%7D", "[docs-x] {QUOTE:a}",
      "{IFEQUAL:a:a:THEN:{config_name}:ELSE:}", "100% %41 %",
  };
  for (const char* value : hostile) {
    set("PARAM1", value);
    set("PARAM2", value);
    // The template writes {param2} in lower case and still gets PARAM2.
    std::string shown = std::string("Cannot open ") + value + " (" + value + ")";
    EXPECT_EQ(expand("{ERROR_TEST}"), shown) << value;
    EXPECT_EQ(expand("{QUOTEVAR:PARAM1}"), value) << value;
    set("FAQPAGENAME", value);
    // Here the value becomes part of a variable's name. No such variable exists, so the name
    // itself is the result, and the value within it must still be literal.
    EXPECT_EQ(expand("{FAQ_TITLE_{FAQPAGENAME}}"), std::string("FAQ_TITLE_") + value) << value;
  }
  EXPECT_FALSE(ctx->error_pending);
}

TEST_F(ExpanderTest, LinkLabelsAndForms) {
  ExpanderServices services;
  services.help_link = make_help_link;
  install_expander_services(services);
  set("DOCS_PAGE_TITLE_intro", "Introduction");
  set("FAQ_TITLE_speed", "Why is it slow?");
  set("OPTION_LABEL_cn", "Profile name");
  // The three expected texts belong to three states: live_output clear, live_output set without
  // browser_mode, and both set.
  struct LinkCase {
    const char* text;
    const char* plain;   // live_output clear
    const char* quoted;  // live_output set, no link
    const char* link;    // label of the link
  };
  // An option's label is found by its short or its long name, in either case: [CN] and
  // [config_name] both give OPTION_LABEL_cn. Category names do depend on case, so [cat-Logsource]
  // is unknown. The label of an unknown key already has quotes of its own, hence the doubled
  // quotes in the third column.
  const LinkCase cases[] = {
      {"[docs-intro]", "Introduction", "\"Introduction\"", "Introduction"},
      {"[DOCS-x]", "x", "\"x\"", "x"},
      {"[faq-speed]", "Why is it slow?", "\"Why is it slow?\"", "Why is it slow?"},
      {"[faq-nothing]", "FAQ_TITLE_nothing", "\"FAQ_TITLE_nothing\"", "FAQ_TITLE_nothing"},
      {"[CN]", "Profile name", "\"Profile name\"", "Profile name"},
      {"[config_name]", "Profile name", "\"Profile name\"", "Profile name"},
      {"[cat-all]", "All Options", "\"All Options\"", "All Options"},
      {"[cat-logsource]", "Log Source Options", "\"Log Source Options\"", "Log Source Options"},
      {"[cat-Logsource]", "\"cat-Logsource\"", "\"\"cat-Logsource\"\"", "\"cat-Logsource\""},
      {"[nosuchkey]", "\"nosuchkey\"", "\"\"nosuchkey\"\"", "\"nosuchkey\""},
  };
  for (const LinkCase& c : cases) {
    // The key is the text without its brackets, in the case it was written: "[CN]" has 4
    // characters, so 2 are taken from position 1, and the link ends in ho+CN.
    std::string key(c.text + 1, strlen(c.text) - 2);
    response_record(globals).live_output = 0;
    response_record(globals).browser_mode = 1;
    EXPECT_EQ(expand(c.text), c.plain) << c.text;
    response_record(globals).live_output = 1;
    response_record(globals).browser_mode = 0;
    EXPECT_EQ(expand(c.text), c.quoted) << c.text;
    response_record(globals).browser_mode = 1;
    EXPECT_EQ(expand(c.text),
              "<a target=\"brindle_docs\" href=\"brindle?ho+" + key + "\">" + c.link + "</a>")
        << c.text;
    // On a statistics page the link gives way to the quoted label, although live_output and
    // browser_mode are still set, until show_docs_links_in_stats allows it.
    config->configuration_mode = "view_statistics";
    config->action = ConfigAction::ViewStatistics;
    EXPECT_EQ(expand(c.text), c.quoted) << c.text;
    config->show_docs_links_in_stats = 1;
    // A result of 0 from rfind with position 0 means that the text starts with the link's tag.
    EXPECT_EQ(expand(c.text).rfind("<a target=", 0), 0u) << c.text;
    // The settings of the statistics page are taken back, as the next case expects a link without
    // them.
    config->show_docs_links_in_stats = 0;
    config->configuration_mode = "";
    config->action = ConfigAction::None;
  }
  EXPECT_FALSE(ctx->error_pending);
  // Without the web layer's links a page shows the label in quotes.
  install_expander_services(ExpanderServices());
  // Both live_output and browser_mode are still set from the loop, so the missing help_link
  // service alone decides that there is no link.
  EXPECT_EQ(expand("[docs-intro]"), "\"Introduction\"");
}

TEST_F(ExpanderTest, FaqEntriesAndPages) {
  ExpanderServices services;
  services.help_link = make_help_link;
  install_expander_services(services);
  response_record(globals).browser_mode = 1;
  set("FAQ_TITLE_speed", "Why is it slow?");
  set("FAQ_QUESTION_speed", "Why does it take so long?");
  set("FAQ_SHORT_ANSWER_speed", "Because of {CAPITALIZE:dns}.");
  set("FAQ_LONG_ANSWER_speed", "Names are looked up.");
  // The short entry: the linked title and the short answer.
  std::string entry = expand("{FAQ:speed}");
  EXPECT_NE(entry.find("?ho+faq-speed\">Why is it slow?</a>"), std::string::npos) << entry;
  EXPECT_NE(entry.find("<p>Because of Dns.</p>"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("Names are looked up."), std::string::npos) << entry;
  // Expanding {FAQ:speed} leaves the entry's name in FAQPAGENAME, where the templates of the entry
  // can read it.
  EXPECT_EQ(get_language_text(ctx, "FAQPAGENAME"), "speed");
  // The whole entry: question, short and long answer.
  sstring page;
  generate_faq_page(page, ctx, "speed", false);
  for (const char* part : {"Why does it take so long?", "Because of Dns.", "Names are looked up."})
    EXPECT_NE(std::string(page.c_str()).find(part), std::string::npos) << part;
  // With true as the last argument only the title is made. It replaces the whole page made before:
  // nothing is appended.
  generate_faq_page(page, ctx, "speed", true);
  EXPECT_EQ(page, "Why is it slow?");
  // The name tries to close the title's placeholder and open one for the password option. It must
  // stay one literal name, for which no title exists.
  generate_faq_page(page, ctx, "x}{command_line_password", true);
  EXPECT_EQ(page, "FAQ_TITLE_x}{command_line_password");
  generate_docs_page(page, ctx, "troubleshooting", true);
  EXPECT_EQ(page, "Troubleshooting");
  // An unknown page yields its bare name even when the full page is asked for, and raises no
  // error.
  generate_docs_page(page, ctx, "nothing", false);
  EXPECT_EQ(page, "nothing");
  EXPECT_FALSE(ctx->error_pending);
}

TEST_F(ExpanderTest, FormStartsAndFullLinks) {
  ExpanderServices services;
  services.full_url_link = make_full_url_link;
  services.form_start = make_form_start;
  services.help_link = make_help_link;
  install_expander_services(services);
  // A page is being captured during the expansions. The form's start must come back as text and
  // not go into that page, so afterwards the same buffer must be in place and still empty.
  PageBuffer page(ctx, 100);
  response_record(globals).capture_buffer = &page;
  // The full link takes only the scheme and host from this address: /reports is dropped, and
  // cgi_directory and the program's name follow the host.
  config->running_statistics_url = "https://stats.example/reports";
  config->cgi_directory = "/cgi-bin/";
  const char* url = "https://stats.example/cgi-bin/brindle?ho+my profile";
  // The second case points into a temporary string, which lives until this call ends. A list of
  // cases stored in a variable first would hold a dangling pointer.
  expect_expansions({
      {"{STARTFORM}", "<form action=\"brindle\" method=\"POST\">\n"},
      {"{FULLLINK:?ho+{CONFIG_NAME}}",
       (std::string("<a href=\"") + url + "\">" + url + "</a>").c_str()},
  });
  EXPECT_EQ(response_record(globals).capture_buffer, &page);
  EXPECT_EQ(page.size(), 0);
  // The buffer is a local of this test, so the record must not keep pointing to it.
  response_record(globals).capture_buffer = nullptr;
  // The program's name reaches the markup only as an attribute value.
  globals->program_name = "br\"><b x='in";
  globals->cached_script_name = "";
  response_record(globals).browser_mode = 1;
  set("DOCS_PAGE_TITLE_intro", "Introduction");
  // The quote, the angle brackets and the apostrophe of the name must become entities, or the name
  // would end the attribute and start a tag of its own.
  expect_expansions({
      {"{STARTFORM}", "<form action=\"br&quot;&gt;&lt;b x=&#39;in\" method=\"POST\">\n"},
      {"[docs-intro]",
       "<a target=\"brindle_docs\" href=\"br&quot;&gt;&lt;b x=&#39;in?ho+docs-intro\">Introduction</a>"},
  });
}

TEST_F(ExpanderTest, ImagesAndLogFormatListsNeedTheirModules) {
  // Without a width and height the directive yields nothing, and it does not need the service.
  // With them, as in the next call, the missing service is an error.
  EXPECT_EQ(expand("{IMAGE:docslogo.gif}"), "");
  expand("{IMAGE:docslogo.gif:92:44}");
  // Position 0 means that the message begins with the directive's name.
  EXPECT_EQ(error_message().find("The IMAGE directive"), 0u);
  expand("{LOGFORMATS}");
  EXPECT_EQ(error_message().find("The LOGFORMATS directive"), 0u);
  expand("{FULLLINK:?x}");
  EXPECT_EQ(error_message().find("The FULLLINK directive"), 0u);
  ExpanderServices services;
  services.image_tag = [](sstring& out, thread_struct*, const sstring& file, int width, int height) {
    out = sstring("<img ") + file + " " + std::to_string(width).c_str() + "x" +
          std::to_string(height).c_str() + ">";
  };
  services.log_format_list = [](sstring& out, thread_struct*) { out = "<ul>\n<li>Apache\n</ul><p>\n"; };
  install_expander_services(services);
  // A width or height that is no number, or is empty, reaches the service as 0: a.gif:x: gives
  // 0x0. What a service writes is put into the text with its markup and line breaks unchanged.
  expect_expansions({
      {"{IMAGE:docslogo.gif:92:44}", "<img docslogo.gif 92x44>"},
      {"{IMAGE:a.gif:x:}", "<img a.gif 0x0>"},
      {"{LOGFORMATS}", "<ul>\n<li>Apache\n</ul><p>\n"},
  });
}

}  // namespace
