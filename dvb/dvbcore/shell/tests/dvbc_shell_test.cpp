// The DVB shell: life cycle, threads, the shell loop's rows, the SI manager's callback,
// requests, broadcasts and listeners, handles, suspend, and pause and resume.
#include <cstring>
#include <thread>

#include "dvbc_search.h"
#include "dvbc_shell_env.h"
#include "dvbc_user.h"
#include "dvbsi_parts_double.h"
#include "mc_thread.h"

namespace {

using namespace dvbtest;

// Counts live threads by name and skips ended ones that the table still lists. The count returned
// may exceed the array, hence the second bound in the loop. Looking up a missing name gives 0,
// which the tests use for "no such thread".
std::map<std::string, int> threadNames() {
  McThreadInfo rows[256];
  const int n = ktx_thread_table(rows, 256);
  std::map<std::string, int> names;
  for (int i = 0; i < n && i < 256; ++i)
    if (rows[i].state == MC_THREAD_STARTING || rows[i].state == MC_THREAD_RUNNING) ++names[rows[i].name];
  return names;
}

TEST_F(ShellTest, InitialiseBuildsInOrderAndFinaliseUndoesInOrder) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  // The order matters: the SI manager exists and has its saved data before the modules are built,
  // and the lists are filled last because they draw on all of these.
  const std::vector<std::string> init = {
      "DvbSiManager_new",      "DvbSiManager_loadSavedData", "DvbSiManager_openDevices", "new:dvb",
      "new:appmgr",            "new:skin",                   "DvbUserManager_new",       "DvbUserManager_loadUsers",
      "ModuleDvb_initialize",  "DvbSiManager_setDsmccCallbacks", "dvbsi_updateDeliveryList", "dvbsi_updateNetworkList",
      "dvbsi_updateBouquetList", "dvbsi_setupServiceList"};
  EXPECT_EQ(Recorder::names(), init);
  EXPECT_EQ(Recorder::named("DvbSiManager_new")[0].args, (std::vector<U>{w(shell()), 0x300000}));
  // The first fill passes 2; the refresh after message 1008 passes 3.
  EXPECT_EQ(Recorder::named("dvbsi_updateDeliveryList")[0].args, std::vector<U>{2});
  for (const char *name : {"dvbsi_updateDeliveryList", "dvbsi_updateNetworkList", "dvbsi_setupServiceList"})
    EXPECT_TRUE(Recorder::named(name)[0].locked) << name;
  // The module is created without the dvbcore lock, while the list updates above hold it.
  EXPECT_FALSE(Recorder::named("new:dvb")[0].locked);
  for (DvbcList *list : shell()->lists) EXPECT_NE(list, nullptr);
  DvbShell *built = shell();
  Recorder::clear();
  // A second initialise reports success but must neither build nor call anything: the shell
  // pointer stays the same and the recorder stays empty.
  EXPECT_EQ(DVBSI_initialize(), 1) << "built already";
  EXPECT_EQ(shell(), built);
  EXPECT_TRUE(Recorder::all().empty());
  EXPECT_EQ(threadNames()["dvb-si"], 1);
  EXPECT_EQ(sdk_getModuleOps("dvbcore"), static_cast<const void *>(DvbCoreInterface));
  SdkModule again{};
  // An address that is never called, because the name is taken and the registration must fail.
  again.table = reinterpret_cast<void *>(0x1);
  EXPECT_EQ(sdk_registerModule("dvbcore", &again), 0) << "a second registration is refused";

  Recorder::clear();
  ASSERT_EQ(DVBSI_finalize(), 1);
  // The lists go first and the SI manager last, after its devices are closed, so that nothing
  // taken down earlier in the row loses the manager it may still use.
  EXPECT_EQ(Recorder::names(),
            (std::vector<std::string>{"dvbsi_releaseLists", "ModuleDvb_delete", "DvbUserManager_delete",
                                      "AppMgrEngine_delete", "DvbSiManager_closeDevices", "DvbSiManager_delete"}));
  EXPECT_EQ(sdk_getModuleOps("dvbcore"), nullptr);
  EXPECT_EQ(DVBSI_finalize(), 0);
  EXPECT_EQ(DVBSI_getHandle(4), nullptr);
  EXPECT_TRUE(logged("[DVB][SI] invalid access!!!\n"));

  // Built again in the same process.
  ASSERT_EQ(DVBSI_initialize(), 1);
  // Finalise comes straight after a start, without DVBSI_stop, so it has to end the running loop
  // and timer itself.
  ASSERT_EQ(DVBSI_start(), 1);
  ASSERT_EQ(DVBSI_finalize(), 1);
}

// A fresh std::thread has no event loop, unlike the test's own thread. The result begins at -1 so
// that a 0 proves the call ran and refused, and no shell may be left behind.
TEST_F(ShellTest, InitialiseNeedsAnEventLoopOnTheCallingThread) {
  int result = -1;
  std::thread([&] { result = DVBSI_initialize(); }).join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(DVBSI_getHandle(4), nullptr);
}

