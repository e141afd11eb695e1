// What the running box draws of a page, read back from the TV window on a private X server:
// the focus mark as the arrow keys move it, and the rows of a select element's pop-up list.
#include <signal.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <array>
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

// The TV window's first picture for which `ready` holds, grabbed as often as the server
// allows: what the screen showed first of a change. Empty when it never came.
template <typename Ready>
Shot firstShot(const std::string &display, Ready ready, std::chrono::seconds limit = 60s) {
  Display *x = XOpenDisplay(display.c_str());
  if (!x) return {};
  Shot found;
  for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    Window w = findWindow(x, DefaultRootWindow(x), "Tavrix Brellian");
    Shot shot = w ? grab(x, w) : Shot{};
    if (shot.width > 0 && ready(shot)) {
      found = std::move(shot);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  XCloseDisplay(x);
  return found;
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

// A confirm dialog over a white page, drawn from the box's own dialog page (an opaque panel,
// painted without the compositor) and from a dialog page that config.ini names (painted by the
// compositor); the hidden EventFrame goes without the compositor in both. The panel shows with its focused OK button; Right moves the focus to Cancel and
// the OK button is drawn unfocused again, with nothing of its focus colour left; Escape answers
// false and takes the whole panel off the screen.
struct DialogPageCase {
  const char *name, *config;
  bool withoutCompositor;
};

void PrintTo(const DialogPageCase &c, std::ostream *out) { *out << c.name; }

class BoxRunDialogPage : public BoxRun, public ::testing::WithParamInterface<DialogPageCase> {};

// The bounding box of the pixels of one colour (right < left when there are none).
struct Area {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1, pixels = 0;
};

Area areaOf(const Shot &s, uint32_t colour, const Area *within = nullptr) {
  Area a;
  const int x0 = within ? within->left : 0, y0 = within ? within->top : 0;
  const int x1 = within ? within->right : s.width - 1, y1 = within ? within->bottom : s.height - 1;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (s.at(x, y) == colour) {
        ++a.pixels;
        a.left = std::min(a.left, x);
        a.top = std::min(a.top, y);
        a.right = std::max(a.right, x);
        a.bottom = std::max(a.bottom, y);
      }
  return a;
}

TEST_P(BoxRunDialogPage, TheConfirmPanelFollowsItsFocusAndLeavesNothingBehind) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  constexpr uint32_t kPanel = 0x12284d, kButton = 0x23406e, kFocused = 0xf0b429;
  const DialogPageCase c = GetParam();
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  std::ofstream(dir_ / "main.htm")
      << "<html><body style='background:#ffffff'>main<script>"
         "document.addEventListener('keydown', function (e) {"
         " if (e.keyCode === 50) Tavrix.debug('CONFIRM ' + confirm('sure?')); });"
      << debugOnceLoaded("READY") << "</script></body></html>";
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = file://" + (dir_ / "main.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                           "set-system-info = yes\nsystem-info-uvo-lib-type = release\n"
                                           "debug-webclient-level = 7\n" +
                                           c.config,
                                       "READY", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());
  // EventFrame's window is never shown: its page goes without the compositor either way.
  EXPECT_NE(log().find("EventFrame draws its page without the compositor"), std::string::npos) << log();

  ASSERT_TRUE(runOn(x, {"xdotool", "key", "2"}));
  // The first picture with any of the panel: the panel already stands where it stays (the
  // dialog's page, loaded for this first dialog, shows nothing until its widget is placed).
  const Shot first = firstShot(x, [&](const Shot &s) { return areaOf(s, kPanel).pixels > 0; });
  // The panel with OK focused: one unfocused button (Cancel) on the panel's colour.
  const Shot asked = settledShot(x, [&](const Shot &s) { return areaOf(s, kButton).pixels > 500; });
  const Area cancel = areaOf(asked, kButton);
  ASSERT_GT(cancel.pixels, 500) << "no dialog panel on the screen";
  EXPECT_GT(areaOf(asked, kPanel).pixels, 5000);
  const Area panel = areaOf(asked, kPanel), shownFirst = areaOf(first, kPanel);
  ASSERT_GT(shownFirst.pixels, 0) << "the panel never showed";
  EXPECT_TRUE(shownFirst.left >= panel.left && shownFirst.top >= panel.top && shownFirst.right <= panel.right &&
              shownFirst.bottom <= panel.bottom)
      << "the panel first showed at (" << shownFirst.left << "," << shownFirst.top << ")-(" << shownFirst.right << ","
      << shownFirst.bottom << "), its place is (" << panel.left << "," << panel.top << ")-(" << panel.right << ","
      << panel.bottom << ")";
  // OK stands left of Cancel, as wide, on the same row.
  const int width = cancel.right - cancel.left;
  Area ok{cancel.left - width - 16, cancel.top, cancel.left - 4, cancel.bottom, 0};
  ASSERT_GE(ok.left, 0);
  const Area okFocused = areaOf(asked, kFocused, &ok);
  ASSERT_GT(okFocused.pixels, cancel.pixels / 2) << "OK does not show the focus";
  // The dialog's view was made for this first dialog, with the drawing its page allows.
  EXPECT_EQ(log().find("PageWidget::webConfirm draws its page without the compositor") != std::string::npos,
            c.withoutCompositor)
      << log();

  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Right"}));
  const Shot moved = settledShot(x, [&](const Shot &s) { return areaOf(s, kButton).right < cancel.left; });
  const Area unfocused = areaOf(moved, kButton);
  ASSERT_LT(unfocused.right, cancel.left) << "the focus did not move to Cancel";
  EXPECT_GT(areaOf(moved, kFocused, &cancel).pixels, cancel.pixels / 2) << "Cancel does not show the focus";
  EXPECT_EQ(areaOf(moved, kFocused, &okFocused).pixels, 0) << "OK keeps some of its focus colour";
  EXPECT_GT(areaOf(moved, kButton, &okFocused).pixels, cancel.pixels / 2);

  const size_t before = log().size();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Escape"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(CONFIRM false)", 60s, before)) << log().substr(before);
  const Shot answered = settledShot(x, [&](const Shot &s) { return areaOf(s, kPanel).pixels == 0; });
  EXPECT_EQ(areaOf(answered, kPanel).pixels, 0) << "the panel stays on the screen";
  EXPECT_EQ(areaOf(answered, kButton).pixels, 0);
  EXPECT_EQ(stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, BoxRunDialogPage,
    ::testing::Values(DialogPageCase{"TheBoxsOwnPage", "", true},
                      DialogPageCase{"TheConfigurationsPage", "webconfirm = ui://webconfirm.htm\n", false}),
    [](const ::testing::TestParamInfo<DialogPageCase> &info) { return std::string(info.param.name); });

