// value_memo: value texts -> words for one thread. See value_memo.h.
#include "database/value_memo.h"

#include <cstring>

namespace {

constexpr size_t FIRST_SLOTS = 256;

}  // namespace

void ValueMemo::grow() {
  decltype(slots) old;
  old.swap(slots);
  slots.assign(old.empty() ? FIRST_SLOTS : old.size() * 2, Slot{});
  size_t mask = slots.size() - 1;
  for (const Slot& slot : old) {
    if (!slot.tag) continue;
    size_t s = home_of(slot.tag, mask);
    while (slots[s].tag) s = (s + 1) & mask;
    slots[s] = slot;
  }
}

void ValueMemo::add(std::string_view text, uint32_t word) {
  // Offsets are 32-bit: a memo that would pass 4 GB of text starts again.
  if (texts.size() + text.size() > UINT32_MAX) clear();
  if ((count + 1) * 2 > slots.size()) grow();
  uint32_t tag = tag_of(value_text_hash(text));
  size_t mask = slots.size() - 1;
  size_t s = home_of(tag, mask);
  while (slots[s].tag) s = (s + 1) & mask;
  slots[s] = Slot{tag, uint32_t(texts.size()), uint32_t(text.size()), word};
  texts.insert(texts.end(), text.begin(), text.end());
  count++;
  remember_last(slots[s]);
}

void ValueMemo::clear() {
  slots.clear();
  slots.shrink_to_fit();
  texts.clear();
  texts.shrink_to_fit();
  count = 0;
  last_text = nullptr;
  last_length = NO_LAST;
}
