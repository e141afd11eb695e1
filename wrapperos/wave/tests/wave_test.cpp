// The wave service end to end: real event loops receive the notifications, and the mix is
// played by the simulator's porting mixers on SDL's "disk" driver at real time, whose file is
// read back (sample for sample, or through tools/audio_check.py for tones and levels).
#include "audio_check_run.h"
#include "disk_audio_frames.h"
#include "mc_event.h"
#include "mc_wave.h"
#include "tavrix_porting.h"
#include "wave_track.h"
#include "wbx_sound.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using nlohmann::json;

namespace {

constexpr int kCall = 0x7001;  // the loop thread's "run this function" message

Bytes readBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

McWaveFormat format(uint32_t rate, int channels, int bits, bool bigEndian, bool isSigned) {
  McWaveFormat f{};
  f.samplesPerSec = rate;
  f.channelSize = static_cast<uint8_t>(channels);
  f.bitsPerSample = static_cast<uint8_t>(bits);
  f.bigEndian = bigEndian;
  f.signedNumber = isSigned;
  return f;
}

const McWaveFormat kCd = format(44100, 2, 16, false, true);

// 16-bit stereo little-endian frames from interleaved samples.
Bytes pcm16(const std::vector<int16_t> &samples) {
  Bytes out(samples.size() * 2);
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

// Noise that never has a zero sample, so the silence of a device that ran dry can be told
// from it and dropped before comparing.
std::vector<int16_t> noise(size_t frames, uint32_t seed) {
  std::vector<int16_t> s(frames * 2);
  for (auto &v : s) {
    seed = seed * 1664525u + 1013904223u;
    const int magnitude = 1000 + static_cast<int>((seed >> 8) % 19000);
    v = static_cast<int16_t>((seed & 1) ? magnitude : -magnitude);
  }
  return s;
}

// The frames of a disk-driver file (16-bit stereo), without all-zero frames.
std::vector<int16_t> heardFrames(const Bytes &file) { return diskFramesWithoutSilence(file.data(), file.size()); }

// A thread with an event loop, on which the tests open sounds (their handlers join it).
class LoopThread {
 public:
  LoopThread() {
    std::mutex m;
    std::condition_variable cv;
    thread_ = std::thread([&] {
      const int id = McEventLoop_attachThread();
      McEventHandler h{0, [](uintptr_t, int code, uintptr_t p1, uintptr_t) {
                         if (code == kCall) (*reinterpret_cast<std::function<void()> *>(p1))();
                         return 0;
                       }};
      const int handler = McEventLoop_addHandler(&h, __FILE__, __LINE__);
      {
        std::lock_guard<std::mutex> g(m);
        loopId_ = id;
        handlerId_ = handler;
        cv.notify_all();
      }
      McEventLoop_run();
      McEventLoop_detachThread();
    });
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return loopId_ != 0; });
  }
  ~LoopThread() {
    McEventLoop_postQuit(loopId_, 0);
    thread_.join();
  }
  void call(std::function<void()> fn) {
    int result = 0;
    ASSERT_NE(McEvent_send(loopId_, handlerId_, kCall, reinterpret_cast<uintptr_t>(&fn), 0, &result), 0);
  }

 private:
  std::thread thread_;
  int loopId_ = 0;
  int handlerId_ = 0;
};

struct Heard {
  int code;
  uintptr_t p1;
  uintptr_t p2;
};

// A sound's handler: records every notification; `react` runs first, on the loop thread.
struct Listener {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Heard> heard;
  std::function<void(const Heard &)> react;

  static int proc(uintptr_t user, int code, uintptr_t p1, uintptr_t p2) {
    auto *self = reinterpret_cast<Listener *>(user);
    if (self->react && code != MC_WAVE_MSG_CLOSED) self->react({code, p1, p2});
    std::lock_guard<std::mutex> g(self->m);
    self->heard.push_back({code, p1, p2});
    self->cv.notify_all();
    return 0;
  }
  bool waitFor(int code, size_t count = 1, std::chrono::seconds limit = 60s) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, limit, [&] { return countLocked(code) >= count; });
  }
  size_t count(int code) {
    std::lock_guard<std::mutex> g(m);
    return countLocked(code);
  }
  std::vector<Heard> all() {
    std::lock_guard<std::mutex> g(m);
    return heard;
  }

 private:
  size_t countLocked(int code) const {
    return static_cast<size_t>(std::count_if(heard.begin(), heard.end(), [&](const Heard &h) { return h.code == code; }));
  }
};

class WaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "mc-wave-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    out_ = dir_ + "/out.raw";
    tavrix_porting_resetOps();
    WbxSound_install();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out_.c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");  // real time: the device plays 10 ms every 10 ms
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    loop_ = std::make_unique<LoopThread>();
    ASSERT_EQ(McWave_initialize(), 0);
  }
  void TearDown() override {
    McWave_finalize();
    loop_.reset();
    event_manager_finalize();
    for (const char *name : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "SDL_DISKAUDIODELAY"}) unsetenv(name);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  McWaveSound open(const McWaveFormat &f, int value, Listener *listener) {
    McWaveSound sound = nullptr;
    loop_->call([&] {
      const McEventHandler h{reinterpret_cast<uintptr_t>(listener), &Listener::proc};
      sound = McWaveSound_open(&f, value, listener ? &h : nullptr);
    });
    return sound;
  }
  static McWaveSoundInfo info(McWaveSound sound) {
    McWaveSoundInfo i{};
    EXPECT_EQ(McWaveSound_getInfo(sound, &i), 0);
    return i;
  }
  static McWaveTrack trackOf(McWaveSound sound) { return info(sound).track; }
  // Writes `data` at `offset` of the ring through a lock.
  static void write(McWaveSound sound, uint32_t offset, const Bytes &data) {
    McWaveTrack track = trackOf(sound);
    void *p = McWaveTrack_tryLock(track, offset, static_cast<uint32_t>(data.size()));
    ASSERT_NE(p, nullptr) << "offset " << offset;
    std::memcpy(p, data.data(), data.size());
    EXPECT_EQ(McWaveTrack_unlock(track), 0);
  }
  // Writes `data` from the start, stops at its end and plays it; waits until it was heard.
  void playOnce(McWaveSound sound, Listener &l, const Bytes &data) {
    write(sound, 0, data);
    ASSERT_NE(McWaveSound_addTrigger(sound, MC_WAVE_TRIGGER_STOP, static_cast<uint32_t>(data.size()), 0), 0u);
    const size_t stops = l.count(MC_WAVE_MSG_STOP);
    ASSERT_EQ(McWaveTrack_start(trackOf(sound)), 0);
    ASSERT_TRUE(l.waitFor(MC_WAVE_MSG_STOP, stops + 1));
  }

  // Ends the service (the device closes, so the file is complete) and reads what was played.
  Bytes played() {
    McWave_finalize();
    return readBytes(out_);
  }
  json check(const std::string &args) {
    McWave_finalize();
    return runAudioCheck(out_, args);
  }
  long fileFrames() {
    struct stat st{};
    return stat(out_.c_str(), &st) == 0 ? static_cast<long>(st.st_size / 4) : 0;
  }

  // Listeners live until the fixture ends: a sound's last notification may come after the
  // test's body.
  Listener &listener() { return listeners_.emplace_back(); }

  std::string dir_;
  std::string out_;
  std::list<Listener> listeners_;
  std::unique_ptr<LoopThread> loop_;
};

