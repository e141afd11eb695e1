// A MIDlet in a page of the running box: the MIDlet example page embeds the game suite served
// by a loopback python3 server; the MIDlet starts in the element's area, takes the remote's
// arrows, and Escape leaves it back to the page, which removes the element.
#include <signal.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {

namespace {

int countOf(const std::string &text, const std::string &needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(BoxRun, TheMidletExamplePlaysAGameWithTheRemoteAndLeavesBackToThePage) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const fs::path games = dir_ / "games";
  fs::create_directories(games);
  fs::copy_file(BOX_TEST_MIDLETS_JAR, games / "game.jar", fs::copy_options::overwrite_existing);
  std::ofstream(games / "game.jad") << "MIDlet-Name: Game\nMIDlet-1: Game, , GameMidlet\nMIDlet-Version: 1.0\n";
  LoopbackPython python(kFolderServer, games.string());
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  // The machine's fonts come from the box's font image.
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xfont.dat", dir_ / "FS-ROOT" / "xfont.dat",
                fs::copy_options::overwrite_existing);
  const std::string home = "ui://examples/midlet.htm#http://127.0.0.1:" + std::to_string(python.port) + "/";
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = " + home +
                                           "\nuse-tavrix-debug-print = yes\ndebug-kvm-level = 7\n"
                                           "midlet-plugin-to-back = yes\npass-navigation-keys = yes\n",
                                       "EXAMPLE midlet event 9302", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << log();
  const std::string started = log();
  expectInOrder(started, {"Tavrix.debug(EXAMPLE midlet event 9300)", "Tavrix.debug(EXAMPLE midlet event 9301)",
                          "Tavrix.debug(EXAMPLE midlet event 9302)"});

  // The MIDlet's screen over the page's white at the element's place (100, 80): its blue with
  // the yellow square at (20, 40) of the canvas, which moves 10 to the right per Right.
  Display *d = XOpenDisplay(x.c_str());
  ASSERT_NE(d, nullptr);
  Shot shot;
  auto shows = [&](std::initializer_list<std::pair<std::pair<int, int>, uint32_t>> points) {
    return waitUntil([&] {
      if (Window w = findWindow(d, DefaultRootWindow(d), "Tavrix Brellian")) shot = grab(d, w);
      if (shot.width != 1280 || shot.height != 720) return false;
      for (const auto &[at, colour] : points)
        if (!near(shot.at(at.first, at.second), colour, 8)) return false;
      return true;
    }, 20s);
  };
  EXPECT_TRUE(shows({{{300, 300}, 0x0040C0}, {{125, 130}, 0xFFFF00}, {{400, 300}, 0xFFFFFF}}))
      << std::hex << "at 300,300: " << (shot.width ? shot.at(300, 300) : 0) << "\n" << log();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(runOn(x, {"xdotool", "key", "Right"}));
    std::this_thread::sleep_for(300ms);
  }
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (countOf(log(), "[java] game key -4") < 3 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(countOf(log(), "[java] game key -4"), 3) << log();
  EXPECT_TRUE(shows({{{165, 130}, 0xFFFF00}, {{125, 130}, 0x0040C0}}))
      << std::hex << "at 165,130: " << (shot.width ? shot.at(165, 130) : 0) << "\n" << log();
  XCloseDisplay(d);
  // Escape, which the game does not take, leaves back to the return address.
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Escape"}));
  EXPECT_TRUE(waitForLog("Tavrix.debug(EXAMPLE midlet left)", 20s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(EXAMPLE midlet event 9303)", 20s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run
