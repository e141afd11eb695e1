// The application NVRAM store on the simulator's "appmgr" block (8 sectors of 65,536 bytes,
// mirrored in NVRAM/appmgr.dat of a temporary FS-ROOT): the start-up scan with damaged and
// doubled records, allocation and compaction, the calls on the open record, burns the porting
// layer refuses, and a writer killed at random while it stores and moves records.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_download_entries.h"
#include "app_nvram.h"
#include "app_nvram_support.h"
#include "dvbcore_test_env.h"
#include "sdk_digest.h"
#include "tavrix_porting.h"
#include "wbx_nvram.h"

namespace {

namespace fs = std::filesystem;
using namespace appnvramtest;

// Asks the porting layer for the base address at each call instead of keeping it, so the answer
// follows whichever nvram_info is installed. Tests add whole multiples of L to it to name a sector
// and compare it with the addresses the store hands out.
uint8_t *regionBase() {
  void *base = nullptr;
  int count = 0, length = 0;
  tavrix_porting_nvram_info(&base, &count, &length, APP_NVRAM_KIND);
  return static_cast<uint8_t *>(base);
}

// Writes raw bytes into the region behind the store's back (damaged or foreign records).
void burnRaw(int sector, const Bytes &bytes) {
  // The sector number is not checked against N; callers must keep the sector and the record's
  // length inside the region.
  uint8_t *at = regionBase() + size_t(sector) * L;
  // The erase length is rounded up to whole sectors, so 100 bytes erase 65,536. A failed ASSERT
  // leaves only this function, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(tavrix_porting_nvram_erase(at, int((bytes.size() + L - 1) / L * L)), 1);
  ASSERT_GE(tavrix_porting_nvram_burn(at, bytes.data(), int(bytes.size()), 1), 0);
}

// Gives each test a store on a block under its own temporary folder. The store must be stopped
// before the heap is measured, as its own blocks would otherwise count as left over.
class AppNvramTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    startStore(dir_.c_str());
    ASSERT_NE(AppManagerNvram_getHandle(), nullptr);
  }
  void TearDown() override {
    stopStore();
    EXPECT_EQ(dvbcore_heap_usedSize(), 0) << "blocks left on the heap";
    DvbTest::TearDown();
  }
  // A restart of the box: the image read again from NVRAM/appmgr.dat and scanned.
  void restart() {
    // The store goes down before the block it works on, and the new scan runs only once the block
    // is open again. The simulator's porting calls are not installed again here, so a test that
    // replaced them must do that before restarting.
    AppManagerNvram_init(-1);
    WbxNvram_close();
    WbxNvram_instanceAt(dir_.c_str());
    ASSERT_EQ(AppManagerNvram_init(1), 1);
  }
  // Whole sectors, as the tests count them; the division drops nothing while the free space is a
  // multiple of L.
  static int freeSectors() { return AppManagerNvram_getFreeSpace() / L; }
};

TEST_F(AppNvramTest, AFreshRegionAndTheRecordSizes) {
  EXPECT_TRUE(fs::exists(dir_ / "NVRAM" / "appmgr.dat"));
  EXPECT_EQ(AppManagerNvram_getSectionLength(), L);
  EXPECT_EQ(AppManagerNvram_getTotalSpace(), N * L);
  EXPECT_EQ(AppManagerNvram_getFreeSpace(), N * L);
  EXPECT_TRUE(names().empty());
  // Pins the CRC itself. recordBytes and readFile share this function, so a changed CRC would
  // still agree with itself in the other tests.
  EXPECT_EQ(sdk_crc32_update(0, "abc", 3), 0xCA6598D0u);
  struct Case {
    int size;
    // The 32-byte head counts towards the sectors: L - 32 bytes of data fill one sector exactly, L
    // - 31 need L + 1 bytes and so two, and 2 * L - 32 fill two exactly.
    int sectors;
  } cases[] = {{1, 1}, {L - 32, 1}, {L - 31, 2}, {2 * L - 32, 2}};
  int freeBefore = freeSectors();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    std::string name = "s" + std::to_string(c.size);
    ASSERT_NE(storeFile(name, pattern(size_t(c.size), 1)), nullptr);
    EXPECT_EQ(freeBefore - freeSectors(), c.sectors);
    freeBefore = freeSectors();
  }
  restart();
  EXPECT_EQ(names(), (std::vector<std::string>{"s1", "s65504", "s65505", "s131040"}));
  Bytes back;
  ASSERT_TRUE(readFile("s65505", &back));
  EXPECT_EQ(back, pattern(L - 31, 1));
  // The four records take 1 + 1 + 2 + 2 = 6 sectors, and the scan after the restart must arrive at
  // the same count as the running store did.
  EXPECT_EQ(freeSectors(), N - 6);
}

