// The input method in the running box: the photo example lists a folder of pictures whose
// names are GB2312 through the file sorter, which spells them through the "ime" table's
// pinyin; the right arrow walks them in pinyin order.
#include <signal.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {

namespace {

// The tags (the letter before ".bmp") of the pictures the photo example reported, in order,
// each picture once while it stays shown.
std::vector<char> shownTags(const std::string &log) {
  const std::string mark = "Tavrix.debug(EXAMPLE photo shown URL:";
  std::vector<char> tags;
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    const size_t end = log.find(".bmp;", at);
    if (end == std::string::npos || end < 2 || log[end - 2] != '_') continue;
    if (tags.empty() || tags.back() != log[end - 1]) tags.push_back(log[end - 1]);
  }
  return tags;
}

}  // namespace

// 阿 (a), 北 (bei), 佟 (tong, a level-2 hanzi: its code 0xD9A1 is above 中's) and 中 (zhong):
// by pinyin the pictures come as a, b, c, d; by their bytes 佟 would come last.
TEST_F(BoxRun, ThePhotoViewerListsGb2312NamesInPinyinOrder) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const fs::path photos = dir_ / "FS-ROOT" / "usb" / "photos";
  fs::create_directories(photos);
  const std::vector<std::string> names = {"\xB0\xA2_a.bmp", "\xB1\xB1_b.bmp", "\xD9\xA1_c.bmp", "\xD6\xD0_d.bmp"};
  std::ofstream(dir_ / "make.py") << "import sys, os\nfrom PIL import Image\n"
                                     "folder = sys.argv[1]\n"
                                     "for i, name in enumerate(sys.argv[2:]):\n"
                                     "  Image.new('RGB', (32 + 4 * i, 24), (0, 0, 255)).save(os.path.join(os.fsencode(folder), bytes.fromhex(name)), 'BMP')\n";
  std::string command = std::string(BOX_PYTHON) + " '" + (dir_ / "make.py").string() + "' '" + photos.string() + "'";
  for (const auto &name : names) {
    command += " ";
    for (unsigned char c : name) {
      char two[3];
      snprintf(two, sizeof two, "%02x", c);
      command += two;
    }
  }
  ASSERT_EQ(std::system(command.c_str()), 0);
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  bool noEngine = false;
  const std::string tv = launchFocused(
      x, "homepage = ui://examples/photo.htm#/usb/photos/\nuse-tavrix-debug-print = yes\n",
      "EXAMPLE photo ready)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(EXAMPLE photo shown URL:", 60s)) << log();
  // An arrow can be taken for focus navigation right after the load (see the photo example's
  // test): an arrow that moved nothing is pressed again.
  for (int presses = 0; presses < 8 && shownTags(log()).size() < 4; ++presses) {
    const size_t before = shownTags(log()).size();
    ASSERT_TRUE(runOn(x, {"xdotool", "key", "Right"}));
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (shownTags(log()).size() == before && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(50ms);
  }
  std::vector<char> tags = shownTags(log());
  if (tags.size() > 4) tags.resize(4);
  EXPECT_EQ(tags, (std::vector<char>{'a', 'b', 'c', 'd'})) << log();
  EXPECT_EQ(log().find("EXAMPLE photo failed"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run

namespace box_run {

// A text field typed into with the remote: the switch key (F9) opens the input method in
// number mode (the page hears system event 5906 with 1), digits type themselves, the next
// switch gives english (2 then 3: "c") and then symbols (2: the full-width full stop), Escape
// closes it (5906 with 0), and the page focuses its password field, where the switch key opens
// nothing: the digit typed after it reaches the field as the page's own key.
TEST_F(BoxRun, TheRemoteTypesIntoATextFieldThroughTheInputMethod) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  std::ofstream(dir_ / "main.htm")
      << "<html><body><input id=t><input id=p type=password><script>"
         "function say(s) { Tavrix.debug(s); }"
         "document.onsystemevent = function (e) {"
         "  if (e.keyCode != 5906) return 0;"
         "  say('IME ' + e.param);"
         "  if (e.param == 0) setTimeout(function () { p.focus(); say('PASSWORD FOCUSED'); }, 0);"
         "  return 0; };"
         "var t = document.getElementById('t'), p = document.getElementById('p');"
         "t.oninput = function () { say('VALUE ' + escape(t.value)); };"
         "p.oninput = function () { say('PASSWORD ' + p.value.length); };"
         "window.onload = function () { t.focus(); setTimeout(function () { say('READY'); }, 0); };"
         "</script></body></html>";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = file://" + (dir_ / "main.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n",
                                       "READY)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << log();
  auto press = [&](const std::string &key) { ASSERT_TRUE(runOn(x, {"xdotool", "key", key})); };
  {
    SCOPED_TRACE("number mode");
    press("F9");
    ASSERT_TRUE(waitForLog("Tavrix.debug(IME 1)", 30s)) << log();
    press("1");
    press("2");
    ASSERT_TRUE(waitForLog("Tavrix.debug(VALUE 12)", 30s)) << log();
  }
  {
    SCOPED_TRACE("english mode");
    press("F9");
    press("2");
    press("3");
    ASSERT_TRUE(waitForLog("Tavrix.debug(VALUE 12c)", 30s)) << log();
  }
  {
    SCOPED_TRACE("symbol mode");
    press("F9");
    press("2");
    ASSERT_TRUE(waitForLog("Tavrix.debug(VALUE 12c%u3002)", 30s)) << log();
  }
  const size_t closed = log().size();
  press("Escape");
  ASSERT_TRUE(waitForLog("Tavrix.debug(IME 0)", 30s, closed)) << log();
  {
    SCOPED_TRACE("password field");
    ASSERT_TRUE(waitForLog("Tavrix.debug(PASSWORD FOCUSED)", 30s, closed)) << log();
    const size_t at = log().size();
    press("F9");
    press("5");
    ASSERT_TRUE(waitForLog("Tavrix.debug(PASSWORD 1)", 30s, at)) << log();
    EXPECT_EQ(log().find("Tavrix.debug(IME 1)", at), std::string::npos) << log().substr(at);
  }
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run
