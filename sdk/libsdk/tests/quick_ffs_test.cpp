// The quick store on regions made by the image tool (tools/ffsimage, quick-build
// and quick-dump), programmed through a porting double that records every burn and erase:
// the scan of valid, superseded, removed, damaged and foreign records, the file and handle
// limits, block boundaries, seeking, and the compaction that commits the region in one burn.
#include "libsdk_test_env.h"
#include "quick_ffs.h"
#include "sdk_flash_device.h"
#include "tavrix_porting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRegion = QUICK_FFS_SECTION_SIZE;

struct Call {
  std::string kind;  // "burn" or "erase"
  int offset;
  int length;
  int mode;
  std::vector<uint8_t> bytes;  // what a burn wrote
};

std::vector<uint8_t> g_flash;
std::vector<Call> g_calls;

bool inside(void *address, int length) {
  auto *a = static_cast<uint8_t *>(address);
  return a >= g_flash.data() && length >= 0 && a + length <= g_flash.data() + g_flash.size();
}

int recordBurn(void *address, const void *data, int length, int mode) {
  if (!inside(address, length)) return -1;
  const auto *d = static_cast<const uint8_t *>(data);
  g_calls.push_back({"burn", static_cast<int>(static_cast<uint8_t *>(address) - g_flash.data()), length, mode,
                     std::vector<uint8_t>(d, d + length)});
  std::memmove(address, data, static_cast<size_t>(length));
  return length;
}

int recordErase(void *address, int length) {
  if (!inside(address, length)) return 0;
  g_calls.push_back({"erase", static_cast<int>(static_cast<uint8_t *>(address) - g_flash.data()), length, 0, {}});
  std::memset(address, 0xFF, static_cast<size_t>(length));
  return 1;
}

int quickInfo(void **base, int *sections, int *sectionSize, int kind) {
  if (kind != 3) return -1;
  *base = g_flash.data();
  *sections = static_cast<int>(g_flash.size() / kRegion);
  *sectionSize = kRegion;
  return 0;
}

class QuickFfsTest : public libsdktest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    g_flash.assign(kRegion, 0xFF);
    g_calls.clear();
    TAVRIX_PORTING_SET(nvram_burn, recordBurn);
    TAVRIX_PORTING_SET(nvram_erase, recordErase);
  }
  void TearDown() override {
    QuickFFS_delete(fs_);
    fs_ = nullptr;
    FlashDevice_install(-1);
    TempDirTest::TearDown();
  }
  // Builds the region from a description with the image tool.
  void build(const std::string &description) {
    writeFile(dir_ / "region.json", description);
    int status = 0;
    run(std::string(LIBSDK_PYTHON) + " " + LIBSDK_FFS_IMAGE_TOOL + " quick-build region.json region.bin", &status);
    ASSERT_EQ(status, 0);
    const std::string bytes = readFile(dir_ / "region.bin");
    ASSERT_EQ(bytes.size(), static_cast<size_t>(kRegion));
    g_flash.assign(bytes.begin(), bytes.end());
  }
  void mount() {
    QuickFFS_delete(fs_);
    fs_ = QuickFFS_newOnRegion(g_flash.data(), kRegion, 0, 3);
    ASSERT_NE(fs_, nullptr);
  }
  QuickFFSStats stats() {
    QuickFFSStats s;
    QuickFFS_stats(fs_, &s);
    return s;
  }
  // What the image tool reads from the flash: {"files": {name: hex}}.
  std::string dump() {
    std::ofstream(dir_ / "out.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(g_flash.data()), static_cast<std::streamsize>(g_flash.size()));
    return run(std::string(LIBSDK_PYTHON) + " " + LIBSDK_FFS_IMAGE_TOOL + " quick-dump out.bin");
  }
  int put(const char *name, const std::string &bytes, const char *mode = "w") {
    const int h = QuickFFS_openFile(fs_, name, mode);
    if (h <= 0) return h;
    const int n = QuickFFS_writeFile(fs_, h, bytes.data(), static_cast<int>(bytes.size()));
    QuickFFS_closeFile(fs_, h);
    return n;
  }
  std::string get(const char *name) {
    const int h = QuickFFS_openFile(fs_, name, "r");
    if (h <= 0) return "<" + std::to_string(h) + ">";
    std::string out(70000, '\0');
    const int n = QuickFFS_readFile(fs_, h, out.data(), static_cast<int>(out.size()));
    QuickFFS_closeFile(fs_, h);
    out.resize(static_cast<size_t>(n < 0 ? 0 : n));
    return out;
  }
  QuickFFS *fs_ = nullptr;
};

