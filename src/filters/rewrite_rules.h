// rewrite_rules: RewriteRuleList, the ordered rules of one rewrite-rules file
// (RewriteRule, regular expression, replacement with $0-$9, [L]) and their
// application to a value. A list is read once and then only read, so any
// number of threads apply it at once; each rule's expression is compiled,
// matched and freed under regex_lock. Must not keep results beyond the
// calling thread's temporary pool.
#pragma once

#include <string_view>
#include <vector>

#include "core/sstring.h"

struct thread_struct;
struct RewriteRule;

struct RewriteRuleList {
  std::vector<RewriteRule*> rules;  // file order; owned
  ~RewriteRuleList();
};

// Reads the rules file at path (a path, or a name under RewriteRules of
// LogAnalysisInfo) into a new list. Errors stay pending; the list then holds
// the rules read before the error: {ERROR_UNEXPECTED_EOF_IN_REWRITE_FILE},
// {ERROR_UNKNOWN_REWRITE_RULE_TYPE}, {ERROR_UNKNOWN_OPTIONS_IN_REWRITE_FILE}
// (PARAM1 the token), {ERROR_COMPILING_REGEXP} (PARAM1 the expression), or the
// file loader's errors.
RewriteRuleList* read_rewrite_rules(thread_struct* ctx, const sstring& path);

// Appends one rule; false with {ERROR_COMPILING_REGEXP} when expression does
// not compile (the rule is not kept).
bool add_rewrite_rule(thread_struct* ctx, RewriteRuleList* list, const char* expression,
                      const char* replacement, bool last);

// The value after every rule in file order (a matching [L] rule ends the walk),
// in ctx's temporary pool; null when no rule matched or on error (pending).
const char* apply_rewrite_rules(RewriteRuleList* list, thread_struct* ctx, std::string_view value);

// Makes the configuration reader hand rewrite-rules statements to this module.
void install_rewrite_rule_reader();
