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
int childrenNamed(pid_t parent, const std::string &name) {
  int found = 0;
  DIR *proc = opendir("/proc");
  if (!proc) return -1;
  while (dirent *entry = readdir(proc)) {
    const std::string stat = readFile(fs::path("/proc") / entry->d_name / "stat");
    // pid (comm) state ppid ...: the name may hold blanks and brackets, so it ends at the last ')'.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != "Z" && stat.compare(open + 1, name.size(), name) == 0) ++found;
  }
  closedir(proc);
  return found;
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
    std::ofstream(dir_ / "home.htm") << kHomePage;
    std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "home.htm").string() << "\n";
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
  int webProcesses() const { return childrenNamed(pid_, "WebKitWebProces"); }
  // Waits until the box has `n` web processes; their count then.
  int waitForWebProcesses(int n, std::chrono::seconds limit = 60s) {
    const auto end = Clock::now() + limit;
    while (webProcesses() != n && Clock::now() < end) std::this_thread::sleep_for(100ms);
    return webProcesses();
  }
  Shot screen() { return grab(display_, static_cast<Window>(std::stoul(tv_))); }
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
  Display *display_ = nullptr;
  std::string tv_;
};

// The share of pixels two shots of the same size have alike.
double alike(const Shot &a, const Shot &b) {
  if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 0;
  size_t same = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) same += near(a.pixels[i], b.pixels[i], 8) ? 1 : 0;
  return static_cast<double>(same) / static_cast<double>(a.pixels.size());
}

// The boot reports no failed assertion: the box opens the optional files of its images (the
// default zorozoza font, the global page script and style sheet, the key map) only where they
// are.
TEST_F(BoxExit, TheBootLogHasNoFailedAssertion) {
  bool noEngine = false;
  if (!boot("", &noEngine)) {
    if (noEngine) GTEST_SKIP() << "the engine did not start";
    return;
  }
  const std::string text = log();
  EXPECT_EQ(text.find("assert failed"), std::string::npos) << text.substr(0, 20000);
}

}  // namespace
}  // namespace box_run
