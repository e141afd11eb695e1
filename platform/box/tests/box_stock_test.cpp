// The stock viewer as a user meets it: the test market's stream on the cable file tuner, the
// box's operator the one whose AIT "stock" application is the stock carousel, and a trusted
// home page that goes to "dvb://stock/index.htm" once the carousel is there. That carousel page
// embeds the viewer; it starts up from the carousel's files, painting its progress page on the
// way, and Exit reaches it and opens the box asking whether to leave.
#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace box_run {

TEST_F(BoxRun, TheStockViewerStartsFromTheCarouselAndExitAsksToLeave) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  fs::copy_file(BOX_STOCK_MARKET_TS, dir_ / "chan_259.ts");
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "FS-ROOT" / "xbrowser.dat");
  writeCableFileTuner259(dir_, dir_ / "chan_259.ts");
  {
    // Operator "cherry" (code 13): the AIT's application named "stock" is the stock carousel.
    std::string conf = readFile(dir_ / "dvb-conf.xml");
    const std::string from = "<operator>tavrix</operator>";
    conf.replace(conf.find(from), from.size(), "<operator>cherry</operator>");
    std::ofstream(dir_ / "FS-ROOT" / "dvb-conf.xml", std::ios::trunc) << conf;
  }
  std::ofstream(dir_ / "main.htm")
      << "<html><body><script>"
         "function ask() { var a = new Image(); a.onload = function() { location.href = 'dvb://stock/index.htm'; };"
         "  a.onerror = function() { setTimeout(ask, 1000); }; a.src = 'dvb://1.1.2/index.gif?' + Date.now(); }"
         "ask();</script></body></html>";
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()}};
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const std::string started =
      launchBroadcastHome(x, dir_ / "main.htm", "debug-stock-level = 7\nuse-tavrix-debug-print = yes\n");
  if (started == "no engine") GTEST_SKIP() << "the engine did not start";
  ASSERT_EQ(started, "") << log();

  // The carousel page embeds the viewer, which makes its window over the plug-in's page and
  // starts up from the carousel's files.
  ASSERT_TRUE(waitForLog("[npplugin][StockPlugin] plugin_Stock_run in", 240s)) << log();
  ASSERT_TRUE(waitForLog("[Stock] gfx_window_create success.", 30s)) << log();
  ASSERT_TRUE(waitForLog("[STOCK][STOCK30] [DrawInterface_SetSchedule] = ", 60s)) << log();
  // The progress page reaches the screen over the carousel page (the 640 x 526 page fills the
  // TV window): black, with the bar's red frame across the lower part of the middle.
  {
    Display *d = XOpenDisplay(x.c_str());
    ASSERT_NE(d, nullptr);
    auto barFrameAt = [](const Shot &shot, int column) {
      for (int y = 540; y < 640; ++y) {
        const uint32_t p = shot.at(column, y);
        if (((p >> 16) & 0xFF) >= 0x40 && ((p >> 8) & 0xFF) < 0x20) return true;
      }
      return false;
    };
    Shot shot;
    EXPECT_TRUE(waitUntil([&] {
      if (Window w = findWindow(d, DefaultRootWindow(d), "Tavrix Brellian")) shot = grab(d, w);
      return shot.width == 1280 && shot.height == 720 && near(shot.at(640, 300), 0x000000, 8) &&
             near(shot.at(100, 100), 0x000000, 8) && barFrameAt(shot, 900);
    }, 30s)) << std::hex << "at 640,300: " << (shot.width ? shot.at(640, 300) : 0) << "\n" << log();
    XCloseDisplay(d);
  }
  ASSERT_TRUE(waitForLog("[STOCK][STOCK30]:system init succeed!!!", 180s)) << log();

  // Exit on the remote (Esc on the keyboard) reaches the focused viewer, which opens the box
  // asking whether to leave as the page widget "widget_overlay".
  ASSERT_FALSE(focusOnceKeysReachThePage(x).empty());
  bool asked = false;
  for (int tries = 0; tries < 3 && !asked; ++tries) {
    ASSERT_TRUE(runOn(x, {"xdotool", "key", "Escape"}));
    asked = waitForLog("Tavrix.debug(STOCK leave box shown", 20s);
  }
  EXPECT_TRUE(asked) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run
