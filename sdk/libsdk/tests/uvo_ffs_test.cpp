// The block flash file system over regions in memory, in RAM mode and in flash mode: format,
// block boundaries, truncation, the seek gap and the error results, paths and directories,
// the stored check value, directory continuation blocks, the cache limit, allocation order,
// stale handles, and moves onto an existing name.
#include "ffs_test_region.h"
#include "libsdk_test_env.h"
#include "sdk_digest.h"
#include "uvo_ffs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using ffstest::Region;

// Fills a string from a linear congruential generator in wrapping 32-bit unsigned arithmetic,
// taking bits 16 to 23 of each state. The same size and seed give the same bytes, so a test can
// call it again for its expected data. A shorter string is a prefix of a longer one with the same
// seed.
std::string pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto &c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// Owns one memory region and the file system mounted on it. The helpers work on fs_, so a test can
// swap that pointer to aim put, get and list at another instance.
class FfsTest : public libsdktest::TempDirTest {
 protected:
  void TearDown() override {
    // The file system goes first, while the region it works on is still current and allocated. The
    // base class cleans up last.
    unmount();
    ffstest::current() = nullptr;
    TempDirTest::TearDown();
  }
  // A region of `sections` x 64 KiB, erased (0xFF) unless told otherwise, mounted.
  UvoFFS *start(bool ram, int sections = 8, uint8_t fill = 0xFF) {
    // Assigning here destroys any earlier region, so a test that calls start() again has to
    // unmount() first, as the blank region test does.
    region_ = std::make_unique<Region>(sections, 65536, ram ? 1 : 0, fill);
    // mount() takes no arguments; the region it should work on has to be made current beforehand.
    ffstest::current() = region_.get();
    fs_ = ffstest::mount();
    return fs_;
  }
  void unmount() {
    UvoFFS_delete(fs_);
    // Cleared so that TearDown, which unmounts again, does not delete the same instance twice.
    fs_ = nullptr;
  }
  // Only the UvoFFS instance is replaced. The region and its bytes stay, so the new mount sees
  // what the old one left behind.
  void remount() {
    unmount();
    fs_ = ffstest::mount();
  }
  UvoFFSStats stats() {
    UvoFFSStats s;
    UvoFFS_stats(fs_, &s);
    return s;
  }
  // Returns the byte count of the write, or the negative result of whichever of open and write
  // failed, so one comparison checks both. The result of the close is not reported.
  int put(const char *path, const std::string &data, const char *mode = "w") {
    const int h = UvoFFS_openFile(fs_, path, mode);
    if (h <= 0) return h;
    const int n = UvoFFS_writeFile(fs_, h, data.data(), static_cast<int>(data.size()));
    UvoFFS_closeFile(fs_, h);
    return n;
  }
  // A failed open comes back as its code in angle brackets, for example "<-2>" for a missing file,
  // which shows up in the message of a failed comparison. A failed read gives an empty string, the
  // same as an empty file.
  std::string get(const char *path) {
    const int h = UvoFFS_openFile(fs_, path, "r");
    if (h <= 0) return "<" + std::to_string(h) + ">";
    // The 16 spare bytes let a read that runs past the reported size show up as extra data instead
    // of being cut off by the buffer.
    std::string out(static_cast<size_t>(UvoFFS_getFileSize(fs_, h)) + 16, '\0');
    const int n = UvoFFS_readFile(fs_, h, out.data(), static_cast<int>(out.size()));
    UvoFFS_closeFile(fs_, h);
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
  }
  // Gives the entries in directory order, with "d:" or "f:" in front of the name. A directory that
  // cannot be opened gives an empty list, just like one without entries.
  std::vector<std::string> list(const char *dir) {
    std::vector<std::string> names;
    const int h = UvoFFS_openDir(fs_, dir);
    if (h <= 0) return names;
    UvoFFSDirEntry e;
    while (UvoFFS_readDir(fs_, h, &e) == 1) names.push_back(std::string(e.type == 1 ? "d:" : "f:") + e.name);
    UvoFFS_closeDir(fs_, h);
    return names;
  }

  // Has to outlive fs_, which works on its bytes.
  std::unique_ptr<Region> region_;
  UvoFFS *fs_ = nullptr;
};

// Runs each of its tests twice, with true for RAM mode and false for flash mode. Where the modes
// differ, the test asks ram().
class FfsModesTest : public FfsTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool ram() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Modes, FfsModesTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Ram" : "Flash"; });

TEST_P(FfsModesTest, BlankRegionsAreFormattedWithTheRootInBlockZero) {
  // Both fills have to count as blank: all zeros and the erased state of flash.
  for (uint8_t fill : {uint8_t{0}, uint8_t{0xFF}}) {
    SCOPED_TRACE(fill);
    unmount();
    ASSERT_NE(start(ram(), 8, fill), nullptr);
    EXPECT_EQ(stats().ramMode, ram() ? 1 : 0);
    const uint8_t *root = UvoFFS_getBlock(fs_, 0);
    EXPECT_EQ(root[0], 1);
    EXPECT_EQ(root[1], '/');
    EXPECT_EQ(root[2], 0);
    EXPECT_EQ(stats().usedBlocks, 1);
    EXPECT_EQ(UvoFFS_totalSpace(fs_), 8 * 65536);
    // 8 sections of 65536 bytes are 1024 blocks of 512. The root takes one, which leaves 1023 *
    // 512 = 523776 bytes.
    EXPECT_EQ(UvoFFS_freeSpace(fs_), (1024 - 1) * 512);
  }
  ASSERT_EQ(put("kept", "data"), 4);
  remount();
  // A RAM file system always starts empty; a flash one finds its files again.
  EXPECT_EQ(UvoFFS_fileExist(fs_, "kept"), ram() ? 0 : 1);
  // After the remount, flash mode holds the root and the one block of "kept", RAM mode just a
  // fresh root.
  EXPECT_EQ(stats().usedBlocks, ram() ? 1 : 2);
  EXPECT_EQ(UvoFFS_check(fs_), 0);
}

