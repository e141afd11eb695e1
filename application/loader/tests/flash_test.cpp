// Upgrade flash access and the loader information record over the simulator's real NVRAM: the
// region of each file type, the erase and burn pieces, the record's field table against a
// python3 reader of upgrade.dat, the two copies with their check words (torn and boot-loader
// sectors), the dump, and a writer killed at random moments.
#include "loader_test_env.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace {

using namespace loadertest;

class UpgFlash : public LoaderEnv {};

TEST_F(UpgFlash, FileTypesMapToRegionKinds) {
  const std::pair<int, int> cases[] = {{1, 7}, {2, 10}, {3, 9}, {4, 11}, {5, 1}, {6, 8}, {0, 101}, {7, 101}, {-1, 101}};
  for (auto [type, kind] : cases) {
    int got = -5;
    EXPECT_EQ(GetNvramDataType(&got, type), 0);
    EXPECT_EQ(got, kind) << "file type " << type;
  }
  void *base = reinterpret_cast<void *>(1);
  int count = 7, size = 7;
  for (int type : {0, 7}) {
    Capture::clear();
    EXPECT_EQ(UPGFlash_GetNvramInfo_app(&base, &count, &size, type), -1);
    EXPECT_TRUE(logged("[LOADER][APP_LOADER][UPGFlash_GetNvramInfo_app]tavrix_porting_nvram_info  return ERROR!!flag = 101\n"));
  }
}

TEST_F(UpgFlash, EraseAndBurnGoSectorBySectorThenTheRemainder) {
  void *base = nullptr;
  int count = 0, size = 0;
  ASSERT_EQ(tavrix_porting_nvram_info(&base, &count, &size, NVRAM_KIND_UPGRADE), 0);
  ASSERT_EQ(size, 0x10000);
  // 2,916 bytes with 64 KiB sectors: one remainder call only.
  EXPECT_EQ(UPGFlash_DataErase_app(base, 2916, size), 0);
  std::vector<uint8_t> bytes(2 * size);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(UPGFlash_DataBurn_app(base, bytes.data(), 2916, size), 0);
  NvramCalls c = takeCalls();
  EXPECT_EQ(c.erases, std::vector<int>({2916}));
  EXPECT_EQ(c.burns, std::vector<int>({2916}));
  EXPECT_TRUE(logged("[UPGFlash_DataErase_app] rest len  = 0xb64 !\n"));
  // Exactly two sectors: two calls, no remainder.
  EXPECT_EQ(UPGFlash_DataErase_app(base, 2 * size, size), 0);
  EXPECT_EQ(UPGFlash_DataBurn_app(base, bytes.data(), 2 * size, size), 0);
  c = takeCalls();
  EXPECT_EQ(c.erases, std::vector<int>({size, size}));
  EXPECT_EQ(c.burns, std::vector<int>({size, size}));
  std::vector<uint8_t> back(bytes.size());
  EXPECT_EQ(UPGFlash_DataRead_app(base, back.data(), static_cast<int>(back.size())), 0);
  EXPECT_EQ(back, bytes);
  // A sector size of 0, and a piece reaching past the region (the porting layer writes nothing).
  EXPECT_EQ(UPGFlash_DataErase_app(base, 10, 0), -1);
  EXPECT_TRUE(logged("[UPGFlash_DataErase_app]sect_size == 0 ! why?!\n"));
  EXPECT_EQ(UPGFlash_DataBurn_app(base, bytes.data(), 10, 0), -1);
  EXPECT_EQ(UPGFlash_DataBurn_app(static_cast<uint8_t *>(base) + size + 1, bytes.data(), size, size), -1);
  EXPECT_TRUE(logged("[UPGFlash_DataBurn_app] write block data failed!\n"));
  EXPECT_EQ(UPGFlash_DataRead_app(static_cast<uint8_t *>(base) + size + 1, back.data(), size), -1);
  EXPECT_TRUE(logged("[UPGFlash_DataRead_app] read  less data failed!\n"));
}

