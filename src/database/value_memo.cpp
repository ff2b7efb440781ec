// value_memo: value texts -> words for one thread. See value_memo.h.
#include "database/value_memo.h"

#include <cstring>

namespace {

constexpr size_t FIRST_SLOTS = 256;

}  // namespace

uint64_t value_text_hash(std::string_view text) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ text.size();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    memcpy(&word, text.data() + i, 8);
    h = (h ^ word) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  if (i < text.size()) memcpy(&tail, text.data() + i, text.size() - i);
  return mix_hash_bits(h ^ tail) | 1;
}

bool ValueMemo::same_text(const Slot& slot, std::string_view text) const {
  return slot.length == text.size() &&
         (text.empty() || memcmp(texts.data() + slot.offset, text.data(), text.size()) == 0);
}

namespace {
// start_find's hint for a text that is the last slot's (a hash always has its
// low bit set).
constexpr uint64_t LAST_SLOT = 0;
}  // namespace

uint64_t ValueMemo::start_find(std::string_view text) {
  if (slots.empty()) return 1;
  // Neighbouring lines often repeat a value (the same second, page, host).
  if (last < slots.size() && same_text(slots[last], text)) return LAST_SLOT;
  uint64_t hash = value_text_hash(text);
  __builtin_prefetch(&slots[size_t(hash) & (slots.size() - 1)]);
  return hash;
}

const uint32_t* ValueMemo::find(std::string_view text) { return find(text, start_find(text)); }

const uint32_t* ValueMemo::find(std::string_view text, uint64_t hint) {
  if (slots.empty()) return nullptr;
  if (hint == LAST_SLOT && last < slots.size()) return &slots[last].word;
  uint64_t hash = hint;
  size_t mask = slots.size() - 1;
  for (size_t s = size_t(hash) & mask;; s = (s + 1) & mask) {
    const Slot& slot = slots[s];
    if (!slot.hash) return nullptr;
    if (slot.hash == hash && same_text(slot, text)) {
      last = s;
      return &slot.word;
    }
  }
}

void ValueMemo::grow() {
  std::vector<Slot> old;
  old.swap(slots);
  slots.assign(old.empty() ? FIRST_SLOTS : old.size() * 2, Slot{});
  size_t mask = slots.size() - 1;
  for (const Slot& slot : old) {
    if (!slot.hash) continue;
    size_t s = size_t(slot.hash) & mask;
    while (slots[s].hash) s = (s + 1) & mask;
    slots[s] = slot;
  }
  last = SIZE_MAX;
}

void ValueMemo::add(std::string_view text, uint32_t word) {
  // Offsets are 32-bit: a memo that would pass 4 GB of text starts again.
  if (texts.size() + text.size() > UINT32_MAX) clear();
  if ((count + 1) * 2 > slots.size()) grow();
  uint64_t hash = value_text_hash(text);
  size_t mask = slots.size() - 1;
  size_t s = size_t(hash) & mask;
  while (slots[s].hash) s = (s + 1) & mask;
  slots[s] = Slot{hash, uint32_t(texts.size()), uint32_t(text.size()), word};
  texts.insert(texts.end(), text.begin(), text.end());
  count++;
  last = s;
}

void ValueMemo::clear() {
  slots.clear();
  slots.shrink_to_fit();
  texts.clear();
  texts.shrink_to_fit();
  count = 0;
  last = SIZE_MAX;
}
