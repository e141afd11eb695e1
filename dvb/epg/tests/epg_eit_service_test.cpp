// The EIT service's properties and its walks over the day slots, on real service records whose
// slots a small helper fills the way the event lists lay them out (blocks of 8 records).
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "dvbcore_test_env.h"
#include "epg_eit.h"
#include "epg_store_fixture.h"
#include "sdk_memj.h"
#include "sdk_module.h"

namespace {

using epgtest::g_utc;
using epgtest::g_zone;

uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

class EitServiceTest : public epgtest::EpgTest {
 protected:
  void SetUp() override {
    EpgTest::SetUp();
    std::tm tm{};
    tm.tm_year = 126, tm.tm_mon = 11, tm.tm_mday = 30, tm.tm_hour = 12;  // 2026-12-30, day 363
    g_utc = timegm(&tm);
    ts_ = DvbEitTS_new(nullptr, nullptr);
    s_ = DvbEitTS_addService(ts_, 1, 2, 3, 1);
  }
  void TearDown() override {
    DvbEitTS_delete(ts_);
    EpgTest::TearDown();
  }
  // Fills slot k with events of (year, yday) starting at the given UTC hours, 30 minutes each,
  // with ids base, base + 1...
  void fill(int k, int year, int yday, std::vector<int> hours, uint16_t base) {
    DvbEitDaySlot &slot = s_->day_slots[k];
    ASSERT_LE(hours.size(), 8u);
    auto *block = static_cast<EPGEvent *>(dvbcore_event_calloc(8, sizeof(EPGEvent), __FILE__, __LINE__));
    slot.blocks = static_cast<EPGEvent **>(dvbcore_event_calloc(1, sizeof(EPGEvent *), __FILE__, __LINE__));
    slot.events = static_cast<EPGEvent **>(dvbcore_event_calloc(16, sizeof(EPGEvent *), __FILE__, __LINE__));
    slot.blocks[0] = block;
    slot.block_count = 1, slot.block_capacity = 8, slot.pointer_capacity = 16;
    slot.year = static_cast<uint16_t>(year), slot.yday = static_cast<uint16_t>(yday);
    for (size_t i = 0; i < hours.size(); ++i) {
      EPGEvent *e = &block[i];
      EPGEvent_clean(e);
      e->event_id = static_cast<uint16_t>(base + i), e->table_id = 0x50;
      std::tm date{};
      date.tm_year = year - 1900, date.tm_mday = 1 + yday;
      const time_t at = timegm(&date);
      const std::tm *d = std::gmtime(&at);
      e->start_year = static_cast<uint8_t>(d->tm_year), e->start_month = static_cast<uint8_t>(d->tm_mon + 1);
      e->start_day = static_cast<uint8_t>(d->tm_mday);
      e->start_hour = bcd(hours[i]), e->duration = 0x003000;
      slot.events[i] = e;
    }
    slot.event_count = static_cast<uint16_t>(hours.size());
    s_->schedule_count += slot.event_count;
  }
  uintptr_t ask(int property, uintptr_t in = 0) {
    uintptr_t io = in;
    EXPECT_EQ(DvbEitService_getProperty(s_, property, &io), 1) << property;
    return io;
  }
  int32_t count(int property) { return static_cast<int32_t>(ask(property)); }
  uint16_t idAt(int property, int index) {
    auto *e = reinterpret_cast<EPGEvent *>(ask(property, static_cast<uintptr_t>(static_cast<uint32_t>(index))));
    return e ? e->event_id : 0;
  }
  DvbEitTS *ts_ = nullptr;
  DvbEitService *s_ = nullptr;
};

TEST_F(EitServiceTest, RecordPropertiesReadAndWriteTheirFields) {
  EXPECT_EQ(DvbEitService_setProperty(s_, 1, 1, 0), 1);
  EXPECT_EQ(DvbEitService_setProperty(s_, 3, 0x105, 0), 1);
  EXPECT_EQ(DvbEitService_setProperty(s_, 4, 7, 0), 1);
  s_->flags |= EIT_SERVICE_FLAG_SDT;
  struct Case {
    int property;
    int32_t expected;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {4, 1}, {6, 0}, {12, 0}};
  for (const Case &c : cases) EXPECT_EQ(count(c.property), c.expected) << c.property;
  EXPECT_EQ(s_->flags, EIT_SERVICE_FLAG_SDT | EIT_SERVICE_FLAG_PARSING | EIT_SERVICE_FLAG_HAS_EIT);
  uint8_t type[8] = {0, 0xAA, 0xAA};
  EXPECT_EQ(DvbEitService_getProperty(s_, 3, type), 1);
  EXPECT_EQ(type[0], 5);
  EXPECT_EQ(type[1], 0xAA);  // one byte only
  uint16_t ids[4] = {};
  EXPECT_EQ(DvbEitService_getProperty(s_, 2, ids), 1);
  EXPECT_EQ(ids[0], 1); EXPECT_EQ(ids[1], 2); EXPECT_EQ(ids[2], 3);
  EXPECT_EQ(reinterpret_cast<DvbEitTS *>(ask(21)), ts_);
  EXPECT_EQ(ask(22), 0u);
  DvbEitService_setProperty(s_, 1, 0, 0);
  EXPECT_EQ(count(1), 0);

  // Time-shifted lists: each is its count and its events, known by the reference ids of its
  // first event.
  EPGEvent shifted[3]{};
  for (EPGEvent &e : shifted) EPGEvent_clean(&e);
  shifted[0].reference_service_id = 7, shifted[0].reference_event_id = 0x70;
  shifted[1].reference_service_id = 7, shifted[1].reference_event_id = 0x71;
  shifted[2] = shifted[0];
  EPGEvent *events[2] = {&shifted[0], &shifted[1]};
  EPGEvent *second[1] = {&shifted[1]};
  EPGEvent *again[1] = {&shifted[2]};
  EXPECT_EQ(DvbEitService_setProperty(s_, 5, reinterpret_cast<uintptr_t>(events), 2), 1);
  EXPECT_EQ(DvbEitService_setProperty(s_, 5, reinterpret_cast<uintptr_t>(second), 1), 1);
  EXPECT_EQ(count(6), 2);
  auto **lists = reinterpret_cast<void **>(ask(5));
  EXPECT_EQ(*static_cast<int32_t *>(lists[1]), 1);
  EXPECT_EQ(*reinterpret_cast<EPGEvent **>(static_cast<char *>(lists[0]) + 8 + sizeof(EPGEvent *)), events[1]);
  EXPECT_EQ(DvbEitService_setProperty(s_, 5, reinterpret_cast<uintptr_t>(again), 1), 1);  // already held
  EXPECT_EQ(DvbEitService_setProperty(s_, 5, 0, 3), 1);  // nothing to add
  EXPECT_EQ(DvbEitService_setProperty(s_, 5, reinterpret_cast<uintptr_t>(events), 0), 1);
  EXPECT_EQ(count(6), 2);

  for (int id : {19, 20, 23}) {
    sdktest::Capture::clear();
    EXPECT_EQ(ask(id, 42), 42u);
    EXPECT_TRUE(logged("[DVBCORE][EPG][DvbEitService_getProperty] name = " + std::to_string(id) + " is unknown!!!\n"));
  }
  for (int id : {0, 2, 7, 12}) {
    sdktest::Capture::clear();
    EXPECT_EQ(DvbEitService_setProperty(s_, id, 1, 0), 1);
    EXPECT_TRUE(logged("[DVBCORE][EPG][DvbEitService_setProperty] name = " + std::to_string(id) + " is unknown!!!\n"));
  }
  uintptr_t io = 0;
  EXPECT_EQ(DvbEitService_getProperty(nullptr, 12, &io), 0);
  EXPECT_TRUE(logged("[DVBCORE][EPG][DvbEitService_getProperty]serious error!!! eit service is NULL!\n"));
  EXPECT_EQ(DvbEitService_setProperty(nullptr, 1, 1, 0), 0);
  EXPECT_TRUE(logged("[DVBCORE][EPG][DvbEitService_setProperty]serious error!!! eit service is NULL!\n"));
}

TEST_F(EitServiceTest, PresentFollowingEntriesAndEventsById) {
  EPGEvent pf[2]{};
  EPGEvent_clean(&pf[0]);
  pf[0].event_id = 0x500;
  s_->pf_events = static_cast<EPGEvent **>(dvbcore_event_calloc(2, sizeof(EPGEvent *), __FILE__, __LINE__));
  s_->pf_events[0] = &pf[0];
  s_->pf_count = 1, s_->pf_capacity = 2;
  fill(4, 2026, 363, {10, 11}, 0x600);
  EXPECT_EQ(count(12), 1);
  EXPECT_EQ(idAt(13, 0), 0x500);
  EXPECT_EQ(idAt(13, 1), 0);
  EXPECT_EQ(idAt(11, 1), 0);  // entry 1 read, and empty
  s_->pf_events[1] = &pf[1];
  pf[1].event_id = 0x501;
  EXPECT_EQ(idAt(11, 1), 0x501);
  EXPECT_EQ(idAt(13, 1), 0);
  EXPECT_EQ(idAt(11, 2), 0);
  EXPECT_EQ(idAt(11, -1), 0);
  // With room for one entry only, there is no following entry to read.
  s_->pf_capacity = 1;
  EXPECT_EQ(idAt(11, 1), 0);

  EXPECT_EQ(idAt(7, 0x500), 0x500);
  EXPECT_EQ(idAt(7, 0x601), 0x601);
  sdktest::Capture::clear();
  EXPECT_EQ(idAt(7, 0x777), 0);
  EXPECT_TRUE(logged("event_id = 0x777 not found"));
  sdktest::Capture::clear();
  pf[0].event_id = 0xFFFF;
  EXPECT_EQ(ask(7, 0xFFFF), 0u);
  EXPECT_FALSE(logged("not found"));
  s_->pf_count = s_->pf_capacity = 0;  // the entries are this test's
  dvbcore_event_free(s_->pf_events, __FILE__, __LINE__);
  s_->pf_events = nullptr;
}

TEST_F(EitServiceTest, DateRangesIndexesAcrossDaysAndTheEarliestSlot) {
  // 2026-12-30 (day 363), 12-31 and 2027-01-01 in their slots; the slot of 2027-01-02 still
  // holds 2026-12-18, fifteen days earlier.
  const int s363 = DvbEit_slotOfDay(2026, 363), s364 = DvbEit_slotOfDay(2026, 364), s0 = DvbEit_slotOfDay(2027, 0);
  const int stale = DvbEit_slotOfDay(2027, 1);
  ASSERT_EQ(stale, DvbEit_slotOfDay(2026, 351));
  fill(s363, 2026, 363, {8, 9}, 0x100);
  fill(s364, 2026, 364, {1, 2, 3}, 0x200);
  fill(s0, 2027, 0, {5}, 0x300);
  fill(stale, 2026, 351, {6}, 0x400);
  int first = -1;
  struct Range {
    int year, yday, days, expected, firstSlot;
  };
  const Range ranges[] = {
      {2026, 363, 1, 2, s363}, {2026, 363, 3, 6, s363}, {2026, 364, 2, 4, s364}, {2026, 363, 20, 6, s363},
      {2026, 351, 20, 7, stale}, {2027, 5, 3, 0, 0},    {2026, -1, 3, 0, 0},     {2026, 363, 0, 0, 0},
  };
  for (const Range &r : ranges) {
    EXPECT_EQ(DvbEitService_findEventByDate(s_, r.year, r.yday, r.days, &first), r.expected) << r.yday << "+" << r.days;
    EXPECT_EQ(first, r.firstSlot) << r.yday << "+" << r.days;
  }
  setStartDate("2026/12/31");  // day 364
  setDays(2);
  EXPECT_EQ(count(8), 4);
  EXPECT_EQ(s_->range_first_slot, s364);
  EXPECT_EQ(idAt(9, 0), 0x200);
  EXPECT_EQ(idAt(9, 3), 0x300);
  EXPECT_EQ(idAt(9, 4), 0);  // at the count

  // The index walks on from the start slot and skips the days before it; it never comes back
  // to the start slot.
  EXPECT_EQ(DvbEitService_getEventByDay(s_, 1, s363)->event_id, 0x101);
  EXPECT_EQ(DvbEitService_getEventByDay(s_, 2, s363)->event_id, 0x200);
  EXPECT_EQ(DvbEitService_getEventByDay(s_, 5, s363)->event_id, 0x300);
  EXPECT_EQ(DvbEitService_getEventByDay(s_, 6, s363), nullptr);
  EXPECT_EQ(DvbEitService_getEventByDay(s_, 0, 15), nullptr);
  EXPECT_EQ(DvbEitService_getEventByDay(s_, -1, s363), nullptr);
  // The stale day starts earliest; the slot after it holds an earlier (empty) date, so the
  // walk from it goes backwards.
  EXPECT_EQ(DvbEitService_getEarliestSlot(s_), stale);
  EXPECT_EQ(count(14), 7);
  EXPECT_EQ(s_->range_first_slot, stale);
  EXPECT_EQ(idAt(15, 0), 0x400);
  EXPECT_EQ(idAt(15, 1), 0x300);
  EXPECT_EQ(idAt(15, 7), 0);
}

TEST_F(EitServiceTest, TheTimeWindowCountsWhatIsOnAirAtItsStartAndWhatStartsInsideIt) {
  // Today is 2026-12-30 (day 363) at +1: events at 07:00, 08:00, 09:00 and 11:00 local.
  g_zone = 3600;
  fill(3, 2026, 363, {6, 7, 8, 10}, 0x100);
  fill(4, 2026, 364, {6}, 0x200);
  struct Case {
    int day, from, to, expected;
    uint16_t first;
  };
  const Case cases[] = {
      {0, 8 * 60 + 10, 9 * 60 + 30, 2, 0x101},  // 08:00-08:30 is on air, 09:00 starts inside
      {0, 8 * 60 + 10, 9 * 60, 1, 0x101},       // 09:00 starts at the window's end: not in it
      {0, 8 * 60 + 30, 9 * 60 + 30, 1, 0x102},  // 08:00 ended exactly at the window's start
      {0, 8 * 60 + 30, 24 * 60, 2, 0x102},
      {0, 12 * 60, 13 * 60, 0, 0},
      {0, 9 * 60, 9 * 60, 1, 0x102},  // an empty window keeps only the event on air
      {1, 0, 24 * 60, 1, 0x200},
  };
  int32_t window[3];
  for (const Case &c : cases) {
    window[0] = c.day, window[1] = c.from, window[2] = c.to;
    EXPECT_EQ(DvbEitService_getProperty(s_, 16, window), 1);
    EXPECT_EQ(window[0], c.expected) << c.from;
    EXPECT_EQ(idAt(17, 0), c.first) << c.from;
    EXPECT_EQ(idAt(17, c.expected), 0) << c.from;
  }
  // Without a transport stream the window is empty.
  s_->eit_ts = nullptr;
  window[0] = 0, window[1] = 0, window[2] = 24 * 60;
  DvbEitService_getProperty(s_, 16, window);
  EXPECT_EQ(window[0], 0);
  s_->eit_ts = ts_;
}

}  // namespace
