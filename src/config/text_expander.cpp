// The text-template expander and the documentation and FAQ page texts. Keeps no
// state between calls and holds no lock of its own: language variables are read
// under the language lock (language_module), regular expressions are compiled
// and matched under regex_lock. Output is built in the thread's temporary
// pools. Values that come from outside (message parameters, option values) are
// never interpreted as template text.
#include "config/text_expander.h"

#include <boost/cregex.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>
#include <strings.h>

#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/keyword_tables.h"
#include "config/language_module.h"
#include "core/errors.h"
#include "core/process_record.h"
#include "core/request_values.h"
#include "core/string_ops.h"
#include "core/string_ops_imp.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"

namespace {

// Deepest nesting of expansions; deeper means a text that refers to itself.
constexpr int MAX_EXPANSION_DEPTH = 64;
// Longest part of a text named in the nesting error.
constexpr int QUOTED_TEXT_LIMIT = 60;

char* failed() { return const_cast<char*>(empty_text); }

// The compiled expression of a language rule, compiled on its first use and
// kept for the process (a language module has a handful of rules): each page
// pluralizes dozens of labels, and compiling the rules anew for each, under
// the process-wide regex_lock, made concurrent pages wait for one another.
// Null when the expression does not compile. The map is never freed, as
// server threads may still read it while the process exits.
const boost::regex_tA* compiled_rule(thread_struct* ctx, const sstring& expression) {
  static auto* compiled = new std::map<std::string, boost::regex_tA*>;  // guarded by regex_lock
  MutexLockHolder hold(ctx, &process_record().regex_lock);
  auto known = compiled->find(expression.c_str());
  if (known != compiled->end()) return known->second;
  auto* fresh = new boost::regex_tA;
  if (boost::regcompA(fresh, expression.c_str(), boost::REG_EXTENDED) != 0) {
    delete fresh;
    return nullptr;
  }
  compiled->emplace(expression.c_str(), fresh);
  return fresh;
}

ExpanderServices services;  // written once at start-up, then only read

// A text growing in the thread's temporary pool; outgrown blocks stay in the
// pool until its reset.
struct TextBuilder {
  thread_struct* ctx;
  char* data = nullptr;
  unsigned length = 0;
  unsigned capacity = 0;

  explicit TextBuilder(thread_struct* c) : ctx(c) {}

  // False with the error pending when the pool cannot grow.
  bool append(const char* text, unsigned n) {
    if (length + n > capacity || !data) {
      unsigned wanted = capacity ? capacity : 64;
      while (wanted < length + n) wanted *= 2;
      char* bigger = temp_string_alloc(ctx, wanted);
      if (ctx->error_pending) return false;
      if (length) memcpy(bigger, data, length);
      data = bigger;
      capacity = wanted;
    }
    memcpy(data + length, text, n);
    length += n;
    data[length] = 0;
    return true;
  }
  bool append(const char* text) { return append(text, unsigned(strlen(text))); }

