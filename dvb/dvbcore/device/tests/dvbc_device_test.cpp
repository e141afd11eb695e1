// The DVB device over the real transport service and the simulator's file tuner: the "PSI"
// table and its properties, tuning, filters of the SI engine's table delivered through the
// section ring, outside modules' filters through the direct path, stale ring data, and the
// device's maps.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dvb_sdt.h"
#include "dvb_si.h"
#include "dvbc_device.h"
#include "dvbc_shell_env.h"
#include "dvbsi_parts_double.h"
#include "sdk_test_clock.h"
#include "dvbcore_test_env.h"
#include "dvbsi_filter.h"
#include "mc_event.h"
#include "mc_transport.h"
#include "ts_section_writer.h"
#include "wbx_transport.h"
#include "wbx_transport_porting.h"
#include "wbx_windevice.h"

namespace {

using dvbtest::DvbTest;
using tsw::Bytes;
namespace fs = std::filesystem;

// The multiplex: PAT, a PMT on 0x100, SDT actual, CAT, TDT, and private sections on 0x200.
struct Mux {
  Bytes pat = tsw::pat(0x0A0A, 1, {{1, 0x100}});
  Bytes pmt = tsw::longSection(0x02, 1, 1, 0, 0, {0xE1, 0x01, 0xF0, 0x00, 0x1B, 0xE1, 0x01, 0xF0, 0x00});
  Bytes sdt = tsw::longSection(0x42, 0x0A0A, 1, 0, 0, {0x00, 0x20, 0xFF, 0x00, 0x01, 0xFC, 0x00});
  Bytes cat = tsw::longSection(0x01, 0xFFFF, 1, 0, 0, {});
  Bytes tdt = tsw::tdt(0xC079, 12, 45, 0);
  Bytes tot = tsw::tot(0xC079, 12, 45, 1);
  Bytes stream(int repeats) const {
    tsw::Packetizer p0(0), p1(1), p100(0x100), p11(0x11), p14(0x14), p200(0x200);
    Bytes out;
    for (int i = 0; i < repeats; ++i)
      for (const Bytes &b : {p0.packets({pat}), p100.packets({pmt}), p11.packets({sdt}), p1.packets({cat}),
                             p14.packets({tdt, tot}), p200.packets({tsw::privateSection(0x90, 7, 2, 40, uint8_t(i))})})
        out.insert(out.end(), b.begin(), b.end());
    return out;
  }
};

// What owners got: per owner tag, the deliveries and the thread they came on.
struct Owners {
  std::mutex lock;
  std::condition_variable changed;
  struct Delivery {
    Bytes data;
    bool null;
    std::thread::id thread;
  };
  std::map<int, std::vector<Delivery>> got;
  size_t count(int tag) {
    std::lock_guard<std::mutex> g(lock);
    return got[tag].size();
  }
} g_owners;

int ownerCallback(void *owner, const uint8_t *data, int length) {
  const int tag = static_cast<int>(reinterpret_cast<intptr_t>(owner));
  std::lock_guard<std::mutex> g(g_owners.lock);
  g_owners.got[tag].push_back({data ? Bytes(data, data + length) : Bytes{}, data == nullptr,
                               std::this_thread::get_id()});
  g_owners.changed.notify_all();
  return 0;
}

void *tagOf(int tag) { return reinterpret_cast<void *>(static_cast<intptr_t>(tag)); }

DvbFilterRequest requestFor(uint16_t pid, uint8_t tableId, int tag, uint32_t flags = 1) {
  DvbFilterRequest r{};
  r.flags = flags;
  r.owner = tagOf(tag);
  r.callback = ownerCallback;
  r.pid = pid;
  r.tableId = tableId;
  r.tableIdMask = 0xFF;
  r.bufferSize = 8192;
  r.match[0] = tableId;
  r.mask[0] = 0xFF;
  return r;
}

// The transport service over one cable interface playing the multiplex at 474 MHz, and a
// loop thread (standing in for the SI engine's) on which the device is opened and closed.
// The event manager is the caller's.
struct DeviceStack {
  fs::path dir;
  std::thread loop;
  std::mutex m;
  std::condition_variable cv;
  int loopId = 0;
  int pingHandler = 0;
  DvbDevice *device = nullptr;

