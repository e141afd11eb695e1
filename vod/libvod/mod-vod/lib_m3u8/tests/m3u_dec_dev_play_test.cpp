// The HLS decoder device over the real stack, in one process under Xvfb (the media library's
// play stage: the AV manager, the simulator's decoders with the real A/V player library, SDL's
// disk sound driver). The test plays the slice player's part: the slice transport-stream
// player reads an ffmpeg segment from the loopback HLS server, the device is opened with the
// stream information it gives, and its blocks are pushed in mode 3 as fast as the device takes
// them, a refused block pushed again; the picture is read back from the TV window and the
// sound from the disk driver's file.
#include "../../lib_localAV/BMediaPlayer/tests/dec_dev_play_env.h"
#include "../../lib_localAV/BMediaPlayer/tests/http_access_env.h"
#include "m3u_dec_dev.h"
#include "m3u_slice_player.h"
#include "sdk_module.h"
#include "slice_ts_player.h"
#include "vod_porting.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "mc_mem.h"
#include "wbx_transport_porting.h"

namespace {

using namespace std::chrono_literals;

int linkConnected(int op, void *out) {
  if (op == 5 && out) *static_cast<int32_t *>(out) = 1;
  return 0;
}
int ignoreDownloadEvent(void *, int, uintptr_t, uintptr_t) { return 0; }

class M3uDevicePlay : public decdevtest::AvmPlayStage {
 protected:
  void SetUp() override {
    AvmPlayStage::SetUp();
    if (HasFatalFailure()) return;
    SdkModule record{};
    record.table = netdev_.data();
    ASSERT_EQ(sdk_registerModule("netdev", &record), 1);
    ASSERT_TRUE(server_.start(streams_.path));
  }
  void TearDown() override {
    pusher_.stop = true;
    if (thread_.joinable()) thread_.join();
    if (dev_) m3u_dec_dev_avm_close(dev_);
    if (download_) m3u_http_mgr_close(download_);
    server_.stop();
    sdk_unregisterModule("netdev");
    vod_porting_release();
    AvmPlayStage::TearDown();
  }
  // The slice player over the segment `name` of the streams folder; its stream information.
  void startPlayer(const std::string &name) {
    download_ = m3u_http_mgr_open(server_.url("/" + name).c_str(), "rb");
    ASSERT_NE(download_, nullptr);
    m3u_http_mgr_ioctl(download_, LOCAL_HTTP_IOCTL_SET_USER, this);
    m3u_http_mgr_ioctl(download_, LOCAL_HTTP_IOCTL_SET_CALLBACK, reinterpret_cast<void *>(&ignoreDownloadEvent));
    ASSERT_EQ(slice_ts_player_probe(download_, work_.data(), kWorkSize), 0);
    player_ = slice_ts_player_create(download_, work_.data(), kWorkSize, 0);
    ASSERT_NE(player_, nullptr);
    ASSERT_EQ(slice_ts_player_copy_info(player_, &info_), 0);
  }
  // Opens the device with the player's information and places its window.
  void open() {
    share_ = DecDevShareInfo{&info_, nullptr, nullptr, 0};
    dev_ = static_cast<AvmDecDev *>(m3u_dec_dev_avm_open(&share_));
    ASSERT_NE(dev_, nullptr);
    ASSERT_EQ(m3u_avm_sample, dev_->sample);
    int32_t rect[4] = {100, 50, 640, 360};
    ASSERT_EQ(AVManager_windowCtl(dev_->sample, AVM_WINCTL_SET_LOCATION, reinterpret_cast<uintptr_t>(rect)), 0);
    at_ = TavrixVideoWindowLocation{rect[0], rect[1], rect[2], rect[3]};
  }
  // The work thread's part: block after block of the player into the device in mode 3.
  void pushInBackground() {
    pusher_.pushBlock = m3u_dec_dev_avm_push;
    thread_ = std::thread([this] {
      slice_ts_player_setspeed(player_, 1);
      bool ok = true;
      while (SliceTsBlock *block = slice_ts_player_block_getdata(player_)) {
        const tsw::Bytes bytes(block->data, block->data + block->length);
        blockSizes_.push_back(block->length);
        ok = ok && pusher_.push(dev_, DEC_DEV_PUSH_TS, DEC_DEV_KIND_VIDEO, bytes, bytes.size());
        total_ += block->length;
      }
      pushed_ = ok;
    });
  }

