// The local player instance over the real player manager, file slots and MPEG-2 TS player on
// ffmpeg-made files: opening each kind of URL, the failures, the instance numbers and blocks
// given back, the codec answer of an AV manager table, and the work thread pushing into a
// recording device.
#include "bmedia.h"
#include "local_avplayer.h"
#include "mpeg2ts_test_env.h"

#include "avmgr.h"
#include "sdk_os.h"
#include "sdk_test_clock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace mpeg2tstest;
using namespace std::chrono_literals;

struct Event {
  int event;
  int p1;
  int p2;
};
std::mutex g_eventsLock;
std::vector<Event> g_events;

int recordEvent(void *, int event, int p1, int p2) {
  std::lock_guard hold(g_eventsLock);
  g_events.push_back({event, p1, p2});
  return 0;
}
std::vector<Event> events() {
  std::lock_guard hold(g_eventsLock);
  return g_events;
}
void clearEvents() {
  std::lock_guard hold(g_eventsLock);
  g_events.clear();
}
int eventCount(int code) {
  int n = 0;
  for (const auto &e : events()) n += e.event == code;
  return n;
}

// A recording double of the AV manager table: the codec questions are answered from a set of
// refused codes, and every question is recorded.
struct RecordingAvm {
  static inline std::vector<std::pair<int, int>> asked;  // (code, codec)
  static inline std::vector<int> refusedAudio;
  static inline bool refuseAllAudio = false;
  static AVManager *handle() { return reinterpret_cast<AVManager *>(0x1000); }
  static int sample(AVManager *, int) { return 7; }
  static int ioctl(int, int code, uintptr_t argument) {
    auto *word = reinterpret_cast<int32_t *>(argument);
    const int codec = *word;
    asked.push_back({code, codec});
    *word = 1;
    if (code == AVM_IOCTL_AUDIO_CHECK_CODEC_SUPPORT && refuseAllAudio) *word = 0;
    if (code == AVM_IOCTL_AUDIO_CHECK_CODEC_SUPPORT)
      for (int refused : refusedAudio)
        if (refused == codec) *word = 0;
    return 0;
  }
  static AvmgrInterface table() {
    AvmgrInterface t{};
    t.getHandle = handle;
    t.getSample = sample;
    t.ioctl = ioctl;
    return t;
  }
};

// A recording double of a decoder device: every push is recorded; `refuse` refuses pushes
// by their number (0-based) or all of them.
struct RecordingDevice {
  struct Push {
    int mode;
    int kind;
    uint32_t length;
    uint32_t time;
    int no_capture;
  };
  static inline std::mutex lock;
  static inline std::vector<Push> pushes;
  static inline std::vector<int> refusedNumbers;
  static inline std::atomic<bool> refuseAll{false};
  static inline std::atomic<int> calls{0};
  static void reset() {
    std::lock_guard hold(lock);
    pushes.clear();
    refusedNumbers.clear();
    refuseAll = false;
    calls = 0;
  }
  static int push(void *, int mode, int kind, void *block, int noCapture) {
    const int n = calls++;
    if (refuseAll) return -1;
    for (int r : refusedNumbers)
      if (r == n) return -1;
    const auto *b = static_cast<const DecDevBlock *>(block);
    struct Info {
      int32_t mode;
      uint32_t time;
    };
    const auto *info = static_cast<const Info *>(b->es_info);
    std::lock_guard hold(lock);
    pushes.push_back({mode, kind, static_cast<uint32_t>(b->length), info->time, noCapture});
    return 0;
  }
  static int ioctl(void *, int, intptr_t argument) {
    (void)argument;
    return 0;
  }
  static std::vector<Push> taken() {
    std::lock_guard hold(lock);
    return pushes;
  }
};

class LocalAvPlayerTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    std::lock_guard hold(g_eventsLock);
    g_events.clear();
    RecordingDevice::reset();
    RecordingAvm::asked.clear();
    RecordingAvm::refusedAudio.clear();
    RecordingAvm::refuseAllAudio = false;
  }
  void TearDown() override {
    local_dec_dev_set_avmgr(nullptr);
    local_avplayer_set_capture_files(nullptr);
    sdk_testClock_reset();
    PlayerTest::TearDown();
  }
  // The recording device never moves its stamps, so a play to the end waits out the whole
  // end-of-play idle: half a second here in place of 2.5 s.
  std::string config() const override { return "localav-end-idle-ms = 500\n"; }
  LocalAvInstance *openFixture(const std::string &name, LocalAvUserCallback cb = recordEvent) {
    if (!place(name, dir_ / "media")) return nullptr;
    return local_avplayer_open(("file:///media/" + name).c_str(), nullptr, cb);
  }
  // Opens a fixture with the recording AV manager answering the codec questions, the audio
  // codes `refused` undecodable.
  LocalAvInstance *openRefusingAudio(const std::string &name, std::vector<int> refused) {
    static const AvmgrInterface table = RecordingAvm::table();
    local_dec_dev_set_avmgr(&table);
    RecordingAvm::refusedAudio = std::move(refused);
    return openFixture(name);
  }
  // Gives the player the recording device as its open decoder, the way the first play leaves it.
  static void useRecordingDevice(LocalAvInstance *me) {
    std::snprintf(me->device.name, sizeof me->device.name, "%s", "recording");
    me->device.push = RecordingDevice::push;
    me->device.ioctl = RecordingDevice::ioctl;
    me->decoder_open = 1;
    me->base.avm_sample = 0x55;
  }
  // The blocks the format player gives for the whole file, counted on a player of its own.
  bool countBlocks(const std::string &name, size_t *blocks, uint64_t *bytes) {
    LocalAvInstance *count = openFixture(name, nullptr);
    if (!count) return false;
    for (LocalMediaBlock *b; (b = count->base.fmt.block_getdata(count->base.handle)) && b->length;) {
      *bytes += b->length;
      ++*blocks;
      b->length = 0;
    }
    local_avplayer_close(count);
    return true;
  }
  // Plays an opened file (`repeat` times when above 0) into the recording device on the work
  // thread until the end is told; the bytes the device took.
  static void playToTheEnd(LocalAvInstance *me, int repeat, uint64_t *pushed) {
    useRecordingDevice(me);
    if (repeat > 0) me->repeat_num = repeat;
    me->speed = 1;
    me->status = LOCAL_AV_STATUS_PLAY;
    ASSERT_EQ(local_avplayer_create_thread(me), 0);
    ASSERT_TRUE(waitFor([] { return eventCount(LOCAL_AV_EVENT_END) == 1; }, 120s));
    for (const auto &push : RecordingDevice::taken()) *pushed += push.length;
  }
  template <class Pred>
  static bool waitFor(Pred pred, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

TEST_F(LocalAvPlayerTest, OpensEachKindOfSource) {
  LocalAvInstance *local = openFixture("small.ts");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->block_size, LOCAL_PLAYER_PRIMARY_MEM);
  EXPECT_EQ(local->status, LOCAL_AV_STATUS_STOPPED);
  EXPECT_EQ(local->probed, 1);
  EXPECT_EQ(local->base.media_type, LOCAL_MEDIA_MPEG2TS);
  EXPECT_EQ(local->max_es_size[0], 0x8000u);
  EXPECT_EQ(local->max_es_size[1], 0x8000u);
  EXPECT_EQ(std::string(local->extension), "ts");
  EXPECT_EQ(local_avplayer_current(), local);
  ASSERT_EQ(eventCount(LOCAL_AV_EVENT_PREPARED), 1);
  EXPECT_EQ(events().back().p2, 0);  // audio and video decodable
  EXPECT_EQ(local_avplayer_close(local), 0);
  EXPECT_EQ(local_avplayer_current(), nullptr);
  EXPECT_EQ(eventCount(LOCAL_AV_EVENT_RELEASED), 1);

  // Network sources are not probed at open and send nothing yet.
  struct Net {
    const char *url;
    uint32_t block;
    int live;
  } nets[] = {{"http://127.0.0.1:9/a.ts", LOCAL_PLAYER_PRIMARY_MEM, 0},
              {"LiveP2P://http://127.0.0.1:9/live", LOCAL_PLAYER_PRIMARY_MEM, 4}};
  for (const auto &n : nets) {
    clearEvents();
    LocalAvInstance *me = local_avplayer_open(n.url, nullptr, recordEvent);
    ASSERT_NE(me, nullptr) << n.url;
    EXPECT_EQ(me->block_size, n.block) << n.url;
    EXPECT_EQ(me->probed, 0) << n.url;
    EXPECT_EQ(me->status, LOCAL_AV_STATUS_OPEN) << n.url;
    EXPECT_NE(me->open_process_time, 0) << n.url;
    EXPECT_EQ(me->live_kind, n.live) << n.url;
    EXPECT_TRUE(events().empty()) << n.url;
    local_avplayer_close(me);
  }
}