// Regions made by the tool, and what the scan lists and where it puts the write pointer.
TEST_F(QuickFfsTest, ScanListsTheNewestValidRecordOfEachName) {
  struct Case {
    const char *what;
    const char *description;
    const char *aText;  // the content listed for "a", or null when "a" is not listed
    int writePointer;
  } cases[] = {
      {"generations 5 then 7", R"({"records": [{"name": "a", "generation": 5, "text": "five"},
                                               {"name": "a", "generation": 7, "text": "seven"}]})",
       "seven", 2},
      {"a generation that goes backwards", R"({"records": [{"name": "a", "generation": 7, "text": "seven"},
                                                          {"name": "A", "generation": 5, "text": "five"}]})",
       "seven", 2},
      {"a removal record of generation 9", R"({"records": [{"name": "a", "generation": 7, "text": "seven"},
                                                          {"name": "a", "generation": 9, "removed": true, "block": 4}]})",
       nullptr, 5},
      {"a removal record older than the file", R"({"records": [{"name": "a", "generation": 9, "text": "nine"},
                                                              {"name": "a", "generation": 8, "removed": true}]})",
       "nine", 2},
      {"a CRC mismatch in a data block", R"({"records": [{"name": "a", "generation": 5, "text": "five"},
                                                        {"name": "a", "generation": 7, "size": 600, "block": 6,
                                                         "bad_crc": true}]})",
       "five", 9},
      {"a count past the head's room", R"({"records": [{"name": "a", "generation": 5, "text": "five"}],
                                         "raw": [{"at": 14, "hex": "e100"}]})",
       nullptr, 1},
      {"a link outside the region", R"({"records": [{"name": "b", "generation": 1, "text": "b"},
                                                   {"name": "a", "generation": 5, "size": 300}],
                                      "raw": [{"at": 268, "hex": "ffff"}]})",
       nullptr, 3},
      {"a name without its terminator", R"({"records": [{"name": "b", "generation": 1, "text": "b"},
                                                       {"name": "a", "generation": 5, "text": "x"}],
                                          "raw": [{"at": 272, "hex": "41414141414141414141414141414141"}]})",
       nullptr, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    build(c.description);
    mount();
    EXPECT_EQ(QuickFFS_fileExist(fs_, "a"), c.aText ? 1 : 0);
    if (c.aText) {
      EXPECT_EQ(get("A"), c.aText) << "names compare without regard to case";
    }
    EXPECT_EQ(stats().writePointer, c.writePointer);
    EXPECT_EQ(stats().eraseNeeded, 0);
    // The next record goes past everything the scan found.
    ASSERT_EQ(put("new", "n"), 1);
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.back().offset, c.writePointer * QUICK_FFS_BLOCK_SIZE);
    EXPECT_NE(dump().find(R"("new": "6e")"), std::string::npos) << dump();
    g_calls.clear();
  }
}

TEST_F(QuickFfsTest, ForeignDataIsErasedBeforeTheFirstProgramming) {
  build(R"({"records": [], "raw": [{"at": 0, "hex": "0102030405"}, {"at": 40000, "hex": "aabb"}]})");
  mount();
  EXPECT_EQ(stats().listed, 0);
  EXPECT_EQ(stats().eraseNeeded, 1);
  EXPECT_TRUE(g_calls.empty()) << "mounting writes nothing";
  ASSERT_EQ(put("basic.crc", "crc"), 3);
  ASSERT_GE(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].kind, "erase");
  EXPECT_EQ(g_calls[0].offset, 0);
  EXPECT_EQ(g_calls[0].length, kRegion);
  EXPECT_EQ(g_calls[1].kind, "burn");
  EXPECT_EQ(g_calls[1].offset, 0) << "the store starts at block 0";
  EXPECT_EQ(g_flash[40000], 0xFF);
  EXPECT_EQ(dump(), R"({"files": {"basic.crc": "637263"}})");
  mount();
  EXPECT_EQ(stats().eraseNeeded, 0);
  EXPECT_EQ(get("basic.crc"), "crc");
}

