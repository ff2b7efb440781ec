// Counts and byte sizes with their units, the entry noun and the sampling factor.
#include "config/count_text.h"

#include <gtest/gtest.h>

#include "configured_context.h"
#include "scoped_language_variables.h"

// The table covers the unit steps, then the checks after it cover the noun, the sampling factor
// and exporting. One out string serves several calls without being cleared, so each call has to
// replace its text.
TEST(FormatCountOrSize, CountsAndSizesWithTheirUnits) {
  ConfiguredContext configured;
  thread_struct* ctx = configured.ctx();
  configured.config.entry_name = "default";
  ScopedLanguageVariables noun(ctx, {{"DEFAULT_ENTRY_NAME", "hit"}});
  struct Case {
    bool is_count;
    double value;
    bool with_unit_name, short_units, two_decimals;
    const char* text;
  } cases[] = {
      {false, 1, false, false, false, "1 byte"},
      {false, 0, false, false, false, "0 bytes"},
      {false, 4096, false, false, false, "4096 bytes"},
      {false, 4096, false, true, true, "4096b"},
      {false, 4097, false, false, false, "4k"},
      {false, 4097, false, false, true, "4.00k"},
      {false, 5000, false, false, false, "5k"},
      {false, 5000, false, false, true, "4.88k"},
      {false, 4194304, false, false, false, "4096k"},
      {false, 5000000, false, false, false, "5 Meg"},
      {false, 5000000, false, false, true, "4.77 Meg"},
      {false, 5000000, false, true, false, "5M"},
      {false, 5000000000, false, false, false, "5 Gig"},
      {false, 5000000000, false, false, true, "4.66 Gig"},
      {false, 5000000000, false, true, true, "4.66G"},
      {true, 2.9, false, false, false, "2"},
      {true, 1, true, false, false, "1 hit"},
      {true, 3, true, false, false, "3 hits"},
      {true, 1e300, false, false, false, "9200000000000000000"},
  };
  // A unit gives way to the next above 4096 of it: 4096 stays in bytes while 4097 / 1024 = 4.0009
  // prints as 4k, and 4194304 is still 4096k. Without decimals the value is rounded, so 4.88k
  // becomes 5k, but a count is cut, so 2.9 gives 2. A count of 1e300 is held to a fixed ceiling
  // that fits 64 bits.
  for (const Case& c : cases) {
    sstring out;
    format_count_or_size(out, ctx, c.is_count, c.value, c.with_unit_name, false, c.short_units,
                         c.two_decimals);
    EXPECT_EQ(out, c.text) << c.value;
  }
  sstring out;
  configured.config.entry_name = "packet";
  // Zero takes the plural, and a configured noun other than "default" is used as it stands.
  format_count_or_size(out, ctx, true, 0, true, false, false, false);
  EXPECT_EQ(out, "0 packets");
  // Skipping 9 entries for each one kept makes the factor 10. The size is scaled before its unit
  // is chosen: 500 bytes become 5000, which prints as 5k.
  configured.config.skip_log_entries = 9;
  format_count_or_size(out, ctx, true, 5, false, true, false, false);
  EXPECT_EQ(out, "50");
  format_count_or_size(out, ctx, false, 500, false, true, false, false);
  EXPECT_EQ(out, "5k");
  configured.config.internal_scratch_option = "export_table";
  format_count_or_size(out, ctx, false, 5000000, false, false, false, true);
  EXPECT_EQ(out, "5000000");
  EXPECT_FALSE(ctx->error_pending);
}


// Exact byte counts keep every digit where a table is exported, and scaling by
// the sampling factor stops at 2^64 - 1 instead of wrapping.
TEST(FormatByteSize, ExportsEveryDigitAndScalesWithoutWrapping) {
  ConfiguredContext configured;
  thread_struct* ctx = configured.ctx();
  // 2^53 + 1 is the first whole number a double cannot hold, so a detour through double would end
  // in 992 instead of 993.
  const uint64_t past_doubles = (uint64_t(1) << 53) + 1;
  sstring out;
  format_byte_size(out, ctx, 5000000000u, false, true, true);
  EXPECT_EQ(out, "4.66G");
  format_byte_size(out, ctx, 1, false, false, false);
  EXPECT_EQ(out, "1 byte");
  configured.config.internal_scratch_option = "exportall";
  const struct {
    uint64_t value;
    int skip;
    const char* text;
  } cases[] = {
      {UINT64_MAX, 0, "18446744073709551615"},
      {past_doubles, 0, "9007199254740993"},
      {past_doubles, 1, "18014398509481986"},
      {UINT64_MAX / 2 + 1, 1, "18446744073709551615"},
      {0, 9, "0"},
  };
  for (const auto& c : cases) {
    // The factor is skip + 1. For the fourth case, 2^63 x 2 is 2^64, which would wrap to 0 in 64
    // bits.
    configured.config.skip_log_entries = c.skip;
    // Short units and two decimals are asked for here, yet neither may show in exported digits.
    format_byte_size(out, ctx, c.value, true, true, true);
    EXPECT_EQ(out, c.text) << c.value << " x " << c.skip + 1;
  }
  EXPECT_FALSE(ctx->error_pending);
}
