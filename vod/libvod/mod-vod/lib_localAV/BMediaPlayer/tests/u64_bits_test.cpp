// 64-bit values against 128-bit arithmetic, the bit readers over known bytes and over codes
// written by an independent writer, the sample helpers and the AMF readers.
#include "bmedia.h"
#include "mc_mem.h"
#include "sdk_test_support.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using sdktest::Capture;
using u128 = unsigned __int128;

// The high word comes first in BMediaU64: 0x100000001 becomes {1, 1}. val() is the inverse, and
// both are written without the library so that the expected values stay independent of it.
BMediaU64 u64(uint64_t v) { return BMediaU64{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }
uint64_t val(BMediaU64 a) { return (static_cast<uint64_t>(a.high) << 32) | a.low; }

// Fixture for tests that read log lines. It sets the libvod level to 7, at which the asserted
// lines appear; at 6 they do not, as LogLinesFollowTheLibvodLevel shows.
class Misc : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    loadConfig("debug-libvod-level = 7\n");
  }
  // Searches everything captured since the last clear, so a line from an earlier step of the same
  // test also matches. Tests clear the capture first where that matters.
  bool logged(const std::string &text) { return Capture::all().find(text) != std::string::npos; }
};

// Nine values around the 32-bit carry and the sign bit, then twelve random ones. The fixed seed
// gives the same 21 values on every run, so a failure can be repeated.
std::vector<uint64_t> boundaryValues() {
  std::vector<uint64_t> v = {0, 1, 2, 0xFFFFFFFFull, 0x100000000ull, 0x100000001ull, 1ull << 63, ~0ull, ~0ull - 1};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 12; ++i) v.push_back(rng());
  return v;
}

TEST_F(Misc, U64OperationsMatchWideArithmetic) {
  const auto values = boundaryValues();
  const uint32_t words[] = {0, 1, 2, 3, 188, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 1000000007u};
  // Results wrap at 2^64. Adding mod before subtracting keeps the wide value from going below
  // zero: 0 - 1 is computed as 2^64 - 1.
  const u128 mod = u128{1} << 64;
  for (uint64_t a : values) {
    for (uint64_t b : values) {
      EXPECT_EQ(val(BMediaU64_add(u64(a), u64(b))), static_cast<uint64_t>((u128{a} + b) % mod));
      EXPECT_EQ(val(BMediaU64_sub(u64(a), u64(b))), static_cast<uint64_t>((u128{a} + mod - b) % mod));
      // The wrapped difference is read as a signed number, so 1 - 2 gives -1.
      EXPECT_EQ(BMediaU64_diff(u64(a), u64(b)), static_cast<int64_t>(static_cast<uint64_t>((u128{a} + mod - b) % mod)));
      EXPECT_EQ(BMediaU64_sum(u64(a), u64(b)), static_cast<int64_t>(static_cast<uint64_t>((u128{a} + b) % mod)));
      // The order is unsigned: 2^63 is greater than 1 although its top bit is set.
      EXPECT_EQ(BMediaU64_compare(u64(a), u64(b)), a > b ? 1 : (a == b ? 0 : -1));
    }
    EXPECT_EQ(BMediaU64_toInt64(u64(a)), static_cast<int64_t>(a));
    for (uint32_t n : words) {
      EXPECT_EQ(val(BMediaU64_addU32(u64(a), n)), static_cast<uint64_t>((u128{a} + n) % mod));
      EXPECT_EQ(val(BMediaU64_mulU32(u64(a), n)), static_cast<uint64_t>((u128{a} * n) % mod));
      EXPECT_EQ(BMediaU64_compareU32(u64(a), n), a > n ? 1 : (a == n ? 0 : -1));
      // The subtracted amount is a signed 32-bit number, so the word 0xFFFFFFFF stands for -1.
      const int32_t s = static_cast<int32_t>(n);
      // The amount is sign-extended to 64 bits before it is subtracted. For -1 that is a + 2^64 -
      // (2^64 - 1), which is a + 1.
      EXPECT_EQ(val(BMediaU64_subU32(u64(a), s)), static_cast<uint64_t>((u128{a} + mod - static_cast<uint64_t>(static_cast<int64_t>(s))) % mod));
      // The plain / and % used for the expected values are undefined for 0; the next test covers
      // that divisor.
      if (n == 0) continue;
      EXPECT_EQ(val(BMediaU64_divU32(u64(a), n)), a / n);
      // A quotient above 32 bits loses its high word, as the cast of the expected value does.
      EXPECT_EQ(BMediaU64_divU32ToU32(u64(a), n), static_cast<uint32_t>(a / n));
      EXPECT_EQ(BMediaU64_divU32Quiet(u64(a), n), static_cast<uint32_t>(a / n));
      EXPECT_EQ(BMediaU64_modU32(u64(a), n), static_cast<uint32_t>(a % n));
    }
  }
}

