// Compiled expressions of the search-engine list: compiled and released under
// regex_lock, which guards every regular-expression call of the engine.
#include "import/search_engine_lists.h"

#include <boost/cregex.hpp>

#include "core/globals_struct.h"
#include "core/errors.h"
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

void add_search_engine_entry(thread_struct* ctx, const sstring& name, const sstring& substring,
                             const sstring& pattern) {
  CompiledRegex* expression = compile_search_engine_regex(ctx, pattern.c_str());
  if (!expression) {
    RAISE_ERROR(ctx, "{ERROR_COMPILING_SEARCH_ENGINE_REGEXP}", name, pattern);
    return;
  }
  ctx->globals->search_engine_lists->search_engines.push_back(
      std::make_unique<SearchEngineEntry>(name, substring, expression));
}

void add_agent_substring_entry(thread_struct* ctx, bool spider, const sstring& name,
                               const sstring& substring) {
  SearchEngineLists* lists = ctx->globals->search_engine_lists;
  std::vector<AgentSubstringEntry>& list = spider ? lists->spiders : lists->worms;
  list.push_back(AgentSubstringEntry{name, substring});
}

static void make_search_engine_lists(globals_struct* globals) {
  globals->search_engine_lists = new SearchEngineLists;
}

static void release_search_engine_lists(globals_struct* globals) {
  delete globals->search_engine_lists;
  globals->search_engine_lists = nullptr;
}

void install_search_engine_lists() {
  install_globals_record_handlers({make_search_engine_lists, release_search_engine_lists});
}
