// Derivers over field values, the per-run language texts in the globals record
// and the per-thread memories of derived values (agents, search engines of
// referrers, the last host's domain, worms and file types of pages, weekdays):
// thread_local, owned by the thread, no lock; each dropped when the list or
// globals record it was filled from changes, and when it grows past its limit.
#include "import/derived_fields.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "config/date_labels.h"
#include "config/language_module.h"
#include "core/date_compare.h"
#include "core/date_convert.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/thread_struct.h"
#include "database/value_memo.h"
#include "import/derived_values.h"
#include "import/domain_names.h"
#include "import/search_engine_lists.h"
#include "import/user_agent.h"

namespace {

bool holds_percent(std::string_view text) {
  return memchr(text.data(), '%', text.size()) != nullptr;
}

// Language keys of derived_field_texts, in DerivedFieldText order.
const char* const derived_text_keys[DERIVED_FIELD_TEXT_COUNT] = {
    "NO_SEARCH_ENGINE", "NO_SEARCH_PHRASE", "NO_FILE_TYPE", "NO_SPIDER", "NO_WORM", "SPIDER",
    "IP_ADDRESS", "SCREEN_DEPTH_DESCRIPTION_1", "SCREEN_DEPTH_DESCRIPTION_2",
    "SCREEN_DEPTH_DESCRIPTION_4", "SCREEN_DEPTH_DESCRIPTION_8", "SCREEN_DEPTH_DESCRIPTION_16",
    "SCREEN_DEPTH_DESCRIPTION_32", SCREEN_DEPTH_24_KEY};

// Distinct texts (agents, referrers) remembered per thread and kind before the
// memory starts again: a log's agents and referrers are few, but a hostile log
// could make every line unique.
constexpr size_t MAX_REMEMBERED_TEXTS = 20000;

uint64_t load_bytes(const char* p, size_t n) {
  uint64_t word = 0;
  memcpy(&word, p, n);
  return word;
}

// The two halves of the 128-bit product of a and b folded together with both
// factors: a zero factor does not wipe out the other (no text collides with
// another just by holding the constant that makes a factor zero).
uint64_t folded_product(uint64_t a, uint64_t b) {
  unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return (uint64_t(product) ^ a) ^ (uint64_t(product >> 64) ^ b);
}

// A hash of a whole text, 16 bytes at a time in one multiplication (agents
// are long, and every line asks for one). The last bytes are read as whole
// words that may overlap the ones before, never as bytes copied one by one.
uint64_t text_hash(std::string_view text) {
  constexpr uint64_t K0 = 0xa0761d6478bd642full, K1 = 0xe7037ed1a0b428dbull,
                     K2 = 0x8ebc6af09c88c6e3ull;
  const char* p = text.data();
  size_t n = text.size();
  uint64_t h = K0 ^ n;
  size_t i = 0;
  for (; i + 16 < n; i += 16) h = folded_product(load_bytes(p + i, 8) ^ K1, load_bytes(p + i + 8, 8) ^ h);
  uint64_t a = 0, b = 0;
  if (n >= 16) {
    a = load_bytes(p + n - 16, 8);
    b = load_bytes(p + n - 8, 8);
  } else if (n >= 8) {
    a = load_bytes(p, 8);
    b = load_bytes(p + n - 8, 8);
  } else if (n >= 4) {
    a = load_bytes(p, 4);
    b = load_bytes(p + n - 4, 4);
  } else if (n > 0) {
    a = uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << 8 | uint64_t(uint8_t(p[n - 1])) << 16;
  }
  return folded_product(folded_product(a ^ K1, b ^ h) ^ K2, h ^ K1);
}

// What remembered values were found with: globals record, list generation, a
// flag of the caller's.
struct MemoryStamp {
  const globals_struct* globals = nullptr;
  uint64_t generation = 0;
  bool flag = false;
  bool operator==(const MemoryStamp&) const = default;
};

// Values derived from a text, remembered by one thread for each distinct text:
// open addressing with linear probes over a power-of-two table of entry
// numbers (no division per look-up), growing with the entries; entries keep
// their place (a deque) until the memory is cleared. Neighbouring lines often
// repeat a text (one visitor's hits, or two visitors' hits interleaved), so
// the two entries found last are compared before anything is hashed. A memory
// whose stamp differs from the caller's, or that grew past its limit, starts
// again.
template <typename Values>
class TextMemory {
 public:
  using Stamp = MemoryStamp;