// Fills all eight sectors with one case each, so that a wrong step over any bad head would hide or
// invent a record further on. Sectors 1 and 6 hold the records that must be found.
TEST_F(AppNvramTest, TheScanSkipsDamagedHeadsAndFindsTheRecordsBehindThem) {
  Bytes pastEnd = recordBytes("past", pattern(100, 2));
  putBig32(&pastEnd[5], uint32_t(N * L));  // size past the region's end
  Bytes erasedSize = recordBytes("erased", pattern(100, 2));
  // The largest 32-bit size. Adding the 32-byte head in 32 bits would wrap round to 31, which
  // looks like a record of one sector, so the size has to be refused before such a sum is relied
  // on.
  putBig32(&erasedSize[5], 0xFFFFFFFFu);
  Bytes damaged = recordBytes("damaged", pattern(L, 3));  // two sectors, CRC broken
  // The flipped byte lies in the second sector, at data offset L - 27, so the damage shows only
  // when the CRC is taken over the whole data and not just the first sector.
  damaged[L + 5] ^= 0x55;
  Bytes longName = recordBytes("", pattern(10, 4));
  std::memset(&longName[10], 'n', APP_NVRAM_NAME_ROOM);  // no terminator within 22 bytes
  ASSERT_NO_FATAL_FAILURE(burnRaw(0, pastEnd));
  ASSERT_NO_FATAL_FAILURE(burnRaw(1, recordBytes("good1", pattern(500, 5))));
  ASSERT_NO_FATAL_FAILURE(burnRaw(2, erasedSize));
  ASSERT_NO_FATAL_FAILURE(burnRaw(3, damaged));
  ASSERT_NO_FATAL_FAILURE(burnRaw(5, recordBytes("other", pattern(10, 6), 2)));  // another type
  ASSERT_NO_FATAL_FAILURE(burnRaw(6, longName));
  // The last sector claims two sectors: more than are left.
  Bytes tooLong = recordBytes("toolong", pattern(L - 32, 7));
  // The data was made to fit one sector; a size of L plus the head needs L + 32 bytes, hence two
  // sectors, with only sector 7 left.
  putBig32(&tooLong[5], uint32_t(L));
  ASSERT_NO_FATAL_FAILURE(burnRaw(7, Bytes(tooLong.begin(), tooLong.begin() + L)));
  restart();
  EXPECT_TRUE(logged("This file is destroyed."));
  // The unterminated name comes back cut to 21 characters, leaving room for the terminator in the
  // 22-byte buffer. Its length byte is still 0 from the empty name, so the name is not taken from
  // that byte.
  EXPECT_EQ(names(), (std::vector<std::string>{"good1", std::string(21, 'n')}));
  EXPECT_TRUE(readFile("good1"));
  // Only good1 and the long name count as used. The record of type 2 in sector 5 is neither listed
  // nor counted, so its sector is free to the store as well.
  EXPECT_EQ(freeSectors(), N - 2);
  // The damaged sectors are reused, erased first.
  ASSERT_NE(storeFile("new", pattern(2 * L - 32, 8)), nullptr);
  restart();
  EXPECT_TRUE(readFile("new"));
}

