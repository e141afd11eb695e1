// The box at power-on: the DVB start-up run begins as the DVB core starts, keeps the remote
// keys from the pages until it ends no earlier than 8 s later, then tells the pages (system
// event 8280) and gives the keys back. Without start-up lists in the packed configuration the
// run finds nothing to do on any frequency and ends on its deadline; with a NIT start-up
// frequency its NIT task tunes there and reads the NIT first.
#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

using namespace std::chrono_literals;

namespace box_run {

namespace {

// The number after `prefix` in the first line of `text` that has it, or -1.
long long loggedTime(const std::string &text, const std::string &prefix) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(std::regex_replace(prefix, std::regex(R"([\[\]().*+?])"), R"(\$&)") +
                                             R"(\s*tmnow=(\d+))")))
    return -1;
  return std::stoll(m[1]);
}

// A page that logs every key it gets, however it comes, and every system event.
std::string powerOnPage() {
  return "<html><body>power-on<script>"
         "['keydown', 'keypress', 'irkeypress'].forEach(function (kind) {"
         "  document.addEventListener(kind, function (e) { Tavrix.debug('POWER-ON ' + kind + ' ' + e.keyCode); });"
         "});"
         "document.onsystemevent = function (e) { Tavrix.debug('POWER-ON EVENT ' + e.keyCode + ',' + e.param); return 0; };" +
         debugOnceLoaded("POWER-ON READY") + "</script></body></html>";
}

}  // namespace

