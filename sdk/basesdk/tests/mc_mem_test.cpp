/*
 * Drives the memory layer through its settings, limits, statistics, guards, leak tracker and
 * private heaps. Most tests call configure, which writes a config.ini and starts the ini reader,
 * the tracker and the allocator in that order; TearDown stops them in reverse. The counters belong
 * to the process and not to the fixture, so tests compare exact byte totals after a fresh start,
 * or take the difference of a running count. The last test does its own starting and stopping to
 * prove that the layer can be restarted.
 */
#include "mc_mem.h"
#include "mc_thread.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr long kMiB = 1024L * 1024L;

// Runs the memory layer over a config.ini written for the test.
class Memory : public ::testing::Test {
 protected:
  // The file and its directory must be in place before sdk_ini_initialize reads them, and the
  // settings must be loaded before the tracker and the allocator start. A failed ASSERT here
  // leaves only this helper; the calling test goes on.
  void configure(const std::string &config) {
    TempDir::write(dir_ / "config.ini", config);
    sdk_ini_setPortingDirectory(dir_.path().c_str());
    ASSERT_EQ(sdk_ini_initialize(), 1);
    ASSERT_EQ(mem_gather_initialize(), 1);
    ASSERT_EQ(McMem_initialize(0), 1);
  }
  // Also called by hand inside a test, after which gtest runs it once more, so each of these calls
  // has to accept a layer that is already stopped.
  void TearDown() override {
    McMem_finalize();
    mem_gather_finalize();
    sdk_ini_exit();
    sdk_ini_setPortingDirectory(nullptr);
  }
  TempDir dir_;
};

// Resident pages of this process, in bytes.
long residentBytes() {
  long pages = 0, resident = 0;
  // The first two fields of statm are the total and the resident page count; the first is read
  // only to reach the second. If the file cannot be read, both stay 0.
  std::ifstream("/proc/self/statm") >> pages >> resident;
  // Pages are taken as 4096 bytes: 2560 resident pages give 10 MiB.
  return resident * 4096L;
}

}  // namespace

