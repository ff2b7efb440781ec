// Formats read through the real engine: a profile made of the plug-in file
// the engine writes for the format builds a database from a log written in
// the layout the server's manual describes, and the hits the engine shows
// equal the entries of the log counted here (an entry is a line, or for
// RADIUS a record of several lines; lines of another shape mixed into the log
// are refused, not counted). A field that a format's filter leaves empty (a
// null sender) still counts its entry once in every cross-reference group.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "log_format_case.h"
#include "test_context.h"

namespace {

struct BuiltFormat {
  const char* file;     // the plug-in file's name
  const char* profile;  // the profile made of it
  std::function<std::string(int)> entry_line;  // the i-th entry, no last line end
};

// 01 to 28 of December 2026 and a time of day, both from i.
std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
std::string day(int i) { return two_digits(1 + i % 28); }
std::string time_of(int i) {
  return two_digits(i % 24) + ":" + two_digits(i * 7 % 60) + ":" + two_digits(i * 13 % 60);
}
std::string address(int i) { return "192.0.2." + std::to_string(1 + i % 200); }

const BuiltFormat formats[] = {
    {"Tomcat", "tomcat",
     [](int i) {
       std::string line = address(i) + " - - [" + day(i) + "/Dec/2026:" + time_of(i) +
                          " +0100] \"GET /app/page" + std::to_string(i % 9) + ".jsp HTTP/1.1\" " +
                          (i % 5 ? "200 " + std::to_string(100 + i) : std::string("304 -"));
       if (i % 2) line += " \"-\" \"Mozilla/5.0 (X11; Linux)\"";  // the combined pattern
       return line;
     }},
    {"DansGuardian24", "dansguardian",
     [](int i) {
       std::string what = i % 4 ? "" : "*DENIED* Banned site: ads" + std::to_string(i) + ".example";
       return "2026." + std::to_string(12) + "." + std::to_string(1 + i % 28) + " " +
              std::to_string(i % 24) + ":" + two_digits(i % 60) + ":05 " +
              (i % 3 ? "-" : "alice") + " " + address(i) + " http://site" + std::to_string(i % 7) +
              ".example/p" + std::to_string(i) + ".html " + what + " GET " +
              std::to_string(i * 31) + " " + std::to_string(i % 4 ? 0 : 160);
     }},
    {"CiscoVPNConcentrator", "vpn",
     [](int i) {
       return "Dec " + day(i) + " " + time_of(i) + " 192.0.2.1 " + std::to_string(1000 + i) +
              " 12/" + day(i) + "/2026 " + time_of(i) + ".250 SEV=" + std::to_string(1 + i % 5) +
              (i % 2 ? " IKE/52" : " AUTH/5") + " RPT=" + std::to_string(1 + i % 3) + " " +
              address(i) + " User [user" + std::to_string(i % 11) + "] authenticated.";
     }},
    {"BindQueryWithTimestamp", "bind",
     [](int i) {
       return day(i) + "-Dec-2026 " + time_of(i) + ".123 " +
              (i % 2 ? "queries: info: client @0x7f3a2c0e8b10 " : "client ") + address(i) + "#" +
              std::to_string(1024 + i) + (i % 2 ? " (host" + std::to_string(i % 13) + ".example)" : "") +
              ": query: host" + std::to_string(i % 13) + ".example IN " + (i % 3 ? "A" : "AAAA") +
              " +E(0)";
     }},
    {"WindowsEventLog", "events",
     [](int i) {
       int hour = 1 + i % 12;
       return std::string(i % 3 ? "Information" : "Warning") + ",12/" + std::to_string(1 + i % 28) +
              "/2026," + std::to_string(hour) + ":" + two_digits(i % 60) + ":09 " +
              (i % 2 ? "AM" : "PM") + ",Service Control Manager,None," +
              std::to_string(7000 + i % 40) + ",N/A,WEB0" + std::to_string(i % 3) +
              ",The service entered the running state.";
     }},
    {"CiscoIOSAlt", "ios",
     [](int i) {
       return std::string(i % 3 ? "" : std::to_string(100000 + i) + ": ") + (i % 4 ? "*" : "") +
              "Dec " + day(i) + " " + time_of(i) + (i % 2 ? ".125 UTC" : "") +
              ": %LINEPROTO-5-UPDOWN: Line protocol on Interface Serial0/" + std::to_string(i % 4) +
              ", changed state to " + (i % 2 ? "up" : "down");
     }},
    {"CiscoPIXKiwiFullDblDatesTabs", "pixkiwi",
     [](int i) {
       return "2026-12-" + day(i) + " " + time_of(i) + "\tLocal4.Info\tfw" + std::to_string(i % 3) +
              "\tDec " + day(i) + " 2026 " + time_of(i) + ": %PIX-6-302013: Built outbound TCP "
              "connection " + std::to_string(i) + " for outside:198.51.100.7/80 (198.51.100.7/80) "
              "to inside:10.1.1.5/1047 (192.0.2.5/1047)";
     }},
    {"WindowsSyslog", "winsyslog",
     [](int i) {
       return "Dec " + day(i) + " " + time_of(i) + " WEB0" + std::to_string(i % 3) +
              (i % 2 ? " " : " WEB0" + std::to_string(i % 3) + "\t") + "MSWinEventLog\t1\tSecurity\t" +
              std::to_string(i) + "\tMon Dec " + day(i) + " " + time_of(i) + " 2026\t" +
              (i % 5 ? "4624" : "4625") + "\tMicrosoft-Windows-Security-Auditing\tN/A\tN/A\t" +
              (i % 5 ? "Success Audit" : "Failure Audit") + "\tWEB0" + std::to_string(i % 3) +
              "\tLogon\t\tAn account logged on.";
     }},
    {"MicrosoftExchange", "exchange",
     [](int i) {
       std::string line = "c=US;a= ;p=Example;l=EXCH01-" + std::to_string(i) + "\t" +
                          (i % 2 ? "1028" : "1019") + "\t12/" + std::to_string(1 + i % 28) +
                          "/2026 " + std::to_string(i % 24) + ":" + std::to_string(i % 60) +
                          ":5 GMT\tEXCH01\tMSEXCH\t-\tSMTP:user" + std::to_string(i % 9) +
                          "@example.org\t0\t" + std::to_string(500 + i) + "\t0\t0\t1\t"
                          "/O=EXAMPLE/OU=SITE/CN=RECIPIENTS/CN=BOB\t0\t";
       // each day's file begins with its comment lines, which are not events
       if (i == 0) line = "# Message Tracking Log File\n# Exchange System Attendant Version 5.5.2653.23\n" + line;
       return line;
     }},
    {"Snort", "snort",
     [](int i) {  // every fifth alert a portscan, whose protocol is a number
       std::string source = (i % 2 ? "192.0.2." : "198.51.100.") + std::to_string(1 + i / 2 % 100);
       if (i % 5 == 0)
         return "12/" + day(i) + "-" + time_of(i) + ".123456  [**] [122:1:0] (portscan) TCP "
                "Portscan [**] [Priority: 3] {PROTO:255} " + source + " -> 203.0.113.9";
       return "12/" + day(i) + "-" + time_of(i) + ".543210  [**] [1:2003:8] MS-SQL Worm "
              "propagation attempt [**] [Classification: Misc Attack] [Priority: 2] {UDP} " +
              source + ":1045 -> 203.0.113." + std::to_string(i % 7) + ":1434";
     }},
    {"ApacheError", "errors",
     [](int i) {  // the 2.4 layout, every third line the 2.2 one
       if (i % 3 == 0)
         return "[Mon Dec " + day(i) + " " + time_of(i) + " 2026] [error] [client " + address(i) +
                "] File does not exist: /var/www/x" + std::to_string(i);
       return "[Mon Dec " + day(i) + " " + time_of(i) + ".123456 2026] [core:error] [pid " +
              std::to_string(1000 + i) + ":tid 5678] [client " + address(i) +
              ":53211] AH00128: File does not exist: /var/www/html/x" + std::to_string(i);
     }},
    {"Postfix", "postfix",
     [](int i) {  // rsyslog's RFC 3339 time stamps, every fourth line the classic one
       std::string stamp = i % 4 ? "2026-12-" + day(i) + "T" + time_of(i) + ".123456+00:00"
                                 : "Dec " + day(i) + " " + time_of(i);
       return stamp + " mail postfix/qmgr[812]: 3F1A2B" + std::to_string(1000 + i) +
              ": from=<" + (i % 5 ? "user" + std::to_string(i % 9) + "@example.org" : "") +
              ">, size=" + std::to_string(100 + i) + ", nrcpt=1 (queue active)";
     }},
    {"RadiusACT", "radius",
     [](int i) {  // a record of several lines; some servers write no Timestamp
       std::string record = "Mon Dec " + day(i) + " " + time_of(i) + " 2026\n";
       record += "\tAcct-Session-Id = \"" + std::to_string(35000000 + i) + "\"\n";
       record += "\tUser-Name = \"user" + std::to_string(i % 9) + "\"\n";
       record += "\tNAS-IP-Address = " + address(i) + "\n";
       record += std::string("\tAcct-Status-Type = ") + (i % 2 ? "Stop" : "Start") + "\n";
       if (i % 2) record += "\tAcct-Session-Time = " + std::to_string(60 + i) + "\n";
       if (i % 3) record += "\tTimestamp = " + std::to_string(1796083200 + i * 3600) + "\n";
       return record;  // the empty line between records
     }},
};

// Builds format's database in folder from a log of 240 of its entries with
// lines of another shape among them, with the run options options; returns
// the number of entries.
int build_database(const std::string& plugin_text, const BuiltFormat& format,
                   const ScratchDir& folder, const std::vector<std::string>& options = {}) {
  prepare_run_folder(folder.path());
  write_whole_file(folder.file("LogAnalysisInfo/Configs/" + std::string(format.profile)),
                   plugin_text);
  std::string log;
  int entries = 0;
  for (int i = 0; i < 240; i++) {
    if (i % 20 == 7) {  // a line of another shape, refused by the format
      log += "-- " + std::to_string(i) + " a line the server never writes\n";
      continue;
    }
    log += format.entry_line(i) + "\n";
    entries++;
  }
  write_whole_file(folder.file("access.log"), log);
  std::vector<std::string> args = {"-rfcf", format.profile, "-ch", "t", "-lsu",
                                   folder.file("access.log"), "-cm", "cd"};
  args.insert(args.end(), options.begin(), options.end());
  BrindleRun built = run_brindle(folder.path(), args);
  EXPECT_EQ(built.status, 0) << format.file << ":\n" << built.output;
  return entries;
}

TEST(LogFormatsBuild, EachFormatBuildsADatabaseWhoseHitsAreItsEntryLines) {
  FormatProfile writer;  // writes the built-in plug-in files
  log_format_names(writer.ctx());
  ASSERT_EQ(writer.error(), "");
  for (const BuiltFormat& format : formats) {
    ScratchDir folder;
    int entries =
        build_database(read_whole_file(writer.formats_dir() + "/" + format.file), format, folder);
    BrindleRun shown = run_brindle(folder.path(), {"-rfcf", format.profile, "-ch", "t", "-gh", "t"});
    ASSERT_EQ(shown.status, 0) << format.file << ":\n" << shown.output;
    EXPECT_EQ(shown_hits(shown.output), entries) << format.file << ":\n" << shown.output;
  }
}

// The addresses of a firewall's alerts split at their dots from the left,
// the source (not the profile's own host field) as the destination: 192.0.2.3
// and 198.51.100.3 lie under 192. and 198., never together under ".3".
TEST(LogFormatsBuild, EveryAddressFieldSplitsItsNumbersFromTheLeft) {
  FormatProfile writer;
  log_format_names(writer.ctx());
  ASSERT_EQ(writer.error(), "");
  for (const BuiltFormat& format : formats) {
    if (std::string(format.file) != "Snort") continue;
    ScratchDir folder;
    build_database(read_whole_file(writer.formats_dir() + "/Snort"), format, folder);
    std::string database = folder.file("LogAnalysisInfo/Databases/snort/");
    for (const char* file : {"items_dbfield7", "items_dbfield8"}) {  // source, destination
      std::string items = read_whole_file(database + file);
      SCOPED_TRACE(file);
      for (const char* suffix : {".3", ".2.3", ".0.2.3", ".100.3"})
        EXPECT_EQ(items.find('\0' + std::string(suffix) + '\0'), std::string::npos) << suffix;
    }
    std::string sources = read_whole_file(database + "items_dbfield7");
    for (const char* item : {"192.", "192.0.", "192.0.2.", "192.0.2.3", "198.51.100.3"})
      EXPECT_NE(sources.find('\0' + std::string(item) + '\0'), std::string::npos) << item;
  }
}

// The attributes of a RADIUS record, gathered from its lines, land in the
// fields of their names: the database's items of the status type and the user
// (its fourth and fifth database fields) are the log's values, also when
// several threads parse (the lines of a record are parsed in log order).
TEST(LogFormatsBuild, RadiusRecordsKeepTheirAttributesInTheirFields) {
  FormatProfile writer;
  log_format_names(writer.ctx());
  ASSERT_EQ(writer.error(), "");
  const BuiltFormat* radius = nullptr;
  for (const BuiltFormat& format : formats)
    if (std::string(format.file) == "RadiusACT") radius = &format;
  ASSERT_NE(radius, nullptr);
  const std::vector<std::string> modes[] = {
      {"-mlr", "false"},
      {"-mlr", "true", "-lpt", "3", "-lft", "2", "-dft", "2", "-leps", "16"},
  };
  for (const std::vector<std::string>& mode : modes) {
    SCOPED_TRACE(mode[1]);
    ScratchDir folder;
    int entries =
        build_database(read_whole_file(writer.formats_dir() + "/RadiusACT"), *radius, folder, mode);
    BrindleRun shown = run_brindle(folder.path(), {"-rfcf", "radius", "-ch", "t", "-gh", "t"});
    EXPECT_EQ(shown_hits(shown.output), entries) << shown.output;
    std::string database = folder.file("LogAnalysisInfo/Databases/radius/");
    std::string status_items = read_whole_file(database + "items_dbfield3");
    std::string user_items = read_whole_file(database + "items_dbfield4");
    for (const char* status : {"Start", "Stop"})
      EXPECT_NE(status_items.find(std::string(status) + '\0'), std::string::npos) << status;
    for (int user = 0; user < 9; user++) {
      std::string name = "user" + std::to_string(user) + '\0';
      EXPECT_NE(user_items.find(name), std::string::npos) << name;
    }
    // A record never mixes with the next one: every record has its user.
    EXPECT_EQ(user_items.find("(empty)"), std::string::npos);
    EXPECT_EQ(user_items.find('"'), std::string::npos) << "the quotes are not part of a value";
  }
}

// The number on the line "<label>: <number>" of a -gh t run; -1 when none.
long long shown_total(const std::string& output, const std::string& label) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(label + ": ", 0) == 0) return atoll(line.c_str() + label.size() + 2);
  return -1;
}