TEST_F(QuickFfsTest, NamesHandlesAndTheEightFileLimit) {
  mount();
  EXPECT_EQ(QuickFFS_openFile(fs_, "0123456789abcdef", "w"), -4) << "16 characters";
  EXPECT_EQ(stats().openHandles, 0) << "refused before a handle is taken";
  EXPECT_EQ(put("0123456789abcde", "15"), 2);
  EXPECT_EQ(QuickFFS_openFile(fs_, "missing", "r"), -2);
  EXPECT_EQ(QuickFFS_openFile(fs_, "0123456789abcde", "+"), -10);
  for (int i = 1; i < 8; ++i) ASSERT_EQ(put(("f" + std::to_string(i)).c_str(), "x"), 1) << i;
  EXPECT_EQ(stats().listed, 8);
  EXPECT_EQ(QuickFFS_openFile(fs_, "ninth", "w"), -1);
  EXPECT_EQ(put("f3", "rewritten"), 9) << "a listed file can still be rewritten";
  // Eight handles at most, and bad handle numbers.
  std::vector<int> handles;
  for (int i = 0; i < 8; ++i) handles.push_back(QuickFFS_openFile(fs_, "f1", "r"));
  EXPECT_EQ(handles.back(), 8);
  EXPECT_EQ(QuickFFS_openFile(fs_, "f2", "r"), -1);
  for (int h : handles) EXPECT_EQ(QuickFFS_closeFile(fs_, h), 0);
  char c;
  EXPECT_EQ(QuickFFS_closeFile(fs_, 1), -1) << "closed already";
  EXPECT_EQ(QuickFFS_readFile(fs_, 9, &c, 1), -1);
  EXPECT_EQ(QuickFFS_readFile(fs_, 2, &c, 1), -2);
  EXPECT_EQ(QuickFFS_readFile(fs_, 2, &c, 0), 0);
  EXPECT_EQ(QuickFFS_writeFile(fs_, 3, &c, 1), -8);
  const int r = QuickFFS_openFile(fs_, "f1", "r");
  EXPECT_EQ(QuickFFS_writeFile(fs_, r, "y", 1), -11);
  QuickFFS_closeFile(fs_, r);
}

TEST_F(QuickFfsTest, BlockBoundariesReadBackThroughTheTool) {
  mount();
  const std::string head(224, 'h'), over(225, 'o'), big(224 + 248 * 3 + 17, 'b');
  const int used = stats().usedBlocks;
  ASSERT_EQ(put("head", head), 224);
  EXPECT_EQ(stats().usedBlocks, used + 1) << "224 bytes fill the head exactly";
  ASSERT_EQ(put("over", over), 225);
  EXPECT_EQ(stats().usedBlocks, used + 3) << "the 225th byte takes a data block";
  ASSERT_EQ(put("big", big), static_cast<int>(big.size()));
  const std::string tool = dump();
  for (const auto &[name, bytes] : {std::pair<std::string, std::string>{"head", head}, {"over", over}, {"big", big}})
    EXPECT_NE(tool.find("\"" + name + "\": \"" + sdktest::hexOf(bytes) + "\""), std::string::npos) << name;
  // Append copies the record and adds to it; the copy survives a remount.
  ASSERT_EQ(put("over", "++", "a"), 2);
  mount();
  EXPECT_EQ(get("over"), over + "++");
  EXPECT_EQ(get("big"), big);
  EXPECT_EQ(QuickFFS_freeSpace(fs_), (stats().blocks - stats().usedBlocks) * 256);
  EXPECT_EQ(QuickFFS_totalSpace(fs_), kRegion);
}