// The names differ only in case, which makes them the same name to the store. The copy at the
// lower address, in sector 2, is the one that stays.
TEST_F(AppNvramTest, TwoCopiesOfANameCountOnce) {
  ASSERT_NO_FATAL_FAILURE(burnRaw(2, recordBytes("twin", pattern(100, 1))));
  ASSERT_NO_FATAL_FAILURE(burnRaw(5, recordBytes("TWIN", pattern(100, 1))));
  restart();
  EXPECT_EQ(names(), std::vector<std::string>{"twin"});
  EXPECT_EQ(freeSectors(), N - 1);
  EXPECT_TRUE(logged("is a second copy"));
  // The second copy's sector is free and is erased before its reuse.
  for (int i = 0; i < N - 1; ++i) ASSERT_NE(storeFile("f" + std::to_string(i), pattern(10, unsigned(i))), nullptr);
  EXPECT_EQ(freeSectors(), 0);
  restart();
  // Seven new records beside twin make eight, which is possible only if sector 5 was really given
  // out again.
  EXPECT_EQ(names().size(), size_t(N));
}

TEST_F(AppNvramTest, AllocationRefusalsMoveNothing) {
  ASSERT_NE(storeFile("a", pattern(3 * L, 1)), nullptr);  // 4 sectors
  // A snapshot of the whole region, so that any erase, burn or move done before a refusal would
  // show up in the comparison below.
  Bytes before(regionBase(), regionBase() + N * L);
  int reserved = -1;
  EXPECT_EQ(AppManagerNvram_getNvram(0, &reserved), nullptr);
  EXPECT_EQ(AppManagerNvram_getNvram(-5, &reserved), nullptr);
  EXPECT_EQ(AppManagerNvram_getNvram(4 * L, &reserved), nullptr) << "5 sectors, 4 free";
  EXPECT_EQ(Bytes(regionBase(), regionBase() + N * L), before);
  // With the head this is exactly 4 * L, the four sectors that are free, so the limit itself is
  // still granted.
  EXPECT_NE(AppManagerNvram_getNvram(4 * L - 32, &reserved), nullptr);
  EXPECT_EQ(reserved, 4 * L);
}

