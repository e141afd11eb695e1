// The EIT request manager of the real store: one request per transport stream, entries reused
// or kept by mode, the full queue, demultiplexer and application requests started one at a
// time, and the reconciliation with the tuned transport stream; the application manager is a
// recording double of the EPG's EIT file table.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dvbcore_interface.h"
#include "epg_requests.h"
#include "epg_store_fixture.h"

namespace {

// The application manager's EIT file calls, recorded; each frequency's data source as set.
class EitFileDouble {
 public:
  // The table's entries capture nothing, so they reach this object through the static instance_.
  // It is set before the table is handed over, and only one double can be live at a time.
  EitFileDouble() {
    instance_ = this;
    // A frequency missing from sources reads as a demultiplexer source, so a test lists only its
    // exceptions. The map is looked up at each call, so it can be filled after construction.
    table_.getEitDataSource = [](uint32_t f) {
      auto it = instance_->sources.find(f);
      return it == instance_->sources.end() ? EIT_SOURCE_DEMUX : it->second;
    };
    table_.registerEitRequest = [](uint32_t f, int mode, int kind, uint32_t date) {
      instance_->calls.push_back("register " + std::to_string(f) + " " + std::to_string(mode) + " " +
                                 std::to_string(kind) + " " + std::to_string(date));
      return 0;
    };
    table_.resetEitRequests = [] {
      instance_->calls.push_back("reset");
      return 0;
    };
    DvbEpg_setEitFileNeighbour(&table_);
  }
  // The table is withdrawn before instance_ is cleared; in the other order a call arriving in
  // between would go through a null pointer.
  ~EitFileDouble() {
    DvbEpg_setEitFileNeighbour(nullptr);
    instance_ = nullptr;
  }
  std::map<uint32_t, int> sources;
  std::vector<std::string> calls;