// ---- Records and bad input ---------------------------------------------------------------

TEST(WaveFormat, FlagsLiveInByteSixBigEndianFirst) {
  McWaveFormat f{};
  static_assert(sizeof f == 8);
  f.bigEndian = 1;
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(&f)[6], 1);
  f.bigEndian = 0;
  f.signedNumber = 1;
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(&f)[6], 2);
}

TEST_F(WaveTest, BadInputIsRefusedAndChangesNothing) {
  struct OpenRow {
    const char *what;
    McWaveFormat f;
  };
  for (const OpenRow &row : {OpenRow{"no channels", format(44100, 0, 16, false, true)},
                             OpenRow{"three channels", format(44100, 3, 16, false, true)},
                             OpenRow{"12 bits", format(44100, 2, 12, false, true)},
                             OpenRow{"24 bits", format(44100, 2, 24, false, true)},
                             OpenRow{"rate 0", format(0, 2, 16, false, true)},
                             OpenRow{"rate above 192000", format(192001, 2, 16, false, true)}}) {
    EXPECT_EQ(open(row.f, 18, nullptr), nullptr) << row.what;
  }
  loop_->call([] { EXPECT_EQ(McWaveSound_open(nullptr, 18, nullptr), nullptr); });

  // Ring sizes by the open's value.
  struct SizeRow {
    int value;
    uintptr_t size;
  };
  for (const SizeRow &row : {SizeRow{10, 1024}, SizeRow{19, 1u << 19}, SizeRow{22, 1u << 22}, SizeRow{9, 1u << 18},
                             SizeRow{23, 1u << 18}, SizeRow{-1, 1u << 18}}) {
    McWaveSound s = open(kCd, row.value, nullptr);
    ASSERT_NE(s, nullptr) << row.value;
    const McWaveSoundInfo i = info(s);
    EXPECT_EQ(i.ringSize, row.size) << row.value;
    EXPECT_EQ(i.value, static_cast<uintptr_t>(static_cast<intptr_t>(row.value)));
    EXPECT_EQ(McWaveSound_close(s), 0);
  }

  // A null handler opens a sound that posts nothing.
  Listener &l = listener();
  McWaveSound s = open(format(22050, 1, 8, false, false), 12, nullptr);
  ASSERT_NE(s, nullptr);
  const McWaveSoundInfo i = info(s);
  EXPECT_EQ(i.rate, 22050u);
  EXPECT_EQ(i.channels, 1u);
  EXPECT_EQ(i.bits, 8u);
  EXPECT_EQ(i.ringSize, 4096u);
  EXPECT_EQ(i.state, static_cast<uintptr_t>(MC_WAVE_STATE_STOPPED));
  EXPECT_EQ(i.position, 0u);
  McWaveTrack track = i.track;
  ASSERT_NE(track, nullptr);

  // Triggers: 32 at most, unique positions within 0..ring size, kinds 1-3.
  for (uint32_t k = 0; k < 32; ++k) {
    EXPECT_EQ(McWaveSound_addTrigger(s, 1 + k % 3, k * 128, 0), uintptr_t{k * 128} + 1) << k;
  }
  struct TriggerRow {
    const char *what;
    int kind;
    uint32_t position;
  };
  for (const TriggerRow &row : {TriggerRow{"a 33rd", 3, 4096}, TriggerRow{"a used position", 3, 128},
                                TriggerRow{"beyond the ring", 3, 4097}, TriggerRow{"kind 0", 0, 4000},
                                TriggerRow{"kind 4", 4, 4000}}) {
    EXPECT_EQ(McWaveSound_addTrigger(s, row.kind, row.position, 0), 0u) << row.what;
  }
  EXPECT_EQ(McWaveSound_removeTrigger(s, 4000), 0);  // unknown
  EXPECT_EQ(McWaveSound_removeTrigger(s, 128), 1);
  EXPECT_EQ(McWaveSound_addTrigger(s, 2, 4096, 0), 4097u);  // the ring size itself is the wrap
  EXPECT_EQ(McWaveSound_addTrigger(s, 2, 4000, 0), 0u);     // 32 again

  // Locks: inside the ring, not empty.
  struct LockRow {
    const char *what;
    uint32_t offset, length;
  };
  for (const LockRow &row : {LockRow{"length 0", 0, 0}, LockRow{"past the end", 4000, 97}, LockRow{"offset at the end", 4096, 1},
                             LockRow{"wrapping length", 16, 0xFFFFFFF8u}}) {
    EXPECT_EQ(McWaveTrack_tryLock(track, row.offset, row.length), nullptr) << row.what;
    EXPECT_EQ(McWaveTrack_lock(track, row.offset, row.length), nullptr) << row.what;
  }
  EXPECT_EQ(McWaveTrack_unlock(track), -1);  // nothing locked

  // Bad arguments of the track calls.
  EXPECT_EQ(McWaveTrack_seek(track, 3, 0), -1);
  EXPECT_EQ(McWaveTrack_seek(track, 0, 4097), -1);
  EXPECT_EQ(McWaveTrack_seek(track, 2, 1), -1);
  EXPECT_EQ(McWaveTrack_seek(track, 1, -1), -1);
  EXPECT_EQ(McWaveTrack_setVolume(track, 0, 0, 100), -1);
  EXPECT_EQ(McWaveTrack_fade(track, 3, 0, 0, 100, 3), -1);
  EXPECT_EQ(McWaveSound_setFormat(s, nullptr), -1);
  const McWaveFormat three = format(8000, 3, 8, false, false);
  EXPECT_EQ(McWaveSound_setFormat(s, &three), -1);
  EXPECT_EQ(McWaveSound_getInfo(s, nullptr), -1);

  // Closed and null handles: refused, never used.
  EXPECT_EQ(McWaveSound_close(s), 0);
  EXPECT_EQ(McWaveSound_close(s), -1);
  for (McWaveSound gone : {s, static_cast<McWaveSound>(nullptr)}) {
    McWaveSoundInfo out{};
    EXPECT_EQ(McWaveSound_getInfo(gone, &out), -1);
    EXPECT_EQ(McWaveSound_setFormat(gone, &kCd), -1);
    EXPECT_EQ(McWaveSound_addTrigger(gone, 3, 0, 0), 0u);
    EXPECT_EQ(McWaveSound_removeTrigger(gone, 0), 0);
  }
  for (McWaveTrack gone : {track, static_cast<McWaveTrack>(nullptr)}) {
    EXPECT_EQ(McWaveTrack_tryLock(gone, 0, 4), nullptr);
    EXPECT_EQ(McWaveTrack_lock(gone, 0, 4), nullptr);
    EXPECT_EQ(McWaveTrack_unlock(gone), -1);
    EXPECT_EQ(McWaveTrack_unlockNext(gone), -1);
    EXPECT_EQ(McWaveTrack_start(gone), -1);
    EXPECT_EQ(McWaveTrack_stop(gone), -1);
    EXPECT_EQ(McWaveTrack_seek(gone, 0, 0), -1);
    EXPECT_EQ(McWaveTrack_setVolume(gone, 3, 0, 100), -1);
    EXPECT_EQ(McWaveTrack_fade(gone, 3, 0, 0, 100, 1), -1);
  }
  // A track handle is not a sound handle.
  McWaveSound other = open(kCd, 12, nullptr);
  EXPECT_EQ(McWaveSound_close(reinterpret_cast<McWaveSound>(trackOf(other))), -1);
  EXPECT_EQ(McWaveSound_close(other), 0);

  // A handler needs a loop on the opening thread.
  std::thread([&] {
    const McEventHandler h{reinterpret_cast<uintptr_t>(&l), &Listener::proc};
    EXPECT_EQ(McWaveSound_open(&kCd, 18, &h), nullptr);
  }).join();
  EXPECT_TRUE(l.all().empty());
}