// plugin_text with its cross-reference groups replaced by the one group of
// fields (quoted database field names).
std::string with_only_group(std::string plugin_text, const std::string& fields) {
  size_t begin = plugin_text.find("\ncross_reference_groups\n");
  size_t end = plugin_text.find("xref_groups_end", begin);
  if (begin == std::string::npos || end == std::string::npos) return "";
  return plugin_text.replace(begin, end - begin,
                             "\ncross_reference_groups\n  " + fields + " xref_group_end\n  ");
}

// A log of a format whose filter leaves a field empty on some lines (the null
// sender of a bounce, a packet without a source address), with a field to
// group it with; the sizes of the lines are counted here from the lines.
struct EmptiedFieldLog {
  const char* file;     // the plug-in file's name
  const char* emptied;  // the database field the filter empties (quoted)
  const char* other;    // another database field of the format (quoted)
  std::vector<std::pair<std::string, long long>> lines;  // a line and its size
};

TEST(LogFormatsBuild, AFieldEmptiedByAFilterCountsItsEntryOnceInEveryGroup) {
  const EmptiedFieldLog logs[] = {
      {"Postfix", "sender", "recipient",
       {{"Nov  2 08:15:01 mx postfix/qmgr[812]: 3F1A2B4C5D: from=<>, size=1234, nrcpt=1 (queue "
         "active)", 1234},
        {"Nov  2 08:15:03 mx postfix/qmgr[812]: 4A2B3C4D5E: from=<a@b.example>, size=500, "
         "nrcpt=1 (queue active)", 500},
        {"Nov  2 08:15:02 mx postfix/smtp[813]: 3F1A2B4C5D: to=<c@d.example>, relay=none, "
         "delay=0.2, status=bounced (host not found)", 0}}},
      {"Postfix", "recipient", "status",
       {{"Nov  2 08:15:02 mx postfix/local[814]: 3F1A2B4C5D: to=<>, relay=local, delay=0.1, "
         "status=sent (delivered)", 0},
        {"Nov  2 08:15:01 mx postfix/qmgr[812]: 3F1A2B4C5D: from=<>, size=77, nrcpt=1 (queue "
         "active)", 77}}},
      {"UnixSendmail", "sender", "recipient",
       {{"Nov  2 08:15:01 mx sendmail[4410]: 0BEBWSpa004410: from=<>, size=2048, class=0, "
         "nrcpts=1, msgid=<1@mx.example>, proto=ESMTP, daemon=MTA, relay=mail.example.org "
         "[198.51.100.7]", 2048},
        {"Nov  2 08:15:04 mx sendmail[4411]: 0BEBWSpa004411: from=<e@f.example>, size=10, "
         "class=0, nrcpts=1, msgid=<2@mx.example>, proto=ESMTP, daemon=MTA, "
         "relay=mail.example.org [198.51.100.7]", 10}}},
      {"qmail", "sender", "recipient",
       {{"Nov  2 08:15:01 mx qmail: 1793607301.123456 info msg 8812: bytes 3412 from <> qp 9120 "
         "uid 89", 3412},
        {"Nov  2 08:15:02 mx qmail: 1793607302.123456 info msg 8813: bytes 12 from <g@h.example> "
         "qp 9121 uid 89", 12}}},
      {"iptables", "\"source IP\"", "\"destination port\"",
       {{"Nov  2 08:15:01 fw kernel: DROP IN=eth0 OUT= SRC= DST=192.0.2.1 LEN=60 TOS=0x00 "
         "PREC=0x00 TTL=64 ID=0 DF PROTO=TCP SPT=4000 DPT=22 WINDOW=0 RES=0x00 SYN URGP=0", 60},
        {"Nov  2 08:15:05 fw kernel: DROP IN=eth0 OUT= SRC=198.51.100.3 DST=192.0.2.1 LEN=40 "
         "TOS=0x00 PREC=0x00 TTL=64 ID=0 DF PROTO=TCP SPT=4001 DPT=80 WINDOW=0 RES=0x00 SYN "
         "URGP=0", 40}}},
  };
  FormatProfile writer;
  log_format_names(writer.ctx());
  ASSERT_EQ(writer.error(), "");
  for (const EmptiedFieldLog& log : logs) {
    std::string plugin = read_whole_file(writer.formats_dir() + "/" + log.file);
    std::string emptied = log.emptied, other = log.other;
    const std::string groups[] = {emptied, "date/time " + emptied, emptied + " " + other,
                                  "date/time " + emptied + " " + other};
    std::string text;
    long long bytes = 0;
    for (const auto& [line, size] : log.lines) {
      text += line + "\n";
      bytes += size;
    }
    for (const std::string& group : groups) {
      SCOPED_TRACE(std::string(log.file) + ", group " + group);
      ScratchDir folder;
      prepare_run_folder(folder.path());
      std::string profile = with_only_group(plugin, group);
      ASSERT_NE(profile, "");
      write_whole_file(folder.file("LogAnalysisInfo/Configs/p"), profile);
      write_whole_file(folder.file("mail.log"), text);
      BrindleRun built = run_brindle(folder.path(), {"-rfcf", "p", "-ch", "t", "-cb", "t", "-lsu",
                                                     folder.file("mail.log"), "-cm", "cd"});
      ASSERT_EQ(built.status, 0) << built.output;
      BrindleRun shown =
          run_brindle(folder.path(), {"-rfcf", "p", "-ch", "t", "-cb", "t", "-gh", "t"});
      ASSERT_EQ(shown.status, 0) << shown.output;
      EXPECT_EQ(shown_hits(shown.output), (long long)log.lines.size()) << shown.output;
      EXPECT_EQ(shown_total(shown.output, "bandwidth"), bytes) << shown.output;
    }
  }
}

