// Compiled expressions of the search-engine list: compiled and released under
// regex_lock, which guards every regular-expression call of the engine.
#include "import/search_engine_lists.h"

#include <boost/cregex.hpp>

#include "core/globals_struct.h"
#include "core/thread_struct.h"

struct CompiledRegex {
  boost::regex_tA regex;
};

CompiledRegex* compile_search_engine_regex(thread_struct* ctx, const char* pattern) {
  CompiledRegex* compiled = new CompiledRegex;
  int failed;
  {
    MutexLockHolder hold(ctx, &regex_lock);
    failed = boost::regcompA(&compiled->regex, pattern, boost::REG_EXTENDED);
  }
  if (!failed) return compiled;
  delete compiled;
  return nullptr;
}

SearchEngineEntry::SearchEngineEntry(const sstring& name, const sstring& url_substring,
                                     CompiledRegex* expression)
    : name(name), url_substring(url_substring), expression(expression) {}

SearchEngineEntry::~SearchEngineEntry() {
  {
    MutexLockHolder hold(main_context, &regex_lock);
    boost::regfreeA(&expression->regex);
  }
  delete expression;
}
