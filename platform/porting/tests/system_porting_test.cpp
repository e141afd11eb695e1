// The system porting calls through tavrix_porting_*: system information and settings, the
// property store, the fixed answers, and standby and reboot of a stand-in middleware.
#include "sdk_test_clock.h"
#include "tavrix_porting.h"
#include "ts_fixture.h"
#include "wbx_logfile.h"
#include "wbx_system.h"
#include "wbx_system_porting.h"
#include "wbx_windevice.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The loaded windevice.ini values and the sound settings live for the whole process, so they are
// reset both before and after each test; otherwise one test's box id or volume would show up in
// the next.
class SystemInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WbxInifile_initDevice();
    WbxSystemPorting_install();
    WbxSystemPorting_forgetSound();
  }
  void TearDown() override {
    WbxInifile_initDevice();
    WbxSystemPorting_forgetSound();
  }
};

TEST_F(SystemInfoTest, KnownItemsAndAClearedBufferForTheOthers) {
  struct Case {
    int item;
    // The size the caller claims, which must include the terminating zero: a text of 16 characters
    // is refused at 16 and fits at 17.
    int length;
    const char *stbid;  // windevice.ini "system.stbid", or absent
    // The number of characters without the zero, or -1 when the item is refused.
    int result;
    const char *text;
  } cases[] = {
      {12, 32, nullptr, 8, "12345678"},
      {12, 64, "0123456789ABCDEF", 16, "0123456789ABCDEF"},
      {12, 17, "0123456789ABCDEF", 16, "0123456789ABCDEF"},
      {12, 16, "0123456789ABCDEF", -1, ""},  // no room for the terminating zero: refused
      {12, 8, nullptr, -1, ""},
      {34, 32, nullptr, 5, "28800"},
      {210, 32, nullptr, -1, ""},  // no system volume before a set
      {99, 32, nullptr, -1, ""},
      {211, 32, nullptr, -1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.item << " in " << c.length);
    const fs::path ini = fs::temp_directory_path() / ("wbxsysinfo-" + std::to_string(getpid()) + ".ini");
    // The temporary stream is closed at the end of this statement, so the whole file is written
    // before it is loaded.
    std::ofstream(ini) << (c.stbid ? std::string("system.stbid=") + c.stbid + "\n" : std::string("other=1\n"));
    // Drops the keys of the previous case, whose box id would otherwise remain when this one gives
    // none.
    WbxInifile_initDevice();
    ASSERT_TRUE(WbxInifile_load(nullptr, ini.c_str()));
    fs::remove(ini);
    char buffer[80];
    // Filled with a visible byte so that both the clearing and any write past the length can be
    // seen. The array is larger than the longest length used, 64.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(tavrix_porting_system_get_info(c.item, buffer, c.length), c.result);
    EXPECT_STREQ(buffer, c.text);
    // A refused call clears the buffer too. For "12345678" in 32 bytes, 32 - 8 = 24 zeros must
    // follow.
    EXPECT_EQ(std::count(buffer, buffer + c.length, '\0'), c.length - static_cast<int>(std::strlen(c.text)))
        << "the buffer is cleared to its length";
    EXPECT_EQ(buffer[c.length], 'x') << "nothing past the caller's length";
  }
  EXPECT_EQ(tavrix_porting_system_get_info(12, nullptr, 32), -1);
  EXPECT_EQ(tavrix_porting_system_get_info(34, nullptr, 0), -1);
}

