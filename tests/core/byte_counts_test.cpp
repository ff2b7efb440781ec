// read_byte_count: decimal digits give their count up to 2^64 - 1 exactly,
// at every length around the 19 digits that can never pass it; anything
// else is 0, and digits past 2^64 - 1 are refused.
#include "core/byte_counts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReadByteCount, ReadsDigitsAndRefusesOtherCharactersAndOverflow) {
  struct Case {
    std::string text;
    bool fits;
    uint64_t bytes;
  };
  const Case cases[] = {
      {"", true, 0},
      {"0", true, 0},
      {"4823", true, 4823},
      {"007", true, 7},
      {"-", true, 0},
      {"12a", true, 0},
      {"a12", true, 0},
      {"12 ", true, 0},
      {"1/2", true, 0},   // characters just below '0'
      {"1:2", true, 0},   // and just above '9'
      {std::string("1\xb2", 2), true, 0},  // a byte above 127
      {"9999999999999999999", true, 9999999999999999999ull},    // 19 digits
      {"10000000000000000000", true, 10000000000000000000ull},  // 20 digits
      {"18446744073709551615", true, UINT64_MAX},
      {"000000000000000000000000018446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"99999999999999999999", false, 0},
      {"1844674407370955161x", true, 0},
  };
  for (const Case& c : cases) {
    uint64_t bytes = 12345;
    EXPECT_EQ(read_byte_count(c.text, bytes), c.fits) << c.text;
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
}

}  // namespace
