// The box's screen and TV window on a private X server: the start-up and boot pictures, the
// graphics layer and its screen dump, the watermarks, the quick-show overlay, a notification's
// widget, and the end of the X server.
#include <signal.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {

TEST_F(BoxRun, TheWindowShowsTheStartupPictureUntilTheMiddlewareDraws) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  // The surface test pauses the middleware for 20 s right after its graphics layer came up
  // (and the window showed), before it draws anything: the window keeps the start-up
  // picture however slowly this test looks.
  std::ofstream(dir_ / "config.ini") << "dmem-test = 3686400\ndebug-control-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[MEM] before create surface .")) << log();

  // The start-up picture: its dark background and the light lettering in the middle, never
  // the key colour.
  Display *x = XOpenDisplay(server.name().c_str());
  ASSERT_NE(x, nullptr);
  Shot shot;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    if (Window w = findWindow(x, DefaultRootWindow(x), "Tavrix Brellian")) {
      shot = grab(x, w);
      if (shot.width == 1280 && shot.height == 720 && shot.at(20, 20) != 0x7F8F3F && shot.at(20, 20) != 0) break;
    }
    std::this_thread::sleep_for(100ms);
  }
  XCloseDisplay(x);
  ASSERT_EQ(shot.width, 1280);
  ASSERT_EQ(shot.height, 720);
  const uint32_t corner = shot.at(20, 20);
  EXPECT_LT(corner >> 16, 0x40u) << std::hex << corner;  // dark
  int light = 0;
  for (int yy = 300; yy < 420; ++yy)
    for (int xx = 400; xx < 880; ++xx)
      if ((shot.at(xx, yy) >> 16) > 0xC0) ++light;
  EXPECT_GT(light, 500) << "no lettering in the middle";
  EXPECT_EQ(log().find("[MEM] create surface ."), std::string::npos) << "the pause ended before the picture was seen";
}

TEST_F(BoxRun, GraphicsLayerComesUpInOrder) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "config.ini") << "debug-graphics-level = 50\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  const std::string text = log();
  EXPECT_EQ(text.find("display nums is:"), std::string::npos) << text;
  expectInOrder(text, {"[wrapperos] dtx_graphics_initialize, display_nums=1",
                       "[wrapperos] dtx_graphics_display_open, open display=4660, index=0",
                       "[wrapperos][dtx_graphics_surface_openFrameBuffer] displayer mode gfxMode(width=1280,height=720)",
                       "[wrapperos] dtx_graphics_setCurrent, ioctrl surface=",
                       "[wrapperos] dtx_graphics_surface_create 2. (w,h)=(1280,720)"});
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The drawing module registers the "cairo" table at start-up, and the PNG screen dump
// writes the stack buffer through it.
TEST_F(BoxRun, ThePngScreenDumpGoesThroughTheCairoTable) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "config.ini") << "frame-to-png = yes\ndebug-control-level = 7\ndebug-graphics-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  ASSERT_TRUE(waitForLog("[window][graphics] surface to png, name=screen_00000.png")) << log();
  EXPECT_EQ(log().find("cairo_initialize: absent"), std::string::npos);
  fs::path shot;
  for (const auto &entry : fs::recursive_directory_iterator(dir_))
    if (entry.path().filename() == "screen_00000.png") shot = entry.path();
  ASSERT_FALSE(shot.empty());
  const std::string command = std::string(BOX_PYTHON) +
                              " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                              "print(im.format, im.mode, im.size[0], im.size[1])\" '" + shot.string() + "'";
  FILE *p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[128] = {};
  const std::string read = std::fgets(line, sizeof line, p) ? line : "";
  pclose(p);
  EXPECT_EQ(read, "PNG RGBA 1280 720\n");
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A JPEG boot picture in FS-ROOT/storage/c is decoded into a porting surface of its size and
// drawn while the box starts.
TEST_F(BoxRun, TheBootPictureIsDecodedIntoASurfaceDuringStartUp) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path storage = dir_ / "FS-ROOT" / "storage" / "c";
  fs::create_directories(storage);
  ASSERT_EQ(std::system((std::string(BOX_PYTHON) +
                         " -c \"import sys; from PIL import Image; "
                         "Image.new('RGB', (1280, 720), (16, 192, 64)).save(sys.argv[1], quality=95)\" '" +
                         (storage / "tavrix.jpg").string() + "'")
                            .c_str()),
            0);
  std::ofstream(storage / "config.ini") << "debug-control-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  expectInOrder(text, {"[CONTROL] boot picture /storage/c/tavrix.jpg:", "[CONTROL] boot picture drawn 1280x720"});
  EXPECT_EQ(text.find("graphics_jpeg_decodeToSurface: absent"), std::string::npos);
}

