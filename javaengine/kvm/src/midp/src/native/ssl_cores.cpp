// MD5 (RFC 1321), SHA-1 (FIPS 180-1), MD2 (RFC 1319) and ARC4 over the Java-array state layouts.
#include "ssl_cores.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// Computes MD5, SHA-1, MD2 and ARC4 on state structures that keep their words as signed 32-bit
// ints. MD5 and SHA-1 share one state type and the update and finish templates, which take the
// byte order and the compression function as parameters. A digest runs as init, updates of any
// size, then final, which writes the result and resets the state for the next message. SHA-1 picks
// between processor instructions and portable code at run time. Arithmetic is done on unsigned
// values, where overflow wraps as the algorithms require.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Counts the bytes, packs them into the block words in the given byte order, compresses each full block.
template <bool BigEndian, void (*Compress)(SslMd5State *)>
void update(SslMd5State *s, const uint8_t *in, size_t length) {
  if (length == 0) return;
  uint32_t low = static_cast<uint32_t>(s->count[0]);
  uint32_t add = static_cast<uint32_t>(length << 3);
  uint32_t newLow = low + add;
  // count holds a 64-bit number of bits in two words. With a low word of 0xFFFFFFF8, one more byte
  // adds 8 and wraps it to 0; newLow is then smaller than low, so 1 is carried. length >> 29
  // supplies the bits that length << 3 pushes out of the low word.
  uint32_t high = static_cast<uint32_t>(s->count[1]) + (newLow < low ? 1u : 0u) + static_cast<uint32_t>(length >> 29);
  s->count[0] = static_cast<int32_t>(newLow);
  s->count[1] = static_cast<int32_t>(high);
  // Number of bytes already waiting in the current block, kept within 0 to 63.
  uint32_t num = static_cast<uint32_t>(s->num) & 63;
  for (size_t k = 0; k < length; k++) {
    // Whole blocks at a block boundary: their words loaded at once.
    while (num == 0 && length - k >= 64) {
      const uint8_t *b = in + k;
      for (int i = 0; i < 16; i++, b += 4)
        s->data[i] = static_cast<int32_t>(BigEndian ? uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]
                                                    : uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0]);
      Compress(s);
      // Skips the block just compressed. With an empty block and 130 bytes of input, two blocks
      // pass here and the last 2 bytes take the path below.
      k += 64;
    }
    // The block loop may have used up the input exactly; without this test the code below would
    // read one byte past its end.
    if (k == length) break;
    int word = static_cast<int>(num / 4);
    // For num = 5 the byte belongs to word 1, at shift 16 in big-endian order and shift 8 in
    // little-endian order.
    int shift = BigEndian ? 24 - 8 * static_cast<int>(num % 4) : 8 * static_cast<int>(num % 4);
    uint32_t w = static_cast<uint32_t>(s->data[word]);
    // Clears the byte's place before setting it, because data still holds words of the previous
    // block.
    w = (w & ~(0xFFu << shift)) | (static_cast<uint32_t>(in[k]) << shift);
    s->data[word] = static_cast<int32_t>(w);
    if (++num == 64) {
      Compress(s);
      num = 0;
    }
  }
  s->num = static_cast<int32_t>(num);
}

// Pads with 0x80 and zeros, places the bit count in words 14 and 15, compresses.
template <bool BigEndian, void (*Compress)(SslMd5State *)>
void finish(SslMd5State *s) {
  // Saved before the padding, since update counts the padding bytes too and the trailer must give
  // the message's own length.
  uint32_t low = static_cast<uint32_t>(s->count[0]), high = static_cast<uint32_t>(s->count[1]);
  const uint8_t pad = 0x80;
  const uint8_t zero = 0;
  // After 3 message bytes, the 0x80 makes 4 and 52 zeros reach 56. If 60 bytes are waiting, the
  // padding first fills and compresses that block, then puts 56 zeros into a new one.
  update<BigEndian, Compress>(s, &pad, 1);
  while ((static_cast<uint32_t>(s->num) & 63) != 56) update<BigEndian, Compress>(s, &zero, 1);
  s->data[14] = static_cast<int32_t>(BigEndian ? high : low);
  s->data[15] = static_cast<int32_t>(BigEndian ? low : high);
  // Called directly, because the two length words went into data without passing through update.
  Compress(s);
}

