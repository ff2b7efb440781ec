// limit_items: expanded items and leaf masks of field limits.
#include "database/limit_items.h"

#include <algorithm>

#include "core/errors.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/subitems.h"

// Turns a field limit into the items a report lists and compares two limits. A one-item limit is
// replaced by its direct sub-items, one level down, while the leaf mask walks to the bottom. A
// pending error from a sub-item or root call ends the function at once.
std::vector<unsigned> expanded_limit_items(thread_struct* ctx, const FieldLimit& limit) {
  if (limit.item_count() != 1) return limit.items;
  std::vector<int> below = subitems_of(ctx, limit.field, int(limit.first_item()));
  PROPAGATE(ctx, std::vector<unsigned>());
  return std::vector<unsigned>(below.begin(), below.end());
}

// Must branch on the same one-item test as expanded_limit_items, or count and list disagree.
unsigned expanded_limit_count(thread_struct* ctx, const FieldLimit& limit) {
  if (limit.item_count() != 1) return limit.item_count();
  int below = count_subitems(ctx, limit.field, int(limit.first_item()));
  PROPAGATE(ctx, 0);
  return unsigned(below);
}

std::vector<char> limit_leaf_mask(thread_struct* ctx, const FieldLimit& limit) {
  int count = item_count(ctx, limit.field);
  std::vector<char> mask(size_t(count) + 2, 0);
  std::vector<int> pending;
  for (unsigned item : limit.items) pending.push_back(int(item));
  // Depth first: if item 5 has 7 and 8 below it, 5 stays unflagged, then 8 and 7 are popped and,
  // being childless, flagged.
  while (!pending.empty()) {
    int item = pending.back();
    pending.pop_back();
    std::vector<int> below = subitems_of(ctx, limit.field, item);
    PROPAGATE(ctx, mask);
    if (below.empty()) {
      // Items numbered above the count taken before the walk are dropped, keeping the write inside
      // the mask.
      if (item >= 0 && item <= count) mask[size_t(item)] = 1;
      continue;
    }
    pending.insert(pending.end(), below.begin(), below.end());
  }
  return mask;
}

bool limit_covers(thread_struct* ctx, const FieldLimit& limit, const FieldLimit& other) {
  const std::vector<unsigned>& above = limit.items;
  int root = get_root_item(ctx, limit.field, 1);
  PROPAGATE(ctx, false);
  // Holding the root settles it without looking at other.
  if (std::find(above.begin(), above.end(), unsigned(root)) != above.end()) return true;
  for (unsigned item : other.items) {
    bool within = false;
    for (size_t i = 0; i < above.size() && !within; i++) {
      within = is_superitem_of(ctx, limit.field, int(above[i]), int(item));
      PROPAGATE(ctx, false);
    }
    if (!within) return false;
  }
  return true;
}