// The X server going away while the box runs ends the box by itself, with one line in the log
// and a failure status; it never hangs in its exit while the middleware's threads still run.
TEST_F(BoxRun, EndsWithAFailureWhenItsXServerGoesAway) {
  std::optional<XvfbServer> server(std::in_place);
  ASSERT_FALSE(server->name().empty()) << "Xvfb did not start";
  const std::string name = server->name();
  launch(name);
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  // The web engine's toolkit, should it install its own handler as it comes up, has done so
  // once the engine has started; the shell takes its handler back at its next second's tick,
  // which it logs. (Where the toolkit leaves the shell's handler alone no such line comes.)
  if (log().find("[WEB] no display") == std::string::npos) {
    ASSERT_TRUE(waitForLog("[WEB] engine started on loop 1")) << log();
    waitForLog("[PLATFORM][shell][WbxShell] the X connection-loss handler is the shell's again", 3s);
  }
  server.reset();  // stops the X server
  const int status = waitForEnd(20s);
  EXPECT_NE(status, -1) << "the box still runs";
  EXPECT_GT(status, 0) << "not a failure status of its own (-2: ended by a signal)";
  EXPECT_NE(log().find("[PLATFORM][shell][WbxShell] the connection to the X display " + name + " is lost: the box ends"),
            std::string::npos)
      << log();
}

// The version watermark in the box: with a version text and a release build it is laid out
// at the top right of the 1280 × 720 screen and drawn there in the screen dump; nothing of its
// colour stands elsewhere in the top band.
TEST_F(BoxRun, TheVersionWatermarkStandsAtTheTopRightOfTheScreenDump) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xfont.dat", dir_ / "FS-ROOT" / "xfont.dat");
  std::ofstream(dir_ / "config.ini") << "frame-to-png = yes\ndebug-watermark-level = 7\nset-system-info = yes\n"
                                        "system-info-version-show = Tavrix Box 3.0.1\n"
                                        "system-info-uvo-lib-type = release\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[Watermark] _run waittime:60000 visiable:1")) << log();
  std::smatch place;
  const std::string text = log();
  ASSERT_TRUE(std::regex_search(text, place, std::regex(R"(\[Watermark\] _layout screen 1280x720: window \((\d+),(\d+)\) (\d+)x(\d+))")))
      << text;
  const int x = std::stoi(place[1]), y = std::stoi(place[2]), w = std::stoi(place[3]), h = std::stoi(place[4]);
  EXPECT_EQ(h, 36);
  EXPECT_EQ(y, 21);
  EXPECT_EQ(x, 1280 - w - static_cast<int>(0.4 * w));
  // Green pixels (the overlay's colour) of a dump inside the overlay's window and in the rest
  // of the top band.
  std::ofstream(dir_ / "count.py")
      << "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGBA')\n"
         "x, y, w, h = map(int, sys.argv[2:6])\ninside = outside = 0\n"
         "for yy in range(0, 100):\n  for xx in range(im.size[0]):\n"
         "    r, g, b, a = im.getpixel((xx, yy))\n"
         "    if g > 0x40 and g > r + 0x30 and g > b:\n"
         "      if x <= xx < x + w and y <= yy < y + h: inside += 1\n      else: outside += 1\n"
         "print(inside, outside)\n";
  auto count = [&](const fs::path &shot, int *inside, int *outside) {
    const std::string command = std::string(BOX_PYTHON) + " '" + (dir_ / "count.py").string() + "' '" + shot.string() +
                                "' " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                                std::to_string(h) + " 2>/dev/null";
    FILE *p = popen(command.c_str(), "r");
    if (!p) return false;
    const bool read = std::fscanf(p, "%d %d", inside, outside) == 2;
    pclose(p);
    return read;
  };
  // The newest dump is read until one shows the text (the dumps follow the screen's updates).
  fs::path shot;
  int inside = 0, outside = -1;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (inside <= 100 && std::chrono::steady_clock::now() < end) {
    fs::path last;
    for (const auto &entry : fs::recursive_directory_iterator(dir_))
      if (entry.path().extension() == ".png" && entry.path().filename().string().rfind("screen_", 0) == 0 &&
          entry.path().filename() > last.filename())
        last = entry.path();
    if (!last.empty() && last != shot && count(last, &inside, &outside)) shot = last;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(stop(SIGTERM), 0);
  ASSERT_FALSE(shot.empty()) << "no screen dump";
  EXPECT_GT(inside, 100) << shot;
  EXPECT_EQ(outside, 0) << shot;
}