void md5Compress(SslMd5State *s) {
  static const uint32_t K[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  // Rotation amounts, four per group of 16 steps. Step 17 is in row 1, column 1, and rotates by 9.
  static const int R[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
  uint32_t a = static_cast<uint32_t>(s->state[0]), b = static_cast<uint32_t>(s->state[1]);
  uint32_t c = static_cast<uint32_t>(s->state[2]), d = static_cast<uint32_t>(s->state[3]);
  for (int i = 0; i < 64; i++) {
    uint32_t f;
    int g;
    // g picks the message word, and each group visits the 16 words in a different order. Step 17
    // uses (5 * 17 + 1) % 16 = 6.
    switch (i / 16) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + K[i] + static_cast<uint32_t>(s->data[g]), R[(i / 16) * 4 + i % 4]);
    a = t;
  }
  s->state[0] = static_cast<int32_t>(static_cast<uint32_t>(s->state[0]) + a);
  s->state[1] = static_cast<int32_t>(static_cast<uint32_t>(s->state[1]) + b);
  s->state[2] = static_cast<int32_t>(static_cast<uint32_t>(s->state[2]) + c);
  s->state[3] = static_cast<int32_t>(static_cast<uint32_t>(s->state[3]) + d);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The processor's SHA instructions, where it has them: four rounds per instruction, the
// message schedule four words at a time. Words sit with the first one in the top lane.
template <int F>
__attribute__((target("sha,sse4.1"))) inline void fourRounds(__m128i &abcd, __m128i &eSave, __m128i *w, int g) {
  // The first group adds the starting E directly. Later groups derive E from the ABCD value saved
  // before the previous group, which sha1nexte rotates and adds to the message words.
  const __m128i e = g == 0 ? _mm_add_epi32(eSave, w[0]) : _mm_sha1nexte_epu32(eSave, w[g % 4]);
  eSave = abcd;
  // F selects the round function and constant. The instruction takes it as an immediate, so it has
  // to be a template argument and not a run-time value.
  abcd = _mm_sha1rnds4_epu32(abcd, e, F);
  // w is a ring of four groups: once group g has been used, its slot receives group g + 4. At g =
  // 0 that makes words 16 to 19. Group 15 produces group 19, the last one, so later groups skip
  // the step.
  if (g < 16)  // the words of group g + 4 from groups g .. g + 3
    w[g % 4] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[g % 4], w[(g + 1) % 4]), w[(g + 2) % 4]),
                                  w[(g + 3) % 4]);
}

// Must run only after hasShaInstructions has returned true; on a processor without these
// instructions it would stop on an illegal instruction.
__attribute__((target("sha,sse4.1"))) void sha1CompressWithInstructions(SslMd5State *s) {
  __m128i w[4];
  for (int i = 0; i < 4; i++)
    w[i] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s->data + 4 * i)), 0x1B);
  const __m128i abcdStart = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s->state)), 0x1B);
  // E sits in the top lane, where the SHA instructions expect it.
  const __m128i eStart = _mm_set_epi32(s->state[4], 0, 0, 0);
  __m128i abcd = abcdStart, eSave = eStart;
  // Five groups of four rounds give the twenty rounds that share one function.
  for (int g = 0; g < 5; g++) fourRounds<0>(abcd, eSave, w, g);
  for (int g = 5; g < 10; g++) fourRounds<1>(abcd, eSave, w, g);
  for (int g = 10; g < 15; g++) fourRounds<2>(abcd, eSave, w, g);
  for (int g = 15; g < 20; g++) fourRounds<3>(abcd, eSave, w, g);
  const __m128i e = _mm_sha1nexte_epu32(eSave, eStart);
  // Adds the starting value and reverses the lanes again, so that state[0] is back at the lowest
  // address.
  abcd = _mm_shuffle_epi32(_mm_add_epi32(abcd, abcdStart), 0x1B);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(s->state), abcd);
  s->state[4] = _mm_extract_epi32(e, 3);
}