TEST_F(ShellTest, StartRunsOneShellLoopWithItsTimerAndTwoNamedThreads) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  EXPECT_EQ(threadNames()["dvb-si"], 1);
  ASSERT_EQ(DVBSI_start(), 1);
  int32_t first[2] = {};
  ASSERT_EQ(dvbcore_getShellLoop(first), 1);
  EXPECT_NE(first[0], 0);
  // A second start keeps the loop: the ids stay equal, and the module is started just once.
  ASSERT_EQ(DVBSI_start(), 1);
  int32_t second[2] = {};
  dvbcore_getShellLoop(second);
  EXPECT_EQ(first[0], second[0]);
  auto names = threadNames();
  // One "dvb-si" thread comes from initialise and the other is the shell loop added by the start.
  EXPECT_EQ(names["dvb-si"], 2);
  EXPECT_EQ(names["dvb-si-tmr"], 1);
  EXPECT_EQ(Recorder::named("ModuleDvb_start").size(), 1u);
  DVBSI_stop();
  EXPECT_EQ(threadNames()["dvb-si-tmr"], 0);
  EXPECT_EQ(threadNames()["dvb-si"], 2) << "the shell loop runs on after the stop";
  // A start after the stop brings the timer back on the same loop.
  ASSERT_EQ(DVBSI_start(), 1);
  int32_t third[2] = {};
  dvbcore_getShellLoop(third);
  EXPECT_EQ(third[0], first[0]);
  names = threadNames();
  EXPECT_EQ(names["dvb-si"], 2);
  EXPECT_EQ(names["dvb-si-tmr"], 1);
  // At most two ticks wait unhandled at any time (the stopped timer's last and the new timer's
  // first; after that a tick is posted only once the loop took one), so the third tick the
  // loop handles from here was posted by the timer that came back.
  const long posted = dvbsi_timer_posts();
  const size_t seen = Recorder::named("DvbDevice_onTimer").size();
  EXPECT_TRUE(Recorder::waitFor("DvbDevice_onTimer", seen + 3));
  EXPECT_GT(dvbsi_timer_posts(), posted);
}

// Without a test table the shell builds the SI engine itself: the manager is created (its
// sub-managers in order), the SI thread opens the DVB device, the filter table gets the
// device's functions, the shell loop's ticks reach the manager under the dvbcore lock, and
// finalising deletes it.
TEST_F(ShellTest, TheSiEngineIsBuiltOpensTheDeviceAndGetsTheTicks) {
  // The tables are set before initialise because that is when the shell picks between the real
  // engine and a test table. The engine is real here and just its parts are recorded.
  dvbcore_setSiNeighbour(nullptr);
  PartsDouble::reset();
  dvbsi_setPartsNeighbour(&PartsDouble::table());
  ASSERT_EQ(DVBSI_initialize(), 1);
  DvbSiManager *si = shell()->siManager;
  ASSERT_NE(si, nullptr);
  EXPECT_EQ(DvbSiManager_getHandle(), si);
  const auto names = Recorder::names();
  // Compares the first five steps alone and needs at least that many recorded calls, or the
  // iterator would run past the end.
  const std::vector<std::string> firstSteps(names.begin(), names.begin() + 5);
  EXPECT_EQ(firstSteps, (std::vector<std::string>{"categories.read", "dsmcc.pool", "new:eit", "new:vod", "new:dsmcc"}));
  EXPECT_EQ(Recorder::named("nit.setupSystem").size(), 1u) << "saved data loaded";
  EXPECT_EQ(si->filters.addFilter, DvbDevice_addFilter);
  EXPECT_EQ(si->filters.removeFilter, DvbDevice_removeFilter);
  // Read straight after initialise with no wait, so DVBSI_initialize must not return before its SI
  // thread has opened the device.
  EXPECT_NE(si->tunerHandle, nullptr) << "the SI thread opened the device";
  ASSERT_EQ(DVBSI_start(), 1);
  ASSERT_TRUE(Recorder::waitFor("proc:search"));
  const Call tick = Recorder::named("proc:search")[0];
  EXPECT_EQ(tick.args, (std::vector<U>{0, 0, 0}));
  EXPECT_TRUE(tick.locked);
  ASSERT_EQ(DVBSI_finalize(), 1);
  EXPECT_EQ(Recorder::named("delete:nit").size(), 1u);
  EXPECT_EQ(DvbSiManager_getHandle(), nullptr);
  // The table is shared by the whole process; put it back so that later tests do not get these
  // parts.
  dvbsi_setPartsNeighbour(nullptr);
}

