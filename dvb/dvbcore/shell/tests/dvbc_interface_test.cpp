// The "dvbcore" table slot by slot, the forwarders to other modules' tables, the fixed
// answers, key restraint, the already-opened test for channel URLs and the carousel cache.
#include <fstream>
#include <functional>
#include <utility>

#include "configure.h"

#include "dvb_flash_env.h"
#include "dvb_pmt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_ts.h"
#include "dvbc_device.h"
#include "dvbc_epg_support.h"
#include "dvbc_shell_env.h"
#include "sdk_ffs.h"
#include "storage_file.h"
#include "wbx_windevice.h"
#include "wbx_nvram.h"

// The window manager's key lock, recorded (the DVB core reaches it by a weak reference).
static int g_keyLock = 0;
extern "C" void window_manager_key_lock(void) { g_keyLock = 1; }
extern "C" void window_manager_key_unlock(void) { g_keyLock = 0; }

namespace {

using namespace dvbtest;
namespace fs = std::filesystem;

using Late = U (*)(U, U, U, U, U, U);

U lateDouble(U a, U b, U c, U d, U e, U f) {
  Recorder::add("late", {a, b, c, d, e, f});
  return 0x1A7E;
}

TEST_F(ShellTest, EverySlotHoldsItsFunction) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  void **table = static_cast<void **>(sdk_getModuleOps("dvbcore"));
  ASSERT_EQ(table, static_cast<void *>(const_cast<void **>(DvbCoreInterface)));
  struct Named {
    int slot;
    void *fn;
  };
  const Named named[] = {
      {1, reinterpret_cast<void *>(DvbSiManager_getProperty)},  {32, reinterpret_cast<void *>(DvbSiManager_getProperty)},
      {11, reinterpret_cast<void *>(DvbMonitorMgr_postMessage)}, {34, reinterpret_cast<void *>(dvbsi_upgrade_pause)},
      {35, reinterpret_cast<void *>(dvbsi_upgrade_resume)},     {42, reinterpret_cast<void *>(dvbcore_notify_message)},
      {66, reinterpret_cast<void *>(DVBSI_suspend)},            {80, reinterpret_cast<void *>(DvbSiManager_vacateEitEvents)},
      {81, reinterpret_cast<void *>(dvbcore_enterEpgMode)},     {82, reinterpret_cast<void *>(dvbcore_getEitData)},
      {16, reinterpret_cast<void *>(tavrix_add_filter)},        {17, reinterpret_cast<void *>(tavrix_remove_filter)},
      {50, reinterpret_cast<void *>(tavrix_add_filter)},        {51, reinterpret_cast<void *>(tavrix_remove_filter)},
      {52, reinterpret_cast<void *>(dvb_local_add_filter)},     {53, reinterpret_cast<void *>(dvb_local_remove_filter)},
      {40, reinterpret_cast<void *>(dvbcore_postCommand)},
      {41, reinterpret_cast<void *>(DvbPmtManager_updatePmtParamSlot)}, {69, reinterpret_cast<void *>(DvbDevice_getSignalState)},
      {0, reinterpret_cast<void *>(DvbSiManager_getHandle)},    {2, reinterpret_cast<void *>(DvbSiManager_setProperty)},
      {4, reinterpret_cast<void *>(DvbSiManager_addFilter)},    {5, reinterpret_cast<void *>(DvbSiManager_removeFilter)},
      {15, reinterpret_cast<void *>(DvbSiManager_ioctl)},
      {6, reinterpret_cast<void *>(SDTService_getProperty)},    {8, reinterpret_cast<void *>(DvbTSManager_getPat)},
      {12, reinterpret_cast<void *>(DvbSdtManager_getServiceByIndex)},
      {13, reinterpret_cast<void *>(DvbSdtManager_getServiceCount)},
      {14, reinterpret_cast<void *>(DvbTSManager_getSdt)},      {54, reinterpret_cast<void *>(dvb_crc32)},
      {43, reinterpret_cast<void *>(DVBSI_getPinyin)},          {77, reinterpret_cast<void *>(DVBSI_getTimeZone)},
  };
  for (const auto &n : named) {
    EXPECT_EQ(table[n.slot], n.fn) << n.slot;
    EXPECT_EQ(dvbcore_isLateSlot(n.slot), 0) << n.slot;
  }
  EXPECT_EQ(table[44], nullptr);
  EXPECT_EQ(table[47], nullptr);
  EXPECT_STREQ(dvbcore_slotName(38), "DVBSI_tune");
  EXPECT_STREQ(dvbcore_slotName(90), "dsmcc_oc_getProperty");
  EXPECT_EQ(dvbcore_slotName(91), nullptr);
  // Every other slot is a seam entry: absent until filled, then the filled function. The
  // shell's own search front fills 38, 70 and 71, its data control 37 and 64, its play front 76.
  int late = 0;
  for (int slot = 0; slot < DVBCORE_INTERFACE_SLOTS; ++slot) {
    if (!dvbcore_isLateSlot(slot)) continue;
    ++late;
    if (slot == 37 || slot == 38 || slot == 64 || slot == 70 || slot == 71 || slot == 76) {
      EXPECT_EQ(dvbcore_lateSlotFilled(slot), 1) << slot;
      continue;
    }
    ASSERT_NE(table[slot], nullptr) << slot;
    EXPECT_EQ(reinterpret_cast<Late>(table[slot])(1, 2, 3, 4, 5, 6), 0u) << slot;
    EXPECT_TRUE(logged(std::string("[DVB][GLUE] ") + dvbcore_slotName(slot) + " absent\n")) << slot;
  }
  EXPECT_EQ(late, 91 - 2 - 32);
  EXPECT_EQ(dvbcore_lateSlotFilled(39), 0);
  ASSERT_EQ(dvbcore_setLateSlot(39, lateDouble), 1);
  EXPECT_EQ(dvbcore_lateSlotFilled(39), 1);
  EXPECT_EQ(reinterpret_cast<Late>(table[39])(7, 8, 9, 10, 11, 12), 0x1A7Eu);
  EXPECT_EQ(Recorder::named("late")[0].args, (std::vector<U>{7, 8, 9, 10, 11, 12}));
  dvbcore_setLateSlot(39, nullptr);
  EXPECT_EQ(dvbcore_lateSlotFilled(39), 0);
  EXPECT_EQ(dvbcore_lateSlotFilled(1), 0) << "not a late slot";
  EXPECT_EQ(dvbcore_setLateSlot(1, lateDouble), 0);
  EXPECT_EQ(dvbcore_setLateSlot(44, lateDouble), 0);
  // Slots of this shell through the table.
  Recorder::clear();
  using EnterEpg = int (*)(int, U);
  EXPECT_EQ(reinterpret_cast<EnterEpg>(table[81])(19, 5), 1);
  EXPECT_TRUE(Recorder::all().empty()) << "mode 19 leaves the EIT store alone";
  siEnterResult() = 9;
  EXPECT_EQ(reinterpret_cast<EnterEpg>(table[81])(3, 5), 9);
  EXPECT_EQ(Recorder::named("DvbSiManager_enterEitMode")[0].args, (std::vector<U>{0x51, 5, 3}));
  siEnterResult() = 0;
  EXPECT_EQ(dvbcore_getEitData(), reinterpret_cast<void *>(0xE17));
}

