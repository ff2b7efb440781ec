// The entries of the search-engine, spider and worm lists: read from the files
// SearchEngines, Spiders and Worms by the configuration interpreter (through
// config_interpreter_hooks) and kept in the SearchEngineLists record of a
// globals record, each list under its own lock record there. Every
// compilation and release of a search engine's expression takes regex_lock.
#pragma once

#include <memory>
#include <vector>

#include "core/pithreads.h"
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

// The lists of one globals record (globals->search_engine_lists).
struct SearchEngineLists {
  LockRecord search_engines_lock, spiders_lock, worms_lock;
  std::vector<std::unique_ptr<SearchEngineEntry>> search_engines;  // guarded by search_engines_lock
  std::vector<AgentSubstringEntry> spiders;  // guarded by spiders_lock
  std::vector<AgentSubstringEntry> worms;    // guarded by worms_lock
};

// Installs the globals-record handlers of SearchEngineLists (start-up only,
// before the first globals record).
void install_search_engine_lists();
// The interpreter's entries (config_interpreter_hooks.add_search_engine and
// add_agent_substring): appended to ctx's globals record.
void add_search_engine_entry(thread_struct* ctx, const sstring& name, const sstring& substring,
                             const sstring& pattern);
void add_agent_substring_entry(thread_struct* ctx, bool spider, const sstring& name,
                               const sstring& substring);
