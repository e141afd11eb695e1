// The block flash file system on the simulator's NVRAM: in flash mode over region 1 (the
// "basic" block mirrored in FS-ROOT/NVRAM/basic.dat, reached through the "nvram" device), in
// RAM mode over region 2. A model run of random operations checks contents and listings
// against an in-memory model; in flash mode the NVRAM image is dropped and the file system
// mounted again from basic.dat every 100 operations.
#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "mc_mem.h"
#include "sdk_flash_device.h"
#include "sdk_test_clock.h"
#include "tavrix_porting.h"
#include "uvo_ffs.h"
#include "wbx_nvram.h"
#include "wbx_windevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void *allocate(size_t size, const char *file, int line) { return McMem_malloc(size, file, line); }
void release(void *block, const char *file, int line) { McMem_free(block, file, line); }

class FfsNvramTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    const fs::path ini = dir_ / "windevice.ini";
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << "system.stbid = 1\n";
    WbxNvram_close();
    WbxInifile_initDevice();
    ASSERT_TRUE(WbxInifile_load(nullptr, ini.c_str()));
    WbxNvram_install();
    openNvram();
  }
  void TearDown() override {
    UvoFFS_delete(fs_);
    fs_ = nullptr;
    FlashDevice_install(-1);
    WbxNvram_close();
    WbxInifile_finalizeDevice();
    sdk_testClock_reset();
    SdkTest::TearDown();
  }
  void openNvram() {
    WbxNvram_close();
    ASSERT_NE(WbxNvram_instanceAt(dir_.c_str()), nullptr);
    FlashDevice_install(1);
  }
  void mount(bool ram) {
    fs_ = ram ? UvoFFS_new(ffs_nvram_info2, nullptr, ffs_nvram_write2, ffs_nvram_status2, ffs_nvram_isRAM2, allocate,
                           release, 7)
              : UvoFFS_new(ffs_nvram_info1, nullptr, ffs_nvram_write1, ffs_nvram_status1, ffs_nvram_isRAM1, allocate,
                           release, 0);
    ASSERT_NE(fs_, nullptr);
  }
  // Unmounts (the last flush goes to basic.dat), forgets the NVRAM image and the device, and
  // mounts again from the file.
  void remountFromFile() {
    UvoFFS_delete(fs_);
    fs_ = nullptr;
    FlashDevice_install(-1);
    openNvram();
    mount(false);
  }
  std::string get(const std::string &path) {
    const int h = UvoFFS_openFile(fs_, path.c_str(), "r");
    if (h <= 0) return "<missing " + std::to_string(h) + ">";
    std::string out(static_cast<size_t>(UvoFFS_getFileSize(fs_, h)), '\0');
    const int n = UvoFFS_readFile(fs_, h, out.data(), static_cast<int>(out.size()));
    UvoFFS_closeFile(fs_, h);
    return n == static_cast<int>(out.size()) ? out : "<short read>";
  }
  std::set<std::string> list(const std::string &dir) {
    std::set<std::string> names;
    const int h = UvoFFS_openDir(fs_, dir.c_str());
    if (h <= 0) return {"<missing>"};
    UvoFFSDirEntry e;
    while (UvoFFS_readDir(fs_, h, &e) == 1) names.insert(std::string(e.type == 1 ? "d:" : "f:") + e.name);
    UvoFFS_closeDir(fs_, h);
    return names;
  }

  UvoFFS *fs_ = nullptr;
};

// What the file system should hold: files by path, and directories.
struct Model {
  std::map<std::string, std::string> files;
  std::set<std::string> dirs;  // without the root

  static std::string parentOf(const std::string &p) {
    const size_t s = p.rfind('/');
    return s == std::string::npos ? "" : p.substr(0, s);
  }
  void addDirs(const std::string &dir) {
    for (std::string d = dir; !d.empty(); d = parentOf(d)) dirs.insert(d);
  }
  bool emptyDir(const std::string &dir) const {
    for (const auto &[p, _] : files)
      if (parentOf(p) == dir) return false;
    for (const auto &d : dirs)
      if (parentOf(d) == dir) return false;
    return true;
  }
  void removeDir(const std::string &dir) {
    for (auto it = files.begin(); it != files.end();)
      it = it->first.rfind(dir + "/", 0) == 0 ? files.erase(it) : std::next(it);
    for (auto it = dirs.begin(); it != dirs.end();)
      it = (*it == dir || it->rfind(dir + "/", 0) == 0) ? dirs.erase(it) : std::next(it);
  }
  std::set<std::string> children(const std::string &dir) const {
    std::set<std::string> out;
    for (const auto &[p, _] : files)
      if (parentOf(p) == dir) out.insert("f:" + p.substr(dir.empty() ? 0 : dir.size() + 1));
    for (const auto &d : dirs)
      if (parentOf(d) == dir) out.insert("d:" + d.substr(dir.empty() ? 0 : dir.size() + 1));
    return out;
  }
};