TEST_F(ShellTest, ForwardersAnswerAbsentUntilTheirTableIsFound) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  EXPECT_EQ(dvbcore_avmgr_getHandle(), 0u);
  EXPECT_EQ(dvbcore_avmgr_getSample(1, 0, 0), 0u);
  EXPECT_EQ(dvbcore_avmgr_open(1, 2, 3), 0u);
  EXPECT_EQ(dvbcore_avmgr_ioctl(1, 140, 0), 0u);
  EXPECT_EQ(dvbcore_avmgr_displayCtl(1, 2, 3), 0u);
  EXPECT_EQ(dvbcore_vod_getHandle(), 0u);
  EXPECT_EQ(dvbcore_vod_getPropertyFunction(), nullptr);
  EXPECT_EQ(dvbcore_ca_onTimer(), 0u);
  EXPECT_EQ(dvbcore_ca_getBouquetId(0), 0u);
  EXPECT_EQ(dvbcore_http_startDownload("http://x", 0, nullptr, 0, nullptr), -1);
  EXPECT_EQ(dvbcore_http_stopDownload(3), 0u);
  EXPECT_EQ(dvbcore_getTimeZone(), 0u);
  EXPECT_EQ(dvbcore_setUtcTime(2026, 12, 18, 1, 2, 3), 0u);

  // Modules that come up after the DVB core are found when the shell loop starts.
  static void *avmgr[9] = {};
  avmgr[0] = reinterpret_cast<void *>(+[]() -> U { return 0xA7; });
  avmgr[6] = reinterpret_cast<void *>(+[](U sample, U command, U value) -> U {
    Recorder::add("avmgr.ioctl", {sample, command, value});
    return 1;
  });
  static void *ca[6] = {};
  ca[0] = reinterpret_cast<void *>(+[](U a, U b, U c) -> U {
    Recorder::add("ca.0", {a, b, c});
    return 0;
  });
  SdkModule av{}, caRecord{};
  av.table = avmgr;
  caRecord.table = ca;
  ASSERT_EQ(sdk_registerModule("avmgr", &av), 1);
  ASSERT_EQ(sdk_registerModule("ca", &caRecord), 1);
  EXPECT_EQ(dvbcore_avmgr_getHandle(), 0u) << "looked up at registration only";
  ASSERT_EQ(DVBSI_start(), 1);
  EXPECT_EQ(dvbcore_avmgr_getHandle(), 0xA7u);
  EXPECT_EQ(dvbcore_avmgr_ioctl(5, 141, 6), 1u);
  EXPECT_EQ(Recorder::named("avmgr.ioctl")[0].args, (std::vector<U>{5, 141, 6}));
  EXPECT_EQ(dvbcore_avmgr_getSample(1, 0, 0), 0u) << "an empty slot answers absent";
  dvbsi_proc(w(shell()), 0x9016, 0, 0);
  EXPECT_EQ(Recorder::named("ca.0").back().args, (std::vector<U>{8001, 0, 0}));
  DVBSI_finalize();
  EXPECT_EQ(dvbcore_avmgr_getHandle(), 0u) << "the pointers go with the unregistration";
  sdk_unregisterModule("avmgr");
  sdk_unregisterModule("ca");
}

