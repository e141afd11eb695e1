// The sound calls through the porting forwarders, on SDL's real audio drivers: "disk" writes
// what the device plays to a file (and reads capture from one), "dummy" plays nowhere. What
// was played is checked with tools/audio_check.py (FFT peaks, levels, bursts).
#include "audio_check_run.h"
#include "tavrix_porting.h"
#include "wbx_logfile.h"
#include "wbx_sound.h"
#include "wbx_system.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using nlohmann::json;

namespace {

Bytes readBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits (generously) until `done` holds.
bool waitUntil(const std::function<bool()> &done, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Counts completions of pushes (the low four bits of the user value carry a tag).
struct alignas(16) Completions {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<uintptr_t> users;

  static void done(uintptr_t user) {
    auto *self = reinterpret_cast<Completions *>(user & ~uintptr_t{0xF});
    std::lock_guard<std::mutex> guard(self->lock);
    self->users.push_back(user & 0xF);
    self->arrived.notify_all();
  }
  size_t count() {
    std::lock_guard<std::mutex> guard(lock);
    return users.size();
  }
};

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "wbx-sound-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    out_ = dir_ + "/out.raw";
    tavrix_porting_resetOps();
    WbxSound_install();
    useDisk(2);  // five times real time
  }
  void TearDown() override {
    WbxSound_voiceClose();
    tavrix_porting_audio_mixer_exit();
    tavrix_porting_mic_exit();
    WbxLogfile_setDebuggerOutput(2);
    for (const char *name : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "SDL_DISKAUDIOFILEIN", "SDL_DISKAUDIODELAY"}) {
      unsetenv(name);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The disk driver into out_; delayMs per device buffer (-1: real time).
  void useDisk(int delayMs) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out_.c_str(), 1);
    if (delayMs >= 0)
      setenv("SDL_DISKAUDIODELAY", std::to_string(delayMs).c_str(), 1);
    else
      unsetenv("SDL_DISKAUDIODELAY");
  }

  // A sine tone made by sox: raw PCM, 16-bit signed or 8-bit unsigned.
  Bytes tone(int rate, int channels, int bits, double freq, double seconds, double volume) {
    return sox(rate, channels, bits, seconds, "sine " + std::to_string(freq), volume);
  }
  // White noise (no two stretches alike) in the same forms.
  Bytes noise(int rate, int channels, int bits, double seconds) {
    return sox(rate, channels, bits, seconds, "whitenoise", 0.5);
  }
  Bytes sox(int rate, int channels, int bits, double seconds, const std::string &what, double volume) {
    const std::string file = dir_ + "/sox-" + std::to_string(toneCount_++) + ".raw";
    std::ostringstream cmd;
    cmd << "sox -R -D -n -r " << rate << " -c " << channels << " -b " << bits << " -e "
        << (bits == 8 ? "unsigned" : "signed") << " -t raw " << file << " synth " << seconds << " " << what
        << " vol " << volume << " 2>&1";
    EXPECT_EQ(std::system(cmd.str().c_str()), 0) << cmd.str();
    return readBytes(file);
  }

  // Initialises the mixers, opens and starts entry `index` at a format: its handle.
  int startMixer(int index, int rate, int channels, int bits) {
    if (tavrix_porting_audio_mixer_get_num() == 0) {
      EXPECT_EQ(tavrix_porting_audio_mixer_init(), 1);
    }
    const int handle = tavrix_porting_audio_mixer_open(index, 0);
    EXPECT_EQ(handle, index + 1);
    WbxSoundFormat f{0, static_cast<uint32_t>(rate), static_cast<uint16_t>(channels), static_cast<uint16_t>(bits)};
    EXPECT_EQ(tavrix_porting_audio_mixer_ioctl(handle, WBX_MIXER_SET_FORMAT, &f), 0);
    EXPECT_EQ(tavrix_porting_audio_mixer_ioctl(handle, WBX_MIXER_START, nullptr), 0);
    return handle;
  }

  static int push(int handle, const Bytes &data, Completions *done = nullptr, uintptr_t tag = 0) {
    TavrixMixerPush p{reinterpret_cast<uintptr_t>(done) | tag, done ? &Completions::done : nullptr, data.data(),
                      data.size()};
    return tavrix_porting_audio_mixer_push(handle, &p);
  }

  // Waits until the mixer has played all it holds.
  static bool drained(int handle) {
    return waitUntil([&] { return WbxSound_mixerPending(handle) <= 0; });
  }
  static bool voiceDrained() {
    return waitUntil([&] { return WbxSound_voiceDelay() <= 441; });
  }

  // Ends the output (the file is complete then) and runs audio_check.py over it.
  json played(const std::string &args) {
    WbxSound_voiceClose();
    tavrix_porting_audio_mixer_exit();
    return runAudioCheck(out_, args);
  }

  std::string dir_;
  std::string out_;
  int toneCount_ = 0;
};

