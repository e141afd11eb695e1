// The middleware's stop and start in the running box, and the ends of the box process: the box
// executable with its built UI and font images under a private Xvfb, keys and clicks typed
// into its windows through XTest (xdotool), its web processes counted from /proc and its TV
// window read back from the X server.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace box_run {
namespace {

// The line the web client logs each time MainFrame has painted its page after a load.
constexpr char kHomePainted[] = "first paint of MainFrame after load";
// The last line of the middleware's stop in order.
constexpr char kMiddlewareStopped[] = "[middle] tavrix_middleware_exit end.";
constexpr char kTvTitle[] = "Tavrix Brellian";

// A home page without anything that changes by itself, so that two paints of it are the same.
const char kHomePage[] =
    "<html><body style='margin:0;background:#203060'>"
    "<div style='position:absolute;left:100px;top:120px;width:500px;height:260px;background:#e0b020'></div>"
    "<div style='position:absolute;left:700px;top:200px;width:300px;height:300px;background:#30a050'></div>"
    "<p style='position:absolute;left:120px;top:420px;color:white;font-size:40px'>home</p>"
    "</body></html>";

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The processes whose parent is `parent` and whose name starts with `name`, read from /proc.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string &name) {
  std::vector<pid_t> found;
  DIR *proc = opendir("/proc");
  if (!proc) return found;
  while (dirent *entry = readdir(proc)) {
    const std::string stat = readFile(fs::path("/proc") / entry->d_name / "stat");
    // pid (comm) state ppid ...: the name may hold blanks and brackets, so it ends at the last ')'.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != "Z" && stat.compare(open + 1, name.size(), name) == 0)
      found.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  closedir(proc);
  return found;
}

// A field of /proc/<pid>/status ("SigBlk"), as it stands there; empty when the process is gone.
std::string statusField(pid_t pid, const std::string &field) {
  std::istringstream in(readFile(fs::path("/proc") / std::to_string(pid) / "status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) {
      const size_t at = line.find_first_not_of(" \t", field.size() + 1);
      return at == std::string::npos ? std::string() : line.substr(at);
    }
  return {};
}

// Seconds since `pid` started, from /proc/<pid>/stat's start time; -1 when it is gone.
double secondsAlive(pid_t pid) {
  const std::string stat = readFile(fs::path("/proc") / std::to_string(pid) / "stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i < 22 && rest >> field;) ++i;  // fields 3 to 21, then the start time
  unsigned long long started = 0;
  if (!(rest >> started)) return -1;
  double uptime = 0;
  std::istringstream(readFile("/proc/uptime")) >> uptime;
  return uptime - static_cast<double>(started) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class BoxExit : public BoxRun {
 protected:
  void SetUp() override {
    BoxRun::SetUp();
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_FALSE(x_.name().empty()) << "Xvfb did not start";
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
    BoxRun::TearDown();
  }

  // Starts the box as built (its UI and font images in FS-ROOT) with a file home page of the
  // test and `windevice` lines, waits until MainFrame has painted it and focuses the TV window.
  // False when the engine did not start (*noEngine) or a step failed (recorded).
  bool boot(const std::string &windevice, bool *noEngine) {
    *noEngine = false;
    const fs::path built = fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT";
    fs::create_directories(dir_ / "FS-ROOT");
    for (const char *image : {"xbrowser.dat", "xfont.dat"}) fs::copy_file(built / image, dir_ / "FS-ROOT" / image);
    std::ofstream(dir_ / "home.htm") << homePage_;
    std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "home.htm").string() << "\n" << config_;
    std::ofstream(dir_ / "windevice.ini") << "system.window.daemon = no\n" << windevice;
    launch(x_.name());
    if (!waitForLog("[main]McEventLoop_run start.", 120s)) {
      ADD_FAILURE() << log();
      return false;
    }
    if (log().find("[WEB] no display") != std::string::npos) return *noEngine = true, false;
    if (!waitForLog(kHomePainted, 120s)) {
      ADD_FAILURE() << log();
      return false;
    }
    tv_ = shownWindow(x_.name(), kTvTitle);
    if (tv_.empty() || !focus()) {
      ADD_FAILURE() << "the TV window was never shown and focused";
      return false;
    }
    display_ = XOpenDisplay(x_.name().c_str());
    return display_ != nullptr;
  }
  // boot(), with the test skipped when the engine did not start: false then or on a failure.
  bool booted(const std::string &windevice) {
    bool noEngine = false;
    if (boot(windevice, &noEngine)) return true;
    if (noEngine) [] { GTEST_SKIP() << "the engine did not start"; }();
    return false;
  }
  bool focus() { return runOn(x_.name(), {"xdotool", "windowfocus", "--sync", tv_}); }
  // Keys typed into the focused TV window through XTest.
  bool key(const std::string &keys) { return focus() && runOn(x_.name(), {"xdotool", "key", keys}); }
  // Waits until the log holds `text` `n` times.
  bool waitForCount(const std::string &text, size_t n, std::chrono::seconds limit = 120s) {
    const auto end = Clock::now() + limit;
    while (count(log(), text) < n) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  std::string logTail() {
    const std::string text = log();
    return text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
  }
  std::string linesWith(const std::string &what) {
    std::istringstream in(log());
    std::string kept;
    for (std::string line; std::getline(in, line);)
      if (line.find(what) != std::string::npos) kept += line + "\n";
    return kept;
  }
  // The web processes, once each has run for a few seconds. The engine's UI side ends the whole
  // program when an auxiliary process dies before it has told its process number, so a test
  // that kills web processes leaves one alone while it is still starting (the dialogs' one
  // starts just after the first paint; a loaded machine widens that window).
  std::vector<pid_t> settledWebProcesses() const {
    std::vector<pid_t> webs;
    waitUntil([&] {
      webs = childrenNamed(pid_, "WebKitWebProces");
      for (const pid_t pid : webs)
        if (secondsAlive(pid) < 3) return false;
      return true;
    }, 60s);
    return webs;
  }
  int webProcesses() const { return static_cast<int>(childrenNamed(pid_, "WebKitWebProces").size()); }
  // Waits until the box has `n` web processes; their count then.
  int waitForWebProcesses(int n, std::chrono::seconds limit = 60s) {
    const auto end = Clock::now() + limit;
    while (webProcesses() != n && Clock::now() < end) std::this_thread::sleep_for(100ms);
    return webProcesses();
  }
  Window tvWindow() const { return static_cast<Window>(std::stoul(tv_)); }
  Shot screen() { return grab(display_, tvWindow()); }
  // Paints the TV window black from outside the box.
  void blank() {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, tvWindow(), &a);
    GC gc = XCreateGC(display_, tvWindow(), 0, nullptr);
    XSetForeground(display_, gc, BlackPixel(display_, DefaultScreen(display_)));
    XFillRectangle(display_, tvWindow(), gc, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height));
    XFreeGC(display_, gc);
    XSync(display_, False);
  }
  // Opens the TV window's menu with a right click and clicks its item `fromBottom` (0: the last).
  bool menuItem(int fromBottom) {
    if (!runOn(x_.name(), {"xdotool", "mousemove", "--window", tv_, "200", "200", "click", "3"})) return false;
    const std::string popup = shownWindow(x_.name(), "BrellianMenu1", 30s);
    std::string geometry;
    if (popup.empty() || !runOn(x_.name(), {"xdotool", "getwindowgeometry", "--shell", popup}, &geometry)) return false;
    const size_t at = geometry.find("HEIGHT=");
    if (at == std::string::npos) return false;
    // Items are 24 pixels high, with 4 pixels of frame below the last one.
    const int y = std::stoi(geometry.substr(at + 7)) - 4 - 24 * fromBottom - 12;
    return runOn(x_.name(), {"xdotool", "mousemove", "--window", popup, "60", std::to_string(y), "click", "1"});
  }
  // Waits (up to a generous limit) for the box to end; its status, and the time it took.
  int endedWithin(std::chrono::milliseconds *took) {
    const auto from = Clock::now();
    const int status = waitForEnd(60s);
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from);
    return status;
  }

  XvfbServer x_;
  // More config.ini lines, set by a test before it boots the box.
  std::string config_;
  // The home page the box boots into.
  std::string homePage_ = kHomePage;
  Display *display_ = nullptr;
  std::string tv_;
};

// The home page's background and its two blocks where they are.
bool showsHome(const Shot &s) {
  return s.width >= 1000 && s.height >= 500 && near(s.at(640, 360), 0x203060, 8) && near(s.at(300, 200), 0xe0b020, 8) &&
         near(s.at(850, 300), 0x30a050, 8);
}

// The share of pixels two shots of the same size have alike.
double alike(const Shot &a, const Shot &b) {
  if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 0;
  size_t same = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) same += near(a.pixels[i], b.pixels[i], 8) ? 1 : 0;
  return static_cast<double>(same) / static_cast<double>(a.pixels.size());
}