// A large zeroed block reads as zeros everywhere but holds no memory until it is written (a
// module's buffer allocated at start and used later costs nothing before).
TEST_F(Memory, ALargeZeroedBlockTakesNoMemoryUntilWritten) {
  configure("");
  const long before = residentBytes();
  // 64 MiB fits under the 90 MiB limit that applies when the configuration is empty.
  constexpr size_t kSize = 64 * kMiB;
  auto *block = static_cast<unsigned char *>(McMem_calloc(kSize / 16, 16, __FILE__, __LINE__));
  ASSERT_NE(block, nullptr);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (A sanitizer's allocator writes shadow memory of its own for the block.)
  EXPECT_LT(residentBytes() - before, 8 * kMiB);
#else
  (void)before;
#endif
  size_t nonZero = 0;
  // One byte in each 4096 is probed, 16384 reads in all. They come after the resident check so
  // that they cannot influence its figure.
  for (size_t i = 0; i < kSize; i += 4096) nonZero += block[i] != 0;
  EXPECT_EQ(nonZero, 0u);
  EXPECT_EQ(block[kSize - 1], 0);
  // A small one comes from reused memory: still all zeros.
  auto *small = static_cast<unsigned char *>(McMem_malloc(256, __FILE__, __LINE__));
  ASSERT_NE(small, nullptr);
  // The fill makes stale contents visible: if calloc hands the same memory out again without
  // clearing it, the loop below finds 0xAB.
  std::memset(small, 0xAB, 256);
  McMem_free(small, __FILE__, __LINE__);
  small = static_cast<unsigned char *>(McMem_calloc(16, 16, __FILE__, __LINE__));
  ASSERT_NE(small, nullptr);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(small[i], 0) << i;
  McMem_free(small, __FILE__, __LINE__);
  McMem_free(block, __FILE__, __LINE__);
}

TEST_F(Memory, TheHeapLimitOfTheManagerRefuses) {
  // xmem-heap-size counts in MiB. With 600 KiB taken at most 424 KiB remain, so a second 600 KiB
  // is refused while 300 KiB still fits.
  configure("use-mem-manager = xmem\nxmem-heap-size = 1\n");
  void *a = MC_MALLOC(600 * 1024);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(MC_MALLOC(600 * 1024), nullptr) << "beyond the 1 MiB heap";
  EXPECT_EQ(MC_CALLOC(600, 1024), nullptr);
  void *b = MC_MALLOC(300 * 1024);
  ASSERT_NE(b, nullptr);
  std::memset(b, 0x42, 300 * 1024);
  // Growing b would need 600 + 600 = 1200 KiB in a heap of 1024 KiB. The old pointer stays valid
  // after the null result, so b is still read and freed below.
  EXPECT_EQ(MC_REALLOC(b, 600 * 1024), nullptr);
  EXPECT_EQ(static_cast<char *>(b)[300 * 1024 - 1], 0x42) << "a refused realloc leaves the block alive";
  MC_FREE(a);
  // Only b is left at this point, and 300 + 600 = 900 KiB fits again.
  void *c = MC_MALLOC(600 * 1024);
  EXPECT_NE(c, nullptr) << "freeing gives the room back";
  MC_FREE(b);
  MC_FREE(c);
  EXPECT_EQ(McMem_getUsedSize(), 0);
}

TEST_F(Memory, ManagersAndTheirLimits) {
  struct Case {
    const char *config;
    long limit;  // 0: no limit of the manager
  };
  // An empty configuration and a heap size of 0 both give 90 MiB. The manager name is matched
  // without regard to case, an unknown name behaves like xmem and keeps its configured limit, and
  // the other three names ignore the heap size.
  const Case cases[] = {
      {"", 90 * kMiB},
      {"xmem-heap-size = 0\n", 90 * kMiB},
      {"use-mem-manager = XMEM\nxmem-heap-size = 3\n", 3 * kMiB},
      {"use-mem-manager = system\nxmem-heap-size = 1\n", 0},
      {"use-mem-manager = crtmalloc\nxmem-heap-size = 1\n", 0},
      {"use-mem-manager = dlmalloc\nxmem-heap-size = 1\n", 0},
      {"use-mem-manager = nonsense\nxmem-heap-size = 2\n", 2 * kMiB},
  };
  for (const Case &c : cases) {
    configure(c.config);
    // Nothing is allocated yet, so a limited heap must report its whole limit as free. For a limit
    // of 0 the comparison turns round: the free size must then differ from 0.
    EXPECT_EQ(McMem_heap0FreeSize() == c.limit, c.limit > 0) << c.config;
    void *big = MC_MALLOC(static_cast<size_t>(4 * kMiB));
    // 4 MiB separates the cases: it fits in 90 MiB and in an unlimited manager, but not in 3 MiB
    // or 2 MiB.
    EXPECT_EQ(big != nullptr, c.limit == 0 || c.limit >= 4 * kMiB) << c.config;
    MC_FREE(big);
    // Stops the layer so that the next configure starts from nothing with new settings.
    TearDown();
  }
}

TEST_F(Memory, MaxBlockSizeBoundsOneBlockUnderXmem) {
  // This setting counts in KiB: 64 allows exactly 65536 bytes and refuses 65537. The heap as a
  // whole has plenty of room, so only the block bound can refuse.
  configure("xmem-max-block-size = 64\n");
  void *fits = MC_MALLOC(64 * 1024);
  EXPECT_NE(fits, nullptr);
  EXPECT_EQ(MC_MALLOC(64 * 1024 + 1), nullptr);
  MC_FREE(fits);
}

TEST_F(Memory, TheBudgetOnlyDrivesTheFigures) {
  configure("use-mem-manager = system\n");
  EXPECT_EQ(McMem_getSize(), 0);
  McMem_setSize(1000);
  EXPECT_EQ(McMem_getSize(), 1000);
  void *p = MC_MALLOC(5000);
  ASSERT_NE(p, nullptr) << "the budget never refuses";
  // The count is the size asked for, without any overhead of the allocator.
  EXPECT_EQ(McMem_getUsedSize(), 5000);
  EXPECT_EQ(McMem_getTotalSize(), 1000);
  // 1000 - 5000 would be negative; the free figure stops at 0. With the budget raised to 8000 it
  // becomes 8000 - 5000 = 3000.
  EXPECT_EQ(McMem_getFreeSize(), 0);
  McMem_setSize(8000);
  EXPECT_EQ(McMem_getFreeSize(), 3000);
  long peak = -1, total = -1, used = -1;
  McMem_statInfo(&peak, &total, &used);
  EXPECT_EQ(used, 5000);
  EXPECT_EQ(total, 8000);
  EXPECT_EQ(peak, 5000);
  // Each output pointer may be null.
  McMem_statInfo(nullptr, nullptr, nullptr);
  McMem_setSize(0);
  EXPECT_GT(McMem_getTotalSize(), 0) << "without a budget the total is the machine's memory";
  MC_FREE(p);
}

TEST_F(Memory, PeakAndXmemStatistics) {
  configure("");
  std::vector<void *> blocks;
  for (size_t n : {1000u, 2000u, 3000u}) blocks.push_back(MC_MALLOC(n));
  EXPECT_EQ(McMem_getUsedSize(), 6000);
  // Freeing 3000 and 2000 brings the use from 6000 down to 1000, while the peak has to stay at
  // 6000.
  MC_FREE(blocks[2]);
  MC_FREE(blocks[1]);
  EXPECT_EQ(McMem_getUsedSize(), 1000);
  EXPECT_EQ(McMem_getPeakSize(), 6000);
  long peak = -1, total = -1, used = -1;
  // Under xmem the peak given here is the current use, so it differs from McMem_getPeakSize, which
  // still says 6000.
  McMem_statInfo(&peak, &total, &used);
  EXPECT_EQ(used, 1000);
  EXPECT_EQ(total, 1000) << "xmem writes one figure to all three";
  EXPECT_EQ(peak, 1000);
  EXPECT_EQ(McMem_getUsedMemory(), 0);
  McMem_report(__FILE__, "checkpoint", __LINE__);
  MC_FREE(blocks[0]);
  EXPECT_EQ(McMem_getUsedSize(), 0);
}

TEST_F(Memory, GuardsCatchOverrunsAtFree) {
  configure("use-mem-check = yes\n");
  struct Case {
    long offset;  // relative to the block; the block has 40 bytes
    bool caught;
  };
  // Offsets 0 and 39 are the first and last bytes of the block itself. 40 and 55 lie in the 16
  // bytes after it, -1 and -16 in the 16 bytes before it, so the cases probe both ends of each
  // guard.
  const Case cases[] = {{0, false}, {39, false}, {40, true}, {55, true}, {-1, true}, {-16, true}};
  for (const Case &c : cases) {
    auto *p = static_cast<unsigned char *>(MC_MALLOC(40));
    ASSERT_NE(p, nullptr);
    // The fault count keeps running across cases, so only the difference belongs to this block.
    const long before = McMem_guardFaults();
    // An exclusive or with a nonzero value changes the byte whatever it held, so no guard pattern
    // can hide the write.
    p[c.offset] ^= 0x5a;
    MC_FREE(p);
    EXPECT_EQ(McMem_guardFaults() - before, c.caught ? 1 : 0) << "offset " << c.offset;
  }
  // Guards travel with a block through realloc.
  auto *p = static_cast<unsigned char *>(MC_MALLOC(10));
  p = static_cast<unsigned char *>(MC_REALLOC(p, 100));
  const long before = McMem_guardFaults();
  // The first byte past the new size. It is noticed only if realloc put a fresh guard behind byte
  // 99.
  p[100] = 0;
  MC_FREE(p);
  EXPECT_EQ(McMem_guardFaults() - before, 1);
  EXPECT_EQ(McMem_getUsedSize(), 0);
}

// A second free reads freed memory, which the sanitizers rightly refuse.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(Memory, ASecondFreeIsReportedNotRepeated) {
  configure("");
  // Keep the freed memory from being handed out again while it is inspected.
  void *keep = MC_MALLOC(64);
  void *p = MC_MALLOC(64);
  const long before = McMem_guardFaults();
  MC_FREE(p);
  // The second call must count one fault and leave the accounting alone: the 64 bytes still in use
  // are those of keep. Subtracting p twice would give 0.
  MC_FREE(p);
  EXPECT_EQ(McMem_guardFaults() - before, 1);
  EXPECT_EQ(McMem_getUsedSize(), 64);
  MC_FREE(keep);
}
#endif

