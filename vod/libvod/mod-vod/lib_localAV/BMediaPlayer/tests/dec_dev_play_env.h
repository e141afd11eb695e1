// The AV-manager decoder device's play tests on the real stack, in one process under Xvfb:
// the AV manager with its "avmgr" table, the simulator's porting decoders with the real A/V
// player library, SDL's disk sound driver and the graphics layer as the window demo's stage
// brings them up; a pusher that plays the player's part, and what ffprobe and the library
// count of the pictures.
#ifndef DEC_DEV_PLAY_ENV_H
#define DEC_DEV_PLAY_ENV_H

#include "av_stack.h"
#include "avmgr.h"
#include "avplayer_api.h"
#include "local_dec_dev.h"
#include "video_screen.h"
#include "wbx_avplayer.h"
#include "wbx_graphics.h"
#include "window_demo/window_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

// SDL's audio start-up, the D-Bus library it loads and the X connection library keep blocks
// they never free.
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions() {
  return "leak:libxcb.so\nleak:libSDL2\nleak:libdbus-1\n";
}

namespace decdevtest {

using namespace std::chrono_literals;

// The first number ffprobe prints for `what` (its options choosing the entries) of the file,
// -1 when it prints none.
inline long long ffprobeNumber(const std::string &path, const std::string &what) {
  const std::string cmd = "ffprobe -v error " + what + " -of csv=p=0 '" + path + "'";
  FILE *pipe = popen(cmd.c_str(), "r");
  if (!pipe) return -1;
  long long value = -1;
  if (std::fscanf(pipe, "%lld", &value) != 1) value = -1;
  pclose(pipe);
  return value;
}

// What ffprobe counts of the file's video pictures.
inline long ffprobeFrames(const std::string &path) {
  return static_cast<long>(ffprobeNumber(path, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames"));
}

inline uint64_t decodedPictures() {
  AvStats stats{};
  stats.size = sizeof stats;
  return WbxAvPlayer_getStats(&stats) == 0 ? stats.shown + stats.dropped : 0;
}

// Pushes `bytes` as the player's work thread does: block after block, a refused block pushed
// again (after a short pause) until the device has taken it.
struct Pusher {
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0}, partial{0};
  // With a byte rate, the pushes keep at most a second ahead of it, as the player's flow
  // control keeps the decoders' buffers (0: as fast as the device takes them).
  size_t bytesPerSecond = 0;
  // The device's push: the AV-manager device's, or a profile's form of it.
  int (*pushBlock)(void *, int, int, void *, int) = dec_dev_avm_push;
  // A device is pushed from one player thread; pushers of its audio and video on two test
  // threads share a lock so that their pushes do not overlap either.
  std::mutex *serial = nullptr;
  bool push(void *dev, int mode, int kind, const tsw::Bytes &bytes, size_t blockSize) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + 180s;
    for (size_t at = 0; at < bytes.size() && !stop; at += blockSize) {
      while (bytesPerSecond && !stop) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (static_cast<double>(at) <= (seconds + 1.0) * static_cast<double>(bytesPerSecond)) break;
        std::this_thread::sleep_for(10ms);
      }
      DecDevBlock block{nullptr, 0, bytes.data() + at, std::min(blockSize, bytes.size() - at)};
      for (;;) {
        const uintptr_t before = block.length;
        int rc = 0;
        if (serial) {
          const std::lock_guard<std::mutex> hold(*serial);
          rc = pushBlock(dev, mode, kind, &block, 0);
        } else {
          rc = pushBlock(dev, mode, kind, &block, 0);
        }
        if (rc == 0) break;
        ++refused;
        if (block.length < before) ++partial;
        if (stop || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
      }
    }
    return true;
  }
};

// The stack up for a test: Xvfb, the stage with the video under the windows, the A/V porting
// with the disk sound driver, and the AV manager started.
class AvmPlayStage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.name().empty()) << "Xvfb did not start";
    // A core that plays a file to its end tells the end once the decoders' stamps stood still
    // for a second (2.5 s without the key): every picture has been shown long before.
    ASSERT_TRUE(stage_.start(server_.name(), std::filesystem::path(root_.path) / "root",
                             "debug-libvod-level = 0\nlocalav-end-idle-ms = 1000\n"));
    // The video shows under the windows.
    WbxGraphics_setScreenVisible(WbxGraphics_getShownSurface(1), true);
    ASSERT_TRUE(av_.start(streams_, root_ / "sound.raw"));
    ASSERT_EQ(AVManager_initialize(), 1);
    ASSERT_EQ(AVManager_start(), 1);
    // The box's start-up hands the stored volume to the AV manager's audio window (through
    // the volume module); the manager gives it again whenever the sound is unmuted, as the
    // core does when a network source's buffering ends. Here it is full volume.
    AVManager_ioctl(AVManager_getSample(AVManager_getHandle(), 5), AVM_IOCTL_AUDIO_SET_VOLUME, 100);
    ASSERT_NE(local_dec_dev_avmgr(), nullptr) << "the AV manager's table is registered";
  }
  void TearDown() override {
    AVManager_finalize();
    av_.stop();
    stage_.stop();
  }
  // Seconds of sound the disk driver has written (44.1 kHz stereo 16-bit).
  double written() const { return av_.written(); }
  static void expectTone(const nlohmann::json &report, double frequency) {
    EXPECT_GT(report["rms_db"].get<double>(), -35.0) << report.dump();
    ASSERT_FALSE(report["windows"].empty()) << report.dump();
    for (const auto &w : report["windows"]) {
      EXPECT_NEAR(w["freq"].get<double>(), frequency, 5.0) << report.dump();
    }
  }

  XvfbServer server_;
  TempDir root_;
  TempDir streams_;
  WindowStage stage_;
  AvStack av_;
};

}  // namespace decdevtest

#endif
