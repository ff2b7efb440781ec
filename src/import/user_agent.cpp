// The recognition tables of user-agent analysis and the scan over the product
// token and the parenthesised items. Read-only tables; no locks.
#include "import/user_agent.h"

namespace {

using std::string_view;

enum ItemTest { WHOLE, PREFIX };
enum ItemAction { SET_SYSTEM, SET_SYSTEM_TO_ITEM, SET_BROWSER, NO_EFFECT, MSIE_VERSION };

struct ItemRule {
  string_view text;
  ItemTest test;
  ItemAction action;
  string_view result;
};

// Tested in order against each parenthesised item; the first rule that matches
// acts and the next item follows.
const ItemRule item_rules[] = {
    {"MSIE", PREFIX, MSIE_VERSION, "Internet Explorer"},
    {"compatible", WHOLE, NO_EFFECT, ""},
    {"Windows 95", WHOLE, SET_SYSTEM, "Windows 95"},
    {"Win95", WHOLE, SET_SYSTEM, "Windows 95"},
    {"Windows 98", WHOLE, SET_SYSTEM, "Windows 98"},
    {"Win98", WHOLE, SET_SYSTEM, "Windows 98"},
    {"Win 9x 4.90", WHOLE, SET_SYSTEM, "Windows ME"},
    {"Windows NT 5.1", WHOLE, SET_SYSTEM, "Windows XP"},
    {"Windows NT 5.0", WHOLE, SET_SYSTEM, "Windows 2000"},
    {"Windows NT", WHOLE, SET_SYSTEM, "Windows NT"},
    {"WinNT", WHOLE, SET_SYSTEM, "Windows NT"},
    {"Win", PREFIX, SET_SYSTEM_TO_ITEM, ""},
    {"Macintosh", WHOLE, SET_SYSTEM, "Macintosh"},
    {"PPC", WHOLE, SET_SYSTEM, "Power Macintosh"},
    {"Mac_PowerPC", WHOLE, SET_SYSTEM, "Power Macintosh"},
    {"Mac_PPC", WHOLE, SET_SYSTEM, "Power Macintosh"},
    {"Power Macintosh", WHOLE, SET_SYSTEM, "Power Macintosh"},
    {"68K", WHOLE, SET_SYSTEM, "Macintosh/68K"},
    {"Mac_68000", WHOLE, SET_SYSTEM, "Macintosh/68K"},
    {"Mac_68K", WHOLE, SET_SYSTEM, "Macintosh/68K"},
    {"I", WHOLE, NO_EFFECT, ""},
    {"AOL", PREFIX, SET_BROWSER, "America Online"},
    {"SunOS", PREFIX, SET_SYSTEM, "SunOS"},
    {"OSF", PREFIX, SET_SYSTEM, "Digital UNIX"},
    {"AIX", PREFIX, SET_SYSTEM, "AIX"},
    {"Linux", PREFIX, SET_SYSTEM, "Linux"},
    {"FreeBSD", PREFIX, SET_SYSTEM, "FreeBSD"},
    {"OpenBSD", PREFIX, SET_SYSTEM, "OpenBSD"},
    {"NetBSD", PREFIX, SET_SYSTEM, "NetBSD"},
    {"IRIX", PREFIX, SET_SYSTEM, "IRIX"},
    {"BeOS", PREFIX, SET_SYSTEM, "BeOS"},
    {"AmigaOS", PREFIX, SET_SYSTEM, "AmigaOS"},
    {"OS/2", PREFIX, SET_SYSTEM, "OS/2"},
    {"HP-UX", PREFIX, SET_SYSTEM, "HP/UX"},
    {"RISC OS", PREFIX, SET_SYSTEM, "RISC OS"},
    {"OpenVMS", PREFIX, SET_SYSTEM, "OpenVMS"},
    {"Unix", PREFIX, SET_SYSTEM, "Other Unix"},
};

// Products logged without a slash whose name ends at the blank.
const string_view slashless_products[] = {"SiteSweeper ", "Cold Fusion ", "Scanner ", "Java "};

constexpr string_view unknown_system = "unknown/spider";

bool is_version_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == 'Z' || c == '.';
}