  static constexpr uint32_t kWorkSize = 2 * 1024 * 1024;
  std::array<void *, 4> netdev_{reinterpret_cast<void *>(&linkConnected)};
  httptest::Server server_;
  M3uHttpMgr *download_ = nullptr;
  std::vector<uint64_t> work_ = std::vector<uint64_t>(kWorkSize / sizeof(uint64_t));
  void *player_ = nullptr;
  SliceStreamInfo info_{};
  DecDevShareInfo share_{};
  AvmDecDev *dev_ = nullptr;
  TavrixVideoWindowLocation at_{};
  decdevtest::Pusher pusher_;
  std::thread thread_;
  std::atomic<bool> pushed_{false};
  std::vector<uint32_t> blockSizes_;
  uint64_t total_ = 0;
};

// An HLS segment of bars and a 1 kHz tone of `seconds` (12 s by default): H.264 at a constant
// `rate` (filler included) and AAC.
bool makeSegment(const std::string &path, const char *rate, const char *seconds = "12") {
  return runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "smptebars=size=352x288:rate=25", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
                     "-t", seconds, "-c:v", "libx264", "-threads", "1", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-b:v",
                     rate, "-minrate", rate, "-maxrate", rate, "-bufsize", "2M", "-x264-params", "nal-hrd=cbr",
                     "-c:a", "aac", "-b:a", "128k", "-f", "mpegts", path});
}

// At 1 Mbit/s the whole segment fits the simulator's decoder queues, which the pushes fill
// in far less than its 12 s of play.
TEST_F(M3uDevicePlay, TheSlicePlayersBlocksShowTheBarsPlayTheToneAndDecodeEveryPicture) {
  const std::string ts = streams_ / "seg.ts";
  ASSERT_TRUE(makeSegment(ts, "1M"));
  const long frames = decdevtest::ffprobeFrames(ts);
  ASSERT_GT(frames, 250);
  ASSERT_NO_FATAL_FAILURE(startPlayer("seg.ts"));
  EXPECT_EQ(info_.push_mode, DEC_DEV_PUSH_TS);
  EXPECT_EQ(info_.video.width, 352);
  ASSERT_NO_FATAL_FAILURE(open());
  // Both decoders take the transport stream, in the IP service.
  EXPECT_EQ(dev_->opened_kind, AVM_SERVICEPLAY_IP);
  EXPECT_EQ(dev_->vdec.stream_type, 3);
  EXPECT_EQ(dev_->adec.stream_type, 3);
  const uint64_t before = decdevtest::decodedPictures();
  pushInBackground();
  EXPECT_TRUE(waitForBars(stage_.tv(), at_)) << barsIn(stage_.tv(), at_);
  ASSERT_TRUE(av_.soundStarted()) << "no sound device";
  expectTone(av_.listen(2.0), 1000.0);
  thread_.join();
  ASSERT_TRUE(pushed_);
  const uint64_t size = std::filesystem::file_size(ts);
  EXPECT_EQ(total_, size);
  EXPECT_EQ(dev_->pushed, size) << "every block taken once";
  ASSERT_FALSE(blockSizes_.empty());
  for (size_t i = 0; i + 1 < blockSizes_.size(); ++i) ASSERT_EQ(blockSizes_[i], 37600u) << i;
  // Every picture of the segment was decoded: none lost, none twice.
  EXPECT_TRUE(::waitUntil([&] { return decdevtest::decodedPictures() - before >= static_cast<uint64_t>(frames); }, 60s))
      << decdevtest::decodedPictures() - before << " of " << frames;
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(decdevtest::decodedPictures() - before, static_cast<uint64_t>(frames));
  ASSERT_EQ(m3u_dec_dev_avm_close(dev_), 0);
  dev_ = nullptr;
  EXPECT_EQ(m3u_avm_sample, 0);
}

