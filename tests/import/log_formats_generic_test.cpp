// The log formats of other servers and applications (name servers, news
// servers, database listeners, authentication services, request filters):
// every file of the group is listed (so its autodetect expression compiles),
// a sample of each supported format is detected as that format alone and
// parses with a valid date into the intended field values; look-alike lines
// of other logs and the formats not yet supported detect nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "import/log_formats.h"
#include "import/run_log_filters.h"
#include "log_format_case.h"

namespace {

const LogFormatCase cases[] = {
    {"Bind Query Log Format",
     {"XX+/192.0.2.53/host.example/A/IN"},
     {{"source host", "192.0.2.53"},
      {"target host", "host.example"},
      {"operation", "A/IN"}},
     /*also_detected=*/{},
     /*detected=*/true,
     /*dated=*/false},
    {"Oracle Listener Log Format",
     {"14-DEC-2026 11:32:28 * "
      "(CONNECT_DATA=(SERVICE_NAME=orcl.example)(CID=(PROGRAM=C:\\app\\"
      "sqlplus.exe)(HOST=WS17)(USER=alice))) * "
      "(ADDRESS=(PROTOCOL=tcp)(HOST=192.0.2.5)"
      "(PORT=51234)) * establish * orcl.example * 0"},
     {{"date/time", "14/Dec/2026 11:32:28"},
      {"program", "C:\\app\\sqlplus.exe"},
      {"client host", "WS17"},
      {"client user", "alice"},
      {"protocol", "tcp"},
      {"client ip", "192.0.2.5"},
      {"client port", "51234"},
      {"event", "establish"},
      {"service", "orcl.example"},
      {"return code", "0"}}},
    {"Oracle Listener Log Format", // a refused request: the TNS error number
     {"02-JAN-2026 07:00:01 * "
      "(CONNECT_DATA=(SID=TEST)(CID=(PROGRAM=)(HOST=__jdbc__)(USER=))) * "
      "(ADDRESS=(PROTOCOL=tcp)(HOST=198.51.100.8)(PORT=40001)) * establish * "
      "TEST * 12505"},
     {{"program", "(empty)"},
      {"client host", "__jdbc__"},
      {"client user", "(empty)"},
      {"client ip", "198.51.100.8"},
      {"service", "TEST"},
      {"return code", "12505"}}},
    {"Microsoft IAS Log Format",
     {"192.0.2.1,EXAMPLE\\alice,12/14/2026,11:32:28,IAS,AUTH01,25,311 1 "
      "192.0.2.9 12/01/2026 "
      "08:00:00 17,4127,0,7,1,6,2,4136,1,4142,0"},
     {{"nas ip", "192.0.2.1"},
      {"user name", "EXAMPLE\\alice"},
      {"date/time", "14/Dec/2026 11:32:28"},
      {"service", "IAS"},
      {"server name", "AUTH01"},
      {"attributes", "25,311 1 192.0.2.9 12/01/2026 08:00:00 "
                     "17,4127,0,7,1,6,2,4136,1,4142,0"}}},
    {"INN News Log Format",
     {"Dec 14 11:32:28.123 + news.example.net <abc.123@post.example.org> peer1 "
      "peer2"},
     {{"date", "Dec 14"},
      {"time", "11:32:28"},
      {"status", "+"},
      {"peer", "news.example.net"},
      {"message id", "<abc.123@post.example.org>"},
      {"details", "peer1 peer2"}}},
    {"INN News Log Format", // a rejected article carries the reason
     {"Dec  4 07:01:09.900 - feed.example.com <x9@example.com> 437 Duplicate "
      "article"},
     {{"date", "Dec  4"},
      {"status", "-"},
      {"peer", "feed.example.com"},
      {"details", "437 Duplicate article"}}},
    {"URLScan Log Format",
     {"[12-14-2026 - 11:30:00] ---------------- UrlScan.dll Initializing "
      "----------------",
      "[12-14-2026 - 11:32:28] Client at 192.0.2.5: URL contains sequence "
      "'..', which is "
      "disallowed. Request will be rejected.  Site Instance='1', Raw "
      "URL='/scripts/../cmd.exe'"},
     {{"date/time", "14/Dec/2026 11:32:28"},
      {"client ip", "192.0.2.5"},
      {"message", "URL contains sequence '..', which is disallowed. Request "
                  "will be rejected.  "
                  "Site Instance='1', Raw URL='/scripts/../cmd.exe'"}}},
};

// Every file of the group, by display name.
const std::vector<std::string> group_names = {
    "Apple File Service Log Format (not yet supported)",
    "Bind Query Log Format",
    "Bind Query (With Timestamp) Log Format (not yet supported)",
    "Bind Response Checks Log Format (not yet supported)",
    "Bind Security Log Format (not yet supported)",
    "Domino Agent Log Format (not yet supported)",
    "FedEx Tracking Log Format (not yet supported)",
    "Microsoft IAS Log Format",
    "INN News Log Format",
    "INN News Alternate Log Format (not yet supported)",
    "Java Bean Application Server Log Format (not yet supported)",
    "LISTSERV Log Format (not yet supported)",
    "Microsoft SQL Profiler Log Format (not yet supported)",
    "Miva Access Log Format (not yet supported)",
    "Netegrity SiteMinder Log Format (not yet supported)",
    "Oracle Listener Log Format",
    "Order Log Format (not yet supported)",
    "PlanetShare InterFax Log Format (not yet supported)",
    "Policy Director Audit Log Format (not yet supported)",
    "Policy Director Security Audit Trail Log Format (not yet supported)",
    "RADIUS Accounting Log Format (not yet supported)",
    "Shoutcast 1.6 Log Format (not yet supported)",
    "Shoutcast 1.8 Log Format (not yet supported)",
    "SIMS Log Format (not yet supported)",
    "SiteKiosk Log Format (not yet supported)",
    "Steel-Belted RADIUS Accounting Log Format (not yet supported)",
    "URLScan Log Format",
    "WebSEAL Audit Log Format (not yet supported)",
    "WebSEAL Security Manager Log Format (not yet supported)",
    "WebSEAL WAND Audit Log Format (not yet supported)",
    "WebSEAL Warning Log Format (not yet supported)",
    "WebShield Log Format (not yet supported)",
    "Windows Event Log Format (not yet supported)",
    "Wipro Websecure Audit Log Format (not yet supported)",
    "Wipro Websecure Authentication Log Format (not yet supported)",
    "Wipro Websecure Authentication (Alternate Dates) Log Format (not yet "
    "supported)",
    "Wipro Websecure Debug Log Format (not yet supported)",
};

TEST(LogFormatsGeneric, EveryFileOfTheGroupIsListed) { expect_every_format_listed(group_names); }

// Lines of other logs that look alike: none is taken for a format of the group.
TEST(LogFormatsGeneric, LookAlikeLinesOfOtherLogsAreNotClaimed) {
  const std::vector<std::string> lines = {
      "Dec 14 11:32:28 news1 innd: SERVER cant sendto CCreader",
      "Dec 14 11:32:28 ns1 named[812]: XX+/192.0.2.53/host.example/A/IN",
      "192.0.2.1,alice,2026-12-14,11:32:28,IAS,AUTH01,25,x",
      "[Mon Dec 14 11:32:28 2026] [error] [client 192.0.2.5] File does not "
      "exist: /x",
      "2026-12-14 11:32:28 192.0.2.5 GET /index.htm 200",
  };
  expect_lines_not_claimed(lines, group_names);
}

TEST(LogFormatsGeneric, EachSampleIsDetectedAsItsFormatAloneAndParsesIntoItsFields) {
  for (const LogFormatCase &c : cases) expect_format_case(c);
}

} // namespace
