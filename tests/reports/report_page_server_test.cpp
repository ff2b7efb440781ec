// The report pages through the real built-in server on 127.0.0.1: a profile
// built from a generated log answers its Overview with every view in the
// sidebar, the page form's hidden fields, and links that each answer with a
// report page.
#include <gtest/gtest.h>

#include <gd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brindle_run.h"
#include "brindle_server.h"
#include "configured_context.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "core/process_record.h"
#include "config/run_folders.h"
#include "core/md5.h"
#include "reports/gif_files.h"

namespace {

constexpr int BOOKMARKS = 20;  // one address's bookmarks an hour

// The href values of a page, the entities the writer put in them undone.
std::set<std::string> links_of(const std::string& page) {
  std::set<std::string> links;
  std::regex href("href=\"([^\"]*)\"");
  for (std::sregex_iterator it(page.begin(), page.end(), href), end; it != end; ++it) {
    std::string link = (*it)[1].str();
    for (size_t at; (at = link.find("&amp;")) != std::string::npos;) link.replace(at, 5, "&");
    links.insert(link);
  }
  return links;
}

// Starts server, which trusts local requests, with a profile "site" built
// from a sample log of lines lines. Every page comes whole: on a busy machine
// a slow page would first be answered by the refreshing progress page.
void start_site_server(ServerUnderTest& server, int lines, int seed) {
  server.trust_local_requests();
  server.set_preference("use_progress_bar", "false");
  std::filesystem::create_directories(server.info("Configs"));
  std::filesystem::copy_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined", server.info("Configs/site"));
  std::string log = server.folder.file("access.log");
  ASSERT_TRUE(make_sample_log(log, lines, seed));
  BrindleRun built = run_brindle(server.folder.path(), {"-rfcf", "site", "-lsu", log, "-cm", "cd"});
  ASSERT_EQ(built.status, 0) << built.output;
  server.start();
}

TEST(ReportPageServer, OverviewListsEveryViewAndEveryLinkAnswers) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(start_site_server(server, 2000, 7));

  std::string answer = server.curl("/?view+site");
  ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  std::string page = body_of(answer);
  for (const char* field :
       {"<form name=\"pageForm\" action=\"brindle?rfcf+",
        "+asv+0\" method=\"POST\">\n"
        "<input type=\"hidden\" name=\"cgionly_editFilters\" value=\"\">\n",
        "<input type=\"hidden\" name=\"cgionly_editFilters_dbfieldnum\" value=\"-1\">\n",
        "<input type=\"hidden\" name=\"cgionly_scriptsubmit\" value=\"\">\n"})
    EXPECT_NE(page.find(field), std::string::npos) << field << "\n" << page;
  // The default views of the profile's fields, the Overview first and current.
  for (const char* view : {"&nbsp;Overview</font></td>", "&nbsp;Single-page&nbsp;summary</a>",
                           "&nbsp;Top&nbsp;pages/directories</a>", "&nbsp;Top&nbsp;referrers</a>"})
    EXPECT_NE(page.find(view), std::string::npos) << view << "\n" << page;

  std::set<std::string> links = links_of(page);
  ASSERT_GT(links.size(), 20u);
  int report_pages = 0;
  for (const std::string& link : links) {
    if (link.rfind("JavaScript:", 0) == 0) continue;
    SCOPED_TRACE(link);
    ASSERT_EQ(link.rfind("brindle?", 0), 0u);
    std::string target = server.curl("/" + link);
    EXPECT_EQ(target.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << target;
    if (link.find("+cm+vs") == std::string::npos) continue;
    EXPECT_NE(target.find("name=\"pageForm\""), std::string::npos) << target;
    report_pages++;
  }
  EXPECT_GT(report_pages, 20);
}

// No item links to an address without a host: the root of the referrers'
// scheme ("https://") is a row of a referrer table and names no site.
TEST(ReportPageServer, NoRowLinksToAnAddressWithoutAHost) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(start_site_server(server, 800, 13));
  std::string overview = body_of(server.curl("/brindle?rfcf+site+cm+vs"));
  std::set<std::string> views;
  std::regex view("\\+asv\\+([0-9]+)");
  for (std::sregex_iterator it(overview.begin(), overview.end(), view), end; it != end; ++it)
    views.insert((*it)[1].str());
  ASSERT_GT(views.size(), 10u);
  int referrer_roots = 0;
  for (const std::string& number : views) {
    std::string page = body_of(server.curl("/brindle?rfcf+site+cm+vs+filters+nofilters+asv+" + number));
    for (const char* empty : {"href=\"http://\"", "href=\"https://\"", "href=\"http:///"})
      EXPECT_EQ(page.find(empty), std::string::npos) << "view " << number << "\n" << page;
    referrer_roots += page.find(">http://</a>") != std::string::npos ||
                      page.find(">https://</a>") != std::string::npos;
  }
  EXPECT_GT(referrer_roots, 0);
}

// The temporary profiles below TempConfigs.
int temporary_profiles(ServerUnderTest& server) {
  std::string folder = server.info("TempConfigs");
  if (!std::filesystem::exists(folder)) return 0;
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    files += entry.is_regular_file();
  return files;
}

