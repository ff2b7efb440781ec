// value_memo: a feeding thread's memory of the value texts it has turned into
// item numbers or item chains in one database field, so that a value seen
// before costs one hash probe instead of an item-table lookup under the
// table's lock. Each memo belongs to one thread and takes no lock. Texts are
// copied into the memo's own arena; it only grows until clear(), which its
// owner must call whenever the words it holds stop being valid (or when it
// holds more memory than the owner allows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class ValueMemo {
 public:
  ValueMemo() = default;

  // The word remembered for text, or null. A value equal to the one found or
  // added last costs one comparison and no hashing. The pointer is valid until
  // the next add or clear.
  const uint32_t* find(std::string_view text);
  // The same in two steps, so that the memory waits of several memos overlap:
  // start_find works out where text is looked up and starts loading that slot;
  // find with its hint finishes, provided the memo was not changed between.
  uint64_t start_find(std::string_view text);
  const uint32_t* find(std::string_view text, uint64_t hint);
  // Remembers word for text, which the memo must not hold yet.
  void add(std::string_view text, uint32_t word);
  void clear();
  size_t size() const { return count; }
  double memory_bytes() const {
    return double(slots.capacity()) * sizeof(Slot) + double(texts.capacity());
  }

 private:
  struct Slot {
    uint64_t hash = 0;  // 0: empty (a text's hash always has its low bit set)
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t word = 0;
  };
  bool same_text(const Slot& slot, std::string_view text) const;
  void grow();

  std::vector<Slot> slots;  // open addressing, power-of-two size
  std::vector<char> texts;
  size_t count = 0;
  size_t last = SIZE_MAX;  // the slot found or added last
};

// The hash the memo places texts by (64 bits, strong enough for a table index).
uint64_t value_text_hash(std::string_view text);

// Spreads the bits of a 64-bit word over the whole word (the finalising step
// of MurmurHash3), so that the low bits can index a table.
inline uint64_t mix_hash_bits(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}
