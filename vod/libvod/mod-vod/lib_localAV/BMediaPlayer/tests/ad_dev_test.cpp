// The audio-decoder device: the format from the selected track, pushes within 64 KiB, a
// decoder that takes part of a block (the rest offered on the next push of it, no byte twice),
// a failing decoder, flagged blocks skipped, and the controls that install the decoder.
#include "local_dec_dev.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The sound-effect module's decoder: takes at most `take` bytes a call (-1: fails), keeps
// what it took and the lengths it was offered, and records the format its control receives.
struct DecoderDouble {
  int take = 1 << 30;
  std::string taken;
  std::vector<int> offered;
  AdPcmFormat format{};
  int formatCalls = 0;
  static int push(void *user, const void *data, int length) {
    auto *me = static_cast<DecoderDouble *>(user);
    me->offered.push_back(length);
    if (me->take < 0) return -1;
    const int n = std::min(length, me->take);
    me->taken.append(static_cast<const char *>(data), static_cast<size_t>(n));
    return n;
  }
  static int control(void *user, int code, void *argument) {
    auto *me = static_cast<DecoderDouble *>(user);
    if (code == AD_DEC_FORMAT_CONTROL) {
      std::memcpy(&me->format, argument, sizeof me->format);
      ++me->formatCalls;
    }
    return 0;
  }
};

class AdDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    info_.aud_chnl_sel = 1;
    info_.audio[1].valid = 1;
    info_.audio[1].sample_rate = 32000;
    info_.audio[1].channels = 2;
    info_.audio[1].bits_per_sample = 16;
  }
  void TearDown() override { local_player_ad_dev_close(dev_); }
  AdDecDev *open() {
    DecDevShareInfo share{&info_, nullptr, nullptr, 5};
    dev_ = static_cast<AdDecDev *>(local_player_ad_dev_open(&share));
    return dev_;
  }
  void install() {
    local_player_ad_dev_ioctl(dev_, LP_HDD_IOCTL_SET_AD_HANDLE, reinterpret_cast<intptr_t>(&decoder_));
    local_player_ad_dev_ioctl(dev_, LP_HDD_IOCTL_SET_AD_PUSH, reinterpret_cast<intptr_t>(&DecoderDouble::push));
    local_player_ad_dev_ioctl(dev_, LP_HDD_IOCTL_SET_AD_CTRL, reinterpret_cast<intptr_t>(&DecoderDouble::control));
  }
  int push(const std::string &bytes, int no_capture = 0) {
    DecDevBlock block{nullptr, 0, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()};
    return local_player_ad_dev_push(dev_, DEC_DEV_PUSH_ES, DEC_DEV_KIND_AUDIO, &block, no_capture);
  }
  static std::string pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + static_cast<size_t>(seed)) & 0xFF);
    return s;
  }
  LocalAvInfo info_{};
  AdDecDev *dev_ = nullptr;
  DecoderDouble decoder_;
};

TEST_F(AdDevice, TheFormatComesFromTheSelectedTrackAndReachesTheDecoder) {
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(dev_->ins_id, 5u);
  install();
  EXPECT_EQ(local_player_ad_dev_ioctl(dev_, LP_HDD_IOCTL_AD_SET_FORMAT, 0), 0);
  EXPECT_EQ(decoder_.formatCalls, 1);
  EXPECT_EQ(decoder_.format.sample_rate, 32000u);
  EXPECT_EQ(decoder_.format.channels, 2);
  EXPECT_EQ(decoder_.format.bits_per_sample, 16);
  EXPECT_EQ(local_player_ad_dev_ioctl(dev_, 0x7777, 0), 0);
}

TEST_F(AdDevice, OpenRefusesATrackWithoutAFormat) {
  struct Case {
    const char *name;
    void (*spoil)(LocalAvInfo &);
  } cases[] = {
      {"no bits", [](LocalAvInfo &i) { i.audio[1].bits_per_sample = 0; }},
      {"no channels", [](LocalAvInfo &i) { i.audio[1].channels = 0; }},
      {"no rate", [](LocalAvInfo &i) { i.audio[1].sample_rate = 0; }},
      {"track out of range", [](LocalAvInfo &i) { i.aud_chnl_sel = LOCAL_AV_MAX_AUDIO; }},
  };
  for (const Case &c : cases) {
    LocalAvInfo info = info_;
    c.spoil(info);
    DecDevShareInfo share{&info, nullptr, nullptr, 0};
    EXPECT_EQ(local_player_ad_dev_open(&share), nullptr) << c.name;
  }
  DecDevShareInfo empty{nullptr, nullptr, nullptr, 0};
  EXPECT_EQ(local_player_ad_dev_open(&empty), nullptr);
  EXPECT_EQ(local_player_ad_dev_open(nullptr), nullptr);
  EXPECT_EQ(local_player_ad_dev_close(nullptr), 0);
}

TEST_F(AdDevice, PushesWithin64KiBOnly) {
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(push("abc"), -1) << "no decoder installed yet";
  install();
  EXPECT_EQ(push(pattern(65537, 1)), -1);
  EXPECT_TRUE(decoder_.offered.empty());
  const std::string full = pattern(65536, 2);
  EXPECT_EQ(push(full), 0);
  EXPECT_EQ(decoder_.taken, full);
  // A block the player flags (a format header) is skipped.
  EXPECT_EQ(push("RIFF", 1), 0);
  EXPECT_EQ(decoder_.taken, full);
  EXPECT_EQ(dev_->pushed, 65536u);
}

TEST_F(AdDevice, APartlyTakenBlockGoesOnWhereTheDecoderStopped) {
  ASSERT_NE(open(), nullptr);
  install();
  const std::string block = pattern(4000, 3);
  decoder_.take = 1000;
  EXPECT_EQ(push(block), -1);
  EXPECT_EQ(dev_->pending, 1000u);
  decoder_.take = 1 << 30;
  EXPECT_EQ(push(block), 0);
  EXPECT_EQ(decoder_.offered, (std::vector<int>{4000, 3000}));
  EXPECT_EQ(decoder_.taken, block);
  EXPECT_EQ(dev_->pending, 0u);
  // Many short takes of several blocks: every byte once, in order.
  decoder_ = DecoderDouble{};
  install();
  decoder_.take = 333;
  std::string all;
  for (int i = 0; i < 5; ++i) {
    const std::string b = pattern(2000 + static_cast<size_t>(i) * 17, i);
    all += b;
    int tries = 0;
    while (push(b) != 0) ASSERT_LT(++tries, 100);
  }
  EXPECT_EQ(decoder_.taken, all);
  // A failing decoder keeps the pending offset.
  decoder_.take = 1000;
  const std::string next = pattern(3000, 9);
  EXPECT_EQ(push(next), -1);
  decoder_.take = -1;
  EXPECT_EQ(push(next), -1);
  EXPECT_EQ(dev_->pending, 1000u);
  decoder_.take = 1 << 30;
  EXPECT_EQ(push(next), 0);
  EXPECT_EQ(decoder_.taken, all + next);
}

}  // namespace
