// The NVRAM flash device found through the device registry, over the simulator's NVRAM files
// reached through the porting calls: the blocks of kinds 0 and 3, the RAM stand-in when
// windevice.ini leaves them out, the RAM regions 2 and A, the mode names, and a burn that
// survives freeing and reloading the NVRAM image.
#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "sdk_device.h"
#include "sdk_flash_device.h"
#include "tavrix_porting.h"
#include "wbx_nvram.h"
#include "wbx_windevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kBasic = 8 * 0x10000;
constexpr int kQuick = 0x10000;

int g_lastBurnMode = -1;
int recordingBurn(void *address, const void *data, int length, int mode) {
  g_lastBurnMode = mode;
  return WinPorting_nvram_burn(address, data, length, mode);
}

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The device as a caller drives it: looked up by name, opened, one mode at a time.
struct Device {
  SdkDeviceOps ops{};
  void *instance = nullptr;

  Device() {
    EXPECT_EQ(sdk_device_lookup("nvram", &ops), 0);
    if (ops.open) instance = ops.open(nullptr, nullptr);
    EXPECT_NE(instance, nullptr);
  }
  ~Device() {
    if (instance) ops.close(instance);
  }
  int read(const char *mode, void *buffer, int length) {
    ops.ioctl(instance, mode);
    return ops.read(instance, buffer, length);
  }
  int write(const char *mode, const void *buffer, int length) {
    ops.ioctl(instance, mode);
    return ops.write(instance, buffer, length);
  }
  int32_t word(const char *mode) {
    int32_t w = -7;
    EXPECT_EQ(read(mode, &w, sizeof w), 4) << mode;
    return w;
  }
  SdkNvramInfo info(const char *mode) {
    SdkNvramInfo i{};
    EXPECT_EQ(read(mode, &i, sizeof i), static_cast<int>(sizeof i)) << mode;
    return i;
  }
  intptr_t query(const char *kind, void *address, int *result = nullptr) {
    SdkNvramQuery q{};
    q.word.kind = kind;
    q.address = address;
    q.size = 4;
    const int r = read("query", &q, sizeof q);
    if (result) *result = r;
    return q.word.answer;
  }
  int burn(void *address, const std::string &bytes, int32_t mode) {
    write("addr1", &address, sizeof address);
    write("mode1", &mode, sizeof mode);
    return write("data1", bytes.data(), static_cast<int>(bytes.size()));
  }
  std::string data(const char *mode, void *address, int length) {
    write("addr1", &address, sizeof address);
    std::string out(static_cast<size_t>(length), '\0');
    const int n = read(mode, out.data(), length);
    return n < 0 ? "<" + std::to_string(n) + ">" : out.substr(0, static_cast<size_t>(n));
  }
};

class FlashDeviceTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    WbxNvram_close();
    WbxInifile_initDevice();
    WbxNvram_install();
    TAVRIX_PORTING_SET(nvram_burn, recordingBurn);
    g_lastBurnMode = -1;
  }
  void TearDown() override {
    FlashDevice_install(-1);
    WbxNvram_close();
    WbxInifile_finalizeDevice();
    SdkTest::TearDown();
  }
  // Loads windevice.ini with these lines, opens the NVRAM image under the test's root and
  // installs the device.
  void start(const std::string &windevice = std::string()) {
    const fs::path ini = dir_ / "windevice.ini";
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << "system.stbid = 1\n" << windevice;
    WbxInifile_initDevice();
    ASSERT_TRUE(WbxInifile_load(nullptr, ini.c_str()));
    WbxNvram_close();
    ASSERT_NE(WbxNvram_instanceAt(dir_.c_str()), nullptr);
    FlashDevice_install(1);
  }
  fs::path block(const char *name) { return dir_ / "NVRAM" / (std::string(name) + ".dat"); }
};

