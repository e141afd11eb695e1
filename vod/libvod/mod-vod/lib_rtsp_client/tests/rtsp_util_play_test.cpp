// The decoding time against the real AV manager playing an ffmpeg-made transport stream under
// Xvfb, in one process: the window system on the stage, the simulator's A/V stack with the real
// A/V player library and the file tuner, the AV manager's table. util_get_current_dts must
// follow the stamp of the picture on screen (the library's own count) within one frame, and its
// milliseconds must start from the stream's first PTS as ffprobe reads it.
#include "av_stack.h"
#include "avmgr.h"
#include "avplayer_api.h"
#include "rtsp_util.h"
#include "sdk_module.h"
#include "tavrix_porting.h"
#include "vod_porting.h"
#include "wbx_avplayer.h"
#include "wbx_graphics.h"
#include "window_demo/window_stage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// SDL's audio start-up, the D-Bus library it loads and the X connection library keep blocks of
// their own that they never free.
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions() {
  return "leak:libxcb.so\nleak:libSDL2\nleak:libdbus-1\n";
}

namespace {

using namespace std::chrono_literals;

constexpr int kFrequency = 4740000;
constexpr int kFrameMs = 40;  // 25 pictures a second

bool makeStream(const std::string &path, const char *offsetSeconds) {
  return runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc=size=352x288:rate=25", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
                     "-t", "12", "-map", "0:v", "-map", "1:a", "-c:v", "mpeg2video", "-threads", "1", "-g", "12", "-b:v", "1M", "-c:a",
                     "mp2", "-streamid", "0:256", "-streamid", "1:257", "-output_ts_offset", offsetSeconds, "-f", "mpegts",
                     path});
}

// The first video packet's pts_time as ffprobe prints it, in milliseconds; -1 on failure.
long firstPtsMs(const std::string &path) {
  const std::string command = "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "
                              "-read_intervals %+#1 '" + path + "'";
  FILE *p = popen(command.c_str(), "r");
  if (!p) return -1;
  double seconds = -1;
  if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
  pclose(p);
  return seconds < 0 ? -1 : static_cast<long>(seconds * 1000 + 0.5);
}

uint32_t shownPts() {
  AvStats stats{};
  stats.size = sizeof stats;
  return WbxAvPlayer_getStats(&stats) == 0 && stats.shown > 0 ? stats.shownPts : 0;
}

// The stream's offset in seconds: 30, or one that puts the 32-bit wrap of the 90 kHz stamps
// (at 47,721.86 s) a few seconds into the stream.
class DecodingTimePlay : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.name().empty()) << "Xvfb did not start";
    stream_ = streams_ / "clip_474.ts";
    ASSERT_TRUE(makeStream(stream_, GetParam()));
    ASSERT_TRUE(stage_.start(server_.name(), std::filesystem::path(root_.path) / "root", "debug-libvod-level = 7\n"));
    WbxGraphics_setScreenVisible(WbxGraphics_getShownSurface(1), true);
    ASSERT_TRUE(av_.start(streams_, root_ / "sound.raw"));
    ASSERT_EQ(AVManager_initialize(), 1);
    ASSERT_EQ(AVManager_start(), 1);
    ASSERT_TRUE(av_.tune(kFrequency));
    util_reset_current_dts();
  }
  void TearDown() override {
    vod_porting_release();
    AVManager_finalize();
    av_.stop();
    stage_.stop();
  }

  XvfbServer server_;
  TempDir root_;
  TempDir streams_;
  WindowStage stage_;
  AvStack av_;
  std::string stream_;
};

TEST_P(DecodingTimePlay, FollowsThePresentedPicturesStampInMilliseconds) {
  const long first = firstPtsMs(stream_);
  ASSERT_GT(first, std::atol(GetParam()) * 1000) << "the stream starts behind its offset";

  // The stream's PIDs: MPEG-2 video on 0x100 (also the PCR), MPEG audio on 0x101.
  AvmAvRecord av{.word = 0, .videoPid = 0x100, .audioPid = 0x101, .pcrPid = 0x100, .audioType = 1, .videoType = 2,
                 .hasVideo = 1, .hasAudio = 1};
  ASSERT_EQ(AVManager_open(1, AVM_SERVICEPLAY_AV, &av), 0);
  ASSERT_TRUE(waitUntil([] { return shownPts() != 0; }, 90s)) << "no picture was presented";

  // The stamps on screen, counted on across their 32-bit wrap as the decoding time does.
  VodStampClock screen{};
  uint32_t firstElapsed = 0, lastElapsed = 0, previous = 0;
  int checked = 0;
  for (int i = 0; i < 80 && checked < 60; ++i) {
    const uint32_t before = shownPts();
    const uint32_t now = util_get_current_dts(nullptr);
    const uint32_t after = shownPts();
    std::this_thread::sleep_for(50ms);
    if (before == 0 || after == 0) continue;
    const long beforeMs = vod_stamp_to_ms(&screen, before), afterMs = vod_stamp_to_ms(&screen, after);
    // The picture on screen moved on by at most the frames shown while the time was read.
    EXPECT_GE(static_cast<long>(now), beforeMs - kFrameMs) << i;
    EXPECT_LE(static_cast<long>(now), afterMs + kFrameMs) << i;
    // Milliseconds of the stream's own time line: from its first PTS on, never backwards.
    EXPECT_GE(static_cast<long>(now) + kFrameMs, first) << i;
    EXPECT_GE(now + kFrameMs, previous) << i;
    previous = now;
    const uint32_t elapsed = now > static_cast<uint32_t>(first) ? now - static_cast<uint32_t>(first) : 0;
    EXPECT_LE(elapsed, 12000u + kFrameMs) << i;
    if (checked++ == 0) firstElapsed = elapsed;
    lastElapsed = elapsed;
  }
  EXPECT_GE(checked, 40);
  EXPECT_GT(lastElapsed, firstElapsed + 1000) << "the decoding time moves on with the picture";
  ASSERT_EQ(AVManager_close(1, AVM_SERVICEPLAY_AV, 1, 1, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Offsets, DecodingTimePlay, ::testing::Values("30", "47719"));

}  // namespace
