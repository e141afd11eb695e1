// The APE frame decoder: range decoding of the residuals, the NN filter cascade, the predictor
// and the mid/side rebuild, chunk by chunk.
#include "local_ape_decoder.h"

#include "bmedia.h"
#include "bmedia_log.h"
#include "sdk_digest.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Turns one compressed APE frame into interleaved little-endian 16-bit PCM. Decode_frame reorders
// the input bytes, resets the adaptive state through initFrame, then works chunk by chunk:
// residuals from the range decoder pass through the filters, the predictor and the channel
// rebuild, all in place in the decoded arrays. The Rice states, filters and predictor adapt to
// values just produced, so stage order and 32-bit wrapping must stay exact, or the rest of the
// frame comes out different. Running out of input sets an error flag tested once per chunk, and a
// CRC is compared at the end. Init must succeed first, since it picks the filter row.
constexpr const char *kTag = "[VOD][LOCAL][AVPLAYER][APE]";

// The row is compression / 1000 - 1 and a zero ends it: level 1000 uses no filter, level 5000 runs
// orders 16, 256 and 1280 in turn. The fraction bits below must be kept in step, entry by entry.
constexpr std::array<std::array<int, 3>, 5> kOrders{{{0, 0, 0}, {16, 0, 0}, {64, 0, 0}, {32, 256, 0}, {16, 256, 1280}}};
constexpr std::array<std::array<int, 3>, 5> kFractionBits{{{0, 0, 0}, {11, 0, 0}, {11, 0, 0}, {10, 13, 0}, {11, 13, 15}}};
constexpr std::array<int32_t, 4> kInitialA{{360, 317, -109, 98}};
constexpr std::array<uint16_t, 22> kCounts3970{{0,     14824, 28224, 39348, 47855, 53994, 58171, 60926,
                                                62682, 63786, 64463, 64878, 65126, 65276, 65365, 65419,
                                                65450, 65469, 65480, 65487, 65491, 65493}};
// Each frequency is the gap between two neighbouring cumulative counts, such as 28224 - 14824 =
// 13400. The two tables must agree, or the range decoder loses its place after the symbol.
constexpr std::array<uint16_t, 21> kFreqs3970{{14824, 13400, 11124, 8507, 6139, 4177, 2755, 1756, 1104, 677, 415,
                                               248,   150,   89,    54,   31,   19,   11,   7,    4,    2}};
constexpr std::array<uint16_t, 22> kCounts3990{{0,     19578, 36160, 48417, 56323, 60899, 63265, 64435,
                                                64971, 65232, 65351, 65416, 65447, 65466, 65476, 65482,
                                                65485, 65488, 65490, 65491, 65492, 65493}};
constexpr std::array<uint16_t, 21> kFreqs3990{{19578, 16582, 12257, 7906, 4576, 2366, 1170, 536, 261, 119, 65,
                                               31,    19,    10,    6,    3,    3,    2,    1,   1,   1}};
// For each 1,024-wide band of cumulative counts, the symbol its lowest count falls in: where
// the search for a count in that band starts.
constexpr std::array<uint8_t, 64> makeStarts(const std::array<uint16_t, 22> &counts) {
  std::array<uint8_t, 64> t{};
  for (size_t band = 0; band < 64; ++band) {
    // For band 15, counts from 15360 on, the start is symbol 1, because 14824 lies below and 28224
    // above. Band 14 starts at 0, and a count of 15000 there is reached by one search step. The
    // start is never too high, so searching upwards suffices.
    uint8_t i = 0;
    while (i + 1 < 21 && counts[i + 1u] <= band << 10) ++i;
    t[band] = i;
  }
  return t;
}
constexpr auto kStarts3970 = makeStarts(kCounts3970);
constexpr auto kStarts3990 = makeStarts(kCounts3990);
// The symbol that the highest valid count yields: 65535 - 65472 = 63.
constexpr int kEscape = 63;
constexpr uint32_t kBottom = 1u << 23;

// The stereo predictor's window offsets.
constexpr int kYDelayA = 50, kYDelayB = 42, kYAdaptA = 18, kYAdaptB = 10;
constexpr int kXDelayA = 34, kXDelayB = 26, kXAdaptA = 14, kXAdaptB = 5;