// A report link of nothing but profile, filters and view carries its page's
// whole state: its page is written without a temporary profile, its links
// name the profile itself, and every one of them answers; following the
// plain ones writes none either.
TEST(ReportPageServer, APlainReportLinkWritesNoTemporaryProfileAndItsLinksAnswer) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(start_site_server(server, 500, 11));

  std::string answer = server.curl("/brindle?rfcf+site+cm+vs");
  ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 2000);
  std::string page = body_of(answer);
  EXPECT_NE(page.find("name=\"pageForm\""), std::string::npos) << page;
  EXPECT_EQ(temporary_profiles(server), 0);
  EXPECT_EQ(page.find("TempConfigs"), std::string::npos) << page;

  std::regex plain("brindle\\?rfcf\\+site\\+cm\\+vs\\+filters\\+[^+&#]*\\+asv\\+[^+&#]*(#.*)?");
  std::set<std::string> links = links_of(page), others;
  int plain_links = 0;
  for (const std::string& link : links) {
    if (link.rfind("JavaScript:", 0) == 0) continue;
    if (!std::regex_match(link, plain)) {
      others.insert(link);
      continue;
    }
    SCOPED_TRACE(link);
    std::string target = server.curl("/" + link);
    EXPECT_EQ(target.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << target.substr(0, 2000);
    EXPECT_NE(target.find("name=\"pageForm\""), std::string::npos) << target.substr(0, 2000);
    EXPECT_EQ(target.find("TempConfigs"), std::string::npos);
    plain_links++;
  }
  EXPECT_GT(plain_links, 20);
  EXPECT_EQ(temporary_profiles(server), 0);
  // The links with words of their own (a row limit, a sort, a bookmark)
  // answer too; their pages keep their state in a temporary profile.
  for (const std::string& link : others) {
    SCOPED_TRACE(link);
    ASSERT_EQ(link.rfind("brindle?", 0), 0u);
    std::string target = server.curl("/" + link);
    EXPECT_EQ(target.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << target.substr(0, 2000);
  }
}

// A view of a profile whose database was never built, asked for with a GET:
// only the administrator's request of a profile with a log source builds it;
// a reader's request, or one with nothing to build from, gets a page saying
// the profile has no database yet (404), and no database folder appears.
TEST(ReportPageServer, AViewOfAnUnbuiltDatabaseBuildsOnlyForTheAdministratorFromALogSource) {
  struct Case {
    bool administrator, log_source;
    const char* status;
  };
  const Case cases[] = {{false, true, "HTTP/1.1 404 Not Found\r\n"},
                        {false, false, "HTTP/1.1 404 Not Found\r\n"},
                        {true, false, "HTTP/1.1 409 Conflict\r\n"},
                        {true, true, "HTTP/1.1 200 OK\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.administrator ? "administrator" : "reader") +
                 (c.log_source ? ", log source" : ", no log source"));
    ServerUnderTest server;
    if (c.administrator) server.trust_local_requests();
    else write_whole_file(server.info("AdminPassword"), "0123456789abcdef0123456789abcdef");
    server.set_preference("use_progress_bar", "false");
    server.add_example_profile("combined", "site");
    if (c.log_source) {
      std::string log = server.folder.file("access.log");
      ASSERT_TRUE(make_sample_log(log, 200, 5));
      BrindleRun saved = run_brindle(server.folder.path(),
                                     {"-rfcf", "site", "-lsu", log, "-wtcf", server.info("Configs/site")}, 120);
      ASSERT_EQ(saved.status, 0) << saved.output;
    }
    server.start();
    std::string answer = server.curl("/?view+site");
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer.substr(0, 3000);
    // The database folder goes by the profile's name, or by its path.
    bool built = false, folder = std::filesystem::exists(server.info("Databases"));
    if (folder)
      for (const auto& entry : std::filesystem::directory_iterator(server.info("Databases")))
        built = built || std::filesystem::exists(entry.path() / "config");
    EXPECT_EQ(built, c.log_source && c.administrator);
    if (built) continue;
    if (c.administrator) {
      // The administrator learns what keeps the profile from being built.
      EXPECT_NE(answer.find("names no log data to read"), std::string::npos) << answer.substr(0, 3000);
      continue;
    }
    EXPECT_FALSE(folder);
    EXPECT_NE(answer.find("The profile site has no database yet, so it has no reports to show."), std::string::npos)
        << answer.substr(0, 3000);
  }
}

// The temporary profiles (TempConfigs/<clock>/<client>/<id>) of one client.
int pages_held(const std::string& root, const std::string& client) {
  int held = 0;
  for (const auto& clock : std::filesystem::directory_iterator(root))
    if (std::filesystem::is_directory(clock.path() / client))
      for (const auto& page : std::filesystem::directory_iterator(clock.path() / client))
        held += page.is_directory();
  return held;
}

// A flood of report pages from one address: the address holds at most
// TEMPORARY_PROFILES_PER_CLIENT temporary profiles (one per page; the earlier
// ones made here as the server makes them, for that address), another
// address's stay, and the last page's links still answer.
TEST(ReportPageServer, AFloodFromOneAddressHoldsAtMostTheCapOfTemporaryProfiles) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(start_site_server(server, 200, 5));
  std::string temp_configs = server.info("TempConfigs");
  const int cap = int(TEMPORARY_PROFILES_PER_CLIENT);
  std::vector<std::string> earlier;
  {
    ConfiguredContext unit;  // puts the process's folder back when it ends
    set_log_analysis_info_dir(sstring(server.info("").c_str()));
    unit.globals.client_host = "127.0.0.1";
    for (int page = 0; page < cap; page++) {
      unit.globals.temp_config_path = sstring();
      sstring path;
      temp_config_file_path(path, unit.ctx(), "site");
      ASSERT_FALSE(unit.ctx()->error_pending);
      earlier.push_back(std::filesystem::path(path.c_str()).parent_path().string());
    }
    unit.globals.client_host = "10.1.2.3";
    unit.globals.temp_config_path = sstring();
    sstring path;
    temp_config_file_path(path, unit.ctx(), "site");
    earlier.push_back(std::filesystem::path(path.c_str()).parent_path().string());
  }
  const std::string other = earlier.back();
  earlier.pop_back();

  std::string page;
  for (int i = 0; i < 30; i++) {
    std::string answer = server.curl("/?view+site");
    ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 2000);
    page = body_of(answer);
  }
  EXPECT_LE(pages_held(temp_configs, "127.0.0.1"), cap);
  // The oldest went, the newest of them stayed.
  EXPECT_FALSE(std::filesystem::exists(earlier.front()));
  EXPECT_TRUE(std::filesystem::exists(earlier.back()));
  EXPECT_TRUE(std::filesystem::exists(other));
  int followed = 0;
  for (const std::string& link : links_of(page)) {
    if (link.find("TempConfigs") == std::string::npos || link.find("+cm+vs") == std::string::npos)
      continue;
    std::string target = server.curl("/" + link);
    EXPECT_NE(target.find("name=\"pageForm\""), std::string::npos) << link << "\n" << target.substr(0, 2000);
    if (++followed == 5) break;
  }
  EXPECT_EQ(followed, 5);
}

