// The flash file system shell over the simulator's NVRAM files (FS-ROOT/NVRAM/basic.dat and
// quick.dat, reached through the "nvram" device): start-up mounts, routing by path, mode,
// kind and handle, the registered names, lines, directories, calls with nothing mounted, the
// flush thread, files kept across a restart (read back by the image tool of tools/ffsimage), and
// children killed at random moments while they rewrite quick and basic files.
#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "../../../sdk/libsdk/tests/ffs_shell_files.h"
#include "sdk_ffs.h"
#include "sdk_flash_device.h"
#include "sdk_test_clock.h"
#include "tavrix_porting.h"
#include "wbx_nvram.h"
#include "wbx_windevice.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string run(const std::string &command) {
  std::string out;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
  }
  return out;
}

// Opens the simulator's NVRAM image over `root` (windevice.ini loaded by the fixture).
void openNvram(const fs::path &root) {
  WbxNvram_close();
  WbxNvram_instanceAt(root.c_str());
}

class FfsShellTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    const fs::path ini = dir_ / "windevice.ini";
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << "system.stbid = 1\n";
    WbxInifile_initDevice();
    ASSERT_TRUE(WbxInifile_load(nullptr, ini.c_str()));
    WbxNvram_install();
    openNvram(dir_);
  }
  void TearDown() override {
    sdk_ffs_exit();
    sdk_testClock_reset();
    WbxNvram_close();
    WbxInifile_finalizeDevice();
    SdkTest::TearDown();
  }
  static int put(const char *path, const char *mode, const std::string &bytes) {
    const int h = sdk_ffs_file_open(path, mode);
    if (h <= 0) return h;
    const int n = sdk_ffs_file_write(h, bytes.data(), static_cast<int>(bytes.size()));
    sdk_ffs_file_close(h);
    return n;
  }
  static std::string get(const char *path, const char *mode = "r") { return ffstest::shellGet(path, mode); }
  std::string tool(const char *command, const char *block) {
    return run(std::string(PORTING_PYTHON) + " " + FFS_IMAGE_TOOL + " " + command + " '" +
               (dir_ / "NVRAM" / block).string() + "'");
  }
  static size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

TEST_F(FfsShellTest, StartMountsTheFourFileSystems) {
  ASSERT_EQ(sdk_ffs_init(), 0);
  EXPECT_EQ(sdk_ffs_init(), 0) << "a second start changes nothing";
  EXPECT_EQ(sdk_ffs_total_space(SDK_FFS_KIND_QUICK), 65536);
  EXPECT_EQ(sdk_ffs_total_space(SDK_FFS_KIND_BASIC), 8 * 65536);
  EXPECT_EQ(sdk_ffs_total_space(SDK_FFS_KIND_CACHE), FLASH_DEVICE_CACHE_SIZE);
  EXPECT_EQ(sdk_ffs_app_total_space(1), FLASH_DEVICE_APP_DEFAULT_SIZE);
  EXPECT_GT(sdk_ffs_free_space(SDK_FFS_KIND_QUICK), 0);
  const std::string log = sdktest::Capture::all();
  EXPECT_NE(log.find("[SDK][FFS] sdk_ffs_init() [XFS_ID] BASIC_NVRAM=0, AUX=6, SKIN=1, NFS=2, QUICK=3, BASIC_CACHE=7, "
                     "APP=8, IPDL=9"),
            std::string::npos);
  EXPECT_NE(log.find("[SDK][QUICK] QuickFFS_list() done."), std::string::npos) << "the start lists the files";
  EXPECT_EQ(log.find("could not be mounted"), std::string::npos);
}