// A standard-definition MPEG-2 TS (8 s) gets its real duration at open, not the transport
// stream player's provisional 100 s, and the average bitrate seeks use follows it; a file
// whose tail holds no picture stamp keeps the provisional one. A file's information (the
// silent open of file-information mode) tells the same duration.
TEST_F(LocalAvPlayerTest, ALocalTransportStreamOpensWithTheDurationOfItsStamps) {
  for (const bool infoMode : {false, true}) {
    SCOPED_TRACE(infoMode ? "file information" : "play");
    BMedia_set_m38u_flag();  // left by an earlier playlist player that built no stream
    LocalAvInstance *me = infoMode ? openFixture("sd.ts", LOCAL_AV_FILE_INFO_CALLBACK) : openFixture("sd.ts");
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(BMedia_get_m38u_flag(), 0) << "a plain file is no playlist segment";
    EXPECT_NEAR(static_cast<double>(me->base.avinfo.duration), 8000.0, 200.0);
    const uint64_t size = fs::file_size(dir_ / "media" / "sd.ts");
    EXPECT_EQ(me->base.avinfo.avg_bitrate, static_cast<uint32_t>(size / (me->base.avinfo.duration / 1000)));
    EXPECT_EQ(me->base.duration_from_outside, 0);
    local_avplayer_close(me);

    me = infoMode ? openFixture("tail_nulls.ts", LOCAL_AV_FILE_INFO_CALLBACK) : openFixture("tail_nulls.ts");
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(me->base.avinfo.duration, 100000u);
    local_avplayer_close(me);
  }
}

TEST_F(LocalAvPlayerTest, RefusedSourcesFailWithConnectFailed) {
  put("/media/empty.ts", "");
  place("random.bin", dir_ / "media");
  const char *urls[] = {"vcd://1", "cd://1", "dvd://1", "tvod://1", "rtsp://127.0.0.1/a",
                        "file:///media/empty.ts", "file:///media/random.bin", "file:///media/missing.ts"};
  for (const char *url : urls) {
    clearEvents();
    EXPECT_EQ(local_avplayer_open(url, nullptr, recordEvent), nullptr) << url;
    const auto e = events();
    ASSERT_EQ(e.size(), 2u) << url;  // the failure, then the release of the closed instance
    EXPECT_EQ(e[0].event, LOCAL_AV_EVENT_CONNECT_FAILED) << url;
    EXPECT_EQ(e[0].p2, LOCAL_AV_ERROR_OPEN) << url;
    EXPECT_EQ(_avplayer_get_instance_num(), 0) << url;
  }
  // File-information mode is silent on failure and on success.
  clearEvents();
  EXPECT_EQ(local_avplayer_open("vcd://1", nullptr, LOCAL_AV_FILE_INFO_CALLBACK), nullptr);
  LocalAvInstance *info = openFixture("small.ts", LOCAL_AV_FILE_INFO_CALLBACK);
  ASSERT_NE(info, nullptr);
  EXPECT_GT(info->base.avinfo.duration, 0u);
  local_avplayer_close(info);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(local_avplayer_close(nullptr), 0);
  EXPECT_TRUE(logged("Close NULL AvPlayer,Fail Return!!!"));
}

TEST_F(LocalAvPlayerTest, EightInstancesAndEverythingGivenBack) {
  ASSERT_TRUE(place("small.ts", dir_ / "media"));
  std::vector<LocalAvInstance *> open;
  for (int i = 0; i < 8; ++i) {
    open.push_back(local_avplayer_open("file:///media/small.ts", nullptr, recordEvent));
    ASSERT_NE(open.back(), nullptr) << i;
    EXPECT_EQ(open.back()->base.ins_id, i);
  }
  EXPECT_EQ(local_avplayer_open("file:///media/small.ts", nullptr, recordEvent), nullptr);
  for (auto *me : open) local_avplayer_close(me);
  EXPECT_EQ(_avplayer_get_instance_num(), 0);
  // Opening and closing many times holds no instance, slot, block or device afterwards.
  for (int i = 0; i < 1000; ++i) {
    LocalAvInstance *me = local_avplayer_open("file:///media/small.ts", nullptr, nullptr);
    ASSERT_NE(me, nullptr) << i;
    local_avplayer_close(me);
  }
  EXPECT_EQ(_avplayer_get_instance_num(), 0);
  for (int i = 0; i < 8; ++i) open[i] = local_avplayer_open("file:///media/small.ts", nullptr, nullptr);
  for (auto *me : open) {
    EXPECT_NE(me, nullptr);
    local_avplayer_close(me);
  }
}