TEST_P(FfsModesTest, DataFillsTheFirstBlockThenDataBlocks) {
  start(ram());
  // A file's first block holds 454 bytes of data and each later one 506. So 455 bytes need 2
  // blocks, 960 still fit in 2 and 961 need 3. For 100000 bytes the remaining 99546 round up to
  // 197 data blocks, 198 with the first.
  struct Case {
    size_t size;
    int blocks;  // of the file
  } cases[] = {{0, 1}, {454, 1}, {455, 2}, {454 + 506, 2}, {454 + 506 + 1, 3}, {100000, 1 + (100000 - 454 + 505) / 506}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    const std::string data = pattern(c.size, static_cast<unsigned>(c.size));
    ASSERT_EQ(put("f.bin", data), static_cast<int>(c.size));
    // The added 1 is the root directory, the sole other block in use. Removing the file at the end
    // of each round brings the count back to it.
    EXPECT_EQ(stats().usedBlocks, 1 + c.blocks);
    EXPECT_EQ(get("f.bin"), data);
    ASSERT_EQ(UvoFFS_removeFile(fs_, "f.bin"), 1);
    EXPECT_EQ(stats().usedBlocks, 1);
  }
  // Written in small pieces across the boundaries, read back in other pieces.
  const std::string data = pattern(3000, 7);
  const int h = UvoFFS_openFile(fs_, "pieces", "w");
  // Pieces of 37 bytes do not line up with the block limits at 454 and 960, so some writes
  // straddle two blocks. The last of the 82 pieces has 3 bytes, since 81 * 37 = 2997.
  for (size_t at = 0; at < data.size(); at += 37)
    ASSERT_EQ(UvoFFS_writeFile(fs_, h, data.data() + at, static_cast<int>(std::min<size_t>(37, data.size() - at))),
              static_cast<int>(std::min<size_t>(37, data.size() - at)));
  UvoFFS_closeFile(fs_, h);
  const int r = UvoFFS_openFile(fs_, "pieces", "r");
  std::string back;
  char buf[101];
  int n;
  while ((n = UvoFFS_readFile(fs_, r, buf, sizeof buf)) > 0) back.append(buf, static_cast<size_t>(n));
  UvoFFS_closeFile(fs_, r);
  EXPECT_EQ(back, data);
}

TEST_P(FfsModesTest, RewritingWithWFreesTheOldDataBlocksAtClose) {
  start(ram());
  ASSERT_EQ(put("f", pattern(1000, 1)), 1000);
  // 1000 bytes are 454 in the first block and 546 in two data blocks, so 3 blocks beside the root.
  EXPECT_EQ(stats().usedBlocks, 1 + 3);
  const int h = UvoFFS_openFile(fs_, "f", "w");
  ASSERT_GT(h, 0);
  ASSERT_EQ(UvoFFS_writeFile(fs_, h, "0123456789", 10), 10);
  EXPECT_EQ(UvoFFS_getFileSize(fs_, h), 10);
  EXPECT_EQ(stats().usedBlocks, 1 + 3 + 1) << "the old version lives until the close, beside the new first block";
  UvoFFS_closeFile(fs_, h);
  EXPECT_EQ(stats().usedBlocks, 1 + 1);
  EXPECT_EQ(get("f"), "0123456789");

  // A rewrite longer than the first block, then an append.
  ASSERT_EQ(put("g", pattern(2000, 2)), 2000);
  // 2000 bytes take 5 blocks and 700 take 2, so the rewrite shrinks the file but still ends in a
  // data block. The append then has to continue 246 bytes into that block.
  const std::string shorter = pattern(700, 3);
  ASSERT_EQ(put("g", shorter), 700);
  EXPECT_EQ(get("g"), shorter);
  ASSERT_EQ(put("g", "tail", "a"), 4);
  EXPECT_EQ(get("g"), shorter + "tail");
  EXPECT_EQ(UvoFFS_check(fs_), 0);
}