// The window of a report (windows of `size` seconds) that holds `at` seconds.
const json &windowAt(const json &report, double at, double size) {
  static const json none = json::object({{"start", 0}, {"rms_db", -200}, {"freq", 0}, {"peaks", json::array()}});
  for (const json &w : report["windows"]) {
    if (w["start"].get<double>() <= at && at < w["start"].get<double>() + size) return w;
  }
  return none;
}

// Leaves the device some silence to play between two bursts.
void gap() { std::this_thread::sleep_for(100ms); }

// ---- Tables and bad input -------------------------------------------------------------------

TEST_F(SoundTest, MixerTableOpensEachEntryOnceAndKeepsTheSpecifiedMasks) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  EXPECT_EQ(tavrix_porting_audio_mixer_get_num(), 0);  // no table yet
  ASSERT_EQ(tavrix_porting_audio_mixer_init(), 1);
  EXPECT_EQ(tavrix_porting_audio_mixer_get_num(), 4);
  int info[3] = {};
  ASSERT_EQ(tavrix_porting_audio_mixer_get_info(3, info), 0);
  EXPECT_EQ(info[0], 2);
  EXPECT_EQ(info[1], 0x3F);  // every rate
  EXPECT_EQ(info[2], 3);     // 8 and 16 bits

  EXPECT_EQ(tavrix_porting_audio_mixer_open(0, 0), 1);
  EXPECT_EQ(tavrix_porting_audio_mixer_open(0, 0), 0);

  struct Row {
    uint32_t rate;
    uint16_t bits;
    int rateMask;
    int bitsMask;
  };
  for (const Row &r : {Row{48000, 16, WBX_RATE_44100, 2}, Row{8000, 8, WBX_RATE_8000, 1}, Row{22050, 16, WBX_RATE_22050, 2},
                       Row{96000, 8, WBX_RATE_44100, 1}}) {
    SCOPED_TRACE(r.rate);
    WbxSoundFormat f{0, r.rate, 1, r.bits};
    ASSERT_EQ(tavrix_porting_audio_mixer_ioctl(1, WBX_MIXER_SET_FORMAT, &f), 0);
    ASSERT_EQ(tavrix_porting_audio_mixer_get_info(0, info), 0);
    EXPECT_EQ(info[0], 2);  // the channel count reported stays
    EXPECT_EQ(info[1], r.rateMask);
    EXPECT_EQ(info[2], r.bitsMask);
  }
  EXPECT_EQ(tavrix_porting_audio_mixer_close(1), 1);
  EXPECT_EQ(tavrix_porting_audio_mixer_open(0, 0), 1);  // closed entries open again
}

TEST_F(SoundTest, BadArgumentsAreRefusedWithoutSideEffects) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(tavrix_porting_audio_mixer_init(), 1);
  const int h = startMixer(0, 44100, 2, 16);
  int info[3] = {7, 7, 7};
  const uint8_t data[8] = {};
  const TavrixMixerPush nullData{0, nullptr, nullptr, 8};
  const TavrixMixerPush good{0, nullptr, data, sizeof data};
  WbxSoundFormat f{};
  struct Row {
    const char *what;
    std::function<int()> call;
    int expected;
  };
  const std::vector<Row> rows = {
      {"info of index 4", [&] { return tavrix_porting_audio_mixer_get_info(4, info); }, -1},
      {"info of index -1", [&] { return tavrix_porting_audio_mixer_get_info(-1, info); }, -1},
      {"info into null", [&] { return tavrix_porting_audio_mixer_get_info(0, nullptr); }, -1},
      {"open index 4", [&] { return tavrix_porting_audio_mixer_open(4, 0); }, 0},
      {"push null request", [&] { return tavrix_porting_audio_mixer_push(h, nullptr); }, -1},
      {"push null data", [&] { return tavrix_porting_audio_mixer_push(h, &nullData); }, -1},
      {"push handle 0", [&] { return tavrix_porting_audio_mixer_push(0, &good); }, -1},
      {"push handle 5", [&] { return tavrix_porting_audio_mixer_push(5, &good); }, -1},
      {"push to an entry not running", [&] { return tavrix_porting_audio_mixer_push(2, &good); }, -1},
      {"ioctl handle 0", [&] { return tavrix_porting_audio_mixer_ioctl(0, WBX_MIXER_START, nullptr); }, -1},
      {"start a closed entry", [&] { return tavrix_porting_audio_mixer_ioctl(3, WBX_MIXER_START, nullptr); }, -1},
      {"format null", [&] { return tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_SET_FORMAT, nullptr); }, -1},
      {"rate 0", [&] { f = {0, 0, 2, 16}; return tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_SET_FORMAT, &f); }, -1},
      {"rate 192001", [&] { f = {0, 192001, 2, 16}; return tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_SET_FORMAT, &f); }, -1},
      {"3 channels", [&] { f = {0, 8000, 3, 16}; return tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_SET_FORMAT, &f); }, -1},
      {"24 bits", [&] { f = {0, 8000, 2, 24}; return tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_SET_FORMAT, &f); }, -1},
      {"unknown op", [&] { return tavrix_porting_audio_mixer_ioctl(h, 99, nullptr); }, 0},
      {"mic info before init", [&] { return tavrix_porting_mic_get_info(0, info); }, -1},
      {"mic read null", [&] { return tavrix_porting_mic_read(1, nullptr, 10); }, 0},
      {"mic read length 0", [&] { return tavrix_porting_mic_read(1, info, 0); }, 0},
      {"mic read length -1", [&] { return tavrix_porting_mic_read(1, info, -1); }, 0},
      {"mic open without table", [&] { return tavrix_porting_mic_open(0); }, 0},
      {"voice write null", [&] { return WbxSound_voiceWrite(nullptr, 4); }, -1},
      {"voice write not open", [&] { return WbxSound_voiceWrite(data, 2); }, -1},
  };
  for (const Row &r : rows) EXPECT_EQ(r.call(), r.expected) << r.what;
  // A refused format left the entry as it was: 44100 Hz, 16 bits.
  ASSERT_EQ(tavrix_porting_audio_mixer_get_info(0, info), 0);
  EXPECT_EQ(info[1], WBX_RATE_44100);
  EXPECT_EQ(info[2], 2);
  EXPECT_EQ(WbxSound_mixerPending(h), 0);  // nothing was written
}

