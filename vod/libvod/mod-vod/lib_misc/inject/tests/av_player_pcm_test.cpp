// The PCM kind end to end on the simulator's real porting mixer and SDL's disk sound driver:
// a 1 kHz tone pushed in 2,048-byte pushes (each over two of the player's blocks) is written
// out whole, without a gap, and volume 50 brings it down by half (6 dB).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio_check_run.h"
#include "av_player.h"
#include "tavrix_porting.h"
#include "wbx_sound.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRate = 44100;
constexpr size_t kPush = 2048;

// Interleaved 16-bit stereo of a 1 kHz sine at half scale, `seconds` long, from sample `from`.
std::vector<int16_t> tone(double seconds, size_t from) {
  std::vector<int16_t> pcm;
  const size_t frames = static_cast<size_t>(seconds * kRate);
  for (size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(16384 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(from + i) / kRate));
    pcm.push_back(v);
    pcm.push_back(v);
  }
  return pcm;
}

class AvPlayerPcm : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "av-player-pcm-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    out_ = dir_ + "/out.raw";
    tavrix_porting_resetOps();
    WbxSound_install();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out_.c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");  // real time
    ASSERT_EQ(tavrix_porting_audio_mixer_init(), 1);
  }
  void TearDown() override {
    WbxSound_voiceClose();
    tavrix_porting_audio_mixer_exit();
    tavrix_porting_resetOps();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Pushes the PCM in 2,048-byte pushes; false at the first refused one.
  static bool pushAll(AvPlayer &p, const std::vector<int16_t> &pcm) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(pcm.data());
    const size_t size = pcm.size() * sizeof(int16_t);
    const uint8_t header[AV_PLAYER_WAV_HEADER_SIZE] = {};
    for (size_t at = 0; at < size; at += kPush) {
      AvPushRecord push{header, 0, bytes + at, std::min(kPush, size - at)};
      if (AV_player_play(&p, &push, 0) != 0) return false;
    }
    return true;
  }
  std::string dir_, out_;
};

TEST_F(AvPlayerPcm, AOneKilohertzToneIsPlayedWithoutAGapAndVolume50HalvesIt) {
  AvPlayer p{};
  ASSERT_NE(AV_player_open(&p, AV_STREAM_WAV, 0), 0u);
  // The pushing module sets the mixer's format on the player's handle.
  WbxSoundFormat format{0, kRate, 2, 16};
  ASSERT_EQ(tavrix_porting_audio_mixer_ioctl(static_cast<int>(p.sample_handle), WBX_MIXER_SET_FORMAT, &format), 0);
  // The format takes effect at a start: stop and start the mixer the player started.
  tavrix_porting_audio_mixer_ioctl(static_cast<int>(p.sample_handle), WBX_MIXER_STOP, nullptr);
  ASSERT_EQ(tavrix_porting_audio_mixer_ioctl(static_cast<int>(p.sample_handle), WBX_MIXER_START, nullptr), 0);
  const auto full = tone(3.0, 0);
  // The mixer's volume applies as it plays: the second half goes in once the first has
  // nearly played out (a tenth of a second left), so that the tone runs on without a gap.
  const int handle = static_cast<int>(p.sample_handle);
  auto playedDownTo = [handle](int bytes) {
    for (int i = 0; i < 1000 && WbxSound_mixerPending(handle) > bytes; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  ASSERT_TRUE(pushAll(p, full));
  playedDownTo(kRate * 4 / 10);
  EXPECT_EQ(AV_player_ioctl(&p, AV_IOCTL_SET_VOLUME, 50), 0);
  ASSERT_TRUE(pushAll(p, tone(3.0, full.size() / 2)));
  playedDownTo(0);
  EXPECT_EQ(AV_player_close(&p, 0), 0);
  WbxSound_voiceClose();
  const nlohmann::json report = runAudioCheck(out_, "--window 0.25");
  ASSERT_TRUE(report.contains("windows")) << report.dump();
  // From the first sounding window to the last: every window at 1 kHz (no gap), the level of
  // the second half 6 dB under the first.
  const auto &w = report["windows"];
  size_t first = 0, last = w.size();
  while (first < w.size() && w[first]["rms_db"].get<double>() < -40) ++first;
  while (last > first && w[last - 1]["rms_db"].get<double>() < -40) --last;
  ASSERT_GE(last - first, 20u) << report.dump();
  std::vector<double> levels;
  // Leave out the first and last windows, which the start and end cut.
  for (size_t i = first + 1; i + 1 < last; ++i) {
    EXPECT_NEAR(w[i]["freq"].get<double>(), 1000.0, 15.0) << "window " << i << ": " << report.dump();
    levels.push_back(w[i]["rms_db"].get<double>());
  }
  const double loud = levels[2], quiet = levels[levels.size() - 3];
  EXPECT_NEAR(loud - quiet, 6.0, 1.0) << report.dump();
}

}  // namespace