TEST_F(LocalAvPlayerTest, FailedDeviceOpenLeaksNoSlot) {
  // Without the AV manager the device's open fails; close (without stop) gives the slot back.
  for (int i = 0; i < 20; ++i) {
    LocalAvInstance *me = openFixture("small.ts");
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(local_avplayer_create_decoder(me), -1) << i;
    local_avplayer_close(me);
  }
  HardwareDecRequest request{LOCAL_MEDIA_MPEG2TS, 2, 1, 0, nullptr, 1, 0};
  HardwareDecDev dev{};
  EXPECT_EQ(_fetch_hardware_dec_device(&request, &dev), 0);
  __release_hardware_dec_device(&dev);
}

TEST_F(LocalAvPlayerTest, CodecAnswerChoosesDecodeModeAndTrack) {
  // hd.ts: MPEG-2 video, MPEG audio then two AC-3 tracks. MPEG audio (AV-manager code 3) refused.
  LocalAvInstance *me = openRefusingAudio("hd.ts", {3});
  ASSERT_NE(me, nullptr);
  ASSERT_GE(me->base.avinfo.audio_num, 2);
  EXPECT_EQ(me->base.adec_supported, 0);
  EXPECT_EQ(me->base.vdec_supported, 1);
  EXPECT_EQ(me->base.decode_mode, me->base.soft_audio ? 0 : 2);
  ASSERT_FALSE(RecordingAvm::asked.empty());
  EXPECT_EQ(RecordingAvm::asked.front().first, static_cast<int>(AVM_IOCTL_VIDEO_CHECK_CODEC_SUPPORT));
  local_avplayer_set_track(me);
  EXPECT_EQ(me->base.avinfo.aud_chnl_sel, 1);
  EXPECT_EQ(me->base.avinfo.audio[0].flag_support, 0);
  EXPECT_EQ(me->base.avinfo.audio[1].flag_support, 1);
  const uint64_t size = (static_cast<uint64_t>(me->base.avinfo.file_size.high) << 32) | me->base.avinfo.file_size.low;
  EXPECT_EQ(me->base.avinfo.avg_bitrate, size / (me->base.avinfo.duration / 1000));
  local_avplayer_close(me);
  // Every track refused.
  RecordingAvm::refuseAllAudio = true;
  me = openFixture("hd.ts");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->base.adec_supported, 0);
  local_avplayer_set_track(me);
  EXPECT_EQ(me->base.avinfo.aud_chnl_sel, 0);  // kept when none is supported
  local_avplayer_close(me);
}

// A stream whose first audio track is TrueHD (stream type 0x83, written into the PMT of an
// ffmpeg stream) and whose second is MPEG audio: with TrueHD refused (AV-manager code 131),
// the open reports the audio undecodable and the track check selects the second track.
TEST_F(LocalAvPlayerTest, AnUndecodableFirstTrackLeavesTheSecondSelected) {
  LocalAvInstance *me = openRefusingAudio("truehd_first.ts", {131});
  ASSERT_NE(me, nullptr);
  ASSERT_EQ(me->base.avinfo.audio_num, 2);
  EXPECT_EQ(me->base.avinfo.audio[0].codec, 24);  // TrueHD
  EXPECT_EQ(me->base.avinfo.audio[1].codec, 1);   // MPEG-1 audio
  EXPECT_EQ(me->base.adec_supported, 0);
  EXPECT_EQ(me->base.vdec_supported, 1);
  const std::vector<std::pair<int, int>> atOpen = RecordingAvm::asked;
  ASSERT_EQ(atOpen.size(), 2u);
  EXPECT_EQ(atOpen[1], std::make_pair(static_cast<int>(AVM_IOCTL_AUDIO_CHECK_CODEC_SUPPORT), 131));
  local_avplayer_set_track(me);
  EXPECT_EQ(me->base.avinfo.aud_chnl_sel, 1);
  EXPECT_EQ(me->base.avinfo.audio[0].flag_support, 0);
  EXPECT_EQ(me->base.avinfo.audio[1].flag_support, 1);
  EXPECT_EQ(RecordingAvm::asked.back(), std::make_pair(static_cast<int>(AVM_IOCTL_AUDIO_CHECK_CODEC_SUPPORT), 3));
  local_avplayer_close(me);
}

