// The monitor manager inside a real SI manager: creation and deletion through the SI parts,
// the "dvbcore" slots, the loop's messages, the commands, the registry and the shared state.
#include <gtest/gtest.h>

#include <cstring>

#include "dvbcore_interface.h"
#include "monitor_test_env.h"

namespace montest {
namespace {

using dvbtest::Recorder;

// Runs the manager with three recording monitors. Each call into one is noted as text such as
// "NIT.stop", and since the manager visits them in the order of registration, the tests can
// compare whole call lists.
class Manager : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // registrations would run on a half-built fixture.
    if (HasFatalFailure()) return;
    // The names matter: the manager's commands and property kinds reach the monitors through them.
    ASSERT_EQ(registerMonitor(0, "NIT"), 0);
    ASSERT_EQ(registerMonitor(1, "PMT"), 0);
    ASSERT_EQ(registerMonitor(2, "LOADER"), 0);
  }
  // Builds the text a recording monitor leaves for a restart, with the frequency in hexadecimal.
  // The longest one here, for LOADER with eight digits, is 27 characters and fits the buffer.
  std::string restartAt(const std::string &name, uint32_t f, int standby) {
    char text[48];
    std::snprintf(text, sizeof text, "%s.restart 0x%x %d", name.c_str(), f, standby);
    return text;
  }
};

TEST_F(Manager, TheSiManagerMakesTheManagerAndTheLoaderAndTheSlotsReachThem) {
  EXPECT_EQ(si_->monitorManager, mgr_);
  ASSERT_NE(si_->loader, nullptr);
  void *loader = nullptr;
  ASSERT_EQ(DvbSiManager_getProperty(si_, 604, &loader), 0);
  EXPECT_EQ(loader, si_->loader);

  DvbMonitor_install();
  using Late = uintptr_t (*)(U, U, U, U, U, U);
  // The table is read again at each call, so the same lambda sees what uninstalling leaves in the
  // slots at the end of the test.
  auto slot = [](int n) { return reinterpret_cast<Late>(DvbCoreInterface[n]); };
  EXPECT_EQ(slot(9)(0, 0, 0, 0, 0, 0), reinterpret_cast<U>(mgr_));
  // Slot 10 sets a property; kind 6 belongs to the NIT monitor, which is table 0 of the doubles.
  slot(10)(6, 77, 0, 0, 0, 0);
  EXPECT_EQ(countCalls("NIT.set 6"), 1);
  EXPECT_EQ(g_monitors[0].lastSet, 77);
  using Post = int (*)(void *, int, int, U, U);
  // Slot 11 is called through its own type because its message arguments are int, not the
  // word-sized ones of Late.
  reinterpret_cast<Post>(DvbCoreInterface[11])(mgr_, 256, 6, 0, 0);
  EXPECT_EQ(proc(0), 0);  // enabled by slot 11: the tick re-arms
  EXPECT_EQ(countCalls(restartAt("PMT", kHere, 0)), 1);
  // Slots 67 and 68 set and get a loader property. The record passed is null, so the SI manager's
  // own one changes, as its `decision` field confirms.
  slot(67)(0, 3, 2, 0, 0, 0);
  int32_t decision = 0;
  slot(68)(0, 3, reinterpret_cast<U>(&decision), 0, 0, 0);
  EXPECT_EQ(decision, 2);
  EXPECT_EQ(static_cast<DvbLoader *>(si_->loader)->decision, 2u);
  EXPECT_EQ(DvbStartUpMgr_initTaskByName("PDT", si_), 1);  // the task registry answers the start-up

  // Records the deletion must free (the heap's check at the end of the test).
  ASSERT_NE(DvbMonitorMgr_getFrequencyEntry(100000), nullptr);
  ASSERT_NE(DvbMonitorMgr_getFrequencyEntry(900000), nullptr);
  // Asking for 100000 again gives the entry made above, not a third one.
  DvbMonitorFrequency *e = DvbMonitorMgr_getFrequencyEntry(100000);
  // The record is built by hand with the DVBC allocators, so that the deletion can free it.
  // Capacity 2 with a count of 1 also leaves an empty place in the array.
  e->pmts = static_cast<DvbMonitorPmtRecord **>(DVBC_CALLOC(2, sizeof(DvbMonitorPmtRecord *)));
  e->pmtCapacity = 2;
  e->pmts[0] = static_cast<DvbMonitorPmtRecord *>(DVBC_CALLOC(1, sizeof(DvbMonitorPmtRecord)));
  e->pmts[0]->first = DVBC_MALLOC(16);
  e->pmts[0]->second = DVBC_MALLOC(16);
  e->pmtCount = 1;
  const uint8_t bytes[] = {0x09, 3, 1, 2, 3};
  DvbLoaderBuffer buffer{bytes, 5};
  DvbLoader_setProperty(nullptr, 1, reinterpret_cast<U>(&buffer));
  ASSERT_NE(DvbLoader_addDelivery(static_cast<DvbLoader *>(si_->loader), 1, 2), nullptr);
  // Deleting the SI manager takes the monitor manager, its monitors and the loader with it. The
  // pointer is cleared so that nothing uses the freed manager afterwards.
  DvbSiManager_delete(si_);
  si_ = nullptr;
  EXPECT_EQ(countCalls("NIT.destroy"), 1);
  EXPECT_EQ(countCalls("LOADER.destroy"), 1);
  EXPECT_EQ(DvbMonitorMgr_getHandle(), nullptr);
  DvbMonitor_uninstall();
  // After the uninstall the slot can still be called and answers 0, so callers need not test it
  // for null.
  EXPECT_EQ(slot(9)(0, 0, 0, 0, 0, 0), 0u);
  EXPECT_EQ(DvbStartUpMgr_initTaskByName("PDT", nullptr), 0);
}