  // Plays `ts` (the multiplex by default).
  void start(const Bytes *custom = nullptr) {
    {
      std::lock_guard<std::mutex> g(g_owners.lock);
      g_owners.got.clear();
    }
    char tmpl[] = "/tmp/dvb-device-XXXXXX";
    dir = mkdtemp(tmpl);
    const Bytes ts = custom ? *custom : Mux().stream(300);
    FILE *f = std::fopen((dir / "a.ts").c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(ts.data(), 1, ts.size(), f);
    std::fclose(f);
    const std::string ini = "transport.interface = 1\n"
                            "transport.interface[0].device = FILELIST\n"
                            "transport.interface[0].type = cable\n"
                            "transport.interface[0].pacing = burst\n"
                            "transport.interface[0].delivery = 1\n"
                            "transport.interface[0].delivery[0] = 474::" + (dir / "a.ts").string() + "\n";
    f = std::fopen((dir / "windevice.ini").c_str(), "wb");
    std::fwrite(ini.data(), 1, ini.size(), f);
    std::fclose(f);
    WbxTransportPorting_install();
    WbxInifile_initDevice();
    WbxInifile_load(nullptr, (dir / "windevice.ini").c_str());
    ASSERT_EQ(McTransport_initialize(), 0);
    ASSERT_EQ(McTransport_start(nullptr), 0);
    loop = std::thread([this] {
      const int id = McEventLoop_attachThread();
      DvbDeviceInterface psi{};
      DvbDevice *opened = DvbDevice_getInterface("psi", &psi) == 0 ? psi.open("TUNER", 0) : nullptr;
      McEventHandler ping{0, [](uintptr_t, int, uintptr_t, uintptr_t) { return 0; }};
      const int pingId = McEventLoop_addHandler(&ping, __FILE__, __LINE__);
      {
        std::lock_guard<std::mutex> g(m);
        loopId = id;
        pingHandler = pingId;
        device = opened;
        cv.notify_all();
      }
      McEventLoop_run();
      if (opened) psi.close(opened);
      McEventLoop_detachThread();
    });
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return loopId != 0; });
    g.unlock();
    // Served once the loop runs: the stop's quit then always finds it running.
    ASSERT_NE(McEvent_send(loopId, pingHandler, 1, 0, 0, nullptr), 0);
    ASSERT_NE(device, nullptr);
  }
  void stop() {
    if (loop.joinable()) {
      McEventLoop_postQuit(loopId, 0);
      loop.join();
    }
    EXPECT_EQ(McTransport_finalize(), 0);
    WbxInifile_finalizeDevice();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Cable at `frequency` written numerically, then control 1 with tuner 0 and `requestId`.
  void tune(uint32_t frequency, uint32_t requestId) {
    DvbDevice_setValue(device, 5, 68);
    DvbDevice_setValue(device, 6, frequency);
    DvbDevice_setValue(device, 8, 6875);
    DvbDevice_setValue(device, 7, 3);
    EXPECT_EQ(DvbDevice_control(device, DEV_CTRL_DELIVERY_TUNE, requestId), 1);
  }
};

class DeviceTest : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    stack_.start();
    device_ = stack_.device;
  }
  void TearDown() override {
    stack_.stop();
    event_manager_finalize();
    DvbTest::TearDown();
  }
  void tuneCable() { stack_.tune(4740000, 7); }
  // Drains the ring (as the shell's timer does) until `done` holds; false after 60 s.
  template <typename F>
  bool drainUntil(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      DvbDevice_onTimer();
      if (done()) return true;
      std::unique_lock<std::mutex> g(g_owners.lock);
      g_owners.changed.wait_for(g, std::chrono::milliseconds(20));
    }
    return false;
  }

  DeviceStack stack_;
  DvbDevice *device_ = nullptr;
};