// The temporary profile a page's links name (its rfcf word), decoded.
std::string temporary_profile_of(const std::string& page) {
  for (const std::string& link : links_of(page)) {
    size_t at = link.find("rfcf+");
    if (at == std::string::npos || link.find("TempConfigs") == std::string::npos) continue;
    std::string word = link.substr(at + 5, link.find('+', at + 5) - at - 5);
    std::string decoded;
    for (size_t i = 0; i < word.size(); i++) {
      if (word[i] == '%' && i + 2 < word.size()) {
        decoded += char(std::stoi(word.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += word[i];
      }
    }
    return decoded;
  }
  return "";
}

// The second a temporary profile's path names (TempConfigs/<clock>/...).
std::string clock_of(const std::string& profile) {
  size_t at = profile.find("TempConfigs/");
  if (at == std::string::npos) return "";
  at += strlen("TempConfigs/");
  return profile.substr(at, profile.find('/', at) - at);
}

// Two pages of one address started together, in one second, each get a
// temporary profile of their own: neither page's links name the settings the
// other wrote (before, both named TempConfigs/<second>/<address>/site).
TEST(ReportPageServer, PagesOfOneAddressInOneSecondNameTemporaryProfilesOfTheirOwn) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(start_site_server(server, 200, 5));
  const std::string queries[2] = {"/?view+site", "/?view+site"};
  bool same_second = false;
  for (int attempt = 0; attempt < 50 && !same_second; attempt++) {
    std::future<std::string> first =
        std::async(std::launch::async, [&] { return body_of(server.curl(queries[0])); });
    std::string second = body_of(server.curl(queries[1]));
    std::string profiles[2] = {temporary_profile_of(first.get()), temporary_profile_of(second)};
    ASSERT_FALSE(profiles[0].empty() || profiles[1].empty()) << second.substr(0, 2000);
    if (clock_of(profiles[0]) != clock_of(profiles[1])) continue;
    same_second = true;
    EXPECT_NE(profiles[0], profiles[1]);
  }
  EXPECT_TRUE(same_second) << "no two pages came in one second";
}

// A link whose page's temporary profile is gone (removed by its age, or by
// the newer pages of its address) opens its view afresh from the profile,
// with the link's own filters and view; the page's links then name a
// temporary profile that is there.
TEST(ReportPageServer, ALinkWhoseTemporaryProfileIsGoneOpensItsViewAfresh) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(start_site_server(server, 200, 5));
  std::string page = body_of(server.curl("/?view+site"));
  std::string profile = temporary_profile_of(page);
  ASSERT_FALSE(profile.empty()) << page.substr(0, 2000);
  std::string link;
  for (const std::string& candidate : links_of(page))
    if (candidate.find("TempConfigs") != std::string::npos &&
        candidate.ends_with("+asv+2"))
      link = candidate;
  ASSERT_FALSE(link.empty()) << page.substr(0, 3000);
  std::filesystem::remove_all(
      std::filesystem::path(server.folder.file(profile)).parent_path());
  ASSERT_FALSE(std::filesystem::exists(server.folder.file(profile)));

  std::string answer = server.curl("/" + link);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 2000);
  std::string view = body_of(answer);
  EXPECT_NE(view.find("name=\"pageForm\""), std::string::npos) << view.substr(0, 3000);
  EXPECT_EQ(view.find("Page settings removed"), std::string::npos) << view.substr(0, 3000);
  // The view the link asked for is current.
  EXPECT_NE(view.find("+asv+2\" method=\"POST\">"), std::string::npos) << view.substr(0, 3000);
  // Its links name the profile, or a temporary profile that is there.
  std::string renewed = temporary_profile_of(view);
  if (renewed.empty()) {
    EXPECT_NE(view.find("href=\"brindle?rfcf+site+cm+vs+"), std::string::npos) << view.substr(0, 3000);
  } else {
    EXPECT_TRUE(std::filesystem::exists(server.folder.file(renewed))) << renewed;
  }
}

// A stored value that no report can read names the option and where to
// change it, and is the profile's trouble (409), not the server's.
TEST(ReportPageServer, AStoredFilterThatCannotBeReadNamesItsOption) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(start_site_server(server, 200, 5));
  std::ofstream(server.info("Configs/site"), std::ios::app) << "apparent_statistics_root \"regexp:(\"\n";
  std::string answer = server.curl("/?view+site");
  EXPECT_EQ(answer.rfind("HTTP/1.1 409", 0), 0u) << answer.substr(0, 2000);
  EXPECT_NE(answer.find("The option \"Statistics root\" on the Security tab of this profile"),
            std::string::npos)
      << answer.substr(0, 4000);
  EXPECT_NE(answer.find("regexp:("), std::string::npos) << answer.substr(0, 4000);
}

// The server of a profile "site" built from a sample log, and what a reader's
// first page of it offers: the page, its form token and the address of its
// bookmark button (its query after "brindle?").
struct BookmarkPage {
  std::string page, token, query;
};
void open_bookmark_page(ServerUnderTest& server, BookmarkPage& out) {
  write_whole_file(server.info("AdminPassword"), "0123456789abcdef0123456789abcdef");
  server.set_preference("use_progress_bar", "false");
  std::filesystem::create_directories(server.info("Configs"));
  std::filesystem::copy_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined",
                             server.info("Configs/site"));
  std::string log = server.folder.file("access.log");
  ASSERT_TRUE(make_sample_log(log, 200, 3));
  BrindleRun built = run_brindle(server.folder.path(), {"-rfcf", "site", "-lsu", log, "-cm", "cd"});
  ASSERT_EQ(built.status, 0) << built.output;
  server.start();
  out.page = server.curl("/?view+site");
  std::smatch token;
  ASSERT_TRUE(std::regex_search(out.page, token,
                                std::regex("name=\"cgionly_form_token\" value=\"([0-9a-f]+)\"")))
      << out.page;
  out.token = token[1].str();
  std::smatch button;
  ASSERT_TRUE(std::regex_search(out.page, button,
                                std::regex("<form method=\"POST\"[^>]* action=\"brindle\\?([^\"]*gb\\+t[^\"]*)\"")))
      << out.page;
  out.query = button[1].str();
  for (size_t at; (at = out.query.find("&amp;")) != std::string::npos;) out.query.replace(at, 5, "&");
}

