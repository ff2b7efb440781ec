// Temporary pools and search-and-replace into them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/string_ops.h"
#include "core/temp_string.h"
#include "test_context.h"

TEST(TempString, ReservationFitsExactlyThenRetiresPool) {
  thread_struct* ctx = test_context();
  temp_string_new_pool(ctx);
  temp_string_reset(ctx);
  temp_string_copy(ctx, "some text");
  unsigned left = ctx->temp_size - ctx->temp_used;
  char* pool = ctx->temp_pool;
  temp_string_reserve(ctx, left - 1);  // used + n + 1 == size still fits
  EXPECT_EQ(ctx->temp_pool, pool);
  EXPECT_TRUE(ctx->temp_retired->empty());
}

TEST(TempString, LargeRequestGetsItsOwnPoolAndOldTextsSurvive) {
  thread_struct* ctx = test_context();
  temp_string_new_pool(ctx);
  temp_string_reset(ctx);
  char* early = temp_string_copy(ctx, "still here");
  temp_string_reserve(ctx, 150000);
  EXPECT_EQ(ctx->temp_size, 150000u);
  EXPECT_EQ(ctx->temp_used, 0u);
  EXPECT_EQ(ctx->temp_retired->size(), 1u);
  EXPECT_STREQ(early, "still here");
  char* big = temp_string_alloc(ctx, 149000);
  ASSERT_NE(big, nullptr);
  // The next small request that does not fit in what is left starts a normal pool.
  temp_string_alloc(ctx, 5000);
  EXPECT_EQ(ctx->temp_size, 100000u);
  EXPECT_EQ(ctx->temp_retired->size(), 2u);
  temp_string_reset(ctx);
  EXPECT_TRUE(ctx->temp_retired->empty());
  EXPECT_EQ(ctx->temp_used, 0u);
}

TEST(TempString, AllocIsEightByteAlignedAndCopyPacks) {
  thread_struct* ctx = test_context();
  temp_string_reset(ctx);
  char* a = temp_string_copy(ctx, "abc");
  char* b = temp_string_copy(ctx, "de");
  EXPECT_EQ(b, a + 4);
  char* c = temp_string_alloc(ctx, 10);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 8, 0u);
  temp_string_reset(ctx);
}

TEST(ReplaceAllIntoTempString, Cases) {
  thread_struct* ctx = test_context();
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* out;
  } cases[] = {
      {"aaa", "aa", "b", "ba"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"abc", "x", "y", "abc"},
      {"", "a", "b", ""},
      {"abc", "", "zz", "abc"},
      {"a.b.c", ".", "::", "a::b::c"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(replace_all_into_temp_string(ctx, c.text, c.from, c.to), c.out) << c.text;
  // Growth far beyond the first capacity.
  std::string many(1000, 'x');
  std::string expected(1000 * 300, 'y');
  std::string to(300, 'y');
  EXPECT_EQ(replace_all_into_temp_string(ctx, many.c_str(), "x", to.c_str()), expected);
  temp_string_reset(ctx);
}
