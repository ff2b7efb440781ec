// The form dispatcher: every button of the administrative pages runs its
// internal action for the administrator with the login's anti-forgery token,
// and nothing for a form without the token or from anyone else.
#include "core/requester_record.h"
#include "engine/form_dispatcher.h"
#include "engine/routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "config/config_struct.h"
#include "access/form_token.h"
#include "core/globals_struct.h"
#include "configured_context.h"
#include "default_options_run.h"
#include "core/login_sessions.h"
#include "core/thread_struct.h"
#include "reports/view.h"
#include "stdout_capture.h"
#include "web/request_record.h"
#include "web/response_record.h"

namespace {

// The text dispatch() returns when the handler has already given the whole answer itself, as for
// the login page, a kill, a cancel, a logout or a save. An empty text instead means that no error
// was raised and the choice is left in the request's plan; a real error starts with its name in
// braces.
const char* const EXIT = "No error -- exit";

using Fields = std::vector<std::pair<std::string, std::string>>;

// A browser's POST to the program, from the administrator (by default) with
// the anti-forgery token of the administrator's forms.
class DispatchRun : public DefaultOptionsRun {
 public:
  DispatchRun() {
    response_record(&globals).browser_mode = 1;
    globals.program_name = "brindle";
    config.security_mode = "browse_and_modify";
    request_record(ctx()).method = "POST";
    // A profile of plain options: its list sections would need the engine's
    // start-up installation, which these tests leave alone.
    std::filesystem::create_directories(path("Configs"));
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before a dispatch can load the profile.
    std::ofstream(path("Configs/sample")) << "config_name sample\n";
    // Taken before anything is posted, so that a test can tell a view left alone from a view that
    // was chosen.
    default_view = config.active_statistics_view.c_str();
  }
  std::string default_view;
  // Sets both flags. A run that never calls this acts as a viewer, which is how the login page
  // tests get their requester. The tests call it before post(), so that the token is asked for
  // with the login already in place.
  void administrator() { requester_record(ctx()).authenticated = requester_record(ctx()).admin_authenticated = 1; }
  // Puts the fields straight into the request's form values, with no body to parse. The token is
  // added under its own field name; with_token = false leaves that field out and changes nothing
  // else, which makes the forged posts differ from the good ones in this one respect.
  void post(const Fields& fields, bool with_token = true) {
    for (const auto& [name, value] : fields)
      request_record(&globals).form_values[name.c_str()] = value.c_str();
    if (with_token) {
      sstring token = request_form_token(ctx());
      request_record(&globals).form_values[FORM_TOKEN_FIELD] = token;
    }
    // Counted after the token went in, so it is part of the number: one field with the token gives
    // 2, without it 1.
    response_record(&globals).posted_parameter_count = int(request_record(&globals).form_values.size());
  }
  // Runs the dispatcher; the raised text ("" without error).
  std::string dispatch() {
    // The capture has to be in place before the handler runs, because the pages are printed to
    // standard output. It is finished before the raised text is taken, so that both the page and
    // the error of the same run can be checked.
    StdoutCapture capture;
    handle_form_submission(ctx());
    page = capture.finish();
    return take_raised(ctx());
  }
  std::string page;
};

// What a choice leaves in the options; null: not looked at.
struct Expected {
  // Compared with the plan's wizard. An empty string is a real expectation, that no wizard was
  // chosen; only null skips the comparison. The same holds for the two fields below.
  const char* interview;
  const char* interview_page;
  // The word of an action, not the action itself: expect_options() looks it up with
  // find_config_action() and compares the result with the plan's action.
  const char* configuration_mode;
};

// The label is more than a text for failures: two tests leave out the buttons whose label starts
// with "view statistics" or "open-profile". Renaming a label can therefore change which buttons
// are checked for the token and the login.
struct Button {
  const char* label;
  Fields fields;
  Expected expected;
};

const Fields PROFILE = {{"rfcf", "sample"}};

// Appends the profile at the end, and this place matters: EveryButtonRunsItsInternalAction looks
// at the last field to see whether a profile should have been loaded.
Fields with_profile(Fields fields) {
  fields.insert(fields.end(), PROFILE.begin(), PROFILE.end());
  return fields;
}

// A choice of the profile's own menu, so the profile is always posted with it. The choice is the
// value of the menu field, whereas an image or a button carries its choice in the field's name.
Fields config_menu(const char* choice) {
  return with_profile({{"cgionly_configmenuoption", choice}, {"cgionly_scriptsubmit", "true"}});
}
Fields admin_menu(const char* choice) {
  return {{"cgionly_adminmenuoption", choice}, {"cgionly_scriptsubmit", "true"}};
}
// A browser posts a clicked image as two fields, the name with .x and .y for the place of the
// click. image("quickstart") gives cgionly_quickstart.x = 5 and cgionly_quickstart.y = 7; no
// expectation depends on the two numbers.
Fields image(const char* choice, bool profile = false) {
  Fields fields = {{std::string("cgionly_") + choice + ".x", "5"},
                   {std::string("cgionly_") + choice + ".y", "7"}};
  return profile ? with_profile(fields) : fields;
}

// An action offered in several ways has one row for each way, all with the same expectation. Rows
// that open a page name the wizard and its page and do not look at the action; rows that start an
// action want wizard and page empty. The last three look at the action alone.
const Button BUTTONS[] = {
    {"open profile (menu)", with_profile(admin_menu("openconfig")),
     {"configpage", "configpage", nullptr}},
    {"open profile (image)", image("openconfig", true), {"configpage", "configpage", nullptr}},
    {"open profile (button)", with_profile({{"cgionly_openconfig", "Open"}}),
     {"configpage", "configpage", nullptr}},
    {"quick start (menu)", admin_menu("quickstart"), {"quickstart", "start", nullptr}},
    {"quick start (image)", image("quickstart"), {"quickstart", "start", nullptr}},
    {"create profile (menu)", admin_menu("createconfig"), {"createconfig", "start", nullptr}},
    {"create profile (image)", image("createconfig"), {"createconfig", "start", nullptr}},
    {"create many profiles", admin_menu("createmanyconfigs"),
     {"createmanyconfigs", "start", nullptr}},
    {"add log data", config_menu("addlogdata"), {"addlogdata", "start", nullptr}},
    {"edit options", config_menu("editoptions"), {"editoptions", "editoptions", nullptr}},
    {"database information", config_menu("databaseinfo"),
     {"databaseinfo", "databaseinfo", nullptr}},
    {"scan of the log source", with_profile({{"cgionly_scanlogsource", "Scan"}}),
     {"databaseinfo", "databaseinfo", nullptr}},
    {"finish adding log data", with_profile({{"cgionly_addlogfinish", "Finish"}}),
     {"", "", "ud"}},
    {"preferences (menu)", admin_menu("modifyprefs"), {"preferences", "preferences", nullptr}},
    {"preferences (image)", image("modifyprefs"), {"preferences", "preferences", nullptr}},
    {"default profile", admin_menu("modifydefaultconfig"),
     {"defaultconfig", "defaultconfig", nullptr}},
    {"save as", config_menu("saveas"), {"saveexisting", "start", nullptr}},
    {"rebuild database", config_menu("rebuilddb"), {"", "", "createdatabase"}},
    {"update database", config_menu("updatedb"), {"", "", "updatedatabase"}},
    {"expire database", config_menu("expiredatabase"), {"", "", "expire_database"}},
    {"convert database", config_menu("convertdatabase"), {"", "", "convert_61_database"}},
    {"generate HTML", config_menu("generatehtml"), {"", "", "generate_html_files"}},
    {"send view by e-mail", config_menu("sendviewbyemail"), {"", "", "send_view_by_email"}},
    {"scheduler (menu)", admin_menu("scheduling"), {"scheduling", "scheduling", nullptr}},
    {"scheduler (image)", image("scheduling"), {"scheduling", "scheduling", nullptr}},
    {"configuration page button", with_profile({{"cgionly_configpage", "Back"}}),
     {"configpage", "configpage", nullptr}},
    {"view statistics (menu)", with_profile(admin_menu("viewstats")), {"", "", "vs"}},
    {"view statistics (configuration page)", config_menu("viewstats"), {"", "", "vs"}},
    {"view statistics (button)", with_profile({{"cgionly_viewstats", "View"}}), {"", "", "vs"}},
    {"open-profile page's button", with_profile({{"cgionly_browse_submit", "Open"}}),
     {"", "", "vs"}},
    // Action buttons of a form: the classifier's words, run as the posted form.
    {"build database button", with_profile({{"createdatabase", "Build"}}),
     {nullptr, nullptr, "createdatabase"}},
    {"update database button", with_profile({{"updatedatabase", "Update"}}),
     {nullptr, nullptr, "updatedatabase"}},
    {"generate HTML button", with_profile({{"generatehtml", "Generate"}}),
     {nullptr, nullptr, "generate_html_files"}},
};

// Uses EXPECT throughout, so one wrong option does not hide the other two. Callers that pass three
// empty strings have all three compared; null would let a change go unseen.
void expect_options(DispatchRun& run, const Expected& expected) {
  if (expected.interview) {
    EXPECT_EQ(request_plan(run.ctx()).wizard, expected.interview);
  }
  if (expected.interview_page) {
    EXPECT_EQ(request_plan(run.ctx()).page, expected.interview_page);
  }
  if (expected.configuration_mode) {
    EXPECT_EQ(request_plan(run.ctx()).action, find_config_action(expected.configuration_mode));
  }
}

TEST(FormDispatcher, EveryButtonRunsItsInternalAction) {
  for (const Button& button : BUTTONS) {
    SCOPED_TRACE(button.label);
    // A new run for each button, so that a plan left by one cannot satisfy the expectation of the
    // next.
    DispatchRun run;
    run.administrator();
    run.post(button.fields);
    std::string raised = run.dispatch();
    EXPECT_EQ(raised, "") << run.page;
    expect_options(run, button.expected);
    // Only buttons posted through with_profile() end in rfcf. For these the name must have come
    // from the loaded file, which shows that the profile was read and not just named. The check
    // for empty fields comes first because back() needs an element.
    if (!button.fields.empty() && button.fields.back().first == "rfcf") {
      EXPECT_EQ(run.config.config_name, "sample");
    }
  }
}

TEST(FormDispatcher, LaterChoiceOverridesAnEarlierOne) {
  DispatchRun run;
  run.administrator();
  // Only the .x half of each click is posted, so this also shows that one coordinate is enough for
  // an image to count as pressed; pressing() relies on that. The plan must hold createconfig
  // alone, with nothing left of quickstart.
  run.post({{"cgionly_quickstart.x", "1"}, {"cgionly_createconfig.x", "1"}});
  EXPECT_EQ(run.dispatch(), "");
  expect_options(run, {"createconfig", "start", nullptr});
}

TEST(FormDispatcher, ChoicesOfTheAdministratorNeedTheFormToken) {
  for (const Button& button : BUTTONS) {
    if (std::string(button.label).starts_with("view statistics") ||
        std::string(button.label).starts_with("open-profile"))
      continue;  // viewing changes nothing; the profile's permission decides
    SCOPED_TRACE(button.label);
    DispatchRun run;
    run.administrator();
    // The requester is the administrator and the fields are those of the working test, so the
    // missing token is the only reason left for a refusal.
    run.post(button.fields, false);
    std::string raised = run.dispatch();
    // Position 0 means that the raised text begins with this error, whatever details follow it.
    EXPECT_EQ(raised.find("{ERROR_FORM_TOKEN}"), 0u) << raised;
    EXPECT_STREQ(request_record(run.ctx()).error_status, "403 Forbidden");
    // Empty strings rather than nulls: the refusal has to come before the choice reaches the plan,
    // not merely stop it from running.
    expect_options(run, {"", "", ""});
  }
}

TEST(FormDispatcher, ChoicesOfTheAdministratorShowOthersTheLoginPage) {
  for (const Button& button : BUTTONS) {
    if (std::string(button.label).starts_with("view statistics") ||
        std::string(button.label).starts_with("open-profile"))
      continue;
    SCOPED_TRACE(button.label);
    DispatchRun run;  // a viewer: no password, no session
    // Posted with a token on purpose. A token does not stand in for the login, so the answer is
    // the login page and not the token error.
    run.post(button.fields);
    EXPECT_EQ(run.dispatch(), EXIT);
    EXPECT_EQ(requester_record(run.ctx()).login_page_shown, 1);
    expect_options(run, {"", "", ""});
  }
}

// The fields that press a button row in the first of the ways it may be posted.
Fields pressing(const Route& row) {
  // The forms are a set of bits, and a row may allow several. Only the first match in the order
  // below is posted: a row with both FORM_IMAGE and FORM_ADMIN_MENU is pressed as an image.
  std::string name = row.match.name;
  unsigned forms = row.match.forms;
  if (forms & FORM_FIELD) return {{name, "1"}};
  if (forms & FORM_IMAGE) return {{"cgionly_" + name + ".x", "5"}};
  if (forms & FORM_BUTTON) return {{"cgionly_" + name, "1"}};
  if (forms & FORM_ADMIN_MENU) return {{"cgionly_adminmenuoption", name}};
  // Reached when none of the four bits above is set, and taken to mean the configuration menu. A
  // row without any form would end here too, so the caller has to skip those first.
  return {{"cgionly_configmenuoption", name}};
}

// Walks the table: every button row of the administrator that a form names
// (a later row added without its rule fails here) refuses a post without
// the token, and shows anyone else the login page, before its handler runs.
TEST(FormDispatcher, EveryButtonRowOfTheAdministratorRefusesBeforeItsHandler) {
  int walked = 0;
  for (const Route& row : routes()) {
    // Rows with no forms are left out because no posted field can press them.
    if (row.match.kind != RouteKind::Button || row.who != Requester::Administrator ||
        !row.match.forms)
      continue;
    walked++;
    SCOPED_TRACE(row.match.name);
    DispatchRun without_token;
    without_token.administrator();
    // pressing() posts no profile, so the refusal must not depend on one being named or loaded.
    without_token.post(pressing(row), false);
    std::string raised = without_token.dispatch();
    EXPECT_EQ(raised.find("{ERROR_FORM_TOKEN}"), 0u) << raised;
    EXPECT_STREQ(request_record(without_token.ctx()).error_status, "403 Forbidden");
    expect_options(without_token, {"", "", ""});

    DispatchRun viewer;
    viewer.post(pressing(row));
    EXPECT_EQ(viewer.dispatch(), EXIT);
    EXPECT_EQ(requester_record(viewer.ctx()).login_page_shown, 1);
    expect_options(viewer, {"", "", ""});
  }
  // Guards the walk itself: if the condition above stopped matching, the loop would pass without
  // checking anything. It is a lower bound, so new rows do not break it, while removing rows until
  // fewer than 27 remain does.
  EXPECT_GE(walked, 27);
}

TEST(FormDispatcher, ViewCheckedRowsTakesOnlyAViewOfTheProfile) {
  const struct {
    const char* value;
    // Empty means that the posted value must be refused and the view stay as it was.
    const char* view;  // the active view afterwards
  } cases[] = {
      {"limit_to_checked_and_switch_to_view_1", "1"},
      {"limit_to_checked_and_switch_to_view_0", "0"},
      {"limit_to_checked_and_switch_to_view_999", ""},
      {"limit_to_checked_and_switch_to_view_1 cm cd", ""},
      {"limit_to_checked_and_switch_to_view_-1", ""},
      {"limit_to_checked", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    DispatchRun run;
    run.administrator();
    // The profile's views: two.
    for (int i = 0; i < 2; i++) view_list(&run.config).push_back(new View(run.ctx()));
    // With two views the valid numbers are 0 and 1, so 999 and -1 fall outside. In "1 cm cd" the
    // leading 1 would be valid, but the text after it must spoil the whole value instead of being
    // cut off.
    run.post({{"cgionly_doChecksOptionNum", c.value}});
    // A refused value is passed over quietly: it raises no error, and only the unchanged view
    // shows the refusal.
    EXPECT_EQ(run.dispatch(), "");
    // *c.view is the first character, which is zero for the empty string; those cases are compared
    // with the view saved by the constructor.
    EXPECT_EQ(run.config.active_statistics_view, *c.view ? c.view : run.default_view.c_str());
    EXPECT_EQ(request_plan(run.ctx()).action, ConfigAction::None);
  }
}

TEST(FormDispatcher, BadProfileNamesAreRefusedBeforeAnythingIsLoaded) {
  // The first name leads back to a profile that exists, so it can only be refused for its form,
  // not because the file is absent. The others are an absolute path, a leading dot and a line end.
  for (const char* name : {"../Configs/sample", "/etc/passwd", ".hidden", "a\nb"}) {
    SCOPED_TRACE(name);
    DispatchRun run;
    run.administrator();
    run.post({{"cgionly_configmenuoption", "rebuilddb"}, {"rfcf", name}});
    std::string raised = run.dispatch();
    EXPECT_NE(raised, "");
    // The posted rebuilddb would have set the action to createdatabase, as its row in BUTTONS
    // expects. None shows that the name was refused before the choice took effect.
    EXPECT_EQ(request_plan(run.ctx()).action, ConfigAction::None);
  }
}

TEST(FormDispatcher, DeletingAProfileNeedsTheAdministratorsPasswordAgain) {
  {
    DispatchRun run;
    run.administrator();
    run.post(with_profile({{"cgionly_deleteconfig", "Delete"}}));
    // Without the password: the wizard's page that asks for it (through the
    // real server in WizardPages.TheDispatcherAsksForThePasswordAndChoosesTheProfile).
    run.dispatch();
    // The token is valid here, so it alone must not be enough to delete; the file is what counts,
    // whatever the dispatcher answered.
    EXPECT_TRUE(std::filesystem::exists(run.path("Configs/sample")));
  }
  {
    DispatchRun run;
    run.administrator();
    // The reverse case: a password is posted but the token is missing. The token error has to be
    // the answer, before the password is of any use.
    run.post(with_profile({{"cgionly_deleteconfig", "Delete"}, {"cgionly_deletepassword", "x"}}),
             false);
    EXPECT_EQ(run.dispatch().find("{ERROR_FORM_TOKEN}"), 0u);
    EXPECT_TRUE(std::filesystem::exists(run.path("Configs/sample")));
  }
}

TEST(FormDispatcher, KillAnswersThenLeavesTheKilledFileOnlyWithTheToken) {
  DispatchRun forged;
  forged.administrator();
  forged.post({{"kill", "1"}}, false);
  EXPECT_EQ(forged.dispatch().find("{ERROR_FORM_TOKEN}"), 0u);
  // IPC/Killed is the mark the kill leaves behind, so its absence shows that the forged post was
  // stopped before it had any effect.
  EXPECT_FALSE(std::filesystem::exists(forged.path("IPC/Killed")));
  DispatchRun run;
  run.administrator();
  run.post({{"kill", "1"}});
  EXPECT_EQ(run.dispatch(), EXIT);
  EXPECT_NE(run.page.find("The Brindle process has been terminated."), std::string::npos)
      << run.page;
  EXPECT_TRUE(std::filesystem::exists(run.path("IPC/Killed")));
}

// A progress page's Cancel button stops the task it names only with the
// form's token; a task that is gone is answered as such.
TEST(FormDispatcher, CancelStopsTheNamedTaskOnlyWithTheToken) {
  ConfiguredContext task;
  // The id of the task is part of the field's name, not its value, so the dispatcher has to read
  // it from there.
  const std::string button = "cancel_id_" + std::to_string(task.ctx()->thread_id);
  DispatchRun forged;
  forged.administrator();
  forged.globals.requester = engine_requester();
  forged.post({{button, "Cancel"}}, false);
  EXPECT_EQ(forged.dispatch().find("{ERROR_FORM_TOKEN}"), 0u);
  // Still 0 after the forged post. This also matters for the next run, which uses the same task:
  // the 1 found there can only come from the post with the token.
  EXPECT_EQ(task.ctx()->cancel_requested, 0);
  DispatchRun run;
  run.administrator();
  run.globals.requester = engine_requester();
  run.post({{button, "Cancel"}});
  EXPECT_EQ(run.dispatch(), EXIT);
  EXPECT_NE(run.page.find("Operation Cancelled"), std::string::npos) << run.page;
  EXPECT_EQ(task.ctx()->cancel_requested, 1);
  DispatchRun gone;
  gone.administrator();
  gone.globals.requester = engine_requester();
  // An id that is taken to belong to no thread. The answer is a finished page, so EXIT is expected
  // here as well and the text of the page tells the two outcomes apart.
  gone.post({{"cancel_id_987654", "Cancel"}});
  EXPECT_EQ(gone.dispatch(), EXIT);
  EXPECT_NE(gone.page.find("Thread Does Not Exist"), std::string::npos) << gone.page;
}

TEST(FormDispatcher, LogoutNeedsTheFormToken) {
  DispatchRun run;
  run.administrator();
  run.post(admin_menu("logout"), false);
  EXPECT_EQ(run.dispatch().find("{ERROR_FORM_TOKEN}"), 0u);
  DispatchRun with_token;
  with_token.administrator();
  with_token.post(admin_menu("logout"));
  EXPECT_EQ(with_token.dispatch(), EXIT);
}

// Save creates the profile of the posted name from the current options: a
// valid free name gets its file, an empty database and its configuration
// page (the quick start instead the action that builds the database); a taken
// or bad name is refused and changes no file.
TEST(FormDispatcher, SaveCreatesANewProfileAndNeverReplacesOne) {
  // 249 characters is the longest name accepted. The case that adds one more "n" has 250 and must
  // be refused, so the two cases hold the limit from both sides.
  const std::string long_name(249, 'n');
  const struct {
    const char* label;
    std::string name;
    const char* interview;
    const char* raised;  // prefix of the error; "" none, EXIT the page
    bool created;
  } cases[] = {
      {"a new name", "site two", "saveexisting", EXIT, true},
      {"the longest name", long_name, "saveexisting", EXIT, true},
      {"the quick start", "quick site", "quickstart", "", true},
      {"a taken name", "sample", "saveexisting", "{ERROR_PROFILE_ALREADY_EXISTS}", false},
      {"a name too long", long_name + "n", "saveexisting", "{ERROR_CONFIG_NAME_TOO_LONG}", false},
      {"a name with an opening bracket", "site [two", "saveexisting",
       "{ERROR_CONFIG_NAME_CONTAINS_BRACKETS}", false},
      {"a name with a closing bracket", "site]", "quickstart",
       "{ERROR_CONFIG_NAME_CONTAINS_BRACKETS}", false},
      {"a name with a divider", "a/b", "saveexisting", "{ERROR_CONFIG_NAME_CONTAINS_DIVIDER}",
       false},
      {"a name with a line end", "a\nb", "saveexisting", "{ERROR_PROFILE_NAME}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    DispatchRun run;
    run.administrator();
    // Set before the post, as if the user had come through that wizard. It decides what follows a
    // successful save: quickstart goes on to build the database, saveexisting shows the
    // configuration page.
    request_plan(run.ctx()).wizard = c.interview;
    // A database left in the name's default folder by an earlier profile.
    std::filesystem::path old_database = run.path("Databases/" + c.name);
    // Names that can serve as one folder name in this test. "a/b" would make nested folders, and
    // the name with a line end and the one of 250 characters are left out too. The taken name and
    // those with brackets are plain, so a refused save is also checked against an existing
    // database.
    bool plain_name = c.name.find('/') == std::string::npos && c.name.find('\n') == std::string::npos &&
                      c.name.size() < 250;
    if (plain_name) {
      std::filesystem::create_directories(old_database);
      std::ofstream(old_database / "config") << "old\n";
      std::ofstream(old_database / "items_dbfield0") << "old items\n";
    }
    std::string sample_before;
    // With '\0' as the delimiter, getline reads the whole text file in one call, line ends
    // included, since the file holds no such character.
    std::getline(std::ifstream(run.path("Configs/sample")), sample_before, '\0');
    run.post({{"save", "Save"}, {"cn", c.name}});
    std::string raised = run.dispatch();
    // Compares only as many characters as the expected prefix has: for "{ERROR_PROFILE_NAME}" the
    // first 20, so details after the name do not matter.
    EXPECT_EQ(raised.substr(0, std::string(c.raised).size()), c.raised) << raised;
    std::string sample_after;
    std::getline(std::ifstream(run.path("Configs/sample")), sample_after, '\0');
    // Checked for the successful saves as well: creating another profile must not touch the
    // existing one.
    EXPECT_EQ(sample_after, sample_before);
    if (!c.created) {
      if (plain_name) {
        // A refused save must leave the database of that name alone, so the clearing may only
        // happen once the name has been accepted.
        EXPECT_TRUE(std::filesystem::exists(old_database / "items_dbfield0"));
      }
      continue;
    }
    std::string profile;
    std::getline(std::ifstream(run.path("Configs/" + c.name)), profile, '\0');
    EXPECT_NE(profile.find("config_name"), std::string::npos) << profile;
    // An accepted name starts with an empty database: items left in the folder by an earlier
    // profile must not turn up in the new one.
    EXPECT_FALSE(std::filesystem::exists(old_database / "items_dbfield0"));
    std::string last;
    std::getline(std::ifstream(old_database / "lastoperation"), last, '\0');
    EXPECT_NE(last.find("Created the profile " + c.name + "."), std::string::npos) << last;
    if (std::string(c.interview) == "quickstart") {
      EXPECT_EQ(request_plan(run.ctx()).action, ConfigAction::CreateDatabase);
      // The quick start prints nothing here, because the answer comes from the action left in the
      // plan.
      EXPECT_EQ(run.page, "");
    } else {
      EXPECT_NE(run.page.find("<title>"), std::string::npos);
      EXPECT_NE(run.page.find(c.name), std::string::npos) << run.page.substr(0, 2000);
    }
  }
}

// The options and wizard pages apply the fields they offer themselves: an
// option value posted to the dispatcher sets nothing, also for the administrator.
TEST(FormDispatcher, OptionValuesPostedHereAreNotRun) {
  DispatchRun run;
  run.administrator();
  run.post(with_profile({{"cgionly_openconfig", "Open"}, {"cn", "other"}, {"cm", "createdatabase"}}));
  EXPECT_EQ(run.dispatch(), "");
  EXPECT_EQ(run.config.config_name, "sample");
  // The empty mode is compared, unlike a null: it shows that the posted cm = createdatabase did
  // not become the action. The name checked above does the same for cn.
  expect_options(run, {"configpage", "configpage", ""});
}

// Not even the token is posted. This fixes the starting state that the refusal tests rely on:
// three empty strings there mean that the plan is just as a new run has it.
TEST(FormDispatcher, NothingPostedChangesNothing) {
  DispatchRun run;
  run.administrator();
  EXPECT_EQ(run.dispatch(), "");
  expect_options(run, {"", "", ""});
}

}  // namespace