void apply_item(string_view item, UserAgentAnalysis& result) {
  for (const ItemRule& rule : item_rules) {
    bool matches = rule.test == WHOLE ? item == rule.text : item.starts_with(rule.text);
    if (!matches) continue;
    switch (rule.action) {
      case MSIE_VERSION:
        result.browser = rule.result;
        result.version = item.size() > 5 ? item.substr(5) : string_view();
        break;
      case SET_SYSTEM: result.operating_system = rule.result; break;
      case SET_SYSTEM_TO_ITEM: result.operating_system = item; break;
      case SET_BROWSER: result.browser = rule.result; break;
      case NO_EFFECT: break;
    }
    return;
  }
}

// The items of the first parentheses, each ending at the next semicolon (which
// may lie past the closing parenthesis, making that item the last) and the next
// starting two characters after it. Returns where the parentheses end.
size_t scan_parenthesised_items(string_view agent, UserAgentAnalysis& result) {
  size_t open = agent.find('(');
  if (open == string_view::npos) return 0;
  size_t end = agent.find(')', open);
  if (end == string_view::npos) end = agent.size();
  size_t position = open;
  bool first = true;
  while (position < end) {
    size_t start = first ? position + 1 : position + 2;
    first = false;
    size_t semicolon = agent.find(';', position + 1);
    size_t item_end = semicolon == string_view::npos ? end : semicolon;
    // A semicolon at the very end, or two in a row, leave an empty item: the
    // start never passes the end of the item or of the text.
    if (start > item_end) start = item_end;
    apply_item(agent.substr(start, item_end - start), result);
    position = item_end;
  }
  return end;
}

}  // namespace

UserAgentAnalysis analyze_user_agent(std::string& agent) {
  UserAgentAnalysis result;
  for (char& c : agent)
    if (c == '+') c = ' ';

  size_t product_end = agent.find('/');
  bool has_product = product_end != std::string::npos;
  if (!has_product) {
    for (string_view prefix : slashless_products) {
      if (string_view(agent).starts_with(prefix)) {
        product_end = prefix.size() - 1;
        has_product = true;
        break;
      }
    }
    if (!has_product && string_view(agent).starts_with("Java")) {
      agent.insert(4, 1, ' ');
      product_end = 4;
      has_product = true;
    }
  }

  string_view text(agent);
  if (has_product) {
    result.browser = text.substr(0, product_end);
    if (result.browser == "Mozilla") result.browser = "Netscape Navigator";
    size_t version_start = product_end + 1 < text.size() ? product_end + 1 : text.size();
    size_t version_end = version_start;
    while (version_end < text.size() && is_version_char(text[version_end])) ++version_end;
    if (version_end > version_start)
      result.version = text.substr(version_start, version_end - version_start);

    size_t items_end = scan_parenthesised_items(text, result);
    size_t netscape6 = text.find("Netscape6/", items_end);
    if (netscape6 != string_view::npos) {
      result.browser = "Netscape Navigator";
      result.version = text.substr(netscape6 + 10);
    }
  }

  if (result.operating_system == unknown_system) {
    if (text.find("WebTV") != string_view::npos) result.operating_system = "WebTV";
    else if (text == "-") result.operating_system = "unspecified";
  }
  if (result.browser == "unknown") {
    if (text.find("Microsoft URL Control") != string_view::npos)
      result.browser = "Microsoft URL Control";
    else if (text.find("CheckUrl") != string_view::npos) result.browser = "CheckUrl";
    else if (text == "-") result.browser = "unspecified";
  }
  return result;
}

void user_agent_summary(std::string& out, const UserAgentAnalysis& analysis,
                        std::string_view agent) {
  out.assign(analysis.browser);
  if (analysis.version != "unknown") {
    out.push_back(' ');
    out.append(analysis.version);
  }
  if (analysis.operating_system != unknown_system) {
    out.append(" (");
    out.append(analysis.operating_system);
    out.push_back(')');
  }
  if (out == "unknown") out.assign(agent);
}
