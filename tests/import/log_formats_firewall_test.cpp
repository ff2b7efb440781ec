// The firewall, packet-filter and proxy log formats: every file of the group
// is listed (so its autodetect expression compiles), a sample of each
// supported format is detected as that format alone (or with the formats
// whose layout it shares), parses with a valid date and gives the intended
// field values after the format's log filters; lines of other logs are not
// claimed, and the formats not yet supported detect nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "import/log_formats.h"
#include "import/run_log_filters.h"
#include "log_format_case.h"

namespace {

// Display names of two formats outside this group, used in the fourth member of a case to allow a
// second detection. The ISA Server sample has W3C #Software and #Fields lines, so it names
// generic_w3c; the Combined Proxy sample that ends after its agent string names apache_combined.
// Neither is the display_name of a case, so group_names() leaves both out, and the look-alike test
// is not about them.
const char* const apache_combined = "Apache Combined Log Format";
const char* const generic_w3c = "Generic W3C Log Format";

// Each entry holds the display name, the log lines in file order and the expected field values,
// then optionally the formats detected beside it and a flag. Header lines belong to the sample:
// the logexport and ISA entries put the line naming the columns ahead of the data. A name may
// recur to cover another shape of the same format, as in the three iptables entries. Day 14
// settles the order of numeric dates, as no month is 14: 12/14/26 can only be month first and
// 14/12/26 only day first. The IP addresses come from ranges reserved for documentation.
const LogFormatCase cases[] = {
    {"iptables Log Format",
     {"Dec 14 11:32:28 gw1 kernel: [ 8123.456789] DROP-IN IN=eth0 OUT= "
      "MAC=00:11:22:33:44:55:66:77:88:99:aa:bb:08:00 SRC=198.51.100.9 DST=192.0.2.5 LEN=60 "
      "TOS=0x00 PREC=0x00 TTL=50 ID=54321 DF PROTO=TCP SPT=40123 DPT=22 WINDOW=29200 RES=0x00 "
      "SYN URGP=0"},
     {{"date", "Dec 14"}, {"time", "11:32:28"}, {"server hostname", "gw1"},
      {"action", "DROP-IN"}, {"input interface", "eth0"}, {"output interface", "(empty)"},
      {"source IP", "198.51.100.9"}, {"destination IP", "192.0.2.5"}, {"protocol", "TCP"},
      {"source port", "40123"}, {"destination port", "22"}, {"size", "60"},
      {"visitor id", "198.51.100.9"}}},
    {"iptables Log Format",  // no prefix, no uptime, no ports
     {"Dec  4 07:01:09 fw kernel: IN=ppp0 OUT=eth1 SRC=203.0.113.7 DST=192.0.2.9 LEN=84 "
      "TOS=0x00 PREC=0x00 TTL=63 ID=0 DF PROTO=ICMP TYPE=8 CODE=0 ID=1 SEQ=1"},
     {{"action", "(empty)"}, {"input interface", "ppp0"}, {"output interface", "eth1"},
      {"source IP", "203.0.113.7"}, {"protocol", "ICMP"}, {"destination port", "(empty)"},
      {"size", "84"}}},
    {"iptables Log Format",  // rsyslog's RFC 3339 time stamp
     {"2026-11-02T08:15:01.123456+00:00 gw1 kernel: DROP-IN IN=eth0 OUT= SRC=198.51.100.9 "
      "DST=192.0.2.5 LEN=60 TOS=0x00 PREC=0x00 TTL=50 ID=54321 DF PROTO=TCP SPT=40123 DPT=22 "
      "WINDOW=29200 RES=0x00 SYN URGP=0"},
     {{"date", "2026-11-02"}, {"time", "08:15:01"}, {"date/time", "02/Nov/2026 08:15:01"},
      {"server hostname", "gw1"}, {"source IP", "198.51.100.9"}, {"destination port", "22"}}},
    {"ipchains Log Format",
     {"Dec 14 11:32:28 gw1 kernel: Packet log: input DENY eth0 PROTO=6 198.51.100.9:40123 "
      "192.0.2.5:23 L=60 S=0x00 I=54321 F=0x4000 T=50 SYN (#7)"},
     {{"chain", "input"}, {"action", "DENY"}, {"interface", "eth0"}, {"protocol", "6"},
      {"source IP", "198.51.100.9"}, {"source port", "40123"}, {"destination IP", "192.0.2.5"},
      {"destination port", "23"}, {"size", "60"}, {"rule", "7"}}},
    {"ipchains Log Format",  // an RFC 3339 time stamp
     {"2026-11-02T08:15:01+01:00 gw1 kernel: Packet log: input DENY eth0 PROTO=6 "
      "198.51.100.9:40123 192.0.2.5:23 L=60 S=0x00 I=54321 F=0x4000 T=50 SYN (#7)"},
     {{"date/time", "02/Nov/2026 08:15:01"}, {"source IP", "198.51.100.9"}, {"rule", "7"}}},
    {"IPTraf Log Format",
     {"Mon Dec 14 11:32:28 2026; TCP; eth0; 60 bytes; from 198.51.100.9:40123 to "
      "192.0.2.5:80; first packet (SYN)"},
     {{"date/time", "14/Dec/2026 11:32:28"}, {"protocol", "TCP"}, {"interface", "eth0"},
      {"size", "60"}, {"source IP", "198.51.100.9"}, {"destination port", "80"},
      {"action", "first packet (SYN)"}}},
    {"ZoneAlarm Log Format",
     {"FWIN,2026/12/14,11:32:28 +1:00 GMT,198.51.100.9:40123,192.0.2.5:445,TCP (flags:S)"},
     {{"action", "FWIN"}, {"date", "2026/12/14"}, {"time", "11:32:28"},
      {"source IP", "198.51.100.9"}, {"source port", "40123"}, {"destination IP", "192.0.2.5"},
      {"destination port", "445"}, {"protocol", "TCP"}}},
    {"Firewall-1 (fw log) Log Format",
     {" 14Dec2026 11:32:28 drop   gw1        >eth0 proto tcp src 198.51.100.9 dst 192.0.2.5 "
      "service telnet s_port 40123 len 44 rule 7"},
     {{"date", "14Dec2026"}, {"action", "drop"}, {"origin", "gw1"}, {"direction", ">"},
      {"interface", "eth0"}, {"protocol", "tcp"}, {"source IP", "198.51.100.9"},
      {"destination IP", "192.0.2.5"}, {"service", "telnet"}, {"source port", "40123"},
      {"size", "44"}, {"rule", "7"}}},
    {"Firewall-1 (fw logexport) Log Format",
     {"num;date;time;orig;type;action;alert;i/f_name;i/f_dir;product;src;dst;proto;service;"
      "s_port;rule",
      "1;14Dec2026;11:32:28;gw1;log;accept;;eth0;inbound;VPN-1 & FireWall-1;198.51.100.9;"
      "192.0.2.5;tcp;http;40123;3"},
     {{"orig", "gw1"}, {"action", "accept"}, {"interface name", "eth0"},
      {"interface direction", "inbound"}, {"source", "198.51.100.9"},
      {"destination", "192.0.2.5"}, {"protocol", "tcp"}, {"service", "http"},
      {"source port", "40123"}, {"rule", "3"}}},
    {"NetScreen Log Format",
     {"Dec 14 11:32:28 192.0.2.1 ns204: NetScreen device_id=ns204  "
      "[Root]system-notification-00257(traffic): start_time=\"2026-12-14 11:32:27\" "
      "duration=1 policy_id=3 service=http proto=6 src zone=Trust dst zone=Untrust "
      "action=Permit sent=520 rcvd=4321 src=192.0.2.5 dst=198.51.100.9 src_port=40123 "
      "dst_port=80 src-xlated ip=203.0.113.2 port=3012"},
     {{"device", "ns204"}, {"virtual system", "Root"}, {"date", "2026-12-14"},
      {"time", "11:32:27"}, {"duration", "1"}, {"rule", "3"}, {"service", "http"},
      {"protocol", "6"}, {"action", "Permit"}, {"source zone", "Trust"},
      {"destination zone", "Untrust"}, {"bytes sent", "520"}, {"size", "4321"},
      {"source IP", "192.0.2.5"}, {"destination IP", "198.51.100.9"},
      {"source port", "40123"}, {"destination port", "80"}}},
    {"SonicWall (syslogd) Log Format",
     {"Dec 14 11:32:28 192.0.2.1 id=firewall sn=0006B1234567 time=\"2026-12-14 11:32:28\" "
      "fw=203.0.113.2 pri=6 c=1024 m=537 msg=\"Connection Closed\" n=412 "
      "src=192.0.2.5:40123:X0 dst=198.51.100.9:80:X1 proto=tcp/http sent=520 rcvd=4321"},
     {{"firewall", "firewall"}, {"serial number", "0006B1234567"}, {"date", "2026-12-14"},
      {"firewall address", "203.0.113.2"}, {"priority", "6"}, {"message id", "537"},
      {"message", "Connection Closed"}, {"source IP", "192.0.2.5"}, {"source port", "40123"},
      {"destination IP", "198.51.100.9"}, {"destination port", "80"},
      {"protocol", "tcp/http"}, {"bytes sent", "520"}, {"size", "4321"}}},
    {"SonicWall (Kiwi Syslog) Log Format",
     {"2026-12-14 11:32:28\tLocal0.Info\t192.0.2.1\tid=firewall sn=0006B1234567 "
      "time=\"2026-12-14 11:32:28 UTC\" fw=203.0.113.2 pri=5 c=64 m=36 "
      "msg=\"TCP packet dropped\" n=88 src=198.51.100.9:40123:X1 dst=192.0.2.5:23:X0 "
      "proto=tcp/telnet"},
     {{"time", "11:32:28"}, {"message", "TCP packet dropped"}, {"source IP", "198.51.100.9"},
      {"destination port", "23"}, {"protocol", "tcp/telnet"}, {"size", "(empty)"}}},
    {"WebTrends Enhanced Log Format",
     {"Dec 14 11:32:28 fw1 id=firewall time=\"2026-12-14 11:32:28\" fw=203.0.113.2 pri=6 "
      "rule=12 proto=http src=192.0.2.5 dst=198.51.100.9 user=alice op=GET "
      "arg=http://site.example/a.html result=200 sent=520 rcvd=4321 msg=\"allowed by rule\""},
     {{"firewall", "firewall"}, {"date", "2026-12-14"}, {"firewall address", "203.0.113.2"},
      {"rule", "12"}, {"protocol", "http"}, {"source IP", "192.0.2.5"},
      {"destination IP", "198.51.100.9"}, {"authenticated user", "alice"},
      {"operation", "GET"}, {"url", "http://site.example/a.html"},
      {"server response", "200"}, {"bytes sent", "520"}, {"size", "4321"},
      {"message", "allowed by rule"}}},
    {"Microsoft Proxy Log Format",
     {"192.0.2.5, alice, Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1), Y, 12/14/26, "
      "9:05:02, W3Proxy, PROXY1, -, www.example.com, 198.51.100.9, 80, 120, 512, 4321, http, "
      "TCP, GET, http://www.example.com/a,b.html, text/html, Inet, 200, 0"},
     {{"hostname", "192.0.2.5"}, {"authenticated user", "alice"},
      {"agent", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"}, {"date", "12/14/26"},
      {"time", "9:05:02"}, {"destination host", "www.example.com"},
      {"destination port", "80"}, {"bytes received", "4321"}, {"operation", "GET"},
      {"url", "http://www.example.com/a,b.html"}, {"content type", "text/html"},
      {"object source", "Inet"}, {"server response", "200"}}},
    {"Microsoft Proxy (M/D/YYYY Dates) Log Format",
     {"192.0.2.5, -, curl/8.0, N, 12/14/2026, 11:32:28, W3Proxy, PROXY1, -, "
      "www.example.com, 198.51.100.9, 443, 15, 300, 9000, https, TCP, CONNECT, "
      "www.example.com:443, -, Inet, 200, 0"},
     {{"date", "12/14/2026"}, {"authenticated user", "(not authenticated)"},
      {"operation", "CONNECT"}, {"url", "www.example.com:443"}}},
    {"Microsoft Proxy (D/M/YY Dates) Log Format",
     {"192.0.2.5, bob, curl/8.0, Y, 14/12/26, 11:32:28, W3Proxy, PROXY1, -, www.example.com, "
      "198.51.100.9, 80, 15, 300, 9000, http, TCP, GET, http://www.example.com/, text/html, "
      "Cache, 200, 0"},
     {{"date", "14/12/26"}, {"authenticated user", "bob"}, {"object source", "Cache"}},
     {},
     false},
    {"Microsoft Proxy (D/M/YYYY Dates) Log Format",
     {"192.0.2.5, bob, curl/8.0, Y, 14/12/2026, 11:32:28, W3Proxy, PROXY1, -, "
      "www.example.com, 198.51.100.9, 80, 15, 300, 9000, http, TCP, GET, "
      "http://www.example.com/, text/html, Cache, 304, 0"},
     {{"date", "14/12/2026"}, {"server response", "304"}},
     {},
     false},
    {"Microsoft ISA Server Web Proxy Log Format",
     {"#Software: Microsoft(R) Internet Security and Acceleration Server 2000", "#Version: 1.0",
      "#Date: 2026-12-14 11:32:28",
      "#Fields: c-ip\tcs-username\tc-agent\tsc-authenticated\tdate\ttime\ts-svcname\t"
      "s-computername\tcs-referred\tr-host\tr-ip\tr-port\ttime-taken\tcs-bytes\tsc-bytes\t"
      "cs-protocol\tcs-transport\ts-operation\tcs-uri\tcs-mime-type\ts-object-source\t"
      "sc-status\ts-cache-info",
      "192.0.2.5\tCORP\\alice\tMozilla/4.0 (compatible; MSIE 6.0)\tY\t2026-12-14\t11:32:28\t"
      "w3proxy\tISA1\t-\twww.example.com\t198.51.100.9\t80\t120\t512\t4321\thttp\tTCP\tGET\t"
      "http://www.example.com/a.html\ttext/html\tInet\t200\t0x40"},
     {{"hostname", "192.0.2.5"}, {"authenticated user", "CORP\\alice"},
      {"agent", "Mozilla/4.0 (compatible; MSIE 6.0)"}, {"r-host", "www.example.com"},
      {"operation", "GET"}, {"page", "http://www.example.com/a.html"},
      {"server response", "200"}, {"size", "4321"}, {"cs-mime-type", "text/html"}},
     {generic_w3c}},
    {"Common Proxy Log Format",
     {"192.0.2.44 - alice [14/Dec/2026:11:32:28 +0100] \"GET http://site.example/a.png "
      "HTTP/1.1\" 200 4321 TCP_MISS:HIER_DIRECT"},
     {{"hostname", "192.0.2.44"}, {"authenticated user", "alice"},
      {"date/time", "14/Dec/2026 11:32:28"}, {"operation", "GET"},
      {"url", "http://site.example/a.png"}, {"protocol", "HTTP/1.1"},
      {"server response", "200"}, {"size", "4321"}, {"action", "TCP_MISS"},
      {"hierarchy", "HIER_DIRECT"}}},
    {"Common Proxy Log Format",
     {"192.0.2.44 - - [14/Dec/2026:11:32:29 +0100] \"CONNECT mail.example:443 HTTP/1.1\" 200 "
      "5120"},
     {{"url", "mail.example:443"}, {"authenticated user", "(not authenticated)"},
      {"action", "(empty)"}}},
    {"Combined Proxy Log Format",
     {"192.0.2.44 - - [14/Dec/2026:11:32:28 +0100] \"GET http://site.example/b.html HTTP/1.1\" "
      "200 812 \"http://site.example/\" \"Mozilla/5.0 (X11)\" TCP_HIT:HIER_NONE"},
     {{"url", "http://site.example/b.html"}, {"referrer", "http://site.example/"},
      {"agent", "Mozilla/5.0 (X11)"}, {"action", "TCP_HIT"}, {"size", "812"}}},
    {"Combined Proxy Log Format",  // without Squid's code it is a combined line too
     {"192.0.2.44 - - [14/Dec/2026:11:32:28 +0100] \"GET http://site.example/c.html HTTP/1.0\" "
      "404 0 \"-\" \"Wget/1.21\""},
     {{"url", "http://site.example/c.html"}, {"referrer", "(no referrer)"},
      {"server response", "404"}},
     {apache_combined}},
    {"Squid (Full Headers) Log Format",
     {"1797247948.123    512 192.0.2.44 TCP_MISS/200 4321 GET http://site.example/a.png - "
      "HIER_DIRECT/198.51.100.80 image/png [Host: site.example\\r\\nUser-Agent: curl/8.0\\r\\n] "
      "[HTTP/1.1 200 OK\\r\\nContent-Type: image/png\\r\\n]"},
     {{"hostname", "192.0.2.44"}, {"action", "TCP_MISS"}, {"server response", "200"},
      {"url", "http://site.example/a.png"}, {"peer host", "198.51.100.80"},
      {"request headers", "Host: site.example\\r\\nUser-Agent: curl/8.0\\r\\n"},
      {"reply headers", "HTTP/1.1 200 OK\\r\\nContent-Type: image/png\\r\\n"}}},
    {"DansGuardian 2.2 Log Format",
     {"2026.12.14 11:32:28 - 192.0.2.5 http://www.example.com/news/index.html?id=4  GET 5120"},
     {{"date", "2026.12.14"}, {"date/time", "14/Dec/2026 11:32:28"},
      {"authenticated user", "(not authenticated)"}, {"hostname", "192.0.2.5"},
      {"URL", "http://www.example.com/news/index.html?(parameters)"}, {"action", "(empty)"},
      {"operation", "GET"}, {"size", "5120"}}},
    {"DansGuardian 2.2 Log Format",
     {"2026.12.4 9:05:02 alice 192.0.2.6 http://ads.example.net/banner.html *DENIED* Banned site: "
      "ads.example.net GET 0"},
     {{"date/time", "04/Dec/2026 09:05:02"}, {"authenticated user", "alice"},
      {"URL", "http://ads.example.net/banner.html"},
      {"action", "*DENIED* Banned site: ads.example.net"}, {"size", "0"}}},
    {"DansGuardian 2.4 Log Format",
     {"2026.12.14 11:32:28 bob 192.0.2.7 http://games.example.org/ *DENIED* Weighted phrase limit "
      "of 160 : 212 GET 0 212"},
     {{"authenticated user", "bob"}, {"hostname", "192.0.2.7"},
      {"URL", "http://games.example.org/"}, {"action", "*DENIED* Weighted phrase limit of 160 : 212"},
      {"operation", "GET"}, {"size", "0"}, {"naughtiness", "212"}}},
    {"DansGuardian 2.4 Log Format",
     {"2026.12.14 11:32:29 - 192.0.2.8 http://www.example.com/a.html  GET 2048 0 Clean 1 200 "
      "text/html"},
     {{"URL", "http://www.example.com/a.html"}, {"action", "(empty)"}, {"size", "2048"},
      {"naughtiness", "0"}, {"details", "Clean 1 200 text/html"}}},
};

// Formats with a name but no sample, so they take part in the listing and look-alike tests and not
// in the sample test. Only the stem is kept here; group_names() adds the rest, turning "GNATBox"
// into "GNATBox Log Format (not yet supported)". When a format gains support, take its stem out of
// this list and add a case above under its new name: one name goes and one comes, so the total in
// the listing test stays the same.
const char* const unsupported_names[] = {
    "3Com OfficeConnect (WinSyslog)", "CommuniGate", "CommuniGate Pro", "Firewall-1", "Firewall-1 Alternate", "Gauntlet",
    "Gauntlet (YYYYMMDD Dates)", "GNATBox", "GNATBox (Kiwi Syslog)", "GNATBox (Long Dates)",
    "Microsoft Proxy Packet Filtering", "Microsoft Proxy (RB First)", "Network Syslog",
    "Proxy+", "Raptor Firewall", "Raptor Firewall Exception", "ShareWay IP",
    "Software602 LAN Suite", "Tiny Personal Firewall", "Varnholt", "Varnholt Alternate",
    "Varnholt Custom", "Vicomsoft Internet Gateway", "WinGate (No Traffic)", "WinGate (Traffic)", "WinProxy",
    "WinProxy (2-Digit Years)", "WinProxy (Common)", "X-Stop",
};

// Every file of the group a build without the Varnholt edition writes, by
// display name (that edition's own three are left out).
std::vector<std::string> group_names() {
  // Seeded by hand because no entry in cases has this display name; the nearest, "Squid (Full
  // Headers) Log Format", is a different string. Without the seed the plain Squid format would
  // drop out of both tests that use this list, and the total would be 49.
  std::vector<std::string> names = {"Squid Log Format"};
  // Adds each display name once, in order of first appearance. The 27 cases carry 20 different
  // names: iptables appears three times, and ipchains, Common Proxy, Combined Proxy and both
  // DansGuardian versions twice each. The vector holds std::string, so the search compares text
  // and not pointers. A linear search per case is cheap enough at this size.
  for (const LogFormatCase& c : cases)
    if (std::find(names.begin(), names.end(), c.display_name) == names.end())
      names.push_back(c.display_name);
  // The std::string must be built first, since two plain character pointers cannot be joined with
  // +. No duplicate check is made here, so a stem entered twice is counted twice. The suffix also
  // keeps these names apart from the supported ones: a format left in both lists gives two
  // different strings, and the total rises by one.
  for (const char* name : unsupported_names)
    names.push_back(std::string(name) + " Log Format (not yet supported)");
  // The result has 1 + 20 + 29 = 50 names: the Squid seed, the distinct case names and the
  // unsupported stems. It is built anew on each call and returned by value, so a caller may change
  // its copy without affecting the other test.
  return names;
}

// Works from group_names() and not from cases, so the formats that have no sample, plain Squid and
// the unsupported ones, are held to the same listing check as those that do.
TEST(LogFormatsFirewall, EveryFileOfTheGroupIsListed) {
  // Kept in a local because the same list serves both the count and the listing check.
  std::vector<std::string> names = group_names();
  // Pins the size of the group, so an entry dropped or added by accident shows up. A typing slip
  // in one of several cases sharing a name has the same effect: it creates a 51st name. Adding
  // another sample under an existing name leaves the count alone. Being an EXPECT, a mismatch does
  // not stop the test, and the names are still checked below.
  EXPECT_EQ(names.size(), 50u);
  // The count alone cannot notice a misspelt name that occurs once, as the total remains 50.
  // Passing the names themselves covers that, so the spelling here has to agree with the listed
  // display names, suffix included.
  expect_every_format_listed(names);
}

// Lines of other logs that look alike: none is taken for a format of the group.
TEST(LogFormatsFirewall, LookAlikeLinesOfOtherLogsAreNotClaimed) {
  // Each line shares its opening or layout with a sample above but lacks what marks the format.
  // The first two have the common and combined layouts, but request a path such as /a where the
  // proxy samples have a full URL or host:port. The kernel and sshd lines have a syslog header
  // without IN= and OUT= fields, and one has "Packet log:" without chain and action. The #Software
  // line names another product than ISA Server, and the last starts with id=firewall but has no
  // further key=value pairs.
  const std::vector<std::string> lines = {
      "192.0.2.10 - carol [12/Apr/2023:06:07:08 +0200] \"GET /cart.html HTTP/1.0\" 200 2326",
      "192.0.2.10 - - [12/Apr/2023:06:07:08 +0200] \"GET /a HTTP/1.1\" 200 5 \"-\" \"A\"",
      "Dec 14 11:32:28 gw1 kernel: e1000e: eth0 NIC Link is Up 1000 Mbps Full Duplex",
      "Dec 14 11:32:28 gw1 sshd[812]: Accepted publickey for alice from 192.0.2.5 port 5022",
      "Dec 14 11:32:28 gw1 kernel: Packet log: a message of another shape",
      "#Software: Microsoft Internet Information Services 10.0",
      "id=firewall and then some words",
  };
  // Passes the whole group, including plain Squid and the unsupported formats, so a detection
  // expression that is too loose in one of them is caught too. The check concerns this group only:
  // a format outside it may rightly claim a line, as the Apache formats do with the first two.
  expect_lines_not_claimed(lines, group_names());
}

// Expected values are those after the filters, so they can differ from the raw text. The missing
// port of the ICMP packet becomes (empty), a user of "-" becomes (not authenticated), and the
// query ?id=4 becomes ?(parameters). Time zone offsets are not applied: 08:15:01+01:00 stays
// 08:15:01. Single digits are padded in date/time, so 2026.12.4 9:05:02 gives 04/Dec/2026
// 09:05:02. NetScreen's time is that of start_time, 11:32:27, not the 11:32:28 of the syslog
// header.
TEST(LogFormatsFirewall, EachSampleIsDetectedAsItsFormatAndParsesIntoItsFields) {
  // Goes through cases directly, so entries that repeat a name are each run. A failed assertion in
  // the helper does not end the loop, since even a fatal one in googletest normally leaves only
  // the function it stands in; one run can therefore report several broken formats. Some samples
  // guard the splitting of fields: the Microsoft Proxy URL ending in a,b.html must come out whole,
  // which a split at bare commas would break.
  for (const LogFormatCase& c : cases) expect_format_case(c);
}

}  // namespace