TEST_F(QuickFfsTest, SeekResults) {
  mount();
  const std::string bytes(600, 's');  // head 224, data 248, data 128
  ASSERT_EQ(put("s", bytes), 600);
  const int h = QuickFFS_openFile(fs_, "s", "r");
  struct Step {
    int offset, origin, result, position;
  } steps[] = {
      {10, 0, 0, 10},  {-1, 0, -5, 10},  {700, 0, -6, 600}, {300, 0, 0, 300},  {-50, 1, 0, 250},
      {-240, 1, 0, 10}, {-20, 1, -7, 0}, {500, 0, 0, 500},  {-600, 1, -9, 0},  {1, 2, -8, 0},
      {-100, 2, 0, 500}, {0, 2, 0, 600}, {5, 7, -2, 600},   {50, 1, -6, 600},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(std::to_string(s.offset) + " from " + std::to_string(s.origin));
    EXPECT_EQ(QuickFFS_seekFile(fs_, h, s.offset, s.origin), s.result);
    EXPECT_EQ(QuickFFS_tellFile(fs_, h), s.position);
  }
  ASSERT_EQ(QuickFFS_seekFile(fs_, h, 470, 0), 0);
  char out[8] = {};
  EXPECT_EQ(QuickFFS_readFile(fs_, h, out, 5), 5) << "a read across a block boundary";
  EXPECT_EQ(QuickFFS_tellFile(fs_, h), 475);
  EXPECT_EQ(QuickFFS_seekFile(fs_, 0, 0, 0), -3);
  EXPECT_EQ(QuickFFS_seekFile(fs_, 5, 0, 0), -4);
  QuickFFS_closeFile(fs_, h);
}

// Rewriting files wraps the allocation; the close that wrapped compacts the listed files and
// the record another handle is still writing from block 0, in one replacing burn.
TEST_F(QuickFfsTest, AWrappedAllocationCompactsInOneReplacingBurn) {
  mount();
  ASSERT_EQ(put("keep", std::string(300, 'k')), 300);
  const int writer = QuickFFS_openFile(fs_, "pending", "w");
  ASSERT_GT(writer, 0);
  ASSERT_EQ(QuickFFS_writeFile(fs_, writer, std::string(400, 'p').data(), 400), 400);
  const std::string big(224 + 248 * 9, 'r');  // 10 blocks
  size_t compactions = 0;
  for (int round = 0; round < 60 && compactions == 0; ++round) {
    g_calls.clear();
    ASSERT_EQ(put("rewrite", big + std::to_string(round)), static_cast<int>(big.size()) + (round < 10 ? 1 : 2));
    for (const Call &c : g_calls) compactions += c.mode == TAVRIX_NVRAM_BURN_REPLACE;
    if (compactions) {
      ASSERT_EQ(g_calls.size(), 1u) << "the compaction is a single call";
      EXPECT_EQ(g_calls[0].kind, "burn");
      EXPECT_EQ(g_calls[0].offset, 0);
      EXPECT_EQ(g_calls[0].length, kRegion);
    }
  }
  ASSERT_EQ(compactions, 1u);
  const QuickFFSStats s = stats();
  EXPECT_EQ(s.writePointer, s.usedBlocks) << "packed from block 0";
  EXPECT_EQ(s.usedBlocks, 2 + 11 + 2);
  // After the placed blocks the region is erased; the pending record's blocks are erased too
  // until its own close programs them.
  const auto &bytes = g_calls[0].bytes;
  for (size_t i = static_cast<size_t>(2 + 11) * 256; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0xFF) << i;
  // The record being written survives with its handle renumbered.
  ASSERT_EQ(QuickFFS_writeFile(fs_, writer, "!", 1), 1);
  ASSERT_EQ(QuickFFS_closeFile(fs_, writer), 0);
  mount();
  EXPECT_EQ(get("keep"), std::string(300, 'k'));
  EXPECT_EQ(get("pending"), std::string(400, 'p') + "!");
  EXPECT_EQ(get("rewrite").substr(0, big.size()), big);
  const std::string tool = dump();
  EXPECT_NE(tool.find("\"pending\": \"" + sdktest::hexOf(std::string(400, 'p') + "!") + "\""), std::string::npos);
}