TEST_F(Memory, LeakReportNamesTheSourceFile) {
  configure("mem-gather = yes\n");
  ASSERT_EQ(mem_gather_isRecording(), 1);
  // A file name from storage that is gone by the time of the report.
  std::string unloaded = "plugin/unloaded_module.c";
  void *fromPlugin = McMem_malloc(77, unloaded.c_str(), 12);
  // Overwrites the characters in place, so a tracker that kept only the pointer could not print
  // the name correctly.
  std::fill(unloaded.begin(), unloaded.end(), '#');
  unloaded = "overwritten";
  void *a = MC_MALLOC(100);
  void *b = MC_MALLOC(50);
  void *freed = MC_MALLOC(10);
  MC_FREE(freed);

  // A call with no buffer returns the length of the text; one more byte is needed for the
  // terminator.
  std::vector<char> text(static_cast<size_t>(mem_gather_formatReport(nullptr, 0)) + 1);
  mem_gather_formatReport(text.data(), static_cast<long>(text.size()));
  const std::string report(text.data());
  // 100 + 50 = 150 bytes from this source file; the freed 10 must not appear. Together with the 77
  // of the other name the total is 227.
  EXPECT_NE(report.find("mc_mem_test.cpp: 2 blocks, 150 bytes"), std::string::npos) << report;
  EXPECT_NE(report.find("plugin/unloaded_module.c: 1 blocks, 77 bytes; lines 12(x1)"), std::string::npos) << report;
  EXPECT_NE(report.find("3 live blocks, 227 bytes"), std::string::npos) << report;

  MC_FREE(a);
  MC_FREE(b);
  McMem_free(fromPlugin, __FILE__, __LINE__);
  std::vector<char> after(4096);
  mem_gather_formatReport(after.data(), static_cast<long>(after.size()));
  EXPECT_EQ(std::string(after.data()).find("mc_mem_test.cpp"), std::string::npos) << after.data();
  char tiny[8];
  // The result is the full length even when the text is cut: the buffer of 8 holds 7 characters
  // and the terminator.
  EXPECT_GT(mem_gather_formatReport(tiny, sizeof tiny), 8);
  EXPECT_EQ(std::strlen(tiny), 7u);
  mem_gather_report(2);
}