// A rewrite ("w") or an append ("a") is a new version beside the old one until its close:
// readers see the old version, the check counts the new blocks, and the close switches to
// the new version with the stored check value carried over, frees the old blocks and (in
// flash mode) has written the new version to flash, so a mount of the flash as it is then,
// without an unmount, reads it.
TEST_P(FfsModesTest, ARewriteOrAnAppendIsSwitchedInByItsClose) {
  start(ram());
  // The sizes cover one block staying one block, growth, shrinking to a single block, and appends
  // that stay in the first block, leave it, or start in a later one.
  struct Case {
    const char *mode;
    size_t oldSize, newSize;
  } cases[] = {{"w", 100, 40}, {"w", 1500, 2500}, {"w", 2500, 300}, {"a", 100, 40}, {"a", 100, 900}, {"a", 1500, 1200}};
  // Blocks a file of this size takes: 454 bytes in the first, then 506 each, rounded up. For
  // example 1500 gives 1 + 3 and 2700 gives 1 + 5.
  auto blocksOf = [](size_t size) { return size <= 454 ? 1 : 1 + static_cast<int>((size - 454 + 505) / 506); };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.oldSize) + " -> " + std::to_string(c.newSize));
    const std::string old = pattern(c.oldSize, 7), added = pattern(c.newSize, 8);
    const std::string want = std::string(c.mode) == "w" ? added : old + added;
    ASSERT_EQ(put("v", old), static_cast<int>(old.size()));
    // The check value is set through a handle opened for reading; unlike a data write, this does
    // not need a writing mode.
    int h = UvoFFS_openFile(fs_, "v", "r");
    UvoFFS_setFileCRC32(fs_, h, 0xC0FFEEu);
    UvoFFS_closeFile(fs_, h);
    const int usedBefore = stats().usedBlocks;

    // Opened before the writer, so this handle is bound to the old version. It is used again after
    // the close to show that it went stale.
    const int reader = UvoFFS_openFile(fs_, "v", "r");
    h = UvoFFS_openFile(fs_, "v", c.mode);
    ASSERT_GT(h, 0);
    ASSERT_EQ(UvoFFS_writeFile(fs_, h, added.data(), static_cast<int>(added.size())), static_cast<int>(added.size()));
    EXPECT_EQ(UvoFFS_getFileSize(fs_, h), static_cast<int>(want.size())) << "the writer sees its version";
    EXPECT_EQ(UvoFFS_getFileCRC32(fs_, h, 1), 0xC0FFEEu);
    // get() opens the file anew while the writer is still open, so even a later open finds the old
    // version.
    EXPECT_EQ(get("v"), old) << "a reader sees the old version until the close";
    EXPECT_EQ(UvoFFS_check(fs_), 0) << "the new blocks are counted";
    UvoFFS_closeFile(fs_, h);

    EXPECT_EQ(get("v"), want);
    char byte;
    EXPECT_EQ(UvoFFS_readFile(fs_, reader, &byte, 1), -8) << "a reader of the old blocks is stale";
    UvoFFS_closeFile(fs_, reader);
    h = UvoFFS_openFile(fs_, "v", "r");
    EXPECT_EQ(UvoFFS_getFileCRC32(fs_, h, 1), 0xC0FFEEu) << "the stored check value is carried over";
    UvoFFS_closeFile(fs_, h);
    // Counted from usedBefore, taken after the old version was written, so what the previous case
    // left under "v" does not matter. Appending 1200 bytes to 1500 goes from 4 blocks to 6.
    EXPECT_EQ(stats().usedBlocks, usedBefore - blocksOf(c.oldSize) + blocksOf(want.size()));
    EXPECT_EQ(UvoFFS_check(fs_), 0);
    if (!ram()) {
      // The flash as the close left it, mounted beside the running instance.
      Region copy(8, 65536, 0);
      // Taken while fs_ is still mounted, so anything not yet written to the region by the close
      // would be missing from the copy and the read below would fail.
      copy.bytes = region_->bytes;
      ffstest::current() = &copy;
      UvoFFS *other = ffstest::mount();
      // get() reads through fs_, so the second instance takes its place for one call. It is
      // swapped back before the delete, which must hit the second instance and not the fixture's.
      std::swap(other, fs_);
      EXPECT_EQ(get("v"), want);
      std::swap(other, fs_);
      UvoFFS_delete(other);
      // The copy is destroyed at the end of this block, so current() must stop pointing to it
      // before then.
      ffstest::current() = region_.get();
    }
  }
}

// What happens to a file while a new version of it is being written: a rename is kept by
// the close, a removal drops the new version with the file.
TEST_P(FfsModesTest, ARenameOrARemovalDuringARewrite) {
  start(ram());
  const int usedEmpty = stats().usedBlocks;
  ASSERT_EQ(put("a", pattern(1200, 1)), 1200);
  int h = UvoFFS_openFile(fs_, "a", "w");
  ASSERT_EQ(UvoFFS_writeFile(fs_, h, "new", 3), 3);
  // The writer was opened under the name "a". Its close has to switch the new version in under "b"
  // and must not bring "a" back.
  ASSERT_EQ(UvoFFS_renameFile(fs_, "a", "b"), 0);
  UvoFFS_closeFile(fs_, h);
  EXPECT_EQ(get("b"), "new");
  EXPECT_EQ(UvoFFS_fileExist(fs_, "a"), 0);

  h = UvoFFS_openFile(fs_, "b", "a");
  ASSERT_EQ(UvoFFS_writeFile(fs_, h, pattern(2000, 2).data(), 2000), 2000);
  ASSERT_EQ(UvoFFS_removeFile(fs_, "b"), 1);
  EXPECT_EQ(UvoFFS_writeFile(fs_, h, "x", 1), -8);
  // The handle is stale, but it still has to be closed. That must release its slot without putting
  // the new version in place of the removed file.
  UvoFFS_closeFile(fs_, h);
  EXPECT_EQ(UvoFFS_fileExist(fs_, "b"), 0);
  EXPECT_EQ(stats().usedBlocks, usedEmpty) << "the new version's blocks are free again";
  EXPECT_EQ(UvoFFS_check(fs_), 0);
}

