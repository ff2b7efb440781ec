// The entries of the search-engine, spider and worm lists: read from the files
// SearchEngines, Spiders and Worms by the configuration interpreter and kept in
// a globals record, each list under its own lock record there. Every
// compilation and release of a search engine's expression takes regex_lock.
#pragma once

#include "core/sstring.h"

struct thread_struct;
// A compiled extended regular expression (boost::regex_tA); its definition stays
// in the source file, away from code that includes the system's <regex.h>.
struct CompiledRegex;

// The compiled pattern, owned by the caller; null when it does not compile.
CompiledRegex* compile_search_engine_regex(thread_struct* ctx, const char* pattern);

struct SearchEngineEntry {
  // Takes ownership of expression.
  SearchEngineEntry(const sstring& name, const sstring& url_substring, CompiledRegex* expression);
  ~SearchEngineEntry();
  SearchEngineEntry(const SearchEngineEntry&) = delete;
  SearchEngineEntry& operator=(const SearchEngineEntry&) = delete;

  sstring name;
  sstring url_substring;      // a referrer containing it may be this engine
  CompiledRegex* expression;  // finds the search phrase in the referrer
};

// A spider or a worm: a user agent containing substring is named name.
struct AgentSubstringEntry {
  sstring name;
  sstring substring;
};