TEST_F(Memory, TrackerIsOffUnlessConfigured) {
  configure("");
  EXPECT_EQ(mem_gather_isRecording(), 0);
  EXPECT_EQ(mem_gather_formatReport(nullptr, 0), 0);
  mem_gather_report(2);  // nothing to print, no crash
}

TEST_F(Memory, PrivateHeapHasItsOwnLimitAndFreesItsBlocksOnDestroy) {
  configure("mem-gather = yes\nxmem-heap-size = 1\n");
  McHeap dvb = McHeap_create(2 * kMiB, MC_HEAP_SERIALIZE, "dvbcore");
  ASSERT_NE(dvb, nullptr);
  void *big = McHeap_malloc(dvb, static_cast<size_t>(1536 * 1024), __FILE__, __LINE__);
  ASSERT_NE(big, nullptr) << "the private limit, not the global 1 MiB, applies";
  EXPECT_EQ(McMem_getUsedSize(), 0);
  // 1536 + 1024 = 2560 KiB exceeds the 2048 KiB of this heap.
  EXPECT_EQ(McHeap_malloc(dvb, static_cast<size_t>(kMiB), __FILE__, __LINE__), nullptr);
  char *text = McHeap_strdup(dvb, "epg", __FILE__, __LINE__);
  ASSERT_NE(text, nullptr);
  auto *zeros = static_cast<int *>(McHeap_calloc(dvb, 10, sizeof(int), __FILE__, __LINE__));
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(zeros[9], 0);
  zeros = static_cast<int *>(McHeap_realloc(dvb, zeros, 4000, __FILE__, __LINE__));
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(McHeap_getBlockCount(dvb), 3);
  // The string counts 4 bytes with its terminator, and the resized array counts its new 4000
  // instead of 40. The refused block adds neither to the size nor to the count.
  EXPECT_EQ(McHeap_getUsedSize(dvb), 1536 * 1024 + 4 + 4000);
  McHeap_free(dvb, big, __FILE__, __LINE__);
  EXPECT_EQ(McHeap_getUsedSize(dvb), 4 + 4000);

  void *global = McHeap_malloc(nullptr, 100, __FILE__, __LINE__);  // null: the global heap
  EXPECT_EQ(McMem_getUsedSize(), 100);
  McHeap_free(nullptr, global, __FILE__, __LINE__);
  McHeap_destroy(nullptr);  // the global heap stays

  McHeap_destroy(dvb);  // reports and frees the two blocks still allocated
  std::vector<char> report(4096);
  // Destroying the heap must also take its blocks out of the tracker, or they would show up here
  // as leaks.
  mem_gather_formatReport(report.data(), static_cast<long>(report.size()));
  EXPECT_NE(std::string(report.data()).find("0 live blocks"), std::string::npos) << report.data();

  EXPECT_EQ(McHeap_create(-1, 0, "bad"), nullptr);
  McHeap open = McHeap_create(0, 0, "webkit");
  void *any = McHeap_malloc(open, static_cast<size_t>(3 * kMiB), __FILE__, __LINE__);
  EXPECT_NE(any, nullptr) << "size 0: no limit of its own";
  McHeap_destroy(open);
}

