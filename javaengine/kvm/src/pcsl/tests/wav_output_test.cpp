// The PCM output over the real wave service: "midp-wav" opens the sounds, the simulator's
// porting mixer plays them on SDL's "disk" driver at real time, and tools/audio_check.py
// reads the tone back. The thread test runs without a sound device (the service then moves
// play positions by the clock, silently).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio_check_run.h"
#include "mc_event.h"
#include "mc_wave.h"
#include "pcsl_thread.h"
#include "pcsl_wav.h"
#include "tavrix_porting.h"
#include "wbx_sound.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

int quiet(const char *, ...) { return 0; }

// Buffers handed back by an output, in order.
struct Returned {
  std::mutex m;
  std::vector<const void *> buffers;
  static void done(void *user, const void *buffer) {
    auto *self = static_cast<Returned *>(user);
    std::lock_guard<std::mutex> g(self->m);
    self->buffers.push_back(buffer);
  }
  size_t count() {
    std::lock_guard<std::mutex> g(m);
    return buffers.size();
  }
};

PcslWavState stateOf(WavOutput *o) {
  PcslWavState s{};
  EXPECT_EQ(pcsl_wav_getState(o, &s), 0);
  return s;
}

// Waits (bounded) for a condition the service's real-time playback brings about.
bool eventually(const std::function<bool()> &done, std::chrono::milliseconds limit = 8000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// 16-bit signed little-endian stereo: a sine at `hz` of `seconds`.
std::vector<uint8_t> sine(int rate, double hz, double seconds) {
  const int frames = static_cast<int>(rate * seconds);
  std::vector<uint8_t> out(static_cast<size_t>(frames) * 4);
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * hz * i / rate)));
    for (int c = 0; c < 2; ++c) {
      out[static_cast<size_t>(i) * 4 + c * 2] = static_cast<uint8_t>(v & 0xff);
      out[static_cast<size_t>(i) * 4 + c * 2 + 1] = static_cast<uint8_t>((v >> 8) & 0xff);
    }
  }
  return out;
}

const PcslWavFormat kCd{44100, 16, 2, 0, 1};