TEST_F(Misc, U64EdgeCasesAndTheirLogs) {
  BMediaU64 r = BMediaU64_subU32(BMediaU64{0, 5}, 10);
  EXPECT_EQ(r.high, 0xFFFFFFFFu);
  EXPECT_EQ(r.low, 0xFFFFFFFBu);
  // The warning depends on the sign of the amount and not on the result: 5 - 10 wraps to
  // 0xFFFFFFFFFFFFFFFB without a line, while 5 - (-3) gives a correct 8 and logs one.
  EXPECT_FALSE(logged("Offset Less Than Zero"));
  r = BMediaU64_subU32(BMediaU64{0, 5}, -3);
  EXPECT_EQ(val(r), 8u);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] Offset Less Than Zero,Perhaps do not We Want"));
  r = BMediaU64_addU32(BMediaU64{0, 0xFFFFFFFF}, 1);
  EXPECT_EQ(r.high, 1u);
  EXPECT_EQ(r.low, 0u);
  // The high word decides, even against the largest low word.
  EXPECT_EQ(BMediaU64_compare(BMediaU64{1, 0}, BMediaU64{0, 0xFFFFFFFF}), 1);
  EXPECT_EQ(BMediaU64_diff(BMediaU64{0, 1}, BMediaU64{0, 2}), -1);
  // 0x200000000 / 1 has nothing in its low 32 bits, so the answer 0 here does not mean a small
  // value or a zero divisor.
  EXPECT_EQ(BMediaU64_divU32ToU32(BMediaU64{2, 0}, 1), 0u);

  // Emptied so that the line count further down covers only the divisions by zero.
  Capture::clear();
  EXPECT_EQ(BMediaU64_divU32Quiet(BMediaU64{1, 1}, 0), 0u);
  EXPECT_FALSE(logged("div 0"));
  EXPECT_EQ(val(BMediaU64_divU32(BMediaU64{1, 1}, 0)), 0u);
  EXPECT_EQ(BMediaU64_divU32ToU32(BMediaU64{1, 1}, 0), 0u);
  // One line each from divU32 and divU32ToU32, none from the Quiet variant. The remainder is taken
  // after this count, so only its result of 0 is checked.
  EXPECT_EQ(Capture::lines().size(), 2u);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] div 0 is not allowed \n"));
  EXPECT_EQ(BMediaU64_modU32(BMediaU64{1, 1}, 0), 0u);
}

TEST_F(Misc, LogLinesFollowTheLibvodLevel) {
  loadConfig("debug-libvod-level = 6\n");
  BMediaU64_divU32(BMediaU64{0, 1}, 0);
  const uint8_t bad[] = {0x80};
  BMedia_vlc_read_ue(bad, 1, 0, 8, nullptr, nullptr);
  // The capture must be completely empty: neither the two calls nor loading the settings may leave
  // a line at this level.
  EXPECT_EQ(Capture::all(), "");
  // The level is changed in the middle of the test, so it must take effect on the very next call.
  loadConfig("debug-libvod-level = 7\n");
  BMediaU64_divU32(BMediaU64{0, 1}, 0);
  BMedia_vlc_read_ue(bad, 1, 0, 8, nullptr, nullptr);
  EXPECT_TRUE(logged("div 0 is not allowed"));
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] Invalid bit. Must be 0..7."));
}

