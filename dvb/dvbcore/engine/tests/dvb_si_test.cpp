// The SI manager over recording doubles of its sub-managers: creation and deletion order, the
// handle, local properties and the way out, the message handler's fan-out and tune state
// machine, and the property table.
#include <algorithm>
#include <string>
#include <vector>

#include "configure.h"
#include "dvb_alarm_and_timer.h"
#include "dvbsi_parts_double.h"
#include "sdk_test_clock.h"
#include "tavrix_porting.h"

namespace {

using namespace dvbtest;

// Fixture that owns at most one manager in si_. A test that deletes the manager itself must set
// si_ to nullptr afterwards, or TearDown would delete it a second time.
class SiManager : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    Configure_initialize();
    Recorder::clear();
    PartsDouble::reset();
    FilterService::reset();
    sent().clear();
    // Installed before the manager is created, because the creation calls the tests check are
    // recorded through this table. A test that wants the parts absent clears it again before
    // calling create().
    dvbsi_setPartsNeighbour(&PartsDouble::table());
  }
  void TearDown() override {
    // The manager goes first, while the doubles' table and the configuration are still in place,
    // since deletion calls into the sub-managers. Taking the table away earlier would change which
    // parts are there to delete.
    if (si_) DvbSiManager_delete(si_);
    dvbsi_setPartsNeighbour(nullptr);
    Configure_finalize();
    sdk_testClock_reset();
    DvbTest::TearDown();
  }
  // Writes straight into the live configuration, so it can be called before create() or on a
  // running manager. Both happen in the test of property 616.
  static void setOperator(int code) { Configure_getData()->system->operatorId = code; }
  // Creates the manager, gives it the filter functions and then empties the recorder, so a test's
  // call lists start after creation. A test that checks the creation calls themselves has to build
  // the manager by hand.
  void create() {
    const DvbSiCreateInfo info{this, recordIoctl, &out_, 0x300000};
    si_ = DvbSiManager_new(&info);
    ASSERT_NE(si_, nullptr);
    ASSERT_EQ(DvbSiManager_setFilterFunctions(si_, FilterService::add, FilterService::remove, 0), 0);
    Recorder::clear();
  }
  // Names (with the code) of the calls that reach sub-managers, in order.
  static std::vector<std::string> fanOut() {
    std::vector<std::string> out;
    // Keeps message deliveries and application manager calls and drops other records such as
    // "search.set". The first argument is the code, so "proc:nit" with {1010, 9, 0} becomes
    // "proc:nit 1010"; a call without arguments is shown with 0.
    for (const Call &c : Recorder::all())
      if (c.name.rfind("proc:", 0) == 0 || c.name == "appmgr.ioctrl")
        out.push_back(c.name + " " + std::to_string(c.args.empty() ? 0 : c.args[0]));
    return out;
  }
  // A tune outstanding with request id `id`, issued now.
  void tuning(int id) {
    si_->tuneRequestId = id;
    // Taken from the test clock, so sdk_testClock_advance() ages the tune without real waiting.
    si_->tuneTime = static_cast<uint64_t>(sdk_time_getMs());
    // With the state bits cleared the manager reads as DVBSI_TUNING. Other flags keep their
    // values, which lets a test set the discard flag separately.
    si_->flags &= ~DVBSI_FLAG_TUNE_STATE;
  }
  int state() {
    // Starts at -1 so that a getter which returns 0 without writing cannot pass for a real state.
    int32_t v = -1;
    EXPECT_EQ(DvbSiManager_getProperty(si_, 540, &v), 0);
    return v;
  }
  // Reads the assign table state, which goes from 1 to 2 on a first matching lock and to 0 when
  // finished.
  int assign() {
    int32_t v = -1;
    EXPECT_EQ(DvbSiManager_getProperty(si_, 571, &v), 0);
    return v;
  }

  DvbSiManager *si_ = nullptr;
  // Filled by DvbSiManager_new through the address in the creation info, and expected to equal the
  // returned pointer.
  DvbSiManager *out_ = nullptr;
};

