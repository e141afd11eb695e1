// Loading the settings files that an independent tool wrote: current files of versions 48 and
// 64 with the older name encodings, damaged files with and without a backup, files of the older
// fixed-record layout; and writing: a failed write is tried again, a killed writer never
// leaves a file that loads as defaults.
#include "settings_test_env.h"
#include "tavrix_porting.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <random>

namespace {

using namespace settingstest;

class Files : public SettingsTest {};

// Versions below 48 drop a leading byte 1; below 64 a leading byte 3 makes a group key (the
// first "@." goes) and a leading byte 2 a global-value key. Version 64 keeps names as they are
// and is not written again after loading.
TEST_F(Files, VersionsAndNameEncodings) {
  struct Case {
    int version;
    bool rewritten;
    std::vector<std::pair<std::string, std::string>> expected;  // name -> "<absent>" or text
  } cases[] = {
      {40, true, {{"one", "1"}, {"GCgroupmember", "3"}, {"GVglobal", "2"}}},
      {48, true, {{"\x01one", "1"}, {"GCgroupmember", "3"}, {"GVglobal", "2"}}},
      {64, false, {{"\x01one", "1"}, {"\x03group@.member", "3"}, {"\x02global", "2"}, {"GCgroupmember", "<absent>"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    fs::remove_all(dir_ / "c");
    writeWith("write", dataFile(),
              {{"version", c.version},
               {"records", {{"\x01one", 2, "1"}, {"\x02global", 2, "2"}, {"\x03group@.member", 2, "3"}}}});
    const auto before = fs::last_write_time(dataFile());
    start();
    for (const auto &[name, text] : c.expected) {
      SCOPED_TRACE(name);
      EXPECT_EQ(getText(name.c_str()), text);
    }
    stop();
    EXPECT_EQ(fs::last_write_time(dataFile()) != before, c.rewritten);
    if (c.rewritten) {
      EXPECT_EQ(readBack(dataFile())["version"], 48);
    }
  }
}

// A damaged main file falls back to the backup; without a usable backup the defaults stay. The
// next write replaces the damaged file and leaves the good backup alone.
TEST_F(Files, DamagedFilesWithAndWithoutABackup) {
  for (const std::string kind : {"short-header", "short-records", "thirty", "count0", "bad-magic", "count-past-end",
                                 "bad-type"}) {
    for (bool withBackup : {true, false}) {
      SCOPED_TRACE(kind + (withBackup ? " with a backup" : " alone"));
      fs::remove_all(dir_ / "c");
      writeDamaged(dataFile(), kind);
      if (withBackup)
        writeWith("write", backupFile(), {{"version", 64}, {"records", {{"Saturation", 1, 12}, {"HomePage", 2, "b"}}}});
      start();
      EXPECT_EQ(getInt("Saturation"), withBackup ? 12 : 50);
      EXPECT_EQ(getText("HomePage"), withBackup ? "b" : "<absent>") << "nothing of the damaged file";
      ASSERT_EQ(StorageManager_setValue2("marker", STORAGE_TYPE_INT, 1), 1);
      ASSERT_EQ(StorageManager_flushForTest(), 1);
      const json main = recordsOf(dataFile());
      EXPECT_TRUE(main.contains("marker"));
      EXPECT_EQ(main.contains("Saturation"), withBackup);
      if (withBackup) {
        EXPECT_EQ(recordsOf(backupFile())["HomePage"], json::array({2, "b"})) << "the good backup stays";
      }
      stop();
    }
  }
}

// A file of a bare header with no record is accepted when its stored size says so (the file a
// restore leaves); a missing main file still leaves the backup.
TEST_F(Files, EmptyFilesAndAMissingMainFile) {
  writeWith("write", dataFile(), {{"version", 64}, {"records", json::array()}});
  writeWith("write", backupFile(), {{"version", 64}, {"records", {{"Saturation", 1, 12}}}});
  start();
  EXPECT_EQ(getInt("Saturation"), 50) << "the empty file is the user's: the backup is not read";
  stop();
  fs::remove(dataFile());
  writeWith("write", backupFile(), {{"version", 64}, {"records", {{"Saturation", 1, 13}}}});
  start();
  EXPECT_EQ(getInt("Saturation"), 13);
  stop();
  EXPECT_EQ(recordsOf(dataFile())["Saturation"], json::array({1, 13})) << "the main file is made again";
}

// "TAVRIXDATA" with a version below 16 goes to the older-layout import, which finds no tag.
TEST_F(Files, TheMagicWithAnOldVersionImportsNothing) {
  writeWith("write", dataFile(), {{"version", 10}, {"records", {{"Saturation", 1, 12}}}});
  start();
  EXPECT_EQ(getInt("Saturation"), 50);
  EXPECT_TRUE(logged("StorageManager_readFile failed 4 version=0x"));
  stop();
  EXPECT_EQ(readBack(dataFile())["version"], 10) << "the file is left as it is";
}

// Older-layout files: the record's fields, alpha clamped, the picture-graphics fields only from
// a full record, 50 global entries; afterwards the backup holds the old file and the main file
// the current layout.
TEST_F(Files, OlderLayoutImport) {
  struct Case {
    int size;
    int alpha;
    int expectedAlpha;
    int graphicsX;  // Picture_graphics_position_x after the import
    bool longName;
  } cases[] = {
      {2268, 150, 100, 0, false},
      {148480, -3, 0, 11, false},
      {148480 + 4000, 50, 50, 11, true},  // a longer record: the rest is skipped
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    fs::remove_all(dir_ / "c");
    writeWith("old", dataFile(),
              {{"size", c.size},
               {"alpha", c.alpha},
               {"volume", 30},
               {"ints", {{"Saturation", 70}, {"cwmpRebootFlag", -2}, {"standby_powerontime", 600}}},
               {"texts", {{"VOutputPort", "HDMI"}, {"HomePage", "http://old/"}, {"auth_pass", "pw"}}},
               {"graphics", {11, 12, 13, 14}},
               {"globals", 50},
               {"long_name", c.longName}});
    std::ifstream oldFile(dataFile(), std::ios::binary);
    const std::string oldBytes((std::istreambuf_iterator<char>(oldFile)), std::istreambuf_iterator<char>());
    start();
    EXPECT_EQ(getInt("Alpha"), c.expectedAlpha);
    EXPECT_EQ(getInt("Saturation"), 70);
    EXPECT_EQ(getInt("Volume"), 30);
    EXPECT_EQ(getInt("cwmpRebootFlag"), -2);
    EXPECT_EQ(getInt("standby_powerontime"), 600);
    EXPECT_EQ(getText("VOutputPort"), "HDMI");
    EXPECT_EQ(getText("HomePage"), "http://old/");
    EXPECT_EQ(getText("auth_pass"), "pw");
    EXPECT_EQ(getInt("Picture_graphics_position_x"), c.graphicsX);
    EXPECT_EQ(getText("g49"), "value49");
    EXPECT_EQ(getText("s0"), "second0");
    EXPECT_EQ(getText("GCgrp3m1"), "v3.1");
    EXPECT_EQ(getText("g0"), c.longName ? "<absent>" : "value0") << "a name over 64 bytes is skipped";
    EXPECT_EQ(getText("g1"), "value1");
    stop();
    std::ifstream backup(backupFile(), std::ios::binary);
    const std::string backupBytes((std::istreambuf_iterator<char>(backup)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(backupBytes == oldBytes) << "the old file becomes the backup";
    const json records = recordsOf(dataFile());
    EXPECT_EQ(records["Saturation"], json::array({1, 70}));
    EXPECT_EQ(records["GCgrp3m1"], json::array({2, "v3.1"}));
  }
}

TEST_F(Files, OlderLayoutBadTagsAndShortFiles) {
  // A wrong tag: nothing imported, the file untouched.
  writeWith("old", dataFile(), {{"tag", 7}, {"alpha", 20}, {"globals", 2}});
  const auto before = fs::last_write_time(dataFile());
  start();
  EXPECT_EQ(getInt("Alpha"), 100);
  EXPECT_EQ(getText("g0"), "<absent>");
  stop();
  EXPECT_EQ(fs::last_write_time(dataFile()), before);
  // A record cut short and global entries cut inside: what is there is imported.
  writeWith("old", dataFile(), {{"alpha", 20}, {"globals", 3}});
  std::filesystem::resize_file(dataFile(), fs::file_size(dataFile()) - 10);
  start();
  EXPECT_EQ(getInt("Alpha"), 20);
  EXPECT_EQ(getText("g1"), "value1");
  EXPECT_EQ(getText("g2"), "value2");
  EXPECT_TRUE(logged("the file ends inside its global entries"));
  stop();
  writeWith("old", dataFile(), {{"size", 5000}, {"alpha", 21}});
  std::filesystem::resize_file(dataFile(), 100);
  start();
  EXPECT_EQ(getInt("Alpha"), 21) << "a record past the end: its first bytes";
  stop();
}

// A write that fails keeps the change pending: it is tried at every pass and reaches the file
// once the write can succeed, with no further change; the first failure is logged once.
TEST_F(Files, AFailedWriteIsTriedAgain) {
  start();
  ASSERT_EQ(StorageManager_setValue2("Saturation", STORAGE_TYPE_INT, 11), 1);
  ASSERT_TRUE(waitFor([&] { return fs::exists(dataFile()); }));
  // The temporary file's name taken by a directory makes every write fail.
  const fs::path blocker = dir_ / "c" / "ffs" / "base" / "storage.dat.new";
  fs::create_directories(blocker);
  sdktest::Capture::clear();
  ASSERT_EQ(StorageManager_setValue2("Saturation", STORAGE_TYPE_INT, 12), 1);
  EXPECT_EQ(StorageManager_flushForTest(), -1);
  ASSERT_TRUE(waitFor([&] { return logged("StorageDataFile_writeFile failed"); }));
  std::this_thread::sleep_for(300ms);  // a few more failing passes
  const std::string text = sdktest::Capture::all();
  EXPECT_EQ(text.find("StorageDataFile_writeFile failed"), text.rfind("StorageDataFile_writeFile failed"))
      << "logged once";
  EXPECT_EQ(recordsOf(dataFile())["Saturation"], json::array({1, 11})) << "the old file stands";
  fs::remove(blocker);
  ASSERT_TRUE(waitFor([&] { return recordsOf(dataFile())["Saturation"] == json::array({1, 12}); }));
}

// The header's date: the host's date while the box's clock has not been set (it counts
// seconds from 1970 since start-up), the box's clock once set, and a clock set back a day is
// taken on the next save.
int64_t g_boxClock = 1;
int fakeZone() { return 0; }
int64_t fakeUtc(void *) { return g_boxClock; }

TEST_F(Files, TheHeaderDateIsTheHostsUntilTheBoxClockIsSet) {
  void *table[4] = {reinterpret_cast<void *>(&fakeZone), nullptr, reinterpret_cast<void *>(&fakeUtc), nullptr};
  SdkModule clock{};
  clock.table = table;
  ASSERT_EQ(sdk_modBridge_initialize(), 1);
  ASSERT_EQ(sdk_registerModule("Dazuvuriv", &clock), 1);
  auto headerDate = [&] {
    std::ifstream in(dataFile(), std::ios::binary);
    std::string header(32, '\0');
    in.read(header.data(), 32);
    return header.substr(18, 14);
  };
  start();
  int value = 20;
  auto save = [&] {
    ASSERT_EQ(StorageManager_setValue2("Saturation", STORAGE_TYPE_INT, ++value), 1);
    ASSERT_NE(StorageManager_flushForTest(), -1);
    ASSERT_TRUE(waitFor([&] { return recordsOf(dataFile())["Saturation"] == json::array({1, value}); }));
  };
  save();
  std::tm stamp{};
  const std::string first = headerDate();
  ASSERT_NE(strptime(first.c_str(), "%Y%m%d%H%M%S", &stamp), nullptr) << first;
  EXPECT_LT(std::abs(std::difftime(timegm(&stamp), std::time(nullptr))), 15 * 3600.0) << first;
  g_boxClock = 1710072000;  // 2024-03-10 12:00:00 UTC, the zone 0
  save();
  EXPECT_EQ(headerDate(), "20240310120000");
  g_boxClock -= 86400;
  save();
  EXPECT_EQ(headerDate(), "20240309120000");
  stop();
  sdk_modBridge_finalize();
}

// A child that changes values in a loop is killed 20 times; every load afterwards has the last
// values or earlier ones, never the defaults.
TEST_F(Files, KilledWritersLeaveTheOldOrTheNewValues) {
  const char *self = "/proc/self/exe";
  char exe[4096];
  const ssize_t n = readlink(self, exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  std::mt19937 random(7);
  int last = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv("STORAGE_CHILD_DIR", dir_.c_str(), 1);
      execl(exe, exe, "--gtest_filter=StoreChild.ChangesValuesUntilKilled", static_cast<char *>(nullptr));
      _exit(127);
    }
    // Let it write at least once past the last value, then kill it at a random moment.
    const int target = last;
    ASSERT_TRUE(waitFor([&] {
      std::ifstream marker(dir_ / "child-progress");
      int progress = -1;
      return marker >> progress && progress > target;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    start();
    const int counter = getInt("KillCounter");
    EXPECT_GE(counter, last) << "old or new values, never the defaults";
    const std::string text = getText("KillText");
    EXPECT_TRUE(text == "v" + std::to_string(counter) || text == "v" + std::to_string(counter + 1) ||
                text == "v" + std::to_string(counter - 1))
        << text << " beside " << counter;
    stop();
    last = counter;
  }
  EXPECT_GT(last, 0);
}

// The child of the test above: stores a counter and a text in a loop, and after each write
// records how far it got.
TEST(StoreChild, ChangesValuesUntilKilled) {
  const char *dir = std::getenv("STORAGE_CHILD_DIR");
  if (!dir) GTEST_SKIP() << "run by Files.KilledWritersLeaveTheOldOrTheNewValues";
  ASSERT_EQ(chdir(dir), 0);
  ASSERT_EQ(McFileSys_setRoot(dir), 1);
  sdk_ini_initialize();
  Configure_initialize();
  ASSERT_EQ(ADStorage_initialize(), 1);
  int32_t counter = 0;
  StorageManager_getValue2("KillCounter", &counter);
  for (int i = counter + 1;; ++i) {
    StorageManager_setValue2("KillCounter", STORAGE_TYPE_INT, i);
    const std::string text = "v" + std::to_string(i);
    StorageManager_setValue2("KillText", STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>(text.c_str()));
    if (StorageManager_flushForTest() == 1) {
      std::ofstream(std::string(dir) + "/child-progress.new") << i;
      std::rename((std::string(dir) + "/child-progress.new").c_str(), (std::string(dir) + "/child-progress").c_str());
    }
  }
}

}  // namespace
