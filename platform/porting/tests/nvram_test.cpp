// NVRAM as files: the block table, reads, burns and erases through the porting calls, the
// block files, and a block file that survives a kill in the middle of a burn.
#include "tavrix_porting.h"
#include "ts_fixture.h"
#include "wbx_nvram.h"
#include "wbx_windevice.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Eight sections of 64 KiB, 524288 bytes. The tests use it both as the expected file length and as
// the distance between neighbouring block addresses, so it has to match the default section count
// of all three blocks.
constexpr int kBlock = 8 * 0x10000;  // "basic", "appmgr" and "default-ad"
constexpr int kQuick = 0x10000;      // "quick"

// A file that cannot be opened gives an empty vector rather than an error, so callers compare the
// size before they index into the bytes. The kill test relies on this while it waits for a file.
std::vector<uint8_t> readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The porting calls take no instance, so they work on state shared by the whole process. The
// fixture therefore closes that state before and after each test and gives each test its own
// folder; test bodies call open() before they touch a block.
class NvramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path.empty());
    root_ = tmp_.path;
    // Closing comes first so that an image opened earlier in the process cannot leak into this
    // test. The device settings are then reset, because the block sizes are read from them.
    WbxNvram_close();
    WbxInifile_initDevice();
    WbxNvram_install();
  }
  void TearDown() override {
    WbxNvram_close();
    WbxInifile_finalizeDevice();
  }
  // Closes and opens again on the same folder, which is how the tests imitate a restart: what is
  // read afterwards must have come from the files. The assertion only leaves this helper, so a
  // test carries on after a failed open.
  void open() {
    WbxNvram_close();
    ASSERT_NE(WbxNvram_instanceAt(root_.c_str()), nullptr);
  }
  // Returns the address of the first byte of a block, or null with a recorded failure when the
  // kind has no block. Tests ask again after every open() instead of keeping an address from the
  // earlier image.
  uint8_t *base(int kind) {
    void *b = nullptr;
    int sections = 0, size = 0;
    EXPECT_EQ(tavrix_porting_nvram_info(&b, &sections, &size, kind), 0);
    return static_cast<uint8_t *>(b);
  }
  // Loads windevice.ini with these lines as the device settings.
  void windevice(const std::string &text) {
    // The stream is a temporary, so the text is flushed and the file closed at the end of the
    // statement, before the load reads it. Resetting the settings first drops keys of an earlier
    // call; new sizes show up at the next open().
    const fs::path ini = root_ / "windevice.ini";
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << text;
    WbxInifile_initDevice();
    ASSERT_TRUE(WbxInifile_load(nullptr, ini.c_str()));
  }
  fs::path file(const char *name) { return root_ / "NVRAM" / (std::string(name) + ".dat"); }

  TempDir tmp_;
  fs::path root_;
};

TEST_F(NvramTest, FirstStartCreatesErasedFilesAndTheInfoOfEachKind) {
  open();
  struct File {
    const char *name;
    int size;
  } files[] = {{"basic", kBlock},  {"third-part", 3 * 0x10000}, {"quick", kQuick},
                {"appmgr", kBlock}, {"default-ad", kBlock},       {"bootsel", kQuick}};
  for (const File &f : files) {
    const auto bytes = readFile(file(f.name));
    ASSERT_EQ(bytes.size(), static_cast<size_t>(f.size)) << f.name;
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xFF), f.size) << f.name;
  }
  // Exactly six files means that kinds without a block get no file and that creating the blocks
  // leaves no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "NVRAM"), fs::directory_iterator()), 6);

  struct Case {
    int kind;
    int result, sections, size;
  } cases[] = {{0, 0, 8, 0x10000},  {2, 0, 3, 0x10000}, {3, 0, 1, 0x10000}, {4, 0, 8, 0x10000}, {21, 0, 8, 0x10000},
               {26, 0, 1, 0x10000}, {16, -1, 0, 0},      {1, -1, 0, 0},      {101, -1, 0, 0},    {-1, -1, 0, 0},
               {999, -1, 0, 0}};
  for (const Case &c : cases) {
    // The outputs start with values no answer contains, a non-null pointer and sevens. A refused
    // kind must therefore actively write null, 0 and 0; leaving the arguments alone would fail the
    // checks below.
    void *b = reinterpret_cast<void *>(1);
    int sections = 7, size = 7;
    EXPECT_EQ(tavrix_porting_nvram_info(&b, &sections, &size, c.kind), c.result) << c.kind;
    EXPECT_EQ(b == nullptr, c.result != 0) << c.kind;
    EXPECT_EQ(sections, c.sections) << c.kind;
    // The size reported is that of one section, not of the block: kind 0 answers 8 sections of
    // 0x10000, which together make the 0x80000 bytes of its file.
    EXPECT_EQ(size, c.size) << c.kind;
  }
  // With the default sizes the offsets from base(0) are 0x80000 for kind 2, 0xB0000 for kind 3,
  // 0xC0000 for kind 4, 0x140000 for kind 21 and 0x1C0000 for kind 26. The image ends at 0x1D0000,
  // 29 sections in all.
  EXPECT_EQ(base(2), base(0) + kBlock) << "blocks lie one after another in table order";
  EXPECT_EQ(base(3), base(2) + 3 * 0x10000);
  EXPECT_EQ(base(4), base(3) + kQuick);
  EXPECT_EQ(base(21), base(4) + kBlock);
  EXPECT_EQ(base(26), base(21) + kBlock) << "the boot selection record ends the image";
}

