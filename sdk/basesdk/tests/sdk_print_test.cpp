// The SDK print path: gating, the cache word, the print switch, prefixes, hexdump.
#include "mc_file.h"
#include "mc_thread.h"
#include "sdk_test_clock.h"
#include "sdk_test_support.h"

#include <pthread.h>

#include <regex>
#include <sstream>
#include <thread>

namespace {

using sdktest::Capture;
using sdktest::SdkTest;
namespace fs = std::filesystem;

class SdkPrint : public SdkTest {};

TEST_F(SdkPrint, GatesByTheModuleLevel) {
  loadConfig("debug-net-level = 20\ndebug-zero-level = 0\ndebug-quiet-level = -100\n");
  struct Case {
    const char *key;
    int level;
    int want;
  } cases[] = {
      {"debug-net-level", 1, 1},     {"debug-net-level", 20, 1},    {"debug-net-level", 21, 0},
      {"debug-absent-level", 7, 1},  {"debug-absent-level", 8, 0},  {"debug-absent-level", 1, 1},
      {"debug-zero-level", 1, 0},    {"debug-zero-level", 0, 1},    {"debug-quiet-level", 1, 0},
      {"DEBUG_NET_LEVEL", 20, 1},    {nullptr, 7, 1},               {nullptr, 8, 0},
  };
  for (const auto &c : cases) {
    int cache = -1;
    EXPECT_EQ(sdk_debug_enabled(c.key, c.level, &cache), c.want)
        << (c.key ? c.key : "(null)") << " at " << c.level;
    EXPECT_EQ(sdk_debug_enabled(c.key, c.level, nullptr), c.want) << "without a cache word";
  }
}

TEST_F(SdkPrint, DebugLevelSetsTheDefaultAndMinus100SilencesEverything) {
  loadConfig("debug-level = 3\ndebug-loud-level = 100\n");
  int cache = -1;
  EXPECT_EQ(sdk_debug_enabled("debug-absent-level", 3, &cache), 1);
  EXPECT_EQ(sdk_debug_enabled("debug-absent-level", 4, &cache), 0);

  loadConfig("debug-level = -100\ndebug-loud-level = 100\n");
  int loud = -1;
  EXPECT_EQ(sdk_debug_enabled("debug-loud-level", 1, &loud), 0);
  EXPECT_EQ(sdk_debug_enabled("debug-absent-level", 1, nullptr), 0);
  EXPECT_EQ(sdk_printf("ungated line %d\n", 1), 0);
  sdk_hexdump("t", "ab", 2);
  EXPECT_EQ(Capture::all(), "");
  EXPECT_EQ(loud, -1) << "nothing is cached while output is off";
}

TEST_F(SdkPrint, TheCacheWordHoldsTheLevelForEveryLevel) {
  loadConfig("debug-mod-level = 20\n");
  int cache = -1;
  EXPECT_EQ(sdk_debug_enabled("debug-mod-level", 7, &cache), 1);
  EXPECT_EQ(sdk_debug_enabled("debug-mod-level", 50, &cache), 0);
  EXPECT_EQ(sdk_debug_enabled("debug-mod-level", 20, &cache), 1);

  // A filled word is used as it is, without reading config.ini again.
  int preset = 50;
  EXPECT_EQ(sdk_debug_enabled("debug-mod-level", 50, &preset), 1);
  EXPECT_EQ(preset, 50);
}

// A restart reads config.ini again and resets the print's caches: a raised level takes effect
// for every cache word the SDK filled, call sites of SDK_LOG included; a word the caller
// filled with a level itself keeps it.
TEST_F(SdkPrint, AResetMakesEveryCacheWordReadItsLevelAgain) {
  loadConfig("debug-mod-level = 1\n");
  int cache = -1;
  int preset = 50;
  auto logAtSeven = [] { SDK_LOG("debug-mod-level", 7, "seven\n"); };
  EXPECT_EQ(sdk_debug_enabled("debug-mod-level", 7, &cache), 0);
  logAtSeven();
  EXPECT_EQ(Capture::all(), "");

  loadConfig("debug-mod-level = 7\n");
  sdk_print_resetCache();
  EXPECT_EQ(sdk_debug_enabled("debug-mod-level", 7, &cache), 1);
  logAtSeven();
  EXPECT_EQ(Capture::all(), "seven\n");
  EXPECT_EQ(sdk_debug_enabled("debug-mod-level", 50, &preset), 1);
  EXPECT_EQ(preset, 50);

  // Levels beyond 16 bits are kept at the nearest 16-bit level.
  loadConfig("debug-mod-level = 100000\n");
  EXPECT_EQ(sdk_debug_enabled("debug-mod-level", 32767, &cache), 1);
  loadConfig("debug-mod-level = -100000\n");
  EXPECT_EQ(sdk_debug_enabled("debug-mod-level", -32768, &cache), 1);
  EXPECT_EQ(sdk_debug_enabled("debug-mod-level", -32767, &cache), 0);
}

TEST_F(SdkPrint, OneCacheWordServesManyThreads) {
  loadConfig("debug-shared-level = 10\n");
  std::vector<std::thread> threads;
  std::atomic<int> printed{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        SDK_LOG("debug-shared-level", 10, "[TEST] shared %d\n", i);
        SDK_LOG("debug-shared-level", 11, "[TEST] never\n");
        ++printed;
      }
    });
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(Capture::lines().size(), 800u);
  EXPECT_EQ(Capture::all().find("never"), std::string::npos);
}