TEST_F(FlashDeviceTest, TheBasicAndQuickBlocksAreNvramInFiles) {
  start();
  EXPECT_EQ(readFile(block("basic")), std::string(kBasic, '\xFF'));
  EXPECT_EQ(readFile(block("quick")), std::string(kQuick, '\xFF'));

  Device d;
  void *porting0 = nullptr, *porting3 = nullptr;
  int sections = 0, size = 0;
  ASSERT_EQ(tavrix_porting_nvram_info(&porting0, &sections, &size, 0), 0);
  ASSERT_EQ(tavrix_porting_nvram_info(&porting3, &sections, &size, 3), 0);
  const SdkNvramInfo basic = d.info("info1");
  EXPECT_EQ(basic.start, porting0);
  EXPECT_EQ(basic.sections, 8);
  EXPECT_EQ(basic.sectionSize, 0x10000);
  const SdkNvramInfo quick = d.info("infoQ");
  EXPECT_EQ(quick.start, porting3);
  EXPECT_EQ(quick.sections, 1);
  EXPECT_EQ(quick.sectionSize, 0x10000);
  EXPECT_EQ(d.word("status1"), 1);
  EXPECT_EQ(d.word("statusQ"), 1);

  // A burn with the burn mode of "mode1" reaches the file; "data1" reads it back.
  auto *start = static_cast<uint8_t *>(basic.start);
  ASSERT_EQ(d.burn(start + 100, "hello", 1), 5);
  EXPECT_EQ(g_lastBurnMode, 1);
  ASSERT_EQ(d.burn(start + 200, "again", 0), 5);
  EXPECT_EQ(g_lastBurnMode, 0);
  EXPECT_EQ(readFile(block("basic")).substr(100, 5), "hello");
  EXPECT_EQ(d.data("data1", start + 100, 5), "hello");
  EXPECT_EQ(d.query("is-RAM", start + 100), 0) << "flash, not RAM";
  EXPECT_EQ(d.query("is-RAM", quick.start), 0);

  // Out of the region, across two blocks, into another block, or without a buffer: -1 and no change.
  const std::string basicBefore = readFile(block("basic"));
  const std::string quickBefore = readFile(block("quick"));
  struct Bad {
    const char *what;
    void *address;
    int length;
    bool nullBuffer;
  } bad[] = {
      {"runs past the region", start + kBasic - 2, 4, false},
      {"into the quick block", quick.start, 4, false},
      {"before the region", start - 1, 1, false},
      {"null buffer", start, 4, true},
      {"negative length", start, -1, false},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.what);
    void *address = b.address;
    d.write("addr1", &address, sizeof address);
    d.ops.ioctl(d.instance, "data1");
    EXPECT_EQ(d.ops.write(d.instance, b.nullBuffer ? nullptr : "xxxx", b.length), -1);
    char out[8];
    d.ops.ioctl(d.instance, "data1");
    EXPECT_EQ(d.ops.read(d.instance, b.nullBuffer ? nullptr : out, b.length), -1);
  }
  EXPECT_EQ(readFile(block("basic")), basicBefore);
  EXPECT_EQ(readFile(block("quick")), quickBefore);

  // The region access functions of the basic file system take the same road.
  void *fsStart = nullptr;
  int fsSections = 0, fsSize = 0;
  EXPECT_EQ(ffs_nvram_info1(&fsStart, &fsSections, &fsSize), 0);
  EXPECT_EQ(fsStart, basic.start);
  EXPECT_EQ(fsSections * fsSize, kBasic);
  EXPECT_EQ(ffs_nvram_write1(start + 300, "fs", 2, 1), 2);
  EXPECT_EQ(readFile(block("basic")).substr(300, 2), "fs");
  EXPECT_EQ(ffs_nvram_status1(start, kBasic), 1);
  EXPECT_EQ(ffs_nvram_isRAM1(start, 4), 0);
}

