// The FLAC frame decoder: frame header, CONSTANT, VERBATIM, FIXED and LPC subframes, Rice
// residuals with escapes, wasted bits and the stereo decorrelations, into interleaved PCM.
// Every read is bounded by the input given; a header is taken only with a good CRC-8 and a
// frame only with a good CRC-16.
#include "local_flac_player.h"

#include "bmedia_log.h"
#include "mc_mem.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace {

constexpr const char *kTag = "[VOD][LOCAL][AVPLAYER][FLAC]";

// Entry b is what remains after byte b is shifted through polynomial 0x07, top bit first. Entry 1
// shifts up to 0x80 in seven rounds, and the eighth pushes the bit out and leaves 0x07.
constexpr std::array<uint8_t, 256> makeCrc8() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t c = static_cast<uint8_t>(i);
    for (int k = 0; k < 8; ++k) c = static_cast<uint8_t>(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
    t[static_cast<size_t>(i)] = c;
  }
  return t;
}
// The byte starts in the high half of the register, so eight shifts carry it out completely. Entry
// 1 reaches 0x8000 after seven shifts and ends as 0x8005.
constexpr std::array<uint16_t, 256> makeCrc16() {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1);
    t[static_cast<size_t>(i)] = c;
  }
  return t;
}
// kCrc16By[k][b]: the CRC-16 step of byte b followed by k zero bytes, for eight bytes a step.
constexpr std::array<std::array<uint16_t, 256>, 8> makeCrc16By() {
  std::array<std::array<uint16_t, 256>, 8> t{};
  t[0] = makeCrc16();
  for (size_t k = 1; k < 8; ++k)
    for (size_t b = 0; b < 256; ++b) {
      // A following zero byte is an ordinary table step with input 0: the high byte picks the
      // entry and the low byte moves up.
      const uint16_t prev = t[k - 1][b];
      t[k][b] = static_cast<uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  return t;
}
constexpr auto kCrc8 = makeCrc8();
constexpr auto kCrc16By = makeCrc16By();
constexpr const std::array<uint16_t, 256> &kCrc16 = kCrc16By[0];

uint8_t crc8(const uint8_t *p, size_t n) {
  uint8_t c = 0;
  for (size_t i = 0; i < n; ++i) c = kCrc8[c ^ p[i]];
  return c;
}
// A CRC is linear, so the parts of eight bytes can be looked up apart and XORed. The running value
// is 16 bits wide and so touches just the first two bytes. p[0] has seven bytes behind it, hence
// table 7, and p[7] has none, hence table 0. With n = 20, two such steps run and four bytes are
// left for the loop below.
uint16_t crc16(const uint8_t *p, size_t n) {
  uint16_t c = 0;
  for (; n >= 8; n -= 8, p += 8) {
    const unsigned hi = static_cast<unsigned>(c >> 8) ^ p[0], lo = static_cast<unsigned>(c & 0xFF) ^ p[1];
    c = static_cast<uint16_t>(kCrc16By[7][hi] ^ kCrc16By[6][lo] ^ kCrc16By[5][p[2]] ^ kCrc16By[4][p[3]] ^
                              kCrc16By[3][p[4]] ^ kCrc16By[2][p[5]] ^ kCrc16By[1][p[6]] ^ kCrc16By[0][p[7]]);
  }
  for (size_t i = 0; i < n; ++i) c = static_cast<uint16_t>((c << 8) ^ kCrc16[(c >> 8) ^ p[i]]);
  return c;
}

// Indexed by the header's 3-bit code. 0 means the header gives no size and the context's value
// stands; -1 marks a code the header parser refuses.
constexpr std::array<int, 8> kSampleSizes{{0, 8, 12, -1, 16, 20, 24, -1}};
// Indexed by header codes 0 to 11. 0 leaves the context's rate as it is; codes 12 to 14 carry the
// rate in extra header bytes instead.
constexpr std::array<int, 12> kSampleRates{{0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000,
                                            96000}};
constexpr std::array<int, 4> kBlockSizes{{576, 1152, 2304, 4608}};

// The 64 bits from the byte holding the current bit, zeros past the end.
inline uint64_t window(const FlacBitReader &r) {
  const int32_t byte = r.index >> 3;
  const int64_t held = r.end - r.start;
  const uint8_t *p = r.start + byte;
  uint64_t w = 0;
  // The eight-byte load is used just when it ends inside the input. With 10 bytes held, byte 2
  // still qualifies; from byte 3 on, the loop below fills in zeros for what is missing.
  if (byte + 8 <= held) {
    std::memcpy(&w, p, 8);
    // The stream is read from the top bit down, so the first byte must end up as the most
    // significant one.
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  } else {
    for (int i = 0; i < 8; ++i) w = (w << 8) | (byte + i < held ? p[i] : 0u);
  }
  return w;
}
// index == size means the input was used up exactly, which is no overrun. Reads past the end give
// zeros and still advance index, so callers may read several fields and test once afterwards.
inline bool overrun(const FlacBitReader &r) { return r.index > r.size; }

// n from 0 to 32 bits as an unsigned value.
inline uint32_t bits(FlacBitReader &r, int n) {
  // The early return also keeps the final shift by 64 - n below 64, since a shift by the full
  // width is undefined.
  if (n <= 0) return 0;
  if (overrun(r)) {
    r.index += n;
    return 0;
  }
  // At most 7 used bits are shifted out, so at least 57 bits of the window remain, enough for n up
  // to 32. At index 13 the window starts at byte 1 and moves left by 5.
  const uint64_t w = window(r) << (r.index & 7);
  r.index += n;
  return static_cast<uint32_t>(w >> (64 - n));
}
inline int32_t signedBits(FlacBitReader &r, int n) {
  if (n <= 0) return 0;
  const uint32_t v = bits(r, n);
  // The value goes to the top of the word and comes back with an arithmetic shift, which copies
  // its sign. For n = 5, raw 11110 becomes -2.
  return n == 32 ? static_cast<int32_t>(v) : static_cast<int32_t>(v << (32 - n)) >> (32 - n);
}
// The zeros before the next 1 bit, the 1 consumed; -1 when the input ends first.
inline int64_t unary(FlacBitReader &r) {
  int64_t zeros = 0;
  while (!overrun(r)) {
    const uint64_t w = window(r) << (r.index & 7);
    const int z = w ? std::countl_zero(w) : 64;
    // After the shift, 57 bits are sure to come from the window. A longer run of zeros is skipped
    // 56 bits at a time and looked at again: a 1 after 60 zeros is found on the second pass with z
    // = 4. Past the end the window is zero, so the loop runs on until overrun stops it.
    if (z < 57) {
      r.index += z + 1;
      zeros += z;
      return overrun(r) ? -1 : zeros;
    }
    r.index += 56;
    zeros += 56;
  }
  return -1;
}
// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
inline void alignByte(FlacBitReader &r) { r.index = (r.index + 7) & ~7; }

// Tells which channel holds the difference of the pair: the second for 8 and 10, the first for 9.
// A difference of two n-bit samples needs n + 1 bits, so its subframe is read one bit wider.
bool sideChannel(int assignment, int channel) {
  return (channel == 1 && (assignment == 8 || assignment == 10)) || (channel == 0 && assignment == 9);
}

// Goes through unsigned arithmetic because signed overflow is undefined, and a damaged stream can
// produce any sum.
inline int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// One sample as Width little-endian bytes, shifted to the output's top bits.
template <int Width>
inline void putSample(uint8_t *o, int32_t v, int shift) {
  // The shift fills the container from the top: 12-bit samples move up by 4 in 16 bits, 24-bit
  // samples by 8 in 32 bits.
  const uint32_t u = static_cast<uint32_t>(v) << shift;
  o[0] = static_cast<uint8_t>(u), o[1] = static_cast<uint8_t>(u >> 8);
  if constexpr (Width == 4) o[2] = static_cast<uint8_t>(u >> 16), o[3] = static_cast<uint8_t>(u >> 24);
}

// The channels interleaved, the stereo decorrelation chosen once per block.
template <int Width>
void storeAs(const FlacDecoderContext &c, uint8_t *out) {
  const int n = c.block_size;
  const int ch = c.channels;
  const int shift = c.sample_shift;
  const int32_t *a = c.samples[0];
  // b stays null for mono. Cases 8 to 10 can use it freely, as the header parser sets those
  // assignments along with two channels and the frame decoder demands that the context agree.
  const int32_t *b = ch > 1 ? c.samples[1] : nullptr;
  switch (c.channel_assignment) {
    case 8:
      for (int i = 0; i < n; ++i, out += 2 * Width) {
        putSample<Width>(out, a[i], shift);
        putSample<Width>(out + Width, static_cast<int32_t>(static_cast<uint32_t>(a[i]) - static_cast<uint32_t>(b[i])),
                         shift);
      }
      break;
    case 9:
      for (int i = 0; i < n; ++i, out += 2 * Width) {
        putSample<Width>(out, wrapAdd(a[i], b[i]), shift);
        putSample<Width>(out + Width, b[i], shift);
      }
      break;
    case 10:
      for (int i = 0; i < n; ++i, out += 2 * Width) {
        // Halving the sum dropped its low bit, which equals the low bit of the difference. For
        // left 7 and right 4, a = 5 and b = 3: m = 5 - 1 = 4 is the right sample and 4 + 3 = 7 the
        // left.
        const int32_t m = static_cast<int32_t>(static_cast<uint32_t>(a[i]) - static_cast<uint32_t>(b[i] >> 1));
        putSample<Width>(out, wrapAdd(m, b[i]), shift);
        putSample<Width>(out + Width, m, shift);
      }
      break;
    default:
      for (int i = 0; i < n; ++i)
        for (int k = 0; k < ch; ++k, out += Width) putSample<Width>(out, c.samples[k][i], shift);
      break;
  }
}

void storeSamples(const FlacDecoderContext &c, uint8_t *out) {
  if (c.output_32bit) storeAs<4>(c, out);
  else storeAs<2>(c, out);
}

// Rice codes of one partition. While eight bytes can be read at the position, a code whose
// quotient and low bits lie in one 64-bit window is taken whole; any other (a long run of
// zeros, the input's last bytes) goes bit by bit. False when the input ends first.
bool riceRun(FlacBitReader &r, int32_t *out, int n, int param) {
  const uint8_t *base = r.start;
  // With 80 bits of input this is 16, since a load at byte 2 ends at byte 10. With fewer than
  // eight bytes it is negative and the fast path is not entered.
  const int64_t fastEnd = (static_cast<int64_t>(r.size >> 3) - 8) * 8;  // last bit position with 8 bytes ahead
  // The position lives in a local during the run. It must be written back to r.index before the
  // slow path reads through r, and again at the end.
  int64_t pos = r.index;
  for (int k = 0; k < n; ++k) {
    uint32_t u;
    // 64 makes the test below fail when no window was loaded.
    int q = 64;
    uint64_t w = 0;
    if (pos <= fastEnd) {
      std::memcpy(&w, base + (pos >> 3), 8);
      if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
      w <<= (pos & 7);
      q = w ? std::countl_zero(w) : 64;
    }
    // The whole code takes q + 1 + param bits, and 57 is what the window still holds after up to 7
    // used bits were shifted out.
    if (q + param < 57) {
      // The stop bit and the param low bits, the stop bit then dropped.
      const uint32_t v = static_cast<uint32_t>((w << q) >> (63 - param));
      // The XOR removes the stop bit, which sits just above the low bits. For code 00110 with
      // param 2, q = 2 and v = 110, so u = (2 << 2) | 2 = 10.
      u = (static_cast<uint32_t>(q) << param) | (v ^ (1u << param));
      pos += q + 1 + param;
    } else {
      r.index = static_cast<int32_t>(pos);
      const int64_t zeros = unary(r);
      // This catches input that ends before the stop bit. Low bits cut off by the end read as
      // zeros, and the caller's overrun test after the partition catches those.
      if (zeros < 0) return false;
      u = (static_cast<uint32_t>(zeros) << param) | bits(r, param);
      pos = r.index;
    }
    // Unfolds the sign from the lowest bit: 10 gives 5, and 9 gives -5.
    out[k] = static_cast<int32_t>(u >> 1) ^ -static_cast<int32_t>(u & 1);
  }
  r.index = static_cast<int32_t>(pos);
  return true;
}

// The LPC prediction of an order known when built, the coefficients held in registers: sums
// in 32 bits (wrapping) or in 64 bits before the shift. The newest sample, kept in a register,
// is added last, so each sample waits on its predecessor for one product and one sum only.
template <int Order, bool Wide>
void lpcRun(int32_t *s, int n, const int32_t *coeffIn, int shift) {
  // A local copy cannot overlap s, so the writes to s do not force the coefficients to be loaded
  // again.
  std::array<int32_t, Order> coeff;
  std::copy(coeffIn, coeffIn + Order, coeff.begin());
  int32_t last = s[Order - 1];
  // s holds Order finished samples followed by residuals, and each residual is replaced by its
  // sample in place, so the walk must go upwards. With coefficients 4 and -2, shift 1, samples 10
  // and 12 and residual 1: (4 * 12 - 2 * 10) >> 1 = 14, giving 15. The caller must ensure n is at
  // least Order.
  for (int i = Order; i < n; ++i) {
    const int32_t *h = s + i - 1;
    if constexpr (Wide) {
      int64_t sum = 0;
      for (int j = Order - 1; j > 0; --j) sum += static_cast<int64_t>(coeff[static_cast<size_t>(j)]) * h[-j];
      sum += static_cast<int64_t>(coeff[0]) * last;
      last = wrapAdd(s[i], static_cast<int32_t>(sum >> shift));
    } else {
      uint32_t sum = 0;
      for (int j = Order - 1; j > 0; --j)
        sum += static_cast<uint32_t>(coeff[static_cast<size_t>(j)]) * static_cast<uint32_t>(h[-j]);
      sum += static_cast<uint32_t>(coeff[0]) * static_cast<uint32_t>(last);
      // The cast back to signed comes before the shift, so that a negative sum keeps its sign.
      last = wrapAdd(s[i], static_cast<int32_t>(sum) >> shift);
    }
    s[i] = last;
  }
}

using LpcFn = void (*)(int32_t *, int, const int32_t *, int);
template <bool Wide, size_t... I>
constexpr std::array<LpcFn, sizeof...(I)> lpcTable(std::index_sequence<I...>) {
  return {{&lpcRun<static_cast<int>(I) + 1, Wide>...}};
}
constexpr auto kLpc32 = lpcTable<false>(std::make_index_sequence<32>{});
constexpr auto kLpc64 = lpcTable<true>(std::make_index_sequence<32>{});

}  // namespace

