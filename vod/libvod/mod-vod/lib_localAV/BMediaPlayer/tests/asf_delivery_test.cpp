// The ASF player's blocks: a whole play of ffmpeg's files held against the frames libavformat
// reads from them, and hand-written packets for the packet and payload edge cases and the
// framing of each decoder platform.
#include "asf_test_env.h"

namespace asftest {
namespace {

using namespace localasf;

class AsfDeliveryTest : public AsfTestBase {};

std::string bytes(size_t n, char c) { return std::string(n, c); }

// Every block of a whole play equals libavformat's frames of the file: sizes, bytes, key flags
// and times; before each video key frame the sequence header is there to push.
TEST_F(AsfDeliveryTest, WholePlayEqualsLibavformatFrames) {
  struct Case {
    const char *name, *codecs;
    bool video, extra;
  } cases[] = {
      {"wmv2_wma2.wmv", "-c:v wmv2 -g 25 -c:a wmav2", true, true},
      {"wmv1_wma1.wmv", "-c:v wmv1 -g 25 -c:a wmav1", true, false},
      {"mp43_mp3.asf", "-c:v msmpeg4 -g 25 -c:a libmp3lame", true, false},
      {"wma2.wma", "-c:a wmav2", false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    asf(c.name, c.codecs, 4, true, c.video);
    const Packets ref = avPackets(media(c.name));
    void *me = createFile(c.name);
    ASSERT_NE(me, nullptr);
    start(me);
    LocalAvBlock *extra = local_asf_player_get_extra_data(me);
    EXPECT_EQ(extra != nullptr, c.extra || (c.video && infoOf(me).video.priv_len > 0));
    if (extra) { EXPECT_EQ(extra->length, 0u); }  // this platform's decoders need no header
    const std::vector<Got> all = playAll(me);
    const std::vector<Got> video = ofKind(all, 1), audio = ofKind(all, 0);
    ASSERT_EQ(video.size(), ref.video.size());
    ASSERT_EQ(audio.size(), ref.audio.size());
    for (size_t i = 0; i < video.size(); ++i) {
      EXPECT_EQ(video[i].time, ms(ref.video[i])) << i;
      EXPECT_EQ(video[i].key != 0, ref.video[i].key) << i;
      EXPECT_TRUE(video[i].bytes == ref.video[i].data) << i;
    }
    for (size_t i = 0; i < audio.size(); ++i) {
      EXPECT_EQ(audio[i].time, ms(ref.audio[i])) << i;
      EXPECT_TRUE(audio[i].bytes == ref.audio[i].data) << i;
    }
    int32_t end = 0;
    local_asf_player_ioctl(me, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &end);
    EXPECT_EQ(end, 1);
    // A reset plays the file again from the first packet.
    start(me);
    EXPECT_EQ(playAll(me).size(), all.size());
    closeAllSlots();
  }
}

// Hand-written packets of 200 bytes: a key frame over three packets with an audio frame
// completed between, a delta frame beside a compressed payload, a multiple-payload packet of
// 8-bit lengths, a packet shorter than the packet size, and one with error-correction data.
std::vector<std::string> edgePackets() {
  return {
      packet(200, {{1, true, 0, 400, 1040, bytes(150, 'A')}}),
      packet(200, {{2, true, 0, 50, 1020, bytes(50, 'B')}, {1, true, 150, 400, 1040, bytes(100, 'a')}}),
      packet(200, {{1, true, 250, 400, 1040, bytes(150, 'Q')}}),
      packet(200, {{1, false, 0, 60, 1080, bytes(60, 'C')}, {2, false, 0, 0, 1090, std::string("\x05zzzzz", 6)}}),
      packet(200, {{2, true, 0, 30, 1100, bytes(30, 'D')}, {2, true, 0, 30, 1110, bytes(30, 'd')}}, false, 1),
      packet(200, {{2, true, 0, 40, 1120, bytes(40, 'E')}}, false, 2, 120),
      packet(200, {{1, true, 0, 30, 1160, bytes(30, 'F')}}, true),
  };
}

TEST_F(AsfDeliveryTest, PacketAndPayloadEdgeCases) {
  void *me = createBytes("edges.wmv", handMade(200, edgePackets()));
  ASSERT_NE(me, nullptr);
  start(me);
  const std::vector<Got> got = playAll(me);
  struct Want {
    int kind;
    uint32_t time;
    std::string bytes;
  };
  const std::vector<Want> want = {
      {0, 20, bytes(50, 'B')},
      {1, 40, bytes(150, 'A') + bytes(100, 'a') + bytes(150, 'Q')},
      {1, 80, bytes(60, 'C')},
      {0, 120, bytes(40, 'E')},
      {1, 160, bytes(30, 'F')},
  };
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << i;
    EXPECT_EQ(got[i].time, want[i].time) << i;
    EXPECT_TRUE(got[i].bytes == want[i].bytes) << i;
  }
  EXPECT_EQ(got[1].key, 1);
  EXPECT_EQ(got[2].key, 0);
  // Key-frame mode passes over the delta frame.
  start(me);
  ASSERT_EQ(asf_get_media_object(me, 1), 0);
  EXPECT_EQ(player(me).video.completed, 400u);
  player(me).video.completed = 0;
  ASSERT_EQ(asf_get_media_object(me, 1), 0);
  EXPECT_EQ(player(me).video.completed, 30u);
  EXPECT_EQ(player(me).video.time, 1160u);
}

// Payloads that would write past their object or buffer are never copied.
TEST_F(AsfDeliveryTest, MalformedPayloadsAndOversizeObjectsAreDropped) {
  // Replicated data said to run past the packet (250 bytes in a packet of 200): the packet's
  // payloads are abandoned.
  std::string replicated_past = packet(200, {{2, true, 0, 10, 1000, bytes(10, 'R')}});
  ASSERT_EQ(replicated_past[15], '\x08');
  replicated_past[15] = static_cast<char>(250);
  // A four-byte replicated length that would wrap the walk back to the payload's start.
  std::string wrapping = std::string("\x08\x5F\x00", 3) + le(0, 4) + le(0, 2) + "\x82" + '\0' + le(0, 4) +
                         le(0xFFFFFFF6u, 4) + le(200 - 9, 4) + le(1000, 4);
  wrapping += bytes(200 - wrapping.size(), 'W');
  std::vector<std::string> packets = {
      replicated_past,
      wrapping,
      // An offset plus length past the object size abandons the packet (its audio too).
      packet(200, {{1, true, 20, 30, 1000, bytes(20, 'X')}, {2, true, 0, 10, 1000, bytes(10, 'x')}}),
      // An audio object larger than the 131,072-byte audio buffer is dropped.
      packet(200, {{2, true, 0, 200000, 1005, bytes(100, 'Z')}}),
      // A video object larger than the rest of the memory: dropped up to the next key frame.
      packet(200, {{1, true, 0, 0x7FFFFFF0, 1010, bytes(100, 'Y')}}),
      packet(200, {{1, false, 0, 20, 1020, bytes(20, 'y')}}),
      packet(200, {{1, true, 0, 20, 1030, bytes(20, 'K')}, {2, true, 0, 10, 1030, bytes(10, 'k')}}),
  };
  void *me = createBytes("bad.wmv", handMade(200, packets));
  ASSERT_NE(me, nullptr);
  start(me);
  const std::vector<Got> got = playAll(me);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, bytes(20, 'K'));
  EXPECT_EQ(got[1].bytes, bytes(10, 'k'));
  EXPECT_TRUE(logged("Media object of 200000 bytes of stream 2 passes its 131072-byte buffer"));
  EXPECT_TRUE(logged("of stream 1 passes its"));
}

class AsfBroadcomHeader : public AsfTestBase {
 protected:
  std::string config() const override { return "system-info-soc-type = BCM7405\n"; }
};

// VC-1 on Broadcom: the sequence header is the start code and the codec data from its sixth
// byte; one that would pass the 212-byte extra-data area is not made (nothing pushed), and
// the frames still go with their start code.
TEST_F(AsfBroadcomHeader, AVideoHeaderPastTheExtraDataAreaIsNotMade) {
  struct Case {
    uint32_t codec_data;
    uint32_t header;
  } cases[] = {{100, 99}, {213, 212}, {214, 0}, {255, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.codec_data);
    std::string codec_data;
    for (uint32_t i = 0; i < c.codec_data; ++i) codec_data += static_cast<char>(i);
    const std::vector<std::string> packets = {packet(200, {{1, true, 0, 30, 1040, bytes(30, 'V')}})};
    void *me = createBytes("vc1_" + std::to_string(c.codec_data) + ".wmv",
                           handMade(200, packets, true, 4000, "WVC1", codec_data));
    ASSERT_NE(me, nullptr);
    ASSERT_EQ(infoOf(me).video.codec, 8);
    start(me);
    LocalAvBlock *extra = local_asf_player_get_extra_data(me);
    ASSERT_NE(extra, nullptr);
    ASSERT_EQ(extra->length, c.header);
    if (c.header) {
      const std::string header(reinterpret_cast<const char *>(extra->data), extra->length);
      EXPECT_TRUE(header == std::string("\x00\x00\x01\x0F", 4) + codec_data.substr(5));
    } else {
      EXPECT_TRUE(logged("passes the 212-byte area, none made"));
    }
    LocalAvBlock *b = local_asf_player_block_getdata(me);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(std::string(reinterpret_cast<const char *>(b->data), b->length) ==
                std::string("\x00\x00\x01\x0D", 4) + bytes(30, 'V'));
    closeAllSlots();
  }
}

// A packet whose own length passes the packet size fails the read: the blocks end there.
TEST_F(AsfDeliveryTest, APacketLongerThanThePacketSizeEndsTheData) {
  std::string longer = packet(200, {{2, true, 0, 10, 1010, bytes(10, 'b')}}, false, 2, 150);
  longer.replace(2, 2, le(300, 2));  // the packet length field
  const std::vector<std::string> packets = {packet(200, {{2, true, 0, 10, 1000, bytes(10, 'a')}}), longer,
                                            packet(200, {{2, true, 0, 10, 1020, bytes(10, 'c')}})};
  void *me = createBytes("long_packet.wmv", handMade(200, packets));
  ASSERT_NE(me, nullptr);
  start(me);
  LocalAvBlock *b = local_asf_player_block_getdata(me);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b->data), b->length), bytes(10, 'a'));
  EXPECT_EQ(local_asf_player_block_getdata(me), nullptr);
  int32_t end = 0;
  local_asf_player_ioctl(me, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &end);
  EXPECT_EQ(end, 1);
  EXPECT_TRUE(logged("Read packet failed!"));
}

