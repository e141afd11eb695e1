// The GB2312 conversion cores over the file layer's GBK converter, against the C library's
// iconv as an independent reference, and the edge cases the Java reader and writer meet.

#include <gtest/gtest.h>
#include <iconv.h>

#include <map>
#include <string>
#include <vector>

#include "native/gb2312_convert.h"
#include "pcsl_file.h"

namespace {

using midpnatives::gb2312Decode;
using midpnatives::gb2312Encode;

class MidpGb2312 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pcsl_gbk_open(), 0); }
  void TearDown() override { pcsl_gbk_close(); }
};

// One GBK pair through iconv; U+0000 when iconv has no mapping for it.
uint16_t iconvDecode(iconv_t cd, uint8_t lead, uint8_t trail) {
  char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  uint16_t out[2] = {};
  char *ip = in;
  char *op = reinterpret_cast<char *>(out);
  size_t il = 2;
  size_t ol = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || ol != 2) return 0;
  return out[0];
}

TEST_F(MidpGb2312, EveryPairAgreesWithIconv) {
  iconv_t cd = iconv_open("UTF-16LE", "GBK");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  int mapped = 0;
  std::map<int, std::pair<int, int>> differing;  // pair -> (ours, iconv's)
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const uint8_t pair[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
      uint16_t out[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
      const int n = gb2312Decode(pair, 2, out, 4);
      ASSERT_EQ(n, 1) << std::hex << lead << " " << trail;
      EXPECT_EQ(out[1], 0);  // the rest of the range is zero-filled
      if (out[0] == '?') continue;
      ++mapped;
      const uint16_t reference = iconvDecode(cd, pair[0], pair[1]);
      if (reference != out[0]) differing[lead << 8 | trail] = {out[0], reference};
      // The writer gives the same pair back.
      uint8_t back[2] = {};
      EXPECT_EQ(gb2312Encode(out, 1, back, 2), 2);
      if (reference == out[0]) {
        EXPECT_EQ(back[0] << 8 | back[1], lead << 8 | trail) << std::hex << out[0];
      }
    }
  }
  iconv_close(cd);
  EXPECT_GT(mapped, 20000);
  std::string report;
  for (const auto &[code, values] : differing) {
    char line[64];
    std::snprintf(line, sizeof line, "%04X: %04X vs %04X\n", code, values.first, values.second);
    report += line;
  }
  EXPECT_LE(differing.size(), 100u) << report;
  if (!differing.empty()) std::printf("pairs that differ from iconv:\n%s", report.c_str());
}

TEST_F(MidpGb2312, EdgeCasesOfBothDirections) {
  uint16_t chars[8];
  uint8_t bytes[8];
  // Empty input: 0, the output range zeroed.
  std::fill(std::begin(chars), std::end(chars), 0x5555);
  EXPECT_EQ(gb2312Decode(bytes, 0, chars, 8), 0);
  for (uint16_t c : chars) EXPECT_EQ(c, 0);
  std::fill(std::begin(bytes), std::end(bytes), 0x55);
  EXPECT_EQ(gb2312Encode(chars, 0, bytes, 8), 0);
  for (uint8_t b : bytes) EXPECT_EQ(b, 0);

  struct Case {
    std::vector<uint8_t> in;
    int outLen;
    int result;
    std::vector<uint16_t> out;
  };
  const Case cases[] = {
      {{'a', 'b', 'c'}, 3, 3, {'a', 'b', 'c'}},
      {{0xC4, 0xE3}, 1, 1, {0x4F60}},             // one pair in one call
      {{0xC4}, 1, 0, {0}},                        // the first half of a split pair
      {{'x', 0x80, 'y'}, 3, 3, {'x', 0x20AC, 'y'}},
      {{'x', 0x80}, 2, 0, {'x', 0x20AC}},         // 0x80 as the last byte: the partial output stays
      {{'x', 0xFF}, 2, 0, {'x', '?'}},
      {{0xFF, 'z'}, 2, 2, {'?', 'z'}},
      {{0xC4, 0x30}, 2, 2, {'?', '0'}},           // an invalid trail below 0x40
      {{0xC4, 0xE3, 0xBA, 0xC3}, 2, 2, {0x4F60, 0x597D}},  // exactly fits
      {{0xC4, 0xE3, 0xBA, 0xC3}, 1, 0, {0x4F60}},  // one unit short
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    std::vector<uint16_t> out(static_cast<size_t>(c.outLen), 0x5555);
    EXPECT_EQ(gb2312Decode(c.in.data(), static_cast<int>(c.in.size()), out.data(), c.outLen), c.result);
    EXPECT_EQ(out, c.out);
  }

  // Writing: unmapped characters as '?', exact fit and one byte short.
  const uint16_t text[] = {0x4F60, 'A', 0x0E01};
  uint8_t out[4] = {};
  EXPECT_EQ(gb2312Encode(text, 3, out, 4), 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xC4, 0xE3, 'A', '?'}));
  EXPECT_EQ(gb2312Encode(text, 3, out, 3), 0);
  EXPECT_EQ(gb2312Encode(text, 1, out, 1), 0);
}

}  // namespace