// ---- Output ---------------------------------------------------------------------------------

// A push three times the ring's size waits for room, reaches the output whole and in order,
// and completes once.
TEST_F(SoundTest, ALongPushReachesTheOutputByteForByteWithOneCompletion) {
  const int h = startMixer(0, 44100, 2, 16);
  const size_t frames = 0x180000 / 4;
  Bytes data(frames * 4);
  for (size_t i = 0; i < frames; ++i) {
    const int16_t left = static_cast<int16_t>(1 + (i * 37) % 30000);
    const int16_t right = static_cast<int16_t>(-1 - static_cast<int>((i * 53) % 30000));
    std::memcpy(&data[i * 4], &left, 2);
    std::memcpy(&data[i * 4 + 2], &right, 2);
  }
  Completions done;
  EXPECT_EQ(push(h, data, &done, 3), 0);
  ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
  ASSERT_TRUE(drained(h));
  tavrix_porting_audio_mixer_exit();
  EXPECT_EQ(done.count(), 1u);
  EXPECT_EQ(done.users.front(), 3u);

  // Drop the silence the device played while it had nothing.
  const Bytes out = readBytes(out_);
  Bytes sound;
  for (size_t i = 0; i + 4 <= out.size(); i += 4) {
    if (out[i] | out[i + 1] | out[i + 2] | out[i + 3]) sound.insert(sound.end(), &out[i], &out[i + 4]);
  }
  ASSERT_EQ(sound.size(), data.size());
  EXPECT_TRUE(sound == data);
}

// Pushes that end inside a sample frame: the part is kept and completed by the next push.
TEST_F(SoundTest, APartialFrameWaitsForTheNextPush) {
  const int h = startMixer(0, 44100, 2, 16);
  Bytes data(4000 * 4);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(1 + i % 251);
  ASSERT_EQ(tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_PAUSE, nullptr), 0);
  Completions done;
  size_t pushes = 0;
  for (size_t at = 0; at < data.size(); at += 7, ++pushes) {
    const Bytes piece(data.begin() + at, data.begin() + std::min(data.size(), at + 7));
    ASSERT_EQ(push(h, piece, &done), 0) << at;
    EXPECT_EQ(WbxSound_mixerPending(h) % 4, 0);  // only whole frames reach the ring
  }
  EXPECT_EQ(WbxSound_mixerPending(h), static_cast<int>(data.size()));
  // Op 8 tells a producer the same through the porting call.
  int queued = -2;
  EXPECT_EQ(tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_QUEUED, &queued), 0);
  EXPECT_EQ(queued, static_cast<int>(data.size()));
  EXPECT_EQ(tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_QUEUED, nullptr), -1);
  ASSERT_EQ(tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_RESUME, nullptr), 0);
  ASSERT_TRUE(drained(h));
  ASSERT_TRUE(waitUntil([&] { return done.count() == pushes; }));
  ASSERT_EQ(tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_STOP, nullptr), 0);
  EXPECT_EQ(tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_QUEUED, &queued), 0);
  EXPECT_EQ(queued, -1) << "not running";
  tavrix_porting_audio_mixer_exit();
  const Bytes out = readBytes(out_);
  Bytes sound;
  for (size_t i = 0; i + 4 <= out.size(); i += 4) {
    if (out[i] | out[i + 1] | out[i + 2] | out[i + 3]) sound.insert(sound.end(), &out[i], &out[i + 4]);
  }
  EXPECT_TRUE(sound == data);
}