TEST_F(DeviceTest, InterfaceNamesAndProperties) {
  DvbDeviceInterface psi{};
  EXPECT_EQ(DvbDevice_getInterface("PSI", &psi), 0);
  EXPECT_EQ(psi.open, DvbDevice_open);
  EXPECT_EQ(psi.setValue, DvbDevice_setValue);
  EXPECT_EQ(DvbDevice_getInterface("rdfs", &psi), -1);
  EXPECT_EQ(DvbDevice_open("TUNER", 0), nullptr) << "one device at a time";

  char text[DVB_DEVICE_TEXT_SIZE];
  int32_t value = 0;
  // Delivery type codes: numeric and text, unknown codes ignored.
  struct TypeCase {
    uintptr_t write;
    int32_t read;
  };
  for (const TypeCase c : {TypeCase{68, 68}, TypeCase{90, 90}, TypeCase{67, 67}, TypeCase{12, 67}}) {
    EXPECT_EQ(DvbDevice_setValue(device_, 5, c.write), 0);
    ASSERT_EQ(DvbDevice_getValue(device_, 5, &value), 0);
    EXPECT_EQ(value, c.read) << c.write;
  }
  EXPECT_EQ(DvbDevice_selectProperty(device_, "delivery-type"), 1);
  EXPECT_EQ(DvbDevice_writeProperty(device_, "68"), 1);
  EXPECT_EQ(DvbDevice_readProperty(device_, text), 2);
  EXPECT_STREQ(text, "68");

  // Frequency: numeric writes are stored / 10000 (remainder lost); a text write is stored as
  // given and, unlike a numeric one, tunes unscaled.
  EXPECT_EQ(DvbDevice_setValue(device_, 6, 2590123), 0);
  ASSERT_EQ(DvbDevice_getValue(device_, 6, &value), 0);
  EXPECT_EQ(value, 259);
  DvbDevice_selectProperty(device_, "frequency");
  DvbDevice_writeProperty(device_, "4740000");
  EXPECT_EQ(DvbDevice_readProperty(device_, text), 7);
  EXPECT_STREQ(text, "4740000");

  // "status" always reads idle; "stop-tune" and unknown names select nothing.
  DvbDevice_selectProperty(device_, "status");
  EXPECT_EQ(DvbDevice_readProperty(device_, text), 4);
  EXPECT_STREQ(text, "idle");
  ASSERT_EQ(DvbDevice_getValue(device_, 18, &value), 0);
  EXPECT_EQ(value, 0);
  sdktest::Capture::clear();
  DvbDevice_selectProperty(device_, "stop-tune");
  EXPECT_TRUE(logged("[device PSI] unhandled ioctl 'stop-tune'!!! "));
  EXPECT_EQ(DvbDevice_readProperty(device_, text), 4) << "still \"status\"";
  DvbDevice_selectProperty(device_, "Frequency");
  EXPECT_TRUE(logged("[device PSI] unhandled ioctl 'Frequency'!!! ")) << "names are case-sensitive";

  // Satellite values, the free value and the records of codes 11 and 17.
  struct Numeric {
    int code;
    uintptr_t write;
  };
  for (const Numeric c : {Numeric{12, 3}, Numeric{13, 2}, Numeric{14, 192}, Numeric{15, 1}, Numeric{16, 1},
                          Numeric{22, 0xBEEF}, Numeric{7, 5}, Numeric{8, 6900}}) {
    EXPECT_EQ(DvbDevice_setValue(device_, c.code, c.write), 0) << c.code;
    ASSERT_EQ(DvbDevice_getValue(device_, c.code, &value), 0) << c.code;
    EXPECT_EQ(value, static_cast<int32_t>(c.write)) << c.code;
  }
  const uint16_t pids[4] = {0, 0x101, 0x102, 0x103};
  sdktest::Capture::clear();
  EXPECT_EQ(DvbDevice_setValue(device_, 11, reinterpret_cast<uintptr_t>(pids)), 0);
  EXPECT_TRUE(logged("Get pcr_pid: 257 , video_pid: 259 , audio_pid: 258 "));
  for (int code : {11, 17, 19, 20, 99}) EXPECT_EQ(DvbDevice_getValue(device_, code, &value), -1) << code;
  EXPECT_EQ(DvbDevice_setValue(device_, 18, 1), -1);
  uint16_t ids[3] = {5, 0, 0};
  EXPECT_EQ(DvbDevice_getValue(device_, 21, ids), -1) << "no user database";
  sdktest::Capture::clear();
  EXPECT_EQ(DvbDevice_control(device_, 9, 0), 1);
  EXPECT_TRUE(logged("[device PSI] unhandled ctrl '9'!!! "));
}