TEST_F(FlashDeviceTest, WithoutTheBlocksRamStandsInAndKeepsNothing) {
  start("system.nvram.basic.sections = 0\nsystem.nvram.quick.sections = 0\n");
  EXPECT_FALSE(fs::exists(block("basic")));
  EXPECT_FALSE(fs::exists(block("quick")));
  Device d;
  for (const char *mode : {"info1", "infoQ"}) {
    SCOPED_TRACE(mode);
    const SdkNvramInfo info = d.info(mode);
    ASSERT_NE(info.start, nullptr);
    EXPECT_EQ(info.sections, 1);
    EXPECT_EQ(info.sectionSize, FLASH_DEVICE_SIMULATED_SIZE);
    const auto *bytes = static_cast<const uint8_t *>(info.start);
    EXPECT_EQ(std::count(bytes, bytes + FLASH_DEVICE_SIMULATED_SIZE, 0), FLASH_DEVICE_SIMULATED_SIZE);
    EXPECT_EQ(d.query("is-RAM", info.start), 1);
    EXPECT_EQ(d.query("IS-ram", static_cast<uint8_t *>(info.start) + 1000), 1) << "the kind ignores case";
  }
  const SdkNvramInfo basic = d.info("info1");
  EXPECT_EQ(d.burn(basic.start, "lost", 1), 0);
  EXPECT_EQ(g_lastBurnMode, -1) << "the porting layer is not called";
  EXPECT_EQ(d.data("data1", basic.start, 4), "");
  EXPECT_NE(sdktest::Capture::all().find("[APP][DEVICE] 1 none NVRAM supplied! use RAM to simulate: size=524288"),
            std::string::npos);
}

TEST_F(FlashDeviceTest, RegionsTwoAndAAreRamSizedByTheConfiguration) {
  struct Case {
    const char *config;
    int32_t sizeA;
  } cases[] = {
      {"", FLASH_DEVICE_APP_DEFAULT_SIZE},
      {"appmanager-mem = 100\n", 100 * 1024},
      {"appmanager-mem = -5\n", FLASH_DEVICE_APP_DEFAULT_SIZE},
      {"appmanager-mem = lots\n", FLASH_DEVICE_APP_DEFAULT_SIZE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.config);
    loadConfig(c.config);
    FlashDevice_install(-1);
    start();
    Device d;
    const SdkNvramInfo cache = d.info("info2");
    const SdkNvramInfo app = d.info("infoA");
    EXPECT_EQ(cache.sections, 1);
    EXPECT_EQ(cache.sectionSize, FLASH_DEVICE_CACHE_SIZE);
    EXPECT_EQ(app.sections, 1);
    EXPECT_EQ(app.sectionSize, c.sizeA);
    const auto *bytes = static_cast<const uint8_t *>(app.start);
    EXPECT_EQ(std::count(bytes, bytes + c.sizeA, 0), c.sizeA);
    // The 7 MiB of region 2 cost no memory until written, and are zero and writable throughout.
    auto *cacheBytes = static_cast<uint8_t *>(cache.start);
    if (sdktest::kResidentMeasurable) {
      EXPECT_LT(sdktest::residentBytes(cacheBytes, FLASH_DEVICE_CACHE_SIZE), 64 * 1024);
    }
    cacheBytes[FLASH_DEVICE_CACHE_SIZE - 1] = 0x5a;
    EXPECT_EQ(std::count(cacheBytes, cacheBytes + FLASH_DEVICE_CACHE_SIZE, 0), FLASH_DEVICE_CACHE_SIZE - 1);

    EXPECT_EQ(tavrix_nvram_isRAM(cache.start, 4), 1);
    EXPECT_EQ(tavrix_nvram_isRAM(static_cast<uint8_t *>(app.start) + c.sizeA - 1, 1), 1);
    EXPECT_EQ(ffs_nvram_isRAMA(app.start, 4), 1);
    EXPECT_EQ(ffs_nvram_isRAM2(static_cast<uint8_t *>(cache.start) + FLASH_DEVICE_CACHE_SIZE, 4), 0)
        << "one past the region is out of range";
    EXPECT_EQ(ffs_nvram_status2(cache.start, 4), 1);
    EXPECT_EQ(ffs_nvram_write2(cache.start, "x", 1, 0), 0) << "RAM regions are written in place, not through the device";
  }

  // A region handed back is freed once and forgotten.
  Device d;
  const SdkNvramInfo cache = d.info("info2");
  EXPECT_EQ(FlashDevice_freeRegion(cache.start), 0);
  EXPECT_EQ(FlashDevice_freeRegion(cache.start), -1);
  EXPECT_EQ(FlashDevice_freeRegion(nullptr), -1);
  sdktest::Capture::clear();
  EXPECT_EQ(tavrix_nvram_isRAM(reinterpret_cast<void *>(0x10), 4), 0);
  EXPECT_NE(sdktest::Capture::all().find("[tavrix_nvram_isRAM] address 0x10 out of range!!! size=0x4"),
            std::string::npos);
}