// Two mixers at other rates than the device's mix into one output at the right pitches and
// levels.
TEST_F(SoundTest, TwoMixersAtOtherRatesMixAtTheirPitchesAndLevels) {
  const Bytes low = tone(22050, 2, 16, 1000, 1.0, 0.5);
  const Bytes high = tone(48000, 2, 16, 2000, 1.0, 0.25);
  const int a = startMixer(0, 22050, 2, 16);
  const int b = startMixer(1, 48000, 2, 16);
  ASSERT_EQ(push(a, low), 0);
  ASSERT_EQ(push(b, high), 0);
  ASSERT_TRUE(drained(a));
  ASSERT_TRUE(drained(b));
  json report = played("--window 0.25 --peaks 2");
  ASSERT_EQ(report["onsets"].size(), 1u) << report.dump();
  const json &w = windowAt(report, report["onsets"][0].get<double>() + 0.5, 0.25);
  ASSERT_EQ(w["peaks"].size(), 2u) << w.dump();
  const double f1 = w["peaks"][0][0], l1 = w["peaks"][0][1];
  const double f2 = w["peaks"][1][0], l2 = w["peaks"][1][1];
  EXPECT_NEAR(f1, 1000, 5);
  EXPECT_NEAR(f2, 2000, 5);
  EXPECT_NEAR(l1 - l2, 6.02, 0.5);  // half the amplitude
}

// Each format plays at its own pitch and length on both channels: mono is spread to both,
// 8-bit and rates the device does not have are converted.
TEST_F(SoundTest, EachFormatPlaysAtItsOwnPitchAndLength) {
  struct Row {
    int rate, channels, bits;
  };
  for (const Row &r : {Row{48000, 2, 16}, Row{22050, 1, 16}, Row{11025, 1, 8}}) {
    SCOPED_TRACE(std::to_string(r.rate) + " Hz, " + std::to_string(r.channels) + " ch, " + std::to_string(r.bits) + " bits");
    useDisk(2);
    const int h = startMixer(0, r.rate, r.channels, r.bits);
    ASSERT_EQ(push(h, tone(r.rate, r.channels, r.bits, 1000, 1.0, 0.5)), 0);
    ASSERT_TRUE(drained(h));
    tavrix_porting_audio_mixer_exit();
    for (const char *channel : {"left", "right"}) {
      SCOPED_TRACE(channel);
      json report = played(std::string("--window 0.25 --channel ") + channel);
      ASSERT_EQ(report["onsets"].size(), 1u) << report.dump();
      const double onset = report["onsets"][0], offset = report["offsets"][0];
      EXPECT_NEAR(offset - onset, 1.0, 0.02);
      const json &w = windowAt(report, onset + 0.5, 0.25);
      EXPECT_NEAR(w["freq"].get<double>(), 1000, 5);
      EXPECT_NEAR(w["rms_db"].get<double>(), -9.03, 0.5);  // a sine at half scale
    }
    fs::remove(out_);
  }
}

// A mixer that runs dry plays silence, not its ring's old content.
TEST_F(SoundTest, AnUnderrunIsHeardAsSilence) {
  const int h = startMixer(0, 44100, 2, 16);
  const Bytes t = tone(44100, 2, 16, 1000, 0.3, 0.5);
  ASSERT_EQ(push(h, t), 0);
  ASSERT_TRUE(drained(h));
  std::this_thread::sleep_for(300ms);  // the device plays on with nothing
  ASSERT_EQ(push(h, t), 0);
  ASSERT_TRUE(drained(h));
  json report = played("--window 0.05");
  ASSERT_EQ(report["onsets"].size(), 2u) << report.dump();
  const double gapStart = report["offsets"][0], gapEnd = report["onsets"][1];
  ASSERT_GT(gapEnd - gapStart, 0.3);
  for (const json &w : report["windows"]) {
    const double start = w["start"];
    if (start > gapStart + 0.05 && start + 0.05 < gapEnd - 0.05) {
      EXPECT_LT(w["rms_db"].get<double>(), -80) << start;
    }
  }
}

