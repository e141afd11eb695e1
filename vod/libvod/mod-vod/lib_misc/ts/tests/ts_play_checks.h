// What the end-to-end plays of a transport stream share: the ffmpeg-made stream of 1280x720
// bars and a 1 kHz tone, the check that the TV window shows the bars, a background program
// (ffmpeg sending the stream), a free UDP port on the loopback, and the fixture that brings up
// the stage, the A/V stack, the AV manager and the registry with the real player.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "av_stack.h"
#include "avmgr.h"
#include "netdev_settings.h"
#include "protocol_mgr.h"
#include "sdk_module.h"
#include "tavrix_porting.h"
#include "ts_fixture.h"
#include "ts_player.h"
#include "ts_player_capture.h"
#include "vod_porting.h"
#include "wbx_graphics.h"
#include "window_demo/window_stage.h"
#include "xvfb_window.h"

extern char **environ;

namespace tsplaytest {

using namespace std::chrono_literals;

const TavrixVideoWindowLocation kScreen{0, 0, 1280, 720};

// The 75 % bars at their centres, each channel within `margin`.
inline ::testing::AssertionResult barsShown(XWindow &window, int margin = 12) {
  static const uint32_t bars[7] = {0xC0C0C0, 0xC0C000, 0x00C0C0, 0x00C000, 0xC000C0, 0xC00000, 0x0000C0};
  const int y = kScreen.y + kScreen.height * 3 / 10;
  for (int k = 0; k < 7; ++k) {
    const int x = kScreen.x + kScreen.width * (2 * k + 1) / 14;
    const uint32_t got = window.pixel(x, y);
    if (!near(got, bars[k], margin))
      return ::testing::AssertionFailure() << "bar " << k << " at " << x << "," << y << ": " << std::hex << got;
  }
  return ::testing::AssertionSuccess();
}

// A program run in the background (looked up in PATH), with its first line of output; killed
// and reaped when it goes.
class Child {
 public:
  ~Child() { stop(); }
  bool start(const std::vector<std::string> &args, bool readLine = false) {
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int out[2] = {-1, -1}, in[2] = {-1, -1};
    if (pipe(out) != 0 || pipe(in) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    if (readLine) {
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
      posix_spawn_file_actions_addclose(&actions, out[0]);
    }
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    input_ = in[1];  // its stdin stays open while it runs
    if (readLine) {
      const auto end = std::chrono::steady_clock::now() + 60s;
      while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char c;
        if (read(out[0], &c, 1) != 1 || c == '\n') break;
        line_ += c;
      }
    }
    close(out[0]);
    return pid_ > 0;
  }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
      if (waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (input_ >= 0) close(input_);
    pid_ = -1;
    input_ = -1;
  }
  const std::string &line() const { return line_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string line_;
};

// A UDP port free at the time of asking.
inline int freeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size);
  close(fd);
  return ntohs(a.sin_port);
}

// Bars and a tone ("eng"), with a second MPEG audio track of 2 kHz ("fre") when asked; H.264
// video with a picture every half second that starts a GOP, MPEG audio.
inline bool makeBarsStream(const std::string &path, bool twoTracks) {
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "smptebars=size=1280x720:rate=25", "-f", "lavfi", "-i",
                                   "sine=frequency=1000:sample_rate=48000"};
  if (twoTracks) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=2000:sample_rate=48000"});
  args.insert(args.end(), {"-t", "10", "-map", "0:v", "-map", "1:a"});
  if (twoTracks) args.insert(args.end(), {"-map", "2:a"});
  // The bars in the colour matrix of HD pictures, and the stream says so: the decoder takes
  // BT.709 for a 1280x720 picture, and BT.601 values would shift the colours by up to 30.
  args.insert(args.end(), {"-vf", "scale=out_color_matrix=bt709:out_range=tv", "-colorspace", "bt709",
                           "-color_primaries", "bt709", "-color_trc", "bt709"});
  args.insert(args.end(), {"-c:v", "libx264", "-threads", "1", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "12", "-b:v",
                           "2M", "-c:a", "mp2", "-b:a", "192k", "-metadata:s:a:0", "language=eng"});
  if (twoTracks) args.insert(args.end(), {"-metadata:s:a:1", "language=fre"});
  args.insert(args.end(), {"-pcr_period", "40", "-f", "mpegts", path});
  return runProgram(args);
}


