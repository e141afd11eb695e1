// The containers on real media: a transport stream made by ffmpeg, RTSP-interleaved RTP
// packets written by a python3 script, and a receiver and a player on two threads.
#include "data_buffer_fixture.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

namespace databuffertest {
namespace {

using sdktest::Capture;

constexpr uint32_t kTsPacket = 188;
constexpr uint32_t kChunk = 7 * kTsPacket;  // 1,316 bytes, as the stream arrives over RTP
constexpr uint16_t kVideoPid = 0x100;

class MediaTest : public DataBufferTest {
 protected:
  // Four seconds of H.264 at 25 frames a second with an IDR frame every 25; the byte
  // positions of the video packets that ffprobe marks as key frames.
  void makeClip() {
    const std::string clip = (dir_ / "clip.ts").string();
    run(std::string(LIB_MISC_FFMPEG) +
               " -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 4 -c:v libx264 -threads 1 -g 25"
               " -keyint_min 25 -sc_threshold 0 -bf 0 -f mpegts " + clip);
    ts_ = readFile(clip);
    std::istringstream probe(run(std::string(LIB_MISC_FFPROBE) +
                                        " -v error -select_streams v -show_entries packet=pos,flags -of csv=p=0 " + clip));
    std::string line;
    while (std::getline(probe, line)) {
      auto comma = line.find(',');
      if (comma == std::string::npos || line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])))
        continue;  // side-data lines between the packets
      ++videoFrames_;
      if (line.find('K', comma) != std::string::npos)
        keyPositions_.push_back(std::stoul(line.substr(0, comma)));
    }
  }
  std::string ts_;
  std::vector<unsigned long> keyPositions_;
  int videoFrames_ = 0;
};

TEST_F(MediaTest, CutToIframeFreesFromTheNewestIdrBlockOn) {
  makeClip();
  ASSERT_GT(ts_.size(), 20u * kChunk);
  ASSERT_EQ(keyPositions_.size(), 4u);
  DataBuffer *pool = newPool();
  ASSERT_NE(pool, nullptr);
  DataBufferQueue *q = data_buffer_queue_new(nullptr, pool, 2806);
  ASSERT_NE(q, nullptr);
  uint32_t blocks = 0;
  for (size_t at = 0; at < ts_.size(); at += kChunk, ++blocks) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(kChunk, ts_.size() - at));
    DataBlock *b = data_buffer_alloc(pool, n);
    ASSERT_NE(b, nullptr);
    std::memcpy(b->data, ts_.data() + at, n);
    b->length = n;
    ASSERT_EQ(data_buffer_queue_push(q, b), 0);
  }
  const uint32_t idrBlock = static_cast<uint32_t>(keyPositions_.back() / kChunk);
  ASSERT_LT(idrBlock, blocks);
  Capture::clear();
  EXPECT_EQ(data_buffer_queue_cut_to_iframe(q), 1);
  EXPECT_EQ(q->top, idrBlock);
  EXPECT_EQ(data_buffer_queue_count(q), idrBlock);
  EXPECT_EQ(pool->usedBlocks, idrBlock);  // one block per chunk: the rest went back
  EXPECT_EQ(countLines("[DATABUFFER] found the i frame 0x47/"), 1);
  EXPECT_EQ(countLines("flag_ok = 1"), 1);
  EXPECT_EQ(asserts(), 0);
  // Again: the cut stops at the IDR frame before.
  EXPECT_EQ(data_buffer_queue_cut_to_iframe(q), 1);
  EXPECT_EQ(q->top, static_cast<uint32_t>(keyPositions_[2] / kChunk));
  data_buffer_queue_clear(q);
  // A queue with no IDR start: the assertion line and nothing freed.
  DataBlock *plain = data_buffer_alloc(pool, kChunk);
  std::memcpy(plain->data, ts_.data(), kChunk);  // PAT, PMT and the start of the first PES
  plain->length = kTsPacket * 2;
  data_buffer_queue_push(q, plain);
  Capture::clear();
  EXPECT_EQ(data_buffer_queue_cut_to_iframe(q), 1);
  EXPECT_EQ(asserts(), 1);
  EXPECT_EQ(data_buffer_queue_count(q), 1u);
  data_buffer_queue_clear(q);
  data_buffer_queue_delete(q);
  data_buffer_delete(pool);
}

