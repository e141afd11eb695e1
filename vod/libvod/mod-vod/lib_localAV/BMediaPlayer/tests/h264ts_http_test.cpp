// The H.264 TS player over "http://" slots against the loopback test server pacing the file:
// create with the provisional duration, network-sized blocks that add up to the file, and
// the network seek (the end margin, then an I-frame in the downloaded data).
#include "../src/local_h264ts_internal.h"
#include "ts_http_env.h"

#include <random>
#include <set>

namespace {

using namespace mpeg2tstest;
using Clock = std::chrono::steady_clock;

class H264TsHttp : public ServedPlayerTest {
 protected:
  static h264ts::H264TsPlayer &me(void *handle) { return *static_cast<h264ts::H264TsPlayer *>(handle); }
  static void setDuration(void *handle, int32_t ms) {
    ASSERT_EQ(local_h264ts_player_ioctl(handle, LOCAL_IOCTL_SET_DURATION, &ms), 0);
  }
  static LocalAvInfo info(void *handle) {
    LocalAvInfo out{};
    EXPECT_EQ(local_h264ts_player_getinfo(handle, &out), 0);
    return out;
  }
  // The player of a served fixture, created over its "http://" slot.
  void *createServed(const std::string &name, const std::string &query = "x=1") {
    const int h = openServed(name, query);
    if (h < 0 || probe(h) != 0) return nullptr;
    return local_h264ts_player_create(slot(h), work_.data(), kWorkSize, 0x300);
  }
  // The player of a file of the test's own bytes, served as `name`.
  void *createServedBytes(const std::string &name, const std::string &bytes) {
    spill(dir_ / "srv" / name, bytes);
    const int h = local_player_file_open(server_.url("/file/" + name).c_str(), "rb");
    if (h < LOCAL_FILE_FIRST_HANDLE || probe(h) != 0) return nullptr;
    return local_h264ts_player_create(slot(h), work_.data(), kWorkSize, 0x300);
  }
  // Calls seek_iframe_pos until it answers 0 (true) or a minute has passed.
  static bool seekUntilFound(void *handle) {
    for (const auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
      if (local_h264ts_player_seek_iframe_pos(handle) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static std::set<uint64_t> keyFrames(const std::string &name) {
    std::set<uint64_t> keys;
    for (const auto &p : Fixtures::get().videoPackets(name))
      if (p.key) keys.insert(p.pos);
    return keys;
  }
  // The video packet that starts the first PES at or after `from`, and its time in ms after
  // the player's first stamp (the player's 45 kHz stamps).
  static std::pair<uint64_t, uint32_t> firstPesFrom(const std::string &name, uint64_t from, uint32_t first_pts) {
    for (const auto &p : Fixtures::get().videoPackets(name))
      if (p.pos >= from)
        return {p.pos, static_cast<uint32_t>(BMedia_pts_diff_ms(first_pts, static_cast<uint32_t>(p.pts >> 1)))};
    return {0, 0};
  }
  // The first picture ffmpeg decodes from `at` on in the served copy: its key_frame and
  // pict_type as ffprobe prints them.
  std::string firstPictureFrom(const std::string &name, uint64_t at) {
    const std::string bytes = slurp(dir_ / "srv" / name);
    const fs::path tail = dir_ / "tail.ts";
    spill(tail, bytes.substr(static_cast<size_t>(at)));
    int status = 0;
    return runCommand(shellQuote(ffprobePath()) + " -v error -select_streams v:0 -read_intervals %+#1 -show_entries "
                          "frame=key_frame,pict_type -of csv=p=0 " + shellQuote(tail.string()),
                      &status);
  }
};

TEST_F(H264TsHttp, CreateBlocksAndTheNetworkSeek) {
  const int h = openServed("avc_720.ts", "pace=1&piece=8192");
  ASSERT_GE(h, 0);
  ASSERT_EQ(local_player_file_get_type(h), LOCAL_URL_HTTP);
  ASSERT_EQ(probe(h), 0);
  void *handle = local_h264ts_player_create(slot(h), work_.data(), kWorkSize, 0x300);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(info(handle).duration, 100000u);
  EXPECT_TRUE(logged("Search First pes ok"));

  const std::string file = slurp(dir_ / "srv/avc_720.ts");
  local_h264ts_player_setspeed(handle, 1);
  local_h264ts_player_reset(handle);
  std::string played;
  for (const auto deadline = Clock::now() + std::chrono::seconds(120); played.size() < file.size() && Clock::now() < deadline;) {
    LocalMediaBlock *block = local_h264ts_player_block_getdata(handle);
    if (!block) continue;  // nothing had arrived yet
    EXPECT_LE(block->length, 56400u);
    played.append(reinterpret_cast<const char *>(block->data), block->length);
  }
  EXPECT_TRUE(played == file);

  // With the measured duration: a target in the last 20 s moves 20 s before the end.
  setDuration(handle, 100000);
  ASSERT_EQ(local_h264ts_player_net_seekto(handle, 95000, 1), 0);
  EXPECT_EQ(me(handle).cur_pos, file.size() * 80 / 100 / 188 * 188);
  setDuration(handle, 15000);
  ASSERT_EQ(local_h264ts_player_net_seekto(handle, 9000, 1), 0);
  EXPECT_EQ(me(handle).cur_pos, 0u);

  // The seek waits for downloaded data and then stands on a key frame.
  std::set<uint64_t> keys;
  for (const auto &p : Fixtures::get().videoPackets("avc_720.ts"))
    if (p.key) keys.insert(p.pos);
  setDuration(handle, 30000);
  ASSERT_EQ(local_h264ts_player_net_seekto(handle, 5000, 1), 0);
  const uint64_t at = me(handle).cur_pos;
  int found = -1;
  for (const auto end = Clock::now() + std::chrono::seconds(60); found != 0 && Clock::now() < end;) {
    found = local_h264ts_player_seek_iframe_pos(handle);
    if (found != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(found, 0);
  EXPECT_GE(me(handle).cur_pos, at);
  EXPECT_EQ(keys.count(me(handle).cur_pos), 1u) << me(handle).cur_pos;
}

// A position inside a group of pictures: the pictures before the next I-frame are dropped from
// the cache one by one and the seek stands on that I-frame's PES start, which decodes as one.
TEST_F(H264TsHttp, APictureFirstCacheIsDroppedToTheIframeWhichDecodesFromThere) {
  void *handle = createServed("avc_720.ts");
  ASSERT_NE(handle, nullptr);
  const uint64_t size = h264ts::fileSize(me(handle));
  // 4.7 s of 25 s: 1.5 s into the 8 s file, half way through its second group of pictures
  // and inside the 15 s window of the target.
  setDuration(handle, 25000);
  ASSERT_EQ(local_h264ts_player_net_seekto(handle, 4700, 1), 0);
  const uint64_t at = me(handle).cur_pos;
  EXPECT_EQ(at, size * 4700 / 25000 / 188 * 188);
  ASSERT_TRUE(seekUntilFound(handle));
  EXPECT_TRUE(logged("it's not a keyframe"));
  EXPECT_EQ(me(handle).net.corrections, 0);
  const uint64_t found = me(handle).cur_pos;
  EXPECT_GT(found, at);
  EXPECT_EQ(keyFrames("avc_720.ts").count(found), 1u) << found;
  EXPECT_EQ(firstPictureFrom("avc_720.ts", found).substr(0, 3), "1,I") << found;
  // Delivery goes on from the I-frame.
  LocalMediaBlock *block = nullptr;
  for (const auto end = Clock::now() + std::chrono::seconds(30); !block && Clock::now() < end;)
    block = local_h264ts_player_block_getdata(handle);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(block->data), 188),
            slurp(dir_ / "srv/avc_720.ts").substr(static_cast<size_t>(found), 188));
}

// A first PES far later than the target moves the download back by the seconds too late at
// the rate measured so far (the position over the PES time), from the PES found; the seek
// then ends on a key frame.
TEST_F(H264TsHttp, ALatePesMovesTheDownloadBackByTheMeasuredRate) {
  void *handle = createServed("avc_late.ts");  // 2 s, then 8 s stamped from 100 s
  ASSERT_NE(handle, nullptr);
  setDuration(handle, 100000);
  ASSERT_EQ(local_h264ts_player_net_seekto(handle, 50000, 1), 0);
  const uint64_t at = me(handle).cur_pos;
  const auto [pes, time] = firstPesFrom("avc_late.ts", at, me(handle).first_pts);
  ASSERT_GT(time, 65000u);
  const uint64_t rate = at / (time / 1000);
  const uint64_t back = (time - 50000) / 1000 * rate;
  ASSERT_LT(back, at);
  for (const auto end = Clock::now() + std::chrono::seconds(60); me(handle).net.corrections == 0 && Clock::now() < end;)
    ASSERT_EQ(local_h264ts_player_seek_iframe_pos(handle), -1);
  EXPECT_EQ(me(handle).cur_pos, (pes - back) / 188 * 188) << "from " << at << " pes " << pes << " at " << time << " ms";
  EXPECT_EQ(me(handle).net.fill, 0u);
  ASSERT_TRUE(seekUntilFound(handle));
  EXPECT_EQ(keyFrames("avc_late.ts").count(me(handle).cur_pos), 1u) << me(handle).cur_pos;
}

// Corrections that the stream's stamps cannot satisfy: after a 60 s stamp jump the second
// measurement sees no time passing, so the download only moves to the PES found; after three
// corrections the next PES is taken whatever its time.
TEST_F(H264TsHttp, ThreeCorrectionsThenTheNextPesIsTakenWhateverItsTime) {
  void *handle = createServed("avc_jump.ts");  // one picture, then 8 s stamped from 60 s
  ASSERT_NE(handle, nullptr);
  setDuration(handle, 240000);  // 45 s maps to about 1.5 s into the file
  ASSERT_EQ(local_h264ts_player_net_seekto(handle, 45000, 1), 0);
  ASSERT_TRUE(seekUntilFound(handle));
  EXPECT_EQ(me(handle).net.corrections, 3);
  EXPECT_TRUE(logged("try enough times,accept it"));
  const uint64_t found = me(handle).cur_pos;
  EXPECT_EQ(keyFrames("avc_jump.ts").count(found), 1u) << found;
  EXPECT_GT(firstPesFrom("avc_jump.ts", found, me(handle).first_pts).second, 60000u);
}

// Corrections that would go before the start of the file or past its end are not made: the
// PES found is taken as it is.
TEST_F(H264TsHttp, CorrectionsBeforeTheStartOrPastTheEndAreNotMade) {
  {
    SCOPED_TRACE("past the end");
    void *handle = createServed("avc_720.ts");  // 8 s
    ASSERT_NE(handle, nullptr);
    setDuration(handle, 100000);
    ASSERT_EQ(local_h264ts_player_net_seekto(handle, 70000, 1), 0);
    const uint64_t at = me(handle).cur_pos;
    ASSERT_TRUE(seekUntilFound(handle));
    EXPECT_TRUE(logged("position seems out of range,continue search next pes"));
    EXPECT_EQ(me(handle).net.corrections, 0);
    EXPECT_GE(me(handle).cur_pos, at);
    EXPECT_EQ(keyFrames("avc_720.ts").count(me(handle).cur_pos), 1u);
  }
  {
    SCOPED_TRACE("before the start");
    void *handle = createServed("avc_late.ts");
    ASSERT_NE(handle, nullptr);
    setDuration(handle, 100000);
    ASSERT_EQ(local_h264ts_player_net_seekto(handle, 50000, 1), 0);
    ASSERT_TRUE(seekUntilFound(handle));
    EXPECT_TRUE(logged("reach file begin,continue search next pes"));
    EXPECT_LT(me(handle).net.corrections, 3);
    EXPECT_EQ(keyFrames("avc_late.ts").count(me(handle).cur_pos), 1u);
  }
}

// A picture larger than the cache: the full cache is dropped and the search reads on, so the
// seek ends on the next I-frame instead of answering -1 for ever.
TEST_F(H264TsHttp, AFullCacheWithoutAWholePictureIsDroppedAndTheSearchReadsOn) {
  void *handle = createServed("avc_big_iframe.ts");  // a 3 MB I-frame, then 3 s
  ASSERT_NE(handle, nullptr);
  setDuration(handle, 4000);
  ASSERT_EQ(local_h264ts_player_net_seekto(handle, 0, 1), 0);
  EXPECT_EQ(me(handle).cur_pos, 0u);
  ASSERT_TRUE(seekUntilFound(handle));
  EXPECT_TRUE(logged("cache full without a picture"));
  const std::set<uint64_t> keys = keyFrames("avc_big_iframe.ts");
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(me(handle).cur_pos, *std::next(keys.begin()));
}

// Data without two sync bytes 188 apart: the seek reports the fault and keeps the cache.
TEST_F(H264TsHttp, ACacheWithoutSyncAnswersMinusOneAndKeepsItsData) {
  std::string bytes = slurp(Fixtures::get().path("avc_720.ts"));
  const size_t video = bytes.size();
  std::mt19937 random(7);
  for (size_t n = 0; n < video; ++n) {
    char c = static_cast<char>(random() & 0xFF);
    bytes += c == 0x47 ? '\x48' : c;
  }
  void *handle = createServedBytes("garbage_tail.ts", bytes);
  ASSERT_NE(handle, nullptr);
  setDuration(handle, 100000);
  ASSERT_EQ(local_h264ts_player_net_seekto(handle, 70000, 1), 0);
  ASSERT_GT(me(handle).cur_pos, video);
  for (const auto end = Clock::now() + std::chrono::seconds(60); me(handle).net.fill == 0 && Clock::now() < end;)
    ASSERT_EQ(local_h264ts_player_seek_iframe_pos(handle), -1);
  EXPECT_TRUE(logged("sync ts info failed,serious error"));
  const uint32_t kept = me(handle).net.fill;
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(me(handle).cur_pos, 70000ull * bytes.size() / 100000 / 188 * 188);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(local_h264ts_player_seek_iframe_pos(handle), -1);
  EXPECT_GE(me(handle).net.fill, kept);
}

// With fewer than ten packets downloaded the seek reads nothing and answers -1. The player
// created over a whole answer is moved onto a slot of the same file whose answer stops after
// 1,879 bytes.
TEST_F(H264TsHttp, FewerThanTenPacketsDownloadedReadNothing) {
  void *handle = createServed("avc_720.ts");
  ASSERT_NE(handle, nullptr);
  const int stalled = local_player_file_open(server_.url("/file/avc_720.ts?stall=1879").c_str(), "rb");
  ASSERT_GE(stalled, LOCAL_FILE_FIRST_HANDLE);
  ASSERT_TRUE(httptest::waitUntil([&] {
    int32_t ready = 0;
    local_player_file_ioctl(stalled, LOCAL_FILE_READY_BYTES, &ready);
    return ready == 1879;
  }));
  me(handle).file = stalled;
  setDuration(handle, 8000);
  ASSERT_EQ(local_h264ts_player_net_seekto(handle, 0, 1), 0);
  EXPECT_EQ(local_h264ts_player_seek_iframe_pos(handle), -1);
  EXPECT_TRUE(logged("buffering length less than 188*10,try next time!"));
  EXPECT_EQ(me(handle).net.fill, 0u);
  int32_t ready = 0;
  local_player_file_ioctl(stalled, LOCAL_FILE_READY_BYTES, &ready);
  EXPECT_EQ(ready, 1879);
}

// A PES without a time stamp reads as time 0, which after the stream's first stamp (above 0
// in an ffmpeg stream) lies far beyond any target: the download moves back to where the
// stamps are.
TEST_F(H264TsHttp, APesWithoutAStampCountsAsTooLate) {
  std::string bytes = slurp(Fixtures::get().path("avc_720.ts"));
  const size_t from = bytes.size() / 3 / 188 * 188;
  int stripped = 0;
  for (size_t at = from; at + 188 <= bytes.size(); at += 188) {
    auto *p = reinterpret_cast<uint8_t *>(&bytes[at]);
    if (p[0] != 0x47 || !(p[1] & 0x40) || (((p[1] & 0x1F) << 8) | p[2]) != 0x100) continue;
    const size_t payload = (p[3] & 0x20) ? 5u + p[4] : 4u;
    if (payload + 9 > 188 || p[payload] != 0 || p[payload + 1] != 0 || p[payload + 2] != 1) continue;
    p[payload + 7] &= 0x3F;  // PTS_DTS_flags 0: the stamp bytes stay as header stuffing
    ++stripped;
  }
  ASSERT_GT(stripped, 50);
  void *handle = createServedBytes("unstamped.ts", bytes);
  ASSERT_NE(handle, nullptr);
  ASSERT_GT(me(handle).first_pts, 0u);
  setDuration(handle, 30000);
  ASSERT_EQ(local_h264ts_player_net_seekto(handle, 10000, 1), 0);
  ASSERT_GE(me(handle).cur_pos, from);
  ASSERT_TRUE(seekUntilFound(handle));
  EXPECT_TRUE(logged("network seek too late"));
  EXPECT_GE(me(handle).net.corrections, 1);
  EXPECT_LT(me(handle).cur_pos, from);
  EXPECT_EQ(keyFrames("avc_720.ts").count(me(handle).cur_pos), 1u) << me(handle).cur_pos;
}

// The cache scans over hand-made packets: the PES found is the packet that starts it (also
// when its header ends in a later packet), a header without a stamp reads as time 0, one with
// PTS_DTS_flags 1 as no time; the sync offset is the first 0x47 with another 188 bytes on.
TEST(H264TsCache, PesSearchAndSyncOverPacketsInMemory) {
  constexpr uint16_t kVideo = 0x100;
  auto packet = [](uint16_t pid, bool start, std::vector<uint8_t> payload) {
    std::vector<uint8_t> p(188, 0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((start ? 0x40 : 0) | (pid >> 8));
    p[2] = static_cast<uint8_t>(pid);
    // An adaptation field of stuffing puts a short payload at the packet's end.
    const size_t pad = 184 - payload.size();
    p[3] = pad ? 0x30 : 0x10;
    if (pad) {
      p[4] = static_cast<uint8_t>(pad - 1);
      if (pad > 1) p[5] = 0;
    }
    std::copy(payload.begin(), payload.end(), p.begin() + 4 + static_cast<std::ptrdiff_t>(pad));
    return p;
  };
  // 00 00 01 E0, PES_packet_length 0x1234, flags, header length, then the header bytes.
  auto header = [](uint8_t flags, std::vector<uint8_t> rest) {
    std::vector<uint8_t> h = {0, 0, 1, 0xE0, 0x12, 0x34, 0x80, static_cast<uint8_t>(flags << 6),
                              static_cast<uint8_t>(rest.size())};
    h.insert(h.end(), rest.begin(), rest.end());
    return h;
  };
  const std::vector<uint8_t> pts = {0x21, 0x00, 0x05, 0xBF, 0x21};  // 90 kHz 90,000: 45 kHz 45,000
  h264ts::H264TsPlayer me{};
  me.info.video_pid = kVideo;
  struct Case {
    const char *what;
    std::vector<std::vector<uint8_t>> packets;
    int64_t offset;
    uint32_t pts;
  };
  const std::vector<uint8_t> head = header(2, pts);
  const Case cases[] = {
      {"stamped", {packet(0x101, true, head), packet(kVideo, true, head)}, 188, 45000},
      {"no stamp", {packet(kVideo, true, header(0, {}))}, 0, 0},
      {"flags 1", {packet(kVideo, true, header(1, {}))}, 0, h264ts::kNoPts},
      {"header in two packets",
       {packet(kVideo, true, {0, 0, 1, 0xE0, 0x12, 0x34}), packet(kVideo, false, {0x80, 0x80, 5, 0x21, 0x00, 0x05, 0xBF, 0x21})},
       0, 45000},
      {"no video start", {packet(kVideo, false, head), packet(0x101, true, head)}, -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> buffer;
    for (const auto &p : c.packets) buffer.insert(buffer.end(), p.begin(), p.end());
    h264ts::Pes found;
    EXPECT_EQ(h264ts::h264ts_search_pes_in_buf(me, buffer.data(), static_cast<uint32_t>(buffer.size()), 0, &found), c.offset);
    if (c.offset < 0) continue;
    EXPECT_EQ(found.pts, c.pts);
    EXPECT_EQ(found.length, 0x1234u);
  }
  // The search from an offset starts at the first packet start after it.
  std::vector<uint8_t> two = packet(kVideo, true, head), second = packet(kVideo, true, header(0, {}));
  two.insert(two.end(), second.begin(), second.end());
  h264ts::Pes found;
  EXPECT_EQ(h264ts::h264ts_search_pes_in_buf(me, two.data(), 376, 5, &found), 188);
  EXPECT_EQ(found.pts, 0u);

  std::vector<uint8_t> data(1000, 0);
  data[3] = 0x47;  // no second sync byte 188 on
  data[10] = 0x47;
  data[198] = 0x47;
  EXPECT_EQ(h264ts::h264ts_network_sync(data.data(), 1000), 10);
  EXPECT_EQ(h264ts::h264ts_network_sync(data.data(), 198), -1);
  EXPECT_EQ(h264ts::h264ts_network_sync(data.data() + 11, 900), -1);
}

}  // namespace