TEST_F(Memory, ThreadsShareTheHeapsAndTheTracker) {
  configure("mem-gather = yes\nuse-mem-check = 1\n");
  McHeap shared = McHeap_create(64 * kMiB, MC_HEAP_SERIALIZE, "shared");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while earlier threads are running.
    threads.emplace_back([t, shared] {
      std::vector<void *> mine;
      for (int i = 0; i < 500; ++i) {
        // Odd threads use the global heap and even ones the private heap, with sizes from 16 to
        // 515, so both locks and the one tracker are under load at the same time.
        mine.push_back(t % 2 ? MC_MALLOC(16 + i) : McHeap_malloc(shared, 16 + i, __FILE__, i));
        // Frees 167 of the 500 blocks at once, mixing frees with allocations; the other 333 go
        // after the loop.
        if (i % 3 == 0) {
          void *p = mine.back();
          mine.pop_back();
          t % 2 ? MC_FREE(p) : McHeap_free(shared, p, __FILE__, __LINE__);
        }
      }
      for (void *p : mine) t % 2 ? MC_FREE(p) : McHeap_free(shared, p, __FILE__, __LINE__);
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(McMem_getUsedSize(), 0);
  EXPECT_EQ(McHeap_getUsedSize(shared), 0);
  EXPECT_EQ(McHeap_getBlockCount(shared), 0);
  McHeap_destroy(shared);
}

// The whole layer starts, stops and starts again in one process, as the box does when it
// restarts its middleware.
TEST_F(Memory, TheLayerRunsInitFinalizeInitInOneProcess) {
  TempDir::write(dir_ / "config.ini", "mem-gather = yes\nxmem-heap-size = 4\nuse-mem-check = y\n");
  sdk_ini_setPortingDirectory(dir_.path().c_str());
  // Carries one block from each round into the next, across a full stop and start of the layer.
  void *survivor = nullptr;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(sdk_ini_initialize(), 1);
    ASSERT_EQ(mem_gather_initialize(), 1);
    EXPECT_EQ(mem_gather_initialize(), 1) << "a second call does nothing";
    ASSERT_EQ(McMem_initialize(0), 1);
    sdk_ini_buildTable();
    ASSERT_EQ(McThread_initialize(), 1);
    sdk_print_resetCache();
    ASSERT_EQ(ktx_rt_init(), 1);
    EXPECT_EQ(McMem_getUsedSize(), 0) << "round " << round;
    EXPECT_EQ(McMem_heap0FreeSize(), 4 * kMiB);

    // The block was counted in the round before. Subtracting its 2000 bytes now would push the new
    // count of 0 below zero.
    if (survivor) MC_FREE(survivor);  // a block of the previous round leaves no mark
    EXPECT_EQ(McMem_getUsedSize(), 0);
    void *p = MC_MALLOC(1000);
    EXPECT_EQ(McMem_getUsedSize(), 1000);
    MC_FREE(p);
    survivor = MC_MALLOC(2000);
    McThread t = McThread_create("round", 5, 0, [](void *) {}, nullptr);
    EXPECT_EQ(McThread_join(t, 0), 1);
    McThread_destroy(t);
    mem_gather_report(2);
    ktx_thread_report();

    wrapperos_ktx_finalize();
    sdk_ini_exit();
    sdk_print_close();
    McThread_finalize();
    // The allocator stops after its users. The tracker goes last because a report is still asked
    // for once the allocator has stopped.
    McMem_finalize();
    mem_gather_report(2);
    mem_gather_finalize();
  }
  // The last block is freed with the whole layer stopped, so free has to work in that state too.
  MC_FREE(survivor);
}
