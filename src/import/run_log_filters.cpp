// run_log_filters: LogEntry as seen by the filters. No lock: one thread runs
// one entry; the filters were compiled before the threads started.
#include "import/run_log_filters.h"

#include "core/errors.h"
#include "filters/filter_execution.h"
#include "import/collected_entries.h"
#include "import/host_lookup.h"
#include "import/log_entry.h"

namespace {

const char* entry_field_value(thread_struct* ctx, void* entry, int slot) {
  auto* e = static_cast<LogEntry*>(entry);
  e->ensure_field_slots(ctx, slot);
  return e->field_value(ctx, slot);
}

std::string_view entry_field_text(thread_struct* ctx, void* entry, int slot) {
  auto* e = static_cast<LogEntry*>(entry);
  if (slot < 0 || unsigned(slot) >= e->slot_count) return entry_field_value(ctx, entry, slot);
  // Most reads find the value made: its text and length at once.
  const LogFieldSlot& s = e->slots[slot];
  if (s.normalised && s.set) return {s.text, s.length};
  const char* text = e->field_value_slow(ctx, slot);
  // A slot's value keeps its length with it; the constant texts are measured.
  if (text == e->slots[slot].text) return {text, e->slots[slot].length};
  return text;
}

void entry_set_field_value(thread_struct* ctx, void* entry, int slot, std::string_view value) {
  auto* e = static_cast<LogEntry*>(entry);
  if (slot < 0 || unsigned(slot) >= e->slot_count) {
    e->grow_field_slots(ctx, slot);
    PROPAGATE(ctx);
  }
  e->set_field_value_checked(ctx, slot, value);
  PROPAGATE(ctx);
  // A value a filter set is final: it is not unquoted or decoded again.
  e->slots[slot].normalised = 1;
}

const char* entry_line(void* entry) {
  const char* line = static_cast<LogEntry*>(entry)->line;
  return line ? line : "";
}

void entry_reset_line(thread_struct* ctx, void* entry, std::string_view line) {
  static_cast<LogEntry*>(entry)->reset(ctx, line);
}

const FilterEntryOps log_entry_ops = {entry_field_value, entry_set_field_value,
                                      entry_line,        entry_reset_line,
                                      reverse_lookup_host, collect_field,
                                      accept_collected_entry, entry_field_text};

}  // namespace

bool prepare_log_filters(thread_struct* ctx) { return compile_filter_lists(ctx); }

int run_log_filters(thread_struct* ctx, LogEntry* entry, bool parsing) {
  FilterEntry view{entry, &log_entry_ops};
  int verdict = filter_entry_verdict(ctx, view, parsing);
  entry->filter_verdict = verdict;
  PROPAGATE(ctx, FILTER_REJECT);
  return verdict;
}
