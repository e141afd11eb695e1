// The CA flash store on the porting's real NVRAM files under a temporary file root: regions of
// one and three blocks, the quiet-period write-back on the test's clock, the public block and
// its CRC across restarts, the mail area, the erase-all and the service key sequence.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <atomic>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "ca_flash.h"
#include "ca_nvram_env.h"
#include "ca_test_env.h"
#include "mc_file.h"
#include "sdk_test_clock.h"
#include "wbx_nvram.h"
#include "wbx_windevice.h"

namespace {

using ca_test::CaEnv;
namespace fs = std::filesystem;
constexpr int kBlock = 0x10000;

std::vector<uint8_t> readBytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

class CaFlash : public CaEnv {
 protected:
  void SetUp() override {
    CaEnv::SetUp();
    ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
    WbxNvram_close();
    WbxNvram_install();
    sdk_testClock_hold(1);
  }
  void TearDown() override {
    if (CAManager_getInstance()) CAModule_exit();
    ca_test::closeNvram();
    sdk_testClock_reset();
    CaEnv::TearDown();
  }
  // The CA region of `sections` blocks of 64 KiB.
  void region(int sections) {
    const fs::path ini = dir_ / "windevice.ini";
    std::ofstream(ini) << "system.nvram.third-part.sections = " << sections << "\n";
    WbxInifile_initDevice();
    ASSERT_TRUE(WbxInifile_load(nullptr, ini.c_str()));
    WbxNvram_close();
    ASSERT_NE(WbxNvram_instanceAt(dir_.c_str()), nullptr);
  }
  CAManager *start() {
    EXPECT_EQ(CAModule_initialize(nullptr), 1);
    return CAManager_getInstance();
  }
  // The module stopped and started again over the files (the NVRAM image read afresh).
  CAManager *restart() {
    CAModule_exit();
    WbxNvram_close();
    EXPECT_NE(WbxNvram_instanceAt(dir_.c_str()), nullptr);
    clearLog();
    return start();
  }
  static void tick(CAManager *m, int64_t ms) {
    sdk_testClock_advance(ms);
    CAManager_thirdflash_ontimer(m, 0, 0, 0);
  }
  fs::path nvramFile() const { return dir_ / "NVRAM" / "third-part.dat"; }
  fs::path publicFile() const { return dir_ / "c" / "ffs" / "base" / "CA_public"; }
  // The stored public block of the NVRAM file (its last block) or of "CA_public".
  std::vector<uint8_t> storedPublic(int sections) const {
    std::vector<uint8_t> all = sections == 1 ? readBytes(publicFile()) : readBytes(nvramFile());
    const size_t at = sections == 1 ? 0 : static_cast<size_t>(sections - 1) * kBlock;
    if (all.size() < at + CA_FLASH_PUBLIC_SIZE) return {};
    return {all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + CA_FLASH_PUBLIC_SIZE)};
  }
  static size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(CaFlash, ThreeBlocksGoToTheKernelAndThePublicBlockAndSurviveARestart) {
  region(3);
  CAManager *m = start();
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(logged("[CAM Flash] [OK] Third Flash Total BlkNum:3 (Need BlkNum:3) CANum:1")) << log();
  EXPECT_EQ(m->flashBlocks[0].user, 16);
  EXPECT_EQ(m->flashBlocks[0].blockId, 0);
  EXPECT_EQ(m->flashBlocks[1].user, 16);
  EXPECT_EQ(m->flashBlocks[1].blockId, 1);
  EXPECT_EQ(m->flashBlocks[2].user, 99);
  EXPECT_TRUE(logged("user:CD")) << log();
  EXPECT_TRUE(logged("user:TAVRIX PUBLIC"));

  // The kernel writes its block; the write-back lands after the quiet period.
  uint8_t *mirror = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(CAManager_thirdflash_allocate(m, 16, 1, &mirror, &size), 0);
  EXPECT_EQ(size, static_cast<uint32_t>(kBlock));
  std::memcpy(mirror, "kernel block one", 16);
  ASSERT_EQ(CAManager_thirdflash_flush(m, 16, 1), 0);
  tick(m, 2001);
  tick(m, 1);
  const std::vector<uint8_t> file = readBytes(nvramFile());
  ASSERT_EQ(file.size(), 3u * kBlock);
  EXPECT_EQ(std::string(file.begin() + kBlock, file.begin() + kBlock + 16), "kernel block one");
  const std::vector<uint8_t> pub = storedPublic(3);
  CAFlashPublicBlock decoded{};
  ASSERT_TRUE(CAFlashPublicBlock_decode(pub.data(), &decoded)) << "CRC of the stored public block";
  EXPECT_EQ(le32(pub, 8), 3u);
  EXPECT_EQ(le32(pub, 12), static_cast<uint32_t>(kBlock));
  EXPECT_EQ(le32(pub, 16), 16u);
  EXPECT_EQ(le32(pub, 20), 16u);
  EXPECT_EQ(le32(pub, 24), 99u);
  EXPECT_EQ(le32(pub, 148), 1u) << "block id of block 1";
  EXPECT_EQ(le32(pub, 536), 16u) << "forced CA type";

  m = restart();
  EXPECT_FALSE(logged("CRC no equation!")) << log();
  EXPECT_EQ(m->flashBlocks[1].user, 16);
  EXPECT_EQ(m->flashBlocks[1].blockId, 1);
  EXPECT_EQ(std::memcmp(m->flashBlocks[1].mirror, "kernel block one", 16), 0);
  EXPECT_TRUE(logged("[CAM Flash] [OK]"));
}

TEST_F(CaFlash, OneBlockKeepsThePublicBlockInItsFileAndPrintsTheMapEveryTwoSeconds) {
  region(1);
  CAManager *m = start();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->flashBlocks[0].user, 16);
  EXPECT_EQ(m->flashBlocks[0].blockId, 0);
  EXPECT_TRUE(logged("[ERROR] [CAM FLASH] No Resource ! Pls Check ! User:16, BlockId:1\n")) << log();
  EXPECT_TRUE(logged("init clear!")) << "no file at the first start";
  const std::string error = "[CAM Flash] [ERROR] Third Flash Total BlkNum:1 (Need BlkNum:3)";
  EXPECT_EQ(count(log(), error), 1u);
  tick(m, 1000);
  EXPECT_EQ(count(log(), error), 1u);
  tick(m, 1001);
  EXPECT_EQ(count(log(), error), 2u);
  tick(m, 2001);
  EXPECT_EQ(count(log(), error), 3u);
  const std::vector<uint8_t> pub = storedPublic(1);
  ASSERT_EQ(pub.size(), static_cast<size_t>(CA_FLASH_PUBLIC_SIZE));
  CAFlashPublicBlock decoded{};
  EXPECT_TRUE(CAFlashPublicBlock_decode(pub.data(), &decoded));
  EXPECT_EQ(decoded.users[0], 16);
  EXPECT_EQ(decoded.forcedCaType, 16);

