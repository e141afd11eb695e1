// Room in the shared carousel cache: two carousels' stored files in the simulator's cache, the
// rest of it filled so that the free space is what the case asks, and a request before a write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dsmcc_app_recording_double.h"
#include "dsmcc_oc_cache_fixture.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_data.h"
#include "sdk_ffs.h"
#include "sdk_test_clock.h"

namespace {

using dsmcctest::Bytes;

constexpr int kKiB = 1024;

struct Stored {
  bool other;        // a file of the other carousel
  const char *path;  // below its root prefix
  uint16_t module;
  int kib;
  uint64_t stamp;
  uint8_t opened = 0;  // found stored by a lookup
};

class CacheSpace : public dsmcctest::CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    // Use stamps of the cases are moments long past.
    sdk_testClock_advance(1000000);
    app_.resets.clear();
    app_.freeAtReset.clear();
    app_.notSaved.clear();
    app_.install();
    const DvbCarouselOpenRequest r = requestFor(0x0102, 0x1F1);
    other_ = DSMCCManager_openCarousel(manager_, &r);
    ASSERT_NE(other_, nullptr);
  }
  void TearDown() override {
    app_.uninstall();
    CacheTest::TearDown();
  }

  // A ready file of a carousel with its bytes in the cache.
  OCFile *store(DSMCCOCCtrl *c, uint32_t key, const std::string &below, uint16_t module, int bytes, uint64_t stamp,
                uint8_t opened) {
    OCFile *f = obtainFileByObjectKey(c->data, key);
    const std::string path = std::string(c->root_prefix) + below;
    createFullPathInBuffer(c->data, f, path.c_str(), static_cast<int>(path.size()) + 1);
    f->moduleId = module;
    f->stamp = stamp;
    f->openCount = opened;
    f->size = bytes;
    f->flags |= OCFILE_READY;
    sdk_ffs_dir_create_path(path.substr(0, path.rfind('/')).c_str());
    const int fd = sdk_ffs_file_open(path.c_str(), "wb");
    EXPECT_GT(fd, 0) << path;
    const Bytes content(static_cast<size_t>(bytes), 0x33);
    EXPECT_EQ(sdk_ffs_file_write(fd, content.data(), bytes), bytes);
    sdk_ffs_file_close(fd);
    return f;
  }
  void storeAll(const std::vector<Stored> &files) {
    uint32_t key = 0x100;
    for (const Stored &s : files) store(s.other ? other_ : c_, key++, s.path, s.module, s.kib * kKiB, s.stamp, s.opened);
  }
  std::vector<std::string> dropped() const {
    std::vector<std::string> out;
    for (OCFile *f : app_.resets) out.emplace_back(f->fullPath);
    return out;
  }

  dsmcctest::RecordingAppDouble app_;
  DSMCCOCCtrl *other_ = nullptr;
};

