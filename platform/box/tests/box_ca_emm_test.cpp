// The CA kernel's commands from the broadcast in the running box: a stream of two clear
// services, red and green, whose CAT names an EMM PID of the CA kernel; on it, 1 s in, an EMM
// for the box's card with an OSD text, 2.5 s in, one locking the box onto the green service's
// PIDs and, 4.5 s in, one ending the lock. The file tuner plays the 6 s stream in a loop from
// the box's start, so the EMMs come again every 6 s, wherever the stream is when the page
// plays. The page plays the red service: it hears the OSD text's event and the text is read
// back by its message id, then the video area turns green without a key, and the unlock
// reaches the lock service.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "box_run_fixture.h"
#include "xvfb_window.h"

using namespace std::chrono_literals;

namespace box_run {
namespace {

constexpr uint32_t kRed = 0xC02828, kGreen = 0x28B028;

TEST_F(BoxRun, EmmsOfTheStreamShowAnOsdTextAndLockTheBoxOntoAnotherService) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path clear = dir_ / "clear.ts", stream = dir_ / "chan_259.ts";
  const std::string command =
      std::string(BOX_FFMPEG) +
      " -nostdin -v error -y -f lavfi -i color=c=0xC02828:size=352x288:rate=25 -f lavfi"
      " -i sine=frequency=1000:sample_rate=48000 -f lavfi -i color=c=0x28B028:size=352x288:rate=25 -f lavfi"
      " -i sine=frequency=2000:sample_rate=48000 -t 6 -map 0:v -map 1:a -map 2:v -map 3:a -c:v mpeg2video"
      " -threads 1 -g 12 -b:v 600k -c:a mp2 -b:a 128k -streamid 0:256 -streamid 1:257 -streamid 2:258 -streamid 3:259"
      " -program program_num=1:title=Red:st=0:st=1 -program program_num=2:title=Green:st=2:st=3"
      " -pcr_period 40 -muxrate 3000000 -mpegts_transport_stream_id 601 -mpegts_original_network_id 8 -f mpegts '" +
      clear.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string text = "Operator notice";
  const nlohmann::json description = {
      {"tables",
       {{{"table", "cat"},
         {"repeat_ms", 200},
         {"descriptors", {{{"type", "ca"}, {"system_id", 0x4A02}, {"pid", 0x300}}}}}}},
      {"emm",
       {{"pid", 0x300},
        {"messages",
         {{{"at_ms", 1000}, {"command", "osd"}, {"style", 1}, {"text", text}},
          // Frequency 0: the stream tuned; the green service's video, audio and PCR.
          {{"at_ms", 2500},
           {"command", "lock"},
           {"frequency", 0},
           {"pcr_pid", 258},
           {"components", {{{"pid", 258}, {"type", 2}}, {{"pid", 259}, {"type", 4}}}}},
          {{"at_ms", 4500}, {"command", "unlock"}}}}}}};
  std::ofstream(dir_ / "emm.json") << description.dump();
  const std::string emm = std::string(BOX_TS_SECTIONS) + " --description '" + (dir_ / "emm.json").string() +
                          "' --av '" + clear.string() + "' --out '" + stream.string() + "'";
  ASSERT_EQ(std::system(emm.c_str()), 0) << emm;
  writeCableFileTuner259(dir_, stream);
  fs::create_directories(dir_ / "CA");
  std::ofstream(dir_ / "CA" / "smartcard.json") << nlohmann::json{{"inserted", true}}.dump();
  ASSERT_TRUE(packUiImage(
      dir_ / "xbrowser.dat",
      {{"tv.htm",
        "<html><body style='background:transparent'><script>var done = '';"
        "function codes(t) { var c = []; for (var i = 0; i < t.length; ++i)"
        "  c.push(('000' + t.charCodeAt(i).toString(16)).slice(-4)); return c.join(''); }"
        "document.onsystemevent = function (e) {"
        "  if (e.keyCode >= 5350 && e.keyCode < 5400) {"
        "    Tavrix.debug('CA EVENT ' + e.keyCode + ',' + e.param);"
        "    if (e.keyCode === 5355) { var m = Tavrix.misc.getMessageById(e.param), l = m.labels[0];"
        "      Tavrix.debug('MESSAGE ' + e.param + ' type:' + m.type + ' class:' + l.type +"
        "        ' caption:' + codes(l.caption)); } }"
        "  return 0; };"
        "setInterval(function () { var step = Tavrix.getFileContent('/step');"
        "  if (!step || step == done) return; done = step;"
        "  if (step.indexOf('play') == 0) DVB.playAV(2590000, 1);"
        "  Tavrix.debug('STEP ' + step); }, 100);</script></body></html>"}}));
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
  std::ofstream(dir_ / "config.ini") << "homepage = ui://tv.htm\nuse-tavrix-debug-print = yes\nsystem.window.daemon = no\n"
                                        "external-config = /dvb-conf.xml\ndebug-ca-level = 7\n";
  env_ = {{"SDL_AUDIODRIVER", "dummy"},
          {"LD_PRELOAD", BOX_SEARCH_DRIVER},
          {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()},
          {"BOX_FS_ROOT", dir_.string()}};
  const auto step = [&](const std::string &name) {
    const size_t from = log().size();
    std::ofstream(dir_ / "step.new") << name;
    fs::rename(dir_ / "step.new", dir_ / "step");
    return waitForLog("Tavrix.debug(STEP " + name + ")", 60s, from);
  };
  // The log's lines that match `pattern`, for a failure's message.
  const auto lines = [&](const std::string &pattern) {
    const std::regex match(pattern);
    std::istringstream in(log());
    std::string out;
    for (std::string line; std::getline(in, line);)
      if (std::regex_search(line, match)) out += line + "\n";
    return out;
  };
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("[dvbsi_timer_reset]--timerout = 20!!!")) << log();
  ASSERT_TRUE(waitForKeysUnlocked()) << log();
  std::ofstream(dir_ / "go") << "now";
  ASSERT_TRUE(waitForLog("[SEARCHDRIVER] done", 120s)) << log();
  ASSERT_TRUE(step("play")) << log();

