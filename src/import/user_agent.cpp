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
    // Agents since Windows Vista; 11 still says 10.0.
    {"Windows NT 6.0", WHOLE, SET_SYSTEM, "Windows Vista"},
    {"Windows NT 6.1", WHOLE, SET_SYSTEM, "Windows 7"},
    {"Windows NT 6.2", WHOLE, SET_SYSTEM, "Windows 8"},
    {"Windows NT 6.3", WHOLE, SET_SYSTEM, "Windows 8.1"},
    {"Windows NT 10.0", WHOLE, SET_SYSTEM, "Windows 10/11"},
    {"Windows NT", WHOLE, SET_SYSTEM, "Windows NT"},
    {"WinNT", WHOLE, SET_SYSTEM, "Windows NT"},
    // The processor of a 64-bit Windows, after the system's own item.
    {"Win64", WHOLE, NO_EFFECT, ""},
    {"WOW64", WHOLE, NO_EFFECT, ""},
    {"Win", PREFIX, SET_SYSTEM_TO_ITEM, ""},
    {"Macintosh", WHOLE, SET_SYSTEM, "Macintosh"},
    {"Intel Mac OS X", PREFIX, SET_SYSTEM, "macOS"},
    {"PPC Mac OS X", PREFIX, SET_SYSTEM, "macOS"},
    {"iPhone", WHOLE, SET_SYSTEM, "iOS"},
    {"iPad", WHOLE, SET_SYSTEM, "iOS"},
    {"iPod", PREFIX, SET_SYSTEM, "iOS"},
    // "CPU iPhone OS 17_2 like Mac OS X", "CPU OS 17_2 like Mac OS X".
    {"CPU ", PREFIX, SET_SYSTEM, "iOS"},
    {"Android", PREFIX, SET_SYSTEM, "Android"},
    {"CrOS", PREFIX, SET_SYSTEM, "ChromeOS"},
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

// The products a browser of today names after its parentheses, in order of
// precedence: a browser built on another names that one too (Edge and Opera
// name Chrome and Safari, Chrome names Safari), so the first found is the
// browser itself.
struct LaterProduct {
  string_view token;
  string_view browser;
};
const LaterProduct later_products[] = {
    {"Edg", "Edge"},       {"EdgA", "Edge"},       {"EdgiOS", "Edge"},
    {"OPR", "Opera"},      {"Chrome", "Chrome"},   {"CriOS", "Chrome"},
    {"Firefox", "Firefox"}, {"FxiOS", "Firefox"},  {"Safari", "Safari"},
};

// Products logged without a slash whose name ends at the blank.
const string_view slashless_products[] = {"SiteSweeper ", "Cold Fusion ", "Scanner ", "Java "};

constexpr string_view unknown_system = "unknown/spider";

bool is_version_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == 'Z' || c == '.';
}

// The version after the slash at slash (at most text's size): the run of
// version characters that follows it.
string_view version_after(string_view text, size_t slash) {
  size_t start = slash + 1, end = start;
  while (end < text.size() && is_version_char(text[end])) ++end;
  return text.substr(start, end - start);
}

// The slash of the product token "name/" that follows a blank or the closing
// parenthesis in tail; npos when there is none.
size_t product_slash(string_view tail, string_view name) {
  for (size_t at = tail.find(name); at != string_view::npos; at = tail.find(name, at + 1)) {
    size_t slash = at + name.size();
    bool starts_token = at == 0 || tail[at - 1] == ' ' || tail[at - 1] == ')';
    if (starts_token && slash < tail.size() && tail[slash] == '/') return slash;
  }
  return string_view::npos;
}

// The browser of today that the products after the parentheses name, with
// its version; false when they name none. Safari gives its version in
// "Version/" (its own token carries the engine's build).
bool name_later_product(string_view tail, UserAgentAnalysis& result) {
  for (const LaterProduct& product : later_products) {
    size_t slash = product_slash(tail, product.token);
    if (slash == string_view::npos) continue;
    result.browser = product.browser;
    size_t version_slash = product.browser == "Safari" ? product_slash(tail, "Version") : string_view::npos;
    string_view version = version_after(tail, version_slash != string_view::npos ? version_slash : slash);
    if (!version.empty()) result.version = version;
    return true;
  }
  return false;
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
// starting after it and the blanks that follow it, if any: "a;b" reads as
// "a; b". Returns where the parentheses end.
size_t scan_parenthesised_items(string_view agent, UserAgentAnalysis& result) {
  size_t open = agent.find('(');
  if (open == string_view::npos) return 0;
  size_t end = agent.find(')', open);
  if (end == string_view::npos) end = agent.size();
  size_t position = open;
  bool first = true;
  while (position < end) {
    size_t start = position + 1;
    if (!first)
      while (start < agent.size() && agent[start] == ' ') ++start;
    first = false;
    size_t semicolon = agent.find(';', position + 1);
    size_t item_end = semicolon == string_view::npos ? end : semicolon;
    // A semicolon at the very end, or two in a row, leave an empty item: the
    // start never passes the end of the item.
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
    string_view version = version_after(text, product_end);
    if (!version.empty()) result.version = version;

    size_t items_end = scan_parenthesised_items(text, result);
    size_t netscape6 = text.find("Netscape6/", items_end);
    if (netscape6 != string_view::npos) {
      result.browser = "Netscape Navigator";
      result.version = text.substr(netscape6 + 10);
    } else if (items_end > 0) {
      // Browsers of today all begin "Mozilla/5.0": the product after the
      // parentheses names them.
      name_later_product(text.substr(items_end), result);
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
