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
    {"Bind Query (With Timestamp) Log Format",
     {"14-Dec-2026 11:32:28.123 queries: info: client @0x7f3a2c0e8b10 192.0.2.5#53211 "
      "(www.example.com): query: www.example.com IN A +E(0)K (10.0.0.1)"},
     {{"date", "14-Dec-2026"}, {"date/time", "14/Dec/2026 11:32:28"},
      {"source host", "192.0.2.5"}, {"source port", "53211"}, {"target host", "www.example.com"},
      {"class", "IN"}, {"query type", "A"}, {"flags", "+E(0)K"}}},
    {"Bind Query (With Timestamp) Log Format",  // older: no category, object or name
     {"04-Dec-2026 07:01:09.880 client 2001:db8::5#4096: query: mail.example.org IN MX -"},
     {{"source host", "2001:db8::5"}, {"source port", "4096"}, {"target host", "mail.example.org"},
      {"query type", "MX"}, {"flags", "-"}}},
    {"Bind Security Log Format",
     {"14-Dec-2026 11:32:29.501 security: info: client @0x7f3a2c0e8b10 203.0.113.9#4811 "
      "(example.com): zone transfer 'example.com/AXFR/IN' denied"},
     {{"date/time", "14/Dec/2026 11:32:29"}, {"source host", "203.0.113.9"},
      {"source port", "4811"}, {"request", "zone transfer"}, {"target", "example.com/AXFR/IN"},
      {"result", "denied"}}},
    {"Bind Security Log Format",
     {"14-Dec-2026 11:32:30.002 client 198.51.100.7#1024: query (cache) 'www.example.org/A/IN' "
      "denied"},
     {{"source host", "198.51.100.7"}, {"request", "query (cache)"},
      {"target", "www.example.org/A/IN"}, {"result", "denied"}}},
    {"Windows Event Log Format",
     {"Information,12/14/2026,11:32:28 AM,Service Control Manager,None,7036,N/A,WEB01,The Print "
      "Spooler service entered the running state."},
     {{"event type", "Information"}, {"date", "12/14/2026"},
      {"date/time", "14/Dec/2026 11:32:28"}, {"source", "Service Control Manager"},
      {"category", "None"}, {"event id", "7036"}, {"user", "N/A"}, {"computer", "WEB01"},
      {"description", "The Print Spooler service entered the running state."}}},
    {"Windows Event Log Format",
     {"Failure Audit,1/2/2026,9:05:01 PM,Security,Logon/Logoff,529,NT AUTHORITY\\SYSTEM,DC01,"
      "Logon Failure: Reason: Unknown user name or bad password"},
     {{"event type", "Failure Audit"}, {"date/time", "02/Jan/2026 21:05:01"},
      {"category", "Logon/Logoff"}, {"event id", "529"}, {"user", "NT AUTHORITY\\SYSTEM"},
      {"description", "Logon Failure: Reason: Unknown user name or bad password"}}},
    {"Shoutcast 1.8 Log Format",
     {"<12/14/26@11:32:28> [dest: 192.0.2.61] connection closed (34 seconds) (UID: 3)[L: 0]"
      "{Bytes: 552960}(P: 0)"},
     {{"date", "12/14/26"}, {"date/time", "14/Dec/2026 11:32:28"}, {"source", "dest"},
      {"hostname", "192.0.2.61"},
      {"message", "connection closed (34 seconds) (UID: 3)[L: 0]{Bytes: 552960}(P: 0)"}}},
    {"Shoutcast 1.8 Log Format",
     {"<12/14/26@11:30:00> [main] loaded config from sc_serv.ini"},
     {{"source", "main"}, {"hostname", "(empty)"}, {"message", "loaded config from sc_serv.ini"}}},
    // A record spans several lines: the log parsing filters gather them into
    // one entry while the log is read (LogFormatsBuild reads such a log), so
    // here the record's lines are only detected.
    {"RADIUS Accounting Log Format",
     {"Mon Dec 14 11:32:28 2026", "\tAcct-Session-Id = \"35000006\"", "\tUser-Name = \"alice\"",
      "\tNAS-IP-Address = 192.0.2.1", "\tAcct-Status-Type = Stop", "\tTimestamp = 1797247948"},
     {},
     /*also_detected=*/{},
     /*detected=*/true,
     /*dated=*/false},
};

