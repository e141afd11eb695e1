// The EIT handle's present/following tables over the SI manager's real filter table: the
// filter requests, the section versions, completeness, the time-out, the cap on EIT filters
// and the restart of the tables.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "dvbsi_filter.h"
#include "epg_demux_double.h"
#include "epg_eit_handle.h"
#include "epg_section_cache.h"
#include "epg_sections.h"
#include "epg_store_fixture.h"
#include "sdk_time.h"

namespace epgtest {
namespace {

using sections::Bytes;
using sections::operator+;

constexpr uint16_t kOnid = 0x1F40, kTsid = 0x0103;

// A P/F section of one service: one event whose name is `name`.
Bytes pfSection(uint16_t sid, uint8_t number, uint8_t segmentLast, uint8_t version, const std::string &name,
                uint8_t tableId = 0x4E, uint16_t tsid = kTsid, uint16_t onid = kOnid) {
  const Bytes event = sections::eitEvent(static_cast<uint16_t>(0x100 + number), sections::kMjd,
                                         {sections::hourOf(number), 0x00, 0x00}, 0x003000, false,
                                         sections::shortEvent("chi", name, ""));
  return tsw::longSection(tableId, sid, version, number, segmentLast,
                          Bytes{static_cast<uint8_t>(tsid >> 8), static_cast<uint8_t>(tsid),
                                static_cast<uint8_t>(onid >> 8), static_cast<uint8_t>(onid), segmentLast, tableId} +
                              event);
}

class EitHandleTest : public EpgStoreFixture {
 protected:
  void SetUp() override {
    EpgStoreFixture::SetUp();
    Demux::live.clear();
    ASSERT_EQ(DvbSiManager_setFilterFunctions(si_, Demux::add, Demux::remove, 0), 0);
    sdk_testClock_hold(1);
    handle_ = &store_->eit_handle;
  }
  void TearDown() override {
    sdk_testClock_hold(0);
    EpgStoreFixture::TearDown();
  }
  // A record of the fixture's ids with TV services `sids`, bound to the handle for `mask`.
  DvbEitTS *bind(std::vector<uint16_t> sids, uint8_t mask = 1) {
    addRecord(kTsid);
    DvbEitTS *ts = store_->eit_ts_list[store_->eit_ts_count - 1];
    ts->original_network_id = kOnid;
    ts->table_mask = mask;
    for (uint16_t sid : sids) DvbEitTS_addService(ts, kOnid, kTsid, sid, 1)->service_type = 1;
    EXPECT_EQ(DvbEitData_getEitHandle(store_, kOnid, kTsid), handle_);
    DvbEitHandle_bindTS(handle_, ts);
    return ts;
  }
  // The four EIT filters the filter table allows, of tables `firstTable` onwards, taken
  // directly: the handles of those added.
  std::vector<int> takeEitFilters(uint8_t firstTable) {
    std::vector<int> taken;
    for (int i = 0; i < 4; ++i) {
      DvbFilterRequest r{};
      r.pid = 0x12;
      r.tableId = static_cast<uint8_t>(firstTable + i);
      r.tableIdMask = 0xFF;
      const int index = DvbSiManager_addFilter(si_, &r);
      if (index > 0) taken.push_back(index);
    }
    return taken;
  }
  void tick() { DvbEitHandle_proc(handle_, 0, 0, 0); }
  uint64_t now() { return static_cast<uint64_t>(sdk_time_getMs()); }
  DvbEitTableHandle &pf() { return handle_->tables[0]; }
  int parse(const Bytes &s) { return DvbEitHandle_parseSection(&pf(), s.data(), static_cast<int>(s.size()), now(), 1); }
  DvbEitHandle *handle_ = nullptr;
};

TEST_F(EitHandleTest, ActualPfFilterCollectsBothServicesAndTellsTheRecordOnce) {
  DvbEitTS *ts = bind({0x65, 0x66});
  tick();
  const DvbFilterRequest *r = Demux::find(0x4E);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->flags, 0x401005u);
  EXPECT_EQ(r->pid, 0x12);
  EXPECT_EQ(r->bufferSize, 8192u);
  EXPECT_EQ(r->tableIdMask, 0xFF);
  EXPECT_EQ((std::vector<uint8_t>(r->match + 8, r->match + 12)), (std::vector<uint8_t>{0x01, 0x03, 0x1F, 0x40}));
  EXPECT_EQ((std::vector<uint8_t>(r->mask + 8, r->mask + 12)), (std::vector<uint8_t>(4, 0xFF)));
  EXPECT_GT(pf().filter_index, 0);
  EXPECT_EQ(pf().pf_count, 2);  // one record per TV service, before any section