// The sign is turned round: positive gives -1, negative 1 and zero 0. Stored signs and step signs
// are both reversed, so their product comes out with the ordinary sign.
inline int32_t inverseSign(int32_t v) { return static_cast<int32_t>(v < 0) - static_cast<int32_t>(v > 0); }
inline int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
inline uint32_t u32(int32_t v) { return static_cast<uint32_t>(v); }
inline int32_t s32(uint32_t v) { return static_cast<int32_t>(v); }

// The range decoder. A byte past the frame's end sets the error flag before it would be read.
void normalize(LocalApeDecoder &d) {
  // Keeps the range above 2^23, so dividing it by totals of up to 65536 leaves a usable step. A
  // new frame starts at 0x80 and takes in three bytes here. The range must not be zero on entry,
  // or shifting would never end the loop.
  while (d.rc.range <= kBottom) {
    d.rc.buffer <<= 8;
    if (d.ptr < d.data_end) d.rc.buffer |= *d.ptr;
    else d.error = 1;
    ++d.ptr;
    // The coder runs one bit behind the bytes, so each step takes the last bit of the previous
    // byte and seven of the new one. Bytes 0x81 and 0x40 give 0x8140 >> 1, whose low byte is 0xA0.
    d.rc.low = (d.rc.low << 8) | ((d.rc.buffer >> 1) & 0xFF);
    d.rc.range <<= 8;
  }
}
// First half of a pair: it leaves the step size in help, and update must follow with the interval
// found before anything else is decoded.
uint32_t decodeTotal(LocalApeDecoder &d, uint32_t total) {
  normalize(d);
  d.rc.help = d.rc.range / total;
  return d.rc.help ? d.rc.low / d.rc.help : 0;
}
uint32_t decodeShift(LocalApeDecoder &d, int shift) {
  normalize(d);
  d.rc.help = d.rc.range >> shift;
  return d.rc.help ? d.rc.low / d.rc.help : 0;
}
void update(LocalApeDecoder &d, uint32_t frequency, uint32_t cumulative) {
  d.rc.low -= d.rc.help * cumulative;
  d.rc.range = d.rc.help * frequency;
}
// Reads n equally likely bits through the range coder. Callers ask for at most 16 at a time and
// put longer values together from two reads, so the range stays large enough.
uint32_t readBits(LocalApeDecoder &d, int n) {
  const uint32_t v = decodeShift(d, n);
  update(d, 1, v);
  return v;
}
int symbol(LocalApeDecoder &d, const uint16_t *counts, const uint16_t *freqs, const uint8_t *starts) {
  const uint32_t cf = decodeShift(d, 16);
  // Counts from 65493 up are symbols of their own with a frequency of 1, from 21 to 63. A count
  // above 65535 cannot come from intact data and sets the error flag.
  if (cf > 65492) {
    update(d, 1, cf);
    if (cf > 65535) d.error = 1;
    return static_cast<int>(cf) - 65472;
  }
  int i = starts[cf >> 10];
  while (counts[i + 1] <= cf) ++i;
  update(d, freqs[i], counts[i]);
  return i;
}

// Keeps a decaying sum of the value sizes and moves k by at most one per value. From the start
// state of k = 10 and 16384, x = 100 gives 16384 + 50 - 512 = 15922, below 16384, so k drops to 9.
// At k = 0 the limit is 0, so k cannot wrap.
void updateRice(LocalApeRiceState &r, uint32_t x) {
  const uint32_t limit = r.k ? 1u << (r.k + 4) : 0;
  r.ksum += (x + 1) / 2 - ((r.ksum + 16) >> 5);
  if (r.ksum < limit) --r.k;
  else if (r.k < 24 && r.ksum >= (1u << (r.k + 5))) ++r.k;
}