  m = restart();
  EXPECT_FALSE(logged("init clear!")) << log();
  EXPECT_EQ(m->publicBlock.users[0], 16);

  SCOPED_TRACE("a file with a wrong check value or cut short is refused");
  for (bool cut : {false, true}) {
    std::vector<uint8_t> bad = readBytes(publicFile());
    if (cut) bad.resize(1000);
    else bad[700] ^= 1;
    std::ofstream(publicFile(), std::ios::binary).write(reinterpret_cast<const char *>(bad.data()),
                                                         static_cast<std::streamsize>(bad.size()));
    m = restart();
    EXPECT_TRUE(logged("[MODCA][BASEFLASH][CAM][Flash] Public Block Data Crc Error, Memset To 0 Done\n")) << cut;
  }
}

TEST_F(CaFlash, WritesAreCoalescedAndAnUnchangedPublicBlockIsNotWritten) {
  region(3);
  CAManager *m = start();
  ASSERT_NE(m, nullptr);
  tick(m, 6000);  // whatever start-up left pending
  struct stat before{};
  ASSERT_EQ(stat(nvramFile().c_str(), &before), 0);
  EXPECT_EQ(CAManager_thirdflash_flush(m, 99, 0), 0);
  EXPECT_EQ(CAManager_thirdflash_flush(m, 99, 0), 0);
  EXPECT_EQ(m->flashBlocks[2].pendingLength, 0u) << "nothing changed";
  tick(m, 6000);
  struct stat after{};
  ASSERT_EQ(stat(nvramFile().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was not replaced";
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // Ten flushes of a block one second apart, the timer ticking every 100 ms: written 5 s after
  // the first flush, not before.
  uint8_t *mirror = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(CAManager_thirdflash_allocate(m, 16, 0, &mirror, &size), 0);
  auto firstByte = [&] {
    const std::vector<uint8_t> file = readBytes(nvramFile());
    return file.empty() ? -1 : file[0];
  };
  const int erased = firstByte();
  int writtenAtMs = -1;
  for (int ms = 0; ms <= 11000 && writtenAtMs < 0; ms += 100) {
    if (ms % 1000 == 0 && ms < 10000) {
      mirror[0] = static_cast<uint8_t>(ms / 1000 + 1);
      CAManager_thirdflash_flush(m, 16, 0);
    }
    tick(m, 100);
    if (firstByte() != erased) writtenAtMs = ms + 100;
  }
  EXPECT_GT(writtenAtMs, 5000);
  EXPECT_LE(writtenAtMs, 5100);
  EXPECT_EQ(firstByte(), 6) << "the mirror as it was at the write";
}

TEST_F(CaFlash, AWrongCrcStartsWithEveryBlockFree) {
  region(3);
  CAManager *m = start();
  m->publicBlock.smcChecks[0] = {1, 0, 16};
  CAManager_thirdflash_flush(m, 99, 0);
  CAModule_exit();
  std::vector<uint8_t> file = readBytes(nvramFile());
  file[2 * kBlock + 300] ^= 0x40;  // inside the check list
  std::ofstream(nvramFile(), std::ios::binary).write(reinterpret_cast<const char *>(file.data()),
                                                      static_cast<std::streamsize>(file.size()));
  m = restart();
  EXPECT_TRUE(logged("[MODCA][BASEFLASH][CAM][Flash] CRC no equation!\n")) << log();
  EXPECT_EQ(m->publicBlock.smcChecks[0].used, 0) << "the check list is gone";
  EXPECT_EQ(m->publicBlock.blockCount, 3u) << "count and size kept";
  EXPECT_EQ(m->publicBlock.blockSize, static_cast<uint32_t>(kBlock));
  // Handed out afresh in index order.
  EXPECT_EQ(m->flashBlocks[0].user, 16);
  EXPECT_EQ(m->flashBlocks[0].blockId, 0);
  EXPECT_EQ(m->flashBlocks[1].blockId, 1);

  SCOPED_TRACE("a region file cut short or missing reads as erased: a bad CRC, no crash");
  for (bool missing : {false, true}) {
    CAModule_exit();
    if (missing) {
      fs::remove(nvramFile());
    } else {
      fs::resize_file(nvramFile(), kBlock + 5);
    }
    m = restart();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(logged("CRC no equation!")) << missing;
    EXPECT_EQ(m->flashBlocks[1].user, 16);
    EXPECT_EQ(m->flashBlocks[2].user, 99);
  }
}

TEST_F(CaFlash, AStopWritesWhatIsPending) {
  region(3);
  CAManager *m = start();
  uint8_t *mirror = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(CAManager_thirdflash_allocate(m, 16, 0, &mirror, &size), 0);
  std::memcpy(mirror, "written at the stop", 19);
  CAManager_thirdflash_flush(m, 16, 0);
  m->publicBlock.forcedCaType = 14;
  CAManager_thirdflash_flush(m, 99, 0);
  tick(m, 500);  // inside the quiet period
  CAModule_exit();
  const std::vector<uint8_t> file = readBytes(nvramFile());
  EXPECT_EQ(std::string(file.begin(), file.begin() + 19), "written at the stop");
  EXPECT_EQ(le32(storedPublic(3), 536), 14u);
}

TEST_F(CaFlash, BadArgumentsAndAFullRegion) {
  region(2);
  CAManager *m = start();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->flashBlocks[0].user, 16) << "(16, 0) got the one free block";
  uint8_t *address = reinterpret_cast<uint8_t *>(1);
  uint32_t size = 7;
  struct Row {
    const char *what;
    int result;
  } flushes[] = {
      {"user 0", CAManager_thirdflash_flush(m, 0, 0)},
      {"user 100", CAManager_thirdflash_flush(m, 100, 0)},
      {"no such block", CAManager_thirdflash_flush(m, 16, 5)},
      {"null record", CAManager_thirdflash_flush(nullptr, 16, 0)},
  };
  for (const Row &r : flushes) EXPECT_EQ(r.result, -1) << r.what;
  EXPECT_TRUE(logged("[MODCA][BASEFLASH][CAManager_thirdflash_flush] num_sect:"));
  EXPECT_EQ(CAManager_thirdflash_allocate(m, 20, 0, &address, &size), -1) << "no free block";
  EXPECT_EQ(address, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(CAManager_thirdflash_allocate(m, 16, 0, nullptr, &size), -1);
  EXPECT_EQ(CAManager_thirdflash_fflush(m), -1) << "start-up is over";
  EXPECT_EQ(CAManager_thirdflash_check(nullptr, 16, 0), -1);
  EXPECT_EQ(CAManager_thirdflash_ontimer(nullptr, 0, 0, 0), -1);
  EXPECT_EQ(CAManager_thirdflash_destroy(nullptr), -1);
}

TEST_F(CaFlash, TheMailAreaReusesMovesDownAndStopsAtItsLimit) {
  region(3);
  CAManager *m = start();
  uint8_t *a = nullptr, *b = nullptr, *c = nullptr, *again = nullptr;
  uint8_t *const mail = m->publicBlock.mail;
  ASSERT_EQ(CAManager_thirdflash_mail_allocate(m, 16, &a, 100), 0);
  EXPECT_EQ(a, mail);
  ASSERT_EQ(CAManager_thirdflash_mail_allocate(m, 16, &again, 60), 0);
  EXPECT_EQ(again, a) << "an area with room is reused";
  ASSERT_EQ(CAManager_thirdflash_mail_allocate(m, 20, &b, 200), 0);
  EXPECT_EQ(b, mail + 100);
  std::memcpy(b, "user twenty", 11);
  // User 16 needs more: its area goes and user 20's moves down with its data.
  ASSERT_EQ(CAManager_thirdflash_mail_allocate(m, 16, &c, 300), 0);
  EXPECT_EQ(std::memcmp(mail, "user twenty", 11), 0);
  EXPECT_EQ(m->publicBlock.mailAreas[0].user, 20u);
  EXPECT_EQ(m->publicBlock.mailAreas[0].offset, 0u);
  EXPECT_EQ(c, mail + 200);
  uint8_t *d = nullptr;
  EXPECT_EQ(CAManager_thirdflash_mail_allocate(m, 30, &d, TAVRIX_CAM_FLASH_MAIL_SIZE_MAX - 500 + 1), -1);
  EXPECT_TRUE(logged("(total + size) > TAVRIX_CAM_FLASH_MAIL_SIZE_MAX error!"));
  EXPECT_EQ(CAManager_thirdflash_mail_allocate(m, 30, &d, TAVRIX_CAM_FLASH_MAIL_SIZE_MAX - 500), 0);
  EXPECT_EQ(CAManager_thirdflash_mail_allocate(m, 31, &d, 0), -1);
  EXPECT_EQ(CAManager_thirdflash_mail_allocate(m, 31, nullptr, 4), -1);

  SCOPED_TRACE("a stored list that points outside the mail area loses its bad areas");
  m->publicBlock.mailAreas[1] = {100, 40000, 21};  // a valid CRC over a broken list
  CAManager_thirdflash_flush(m, 99, 0);
  m = restart();
  EXPECT_TRUE(logged("mail area 1 (offset:40000, size:100) dropped")) << log();
  EXPECT_EQ(m->publicBlock.mailAreas[0].user, 20u) << "the good area before it stays";
  EXPECT_EQ(m->publicBlock.mailAreas[1].size, 0u);
  uint8_t *e = nullptr;
  ASSERT_EQ(CAManager_thirdflash_mail_allocate(m, 21, &e, 100), 0);
  EXPECT_EQ(e, m->publicBlock.mail + 200);
}

TEST_F(CaFlash, SlotThirtyTwoAndTheServiceKeysEraseEveryBlock) {
  loadConfig("debug-ca-level=7\nca-flash-clear-keys = 36,1,2,3,4,5,6\n");
  region(3);
  CAManager *m = start();
  uint8_t *mirror = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(CAManager_thirdflash_allocate(m, 16, 1, &mirror, &size), 0);
  auto fill = [&] {
    std::memset(mirror, 0x5A, size);
    CAManager_thirdflash_flush(m, 16, 1);
    tick(m, 6000);
    return readBytes(nvramFile())[kBlock] == 0x5A;
  };
  auto erased = [&] { return readBytes(nvramFile())[kBlock] == 0; };
  auto keys = [&](const std::vector<int> &codes, int gapMs) {
    for (int code : codes) {
      sdk_testClock_advance(gapMs);
      CAManager_thirdflash_ontimer(m, 2, static_cast<uintptr_t>(code), 0);
    }
    sdk_testClock_advance(1);
    CAManager_thirdflash_ontimer(m, 0, 0, 0);
  };
  struct Row {
    const char *what;
    std::vector<int> codes;
    int gapMs;
    bool erases;
  } rows[] = {
      {"the sequence", {36, 1, 2, 3, 4, 5, 6}, 100, true},
      {"a wrong key", {36, 1, 2, 9, 4, 5, 6}, 100, false},
      {"a gap over 800 ms", {36, 1, 2, 3, 4, 5, 6}, 801, false},
      {"the start key twice cancels", {36, 36, 1, 2, 3, 4, 5, 6}, 100, false},
      {"the sequence after a cancel", {36, 36, 36, 1, 2, 3, 4, 5, 6}, 100, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(fill());
    clearLog();
    keys(r.codes, r.gapMs);
    EXPECT_EQ(erased(), r.erases);
    EXPECT_EQ(logged("[MODCA][BASEFLASH][CAManager_thirdflash_ontimer] back door!\n"), r.erases);
  }
  ASSERT_TRUE(fill());
  clearLog();
  EXPECT_EQ(slot<int (*)()>(32)(), 0);
  EXPECT_TRUE(erased());
  EXPECT_TRUE(logged("\t[MODCA][BASEFLASH][CAManager_clear_thirdflash][Warnning][Clean Flash]index:2, length:0x10000\n"));
  EXPECT_EQ(m->publicBlock.users[2], 99) << "the public block in RAM is kept";
  CAModule_exit();
  EXPECT_EQ(slot<int (*)()>(32)(), -1);
}

// Two threads write and flush the kernel's blocks and flush the public block while the SI
// thread writes back; every last write lands. Run under ThreadSanitizer too.
TEST_F(CaFlash, ThreadsWriteAndFlushWhileTheWriteBackRuns) {
  region(3);
  CAManager *m = start();
  ASSERT_NE(m, nullptr);
  constexpr uint32_t kVersions = 300;
  std::atomic<bool> stop{false};
  std::thread si([&] {
    while (!stop) tick(m, 700);
  });
  std::vector<std::thread> kernel;
  for (int id = 0; id < 2; ++id) {
    kernel.emplace_back([m, id] {
      for (uint32_t v = 1; v <= kVersions; ++v) {
        uint8_t *mirror = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(CAManager_thirdflash_allocate(m, 16, id, &mirror, &size), 0);
        uint8_t record[64];
        std::memset(record, static_cast<int>(v & 0xFF), sizeof record);
        std::memcpy(record, &v, sizeof v);
        EXPECT_EQ(CAManager_thirdflash_write(m, 16, id, 128, record, sizeof record), 0);
        CAManager_thirdflash_flush(m, 99, 0);
      }
    });
  }
  for (auto &t : kernel) t.join();
  stop = true;
  si.join();
  tick(m, 6000);
  const std::vector<uint8_t> file = readBytes(nvramFile());
  ASSERT_EQ(file.size(), 3u * kBlock);
  for (int id = 0; id < 2; ++id) {
    EXPECT_EQ(le32(file, static_cast<size_t>(id) * kBlock + 128), kVersions) << id;
    EXPECT_EQ(file[static_cast<size_t>(id) * kBlock + 128 + 63], kVersions & 0xFF) << id;
  }
  CAFlashPublicBlock decoded{};
  EXPECT_TRUE(CAFlashPublicBlock_decode(storedPublic(3).data(), &decoded));
  uint8_t *none = nullptr;
  EXPECT_EQ(CAManager_thirdflash_write(m, 16, 0, kBlock - 10, &decoded, 11), -1) << "past the block";
  EXPECT_EQ(CAManager_thirdflash_write(m, 16, 7, 0, &none, 1), -1) << "no such block";
}

}  // namespace
