// The simulator's system module: entries by name, the middleware thread, stop and restart.
#include "sdk_test_clock.h"
#include "wbx_system.h"
#include "wbx_system_porting.h"

#include "ts_fixture.h"
#include "wbx_logfile.h"
#include "wbx_windevice.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// A stand-in middleware: "BootStrap" runs until "ExitStrap" asks it to stop. Like the real
// one, "ExitStrap" returns once the teardown is done, and "BootStrap" itself returns a
// little later.
struct FakeMiddleware {
  // Guards everything the middleware thread and the test thread share here, except the two delays.
  // Those are read without it, so a test sets them before WbxSystem_start.
  std::mutex m;
  std::condition_variable cv;
  // The run that wakes on a request clears it again, so one request never stops the following run
  // as well.
  bool stopRequested = false;
  // fakeExit clears this before each request and fakeBoot sets it, so the result of an earlier run
  // cannot end the wait of a later stop.
  bool tornDown = false;
  int runs = 0;
  // Is 1 only between the start of a run and its teardown, while runs keeps growing for the life
  // of the fixture.
  int active = 0;
  std::vector<std::string> lastArgs;
  std::vector<int> menu;
  // How long fakeBoot lingers after fakeExit has been released, the gap in which a stop is
  // reported done but the thread is still inside "BootStrap".
  std::chrono::milliseconds afterTeardown{200};
  // How long fakeBoot takes before it counts as active. During this time fakeExit finds nothing to
  // stop.
  std::chrono::milliseconds beforeActive{0};
  std::thread::id bootThread;
} *g_fake = nullptr;

int fakeBoot(int argc, char **argv) {
  FakeMiddleware &f = *g_fake;
  std::this_thread::sleep_for(f.beforeActive);
  {
    std::unique_lock<std::mutex> lock(f.m);
    ++f.runs;
    ++f.active;
    f.bootThread = std::this_thread::get_id();
    // Copies the strings, so a test can inspect them after the call. With argc 0 the range is
    // empty and the list is cleared.
    f.lastArgs.assign(argv, argv + argc);
    // Wakes waitForRun, which watches runs and active under the same mutex.
    f.cv.notify_all();
    f.cv.wait(lock, [&] { return f.stopRequested; });
    f.stopRequested = false;
    // Printed before tornDown is set, so the line has been logged by the time fakeExit returns.
    // The finalise test searches the log for it.
    WbxLogfile_print("[fake] teardown run %d\n", f.runs);
    f.tornDown = true;
    --f.active;
    f.cv.notify_all();
  }
  // The lock's scope has ended, so fakeExit can take the mutex and return while this thread still
  // sleeps.
  std::this_thread::sleep_for(f.afterTeardown);
  return 0;
}

int fakeExit() {
  FakeMiddleware &f = *g_fake;
  std::unique_lock<std::mutex> lock(f.m);
  // Without an active run nobody would set tornDown, and the wait below would never end. The
  // caller has to ask again once the run is up.
  if (f.active == 0) return 1;
  f.tornDown = false;
  f.stopRequested = true;
  f.cv.notify_all();
  f.cv.wait(lock, [&] { return f.tornDown; });
  return 1;
}

// Collects the values passed to "MenuControl" in order, so a test can compare the whole sequence.
void fakeMenu(int running) {
  std::lock_guard<std::mutex> lock(g_fake->m);
  g_fake->menu.push_back(running);
}

std::string readText(const fs::path &path) {
  const tsw::Bytes bytes = readFile(path.string());
  return std::string(bytes.begin(), bytes.end());
}