// The boot as built is quiet, on one start:
// - it reports no failed assertion: the box opens the optional files of its images (the
//   default zorozoza font, the global page script and style sheet, the key map) only where
//   they are;
// - the AV manager's display and window set-up is answered by its porting layer, so no control
//   is reported as failing; nor does the stop on SIGTERM, which ends the middleware in order.
TEST_F(BoxExit, TheBootAndTheStopLogNoPortingFailure) {
  if (!booted("")) return;
  const std::string boot = log();
  {
    SCOPED_TRACE("the boot log has no failed assertion");
    EXPECT_EQ(boot.find("assert failed"), std::string::npos) << linesWith("assert failed") << boot.substr(0, 20000);
  }
  SCOPED_TRACE("the boot and the stop log no porting failure");
  EXPECT_EQ(boot.find("error please check porting"), std::string::npos) << linesWith("please check porting");
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  EXPECT_NE(text.find(kMiddlewareStopped), std::string::npos) << logTail();
  EXPECT_EQ(text.find("please check porting", boot.size()), std::string::npos) << linesWith("please check porting");
}

// Shift+Esc, Ctrl+Alt+E and the menu's 40018 stop the middleware in order and the box process
// stays; Ctrl+Alt+S and 40018 (which offers the start once the middleware has stopped) start it
// again, with the engine and both frames: the home page paints as at the first boot. The web
// processes go with each stop and come back as many as before with each start. Menu 40019 then
// ends the box with 0.
TEST_F(BoxExit, TheMiddlewareStopsAndStartsAgainWhileTheBoxStays) {
  if (!booted("")) return;
  // The page is on the screen some time after the engine's first paint of it.
  ASSERT_TRUE(waitUntil([&] { return showsHome(screen()); }, 60s)) << "the home page never showed";
  const Shot first = screen();
  const int webs = webProcesses();
  ASSERT_GT(webs, 0);
  struct Round {
    std::string stop, start;
  };
  const std::vector<Round> rounds = {{"shift+Escape", "ctrl+alt+s"}, {"shift+Escape", "ctrl+alt+s"},
                                     {"shift+Escape", "ctrl+alt+s"}, {"ctrl+alt+e", ""},
                                     {"", "ctrl+alt+s"}};
  for (size_t i = 0; i < rounds.size(); ++i) {
    const Round &r = rounds[i];
    SCOPED_TRACE("round " + std::to_string(i + 1) + ": " + (r.stop.empty() ? "menu" : r.stop) + ", then " +
                 (r.start.empty() ? "menu" : r.start));
    ASSERT_TRUE(r.stop.empty() ? menuItem(1) : key(r.stop));
    ASSERT_TRUE(waitForCount(kMiddlewareStopped, i + 1)) << logTail();
    EXPECT_EQ(waitForEnd(1s), -1) << "the box process ended with the middleware";
    ASSERT_GT(pid_, 0);
    EXPECT_EQ(waitForWebProcesses(0), 0) << "web processes outlive the stopped middleware:\n" << linesWith("web process");
    // Whatever the window still shows goes: what shows after the start was painted by it.
    blank();
    ASSERT_LT(alike(screen(), first), 0.5);
    ASSERT_TRUE(r.start.empty() ? menuItem(1) : key(r.start));
    ASSERT_TRUE(waitForCount(kHomePainted, i + 2)) << logTail();
    const std::string text = log();
    EXPECT_EQ(count(text, "[WEB] engine started on loop 1"), i + 2);
    EXPECT_EQ(count(text, "MainFrame 1280x720 made, EventFrame made"), i + 2);
    EXPECT_EQ(count(text, "ControlMainframe_loadURL end eventpage:"), i + 2);
    EXPECT_TRUE(waitUntil([&] { return alike(screen(), first) > 0.99; }, 60s))
        << "the home page looks otherwise after the start: " << alike(screen(), first) << " of the pixels alike";
    EXPECT_EQ(waitForWebProcesses(webs), webs);
  }
  std::chrono::milliseconds took{};
  ASSERT_TRUE(menuItem(0));
  EXPECT_EQ(endedWithin(&took), 0);
  std::printf("menu 40019 ended the box in %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_EQ(count(log(), kMiddlewareStopped), rounds.size() + 1);
}

// The CA module lives with the middleware: it comes up at the boot, the DVB core's SI loop ticks
// it (its count line, once a second, counts the ticks of that second), Ctrl+Alt+E takes it down
// with the middleware, leaving its flash store's public block in the CA NVRAM region, and
// Ctrl+Alt+S brings it up again, ticked as before, with the owners it stored; while it is up no
// call of its table finds it absent.
TEST_F(BoxExit, TheCaModuleIsTickedAndComesBackWithTheMiddleware) {
  config_ = "debug-ca-level = 7\n";
  if (!booted("")) return;
  constexpr char kTicks[] = "[MODCA][BASEOS][CAManager_ontimer] ticks:";
  constexpr char kCaUp[] = "[MODCA][SRVCHANGE][tavrix_cam_start] end, time:";
  constexpr char kCaDown[] = "[MODCA][SRVCHANGE][ModuleCA_delete]end. time:";
  // Two count lines after `from`, each with a count above 0.
  auto ticked = [&](size_t from) {
    if (!waitUntil([&] { return count(log().substr(from), kTicks) >= 2; }, 60s)) return false;
    const std::string text = log().substr(from);
    for (size_t at = text.find(kTicks); at != std::string::npos; at = text.find(kTicks, at + 1))
      if (std::atoi(text.c_str() + at + std::strlen(kTicks)) <= 0) return false;
    return true;
  };
  for (const char *line : {"[MODCA][SRVCHANGE][ModuleCA_new]begin. time:", "[MODCA][SRVCHANGE][ModuleCA_new]end. time:",
                           "[MODCA][SRVCHANGE][tavrix_cam_start] begin, time:", kCaUp})
    EXPECT_EQ(count(log(), line), 1u) << line;
  EXPECT_TRUE(ticked(log().find(kCaUp))) << linesWith("[MODCA]");
  const size_t up1 = log().size();

  ASSERT_TRUE(key("ctrl+alt+e"));
  ASSERT_TRUE(waitForCount(kMiddlewareStopped, 1)) << logTail();
  const std::string first = log();
  expectInOrder(first.substr(up1), {"[MODCA][SRVCHANGE][tavrix_cam_stop] begin, time:",
                                    "[MODCA][SRVCHANGE][tavrix_cam_stop][CDCA] begin, time:",
                                    "[MODCA][SRVCHANGE][tavrix_cam_stop][CDCA] end, time:",
                                    "[MODCA][SRVCHANGE][tavrix_cam_stop] end, time:",
                                    "[MODCA][SRVCHANGE][ModuleCA_delete]begin. time:", kCaDown});
  EXPECT_EQ(first.find("CAManager handle NULL!"), std::string::npos) << linesWith("CAManager handle NULL!");
  // The CA flash store wrote its public block into the CA NVRAM region, read here on its own.
  const fs::path reader = dir_ / "ca_public.py";
  std::ofstream(reader) << "import struct, sys\n"
                           "data = open(sys.argv[1], 'rb').read()\n"
                           "block = data[2 * 0x10000:2 * 0x10000 + 33976]\n"
                           "crc = 0xFFFFFFFF\n"
                           "for b in block[8:]:\n"
                           "    crc ^= b << 24\n"
                           "    for _ in range(8):\n"
                           "        crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF\n"
                           "users = struct.unpack_from('<3i', block, 16)\n"
                           "ids = struct.unpack_from('<3i', block, 144)\n"
                           "forced = struct.unpack_from('<i', block, 536)[0]\n"
                           "ok = 'ok' if crc == struct.unpack_from('<I', block, 0)[0] else 'bad'\n"
                           "print(len(data), 'crc', ok, 'users', *users, 'ids', *ids, 'forced', forced)\n";
  EXPECT_EQ(runTool(std::string(BOX_PYTHON) + " '" + reader.string() + "' '" +
                    (dir_ / "FS-ROOT" / "NVRAM" / "third-part.dat").string() + "'"),
            "196608 crc ok users 16 16 99 ids 0 1 0 forced 16\n");

  ASSERT_TRUE(key("ctrl+alt+s"));
  ASSERT_TRUE(waitForCount(kCaUp, 2)) << logTail();
  const size_t up2 = log().find(kCaUp, first.size());
  ASSERT_NE(up2, std::string::npos);
  EXPECT_TRUE(ticked(up2)) << linesWith("[MODCA]");
  EXPECT_EQ(log().find("CAManager handle NULL!", up2), std::string::npos) << linesWith("CAManager handle NULL!");
  EXPECT_EQ(count(log(), "[MODCA][SRVCHANGE][ModuleCA_new]end. time:"), 2u);
  // The second start found the owners in the public block: the map is whole, with them.
  const std::string second = log().substr(first.size());
  expectInOrder(second, {"[CAM Flash] [OK] Third Flash Total BlkNum:3 (Need BlkNum:3)", "blockId:0, user:CD",
                         "blockId:1, user:CD", "blockId:0, user:TAVRIX PUBLIC"});
  EXPECT_EQ(second.find("CRC no equation!"), std::string::npos);
}

// The simulated card slot in the running box: the card file rewritten by hand takes the card
// out, the shell's menu item "插入智能卡" puts it back and the CA kernel takes the card; a card
// with another answer to reset is refused. The page hears each change.
TEST_F(BoxExit, TheCardFileAndTheMenusCardItemReachThePage) {
  config_ = "js-trusted-origins = file\nuse-tavrix-debug-print = yes\ndebug-ca-level = 7\n";
  homePage_ = std::string(kHomePage) +
              "<script>document.addEventListener('systemevent', function (e) {"
              " if (e.keyCode >= 5300 && e.keyCode <= 5312) Tavrix.debug('CARD EVENT ' + e.keyCode); });</script>";
  if (!booted("")) return;
  const size_t from = log().size();
  const fs::path card = dir_ / "FS-ROOT" / "CA" / "smartcard.json";
  ASSERT_TRUE(fs::exists(card)) << "created at the first start";
  {
    std::ofstream(card.string() + ".new") << "{\"inserted\": false}\n";
    fs::rename(card.string() + ".new", card);
  }
  ASSERT_TRUE(waitForLog("CARD EVENT 5301", 60s, from)) << linesWith("CARD EVENT") << linesWith("[MODCA]");
  // The item from the top: eleven items and three separators above it (the menu of a running
  // middleware: 40011 is gone, its separator moved to 40010), items 24 pixels high below a
  // 4-pixel frame.
  ASSERT_TRUE(runOn(x_.name(), {"xdotool", "mousemove", "--window", tv_, "200", "200", "click", "3"}));
  const std::string popup = shownWindow(x_.name(), "BrellianMenu1", 30s);
  ASSERT_FALSE(popup.empty());
  ASSERT_TRUE(runOn(x_.name(), {"xdotool", "mousemove", "--window", popup, "60", std::to_string(4 + 11 * 24 + 3 * 9 + 12),
                                "click", "1"}));
  ASSERT_TRUE(waitForLog("CARD EVENT 5300", 60s, from)) << linesWith("CARD EVENT");
  expectInOrder(log().substr(from), {"CARD EVENT 5301", "CARD EVENT 5311", "CARD EVENT 5300"});
  EXPECT_EQ(log().find("CARD EVENT 5312", from), std::string::npos) << linesWith("CARD EVENT");
  EXPECT_NE(readFile(card).find("\"inserted\": true"), std::string::npos) << readFile(card);

  // Out, then in again with an answer to reset the kernel does not know.
  const auto rewrite = [&](const char *text) {
    std::ofstream(card.string() + ".new") << text;
    fs::rename(card.string() + ".new", card);
  };
  const size_t out = log().size();
  rewrite("{\"inserted\": false, \"atr\": \"3B 6C 00 00 4E 54 49 44 00 00 00 00 00 00 00 01\"}\n");
  ASSERT_TRUE(waitForLog("CARD EVENT 5301", 60s, out)) << linesWith("CARD EVENT");
  const size_t wrong = log().size();
  rewrite("{\"inserted\": true, \"atr\": \"3B 6C 00 00 4E 54 49 44 00 00 00 00 00 00 00 01\"}\n");
  ASSERT_TRUE(waitForLog("CARD EVENT 5300", 60s, wrong)) << linesWith("CARD EVENT");
  expectInOrder(log().substr(wrong), {"ATR IS WRONG", "CARD EVENT 5312", "CARD EVENT 5300"});
}

// The window's close (as a window manager asks for it) with the stream chooser of Shift+T open:
// the chooser is cancelled, then the middleware stops in order and the box ends with 0.
TEST_F(BoxExit, TheWindowsCloseCancelsAnOpenDialogThenEndsTheBox) {
  if (!booted("")) return;
  ASSERT_TRUE(key("shift+t"));
  ASSERT_FALSE(shownWindow(x_.name(), "更改当前码流").empty()) << "the stream chooser did not open";
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = tvWindow();
  close.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, tvWindow(), False, NoEventMask, &close);
  XSync(display_, False);
  std::chrono::milliseconds took{};
  EXPECT_EQ(endedWithin(&took), 0);
  std::printf("the window's close ended the box in %lld ms\n", static_cast<long long>(took.count()));
  const std::string text = log();
  expectInOrder(text, {"[WBX][WbxInputbox] cancelled: the box is stopping", kMiddlewareStopped});
  EXPECT_EQ(text.find("transport stream file:"), std::string::npos);
}