// Volume scales, pause holds what is queued without losing it, clear drops it.
TEST_F(SoundTest, PauseResumeVolumeAndClearAct) {
  const int h = startMixer(0, 44100, 2, 16);
  const Bytes burst = tone(44100, 2, 16, 1000, 0.3, 0.5);
  // 1: volume 50, then 100.
  ASSERT_EQ(tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_VOLUME, reinterpret_cast<void *>(intptr_t{50})), 0);
  ASSERT_EQ(push(h, burst), 0);
  ASSERT_TRUE(drained(h));
  gap();
  ASSERT_EQ(tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_VOLUME, reinterpret_cast<void *>(intptr_t{100})), 0);
  ASSERT_EQ(push(h, burst), 0);
  ASSERT_TRUE(drained(h));
  gap();
  // 2: paused, a 2 kHz tone is queued and not played; clear drops it.
  ASSERT_EQ(tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_PAUSE, nullptr), 0);
  ASSERT_EQ(push(h, tone(44100, 2, 16, 2000, 1.0, 0.5)), 0);
  const int queued = WbxSound_mixerPending(h);
  EXPECT_EQ(queued, 44100 * 4);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(WbxSound_mixerPending(h), queued);
  ASSERT_EQ(tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_CLEAR, nullptr), 0);
  EXPECT_EQ(WbxSound_mixerPending(h), 0);
  // 3: a burst pushed while paused plays whole after resume.
  ASSERT_EQ(push(h, burst), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(WbxSound_mixerPending(h), static_cast<int>(burst.size()));
  ASSERT_EQ(tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_RESUME, nullptr), 0);
  ASSERT_TRUE(drained(h));

  json report = played("--window 0.1 --peaks 2");
  ASSERT_EQ(report["onsets"].size(), 3u) << report.dump();
  std::vector<double> levels;
  for (size_t i = 0; i < 3; ++i) {
    const double onset = report["onsets"][i], offset = report["offsets"][i];
    EXPECT_NEAR(offset - onset, 0.3, 0.02) << i;
    const json &w = windowAt(report, onset + 0.15, 0.1);
    EXPECT_NEAR(w["freq"].get<double>(), 1000, 5) << i;
    for (const json &p : w["peaks"]) EXPECT_FALSE(std::abs(p[0].get<double>() - 2000) < 20 && p[1].get<double>() > -60);
    levels.push_back(w["rms_db"]);
  }
  EXPECT_NEAR(levels[1] - levels[0], 6.02, 0.2);  // volume 50 is half the amplitude
  EXPECT_NEAR(levels[2], levels[1], 0.2);
}

// A push waiting for room ends with -1 as soon as its mixer is stopped or closed.
TEST_F(SoundTest, AStopOrCloseEndsAWaitingPush) {
  for (const int op : {int{WBX_MIXER_STOP}, 0}) {
    SCOPED_TRACE(op ? "stop" : "close");
    const int h = startMixer(0, 44100, 2, 16);
    ASSERT_EQ(tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_PAUSE, nullptr), 0);  // nothing plays
    const Bytes big(WBX_SOUND_RING_BYTES * 2, 1);
    Completions done;
    auto pusher = std::async(std::launch::async, [&] { return push(h, big, &done); });
    ASSERT_TRUE(waitUntil([&] { return WbxSound_mixerPending(h) == WBX_SOUND_RING_BYTES; }));
    EXPECT_EQ(pusher.wait_for(50ms), std::future_status::timeout);  // it waits for room
    if (op) {
      EXPECT_EQ(tavrix_porting_audio_mixer_ioctl(h, op, nullptr), 0);
    } else {
      EXPECT_EQ(tavrix_porting_audio_mixer_close(h), 1);
    }
    ASSERT_EQ(pusher.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(pusher.get(), -1);
    EXPECT_EQ(done.count(), 0u);
    tavrix_porting_audio_mixer_exit();
  }
}

// ---- The decoder voice ----------------------------------------------------------------------

TEST_F(SoundTest, VoiceDelayCountsItsRingAndTheDeviceBufferAndAFullRingTakesNothing) {
  int rate = 0, channels = 0, bits = 0;
  ASSERT_EQ(WbxSound_voiceOpen(&rate, &channels, &bits), 1);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(WbxSound_voiceOpen(nullptr, nullptr, nullptr), 0);  // one voice
  EXPECT_EQ(WbxSound_voiceDelay(), 441);                         // the device buffer alone

  WbxSound_voicePause(1);
  const Bytes second = tone(44100, 2, 16, 1000, 1.0, 0.5);
  EXPECT_EQ(WbxSound_voiceWrite(second.data(), 44100), 44100);
  EXPECT_EQ(WbxSound_voiceDelay(), 44100 + 441);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(WbxSound_voiceWrite(second.data(), 100), 0);  // full: nothing taken, no wait
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);

  WbxSound_voicePause(0);
  ASSERT_TRUE(waitUntil([] { return WbxSound_voiceDelay() < 30000; }));  // falls as it plays
  WbxSound_voiceFlush();
  EXPECT_EQ(WbxSound_voiceDelay(), 441);
}