// Decodes single codes from a given bit position, counted from 7 at the top of a byte to 0. 0x60
// is 011 from the top: one zero, the 1 bit and the suffix 1, so the value is 2^1 - 1 + 1 = 2 and
// the next unread bit is 4.
TEST_F(Misc, ExpGolombOverKnownBytes) {
  struct Case {
    std::vector<uint8_t> bytes;
    int bit;
    int value;
    // The position of the first bit after the code. For {0x01, 0x00} the code takes 15 bits, which
    // leaves byte 1, bit 0.
    uint32_t end_byte;
    int end_bit;
  } cases[] = {{{0x80}, 7, 0, 0, 6},        {{0x40}, 7, 1, 0, 4},  {{0x60}, 7, 2, 0, 4},
               {{0x20}, 7, 3, 0, 2},        {{0x01, 0x00}, 7, 127, 1, 0},
               {{0x08, 0x00}, 3, 0, 0, 2},  // starting below the top bit
               {{0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, 7, -1, 0, 0},  // 31 zeros, suffix bits missing
               {{0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 7, 0x7FFFFFFF, 7, 0},  // 31 zeros fit
               {{0x00}, 7, -1, 0, 0},       {{0x02}, 7, -1, 0, 0}};  // no 1 bit; suffix past the end
  for (const auto &c : cases) {
    // 99 is no valid position in these inputs, so a position that was not written shows up in the
    // comparison.
    uint32_t end_byte = 99;
    int end_bit = 99;
    EXPECT_EQ(BMedia_vlc_read_ue(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), 0, c.bit, &end_byte, &end_bit),
              c.value);
    // After a failure only the -1 is checked; the end position is left open.
    if (c.value < 0) continue;
    EXPECT_EQ(end_byte, c.end_byte) << c.value;
    EXPECT_EQ(end_bit, c.end_bit) << c.value;
  }
  const uint8_t one[] = {0x80};
  EXPECT_EQ(BMedia_vlc_read_ue(one, 1, 0, 8, nullptr, nullptr), -1);
  EXPECT_TRUE(logged("Invalid bit. Must be 0..7."));
  // The capture still holds what the failing rows above logged, so this line need not come from
  // the call just before.
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] not enough data sent for this vlc value"));
}

TEST_F(Misc, MoreThan31LeadingZerosAnswerMinusOne) {
  // 40 zeros, the 1 bit and 40 suffix bits: a value that does not fit 32 bits.
  std::vector<uint8_t> bytes(16, 0);
  // The 16 bytes hold the full 81-bit code, so the -1 comes from the size of the value and not
  // from the end of the data.
  bytes[5] = 0x80;  // bit 40 from the top
  EXPECT_EQ(BMedia_vlc_read_ue(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 7, nullptr, nullptr), -1);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] vlc value too large for this algorithm"));
  // 32 zeros: 2^32 - 1 and above do not fit either.
  std::vector<uint8_t> b32(12, 0);
  b32[4] = 0x80;
  EXPECT_EQ(BMedia_vlc_read_ue(b32.data(), static_cast<uint32_t>(b32.size()), 0, 7, nullptr, nullptr), -1);
}

// Writes exponential-Golomb codes most significant bit first.
class GolombWriter {
 public:
  // Writes value + 1 in binary behind as many zeros as it has bits after its leading 1. For 3 the
  // code is 4 = 100, two zeros go in front, and 00100 results, the 0x20 byte of the table above.
  void put(uint32_t value) {
    // Widened to 64 bits so that the addition cannot wrap to 0 for the largest 32-bit value.
    const uint64_t code = uint64_t{value} + 1;
    int bits = 0;
    while ((code >> bits) > 1) ++bits;
    for (int i = 0; i < bits; ++i) putBit(0);
    for (int i = bits; i >= 0; --i) putBit(static_cast<int>((code >> i) & 1));
  }
  void putBit(int bit) {
    // A zeroed byte is added at every eighth bit, so only 1 bits have to be set afterwards.
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
    ++count_;
  }
  std::vector<uint8_t> bytes_;
  uint64_t count_ = 0;
};

