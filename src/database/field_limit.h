// field_limit: FieldLimit, the limit of one database field on a report page: the
// item numbers it admits, with the pattern it was built from, its text forms
// and its broadening to a common super-item. A limit belongs to the page
// descriptor or function that made it and to that thread. Patterns are
// compiled and matched on the calling thread without any process-wide lock
// (they may come from a request); Boost's matcher bounds the effort of each
// match. Nothing here adds items to the database.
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
  // number above the field's item count means item 1) or an item text; or
  // "matches:" + a wildcard (only "*" and "?" are wild) or "regexp:" + an
  // extended regular expression, matched anywhere in every item text of the
  // field. An item text the field does not hold selects nothing (it is never
  // added). With two or more entries the root item 1, repeats and items below
  // another entry of the limit are dropped. Always returns a limit, which the
  // caller owns; after an error it holds no items and the error is pending:
  // {ERROR_COMPILING_REGEXP} (PARAM1 the expression), {ERROR_REGEXP_TOO_LONG}
  // (PARAM1 its length, PARAM2 the limit), {ERROR_REGEXP_TOO_COMPLEX} (PARAM1
  // the expression: a match passed the matcher's effort limit), or
  // {ERROR_INTERNAL_MISC} for an entry that names item 0.
  static FieldLimit* FieldLimit_pattern(thread_struct* ctx, int field, const char* text);
  // A deep copy, owned by the caller.
  FieldLimit* copy() const { return new FieldLimit(*this); }

  unsigned item_count() const { return unsigned(items.size()); }
  // The first item; only for a limit with items.
  unsigned first_item() const { return items[0]; }

  // Same field and the same items in the same order (patterns not compared).
  bool equals(const FieldLimit& other) const {
    return field == other.field && items == other.items;
  }
  // False only for exactly one item that is the field's root: of the whole
  // database with whole set, else the apparent root. True with the error
  // pending when the root cannot be found.
  bool is_limited(bool whole) const;

  // "matches:" + field name + ":" + wildcard, "regexp:" + field name + ":" +
  // expression, else the items as "*N" joined by ";" (empty for none). Empty
  // with the error pending on failure.
  sstring descriptor_text() const;
  // "matches " + wildcard, "matches regular expression " + expression, the
  // display label (plain: the raw text) of a one-item limit, else the
  // descriptor text. Empty with the error pending on failure.
  sstring description_text(bool plain) const;
  // What a report is limited to, in words, as plain text (a page escapes it
  // where it writes it; item texts and patterns never act as templates): the
  // field's summary label, then the items; consecutive date items
  // of the date/time field as ranges ("a - c,\n e"); the apparent root alone is
  // "{NO_FILTER}". Empty with the error pending on failure.
  sstring summary_text() const;

  // Replaces the items by their nearest common super-item (a single item, not
  // the apparent root, by its parent; an empty limit by the root item). False
  // with the error pending on failure (the items are then unchanged).
  bool broaden_to_superitems();
  // The single item of a one-item limit, else the item broadening would give;
  // 0 with the error pending on failure.
  unsigned representative_item() const;

  thread_struct* owner;
  int field;
  std::vector<unsigned> items;  // in limit order
  sstring wildcard;             // after "matches:", else empty
  sstring regular_expression;   // after "regexp:", else empty

 private:
  FieldLimit(thread_struct* ctx, int field) : owner(ctx), field(field) {}
  FieldLimit(const FieldLimit&) = default;
};
