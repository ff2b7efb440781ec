// The web-server log formats: every file of the group is listed (so its
// autodetect expression compiles), a sample of each supported format is
// detected as that format (with the formats that may read the same line) and
// parses into the intended fields after the format's log filters; the formats
// not yet supported detect nothing. Also the shared URL filters of the proxy
// formats, and which edition files the first listing writes.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "import/log_formats.h"
#include "import/run_log_filters.h"
#include "log_format_case.h"

namespace {

// Each row holds a format's display name, the log lines fed in, the field values expected after
// the filters, then optionally the other formats that detect the same lines, and a last false
// where the named format does not detect them itself. Expected values are the filtered ones, not
// the raw text: "/news/?id=7" becomes "/news/?(parameters)" and a "-" referrer becomes "(no
// referrer)". A format may have several rows, one per layout it must read. A new format that
// claims one of these lines has to be added to that row's list.
const LogFormatCase cases[] = {
    {"Apache Error Log Format",  // Apache 2.4: fractions of seconds, module, process
     {"[Mon Nov 02 08:15:01.123456 2026] [core:error] [pid 1234:tid 5678] [client "
      "192.0.2.10:53211] AH00128: File does not exist: /var/www/html/x"},
     {{"date/time", "02/Nov/2026 08:15:01"}, {"module", "core"}, {"level", "error"},
      {"message", "[client 192.0.2.10:53211] AH00128: File does not exist: /var/www/html/x"}}},
    {"Apache Error Log Format",  // Apache 2.2
     {"[Wed Oct 11 14:32:52 2000] [error] [client 127.0.0.1] client denied by server "
      "configuration: /export/home/live/ap/htdocs/test"},
     {{"date/time", "11/Oct/2000 14:32:52"}, {"module", "(empty)"}, {"level", "error"},
      {"message", "[client 127.0.0.1] client denied by server configuration: "
                  "/export/home/live/ap/htdocs/test"}}},
    {"Common Access Log Format With Full URLs",
     {"192.0.2.10 - carol [12/Apr/2023:06:07:08 +0200] "
      "\"GET http://shop.example/cart.html HTTP/1.0\" 200 2326"},
     {{"hostname", "192.0.2.10"}, {"authenticated user", "carol"},
      {"date/time", "12/Apr/2023 06:07:08"}, {"page", "http://shop.example/cart.html"},
      {"server response", "200"}, {"size", "2326"}},
     {"Common Proxy Log Format"}},  // a proxy writes the same layout
    {"Apache Combined Log Format With Cookie Last",
     {"198.51.100.4 - - [03/Jan/2022:17:45:01 +0000] \"GET /news/?id=7 HTTP/1.1\" 200 99 "
      "\"-\" \"Mozilla/5.0 (X11; Linux)\" \"session=ab12; theme=dark\""},
     {{"hostname", "198.51.100.4"}, {"page", "/news/?(parameters)"},
      {"referrer", "(no referrer)"}, {"agent", "Mozilla/5.0 (X11; Linux)"},
      {"cookie", "session=ab12; theme=dark"}, {"authenticated user", "(not authenticated)"}}},
    {"Icecast Log Format",
     {"203.0.113.7 - - [09/Mar/2024:22:10:00 +0100] \"GET /stream.ogg HTTP/1.1\" 200 734003 "
      "\"http://radio.example/listen\" \"VLC/3.0.18 LibVLC/3.0.18\" 1834"},
     {{"hostname", "203.0.113.7"}, {"page", "/stream.ogg"}, {"size", "734003"},
      {"agent", "VLC/3.0.18 LibVLC/3.0.18"}, {"duration", "1834"},
      {"date/time", "09/Mar/2024 22:10:00"}}},
    {"IIS Log Format (DD/MM/YY Dates)",
     {"192.0.2.33, -, 18/04/01, 7:55:20, W3SVC1, WEB01, 192.0.2.1, 4502, 163, 3223, 200, 0, "
      "GET, /Logo.gif, -,"},
     {{"hostname", "192.0.2.33"}, {"server response", "200"}, {"page", "/Logo.gif"},
      {"date", "18/04/01"}},
     {"IIS Log Format"}},
    {"IIS Log Format (DD/MM/YYYY Dates)",
     {"192.0.2.33, -, 25/12/2003, 17:05:00, W3SVC1, WEB01, 192.0.2.1, 10, 163, 3223, 404, 2, "
      "GET, /gone.htm, -,"},
     {{"hostname", "192.0.2.33"}, {"server response", "404"}, {"page", "/gone.htm"},
      {"date", "25/12/2003"}},
     {"IIS Log Format"}},
    {"iPlanet Error Log Format",
     {"[15/Jul/2003:10:08:31] failure ( 5796): for host 192.0.2.8 trying to GET /x.html, "
      "send-file reports: can't find /docs/x.html"},
     {{"date/time", "15/Jul/2003 10:08:31"}, {"level", "failure"}, {"process id", "5796"},
      {"message", "for host 192.0.2.8 trying to GET /x.html, send-file reports: can't find "
                  "/docs/x.html"}}},
    {"ColdFusion Application Log Format",
     {"\"Severity\",\"ThreadID\",\"Date\",\"Time\",\"Application\",\"Message\"",
      "\"Error\",\"jrpp-12\",\"04/18/05\",\"10:15:40\",\"STORE\",\"Element ID is undefined, "
      "in \"\"FORM\"\".\""},
     {{"severity", "Error"}, {"thread", "jrpp-12"}, {"date", "04/18/05"}, {"time", "10:15:40"},
      {"application", "STORE"}, {"message", "Element ID is undefined, in \"\"FORM\"\"."}}},
    // Tomcat's and Plesk's lines are other servers' access-log lines: chosen
    // by hand, they read them; the formats that detect the lines stay alone.
    {"Tomcat Log Format",
     {"192.0.2.10 - admin [14/Dec/2026:11:32:28 +0100] \"GET /manager/html?org.apache=1 HTTP/1.1\" "
      "401 2473"},
     {{"hostname", "192.0.2.10"}, {"authenticated user", "admin"},
      {"date/time", "14/Dec/2026 11:32:28"}, {"operation", "GET"},
      {"page", "/manager/html?(parameters)"}, {"server response", "401"}, {"size", "2473"}},
     {"Common Access Log Format"}, false},
    {"Tomcat Log Format",  // the "combined" pattern, nothing sent
     {"198.51.100.4 - - [14/Dec/2026:11:32:29 +0100] \"POST /app/login HTTP/1.1\" 302 - "
      "\"https://shop.example/app/\" \"Mozilla/5.0 (X11; Linux)\""},
     {{"hostname", "198.51.100.4"}, {"authenticated user", "(not authenticated)"},
      {"operation", "POST"}, {"page", "/app/login"}, {"server response", "302"},
      {"referrer", "https://shop.example/app/"}, {"agent", "Mozilla/5.0 (X11; Linux)"}},
     {"Apache Combined Log Format"}, false},
    {"Plesk Web Log Format",
     {"203.0.113.8 - - [14/Dec/2026:11:32:28 +0000] \"GET /wp-login.php HTTP/1.1\" 200 5127 \"-\" "
      "\"Mozilla/5.0 (Windows NT 10.0)\""},
     {{"hostname", "203.0.113.8"}, {"date/time", "14/Dec/2026 11:32:28"},
      {"page", "/wp-login.php"}, {"server response", "200"}, {"size", "5127"},
      {"referrer", "(no referrer)"}, {"agent", "Mozilla/5.0 (Windows NT 10.0)"}},
     {"Apache Combined Log Format"}, false},
    {"W3SVC64 Log Format",
     {"#Software: Microsoft Internet Information Services 7.5", "#Version: 1.0",
      "#Date: 2026-12-14 11:00:00",
      "#Fields: date time s-ip cs-method cs-uri-stem cs-uri-query s-port cs-username c-ip "
      "cs(User-Agent) sc-status sc-substatus sc-win32-status time-taken",
      "2026-12-14 11:32:28 10.0.0.5 GET /default.aspx - 443 - 192.0.2.77 "
      "Mozilla/5.0+(Windows+NT+10.0) 200 0 0 31"},
     {{"date", "2026-12-14"}, {"time", "11:32:28"}, {"hostname", "192.0.2.77"},
      {"operation", "GET"}, {"page", "/default.aspx"}, {"server response", "200"},
      {"agent", "Mozilla/5.0+(Windows+NT+10.0)"}},
     {"IIS (W3C) Web Server Log Format", "IIS SMTP Log Format", "Generic W3C Log Format"}, false},
    {"Microsoft Media Server Log Format",
     {"#Software: Windows Media Services", "#Version: 1.0", "#Date: 2026-12-14 11:00:00",
      "#Fields: c-ip date time c-dns cs-uri-stem c-starttime x-duration c-rate c-status "
      "c-playerid c-playerversion cs(User-Agent) sc-bytes",
      "192.0.2.44 2026-12-14 11:32:28 - mms://media.example.net/news.wmv 0 183 1 200 "
      "{3300AD50-2C39-46c0-AE0A-FE8A2E8AB1C4} 9.0.0.3250 NSPlayer/9.0.0.3250 2315744"},
     {{"hostname", "192.0.2.44"}, {"date", "2026-12-14"}, {"time", "11:32:28"},
      {"page", "mms://media.example.net/news.wmv"}, {"x-duration", "183"},
      {"server response", "200"}, {"agent", "NSPlayer/9.0.0.3250"}, {"size", "2315744"}},
     {"Generic W3C Log Format"}},
    {"QuickTime Streaming Server Log Format",
     {"#Software: QTSS/5.5.5 [v517]", "#Version: 1.0", "#Date: 2026-12-14 11:00:00",
      "#Remark: all date and time are in GMT",
      "#Fields: c-ip date time c-dns cs-uri-stem c-starttime x-duration c-rate c-status "
      "c-playerid c-playerversion c-playerlanguage cs(User-Agent) sc-bytes",
      "198.51.100.31 2026-12-14 11:32:28 - /lecture/week1.mov 1797247800 1208 1 200 "
      "QTAEF1E0 6.5.1 en QTS/1.0 18400312"},
     {{"hostname", "198.51.100.31"}, {"date", "2026-12-14"}, {"page", "/lecture/week1.mov"},
      {"x-duration", "1208"}, {"server response", "200"}, {"agent", "QTS/1.0"},
      {"size", "18400312"}},
     {"Generic W3C Log Format"}},
    {"RealServer Log Format",
     {"198.51.100.20 - - [14/Dec/2026:11:32:28 +0000] \"GET /news/clip.rm RTSP/1.0\" 200 1843212 "
      "[Win98_4.10_6.0.9.584_play32_RN9GPD_en-US_686] [00000000-0000-0000-0000-000000000000] "
      "[UNKNOWN] 1843212 120 119 0 0"},
     {{"hostname", "198.51.100.20"}, {"date/time", "14/Dec/2026 11:32:28"},
      {"page", "/news/clip.rm"}, {"protocol", "RTSP/1.0"}, {"server response", "200"},
      {"size", "1843212"}, {"agent", "Win98_4.10_6.0.9.584_play32_RN9GPD_en-US_686"},
      {"player id", "00000000-0000-0000-0000-000000000000"},
      {"statistics", "[UNKNOWN] 1843212 120 119 0 0"}}},
};


// The display names of the formats the web group added; those not yet
// supported carry the marker.
const std::vector<std::string> group_names = {
    "Common Access Log Format With Full URLs",
    "Apache Combined Log Format With Cookie Last",
    "Icecast Log Format",
    "IIS Log Format (DD/MM/YY Dates)",
    "IIS Log Format (DD/MM/YYYY Dates)",
    "iPlanet Error Log Format",
    "ColdFusion Application Log Format",
    "Apache Combined Log Format (Server Domain After Date) (not yet supported)",
    "Apache Combined Log Format (Server Domain After Host) (not yet supported)",
    "Apache Combined Log Format (Server Domain After Size) (not yet supported)",
    "Apache Combined Log Format (Server Domain Before Host) (not yet supported)",
    "Apache Combined Log Format With Visitor Cookie (not yet supported)",
    "Apache Combined Log Format With WebTrends Cookie (not yet supported)",
    "AppleShare IP Web Log Format (not yet supported)",
    "Claranet Common Access Log Format (not yet supported)",
    "WebSTAR Common Access Log Format (not yet supported)",
    "FastHosts Log Format (not yet supported)",
    "FileMaker Web Log Format (not yet supported)",
    "Hosting Provider Log Format (not yet supported)",
    "Microsoft Media Server Log Format",
    "NetPresenz Web Log Format (not yet supported)",
    "NetPresenz Web Log Format (DD/MM/YY Dates) (not yet supported)",
    "NetPresenz Web Log Format (DD/MM/YY Dates, 24-Hour Times) (not yet supported)",
    "O'Reilly WebSite Log Format (not yet supported)",
    "Plesk Web Log Format",
    "QuickTime Streaming Server Log Format",
    "RealServer Log Format",
    "RealServer Alternate Log Format (not yet supported)",
    "Rumpus Web Log Format (not yet supported)",
    "SiteCAM Log Format (not yet supported)",
    "Tomcat Log Format",
    "W3SVC64 Log Format",
    "Welcome Web Log Format (not yet supported)",
    "Zeus Alternate Log Format (not yet supported)",
    "Zeus Extended Log Format (not yet supported)",
    "ColdFusion Web Server Log Format (not yet supported)",
    "Atom Log Format (not yet supported)",
    "Domino Error Log Format (not yet supported)",
    "RealServer Error Log Format (not yet supported)",
    "SecureIIS Log Format (not yet supported)",
    "Varnholt Custom Log Format (not yet supported)",
};

// The names are compared with the "(not yet supported)" marker included, so supporting a format
// means dropping the marker here and adding a sample to the cases above. Apache Error Log Format
// has samples there but is not in this list, as the web group did not add it.
TEST(LogFormatsWeb, EveryFileOfTheGroupIsListed) { expect_every_format_listed(group_names); }

// A fatal assertion inside the helper ends only the helper's own call, so the loop still goes on
// to the remaining rows.
TEST(LogFormatsWeb, EachSampleIsDetectedAsItsFormatAndParsesIntoItsFields) {
  for (const LogFormatCase& c : cases) expect_format_case(c);
}

// Lines of the older web formats keep their one format: the new variants
// do not claim them.
TEST(LogFormatsWeb, LinesOfTheFirstWebFormatsAreNotClaimedByTheVariants) {
  const std::pair<const char*, const char*> lines[] = {
      {"192.0.2.10 - carol [12/Apr/2023:06:07:08 +0200] \"GET /cart.html HTTP/1.0\" 200 2326",
       "Common Access Log Format"},
      {"1.2.3.4 - - [03/Jan/2022:17:45:01 +0000] \"GET / HTTP/1.1\" 200 5 \"-\" \"Mozilla/5.0 "
       "(X11; Linux)\"",
       "Apache Combined Log Format"},
      {"192.0.2.33, -, 04/12/01, 7:55:20, W3SVC1, WEB01, 192.0.2.1, 4502, 163, 3223, 200, 0, "
       "GET, /Logo.gif, -,",
       "IIS Log Format"},
  };
  // One profile serves all three lines, since detecting a line does not depend on a format having
  // been chosen before.
  FormatProfile profile;
  // The whole result is compared with a one-element list, so a second format claiming the line
  // fails the test just as a missing one does. A wrong result does not stop the loop, and the line
  // is printed with the failure to tell which one it was.
  for (const auto& [line, format] : lines)
    EXPECT_EQ(profile.detect({line}), std::vector<std::string>{format}) << line;
  // Checked apart from the results, because a list of the right names would not show that an error
  // had been reported on the way.
  EXPECT_EQ(profile.error(), "");
}

// Returns the bare entry names of a folder, without the path. Names starting with a dot are left
// out, which also drops "." and "..". The kind of entry is not looked at, so a subfolder would
// count as a file. A folder that cannot be opened gives an empty set, the same as an empty folder;
// the caller notices this through the names and the total it expects.
std::set<std::string> files_in(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    // The entry returned by readdir may be overwritten by the next call, so the name is copied
    // into the set at once and no pointer to it is kept.
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') names.insert(e->d_name);
    // Reached only when opendir succeeded; closedir must not be given a null pointer.
    closedir(dir);
  }
  return names;
}