TEST_F(DeviceTest, DeviceMaps) {
  struct TypeCase {
    uint32_t flags;
    int type;
    uint32_t transport;
  };
  const TypeCase types[] = {
      {1, 1, 0},           {8, 8, 0},           {9, 1, 0},          {10, 1, 0},           {11 | 0x40, 11, 0x2},
      {14, 14, 0},         {0, 1, 0},           {15 | 0x20, 1, 0x1}, {0x400 | 0x800, 1, 0xC}, {0x1000 | 0x2000, 1, 0x30},
      {0x100000, 1, 0x40}, {0x200000, 1, 0x80}, {0x400000, 1, 0x100}, {0x1000000, 1, 0x200}, {0x2000000, 1, 0},
  };
  for (const auto &c : types) {
    EXPECT_EQ(dvbdevice_filterType(c.flags), c.type) << std::hex << c.flags;
    EXPECT_EQ(dvbdevice_transportFlags(c.flags), c.transport) << std::hex << c.flags;
  }
  struct SizeCase {
    uint32_t requested, flags, size;
  };
  const SizeCase sizes[] = {{0, 1, 4096},          {4096, 1, 4096},       {5000, 1, 0},        {8192, 1, 8192},
                            {1048576, 1, 1048576}, {2097152, 1, 0},       {16384, 5, 262144},  {32768, 6, 32768},
                            {100, 9, 2097152},     {65536, 10, 2097152},  {12288, 1, 0}};
  for (const auto &c : sizes)
    EXPECT_EQ(dvbdevice_bufferSize(c.requested, c.flags), c.size) << c.requested << " kind " << c.flags;
  struct NameCase {
    uint16_t pid;
    uint8_t table;
    const char *name;
  };
  const NameCase names[] = {{0x10, 0x40, "NIT actual"},  {0x10, 0x41, "NIT other"},   {0x11, 0x42, "SDT actual"},
                            {0x11, 0x46, "SDT other"},   {0x0, 0x00, "PAT"},          {0x11, 0x4A, "BAT"},
                            {0x1, 0x01, "CAT"},          {0x14, 0x70, "TDT"},         {0x14, 0x73, "TOT"},
                            {0x12, 0x4E, "EIT actual P/F"}, {0x12, 0x4F, "EIT other P/F"},
                            {0x12, 0x5F, "EIT actual schedule"}, {0x12, 0x60, "EIT other schedule"},
                            {0x300, 0x02, "PMT"},        {0x300, 0x74, "AIT"},        {0x300, 0x3B, "OC 3B"},
                            {0x300, 0x3C, "OC 3C"},      {0x13, 0x4E, "unknwon"},     {0x10, 0x42, "unknwon"}};
  for (const auto &c : names) EXPECT_STREQ(dvbdevice_slotName(c.pid, c.table), c.name) << c.pid << "/" << +c.table;
}

TEST_F(DeviceTest, FiltersThroughTheRingAndTheDirectPath) {
  const Mux mux;
  // Before the first tune there is no group of frequency 0.
  DvbDevice_setValue(device_, 5, 68);
  DvbFilterRequest any = requestFor(0x0, 0x00, 99, 1 | DVB_FILTER_ANY_FREQUENCY);
  EXPECT_EQ(DvbDevice_addFilter(&any), -1);
  tuneCable();
  const int anyId = DvbDevice_addFilter(&any);
  EXPECT_GT(anyId, 0) << "tuning made the group of frequency 0 first";
  EXPECT_EQ(DvbDevice_removeFilter(anyId), 0);
  EXPECT_EQ(DvbDevice_removeFilter(anyId), -1) << "removed twice";
  EXPECT_TRUE(logged("cannot match filter map"));

  // Bad requests: refused before reaching the service.
  DvbFilterRequest bad = requestFor(0x2000, 0x00, 98);
  EXPECT_EQ(DvbDevice_addFilter(&bad), -1);
  bad = requestFor(0x0, 0x00, 98, 15);
  EXPECT_EQ(DvbDevice_addFilter(&bad), -1);

  // The SI engine's table: PAT, PMT, SDT, CAT and TDT filters.
  DvbSiManager manager{};
  DvbSiManager_initFilterTable(&manager, 1);
  DvbSiManager_setFilterFunctions(&manager, DvbDevice_addFilter, DvbDevice_removeFilter, 0);
  struct Table {
    uint16_t pid;
    uint8_t tableId;
    const Bytes *section;
  };
  const Table tables[] = {{0x0, 0x00, &mux.pat}, {0x100, 0x02, &mux.pmt}, {0x11, 0x42, &mux.sdt},
                          {0x1, 0x01, &mux.cat}, {0x14, 0x70, &mux.tdt}};
  for (int i = 0; i < 5; ++i) {
    const DvbFilterRequest r = requestFor(tables[i].pid, tables[i].tableId, i + 1);  // owner values are not null
    ASSERT_EQ(DvbSiManager_addFilter(&manager, &r), i + 1) << i;
  }
  EXPECT_TRUE(logged("[dvbcore]DEV FILTER ++ [PMT]"));
  EXPECT_TRUE(logged("[dvbcore]DEV FILTER ++ [TDT]"));
  // An outside module's filter (slot 16) on the private PID: the direct path.
  DvbSectionFilterParam outside{};
  outside.pid = 0x200;
  outside.match[0] = 0x90;
  outside.mask[0] = 0xFF;
  outside.callback = ownerCallback;
  outside.user = tagOf(16);
  outside.control = 1;
  outside.flags = 1;
  const int outsideId = tavrix_add_filter(&outside);
  ASSERT_GT(outsideId, 0);

  ASSERT_TRUE(drainUntil([&] {
    for (int i = 1; i <= 5; ++i)
      if (g_owners.count(i) < 3) return false;
    return g_owners.count(16) >= 3;
  }));
  std::lock_guard<std::mutex> g(g_owners.lock);
  for (int i = 0; i < 5; ++i)
    for (const auto &d : g_owners.got[i + 1]) {
      EXPECT_EQ(d.data, *tables[i].section) << "owner " << i;
      EXPECT_EQ(d.thread, std::this_thread::get_id()) << "ring deliveries come on the draining thread";
    }
  for (const auto &d : g_owners.got[16]) {
    ASSERT_GE(d.data.size(), 3u);
    EXPECT_EQ(d.data[0], 0x90);
    EXPECT_NE(d.thread, std::this_thread::get_id()) << "the direct path runs on the service thread";
  }
  EXPECT_EQ(g_owners.got[99].size(), 0u);
}