TEST_F(MediaTest, TsHeaderOnTheClipsPackets) {
  makeClip();
  ASSERT_EQ(ts_.size() % kTsPacket, 0u);
  int unitStarts = 0, otherPids = 0;
  for (size_t at = 0; at < ts_.size(); at += kTsPacket) {
    const auto *p = reinterpret_cast<const uint8_t *>(ts_.data()) + at;
    uint32_t offset = 999, pesLength = 999;
    int rc = data_buffer_ts_header(p, kVideoPid, &offset, &pesLength);
    if (((p[1] & 0x1f) << 8 | p[2]) != kVideoPid) {
      EXPECT_EQ(rc, -1);
      ++otherPids;
      continue;
    }
    ASSERT_EQ(rc, 0) << at;
    ASSERT_GE(offset, 4u);
    ASSERT_LT(offset, kTsPacket);
    if (p[1] & 0x40) {
      ++unitStarts;
      // The payload is a PES header of the video stream with its PTS (and DTS).
      EXPECT_EQ(std::vector<uint8_t>(p + offset, p + offset + 4), (std::vector<uint8_t>{0, 0, 1, 0xe0})) << at;
      EXPECT_TRUE(pesLength == 5 || pesLength == 10) << pesLength;
    }
  }
  EXPECT_EQ(unitStarts, videoFrames_);
  EXPECT_GT(otherPids, 0);
  EXPECT_EQ(asserts(), 0);
}

