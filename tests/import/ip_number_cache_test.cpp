/*
 * Exercises a cache that maps IPv4 addresses to host names, in memory and as a file. Names go in
 * by number or by dotted text and come back through cached_host_name, which answers false for an
 * address that has none. The file tests work in a scratch directory: some save, load and look up
 * again, others write the bytes by hand to see how loading takes them. Loading succeeds for a good
 * or an absent file, succeeds with a printed notice and an empty table for a damaged one, and
 * fails with a pending error for one of another version.
 */
#include "import/ip_number_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "stdout_capture.h"
#include "test_context.h"
#include "core/thread_struct.h"

namespace {

TEST(IpNumberCache, ParsesOnlyDottedQuadsOfBytes) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t ip;
  };
  const Case cases[] = {
      {"10.2.3.4", true, 0x0a020304},
      {"255.255.255.255", true, 0xffffffff},
      {"0.0.0.0", true, 0},
      {"001.002.003.004", true, 0x01020304},
      {"256.1.1.1", false, 0},
      {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},
      {"1..3.4", false, 0},
      {"", false, 0},
      {"1.2.3.4 ", false, 0},
      {"0001.2.3.4", false, 0},
      {"a.b.c.d", false, 0},
      {"99999999999.1.1.1", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t ip = 12345;
    EXPECT_EQ(parse_ip_number(c.text, &ip), c.ok) << c.text;
    // What a refused text leaves in ip is not checked; a caller must go by the return value.
    if (c.ok) {
      EXPECT_EQ(ip, c.ip) << c.text;
    }
  }
}

TEST(IpNumberCache, StoresReplacesAndNeverStoresZero) {
  thread_struct* ctx = test_context();
  IpNumberCache cache;
  sstring name;
  EXPECT_FALSE(cached_host_name(ctx, &cache, "10.0.0.1", name));
  add_ip_text_to_cache(ctx, &cache, "10.0.0.1", "first.example");
  // The second name for the same address takes over its slot, which is why occupied is still 1 at
  // the end.
  add_ip_text_to_cache(ctx, &cache, "10.0.0.1", "second.example");
  ASSERT_TRUE(cached_host_name(ctx, &cache, "10.0.0.1", name));
  EXPECT_STREQ(name.c_str(), "second.example");
  // Neither of these two adds may change the table: address 0 is never stored, and a text that
  // does not parse is dropped without a result to check.
  add_ip_text_to_cache(ctx, &cache, "0.0.0.0", "zero.example");
  add_ip_text_to_cache(ctx, &cache, "10.0.0", "not.a.quad");
  EXPECT_FALSE(cached_host_name(ctx, &cache, "0.0.0.0", name));
  EXPECT_EQ(cache.occupied, 1u);
}

TEST(IpNumberCache, GrowsBelowThreeQuartersAndKeepsEveryEntry) {
  thread_struct* ctx = test_context();
  IpNumberCache cache;
  const uint32_t count = 5000;
  for (uint32_t i = 1; i <= count; i++) {
    // Long names force the pool to grow many times too.
    std::string name = "host-" + std::to_string(i) + std::string(40, 'x') + ".example";
    // The multiplication wraps at 32 bits and spreads the addresses, and the final 1 bit keeps
    // them from being 0, which would not be stored. For i = 2 the product wraps to 1013904226 and
    // the key is 1013904227. The count after the loop also needs the 5000 keys to be distinct.
    add_to_ip_cache(ctx, &cache, i * 2654435761u | 1, name.c_str());
    // Checked after every add, so growth may not lag behind by even one entry. Multiplying both
    // sides avoids a rounded division, and 64 bits keep the products from overflowing.
    ASSERT_LE(uint64_t(cache.occupied) * 4, uint64_t(cache.table.size()) * 3);
  }
  EXPECT_EQ(cache.occupied, count);
  for (uint32_t i = 1; i <= count; i++) {
    sstring name;
    ASSERT_TRUE(cached_host_name(ctx, &cache, i * 2654435761u | 1, name)) << i;
    EXPECT_EQ(std::string(name.c_str()),
              "host-" + std::to_string(i) + std::string(40, 'x') + ".example");
  }
}

