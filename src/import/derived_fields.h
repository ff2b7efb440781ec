// The derived log fields as the entry stage asks for them: each function takes
// the (normalised) value of the source field and gives the derived value or
// values, with the language texts of the derivers looked up once per run into
// the globals record's SearchEngineLists (derived_field_texts) and the values
// of agents, referrers, hosts and pages remembered per thread (the remembered_
// forms). Shared state: the globals record's texts
// (written by load_derived_field_texts before log processing starts, then
// only read) and the search-engine, spider and worm lists (their own locks).
// Values from log lines are data: they are never expanded as templates.
#pragma once

#include <string>
#include <string_view>

#include "core/sstring.h"

struct thread_struct;

// Indices into SearchEngineLists::derived_field_texts.
enum DerivedFieldText {
  NO_SEARCH_ENGINE_TEXT, NO_SEARCH_PHRASE_TEXT, NO_FILE_TYPE_TEXT, NO_SPIDER_TEXT,
  NO_WORM_TEXT, SPIDER_TEXT, IP_ADDRESS_TEXT, SCREEN_DEPTH_1_TEXT, SCREEN_DEPTH_2_TEXT,
  SCREEN_DEPTH_4_TEXT, SCREEN_DEPTH_8_TEXT, SCREEN_DEPTH_16_TEXT, SCREEN_DEPTH_32_TEXT,
  SCREEN_DEPTH_24_TEXT
};

// Looks up the derivers' language texts into ctx's globals record. Run once
// when log processing starts, before other threads use the texts. Errors: the
// language module cannot be loaded.
void load_derived_field_texts(thread_struct* ctx);
const sstring& derived_field_text(thread_struct* ctx, DerivedFieldText which);
// Whether that text holds no "%".
bool derived_field_text_is_plain(thread_struct* ctx, DerivedFieldText which);

// The derived values of a user agent. Remembered per thread for each distinct
// agent (a log holds few of them); valid until the next call on the thread.
struct AgentFieldValues {
  std::string spider;            // the spider's name or the NO_SPIDER text
  bool is_spider = false;
  std::string browser_name;      // as the analysis found them
  std::string browser_version;
  std::string operating_system;
  std::string web_browser;       // browser/version, or the SPIDER text for a spider
  std::string agent_summary;     // the value that replaces the agent field
  bool plain = false;            // spider, operating_system and web_browser hold no "%"
};
// has_spider_field: the profile has a spider field (only then is a spider's web
// browser the SPIDER text). Null with the error pending when the spider list
// cannot be loaded.
const AgentFieldValues* agent_field_values(thread_struct* ctx, std::string_view agent,
                                           bool has_spider_field);

// Search engine and search phrase of a referrer: the engine's name and the
// tidied phrase, or the NO_SEARCH_ENGINE and NO_SEARCH_PHRASE texts. False with
// the error pending when the list cannot be loaded.
bool search_engine_values(thread_struct* ctx, const char* referrer, std::string& engine,
                          std::string& phrase);
// search_engine_values as views, remembered per thread for each distinct
// referrer with a query (valid until the next call on the thread).
struct SearchEngineViews {
  std::string_view engine, phrase;
  bool plain = false;  // both are known to hold no "%"
};
bool remembered_search_engine(thread_struct* ctx, std::string_view referrer,
                              SearchEngineViews& out);
// The worm's name or the NO_WORM text; is_worm set on a match. False with the
// error pending when the list cannot be loaded.
bool worm_value(thread_struct* ctx, std::string_view page, std::string& worm, bool& is_worm);
// The domain description of a host ("Germany (de)", the IP_ADDRESS text for an
// IP number), "unknown" when it has none.
void domain_description_value(thread_struct* ctx, std::string_view host, std::string& out);
// worm_value and file_type_value as views, remembered per thread for the
// pages met last (valid until the next call on the thread). These and
// remembered_domain_description set plain, when given, to whether the value
// is known to hold no "%" (the entry then need not look for one).
std::string_view remembered_worm(thread_struct* ctx, std::string_view page, bool& is_worm,
                                 bool* plain = nullptr);
std::string_view remembered_file_type(thread_struct* ctx, std::string_view page,
                                      bool* plain = nullptr);
// domain_description_value, remembered per thread for the last host asked
// for (valid until the next call on the thread).
std::string_view remembered_domain_description(thread_struct* ctx, std::string_view host,
                                               bool* plain = nullptr);
// The description of a referrer's domain, "Unknown" when it has none.
void referrer_description_value(thread_struct* ctx, std::string_view referrer,
                                std::string& out);
// The file type of a page, or the NO_FILE_TYPE text.
void file_type_value(thread_struct* ctx, std::string_view page, std::string& out);
// Screen dimensions ("1024 x 768", "(-) x (-)") and depth text of a screen query
// (empty when the hit has none).
void screen_values(thread_struct* ctx, std::string_view screen_query, std::string& dimensions,
                   std::string& depth);
// Hour of day of a date/time value, or the CORRUPT_DATE_TIME text.
void hour_of_day_value(thread_struct* ctx, std::string_view date_time, std::string& out);
// The weekday name of a date/time value (WEEKDAY_1 ... WEEKDAY_7). Errors: the
// language module.
void day_of_week_value(thread_struct* ctx, const char* date_time, std::string& out);
// Both as views, for the entry stage (which copies them into the entry):
// valid until the next call on the thread or the end of ctx.
std::string_view hour_of_day_view(thread_struct* ctx, std::string_view date_time);
std::string_view day_of_week_view(thread_struct* ctx, std::string_view date_time);
// Day of year (from 0) and week of year of a date/time value, as decimal text.
void day_of_year_value(std::string_view date_time, std::string& out);
void week_of_year_value(std::string_view date_time, std::string& out);

// When the log-parsing debug category is on: "Found <field> field: <value>"
// through the MSG_FOUND_FIELD template, the name and value put in literally.
void write_found_field_debug(thread_struct* ctx, std::string_view field_name,
                             std::string_view value);
