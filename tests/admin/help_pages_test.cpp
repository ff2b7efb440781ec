// The help pages as a browser meets them: the real program's web server on
// 127.0.0.1, requests sent by curl. Requested names and search phrases come
// back only as escaped literal text; every link of the all-documentation page
// answers a real page; the command line prints an option's help as text.
#include "admin/help_pages.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "brindle_run.h"
#include "brindle_server.h"

namespace {

// One server for the whole suite: starting it is the slow part.
class HelpPagesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new ServerUnderTest;
    // A secret value in the preferences, which the search must never scan.
    server->set_preference("config_view_statistics_password", "hunter2xyz");
    server->start();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static std::string get(const std::string& query) { return server->curl("/?" + query, "-i -g"); }
  static std::string search(const std::string& encoded_phrase) {
    return server->curl("/?ho+docs-search",
                        "-i -g --data 'searchdocstext=" + encoded_phrase + "&searchdocs=Search'");
  }
  static ServerUnderTest* server;
};
ServerUnderTest* HelpPagesTest::server = nullptr;

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find('\r')); }

TEST_F(HelpPagesTest, RequestedNamesAndPhrasesShowOnlyAsEscapedLiteralText) {
  struct Case {
    const char* label;
    std::string answer;
    const char* status;
    const char* shown;      // must appear in the body as it stands
    const char* forbidden;  // must not appear anywhere
  } cases[] = {
      // %25 decodes once to "%", so the page shows %3C, never "<".
      {"docs name", get("ho+docs-%253Cscript%253E"), "404", "<p>%3Cscript%3E</p>", "<script"},
      {"docs markup", get("ho+docs-%3Cscript%3E"), "404", "<p>&lt;script&gt;</p>", "<script"},
      {"docs braces", get("ho+docs-{ADMIN_PASSWORD}"), "404", "<p>{ADMIN_PASSWORD}</p>",
       "docs-ADMIN_PASSWORD"},
      {"faq braces", get("ho+faq-{ADMIN_PASSWORD}"), "404", "faq-{ADMIN_PASSWORD}", "faq-ADMIN_PASSWORD"},
      {"option brackets", get("ho+[docs-toc]"), "404", "[docs-toc]", "?ho+[docs-toc]\""},
      {"search braces", search("%7Bcvsp%7D"), "200", "<b>{cvsp}</b>", "hunter2xyz"},
      {"search percent", search("%2541"), "200", "<b>%41</b>", "<b>A</b>"},
      {"search markup", search("%3Cscript%3Ealert(1)"), "200", "&lt;script&gt;alert(1)",
       "<script>alert"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(status_line(c.answer).find(c.status), std::string::npos)
        << c.label << "\n" << c.answer.substr(0, 400);
    std::string body = body_of(c.answer);
    EXPECT_NE(body.find(c.shown), std::string::npos) << c.label << "\n" << body;
    EXPECT_EQ(c.answer.find(c.forbidden), std::string::npos) << c.label;
    EXPECT_NE(body.find("</html>"), std::string::npos) << c.label;
  }
  // The server still answers after all of them.
  EXPECT_NE(status_line(get("ho+docs-toc")).find("200"), std::string::npos);
}

// A documentation page that does not exist is titled with its name, which is
// also its text; it answers as missing, so that a link to it shows as broken.
TEST_F(HelpPagesTest, UnknownDocumentationPageIsTitledWithItsName) {
  std::string answer = get("ho+docs-nosuchpage");
  EXPECT_NE(status_line(answer).find("404"), std::string::npos) << status_line(answer);
  std::string body = body_of(answer);
  std::smatch title;
  ASSERT_TRUE(std::regex_search(body, title, std::regex("<title>([^<]*)</title>"))) << body;
  EXPECT_TRUE(title[1].str().ends_with(": nosuchpage")) << title[1];
  EXPECT_NE(body.find("<p>nosuchpage</p>"), std::string::npos) << body;
  EXPECT_EQ(body.find("No such page"), std::string::npos) << body;
  // The contents tab is the selected one, as on every documentation page.
  EXPECT_NE(body.find("class=docstabselected><a href=\"brindle?ho+docs-toc\""), std::string::npos)
      << body;
}

TEST_F(HelpPagesTest, TabsAndOptionNames) {
  std::string toc = body_of(get("ho+docs-toc"));
  EXPECT_NE(toc.find("class=docstabselected><a href=\"brindle?ho+docs-toc\""), std::string::npos)
      << toc;
  for (const char* query : {"ho+docs-faq", "ho+faq-datatypes"}) {
    std::string page = body_of(get(query));
    EXPECT_NE(page.find("class=docstabselected><a href=\"brindle?ho+docs-faq\""),
              std::string::npos)
        << query;
  }
  // One page for the shortcut, the long name and the dashed, upper-cased form;
  // its default is the built-in one, not the port the preferences set.
  std::string by_short = body_of(get("ho+wsp"));
  EXPECT_NE(by_short.find("Web server port"), std::string::npos);
  EXPECT_NE(by_short.find("web_server_port 8987"), std::string::npos) << by_short;
  EXPECT_EQ(by_short.find(std::to_string(server->port)), std::string::npos);
  EXPECT_EQ(body_of(get("ho+web_server_port")), by_short);
  EXPECT_EQ(body_of(get("ho+-WSP")), by_short);
  std::string secret = body_of(get("ho+cvsp"));
  EXPECT_NE(secret.find("not shown"), std::string::npos);
  EXPECT_EQ(secret.find("hunter2xyz"), std::string::npos);
  std::string category = get("ho+cat-global_server");
  EXPECT_NE(category.find("200 OK"), std::string::npos);
  EXPECT_NE(category.find("?ho+wsp\""), std::string::npos);
  EXPECT_NE(status_line(get("ho+cat-nosuchcategory")).find("404"), std::string::npos);
}

// Rows come FAQ entries first, then pages, options and categories; the option
// whose long name is the phrase first among the options.
TEST_F(HelpPagesTest, SearchRowsComeInTheirOrder) {
  std::string body = body_of(search("web_server_port"));
  // The header's own links come before the results: count from the heading row.
  size_t rows = body.find("<tr><th>");
  ASSERT_NE(rows, std::string::npos) << body;
  size_t faq = body.find("?ho+faq-", rows), docs = body.find("?ho+docs-", rows),
         option = body.find("\">", body.find("<td align=center>Option", rows)),
         category = body.find("?ho+cat-", rows);
  ASSERT_NE(docs, std::string::npos) << body;
  ASSERT_NE(category, std::string::npos) << body;
  if (faq != std::string::npos) {
    EXPECT_LT(faq, docs);
  }
  EXPECT_LT(docs, option);
  EXPECT_LT(option, category);
  size_t first_option_link = body.rfind("?ho+", option);
  EXPECT_EQ(body.substr(first_option_link, 8), "?ho+wsp\"") << body;
  EXPECT_NE(body.find("pages found"), std::string::npos);
  // Case is ignored; a phrase found nowhere says so.
  EXPECT_EQ(body_of(search("WEB_SERVER_PORT")).find("pages found") != std::string::npos, true);
  std::string nothing = body_of(search("zzqqxxnotanywhere"));
  EXPECT_NE(nothing.find("No page contains the phrase"), std::string::npos);
  EXPECT_EQ(nothing.find("<tr><th>"), std::string::npos);
  EXPECT_NE(body_of(search("hunter2xyz")).find("No page contains"), std::string::npos);
}

// Every link of the all-documentation page (and of the table of contents)
// answers 200 with a real page.
TEST_F(HelpPagesTest, EveryLinkFromDocsAllAnswersARealPage) {
  std::set<std::string> links;
  std::regex href("href=\"(brindle\\?ho\\+[^\"]*)\"");
  for (const char* start : {"ho+docs-all", "ho+docs-toc", "ho+cat-all"}) {
    std::string page = body_of(get(start));
    for (std::sregex_iterator m(page.begin(), page.end(), href), end; m != end; ++m)
      links.insert((*m)[1]);
  }
  ASSERT_GT(links.size(), 250u);
  // One curl for every link: a status line per URL.
  std::string options = "-g -w '%{http_code} %{url_effective}\\n'", base = "http://127.0.0.1:" +
                        std::to_string(server->port) + "/";
  for (auto link = links.begin(); std::next(link) != links.end(); ++link)
    options += " -o /dev/null '" + base + *link + "'";
  std::string output = server->curl("/" + *links.rbegin(), options + " -o /dev/null");
  std::istringstream lines(output);
  std::string line;
  size_t answered = 0;
  while (std::getline(lines, line)) {
    answered++;
    EXPECT_EQ(line.substr(0, 4), "200 ") << line;
  }
  EXPECT_EQ(answered, links.size());
  for (const char* page : {"faq-datatypes", "faq-visitorsums", "faq-dnslookup", "faq-zoomfarther",
                           "faq-pageparameters", "faq-parenthesizedomitted", "docs-filters",
                           "docs-troubleshooting", "docs-index", "docs-adminmenu", "lff", "dfi",
                           "lfi", "lsu", "security_mode", "vi", "cat-all"})
    EXPECT_NE(status_line(get(std::string("ho+") + page)).find("200"), std::string::npos) << page;
}

// The progress line of a build was shown without a legend: the Docs page of
// the import and the help of use_progress_bar explain each of its fields, and
// the line a real build prints has the shape they describe.
TEST_F(HelpPagesTest, TheProgressLineIsExplainedByTheDocsAndItsOptionsHelp) {
  const char* const fields[] = {
      "R[####################]100% 7395e E00:00:00 R00:00:00 0b/0b",
      "R reading log data", "the bar, 20 marks for the whole step",
      "when its size is not known", "entries processed",
      "the time elapsed since the task began", "estimated time remaining in this step",
      "write buffers held in memory", "-upb f"};
  std::string docs = get("ho+docs-import");
  ScratchDir folder;
  prepare_run_folder(folder.path(), "combined");
  BrindleRun help = run_brindle(folder.path(), {"-ho", "upb"});
  for (const char* field : fields) {
    EXPECT_NE(docs.find(field), std::string::npos) << field;
    EXPECT_NE(help.output.find(field), std::string::npos) << field << "\n" << help.output;
  }
  ASSERT_TRUE(make_sample_log(folder.file("access.log"), 50, 3));
  BrindleRun built =
      run_brindle(folder.path(), {"-rfcf", "combined", "-lsu", folder.file("access.log"), "-cm", "cd"});
  ASSERT_EQ(built.status, 0) << built.output;
  std::regex line("R\\[[#=\\- ]{20}\\]( \\d|\\d\\d|100|\\?\\?)% \\d+e E\\d\\d:\\d\\d:\\d\\d "
                  "R(\\d\\d:\\d\\d:\\d\\d|\\?\\?:\\?\\?:\\?\\?) \\S+/\\S+");
  EXPECT_TRUE(std::regex_search(built.output, line)) << built.output;
  BrindleRun quiet = run_brindle(
      folder.path(), {"-rfcf", "combined", "-lsu", folder.file("access.log"), "-cm", "cd", "-upb", "f"});
  EXPECT_FALSE(std::regex_search(quiet.output, line)) << quiet.output;
}

TEST(HelpCommandLine, PrintsAnOptionsHelpAsText) {
  ScratchDir folder;
  prepare_run_folder(folder.path());
  BrindleRun run = run_brindle(folder.path(), {"-ho", "wsp"});
  EXPECT_EQ(run.status, 0) << run.output;
  for (const char* line : {"Command:  web_server_port\n", "Shortcut: wsp\n", "Format:   -wsp ",
                           "Purpose:  TCP port of the built-in web server\n",
                           "Details:  The port on which the built-in web server listens for "
                           "browsers. Default 8987. Given alone on the command line (brindle -wsp "
                           "8080), it starts the web server on that port; with other options it "
                           "only matters together with -ws t",
                           "Default:  web_server_port 8987"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  EXPECT_EQ(run.output.find("<html"), std::string::npos);

  BrindleRun secret = run_brindle(folder.path(), {"-cvsp", "hunter2xyz", "-ho", "cvsp"});
  EXPECT_EQ(secret.status, 0) << secret.output;
  EXPECT_EQ(secret.output.find("hunter2xyz"), std::string::npos) << secret.output;

  BrindleRun unknown = run_brindle(folder.path(), {"-ho", "nosuchoption"});
  EXPECT_NE(unknown.status, 0);
  EXPECT_NE(unknown.output.find("unknown option: \"nosuchoption\""), std::string::npos)
      << unknown.output;
}

// A documentation page or FAQ entry asked for on the command line is text a
// person reads in a terminal, not the page's markup.
TEST(HelpCommandLine, PrintsADocumentationPageAsReadableText) {
  ScratchDir folder;
  prepare_run_folder(folder.path());
  const struct {
    const char* name;
    std::vector<const char*> shown;
  } pages[] = {
      {"docs-index",
       {"About This Documentation\n========================\n\nThis documentation is built into "
        "Brindle:",
        "\n* Documentation pages explain how Brindle works",
        "\n* The FAQ answers the questions"}},
      {"docs-getting_started",
       {"Getting Started\n===============\n", "\nTwo commands\n------------\n",
        "\n    bash scripts/run\n    bash scripts/test\n",
        "\n    build/brindle -rfcf combined -lsu /path/to/access.log -cm cd\n"}},
      {"faq-whatis", {"What does Brindle do?\n=====================\n"}},
  };
  for (const auto& page : pages) {
    BrindleRun run = run_brindle(folder.path(), {"-ho", page.name});
    EXPECT_EQ(run.status, 0) << page.name << "\n" << run.output;
    for (const char* shown : page.shown)
      EXPECT_NE(run.output.find(shown), std::string::npos) << page.name << ": " << shown << "\n"
                                                           << run.output;
    for (const char* markup : {"<", "&", "DOCTYPE", "docsfoot"})
      EXPECT_EQ(run.output.find(markup), std::string::npos) << page.name << ": " << markup << "\n"
                                                            << run.output;
  }
}

}  // namespace
