// The RFC 5424 syslog header turned into the classic one: a table of lines
// rewritten, and one of lines that stay as they are.
#include "import/syslog_header.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string rewritten(std::string line) {
  size_t length = classic_syslog_header(line.data(), line.size());
  EXPECT_LE(length, line.size()) << line;
  EXPECT_EQ(line[length], '\0') << line;
  return line.substr(0, length);
}

TEST(ClassicSyslogHeader, RewritesAnRfc5424Header) {
  const struct {
    const char* line;
    const char* classic;
  } cases[] = {
      {"<22>1 2026-12-16T10:00:00.123Z mx1 postfix/qmgr 1802 - - 4F2A31C0D2: from=<a@b>",
       "2026-12-16T10:00:00.123Z mx1 postfix/qmgr[1802]: 4F2A31C0D2: from=<a@b>"},
      // Structured data, with blanks, quotes and an escaped ']' in its values.
      {"<165>1 2026-12-16T10:00:00+01:00 host app 7 ID47 [exampleSDID@32473 iut=\"3\" "
       "eventSource=\"App [x\\]\" a=\"q\\\"\"][other@1 b=\"2\"] message text",
       "2026-12-16T10:00:00+01:00 host app[7]: message text"},
      {"<0>1 2026-12-16T10:00:00Z host sendmail - - - hello", "2026-12-16T10:00:00Z host sendmail: hello"},
      {"<13>1 2026-12-16T10:00:00Z host app 9 - -", "2026-12-16T10:00:00Z host app[9]: "},
      {"<13>1 2026-12-16T10:00:00Z host app 9 - - \xEF\xBB\xBF" "bom",
       "2026-12-16T10:00:00Z host app[9]: bom"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewritten(c.line), c.classic) << c.line;
}

TEST(ClassicSyslogHeader, LeavesEveryOtherLineAsItIs) {
  const char* const lines[] = {
      "Dec 14 11:32:28 mx1 postfix/qmgr[1802]: from=<a@b>",
      "2026-12-16T10:00:00Z mx1 postfix/qmgr[1802]: from=<a@b>",
      "<22>2026-12-16T10:00:00Z mx1 app: text",       // a BSD priority, no version
      "<22>1 - mx1 app 1 - - no time stamp",           // the time stamp is nil
      "<22>0 2026-12-16T10:00:00Z mx1 app 1 - - text", // version 0
      "<1234>1 2026-12-16T10:00:00Z mx1 app 1 - - text",
      "<22>1 2026-12-16T10:00:00Z mx1 app 1 - [open sd",
      "<22>1 2026-12-16T10:00:00Z mx1 app 1 - x text", // no structured data
      "<22>1 2026-12-16T10:00:00Z mx1 app",
      "<b>not syslog</b>",
      "<",
  };
  for (const char* line : lines) EXPECT_EQ(rewritten(line), line) << line;
}

}  // namespace
