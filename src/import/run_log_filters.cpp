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

// A value still to be made: its text and length once made.
__attribute__((noinline)) std::string_view entry_field_text_slow(thread_struct* ctx, LogEntry* e,
                                                                  int slot) {
  if (slot < 0 || unsigned(slot) >= e->slot_count) return entry_field_value(ctx, e, slot);
  const char* text = e->field_value_slow(ctx, slot);
  // A slot's value keeps its length with it; the constant texts are measured.
  if (text == e->slots[slot].text) return {text, e->slots[slot].length};
  return text;
}

// Most reads find the value made: its text and length at once, in a leaf
// that saves no registers.
std::string_view entry_field_text(thread_struct* ctx, void* entry, int slot) {
  auto* e = static_cast<LogEntry*>(entry);
  if (unsigned(slot) < e->slot_count) {
    const LogFieldSlot& s = e->slots[slot];
    if (s.normalised && s.set) return {s.text, s.length};
  }
  return entry_field_text_slow(ctx, e, slot);
}

// A value a filter set is final. The slot's own checks (a log field of the
// profile) are all a set needs.
void entry_set_field_value(thread_struct* ctx, void* entry, int slot, std::string_view value) {
  static_cast<LogEntry*>(entry)->set_field_value_checked(ctx, slot, value, true);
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