TEST_P(FfsModesTest, SeekingPastTheEndLeavesAGapOfZeros) {
  start(ram());
  ASSERT_EQ(put("ten", "0123456789"), 10);
  int h = UvoFFS_openFile(fs_, "ten", "a");
  // Seeking past the end succeeds and moves the position, but the file grows only with the next
  // write. Here 10 old bytes, 100 zeros and the "X" make 111.
  EXPECT_EQ(UvoFFS_seekFile(fs_, h, 110, 0), 0);
  EXPECT_EQ(UvoFFS_tellFile(fs_, h), 110);
  char c;
  EXPECT_EQ(UvoFFS_readFile(fs_, h, &c, 1), 0) << "nothing is read while the gap is pending";
  EXPECT_EQ(UvoFFS_writeFile(fs_, h, "X", 1), 1);
  EXPECT_EQ(UvoFFS_getFileSize(fs_, h), 111);
  UvoFFS_closeFile(fs_, h);
  EXPECT_EQ(get("ten"), "0123456789" + std::string(100, '\0') + "X");

  // A gap across several blocks, moved with origin 1.
  ASSERT_EQ(put("gap", "ab"), 2);
  h = UvoFFS_openFile(fs_, "gap", "a");
  // Origin 2 counts from the end, so 2 + 1000 = 1002. The next seek with origin 1 starts from that
  // pending position and reaches 1202, and the write makes the file 1203 bytes, or 3 blocks.
  EXPECT_EQ(UvoFFS_seekFile(fs_, h, 1000, 2), 0);
  EXPECT_EQ(UvoFFS_seekFile(fs_, h, 200, 1), 0);
  EXPECT_EQ(UvoFFS_tellFile(fs_, h), 1202);
  EXPECT_EQ(UvoFFS_writeFile(fs_, h, "Z", 1), 1);
  UvoFFS_closeFile(fs_, h);
  EXPECT_EQ(get("gap"), "ab" + std::string(1200, '\0') + "Z");
}

TEST_P(FfsModesTest, BadArgumentsGetTheirErrorResultsAndChangeNothing) {
  start(ram());
  ASSERT_EQ(put("abc", "abc"), 3);
  ASSERT_EQ(put("big", pattern(2000, 4)), 2000);
  const int used = stats().usedBlocks;

  int h = UvoFFS_openFile(fs_, "abc", "r");
  // Two bytes before the start of a three-byte file. The code depends on the origin: -9 from the
  // end, -6 for a negative absolute position, and -2 for an unknown origin.
  EXPECT_EQ(UvoFFS_seekFile(fs_, h, -5, 2), -9);
  EXPECT_EQ(UvoFFS_tellFile(fs_, h), 0);
  EXPECT_EQ(UvoFFS_seekFile(fs_, h, -1, 0), -6);
  EXPECT_EQ(UvoFFS_seekFile(fs_, h, 1, 7), -2);
  EXPECT_EQ(UvoFFS_seekFile(fs_, h, 2, 0), 0);
  // From position 2 this would land on -1. The seek fails and the position is put back to 0 rather
  // than left at 2; the handle stays usable, as the next call shows.
  EXPECT_EQ(UvoFFS_seekFile(fs_, h, -3, 1), -8) << "back past the start from the first block";
  EXPECT_EQ(UvoFFS_tellFile(fs_, h), 0);
  EXPECT_EQ(UvoFFS_writeFile(fs_, h, "x", 1), -11) << "opened for reading";
  UvoFFS_closeFile(fs_, h);

  h = UvoFFS_openFile(fs_, "big", "r");
  EXPECT_EQ(UvoFFS_seekFile(fs_, h, 1500, 0), 0);
  // Position 1500 lies in the third data block and 500 in the first, 46 bytes into it, so this
  // seek has to walk back across blocks. The read then checks that it found the right bytes.
  EXPECT_EQ(UvoFFS_seekFile(fs_, h, -1000, 1), 0);
  EXPECT_EQ(UvoFFS_tellFile(fs_, h), 500);
  char buf[4];
  EXPECT_EQ(UvoFFS_readFile(fs_, h, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), pattern(2000, 4).substr(500, 4));
  // The position is 504 after the read, already past the 454 bytes of the first block. The failed
  // seek leaves it at 0 here too.
  EXPECT_EQ(UvoFFS_seekFile(fs_, h, -3000, 1), -9) << "back past the start from a later block";
  EXPECT_EQ(UvoFFS_tellFile(fs_, h), 0);
  UvoFFS_closeFile(fs_, h);

  const std::string longName(256, 'n');
  // The same overlong name gives -3 as a directory and -2 as the file name. Both are tried with
  // "w", and the listing at the end of the test shows that nothing was created.
  struct Open {
    const char *what;
    std::string path;
    const char *mode;
    int result;
  } opens[] = {
      {"missing for reading", "nothing", "r", -2},
      {"unknown mode", "abc", "x", -10},
      {"no name", "", "r", -2},
      {"component of 256", longName + "/f", "w", -3},
      {"name of 256", longName, "w", -2},
  };
  for (const Open &o : opens) {
    SCOPED_TRACE(o.what);
    EXPECT_EQ(UvoFFS_openFile(fs_, o.path.c_str(), o.mode), o.result);
  }
  EXPECT_EQ(UvoFFS_openFile(fs_, nullptr, "r"), -2);
  EXPECT_EQ(UvoFFS_openFile(fs_, "abc", nullptr), -2);
  // No handle is open at this point, so each of these numbers has to be refused, whether or not it
  // lies within the table's range.
  for (int bad : {0, -1, 33, 5}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(UvoFFS_readFile(fs_, bad, buf, 1), -8);
    EXPECT_EQ(UvoFFS_writeFile(fs_, bad, buf, 1), -8);
    EXPECT_EQ(UvoFFS_seekFile(fs_, bad, 0, 0), -8);
    EXPECT_EQ(UvoFFS_tellFile(fs_, bad), -8);
    EXPECT_EQ(UvoFFS_closeFile(fs_, bad), -8);
    // The null entry pointer does no harm here because the handle is refused first.
    EXPECT_EQ(UvoFFS_readDir(fs_, bad, nullptr), -8);
  }
  EXPECT_EQ(UvoFFS_fileExist(fs_, nullptr), 0);
  EXPECT_EQ(UvoFFS_removeFile(fs_, nullptr), 0);
  EXPECT_EQ(UvoFFS_makePath(fs_, nullptr, (longName + "/x").c_str()), -1);
  EXPECT_EQ(UvoFFS_accessFile(fs_), -1);

  // Every slot taken: -1 for an open, not-found answers for the calls that need a slot.
  std::vector<int> handles;
  for (int i = 0; i < UVO_FFS_HANDLES; ++i) handles.push_back(UvoFFS_openFile(fs_, "abc", "r"));
  // Handles count from 1, so the last one equals the size of the table and 0 is never a valid
  // handle.
  EXPECT_EQ(handles.back(), UVO_FFS_HANDLES);
  EXPECT_EQ(UvoFFS_openFile(fs_, "abc", "r"), -1);
  // The file is there, but the lookup needs a free slot, so 0 from fileExist does not prove that a
  // file is missing.
  EXPECT_EQ(UvoFFS_fileExist(fs_, "abc"), 0);
  EXPECT_EQ(UvoFFS_moveFile(fs_, "abc", "def"), -1);
  EXPECT_EQ(UvoFFS_renameFile(fs_, "abc", "def"), -1);
  for (int x : handles) UvoFFS_closeFile(fs_, x);
  EXPECT_EQ(stats().openHandles, 0);

  // None of the failed calls above may have taken a block or left a directory entry behind.
  EXPECT_EQ(stats().usedBlocks, used);
  EXPECT_EQ(get("abc"), "abc");
  EXPECT_EQ(list("/"), (std::vector<std::string>{"f:abc", "f:big"}));
}

