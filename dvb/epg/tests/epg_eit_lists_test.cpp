// The event lists of an EIT service over the real event pool: the local date of a start, the
// schedule slots as the section parser files into them, the present/following list of the
// tables and the one derived from today's schedule, the updates the DVB core asks for, and
// the clean-ups and resets.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "dvbc_query.h"
#include "dvbcore_mem.h"
#include "epg_eit.h"
#include "epg_store_fixture.h"
#include "sdk_memj.h"

namespace {

using epgtest::g_utc;
using epgtest::g_zone;
using epgtest::utc;

SdkTm startAt(int year, int month, int day, int hour, int minute, int second = 0) {
  SdkTm tm{};
  tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
  tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second;
  return tm;
}

// What python3's datetime says of a UTC start moved by a zone: year month day yday daynumber.
std::vector<int> pythonLocalDate(const SdkTm &t, int zone) {
  char command[512];
  std::snprintf(command, sizeof command,
                "%s -c \"import datetime as d\n"
                "x=d.datetime(%d,%d,%d,%d,%d,%d)+d.timedelta(seconds=%d)\n"
                "o=d.date(1970,1,1).toordinal()-1\n"
                "print(x.year,x.month,x.day,x.timetuple().tm_yday-1,x.toordinal()-o)\"",
                EPG_PYTHON, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, zone);
  FILE *pipe = popen(command, "r");
  std::vector<int> out(5, 0);
  if (!pipe) return out;
  if (std::fscanf(pipe, "%d %d %d %d %d", &out[0], &out[1], &out[2], &out[3], &out[4]) != 5) out.assign(5, 0);
  pclose(pipe);
  return out;
}

int recordedParses = 0;
int recordParse(DvbEitTS *, DvbEitService *, const uint16_t *) { return ++recordedParses; }

class EitListsTest : public epgtest::EpgTest {
 protected:
  void SetUp() override {
    EpgTest::SetUp();
    g_utc = utc(2026, 12, 30, 12, 0);
    ts_ = DvbEitTS_new(nullptr, nullptr);
    s_ = DvbEitTS_addService(ts_, 1, 2, 3, 1);
    s_->service_type = 1;
  }
  void TearDown() override {
    DvbEitTS_delete(ts_);
    DvbEpg_setParseService(nullptr);
    EpgTest::TearDown();
  }
  // Files a schedule event the way the section parser does: obtain the record, fill it.
  EPGEvent *file(const SdkTm &start, uint16_t id, int minutes = 30, int *status = nullptr,
                 DvbEitService *into = nullptr) {
    int st = 0;
    EPGEvent *e = DvbEitService_obtainEpgEvent(into ? into : s_, &start, id, 0, 1, &st);
    if (status) *status = st;
    if (e) fillRecord(e, id, 0x50, minutes);
    return e;
  }
  EPGEvent *pf(uint16_t id, int section, const SdkTm &start, int *status = nullptr, int minutes = 30) {
    int st = 0;
    EPGEvent *e = DvbEitService_obtainEpgEvent(s_, &start, id, section, 0, &st);
    if (status) *status = st;
    if (e) fillRecord(e, id, 0x4E, minutes);
    return e;
  }
  static void fillRecord(EPGEvent *e, uint16_t id, uint8_t table, int minutes) {
    e->event_id = id, e->table_id = table;
    e->duration = static_cast<uint32_t>((minutes / 60) / 10 << 20 | (minutes / 60) % 10 << 16 |
                                        (minutes % 60) / 10 << 12 | (minutes % 60) % 10 << 8);
    char name[16];
    std::snprintf(name, sizeof name, "event %x", id);
    EPGEvent_freeContents(e);
    e->name[0] = dvbcore_event_strdup(name, __FILE__, __LINE__);
  }
  int slotOf(int year, int month, int day) {
    SdkTm at = startAt(year, month, day, 12, 0);
    int y = 0, yd = 0;
    return DvbEitService_getDateIndex(&at, &y, nullptr, nullptr, &yd) % 15;
  }
  DvbEitTS *ts_ = nullptr;
  DvbEitService *s_ = nullptr;
};

TEST_F(EitListsTest, TheLocalDateOfAStartFollowsTheZoneInSecondsAndTheCalendar) {
  struct Case {
    SdkTm start;
    int zone;
  };
  const Case cases[] = {
      {startAt(2026, 12, 31, 20, 0), 8 * 3600},        // into the next year
      {startAt(2024, 2, 28, 20, 0), 8 * 3600},         // a leap year's 29 February
      {startAt(2025, 2, 28, 20, 0), 8 * 3600},         // and 1 March otherwise
      {startAt(2026, 6, 10, 18, 45), 5 * 3600 + 1800}, // 00:15 local the next day
      {startAt(2026, 6, 10, 18, 15), 5 * 3600 + 1800}, // 23:45 local the same day
      {startAt(2026, 1, 1, 2, 0), -(3 * 3600 + 1800)}, // back into the previous year
      {startAt(2024, 3, 1, 0, 30), -3600},             // back to 29 February
      {startAt(2026, 7, 1, 23, 0), 3600},              // exactly local midnight
      {startAt(2026, 7, 1, 0, 0), 0},
  };
  for (const Case &c : cases) {
    g_zone = c.zone;
    const std::vector<int> expected = pythonLocalDate(c.start, c.zone);
    int year = 0, month = 0, day = 0, yday = 0;
    EXPECT_EQ(DvbEitService_getDateIndex(&c.start, &year, &month, &day, &yday), expected[4])
        << c.start.tm_mon + 1 << "/" << c.start.tm_mday << " " << c.start.tm_hour << " at " << c.zone;
    EXPECT_EQ(std::vector<int>({year, month, day, yday}),
              std::vector<int>(expected.begin(), expected.begin() + 4))
        << c.start.tm_mon + 1 << "/" << c.start.tm_mday << " at " << c.zone;
  }

  // Out-of-range fields give -1, and such an event is not filed.
  g_zone = 0;
  SdkTm bad[] = {startAt(2026, 1, 32, 0, 0), startAt(2026, 13, 1, 0, 0), startAt(2026, 1, 1, 24, 0),
                 startAt(2026, 1, 1, 0, 60), startAt(2026, 1, 1, 0, 0, 60)};
  for (const SdkTm &b : bad) {
    EXPECT_EQ(DvbEitService_getDateIndex(&b, nullptr, nullptr, nullptr, nullptr), -1);
    sdktest::Capture::clear();
    int status = 0;
    EXPECT_EQ(DvbEitService_obtainEpgEvent(s_, &b, 1, 0, 1, &status), nullptr);
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(logged("[DVBCORE][EPG] date_index = -1\n"));
  }
  EXPECT_EQ(s_->schedule_count, 0);
}

TEST_F(EitListsTest, ScheduleEventsAreFiledSortedIntoTheSlotOfTheirDate) {
  const int k = slotOf(2026, 12, 30);
  // Out of order, then the same start again: the known record comes back without its texts.
  for (int hour : {10, 8, 12, 9, 11}) file(startAt(2026, 12, 30, hour, 0), static_cast<uint16_t>(0x100 + hour));
  int status = 0;
  EPGEvent *again = DvbEitService_obtainEpgEvent(s_, nullptr, 0, 0, 1, &status);
  EXPECT_EQ(again, nullptr);  // no start: nothing
  SdkTm nine = startAt(2026, 12, 30, 9, 0);
  again = DvbEitService_obtainEpgEvent(s_, &nine, 0x109, 0, 1, &status);
  EXPECT_EQ(status, 1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->event_id, 0x109);
  EXPECT_EQ(again->name[0], nullptr);
  DvbEitDaySlot &slot = s_->day_slots[k];
  ASSERT_EQ(slot.event_count, 5);
  EXPECT_EQ(s_->schedule_count, 5);
  EXPECT_EQ(slot.year, 2026);
  EXPECT_EQ(slot.yday, 363);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(slot.events[i]->event_id, 0x108 + i) << i;
  // The first and the last start refill too.
  for (int hour : {8, 12}) {
    SdkTm at = startAt(2026, 12, 30, hour, 0);
    EXPECT_EQ(DvbEitService_obtainEpgEvent(s_, &at, 0, 0, 1, &status)->event_id, 0x100 + hour);
    EXPECT_EQ(status, 1);
  }
  EXPECT_EQ(DvbEitService_getEventById(s_, 0x10B)->event_id, 0x10B);
  EXPECT_EQ(DvbEitService_getEventById(s_, 0x777), nullptr);
  EXPECT_TRUE(logged("DvbEitService_getEventById have not found the event\n"));

  // The 9th event of a slot opens a second block of 8, the 17th grows the pointers to 32.
  for (int i = 0; i < 12; ++i) file(startAt(2026, 12, 30, 13, i), static_cast<uint16_t>(0x200 + i));
  EXPECT_EQ(slot.event_count, 17);
  EXPECT_EQ(slot.block_count, 3);
  EXPECT_EQ(slot.block_capacity, 24);
  EXPECT_EQ(slot.pointer_capacity, 32);
  EXPECT_EQ(slot.events[8], &slot.blocks[1][0]);  // the 9th record filed, 0x202
  EXPECT_EQ(slot.events[8]->event_id, 0x203);     // sorted: 08-12 o'clock, then 13:00...
  EXPECT_EQ(slot.events[16]->event_id, 0x20B);

  // An event 15 days later lands on the same slot and clears it first.
  sdktest::Capture::clear();
  EPGEvent *later = file(startAt(2027, 1, 14, 6, 0), 0x300, 30, &status);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(logged("[DVBCORE][EPG]eit date update??? event list yday = 363 now_yday = 13\n"));
  EXPECT_EQ(slot.event_count, 1);
  EXPECT_EQ(slot.year, 2027);
  EXPECT_EQ(slot.yday, 13);
  EXPECT_EQ(s_->schedule_count, 1);
  EXPECT_EQ(slot.block_count, 1);

  // Clearing a slot out of range or empty changes nothing.
  DvbEitService_clearDaySlot(s_, 15);
  DvbEitService_clearDaySlot(s_, -1);
  DvbEitService_clearDaySlot(s_, (k + 1) % 15);
  EXPECT_EQ(s_->schedule_count, 1);
  DvbEitService_clearDaySlot(s_, k);
  EXPECT_EQ(s_->schedule_count, 0);
}

TEST_F(EitListsTest, DateRangesAcrossTheYearEndAndIndexesAtTheCount) {
  // 2026 is not a leap year: yday 364 is 31 December, the next date 2027 day 0.
  file(startAt(2026, 12, 31, 10, 0), 0x10);
  file(startAt(2026, 12, 31, 11, 0), 0x11);
  file(startAt(2027, 1, 1, 10, 0), 0x20);
  file(startAt(2027, 1, 5, 10, 0), 0x30);
  int first = -1;
  EXPECT_EQ(DvbEitService_findEventByDate(s_, 2026, 364, 2, &first), 3);
  EXPECT_EQ(first, slotOf(2026, 12, 31));
  EXPECT_EQ(DvbEitService_findEventByDate(s_, 2026, 364, 20, &first), 4);  // 15 dates at most
  EXPECT_EQ(DvbEitService_findEventByDate(s_, 2027, 0, 4, &first), 1);
  EXPECT_EQ(first, slotOf(2027, 1, 1));
  EXPECT_EQ(DvbEitService_getEventByDay(s_, 3, slotOf(2026, 12, 31))->event_id, 0x30);
  EXPECT_EQ(DvbEitService_getEventByDay(s_, 4, slotOf(2026, 12, 31)), nullptr);
}

TEST_F(EitListsTest, AChangeOfTheTimeZoneMovesTheEventsToTheirNewLocalDates) {
  // The whole schedule in start order, as a page walks it from the earliest slot.
  auto schedule = [&] {
    std::vector<int> ids;
    const int first = DvbEitService_getEarliestSlot(s_);
    for (int i = 0; i < s_->schedule_count; ++i)
      if (const EPGEvent *e = DvbEitService_getEventByDay(s_, i, first)) ids.push_back(e->event_id);
    return ids;
  };
  const SdkTm starts[] = {startAt(2026, 12, 30, 17, 0), startAt(2026, 12, 30, 18, 0), startAt(2026, 12, 31, 2, 0)};
  auto fileAll = [&](std::vector<int> *statuses) {
    for (int i = 0; i < 3; ++i) {
      int status = 0;
      file(starts[i], static_cast<uint16_t>(1060 + i), 30, &status);
      if (statuses) statuses->push_back(status);
    }
  };
  g_zone = 8 * 3600;  // 01:00, 02:00 and 10:00 on 31 December
  fileAll(nullptr);
  EXPECT_EQ(s_->day_slots[slotOf(2026, 12, 31)].event_count, 3);
  s_->day_complete[slotOf(2026, 12, 31)] = 1;
  // A reference service of the stream holds a time-shift list of these records.
  DvbEitService *reference = DvbEitTS_addService(ts_, 1, 2, 4, 1);
  EPGEvent *copies[1] = {s_->day_slots[slotOf(2026, 12, 31)].events[0]};
  DvbEitService_setProperty(reference, EIT_SERVICE_PROP_SHIFT_LIST, reinterpret_cast<uintptr_t>(copies), 1);
  ASSERT_EQ(reference->shift_list_count, 1);

  // At +5:30 the first two start on 30 December; their next delivery refills them there.
  g_zone = 5 * 3600 + 1800;
  std::vector<int> statuses;
  fileAll(&statuses);
  EXPECT_EQ(statuses, std::vector<int>({1, 1, 1}));
  EXPECT_TRUE(logged("[DVBCORE][EPG]time zone changed: service 0x3 files its 3 schedule events again\n"));
  EXPECT_EQ(s_->schedule_count, 3);
  EXPECT_EQ(schedule(), std::vector<int>({1060, 1061, 1062}));
  const DvbEitDaySlot &thirtieth = s_->day_slots[slotOf(2026, 12, 30)];
  ASSERT_EQ(thirtieth.event_count, 2);
  EXPECT_EQ(thirtieth.yday, 363);
  EXPECT_EQ(s_->day_slots[slotOf(2026, 12, 31)].event_count, 1);
  EXPECT_EQ(s_->day_complete[slotOf(2026, 12, 31)], 0);
  EXPECT_EQ(reference->shift_list_count, 0);  // it pointed at the moved records

  // Moved records keep their texts until refilled; back at +8 they return to 31 December.
  g_zone = 8 * 3600;
  DvbEitService_refileDaySlots(s_);
  EXPECT_EQ(s_->day_slots[slotOf(2026, 12, 30)].event_count, 0);
  const DvbEitDaySlot &back = s_->day_slots[slotOf(2026, 12, 31)];
  ASSERT_EQ(back.event_count, 3);
  EXPECT_STREQ(back.events[0]->name[0], "event 424");
  EXPECT_EQ(schedule(), std::vector<int>({1060, 1061, 1062}));
  sdktest::Capture::clear();
  DvbEitService_refileDaySlots(s_);  // nothing moved: nothing done
  EXPECT_FALSE(logged("[DVBCORE][EPG]time zone changed: service 0x3 files its 3 schedule events again\n"));
}

TEST_F(EitListsTest, PresentAndFollowingFromTheTablesHoldTheirPlacesOrTheirIds) {
  const SdkTm at = startAt(2026, 12, 30, 12, 0);
  int status = 0;
  // An ordinary service: the following section first leaves the present place empty.
  EPGEvent *following = pf(0x501, 1, at, &status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(s_->pf_count, 2);
  EXPECT_EQ(s_->pf_events[0], nullptr);
  EXPECT_EQ(s_->pf_events[1], following);
  EPGEvent *present = pf(0x500, 0, at, &status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(s_->pf_count, 2);
  EXPECT_EQ(s_->pf_events[0], present);
  // Section numbers above 1 count as the following one, which is refilled.
  EXPECT_EQ(pf(0x502, 3, at, &status), following);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(following->event_id, 0x502);
  // A cleaned present record is free and is taken again.
  DvbEitService_cleanPFEvents(s_, 0);
  EXPECT_TRUE(logged("[DVBCORE][EPG][CLEAN PF EVENT] 0x4e (0x0/0x0/0x0) event_id=0x0500 sec=0"));
  EXPECT_EQ(present->table_id, 0);
  EXPECT_EQ(present->name[0], nullptr);
  EXPECT_EQ(pf(0x503, 0, at, &status), present);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(s_->pf_count, 2);
  EXPECT_EQ(DvbEitService_getEventById(s_, 0x503), present);

  // An NVOD-like service keys its list by event id: a new present event goes in front.
  DvbEitService *n = DvbEitTS_addService(ts_, 1, 2, 4, 1);
  n->service_type = 5;
  std::vector<EPGEvent *> made;
  for (uint16_t id : {0x10, 0x11}) {
    EPGEvent *e = DvbEitService_obtainEpgEvent(n, &at, id, 0, 0, &status);
    fillRecord(e, id, 0x4F, 30);
    made.push_back(e);
  }
  EPGEvent *last = DvbEitService_obtainEpgEvent(n, &at, 0x12, 1, 0, &status);
  fillRecord(last, 0x12, 0x4F, 30);
  ASSERT_EQ(n->pf_count, 3);
  EXPECT_EQ(n->pf_events[0]->event_id, 0x11);
  EXPECT_EQ(n->pf_events[1]->event_id, 0x10);
  EXPECT_EQ(n->pf_events[2]->event_id, 0x12);
  EXPECT_EQ(DvbEitService_obtainEpgEvent(n, &at, 0x10, 0, 0, &status), made[0]);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(made[0]->name[0], nullptr);
  EXPECT_EQ(n->pf_count, 3);

  // A null service.
  sdktest::Capture::clear();
  EXPECT_EQ(DvbEitService_obtainEpgEvent(nullptr, &at, 1, 0, 0, &status), nullptr);
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(logged("it's impossible!!! service handle is NULL"));

  // Eliminating the present/following events keeps the schedule, and the other way round;
  // each free raises the events' generation, filing does not.
  const uint32_t generation = DVBSI_getStoreGeneration(DVBSI_STORE_EVENTS);
  file(startAt(2026, 12, 30, 14, 0), 0x600);
  EXPECT_EQ(DVBSI_getStoreGeneration(DVBSI_STORE_EVENTS), generation);
  sdktest::Capture::clear();
  DvbEitService_eliminateEvents(s_, 2, 0, 1);
  EXPECT_GT(DVBSI_getStoreGeneration(DVBSI_STORE_EVENTS), generation);
  EXPECT_TRUE(logged("[DvbEitService_eliminateEvents]numEpgPFEvents = 0"));
  EXPECT_TRUE(logged("event_id=0x0503"));
  EXPECT_EQ(s_->pf_count, 0);
  EXPECT_EQ(s_->pf_events, nullptr);
  EXPECT_EQ(s_->schedule_count, 1);
  DvbEitService_eliminateEvents(s_, 1, 0, 0);
  EXPECT_EQ(s_->schedule_count, 0);
}

TEST_F(EitListsTest, AnExhaustedPoolFailsTheFilingAndLeavesTheCounts) {
  file(startAt(2026, 12, 30, 8, 0), 0x100);
  pf(0x500, 0, startAt(2026, 12, 30, 8, 0));
  // Take what the pool has left.
  std::vector<void *> taken;
  for (size_t size = 4096; size >= 16; size /= 2)
    while (void *p = dvbcore_event_malloc(size, __FILE__, __LINE__)) taken.push_back(p);
  const int schedule = s_->schedule_count, pfCount = s_->pf_count;
  int status = 0;
  SdkTm other = startAt(2026, 12, 31, 8, 0);  // a slot without blocks
  EXPECT_EQ(DvbEitService_obtainEpgEvent(s_, &other, 1, 0, 1, &status), nullptr);
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(logged("[DVBCORE][EPG]ERR!!![DvbEitService_insertEventToList]\n"));
  sdktest::Capture::clear();
  EXPECT_EQ(DvbEitService_obtainEpgEvent(s_, &other, 2, 1, 0, &status), nullptr);
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(logged("[DVBCORE][EPG][EIT_CALLOC]no memory calloc!!!\n"));
  EXPECT_EQ(s_->schedule_count, schedule);
  EXPECT_EQ(s_->pf_count, pfCount);
  EXPECT_EQ(s_->day_slots[slotOf(2026, 12, 31)].event_count, 0);
  for (void *p : taken) dvbcore_event_free(p, __FILE__, __LINE__);
  EXPECT_NE(file(other, 1), nullptr);
}

TEST_F(EitListsTest, ThePresentAndFollowingEventsAreDerivedFromTodaysSchedule) {
  // Local time is UTC + 8. 30 December: 22:00-23:00 and 23:00-00:30; 31 December:
  // 00:30-01:00 and 01:00-02:00 (all local).
  g_zone = 8 * 3600;
  file(startAt(2026, 12, 30, 14, 0), 0x10, 60);
  file(startAt(2026, 12, 30, 15, 0), 0x11, 90);
  file(startAt(2026, 12, 30, 16, 30), 0x20, 30);
  file(startAt(2026, 12, 30, 17, 0), 0x21, 60);
  auto at = [](int day, int hour, int minute) { g_utc = utc(2026, 12, day, hour, minute) - 8 * 3600; };
  auto ids = [this]() {
    std::vector<int> out;
    for (int i = 0; i < s_->pf_count; ++i) out.push_back(s_->pf_events[i] ? s_->pf_events[i]->event_id : -1);
    return out;
  };

  at(30, 23, 30);
  DvbEitService_updatePFEventList(s_);
  EXPECT_EQ(ids(), std::vector<int>({0x11}));  // nothing follows on the same date
  EXPECT_TRUE(s_->flags & EIT_SERVICE_FLAG_PF_DERIVED);
  ASSERT_NE(s_->pf_events[0], s_->day_slots[slotOf(2026, 12, 30)].events[1]);  // a copy
  EXPECT_STREQ(s_->pf_events[0]->name[0], "event 11");

  // After midnight the event dated yesterday is still on air; today's first event follows.
  at(31, 0, 10);
  DvbEitService_updatePFEventList(s_);
  EXPECT_EQ(ids(), std::vector<int>({0x11, 0x20}));
  // Unchanged while the present event runs.
  DvbEitService_updatePFEventList(s_);
  EXPECT_EQ(ids(), std::vector<int>({0x11, 0x20}));

  // The following event on air moves to the present place; the next one follows.
  at(31, 0, 40);
  DvbEitService_updatePFEventList(s_);
  EXPECT_EQ(ids(), std::vector<int>({0x20, 0x21}));
  EXPECT_EQ(s_->pf_events[0]->section_number, 0);
  EXPECT_EQ(s_->pf_events[1]->section_number, 1);
  EXPECT_STREQ(s_->pf_events[0]->name[0], "event 20");

  // After the day's last event there is nothing left.
  at(31, 3, 0);
  DvbEitService_updatePFEventList(s_);
  EXPECT_EQ(s_->pf_count, 0);

  // Not for an NVOD reference service, nor while the TS takes them from its tables.
  at(31, 0, 40);
  s_->service_type = 4;
  DvbEitService_updatePFEventList(s_);
  EXPECT_EQ(s_->pf_count, 0);
  s_->service_type = 1;
  DvbEitTS_setProperty(ts_, EIT_TS_PROPERTY_PF_SOURCE, 1);
  DvbEitService_updatePFEventList(s_);
  EXPECT_EQ(s_->pf_count, 0);
  EXPECT_TRUE(logged("PF_FROM_SEARCHING_TS................\n"));
  DvbEitTS_setProperty(ts_, EIT_TS_PROPERTY_PF_SOURCE, 2);

  // The DVB core's updates through the seam: 1 the list, 2 the schedule parsed again, 3 both
  // while the schedule is short.
  DvbEpg_setParseService(recordParse);
  recordedParses = 0;
  EXPECT_EQ(DvbEitService_update(0, 1), 0);
  EXPECT_EQ(DvbEitService_update(reinterpret_cast<uintptr_t>(s_), 1), 1);
  EXPECT_EQ(ids(), std::vector<int>({0x20, 0x21}));
  EXPECT_EQ(recordedParses, 0);
  EXPECT_EQ(DvbEitService_update(reinterpret_cast<uintptr_t>(s_), 2), 1);
  EXPECT_EQ(recordedParses, 1);
  EXPECT_EQ(DvbEitService_update(reinterpret_cast<uintptr_t>(s_), 3), 1);
  EXPECT_EQ(recordedParses, 2);  // 4 schedule events only
}

TEST_F(EitListsTest, ResetsEmptyTheListsAndClearTheReadiness) {
  DvbEitService *parsing = DvbEitTS_addService(ts_, 1, 2, 4, 1);
  DvbEitService *current = DvbEitTS_addService(ts_, 1, 2, 5, 1);
  for (DvbEitService *s : {s_, parsing, current}) {
    file(startAt(2026, 12, 30, 8, 0), 1, 30, nullptr, s);
    int status = 0;
    SdkTm at = startAt(2026, 12, 30, 8, 0);
    fillRecord(DvbEitService_obtainEpgEvent(s, &at, 2, 0, 0, &status), 2, 0x4E, 30);
  }
  EPGEvent *list[1] = {s_->pf_events[0]};
  DvbEitService_setProperty(s_, 5, reinterpret_cast<uintptr_t>(list), 1);
  parsing->flags |= EIT_SERVICE_FLAG_PARSING;
  setCurrentService(current);
  auto setReady = [this]() {
    ts_->flags |= EIT_TS_FLAG_PF_READY | EIT_TS_FLAG_SCHEDULE_READY | EIT_TS_FLAG_SCHEDULE_OBTAINED;
    ts_->searched_mask = 3, ts_->ready_tag = 2;
    std::snprintf(ts_->schedule_date, sizeof ts_->schedule_date, "2026/12/30");
    DvbEitTS_setCountdown(ts_, 77);
  };

  // Keeping the present/following events of all but the store's current service.
  setReady();
  DvbEitTS_resetServiceEvents(ts_, 0, 0, 1);
  EXPECT_TRUE(logged("[DVBCORE][EPG][WARNING] 1 clean current frequency events!!!\n"));
  EXPECT_EQ(s_->schedule_count, 0);
  EXPECT_EQ(s_->pf_count, 1);
  EXPECT_EQ(s_->shift_list_count, 0);
  EXPECT_EQ(parsing->schedule_count, 1);
  EXPECT_EQ(current->schedule_count, 1);
  EXPECT_EQ(ts_->schedule_date[0], 0);
  EXPECT_EQ(DvbEitTS_getCountdown(ts_), 0u);
  EXPECT_TRUE(ts_->flags & EIT_TS_FLAG_PF_READY);

  setReady();
  DvbEitTS_resetServiceEvents(ts_, 0, 0, 0);
  EXPECT_EQ(s_->pf_count, 0);
  EXPECT_EQ(current->schedule_count, 0);
  EXPECT_EQ(current->pf_count, 0);
  EXPECT_EQ(parsing->schedule_count, 1);  // being filled: left alone
  EXPECT_EQ(ts_->flags & (EIT_TS_FLAG_PF_READY | EIT_TS_FLAG_SCHEDULE_READY | EIT_TS_FLAG_SCHEDULE_OBTAINED), 0u);
  EXPECT_EQ(ts_->searched_mask, 0);
  EXPECT_EQ(ts_->ready_tag, 0);

  // The TS reset: with keep_events only the dates; kind 1 eliminates and clears the flags.
  setReady();
  ts_->day_flags[100] = 1;
  DvbEitTS_resetEvents(ts_, 1, 1);
  EXPECT_EQ(ts_->day_flags[100], 0);
  EXPECT_EQ(parsing->schedule_count, 1);
  EXPECT_TRUE(ts_->flags & EIT_TS_FLAG_PF_READY);
  DvbEitTS_resetEvents(ts_, 1, 0);
  EXPECT_EQ(parsing->schedule_count, 0);
  EXPECT_EQ(parsing->pf_count, 0);
  EXPECT_EQ(ts_->flags & (EIT_TS_FLAG_PF_READY | EIT_TS_FLAG_SCHEDULE_READY), 0u);
  setCurrentService(nullptr);
}

}  // namespace

namespace {

// Also run under AddressSanitizer (epg_lists_under_asan): every record, block, array and text
// of a full schedule goes back to the pool.
TEST_F(EitListsTest, TwoThousandEventsAreFiledRefilledCleanedAndEliminated) {
  g_zone = 8 * 3600;
  const int64_t day0 = utc(2026, 12, 30, 0, 0) - 8 * 3600;  // local midnight
  auto startOfEvent = [day0](int i) {
    const int64_t at = day0 + static_cast<int64_t>(i / 134) * 86400 + (i % 134) * 600;
    const SdkTm *tm = sdk_gmtime(&at);
    return *tm;
  };
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      EPGEvent *e = file(startOfEvent(i), static_cast<uint16_t>(i), 10, &status);
      ASSERT_NE(e, nullptr) << i;
      ASSERT_EQ(status, round == 0 ? 2 : 1) << i;
      e->short_text[0] = dvbcore_event_strdup("short", __FILE__, __LINE__);
    }
    EXPECT_EQ(s_->schedule_count, 2000);
  }
  int total = 0;
  for (const auto &slot : s_->day_slots) {
    total += slot.event_count;
    ASSERT_GE(slot.event_count, 120);
    for (int i = 1; i < slot.event_count; ++i) ASSERT_LT(EPGEvent_compareStart(slot.events[i - 1], slot.events[i]), 0);
  }
  EXPECT_EQ(total, 2000);
  // Today's present/following copies, then a slot cleared and filed again.
  g_utc = day0 + 3600 + 60;
  DvbEitService_updatePFEventList(s_);
  EXPECT_EQ(s_->pf_count, 2);
  const int first = slotOf(2026, 12, 31);
  const int before = s_->day_slots[first].event_count;
  DvbEitService_clearDaySlot(s_, first);
  EXPECT_EQ(s_->schedule_count, 2000 - before);
  for (int i = 134; i < 268; ++i) file(startOfEvent(i), static_cast<uint16_t>(i), 10);
  EXPECT_EQ(s_->schedule_count, 2000);
  DvbEitService_cleanPFEvents(s_, 0);
  DvbEitService_eliminateEvents(s_, 3, 0, 0);
  EXPECT_EQ(s_->schedule_count, 0);
  EXPECT_EQ(sdk_memj_getUsed(DVBCORE_EVENT_POOL), 0);
}

}  // namespace
