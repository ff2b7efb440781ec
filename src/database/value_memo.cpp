// value_memo: value texts -> words for one thread. See value_memo.h.
#include "database/value_memo.h"

#include <cstring>

namespace {

constexpr size_t FIRST_SLOTS = 256;

}  // namespace

uint64_t value_text_hash(std::string_view text) {
  const char* p = text.data();
  size_t n = text.size();
  uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
  uint64_t tail = 0;
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      uint64_t word;
      memcpy(&word, p + i, 8);
      h = (h ^ word) * 0xbf58476d1ce4e5b9ull;
      h ^= h >> 29;
    }
    // The last 8 bytes (overlapping the words before when n is no multiple of
    // 8): fixed-size loads, no copy of a variable length.
    memcpy(&tail, p + n - 8, 8);
  } else if (n >= 4) {
    uint32_t first, last4;
    memcpy(&first, p, 4);
    memcpy(&last4, p + n - 4, 4);
    tail = first | uint64_t(last4) << 32;
  } else if (n > 0) {
    tail = uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << 8 | uint64_t(uint8_t(p[n - 1])) << 16;
  }
  return mix_hash_bits(h ^ tail) | 1;
}

uint64_t ValueMemo::start_hashed_find(std::string_view text) {
  if (slots.empty()) return 1;
  uint64_t hash = value_text_hash(text);
  __builtin_prefetch(&slots[home_of(tag_of(hash), slots.size() - 1)]);
  return hash;
}

const uint32_t* ValueMemo::hashed_find(std::string_view text, uint64_t hash) {
  if (slots.empty()) return nullptr;
  size_t mask = slots.size() - 1;
  uint32_t tag = tag_of(hash);
  for (size_t s = home_of(tag, mask);; s = (s + 1) & mask) {
    const Slot& slot = slots[s];
    if (!slot.tag) return nullptr;
    if (slot.tag == tag && same_text(slot, text)) {
      remember_last(slot);
      return &last_word;
    }
  }
}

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
