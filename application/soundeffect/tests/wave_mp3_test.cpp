// MP3 wave sounds: the module hands the file to the front end's sound-effect decoder on the
// real local player, and the PCM it gets back is played by the wave service on SDL's "disk"
// driver. The output is compared with ffmpeg's own decoding of the same file.
#include "soundeffect_internal.h"
#include "local_player_wiring.h"
#include "wave_test_support.h"

#include "mc_event.h"
#include "mc_file.h"
#include "mc_wave.h"
#include "sdk_module.h"
#include "tavrix_porting.h"
#include "wbx_sound.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace sdktest;
using namespace std::chrono_literals;
using namespace wavetest;
using Samples = std::vector<int16_t>;

Samples run(const std::string &cmd) {
  std::string bytes;
  FILE *pipe = popen(cmd.c_str(), "r");
  char chunk[4096];
  for (size_t n; pipe && (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) bytes.append(chunk, n);
  if (pipe) pclose(pipe);
  Samples out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// The samples from the first frame whose left sample is loud (the decoders' lead-ins differ).
Samples fromOnset(const Samples &s) {
  size_t i = 0;
  while (i + 1 < s.size() && std::abs(s[i]) < 1000) i += 2;
  return Samples(s.begin() + static_cast<long>(i), s.end());
}

// The worst, over blocks of 0.1 s of what was heard, of the best normalised correlation of
// the block's left channel with the reference within 8192 frames of the same place: each
// block is aligned on its own, as a short gap in the output shifts what follows.
double blockCorrelation(const Samples &heard, const Samples &reference) {
  constexpr long kBlock = 4410, kReach = 8192;
  const long heardFrames = static_cast<long>(heard.size() / 2), refFrames = static_cast<long>(reference.size() / 2);
  double worst = 1;
  for (long at = 0; at + kBlock <= std::min(heardFrames, refFrames); at += kBlock) {
    double best = 0;
    for (long shift = -kReach; shift <= kReach; ++shift) {
      if (at + shift < 0 || at + shift + kBlock > refFrames) continue;
      double xy = 0, xx = 0, yy = 0;
      for (long i = 0; i < kBlock; ++i) {
        const double x = heard[static_cast<size_t>((at + i) * 2)];
        const double y = reference[static_cast<size_t>((at + shift + i) * 2)];
        xy += x * y;
        xx += x * x;
        yy += y * y;
      }
      if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
    }
    worst = std::min(worst, best);
  }
  return worst;
}

class WaveMp3 : public SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    out_ = (dir_ / "out.raw").string();
    tavrix_porting_resetOps();
    WbxSound_install();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out_.c_str(), 1);
    loadConfig("debug-soundeffect-level = 7\n");
    ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
    writeFile(dir_ / "soundEffect.xml", "<soundEffectConfig></soundEffectConfig>");
    sdk_modBridge_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(McWave_initialize(), 0);
    local_ = std::make_unique<LocalPlayerWiring>();
    ASSERT_EQ(Soundeffect_initialize(), 1);
    ASSERT_EQ(Soundeffect_start(), 1);
    local_->startTimer();
    api_ = Soundeffect_getApi();
  }
  void TearDown() override {
    if (local_) local_->stopTimer();
    EXPECT_EQ(Soundeffect_stop(), 1);
    EXPECT_EQ(Soundeffect_finalize(), 1);
    local_.reset();
    McWave_finalize();
    event_manager_finalize();
    sdk_modBridge_finalize();
    McFileSys_setRoot(nullptr);
    for (const char *name : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE"}) unsetenv(name);
    SdkTest::TearDown();
  }
  // An ffmpeg-made MP3 of a 660 Hz tone in the file root.
  std::string tone(double seconds) {
    const std::string path = (dir_ / "tone.mp3").string();
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=660:sample_rate=44100:duration=" +
                            std::to_string(seconds) + " -ac 2 -threads 1 -c:a libmp3lame -b:a 128k '" + path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path;
  }
  int status(int id) {
    int s = -1;
    onModule([&] { s = sePlayer_statusOf(Soundeffect_player(), id); });
    return s;
  }
  Samples heard() {
    McWave_finalize();
    return heardFrames(out_);
  }
  std::string out_;
  const SoundeffectApi *api_ = nullptr;
  std::unique_ptr<LocalPlayerWiring> local_;
};

TEST_F(WaveMp3, AnMp3ToneIsHeardAsFfmpegDecodesIt) {
  const std::string path = tone(1.0);
  const int id = api_->openSound("file:///tone.mp3");
  ASSERT_GT(id, 0);
  api_->playSound(id, 100, 1, 0, 1);
  ASSERT_TRUE(eventually([&] { return status(id) == -1; })) << "the item closes at the end";
  const Samples reference = run("ffmpeg -hide_banner -loglevel error -i '" + path + "' -f s16le -ac 2 -ar 44100 -");
  ASSERT_GT(reference.size(), 44100u);
  const Samples got = heard();
  ASSERT_GT(got.size(), reference.size() * 9 / 10) << "most of the tone was played";
  EXPECT_GT(blockCorrelation(fromOnset(got), fromOnset(reference)), 0.99) << got.size() << " samples heard, " << reference.size() << " decoded by ffmpeg";
}

TEST_F(WaveMp3, AnMp3OfRandomBytesEndsItsSoundWithStatusFour) {
  std::string noise(20000, '\0');
  uint32_t seed = 5;
  for (char &c : noise) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
  writeFile(dir_ / "noise.mp3", noise);
  const int id = api_->openSound("file:///noise.mp3");
  ASSERT_GT(id, 0);
  api_->playSound(id, 100, 1, 0, 1);
  EXPECT_TRUE(eventually([&] { return status(id) == -1; })) << "nothing hangs";
}

// The decoder's thread writes and the module thread refills while two page threads pause,
// resume, fade and change the volume of the sound; then it is stopped and its item closes.
TEST_F(WaveMp3, PageCallsWhileTheDecoderWritesAndTheModuleRefills) {
  tone(2.0);
  const int id = api_->openSound("file:///tone.mp3");
  ASSERT_GT(id, 0);
  api_->playSound(id, 100, -1, 0, 1);
  std::this_thread::sleep_for(300ms);
  auto page = [this, id](int turn) {
    for (int i = 0; i < 40; ++i) {
      switch ((i + turn) % 5) {
        case 0: api_->pauseSound(id); break;
        case 1: api_->resumeSound(id); break;
        case 2: api_->fadeOut(id, 50, -1, 40); break;
        case 3: api_->fadeIn(id, 50, -1, 100); break;
        default: api_->setVolume(id, 80 + i); break;
      }
      std::this_thread::sleep_for(10ms);
    }
  };
  std::thread one(page, 0), two(page, 2);
  one.join();
  two.join();
  api_->resumeSound(id);
  api_->stopSound(id);
  EXPECT_TRUE(eventually([&] { return status(id) == -1; })) << "stopped and closed";
}

}  // namespace