// A reader (no login) bookmarks a page with the page's own button, a POST
// with the token of the page; one address gets BOOKMARKS_PER_ADDRESS_PER_HOUR
// an hour, then "429 Too Many Requests".
TEST(ReportPageServer, AReadersBookmarksAreCappedPerAddress) {
  ServerUnderTest server;
  BookmarkPage reader;
  ASSERT_NO_FATAL_FAILURE(open_bookmark_page(server, reader));
  std::string action = "brindle?" + reader.query;
  // A link to it (a GET, which any page can make a browser send) writes nothing.
  std::string by_link = server.curl("/" + action);
  EXPECT_EQ(by_link.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << by_link.substr(0, 2000);
  EXPECT_FALSE(std::filesystem::exists(server.info("Bookmarks")) &&
               !std::filesystem::is_empty(server.info("Bookmarks")));
  std::string body = server.folder.file("bookmark-form.txt");
  write_whole_file(body, "cgionly_form_token=" + reader.token);
  std::string post = "-i -H 'Origin: http://127.0.0.1:" + std::to_string(server.port) +
                     "' --data-binary @" + body;
  for (int i = 0; i < 20; i++) {
    std::string answer = server.curl("/" + action, post);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << i << "\n" << answer.substr(0, 3000);
  }
  std::string refused = server.curl("/" + action, post);
  EXPECT_EQ(refused.rfind("HTTP/1.1 429 Too Many Requests\r\n", 0), 0u) << refused.substr(0, 3000);
  int bookmarks = 0;
  for (const auto& entry : std::filesystem::directory_iterator(server.info("Bookmarks")))
    bookmarks += entry.is_regular_file();
  EXPECT_EQ(bookmarks, 20);
}

// The count belongs to the address, not to a process: bookmarks made through
// the server count for CGI runs, and one CGI run's count for the next.
TEST(ReportPageServer, CgiRunsShareTheAddressesBookmarkCount) {
  ServerUnderTest server;
  BookmarkPage reader;
  ASSERT_NO_FATAL_FAILURE(open_bookmark_page(server, reader));
  const std::string& query = reader.query;
  std::string body = server.folder.file("bookmark-form.txt");
  write_whole_file(body, "cgionly_form_token=" + reader.token);
  std::string post = "-i -H 'Origin: http://127.0.0.1:" + std::to_string(server.port) +
                     "' --data-binary @" + body;
  for (int i = 0; i < BOOKMARKS - 1; i++) {
    std::string answer = server.curl("/brindle?" + query, post);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << i << "\n" << answer.substr(0, 3000);
  }
  // The same button as a CGI run from the same address: the last one left,
  // then none.
  auto cgi_post = [&] {
    return run_brindle(server.folder.path(), {}, 120,
                       {"REQUEST_METHOD=POST", "HTTP_HOST=localhost", "REMOTE_ADDR=127.0.0.1",
                        "SCRIPT_NAME=/brindle", "QUERY_STRING=" + query,
                        "CONTENT_TYPE=application/x-www-form-urlencoded",
                        "CONTENT_LENGTH=" + std::to_string(read_whole_file(body).size())},
                       body);
  };
  BrindleRun last = cgi_post();
  EXPECT_EQ(last.output.find("Status: 429"), std::string::npos) << last.output.substr(0, 3000);
  EXPECT_NE(last.output.find("name=\"pageForm\""), std::string::npos) << last.output.substr(0, 3000);
  BrindleRun refused = cgi_post();
  EXPECT_NE(refused.output.find("Status: 429 Too Many Requests"), std::string::npos)
      << refused.output.substr(0, 3000);
  int bookmarks = 0;
  for (const auto& entry : std::filesystem::directory_iterator(server.info("Bookmarks")))
    bookmarks += entry.is_regular_file();
  EXPECT_EQ(bookmarks, BOOKMARKS);
}

// Readers who press the bookmark button at the same moment each get a
// bookmark of their own: as many files as readers told "created", and every
// link opens its own.
TEST(ReportPageServer, BookmarksMadeAtOnceEachGetTheirOwnName) {
  ServerUnderTest server;
  BookmarkPage reader;
  ASSERT_NO_FATAL_FAILURE(open_bookmark_page(server, reader));
  std::string body = server.folder.file("bookmark-form.txt");
  write_whole_file(body, "cgionly_form_token=" + reader.token);
  std::string post = "-i -H 'Origin: http://127.0.0.1:" + std::to_string(server.port) +
                     "' --data-binary @" + body;
  constexpr int READERS = 18;
  std::array<std::string, READERS> answers;
  std::vector<std::thread> readers;
  for (int i = 0; i < READERS; i++)
    readers.emplace_back([&, i] { answers[i] = server.curl("/brindle?" + reader.query, post); });
  for (std::thread& t : readers) t.join();
  std::set<std::string> links;
  std::regex created("\\?view\\+(site-[0-9]+)");
  for (const std::string& answer : answers) {
    ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 3000);
    std::smatch link;
    ASSERT_TRUE(std::regex_search(answer, link, created)) << answer.substr(0, 3000);
    links.insert(link[1].str());
  }
  EXPECT_EQ(links.size(), size_t(READERS));
  int bookmarks = 0;
  for (const auto& entry : std::filesystem::directory_iterator(server.info("Bookmarks")))
    bookmarks += entry.is_regular_file();
  EXPECT_EQ(bookmarks, READERS);
  for (const std::string& name : links) EXPECT_TRUE(std::filesystem::exists(server.info("Bookmarks/" + name))) << name;
}