// A web notification through the running box: a trusted page may show one from the start,
// without asking; it opens the page widget "notification…" in the lower right, which loads the
// UI image's page with the title and body in its query; a click on its OK closes it, and the
// page gets "close".
TEST_F(BoxRun, ANotificationShowsItsWidgetWhichClosesWithOK) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const fs::path site = writeSite(
      {{"main.htm",
        "<html><body>main<script>"
        "Tavrix.debug('PERMISSION ' + Notification.permission);"
        "var n = new Notification('Hi there', { body: 'a & b=c' });"
        "n.onclose = function () { Tavrix.debug('CLOSED'); };"
        "</script></body></html>"}});
  // Served over loopback HTTP: the engine gives file pages no notifications.
  LoopbackPython pages(kFolderServer, site.string());
  ASSERT_GT(pages.port, 0);
  const std::string origin = "http://127.0.0.1:" + std::to_string(pages.port);
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = " + origin + "/main.htm\njs-trusted-origins = " + origin +
                                           "\nuse-tavrix-debug-print = yes\ndebug-webclient-level = 7\n",
                                       "PERMISSION ", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());
  EXPECT_TRUE(waitForLog("Tavrix.debug(PERMISSION granted)")) << log();
  // The widget loads the UI image's page with the encoded query, in the lower right.
  const std::string widgetUrl = "ui:///notification.htm?title=Hi%20there&body=a%20%26%20b%3Dc&icon=&name=notification";
  ASSERT_TRUE(waitForLog("[WebClient] finished url '" + widgetUrl, 120s)) << log();
  const std::string text = log();
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[WEB\] notification notification[0-9a-f]+ shown in widget [1-9])")))
      << text;
  EXPECT_NE(text.find("setDimension done (920,620,360,100)"), std::string::npos) << text;
  // OK sits in the widget's lower right corner: the widget is 360x100 at (920, 620).
  ASSERT_TRUE(runOn(x, {"xdotool", "mousemove", "--window", tv, "1250", "705", "click", "1"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(CLOSED)", 60s)) << log();
  EXPECT_NE(log().find("closed by its widget"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The zorozoza engine in the box: a font image whose font.xml gives "Arial" an STCF face
// (written by tools/stcf) makes it the face the version watermark lays out and draws with.
// The watermark's width is the text's width by the reference renderer of the same outlines,
// and its glyphs reach the screen dump through the zorozoza cairo user font.
TEST_F(BoxRun, TheWatermarkDrawsWithAnStcfFaceFromTheFontImage) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path stage = dir_ / "font-stage";
  fs::create_directories(stage);
  fs::create_directories(dir_ / "FS-ROOT");
  const std::string font = (stage / "cjk.stc").string();
  ASSERT_EQ(std::system((std::string(BOX_PYTHON) + " '" + BOX_STCF_GEN + "' '" + font + "'").c_str()), 0);
  fs::create_symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", stage / "yhFont.ttf");
  std::ofstream(stage / "font.xml") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<font>\n"
                                       "  <defaultFace>Arial</defaultFace>\n"
                                       "  <face><faceName>Arial</faceName><fileName>cjk.stc</fileName></face>\n"
                                       "</font>\n";
  ASSERT_EQ(std::system((std::string(BOX_RDFSPACK) + " --format 2 -o '" + (dir_ / "FS-ROOT" / "xfont.dat").string() +
                         "' '" + stage.string() + "'")
                            .c_str()),
            0);
  std::ofstream(dir_ / "config.ini") << "frame-to-png = yes\ndebug-watermark-level = 7\nset-system-info = yes\n"
                                        "debug-fontmanager-level = 7\ndebug-zorozoza-level = 7\n"
                                        "system-info-version-show = Tavrix Box 3.0.1\n"
                                        "system-info-uvo-lib-type = release\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[Watermark] _run waittime:60000 visiable:1")) << log();
  std::string text = log();
  EXPECT_NE(text.find("[FONT][FontManager] ready: current engine 0 (zorozoza)"), std::string::npos) << text;
  std::smatch place;
  ASSERT_TRUE(std::regex_search(text, place, std::regex(R"(\[Watermark\] _layout screen 1280x720: window \((\d+),(\d+)\) (\d+)x(\d+))")))
      << text;
  const int x = std::stoi(place[1]), y = std::stoi(place[2]), w = std::stoi(place[3]), h = std::stoi(place[4]);
  // The reference renderer's advances of the text at the watermark's 24 px.
  std::string codes;
  for (char c : std::string("Tavrix Box 3.0.1")) {
    char hex[8];
    std::snprintf(hex, sizeof hex, " %04x", static_cast<unsigned char>(c));
    codes += hex;
  }
  FILE *p = popen((std::string(BOX_PYTHON) + " '" + BOX_STCF_RASTER + "' '" + font + "' 24 24 256 1 0 0" + codes).c_str(), "r");
  ASSERT_NE(p, nullptr);
  int expectedWidth = 0, glyphs = 0;
  char line[8192];
  while (std::fgets(line, sizeof line, p)) {
    unsigned code = 0;
    int result = -1, advance = 0;
    if (std::sscanf(line, "%x %d %d", &code, &result, &advance) == 3 && result == 0) {
      expectedWidth += advance;
      ++glyphs;
    }
  }
  pclose(p);
  EXPECT_EQ(glyphs, 16);
  EXPECT_EQ(w, expectedWidth);
  // The overlay's green stands in its window in a screen dump.
  std::ofstream(dir_ / "count.py")
      << "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGBA')\n"
         "x, y, w, h = map(int, sys.argv[2:6])\ninside = 0\n"
         "for yy in range(y, y + h):\n  for xx in range(x, x + w):\n"
         "    r, g, b, a = im.getpixel((xx, yy))\n"
         "    if g > 0x40 and g > r + 0x30 and g > b: inside += 1\n"
         "print(inside)\n";
  fs::path shot;
  int inside = 0;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (inside <= 100 && std::chrono::steady_clock::now() < end) {
    fs::path last;
    for (const auto &entry : fs::recursive_directory_iterator(dir_))
      if (entry.path().extension() == ".png" && entry.path().filename().string().rfind("screen_", 0) == 0 &&
          entry.path().filename() > last.filename())
        last = entry.path();
    if (!last.empty() && last != shot) {
      const std::string command = std::string(BOX_PYTHON) + " '" + (dir_ / "count.py").string() + "' '" +
                                  last.string() + "' " + std::to_string(x) + " " + std::to_string(y) + " " +
                                  std::to_string(w) + " " + std::to_string(h) + " 2>/dev/null";
      if (FILE *c = popen(command.c_str(), "r")) {
        if (std::fscanf(c, "%d", &inside) == 1) shot = last;
        pclose(c);
      }
    }
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(stop(SIGTERM), 0);
  text = log();
  // The cairo user font drew the text's spaces (its metrics line) with the font's 24 px.
  EXPECT_NE(text.find("fontMetrics(24,24,0,24,1,26,24,8)"), std::string::npos) << text;
  ASSERT_FALSE(shot.empty()) << "no screen dump";
  EXPECT_GT(inside, 100) << shot;
}

// The quick-show overlay of the browser application in the running box: a module sets it to
// the UI image's busy animation through the "browserapp" table; the OSD painter then animates
// it in the middle of the screen, above a still page, and nothing else on the screen moves.
TEST_F(BoxRun, TheQuickShowOverlayAnimatesTheBusyPictureOfTheUiImage) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "FS-ROOT" / "xbrowser.dat");
  std::ofstream(dir_ / "still.htm") << "<html><body style=\"background:#203040;margin:0\"></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "still.htm").string()
                                     << "\ndebug-window-level = 7\n";
  env_ = {{"LD_PRELOAD", BOX_OSD_DRIVER},
          {"BOX_OSD_TRIGGER", (dir_ / "go").string()},
          {"BOX_OSD_NAME", "ui://busy.gif"},
          {"BOX_OSD_RECT", "0,0,64,64"}};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  Display *x = XOpenDisplay(server.name().c_str());
  ASSERT_NE(x, nullptr);
  auto shoot = [&] {
    Window w = findWindow(x, DefaultRootWindow(x), "Tavrix Brellian");
    return w ? grab(x, w) : Shot{};
  };
  // The page is on the screen first.
  ASSERT_TRUE(waitUntil([&] {
    const Shot s = shoot();
    return s.width == 1280 && s.height == 720 && s.at(10, 10) == 0x203040;
  })) << "the still page never showed";
  std::ofstream(dir_ / "go") << "go";
  ASSERT_TRUE(waitForLog("[OSD] paint 575 295 130 130.")) << log();
  const int rx = 575, ry = 295, rw = 130, rh = 130;
  auto inside = [&](int xx, int yy) { return xx >= rx && xx < rx + rw && yy >= ry && yy < ry + rh; };
  // Pairs of dumps 200 ms apart: the animation changes inside its rectangle, the page around
  // it stays as it was.
  bool moved = false;
  int changedOutside = 0;
  for (int attempt = 0; attempt < 20 && !moved; ++attempt) {
    const Shot a = shoot();
    std::this_thread::sleep_for(200ms);
    const Shot b = shoot();
    ASSERT_EQ(a.width, 1280);
    ASSERT_EQ(b.width, 1280);
    int in = 0, out = 0;
    for (int yy = 0; yy < 720; ++yy)
      for (int xx = 0; xx < 1280; ++xx)
        if (a.at(xx, yy) != b.at(xx, yy)) ++(inside(xx, yy) ? in : out);
    changedOutside += out;
    moved = in > 0;
    // The overlay covers the page: the busy picture's dark ground, not the page's colour.
    EXPECT_NE(b.at(rx + 2, ry + 2), 0x203040u);
  }
  XCloseDisplay(x);
  EXPECT_TRUE(moved) << "the animation did not move";
  EXPECT_EQ(changedOutside, 0);
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_NE(log().find("[OSD] osd_paint_load file:ui://busy.gif"), std::string::npos);
}

}  // namespace box_run
