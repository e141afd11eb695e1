// The block flash file system's flush machine, driven step by step on the test clock with
// scripted write and status callbacks; and its repair, on damaged regions made by the
// image tool tools/ffsimage/ffs_image.py, which also reads back what ours wrote.
#include "ffs_test_region.h"
#include "libsdk_test_env.h"
#include "sdk_test_clock.h"
#include "uvo_ffs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using ffstest::Region;
using libsdktest::LogCapture;

class FfsFlushTest : public libsdktest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The steps land on the flush's deadlines to the millisecond.
    sdk_testClock_hold(1);
    // Flushes count from time 0: start well past the first delay.
    sdk_testClock_advance(UVO_FFS_CHECK_PERIOD);
  }
  void TearDown() override {
    UvoFFS_delete(fs_);
    ffstest::current() = nullptr;
    sdk_testClock_reset();
    TempDirTest::TearDown();
  }
  void start(int sections = 8) {
    region_ = std::make_unique<Region>(sections, 65536, 0);
    ffstest::current() = region_.get();
    fs_ = ffstest::mount();
    ASSERT_NE(fs_, nullptr);
  }
  // Changes one byte of the block (a block of section s is s * 128 + 1).
  void touch(int block, uint8_t value = 0x5A) {
    uint8_t *p = UvoFFS_cacheFileBlock(fs_, block);
    ASSERT_NE(p, nullptr);
    p[500] = value;
    UvoFFS_uncacheFileBlock(fs_, p, 0);
  }
  UvoFFSStats stats() {
    UvoFFSStats s;
    UvoFFS_stats(fs_, &s);
    return s;
  }
  size_t writes() const { return region_->writes.size(); }
  void step(int64_t ms) {
    if (ms) sdk_testClock_advance(ms);
    UvoFFS_cacheTimer(fs_, 0);
  }

  std::unique_ptr<Region> region_;
  UvoFFS *fs_ = nullptr;
};

TEST_F(FfsFlushTest, AFlushStartsAfterItsDelayAndEndsOnTheFirstPollAfter500ms) {
  start();
  touch(1);
  step(0);
  ASSERT_EQ(writes(), 1u);
  EXPECT_EQ(region_->writes[0].address, region_->bytes.data());
  EXPECT_EQ(region_->writes[0].length, 65536);
  EXPECT_EQ(region_->writes[0].burnMode, 0);
  EXPECT_EQ(stats().flushing, 1);
  step(499);
  EXPECT_EQ(region_->statusCalls, 0) << "not asked before 500 ms";
  EXPECT_EQ(stats().flushing, 1);
  LogCapture::clear();
  step(1);
  EXPECT_EQ(region_->statusCalls, 1);
  EXPECT_EQ(stats().flushing, 0);
  EXPECT_NE(LogCapture::all().find("status=done"), std::string::npos);
  EXPECT_EQ(region_->bytes[512 + 500], 0x5A) << "the change reached the flash";
  EXPECT_EQ(stats().dirtyEntries, 0);

  // The emptied entry starts afresh: a new change is flushed at the next step.
  touch(1, 0x11);
  step(0);
  EXPECT_EQ(writes(), 2u);
}