TEST(IpNumberCache, FileRoundTripsThroughATemporaryName) {
  thread_struct* ctx = test_context();
  ScratchDir dir;
  std::string path = dir.file("IPNumberCache");
  IpNumberCache cache;
  for (uint32_t i = 1; i <= 2000; i++)
    add_to_ip_cache(ctx, &cache, 0x0a000000 + i, ("h" + std::to_string(i) + ".example").c_str());
  ASSERT_TRUE(save_ip_cache(ctx, &cache, path.c_str()));
  // A successful save clears the changed mark, and a fresh load leaves it clear too; the last save
  // of this test depends on that.
  EXPECT_EQ(cache.changed, 0);
  // Only the file itself is left: the temporary was renamed into place.
  int files = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.exists();
  EXPECT_EQ(files, 1);
  std::string bytes = read_whole_file(path);
  ASSERT_GT(bytes.size(), 9u);
  EXPECT_EQ(bytes[0], 1);
  // The pool size is stored with its high byte first. The casts to unsigned char matter where char
  // is signed: a byte of 0x80 or more would otherwise be sign-extended and spoil the higher bits.
  uint32_t pool_used = uint32_t((unsigned char)bytes[1]) << 24 |
                       uint32_t((unsigned char)bytes[2]) << 16 |
                       uint32_t((unsigned char)bytes[3]) << 8 | uint32_t((unsigned char)bytes[4]);
  EXPECT_EQ(pool_used, cache.pool_used);
  // The 9 is one version byte, four bytes of pool size and four of slot count. The pool follows
  // its size, and every slot takes 8 bytes whether it is occupied or not.
  EXPECT_EQ(bytes.size(), 9 + pool_used + 8 * cache.table.size());

  IpNumberCache loaded;
  ASSERT_TRUE(load_ip_cache(ctx, &loaded, path.c_str()));
  EXPECT_EQ(loaded.changed, 0);
  for (uint32_t i = 1; i <= 2000; i++) {
    sstring name;
    ASSERT_TRUE(cached_host_name(ctx, &loaded, 0x0a000000 + i, name)) << i;
    EXPECT_EQ(std::string(name.c_str()), "h" + std::to_string(i) + ".example");
  }
  // Unchanged: saving again leaves the file alone.
  write_whole_file(path, "sentinel");
  ASSERT_TRUE(save_ip_cache(ctx, &loaded, path.c_str()));
  EXPECT_EQ(read_whole_file(path), "sentinel");
}

TEST(IpNumberCache, MissingFileStartsEmptyAndIsWrittenAtTheEnd) {
  thread_struct* ctx = test_context();
  ScratchDir dir;
  std::string path = dir.file("IPNumberCache");
  IpNumberCache cache;
  ASSERT_TRUE(load_ip_cache(ctx, &cache, path.c_str()));
  EXPECT_EQ(cache.occupied, 0u);
  // Nothing was added, yet the save must write: an empty cache that has no file still leaves one,
  // with no pool bytes and the initial number of slots.
  ASSERT_TRUE(save_ip_cache(ctx, &cache, path.c_str()));
  EXPECT_EQ(read_whole_file(path).size(), 9 + 8 * IP_CACHE_INITIAL_SLOTS);
}

TEST(IpNumberCache, OtherVersionIsAnError) {
  thread_struct* ctx = test_context();
  ScratchDir dir;
  std::string path = dir.file("IPNumberCache");
  // The explicit lengths keep the NUL bytes, which would end a plain C string. Apart from its
  // version 2 the file is well formed, with an empty pool and one slot of 8 zero bytes, so the
  // refusal can come from the version alone.
  write_whole_file(path, std::string("\x02\0\0\0\0\0\0\0\x01", 9) + std::string(8, '\0'));
  IpNumberCache cache;
  EXPECT_FALSE(load_ip_cache(ctx, &cache, path.c_str()));
  ASSERT_TRUE(ctx->error_pending);
  EXPECT_EQ(ctx->error_stream->str(), "{ERROR_IP_CACHE_VERSION}");
  reset_error_state(ctx);
}