// Tests SSE4.1 as well as SHA, because the compression function is built for both. A processor
// that lacks the queried CPUID leaf counts as having no support.
bool hasShaInstructions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1)) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & bit_SHA) != 0;
}
#endif

void sha1CompressPortable(SslMd5State *s) {
  uint32_t w[80];
  for (int i = 0; i < 16; i++) w[i] = static_cast<uint32_t>(s->data[i]);
  // Stretches the 16 message words to 80; the rotation by one bit is part of SHA-1.
  for (int i = 16; i < 80; i++) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t h[5];
  for (int i = 0; i < 5; i++) h[i] = static_cast<uint32_t>(s->state[i]);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  // Four groups of twenty rounds, each with its own function and constant.
  auto round = [&](uint32_t f, uint32_t k, uint32_t word) {
    // Computed first, while a to e still hold the values from before the round; the assignments
    // then shift them along from the end.
    const uint32_t t = rotl(a, 5) + f + e + k + word;
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  };
  for (int i = 0; i < 20; i++) round((b & c) | (~b & d), 0x5A827999, w[i]);
  for (int i = 20; i < 40; i++) round(b ^ c ^ d, 0x6ED9EBA1, w[i]);
  for (int i = 40; i < 60; i++) round((b & c) | (b & d) | (c & d), 0x8F1BBCDC, w[i]);
  for (int i = 60; i < 80; i++) round(b ^ c ^ d, 0xCA62C1D6, w[i]);
  uint32_t add[5] = {a, b, c, d, e};
  for (int i = 0; i < 5; i++) s->state[i] = static_cast<int32_t>(h[i] + add[i]);
}

// Lets ssl_sha1UseInstructions force the portable path. Both paths work on the same state layout,
// so a change between two blocks does no harm, and relaxed loads are enough.
std::atomic<bool> gAllowInstructions{true};

void sha1Compress(SslMd5State *s) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // The processor is asked once, on first use; C++ makes this initialization safe across threads.
  static const bool instructions = hasShaInstructions();
  if (instructions && gAllowInstructions.load(std::memory_order_relaxed)) return sha1CompressWithInstructions(s);
#endif
  sha1CompressPortable(s);
}

const uint8_t kMd2Sbox[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243, 192, 199,
    115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,
    138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122, 169, 104,
    121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,
    53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,
    170, 198, 79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,
    100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,
    97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193,
    171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,
    80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};

// One 16-byte block: the compression of X and the checksum step C[j] ^= S[M[j] ^ L].
void md2Block(SslMd2State *s, const uint8_t block[16]) {
  // Three 16-byte parts: the old state, the block, and the XOR of the two. The first part becomes
  // the new state after 18 passes.
  uint8_t x[48];
  for (int i = 0; i < 16; i++) {
    x[i] = static_cast<uint8_t>(s->state[i]);
    x[16 + i] = block[i];
    x[32 + i] = static_cast<uint8_t>(x[i] ^ block[i]);
  }
  unsigned t = 0;
  for (int r = 0; r < 18; r++) {
    // t runs on from byte to byte and from pass to pass, so the order of the loops matters. It
    // stays below 256 and is a valid index into the table.
    for (int k = 0; k < 48; k++) t = x[k] ^= kMd2Sbox[t];
    t = (t + static_cast<unsigned>(r)) & 0xFF;
  }
  for (int i = 0; i < 16; i++) s->state[i] = x[i];
  // The checksum chain starts from the last byte of the previous block's checksum, which is why
  // blocks must arrive in order.
  unsigned l = static_cast<uint8_t>(s->checksum[15]);
  for (int i = 0; i < 16; i++) {
    s->checksum[i] = static_cast<uint8_t>(s->checksum[i] ^ kMd2Sbox[block[i] ^ l]);
    l = static_cast<unsigned>(s->checksum[i]);
  }
}

}  // namespace

void ssl_md5Init(SslMd5State *s) {
  std::memset(s, 0, sizeof *s);
  s->state[0] = 0x67452301;
  s->state[1] = static_cast<int32_t>(0xefcdab89u);
  s->state[2] = static_cast<int32_t>(0x98badcfeu);
  s->state[3] = 0x10325476;
}