// With "system.window.terminate.killwidow" set, Shift+Esc ends the box process at once with 0,
// without stopping the middleware in order.
TEST_F(BoxExit, ShiftEscEndsTheBoxAtOnceWhenKillwidowIsSet) {
  if (!booted("system.window.terminate.killwidow = YES\n")) return;
  ASSERT_TRUE(key("shift+Escape"));
  std::chrono::milliseconds took{};
  EXPECT_EQ(endedWithin(&took), 0);
  std::printf("Shift+Esc with killwidow ended the box in %lld ms\n", static_cast<long long>(took.count()));
  const std::string text = log();
  EXPECT_EQ(text.find("[main]McEventLoop_run end."), std::string::npos) << "the middleware was stopped in order";
  EXPECT_EQ(text.find(kMiddlewareStopped), std::string::npos);
}

// The engine's processes start with no signal blocked: the box catches SIGINT and SIGTERM
// instead of blocking them, so the mask its threads would pass on stays empty and a web
// process still ends on SIGTERM.
TEST_F(BoxExit, TheEnginesProcessesStartWithNoSignalBlocked) {
  // A dialog page named in config.ini: the dialogs' web process starts once the home page has
  // painted (the box's own dialog pages wait for a first dialog).
  config_ = "webalert = ui://webalert.htm\n";
  if (!booted("")) return;
  ASSERT_TRUE(waitUntil([&] { return webProcesses() >= 2; }, 60s)) << "the dialogs' web process never started";
  const std::vector<pid_t> engine = childrenNamed(pid_, "WebKit");
  ASSERT_GE(engine.size(), 3u) << "two web processes and the network process";
  for (const pid_t pid : engine) {
    SCOPED_TRACE(readFile(fs::path("/proc") / std::to_string(pid) / "comm") + " " + std::to_string(pid));
    EXPECT_EQ(statusField(pid, "SigBlk"), "0000000000000000");
  }
  const pid_t web = settledWebProcesses().front();
  ASSERT_EQ(kill(web, SIGTERM), 0);
  EXPECT_TRUE(waitUntil([&] { return statusField(web, "State").rfind("Z", 0) == 0 || statusField(web, "State").empty(); }, 30s))
      << "a web process outlived SIGTERM";
}

