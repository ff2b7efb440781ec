// The search-engine, spider and worm lists: the files SearchEngines, Spiders
// and Worms of LogAnalysisInfo (written from the built-in texts when missing),
// read by the configuration interpreter (through config_interpreter_hooks) in
// their list modes on first use and kept in the SearchEngineLists record of a
// globals record, each list under its own lock record there with its
// loaded flag and its substring matcher. After loading a list is only read; a
// list whose file was edited is dropped by forget_edited_list_files and read
// again on its next use. Every compilation, match and release of a search
// engine's expression takes regex_lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <memory>
#include <vector>

#include "core/pithreads.h"

#include "core/sstring.h"
#include "import/substring_matcher.h"

struct globals_struct;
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

constexpr int DERIVED_FIELD_TEXT_COUNT = 14;

// What a loaded list keeps beside its rows: the matcher over the rows'
// substrings and the stamp of the file as it was read.
struct ListIndex {
  SubstringMatcher matcher;
  int64_t file_mtime_ns = -1;
  int64_t file_size = -1;
  // Different for every load of any list in the process, so that what was
  // found with an older list can be told apart.
  uint64_t generation = 0;
};

// The lists of one globals record (search_engine_lists_of(globals)). A loaded
// flag is read without the lock (acquire) and set under it (release).
struct SearchEngineLists {
  LockRecord search_engines_lock, spiders_lock, worms_lock;
  std::vector<std::unique_ptr<SearchEngineEntry>> search_engines;  // guarded by search_engines_lock
  std::vector<AgentSubstringEntry> spiders;  // guarded by spiders_lock
  std::vector<AgentSubstringEntry> worms;    // guarded by worms_lock
  ListIndex search_engine_index;             // guarded by search_engines_lock
  ListIndex spider_index;                    // guarded by spiders_lock
  ListIndex worm_index;                      // guarded by worms_lock
  int search_engines_loaded = 0, spiders_loaded = 0, worms_loaded = 0;
  // The language texts of the derived fields (what a list that finds nothing
  // shows, and the others of derived_fields.h), looked up when log processing
  // starts and only read afterwards.
  sstring derived_field_texts[DERIVED_FIELD_TEXT_COUNT];
  // Which of them hold no "%" (the entry then need not look for one when it
  // takes them); written with them.
  bool plain_derived_field_texts[DERIVED_FIELD_TEXT_COUNT] = {};
};

// Installs the globals-record handlers of SearchEngineLists (start-up only,
// before the first globals record).
void install_search_engine_lists();

// The SearchEngineLists of ctx's (or globals') unit of work; null before its record
// is made.
SearchEngineLists* search_engine_lists_of(thread_struct* ctx);
SearchEngineLists* search_engine_lists_of(globals_struct* globals);
// The interpreter's entries (config_interpreter_hooks.add_search_engine and
// add_agent_substring): appended to ctx's globals record.
void add_search_engine_entry(thread_struct* ctx, const sstring& name, const sstring& substring,
                             const sstring& pattern);
void add_agent_substring_entry(thread_struct* ctx, bool spider, const sstring& name,
                               const sstring& substring);

// Load the list unless it is loaded (a second thread waits for the first
// load). A missing file is written from the built-in text first. Errors: the
// file cannot be written or read ({ERROR_CREATE_FILE}, {ERROR_READ_FILE}), a
// row without its substring or expression ({ERROR_MISSING_SEARCH_ENGINE_REGEXP},
// {ERROR_MISSING_SPIDER_SUBSTRING}, {ERROR_MISSING_WORM_SUBSTRING}), an
// expression that does not compile ({ERROR_COMPILING_SEARCH_ENGINE_REGEXP});
// the list then stays unloaded, so that the next use tries again.
void load_search_engines(thread_struct* ctx);
void load_spiders(thread_struct* ctx);
void load_worms(thread_struct* ctx);

// Drops every loaded list whose file changed (or vanished) since it was read,
// so that its next use reads it again. Call where no other thread uses the
// lists: at the start of log processing.
void forget_edited_list_files(thread_struct* ctx);

// The first search-engine row, in file order, whose substring occurs in the
// referrer URL and whose expression matches it: true with its name and the
// text of the expression's first group (empty when the group took no part).
// A URL without "?" matches nothing. False with the error pending when the
// list cannot be loaded.
bool find_search_engine(thread_struct* ctx, const char* referrer, std::string& engine_name,
                        std::string& raw_phrase);
// The name of the first spider row whose substring occurs in the agent, or
// null. Valid until the list is dropped (forget_edited_list_files). Null with
// the error pending when the list cannot be loaded.
const sstring* find_spider(thread_struct* ctx, std::string_view agent);
// The name of the last worm row whose substring occurs in the page, or null;
// lifetime and errors as find_spider.
const sstring* find_worm(thread_struct* ctx, std::string_view page);