  // Clears the memory unless it was filled under stamp and has room.
  void prepare(const Stamp& stamp) {
    if (stamp == current && count < MAX_REMEMBERED_TEXTS) return;
    entries.clear();
    count = 0;
    slots.assign(slots.size(), EMPTY);
    last = before_last = nullptr;
    current = stamp;
  }
  // The values of text, or null (then add may follow for the same text).
  const Values* find(std::string_view text) {
    if (last && last->text == text) return &last->values;
    if (before_last && before_last->text == text) {
      std::swap(last, before_last);
      return &last->values;
    }
    hash = text_hash(text);
    if (slots.empty()) return nullptr;
    for (size_t at = hash & (slots.size() - 1);; at = (at + 1) & (slots.size() - 1)) {
      if (slots[at] == EMPTY) return nullptr;
      const Entry& entry = entries[size_t(slots[at])];
      if (entry.hash == hash && entry.text == text) {
        before_last = last;
        last = &entry;
        return &entry.values;
      }
    }
  }
  // text is not in the memory: find just failed for it.
  const Values* add(std::string_view text, Values&& values) {
    if ((count + 1) * 2 > slots.size()) grow();
    entries.push_back(Entry{hash, std::string(text), std::move(values)});
    count++;
    place(int32_t(count - 1));
    before_last = last;
    last = &entries.back();
    return &last->values;
  }

 private:
  static constexpr int32_t EMPTY = -1;
  struct Entry {
    uint64_t hash;
    std::string text;
    Values values;
  };
  Stamp current;
  std::deque<Entry> entries;
  size_t count = 0;  // entries.size(), which a deque computes
  std::vector<int32_t> slots;
  const Entry* last = nullptr;         // the entry found or added last
  const Entry* before_last = nullptr;  // the one before it, or null
  uint64_t hash = 0;  // of the text find looked for last

  void place(int32_t number) {
    size_t at = entries[size_t(number)].hash & (slots.size() - 1);
    while (slots[at] != EMPTY) at = (at + 1) & (slots.size() - 1);
    slots[at] = number;
  }
  void grow() {
    slots.assign(slots.empty() ? 256 : slots.size() * 2, EMPTY);
    for (size_t i = 0; i < count; ++i) place(int32_t(i));
  }
};

// Values derived from short texts (pages), remembered by one thread in a
// fixed table: the text's hash picks a place, which keeps one text of up to
// LONGEST bytes and its value and is overwritten on a miss. Nothing is
// allocated per line, so a log whose pages are all different pays only the
// look-up; a log's usual pages are found without the derivation. The place
// found last is compared before anything is hashed: the derivers of one line
// ask for the same page in turn. Cleared when the stamp differs from the
// caller's.
template <typename Value>
class ShortTextCache {
 public:
  static constexpr size_t PLACES = 512;
  static constexpr size_t LONGEST = 63;

  void prepare(const MemoryStamp& stamp) {
    if (stamp == current && !places.empty()) return;
    // Made on first use (on the heap, not in every thread's own storage).
    places.assign(PLACES, Place());
    last = nullptr;
    current = stamp;
  }
  // The value of text, or null (then store may follow for the same text).
  // Always inlined: most look-ups end at the place found last.
  [[gnu::always_inline]] Value* find(std::string_view text) {
    if (text.size() > LONGEST) {
      missed = nullptr;
      return nullptr;
    }
    if (last && last->length == text.size() && same_bytes(last->text, text.data(), text.size()))
      return &last->value;
    uint64_t hash = text_hash(text);
    Place& place = places[hash & (PLACES - 1)];
    if (place.length == text.size() && place.hash == hash &&
        same_bytes(place.text, text.data(), text.size())) {
      last = &place;
      return &place.value;
    }
    missed = &place;
    missed_hash = hash;
    return nullptr;
  }
  // Keeps value for text, which find just missed; the value kept (or a copy
  // of value, valid until the next store, for a text too long to keep).
  Value* store(std::string_view text, const Value& value) {
    if (!missed) {
      unkept = value;
      return &unkept;
    }
    missed->hash = missed_hash;
    memcpy(missed->text, text.data(), text.size());
    missed->length = uint32_t(text.size());
    missed->value = value;
    last = missed;
    return &missed->value;
  }