// A close that comes while the tick's open process probes a network source waits for the
// probe to end before it takes the player apart.
TEST_F(LocalAvPlayerTest, CloseWaitsForAProbeOfTheOpenProcess) {
  LocalAvInstance *me = local_avplayer_open("http://127.0.0.1:9/a.ts", nullptr, recordEvent);
  ASSERT_NE(me, nullptr);
  me->probing = 1;  // the tick's open process is in its probe
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    local_avplayer_close(me);
    closed = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(closed.load()) << "the close did not wait for the probe";
  EXPECT_EQ(eventCount(LOCAL_AV_EVENT_RELEASED), 0);
  me->probing = 0;
  EXPECT_TRUE(waitFor([&] { return closed.load(); }, 30s));
  closer.join();
  EXPECT_EQ(eventCount(LOCAL_AV_EVENT_RELEASED), 1);
}

// A recording table of capture files: each call in order.
struct RecordingCaptureFiles {
  static inline std::vector<std::string> calls;
  static LocalAvCaptureFiles table() {
    LocalAvCaptureFiles t{};
    t.set_kind = [](int kind) { calls.push_back("kind " + std::to_string(kind)); };
    t.set_names = [](const char *url) { calls.push_back(std::string("names ") + (url ? url : "(null)")); };
    t.open = [] { calls.push_back("open"); };
    t.close = [] { calls.push_back("close"); };
    return t;
  }
};

// The capture files are named after the URL and opened at every open that gets its lock, and
// closed at the stop, or at a close that runs the stop itself; a refused source opens none.
TEST_F(LocalAvPlayerTest, CaptureFilesOpenWithThePlayerAndCloseAtItsStop) {
  static const LocalAvCaptureFiles table = RecordingCaptureFiles::table();
  local_avplayer_set_capture_files(&table);
  RecordingCaptureFiles::calls.clear();
  const std::vector<std::string> opened = {"kind 256", "names file:///media/small.ts", "open"};
  LocalAvInstance *me = openFixture("small.ts");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(RecordingCaptureFiles::calls, opened);
  EXPECT_EQ(local_avplayer_stop(me, 0), 0);
  std::vector<std::string> stopped = opened;
  stopped.push_back("close");
  EXPECT_EQ(RecordingCaptureFiles::calls, stopped);
  local_avplayer_close(me);
  EXPECT_EQ(RecordingCaptureFiles::calls, stopped);  // stopped already: closed once
  // A close without a stop closes them too.
  RecordingCaptureFiles::calls.clear();
  me = openFixture("small.ts");
  ASSERT_NE(me, nullptr);
  local_avplayer_close(me);
  EXPECT_EQ(RecordingCaptureFiles::calls, stopped);
  // Refused sources: no capture file is named or opened.
  RecordingCaptureFiles::calls.clear();
  EXPECT_EQ(local_avplayer_open("file:///media/missing.ts", nullptr, recordEvent), nullptr);
  EXPECT_EQ(local_avplayer_open("rtsp://127.0.0.1/a", nullptr, recordEvent), nullptr);
  EXPECT_TRUE(RecordingCaptureFiles::calls.empty());
  local_avplayer_set_capture_files(nullptr);
}

TEST_F(LocalAvPlayerTest, LongBlockGoesOutInTimedAndUntimedChunks) {
  LocalAvInstance *me = openFixture("small.ts");
  ASSERT_NE(me, nullptr);
  useRecordingDevice(me);
  me->base.avinfo.push_mode = DEC_DEV_PUSH_ES;
  me->max_es_size[1] = 64 * 1024;
  std::vector<uint8_t> data(100 * 1024, 0x11);
  LocalMediaBlock block{};
  block.length = static_cast<uint32_t>(data.size());
  block.kind = 1;
  block.time = 1234;
  block.data = data.data();
  ASSERT_EQ(local_avplayer_PushStream(me, &block), 0);
  auto p = RecordingDevice::taken();
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].no_capture, 1);  // header
  EXPECT_EQ(p[1].length, 64u * 1024u);
  EXPECT_EQ(p[1].time, 1234u);
  EXPECT_EQ(p[2].no_capture, 1);
  EXPECT_EQ(p[3].length, 36u * 1024u);
  EXPECT_EQ(p[3].time, 0xFFFFFFFFu);
  EXPECT_EQ(block.length, 0u);

  // A refused data push after an accepted header resends the data only.
  RecordingDevice::reset();
  RecordingDevice::refusedNumbers = {1};
  LocalMediaBlock small{};
  small.length = 1000;
  small.kind = 1;
  small.time = 40;
  small.data = data.data();
  EXPECT_EQ(local_avplayer_PushStream(me, &small), -1);
  EXPECT_EQ(small.length, 1000u);
  EXPECT_EQ(local_avplayer_PushStream(me, &small), 0);
  p = RecordingDevice::taken();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].no_capture, 1);
  EXPECT_EQ(p[1].no_capture, 0);
  EXPECT_EQ(p[1].length, 1000u);
  me->decoder_open = 0;
  std::memset(&me->device, 0, sizeof me->device);
  local_avplayer_close(me);
}

