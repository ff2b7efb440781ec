// session_information: the sessions of a report page, made from the raw
// session files and kept in the field model. See session_information.h; the
// file layout is described in database/raw_session_data.h.
#include "reports/session_information.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_struct.h"
#include "config/text_expander.h"
#include "config/database_settings.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "database/raw_session_data.h"
#include "database/raw_session_reader.h"
#include "database/subitems.h"

namespace {

// A raw record as read, before the hits are cut into sessions.
struct RawHit {
  int32_t visitor;
  int64_t time;
  int32_t page;
};

// What a build needs besides the record it fills.
struct Build {
  thread_struct* ctx;
  SessionInfo& info;
  double memory_limit;
  int page_field, visitor_field, date_field;
  int page_items, visitor_items;
  // Elements booked for raw hits, hits and sessions (see push_booked).
  size_t raw_booked = 0, hits_booked = 0, sessions_booked = 0;
  // The hits of the files on admitted pages and visitors, read or counted.
  uint64_t hits_admitted = 0;
};

void book(SessionInfo& info, int64_t bytes) {
  info.booked = uint64_t(int64_t(info.booked) + bytes);
  if (bytes >= 0)
    info.memory->fetch_add(uint64_t(bytes));
  else
    info.memory->fetch_sub(uint64_t(-bytes));
}

// Whether the session memory is over its limit; marks the information when
// its own bookings alone are (every build with its key would run out).
bool over_limit(const Build& build) {
  if (double(build.info.memory->load()) <= build.memory_limit) return false;
  build.info.exceeded_alone = double(build.info.booked) > build.memory_limit;
  return true;
}

// Appends x; false when the session memory is now over its limit (x is
// appended all the same). The memory booked for v (booked elements) is what v
// would hold had it grown by doubling from empty, one push at a time, however
// it was sized in advance: the memory runs out at the same hit, and an array
// sized from the records the files state is never copied as it grows.
template <typename T>
bool push_booked(Build& build, std::vector<T>& v, size_t& booked, const T& x) {
  v.push_back(x);
  if (v.size() <= booked) return true;
  size_t grown = booked ? 2 * booked : 1;
  book(build.info, int64_t(grown - booked) * int64_t(sizeof(T)));
  booked = grown;
  return !over_limit(build);
}

template <typename T>
void free_booked(SessionInfo& info, std::vector<T>& v, size_t& booked) {
  book(info, -int64_t(booked * sizeof(T)));
  booked = 0;
  std::vector<T>().swap(v);
}

// The most elements of T the session memory limit lets a build book.
template <typename T>
size_t elements_within(const Build& build) {
  return size_t(std::min(std::max(build.memory_limit, 0.0) / double(sizeof(T)), 1e9)) + 1;
}

// 1 at every item of field that page's limit admits (its items and all items
// below them), over items 0..count.
std::vector<uint8_t> item_mask(thread_struct* ctx, PageDescriptor* page, int field, int count) {
  std::vector<uint8_t> mask(size_t(count) + 1, 0);
  const FieldLimit* limit = page->field_limit(field);
  bool limited = limit->is_limited(true);
  PROPAGATE(ctx, mask);
  if (!limited) {
    std::fill(mask.begin(), mask.end(), 1);
    return mask;
  }
  std::vector<int> pending;
  for (unsigned item : limit->items)
    if (item <= unsigned(count)) pending.push_back(int(item));
  while (!pending.empty()) {
    int item = pending.back();
    pending.pop_back();
    if (mask[size_t(item)]) continue;
    mask[size_t(item)] = 1;
    for (int child : subitems_of(ctx, field, item))
      if (child > 0 && child <= count && !mask[size_t(child)]) pending.push_back(child);
    PROPAGATE(ctx, mask);
  }
  return mask;
}

// The raw file bytes of the records that still fit in the session memory
// beside what is booked: a file that states no more is decompressed whole.
uint64_t bytes_that_fit(const Build& build, const std::vector<RawHit>& raw) {
  double room = build.memory_limit - double(build.info.memory->load());
  double records = std::max(0.0, room) / double(sizeof(RawHit)) + double(build.raw_booked - raw.size());
  return uint64_t(std::min(records, 1e15) * 12);
}

// Reads the records of the date items the page admits into raw, keeping hits
// on admitted pages by known visitors. False when the session memory ran
// out (raw holds what was read).
bool read_raw_session_data(Build& build, PageDescriptor* page, std::vector<RawHit>& raw) {
  thread_struct* ctx = build.ctx;
  std::vector<uint8_t> pages = item_mask(ctx, page, build.page_field, build.page_items);
  PROPAGATE(ctx, true);
  int date_items = item_count(ctx, build.date_field);
  std::vector<uint8_t> dates = item_mask(ctx, page, build.date_field, date_items);
  PROPAGATE(ctx, true);
  std::string folder = std::string(field_model_of(ctx)->database_directory.c_str()) + "RawSessionData/";
  uint64_t stated = 0;
  for (int n = 1; n <= date_items; n++)
    if (dates[size_t(n)]) stated += raw_session_file_stated_bytes((folder + std::to_string(n)).c_str());
  raw.reserve(std::min(size_t(stated / 12), elements_within<RawHit>(build)));
  // Once the memory ran out the hits are only counted, so that the notice
  // can say how much a whole build would need.
  bool ran_out = false;
  RawSessionTaker take = [&](const RawSessionRecord* records, size_t count) {
    for (const RawSessionRecord* record = records; record < records + count; record++) {
      // Past 2^63 seconds is no time: a damaged record.
      if (record->seconds > uint64_t(INT64_MAX)) continue;
      RawHit hit{int32_t(record->visitor), int64_t(record->seconds), int32_t(record->page)};
      // Items 0 and 1 (none and the root) are no page or visitor of a hit.
      if (hit.page < 2 || hit.page > build.page_items || !pages[size_t(hit.page)]) continue;
      if (hit.visitor < 2 || hit.visitor > build.visitor_items) continue;
      build.hits_admitted++;
      if (ran_out) continue;
      if (raw.empty() || hit.time < build.info.earliest_time) build.info.earliest_time = hit.time;
      if (raw.empty() || hit.time > build.info.latest_time) build.info.latest_time = hit.time;
      if (!push_booked(build, raw, build.raw_booked, hit)) ran_out = true;
    }
    return true;
  };
  for (int n = 1; n <= date_items; n++) {
    // A missing file holds no sessions; a damaged one counts up to its damage.
    // Counting decompresses piece by piece: it keeps nothing.
    uint64_t whole_bytes = ran_out ? 0 : bytes_that_fit(build, raw);
    if (dates[size_t(n)]) read_raw_session_file((folder + std::to_string(n)).c_str(), whole_bytes, take);
  }
  return !ran_out;
}

// What push_booked books for n elements of T: the doubling from empty.
template <typename T>
uint64_t booked_for(uint64_t n) {
  uint64_t elements = 0;
  while (elements < n) elements = elements ? 2 * elements : 1;
  return elements * sizeof(T);
}

// The bytes a whole build of the admitted hits books at its peak, the end of
// the split: the raw hits, the page and visitor marks, the session hits and
// the sessions. Every hit may begin a session, so the figure may be above
// what the build needs, never below it.
uint64_t memory_needed(const Build& build) {
  uint64_t hits = build.hits_admitted;
  return booked_for<RawHit>(hits) + uint64_t(build.page_items + 1) + uint64_t(build.visitor_items + 1) +
         booked_for<SessionHit>(hits) + booked_for<Session>(hits);
}

// Sorts raw by visitor, then time; hits of one second keep the order they
// were read in. A counting sort by visitor (stable, linear in the hits and
// the visitors), then each visitor's hits by time: they are few, and mostly
// in order already. (One comparison sort of all the hits took longer than
// reading them.) Every hit's visitor is at most visitor_items.
void sort_hits(std::vector<RawHit>& raw, int visitor_items) {
  std::vector<size_t> starts(size_t(visitor_items) + 2, 0);
  for (const RawHit& hit : raw) starts[size_t(hit.visitor) + 1]++;
  for (size_t v = 1; v < starts.size(); v++) starts[v] += starts[v - 1];
  std::vector<size_t> next(starts.begin(), starts.end() - 1);
  std::vector<RawHit> sorted(raw.size());
  for (const RawHit& hit : raw) sorted[next[size_t(hit.visitor)]++] = hit;
  raw.swap(sorted);
  auto by_time = [](const RawHit& a, const RawHit& b) { return a.time < b.time; };
  for (size_t v = 0; v + 1 < starts.size(); v++) {
    auto first = raw.begin() + ptrdiff_t(starts[v]), last = raw.begin() + ptrdiff_t(starts[v + 1]);
    if (!std::is_sorted(first, last, by_time)) std::stable_sort(first, last, by_time);
  }
}

// Closes the last session of info: dropped when it lasted longer than the
// longest session kept.
void close_session(SessionInfo& info, long long max_duration) {
  if (info.sessions.empty()) return;
  const Session& last = info.sessions.back();
  long long span = (long long)info.last_hit(last).time - info.first_hit(last).time;
  if (span <= max_duration) return;
  info.hits.resize(last.first);
  info.sessions.pop_back();
}

// Cuts raw (sorted by visitor, then time) into sessions; with only_visitor
// above 0, only that visitor's. False when the session memory ran out.
bool split_sessions(Build& build, const std::vector<RawHit>& raw, int only_visitor) {
  SessionInfo& info = build.info;
  const config_struct* config = build.ctx->config;
  long long timeout = config->session_timeout, max_duration = config->max_session_duration;
  info.pages_seen.assign(size_t(build.page_items) + 1, 0);
  info.visitors_seen.assign(size_t(build.visitor_items) + 1, 0);
  book(info, int64_t(info.pages_seen.capacity() + info.visitors_seen.capacity()));
  if (only_visitor == 0) info.hits.reserve(std::min(raw.size(), elements_within<SessionHit>(build)));
  for (size_t begin = 0; begin < raw.size();) {
    int32_t visitor = raw[begin].visitor;
    size_t end = begin;
    while (end < raw.size() && raw[end].visitor == visitor) end++;
    if (only_visitor > 0 && visitor != only_visitor) {
      begin = end;
      continue;
    }
    // A previous time of 0 is no previous hit.
    long long previous = 0;
    bool pending = true;
    for (size_t i = begin; i < end; i++) {
      const RawHit& hit = raw[i];
      if (previous != 0 && hit.time - previous > timeout) pending = true;
      if (pending) {
        close_session(info, max_duration);
        if (!push_booked(build, info.sessions, build.sessions_booked, Session{visitor, uint32_t(info.hits.size()), 0}))
          return false;
        pending = false;
      }
      info.sessions.back().count++;
      info.pages_seen[size_t(hit.page)] = 1;
      info.visitors_seen[size_t(visitor)] = 1;
      if (!push_booked(build, info.hits, build.hits_booked, SessionHit{hit.time, hit.page})) return false;
      previous = hit.time;
    }
    close_session(info, max_duration);
    begin = end;
  }
  return true;
}

// The visitor and total counts of info's sessions.
void count_visits(SessionInfo& info) {
  std::vector<unsigned> visits;
  for (size_t i = 0; i < info.sessions.size();) {
    size_t j = i;
    while (j < info.sessions.size() && info.sessions[j].visitor == info.sessions[i].visitor) j++;
    visits.push_back(unsigned(j - i));
    i = j;
  }
  unsigned* counted[] = {nullptr, &info.one_time_visitors, &info.two_time_visitors,
                         &info.three_time_visitors, &info.four_time_visitors, &info.five_time_visitors};
  double sum = 0;
  for (unsigned k : visits) {
    info.unique_visitors++;
    if (k > 1) info.repeat_visitors++;
    (*(k <= 5 ? counted[k] : &info.more_time_visitors))++;
    sum += k;
  }
  if (!visits.empty()) {
    info.average_visits = sum / double(visits.size());
    std::sort(visits.begin(), visits.end());
    size_t n = visits.size();
    info.median_visits = n % 2 ? visits[n / 2] : (visits[n / 2 - 1] + visits[n / 2]) / 2.0;
  }
  for (const Session& s : info.sessions) {
    info.total_hits += s.count;
    info.total_duration += double((long long)info.last_hit(s).time - info.first_hit(s).time);
  }
}

// The item the session filter names after prefix; 0 when it does not begin
// with prefix, and 0 with error_key pending (PARAM1 the text) when the field
// does not hold that item.
int filter_item(thread_struct* ctx, const char* prefix, int field, const char* error_key) {
  const sstring& filter = ctx->config->session_information_filters;
  if (!filter.starts_with(prefix)) return 0;
  const char* text = filter.c_str() + strlen(prefix);
  // "contains:" alone (the editor's choice with no page) names the field's
  // root, which no session's page is: the reports show no session.
  if (!*text) return get_root_item(ctx, field, 1);
  int item = find_item_number(ctx, field, text);
  PROPAGATE(ctx, 0);
  if (item == 0) RAISE_ERROR(ctx, error_key, text);
  return item;
}

// Fills info for page: read, split, filter by page, count. False with the
// error pending on failure; info.complete false when the memory ran out.
bool build_sessions(thread_struct* ctx, PageDescriptor* page, SessionInfo& info, bool apply_filters) {
  const int* roles = field_roles_of(ctx)->entry_field_indices;
  Build build{ctx,
              info,
              database_settings_of(ctx)->maximum_session_memory_usage,
              roles[page_database_field],
              roles[visitor_id_database_field],
              roles[date_time_database_field],
              0,
              0};
  build.page_items = item_count(ctx, build.page_field);
  build.visitor_items = item_count(ctx, build.visitor_field);
  int only_visitor = 0, contained_page = 0;
  if (apply_filters) {
    only_visitor = filter_item(ctx, "visitorid:", build.visitor_field, "{ERROR_UNKNOWN_SESSION_VISITOR}");
    PROPAGATE(ctx, false);
    contained_page = filter_item(ctx, "contains:", build.page_field, "{ERROR_UNKNOWN_SESSION_PAGE}");
    PROPAGATE(ctx, false);
  }
  std::vector<RawHit> raw;
  info.complete = read_raw_session_data(build, page, raw);
  PROPAGATE(ctx, false);
  if (info.complete) {
    sort_hits(raw, build.visitor_items);
    info.complete = split_sessions(build, raw, only_visitor);
  }
  free_booked(info, raw, build.raw_booked);
  if (!info.complete) {
    info.memory_needed = memory_needed(build);
    // No view shows partial sessions; what the filters editor offers stays.
    free_booked(info, info.hits, build.hits_booked);
    free_booked(info, info.sessions, build.sessions_booked);
    return true;
  }
  if (contained_page > 0) {
    std::erase_if(info.sessions, [&](const Session& s) {
      for (uint32_t i = s.first; i < s.first + s.count; i++)
        if (info.hits[i].page == contained_page) return false;
      return true;
    });
  }
  count_visits(info);
  return true;
}

// What the stored information depends on besides the database's items.
sstring session_key(thread_struct* ctx, PageDescriptor* page, bool apply_filters) {
  sstring key = page->as_text();
  PROPAGATE(ctx, sstring());
  const config_struct* config = ctx->config;
  FieldModel* model = field_model_of(ctx);
  key += "\n";
  key += apply_filters ? config->session_information_filters : sstring("(unfiltered)");
  key += "\n";
  key += std::to_string(config->session_timeout).c_str();
  key += " ";
  key += std::to_string(config->max_session_duration).c_str();
  key += " ";
  key += std::to_string(model->segments_generation.load()).c_str();
  // A build that ran out of memory on its own is kept for its limit.
  key += " ";
  key += std::to_string(database_settings_of(ctx)->maximum_session_memory_usage).c_str();
  return key;
}

// The context whose last computed information ran out of session memory (a
// unit of work runs on one thread).
thread_local const thread_struct* ran_out_context = nullptr;
// What that information would need whole (SessionInfo::memory_needed).
thread_local uint64_t ran_out_needed = 0;

std::shared_ptr<SessionInfo> stored_if(FieldModel* model, const sstring& key) {
  std::lock_guard<std::mutex> hold(model->session_lock);
  const SessionInfo* info = model->session_info.get();
  if (info && (info->complete || info->exceeded_alone) && model->session_key == key) return model->session_info;
  return nullptr;
}

// The stored information for ctx: when it ran out of memory on its own, ctx
// ran out too, without reading again (the other session elements of a page,
// later requests with the same filters).
std::shared_ptr<const SessionInfo> reused(thread_struct* ctx, std::shared_ptr<SessionInfo> stored) {
  ran_out_context = stored->complete ? nullptr : ctx;
  ran_out_needed = stored->memory_needed;
  return stored;
}

}  // namespace

