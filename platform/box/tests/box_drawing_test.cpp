// What the running box draws of a page, read back from the TV window on a private X server:
// the focus mark as the arrow keys move it.
#include <signal.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {

namespace {

// The largest difference of two 0xRRGGBB pixels in one channel.
int channelDistance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift = 0; shift < 24; shift += 8)
    d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return d;
}

// The pixels in which two shots of one size differ by more than `slack` in a channel, and the
// rectangle around them.
struct Difference {
  int pixels = 0;
  int left = 0, top = 0, right = -1, bottom = -1;
};

Difference compare(const Shot &a, const Shot &b, int slack) {
  Difference d;
  if (a.width != b.width || a.height != b.height) {
    d.pixels = -1;
    return d;
  }
  d.left = a.width;
  d.top = a.height;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (channelDistance(a.at(x, y), b.at(x, y)) > slack) {
        ++d.pixels;
        d.left = std::min(d.left, x);
        d.top = std::min(d.top, y);
        d.right = std::max(d.right, x);
        d.bottom = std::max(d.bottom, y);
      }
  return d;
}

// The TV window's picture once `ready` holds for it and two grabs a quarter of a second apart
// agree (the frame on its way to the screen has arrived); the last grab when that never came.
template <typename Ready>
Shot settledShot(const std::string &display, Ready ready, std::chrono::seconds limit = 60s) {
  Display *x = XOpenDisplay(display.c_str());
  if (!x) return {};
  Shot last;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    Window w = findWindow(x, DefaultRootWindow(x), "Tavrix Brellian");
    Shot shot = w ? grab(x, w) : Shot{};
    if (shot.width > 0 && ready(shot) && shot.pixels == last.pixels) break;
    last = std::move(shot);
    std::this_thread::sleep_for(250ms);
  }
  XCloseDisplay(x);
  return last;
}

}  // namespace

// The arrow keys walk the focus over a 3×3 grid of links on a transparent page (as pages stand
// over the video) whose own rule gives a focused link a background and a shadow, beside the
// box's focus outline. After each move the screen equals a fresh load of the page with only the
// new link focused: the link that had the focus is drawn as an unfocused link again, outline,
// background and shadow gone. (The compositor's rounding of partly transparent pixels, text
// edges and the shadow's blur, may differ by a few levels of a channel between the two ways of
// getting there; a stale outline or background differs by a hundred.)
TEST_F(BoxRun, MovingTheFocusLeavesNoOutlineBehind) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  // Three rows of three links in the flow of the page, 150 px apart.
  const char *const ids[3][3] = {{"a1", "a2", "a3"}, {"b1", "b2", "b3"}, {"c1", "c2", "c3"}};
  std::string rows;
  for (const auto &row : ids) {
    rows += "<div>";
    for (const char *id : row) rows += std::string("<a id='") + id + "' href='#'>Link " + id + "</a>";
    rows += "</div>";
  }
  // A digit key loads the page afresh with the focus given to the digit's link before the load
  // ends (the box's first focus then keeps it).
  std::ofstream(dir_ / "grid.htm")
      << "<html><head><style>body{margin:80px;font:30px sans-serif}div{height:150px}"
         "a{display:inline-block;padding:10px 30px;margin-right:150px;color:#203040}"
         "a:focus{background:#2a6cd6;color:#ffffff;box-shadow:0 0 12px 6px #d04020}</style></head><body>"
      << rows
      << "<script>var ids = ['a1','a2','a3','b1','b2','b3','c1','c2','c3'];"
         "var want = location.search.substring(1);"
         "if (want) document.getElementById(want).focus();"
         "var boxes = ids.map(function (id) { var b = document.getElementById(id).getBoundingClientRect();"
         " return Math.round(b.left + b.width / 2) + ' ' + Math.round(b.top + b.height / 2); });"
         "ids.forEach(function (id) { document.getElementById(id).addEventListener('focus', function () {"
         " Tavrix.debug('FOCUS ' + id); }); });"
         "document.addEventListener('keydown', function (e) { var n = e.keyCode - 49;"
         " if (n >= 0 && n < 9) location.replace('grid.htm?' + ids[n]); });"
      << debugOnceLoaded("READY ' + (want || 'walk') + ' ' + boxes.join(',') + '") << "</script></body></html>";
  bool noEngine = false;
  // No information panel over the page: the build type is not the test build's.
  const std::string tv = launchFocused(x,
                                       "homepage = file://" + (dir_ / "grid.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                           "set-system-info = yes\nsystem-info-uvo-lib-type = release\n",
                                       "READY walk", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());
  ASSERT_TRUE(waitForLog("Tavrix.debug(FOCUS a1)", 60s)) << log();
  // The middles of the links, as the page measured them.
  std::vector<std::pair<int, int>> middles;
  {
    const std::string text = log();
    const size_t at = text.find("Tavrix.debug(READY walk ") + 24;
    const std::string list = text.substr(at, text.find(')', at) - at);
    for (size_t start = 0; start < list.size();) {
      size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      int mx = 0, my = 0;
      ASSERT_EQ(std::sscanf(list.substr(start, end - start).c_str(), "%d %d", &mx, &my), 2);
      middles.emplace_back(mx, my);
      start = end + 1;
    }
  }
  ASSERT_EQ(middles.size(), 9u);
  // A focused link's middle shows the page's focus background (text aside: left of its text).
  auto focusedAt = [&](int r, int c) {
    const auto [mx, my] = middles[static_cast<size_t>(r * 3 + c)];
    return [mx, my](const Shot &s) { return s.at(mx - 70, my) == 0x2a6cd6; };
  };
  // A snake over the grid: every link has the focus once, each move leaves one behind.
  const struct {
    const char *key;
    int row, column;
  } walk[] = {{nullptr, 0, 0}, {"Right", 0, 1}, {"Right", 0, 2}, {"Down", 1, 2}, {"Left", 1, 1},
              {"Left", 1, 0},  {"Down", 2, 0},  {"Right", 2, 1}, {"Right", 2, 2}};
  std::map<std::string, Shot> walked;
  for (const auto &step : walk) {
    const std::string id = ids[step.row][step.column];
    if (step.key) {
      const size_t before = log().size();
      ASSERT_TRUE(runOn(x, {"xdotool", "key", step.key}));
      ASSERT_TRUE(waitForLog("Tavrix.debug(FOCUS " + id + ")", 60s, before)) << step.key << "\n" << log().substr(before);
    }
    walked[id] = settledShot(x, focusedAt(step.row, step.column));
    ASSERT_TRUE(focusedAt(step.row, step.column)(walked[id])) << id << " never showed its focus";
  }

  for (int n = 0; n < 9; ++n) {
    const int r = n / 3, c = n % 3;
    const std::string id = ids[r][c];
    const size_t before = log().size();
    ASSERT_TRUE(runOn(x, {"xdotool", "key", std::to_string(n + 1)}));
    ASSERT_TRUE(waitForLog("Tavrix.debug(READY " + id + " ", 60s, before)) << log().substr(before);
    const Shot fresh = settledShot(x, focusedAt(r, c));
    const Difference d = compare(walked[id], fresh, 8);
    EXPECT_EQ(d.pixels, 0) << "with the focus on " << id << ", the walk's screen differs from a fresh load's in ("
                           << d.left << "," << d.top << ")-(" << d.right << "," << d.bottom << ")";
  }
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run