TEST_F(WaveTest, DirectMixersTakeFreeNumbersAndPlayTheirFormatAtItsOwnPitch) {
  const int count = tavrix_porting_audio_mixer_get_num();
  ASSERT_EQ(count, WBX_SOUND_MIXERS);
  EXPECT_EQ(McWaveMixer_open(count - 1), nullptr) << "the service's own";
  EXPECT_EQ(McWaveMixer_open(count), nullptr);
  EXPECT_EQ(McWaveMixer_open(-1), nullptr);
  McWaveMixer m = McWaveMixer_open(1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(McWaveMixer_open(1), nullptr) << "open already";

  const Bytes half(100, 0);
  EXPECT_EQ(McWaveMixer_push(m, half.data(), 100), -1) << "not started";
  EXPECT_EQ(McWaveMixer_queued(m), -1) << "not started";
  const McWaveFormat three = format(22050, 3, 16, false, true);
  EXPECT_EQ(McWaveMixer_start(m, &three), -1);
  const McWaveFormat nine = format(22050, 1, 9, false, true);
  EXPECT_EQ(McWaveMixer_start(m, &nine), -1);
  EXPECT_EQ(McWaveMixer_start(m, nullptr), -1);
  EXPECT_EQ(McWaveMixer_push(m, half.data(), 100), -1) << "still not started";

  // One second of 600 Hz, mono 16-bit at 22050 Hz, big-endian: converted here, resampled by
  // the porting mixer.
  const McWaveFormat mono = format(22050, 1, 16, true, true);
  ASSERT_EQ(McWaveMixer_start(m, &mono), 0);
  Bytes tone;
  for (int i = 0; i < 22050; ++i) {
    const auto v = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 600.0 * i / 22050)));
    tone.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    tone.push_back(static_cast<uint8_t>(v & 0xFF));
  }
  EXPECT_EQ(McWaveMixer_push(m, tone.data(), static_cast<int>(tone.size())), 0);
  EXPECT_EQ(McWaveMixer_push(m, nullptr, 4), -1);
  // What is still to play, in the caller's bytes: at most the second pushed, and it runs out.
  const int queued = McWaveMixer_queued(m);
  EXPECT_GT(queued, 0);
  EXPECT_LE(queued, static_cast<int>(tone.size()));
  // Played out (the porting handle is the number + 1).
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (WbxSound_mixerPending(2) > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(McWaveMixer_queued(m), 0);
  EXPECT_EQ(McWaveMixer_stop(m), 0);
  EXPECT_EQ(McWaveMixer_queued(m), -1) << "stopped";
  EXPECT_EQ(McWaveMixer_push(m, tone.data(), 4), -1) << "stopped";
  EXPECT_EQ(McWaveMixer_close(m), 0);
  EXPECT_EQ(McWaveMixer_close(m), -1);
  EXPECT_EQ(McWaveMixer_queued(m), -1) << "closed";
  EXPECT_EQ(McWaveMixer_start(m, &mono), -1);
  EXPECT_EQ(McWaveMixer_stop(m), -1);

  const json report = check("--window 0.5 --threshold -40");
  ASSERT_EQ(report["onsets"].size(), 1u) << report.dump();
  const double onset = report["onsets"][0].get<double>();
  const json r = check("--start " + std::to_string(onset + 0.1) + " --end " + std::to_string(onset + 0.9));
  EXPECT_NEAR(r["windows"][0]["freq"].get<double>(), 600.0, 5.0) << r.dump();
  // 0.8 s of the 1 s tone at its own pitch: a mono stream taken for stereo would last 0.5 s.
  ASSERT_EQ(report["offsets"].size(), 1u);
  EXPECT_NEAR(report["offsets"][0].get<double>() - onset, 1.0, 0.05);
}

