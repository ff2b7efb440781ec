// limit_items: the items a report shows under a field limit: the expanded
// items (the sub-items of a one-item limit, else the limit's own items) and
// their number, the leaf mask (every item of the limit without sub-items, and
// every such item below one that has them), and whether one limit covers
// another. Reads the field's item table and sub-item lists, adding nothing;
// results belong to the caller.
#pragma once

#include <vector>

struct thread_struct;
class FieldLimit;

// The rows of a level table under limit: a one-item limit gives its item's
// direct sub-items in ascending item number (none when it has none), a limit
// of several items its items in limit order. Errors stay pending (empty).
std::vector<unsigned> expanded_limit_items(thread_struct* ctx, const FieldLimit& limit);
// How many items expanded_limit_items gives, without listing them. Errors
// stay pending (0).
unsigned expanded_limit_count(thread_struct* ctx, const FieldLimit& limit);
// One flag per item number 0 .. the field's item count: set for each item of
// the limit without sub-items and each bottom-level item below the others.
// Errors stay pending (the mask may be partial).
std::vector<char> limit_leaf_mask(thread_struct* ctx, const FieldLimit& limit);
// Whether everything other selects lies within limit: every item of other is
// an item of limit or lies below one (in limit's field). True for an empty
// other; an empty limit covers nothing else, so that a page can never widen
// a limit that selects nothing. False with the error pending on failure.
bool limit_covers(thread_struct* ctx, const FieldLimit& limit, const FieldLimit& other);