  for (uint16_t sid : {0x65, 0x66})
    for (uint8_t n : {0, 1}) ASSERT_TRUE(Demux::deliver(0x4E, pfSection(sid, n, 1, 2, "show")));
  sdk_testClock_advance(1000);
  tick();  // not yet: the check waits more than a second from the filter's start
  EXPECT_FALSE(pf().flags & EIT_TABLE_READY);
  sdk_testClock_advance(1);
  tick();
  EXPECT_TRUE(pf().flags & EIT_TABLE_READY);
  EXPECT_FALSE(pf().flags & EIT_TABLE_TIMED_OUT);
  EXPECT_TRUE(handle_->status & EIT_HANDLE_PF_NOTIFIED);
  EXPECT_TRUE(handle_->status & (1u << EIT_HANDLE_DONE_SHIFT));
  EXPECT_TRUE(ts->flags & EIT_TS_FLAG_PF_READY);
  for (uint16_t sid : {0x65, 0x66}) {
    DvbEitService *s = DvbEitTS_findService(ts, kOnid, kTsid, sid);
    ASSERT_NE(s, nullptr);
    ASSERT_GE(s->pf_count, 2);
    EXPECT_EQ(s->pf_events[0]->event_id, 0x100);
    EXPECT_EQ(s->pf_events[1]->event_id, 0x101);
  }
  // The reset removes the filter from the filter table and frees the records.
  const int index = pf().filter_index;
  DvbEitHandle_reset(handle_, 0);
  EXPECT_EQ(DvbSiManager_getFilterUseCount(si_, index), 0);
  EXPECT_TRUE(Demux::live.empty());
  EXPECT_EQ(pf().pf_count, 0);
  EXPECT_EQ(handle_->eit_ts, nullptr);
}

// The version bookkeeping of one service's sections, case by case: the parse's answer to the
// second section of each pair (-1 refused, 0 unchanged, else parsed).
TEST_F(EitHandleTest, SectionVersionsDecideWhatIsParsedAgain) {
  bind({0x65});
  tick();
  auto zeroCrc = [](Bytes s) {
    std::fill(s.end() - 4, s.end(), 0);
    return s;
  };
  struct Case {
    const char *what;
    Bytes first, second;
    int expect;  // -1, 0 or 1 (parsed)
  } cases[] = {
      {"the same section again", pfSection(0x65, 0, 1, 2, "a"), pfSection(0x65, 0, 1, 2, "a"), 0},
      {"version 0 repeated", pfSection(0x65, 1, 1, 0, "a"), pfSection(0x65, 1, 1, 0, "a"), 0},
      {"a new CRC under section 5", pfSection(0x66, 5, 5, 2, "a"), pfSection(0x66, 5, 5, 2, "b"), 0},
      {"a new version under section 5", pfSection(0x67, 5, 5, 2, "a"), pfSection(0x67, 5, 5, 3, "b"), 1},
      {"a new CRC on section 0", pfSection(0x68, 0, 1, 2, "a"), pfSection(0x68, 0, 1, 2, "b"), 1},
      {"a new version on section 1", pfSection(0x69, 1, 1, 2, "a"), pfSection(0x69, 1, 1, 3, "a"), 1},
      {"a zero CRC", pfSection(0x6A, 0, 1, 2, "a"), zeroCrc(pfSection(0x6A, 1, 1, 2, "a")), -1},
      {"an actual section of other ids", pfSection(0x6B, 0, 1, 2, "a", 0x4E, 0x999, 0x888),
       pfSection(0x6B, 1, 1, 2, "a", 0x4E, 0x999, 0x888), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_GT(parse(c.first), 0);
    const int got = parse(c.second);
    EXPECT_EQ(got > 0 ? 1 : got, c.expect);
  }
  // Section 5 is kept under slot 2, with the segment's last section capped at 2.
  const EitPFSectionRecord *five = nullptr;
  for (int i = 0; i < pf().pf_count; ++i)
    if (pf().pf_records[i].service_id == 0x67) five = &pf().pf_records[i];
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->last_section, 2);
  EXPECT_EQ(five->version[2], 3);
  EXPECT_EQ(five->crc[0], 0u);
  // A version change makes the table look again, half a time-out later.
  EXPECT_GT(pf().next_time, now());
  EXPECT_FALSE(handle_->status & EIT_HANDLE_PF_NOTIFIED);
  // The section with a zero CRC left its slot unseen.
  for (int i = 0; i < pf().pf_count; ++i) {
    if (pf().pf_records[i].service_id == 0x6A) {
      EXPECT_EQ(pf().pf_records[i].crc[1], 0u);
    }
  }
}

TEST_F(EitHandleTest, IncompleteTableIsReadyByTimeOutAfterThreeSeconds) {
  DvbEitTS *ts = bind({0x65});
  tick();
  ASSERT_TRUE(Demux::deliver(0x4E, pfSection(0x65, 0, 1, 2, "present only")));
  sdk_testClock_advance(3000);
  tick();
  EXPECT_FALSE(pf().flags & EIT_TABLE_READY);
  EXPECT_FALSE(ts->flags & EIT_TS_FLAG_PF_READY);
  sdk_testClock_advance(1);
  tick();
  EXPECT_TRUE(pf().flags & EIT_TABLE_READY);
  EXPECT_TRUE(pf().flags & EIT_TABLE_TIMED_OUT);
  EXPECT_TRUE(ts->flags & EIT_TS_FLAG_PF_READY);
}

TEST_F(EitHandleTest, FifthEitFilterIsRefusedAndTriedAgainASecondLater) {
  const std::vector<int> others = takeEitFilters(0x50);
  ASSERT_EQ(others.size(), 4u);
  bind({0x65});
  tick();
  EXPECT_EQ(pf().filter_index, 0);
  EXPECT_EQ(pf().state, EIT_TABLE_NEEDS_FILTER);
  const uint64_t retry = now() + 1000;
  EXPECT_EQ(pf().next_time, retry);
  DvbSiManager_removeFilter(si_, others[0]);
  sdk_testClock_advance(1000);
  tick();
  EXPECT_EQ(pf().filter_index, 0);  // not before the second has passed
  sdk_testClock_advance(1);
  tick();
  EXPECT_GT(pf().filter_index, 0);
  EXPECT_EQ(pf().state, EIT_TABLE_PF_FILTERING);
  for (int i = 1; i < 4; ++i) DvbSiManager_removeFilter(si_, others[i]);
}

TEST_F(EitHandleTest, TableMaskRestartsAllFourTables) {
  bind({0x65});
  tick();
  for (uint8_t n : {0, 1}) ASSERT_TRUE(Demux::deliver(0x4E, pfSection(0x65, n, 1, 2, "show")));
  sdk_testClock_advance(1001);
  tick();
  ASSERT_TRUE(handle_->status & EIT_HANDLE_PF_NOTIFIED);
  DvbEitHandle_proc(handle_, 1064, 2, 0xF);
  EXPECT_EQ(handle_->status & EIT_HANDLE_PROCESS_MASK, 0xFu);
  EXPECT_EQ(handle_->status >> EIT_HANDLE_REQUESTED_SHIFT & 0xF, 0xFu);
  EXPECT_FALSE(handle_->status & EIT_HANDLE_PF_NOTIFIED);
  for (const DvbEitTableHandle &t : handle_->tables) {
    SCOPED_TRACE(t.table_id);
    EXPECT_TRUE(t.flags & EIT_TABLE_ACTIVE);
    EXPECT_FALSE(t.flags & EIT_TABLE_READY);
  }
  EXPECT_EQ(handle_->tables[1].state, EIT_TABLE_NEEDS_FILTER);
  // The running P/F table keeps its filter; the other P/F table adds its own on the next tick.
  EXPECT_EQ(pf().state, EIT_TABLE_PF_FILTERING);
  tick();
  const DvbFilterRequest *other = Demux::find(0x4F);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->flags, 0x400046u);
  EXPECT_EQ(other->mask[8], 0);  // any transport stream
}