TEST_F(DeviceTest, AReusedSlotGetsNoneOfTheOldFiltersRingData) {
  tuneCable();
  // The PAT filter fills the ring; it is removed before any drain, and the PMT filter takes
  // its service slot under a new version.
  DvbFilterRequest pat = requestFor(0x0, 0x00, 1);
  const int patId = DvbDevice_addFilter(&pat);
  ASSERT_GT(patId, 0);
  const uintptr_t patKey = dvbdevice_filterKey(patId);
  ASSERT_TRUE(drainUntil([&] { return g_owners.count(1) >= 1; })) << "the PAT flows";
  // More PAT sections land in the ring, not drained.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (dvbdevice_ringBacklog() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_GT(dvbdevice_ringBacklog(), 0);
  ASSERT_EQ(DvbDevice_removeFilter(patId), 0);
  DvbFilterRequest pmt = requestFor(0x100, 0x02, 2);
  const int pmtId = DvbDevice_addFilter(&pmt);
  ASSERT_EQ(pmtId, patId) << "the map entry is reused";
  EXPECT_NE(dvbdevice_filterKey(pmtId), patKey) << "under a new generation";
  const Mux mux;
  ASSERT_TRUE(drainUntil([&] { return g_owners.count(2) >= 2; }));
  std::lock_guard<std::mutex> g(g_owners.lock);
  for (const auto &d : g_owners.got[2]) EXPECT_EQ(d.data, mux.pmt);
}

// Lock events through the real shell: the device relays them to the shell loop, whose rows
// hand them to the DVB message module (recorded as "proc:dvb" with 8001 lock, 8002 failure,
// 5551 signal lost, 5550 signal regained) with the tune's request id.
class DeviceRelayTest : public dvbtest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    dvbcore_setDeviceNeighbour(nullptr);  // the shell's tick drains the real device
    ASSERT_EQ(DVBSI_initialize(), 1);
    ASSERT_EQ(DVBSI_start(), 1);
    stack_.start();
  }
  void TearDown() override {
    stack_.stop();
    ShellTest::TearDown();
  }
  // The module's messages so far, as (message, request id).
  static std::vector<std::pair<uintptr_t, uintptr_t>> relays() {
    std::vector<std::pair<uintptr_t, uintptr_t>> out;
    for (const auto &c : dvbtest::Recorder::named("proc:dvb"))
      if (c.args.size() == 3 && c.args[0] == 256 &&
          (c.args[1] == 8001 || c.args[1] == 8002 || c.args[1] == 5551 || c.args[1] == 5550))
        out.emplace_back(c.args[1], c.args[2]);
    return out;
  }
  static bool waitForRelays(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (relays().size() < count && std::chrono::steady_clock::now() < deadline)
      dvbtest::Recorder::waitFor("proc:dvb", dvbtest::Recorder::named("proc:dvb").size() + 1);
    return relays().size() >= count;
  }
  DeviceStack stack_;
};

TEST_F(DeviceRelayTest, LockStatesRelayedWithTheRequestId) {
  using R = std::vector<std::pair<uintptr_t, uintptr_t>>;
  // A fresh device starts from lock success: two locks relay 8001 twice, no 5550.
  stack_.tune(4740000, 5);
  ASSERT_TRUE(waitForRelays(1));
  stack_.tune(4740000, 6);
  ASSERT_TRUE(waitForRelays(2));
  EXPECT_EQ(relays(), (R{{8001, 5}, {8001, 6}}));
  // A failure after a success: 8002 and 5551.
  stack_.tune(5000000, 7);
  ASSERT_TRUE(waitForRelays(4));
  // Then two locks: 8001 twice, 5550 once.
  stack_.tune(4740000, 8);
  ASSERT_TRUE(waitForRelays(6));
  stack_.tune(4740000, 9);
  ASSERT_TRUE(waitForRelays(7));
  EXPECT_EQ(relays(), (R{{8001, 5}, {8001, 6}, {8002, 7}, {5551, 7}, {8001, 8}, {5550, 8}, {8001, 9}}));
}

