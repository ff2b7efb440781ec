// Loading the search-engine, spider and worm lists and finding rows in them.
// Each list loads under its own lock record with its loaded flag tested before
// and after taking it; compiling and releasing expressions holds regex_lock,
// while matching a compiled expression needs no lock.
#include "import/search_engine_lists.h"

#include <sys/stat.h>

#include <boost/cregex.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "config/read_config_file.h"
#include "core/builtin_data.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/post_config.h"

struct CompiledRegex {
  // Held by value, so regcompA fills it in place and its address stays fixed for the life of the
  // heap object that a row points to.
  boost::regex_tA regex;
};

// The lock covers regcompA alone. During a load the calling thread already holds the list's own
// lock, so the order is list lock first, then regex_lock; taking them the other way round could
// deadlock.
CompiledRegex* compile_search_engine_regex(thread_struct* ctx, const char* pattern) {
  CompiledRegex* compiled = new CompiledRegex;
  int failed;
  {
    MutexLockHolder hold(ctx, &process_record().regex_lock);
    failed = boost::regcompA(&compiled->regex, pattern, boost::REG_EXTENDED);
  }
  if (!failed) return compiled;
  // After a failed regcompA there is no compiled expression to give to regfreeA, so the holder is
  // deleted on its own.
  delete compiled;
  return nullptr;
}

SearchEngineEntry::SearchEngineEntry(const sstring& name, const sstring& url_substring,
                                     CompiledRegex* expression)
    : name(name), url_substring(url_substring), expression(expression) {}

// A destructor gets no ctx, so the lock is taken through main_context, which must therefore
// outlive every row. The expression must not be null; add_search_engine_entry returns before
// making a row when compiling fails.
SearchEngineEntry::~SearchEngineEntry() {
  {
    MutexLockHolder hold(main_context, &process_record().regex_lock);
    boost::regfreeA(&expression->regex);
  }
  delete expression;
}

// Reached from the interpreter while load_list holds the list's lock, so it takes no list lock
// itself. The error raised here stops load_list before it sets the loaded flag.
void add_search_engine_entry(thread_struct* ctx, const sstring& name, const sstring& substring,
                             const sstring& pattern) {
  CompiledRegex* expression = compile_search_engine_regex(ctx, pattern.c_str());
  if (!expression) {
    RAISE_ERROR(ctx, "{ERROR_COMPILING_SEARCH_ENGINE_REGEXP}", name, pattern);
    return;
  }
  // Rows are appended in file order, and their position is the row number that the matcher reports
  // later.
  search_engine_lists_of(ctx)->search_engines.push_back(
      std::make_unique<SearchEngineEntry>(name, substring, expression));
}

void add_agent_substring_entry(thread_struct* ctx, bool spider, const sstring& name,
                               const sstring& substring) {
  SearchEngineLists* lists = search_engine_lists_of(ctx);
  std::vector<AgentSubstringEntry>& list = spider ? lists->spiders : lists->worms;
  list.push_back(AgentSubstringEntry{name, substring});
}

static void make_search_engine_lists(globals_struct* globals) {
  globals->search_engine_lists = new SearchEngineLists;
}

// Deleting the record destroys its search-engine rows, each of which takes regex_lock, so the
// process record must still be usable at this point.
static void release_search_engine_lists(globals_struct* globals) {
  delete search_engine_lists_of(globals);
  globals->search_engine_lists = nullptr;
}

void install_search_engine_lists() {
  install_globals_record_handlers({make_search_engine_lists, release_search_engine_lists});
}