TEST_F(FfsFlushTest, OutcomesOfAFlush) {
  struct Case {
    const char *what;
    int status;
    bool reaches;
    bool changeDuring;
    int64_t wait;
    const char *log;
    bool dirtyAfter;
  } cases[] = {
      {"done", 1, true, false, 500, "status=done", false},
      {"never confirmed", 0, true, false, 12001, "haven't finished writing FLASH block", true},
      {"confirmed but the flash differs", 1, false, false, 500, "CacheFlush failed", true},
      {"changed during the flush", 1, true, true, 500, "but it is dirty again!", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    UvoFFS_delete(fs_);
    start();
    region_->statusAnswer = c.status;
    region_->writeReachesFlash = c.reaches;
    touch(1);
    step(UVO_FFS_FLUSH_DELAY);
    ASSERT_EQ(writes(), 1u);
    if (c.changeDuring) touch(2);
    LogCapture::clear();
    step(c.wait - 1);
    EXPECT_EQ(stats().flushing, 1) << "undecided one ms before";
    step(1);
    EXPECT_EQ(stats().flushing, 0);
    EXPECT_NE(LogCapture::all().find(c.log), std::string::npos) << LogCapture::all();
    EXPECT_EQ(stats().dirtyEntries, c.dirtyAfter ? 1 : 0);
    if (!c.dirtyAfter) continue;
    // Flushed again, no sooner than 3200 ms after the previous start (or the restart).
    region_->statusAnswer = 1;
    region_->writeReachesFlash = true;
    const int64_t sinceStart = c.status == 0 || c.changeDuring ? 0 : c.wait;
    step(UVO_FFS_FLUSH_DELAY - sinceStart - 1);
    EXPECT_EQ(writes(), 1u);
    step(1);
    EXPECT_EQ(writes(), 2u);
    step(UVO_FFS_FIRST_POLL);
    EXPECT_EQ(stats().dirtyEntries, 0);
    EXPECT_EQ(region_->bytes[512 + 500], 0x5A);
  }
}

TEST_F(FfsFlushTest, WithoutAStatusCallbackAFlushEndsByItsTimeOut) {
  region_ = std::make_unique<Region>(8, 65536, 0);
  region_->withStatus = false;
  ffstest::current() = region_.get();
  fs_ = ffstest::mount();
  touch(1);
  step(0);
  step(UVO_FFS_FLUSH_TIMEOUT);
  EXPECT_EQ(stats().flushing, 1);
  step(1);
  EXPECT_EQ(stats().flushing, 0);
  EXPECT_EQ(stats().dirtyEntries, 1) << "timed out: dirty again";
}

TEST_F(FfsFlushTest, BeyondThreeEntriesAFlushedEntryIsFreed) {
  struct Case {
    int sectionsTouched;
    int entriesAfter;
  } cases[] = {{3, 3}, {5, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sectionsTouched);
    UvoFFS_delete(fs_);
    start();
    for (int s = 0; s < c.sectionsTouched; ++s) touch(s * 128 + 1);
    EXPECT_EQ(stats().cacheEntries, c.sectionsTouched);
    for (int i = 0; i < 2 * c.sectionsTouched; ++i) step(UVO_FFS_FIRST_POLL);
    EXPECT_EQ(writes(), static_cast<size_t>(c.sectionsTouched));
    EXPECT_EQ(stats().dirtyEntries, 0);
    EXPECT_EQ(stats().cacheEntries, c.entriesAfter);
    for (int s = 0; s < c.sectionsTouched; ++s) EXPECT_EQ(region_->bytes[(s * 128 + 1) * 512 + 500], 0x5A);
  }
  // hold keeps the entries.
  UvoFFS_delete(fs_);
  start();
  for (int s = 0; s < 5; ++s) touch(s * 128 + 1);
  for (int i = 0; i < 10; ++i) {
    sdk_testClock_advance(UVO_FFS_FIRST_POLL);
    UvoFFS_cacheTimer(fs_, 1);
  }
  EXPECT_EQ(stats().dirtyEntries, 0);
  EXPECT_EQ(stats().cacheEntries, 5);
}

TEST_F(FfsFlushTest, AnEntryWithAUserIsNeverFlushed) {
  start();
  uint8_t *p = UvoFFS_cacheFileBlock(fs_, 1);
  p[500] = 1;
  for (int i = 0; i < 20; ++i) step(UVO_FFS_FLUSH_DELAY);
  EXPECT_EQ(writes(), 0u);
  UvoFFS_uncacheFileBlock(fs_, p, 0);
  step(0);
  EXPECT_EQ(writes(), 1u);
}

TEST_F(FfsFlushTest, TheDriverAndTheCheckTimerFollowTheClock) {
  start();
  sdk_ffs_timerInstances(fs_, nullptr, nullptr);
  touch(1);
  LogCapture::clear();
  sdk_ffs_timer();
  EXPECT_EQ(writes(), 1u);
  EXPECT_EQ(LogCapture::all().find("checking consistency"), std::string::npos) << "checked at mount";
  sdk_testClock_advance(UVO_FFS_CHECK_PERIOD + 1);
  sdk_ffs_timer();
  EXPECT_EQ(stats().dirtyEntries, 0);
  sdk_ffs_timerInstances(nullptr, nullptr, nullptr);
  // At unmount every changed section is written with burn mode 1, confirmed or not.
  touch(300);
  UvoFFS_delete(fs_);
  fs_ = nullptr;
  ASSERT_GE(writes(), 2u);
  EXPECT_EQ(region_->writes.back().burnMode, 1);
  EXPECT_EQ(region_->bytes[300 * 512 + 500], 0x5A);
}

// Repair of regions made by the image tool.
class FfsRepairTest : public libsdktest::TempDirTest {
 protected:
  void TearDown() override {
    UvoFFS_delete(fs_);
    ffstest::current() = nullptr;
    TempDirTest::TearDown();
  }
  // Builds an image from the description and mounts it in flash mode.
  void mountBuilt(const std::string &description, int blocks = 1024) {
    writeFile(dir_ / "description.json", description);
    int status = 0;
    run(std::string(LIBSDK_PYTHON) + " " + LIBSDK_FFS_IMAGE_TOOL + " build description.json image.bin", &status);
    ASSERT_EQ(status, 0);
    const std::string bytes = readFile(dir_ / "image.bin");
    ASSERT_EQ(bytes.size(), static_cast<size_t>(blocks) * 512);
    region_ = std::make_unique<Region>(blocks * 512 / 65536, 65536, 0);
    std::copy(bytes.begin(), bytes.end(), region_->bytes.begin());
    ffstest::current() = region_.get();
    LogCapture::clear();
    fs_ = ffstest::mount();
    ASSERT_NE(fs_, nullptr);
  }
  UvoFFSStats stats() {
    UvoFFSStats s;
    UvoFFS_stats(fs_, &s);
    return s;
  }
  std::string get(const char *path) {
    const int h = UvoFFS_openFile(fs_, path, "r");
    if (h <= 0) return "<" + std::to_string(h) + ">";
    std::string out(256 * 1024, '\0');
    const int n = UvoFFS_readFile(fs_, h, out.data(), static_cast<int>(out.size()));
    UvoFFS_closeFile(fs_, h);
    out.resize(static_cast<size_t>(n < 0 ? 0 : n));
    return out;
  }
  // What the tool reads from the region: path -> bytes.
  std::string toolDump() {
    std::ofstream(dir_ / "out.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(region_->bytes.data()), static_cast<std::streamsize>(region_->bytes.size()));
    return run(std::string(LIBSDK_PYTHON) + " " + LIBSDK_FFS_IMAGE_TOOL + " dump out.bin");
  }

  std::unique_ptr<Region> region_;
  UvoFFS *fs_ = nullptr;
};

size_t count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The tool's pattern bytes (ffs_image.py pattern()).
std::string toolPattern(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 12345u;
  for (auto &c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>((x >> 16) & 0xFF);
  }
  return out;
}

// A chain cut short by a wrong back link holds no whole version: the file is refused with
// one line, its entry cleared by the repair, and its blocks are free again.
TEST_F(FfsRepairTest, AWrongBackLinkRefusesTheFile) {
  mountBuilt(R"({"files": [{"path": "cut.bin", "size": 3000, "seed": 1}, {"path": "ok.bin", "size": 700, "seed": 2}],
                 "damage": [{"kind": "bad_prev", "file": "cut.bin", "data_block": 2}]})");
  EXPECT_EQ(stats().errors, 1);
  EXPECT_EQ(stats().fixes, 1);
  const std::string log = LogCapture::all();
  EXPECT_EQ(count(log, "file refused, no whole version (a broken link"), 1u) << log;
  EXPECT_EQ(log.find("file not attached to dir"), std::string::npos) << "the refusal is the file's one line";
  EXPECT_NE(log.find("[SDK][FFS] UvoFFS_fixFile() 1 errors 1 fixes"), std::string::npos);
  EXPECT_EQ(log.find("Haven't fix all error!"), std::string::npos);
  EXPECT_EQ(UvoFFS_fileExist(fs_, "cut.bin"), 0);
  EXPECT_EQ(get("ok.bin"), toolPattern(700, 2));
  EXPECT_EQ(UvoFFS_check(fs_), 0);
  EXPECT_EQ(stats().usedBlocks, 1 + 2) << "the root and ok.bin";
  // Gone for good: the next mount finds nothing wrong.
  UvoFFS_delete(fs_);
  LogCapture::clear();
  fs_ = ffstest::mount();
  EXPECT_EQ(stats().errors, 0);
  EXPECT_EQ(UvoFFS_fileExist(fs_, "cut.bin"), 0);
  EXPECT_EQ(get("ok.bin"), toolPattern(700, 2));
}

TEST_F(FfsRepairTest, AnEntryWhoseBlockNamesAnotherParentIsRemoved) {
  mountBuilt(R"({"files": [{"path": "a/lost", "size": 10}, {"path": "b/fine", "size": 10, "seed": 3}],
                 "damage": [{"kind": "foreign_parent", "file": "a/lost", "parent_dir": "b"}]})");
  EXPECT_EQ(stats().errors, 1);
  EXPECT_EQ(stats().fixes, 1);
  EXPECT_EQ(UvoFFS_fileExist(fs_, "a/lost"), 0);
  EXPECT_EQ(UvoFFS_fileExist(fs_, "b/lost"), 0);
  EXPECT_EQ(get("b/fine"), toolPattern(10, 3));
  EXPECT_EQ(UvoFFS_check(fs_), 0);
  EXPECT_EQ(stats().usedBlocks, 1 + 2 + 1) << "root, a, b and b/fine";
}

