// The stock viewer as a user meets it: the test market's stream on the cable file tuner, the
// box's operator the one whose AIT "stock" application is the stock carousel, and a trusted
// home page that goes to "dvb://stock/index.htm" once the carousel is there. That carousel page
// embeds the viewer; it starts up from the carousel's files, painting its progress page on the
// way, and Exit reaches it and opens the box asking whether to leave.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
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

// The test market's stream on the cable file tuner, and operator "cherry" (code 13), whose
// AIT's application named "stock" is the stock carousel.
void prepareStockCarousel(const fs::path &dir) {
  fs::copy_file(BOX_STOCK_MARKET_TS, dir / "chan_259.ts");
  fs::create_directories(dir / "FS-ROOT");
  // The box's own font image: the viewer draws its texts with the font manager's faces.
  for (const char *image : {"xbrowser.dat", "xfont.dat"})
    fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / image, dir / "FS-ROOT" / image);
  writeCableFileTuner259(dir, dir / "chan_259.ts");
  std::string conf = readFile(dir / "dvb-conf.xml");
  const std::string from = "<operator>tavrix</operator>";
  conf.replace(conf.find(from), from.size(), "<operator>cherry</operator>");
  std::ofstream(dir / "FS-ROOT" / "dvb-conf.xml", std::ios::trunc) << conf;
}

// A rectangle of the 640 x 526 page: x, y, w, h.
using PageRect = std::array<int64_t, 4>;

// The page scales onto the 1280 x 720 TV window: x by 2, y by 720 / 526.
int screenX(int64_t x) { return static_cast<int>(2 * x); }
int screenY(int64_t y) { return static_cast<int>(y * 720 / 526); }

// The screen pixels of a page rectangle, two screen pixels inside its edges (its frame left out).
std::vector<uint32_t> pixelsOf(const Shot &shot, PageRect r) {
  std::vector<uint32_t> out;
  if (shot.width != 1280 || shot.height != 720) return out;
  for (int y = screenY(r[1]) + 2; y < std::min(screenY(r[1] + r[3]) - 2, 720); ++y)
    for (int x = screenX(r[0]) + 2; x < std::min(screenX(r[0] + r[2]) - 2, 1280); ++x) out.push_back(shot.at(x, y));
  return out;
}

// How many of those pixels are near a colour.
int pointsNear(const Shot &shot, PageRect r, uint32_t colour) {
  const std::vector<uint32_t> pixels = pixelsOf(shot, r);
  return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), [&](uint32_t p) { return near(p, colour, 8); }));
}

// The box's TV window on the test's X server, grabbed on demand.
class TvWindow {
 public:
  explicit TvWindow(const std::string &x) : d_(XOpenDisplay(x.c_str())) {}
  ~TvWindow() {
    if (d_) XCloseDisplay(d_);
  }
  TvWindow(const TvWindow &) = delete;
  TvWindow &operator=(const TvWindow &) = delete;
  bool open() const { return d_ != nullptr; }
  // Grabs the window until `until` holds for a grab or `limit` has passed; the last grab in `shot`.
  bool waitFor(const std::function<bool(const Shot &)> &until, std::chrono::seconds limit) {
    return waitUntil([&] {
      if (Window w = findWindow(d_, DefaultRootWindow(d_), "Tavrix Brellian")) shot = grab(d_, w);
      return shot.width == 1280 && shot.height == 720 && until(shot);
    }, limit);
  }
  Shot shot;

 private:
  Display *d_;
};

}  // namespace

TEST_F(BoxRun, TheStockViewerStartsFromTheCarouselAndExitAsksToLeave) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  prepareStockCarousel(dir_);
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

