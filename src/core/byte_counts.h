// byte_counts: byte sizes and their sums as exact 64-bit unsigned integers. A
// sum that would pass 2^64 - 1 stays at 2^64 - 1 rather than wrap: a total
// that large is already past any real traffic, and a wrapped one would show a
// small, plausible and wrong number. Pure functions; no state.
#pragma once

#include <cstdint>
#include <string_view>

// total + amount, or UINT64_MAX when that does not fit.
inline uint64_t add_bytes(uint64_t total, uint64_t amount) {
  uint64_t sum;
  return __builtin_add_overflow(total, amount, &sum) ? UINT64_MAX : sum;
}

// total * factor, or UINT64_MAX when that does not fit.
inline uint64_t multiply_bytes(uint64_t total, uint64_t factor) {
  uint64_t product;
  return __builtin_mul_overflow(total, factor, &product) ? UINT64_MAX : product;
}

// The byte count of a total that older files held as a double: its whole
// part, 0 for what is not a positive number, UINT64_MAX above it.
inline uint64_t bytes_from_double(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return uint64_t(value);
}

// The byte count a log's size field gives: its decimal digits, or 0 when the
// value is empty or holds any other character. false (out 0) when the
// digits pass 2^64 - 1.
[[nodiscard]] inline bool read_byte_count(std::string_view value, uint64_t& out) {
  out = 0;
  // 19 digits stay below 2^64 - 1: a size of a real line, read on every
  // line, needs no overflow checks.
  if (value.size() <= 19) {
    uint64_t n = 0;
    for (char c : value) {
      unsigned digit = unsigned(c) - '0';
      if (digit > 9) return true;
      n = n * 10 + digit;
    }
    out = n;
    return true;
  }
  for (char c : value) {
    if (c < '0' || c > '9') {
      out = 0;
      return true;
    }
    if (__builtin_mul_overflow(out, 10u, &out) || __builtin_add_overflow(out, uint64_t(c - '0'), &out)) {
      out = 0;
      return false;
    }
  }
  return true;
}