// The first listing writes the general formats or the Varnholt edition's
// own, as the build chooses.
TEST(LogFormatsWeb, TheFirstListingWritesTheFilesOfTheBuildsEdition) {
  FormatProfile profile;
  // Called for its side effect: the listing is what writes the format files, so it has to come
  // before the folder is read. The returned names are not needed here.
  log_format_names(profile.ctx());
  ASSERT_EQ(profile.error(), "");
  // A snapshot taken once; the checks below all look at this set and not at the folder again.
  std::set<std::string> written = files_in(profile.formats_dir());
  // These are file names, not display names, and they are matched whole: "Varnholt" in the second
  // list is not satisfied by "VarnholtW3C" or "VarnholtCustom".
  const char* const edition_only[] = {"VarnholtW3C", "VarnholtCommon", "VarnholtSquid"};
  const char* const general_only[] = {"GenericW3CWeb", "Varnholt", "VarnholtAlt", "Squid"};
  // A set holds a name at most once, so the count is 1 or 0. The macro is used as a value in the
  // expression, so the build has to define it as a number in both editions.
  for (const char* name : edition_only)
    EXPECT_EQ(written.count(name), BRINDLE_VARNHOLT_EDITION ? 1u : 0u) << name;
  // The same check the other way round: a folder holding the files of both editions fails in
  // either build.
  for (const char* name : general_only)
    EXPECT_EQ(written.count(name), BRINDLE_VARNHOLT_EDITION ? 0u : 1u) << name;
  // These two belong to the common files and are expected whichever edition is built.
  EXPECT_EQ(written.count("CommonAccessWithFullURLs"), 1u);
  EXPECT_EQ(written.count("VarnholtCustom"), 1u);
  // 190 common files, then 3 of the edition or 5 others (one already written).
  EXPECT_EQ(written.size(), BRINDLE_VARNHOLT_EDITION ? 193u : 194u);
}