// The box's address for a group's join: lo.
inline int loopbackNetdevInfo(int op, void *out) {
  if (op != 4 || !out) return -1;
  static_cast<NetIfconfig *>(out)->address = 0x7F000001;
  return 0;
}

// The window system's stage with the TV window shown, the simulator's A/V stack (the real A/V
// player library, SDL's disk sound driver), the real AV manager, a "netdev" table giving lo as
// the box's address, and the protocol registry with the real player and socket manager; a loop
// thread as "vod-loop" delivers the registry's messages ("RTTD" made and "RTPC" started at its
// first round) and runs the fixture's own tick work.
class PlayFixture : public ::testing::Test {
 protected:
  void bringUpStage() {
    ASSERT_FALSE(server_.name().empty()) << "Xvfb did not start";
    ASSERT_TRUE(stage_.start(server_.name(), std::filesystem::path(root_.path) / "root",
                             "debug-libvod-level = 7\nvod-push-sleep-time = 5\n"));
    WbxGraphics_setScreenVisible(WbxGraphics_getShownSurface(1), true);
    ASSERT_TRUE(av_.start(streams_, root_ / "sound.raw"));
    ASSERT_EQ(AVManager_initialize(), 1);
    ASSERT_EQ(AVManager_start(), 1);
    up_ = true;
    netdev_[0] = reinterpret_cast<void *>(&loopbackNetdevInfo);
    netdevRecord_.table = netdev_.data();
    ASSERT_EQ(sdk_registerModule("netdev", &netdevRecord_), 1);
    tsplayertest::installCapturedPlayer();
    ASSERT_EQ(ModuleProtocols_new(0, &hooks_), 0);
  }
  // The loop: the registry's tick, then `tick` (when given), every 20 ms.
  void startLoop(std::function<void()> tick = {}) {
    looping_ = true;
    loop_ = std::thread([this, tick] {
      while (looping_) {
        hooks_.procEvent(hooks_.instance, 0, 0, 0);
        if (tick) tick();
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  // The senders ended and the loop stopped.
  void stopLoop() {
    senders_.clear();
    looping_ = false;
    if (loop_.joinable()) loop_.join();
  }
  void TearDown() override {
    stopLoop();
    if (hooks_.instance) {
      PTL_Event(TS_PLAYER_MODULE, TS_PRIM_CLOSE, 0, 0);
      std::this_thread::sleep_for(200ms);
      ModuleProtocols_delete(&hooks_);
    }
    protocol_mgr_set_entries(nullptr);
    vod_porting_release();
    if (up_) {
      AVManager_finalize();
      av_.stop();
      stage_.stop();
    }
  }
  // `ffmpeg -re` sending the stream (every track of it), looped, to `url` as `format`.
  // The muxer waits for a packet of every stream up to its interleaving limit (10 s unless told):
  // a stream whose subtitles come every few seconds would send nothing for those 10 s.
  void sendTo(const std::string &stream, const std::string &format, const std::string &url) {
    auto child = std::make_unique<Child>();
    ASSERT_TRUE(child->start({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-stream_loop",
                              "-1", "-i", stream, "-map", "0", "-c", "copy", "-flush_packets", "0",
                              "-max_interleave_delta", "500000", "-f", format, url}));
    senders_.push_back(std::move(child));
  }
  static TsPlayerStatus status() {
    TsPlayerStatus st{};
    if (tsplayertest::g_player) ts_player_get_status(static_cast<TsPlayer *>(tsplayertest::g_player), &st);
    return st;
  }

  XvfbServer server_;
  TempDir root_;
  TempDir streams_;
  WindowStage stage_;
  AvStack av_;
  bool up_ = false;
  VodModuleHooks hooks_{};
  std::atomic<bool> looping_{false};
  std::thread loop_;
  std::vector<std::unique_ptr<Child>> senders_;
  std::array<void *, 8> netdev_{};
  SdkModule netdevRecord_{};
};

}  // namespace tsplaytest