extern "C" {

// The reader borrows the data, which must stay in place while it is read. A null pointer or
// negative length gives an empty input, on which the first read already counts as an overrun.
void local_flac_bitreader_init(FlacBitReader *reader, const uint8_t *data, int32_t length) {
  if (length < 0 || !data) length = 0;
  reader->start = data;
  reader->end = data ? data + length : data;
  reader->index = 0;
  // Positions are counted in bits in an int32_t, so input beyond 268435455 bytes is cut at that
  // many.
  reader->size = length > (INT32_MAX >> 3) ? INT32_MAX & ~7 : length * 8;
}

// Must start on a byte boundary, because the checksum runs over whole bytes. On success the reader
// stands behind the CRC-8 byte, at the first subframe.
int local_flac_player_parse_frame_header(FlacBitReader *r, FlacFrameInfo *info) {
  if (!r || !info || (r->index & 7)) return -1;
  const int32_t start = r->index >> 3;
  *info = FlacFrameInfo{};
  // The sync bits are skipped unchecked here; local_flac_decoder_decode compares them before it
  // gets this far.
  bits(*r, 16);
  const int bsCode = static_cast<int>(bits(*r, 4));
  const int srCode = static_cast<int>(bits(*r, 4));
  const int chCode = static_cast<int>(bits(*r, 4));
  // Codes 0 to 7 are one to eight independent channels, 8 to 10 the decorrelated pairs. The raw
  // code is kept as the assignment, which sideChannel and storeAs switch on.
  if (chCode < 8) {
    info->channels = chCode + 1;
  } else if (chCode <= 10) {
    info->channels = 2;
    info->channel_assignment = chCode;
  } else {
    BMEDIA_LOG("%s invalid channel mode: %d\n", kTag, chCode);
    return -1;
  }
  const int ssCode = static_cast<int>(bits(*r, 3));
  if (kSampleSizes[static_cast<size_t>(ssCode)] < 0) {
    BMEDIA_LOG("%s invalid sample size code (%d)\n", kTag, ssCode);
    return -1;
  }
  info->bits_per_sample = kSampleSizes[static_cast<size_t>(ssCode)];
  if (bits(*r, 1)) {
    BMEDIA_LOG("%s broken stream, invalid padding\n", kTag);
    return -1;
  }
  // The frame or sample number: a leading byte of n ones announces n - 1 continuation bytes.
  const uint32_t lead = bits(*r, 8);
  // The number itself is not kept; its bytes are checked for form and passed over. Lead 0xC5 has
  // two ones, so one continuation byte follows. No ones means a single byte, and exactly one marks
  // a continuation byte, which cannot lead.
  const int ones = std::countl_one(static_cast<uint8_t>(lead));
  if (ones == 1) {
    BMEDIA_LOG("%s utf8 fscked\n", kTag);
    return -1;
  }
  for (int k = 1; k < std::min(ones, 7); ++k) {
    const uint32_t next = bits(*r, 8);
    if ((next & 0xC0) != 0x80) {
      BMEDIA_LOG("%s utf8 fscked\n", kTag);
      return -1;
    }
  }
  if (bsCode == 0) {
    BMEDIA_LOG("%s reserved blocksize code: 0\n", kTag);
    return -1;
  }
  // Codes 6 and 7 store the size less one, and 8 to 15 give 256 to 32768. Their extra bytes come
  // before those of the sample rate, so this must be settled first.
  if (bsCode == 1) info->block_size = 192;
  else if (bsCode <= 5) info->block_size = kBlockSizes[static_cast<size_t>(bsCode - 2)];
  else if (bsCode == 6) info->block_size = static_cast<int32_t>(bits(*r, 8)) + 1;
  else if (bsCode == 7) info->block_size = static_cast<int32_t>(bits(*r, 16)) + 1;
  else info->block_size = 256 << (bsCode - 8);
  // The extra bytes count kHz for code 12, Hz for 13 and tens of Hz for 14, where 4410 means
  // 44100.
  if (srCode <= 11) info->sample_rate = kSampleRates[static_cast<size_t>(srCode)];
  else if (srCode == 12) info->sample_rate = static_cast<int32_t>(bits(*r, 8)) * 1000;
  else if (srCode == 13) info->sample_rate = static_cast<int32_t>(bits(*r, 16));
  else if (srCode == 14) info->sample_rate = static_cast<int32_t>(bits(*r, 16)) * 10;
  else {
    BMEDIA_LOG("%s illegal sample rate code %d\n", kTag, srCode);
    return -1;
  }
  // The position only grows, so room for the checksum byte here also proves that the fields above
  // were read from real input and that crc8 stays inside it.
  if (r->index + 8 > r->size) return -1;
  // A sync pattern inside frame data is not a frame: its header's CRC-8 does not hold.
  const uint8_t sum = crc8(r->start + start, static_cast<size_t>((r->index >> 3) - start));
  if (bits(*r, 8) != sum) {
    BMEDIA_LOG("%s header crc mismatch\n", kTag);
    return -1;
  }
  return 0;
}

// Fills the channel's buffer from index order up to the block size, leaving the warm-up samples
// before it alone. c->block_size must already be set.
int local_flac_player_decode_residuals(FlacDecoderContext *c, int channel, int order) {
  FlacBitReader &r = c->reader;
  const uint32_t method = bits(r, 2);
  if (method > 1) {
    BMEDIA_LOG("%s illegal residual coding method %d\n", kTag, static_cast<int>(method));
    return -1;
  }
  const int p = static_cast<int>(bits(r, 4));
  const int per = c->block_size >> p;
  // The first partition holds order fewer residuals than the rest, so a smaller partition would
  // give it a negative count.
  if (order > per) {
    BMEDIA_LOG("%s invalid predictor order: %i > %i\n", kTag, order, per);
    return -1;
  }
  // The partitions must divide the block evenly: 4608 with p = 10 gives 4, and 4 << 10 is 4096, so
  // it is refused.
  if ((per << p) != c->block_size) {
    BMEDIA_LOG("%s invalid rice order: %i blocksize %i\n", kTag, p, c->block_size);
    return -1;
  }
  const int paramBits = method ? 5 : 4;
  const uint32_t escape = method ? 31u : 15u;
  int32_t *out = c->samples[channel];
  int i = order;
  for (int part = 0; part < (1 << p); ++part) {
    const int n = part == 0 ? per - order : per;
    const uint32_t param = bits(r, paramBits);
    // An escaped partition stores its residuals as plain signed numbers of one width. Width 0
    // takes no bits and means zeros throughout.
    if (param == escape) {
      const int width = static_cast<int>(bits(r, 5));
      for (int k = 0; k < n; ++k) out[i++] = width ? signedBits(r, width) : 0;
    } else {
      if (!riceRun(r, out + i, n, static_cast<int>(param))) return -1;
      i += n;
    }
    if (overrun(r)) return -1;
  }
  return 0;
}

// Expects subframe_bits to be set by the subframe decoder. Order 0 has no prediction, so its
// residuals already are the samples.
int local_flac_player_decode_subframe_fixed(FlacDecoderContext *c, int channel, int order) {
  int32_t *s = c->samples[channel];
  for (int i = 0; i < order; ++i) s[i] = signedBits(c->reader, c->subframe_bits);
  if (local_flac_player_decode_residuals(c, channel, order) < 0) {
    BMEDIA_LOG("%s fixed local_flac_player_decode_residuals error\n", kTag);
    return -1;
  }
  // The predictions kept to 32 bits: only sums and products, so the low 32 bits of any wider
  // sum are these.
  const int n = c->block_size;
  // Unsigned access makes wrapping well defined, and int32_t may legally be viewed as uint32_t.
  uint32_t *u = reinterpret_cast<uint32_t *>(s);
  switch (order) {
    case 1:
      for (int i = 1; i < n; ++i) u[i] += u[i - 1];
      break;
    case 2:
      // Continues a straight line: after 10 and 13 the prediction is 16, and residual 1 makes it
      // 17.
      for (int i = 2; i < n; ++i) u[i] += 2 * u[i - 1] - u[i - 2];
      break;
    case 3:
      // Continues a parabola: 1, 4, 9 predicts 3 * (9 - 4) + 1 = 16.
      for (int i = 3; i < n; ++i) u[i] += 3 * (u[i - 1] - u[i - 2]) + u[i - 3];
      break;
    case 4:
      // Continues a cubic: 1, 8, 27, 64 predicts 4 * (64 + 8) - 6 * 27 - 1 = 125.
      for (int i = 4; i < n; ++i) u[i] += 4 * (u[i - 1] + u[i - 3]) - 6 * u[i - 2] - u[i - 4];
      break;
    default: break;
  }
  return 0;
}

// The stream order is fixed: warm-up samples, precision, shift, coefficients, residuals. The
// prediction can run only once the residuals are in the buffer.
int local_flac_player_decode_subframe_lpc(FlacDecoderContext *c, int channel, int order) {
  FlacBitReader &r = c->reader;
  int32_t *s = c->samples[channel];
  for (int i = 0; i < order; ++i) s[i] = signedBits(r, c->subframe_bits);
  const uint32_t precisionField = bits(r, 4);
  if (precisionField == 15) {
    BMEDIA_LOG("%s invalid coeff precision\n", kTag);
    return -1;
  }
  const int precision = static_cast<int>(precisionField) + 1;
  const int shift = signedBits(r, 5);
  // A negative count would be undefined as a C++ shift, so what goes on to the prediction is 0 to
  // 15.
  if (shift < 0) {
    BMEDIA_LOG("%s qlevel %d not supported, maybe buggy stream\n", kTag, shift);
    return -1;
  }
  std::array<int32_t, 32> coeff{};
  for (int j = 0; j < order; ++j) coeff[static_cast<size_t>(j)] = signedBits(r, precision);
  if (local_flac_player_decode_residuals(c, channel, order) < 0) {
    BMEDIA_LOG("%s lpc local_flac_player_decode_residuals error\n", kTag);
    return -1;
  }
  // 32-bit sums up to 16 bits a sample, as encoders of such streams guarantee they fit.
  const auto &run = c->bits_per_sample <= 16 ? kLpc32 : kLpc64;
  // The order is 1 to 32 here, as the caller derives it from types 32 to 63, so the index stays
  // within the table.
  run[static_cast<size_t>(order - 1)](s, c->block_size, coeff.data(), shift);
  return 0;
}

int local_flac_player_decode_subframe(FlacDecoderContext *c, int channel) {
  FlacBitReader &r = c->reader;
  int sbits = c->bits_per_sample + (sideChannel(c->channel_assignment, channel) ? 1 : 0);
  if (bits(r, 1)) {
    BMEDIA_LOG("%s subframe %d, invalid subframe padding\n", kTag, channel);
    return -1;
  }
  const int type = static_cast<int>(bits(r, 6));
  int wasted = 0;
  if (bits(r, 1)) {
    const int64_t zeros = unary(r);
    // The run's length plus one is the number of wasted bits, and at least one bit must remain. In
    // a 16-bit subframe, 001 means 3 wasted bits and 13 coded ones.
    if (zeros < 0 || zeros + 1 >= sbits) {
      BMEDIA_LOG("%s invalid number of wasted bits\n", kTag);
      return -1;
    }
    wasted = static_cast<int>(zeros) + 1;
    sbits -= wasted;
  }
  // A 32-bit stream's difference channel needs 33 bits, which fits the sample type only if wasted
  // bits bring it down.
  if (sbits > 32) {
    BMEDIA_LOG("%s local_flac_player_decode_subframe:decorrelated bit depth > 32", kTag);
    return -1;
  }
  // The fixed and LPC decoders take their warm-up width from this field, so it must be set before
  // either is called.
  c->subframe_bits = sbits;
  int32_t *s = c->samples[channel];
  const int n = c->block_size;
  if (type == 0) {
    const int32_t v = signedBits(r, sbits);
    std::fill(s, s + n, v);
  } else if (type == 1) {
    for (int i = 0; i < n; ++i) s[i] = signedBits(r, sbits);
  } else if (type >= 8 && type <= 12) {
    const int order = type - 8;
    // More warm-up samples than the block holds would leave no valid start for the prediction.
    if (order > n) {
      BMEDIA_LOG("%s invalid predictor order: %i > %i\n", kTag, order, n);
      return -1;
    }
    if (local_flac_player_decode_subframe_fixed(c, channel, order) < 0) {
      BMEDIA_LOG("%s local_flac_player_decode_subframe_fixed error\n", kTag);
      return -1;
    }
    BMEDIA_LOG("%s local_flac_player_decode_subframe_fixed over channel=%d, index=%d\n", kTag, channel, r.index);
  } else if (type >= 32) {
    const int order = type - 31;
    if (order > n) {
      BMEDIA_LOG("%s invalid predictor order: %i > %i\n", kTag, order, n);
      return -1;
    }
    if (local_flac_player_decode_subframe_lpc(c, channel, order) < 0) {
      BMEDIA_LOG("%s local_flac_player_decode_subframe_lpc error\n", kTag);
      return -1;
    }
  } else {
    BMEDIA_LOG("%s local_flac_player_decode_subframe:invalid coding type\n", kTag);
    return -1;
  }
  if (overrun(r)) return -1;
  // Prediction works on the narrowed samples, so the shift comes after it: 5 with 3 wasted bits
  // becomes 40. It must also precede the decorrelation, since each channel has its own count.
  if (wasted)
    for (int i = 0; i < n; ++i) s[i] = static_cast<int32_t>(static_cast<uint32_t>(s[i]) << wasted);
  return 0;
}

// Needs a context prepared by local_flac_decoder_setup. A failure can leave the assignment, rate,
// block size and samples already changed, so the samples are fit for output only after a return of
// 0.
int local_flac_player_decode_frame(FlacDecoderContext *c) {
  FlacBitReader &r = c->reader;
  const int32_t start = r.index >> 3;
  FlacFrameInfo fi{};
  if (local_flac_player_parse_frame_header(&r, &fi) < 0) {
    BMEDIA_LOG("%s invalid frame header\n", kTag);
    return -1;
  }
  if (fi.channels != c->channels) {
    BMEDIA_LOG("%s switching channel layout mid-stream is not supported\n", kTag);
    return -1;
  }
  c->channel_assignment = fi.channel_assignment;
  if (fi.bits_per_sample && fi.bits_per_sample != c->bits_per_sample) {
    BMEDIA_LOG("%s switching bps mid-stream is not supported\n", kTag);
    return -1;
  }
  c->output_32bit = c->bits_per_sample > 16;
  c->sample_shift = c->output_32bit ? 32 - c->bits_per_sample : 16 - c->bits_per_sample;
  // The channel buffers were sized from max_block_size, so a larger block would run past them.
  if (fi.block_size > c->max_block_size) {
    BMEDIA_LOG("%s blocksize %d > %d\n", kTag, fi.block_size, c->max_block_size);
    return -1;
  }
  if (fi.sample_rate && fi.sample_rate != c->sample_rate) {
    BMEDIA_LOG("%s sample rate changed from %d to %d\n", kTag, c->sample_rate, fi.sample_rate);
    c->sample_rate = fi.sample_rate;
  }
  c->block_size = fi.block_size;
  // A context set up in info mode has no buffers, and the null test turns it away here.
  for (int ch = 0; ch < c->channels; ++ch)
    if (!c->samples[ch] || local_flac_player_decode_subframe(c, ch) < 0) return -1;
  // The subframes may end inside a byte. The padding up to the boundary belongs to the bytes the
  // CRC-16 covers, which begin at the frame's sync code.
  alignByte(r);
  if (r.index + 16 > r.size) return -1;
  const uint16_t sum = crc16(r.start + start, static_cast<size_t>((r.index >> 3) - start));
  if (bits(r, 16) != sum) {
    BMEDIA_LOG("%s frame crc mismatch\n", kTag);
    return -1;
  }
  return 0;
}

// Reads si up to byte 13, so at least 14 bytes must be there. The context's sample pointers must
// be null or its own buffers, because they are released first; that lets a context be set up again
// without a leak.
int local_flac_decoder_setup(FlacDecoderContext *c, const uint8_t *si, int info_flag) {
  if (!c || !si) return -1;
  BMEDIA_LOG("%s [local_flac_player_decode_init]call in\n", kTag);
  local_flac_decoder_release(c);
  c->max_block_size = std::max((si[2] << 8) | si[3], 16);
  // Twenty bits across three bytes: 0x0A, 0xC4 and a high nibble of 4 give 0xAC44, or 44100.
  c->sample_rate = (si[10] << 12) | (si[11] << 4) | (si[12] >> 4);
  c->channels = ((si[12] >> 1) & 7) + 1;
  // Stored less one in five bits, the top one in the previous byte: 0 and 1111 give 16.
  c->bits_per_sample = (((si[12] & 1) << 4) | (si[13] >> 4)) + 1;
  c->output_32bit = c->bits_per_sample > 16;
  c->sample_shift = c->output_32bit ? 32 - c->bits_per_sample : 16 - c->bits_per_sample;
  if (info_flag != LOCAL_FLAC_INFO_MODE) {
    // Room for the longest LPC warm-up as well, whatever the maximum block size says.
    const size_t count = static_cast<size_t>(std::max(c->max_block_size, 32));
    for (int ch = 0; ch < c->channels; ++ch) {
      c->samples[ch] = static_cast<int32_t *>(MC_REALLOC(nullptr, count * sizeof(int32_t)));
      if (!c->samples[ch]) {
        local_flac_decoder_release(c);
        return -1;
      }
    }
  }
  BMEDIA_LOG("%s [local_flac_player_decode_init]call out\n", kTag);
  return 0;
}

// Frees the sample buffers but not the context, whose other fields stay. Clearing the pointers
// makes a second call harmless.
void local_flac_decoder_release(FlacDecoderContext *c) {
  if (!c) return;
  for (auto &s : c->samples) {
    if (s) MC_FREE(s);
    s = nullptr;
  }
}

// Returns the bytes to move past, or -1 on failure. capacity brings the room in bytes and takes
// back the PCM bytes written, which stay 0 when the call merely skips to a sync code or the output
// does not fit.
int local_flac_decoder_decode(FlacDecoderContext *c, uint8_t *output, int32_t *capacity, const uint8_t *input,
                              int32_t length) {
  const int32_t room = capacity ? *capacity : 0;
  if (capacity) *capacity = 0;
  if (!c || !input || length < 2) return -1;
  // The mask ignores the lowest bit, so both 0xFFF8 and 0xFFF9 open a frame.
  if ((((input[0] << 8) | input[1]) & 0xFFFE) != 0xFFF8) {
    BMEDIA_LOG("%s FRAME HEADER not here\n", kTag);
    int32_t i = 0;
    while (length - i > 2 && (((input[i] << 8) | input[i + 1]) & 0xFFFE) != 0xFFF8) ++i;
    // The search stops with two bytes left even if they do not match, so a sync code whose first
    // byte ends this input is still there for the next call.
    return i;
  }
  local_flac_bitreader_init(&c->reader, input, length);
  if (local_flac_player_decode_frame(c) < 0) {
    BMEDIA_LOG("%s local_flac_player_decode_frame() failed\n", kTag);
    return -1;
  }
  const int32_t used = (c->reader.index + 7) / 8;
  if (used > length) return -1;
  // Computed in 64 bits before it is compared with the room: 4096 samples of 16-bit stereo take
  // 16384 bytes.
  const int64_t pcm = static_cast<int64_t>(c->block_size) * c->channels * (c->output_32bit ? 4 : 2);
  // The frame counts as consumed even though its samples are dropped. A null capacity means no
  // room and ends here too.
  if (pcm > room || !output) {
    BMEDIA_LOG("%s output data size is larger than allocated data size\n", kTag);
    return used;
  }
  storeSamples(*c, output);
  if (capacity) *capacity = static_cast<int32_t>(pcm);
  return used;
}

}  // extern "C"
