// Broadcast play in the running box through the shell's deferred play and stop: the preloaded
// search driver searches the box's file tuner and then asks for the play of the TV service as
// the DVB page object's playAV does (a kind-2 request on the BCD frequency), and for its stop;
// then for the service's sound alone as playBackgroundAudio does (kind 5), which a stop of kind 1
// leaves playing (the play manager plays the background audio again after a full stop) until the
// stop of the background audio (kind 5) forgets and stops it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "box_run_fixture.h"
#include "xvfb_window.h"

using namespace std::chrono_literals;

namespace box_run {
namespace {

TEST_F(BoxRun, TheShellsDeferredPlayShowsTheServiceAndItsStopSilencesIt) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path stream = dir_ / "chan_259.ts";
  const std::string command =
      std::string(BOX_FFMPEG) +
      " -nostdin -v error -y -f lavfi -i color=c=0x2040C0:size=352x288:rate=25 -f lavfi"
      " -i sine=frequency=1000:sample_rate=48000 -t 60 -map 0:v -map 1:a -c:v mpeg2video -g 12 -b:v 1M -c:a mp2"
      " -b:a 192k -streamid 0:256 -streamid 1:257 -pcr_period 40 -metadata service_provider=Maker"
      " -metadata service_name=Picture -mpegts_transport_stream_id 601 -mpegts_original_network_id 8 -f mpegts '" +
      stream.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  writeCableFileTuner259(dir_, stream);
  ASSERT_TRUE(packUiImage(dir_ / "xbrowser.dat", {{"tv.htm", "<html><body></body></html>"}}));
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
  std::ofstream(dir_ / "config.ini") << "homepage = ui://tv.htm\nuse-tavrix-debug-print = yes\nsystem.window.daemon = no\n"
                                        "external-config = /dvb-conf.xml\ndebug-dvbcore-level = 7\ndebug-avmgr-level = 7\n";
  const fs::path raw = dir_ / "out.raw";
  env_ = {{"SDL_AUDIODRIVER", "disk"},
          {"SDL_DISKAUDIOFILE", raw.string()},
          {"LD_PRELOAD", BOX_SEARCH_DRIVER},
          {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_SEARCH_PLAN", "1:0,playav:1/259,wait:80,stopav,wait:40,playbg:1/259,wait:60,stopav,wait:30,stopbg,wait:40"},
          {"BOX_FS_ROOT", dir_.string()}};
  const DiskSound sound{raw};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("[dvbsi_timer_reset]--timerout = 20!!!")) << log();
  ASSERT_TRUE(waitForKeysUnlocked()) << log();
  std::ofstream(dir_ / "go") << "now";
  ASSERT_TRUE(waitForLog("[SEARCHDRIVER] search finished with ", 120s)) << log();
  ASSERT_TRUE(waitForLog("[SEARCHDRIVER] playav service 0x1 on 0x2590000 posted 1", 60s)) << log();
  ASSERT_TRUE(waitForLog("[DvbServicePlayManager_playAV]service_id = 1, frequency = 2590000", 60s)) << log();
  ASSERT_TRUE(sound.waitForTone()) << log();

  Display *x = XOpenDisplay(server.name().c_str());
  ASSERT_NE(x, nullptr);
  Shot shot;
  EXPECT_TRUE(waitUntil([&] {
    if (Window w = findWindow(x, DefaultRootWindow(x), "Tavrix Brellian")) shot = grab(x, w);
    return shot.width == 1280 && shot.height == 720 && near(shot.at(640, 360), 0x2040C0, 40) &&
           near(shot.at(200, 150), 0x2040C0, 40);
  }, 90s)) << "the service's colour in the video area; at 640,360: " << std::hex << (shot.width ? shot.at(640, 360) : 0);
  XCloseDisplay(x);

  ASSERT_TRUE(waitForLog("[SEARCHDRIVER] stopav posted 1", 90s)) << log();
  ASSERT_TRUE(waitForLog("[DVB.stopAV]  DvbServicePlayManager_stopAV[B]", 60s)) << log();
  EXPECT_TRUE(sound.waitForSilence())
      << "the tone goes on after the stop";

  // The background audio: the tone again, and silence after the stop.
  ASSERT_TRUE(waitForLog("[SEARCHDRIVER] playbg service 0x1 on 0x278530 posted 1", 90s)) << log();
  ASSERT_TRUE(waitForLog("[playBackgroundAudio]  frequency = 2590000  service_id=1 audio_mode=0", 60s)) << log();
  EXPECT_TRUE(sound.waitForTone()) << "no background audio";
  const size_t second = log().rfind("[SEARCHDRIVER] playbg");
  ASSERT_TRUE(waitForLog("[SEARCHDRIVER] stopav posted 1", 120s, second)) << log();
  ASSERT_TRUE(waitForLog("[RAZEVA][DVBUSER][DvbServicePlayManager_stopAV] full stop out", 60s, second)) << log();
  EXPECT_TRUE(sound.waitForTone())
      << "the background audio plays on after a stop of AV";
  ASSERT_TRUE(waitForLog("[SEARCHDRIVER] stopbg posted 1", 120s, second)) << log();
  EXPECT_TRUE(sound.waitForSilence())
      << "the background audio goes on after its stop";
  ASSERT_TRUE(waitForLog("[SEARCHDRIVER] done", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace
}  // namespace box_run
