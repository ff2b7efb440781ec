// filter_execution: runs filters on one log entry: conditions, the statements
// that decide, jump and change field values, and the walk of a whole filter
// list. The entry is seen only through a FilterEntry (its owner's table of
// operations), so this layer never depends on the import pipeline's record.
// No lock of its own beyond the variable-sum mutex: filters are compiled once
// (log_filter) and then only read, so threads run filters concurrently; the
// match positions of a statement live on the running thread's stack.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "filters/log_filter.h"

struct thread_struct;
class TreeObject;

// How filters reach the entry they run on. Filled by the entry's owner; every
// member but host_name must be set.
struct FilterEntryOps {
  // The value of log field slot, never null; valid until the slot changes.
  const char* (*field_value)(thread_struct* ctx, void* entry, int slot);
  // Stores value in slot and marks fields derived from it for recomputation;
  // a slot outside the profile's log fields raises {ERROR_INTERNAL_MISC}.
  void (*set_field_value)(thread_struct* ctx, void* entry, int slot, std::string_view value);
  // The whole log line, NUL-terminated.
  const char* (*line)(void* entry);
  // Takes a new line: every field is extracted from it again.
  void (*reset_line)(thread_struct* ctx, void* entry, std::string_view line);
  // The host name of an IP number (the number itself when it has none); null
  // when the owner offers no look-up, which makes dns_lookup leave values alone.
  const char* (*host_name)(thread_struct* ctx, const char* ip_text);
  // Collected entries; null when the owner collects none, which makes the
  // collecting statements fail with {ERROR_INTERNAL_MISC}.
  // Sets slot of the entry collected under key (making it when new).
  void (*collect_field)(thread_struct* ctx, std::string_view key, int slot,
                        std::string_view value) = nullptr;
  // Takes the entry collected under key out of the table, accepts it as a hit
  // and hands it on through the rest of the import; false when there is none.
  bool (*accept_collected_entry)(thread_struct* ctx, std::string_view key) = nullptr;
  // field_value with its length (up to its NUL), for owners that know it; null
  // makes the filters measure the value.
  std::string_view (*field_text)(thread_struct* ctx, void* entry, int slot) = nullptr;
};

struct FilterEntry {
  void* entry;
  const FilterEntryOps* ops;
};

// The value of one side of a condition.
enum OperandKind { OPERAND_TEXT = 0, OPERAND_DATE = 1, OPERAND_NUMBER = 2, OPERAND_BOOLEAN = 3 };
struct OperandValue {
  int kind = OPERAND_TEXT;
  const char* text = "";  // every kind; "true"/"false" for a boolean
  long number = 0;
  int64_t date = 0;
  int boolean = 0;
};

// Runs one filter (compiling it first when needed) at its 0-based position;
// FILTER_REJECT with the error pending on any failure.
FilterResult run_log_filter(LogFilter* filter, thread_struct* ctx, const FilterEntry& entry,
                            int position);
// Condition A of an if_a_then_b_else_c filter; false with the error pending
// on failure ({ERROR_BOOLEAN_OPERATION_NONBOOLEAN_VALUES},
// {MSG_NO_FILTER_OPERATOR_SELECTED}, {ERROR_COMPILING_REGEXP}, a filter-number
// operand's errors).
bool evaluate_filter_condition(LogFilter* filter, thread_struct* ctx, const FilterEntry& entry);
// One side (left_side false: the right one) of a compiled filter's condition.
bool filter_operand_value(LogFilter* filter, thread_struct* ctx, const FilterEntry& entry,
                          bool left_side, OperandValue& value);
// Statement B (then true) or C of a compiled filter.
FilterResult run_filter_statement(LogFilter* filter, thread_struct* ctx, const FilterEntry& entry,
                                  bool then);

// The log filters (parsing false) or the log parsing filters of ctx's profile.
std::vector<TreeObject*>& profile_filter_list(thread_struct* ctx, bool parsing);

// Most steps one walk of a list may take (every run filter counts, so gotos
// that lead back cannot cycle for ever): this many per filter of the list,
// and at least FILTER_WALK_MIN_STEPS.
constexpr int FILTER_WALK_STEPS_PER_FILTER = 100;
constexpr int FILTER_WALK_MIN_STEPS = 10000;
// Deepest chain of filter_number_* operands (and nested walks).
constexpr int FILTER_NESTING_LIMIT = 32;

// While one lives, the thread's filter walks are those of another entry (a
// collected entry handed on from inside a statement): filters active in the
// outer walk may run again without counting as recursion.
class NestedFilterWalk {
 public:
  NestedFilterWalk();
  ~NestedFilterWalk();
  NestedFilterWalk(const NestedFilterWalk&) = delete;
  NestedFilterWalk& operator=(const NestedFilterWalk&) = delete;

 private:
  int saved_base;
};

// Walks the list from its first filter: -99, -98 and -97 end it with that
// decision, -96 goes on with the next filter, N >= 0 continues at filter N (a
// position outside the list ends the walk). Returns the deciding result, or
// FILTER_NEXT when the walk passed the end. Past the step bound it raises
// {ERROR_FILTER_LOOP} (PARAM1 the bound, PARAM2 the last filter's number) and
// gives FILTER_REJECT, as does any filter's error.
FilterResult walk_filter_list(thread_struct* ctx, const FilterEntry& entry, bool parsing);

// The verdict of the profile's log filters (parsing false) or log parsing
// filters on an entry: the walk's decision; when no filter decided, reject for
// the parsing filters of a profile that parses only with filters, else accept
// as a page view. -99, -98 or -97; -97 with the error pending on failure.
FilterResult filter_entry_verdict(thread_struct* ctx, const FilterEntry& entry, bool parsing);

// Compiles every filter of both lists, the log filters first; empty positions
// left by the older numbered layout get filters that do nothing. Run before
// threads share the profile: compilation may add log fields. The first
// failure stays pending.
bool compile_filter_lists(thread_struct* ctx);