// Slot n of a recording table: records (table, n, first argument) and answers 0x700 + n.
template <int N>
U recordingSlot(U a, U, U, U, U, U) {
  Recorder::add("slot", {static_cast<U>(N), a});
  return 0x700 + N;
}
template <int... N>
void fillRecording(void **table, std::integer_sequence<int, N...>) {
  ((table[N] = reinterpret_cast<void *>(&recordingSlot<N>)), ...);
}

TEST_F(ShellTest, EveryForwarderReachesItsSlotOrAnswersItsAbsentValue) {
  struct Forwarder {
    const char *table;
    int slot;
    std::function<intptr_t()> call;
    intptr_t absent;
  };
  const std::vector<Forwarder> forwarders = {
      {"avmgr", 0, [] { return static_cast<intptr_t>(dvbcore_avmgr_getHandle()); }, 0},
      {"avmgr", 1, [] { return static_cast<intptr_t>(dvbcore_avmgr_getSample(11, 0, 0)); }, 0},
      {"avmgr", 2, [] { return static_cast<intptr_t>(dvbcore_avmgr_createWindow(11, 0, 0, 0, 0)); }, 0},
      {"avmgr", 3, [] { return static_cast<intptr_t>(dvbcore_avmgr_open(11, 2, 0)); }, 0},
      {"avmgr", 4, [] { return static_cast<intptr_t>(dvbcore_avmgr_close(11, 0, 0, 0, 0)); }, 0},
      {"avmgr", 5, [] { return static_cast<intptr_t>(dvbcore_avmgr_releaseDevice(11)); }, 0},
      {"avmgr", 6, [] { return static_cast<intptr_t>(dvbcore_avmgr_ioctl(11, 140, 0)); }, 0},
      {"avmgr", 7, [] { return static_cast<intptr_t>(dvbcore_avmgr_windowCtl(11, 0, 0)); }, 0},
      {"avmgr", 8, [] { return static_cast<intptr_t>(dvbcore_avmgr_displayCtl(11, 0, 0)); }, 0},
      {"vod", 0, [] { return static_cast<intptr_t>(dvbcore_vod_getHandle()); }, 0},
      {"vod", 4, [] { return static_cast<intptr_t>(dvbcore_vod_getStartupType()); }, 0},
      {"ca", 0, [] { return static_cast<intptr_t>(dvbcore_ca_onTimer()); }, 0},
      {"ca", 2, [] { return static_cast<intptr_t>(dvbcore_ca_getSmartCardProperty(11, 5, 0)); }, 0},
      {"ca", 3, [] { return static_cast<intptr_t>(dvbcore_ca_getBouquetId(11)); }, 0},
      {"ca", 4, [] { return static_cast<intptr_t>(dvbcore_ca_getEntitleId(11, 0)); }, 0},
      {"ca", 5, [] { return static_cast<intptr_t>(dvbcore_ca_updatePmtData(11, 0, 0, 0, 0, 0)); }, 0},
      {"HttpDownload", 1, [] { return dvbcore_http_startDownload(reinterpret_cast<const char *>(11), 0, nullptr, 0, nullptr); }, -1},
      {"HttpDownload", 4, [] { return static_cast<intptr_t>(dvbcore_http_stopDownload(11)); }, 0},
      {"control", 9, [] {
         static char buffer[8];
         return static_cast<intptr_t>(dvbcore_control_getMainFrameUrl(buffer, 8));
       }, 0},
      {"Dazuvuriv", 0, [] { return static_cast<intptr_t>(dvbcore_getTimeZone()); }, 0},
      {"Dazuvuriv", 1, [] { return static_cast<intptr_t>(dvbcore_setTimeZone(11)); }, 0},
      {"Dazuvuriv", 3, [] { return static_cast<intptr_t>(dvbcore_getLocalTime(reinterpret_cast<void *>(11), nullptr)); }, 0},
      {"Dazuvuriv", 4, [] { return static_cast<intptr_t>(dvbcore_setUtcTime(11, 1, 1, 0, 0, 0)); }, 0},
  };
  sdk_unregisterModule("control");
  ASSERT_EQ(DVBSI_initialize(), 1);
  for (const auto &f : forwarders) EXPECT_EQ(f.call(), f.absent) << f.table << " " << f.slot;
  static void *tables[6][24];
  const char *names[6] = {"avmgr", "vod", "ca", "HttpDownload", "control", "Dazuvuriv"};
  for (int t = 0; t < 6; ++t) {
    fillRecording(tables[t], std::make_integer_sequence<int, 24>{});
    SdkModule record{};
    record.table = tables[t];
    ASSERT_EQ(sdk_registerModule(names[t], &record), 1) << names[t];
  }
  dvbcore_lookupInterfaces();
  for (const auto &f : forwarders) {
    Recorder::clear();
    EXPECT_EQ(f.call(), 0x700 + f.slot) << f.table << " " << f.slot;
    const auto calls = Recorder::named("slot");
    ASSERT_EQ(calls.size(), 1u) << f.table << " " << f.slot;
    EXPECT_EQ(calls[0].args[0], static_cast<U>(f.slot)) << f.table;
    // Forwarders with an argument of their caller pass it on as the slot's first.
    const std::string key = std::string(f.table) + std::to_string(f.slot);
    if (key != "avmgr0" && key != "vod0" && key != "vod4" && key != "ca0" && key != "control9" && key != "Dazuvuriv0") {
      EXPECT_EQ(calls[0].args[1], 11u) << key;
    }
  }
  DVBSI_finalize();
  for (const char *name : names) sdk_unregisterModule(name);

  // A table gone since the last lookup is not called any more, and a module registered again
  // with another table is called through the new one.
  dvbcore_lookupInterfaces();
  for (const auto &f : forwarders) EXPECT_EQ(f.call(), f.absent) << "gone: " << f.table << " " << f.slot;
  static void *again[24] = {};
  again[3] = reinterpret_cast<void *>(+[](U, U, U) -> U { return 0x55; });
  SdkModule record{};
  record.table = again;
  ASSERT_EQ(sdk_registerModule("avmgr", &record), 1);
  dvbcore_lookupInterfaces();
  EXPECT_EQ(dvbcore_avmgr_open(1, 2, 3), 0x55u);
  sdk_unregisterModule("avmgr");
  dvbcore_lookupInterfaces();
}