 private:
  static constexpr uint32_t EMPTY = ~0u;
  struct Place {
    uint64_t hash = 0;
    uint32_t length = EMPTY;
    char text[LONGEST];
    Value value;
  };
  MemoryStamp current;
  std::vector<Place> places;
  Place* last = nullptr;
  Place* missed = nullptr;
  uint64_t missed_hash = 0;
  Value unkept{};
};

std::string_view view_of(const sstring& text) { return {text.c_str(), size_t(text.size())}; }

// Whether a list is loaded, its flag read as load_list reads it: the lists are
// asked for on every line, and a loaded one then costs no call.
bool list_loaded(const int& loaded) { return __atomic_load_n(&loaded, __ATOMIC_ACQUIRE) != 0; }

DomainDescriptionTexts domain_texts(thread_struct* ctx) {
  // NO_REFERRER and NOT_AN_URL are looked up once per thread.
  thread_local const globals_struct* looked_up_for = nullptr;
  thread_local sstring no_referrer, not_an_url;
  if (looked_up_for != ctx->globals) {
    no_referrer = get_language_text(ctx, "NO_REFERRER");
    not_an_url = get_language_text(ctx, "NOT_AN_URL");
    looked_up_for = ctx->globals;
  }
  return {view_of(derived_field_text(ctx, IP_ADDRESS_TEXT)), view_of(no_referrer),
          view_of(not_an_url)};
}

}  // namespace

void load_derived_field_texts(thread_struct* ctx) {
  for (int i = 0; i < DERIVED_FIELD_TEXT_COUNT; ++i) {
    sstring text = get_language_text(ctx, derived_text_keys[i]);
    PROPAGATE(ctx);
    SearchEngineLists* lists = search_engine_lists_of(ctx);
    lists->derived_field_texts[i] = text;
    lists->plain_derived_field_texts[i] = !holds_percent(view_of(text));
  }
}

bool derived_field_text_is_plain(thread_struct* ctx, DerivedFieldText which) {
  return search_engine_lists_of(ctx)->plain_derived_field_texts[which];
}

const sstring& derived_field_text(thread_struct* ctx, DerivedFieldText which) {
  return search_engine_lists_of(ctx)->derived_field_texts[which];
}

const AgentFieldValues* agent_field_values(thread_struct* ctx, std::string_view agent,
                                           bool has_spider_field) {
  SearchEngineLists* lists = search_engine_lists_of(ctx);
  if (!list_loaded(lists->spiders_loaded)) {
    load_spiders(ctx);
    PROPAGATE(ctx, nullptr);
  }
  thread_local TextMemory<AgentFieldValues> memory;
  memory.prepare({ctx->globals, lists->spider_index.generation, has_spider_field});
  if (const AgentFieldValues* found = memory.find(agent)) return found;

  AgentFieldValues values;
  const sstring* spider = find_spider(ctx, agent);
  PROPAGATE(ctx, nullptr);
  values.is_spider = spider != nullptr;
  values.spider.assign(view_of(spider ? *spider : derived_field_text(ctx, NO_SPIDER_TEXT)));
  std::string analysed(agent);
  UserAgentAnalysis analysis = analyze_user_agent(analysed);
  values.browser_name.assign(analysis.browser);
  values.browser_version.assign(analysis.version);
  values.operating_system.assign(analysis.operating_system);
  user_agent_summary(values.agent_summary, analysis, analysed);
  if (has_spider_field && values.is_spider) {
    values.web_browser.assign(view_of(derived_field_text(ctx, SPIDER_TEXT)));
  } else {
    values.web_browser = values.browser_name;
    values.web_browser.push_back('/');
    values.web_browser.append(values.browser_version);
  }
  values.plain = !holds_percent(values.spider) && !holds_percent(values.operating_system) &&
                 !holds_percent(values.web_browser);
  return memory.add(agent, std::move(values));
}

