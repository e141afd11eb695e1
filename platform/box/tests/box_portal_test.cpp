// The box's own portal in the running box, used as a viewer would with the keys (typed into
// the TV window by xdotool): the home page's tiles, their pages and Back, the colour keys, the
// settings kept across a restart, the media and photo pages. The pages say each step in a
// line "PORTAL <page> <text>" through Tavrix.debug; a page's ready line carries the text its
// screen shows, read from its DOM. No page of the portal may log a console error.
#include <signal.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {
namespace {

constexpr char kPortalConfig[] = "use-tavrix-debug-print = yes\npage-console = file\n";

// The console lines of level "error" in the console file beside the executable.
std::vector<std::string> consoleErrors(const fs::path &file) {
  std::vector<std::string> errors;
  std::istringstream in(readFile(file));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("[error]", 0) == 0) errors.push_back(line);
  return errors;
}

class BoxPortal : public BoxRun {
 protected:
  // Starts the box on its built-in UI image with its default home page; the TV window's id.
  std::string start(const std::string &x, const std::string &extra = "") {
    bool noEngine = false;
    const std::string tv = launchFocused(x, kPortalConfig + extra, "PORTAL home ready ", &noEngine);
    skipped = noEngine;
    return tv;
  }
  bool key(const std::string &x, const std::string &name) { return runOn(x, {"xdotool", "key", name}); }
  // Waits for the page's line "PORTAL <text>" written after byte `from` of the log; the line.
  std::string waitPortal(const std::string &text, size_t from, std::chrono::seconds limit = 60s) {
    const std::string mark = "Tavrix.debug(PORTAL " + text;
    if (!waitForLog(mark, limit, from)) return {};
    const std::string all = log();
    const size_t at = all.find(mark, from);
    return all.substr(at, all.find('\n', at) - at);
  }
  // Presses `name` and waits for the line that follows it.
  std::string press(const std::string &x, const std::string &name, const std::string &text) {
    const size_t from = log().size();
    if (!key(x, name)) return {};
    return waitPortal(text, from);
  }
  // The portal's lines of the log from byte `from` on, for a failure's message.
  std::string portalLines(size_t from = 0) {
    std::istringstream in(log().substr(std::min(from, log().size())));
    std::string out;
    for (std::string line; std::getline(in, line);)
      if (line.find("Tavrix.debug(PORTAL") != std::string::npos || line.find("finished url") != std::string::npos)
        out += line + "\n";
    return out;
  }
  void expectNoConsoleError() {
    const auto errors = consoleErrors(dir_ / "console.log");
    EXPECT_TRUE(errors.empty()) << errors.front();
  }
  bool skipped = false;
};

}  // namespace

// From the home page each tile opens its page (the arrows move the focus between the tiles,
// OK opens the one with the focus) and Back comes home with the focus on the same tile; the
// colour keys open their tiles' pages; each page shows its own texts.
TEST_F(BoxPortal, EachTileOpensItsPageAndBackReturnsHome) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const std::string tv = start(x);
  if (skipped) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << portalLines();
  const std::string home = waitPortal("home ready ", 0);
  EXPECT_NE(home.find("focus=tile-tv | "), std::string::npos) << home;
  for (const char *tile : {"TV", "Guide", "Media", "Photos", "Settings", "About"})
    EXPECT_NE(home.find(tile), std::string::npos) << tile << " in " << home;

  size_t from = log().size();
  const struct {
    const char *move, *tile, *page, *shows;
  } tiles[] = {
      {"Right", "tile-guide", "guide", "No channels yet"},
      {"Right", "tile-media", "media", "OK plays full screen"},
      {"Down", "tile-about", "about", "Middleware"},
      {"Left", "tile-settings", "settings", "Volume"},
      {"Left", "tile-photos", "photos", "previous/next"},
  };
  for (const auto &t : tiles) {
    SCOPED_TRACE(t.page);
    EXPECT_FALSE(press(x, t.move, std::string("home focus ") + t.tile).empty()) << portalLines(from);
    const std::string ready = press(x, "Return", std::string(t.page) + " ready ");
    EXPECT_NE(ready.find(t.shows), std::string::npos) << ready << portalLines(from);
    EXPECT_FALSE(press(x, "BackSpace", std::string("home ready focus=") + t.tile).empty()) << portalLines(from);
  }

  // About's Keys page shows each key; Back leaves it for About, and About for home.
  EXPECT_FALSE(press(x, "Right", "home focus tile-settings").empty());
  EXPECT_FALSE(press(x, "Right", "home focus tile-about").empty());
  EXPECT_FALSE(press(x, "Return", "about ready ").empty());
  EXPECT_FALSE(press(x, "Return", "keys ready ").empty());
  EXPECT_FALSE(press(x, "a", "keys key 65").empty());
  EXPECT_FALSE(press(x, "BackSpace", "about ready ").empty());
  EXPECT_FALSE(press(x, "BackSpace", "home ready focus=tile-about").empty());

  // The colour keys (G, Y and B on the keyboard) open Guide, Media and Settings.
  for (const auto &[name, page] : std::vector<std::pair<std::string, std::string>>{
           {"g", "guide"}, {"y", "media"}, {"b", "settings"}}) {
    EXPECT_FALSE(press(x, name, page + " ready ").empty()) << name << portalLines(from);
    EXPECT_FALSE(press(x, "BackSpace", "home ready ").empty()) << name;
  }

  // TV last: its page searches the tuner, which holds the remote's keys until it ends. Left
  // and Up from Settings reach the TV tile; OK opens the TV page.
  EXPECT_FALSE(press(x, "Left", "home focus tile-photos").empty());
  EXPECT_FALSE(press(x, "Up", "home focus tile-tv").empty());
  from = log().size();
  ASSERT_TRUE(key(x, "Return"));
  EXPECT_TRUE(waitForLog("current url='ui://tv/index.htm'", 60s, from)) << portalLines(from);
  EXPECT_TRUE(waitUntil([&] { return readFile(dir_ / "console.log").find("TV search start") != std::string::npos; }));
  EXPECT_EQ(stop(SIGTERM), 0);
  expectNoConsoleError();
}