  Display *x = XOpenDisplay(server.name().c_str());
  ASSERT_NE(x, nullptr);
  Shot shot;
  const auto shows = [&](uint32_t colour) {
    return [&, colour] {
      if (Window w = findWindow(x, DefaultRootWindow(x), "Tavrix Brellian")) shot = grab(x, w);
      return shot.width == 1280 && shot.height == 720 && near(shot.at(640, 360), colour, 40) &&
             near(shot.at(200, 150), colour, 40);
    };
  };
  // A lock that came before the red picture showed (or a play the lock kept out) is waited
  // out: once the switch has ended the page plays red again.
  bool red = waitUntil(shows(kRed), 10s);
  for (int again = 0; !red && again < 2; ++again) {
    ASSERT_TRUE(waitForLog("[CAManager_cdca_stopSwitchChannel] the switch ended", 30s, log().size())) << log();
    ASSERT_TRUE(step("play" + std::to_string(again))) << log();
    red = waitUntil(shows(kRed), 10s);
  }
  ASSERT_TRUE(red) << "the red service";
  size_t from = log().size();

  // The OSD text: its event, then the page reads the message by that id through
  // Tavrix.misc.getMessageById (the caption as the page's UTF-16 code units).
  const std::string osdEvent = "Tavrix.debug(CA EVENT 5355,";
  ASSERT_TRUE(waitForLog(osdEvent, 30s, from)) << log();
  const std::string events = log();
  from = events.find(osdEvent, from);
  const int osdId = std::atoi(events.c_str() + from + osdEvent.size());
  const std::string osdLine = "Tavrix.debug(MESSAGE " + std::to_string(osdId) + " ";
  ASSERT_TRUE(waitForLog(osdLine, 30s, from)) << log();
  std::string hexText;
  for (unsigned char c : text) {  // an ASCII text: one code unit a byte
    static const char *digits = "0123456789abcdef";
    hexText += "00";
    hexText += digits[c >> 4];
    hexText += digits[c & 15];
  }
  EXPECT_NE(log().find(osdLine + "type:802 class:CAscroll caption:" + hexText, from), std::string::npos) << log();

  // The lock that follows the OSD text: the green service's picture without a key, then the
  // unlock.
  const std::string lockLine = "[CDCA][emm] lock service: frequency 0, 2 components";
  ASSERT_TRUE(waitForLog(lockLine, 30s, from)) << log();
  from = log().find(lockLine, from);
  EXPECT_TRUE(waitUntil(shows(kGreen), 30s)) << "the green service after the lock; at 640,360: " << std::hex
                                              << (shot.width ? shot.at(640, 360) : 0) << "\n" << lines("LOCKSRV|playSelect|SwitchChannel|ontimer|setCurrentName|CDCA\\]|CAManager_procEvent");
  EXPECT_TRUE(waitForLog("[CAManager_cdca_stopSwitchChannel] the switch ended", 30s, from)) << log();
  XCloseDisplay(x);
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace
}  // namespace box_run