// Segments of 10 s at 8 and 16 Mbit/s (10 and 20 MB, more than the decoders' queues and the
// demultiplexer's ring hold together; the decoders play them in real time, so the bytes, not
// the seconds, make the pressure) pushed as fast as the device takes them: the decoders cannot keep up,
// so the demultiplexer's parse threads wait for room in their queues, its ring fills and the
// device refuses blocks (or takes them in part); those are pushed again, and every packet
// reaches the demultiplexer once and every picture is decoded, none dropped for a full
// decoder queue.
TEST_F(M3uDevicePlay, BlocksPushedAsFastAsTheDeviceTakesThemLoseNoPacket) {
  for (const char *rate : {"8M", "16M"}) {
    SCOPED_TRACE(rate);
    const std::string name = std::string("seg") + rate + ".ts";
    const std::string ts = streams_ / name;
    ASSERT_TRUE(makeSegment(ts, rate, "10"));
    const long frames = decdevtest::ffprobeFrames(ts);
    ASSERT_GT(frames, 225);
    const tsw::Bytes bytes = readFile(ts);
    ASSERT_NO_FATAL_FAILURE(startPlayer(name));
    uint64_t video = 0, audio = 0;
    for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
      const int pid = ((bytes[at + 1] & 0x1F) << 8) | bytes[at + 2];
      video += pid == info_.video_pid;
      audio += pid == info_.audio_pid;
    }
    ASSERT_NO_FATAL_FAILURE(open());
    const uint64_t videoBefore = WbxDemux_avPacketCount(WBX_AV_VIDEO);
    const uint64_t audioBefore = WbxDemux_avPacketCount(WBX_AV_AUDIO);
    const uint64_t videoDropsBefore = WbxDemux_avDropCount(WBX_AV_VIDEO);
    const uint64_t audioDropsBefore = WbxDemux_avDropCount(WBX_AV_AUDIO);
    const uint64_t picturesBefore = decdevtest::decodedPictures();
    const int refusedBefore = pusher_.refused.load();
    pushInBackground();
    thread_.join();
    ASSERT_TRUE(pushed_);
    const int refused = pusher_.refused.load() - refusedBefore;
    RecordProperty(std::string("refused_") + rate, refused);
    RecordProperty(std::string("partial_") + rate, pusher_.partial.load());
    RecordProperty(std::string("frames_") + rate, static_cast<int>(frames));
    EXPECT_GT(refused, 0) << "the device never refused a block";
    EXPECT_EQ(total_, bytes.size());
    EXPECT_EQ(dev_->pushed, bytes.size());
    EXPECT_TRUE(::waitUntil([&] { return WbxDemux_avPacketCount(WBX_AV_VIDEO) - videoBefore >= video; }, 60s));
    EXPECT_TRUE(::waitUntil([&] { return decdevtest::decodedPictures() - picturesBefore >= static_cast<uint64_t>(frames); }, 60s))
        << decdevtest::decodedPictures() - picturesBefore << " of " << frames;
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(WbxDemux_avPacketCount(WBX_AV_VIDEO) - videoBefore, video);
    EXPECT_EQ(WbxDemux_avPacketCount(WBX_AV_AUDIO) - audioBefore, audio);
    EXPECT_EQ(WbxDemux_avDropCount(WBX_AV_VIDEO) - videoDropsBefore, 0u);
    EXPECT_EQ(WbxDemux_avDropCount(WBX_AV_AUDIO) - audioDropsBefore, 0u);
    EXPECT_EQ(decdevtest::decodedPictures() - picturesBefore, static_cast<uint64_t>(frames));
    RecordProperty(std::string("decoded_") + rate, static_cast<int>(decdevtest::decodedPictures() - picturesBefore));
    // The next rate plays through a device and a download of its own.
    ASSERT_EQ(m3u_dec_dev_avm_close(dev_), 0);
    dev_ = nullptr;
    m3u_http_mgr_close(download_);
    download_ = nullptr;
    player_ = nullptr;
    blockSizes_.clear();
    total_ = 0;
  }
}

// The whole slice player on the real decoders: the position it reports (property 100) moves
// with the decoder's present video stamp, within 100 ms per 10 s. The decoders' own pace is
// the simulator's (under load they run a few per cent slow of the wall clock), so against the
// wall clock the position is held only to 10 %; the figures measured are recorded.
TEST_F(M3uDevicePlay, ThePositionFollowsTheDecodersStampInRealPlay) {
  ASSERT_TRUE(makeSegment(streams_ / "long.ts", "1M", "20"));
  static std::atomic<int> prepared;
  prepared = 0;
  auto callback = [](void *, int message, intptr_t, intptr_t p2) -> int {
    if (message == M3U_SLICE_MSG_GET_NEXT_URL) {
      *reinterpret_cast<int32_t *>(p2) = 1;
      return -1;
    }
    if (message == M3U_SLICE_EVENT_PREPARED) prepared = 1;
    return 0;
  };
  SliceAvPlayer *slice = m3u_slice_player_open(server_.url("/long.ts").c_str(), callback);
  ASSERT_NE(slice, nullptr);
  struct Close {
    SliceAvPlayer *p;
    ~Close() { m3u_slice_player_close(p); }
  } close{slice};
  auto tick = [&] { m3u_slice_player_on_timer(slice, 0); };
  ASSERT_TRUE(::waitUntil([&] { tick(); return prepared == 1; }, 30s));
  ASSERT_EQ(m3u_slice_player_play(slice), 0);
  auto position = [&] {
    uint32_t ms = 0;
    m3u_slice_player_getprop(slice, M3U_SLICE_GET_TIME, &ms, 0);
    return ms;
  };
  auto stamp = [&] {
    uint32_t value = 0;
    AVManager_ioctl(m3u_avm_sample, AVM_IOCTL_VIDEO_GET_CURRENT_DTS, reinterpret_cast<uintptr_t>(&value));
    return value;
  };
  // Past the start (buffering and the first pictures), then 10 s of play.
  ASSERT_TRUE(::waitUntil([&] { tick(); return position() >= 2000; }, 30s));
  const auto wall0 = std::chrono::steady_clock::now();
  const uint32_t pos0 = position(), stamp0 = stamp();
  while (std::chrono::steady_clock::now() - wall0 < 10s) {
    tick();
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(40ms);  // past the 32 ms the last stamp answer is kept
  const uint32_t pos1 = position(), stamp1 = stamp();
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
  const double moved = static_cast<double>(pos1 - pos0), decoded = static_cast<double>(stamp1 - stamp0) / 90.0;
  RecordProperty("position_ms", static_cast<int>(moved));
  RecordProperty("decoder_ms", static_cast<int>(decoded));
  RecordProperty("wall_ms", static_cast<int>(wall));
  std::printf("position %.0f ms, decoder stamp %.0f ms, wall clock %.0f ms\n", moved, decoded, wall);
  EXPECT_NEAR(moved, decoded, 100.0 * wall / 10000.0);
  EXPECT_NEAR(moved, wall, wall * 0.10);
}

}  // namespace

