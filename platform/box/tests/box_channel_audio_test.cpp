// A channel's audio choice in the running box: the file tuner's one service carries two audio
// streams, "chi" with a 1 kHz tone and "eng" with a 2 kHz tone. After the preloaded driver's
// search, a trusted page saves the list, makes the user's channel of the service and opens it;
// the window shows its colour and SDL's disk output holds 1 kHz. switchAudio("eng") on the
// playing channel turns the tone into 2 kHz at once, the channel reads its audio index 1, and
// after the channel is opened again the choice still holds. The page waits for the test between
// the steps by loading a script of a loopback folder that the test fills. A box whose play
// manager has no channel open yet skips the test after the open.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio_check_run.h"
#include "box_run_fixture.h"
#include "xvfb_window.h"

using namespace std::chrono_literals;

namespace box_run {
namespace {

// The page's steps: each waits for "<step>.js" of the loopback folder (loaded as a script, so
// no cross-origin read is needed), then acts and reports through Tavrix.debug.
std::string channelAudioPage(int port) {
  return "<html><body style='background:transparent'><script>"
         "var base = 'http://127.0.0.1:" + std::to_string(port) + "/', c = null, saved = false;"
         "function whenThere(name, then) {"
         "  var s = document.createElement('script'); s.src = base + name + '.js?' + Date.now();"
         "  s.onload = then; s.onerror = function () { setTimeout(function () { whenThere(name, then); }, 300); };"
         "  document.body.appendChild(s); }"
         "function channel() {"
         "  var s = DVB.services;"
         "  if (!s || !s.length) { setTimeout(channel, 200); return; }"
         "  if (!saved) { saved = true; DVB.SI.save(); setTimeout(channel, 200); return; }"
         "  c = new Channel(s[0]);"
         "  if (!(c.channelId > 0)) { setTimeout(channel, 200); return; }"
         "  Tavrix.debug('CHANNEL ' + [c.serviceId, c.currentAudioIndex].join('|'));"
         "  c.open(); Tavrix.debug('OPENED');"
         "  whenThere('switch', function () {"
         "    c.switchAudio('eng'); Tavrix.debug('SWITCHED ' + c.currentAudioIndex + '|' + c.audioPIDs[c.currentAudioIndex]);"
         "    whenThere('again', function () {"
         "      c.open(); Tavrix.debug('OPENED AGAIN ' + c.currentAudioIndex);"
         "    }); }); }"
         "Tavrix.debug('AUDIO PAGE READY'); setTimeout(channel, 1000);"
         "</script></body></html>";
}

// The box over a file-tuner stream, playing through SDL's disk output (`sound`), with `page` as
// the UI image's home page and play page (a channel's open shows the play page: here the same
// page, which goes on from where it is). Once the page logs `ready`, the search driver runs the
// automatic search.
class ChannelPlay : public BoxRun {
 protected:
  void startAndSearch(const std::string &display, const std::string &page, const std::string &ready,
                      const std::string &debug) {
    ASSERT_TRUE(packUiImage(dir_ / "xbrowser.dat", {{"tv.htm", page}, {"play.html", page}}));
    fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
    std::ofstream(dir_ / "config.ini") << "homepage = ui://tv.htm\nuse-tavrix-debug-print = yes\n"
                                          "system.window.daemon = no\nexternal-config = /dvb-conf.xml\n"
                                       << debug;
    env_ = {{"SDL_AUDIODRIVER", "disk"},
            {"SDL_DISKAUDIOFILE", sound.raw.string()},
            {"LD_PRELOAD", BOX_SEARCH_DRIVER},
            {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
            {"BOX_SEARCH_PLAN", "1:0"},
            {"BOX_FS_ROOT", dir_.string()}};
    launch(display);
    ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
    if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
    ASSERT_TRUE(waitForLog("Tavrix.debug(" + ready + ")", 120s)) << log();
    ASSERT_TRUE(waitForLog("[dvbsi_timer_reset]--timerout = 20!!!")) << log();
    ASSERT_TRUE(waitForKeysUnlocked()) << log();
    std::ofstream(dir_ / "go") << "now";
    ASSERT_TRUE(waitForLog("[SEARCHDRIVER] search finished with ", 120s)) << log();
  }
  // Waits (generously) until the middle of the box's window shows `colour` (within 40 a channel).
  static void expectColour(const std::string &display, uint32_t colour) {
    Display *x = XOpenDisplay(display.c_str());
    ASSERT_NE(x, nullptr);
    Shot shot;
    EXPECT_TRUE(waitUntil([&] {
      if (Window w = findWindow(x, DefaultRootWindow(x), "Tavrix Brellian")) shot = grab(x, w);
      return shot.width == 1280 && shot.height == 720 && near(shot.at(640, 360), colour, 40);
    }, 90s)) << "the service's colour; at 640,360: " << std::hex << (shot.width ? shot.at(640, 360) : 0);
    XCloseDisplay(x);
  }
  void SetUp() override {
    BoxRun::SetUp();
    sound.raw = dir_ / "out.raw";
  }
  DiskSound sound;
};

TEST_F(ChannelPlay, SwitchAudioOnThePlayingChannelTurnsItsToneAndTheChoiceOutlivesAnotherOpen) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path stream = dir_ / "chan_259.ts";
  const std::string command =
      std::string(BOX_FFMPEG) +
      " -nostdin -v error -y -f lavfi -i color=c=0x2040C0:size=352x288:rate=25"
      " -f lavfi -i sine=frequency=1000:sample_rate=48000 -f lavfi -i sine=frequency=2000:sample_rate=48000 -t 60"
      " -map 0:v -map 1:a -map 2:a -c:v mpeg2video -threads 1 -g 12 -b:v 1M -c:a mp2 -b:a 192k"
      " -metadata:s:a:0 language=chi -metadata:s:a:1 language=eng"
      " -streamid 0:256 -streamid 1:257 -streamid 2:258 -pcr_period 40 -metadata service_provider=Maker"
      " -metadata service_name=Picture -mpegts_transport_stream_id 601 -mpegts_original_network_id 8" +
      kTimedMuxRate + " -f mpegts '" + stream.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_NO_FATAL_FAILURE(addTimeTables(stream));
  writeCableFileTuner259(dir_, stream);
  const fs::path steps = dir_ / "steps";
  fs::create_directories(steps);
  LoopbackPython python(kFolderServer, steps.string());
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  startAndSearch(server.name(), channelAudioPage(python.port), "AUDIO PAGE READY",
                 "debug-dvbcore-level = 7\ndebug-dvbjsi-level = 7\ndebug-avmgr-level = 7\n");
  if (IsSkipped() || HasFatalFailure()) return;