int32_t decodeValue(LocalApeDecoder &d, LocalApeRiceState &r) {
  uint32_t x;
  if (d.version >= 3990) {
    // The expected size comes from the running sum: 16384 >> 5 = 512 at the start of a frame. It
    // is at least 1, because it serves as a divisor. With overflow 2 and base 100, x becomes 100 +
    // 2 * 512 = 1124.
    const uint32_t pivot = r.ksum >= 32 ? r.ksum >> 5 : 1;
    uint32_t overflow = static_cast<uint32_t>(symbol(d, kCounts3990.data(), kFreqs3990.data(), kStarts3990.data()));
    if (overflow == kEscape) {
      // An escape replaces the overflow by a full 32-bit number, sent high half first.
      overflow = readBits(d, 16) << 16;
      overflow |= readBits(d, 16);
    }
    uint32_t base;
    if (pivot < 0x10000) {
      base = decodeTotal(d, pivot);
      update(d, 1, base);
    } else {
      // A pivot beyond 16 bits is sent as its high part and its low bits.
      uint32_t high = pivot;
      int bits = 0;
      while (high & ~0xFFFFu) high >>= 1, ++bits;
      // One more than high, because the base can share the pivot's top part. For pivot 100001,
      // high is 50000 with one bit shifted out, and base 100000 needs hi = 50000 and lo = 0.
      const uint32_t hi = decodeTotal(d, high + 1);
      update(d, 1, hi);
      const uint32_t lo = decodeTotal(d, 1u << bits);
      update(d, 1, lo);
      base = (hi << bits) + lo;
    }
    x = base + overflow * pivot;
  } else {
    int overflow = symbol(d, kCounts3970.data(), kFreqs3970.data(), kStarts3970.data());
    uint32_t k;
    if (overflow == kEscape) {
      // After an escape the width is sent in five bits and applies to this value alone; the stored
      // k still changes through updateRice as usual.
      k = readBits(d, 5);
      overflow = 0;
    } else {
      k = r.k ? r.k - 1 : 0;
    }
    // Here the low 16 bits come first and the rest after them, the reverse of the escape in the
    // newer versions.
    if (k > 16) x = readBits(d, 16) | (readBits(d, static_cast<int>(k) - 16) << 16);
    else x = readBits(d, static_cast<int>(k));
    x += static_cast<uint32_t>(overflow) << k;
  }
  updateRice(r, x);
  // Unfolds the sign: 0, 1, 2, 3, 4 become 0, 1, -1, 2, -2. So 1124 gives -562 and 1125 gives 563.
  return x & 1 ? static_cast<int32_t>(x >> 1) + 1 : -static_cast<int32_t>(x >> 1);
}

void entropyDecode(LocalApeDecoder &d, int n, bool stereo) {
  d.blocks_decoded = n;
  // A silent frame carries no residuals, so nothing may be read from the range coder here.
  if (d.frame_flags & 3) {
    std::fill(d.decoded[0], d.decoded[0] + n, 0);
    std::fill(d.decoded[1], d.decoded[1] + n, 0);
    return;
  }
  for (int i = 0; i < n && !d.error; ++i) {
    // The two channels alternate value by value, each with its own Rice state. Decoding one whole
    // channel first would read the wrong bits.
    d.decoded[0][i] = decodeValue(d, d.rice_y);
    if (stereo) d.decoded[1][i] = decodeValue(d, d.rice_x);
  }
  if (d.blocks_decoded == d.frame_blocks) normalize(d);
}

// The history holds two adjoining windows of order values each: adapt steps first, past samples
// after them. Both move up together. The slot where a new adapt step goes held the oldest sample,
// which the sum has just used for the last time.
void initFilter(LocalApeNnFilter &f, int16_t *buffer, int order) {
  f.coeffs = buffer;
  f.history = buffer + order;
  f.delay = f.history + 2 * order;
  f.adapt = f.history + order;
  std::fill(f.history, f.history + 2 * order, int16_t{0});
  std::fill(f.coeffs, f.coeffs + order, int16_t{0});
  f.avg = 0;
}