TEST_F(WaveTest, SeekMovesFromEachOriginToWholeFrames) {
  McWaveSound s = open(kCd, 12, nullptr);  // 4096 bytes, 4-byte frames
  ASSERT_NE(s, nullptr);
  const McWaveTrack t = trackOf(s);
  struct Row {
    int origin, offset;
    int result;
    uintptr_t position;
  };
  for (const Row &r : {Row{0, 100, 0, 100}, Row{1, 10, 0, 108}, Row{1, -108, 0, 0}, Row{2, -4, 0, 4092},
                       Row{2, 0, 0, 0}, Row{0, 4096, 0, 0}, Row{1, -1, -1, 0}, Row{0, 3, 0, 0}, Row{2, -4097, -1, 0}}) {
    EXPECT_EQ(McWaveTrack_seek(t, r.origin, r.offset), r.result) << r.origin << " " << r.offset;
    EXPECT_EQ(info(s).position, r.position) << r.origin << " " << r.offset;
  }
}

// Every sample form is decoded to the same 16-bit value: one frame of each at full volume.
TEST(WaveTrack, EverySampleFormReadsAsItsSixteenBitValue) {
  struct Row {
    const char *what;
    int bits;
    bool bigEndian, isSigned;
    std::vector<uint8_t> frame;  // one mono sample
    int32_t value;
  };
  for (const Row &r : {Row{"8-bit unsigned", 8, false, false, {0xC0}, 0x40 * 256},
                       Row{"8-bit signed", 8, false, true, {0xC0}, -0x40 * 256},
                       Row{"16-bit signed little-endian", 16, false, true, {0x34, 0x92}, -0x6DCC},
                       Row{"16-bit signed big-endian", 16, true, true, {0x92, 0x34}, -0x6DCC},
                       Row{"16-bit unsigned little-endian", 16, false, false, {0x34, 0x92}, 0x1234},
                       Row{"16-bit unsigned big-endian", 16, true, false, {0x92, 0x34}, 0x1234}}) {
    std::vector<uint8_t> ring(1024);
    mcwave::PcmLayout layout;
    layout.rate = 44100;
    layout.channels = 1;
    layout.bits = r.bits;
    layout.bigEndian = r.bigEndian;
    layout.isSigned = r.isSigned;
    mcwave::Track track(ring.data(), 1024, layout);
    // A new ring holds silence in the sound's own form, and a played frame is silence again.
    std::vector<uint8_t> silence(r.frame.size(), 0);
    if (!r.isSigned) silence[r.bits == 8 || r.bigEndian ? 0 : 1] = 0x80;
    EXPECT_TRUE(std::equal(silence.begin(), silence.end(), ring.begin())) << r.what;
    std::memcpy(ring.data(), r.frame.data(), r.frame.size());
    std::vector<mcwave::Note> notes;
    track.start(0, notes);
    int32_t acc[4] = {};
    ASSERT_EQ(track.mix(acc, 2, 0, notes), 2);
    EXPECT_EQ(acc[0], r.value) << r.what;
    EXPECT_EQ(acc[1], r.value) << r.what << ": mono on both sides";
    EXPECT_EQ(acc[2], 0) << r.what << ": silence after it";
    EXPECT_TRUE(std::equal(silence.begin(), silence.end(), ring.begin())) << r.what << ": cleared once played";
  }
}

// ---- Playback and notifications --------------------------------------------------------

// The MP3 player's way of feeding a sound: kind-3 triggers a quarter of the ring apart (the
// last at the ring's end), refills of the quarter just heard on each 0x4204, and a kind-1
// trigger moved along to where the written data ends.
struct QuarterWriter {
  McWaveSound sound = nullptr;
  McWaveTrack track = nullptr;
  Bytes data;
  uint32_t ring = 0, segment = 0, frameBytes = 4;
  uint64_t pushed = 0;
  uint32_t played = 0, endMark = 0;
  bool started = false, stopped = false;
  int lockFailures = 0;

  // On the loop thread.
  void write() {
    const uint64_t room = (uint64_t{played} + 4) * segment - pushed - frameBytes;
    uint64_t amount = std::min<uint64_t>(room, data.size() - pushed);
    if (amount == 0) return;
    auto put = [&](uint32_t offset, uint64_t length) {
      void *p = McWaveTrack_tryLock(track, offset, static_cast<uint32_t>(length));
      if (!p) {
        ++lockFailures;
        return false;
      }
      std::memcpy(p, data.data() + pushed, length);
      McWaveTrack_unlock(track);
      pushed += length;
      return true;
    };
    const auto offset = static_cast<uint32_t>(pushed % ring);
    if (offset + amount > ring) {
      const uint64_t first = ring - offset;
      if (!put(offset, first)) return;
      amount -= first;
    }
    if (amount && !put(static_cast<uint32_t>(pushed % ring), amount)) return;
    const auto end = static_cast<uint32_t>(pushed % ring);
    if (end != endMark) {
      if (endMark) McWaveSound_removeTrigger(sound, endMark);
      McWaveSound_addTrigger(sound, MC_WAVE_TRIGGER_STOP, end, 0);
      endMark = end;
    }
    if (!started && pushed > ring / 2) {
      started = true;
      McWaveTrack_start(track);
    }
    if (stopped) {
      stopped = false;
      McWaveTrack_start(track);
    }
  }
  void onNotice(const Heard &h) {
    if (h.code == MC_WAVE_MSG_DATA) {
      ++played;
      write();
    } else if (h.code == MC_WAVE_MSG_STOP) {
      stopped = true;
      write();
    }
  }
};