// Each test runs with a fresh temporary folder as its current directory and its own
// FakeMiddleware, reached through g_fake because the callbacks are plain functions without a
// context argument.
class WbxSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path.empty());
    dir_ = tmp_.path;
    oldCwd_ = fs::current_path();
    fs::current_path(dir_);
    g_fake = &fake_;
  }
  void start(const std::string &windevice = "") {
    // The stream is a temporary, closed at the end of the statement, so the settings are on disk
    // before the module is initialised. An empty argument writes no file at all.
    if (!windevice.empty()) std::ofstream(dir_ / "windevice.ini") << windevice;
    WbxLogfile_setDebuggerOutput(-1);
    ASSERT_EQ(WbxLogfile_initializeIn(dir_.c_str()), 1);
    ASSERT_EQ(WbxSystem_initialize(), 1);
    // The callbacks travel as untyped pointers, so the compiler cannot check them. A fake's
    // signature has to be kept in step with its entry by hand.
    WbxSystem_setCallback("BootStrap", reinterpret_cast<void *>(&fakeBoot));
    WbxSystem_setCallback("ExitStrap", reinterpret_cast<void *>(&fakeExit));
    WbxSystem_setCallback("MenuControl", reinterpret_cast<void *>(&fakeMenu));
  }
  void TearDown() override {
    // Comes first because a middleware thread that still runs uses g_fake. Clearing the pointer or
    // destroying the fixture before it has stopped would leave the thread with a dead object.
    WbxSystem_finalize();
    // The test clock is not part of the fixture, so a hold or an offset left behind would carry
    // over into the next test.
    sdk_testClock_hold(0);
    sdk_testClock_reset();
    WbxLogfile_setDebuggerOutput(STDERR_FILENO);
    fs::current_path(oldCwd_);
    g_fake = nullptr;
  }
  int runs() {
    std::lock_guard<std::mutex> lock(fake_.m);
    return fake_.runs;
  }
  // Waits (generously) until the fake has been started `count` times and runs.
  bool waitForRun(int count, std::chrono::milliseconds limit = 20s) {
    std::unique_lock<std::mutex> lock(fake_.m);
    // The count is a minimum and the run must still be active, so a run that has already been torn
    // down does not satisfy the wait. Since runs is never reset, a second start is awaited with 2.
    return fake_.cv.wait_for(lock, limit, [&] { return fake_.runs >= count && fake_.active == 1; });
  }
  // The delays run on the SDK clock, held here and moved on by the test. A restart that is
  // due starts as soon as the clock jumps: 300 ms of real time is ample for one to show.
  void advanceAndSettle(int64_t ms) {
    sdk_testClock_advance(ms);
    std::this_thread::sleep_for(300ms);
  }

  FakeMiddleware fake_;
  TempDir tmp_;
  fs::path dir_;
  fs::path oldCwd_;
};

TEST_F(WbxSystemTest, EntriesByExactName) {
  start("system.window.caption = Test Box\nsystem.window.daemon = No\n");
  struct Case {
    const char *name;
    bool present;
  } cases[] = {
      {"SetArgs", true},          {"Start", true},          {"Exit", true},
      {"Logout", true},           {"SystemWindowCaption", true}, {"SystemOpenUri", true},
      {"SystemThreadHelper", true}, {"SystemDaemonProcess", true}, {"SystemTestAdis", false},
      {"start", false},           {"EXIT", false},          {"Unknown", false},
  };
  // The lower-case "start" and upper-case "EXIT" show that the lookup does not fold case.
  for (const auto &c : cases) EXPECT_EQ(WbxSystem_getEntry(c.name) != nullptr, c.present) << c.name;
  EXPECT_EQ(WbxSystem_getEntry(nullptr), nullptr);
  EXPECT_STREQ(reinterpret_cast<WbxCaptionFn>(WbxSystem_getEntry("SystemWindowCaption"))(), "Test Box");
  EXPECT_EQ(WbxSystem_daemonProcess(), 0);
  EXPECT_EQ(WbxSystem_mainWindow(), nullptr) << "no HWND callback";
  EXPECT_EQ(WbxSystem_openUri("http://x/"), -1) << "no open handler yet";
  // A lambda without captures converts to a plain function pointer. Its result is what openUri
  // returns, 0 here and -1 for other addresses.
  WbxSystem_setOpenUriHandler([](const char *uri) { return std::string(uri) == "http://x/" ? 0 : -1; });
  EXPECT_EQ(WbxSystem_openUri("http://x/"), 0);
  // Null has to be answered before the handler is reached, since the handler builds a std::string
  // from its argument.
  EXPECT_EQ(WbxSystem_openUri(nullptr), -1);
}

TEST_F(WbxSystemTest, DaemonDefaultsOnAndTheRootEndsWithASlash) {
  start();
  EXPECT_EQ(WbxSystem_daemonProcess(), 1);
  EXPECT_EQ(WbxSystem_windowCaption(), nullptr);
  const std::string root = WbxSystem_fsRoot();
  EXPECT_EQ(root.front(), '/');
  EXPECT_EQ(root.back(), '/');
  EXPECT_TRUE(fs::is_directory(root));
  // Compares the text, so the two calls may return different pointers.
  EXPECT_STREQ(WbxSystem_fsRootPath(), WbxSystem_fsRoot());
  EXPECT_EQ(WbxSystem_programDirectory(), std::string(WbxLogfile_programDirectory()));
}