TEST_F(SoundTest, VoiceVolumeAndMuteActAndItMixesWithAMixer) {
  ASSERT_EQ(WbxSound_voiceOpen(nullptr, nullptr, nullptr), 1);
  const Bytes burst = tone(44100, 2, 16, 1000, 0.3, 0.5);
  const int frames = static_cast<int>(burst.size() / 4);
  for (const int volume : {100, 50}) {
    WbxSound_voiceSetVolume(volume);
    ASSERT_EQ(WbxSound_voiceWrite(burst.data(), frames), frames);
    ASSERT_TRUE(voiceDrained());
    gap();
  }
  WbxSound_voiceSetMute(1);
  ASSERT_EQ(WbxSound_voiceWrite(burst.data(), frames), frames);
  ASSERT_TRUE(voiceDrained());
  gap();
  WbxSound_voiceSetMute(0);
  WbxSound_voiceSetVolume(100);
  // The voice's 1 kHz with a mixer's 2 kHz at 48000 Hz.
  const Bytes other = tone(48000, 2, 16, 2000, 0.3, 0.5);
  const int h = startMixer(0, 48000, 2, 16);
  ASSERT_EQ(tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_PAUSE, nullptr), 0);
  WbxSound_voicePause(1);
  ASSERT_EQ(WbxSound_voiceWrite(burst.data(), frames), frames);
  ASSERT_EQ(push(h, other), 0);
  WbxSound_voicePause(0);
  ASSERT_EQ(tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_RESUME, nullptr), 0);
  ASSERT_TRUE(voiceDrained());
  ASSERT_TRUE(drained(h));

  json report = played("--window 0.1 --peaks 2");
  ASSERT_EQ(report["onsets"].size(), 3u) << report.dump();  // the muted burst is silent
  const json &full = windowAt(report, report["onsets"][0].get<double>() + 0.15, 0.1);
  const json &half = windowAt(report, report["onsets"][1].get<double>() + 0.15, 0.1);
  EXPECT_NEAR(full["rms_db"].get<double>() - half["rms_db"].get<double>(), 6.02, 0.2);
  const json &both = windowAt(report, report["onsets"][2].get<double>() + 0.1, 0.1);
  ASSERT_EQ(both["peaks"].size(), 2u) << both.dump();
  const double fa = both["peaks"][0][0], fb = both["peaks"][1][0];
  EXPECT_NEAR(std::min(fa, fb), 1000, 5);
  EXPECT_NEAR(std::max(fa, fb), 2000, 5);
  EXPECT_NEAR(both["peaks"][0][1].get<double>(), both["peaks"][1][1].get<double>(), 0.5);
}

// ---- Capture --------------------------------------------------------------------------------

TEST_F(SoundTest, CaptureGeometryAndReadsOfWhatHasArrived) {
  const Bytes voice = noise(16000, 1, 16, 0.5);
  const std::string in = dir_ + "/in.raw";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(voice.data()), voice.size());
  setenv("SDL_DISKAUDIOFILEIN", in.c_str(), 1);
  // The first chunk arrives half a second after the start: the read that finds nothing comes
  // right after the start, well before it.
  setenv("SDL_DISKAUDIODELAY", "500", 1);
  ASSERT_EQ(tavrix_porting_mic_init(), 1);
  ASSERT_GE(tavrix_porting_mic_get_num(), 1);
  int info[3] = {};
  ASSERT_EQ(tavrix_porting_mic_get_info(0, info), 0);
  EXPECT_EQ(info[0], 2);
  EXPECT_EQ(info[2], 3);
  const int h = tavrix_porting_mic_open(0);
  ASSERT_EQ(h, 1);
  EXPECT_EQ(tavrix_porting_mic_open(0), 0);
  WbxSoundFormat f{0, 16000, 1, 16};
  ASSERT_EQ(tavrix_porting_mic_ioctl(h, WBX_MIC_SET_FORMAT, &f), 0);
  ASSERT_EQ(tavrix_porting_mic_get_info(0, info), 0);
  EXPECT_EQ(info[0], 1);
  EXPECT_EQ(info[1], WBX_RATE_16000);
  EXPECT_EQ(info[2], 2);
  ASSERT_EQ(tavrix_porting_mic_ioctl(h, WBX_MIC_START, nullptr), 0);
  int byteRate = 0, chunk = 0, ring = 0;
  ASSERT_EQ(WbxSound_micGeometry(h, &byteRate, &chunk, &ring), 0);
  EXPECT_EQ(byteRate, 32000);
  EXPECT_EQ(chunk, 4000);
  EXPECT_EQ(ring, 64000);

  Bytes got(200000);
  EXPECT_EQ(tavrix_porting_mic_read(h, got.data(), static_cast<int>(got.size())), 0);  // nothing yet
  int n = 0;
  ASSERT_TRUE(waitUntil([&] { return (n = tavrix_porting_mic_read(h, got.data(), static_cast<int>(got.size()))) > 0; }));
  EXPECT_LE(n, ring);  // what there was, not what was asked
  ASSERT_LE(static_cast<size_t>(n), voice.size());
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, voice.begin()));
  EXPECT_EQ(tavrix_porting_mic_close(h), 0);
  EXPECT_EQ(tavrix_porting_mic_read(h, got.data(), 10), 0);  // closed
}

