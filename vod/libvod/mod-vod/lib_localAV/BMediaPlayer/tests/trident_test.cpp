// The packet headers of the "TRIDENT" platform: H.263 and DivX frame and sequence parts, and
// the VC-1 RCV, payload and start-code parts for each profile, byte for byte.
#include "bmedia_es.h"
#include "bmedia_log_env.h"

#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class Trident : public bmediatest::LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    info_ = std::make_unique<LocalAvInfo>();
    info_->video.width = 720;
    info_->video.height = 576;
    info_->video.frame_rate = 25;
  }
  Bytes range(size_t from, size_t count) const { return Bytes(block_.bytes + from, block_.bytes + from + count); }
  std::unique_ptr<LocalAvInfo> info_;
  BMediaTridentBlock block_{};
};

TEST_F(Trident, DivxAndH263FrameParts) {
  EXPECT_EQ(BMedia_trident_divx_header(&block_, info_.get(), 1000), 16);
  EXPECT_EQ(range(18, 5), (Bytes{0, 0, 1, 0x32, 4}));
  EXPECT_EQ(range(23, 12), (Bytes{0x00, 0x03, 0x4E, 0xF4, 0x38, 0x01, 0x02, 0xD0, 0x58, 0x02, 0x40, 0x50}));
  EXPECT_EQ(block_.bytes[35], 12);
  block_.bytes[36] = 1;  // DivX never makes a sequence part
  EXPECT_EQ(BMedia_trident_divx_header(&block_, info_.get(), 1000), 16);
  EXPECT_EQ(range(0, 5), Bytes(5, 0));

  block_ = BMediaTridentBlock{};
  EXPECT_EQ(BMedia_trident_h263_header(&block_, info_.get(), 0x1234567), 16);
  EXPECT_EQ(range(23, 5), (Bytes{0x23, 0x45, 0x4E, 0x73, 0x39}));  // 24-bit frame size + 12
  block_.bytes[36] = 1;
  EXPECT_EQ(BMedia_trident_h263_header(&block_, info_.get(), 100), 36);
  EXPECT_EQ(range(0, 5), (Bytes{0, 0, 1, 0x31, 4}));
  EXPECT_EQ(range(5, 12), (Bytes{0x00, 0x00, 0x4E, 0x10, 0x39, 0x01, 0x02, 0xD0, 0x58, 0x02, 0x40, 0x50}));
  EXPECT_EQ(BMedia_trident_h263_header(nullptr, info_.get(), 100), -1);
}

TEST_F(Trident, Vc1PartsPerProfile) {
  info_->video.codec = 2;
  const uint8_t simple[4] = {0x0F, 0xF1, 0x80, 0x01};  // profile 0
  EXPECT_EQ(BMedia_trident_vc1_header(&block_, info_.get(), 1000, 0, simple, 1), -1);

  info_->video.codec = 8;
  block_.bytes[163] = 1;
  EXPECT_EQ(BMedia_trident_vc1_header(&block_, info_.get(), 1000, 0, simple, 1), 76);
  EXPECT_EQ(range(0, 5), (Bytes{0, 0, 1, 0x31, 4}));
  EXPECT_EQ(range(5, 12), (Bytes{0x00, 0x00, 0x4E, 0x30, 0x10, 0x01, 0x02, 0xD0, 0x58, 0x02, 0x40, 0x50}));
  EXPECT_EQ(range(41, 36), (Bytes{0xFF, 0xFF, 0xFF, 0xC5, 4, 0, 0, 0, 0x0F, 0xF1, 0x80, 0x01, 0x40, 0x02, 0, 0, 0xD0,
                                  0x02, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 25, 0, 0, 0}));
  EXPECT_EQ(block_.bytes[141], 36);
  EXPECT_EQ(range(153, 8), (Bytes{0xE8, 0x03, 0x00, 0x80, 0, 0, 0, 0}));
  EXPECT_EQ(block_.bytes[161], 8);
  EXPECT_EQ(range(18, 5), (Bytes{0x00, 0x03, 0x4E, 0xFC, 0x10}));  // 8 + 1000 + 12 = 0x3FC
  EXPECT_EQ(range(36, 5), (Bytes{0, 0, 1, 0x32, 4}));
  // The next frame of the same block, without a sequence part and not a key frame.
  block_.bytes[163] = 0;
  EXPECT_EQ(BMedia_trident_vc1_header(&block_, info_.get(), 10, 0, simple, 0), 24);
  EXPECT_EQ(block_.bytes[156], 0x00);

  // Main profile in a fresh block that never made a sequence header: a 4-byte RCV frame part.
  block_ = BMediaTridentBlock{};
  const uint8_t main[4] = {0x4A, 0x00, 0x00, 0x00};
  EXPECT_EQ(BMedia_trident_vc1_header(&block_, info_.get(), 100, 0, main, 1), 20);
  EXPECT_EQ(block_.bytes[161], 4);
  EXPECT_EQ(range(18, 5), (Bytes{0x00, 0x00, 0x4E, 0x74, 0x11}));  // 4 + 100 + 12

  // Advanced profile: its own start codes, no RCV or payload headers.
  block_ = BMediaTridentBlock{};
  block_.bytes[163] = 1;
  const uint8_t advanced[4] = {0xC0, 0, 0, 0};
  info_->video.codec = 9;
  EXPECT_EQ(BMedia_trident_vc1_header(&block_, info_.get(), 100, 0, advanced, 1), 12);
  EXPECT_EQ(range(0, 5), (Bytes{0, 0, 1, 0x0F, 4}));
  EXPECT_EQ(range(31, 10), (Bytes{0, 0, 1, 0x0E, 4, 0, 0, 1, 0x0D, 4}));
  EXPECT_EQ(block_.bytes[141], 0);
  EXPECT_EQ(block_.bytes[17], 0);
  EXPECT_EQ(block_.bytes[30], 0);

  // Profile 2 is refused by the sequence and by the frame part.
  const uint8_t reserved[4] = {0x80, 0, 0, 0};
  block_ = BMediaTridentBlock{};
  block_.bytes[163] = 1;
  EXPECT_EQ(BMedia_trident_vc1_header(&block_, info_.get(), 100, 0, reserved, 1), -1);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] specific_sequence_header Invalid profile id"));
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] Trident VC1 Make Sequence Header failed"));
  block_.bytes[163] = 0;
  EXPECT_EQ(BMedia_trident_vc1_header(&block_, info_.get(), 100, 0, reserved, 1), -1);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] vc1 payload header :Invalid profile id 2"));
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC]  Trident VC1 Make Payload Header failed"));
}

}  // namespace