bool search_engine_values(thread_struct* ctx, const char* referrer, std::string& engine,
                          std::string& phrase) {
  std::string raw_phrase;
  bool found = find_search_engine(ctx, referrer, engine, raw_phrase);
  PROPAGATE(ctx, false);
  if (found) {
    clean_search_phrase(phrase, raw_phrase);
  } else {
    engine.assign(view_of(derived_field_text(ctx, NO_SEARCH_ENGINE_TEXT)));
    phrase.assign(view_of(derived_field_text(ctx, NO_SEARCH_PHRASE_TEXT)));
  }
  return true;
}

bool remembered_search_engine(thread_struct* ctx, std::string_view referrer,
                              SearchEngineViews& out) {
  // Only a referrer with a query can name an engine: the others need neither
  // the list nor the memory.
  if (referrer.find('?') == std::string_view::npos) {
    out.engine = view_of(derived_field_text(ctx, NO_SEARCH_ENGINE_TEXT));
    out.phrase = view_of(derived_field_text(ctx, NO_SEARCH_PHRASE_TEXT));
    out.plain = derived_field_text_is_plain(ctx, NO_SEARCH_ENGINE_TEXT) &&
                derived_field_text_is_plain(ctx, NO_SEARCH_PHRASE_TEXT);
    return true;
  }
  SearchEngineLists* lists = search_engine_lists_of(ctx);
  if (!list_loaded(lists->search_engines_loaded)) {
    load_search_engines(ctx);
    PROPAGATE(ctx, false);
  }
  struct Found {
    std::string engine, phrase;
    bool plain;
  };
  thread_local TextMemory<Found> memory;
  memory.prepare({ctx->globals, lists->search_engine_index.generation});
  const Found* found = memory.find(referrer);
  if (!found) {
    // The expressions read a terminated text.
    thread_local std::string terminated;
    terminated.assign(referrer);
    Found values;
    if (!search_engine_values(ctx, terminated.c_str(), values.engine, values.phrase)) return false;
    values.plain = !holds_percent(values.engine) && !holds_percent(values.phrase);
    found = memory.add(referrer, std::move(values));
  }
  out.engine = found->engine;
  out.phrase = found->phrase;
  out.plain = found->plain;
  return true;
}

bool worm_value(thread_struct* ctx, std::string_view page, std::string& worm, bool& is_worm) {
  const sstring* name = find_worm(ctx, page);
  PROPAGATE(ctx, false);
  is_worm = name != nullptr;
  worm.assign(view_of(name ? *name : derived_field_text(ctx, NO_WORM_TEXT)));
  return true;
}

namespace {

// What a page derives to: its worm and its file type, each found when first
// asked for. One memory for both, so that the page a line's worm was looked
// up for is found again for its file type without a second hash.
struct PageValues {
  // The worm list's generation the worm was found with (0: not looked up).
  uint64_t worm_generation = 0;
  const sstring* worm = nullptr;  // null: no worm
  bool type_known = false;
  bool has_type = false;
  // A file type is at most six characters: it is kept in the place itself.
  unsigned char type_length = 0;
  char type[6] = {};
};

// Always inlined into its two callers: on most lines it answers from the
// place found last, and a call cost a third of that.
[[gnu::always_inline]] inline PageValues& remembered_page(thread_struct* ctx,
                                                          std::string_view page) {
  thread_local ShortTextCache<PageValues> cache;
  cache.prepare({ctx->globals});
  PageValues* found = cache.find(page);
  return found ? *found : *cache.store(page, PageValues());
}

}  // namespace