// windevice.ini sizes the blocks by name (the basic and quick blocks here, and the upgrade block);
// 0 removes a block, a value out of range keeps the default, and a block whose size changed
// starts erased beside its old file.
TEST_F(NvramTest, WindeviceKeysSizeTheBlocks) {
  // A null text leaves the key out of the file. The rows mark the accepted range: 255 is taken as
  // it is, while 256, -1 and text that is not a number fall back to the defaults of 8 and 1.
  struct Case {
    const char *basic, *quick;
    int basicSections, quickSections;  // 0: no block
  } cases[] = {
      {"0", "0", 0, 0}, {"2", "3", 2, 3}, {"255", nullptr, 255, 1}, {"256", "-1", 8, 1}, {"x", "1y", 8, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.basic ? c.basic : "-") + "/" + (c.quick ? c.quick : "-"));
    // Old files must go before each case, because a block of a new size keeps its old file until
    // something is written. The file checks below would otherwise see the length from the previous
    // case.
    fs::remove_all(root_ / "NVRAM");
    std::string ini = "system.stbid = 1\n";
    if (c.basic) ini += std::string("system.nvram.basic.sections = ") + c.basic + "\n";
    if (c.quick) ini += std::string("system.nvram.quick.sections = ") + c.quick + "\n";
    windevice(ini);
    open();
    const int expected[][2] = {{0, c.basicSections}, {3, c.quickSections}};
    for (const auto &e : expected) {
      void *b = nullptr;
      int sections = 0, size = 0;
      // A block with 0 sections is answered like an unknown kind, with -1 and a count of 0, and
      // has no file on disk.
      EXPECT_EQ(tavrix_porting_nvram_info(&b, &sections, &size, e[0]), e[1] ? 0 : -1) << e[0];
      EXPECT_EQ(sections, e[1]) << e[0];
      const fs::path f = file(e[0] == 0 ? "basic" : "quick");
      if (e[1] == 0) {
        EXPECT_FALSE(fs::exists(f));
      } else {
        EXPECT_EQ(fs::file_size(f), static_cast<uintmax_t>(e[1]) * 0x10000);
      }
    }
    EXPECT_EQ(base(21), base(4) + kBlock) << "the other blocks keep their sizes";
  }

  // Any block is sized by its name: the upgrade block (none by default) gets two sections.
  fs::remove_all(root_ / "NVRAM");
  windevice("system.stbid = 1\nsystem.nvram.upgrade.sections = 2\n");
  open();
  void *upgrade = nullptr;
  int upgradeSections = 0, upgradeSize = 0;
  EXPECT_EQ(tavrix_porting_nvram_info(&upgrade, &upgradeSections, &upgradeSize, 12), 0);
  EXPECT_EQ(upgradeSections, 2);
  EXPECT_EQ(fs::file_size(file("upgrade")), static_cast<uintmax_t>(2 * 0x10000));

  // A resized block ignores its old file and starts erased; the file is replaced at the first write.
  fs::remove_all(root_ / "NVRAM");
  // Loading settings without any section key brings the quick block back to its single default
  // section, so the burn below leaves a file of 65536 bytes for the resize to find.
  windevice("system.stbid = 1\n");
  open();
  const uint8_t one = 0x42;
  ASSERT_EQ(tavrix_porting_nvram_burn(base(3), &one, 1, 0), 1);
  windevice("system.nvram.quick.sections = 2\n");
  open();
  uint8_t back = 0;
  // The byte burnt before was 0x42. Reading 0xFF shows that the 65536-byte file was not loaded
  // into the front of the block, which now has 131072 bytes.
  ASSERT_EQ(tavrix_porting_nvram_read(base(3), &back, 1), 1);
  EXPECT_EQ(back, 0xFF);
  EXPECT_EQ(fs::file_size(file("quick")), static_cast<uintmax_t>(kQuick)) << "the old file is kept until a write";
}