TEST_F(ShellTest, TimerTicksFollowTheSiNotifications) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  // Atomic because the hook writes it on the shell loop while the test reads it here.
  std::atomic<int> periodAtFirstTick{0};
  // Set before the start so that the first tick is not missed. Code 0 is the tick, and the zero
  // check keeps the period seen at the first one.
  siProcHook() = [&](int code) {
    if (code == 0 && periodAtFirstTick == 0) periodAtFirstTick = dvbsi_timer_period();
  };
  ASSERT_EQ(DVBSI_start(), 1);
  ASSERT_TRUE(Recorder::waitFor("DvbSiManager_proc"));
  EXPECT_EQ(periodAtFirstTick.load(), 20) << "0x9001 is handled before the first tick";
  const auto tick = Recorder::named("DvbSiManager_proc")[0];
  EXPECT_EQ(tick.args, (std::vector<U>{0x51, 0, 0, 0}));
  EXPECT_TRUE(tick.locked);
  EXPECT_TRUE(Recorder::waitFor("DvbDevice_onTimer"));
  struct Step {
    int message;
    U param;
    int period;
  };
  // The steps run in order on one timer. For 1117 and 1118 the parameter picks the period: 1117
  // gives 30 with 1 and 100 with 0, while 1118 gives 60 and 500.
  for (const Step &s : {Step{1051, 0, 80}, Step{1117, 1, 30}, Step{1117, 0, 100}, Step{1118, 1, 60}, Step{1118, 0, 500},
                        Step{1052, 0, 60}}) {
    dvbsi_ioctrl(shell(), s.message, s.param);
    EXPECT_EQ(dvbsi_timer_period(), s.period) << s.message << " " << s.param;
  }
  EXPECT_TRUE(logged("[dvbsi_timer_reset]--timerout = 80!!!\n"));
  DVBSI_finalize();  // before the hook's state goes
  siProcHook() = nullptr;
}

TEST_F(ShellTest, ABusyHandlerHoldsAtMostOneTickInTheQueue) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  std::mutex m;
  std::condition_variable cv;
  bool busy = false, release = false;
  // Blocks the loop inside its first tick until released. Other messages pass, and once release is
  // set later ticks return at once, so the loop can run on and be finalised.
  siProcHook() = [&](int code) {
    if (code != 0) return;
    std::unique_lock g(m);
    if (release) return;
    busy = true;
    cv.notify_all();
    cv.wait(g, [&] { return release; });
  };
  ASSERT_EQ(DVBSI_start(), 1);
  {
    std::unique_lock g(m);
    // The time limit turns a missing first tick into a failed test instead of a hang.
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return busy; }));
  }
  const long posted = dvbsi_timer_posts();
  // While the handler is held, the timer thread waits for its tick to be taken.
  McThread_sleep(300);
  EXPECT_EQ(dvbsi_timer_posts(), posted);
  {
    std::lock_guard g(m);
    release = true;
  }
  cv.notify_all();
  // Taken after the release, so the two further calls waited for show that the timer started
  // posting again.
  const size_t seen = Recorder::named("DvbSiManager_proc").size();
  EXPECT_TRUE(Recorder::waitFor("DvbSiManager_proc", seen + 2)) << "ticks go on once the handler is free";
  DVBSI_finalize();  // before the hook's state goes
  siProcHook() = nullptr;
}

// One message and what it must cause. The three vectors run in parallel: entry i of each describes
// the i-th recorded call, its arguments and whether the dvbcore lock was held.
struct Row {
  int code;
  U p1, p2;
  std::vector<std::string> calls;
  std::vector<std::vector<U>> args;
  std::vector<bool> locked;
};