// Gives the four bytes of a number as the cache file stores them, high byte first: 0x0a000001
// becomes 0a 00 00 01. Zero bytes stay in the string because it is built from a list of
// characters.
std::string be32(uint32_t v) {
  return {char(v >> 24), char((v >> 16) & 255), char((v >> 8) & 255), char(v & 255)};
}

TEST(IpNumberCache, DamagedFileIsReportedAndTreatedAsEmpty) {
  thread_struct* ctx = test_context();
  const std::string slot = be32(0x0a000001) + be32(0);
  struct Case {
    const char* label;
    std::string bytes;
  };
  // Sizes in the file must be checked against the bytes that are there before they are used. The
  // huge slot count times 8 is 2 to the 33rd, which wraps to 0 in 32 bits and would pass a
  // careless check; the last case promises 24 bytes of slots and holds 8.
  const Case cases[] = {
      {"empty file", ""},
      {"only the version", "\x01"},
      {"huge pool size", "\x01" + be32(0xffffffff) + "abc"},
      {"pool longer than the file", "\x01" + be32(100) + "abc"},
      {"zero slots", "\x01" + be32(2) + std::string("a\0", 2) + be32(0)},
      {"huge slot count", "\x01" + be32(2) + std::string("a\0", 2) + be32(0x40000000) + slot},
      {"slots cut short", "\x01" + be32(2) + std::string("a\0", 2) + be32(3) + slot},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::string path = dir.file("IPNumberCache");
    write_whole_file(path, c.bytes);
    IpNumberCache cache;
    // The capture has to begin before the load, which prints its notice, and is finished before
    // the checks so that their own failure messages are not swallowed.
    StdoutCapture capture;
    bool loaded = load_ip_cache(ctx, &cache, path.c_str());
    std::string report = capture.finish();
    EXPECT_TRUE(loaded) << c.label;
    EXPECT_NE(report.find("Ignoring damaged IP number cache file " + path), std::string::npos)
        << c.label << ": " << report;
    EXPECT_FALSE(ctx->error_pending) << c.label;
    reset_error_state(ctx);
    EXPECT_EQ(cache.occupied, 0u) << c.label;
    // Still a working cache.
    add_to_ip_cache(ctx, &cache, 0x0a000001, "after.example");
    sstring name;
    EXPECT_TRUE(cached_host_name(ctx, &cache, 0x0a000001, name)) << c.label;
  }
}

TEST(IpNumberCache, SlotBeyondThePoolHasNoName) {
  thread_struct* ctx = test_context();
  ScratchDir dir;
  std::string path = dir.file("IPNumberCache");
  // One slot pointing past pool used, one at a name without its NUL.
  std::string bytes =
      "\x01" + be32(3) + "abc" + be32(2) + be32(0x0a000001) + be32(50) + be32(0x0a000002) + be32(1);
  write_whole_file(path, bytes);
  IpNumberCache cache;
  ASSERT_TRUE(load_ip_cache(ctx, &cache, path.c_str()));
  sstring name;
  // The file still loads, since its sizes add up; a bad name offset costs that one entry its name.
  // Offset 50 lies outside the 3 pool bytes, while offset 1 reads "bc" and must stop at the end of
  // the pool.
  EXPECT_FALSE(cached_host_name(ctx, &cache, 0x0a000001, name));
  ASSERT_TRUE(cached_host_name(ctx, &cache, 0x0a000002, name));
  EXPECT_STREQ(name.c_str(), "bc");
}

}  // namespace
