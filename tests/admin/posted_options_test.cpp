// Posted option values: only the fields the page offered become configuration
// text, each value one token whatever it holds, values in numbered parts are
// joined, and the text runs only for the administrator's form with its token.
#include "admin/posted_options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/keyword_tables.h"
#include "configured_context.h"
#include "profile_context.h"
#include "core/requester_record.h"
#include "web/request_record.h"

namespace {

using Fields = std::vector<std::pair<const char*, const char*>>;

// Stands in for a browser's POST by filling the request's form values directly, so the names and
// values are given already decoded.
void post(ProfileContext& unit, const Fields& fields) {
  auto& form = request_record(unit.ctx()).form_values;
  // Without this, fields of an earlier post on the same context would still count as posted.
  form.clear();
  for (const auto& [name, value] : fields) form[sstring(name)] = sstring(value);
}

// An empty post means different things by field: cn becomes an empty quoted token, while the
// secret cvsp yields no text unless its cgionly_clearsecret_option_ box is posted too.
TEST(PostedOptions, OnlyOfferedFieldsBecomeOneTokenEach) {
  const struct {
    const char* label;
    Fields form;
    // Names stand without their part suffix: offering "hc" admits hc_1_of_3 to hc_3_of_3, and
    // offering "pcsc-2" admits that entry's parts but not those of pcsc-9.
    OfferedFields offered;
    // Each option ends in a blank, and a list entry's number becomes a word of its own: the parts
    // 9, 8 and 7 of pcsc-2 give "pcsc 2 9 8 7 ". Inside a quoted value the quote, # and newline
    // appear as %22, %23 and %0A, so none of them can end the token early.
    const char* text;    // form_option_text
    const char* raised;
  } cases[] = {
      {"offered and not offered", {{"cn", "mine"}, {"lfds", "x"}}, {"cn"}, "cn mine ", ""},
      {"nothing offered", {{"cn", "mine"}}, {}, "", ""},
      {"value with quotes, blanks, #, newline stays one token",
       {{"cn", "a\" rfcf \"b # c\nd"}}, {"cn"}, "cn \"a%22 rfcf %22b %23 c%0Ad\" ", ""},
      {"empty value", {{"cn", ""}}, {"cn"}, "cn \"\" ", ""},
      {"a control is never an option", {{"rfcf", "x"}, {"cgionly_cn", "y"}, {"next", "1"}},
       {"rfcf", "cgionly_cn", "next"}, "", ""},
      {"three parts joined", {{"hc_1_of_3", "1"}, {"hc_2_of_3", "2"}, {"hc_3_of_3", "3"}},
       {"hc"}, "hc 1 2 3 ", ""},
      {"an entry of a list", {{"pcsc-2_1_of_3", "9"}, {"pcsc-2_2_of_3", "8"}, {"pcsc-2_3_of_3", "7"}},
       {"pcsc-2"}, "pcsc 2 9 8 7 ", ""},
      {"another entry than offered", {{"pcsc-9_1_of_3", "9"}, {"pcsc-9_2_of_3", "8"},
                                      {"pcsc-9_3_of_3", "7"}}, {"pcsc-2"}, "", ""},
      {"incomplete parts add nothing", {{"hc_1_of_3", "1"}, {"hc_2_of_3", "2"}}, {"hc"}, "", ""},
      {"second part alone", {{"hc_2_of_2", "b"}}, {"hc"}, "", "{ERROR_OUT_OF_SEQUENCE}"},
      {"part skipped", {{"hc_1_of_3", "a"}, {"hc_3_of_3", "c"}}, {"hc"}, "",
       "{ERROR_OUT_OF_SEQUENCE}"},
      {"two fields mixed", {{"ha_1_of_2", "a"}, {"hb_2_of_2", "b"}}, {"ha", "hb"}, "",
       "{ERROR_UNEXPECTED_VALUE_CGI}"},
      {"action button", {{"createdatabase", "Go"}}, {}, "cm createdatabase ", ""},
      {"secret posted empty keeps its value", {{"cvsp", ""}}, {"cvsp"}, "", ""},
      {"secret cleared with its box", {{"cvsp", ""}, {"cgionly_clearsecret_option_cvsp", "t"}},
       {"cvsp"}, "cvsp \"\" ", ""},
      {"secret set", {{"cvsp", "pw"}}, {"cvsp"}, "cvsp pw ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A context for each case keeps an error or option left by one row out of the next.
    ProfileContext unit;
    post(unit, c.form);
    FormVariables form = classify_posted_form(unit.ctx(), c.offered);
    EXPECT_EQ(take_raised(unit.ctx()), c.raised);
    // Checked for the failing rows too: parts out of sequence must leave no text, and an
    // incomplete set gives none without raising anything.
    EXPECT_STREQ(form.form_option_text.c_str(), c.text);
  }
}

// Every option an options page can show is posted under its short name: the
// classifier must take each of those names for an option value, or the page
// would silently drop its changes.
TEST(PostedOptions, EveryOptionOfTheOptionsPagesIsAnOptionValue) {
  ProfileContext unit;
  int walked = 0;
  for (ConfigCommand* command : *unit.config.config_commands) {
    // Keeps saved options with a category from 1 up to, but not including, CATEGORY_COMMANDLINE.
    if (!command->is_saved() || command->category < 1 || command->category >= CATEGORY_COMMANDLINE)
      continue;
    walked++;
    // A new FormVariables for each name, so the verdict rests on that name alone and not on what
    // earlier ones collected.
    FormVariables form;
    EXPECT_EQ(classify_form_variable(form, command->short_name, "1"), FormVariableKind::OptionValue)
        << command->short_name;
  }
  // Guards against a filter that matches almost nothing, which would let the loop pass without
  // testing anything.
  EXPECT_GT(walked, 100);
}

TEST(PostedOptions, RunOnlyForTheAdministratorsFormWithItsToken) {
  const struct {
    const char* label;
    bool admin, token;
    const char* raised;
  } cases[] = {
      {"administrator with token", true, true, ""},
      {"administrator without token", true, false, "{ERROR_FORM_TOKEN}"},
      {"token without administrator", false, true, "{ERROR_FORM_TOKEN}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ProfileContext unit;
    requester_record(unit.ctx()).admin_authenticated = c.admin;
    RequestRecord& request = request_record(unit.ctx());
    request.method = "POST";
    // The token's verdict is set here directly; the posted "x" is the same in the accepted and the
    // refused cases.
    request.state_change_allowed = c.token;
    // A known starting value shows whether the posted text ran.
    set_string_option(unit.ctx(), "config_name", 0, "before");
    // If the quote in the value ended its token, rfcf would be read as an option of its own and
    // config_name would be cut to "a".
    post(unit, {{"cn", "a\" rfcf \"b"}, {"cgionly_form_token", "x"}});
    apply_posted_options(unit.ctx(), {"cn"});
    EXPECT_EQ(take_raised(unit.ctx()), c.raised);
    // The stored value has its plain quotes back, so the encoding exists only in the text between
    // form and configuration.
    EXPECT_STREQ(get_string_option(unit.ctx(), "config_name", 0), c.admin && c.token ? "a\" rfcf \"b" : "before");
    EXPECT_STREQ(request.error_status, c.admin && c.token ? "200 OK" : "403 Forbidden");
  }
}

// Neither the administrator nor the token is set up here: lfds is not offered, so no text results
// and there is nothing to refuse.
TEST(PostedOptions, NothingToRunNeedsNoToken) {
  ProfileContext unit;
  post(unit, {{"lfds", "x"}});
  apply_posted_options(unit.ctx(), {"cn"});
  EXPECT_EQ(take_raised(unit.ctx()), "");
}

}  // namespace