namespace {

// One of the three lists: its file, its built-in text, its interpreter mode,
// and where its loaded state lives in the lists record.
struct ListKind {
  const char* file_name;
  const char* builtin_name;
  ConfigMode mode;
  int SearchEngineLists::*loaded;
  LockRecord SearchEngineLists::*lock;
  ListIndex SearchEngineLists::*index;
};

const ListKind search_engine_kind{"SearchEngines", "lists/SearchEngines",
                                  CONFIG_MODE_SEARCH_ENGINES,
                                  &SearchEngineLists::search_engines_loaded,
                                  &SearchEngineLists::search_engines_lock,
                                  &SearchEngineLists::search_engine_index};
const ListKind spider_kind{"Spiders", "lists/Spiders", CONFIG_MODE_SPIDERS,
                           &SearchEngineLists::spiders_loaded, &SearchEngineLists::spiders_lock,
                           &SearchEngineLists::spider_index};
const ListKind worm_kind{"Worms", "lists/Worms", CONFIG_MODE_WORMS, &SearchEngineLists::worms_loaded,
                         &SearchEngineLists::worms_lock, &SearchEngineLists::worm_index};

// The kind is recognised by its address, so callers must pass one of the three constants; a copy
// would fall through to the worms.
void clear_rows(SearchEngineLists* lists, const ListKind& kind) {
  if (&kind == &search_engine_kind) lists->search_engines.clear();
  else if (&kind == &spider_kind) lists->spiders.clear();
  else lists->worms.clear();
}

// The views point into the rows' own strings, so the rows must not change until build has
// returned. Element i belongs to row i, which lets a match number index the row vector directly.
std::vector<std::string_view> row_substrings(SearchEngineLists* lists, const ListKind& kind) {
  std::vector<std::string_view> substrings;
  if (&kind == &search_engine_kind) {
    for (const auto& row : lists->search_engines)
      substrings.emplace_back(row->url_substring.c_str(), row->url_substring.size());
  } else {
    for (const AgentSubstringEntry& row : &kind == &spider_kind ? lists->spiders : lists->worms)
      substrings.emplace_back(row.substring.c_str(), row.substring.size());
  }
  return substrings;
}

// The stamp of the file at path; false when there is none.
bool file_stamp(const sstring& path, int64_t& mtime_ns, int64_t& size) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  // Whole seconds and the nanosecond part become one number: 5 s and 250 ns give 5000000250. Two
  // edits within the same second can thus still differ.
  mtime_ns = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  size = int64_t(info.st_size);
  return true;
}

sstring list_path(const ListKind& kind) {
  sstring path = get_log_analysis_info_dir();
  path += kind.file_name;
  return path;
}

// The acquire load pairs with the release store at the end of load_list: a thread that sees 1 also
// sees the finished rows and matcher, and may read them without the lock.
bool is_loaded(SearchEngineLists* lists, const ListKind& kind) {
  return __atomic_load_n(&(lists->*kind.loaded), __ATOMIC_ACQUIRE) != 0;
}

void load_list(thread_struct* ctx, const ListKind& kind) {
  SearchEngineLists* lists = search_engine_lists_of(ctx);
  if (is_loaded(lists, kind)) return;
  LockRecord* lock = &(lists->*kind.lock);  // a name the lock analysis can follow
  MutexLockHolder hold(ctx, lock);
  // Another thread may have finished the load while this one waited for the lock; loading again
  // would clear rows that it is already reading.
  if (is_loaded(lists, kind)) return;
  sstring path = list_path(kind);
  if (!file_exists(ctx, path.c_str())) {
    const BuiltinFile* builtin = find_builtin_file(kind.builtin_name);
    if (!builtin) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    create_file_with_text(ctx, path.c_str(), builtin->data);
    PROPAGATE(ctx);
  }
  ListIndex& index = lists->*kind.index;
  // The stamp is taken before the text is read. If the file is edited in between, the older stamp
  // is kept and forget_edited_list_files later sees a difference, which costs one extra load
  // instead of missing the edit.
  if (!file_stamp(path, index.file_mtime_ns, index.file_size)) {
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}", path, strerror(errno));
    return;
  }
  sstring text;
  read_file_into_string(ctx, text, path);
  PROPAGATE(ctx);
  // Rows can remain from a dropped list or from a load that failed halfway; without this they
  // would appear twice.
  clear_rows(lists, kind);
  run_config_chars(ctx, text.c_str(), path.c_str(), kind.mode);
  PROPAGATE(ctx);
  index.matcher.build(row_substrings(lists, kind));
  // Shared by all lists and globals records, which load under different locks, hence atomic. The
  // first load gets 1, so 0 means never loaded.
  static std::atomic<uint64_t> load_count{0};
  index.generation = ++load_count;
  // Must come last: from here on other threads skip the lock and use the rows, the matcher and the
  // generation.
  __atomic_store_n(&(lists->*kind.loaded), 1, __ATOMIC_RELEASE);
}

}  // namespace