// Item 13, the MAC address: windevice.ini's "system.mac" in upper case when it is an address;
// otherwise (absent, or not an address) the host's own, the same on every read, locally
// administered and unicast. An address does not fit a buffer of 17 bytes.
TEST_F(SystemInfoTest, TheMacAddressIsTheConfiguredOneOrTheHostsOwn) {
  const auto read = [](const char *configured, int length = 32) {
    const fs::path ini = fs::temp_directory_path() / ("wbxsysmac-" + std::to_string(getpid()) + ".ini");
    std::ofstream(ini) << (configured ? std::string("system.mac=") + configured + "\n" : std::string("other=1\n"));
    WbxInifile_initDevice();
    // EXPECT and not ASSERT, because the lambda returns a value and ASSERT works in void
    // functions.
    EXPECT_TRUE(WbxInifile_load(nullptr, ini.c_str()));
    fs::remove(ini);
    char buffer[64] = {};
    const int n = tavrix_porting_system_get_info(13, buffer, length);
    return n < 0 ? std::string("refused") : std::string(buffer, static_cast<size_t>(n));
  };
  const std::string own = read(nullptr);
  // The first byte 02 has the locally administered bit set and the multicast bit clear.
  EXPECT_TRUE(std::regex_match(own, std::regex("02(:[0-9A-F]{2}){5}"))) << own;
  EXPECT_EQ(read(nullptr), own) << "stable from read to read";
  struct Case {
    const char *configured;
    // A std::string because most rows expect the host's own address, which is known at run time.
    std::string answer;
  } cases[] = {
      {"00:1a:2B:3c:4D:5e", "00:1A:2B:3C:4D:5E"},
      {"00:1A:2B:3C:4D", own},        // too short
      {"00-1A-2B-3C-4D-5E", own},     // not colons
      {"00:1A:2B:3C:4D:5G", own},     // not hex
      {"00:1A:2B:3C:4D:5E:6F", own},  // too long
      {"", own},
  };
  for (const Case &c : cases) EXPECT_EQ(read(c.configured), c.answer) << c.configured;
  EXPECT_EQ(read(nullptr, 17), "refused") << "no room for the terminating zero";
  // An address has 17 characters, so 18 bytes is the smallest buffer that takes it.
  EXPECT_EQ(read(nullptr, 18), own);
}

// Items without a source of their own come from windevice.ini "system.info.<item>", as given,
// cut to the buffer less one byte; the landed items keep their sources.
TEST_F(SystemInfoTest, OtherItemsComeFromWindeviceIni) {
  const fs::path ini = fs::temp_directory_path() / ("wbxsysitems-" + std::to_string(getpid()) + ".ini");
  std::ofstream(ini) << "system.info.37 = HW 2.1\nsystem.info.12 = ignored\nsystem.info.5 = " << std::string(5000, 'z')
                     << "\nsystem.info.8 =\n";
  WbxInifile_initDevice();
  ASSERT_TRUE(WbxInifile_load(nullptr, ini.c_str()));
  fs::remove(ini);
  char buffer[80];
  std::memset(buffer, 'x', sizeof buffer);
  // Six characters are returned: the blanks around the equals sign are not part of the value,
  // while the one inside it stays.
  EXPECT_EQ(tavrix_porting_system_get_info(37, buffer, 32), 6);
  EXPECT_STREQ(buffer, "HW 2.1");
  EXPECT_EQ(tavrix_porting_system_get_info(12, buffer, 32), 8);
  EXPECT_STREQ(buffer, "12345678") << "the box id keeps its own key";
  std::memset(buffer, 'x', sizeof buffer);
  // These items are cut to fit, 15 characters and a zero in 16 bytes, where the box id is refused
  // when it does not fit.
  EXPECT_EQ(tavrix_porting_system_get_info(5, buffer, 16), 15);
  EXPECT_EQ(std::string(buffer), std::string(15, 'z'));
  EXPECT_EQ(buffer[16], 'x') << "nothing past the caller's length";
  // A key with an empty value is an answer of length 0; a missing key, as for item 9 below, is a
  // refusal.
  EXPECT_EQ(tavrix_porting_system_get_info(8, buffer, 16), 0);
  EXPECT_EQ(tavrix_porting_system_get_info(9, buffer, 16), -1);
}