TEST_F(WaveTest, QuarterTriggersFeedTheRingAndTheOutputIsTheWrittenPcm) {
  Listener &l = listener();
  QuarterWriter w;
  l.react = [&](const Heard &h) { w.onNotice(h); };
  // 2^17 bytes: 743 ms of 16-bit stereo (a refill has over half a second before playback
  // would reach the stop mark); 2.6 s of data end inside the fourth pass.
  w.sound = open(kCd, 17, &l);
  ASSERT_NE(w.sound, nullptr);
  w.track = trackOf(w.sound);
  w.ring = static_cast<uint32_t>(info(w.sound).ringSize);
  w.segment = w.ring / 4;
  w.data = pcm16(noise(114660, 7));
  for (uint32_t k = 1; k <= 4; ++k) EXPECT_EQ(McWaveSound_addTrigger(w.sound, MC_WAVE_TRIGGER_DATA, k * w.segment, 0), k * w.segment + 1u);
  EXPECT_EQ(McWaveSound_addTrigger(w.sound, MC_WAVE_TRIGGER_WRAP, w.ring, 0), 0u) << "a duplicate of the last quarter";
  EXPECT_EQ(McWaveSound_addTrigger(w.sound, MC_WAVE_TRIGGER_WRAP, w.segment / 2, 77), w.segment / 2 + 1u);
  loop_->call([&] { w.write(); });
  ASSERT_TRUE(w.started);
  ASSERT_TRUE(l.waitFor(MC_WAVE_MSG_STOP));
  loop_->call([] {});  // the handler's refill (nothing left) is done

  const auto notices = l.all();
  const uint32_t end = static_cast<uint32_t>(w.data.size() % w.ring);
  const size_t quarters = w.data.size() / w.segment;
  std::vector<Heard> expected{{MC_WAVE_MSG_START, 0, 0}};
  for (uint64_t at = w.segment / 2; at < w.data.size(); at += w.segment / 2) {
    const uint32_t position = at % w.ring ? static_cast<uint32_t>(at % w.ring) : w.ring;
    if (position == w.segment / 2) expected.push_back({MC_WAVE_MSG_WRAP, position, 77});
    if (position % w.segment == 0) expected.push_back({MC_WAVE_MSG_DATA, position, 0});
  }
  expected.push_back({MC_WAVE_MSG_STOP, end, 0});
  ASSERT_EQ(notices.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(notices[i].code, expected[i].code) << i;
    EXPECT_EQ(notices[i].p1, expected[i].p1) << i;
    EXPECT_EQ(notices[i].p2, expected[i].p2) << i;
  }
  EXPECT_EQ(l.count(MC_WAVE_MSG_DATA), quarters);
  EXPECT_EQ(w.lockFailures, 0);
  EXPECT_EQ(info(w.sound).position, end);
  EXPECT_EQ(info(w.sound).state, static_cast<uintptr_t>(MC_WAVE_STATE_STOPPED));
  // Every byte played was cleared: a writer falling behind is heard as silence.
  const auto *ring = static_cast<const uint8_t *>(McWaveTrack_tryLock(w.track, 0, w.ring));
  ASSERT_NE(ring, nullptr);
  EXPECT_TRUE(std::all_of(ring, ring + w.ring, [](uint8_t b) { return b == 0; }));
  McWaveTrack_unlock(w.track);

  // Sample for sample (silence the device played while it waited is not the sound's).
  std::vector<int16_t> written(w.data.size() / 2);
  std::memcpy(written.data(), w.data.data(), w.data.size());
  EXPECT_TRUE(heardFrames(played()) == written);
}

TEST_F(WaveTest, VolumeScalesTheSamplesAndClipsAtTheSixteenBitLimits) {
  Listener &l = listener();
  McWaveSound s = open(kCd, 16, &l);
  ASSERT_NE(s, nullptr);
  const std::vector<int16_t> samples = noise(8000, 3);
  const Bytes data = pcm16(samples);
  // Each row: the call's volume and relative flag, and the volume that results.
  struct Row {
    int volume, relative, effective;
  };
  std::vector<int16_t> expected;
  for (const Row &r : {Row{100, 0, 100}, Row{50, 0, 50}, Row{200, 0, 200}, Row{500, 0, 400}, Row{-150, 1, 250}}) {
    ASSERT_EQ(McWaveTrack_setVolume(trackOf(s), 3, r.relative, r.volume), 0);
    ASSERT_EQ(McWaveTrack_seek(trackOf(s), 0, 0), 0);
    McWaveSound_removeTrigger(s, static_cast<uint32_t>(data.size()));
    playOnce(s, l, data);
    for (int16_t v : samples) {
      expected.push_back(static_cast<int16_t>(std::clamp<int64_t>((int64_t{v} * r.effective * 65536 / 100) >> 16, -32768, 32767)));
    }
  }
  const std::vector<int16_t> heard = heardFrames(played());
  ASSERT_EQ(heard.size(), expected.size());
  EXPECT_TRUE(heard == expected);
  EXPECT_TRUE(std::find(heard.begin(), heard.end(), 32767) != heard.end()) << "200 reaches the limit";
}

