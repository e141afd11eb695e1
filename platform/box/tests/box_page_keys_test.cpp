// Keys as a TV page gets them in the running box: the arrows reach keydown when config.ini's
// "pass-navigation-keys" is on, and go to focus navigation when it is not.
#include <signal.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <cstdlib>
#include <fstream>
#include <string>

using namespace std::chrono_literals;

namespace box_run {

TEST_F(BoxRun, ArrowsReachKeydownWhenConfigIniPassesNavigationKeys) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  std::ofstream(dir_ / "keys.htm")
      << "<html><body><a href='#a' id='a'>a</a><a href='#b' id='b'>b</a><script>"
         "document.addEventListener('keydown', function (e) { Tavrix.debug('KEYDOWN ' + e.keyCode); });"
         "Tavrix.debug('KEYS ready');</script></body></html>";
  const std::string base = "homepage = file://" + (dir_ / "keys.htm").string() +
                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n";
  const struct {
    std::string config;
    bool arrowsReachThePage;
  } cases[] = {
      {"pass-navigation-keys = 1\n", true},
      {"pass-navigation-keys = no\n", false},
      {"", false},
  };
  for (const auto &c : cases) {
    XvfbServer server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    const std::string x = server.name();
    fs::remove(dir_ / "debug.log");
    fs::remove(dir_ / "FS-ROOT" / "xbrowser.dat");  // launchFocused copies the UI image anew
    bool noEngine = false;
    const std::string tv = launchFocused(x, base + c.config, "KEYS ready)", &noEngine);
    if (noEngine) GTEST_SKIP() << "the engine did not start";
    ASSERT_FALSE(tv.empty()) << c.config;
    ASSERT_TRUE(runOn(x, {"xdotool", "key", "Right"}));
    ASSERT_TRUE(runOn(x, {"xdotool", "key", "1"}));
    // The digit comes after the arrow: once its keydown is in, the arrow's would be too.
    ASSERT_TRUE(waitForLog("Tavrix.debug(KEYDOWN 49)", 60s)) << c.config << log();
    const std::string text = log();
    EXPECT_EQ(text.find("Tavrix.debug(KEYDOWN 39)") != std::string::npos, c.arrowsReachThePage) << c.config << text;
    EXPECT_EQ(stop(SIGTERM), 0) << c.config;
  }
}

}  // namespace box_run
