// NVOD over the real SI manager, NIT and SDT managers and the real store: an NVOD reference
// service lists its time-shifted services in the SDT, the events are filed through the EIT
// lists, and the store joins time-shifted events to their reference events.
#include <gtest/gtest.h>

#include <vector>

#include "dvbc_epg_support.h"
#include "epg_nit_store_fixture.h"
#include "sdk_test_clock.h"
#include "sdk_time.h"

namespace {

using dvbtest::Bytes;
using dvbtest::concat;
using dvbtest::descriptor;
using dvbtest::Svc;
using dvbtest::u16b;
using epgtest::g_utc;
using epgtest::utc;

using epgtest::g_store;

class EpgNvodTest : public epgtest::NitStoreTest {
 protected:
  void SetUp() override {
    NitStoreTest::SetUp();
    if (HasFatalFailure()) return;
    g_utc = utc(2026, 12, 30, 12, 0);
    known(0x3000, 0x101, 0x02590000);
    // The reference service 0x10 lists the time-shifted services 0x11 and 0x12.
    const Bytes refs = descriptor(0x4B, concat({u16b(0x101), u16b(0x3000), u16b(0x11), u16b(0x101), u16b(0x3000),
                                               u16b(0x12)}));
    auto svc = [](uint16_t sid, uint8_t type, const Bytes &extra) {
      return Svc{sid, concat({dvbtest::serviceDescriptor(type, dvbtest::text("p"), dvbtest::text("n")), extra})};
    };
    const Bytes sdt = dvbtest::sdtSection(0x42, 0x101, 0x3000, 1, 0, 0,
                                          {svc(0x10, 4, refs), svc(0x11, 5, {}), svc(0x12, 5, {}), svc(0x20, 1, {})});
    ASSERT_GT(DvbSdtManager_parse(DvbTSManager_getSdt(nit_->listStreams[0]), sdt.data(), static_cast<int>(sdt.size())),
              0);
    makeStore();
    ASSERT_EQ(g_store->eit_ts_count, 1);
    ts_ = g_store->eit_ts_list[0];
    ASSERT_EQ(ts_->service_count, 4);
    reference_ = DvbEitTS_findService(ts_, 0xFFFF, 0xFFFF, 0x10);
    shifted1_ = DvbEitTS_findService(ts_, 0xFFFF, 0xFFFF, 0x11);
    shifted2_ = DvbEitTS_findService(ts_, 0xFFFF, 0xFFFF, 0x12);
    ASSERT_TRUE(reference_ && shifted1_ && shifted2_);
    ASSERT_EQ(reference_->service_type, 4);
    refSdt_ = DvbSiManager_getService(si_, 0x3000, 0x101, 0x10, 0);
    ASSERT_NE(refSdt_, nullptr);
    // The reference event, present on the reference service, with a name.
    refEvent_ = file(reference_, 0, 0x500, startAt(12, 0), 0xFFFF, 0xFFFF);
    refEvent_->name[0] = dvbcore_event_strdup("the film", __FILE__, __LINE__);
    refEvent_->language[0] = EPG_LANGUAGE_CHI;
    DvbEitData_setProperty(nullptr, EIT_DATA_PROP_SEARCH_STATUS, 6);  // a mode is active
  }
  static SdkTm startAt(int hour, int minute) {
    SdkTm tm{};
    tm.tm_year = 126, tm.tm_mon = 11, tm.tm_mday = 30, tm.tm_hour = hour, tm.tm_min = minute;
    return tm;
  }
  // An event filed as the section parser would: tableFlags 1 schedule, 0 present/following.
  static EPGEvent *file(DvbEitService *s, int tableFlags, uint16_t id, const SdkTm &start, uint16_t refService,
                        uint16_t refEvent) {
    int status = 0;
    EPGEvent *e = DvbEitService_obtainEpgEvent(s, &start, id, 0, tableFlags, &status);
    e->event_id = id, e->table_id = tableFlags ? 0x50 : 0x4E, e->duration = 0x010000;
    e->original_network_id = s->original_network_id, e->transport_stream_id = s->transport_stream_id;
    e->service_id = s->service_id;
    e->reference_service_id = refService, e->reference_event_id = refEvent;
    return e;
  }
  DvbEitTS *ts_ = nullptr;
  DvbEitService *reference_ = nullptr, *shifted1_ = nullptr, *shifted2_ = nullptr;
  SDTService *refSdt_ = nullptr;
  EPGEvent *refEvent_ = nullptr;
};

TEST_F(EpgNvodTest, AReferenceEventHasTimeShiftedEventsWhileOneHasNotEnded) {
  // 0x11: one showing that ended at 11:00; 0x12: no schedule, a present showing at 13:00.
  file(shifted1_, 1, 0x601, startAt(10, 0), 0x10, 0x500);
  EPGEvent *later = file(shifted2_, 0, 0x602, startAt(13, 0), 0x10, 0x500);
  struct Case {
    int checkPlay;
    bool withLater;
    int expected;
  };
  const Case cases[] = {
      {0, true, 1},   // the ended showing counts without the play check
      {1, true, 1},   // skipped with it; the P/F list of 0x12 is searched next
      {1, false, 0},  // nothing left that has not ended
      {0, false, 1},
  };
  for (const Case &c : cases) {
    later->reference_event_id = c.withLater ? 0x500 : 0x501;
    EXPECT_EQ(DvbEitService_hasShiftedEvents(refSdt_, refEvent_, c.checkPlay), c.expected)
        << c.checkPlay << " " << c.withLater;
  }
  EXPECT_EQ(DvbEitService_hasShiftedEvents(nullptr, refEvent_, 0), 0);
  // Nothing while the EPG is stopped.
  later->reference_event_id = 0x500;
  DvbEitData_setProperty(nullptr, EIT_DATA_PROP_SEARCH_STATUS, EIT_SEARCH_STATUS_STOPPED);
  EXPECT_EQ(DvbEitService_hasShiftedEvents(refSdt_, refEvent_, 0), 0);
  EXPECT_TRUE(logged("[DVBCORE][EPG][NVOD] EPG has been stopped!!! can't get any eit data!!!\n"));
}

TEST_F(EpgNvodTest, TimeShiftedEventsReadTheirReferenceEventThroughTheStore) {
  EPGEvent *showing = file(shifted1_, 1, 0x601, startAt(14, 0), 0x10, 0x500);
  const char *name = nullptr;
  EXPECT_EQ(EPGEvent_getProperty(showing, EPG_EVENT_PROP_NAME, &name), 0);
  EXPECT_STREQ(name, "the film");
  int32_t v = 0;
  EPGEvent_getProperty(showing, EPG_EVENT_PROP_ID, &v);
  EXPECT_EQ(v, 0x601);
  EPGEvent_getProperty(showing, EPG_EVENT_PROP_REFERENCE_SERVICE, &v);
  EXPECT_EQ(v, 0x10);
  EPGEvent_getProperty(showing, EPG_EVENT_PROP_REFERENCE_EVENT, &v);
  EXPECT_EQ(v, 0x500);
  // A reference service the store does not know: the event reads as itself.
  EPGEvent *orphan = file(shifted1_, 1, 0x602, startAt(15, 0), 0x99, 0x500);
  orphan->name[0] = dvbcore_event_strdup("orphan", __FILE__, __LINE__);
  orphan->language[0] = EPG_LANGUAGE_CHI;
  EXPECT_EQ(EPGEvent_getProperty(orphan, EPG_EVENT_PROP_NAME, &name), 0);
  EXPECT_STREQ(name, "orphan");
  EXPECT_TRUE(logged("[DVBCORE][EPG][TimeShiftedEvent] (ref_event_id=0x500) no service found for 0x3000/0x101/0x99!\n"));

  // The reference event by id: P/F first, then the slots; a miss is asserted.
  EPGEvent *scheduled = file(reference_, 1, 0x510, startAt(16, 0), 0xFFFF, 0xFFFF);
  EXPECT_EQ(DvbEitService_findReferenceEvent(reference_, 0x500), refEvent_);
  EXPECT_EQ(DvbEitService_findReferenceEvent(reference_, 0x510), scheduled);
  EXPECT_EQ(DvbEitService_findReferenceEvent(reference_, 0x777), nullptr);
  EXPECT_TRUE(logged("[DVBCORE][EPG][SERVICE] NVOD_REF(0x3000/0x101/0x10) no event found for event_id=0x777\n"));
}

// The DVB core's NVOD lookups read the real store through the EPG seam, whose EIT service
// properties answer 1: the copies of the reference event on the time-shifted services are
// found, listed by start, and stored as the reference service's time-shift list.
TEST_F(EpgNvodTest, TheCoresNvodLookupsFindTheCopiesInTheStore) {
  EPGEvent *later = file(shifted1_, 1, 0x601, startAt(14, 0), 0x10, 0x500);
  EPGEvent *earlier = file(shifted2_, 1, 0x602, startAt(13, 0), 0x10, 0x500);
  file(shifted2_, 1, 0x603, startAt(15, 0), 0x10, 0x777);  // a copy of another programme
  EXPECT_EQ(DVBNVOD_findShiftedEvent(si_, 0, refSdt_, 0x10, 0x500), later);
  EXPECT_EQ(DVBNVOD_findShiftedEvent(si_, 0, refSdt_, 0x10, 0x999), nullptr);
  EXPECT_EQ(DVBNVOD_hasShiftedEvent(si_, nullptr, refSdt_, 0x10, 0x500), 1);
  EPGEvent *events[DVBNVOD_SHIFTED_MAX] = {};
  SDTService *services[DVBNVOD_SHIFTED_MAX] = {};
  int count = -1;
  EXPECT_EQ(DVBNVOD_collectShiftedEvents(si_, refSdt_, refEvent_, events, services, &count, 2), 2);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(events[0], earlier);
  EXPECT_EQ(events[1], later);
  EXPECT_EQ(services[0], DvbSiManager_getService(si_, 0x3000, 0x101, 0x12, 0));
  EXPECT_EQ(reference_->shift_list_count, 1);
}

TEST_F(EpgNvodTest, TheStoreFindsNvodServicesAmongTheNitsTransportStreams) {
  int32_t v = 0;
  EXPECT_EQ(DvbEitData_getProperty(nullptr, EIT_DATA_PROPERTY_NVOD_PRESENT, &v), 1);
  EXPECT_EQ(v, 1);
  DvbEitData_setProperty(nullptr, EIT_DATA_PROPERTY_NVOD_PRESENT, 0);
  EXPECT_EQ(DvbEitData_findNvodInNit(g_store), 1);
}

TEST_F(EpgNvodTest, TheScanFindsNvodTransportStreamsAndWhetherTheirPresentFollowingIsComplete) {
  int ready = 0, incomplete = 0;
  EXPECT_EQ(DvbEitTS_scanNvodServices(ts_, 0, &ready, &incomplete), 1);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(incomplete, 0);
  EXPECT_EQ(ts_->searched_mask, 1);
  EXPECT_EQ(g_store->nvod_count, 1);
  EXPECT_TRUE(ts_->flags & EIT_TS_FLAG_NVOD_FOUND);
  // A second reference service without P/F makes the stream incomplete.
  DvbEitService *other = DvbEitTS_addService(ts_, 0x3000, 0x101, 0x30, 1);
  other->service_type = 4;
  ts_->flags |= EIT_TS_FLAG_PF_READY;
  EXPECT_EQ(DvbEitTS_scanNvodServices(ts_, 1, &ready, &incomplete), 1);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(incomplete, 1);
  EXPECT_EQ(ts_->searched_mask, 0);
  EXPECT_FALSE(ts_->flags & EIT_TS_FLAG_PF_READY);
  EXPECT_EQ(g_store->nvod_count, 1);  // kept as it was
  // Operator 3 does not count reference services of type 4 and keeps the events.
  setOperator(3);
  EXPECT_EQ(DvbEitTS_scanNvodServices(ts_, 0, &ready, &incomplete), 0);
  EXPECT_EQ(reference_->pf_count, 1);
  // Other operators reset a stream without NVOD services.
  setOperator(0);
  reference_->service_type = 1, other->service_type = 1;
  EXPECT_EQ(DvbEitTS_scanNvodServices(ts_, 0, &ready, &incomplete), 0);
  EXPECT_EQ(reference_->pf_count, 0);
}

// Entering the NVOD mode 29 minutes after its present/following data was complete keeps that
// data at 12:00 (status 2, ready at once) but takes it as expired at 23:55, when three minutes
// is the limit (status 1, the stream's events reset).
TEST_F(EpgNvodTest, NvodModeKeepsHalfAnHourOldDataButNotAroundMidnight) {
  sdk_testClock_hold(1);
  sdk_testClock_advance(3600 * 1000);  // the wall clock moves with it: one hour on
  struct Case {
    const char *what;
    int hour, minute;  // before the hour's advance
    bool expired;
  } cases[] = {{"at 12:00", 11, 0, false}, {"at 23:55", 22, 55, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_utc = utc(2026, 12, 30, c.hour, c.minute);
    g_store->nvod_pf_ready_time = static_cast<uint64_t>(sdk_time_getMs()) - 29 * 60 * 1000;
    sdktest::Capture::clear();
    EXPECT_EQ(DvbEitData_enterMode(g_store, 0, EIT_MODE_NVOD), 1);
    EXPECT_EQ(g_store->search_status, c.expired ? 1 : 2);
    EXPECT_EQ(reference_->pf_count, c.expired ? 0 : 1);
    EXPECT_EQ(logged("[DVBCORE][EPG][NVOD] eit data expired!!!\n"), c.expired);
    EXPECT_EQ(g_store->search_action, 0);
    EXPECT_EQ(g_store->nvod_count, 1);  // the stream joined the NVOD list once
  }
  DvbEitData_exitMode(g_store);
  dvbcore_setModuleMode(0);
  sdk_testClock_hold(0);
}

// Mode 8 entered ten minutes after its present/following data was complete, at 15:00: the
// first step reports the P/F data ready, and with the schedules complete as well the walk ends
// at once with the schedules ready, no record acquired and no tune started. At 23:55 the data
// is expired: the walk starts over, acquiring the record's present/following tables.
TEST_F(EpgNvodTest, NvodWalkReportsCompleteDataAndStartsOverWhenExpired) {
  sdk_testClock_hold(1);
  sdk_testClock_advance(3600 * 1000);
  file(reference_, 1, 0x501, startAt(16, 0), 0xFFFF, 0xFFFF);
  struct Case {
    const char *what;
    int hour, minute;  // before the hour's advance
    int statusEntered;
    bool expired;
  } cases[] = {{"at 15:00", 14, 0, 2, false}, {"at 23:55", 22, 55, 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_utc = utc(2026, 12, 30, c.hour, c.minute);
    ts_->ready_tag = 1;
    ts_->searched_mask = 0;
    const uint64_t before = static_cast<uint64_t>(sdk_time_getMs()) - 10 * 60 * 1000;
    g_store->nvod_pf_ready_time = before;
    dvbtest::sent().clear();
    sdktest::Capture::clear();
    ASSERT_EQ(DvbEitData_enterMode(g_store, 0, EIT_MODE_NVOD), 1);
    EXPECT_EQ(g_store->search_status, c.statusEntered);
    EXPECT_EQ(reference_->pf_count, c.expired ? 0 : 1);
    DvbEitTS *first = DvbEitData_nextSearchStep(g_store);
    EXPECT_EQ(sentCount(1053), c.expired ? 0 : 1);
    if (!c.expired) {
      EXPECT_GE(g_store->nvod_pf_ready_time, before + 10 * 60 * 1000);
      EXPECT_EQ(first, nullptr);
      EXPECT_TRUE(logged("[DVBCORE][EPG][NVOD] all pf ready!!! status1\n"));
      EXPECT_TRUE(logged("[DVBCORE][EPG][NVOD] all schedule ready!!! status2\n"));
      EXPECT_EQ(sentCount(1072), 1);
      EXPECT_EQ(g_store->search_action, -1);
      EXPECT_EQ(g_store->search_status, 3);
    } else {
      // The reset left the present/following tables empty: the record is acquired for them.
      EXPECT_EQ(g_store->nvod_pf_ready_time, before);
      EXPECT_EQ(sentCount(1072), 0);
      EXPECT_EQ(ts_->searched_mask, 1);
      EXPECT_EQ(g_store->search_status, 1);
    }
  }
  DvbEitData_exitMode(g_store);
  dvbcore_setModuleMode(0);
  sdk_testClock_hold(0);
}

// The walk's choice of a listed record: one already searched is passed over; one not ready is
// taken; one marked ready whose first service holds no events of the kind is taken again with
// its ready marks cleared; a ready one with events is passed over.
TEST_F(EpgNvodTest, NvodWalkTakesRecordsNotReadyOrReadyWithoutEvents) {
  ASSERT_EQ(DvbEitData_addNvodTS(g_store, ts_), 1);
  DvbEitService *first = ts_->services[0];
  ASSERT_NE(first, nullptr);
  struct Case {
    const char *what;
    int status;
    uint8_t searched;
    bool ready, events;
    bool taken, readyAfter;
    const char *line;
  } cases[] = {
      {"P/F searched", 1, 1, false, false, false, false, "[DVBCORE][EPG][NVOD]pf has been searched!!!\n"},
      {"P/F not ready", 1, 0, false, false, true, false, nullptr},
      {"P/F ready without events", 1, 0, true, false, true, false,
       "[DVBCORE][EPG][NVOD]lb find a pf imcomplete ts. frequency = 2590000...........\n"},
      {"P/F ready with events", 1, 0, true, true, false, true, "[DVBCORE][EPG][NVOD] flag_pf_ready = 1 numPFEvents = 1\n"},
      {"schedule searched", 3, 2, true, true, false, true, "[DVBCORE][EPG][NVOD]schedule has been searched!!!\n"},
      {"schedule ready without events", 3, 0, true, false, true, false,
       "[DVBCORE][EPG][NVOD]lb find a schedules imcomplete ts. frequency = 2590000...........\n"},
      {"schedule ready with events", 3, 0, true, true, false, true, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DvbEitTS_resetEvents(ts_, 1, 0);
    if (c.events) file(first, c.status == 1 ? 0 : 1, 0x600, startAt(12, 0), 0xFFFF, 0xFFFF);
    ts_->searched_mask = c.searched;
    ts_->flags &= ~(EIT_TS_FLAG_PF_READY | EIT_TS_FLAG_SCHEDULE_READY);
    ts_->ready_tag = 0;
    if (c.ready && c.status == 1) ts_->flags |= EIT_TS_FLAG_PF_READY;
    if (c.ready && c.status == 3) ts_->ready_tag = 1, ts_->flags |= EIT_TS_FLAG_SCHEDULE_READY;
    g_store->search_status = c.status;
    sdktest::Capture::clear();
    EXPECT_EQ(DvbEitData_nextNvodTS(g_store), c.taken ? ts_ : nullptr);
    if (c.status == 1) { EXPECT_EQ((ts_->flags & EIT_TS_FLAG_PF_READY) != 0, c.ready && c.readyAfter); }
    if (c.status == 3) { EXPECT_EQ(ts_->ready_tag != 0, c.ready && c.readyAfter); }
    if (c.line) { EXPECT_TRUE(logged(c.line)); }
  }
  // While schedules are prepared the walk is the record being acquired, until it is searched.
  g_store->search_status = 4;
  g_store->current_eit_ts = ts_;
  ts_->searched_mask = 0;
  EXPECT_EQ(DvbEitData_nextNvodTS(g_store), ts_);
  ts_->searched_mask = 2;
  EXPECT_EQ(DvbEitData_nextNvodTS(g_store), nullptr);
  g_store->current_eit_ts = nullptr;
}

// What the EIT handle does once a table of an NVOD stream is ready: the last stream's
// present/following moves the walk on to the schedules of the same stream (1053) or, already
// schedule-searched, ends its request and lets the store's step go on; an earlier stream makes
// way for the next; a stream's schedule ends its request, handing on to the next stream only
// when one follows.
TEST_F(EpgNvodTest, TheHandleCarriesTheNvodWalkOnOnceATableIsReady) {
  DvbEitTS *later = DvbEitTS_new(si_, nullptr);
  ASSERT_NE(later, nullptr);
  DvbEitHandle *h = &g_store->eit_handle;
  DvbEitHandle_setTS(h, ts_, 1);
  dvbcore_setModuleMode(EIT_MODE_NVOD);
  constexpr int8_t kUntouched = 5;
  struct Case {
    const char *what;
    int status;
    bool last;
    uint8_t searched;
    int table;  // 0 present/following, 2 schedule
    bool ready;
    int statusAfter;
    uint8_t searchedAfter;
    int sent1053;
    int8_t action;
  } cases[] = {
      {"last stream's P/F", 1, true, 1, 0, true, 3, 3, 1, kUntouched},
      {"last stream's P/F, schedule searched", 1, true, 3, 0, true, 3, 3, 0, 0},
      {"earlier stream's P/F", 1, false, 1, 0, true, 1, 1, 0, 0},
      {"last stream's schedule", 3, true, 3, 2, true, 3, 3, 0, kUntouched},
      {"earlier stream's schedule", 3, false, 3, 2, true, 3, 3, 0, 0},
      {"schedule not ready", 3, false, 3, 2, false, 3, 3, 0, kUntouched},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DvbEitData_clearNvodFrequencyList(g_store);
    DvbEitData_addNvodTS(g_store, ts_);
    if (!c.last) DvbEitData_addNvodTS(g_store, later);
    ts_->searched_mask = c.searched;
    g_store->search_status = c.status;
    g_store->search_action = kUntouched;
    h->status = 0;
    for (DvbEitTableHandle &t : h->tables) t.flags &= ~(EIT_TABLE_READY | EIT_TABLE_TIMED_OUT);
    if (c.ready) h->tables[c.table].flags |= EIT_TABLE_READY;
    if (c.table == 2) h->status |= EIT_HANDLE_PF_NOTIFIED;
    dvbtest::sent().clear();
    sdktest::Capture::clear();
    DvbEitHandle_notifyReady(&h->tables[c.table], EIT_MODE_NVOD);
    EXPECT_EQ(g_store->search_status, c.statusAfter);
    EXPECT_EQ(ts_->searched_mask, c.searchedAfter);
    EXPECT_EQ(sentCount(1053), c.sent1053);
    EXPECT_EQ(logged("[DVBCORE][EPG]last nvod frequency pf search complete!!\n"), c.sent1053 == 1);
    EXPECT_EQ(g_store->search_action, c.action);
  }
  DvbEitData_clearNvodFrequencyList(g_store);
  DvbEitHandle_setTS(h, nullptr, 1);
  h->status = 0;
  dvbcore_setModuleMode(0);
  DvbEitTS_delete(later);
}

TEST_F(EpgNvodTest, NvodListKnowsItsLastRecordAndIsClearedWithItsFlag) {
  EXPECT_EQ(DvbEitData_isLastNvodTS(g_store, ts_), 0);  // empty list
  EXPECT_EQ(DvbEitData_isLastNvodTS(g_store, nullptr), 0);
  DvbEitData_addNvodTS(g_store, ts_);
  EXPECT_EQ(DvbEitData_isLastNvodTS(g_store, ts_), 1);
  int32_t v = 0;
  ASSERT_EQ(DvbEitData_getProperty(nullptr, EIT_DATA_PROPERTY_NVOD_PRESENT, &v), 1);
  ASSERT_TRUE(g_store->flags & EIT_DATA_FLAG_NVOD_PRESENT);
  sdktest::Capture::clear();
  DvbEitData_clearNvodFrequencyList(g_store);
  EXPECT_TRUE(logged("[DVBCORE][EPG]destory old NVOD frequency list!!!\n"));
  EXPECT_EQ(g_store->nvod_count, 0);
  EXPECT_EQ(g_store->nvod_list, nullptr);
  EXPECT_FALSE(g_store->flags & EIT_DATA_FLAG_NVOD_PRESENT);
  EXPECT_EQ(DvbEitData_isLastNvodTS(g_store, ts_), 0);
  // A channel search clears the store's search state, the NVOD list with it.
  DvbEitData_addNvodTS(g_store, ts_);
  ASSERT_EQ(DvbEitData_clearSearchState(g_store), 1);
  EXPECT_EQ(g_store->nvod_count, 0);
}

// The pool keeps one copy per event id and service: a second copy of the same event finds the
// first one; the kept copy owns its texts and outlives the store's own event.
TEST_F(EpgNvodTest, EventPoolKeepsOneCopyPerEventThatOutlivesTheStoresEvent) {
  EPGEvent twin = *refEvent_;
  EPGEvent *kept = DvbEitData_findSearchedEvent(g_store, refEvent_);
  ASSERT_NE(kept, nullptr);
  EXPECT_NE(kept, refEvent_);
  EXPECT_EQ(DvbEitData_findSearchedEvent(g_store, &twin), kept);
  EXPECT_EQ(g_store->event_pool_count, 1);
  ASSERT_NE(kept->name[0], nullptr);
  EXPECT_NE(kept->name[0], refEvent_->name[0]);
  EXPECT_STREQ(kept->name[0], "the film");
  twin.service_id = 0x11;  // the same id on another service is another event
  EXPECT_NE(DvbEitData_findSearchedEvent(g_store, &twin), kept);
  for (uint16_t id = 0x700; id < 0x704; ++id) {
    twin.event_id = id;
    EXPECT_NE(DvbEitData_findSearchedEvent(g_store, &twin), nullptr);
  }
  EXPECT_EQ(g_store->event_pool_count, 6);
  EXPECT_EQ(g_store->event_pool_capacity, 8);
  DvbEitTS_resetEvents(ts_, 1, 0);  // the store's event is gone, the copy stays
  EXPECT_STREQ(kept->name[0], "the film");
  EXPECT_EQ(DvbEitData_findSearchedEvent(g_store, nullptr), nullptr);
  DvbEitData_clearEventPool(g_store);
  EXPECT_EQ(g_store->event_pool_count, 0);
  EXPECT_EQ(g_store->event_pool_capacity, 8);
}

}  // namespace