TEST_F(Misc, ExpGolombRoundTripsRandomValues) {
  loadConfig("debug-libvod-level = 0\n");  // quiet: 10,000 codes
  std::mt19937 rng(11);
  // The upper end keeps the codes to at most 30 leading zeros and the values positive as int. A
  // third of the draws below stay under 300 instead, which mixes short codes with long ones.
  std::uniform_int_distribution<uint32_t> any(0, 0x7FFFFFFEu);
  std::vector<uint32_t> values = {0, 1, 2, 0x7FFFFFFEu, 255, 256};
  while (values.size() < 10000) values.push_back(rng() % 3 ? any(rng) : rng() % 300);
  GolombWriter w;
  for (uint32_t v : values) w.put(v);
  // With eight more bits in the buffer, the cursor still lies inside it after the last code.
  for (int i = 0; i < 8; ++i) w.putBit(1);  // padding after the last code
  BMediaBitReader reader;
  BMedia_bitreader_init(&reader, w.bytes_.data(), static_cast<uint32_t>(w.bytes_.size()));
  // Init leaves the cursor at bit 0 of the first byte, while the writer starts at the top bit.
  // Without this line the reading would begin seven bits late.
  reader.bit_pos = 7;
  for (size_t i = 0; i < values.size(); ++i) {
    const int got = BMedia_bitreader_read_ue(&reader);
    // Stops at the first mismatch, because a code read with the wrong length shifts all those
    // after it.
    ASSERT_EQ(static_cast<uint32_t>(got), values[i]) << "code " << i;
  }
  // Skipping moves exactly as reading does.
  BMediaBitReader skip;
  BMedia_bitreader_init(&skip, w.bytes_.data(), static_cast<uint32_t>(w.bytes_.size()));
  skip.bit_pos = 7;
  for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(BMedia_bitreader_skip_ue(&skip), 0) << i;
  // Equal end positions show that skipping consumed the same number of bits over all 10,000 codes.
  EXPECT_EQ(skip.byte_pos, reader.byte_pos);
  EXPECT_EQ(skip.bit_pos, reader.bit_pos);
}

// A fresh reader starts at bit 0, so it gives one bit of the first byte and then goes on from bit
// 7 of the next.
TEST_F(Misc, BitReaderStartsAtTheLowBitAndStopsAtTheEnd) {
  const uint8_t bytes[] = {0x81, 0x80};
  BMediaBitReader r;
  BMedia_bitreader_init(&r, bytes, 2);
  EXPECT_EQ(BMedia_bitreader_read_bit(&r), 1) << "bit 0 of the first byte";
  EXPECT_EQ(BMedia_bitreader_read_bit(&r), 1) << "bit 7 of the second byte";
  for (int i = 0; i < 7; ++i) EXPECT_EQ(BMedia_bitreader_read_bit(&r), 0);
  EXPECT_EQ(BMedia_bitreader_read_bit(&r), -1);
  EXPECT_EQ(r.byte_pos, 2u) << "the cursor stays at the end";
  EXPECT_EQ(BMedia_bitreader_read_ue(&r), -1);
  EXPECT_EQ(BMedia_bitreader_skip_ue(&r), -1);
  r.byte_pos = 0;
  // There is data at byte 0 again, so this -1 comes from the bit index outside 0..7.
  r.bit_pos = 8;
  EXPECT_EQ(BMedia_bitreader_read_bit(&r), -1);
}

TEST(MiscHelpers, ProfileFlagsVectorsAndSwaps) {
  // 0xF0 sets all four constraint bits. The flag that belongs to the profile itself stays 0 (66
  // with set0, 77 with set1, 88 with set2, 100 with set3), and the other three are reported.
  struct Case {
    uint8_t profile, constraints;
    int set0, set1, set2, set3;
  } cases[] = {{66, 0xF0, 0, 1, 1, 1}, {77, 0xF0, 1, 0, 1, 1}, {88, 0xF0, 1, 1, 0, 1}, {100, 0xF0, 1, 1, 1, 0},
               {100, 0x00, 0, 0, 0, 0}};
  for (const auto &c : cases) {
    const uint8_t bytes[] = {c.profile, c.constraints, 41};
    BMediaAvcProfileInfo info;
    EXPECT_EQ(BMedia_avc_profile_flags(&info, bytes, 3), 0);
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.level_idc, 41);
    EXPECT_EQ(info.profile_idc, c.profile);
    EXPECT_EQ(info.constraint_set0_extra, c.set0);
    EXPECT_EQ(info.constraint_set1_extra, c.set1);
    EXPECT_EQ(info.constraint_set2_extra, c.set2);
    EXPECT_EQ(info.constraint_set3_extra, c.set3);
    // Two bytes are too few, yet the call still answers 0. Callers have to look at valid and not
    // at the result.
    EXPECT_EQ(BMedia_avc_profile_flags(&info, bytes, 2), 0);
    EXPECT_EQ(info.valid, 0);
  }
  EXPECT_EQ(BMedia_clamp16(40000), 32767);
  EXPECT_EQ(BMedia_clamp16(-40000), -32768);
  EXPECT_EQ(BMedia_clamp16(-5), -5);

  int16_t a[] = {32767, -32768, 5};
  const int16_t b[] = {1, 1, -10};
  BMedia_vector_add16(a, b, 3);
  EXPECT_EQ(a[0], -32768) << "wraps in 16 bits";
  EXPECT_EQ(a[2], -5);
  // Subtraction wraps the same way, so it undoes the addition and brings back 32767.
  BMedia_vector_sub16(a, b, 3);
  EXPECT_EQ(a[0], 32767);
  const int16_t x[] = {100, -100, 3}, y[] = {100, 100, 3};
  // The last argument is a right shift: 10000 becomes 5000, -10000 becomes -5000 and 9 becomes 4,
  // with the remainder dropped.
  EXPECT_EQ(BMedia_vector_dot16(x, y, 3, 1), 5000 - 5000 + 4);

  EXPECT_EQ(BMedia_swap32(0x11223344u), 0x44332211u);
  // 19 is no multiple of 4, 8 or 16, so a routine working in blocks of such a size has a remainder
  // to handle.
  std::vector<uint32_t> src(19), dst(19);
  // The four bytes of each word differ and none overflows up to the factor 19, so a wrong byte
  // order cannot go unnoticed.
  for (uint32_t i = 0; i < 19; ++i) src[i] = 0x01020304u * (i + 1);
  BMedia_swap32_array(dst.data(), src.data(), 19);
  for (size_t i = 0; i < 19; ++i) EXPECT_EQ(dst[i], BMedia_swap32(src[i])) << i;
}