TEST_F(QuickFfsTest, ACompactionThatPlacesNothingLeavesAnErasedRegion) {
  mount();
  // Rewrites of one small file run the write pointer up to the end of the region; its removal
  // record then has no block above and wraps, and the compaction has nothing to place.
  while (stats().writePointer < stats().blocks) ASSERT_EQ(put("z", "z"), 1);
  g_calls.clear();
  ASSERT_EQ(QuickFFS_removeFile(fs_, "z"), 0);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].mode, TAVRIX_NVRAM_BURN_REPLACE);
  for (uint8_t b : g_flash) ASSERT_EQ(b, 0xFF);
  mount();
  EXPECT_EQ(stats().listed, 0);
  EXPECT_EQ(stats().eraseNeeded, 0) << "an erased region is empty, not foreign";
  EXPECT_EQ(stats().writePointer, 0);
}

// A record whose generation is at the top of the counter does not make newer records look
// older: the next close compacts, and the generations start again from the placed blocks.
TEST_F(QuickFfsTest, AGenerationAtTheTopOfTheCounterIsRenumbered) {
  build(R"({"records": [{"name": "a", "generation": 4294967280, "text": "kept"},
                        {"name": "b", "generation": 4294967295, "removed": true}]})");
  mount();
  EXPECT_EQ(QuickFFS_fileExist(fs_, "b"), 0);
  g_calls.clear();
  ASSERT_EQ(put("b", "new"), 3);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].mode, TAVRIX_NVRAM_BURN_REPLACE);
  EXPECT_LT(stats().nextGeneration, 16u);
  ASSERT_EQ(put("b", "newer"), 5);
  mount();
  EXPECT_EQ(get("a"), "kept");
  EXPECT_EQ(get("b"), "newer");
}

TEST_F(QuickFfsTest, RemoveAndMoveLastAcrossAMount) {
  mount();
  ASSERT_EQ(put("a", "alpha"), 5);
  ASSERT_EQ(put("b", "beta"), 4);
  EXPECT_EQ(QuickFFS_moveFile(fs_, "a", "c"), 0);
  EXPECT_EQ(QuickFFS_moveFile(fs_, "a", "d"), -2);
  EXPECT_EQ(QuickFFS_moveFile(fs_, "b", "c"), -12);
  EXPECT_EQ(QuickFFS_moveFile(fs_, "b", "0123456789abcdef"), -4);
  EXPECT_EQ(QuickFFS_removeFile(fs_, "b"), 0);
  EXPECT_EQ(QuickFFS_removeFile(fs_, "b"), -2);
  mount();
  EXPECT_EQ(QuickFFS_fileExist(fs_, "a"), 0);
  EXPECT_EQ(QuickFFS_fileExist(fs_, "b"), 0);
  EXPECT_EQ(get("c"), "alpha");
  EXPECT_EQ(dump(), R"({"files": {"c": "616c706861"}})");
  char **names = nullptr;
  int count = 0;
  EXPECT_EQ(QuickFFS_list(fs_, &names, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(names[0], "c");
  std::free(names[0]);
  std::free(names);
}

// Through the "nvram" device: the porting layer's quick NVRAM, or RAM that is never programmed.
TEST_F(QuickFfsTest, MountsTheDevicesQuickRegion) {
  build(R"({"records": [{"name": "basic.crc", "generation": 3, "text": "kept"}]})");
  TAVRIX_PORTING_SET(nvram_info, quickInfo);
  FlashDevice_install(1);
  fs_ = QuickFFS_new(3);
  ASSERT_NE(fs_, nullptr);
  EXPECT_EQ(stats().ram, 0);
  EXPECT_EQ(get("basic.crc"), "kept");
  QuickFFS_delete(fs_);
  FlashDevice_install(-1);

  TAVRIX_PORTING_SET(nvram_info, nullptr);
  FlashDevice_install(1);
  g_calls.clear();
  fs_ = QuickFFS_new(3);
  ASSERT_NE(fs_, nullptr);
  EXPECT_EQ(stats().ram, 1);
  EXPECT_EQ(put("x", "y"), 1);
  EXPECT_TRUE(g_calls.empty()) << "a RAM region is never programmed";
}

}  // namespace