TEST_F(WaveTest, StopIsConfirmedAndCloseIsTheLastNotificationAlsoFromTheHandler) {
  Listener &a = listener();
  McWaveSound first = open(kCd, 16, &a);
  ASSERT_NE(first, nullptr);
  write(first, 0, pcm16(noise(4000, 1)));
  ASSERT_EQ(McWaveTrack_start(trackOf(first)), 0);
  ASSERT_TRUE(a.waitFor(MC_WAVE_MSG_START));
  EXPECT_EQ(info(first).state, static_cast<uintptr_t>(MC_WAVE_STATE_PLAYING));
  ASSERT_EQ(McWaveTrack_stop(trackOf(first)), 0);
  ASSERT_TRUE(a.waitFor(MC_WAVE_MSG_STOP));
  EXPECT_EQ(info(first).state, static_cast<uintptr_t>(MC_WAVE_STATE_STOPPED));
  EXPECT_EQ(a.all().back().p1, info(first).position);
  EXPECT_EQ(McWaveSound_close(first), 0);
  ASSERT_TRUE(a.waitFor(MC_WAVE_MSG_CLOSED));

  // Closed from its own handler at the first quarter: 0x4205 ends it, with nothing after.
  Listener &b = listener();
  McWaveSound second = open(kCd, 14, &b);
  ASSERT_NE(second, nullptr);
  const uint32_t ring = static_cast<uint32_t>(info(second).ringSize);
  for (uint32_t k = 1; k <= 4; ++k) McWaveSound_addTrigger(second, MC_WAVE_TRIGGER_DATA, k * ring / 4, 0);
  std::atomic<int> closes{0};
  b.react = [&](const Heard &h) {
    if (h.code == MC_WAVE_MSG_DATA && closes++ == 0) {
      EXPECT_EQ(McWaveSound_close(second), 0);
    }
  };
  ASSERT_EQ(McWaveTrack_start(trackOf(second)), 0);
  ASSERT_TRUE(b.waitFor(MC_WAVE_MSG_CLOSED));
  // Another sound played to its end afterwards: anything still due for the closed one would
  // have come by then.
  Listener &c = listener();
  McWaveSound third = open(kCd, 16, &c);
  playOnce(third, c, pcm16(noise(4410, 2)));
  const auto heard = b.all();
  EXPECT_EQ(heard.back().code, MC_WAVE_MSG_CLOSED);
  EXPECT_EQ(b.count(MC_WAVE_MSG_CLOSED), 1u);
  EXPECT_EQ(McWaveSound_close(second), -1);
  for (const auto &l : {a.all(), c.all()}) {
    for (size_t i = 1; i < l.size(); ++i) EXPECT_NE(l[i - 1].code, MC_WAVE_MSG_CLOSED);
  }
}

TEST_F(WaveTest, TryLockIsBusyOnTheReadRegionAndOtherLocksAndLockWaits) {
  McWaveSound s = open(kCd, 18, nullptr);
  ASSERT_NE(s, nullptr);
  const McWaveTrack t = trackOf(s);
  const uint32_t ring = static_cast<uint32_t>(info(s).ringSize);
  // Stopped: any region is free, once.
  ASSERT_NE(McWaveTrack_tryLock(t, 0, 4096), nullptr);
  EXPECT_EQ(McWaveTrack_tryLock(t, 4000, 200), nullptr) << "overlaps the first lock";
  EXPECT_EQ(McWaveTrack_unlock(t), 0);

  ASSERT_EQ(McWaveTrack_start(t), 0);
  // What the mixer reads next is busy; the far side of the ring is not.
  const uint32_t at = static_cast<uint32_t>(info(s).position) & ~3u;
  EXPECT_EQ(McWaveTrack_tryLock(t, at, 16384), nullptr);
  const uint32_t far = (at + ring / 2) % ring & ~3u;
  ASSERT_NE(McWaveTrack_tryLock(t, far, 8192), nullptr);
  EXPECT_EQ(McWaveTrack_tryLock(t, far + 4096, 8192), nullptr) << "overlaps another lock";

  std::atomic<bool> entered{false}, returned{false};
  std::atomic<void *> got{nullptr};
  std::thread waiter([&] {
    entered = true;
    got = McWaveTrack_lock(t, far + 4096, 8192);
    returned = true;
  });
  while (!entered) std::this_thread::yield();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned) << "lock waits while the region is locked";
  EXPECT_EQ(McWaveTrack_unlock(t), 0);
  waiter.join();
  EXPECT_NE(got.load(), nullptr);
  EXPECT_EQ(McWaveTrack_unlockNext(t), 0);
  EXPECT_EQ(McWaveTrack_unlock(t), -1) << "unlockNext released them all";
}

// A tone whose left and right are a sine and a cosine: every frame's magnitude is the gain
// times the amplitude, whatever the phase.
std::vector<int16_t> quadratureTone(size_t frames, double freq, double amplitude) {
  std::vector<int16_t> s(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const double a = 2 * M_PI * freq * static_cast<double>(i) / 44100.0;
    s[2 * i] = static_cast<int16_t>(std::lround(amplitude * std::sin(a)));
    s[2 * i + 1] = static_cast<int16_t>(std::lround(amplitude * std::cos(a)));
  }
  return s;
}