// Calls the message handler directly without starting the loop, so no timer tick can slip in among
// the recorded calls.
TEST_F(ShellTest, ProcRowsReachTheirNeighboursWithTheLockAsTabled) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  DvbShell *me = shell();
  uint32_t freq = 0x03140000, rate = 0x68750;
  // Lays out the request as message 0x901E reads it: frequency at byte 0, symbol rate at 4,
  // modulation at 8, service id at 12 and PMT PID at 16. memcpy writes the fields without
  // depending on the buffer's alignment.
  std::memcpy(me->videoPlugin, &freq, 4);
  std::memcpy(me->videoPlugin + 4, &rate, 4);
  me->videoPlugin[8] = 3;
  // The open-service request: service id, then PMT PID, as the SI manager takes them.
  const uint16_t sid = 0x65, pmt = 0x100;
  std::memcpy(me->videoPlugin + 12, &sid, 2);
  std::memcpy(me->videoPlugin + 16, &pmt, 2);
  const U plugin = w(me->videoPlugin), window = w(me->videoWindow);
  // Two rows show how the code is read. 0xFF03F1 arrives as 1009, since just the low 16 bits
  // count, and the tick 0x1001 hands on zeros although -1 was passed with it. The skin is called
  // without the lock in both.
  const std::vector<Row> rows = {
      {0x9004, 7, 0, {"dsmcc_download_stop"}, {{7}}, {false}},
      {0x9005, 0, 9, {"vDVBSI_DATA_SAVE"}, {{1, 9}}, {false}},
      {0x9006, 0, 9, {"vDVBSI_DATA_SAVE"}, {{2, 9}}, {false}},
      {0x9007, 0, 9, {"vDVBSI_DATA_SAVE"}, {{5, 9}}, {false}},
      {0x9008, 0, 9, {"vDVBSI_DATA_SAVE"}, {{7, 9}}, {false}},
      {0x9009, 0, 9, {"vDVBSI_DATA_SAVE"}, {{6, 9}}, {false}},
      {0x900A, 0, 9, {"vDVBSI_DATA_SAVE"}, {{8, 9}}, {true}},
      {0x900B, 0, 9, {"vDVBSI_DATA_SAVE"}, {{9, 9}}, {false}},
      {0x900D, 0, 0, {}, {}, {}},
      {0x900E, 0, 0, {"DvbSiManager_leaveEitMode"}, {{0x51}}, {true}},
      {0x900F, 4, 5, {"DvbSiManager_enterEitMode"}, {{0x51, 4, 5}}, {true}},
      {0x9010, 0, 0x77, {"DvbEitService_update"}, {{0x77, 1}}, {false}},
      {0x9011, 0, 0x77, {"DvbEitService_update"}, {{0x77, 2}}, {false}},
      {0x9012, 0, 0x77, {"DvbEitService_update"}, {{0x77, 3}}, {false}},
      {0x9013, 0, 9, {"vDVBSI_DATA_SAVE"}, {{50, 9}}, {false}},
      {0x9014, 0, 9, {"vDVBSI_DATA_SAVE"}, {{51, 9}}, {false}},
      {0x9016, 0, 3, {"proc:dvb"}, {{256, 8001, 3}}, {true}},
      {0x9017, 0, 3, {"proc:dvb"}, {{256, 8002, 3}}, {true}},
      {0x9018, 0, 3, {"proc:dvb"}, {{256, 5551, 3}}, {true}},
      {0x9019, 0, 3, {"proc:dvb"}, {{256, 5550, 3}}, {true}},
      {0x901A, 0, 0, {"proc:dvb"}, {{256, 1085, plugin}}, {true}},
      {0x901B, 0, 4, {"proc:dvb"}, {{256, 1086, 4}}, {true}},
      {0x901C, 0, 0, {"proc:dvb"}, {{256, 1087, window}}, {true}},
      {0x901D, 0, 0, {"DvbSiManager_getProperty", "DvbMonitorMgr_postMessage"}, {{0x51, 582}, {0x3071, 256, 4, 0, 0}},
       {true, false}},
      {0x901D, 1, 0, {"DvbSiManager_getProperty"}, {{0x51, 582}}, {true}},
      {0x901E, 0, 0, {"DvbSiManager_openService"}, {{0x51, 0x03140000, 0x68750, 3, 0x65, 0x100}}, {true}},
      {0x03F1 | 0xFF0000, 5, 6, {"DvbSiManager_proc", "proc:dvb", "proc:appmgr", "proc:skin"},
       {{0x51, 1009, 5, 6}, {1009, 5, 6}, {1009, 5, 6}, {0, 0, 0}}, {true, true, true, false}},
      {0x1001, 0, static_cast<U>(-1), {"DvbDevice_onTimer", "DvbSiManager_proc", "proc:dvb", "proc:appmgr", "proc:skin"},
       {{}, {0x51, 0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {false, true, true, true, false}},
      {0x9100, 0, 0, {}, {}, {}},
  };
  for (const auto &row : rows) {
    Recorder::clear();
    dvbsi_proc(w(me), row.code, row.p1, row.p2);
    const auto calls = Recorder::all();
    // An assert, because the loop below indexes the expected vectors by the recorded calls and
    // would run past them if the counts differed.
    ASSERT_EQ(calls.size(), row.calls.size()) << std::hex << row.code;
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].name, row.calls[i]) << std::hex << row.code;
      EXPECT_EQ(calls[i].args, row.args[i]) << std::hex << row.code << " " << row.calls[i];
      EXPECT_EQ(calls[i].locked, row.locked[i]) << std::hex << row.code << " " << row.calls[i];
    }
    // Whichever path a message took, the lock must be free again afterwards, or the next thread to
    // need it would wait forever.
    EXPECT_EQ(dvbcore_isLocked(), 0);
  }
  EXPECT_TRUE(logged("[DVB][SI] unknown shell message 0x9100 dropped\n"));
  EXPECT_FALSE(logged("[dvbsi_proc] skin proc out 830.")) << "a line of every tick, at the debug level only";

  // 0x900C runs data operation 10 under the lock and skips the end steps.
  sdktest::Capture::clear();
  Recorder::clear();
  // The result of the data operation must come back through the message handler, as a sender waits
  // for it.
  dataSaveResult() = 42;
  EXPECT_EQ(dvbsi_proc(w(me), 0x900C, 0, 9), 42);
  EXPECT_EQ(Recorder::all().at(0).args, (std::vector<U>{10, 9}));
  EXPECT_TRUE(Recorder::all().at(0).locked);
  EXPECT_FALSE(logged("[dvbsi_proc] type "));
  EXPECT_EQ(dvbsi_proc(w(me), 0x9005, 0, 9), 42);
  // 36869 is 0x9005 in decimal. This line is one of the end steps, which is why it is missing
  // after 0x900C and present here.
  EXPECT_TRUE(logged("[dvbsi_proc] type 36869.\n"));
  siEnterResult() = 17;
  EXPECT_EQ(dvbsi_proc(w(me), 0x900F, 0, 0), 17);
  // The result is shared by the tests, so it is set back to 0.
  dataSaveResult() = 0;
}

