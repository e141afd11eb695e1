// The DirectTS player on a live source: a loopback server runs ffmpeg in real time and serves
// its transport stream as an endless chunked body that starts inside a packet; the player
// reads it through an "http://" slot (the inner URL of "LiveP2P://"). The first block starts
// at the packet that starts an I-picture's PES (libavcodec decodes that picture alone as a key
// frame), the blocks are the bytes the server sent from
// there on, and a chunk the server drops costs one resynchronisation and no misaligned packet.
#include "mpeg2ts_test_env.h"

#include "local_directts_player.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using namespace mpeg2tstest;

constexpr uint32_t kPacket = 188;

class DirectTsLive : public PlayerTest {
 protected:
  void TearDown() override {
    slottest::closeAllSlots();
    if (server_) pclose(server_);
    server_ = nullptr;
    PlayerTest::TearDown();
  }
  // Starts the server; its port, or 0.
  int serve(const std::string &extra) {
    sent_ = dir_ / "sent.bin";
    const std::string command = std::string(TRANSPORT_PYTHON) + " " +
                                shellQuote(std::string(BMEDIA_TEST_DIR) + "/live_ts_server.py") + " " +
                                shellQuote(BMEDIA_FFMPEG) + " " + shellQuote(sent_.string()) + " " + extra;
    server_ = popen(command.c_str(), "r");
    if (!server_) return 0;
    char line[32] = {};
    if (!std::fgets(line, sizeof line, server_)) return 0;
    return std::atoi(line);
  }
  // Blocks until `want` bytes were handed out (null blocks are waits of a live source).
  static std::string collect(void *handle, size_t want, size_t *nulls) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (out.size() < want && std::chrono::steady_clock::now() < deadline) {
      LocalMediaBlock *b = local_directts_player_block_getdata(handle);
      if (!b) {
        ++*nulls;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      // Whole packets only: the demultiplexer takes no part of one.
      EXPECT_EQ(b->length % kPacket, 0u);
      out.append(reinterpret_cast<const char *>(b->data), b->length);
    }
    return out;
  }
  FILE *server_ = nullptr;
  fs::path sent_;
};

// The payload of the PES that the first packet starts holds an I-picture.
bool startsWithIPicture(const std::string &bytes, uint16_t pid) {
  if (bytes.size() < kPacket || bytes[0] != 0x47 || !(bytes[1] & 0x40)) return false;
  if ((((bytes[1] & 0x1F) << 8) | static_cast<uint8_t>(bytes[2])) != pid) return false;
  std::string payload;
  for (size_t at = 0; at + kPacket <= bytes.size() && payload.size() < 65536; at += kPacket) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.data() + at);
    if ((((p[1] & 0x1F) << 8) | p[2]) != pid) continue;
    if (at > 0 && (p[1] & 0x40)) break;
    const int control = (p[3] >> 4) & 3;
    const size_t begin = control == 1 ? 4 : control == 3 ? 5 + p[4] : kPacket;
    if (begin < kPacket) payload.append(reinterpret_cast<const char *>(p) + begin, kPacket - begin);
  }
  const size_t picture = payload.find(std::string("\0\0\1\0", 4));
  return picture != std::string::npos && picture + 6 <= payload.size() &&
         ((static_cast<uint8_t>(payload[picture + 5]) >> 3) & 7) == 1;
}

// The elementary stream of `pid` in the packets, from the first packet on, PES headers left out.
std::string elementaryStream(const std::string &bytes, uint16_t pid) {
  std::string es;
  for (size_t at = 0; at + kPacket <= bytes.size(); at += kPacket) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.data() + at);
    if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != pid) continue;
    const int control = (p[3] >> 4) & 3;
    size_t begin = control == 1 ? 4 : control == 3 ? 5 + p[4] : kPacket;
    if ((p[1] & 0x40) && begin + 9 <= kPacket) begin += 9 + p[begin + 8];
    if (begin < kPacket) es.append(reinterpret_cast<const char *>(p) + begin, kPacket - begin);
  }
  return es;
}

// Decodes the first picture of an MPEG-2 video elementary stream alone (the bytes up to the
// next picture's start code) with libavcodec: whether it gives a key frame.
bool firstPictureDecodesAsKeyFrame(const std::string &es) {
  const std::string pictureStart("\0\0\1\0", 4);
  const size_t first = es.find(pictureStart);
  if (first == std::string::npos) return false;
  const size_t next = es.find(pictureStart, first + 4);
  if (next == std::string::npos) return false;
  const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  if (!codec) return false;
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext *)> ctx(
      avcodec_alloc_context3(codec), [](AVCodecContext *c) { avcodec_free_context(&c); });
  std::unique_ptr<AVPacket, void (*)(AVPacket *)> packet(av_packet_alloc(), [](AVPacket *k) { av_packet_free(&k); });
  std::unique_ptr<AVFrame, void (*)(AVFrame *)> frame(av_frame_alloc(), [](AVFrame *f) { av_frame_free(&f); });
  if (!ctx || !packet || !frame || avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;
  if (av_new_packet(packet.get(), static_cast<int>(next)) < 0) return false;
  std::copy(es.begin(), es.begin() + static_cast<std::ptrdiff_t>(next), packet->data);
  if (avcodec_send_packet(ctx.get(), packet.get()) < 0 || avcodec_send_packet(ctx.get(), nullptr) < 0) return false;
  if (avcodec_receive_frame(ctx.get(), frame.get()) < 0) return false;
  return frame->key_frame && frame->pict_type == AV_PICTURE_TYPE_I;
}

TEST_F(DirectTsLive, PlaysFromTheFirstIPictureOfTheServedStream) {
  const int port = serve("100");
  ASSERT_GT(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/live.ts";
  const int h = local_player_file_open(url.c_str(), "rb");
  ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
  void *handle = local_directts_player_create(slot(h), work_.data(), kWorkSize, 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(logged("there make a memmove for sync ok offset=88"));
  LocalAvInfo info{};
  local_directts_player_getinfo(handle, &info);
  size_t nulls = 0;
  const std::string out = collect(handle, 400000, &nulls);
  ASSERT_GE(out.size(), 400000u);
  EXPECT_TRUE(startsWithIPicture(out, info.video_pid));
  EXPECT_TRUE(firstPictureDecodesAsKeyFrame(elementaryStream(out, info.video_pid)));
  local_player_file_close(h);
  const std::string sent = slurp(sent_);
  const size_t from = sent.find(out.substr(0, 3 * kPacket));
  ASSERT_NE(from, std::string::npos);
  EXPECT_EQ((from - 88) % kPacket, 0u);  // a packet start of the stream
  ASSERT_GE(sent.size(), from + out.size());
  EXPECT_TRUE(sent.compare(from, out.size(), out) == 0);
}

TEST_F(DirectTsLive, ADroppedChunkCostsOneResynchronisation) {
  const int port = serve("100 300000 1000");
  ASSERT_GT(port, 0);
  const int h = local_player_file_open(("http://127.0.0.1:" + std::to_string(port) + "/live.ts").c_str(), "rb");
  ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
  void *handle = local_directts_player_create(slot(h), work_.data(), kWorkSize, 0);
  ASSERT_NE(handle, nullptr);
  size_t nulls = 0;
  const std::string out = collect(handle, 500000, &nulls);
  ASSERT_GE(out.size(), 500000u);
  EXPECT_EQ(count("sync lost in block"), 1u);
  for (size_t at = 0; at + kPacket <= out.size(); at += kPacket) ASSERT_EQ(out[at], 0x47) << "packet at " << at;
}

}  // namespace