TEST_F(SiManager, CreationAndDeletionFollowTheirOrder) {
  EXPECT_EQ(DvbSiManager_getHandle(), nullptr) << "before creation";
  const DvbSiCreateInfo info{this, recordIoctl, &out_, 0x300000};
  si_ = DvbSiManager_new(&info);
  ASSERT_NE(si_, nullptr);
  EXPECT_EQ(out_, si_);
  EXPECT_EQ(DvbSiManager_getHandle(), si_);
  // The whole list is compared, so a sub-manager added, dropped or created at another point fails
  // here. The same holds for the deletion list below, which is not simply the reverse of this one.
  EXPECT_EQ(Recorder::names(),
            (std::vector<std::string>{"categories.read", "dsmcc.pool", "new:eit", "new:vod", "new:dsmcc", "new:nit",
                                      "new:search", "new:bat", "new:private", "new:loader", "new:monitor",
                                      "new:queue"}));
  EXPECT_EQ(Recorder::named("new:nit")[0].args, std::vector<U>{0x40});
  EXPECT_EQ(Recorder::named("new:dsmcc")[0].args, std::vector<U>{0x300000});
  // The TDT manager leaves no "new:" record in the list above, so its presence is checked on the
  // field itself.
  EXPECT_NE(si_->tdtManager, nullptr);
  EXPECT_EQ(state(), DVBSI_IDLE);
  EXPECT_EQ(si_->tuneRequestId, 1);
  // Zeroed first, so the 0xFFFF values must have been written by the getter.
  uint16_t ids[3] = {};
  ASSERT_EQ(DvbSiManager_getProperty(si_, 510, ids), 0);
  EXPECT_EQ(ids[0], 0xFFFF);
  EXPECT_EQ(ids[2], 0xFFFF) << "no current TS";
  EXPECT_TRUE(logged("DvbsiManager started"));

  Recorder::clear();
  // Success is 1 here, unlike the property calls, which return 0.
  EXPECT_EQ(DvbSiManager_loadSavedData(si_), 1);
  EXPECT_EQ(Recorder::names(), (std::vector<std::string>{"nit.setupSystem", "bat.loadSaved", "eit.invalidateAll"}));

  // Live filters are reported and removed at deletion, after the sub-managers went.
  ASSERT_EQ(DvbSiManager_setFilterFunctions(si_, FilterService::add, FilterService::remove, 0), 0);
  DvbFilterRequest r{};
  r.flags = 1;
  r.pid = 0x11;
  r.tableId = 0x42;
  ASSERT_EQ(DvbSiManager_addFilter(si_, &r), 1);
  Recorder::clear();
  DvbSiManager_delete(si_);
  si_ = nullptr;
  // "filter.remove" falls between the deletion of the EIT and VOD parts, so the leftover filter is
  // dropped while the VOD and loader parts still exist. The DSM-CC pool is released last, well
  // after the DSM-CC manager that was created on top of it.
  EXPECT_EQ(Recorder::names(),
            (std::vector<std::string>{"delete:monitor", "delete:bat", "delete:queue", "delete:nit", "delete:dsmcc",
                                      "delete:search", "delete:private", "dsmcc.clearAppState", "delete:eit",
                                      "filter.remove", "delete:vod", "delete:loader", "dsmcc.releasePool"}));
  EXPECT_TRUE(logged("remained filter 1 for PID=0x11, table_id=0x42"));
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH][DvbSiManager_delete] out\n"));
  EXPECT_EQ(DvbSiManager_getHandle(), nullptr) << "after deletion";
}

