// entry_stages: the parse, filter and final stages of one log entry on the
// calling thread. Temporary texts made for an entry are given back after it
// (a mark, not a reset: the caller's own temporary texts stay valid). The
// pool and the counters take care of their own locking.
#include "import/entry_stages.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_struct.h"
#include "core/byte_counts.h"
#include "core/date_compare.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "database/field_roles.h"
#include "import/derived_log_fields.h"
#include "import/entry_hosts.h"
#include "import/import_run.h"
#include "import/log_entry.h"
#include "import/log_date_time.h"
#include "import/log_entry_pool.h"
#include "import/log_format_state.h"
#include "import/log_scan_record.h"
#include "import/nslookup.h"
#include "import/run_log_filters.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The verdict of the profile's log filters (parsing: the log parsing
// filters); without filters a readable entry is a page view.
int log_filter_verdict(thread_struct* ctx, LogEntry* entry, bool parsing) {
  if (!parsing) {
    find_screen_query(entry, ctx);
    PROPAGATE(ctx, FILTER_REJECT);
  }
  int verdict = run_log_filters(ctx, entry, parsing);
  PROPAGATE(ctx, FILTER_REJECT);
  return verdict;
}

// Entries the stages end on a pipeline thread, and their counts, are gathered
// here and handed over a batch at a time (one lock for the pool, one addition
// to each shared counter); null: each at once. The thread's own.
thread_local EntryEnds* gathered = nullptr;

void give_back(ImportRun* run, LogEntry* entry) {
  if (gathered) gathered->entries.push_back(entry);
  else release_log_entry(run->pool, entry);
}

void count_processed(ImportRun* run) {
  if (gathered) gathered->processed++;
  else count_entry_processed(run);
}

void count_accepted(ImportRun* run) {
  if (gathered) gathered->accepted++;
  else count_entry_accepted(run);
}

void reject(ImportRun* run, LogEntry* entry) {
  count_processed(run);
  give_back(run, entry);
}

// The slot of the size when the size is checked, else -1.
int checked_size_slot(thread_struct* ctx) {
  if (!ctx->config->count_bandwidth) return -1;
  FieldRoles* roles = field_roles_of(ctx);
  return roles ? roles->derived_field_indices[size_log_field] : -1;
}

// A size the bytes totals cannot hold: counted as it stands it would wrap
// or be cut, and either is a wrong total, so the line is a bad one.
bool size_does_not_fit(thread_struct* ctx, LogEntry* entry) {
  int slot = checked_size_slot(ctx);
  if (slot < 0) return false;
  const char* value = entry->field_value(ctx, slot);
  PROPAGATE(ctx, false);
  uint64_t bytes;
  return !read_byte_count(value, bytes);
}

// Whether the line has fewer fields than the "#Fields:" line of its W3C log
// names: a line cut short (a full disk, a crash) whose missing fields would
// read as empty.
bool cut_short_w3c_line(thread_struct* ctx, const LogEntry* entry) {
  int named = log_format_state(ctx->globals)->w3c_field_count.load(std::memory_order_relaxed);
  if (named <= 0) return false;
  std::string_view line(entry->line, entry->line_length);
  const sstring& separator = ctx->config->log_field_separator;
  int fields = 0;
  if (separator.empty()) {  // runs of blanks and tabs divide
    bool in_field = false;
    for (char c : line) {
      bool blank = c == ' ' || c == '\t';
      if (!blank && !in_field) fields++;
      in_field = !blank;
    }
  } else {
    std::string_view divider(separator.c_str(), separator.size());
    fields = 1;
    for (size_t at = line.find(divider); at != std::string_view::npos; at = line.find(divider, at + divider.size()))
      fields++;
  }
  return fields < named;
}