TEST_F(SdkPrint, ThePrintSwitchTurnsOutputOffAndOn) {
  loadConfig("");
  sdk_print_setSwitch(0);
  EXPECT_EQ(sdk_print_getSwitch(), 0);
  int cache = -1;
  EXPECT_EQ(sdk_debug_enabled("debug-any-level", 1, &cache), 0);
  EXPECT_EQ(sdk_printf("hidden\n"), 0);
  sdk_print_setSwitch(1);
  EXPECT_EQ(sdk_debug_enabled("debug-any-level", 1, &cache), 1);
  EXPECT_EQ(sdk_printf("shown\n"), 6);
  EXPECT_EQ(Capture::all(), "shown\n");
}

TEST_F(SdkPrint, PrintfFormatsOneLine) {
  loadConfig("");
  EXPECT_EQ(sdk_printf(nullptr), 0);
  EXPECT_EQ(sdk_printf("%s", ""), 0);
  EXPECT_EQ(sdk_printf("[DVBCORE][SEARCH] %d of %s\n", 3, "7"), 25);
  const std::string longText(3000, 'z');
  EXPECT_EQ(sdk_printf("%s", longText.c_str()), 1023) << "cut to the 1,024-byte buffer";
  auto lines = Capture::lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[DVBCORE][SEARCH] 3 of 7\n");
  EXPECT_EQ(lines[1], std::string(1023, 'z'));
}

TEST_F(SdkPrint, PrefixOptions) {
  pthread_setname_np(pthread_self(), "prefix-test");
  struct Case {
    const char *config;
    const char *pattern;  // the whole captured line
  } cases[] = {
      {"", R"(msg\n)"},
      {"print-tm = 1\n", R"(\[\d+\.\d{3}\] msg\n)"},
      {"print_thread = yes\n", R"(\[prefix-test\] msg\n)"},
      {"print-thread = y\n", R"(\[prefix-test\] msg\n)"},
      {"print-file-line = on\n", R"(sdk_print_test\.cpp\(\d+\): msg\n)"},
      {"print-tm = 0\nprint_thread = no\nprint-file-line = off\n", R"(msg\n)"},
      {"print-tm = 1\nprint_thread = 1\nprint-file-line = 1\n",
       R"(\[\d+\.\d{3}\] \[prefix-test\] sdk_print_test\.cpp\(\d+\): msg\n)"},
  };
  for (const auto &c : cases) {
    loadConfig(c.config);
    Capture::clear();
    SDK_LOG("debug-test-level", 7, "msg\n");
    auto lines = Capture::lines();
    ASSERT_EQ(lines.size(), 1u) << c.config;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.pattern))) << c.config << " gave " << lines[0];
  }
  // Plain sdk_printf has no source position.
  loadConfig("print-file-line = 1\n");
  Capture::clear();
  sdk_printf("plain\n");
  EXPECT_EQ(Capture::all(), "plain\n");

  // A thread of the SDK is named as the SDK knows it, not cut to the OS's 15 characters.
  loadConfig("print_thread = 1\n");
  Capture::clear();
  McThread thread = McThread_create("dvb-si-timer-thread-name", 0, 0, [](void *) { sdk_printf("named\n"); }, nullptr);
  ASSERT_NE(thread, nullptr);
  McThread_join(thread, 0);
  McThread_destroy(thread);
  EXPECT_EQ(Capture::all(), "[dvb-si-timer-thread-name] named\n");
}

