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
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/smalloc.h"

// Whether the n bytes at a and b are the same. Values are mostly short and
// mostly equal: they are compared in a few fixed-size loads, the last one
// overlapping the ones before, rather than through a memcmp call (or a call
// of this: it decides most of the memos' lookups). Up to 32 bytes take no
// loop: the first and the last load cover them.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    auto load = [](const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    __m128i differ = _mm_or_si128(_mm_xor_si128(load(a), load(b)), _mm_xor_si128(load(a + n - 16), load(b + n - 16)));
    if (n > 32) {
      if (n > 64) return memcmp(a, b, n) == 0;
      for (size_t i = 16; i + 16 < n; i += 16) differ = _mm_or_si128(differ, _mm_xor_si128(load(a + i), load(b + i)));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
  }
#endif
  if (n >= 8) {
    if (n > 64) return memcmp(a, b, n) == 0;
    uint64_t x, y, differ = 0;
    for (size_t i = 0; i + 16 < n; i += 8) {
      memcpy(&x, a + i, 8);
      memcpy(&y, b + i, 8);
      differ |= x ^ y;
    }
    // The last 16 bytes, overlapping the words before (and each other when
    // n is less than 16).
    uint64_t u, v;
    memcpy(&x, a + n - 8, 8);
    memcpy(&y, b + n - 8, 8);
    memcpy(&u, a + (n > 16 ? n - 16 : 0), 8);
    memcpy(&v, b + (n > 16 ? n - 16 : 0), 8);
    return (differ | (x ^ y) | (u ^ v)) == 0;
  }
  if (n >= 4) {
    uint32_t x, y, u, v;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    memcpy(&u, a + n - 4, 4);
    memcpy(&v, b + n - 4, 4);
    return ((x ^ y) | (u ^ v)) == 0;
  }
  // The first, middle and last bytes are all of a text of 1 to 3 bytes.
  if (n == 0) return true;
  return ((a[0] ^ b[0]) | (a[n / 2] ^ b[n / 2]) | (a[n - 1] ^ b[n - 1])) == 0;
}

class ValueMemo {
 public:
  ValueMemo() = default;
  // A move keeps the texts' block, and with it the last text; a copy could
  // not. (A moved-from memo may only be destroyed or assigned to.)
  ValueMemo(const ValueMemo&) = delete;
  ValueMemo& operator=(const ValueMemo&) = delete;
  ValueMemo(ValueMemo&&) noexcept = default;
  ValueMemo& operator=(ValueMemo&&) noexcept = default;

  // The word remembered for text, or null. A value equal to the one found or
  // added last costs one comparison and no hashing. The pointer is valid until
  // the next find, add or clear.
  const uint32_t* find(std::string_view text) { return find(text, start_find(text)); }
  // The same in two steps, so that the memory waits of several memos overlap:
  // start_find works out where text is looked up and starts loading that slot;
  // find with its hint finishes, provided the memo was not changed between.
  // (The check against the last value is inline: it decides most lookups.)
  uint64_t start_find(std::string_view text) {
    return find_last(text) ? LAST_TEXT : start_hashed_find(text);
  }
  const uint32_t* find(std::string_view text, uint64_t hint) {
    if (hint == LAST_TEXT && last_length != NO_LAST) return &last_word;
    return hashed_find(text, hint);
  }
  // The word of text when it is the text found or added last (most lookups
  // are), else null; no hashing. The pointer lives as find's.
  [[gnu::always_inline]] const uint32_t* find_last(std::string_view text) const {
    return last_length == text.size() && same_bytes(last_text, text.data(), text.size()) ? &last_word : nullptr;
  }
  // start_find for a text find_last did not find.
  uint64_t start_hashed_find(std::string_view text);
  // Remembers word for text, which the memo must not hold yet.
  void add(std::string_view text, uint32_t word);
  void clear();
  size_t size() const { return count; }
  double memory_bytes() const {
    return double(slots.capacity()) * sizeof(Slot) + double(texts.capacity());
  }

 private:
  // 16 bytes, four to a cache line.
  struct Slot {
    uint32_t tag = 0;  // 0: empty; else the high half of the text's hash, low bit set
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t word = 0;
  };
  static uint32_t tag_of(uint64_t hash) { return uint32_t(hash >> 32) | 1; }
  // A slot's place comes from its tag, so that growing rereads no text.
  static size_t home_of(uint32_t tag, size_t mask) { return size_t(tag >> 1) & mask; }
  // start_find's hint for the last text (a hash always has its low bit set).
  static constexpr uint64_t LAST_TEXT = 0;
  bool same_text(const Slot& slot, std::string_view text) const {
    return slot.length == text.size() && same_bytes(texts.data() + slot.offset, text.data(), text.size());
  }
  void remember_last(const Slot& slot) {
    last_text = texts.data() + slot.offset;
    last_length = slot.length;
    last_word = slot.word;
  }
  const uint32_t* hashed_find(std::string_view text, uint64_t hash);
  void grow();

  // Dropped and grown again through a run, on every feeding thread: their
  // large blocks go back when freed.
  LargeVector<Slot> slots;  // open addressing, power-of-two size
  LargeVector<char> texts;
  size_t count = 0;
  // Where the text found or added last is and its word, kept here rather
  // than in its slot, so that the check against it (which decides most
  // lookups) reads the text only. last_text points into texts, which only
  // add (setting it again) and clear (dropping it) change; with no last text
  // last_length is one no text has.
  const char* last_text = nullptr;
  uint64_t last_length = NO_LAST;
  uint32_t last_word = 0;
  static constexpr uint64_t NO_LAST = UINT64_MAX;
};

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

// The hash the memo places texts by (64 bits, strong enough for a table index).
inline uint64_t value_text_hash(std::string_view text) {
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

// Inline with the check against the last text: a lookup that misses it
// costs no calls.
inline uint64_t ValueMemo::start_hashed_find(std::string_view text) {
  if (slots.empty()) return 1;
  uint64_t hash = value_text_hash(text);
  __builtin_prefetch(&slots[home_of(tag_of(hash), slots.size() - 1)]);
  return hash;
}

inline const uint32_t* ValueMemo::hashed_find(std::string_view text, uint64_t hash) {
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
