// The profile chooser: the profiles of Configs as a list posted as rfcf with
// the chosen action's button; the back button for the administrator only,
// the log-out link for logged-in users other than the default viewer; names
// with markup shown as text.
#include "admin/config_chooser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "configured_context.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/page_buffer.h"
#include "core/requester_record.h"
#include "web/response_record.h"

namespace {

// Renders the profile chooser into memory and checks its HTML by substring search. The fixture
// creates two profile files and points the response record's capture buffer at one it owns. Each
// test then sets the requester fields, which must happen before page() is called, since page()
// generates the chooser and returns the captured text.
class Chooser : public ConfiguredContext {
 public:
  Chooser() {
    std::filesystem::create_directories(path("Configs"));
    // The second name holds markup, so a page that printed it raw would lack the expected
    // a&lt;b&gt;.
    for (const char* name : {"site", "a<b>"}) std::ofstream(path(std::string("Configs/") + name)) << "\n";
    response_record(&globals).live_output = 0;
    globals.program_name = "brindle";
    capture = new PageBuffer(ctx(), 100);
    response_record(&globals).capture_buffer = capture;
  }
  ~Chooser() {
    // Detached before the delete, so the response record holds no dangling pointer while the base
    // class is torn down.
    response_record(&globals).capture_buffer = nullptr;
    delete capture;
  }
  std::string page() {
    generate_config_chooser_page(ctx(), "cgionly_viewstats", "{SELECT_CONFIG_TO_VIEW}",
                                 "{VIEW_BUTTON}", true);
    // A raised error fails the test but does not stop it; the text captured so far is still
    // returned.
    EXPECT_EQ(take_raised(ctx()), NO_ERROR_EXIT);
    return std::string(capture->text(), size_t(capture->size()));
  }
  PageBuffer* capture;
};

TEST(ConfigChooser, ListsProfilesAndTheChosenAction) {
  Chooser c;
  requester_record(c.ctx()).authenticated_user = "default_viewer";
  std::string html = c.page();
  // The escaped name is expected twice, in the option's value and in its label.
  for (const char* expected : {"<select name=\"rfcf\">", "<option value=\"site\">site",
                               "<option value=\"a&lt;b&gt;\">a&lt;b&gt;",
                               "<input type=\"submit\" name=\"cgionly_viewstats\" value=\"View\">",
                               "<input type=\"hidden\" name=\"cgionly_viewstats\" value=\"View\">",
                               "Choose the Reports to View"})
    EXPECT_NE(html.find(expected), std::string::npos) << expected << "\n" << html;
}

TEST(ConfigChooser, BackButtonAndLogOutLinkByRequester) {
  // default_admin gets the back button but no log-out link, and alice the reverse, so neither flag
  // can stand in for the other.
  const struct {
    const char* user;
    bool admin;
    bool back, logout;
  } cases[] = {
      {"default_viewer", false, false, false},
      {"default_admin", true, true, false},
      {"alice", false, false, true},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, so text captured for one user cannot satisfy the search for the
    // next.
    Chooser chooser;
    requester_record(chooser.ctx()).authenticated_user = c.user;
    requester_record(chooser.ctx()).admin_authenticated = c.admin;
    std::string html = chooser.page();
    EXPECT_EQ(html.find("cgionly_adminmenu") != std::string::npos, c.back) << c.user;
    EXPECT_EQ(html.find("?logout") != std::string::npos, c.logout) << c.user;
  }
}

}  // namespace