// Why the entry's line cannot be counted, or null when it can. Reading the
// date/time extracts the line as far as needed.
const char* unreadable_reason(thread_struct* ctx, LogEntry* entry) {
  if (entry->line_too_long) return "the line is too long";
  int slot = log_entry_role_slot(ctx, LogEntryRole::date_time);
  // The date/time and the size, both checked here, in one run of the tokenizer.
  extract_two_fields_from_tokens(entry, ctx, slot, checked_size_slot(ctx));
  PROPAGATE(ctx, nullptr);
  std::string_view value = entry->field_view(ctx, slot);
  PROPAGATE(ctx, nullptr);
  if (entry->rejected_by_expression) return "the line does not match the log format";
  if (cut_short_w3c_line(ctx, entry)) return "the line has fewer fields than its #Fields line names";
  // A line cut off inside a quoted or bracketed value lost its later fields,
  // though the date/time read before the cut may look whole.
  bool cut_inside_quote = line_ends_inside_quote(entry, ctx);
  PROPAGATE(ctx, nullptr);
  if (cut_inside_quote) return "the line ends inside a quoted value";
  // A profile without a date/time field (a referrer log's lines carry no
  // date) counts its lines undated.
  if (slot >= 0 && (entry->corrupt_date_time || !is_countable_date_time(value)))
    return "no readable date/time";
  if (size_does_not_fit(ctx, entry)) return "the size is larger than 18446744073709551615 bytes";
  PROPAGATE(ctx, nullptr);
  return nullptr;
}

// Sampling after the log filters (filter_before_skipping with
// skip_log_entries): of the entries the filters accept, every
// (skip_log_entries + 1)th is kept, counted as the lines are before the
// filters: the first, then every (skip_log_entries + 1)th after it. The
// filtering runs in log order when this is on, so the same entries are kept
// with threads as without.
bool sampled_out_after_filtering(thread_struct* ctx, ImportRun* run, LogEntry* entry) {
  config_struct* config = ctx->config;
  if (!config->filter_before_skipping || config->skip_log_entries <= 0) return false;
  long long counted = ++run->filtered_entries;
  if ((counted + 1) % (config->skip_log_entries + 1) == 0) return false;
  if (debug_stream(ctx, DEBUG_FILTERS)) {
    std::string text = "Skipping filtered log entry " + std::to_string(counted) +
                       " because skip_log_entries is " + std::to_string(config->skip_log_entries) +
                       "; skipped: " + entry->line + "\n";
    write_debug_line(ctx, DEBUG_FILTERS, text.c_str());
  }
  return true;
}

bool outside_date_range(thread_struct* ctx, LogEntry* entry) {
  config_struct* config = ctx->config;
  if (log_entry_role_slot(ctx, LogEntryRole::date_time) < 0) return false;
  long long seconds = entry->date_time_seconds(ctx);
  if (config->reject_entries_before_time > 0 && seconds < config->reject_entries_before_time)
    return true;
  return config->reject_entries_after_time > 0 && seconds > config->reject_entries_after_time;
}

// The values of the log fields the feed reads besides the database fields:
// size, visitor id and page.
void settle_feed_values(thread_struct* ctx, LogEntry* entry) {
  FieldRoles* roles = field_roles_of(ctx);
  if (!roles) return;
  for (int role : {size_log_field, visitor_id_log_field, page_log_field}) {
    int slot = roles->derived_field_indices[role];
    if (slot < 0) continue;
    entry->field_value(ctx, slot);
    PROPAGATE(ctx);
  }
}

}  // namespace

namespace {

int two_digits(const char* value, int at) { return (value[at] - '0') * 10 + (value[at + 1] - '0'); }

// Whether the time part of a date/time text, "hh:mm:ss" at DATE_HOUR_AT, is a
// time of day (a leap second included).
bool countable_time(const char* value) {
  const char* t = value + DATE_HOUR_AT;
  if (!is_digit(t[0]) || !is_digit(t[1]) || t[2] != ':' || !is_digit(t[3]) || !is_digit(t[4]) ||
      t[5] != ':' || !is_digit(t[6]) || !is_digit(t[7]))
    return false;
  return two_digits(value, DATE_HOUR_AT) <= 23 && two_digits(value, DATE_MINUTE_AT) <= 59 &&
         two_digits(value, DATE_SECOND_AT) <= 60;
}

// Whether the date part of a date/time text, "dd/Mon/yyyy " (DATE_HOUR_AT
// characters), names a real day. Any year from 0001 on is a year, 1970
// included; the calendar has no year 0000.
bool countable_day(const char* value) {
  static const struct {
    int at;
    char c;
  } separators[] = {{2, '/'}, {6, '/'}, {11, ' '}};
  static const int digits[] = {0, 1, 7, 8, 9, 10};
  for (const auto& s : separators)
    if (value[s.at] != s.c) return false;
  for (int at : digits)
    if (!is_digit(value[at])) return false;
  int month = month_number(std::string_view(value + DATE_MONTH_AT, 3));
  if (month == 0) return false;
  int year = two_digits(value, DATE_YEAR_AT) * 100 + two_digits(value, DATE_YEAR_AT + 2);
  if (year == 0) return false;
  int day = two_digits(value, DATE_DAY_AT);
  return day >= 1 && day <= days_in_month(year, month);
}

// The date part last checked on this thread and the answer: consecutive lines
// mostly fall on the same day.
struct CountableDayMemo {
  bool valid = false;
  bool countable = false;
  char day[DATE_HOUR_AT] = {};
};
thread_local CountableDayMemo countable_day_memo;

}  // namespace