// Where each open goes: the basic bit, the quick bit, or the cache (no bit), and whether the
// redirection of an unregistered basic name is logged.
TEST_F(FfsShellTest, OpensAreRoutedByNameModeAndPath) {
  ASSERT_EQ(sdk_ffs_init(), 0);
  ASSERT_GT(put("/a/b.txt", "w", "cache"), 0);
  enum Where { kBasic, kQuick, kCache };
  struct Case {
    const char *path, *mode;
    Where where;
    bool notRegistered;
  } cases[] = {
      {"dvb_channel_1", "w", kBasic, false},    {"DVB_Channel_1", "w", kBasic, false},
      {"/dvb_channel_1", "w", kCache, true},    {"/a/b.txt", "w", kCache, false},
      {"/a/b.txt", "r", kCache, false},         {"basic.crc", "wq", kQuick, false},
      {"BASIC.CRC", "Qw", kQuick, false},       {"app_netset.ini", "wx", kBasic, false},
      {"cookie.dat", "wx", kCache, true},       {"basic.crc", "w", kCache, true},
      {"dvb_channel_1", "r", kBasic, false},    {"basic.crc", "rq", kQuick, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.mode);
    sdktest::Capture::clear();
    const int h = sdk_ffs_file_open(c.path, c.mode);
    ASSERT_GT(h, 0);
    const int bits = h & (SDK_FFS_BASIC_BIT | SDK_FFS_QUICK_BIT);
    EXPECT_EQ(bits, c.where == kBasic ? SDK_FFS_BASIC_BIT : c.where == kQuick ? SDK_FFS_QUICK_BIT : 0);
    const std::string log = sdktest::Capture::all();
    EXPECT_EQ(log.find("but not registered!!!") != std::string::npos, c.notRegistered) << log;
    EXPECT_EQ(sdk_ffs_file_close(h), 0);
  }
  // A redirected name is logged once.
  sdktest::Capture::clear();
  sdk_ffs_file_close(sdk_ffs_file_open("/dvb_channel_1", "w"));
  EXPECT_EQ(sdktest::Capture::all().find("but not registered"), std::string::npos);
  // "/skin/x.png" is a basic path: the open goes to basic (its open line is logged) and fails.
  sdktest::Capture::clear();
  EXPECT_LT(sdk_ffs_file_open("/skin/x.png", "r"), 0);
  EXPECT_NE(sdktest::Capture::all().find("sdk_ffs_file_open(filename=/skin/x.png,mode=r"), std::string::npos);
  EXPECT_EQ(sdk_ffs_file_exist("dvb_channel_1", 9), 2);
  EXPECT_EQ(sdk_ffs_file_exist("basic.crc", 9), 1);
  EXPECT_EQ(sdk_ffs_file_exist("/a/b.txt", 9), 4);
  EXPECT_EQ(sdk_ffs_file_exist("/a/b.txt", SDK_FFS_KIND_BASIC), 0);
  EXPECT_EQ(sdk_ffs_file_exist("/a/b.txt", SDK_FFS_KIND_CACHE), 4);
  EXPECT_EQ(sdk_ffs_file_exist("basic.crc", SDK_FFS_KIND_QUICK), 1);
  EXPECT_EQ(sdk_ffs_file_exist(nullptr, 1), 0);
}

TEST_F(FfsShellTest, HandlesCarryTheirFileSystem) {
  ASSERT_EQ(sdk_ffs_init(), 0);
  for (const auto &[path, mode] : {std::pair<const char *, const char *>{"dvb_service", "w"}, {"app_sq.dat", "wq"}}) {
    SCOPED_TRACE(path);
    const int h = sdk_ffs_file_open(path, mode);
    ASSERT_GT(h, 0);
    EXPECT_EQ(sdk_ffs_file_write(h, "0123456789", 10), 10);
    EXPECT_EQ(sdk_ffs_file_tell(h), 10);
    EXPECT_EQ(sdk_ffs_file_size(h), 10);
    EXPECT_EQ(sdk_ffs_file_seek(h, 4, 0), 0);
    char out[8] = {};
    EXPECT_EQ(sdk_ffs_file_read(h, out, 3), 3);
    EXPECT_STREQ(out, "456");
    EXPECT_EQ(sdk_ffs_file_read(h, out, 0), 0);
    EXPECT_EQ(sdk_ffs_file_close(h), 0);
    // A closed handle is stale.
    EXPECT_EQ(sdk_ffs_file_read(h, out, 3), -1);
    EXPECT_EQ(sdk_ffs_file_size(h), -1);
    EXPECT_EQ(sdk_ffs_file_close(h), -1);
  }
  char c;
  for (int bad : {-5, 0, SDK_FFS_BASIC_BIT, SDK_FFS_QUICK_BIT | 9, SDK_FFS_BASIC_BIT | 33, 40,
                  SDK_FFS_BASIC_BIT | SDK_FFS_QUICK_BIT | 1}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(sdk_ffs_file_read(bad, &c, 1), -1);
    EXPECT_EQ(sdk_ffs_file_write(bad, &c, 1), -1);
    EXPECT_EQ(sdk_ffs_file_tell(bad), -1);
    EXPECT_EQ(sdk_ffs_file_seek(bad, 0, 0), -1);
    EXPECT_EQ(sdk_ffs_file_close(bad), -1);
  }
  EXPECT_EQ(sdk_ffs_file_open(nullptr, "r"), -1);
  EXPECT_EQ(sdk_ffs_file_open(std::string(300, 'a').c_str(), "w"), -1);
  EXPECT_EQ(sdk_ffs_file_open("0123456789abcdef", "rq"), -4) << "16 characters in the quick store";
  EXPECT_EQ(sdk_ffs_file_open("dvb_offchannel", "rq"), -2) << "missing quick file";
}