 private:
  static inline EitFileDouble *instance_ = nullptr;
  DvbEpgEitFileNeighbour table_{};
};

class EitRequestTest : public epgtest::EpgStoreFixture {
 protected:
  void SetUp() override {
    EpgStoreFixture::SetUp();
    manager_ = static_cast<DvbEitReqMgr *>(store_->request_manager);
    ASSERT_NE(manager_, nullptr);
  }
  // The order matters: the manager's entries point at the streams, so they are cleared before the
  // streams are deleted, and the base fixture, which provides the store and si_, goes last.
  void TearDown() override {
    DvbEitReqMgr_clear();
    for (DvbEitTS *ts : made_) DvbEitTS_delete(ts);
    dvbcore_setModuleMode(0);
    EpgStoreFixture::TearDown();
  }
  // Each call makes a new stream, even for a frequency used before, and made_ owns it until
  // TearDown. Tests must not delete one themselves.
  DvbEitTS *ts(uint32_t frequency) {
    DvbEitTS *t = DvbEitTS_new(si_, nullptr);
    DvbEitTS_setCachedFrequency(t, frequency);
    made_.push_back(t);
    return t;
  }
  DvbEitReqMgr *manager_ = nullptr;
  std::vector<DvbEitTS *> made_;
  EitFileDouble files_;
};

TEST_F(EitRequestTest, SubmissionsAreOnePerStreamAndReuseOrKeepWaitingEntriesByMode) {
  struct Case {
    int mode;
    int secondId;  // the id a second stream's request gets
    int count;
  };
  // Id 0 for the second stream means that it took over the first one's waiting entry, so count
  // stays 1 and the first request is gone. Id 1 means that both wait side by side.
  for (const Case &c : std::vector<Case>{{EIT_MODE_EPG, 0, 1}, {EIT_MODE_WATCH_TV, 0, 1}, {EIT_MODE_NVOD, 1, 2},
                                         {EIT_MODE_SEARCH_PROGRAM, 1, 2}}) {
    SCOPED_TRACE(c.mode);
    // Without this the entries of the previous mode would still be queued and the ids would not
    // start at 0. The streams of earlier passes stay alive in made_.
    DvbEitReqMgr_clear();
    dvbcore_setModuleMode(c.mode);
    DvbEitTS *a = ts(0x1000), *b = ts(0x2000);
    EXPECT_EQ(DvbEitReqMgr_submit(a), 0);
    // Submitting the same stream again answers the id of its waiting entry and leaves pending at
    // 1, so callers can repeat a request freely.
    EXPECT_EQ(DvbEitReqMgr_submit(a), 0);  // the same request
    EXPECT_EQ(manager_->pending, 1);
    EXPECT_TRUE(logged("[DVBCORE][EPG]submit the same request frequency = 1000!!!\n"));
    EXPECT_EQ(DvbEitReqMgr_submit(b), c.secondId);
    EXPECT_EQ(manager_->count, c.count);
    EXPECT_EQ(manager_->pending, c.count);
    EXPECT_EQ(manager_->requests[c.secondId].ts, b);
    EXPECT_EQ(manager_->requests[c.secondId].source, EIT_SOURCE_DEMUX);
  }
}

TEST_F(EitRequestTest, TheThirtyThirdStreamInNvodModeFindsTheQueueFull) {
  dvbcore_setModuleMode(EIT_MODE_NVOD);
  for (int i = 0; i < EIT_REQUEST_SLOTS; ++i) EXPECT_EQ(DvbEitReqMgr_submit(ts(0x100 + i)), i);
  EXPECT_EQ(DvbEitReqMgr_submit(ts(0x999)), -1);
  EXPECT_TRUE(logged("[DVBCORE][EPG]eit request list insufficiency!!!\n"));
  EXPECT_EQ(manager_->count, EIT_REQUEST_SLOTS);
  // A finished entry is reused.
  manager_->requests[5].state = EIT_REQUEST_FINISHED;
  // Count is still at the limit here; the finished state alone makes entry 5 available. The id
  // answered is therefore the slot's index and not a running number.
  EXPECT_EQ(DvbEitReqMgr_submit(ts(0x999)), 5);
}

TEST_F(EitRequestTest, ARunningDemuxRequestHoldsBackOtherDemuxRequestsButNotApplicationOnes) {
  dvbcore_setModuleMode(EIT_MODE_NVOD);
  // Only 0x3000 is listed, so the first two streams fall back to the demultiplexer and compete
  // with each other, while the third goes to the application manager.
  files_.sources = {{0x3000, EIT_SOURCE_APP_DOWNLOAD}};
  DvbEitTS *a = ts(0x1000), *b = ts(0x2000), *c = ts(0x3000);
  DvbEitReqMgr_submit(a);
  DvbEitReqMgr_submit(b);
  DvbEitReqMgr_submit(c);
  EXPECT_TRUE(logged("[DVBCORE][EPG]eit data source APPMANAGER DOWNLOAD.........\n"));
  int kind = 0;
  EXPECT_EQ(DvbEitReqMgr_selectIdle(&kind), a);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(manager_->requests[0].state, EIT_REQUEST_RUNNING);
  EXPECT_EQ(DvbEitReqMgr_getActive(si_), &manager_->requests[0]);
  EXPECT_EQ(store_->current_eit_ts, a);  // its data requested: the TS to search next
  // Reset so that the 1 checked below is known to come from the second call and not to be left
  // over from the first.
  kind = 0;
  // A null answer does not mean that nothing happened. Entry 0 is running, so entry 1 is passed
  // over, but the same call goes on to entry 2, registers it with the application manager and
  // finishes it at once.
  EXPECT_EQ(DvbEitReqMgr_selectIdle(&kind), nullptr);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(manager_->requests[1].state, EIT_REQUEST_WAITING);
  EXPECT_EQ(manager_->requests[2].state, EIT_REQUEST_FINISHED);
  EXPECT_EQ(c->searched_mask, 3);
  ASSERT_EQ(files_.calls.size(), 1u);
  // The fields are frequency, mode, kind and date, written in decimal: 0x3000 becomes 12288.
  EXPECT_EQ(files_.calls[0], "register 12288 8 -1 20261230");  // the start date: today
  // Of the three requests submitted, one is running and one finished, so only entry 1 still counts
  // as pending.
  EXPECT_EQ(manager_->pending, 1);
  // The active one is cancelled; clearing all drops the application manager's requests too.
  DvbEitReqMgr_cancelActive();
  EXPECT_EQ(DvbEitReqMgr_getActive(si_), nullptr);
  DvbEitReqMgr_clearAll();
  EXPECT_EQ(manager_->count, 0);
  EXPECT_EQ(manager_->active_kind, 4);
  EXPECT_EQ(files_.calls.back(), "reset");
}

TEST_F(EitRequestTest, TheApplicationCacheSourceStartsByModeAndAnUnknownSourceWaits) {
  struct Case {
    int mode;
    int status;
    int kind;  // 3 a demultiplexer request, 2 an application request, 0 none
  };
  files_.sources = {{0x1000, EIT_SOURCE_APP_CACHE}, {0x2000, 7}};
  // NVOD is listed twice because its answer also depends on search_status: with the P/F status the
  // cached source is bypassed for a demultiplexer request (3), with 6 the application is asked
  // (2). Mode 20 starts nothing and kind stays 0.
  for (const Case &c : std::vector<Case>{{EIT_MODE_NVOD, EIT_SEARCH_STATUS_NVOD_PF, 3},
                                         {EIT_MODE_NVOD, 6, 2},
                                         {EIT_MODE_EPG, 6, 2},
                                         {EIT_MODE_WATCH_TV, 6, 3},
                                         {EIT_MODE_SEARCH_PROGRAM, 6, 2},
                                         {20, 6, 0}}) {
    SCOPED_TRACE(c.mode);
    // A demultiplexer request left running by the previous case would hold back this one, so every
    // case starts from an empty queue.
    DvbEitReqMgr_clear();
    dvbcore_setModuleMode(c.mode);
    store_->search_status = c.status;
    DvbEitReqMgr_submit(ts(0x1000));
    int kind = 0;
    DvbEitReqMgr_selectIdle(&kind);
    EXPECT_EQ(kind, c.kind);
  }
  DvbEitReqMgr_clear();
  dvbcore_setModuleMode(EIT_MODE_EPG);
  DvbEitReqMgr_submit(ts(0x2000));
  EXPECT_TRUE(logged("[DVBCORE][EPG]unknow eit data source....\n"));
  // The out parameter may be null. The unknown source is logged once on submission and again here,
  // and the request is neither started nor dropped.
  EXPECT_EQ(DvbEitReqMgr_selectIdle(nullptr), nullptr);
  EXPECT_TRUE(logged("[DVBCORE][EPG]unsupported data source!!!\n"));
  EXPECT_EQ(manager_->requests[0].state, EIT_REQUEST_WAITING);
}

TEST_F(EitRequestTest, TheCheckFinishesAWaitingRequestOfAnotherStreamAndAlwaysEntryOne) {
  // This mode keeps both streams queued, as entries 0 and 1; in EPG or watchTV mode the second
  // would replace the first and there would be no entry 1 to look at.
  dvbcore_setModuleMode(EIT_MODE_NVOD);
  DvbEitTS *first = ts(0x1000);
  DvbEitReqMgr_submit(first);
  DvbEitReqMgr_submit(ts(0x2000));
  // Nothing tuned and the first stream detached: it is the tuned one, and only entry 1 goes.
  DvbEitReqMgr_check();
  EXPECT_EQ(manager_->requests[0].state, EIT_REQUEST_WAITING);
  EXPECT_EQ(manager_->requests[1].state, EIT_REQUEST_FINISHED);
  EXPECT_TRUE(logged("[EIT][REQ] req status = 1\n"));
  // The first stream on a TS that is not the tuned one: its waiting request is finished.
  int handle = 0;
  first->ts_handle = reinterpret_cast<DvbTSManager *>(&handle);
  DvbEitReqMgr_check();
  // The handle is the address of a local variable, so it is taken back before that variable goes
  // out of scope and before TearDown deletes the stream.
  first->ts_handle = nullptr;
  EXPECT_EQ(manager_->requests[0].state, EIT_REQUEST_FINISHED);
  EXPECT_EQ(manager_->requests[1].state, EIT_REQUEST_FINISHED);
  EXPECT_TRUE(logged("[EIT][REQ]force cancle a req!! id = 0\n"));
  EXPECT_TRUE(logged("execption eit request!!!\n"));
}

}  // namespace