// The built-in Postfix plug-in's text; "" when the plug-ins cannot be written.
std::string postfix_plugin() {
  FormatProfile writer;
  log_format_names(writer.ctx());
  if (writer.error() != "") return "";
  return read_whole_file(writer.formats_dir() + "/Postfix");
}

// Seconds since 1970 of a local date and time.
time_t local_seconds(int year, int month, int day, int hour) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_isdst = -1;
  return mktime(&t);
}

// A mail log as today's rsyslog writes it (RFC 3339 time stamps, which carry
// their year) and as the classic syslog daemon writes it (no year): a date
// without a year takes the year that puts it at or before the time the file
// was last written, so a December line of a log written in January lies in
// the year before; a year the profile sets is kept.
TEST(LogFormatsBuild, SyslogDatesWithoutAYearFallAtOrBeforeTheLogFileTime) {
  const std::string plugin = postfix_plugin();
  ASSERT_NE(plugin, "");
  const std::string log =
      "Dec 31 23:59:58 mx postfix/qmgr[812]: 3F1A2B4C5D: from=<a@b.example>, size=10, nrcpt=1\n"
      "Jan  9 08:00:00 mx postfix/qmgr[812]: 3F1A2B4C5E: from=<a@b.example>, size=20, nrcpt=1\n"
      "2025-06-01T10:00:00.250+02:00 mx postfix/qmgr[812]: 3F1A2B4C5F: from=<>, size=30, "
      "nrcpt=1\n"
      "2027-01-09T09:00:00Z mx postfix/qmgr[812]: 3F1A2B4C60: from=<c@d.example>, size=40, "
      "nrcpt=1\n";
  const struct {
    const char* label;
    const char* year_option;  // "" : none set
    std::vector<const char*> days;
  } cases[] = {
      {"no year set", "", {"31/Dec/2026", "09/Jan/2027", "01/Jun/2025", "09/Jan/2027"}},
      {"a year set", "2019", {"31/Dec/2019", "09/Jan/2019", "01/Jun/2025", "09/Jan/2027"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir folder;
    prepare_run_folder(folder.path());
    std::string profile = plugin;
    if (*c.year_option) profile += "\ndefault_log_date_year \"" + std::string(c.year_option) + "\"\n";
    write_whole_file(folder.file("LogAnalysisInfo/Configs/p"), profile);
    write_whole_file(folder.file("mail.log"), log);
    time_t written = local_seconds(2027, 1, 10, 12);
    struct utimbuf times = {written, written};
    ASSERT_EQ(utime(folder.file("mail.log").c_str(), &times), 0);
    BrindleRun built = run_brindle(folder.path(), {"-rfcf", "p", "-ch", "t", "-lsu",
                                                   folder.file("mail.log"), "-cm", "cd"});
    ASSERT_EQ(built.status, 0) << built.output;
    BrindleRun shown = run_brindle(folder.path(), {"-rfcf", "p", "-ch", "t", "-gh", "t"});
    EXPECT_EQ(shown_hits(shown.output), 4) << shown.output;
    BrindleRun dates = run_brindle(folder.path(), {"-rfcf", "p", "-ps", "t", "date/time"});
    ASSERT_EQ(dates.status, 0) << dates.output;
    for (const char* day : c.days)
      EXPECT_NE(dates.output.find(day), std::string::npos) << day << "\n" << dates.output;
    EXPECT_EQ(dates.output.find("2002"), std::string::npos) << dates.output;
  }
}

// A run folder whose profile "p" is the Postfix plug-in as installed.
void prepare_postfix_run(const ScratchDir& folder) {
  const std::string plugin = postfix_plugin();
  ASSERT_NE(plugin, "");
  prepare_run_folder(folder.path());
  write_whole_file(folder.file("LogAnalysisInfo/Configs/p"), plugin);
}

// A mail log whose syslog daemon writes the RFC 5424 header (priority,
// version, time stamp, host, program, process id, message id, structured
// data), mixed with classic lines: the real program counts every event, and
// the program, sender and recipient columns hold what the lines name.
TEST(LogFormatsBuild, Rfc5424SyslogLinesOfAMailLogAreCounted) {
  ScratchDir folder;
  ASSERT_NO_FATAL_FAILURE(prepare_postfix_run(folder));
  write_whole_file(
      folder.file("mail.log"),
      "<22>1 2026-12-16T10:00:00.123Z mx1 postfix/qmgr 1802 - - 4F2A31C0D2: "
      "from=<alice@example.org>, size=3412, nrcpt=1 (queue active)\n"
      "<22>1 2026-12-16T10:00:01.5+01:00 mx1 postfix/smtp 2210 - [meta sequenceId=\"1\"] "
      "4F2A31C0D2: to=<bob@example.net>, relay=mx.example.net[198.51.100.9]:25, delay=0.52, "
      "dsn=2.0.0, status=sent (250 ok)\n"
      "Dec 16 10:00:02 mx1 postfix/smtpd[2201]: connect from mail.example.org[198.51.100.7]\n"
      "<22>1 2026-12-16T10:00:03Z mx1 postfix/smtpd 2201 - - disconnect from "
      "mail.example.org[198.51.100.7]\n");
  BrindleRun built = run_brindle(folder.path(), {"-rfcf", "p", "-ch", "t", "-lsu",
                                                 folder.file("mail.log"), "-cm", "cd"});
  ASSERT_EQ(built.status, 0) << built.output;
  EXPECT_EQ(built.output.find("could not be read"), std::string::npos) << built.output;
  BrindleRun shown = run_brindle(folder.path(), {"-rfcf", "p", "-ch", "t", "-gh", "t"});
  EXPECT_EQ(shown_hits(shown.output), 4) << shown.output;
  const struct {
    const char* field;
    std::vector<const char*> items;
  } columns[] = {
      {"program", {"postfix/qmgr", "postfix/smtp", "postfix/smtpd"}},
      {"sender", {"alice@example.org"}},
      {"recipient", {"bob@example.net"}},
      {"date/time", {"16/Dec/2026"}},
  };
  for (const auto& column : columns) {
    BrindleRun items = run_brindle(folder.path(), {"-rfcf", "p", "-ps", "t", column.field});
    ASSERT_EQ(items.status, 0) << items.output;
    for (const char* item : column.items)
      EXPECT_NE(items.output.find(item), std::string::npos) << item << "\n" << items.output;
  }
}

// Each log of several keeps its own file time for its dates without a year,
// also for its last lines, still on their way through the threads when the
// next log is opened.
TEST(LogFormatsBuild, EachLogOfSeveralDatesItsLinesByItsOwnFileTime) {
  const std::string line =
      "23:59:58 mx postfix/qmgr[812]: 3F1A2B4C5D: from=<a@b.example>, size=10, nrcpt=1\n";
  const struct {
    const char* name;
    std::string text;
    time_t written;
  } logs[] = {
      {"a.log", "Dec 31 " + line + "Dec 30 " + line + "Dec 29 " + line,
       local_seconds(2026, 1, 10, 12)},
      {"b.log", "Jul  9 " + line, local_seconds(2027, 7, 10, 12)},
  };
  for (const char* threads : {"false", "true"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    ScratchDir folder;
    ASSERT_NO_FATAL_FAILURE(prepare_postfix_run(folder));
    std::filesystem::create_directories(folder.file("logs"));
    for (const auto& log : logs) {
      std::string path = folder.file(std::string("logs/") + log.name);
      write_whole_file(path, log.text);
      struct utimbuf times = {log.written, log.written};
      ASSERT_EQ(utime(path.c_str(), &times), 0);
    }
    BrindleRun built = run_brindle(folder.path(), {"-rfcf", "p", "-ch", "t", "-mlr", threads, "-lsu",
                                                   folder.file("logs/*.log"), "-cm", "cd"});
    ASSERT_EQ(built.status, 0) << built.output;
    BrindleRun dates = run_brindle(folder.path(), {"-rfcf", "p", "-ps", "t", "date/time"});
    ASSERT_EQ(dates.status, 0) << dates.output;
    for (const char* day : {"31/Dec/2025", "30/Dec/2025", "29/Dec/2025", "09/Jul/2027"})
      EXPECT_NE(dates.output.find(day), std::string::npos) << day << "\n" << dates.output;
    EXPECT_EQ(dates.output.find("Dec/2026"), std::string::npos) << dates.output;
  }
}

// A log read from a command has no file time: its dates without a year fall
// at or before the time of the run.
TEST(LogFormatsBuild, SyslogDatesOfACommandFallAtOrBeforeTheRun) {
  ScratchDir folder;
  ASSERT_NO_FATAL_FAILURE(prepare_postfix_run(folder));
  write_whole_file(folder.file("mail.log"),
                   "Jan  1 00:00:01 mx postfix/qmgr[812]: 3F1A2B4C5D: from=<a@b.example>, "
                   "size=10, nrcpt=1\n");
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  std::string year = std::to_string(local.tm_year + 1900);
  BrindleRun built = run_brindle(folder.path(), {"-rfcf", "p", "-ch", "t", "-lsu",
                                                 "`cat " + folder.file("mail.log") + "`", "-cm", "cd"});
  ASSERT_EQ(built.status, 0) << built.output;
  BrindleRun dates = run_brindle(folder.path(), {"-rfcf", "p", "-ps", "t", "date/time"});
  ASSERT_EQ(dates.status, 0) << dates.output;
  // Read within the first second of a new year, the run's year may be the next one.
  bool this_year = dates.output.find("01/Jan/" + year) != std::string::npos;
  bool next_year = dates.output.find("01/Jan/" + std::to_string(local.tm_year + 1901)) != std::string::npos;
  EXPECT_TRUE(this_year || next_year) << dates.output;
}

// Lines that only look like entries are refused, not counted on another
// day or under a made-up host: an IIS SMTP line whose date names no day
// (not put on the day of the "#Date:" line), a line cut short of the fields
// its "#Fields:" line names; SHOUTcast's "[yp_add]" part is a part of the
// server, no listener's address.
TEST(LogFormatsBuild, LinesThatOnlyLookLikeEntriesAreRefused) {
  const struct {
    const char* file;
    std::string log;
    int entries;
    const char* host_items;  // the items file of the host field
    std::vector<const char*> absent_hosts;
  } cases[] = {
      {"IISSMTP",
       "#Software: Microsoft Internet Information Services 6.0\n#Version: 1.0\n"
       "#Date: 2026-12-14 00:00:00\n"
       "#Fields: date time c-ip cs-username s-sitename s-computername s-ip s-port cs-method "
       "cs-uri-stem cs-uri-query sc-status sc-win32-status sc-bytes cs-bytes time-taken "
       "cs-version\n"
       "2026-12-14 11:32:28 198.51.100.7 mail.example.org SMTPSVC1 MAIL01 10.0.0.2 0 EHLO - "
       "+mail.example.org 250 0 200 21 0 SMTP\n"
       "2026-12-14 11:32:29 198.51.100.7 mail.example.org SMTPSVC1 MAIL01 10.0.0.2 0 MAIL - "
       "+FROM:+<alice@example.org> 250 0 42 30 0 SMTP\n"
       "2026-13-45 11:32:30 198.51.100.7 mail.example.org SMTPSVC1 MAIL01 10.0.0.2 0 RCPT - "
       "+TO:+<bob@example.net> 250 0 31 28 0 SMTP\n"
       "2026-12-14 11:32:31 198.51.100.7 mail.example.org SMTPSVC1 MAIL01 10.0.0.2 0 DATA\n"
       "2026-12-14 11:32:32 198.51.100.7 mail.example.org SMTPSVC1 MAIL01 10.0.0.2 0 QUIT - "
       "mail.example.org 240 0 72 4 0 SMTP\n",
       3, nullptr, {}},
      {"Shoutcast18",
       "<12/14/26@11:32:28> [dest: 192.0.2.5] starting stream (UID: 3)[L: 1]{A: "
       "WinampMPEG/5.0}(P: 0)\n"
       "<12/14/26@11:32:29> [yp_add] yp.example.com added me successfully\n"
       "<12/14/26@11:32:30> [yp_tch] yp.example.com touched me successfully\n"
       "<12/14/26@11:32:31> [main] loaded config from sc_serv.ini\n",
       4, "items_dbfield4", {"_add", "_tch"}},
  };
  FormatProfile writer;
  log_format_names(writer.ctx());
  ASSERT_EQ(writer.error(), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDir folder;
    prepare_run_folder(folder.path());
    write_whole_file(folder.file("LogAnalysisInfo/Configs/p"),
                     read_whole_file(writer.formats_dir() + "/" + c.file));
    write_whole_file(folder.file("the.log"), c.log);
    BrindleRun built = run_brindle(folder.path(), {"-rfcf", "p", "-ch", "t", "-lsu",
                                                   folder.file("the.log"), "-cm", "cd"});
    ASSERT_EQ(built.status, 0) << built.output;
    BrindleRun shown = run_brindle(folder.path(), {"-rfcf", "p", "-ch", "t", "-gh", "t"});
    EXPECT_EQ(shown_hits(shown.output), c.entries) << shown.output;
    if (!c.host_items) continue;
    std::string hosts = read_whole_file(folder.file("LogAnalysisInfo/Databases/p/") + c.host_items);
    // The listener's network (its address itself is stored packed).
    EXPECT_NE(hosts.find(std::string("192.0.2.") + '\0'), std::string::npos);
    for (const char* host : c.absent_hosts) EXPECT_EQ(hosts.find(host), std::string::npos) << host;
  }
}

}  // namespace
