// software.upgrade from a box-side page: the SDK's real timers on the test clock, the
// simulator's porting layer (its platform loader refuses with -1, the items it keeps), the real
// settings store, the events through a "control" table that records them, and the DVB module's
// manual values through its neighbour seam.
#include "hardware_env.h"

#include "dvb_loader.h"
#include "dvb_monitor.h"
#include "dvbcore_mem.h"
#include "dvbc_neighbours.h"
#include "sdk_test_clock.h"
#include "sdk_timer.h"
#include "storage_manager.h"
#include "wbx_system_porting.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using tavrix3js::SoftwareUpgradeState;
using Events = std::vector<std::pair<int, int>>;

// The system events posted through "control" slot 1, as (code, parameter).
struct EventSink {
  static inline std::mutex lock;
  static inline Events events;
  static inline void *table[4] = {};
  static int post(int type, uintptr_t code, uintptr_t parameter) {
    std::lock_guard<std::mutex> l(lock);
    if (type == 0x8006) events.emplace_back(static_cast<int>(code), static_cast<int>(static_cast<intptr_t>(parameter)));
    return 0;
  }
  static Events take() {
    std::lock_guard<std::mutex> l(lock);
    Events out;
    out.swap(events);
    return out;
  }
};

// The DVB module's values as its seam receives them.
struct DvbValues {
  static inline std::mutex lock;
  static inline std::map<int, uint32_t> values;
  static int get(int kind, void *out) {
    std::lock_guard<std::mutex> l(lock);
    const uint32_t v = values.count(kind) ? values[kind] : 0;
    std::memcpy(out, &v, sizeof v);
    return 1;
  }
  static int set(void *, int code, uintptr_t value) {
    std::lock_guard<std::mutex> l(lock);
    values[code] = static_cast<uint32_t>(value);
    return 1;
  }
  static uint32_t at(int code) {
    std::lock_guard<std::mutex> l(lock);
    return values.count(code) ? values[code] : 0;
  }
};

