// PES headers written byte for byte, their PTS read back over the whole 33-bit range, the
// unbounded-length rule, and the MPEG audio and AC-3 frame sniffers.
#include "bmedia.h"
#include "bmedia_ts.h"

#include "bmedia_log_env.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class PesHeaders : public bmediatest::LoggedTest {};

Bytes header(uint32_t payload, int32_t ms, int kind) {
  Bytes out(20, 0xEE);
  out.resize(BMedia_pes_make_header(out.data(), payload, ms, kind));
  return out;
}

TEST_F(PesHeaders, MadeHeadersAreByteExact) {
  struct Case {
    uint32_t payload;
    int32_t ms;
    int kind;
    Bytes bytes;
  };
  const Case cases[] = {
      // 1000 ms: 90 kHz PTS 90000 = 0x15F90.
      {1000, 1000, 0, {0x00, 0x00, 0x01, 0xC0, 0x03, 0xF0, 0x81, 0x80, 0x05, 0x21, 0x00, 0x05, 0xBF, 0x21}},
      {1000, -1, 0, {0x00, 0x00, 0x01, 0xC0, 0x03, 0xEB, 0x81, 0x00, 0x00}},
      {0, 0, 1, {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x81, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01}},
      {65532, -1, 7, {0x00, 0x00, 0x01, 0xE0, 0xFF, 0xFF, 0x81, 0x00, 0x00}},  // the largest bounded length
      {65533, -1, 1, {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x81, 0x00, 0x00}},
  };
  for (const Case &c : cases) EXPECT_EQ(header(c.payload, c.ms, c.kind), c.bytes) << c.payload << " " << c.ms;
}

TEST_F(PesHeaders, UnboundedAudioLengthIsLoggedAndVideoIsNot) {
  EXPECT_EQ(header(70000, 0, 0)[4], 0);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] BMedia_pes_header_init: unbounded pes c0 70008"));
  libsdktest::LogCapture::clear();
  Bytes video = header(70000, 0, 1);
  EXPECT_EQ(video[4] | video[5], 0);
  EXPECT_FALSE(logged("unbounded pes"));
  // A DTS is never flagged without its bytes.
  BMediaPesHeaderParams params{0xE0, 1, 1, 1234};
  uint8_t out[20];
  EXPECT_EQ(BMedia_pes_header_init(out, 10, &params), 14);
  EXPECT_EQ(out[7], 0x80);
  EXPECT_EQ(out[8], 5);
}

TEST_F(PesHeaders, PtsRoundTripsOverTheWholeRange) {
  // 45 kHz values from 0 to 2^32 - 1 (90 kHz ticks 0 to 2^33 - 2), through the written header.
  for (uint64_t pts45 = 0; pts45 <= 0xFFFFFFFFull; pts45 += 0x00FEDCBAull + (pts45 & 0xFF)) {
    BMediaPesHeaderParams params{0xC0, 0, 1, static_cast<uint32_t>(pts45)};
    uint8_t out[20];
    ASSERT_EQ(BMedia_pes_header_init(out, 100, &params), 14);
    EXPECT_EQ(BMedia_pes_read_pts(out + 9), pts45);
    EXPECT_EQ(BMedia_pes_read_pts90(out + 9), static_cast<uint32_t>(pts45 * 2));
    EXPECT_EQ(out[9] & 0x21, 0x21);  // the marker bits
    EXPECT_EQ(out[11] & 1, 1);
    EXPECT_EQ(out[13] & 1, 1);
  }
  for (int32_t ms : {0, 1, 999, 1000, 3600000, 95443717}) {
    EXPECT_EQ(BMedia_ms_to_pts45(ms), static_cast<uint32_t>(ms) * 45u);
    EXPECT_EQ(BMedia_pts_diff_ms(0, BMedia_ms_to_pts45(ms)), ms);
    // From a start near the wrap, the difference counts over it.
    EXPECT_NEAR(BMedia_pts_diff_ms(0xFFFFFF00u, BMedia_ms_to_pts45(ms) + 0xFFFFFF00u), ms, 1);
  }
  EXPECT_EQ(BMedia_ms_to_pts45(95443718), static_cast<uint32_t>(95443718ull * 45));  // truncated to 32 bits
}

TEST(FrameSniffers, MpegAudioAndAc3Codes) {
  struct Case {
    Bytes bytes;
    int result, codec;
  };
  const Case mpa[] = {
      {{0xFF, 0xFB, 0x90, 0x00}, 0, 3},   // MPEG-1 Layer III
      {{0xFF, 0xFD, 0x90, 0x00}, 0, 1},   // MPEG-1 Layer II
      {{0xFF, 0xF5, 0x90, 0x00}, 0, 2},   // MPEG-2 Layer II
      {{0xFF, 0xE3, 0x90, 0x00}, 0, 3},   // MPEG-2.5 Layer III
      {{0xFF, 0xEB, 0x90, 0x00}, -1, 0},  // reserved version
      {{0xFF, 0xF9, 0x90, 0x00}, -1, 0},  // reserved layer
      {{0xFE, 0xFB, 0x90, 0x00}, -1, 0},  // no sync
  };
  for (const Case &c : mpa) {
    int codec = 0;
    EXPECT_EQ(BMedia_mpa_get_layer(c.bytes.data(), 0, &codec), c.result) << int(c.bytes[1]);
    EXPECT_EQ(codec, c.codec) << int(c.bytes[1]);
  }
  const Case ac3[] = {
      {{0x0B, 0x77, 0, 0, 0, 0x40}, 0, 6},  // bsid 8
      {{0x0B, 0x77, 0, 0, 0, 87}, 0, 6},
      {{0x0B, 0x77, 0, 0, 0, 88}, 0, 7},    // bsid 11
      {{0x0B, 0x77, 0, 0, 0, 0x80}, 0, 7},  // bsid 16
      {{0x77, 0x0B, 0, 0, 0, 0x40}, -1, 0},
  };
  for (const Case &c : ac3) {
    int codec = 0;
    EXPECT_EQ(BMedia_ac3_get_codec(c.bytes.data(), 0, &codec), c.result) << int(c.bytes[5]);
    EXPECT_EQ(codec, c.codec) << int(c.bytes[5]);
  }
}

}  // namespace