TEST_F(NvramTest, RangesMustLieInsideOneBlock) {
  open();
  uint8_t *app = base(4);
  uint8_t *ad = base(21);
  uint8_t *end = base(26) + kQuick;  // the boot selection record, one section, ends the image
  std::vector<uint8_t> data(64);
  // The bytes run from 1 to 64, so none of them equals the erased value 0xFF and a burn can be
  // told from an erase at every position.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
  std::vector<uint8_t> back(64);
  uint8_t outside[64] = {};

  // The blocks adjoin in memory, so a range across a border covers valid image bytes and is
  // refused only because it leaves its block. Starting at kBlock - 64, 64 bytes just fit; starting
  // at kBlock - 63, the last one belongs to the next block.
  struct Case {
    const char *what;
    uint8_t *address;
    int length;
    bool inside;
  } cases[] = {
      {"start of the first block", app, 64, true},
      {"ends at the end of the first block", app + kBlock - 64, 64, true},
      {"one byte past the first block", app + kBlock - 63, 64, false},
      {"spans both blocks", app + kBlock - 32, 64, false},
      {"spans the quick block and the first", app - 32, 64, false},
      {"start of the second block", ad, 64, true},
      {"ends at the end of the second block", ad + kBlock - 64, 64, true},
      {"ends at the end of the image", end - 64, 64, true},
      {"one byte past the image", end - 63, 64, false},
      {"after the image", end, 1, false},
      {"before the image", base(0) - 1, 1, false},
      {"foreign memory", outside, 16, false},
      {"negative length", app, -1, false},
      {"null address", nullptr, 4, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto appBefore = readFile(file("appmgr"));
    const auto adBefore = readFile(file("default-ad"));
    const int n = c.length < 0 ? 0 : c.length;
    if (c.inside) {
      // The calls report differently: burn and read return the number of bytes, or -1 when
      // refused, while erase returns 1, or 0 when refused.
      EXPECT_EQ(tavrix_porting_nvram_burn(c.address, data.data(), c.length, 0), c.length);
      EXPECT_EQ(tavrix_porting_nvram_read(c.address, back.data(), c.length), c.length);
      EXPECT_TRUE(std::equal(back.begin(), back.begin() + n, data.begin()));
      // Besides testing the call, this puts the range back to 0xFF. The count over the whole image
      // after the loop depends on every accepted case cleaning up in this way.
      EXPECT_EQ(tavrix_porting_nvram_erase(c.address, c.length), 1);
      EXPECT_EQ(tavrix_porting_nvram_read(c.address, back.data(), c.length), c.length);
      EXPECT_EQ(std::count(back.begin(), back.begin() + n, 0xFF), n);
    } else {
      EXPECT_EQ(tavrix_porting_nvram_burn(c.address, data.data(), c.length, 0), -1);
      EXPECT_EQ(tavrix_porting_nvram_read(c.address, back.data(), c.length), -1);
      EXPECT_EQ(tavrix_porting_nvram_erase(c.address, c.length), 0);
      EXPECT_EQ(readFile(file("appmgr")), appBefore) << "a refused call changes nothing";
      EXPECT_EQ(readFile(file("default-ad")), adBefore);
    }
  }
  // One count covers both blocks because kind 21 starts where kind 4 ends. It checks the image in
  // memory; the comparisons in the loop checked only the files.
  EXPECT_EQ(std::count(app, app + 2 * kBlock, 0xFF), 2 * kBlock) << "the refused burns left the image erased";
  EXPECT_EQ(std::count(base(3), base(3) + kQuick, 0xFF), kQuick) << "and the block before them";
  EXPECT_EQ(tavrix_porting_nvram_status(app, 0), 1);
}

TEST_F(NvramTest, BurnsReachTheFilesAndSurviveAReopen) {
  open();
  const std::string text = "stored across a restart";
  ASSERT_EQ(tavrix_porting_nvram_burn(base(21) + 1000, text.data(), static_cast<int>(text.size()), 1),
            static_cast<int>(text.size()));
  // The file is read while the image is still open, so the burn has to reach the disk before it
  // returns, not at close. An offset in the block is the same offset in its file.
  auto bytes = readFile(file("default-ad"));
  ASSERT_EQ(bytes.size(), static_cast<size_t>(kBlock));
  EXPECT_EQ(std::string(bytes.begin() + 1000, bytes.begin() + 1000 + text.size()), text);
  EXPECT_EQ(readFile(file("appmgr")), std::vector<uint8_t>(kBlock, 0xFF)) << "the other block is untouched";

  open();
  std::string back(text.size(), '\0');
  ASSERT_EQ(tavrix_porting_nvram_read(base(21) + 1000, back.data(), static_cast<int>(back.size())),
            static_cast<int>(back.size()));
  EXPECT_EQ(back, text);

  // Erasing part of the block rewrites the file too.
  ASSERT_EQ(tavrix_porting_nvram_erase(base(21) + 1000, 4), 1);
  bytes = readFile(file("default-ad"));
  EXPECT_EQ(std::string(bytes.begin() + 1000, bytes.begin() + 1004), "\xFF\xFF\xFF\xFF");
  // Only "stor" is erased; the other 19 characters, from "ed across" on, must survive the rewrite
  // of the file.
  EXPECT_EQ(std::string(bytes.begin() + 1004, bytes.begin() + 1000 + text.size()), text.substr(4));
}

TEST_F(NvramTest, AFileOfTheWrongLengthIsIgnoredUntilTheFirstWrite) {
  fs::create_directories(root_ / "NVRAM");
  std::ofstream(file("appmgr"), std::ios::binary) << std::string(100, 'A');
  open();
  uint8_t first[16];
  ASSERT_EQ(tavrix_porting_nvram_read(base(4), first, sizeof first), 16);
  EXPECT_EQ(std::count(first, first + 16, 0xFF), 16) << "the block stays erased";
  EXPECT_EQ(fs::file_size(file("appmgr")), 100u) << "the file is kept as it is";

  const uint8_t one = 0x42;
  // A single byte is enough to write the whole block out. Byte 0 then reads 0xFF instead of the
  // old 'A', so nothing of the 100-byte file is merged in.
  ASSERT_EQ(tavrix_porting_nvram_burn(base(4) + 5, &one, 1, 0), 1);
  const auto bytes = readFile(file("appmgr"));
  ASSERT_EQ(bytes.size(), static_cast<size_t>(kBlock)) << "the first burn replaces the file";
  EXPECT_EQ(bytes[5], 0x42);
  EXPECT_EQ(bytes[0], 0xFF);
}

// A child burns the whole block in a loop, alternating two patterns, and is killed at some
// point of a burn: the file afterwards holds one whole pattern, never a mix or a short file.
TEST_F(NvramTest, AKillDuringABurnLeavesTheOldOrTheNewBlock) {
  open();
  struct Target {
    int kind;
    const char *name;
    int size;
  } targets[] = {{4, "appmgr", kBlock}, {3, "quick", kQuick}};
  for (const Target &t : targets) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(std::string(t.name) + " round " + std::to_string(round));
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // The child inherits the parent's open image through fork, so it closes that and opens its
        // own. It leaves this branch only by _exit or by the signal, and so never runs the rest of
        // the test or the parent's cleanup.
        WbxNvram_close();
        WbxNvram_instanceAt(root_.c_str());
        void *b = nullptr;
        int sections = 0, size = 0;
        if (tavrix_porting_nvram_info(&b, &sections, &size, t.kind) != 0) _exit(2);
        std::vector<uint8_t> patterns[2] = {std::vector<uint8_t>(t.size, 0x11), std::vector<uint8_t>(t.size, 0x22)};
        for (unsigned i = 0;; ++i) tavrix_porting_nvram_burn(b, patterns[i & 1].data(), t.size, 0);
      }
      // Let it get going: wait until its burns reach the file, then a little more.
      const auto limit = std::chrono::steady_clock::now() + 20s;
      while (std::chrono::steady_clock::now() < limit) {
        const auto bytes = readFile(file(t.name));
        if (!bytes.empty() && bytes[0] != 0xFF) break;
        std::this_thread::sleep_for(5ms);
      }
      // The pauses are 7, 20, 33 and 46 ms, so that the kills do not all fall at the same distance
      // from the wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(7 + 13 * round));
      ASSERT_EQ(kill(child, SIGKILL), 0);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      // A child that gave up with _exit(2) is caught here: kill still succeeds on a child that has
      // not been waited for, but its status then says exited, not signalled.
      ASSERT_TRUE(WIFSIGNALED(status)) << "the child burnt until it was killed";

      const auto bytes = readFile(file(t.name));
      ASSERT_EQ(bytes.size(), static_cast<size_t>(t.size));
      EXPECT_TRUE(bytes[0] == 0x11 || bytes[0] == 0x22);
      EXPECT_EQ(std::count(bytes.begin(), bytes.end(), bytes[0]), t.size) << "a torn block file";

      // The next start reads that whole block and drops what the kill left behind.
      open();
      // The parent's image dates from before the child's burns, so only the address and contents
      // after the reopen say anything about the file.
      uint8_t *block = base(t.kind);
      EXPECT_EQ(std::count(block, block + t.size, bytes[0]), t.size);
      EXPECT_FALSE(fs::exists(root_ / "NVRAM" / (std::string(t.name) + ".dat.tmp")));
    }
  }
}