TEST_P(FfsModesTest, PathsAndDirectories) {
  start(ram());
  // Opening with "w" makes the missing directories a and a/b on the way.
  ASSERT_EQ(put("a/b/c.txt", "deep"), 4);
  EXPECT_EQ(UvoFFS_dirExist(fs_, "a"), 1);
  EXPECT_EQ(UvoFFS_dirExist(fs_, "/A/b/"), 1) << "directory names ignore case";
  EXPECT_EQ(get("/a/B/C.TXT"), "deep");
  EXPECT_EQ(list("/a"), (std::vector<std::string>{"d:b"}));

  ASSERT_EQ(put("site/index.htm", "<html>"), 6);
  // A path that ends in a slash opens the index.htm of that directory.
  EXPECT_EQ(get("site/"), "<html>");

  // A move of the only file of x to the root removes x; the root stays whatever happens.
  ASSERT_EQ(put("x/only", "1"), 1);
  EXPECT_EQ(UvoFFS_moveFile(fs_, "x/only", "/only"), 0);
  EXPECT_EQ(UvoFFS_dirExist(fs_, "x"), 0);
  EXPECT_EQ(get("only"), "1");
  EXPECT_EQ(UvoFFS_moveFile(fs_, "/only", "/moved"), 0);
  EXPECT_EQ(get("moved"), "1");
  EXPECT_EQ(UvoFFS_dirExist(fs_, "/"), 1);
  // A move into a directory that does not exist yet makes it.
  EXPECT_EQ(UvoFFS_moveFile(fs_, "moved", "/new/dir/m2"), 0);
  EXPECT_EQ(get("new/dir/m2"), "1");

  // The new name has to be a plain, non-empty name: rename stays within the directory and does not
  // take a path. A missing source gives the same -6.
  EXPECT_EQ(UvoFFS_renameFile(fs_, "a/b/c.txt", "d/e"), -6);
  EXPECT_EQ(UvoFFS_renameFile(fs_, "a/b/c.txt", ""), -6);
  EXPECT_EQ(UvoFFS_renameFile(fs_, "a/b/missing", "z"), -6);
  EXPECT_EQ(get("a/b/c.txt"), "deep");
  EXPECT_EQ(UvoFFS_renameFile(fs_, "a/b/c.txt", "renamed.txt"), 0);
  EXPECT_EQ(get("a/b/renamed.txt"), "deep");

  // A name of 60 characters is kept as its first 46, and found again by the long name.
  const std::string sixty(60, 'q');
  ASSERT_EQ(put(sixty.c_str(), "long"), 4);
  // The second write must find the shortened entry by the full name. Otherwise the root would hold
  // two entries with the same 46 characters.
  ASSERT_EQ(put(sixty.c_str(), "again"), 5);
  EXPECT_EQ(get(sixty.substr(0, 46).c_str()), "again");
  EXPECT_EQ(list("/").size(), 4u) << "a, site, new and the long name once";

  // Directories: made, moved, removed.
  EXPECT_EQ(UvoFFS_openDir(fs_, "nowhere"), 0);
  EXPECT_EQ(UvoFFS_makePath(fs_, nullptr, "p/q/r"), 0);
  EXPECT_GE(UvoFFS_makeDir(fs_, nullptr, "p/q"), 0) << "an existing directory answers its index";
  EXPECT_EQ(UvoFFS_makeDir(fs_, nullptr, "m/n/o"), -1) << "only the last level is made";
  ASSERT_EQ(put("p/q/r/file", "in r"), 4);
  // Without regard to case the target is the source itself, which gives 1 and not the 0 of a real
  // move.
  EXPECT_EQ(UvoFFS_moveDir(fs_, "p/q", "/p/Q"), 1);
  EXPECT_EQ(UvoFFS_moveDir(fs_, "p", "p/q/r/inside"), -1) << "never into itself";
  EXPECT_EQ(UvoFFS_moveDir(fs_, "p/q", "t"), 0);
  EXPECT_EQ(get("t/r/file"), "in r");
  EXPECT_EQ(UvoFFS_dirExist(fs_, "p/q"), 0);
  const int before = stats().usedBlocks;
  EXPECT_EQ(list("t"), (std::vector<std::string>{"d:r"}));
  EXPECT_EQ(list("t/r"), (std::vector<std::string>{"f:file"}));
  EXPECT_EQ(UvoFFS_check(fs_), 0);
  EXPECT_EQ(UvoFFS_removeDir(fs_, "t"), 1);
  EXPECT_EQ(stats().usedBlocks, before - 3) << "t, r and the file";
  EXPECT_EQ(UvoFFS_removeDir(fs_, "t"), 0);
  // The root cannot be removed and gives -1, while a directory that does not exist gives 0.
  EXPECT_EQ(UvoFFS_removeDir(fs_, "/"), -1);
  EXPECT_EQ(UvoFFS_check(fs_), 0);
  if (!ram()) {
    remount();
    EXPECT_EQ(stats().errors, 0);
    EXPECT_EQ(get("new/dir/m2"), "1");
    EXPECT_EQ(get("a/b/renamed.txt"), "deep");
    // p has been empty since q was moved out, yet it stays. This differs from moveFile, which
    // removed x along with its last file.
    EXPECT_EQ(UvoFFS_dirExist(fs_, "p"), 1);
  }
}