SessionInfo::~SessionInfo() { memory->fetch_sub(booked); }

bool require_session_fields(thread_struct* ctx, const char* page_name) {
  if (field_roles_of(ctx)->has_session_fields) return true;
  const char* name = expand_text(ctx, page_name);
  PROPAGATE(ctx, false);
  RAISE_ERROR(ctx, "{ERROR_SESSION_VIEW_WITHOUT_SESSION_INFO}", name);
  return false;
}

std::shared_ptr<const SessionInfo> compute_sessions(thread_struct* ctx, PageDescriptor* page,
                                                    bool apply_filters) {
  FieldModel* model = field_model_of(ctx);
  if (!model || !field_roles_of(ctx)->has_session_fields) {
    RAISE_INTERNAL_ERROR(ctx);
    return nullptr;
  }
  sstring key = session_key(ctx, page, apply_filters);
  PROPAGATE(ctx, nullptr);
  if (auto stored = stored_if(model, key)) return reused(ctx, stored);
  std::lock_guard<std::mutex> building(model->session_build_lock);
  if (auto stored = stored_if(model, key)) return reused(ctx, stored);
  // The old information goes first, so that its memory is free for the new
  // (unless another request still reads it).
  free_session_information(ctx);
  auto info = std::make_shared<SessionInfo>(&model->session_memory);
  build_sessions(ctx, page, *info, apply_filters);
  PROPAGATE(ctx, nullptr);
  ran_out_context = info->complete ? nullptr : ctx;
  ran_out_needed = info->memory_needed;
  std::lock_guard<std::mutex> hold(model->session_lock);
  model->session_info = info;
  model->session_key = key;
  return info;
}

