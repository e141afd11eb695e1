// The input method in the running box: the photo example lists a folder of pictures whose
// names are GB2312 through the file sorter, which spells them through the "ime" table's
// pinyin; the right arrow walks them in pinyin order.
#include <signal.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// The box's font image, as `make run` has it: the input method draws its texts with it.
void copyFontImage(const fs::path &dir) {
  fs::create_directories(dir / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xfont.dat", dir / "FS-ROOT" / "xfont.dat",
                fs::copy_options::overwrite_existing);
}

// The pixels of a grab that are glyph-dark inside [x0, x1) x [y0, y1).
int darkPixels(const Shot &shot, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int py = std::max(y0, 0); py < std::min(y1, shot.height); ++py)
    for (int px = std::max(x0, 0); px < std::min(x1, shot.width); ++px)
      if ((shot.at(px, py) & 0xC0C0C0) == 0) ++n;
  return n;
}

// The box of the input method's write-area skin colour in a grab (right < 0: not shown).
struct SkinBox {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool shown() const { return right >= 0; }
};
SkinBox writeArea(const Shot &shot) {
  SkinBox box;
  for (int py = 0; py < shot.height; ++py)
    for (int px = 0; px < shot.width; ++px)
      if (shot.at(px, py) == 0xC8DCF0) {
        box.left = std::min(box.left, px), box.top = std::min(box.top, py);
        box.right = std::max(box.right, px), box.bottom = std::max(box.bottom, py);
      }
  return box;
}