TEST_F(LocalAvPlayerTest, WorkThreadDeliversEveryBlockOnceThenEnds) {
  size_t blocks = 0;
  uint64_t bytes = 0;
  ASSERT_TRUE(countBlocks("small.ts", &blocks, &bytes));
  ASSERT_GT(blocks, 10u);

  LocalAvInstance *me = openFixture("small.ts");
  ASSERT_NE(me, nullptr);
  uint64_t pushed = 0;
  ASSERT_NO_FATAL_FAILURE(playToTheEnd(me, 2, &pushed));
  const auto p = RecordingDevice::taken();
  // Two plays of the file (the repeat replays once without a message), then the end once.
  EXPECT_EQ(p.size(), 2 * blocks);
  EXPECT_EQ(pushed, 2 * bytes);
  EXPECT_TRUE(logged("repeat num=1, now replay."));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(eventCount(LOCAL_AV_EVENT_END), 1);

  // Rewinding to the start sends the begin event once.
  clearEvents();
  sdk_os_sem_wait(me->mutex, -1);
  me->speed = -2;
  me->trick_first = 1;
  me->play_end_sent = 0;
  sdk_os_sem_post(me->mutex);
  ASSERT_TRUE(waitFor([] { return eventCount(LOCAL_AV_EVENT_BEGIN) == 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(eventCount(LOCAL_AV_EVENT_BEGIN), 1);
  me->decoder_open = 0;
  local_avplayer_close(me);  // joins the thread while it runs
}

// A 4 s stream of a narrow picture (its byte rate is measured at open, at six places of which
// the last ones reach the end of so short a file) opens with about its duration and plays to
// its end: every block once, then the end once.
TEST_F(LocalAvPlayerTest, AShortNarrowTransportStreamOpensAndPlaysToItsEnd) {
  size_t blocks = 0;
  uint64_t bytes = 0;
  ASSERT_TRUE(countBlocks("narrow_4s.ts", &blocks, &bytes));
  ASSERT_GT(blocks, 10u);
  LocalAvInstance *me = openFixture("narrow_4s.ts");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->base.media_type, LOCAL_MEDIA_MPEG2TS);
  EXPECT_TRUE(logged("Perhaps unnormal ts file,try to recal"));
  // Whole seconds of the measured rate.
  EXPECT_GE(me->base.avinfo.duration, 3000u);
  EXPECT_LE(me->base.avinfo.duration, 4000u);
  uint64_t pushed = 0;
  ASSERT_NO_FATAL_FAILURE(playToTheEnd(me, 0, &pushed));
  const auto p = RecordingDevice::taken();
  EXPECT_EQ(p.size(), blocks);
  EXPECT_EQ(pushed, bytes);
  ASSERT_FALSE(p.empty());
  EXPECT_NEAR(static_cast<double>(p.back().time), 4000.0, 300.0) << "the last block's time";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(eventCount(LOCAL_AV_EVENT_END), 1);
  me->decoder_open = 0;
  local_avplayer_close(me);
}

// The refusals are timed on the SDK clock, held by the test: the work thread goes on refusing
// at one moment until the test moves the clock to the stall bound.
TEST_F(LocalAvPlayerTest, DeviceThatTakesNothingIsReportedOnce) {
  LocalAvInstance *me = openFixture("small.ts");
  ASSERT_NE(me, nullptr);
  useRecordingDevice(me);
  RecordingDevice::refuseAll = true;
  me->speed = 1;
  sdk_testClock_hold(1);
  ASSERT_EQ(local_avplayer_create_thread(me), 0);
  const auto refusedSince = [me] {
    sdk_os_sem_wait(me->mutex, -1);
    const int64_t since = me->push_refused_since;
    sdk_os_sem_post(me->mutex);
    return since;
  };
  ASSERT_TRUE(waitFor([&] { return refusedSince() != 0; }));
  // 1 ms short of the bound: pass after pass is refused, and nothing is reported yet.
  sdk_testClock_advance(LOCAL_AV_PUSH_STALL_MS - 1);
  const int calls = RecordingDevice::calls;
  ASSERT_TRUE(waitFor([&] { return RecordingDevice::calls > calls + 20; }));
  EXPECT_EQ(eventCount(LOCAL_AV_EVENT_CONNECT_FAILED), 0) << "reported before the bound";
  sdk_testClock_advance(1);
  ASSERT_TRUE(waitFor([] { return eventCount(LOCAL_AV_EVENT_CONNECT_FAILED) == 1; }, 60s));
  // Another bound of refusals brings no second report.
  sdk_testClock_advance(LOCAL_AV_PUSH_STALL_MS);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(eventCount(LOCAL_AV_EVENT_CONNECT_FAILED), 1);
  EXPECT_EQ(events().back().p2, LOCAL_AV_ERROR_OPEN);
  local_avplayer_close(me);
}

TEST_F(LocalAvPlayerTest, WavPlaysThroughTheCoreToAMixerDevice) {
  fs::create_directories(dir_ / "media");
  const fs::path wav = dir_ / "media" / "tone.wav";
  int status = 0;
  runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -y -f lavfi -i sine=frequency=1000:sample_rate=44100 "
                                          "-ac 2 -t 2 -c:a pcm_s16le " + shellQuote(wav.string()) + " 2>&1",
             &status);
  ASSERT_EQ(status, 0);
  LocalAvInstance *me = local_avplayer_open("file:///media/tone.wav", nullptr, recordEvent);
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->base.media_type, LOCAL_MEDIA_WAV);
  EXPECT_EQ(me->base.avinfo.audio[0].codec, LOCAL_AUDIO_STREAM_PCM);
  useRecordingDevice(me);
  me->decoder_type = LOCAL_DEC_MIXER;
  me->speed = 1;
  ASSERT_EQ(local_avplayer_create_thread(me), 0);
  ASSERT_TRUE(waitFor([] { return eventCount(LOCAL_AV_EVENT_END) == 1; }, 120s));
  const auto p = RecordingDevice::taken();
  uint64_t pushed = 0;
  for (const auto &push : p) {
    pushed += push.length;
    EXPECT_EQ(push.mode, DEC_DEV_PUSH_ES);
    EXPECT_EQ(push.no_capture, 0);  // whole blocks, no headers
  }
  EXPECT_EQ(pushed, 2u * 176400u);
  EXPECT_EQ(p.size(), (2u * 176400u + 16383u) / 16384u);
  local_avplayer_close(me);
}

}  // namespace