TEST_F(WaveTest, FadesInAndOutOverTheirDurationAndAStopWaitsForTheFadeOut) {
  Listener &l = listener();
  McWaveSound s = open(kCd, 18, &l);
  ASSERT_NE(s, nullptr);
  const McWaveTrack t = trackOf(s);
  constexpr double kAmplitude = 10000;
  const Bytes data = pcm16(quadratureTone(44100 * 12 / 10, 1000, kAmplitude));
  write(s, 0, data);
  ASSERT_NE(McWaveSound_addTrigger(s, MC_WAVE_TRIGGER_STOP, static_cast<uint32_t>(data.size()), 0), 0u);
  // At 0.6 s: a 200 ms fade-out to 0, and a stop at once that waits for its end.
  ASSERT_NE(McWaveSound_addTrigger(s, MC_WAVE_TRIGGER_DATA, 44100 * 6 / 10 * 4, 0), 0u);
  l.react = [&](const Heard &h) {
    if (h.code != MC_WAVE_MSG_DATA) return;
    EXPECT_EQ(McWaveTrack_fade(t, 3, 0, 0, 200, 2), 0);
    EXPECT_EQ(McWaveTrack_stop(t), 0);
  };
  ASSERT_EQ(McWaveTrack_fade(t, 3, 0, 0, 200, 1), 0);  // from 0 up to the track's 100
  ASSERT_EQ(McWaveTrack_start(t), 0);
  ASSERT_TRUE(l.waitFor(MC_WAVE_MSG_STOP));
  EXPECT_LT(l.all().back().p1, data.size()) << "stopped by the fade-out's end, before the data's end";

  const std::vector<int16_t> heard = heardFrames(played());
  std::vector<double> gain(heard.size() / 2);
  for (size_t i = 0; i < gain.size(); ++i) gain[i] = std::hypot(heard[2 * i], heard[2 * i + 1]) / kAmplitude;
  auto firstFrom = [&](size_t from, const std::function<bool(double)> &test) {
    for (size_t i = from; i < gain.size(); ++i) {
      if (test(gain[i])) return i;
    }
    return gain.size();
  };
  const auto ms = [](size_t frames) { return static_cast<double>(frames) * 1000.0 / 44100.0; };
  // 10 % to 90 % of a linear 200 ms ramp: 160 ms, each way.
  const size_t up10 = firstFrom(0, [](double g) { return g >= 0.1; });
  const size_t up90 = firstFrom(up10, [](double g) { return g >= 0.9; });
  const size_t full = firstFrom(up90, [](double g) { return g >= 0.995; });
  const size_t down90 = firstFrom(full, [](double g) { return g <= 0.9; });
  const size_t down10 = firstFrom(down90, [](double g) { return g <= 0.1; });
  ASSERT_LT(down10, gain.size());
  EXPECT_NEAR(ms(up90 - up10), 160, 20);
  EXPECT_NEAR(ms(down10 - down90), 160, 20);
  EXPECT_GT(ms(down90 - up90), 300) << "a plateau at full level between the fades";
  EXPECT_NEAR(ms(gain.size() - down10), 20, 20) << "nothing after the fade-out's end";
}

TEST_F(WaveTest, SoundsOfDifferentFormatsMixIntoTheirOwnTones) {
  Listener &a = listener();
  Listener &b = listener();
  // 8-bit unsigned mono at 11025 Hz, 440 Hz; 16-bit signed big-endian stereo at 48000 Hz, 1 kHz.
  // The first is opened in another format and set to its own before anything is written.
  McWaveSound low = open(kCd, 14, &a);
  McWaveSound high = open(format(48000, 2, 16, true, true), 18, &b);
  ASSERT_NE(low, nullptr);
  ASSERT_NE(high, nullptr);
  const McWaveFormat lowFormat = format(11025, 1, 8, false, false);
  ASSERT_EQ(McWaveSound_setFormat(low, &lowFormat), 0);
  EXPECT_EQ(info(low).rate, 11025u);
  EXPECT_EQ(info(low).channels, 1u);
  EXPECT_EQ(info(low).bits, 8u);
  EXPECT_EQ(info(low).ringSize, 16384u);
  Bytes lowData, highData;
  for (int i = 0; i < 11025; ++i) lowData.push_back(static_cast<uint8_t>(128 + std::lround(60 * std::sin(2 * M_PI * 440.0 * i / 11025))));
  for (int i = 0; i < 48000; ++i) {
    const auto v = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 1000.0 * i / 48000)));
    for (int c = 0; c < 2; ++c) {
      highData.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
      highData.push_back(static_cast<uint8_t>(v & 0xFF));
    }
  }
  write(low, 0, lowData);
  write(high, 0, highData);
  ASSERT_NE(McWaveSound_addTrigger(low, MC_WAVE_TRIGGER_STOP, static_cast<uint32_t>(lowData.size()), 0), 0u);
  ASSERT_NE(McWaveSound_addTrigger(high, MC_WAVE_TRIGGER_STOP, static_cast<uint32_t>(highData.size()), 0), 0u);
  ASSERT_EQ(McWaveTrack_start(trackOf(low)), 0);
  ASSERT_EQ(McWaveTrack_start(trackOf(high)), 0);
  ASSERT_TRUE(a.waitFor(MC_WAVE_MSG_STOP));
  ASSERT_TRUE(b.waitFor(MC_WAVE_MSG_STOP));

  const json bursts = check("--threshold -40 --gap 0.3");
  ASSERT_EQ(bursts["onsets"].size(), 1u) << bursts.dump();
  ASSERT_EQ(bursts["offsets"].size(), 1u) << bursts.dump();
  const double onset = bursts["onsets"][0].get<double>();
  EXPECT_NEAR(bursts["offsets"][0].get<double>() - onset, 1.0, 0.05) << "each lasts its one second";
  const json r = check("--start " + std::to_string(onset + 0.2) + " --end " + std::to_string(onset + 0.8) +
                       " --window 0.6 --peaks 2");
  ASSERT_EQ(r["windows"].size(), 1u);
  std::vector<double> peaks;
  for (const json &p : r["windows"][0]["peaks"]) peaks.push_back(p[0].get<double>());
  std::sort(peaks.begin(), peaks.end());
  ASSERT_EQ(peaks.size(), 2u) << r.dump();
  EXPECT_NEAR(peaks[0], 440, 3);
  EXPECT_NEAR(peaks[1], 1000, 3);
}