// The menu page as the user walks it. After the start-up the bar lies where rectangle 4011 of
// the market's layout puts it, its first item filled. Down and OK open the first market's
// A-share list, Down steps to its second stock (while the list shows, the stream's switch of
// the list's quote file changes its figures on screen), Back returns to the menu, and the menu's
// "加入自选" keeps that stock. On the way, OK twice from the list opens that stock's time-share
// and K-line pages, which read the generator's minutes and days from the carousel. The viewer
// saves the selection, which the home page of the box started again reads through the page
// object "stock": keys -> viewer -> app_stock.ini -> page. Before that, the settings page
// switches the colour scheme and the menu paints in it; then digits typed show in the status
// bar's code field over the candidate list and OK moves to that stock, whose header the status
// bar shows (as it does for the quote table's cursor); the commands' key texts open the F10
// page (section buttons and text) and the news page (headlines, then an article), and Back
// returns from each.
TEST_F(BoxRun, TheStockMenuOpensAListAndTheKeptStockReachesThePage) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  prepareStockCarousel(dir_);
  const fs::path truthPath = dir_ / "truth.json";
  ASSERT_EQ(std::system((std::string(BOX_PYTHON) + " '" + BOX_STOCK_MARKET_TOOL + "' --truth '" + truthPath.string() + "'").c_str()), 0);
  const nlohmann::json config = nlohmann::json::parse(readFile(truthPath))["config"];
  auto colour = [&](int id) {
    for (const auto &item : config["colors"][0]["items"])
      if (item["id"] == id) return item["value"].get<uint32_t>();
    return 0xFFFFFFFFu;
  };
  // Rectangle 4011 in page pixels: a percentage of 4001, itself one of the 640 x 526 page.
  auto rect = [&](int interface, int id) {
    for (const auto &r : config["layouts"][0]["rects"])
      if (r["interface"] == interface && r["rect"] == id)
        return std::array<int64_t, 4>{r["x"].get<int64_t>(), r["y"].get<int64_t>(), r["w"].get<int64_t>(), r["h"].get<int64_t>()};
    return std::array<int64_t, 4>{};
  };
  auto within = [](std::array<int64_t, 4> p, std::array<int64_t, 4> parent) {
    return std::array<int64_t, 4>{p[0] * parent[2] / 100 + parent[0], p[1] * parent[3] / 100 + parent[1],
                                  p[2] * parent[2] / 100, p[3] * parent[3] / 100};
  };
  const auto pages = within(rect(4000, 4001), {0, 0, 640, 526});
  const auto bar = within(rect(4010, 4011), pages);
  const auto table = within(rect(4020, 4022), pages);
  for (const auto &r : {bar, table})
    ASSERT_TRUE(r[0] >= 0 && r[1] >= 0 && r[2] > 0 && r[3] > 0 && r[0] + r[2] <= 640 && r[1] + r[3] <= 526)
        << "the market's layout lies on the page: " << r[0] << "," << r[1] << " " << r[2] << "x" << r[3];
  const int64_t cell = bar[2] / 5;  // each of the five items' cells, about
  ASSERT_GT(cell, 60);
  const uint32_t page = colour(5001), selected = colour(5002);
  ASSERT_NE(page, selected);

  std::ofstream(dir_ / "main.htm")
      << "<html><body><script>"
         "function ask() { var kept = []; try { kept = stock.selectStocks; } catch (e) {}"
         "  if (kept && kept.length) { Tavrix.debug('STOCK kept ' + kept.map(function (s) {"
         "    return s.code + '/' + s.market; }).join()); return; }"
         "  var a = new Image(); a.onload = function() { location.href = 'dvb://stock/index.htm'; };"
         "  a.onerror = function() { setTimeout(ask, 1000); }; a.src = 'dvb://1.1.2/index.gif?' + Date.now(); }"
         "window.addEventListener('pageshow', function () { setTimeout(ask, 1500); });"
         "</script></body></html>";
  env_ = {{"LD_PRELOAD", BOX_SEARCH_DRIVER}, {"BOX_SEARCH_TRIGGER", (dir_ / "go").string()}};
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  // The arrows reach the viewer only when the box passes them to the pages. The viewer saves
  // 1 s after the last change (20 s without the setting), and the carousel's DSI and DII
  // filters are placed again 2 s after their section (10 s), so the quote file's switch is seen
  // sooner.
  const std::string started = launchBroadcastHome(
      x, dir_ / "main.htm",
      "debug-stock-level = 7\nuse-tavrix-debug-print = yes\npass-navigation-keys = yes\n"
      "stock-save-delay-ms = 1000\ncarousel-rearm-ms = 2000\n");
  if (started == "no engine") GTEST_SKIP() << "the engine did not start";
  ASSERT_EQ(started, "") << log();
  ASSERT_TRUE(waitForLog("[STOCK][STOCK30]:system init succeed!!!", 300s)) << log();
  // The viewer's faces come from the box's font image ("Courier" through its default face).
  EXPECT_TRUE(waitForLog("control_getFont fontType= 0", 10s)) << log();
  EXPECT_EQ(log().find("[stock] createfont fail"), std::string::npos) << log();

  // The page scales onto the 1280 x 720 TV window: x by 2, y by 720 / 526.
  {
    Display *d = XOpenDisplay(x.c_str());
    ASSERT_NE(d, nullptr);
    // The first item is selected: two points of its cell in the selected colour, the page's
    // colour below the bar (no sub-menu is open yet).
    const int barY = static_cast<int>((bar[1] + bar[3] / 2) * 720 / 526);
    const int belowY = static_cast<int>((bar[1] + bar[3] + 20) * 720 / 526);
    const int leftX = static_cast<int>(2 * (bar[0] + cell / 5)), rightX = static_cast<int>(2 * (bar[0] + cell * 4 / 5));
    Shot shot;
    EXPECT_TRUE(waitUntil([&] {
      if (Window w = findWindow(d, DefaultRootWindow(d), "Tavrix Brellian")) shot = grab(d, w);
      return shot.width == 1280 && shot.height == 720 && near(shot.at(leftX, barY), selected, 8) &&
             near(shot.at(rightX, barY), selected, 8) && near(shot.at(leftX, belowY), page, 8);
    }, 30s)) << std::hex << "bar " << (shot.width ? shot.at(leftX, barY) : 0) << " below "
             << (shot.width ? shot.at(leftX, belowY) : 0) << " want " << selected << "/" << page << "\n" << log();
    XCloseDisplay(d);
  }

  ASSERT_FALSE(focusOnceKeysReachThePage(x).empty());
  auto key = [&](const char *name, const std::string &then) {
    const size_t from = log().size();
    for (int tries = 0; tries < 3; ++tries) {
      if (!runOn(x, {"xdotool", "key", name})) return false;
      if (waitForLog(then, 10s, from)) return true;
    }
    return false;
  };
  // Down opens the first item's sub-menu at 沪A股; OK shows market 0's A shares (600000 and
  // 600036); Down makes the second current; Back returns to the menu.
  ASSERT_TRUE(key("Down", "p1=0x11b")) << log();
  ASSERT_TRUE(key("Return", "control_gotoInterface ,interface=2")) << log();
  const auto statusBar = within(rect(4000, 4002), {0, 0, 640, 526});
  const auto header = within(rect(4080, 4084), statusBar);
  {
    // The list opens on its first stock, 600000, which the status bar's header names; Down
    // makes 600036 current, and the header names that one (it is repainted with the rows).
    TvWindow tv(x);
    ASSERT_TRUE(tv.open());
    EXPECT_TRUE(tv.waitFor([&](const Shot &s) { return pointsNear(s, table, selected) > 200; }, 20s)) << log();
    const std::vector<uint32_t> first = pixelsOf(tv.shot, header);
    ASSERT_TRUE(key("Down", "control_SetCurQh qh = 3")) << log();
    EXPECT_TRUE(tv.waitFor([&](const Shot &s) { return pixelsOf(s, header) != first; }, 20s))
        << "the header still names the stock the cursor left";
  }
  // The quote table reaches the screen: the current row's band, in the selected colour, shows
  // inside the table's rectangle (at least 50 of the points 4 screen pixels apart).
  {
    Display *d = XOpenDisplay(x.c_str());
    ASSERT_NE(d, nullptr);
    const int left = static_cast<int>(2 * table[0]), right = static_cast<int>(2 * (table[0] + table[2]));
    const int top = static_cast<int>(table[1] * 720 / 526), bottom = static_cast<int>((table[1] + table[3]) * 720 / 526);
    Shot shot;
    int band = 0;
    EXPECT_TRUE(waitUntil([&] {
      if (Window w = findWindow(d, DefaultRootWindow(d), "Tavrix Brellian")) shot = grab(d, w);
      band = 0;
      if (shot.width != 1280 || shot.height != 720) return false;
      for (int y = top; y < std::min(bottom, 720); y += 4)
        for (int at = left; at < std::min(right, 1280); at += 4) band += near(shot.at(at, y), selected, 8) ? 1 : 0;
      return band >= 50;
    }, 20s)) << "points of the selected row in the table " << band << "\n" << log();
    XCloseDisplay(d);
  }
  {
    SCOPED_TRACE("the quote file switched in the stream");
    // The stream carries two versions of market 0's first quote file, switched every 3 s as it
    // loops: the change is told by the file's own path, the viewer reads the file again and
    // the quote table's figures change on screen.
    TvWindow tv(x);
    ASSERT_TRUE(tv.open());
    ASSERT_TRUE(tv.waitFor([&](const Shot &s) { return pointsNear(s, table, selected) > 200; }, 20s)) << log();
    const std::vector<uint32_t> before = pixelsOf(tv.shot, table);
    const size_t from = log().size();
    ASSERT_TRUE(waitForLog("file is changed:/HQOUTPUT/HQ/shjshq0.dat,", 60s, from)) << log();
    ASSERT_TRUE(waitForLog("model_procReadEvent start /HQOUTPUT/HQ/shjshq0.dat", 30s, from)) << log();
    EXPECT_TRUE(tv.waitFor([&](const Shot &s) { return pixelsOf(s, table) != before; }, 30s))
        << "the quote table's figures stayed the same\n" << log().substr(from);
  }
  // OK on that row opens its time-share page, which reads the stock's minutes from the
  // carousel's FS file; OK there opens its K-line page, which reads its days. The values
  // decoded are the generator's own: minute k's price and average, day 0 (the newest) as the
  // first bar after the one of today. Back twice returns to the quote table, then the menu.
  {
    const nlohmann::json stock = [&] {
      const nlohmann::json all = nlohmann::json::parse(readFile(truthPath))["stocks"];
      for (const auto &s : all)
        if (s["code"] == "600036") return s;
      return nlohmann::json();
    }();
    ASSERT_FALSE(stock.is_null());
    const size_t from = log().size();
    ASSERT_TRUE(key("Return", "control_gotoInterface ,interface=4")) << log();
    ASSERT_TRUE(waitForLog("FSManager_Init control_OpenFSFile qh = 3", 10s, from)) << log();
    ASSERT_TRUE(waitForLog("model_dealFS  search xh = 3", 60s, from)) << log();
    for (int k = 0; k < 3; ++k) {
      const auto &minute = stock["minutes"][k];
      const std::string item = "fsItem[" + std::to_string(k) + "].";
      EXPECT_TRUE(waitForLog(item + "dqjg=" + std::to_string(minute["price"].get<int>()) + "\n", 5s, from)) << log();
      EXPECT_TRUE(waitForLog(item + "jj=" + std::to_string(minute["average"].get<int>()) + "\n", 5s, from)) << k;
    }
    const size_t kline = log().size();
    ASSERT_TRUE(key("Return", "control_gotoInterface ,interface=3")) << log();
    ASSERT_TRUE(waitForLog("KSDataManager_Init control_OpenKFFile", 10s, kline)) << log();
    const auto &day = stock["daily"][0];
    EXPECT_TRUE(waitForLog("KLines[1].openPrice=" + std::to_string(day["open"].get<int>()) + "\n", 60s, kline)) << log();
    EXPECT_TRUE(waitForLog("KLines[1].closePrice=" + std::to_string(day["close"].get<int>()) + "\n", 5s, kline));
    ASSERT_TRUE(key("BackSpace", "control_gotoInterface ,interface=2")) << log();
  }
  ASSERT_TRUE(key("BackSpace", "control_gotoInterface ,interface=1")) << log();
  // Right to 自选股 (its first entry), Down to 加入自选, OK adds the current stock.
  ASSERT_TRUE(key("Right", "p1=0x11d")) << log();
  ASSERT_TRUE(key("Down", "p1=0x11b")) << log();
  ASSERT_TRUE(key("Return", "mark_type is 0, mark_type[0] is 0")) << log();
  // The kept list shows; Back returns to the menu. Left twice wraps to the last item,
  // 系统设置, at its display settings; OK opens them. Down to the colour scheme, Right to the
  // market's second, Down to OK, which applies it: the menu paints in that scheme's colour.
  ASSERT_TRUE(key("BackSpace", "control_gotoInterface ,interface=1")) << log();
  ASSERT_TRUE(key("Left", "p1=0x11c")) << log();
  ASSERT_TRUE(key("Left", "p1=0x11c")) << log();
  ASSERT_TRUE(key("Return", "control_gotoInterface ,interface=8")) << log();
  ASSERT_TRUE(key("Down", "p1=0x11b")) << log();
  ASSERT_TRUE(key("Right", "SettingManager_procIrkeyEvent index")) << log();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(key("Down", "p1=0x11b")) << log();
  ASSERT_TRUE(key("Return", "control_gotoInterface ,interface=1")) << log();
  {
    auto second = [&](int id) {
      for (const auto &item : config["colors"][1]["items"])
        if (item["id"] == id) return item["value"].get<uint32_t>();
      return 0xFFFFFFFFu;
    };
    ASSERT_NE(second(5001), page);
    Display *d = XOpenDisplay(x.c_str());
    ASSERT_NE(d, nullptr);
    const int belowY = static_cast<int>((bar[1] + bar[3] + 20) * 720 / 526), leftX = static_cast<int>(2 * (bar[0] + cell / 5));
    Shot shot;
    EXPECT_TRUE(waitUntil([&] {
      if (Window w = findWindow(d, DefaultRootWindow(d), "Tavrix Brellian")) shot = grab(d, w);
      return shot.width == 1280 && near(shot.at(leftX, belowY), second(5001), 8);
    }, 20s)) << std::hex << "below the bar " << (shot.width ? shot.at(leftX, belowY) : 0) << " want " << second(5001);
    XCloseDisplay(d);
  }

  // On every page digits typed reach the code input first. The menu now paints in the second
  // scheme; every colour below is that scheme's.
  auto second = [&](int id) {
    for (const auto &item : config["colors"][1]["items"])
      if (item["id"] == id) return item["value"].get<uint32_t>();
    return 0xFFFFFFFFu;
  };
  auto typed = [&](const std::string &digits) {
    for (char digit : digits)
      if (!key(std::string(1, digit).c_str(), "appStock3_procIrkey msg = 0x5,p1=0x" + std::to_string(30 + (digit - '0'))))
        return false;
    return true;
  };
  {
    TvWindow tv(x);
    ASSERT_TRUE(tv.open());
    {
      SCOPED_TRACE("typed code: 600000, then OK");
      // The typed text between the code field's brackets, in the status text colour; the
      // candidate list under it, right-aligned with the field above the status bar (its box
      // filled in 5015 below its single row: the exact code).
      const auto field = within(rect(4080, 4082), statusBar);
      const PageRect digits{field[0] + 14, field[1], field[2] / 2 - 14, field[3]};
      const int64_t listY = table[1] + table[3] + 1 - 110;
      const PageRect listBox{field[0] + field[2] / 2, listY + 40, field[2] / 2 - 10, 60};
      ASSERT_TRUE(tv.waitFor([&](const Shot &s) { return pointsNear(s, digits, second(5032)) < 5; }, 10s))
          << "nothing typed yet";
      const std::vector<uint32_t> header600036 = pixelsOf(tv.shot, header);
      ASSERT_LT(pointsNear(tv.shot, listBox, second(5015)), static_cast<int>(pixelsOf(tv.shot, listBox).size()) / 2);
      ASSERT_TRUE(typed("600000")) << log();
      EXPECT_TRUE(tv.waitFor([&](const Shot &s) {
        return pointsNear(s, digits, second(5032)) > 20 &&
               pointsNear(s, listBox, second(5015)) > static_cast<int>(pixelsOf(s, listBox).size()) * 9 / 10;
      }, 10s)) << "typed digits " << pointsNear(tv.shot, digits, second(5032)) << ", list box "
               << pointsNear(tv.shot, listBox, second(5015)) << "\n" << log();
      // OK opens that stock's time-share page; the header names it.
      const size_t from = log().size();
      ASSERT_TRUE(key("Return", "control_gotoInterface ,interface=4")) << log();
      EXPECT_TRUE(waitForLog("control_SetCurQh qh = 2", 5s, from)) << log();
      EXPECT_TRUE(tv.waitFor([&](const Shot &s) {
        return pointsNear(s, digits, second(5032)) < 5 && pixelsOf(s, header) != header600036;
      }, 20s)) << "the code field emptied and the header names 600000";
      // Back returns to the quote table, on 600000.
      ASSERT_TRUE(key("BackSpace", "control_gotoInterface ,interface=2")) << log();
    }
    {
      SCOPED_TRACE("F10: the command's key text 10, then OK");
      // The F10 page of 600000: its section buttons over rectangle 4051, the first section's
      // text in 5012 in rectangle 4052, where the quote table has none of that colour.
      const auto titles = within(rect(4050, 4051), pages), text = within(rect(4050, 4052), pages);
      ASSERT_TRUE(tv.waitFor([&](const Shot &s) { return pointsNear(s, table, second(5002)) > 200; }, 20s));
      const int tableText = pointsNear(tv.shot, text, second(5012));
      const std::vector<uint32_t> tableTitles = pixelsOf(tv.shot, titles);
      ASSERT_TRUE(typed("10")) << log();
      ASSERT_TRUE(key("Return", "control_gotoInterface ,interface=5")) << log();
      EXPECT_TRUE(tv.waitFor([&](const Shot &s) {
        return pointsNear(s, text, second(5012)) > tableText + 40 && pixelsOf(s, titles) != tableTitles;
      }, 30s)) << "section text " << pointsNear(tv.shot, text, second(5012)) << " (the table " << tableText << ")\n"
               << log();
      ASSERT_TRUE(key("BackSpace", "control_gotoInterface ,interface=2")) << log();
      EXPECT_TRUE(tv.waitFor([&](const Shot &s) { return pointsNear(s, table, second(5002)) > 200; }, 20s))
          << "back on the quote table";
    }
    {
      SCOPED_TRACE("news: the command's key text 08, OK twice, Back three times");
      // The headlines of category 1 in 5012 at the left of rectangle 4064; OK selects the first,
      // OK opens its article, whose body line runs on where no headline reaches (headlines of at
      // most 8 characters, the body line of 16 or more, in the page's 15-pixel font).
      const nlohmann::json news = nlohmann::json::parse(readFile(truthPath))["news"];
      auto characters = [](const std::string &t) {
        return std::count_if(t.begin(), t.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
      };
      std::string firstTitle;
      int articleNumber = 0;
      for (const char *market : {"0", "1"})
        for (const auto &h : news["indexes"][market]["headlines"]) {
          if (h["category"] != 1) continue;
          ASSERT_LE(characters(h["title"].get<std::string>()), 8);
          if (firstTitle.empty()) firstTitle = h["title"], articleNumber = h["word"];
        }
      char articlePath[64];
      std::snprintf(articlePath, sizeof articlePath, "/HQOUTPUT/ZX/CJZX/cjzx%03d.txt", articleNumber);
      const std::string article = news["articles"][articlePath];
      ASSERT_EQ(article.rfind(firstTitle + "\n", 0), 0u) << "the article opens with its headline";
      ASSERT_GE(characters(article.substr(firstTitle.size() + 1)), 17) << "a body line of 16 characters and its line feed";
      const auto area = within(rect(4060, 4064), pages);
      const PageRect headlines{area[0], area[1], 60, 44}, bodyOnly{area[0] + 8 * 15 + 20, area[1], 100, 44};
      ASSERT_TRUE(typed("08")) << log();
      ASSERT_TRUE(key("Return", "control_gotoInterface ,interface=6")) << log();
      EXPECT_TRUE(tv.waitFor([&](const Shot &s) {
        return pointsNear(s, headlines, second(5012)) > 20 && pointsNear(s, bodyOnly, second(5012)) < 5;
      }, 30s)) << "headlines " << pointsNear(tv.shot, headlines, second(5012)) << "\n" << log();
      ASSERT_TRUE(key("Return", "p1=0x11e")) << log();
      const size_t from = log().size();
      ASSERT_TRUE(key("Return", "p1=0x11e")) << log();
      EXPECT_TRUE(waitForLog(std::string("model_procReadEvent start ") + articlePath, 30s, from)) << log();
      EXPECT_TRUE(tv.waitFor([&](const Shot &s) { return pointsNear(s, bodyOnly, second(5012)) > 20; }, 30s))
          << "the article's body " << pointsNear(tv.shot, bodyOnly, second(5012)) << "\n" << log();
      // Back shows the headlines again (the first still selected), Back leaves the selection,
      // Back returns to the menu.
      ASSERT_TRUE(key("BackSpace", "p1=0x154")) << log();
      EXPECT_TRUE(tv.waitFor([&](const Shot &s) { return pointsNear(s, bodyOnly, second(5012)) < 5; }, 20s));
      ASSERT_TRUE(key("BackSpace", "p1=0x154")) << log();
      ASSERT_TRUE(key("BackSpace", "control_gotoInterface ,interface=1")) << log();
    }
  }

  // The viewer writes app_stock.ini once the save delay has passed after the last change. The
  // box started again opens the home page, which reads the kept stock through the page object.
  ASSERT_TRUE(waitForLog("[STOCK][STOCK30]set CRC 0x", 60s, log().find("mark_type is 0"))) << log();
  // Exit opens the box asking whether to leave; Left to "Yes" and OK take the main frame back
  // to the home page, which reads the kept stock at once.
  ASSERT_TRUE(key("Escape", "Tavrix.debug(STOCK leave box shown")) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Left"}));
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  EXPECT_TRUE(waitForLog("Tavrix.debug(STOCK kept 600036/1", 30s)) << log();
  ASSERT_EQ(stop(SIGTERM), 0);
  // The box appends to its log: the second start reads a fresh one.
  fs::rename(dir_ / "debug.log", dir_ / "debug-first.log");
  ASSERT_EQ(launchBroadcastHome(x, dir_ / "main.htm", "debug-stock-level = 7\nuse-tavrix-debug-print = yes\n"), "")
      << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(STOCK kept 600036/1", 60s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run