// Looks again every 100 ms, for up to 30 s, until `done` holds; the last look.
template <typename T>
T lookUntil(const std::function<T()> &look, const std::function<bool(const T &)> &done) {
  T seen{};
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    seen = look();
    if (done(seen)) break;
    std::this_thread::sleep_for(100ms);
  }
  return seen;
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
         "window.onload = function () { t.focus(); var r = t.getBoundingClientRect();"
         "  say('FIELD ' + Math.round(r.left) + ' ' + Math.round(r.top) + ' ' + Math.round(r.bottom));"
         "  setTimeout(function () { say('READY'); }, 0); };"
         "</script></body></html>";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  copyFontImage(dir_);
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = file://" + (dir_ / "main.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n",
                                       "READY)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << log();
  auto press = [&](const std::string &key) { ASSERT_TRUE(runOn(x, {"xdotool", "key", key})); };
  int fieldLeft = -1, fieldTop = -1, fieldBottom = -1;
  {
    const size_t at = log().find("Tavrix.debug(FIELD ");
    ASSERT_NE(at, std::string::npos) << log();
    ASSERT_EQ(std::sscanf(log().c_str() + at, "Tavrix.debug(FIELD %d %d %d", &fieldLeft, &fieldTop, &fieldBottom), 3);
  }
  Display *display = XOpenDisplay(x.c_str());
  ASSERT_NE(display, nullptr);
  // The input method's window in a grab of the TV window: the box of the write area's skin
  // colour (the upper half of the window) and the dark title glyphs at its left.
  struct Seen {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, titlePixels = 0;
    bool shown() const { return right >= 0; }
  };
  auto look = [&] {
    Seen seen;
    const Window w = findWindow(display, DefaultRootWindow(display), "Tavrix Brellian");
    if (!w) return seen;
    const Shot shot = grab(display, w);
    const SkinBox box = writeArea(shot);
    seen.left = box.left, seen.top = box.top, seen.right = box.right, seen.bottom = box.bottom;
    if (!seen.shown()) return seen;
    seen.titlePixels = darkPixels(shot, seen.left, seen.top, seen.left + 60, seen.bottom + 1);
    return seen;
  };
  auto lookUntil = [&](const std::function<bool(const Seen &)> &done) { return box_run::lookUntil<Seen>(look, done); };
  {
    SCOPED_TRACE("number mode");
    press("F9");
    ASSERT_TRUE(waitForLog("Tavrix.debug(IME 1)", 30s)) << log();
    // Placed at the field's caret (x, y + 5), 640 x 80 wide: the skin over its upper half.
    const Seen seen = lookUntil([](const Seen &s) { return s.shown() && s.titlePixels > 10; });
    ASSERT_TRUE(seen.shown()) << "the input method's window is painted";
    EXPECT_GT(seen.titlePixels, 10) << "the title's glyphs";
    EXPECT_GE(seen.left, fieldLeft);
    EXPECT_LE(seen.left, fieldLeft + 20);
    EXPECT_GT(seen.top, fieldTop);
    EXPECT_LE(seen.top, fieldBottom + 10);
    EXPECT_GE(seen.right - seen.left + 1, 600);
    EXPECT_LE(seen.right - seen.left + 1, 640);
    EXPECT_LE(seen.bottom - seen.top + 1, 40) << "the write area is the upper half";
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
  EXPECT_FALSE(lookUntil([](const Seen &s) { return !s.shown(); }).shown()) << "the window is gone";
  {
    SCOPED_TRACE("password field");
    ASSERT_TRUE(waitForLog("Tavrix.debug(PASSWORD FOCUSED)", 30s, closed)) << log();
    const size_t at = log().size();
    press("F9");
    press("5");
    ASSERT_TRUE(waitForLog("Tavrix.debug(PASSWORD 1)", 30s, at)) << log();
    EXPECT_EQ(log().find("Tavrix.debug(IME 1)", at), std::string::npos) << log().substr(at);
  }
  XCloseDisplay(display);
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run

namespace box_run {

// The pinyin example: the switch key four times gives pinyin mode; z h o n g shows the
// spelling row and the first page of zhong's hanzi in the input method's window; OK twice types
// 中; the row of characters that follow it, moved once, gives one with digit 1; then zhong,
// the separator 0, guo and OK twice type the phrase 中国.
TEST_F(BoxRun, ThePinyinExampleTypesChineseIntoItsField) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  copyFontImage(dir_);
  bool noEngine = false;
  const std::string tv = launchFocused(
      x, "homepage = ui://examples/pinyin.htm\nuse-tavrix-debug-print = yes\n", "EXAMPLE pinyin ready)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << log();
  auto press = [&](const std::string &key) { ASSERT_TRUE(runOn(x, {"xdotool", "key", key})); };
  auto typeKeys = [&](const std::vector<std::string> &keys) {
    for (const auto &k : keys) press(k);
  };
  Display *display = XOpenDisplay(x.c_str());
  ASSERT_NE(display, nullptr);
  // The input method's window, 80 pixels high from the top of the write area's skin: the
  // spellings right of the title in its upper half, the candidates in its lower half.
  struct Rows {
    bool shown = false;
    int spelling = 0, candidates = 0;
  };
  auto look = [&] {
    Rows rows;
    const Window w = findWindow(display, DefaultRootWindow(display), "Tavrix Brellian");
    if (!w) return rows;
    const Shot shot = grab(display, w);
    const SkinBox box = writeArea(shot);
    if (!box.shown()) return rows;
    rows.shown = true;
    rows.spelling = darkPixels(shot, box.left + 60, box.top, box.left + 300, box.top + 40);
    rows.candidates = darkPixels(shot, box.left, box.top + 40, box.left + 300, box.top + 80);
    return rows;
  };
  auto lookUntil = [&](const std::function<bool(const Rows &)> &done) { return box_run::lookUntil<Rows>(look, done); };
  press("F9");
  ASSERT_TRUE(waitForLog("Tavrix.debug(EXAMPLE pinyin IME 1)", 30s)) << log();
  typeKeys({"F9", "F9", "F9"});  // english, symbol, pinyin
  // Pinyin mode paints its (light) candidate area, empty while nothing is spelled; the modes
  // before it leave the page's dark background below the write area.
  const Rows empty = lookUntil([](const Rows &r) { return r.shown && r.candidates < 20; });
  ASSERT_TRUE(empty.shown) << log();
  ASSERT_LT(empty.candidates, 20) << "nothing spelled: an empty candidate row";
  typeKeys({"z", "h", "o", "n", "g"});
  const Rows spelled = lookUntil([&](const Rows &r) { return r.spelling > empty.spelling + 20 && r.candidates > 20; });
  EXPECT_GT(spelled.spelling, empty.spelling + 20) << "zhong in the spelling row";
  EXPECT_GT(spelled.candidates, 20) << "zhong's hanzi in the candidate row";
  typeKeys({"Return", "Return"});
  ASSERT_TRUE(waitForLog("Tavrix.debug(EXAMPLE pinyin VALUE %u4E2D)", 30s)) << log();
  const Rows following = lookUntil([](const Rows &r) { return r.candidates > 20 && r.spelling < 20; });
  EXPECT_GT(following.candidates, 20) << "the characters that follow 中";
  const size_t picked = log().size();
  typeKeys({"Right", "1"});
  ASSERT_TRUE(waitForLog("Tavrix.debug(EXAMPLE pinyin VALUE %u4E2D%u", 30s, picked)) << log();
  const size_t at = log().find("Tavrix.debug(EXAMPLE pinyin VALUE %u4E2D%u", picked);
  const std::string two = log().substr(at, log().find(')', at) - at);
  EXPECT_EQ(two.size(), std::string("Tavrix.debug(EXAMPLE pinyin VALUE %u4E2D%uXXXX").size()) << two;
  typeKeys({"z", "h", "o", "n", "g", "0", "g", "u", "o", "Return", "Return"});
  const std::string phrase = two.substr(std::string("Tavrix.debug(EXAMPLE pinyin VALUE ").size()) + "%u4E2D%u56FD";
  EXPECT_TRUE(waitForLog("Tavrix.debug(EXAMPLE pinyin VALUE " + phrase + ")", 30s, picked)) << log();
  XCloseDisplay(display);
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run
