// User-agent analysis: names the browser, its version and the operating system
// of a user-agent text by a fixed sequence of text tests on the product token,
// the items inside the first parentheses and, for the browsers of today, the
// products after them, and writes the short summary that replaces the agent
// value in reports. Pure functions: no shared state, no locks, no list file;
// they run on the thread that owns the entry.
#pragma once

#include <string>
#include <string_view>

struct UserAgentAnalysis {
  // Each is a view into the analysed agent text or a static text; valid while
  // that agent text is neither changed nor freed.
  std::string_view browser = "unknown";
  std::string_view version = "unknown";
  std::string_view operating_system = "unknown/spider";
};

// Analyses agent, changing it in place first: every "+" becomes a blank, and an
// agent "JavaX..." without a slash becomes "Java X...". Never fails.
UserAgentAnalysis analyze_user_agent(std::string& agent);

// The summary: browser, then " " + version when known, then " (" + system + ")"
// when known; the agent itself when neither browser, version nor system is.
void user_agent_summary(std::string& out, const UserAgentAnalysis& analysis,
                        std::string_view agent);