// A bookmark keeps the page it was made on: the filters and the view of the
// link that led there, as the page's own form names them, come back when the
// bookmark is opened.
TEST(ReportPageServer, ABookmarkKeepsTheFiltersAndViewOfItsLink) {
  ServerUnderTest server;
  BookmarkPage overview;
  ASSERT_NO_FATAL_FAILURE(open_bookmark_page(server, overview));
  // An item of the view "Top pages" links to the Overview filtered by it;
  // the same filters on the view itself make the page to bookmark.
  std::smatch view_link;
  ASSERT_TRUE(std::regex_search(overview.page, view_link,
                                std::regex("href=\"brindle\\?([^\"]*\\+asv\\+11)\"")))
      << overview.page;
  std::string view = server.curl("/brindle?" + view_link[1].str());
  std::smatch item;
  ASSERT_TRUE(std::regex_search(
      view, item,
      std::regex("href=\"brindle\\?([^\"]*\\+filters\\+(%2A1%2C)*%2A(?!1%2C)[0-9]+%2C[^\"]*)\\+asv\\+overview\"")))
      << view.substr(0, 4000);
  std::string filtered = server.curl("/brindle?" + item[1].str() + "+asv+11");
  ASSERT_EQ(filtered.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << filtered.substr(0, 2000);
  // The page's state as its form names it: the words after the profile.
  auto page_state = [](const std::string& page) {
    std::smatch form;
    if (!std::regex_search(page, form, std::regex("action=\"brindle\\?rfcf\\+[^+\"]*(\\+cm\\+vs[^\"]*)\""))) return std::string();
    return form[1].str();
  };
  std::string state = page_state(filtered);
  ASSERT_NE(state.find("+filters+"), std::string::npos) << filtered.substr(0, 4000);
  ASSERT_NE(state.find("%2A1%2C%2A"), std::string::npos) << state;
  ASSERT_EQ(state.substr(state.size() - strlen("+asv+11")), "+asv+11") << state;
  std::smatch token, button;
  ASSERT_TRUE(std::regex_search(filtered, token, std::regex("name=\"cgionly_form_token\" value=\"([0-9a-f]+)\"")));
  ASSERT_TRUE(std::regex_search(filtered, button, std::regex("action=\"brindle\\?([^\"]*gb\\+t[^\"]*)\"")));
  std::string query = button[1].str();
  for (size_t at; (at = query.find("&amp;")) != std::string::npos;) query.replace(at, 5, "&");
  std::string body = server.folder.file("bookmark-form.txt");
  write_whole_file(body, "cgionly_form_token=" + token[1].str());
  std::string made = server.curl("/brindle?" + query, "-i -H 'Origin: http://127.0.0.1:" +
                                                           std::to_string(server.port) +
                                                           "' --data-binary @" + body);
  std::smatch bookmark;
  ASSERT_TRUE(std::regex_search(made, bookmark, std::regex("\\?view\\+(site-[0-9]+)")))
      << made.substr(0, 3000);
  std::string opened = server.curl("/?view+" + bookmark[1].str());
  ASSERT_EQ(opened.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << opened.substr(0, 2000);
  EXPECT_EQ(page_state(opened), state) << opened.substr(0, 4000);
}

}  // namespace

// The light factor of a face: the profile's light made a unit vector (a
// zero vector lights from the left), the cosine to the normal, a face turned
// away from the light kept at a tenth, and a tenth more below 0.9.
double light_factor_of(const double light_in[3], bool three_d, const double normal[3]) {
  if (!three_d) return 1;
  double light[3] = {light_in[0], light_in[1], light_in[2]};
  double length = std::sqrt(light[0] * light[0] + light[1] * light[1] + light[2] * light[2]);
  if (length == 0) {
    light[0] = -1;
    light[1] = light[2] = 0;
    length = 1;
  }
  double d = (light[0] * normal[0] + light[1] * normal[1] + light[2] * normal[2]) / length;
  if (d < 0) d = 0;
  if (d < 0.9) d += 0.1;
  return d;
}

std::array<int, 3> shaded_by(double factor, const int rgb[3]) {
  return {int(factor * rgb[0]), int(factor * rgb[1]), int(factor * rgb[2])};
}

std::array<int, 3> gif_pixel(gdImagePtr image, int x, int y) {
  int index = gdImageGetPixel(image, x, y);
  return {gdImageRed(image, index), gdImageGreen(image, index), gdImageBlue(image, index)};
}

bool near_color(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance) {
  for (int i = 0; i < 3; i++)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

std::string hex_color(const std::array<int, 3>& rgb) {
  char text[8];
  snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return text;
}

// The angle of a point of a pie's edge, 0 at the bottom, growing to the
// right side (a quarter) and the top (a half).
double edge_angle(int x, int y, int cx, int cy, int width, int height) {
  double angle = std::atan2((x - cx) / (0.5 * width), (y - cy) / (0.5 * height));
  return angle < 0 ? angle + 2 * M_PI : angle;
}

// The bandwidth pie of the file types, as a reader's browser gets it: every
// slice's top in the profile's own slice colour and its rim, where it shows,
// shaded by the profile's light as the face turns; the rest slice white
// shaded the same way; each table row's square in its slice's top colour and
// the caption in the profile's bar colour, lightened. Decoded from the GIF the
// page names, for the default light, a light from above in front (its top
// factor 0.9 or more, used unchanged), a zero light (from the left) and no
// 3-D at all.
TEST(ReportPageServer, PieSlicesAreTheProfilesColoursShadedByItsLight) {
  ServerUnderTest server;
  server.trust_local_requests();
  server.set_preference("use_progress_bar", "false");
  std::filesystem::create_directories(server.info("Configs"));
  std::string profile = read_whole_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined");
  profile +=
      "\npie_chart_slice_color 1 10 200 30\npie_chart_slice_color 2 200 10 30\n"
      "pie_chart_slice_color 3 30 60 250\nmax_pie_chart_slices 4\n"
      "bandwidth_table_bar_color 0 100 200\n";
  write_whole_file(server.info("Configs/site"), profile);
  std::string log = server.folder.file("access.log");
  ASSERT_TRUE(make_sample_log(log, 2000, 7));
  BrindleRun built = run_brindle(server.folder.path(), {"-rfcf", "site", "-lsu", log, "-cm", "cd"});
  ASSERT_EQ(built.status, 0) << built.output;
  server.start();

  const int slice_colors[4][3] = {{10, 200, 30}, {200, 10, 30}, {30, 60, 250}, {255, 255, 255}};
  const struct {
    const char* options;
    double light[3];
    bool three_d;
  } lights[] = {
      {"", {-2, -3, 4}, true},
      {"light_direction_vector 0 -1 3\n", {0, -1, 3}, true},
      {"light_direction_vector 0 0 0\n", {0, 0, 0}, true},
      {"use_3d_graphs false\n", {-2, -3, 4}, false},
  };
  const double top[3] = {0, 0, 1};
  for (const auto& light : lights) {
    SCOPED_TRACE(light.options);
    write_whole_file(server.info("Configs/site"), profile + light.options);
    std::string page = body_of(server.curl("/?rfcf+site+cm+vs+asv+11"));
    std::smatch found;
    ASSERT_TRUE(std::regex_search(page, found, std::regex("src=\"(/[^\"]*/bpc-1\\.gif)\" usemap=\"#bpie1\"")))
        << page;
    std::string gif = server.curl(found[1], "-s");
    GdImageHolder image(gdImageCreateFromGifPtr(int(gif.size()), gif.data()));
    ASSERT_TRUE(image) << gif.substr(0, 200);
    const int width = 150, height = 75, depth = light.three_d ? 15 : 0;
    ASSERT_EQ(gdImageSX(image.get()), width);
    ASSERT_EQ(gdImageSY(image.get()), height + depth);
    const int cx = width / 2, cy = height / 2;

    // The slices' outlines from the map: its first and last edge points.
    size_t map = page.find("<map name=\"bpie1\">");
    ASSERT_NE(map, std::string::npos);
    std::string areas = page.substr(map, page.find("</map>", map) - map);
    std::vector<std::pair<double, double>> spans;
    std::regex coords("coords=\"([0-9,]*)\"");
    for (std::sregex_iterator it(areas.begin(), areas.end(), coords), end; it != end; ++it) {
      std::vector<int> n;
      std::stringstream list((*it)[1].str());
      for (std::string number; std::getline(list, number, ',');) n.push_back(std::stoi(number));
      ASSERT_GE(n.size(), 8u);
      double from = edge_angle(n[2], n[3], cx, cy, width, height);
      double to = edge_angle(n[n.size() - 4], n[n.size() - 3], cx, cy, width, height);
      if (to <= from) to += 2 * M_PI;
      spans.push_back({from, to});
    }
    ASSERT_EQ(spans.size(), 3u) << areas;  // three slices of their own, the rest without a link
    spans.push_back({spans.back().second, 2 * M_PI});
    for (size_t slice = 0; slice < spans.size(); slice++) {
      SCOPED_TRACE(slice);
      auto [from, to] = spans[slice];
      if (to - from < 0.2) continue;  // too thin to hit by a pixel
      double middle = (from + to) / 2;
      std::array<int, 3> expected = shaded_by(light_factor_of(light.light, light.three_d, top),
                                              slice_colors[slice]);
      EXPECT_EQ(gif_pixel(image.get(), int(cx + 0.25 * width * std::sin(middle)),
                          int(cy + 0.25 * height * std::cos(middle))),
                expected);
      // The rim, halfway down, where the slice passes the front: the face
      // turned as the rim at that point, within a step of the drawing.
      for (double angle = from + 0.1; light.three_d && angle < to - 0.1; angle += 0.1) {
        if (std::cos(angle) < 0.5) continue;
        int x = int(cx + 0.5 * width * std::sin(angle)), y = int(cy + 0.5 * height * std::cos(angle));
        std::array<int, 3> pixel = gif_pixel(image.get(), x, y + depth / 2);
        bool matches = false;
        for (double turn = -0.06; turn <= 0.06 && !matches; turn += 0.005) {
          double normal[3] = {std::sin(angle + turn), -std::cos(angle + turn), 0};
          matches = near_color(pixel, shaded_by(light_factor_of(light.light, true, normal), slice_colors[slice]), 1);
        }
        EXPECT_TRUE(matches) << "the rim at " << angle << " is " << hex_color(pixel);
      }
    }
    // The table's squares: the top colours of the bandwidth pie's slices.
    std::vector<std::string> squares;
    std::regex square("<td align=center bgcolor=\"(#[0-9a-f]{6})\">&nbsp;&nbsp;&nbsp;&nbsp;</td>");
    for (std::sregex_iterator it(page.begin(), page.end(), square), end; it != end; ++it)
      squares.push_back((*it)[1]);
    ASSERT_GE(squares.size(), 3u) << page;
    for (int slice = 0; slice < 3; slice++)
      EXPECT_EQ(squares[size_t(slice)],
                hex_color(shaded_by(light_factor_of(light.light, light.three_d, top), slice_colors[slice])))
          << slice;
    // The caption: the bar colour 70 % of the way to white.
    EXPECT_NE(page.find("<td align=\"center\" bgcolor=\"#b2d0ee\">"), std::string::npos);
  }
}

namespace {

// The date graph a report page names: its URL, and the clock folder it lies in.
struct PageGraph {
  std::string url, clock;
};
PageGraph graph_of(const std::string& page) {
  std::smatch found;
  if (!std::regex_search(page, found, std::regex("src=\"(/[^\"]*TempImages/([0-9]+)/[^\"]*/lg1\\.gif)\"")))
    return {};
  return {found[1], found[2]};
}

// The pixels of a GIF as colours, row by row, after its width and height;
// empty for bytes that are no picture.
std::vector<std::array<int, 3>> decoded_picture(const std::string& gif) {
  GdImageHolder image(gdImageCreateFromGifPtr(int(gif.size()), const_cast<char*>(gif.data())));
  if (!image) return {};
  std::vector<std::array<int, 3>> pixels = {{gdImageSX(image.get()), gdImageSY(image.get()), 0}};
  for (int y = 0; y < gdImageSY(image.get()); y++)
    for (int x = 0; x < gdImageSX(image.get()); x++) pixels.push_back(gif_pixel(image.get(), x, y));
  return pixels;
}

}  // namespace

// One reader's graph pages, however many, hold at most
// PICTURE_FOLDERS_PER_CLIENT picture folders below WebServerRoot (each page
// makes its own) and as many owner records: a new one makes the oldest go,
// and the last page's graph is still there.
TEST(ReportPageServer, AReadersGraphPagesHoldAtMostTheAllowanceOfPictureFolders) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(start_site_server(server, 200, 5));
  const int pages = 250, readers = 4;
  std::vector<std::future<std::string>> last(readers);
  for (int reader = 0; reader < readers; reader++)
    last[size_t(reader)] = std::async(std::launch::async, [&] {
      std::string page;
      for (int i = 0; i < pages / readers + 1; i++) page = body_of(server.curl("/?rfcf+site+cm+vs+asv+1"));
      return page;
    });
  std::string page;
  for (auto& reader : last) page = reader.get();
  // A page's folder is one that holds its pictures.
  std::set<std::string> folders;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(server.info("WebServerRoot/TempImages")))
    if (entry.path().extension() == ".gif") folders.insert(entry.path().parent_path().string());
  int held = int(folders.size());
  EXPECT_GT(held, 0);
  EXPECT_LE(held, int(PICTURE_FOLDERS_PER_CLIENT));
  // The records of who may see them go with them.
  int records = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(server.info("PictureOwners")))
    records += entry.is_regular_file();
  EXPECT_LE(records, int(PICTURE_FOLDERS_PER_CLIENT));
  PageGraph graph = graph_of(page);
  ASSERT_FALSE(graph.url.empty()) << page.substr(0, 2000);
  std::string picture = server.curl(graph.url);
  EXPECT_EQ(picture.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << graph.url;
}