// Puts a play and a stop up together. One tick runs just the stop, and the play waits for the next
// tick, so a new service never starts before the old one is stopped.
TEST_F(ShellTest, DeferredPlayAndStopRunOnTheTick) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  DvbShell *me = shell();
  me->playRequest[0] = 0xAB;
  me->stopRequest[0] = 0xCD;
  me->playFlags = 3;
  dvbsi_proc(w(me), 0x1001, 0, 0);
  ASSERT_EQ(Recorder::named("DVBPLAY_stopHandler").size(), 1u) << "a pending stop goes first";
  EXPECT_EQ(Recorder::named("DVBPLAY_stopHandler")[0].args, std::vector<U>{0xCD});
  EXPECT_TRUE(Recorder::named("DVBPLAY_stopHandler")[0].locked);
  EXPECT_TRUE(Recorder::named("DVBPLAY_playHandler").empty());
  // The request is cleared once it has run; otherwise the next tick would stop again instead of
  // playing.
  EXPECT_EQ(me->stopRequest[0], 0);
  dvbsi_proc(w(me), 0x1001, 0, 0);
  EXPECT_EQ(Recorder::named("DVBPLAY_playHandler")[0].args, std::vector<U>{0xAB});
  EXPECT_EQ(me->playFlags, 0);
  me->playRequest[0] = 0x11;
  // Message 0x901F runs the play request at once, although the flags are already 0 and no tick
  // comes.
  dvbsi_proc(w(me), 0x901F, 0, 0);
  EXPECT_EQ(Recorder::named("DVBPLAY_playHandler")[1].args, std::vector<U>{0x11});
}

TEST_F(ShellTest, TheSiCallbackRefreshesListsAndForwardsToTheModule) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  struct Case {
    int message;
    std::vector<std::string> calls;
  };
  // The module's call stands last in each case, so it finds the lists already refreshed. Message
  // 1052 empties and rebuilds them, while an unlisted one such as 1234 is just passed on.
  const Case cases[] = {
      {1008, {"dvbsi_updateDeliveryList", "dvbsi_setupServiceList", "dvbsi_updateNetworkList", "dvbsi_updateBouquetList", "proc:dvb"}},
      {1052, {"dvbsi_emptyDeliveryLists", "dvbsi_updateDeliveryList", "dvbsi_updateBouquetList", "dvbsi_rebuildServiceList", "proc:dvb"}},
      {1055, {"dvbsi_updateDeliveryList", "proc:dvb"}},
      {1058, {"dvbsi_updateDeliveryList", "dvbsi_updateNetworkList", "proc:dvb"}},
      {8220, {"dvbsi_emptyBouquetList", "dvbsi_updateBouquetList", "proc:dvb"}},
      {1234, {"proc:dvb"}},
  };
  for (const auto &c : cases) {
    Recorder::clear();
    EXPECT_EQ(dvbsi_ioctrl(shell(), c.message, 7), 0);
    EXPECT_EQ(Recorder::names(), c.calls) << c.message;
    EXPECT_EQ(Recorder::named("proc:dvb")[0].args, (std::vector<U>{256, static_cast<U>(c.message), 7}));
  }
  Recorder::clear();
  dvbsi_ioctrl(shell(), 1008, 0);
  EXPECT_EQ(Recorder::named("dvbsi_updateDeliveryList")[0].args, std::vector<U>{3});
}

