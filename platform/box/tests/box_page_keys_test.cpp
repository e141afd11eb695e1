// Keys as a TV page gets them in the running box: the arrows reach keydown when config.ini's
// "pass-navigation-keys" is on, and go to focus navigation when it is not; "irkeypress" reaches
// the pages that listen for it.
#include <signal.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <cstdlib>
#include <cstring>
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


// Which keys a page gets as "irkeypress" in the running box, typed on the keyboard: a page
// that listens for "irkeypress" (and not for keydown) gets every key as irkeypress, through
// document.onirkeypress and addEventListener alike; a page with only a keypress listener gets
// them as irkeypress when config.ini's "keypress-event-as-irkeypress" is on; a page that also
// listens for keydown gets keydown only. Keys of the on-screen remote enter the box through the
// same input entry as the keyboard's (the shell's remote tests), so they take the same path.
TEST_F(BoxRun, IrkeypressReachesThePagesThatListenForIt) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const std::string irPage =
      "document.onirkeypress = function (e) { Tavrix.debug('PROPERTY ' + e.keyCode); };"
      "document.addEventListener('irkeypress', function (e) { Tavrix.debug('LISTENER ' + e.keyCode); });";
  const std::string keypressPage =
      "document.onkeypress = function (e) { Tavrix.debug(e.type.toUpperCase() + ' ' + e.keyCode); };";
  const struct {
    std::string script, config;
    std::vector<std::string> expected, absent;
  } cases[] = {
      {irPage, "", {"PROPERTY 4", "LISTENER 4", "PROPERTY 49", "LISTENER 49"}, {}},
      {irPage, "keypress-event-as-irkeypress = yes\n", {"PROPERTY 4", "LISTENER 4", "PROPERTY 49", "LISTENER 49"}, {}},
      {keypressPage, "keypress-event-as-irkeypress = yes\n", {"IRKEYPRESS 4"}, {}},
      {keypressPage, "", {"KEYPRESS 49"}, {"IRKEYPRESS"}},
      // A page that listens for keydown as well gets the keys as keydown, not as irkeypress.
      {irPage + "document.addEventListener('keydown', function (e) { Tavrix.debug('KEYDOWN ' + e.keyCode); });",
       "keypress-event-as-irkeypress = yes\npass-navigation-keys = 1\n", {"KEYDOWN 39", "KEYDOWN 49"},
       {"PROPERTY", "LISTENER"}},
  };
  for (const auto &c : cases) {
    std::ofstream(dir_ / "ir.htm") << "<html><body><a href='#a' id='a'>a</a><script>" << c.script
                                   << debugOnceLoaded("IR ready") << "</script></body></html>";
    XvfbServer server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    const std::string x = server.name();
    fs::remove(dir_ / "debug.log");
    fs::remove(dir_ / "FS-ROOT" / "xbrowser.dat");
    bool noEngine = false;
    const std::string tv = launchFocused(x,
                                         "homepage = file://" + (dir_ / "ir.htm").string() +
                                             "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n" + c.config,
                                         "IR ready)", &noEngine);
    if (noEngine) GTEST_SKIP() << "the engine did not start";
    ASSERT_FALSE(tv.empty()) << c.config;
    ASSERT_TRUE(runOn(x, {"xdotool", "key", "Right"}));
    ASSERT_TRUE(runOn(x, {"xdotool", "key", "1"}));
    for (const auto &e : c.expected)
      EXPECT_TRUE(waitForLog("Tavrix.debug(" + e + ")", 60s)) << c.config << e << log();
    const std::string text = log();
    for (const auto &a : c.absent) EXPECT_EQ(text.find("Tavrix.debug(" + a), std::string::npos) << c.config << text;
    EXPECT_EQ(stop(SIGTERM), 0) << c.config;
  }
}

