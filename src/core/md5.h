// MD5 message digests (RFC 1321), used as 32 lower-case hexadecimal digits: the
// administrator password, processed-log fingerprints, mail image ids and static
// page names. No state beyond the caller's context record; cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sstring.h"

// Digest state; lives on the caller's stack.
struct MD5Context {
  uint32_t bit_count[2];  // message bits seen, low word first
  uint32_t state[4];
  unsigned char buffer[64];  // bytes of the incomplete block
  unsigned char digest[16];  // filled by md5_final
};

void md5_init(MD5Context* md5);
void md5_update(MD5Context* md5, const void* bytes, size_t length);
// Appends the message end and stores the digest; the context is then spent.
void md5_final(MD5Context* md5);

// The digest of every byte of the text (embedded NULs count) or of the buffer,
// as 32 lower-case hexadecimal digits.
sstring md5_hex_of_string(const sstring& text);
sstring md5_hex_of_buffer(const void* bytes, size_t length);