// The SI engine's filters through the shell's own tick: on the shell loop's thread, with the
// dvbcore lock held.
TEST_F(DeviceRelayTest, RingSectionsReachOwnersOnTheShellLoopUnderTheLock) {
  stack_.tune(4740000, 3);
  static std::atomic<int> good, bad;  // outlive the test: the shell's tick may still run
  good = 0;
  bad = 0;
  DvbFilterRequest r = requestFor(0x0, 0x00, 1);
  r.callback = [](void *, const uint8_t *, int) {
    int32_t loop[2] = {};
    dvbcore_getShellLoop(loop);
    ((dvbcore_isLocked() && McEventLoop_getCurrentId() == loop[0]) ? good : bad).fetch_add(1);
    return 0;
  };
  const int id = DvbDevice_addFilter(&r);
  ASSERT_GT(id, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (good < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_GE(good.load(), 3);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(DvbDevice_removeFilter(id), 0);
}

TEST(DeviceWithoutDevice, FailuresAreFailures) {
  DvbFilterRequest r = requestFor(0, 0, 1);
  EXPECT_EQ(DvbDevice_addFilter(&r), -1);
  EXPECT_EQ(DvbDevice_removeFilter(1), -1);
  DvbSectionFilterParam p{};
  p.flags = 1;
  EXPECT_EQ(tavrix_add_filter(&p), -1);
  EXPECT_EQ(dvb_local_add_filter(&p), -1);
  DvbSignalState s{};
  s.quality = 5;
  EXPECT_EQ(DvbDevice_getSignalState(0, &s), -1);
  EXPECT_EQ(s.quality, 0);
  EXPECT_EQ(DvbDevice_getCurrentSignalState(&s), 0);
  EXPECT_EQ(DvbDevice_onTimer(), 0);
}

// The SI manager's time tables over the real device and the file tuner: after a lock the TDT
// and TOT filters go through the filter table to the transport service, their sections come
// back through the ring and the manager sends the time out twice, then removes both filters.
TEST_F(DeviceTest, TheTimeTablesReadTheirSectionsThroughTheDevice) {
  dvbtest::sent().clear();
  const DvbSiCreateInfo info{nullptr, dvbtest::recordIoctl, nullptr, 0x300000};
  DvbSiManager *si = DvbSiManager_new(&info);
  ASSERT_NE(si, nullptr);
  DvbSiManager_setFilterFunctions(si, DvbDevice_addFilter, DvbDevice_removeFilter, 0);
  tuneCable();
  si->tuneRequestId = 7;
  si->flags &= ~DVBSI_FLAG_TUNE_STATE;
  DvbSiManager_proc(si, 1009, 7, 0);
  sdk_testClock_advance(301);
  DvbSiManager_proc(si, 0, 0, 0);
  int32_t filters = 0;
  DvbSiManager_getProperty(si, 649, &filters);
  EXPECT_EQ(filters, 2);
  EXPECT_TRUE(logged("[dvbcore]DEV FILTER ++ [TDT]"));
  EXPECT_TRUE(logged("[dvbcore]DEV FILTER ++ [TOT]"));
  // The ring may hold more than one section of a table before the next tick removes it.
  const auto has = [](int32_t offset) {
    for (const auto &s : dvbtest::sentWith(1012))
      if (s.time.offset == offset) return true;
    return false;
  };
  ASSERT_TRUE(drainUntil([&] { return has(DVB_TIME_NO_OFFSET) && has(0); }));
  for (const auto &s : dvbtest::sentWith(1012)) {
    EXPECT_EQ(s.time.year, 1993);
    EXPECT_EQ(s.time.month, 10);
    EXPECT_EQ(s.time.day, 13);
    EXPECT_EQ(s.time.hour, 12);
    EXPECT_EQ(s.time.minute, 45);
    EXPECT_EQ(s.time.second, s.time.offset == DVB_TIME_NO_OFFSET ? 0 : 1) << "the TDT says :00, the TOT :01";
  }
  DvbSiManager_proc(si, 0, 0, 0);
  DvbSiManager_getProperty(si, 649, &filters);
  EXPECT_EQ(filters, 0) << "each table is read once";
  DvbSiManager_delete(si);
  sdk_testClock_reset();
}

// Another user of demultiplexer 0 holds 24 filters: the SI engine's table gets 40 through the
// device; the 41st finds the demultiplexer full, the device answers -2 and the table 0 with
// its one log line, and a filter freed by the other user lets the next attempt in.
TEST_F(DeviceTest, FortyFiltersBesideAnotherUserThenTheDemultiplexerIsFull) {
  tuneCable();
  McTransportDemux other = McTransportDemux_open(0, 0);
  ASSERT_NE(other, nullptr);
  McTransportFilterParams params{};
  params.pid = 0x200;
  params.depth = 1;
  params.type = 1;
  params.match[0] = 0x90;
  params.mask[0] = 0xFF;
  std::vector<McTransportFilter> theirs;
  for (int i = 0; i < 24; ++i) {
    int slot = -1;
    McTransportFilter f = McTransportDemux_createFilter(other, -1, 0, 0, 0, &slot);
    ASSERT_NE(f, nullptr) << i;
    ASSERT_EQ(McTransportFilter_start(f, 0, [](uintptr_t, const uint8_t *, int, int) {}, &params, 1),
              MC_TRANSPORT_START_OK)
        << i;
    theirs.push_back(f);
  }
  DvbSiManager manager{};
  DvbSiManager_initFilterTable(&manager, 1);
  DvbSiManager_setFilterFunctions(&manager, DvbDevice_addFilter, DvbDevice_removeFilter, 0);
  const DvbFilterRequest r = requestFor(0x200, 0x90, 7);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(DvbSiManager_addFilter(&manager, &r), i + 1) << i;
  sdktest::Capture::clear();
  EXPECT_EQ(DvbDevice_addFilter(&r), DVB_FILTER_NO_FREE_FILTER);
  EXPECT_EQ(DvbSiManager_addFilter(&manager, &r), 0) << "a passing shortage: clients retry";
  EXPECT_EQ(DvbSiManager_addFilter(&manager, &r), 0);
  EXPECT_EQ(countLogged("no free demultiplexer filter for PID=0x200,table_id=0x90"), 1) << "one line a run";
  EXPECT_EQ(manager.filters.used, 40);
  // The other user lets one go: the next attempt gets it.
  ASSERT_EQ(McTransportFilter_destroy(theirs.back()), 0);
  theirs.pop_back();
  EXPECT_EQ(DvbSiManager_addFilter(&manager, &r), 41);
  // The device's filters deliver beside the other user's.
  ASSERT_TRUE(drainUntil([] { return g_owners.count(7) >= 41; }));
  DvbSiManager_clearFilterTable(&manager);
  EXPECT_EQ(McTransportDemux_close(other), 0);
}

// Whole-table filters (kind 11 with the whole-table flag) end to end: each SDT-other sub-table
// and each bouquet comes as one delivery of its sections back to back, then one end-of-table
// delivery (null, 0), then nothing more.
class WholeTableTest : public DeviceTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    sdtA0 = tsw::longSection(0x46, 2, 1, 0, 1, {0x0A, 0x0A, 0xFF, 0x00, 0x21, 0xFC, 0x00});
    sdtA1 = tsw::longSection(0x46, 2, 1, 1, 1, {0x0A, 0x0A, 0xFF, 0x00, 0x22, 0xFC, 0x00});
    sdtB = tsw::longSection(0x46, 3, 1, 0, 0, {0x0A, 0x0A, 0xFF, 0x00, 0x31, 0xFC, 0x00});
    bat1 = tsw::longSection(0x4A, 0x100, 1, 0, 0, {0xF0, 0x00, 0xF0, 0x00});
    bat2 = tsw::longSection(0x4A, 0x200, 1, 0, 0, {0xF0, 0x00, 0xF0, 0x00});
    const Bytes pat = tsw::pat(0x0A0A, 1, {{1, 0x100}});
    tsw::Packetizer p0(0), p11(0x11);
    Bytes ts;
    for (int i = 0; i < 300; ++i)
      for (const Bytes &b : {p0.packets({pat}), p11.packets({sdtA0, bat1, sdtB, sdtA1, bat2})})
        ts.insert(ts.end(), b.begin(), b.end());
    stack_.start(&ts);
    device_ = stack_.device;
  }
  Bytes sdtA0, sdtA1, sdtB, bat1, bat2;
};