TEST_F(Misc, AmfNumbersAndStrings) {
  // "duration" followed by the type byte 0 and 1.5 as a big-endian double.
  std::vector<uint8_t> meta = {0x02, 0x00, 0x08};
  const std::string key = "duration";
  meta.insert(meta.end(), key.begin(), key.end());
  const uint8_t onePointFive[] = {0x00, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0};
  meta.insert(meta.end(), onePointFive, onePointFive + 9);
  EXPECT_DOUBLE_EQ(BMedia_amf_find_number("duration", meta.data(), static_cast<uint32_t>(meta.size())), 1.5);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] Key Input duration "));
  // A key that is not found gives -1.0, the same as a stored -1.0 would.
  EXPECT_DOUBLE_EQ(BMedia_amf_find_number("width", meta.data(), static_cast<uint32_t>(meta.size())), -1.0);
  // The key with fewer than nine bytes behind it is too near the end: absent, nothing read past.
  for (size_t cut = 1; cut <= 9; ++cut) {
    // The copy holds exactly the remaining bytes, from 19 down to 11. With 9 cut off, the key
    // itself is the last thing in the buffer.
    std::vector<uint8_t> shortMeta(meta.begin(), meta.end() - static_cast<long>(cut));
    EXPECT_DOUBLE_EQ(BMedia_amf_find_number("duration", shortMeta.data(), static_cast<uint32_t>(shortMeta.size())), -1.0)
        << cut;
  }
  // The + 1 steps over the type byte to the eight bytes of the double.
  EXPECT_EQ(BMedia_read_u64_be(onePointFive + 1), 0x3FF8000000000000ull);
  EXPECT_EQ(BMedia_read_u8(onePointFive + 1), 0x3Fu);

  // Two length bytes, high one first, then the text. The 0xEE behind it must not show up in the
  // result, which is therefore terminated after "abc".
  const uint8_t text[] = {0x00, 0x03, 'a', 'b', 'c', 0xEE};
  char *s = BMedia_amf_read_string(text);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "abc");
  // The returned string is an allocation of its own that the caller has to release with MC_FREE.
  MC_FREE(s);
  // Length 0 followed by 9 marks the end of an object, and the or_end readers answer it with null
  // instead of an empty string.
  const uint8_t end[] = {0x00, 0x00, 0x09};
  EXPECT_EQ(BMedia_amf_read_string_or_end(end), nullptr);
  EXPECT_EQ(BMedia_amf_read_string_or_end_bounded(end, 3), nullptr);
  // The length says 16 while two bytes follow, so the bounded reader gives null and allocates
  // nothing for the caller to free.
  const uint8_t longer[] = {0x00, 0x10, 'a', 'b'};
  EXPECT_EQ(BMedia_amf_read_string_bounded(longer, sizeof longer), nullptr) << "a length past the buffer";
  s = BMedia_amf_read_string_or_end_bounded(text, sizeof text);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "abc");
  MC_FREE(s);
}

}  // namespace