bool is_countable_date_time(std::string_view value) {
  // Every position is checked (a NUL fails the one it is at), and a short
  // value, such as "{corrupt}" or "(empty)", never passes.
  if (value.size() < size_t(DATE_TEXT_LENGTH)) return false;
  const char* v = value.data();
  if (!countable_time(v)) return false;
  CountableDayMemo& memo = countable_day_memo;
  if (!memo.valid || !same_date_chars<DATE_HOUR_AT>(memo.day, v)) {
    memo.countable = countable_day(v);
    memcpy(memo.day, v, DATE_HOUR_AT);
    memo.valid = true;
  }
  return memo.countable;
}

bool parse_stage(thread_struct* ctx, ImportRun* run, LogEntry* entry, int& verdict) {
  config_struct* config = ctx->config;
  verdict = entry->collected ? entry->filter_verdict : log_filter_verdict(ctx, entry, true);
  if (ctx->error_pending) {
    give_back(run, entry);
    PROPAGATE(ctx, false);
  }
  if (!config->parse_only_with_filters || entry->collected) {
    const char* reason = unreadable_reason(ctx, entry);
    if (ctx->error_pending) {
      give_back(run, entry);
      PROPAGATE(ctx, false);
    }
    if (reason) {
      if (debug_stream(ctx, DEBUG_FILTERS))
        write_debug_line(ctx, DEBUG_FILTERS,
                         "Rejected entry because the date/time field is corrupt.\n");
      record_bad_line(ctx, run, entry->line_number, reason);
      reject(run, entry);
      return false;
    }
  }
  if (verdict == FILTER_REJECT || (run->date_range_in_force && outside_date_range(ctx, entry))) {
    reject(run, entry);
    return false;
  }
  return true;
}

bool filter_stage(thread_struct* ctx, ImportRun* run, LogEntry* entry, int& verdict) {
  config_struct* config = ctx->config;
  // Looking host names up before filtering: the final stage runs the filters.
  if (!config->look_up_ip_numbers_before_filtering) {
    verdict = log_filter_verdict(ctx, entry, false);
    if (ctx->error_pending) {
      give_back(run, entry);
      PROPAGATE(ctx, false);
    }
    if (verdict == FILTER_REJECT) {
      reject(run, entry);
      return false;
    }
  }
  // Counting rule: a plain hit counts only where hits or bytes are counted.
  if (verdict != FILTER_ACCEPT_PAGE_VIEW && !config->count_hits && !config->count_bandwidth &&
      !config->look_up_ip_numbers_before_filtering) {
    reject(run, entry);
    return false;
  }
  if (!config->look_up_ip_numbers_before_filtering &&
      sampled_out_after_filtering(ctx, run, entry)) {
    reject(run, entry);
    return false;
  }
  return true;
}

bool final_stage(thread_struct* ctx, ImportRun* run, LogEntry* entry, int verdict) {
  config_struct* config = ctx->config;
  if (config->look_up_ip_numbers_before_filtering) {
    verdict = log_filter_verdict(ctx, entry, false);
    if (ctx->error_pending || verdict == FILTER_REJECT ||
        (verdict == FILTER_ACCEPT_HIT && !config->count_hits && !config->count_bandwidth)) {
      reject(run, entry);
      PROPAGATE(ctx, false);
      return false;
    }
  }
  if (config->look_up_ip_numbers_before_filtering &&
      sampled_out_after_filtering(ctx, run, entry)) {
    reject(run, entry);
    return false;
  }
  copy_to_database_fields(entry, ctx);
  if (ctx->error_pending) {
    give_back(run, entry);
    PROPAGATE(ctx, false);
  }
  if (run->accepted_entries_file) {
    bool written = fprintf(run->accepted_entries_file, "%s\n", entry->line) >= 0;
    give_back(run, entry);
    if (!written)
      RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", config->write_accepted_entries_to_log.c_str(),
                  errno_text(errno).c_str());
    return false;
  }
  if (!run->add_to_database) {
    if (run->scan) {
      // A scan counts the entry and the depths of its values.
      scan_entry_depths(ctx, run->scan, entry);
      if (!ctx->error_pending) count_accepted(run);
      reject(run, entry);
      PROPAGATE(ctx, false);
      return false;
    }
    give_back(run, entry);
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  entry->filter_verdict = verdict;
  if (run->feed_on_another_thread) {
    // The feed runs on another thread: every value it reads is made here, so
    // that it reads only the entry's own texts.
    settle_feed_values(ctx, entry);
    if (ctx->error_pending) {
      give_back(run, entry);
      PROPAGATE(ctx, false);
    }
  }
  return true;
}