// A burn or erase whose file cannot be written fails, and neither the file nor the block
// changes. The folder is made read-only; a child that is not the superuser does the writes (the
// superuser may write into a read-only folder).
TEST_F(NvramTest, WritesIntoAReadOnlyFolderFailAndKeepTheOldContents) {
  open();
  const std::string old = "the previous contents";
  ASSERT_EQ(tavrix_porting_nvram_burn(base(4), old.data(), static_cast<int>(old.size()), 0),
            static_cast<int>(old.size()));
  const auto before = readFile(file("appmgr"));
  // Everyone gets read and search rights on the outer folder, since a child with another user id
  // has to pass through it. The folder inside loses write permission even for its owner.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(root_ / "NVRAM", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // All three user ids are given up together, so no saved id keeps superuser rights. Exit code
    // 10 separates a failed switch from the codes of the checks below.
    if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(10);
    // The image was opened before the fork, so the child works on its own copy of that state and
    // can check that a failed write also leaves the block in memory unchanged.
    uint8_t *b = base(4);
    const std::string fresh = "new contents that cannot be kept";
    if (tavrix_porting_nvram_burn(b, fresh.data(), static_cast<int>(fresh.size()), 0) != -1) _exit(1);
    if (tavrix_porting_nvram_erase(b, 8) != 0) _exit(2);
    std::string back(old.size(), '\0');
    if (tavrix_porting_nvram_read(b, back.data(), static_cast<int>(back.size())) != static_cast<int>(back.size())) _exit(3);
    _exit(back == old ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Write permission comes back before the status is checked, so a failing assertion does not
  // leave a folder that cannot be emptied.
  fs::permissions(root_ / "NVRAM", fs::perms::owner_all, fs::perm_options::add);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: burn answered success, 2: erase answered success, 4: the block changed";
  EXPECT_EQ(readFile(file("appmgr")), before);
  EXPECT_FALSE(fs::exists(root_ / "NVRAM" / "appmgr.dat.tmp"));
}

}  // namespace