TEST_F(ShellTest, FixedAnswersAndGlue) {
  EXPECT_EQ(dvbcore_getFreeMemory(), 0x10000);
  uint32_t request = 5;
  EXPECT_EQ(dvbcore_getSectionBufferFree(&request), 0x100000);
  EXPECT_EQ(dvbcore_getSectionBufferHandle(), 0);
  EXPECT_EQ(Win32Browser_getOption("x"), nullptr);
  EXPECT_TRUE(logged("tavrix 3.0 Win32Browser_getOption called.\n"));
  EXPECT_EQ(transport_sweepDsmccConnection(1, 2), 0);
  EXPECT_EQ(dvbcore_isChannelNumberHidden(), 0);
  EXPECT_EQ(dvbcore_setModuleMode(7), 0);
  EXPECT_EQ(dvbcore_getModuleMode(), 7);
  dvbcore_setModuleMode(0);
  void *api = reinterpret_cast<void *>(0x1);
  EXPECT_EQ(dvbcore_getSystemProperty(nullptr, 1667, &api), 0);
  EXPECT_EQ(api, static_cast<void *>(Configure_getApi()));
  api = reinterpret_cast<void *>(0x1);
  dvbcore_getSystemProperty(nullptr, 1666, &api);
  EXPECT_EQ(api, reinterpret_cast<void *>(0x1));
  EXPECT_EQ(dvbcore_restrain_key(1), 0);
  EXPECT_EQ(g_keyLock, 1);
  EXPECT_EQ(dvbcore_restrain_key(0), 0);
  EXPECT_EQ(g_keyLock, 0);
  EXPECT_TRUE(logged("dvbcore_restrain_key value:1\n"));
}

