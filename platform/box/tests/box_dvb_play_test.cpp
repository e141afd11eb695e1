// Broadcast play in the running box through the shell's deferred play and stop: the preloaded
// search driver searches the box's file tuner, and the box's page then plays the TV service
// through DVB.playAV (a kind-2 request on the BCD frequency) and stops it through DVB.stopAV;
// then plays the service's sound alone through DVB.playBackgroundAudio (kind 5), which a stop of
// kind 1 leaves playing (the play manager plays the background audio again after a full stop)
// until DVB.stopBackgroundAudio (kind 5) forgets and stops it.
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
      " -i sine=frequency=1000:sample_rate=48000 -t 60 -map 0:v -map 1:a -c:v mpeg2video -threads 1 -g 12 -b:v 1M -c:a mp2"
      " -b:a 192k -streamid 0:256 -streamid 1:257 -pcr_period 40 -metadata service_provider=Maker"
      " -metadata service_name=Picture -mpegts_transport_stream_id 601 -mpegts_original_network_id 8" +
      kTimedMuxRate + " -f mpegts '" + stream.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_NO_FATAL_FAILURE(addTimeTables(stream));
  writeCableFileTuner259(dir_, stream);
  // The page takes each step the test writes into the file root's "step".
  ASSERT_TRUE(packUiImage(
      dir_ / "xbrowser.dat",
      {{"tv.htm",
        "<html><body><script>var done = '';"
        "setInterval(function () { var step = Tavrix.getFileContent('/step');"
        "  if (!step || step == done) return; done = step;"
        "  if (step == 'play') DVB.playAV(2590000, 1);"
        "  else if (step == 'stop' || step == 'stop again') DVB.stopAV();"
        "  else if (step == 'background') DVB.playBackgroundAudio(2590000, 1);"
        "  else if (step == 'stop background') DVB.stopBackgroundAudio();"
        "  Tavrix.debug('STEP ' + step); }, 100);</script></body></html>"}}));
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
  std::ofstream(dir_ / "config.ini") << "homepage = ui://tv.htm\nuse-tavrix-debug-print = yes\nsystem.window.daemon = no\n"
                                        "external-config = /dvb-conf.xml\ndebug-dvbcore-level = 7\ndebug-avmgr-level = 7\n";
  const fs::path raw = dir_ / "out.raw";
  env_ = {{"SDL_AUDIODRIVER", "disk"},
          {"SDL_DISKAUDIOFILE", raw.string()},
          {"LD_PRELOAD", BOX_SEARCH_DRIVER},
          {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_FS_ROOT", dir_.string()}};
  const DiskSound sound{raw};
  // The page's next step, written whole before the page can read it; its line once taken.
  const auto step = [&](const std::string &name) {
    const size_t from = log().size();
    std::ofstream(dir_ / "step.new") << name;
    fs::rename(dir_ / "step.new", dir_ / "step");
    return waitForLog("Tavrix.debug(STEP " + name + ")", 60s, from);
  };
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("[dvbsi_timer_reset]--timerout = 20!!!")) << log();
  ASSERT_TRUE(waitForKeysUnlocked()) << log();
  std::ofstream(dir_ / "go") << "now";
  ASSERT_TRUE(waitForLog("[SEARCHDRIVER] done", 120s)) << log();
  ASSERT_TRUE(step("play")) << log();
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

  const size_t stopped = log().size();
  ASSERT_TRUE(step("stop")) << log();
  ASSERT_TRUE(waitForLog("[DVB.stopAV]  DvbServicePlayManager_stopAV[B]", 60s, stopped)) << log();
  EXPECT_TRUE(sound.waitForSilence()) << "the tone goes on after the stop";

  // The background audio: the tone again, and silence after the stop.
  const size_t second = log().size();
  ASSERT_TRUE(step("background")) << log();
  ASSERT_TRUE(waitForLog("[playBackgroundAudio]  frequency = 2590000  service_id=1 audio_mode=0", 60s, second))
      << log();
  EXPECT_TRUE(sound.waitForTone()) << "no background audio";
  ASSERT_TRUE(step("stop again")) << log();
  ASSERT_TRUE(waitForLog("[RAZEVA][DVBUSER][DvbServicePlayManager_stopAV] full stop out", 60s, second)) << log();
  EXPECT_GT(sound.toneLevel(sound.written() + 1.0, 1.0), -45) << "the background audio plays on after a stop of AV";
  ASSERT_TRUE(step("stop background")) << log();
  EXPECT_TRUE(sound.waitForSilence()) << "the background audio goes on after its stop";
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace
}  // namespace box_run