// One pass over a filter's taps: the products of coefficients and history summed in 32 bits
// (wrapping), each coefficient then moved by step (-1, 0 or 1) times its adapt value. Built
// vectorised whatever the build's level; the coefficients never overlap the history.
#if defined(__clang__)
#define APE_VECTORISED  // vectorised at the build's level
#else
#define APE_VECTORISED __attribute__((optimize("tree-vectorize")))
#endif
template <int Order>
APE_VECTORISED inline int32_t dotAndAdapt(int16_t *__restrict coeffs, const int16_t *__restrict delay,
                                          const int16_t *__restrict adapt, int16_t step) {
  constexpr int order = Order;
  uint32_t sum = 0;
  for (int i = 0; i < order; ++i) {
    // The product has to use the coefficient as it was before this step's change, so the two
    // statements cannot change places.
    sum += static_cast<uint32_t>(static_cast<int32_t>(coeffs[i]) * delay[i]);
    coeffs[i] = static_cast<int16_t>(static_cast<uint16_t>(coeffs[i]) + static_cast<uint16_t>(step * adapt[i]));
  }
  return static_cast<int32_t>(sum);
}

// A filter of an order known when built, so its taps' loop is laid out whole.
template <int Order>
void applyFilter(LocalApeDecoder &d, LocalApeNnFilter &f, int32_t *data, int n, int bits) {
  constexpr int order = Order;
  for (int i = 0; i < n; ++i) {
    const int32_t in = data[i];
    const int32_t sum =
        dotAndAdapt<Order>(f.coeffs, f.delay - order, f.adapt - order, static_cast<int16_t>(inverseSign(in)));
    // Adds half a unit before the shift to round. With 11 fraction bits, a sum of 5000 and an
    // input of 10 this is (5000 + 1024) >> 11 = 2, so the output is 12.
    const int32_t r = wrap(static_cast<int64_t>(wrap(static_cast<int64_t>(sum) + (1 << (bits - 1))) >> bits) + in);
    data[i] = r;
    *f.delay++ = static_cast<int16_t>(std::clamp(r, -32768, 32767));
    if (d.version >= 3980) {
      const uint32_t a = r < 0 ? 0u - static_cast<uint32_t>(r) : static_cast<uint32_t>(r);
      if (a) {
        const int64_t avg = f.avg;
        // Louder samples against the running average get larger steps. With an average of 300, a
        // size of 350 gives 8, 500 gives 16 (above 400) and 1000 gives 32 (above 900).
        const int shift = (a > avg * 3 ? 1 : 0) + (a > avg + avg / 3 ? 1 : 0);
        *f.adapt = static_cast<int16_t>(inverseSign(r) * (8 << shift));
      } else {
        *f.adapt = 0;
      }
      // Moves the average a sixteenth of the way to the new size: from 300 towards 1000 it goes up
      // by 43. This must follow the step above, which is measured against the old average.
      f.avg += static_cast<int32_t>(static_cast<int32_t>(a - static_cast<uint32_t>(f.avg)) / 16);
      // Steps lose weight as they age, halved when one, two and eight samples old. Older versions
      // halve at four and eight and use a fixed step of 4.
      f.adapt[-1] = static_cast<int16_t>(f.adapt[-1] >> 1);
      f.adapt[-2] = static_cast<int16_t>(f.adapt[-2] >> 1);
      f.adapt[-8] = static_cast<int16_t>(f.adapt[-8] >> 1);
    } else {
      *f.adapt = static_cast<int16_t>(r == 0 ? 0 : (r < 0 ? 4 : -4));
      f.adapt[-4] = static_cast<int16_t>(f.adapt[-4] >> 1);
      f.adapt[-8] = static_cast<int16_t>(f.adapt[-8] >> 1);
    }
    ++f.adapt;
    // At the end of the buffer the last two windows are copied to the front and both pointers
    // return to their starting places. The filter sees the same values as before, so the output
    // does not show the move.
    if (f.delay == f.history + LOCAL_APE_HISTORY + 2 * order) {
      std::memmove(f.history, f.delay - 2 * order, static_cast<size_t>(2 * order) * sizeof(int16_t));
      f.delay = f.history + 2 * order;
      f.adapt = f.history + order;
    }
  }
}

// Turns the order from the table into a compile-time one. A new order in kOrders needs its case
// here, or that level would be passed over silently.
void applyFilter(LocalApeDecoder &d, LocalApeNnFilter &f, int32_t *data, int n, int order, int bits) {
  switch (order) {
    case 16: applyFilter<16>(d, f, data, n, bits); break;
    case 32: applyFilter<32>(d, f, data, n, bits); break;
    case 64: applyFilter<64>(d, f, data, n, bits); break;
    case 256: applyFilter<256>(d, f, data, n, bits); break;
    case 1280: applyFilter<1280>(d, f, data, n, bits); break;
    default: break;  // the orders of kOrders only
  }
}