TEST_F(SiManager, AbsentPartsAreSkippedAndTheWayOutNeedsACallback) {
  // Undoes the table set in SetUp before anything is created, so the manager starts without the
  // doubles.
  dvbsi_setPartsNeighbour(nullptr);
  create();
  EXPECT_NE(si_->nitManager, nullptr) << "the NIT manager is the DVB core's own";
  EXPECT_NE(si_->searchManager, nullptr) << "and so is the search manager";
  EXPECT_NE(si_->batManager, nullptr) << "and the BAT manager";
  // A value that is neither 0 nor 1, so the 0 expected below has to come from the getter.
  int32_t mode = 7;
  EXPECT_EQ(DvbSiManager_getProperty(si_, 515, &mode), 0);
  EXPECT_EQ(mode, 0) << "no search yet";
  EXPECT_EQ(DvbSiManager_setProperty(si_, 515, 1), 0);
  EXPECT_EQ(DvbSiManager_getProperty(si_, 515, &mode), 0);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(DvbSiManager_setProperty(si_, 515, 0), 0);
  // With parts missing, a tick, a lock, a failure, a standby change and a TS update must each
  // still return 0.
  for (int code : {0, 1009, 1010, 1097, 1118}) EXPECT_EQ(DvbSiManager_proc(si_, code, 1, 0), 0) << code;

  sdktest::Capture::clear();
  sent().clear();
  EXPECT_EQ(DvbSiManager_ioctl(si_, 1049, 5), 0);
  EXPECT_FALSE(logged("cmd=1049")) << "1049 is not logged";
  EXPECT_EQ(DvbSiManager_ioctl(si_, 1060, 1), 0);
  EXPECT_TRUE(logged("[DvbSiManager_ioctl] (tm="));
  EXPECT_TRUE(logged("cmd=1060, param=0x1"));
  // Both commands reached the callback, including 1049, which is left out of the log. The count
  // staying at 2 further down shows that without a callback the command is refused with -1 and
  // nothing is sent.
  ASSERT_EQ(sent().size(), 2u);
  si_->callback = nullptr;
  EXPECT_EQ(DvbSiManager_ioctl(si_, 1060, 1), -1);
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(SiManager, LocalPropertyFourFindsReservedServicesWithinOneHundredKilohertz) {
  create();
  const uint16_t services[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(DvbSiManager_addReservedFrequency(si_, 0x03140000, services), 0);
  struct Case {
    uint32_t frequency;
    bool found;
  };
  // The limit is inclusive: a distance of 4096 (0x1000) matches and 4097 does not. The distance is
  // a plain integer difference of the frequency words, so 0x03140000 - 4096 = 0x0313F000 is still
  // found.
  for (const Case c : {Case{0x03140000 + 4096, true}, Case{0x03140000 - 4096, true}, Case{0x03140000 + 4097, false},
                       Case{0x03140000 - 4097, false}}) {
    // One buffer serves both ways: its first four bytes carry the frequency in, and six service
    // ids come back over them. On a miss all six words read 0, so the frequency bytes are
    // overwritten as well.
    uint16_t io[6] = {};
    std::memcpy(io, &c.frequency, sizeof c.frequency);
    EXPECT_EQ(DvbSiManager_getLocalProp(si_, 4, io), 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(io[i], c.found ? services[i] : 0) << std::hex << c.frequency;
  }
  EXPECT_EQ(DvbSiManager_setLocalProp(si_, 11, 0x1234), 0);
  uint16_t sid = 0;
  DvbSiManager_getLocalProp(si_, 11, &sid);
  EXPECT_EQ(sid, 0x1234);
  DvbSiManager_getLocalProp(si_, 77, &sid);
  EXPECT_TRUE(logged("[DvbSiManager_getLocalProp]  Unknown name = 77 "));
}

// System information item 91 through the porting table (a double stands in for a platform
// that keeps it; the simulator has none).
struct Item91 {
  static inline std::string stored;
  static int get(int item, char *buffer, int length) {
    // The length must leave room for the terminator: "17" needs a buffer of at least 3 bytes. The
    // value returned is the text length without the terminator, and -1 stands for an item that is
    // not there.
    if (item != 91 || stored.empty() || static_cast<int>(stored.size()) >= length) return -1;
    std::memcpy(buffer, stored.c_str(), stored.size() + 1);
    return static_cast<int>(stored.size());
  }
  static int set(int item, const void *value, int length) {
    // Keeps exactly the number of bytes passed. The later comparison with "5" therefore also
    // proves that the manager does not count a terminator in the length; with one, the string
    // would hold two characters and differ.
    if (item == 91) stored.assign(static_cast<const char *>(value), static_cast<size_t>(length));
    return 0;
  }
};

TEST_F(SiManager, OperatorTwentyThreeKeepsItsUuNumberInSystemItem91) {
  setOperator(23);
  create();
  int32_t number = -1;
  EXPECT_EQ(DvbSiManager_getProperty(si_, 616, &number), 0);
  EXPECT_EQ(number, 0) << "the simulator has no item 91";
  DvbSiManager_delete(si_);
  si_ = nullptr;

  TavrixPortingOps *ops = tavrix_porting_ops();
  // The porting table is shared by the whole process, so the original functions are saved here and
  // put back at the end of the test. Otherwise later tests would read and write the doubled item.
  const auto savedGet = ops->system_get_info;
  const auto savedSet = ops->system_set_info;
  TAVRIX_PORTING_SET(system_get_info, Item91::get);
  TAVRIX_PORTING_SET(system_set_info, Item91::set);
  Item91::stored = "17";
  create();
  EXPECT_EQ(DvbSiManager_getProperty(si_, 616, &number), 0);
  EXPECT_EQ(number, 17);
  // 0x85 is 133; keeping the low seven bits gives 0x85 & 0x7F = 5.
  EXPECT_EQ(DvbSiManager_setProperty(si_, 616, 0x85), 0);
  EXPECT_EQ(DvbSiManager_getProperty(si_, 616, &number), 0);
  EXPECT_EQ(number, 5) << "seven bits";
  EXPECT_EQ(Item91::stored, "5") << "written back as decimal text";
  // Changed on the running manager, which shows that the write to item 91 depends on the operator
  // at the time of the call, not on the one at creation.
  setOperator(16);
  DvbSiManager_setProperty(si_, 616, 9);
  EXPECT_EQ(Item91::stored, "5") << "other operators keep it to themselves";
  TAVRIX_PORTING_SET(system_get_info, savedGet);
  TAVRIX_PORTING_SET(system_set_info, savedSet);
}

// ---- The message handler ----

TEST_F(SiManager, ATickWhileTuningReachesOnlyAlarmsTimersAndTheSearch) {
  create();
  si_->currentTS = tag("ts");
  tuning(5);
  // Long enough after the tune for the manager to log that the switch message is still missing,
  // but far from the 30 seconds at which it gives up.
  sdk_testClock_advance(600);
  EXPECT_EQ(DvbSiManager_proc(si_, 0, 0, 0), 0);
  // The current TS is set, yet it gets no tick while the tune is outstanding.
  EXPECT_EQ(fanOut(), std::vector<std::string>{"proc:search 0"});
  EXPECT_TRUE(logged("have not got DVB_MESSAGE_TS_SWITCHED!!!"));

  // Locked: every manager; NIT, TDT and BAT only while a search runs or no monitor runs.
  si_->flags = (si_->flags & ~DVBSI_FLAG_TUNE_STATE) | DVBSI_LOCKED;
  // Stands for a running monitor. With no search active this keeps the NIT and BAT managers out of
  // the tick; setting searchValues[1] further down brings them back although the monitor value is
  // unchanged.
  PartsDouble::monitorValues[4] = 1;
  Recorder::clear();
  DvbSiManager_proc(si_, 0, 0, 0);
  EXPECT_EQ(fanOut(), (std::vector<std::string>{"proc:search 0", "proc:ts 0", "proc:eit 0", "proc:vod 0",
                                                "proc:dsmcc 0", "proc:monitor 0", "proc:loader 0", "proc:private 0"}));
  PartsDouble::searchValues[1] = 1;
  Recorder::clear();
  DvbSiManager_proc(si_, 0, 0, 0);
  EXPECT_EQ(fanOut(), (std::vector<std::string>{"proc:search 0", "proc:ts 0", "proc:nit 0", "proc:bat 0",
                                                "proc:eit 0", "proc:vod 0", "proc:dsmcc 0", "proc:monitor 0",
                                                "proc:loader 0", "proc:private 0"}));
}

TEST_F(SiManager, ATuneUnansweredFor30SecondsCountsAsFailed) {
  create();
  tuning(9);
  sdk_testClock_advance(29000);
  DvbSiManager_proc(si_, 0, 0, 0);
  EXPECT_EQ(state(), DVBSI_TUNING) << "29 s is not yet too long";
  // 29000 + 1001 gives 30001 ms, just past the limit.
  sdk_testClock_advance(1001);
  Recorder::clear();
  DvbSiManager_proc(si_, 0, 0, 0);
  EXPECT_EQ(state(), DVBSI_IDLE);
  // The first entry is the tick itself; the 1010 entries follow from the same call. The manager
  // hands out the failure on its own, without a 1010 message from outside.
  EXPECT_EQ(fanOut(), (std::vector<std::string>{"proc:search 0", "proc:search 1010", "proc:eit 1010",
                                                "proc:monitor 1010", "proc:vod 1010", "proc:nit 1010",
                                                "proc:private 1010", "appmgr.ioctrl 26"}));
  EXPECT_EQ(Recorder::named("appmgr.ioctrl")[0].args, (std::vector<U>{26, 0}));
  // The failure carries the id of the outstanding request, 9, just as an answer from the tuner
  // would.
  EXPECT_EQ(Recorder::named("proc:nit")[0].args, (std::vector<U>{1010, 9, 0}));
  EXPECT_TRUE(logged("have not got DVB_MESSAGE_TS_SWITCHED 30 seconds,default to TUNE FAILED!!!!"));
}

TEST_F(SiManager, LockAnswersThatAreNotForTheOutstandingTuneChangeNothing) {
  create();
  si_->currentTS = tag("ts");
  // No tune outstanding.
  DvbSiManager_proc(si_, 1009, 1, 0);
  EXPECT_TRUE(logged("The message of tune success is untimely!!"));
  // Not even the private manager is told of an untimely or stale answer, whereas a discarded one
  // with the right id does reach it below.
  EXPECT_TRUE(fanOut().empty());
  // A stale id.
  tuning(6);
  DvbSiManager_proc(si_, 1009, 5, 0);
  EXPECT_EQ(state(), DVBSI_TUNING);
  EXPECT_TRUE(fanOut().empty());
  EXPECT_TRUE(logged("don't match the recording id(0x6)"));
  // The discard flag set for the tune issued: no manager hears of it, the state goes idle.
  ASSERT_EQ(DvbSiManager_setProperty(si_, 549, 1), 0);
  // Property 549 remembers the request id current when it is set, here 6. The answer with id 6 is
  // therefore the one discarded.
  DvbSiManager_proc(si_, 1009, 6, 0);
  EXPECT_EQ(state(), DVBSI_IDLE);
  // The private manager is still told, because it is served before the discard check takes effect;
  // the other managers get nothing.
  EXPECT_EQ(fanOut(), std::vector<std::string>{"proc:private 1009"});
  EXPECT_TRUE(logged("The message of tune success is discard!!!!"));
  // A failure for a discarded id likewise.
  tuning(8);
  DvbSiManager_setProperty(si_, 549, 1);
  Recorder::clear();
  DvbSiManager_proc(si_, 1010, 8, 0);
  EXPECT_EQ(state(), DVBSI_IDLE);
  EXPECT_EQ(fanOut(), std::vector<std::string>{"proc:private 1010"});
  // The discard flag for an older id is cleared and the answer acted on.
  tuning(10);
  DvbSiManager_setProperty(si_, 549, 1);
  // The discard was recorded for id 10. Moving on to 11 makes it out of date, so the answer for 11
  // locks normally and the flag is dropped. Without that clearing the flag would linger into later
  // tunes.
  si_->tuneRequestId = 11;
  DvbSiManager_proc(si_, 1009, 11, 0);
  EXPECT_EQ(state(), DVBSI_LOCKED);
  EXPECT_EQ(si_->flags & DVBSI_FLAG_DISCARD, 0u);
}

TEST_F(SiManager, ALockFansOutInOrderAndTheAssignTableFinishesOnTheSecond) {
  create();
  si_->currentTS = tag("ts");
  // These two ids must reach the DSM-CC manager as the arguments of its 1009 call, which is
  // checked below.
  PartsDouble::tsIds["ts"] = {0x10, 0x20};
  ASSERT_EQ(DvbSiManager_setProperty(si_, 571, 1), 0);
  tuning(3);
  DvbSiManager_proc(si_, 1009, 3, 0);
  EXPECT_EQ(state(), DVBSI_LOCKED);
  EXPECT_EQ(assign(), 2);
  EXPECT_TRUE(sentWith(1088).empty());
  // The private and search managers hear first, then the TS. The "proc:ts 0" in the middle is an
  // immediate tick for the TS, given before the EIT and monitor managers learn of the lock.
  EXPECT_EQ(fanOut(), (std::vector<std::string>{"proc:private 1009", "proc:search 1009", "proc:ts 1009",
                                                "proc:dsmcc 1009", "proc:nit 1009", "proc:bat 1009", "proc:vod 1009",
                                                "proc:ts 0", "proc:eit 1009", "proc:monitor 1009",
                                                "appmgr.ioctrl 26"}));
  EXPECT_EQ(Recorder::named("proc:dsmcc")[0].args, (std::vector<U>{1009, 0x10, 0x20}));
  // The TDT manager is not a double and leaves no record, so its part in the fan-out shows in its
  // filter status instead.
  EXPECT_EQ(si_->tdtManager->filter_status, DVB_TABLE_WAIT_ADD);
  tuning(4);
  DvbSiManager_proc(si_, 1009, 4, 0);
  EXPECT_EQ(assign(), 0);
  ASSERT_EQ(sentWith(1088).size(), 1u);
  EXPECT_EQ(sentWith(1088)[0].param, 74u);
  // A mismatched lock with the state set finishes it at once.
  DvbSiManager_setProperty(si_, 571, 1);
  tuning(5);
  // Id 99 does not match request 5, so the tune stays outstanding, yet the assign state goes from
  // 1 straight to 0 and a second 1088 is sent.
  DvbSiManager_proc(si_, 1009, 99, 0);
  EXPECT_EQ(assign(), 0);
  EXPECT_EQ(sentWith(1088).size(), 2u);
  EXPECT_EQ(state(), DVBSI_TUNING);
}

TEST_F(SiManager, APreparedNextTsBecomesCurrentOnALockOrOnItsPat) {
  create();
  PartsDouble::tsIds["old"] = {1, 2};
  PartsDouble::tsIds["next"] = {3, 4};
  si_->currentTS = tag("old");
  si_->nextTS = tag("next");
  DvbSiManager_setProperty(si_, 646, 1);
  tuning(7);
  DvbSiManager_proc(si_, 1009, 7, 0);
  // The swap happens before the fan-out reaches the TS: the list below has "proc:next 1009" and no
  // entry for "old". The way out is also given the pointer of the new TS, not the one left behind.
  EXPECT_EQ(nameOf(si_->currentTS), "next");
  EXPECT_EQ(si_->nextTS, nullptr);
  ASSERT_EQ(sentWith(1009).size(), 1u);
  EXPECT_EQ(sentWith(1009)[0].param, reinterpret_cast<U>(si_->currentTS));
  int32_t changing = -1;
  DvbSiManager_getProperty(si_, 646, &changing);
  EXPECT_EQ(changing, 0);
  EXPECT_EQ(fanOut(), (std::vector<std::string>{"proc:private 1009", "proc:search 1009", "proc:next 1009",
                                                "proc:dsmcc 1009", "proc:nit 1009", "proc:bat 1009", "proc:next 0",
                                                "proc:eit 1009", "proc:monitor 1009", "appmgr.ioctrl 26"}));

  // 1118 in tune state 2 switches at once; in state 1 it only tells the current TS.
  si_->nextTS = tag("old");
  si_->flags = (si_->flags & ~DVBSI_FLAG_TUNE_STATE) | DVBSI_LOCKED;
  Recorder::clear();
  DvbSiManager_proc(si_, 1118, 0, 0);
  EXPECT_EQ(nameOf(si_->currentTS), "next");
  // While locked, the prepared TS stays waiting and the current one gets the message. The DSM-CC
  // manager still receives a 1009, so its lock handling runs for a table update too.
  EXPECT_EQ(fanOut(), (std::vector<std::string>{"proc:next 1118", "proc:dsmcc 1009"}));
  si_->flags = (si_->flags & ~DVBSI_FLAG_TUNE_STATE) | DVBSI_IDLE;
  Recorder::clear();
  DvbSiManager_proc(si_, 1118, 0, 0);
  EXPECT_EQ(nameOf(si_->currentTS), "old");
  EXPECT_EQ(si_->nextTS, nullptr);
  // The switch by 1118 alone also turns the idle state into locked, with no 1009 message received.
  EXPECT_EQ(state(), DVBSI_LOCKED);
  EXPECT_EQ(fanOut(), (std::vector<std::string>{"proc:old 1118", "proc:dsmcc 1009"}));
  EXPECT_EQ(Recorder::named("proc:dsmcc")[0].args, (std::vector<U>{1009, 1, 2}));
}

TEST_F(SiManager, TheFirstLockOfAnAutomaticSearchOnTheMainFrequencySkipsTheTs) {
  setOperator(44);
  create();
  si_->currentTS = tag("ts");
  // Operator 44, a running search (value 1) and value 5 together lead to the skipped first lock.
  // The calls are counted rather than compared as a list, so this test does not fix the order of
  // the other managers.
  PartsDouble::searchValues[1] = 1;
  PartsDouble::searchValues[5] = 1;
  tuning(2);
  DvbSiManager_proc(si_, 1009, 2, 0);
  EXPECT_TRUE(logged("first ts switched in main frequency.!"));
  const auto calls = fanOut();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "proc:ts 1009"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "proc:ts 0"), 1) << "the immediate tick still comes";
}

TEST_F(SiManager, CarouselMountingMarksTheMatchingCarousels) {
  create();
  PartsDouble::carousels = {tag("a"), tag("b"), tag("c")};
  PartsDouble::carouselIds["a"] = {1, 2, 3, 7};
  PartsDouble::carouselIds["b"] = {1, 2, 3, 8};
  // Differs from the request in the third id, 4 against 3, so this carousel must be left alone
  // even when the tag is a wildcard.
  PartsDouble::carouselIds["c"] = {1, 2, 4, 7};
  // Passed to the manager by address, so the order and widths of the fields are part of the
  // message format: three 16-bit ids followed by one byte.
  struct Ids {
    uint16_t onid, tsid, sid;
    uint8_t tag;
  };
  // A tag of 0xFF matches any tag, so the first request takes both a (7) and b (8). The second
  // takes b alone.
  const Ids all{1, 2, 3, 0xFF}, one{1, 2, 3, 8};
  DvbSiManager_proc(si_, 1042, reinterpret_cast<U>(&all), 1);
  EXPECT_EQ(Recorder::names(), (std::vector<std::string>{"automount:a", "automount:b"}));
  uint16_t mounted[4] = {};
  DvbSiManager_getProperty(si_, 518, mounted);
  EXPECT_EQ(mounted[3], 0xFF);
  Recorder::clear();
  // A last parameter of 0 undoes the mount: the carousel is reset before automount is called with
  // 0, and the ids kept in property 518 go back to zero.
  DvbSiManager_proc(si_, 1042, reinterpret_cast<U>(&one), 0);
  EXPECT_EQ(Recorder::names(), (std::vector<std::string>{"reset:b", "automount:b"}));
  EXPECT_EQ(Recorder::named("automount:b")[0].args, std::vector<U>{0});
  DvbSiManager_getProperty(si_, 518, mounted);
  EXPECT_EQ(mounted[0], 0);
}

TEST_F(SiManager, StandbyTimeChangeAndUnhandledCodes) {
  create();
  si_->flags = (si_->flags & ~DVBSI_FLAG_TUNE_STATE) | DVBSI_LOCKED;
  DvbSiManager_proc(si_, 1097, 1, 0);
  EXPECT_EQ(fanOut(), (std::vector<std::string>{"proc:dsmcc 1097", "proc:eit 1097"}));
  EXPECT_EQ(state(), DVBSI_LOCKED);
  Recorder::clear();
  DvbSiManager_proc(si_, 1097, 0, 0);
  EXPECT_EQ(state(), DVBSI_IDLE) << "leaving standby";
  Recorder::clear();
  si_->tuneTime = 5000;
  uint64_t deadline = 9000;
  DvbSiManager_proc(si_, 1, 2, reinterpret_cast<U>(&deadline));
  // Sub-code 2 lowers the caller's deadline in place to the earlier tune time: 9000 becomes 5000.
  // Sub-code 3 then takes its parameter off the tune time: 5000 - 1000 = 4000.
  EXPECT_EQ(deadline, 5000u);
  DvbSiManager_proc(si_, 1, 3, 1000);
  EXPECT_EQ(si_->tuneTime, 4000u);
  Recorder::clear();
  DvbSiManager_proc(si_, 1011, 0, 0);
  EXPECT_TRUE(fanOut().empty());
  EXPECT_TRUE(logged("WARNING!!! unhandled event 1011!"));
  // 1004 finishes the end step 1 of a search.
  PartsDouble::searchValues[4] = 1;
  DvbSiManager_proc(si_, 1004, 0, 0);
  EXPECT_EQ(PartsDouble::searchValues[3], 2);
}

// ---- Properties ----

TEST_F(SiManager, PropertiesKeepTheirValuesAndLimits) {
  create();
  // The frequency list: a count above 10 is stored as 10, and that many words are copied.
  ASSERT_EQ(DvbSiManager_setProperty(si_, 644, 25), 0);
  int32_t count = 0;
  DvbSiManager_getProperty(si_, 644, &count);
  EXPECT_EQ(count, 10);
  uint32_t in[12], got[12];
  // Both arrays are two words longer than the limit, and the output is pre-filled with a marker.
  // Word 9 is the last one copied; word 10 keeping the marker shows that the getter stops at 10.
  for (int i = 0; i < 12; ++i) in[i] = 0x1000u + i, got[i] = 0xEEEEEEEE;
  ASSERT_EQ(DvbSiManager_setProperty(si_, 643, reinterpret_cast<U>(in)), 0);
  ASSERT_EQ(DvbSiManager_getProperty(si_, 643, got), 0);
  EXPECT_EQ(got[9], 0x1009u);
  EXPECT_EQ(got[10], 0xEEEEEEEEu);

  // Audio streams: a repeat is kept once, the seventeenth distinct one is refused.
  uint16_t stream[4] = {0x100, 3, 1, 9};
  DvbSiManager_setProperty(si_, 627, reinterpret_cast<U>(stream));
  DvbSiManager_setProperty(si_, 627, reinterpret_cast<U>(stream));
  DvbSiManager_getProperty(si_, 626, &count);
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(logged("[DVB][ADD_AUDIO_STREAM] already exist  PID = 256, type = 3, ctype = 1"));
  // Adds 16 new PIDs, 0x101 to 0x110, to the one already held. That makes 17, so 0x110 is refused
  // and the count stays at 16.
  for (uint16_t pid = 0x101; pid < 0x111; ++pid) {
    stream[0] = pid;
    DvbSiManager_setProperty(si_, 627, reinterpret_cast<U>(stream));
  }
  DvbSiManager_getProperty(si_, 626, &count);
  EXPECT_EQ(count, 16);
  EXPECT_TRUE(logged("stream array is full ! add filed !!"));
  // The first word is the index on the way in and the PID on the way out. Index 15 gives 0x100 +
  // 15 = 0x10F; index 16 is past the end and fails.
  uint16_t entry[4] = {15, 0, 0, 0};
  ASSERT_EQ(DvbSiManager_getProperty(si_, 628, entry), 0);
  EXPECT_EQ(entry[0], 0x10F);
  entry[0] = 16;
  EXPECT_EQ(DvbSiManager_getProperty(si_, 628, entry), -1);
  EXPECT_EQ(entry[0], 16) << "out untouched";
  // A null pointer empties the list instead of adding an entry.
  DvbSiManager_setProperty(si_, 627, 0);
  DvbSiManager_getProperty(si_, 626, &count);
  EXPECT_EQ(count, 0);

  // 515 = 0 clears the search tick counter, which every message raises while 1..1000.
  si_->tickCounter = 1;
  DvbSiManager_proc(si_, 4, 0, 0);
  DvbSiManager_proc(si_, 4, 0, 0);
  DvbSiManager_getProperty(si_, 625, &count);
  EXPECT_EQ(count, 3);
  DvbSiManager_setProperty(si_, 515, 0);
  DvbSiManager_getProperty(si_, 625, &count);
  EXPECT_EQ(count, 0);
  // Property 515 is passed on to the search manager as its value 1, together with the new mode 0.
  EXPECT_EQ(Recorder::named("search.set").back().args, (std::vector<U>{1, 0}));

  // 555: a short text gives only the digits present.
  DvbSiManager_setProperty(si_, 555, reinterpret_cast<U>("0421234"));
  int32_t uu[2] = {};
  DvbSiManager_getProperty(si_, 555, uu);
  EXPECT_EQ(uu[0], 42);
  EXPECT_EQ(uu[1], 1234);
  DvbSiManager_setProperty(si_, 555, 0);
  EXPECT_TRUE(logged("[DvbSiManager_setProperty] value == NULL!!!"));

  // 534 reads a configuration item; 519 keeps two bits and reads one.
  Configure_getData()->system->operatorId = 58;
  // Used both ways: the item number 2 goes in and the operator id comes out.
  int32_t item = 2;
  EXPECT_EQ(DvbSiManager_getProperty(si_, 534, &item), 0);
  EXPECT_EQ(item, 58);
  DvbSiManager_setProperty(si_, 519, 3);
  DvbSiManager_getProperty(si_, 519, &count);
  EXPECT_EQ(count, 1);
  // 645 null clears; 510 sets the service and finds the TS.
  const uint16_t ids[3] = {0x1, 0x2, 0x33};
  DvbSiManager_setProperty(si_, 510, reinterpret_cast<U>(ids));
  EXPECT_EQ(nameOf(si_->currentTS), "ts-found");
  EXPECT_EQ(si_->currentIds[2], 0x33);
}

TEST_F(SiManager, DataFrequencyDependsOnTheOperator) {
  struct Case {
    int op;
    uint32_t stored, read;
  };
  // Operator 15 falls back to 0x2510000 when nothing is stored and otherwise returns the stored
  // value. Operator 16 reads 0 even though a frequency was set.
  for (const Case c : {Case{15, 0, 0x2510000}, Case{15, 0x03310000, 0x03310000}, Case{16, 0x03310000, 0}}) {
    setOperator(c.op);
    create();
    DvbSiManager_setProperty(si_, 615, c.stored);
    uint32_t value = 1;
    EXPECT_EQ(DvbSiManager_getProperty(si_, 615, &value), 0);
    EXPECT_EQ(value, c.read) << c.op;
    // Each round creates its own manager, so this one has to go before create() overwrites si_.
    DvbSiManager_delete(si_);
    si_ = nullptr;
  }
}

TEST_F(SiManager, RefusedPropertiesLeaveTheirOutUntouched) {
  create();
  // Some of these are refused in one direction only: 549 can be set but not read, while 538 can be
  // read but not set.
  for (int id : {500, 576, 605, 606, 650, 531, 549}) {
    int32_t out = 0x5A5A;
    sdktest::Capture::clear();
    EXPECT_EQ(DvbSiManager_getProperty(si_, id, &out), -1) << id;
    EXPECT_EQ(out, 0x5A5A) << id;
    EXPECT_TRUE(logged("unhandled property index=" + std::to_string(id))) << id;
  }
  for (int id : {501, 576, 605, 606, 647, 649, 538})
    EXPECT_EQ(DvbSiManager_setProperty(si_, id, 1), -1) << id;
  int32_t out = 0x5A5A;
  EXPECT_EQ(DvbSiManager_getProperty(si_, 572, &out), 0);
  EXPECT_EQ(out, 0x5A5A) << "handled without a value";
  EXPECT_EQ(DvbSiManager_getProperty(si_, 510, nullptr), -1);
  EXPECT_TRUE(logged("NULL pointer supplied for getting 510!"));
  void *handle = nullptr;
  DvbSiManager_getProperty(si_, 538, &handle);
  EXPECT_EQ(handle, si_->tdtManager);
  DvbSiManager_getProperty(si_, 501, &handle);
  EXPECT_EQ(handle, tag(PartsDouble::kNit));
}

// ---- Timers and alarms ----

struct Fired {
  // The private pointers are small integers in disguise, used as labels and never dereferenced.
  // The list is static, so the fixture clears it before each test.
  static inline std::vector<intptr_t> order;
  static int note(void *priv, U, U, U) {
    order.push_back(reinterpret_cast<intptr_t>(priv));
    return 0;
  }
};

class TimersAndAlarms : public SiManager {
 protected:
  void SetUp() override {
    SiManager::SetUp();
    Fired::order.clear();
    // A test process's clock starts at 0; a minute on, "one millisecond ago" exists.
    sdk_testClock_advance(60000);
    create();
  }
  uint64_t now() { return static_cast<uint64_t>(sdk_time_getMs()); }
  void tick() { DvbSiManager_proc(si_, 0, 0, 0); }
  static void *p(intptr_t v) { return reinterpret_cast<void *>(v); }
};

TEST_F(TimersAndAlarms, AlarmsFireInDueOrderOnTheFirstTickAfterTheirTime) {
  const uint64_t t0 = now();
  // Ten seconds a step, so a slow machine's own time never fires one early.
  ASSERT_NE(DvbAlarm_add(p(30), t0 + 30000, Fired::note), nullptr);
  ASSERT_NE(DvbAlarm_add(p(10), t0 + 10000, Fired::note), nullptr);
  ASSERT_NE(DvbAlarm_add(p(20), t0 + 20000, Fired::note), nullptr);
  EXPECT_EQ(DvbAlarm_add(p(1), t0 - 1, Fired::note), nullptr) << "already past";
  EXPECT_EQ(DvbAlarm_add(p(1), t0 + 5000, nullptr), nullptr);
  for (int step : {10, 20, 30}) {
    // Advances to an absolute moment: time that has passed since t0 is subtracted, so delays do
    // not add up over the three steps.
    sdk_testClock_advance(static_cast<int64_t>(t0 + step * 1000 - now()));
    tick();
    ASSERT_FALSE(Fired::order.empty());
    EXPECT_EQ(Fired::order.back(), step);
  }
  EXPECT_EQ(Fired::order, (std::vector<intptr_t>{10, 20, 30}));

  // Sub-code 3 makes every alarm due earlier; sub-code 2 lowers a deadline to the first.
  const uint64_t t1 = now();
  DvbAlarm *a = DvbAlarm_add(p(40), t1 + 60000, Fired::note);
  ASSERT_NE(a, nullptr);
  uint64_t deadline = t1 + 90000;
  DvbSiManager_proc(si_, 1, 2, reinterpret_cast<U>(&deadline));
  EXPECT_EQ(deadline, t1 + 60000);
  // Moves the alarm from t1 + 60000 to t1 + 30000, so the tick at that moment must fire it.
  DvbSiManager_proc(si_, 1, 3, 30000);
  sdk_testClock_advance(static_cast<int64_t>(t1 + 30000 - now()));
  tick();
  EXPECT_EQ(Fired::order.back(), 40);
  EXPECT_EQ(DvbAlarm_remove(nullptr), -1);
  EXPECT_EQ(DvbAlarm_setTime(nullptr, 5), -1);
}

TEST_F(TimersAndAlarms, AlarmsDueBeyondTwoToThe32MillisecondsWaitForTheirTime) {
  // Move the clock past 2^32 ms: a due time just beyond that is not taken as past, and an
  // alarm an hour away does not fire now.
  sdk_testClock_advance(static_cast<int64_t>((1ull << 32) + 1000 - now()));
  const uint64_t t0 = now();
  ASSERT_GT(t0, 1ull << 32);
  // One alarm is an hour away and the other a minute, so the first tick fires neither and the tick
  // a minute later fires just the second.
  ASSERT_NE(DvbAlarm_add(p(1), t0 + 3600000, Fired::note), nullptr);
  ASSERT_NE(DvbAlarm_add(p(2), t0 + 60000, Fired::note), nullptr);
  tick();
  EXPECT_TRUE(Fired::order.empty());
  sdk_testClock_advance(60000);
  tick();
  EXPECT_EQ(Fired::order, std::vector<intptr_t>{2});
  // With t0 a little past 2^32 + 1000, its low 32 bits are only about 1000, so this due time lies
  // some 2^32 ms back and must be refused.
  EXPECT_EQ(DvbAlarm_add(p(3), (t0 & 0xFFFFFFFF) + 100, Fired::note), nullptr)
      << "a due time in the low 32 bits only is long past";
}

struct SelfRemoving {
  static inline DvbTimer *own = nullptr;
  static int removeSelf(void *priv, U, U, U) {
    Fired::note(priv, 0, 0, 0);
    // Runs while the manager is walking its timers, so the walk must not depend on the entry just
    // called. The third timer still running in the same tick proves it.
    DvbTimer_unregister(own);
    return 0;
  }
};

TEST_F(TimersAndAlarms, TimersRunEachTickAndMayUnregisterThemselves) {
  ASSERT_NE(DvbTimer_register(p(1), Fired::note), nullptr);
  // The handle has to be stored before the first tick, because the callback gets just its private
  // pointer and finds its own timer through this variable.
  SelfRemoving::own = DvbTimer_register(p(2), SelfRemoving::removeSelf);
  ASSERT_NE(SelfRemoving::own, nullptr);
  ASSERT_NE(DvbTimer_register(p(3), Fired::note), nullptr);
  EXPECT_EQ(DvbTimer_register(p(4), nullptr), nullptr);
  tick();
  EXPECT_EQ(Fired::order, (std::vector<intptr_t>{1, 2, 3}));
  tick();
  EXPECT_EQ(Fired::order, (std::vector<intptr_t>{1, 2, 3, 1, 3}));
  EXPECT_EQ(DvbTimer_unregister(nullptr), -1);
}

TEST_F(TimersAndAlarms, TheSixtyFifthTimerComesFromTheHeap) {
  std::vector<DvbTimer *> timers;
  // These 62 and the next two make 64, as many as the pool holds.
  for (int i = 0; i < 62; ++i) timers.push_back(DvbTimer_register(p(i), Fired::note));
  DvbTimer *pooled = DvbTimer_register(p(62), Fired::note);
  DvbTimer *last = DvbTimer_register(p(63), Fired::note);
  DvbTimer *extra = DvbTimer_register(p(64), Fired::note);
  ASSERT_NE(extra, nullptr);
  EXPECT_TRUE(DvbTimer_isPooled(pooled));
  EXPECT_TRUE(DvbTimer_isPooled(last));
  EXPECT_FALSE(DvbTimer_isPooled(extra));
  tick();
  EXPECT_EQ(Fired::order.size(), 65u);
  EXPECT_EQ(DvbTimer_unregister(extra), 0);
  // The heap timer is released first and the pooled one second; the next registration must return
  // the pooled entry, not a new heap block.
  EXPECT_EQ(DvbTimer_unregister(last), 0);
  DvbTimer *again = DvbTimer_register(p(70), Fired::note);
  EXPECT_EQ(again, last) << "pooled entries go back to the pool";
  // Left registered: the manager's deletion reports and releases them.
  sdktest::Capture::clear();
  // 64 timers are still registered here: the 62, the one labelled 62 and the reused entry.
  DvbSiManager_delete(si_);
  si_ = nullptr;
  EXPECT_TRUE(logged("[DVBCORE][DVBCORE]ERR!!!\n"));
}

}  // namespace