// The built-in server sweeps the folder its pages' pictures go to,
// WebServerRoot/TempImages, when it starts: a page folder of a second past
// temporary_files_lifespan goes, a younger one stays.
TEST(ReportPageServer, AServerStartRemovesPictureFoldersPastTheirLifespan) {
  ServerUnderTest server;
  long long now = time(nullptr);
  std::string images = server.info("WebServerRoot/TempImages/");
  std::string old_page = images + std::to_string(now - 5000) + "/0123456789abcdef/00000000000000aa";
  std::string young_page = images + std::to_string(now - 60) + "/0123456789abcdef/00000000000000bb";
  for (const std::string& folder : {old_page, young_page}) {
    std::filesystem::create_directories(folder);
    write_whole_file(folder + "/lg1.gif", GIF_BYTES);
  }
  server.start();
  EXPECT_TRUE(wait_for([&] { return !std::filesystem::exists(old_page); }, 120000));
  EXPECT_TRUE(std::filesystem::exists(young_page + "/lg1.gif"));
}

// Two report pages of one reader in the same second each show their own date
// graph: decoded, each is the graph of its page asked for alone.
TEST(ReportPageServer, PagesOfOneSecondShowTheirOwnGraphs) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(start_site_server(server, 2000, 7));
  const std::string queries[2] = {"/?rfcf+site+cm+vs+asv+1", "/?rfcf+site+cm+vs+asv+2"};
  std::vector<std::array<int, 3>> alone[2];
  for (int i = 0; i < 2; i++) {
    PageGraph graph = graph_of(body_of(server.curl(queries[i])));
    ASSERT_FALSE(graph.url.empty()) << queries[i];
    alone[i] = decoded_picture(server.curl(graph.url, "-s"));
    ASSERT_FALSE(alone[i].empty()) << graph.url;
  }
  ASSERT_NE(alone[0], alone[1]) << "the two views draw the same graph";

  bool same_second = false;
  for (int attempt = 0; attempt < 50 && !same_second; attempt++) {
    std::future<std::string> first =
        std::async(std::launch::async, [&] { return body_of(server.curl(queries[0])); });
    std::string second_page = body_of(server.curl(queries[1]));
    PageGraph graphs[2] = {graph_of(first.get()), graph_of(second_page)};
    ASSERT_FALSE(graphs[0].url.empty() || graphs[1].url.empty());
    if (graphs[0].clock != graphs[1].clock) continue;
    same_second = true;
    for (int i = 0; i < 2; i++)
      EXPECT_EQ(decoded_picture(server.curl(graphs[i].url, "-s")), alone[i])
          << queries[i] << " shows " << graphs[i].url;
  }
  EXPECT_TRUE(same_second) << "no two pages came in one second";
}