TEST_F(ShellTest, OnlyTheLatestSearchStopAndTuneRun) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  ASSERT_EQ(DVBSI_start(), 1);
  DVBDelSys first{}, second{};
  first.type = second.type = DVB_DELSYS_CABLE;
  // Small decimal values make the conversion easy to see: 722 reaches the engine as 0x722.
  first.frequency = 474;
  second.frequency = 722;
  const uint8_t extra[16] = {1};
  // Both requests wait while the loop is held in a data operation.
  int32_t ids[2] = {};
  dvbcore_getShellLoop(ids);
  // Close the gate, post the data operation, then wait until the loop is inside it. In any other
  // order the first request could run before the second replaces it.
  Gate::close();
  ASSERT_NE(McEvent_post(ids[0], ids[1], 0x9005, 0, 0), 0);
  ASSERT_TRUE(Recorder::waitFor("vDVBSI_DATA_SAVE"));
  ASSERT_EQ(dvbsi_postSearch(&first, 1, nullptr), 1);
  // Replaces the first request, whose message is still queued. When the loop gets to that message,
  // its id 1 no longer matches the pending 2 and it is dropped.
  ASSERT_EQ(dvbsi_postSearch(&second, 2, extra), 1);
  Gate::open();
  sendToLoop(0x900D, 0, 0);  // the loop has taken both by now
  // The second, a manual search with an extra record, reaches the SI engine as mode 0.
  const auto searches = Recorder::named("DvbSiManager_startSearch");
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0].args[1], 0u);
  EXPECT_EQ(searches[0].args[2], 0x722u);
  EXPECT_TRUE(searches[0].locked);
  // The extra record is used up with its search, so a later search without one cannot pick it up.
  EXPECT_EQ(shell()->searchExtraPresent, 0);
  EXPECT_TRUE(logged("[DVB][SI] stale search request 1 dropped (pending 2)\n"));

  Gate::close();
  ASSERT_NE(McEvent_post(ids[0], ids[1], 0x9005, 0, 0), 0);
  // Waits for the second call, because the recorder still holds the one from the first half of the
  // test.
  ASSERT_TRUE(Recorder::waitFor("vDVBSI_DATA_SAVE", 2));
  ASSERT_EQ(dvbsi_postStopSearch(), 1);
  const uint16_t service[3] = {1, 2, 3};
  ASSERT_EQ(dvbsi_postTune(&first, nullptr), 1);
  // The service replaces the pending delivery, so the tuner is not called and the ids 1, 2, 3 are
  // judged instead.
  ASSERT_EQ(dvbsi_postTune(nullptr, service), 1);
  Gate::open();
  sendToLoop(0x900D, 0, 0);
  EXPECT_EQ(Recorder::named("DvbSiManager_ioctl").size(), 1u);  // the stop's 1040
  EXPECT_TRUE(Recorder::named("DvbSiManager_tune").empty());
  ASSERT_EQ(Recorder::named("judgeTune").size(), 1u);
  EXPECT_EQ(Recorder::named("judgeTune")[0].args, (std::vector<U>{0x51, 1, 2, 3, 1}));
  // Stale ids sent again are ignored.
  Recorder::clear();
  sendToLoop(DVBSI_MSG_TUNE, 1, 0);
  sendToLoop(DVBSI_MSG_STOP_SEARCH, 1, 0);
  // Search 2 was the latest request but has already run. An id is good for one run, so repeating
  // the message must not start it again.
  sendToLoop(DVBSI_MSG_SEARCH, 2, 0);
  EXPECT_TRUE(Recorder::named("judgeTune").empty());
  EXPECT_TRUE(Recorder::named("DvbSiManager_ioctl").empty());
  EXPECT_TRUE(Recorder::named("DvbSiManager_startSearch").empty());
  // A sender gets the data operation's result.
  dataSaveResult() = 77;
  // Shows that a send waits for the handler and returns its result, which the tests rely on when
  // they use 0x900D to drain the loop.
  EXPECT_EQ(sendToLoop(0x9005, 0, 3), 77);
  dataSaveResult() = 0;
  EXPECT_EQ(dvbsi_postSearch(nullptr, 0, nullptr), 0);
}

TEST_F(ShellTest, NotificationsReachTheSiManagerModuleAndAppManagerUnderTheLock) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  ASSERT_EQ(DVBSI_start(), 1);
  // With the loop known to be running, clearing the recorder next removes the start-up calls.
  ASSERT_TRUE(Recorder::waitFor("DvbSiManager_proc"));  // a first tick: the loop runs
  Recorder::clear();
  EXPECT_EQ(dvbcore_notify_message(0x1802, 1, 2), 0);
  EXPECT_EQ(dvbcore_notify_message(1009, 12, 0), 0);
  sendToLoop(0x900D, 0, 0);
  std::vector<Call> seen;
  for (const auto &c : Recorder::all())
    if (c.args.size() >= 2 && (c.args[0] == 1009 || c.args[1] == 1009 || c.args[0] == 0x1802 || c.args[1] == 0x1802))
      seen.push_back(c);
  // All three calls belong to 1009. Message 0x1802 is accepted with 0 but reaches none of the
  // receivers.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].name, "DvbSiManager_proc");
  EXPECT_EQ(seen[0].args, (std::vector<U>{0x51, 1009, 12, 0}));
  EXPECT_EQ(seen[1].name, "proc:dvb");
  EXPECT_EQ(seen[2].name, "proc:appmgr");
  for (const auto &c : seen) EXPECT_TRUE(c.locked) << c.name;
  EXPECT_TRUE(logged("[dvbcore][dvbcore_notify_message] to dvbcore::1009, 12, 0."));
}

// Atomic because broadcasts from several threads can call the listener at the same time.
std::atomic<int> listenerCalls{0};
int listen(void *context, int message, U p1, U p2) {
  ++listenerCalls;
  Recorder::add("listener", {w(context), static_cast<U>(message), p1, p2});
  return 0;
}