// Clearing drops what was captured and not read: the next read starts at a later chunk of the
// file, not where the last read ended.
TEST_F(SoundTest, ClearingTheCaptureDropsWhatWasNotRead) {
  const Bytes voice = noise(16000, 1, 16, 1.0);
  const std::string in = dir_ + "/in.raw";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(voice.data()), voice.size());
  setenv("SDL_DISKAUDIOFILEIN", in.c_str(), 1);
  // A chunk every 400 ms: nothing arrives between the clear and the read right after it.
  setenv("SDL_DISKAUDIODELAY", "400", 1);
  ASSERT_EQ(tavrix_porting_mic_init(), 1);
  const int h = tavrix_porting_mic_open(0);
  ASSERT_EQ(h, 1);
  WbxSoundFormat f{0, 16000, 1, 16};
  ASSERT_EQ(tavrix_porting_mic_ioctl(h, WBX_MIC_SET_FORMAT, &f), 0);
  ASSERT_EQ(tavrix_porting_mic_ioctl(h, WBX_MIC_START, nullptr), 0);
  Bytes got(64000);
  ASSERT_TRUE(waitUntil([&] { return tavrix_porting_mic_read(h, got.data(), 2) == 2; }));
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 2, voice.begin()));
  ASSERT_EQ(tavrix_porting_mic_ioctl(h, WBX_MIC_CLEAR_BUFFER, nullptr), 0);
  EXPECT_EQ(tavrix_porting_mic_read(h, got.data(), static_cast<int>(got.size())), 0);
  int n = 0;
  ASSERT_TRUE(waitUntil([&] { return (n = tavrix_porting_mic_read(h, got.data(), static_cast<int>(got.size()))) > 0; }));
  const int chunk = 4000;
  ASSERT_EQ(n % chunk, 0);
  // The bytes read are a later whole chunk of the file.
  bool found = false;
  for (size_t at = chunk; at + static_cast<size_t>(n) <= voice.size() && !found; at += chunk)
    found = std::equal(got.begin(), got.begin() + n, voice.begin() + static_cast<std::ptrdiff_t>(at));
  EXPECT_TRUE(found);
  EXPECT_EQ(tavrix_porting_mic_close(h), 0);
}

// Capture from a file that sox made reads back equal, at other formats too.
TEST_F(SoundTest, CaptureReadsBackWhatTheDeviceRecorded) {
  struct Row {
    int rate, channels, bits, byteRate;
  };
  for (const Row &r : {Row{16000, 1, 16, 32000}, Row{48000, 2, 16, 192000}, Row{8000, 1, 8, 8000}}) {
    SCOPED_TRACE(r.rate);
    const Bytes voice = noise(r.rate, r.channels, r.bits, 0.5);  // about four chunks
    const std::string in = dir_ + "/in.raw";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(voice.data()), voice.size());
    setenv("SDL_DISKAUDIOFILEIN", in.c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");  // real time: the reader keeps up
    ASSERT_EQ(tavrix_porting_mic_init(), 1);
    const int h = tavrix_porting_mic_open(0);
    ASSERT_EQ(h, 1);
    WbxSoundFormat f{0, static_cast<uint32_t>(r.rate), static_cast<uint16_t>(r.channels), static_cast<uint16_t>(r.bits)};
    ASSERT_EQ(tavrix_porting_mic_ioctl(h, WBX_MIC_SET_FORMAT, &f), 0);
    ASSERT_EQ(tavrix_porting_mic_ioctl(h, WBX_MIC_START, nullptr), 0);
    int byteRate = 0;
    ASSERT_EQ(WbxSound_micGeometry(h, &byteRate, nullptr, nullptr), 0);
    EXPECT_EQ(byteRate, r.byteRate);
    Bytes got;
    std::vector<uint8_t> buffer(65536);
    ASSERT_TRUE(waitUntil([&] {
      const int n = tavrix_porting_mic_read(h, buffer.data(), static_cast<int>(buffer.size()));
      got.insert(got.end(), buffer.begin(), buffer.begin() + n);
      return got.size() >= voice.size();
    }));
    got.resize(voice.size());
    size_t firstDiff = 0;
    while (firstDiff < got.size() && got[firstDiff] == voice[firstDiff]) ++firstDiff;
    EXPECT_EQ(firstDiff, voice.size());
    EXPECT_EQ(tavrix_porting_mic_ioctl(h, WBX_MIC_STOP, nullptr), 0);
    EXPECT_EQ(tavrix_porting_mic_close(h), 0);
    tavrix_porting_mic_exit();
  }
}

// ---- Life of the sound object ---------------------------------------------------------------

TEST_F(SoundTest, InitExitInitInOneProcessPlaysAgain) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int h = startMixer(2, 44100, 2, 16);
    ASSERT_EQ(push(h, tone(44100, 2, 16, 1000, 0.2, 0.5)), 0);
    ASSERT_TRUE(drained(h));
    json report = played("--window 0.1");
    EXPECT_EQ(report["onsets"].size(), 1u) << report.dump();
    EXPECT_EQ(tavrix_porting_audio_mixer_get_num(), 0);
    fs::remove(out_);
  }
}