TEST_F(WholeTableTest, SubTablesComeWholeThenTheEndOfTheTable) {
  tuneCable();
  const DvbFilterRequest sdt = requestFor(0x11, 0x46, 1, 11 | DVB_FILTER_WHOLE_TABLE);
  const DvbFilterRequest bat = requestFor(0x11, 0x4A, 2, 11 | DVB_FILTER_WHOLE_TABLE);
  ASSERT_GT(DvbDevice_addFilter(&sdt), 0);
  ASSERT_GT(DvbDevice_addFilter(&bat), 0);
  const auto ended = [](int tag) {
    std::lock_guard<std::mutex> g(g_owners.lock);
    for (const auto &d : g_owners.got[tag])
      if (d.null) return true;
    return false;
  };
  ASSERT_TRUE(drainUntil([&] { return ended(1) && ended(2); }));
  const size_t sdtCount = g_owners.count(1), batCount = g_owners.count(2);
  // Nothing comes after the end of the table.
  for (int i = 0; i < 10; ++i) {
    DvbDevice_onTimer();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::lock_guard<std::mutex> g(g_owners.lock);
  EXPECT_EQ(g_owners.got[1].size(), sdtCount);
  EXPECT_EQ(g_owners.got[2].size(), batCount);
  Bytes sdtA = sdtA0;
  sdtA.insert(sdtA.end(), sdtA1.begin(), sdtA1.end());
  struct Expect {
    int tag;
    std::vector<Bytes> wholes;
  };
  for (const Expect &e : {Expect{1, {sdtA, sdtB}}, Expect{2, {bat1, bat2}}}) {
    const auto &got = g_owners.got[e.tag];
    ASSERT_EQ(got.size(), e.wholes.size() + 1) << e.tag;
    EXPECT_TRUE(got.back().null) << e.tag;
    EXPECT_TRUE(got.back().data.empty());
    for (const Bytes &whole : e.wholes) {
      size_t seen = 0;
      for (size_t k = 0; k + 1 < got.size(); ++k) seen += got[k].data == whole;
      EXPECT_EQ(seen, 1u) << "tag " << e.tag << ": each sub-table once, whole";
    }
  }
}

// The SDT manager's other-table filter on the real device: the SDT other of three TS (one of
// them in two sections) comes as three deliveries, one per TS, then the end of the table, which
// completes the table and removes the filter at once instead of at its time-out.
class SdtOtherTest : public DeviceTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    auto section = [](uint16_t tsid, uint8_t number, uint8_t last, uint16_t sid) {
      const Bytes name = {0x48, 6, 0x01, 0, 3, 'S', 'V', static_cast<uint8_t>('0' + sid % 10)};
      Bytes body = {0x00, 0x10, 0xFF, static_cast<uint8_t>(sid >> 8), static_cast<uint8_t>(sid), 0xFD, 0x80,
                    static_cast<uint8_t>(name.size())};
      body.insert(body.end(), name.begin(), name.end());
      return tsw::longSection(0x46, tsid, 1, number, last, body);
    };
    const Bytes pat = tsw::pat(0x0A0A, 1, {{1, 0x100}});
    const Bytes a0 = section(0x21, 0, 1, 0x211), a1 = section(0x21, 1, 1, 0x212), b = section(0x22, 0, 0, 0x221),
                c = section(0x23, 0, 0, 0x231);
    tsw::Packetizer p0(0), p11(0x11);
    Bytes ts;
    for (int i = 0; i < 300; ++i)
      for (const Bytes &packets : {p0.packets({pat}), p11.packets({a0, b, a1, c})})
        ts.insert(ts.end(), packets.begin(), packets.end());
    stack_.start(&ts);
    device_ = stack_.device;
  }
};