TEST_P(FfsModesTest, TheStoredCheckValueIsKeptBesideTheComputedOne) {
  start(ram());
  ASSERT_EQ(put("c", ""), 0);
  int h = UvoFFS_openFile(fs_, "c", "a");
  EXPECT_EQ(UvoFFS_getFileCRC32(fs_, h, 0), 0xFFFFFFFFu) << "an empty file";
  UvoFFS_setFileCRC32(fs_, h, 0x12345678u);
  // Setting returns the value stored before, so this call also checks the one above it.
  EXPECT_EQ(UvoFFS_setFileCRC32(fs_, h, 0xCAFEF00Du), 0x12345678u);
  const std::string data = pattern(1500, 9);
  UvoFFS_writeFile(fs_, h, data.data(), static_cast<int>(data.size()));
  // A last argument of 0 computes the value over the file's contents and 1 returns the stored one.
  // The computed value follows the data just written, and the stored one is left alone.
  EXPECT_EQ(UvoFFS_getFileCRC32(fs_, h, 0), sdk_crc32_update(0, data.data(), static_cast<unsigned>(data.size())));
  UvoFFS_closeFile(fs_, h);
  if (!ram()) remount();
  h = UvoFFS_openFile(fs_, "c", "r");
  EXPECT_EQ(UvoFFS_getFileCRC32(fs_, h, 1), 0xCAFEF00Du);
  UvoFFS_closeFile(fs_, h);
  EXPECT_EQ(UvoFFS_getFileCRC32(fs_, h, 1), 0xFFFFFFFFu) << "closed handle";
}

TEST_P(FfsModesTest, The231stEntryGoesIntoAContinuationBlock) {
  start(ram());
  for (int i = 0; i < 231; ++i) ASSERT_EQ(put(("d/f" + std::to_string(i)).c_str(), std::to_string(i)), static_cast<int>(std::to_string(i).size()));
  // Bytes 52 and 53 of the root hold the block index of its first entry, low byte first. Directory
  // d is the sole entry, so this is its block.
  const int dir = UvoFFS_getBlock(fs_, 0)[52] | UvoFFS_getBlock(fs_, 0)[53] << 8;
  const uint8_t *d = UvoFFS_getBlock(fs_, dir);
  // Bytes 48 and 49 of a directory block link to its continuation. Zero can mean "none" because
  // block 0 is the root.
  const int cont = d[48] | d[49] << 8;
  ASSERT_NE(cont, 0);
  const uint8_t *c = UvoFFS_getBlock(fs_, cont);
  EXPECT_EQ(c[0] | c[1] << 8, dir) << "its previous field is the directory block";
  EXPECT_EQ(list("d").size(), 231u);
  EXPECT_EQ(UvoFFS_check(fs_), 0);
  if (!ram()) {
    remount();
    EXPECT_EQ(stats().errors, 0);
    EXPECT_EQ(get("d/f230"), "230");
    EXPECT_EQ(list("d").size(), 231u);
    // Its blocks are taken: new files do not land on them.
    const int used = stats().usedBlocks;
    ASSERT_EQ(put("d/f231", "231"), 3);
    // The continuation block still has room, so the new file costs just its own first block.
    EXPECT_EQ(stats().usedBlocks, used + 1);
    EXPECT_EQ(get("d/f230"), "230");
  }
  // Removing entries from the continuation and the directory block, then refilling.
  EXPECT_EQ(UvoFFS_removeFile(fs_, "d/f230"), 1);
  EXPECT_EQ(UvoFFS_removeFile(fs_, "d/f0"), 1);
  ASSERT_EQ(put("d/again", "x"), 1);
  EXPECT_EQ(get("d/again"), "x");
  EXPECT_EQ(UvoFFS_check(fs_), 0);
  const int used = stats().usedBlocks;
  EXPECT_EQ(UvoFFS_removeDir(fs_, "d"), 1);
  EXPECT_EQ(stats().usedBlocks, 1) << used << " blocks freed, continuation included";
}

