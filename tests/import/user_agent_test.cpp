// User-agent analysis: the browsers, versions and systems of typical agents,
// the last matching item winning, and the odd agents (plus signs, "-", items
// without blanks after their semicolons, semicolons past the parentheses,
// agents without a slash).
#include "import/user_agent.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct AgentCase {
  const char* agent;
  const char* browser;
  const char* version;
  const char* system;
  const char* summary;
};

TEST(UserAgent, NamesBrowserVersionAndSystem) {
  const AgentCase cases[] = {
      {"Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)", "Internet Explorer", "5.5",
       "Windows 98", "Internet Explorer 5.5 (Windows 98)"},
      {"Mozilla/4.7 [en] (X11; U; Linux 2.2.12 i686)", "Netscape Navigator", "4.7", "Linux",
       "Netscape Navigator 4.7 (Linux)"},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows; Windows NT 5.1)", "Internet Explorer", "6.0",
       "Windows XP", "Internet Explorer 6.0 (Windows XP)"},
      {"Mozilla/4.0 (compatible; MSIE 4.01; Windows CE)", "Internet Explorer", "4.01",
       "Windows CE", "Internet Explorer 4.01 (Windows CE)"},
      {"Mozilla/4.0 (compatible; MSIE 5.0; Windows NT 5.0)", "Internet Explorer", "5.0",
       "Windows 2000", "Internet Explorer 5.0 (Windows 2000)"},
      {"Mozilla/4.0 (compatible; MSIE 5.5; Win 9x 4.90)", "Internet Explorer", "5.5",
       "Windows ME", "Internet Explorer 5.5 (Windows ME)"},
      {"Mozilla/4.0 (compatible; MSIE 5.0; AOL 5.0; Windows 95)", "America Online", "5.0",
       "Windows 95", "America Online 5.0 (Windows 95)"},
      {"Mozilla/4.5 (Macintosh; I; PPC)", "Netscape Navigator", "4.5", "Power Macintosh",
       "Netscape Navigator 4.5 (Power Macintosh)"},
      {"Mozilla/4.0 (compatible; MSIE 5.0; Mac_68000)", "Internet Explorer", "5.0",
       "Macintosh/68K", "Internet Explorer 5.0 (Macintosh/68K)"},
      {"Mozilla/4.7 (X11; I; SunOS 5.8 sun4u)", "Netscape Navigator", "4.7", "SunOS",
       "Netscape Navigator 4.7 (SunOS)"},
      {"Mozilla/4.7 (X11; HP-UX B.11.00 9000/785)", "Netscape Navigator", "4.7", "HP/UX",
       "Netscape Navigator 4.7 (HP/UX)"},
      {"Mozilla/5.0 (Windows; U; Win98; en-US; m18) Gecko/20010131 Netscape6/6.01",
       "Netscape Navigator", "6.01", "Windows 98", "Netscape Navigator 6.01 (Windows 98)"},
      // Browsers of today: all "Mozilla/5.0"; the product after the
      // parentheses that comes first of Edge, Opera, Chrome, Firefox and
      // Safari names them, Safari with its "Version/".
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/122.0.0.0 Safari/537.36 Edg/122.0.2365.92",
       "Edge", "122.0.2365.92", "Windows 10/11", "Edge 122.0.2365.92 (Windows 10/11)"},
      {"Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/109.0.0.0 Safari/537.36 OPR/95.0.0.0",
       "Opera", "95.0.0.0", "Windows 7", "Opera 95.0.0.0 (Windows 7)"},
      {"Mozilla/5.0 (X11; Linux x86_64; rv:123.0) Gecko/20100101 Firefox/123.0", "Firefox",
       "123.0", "Linux", "Firefox 123.0 (Linux)"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/17.3.1 Safari/605.1.15",
       "Safari", "17.3.1", "macOS", "Safari 17.3.1 (macOS)"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_3_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, "
       "like Gecko) CriOS/122.0.6261.89 Mobile/15E148 Safari/604.1",
       "Chrome", "122.0.6261.89", "iOS", "Chrome 122.0.6261.89 (iOS)"},
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/122.0.6261.105 Mobile Safari/537.36",
       "Chrome", "122.0.6261.105", "Android", "Chrome 122.0.6261.105 (Android)"},
      // A product that is not a browser of today keeps the table's reading.
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "HeadlessChrome/122.0.0.0",
       "Netscape Navigator", "5.0", "Linux", "Netscape Navigator 5.0 (Linux)"},
      // Spiders: a name, a version, no system.
      {"Googlebot/2.1 (+http://www.googlebot.com/bot.html)", "Googlebot", "2.1",
       "unknown/spider", "Googlebot 2.1"},
      {"Wget/1.9.1", "Wget", "1.9.1", "unknown/spider", "Wget 1.9.1"},
      // Plus signs stand for blanks (W3C logs).
      {"Mozilla/4.0+(compatible;+MSIE+6.0;+Windows+NT+5.1)", "Internet Explorer", "6.0",
       "Windows XP", "Internet Explorer 6.0 (Windows XP)"},
      {"-", "unspecified", "unknown", "unspecified", "unspecified (unspecified)"},
      // Items read the same after a semicolon without a blank, or with more.
      {"Mozilla/4.0 (compatible;MSIE 6.0;Windows NT 5.1)", "Internet Explorer", "6.0",
       "Windows XP", "Internet Explorer 6.0 (Windows XP)"},
      {"Mozilla/4.0 (compatible;  MSIE 5.5;   Win98)", "Internet Explorer", "5.5", "Windows 98",
       "Internet Explorer 5.5 (Windows 98)"},
      {"Mozilla/5.0 (X11;Linux x86_64;rv:123.0) Gecko/20100101 Firefox/123.0", "Firefox",
       "123.0", "Linux", "Firefox 123.0 (Linux)"},
      // The last item runs to a semicolon past the closing parenthesis.
      {"Mozilla/4.0 (compatible; MSIE 6.0) Extra Words; more", "Internet Explorer",
       "6.0) Extra Words", "unknown/spider", "Internet Explorer 6.0) Extra Words"},
      // No slash and no known prefix: the parentheses are not read.
      {"SomeRobot (Windows 98; Linux)", "unknown", "unknown", "unknown/spider",
       "SomeRobot (Windows 98; Linux)"},
      {"SiteSweeper 2.0 (Windows NT)", "SiteSweeper", "2.0", "Windows NT",
       "SiteSweeper 2.0 (Windows NT)"},
      {"Java1.3.1", "Java", "1.3.1", "unknown/spider", "Java 1.3.1"},
      {"Microsoft URL Control - 6.00.8862", "Microsoft URL Control", "unknown",
       "unknown/spider", "Microsoft URL Control"},
      {"WebTV/2.6 (compatible; MSIE 4.0)", "Internet Explorer", "4.0", "WebTV",
       "Internet Explorer 4.0 (WebTV)"},
      {"Mozilla/5.0 (X11; Unix)", "Netscape Navigator", "5.0", "Other Unix",
       "Netscape Navigator 5.0 (Other Unix)"},
      {"NoVersion/ (Linux)", "NoVersion", "unknown", "Linux", "NoVersion (Linux)"},
      // Degenerate texts read nothing outside the agent.
      {"", "unknown", "unknown", "unknown/spider", ""},
      {"A/1 (", "A", "1", "unknown/spider", "A 1"},
      {"A/1 (;", "A", "1", "unknown/spider", "A 1"},
      {"A/1 (Linux;;", "A", "1", "Linux", "A 1 (Linux)"},
      {"A/1 (MSIE", "Internet Explorer", "", "unknown/spider", "Internet Explorer "},
      {"/", "", "unknown", "unknown/spider", ""},
      // Agent text is data: braces stay as they are.
      {"{ERROR_READ_FILE}", "unknown", "unknown", "unknown/spider", "{ERROR_READ_FILE}"},
  };
  for (const AgentCase& c : cases) {
    SCOPED_TRACE(c.agent);
    std::string agent = c.agent;
    UserAgentAnalysis analysis = analyze_user_agent(agent);
    EXPECT_EQ(analysis.browser, c.browser);
    EXPECT_EQ(analysis.version, c.version);
    EXPECT_EQ(analysis.operating_system, c.system);
    std::string summary;
    user_agent_summary(summary, analysis, agent);
    EXPECT_EQ(summary, c.summary);
  }
}

TEST(UserAgent, PlusSignsBecomeBlanksInTheAgentText) {
  std::string agent = "Mozilla/4.0+(compatible;+MSIE+6.0)";
  analyze_user_agent(agent);
  EXPECT_EQ(agent, "Mozilla/4.0 (compatible; MSIE 6.0)");
}

}  // namespace