// A page's pictures go only to whoever may see its page: a protected
// profile's to the reader who unlocked it (and other readers who did), an
// administrator's page's to the administrator; an open profile's to anyone.
// Anyone else, at another address or without the login's cookie, is told
// there is no such picture.
TEST(ReportPageServer, APagesPicturesGoOnlyToWhoMaySeeIt) {
  ServerUnderTest server;
  write_whole_file(server.info("AdminPassword"), md5_hex_of_string("admin-pw").c_str());
  server.set_preference("server_hostname", "127.0.0.1");
  server.set_preference("use_progress_bar", "false");
  std::filesystem::create_directories(server.info("Configs"));
  std::string log = server.folder.file("access.log");
  ASSERT_TRUE(make_sample_log(log, 800, 3));
  std::string profile = read_whole_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined");
  write_whole_file(server.info("Configs/open"), profile);
  write_whole_file(server.info("Configs/guarded"), profile + "\nconfig_view_statistics_password \"secret\"\n");
  for (const char* name : {"open", "guarded"}) {
    BrindleRun built = run_brindle(server.folder.path(), {"-rfcf", name, "-lsu", log, "-cm", "cd"});
    ASSERT_EQ(built.status, 0) << built.output;
  }
  server.start();
  std::string jar[3] = {server.folder.file("reader1"), server.folder.file("reader2"),
                        server.folder.file("admin")};
  // Each requester's page, with the login it gives there.
  auto graph_for = [&](const std::string& query, const std::string& login, const std::string& cookies) {
    std::string page = body_of(server.curl(query, "-i -c " + cookies + " -b " + cookies + " " + login));
    PageGraph graph = graph_of(page);
    EXPECT_FALSE(graph.url.empty()) << query << "\n" << page.substr(0, 1500);
    return graph.url;
  };
  std::string guarded = graph_for("/?rfcf+guarded+cm+vs+asv+1", "-d entered_config_password=secret", jar[0]);
  graph_for("/?rfcf+guarded+cm+vs+asv+1", "-d entered_config_password=secret", jar[1]);
  std::string administrators =
      graph_for("/?rfcf+open+cm+vs+asv+1", "-d cgionly_authentication_password=admin-pw", jar[2]);
  std::string open = graph_for("/?rfcf+open+cm+vs+asv+1", "", server.folder.file("nobody"));
  ASSERT_FALSE(guarded.empty() || administrators.empty() || open.empty());

  const std::string elsewhere = "--interface 127.0.0.2 ";
  const struct {
    const char* label;
    const std::string& url;
    std::string options;
    bool shown;
  } cases[] = {
      {"the reader who unlocked it", guarded, "-b " + jar[0], true},
      {"another reader who unlocked it", guarded, "-b " + jar[1], true},
      {"the administrator", guarded, "-b " + jar[2], true},
      {"the reader from another address", guarded, elsewhere + "-b " + jar[0], true},
      {"no cookie", guarded, "", false},
      {"no cookie, another address", guarded, elsewhere, false},
      {"the administrator's page: its session", administrators, "-b " + jar[2], true},
      {"the administrator's page: a reader", administrators, "-b " + jar[0], false},
      {"the administrator's page: no cookie", administrators, elsewhere, false},
      {"an open profile's page: anyone", open, elsewhere, true},
  };
  for (const auto& c : cases) {
    std::string answer = server.curl(c.url, "-i " + c.options);
    if (c.shown) {
      EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.label << "\n" << answer.substr(0, 300);
      EXPECT_FALSE(decoded_picture(body_of(answer)).empty()) << c.label;
    } else {
      EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << c.label << "\n" << answer.substr(0, 300);
    }
  }
}

