// MD5 per RFC 1321: initial chaining values, the sine-derived constants, four
// rounds, the 0x80 / zero fill / 64-bit little-endian length end, and the state
// written out little-endian. Stateless apart from the caller's context; no locks.
#include "core/md5.h"

#include <cstring>

namespace {

constexpr uint32_t sine_constants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts, four per round.
constexpr int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must lie between 1 and 31, since 0 would shift by 32, which is undefined. The table's amounts
// run from 4 to 23.
inline uint32_t rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Mixes one 64-byte block into state. The four working copies change over 64 steps and are added
// to the old state at the end, so each block's result depends on all blocks before it.
void md5_transform(uint32_t state[4], const uint32_t block[16]) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; i++) {
    int round = i / 16;
    uint32_t f;
    int word;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        word = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        // The odd stride takes each of the 16 words once per round: steps 16, 17 and 18 read words
        // 1, 6 and 11. The next two rounds do the same with strides 3 and 7.
        word = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        word = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        word = (7 * i) % 16;
    }
    // Computed before the variables move along, because it needs the old a and b. The unsigned
    // sums wrap modulo 2^32, as the algorithm requires.
    uint32_t next = b + rotate_left(a + f + sine_constants[i] + block[word], shifts[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void transform_bytes(uint32_t state[4], const unsigned char* bytes) {
  uint32_t block[16];
  // Words are built byte by byte, low byte first, so neither the host's byte order nor the
  // alignment of the input matters: 01 02 03 04 gives 0x04030201. The casts keep a high byte from
  // being shifted into the sign bit of an int.
  for (int i = 0; i < 16; i++)
    block[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 |
               uint32_t(bytes[4 * i + 2]) << 16 | uint32_t(bytes[4 * i + 3]) << 24;
  md5_transform(state, block);
}

}  // namespace

void md5_init(MD5Context* md5) {
  md5->bit_count[0] = md5->bit_count[1] = 0;
  md5->state[0] = 0x67452301;
  md5->state[1] = 0xefcdab89;
  md5->state[2] = 0x98badcfe;
  md5->state[3] = 0x10325476;
}

void md5_update(MD5Context* md5, const void* bytes, size_t length) {
  const unsigned char* input = static_cast<const unsigned char*>(bytes);
  // Bytes waiting in buffer, derived from the bit count: after 70 bytes, 560 >> 3 is 70, and 70 &
  // 63 leaves 6.
  size_t used = (md5->bit_count[0] >> 3) & 63;
  uint64_t bits = (uint64_t(md5->bit_count[1]) << 32 | md5->bit_count[0]) + uint64_t(length) * 8;
  md5->bit_count[0] = uint32_t(bits);
  md5->bit_count[1] = uint32_t(bits >> 32);
  size_t i = 0;
  // With 60 bytes waiting and 100 arriving, 4 complete the buffered block, 64 are transformed
  // straight from the input and the last 32 are kept in buffer.
  if (used + length >= 64) {
    i = 64 - used;
    memcpy(md5->buffer + used, input, i);
    transform_bytes(md5->state, md5->buffer);
    for (; i + 63 < length; i += 64) transform_bytes(md5->state, input + i);
    used = 0;
  }
  memcpy(md5->buffer + used, input + i, length - i);
}

void md5_final(MD5Context* md5) {
  unsigned char length_bytes[8];
  // The length must be saved before padding, because the md5_update calls below add to bit_count
  // as well.
  for (int i = 0; i < 8; i++) length_bytes[i] = (unsigned char)(md5->bit_count[i / 4] >> (8 * (i % 4)));
  // Pad to 56 bytes modulo 64, then the length makes the last block whole.
  size_t used = (md5->bit_count[0] >> 3) & 63;
  static const unsigned char padding[64] = {0x80};
  // Adds 1 to 64 bytes, so the marker byte is never left out: 55 waiting bytes get 1, while 56 get
  // 64 and spill into another block.
  md5_update(md5, padding, used < 56 ? 56 - used : 120 - used);
  md5_update(md5, length_bytes, 8);
  for (int i = 0; i < 16; i++) md5->digest[i] = (unsigned char)(md5->state[i / 4] >> (8 * (i % 4)));
}

sstring md5_hex_of_buffer(const void* bytes, size_t length) {
  static const char hex[] = "0123456789abcdef";
  MD5Context md5;
  md5_init(&md5);
  md5_update(&md5, bytes, length);
  md5_final(&md5);
  char text[33];
  for (int i = 0; i < 16; i++) {
    text[2 * i] = hex[md5.digest[i] >> 4];
    text[2 * i + 1] = hex[md5.digest[i] & 15];
  }
  text[32] = 0;
  return sstring(text);
}

sstring md5_hex_of_string(const sstring& text) { return md5_hex_of_buffer(text.c_str(), size_t(text.size())); }