// With a folding window, copies of a whole line within it are counted, not written: a flood
// of 10,000 copies writes one line, and the count follows when another line comes or the
// window has passed. Prefixes do not stop a fold; a line printed in pieces never folds.
TEST_F(SdkPrint, RepeatedLinesFoldWithinTheWindow) {
  loadConfig("debug-repeat-window-ms = 1000\nprint-tm = 1\n");
  Capture::clear();
  for (int i = 0; i < 10000; ++i) {
    sdk_printf("[TEST] flood\n");
    if (i % 1000 == 999) sdk_testClock_advance(50);  // the time prefix changes, the line does not
  }
  EXPECT_EQ(Capture::lines().size(), 1u);
  sdk_printf("[TEST] other\n");
  auto lines = Capture::lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "(repeated 9999 times)\n");
  EXPECT_TRUE(lines[2].ends_with("] [TEST] other\n")) << lines[2];

  sdk_testClock_advance(1000);  // the window has passed: the line is written again
  sdk_printf("[TEST] other\n");
  sdk_printf("[TEST] other\n");
  sdk_testClock_advance(1000);
  sdk_printf("[TEST] other\n");
  for (int i = 0; i < 2; ++i) {
    sdk_printf("[TEST] in ");
    sdk_printf("pieces\n");
  }
  lines = Capture::lines();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_TRUE(lines[3].ends_with("] [TEST] other\n")) << lines[3];
  EXPECT_EQ(lines[4], "(repeated 1 times)\n");
  EXPECT_TRUE(lines[5].ends_with("] [TEST] other\n")) << lines[5];

  // Without the key every line is written.
  loadConfig("");
  Capture::clear();
  for (int i = 0; i < 3; ++i) sdk_printf("[TEST] unfolded\n");
  EXPECT_EQ(Capture::lines().size(), 3u);
  sdk_testClock_reset();
}

TEST_F(SdkPrint, HexdumpFormat) {
  loadConfig("");
  const unsigned char bytes[20] = {'A', 'B', 'C', 0x00, 0x7F, 0xFF, 'z', ' ', '~', 0x1F,
                                   0xab, 0xcd, 0xef, '0', '1', '2', 0x80, 'x', 'y', '\n'};
  sdk_hexdump("PMT", bytes, sizeof bytes);
  auto lines = Capture::lines();
  ASSERT_EQ(lines.size(), 3u);
  char title[64];
  std::snprintf(title, sizeof title, "PMT--> addr=%08lx 20 bytes\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(bytes)));
  EXPECT_EQ(lines[0], title);
  EXPECT_EQ(lines[1], "0000  41 42 43 00 7F FF 7A 20 7E 1F AB CD EF 30 31 32  ABC...z ~....012\n");
  EXPECT_EQ(lines[2], "0010  80 78 79 0A                                      .xy.\n");

  Capture::clear();
  sdk_hexdump(nullptr, nullptr, 5);
  sdk_hexdump("neg", bytes, -3);
  lines = Capture::lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "--> addr=00000000 0 bytes\n");
  EXPECT_NE(lines[1].find("neg--> addr="), std::string::npos);
  EXPECT_NE(lines[1].find(" 0 bytes"), std::string::npos);
}

TEST_F(SdkPrint, CloseSilencesTheSdkButNotThePortingPrint) {
  loadConfig("");
  sdk_print_close();
  EXPECT_EQ(sdk_printf("after close\n"), 0);
  tavrix_porting_debug_printf("porting still prints\n");
  EXPECT_EQ(Capture::all(), "porting still prints\n");
  sdk_print_resetCache();  // the next start reads the settings again
  EXPECT_EQ(sdk_printf("back\n"), 5);
}

TEST_F(SdkPrint, LogPositionAppendsToAFileUnderTheFileRoot) {
  ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
  loadConfig("debug-log-position = /sdk.log\n");
  sdk_printf("one\n");
  SDK_LOG("debug-x-level", 7, "two %d\n", 2);
  sdk_ini_exit();  // closes the print log
  sdk_printf("three\n");
  std::ifstream in(dir_ / "sdk.log");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "one\ntwo 2\n");
  EXPECT_EQ(Capture::all(), "one\ntwo 2\nthree\n") << "the porting print gets every line";

  loadConfig("debug-log-position = 0\n");
  sdk_printf("four\n");
  EXPECT_FALSE(fs::exists(dir_ / "0"));
  McFileSys_setRoot(nullptr);
}

TEST_F(SdkPrint, SwitchesTimeMarkAndBreak) {
  loadConfig("print-mem = 1\ndebug-break =\n");
  EXPECT_EQ(sdk_debug_printMemOn(), 1);
  sdk_debugBreak();  // present, but no debugger is attached: returns
  loadConfig("print-mem = no\n");
  EXPECT_EQ(sdk_debug_printMemOn(), 0);
  sdk_debugBreak();

  sdk_timeMark_set(0x123456789ull);
  EXPECT_EQ(sdk_timeMark_get(), 0x23456789u);
}

}  // namespace