// The action a task is logged under, and the one the temporary profile a
// request leaves for its page's next click stores: the administrator's view of
// a profile never built builds it first, and is logged as the view it begins
// and ends as; an update from the profile's menu is the update throughout.
// Either copy is a report view of the profile; the profile's own file keeps
// its own action.
TEST(ReportPageServer, ATaskKeepsItsActionAndItsTemporaryProfileIsAReportView) {
  const struct {
    const char* label;
    bool update;  // of a built database, else a view that builds it first
    const char* begin;
    const char* end;
  } cases[] = {
      {"view that builds first", false, "view_statistics", "vs"},
      {"update from the menu", true, "update_database", "update_database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ServerUnderTest server;
    server.trust_local_requests();
    server.set_preference("use_progress_bar", "false");
    std::string log = server.folder.file("access.log");
    ASSERT_TRUE(make_sample_log(log, 200, 3));
    ASSERT_EQ(server.add_example_profile("combined", "site", {"-lsu", log}), 0);
    if (c.update) {
      BrindleRun built = run_brindle(server.folder.path(), {"-rfcf", "site", "-cm", "cd"});
      ASSERT_EQ(built.status, 0) << built.output;
    }
    server.start();
    std::string answer = c.update ? post_from_own_page(server, "/",
                                                       {{"cgionly_configmenuoption", "updatedb"},
                                                        {"cgionly_scriptsubmit", "true"},
                                                        {"rfcf", "site"}},
                                                       "--max-time 120")
                                  : server.curl("/?view+site");
    ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 3000);

    // The request's lines are the last task of the log.
    std::string tasks = read_whole_file(server.info("TaskLog"));
    size_t begin = tasks.rfind("\tBEGIN_TASK\t");
    ASSERT_NE(begin, std::string::npos) << tasks;
    EXPECT_EQ(tasks.find(std::string("\tBEGIN_TASK\t") + c.begin + "\t", begin), begin) << tasks;
    EXPECT_NE(tasks.find(std::string("\tEND_TASK\t") + c.end + "\t", begin), std::string::npos) << tasks;
    int copies = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(server.info("TempConfigs"))) {
      // The index of each address's pages lists them in empty files.
      if (!entry.is_regular_file() || entry.path().string().find("/.pages/") != std::string::npos)
        continue;
      std::string text = read_whole_file(entry.path().string());
      EXPECT_NE(text.find("\ncm vs \n"), std::string::npos) << entry.path() << "\n" << text;
      copies++;
    }
    EXPECT_GT(copies, 0);
    std::string profile = read_whole_file(server.info("Configs/site"));
    EXPECT_NE(profile.find("\nconfiguration_mode \"\" \n"), std::string::npos);
  }
}

// A profile the program wrote stores its action as an empty line: loaded after
// the run named its action (a command line's -cm before -rfcf; a form that
// posts the profile to a report link), it leaves that action, for a reader as
// for the administrator.
TEST(ReportPageServer, AWrittenProfileLeavesTheActionTheRunNamed) {
  ServerUnderTest server;
  server.serve_readers_only();
  server.set_preference("use_progress_bar", "false");
  std::string log = server.folder.file("access.log");
  ASSERT_TRUE(make_sample_log(log, 200, 5));
  ASSERT_EQ(server.add_example_profile("combined", "site", {"-lsu", log}), 0);
  ASSERT_NE(read_whole_file(server.info("Configs/site")).find("\nconfiguration_mode \"\" \n"),
            std::string::npos);
  BrindleRun built = run_brindle(server.folder.path(), {"-cm", "cd", "-rfcf", "site"}, 240);
  ASSERT_EQ(built.status, 0) << built.output;
  ASSERT_TRUE(std::filesystem::exists(server.info("Databases"))) << built.output;
  bool database_built = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(server.info("Databases")))
    database_built = database_built || entry.path().filename() == "lastoperation";
  ASSERT_TRUE(database_built) << built.output;
  server.start();
  std::string file = server.folder.file("posted-form.txt");
  write_whole_file(file, form_body({{"rfcf", "site"}}));
  std::string answer = server.curl("/?rfcf+site+cm+vs", "-i --data-binary @" + file);
  ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 3000);
  EXPECT_NE(answer.find("<title>Brindle Statistics</title>"), std::string::npos)
      << answer.substr(0, 3000);
  EXPECT_EQ(answer.find("cgionly_authentication_password"), std::string::npos) << answer.substr(0, 3000);
}