TEST_F(EitHandleTest, RemovingFilterTypesOutsideTheTablesChangesNothing) {
  bind({0x65});
  tick();
  const uint32_t status = handle_->status;
  const int index = pf().filter_index;
  for (int type : {-1, 4, 5, 99}) DvbEitManager_removeFilter(handle_, type);
  EXPECT_EQ(handle_->status, status);
  EXPECT_EQ(pf().filter_index, index);
  DvbEitManager_removeFilter(handle_, 0);
  EXPECT_EQ(pf().filter_index, 0);
  EXPECT_FALSE(pf().flags & EIT_TABLE_ACTIVE);
  EXPECT_FALSE(handle_->status & 1u);
  EXPECT_EQ(DvbSiManager_getFilterUseCount(si_, index), 0);
}

// A schedule section of table 0x50 whose table ends at section 8 (two one-section segments).
Bytes scheduleSection(uint16_t sid, uint8_t number, uint8_t table = 0x50, uint16_t tsid = kTsid) {
  const Bytes event = sections::eitEvent(static_cast<uint16_t>(0x200 + number), sections::kMjd,
                                         {sections::hourOf(number), 0x00, 0x00}, 0x003000, false,
                                         sections::shortEvent("chi", "later", ""));
  return tsw::longSection(table, sid, 1, number, 8,
                          Bytes{static_cast<uint8_t>(tsid >> 8), static_cast<uint8_t>(tsid),
                                static_cast<uint8_t>(kOnid >> 8), static_cast<uint8_t>(kOnid), number, table} +
                              event);
}

class EitScheduleTest : public EitHandleTest {
 protected:
  DvbEitTS *bindSchedule(bool switchedOn, uint8_t mask = 2) {
    store_->search_status = EIT_SEARCH_STATUS_PREPARE_SCHEDULES;
    DvbSiManager_setProperty(si_, 562, 15);  // start-up over: sections are parsed as they come
    DvbEitTS *ts = nullptr;
    addRecord(kTsid);
    ts = store_->eit_ts_list[store_->eit_ts_count - 1];
    ts->original_network_id = kOnid;
    ts->table_mask = mask;
    ts->flags &= ~EIT_TS_FLAG_SEARCHED;
    if (switchedOn) ts->flags |= EIT_TS_FLAG_ACTUAL_SCHEDULE;
    for (uint16_t sid : {0x65, 0x66}) DvbEitTS_addService(ts, kOnid, kTsid, sid, 1)->service_type = 1;
    EXPECT_EQ(DvbEitData_getEitHandle(store_, kOnid, kTsid), handle_);
    DvbEitHandle_bindTS(handle_, ts);
    return ts;
  }
  DvbEitTableHandle &schedule() { return handle_->tables[2]; }
  bool sent(int code, uint32_t param) {
    for (const auto &[c, p] : g_siMessages)
      if (c == code && p == param) return true;
    return false;
  }
};

TEST_F(EitScheduleTest, ActualScheduleCompletesThroughItsFilterAndTellsTheRecord) {
  DvbEitTS *ts = bindSchedule(true);
  tick();
  const DvbFilterRequest *r = Demux::find(0x50);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->flags, 0x400047u);
  EXPECT_EQ(r->tableIdMask, 0xF0);
  EXPECT_EQ(r->mask[0], 0xF0);
  EXPECT_EQ((std::vector<uint8_t>(r->match + 8, r->match + 12)), (std::vector<uint8_t>{0x01, 0x03, 0x1F, 0x40}));
  EXPECT_EQ(schedule().state, EIT_TABLE_SCHEDULE_FILTERING);
  for (uint16_t sid : {0x65, 0x66})
    for (uint8_t n : {0, 8}) ASSERT_TRUE(Demux::deliver(0x50, scheduleSection(sid, n)));
  EXPECT_EQ(schedule().segments.receive_segment_nums, 4);
  EXPECT_EQ(schedule().state, EIT_TABLE_SCHEDULE_FILTERING);  // inside the completion window
  EXPECT_GT(DvbEitTS_totalScheduleEvents(ts), 0);
  sdk_testClock_advance(3000);
  ASSERT_TRUE(Demux::deliver(0x50, scheduleSection(0x65, 0)));
  EXPECT_EQ(Demux::find(0x50), nullptr);  // the filter went with the completion
  EXPECT_EQ(schedule().filter_index, 0);
  EXPECT_EQ(schedule().state, EIT_TABLE_FINISHED);
  EXPECT_TRUE(schedule().flags & EIT_TABLE_READY);
  EXPECT_FALSE(schedule().flags & EIT_TABLE_TIMED_OUT);
  EXPECT_TRUE(handle_->status & EIT_HANDLE_SCHEDULE_NOTIFIED);
  EXPECT_TRUE(ts->flags & EIT_TS_FLAG_SCHEDULE_READY);
  // A late delivery of the finished table changes nothing.
  tick();
  EXPECT_EQ(Demux::find(0x50), nullptr);
}

