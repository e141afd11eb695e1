// MD5 as RFC 1321 defines it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sdk_digest.h"

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Needs n from 1 to 31, since shifting a 32-bit value by 32 is undefined; kShift stays within 4 to
// 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t m[16];
  // Assembling words byte by byte gives little-endian values on any host and needs no alignment of
  // block.
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
           uint32_t(block[i * 4 + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // The multipliers 5, 3 and 7 are coprime to 16, so each round uses every message word once.
      // Here i = 16 gives word 1 and i = 17 gives word 6.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // Computed before the shuffle below, because it needs the old a and b.
    const uint32_t next = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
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

}  // namespace

// Must run before the first update, and again before a context is reused, since sdk_md5_final
// zeroes it.
extern "C" void sdk_md5_init(SdkMd5Context *ctx) {
  if (!ctx) return;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xEFCDAB89;
  ctx->state[2] = 0x98BADCFE;
  ctx->state[3] = 0x10325476;
  ctx->count[0] = ctx->count[1] = 0;
  std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

// Bytes that do not fill a block wait in ctx->buffer for the next call, so the input may be split
// anywhere. count holds the total in bits, low word first.
extern "C" void sdk_md5_update(SdkMd5Context *ctx, const void *buffer, unsigned int length) {
  if (!ctx || (!buffer && length)) return;
  const auto *in = static_cast<const unsigned char *>(buffer);
  // Read before count is advanced below, as it is the fill level left by earlier calls.
  unsigned used = (ctx->count[0] >> 3) & 63;
  const uint32_t bits = length << 3;
  ctx->count[0] += bits;
  // A sum smaller than its addend means the low word wrapped: 0xFFFFFFF8 plus 8 bits gives 0, so
  // one is carried.
  if (ctx->count[0] < bits) ++ctx->count[1];
  // Adds the three bits that length << 3 pushed out; 0x20000000 bytes give bits = 0 and 1 here.
  ctx->count[1] += length >> 29;
  while (length > 0) {
    const unsigned take = std::min(64u - used, length);
    std::memcpy(ctx->buffer + used, in, take);
    used += take;
    in += take;
    length -= take;
    if (used == 64) {
      transform(ctx->state, ctx->buffer);
      used = 0;
    }
  }
}

extern "C" void sdk_md5_final(unsigned char digest[16], SdkMd5Context *ctx) {
  if (!ctx) return;
  unsigned char length[8];
  // The length is saved first because the padding update below also advances count.
  for (int i = 0; i < 4; ++i) {
    length[i] = static_cast<unsigned char>(ctx->count[0] >> (8 * i));
    length[4 + i] = static_cast<unsigned char>(ctx->count[1] >> (8 * i));
  }
  const unsigned used = (ctx->count[0] >> 3) & 63;
  static const unsigned char kPadding[64] = {0x80};
  // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes that complete the last block.
  // With used = 3 it adds 53 bytes; with used = 56 it adds 64, the most kPadding holds.
  sdk_md5_update(ctx, kPadding, used < 56 ? 56 - used : 120 - used);
  sdk_md5_update(ctx, length, 8);
  if (digest) {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) digest[i * 4 + j] = static_cast<unsigned char>(ctx->state[i] >> (8 * j));
  }
  std::memset(ctx, 0, sizeof *ctx);
}

// Needs 33 bytes in out: each snprintf writes two digits and a NUL, which the next pair
// overwrites. A null buffer with a nonzero length yields the digest of empty input, because the
// update returns early.
extern "C" void sdk_md5_hex(char *out, const void *buffer, unsigned int length) {
  if (!out) return;
  SdkMd5Context ctx;
  unsigned char digest[16];
  sdk_md5_init(&ctx);
  sdk_md5_update(&ctx, buffer, length);
  sdk_md5_final(digest, &ctx);
  for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
}
