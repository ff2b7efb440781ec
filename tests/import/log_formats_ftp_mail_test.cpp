// The FTP and mail-server log formats: every file of the group is listed (so
// its autodetect expression compiles), a sample of each supported format is
// detected as that format alone (or with the formats it shares a header
// with), parses with a valid date and gives the intended field values after
// the format's log filters; the formats not yet supported detect nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "import/log_formats.h"
#include "import/run_log_filters.h"
#include "log_format_case.h"

namespace {

// Each row holds a format's display name, the lines of a small log and the field values expected
// from them, then, where needed, the other formats that also match and whether the format is
// detected at all. A name may stand in several rows, one per shape of line: Postfix has rows with
// a classic syslog stamp, an RFC 3339 stamp and an RFC 5424 header. The expected fields are a
// selection, not the whole entry: the second WU-FTPD row omits the duration although its line
// holds 0 there. The IIS SMTP sample carries its # lines because #Fields names the columns of the
// data line.
const LogFormatCase cases[] = {
    {"WU-FTPD Log Format",
     {"Mon Dec  7 09:15:02 2026 3 client7.example.net 1048576 /pub/tools/my file.tar.gz b _ o "
      "a guest@example.org ftp 0 * c"},
     {{"date/time", "07/Dec/2026 09:15:02"}, {"duration", "3"}, {"hostname", "client7.example.net"},
      {"size", "1048576"}, {"page", "/pub/tools/my file.tar.gz"}, {"transfer type", "b"},
      {"direction", "download"}, {"access mode", "anonymous"},
      {"authenticated user", "guest@example.org"}, {"service", "ftp"},
      {"completion status", "complete"}}},
    {"ProFTPD Log Format",
     {"192.0.2.5 UNKNOWN alice [14/Dec/2026:11:32:28 +0100] \"STOR /home/alice/report 1.pdf\" 226 "
      "52311"},
     {{"hostname", "192.0.2.5"}, {"authenticated user", "alice"},
      {"date/time", "14/Dec/2026 11:32:28"}, {"operation", "STOR"},
      {"page", "/home/alice/report 1.pdf"}, {"server response", "226"}, {"size", "52311"}}},
    {"WU-FTPD Log Format",  // an older line without the completion status
     {"Tue Mar 15 23:01:59 2005 0 192.0.2.9 0 /incoming/upload.bin b _ i r bob ftp 0 *"},
     {{"hostname", "192.0.2.9"}, {"page", "/incoming/upload.bin"}, {"direction", "upload"},
      {"access mode", "real"}, {"authenticated user", "bob"}, {"completion status", "(empty)"}}},
    {"ProFTPD Log Format",
     {"client.example.net UNKNOWN - [02/Jan/2026:00:00:09 +0000] \"QUIT\" 221 -"},
     {{"hostname", "client.example.net"}, {"authenticated user", "(not authenticated)"},
      {"operation", "QUIT"}, {"page", "(empty)"}, {"server response", "221"}}},
    {"Pure-FTPd Log Format",
     {"Dec 14 11:32:28 ftp1 pure-ftpd[4242]: (alice@192.0.2.5) [NOTICE] /srv/ftp/alice/notes.txt "
      "uploaded  (2048 bytes, 512.00KB/sec)"},
     {{"date", "Dec 14"}, {"time", "11:32:28"}, {"server hostname", "ftp1"},
      {"process id", "4242"}, {"authenticated user", "alice"}, {"hostname", "192.0.2.5"},
      {"level", "NOTICE"}, {"page", "/srv/ftp/alice/notes.txt"}, {"direction", "upload"},
      {"size", "2048"}}},
    {"Pure-FTPd Log Format",  // rsyslog's RFC 3339 time stamp
     {"2026-11-02T08:15:01.123456+01:00 ftp1 pure-ftpd: (?@192.0.2.5) [INFO] New connection from "
      "192.0.2.5"},
     {{"date", "2026-11-02"}, {"time", "08:15:01"}, {"date/time", "02/Nov/2026 08:15:01"},
      {"server hostname", "ftp1"}, {"hostname", "192.0.2.5"}, {"level", "INFO"}}},
    {"Unix FTP Daemon Log Format",  // an RFC 5424 time stamp in UTC
     {"2026-11-02T08:15:01Z files ftpd[812]: FTP LOGIN FROM client.example.net as alice"},
     {{"date/time", "02/Nov/2026 08:15:01"}, {"server hostname", "files"}, {"program", "ftpd"},
      {"message", "FTP LOGIN FROM client.example.net as alice"}}},
    {"Unix FTP Daemon Log Format",  // an RFC 5424 header
     {"<29>1 2026-11-02T08:15:01Z files ftpd 812 - - FTP LOGIN FROM client.example.net as alice"},
     {{"date/time", "02/Nov/2026 08:15:01"}, {"server hostname", "files"}, {"program", "ftpd"},
      {"process id", "812"}, {"message", "FTP LOGIN FROM client.example.net as alice"}}},
    {"Pure-FTPd Log Format",  // an RFC 5424 header
     {"<29>1 2026-11-02T08:15:01.123456+01:00 ftp1 pure-ftpd 4242 - - (alice@192.0.2.5) "
      "[NOTICE] /srv/ftp/alice/notes.txt uploaded  (2048 bytes, 512.00KB/sec)"},
     {{"date/time", "02/Nov/2026 08:15:01"}, {"server hostname", "ftp1"},
      {"process id", "4242"}, {"authenticated user", "alice"}, {"hostname", "192.0.2.5"},
      {"level", "NOTICE"}, {"direction", "upload"}, {"size", "2048"}}},
    {"Serv-U FTP Server Log Format",
     {"[6] Mon 14Dec26 11:32:28 - (000012) Sent file \"C:\\ftp\\pub\\a b.txt\" successfully"},
     {{"message kind", "6"}, {"date", "14Dec26"}, {"time", "11:32:28"}, {"session", "000012"},
      {"message", "Sent file \"C:\\ftp\\pub\\a b.txt\" successfully"}}},
    {"Unix FTP Daemon Log Format",
     {"Dec  4 07:01:09 files ftpd[812]: FTP LOGIN FROM client.example.net as alice"},
     {{"date", "Dec  4"}, {"time", "07:01:09"}, {"server hostname", "files"},
      {"program", "ftpd"}, {"process id", "812"},
      {"message", "FTP LOGIN FROM client.example.net as alice"}}},
    {"IIS SMTP Log Format",
     {"#Software: Microsoft Internet Information Services 6.0", "#Version: 1.0",
      "#Date: 2026-12-14 11:00:00",
      "#Fields: date time c-ip cs-username s-sitename s-computername s-ip s-port cs-method "
      "cs-uri-stem cs-uri-query sc-status sc-win32-status sc-bytes cs-bytes time-taken cs-version",
      "2026-12-14 11:32:28 198.51.100.7 mail.example.org SMTPSVC1 MAIL01 10.0.0.2 0 MAIL - "
      "+FROM:+<alice@example.org> 250 0 42 30 0 SMTP"},
     {{"date", "2026-12-14"}, {"time", "11:32:28"}, {"hostname", "198.51.100.7"},
      {"authenticated user", "mail.example.org"}, {"operation", "MAIL"},
      {"server response", "250"}, {"size", "42"}, {"sender", "alice@example.org"}},
     {"IIS (W3C) Web Server Log Format", "Generic W3C Log Format"}},
    {"Microsoft Exchange 2000 Log Format",
     {"# Message Tracking Log File", "# Exchange System Attendant Version 6.5.7638.1",
      "# Date\tTime\tclient-ip\tClient-hostname\tPartner-Name\tServer-hostname\tserver-IP\t"
      "Recipient-Address\tEvent-ID\tMSGID\tPriority\tRecipient-Report-Status\ttotal-bytes\t"
      "Number-Recipients\tOrigination-Time\tEncryption\tservice-Version\tLinked-MSGID\t"
      "Message-Subject\tSender-Address",
      "2026-12-4\t9:5:2 GMT\t198.51.100.7\tmail.example.org\t-\tEXCH01\t10.0.0.3\t"
      "bob@example.net\t1019\t<1@example.org>\t0\t-\t3412\t1\t2026-12-4 9:5:1 GMT\t0\t"
      "Version: 6.0.3790.3959\t-\tQuarterly figures\talice@example.org\t-"},
     {{"date", "2026-12-4"}, {"client-ip", "198.51.100.7"}, {"Server-hostname", "EXCH01"},
      {"Recipient-Address", "bob@example.net"}, {"Event-ID", "1019"}, {"size", "3412"},
      {"Message-Subject", "Quarterly figures"}, {"Sender-Address", "alice@example.org"}}},
    {"Microsoft Exchange Log Format",
     {"# Message Tracking Log File", "# Exchange System Attendant Version 5.5.2653.23",
      "# Message ID\tEvent #\tDate/Time\tGateway Name\tPartner Name\tRemote ID\tOriginator\t"
      "Priority\tLength\tSeconds\tCost\tRecipients\tRecipient Name",
      "c=US;a= ;p=Example;l=EXCH01-061204090502Z-12\t1028\t12/4/2026 9:5:2 GMT\tEXCH01\t"
      "MSEXCH\t-\t/O=EXAMPLE/OU=SITE/CN=RECIPIENTS/CN=ALICE\t0\t3412\t0\t0\t2\t"
      "/O=EXAMPLE/OU=SITE/CN=RECIPIENTS/CN=BOB\t0\t/O=EXAMPLE/OU=SITE/CN=RECIPIENTS/CN=CAROL\t0\t"},
     {{"message id", "c=US;a= ;p=Example;l=EXCH01-061204090502Z-12"}, {"event number", "1028"},
      {"date", "12/4/2026"}, {"date/time", "04/Dec/2026 09:05:02"}, {"gateway", "EXCH01"},
      {"partner", "MSEXCH"}, {"remote id", "-"},
      {"originator", "/O=EXAMPLE/OU=SITE/CN=RECIPIENTS/CN=ALICE"}, {"priority", "0"},
      {"size", "3412"}, {"seconds", "0"}, {"recipients", "2"},
      {"recipient", "/O=EXAMPLE/OU=SITE/CN=RECIPIENTS/CN=BOB"}}},
    {"Microsoft Exchange Log Format",  // an SMTP message id, no recipient column
     {"# Exchange System Attendant Version 5.5.2653.23",
      "<3F2E1A.5@mail.example.org>\t1019\t12/14/2026 11:32:28 GMT\tEXCH01\tIMC\t"
      "mail.example.org\tSMTP:alice@example.org\t1\t812\t2\t0\t0"},
     {{"message id", "<3F2E1A.5@mail.example.org>"}, {"event number", "1019"},
      {"date/time", "14/Dec/2026 11:32:28"}, {"partner", "IMC"},
      {"remote id", "mail.example.org"}, {"originator", "SMTP:alice@example.org"},
      {"size", "812"}, {"seconds", "2"}, {"recipients", "0"}, {"recipient", "(empty)"}}},
    {"Postfix Log Format",
     {"Dec 14 11:32:28 mx1 postfix/qmgr[1802]: 4F2A31C0D2: from=<alice@example.org>, size=3412, "
      "nrcpt=1 (queue active)"},
     {{"date", "Dec 14"}, {"server hostname", "mx1"}, {"program", "postfix/qmgr"},
      {"process id", "1802"}, {"queue id", "4F2A31C0D2"}, {"sender", "alice@example.org"},
      {"size", "3412"}}},
    {"Postfix Log Format",
     {"Dec 14 11:32:29 mx1 postfix/smtp[2210]: 4F2A31C0D2: to=<bob@example.net>, "
      "orig_to=<b@example.net>, relay=mx.example.net[198.51.100.9]:25, delay=0.52, "
      "delays=0.1/0.01/0.2/0.21, dsn=2.0.0, status=sent (250 2.0.0 Ok: queued as 9F1)"},
     {{"queue id", "4F2A31C0D2"}, {"recipient", "bob@example.net"},
      {"relay", "mx.example.net[198.51.100.9]:25"}, {"delay", "0.52"}, {"status", "sent"}}},
    {"Postfix Log Format",
     {"Dec 14 11:32:27 mx1 postfix/smtpd[2201]: connect from mail.example.org[198.51.100.7]"},
     {{"program", "postfix/smtpd"}, {"hostname", "198.51.100.7"},
      {"message", "connect from mail.example.org[198.51.100.7]"}}},
    {"Postfix Log Format",  // rsyslog's RFC 3339 time stamp, the default of today's systems
     {"2026-11-02T08:15:01.123456+00:00 mail postfix/qmgr[812]: 3F1A2B4C5D: from=<>, size=1234, "
      "nrcpt=1 (queue active)"},
     {{"date", "2026-11-02"}, {"time", "08:15:01"}, {"date/time", "02/Nov/2026 08:15:01"},
      {"server hostname", "mail"}, {"program", "postfix/qmgr"}, {"queue id", "3F1A2B4C5D"},
      {"sender", ""}, {"size", "1234"}}},
    {"Postfix Log Format",  // an RFC 5424 header: priority, version, time stamp, ids
     {"<22>1 2026-12-16T10:00:00.123Z mail postfix/qmgr 812 - - 3F1A2B4C5D: "
      "from=<alice@example.org>, size=1234, nrcpt=1 (queue active)"},
     {{"date", "2026-12-16"}, {"time", "10:00:00"}, {"date/time", "16/Dec/2026 10:00:00"},
      {"server hostname", "mail"}, {"program", "postfix/qmgr"}, {"process id", "812"},
      {"queue id", "3F1A2B4C5D"}, {"sender", "alice@example.org"}, {"size", "1234"}}},
    {"Postfix Log Format",  // RFC 5424 with structured data
     {"<22>1 2026-12-16T10:00:01+01:00 mail postfix/smtp 2210 - [meta sequenceId=\"7\"] "
      "3F1A2B4C5D: to=<bob@example.net>, relay=mx.example.net[198.51.100.9]:25, delay=0.52, "
      "dsn=2.0.0, status=sent (250 ok)"},
     {{"date/time", "16/Dec/2026 10:00:01"}, {"program", "postfix/smtp"},
      {"recipient", "bob@example.net"}, {"status", "sent"}}},
    {"Sendmail Log Format",
     {"Dec 14 11:32:28 mx1 sendmail[4410]: 0BEBWSpa004410: from=<alice@example.org>, size=3412, "
      "class=0, nrcpts=1, msgid=<1@example.org>, proto=ESMTP, daemon=MTA, "
      "relay=mail.example.org [198.51.100.7]"},
     {{"date", "Dec 14"}, {"server hostname", "mx1"}, {"process id", "4410"},
      {"queue id", "0BEBWSpa004410"}, {"sender", "alice@example.org"}, {"size", "3412"},
      {"hostname", "198.51.100.7"}}},
    {"Sendmail Log Format",
     {"Dec 14 11:32:29 mx1 sendmail[4412]: 0BEBWSpa004410: to=<bob@example.net>, "
      "delay=00:00:01, xdelay=00:00:01, mailer=local, pri=33412, dsn=2.0.0, stat=Sent"},
     {{"recipient", "bob@example.net"}, {"mailer", "local"}, {"delay", "00:00:01"},
      {"status", "Sent"}}},
    {"Sendmail Log Format",  // an RFC 3339 time stamp
     {"2026-11-02T08:15:01.5-05:00 mx1 sendmail[4412]: 0BEBWSpa004410: to=<bob@example.net>, "
      "delay=00:00:01, xdelay=00:00:01, mailer=local, pri=33412, dsn=2.0.0, stat=Sent"},
     {{"date/time", "02/Nov/2026 08:15:01"}, {"server hostname", "mx1"},
      {"recipient", "bob@example.net"}, {"status", "Sent"}}},
    {"Sendmail Log Format",  // an RFC 5424 header
     {"<22>1 2026-11-02T08:15:01.5-05:00 mx1 sendmail 4412 - - 0BEBWSpa004410: "
      "to=<bob@example.net>, delay=00:00:01, xdelay=00:00:01, mailer=local, pri=33412, "
      "dsn=2.0.0, stat=Sent"},
     {{"date/time", "02/Nov/2026 08:15:01"}, {"server hostname", "mx1"}, {"process id", "4412"},
      {"recipient", "bob@example.net"}, {"status", "Sent"}}},
    {"qmail Log Format",
     {"Dec 14 11:32:28 mx1 qmail: 1797247948.123456 info msg 8812: bytes 3412 from "
      "<alice@example.org> qp 9120 uid 89"},
     {{"server hostname", "mx1"}, {"date/time", "14/Dec/2026 11:32:28"},
      {"message number", "8812"}, {"size", "3412"}, {"sender", "alice@example.org"}}},
    {"qmail Log Format",
     {"Dec 14 11:32:28 mx1 qmail: 1797247948.130012 starting delivery 41: msg 8812 to remote "
      "bob@example.net"},
     {{"message number", "8812"}, {"delivery number", "41"}, {"channel", "remote"},
      {"recipient", "bob@example.net"}}},
    {"qmail Log Format",  // rsyslog's RFC 3339 time stamp; the date is qmail's own
     {"2026-12-14T11:32:28.5+00:00 mx1 qmail: 1797247948.123456 info msg 8812: bytes 3412 from "
      "<alice@example.org> qp 9120 uid 89"},
     {{"server hostname", "mx1"}, {"date/time", "14/Dec/2026 11:32:28"}, {"size", "3412"}}},
    {"qmail (TAI64N) Log Format",
     {"@400000006b1fd3cc075bcd15 delivery 41: success: 198.51.100.9_accepted_message./"},
     {{"date/time", "14/Dec/2026 11:32:28"}, {"delivery number", "41"}, {"status", "success"}}},
    {"Mac OS X FTP Log Format",  // WU-FTPD's layout: chosen by hand
     {"Mon Dec 14 11:32:28 2026 2 192.0.2.40 20480 /Users/alice/Public/notes.txt b _ o r alice "
      "ftp 0 * c"},
     {{"date/time", "14/Dec/2026 11:32:28"}, {"hostname", "192.0.2.40"}, {"size", "20480"},
      {"page", "/Users/alice/Public/notes.txt"}, {"direction", "download"},
      {"authenticated user", "alice"}, {"completion status", "complete"}},
     {"WU-FTPD Log Format"}, false},
};

// Every file of the group, by display name.
const std::vector<std::string> group_names = {
    "BDS FTP Log Format (not yet supported)",
    "BulletProof FTP Server Log Format (not yet supported)",
    "G6 FTP Server Log Format (not yet supported)",
    "Mac OS X FTP Log Format",
    "NcFTPd Alternate Log Format (not yet supported)",
    "NcFTPd Transfer Log Format (not yet supported)",
    "ProFTPD Log Format",
    "Pure-FTPd Log Format",
    "Serv-U FTP Server Log Format",
    "Unix FTP Daemon Log Format",
    "WebSTAR FTP Log Format (not yet supported)",
    "WS_FTP Server Log Format (not yet supported)",
    "WU-FTPD Log Format",
    "WU-FTPD (YYYYMMDD Dates, Server Name) Log Format (not yet supported)",
    "IIS SMTP Log Format",
    "Microsoft Exchange 2000 Log Format",
    "Postfix Log Format",
    "qmail Log Format",
    "qmail (TAI64N) Log Format",
    "Sendmail Log Format",
    "GroupWise Internet Agent (2-Digit Years) Log Format (not yet supported)",
    "GroupWise Internet Agent (4-Digit Years) Log Format (not yet supported)",
    "IMail Log Format (not yet supported)",
    "IMail Alternate Log Format (not yet supported)",
    "LSMTP Log Format (not yet supported)",
    "MailEssentials Log Format (not yet supported)",
    "Microsoft Exchange Log Format",
    "Netscape Messenger Server Log Format (not yet supported)",
    "WinRoute Mail Log Format (not yet supported)",
};

// The strings are full display names, so the suffix "(not yet supported)" is part of the name and
// has to match to the letter. A renamed format must be changed here and in the rows of cases that
// use it, since the two tables are tied only by equal strings. The names without the suffix each
// have at least one row in cases; a format that gains support needs its new name here and a sample
// there, because the parsing test walks cases and not this list. The same list also tells the
// look-alike test which formats belong to the group.
TEST(LogFormatsFtpMail, EveryFileOfTheGroupIsListed) { expect_every_format_listed(group_names); }

// Lines of other logs that look alike: none is taken for a format of the group.
TEST(LogFormatsFtpMail, LookAlikeLinesOfOtherLogsAreNotClaimed) {
  // Each line comes close to a sample in cases but misses something. The second access log line
  // has no protocol after the path, which brings it near ProFTPD's quoted command followed by two
  // numbers. The sshd line has the syslog layout with a foreign program, and proftpd ends in the
  // ftpd that the Unix FTP Daemon samples name. The postfix line lacks the slash, subprogram and
  // process id seen in "postfix/qmgr[1802]:". The tcpserver line shares qmail's TAI64N stamp but
  // reports no delivery, and the #Software line stands alone without the #Fields line that the IIS
  // SMTP sample has.
  const std::vector<std::string> lines = {
      "192.0.2.10 - carol [12/Apr/2023:06:07:08 +0200] \"GET /cart.html HTTP/1.0\" 200 2326",
      "192.0.2.10 - - [12/Apr/2023:06:07:08 +0200] \"GET /cart.html\" 200 2326",
      "Dec 14 11:32:28 mx1 sshd[812]: Accepted publickey for alice from 192.0.2.5 port 5022",
      "Dec 14 11:32:28 mx1 proftpd[812]: client.example.net - FTP session opened.",
      "Dec 14 11:32:28 mx1 postfix: warning: a line without a process id",
      "@400000006b1fd3cc075bcd15 tcpserver: status: 1/40",
      "#Software: Microsoft Exchange Server",
  };
  // The group's names go along with the lines because the check is about this group only: the
  // first line is an ordinary web access log, which a format outside the group may rightly
  // recognise. A name missing from group_names would therefore weaken this test as well as the
  // listing test. When an autodetect expression is loosened to accept a new variant, this is the
  // test that should show whether it now reaches into other logs, so a new variant is best added
  // together with a line that nearly matches it.
  expect_lines_not_claimed(lines, group_names);
}

TEST(LogFormatsFtpMail, EachSampleIsDetectedAsItsFormatAloneAndParsesIntoItsFields) {
  // Dates are compared as written in the line, without moving them to another zone:
  // "2026-11-02T08:15:01.5-05:00" must give 02/Nov/2026 08:15:01, with fraction and offset
  // dropped. Exchange's "12/4/2026 9:5:2" is read month first and padded to 04/Dec/2026 09:05:02.
  // For qmail the date comes from its own epoch number, 1797247948, which is 14/Dec/2026 11:32:28
  // in UTC. The last row passes false for detection because its line has WU-FTPD's layout:
  // autodetection is expected to name WU-FTPD, while the fields are still checked under the Mac OS
  // X format.
  for (const LogFormatCase& c : cases) expect_format_case(c);
}

}  // namespace