void applyFilters(LocalApeDecoder &d, int n, bool stereo) {
  for (int level = 0; level < 3; ++level) {
    const int order = kOrders[static_cast<size_t>(d.filter_set)][static_cast<size_t>(level)];
    if (!order) break;
    const int bits = kFractionBits[static_cast<size_t>(d.filter_set)][static_cast<size_t>(level)];
    // Each level works on the output of the level before, over the whole chunk. Filter state
    // carries on from chunk to chunk within the frame.
    applyFilter(d, d.filters[level][0], d.decoded[0], n, order, bits);
    if (stereo) applyFilter(d, d.filters[level][1], d.decoded[1], n, order, bits);
  }
}

// Slides the predictor's window one slot, so what was at offset 50 is found at 49 for the next
// sample. When the room runs out, the window is copied back to the start.
void advance(LocalApePredictorState &p) {
  ++p.buf;
  if (p.buf == p.history + LOCAL_APE_HISTORY) {
    std::memmove(p.history, p.buf, LOCAL_APE_PREDICTOR_WINDOW * sizeof(int32_t));
    p.buf = p.history;
  }
}

// The predictor's sums kept to 32 bits (wrapping): only sums and products come before each
// shift, so these are the low 32 bits of any wider sum.
// The channel and its window offsets known when built, so each is a fixed address.
template <int i, int dA, int dB, int aA, int aB>
int32_t updateFilter(LocalApePredictorState &p, int32_t v) {
  int32_t *b = p.buf;
  b[dA] = p.last_a[i];
  b[aA] = inverseSign(b[dA]);
  // The slot below holds the previous value and is turned into a difference: 100 before and 130
  // now leaves 30. The window is thus one current value followed by older differences.
  b[dA - 1] = s32(u32(b[dA]) - u32(b[dA - 1]));
  b[aA - 1] = inverseSign(b[dA - 1]);
  const int32_t *ca = p.coeffs_a[i];
  const int32_t pA = s32(u32(b[dA]) * u32(ca[0]) + u32(b[dA - 1]) * u32(ca[1]) + u32(b[dA - 2]) * u32(ca[2]) +
                         u32(b[dA - 3]) * u32(ca[3]));
  // Brings in the other channel, less 31/32 of its previous value: 640 before and 700 now give 700
  // - 620 = 80. Channel 0 sees the other's last sample and channel 1 sees the current one, so
  // channel 0 must be updated first.
  b[dB] = s32(u32(p.filter_a[i ^ 1]) - u32(s32(u32(p.filter_b[i]) * 31u) >> 5));
  b[aB] = inverseSign(b[dB]);
  b[dB - 1] = s32(u32(b[dB]) - u32(b[dB - 1]));
  b[aB - 1] = inverseSign(b[dB - 1]);
  p.filter_b[i] = p.filter_a[i ^ 1];
  const int32_t *cb = p.coeffs_b[i];
  uint32_t sumB = 0;
  for (int j = 0; j < 5; ++j) sumB += u32(b[dB - j]) * u32(cb[j]);
  const int32_t pB = s32(sumB);
  p.last_a[i] = s32(u32(v) + u32(s32(u32(pA) + u32(pB >> 1)) >> 10));
  // Adds back 31/32 of the last output: with 320 before and a new value of 50 the result is 310 +
  // 50 = 360.
  p.filter_a[i] = s32(u32(p.last_a[i]) + u32(s32(u32(p.filter_a[i]) * 31u) >> 5));
  // Moved by the sign of v, a zero sign moving nothing.
  const int32_t s = inverseSign(v);
  // Coefficients move after the prediction, by the stored signs times the sign of the residual.
  // Moving them earlier would change the sums above.
  for (int j = 0; j < 4; ++j) p.coeffs_a[i][j] = s32(u32(p.coeffs_a[i][j]) + u32(b[aA - j] * s));
  for (int j = 0; j < 5; ++j) p.coeffs_b[i][j] = s32(u32(p.coeffs_b[i][j]) + u32(b[aB - j] * s));
  return p.filter_a[i];
}

