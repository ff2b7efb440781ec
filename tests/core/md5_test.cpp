// MD5 digests: the RFC 1321 test suite and the lengths where the message end
// needs one or two blocks.
#include "core/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

TEST(Md5, Rfc1321Suite) {
  struct Case {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    sstring digest = md5_hex_of_string(c.text);
    EXPECT_EQ(digest, c.digest) << c.text;
    EXPECT_EQ(digest.size(), 32);
  }
}

TEST(Md5, BlockBoundariesAndEmbeddedNul) {
  // Digests of runs of 'a' whose message end needs one or two blocks.
  struct Case {
    size_t length;
    const char* digest;
  } cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},
      {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"},
      {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"},
      {1000, "cabe45dcc9ae5b66ba86600cca6b8ba8"},
  };
  for (const Case& c : cases) {
    std::string text(c.length, 'a');
    EXPECT_EQ(md5_hex_of_buffer(text.data(), text.size()), c.digest) << c.length;
  }
  // Bytes fed in pieces give the digest of the whole.
  std::string text(1000, 'a');
  MD5Context md5;
  md5_init(&md5);
  for (size_t at = 0, step = 1; at < text.size(); at += step, step = step % 70 + 1)
    md5_update(&md5, text.data() + at, std::min(step, text.size() - at));
  md5_final(&md5);
  const unsigned char expected[16] = {0xca, 0xbe, 0x45, 0xdc, 0xc9, 0xae, 0x5b, 0x66,
                                      0xba, 0x86, 0x60, 0x0c, 0xca, 0x6b, 0x8b, 0xa8};
  EXPECT_EQ(memcmp(md5.digest, expected, 16), 0);

  // The string's stored length counts, NUL bytes included.
  sstring with_nul("a\0", 2);
  EXPECT_EQ(with_nul.size(), 2);
  EXPECT_EQ(md5_hex_of_string(with_nul), md5_hex_of_buffer("a\0", 2));
  EXPECT_NE(md5_hex_of_string(with_nul), md5_hex_of_string("a"));
}