namespace {

TEST_F(EitRequestTest, TablesAreSelectedByModeOperatorAndTheStreamsSwitches) {
  constexpr uint32_t aP = EIT_TS_FLAG_ACTUAL_PF, aS = EIT_TS_FLAG_ACTUAL_SCHEDULE, oP = EIT_TS_FLAG_OTHER_PF,
                     oS = EIT_TS_FLAG_OTHER_SCHEDULE;
  struct Case {
    const char *name;
    uint32_t flags;
    int mode, mask, op, extra, otherFirst;
    int want;
  };
  // The cases read the low four bits as actual P/F 1, actual schedule 2, other P/F 4 and other
  // schedule 8, while 0x60 is carried through unchanged. With only the two P/F switches on, 0x6F
  // loses 2 and 8 and becomes 0x65. An "empty mask" has none of the four bits set.
  const std::vector<Case> cases = {
      {"watchTV, only other P/F, empty mask", oP, EIT_MODE_WATCH_TV, 0x60, 0, 0, 0, 0x64},
      {"watchTV drops what is off", aP | oP, EIT_MODE_WATCH_TV, 0x6F, 0, 0, 0, 0x65},
      {"EPG, empty mask, actual schedule", aP | aS, EIT_MODE_EPG, 0x60, 0, 0, 0, 0x63},
      {"EPG, other schedule first", aP | oS, EIT_MODE_EPG, 0x60, 0, 0, 1, 0x69},
      {"EPG, actual schedule off, not other first", aP, EIT_MODE_EPG, 0x61, 0, 0, 0, 0x63},
      {"searchProgram with operator 12", aP | aS | oP | oS, EIT_MODE_SEARCH_PROGRAM, 0x6F, 12, 0, 0, 0x65},
      {"searchProgram with operator 12, empty mask", aS | oS, EIT_MODE_SEARCH_PROGRAM, 0x60, 12, 0, 0, 0x65},
      {"searchProgram with operator 3 adds other schedule", aS, EIT_MODE_SEARCH_PROGRAM, 0x62, 3, 0, 0, 0x6A},
      {"NVOD with operator 3", aS | oS, EIT_MODE_NVOD, 0x6A, 3, 0, 0, 0x65},
  };
  DvbEitTS *t = ts(0x1000);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    t->flags = c.flags;
    EXPECT_EQ(DvbEitTS_selectTables(t, c.mode, c.mask, c.op, c.extra, c.otherFirst), c.want);
  }
  // A failed other-schedule search is tried again.
  t->flags = oS | (2u << EIT_TS_OTHER_SCHEDULE_SHIFT);
  // The other-schedule state is a field inside flags, set to 2 above. Selecting tables is not a
  // pure query: it writes this field back to 0, which is why the stream's flags can differ after
  // the call.
  DvbEitTS_selectTables(t, EIT_MODE_EPG, 0x60, 0, 0, 0);
  EXPECT_EQ(DvbEitTS_getOtherScheduleState(t), 0);
}