TEST_F(FfsShellTest, KindsMovesAndRenames) {
  ASSERT_EQ(sdk_ffs_init(), 0);
  for (int kind : {2, -1, 4}) {
    SCOPED_TRACE(kind);
    sdktest::Capture::clear();
    EXPECT_EQ(sdk_ffs_free_space(kind), -1);
    EXPECT_EQ(sdk_ffs_total_space(kind), -1);
    EXPECT_EQ(sdk_ffs_list_sys(kind, nullptr, nullptr), -1);
    EXPECT_EQ(sdk_ffs_check_sys(kind), -1);
    EXPECT_EQ(ffs_file_rename("dvb_user", "x", kind), -1);
    const std::string log = sdktest::Capture::all();
    for (const char *f : {"sdk_ffs_free_space", "sdk_ffs_total_space", "sdk_ffs_list_sys", "sdk_ffs_check_sys",
                          "ffs_file_rename"})
      EXPECT_NE(log.find(std::string("[SDK][FFS] ") + f + "() The kind of the file is not defined!"),
                std::string::npos);
  }
  ASSERT_EQ(put("dvb_user", "w", "user"), 4);
  ASSERT_EQ(put("/x/a", "w", "xa"), 2);
  sdktest::Capture::clear();
  EXPECT_EQ(sdk_ffs_file_move("/skin/a", "/data/b", 2), -1);
  EXPECT_EQ(sdk_ffs_file_move("/x/a", "/mpp/b", 2), -1) << "the new path is a basic path";
  EXPECT_EQ(count(sdktest::Capture::all(), "moving between file systems: not implemented yet!!!"), 2u);
  EXPECT_EQ(sdk_ffs_dir_move("/x", "dir"), -1);
  EXPECT_EQ(sdk_ffs_file_move("/x/a", "/y/b", 2), 0);
  EXPECT_EQ(get("/y/b"), "xa");
  EXPECT_EQ(sdk_ffs_file_move("dvb_user", "dvb_pvr", SDK_FFS_KIND_BASIC), 0);
  EXPECT_EQ(get("dvb_pvr"), "user");
  ASSERT_EQ(put("basic.crc", "wq", "q"), 1);
  EXPECT_EQ(sdk_ffs_file_move("basic.crc", "app_sq.dat", 7), 0) << "found in the quick store";
  EXPECT_EQ(sdk_ffs_file_exist("app_sq.dat", SDK_FFS_KIND_QUICK), 1);
  EXPECT_EQ(sdk_ffs_file_remove("app_sq.dat", 7), 0) << "quick answers 0";
  EXPECT_EQ(sdk_ffs_file_remove("dvb_pvr", 7), 1) << "the block file systems answer 1";
  EXPECT_EQ(sdk_ffs_file_remove(nullptr, 7), -1);
  EXPECT_EQ(ffs_file_rename("/y/b", "c", SDK_FFS_KIND_CACHE), 0);
  EXPECT_EQ(sdk_ffs_file_exist("/y/c", SDK_FFS_KIND_CACHE), 4);
}