// Each case stores files, leaves about `freeKib` free and asks for `askKib` before a file of
// module `writing` is written (a cache-sized request with askKib 0): the result, the files
// dropped in order, and that the room was made by the last of them and not before.
TEST_F(CacheSpace, MakingRoomBeforeAWrite) {
  struct Case {
    const char *name;
    bool convention;
    std::vector<Stored> files;
    int freeKib, askKib;
    uint16_t writing;
    int result;
    std::vector<std::string> dropped;
    bool roomMade;  // the last drop reached the need, the one before did not
    std::vector<std::string> logs{}, absent{};
  };
  const std::vector<Case> cases{
      {"100 KiB free asked for 50 KiB: 178 KiB made, the oldest not looked up first",
       false,
       {{false, "a.htm", 20, 32, 600}, {false, "b.htm", 20, 32, 100, 1}, {false, "c.htm", 21, 32, 300},
        {false, "d.htm", 21, 32, 200}, {false, "e.htm", 22, 32, 500}, {false, "f.htm", 22, 32, 400}},
       100, 50, 9, 1,
       {"/OC01010a/d.htm", "/OC01010a/c.htm", "/OC01010a/f.htm"},
       true,
       {"[DVBCORE][purge]  current ffs free space(", "need space(182272)"}},
      {"the other carousel's oldest files go before any of this one's",
       false,
       {{false, "old.htm", 20, 32, 10}, {false, "older.htm", 20, 32, 5}, {true, "x.htm", 30, 32, 900},
        {true, "y.htm", 30, 32, 800, 1}, {true, "z.htm", 31, 32, 700}, {true, "w.htm", 31, 32, 950}},
       100, 50, 9, 1,
       {"/OC01020a/z.htm", "/OC01020a/x.htm", "/OC01020a/w.htm"},
       true,
       {},
       {"[DVBCORE][purge]  current ffs free space("}},
      {"an other carousel looked up whole is dropped to the end, then this one gives room",
       false,
       {{true, "x.htm", 30, 32, 900, 1}, {false, "a.htm", 20, 32, 100}, {false, "b.htm", 20, 32, 200},
        {false, "c.htm", 20, 32, 300}},
       100, 50, 9, 1,
       {"/OC01020a/x.htm", "/OC01010a/a.htm", "/OC01010a/b.htm"},
       true,
       {"[DVBCORE][DSMCCOCData_purgeOthers]count_files_reserved = 0"}},
      {"under the convention module 3 and public and share files go in the second pass only",
       true,
       {{false, "m3.htm", 3, 32, 1}, {false, "public/p.htm", 20, 32, 2}, {false, "x/Share/s.htm", 21, 32, 3},
        {false, "young.htm", 22, 32, 900}, {false, "younger.htm", 23, 32, 950}},
       100, 50, 9, 1,
       {"/OC01010a/young.htm", "/OC01010a/younger.htm", "/OC01010a/m3.htm"},
       true},
      {"every file kept in the first pass: nothing dropped in it, the oldest in the second",
       true,
       {{false, "a.htm", 1, 32, 300}, {false, "b.htm", 2, 32, 100}, {false, "c.htm", 3, 32, 200},
        {false, "d.htm", 4, 32, 400}},
       100, 50, 9, 1,
       {"/OC01010a/b.htm", "/OC01010a/c.htm", "/OC01010a/a.htm"},
       true,
       {},
       {"no files to remove", "[DVBCORE][DSMCCOCData_purgeSelf]count_files_reserved"}},
      {"the files of the module being written stay, however old",
       false,
       {{false, "w1.htm", 9, 32, 1}, {false, "w2.htm", 9, 32, 2}, {false, "a.htm", 20, 32, 500}},
       100, 50, 9, -1,
       {"/OC01010a/a.htm"},
       false,
       {"no files to remove (0x1/0x1/0x101/0xa) PID=0x1f0,moduleId=0x9;", "/OC01010a/w1.htm"}},
      {"a request of the whole cache tells the downloads waiting for the file",
       false,
       {{false, "w.htm", 9, 32, 1}, {false, "a.htm", 20, 32, 500}, {true, "x.htm", 30, 32, 700}},
       100, 0, 9, -1,
       {"/OC01020a/x.htm", "/OC01010a/a.htm"},
       false,
       {"[DVBCORE][DSMCCOCData_prepareSpace]nbytes = 7340032;total_space_size = 7340032"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    if (&k != &cases.front()) {
      TearDown();
      SetUp();
    }
    if (k.convention) c_->flags |= DSMCC_OC_FLAG_BROADCASTER_CONVENTION;
    storeAll(k.files);
    OCFile *written = store(c_, 0x50, "written.htm", k.writing, 0, 1000, 0);
    written->flags &= ~OCFILE_READY;
    ASSERT_NO_FATAL_FAILURE(fillCache(k.freeKib * kKiB));
    const int64_t total = sdk_ffs_total_space(SDK_FFS_KIND_CACHE);
    const int64_t bytes = k.askKib ? k.askKib * kKiB : total;
    const int64_t need = bytes + DSMCCOCData_reserveMargin(total);
    EXPECT_EQ(DSMCCOCData_prepareSpace(data_, written, bytes), k.result);
    EXPECT_EQ(dropped(), k.dropped);
    if (k.roomMade && !app_.freeAtReset.empty()) {
      EXPECT_GE(app_.freeAtReset.back(), need);
      if (app_.freeAtReset.size() > 1) {
        EXPECT_LT(app_.freeAtReset[app_.freeAtReset.size() - 2], need);
      }
    }
    for (const std::string &path : k.dropped) EXPECT_EQ(sdk_ffs_file_exist(path.c_str(), SDK_FFS_KIND_CACHE), 0) << path;
    for (const Stored &s : k.files) {
      const std::string path = std::string(s.other ? other_->root_prefix : c_->root_prefix) + s.path;
      const bool gone = std::find(k.dropped.begin(), k.dropped.end(), path) != k.dropped.end();
      if (!gone) {
        EXPECT_EQ(sdk_ffs_file_exist(path.c_str(), SDK_FFS_KIND_CACHE), 4) << path;
      }
    }
    const std::vector<std::pair<std::string, int>> notSaved =
        k.askKib ? std::vector<std::pair<std::string, int>>{}
                 : std::vector<std::pair<std::string, int>>{{"/OC01010a/written.htm", k.writing}};
    EXPECT_EQ(app_.notSaved, notSaved);
    for (const std::string &line : k.logs) EXPECT_TRUE(logged(line)) << line;
    for (const std::string &line : k.absent) EXPECT_FALSE(logged(line)) << line;
  }
}

// A carousel without a stored file asked for room loses its root directory, and the room comes
// from the asking carousel; the last file of a directory takes the directory with it.
TEST_F(CacheSpace, EmptiedDirectoriesLeaveTheCache) {
  sdk_ffs_dir_create_path("/OC01020a/stale");
  ASSERT_NE(sdk_ffs_dir_exist("/OC01020a/stale"), 0);
  store(c_, 0x10, "pages/only.htm", 20, 32 * kKiB, 1, 0);
  store(c_, 0x11, "pages2/one.htm", 21, 32 * kKiB, 500, 0);
  store(c_, 0x12, "pages2/two.htm", 21, 32 * kKiB, 600, 0);
  OCFile *written = store(c_, 0x50, "written.htm", 9, 0, 1000, 0);
  ASSERT_NO_FATAL_FAILURE(fillCache(150 * kKiB));
  EXPECT_EQ(DSMCCOCData_prepareSpace(data_, written, 50 * kKiB), 1);
  EXPECT_EQ(dropped(), (std::vector<std::string>{"/OC01010a/pages/only.htm"}));
  EXPECT_EQ(sdk_ffs_dir_exist("/OC01020a"), 0);
  EXPECT_EQ(sdk_ffs_dir_exist("/OC01010a/pages"), 0);
  EXPECT_NE(sdk_ffs_dir_exist("/OC01010a/pages2"), 0);
  EXPECT_NE(sdk_ffs_dir_exist("/OC01010a"), 0);
}

// A pass keeps the 16 oldest of each list, so a pass over 40 files drops the 16 oldest, oldest
// first, whatever the order they were found in; another carousel then answers -2.
TEST_F(CacheSpace, APassDropsTheSixteenOldestOfEachList) {
  std::vector<uint64_t> stamps;
  for (int i = 0; i < 40; ++i) stamps.push_back(static_cast<uint64_t>((i * 17) % 40 + 1));
  for (int i = 0; i < 40; ++i)
    store(other_, 0x200 + i, "f" + std::to_string(stamps[i]) + ".htm", 30, 2 * kKiB, stamps[i], 0);
  ASSERT_NO_FATAL_FAILURE(fillCache(64 * kKiB));
  EXPECT_EQ(DSMCCOCData_purgeOthers(other_->data, -1, sdk_ffs_total_space(SDK_FFS_KIND_CACHE)), -2);
  std::vector<std::string> expected;
  for (int s = 1; s <= 16; ++s) expected.push_back("/OC01020a/f" + std::to_string(s) + ".htm");
  EXPECT_EQ(dropped(), expected);
  EXPECT_TRUE(logged("[DVBCORE][DSMCCOCData_purgeOthers]count_files_reserved = 0"));
}

// The reserve margin by the cache's size.
TEST(CacheMargin, BySizeOfTheCache) {
  const std::vector<std::pair<int64_t, int64_t>> cases{{7340032, 131072}, {1048576, 131072}, {1048575, 65536},
                                                       {524288, 65536},   {524287, 32768},   {0, 32768}};
  for (const auto &[total, margin] : cases) EXPECT_EQ(DSMCCOCData_reserveMargin(total), margin) << total;
}

}  // namespace