namespace {

long residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Five sessions of the whole slice player on the real decoders, each played 2 s and closed:
// every close gives the SDK heap back to its figure before the first open (the player's
// blocks and buffers, some 5.8 MB while playing), and the resident memory the first session
// takes (the decoders' and the picture path's first use, some 8 MiB) is not taken again by
// the later ones. The C runtime's heap under the decoders still grows once by some 2 MiB in a
// later session: mostly the second, but on a loaded machine the third, fourth or fifth as
// well. So the growth of sessions 2 to 5 is held on the mean of the three smallest: that one
// step is left out wherever it falls, while a lost block of the player's (1 MiB or more)
// grows every session and shows there.
TEST_F(M3uDevicePlay, EachSessionGivesItsMemoryBackOnClose) {
  ASSERT_TRUE(makeSegment(streams_ / "mem.ts", "1M", "8"));
  static std::atomic<int> prepared;
  auto callback = [](void *, int message, intptr_t, intptr_t p2) -> int {
    if (message == M3U_SLICE_MSG_GET_NEXT_URL) {
      *reinterpret_cast<int32_t *>(p2) = 1;
      return -1;
    }
    if (message == M3U_SLICE_EVENT_PREPARED) prepared = 1;
    return 0;
  };
  // The heap counts the blocks allocated from here on (as in the box after its start).
  ASSERT_EQ(McMem_initialize(0), 1);
  struct Finalize {
    ~Finalize() { McMem_finalize(); }
  } finalize;
  constexpr int kSessions = 5;
  McMem_trimHeaps();
  const long heap0 = McMem_getUsedSize(), rss0 = residentKiB();
  std::vector<long> heap, rss, playing;
  for (int session = 0; session < kSessions; ++session) {
    prepared = 0;
    SliceAvPlayer *slice = m3u_slice_player_open(server_.url("/mem.ts").c_str(), callback);
    ASSERT_NE(slice, nullptr);
    auto tick = [&] { m3u_slice_player_on_timer(slice, 0); };
    auto position = [&] {
      uint32_t ms = 0;
      m3u_slice_player_getprop(slice, M3U_SLICE_GET_TIME, &ms, 0);
      return ms;
    };
    const bool played = ::waitUntil([&] { tick(); return prepared == 1; }, 30s) &&
                        m3u_slice_player_play(slice) == 0 &&
                        ::waitUntil([&] { tick(); return position() >= 2000; }, 30s);
    playing.push_back(McMem_getUsedSize());
    m3u_slice_player_close(slice);
    ASSERT_TRUE(played) << "session " << session;
    McMem_trimHeaps();
    heap.push_back(McMem_getUsedSize());
    rss.push_back(residentKiB());
  }
  std::printf("SDK heap in use: %ld bytes before, %ld while the first plays, after the closes", heap0, playing[0]);
  for (long h : heap) std::printf(" %ld", h);
  std::printf("\nVmRSS: %ld KiB before, after the closes", rss0);
  for (long r : rss) std::printf(" %ld", r);
  std::vector<long> growth;
  for (int session = 1; session < kSessions; ++session) growth.push_back(rss[session] - rss[session - 1]);
  std::sort(growth.begin(), growth.end());
  const long later = std::accumulate(growth.begin(), growth.end() - 1, 0L) / static_cast<long>(growth.size() - 1);
  std::printf(" KiB (first session %+ld KiB, the largest step of sessions 2 to %d %+ld KiB, mean of the others %+ld KiB)\n",
              rss[0] - rss0, kSessions, growth.back(), later);
  RecordProperty("rss_first_kib", static_cast<int>(rss[0] - rss0));
  RecordProperty("rss_later_kib", static_cast<int>(later));
  for (int session = 0; session < kSessions; ++session) EXPECT_EQ(heap[session], heap0) << "session " << session;
  EXPECT_LE(later, 512) << "the later sessions kept memory";
}

}  // namespace