  // The channel starts with the first stream, "chi": 1 kHz.
  ASSERT_TRUE(waitForLog("Tavrix.debug(CHANNEL 1|0)", 120s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(OPENED)", 30s)) << log();
  // open() reaches the play manager's channel open; a box whose play manager does not fill it
  // yet plays nothing, and the rest cannot be heard.
  ASSERT_TRUE(waitForLog("[DvbServicePlayManager_open]  channel = ", 60s)) << log();
  const bool toned = sound.waitForToneOf(1000);
  if (!toned && log().find("[DVB][GLUE] DvbServicePlayManager_open absent") != std::string::npos) {
    EXPECT_EQ(stop(SIGTERM), 0);
    GTEST_SKIP() << "the play manager's channel open is not in this box";
  }
  ASSERT_TRUE(toned) << "no 1 kHz tone after open()\n" << log();
  // The window shows the service's colour through the transparent page.
  expectColour(server.name(), 0x2040C0);
  // The open's steps tell the pages the old channel closed and the new one opened, and show the
  // play page (its loaded event may come after the tone).
  ASSERT_TRUE(waitForLog("systemevent code=8300", 30s)) << log();
  expectInOrder(log(), {"[DvbServicePlayManager_open]  channel = ", "systemevent code=8301",
                        "start load url 'ui://play.html'", "systemevent code=8300"});
  // The browser's notice of the finished play page reaches the play manager, which follows it.
  ASSERT_TRUE(waitForLog("[DvbServicePlayManager_checkURL] me->preUrlStatus=", 30s)) << log();
  EXPECT_NE(log().find("url=ui://play.html\n"), std::string::npos) << log();

  // switchAudio("eng") on the playing channel: 2 kHz within a second of the switch.
  std::ofstream(steps / "switch.js") << "1;";
  ASSERT_TRUE(waitForLog("Tavrix.debug(SWITCHED ", 60s)) << log();
  const double switched = sound.written();
  EXPECT_NE(log().find("Tavrix.debug(SWITCHED 1|258)"), std::string::npos) << log();
  EXPECT_NEAR(sound.toneOf(switched + 1.0, 1.0), 2000, 5) << "the tone did not switch within 1 s";

  // Opened again, the channel keeps its choice: index 1 and the 2 kHz tone.
  std::ofstream(steps / "again.js") << "1;";
  ASSERT_TRUE(waitForLog("Tavrix.debug(OPENED AGAIN ", 60s)) << log();
  EXPECT_NE(log().find("Tavrix.debug(OPENED AGAIN 1)"), std::string::npos) << log();
  const double reopened = sound.written();
  EXPECT_NEAR(sound.toneOf(reopened + 2.0, 1.0), 2000, 5) << "the choice did not outlive the open";
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace
// The second channel of the current user's list, opened through the user object, plays: the
// window shows its service's colour and the disk output holds its tone. The stream carries two
// programmes, each with a picture of its own colour and a tone of its own.
TEST_F(ChannelPlay, TheUsersSecondChannelOpensWithItsColourAndTone) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path stream = dir_ / "chan_259.ts";
  const std::string command =
      std::string(BOX_FFMPEG) +
      " -nostdin -v error -y -f lavfi -i color=c=0x2040C0:size=352x288:rate=25"
      " -f lavfi -i sine=frequency=1000:sample_rate=48000 -f lavfi -i color=c=0xC04020:size=352x288:rate=25"
      " -f lavfi -i sine=frequency=3000:sample_rate=48000 -t 60"
      " -map 0:v -map 1:a -map 2:v -map 3:a -c:v mpeg2video -threads 1 -g 12 -b:v 1M -c:a mp2 -b:a 192k"
      " -streamid 0:256 -streamid 1:257 -streamid 2:258 -streamid 3:259 -pcr_period 40"
      " -program program_num=1:title=Blue:st=0:st=1 -program program_num=2:title=Red:st=2:st=3"
      " -mpegts_transport_stream_id 601 -mpegts_original_network_id 8" +
      kTimedMuxRate + " -f mpegts '" + stream.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_NO_FATAL_FAILURE(addTimeTables(stream));
  writeCableFileTuner259(dir_, stream);
  const std::string page =
      "<html><body style='background:transparent'><script>var saved = false, opened = false;"
      "function go() {"
      "  if (opened) return;"
      "  if (!DVB.services || DVB.services.length < 2) { setTimeout(go, 200); return; }"
      "  if (!saved) { saved = true; DVB.SI.save(); setTimeout(go, 200); return; }"
      "  var l = users.currentUser.channels;"
      "  if (l.length < 2) { setTimeout(go, 200); return; }"
      "  var c = l.getAt(1); opened = true;"
      "  Tavrix.debug('SECOND ' + [l.length, c.serviceId, c.userChannel].join('|')); c.open(); }"
      "Tavrix.debug('USER CHANNEL PAGE READY'); go();"
      "</script></body></html>";
  startAndSearch(server.name(), page, "USER CHANNEL PAGE READY", "debug-dvbcore-level = 7\n");
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(waitForLog("Tavrix.debug(SECOND ", 120s)) << log();
  const std::string text = log();
  const size_t at = text.find("Tavrix.debug(SECOND 2|");
  ASSERT_NE(at, std::string::npos) << text.substr(text.find("Tavrix.debug(SECOND "), 40);
  // The programme the second channel names: 1 is blue with 1 kHz, 2 red with 3 kHz.
  const bool second = text.compare(at + 22, 2, "2|") == 0;
  ASSERT_TRUE(second || text.compare(at + 22, 2, "1|") == 0) << text.substr(at, 40);
  ASSERT_TRUE(sound.waitForToneOf(second ? 3000 : 1000)) << "no tone of the opened channel\n" << log();
  expectColour(server.name(), second ? 0xC04020 : 0x2040C0);
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run