void predictStereo(LocalApeDecoder &d, int n) {
  LocalApePredictorState &p = d.predictor;
  for (int i = 0; i < n; ++i) {
    d.decoded[0][i] = updateFilter<0, kYDelayA, kYDelayB, kYAdaptA, kYAdaptB>(p, d.decoded[0][i]);
    d.decoded[1][i] = updateFilter<1, kXDelayA, kXDelayB, kXAdaptA, kXAdaptB>(p, d.decoded[1][i]);
    // Once per sample pair, not per channel, because both channels share the buffer and use
    // different offsets in it.
    advance(p);
  }
}

// The stereo predictor without the cross-channel part, so one set of four coefficients does the
// work. The last value is held in a local and must be written back at the end for the next chunk.
void predictMono(LocalApeDecoder &d, int n) {
  LocalApePredictorState &p = d.predictor;
  int32_t a = p.last_a[0];
  for (int i = 0; i < n; ++i) {
    const int32_t v = d.decoded[0][i];
    int32_t *b = p.buf;
    b[kYDelayA] = a;
    b[kYDelayA - 1] = wrap(static_cast<int64_t>(b[kYDelayA]) - b[kYDelayA - 1]);
    const int32_t *ca = p.coeffs_a[0];
    const int32_t pA = wrap(static_cast<int64_t>(b[50]) * ca[0] + static_cast<int64_t>(b[49]) * ca[1] +
                            static_cast<int64_t>(b[48]) * ca[2] + static_cast<int64_t>(b[47]) * ca[3]);
    a = wrap(static_cast<int64_t>(v) + (pA >> 10));
    b[kYAdaptA] = inverseSign(b[kYDelayA]);
    b[kYAdaptA - 1] = inverseSign(b[kYDelayA - 1]);
    const int32_t s = inverseSign(v);
    if (s)
      for (int j = 0; j < 4; ++j) p.coeffs_a[0][j] += b[kYAdaptA - j] * s;
    advance(p);
    p.filter_a[0] = wrap(static_cast<int64_t>(a) + (wrap(static_cast<int64_t>(p.filter_a[0]) * 31) >> 5));
    d.decoded[0][i] = p.filter_a[0];
  }
  p.last_a[0] = a;
}

// Reads the word a byte at a time and depends on decode_frame having reordered the input already.
// Bytes past the end count as zero and set the error flag.
uint32_t be32(LocalApeDecoder &d) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    v = (v << 8) | (d.ptr < d.data_end ? *d.ptr : 0u);
    if (d.ptr >= d.data_end) d.error = 1;
    ++d.ptr;
  }
  return v;
}

void initFrame(LocalApeDecoder &d) {
  d.crc = be32(d);
  d.frame_flags = 0;
  // The top bit of the CRC word tells that a flags word follows and is not part of the CRC. So
  // 0x80001234 leaves a CRC of 0x1234 and one more word is read.
  if (d.version > 3820 && (d.crc & 0x80000000u)) {
    d.crc &= ~0x80000000u;
    d.frame_flags = be32(d);
  }
  d.blocks_decoded = 0;
  d.rice_x = {10, 1u << 14};
  d.rice_y = {10, 1u << 14};
  ++d.ptr;  // the range coder's first byte carries nothing
  if (d.ptr >= d.data_end) d.error = 1;
  d.rc.buffer = d.ptr < d.data_end ? *d.ptr : 0;
  ++d.ptr;
  // Seven bits go into low, which matches the starting range of 0x80; the eighth stays in the
  // buffer for normalize.
  d.rc.low = d.rc.buffer >> 1;
  d.rc.range = 0x80;
  // Predictor, Rice states and filters start afresh in each frame, so a frame can be decoded
  // without those before it.
  LocalApePredictorState &p = d.predictor;
  std::fill(p.history, p.history + LOCAL_APE_PREDICTOR_WINDOW, 0);
  p.buf = p.history;
  for (int i = 0; i < 2; ++i) {
    std::copy(kInitialA.begin(), kInitialA.end(), p.coeffs_a[i]);
    std::fill(p.coeffs_b[i], p.coeffs_b[i] + 5, 0);
    p.last_a[i] = p.filter_a[i] = p.filter_b[i] = 0;
  }
  for (int level = 0; level < 3; ++level) {
    const int order = kOrders[static_cast<size_t>(d.filter_set)][static_cast<size_t>(level)];
    if (!order) break;
    for (int c = 0; c < 2; ++c) initFilter(d.filters[level][c], d.filter_buffers[level][c], order);
  }
}