TEST_F(FfsRepairTest, OneDamagedFileAmongTenLeavesTheOtherNineIntact) {
  std::string files;
  for (int i = 0; i < 10; ++i)
    files += std::string(i ? "," : "") + R"({"path": "d/f)" + std::to_string(i) + R"(", "size": )" +
             std::to_string(1000 + 900 * i) + R"(, "seed": )" + std::to_string(10 + i) + "}";
  mountBuilt(R"({"files": [)" + files + R"(], "damage": [{"kind": "next_into", "file": "d/f9", "target": "d/f2"},
                 {"kind": "long_length", "file": "d/f5"}]})");
  EXPECT_EQ(stats().errors, 2);
  EXPECT_EQ(stats().fixes, 2);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const std::string want = toolPattern(static_cast<size_t>(1000 + 900 * i), static_cast<uint32_t>(10 + i));
    const std::string got = get(("d/f" + std::to_string(i)).c_str());
    if (i == 5 || i == 9) {
      // f5's last block holds a length past the block, f9's chain runs into f2: neither can
      // be proved whole, so both are refused.
      EXPECT_EQ(got, "<-2>");
    } else {
      EXPECT_EQ(got, want);
    }
  }
  // Files written afterwards, until the file system is full, never take their blocks.
  const std::string filler(5000, 'F');
  for (int i = 0; UvoFFS_freeSpace(fs_) > 0 && i < 200; ++i) {
    const int h = UvoFFS_openFile(fs_, ("new" + std::to_string(i)).c_str(), "w");
    if (h <= 0) break;
    UvoFFS_writeFile(fs_, h, filler.data(), static_cast<int>(filler.size()));
    UvoFFS_closeFile(fs_, h);
  }
  EXPECT_EQ(UvoFFS_freeSpace(fs_), 0);
  for (int i = 0; i < 10; ++i) {
    if (i == 5 || i == 9) continue;
    SCOPED_TRACE(i);
    EXPECT_EQ(get(("d/f" + std::to_string(i)).c_str()),
              toolPattern(static_cast<size_t>(1000 + 900 * i), static_cast<uint32_t>(10 + i)));
  }
  EXPECT_EQ(UvoFFS_check(fs_), 0);
}

