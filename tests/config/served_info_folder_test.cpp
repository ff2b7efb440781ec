// The check that a CGI run's LogAnalysisInfo is not served: the addresses a
// web server may serve the folder under, what an answer to a probe tells,
// and a probe known only by the value it made. Behind real web servers:
// tests/browser/cgi_served_folder_test.py.
#include "config/served_info_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "test_context.h"

namespace {

TEST(InfoFolderAddresses, BesideTheScriptThenEveryTailOfTheRealPath) {
  struct Case {
    const char* folder;
    const char* script_name;
    std::vector<std::string> addresses;
  } cases[] = {
      // A ScriptAlias /s4/ of a folder inside the document root /srv/site.
      {"/srv/site/cgi4/LogAnalysisInfo",
       "/s4/brindle",
       {"/s4/LogAnalysisInfo/", "/srv/site/cgi4/LogAnalysisInfo/", "/site/cgi4/LogAnalysisInfo/",
        "/cgi4/LogAnalysisInfo/", "/LogAnalysisInfo/"}},
      // The address beside the script is one of the tails: asked once.
      {"/var/www/html/LogAnalysisInfo", "/brindle.cgi",
       {"/LogAnalysisInfo/", "/var/www/html/LogAnalysisInfo/", "/www/html/LogAnalysisInfo/",
        "/html/LogAnalysisInfo/"}},
      // A folder of another name (LogAnalysisInfoDirLoc), no script name.
      {"/data/stats-info/", nullptr, {"/data/stats-info/", "/stats-info/"}},
      {"relative/LogAnalysisInfo", "/cgi-bin/brindle", {}},
      {"", "/cgi-bin/brindle", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(info_folder_addresses(c.folder, c.script_name), c.addresses) << c.folder;
}

TEST(ProbeVerdict, OnlyThePlainAnswersOfTheServerTell) {
  const std::string text = "5f0c1e2d3a4b";
  struct Case {
    const char* answer;
    ProbeVerdict verdict;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n5f0c1e2d3a4b", ProbeVerdict::Served},
      // The text wherever it is, whatever the status.
      {"HTTP/1.1 500 Internal Server Error\r\n\r\n<pre>5f0c1e2d3a4b</pre>", ProbeVerdict::Served},
      {"HTTP/1.1 403 Forbidden\r\n\r\nForbidden", ProbeVerdict::NotServed},
      {"HTTP/1.0 404 Not Found\r\n\r\n", ProbeVerdict::NotServed},
      {"HTTP/1.1 500 Internal Server Error\r\n\r\n", ProbeVerdict::NotServed},
      // Another page in place of the file: the file was not handed out.
      {"HTTP/1.1 200 OK\r\n\r\n<html>Welcome</html>", ProbeVerdict::NotServed},
      // No answer to go by: a redirection, plain HTTP spoken to HTTPS, no
      // HTTP at all, nothing.
      {"HTTP/1.1 301 Moved Permanently\r\nLocation: https://x/\r\n\r\n", ProbeVerdict::Unknown},
      {"HTTP/1.1 400 Bad Request\r\n\r\nplain HTTP request was sent to HTTPS port",
       ProbeVerdict::Unknown},
      {"\x15\x03\x01\x00\x02\x02\x0a", ProbeVerdict::Unknown},
      {"HTTP/1.1 2x0 OK\r\n\r\n", ProbeVerdict::Unknown},
      {"", ProbeVerdict::Unknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(probe_verdict(c.answer, text), c.verdict) << c.answer;
}

// A request is a probe only by a value a probe of this folder made: its file
// ServedProbe-<value> exists while the probe runs. Any other value of the
// header is the request's own and changes nothing.
TEST(ServedInfoFolder, AProbeIsKnownOnlyByTheValueItMade) {
  ScratchDir folder;
  const std::string value = "0123456789abcdef0123456789abcdef";
  std::vector<std::string> request = {"QUERY_STRING=", "HTTP_HOST=stats.example.test",
                                      "REMOTE_ADDR=10.1.2.3"};
  auto run_with_probe_header = [&](const std::string& header) {
    std::vector<std::string> environment = request;
    environment.push_back("HTTP_X_BRINDLE_FOLDER_PROBE=" + header);
    return run_brindle(folder.path(), {}, 60, environment).output;
  };
  // The installation's administrator has confirmed that no web server serves
  // the folder (run_brindle does): a request carrying any value is a request.
  for (const std::string& header : {std::string("1"), value, value + "0"}) {
    std::string page = run_with_probe_header(header);
    EXPECT_EQ(page.find("Status: 403"), std::string::npos) << header << "\n" << page;
    EXPECT_NE(page.find("name=\"setup_token\""), std::string::npos) << header << "\n" << page;
  }
  // While a probe with the value runs, the request carrying it is that probe:
  // refused, with nothing written.
  write_whole_file(folder.file("LogAnalysisInfo/ServedProbe-" + value), "probe text");
  std::string probe = run_with_probe_header(value);
  EXPECT_NE(probe.find("Status: 403"), std::string::npos) << probe;
  EXPECT_NE(probe.find("own check of whether the web server hands out"), std::string::npos) << probe;
  EXPECT_EQ(probe.find("setup_token"), std::string::npos) << probe;
  // An uppercase or shorter text is no value a probe makes.
  for (const std::string& header : {std::string("0123456789ABCDEF0123456789ABCDEF"),
                                    value.substr(0, 31)}) {
    write_whole_file(folder.file("LogAnalysisInfo/ServedProbe-" + header), "probe text");
    std::string page = run_with_probe_header(header);
    EXPECT_NE(page.find("name=\"setup_token\""), std::string::npos) << header << "\n" << page;
  }
}

// Where the web server in front cannot be asked (no address of its own, as
// here; HTTPS behind real web servers), every page is refused until the
// administrator confirms from the shell that the folder is not served; the
// refused folder gets the file whose addresses to try, and nothing secret.
TEST(ServedInfoFolder, AFolderThatCannotBeCheckedIsRefusedUntilConfirmed) {
  ScratchDir folder;
  std::vector<std::string> request = {"QUERY_STRING=", "HTTP_HOST=stats.example.test",
                                      "REMOTE_ADDR=10.1.2.3"};
  BrindleRun refused = run_brindle(folder.path(), {}, 60, request, "/dev/null", false);
  EXPECT_NE(refused.output.find("Status: 403"), std::string::npos) << refused.output;
  std::string info = std::filesystem::canonical(folder.file("LogAnalysisInfo")).string();
  for (const std::string& shown :
       {std::string("could not ask the web server"),
        std::string("http://stats.example.test/LogAnalysisInfo/ServedCheck"),
        "touch " + info + "/NotServedConfirmed"})
    EXPECT_NE(refused.output.find(shown), std::string::npos) << shown << "\n" << refused.output;
  EXPECT_EQ(refused.output.find("setup_token"), std::string::npos) << refused.output;
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(info))
    kept.push_back(entry.path().filename().string());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{".htaccess", "ServedCheck"}));

  write_whole_file(info + "/NotServedConfirmed", "");
  BrindleRun confirmed = run_brindle(folder.path(), {}, 60, request, "/dev/null", false);
  EXPECT_NE(confirmed.output.find("name=\"setup_token\""), std::string::npos) << confirmed.output;
  EXPECT_FALSE(std::filesystem::exists(info + "/ServedCheck"));
}

}  // namespace
