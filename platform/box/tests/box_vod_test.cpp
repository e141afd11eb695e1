// The VOD stack in the running box: its threads (the RTSP/RTP socket manager's "RTPC" among
// them), its handler on "vod-loop" and its "vod"
// table come and go with the middleware, the views keep the engine's own media while the
// table has no player front end, the network-ready event posted through control reaches the
// bridge on "vod-loop", and the VOD stack reads the box's address from the network module over
// the simulated LAN. With "vodtest" switched off none of it starts.
#include "box_run_fixture.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "xvfb_window.h"

using namespace std::chrono_literals;

namespace box_run {
namespace {

// The names of the box's threads, from its task list.
std::vector<std::string> threadNames(pid_t pid) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto &task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error)) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    if (std::getline(in, name)) names.push_back(name);
  }
  return names;
}

int count(const std::vector<std::string> &names, const std::string &name) {
  int n = 0;
  for (const auto &t : names) n += t == name;
  return n;
}

size_t occurrences(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

const char kLan[] = "system.network.lan.link = up\nsystem.network.lan.dhcp.address = 10.9.8.7\n"
                    "system.network.lan.dhcp.mask = 255.255.255.0\nsystem.network.lan.dhcp.gateway = 10.9.8.1\n"
                    "system.network.lan.dhcp.dns = 10.9.8.53\n";

class BoxVod : public BoxRun {
 protected:
  void SetUp() override {
    BoxRun::SetUp();
    fs::create_directories(dir_ / "cmd");
    std::ofstream(dir_ / "windevice.ini") << kLan << "system.window.daemon = no\n";
    env_ = {{"LD_PRELOAD", BOX_VODBRIDGE_DRIVER}, {"BOX_VODBRIDGE_COMMANDS", (dir_ / "cmd").string()}};
  }
  // Hands the driver a command and waits until it has carried it out (the n-th time).
  bool command(const char *name, size_t times = 1) {
    std::ofstream(dir_ / "cmd" / name) << "now";
    const std::string done = std::string("[VODBRIDGE] done ") + name;
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (occurrences(log(), done) < times) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  // True once the box has exactly one of each VOD thread.
  bool vodThreadsUp() {
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (;; std::this_thread::sleep_for(50ms)) {
      const auto names = threadNames(pid_);
      if (count(names, "vod-loop") == 1 && count(names, "vod-timer") == 1 && count(names, "RTTD") == 1 &&
          count(names, "RTPC") == 1)
        return true;
      if (std::chrono::steady_clock::now() > end) return false;
    }
  }
};

TEST_F(BoxVod, TheVodStackStartsWithTheMiddlewareAndLeavesNothingBehindItsRestarts) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "main.htm") << "<html><body><script>Tavrix.debug('MEDIA ' + "
                                      "(/native code/.test(String(HTMLMediaElement.prototype.load)) ? 'engine' : 'box'));"
                                      "</script></body></html>";
  std::ofstream(dir_ / "event.htm") << "<html><body>event</body></html>";
  if (!launchWithTrustedFrames(server.name(), dir_ / "main.htm", dir_ / "event.htm",
                               "debug-libvod-level = 7\ndebug-webcore-level = 7\n")) {
    if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
    FAIL() << log();
  }
  ASSERT_TRUE(waitForLog("[HANDLE] brellian_vod_event_proc handleid: ")) << log();
  EXPECT_TRUE(vodThreadsUp()) << testing::PrintToString(threadNames(pid_));
  // The table with the player front end switches the engine's own media off in the views.
  EXPECT_TRUE(waitForLog("Tavrix.debug(MEDIA box)", 120s)) << log();

  // The table's lookup slots and its front end are set; the VOD stack reads the LAN's
  // address of the simulator (once the LAN is connected) through the network module.
  bool addressRead = false;
  for (size_t round = 1; round <= 60 && !addressRead; ++round) {
    ASSERT_TRUE(command("check", round)) << log();
    addressRead = log().find("[VODBRIDGE] netdev address 10.9.8.7 rc") != std::string::npos;
    if (!addressRead) std::this_thread::sleep_for(1s);
  }
  EXPECT_TRUE(addressRead) << log();
  EXPECT_NE(log().find("[VODBRIDGE] vod slots 12:1 13:1 23:1"), std::string::npos) << log();
  // The network-ready event posted through control is heard by the bridge's handler.
  EXPECT_TRUE(waitForLog("[VOD][BRIDGE] brellian_vod_event_proc network event 5502 0")) << log();

  // Three middleware restarts: each start makes the threads again and each stop ends them.
  for (size_t restart = 1; restart <= 3; ++restart) {
    SCOPED_TRACE(restart);
    ASSERT_TRUE(command("restart", restart)) << log();
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (occurrences(log(), "[HANDLE] brellian_vod_event_proc handleid: ") < restart + 1 &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(50ms);
    ASSERT_EQ(occurrences(log(), "[HANDLE] brellian_vod_event_proc handleid: "), restart + 1) << log();
    EXPECT_TRUE(vodThreadsUp()) << testing::PrintToString(threadNames(pid_));
  }
  EXPECT_EQ(occurrences(log(), "[VOD][BRIDGE] brellian_vod_delete Free Me"), 3u) << log();
  EXPECT_EQ(occurrences(log(), "[PTL] module protocol release ok."), 3u) << log();
  EXPECT_EQ(occurrences(log(), "[PTL] rtsock_mgr_delete call end."), 3u) << log();
  // The registry makes the transport-stream player with itself and deletes it with itself.
  EXPECT_EQ(occurrences(log(), "ts_player_new memory_size=4194304, support_fast_cache=0"), 4u) << log();
  EXPECT_EQ(occurrences(log(), "ts_player_close call out"), 3u) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The page's VOD objects on the real VOD module: the region id a trusted page sets reaches
// the persistent record (the page hears 5226) and is read back after a middleware restart;
// the heartbeat cycle, a server change by name with its mode text and the mode itself.
TEST_F(BoxVod, TheServerSettingsOfAPageSurviveARestart) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "main.htm")
      << "<html><body><script>"
         "document.onsystemevent = function (e) {"
         "  if (e.keyCode >= 5220 && e.keyCode <= 5227) Tavrix.debug('EVENT ' + e.keyCode + ',' + e.param);"
         "  return 0;"
         "};"
         "Tavrix.debug('BEFORE ' + VOD.server.regionId);"
         "VOD.server.regionId = '0x1a'; VOD.server.heartbeatCycle = 45;"
         "Tavrix.debug('SERVER ' + VOD.server.regionId + ',' + VOD.server.heartbeatCycle);"
         "VOD.changeServer('dmx', 'ip'); Tavrix.debug('NAME ' + VOD.server.name);"
         "VOD.server.mode = 'IP'; Tavrix.debug('MODE ' + VOD.server.mode);"
         "VOD.changeServer('seachange_v2'); Tavrix.debug('BACK ' + VOD.server.name);"
         "</script></body></html>";
  std::ofstream(dir_ / "event.htm") << "<html><body>event</body></html>";
  if (!launchWithTrustedFrames(server.name(), dir_ / "main.htm", dir_ / "event.htm", "debug-libvod-level = 7\n")) {
    if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
    FAIL() << log();
  }
  ASSERT_TRUE(waitForLog("Tavrix.debug(BACK ", 120s)) << log();
  expectInOrder(log(), {"[VOD] vod data create success !", "Tavrix.debug(BEFORE 0x0)", "Tavrix.debug(SERVER 0x1a,45)",
                        "Tavrix.debug(NAME dmx)", "Tavrix.debug(MODE ip)", "Tavrix.debug(BACK seachange_v2)"});
  EXPECT_TRUE(waitForLog("Tavrix.debug(EVENT 5226,0)")) << log();
  ASSERT_TRUE(command("restart")) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(BEFORE 0x1a)", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

TEST_F(BoxVod, WithVodtestOffNoneOfTheVodStackStarts) {
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-libvod-level = 7\nvodtest = no\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  ASSERT_TRUE(command("check")) << log();
  EXPECT_NE(log().find("[VODBRIDGE] no vod table"), std::string::npos) << log();
  const auto names = threadNames(pid_);
  EXPECT_EQ(count(names, "vod-loop") + count(names, "vod-timer") + count(names, "RTTD") + count(names, "RTPC"), 0)
      << testing::PrintToString(names);
  EXPECT_EQ(log().find("brellian_vod_event_proc"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace
}  // namespace box_run