void ssl_md5Update(SslMd5State *s, const uint8_t *in, size_t length) { update<false, md5Compress>(s, in, length); }

void ssl_md5Final(SslMd5State *s, uint8_t out[16]) {
  finish<false, md5Compress>(s);
  // MD5 writes its words low byte first, while SHA-1 below writes them high byte first.
  for (int i = 0; i < 16; i++) out[i] = static_cast<uint8_t>(static_cast<uint32_t>(s->state[i / 4]) >> (8 * (i % 4)));
  ssl_md5Init(s);
}

// Same starting words as MD5 plus a fifth. The two digests share a type, so a state must stay with
// the functions of the digest that set it up.
void ssl_sha1Init(SslMd5State *s) {
  std::memset(s, 0, sizeof *s);
  s->state[0] = 0x67452301;
  s->state[1] = static_cast<int32_t>(0xEFCDAB89u);
  s->state[2] = static_cast<int32_t>(0x98BADCFEu);
  s->state[3] = 0x10325476;
  s->state[4] = static_cast<int32_t>(0xC3D2E1F0u);
}

void ssl_sha1Update(SslMd5State *s, const uint8_t *in, size_t length) { update<true, sha1Compress>(s, in, length); }

void ssl_sha1Final(SslMd5State *s, uint8_t out[20]) {
  finish<true, sha1Compress>(s);
  for (int i = 0; i < 20; i++)
    out[i] = static_cast<uint8_t>(static_cast<uint32_t>(s->state[i / 4]) >> (24 - 8 * (i % 4)));
  ssl_sha1Init(s);
}

void ssl_md2Init(SslMd2State *s) { std::memset(s, 0, sizeof *s); }

void ssl_md2Update(SslMd2State *s, const uint8_t *in, size_t length) {
  // Bytes left over from the last call, 0 to 15; they stay in buffer until 16 are there.
  int count = s->count & 15;
  for (size_t k = 0; k < length; k++) {
    s->buffer[count++] = in[k];
    if (count == 16) {
      md2Block(s, s->buffer);
      count = 0;
    }
  }
  s->count = count;
}

void ssl_md2Final(SslMd2State *s, uint8_t out[16]) {
  // Padding is n bytes of value n. With 13 bytes waiting, three bytes of 3 are added; with none
  // waiting, a full block of sixteen 16s, so the data ends on a block boundary.
  int n = 16 - (s->count & 15);
  uint8_t pad[16];
  std::memset(pad, n, sizeof pad);
  ssl_md2Update(s, pad, static_cast<size_t>(n));
  uint8_t check[16];
  // Copied out because md2Block rewrites the checksum while it reads its block.
  for (int i = 0; i < 16; i++) check[i] = static_cast<uint8_t>(s->checksum[i]);
  md2Block(s, check);
  for (int i = 0; i < 16; i++) out[i] = static_cast<uint8_t>(s->state[i]);
  ssl_md2Init(s);
}

// S, i and j are updated in place, so the next call carries on the same key stream, and the same
// operation encrypts and decrypts. in and out may be the same buffer, since a byte is read before
// its place is written.
void ssl_arc4(uint8_t S[256], int32_t *i, int32_t *j, const uint8_t *in, uint8_t *out, size_t length) {
  unsigned x = static_cast<unsigned>(*i) & 0xFF, y = static_cast<unsigned>(*j) & 0xFF;
  for (size_t k = 0; k < length; k++) {
    x = (x + 1) & 0xFF;
    y = (y + S[x]) & 0xFF;
    uint8_t t = S[x];
    S[x] = S[y];
    S[y] = t;
    // Uses the entries after the swap; the index is the sum of both, cut to 8 bits.
    out[k] = static_cast<uint8_t>(in[k] ^ S[(S[x] + S[y]) & 0xFF]);
  }
  *i = static_cast<int32_t>(x);
  *j = static_cast<int32_t>(y);
}

// Returns 1 when the instructions are both allowed and present, otherwise 0. The setting holds for
// the whole process.
int ssl_sha1UseInstructions(int allow) {
  gAllowInstructions.store(allow != 0);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  return allow != 0 && hasShaInstructions();
#else
  return 0;
#endif
}
