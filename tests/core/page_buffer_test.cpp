// PageBuffer growth and the reporting allocator.
#include <gtest/gtest.h>

#include <string>

#include "core/page_buffer.h"
#include "core/process_record.h"
#include "core/smalloc.h"
#include "test_context.h"

TEST(PageBuffer, GrowsWhenLengthPlusTextPlusNulReachesCapacity) {
  thread_struct* ctx = test_context();
  struct Case {
    int appended;
    unsigned capacity_after;
  } cases[] = {{98, 100}, {99, 200}};
  for (const Case& c : cases) {
    PageBuffer buffer(ctx, 100);
    EXPECT_STREQ(buffer.text(), "");
    buffer.append(std::string(size_t(c.appended), 'x').c_str());
    EXPECT_EQ(buffer.allocated(), c.capacity_after) << c.appended;
    EXPECT_EQ(buffer.size(), c.appended);
  }
}

TEST(PageBuffer, AppendsPiecesAndIgnoresNul) {
  thread_struct* ctx = test_context();
  PageBuffer buffer(ctx, 4);
  std::string expected;
  for (int i = 0; i < 1000; i++) {
    buffer.append("piece ");
    buffer.append(char('0' + i % 10));
    buffer.append('\0');
    expected += "piece ";
    expected += char('0' + i % 10);
  }
  EXPECT_EQ(std::string(buffer.text()), expected);
}

TEST(Smalloc, ZeroBytesGivesAValidBlockAndFailureIsReported) {
  thread_struct* ctx = test_context();
  void* block = SMALLOC(ctx, 0, "testing");
  ASSERT_NE(block, nullptr);
  SFREE(block);
  EXPECT_EQ(ctx->error_pending, 0);

  void* failed = SMALLOC(ctx, -5, "testing failure");
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(ctx->error_pending, 1);
  EXPECT_NE(ctx->error_stream->str().find("{ERROR_OUT_OF_MEMORY2}"), std::string::npos);
  EXPECT_NE(std::string(ctx->error_trace.c_str()).find("src/core/smalloc.cpp:"), std::string::npos);
  reset_error_state(ctx);
}

TEST(Smalloc, FirstFailureReleasesTheReserveOnce) {
  thread_struct* ctx = test_context();
  allocate_memory_reserve(ctx);
  ASSERT_NE(process_record().memory_reserve, nullptr);
  EXPECT_EQ(SREALLOC(ctx, nullptr, -1, "first"), nullptr);
  EXPECT_EQ(process_record().memory_reserve, nullptr);
  reset_error_state(ctx);
  EXPECT_EQ(SREALLOC(ctx, nullptr, -1, "second"), nullptr);
  EXPECT_EQ(ctx->error_pending, 1);
  reset_error_state(ctx);
}