TEST_F(DataBufferTest, TsHeaderOnBadPackets) {
  struct Case {
    const char *name;
    std::vector<uint8_t> head;  // the packet's first bytes; the rest is 0xff
    int rc;
    uint32_t offset;
    int assertLines;
  };
  const std::vector<Case> cases = {
      {"payload only", {0x47, 0x01, 0x00, 0x10}, 0, 4, 0},
      {"adaptation field and payload", {0x47, 0x01, 0x00, 0x30, 7}, 0, 12, 0},
      {"adaptation field only", {0x47, 0x01, 0x00, 0x20, 183}, 0, 0, 0},
      {"another PID", {0x47, 0x01, 0x01, 0x10}, -1, 999, 0},
      {"no sync byte, still read", {0x46, 0x01, 0x00, 0x10}, 0, 4, 1},
      {"adaptation field past the end", {0x47, 0x41, 0x00, 0x30, 200}, -1, 999, 0},
      {"unit start whose PES header would pass the end", {0x47, 0x41, 0x00, 0x30, 176}, -1, 181, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> packet(kTsPacket, 0xff);
    std::copy(c.head.begin(), c.head.end(), packet.begin());
    uint32_t offset = 999, pes = 999;
    Capture::clear();
    EXPECT_EQ(data_buffer_ts_header(packet.data(), kVideoPid, &offset, &pes), c.rc);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(asserts(), c.assertLines);
  }
}

// The script's packets as the receiver would hold them, one descriptor each.
struct ScriptPacket {
  uint32_t sequence, timestamp, ssrc, payloadType, marker, payloadLength;
};

TEST_F(DataBufferTest, PacketIndexListOverRtpPackets) {
  const std::string file = (dir_ / "rtp.bin").string();
  std::istringstream lines(run(std::string(LIB_MISC_PYTHON) + " " + LIB_MISC_RTP_SCRIPT + " " + file + " 20 65530"));
  std::vector<ScriptPacket> expected;
  ScriptPacket sp{};
  while (lines >> sp.sequence >> sp.timestamp >> sp.ssrc >> sp.payloadType >> sp.marker >> sp.payloadLength)
    expected.push_back(sp);
  ASSERT_EQ(expected.size(), 20u);
  const std::string text = readFile(file);
  std::vector<unsigned char> bytes(text.begin(), text.end());

  TestStorage::install(1, 1, 1);
  DataBuffer *pool = newPool();
  ASSERT_NE(pool, nullptr);
  DataBufferEd *list = data_buffer_ed_new(pool, 40);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(countLines("$Revision: 1.1.2.3.8.4 $ start"), 1);
  size_t at = 0;
  while (at + 4 <= bytes.size()) {
    uint32_t length = 4u + ((bytes[at + 2] << 8) | bytes[at + 3]);
    DataBlock *b = data_buffer_alloc(pool, length);
    ASSERT_NE(b, nullptr);
    std::memcpy(b->data, bytes.data() + at, length);
    b->length = length;
    ASSERT_EQ(data_buffer_ed_push(list, b), 0);
    at += length;
  }
  ASSERT_EQ(data_buffer_ed_count(list), 20u);
  for (uint32_t i = 0; i < 20; ++i) {
    const DataBufferEdEntry *e = data_buffer_ed_get(list, i);
    ASSERT_NE(e, nullptr);
    const ScriptPacket &w = expected[i];
    EXPECT_EQ(e->info.sequence, w.sequence) << i;
    EXPECT_EQ(e->info.timestamp, w.timestamp) << i;
    EXPECT_EQ(e->info.ssrc, w.ssrc) << i;
    EXPECT_EQ(e->info.payloadType, w.payloadType) << i;
    EXPECT_EQ(e->info.marker, w.marker) << i;
    EXPECT_EQ(e->info.payloadLength, w.payloadLength) << i;
    EXPECT_EQ(e->info.payload, e->block->data + 16) << i;
    EXPECT_EQ(e->info.payload[0], static_cast<uint8_t>(i)) << i;  // the script's first payload byte
  }
  EXPECT_EQ(data_buffer_ed_get(list, 20), nullptr);
  EXPECT_EQ(data_buffer_ed_find(list, 2), 8);  // 65530..65535, 0, 1, then 2
  EXPECT_EQ(data_buffer_ed_find(list, 100), -1);
  EXPECT_EQ(data_buffer_ed_percent(list), 50u);

  uint32_t usedBefore = pool->usedBlocks;
  EXPECT_EQ(data_buffer_ed_drop_older(list, 65533), 3);  // 65530, 65531, 65532
  EXPECT_EQ(data_buffer_ed_peek(list), data_buffer_ed_get(list, 0)->block);
  EXPECT_EQ(data_buffer_ed_get(list, 0)->info.sequence, 65533);
  EXPECT_EQ(data_buffer_ed_drop_range(list, 65535, 1), 3);  // across the wrap
  EXPECT_EQ(data_buffer_ed_find(list, 0), -1);
  EXPECT_EQ(data_buffer_ed_count(list), 14u);
  EXPECT_EQ(data_buffer_ed_shift(list, 2), 2);  // 65533, 65534
  EXPECT_EQ(data_buffer_ed_get(list, 0)->info.sequence, 2);
  EXPECT_EQ(data_buffer_ed_count(list), 12u);
  EXPECT_LT(pool->usedBlocks, usedBefore);

  DataBlock *oldest = data_buffer_ed_pop(list);
  ASSERT_NE(oldest, nullptr);
  EXPECT_EQ(data_buffer_free(pool, oldest), 0);
  // A short descriptor holds no RTP header and is refused.
  DataBlock *shortBlock = data_buffer_alloc(pool, 10);
  shortBlock->length = 10;
  EXPECT_EQ(data_buffer_ed_push(list, shortBlock), -1);
  data_buffer_free(pool, shortBlock);
  EXPECT_EQ(data_buffer_ed_clear(list), 1);
  EXPECT_EQ(pool->usedBlocks, 0u);
  EXPECT_EQ(data_buffer_ed_delete(list), 0);
  EXPECT_EQ(TestStorage::lent(3), 0);
  data_buffer_delete(pool);
}

// A receiver allocating and pushing while a player pops and frees: every block comes back
// exactly once and arrives in order.
TEST_F(DataBufferTest, ReceiverAndPlayerThreads) {
#if defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer every yield of the two spinning threads is checked: a tenth of the
  // blocks still interleaves them many times over and ends in minutes on a loaded machine.
  constexpr uint32_t kBlocks = 100000;
#else
  constexpr uint32_t kBlocks = 1000000;
#endif
  DataBuffer *pool = newPool();
  ASSERT_NE(pool, nullptr);
  DataBufferQueue *q = data_buffer_queue_new(nullptr, pool, 2806);
  ASSERT_NE(q, nullptr);
  std::atomic<bool> receiving{true};
  std::atomic<uint32_t> dropped{0}, played{0}, badFrees{0}, outOfOrder{0};
  std::thread player([&] {
    uint32_t last = 0;
    for (;;) {
      DataBlock *b = data_buffer_queue_pop(q);
      if (!b) {
        if (!receiving && data_buffer_queue_count(q) == 0) break;
        std::this_thread::yield();
        continue;
      }
      uint32_t n;
      std::memcpy(&n, b->data, sizeof n);
      if (n <= last) ++outOfOrder;
      last = n;
      if (data_buffer_free(pool, b) != 0) ++badFrees;
      ++played;
    }
  });
  for (uint32_t n = 1; n <= kBlocks; ++n) {
    DataBlock *b;
    while (!(b = data_buffer_alloc(pool, kChunk))) std::this_thread::yield();
    std::memcpy(b->data, &n, sizeof n);
    b->length = kChunk;
    if (data_buffer_queue_push(q, b) != 0) {
      data_buffer_free(pool, b);
      ++dropped;
    }
  }
  receiving = false;
  player.join();
  EXPECT_EQ(played + dropped, kBlocks);
  EXPECT_EQ(badFrees.load(), 0u);
  EXPECT_EQ(outOfOrder.load(), 0u);
  EXPECT_EQ(pool->usedBlocks, 0u);
  EXPECT_EQ(data_buffer_free_bytes(pool), 2796u * 1500);
  data_buffer_queue_delete(q);
  data_buffer_delete(pool);
}

}  // namespace
}  // namespace databuffertest