TEST_P(FfsModesTest, AHandleOnARemovedFileIsStale) {
  start(ram());
  ASSERT_EQ(put("victim", pattern(2000, 1)), 2000);
  const int h = UvoFFS_openFile(fs_, "victim", "a");
  ASSERT_GT(h, 0);
  EXPECT_EQ(UvoFFS_removeFile(fs_, "victim"), 1);
  // Another file takes the freed blocks.
  const std::string other = pattern(2000, 2);
  ASSERT_EQ(put("other", other), 2000);
  char buf[8];
  EXPECT_EQ(UvoFFS_writeFile(fs_, h, "garbage", 7), -8);
  EXPECT_EQ(UvoFFS_readFile(fs_, h, buf, 8), -8);
  EXPECT_EQ(UvoFFS_seekFile(fs_, h, 0, 0), -8);
  EXPECT_EQ(UvoFFS_tellFile(fs_, h), -8);
  // A stale handle still closes with 0, which frees its slot. The second close finds the slot
  // unused and gives -8.
  EXPECT_EQ(UvoFFS_closeFile(fs_, h), 0);
  EXPECT_EQ(UvoFFS_closeFile(fs_, h), -8);
  EXPECT_EQ(get("other"), other);
  EXPECT_EQ(UvoFFS_check(fs_), 0);

  // A directory handle on a removed directory too.
  ASSERT_EQ(put("gone/f", "1"), 1);
  const int d = UvoFFS_openDir(fs_, "gone");
  ASSERT_GT(d, 0);
  EXPECT_EQ(UvoFFS_removeDir(fs_, "gone"), 1);
  UvoFFSDirEntry e;
  EXPECT_EQ(UvoFFS_readDir(fs_, d, &e), -8);
  EXPECT_EQ(UvoFFS_closeDir(fs_, d), 0);
}

TEST_P(FfsModesTest, AMoveOrRenameOntoAnExistingNameReplacesIt) {
  start(ram());
  const std::string moved = pattern(1200, 1);
  ASSERT_EQ(put("x", moved), 1200);
  ASSERT_EQ(put("d/y", pattern(3000, 2)), 3000);
  ASSERT_EQ(put("d/keep", "k"), 1);
  // The target exists as "y". The move replaces it without regard to case, and the entry takes the
  // new spelling "Y".
  ASSERT_EQ(UvoFFS_moveFile(fs_, "x", "/d/Y"), 0);
  EXPECT_EQ(list("d"), (std::vector<std::string>{"f:Y", "f:keep"}));
  EXPECT_EQ(get("d/y"), moved);
  EXPECT_EQ(UvoFFS_fileExist(fs_, "x"), 0);

  ASSERT_EQ(put("d/z", "zz"), 2);
  ASSERT_EQ(UvoFFS_renameFile(fs_, "d/z", "keep"), 0);
  EXPECT_EQ(list("d"), (std::vector<std::string>{"f:Y", "f:keep"}));
  EXPECT_EQ(get("d/keep"), "zz");
  EXPECT_EQ(UvoFFS_check(fs_), 0);
  // Directory, two files of 3 and 1 blocks, and the root.
  EXPECT_EQ(stats().usedBlocks, 1 + 1 + 3 + 1);
}