// The frame CRC covers the PCM in the file's own width: unsigned 8-bit, or little-endian signed
// 16- or 24-bit samples. It runs over the decoded values, before they become 16-bit samples.
uint32_t crcOfChunk(const LocalApeDecoder &d, uint32_t crc, int n) {
  std::array<uint8_t, 3072> bytes;
  size_t used = 0;
  const size_t width = d.bits_per_sample == 8 ? 1 : d.bits_per_sample == 24 ? 3 : 2;
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < d.channels; ++c) {
      const uint32_t v = static_cast<uint32_t>(d.decoded[c][i]);
      // Eight-bit files store unsigned samples, so a decoded 0 is counted as 0x80 and -128 as 0.
      if (width == 1) bytes[used++] = static_cast<uint8_t>((v + 0x80u) & 0xFF);
      else
        for (size_t b = 0; b < width; ++b) bytes[used++] = static_cast<uint8_t>((v >> (8 * b)) & 0xFF);
      // Passes the bytes on while a few are still free. A sample adds at most three, so the array
      // cannot overflow.
      if (used + 6 > bytes.size()) {
        crc = sdk_crc32_update(crc, bytes.data(), static_cast<unsigned>(used));
        used = 0;
      }
    }
  return sdk_crc32_update(crc, bytes.data(), static_cast<unsigned>(used));
}

// A decoded value as a 16-bit sample: 8-bit values shifted up, 24-bit ones down.
inline int16_t sample16(const LocalApeDecoder &d, int32_t v) {
  // An 8-bit value of 5 becomes 1280, and a 24-bit 0x123456 becomes 0x1234. Any other width is
  // treated as 16 bits.
  if (d.bits_per_sample == 8) return static_cast<int16_t>(static_cast<uint32_t>(v) << 8);
  if (d.bits_per_sample == 24) return static_cast<int16_t>(v >> 8);
  return static_cast<int16_t>(v);
}

}  // namespace