// The key path into the CA module in the running box: with config.ini's
// "ca-simulation-switch-key" set, that key turns the CAS simulation's test mode on, and 'h' and
// 's' then show the CA prompt and the top OSD text; a page listening for "systemevent" hears
// 5350 and then 5355, each with the sequence id of its on-screen message.
TEST_F(BoxRun, TheCaSimulationKeysShowCaWidgetsThatAPageHears) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  std::ofstream(dir_ / "ca.htm")
      << "<html><body><script>"
         "document.addEventListener('keydown', function (e) { Tavrix.debug('KEYDOWN ' + e.keyCode); });"
         "function codes(t) { var c = []; for (var i = 0; i < t.length; ++i)"
         "  c.push(('000' + t.charCodeAt(i).toString(16)).slice(-4)); return c.join(''); }"
         "document.onsystemevent = function (e) {"
         "  if (e.keyCode >= 5350 && e.keyCode < 5400) {"
         "    Tavrix.debug('CA EVENT ' + e.keyCode + ',' + e.param);"
         "    var m = Tavrix.misc.getMessageById(e.param), l = m.labels[0];"
         "    Tavrix.debug('MESSAGE ' + e.param + ' type:' + m.type + ' class:' + l.type +"
         "      ' caption:' + codes(l.caption));"
         "  }"
         "  return 0; };"
         "Tavrix.debug('CA ready');</script></body></html>";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = file://" + (dir_ / "ca.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                           "debug-ca-level = 7\nca-simulation-switch-key = 80\n",
                                       "CA ready)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());
  ASSERT_TRUE(waitForKeysUnlocked());
  for (const char *k : {"p", "h", "s"}) ASSERT_TRUE(runOn(x, {"xdotool", "key", k}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(KEYDOWN 83)", 60s)) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(CA EVENT 5355,", 60s)) << log();
  const std::string text = log();
  EXPECT_NE(text.find("[MODCA][CAS_Simulation_switch] test mode:1"), std::string::npos) << log();
  const size_t prompt = text.find("Tavrix.debug(CA EVENT 5350,");
  const size_t osd = text.find("Tavrix.debug(CA EVENT 5355,");
  ASSERT_NE(prompt, std::string::npos) << text;
  EXPECT_LT(prompt, osd);
  const int promptId = std::atoi(text.c_str() + prompt + std::strlen("Tavrix.debug(CA EVENT 5350,"));
  const int osdId = std::atoi(text.c_str() + osd + std::strlen("Tavrix.debug(CA EVENT 5355,"));
  EXPECT_GE(promptId, 0);
  EXPECT_GE(osdId, 0);
  EXPECT_NE(promptId, osdId) << "each widget has its own message";
  // The page read each message by its id through Tavrix.misc.getMessageById and its labels.
  const std::string osdLine = "Tavrix.debug(MESSAGE " + std::to_string(osdId) + " ";
  ASSERT_TRUE(waitForLog(osdLine, 60s)) << log();
  const std::string read = log();
  // "无法识别卡，不能使用" as the page's UTF-16 code units
  EXPECT_NE(read.find("Tavrix.debug(MESSAGE " + std::to_string(promptId) +
                      " type:102 class: caption:65e06cd58bc6522b5361ff0c4e0d80fd4f7f7528)"),
            std::string::npos)
      << read;
  EXPECT_NE(read.find(osdLine + "type:802 class:CAscroll caption:"), std::string::npos) << read;
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The TV page shows the CA module's prompts over the video: the CA test mode's H shows prompt
// 102, whose text the page reads from the prompt's on-screen message and puts in a box over the
// video; N hides it. The page says each in a console line.
TEST_F(BoxRun, TheTvPageShowsACaPromptOverTheVideoUntilItIsHidden) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const fs::path console = dir_ / "console.log";
  const auto consoleHas = [&](const std::string &text, std::chrono::seconds limit) {
    return waitUntil([&] { return readFile(console).find(text) != std::string::npos; }, limit);
  };
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = ui://tv/index.htm\nuse-tavrix-debug-print = yes\n"
                                       "page-console = file\nca-simulation-switch-key = 80\n",
                                       [&] { return consoleHas("TV search", 120s); }, &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());
  ASSERT_TRUE(waitForKeysUnlocked());
  Display *display = XOpenDisplay(x.c_str());
  ASSERT_NE(display, nullptr);
  Shot shot;
  // The prompt's box in the middle of the video area: red, where the video is black.
  const auto promptShown = [&] {
    if (Window w = findWindow(display, DefaultRootWindow(display), "Tavrix Brellian")) shot = grab(display, w);
    if (shot.width != 1280) return false;
    const uint32_t p = shot.at(890, 345);
    return (p >> 16 & 0xFF) > 100 && (p >> 8 & 0xFF) < 60 && (p & 0xFF) < 60;
  };
  EXPECT_FALSE(promptShown()) << "no prompt before the CA module shows one";
  for (const char *k : {"p", "h"}) ASSERT_TRUE(runOn(x, {"xdotool", "key", k}));
  EXPECT_TRUE(consoleHas("TV CA prompt 102 | 无法识别卡，不能使用", 60s)) << readFile(console);
  EXPECT_TRUE(waitUntil(promptShown, 30s)) << std::hex << (shot.width ? shot.at(890, 345) : 0);
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "n"}));
  EXPECT_TRUE(consoleHas("TV CA prompt hidden", 60s)) << readFile(console);
  EXPECT_TRUE(waitUntil([&] { return !promptShown(); }, 30s));
  XCloseDisplay(display);
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run