void feed_stage(thread_struct* ctx, ImportRun* run, LogEntry* entry) {
  if (run->feed) run->feed(ctx, entry, run->add_to_database, entry->filter_verdict);
  give_back(run, entry);
  PROPAGATE(ctx);
  count_accepted(run);
  count_processed(run);
}

namespace {

// The host lookup between the filter stage and the final stage: true when the
// entry goes on now. Single-threaded, an entry whose IP number the cache does
// not know waits with the others; a multi-threaded run's pipeline has its own
// DNS thread, so an entry that arrives here there (a collected entry a filter
// hands on) is looked up at once with a client of its own.
bool name_host(thread_struct* ctx, ImportRun* run, LogEntry* entry, int verdict) {
  bool waits = host_needs_lookup(ctx, run->hosts, entry);
  if (ctx->error_pending) {
    give_back(run, entry);
    PROPAGATE(ctx, false);
  }
  if (!waits) return true;
  if (run->multi_threaded) {
    std::vector<LogEntry*> one{entry};
    DnsClient* client = nullptr;
    name_entry_hosts(ctx, run->hosts, &client, one);
    if (client) close_dns_client(client);
    if (ctx->error_pending) {
      give_back(run, entry);
      PROPAGATE(ctx, false);
    }
    return true;
  }
  entry->filter_verdict = verdict;
  run->hosts->waiting.push_back(entry);
  // A full batch, or a pool with no entry left for the next line.
  if (run->hosts->waiting.size() >= HOST_LOOKUP_BATCH || free_log_entry_count(run->pool) == 0)
    add_waiting_entries(ctx, run);
  return false;
}

}  // namespace

void process_log_entry(thread_struct* ctx, ImportRun* run, LogEntry* entry) {
  TempStringMark mark = temp_string_mark(ctx);
  int verdict = FILTER_REJECT;
  if (parse_stage(ctx, run, entry, verdict) && filter_stage(ctx, run, entry, verdict) &&
      name_host(ctx, run, entry, verdict))
    add_entry_to_database(ctx, run, entry, verdict);
  temp_string_release_to_mark(ctx, mark);
}

void add_waiting_entries(thread_struct* ctx, ImportRun* run) {
  HostNaming* hosts = run->hosts;
  if (!hosts || hosts->waiting.empty()) return;
  // Taken out first: the final stage's filters may hand a collected entry on,
  // which can wait in a new list meanwhile.
  std::vector<LogEntry*> entries = std::move(hosts->waiting);
  hosts->waiting.clear();
  if (!ctx->error_pending) name_entry_hosts(ctx, hosts, &hosts->client, entries);
  size_t i = 0;
  for (; i < entries.size() && !ctx->error_pending; i++) {
    TempStringMark mark = temp_string_mark(ctx);
    add_entry_to_database(ctx, run, entries[i], entries[i]->filter_verdict);
    temp_string_release_to_mark(ctx, mark);
  }
  for (; i < entries.size(); i++) give_back(run, entries[i]);
}

void add_entry_to_database(thread_struct* ctx, ImportRun* run, LogEntry* entry, int verdict) {
  if (final_stage(ctx, run, entry, verdict)) feed_stage(ctx, run, entry);
}

void gather_entry_ends(EntryEnds* ends) { gathered = ends; }

void hand_over_entry_ends(ImportRun* run, EntryEnds& ends) {
  if (ends.processed)
    run->globals->log_entries_processed.fetch_add(ends.processed, std::memory_order_relaxed);
  if (ends.accepted)
    run->globals->log_entries_accepted.fetch_add(ends.accepted, std::memory_order_relaxed);
  ends.processed = ends.accepted = 0;
  release_log_entries(run->pool, ends.entries);
}