class PcslWavOutput : public ::testing::Test {
 protected:
  void start(const char *driver) {
    std::string pattern = (fs::temp_directory_path() / "pcsl-wav-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    out_ = dir_ + "/out.raw";
    tavrix_porting_resetOps();
    WbxSound_install();
    setenv("SDL_AUDIODRIVER", driver, 1);
    setenv("SDL_DISKAUDIOFILE", out_.c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");
    ASSERT_EQ(event_manager_initialize(quiet, nullptr, nullptr), 0);
    ASSERT_EQ(McWave_initialize(), 0);
    ASSERT_EQ(pcsl_wav_startThread(), 0);
    started_ = true;
  }
  void SetUp() override { start("disk"); }
  void TearDown() override {
    if (started_) {
      pcsl_wav_stopThread();
      if (!finalized_) McWave_finalize();
      event_manager_finalize();
    }
    for (const char *name : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE"}) unsetenv(name);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  nlohmann::json check(const std::string &args) {
    McWave_finalize();
    finalized_ = true;
    return runAudioCheck(out_, args);
  }

  std::string dir_, out_;
  bool started_ = false, finalized_ = false;
};

TEST_F(PcslWavOutput, WritingStartsALeadOf100MsAheadOfThePlayPosition) {
  struct Row {
    PcslWavFormat format;
    uint32_t lead;
  };
  const Row rows[] = {{{8000, 8, 1, 0, 0}, 800}, {{44100, 16, 2, 0, 1}, 17640}, {{11025, 8, 1, 0, 0}, 1100}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.format.samplesPerSec);
    EXPECT_EQ(pcsl_wav_lead(row.format.samplesPerSec, row.format.bitsPerSample, row.format.channels),
              static_cast<int32_t>(row.lead));
    Returned back;
    WavOutput *o = pcsl_wav_open(&row.format, &Returned::done, &back);
    ASSERT_NE(o, nullptr);
    const PcslWavState s = stateOf(o);
    EXPECT_EQ(s.state, PCSL_WAV_OPEN);
    EXPECT_EQ(s.lead, row.lead);
    EXPECT_EQ(s.writePos, row.lead);
    EXPECT_EQ(s.playPos, 0u);
    pcsl_wav_close(o);
  }
  // Formats the service refuses give no output.
  for (const PcslWavFormat &bad : {PcslWavFormat{44100, 24, 2, 0, 1}, PcslWavFormat{0, 16, 2, 0, 1},
                                   PcslWavFormat{44100, 16, 3, 0, 1}}) {
    Returned back;
    EXPECT_EQ(pcsl_wav_open(&bad, &Returned::done, &back), nullptr) << bad.bitsPerSample << " " << bad.channels;
  }
}

// A write larger than the ring's free space returns at once; the rest is copied in as the
// play position moves, and the buffer comes back only after its last byte went in. The tone
// is heard.
TEST_F(PcslWavOutput, AWriteLargerThanTheRingIsQueuedAndHeardWhole) {
  Returned back;
  WavOutput *o = pcsl_wav_open(&kCd, &Returned::done, &back);
  ASSERT_NE(o, nullptr);
  const PcslWavState first = stateOf(o);
  const uint32_t free = first.ringSize - first.lead;
  const std::vector<uint8_t> tone = sine(44100, 440.0, 2.0);
  ASSERT_GT(tone.size(), free);

  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(pcsl_wav_write(o, tone.data(), static_cast<int>(tone.size())), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 200ms) << "the write does not wait for the player";
  EXPECT_EQ(back.count(), 0u);
  EXPECT_EQ(stateOf(o).queued, 1);
  EXPECT_EQ(pcsl_wav_control(o, PCSL_WAV_BYTES_WRITTEN, 0), static_cast<int>(free));

  EXPECT_EQ(pcsl_wav_control(o, PCSL_WAV_START, 0), 0);
  ASSERT_TRUE(eventually([&] { return back.count() == 1; })) << "the buffer came back";
  EXPECT_EQ(back.buffers[0], tone.data());
  EXPECT_EQ(pcsl_wav_control(o, PCSL_WAV_BYTES_WRITTEN, 0), static_cast<int>(tone.size()));
  EXPECT_EQ(stateOf(o).queued, 0);
  EXPECT_EQ(stateOf(o).state, PCSL_WAV_PLAYING);
  // The end of the data stops the track; only then does code 4 answer 1.
  EXPECT_EQ(pcsl_wav_control(o, PCSL_WAV_END_OF_DATA, 0), 0);
  ASSERT_TRUE(eventually([&] { return pcsl_wav_control(o, PCSL_WAV_END_OF_DATA, 0) == 1; }));
  EXPECT_EQ(stateOf(o).state, PCSL_WAV_ENDED);
  pcsl_wav_close(o);

  const nlohmann::json bursts = check("--threshold -40 --gap 0.3");
  ASSERT_EQ(bursts["onsets"].size(), 1u) << bursts.dump();
  const double onset = bursts["onsets"][0].get<double>();
  const double offset = bursts["offsets"][0].get<double>();
  EXPECT_NEAR(offset - onset, 2.0, 0.15) << "the whole buffer was played once";
  // 0.9 s of the second second.
  const nlohmann::json r = runAudioCheck(out_, "--start " + std::to_string(onset + 1.0) + " --end " +
                                                   std::to_string(onset + 1.9) + " --window 0.1");
  const auto [hz, level] = medianTone(r);
  EXPECT_NEAR(hz, 440.0, 5.0) << r.dump();
  EXPECT_GT(level, -30.0);
}

// The play position passing the written data: writing restarts a lead ahead of it.
TEST_F(PcslWavOutput, APlayPositionPastTheWrittenDataRestartsALeadAhead) {
  Returned back;
  WavOutput *o = pcsl_wav_open(&kCd, &Returned::done, &back);
  ASSERT_NE(o, nullptr);
  const std::vector<uint8_t> blip = sine(44100, 440.0, 0.05);
  EXPECT_EQ(pcsl_wav_write(o, blip.data(), static_cast<int>(blip.size())), 0);
  EXPECT_EQ(back.count(), 1u) << "a buffer that fits comes back at once";
  const PcslWavState first = stateOf(o);
  EXPECT_EQ(first.writePos, first.lead + blip.size());
  pcsl_wav_control(o, PCSL_WAV_START, 0);
  // The first quarter mark lies beyond the data.
  ASSERT_TRUE(eventually([&] { return stateOf(o).playPos != 0; }));
  const PcslWavState s = stateOf(o);
  EXPECT_EQ(s.playPos, s.ringSize / 4);
  EXPECT_EQ(s.writePos, s.playPos + s.lead);
  // New data goes in from there, or a lead further on where the mixer reads there already.
  EXPECT_EQ(pcsl_wav_write(o, blip.data(), static_cast<int>(blip.size())), 0);
  const PcslWavState after = stateOf(o);
  EXPECT_EQ(after.queued, 0);
  EXPECT_EQ(after.written, s.written + static_cast<int64_t>(blip.size()));
  EXPECT_TRUE(after.writePos == s.writePos + blip.size() || after.writePos == s.writePos + s.lead + blip.size())
      << after.writePos;
  pcsl_wav_close(o);
}

// Closing an output returns each buffer still waiting; stopping before the end is no end.
TEST_F(PcslWavOutput, ClosingReturnsEveryQueuedBufferAndAStopIsNoEnd) {
  Returned back;
  WavOutput *o = pcsl_wav_open(&kCd, &Returned::done, &back);
  ASSERT_NE(o, nullptr);
  const std::vector<uint8_t> big = sine(44100, 440.0, 1.5);  // fills the ring and waits
  const std::vector<uint8_t> second(4096, 0), third(4096, 0);
  pcsl_wav_write(o, big.data(), static_cast<int>(big.size()));
  pcsl_wav_write(o, second.data(), static_cast<int>(second.size()));
  pcsl_wav_write(o, third.data(), static_cast<int>(third.size()));
  EXPECT_EQ(stateOf(o).queued, 3);
  EXPECT_EQ(back.count(), 0u);
  pcsl_wav_control(o, PCSL_WAV_START, 0);
  ASSERT_TRUE(eventually([&] { return stateOf(o).state == PCSL_WAV_PLAYING; }));
  pcsl_wav_control(o, PCSL_WAV_STOP, 0);
  std::this_thread::sleep_for(100ms);  // the service's stop notice arrives meanwhile
  EXPECT_EQ(stateOf(o).state, PCSL_WAV_STOPPED_OUTPUT);
  EXPECT_EQ(pcsl_wav_control(o, PCSL_WAV_END_OF_DATA, 0), 0);
  EXPECT_EQ(pcsl_wav_control(o, PCSL_WAV_VOLUME, 80), 0);
  EXPECT_EQ(pcsl_wav_control(o, 99, 0), 0);
  pcsl_wav_close(o);
  ASSERT_EQ(back.count(), 3u);
  EXPECT_EQ(back.buffers, (std::vector<const void *>{big.data(), second.data(), third.data()}));
  // Bad arguments are refused without an output.
  EXPECT_EQ(pcsl_wav_write(nullptr, big.data(), 4), -1);
  EXPECT_EQ(pcsl_wav_control(nullptr, PCSL_WAV_START, 0), 0);
  pcsl_wav_close(nullptr);
}

class PcslWavOutputThreads : public PcslWavOutput {
 protected:
  void SetUp() override { start("no-such-driver"); }
};

// Writes from one thread, controls from another and the service's refills on "midp-wav":
// every buffer comes back exactly once, and the counters stay consistent.
TEST_F(PcslWavOutputThreads, WriteControlAndRefillFromThreeThreads) {
  Returned back;
  WavOutput *o = pcsl_wav_open(&kCd, &Returned::done, &back);
  ASSERT_NE(o, nullptr);
  // 60 buffers of 23 ms of sound every 15 ms: the ring fills, the rest waits for refills.
  constexpr int kBuffers = 60;
  std::vector<std::vector<uint8_t>> buffers(kBuffers, std::vector<uint8_t>(4096, 1));
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (auto &b : buffers) {
      pcsl_wav_write(o, b.data(), static_cast<int>(b.size()));
      std::this_thread::sleep_for(15ms);
    }
    writing = false;
  });
  std::thread controller([&] {
    while (writing) {
      pcsl_wav_control(o, PCSL_WAV_START, 0);
      EXPECT_GE(pcsl_wav_control(o, PCSL_WAV_BYTES_WRITTEN, 0), 0);
      std::this_thread::sleep_for(3ms);
    }
    pcsl_wav_control(o, PCSL_WAV_START, 0);
  });
  writer.join();
  controller.join();
  EXPECT_GT(back.count(), 0u) << "buffers came back before the close";
  pcsl_wav_close(o);
  ASSERT_EQ(back.count(), static_cast<size_t>(kBuffers));
  std::set<const void *> distinct(back.buffers.begin(), back.buffers.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kBuffers));
}

}  // namespace