// A digit typed while the start-up runs reaches no page; one typed after its end does, and the
// page, which logs every key it gets, also hears the end as system event 8280.
TEST_F(BoxRun, ThePowerOnStartUpLocksTheKeysForAtLeastEightSecondsAndTellsThePagesAtItsEnd) {
  startUpKeyLockMs_ = -1;  // the box's own window is what is checked
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
  const std::string x = server.name();
  const fs::path site = writeSite({{"main.htm", powerOnPage()}, {"event.htm", "<html><body></body></html>"}});
  // The DVB configuration packed into the UI image.
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "FS-ROOT" / "xbrowser.dat");
  std::ofstream(dir_ / "windevice.ini") << "system.window.daemon = no\n";
  if (!launchWithTrustedFrames(x, site / "main.htm", site / "event.htm",
                               "debug-dvbcore-level = 7\ndebug-window-level = 7\n"))
    GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("[STARTUP][MGR] keys locked", 120s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(POWER-ON READY", 120s)) << log();
  const std::string tv = shownWindow(x, "Tavrix Brellian");
  ASSERT_FALSE(tv.empty()) << "the TV window was never shown";
  ASSERT_TRUE(runOn(x, {"xdotool", "windowfocus", "--sync", tv}));

  // The early key: the window manager sees it (its key line) before the keys are unlocked.
  size_t from = log().size();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "1"}));
  ASSERT_TRUE(waitForLog("[window] key event begin", 60s, from)) << log();
  {
    const std::string text = log();
    const size_t seen = text.find("[window] key event begin", from);
    const size_t unlocked = text.find("[STARTUP][MGR] keys unlocked");
    if (unlocked != std::string::npos && unlocked < seen)
      GTEST_SKIP() << "the page was ready only after the start-up had ended: no early key to send";
  }

  ASSERT_TRUE(waitForLog("[STARTUP][MGR] keys unlocked", 120s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(POWER-ON EVENT 8280,0)", 60s)) << log();
  from = log().size();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "2"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(POWER-ON keydown 50)", 60s, from)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);

  const std::string text = log();
  for (const char *kind : {"keydown", "keypress", "irkeypress"})
    EXPECT_EQ(text.find(std::string("Tavrix.debug(POWER-ON ") + kind + " 49)"), std::string::npos)
        << "the early key reached the page as " << kind;
  // The start-up run reaches the boot-time task registry.
  EXPECT_EQ(text.find("DvbStartUpMgr_initTaskByName absent"), std::string::npos);
  expectInOrder(text, {"[STARTUP][MGR]DVB STARTUP MGR start",
                       "dvbcore_restrain_key value:1", "[STARTUP][MGR] keys locked", "[window] key event begin",
                       "[TEST][startup] startup over delay over to send message!!!",
                       "[STARTUP][MGR] send  Start Up end!  msg = 8280,p1= 0", "dvbcore_restrain_key value:0",
                       "[STARTUP][MGR] keys unlocked", "[STARTUP][MGR]@ [STARTUP MGR] System Start Up end!",
                       "[DVB][SI] DVBSI_finalize done"});
  // The page's lines reach the log through its web process: on a loaded machine its 8280 may
  // come before the box's last lines of the end, never before the end began.
  expectInOrder(text, {"[TEST][startup] startup over delay over to send message!!!",
                       "Tavrix.debug(POWER-ON EVENT 8280,0)", "Tavrix.debug(POWER-ON keydown 50)",
                       "[DVB][SI] DVBSI_finalize done"});
  const long long locked = loggedTime(text, "[STARTUP][MGR] keys locked, start-up begun");
  const long long ended = loggedTime(text, "[STARTUP][MGR]@ [STARTUP MGR] System Start Up end!");
  ASSERT_GE(locked, 0);
  ASSERT_GE(ended, 0);
  EXPECT_GE(ended - locked, 8000) << "the start-up ended early";
}

// A NIT start-up frequency (the main one, 259 MHz) on the file tuner: the run offers it, the
// NIT task wants it, the run tunes it and the task reads the stream's NIT there and ends with
// its verdict (no search stored anything: unchanged), which the start-up's end hands on with
// 8280. The stream's TDT reaches the DVB module while the start-up runs (8080).
TEST_F(BoxRun, ThePowerOnNitTaskTunesItsFrequencyAndReadsTheNitBeforeTheStartUpEnds) {
  startUpKeyLockMs_ = -1;  // the TDT must come while the start-up runs: its own window
  const fs::path stream = dir_ / "chan_259.ts";
  fs::copy_file(BOX_TIME_259_TS, stream);
  writeCableFileTuner(dir_, {{259, stream}});
  std::ofstream(dir_ / "config.ini") << "homepage = ui://home.htm\ndebug-dvbcore-level = 7\n"
                                        "external-config = /dvb-conf.xml\n";
  std::ofstream(dir_ / "dvb-conf.xml") << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n"
                                          "<system><operator>tavrix</operator></system>\n"
                                          "<dvbNetwork><networkType>cable</networkType>"
                                          "<startUpOption><NITDelivery><frequency>259M,6.875M,64QAM</frequency>"
                                          "</NITDelivery></startUpOption></dvbNetwork>\n</configuration>\n";
  env_ = {{"BOX_FS_ROOT", dir_.string()}};
  launch();
  ASSERT_TRUE(waitForLog("[STARTUP][MGR]@ [STARTUP MGR] System Start Up end!", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  EXPECT_EQ(text.find("DvbStartUpMgr_initTaskByName absent"), std::string::npos);
  expectInOrder(text, {"[STARTUP][NIT]DvbNitStartup_init", "[STARTUP][MGR] keys locked",
                       "[STARTUP][NIT] monitor_flag = (1) remind_times = (1) check = (1) result = 'monitor active'",
                       "[STARTUP][NIT] addFilter pid = 0x10, table_id= 0x40", "[STARTUP][NIT][07] removeFilter",
                       "[STARTUP][NIT]current proc is over!!!", "[RAZEVA][DVBMESSAGE] send page event 8080 (0)",
                       "[RAZEVA][DVBMESSAGE][StartUp] TDT is ready !",
                       "[STARTUP][MGR] send  Start Up end!  msg = 8280,p1= 0", "[STARTUP][MGR] keys unlocked"});
  EXPECT_EQ(text.find("[STARTUP][NIT]error!!! lock tuner exception"), std::string::npos);
}

}  // namespace box_run