// A record with every field set, written through the table and read by the python3 reader.
IpLoaderInfo sampleRecord(char tag) {
  IpLoaderInfo info{};
  std::memset(info.bytes, 0x5A, sizeof info.bytes);  // bytes outside the fields must survive
  IpLoaderInfo_setNumber(&info, IPL_VERSION, 3);
  IpLoaderInfo_setNumber(&info, IPL_LENGTH, 2916);
  IpLoaderInfo_setNumber(&info, IPL_ACS_SERVER_IP, 0xC0A80102);
  IpLoaderInfo_setNumber(&info, IPL_ACS_SERVER_PORT, 7547);
  IpLoaderInfo_setText(&info, IPL_PPPOE_PWD, "secret", -1);
  IpLoaderInfo_setText(&info, IPL_PPPOE_USERNAME, "user", -1);
  IpLoaderInfo_setNumber(&info, IPL_NETTYPE, 1);
  IpLoaderInfo_setNumber(&info, IPL_LANMODE, 2);
  IpLoaderInfo_setNumber(&info, IPL_IPADDR, 0x0A00000F);
  IpLoaderInfo_setNumber(&info, IPL_NETMASK, 0xFFFFFF00);
  IpLoaderInfo_setNumber(&info, IPL_GATEWAY, 0x0A000001);
  IpLoaderInfo_setNumber(&info, IPL_DOWNLOAD_FLAG, 1);
  IpLoaderInfo_setNumber(&info, IPL_DOWNLOAD_EXPT, 0);
  IpLoaderInfo_setNumber(&info, IPL_UPDATE_FILETYPE, 31);
  IpLoaderInfo_setNumber(&info, IPL_TASK_TYPE, 4);
  IpLoaderInfo_setNumber(&info, IPL_UPDATE_RESULT, 9);
  IpLoaderInfo_setNumber(&info, IPL_RESERVED, 0);
  IpLoaderInfo_setText(&info, IPL_MSG_INDEX, "msg-1", -1);
  for (int i = 0; i < 6; ++i)
    IpLoaderInfo_setText(&info, static_cast<IpLoaderField>(IPL_VERSION_SLOT0 + i), (std::string("v") + tag + std::to_string(i)).c_str(), 63);
  IpLoaderInfo_setText(&info, IPL_DOWNLOAD_URL, (std::string("http://up/") + tag).c_str(), -1);
  IpLoaderInfo_setText(&info, IPL_BACKUP_DOWNLOAD_URL, "http://backup/", -1);
  IpLoaderInfo_setNumber(&info, IPL_START_FLAG, 1);
  IpLoaderInfo_setText(&info, IPL_APP_TMP_PATH, "/tmp/app", -1);
  IpLoaderInfo_setText(&info, IPL_APP_ABS_PATH, "/usr/app", -1);
  return info;
}

TEST_F(UpgFlash, RecordIsWrittenFieldByFieldAtItsOffsets) {
  const IpLoaderInfo info = sampleRecord('A');
  ASSERT_EQ(UPGFlash_LoadInfoWrite_app(info.bytes, IPLOADER_INFO_SIZE), 0);
  const std::map<std::string, std::string> expected = {
      {"VERSION", "3"}, {"LENGTH", "2916"}, {"acsServerIP", "192.168.1.2"}, {"acsServerPort", "7547"},
      {"m_pppoe_pwd", "secret"}, {"m_pppoe_username", "user"}, {"nettype", "1"}, {"lanmode", "2"},
      {"ipaddr", "10.0.0.15"}, {"netmask", "255.255.255.0"}, {"gateway", "10.0.0.1"}, {"download_flag", "1"},
      {"download_expt", "0"}, {"update_filetype", "31"}, {"Task_type", "4"}, {"update_result", "9"},
      {"reserved", "0"}, {"MSG_index", "msg-1"}, {"slot0", "vA0"}, {"slot3", "vA3"}, {"slot5", "vA5"},
      {"download_url", "http://up/A"}, {"backup_url", "http://backup/"}, {"start_Flag", "1"},
      {"app_tmp_path", "/tmp/app"}, {"app_abs_path", "/usr/app"},
  };
  for (int sector : {0, 1}) {
    const auto decoded = decodeRecord(sector);
    for (const auto &[name, value] : expected) EXPECT_EQ(decoded.at(name), value) << name << " in sector " << sector;
  }
  IpLoaderInfo back{};
  ASSERT_EQ(UPGFlash_LoadInfoRead_app(back.bytes, IPLOADER_INFO_SIZE), 0);
  EXPECT_EQ(std::memcmp(back.bytes, info.bytes, IPLOADER_INFO_SIZE), 0);
  // Each copy is one erase and one burn of the record and its check word, sector 1 first.
  const NvramCalls c = takeCalls();
  EXPECT_EQ(c.erases, std::vector<int>({IPLOADER_COPY_SIZE, IPLOADER_COPY_SIZE}));
  EXPECT_EQ(c.burns, std::vector<int>({IPLOADER_COPY_SIZE, IPLOADER_COPY_SIZE}));
}

