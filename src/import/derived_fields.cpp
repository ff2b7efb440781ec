// Derivers over field values, the per-run language texts in the globals record
// and the per-thread memory of analysed user agents (thread_local: owned by the
// thread, no lock; dropped when the spider list or the globals record changes,
// and when it grows past its limit).
#include "import/derived_fields.h"

#include <string>
#include <unordered_map>

#include "config/date_labels.h"
#include "config/language_module.h"
#include "core/date_compare.h"
#include "core/date_convert.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "import/derived_values.h"
#include "import/domain_names.h"
#include "import/search_engine_lists.h"
#include "import/user_agent.h"

namespace {

// Language keys of derived_field_texts, in DerivedFieldText order.
const char* const derived_text_keys[DERIVED_FIELD_TEXT_COUNT] = {
    "NO_SEARCH_ENGINE", "NO_SEARCH_PHRASE", "NO_FILE_TYPE", "NO_SPIDER", "NO_WORM", "SPIDER",
    "IP_ADDRESS", "SCREEN_DEPTH_DESCRIPTION_1", "SCREEN_DEPTH_DESCRIPTION_2",
    "SCREEN_DEPTH_DESCRIPTION_4", "SCREEN_DEPTH_DESCRIPTION_8", "SCREEN_DEPTH_DESCRIPTION_16",
    "SCREEN_DEPTH_DESCRIPTION_32", SCREEN_DEPTH_24_KEY};

// Distinct agents remembered per thread before the memory starts again: a
// log's agents are few, but a hostile log could make every line unique.
constexpr size_t MAX_REMEMBERED_AGENTS = 20000;

// Lets the memory be searched with a view of the agent, without a copy.
struct AgentHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

struct AgentMemory {
  const globals_struct* globals = nullptr;
  uint64_t spider_generation = 0;  // the spider list the entries were found with
  bool has_spider_field = false;
  std::unordered_map<std::string, AgentFieldValues, AgentHash, std::equal_to<>> agents;
};

std::string_view view_of(const sstring& text) { return {text.c_str(), size_t(text.size())}; }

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
    ctx->globals->search_engine_lists->derived_field_texts[i] = text;
  }
}

const sstring& derived_field_text(thread_struct* ctx, DerivedFieldText which) {
  return ctx->globals->search_engine_lists->derived_field_texts[which];
}

const AgentFieldValues* agent_field_values(thread_struct* ctx, std::string_view agent,
                                           bool has_spider_field) {
  load_spiders(ctx);
  PROPAGATE(ctx, nullptr);
  thread_local AgentMemory memory;
  const globals_struct* globals = ctx->globals;
  if (memory.globals != globals ||
      memory.spider_generation != globals->search_engine_lists->spider_index.generation ||
      memory.has_spider_field != has_spider_field ||
      memory.agents.size() >= MAX_REMEMBERED_AGENTS) {
    memory.agents.clear();
    memory.globals = globals;
    memory.spider_generation = globals->search_engine_lists->spider_index.generation;
    memory.has_spider_field = has_spider_field;
  }
  auto found = memory.agents.find(agent);
  if (found != memory.agents.end()) return &found->second;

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
  return &memory.agents.emplace(std::string(agent), std::move(values)).first->second;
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

bool worm_value(thread_struct* ctx, std::string_view page, std::string& worm, bool& is_worm) {
  const sstring* name = find_worm(ctx, page);
  PROPAGATE(ctx, false);
  is_worm = name != nullptr;
  worm.assign(view_of(name ? *name : derived_field_text(ctx, NO_WORM_TEXT)));
  return true;
}

void domain_description_value(thread_struct* ctx, std::string_view host, std::string& out) {
  if (!describe_host_domain(out, host, true, true, domain_texts(ctx))) out.assign("unknown");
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

void hour_of_day_value(thread_struct* ctx, std::string_view date_time, std::string& out) {
  int hour = hour_of_date_time(date_time);
  if (hour < 0) {
    sstring corrupt = get_language_text(ctx, "CORRUPT_DATE_TIME");
    out.assign(view_of(corrupt));
    return;
  }
  hour_of_day_text(out, hour);
}

namespace {

// The calendar day ("dd/Mon/yyyy") of a normalised date/time whose time of day
// is in range, so that the day alone names the weekday; empty for any other.
std::string_view calendar_day(const char* date_time) {
  std::string_view text(date_time);
  if (text.size() != 20 || text[11] != ' ' || hour_of_date_time(text) < 0) return {};
  for (size_t at : {15, 18})
    if (text[at] < '0' || text[at] > '5' || text[at + 1] < '0' || text[at + 1] > '9') return {};
  return text.substr(0, 11);
}

}  // namespace

void day_of_week_value(thread_struct* ctx, const char* date_time, std::string& out) {
  // Neighbouring lines are mostly of the same day: its weekday is remembered.
  thread_local std::string memo_day;
  thread_local int memo_weekday = 0;
  std::string_view day_text = calendar_day(date_time);
  if (day_text.empty() || day_text != memo_day) {
    int year, month, day, hour, minute, second;
    parse_date_text(ctx, date_time, year, month, day, hour, minute, second);
    PROPAGATE(ctx);
    const char* name = weekday_name_of_date(ctx, day, month, year);
    PROPAGATE(ctx);
    out.assign(name);
    if (day_text.empty()) return;
    int weekday = day_of_week(day, month, year);
    memo_day.assign(day_text);
    memo_weekday = weekday < 0 || weekday > 6 ? 0 : weekday;
    return;
  }
  const char* name = weekday_name(ctx, memo_weekday);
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