TEST(WbxSystemRoot, EnvironmentNamesTheRoot) {
  // The threadsafe style runs the test binary afresh for the child, so threads of earlier tests
  // play no part in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The variable is set in a child process, so it does not reach the other tests. With process
  // 1234 and /tmp as the temporary folder, "/tmp/wbxroot-1234" must come back as
  // "/tmp/wbxroot-1234/". Nothing here makes the folder, so the call itself has to create it.
  EXPECT_EXIT(
      {
        const std::string root = (fs::temp_directory_path() / ("wbxroot-" + std::to_string(getpid()))).string();
        setenv("BOX_FS_ROOT", root.c_str(), 1);
        const bool ok = WbxSystem_fsRoot() == root + "/" && fs::is_directory(root);
        fs::remove_all(root);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(WbxSystemTest, ArgumentsReachBootStrapAndAreCappedAt128) {
  start();
  std::vector<std::string> texts;
  std::vector<char *> argv;
  for (int i = 0; i < 200; ++i) texts.push_back("arg" + std::to_string(i));
  // Runs only after texts is complete: a growing vector moves its strings, and a short string's
  // characters lie inside the string object, so pointers taken earlier would dangle.
  for (auto &t : texts) argv.push_back(t.data());
  // Of the 200 arguments, "arg0" to "arg127" are kept and the other 72 are dropped.
  reinterpret_cast<WbxSetArgsFn>(WbxSystem_getEntry("SetArgs"))(200, argv.data());
  WbxSystem_start();
  ASSERT_TRUE(waitForRun(1));
  {
    std::lock_guard<std::mutex> lock(fake_.m);
    ASSERT_EQ(fake_.lastArgs.size(), 128u);
    EXPECT_EQ(fake_.lastArgs.back(), "arg127");
  }
  WbxSystem_stop(-1);
  // A count of zero with a null list replaces the stored arguments, so the second run must see
  // none instead of the earlier 128.
  WbxSystem_setArgs(0, nullptr);
  WbxSystem_start();
  ASSERT_TRUE(waitForRun(2));
  // Released at the end of the body, before TearDown stops the second run, which needs the same
  // mutex.
  std::lock_guard<std::mutex> lock(fake_.m);
  EXPECT_TRUE(fake_.lastArgs.empty());
}

TEST_F(WbxSystemTest, RacingStartsHandOverOneStartOnOneThread) {
  start();
  // The test checks the growth of this counter, so starts made by earlier tests do not matter.
  const int before = WbxSystem_bootCount();
  std::vector<std::thread> starters;
  for (int i = 0; i < 8; ++i) starters.emplace_back([] { WbxSystem_start(); });
  for (auto &t : starters) t.join();
  ASSERT_TRUE(waitForRun(1));
  // Gives a surplus start time to show up before the counts are compared.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(runs(), 1);
  EXPECT_EQ(WbxSystem_bootCount(), before + 1);
  EXPECT_EQ(WbxSystem_isRunning(), 1);
  WbxSystem_stop(-1);
  EXPECT_EQ(WbxSystem_isRunning(), 0) << "a stop returns with the thread back to waiting";
  WbxSystem_start();
  ASSERT_TRUE(waitForRun(2));
  EXPECT_EQ(WbxSystem_threadCount(), 1) << "every start runs on the one middleware thread";
  WbxSystem_stop(-1);
  std::lock_guard<std::mutex> lock(fake_.m);
  // Two start and stop pairs, each reporting 1 and then 0. The eight racing starts add just one 1.
  EXPECT_EQ(fake_.menu, (std::vector<int>{1, 0, 1, 0}));
}

TEST_F(WbxSystemTest, ImmediateRestartWaitsForTheTeardown) {
  start();
  fake_.afterTeardown = 500ms;  // "BootStrap" lingers after "ExitStrap" has returned
  WbxSystem_start();
  ASSERT_TRUE(waitForRun(1));
  // "ExitStrap" returns about 500 ms before "BootStrap" does, so the new start is requested while
  // the old run still occupies the thread. It has to be kept until that run returns.
  WbxSystem_restart(0);
  ASSERT_TRUE(waitForRun(2)) << "the start after the stop was not lost";
  EXPECT_EQ(WbxSystem_isRunning(), 1);
  WbxSystem_stop(-1);
}

TEST_F(WbxSystemTest, AStopThatComesBeforeTheMiddlewareIsUpIsRepeated) {
  start();
  fake_.beforeActive = 300ms;  // "BootStrap" has begun but has nothing to stop yet
  WbxSystem_start();
  std::this_thread::sleep_for(50ms);
  // Arrives about 50 ms into the 300 ms delay, so the first "ExitStrap" finds active at 0 and
  // returns without effect. The run becomes active later and would wait forever if the stop were
  // not repeated.
  WbxSystem_stop(-1);
  EXPECT_EQ(WbxSystem_isRunning(), 0);
  // The run did come up and was then ended; it was not skipped.
  EXPECT_EQ(runs(), 1);
}

TEST_F(WbxSystemTest, DelayedRestartAndItsReplacement) {
  start();
  WbxSystem_start();
  ASSERT_TRUE(waitForRun(1));
  // Held before the restart is requested, so the deadline moves closer only through the advances
  // below.
  sdk_testClock_hold(1);
  WbxSystem_restart(3000);
  advanceAndSettle(500);
  EXPECT_EQ(runs(), 1) << "the middleware keeps running until the deadline";
  WbxSystem_restart(1000);  // replaces the deadline: 1500 ms after the first request
  advanceAndSettle(900);
  EXPECT_EQ(runs(), 1) << "not before the new deadline";
  // The steps add up to 500 + 900 + 100 = 1500 ms, exactly the second deadline (500 + 1000) and
  // well short of the first one at 3000.
  sdk_testClock_advance(100);
  ASSERT_TRUE(waitForRun(2));
  EXPECT_LT(sdk_testClock_offset(), 2900) << "the second request replaced the first deadline";
  WbxSystem_stop(-1);
}

TEST_F(WbxSystemTest, StopWithDelayStartsAgainLater) {
  start();
  WbxSystem_start();
  ASSERT_TRUE(waitForRun(1));
  WbxSystem_stop(-2);
  EXPECT_EQ(WbxSystem_isRunning(), 1) << "-2 only clears the deadline";
  sdk_testClock_hold(1);
  WbxSystem_stop(5000);
  EXPECT_EQ(WbxSystem_isRunning(), 0) << "the stop itself happens at once";
  // Stops 100 ms short of the 5000 ms delay, and the next advance completes it.
  advanceAndSettle(4900);
  EXPECT_EQ(runs(), 1) << "not started again before the delay";
  sdk_testClock_advance(100);
  ASSERT_TRUE(waitForRun(2));

  // A stop in between cancels a pending restart.
  WbxSystem_stop(1000);
  WbxSystem_stop(-1);
  // Passes the cancelled 1000 ms deadline by 500 ms, so a restart that was still pending would
  // raise runs to 3.
  advanceAndSettle(1500);
  EXPECT_EQ(runs(), 2);
  EXPECT_EQ(WbxSystem_isRunning(), 0);
}

TEST_F(WbxSystemTest, FinalizeStopsTheMiddlewareBeforeClosingTheLog) {
  start();
  WbxSystem_start();
  ASSERT_TRUE(waitForRun(1));
  WbxSystem_finalize();
  EXPECT_EQ(WbxSystem_isRunning(), 0);
  const std::string log = readText(dir_ / "debug.log");
  EXPECT_NE(log.find("[fake] teardown run 1"), std::string::npos) << "the teardown was logged";
  // Printing and locking must stay harmless once the log is closed. The file is then compared with
  // the text read before these calls.
  WbxLogfile_print("after finalise\n");
  WbxLogfile_lock();
  WbxLogfile_unlock();
  EXPECT_EQ(readText(dir_ / "debug.log"), log) << "a late print neither re-creates nor extends the log";
}

TEST(WbxSystemExit, KillWindowEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // "Exit" must end the process by itself although the middleware never returns. If the entry came
  // back, the child would end with 3 instead of 0.
  EXPECT_EXIT(
      {
        const fs::path dir = fs::temp_directory_path() / ("wbxkill-" + std::to_string(getpid()));
        fs::create_directories(dir);
        fs::current_path(dir);
        std::ofstream("windevice.ini") << "system.window.terminate.killwidow = YES\n";
        WbxLogfile_setDebuggerOutput(-1);
        WbxLogfile_initializeIn(dir.c_str());
        WbxSystem_initialize();
        WbxSystem_setCallback("BootStrap", reinterpret_cast<void *>(+[](int, char **) {
                                // pause returns after a handled signal, so the loop keeps this
                                // "BootStrap" from ever finishing.
                                for (;;) pause();
                                return 0;
                              }));
        WbxSystem_start();
        fs::remove_all(dir);
        reinterpret_cast<WbxVoidFn>(WbxSystem_getEntry("Exit"))();
        std::exit(3);  // not reached
      },
      ::testing::ExitedWithCode(0), "");
}


// What the process-end hook saw when it ran.
struct ProcessEndRecord {
  int calls = 0;
  std::thread::id thread;
  // Both states begin at -1, so a hook that never ran cannot be mistaken for one that saw 0.
  int running = -1;
  int active = -1;
} g_processEnd;

void recordProcessEnd() {
  // Written without a lock: the tests read the record either before finalise is called or after it
  // has joined the thread.
  ++g_processEnd.calls;
  g_processEnd.thread = std::this_thread::get_id();
  g_processEnd.running = WbxSystem_isRunning();
  std::lock_guard<std::mutex> lock(g_fake->m);
  g_processEnd.active = g_fake->active;
}

// Threads of this process named like the middleware thread. A joined thread has finished, but
// the kernel may list it under /proc/self/task a moment longer while it reaps it, so the count
// is read again for a while until it is 0.
int middlewareThreadsAlive() {
  auto count = [] {
    int n = 0;
    for (const auto &task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      // A thread can vanish between the listing and the read. Its name then cannot be read and it
      // is not counted.
      if (std::getline(comm, name) && name == "middleware") ++n;
    }
    return n;
  };
  int n = count();
  // Polls every 5 ms for at most two seconds. A count still above 0 by then is returned, so a
  // thread that really lives on fails the test.
  for (const auto until = std::chrono::steady_clock::now() + 2s; n > 0 && std::chrono::steady_clock::now() < until;
       n = count())
    std::this_thread::sleep_for(5ms);
  return n;
}

TEST_F(WbxSystemTest, ProcessEndRunsTheHookOnTheMiddlewareThreadAndJoinsIt) {
  struct Case {
    const char *name;
    bool viaPorting;  // handed over as the upper layer does, through system_set_info
  };
  // Both rounds share one fixture, so the second also shows that a start works after a finalise.
  // Its run is number 2, which is why the wait is relative to before.
  for (const Case c : {Case{"direct", false}, Case{"system_set_info", true}}) {
    SCOPED_TRACE(c.name);
    g_processEnd = {};
    start();
    const int before = runs();  // read before the start: the run may be counted at once
    WbxSystem_start();
    ASSERT_TRUE(waitForRun(before + 1));
    if (c.viaPorting) {
      ASSERT_EQ(WinPorting_system_set_info(WBX_SYSTEM_PROCESS_END, reinterpret_cast<const void *>(&recordProcessEnd), 0),
                0);
    } else {
      WbxSystem_setProcessEndHook(&recordProcessEnd);
    }
    EXPECT_EQ(g_processEnd.calls, 0) << "the hook waits for the end of the process";
    WbxSystem_finalize();
    EXPECT_EQ(g_processEnd.calls, 1);
    EXPECT_EQ(g_processEnd.thread, fake_.bootThread) << "the hook ran on the middleware thread";
    EXPECT_EQ(g_processEnd.running, 0) << "after the middleware had stopped";
    EXPECT_EQ(g_processEnd.active, 0);
    EXPECT_EQ(WbxSystem_threadCount(), 0);
    EXPECT_EQ(middlewareThreadsAlive(), 0) << "the middleware thread was joined";
  }
  // A finalise that comes again does not run the hook twice.
  WbxSystem_finalize();
  // The record was last reset at the start of the second round, so 1 is that round's single call.
  EXPECT_EQ(g_processEnd.calls, 1);
}

TEST_F(WbxSystemTest, ProcessEndWithoutAHookStillEndsTheThreadAndAStartMakesANewOne) {
  start();
  WbxSystem_start();
  ASSERT_TRUE(waitForRun(1));
  WbxSystem_finalize();
  EXPECT_EQ(WbxSystem_threadCount(), 0);
  EXPECT_EQ(middlewareThreadsAlive(), 0);

  // The porting layer comes up again (tests, an embedding host): a start gets a fresh thread,
  // and a hook left from before is not carried over.
  WbxSystem_setProcessEndHook(&recordProcessEnd);
  g_processEnd = {};
  start();
  WbxSystem_start();
  // The fake outlives the finalise, so the run on the new thread is its second.
  ASSERT_TRUE(waitForRun(2));
  EXPECT_EQ(WbxSystem_threadCount(), 1);
  WbxSystem_finalize();
  EXPECT_EQ(g_processEnd.calls, 0);
  EXPECT_EQ(middlewareThreadsAlive(), 0);
}

}  // namespace
