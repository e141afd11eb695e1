// The running box against hostile trusted pages: memory a page asks the box to hold or build is
// bounded, and a page that stops reading its bridge connection holds neither loop 1 nor the
// box's end.
#include <signal.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace box_run {

namespace {

// The resident size of a process, from /proc, in bytes (0 when it cannot be read).
long residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) * 1024;
  return 0;
}

}  // namespace

// A trusted page's memory bomb, row by row: a 17 MiB global variable, global variables past
// their total size (10 MiB kept, 8 MiB more dropped) and their number, box arrays made 6e7 and 1e9 long. Each is refused (the
// store dropped, as getGlobalVar shows, or the bridge's error naming the bound), and the box
// process stays within 50 MiB of the size it had before.
TEST_F(BoxRun, ATrustedPagesMemoryBombIsRefusedRowByRowAndTheBoxKeepsItsSize) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "event.htm") << "<html><body>event</body></html>";
  std::ofstream(dir_ / "main.htm")
      << "<html><body><script>var r = []; function t(f) { try { r.push(String(f())); }"
         " catch (e) { r.push(e.name + ':' + e.message); } }"
         "var first = ["
         " function () { return Tavrix.setGlobalVar('a', 'y'.repeat(5 << 20)) + Tavrix.setGlobalVar('b', 'z'.repeat(4 << 20)); },"
         " function () { return Tavrix.getGlobalVar('a').length + ',' + (Tavrix.getGlobalVar('b') === ''); },"
         " function () { var n = 0; for (var i = 0; i < 100000; ++i) n += Tavrix.setGlobalVar('n' + i, i);"
         "   return n + ',' + Tavrix.globalVarList().length + ',' + (Tavrix.getGlobalVar('n99999') === ''); }];"
         "var then = ["
         " function () { return Tavrix.setGlobalVar('huge', 'x'.repeat(17 << 20)); },"
         " function () { return Tavrix.getGlobalVar('huge') === ''; },"
         " function () { var a = Tavrix.globalVarList(); a.length = 6e7; a.fill(1.5); return a.length; },"
         " function () { var a = Tavrix.globalVarList(); a.length = 1e9; a.fill(1); return a.length; }];"
         "function rows(list, name, next) { list.forEach(t); Tavrix.debug('BOMB ' + name); setTimeout(next, 3000); }"
         "onload = function () { Tavrix.debug('BOMB ready'); setTimeout(function () {"
         " rows(first, 'half', function () { rows(then, 'done', function () { Tavrix.debug('BOMB ' + r.join('|')); }); });"
         " }, 3000); };"
         "</script></body></html>";
  ASSERT_TRUE(launchWithTrustedFrames(server.name(), dir_ / "main.htm", dir_ / "event.htm"))
      << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(BOMB ready)", 120s)) << log();
  std::this_thread::sleep_for(1500ms);
  const long before = residentBytes(pid_);
  ASSERT_GT(before, 0);
  ASSERT_TRUE(waitForLog("Tavrix.debug(BOMB half)", 300s)) << log();
  std::this_thread::sleep_for(1500ms);
  const long half = residentBytes(pid_);
  ASSERT_TRUE(waitForLog("Tavrix.debug(BOMB done)", 300s)) << log();
  std::this_thread::sleep_for(1500ms);
  const long after = residentBytes(pid_);
  ASSERT_TRUE(waitForLog("Tavrix.debug(BOMB 2", 60s)) << log();
  std::printf("the box's resident size: %ld MiB before, %ld MiB after the global variables, %ld MiB at the end\n",
              before >> 20, half >> 20, after >> 20);
  const std::string text = log();
  const std::string arrays = " elements passes the bound of 1048576 elements (js-box-array-max-length)";
  EXPECT_NE(text.find("Tavrix.debug(BOMB 2|5242880,true|100000,4096,true"
                      "|Error:the box stopped this request: a request of 35651624 bytes passes the bound of 16777216 "
                      "bytes (js-box-string-max-bytes)|true"
                      "|Error:the box stopped this request: an array of 60000000" + arrays +
                      "|Error:the box stopped this request: an array of 1000000000" + arrays + ")"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[Tavrix] setGlobalVar('b') dropped: the bound js-global-vars-max-bytes is 16777216"),
            std::string::npos);
  EXPECT_NE(text.find("dropped: the bound js-global-vars-max-count is 4096"), std::string::npos);
  // The refused 17 MiB string and arrays leave the box's size as it was; the 5 M-character
  // variable kept (as 8-bit text), the copies of the large texts on their way in and 100,000
  // stores of numbers cost what they cost, within the bound as well.
  EXPECT_LT(after, half + (50L << 20)) << "after the variables " << half << ", at the end " << after;
  EXPECT_LT(half, before + (50L << 20)) << "before " << before << ", after the variables " << half;
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A trusted page hands the box 300,000 page functions, drops them and spins; the next key goes
// to it. Loop 1 keeps serving the page widget in the other web process (the key fails after its
// time-out, or the spinning process is cut off once what waits for it stays unread), and SIGTERM
// still ends the box with 0 within 2 s.
TEST_F(BoxRun, APageThatSpinsAfterHandingTheBoxManyFunctionsHoldsNeitherLoopOneNorTheEnd) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  std::ofstream(dir_ / "watch.htm")
      << "<html><body><script>var n = 0; Tavrix.debug('TICK ready');"
         "setInterval(function () { Tavrix.debug('TICK ' + (++n)); }, 100);</script></body></html>";
  std::ofstream(dir_ / "main.htm")
      << "<html><body>main<script>"
         "Tavrix.pageWidgets.create('watch', 'watch.htm', 0);"
         "document.addEventListener('keydown', function (e) {"
         " if (e.keyCode === 49) { Tavrix.debug('SPIN'); setTimeout(function () { while (true) {} }, 0); } });"
         "setTimeout(function () {"
         " var all = []; for (var i = 0; i < 300; ++i) { var some = [];"
         "  for (var j = 0; j < 1000; ++j) some.push(function () {}); all.push(some); }"
         // On a loaded machine the box may end the handing at its time budget: the spin follows all the same.
         " var handed; try { handed = Tavrix.setGlobalVar('functions', all) + ' ' + Tavrix.delGlobalVar('functions'); }"
         " catch (e) { handed = e.message; } Tavrix.debug('HANDED ' + handed);"
         "}, 0);"
         "</script></body></html>";
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = file://" + (dir_ / "main.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                           "debug-webclient-level = 4\n",
                                       "TICK ready)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());
  ASSERT_TRUE(waitForLog("Tavrix.debug(HANDED ", 300s)) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "1"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(SPIN)", 60s)) << log();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "2"}));
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "3"}));
  // The widget's ticks go on well past the key's time-out and the cut-off: 40 ticks 100 ms
  // apart, more than another key's 3 s time-out after the first.
  auto ticks = [&] {
    const std::string text = log();
    int last = 0;
    for (size_t at = text.find("Tavrix.debug(TICK "); at != std::string::npos; at = text.find("Tavrix.debug(TICK ", at + 1))
      last = std::atoi(text.c_str() + at + 18);
    return last;
  };
  const int atKey = ticks();
  const auto start = std::chrono::steady_clock::now();
  while (ticks() < atKey + 40 && std::chrono::steady_clock::now() - start < 120s) std::this_thread::sleep_for(100ms);
  EXPECT_GE(ticks(), atKey + 40) << log();
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
  EXPECT_NE(log().find("[CONTROL]ControlMain_stop finished."), std::string::npos) << log();
}

}  // namespace box_run