void free_session_information(thread_struct* ctx) {
  FieldModel* model = field_model_of(ctx);
  if (!model) return;
  std::shared_ptr<SessionInfo> dropped;
  std::lock_guard<std::mutex> hold(model->session_lock);
  dropped.swap(model->session_info);
  model->session_key = sstring();
}

bool sessions_ran_out(thread_struct* ctx) {
  FieldModel* model = field_model_of(ctx);
  if (!model) return false;
  if (ran_out_context == ctx) return true;
  double limit = database_settings_of(ctx)->maximum_session_memory_usage;
  return double(model->session_memory.load()) > limit;
}

void forget_sessions_ran_out(thread_struct* ctx) {
  if (ran_out_context == ctx) ran_out_context = nullptr;
  // Information that ran out on its own holds no hits: it stays, so that the
  // next element asking with its key gets the notice at once.
  FieldModel* model = field_model_of(ctx);
  if (!model) return;
  {
    std::lock_guard<std::mutex> hold(model->session_lock);
    if (model->session_info && model->session_info->exceeded_alone) return;
  }
  free_session_information(ctx);
}

uint64_t session_memory_needed(thread_struct* ctx) { return ran_out_context == ctx ? ran_out_needed : 0; }

uint64_t session_memory_in_use(thread_struct* ctx) {
  FieldModel* model = field_model_of(ctx);
  return model ? model->session_memory.load() : 0;
}

bool text_less_ignoring_case(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++) {
    auto x = (signed char)std::tolower((unsigned char)a[i]);
    auto y = (signed char)std::tolower((unsigned char)b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}