// The layout leaves sectors 1-2 and 4-6 free with b between them in sector 3. No run holds five
// sectors, but moving the single record b joins them; moving more than that would be wasted wear
// and risk.
TEST_F(AppNvramTest, RunsOfTwoAndThreeServeFiveAfterOneMove) {
  const char *layout[N] = {"a", "x1", "x2", "b", "y1", "y2", "y3", "c"};
  for (int i = 0; i < N; ++i) ASSERT_NE(storeFile(layout[i], pattern(1000, unsigned(i))), nullptr);
  for (const char *gone : {"x1", "x2", "y1", "y2", "y3"}) ASSERT_TRUE(eraseFile(gone));
  EXPECT_EQ(freeSectors(), 5);
  // Drops the log lines of the setup, so the count below covers the moves of this one request.
  sdktest::Capture::clear();
  int reserved = 0;
  uint8_t *at = AppManagerNvram_getNvram(5 * L - 32, &reserved);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(reserved, 5 * L);
  EXPECT_EQ(countLogged("APPMANAGER_NVRAM move "), 1);
  EXPECT_EQ(at, regionBase() + 2 * L) << "b moved to sector 1, five free sectors behind it";
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
  // The restart shows that the move reached the region file and left one copy of b, with its data
  // unchanged.
  restart();
  Bytes back;
  ASSERT_TRUE(readFile("b", &back));
  EXPECT_EQ(back, pattern(1000, 3));
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(AppNvramTest, CompactionOfManyRecordsKeepsThemAll) {
  // Alternating records of one and two sectors, every other one erased: a request for the
  // whole free space needs several moves.
  std::map<std::string, Bytes> kept;
  for (int i = 0; i < 6; ++i) {
    Bytes data = pattern(i % 2 ? L : 100, unsigned(i));
    std::string name = "r" + std::to_string(i);
    // Even records take one sector and odd ones two, so r0 to r4 use 1 + 2 + 1 + 2 + 1 = 7
    // sectors. r5 needs two with one left, is refused and ends the loop.
    if (storeFile(name, data) == nullptr) break;
    kept[name] = data;
  }
  for (const char *gone : {"r1", "r3"}) {
    ASSERT_TRUE(eraseFile(gone));
    kept.erase(gone);
  }
  int free = freeSectors();
  // Erasing r1 and r3 leaves five free sectors in the runs 1-2, 4-5 and 7. The request takes all
  // five, so r2 and r4 both have to move.
  ASSERT_NE(storeFile("big", pattern(size_t(free) * L - 32, 9)), nullptr);
  kept["big"] = pattern(size_t(free) * L - 32, 9);
  restart();
  EXPECT_EQ(freeSectors(), 0);
  for (const auto &[name, data] : kept) {
    Bytes back;
    EXPECT_TRUE(readFile(name, &back)) << name;
    EXPECT_EQ(back, data) << name;
  }
}

TEST_F(AppNvramTest, NamesIgnoreCaseAndTheWalkVisitsEveryRecordOnce) {
  ASSERT_NE(storeFile("lower.dapx", pattern(10, 1)), nullptr);
  ASSERT_NE(storeFile("second", pattern(L, 2)), nullptr);
  ASSERT_NE(storeFile("third", pattern(10, 3)), nullptr);
  EXPECT_TRUE(readFile("LOWER.DAPX"));
  // The whole name has to match; a prefix is not enough.
  EXPECT_FALSE(readFile("lower"));
  EXPECT_TRUE(logged("APPMANAGER_NVRAM openFile not found!"));
  EXPECT_EQ(names(), (std::vector<std::string>{"lower.dapx", "second", "third"}));
  EXPECT_EQ(AppManagerNvram_getByAppId(nullptr, 2, nullptr), nullptr) << "no record of type 2";
}

// Only one record can be open at a time, and each call must name the address of that record. The
// test walks through the refusals first, then the reads and positions, and closes last.
TEST_F(AppNvramTest, CallsOnTheOpenRecord) {
  ASSERT_NE(storeFile("one", pattern(300, 1)), nullptr);
  ASSERT_NE(storeFile("two", pattern(10, 2)), nullptr);
  uint32_t crc = 0;
  int length = 0;
  uint8_t *at = AppManagerNvram_openFile("one", APP_NVRAM_TYPE_APP, &crc, &length);
  ASSERT_NE(at, nullptr);
  // The length from openFile includes the head, 300 + 32, while getSize gives the data alone.
  EXPECT_EQ(length, 332);
  EXPECT_EQ(AppManagerNvram_getSize(), 300);
  // While a record is open nothing else opens, allocates or walks.
  sdktest::Capture::clear();
  EXPECT_EQ(AppManagerNvram_openFile("two", APP_NVRAM_TYPE_APP, nullptr, nullptr), nullptr);
  EXPECT_TRUE(logged(" : breakpoint!"));
  EXPECT_TRUE(logged("APPMANAGER_NVRAM openFile me = 0x"));
  int reserved = 0;
  // Sector 3 is free and the length is one sector, so the open record is the reason for the
  // refusal.
  EXPECT_EQ(AppManagerNvram_openAddress(regionBase() + 3 * L, L), nullptr);
  EXPECT_EQ(AppManagerNvram_getNvram(10, &reserved), nullptr);
  EXPECT_EQ(AppManagerNvram_getByAppId(nullptr, APP_NVRAM_TYPE_APP, nullptr), nullptr);
  // Reads.
  uint8_t buffer[400];
  EXPECT_EQ(AppManagerNvram_read(at, L / 2, buffer, 10), 0) << "offset not a multiple of L";
  EXPECT_EQ(AppManagerNvram_read(at, N * L, buffer, 10), 0) << "past the region";
  // This read counts from the start of the record and so includes the head: 32 bytes of head and
  // the first 10 of data, which is why the comparison starts at buffer + 32.
  EXPECT_EQ(AppManagerNvram_read(at, 0, buffer, 42), 42);
  EXPECT_EQ(std::memcmp(buffer + 32, pattern(10, 1).data(), 10), 0);
  EXPECT_EQ(AppManagerNvram_seek(at, -1), -1);
  EXPECT_EQ(AppManagerNvram_seek(regionBase() + L, 0), -1) << "another address";
  // Positions count within the data, without the head. From 290 only 10 of the 300 bytes are left,
  // so the read of 400 gives 10.
  EXPECT_EQ(AppManagerNvram_seek(at, 290), 290);
  EXPECT_EQ(AppManagerNvram_read2(at, buffer, 400), 10);
  EXPECT_EQ(std::memcmp(buffer, pattern(300, 1).data() + 290, 10), 0);
  EXPECT_EQ(AppManagerNvram_seek(at, 1000), 300) << "past the size";
  EXPECT_EQ(AppManagerNvram_read2(at, buffer, 400), 0);
  EXPECT_EQ(AppManagerNvram_write(at, pattern(L, 1).data(), L), 0) << "a written record is not rewritten";
  // Closing by another address does nothing; the record is still open, as the close after it
  // succeeds.
  EXPECT_EQ(AppManagerNvram_close(regionBase() + L), 0);
  EXPECT_EQ(AppManagerNvram_close(at), 1);
  EXPECT_EQ(AppManagerNvram_getSize(), 0);
  EXPECT_EQ(AppManagerNvram_seek(at, 0), -1) << "closed";
}

TEST_F(AppNvramTest, WritesOutsideTheReserveAndErases) {
  int reserved = 0;
  uint8_t *at = AppManagerNvram_getNvram(L, &reserved);  // two sectors
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(AppManagerNvram_openAddress(at + 1, reserved), nullptr) << "not a sector start";
  EXPECT_EQ(AppManagerNvram_openAddress(at, reserved - 1), nullptr);
  EXPECT_EQ(AppManagerNvram_openAddress(at, 0), nullptr);
  EXPECT_EQ(AppManagerNvram_openAddress(regionBase() + 7 * L, 2 * L), nullptr) << "past the region";
  ASSERT_EQ(AppManagerNvram_openAddress(at, reserved), at);
  Bytes bytes = recordBytes("w", pattern(L, 4));
  // Writes go by whole sectors, so one byte less than a sector is refused outright instead of
  // being padded.
  EXPECT_EQ(AppManagerNvram_write(at, bytes.data(), L - 1), 0);
  EXPECT_EQ(AppManagerNvram_write(at, bytes.data(), 3 * L), 0) << "past the reserve";
  // Reserving and opening sectors does not use them up; the free space drops only after records
  // have been written.
  EXPECT_EQ(freeSectors(), N);
  EXPECT_EQ(AppManagerNvram_write(at, bytes.data(), L), L);
  // The address passed stays the record's start. The store keeps its own write position, so this
  // call fills the second sector and a third one has no room left.
  EXPECT_EQ(AppManagerNvram_write(at, bytes.data() + L, L), L);
  EXPECT_EQ(AppManagerNvram_write(at, bytes.data(), L), 0) << "past the reserve";
  EXPECT_EQ(AppManagerNvram_close(at), 1);
  EXPECT_EQ(freeSectors(), N - 2);
  ASSERT_NE(storeFile("next", pattern(10, 5)), nullptr);
  // Erasing a record frees exactly its sectors.
  EXPECT_TRUE(eraseFile("w"));
  EXPECT_EQ(freeSectors(), N - 1);
  restart();
  EXPECT_EQ(names(), std::vector<std::string>{"next"});
  // The registry drops a package copy by its name through its download side.
  ASSERT_NE(appmgr_downloadEntries().eraseNvramPackage, nullptr);
  // Goes through the registry's table of functions instead of the store's erase call, and finds
  // the record in spite of the different case.
  appmgr_downloadEntries().eraseNvramPackage("NEXT");
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(freeSectors(), N);
}

// The python3 reader of the region file (tools/dvbfiles/app_nvram.py) finds what the store
// counts, in NVRAM/appmgr.dat as the simulator keeps it.
TEST_F(AppNvramTest, ThePythonReaderFindsTheStoredRecords) {
  ASSERT_NE(storeFile("first.dapx", pattern(100, 1)), nullptr);
  ASSERT_NE(storeFile("second.dapx", pattern(L + 5, 2)), nullptr);
  Bytes damaged = recordBytes("damaged", pattern(50, 3));
  // Byte 40 is the ninth data byte, behind the 32-byte head, so the head still reads well and only
  // the CRC fails.
  damaged[40] ^= 1;
  ASSERT_NO_FATAL_FAILURE(burnRaw(4, damaged));
  ASSERT_NO_FATAL_FAILURE(burnRaw(6, recordBytes("FIRST.DAPX", pattern(10, 4))));
  restart();
  std::string script =
      "import sys; sys.path.insert(0, '" + std::string(APPMGR_TOOLS) + "/dvbfiles'); import app_nvram\n"
      "for r in app_nvram.scan(open(sys.argv[1], 'rb').read()):\n"
      "  print(r['name'], r['sector'], r['sectors'], r['size'], int(r['valid']), int(r['counted']))\n";
  fs::path scriptPath = dir_ / "read_app_nvram.py";
  // The stream is a temporary that closes at the end of the statement, so the script is complete
  // on disk before python3 is started.
  std::ofstream(scriptPath) << script;
  std::string command = std::string(APPMGR_PYTHON) + " " + scriptPath.string() + " " + (dir_ / "NVRAM" / "appmgr.dat").string();
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  // An exception in the script ends python3 with a non-zero status, which tells a broken reader
  // from one that finds other records.
  EXPECT_EQ(pclose(pipe), 0);
  // The last two columns are valid and counted. The damaged record is 0 0, while FIRST.DAPX is 1
  // 0: whole, but a second copy of first.dapx. The remaining 1 + 2 sectors are the three counted
  // as used below.
  EXPECT_EQ(out, "first.dapx 0 1 100 1 1\nsecond.dapx 1 2 65541 1 1\ndamaged 4 1 50 0 0\nFIRST.DAPX 6 1 10 1 0\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"first.dapx", "second.dapx"}));
  EXPECT_EQ(freeSectors(), N - 3);
}

// The porting layer without a region, or answering -1 to burns and erases: recording doubles.
int gBurns = 0;
// Counts its calls, so a test can tell one refused burn from repeated attempts.
int failingBurn(void *, const void *, int, int) { return ++gBurns, -1; }
int failingErase(void *, int) { return -1; }
// Reports an ordinary geometry with a null base, so a store that looked only at count and length
// would take the region as usable.
int noRegion(void **base, int *count, int *length, int) {
  *base = nullptr, *count = 8, *length = L;
  return 0;
}

TEST_F(AppNvramTest, NoRegionAndADestroyedStore) {
  ASSERT_NE(storeFile("kept", pattern(10, 1)), nullptr);
  ASSERT_EQ(AppManagerNvram_init(-1), 1);
  EXPECT_EQ(AppManagerNvram_getHandle(), nullptr);
  EXPECT_EQ(AppManagerNvram_init(-1), 1) << "no store";
  int reserved = 0;
  EXPECT_EQ(AppManagerNvram_getSectionLength(), 0);
  EXPECT_EQ(AppManagerNvram_getFreeSpace(), 0);
  EXPECT_EQ(AppManagerNvram_getNvram(10, &reserved), nullptr);
  EXPECT_EQ(AppManagerNvram_openFile("kept", APP_NVRAM_TYPE_APP, nullptr, nullptr), nullptr);
  EXPECT_EQ(AppManagerNvram_getByAppId(nullptr, APP_NVRAM_TYPE_APP, nullptr), nullptr);
  TAVRIX_PORTING_SET(nvram_info, noRegion);
  ASSERT_EQ(AppManagerNvram_init(1), 1);
  // The reported 8 sectors of L must not count without a base address.
  EXPECT_EQ(AppManagerNvram_getTotalSpace(), 0);
  EXPECT_EQ(AppManagerNvram_getFreeSpace(), 0);
  EXPECT_EQ(AppManagerNvram_getSectionLength(), 0);
  EXPECT_EQ(AppManagerNvram_getNvram(10, &reserved), nullptr);
  // regionBase asks the replaced call too, so the address passed here is null.
  EXPECT_EQ(AppManagerNvram_openAddress(regionBase(), L), nullptr);
  EXPECT_EQ(AppManagerNvram_openFile("kept", APP_NVRAM_TYPE_APP, nullptr, nullptr), nullptr);
}

TEST_F(AppNvramTest, ARefusedBurnOrEraseIsAFailure) {
  ASSERT_NE(storeFile("old", pattern(10, 1)), nullptr);
  int freeBefore = AppManagerNvram_getFreeSpace();
  TAVRIX_PORTING_SET(nvram_burn, failingBurn);
  gBurns = 0;
  int reserved = 0;
  uint8_t *at = AppManagerNvram_getNvram(100, &reserved);
  ASSERT_NE(at, nullptr);
  ASSERT_EQ(AppManagerNvram_openAddress(at, reserved), at);
  Bytes bytes = recordBytes("lost", pattern(100, 2));
  EXPECT_EQ(AppManagerNvram_write(at, bytes.data(), L), 0);
  // A refused burn is not tried again within the write.
  EXPECT_EQ(gBurns, 1);
  EXPECT_EQ(AppManagerNvram_close(at), 1);
  EXPECT_EQ(AppManagerNvram_getFreeSpace(), freeBefore);
  // The erase of a record refused: it stays stored and counted.
  TAVRIX_PORTING_SET(nvram_erase, failingErase);
  uint8_t *old = AppManagerNvram_openFile("old", APP_NVRAM_TYPE_APP, nullptr, nullptr);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(AppManagerNvram_erase(old), 0);
  AppManagerNvram_close(old);
  EXPECT_EQ(AppManagerNvram_getFreeSpace(), freeBefore);
  // Puts the simulator's calls back in place of the two doubles; restart alone would leave them,
  // and the store below could not burn.
  WbxNvram_install();
  restart();
  EXPECT_EQ(names(), std::vector<std::string>{"old"});
  EXPECT_EQ(AppManagerNvram_getFreeSpace(), freeBefore);
  // The sector of the failed burn is erased before it is used again.
  ASSERT_NE(storeFile("again", pattern(100, 3)), nullptr);
  EXPECT_TRUE(readFile("again"));
}

// A writer that stores, erases and (through allocation) moves records in a loop, journalling
// "C name size seed" after each record is closed and "E name" before each erase. It never
// returns.
[[noreturn]] void writer(const fs::path &root, const fs::path &journal, int round, unsigned seed) {
  WbxNvram_close();
  WbxNvram_install();
  WbxNvram_instanceAt(root.c_str());
  AppManagerNvram_init(1);
  std::mt19937 gen(seed);
  FILE *out = std::fopen(journal.c_str(), "a");
  for (unsigned n = 0;; ++n) {
    std::vector<std::string> stored = names();
    // An empty store has nothing to erase. Otherwise one turn in three erases, and so does any
    // turn with fewer than two free sectors, so the loop cannot get stuck on a full region.
    bool erase = !stored.empty() && (gen() % 3 == 0 || AppManagerNvram_getFreeSpace() < 2 * L);
    if (erase) {
      std::string name = stored[gen() % stored.size()];
      std::fprintf(out, "E %s\n", name.c_str());
      // The flush hands the line to the system, where it outlives SIGKILL; a line in the stdio
      // buffer would be lost. Being written before the erase, it makes either outcome acceptable
      // if the kill falls between the two.
      std::fflush(out);
      eraseFile(name);
      continue;
    }
    // From 1 to 2 * L bytes, which with the head is one to three sectors. A record that needs
    // three with two free is refused and not journalled.
    size_t size = 1 + gen() % size_t(2 * L);
    // Round and counter make each name unique, so two records of one name can only come from a
    // move.
    std::string name = "w" + std::to_string(round) + "_" + std::to_string(n);
    unsigned dataSeed = gen();
    if (storeFile(name, pattern(size, dataSeed)) != nullptr) {
      // Size and seed are enough for the parent to build the data again. A kill before this line
      // leaves a record that the parent does not expect but still checks by its CRC.
      std::fprintf(out, "C %s %zu %u\n", name.c_str(), size, dataSeed);
      std::fflush(out);
    }
  }
}

TEST_F(AppNvramTest, AWriterKilledAtRandomLosesNothingItClosed) {
  const fs::path journal = dir_ / "journal.txt";
  // The fixed seed repeats the writers' seeds and the delays, but where the kill lands still
  // depends on the machine's timing.
  std::mt19937 gen(20260);
  struct Closed {
    size_t size;
    unsigned seed;
  };
  std::map<std::string, Closed> expected;
  size_t journalRead = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The parent lets go of the store and the block before the fork, so the child alone works on
    // the region file while it runs.
    AppManagerNvram_init(-1);
    WbxNvram_close();
    size_t before = fs::exists(journal) ? fs::file_size(journal) : 0;
    unsigned seed = gen();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) writer(dir_, journal, round, seed);
    // Let it make progress, then kill it at a random moment.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Waits for 40 new bytes in the journal, a few lines at most, so that the kill does not hit a
    // child still starting up. The deadline keeps a stuck writer from hanging the test.
    while ((fs::exists(journal) ? fs::file_size(journal) : 0) < before + 40 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(gen() % 150));
    kill(child, SIGKILL);
    int status = 0;
    // The child must be gone before the region file is opened again, as it could otherwise still
    // be writing. The check after this fails if the writer ended by itself.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The journal since the last round: closed records expected, erased ones may go.
    std::ifstream in(journal);
    in.seekg(std::streamoff(journalRead));
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line cut by the kill
      // Advances over the line and its newline for complete lines only, so the next round starts
      // reading right behind the last whole one.
      journalRead += line.size() + 1;
      std::istringstream fields(line);
      std::string kind, name;
      fields >> kind >> name;
      if (kind == "C") {
        Closed c{};
        fields >> c.size >> c.seed;
        expected[name] = c;
      } else {
        expected.erase(name);
      }
    }
    WbxNvram_instanceAt(dir_.c_str());
    ASSERT_EQ(AppManagerNvram_init(1), 1);
    std::vector<std::string> found = names();
    std::set<std::string> unique;
    int usedSectors = 0;
    for (const std::string &name : found) {
      EXPECT_TRUE(unique.insert(name).second) << name << " counted twice";
      Bytes back;
      EXPECT_TRUE(readFile(name, &back)) << name;
      // Works out the sectors from the data read back, head included, so that the free space is
      // checked against the records themselves.
      usedSectors += int((back.size() + APP_NVRAM_HEAD_SIZE + L - 1) / L);
    }
    EXPECT_EQ(AppManagerNvram_getFreeSpace(), (N - usedSectors) * L);
    // Every record closed before the kill is there whole, except at most one of several
    // sectors that was being moved at the kill.
    int missing = 0;
    for (auto it = expected.begin(); it != expected.end();) {
      if (unique.count(it->first)) {
        Bytes back;
        readFile(it->first, &back);
        EXPECT_EQ(back, pattern(it->second.size, it->second.seed)) << it->first;
        ++it;
        continue;
      }
      ++missing;
      // A record of one sector must survive any kill: 65,504 bytes plus the head are exactly L and
      // would fail here, 65,505 would pass.
      EXPECT_GT(it->second.size + APP_NVRAM_HEAD_SIZE, size_t(L)) << it->first << " of one sector lost";
      // Forgets the lost record, so that it is not counted as missing again in the following
      // rounds.
      it = expected.erase(it);
    }
    EXPECT_LE(missing, 1);
  }
}

}  // namespace