std::string_view remembered_worm(thread_struct* ctx, std::string_view page, bool& is_worm,
                                 bool* plain) {
  SearchEngineLists* lists = search_engine_lists_of(ctx);
  if (!list_loaded(lists->worms_loaded)) {
    load_worms(ctx);
    PROPAGATE(ctx, std::string_view());
  }
  uint64_t generation = lists->worm_index.generation;
  PageValues& values = remembered_page(ctx, page);
  if (values.worm_generation != generation) {
    const sstring* name = find_worm(ctx, page);
    PROPAGATE(ctx, std::string_view());
    values.worm = name;
    values.worm_generation = generation;
  }
  is_worm = values.worm != nullptr;
  if (plain) *plain = !is_worm && derived_field_text_is_plain(ctx, NO_WORM_TEXT);
  return view_of(is_worm ? *values.worm : derived_field_text(ctx, NO_WORM_TEXT));
}

std::string_view remembered_file_type(thread_struct* ctx, std::string_view page, bool* plain) {
  PageValues& values = remembered_page(ctx, page);
  if (!values.type_known) {
    thread_local std::string extension;
    values.has_type = file_type_of_page(extension, page) && extension.size() <= sizeof values.type;
    if (values.has_type) {
      values.type_length = static_cast<unsigned char>(extension.size());
      memcpy(values.type, extension.data(), extension.size());
    }
    values.type_known = true;
  }
  if (!values.has_type) {
    if (plain) *plain = derived_field_text_is_plain(ctx, NO_FILE_TYPE_TEXT);
    return view_of(derived_field_text(ctx, NO_FILE_TYPE_TEXT));
  }
  if (plain) *plain = true;  // letters and digits
  return std::string_view(values.type, values.type_length);
}

void domain_description_value(thread_struct* ctx, std::string_view host, std::string& out) {
  if (!describe_host_domain(out, host, true, true, domain_texts(ctx))) out.assign("unknown");
}

std::string_view remembered_domain_description(thread_struct* ctx, std::string_view host,
                                               bool* plain) {
  // Only the last host: a log's hosts are many, and one not met just before
  // is described faster than it would be found in a memory of them all.
  thread_local const globals_struct* globals = nullptr;
  thread_local std::string last_host, description;
  thread_local bool last_is_ip = false;  // then the description is the IP_ADDRESS text
  thread_local bool description_plain = false;
  // Compared in line: hosts are short, and most lines have a host other than
  // the line before.
  if (globals != ctx->globals || host.size() != last_host.size() ||
      !same_bytes(last_host.data(), host.data(), host.size())) {
    globals = nullptr;  // until the description is made
    // Most hosts of a log are IP numbers, which all have one description.
    last_is_ip = is_ip_number_host(host);
    if (!last_is_ip) {
      domain_description_value(ctx, host, description);
      description_plain = !holds_percent(description);
    }
    last_host.assign(host);
    globals = ctx->globals;
  }
  if (plain)
    *plain = last_is_ip ? derived_field_text_is_plain(ctx, IP_ADDRESS_TEXT) : description_plain;
  if (last_is_ip) return view_of(derived_field_text(ctx, IP_ADDRESS_TEXT));
  return description;
}

void referrer_description_value(thread_struct* ctx, std::string_view referrer,
                                std::string& out) {
  if (!describe_referrer(out, referrer, domain_texts(ctx))) out.assign("Unknown");
}

void file_type_value(thread_struct* ctx, std::string_view page, std::string& out) {
  if (!file_type_of_page(out, page)) out.assign(view_of(derived_field_text(ctx, NO_FILE_TYPE_TEXT)));
}

void screen_values(thread_struct* ctx, std::string_view screen_query, std::string& dimensions,
                   std::string& depth) {
  ScreenValues values = parse_screen_query(screen_query);
  dimensions = values.width + " x " + values.height;
  const char* key = screen_depth_text_key(values.depth);
  if (!key) {
    depth = values.depth;
    return;
  }
  for (int i = SCREEN_DEPTH_1_TEXT; i <= SCREEN_DEPTH_24_TEXT; ++i) {
    if (std::string_view(derived_text_keys[i]) == key) {
      depth.assign(view_of(derived_field_text(ctx, DerivedFieldText(i))));
      return;
    }
  }
}