// Every file of the group, by display name.
const std::vector<std::string> group_names = {
    "Apple File Service Log Format (not yet supported)",
    "Bind Query Log Format",
    "Bind Query (With Timestamp) Log Format",
    "Bind Response Checks Log Format (not yet supported)",
    "Bind Security Log Format",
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
    "RADIUS Accounting Log Format",
    "Shoutcast 1.6 Log Format (not yet supported)",
    "Shoutcast 1.8 Log Format",
    "SIMS Log Format (not yet supported)",
    "SiteKiosk Log Format (not yet supported)",
    "Steel-Belted RADIUS Accounting Log Format (not yet supported)",
    "URLScan Log Format",
    "WebSEAL Audit Log Format (not yet supported)",
    "WebSEAL Security Manager Log Format (not yet supported)",
    "WebSEAL WAND Audit Log Format (not yet supported)",
    "WebSEAL Warning Log Format (not yet supported)",
    "WebShield Log Format (not yet supported)",
    "Windows Event Log Format",
    "Wipro Websecure Audit Log Format (not yet supported)",
    "Wipro Websecure Authentication Log Format (not yet supported)",
    "Wipro Websecure Authentication (Alternate Dates) Log Format (not yet "
    "supported)",
    "Wipro Websecure Debug Log Format (not yet supported)",
};

// Names are matched as whole strings, including "(not yet supported)"; the one long Wipro name is
// split over two literals that the compiler joins, so the space before the closing quote of the
// first half must stay. The names without the suffix each have a sample in cases, and the two
// tables are linked only by equal spelling. Changing a display name therefore means changing it
// here and in its rows. A format that becomes supported also needs a row of its own, since nothing
// in the loop over cases looks at this list.
TEST(LogFormatsGeneric, EveryFileOfTheGroupIsListed) { expect_every_format_listed(group_names); }

// Lines of other logs that look alike: none is taken for a format of the group.
TEST(LogFormatsGeneric, LookAlikeLinesOfOtherLogsAreNotClaimed) {
  // Each line drops or alters one trait of a sample. The innd line is a syslog message, without
  // the fraction and the "+" or "-" after the time that INN's entries have. The named line puts a
  // syslog prefix before a query that would otherwise equal the Bind Query sample. The third line
  // has the IAS columns, but its date is 2026-12-14 where the sample has 12/14/2026. The Apache
  // error line opens with a bracketed date like URLScan's, in another layout. The last two split a
  // RADIUS record: a date line without attributes, and an attribute name without the leading tab.
  const std::vector<std::string> lines = {
      "Dec 14 11:32:28 news1 innd: SERVER cant sendto CCreader",
      "Dec 14 11:32:28 ns1 named[812]: XX+/192.0.2.53/host.example/A/IN",
      "192.0.2.1,alice,2026-12-14,11:32:28,IAS,AUTH01,25,x",
      "[Mon Dec 14 11:32:28 2026] [error] [client 192.0.2.5] File does not "
      "exist: /x",
      "2026-12-14 11:32:28 192.0.2.5 GET /index.htm 200",
      "Mon Dec 14 11:32:28 2026",
      "Acct-Status-Type = Stop written without the record's indentation",
  };
  // Only formats named in group_names count here, as some of these lines belong to logs that
  // another group may recognise, the Apache error line for example. The lone date line matters
  // most for RADIUS: many logs write "Mon Dec 14 11:32:28 2026", so the date by itself must not be
  // enough to claim a log, and the indented attributes that follow it in the sample have to take
  // part in the decision.
  expect_lines_not_claimed(lines, group_names);
}

// Where a date is expected it is checked in one normal form, whatever the log writes. Oracle's
// "14-DEC-2026" and URLScan's "12-14-2026" both become 14/Dec/2026, and Bind's ".123" fraction is
// dropped. Windows Event dates are month first with a 12-hour clock: "1/2/2026,9:05:01 PM" must
// give 02/Jan/2026 21:05:01. Shoutcast's two-digit "12/14/26" must land in 2026. INN's "Dec 14"
// carries no year, so its rows compare only the date and time as written and leave the normal form
// out.
TEST(LogFormatsGeneric, EachSampleIsDetectedAsItsFormatAloneAndParsesIntoItsFields) {
  // The rows also pin where a line is cut. The Bind address and port part at "#", so
  // "2001:db8::5#4096" gives the host 2001:db8::5 and port 4096 despite the colons. In the IAS row
  // everything after the server name stays together as one attributes value, commas included.
  // Oracle's empty "(PROGRAM=)" and Shoutcast's "[main]" without an address both show up as
  // "(empty)". The helper is called once per row, and a failed GoogleTest assertion inside it,
  // even a fatal one, by default leaves only that call, so the later rows still run.
  for (const LogFormatCase &c : cases) expect_format_case(c);
}

} // namespace