TEST_F(EitRequestTest, AStreamsDataRequestStoresItsTablesAndMakesItTheStreamToSearch) {
  dvbcore_setModuleMode(EIT_MODE_WATCH_TV);
  DvbEitTS *t = ts(0x1000);
  t->flags = EIT_TS_FLAG_ACTUAL_PF | EIT_TS_FLAG_OTHER_PF;
  // Preset to a value other than 0, so that the check below proves the request itself wrote
  // search_action.
  store_->search_action = -1;
  EXPECT_EQ(DvbEitTS_requestData(t), 1);
  EXPECT_EQ(t->table_mask, 0x65);
  EXPECT_EQ(store_->current_eit_ts, t);
  EXPECT_EQ(store_->search_action, 0);
  // Asked again while it is the current stream: the store's EIT handle is taken for the
  // stream and its tables of the mask are started.
  DvbEitTS_setIds(t, 0x1F40, 0x0103);
  // The second request takes another path because current_eit_ts is already this stream. The ids
  // are set beforehand since the handle copies the transport stream id, checked below.
  EXPECT_EQ(DvbEitTS_requestData(t), 1);
  EXPECT_TRUE(logged("[DVBCORE][EPG]the same frequency!!! frequency = 1000\n"));
  EXPECT_FALSE(logged("[DVBCORE][EPG]get eit manager fail!!!\n"));
  EXPECT_EQ(store_->acquiring_eit_ts, t);
  const DvbEitHandle &h = store_->eit_handle;
  EXPECT_EQ(h.eit_ts, t);
  EXPECT_EQ(h.transport_stream_id, 0x0103);
  // The requested field holds the low four bits of the table mask: 0x65 gives 5. Bits 0 and 2 are
  // set, yet tables 0 and 1 become active, so an index into h.tables is not the bit number of the
  // mask.
  EXPECT_EQ((h.status >> EIT_HANDLE_REQUESTED_SHIFT) & 0xF, 0x5u);
  EXPECT_TRUE(h.tables[0].flags & EIT_TABLE_ACTIVE);
  EXPECT_TRUE(h.tables[1].flags & EIT_TABLE_ACTIVE);
  EXPECT_FALSE(h.tables[2].flags & EIT_TABLE_ACTIVE);
  // Another stream's request finds the handle serving this one.
  DvbEitTS *other = ts(0x2000);
  DvbEitTS_setIds(other, 0x1F40, 0x0104);
  // Made current by hand, so that the request goes straight to acquiring the handle instead of
  // only becoming the stream to search.
  store_->current_eit_ts = other;
  // The answer is 1 even though the handle was refused, so the return value does not tell a caller
  // whether its tables were started; the log and h.eit_ts do.
  EXPECT_EQ(DvbEitTS_requestData(other), 1);
  EXPECT_TRUE(logged("[DVBCORE][EPG]get eit manager fail!!!\n"));
  EXPECT_EQ(h.eit_ts, t);
  // The handle still points at the stream, so it is reset before TearDown deletes it.
  DvbEitData_resetFilters(store_);
}

}  // namespace
