// The transport-stream kind end to end, in one process under Xvfb: the real AV manager on the
// window system's stage with the simulator's A/V stack (the real A/V player library, SDL's disk
// sound driver). An av_steps.py stream (red and 500 Hz, then green and 1,000 Hz) pushed in
// 1,316-byte blocks through kind 257 shows red on the TV window and plays 500 Hz.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "av_player.h"
#include "av_stack.h"
#include "avmgr.h"
#include "window_demo/window_stage.h"

// SDL's audio start-up, the D-Bus library it loads and the X connection library keep blocks of
// their own that they never free.
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions() {
  return "leak:libxcb.so\nleak:libSDL2\nleak:libdbus-1\n";
}

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr size_t kBlock = 1316;

class AvPlayerPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.name().empty()) << "Xvfb did not start";
    ASSERT_TRUE(stage_.start(server_.name(), fs::path(root_.path) / "root", "debug-libvod-level = 7\n"));
    WbxGraphics_setScreenVisible(WbxGraphics_getShownSurface(1), true);
    ASSERT_TRUE(av_.start(streams_, root_ / "sound.raw"));
    ASSERT_EQ(AVManager_initialize(), 1);
    ASSERT_EQ(AVManager_start(), 1);
    up_ = true;
  }
  void TearDown() override {
    pushing_ = false;
    if (pusher_.joinable()) pusher_.join();
    if (up_) {
      AVManager_finalize();
      av_.stop();
      stage_.stop();
    }
  }
  // Writes the av_steps.py stream: `steps` of 10 s each.
  std::string makeSteps(const char *steps) {
    const std::string path = (fs::path(streams_.path) / "steps.ts").string();
    const std::string make = std::string(AV_STEPS_PYTHON) + " " + AV_STEPS_TOOL + " make ffmpeg '" + path +
                             "' --seconds 10 --steps " + steps + " >/dev/null";
    EXPECT_EQ(std::system(make.c_str()), 0) << make;
    return path;
  }
  // Pushes the file in 1,316-byte blocks on a thread of its own: a refused push (-1) is tried
  // again after a pause, a partial one goes on from where it stopped.
  void pushFile(AvPlayer *player, const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    pushing_ = true;
    pusher_ = std::thread([this, player] {
      size_t at = 0;
      while (pushing_ && at < data_.size()) {
        const size_t length = std::min(kBlock, data_.size() - at);
        AvPushRecord push{nullptr, 0, data_.data() + at, length};
        const int r = AV_player_play(player, &push, 0);
        if (r < 0) {
          std::this_thread::sleep_for(5ms);
        } else {
          at += r > 0 && static_cast<size_t>(r) < length ? static_cast<size_t>(r) : length;
          ++pushes_;
        }
      }
    });
  }
  // The centre of the TV window is `colour` (each channel within 40).
  bool centreIs(uint32_t colour) {
    const uint32_t got = stage_.tv().pixel(640, 360) & 0xFFFFFF;
    for (int shift : {0, 8, 16})
      if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((colour >> shift) & 0xFF)) > 40)
        return false;
    return true;
  }

  XvfbServer server_;
  TempDir root_;
  TempDir streams_;
  WindowStage stage_;
  AvStack av_;
  bool up_ = false;
  std::vector<uint8_t> data_;
  std::atomic<bool> pushing_{false};
  std::atomic<int> pushes_{0};
  std::thread pusher_;
};

TEST_F(AvPlayerPlay, ATransportStreamPushedInBlocksShowsItsFirstStepsColourAndTone) {
  const std::string file = makeSteps("red:500,green:1000");
  // The service record the pushing module gives: ffmpeg's PIDs, H.264 and AAC.
  TAVRIX_VDEC_PARAM video{};
  video.valid = 1;
  video.video_pid = 0x100;
  video.codec_id = 2;
  video.stream_type = 3;
  TAVRIX_ADEC_PARAM audio{};
  audio.valid = 1;
  audio.audio_pid = 0x101;
  audio.codec_id = 15;
  audio.stream_type = 3;
  AvmIpServiceRecord service{};
  service.videoPid = 0x100;
  service.audioPid = 0x101;
  service.pcrPid = 0x100;
  service.videoStreamType = 0x1B;
  service.audioStreamType = 0x0F;
  service.streamType = 3;
  service.fetchMode = 2;
  service.videoParams = &video;
  service.audioParams = &audio;
  AvPlayer player{};
  ASSERT_NE(AV_player_open(&player, AV_STREAM_TS, reinterpret_cast<uintptr_t>(&service)), 0u);
  EXPECT_GT(player.sample_handle, 0);
  pushFile(&player, file);
  EXPECT_TRUE(waitUntil([&] { return centreIs(0xFF0000); }, 60s))
      << std::hex << (stage_.tv().pixel(640, 360) & 0xFFFFFF) << std::dec << " after " << pushes_.load() << " pushes";
  ASSERT_TRUE(av_.soundStarted()) << "no sound device";
  const nlohmann::json heard = av_.listen(2.0);
  ASSERT_TRUE(heard.contains("windows")) << heard.dump();
  int at500 = 0;
  for (const auto &w : heard["windows"]) at500 += std::abs(w["freq"].get<double>() - 500.0) <= 15.0;
  EXPECT_GE(2 * at500, static_cast<int>(heard["windows"].size())) << heard.dump();
  pushing_ = false;
  pusher_.join();
  EXPECT_EQ(AV_player_close(&player, 0), 0);
  EXPECT_EQ(player.sample_handle, -1);
}

// The AV manager's player window holds no player of its own and refuses to play: kind 260 is
// refused at open, and the refused open leaves no player window behind to hold the main
// window's settings back.
TEST_F(AvPlayerPlay, TheThirdPlayKindIsRefusedAndLeavesTheMainWindowsSettingsWorking) {
  AVManager *me = AVManager_getHandle();
  ASSERT_NE(me, nullptr);
  AvPlayer player{};
  EXPECT_EQ(AV_player_open(&player, AV_STREAM_THIRD_PLAY, reinterpret_cast<uintptr_t>("ts")), 0u);
  EXPECT_EQ(player.sample_handle, -1);
  EXPECT_EQ(AVManager_getSample(me, AVM_TYPE_PLAYER), 0) << "the player window is closed again";
  // Both reach the display and the main window's decoder (a held-back setting answers -1).
  EXPECT_EQ(AVManager_displayCtl(0, AVM_DISCTL_SET_HUE, 45), 0);
  EXPECT_EQ(AVManager_ioctl(1, AVM_IOCTL_AUDIO_SET_VOLUME, 45), 0);
  const uint8_t packet[188] = {0x47};
  AvPushRecord push{nullptr, 0, packet, sizeof packet};
  EXPECT_EQ(AV_player_play(&player, &push, 0), -1);
  EXPECT_EQ(player.pushed, 0);
  EXPECT_EQ(AV_player_close(&player, 0), 0);
}

}  // namespace