TEST_F(ShellTest, BroadcastsReachListenersAndPagesThroughControl) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  // Sources 256 and 257 lead to the same page event; the source is not part of what is posted to
  // control.
  EXPECT_EQ(dvbcore_broadcastMessage(256, 8010, 0), 0);
  EXPECT_EQ(dvbcore_broadcastMessage(257, 8010, 0), 0);
  const auto posts = Recorder::named("control.post");
  ASSERT_EQ(posts.size(), 2u);
  for (const auto &p : posts) EXPECT_EQ(p.args, (std::vector<U>{DVBSI_PAGE_EVENT, 8010, 0}));

  int contexts[17];
  for (int i = 0; i < 16; ++i) {
    DvbShellListener pair{&contexts[i], listen};
    EXPECT_EQ(dvbcore_addListener(&pair), 1) << i;
  }
  DvbShellListener extra{&contexts[16], listen};
  EXPECT_EQ(dvbcore_addListener(&extra), 0) << "a 17th listener is refused";
  DvbShellListener again{&contexts[3], listen};
  // Adding a pair that is already listed succeeds even with the table full, and takes no second
  // place.
  EXPECT_EQ(dvbcore_addListener(&again), 1);
  EXPECT_EQ(shell()->listenerCount, 16);
  for (int i = 3; i < 16; ++i) {
    DvbShellListener pair{&contexts[i], listen};
    EXPECT_EQ(dvbcore_removeListener(&pair), 1);
  }
  DvbShellListener first{&contexts[0], listen};
  EXPECT_EQ(dvbcore_removeListener(&first), 1);
  EXPECT_EQ(dvbcore_removeListener(&first), 0);
  // Removing a listener closes the gap and keeps the order of the rest. The place left free at the
  // end has a null context.
  EXPECT_EQ(shell()->listeners[0].context, &contexts[1]);
  EXPECT_EQ(shell()->listeners[1].context, &contexts[2]);
  EXPECT_EQ(shell()->listeners[2].context, nullptr);
  Recorder::clear();
  dvbcore_broadcastMessage(256, 8020, 5);
  // The listeners hear a broadcast in the order of their places, before it goes to the pages.
  EXPECT_EQ(Recorder::names(), (std::vector<std::string>{"listener", "listener", "control.post"}));
  EXPECT_EQ(Recorder::all()[0].args, (std::vector<U>{w(&contexts[1]), 256, 8020, 5}));
  EXPECT_EQ(dvbcore_notify(256, 8030, 1), 0);
  EXPECT_EQ(Recorder::named("control.post").back().args, (std::vector<U>{DVBSI_PAGE_EVENT, 8030, 1}));
}

TEST_F(ShellTest, HandlesByKind) {
  EXPECT_EQ(DVBSI_getHandle(4), nullptr);
  ASSERT_EQ(DVBSI_initialize(), 1);
  DvbShell *me = shell();
  // The handle is the address of the shell's own field, not the manager itself, so the caller has
  // to read through it once more.
  EXPECT_EQ(*static_cast<DvbSiManager **>(DVBSI_getHandle(4)), reinterpret_cast<DvbSiManager *>(0x51));
  EXPECT_EQ(DVBSI_getHandle(5), nullptr);
  EXPECT_EQ(DVBSI_getHandle(15), &me->moduleDvb);
  EXPECT_EQ(*static_cast<DvbUserManager **>(DVBSI_getHandle(26)), reinterpret_cast<DvbUserManager *>(0x05E));
  EXPECT_EQ(DVBSI_getHandle(28), &me->skin);
  EXPECT_EQ(DVBSI_getHandle(100), &me->appMgr);

  static int vodCalls = 0;
  static void *vodTable[5] = {};
  // The plus sign turns the lambda into a plain function pointer. That works only without
  // captures, which is why the counter it raises is static.
  vodTable[0] = reinterpret_cast<void *>(+[]() -> U { return ++vodCalls, 0x70D; });
  vodTable[1] = reinterpret_cast<void *>(0x1111);
  vodTable[2] = reinterpret_cast<void *>(0x2222);
  SdkModule vod{};
  vod.table = vodTable;
  ASSERT_EQ(sdk_registerModule("vod", &vod), 1);
  // Entry 0 is called to get the handle; entries 1 and 2 are just copied as addresses. Calling
  // 0x1111 or 0x2222 would crash the test.
  auto *triple = static_cast<DvbVodInterface *>(DVBSI_getHandle(11));
  ASSERT_NE(triple, nullptr);
  EXPECT_EQ(triple->handle, 0x70Du);
  EXPECT_EQ(triple->getProperty, reinterpret_cast<void *>(0x1111));
  EXPECT_EQ(triple->setProperty, reinterpret_cast<void *>(0x2222));
  EXPECT_EQ(DVBSI_getHandle(11), triple);
  EXPECT_EQ(vodCalls, 1) << "filled once";
  // The module registry outlives the shell, so the name must be freed for later tests.
  sdk_unregisterModule("vod");
}

TEST_F(ShellTest, SuspendTellsControl) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  EXPECT_EQ(DVBSI_suspend(2, 99), 0);
  EXPECT_TRUE(logged("[DVBC_SI] invalid suspend reson = 2\n"));
  EXPECT_EQ(DVBSI_suspend(1, 98), 0);
  const auto posts = Recorder::named("control.post");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].args[0], 32u);
  EXPECT_EQ(posts[0].args[1], 2u);
  EXPECT_EQ(posts[1].args[1], 531u);
  // The post carries the record's address, so the record must still exist after DVBSI_suspend has
  // returned. It holds two ints, 1 and 0, and then a full word at byte 8 with the 98 from the
  // call.
  const auto *record = reinterpret_cast<const int *>(posts[1].args[2]);
  EXPECT_EQ(record[0], 1);
  EXPECT_EQ(record[1], 0);
  EXPECT_EQ(*reinterpret_cast<const U *>(record + 2), 98u);
}