// A web process killed under MainFrame leaves no blank view: the box logs it and loads the page
// again, in a new process, and the home page shows as before (painted anew into a window
// blanked before the death); the dead processes leave no others behind. A page whose process keeps
// dying is loaded again three times a minute at most: the fourth death is logged and left.
TEST_F(BoxExit, AKilledWebProcessIsLoggedAndItsPageLoadedAgainThreeTimesAMinuteAtMost) {
  // A dialog page named in config.ini: the dialogs' web process starts once the home page has
  // painted (the box's own dialog pages wait for a first dialog).
  config_ = "webalert = ui://webalert.htm\n";
  if (!booted("")) return;
  ASSERT_TRUE(waitUntil([&] { return showsHome(screen()); }, 60s)) << "the home page never showed";
  ASSERT_TRUE(waitUntil([&] { return webProcesses() >= 2; }, 60s)) << "the dialogs' web process never started";
  const Shot first = screen();
  int webs = webProcesses();
  const std::string reloaded = "[WebClient] the web process of MainFrame crashed or was killed: its page is loaded again";
  const std::string left = "[WebClient] the web process of MainFrame crashed or was killed: its page is not loaded again";
  const std::string homeLoaded = "[WebClient] finished url 'file://" + (dir_ / "home.htm").string() + "'";
  for (size_t round = 1; round <= 4; ++round) {
    SCOPED_TRACE("death " + std::to_string(round));
    // What the window shows from here on was painted after the death.
    blank();
    ASSERT_LT(alike(screen(), first), 0.5);
    for (const pid_t pid : settledWebProcesses()) kill(pid, SIGKILL);
    if (round <= 3) {
      ASSERT_TRUE(waitForCount(reloaded, round)) << logTail();
      ASSERT_TRUE(waitForCount(homeLoaded, round + 1)) << linesWith("[WebClient]");
      EXPECT_TRUE(waitUntil([&] { return showsHome(screen()); }, 60s)) << "the home page did not show again";
      // Each view loaded again starts a process of its own (the engine joins views in one only
      // when it makes them): no more than one per view, and as many after each death.
      ASSERT_TRUE(waitUntil([&] { return webProcesses() >= webs; }, 60s)) << linesWith("web process");
      std::this_thread::sleep_for(2s);
      if (round == 1) {
        webs = webProcesses();
        std::printf("web processes after the first death: %d\n", webs);
      }
      EXPECT_LE(webs, 5) << "MainFrame, EventFrame and the three dialogs";
      EXPECT_EQ(waitForWebProcesses(webs), webs) << linesWith("web process");
    } else {
      ASSERT_TRUE(waitForCount(left, 1)) << logTail();
      EXPECT_EQ(count(log(), reloaded), 3u);
      EXPECT_EQ(waitForWebProcesses(0), 0) << "a page was loaded again past the bound:\n" << linesWith("web process");
    }
  }
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace
}  // namespace box_run