TEST_F(SdtOtherTest, TheOtherTableOfThreeTsComesAsThreeDeliveriesThenItsEnd) {
  tuneCable();
  dvbtest::PartsDouble::reset();
  dvbtest::PartsDouble::searchValues[1] = 1;  // a search runs
  dvbsi_setPartsNeighbour(&dvbtest::PartsDouble::table());
  DvbSiManager manager{};
  manager.searchManager = dvbtest::tag("search");
  DvbSiManager_initFilterTable(&manager, 1);
  DvbSiManager_setFilterFunctions(&manager, DvbDevice_addFilter, DvbDevice_removeFilter, 0);
  DvbSdtManager *sdt = DvbSdtManager_new(&manager, nullptr, 0x10);
  ASSERT_NE(sdt, nullptr);
  sdt->otherTimeout = 60000;
  DvbSdtManager_setProperty(sdt, 2, 1);
  DvbSdtManager_proc(sdt, 1009, 0, 0);
  DvbSdtManager_proc(sdt, 0, 0, 0);
  ASSERT_EQ(sdt->otherStatus, 6);
  EXPECT_EQ(manager.filters.used, 1);
  ASSERT_TRUE(drainUntil([&] { return DvbSdtManager_getOtherStatus(sdt) == 1; }));
  EXPECT_EQ(countLogged("[SDT] SDT other sub-table of"), 3);
  EXPECT_EQ(sdt->numOtherServices, 4);
  EXPECT_EQ(sdt->otherFilter, 0) << "removed with the end of the table";
  EXPECT_EQ(manager.filters.used, 0);
  EXPECT_EQ(sdt->otherTimeouts, 0);
  for (uint16_t sid : {0x211, 0x212, 0x221, 0x231}) {
    bool found = false;
    for (int i = 0; i < sdt->numOtherServices; ++i) found = found || sdt->otherServices[i]->serviceId == sid;
    EXPECT_TRUE(found) << sid;
  }
  DvbSdtManager_delete(sdt);
  DvbSiManager_clearFilterTable(&manager);
  dvbsi_setPartsNeighbour(nullptr);
}

}  // namespace