TEST_F(ShellTest, PauseWaitsForAResumeAcrossSpuriousWakeUps) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  // If this early resume were remembered, the pause below would return at once and the check that
  // it still waits would fail.
  dvbsi_upgrade_resume();  // nobody waits: lost
  std::atomic<bool> ended{false};
  std::thread paused([&] {
    dvbsi_upgrade_pause();
    ended = true;
  });
  // Wake the waiter without a resume, several times.
  for (int i = 0; i < 5; ++i) {
    McThread_sleep(20);
    McMutex_lock(&shell()->upgradeMutex);
    // Wakes the waiter without recording a resume, so the pause has to test its own condition
    // again and go back to waiting.
    McCondv_broadcast(&shell()->upgradeCond);
    McMutex_unlock(&shell()->upgradeMutex);
  }
  // Gives a waiter that wrongly left the pause time to set the flag before it is checked.
  McThread_sleep(100);
  EXPECT_FALSE(ended.load());
  dvbsi_upgrade_resume();
  paused.join();
  EXPECT_TRUE(ended.load());
  EXPECT_TRUE(logged("[Search] dvbsi_upgrade_pause: puase\n"));
  EXPECT_TRUE(logged("[Search] dvbsi_upgrade_resume: resume\n"));
}

TEST_F(ShellTest, PostsFromManyThreadsThenStopAndFinalise) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  ASSERT_EQ(DVBSI_start(), 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      DVBDelSys d{};
      d.type = DVB_DELSYS_CABLE;
      const uint16_t service[3] = {1, 2, static_cast<uint16_t>(t)};
      for (int i = 0; i < 200; ++i) {
        // Each thread and round gets its own frequency, so no two requests are alike: thread 2 in
        // round 5 asks for 2750005.
        d.frequency = 2590000 + t * 80000 + i;
        // Pages post searches, stops and tunes while the loop runs the searches.
        DVBSI_postSearch(&d, 1 + t % 2, nullptr);
        if (t < 4) {
          DVBSI_stopSearch();
          DVBSI_tune(i % 2 ? &d : nullptr, service);
        }
        dvbcore_notify_message(1000 + t, static_cast<U>(i), 0);
        dvbcore_broadcastMessage(256, 8000 + t, static_cast<U>(i));
        // The context is t + 1 because a null context marks a free place. With one pair per
        // thread, the eight threads stay well below the 16 places.
        DvbShellListener pair{reinterpret_cast<void *>(static_cast<U>(t + 1)), listen};
        dvbcore_addListener(&pair);
        dvbcore_removeListener(&pair);
      }
    });
  for (auto &t : threads) t.join();
  sendToLoop(0x900D, 0, 0);
  // How many searches run depends on timing, since a newer request replaces a pending one; just
  // one can be counted on.
  EXPECT_GE(Recorder::named("DvbSiManager_startSearch").size(), 1u);
  DVBSI_stop();
  EXPECT_EQ(DVBSI_finalize(), 1);
}

}  // namespace

namespace dvbtest {
namespace {

// The lock status asked from a page closes the playing service through the DVB message module
// held by the shell: message 1086 with 1 when the service is open, nothing otherwise.
struct LockValue {
  // Static because the neighbour table holds a plain function pointer, which has no object to keep
  // the value in.
  static inline int32_t locked = 0;
  static int getValue(int kind, void *out) {
    // Answers for the lock status alone and reports every other kind as not available.
    if (kind != 31) return 0;  // no current service
    std::memcpy(out, &locked, sizeof locked);
    return 1;
  }
};

TEST_F(ShellTest, LockStatusClosesAnOpenServiceThroughTheDvbMessageModule) {
  // Copies the usual table and swaps a single entry, so the other calls are still recorded as
  // before.
  DvbcModuleDvbNeighbour moduleDvb = Doubles::moduleDvb;
  moduleDvb.getValue = LockValue::getValue;
  dvbcore_setModuleDvbNeighbour(&moduleDvb);
  ASSERT_EQ(DVBSI_initialize(), 1);
  const auto stops = [] {
    int n = 0;
    // Adds up the exact matches, so a 1086 with another parameter, or any other module message,
    // does not count as a close.
    for (const auto &c : Recorder::named("proc:dvb")) n += c.args == std::vector<U>{256, 1086, 1};
    return n;
  };
  struct Case {
    int32_t locked;
    intptr_t p;
    int stops;
  } cases[] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}};
  // Just an open status asked with 0 closes the service. The call itself returns 1 in all four
  // cases, so the count of messages is what tells them apart.
  for (const Case &c : cases) {
    Recorder::clear();
    LockValue::locked = c.locked;
    EXPECT_EQ(User_setMediaValue(0, nullptr, 16, c.p), 1) << c.locked << " " << c.p;
    EXPECT_EQ(stops(), c.stops) << c.locked << " " << c.p;
  }
  // Finalise while the changed table still exists, then put the usual one back before the local
  // copy goes out of scope.
  DVBSI_finalize();
  dvbcore_setModuleDvbNeighbour(&Doubles::moduleDvb);
}

}  // namespace
}  // namespace dvbtest
