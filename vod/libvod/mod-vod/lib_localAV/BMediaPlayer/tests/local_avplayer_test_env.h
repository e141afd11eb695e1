// Helpers of the local player's control, buffering and property tests: a log of the events
// the player sends its user, and a recording "avmgr" table under which the real AV-manager
// decoder device plays (pushes taken, controls kept, the decoder's stamps answered on demand).
#ifndef LOCAL_AVPLAYER_TEST_ENV_H
#define LOCAL_AVPLAYER_TEST_ENV_H

#include "avmgr.h"
#include "http_access_env.h"
#include "local_avplayer.h"
#include "mpeg2ts_test_env.h"
#include "sdk_os.h"

#include <atomic>
#include <chrono>
#include <string>
#include <mutex>
#include <vector>

namespace localavtest {

// What the player told its user, in order.
struct EventLog {
  struct Entry {
    int event, p1, p2;
  };
  std::mutex lock;
  std::vector<Entry> entries;
  static int record(void *user, int event, int p1, int p2) {
    auto *self = static_cast<EventLog *>(user);
    std::lock_guard hold(self->lock);
    self->entries.push_back({event, p1, p2});
    return 0;
  }
  std::vector<Entry> all() {
    std::lock_guard hold(lock);
    return entries;
  }
  int count(int event) {
    int n = 0;
    for (const Entry &e : all()) n += e.event == event;
    return n;
  }
  void clear() {
    std::lock_guard hold(lock);
    entries.clear();
  }
};

// A recording double of the AV manager table: pushes are taken, controls kept with their
// argument, and the decoder's stamps answered from `videoStamp` / `audioStamp` when set.
struct RecordingAvManager {
  static inline std::mutex lock;
  static inline std::vector<std::pair<int, uintptr_t>> controls;
  static inline std::atomic<uint32_t> pushes{0};
  static inline std::atomic<int64_t> videoStamp{-1}, audioStamp{-1};
  static void reset() {
    std::lock_guard hold(lock);
    controls.clear();
    pushes = 0;
    videoStamp = -1;
    audioStamp = -1;
  }
  static AVManager *handle() { return reinterpret_cast<AVManager *>(0x2000); }
  static int sample(AVManager *, int) { return 9; }
  static int window(AVManager *, int, uintptr_t, void *, AvmCallback) { return 9; }
  static int open(int, int, void *) { return 0; }
  static int close(int, int, int, int, int) { return 0; }
  static int release(AVManager *) { return 0; }
  static int ioctl(int, int code, uintptr_t argument) {
    auto answer = [&](const std::atomic<int64_t> &stamp) {
      if (stamp >= 0) *reinterpret_cast<uint32_t *>(argument) = static_cast<uint32_t>(stamp.load());
    };
    if (code == AVM_IOCTL_VIDEO_GET_CURRENT_DTS) answer(videoStamp);
    if (code == AVM_IOCTL_AUDIO_GET_PTS) answer(audioStamp);
    if (code == AVM_IOCTL_VIDEO_CHECK_CODEC_SUPPORT || code == AVM_IOCTL_AUDIO_CHECK_CODEC_SUPPORT)
      *reinterpret_cast<int32_t *>(argument) = 1;
    std::lock_guard hold(lock);
    controls.push_back({code, argument});
    return 0;
  }
  static int windowCtl(int, int, uintptr_t) { return 0; }
  static int displayCtl(uintptr_t, int, uintptr_t) { return 0; }
  static int closeSample(AVManager *, int) { return 0; }
  static int play(int, int, const AvmIpDataRecord *, int) {
    ++pushes;
    return 0;
  }
  static const AvmgrInterface *table() {
    static const AvmgrInterface t = {handle, sample, window, open, close, release, ioctl, windowCtl, displayCtl,
                                     closeSample, play};
    return &t;
  }
  // The controls made since `from`, without the codec and time questions.
  static std::vector<std::pair<int, uintptr_t>> since(size_t from) {
    std::lock_guard hold(lock);
    std::vector<std::pair<int, uintptr_t>> out;
    for (size_t i = from; i < controls.size(); ++i) {
      const int c = controls[i].first;
      if (c == AVM_IOCTL_VIDEO_CHECK_CODEC_SUPPORT || c == AVM_IOCTL_AUDIO_CHECK_CODEC_SUPPORT ||
          c == AVM_IOCTL_VIDEO_GET_CURRENT_DTS || c == AVM_IOCTL_AUDIO_GET_PTS ||
          c == AVM_IOCTL_VIDEO_GET_BUFFER_RATE || c == AVM_IOCTL_AUDIO_GET_BUFFER_RATE)
        continue;
      out.push_back(controls[i]);
    }
    return out;
  }
  static size_t mark() {
    std::lock_guard hold(lock);
    return controls.size();
  }
  static bool made(size_t from, int code, uintptr_t argument) {
    for (const auto &c : since(from))
      if (c.first == code && c.second == argument) return true;
    return false;
  }
  static std::vector<int> codes(size_t from) {
    std::vector<int> out;
    for (const auto &c : since(from)) out.push_back(c.first);
    return out;
  }
};

// The real core over the file root, with the recording AV manager; players opened through
// openFixture are closed at the end.
class CoreTest : public mpeg2tstest::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    RecordingAvManager::reset();
    local_dec_dev_set_avmgr(RecordingAvManager::table());
  }
  void TearDown() override {
    for (LocalAvInstance *me : opened_) local_avplayer_close(me);
    local_dec_dev_set_avmgr(nullptr);
    PlayerTest::TearDown();
  }
  std::string config() const override { return settings_; }
  LocalAvInstance *openFixture(const std::string &name) {
    if (!place(name, dir_ / "media")) return nullptr;
    LocalAvInstance *me = local_avplayer_open(("file:///media/" + name).c_str(), &events_, EventLog::record);
    if (me) opened_.push_back(me);
    return me;
  }
  void closePlayer(LocalAvInstance *me) {
    std::erase(opened_, me);
    local_avplayer_close(me);
  }
  // Plays until the device has taken some of the stream.
  LocalAvInstance *playing(const std::string &name) {
    LocalAvInstance *me = openFixture(name);
    if (!me) return nullptr;
    if (local_avplayer_play(me, 0, 0) != 0) return nullptr;
    if (!httptest::waitUntil([] { return RecordingAvManager::pushes > 5; })) return nullptr;
    return me;
  }

  // Writes a 3 s 44.1 kHz stereo PCM WAV tone under media/ of the file root.
  bool makeWav(const char *name) {
    std::filesystem::create_directories(dir_ / "media");
    int status = 0;
    mpeg2tstest::runCommand(std::string(BMEDIA_FFMPEG) +
                                " -loglevel error -y -f lavfi -i sine=frequency=1000:sample_rate=44100 -ac 2 -t 3 "
                                "-c:a pcm_s16le " +
                                mpeg2tstest::shellQuote((dir_ / "media" / name).string()) + " 2>&1",
                            &status);
    return status == 0;
  }

  EventLog events_;
  std::vector<LocalAvInstance *> opened_;
  std::string settings_;
};

}  // namespace localavtest

#endif
