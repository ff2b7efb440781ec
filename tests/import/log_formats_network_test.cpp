// The network-device log formats (Cisco routers and firewalls, intrusion and
// scan detectors): every file of the group is listed (so its autodetect
// expression compiles), a sample of each supported format is detected as that
// format alone, parses with a valid date and gives the intended field values
// after the format's log filters (syslog dates carry no year: the entry takes
// the profile's default year); the formats not yet supported, and lines of
// other logs, are never taken for a format of the group.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "filters/log_filter.h"
#include "import/log_formats.h"
#include "import/run_log_filters.h"
#include "log_format_case.h"

namespace {

// One sample line with the values it must yield. The rows of both tables are handed to
// expect_format_case one at a time, so a row can be added, moved or dropped without touching its
// neighbours, and several rows may share one format to cover variants of its header, time stamp or
// optional parts.
struct NetworkCase {
  // Spelled as in group_names, down to the brackets: "Cisco PIX (Kiwi) Log Format" and "Cisco PIX
  // (Kiwi, MM-DD-YYYY Dates) Log Format" are separate formats with nearly the same lines, told
  // apart by 2026-12-14 against 12-14-2026.
  const char* display_name;
  // White space is part of the sample. The Kiwi and Windows rows hold real tabs between their
  // fields, and a one-digit day in a syslog stamp is padded with a second space, as in "Dec  4",
  // so retyping a row with single spaces makes it a different line.
  std::string line;
  // Pairs of field name and expected text. A row lists just what it wants checked: the first ASA
  // row leaves out its date and time, which the row before it covers. A part the line does not
  // have is expected as "(empty)", such as the source port of an ICMP alert, and not as an empty
  // string.
  std::vector<std::pair<const char*, const char*>> fields;  // after the log filters
};

// Several lines carry two time stamps that differ, so a format reading the wrong one fails: the
// double-date row has Dec  4 23:59:59 from syslog and Dec 05 2026 00:00:01 from the device, and
// expects 05/Dec/2026 00:00:01. A day of 14 cannot be a month, which exposes a swapped day and
// month in 12/14/2026 and 14/12/2026. Fractions of a second and zone offsets do not enter
// date/time: 08:15:01.003+02:00 stays 08:15:01.
const NetworkCase cases[] = {
    {"Cisco PIX Log Format",
     "Dec 14 11:32:28 fw1.example.net %PIX-6-302013: Built outbound TCP connection 4411 for "
     "outside:198.51.100.7/80 (198.51.100.7/80) to inside:10.1.1.5/1047 (192.0.2.5/1047)",
     {{"date", "Dec 14"}, {"time", "11:32:28"}, {"device", "fw1.example.net"},
      {"severity", "6"}, {"message id", "302013"},
      {"message", "Built outbound TCP connection 4411 for outside:198.51.100.7/80 "
                  "(198.51.100.7/80) to inside:10.1.1.5/1047 (192.0.2.5/1047)"}}},
    {"Cisco PIX Log Format",  // an ASA firewall's tag
     "Dec 14 11:32:29 asa1 %ASA-6-302014: Teardown TCP connection 4411 for "
     "outside:198.51.100.7/80 to inside:10.1.1.5/1047 duration 0:00:05 bytes 3142 TCP FINs",
     {{"device", "asa1"}, {"severity", "6"}, {"message id", "302014"},
      {"message", "Teardown TCP connection 4411 for outside:198.51.100.7/80 to "
                  "inside:10.1.1.5/1047 duration 0:00:05 bytes 3142 TCP FINs"}}},
    {"Cisco PIX Log Format",  // rsyslog's RFC 3339 time stamp
     "2026-11-02T08:15:01.123456+00:00 asa1 %ASA-4-106023: Deny tcp src outside:203.0.113.9/4500 "
     "dst inside:10.1.1.5/22 by access-group \"acl_out\"",
     {{"date", "2026-11-02"}, {"time", "08:15:01"}, {"date/time", "02/Nov/2026 08:15:01"},
      {"device", "asa1"}, {"severity", "4"}, {"message id", "106023"}}},
    {"Cisco PIX (Double Dates) Log Format",
     "Dec  4 23:59:59 192.0.2.1 Dec 05 2026 00:00:01: %PIX-4-106023: Deny udp src "
     "outside:203.0.113.9/53 dst inside:10.1.1.5/1025 by access-group \"outside_in\"",
     {{"syslog date", "Dec  4 23:59:59"}, {"device", "192.0.2.1"}, {"date", "Dec 05 2026"},
      {"date/time", "05/Dec/2026 00:00:01"}, {"severity", "4"}, {"message id", "106023"},
      {"message", "Deny udp src outside:203.0.113.9/53 dst inside:10.1.1.5/1025 by "
                  "access-group \"outside_in\""}}},
    {"Cisco PIX (Double Dates) Log Format",  // an RFC 3339 syslog stamp
     "2026-12-04T23:59:59+00:00 192.0.2.1 Dec 05 2026 00:00:01: %PIX-4-106023: Deny udp src "
     "outside:203.0.113.9/53 dst inside:10.1.1.5/1025 by access-group \"outside_in\"",
     {{"syslog date", "2026-12-04T23:59:59+00:00"}, {"device", "192.0.2.1"},
      {"date/time", "05/Dec/2026 00:00:01"}, {"message id", "106023"}}},
    {"Cisco PIX (Kiwi) Log Format",
     "2026-12-14 11:32:28\tLocal4.Warning\t192.0.2.1\t%PIX-4-106023: Deny tcp src "
     "outside:203.0.113.9/4500 dst inside:10.1.1.5/22 by access-group \"acl_out\"",
     {{"date", "2026-12-14"}, {"date/time", "14/Dec/2026 11:32:28"}, {"priority", "Local4.Warning"},
      {"device", "192.0.2.1"}, {"severity", "4"}, {"message id", "106023"}}},
    {"Cisco PIX (Kiwi) Log Format",  // the switch firewall module's tag
     "2026-12-14\t11:32:28\tLocal4.Error\tfwsm1\t%FWSM-3-710003: TCP access denied by ACL from "
     "203.0.113.9/4500 to outside:192.0.2.1/ssh",
     {{"device", "fwsm1"}, {"severity", "3"}, {"message id", "710003"},
      {"message", "TCP access denied by ACL from 203.0.113.9/4500 to outside:192.0.2.1/ssh"}}},
    {"Cisco PIX (Kiwi, MM-DD-YYYY Dates) Log Format",
     "12-14-2026\t11:32:28\tLocal4.Info\tfw1\t%PIX-6-302014: Teardown TCP connection 4411 for "
     "outside:198.51.100.7/80 to inside:10.1.1.5/1047 duration 0:00:05 bytes 3142 TCP FINs",
     {{"date", "12-14-2026"}, {"date/time", "14/Dec/2026 11:32:28"}, {"priority", "Local4.Info"},
      {"device", "fw1"}, {"severity", "6"}, {"message id", "302014"}}},
    {"Cisco IOS Log Format",
     "Dec 14 11:32:28 rtr1 1042: *Dec 14 11:32:27.815 UTC: %SEC-6-IPACCESSLOGP: list 101 denied "
     "tcp 203.0.113.9(4500) -> 10.1.1.5(23), 1 packet",
     {{"date", "Dec 14"}, {"time", "11:32:28"}, {"device", "rtr1"}, {"facility", "SEC"},
      {"severity", "6"}, {"mnemonic", "IPACCESSLOGP"},
      {"message", "list 101 denied tcp 203.0.113.9(4500) -> 10.1.1.5(23), 1 packet"}}},
    {"Cisco IOS Log Format",  // neither sequence number nor device time stamp
     "Dec 14 11:32:28 192.0.2.254 %SYS-5-CONFIG_I: Configured from console by vty0 (10.1.1.9)",
     {{"device", "192.0.2.254"}, {"facility", "SYS"}, {"severity", "5"}, {"mnemonic", "CONFIG_I"},
      {"message", "Configured from console by vty0 (10.1.1.9)"}}},
    {"Cisco IOS Log Format",  // an RFC 3339 time stamp
     "2026-11-02T08:15:01Z rtr1 1042: *Nov  2 08:15:00.815 UTC: %SEC-6-IPACCESSLOGP: list 101 "
     "denied tcp 203.0.113.9(4500) -> 10.1.1.5(23), 1 packet",
     {{"date/time", "02/Nov/2026 08:15:01"}, {"device", "rtr1"}, {"facility", "SEC"},
      {"mnemonic", "IPACCESSLOGP"}}},
    {"Cisco PIX (Kiwi, Full Double Dates, Tabs) Log Format",
     "2026-12-14 11:32:29\tLocal4.Warning\tfw1.example.net\tDec 14 2026 11:32:28: %PIX-4-106023: "
     "Deny tcp src outside:203.0.113.9/4500 dst inside:10.1.1.5/22 by access-group \"acl_out\"",
     {{"syslog date", "2026-12-14 11:32:29"}, {"priority", "Local4.Warning"},
      {"device", "fw1.example.net"}, {"date", "Dec 14 2026"},
      {"date/time", "14/Dec/2026 11:32:28"}, {"severity", "4"}, {"message id", "106023"},
      {"message", "Deny tcp src outside:203.0.113.9/4500 dst inside:10.1.1.5/22 by "
                  "access-group \"acl_out\""}}},
    {"Cisco IOS Alternate Log Format",  // sequence number, unset clock, milliseconds, zone
     "001042: *Dec 14 11:32:27.815 UTC: %SEC-6-IPACCESSLOGP: list 101 denied tcp "
     "203.0.113.9(4500) -> 10.1.1.5(23), 1 packet",
     {{"sequence number", "001042"}, {"date", "Dec 14"}, {"time", "11:32:27"},
      {"facility", "SEC"}, {"severity", "6"}, {"mnemonic", "IPACCESSLOGP"},
      {"message", "list 101 denied tcp 203.0.113.9(4500) -> 10.1.1.5(23), 1 packet"}}},
    {"Cisco IOS Alternate Log Format",  // the time stamp alone
     "Dec  4 07:01:09: %LINEPROTO-5-UPDOWN: Line protocol on Interface FastEthernet0/1, changed "
     "state to up",
     {{"sequence number", "(empty)"}, {"date", "Dec  4"}, {"time", "07:01:09"},
      {"facility", "LINEPROTO"}, {"severity", "5"}, {"mnemonic", "UPDOWN"},
      {"message", "Line protocol on Interface FastEthernet0/1, changed state to up"}}},
    {"Cisco IOS Alternate Log Format",  // zone without milliseconds: not a host name
     "Dec 14 11:32:28 UTC: %SYS-5-CONFIG_I: Configured from console by vty0 (10.1.1.9)",
     {{"time", "11:32:28"}, {"facility", "SYS"}, {"mnemonic", "CONFIG_I"},
      {"message", "Configured from console by vty0 (10.1.1.9)"}}},
    {"Windows Syslog Log Format",  // the agent's syslog header
     "Dec 14 11:32:30 WEB01 MSWinEventLog\t1\tSecurity\t3127\tMon Dec 14 11:32:28 2026\t4625\t"
     "Microsoft-Windows-Security-Auditing\tN/A\tN/A\tFailure Audit\tWEB01.corp.example\tLogon"
     "\t\tAn account failed to log on.  Account Name: alice  Source Network Address: "
     "203.0.113.9\t3127",
     {{"syslog host", "WEB01"}, {"criticality", "1"}, {"event log", "Security"},
      {"record number", "3127"}, {"date/time", "14/Dec/2026 11:32:28"}, {"event id", "4625"},
      {"source", "Microsoft-Windows-Security-Auditing"}, {"user", "N/A"}, {"SID type", "N/A"},
      {"event type", "Failure Audit"}, {"computer", "WEB01.corp.example"},
      {"category", "Logon"}, {"data", "(empty)"},
      {"description", "An account failed to log on.  Account Name: alice  Source Network "
                      "Address: 203.0.113.9"}}},
    {"Windows Syslog Log Format",  // no syslog header: the daemon names the sender
     "Dec  4 07:01:10 192.0.2.30 DC02\tMSWinEventLog\t0\tSystem\t88\tFri Dec 04 07:01:09 2026\t"
     "7036\tService Control Manager\tSYSTEM\tWell Known Group\tInformation\tDC02\tNone\t\t"
     "The Print Spooler service entered the running state.",
     {{"syslog host", "192.0.2.30"}, {"event log", "System"},
      {"date/time", "04/Dec/2026 07:01:09"}, {"event id", "7036"}, {"user", "SYSTEM"},
      {"SID type", "Well Known Group"}, {"event type", "Information"}, {"computer", "DC02"},
      {"description", "The Print Spooler service entered the running state."}}},
    {"PortSentry Log Format",
     "Dec 14 11:32:28 gate portsentry[812]: attackalert: SYN/Normal scan from host: "
     "scan.example.org/203.0.113.66 to TCP port: 22",
     {{"server hostname", "gate"}, {"process id", "812"}, {"scan type", "SYN/Normal scan"},
      {"source host", "scan.example.org"}, {"source IP", "203.0.113.66"}, {"protocol", "TCP"},
      {"port", "22"}, {"visitor id", "203.0.113.66"}}},
    {"PortSentry Log Format",  // an RFC 3339 time stamp
     "2026-11-02T08:15:01.003+02:00 gate portsentry[812]: attackalert: SYN/Normal scan from host: "
     "scan.example.org/203.0.113.66 to TCP port: 22",
     {{"date/time", "02/Nov/2026 08:15:01"}, {"server hostname", "gate"},
      {"source IP", "203.0.113.66"}, {"port", "22"}}},
    {"Snort Log Format",
     "12/14-11:32:28.123456  [**] [1:2003:8] MS-SQL Worm propagation attempt [**] "
     "[Classification: Misc Attack] [Priority: 2] {UDP} 203.0.113.40:1052 -> 10.1.1.5:1434",
     {{"date", "12/14"}, {"time", "11:32:28"}, {"signature", "1:2003:8"},
      {"alert", "MS-SQL Worm propagation attempt"}, {"classification", "Misc Attack"},
      {"priority", "2"}, {"protocol", "UDP"}, {"source IP", "203.0.113.40"},
      {"source port", "1052"}, {"destination IP", "10.1.1.5"}, {"destination port", "1434"},
      {"visitor id", "203.0.113.40"}}},
    {"Snort Log Format",  // a portscan alert names its protocol by number
     "11/02-08:15:01.123456  [**] [122:1:0] (portscan) TCP Portscan [**] [Priority: 3] "
     "{PROTO:255} 192.0.2.10 -> 198.51.100.20",
     {{"alert", "(portscan) TCP Portscan"}, {"priority", "3"}, {"protocol", "PROTO:255"},
      {"source IP", "192.0.2.10"}, {"source port", "(empty)"}, {"destination IP", "198.51.100.20"}}},
    {"Snort Log Format",  // no classification, no ports
     "01/02-00:00:09.5  [**] [1:384:5] ICMP PING [**] [Priority: 3] {ICMP} 198.51.100.3 -> "
     "10.1.1.5",
     {{"date", "01/02"}, {"time", "00:00:09"}, {"alert", "ICMP PING"}, {"classification", "(empty)"},
      {"priority", "3"}, {"protocol", "ICMP"}, {"source IP", "198.51.100.3"},
      {"source port", "(empty)"}, {"destination IP", "10.1.1.5"}}},
    {"Cisco VPN Concentrator Log Format",
     "Dec 14 11:32:28 192.0.2.1 1042 12/14/2026 11:32:28.170 SEV=4 IKE/52 RPT=12 203.0.113.9 "
     "Group [staff] User [alice] User (alice) authenticated.",
     {{"syslog date", "Dec 14 11:32:28"}, {"device", "192.0.2.1"}, {"sequence number", "1042"},
      {"date", "12/14/2026"}, {"date/time", "14/Dec/2026 11:32:28"}, {"severity", "4"},
      {"event class", "IKE"}, {"event number", "52"}, {"repeats", "12"},
      {"message", "203.0.113.9 Group [staff] User [alice] User (alice) authenticated."}}},
    {"Cisco CatOS Syslog Log Format",
     "Dec 14 11:32:28 sw1.example.net 2026 Dec 14 11:32:27 UTC +00:00 %SYS-5-MOD_OK:Module 3 is "
     "online",
     {{"syslog date", "Dec 14 11:32:28"}, {"device", "sw1.example.net"}, {"date", "2026 Dec 14"},
      {"date/time", "14/Dec/2026 11:32:27"}, {"facility", "SYS"}, {"severity", "5"},
      {"mnemonic", "MOD_OK"}, {"message", "Module 3 is online"}}},
    {"Cisco CatOS Syslog Log Format",  // no time zone
     "Dec  4 07:01:09 192.0.2.2 2026 Dec 04 07:01:09 %ETHC-5-PORTFROMSTP:Port 2/1 joined bridge "
     "port 2/1",
     {{"device", "192.0.2.2"}, {"date/time", "04/Dec/2026 07:01:09"}, {"facility", "ETHC"},
      {"mnemonic", "PORTFROMSTP"}, {"message", "Port 2/1 joined bridge port 2/1"}}},
    {"IPMon Log Format",
     "14/12/2026 11:32:28.123456 le0 @0:2 b 203.0.113.9,4500 -> 10.1.1.5,23 PR tcp len 20 40 -S IN",
     {{"date", "14/12/2026"}, {"date/time", "14/Dec/2026 11:32:28"}, {"interface", "le0"},
      {"rule", "0:2"}, {"action", "b"}, {"source IP", "203.0.113.9"}, {"source port", "4500"},
      {"destination IP", "10.1.1.5"}, {"destination port", "23"}, {"protocol", "tcp"},
      {"size", "40"}, {"details", "-S IN"}}},
    {"IPMon Log Format",  // repeated, no ports
     "14/12/2026 11:32:29.000001  3x ppp0 @0:7 p 10.1.1.5 -> 198.51.100.7 PR icmp len 20 84 icmp "
     "echo/0 OUT",
     {{"repeats", "3x "}, {"interface", "ppp0"}, {"action", "p"}, {"source port", "(empty)"},
      {"destination IP", "198.51.100.7"}, {"protocol", "icmp"}, {"details", "icmp echo/0 OUT"}}},
};

// tcpdump prints the time of day alone: its entries carry no date.
const NetworkCase undated_cases[] = {
    {"tcpdump Log Format",
     "11:32:28.123456 IP 192.0.2.5.53211 > 10.0.0.1.53: 4242+ A? www.example.com. (33)",
     {{"time", "11:32:28"}, {"protocol", "IP"}, {"source", "192.0.2.5.53211"},
      {"destination", "10.0.0.1.53"}, {"summary", "4242+ A? www.example.com. (33)"}}},
    {"tcpdump Log Format",  // no ports
     "11:32:29.000101 IP6 2001:db8::5 > 2001:db8::1: ICMP6, echo request, id 7, seq 1, length 64",
     {{"protocol", "IP6"}, {"source", "2001:db8::5"}, {"destination", "2001:db8::1"},
      {"summary", "ICMP6, echo request, id 7, seq 1, length 64"}}},
    {"tcpdump (With Interface) Log Format",
     "11:32:28.123456 eth0  In  IP 192.0.2.5.53211 > 10.0.0.1.53: 4242+ A? www.example.com. (33)",
     {{"time", "11:32:28"}, {"interface", "eth0"}, {"direction", "In"}, {"protocol", "IP"},
      {"source", "192.0.2.5.53211"}, {"destination", "10.0.0.1.53"}}},
    {"tcpdump (With Interface) Log Format",
     "11:32:28.200000 wlan0.100 Out IP 10.0.0.1.53 > 192.0.2.5.53211: 4242 1/0/0 A 198.51.100.1 "
     "(49)",
     {{"interface", "wlan0.100"}, {"direction", "Out"}, {"source", "10.0.0.1.53"},
      {"summary", "4242 1/0/0 A 198.51.100.1 (49)"}}},
};

// Every file of the group, by display name.
const std::vector<std::string> group_names = {
    "Cisco CatOS Syslog Log Format",
    "Cisco 827 Router (Kiwi, Full Dates, Tabs) Log Format (not yet supported)",
    "Cisco IOS Log Format",
    "Cisco IOS Alternate Log Format",
    "Cisco IOS Audit Trail Log Format (not yet supported)",
    "Cisco PIX Log Format",
    "Cisco PIX (Cisco Syslog Server) Log Format (not yet supported)",
    "Cisco PIX (Double Dates) Log Format",
    "Cisco PIX (Kiwi) Log Format",
    "Cisco PIX (Kiwi, Full Dates, Alternate) Log Format (not yet supported)",
    "Cisco PIX (Kiwi, Full Double Dates, Tabs) Log Format",
    "Cisco PIX (Kiwi, MM-DD-YYYY Dates) Log Format",
    "Cisco PIX (NT Syslog) Log Format (not yet supported)",
    "Cisco PIX (NT Syslog with Host) Log Format (not yet supported)",
    "Cisco PIX (RedCreek System Message Viewer) Log Format (not yet supported)",
    "Cisco PIX (Syslogd) Alternate Log Format (not yet supported)",
    "Cisco PIX (Other Syslog Server) Log Format (not yet supported)",
    "Cisco VPN Concentrator Log Format",
    "IPMon Log Format",
    "Linksys Router Log Format (not yet supported)",
    "PortSentry Log Format",
    "Snort Log Format",
    "tcpdump Log Format",
    "tcpdump (With Interface) Log Format",
    "VICOM Gateway Log Format (not yet supported)",
    "Windows Syslog Log Format",
};

// Of the 26 names, 11 end in "(not yet supported)" and have no sample line. The other 15 each have
// at least one row in cases or undated_cases, so a newly supported format needs its name in the
// list and a row in one of the tables.
TEST(LogFormatsNetwork, EveryFileOfTheGroupIsListed) { expect_every_format_listed(group_names); }

// Lines of other logs that look alike: none is taken for a format of the group.
TEST(LogFormatsNetwork, LookAlikeLinesOfOtherLogsAreNotClaimed) {
  // Each line shares its start or its tag with a real sample and lacks what makes it one. The sshd
  // line has the syslog header of the PortSentry rows but another program's name, the kernel line
  // has a whole PIX tag followed by a space where the samples have a colon, the alert look-alike
  // has Snort's time stamp without the [**] marks, and the last line opens with a Kiwi date and
  // time but goes on with spaces instead of tabs.
  const std::vector<std::string> lines = {
      "192.0.2.10 - carol [12/Apr/2023:06:07:08 +0200] \"GET /cart.html HTTP/1.0\" 200 2326",
      "Dec 14 11:32:28 gate sshd[812]: Accepted publickey for alice from 192.0.2.5 port 5022",
      "Dec 14 11:32:28 gate kernel: %PIX-6-302013 without a colon after the tag",
      "Dec 14 11:32:28 gate pure-ftpd[9]: (?@192.0.2.5) [INFO] New connection from 192.0.2.5",
      "12/14-11:32:28.123456 a line that only starts like an alert",
      "2026-12-14 11:32:28 W3SVC1 10.0.0.5 GET /index.htm - 80 - 192.0.2.77 curl 200 0 0",
  };
  // The whole group is passed, unsupported formats included, so a placeholder file whose
  // autodetect expression is too loose fails here just as a supported one does.
  expect_lines_not_claimed(lines, group_names);
}

// Detection and parsing are checked on the same line, because either can break alone: an
// expression may claim the line while its groups land in the wrong fields, or the fields may be
// right while a second format claims the line too.
TEST(LogFormatsNetwork, EachSampleIsDetectedAsItsFormatAloneAndParsesIntoItsFields) {
  // The inner braces turn the single line into a list of one, since the helper takes a list of
  // lines; formats that need header lines before their entry use that list in full. Everything
  // after the fields keeps its default.
  for (const NetworkCase& c : cases) expect_format_case({c.display_name, {c.line}, c.fields});
  // These rows are kept in a table of their own because a time of day such as 11:32:28 gives no
  // valid date. A new format whose lines carry no calendar date belongs in undated_cases, where
  // the trailing arguments set this difference for each row.
  for (const NetworkCase& c : undated_cases)
    expect_format_case({c.display_name, {c.line}, c.fields, {}, true, false});
}

// The PIX message filters read as a log parsing filter list, and each takes
// its key and first field out of a message of its kind.
TEST(LogFormatsNetwork, ThePixMessageFiltersReadAndMatchTheirMessages) {
  // The key is a prefix of what the filter captures, cut at a word: "Deny TCP (no" stands for the
  // start of "Deny TCP (no connection)". For connection messages the key is the connection number,
  // so Built and Teardown of connection 4411 share the key 4411, while Built UDP has 77. Messages
  // 106006 and 106007 differ in their ending and still expect the same key.
  const std::pair<const char*, const char*> messages[] = {  // message, key
      {"%PIX-2-106001: Inbound TCP connection denied from 203.0.113.9/4500 to 10.1.1.5/22 flags "
       "SYN  on interface outside", "Inbound TCP connection denied"},
      {"%PIX-2-106006: Deny inbound UDP from 203.0.113.9/53 to 10.1.1.5/1025 on interface outside",
       "Deny inbound UDP"},
      {"%PIX-2-106007: Deny inbound UDP from 203.0.113.9/53 to 10.1.1.5/1025 due to DNS Response",
       "Deny inbound UDP"},
      {"%PIX-3-106014: Deny inbound icmp src outside: 203.0.113.9 dst inside: 10.1.1.5 (type 8, "
       "code 0)", "Deny inbound icmp"},
      {"%PIX-6-106015: Deny TCP (no connection) from 10.1.1.5/1047 to 198.51.100.7/80 flags RST  "
       "on interface inside", "Deny TCP (no"},
      {"%PIX-1-106021: Deny TCP reverse path check from 10.9.9.9 to 10.1.1.5 on interface outside",
       "Deny TCP reverse"},
      {"%PIX-4-106023: Deny udp src outside:203.0.113.9/53 dst inside:10.1.1.5/1025 by "
       "access-group \"outside_in\" [0x0, 0x0]", "Deny udp src"},
      {"%PIX-6-106100: access-list acl_in permitted tcp inside/10.1.1.5(1047) -> "
       "outside/198.51.100.7(80) hit-cnt 1 first hit", "access-list acl_in"},
      {"%PIX-6-302013: Built outbound TCP connection 4411 for outside:198.51.100.7/80 "
       "(198.51.100.7/80) to inside:10.1.1.5/1047 (192.0.2.5/1047)", "4411"},
      {"%PIX-6-302015: Built inbound UDP connection 77 for outside:203.0.113.9/53 "
       "(203.0.113.9/53) to inside:10.1.1.5/1025 (192.0.2.5/1025)", "77"},
      {"%PIX-6-302014: Teardown TCP connection 4411 for outside:198.51.100.7/80 to "
       "inside:10.1.1.5/1047 duration 0:00:05 bytes 3142 TCP FINs", "4411"},
      {"%PIX-3-305005: No translation group found for tcp src inside:10.1.1.77/1047 dst "
       "outside:198.51.100.7/80", "No translation group"},
      {"%PIX-3-305006: regular translation creation failed for icmp src inside:10.1.1.77 dst "
       "outside:198.51.100.7 (type 8, code 0)", "regular translation creation"},
      {"%PIX-5-304001: alice@10.1.1.5 Accessed URL 198.51.100.7:/index.html", "alice@10.1.1.5"},
      {"%PIX-5-304002: Access denied URL http://bad.example/x SRC 10.1.1.5 DEST 198.51.100.7 on "
       "interface inside", "Access denied URL"},
      {"%PIX-3-710003: TCP access denied by ACL from 203.0.113.9/4500 to outside:192.0.2.1/ssh",
       "TCP access denied"},
  };
  // A profile of its own, so the filter list read below holds the PIX filters and nothing that an
  // applied log format brought in.
  FormatProfile profile;
  // Called for its side effect; the returned names are dropped. It has to run before expand_text,
  // which otherwise has no text to put in place of {PIX_PARSING_FILTERS}.
  log_format_names(profile.ctx());  // sets the snippets
  // The calls report failure through the profile and not by a return value. Checking after each
  // step ties an error to the step that raised it, and ASSERT stops before the next step works on
  // a half-prepared profile.
  ASSERT_EQ(profile.error(), "");
  // The snippet holds filters alone, so the opening words of the list and its closing filter_end
  // are written around it here. Without them the configuration reader would meet filters outside a
  // filter list.
  char* text = expand_text(profile.ctx(),
                           "log_parsing_filters\n  standard\n{PIX_PARSING_FILTERS}\n  filter_end\n",
                           true);
  // An expansion error has to be seen before the text is run; otherwise it would surface as a
  // confusing syntax error from the reader.
  ASSERT_EQ(profile.error(), "");
  // Reads the expanded text the way configuration text is read, which fills
  // profile.config.log_parsing_filters. This proves that the snippet's quoting survives both the
  // expander and the reader, which a check of the raw snippet could not show.
  run_config_text(profile.ctx(), sstring(text), "(test)", CONFIG_MODE_INTERNAL);
  ASSERT_EQ(profile.error(), "");
  // Kept in list order, since the loop below judges a message by the first filter that matches it.
  std::vector<std::string> expressions;
  // The list stores plain TreeObject pointers. The cast is unchecked and relies on the list
  // holding LogFilter objects and nothing else.
  for (TreeObject* object : *profile.config.log_parsing_filters) {
    auto* filter = static_cast<LogFilter*>(object);
    // Text 6 names the filter's function and text 7 is the expression it is given. Both positions
    // are fixed by how the reader fills a filter, so a change in the order of a filter's texts has
    // to be followed here and in the next statement.
    EXPECT_EQ(std::string(filter->texts[6].c_str()), "collect_multiple_fields_regexp");
    expressions.push_back(filter->texts[7].c_str());
  }
  // Messages and filters do not pair off one to one, although there are 16 of each: an expression
  // with 30201[35] is written for both 302013 and 302015. Adding a filter means raising this
  // number and adding a message of its kind above. ASSERT is used because the loop below proves
  // little on a short list.
  ASSERT_EQ(expressions.size(), 16u);
  // Every message is matched by at least one filter, and the key group of the
  // first filter matching begins with the expected text.
  for (const auto& [message, key] : messages) {
    // Starts anew for each message and does two jobs: it limits the key check to the first hit,
    // and at the end it tells whether there was a hit at all.
    bool matched = false;
    // There is no break after a hit. The remaining expressions are still compiled and run, so a
    // malformed one is found even if an earlier filter already took the message.
    for (const std::string& expression : expressions) {
      // The extended grammar is POSIX syntax, without shorthands such as \d or lazy repeats. The
      // constructor throws std::regex_error on a bad expression, which fails the test. Compiling
      // inside both loops costs 16 times 16, or 256, compilations, which is acceptable for a list
      // this short.
      std::regex compiled(expression, std::regex::extended);
      // The cmatch type goes with a message held as a const char pointer. Its groups point into
      // that text, which lives as long as the messages array.
      std::cmatch groups;
      // A search, not a full match: the expression may describe just a part of the message and
      // need not reach its end.
      bool hit = std::regex_search(message, groups, compiled);
      // Later filters may match the same message with other groups, for instance a general Deny
      // filter after a specific one. Only the first hit is held to the expected key.
      if (hit && !matched) {
        matched = true;
        // Groups are numbered by their opening bracket from the left, and connection messages
        // capture other things before the number. In "Teardown TCP connection 4411" the bracket
        // after Teardown takes TCP as group 1, so 4411 is group 2; a Built message has one more
        // group ahead, which makes it 3. The choice is made by looking for literal pieces of the
        // expression, so rewording these filters means updating the pieces here.
        size_t key_group = expression.find("30201[35]") != std::string::npos         ? 3
                           : expression.find("Teardown ([A-Z]+)") != std::string::npos ? 2
                                                                                       : 1;
        // Calling rfind with position 0 looks at the start of the string alone, so the result is 0
        // if the captured text begins with key and npos if not. A group that took no part in the
        // match gives an empty string and fails.
        EXPECT_EQ(groups[key_group].str().rfind(key, 0), 0u)
            << message << " gave key " << groups[key_group].str();
      }
    }
    // Needed because a message that no filter matches never reaches the key check above and would
    // otherwise pass unnoticed.
    EXPECT_TRUE(matched) << message;
  }
}

}  // namespace
