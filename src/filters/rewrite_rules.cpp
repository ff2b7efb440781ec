// rewrite_rules: reading and applying rewrite rules. The list being filled by
// a read is the reading thread's own (reading_list); expressions go through
// regex_lock; nothing else is shared.
#include "filters/rewrite_rules.h"

#include <boost/cregex.hpp>
#include <string>

#include "config/read_config_file.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/pithreads.h"
#include "core/process_record.h"
#include "core/temp_string.h"

// Reads rules from a configuration file into an ordered list and rewrites values with them. A read
// parks its new list in a thread-local pointer, because the parse hook that receives each
// statement has no list parameter; the hook checks the four tokens and appends a compiled rule.
// Applying a list feeds each rule the text left by the previous match. Compiling, matching and
// freeing an expression all take the process-wide regex_lock, held just for that one library call.
struct RewriteRule {
  boost::regex_tA compiled;
  sstring expression;
  sstring replacement;
  bool last = false;
};

// Groups one rule can refer to ($0 to $9) and the most sub-matches asked for.
constexpr size_t REWRITE_MATCHES = 1000;

namespace {

// Null outside a read, in which case a statement reaching the parser raises an internal error.
thread_local RewriteRuleList* reading_list = nullptr;

bool debugging(thread_struct* ctx) { return debug_stream(ctx, DEBUG_FILTERS) != nullptr; }

void debug_literal(thread_struct* ctx, const std::string& text) {
  if (debugging(ctx)) write_debug_line(ctx, DEBUG_FILTERS, text.c_str());
}

void parse_rewrite_rule(thread_struct* ctx, ConfigTokenPosition& position, ConfigTokenPosition end,
                        const char*) {
  // A statement is four tokens: keyword, expression, replacement, options.
  sstring parts[4];
  for (int i = 0; i < 4; i++) {
    parts[i] = *position;
    if (i == 3) break;
    // Tested before the keyword, so a lone unknown word at the end of the file is reported as an
    // unexpected end. On success position is left on the options token, not past it.
    if (position + 1 == end) {
      RAISE_ERROR(ctx, "{ERROR_UNEXPECTED_EOF_IN_REWRITE_FILE}");
      return;
    }
    if (i == 0 && parts[0] != "RewriteRule") {
      RAISE_ERROR(ctx, "{ERROR_UNKNOWN_REWRITE_RULE_TYPE}", parts[0]);
      return;
    }
    ++position;
  }
  bool last;
  if (parts[3] == "[L]") last = true;
  else if (parts[3] == "[]" || parts[3] == "") last = false;
  else {
    RAISE_ERROR(ctx, "{ERROR_UNKNOWN_OPTIONS_IN_REWRITE_FILE}", parts[3]);
    return;
  }
  if (!reading_list) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  add_rewrite_rule(ctx, reading_list, parts[1].c_str(), parts[2].c_str(), last);
  PROPAGATE(ctx);
}

// The rule's result for value, or false when it does not match.
bool apply_rule(RewriteRule* rule, thread_struct* ctx, const std::string& value,
                std::string& result) {
  debug_literal(ctx, "Rewriting " + value + "\n");
  std::vector<boost::regmatch_t> matches(REWRITE_MATCHES);
  int status;
  {
    MutexLockHolder hold(ctx, &process_record().regex_lock);
    status = boost::regexecA(&rule->compiled, value.c_str(), REWRITE_MATCHES, matches.data(), 0);
  }
  // result is untouched when the rule does not match.
  if (status != 0) return false;
  debug_literal(ctx, "Rewrite rule matched\n");
  // Group texts are inserted as they are and never scanned again, so a "$" of
  // the value is never taken as a reference.
  const std::string replacement = rule->replacement.c_str();
  // The result is built from the replacement alone, so text outside the match is dropped:
  // expression "b" with replacement "x" turns "abc" into "x", not "axc".
  result.clear();
  for (size_t i = 0; i < replacement.size(); i++) {
    char c = replacement[i];
    // A reference is one digit: "$12" is group 1 followed by "2". A "$" before anything else, or
    // at the end, is copied literally.
    if (c == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '0' &&
        replacement[i + 1] <= '9') {
      const boost::regmatch_t& m = matches[size_t(replacement[i + 1] - '0')];
      // A group that took no part has rm_so -1 and inserts nothing.
      if (m.rm_so >= 0) result.append(value, size_t(m.rm_so), size_t(m.rm_eo - m.rm_so));
      i++;
    } else {
      result += c;
    }
  }
  debug_literal(ctx, "Rewritten field: " + result + "\n");
  return true;
}

}  // namespace

RewriteRuleList::~RewriteRuleList() {
  for (RewriteRule* rule : rules) {
    {
      MutexLockHolder hold(nullptr, &process_record().regex_lock);
      // The compiled form owns library memory that deleting the rule would not release.
      boost::regfreeA(&rule->compiled);
    }
    delete rule;
  }
}

bool add_rewrite_rule(thread_struct* ctx, RewriteRuleList* list, const char* expression,
                      const char* replacement, bool last) {
  auto* rule = new RewriteRule;
  int status;
  {
    MutexLockHolder hold(ctx, &process_record().regex_lock);
    status = boost::regcompA(&rule->compiled, expression, boost::REG_EXTENDED);
  }
  if (status != 0) {
    delete rule;
    RAISE_ERROR(ctx, "{ERROR_COMPILING_REGEXP}", expression);
    return false;
  }
  rule->expression = expression;
  rule->replacement = replacement;
  rule->last = last;
  // From here the list owns the rule.
  list->rules.push_back(rule);
  return true;
}

RewriteRuleList* read_rewrite_rules(thread_struct* ctx, const sstring& path) {
  auto* list = new RewriteRuleList;
  // Saved and put back after the load, even with an error pending, so a read started inside
  // another does not lose the outer list.
  RewriteRuleList* outer = reading_list;
  reading_list = list;
  load_config_file(ctx, path, CONFIG_MODE_REWRITE_RULES);
  reading_list = outer;
  return list;
}

const char* apply_rewrite_rules(RewriteRuleList* list, thread_struct* ctx, std::string_view value) {
  std::string current(value), result;
  bool matched = false;
  for (RewriteRule* rule : list->rules) {
    if (!apply_rule(rule, ctx, current, result)) continue;
    matched = true;
    // With rules "a" to "b" and "b" to "c", "a" ends as "c"; if the first is marked last, it ends
    // as "b".
    current = result;
    if (rule->last) break;
  }
  if (!matched) return nullptr;
  const char* copy = temp_string_copy(ctx, current.c_str());
  PROPAGATE(ctx, nullptr);
  return copy;
}

void install_rewrite_rule_reader() { config_interpreter_hooks.parse_rewrite_rule = parse_rewrite_rule; }