  char* finish() {
    if (!data) return temp_string_copy(ctx, "");
    return data;
  }
};

// Counts the nesting of expansions in the thread context for one call's life.
class DepthGuard {
 public:
  explicit DepthGuard(thread_struct* c) : ctx(c) { ctx->expansion_depth++; }
  ~DepthGuard() { ctx->expansion_depth--; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool too_deep() const { return ctx->expansion_depth > MAX_EXPANSION_DEPTH; }

 private:
  thread_struct* ctx;
};

bool starts_with(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool has_template_syntax(const char* text) { return strpbrk(text, "[{") != nullptr; }

// Message parameters and page values that code sets from outside data: their
// text is data, never a template.
bool is_literal_variable(const char* name) {
  if (equals_ignore_case(name, "faqpagename")) return true;
  if (strncasecmp(name, "PARAM", 5) != 0) return false;
  for (const char* p = name + 5; *p; p++)
    if (*p < '0' || *p > '9') return false;
  return true;
}

char* temp_copy(thread_struct* ctx, const char* text, unsigned n) {
  char* copy = temp_string_alloc(ctx, n);
  PROPAGATE(ctx, failed());
  memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

// The text between two double quotes, in the temporary pool.
char* quoted(thread_struct* ctx, const char* text) {
  const char* parts[] = {"\"", text, "\"", nullptr};
  char* result = temp_string_concat(ctx, parts);
  PROPAGATE(ctx, failed());
  return result;
}

char* expand_scan(thread_struct* ctx, const char* text);

// Expands text again until it holds no placeholder or link.
char* expand_fully(thread_struct* ctx, char* text) {
  while (has_template_syntax(text)) {
    text = expand_scan(ctx, text);
    PROPAGATE(ctx, failed());
  }
  return text;
}

// A variable's text as a replacement: literal variables are protected.
char* variable_replacement(thread_struct* ctx, const char* name, const sstring& text) {
  if (is_literal_variable(name)) return protect_from_expansion(ctx, text.c_str());
  return temp_string_copy(ctx, text.c_str());
}

// ---- Directives -------------------------------------------------------------

char* quote_variable(thread_struct* ctx, const char* name) {
  const char* variable = name + 9;
  sstring text = get_language_text(ctx, variable);
  PROPAGATE(ctx, failed());
  char* value = variable_replacement(ctx, variable, text);
  PROPAGATE(ctx, failed());
  char* encoded = percent_encode_all(ctx, value);
  PROPAGATE(ctx, failed());
  return encoded;
}

char* quote_text(thread_struct* ctx, const char* name) {
  char* encoded = percent_encode_all(ctx, name + 6);
  PROPAGATE(ctx, failed());
  return encoded;
}

char* directive_unavailable(thread_struct* ctx, const char* directive) {
  RAISE_ERROR(ctx, "{ERROR_DIRECTIVE_UNAVAILABLE}", directive);
  return failed();
}

// Placeholders in the argument are expanded with the replacement.
char* full_link(thread_struct* ctx, const char* name) {
  if (!services.full_url_link) return directive_unavailable(ctx, "FULLLINK");
  sstring link;
  services.full_url_link(link, ctx, name + 9);
  PROPAGATE(ctx, failed());
  return temp_string_copy(ctx, link.c_str());
}

char* log_format_list(thread_struct* ctx, const char*) {
  if (!services.log_format_list) return directive_unavailable(ctx, "LOGFORMATS");
  sstring list;
  services.log_format_list(list, ctx);
  PROPAGATE(ctx, failed());
  return temp_string_copy(ctx, list.c_str());
}

char* start_form(thread_struct* ctx, const char*) {
  if (!services.form_start) return directive_unavailable(ctx, "STARTFORM");
  sstring form;
  services.form_start(form, ctx);
  return temp_string_copy(ctx, form.c_str());
}

// IMAGE:file:width:height; without both colons there is no image.
char* image_tag(thread_struct* ctx, const char* name) {
  const char* file = name + 6;
  const char* width = strchr(file, ':');
  const char* height = width ? strchr(width + 1, ':') : nullptr;
  if (!height) return temp_string_copy(ctx, "");
  if (!services.image_tag) return directive_unavailable(ctx, "IMAGE");
  sstring tag;
  services.image_tag(tag, ctx, sstring(file, int(width - file)), atoi(width + 1), atoi(height + 1));
  PROPAGATE(ctx, failed());
  return temp_string_copy(ctx, tag.c_str());
}

char* pluralize_or_capitalize(thread_struct* ctx, const char* name, const char* rule_set,
                              unsigned skip) {
  char* whole = expand_scan(ctx, name);
  PROPAGATE(ctx, failed());
  const char* word = strlen(whole) >= skip ? whole + skip : "";
  char* result = apply_language_rules(ctx, rule_set, word);
  PROPAGATE(ctx, failed());
  return result;
}

char* pluralize(thread_struct* ctx, const char* name) {
  return pluralize_or_capitalize(ctx, name, "PLURALIZE", 10);
}

char* capitalize(thread_struct* ctx, const char* name) {
  return pluralize_or_capitalize(ctx, name, "CAPITALIZE", 11);
}

char* faq_entry(thread_struct* ctx, const char* name) {
  set_language_variable(ctx, "FAQPAGENAME", name + 4);
  PROPAGATE(ctx, failed());
  // Expanded without decoding: the outermost call decodes once.
  char* entry = expand_scan(ctx, "{FAQ_ENTRY}");
  PROPAGATE(ctx, failed());
  return entry;
}

// Splits and expands the parts of a conditional in place.
bool expanded_parts(thread_struct* ctx, std::vector<char*>& parts, const char* text) {
  split_ifequal_arguments(ctx, parts, text);
  PROPAGATE(ctx, false);
  for (char*& part : parts) {
    part = expand_scan(ctx, part);
    PROPAGATE(ctx, false);
  }
  return true;
}

char* count_error(thread_struct* ctx, const char* name, size_t count, const char* key) {
  char count_text[24];
  snprintf(count_text, sizeof count_text, "%zu", count);
  RAISE_ERROR(ctx, key, name, count_text);
  return failed();
}

char* if_defined(thread_struct* ctx, const char* name) {
  std::vector<char*> parts;
  expanded_parts(ctx, parts, name);
  PROPAGATE(ctx, failed());
  // IFDEFINED, the variable, the text: a shorter form has nothing to show.
  if (parts.size() < 3) return count_error(ctx, name, parts.size(), "{ERROR_IFDEFINED}");
  bool defined = language_variable_exists(ctx, parts[1]);
  PROPAGATE(ctx, failed());
  return defined ? parts[2] : temp_string_copy(ctx, "");
}

char* if_equal(thread_struct* ctx, const char* name) {
  std::vector<char*> parts;
  expanded_parts(ctx, parts, name + 8);
  PROPAGATE(ctx, failed());
  if (parts.size() != 6) return count_error(ctx, name, parts.size(), "{ERROR_IFEQUAL}");
  return equals_ignore_case_tolower(parts[0], parts[1]) ? parts[3] : parts[5];
}

struct Directive {
  const char* word;  // the name begins with it, case-sensitive
  char* (*replace)(thread_struct* ctx, const char* name);
};

// Tested in this order; the first word that begins the name wins.
const Directive directives[] = {
    {"FULLLINK:", full_link},
    {"LOGFORMATS", log_format_list},
    {"QUOTEVAR:", quote_variable},
    {"QUOTE:", quote_text},
    {"PLURALIZE:", pluralize},
    {"CAPITALIZE:", capitalize},
    {"FAQ:", faq_entry},
    {"STARTFORM", start_form},
    {"IMAGE:", image_tag},
    {"IFDEFINED:", if_defined},
    {"IFEQUAL:", if_equal},
};

// Neither directive: a language variable, else the value of the option of that
// long name, else the name itself.
char* variable_or_option(thread_struct* ctx, const char* name) {
  if (has_template_syntax(name)) {
    name = expand_scan(ctx, name);
    PROPAGATE(ctx, failed());
  }
  sstring text;
  bool found = find_language_variable(ctx, name, text);
  PROPAGATE(ctx, failed());
  if (found) return variable_replacement(ctx, name, text);
  ConfigCommand* option = find_config_command_ignoring_case(ctx, name, false);
  if (option && !option->arguments.empty() && !is_secret_option(option)) {
    const char* value = option->arguments[0]->value_as_text(ctx, 0);
    PROPAGATE(ctx, failed());
    // Option values may come from a request: they are shown, never expanded.
    char* literal = protect_from_expansion(ctx, value);
    PROPAGATE(ctx, failed());
    return literal;
  }
  return temp_string_copy(ctx, name);
}

char* placeholder(thread_struct* ctx, const char* name) {
  load_language_module_if_needed(ctx);
  PROPAGATE(ctx, failed());
  for (const Directive& directive : directives) {
    if (!starts_with(name, directive.word)) continue;
    char* replacement = directive.replace(ctx, name);
    PROPAGATE(ctx, failed());
    return replacement;
  }
  char* replacement = variable_or_option(ctx, name);
  PROPAGATE(ctx, failed());
  return replacement;
}

// ---- Links ------------------------------------------------------------------

char* link_label(thread_struct* ctx, const char* key) {
  sstring label("ERROR");
  if (starts_with(key, "docs-") || starts_with(key, "DOCS-")) {
    generate_docs_page(label, ctx, key + 5, true);
    PROPAGATE(ctx, failed());
  } else if (starts_with(key, "faq-") || starts_with(key, "FAQ-")) {
    generate_faq_page(label, ctx, key + 4, true);
    PROPAGATE(ctx, failed());
  } else if (starts_with(key, "cat-")) {
    const char* category = key + 4;
    if (strcmp(category, "all") == 0) label = "All Options";
    for (int code = 1; code <= OPTION_CATEGORY_COUNT && label == "ERROR"; code++) {
      const char* keyword = keyword_of_code(option_category_keywords, code);
      if (keyword && strcmp(keyword, category) == 0)
        label = sstring("{CATEGORY_NAME_") + keyword + "}";
    }
  } else if (ConfigCommand* option = find_config_command_ignoring_case(ctx, key, true)) {
    label = option_label(ctx, option);
    PROPAGATE(ctx, failed());
  }
  if (label == "ERROR") return quoted(ctx, key);
  return temp_string_copy(ctx, label.c_str());
}

char* help_link(thread_struct* ctx, const char* key) {
  char* label = link_label(ctx, key);
  PROPAGATE(ctx, failed());
  ResponseMode mode = response_mode(ctx);
  if (!mode.live) return label;
  // Reports shown to visitors carry help links only where the profile asks.
  config_struct* config = ctx->config;
  bool links_allowed = !config || config->show_docs_links_in_stats ||
                       config->action != ConfigAction::ViewStatistics;
  if (!mode.browser || !links_allowed || !services.help_link) return quoted(ctx, label);
  sstring link;
  services.help_link(link, ctx, key, label);
  return temp_string_copy(ctx, link.c_str());
}

// ---- Scanning ---------------------------------------------------------------

char* expand_scan(thread_struct* ctx, const char* text) {
  DepthGuard depth_guard(ctx);
  if (depth_guard.too_deep()) {
    char depth_text[24];
    snprintf(depth_text, sizeof depth_text, "%d", MAX_EXPANSION_DEPTH);
    sstring shown(text, int(strnlen(text, QUOTED_TEXT_LIMIT)));
    if (strlen(text) > size_t(QUOTED_TEXT_LIMIT)) shown += "...";
    RAISE_ERROR(ctx, "{ERROR_TEXT_NESTED_TOO_DEEPLY}", shown, depth_text);
    return failed();
  }
  if (!*text) return const_cast<char*>(empty_text);
  if (!has_template_syntax(text)) {
    char* copy = temp_string_copy(ctx, text);
    PROPAGATE(ctx, failed());
    return copy;
  }
  TextBuilder out(ctx);
  const char* literal = text;
  const char* brace = nullptr;    // the open "{" at depth 0
  const char* bracket = nullptr;  // the open "[" at depth 0
  int depth = 0;
  for (const char* p = text; *p; p++) {
    char c = *p;
    if ((c == '[' && !brace) || (c == '{' && !bracket)) {
      if (depth == 0) {
        if (!out.append(literal, unsigned(p - literal))) return failed();
        literal = p;
        (c == '{' ? brace : bracket) = p;
      }
      depth++;
      continue;
    }
    bool closes = (c == '}' && brace) || (c == ']' && bracket);
    if (!closes || --depth > 0) continue;
    const char* open = brace ? brace : bracket;
    char* key = temp_copy(ctx, open + 1, unsigned(p - open - 1));
    PROPAGATE(ctx, failed());
    char* replacement = brace ? placeholder(ctx, key) : help_link(ctx, key);
    PROPAGATE(ctx, failed());
    replacement = expand_fully(ctx, replacement);
    PROPAGATE(ctx, failed());
    if (!out.append(replacement)) return failed();
    brace = bracket = nullptr;
    literal = p + 1;
  }
  if (!out.append(literal)) return failed();
  if (depth != 0) {
    RAISE_ERROR(ctx, "{ERROR_MISMATCHED_BRACKETS}");
    return failed();
  }
  return out.finish();
}

}  // namespace

char* expand_text_raw(thread_struct* ctx, const char* text) {
  char* result = expand_scan(ctx, text);
  PROPAGATE(ctx, failed());
  return result;
}

char* expand_text(thread_struct* ctx, const char* text, bool decode) {
  char* result = expand_text_raw(ctx, text);
  PROPAGATE(ctx, failed());
  if (decode && *result) url_decode_in_place(result);
  return result;
}

char* expand_text(thread_struct* ctx, const char* text) { return expand_text(ctx, text, true); }

char* expand_text(thread_struct* ctx, const sstring& text) {
  return expand_text(ctx, text.c_str(), true);
}

char* expand_text(thread_struct* ctx, const sstring& text, bool decode) {
  return expand_text(ctx, text.c_str(), decode);
}

char* protect_from_expansion(thread_struct* ctx, const char* text) {
  TextBuilder out(ctx);
  const char* run = text;
  for (const char* p = text; *p; p++) {
    const char* escape = nullptr;
    switch (*p) {
      case '%': escape = "%25"; break;
      case '{': escape = "%7B"; break;
      case '}': escape = "%7D"; break;
      case '[': escape = "%5B"; break;
      case ']': escape = "%5D"; break;
      default: continue;
    }
    if (!out.append(run, unsigned(p - run)) || !out.append(escape, 3)) return failed();
    run = p + 1;
  }
  if (!out.append(run)) return failed();
  return out.finish();
}

void install_expander_services(const ExpanderServices& installed) { services = installed; }

const ExpanderServices& installed_expander_services() { return services; }

void split_ifequal_arguments(thread_struct* ctx, std::vector<char*>& parts, const char* text) {
  int count = 0;
  const char* start = text;
  for (const char* p = text;; p++) {
    if (*p == '{') count++;
    if (*p == '}') count--;
    if ((*p == ':' && count == 0) || *p == 0) {
      char* part = temp_copy(ctx, start, unsigned(p - start));
      PROPAGATE(ctx);
      parts.push_back(part);
      if (*p == 0) break;
      start = p + 1;
    }
  }
  if (count != 0) RAISE_ERROR(ctx, "{ERROR_MISMATCHED_BRACKETS_IFEQUAL}");
}

namespace {

// The text rewritten by the first of rules that matches it; text itself when
// none does.
char* rewrite_by_rules(thread_struct* ctx, const char* rule_set, const std::vector<sstring>& rules,
                       const char* text) {
  for (size_t n = 0; n < rules.size(); n++) {
    const sstring& rule = rules[n];
    int arrow = rule.find(" -> ");
    if (arrow < 0) {
      RAISE_ERROR(ctx, "No -> found in {PARAM1}", std::string(rule_set) + "_RULE_" + std::to_string(n + 1));
      return failed();
    }
    sstring expression = rule.substr(0, arrow);
    const char* pattern = rule.c_str() + arrow + 4;
    const boost::regex_tA* compiled = compiled_rule(ctx, expression);
    if (!compiled) {
      RAISE_ERROR(ctx, "Invalid regular expression in {PARAM1} rules", rule_set);
      return failed();
    }
    // Only $0 to $9 can be named in a replacement.
    boost::regmatch_t groups[10];
    acquire_lock(ctx, &process_record().regex_lock);
    int matched = boost::regexecA(compiled, text, 10, groups, 0);
    release_lock(&process_record().regex_lock);
    if (matched != 0) continue;
    TextBuilder out(ctx);
    bool appended = true;
    for (const char* p = pattern; *p && appended; p++) {
      if (*p == '$' && p[1] >= '0' && p[1] <= '9') {
        const boost::regmatch_t& group = groups[p[1] - '0'];
        if (group.rm_so >= 0)
          appended = out.append(text + group.rm_so, unsigned(group.rm_eo - group.rm_so));
        p++;
      } else {
        appended = out.append(p, 1);
      }
    }
    if (!appended) return failed();
    return out.finish();
  }
  char* copy = temp_string_copy(ctx, text);
  PROPAGATE(ctx, failed());
  return copy;
}

// What one rule set made of the texts it was applied to on this thread, for
// the rules it had then (another profile may load another language module).
struct RuleResults {
  std::string rules;
  std::unordered_map<std::string, std::string> by_text;
};
constexpr size_t RULE_RESULTS_KEPT = 4096;

}  // namespace

// A page capitalizes and pluralizes dozens of labels, each through up to a
// few dozen rules matched under the process-wide regex_lock; concurrent pages
// queued there. The result of a text is kept per thread while its rule set's
// rules stay the same.
char* apply_language_rules(thread_struct* ctx, const char* rule_set, const char* text) {
  std::vector<sstring> rules;
  std::string all;
  for (int n = 1;; n++) {
    char name[160];
    snprintf(name, sizeof name, "%s_RULE_%d", rule_set, n);
    sstring rule;
    bool found = find_language_variable(ctx, name, rule);
    PROPAGATE(ctx, failed());
    if (!found) break;
    all.append(rule.c_str(), size_t(rule.size())).push_back('\n');
    rules.push_back(std::move(rule));
  }
  thread_local std::map<std::string, RuleResults> results;
  RuleResults& known = results[rule_set];
  if (known.rules != all || known.by_text.size() >= RULE_RESULTS_KEPT) {
    known.rules = all;
    known.by_text.clear();
  }
  auto kept = known.by_text.find(text);
  if (kept != known.by_text.end()) {
    char* copy = temp_string_copy(ctx, kept->second.c_str());
    PROPAGATE(ctx, failed());
    return copy;
  }
  char* result = rewrite_by_rules(ctx, rule_set, rules, text);
  PROPAGATE(ctx, failed());
  known.by_text.emplace(text, result);
  return result;
}

void generate_docs_page(sstring& out, thread_struct* ctx, const char* page, bool title_only) {
  sstring name = sstring(title_only ? "DOCS_PAGE_TITLE_" : "DOCS_PAGE_CONTENTS_") + page;
  sstring text;
  bool found = find_language_variable(ctx, name.c_str(), text);
  if (ctx->error_pending) {
    out = empty_text;
    PROPAGATE(ctx);
  }
  out = found ? text : sstring(page);
}

void generate_faq_page(sstring& out, thread_struct* ctx, const char* entry, bool title_only) {
  out = empty_text;
  if (title_only) {
    sstring name = sstring("FAQ_TITLE_") + entry;
    sstring text;
    bool found = find_language_variable(ctx, name.c_str(), text);
    PROPAGATE(ctx);
    if (found) {
      out = text;
      return;
    }
  } else {
    set_language_variable(ctx, "FAQPAGENAME", entry);
    PROPAGATE(ctx);
  }
  const char* placeholder_text = "{FAQ_PAGE}";
  if (title_only) {
    // The entry may come from a request: it stays a literal part of the name.
    char* literal_entry = protect_from_expansion(ctx, entry);
    PROPAGATE(ctx);
    const char* parts[] = {"{FAQ_TITLE_", literal_entry, "}", nullptr};
    placeholder_text = temp_string_concat(ctx, parts);
    PROPAGATE(ctx);
  }
  char* expanded = expand_text(ctx, placeholder_text);
  PROPAGATE(ctx);
  out = expanded;
}
