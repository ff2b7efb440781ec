// session_information: SessionInfo, the sessions of a profile's visitors under
// a report page's filters, made from the RawSessionData files of the database
// (hits on pages in time order, cut wherever a visitor was idle longer than
// session_timeout; sessions longer than max_session_duration dropped). The
// last one made is kept in the profile's FieldModel with its key, so that the
// session views of a page and the levels of the paths tree share it; the
// slot and the session memory counter are guarded there (session_lock, an
// atomic counter), and every reader holds its own shared pointer, so one
// request never frees what another reads. Never writes a database file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/sstring.h"

struct thread_struct;
class PageDescriptor;

// One hit of a session: seconds since 1970 (UTC) and the page item.
struct SessionHit {
  int64_t time;
  int32_t page;
};

// One session: its visitor id item and its hits, SessionInfo::hits[first ..
// first + count), in time order.
struct Session {
  int32_t visitor;
  uint32_t first;
  uint32_t count;
};

struct SessionInfo {
  explicit SessionInfo(std::atomic<uint64_t>* memory_counter) : memory(memory_counter) {}
  ~SessionInfo();
  SessionInfo(const SessionInfo&) = delete;
  SessionInfo& operator=(const SessionInfo&) = delete;

  // Visitors with at least one session; with exactly 1..5; with 6 or more;
  // with more than one.
  unsigned unique_visitors = 0, one_time_visitors = 0, two_time_visitors = 0,
           three_time_visitors = 0, four_time_visitors = 0, five_time_visitors = 0,
           more_time_visitors = 0, repeat_visitors = 0;
  double average_visits = 0, median_visits = 0;  // sessions per visitor
  double total_duration = 0;                     // seconds, last hit minus first, summed
  double total_hits = 0;
  // The first and last second of the hits read (before the sessions were
  // cut and filtered); 0 when none was read.
  int64_t earliest_time = 0, latest_time = 0;
  std::vector<SessionHit> hits;
  std::vector<Session> sessions;  // grouped by visitor (increasing), chronological within
  // Over the page items and the visitor items (0 to the fields' item counts
  // when it was made): 1 at each placed in a session before the duration and
  // "contains:" filters (what the session-filter editor offers).
  std::vector<uint8_t> pages_seen, visitors_seen;
  // False when the session memory ran out while it was built: it then holds
  // no hits or sessions, and no view shows it.
  bool complete = true;
  // The session memory ran out on this record's bookings alone, not because
  // of other records held at the same time: any build with its key would.
  bool exceeded_alone = false;
  // When the session memory ran out: the bytes a whole build with this key
  // would book (from the hits its files hold: an upper bound), else 0.
  uint64_t memory_needed = 0;

  const SessionHit& first_hit(const Session& s) const { return hits[s.first]; }
  const SessionHit& last_hit(const Session& s) const { return hits[s.first + s.count - 1]; }

  std::atomic<uint64_t>* memory;  // the model's session memory counter
  uint64_t booked = 0;            // bytes this record added to it
};

// Makes the profile's session information current for page's filters (with
// apply_filters, the session filter session_information_filters as well) and
// returns it; the caller reads it through the pointer for as long as it needs
// it. The stored information is reused while its key (the page's filters, the
// session filter, the time-out and duration options, the database's
// generation) is unchanged. Null with the error pending on failure:
// {ERROR_UNKNOWN_SESSION_VISITOR} / {ERROR_UNKNOWN_SESSION_PAGE} (PARAM1 the
// text) for a session filter naming a visitor or page the database lacks.
// When the session memory runs out the information is stored and returned
// without its hits and sessions (complete false); session_memory_exceeded
// then says so. When its own bookings alone ran out (not the records of other
// requests held meanwhile), a later call with the same key (which holds the
// memory limit) returns it again without reading: one read per page and key.
std::shared_ptr<const SessionInfo> compute_sessions(thread_struct* ctx, PageDescriptor* page,
                                                    bool apply_filters);
// Whether ctx's profile has the fields sessions are made of (a page, a
// visitor id and a date/time field); without them false with
// {ERROR_SESSION_VIEW_WITHOUT_SESSION_INFO} pending, PARAM1 the expansion of
// page_name, the page that needed them.
[[nodiscard]] bool require_session_fields(thread_struct* ctx, const char* page_name);
// Frees the stored session information of ctx's profile, if any.
void free_session_information(thread_struct* ctx);
// Whether the session memory of ctx's profile is over its limit
// (maximum_session_memory_usage), or the last information ctx computed ran
// out of it.
bool sessions_ran_out(thread_struct* ctx);
// After the notice: ctx's ran-out mark cleared and the stored information
// freed, so that the next request starts afresh.
void forget_sessions_ran_out(thread_struct* ctx);
// The bytes the last information ctx computed would need whole, when it ran
// out of session memory (SessionInfo::memory_needed); 0 when that is unknown.
uint64_t session_memory_needed(thread_struct* ctx);
// The bytes the session hits of ctx's profile hold now.
uint64_t session_memory_in_use(thread_struct* ctx);

// The order of the session-filter editor's lists: texts compared byte by
// byte after tolower (bytes as signed chars); a text that is a prefix of the
// other comes first. A strict weak order, so it can sort.
bool text_less_ignoring_case(std::string_view a, std::string_view b);