class SoftwareUpgrade : public t3test::HardwarePage {
 protected:
  void SetUp() override {
    HardwarePage::SetUp();
    SysObjects_softwareInit(pageA, globalA(), nullptr);
    useStore();
    EventSink::take();
    EventSink::table[1] = reinterpret_cast<void *>(&EventSink::post);
    SdkModule control{};
    control.table = EventSink::table;
    ASSERT_EQ(sdk_registerModule("control", &control), 1);
    {
      std::lock_guard<std::mutex> l(DvbValues::lock);
      DvbValues::values.clear();
    }
    seam_ = DvbcModuleDvbNeighbour{};
    seam_.getValue = DvbValues::get;
    seam_.setValue = DvbValues::set;
    dvbcore_setModuleDvbNeighbour(&seam_);
    sdk_timer_init();
    ASSERT_EQ(SetTimerManager_initialize(), 1);
    tavrix3js::softwareBlock().upgrade.pendingId = 0;
    tavrix3js::softwareBlock().upgrade.retryCount = 0;
    tavrix3js::softwareBlock().upgrade.flags = 0;
  }
  void TearDown() override {
    SetTimerManager_stop();
    sdk_timer_stop();
    SetTimerManager_finalize();
    sdk_timer_uninit();
    sdk_testClock_reset();
    dvbcore_setModuleDvbNeighbour(nullptr);
    sdk_unregisterModule("control");
    WbxSystemPorting_forgetSetItems();
    SysObjects_softwareFinalize(pageA, 0);
    HardwarePage::TearDown();
  }
  static void setOperator(int code) { Configure_getData()->system->operatorId = code; }
  // Moves the clock on and gives the timer service's thread a moment to fire what is due.
  static void pass(int64_t ms) {
    sdk_testClock_advance(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
  // The events after the clock moved on by `ms`: waits (bounded, for a slow machine) until
  // `expected` of them arrived.
  static Events eventsAfterPass(int64_t ms, size_t expected = 0) {
    pass(ms);
    for (int waited = 0; waited < 3000; waited += 10) {
      {
        std::lock_guard<std::mutex> l(EventSink::lock);
        if (EventSink::events.size() >= expected) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return EventSink::take();
  }
  // Waits (bounded, as a guard) until the timer service has made two whole passes after the
  // clock last moved: a probe timer of its own, due at every pass, fires three times (one pass
  // may have been under way when it was set). Every timer then due has fired and its callback
  // has returned, so no event of it comes later; a quiet spell of wall time cannot tell that.
  static void drainTimers() {
    static std::atomic<int> probes{0};
    probes = 0;
    SetTimerRequest probe{};
    probe.repeat = 3;
    probe.alwaysNew = 1;
    probe.callback = [](uintptr_t, int, uintptr_t, uintptr_t) { return ++probes, 0; };
    ASSERT_GT(uvo_set_timer(0, &probe), 0);
    for (int waited = 0; probes.load() < 3 && waited < 20000; waited += 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(probes.load(), 3) << "the timer service never made its passes";
  }
  static std::string item(int n) {
    char buffer[64] = {};
    return tavrix_porting_system_get_info(n, buffer, sizeof buffer) >= 0 ? std::string(buffer) : "-";
  }
  DvbcModuleDvbNeighbour seam_{};
};

// The descriptor's fields: binary → the same digits read as hexadecimal, shifted; a short or
// untagged buffer gives zero fields and is never read past its end.
TEST_F(SoftwareUpgrade, TheDescriptorDecodesToBcdAndRefusesShortOrUntaggedBuffers) {
  std::vector<uint8_t> d(37, 0);
  d[0] = 0x81;
  d[8] = 0x00, d[9] = 0xB8, d[10] = 0x54;    // redundant 47188
  d[21] = 0x00, d[22] = 0xB9, d[23] = 0x28;  // main 47400
  d[24] = 0x1A, d[25] = 0xDB;                // 6875
  d[26] = 5;
  d[27] = 0x1B, d[28] = 0x58;  // PID 7000
  SoftwareUpgradeState s{};
  ASSERT_EQ(upgrade_cdt_desc_decode(&s, d.data(), 37), 0);
  EXPECT_EQ(s.mainFrequency.load(), 0x04740000u);
  EXPECT_EQ(s.redundantFrequency.load(), 0x04718800u);
  EXPECT_EQ(s.symbolRate.load(), 0x68750u);
  EXPECT_EQ(s.modulation.load(), 5);
  EXPECT_EQ(s.pid.load(), 7000);

  // 38 bytes: the length is logged and the fields are used.
  std::vector<uint8_t> longer = d;
  longer.push_back(0);
  ASSERT_EQ(upgrade_cdt_desc_decode(&s, longer.data(), 38), 0);
  EXPECT_EQ(s.mainFrequency.load(), 0x04740000u);
  EXPECT_GT(logged("[APP][JS_API]ERROR!buffer len error!"), 0u);

  std::vector<uint8_t> untagged = d;
  untagged[0] = 0x80;
  // The short buffer is a heap block of its own size, so a read past it would show under ASan.
  std::vector<uint8_t> shortBuffer(d.begin(), d.begin() + 22);
  for (auto *buffer : {&untagged, &shortBuffer}) {
    ASSERT_EQ(upgrade_cdt_desc_decode(&s, buffer->data(), static_cast<int>(buffer->size())), 0);
    EXPECT_EQ(s.mainFrequency.load() | s.redundantFrequency.load() | s.symbolRate.load() | s.modulation.load() | s.pid.load(),
              0u);
  }
  EXPECT_EQ(upgrade_cdt_desc_decode(&s, nullptr, 37), -1);
}

// compel stores each known token in the DVB module, the modulation by the prefix of its name,
// then sets the manual flag and posts 8381, whatever the text held.
TEST_F(SoftwareUpgrade, CompelStoresTheTokensAndAlwaysPostsItsEvent) {
  const std::vector<std::tuple<std::string, int, uint32_t>> cases = {
      {" modulation = 256-QAM;pid=7000", 16, 5},
      {" modulation = 256-QAM;pid=7000", 18, 7000},
      {"modulation=QPSK", 16, 3},
      {"modulation=1024-QAM-extra", 16, 9},
      {"frequency==  474000;;;symbolRate=6875", 15, 474000},
      {"frequency==  474000;;;symbolRate=6875", 17, 6875},
      {"softwareType=2;type=x", 23, 2},
      {"softwareType=2;type=x", 21, 0},
      {"tableId=" + std::string(5000, '7'), 19, 0},  // 63 sevens: beyond an int, as strtol clamps
  };
  for (const auto &[text, key, value] : cases) {
    SCOPED_TRACE(text);
    {
      std::lock_guard<std::mutex> l(DvbValues::lock);
      DvbValues::values.clear();
    }
    EXPECT_EQ(run("String(software.upgrade.compel('" + text + "'))"), "null");
    if (key != 19) {
      EXPECT_EQ(DvbValues::at(key), value);
    }
    EXPECT_EQ(DvbValues::at(24), 1u);
    EXPECT_EQ(EventSink::take(), (Events{{8381, 0}}));
  }
  for (const char *text : {"", ";;;", "bogus=1"}) {
    SCOPED_TRACE(text);
    {
      std::lock_guard<std::mutex> l(DvbValues::lock);
      DvbValues::values.clear();
    }
    run(std::string("software.upgrade.compel('") + text + "')");
    EXPECT_EQ(DvbValues::at(24), 1u);
    EXPECT_EQ(EventSink::take(), (Events{{8381, 0}}));
  }
  EXPECT_EQ(logged("[APP][JS_API]unknown param 'bogus=1'"), 1u);
  // Not exactly one text: nothing.
  EXPECT_EQ(run("String(software.upgrade.compel()) + String(software.upgrade.compel(5))"), "nullnull");
  EXPECT_TRUE(EventSink::take().empty());
}

// The broadcast start: operator 35 asks the DCT monitor; no descriptor gives 0 without a timer or
// event; after compel the platform loader is asked at once (the simulator refuses with -1) or
// after the delay, unless the operator takes no descriptor.
TEST_F(SoftwareUpgrade, StartByOperatorAndAfterCompel) {
  setOperator(35);
  EXPECT_EQ(run("software.upgrade.start(0)"), "1");
  setOperator(7);
  EXPECT_EQ(run("software.upgrade.start(7)"), "0");
  EXPECT_EQ(tavrix3js::softwareBlock().upgrade.pendingId.load(), 0u) << "no timer";
  EXPECT_TRUE(eventsAfterPass(8000).empty());

  run("software.upgrade.compel('pid=1')");
  EventSink::take();
  EXPECT_EQ(run("software.upgrade.start(0)"), "0");
  EXPECT_EQ(EventSink::take(), (Events{{8383, -1}}));
  EXPECT_GT(logged("use back door way"), 0u);

  EXPECT_EQ(run("software.upgrade.start(7)"), "1");
  EXPECT_NE(tavrix3js::softwareBlock().upgrade.pendingId.load(), 0u);
  EXPECT_TRUE(eventsAfterPass(6000).empty());
  EXPECT_EQ(eventsAfterPass(1500, 1), (Events{{8383, -1}}));

  // Wrong patterns: null, nothing done.
  EXPECT_EQ(run("[software.upgrade.start(), software.upgrade.start('x'), software.upgrade.start(1, 2, 3)].join('|')"),
            "||");
  EXPECT_EQ(run("String(software.upgrade.start('x'))"), "null");
  EXPECT_TRUE(eventsAfterPass(8000).empty());
}

// Two setDelayTime(10) within ten seconds share one timer, which fires ten seconds after the
// second call; cancel stops a delayed start through its pending id.
TEST_F(SoftwareUpgrade, DelayedStartsShareOneTimerAndCancelStopsIt) {
  setOperator(1);  // takes no descriptor: the delayed start asks the loader
  run("software.upgrade.setDelayTime(10)");
  pass(6000);
  run("software.upgrade.setDelayTime(10)");
  EXPECT_TRUE(eventsAfterPass(6000).empty()) << "the first call's moment passed";
  EXPECT_EQ(eventsAfterPass(4500, 1), (Events{{8383, -1}}));
  EXPECT_TRUE(eventsAfterPass(20000).empty());

  EXPECT_EQ(run("software.upgrade.start(5)"), "1");
  EXPECT_EQ(run("String(software.upgrade.cancel())"), "null");
  EXPECT_EQ(tavrix3js::softwareBlock().upgrade.pendingId.load(), 0u);
  EXPECT_TRUE(eventsAfterPass(6000).empty());
  EXPECT_EQ(run("String(software.upgrade.cancel())"), "null") << "nothing pending";
  // Not one integer: nothing.
  run("software.upgrade.setDelayTime('10')");
  EXPECT_TRUE(eventsAfterPass(11000).empty());
}

// setTime: hours, minutes and seconds into the setting; operator 2 at three o'clock spreads the
// boxes by their id; item 92 gets milliseconds and the read gives the setting in milliseconds.
TEST_F(SoftwareUpgrade, SetTimeStoresSecondsAndSpreadsOperatorTwoAtThree) {
  struct Case {
    int op;
    std::string value;
    int32_t stored;
    std::string item92;
  };
  describe("system.stbid = 0012340000875\n", "debug-commonjsi-level = 7\n");
  for (const Case &c : {Case{2, "'03:00:00'", 10800, "12350000"}, Case{7, "'03:00:00'", 10800, "10800000"},
                        Case{7, "'aa:bb'", 0, "0"}, Case{7, "'99:99:99'", 99 * 3600 + 99 * 60 + 99, "362439000"},
                        Case{7, "'99999999999999999999:99999999999:1'", INT32_MAX, "2147483647000"},
                        Case{7, "'1:2'", 3720, "3720000"}}) {
    SCOPED_TRACE(c.value);
    setOperator(c.op);
    run("software.upgrade.setTime = " + c.value);
    int32_t stored = -1;
    ASSERT_EQ(StorageManager_getValue2("upgrade_timer", &stored), 1);
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(item(92), c.item92);
    EXPECT_EQ(run("software.upgrade.setTime"), std::to_string(static_cast<int64_t>(c.stored) * 1000));
  }
  run("software.upgrade.setTime = 5");
  EXPECT_EQ(run("software.upgrade.setTime"), "3720000") << "a number changes nothing";
}

// The other members: texts never read back, fixed answers, undefined where nothing is served,
// and no member throws.
TEST_F(SoftwareUpgrade, MembersAnswerWithoutThrowing) {
  run("var u = software.upgrade; u.password = 'secret-pw'; u.userName = 'someone'");
  EXPECT_EQ(tavrix3js::softwareBlock().upgrade.password, std::string("secret-pw"));
  EXPECT_EQ(tavrix3js::softwareBlock().upgrade.userName, std::string("someone"));
  EXPECT_EQ(logged("secret-pw"), 0u);
  EXPECT_EQ(run("var u = software.upgrade; JSON.stringify([u.password, u.userName, u.server, u.port, u.mode,"
                " u.confirmMode, u.upgradeFile, String(u.fileSize), String(u.progress), String(u.upgradeFlag),"
                " String(u.acsServerIP), String(u.setType()), u.requestLoaderInfo(), u.manualInput(1)])"),
            "[\"\",\"\",\"\",0,0,0,null,\"undefined\",\"undefined\",\"undefined\",\"undefined\",\"undefined\",null,null]");
  EXPECT_EQ(logged("[SOFTWARE_UPGRADE_METHOD_manualInput]:argc error!"), 1u);
  EXPECT_EQ(run("software.upgrade.checkUpgrade(1, 2) + ',' + software.upgrade.checkUpgrade(474000, 6875, 64)"), "0,0");
}

// The IP road from a page: "IPTV" with a delay reboots (the simulator's reboot request), a
// "file:" text is kept in the setting and handed to the loader after the delay.
TEST_F(SoftwareUpgrade, TheRebootAndTheLocalFileWaitForTheirDelay) {
  EXPECT_EQ(run("software.upgrade.start(3, 'file:///media/usb/app.bin')"), "0");
  const char *url = nullptr;
  ASSERT_EQ(StorageManager_getValue2("LoaderFileURL", &url), 1);
  EXPECT_EQ(std::string(url), "file:///media/usb/app.bin");
  EXPECT_EQ(logged("upgrade_local_file_start_callback"), 0u);
  pass(3500);
  for (int waited = 0; waited < 3000 && logged("upgrade_local_file_start_callback:") == 0; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(logged("[APP][JS_API]upgrade_local_file_start_callback: file:///media/usb/app.bin!"), 1u);
  EXPECT_EQ(logged("Call SOFTWARE_UPGRADE_METHOD_start failed!"), 1u) << "not IPTV";
  EXPECT_EQ(run("String(software.upgrade.start('IPTV', 1))"), "null");
  EXPECT_GT(logged("AppUpgradeMgr_Start...http_mode  =1"), 0u);
  EXPECT_EQ(run("String(software.upgrade.start('VOD', 1))"), "null");
  EXPECT_GT(logged("[SOFTWARE_UPGRADE_METHOD_start] param is error"), 0u);
}

// The acquisition retries on the redundant frequency first, then alternates, at most five times
// after the first request; a section after the claim hands nothing over again.
TEST_F(SoftwareUpgrade, AcquisitionRetriesAlternateAndStopAfterFive) {
  SoftwareUpgradeState &s = tavrix3js::softwareBlock().upgrade;
  s.mainFrequency = 0x04740000;
  s.redundantFrequency = 0x04820000;
  s.symbolRate = 0x68750;
  s.modulation = 3;
  for (int i = 0; i < 8; ++i) upgrade_cdt_parse(&s, nullptr, -1);
  EXPECT_EQ(s.retryCount.load(), 5);
  const std::string all = log();
  std::vector<std::string> order;
  for (size_t at = all.find("on frequency 0x"); at != std::string::npos; at = all.find("on frequency 0x", at + 1))
    order.push_back(all.substr(at + 13, 9));
  EXPECT_EQ(order, (std::vector<std::string>{"0x4820000", "0x4740000", "0x4820000", "0x4740000", "0x4820000"}));
  s.retryCount = 0;
  upgrade_cdt_parse(&s, reinterpret_cast<const uint8_t *>("x"), 1);
  EXPECT_EQ(s.flags.load() & 1u, 1u);
  upgrade_cdt_parse(&s, nullptr, -1);
  EXPECT_EQ(s.retryCount.load(), 0) << "after the hand-over nothing more is requested";
}

// Page calls, timer firings and the acquisition callback on three threads at once.
TEST_F(SoftwareUpgrade, ThreadsStartCancelAndAcquireTogether) {
  setOperator(1);
  SoftwareUpgradeState &s = tavrix3js::softwareBlock().upgrade;
  s.mainFrequency = 0x04740000;
  s.redundantFrequency = 0x04820000;
  std::atomic<bool> done{false};
  std::thread si([&] {
    while (!done) {
      upgrade_cdt_parse(&s, nullptr, -1);
      s.retryCount = 0;
    }
  });
  std::thread clock([&] {
    while (!done) {
      sdk_testClock_advance(1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int i = 0; i < 60; ++i) run(i % 3 == 2 ? "software.upgrade.cancel()" : "software.upgrade.start(1); software.upgrade.setDelayTime(1)");
  done = true;
  si.join();
  clock.join();
  // A delay the loop set just before the clock thread stopped has not run out yet (cancel
  // leaves the page's delay timers alone): run it out and let its event arrive first.
  pass(2000);
  drainTimers();
  EventSink::take();
  run("software.upgrade.setDelayTime(1)");
  EXPECT_EQ(eventsAfterPass(2000, 1), (Events{{8383, -1}})) << "the timer still works afterwards";
}

// The same over a real SI manager with the monitors' parts (the loader record among them): its
// private-data requests, its tune and the record's flags are the real ones. No tuner carries a
// frequency, so every tune fails.
class SoftwareUpgradeOnSi : public SoftwareUpgrade {
 protected:
  void SetUp() override {
    SoftwareUpgrade::SetUp();
    ASSERT_EQ(dvbcore_heap_initialize(), 1);
    DvbMonitor_install();
    const DvbSiCreateInfo info{nullptr, [](void *, int, uintptr_t) { return 0; }, nullptr, 0x300000};
    si_ = DvbSiManager_new(&info);
    ASSERT_NE(si_, nullptr);
    ASSERT_EQ(DvbSiManager_getHandle(), si_);
  }
  void TearDown() override {
    if (si_) DvbSiManager_delete(si_);
    DvbMonitor_uninstall();
    dvbcore_heap_finalize();
    SoftwareUpgrade::TearDown();
  }
  static int32_t loaderFlag(int id) {
    int32_t value = -1;
    DvbLoader_getProperty(nullptr, id, &value);
    return value;
  }
  DvbSiManager *si_ = nullptr;
};

// Operator 3's own descriptor names both frequencies, neither of which any tuner carries: the
// real SI manager's private-data requests fail one after the other, alternating main and
// redundant, six in all; the window's timer posts 8383/901 at 30 s of the test clock, not before.
TEST_F(SoftwareUpgradeOnSi, AcquisitionTriesBothFrequenciesAndEndsAtThirtySeconds) {
  setOperator(3);
  // Tag 0x81; redundant 48200 at 8, main 47400 at 21 (3 bytes each), symbol rate 6875 at 24,
  // modulation 3 at 26, PID 0x1B58 at 27.
  uint8_t d[37] = {0x81};
  const auto put = [&](int at, uint32_t value, int size) {
    for (int i = size - 1; i >= 0; --i, value >>= 8) d[at + i] = static_cast<uint8_t>(value);
  };
  put(8, 48200, 3);
  put(21, 47400, 3);
  put(24, 6875, 2);
  d[26] = 3;
  put(27, 0x1B58, 2);
  const DvbLoaderBuffer announcement{d, sizeof d};
  DvbLoader_setProperty(nullptr, 1, reinterpret_cast<uintptr_t>(&announcement));

  EXPECT_EQ(run("String(software.upgrade.start(0))"), "1");
  // The SI manager's ticks for 29.5 s of the test clock.
  for (int ms = 0; ms < 29500; ms += 100) {
    sdk_testClock_advance(100);
    DvbSiManager_proc(si_, 0, 0, 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(EventSink::take(), Events{}) << "nothing before the window ends";
  EXPECT_EQ(eventsAfterPass(500, 1), (Events{{8383, 901}}));
  EXPECT_EQ(eventsAfterPass(30000), Events{}) << "the window's timer fires once";

  const std::string all = log();
  std::vector<std::string> order;
  for (size_t at = all.find("[REQUEST] frequency=0x"); at != std::string::npos;
       at = all.find("[REQUEST] frequency=0x", at + 1))
    order.push_back(all.substr(at + 20, all.find(' ', at + 20) - at - 20));
  EXPECT_EQ(order, (std::vector<std::string>{"0x4740000", "0x4820000", "0x4740000", "0x4820000", "0x4740000",
                                             "0x4820000"}));
}

// The DCT monitor hears operator 35's start; the general path without an announcement marks
// the record handled and starts nothing; checkUpgrade tunes the SI manager to the BCD values
// and marks the check; cancel marks the record handled.
TEST_F(SoftwareUpgradeOnSi, StartCheckUpgradeAndCancelReachTheSiManagerAndTheLoaderRecord) {
  static std::vector<std::pair<int, uintptr_t>> dctProperties;
  dctProperties.clear();
  DvbMonitorInterface dct{};
  dct.setProperty = [](void *, int kind, uintptr_t value) {
    dctProperties.emplace_back(kind, value);
    return 1;
  };
  ASSERT_GE(DvbMonitorMgr_register("DCT", &dct), 0);
  setOperator(35);
  EXPECT_EQ(run("String(software.upgrade.start(0))"), "1");
  EXPECT_EQ(dctProperties, (std::vector<std::pair<int, uintptr_t>>{{8, 1}}));
  DvbMonitorMgr_unregister("DCT");

  setOperator(4);
  DvbLoader_setProperty(nullptr, 10, 0);
  DvbLoader_setProperty(nullptr, 12, 0);
  EXPECT_EQ(run("String(software.upgrade.start(7))"), "0");
  EXPECT_EQ(loaderFlag(10), 1);
  EXPECT_EQ(eventsAfterPass(8000), Events{}) << "no timer, no event";

  run("software.upgrade.checkUpgrade(474000, 6875, '64-QAM')");
  EXPECT_EQ(loaderFlag(12), 1);
  EXPECT_EQ(logged("[DvbSiManager_tune] frequency is 0x474000,symbolrate is 0x6875,modulation is 0x3"), 1u);
  run("software.upgrade.checkUpgrade(1, 2)");
  EXPECT_EQ(logged("[DvbSiManager_tune] frequency is"), 1u) << "a wrong pattern tunes nothing";

  DvbLoader_setProperty(nullptr, 10, 0);
  EXPECT_EQ(run("String(software.upgrade.cancel())"), "null");
  EXPECT_EQ(loaderFlag(10), 1);
  EXPECT_EQ(eventsAfterPass(1000), Events{});
}

}  // namespace