TEST_F(UpgFlash, TornFirstCopyFallsBackToTheSecond) {
  const IpLoaderInfo a = sampleRecord('A');
  ASSERT_EQ(UPGFlash_LoadInfoWrite_app(a.bytes, IPLOADER_INFO_SIZE), 0);
  // What a cut burn leaves on a real flash: sector 0's second half neither old nor erased.
  std::string file = readFileBytes(upgradeFile());
  for (size_t i = IPLOADER_INFO_SIZE / 2; i < IPLOADER_COPY_SIZE; ++i) file[i] = static_cast<char>(0x00);
  WbxNvram_close();
  writeFile(upgradeFile(), file);
  WbxNvram_instanceAt(dir_.c_str());
  IpLoaderInfo back{};
  ASSERT_EQ(UPGFlash_LoadInfoRead_app(back.bytes, IPLOADER_INFO_SIZE), 0);
  EXPECT_EQ(std::memcmp(back.bytes, a.bytes, IPLOADER_INFO_SIZE), 0);
  EXPECT_EQ(IpLoader_readFlash(back.bytes, IPLOADER_INFO_SIZE), IPLOADER_INFO_SIZE);
  EXPECT_EQ(std::memcmp(back.bytes, a.bytes, IPLOADER_INFO_SIZE), 0);
}

TEST_F(UpgFlash, WriteAfterACutKeepsTheCopyThatHolds) {
  // A write cut while sector 0 was rewritten: sector 0 erased, sector 1 holds A.
  const IpLoaderInfo a = sampleRecord('A'), b = sampleRecord('B');
  ASSERT_EQ(UPGFlash_LoadInfoWrite_app(a.bytes, IPLOADER_INFO_SIZE), 0);
  UpgRecordRegion region{};
  ASSERT_EQ(UPGFlash_recordRegion(&region), 0);
  ASSERT_EQ(WinPorting_nvram_erase(region.base, IPLOADER_COPY_SIZE), 1);
  // The next write is cut at its first burn: sector 1 must not have been its first step.
  TAVRIX_PORTING_SET(nvram_burn, [](void *, const void *, int, int) { return -1; });
  EXPECT_EQ(UPGFlash_LoadInfoWrite_app(b.bytes, IPLOADER_INFO_SIZE), -1);
  TAVRIX_PORTING_SET(nvram_burn, countingBurn);
  IpLoaderInfo back{};
  ASSERT_EQ(UPGFlash_LoadInfoRead_app(back.bytes, IPLOADER_INFO_SIZE), 0);
  EXPECT_EQ(std::memcmp(back.bytes, a.bytes, IPLOADER_INFO_SIZE), 0);
  // Written whole, the new record is in both copies.
  ASSERT_EQ(UPGFlash_LoadInfoWrite_app(b.bytes, IPLOADER_INFO_SIZE), 0);
  EXPECT_EQ(decodeRecord(0).at("download_url"), "http://up/B");
  EXPECT_EQ(decodeRecord(1).at("download_url"), "http://up/B");
}

TEST_F(UpgFlash, RecordWithoutCheckWordsIsReadAsItStands) {
  // A record as the boot loader writes it: sector 0 only, no check word, sector 1 erased.
  IpLoaderInfo boot = sampleRecord('B');
  std::string file(2 * 0x10000, static_cast<char>(0xFF));
  std::memcpy(file.data(), boot.bytes, IPLOADER_INFO_SIZE);
  WbxNvram_close();
  writeFile(upgradeFile(), file);
  WbxNvram_instanceAt(dir_.c_str());
  IpLoaderInfo back{};
  ASSERT_EQ(UPGFlash_LoadInfoRead_app(back.bytes, IPLOADER_INFO_SIZE), 0);
  EXPECT_EQ(std::memcmp(back.bytes, boot.bytes, IPLOADER_INFO_SIZE), 0);
}

TEST_F(UpgFlash, SmallOrMissingRegion) {
  IpLoaderInfo info = sampleRecord('A');
  // One section: the single copy without a check word, at the start of the region.
  useNvram(1);
  ASSERT_EQ(UPGFlash_LoadInfoWrite_app(info.bytes, IPLOADER_INFO_SIZE), 0);
  const NvramCalls c = takeCalls();
  EXPECT_EQ(c.erases, std::vector<int>({IPLOADER_INFO_SIZE}));
  EXPECT_EQ(readFileBytes(upgradeFile()).substr(IPLOADER_INFO_SIZE, 8), std::string(8, static_cast<char>(0xFF)));
  IpLoaderInfo back{};
  ASSERT_EQ(UPGFlash_LoadInfoRead_app(back.bytes, IPLOADER_INFO_SIZE), 0);
  EXPECT_EQ(std::memcmp(back.bytes, info.bytes, IPLOADER_INFO_SIZE), 0);
  // No region: both fail, the slot-9 write answers 0 and writes nothing.
  useNvram(0);
  EXPECT_EQ(UPGFlash_LoadInfoRead_app(back.bytes, IPLOADER_INFO_SIZE), -1);
  EXPECT_TRUE(logged("[UPGFlash_LoadInfoRead_app] loaderinfo get info failed!\n"));
  EXPECT_EQ(UPGFlash_LoadInfoWrite_app(info.bytes, IPLOADER_INFO_SIZE), -1);
  EXPECT_EQ(IpLoader_writeFlash(info.bytes, IPLOADER_INFO_SIZE), 0);
  EXPECT_EQ(IpLoader_readFlash(back.bytes, IPLOADER_INFO_SIZE), 0);
  EXPECT_TRUE(takeCalls().burns.empty());
}