TEST_P(FfsModesTest, ADirectoryMovedOntoAnotherMergesWithIt) {
  start(ram());
  ASSERT_EQ(put("m1/a.txt", "new"), 3);
  ASSERT_EQ(put("m1/sub/x", "x1"), 2);
  ASSERT_EQ(put("m2/a.txt", pattern(2000, 5)), 2000);
  ASSERT_EQ(put("m2/b.txt", "b"), 1);
  ASSERT_EQ(put("m2/sub/y", "y"), 1);
  // a.txt exists on both sides and the moved one wins; sub exists on both sides and its files are
  // combined.
  EXPECT_EQ(UvoFFS_moveDir(fs_, "m1", "m2"), 0);
  EXPECT_EQ(UvoFFS_dirExist(fs_, "m1"), 0);
  const std::vector<std::string> top = list("m2");
  // Compared as sets because the order after a merge is not part of the check. A set would hide a
  // doubled entry, so the size is checked separately.
  EXPECT_EQ(std::set<std::string>(top.begin(), top.end()), (std::set<std::string>{"f:a.txt", "f:b.txt", "d:sub"}));
  EXPECT_EQ(top.size(), 3u);
  const std::vector<std::string> sub = list("m2/sub");
  EXPECT_EQ(std::set<std::string>(sub.begin(), sub.end()), (std::set<std::string>{"f:x", "f:y"}));
  EXPECT_EQ(get("m2/a.txt"), "new");
  EXPECT_EQ(UvoFFS_check(fs_), 0);
  EXPECT_EQ(stats().usedBlocks, 1 + 2 + 4) << "root, m2, sub and four one-block files";
  if (!ram()) {
    remount();
    EXPECT_EQ(stats().errors, 0);
    EXPECT_EQ(get("m2/sub/x"), "x1");
  }
  // The listing names every file once.
  char **names = nullptr;
  int count = 0;
  // The caller gets an array of separately allocated bare file names, without directories, and
  // frees each name and then the array with std::free.
  EXPECT_EQ(UvoFFS_list(fs_, &names, &count), 0);
  std::set<std::string> listed;
  for (int i = 0; i < count; ++i) {
    listed.insert(names[i]);
    std::free(names[i]);
  }
  std::free(names);
  EXPECT_EQ(listed, (std::set<std::string>{"a.txt", "b.txt", "x", "y"}));
  EXPECT_EQ(count, 4);
}

TEST_F(FfsTest, RamAllocationTakesTheNextFreeBlockAfterTheLastOne) {
  start(true);
  std::vector<int> got;
  for (int i = 0; i < 9; ++i) got.push_back(UvoFFS_allocBlock(fs_));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  UvoFFS_freeBlock(fs_, 5);
  // Block 5 is free again, but the search goes on from the last block handed out. It is reached
  // after block 1023, when the search wraps around.
  EXPECT_EQ(UvoFFS_allocBlock(fs_), 10);
  for (int i = 11; i < 1024; ++i) ASSERT_EQ(UvoFFS_allocBlock(fs_), i);
  EXPECT_EQ(UvoFFS_allocBlock(fs_), 5) << "then from the start";
  EXPECT_EQ(UvoFFS_allocBlock(fs_), -1);
  EXPECT_NE(libsdktest::LogCapture::all().find("[SDK][FFS] UvoFFS_allocBlock() FileSystem is full"), std::string::npos);
}

TEST_F(FfsTest, AFullFileSystemKeepsWhatWasWritten) {
  // One section is 128 blocks. Less the root and the file's first block, 126 data blocks remain,
  // so the file ends at 454 + 126 * 506 = 64210 of the 200000 bytes.
  start(false, 1);
  const std::string big = pattern(200000, 3);
  const int h = UvoFFS_openFile(fs_, "big", "w");
  const int n = UvoFFS_writeFile(fs_, h, big.data(), static_cast<int>(big.size()));
  // The write gives the error and not a partial count; how much was kept can be learned from the
  // file size.
  EXPECT_EQ(n, -5);
  const int size = UvoFFS_getFileSize(fs_, h);
  EXPECT_EQ(size, 454 + 126 * 506) << "every block but the root and the first";
  UvoFFS_closeFile(fs_, h);
  EXPECT_EQ(UvoFFS_freeSpace(fs_), 0);
  EXPECT_EQ(UvoFFS_openFile(fs_, "more", "w"), -5);
  remount();
  EXPECT_EQ(get("big"), big.substr(0, static_cast<size_t>(size)));
}

TEST_F(FfsTest, TwentyFourBusyCacheEntriesMakeTheChangeFail) {
  // 25 sections are one more than the cache has entries, so one section is left over when every
  // entry is busy.
  start(false, 25);
  ASSERT_EQ(put("f", pattern(454, 1)), 454);  // fills its first block, in section 0
  const int perSection = 65536 / 512;
  std::vector<uint8_t *> busy;
  // Keeps sections 1 to 23 busy. Together with section 0, where the root and "f" live, that makes
  // 24 entries.
  for (int s = 1; s < 24; ++s) busy.push_back(UvoFFS_cacheFileBlock(fs_, s * perSection));
  EXPECT_EQ(stats().cacheEntries, UVO_FFS_MAX_CACHES);
  // Every cached section full: the next block comes from section 24, which cannot be cached.
  for (int b = 0; b < 24 * perSection; ++b) UvoFFS_markBlockUsed(fs_, b);
  // Taken after the marking, so the comparison below sees just what the failed write did.
  const int used = stats().usedBlocks;
  libsdktest::LogCapture::clear();
  const int h = UvoFFS_openFile(fs_, "f", "a");
  // The first block is full at 454 bytes, so one more byte needs a new block, and the free ones
  // all lie in section 24.
  EXPECT_EQ(UvoFFS_writeFile(fs_, h, "x", 1), -6);
  UvoFFS_closeFile(fs_, h);
  EXPECT_EQ(stats().usedBlocks, used) << "the block taken for it is given back";
  EXPECT_EQ(UvoFFS_cacheFileBlock(fs_, 24 * perSection), nullptr);
  EXPECT_NE(libsdktest::LogCapture::all().find("all 24 caches are used up"), std::string::npos);
  // Each block cached above is given back, so the entries are no longer held busy when the file is
  // read and the fixture unmounts.
  for (uint8_t *p : busy) UvoFFS_uncacheFileBlock(fs_, p, 1);
  EXPECT_EQ(get("f"), pattern(454, 1));
}

}  // namespace