// Without a device the clock paces playback; the service comes up again in the same process,
// and a finalise closes what is open with each sound's last notification.
TEST_F(WaveTest, WithoutADeviceTriggersFireAtTheClocksPaceAndTheServiceComesUpAgain) {
  ASSERT_EQ(McWave_finalize(), 0);
  EXPECT_EQ(McWave_finalize(), -1);
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  ASSERT_EQ(McWave_initialize(), 0);
  EXPECT_EQ(McWave_initialize(), -1);
  EXPECT_EQ(McWaveMixer_start(McWaveMixer_open(0), &kCd), -1) << "nothing to play on";

  Listener &l = listener();
  std::mutex m;
  std::vector<std::chrono::steady_clock::time_point> when;
  l.react = [&](const Heard &h) {
    if (h.code != MC_WAVE_MSG_DATA) return;
    std::lock_guard<std::mutex> g(m);
    when.push_back(std::chrono::steady_clock::now());
  };
  McWaveSound s = open(kCd, 16, &l);  // 65536 bytes: 371.5 ms a pass
  ASSERT_NE(s, nullptr);
  const uint32_t ring = static_cast<uint32_t>(info(s).ringSize);
  ASSERT_NE(McWaveSound_addTrigger(s, MC_WAVE_TRIGGER_DATA, ring / 2, 0), 0u);
  ASSERT_NE(McWaveSound_addTrigger(s, MC_WAVE_TRIGGER_DATA, ring, 0), 0u);
  ASSERT_EQ(McWaveTrack_start(trackOf(s)), 0);
  ASSERT_TRUE(l.waitFor(MC_WAVE_MSG_DATA, 9));
  {
    std::lock_guard<std::mutex> g(m);
    const double average = std::chrono::duration<double, std::milli>(when[8] - when[0]).count() / 8;
    EXPECT_NEAR(average, 185.8, 25) << "half a pass between notifications";
  }
  ASSERT_EQ(McWave_finalize(), 0);
  EXPECT_TRUE(l.waitFor(MC_WAVE_MSG_CLOSED));
  EXPECT_EQ(McWaveSound_getInfo(s, nullptr), -1);

  // Up again with the disk device.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  ASSERT_EQ(McWave_initialize(), 0);
  Listener &again = listener();
  McWaveSound t = open(kCd, 16, &again);
  ASSERT_NE(t, nullptr);
  playOnce(t, again, pcm16(noise(4410, 5)));
  EXPECT_EQ(heardFrames(played()), noise(4410, 5));
}

// Over 15 s of the quarter-fed pattern, what the device has written when a notification
// arrives, and the play position read then, stay within 80 ms of the audio they name.
// The device plays 10 ms every 11 ms, nine tenths of the clock's pace, so positions or
// notifications taken from the clock instead of the device would be 80 ms off within a second
// (at the device's own pace of 10 ms every 10 ms that takes about six seconds): 15 s of sound
// show any drift. The ring of 32768 frames gives a notification every 186 ms.
TEST_F(WaveTest, PlayPositionsFollowADeviceSlowerThanTheClock) {
  ASSERT_EQ(McWave_finalize(), 0);
  setenv("SDL_DISKAUDIODELAY", "11", 1);
  ASSERT_EQ(McWave_initialize(), 0);
  constexpr size_t kFrames = 44100 * 15;
  std::vector<int16_t> samples(kFrames * 2);
  for (size_t i = 0; i < kFrames; ++i) {  // each frame names itself
    samples[2 * i] = static_cast<int16_t>(1 + i % 30000);
    samples[2 * i + 1] = static_cast<int16_t>(1 + i / 30000);
  }
  Listener &l = listener();
  QuarterWriter w;
  struct Sample {
    uint64_t triggerFrame;   // the ring's frame the notification names, counted from the start
    long deviceFrames;       // what the device had written then
    uint64_t positionFrame;  // the play position read then, counted from the start
  };
  std::vector<Sample> seen;
  l.react = [&](const Heard &h) {
    if (h.code == MC_WAVE_MSG_DATA) {
      const uint64_t frame = uint64_t{w.played + 1} * w.segment / 4;
      const uint64_t ringFrames = w.ring / 4;
      const uint64_t inRing = info(w.sound).position / 4;
      // The pass the position is in: the one that puts it nearest the trigger's frame.
      const uint64_t base = frame - frame % ringFrames;
      uint64_t position = base + inRing;
      if (position > frame + ringFrames / 2) position -= ringFrames;
      if (position + ringFrames / 2 < frame) position += ringFrames;
      seen.push_back({frame, fileFrames(), position});
    }
    w.onNotice(h);
  };
  w.sound = open(kCd, 17, &l);
  ASSERT_NE(w.sound, nullptr);
  w.track = trackOf(w.sound);
  w.ring = static_cast<uint32_t>(info(w.sound).ringSize);
  w.segment = w.ring / 4;
  w.data = pcm16(samples);
  for (uint32_t k = 1; k <= 4; ++k) ASSERT_NE(McWaveSound_addTrigger(w.sound, MC_WAVE_TRIGGER_DATA, k * w.segment, 0), 0u);
  loop_->call([&] { w.write(); });
  ASSERT_TRUE(l.waitFor(MC_WAVE_MSG_STOP, 1, 120s));
  loop_->call([] {});
  EXPECT_EQ(w.lockFailures, 0);

  // Where each frame of the sound landed in the device's output.
  const Bytes file = played();
  std::vector<long> landed(kFrames, -1);
  for (size_t at = 0; at + 4 <= file.size(); at += 4) {
    int16_t left, right;
    std::memcpy(&left, &file[at], 2);
    std::memcpy(&right, &file[at + 2], 2);
    if (left <= 0 || right <= 0) continue;
    const size_t frame = static_cast<size_t>(right - 1) * 30000 + static_cast<size_t>(left - 1);
    if (frame < kFrames) landed[frame] = static_cast<long>(at / 4);
  }
  ASSERT_GT(seen.size(), 70u);
  // The position is read with the file's size, so it must always match. A notification is
  // measured when its handler runs: a loop thread held up under load only makes it later, so
  // none may come early and nearly all must come within 80 ms.
  constexpr long kLimit = 44100 * 80 / 1000;
  long worstPosition = 0, earliest = 0;
  size_t late = 0;
  for (const Sample &s : seen) {
    ASSERT_LT(s.positionFrame, kFrames);
    ASSERT_GE(landed[s.triggerFrame - 1], 0);
    ASSERT_GE(landed[s.positionFrame], 0);
    const long trigger = s.deviceFrames - (landed[s.triggerFrame - 1] + 1);
    earliest = std::min(earliest, trigger);
    if (trigger > kLimit) ++late;
    worstPosition = std::max(worstPosition, std::abs(s.deviceFrames - landed[s.positionFrame]));
  }
  EXPECT_LT(worstPosition, kLimit) << worstPosition * 1000 / 44100 << " ms between the play position and the audio";
  EXPECT_GT(earliest, -kLimit) << earliest * 1000 / 44100 << " ms: a notification before its audio";
  EXPECT_LE(late, seen.size() / 10) << "notifications more than 80 ms after their audio";
}

}  // namespace