TEST_F(ShellTest, UrlIsOpenedCases) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  struct Case {
    std::string current, dest;
    int result;
  };
  const Case cases[] = {
      {"ui://a.htm", "ui://a.htm", 1},
      {"ui://a.htm", "ui://b.htm", 2},
      {"ui://a.htmxx", "ui://a.htm", 3},  // does not fit the destination's size plus one
      {"ui://x//PLAY.html?1", "dvb://y//play.HTML?2", 1},
      {"ui://x//play.html", "ui://another-page.htm", 2},
  };
  for (const auto &c : cases) {
    ControlDouble::mainFrameUrl = c.current;
    EXPECT_EQ(dvbcore_url_is_opened(c.dest.c_str()), c.result) << c.current << " / " << c.dest;
  }
  EXPECT_EQ(dvbcore_url_is_opened(std::string(2047, 'a').c_str()), 2048);
  EXPECT_EQ(dvbcore_url_is_opened(nullptr), 3);
  sdk_unregisterModule("control");
  DVBSI_finalize();
  ASSERT_EQ(DVBSI_initialize(), 1);
  EXPECT_EQ(dvbcore_url_is_opened("ui://a.htm"), 3) << "no control table";
}

// Carousel cache files over the simulator's flash and the storage under a temporary root.
class CarouselCache : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(SimulatedFlash::start(dir_));
  }
  void TearDown() override {
    SimulatedFlash::stop();
    DvbTest::TearDown();
  }
  // Where a storage path lands on the host.
  fs::path host(const char *storagePath) {
    char buffer[STORAGE_PATH_SIZE];
    const char *real = storage_get_real_path(storagePath, buffer, sizeof buffer);
    EXPECT_NE(real, nullptr) << storagePath;
    return real ? dir_ / fs::path(real).relative_path() : fs::path();
  }
};