TEST_F(FfsShellTest, LinesEndAtCarriageReturnLineFeedOrTheEnd) {
  ASSERT_EQ(sdk_ffs_init(), 0);
  struct Case {
    const char *text;
    int size;
    std::vector<std::pair<int, std::string>> lines;  // (result, text) of successive calls
  } cases[] = {
      {"abc\r\n", 16, {{3, "abc"}, {0, ""}, {0, ""}}},
      {"abc", 16, {{3, "abc"}, {0, ""}}},
      {"one\ntwo", 16, {{3, "one"}, {3, "two"}, {0, ""}}},
      {"abcde\n", 4, {{-1, "abc"}, {2, "de"}, {0, ""}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(put("dvb_network", "w", c.text), static_cast<int>(std::strlen(c.text)));
    const int h = sdk_ffs_file_open("dvb_network", "r");
    for (const auto &[result, text] : c.lines) {
      std::vector<char> buffer(static_cast<size_t>(c.size), 'Z');
      EXPECT_EQ(sdk_ffs_file_gets(h, buffer.data(), c.size), result);
      EXPECT_EQ(std::string(buffer.data()), text) << "always terminated";
    }
    sdk_ffs_file_close(h);
  }
  char buffer[4];
  EXPECT_EQ(sdk_ffs_file_gets(-1, buffer, 4), -1);
  EXPECT_EQ(sdk_ffs_file_gets(SDK_FFS_BASIC_BIT | 5, buffer, 0), -1);
}

TEST_F(FfsShellTest, DirectoriesAndFileCounts) {
  ASSERT_EQ(sdk_ffs_init(), 0);
  EXPECT_GE(sdk_ffs_dir_create("/mpp"), 0);
  EXPECT_EQ(sdk_ffs_dir_exist("/mpp"), 0) << "asked of the cache";
  EXPECT_EQ(sdk_ffs_dir_exist("/mpp/"), 1) << "asked of the basic file system";
  EXPECT_EQ(sdk_ffs_dir_exist(nullptr), 0);
  ASSERT_EQ(put("dvb_bouquet", "w", "1"), 1);
  ASSERT_EQ(put("dvb_delivery", "w", "2"), 1);
  // Basic files in a subdirectory are made through the basic file system's own path.
  EXPECT_GE(sdk_ffs_dir_create_path("/root/sub"), 0);
  const int d = sdk_ffs_dir_open("/", "b");
  ASSERT_GT(d, 0);
  EXPECT_EQ(d & SDK_FFS_BASIC_BIT, SDK_FFS_BASIC_BIT);
  UvoFFSDirEntry entry{};
  int entries = 0;
  while (sdk_ffs_dir_read(d, &entry) > 0) ++entries;
  EXPECT_GE(entries, 4);  // the two files, mpp, root
  EXPECT_EQ(sdk_ffs_dir_close(d), 0);
  EXPECT_EQ(sdk_ffs_dir_count_files("/", 0, nullptr), 2);
  char path[SDK_FFS_MAX_PATH + 1] = {};
  EXPECT_EQ(sdk_ffs_dir_count_files("/", 2, path), 2);
  EXPECT_TRUE(std::string(path) == "/dvb_bouquet" || std::string(path) == "/dvb_delivery") << path;
  EXPECT_EQ(sdk_ffs_dir_count_files("/nowhere", 0, nullptr), 0);
  const int m = sdk_ffs_dir_open("/", "m");
  ASSERT_GT(m, 0);
  EXPECT_EQ(m & SDK_FFS_BASIC_BIT, 0);
  EXPECT_EQ(sdk_ffs_dir_close(m), 0);
}

// Before the start, after the end, or on a file system that did not mount: no call reaches a
// null file system.
TEST_F(FfsShellTest, CallsWithNothingMountedAnswerAsForAMissingFile) {
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    if (pass == 1) {
      ASSERT_EQ(sdk_ffs_init(), 0);
      ASSERT_EQ(sdk_ffs_exit(), 0);
    }
    char c;
    EXPECT_EQ(sdk_ffs_file_open("dvb_user", "w"), -1);
    EXPECT_EQ(sdk_ffs_file_open("basic.crc", "wq"), -1);
    EXPECT_EQ(sdk_ffs_file_open("/a/b", "r"), -1);
    EXPECT_EQ(sdk_ffs_file_read(SDK_FFS_BASIC_BIT | 1, &c, 1), -1);
    EXPECT_EQ(sdk_ffs_file_read(SDK_FFS_QUICK_BIT | 1, &c, 1), -1);
    EXPECT_EQ(sdk_ffs_file_exist("dvb_user", 9), 0);
    EXPECT_EQ(sdk_ffs_file_exist("basic.crc", SDK_FFS_KIND_QUICK), 0);
    EXPECT_EQ(sdk_ffs_file_remove("dvb_user", 9), -1);
    EXPECT_EQ(sdk_ffs_file_move("a", "b", 9), -1);
    EXPECT_EQ(sdk_ffs_free_space(SDK_FFS_KIND_BASIC), -1);
    EXPECT_EQ(sdk_ffs_dir_create("/mpp"), -1);
    EXPECT_EQ(sdk_ffs_dir_exist("/mpp"), 0);
    EXPECT_EQ(sdk_ffs_dir_count_files("/", 0, nullptr), 0);
    EXPECT_EQ(sdk_ffs_app_open("x", "w"), -1);
    EXPECT_EQ(sdk_ffs_app_file_exist("x"), 0);
    EXPECT_EQ(ffs_debug_list(), 0);
  }
}

// The flush thread carries a closed basic file into basic.dat without an exit.
TEST_F(FfsShellTest, TheFlushThreadWritesBasicFilesToFlash) {
  ASSERT_EQ(sdk_ffs_init(), 0);
  ASSERT_EQ(put("dvb_alarm_1", "w", "alarm"), 5);
  const auto end = std::chrono::steady_clock::now() + 60s;
  std::string dump;
  while (std::chrono::steady_clock::now() < end) {
    dump = tool("dump", "basic.dat");
    if (dump.find("\"dvb_alarm_1\": \"" + sdktest::hexOf("alarm") + "\"") != std::string::npos) break;
    // The flush machine's delays run on the SDK clock: each look moves it on half a second.
    std::this_thread::sleep_for(200ms);
    sdk_testClock_advance(500);
  }
  EXPECT_NE(dump.find("\"dvb_alarm_1\": \"" + sdktest::hexOf("alarm") + "\""), std::string::npos) << dump;
}

// What the box keeps: a basic and a quick file are back after the NVRAM image is freed and the
// file systems start again, and the image tool finds both in the block files.
TEST_F(FfsShellTest, FilesAreKeptAcrossARestart) {
  ASSERT_EQ(sdk_ffs_init(), 0);
  ASSERT_EQ(put("dvb_channel_1", "w", "channels"), 8);
  ASSERT_EQ(put("basic.crc", "wq", "crc!"), 4);
  ASSERT_EQ(sdk_ffs_exit(), 0);
  openNvram(dir_);
  ASSERT_EQ(sdk_ffs_init(), 0);
  EXPECT_EQ(get("dvb_channel_1"), "channels");
  EXPECT_EQ(get("basic.crc", "rq"), "crc!");
  ASSERT_EQ(sdk_ffs_exit(), 0);
  EXPECT_NE(tool("dump", "basic.dat").find("\"dvb_channel_1\": \"" + sdktest::hexOf("channels") + "\""), std::string::npos);
  EXPECT_EQ(tool("quick-dump", "quick.dat"), "{\"files\": {\"basic.crc\": \"" + sdktest::hexOf("crc!") + "\"}}");
}

// ---- Kill test ----------------------------------------------------------------------------

constexpr int kQuickFiles = 3;
constexpr int kRuns = 20;

// What a child reports through shared memory: the last version of each quick file whose close
// returned, and when the stable basic file was closed.
struct Progress {
  std::atomic<int> closed[kQuickFiles];
  std::atomic<int> writing[kQuickFiles];  // the version being written
  std::atomic<int> stableClosed;  // 1 once the stable file is closed
  std::atomic<int> compactions;
};

const char *kQuickNames[kQuickFiles] = {"basic.crc", "app_sq.dat", "dvb_offchannel"};

std::atomic<int> *g_compactions = nullptr;
int countingBurn(void *address, const void *data, int length, int mode) {
  if (mode == TAVRIX_NVRAM_BURN_REPLACE && g_compactions) ++*g_compactions;
  return WinPorting_nvram_burn(address, data, length, mode);
}

// The bytes of version v of quick file i: its header and a length that varies with v.
std::string quickContent(int i, int v) {
  std::string s = std::to_string(i) + ":" + std::to_string(v) + ":";
  s.append(static_cast<size_t>(30 + (v * 97 + i * 31) % 600), static_cast<char>('a' + (v + i) % 26));
  return s;
}

// The child: starts the file systems, writes the stable basic file, then rewrites quick and
// basic files until it is killed.
[[noreturn]] void childLoop(const fs::path &root, Progress *progress, int seed) {
  sdk_print_setSwitch(0);
  g_compactions = &progress->compactions;
  TAVRIX_PORTING_SET(nvram_burn, countingBurn);
  openNvram(root);
  if (sdk_ffs_init() != 0) _exit(3);
  const std::string stable = "stable " + std::to_string(seed);
  int h = sdk_ffs_file_open("dvb_user", "w");
  sdk_ffs_file_write(h, stable.data(), static_cast<int>(stable.size()));
  sdk_ffs_file_close(h);
  progress->stableClosed = 1;
  std::mt19937 random(static_cast<unsigned>(seed));
  for (int v = 1;; ++v) {
    const int i = static_cast<int>(random() % kQuickFiles);
    const std::string bytes = quickContent(i, v);
    progress->writing[i] = v;
    h = sdk_ffs_file_open(kQuickNames[i], "wq");
    sdk_ffs_file_write(h, bytes.data(), static_cast<int>(bytes.size()));
    sdk_ffs_file_close(h);
    progress->closed[i] = v;
    const std::string basic = "busy " + std::to_string(v) + std::string(static_cast<size_t>(v % 3000), 'b');
    h = sdk_ffs_file_open(v % 2 ? "dvb_channel_2" : "dvb_order_2", "w");
    sdk_ffs_file_write(h, basic.data(), static_cast<int>(basic.size()));
    sdk_ffs_file_close(h);
  }
}

TEST_F(FfsShellTest, KilledWritersLeaveOldOrNewVersions) {
  auto *progress = static_cast<Progress *>(
      mmap(nullptr, sizeof(Progress) * kRuns, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(progress, MAP_FAILED);
  std::memset(static_cast<void *>(progress), 0, sizeof(Progress) * kRuns);
  std::mt19937 random(20261217);
  struct Run {
    pid_t pid;
    fs::path root;
    std::chrono::milliseconds killAfter;  // after the stable file was closed
  };
  std::vector<Run> runs;
  for (int r = 0; r < kRuns; ++r) {
    const fs::path root = dir_ / ("run" + std::to_string(r));
    fs::create_directories(root);
    // Half the runs are killed early, half more than 10 s after the stable file was closed.
    const int ms = r % 2 ? 10500 + static_cast<int>(random() % 2000) : 300 + static_cast<int>(random() % 4000);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) childLoop(root, &progress[r], 1000 + r);
    runs.push_back({pid, root, std::chrono::milliseconds(ms)});
  }
  // Kill each child at its moment, counted from the close of its stable file.
  std::vector<std::chrono::steady_clock::time_point> stableAt(kRuns);
  std::vector<bool> killed(kRuns, false);
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (int left = kRuns; left > 0 && std::chrono::steady_clock::now() < deadline;) {
    const auto now = std::chrono::steady_clock::now();
    for (int r = 0; r < kRuns; ++r) {
      if (killed[r]) continue;
      if (stableAt[r] == std::chrono::steady_clock::time_point{} && progress[r].stableClosed) stableAt[r] = now;
      // A long run also waits for its first compaction, so that on a loaded machine, where the
      // children write slowly, the kills still land after the quick region has wrapped.
      const bool wrapped = r % 2 == 0 || progress[r].compactions > 0;
      if (stableAt[r] != std::chrono::steady_clock::time_point{} && now - stableAt[r] >= runs[r].killAfter &&
          wrapped) {
        kill(runs[r].pid, SIGKILL);
        killed[r] = true;
        --left;
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  int compactions = 0;
  for (int r = 0; r < kRuns; ++r) {
    if (!killed[r]) kill(runs[r].pid, SIGKILL);
    int status = 0;
    waitpid(runs[r].pid, &status, 0);
    ASSERT_TRUE(killed[r]) << "run " << r << " never closed its stable file or, if long, never compacted";
    compactions += progress[r].compactions;
  }
  for (int r = 0; r < kRuns; ++r) {
    SCOPED_TRACE("run " + std::to_string(r));
    sdk_ffs_exit();
    openNvram(runs[r].root);
    sdktest::Capture::clear();
    ASSERT_EQ(sdk_ffs_init(), 0) << "the basic file system mounts, repairing itself if needed";
    for (int i = 0; i < kQuickFiles; ++i) {
      SCOPED_TRACE(kQuickNames[i]);
      const int last = progress[r].closed[i];
      const std::string text = get(kQuickNames[i], "rq");
      if (text[0] == '<') {
        EXPECT_EQ(last, 0) << "a file whose close returned is there";
        continue;
      }
      int file = -1, version = -1;
      ASSERT_EQ(std::sscanf(text.c_str(), "%d:%d:", &file, &version), 2) << text.substr(0, 40);
      EXPECT_EQ(text, quickContent(i, version)) << "a whole version";
      EXPECT_TRUE(version == last || version == progress[r].writing[i])
          << version << " is neither the last closed " << last << " nor the one being written";
    }
    // The stable file was closed long enough before the kill to have been flushed.
    if (r % 2) {
      EXPECT_EQ(get("dvb_user"), "stable " + std::to_string(1000 + r));
    }
  }
  sdk_ffs_exit();
  munmap(progress, sizeof(Progress) * kRuns);
  EXPECT_GT(compactions, 0) << "the quick traffic wrapped the region";
}

}  // namespace