struct FramingCase {
  const char *soc;
  int platform;
};
class AsfFraming : public AsfTestBase, public ::testing::WithParamInterface<FramingCase> {
 protected:
  std::string config() const override { return std::string("system-info-soc-type = ") + GetParam().soc + "\n"; }
};

// Each platform's prefixes on the hand-written packets (with "system-info-soc-type" set).
TEST_P(AsfFraming, BlocksCarryThePlatformsFraming) {
  const int platform = GetParam().platform;
  if (platform == kMtk) {
    // Audio only: every block is one whole packet.
    const std::vector<std::string> packets = {packet(200, {{2, true, 0, 50, 1020, bytes(50, 'B')}}),
                                              packet(200, {{2, true, 0, 40, 1120, bytes(40, 'E')}})};
    void *me = createBytes("mtk.wma", handMade(200, packets, false));
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(infoOf(me).audio[0].priv_len, 28 + 20);  // preroll, packet count and size appended
    start(me);
    const std::vector<Got> got = playAll(me);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].bytes == packets[0]);
    EXPECT_TRUE(got[1].bytes == packets[1]);
    return;
  }
  // HiSilicon and Trident frame Video Codec 1 (WMV3 there; WMV2 is undefined on HiSilicon).
  const bool wmv3 = platform == kHisilicon || platform == kTrident;
  void *me = createBytes("framed.wmv", handMade(200, edgePackets(), true, 4000, wmv3 ? "WMV3" : "WMV2"));
  ASSERT_NE(me, nullptr);
  ASSERT_EQ(player(me).platform, platform);
  ASSERT_EQ(infoOf(me).video.codec, 9);
  start(me);
  LocalAvBlock *extra = local_asf_player_get_extra_data(me);
  ASSERT_NE(extra, nullptr);
  const std::string header(reinterpret_cast<const char *>(extra->data), extra->length);
  const std::vector<Got> got = playAll(me);
  ASSERT_EQ(got.size(), 5u);
  const std::string frame = bytes(150, 'A') + bytes(100, 'a') + bytes(150, 'Q');
  const std::string wfx = std::string(reinterpret_cast<const char *>(player(me).audio_format), 28);
  if (platform == kHisilicon) {
    // Width, height (32 bits, little-endian), the codec data's first 4 bytes and 4 zeros, in
    // front of every frame and as the extra data; audio goes as it is.
    const std::string hisi = std::string("\xA0\0\0\0\x78\0\0\0\x01\x02\x03\x04\0\0\0\0", 16);
    EXPECT_EQ(header, hisi);
    EXPECT_TRUE(got[1].bytes == hisi + frame);
    EXPECT_TRUE(got[2].bytes == hisi + bytes(60, 'C'));
    EXPECT_TRUE(got[0].bytes == bytes(50, 'B'));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(infoOf(me).video.priv) + 14, 5),
              std::string("MP\0\x09\x05", 5));  // the decoder's tag behind the codec data
  } else if (platform == kTrident) {
    // The builder's headers in front of each frame: the sequence part only before the first.
    EXPECT_EQ(header.size(), 0u);
    ASSERT_GT(got[1].bytes.size(), frame.size());
    ASSERT_GT(got[2].bytes.size(), 60u);
    const size_t first = got[1].bytes.size() - frame.size(), second = got[2].bytes.size() - 60;
    EXPECT_GT(first, second);
    EXPECT_GT(second, 0u);
    EXPECT_TRUE(got[1].bytes.substr(first) == frame);
    EXPECT_TRUE(got[2].bytes.substr(second) == bytes(60, 'C'));
  } else if (platform == kBroadcom) {
    EXPECT_EQ(header, std::string("\x00\x00\x01\x0F\x00\xA0\x00\x78\x01\x02\x03\x04", 12) + bytes(7, '\0'));
    EXPECT_TRUE(got[0].bytes == std::string("BCMA\x00\x00\x00\x32", 8) + wfx + bytes(50, 'B'));
    EXPECT_TRUE(got[1].bytes == std::string("\x00\x00\x01\x0D", 4) + frame);
  } else {  // ST
    EXPECT_EQ(header.size(), 22u);
    EXPECT_EQ(header.substr(14), std::string("\x00\xA0\x00\x78\x01\x02\x03\x04", 8));
    // The first audio frame goes before the first video frame completes: the long header.
    ASSERT_EQ(got[0].bytes.size(), 56u + 50u);
    EXPECT_EQ(got[0].bytes.substr(0, 4), "ASF4");
    EXPECT_EQ(got[0].bytes[5], '\x02');  // WMA v2
    EXPECT_EQ(got[3].bytes, std::string("ASF\0", 4) + bytes(40, 'E'));
    ASSERT_EQ(got[1].bytes.size(), 18u + frame.size());
    EXPECT_EQ(got[1].bytes.substr(11, 3), std::string("\x00\x01\x90", 3));  // 400, big-endian
    EXPECT_EQ(got[1].bytes.substr(18), frame);
  }
}
INSTANTIATE_TEST_SUITE_P(Socs, AsfFraming,
                         ::testing::Values(FramingCase{"BCM7405", kBroadcom}, FramingCase{"ST7105", kSt},
                                           FramingCase{"MTK5391", kMtk}, FramingCase{"HISI3716", kHisilicon},
                                           FramingCase{"TRIDENT", kTrident}),
                         [](const auto &info) { return std::string(info.param.soc); });

}  // namespace
}  // namespace asftest
