// A channel open in the running box: the preloaded search driver searches the box's file tuner,
// then opens the TV service through DVBSI_open as a page's open of a service does. The play
// manager's step tunes and plays it, shows the box's own play page (from its UI image) over the
// video and tells the pages 8301, then 8300.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "box_run_fixture.h"
#include "xvfb_window.h"

using namespace std::chrono_literals;

namespace box_run {
namespace {

TEST_F(BoxRun, DvbsiOpenOfATvServicePlaysItUnderTheBoxsPlayPage) {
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
  // The box's own UI image, with its channel pages; it starts on the loading page.
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "xbrowser.dat",
                fs::copy_options::overwrite_existing);
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
  std::ofstream(dir_ / "config.ini") << "homepage = ui://loading.htm\nuse-tavrix-debug-print = yes\n"
                                        "system.window.daemon = no\nexternal-config = /dvb-conf.xml\n"
                                        "debug-dvbcore-level = 7\ndebug-avmgr-level = 7\n";
  const fs::path raw = dir_ / "out.raw";
  env_ = {{"SDL_AUDIODRIVER", "disk"},
          {"SDL_DISKAUDIOFILE", raw.string()},
          {"LD_PRELOAD", BOX_SEARCH_DRIVER},
          {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_SEARCH_PLAN", "1:0,open:8.601.1,wait:4"},
          {"BOX_FS_ROOT", dir_.string()}};
  const DiskSound sound{raw};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("[dvbsi_timer_reset]--timerout = 20!!!")) << log();
  ASSERT_TRUE(waitForKeysUnlocked()) << log();
  std::ofstream(dir_ / "go") << "now";
  ASSERT_TRUE(waitForLog("[SEARCHDRIVER] search finished with ", 120s)) << log();
  ASSERT_TRUE(waitForLog("[SEARCHDRIVER] open 8.601.1 answered ", 60s)) << log();
  const size_t opened = log().find("[SEARCHDRIVER] open 8.601.1 answered ");
  const std::string answer = log().substr(opened + 37, 1);
  EXPECT_TRUE(answer == "2" || answer == "3") << log();
  ASSERT_TRUE(waitForLog("systemevent code=8300", 60s, opened)) << log();
  expectInOrder(log().substr(opened), {"systemevent code=8301", "start load url 'ui://play.html'",
                                       "systemevent code=8300"});
  EXPECT_EQ(log().find("ui file not exist: 'play.html'"), std::string::npos) << "the play page is in the image";
  ASSERT_TRUE(sound.waitForTone()) << log();

  // The play page is transparent: the service's colour shows through it in the video area.
  Display *x = XOpenDisplay(server.name().c_str());
  ASSERT_NE(x, nullptr);
  Shot shot;
  EXPECT_TRUE(waitUntil([&] {
    if (Window w = findWindow(x, DefaultRootWindow(x), "Tavrix Brellian")) shot = grab(x, w);
    return shot.width == 1280 && shot.height == 720 && near(shot.at(640, 360), 0x2040C0, 40);
  }, 90s)) << "the service's colour under the play page; at 640,360: " << std::hex << (shot.width ? shot.at(640, 360) : 0);
  XCloseDisplay(x);
  ASSERT_TRUE(waitForLog("[SEARCHDRIVER] done", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace
}  // namespace box_run