TEST_F(FlashDeviceTest, ModeNamesAndTheirAnswers) {
  start();
  Device d;
  EXPECT_EQ(d.word("timeout"), 0);
  EXPECT_EQ(d.word("check"), FLASH_DEVICE_CHECK_VALUE);
  EXPECT_EQ(d.word("list"), 0);

  // An unknown name of the groups "a", "d", "i", "s" and "m" keeps the mode; "m" also asserts.
  for (const char *name : {"addr9", "dataX", "info", "stat", "mode2"}) {
    SCOPED_TRACE(name);
    d.ops.ioctl(d.instance, "check");
    sdktest::Capture::clear();
    EXPECT_EQ(d.ops.ioctl(d.instance, name), 0);
    int32_t w = 0;
    EXPECT_EQ(d.ops.read(d.instance, &w, sizeof w), 4);
    EXPECT_EQ(w, FLASH_DEVICE_CHECK_VALUE);
    EXPECT_EQ(sdktest::Capture::all().find("assert failed!") != std::string::npos, name[0] == 'm');
  }
  // Any other unknown name (case matters) selects nothing: reads and writes answer 0.
  for (const char *name : {"Check", "zzz", "", "QUERY"}) {
    SCOPED_TRACE(name);
    d.ops.ioctl(d.instance, "check");
    EXPECT_EQ(d.ops.ioctl(d.instance, name), 0);
    int32_t w = 0;
    EXPECT_EQ(d.ops.read(d.instance, &w, sizeof w), 0);
    EXPECT_EQ(d.ops.write(d.instance, &w, sizeof w), 0);
  }
  EXPECT_EQ(d.ops.ioctl(d.instance, nullptr), -1);

  // Queries of another kind fail and leave the record; short buffers are refused unwritten.
  int result = 0;
  SdkNvramQuery q{};
  q.word.kind = "is-ROM";
  EXPECT_EQ(d.read("query", &q, sizeof q), -1);
  EXPECT_STREQ(q.word.kind, "is-ROM");
  EXPECT_EQ(d.query(nullptr, nullptr, &result), 0);
  EXPECT_EQ(result, -1);
  int32_t small[2] = {5, 5};
  EXPECT_EQ(d.read("info1", small, sizeof small), -1);
  EXPECT_EQ(small[0], 5);
  EXPECT_EQ(d.read("check", small, 3), -1);
  EXPECT_EQ(d.read("check", nullptr, 4), -1);
  EXPECT_EQ(d.write("addr1", small, 4), -1) << "an address is pointer-sized";
  EXPECT_EQ(d.write("init", "anything", 8), 8);

  // Closing forgets the mode.
  d.ops.ioctl(d.instance, "check");
  d.ops.close(d.instance);
  int32_t w = 0;
  EXPECT_EQ(d.ops.read(d.instance, &w, sizeof w), 0);
}

// A burn survives uninstalling the device and freeing the NVRAM image; the device comes back
// on a second install, and lookups fail while it is away.
TEST_F(FlashDeviceTest, ABurnSurvivesReloadingAndTheDeviceInstallsAgain) {
  start();
  void *first = nullptr;
  int sections = 0, size = 0;
  ASSERT_EQ(ffs_nvram_info1(&first, &sections, &size), 0);
  ASSERT_EQ(ffs_nvram_write1(static_cast<uint8_t *>(first) + 4096, "persist", 7, 1), 7);

  FlashDevice_install(-1);
  SdkDeviceOps ops{};
  EXPECT_EQ(sdk_device_lookup("nvram", &ops), -1);
  EXPECT_EQ(FlashDevice_open(nullptr, nullptr), nullptr);
  EXPECT_EQ(ffs_nvram_info1(&first, &sections, &size), -1);
  WbxNvram_close();

  ASSERT_NE(WbxNvram_instanceAt(dir_.c_str()), nullptr);
  FlashDevice_install(1);
  void *again = nullptr;
  ASSERT_EQ(ffs_nvram_info1(&again, &sections, &size), 0);
  ASSERT_NE(again, nullptr);
  Device d;
  EXPECT_EQ(d.data("data1", static_cast<uint8_t *>(again) + 4096, 7), "persist");
}

}  // namespace