TEST_F(CarouselCache, MirrorPathsStayInsideTheCacheRoot) {
  struct Case {
    const char *path;
    const char *mirror;  // null: refused
  };
  const Case cases[] = {
      {"a/b.dat", "//oc-cache/a/b.dat"},
      {"/a/b.dat", "//oc-cache/a/b.dat"},
      {"\\a\\b.dat", "//oc-cache/a/b.dat"},
      {"/etc/x", "//oc-cache/etc/x"},
      {"../x", nullptr},
      {"/a/../../x", nullptr},
      {"a/../../x", nullptr},
      {"a\\..\\x", nullptr},
      {"C:/x", nullptr},
      {"a/..b/x", "//oc-cache/a/..b/x"},
  };
  for (const auto &c : cases) {
    char out[260];
    const int ok = dsmcc_cache_mirrorPath(c.path, out, sizeof out);
    EXPECT_EQ(ok, c.mirror ? 1 : 0) << c.path;
    if (c.mirror && ok) {
      EXPECT_STREQ(out, c.mirror) << c.path;
    }
    if (!c.mirror) {
      EXPECT_EQ(dsmcc_cache_openMirror(c.path, "wb"), 0u) << c.path;
    }
  }
  char out[260];
  EXPECT_EQ(dsmcc_cache_mirrorPath(("/" + std::string(248, 'n')).c_str(), out, sizeof out), 1);
  EXPECT_EQ(dsmcc_cache_mirrorPath(("/" + std::string(249, 'n')).c_str(), out, sizeof out), 0) << "260 bytes with the NUL";
  EXPECT_EQ(dsmcc_cache_openMirror(nullptr, "wb"), 0u);
  EXPECT_EQ(dsmcc_cache_openMirror("a", nullptr), 0u);
}

TEST_F(CarouselCache, FilesGoToFlashAndTheMirror) {
  DsmccCacheFile file{};
  const int fd = DSMCC_fileOpen(nullptr, "/oc/mod1/dir2/file.bin", "wb", &file);
  EXPECT_GT(fd, 0);
  EXPECT_EQ(file.flash, fd);
  EXPECT_NE(file.mirror, 0u) << "the two missing directories were made";
  EXPECT_EQ(DSMCC_fileWrite(&file, "carousel", 8), 8);
  EXPECT_GE(DSMCC_fileClose(&file), 0);
  std::ifstream mirror(host("//oc-cache/oc/mod1/dir2/file.bin"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(mirror)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "carousel");
  EXPECT_NE(DSMCC_fileExists(nullptr, "/oc/mod1/dir2/file.bin", 1), 0);
  EXPECT_EQ(DSMCC_fileExists(nullptr, "/oc/none.bin", 1), 0);

  DsmccCacheFile in{};
  ASSERT_GT(DSMCC_fileOpen(nullptr, "/oc/mod1/dir2/file.bin", "rb", &in), 0);
  char buffer[16] = {};
  EXPECT_EQ(DSMCC_fileRead(&in, buffer, sizeof buffer), 8);
  EXPECT_STREQ(buffer, "carousel");
  DSMCC_fileClose(&in);
  // "/etc/x" stays below the cache root.
  DsmccCacheFile etc{};
  DSMCC_fileOpen(nullptr, "/etc/x", "wb", &etc);
  EXPECT_NE(etc.mirror, 0u);
  DSMCC_fileClose(&etc);
  EXPECT_TRUE(fs::exists(host("//oc-cache/etc/x")));
  EXPECT_FALSE(fs::exists(dir_ / "etc" / "x"));
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCC_fileOpen]  open file'/etc/x' in ffs. fd="));
}

}  // namespace