// A select list's pop-up in the running box draws each option's label in its row, in the
// element's font, CJK included: the default font, 宋体 at 24 px, and a Latin family whose face
// lacks the CJK characters (those come from the default face). The page shows the same texts
// in the same font beside the element; each row holds ink where its text begins, about as wide
// as the page's own rendering of that text.
struct PopupFont {
  const char *name, *style;  // the test's name and the style of the element and of the page's texts
};

// Prints the case by its name: the default printer shows the record's bytes (two addresses),
// which would make the test's listed name differ in every build.
void PrintTo(const PopupFont &font, std::ostream *out) { *out << font.name; }

class BoxRunPopup : public BoxRun, public ::testing::WithParamInterface<PopupFont> {};

TEST_P(BoxRunPopup, TheSelectPopupDrawsTheOptionLabelsInTheirRows) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const std::vector<std::string> texts = {"one", "Twelve", "三四五六"};
  const PopupFont f = GetParam();
  {
    XvfbServer server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    const std::string x = server.name();
    std::string options, samples;
    for (size_t i = 0; i < texts.size(); ++i) {
      options += "<option>" + texts[i] + "</option>";
      samples += "<span id='t" + std::to_string(i) + "' style='position:absolute;left:700px;top:" +
                 std::to_string(100 + 60 * i) + "px;white-space:pre;" + f.style + "'>" + texts[i] + "</span>";
    }
    std::ofstream(dir_ / "select.htm")
        << "<html><head><meta charset='utf-8'></head><body style='margin:0;background:#ffffff'>"
           "<select id='s' style='position:absolute;left:100px;top:100px;width:300px;height:40px;"
        << f.style << "'>" << options << "</select>" << samples
        << "<script>var s = document.getElementById('s'); s.focus();"
           "var r = []; for (var i = 0; i < " << texts.size() << "; ++i) {"
           " var b = document.getElementById('t' + i).getBoundingClientRect();"
           " r.push([Math.round(b.left), Math.round(b.top), Math.round(b.width), Math.round(b.height)].join(' ')); }"
        << debugOnceLoaded("READY ' + r.join(',') + '") << "</script></body></html>";
    fs::create_directories(dir_ / "FS-ROOT");
    fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xfont.dat", dir_ / "FS-ROOT" / "xfont.dat",
                  fs::copy_options::overwrite_existing);
    bool noEngine = false;
    const std::string tv = launchFocused(x,
                                         "homepage = file://" + (dir_ / "select.htm").string() +
                                             "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                             "debug-webclient-level = 7\n"
                                             // no information panel over the list
                                             "set-system-info = yes\nsystem-info-uvo-lib-type = release\n",
                                         "READY ", &noEngine);
    if (noEngine) GTEST_SKIP() << "the engine did not start";
    ASSERT_FALSE(tv.empty());
    ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
    ASSERT_TRUE(waitForLog("[WEB] popmenu rect", 60s)) << log();
    const std::string text = log();
    int rx = 0, ry = 0, rw = 0, rh = 0, rows = 0, items = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + text.find("[WEB] popmenu rect"), "[WEB] popmenu rect (%d,%d,%d,%d) rows %d of %d",
                          &rx, &ry, &rw, &rh, &rows, &items),
              6);
    ASSERT_EQ(items, static_cast<int>(texts.size()));
    ASSERT_EQ(rows, items);
    const int itemHeight = (rh - 5) / items;
    // The page's own texts: their boxes, as the page measured them.
    std::vector<std::array<int, 4>> boxes;
    {
      const size_t at = text.find("Tavrix.debug(READY ") + 19;
      std::string list = text.substr(at, text.find(')', at) - at);
      for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::array<int, 4> b{};
        ASSERT_EQ(std::sscanf(list.substr(start, end - start).c_str(), "%d %d %d %d", &b[0], &b[1], &b[2], &b[3]), 4);
        boxes.push_back(b);
        start = end + 1;
      }
    }
    ASSERT_EQ(boxes.size(), texts.size());
    // The columns of a rectangle of the shot that hold ink: pixels far from the background `paper`.
    auto inkColumns = [](const Shot &s, int left, int top, int width, int height, uint32_t paper, int *first,
                         int *last) {
      int count = 0;
      *first = -1;
      *last = -1;
      for (int xx = left; xx < left + width && xx < s.width; ++xx)
        for (int yy = top; yy < top + height && yy < s.height; ++yy)
          if (channelDistance(s.at(xx, yy), paper) > 96) {
            if (*first < 0) *first = xx;
            *last = xx;
            ++count;
            break;
          }
      return count;
    };
    // The list opens on the first row, highlighted (white text on blue); the others are black on
    // white. Once drawn, the rows' texts are there.
    const Shot shot = settledShot(x, [&](const Shot &s) { return s.at(rx + rw / 2, ry + itemHeight / 2) == 0x004D99; });
    ASSERT_GT(shot.width, 0);
    for (size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(texts[i]);
      const int top = ry + static_cast<int>(i) * itemHeight;
      const uint32_t paper = i == 0 ? 0x004D99u : 0xFFFFFFu;
      int first = 0, last = 0, pageFirst = 0, pageLast = 0;
      const int columns = inkColumns(shot, rx + 2, top + 1, rw - 4, itemHeight - 2, paper, &first, &last);
      const auto &b = boxes[i];
      const int pageColumns = inkColumns(shot, b[0], b[1], b[2] + 4, b[3], 0xFFFFFFu, &pageFirst, &pageLast);
      ASSERT_GT(pageColumns, 0) << "the page drew no text";
      EXPECT_GT(columns, 0) << "row " << i << " shows no label";
      // The label begins just inside the row and is about as wide as the page's text.
      EXPECT_LE(first - rx, 12) << "row " << i;
      const int width = last - first + 1, pageWidth = pageLast - pageFirst + 1;
      EXPECT_GT(width * 10, pageWidth * 6) << "row " << i << " label " << width << " px, page " << pageWidth;
      EXPECT_LT(width * 10, pageWidth * 16) << "row " << i << " label " << width << " px, page " << pageWidth;
    }
    EXPECT_EQ(stop(SIGTERM), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Fonts, BoxRunPopup,
                         ::testing::Values(PopupFont{"DefaultFont", ""}, PopupFont{"Song24px", "font:24px 宋体;"},
                                           PopupFont{"LatinFamily", "font:22px serif;"}),
                         [](const ::testing::TestParamInfo<PopupFont> &info) { return std::string(info.param.name); });

}  // namespace box_run