// The URL filters of the proxy formats, run by a format built from them: the
// host and page joined into a full URL, its parameters cut, images counted
// as hits only.
TEST(LogFormatsWeb, TheSharedUrlFiltersBuildFullUrls) {
  FormatProfile profile;
  // Writes the regular format files first, so that the test's own file is added to a folder
  // already filled.
  log_format_names(profile.ctx());
  ASSERT_EQ(profile.error(), "");
  // The expression captures three columns split by single spaces, which go in order to cs-host,
  // page and cs-uri-query. URL is the fourth field and has no capture, so whatever it holds at the
  // end was put there by the filters. The order of the filters matters: URL is built before an
  // image is accepted, and the query is joined to the page only after that. The autodetect
  // expression plays no part, as the format is chosen by name.
  const char* const plug_in =
      "log_file_format \"URL Filter Check\"\n"
      "log_data_type http_access\n"
      "log_format_autodetect_regular_expression \"^%01NEVER%01$\"\n"
      "log_file_format_regular_expression \"{QUOTE:^([^ ]*) ([^ ]*) ([^ ]*)$}\"\n"
      "log_field_info\n  standard\n"
      "  cs-host flat 0 0 \"\" false false false \"\"\n"
      "  page page 0 0 /? true true false \"\"\n"
      "  cs-uri-query flat 0 0 \"\" false false false \"\"\n"
      "  URL flat 0 0 \"\" false false false \"\"\n"
      "  field_end\n"
      "log_filters\n  standard\n"
      "{VARNHOLT_URL_FILTERS}\n{URL_PARAMETERS_FILTER}\n{URL_NONPAGE_FILTER}\n"
      "{PAGE_PARAMETERS_IIS_FILTER}\n"
      "  filter_end\n";
  // The file is written under "UrlFilterCheck", while the format is chosen further down by the
  // display name given inside it, "URL Filter Check".
  write_log_format_file(profile.ctx(), "UrlFilterCheck", plug_in);
  ASSERT_EQ(profile.error(), "");
  // The list made by the first listing is older than the new file, so it is dropped before the
  // format is looked up by name.
  profile.forget_format_list();
  profile.choose("URL Filter Check");
  // Must follow the choice of the format and precede the preparation of the filters, which come
  // from the format applied here.
  apply_log_format(profile.ctx());
  ASSERT_EQ(profile.error(), "");
  // The loop below runs the prepared filters, so the test stops here if the preparation fails,
  // with the profile's error as the message.
  ASSERT_TRUE(prepare_log_filters(profile.ctx())) << profile.error();
  const struct {
    const char* line;
    const char* url;
    const char* page;
    const char* query;
  } rows[] = {
      {"shop.example /cart.asp?id=4 id=4", "http://shop.example/cart.asp?(parameters)",
       "/cart.asp?id=4?id=4", "id=4"},
      // An image is accepted as a hit at once: no later filter runs.
      {"img.example /logo.png -", "http://img.example/logo.png", "/logo.png", "-"},
      {"shop.example /index.htm -", "http://shop.example/index.htm", "/index.htm", "(empty)"},
  };
  for (const auto& row : rows) {
    // Each row is read afresh, because the filters change the profile's entry in place and the
    // values are taken from it afterwards.
    profile.read({row.line});
    run_log_filters(profile.ctx(), &profile.entry, false);
    // A fatal check in the test body itself, so an error ends the test and the later rows are not
    // tried; the value checks that follow let the loop go on.
    ASSERT_EQ(profile.error(), "") << row.line;
    EXPECT_EQ(profile.value("URL"), row.url) << row.line;
    EXPECT_EQ(profile.value("page"), row.page) << row.line;
    EXPECT_EQ(profile.value("cs-uri-query"), row.query) << row.line;
  }
}

}  // namespace