TEST_F(LocalAvPlayerTest, Mp4AndM4aOpenThroughTheCoreWithTheirMediaTypes) {
  fs::create_directories(dir_ / "media");
  struct Case {
    const char *name;
    const char *args;
    int type;
  } cases[] = {
      {"movie.mp4",
       "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi -i sine=sample_rate=48000:duration=2 -ac 2 "
       "-c:v libx264 -threads 1 -preset ultrafast -c:a aac -f mp4",
       LOCAL_MEDIA_MPEG4},
      // An audio-only file named .mp4 is still found by its boxes and becomes M4A.
      {"tone.mp4", "-f lavfi -i sine=sample_rate=44100:duration=2 -ac 2 -c:a aac -f ipod", LOCAL_MEDIA_M4A},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int status = 0;
    runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -y " + c.args + " " +
                   shellQuote((dir_ / "media" / c.name).string()) + " 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    LocalAvInstance *me = local_avplayer_open((std::string("file:///media/") + c.name).c_str(), nullptr, recordEvent);
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(me->base.media_type, c.type);
    EXPECT_EQ(me->base.avinfo.audio[0].codec, 4);
    EXPECT_EQ(me->base.avinfo.video.present, c.type == LOCAL_MEDIA_MPEG4 ? 1 : 0);
    EXPECT_NEAR(me->base.avinfo.duration, 2000, 30);
    local_avplayer_close(me);
  }
}