std::string_view hour_of_day_view(thread_struct* ctx, std::string_view date_time) {
  int hour = hour_of_date_time(date_time);
  if (hour >= 0) return hour_of_day_label(hour);
  thread_local sstring corrupt;
  corrupt = get_language_text(ctx, "CORRUPT_DATE_TIME");
  return view_of(corrupt);
}

void hour_of_day_value(thread_struct* ctx, std::string_view date_time, std::string& out) {
  out.assign(hour_of_day_view(ctx, date_time));
}

namespace {

// The weekday comes from the day, month and year alone, which parse_date_text
// reads from the first 11 characters ("dd/Mon/yyyy"): a text of at least
// DAY_LENGTH characters is answered by its first DAY_LENGTH, whatever follows.
constexpr size_t DAY_LENGTH = DATE_HOUR_AT;

// The weekday of the day seen last, keyed by the first DAY_LENGTH characters
// (plain data: no construction on the thread's first use, no guard after).
// Neighbouring lines are mostly of the same day.
struct DayMemo {
  char day[DAY_LENGTH];
  bool valid;
  int weekday;
};
thread_local DayMemo day_memo;

// day_of_week_view of a day the memo does not hold: parsed, and remembered
// when rememberable. Out of line: the memo's check stays small.
[[gnu::noinline]] std::string_view weekday_of_new_day(thread_struct* ctx, std::string_view date_time,
                                                      bool rememberable) {
  // The date parser reads a terminated text.
  std::string terminated(date_time);
  int year, month, day, hour, minute, second;
  parse_date_text(ctx, terminated.c_str(), year, month, day, hour, minute, second);
  PROPAGATE(ctx, std::string_view());
  const char* name = weekday_name_of_date(ctx, day, month, year);
  PROPAGATE(ctx, std::string_view());
  if (!rememberable) return name;
  int weekday = day_of_week(day, month, year);
  DayMemo& memo = day_memo;
  memcpy(memo.day, date_time.data(), DAY_LENGTH);
  memo.weekday = weekday < 0 || weekday > 6 ? 0 : weekday;
  memo.valid = true;
  return name;
}

}  // namespace

std::string_view day_of_week_view(thread_struct* ctx, std::string_view date_time) {
  DayMemo& memo = day_memo;
  bool rememberable = date_time.size() >= DAY_LENGTH;
  if (!rememberable || !memo.valid || !same_bytes(memo.day, date_time.data(), DAY_LENGTH))
    return weekday_of_new_day(ctx, date_time, rememberable);
  // The context's names, once weekday_name has read them, with their lengths.
  const sstring& known = ctx->weekday_names[memo.weekday];
  if (!known.empty()) return view_of(known);
  const char* name = weekday_name(ctx, memo.weekday);
  PROPAGATE(ctx, std::string_view());
  return name;
}

void day_of_week_value(thread_struct* ctx, const char* date_time, std::string& out) {
  std::string_view name = day_of_week_view(ctx, std::string_view(date_time));
  PROPAGATE(ctx);
  out.assign(name);
}

void day_of_year_value(std::string_view date_time, std::string& out) {
  out = std::to_string(day_of_year_of_date_time(date_time));
}

void week_of_year_value(std::string_view date_time, std::string& out) {
  out = std::to_string(day_of_year_of_date_time(date_time) / 7);
}

void write_found_field_debug(thread_struct* ctx, std::string_view field_name,
                             std::string_view value) {
  if (!debug_stream(ctx, DEBUG_LOG_PARSING)) return;
  sstring message_template = get_language_text(ctx, "MSG_FOUND_FIELD");
  std::string line;
  found_field_line(line, view_of(message_template), field_name, value);
  line.push_back('\n');
  write_debug_line(ctx, DEBUG_LOG_PARSING, line.c_str());
}