// The front panel keeps what it was sent and logs every change.
TEST_F(SystemInfoTest, TheFrontPanelKeepsItsState) {
  const fs::path dir = fs::temp_directory_path() / ("wbxpanel-" + std::to_string(getpid()));
  fs::create_directories(dir);
  WbxLogfile_setDebuggerOutput(-1);
  ASSERT_EQ(WbxLogfile_initializeIn(dir.c_str()), 1);
  // The panel state outlives a test, and the count of lights checked below must start from zero.
  WbxFrontPanel_reset();
  EXPECT_EQ(tavrix_porting_front_panel_ioctl(1, const_cast<char *>("C007")), 0);
  EXPECT_EQ(tavrix_porting_front_panel_ioctl(2, const_cast<char *>("T,20260601,120000")), 0);
  // The indicator is the sixth field, 47, followed by the on and off times; the log line checked
  // below names most of the values.
  FrontPanelLight light{50, 0, -1, 0xFF0000, 1, 47, 500, 500};
  EXPECT_EQ(tavrix_porting_front_panel_ioctl(3, &light), 0);
  light.indicator = 64;
  EXPECT_EQ(tavrix_porting_front_panel_ioctl(3, &light), -1) << "no such indicator";
  int32_t delay = -3600;
  EXPECT_EQ(tavrix_porting_front_panel_ioctl(7, &delay), 0);
  char module[TAVRIX_FRONT_PANEL_MODULE_SIZE] = {};
  EXPECT_EQ(tavrix_porting_front_panel_ioctl(6, module), 0);
  EXPECT_STREQ(module, "WBX-FP1");
  // Each of these operations needs an argument, whether it reads from it or, like 6, writes to it.
  for (int op : {1, 2, 3, 6, 7, 8}) EXPECT_EQ(tavrix_porting_front_panel_ioctl(op, nullptr), -1) << op;
  EXPECT_EQ(tavrix_porting_front_panel_ioctl(4, &delay), -1);
  WbxFrontPanelState state{};
  WbxFrontPanel_state(&state);
  EXPECT_STREQ(state.text, "C007");
  EXPECT_STREQ(state.clock, "T,20260601,120000");
  // One light, not two: the refused indicator 64 left no trace.
  EXPECT_EQ(state.lightsSet, 1);
  EXPECT_EQ(state.lights[47].color, 0xFF0000);
  EXPECT_EQ(state.powerOnDelay, -3600);
  EXPECT_EQ(state.powerOnSet, 1);
  EXPECT_EQ(state.powerOffSet, 0);
  const std::string text = std::string(400, 'a');
  EXPECT_EQ(tavrix_porting_front_panel_ioctl(1, const_cast<char *>(text.c_str())), 0);
  WbxFrontPanel_state(&state);
  // A long text is accepted and cut, keeping the last byte for the zero.
  EXPECT_EQ(std::string(state.text), std::string(WBX_FRONT_PANEL_TEXT_SIZE - 1, 'a'));
  // The log is finalized before the file is read back, and output to stderr is restored for the
  // tests that follow.
  WbxLogfile_finalize();
  WbxLogfile_setDebuggerOutput(STDERR_FILENO);
  std::ifstream in(dir / "debug.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("[PLATFORM][porting][front_panel] text \"C007\""), std::string::npos) << log;
  EXPECT_NE(log.find("[PLATFORM][porting][front_panel] light indicator=47 brightness=50 duration=-1 color=0xFF0000 "
                     "status=1 on=500 off=500"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[PLATFORM][porting][front_panel] power-on delay -3600 s"), std::string::npos) << log;
  WbxFrontPanel_reset();
  fs::remove_all(dir);
}

TEST_F(SystemInfoTest, SettingsAndFixedAnswers) {
  // An item the simulator does not act on is kept and read back, cut at its zero.
  EXPECT_EQ(tavrix_porting_system_set_info(92, "12350000\0tail", 14), 0);
  char kept[16] = {};
  // The 14 bytes given hold 8 characters, a zero, "tail" and its zero; just the part before the
  // first zero is kept.
  EXPECT_EQ(tavrix_porting_system_get_info(92, kept, sizeof kept), 8);
  EXPECT_STREQ(kept, "12350000");
  EXPECT_EQ(tavrix_porting_system_set_info(93, nullptr, 1), -1);
  WbxSystemPorting_forgetSetItems();
  EXPECT_EQ(tavrix_porting_system_get_info(92, kept, sizeof kept), -1);

  EXPECT_EQ(tavrix_porting_front_panel_ioctl(1, nullptr), -1);
  EXPECT_EQ(tavrix_porting_system_start_app("anything"), 0);
  EXPECT_EQ(tavrix_porting_start_app("anything"), 0);
  int out = 5;
  EXPECT_EQ(tavrix_porting_cm_get_property(1, 2, &out), 0);
  // The call reports success without writing, so a caller has to set its own default beforehand.
  EXPECT_EQ(out, 5);
  EXPECT_EQ(tavrix_upgrade_check(nullptr, 0), -1);
  EXPECT_EQ(tavrix_upgrade_start(nullptr, 0), -1);
}

// Volume and mute keep the last value set, for the process (a middleware restart included);
// texts that are not a decimal number are refused and change nothing.
TEST_F(SystemInfoTest, VolumeAndMuteKeepTheLastValueSet) {
  char buffer[64];
  EXPECT_EQ(tavrix_porting_system_get_info(210, buffer, sizeof buffer), -1);
  EXPECT_EQ(tavrix_porting_system_get_info(211, buffer, sizeof buffer), -1);
  EXPECT_EQ(tavrix_porting_system_set_info(210, "30", 3), 0);
  // The length may be larger than the text: the value ends at the first zero.
  EXPECT_EQ(tavrix_porting_system_set_info(211, "1\0\0\0", 64), 0);
  EXPECT_EQ(tavrix_porting_system_get_info(210, buffer, sizeof buffer), 2);
  EXPECT_STREQ(buffer, "30");
  EXPECT_EQ(tavrix_porting_system_get_info(211, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "1");
  // The cases are a null text, an empty one, a character that is not a digit, a length of 0, and
  // twelve digits, which is too long.
  struct Refused {
    const char *text;
    int length;
  } refused[] = {{nullptr, 4}, {"", 1}, {"3x", 3}, {"40", 0}, {"123456789012", 13}};
  for (const Refused &r : refused) {
    SCOPED_TRACE(r.text ? r.text : "(null)");
    EXPECT_EQ(tavrix_porting_system_set_info(210, r.text, r.length), -1);
  }
  EXPECT_EQ(tavrix_porting_system_get_info(210, buffer, sizeof buffer), 2);
  EXPECT_STREQ(buffer, "30") << "a refused set keeps the value";
  EXPECT_EQ(tavrix_porting_system_get_info(210, buffer, 2), -1) << "no room for the text and its zero";
  EXPECT_EQ(tavrix_porting_system_set_info(210, "75", 3), 0);
  EXPECT_EQ(tavrix_porting_system_get_info(210, buffer, sizeof buffer), 2);
  EXPECT_STREQ(buffer, "75");
}

TEST_F(SystemInfoTest, PropertyStore) {
  char buffer[16];
  std::strcpy(buffer, "untouched");
  // Before initialise there is no store.
  EXPECT_EQ(tavrix_porting_property_set("a", "1", 1), 0);
  // A get that finds nothing still returns 0 and leaves the buffer alone, so the result alone does
  // not tell a caller whether the key exists.
  EXPECT_EQ(tavrix_porting_property_get("a", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "untouched");

  ASSERT_EQ(tavrix_porting_property_init(), 0);
  // Here the length leaves out the terminating zero, unlike the volume texts above, which count
  // it.
  EXPECT_EQ(tavrix_porting_property_set("a", "first", 5), 0);
  EXPECT_EQ(tavrix_porting_property_set("a", "second", 6), 0);
  EXPECT_EQ(tavrix_porting_property_set("long", "0123456789", 10), 0);
  EXPECT_EQ(tavrix_porting_property_get("a", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "first") << "an existing key keeps its first value";

  std::strcpy(buffer, "untouched");
  EXPECT_EQ(tavrix_porting_property_get("missing", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "untouched");
  // Ten characters need 11 bytes. A value that does not fit is the one case here that returns -1,
  // and nothing is copied in part.
  EXPECT_EQ(tavrix_porting_property_get("long", buffer, 10), -1) << "no room for the terminating zero";
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(tavrix_porting_property_get("long", buffer, 11), 0);
  EXPECT_STREQ(buffer, "0123456789");
  EXPECT_EQ(tavrix_porting_property_get(nullptr, buffer, 11), 0);

  // Exit discards the stored values, after which a get behaves as it did before init.
  ASSERT_EQ(tavrix_porting_property_exit(), 0);
  std::strcpy(buffer, "untouched");
  EXPECT_EQ(tavrix_porting_property_get("a", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "untouched");
}

// A stand-in middleware. "BootStrap" serves requests on the middleware thread until it is
// asked to stop. Like the real exit entry, "ExitStrap" called on the middleware thread only
// asks its loop to quit; from any other thread it waits until the teardown is done.
struct Middleware {
  // Guards every other field. The condition variable is notified on each change that someone may
  // be waiting for: a run beginning or ending, a stop request, a new job.
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  // Tells a waiting exitStrap that the run has ended.
  bool tornDown = false;
  int active = 0;
  int runs = 0;
  // A single slot: a second job handed over before the first is taken would replace it.
  std::function<void()> job;  // run once on the middleware thread
  std::thread::id thread;
} *g_mw = nullptr;

// Serves as the entry point, which takes no context pointer, so it finds its state through g_mw.
int boot(int, char **) {
  Middleware &w = *g_mw;
  std::unique_lock<std::mutex> lock(w.m);
  ++w.runs;
  ++w.active;
  w.thread = std::this_thread::get_id();
  w.cv.notify_all();
  while (!w.stop) {
    if (w.job) {
      auto job = std::move(w.job);
      w.job = nullptr;
      // The job runs without the mutex because it may ask for a reboot, which can reach exitStrap
      // on this same thread; that locks the mutex again, and a std::mutex is not re-entrant.
      lock.unlock();
      job();
      lock.lock();
      // Goes back to test stop before waiting. The job may have set it, and its notification is
      // already past, so a wait here could sleep for good.
      continue;
    }
    w.cv.wait(lock);
  }
  // Cleared so that the next run does not stop as soon as it starts.
  w.stop = false;
  w.tornDown = true;
  --w.active;
  w.cv.notify_all();
  return 0;
}

int exitStrap() {
  Middleware &w = *g_mw;
  std::unique_lock<std::mutex> lock(w.m);
  // With no run active, nobody would set tornDown and the wait below would not end.
  if (w.active == 0) return 1;
  w.stop = true;
  // May still be true from an earlier run; left that way, the wait would return before this run
  // has stopped.
  w.tornDown = false;
  w.cv.notify_all();
  // On the middleware's own thread the wait would block the loop that has to do the teardown.
  if (std::this_thread::get_id() != w.thread) w.cv.wait(lock, [&] { return w.tornDown; });
  return 1;
}

class PowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path.empty());
    dir_ = tmp_.path;
    oldCwd_ = fs::current_path();
    fs::current_path(dir_);
    // Must be set before the start, because boot uses it as soon as its thread runs.
    g_mw = &mw_;
    WbxLogfile_setDebuggerOutput(-1);
    ASSERT_EQ(WbxLogfile_initializeIn(dir_.c_str()), 1);
    ASSERT_EQ(WbxSystem_initialize(), 1);
    WbxSystem_setCallback("BootStrap", reinterpret_cast<void *>(&boot));
    // The middleware hands over its exit entry as item 209.
    ASSERT_EQ(tavrix_porting_system_set_info(209, reinterpret_cast<const void *>(&exitStrap), 0), 0);
    WbxSystem_start();
    // Every test therefore begins with exactly one run counted and active.
    ASSERT_TRUE(waitForRun(1));
  }
  void TearDown() override {
    // Comes first, while mw_ and g_mw are still valid for a middleware thread that is shutting
    // down.
    WbxSystem_finalize();
    sdk_testClock_hold(0);
    sdk_testClock_reset();
    WbxLogfile_setDebuggerOutput(STDERR_FILENO);
    fs::current_path(oldCwd_);
    g_mw = nullptr;
  }
  bool waitForRun(int count, std::chrono::milliseconds limit = 30s) {
    std::unique_lock<std::mutex> lock(mw_.m);
    // The count alone could be satisfied by a run that has already ended; active == 1 asks for one
    // that is in progress. Returns false if the limit passes first.
    return mw_.cv.wait_for(lock, limit, [&] { return mw_.runs >= count && mw_.active == 1; });
  }
  // The delays run on the SDK clock, held here and moved on by the test. A restart that is
  // due starts as soon as the clock jumps: 300 ms of real time is ample for one to show.
  void advanceAndSettle(int64_t ms) {
    sdk_testClock_advance(ms);
    std::this_thread::sleep_for(300ms);
  }
  int runs() {
    std::lock_guard<std::mutex> lock(mw_.m);
    return mw_.runs;
  }
  // Returns without waiting for the job, so the caller needs its own sign that it has run.
  void onMiddleware(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mw_.m);
    mw_.job = std::move(job);
    mw_.cv.notify_all();
  }

  Middleware mw_;
  TempDir tmp_;
  fs::path dir_;
  fs::path oldCwd_;
};

TEST_F(PowerTest, StandbyZeroStopsForGood) {
  sdk_testClock_hold(1);
  EXPECT_EQ(tavrix_porting_system_standby(0), 0);
  EXPECT_EQ(WbxSystem_isRunning(), 0);
  // One hour on the held clock: a delay of 0 means stay off, not come back at once.
  advanceAndSettle(3600 * 1000);
  EXPECT_EQ(runs(), 1);
  EXPECT_EQ(WbxSystem_isRunning(), 0);
}

TEST_F(PowerTest, StandbyWithADelayComesBack) {
  sdk_testClock_hold(1);
  EXPECT_EQ(tavrix_porting_system_standby(3000), 0);
  EXPECT_EQ(WbxSystem_isRunning(), 0);
  advanceAndSettle(2900);
  EXPECT_EQ(runs(), 1) << "not back before its delay";
  // 2900 + 100 reaches the 3000 ms exactly.
  sdk_testClock_advance(100);
  ASSERT_TRUE(waitForRun(2));
}

TEST_F(PowerTest, ARebootAskedOnTheMiddlewareThreadStartsItAgain) {
  // Starts with a value that is not the expected 0. It is written before the middleware thread
  // takes the mutex again, so it can be read once waitForRun has seen the second run.
  int result = -5;
  onMiddleware([&] { result = tavrix_porting_system_reboot(0); });
  ASSERT_TRUE(waitForRun(2)) << "the reboot ended in a shutdown";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(WbxSystem_isRunning(), 1);
  // The thread of the stopped run must not be left beside the new one.
  EXPECT_EQ(WbxSystem_threadCount(), 1);

  // A negative delay reboots at once as well, from any thread.
  EXPECT_EQ(tavrix_porting_system_reboot(-1), 0);
  ASSERT_TRUE(waitForRun(3));
}

TEST_F(PowerTest, ADelayedRebootKeepsRunningUntilItsTime) {
  sdk_testClock_hold(1);
  std::atomic<bool> asked{false};
  onMiddleware([&] {
    tavrix_porting_system_reboot(1000);
    // Set after the reboot call has returned, so the clock is not moved on before the delay has
    // begun.
    asked = true;
  });
  // Measured on the real clock, since the SDK clock is held and would not move.
  const auto limit = Clock::now() + 30s;
  while (!asked && Clock::now() < limit) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(asked);
  advanceAndSettle(900);
  EXPECT_EQ(runs(), 1) << "the middleware keeps running until the reboot's time";
  EXPECT_EQ(WbxSystem_isRunning(), 1);
  // 900 + 100 reaches the 1000 ms, and the run that was kept going is now replaced by the second.
  sdk_testClock_advance(100);
  ASSERT_TRUE(waitForRun(2));
}

}  // namespace