TEST_F(EitScheduleTest, ActualScheduleTimesOutWithTheTimeOutMessage) {
  struct Case {
    bool switchedOn;
    bool filtered;
  } cases[] = {{true, true}, {false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.switchedOn);
    DvbEitTS *ts = bindSchedule(c.switchedOn);
    g_siMessages.clear();
    tick();
    EXPECT_EQ(Demux::find(0x50) != nullptr, c.filtered);
    EXPECT_EQ(schedule().state, EIT_TABLE_SCHEDULE_FILTERING);
    ASSERT_GT(schedule().timeout, 0u);
    sdk_testClock_advance(static_cast<int64_t>(schedule().timeout));
    tick();
    EXPECT_EQ(schedule().state, EIT_TABLE_SCHEDULE_FILTERING);
    sdk_testClock_advance(1);
    tick();
    EXPECT_EQ(Demux::find(0x50), nullptr);
    EXPECT_EQ(schedule().state, EIT_TABLE_FINISHED);
    EXPECT_TRUE(schedule().flags & EIT_TABLE_TIMED_OUT);
    EXPECT_TRUE(sent(DVB_MESSAGE_EIT_TIMEOUT, 0xFFFF0000u | kTsid));
    EXPECT_TRUE(ts->flags & EIT_TS_FLAG_SEARCHED);
    EXPECT_FALSE(ts->flags & EIT_TS_FLAG_SCHEDULE_READY);  // a time-out is not a ready schedule
    DvbEitHandle_reset(handle_, 0);
    handle_->flags &= ~1u;
  }
}

TEST_F(EitScheduleTest, OtherSchedulesCompleteAfterElevenSecondsOnTheWholeStream) {
  DvbEitTS *ts = bindSchedule(false, 8);
  tick();
  const DvbFilterRequest *r = Demux::find(0x60);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->flags, 0x400048u);
  EXPECT_EQ(r->bufferSize, 0x40000u);
  EXPECT_EQ(r->mask[8], 0);  // every other transport stream
  for (uint16_t sid : {0x65, 0x66})
    for (uint8_t n : {0, 8}) ASSERT_TRUE(Demux::deliver(0x60, scheduleSection(sid, n, 0x60, 0x0104)));
  EXPECT_TRUE(store_->flags & EIT_DATA_FLAG_EIT_RECEIVED);
  sdk_testClock_advance(10999);
  ASSERT_TRUE(Demux::deliver(0x60, scheduleSection(0x65, 0, 0x60, 0x0104)));
  ASSERT_NE(Demux::find(0x60), nullptr);
  sdk_testClock_advance(1);
  ASSERT_TRUE(Demux::deliver(0x60, scheduleSection(0x65, 0, 0x60, 0x0104)));
  EXPECT_EQ(Demux::find(0x60), nullptr);
  EXPECT_EQ(handle_->tables[3].state, EIT_TABLE_FINISHED);
  EXPECT_TRUE(handle_->tables[3].flags & EIT_TABLE_READY);
  EXPECT_TRUE(handle_->status & EIT_HANDLE_OTHER_SCHEDULE_DONE);
  EXPECT_TRUE(ts->flags & EIT_TS_FLAG_SCHEDULE_OBTAINED);
  int32_t outcome = 0;
  DvbEpg_tsGetProperty(ts, EIT_TS_PROPERTY_OTHER_SCHEDULE_STATE, &outcome);
  EXPECT_EQ(outcome, 1);
}