void load_search_engines(thread_struct* ctx) { load_list(ctx, search_engine_kind); }
void load_spiders(thread_struct* ctx) { load_list(ctx, spider_kind); }
void load_worms(thread_struct* ctx) { load_list(ctx, worm_kind); }

void forget_edited_list_files(thread_struct* ctx) {
  SearchEngineLists* lists = search_engine_lists_of(ctx);
  for (const ListKind* kind : {&search_engine_kind, &spider_kind, &worm_kind}) {
    LockRecord* lock = &(lists->*kind->lock);
    MutexLockHolder hold(ctx, lock);
    if (!is_loaded(lists, *kind)) continue;
    const ListIndex& index = lists->*kind->index;
    int64_t mtime_ns, size;
    // Both values must agree for the list to stay. A vanished file gives no stamp, so its list is
    // dropped too and the next load writes the built-in text again.
    if (file_stamp(list_path(*kind), mtime_ns, size) && mtime_ns == index.file_mtime_ns &&
        size == index.file_size)
      continue;
    // Only the flag is cleared. The old rows stay in memory until the next load_list clears them,
    // and pointers to their names end there.
    __atomic_store_n(&(lists->*kind->loaded), 0, __ATOMIC_RELEASE);
  }
}

bool find_search_engine(thread_struct* ctx, const char* referrer, std::string& engine_name,
                        std::string& raw_phrase) {
  // Tested before loading, so referrers without a query never cause the list to be read.
  if (!strchr(referrer, '?')) return false;
  load_search_engines(ctx);
  PROPAGATE(ctx, false);
  SearchEngineLists* lists = search_engine_lists_of(ctx);
  // The cheap substring pass picks the rows whose expression is worth running.
  thread_local std::vector<uint8_t> candidates;
  // Sets one byte per row, so candidates has as many elements as there are rows; being
  // thread_local, it keeps its storage from one call to the next.
  lists->search_engine_index.matcher.all_matches(referrer, candidates);
  for (size_t row = 0; row < candidates.size(); ++row) {
    if (!candidates[row]) continue;
    const SearchEngineEntry& engine = *lists->search_engines[row];
    // Element 0 is the whole match and element 1 the first group, with offsets counted from the
    // start of referrer. A group at 30 to 35 gives a phrase of 5 bytes, still encoded as in the
    // URL; a group that took no part has offset -1.
    boost::regmatch_t groups[2];
    // Matching a compiled expression is safe from several threads at once;
    // only compiling takes regex_lock.
    int failed = boost::regexecA(&engine.expression->regex, referrer, 2, groups, 0);
    if (failed) continue;
    engine_name.assign(engine.name.c_str(), engine.name.size());
    if (groups[1].rm_so >= 0 && groups[1].rm_eo >= groups[1].rm_so)
      raw_phrase.assign(referrer + groups[1].rm_so, size_t(groups[1].rm_eo - groups[1].rm_so));
    else
      raw_phrase.clear();
    return true;
  }
  return false;
}

const sstring* find_spider(thread_struct* ctx, std::string_view agent) {
  load_spiders(ctx);
  PROPAGATE(ctx, nullptr);
  // The lowest row wins: if rows 2 and 5 both occur in the agent, row 2 is named.
  int row = search_engine_lists_of(ctx)->spider_index.matcher.first_match(agent);
  return row < 0 ? nullptr : &search_engine_lists_of(ctx)->spiders[row].name;
}

const sstring* find_worm(thread_struct* ctx, std::string_view page) {
  load_worms(ctx);
  PROPAGATE(ctx, nullptr);
  // Here the highest row wins, so with rows 2 and 5 both occurring row 5 is named; a later line in
  // the file overrides an earlier one.
  int row = search_engine_lists_of(ctx)->worm_index.matcher.last_match(page);
  return row < 0 ? nullptr : &search_engine_lists_of(ctx)->worms[row].name;
}

SearchEngineLists* search_engine_lists_of(thread_struct* ctx) { return ctx->globals->search_engine_lists; }
SearchEngineLists* search_engine_lists_of(globals_struct* globals) { return globals->search_engine_lists; }