TEST_F(SoundTest, WithoutAUsableDriverTablesAreBuiltButNothingPlays) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  ASSERT_EQ(tavrix_porting_audio_mixer_init(), 1);
  EXPECT_EQ(tavrix_porting_audio_mixer_get_num(), 4);
  int info[3] = {};
  ASSERT_EQ(tavrix_porting_audio_mixer_get_info(0, info), 0);
  EXPECT_EQ(info[1], 0);  // no rate works
  const int h = tavrix_porting_audio_mixer_open(0, 0);
  ASSERT_EQ(h, 1);
  EXPECT_EQ(tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_START, nullptr), -1);
  WbxSoundFormat f{0, 44100, 2, 16};
  ASSERT_EQ(tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_SET_FORMAT, &f), 0);
  EXPECT_EQ(tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_START, nullptr), -1);
  EXPECT_EQ(push(h, Bytes(64, 1)), -1);
  EXPECT_EQ(WbxSound_voiceOpen(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(tavrix_porting_mic_init(), 1);
  EXPECT_EQ(tavrix_porting_mic_get_num(), 0);
}

// A device that fails while playing stops its mixers: pushes give -1 (logged once) until a
// start opens the device again.
TEST_F(SoundTest, ALostDeviceFailsPushesUntilStartedAgain) {
  const std::string log = dir_ + "/log.txt";
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  WbxLogfile_setDebuggerOutput(fd);
  setenv("SDL_DISKAUDIOFILE", "/dev/full", 1);  // every write fails
  const int h = startMixer(0, 44100, 2, 16);
  const Bytes chunk(4096, 1);
  ASSERT_TRUE(waitUntil([&] { return push(h, chunk) == -1; }));
  EXPECT_EQ(push(h, chunk), -1);
  EXPECT_EQ(push(h, chunk), -1);
  setenv("SDL_DISKAUDIOFILE", out_.c_str(), 1);
  ASSERT_EQ(tavrix_porting_audio_mixer_ioctl(h, WBX_MIXER_START, nullptr), 0);
  EXPECT_EQ(push(h, chunk), 0);
  WbxLogfile_setDebuggerOutput(2);
  close(fd);
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t count = 0;
  for (size_t at = text.find("the output device stopped"); at != std::string::npos;
       at = text.find("the output device stopped", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << text;
}

// The system's sound library reports through the box's handler: one line in the box's log
// however many reports, none on standard error. Its device "default" finds no card here; on a
// machine with one nothing is reported and the test has nothing to check.
TEST_F(SoundTest, TheSoundLibrarysReportsBecomeOneLineOfTheLog) {
  void *library = dlopen("libasound.so.2", RTLD_NOW);
  if (!library) GTEST_SKIP() << "no system sound library";
  using Open = int (*)(void **pcm, const char *name, int stream, int mode);
  using Close = int (*)(void *pcm);
  const auto pcmOpen = reinterpret_cast<Open>(dlsym(library, "snd_pcm_open"));
  const auto pcmClose = reinterpret_cast<Close>(dlsym(library, "snd_pcm_close"));
  ASSERT_TRUE(pcmOpen && pcmClose);
  const std::string log = dir_ + "/log.txt";
  const std::string err = dir_ + "/stderr.txt";
  const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(logFd, 0);
  ASSERT_GE(errFd, 0);
  WbxLogfile_setDebuggerOutput(logFd);
  const int savedErr = dup(2);
  dup2(errFd, 2);
  WbxSound_quietSoundLibrary();
  int opened = 0;
  for (int i = 0; i < 3; ++i) {
    void *pcm = nullptr;
    if (pcmOpen(&pcm, "default", 0, 0) == 0) {
      ++opened;
      pcmClose(pcm);
    }
  }
  fflush(stderr);
  dup2(savedErr, 2);
  ::close(savedErr);
  WbxLogfile_setDebuggerOutput(2);
  ::close(logFd);
  ::close(errFd);
  dlclose(library);
  if (opened) GTEST_SKIP() << "this machine has a sound card";
  auto readAll = [](const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string text = readAll(log);
  const std::string line = "[PLATFORM][sound] the sound library reports ";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line), text.rfind(line)) << text;
  EXPECT_EQ(readAll(err), "");
}

// The box's porting start-up fills the sound entries.
TEST_F(SoundTest, SystemStartUpInstallsTheSoundCalls) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  tavrix_porting_resetOps();
  EXPECT_EQ(tavrix_porting_audio_mixer_init(), 0);  // an empty entry: no device
  ASSERT_EQ(WbxSystem_initialize(), 1);
  EXPECT_EQ(tavrix_porting_audio_mixer_init(), 1);
  EXPECT_EQ(tavrix_porting_audio_mixer_get_num(), 4);
  EXPECT_EQ(tavrix_porting_mic_init(), 1);
  tavrix_porting_audio_mixer_exit();
  WbxSystem_finalize();
}

}  // namespace