// At the other schedules' time-out the share of sections received decides the outcome
// (1 received, 2 failed, 0 left open).
TEST_F(EitScheduleTest, OtherSchedulesTimeOutWithTheirShareReceived) {
  struct Case {
    const char *what;
    int op, sections, outcome;
  } cases[] = {
      {"nothing received", 0, 0, 2},
      {"every section", 0, 2, 1},
      {"half of them", 0, 1, 0},
      {"half of them, operator 7", 7, 1, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DvbEitTS *ts = bindSchedule(false, 8);
    handle_->op = c.op;
    tick();
    for (uint8_t n : {0, 8}) {
      if (n / 8 < c.sections) {
        ASSERT_TRUE(Demux::deliver(0x60, scheduleSection(0x65, n, 0x60, 0x0104)));
      }
    }
    DvbEitTableHandle &other = handle_->tables[3];
    sdk_testClock_advance(static_cast<int64_t>(other.timeout) + 1);
    tick();
    EXPECT_EQ(Demux::find(0x60), nullptr);
    EXPECT_TRUE(other.flags & EIT_TABLE_TIMED_OUT);
    int32_t outcome = -1;
    DvbEpg_tsGetProperty(ts, EIT_TS_PROPERTY_OTHER_SCHEDULE_STATE, &outcome);
    EXPECT_EQ(outcome, c.outcome);
    DvbEitHandle_reset(handle_, 0);
    handle_->flags &= ~1u;
  }
}

// Message 1065 takes the actual schedule from the section cache: the stream's held sections
// finish a filtering table (its filter removed); other streams' sections leave it to time out.
TEST_F(EitScheduleTest, HeldSectionsFinishTheActualScheduleWithoutTheBroadcast) {
  struct Case {
    const char *what;
    uint16_t heldTsid;
    bool finished;
  } cases[] = {{"this stream held", kTsid, true}, {"another stream held", 0x0104, false}, {"nothing held", 0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto *cache = static_cast<EitSectionManager *>(store_->section_cache);
    DvbEitManager_resetSections(cache);
    DvbEitTS *ts = bindSchedule(true);
    tick();
    ASSERT_EQ(schedule().state, EIT_TABLE_SCHEDULE_FILTERING);
    for (uint16_t sid : {0x65, 0x66}) {
      if (!c.heldTsid) break;
      const Bytes held = scheduleSection(sid, 0, 0x50, c.heldTsid);
      int duplicate = 0;
      ASSERT_EQ(EitSectionManager_addSections(cache, held.data(), static_cast<int>(held.size()), &duplicate), 0);
    }
    const uint64_t blocks = DvbEitHandle_proc(handle_, 1065, 0, 0);
    EXPECT_EQ(blocks > 0, c.finished);
    EXPECT_EQ(Demux::find(0x50) == nullptr, c.finished);
    EXPECT_EQ(schedule().state, c.finished ? EIT_TABLE_FINISHED : EIT_TABLE_SCHEDULE_FILTERING);
    EXPECT_EQ((schedule().flags & EIT_TABLE_READY) != 0, c.finished);
    if (c.finished) {
      EXPECT_GT(DvbEitTS_totalScheduleEvents(ts), 0);
      EXPECT_TRUE(ts->flags & EIT_TS_FLAG_SCHEDULE_READY);
    }
    EXPECT_EQ((schedule().flags & EIT_TABLE_TIMED_OUT) != 0, c.heldTsid == 0x0104);
    DvbEitHandle_reset(handle_, 0);
    handle_->flags &= ~1u;
  }
}

// A table's sections go to the service of their ids wherever the store holds it: the handle's
// own stream, another record through the store (remembered for the next section), or nowhere
// for ids no record holds.
TEST_F(EitScheduleTest, SectionsGoToTheServiceOfTheirIdsOnAnyRecord) {
  DvbEitTS *own = bindSchedule(false, 8);
  addRecord(0x0104);
  DvbEitTS *other = store_->eit_ts_list[store_->eit_ts_count - 1];
  other->original_network_id = kOnid;
  DvbEitService *held = DvbEitTS_addService(other, kOnid, 0x0104, 0x70, 1);
  DvbEitTableHandle &t = handle_->tables[3];
  struct Case {
    const char *what;
    uint16_t sid, tsid;
    DvbEitService *remembered;
  } cases[] = {
      {"another record's service", 0x70, 0x0104, held},
      {"the same service again", 0x70, 0x0104, held},
      {"the stream's own service", 0x65, kTsid, DvbEitTS_findService(own, kOnid, kTsid, 0x65)},
      {"a service no record holds", 0x71, 0x0104, nullptr},
  };
  uint8_t number = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes section = scheduleSection(c.sid, number++, 0x60, c.tsid);
    EXPECT_EQ(DvbEitHandle_parseSection(&t, section.data(), static_cast<int>(section.size()), now(), EIT_MODE_EPG),
              static_cast<int>(section.size()));
    EXPECT_EQ(t.cached_service, c.remembered);
  }
  EXPECT_EQ(DvbEitTS_totalScheduleEvents(other), 2);
  EXPECT_EQ(DvbEitTS_totalScheduleEvents(own), 1);
  EXPECT_EQ(DvbEitTS_getCountdown(own), now());  // the handle's stream took the time
}

// An event filled again (a repeated schedule section, a new present/following version) gets
// its names and texts anew from the new descriptors.
TEST_F(EitScheduleTest, AnEventFilledAgainTakesItsNewNames) {
  DvbEitTS *ts = bindSchedule(true, 3);
  DvbEitService *s = DvbEitTS_findService(ts, kOnid, kTsid, 0x65);
  auto section = [](uint8_t table, uint8_t version, const char *name) {
    const Bytes event = sections::eitEvent(0x300, sections::kMjd, {0x02, 0x00, 0x00}, 0x003000, false,
                                           sections::shortEvent("chi", name, "t") + sections::shortEvent("eng", name, "t"));
    return tsw::longSection(table, 0x65, version, 0, 0,
                            Bytes{static_cast<uint8_t>(kTsid >> 8), static_cast<uint8_t>(kTsid),
                                  static_cast<uint8_t>(kOnid >> 8), static_cast<uint8_t>(kOnid), 0, table} +
                                event);
  };
  struct Case {
    const char *what;
    int table;  // the table handle
    uint8_t tableId;
  } cases[] = {{"schedule", 2, 0x50}, {"present/following", 0, 0x4E}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DvbEitTableHandle &t = handle_->tables[c.table];
    for (const auto &[version, name] : {std::pair<uint8_t, const char *>{1, "first"}, {2, "second"}}) {
      const Bytes b = section(c.tableId, version, name);
      ASSERT_GT(DvbEitHandle_parseSection(&t, b.data(), static_cast<int>(b.size()), now(), EIT_MODE_EPG), 0);
    }
    const EPGEvent *e = c.table == 2 ? DvbEitService_getEventByDay(s, 0, DvbEitService_getEarliestSlot(s))
                                     : s->pf_events[0];
    ASSERT_NE(e, nullptr);
    for (int i = 0; i < 2; ++i) {
      ASSERT_NE(e->name[i], nullptr) << i;
      EXPECT_STREQ(e->name[i], "second") << i;
    }
  }
}

// The buffer parse takes the whole sections of one service, or all of them, and answers the
// bytes it walked.
TEST_F(EitScheduleTest, BufferParseTakesTheSectionsOfOneServiceOrAll) {
  const Bytes first = scheduleSection(0x65, 2), second = scheduleSection(0x66, 3);
  struct Case {
    const char *what;
    uint16_t only;  // 0: every service
    bool cut;       // ten bytes of a further section at the end
    int events65, events66;
  } cases[] = {
      {"one service", 0x65, false, 1, 0},
      {"every service", 0, false, 1, 1},
      {"a section cut at the end", 0, true, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DvbEitTS *ts = bindSchedule(true);
    DvbEitService *s65 = DvbEitTS_findService(ts, kOnid, kTsid, 0x65);
    DvbEitService *s66 = DvbEitTS_findService(ts, kOnid, kTsid, 0x66);
    Bytes buffer = first + second;
    if (c.cut) buffer = buffer + Bytes(first.begin(), first.begin() + 10);
    const int walked = DvbEitHandle_parse2(&schedule(), buffer.data(), static_cast<int>(buffer.size()),
                                           c.only ? s65 : nullptr);
    EXPECT_EQ(walked, static_cast<int>(first.size() + second.size()));
    EXPECT_EQ(DvbEitService_countRangeEvents(s65), c.events65);
    EXPECT_EQ(DvbEitService_countRangeEvents(s66), c.events66);
    DvbEitHandle_reset(handle_, 0);
    handle_->flags &= ~1u;
  }
  EXPECT_EQ(DvbEitHandle_parse2(nullptr, first.data(), static_cast<int>(first.size()), nullptr), 0);
}

class EitRefreshTest : public EitScheduleTest {
 protected:
  // A refresh clock of 0 means "not started", so the held clock is moved off 0 first.
  void SetUp() override {
    EitScheduleTest::SetUp();
    sdk_testClock_advance(1000);
  }
  int refreshes() {
    int n = 0;
    for (const auto &[c, p] : g_siMessages) n += c == 1071 && p == kTsid;
    return n;
  }
  // An event of the current service at hour `hour` UTC of the fixture's day, 30 minutes long.
  void addEvent(uint8_t hour) {
    const Bytes s = scheduleSection(0x65, hour);
    ASSERT_GT(DvbEitHandle_parseSection(&schedule(), s.data(), static_cast<int>(s.size()), now(), EIT_MODE_EPG), 0);
  }
};

// The refresh check after each actual schedule section, step by step over one table (the clock
// at 02:00 UTC): the first call starts the clock; then at 20, 40 and 70 percent of the
// segments, 500 ms or more after that, the record's schedule is marked obtained and, when the
// current service has new events whose last has not ended, 1071 asks for a refresh; three
// refreshes at most.
TEST_F(EitRefreshTest, RefreshIsAskedAtTwentyFortyAndSeventyPercentOfTheSegments) {
  DvbEitTS *ts = bindSchedule(true);
  store_->current_eit_service = DvbEitTS_findService(ts, kOnid, kTsid, 0x65);
  EitSegmentList &segments = schedule().segments;
  segments.total_segment = 10;
  struct Step {
    const char *what;
    int64_t advance;
    int received, eventAt;  // eventAt: the hour of an event added first, -1 none
    int asked, count;
  } steps[] = {
      {"the first call starts the clock", 0, 0, 2, 0, 0},
      {"20 percent, 500 ms on", 500, 2, -1, 0, 0},
      {"20 percent, 501 ms on", 1, 2, -1, 1, 1},
      {"40 percent, no new event", 0, 4, -1, 1, 1},
      {"40 percent with a new event", 0, 4, 3, 2, 2},
      {"below 70 percent", 0, 6, 4, 2, 2},
      {"70 percent", 0, 7, -1, 3, 3},
      {"after three refreshes", 1000, 10, 5, 3, 3},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    sdk_testClock_advance(step.advance);
    if (step.eventAt >= 0) addEvent(static_cast<uint8_t>(step.eventAt));
    segments.receive_segment_nums = step.received;
    DvbEitHandle_checkRefresh(&segments, &schedule());
    EXPECT_EQ(refreshes(), step.asked);
    EXPECT_EQ(segments.refresh_count, step.count);
    EXPECT_EQ((ts->flags & EIT_TS_FLAG_SCHEDULE_OBTAINED) != 0, step.count > 0);
  }
}

TEST_F(EitRefreshTest, RefreshIsAskedOnlyForTheActualTableAndAnEventStillToEnd) {
  struct Case {
    const char *what;
    int table, op, mode, received, eventAt;
    bool current;
    int asked, count;
    bool obtained;
  } cases[] = {
      {"the last event has ended", 2, 0, EIT_MODE_EPG, 2, 0, true, 0, 1, true},
      {"the other schedule table", 3, 0, EIT_MODE_EPG, 2, 2, true, 0, 0, false},
      {"no current service", 2, 0, EIT_MODE_EPG, 2, 2, false, 0, 0, true},
      {"below 20 percent", 2, 0, EIT_MODE_EPG, 1, 2, true, 0, 0, false},
      {"below 20 percent, operator 61", 2, 61, EIT_MODE_EPG, 0, 2, true, 1, 1, true},
      {"module mode 8", 2, 0, EIT_MODE_NVOD, 2, 2, true, 1, 1, false},
  };
  const int mode = dvbcore_getModuleMode();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_siMessages.clear();
    DvbEitTS *ts = bindSchedule(true);
    handle_->op = c.op;
    dvbcore_setModuleMode(c.mode);
    addEvent(static_cast<uint8_t>(c.eventAt));
    store_->current_eit_service = c.current ? DvbEitTS_findService(ts, kOnid, kTsid, 0x65) : nullptr;
    DvbEitTableHandle &t = handle_->tables[c.table];
    t.segments.total_segment = 10;
    t.segments.receive_segment_nums = c.received;
    DvbEitHandle_checkRefresh(&t.segments, &t);
    sdk_testClock_advance(501);
    DvbEitHandle_checkRefresh(&t.segments, &t);
    EXPECT_EQ(refreshes(), c.asked);
    EXPECT_EQ(t.segments.refresh_count, c.count);
    EXPECT_EQ((ts->flags & EIT_TS_FLAG_SCHEDULE_OBTAINED) != 0, c.obtained);
    dvbcore_setModuleMode(mode);
    store_->current_eit_service = nullptr;
    DvbEitHandle_reset(handle_, 0);
    handle_->flags &= ~1u;
  }
}

// The CRC field closing a section, as the table's bookkeeping stores it.
uint32_t crcOf(const Bytes &s) {
  const uint8_t *c = s.data() + s.size() - 4;
  return static_cast<uint32_t>(c[0]) << 24 | static_cast<uint32_t>(c[1]) << 16 | static_cast<uint32_t>(c[2]) << 8 | c[3];
}

// The edge cases of table acquisition, every section handed over by the filter of the SI
// manager's filter table, one row at a time on a freshly bound stream. Rows told elsewhere:
// a one-service P/F table of two sections with only section 0 ready by its time-out, 2000 ms
// plus the second of grace (EitHandleTest.IncompleteTableIsReadyByTimeOutAfterThreeSeconds);
// the fifth EIT filter refused by the table's cap and added a second later, for a P/F table
// (EitHandleTest.FifthEitFilterIsRefusedAndTriedAgainASecondLater; a schedule table's is a row
// here); the table mask 0xF of
// message 1064 restarting all four tables (EitHandleTest.TableMaskRestartsAllFourTables).
// The handle's intake counts, sections handed over by the filters: each section received is
// filed, a duplicate or refused, and the counts run on across the tables' resets.
TEST_F(EitScheduleTest, IntakeCountsEverySectionTheFiltersHandOver) {
  auto zeroCrc = [](Bytes s) {
    std::fill(s.end() - 4, s.end(), 0);
    return s;
  };
  auto counts = [this] {
    const DvbEitIntake &in = handle_->intake;
    return std::vector<uint64_t>{in.received, in.filed, in.duplicate, in.refused};
  };
  bind({0x65});
  tick();
  ASSERT_TRUE(Demux::deliver(0x4E, pfSection(0x65, 0, 1, 2, "show")));
  ASSERT_TRUE(Demux::deliver(0x4E, pfSection(0x65, 0, 1, 2, "show")));
  ASSERT_TRUE(Demux::deliver(0x4E, zeroCrc(pfSection(0x65, 1, 1, 2, "next"))));
  ASSERT_TRUE(Demux::deliver(0x4E, pfSection(0x65, 1, 1, 2, "next")));
  EXPECT_EQ(counts(), (std::vector<uint64_t>{4, 2, 1, 1}));
  // Two sections in one delivery count as two.
  const Bytes both = pfSection(0x65, 0, 1, 2, "show") + pfSection(0x65, 1, 1, 3, "later");
  ASSERT_TRUE(Demux::deliver(0x4E, both));
  EXPECT_EQ(counts(), (std::vector<uint64_t>{6, 3, 2, 1}));
  DvbEitHandle_reset(handle_, 0);
  handle_->flags &= ~1u;
  bindSchedule(true, 2);
  tick();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(Demux::deliver(0x50, scheduleSection(0x65, 0)));
  ASSERT_TRUE(Demux::deliver(0x50, scheduleSection(0x66, 0)));
  ASSERT_TRUE(Demux::deliver(0x50, scheduleSection(0x65, 8)));
  EXPECT_EQ(counts(), (std::vector<uint64_t>{10, 6, 3, 1}));
}

TEST_F(EitScheduleTest, EdgeCasesOfTheTablesThroughTheFilterTable) {
  auto pfRecord = [this](uint16_t sid) -> const EitPFSectionRecord * {
    for (int i = 0; i < pf().pf_count; ++i)
      if (pf().pf_records[i].service_id == sid) return &pf().pf_records[i];
    return nullptr;
  };
  // Both sections of service 0x65 delivered and the table ready and told.
  auto pfReady = [this] {
    bind({0x65});
    tick();
    for (uint8_t n : {0, 1}) ASSERT_TRUE(Demux::deliver(0x4E, pfSection(0x65, n, 1, 2, "show")));
    sdk_testClock_advance(1001);
    tick();
    ASSERT_TRUE(pf().flags & EIT_TABLE_READY);
    ASSERT_TRUE(handle_->status & EIT_HANDLE_PF_NOTIFIED);
  };
  // Sections `numbers` of table `table` of both services, each through its filter.
  auto deliverSchedule = [](uint8_t table, uint16_t tsid, std::vector<uint8_t> numbers) {
    for (uint16_t sid : {0x65, 0x66})
      for (uint8_t n : numbers) ASSERT_TRUE(Demux::deliver(table, scheduleSection(sid, n, table, tsid)));
  };
  // A schedule table of mask bit `mask` is still filtering `window` - 1 ms after its first
  // section and finished, filter removed and not by time-out, at `window`.
  auto completesAfter = [&](uint8_t table, uint8_t mask, uint16_t tsid, int64_t window) {
    bindSchedule(table == 0x50, mask);
    tick();
    DvbEitTableHandle &t = handle_->tables[table == 0x50 ? 2 : 3];
    sdk_testClock_advance(500);  // the window runs from the first section, not from the filter
    deliverSchedule(table, tsid, {0, 8});
    sdk_testClock_advance(window - 1);
    deliverSchedule(table, tsid, {0});
    EXPECT_NE(Demux::find(table), nullptr);
    EXPECT_NE(t.state, EIT_TABLE_FINISHED);
    sdk_testClock_advance(1);
    ASSERT_TRUE(Demux::deliver(table, scheduleSection(0x65, 0, table, tsid)));
    EXPECT_EQ(Demux::find(table), nullptr);
    EXPECT_EQ(t.state, EIT_TABLE_FINISHED);
    EXPECT_TRUE(t.flags & EIT_TABLE_READY);
    EXPECT_FALSE(t.flags & EIT_TABLE_TIMED_OUT);
    if (table == 0x50) {
      EXPECT_TRUE(handle_->eit_ts->flags & EIT_TS_FLAG_SCHEDULE_READY);
    }
  };
  struct Row {
    const char *what;
    std::function<void()> run;
  } rows[] = {
      {"a repeated P/F section changes nothing",
       [&] {
         pfReady();
         DvbEitService *s = DvbEitTS_findService(handle_->eit_ts, kOnid, kTsid, 0x65);
         ASSERT_NE(s, nullptr);
         const EPGEvent *present = s->pf_events[0];
         const uint64_t next = pf().next_time;
         const uint32_t status = handle_->status;
         ASSERT_TRUE(Demux::deliver(0x4E, pfSection(0x65, 0, 1, 2, "show")));
         EXPECT_TRUE(pf().flags & EIT_TABLE_READY);
         EXPECT_EQ(handle_->status, status);
         EXPECT_EQ(pf().next_time, next);
         EXPECT_EQ(s->pf_events[0], present);
       }},
      {"section 5 is kept under slot 2 and a new CRC on it alone is no version change",
       [&] {
         pfReady();
         const Bytes first = pfSection(0x65, 5, 5, 2, "a");
         ASSERT_TRUE(Demux::deliver(0x4E, first));
         const EitPFSectionRecord *r = pfRecord(0x65);
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(r->last_section, 1);  // from section 0, not from the stray section
         EXPECT_EQ(r->version[2], 2);
         EXPECT_EQ(r->crc[2], crcOf(first));
         const uint32_t status = handle_->status;
         const Bytes renamed = pfSection(0x65, 5, 5, 2, "b");
         ASSERT_NE(crcOf(renamed), crcOf(first));
         ASSERT_TRUE(Demux::deliver(0x4E, renamed));
         EXPECT_EQ(r->crc[2], crcOf(first));
         EXPECT_EQ(handle_->status, status);
         EXPECT_TRUE(pf().flags & EIT_TABLE_READY);
         // A new version under it is one.
         ASSERT_TRUE(Demux::deliver(0x4E, pfSection(0x65, 5, 5, 3, "b")));
         EXPECT_EQ(r->version[2], 3);
         EXPECT_FALSE(handle_->status & EIT_HANDLE_PF_NOTIFIED);
         EXPECT_FALSE(pf().flags & EIT_TABLE_READY);
       }},
      {"the actual schedule completes 3000 ms after its first section, not before",
       [&] { completesAfter(0x50, 2, kTsid, 3000); }},
      {"the other schedules complete 11000 ms after their first section, not before",
       [&] { completesAfter(0x60, 8, 0x0104, 11000); }},
      {"operator 7's schedule ends by its time-out with every section received",
       [&] {
         DvbEitTS *ts = bindSchedule(true, 2);
         handle_->op = 7;
         tick();
         deliverSchedule(0x50, kTsid, {0, 1, 2, 3, 4, 5, 6, 7, 8});
         EXPECT_EQ(schedule().segments.receive_segment_nums, schedule().segments.total_segment);
         sdk_testClock_advance(3000);
         deliverSchedule(0x50, kTsid, {0});
         EXPECT_EQ(schedule().state, EIT_TABLE_SCHEDULE_FILTERING);
         sdk_testClock_advance(static_cast<int64_t>(schedule().timeout));
         tick();
         EXPECT_EQ(Demux::find(0x50), nullptr);
         EXPECT_EQ(schedule().state, EIT_TABLE_FINISHED);
         EXPECT_TRUE(schedule().flags & EIT_TABLE_TIMED_OUT);
         EXPECT_FALSE(ts->flags & EIT_TS_FLAG_SCHEDULE_READY);
       }},
      {"the same schedule section twice is counted once",
       [&] {
         bindSchedule(true, 2);
         tick();
         for (int i = 0; i < 2; ++i) ASSERT_TRUE(Demux::deliver(0x50, scheduleSection(0x65, 0)));
         EXPECT_EQ(schedule().segments.receive_segment_nums, 1);
         ASSERT_TRUE(Demux::deliver(0x50, scheduleSection(0x65, 8)));
         EXPECT_EQ(schedule().segments.receive_segment_nums, 2);
         EXPECT_EQ(schedule().state, EIT_TABLE_SCHEDULE_FILTERING);
       }},
      {"a schedule filter refused by the cap of EIT filters is added a second later",
       [&] {
         const std::vector<int> others = takeEitFilters(0x4E);
         ASSERT_EQ(others.size(), 4u);
         bindSchedule(true, 2);
         tick();
         EXPECT_EQ(schedule().filter_index, 0);
         DvbSiManager_removeFilter(si_, others[0]);
         sdk_testClock_advance(1000);
         tick();
         EXPECT_EQ(schedule().filter_index, 0);
         sdk_testClock_advance(1);
         tick();
         EXPECT_GT(schedule().filter_index, 0);
         EXPECT_EQ(schedule().state, EIT_TABLE_SCHEDULE_FILTERING);
         for (int i = 1; i < 4; ++i) DvbSiManager_removeFilter(si_, others[i]);
         ASSERT_TRUE(Demux::deliver(0x50, scheduleSection(0x65, 0)));
         EXPECT_EQ(schedule().segments.receive_segment_nums, 1);
       }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    row.run();
    DvbEitHandle_reset(handle_, 0);
    handle_->flags &= ~1u;
    handle_->op = 0;
    EXPECT_TRUE(Demux::live.empty());
  }
}

}  // namespace
}  // namespace epgtest
