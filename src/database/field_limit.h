// field_limit: FieldLimit, the limit of one database field on a report page: the
// item numbers it admits, with the pattern it was built from. A limit belongs to
// the page descriptor or function that made it and to that thread; building one
// from a pattern takes regex_lock for each regular-expression call.
#pragma once

#include <vector>

#include "core/sstring.h"

struct thread_struct;

// Longest regular expression a limit compiles, after a wildcard's conversion;
// longer ones come from no real filter and would only cost compile time.
constexpr int MAX_LIMIT_REGEXP_LENGTH = 2000;

class FieldLimit {
 public:
  // A limit to exactly one item; item 0 gives an empty limit with
  // {ERROR_INTERNAL_MISC} pending. The caller owns the result.
  static FieldLimit* FieldLimit_item(thread_struct* ctx, int field, unsigned item);
  // A limit from limit text: entries joined by ";", each "*" + an item number (a
  // number above the field's item count means item 1) or an item text (added to
  // the field when new); or "matches:" + a wildcard or "regexp:" + an extended
  // regular expression, matched anywhere in every item text of the field. With
  // two or more entries the root item 1 and repeated items are dropped. Always
  // returns a limit, which the caller owns; after an error it holds no items and
  // the error is pending:
  // {ERROR_COMPILING_REGEXP} (PARAM1 the expression), {ERROR_REGEXP_TOO_LONG}
  // (PARAM1 its length, PARAM2 the limit), or {ERROR_INTERNAL_MISC} for an entry
  // that names item 0.
  static FieldLimit* FieldLimit_pattern(thread_struct* ctx, int field, const char* text);

  unsigned item_count() const { return unsigned(items.size()); }
  // The first item; only for a limit with items.
  unsigned first_item() const { return items[0]; }

  thread_struct* owner;
  int field;
  std::vector<unsigned> items;  // in limit order
  sstring wildcard;             // after "matches:", else empty
  sstring regular_expression;   // after "regexp:", else empty

 private:
  FieldLimit(thread_struct* ctx, int field) : owner(ctx), field(field) {}
};