class FfsModelTest : public FfsNvramTest, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Modes, FfsModelTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Ram" : "Flash"; });

TEST_P(FfsModelTest, RandomOperationsMatchTheModel) {
  const bool ram = GetParam();
  mount(ram);
  std::mt19937 rng(20261217);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> dirPool = {"", "d0", "d1", "d0/e0", "d0/e1", "d1/e0/g"};
  auto randomPath = [&] {
    const std::string &d = dirPool[static_cast<size_t>(pick(static_cast<int>(dirPool.size())))];
    const std::string f = "f" + std::to_string(pick(6));
    return d.empty() ? f : d + "/" + f;
  };
  auto randomData = [&] {
    std::string s(static_cast<size_t>(pick(4) == 0 ? pick(3000) : pick(600)), '\0');
    for (auto &c : s) c = static_cast<char>(rng());
    return s;
  };
  auto existing = [&](const std::map<std::string, std::string> &files) {
    auto it = files.begin();
    std::advance(it, pick(static_cast<int>(files.size())));
    return it->first;
  };
  Model model;
  size_t largestTree = 0;
  auto compare = [&](int op) {
    SCOPED_TRACE("after operation " + std::to_string(op));
    for (const auto &[p, data] : model.files) {
      const std::string got = get(p);
      ASSERT_TRUE(got == data) << p << ": " << got.size() << " bytes, the model has " << data.size();
    }
    ASSERT_EQ(list("/"), model.children(""));
    for (const auto &d : model.dirs) ASSERT_EQ(list(d), model.children(d)) << d;
    ASSERT_EQ(UvoFFS_check(fs_), 0);
  };

  for (int op = 1; op <= 2000; ++op) {
    // Writes most often, a directory removal rarely, so that the tree keeps growing back.
    const int r = pick(20);
    const int kind = r < 7 || r == 19 ? 0 : r == 17 ? 9 : r == 18 ? 10 : (r - 7) / 2 + 3;
    std::string what;
    if (kind <= 2 || model.files.empty()) {  // create or rewrite with "w"
      const std::string p = randomPath(), data = randomData();
      what = "write " + p;
      const int h = UvoFFS_openFile(fs_, p.c_str(), "w");
      ASSERT_GT(h, 0) << what;
      ASSERT_EQ(UvoFFS_writeFile(fs_, h, data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
      UvoFFS_closeFile(fs_, h);
      model.files[p] = data;
      model.addDirs(Model::parentOf(p));
    } else if (kind == 3) {  // append
      const std::string p = existing(model.files), data = randomData();
      what = "append " + p;
      const int h = UvoFFS_openFile(fs_, p.c_str(), "a");
      ASSERT_EQ(UvoFFS_writeFile(fs_, h, data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
      UvoFFS_closeFile(fs_, h);
      model.files[p] += data;
    } else if (kind == 4) {  // seek (maybe past the end) and write
      const std::string p = existing(model.files), data = randomData().substr(0, 300);
      std::string &m = model.files[p];
      const int at = pick(static_cast<int>(m.size()) + 200);
      what = "seek-write " + p + " at " + std::to_string(at);
      const int h = UvoFFS_openFile(fs_, p.c_str(), "a");
      ASSERT_EQ(UvoFFS_seekFile(fs_, h, at, 0), 0);
      ASSERT_EQ(UvoFFS_writeFile(fs_, h, data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
      UvoFFS_closeFile(fs_, h);
      if (static_cast<size_t>(at) > m.size()) m.resize(static_cast<size_t>(at), '\0');
      if (m.size() < at + data.size()) m.resize(at + data.size(), '\0');
      m.replace(static_cast<size_t>(at), data.size(), data);
    } else if (kind == 5) {  // remove
      const std::string p = existing(model.files);
      what = "remove " + p;
      ASSERT_EQ(UvoFFS_removeFile(fs_, p.c_str()), 1);
      model.files.erase(p);
    } else if (kind == 6) {  // move, onto an existing name or not
      const std::string src = existing(model.files), dst = randomPath();
      what = "move " + src + " " + dst;
      ASSERT_EQ(UvoFFS_moveFile(fs_, src.c_str(), ("/" + dst).c_str()), 0) << what;
      if (src != dst) {
        model.files[dst] = model.files[src];
        model.files.erase(src);
        model.addDirs(Model::parentOf(dst));
        const std::string srcDir = Model::parentOf(src);
        if (!srcDir.empty() && srcDir != Model::parentOf(dst) && model.emptyDir(srcDir)) model.removeDir(srcDir);
      }
    } else if (kind == 7 || kind == 8) {  // make a directory path
      const std::string d = dirPool[static_cast<size_t>(1 + pick(static_cast<int>(dirPool.size()) - 1))];
      what = "mkdir " + d;
      ASSERT_EQ(UvoFFS_makePath(fs_, nullptr, d.c_str()), 0);
      model.addDirs(d);
    } else if (kind == 10 && !model.dirs.empty()) {  // move a directory, merging it into the destination
      auto it = model.dirs.begin();
      std::advance(it, pick(static_cast<int>(model.dirs.size())));
      const std::string src = *it;
      const std::string dst = dirPool[static_cast<size_t>(1 + pick(static_cast<int>(dirPool.size()) - 1))];
      what = "movedir " + src + " " + dst;

      const bool intoItself = dst.rfind(src + "/", 0) == 0;
      ASSERT_EQ(UvoFFS_moveDir(fs_, src.c_str(), dst.c_str()), src == dst ? 1 : intoItself ? -1 : 0) << what;
      if (src != dst && !intoItself) {
        Model moved;
        // Files already in the destination give way to the moved ones of the same name.
        for (const auto &[p, data] : model.files)
          if (p.rfind(src + "/", 0) != 0) moved.files[p] = data;
        for (const auto &[p, data] : model.files)
          if (p.rfind(src + "/", 0) == 0) moved.files[dst + p.substr(src.size())] = data;
        for (const auto &d : model.dirs)
          if (d != src) moved.dirs.insert(d.rfind(src + "/", 0) == 0 ? dst + d.substr(src.size()) : d);
        moved.addDirs(dst);
        model = moved;
      }
    } else if (kind == 9 && !model.dirs.empty()) {  // remove a directory
      auto it = model.dirs.begin();
      std::advance(it, pick(static_cast<int>(model.dirs.size())));
      const std::string d = *it;
      what = "rmdir " + d;
      ASSERT_EQ(UvoFFS_removeDir(fs_, d.c_str()), 1);
      model.removeDir(d);
    }
    SCOPED_TRACE(what);
    largestTree = std::max(largestTree, model.files.size() + model.dirs.size());
    if (op % 10 == 0) compare(op);
    if (!ram && op % 100 == 0) {
      remountFromFile();
      UvoFFSStats s;
      UvoFFS_stats(fs_, &s);
      ASSERT_EQ(s.errors, 0);
      compare(op);
    }
  }
  compare(2000);
  EXPECT_GE(largestTree, 15u) << "the run builds a real tree";
}

// The flush timer takes a change to basic.dat with burn mode 0, section by section.
TEST_F(FfsNvramTest, TheFlushTimerBurnsChangedSectionsIntoTheBlockFile) {
  sdk_testClock_advance(UVO_FFS_CHECK_PERIOD);
  mount(false);
  const int h = UvoFFS_openFile(fs_, "dvb_channel_1", "w");
  ASSERT_EQ(UvoFFS_writeFile(fs_, h, "channels", 8), 8);
  UvoFFS_closeFile(fs_, h);
  sdk_ffs_timerInstances(fs_, nullptr, nullptr);
  sdk_ffs_timer();
  sdk_testClock_advance(UVO_FFS_FIRST_POLL);
  sdk_ffs_timer();
  sdk_ffs_timerInstances(nullptr, nullptr, nullptr);
  UvoFFSStats s;
  UvoFFS_stats(fs_, &s);
  EXPECT_EQ(s.dirtyEntries, 0);
  std::ifstream in(dir_ / "NVRAM" / "basic.dat", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(file.find("dvb_channel_1"), std::string::npos);
  EXPECT_NE(file.find("channels"), std::string::npos);
}

}  // namespace