extern "C" {

int local_ape_decoder_init(LocalApeDecoder *d, const LocalApeHeaderFacts *facts) {
  if (!d || !facts) return -1;
  BMEDIA_LOG("%s init Compression Level: %d - Flags: %d\n", kTag, facts->compression, 0);
  // Leaves exactly the levels 1000 to 5000, so that filter_set is 0 to 4 and stays within the two
  // filter tables.
  if (facts->compression % 1000 || facts->compression < 1000 || facts->compression > 5000) {
    BMEDIA_LOG("%s init Incorrect compression level %d\n", kTag, facts->compression);
    return -1;
  }
  if (facts->version < 3950 || facts->version > 3990 || facts->channels < 1 || facts->channels > 2) return -1;
  d->channels = facts->channels;
  d->version = facts->version;
  d->compression = facts->compression;
  d->filter_set = facts->compression / 1000 - 1;
  d->bits_per_sample = facts->bits_per_sample;
  return 0;
}

// On entry size holds the output capacity, on success the bytes written. A failure after the
// argument check leaves it at 0, even if earlier chunks are already in the output.
int local_ape_decoder_decode_frame(LocalApeDecoder *d, uint8_t *output, int32_t *size, uint8_t *data, int32_t bytes,
                                   int32_t skip, int32_t blocks) {
  if (!d || !size || !output || !data || bytes < 0 || skip < 0 || skip > 3 || blocks < 0) return -1;
  const int32_t capacity = *size;
  *size = 0;
  BMEDIA_LOG("%s decode ape\n", kTag);
  const int32_t least = d->channels * LOCAL_APE_BLOCKS_PER_CHUNK * 2;
  if (capacity < least) {
    BMEDIA_LOG("%s decode frame Packet size is too big to be handled in lavc! (max is %d where you have %d)\n", kTag,
               capacity, least);
    return -1;
  }
  // The stream is stored as 32-bit words and read from the high byte down, so each whole word is
  // reversed. This changes the caller's buffer: decoding it a second time needs the data loaded
  // again. The skip is applied after the swap.
  for (int32_t i = 0; i + 4 <= bytes; i += 4) {
    std::swap(data[i], data[i + 3]);
    std::swap(data[i + 1], data[i + 2]);
  }
  d->data = data;
  d->data_end = data + bytes;
  d->ptr = data + std::min(skip, bytes);
  d->last_ptr = d->ptr;
  d->samples_left = d->frame_blocks = blocks;
  d->error = 0;
  d->crc_ok = 0;
  std::memset(d->decoded, 0, sizeof d->decoded);
  initFrame(*d);
  int32_t out = 0;
  uint32_t crc = 0xFFFFFFFFu;
  // Flag 4 marks a two-channel frame coded as a single channel, which is copied to the second one
  // after prediction.
  const bool mono = d->channels == 1 || (d->frame_flags & 4);
  while (d->samples_left > 0) {
    const int n = std::min(d->samples_left, LOCAL_APE_BLOCKS_PER_CHUNK);
    if (mono) {
      if (d->frame_flags & 3) {
        entropyDecode(*d, n, false);
        BMEDIA_LOG("%s unpack mono pure silence mono\n", kTag);
      } else {
        entropyDecode(*d, n, false);
        applyFilters(*d, n, false);
        predictMono(*d, n);
      }
      if (d->channels == 2) std::copy(d->decoded[0], d->decoded[0] + n, d->decoded[1]);
    } else if (d->frame_flags & 3) {
      BMEDIA_LOG("%s unpack stereo pure silence stereo\n", kTag);
      std::fill(d->decoded[0], d->decoded[0] + n, 0);
      std::fill(d->decoded[1], d->decoded[1] + n, 0);
    } else {
      entropyDecode(*d, n, true);
      applyFilters(*d, n, true);
      predictStereo(*d, n);
      for (int i = 0; i < n; ++i) {
        const int32_t c0 = d->decoded[0][i], c1 = d->decoded[1][i];
        // The first channel is the difference and the second the middle. With 5 and 100, one side
        // is 100 - 2 = 98 and the other 98 + 5 = 103. The division must round towards zero: for -5
        // it gives -2, where a shift would give -3.
        const int32_t left = wrap(static_cast<int64_t>(c1) - c0 / 2);
        d->decoded[0][i] = left;
        d->decoded[1][i] = wrap(static_cast<int64_t>(left) + c0);
      }
    }
    // Tested before the chunk is written out, so values decoded from missing input do not reach
    // the output.
    if (d->error || d->ptr > d->data_end) {
      d->samples_left = 0;
      BMEDIA_LOG("%s decode frame Error decoding frame\n", kTag);
      return -1;
    }
    if (capacity < out + n * 2 * d->channels) {
      BMEDIA_LOG("%s decode frame Error the block_bufsize is not enough\n", kTag);
      return -1;
    }
    const int32_t chunk = out;
    // A 16-bit file's CRC runs over the very bytes delivered; other widths over their own.
    if (d->bits_per_sample != 16) crc = crcOfChunk(*d, crc, n);
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < d->channels; ++c) {
        const int16_t s = sample16(*d, d->decoded[c][i]);
        output[out++] = static_cast<uint8_t>(s & 0xFF);
        output[out++] = static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xFF);
      }
    if (d->bits_per_sample == 16) crc = sdk_crc32_update(crc, output + chunk, static_cast<unsigned>(out - chunk));
    d->samples_left -= n;
    d->last_ptr = d->ptr;
  }
  // The frame's CRC-32 in 31 bits; a mismatch is told and the frame kept.
  d->crc_ok = ((crc ^ 0xFFFFFFFFu) >> 1) == d->crc;
  if (!d->crc_ok) BMEDIA_LOG("%s decode frame CRC mismatch\n", kTag);
  *size = out;
  return 0;
}

}  // extern "C"