// Each case starts from a disabled manager, runs a few messages or commands and lists every
// monitor call they may cause. An empty list means that the monitors must not be touched.
TEST_F(Manager, LoopMessagesAndCommands) {
  struct Case {
    const char *what;
    std::function<void(Manager &)> run;
    std::vector<std::string> expected;  // exactly these calls, in order
  };
  const std::string nit = restartAt("NIT", kHere, 0), pmt = restartAt("PMT", kHere, 0),
                    loader = restartAt("LOADER", kHere, 0);
  const std::vector<Case> cases = {
      {"ticks and a switch are ignored before the enable",
       [](Manager &t) {
         EXPECT_EQ(t.proc(0), 0);
         EXPECT_EQ(t.proc(1009, 1), 0);
       },
       {}},
      {"after the enable a tick alone re-arms every monitor and counts as handled",
       [](Manager &t) {
         t.enable();
         // The re-arming tick answers 0 and is not passed on. All monitors are stopped before the
         // first is restarted.
         EXPECT_EQ(t.proc(0), 0);
       },
       {"NIT.stop", "PMT.stop", "LOADER.stop", nit, pmt, loader}},
      {"then the ticks go to the monitors",
       [](Manager &t) {
         t.enable();
         // The first tick re-arms; its calls are dropped so that the list shows the second tick
         // alone.
         t.proc(0);
         calls().clear();
         EXPECT_EQ(t.proc(0), 1);
       },
       {"NIT.proc 0", "PMT.proc 0", "LOADER.proc 0"}},
      {"command 3 with 2 and 12 stops every monitor",
       [](Manager &t) { DvbMonitorMgr_post(t.mgr_, 256, 3, 2, 12); },
       {"NIT.stop", "PMT.stop", "LOADER.stop"}},
      {"command 3 with 2 and another value stops the PMT monitor",
       [](Manager &t) { DvbMonitorMgr_post(t.mgr_, 256, 3, 2, 1); },
       {"PMT.stop"}},
      {"command 3 with 0 stops the NIT monitor", [](Manager &t) { DvbMonitorMgr_post(t.mgr_, 256, 3, 0, 0); },
       {"NIT.stop"}},
      {"command 4 starts the PMT monitor", [](Manager &t) { DvbMonitorMgr_post(t.mgr_, 256, 4, 2, 0); },
       {"PMT.start"}},
      {"command 4 with another table does nothing", [](Manager &t) { DvbMonitorMgr_post(t.mgr_, 256, 4, 5, 0); },
       {}},
      {"command 9 with p2 0 starts nothing", [](Manager &t) { DvbMonitorMgr_post(t.mgr_, 256, 9, 0, 0); }, {}},
      {"command 9 with p2 set starts the loader monitor",
       [](Manager &t) { DvbMonitorMgr_post(t.mgr_, 256, 9, 0, 1); },
       {"LOADER.start"}},
      {"command 10 stops the loader monitor", [](Manager &t) { DvbMonitorMgr_post(t.mgr_, 256, 10, 0, 0); },
       {"LOADER.stop"}},
      {"commands outside 3 to 10 are ignored",
       [](Manager &t) {
         // Commands 2 and 11 lie just outside the range and carry the values with which command 3
         // stops everything, so a wrong bound would show up as calls.
         DvbMonitorMgr_post(t.mgr_, 256, 2, 2, 12);
         DvbMonitorMgr_post(t.mgr_, 256, 11, 2, 12);
         DvbMonitorMgr_post(t.mgr_, 256, -1, 0, 0);
       },
       {}},
      {"a tune failure stops the monitors and hands them the message; the next tick restarts them",
       [](Manager &t) {
         t.enable();
         t.proc(0);
         calls().clear();
         // Each monitor is stopped and then given the message before the next one's turn. The
         // following tick answers 0 because it is used for the restart.
         t.proc(1010, 4);
         EXPECT_EQ(t.proc(0), 0);
       },
       {"NIT.stop", "NIT.proc 1010", "PMT.stop", "PMT.proc 1010", "LOADER.stop", "LOADER.proc 1010",
        nit, pmt, loader}},
      {"1011 stops every monitor",
       [](Manager &t) {
         t.enable();
         t.proc(0);
         calls().clear();
         // Unlike a tune failure, this message is not handed to the monitors after the stop.
         t.proc(1011);
       },
       {"NIT.stop", "PMT.stop", "LOADER.stop"}},
      {"the search's disable through the loop",
       [](Manager &t) {
         t.enable();
         t.proc(0);
         calls().clear();
         // Here the disable arrives as a loop message instead of through the post. The tick after
         // it must neither restart nor reach a monitor.
         t.proc(256, 5, static_cast<U>(-1));
         EXPECT_EQ(t.proc(0), 0);
       },
       {"NIT.stop", "PMT.stop", "LOADER.stop"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DvbMonitorMgr_post(mgr_, 256, 5, 0, 0);  // disabled, as at creation
    // The disable above can itself stop monitors, so the calls are cleared after it and not
    // before.
    calls().clear();
    c.run(*this);
    // The full lists are compared, so an extra, missing or reordered call fails the case.
    EXPECT_EQ(calls(), c.expected);
  }
}

TEST_F(Manager, TheRunningMonitorsTakeTheNetworkTablesFromTheSiManager) {
  // Counts the plain ticks, message 0, that the SI manager gave to the BAT part since the recorder
  // was last cleared.
  auto batTicks = [] {
    int n = 0;
    for (const auto &call : Recorder::named("proc:bat")) n += call.args[0] == 0;
    return n;
  };
  int32_t running = -1;
  // Value 4 is how the SI manager learns whether the monitors watch the network tables. While it
  // reads 1, the SI manager leaves the BAT alone.
  parts_.monitorGetValue(4, &running);
  EXPECT_EQ(running, 0);
  tick();
  EXPECT_EQ(batTicks(), 1);  // not enabled: the SI manager ticks the BAT itself
  enable();
  tick();  // this tick re-arms the monitors
  parts_.monitorGetValue(4, &running);
  EXPECT_EQ(running, 1);
  // Cleared after the re-arming tick, so that only ticks with the monitors already running are
  // counted.
  Recorder::clear();
  tick();
  tick();
  EXPECT_EQ(batTicks(), 0);
  // Without a NIT monitor nobody else watches the tables.
  ASSERT_EQ(DvbMonitorMgr_unregister("NIT"), 1);
  parts_.monitorGetValue(4, &running);
  EXPECT_EQ(running, 0);
  // Registering the NIT monitor again is enough to turn the value back to 1; no new enable is
  // needed.
  ASSERT_EQ(registerMonitor(0, "NIT"), 0);
  parts_.monitorGetValue(4, &running);
  EXPECT_EQ(running, 1);
  DvbMonitorMgr_post(mgr_, 256, 5, 0, 0);
  parts_.monitorGetValue(4, &running);
  EXPECT_EQ(running, 0);
  tick();
  // The two ticks while running added nothing, so the single one counted is the tick after the
  // disable.
  EXPECT_EQ(batTicks(), 1);
}

class Standby : public Manager {
 protected:
  void configureBox() override {
    // The setting has to be in the configuration before the managers are created, hence
    // configureBox and not the test body.
    Configure_getData()->applicationSet->standbyMonitor = 1;
  }
};

TEST_F(Standby, EnterStandbyRestartsOnlyWithin4096OfTheStandbyFrequency) {
  // The bound is inclusive: 4097 away restarts nothing, 4096 away restarts all three with the
  // standby flag.
  for (const uint32_t offset : {4097u, 4096u}) {
    SCOPED_TRACE(offset);
    mgr_->standbyFrequency = kHere + offset;
    // Without clearing the flag, the second round would start with the box already in standby.
    mgr_->flags &= ~DVB_MONITOR_STANDBY;
    calls().clear();
    DvbMonitorMgr_post(mgr_, 256, 7, 0, 0);
    int32_t standby = 0;
    DvbMonitorMgr_getCurrentNetworkId(10, &standby);
    // Standby is entered in both rounds; the distance decides only about the restart.
    EXPECT_EQ(standby, 1);
    const std::vector<std::string> all = {restartAt("NIT", kHere, 1), restartAt("PMT", kHere, 1),
                                          restartAt("LOADER", kHere, 1)};
    EXPECT_EQ(calls(), offset == 4096 ? all : std::vector<std::string>{});
  }
  calls().clear();
  // Command 8 leaves standby and restarts at once with standby 0, without waiting for a tick.
  // Afterwards the manager is enabled, although this test never calls enable().
  DvbMonitorMgr_post(mgr_, 256, 8, 0, 0);
  EXPECT_EQ(calls(), (std::vector<std::string>{restartAt("NIT", kHere, 0), restartAt("PMT", kHere, 0),
                                               restartAt("LOADER", kHere, 0)}));
  EXPECT_TRUE(mgr_->flags & DVB_MONITOR_ENABLED);
}

TEST_F(Manager, Registry) {
  EXPECT_EQ(registerMonitor(3, "ABCDEFG"), -1);  // seven characters
  EXPECT_EQ(registerMonitor(3, "ABCDEF"), 0);    // six fit
  EXPECT_EQ(DvbMonitorMgr_register(nullptr, &allTables()[3]), -1);
  // A repeated name is refused but its interface is replaced.
  EXPECT_EQ(registerMonitor(4, "PMT"), -1);
  // The refused registration answers -1, yet from now on PMT leads to table 4. The recorded text
  // is the same for both tables, so the comparison of the stop pointers below is what tells them
  // apart.
  calls().clear();
  DvbMonitorMgr_post(mgr_, 256, 3, 2, 0);
  EXPECT_EQ(calls(), std::vector<std::string>{"PMT.stop"});
  EXPECT_EQ(&DvbMonitorMgr_getInterface("PMT")->stop, &DvbMonitorMgr_getInterface("PMT")->stop);
  EXPECT_EQ(DvbMonitorMgr_getInterface("PMT")->stop, allTables()[4].stop);
  // NIT, PMT, LOADER and ABCDEF take four places and these eight fill the remaining ones, up to
  // the limit of 12.
  for (int n = 5; n < 13; ++n) EXPECT_EQ(registerMonitor(n, "M" + std::to_string(n)), 0) << n;
  EXPECT_EQ(registerMonitor(13, "M13"), -1);  // the thirteenth
  EXPECT_TRUE(logged("too many tables registered...max(12)!!!"));
  EXPECT_EQ(DvbMonitorMgr_getInterface("nit"), nullptr);  // exact comparison
  EXPECT_TRUE(logged("get interface fail !!! name = 'nit'"));
  EXPECT_EQ(DvbMonitorMgr_unregister("M5"), 1);
  EXPECT_EQ(countCalls("M5.destroy"), 1);
  // The name is gone after the first removal, so the second one fails and destroys nothing.
  EXPECT_EQ(DvbMonitorMgr_unregister("M5"), -1);
  EXPECT_EQ(registerMonitor(13, "M13"), 0);  // the freed slot
  // The preparation must reach the first monitor as well as the one just put into the freed slot.
  DvbMonitorMgr_prepareSearching(-1);
  EXPECT_EQ(countCalls("NIT.prepare -1"), 1);
  EXPECT_EQ(countCalls("M13.prepare -1"), 1);
}

TEST_F(Manager, SharedStateGettersAndSetters) {
  int32_t v = 0;
  DvbMonitorMgr_getCurrentNetworkId(18, &v);
  EXPECT_EQ(v, 0xFFFF);  // before any NIT
  // The id is kept in 16 bits, so 0x12345 reads back as 0x2345.
  DvbMonitorMgr_setCurrentNetworkId(18, 0x12345);
  DvbMonitorMgr_getCurrentNetworkId(18, &v);
  EXPECT_EQ(v, 0x2345);
  EXPECT_TRUE(logged("[dvb_monitor_mgr]set current network id = 0x2345"));
  int32_t fromSi = 0;
  // The SI manager's view of the value comes through its parts table and must match.
  parts_.monitorGetValue(18, &fromSi);
  EXPECT_EQ(fromSi, 0x2345);

  struct ByteCase {
    int kind;
    uintptr_t value;
    uint8_t expected;
  };
  // These kinds keep the low byte only, such as 0xA7 of 0x1A7. The 0xEE bytes behind the output
  // show that the getter writes no more than that, so callers may pass a single byte.
  for (const ByteCase &c : std::vector<ByteCase>{{3, 0x1A7, 0xA7}, {8, 0x155, 0x55}, {9, 0x2F0, 0xF0}}) {
    SCOPED_TRACE(c.kind);
    DvbMonitorMgr_setCurrentNetworkId(c.kind, c.value);
    uint8_t out[4] = {0, 0xEE, 0xEE, 0xEE};
    DvbMonitorMgr_getCurrentNetworkId(c.kind, out);
    EXPECT_EQ(out[0], c.expected);
    EXPECT_EQ(out[1], 0xEE);  // one byte written
  }
  DvbMonitorMgr_setCurrentNetworkId(7, 0x01020304);
  DvbMonitorMgr_getCurrentNetworkId(7, &v);
  EXPECT_EQ(v, 0x01020304);

  void *block = nullptr;
  // Kinds 5 and 6 return the address of the manager's own block, not a copy, so whoever changes it
  // changes the shared state.
  DvbMonitorMgr_getCurrentNetworkId(5, &block);
  EXPECT_EQ(block, &mgr_->nit);
  // Ids and versions start with all bits set, meaning not seen yet. The last elements are checked
  // too, as a fill that stops short would leave them at another value.
  EXPECT_EQ(mgr_->nit.current[0].networkId, 0xFFFF);
  EXPECT_EQ(mgr_->nit.reference[7].version[5], 0xFF);
  DvbMonitorMgr_getCurrentNetworkId(6, &block);
  EXPECT_EQ(block, &mgr_->bat);
  EXPECT_EQ(mgr_->bat.version[1], 0xFF);

  mgr_->nit.linkageIds[0] = 1, mgr_->nit.linkageIds[1] = 2, mgr_->nit.linkageIds[2] = 3;
  // Kind 17 writes three 16-bit ids; the fourth element is there to catch a write beyond them.
  uint16_t ids[4] = {0, 0, 0, 0xEEEE};
  DvbMonitorMgr_getCurrentNetworkId(17, ids);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[2], 3);
  EXPECT_EQ(ids[3], 0xEEEE);
  mgr_->nit.migration.frequency = 0x3070000;
  mgr_->nit.migration.symbol_rate = 0x68750;
  uint32_t f = 0;
  DvbMonitorMgr_getCurrentNetworkId(14, &f);
  EXPECT_EQ(f, 0x3070000u);
  DvbMonitorMgr_getCurrentNetworkId(15, &f);
  EXPECT_EQ(f, 0x68750u);

  // Kinds without an entry, and the CDT kinds (no such monitor), change nothing.
  for (int kind : {0, 1, 2, 11, 12, 13, 19, 99}) {
    SCOPED_TRACE(kind);
    // The marker must survive the getter, which shows that an unknown kind leaves the output
    // alone. The set that follows must not disturb the network id either, as checked after the
    // loop.
    v = 0x5A5A;
    DvbMonitorMgr_getCurrentNetworkId(kind, &v);
    EXPECT_EQ(v, 0x5A5A);
    DvbMonitorMgr_setCurrentNetworkId(kind, 1);
  }
  DvbMonitorMgr_getCurrentNetworkId(18, &v);
  EXPECT_EQ(v, 0x2345);

  // The upgrade PIDs, and the property kinds forwarded to their monitors.
  const int32_t upgrade[6] = {1, 0x1FF0, 0x80, 2, 0x1FF1, 0x81};
  // The six values form two groups of three, with the PID second and the table id third in each.
  // The log prints them in decimal, so 0x1FF0 appears as 8176 and 0x80 as 128.
  EXPECT_EQ(DvbMonitorMgr_setProperty(11, reinterpret_cast<U>(upgrade)), 1);
  EXPECT_EQ(mgr_->upgradePid[1], 0x1FF1);
  EXPECT_EQ(mgr_->upgradeTableId[0], 0x80);
  EXPECT_TRUE(logged("pid[0](8176) , tableid[0](128), pid[1](8177) , tableid[1](129)"));
  calls().clear();
  // Kinds 1 and 2 go to the PMT monitor and 6, 7, 10 and 13 to the NIT monitor. The last three
  // reach none of the registered monitors.
  for (int kind : {1, 2, 6, 7, 10, 13, 8, 3, 99}) DvbMonitorMgr_setProperty(kind, 5);
  EXPECT_EQ(calls(), (std::vector<std::string>{"PMT.set 1", "PMT.set 2", "NIT.set 6", "NIT.set 7", "NIT.set 10",
                                               "NIT.set 13"}));
  calls().clear();
  // Control 10 becomes a get on the NIT monitor, while control 9 causes no call.
  DvbMonitorMgr_control(10, 0);
  DvbMonitorMgr_control(9, 0);
  EXPECT_EQ(calls(), std::vector<std::string>{"NIT.get 10"});

  DvbMonitorMgr_reset();
  DvbMonitorMgr_getCurrentNetworkId(18, &v);
  EXPECT_EQ(v, 0xFFFF);
}

TEST_F(Manager, FrequencyEntriesWithin4096AreOne) {
  DvbMonitorFrequency *a = DvbMonitorMgr_getFrequencyEntry(100000);
  ASSERT_NE(a, nullptr);
  // A table's version number has 5 bits and ends at 31, so 0xFF can't equal a received one and the
  // first table counts as new.
  EXPECT_EQ(a->patVersion, 0xFF);
  EXPECT_EQ(a->sdtVersion, 0xFF);
  // The tolerance is inclusive on both sides of the entry's frequency: 104096 and 95904 are each
  // 4096 from 100000 and find it, while 104097 is 4097 away and gets its own entry.
  EXPECT_EQ(DvbMonitorMgr_getFrequencyEntry(104096), a);
  DvbMonitorFrequency *b = DvbMonitorMgr_getFrequencyEntry(104097);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(DvbMonitorMgr_getFrequencyEntry(95904), a);
  // Nine frequencies 10000 apart can't share an entry, so with the two above there are 11 and the
  // array has had to grow to 16. The pointer to `b` must stay valid through that growth.
  for (uint32_t f = 200000; f < 200000 + 9 * 10000; f += 10000) ASSERT_NE(DvbMonitorMgr_getFrequencyEntry(f), nullptr);
  EXPECT_EQ(mgr_->frequencyCount, 11);
  EXPECT_EQ(mgr_->frequencyCapacity, 16);
  EXPECT_EQ(DvbMonitorMgr_getFrequencyEntry(104097), b);
}

TEST_F(Manager, DeadlineBookkeepingOnlyLowers) {
  enable();
  proc(0);
  // The clock is moved before the tune failure, which is what sets the pending time examined
  // below.
  sdk_testClock_advance(500);
  proc(1010);
  const int64_t pending = mgr_->pendingTime;
  ASSERT_GT(pending, 0);
  int64_t later = pending + 1000, earlier = pending - 1;
  // The caller passes the address of its deadline and the manager lowers it to the pending time if
  // that comes sooner. With 1500 pending, 2500 becomes 1500 and 1499 stays.
  proc(1, 2, reinterpret_cast<U>(&later));
  EXPECT_EQ(later, pending);
  proc(1, 2, reinterpret_cast<U>(&earlier));
  EXPECT_EQ(earlier, pending - 1);
  // With 3 the value is an amount of time to take off the pending time: 1500 would become 1300.
  proc(1, 3, 200);
  EXPECT_EQ(mgr_->pendingTime, pending - 200);
  // The manager's own bookkeeping does not swallow the message; the monitors get all three as
  // well.
  EXPECT_EQ(countCalls("NIT.proc 1"), 3);
}

}  // namespace
}  // namespace montest