// Settings: the volume raised with OK on "+", and a static address typed with the remote's
// digits (its * types the dot), are both kept after a restart.
TEST_F(BoxPortal, SettingsKeepTheVolumeAndAStaticAddressAcrossARestart) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const std::string tv = start(x);
  if (skipped) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << portalLines();
  // The blue key opens Settings with the focus on the volume's "+".
  const std::string ready = press(x, "b", "settings ready volume=");
  ASSERT_FALSE(ready.empty()) << portalLines();
  const int before = std::atoi(ready.c_str() + ready.find("volume=") + 7);
  ASSERT_LE(before, 95) << "the test raises the volume by 5";
  EXPECT_NE(ready.find("dhcp=true"), std::string::npos) << ready;
  const std::string raised = std::to_string(before + 5);
  EXPECT_FALSE(press(x, "Return", "settings volume " + raised).empty()) << portalLines();
  for (const auto &[name, line] : std::vector<std::pair<std::string, std::string>>{
           {"Down", "focus bri-up"}, {"Down", "focus ip"}, {"Left", "focus dhcp"}, {"Return", "dhcp false"},
           {"Right", "focus ip"}}) {
    ASSERT_FALSE(press(x, name, "settings " + line).empty()) << name << " " << line << "\n" << portalLines();
  }
  // The field's text is chosen when it takes the focus: the first digit replaces it.
  for (const char *k : {"1", "0", "KP_Multiply", "1", "KP_Multiply", "2", "KP_Multiply", "3"}) ASSERT_TRUE(key(x, k));
  EXPECT_FALSE(press(x, "Down", "settings focus gateway").empty()) << portalLines();
  EXPECT_FALSE(press(x, "Down", "settings focus save-net").empty()) << portalLines();
  EXPECT_FALSE(press(x, "Return", "settings network static 10.1.2.3 ").empty()) << portalLines();
  EXPECT_EQ(stop(SIGTERM), 0);
  expectNoConsoleError();

  fs::remove(dir_ / "debug.log");  // the second start is read from its own log
  launch(x);
  ASSERT_FALSE(waitPortal("home ready ", 0, 120s).empty()) << portalLines();
  ASSERT_TRUE(waitForKeysUnlocked());
  ASSERT_TRUE(runOn(x, {"xdotool", "windowfocus", "--sync", shownWindow(x, "Tavrix Brellian")}));
  const std::string again = press(x, "b", "settings ready ");
  EXPECT_NE(again.find("volume=" + raised + " dhcp=false ip=10.1.2.3 "), std::string::npos) << again << portalLines();
  EXPECT_EQ(stop(SIGTERM), 0);
  expectNoConsoleError();
}

}  // namespace box_run