TEST_F(UpgFlash, RegionOf2048BytesIsTooSmall) {
  // The porting layer's region of 2,048 bytes (one sector of that size) in front of the real one.
  static void *realBase = nullptr;
  useNvram(1);
  ASSERT_EQ(WinPorting_nvram_info(&realBase, nullptr, nullptr, NVRAM_KIND_UPGRADE), 0);
  TAVRIX_PORTING_SET(nvram_info, [](void **base, int *count, int *size, int kind) {
    if (kind != NVRAM_KIND_UPGRADE) return WinPorting_nvram_info(base, count, size, kind);
    *base = realBase;
    *count = 1;
    *size = 2048;
    return 0;
  });
  IpLoaderInfo info = sampleRecord('A');
  EXPECT_EQ(UPGFlash_LoadInfoRead_app(info.bytes, IPLOADER_INFO_SIZE), -1);
  EXPECT_TRUE(logged("[LOADER][APP_LOADER][UPGFlash_LoadInfoRead_app] loaderinfo length small (0x800<0xb64)!\n"));
  EXPECT_EQ(UPGFlash_LoadInfoWrite_app(info.bytes, IPLOADER_INFO_SIZE), -1);
  EXPECT_TRUE(logged("[LOADER][APP_LOADER][UPGFlash_LoadInfoWrite_app] loaderinfo length small (0x800<0xb64)!\n"));
  EXPECT_EQ(IpLoader_writeFlash(info.bytes, IPLOADER_INFO_SIZE), 0);
  EXPECT_TRUE(takeCalls().burns.empty());
}

TEST_F(UpgFlash, DumpShowsThePasswordOnlyAsPresent) {
  const IpLoaderInfo info = sampleRecord('A');
  AppUpgradeMgr_LoaderInfoPrint(&info);
  EXPECT_TRUE(logged("acsServerIP = 192.168.1.2  \n"));
  EXPECT_TRUE(logged("lanmode =2   (lan_dhcp = 1,lan_assign_ip = 2)\n"));
  EXPECT_TRUE(logged("download_url = http://up/A \n"));
  EXPECT_TRUE(logged("m_pppoe_pwd = (set) \n"));
  EXPECT_FALSE(logged("secret"));
}

// The writer in a child process, alternating records A and B through slot 9.
[[noreturn]] void writeForever(const fs::path &root) {
  WbxNvram_close();
  WbxNvram_instanceAt(root.c_str());
  const IpLoaderInfo records[2] = {sampleRecord('A'), sampleRecord('B')};
  for (unsigned i = 0;; ++i) IpLoader_writeFlash(records[i & 1].bytes, IPLOADER_INFO_SIZE);
}

TEST_F(UpgFlash, KilledWriterLeavesTheOldOrTheNewRecord) {
  const IpLoaderInfo a = sampleRecord('A'), b = sampleRecord('B');
  ASSERT_EQ(IpLoader_writeFlash(a.bytes, IPLOADER_INFO_SIZE), 0);
  std::mt19937 random(20270101);
  std::uniform_int_distribution<int> delayUs(300, 40000);
  int seenA = 0, seenB = 0;
  for (int kill = 0; kill < 30; ++kill) {
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) writeForever(dir_);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A fresh reader of the files the child left.
    WbxNvram_close();
    WbxNvram_instanceAt(dir_.c_str());
    IpLoaderInfo back{};
    ASSERT_EQ(IpLoader_readFlash(back.bytes, IPLOADER_INFO_SIZE), IPLOADER_INFO_SIZE);
    const bool isA = std::memcmp(back.bytes, a.bytes, IPLOADER_INFO_SIZE) == 0;
    const bool isB = std::memcmp(back.bytes, b.bytes, IPLOADER_INFO_SIZE) == 0;
    ASSERT_TRUE(isA || isB) << "after kill " << kill;
    // The python3 reader finds the same record in the copy a read takes: sector 0 unless it
    // was left erased by the kill.
    auto decoded = decodeRecord(0);
    if (decoded.at("download_flag") == "255") decoded = decodeRecord(1);
    EXPECT_EQ(decoded.at("download_url"), isA ? "http://up/A" : "http://up/B") << "after kill " << kill;
    (isA ? seenA : seenB)++;
  }
  std::printf("30 kills: record A %d times, B %d times\n", seenA, seenB);
}

}  // namespace