TEST_F(FfsRepairTest, TheToolReadsWhatOursWroteByteForByte) {
  mountBuilt(R"({"files": []})");
  std::vector<std::pair<std::string, std::string>> files = {
      {"empty", ""},
      {"one", "1"},
      {"dir/sub/first-block", toolPattern(454, 1)},
      {"dir/two-blocks", toolPattern(455, 2)},
      {"dir/big", toolPattern(70000, 3)},
  };
  for (int i = 0; i < 240; ++i) files.emplace_back("many/f" + std::to_string(i), std::to_string(i));
  for (const auto &[path, data] : files) {
    const int h = UvoFFS_openFile(fs_, path.c_str(), "w");
    ASSERT_GT(h, 0) << path;
    ASSERT_EQ(UvoFFS_writeFile(fs_, h, data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
    UvoFFS_closeFile(fs_, h);
  }
  UvoFFS_delete(fs_);
  fs_ = nullptr;
  const std::string dump = toolDump();
  for (const auto &[path, data] : files) {
    SCOPED_TRACE(path);
    EXPECT_NE(dump.find("\"" + path + "\": \"" + sdktest::hexOf(data) + "\""), std::string::npos);
  }
  EXPECT_NE(dump.find("\"dirs\": [\"dir\", \"dir/sub\", \"many\"]"), std::string::npos) << dump.substr(0, 200);
}

}  // namespace
