// PageBuffer growth, the reporting allocator and the blocks of large tables
// (allocate_block, LargeBlockAllocator: zeroed, whole, and given back to the
// system when released).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/page_buffer.h"
#include "core/process_record.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"
#include "resident_size.h"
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

namespace {

constexpr long long MB = 1024 * 1024;

}  // namespace

TEST(LargeBlocks, BlocksOnBothSidesOfTheMappedSizeAreZeroedWritableAndAligned) {
  const size_t sizes[] = {1, 4095, MAPPED_BLOCK_BYTES - 1, MAPPED_BLOCK_BYTES, 3 * MAPPED_BLOCK_BYTES + 123};
  for (bool map_pages : {false, true}) {
    for (size_t bytes : sizes) {
      auto* block = static_cast<unsigned char*>(allocate_block(bytes, map_pages));
      ASSERT_NE(block, nullptr) << bytes;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u) << bytes;
      size_t nonzero = 0;
      for (size_t at = 0; at < bytes; at++) nonzero += block[at] != 0;
      EXPECT_EQ(nonzero, 0u) << bytes;
      // Every byte is the caller's: the first and last written, the block's
      // bookkeeping untouched by them.
      block[bytes - 1] = 0xCD;
      block[0] = 0xAB;
      EXPECT_EQ(block[0], 0xAB);
      if (bytes > 1) {
        EXPECT_EQ(block[bytes - 1], 0xCD);
      }
      release_block(block);
    }
  }
  release_block(nullptr);  // nothing to release
}

TEST(LargeBlocks, AReleasedLargeTableLeavesTheResidentSize) {
  long long before = resident_bytes();
  ASSERT_GT(before, 0);
  // Tables as a final merge holds them, one after another: each is resident
  // while held and gone once released, so that they never add up. (From the
  // heap, the first would be mapped by the C library and raise its threshold
  // for mappings, and the next ones would stay resident in the heap.)
  for (int round = 0; round < 3; round++) {
    auto* table = static_cast<unsigned char*>(allocate_block(size_t(24 * MB), true));
    ASSERT_NE(table, nullptr);
    EXPECT_GT(resident_bytes() - before, 18 * MB) << "its pages are mapped at once";
    release_block(table);
    EXPECT_LT(resident_bytes() - before, 6 * MB) << "round " << round;
  }
}

TEST(LargeBlocks, AResizedBlockKeepsItsBytesZeroesTheNewOnesAndLeavesNothingBehind) {
  long long before = resident_bytes();
  // From the heap into a mapping, between mappings (moved by the kernel), and
  // back into the heap.
  const size_t steps[] = {100, 5000, MAPPED_BLOCK_BYTES + 1, 5 * MAPPED_BLOCK_BYTES, 11 * MAPPED_BLOCK_BYTES + 7, 3000};
  unsigned char* block = nullptr;
  size_t filled = 0;
  for (size_t bytes : steps) {
    size_t kept = filled < bytes ? filled : bytes;
    block = static_cast<unsigned char*>(resize_block(block, kept, bytes));
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u) << bytes;
    size_t wrong = 0;
    for (size_t at = 0; at < kept; at++) wrong += block[at] != static_cast<unsigned char>(at * 7 + 1);
    for (size_t at = kept; at < bytes; at++) wrong += block[at] != 0;
    EXPECT_EQ(wrong, 0u) << "resized to " << bytes;
    for (size_t at = 0; at < bytes; at++) block[at] = static_cast<unsigned char>(at * 7 + 1);
    filled = bytes;
  }
  release_block(block);
  EXPECT_LT(resident_bytes() - before, 6 * MB) << "every block it passed through was given back";
}

TEST(LargeBlocks, AVectorGrowingPastTheMappedSizeKeepsItsValuesAndGivesItsMemoryBack) {
  long long before = resident_bytes();
  {
    std::vector<uint32_t, LargeBlockAllocator<uint32_t>> values;
    // From heap blocks to mapped ones and between mapped ones as it grows.
    for (uint32_t n = 0; n < 24 * MB / 4; n++) values.push_back(n * 2654435761u);
    size_t wrong = 0;
    for (uint32_t n = 0; n < values.size(); n++) wrong += values[n] != n * 2654435761u;
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(resident_bytes() - before, 16 * MB);
    std::vector<uint32_t, LargeBlockAllocator<uint32_t>> copy = values;
    EXPECT_EQ(copy, values);
  }
  EXPECT_LT(resident_bytes() - before, 12 * MB);
}
