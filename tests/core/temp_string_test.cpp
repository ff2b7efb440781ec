// Temporary pools and search-and-replace into them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/string_ops.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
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

// One unit of work's worth of temporary texts: many small ones, a loop that
// gives its texts back through a mark, and now and then one request bigger
// than a pool. Returns the most memory the pools held during the unit.
static unsigned long run_unit(thread_struct* ctx, long unit) {
  unsigned long most = 0;
  for (int i = 0; i < 20; i++) temp_string_from_long(ctx, unit * 20 + i);
  replace_all_into_temp_string(ctx, "a.b.c.d", ".", "::");
  TempStringMark mark = temp_string_mark(ctx);
  for (int line = 0; line < 5; line++) {
    temp_string_alloc(ctx, 2000);
    most = std::max(most, temp_string_bytes_held(ctx));
    temp_string_release_to_mark(ctx, mark);
  }
  if (unit % 1000 == 0) temp_string_alloc(ctx, 3 * TEMP_POOL_SIZE);
  if (unit % 333 == 0) temp_string_new_pool(ctx);
  return std::max(most, temp_string_bytes_held(ctx));
}

TEST(TempString, HundredThousandUnitsKeepThePoolsBounded) {
  thread_struct* ctx = test_context();
  temp_string_reset(ctx);
  unsigned long most_during = 0;
  for (long unit = 0; unit < 100000; unit++) {
    most_during = std::max(most_during, run_unit(ctx, unit));
    temp_string_reset(ctx);
    ASSERT_LE(temp_string_bytes_held(ctx), TEMP_POOL_HELD_AFTER_RESET) << "unit " << unit;
  }
  // During a unit: the scratch buffer, two standard pools and the big block.
  EXPECT_LE(most_during, 6 * TEMP_POOL_SIZE + 64);
  ASSERT_FALSE(ctx->error_pending);
}

TEST(TempString, ReleaseToMarkKeepsOlderTextsAndFreesNewerPools) {
  thread_struct* ctx = test_context();
  struct Case {
    const char* label;
    unsigned allocated_after_mark;  // bytes, in requests of at most 40,000
    unsigned big_request;           // one request bigger than a pool, or 0
  } cases[] = {
      {"within the current pool", 100, 0},
      {"over several pools", 250000, 0},
      {"a big block", 0, 2 * TEMP_POOL_SIZE},
      {"pools and a big block", 150000, 3 * TEMP_POOL_SIZE},
  };
  for (const Case& c : cases) {
    temp_string_reset(ctx);
    char* before = temp_string_copy(ctx, "from before the mark");
    unsigned long held = temp_string_bytes_held(ctx);
    TempStringMark mark = temp_string_mark(ctx);
    char* pool = ctx->temp_pool;
    unsigned used = ctx->temp_used;
    for (unsigned left = c.allocated_after_mark; left > 0;) {
      unsigned n = std::min(left, 40000u);
      memset(temp_string_alloc(ctx, n), 'z', n);
      left -= n;
    }
    if (c.big_request) memset(temp_string_alloc(ctx, c.big_request), 'z', c.big_request);
    temp_string_release_to_mark(ctx, mark);
    EXPECT_STREQ(before, "from before the mark") << c.label;
    EXPECT_EQ(ctx->temp_pool, pool) << c.label;
    EXPECT_EQ(ctx->temp_used, used) << c.label;
    EXPECT_EQ(temp_string_bytes_held(ctx), held) << c.label;
    // The pool goes on from the mark.
    EXPECT_EQ(temp_string_copy(ctx, "next"), before + strlen(before) + 1) << c.label;
  }
  temp_string_reset(ctx);
}

TEST(TempString, MarksNestAndAResetVoidsThem) {
  thread_struct* ctx = test_context();
  temp_string_reset(ctx);
  TempStringMark outer = temp_string_mark(ctx);
  temp_string_alloc(ctx, 95000);
  char* outer_text = temp_string_copy(ctx, "outer");
  TempStringMark inner = temp_string_mark(ctx);
  char* inner_pool = ctx->temp_pool;
  unsigned inner_used = ctx->temp_used;
  temp_string_alloc(ctx, 95000);
  temp_string_alloc(ctx, 95000);
  ASSERT_EQ(ctx->temp_retired->size(), 2u);
  temp_string_release_to_mark(ctx, inner);
  EXPECT_STREQ(outer_text, "outer");
  EXPECT_EQ(ctx->temp_pool, inner_pool);
  EXPECT_EQ(ctx->temp_used, inner_used);
  EXPECT_TRUE(ctx->temp_retired->empty());
  temp_string_alloc(ctx, 95000);
  temp_string_release_to_mark(ctx, outer);  // releases what came after inner too
  EXPECT_TRUE(ctx->temp_retired->empty());
  EXPECT_EQ(ctx->temp_used, 0u);

  // After a reset an older mark must not touch the pools again.
  TempStringMark stale = temp_string_mark(ctx);
  temp_string_alloc(ctx, 95000);
  temp_string_reset(ctx);
  char* fresh = temp_string_copy(ctx, "after the reset");
  temp_string_alloc(ctx, 60000);
  temp_string_alloc(ctx, 60000);
  ASSERT_EQ(ctx->temp_retired->size(), 1u);
  temp_string_release_to_mark(ctx, stale);
  EXPECT_STREQ(fresh, "after the reset");
  EXPECT_EQ(ctx->temp_retired->size(), 1u);
  temp_string_reset(ctx);
}

TEST(TempString, ResetAfterABigRequestKeepsOneStandardPool) {
  thread_struct* ctx = test_context();
  temp_string_reset(ctx);
  // The unit ends while a block sized for one big request is the current pool.
  temp_string_alloc(ctx, 5 * TEMP_POOL_SIZE);
  EXPECT_GT(temp_string_bytes_held(ctx), 5 * TEMP_POOL_SIZE);
  temp_string_reset(ctx);
  EXPECT_EQ(temp_string_bytes_held(ctx), 2 * TEMP_POOL_SIZE);
  EXPECT_EQ(ctx->temp_size, TEMP_POOL_SIZE);
  EXPECT_STREQ(temp_string_copy(ctx, "usable"), "usable");
  // Also when the big block came first and no standard pool was left.
  temp_string_new_pool_sized(ctx, 4 * TEMP_POOL_SIZE);
  temp_string_reset(ctx);
  temp_string_reset(ctx);
  EXPECT_LE(temp_string_bytes_held(ctx), TEMP_POOL_HELD_AFTER_RESET);
  EXPECT_STREQ(temp_string_copy(ctx, "usable"), "usable");
  temp_string_reset(ctx);
}
