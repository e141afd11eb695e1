// The readiness of a transport stream's EIT data: which messages go out to the DVB module per
// mode and search status, the day-complete check of the schedules, the DVB messages the TS
// reacts to and whether its data is usable, on real records with the SI manager's message
// callback recorded.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "configure.h"
#include "dvb_si.h"
#include "dvbcore_interface.h"
#include "epg_eit.h"
#include "epg_store_fixture.h"

namespace {

using epgtest::g_utc;
using epgtest::g_zone;
using epgtest::utc;
using Messages = std::vector<std::pair<int, uint32_t>>;

// SdkTm counts like the standard struct tm: years from 1900 and months from 0, so 2026, 12 is
// stored as 126 and 11. Seconds and the derived day fields stay 0.
SdkTm startAt(int year, int month, int day, int hour, int minute) {
  SdkTm tm{};
  tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day, tm.tm_hour = hour, tm.tm_min = minute;
  return tm;
}

// Each test drives a real EIT record whose SI manager is a fake. What the record sends through the
// manager's callback ends up in sent_ as message and parameter, in sending order.
class EitReadyTest : public epgtest::EpgTest {
 protected:
  void SetUp() override {
    EpgTest::SetUp();
    g_utc = utc(2026, 12, 30, 2, 0);
    // The callback is a plain function, so the fixture travels as the owner pointer and record
    // casts it back.
    fakeSi_.owner = this;
    fakeSi_.callback = record;
    fakeSi_.configuration = Configure_getApi();
    ts_ = DvbEitTS_new(&fakeSi_, nullptr);
    ts_->transport_stream_id = 0x22;
  }
  void TearDown() override {
    // This has to come before the delete: after a 1065 message the store's eit_handle.eit_ts
    // points at ts_ and would otherwise be left pointing at a deleted record.
    DvbEitData_resetFilters(nullptr);  // the store's EIT handle lets go of the record
    DvbEitTS_delete(ts_);
    // The module mode and the operator id live outside the fixture, so both go back to 0 or the
    // next test would inherit them.
    dvbcore_setModuleMode(0);
    Configure_getData()->system->operatorId = 0;
    EpgTest::TearDown();
  }
  static int record(void *owner, int message, uintptr_t param) {
    // The parameter is cut to 32 bits to match Messages, whose expected values are 32-bit
    // constants.
    static_cast<EitReadyTest *>(owner)->sent_.emplace_back(message, static_cast<uint32_t>(param));
    return 0;
  }
  // A service of the TS with one schedule event at that UTC start.
  DvbEitService *serviceWithEvent(uint16_t sid, const SdkTm &start) {
    DvbEitService *s = DvbEitTS_addService(ts_, 1, 0x22, sid, 1);
    int status = 0;
    EPGEvent *e = DvbEitService_obtainEpgEvent(s, &start, 1, 0, 1, &status);
    // The duration is BCD hhmmss, so 0x003000 is 30 minutes. Table 0x50 is a schedule table, not
    // present/following.
    e->table_id = 0x50, e->duration = 0x003000;
    return s;
  }
  // The store moves a start date before today to today: only a later one is not today.
  void setToday(bool today) { setStartDate(today ? "2026/12/30" : "2026/12/31"); }
  DvbSiManager fakeSi_{};
  DvbEitTS *ts_ = nullptr;
  Messages sent_;
};

TEST_F(EitReadyTest, ReadinessMessagesFollowTheModeAndTheSearchStatus) {
  // The low 16 bits are the transport stream id set in SetUp and the high half is 0xFFFF. The same
  // message 1035 with plain 0x22 reports a ready schedule, so the parameter tells the two apart.
  const uint32_t pf = 0xFFFF0022u;
  // One row is one notification: schedule picks the function called, complete gives the TS an
  // event that fills the day, and startup goes into startupPhase. A null log means the row makes
  // no demand on the log.
  struct Case {
    int mode, status;
    bool schedule, complete;
    int startup;
    bool today, pfReady;
    Messages expected;
    const char *log;
  };
  const Case cases[] = {
      {8, 1, false, false, 0, true, false, {{1035, pf}}, "[NVOD] pf ready!"},
      {8, 3, false, false, 0, true, false, {}, nullptr},
      {8, 4, false, false, 0, true, false, {}, nullptr},
      {4, 6, false, false, 0, true, false, {{1035, pf}}, nullptr},
      {4, 6, false, false, 0, false, false, {}, "[PF forbidden] Can't show PF info"},
      {1, 6, false, false, 0, true, false, {{1035, pf}}, "EIT pf ready!"},
      {1, 6, false, false, 0, false, false, {}, "[PF forbidden]"},
      {16, 9, false, false, 0, false, false, {{1035, pf}}, "[SEARCH PROGRAM] auto search pf!"},
      {1, 5, false, false, 0, true, false, {}, "[EPG STOP] Can't get pf ready status!!!"},
      {2, 6, false, false, 0, true, false, {}, nullptr},
      {8, 3, true, true, 0, true, false, {}, "auto search schedule!schedule ready!"},
      {8, 4, true, true, 0, true, false, {{1035, 0x22}}, "prepareSchedules,schedule ready!"},
      {8, 4, true, false, 0, true, false, {}, nullptr},
      {8, 1, true, true, 0, true, false, {}, "search pf,but find schedule ready!!"},
      {8, 9, true, true, 0, true, false, {}, "unkwown search status!!!search_status = 9"},
      {4, 6, true, true, 0, true, false, {{1035, pf}}, nullptr},
      {4, 6, true, true, 0, false, false, {}, nullptr},
      {4, 6, true, true, 0, true, true, {}, nullptr},
      {4, 6, true, false, 0, true, false, {}, nullptr},
      {1, 6, true, true, 0, true, false, {{1035, 0x22}}, "actual schedule ready!!!"},
      {1, 4, true, false, 14, true, false, {}, "startup is not finished!!!"},
      {1, 4, true, false, 15, true, false, {{1056, pf}}, "actual schedule time out!!!"},
      {1, 9, true, false, 14, true, false, {{1056, pf}}, "actual schedule time out!!!"},
      {16, 6, true, true, 0, true, false, {{1035, 0x22}}, "actual schedule ready!!!"},
      {16, 6, true, false, 15, true, false, {{1056, pf}}, nullptr},
      {16, 6, true, false, 14, true, false, {}, nullptr},
      {1, 5, true, true, 0, true, false, {}, "check eit Ready,but current status is stop???"},
  };
  for (const Case &c : cases) {
    const std::string what = std::to_string(c.mode) + "/" + std::to_string(c.status) + (c.schedule ? " schedule" : " pf");
    // All rows share one TS record, so services and flags are reset first; a ready flag left by an
    // earlier row would change the outcome of the next.
    DvbEitTS_clearServices(ts_);
    ts_->flags = 0;
    if (c.pfReady) ts_->flags |= EIT_TS_FLAG_PF_READY;
    // The schedule check finds a complete day (the last event at 12:00 local) or nothing.
    if (c.complete) serviceWithEvent(1, startAt(2026, 12, 30, 4, 0));
    // With this zone the 04:00 UTC event starts at 12:00 local, the earliest start that still
    // completes the day.
    g_zone = 8 * 3600;
    dvbcore_setModuleMode(c.mode);
    store_->search_status = c.status;
    // For an incomplete schedule in mode 1 with status 4, phase 14 sends nothing and phase 15
    // sends the time-out message 1056. With status 9 phase 14 is already enough.
    fakeSi_.startupPhase = static_cast<uint8_t>(c.startup);
    setToday(c.today);
    sent_.clear();
    sdktest::Capture::clear();
    if (c.schedule)
      DvbEitTS_notifyScheduleReady(ts_, c.mode);
    else
      DvbEitTS_notifyPFReady(ts_, c.mode);
    // The whole list is compared, so an empty expectation demands silence and a doubled message
    // fails as well.
    EXPECT_EQ(sent_, c.expected) << what;
    if (c.log) {
      EXPECT_TRUE(logged(c.log)) << what << ": " << c.log;
    }
    if (!c.schedule) {
      // The flag is expected even in rows that send nothing, such as mode 1 with status 5:
      // recording readiness does not depend on announcing it.
      EXPECT_TRUE(ts_->flags & EIT_TS_FLAG_PF_READY) << what;
      // Source 1 means the present/following data was reported by itself; a value of 2 means it
      // was derived from the schedule.
      EXPECT_EQ((ts_->flags >> EIT_TS_PF_SOURCE_SHIFT) & 0xF, 1u) << what;
    } else {
      // This holds for incomplete schedules too, so the flag alone does not promise a full day of
      // events.
      EXPECT_TRUE(ts_->flags & EIT_TS_FLAG_SCHEDULE_READY) << what;
    }
    // watchTV with a ready schedule takes the present/following from it.
    if (c.mode == 4 && c.schedule && c.complete && !c.pfReady) {
      EXPECT_TRUE(ts_->flags & EIT_TS_FLAG_PF_READY) << what;
      EXPECT_EQ((ts_->flags >> EIT_TS_PF_SOURCE_SHIFT) & 0xF, 2u) << what;
    }
  }

  // In the EPG mode a schedule that is not ready stays quiet while another service's schedule
  // is being received.
  DvbEitTS_clearServices(ts_);
  DvbEitService *current = DvbEitTS_addService(ts_, 1, 0x22, 7, 1);
  setCurrentService(current);
  setReceivedService(9);
  // Service 7 has no events, and with this status and phase its schedule would be reported as
  // timed out. The second call shows that, so the first call's silence comes from the received
  // service 9 alone.
  store_->search_status = 6;
  fakeSi_.startupPhase = 15;
  dvbcore_setModuleMode(1);
  sent_.clear();
  EXPECT_EQ(DvbEitTS_notifyScheduleReady(ts_, 1), 0);
  EXPECT_TRUE(sent_.empty());
  setReceivedService(7);
  EXPECT_EQ(DvbEitTS_notifyScheduleReady(ts_, 1), 1);
  EXPECT_EQ(sent_, (Messages{{1056, pf}}));
  // The current service is a record of ts_, which TearDown deletes, so it is let go here.
  setCurrentService(nullptr);
  setReceivedService(0);
}

TEST_F(EitReadyTest, ADayIsCompleteWhenItsLastEventStartsAtNoonLocalOrLater) {
  struct Case {
    SdkTm start;
    int zone;
    int complete;
  };
  const Case cases[] = {
      {startAt(2026, 12, 30, 23, 0), 8 * 3600, 0},          // 07:00 local
      {startAt(2026, 12, 30, 4, 0), 8 * 3600, 1},           // 12:00 local
      {startAt(2026, 12, 30, 6, 45), 5 * 3600 + 1800, 1},   // 12:15 local (whole hours: 11)
      {startAt(2026, 12, 30, 6, 15), 5 * 3600 + 1800, 0},   // 11:45 local
      {startAt(2026, 12, 30, 23, 0), 3600, 0},              // 00:00 local, not 24
      {startAt(2026, 12, 30, 2, 0), -5 * 3600, 1},          // 21:00 local the day before
  };
  uint16_t sid = 1;
  for (const Case &c : cases) {
    g_zone = c.zone;
    // A fresh service id per row gives a service with exactly one event, so the count can only be
    // 0 or 1 and events of earlier rows do not mix in.
    DvbEitService *s = serviceWithEvent(sid++, c.start);
    int year = 0, yday = 0;
    // The day slots form a ring of 15, so the date index modulo 15 gives the slot; dates fifteen
    // days apart share one.
    const int slot = DvbEitService_getDateIndex(&c.start, &year, nullptr, nullptr, &yday) % 15;
    EXPECT_EQ(DvbEitService_countCompleteDays(s), c.complete) << c.start.tm_hour << ":" << c.start.tm_min;
    EXPECT_EQ(s->day_complete[slot], c.complete) << c.start.tm_hour << ":" << c.start.tm_min;
    // The message must appear exactly when the day is incomplete. The capture is cleared after
    // each row, or an earlier row's message would satisfy this one.
    EXPECT_EQ(logged("only find  "), c.complete == 0) << c.start.tm_hour;
    sdktest::Capture::clear();
  }
  // A missing service gives -1, which keeps it apart from 0, a service without a complete day.
  EXPECT_EQ(DvbEitService_countCompleteDays(nullptr), -1);
}

TEST_F(EitReadyTest, TheScheduleCheckFailsOnEmptyOrForeignServicesAndDatesTheSchedule) {
  g_zone = 8 * 3600;
  dvbcore_setModuleMode(4);
  EXPECT_EQ(DvbEitTS_checkScheduleDays(ts_, 2), -1);  // no services
  DvbEitService *empty = DvbEitTS_addService(ts_, 1, 0x22, 1, 1);
  EXPECT_EQ(DvbEitTS_checkScheduleDays(ts_, 2), -1);  // every service empty
  EXPECT_EQ(ts_->schedule_date[0], 0);
  // Both flags are set although the checks so far returned -1: they record that a schedule was
  // obtained, while the return value tells whether it can be used.
  EXPECT_TRUE(ts_->flags & EIT_TS_FLAG_SCHEDULE_READY);
  EXPECT_TRUE(ts_->flags & EIT_TS_FLAG_SCHEDULE_OBTAINED);

  DvbEitService *full = serviceWithEvent(2, startAt(2026, 12, 30, 4, 0));
  // 30 December 2026 is day 363 counted from 0, and its slot holds the one event just added.
  EPGEvent *list[1] = {full->day_slots[DvbEit_slotOfDay(2026, 363)].events[0]};
  DvbEitService_setProperty(full, 5, reinterpret_cast<uintptr_t>(list), 1);
  EXPECT_EQ(DvbEitTS_checkScheduleDays(ts_, 2), 1);
  EXPECT_STREQ(ts_->schedule_date, "2026/12/30");
  // A passing check drops the time-shifted lists attached through property 5, so they have to be
  // set again after it.
  EXPECT_EQ(full->shift_list_count, 0);
  EXPECT_TRUE(logged("[EIT Delivery] clear old schedule list"));
  EXPECT_EQ(full->flag_day, 363);
  EXPECT_EQ(full->day_complete[DvbEit_slotOfDay(2026, 363)], 1);

  // An empty service the SDT says has a schedule fails the check, except for NVOD.
  empty->flags |= EIT_SERVICE_FLAG_SDT37;
  EXPECT_EQ(DvbEitTS_checkScheduleDays(ts_, 2), -1);
  dvbcore_setModuleMode(8);
  EXPECT_EQ(DvbEitTS_checkScheduleDays(ts_, 2), 1);
  dvbcore_setModuleMode(4);
  // Without the SDT flag the empty service no longer fails the check, which leaves the current
  // service as the sole cause of the results below.
  empty->flags = 0;

  // With a current service only it counts: it fails when another one's schedule is received.
  setCurrentService(full);
  // With this flag set, isCurrent also compares the received service id: for service 2 it gives 0
  // while 1 is received and 2 while 2 is received. With the flag cleared it gives 1 whatever is
  // received.
  ts_->flags |= EIT_TS_FLAG_ACTUAL_SCHEDULE;
  setReceivedService(1);
  EXPECT_EQ(DvbEitService_isCurrent(full), 0);
  EXPECT_EQ(DvbEitTS_checkScheduleDays(ts_, 2), -1);
  setReceivedService(2);
  EXPECT_EQ(DvbEitService_isCurrent(full), 2);
  EXPECT_EQ(DvbEitTS_checkScheduleDays(ts_, 2), 1);
  ts_->flags &= ~EIT_TS_FLAG_ACTUAL_SCHEDULE;
  EXPECT_EQ(DvbEitService_isCurrent(full), 1);
  EXPECT_EQ(DvbEitService_isCurrent(nullptr), 0);
  setCurrentService(nullptr);
  setReceivedService(0);

  // Kind 1 marks the present/following ready; other kinds do nothing.
  ts_->flags = 0;
  EXPECT_EQ(DvbEitTS_checkScheduleDays(ts_, 1), 1);
  // Starting from 0, the exact comparison shows that kind 1 touches neither the schedule flags nor
  // the source bits.
  EXPECT_EQ(ts_->flags, EIT_TS_FLAG_PF_READY);
  EXPECT_EQ(DvbEitTS_checkScheduleDays(ts_, 3), 1);
  EXPECT_EQ(ts_->flags, EIT_TS_FLAG_PF_READY);
}

TEST_F(EitReadyTest, TheTsReactsToResetAndUpdateMessages) {
  // The 5 in the bits from 6 up must survive both resets; the second one also logs it as
  // process_eit_flag.
  ts_->flags = EIT_TS_FLAG_PF_READY | EIT_TS_FLAG_SCHEDULE_READY | EIT_TS_FLAG_SCHEDULE_OBTAINED | (5u << 6);
  ts_->ready_tag = 2, ts_->searched_mask = 3;
  // The last parameter picks what is reset: 1 the schedule, 2 the present/following. This is the
  // reverse of the kinds of checkScheduleDays. Resetting the schedule takes bit 0x2 out of
  // searched_mask (3 becomes 1), resetting the present/following takes 0x1 (3 becomes 2).
  EXPECT_EQ(DvbEitTS_proc(ts_, 1011, 3, 1), 0);
  EXPECT_EQ(ts_->flags, EIT_TS_FLAG_PF_READY | (5u << 6));
  EXPECT_EQ(ts_->ready_tag, 0);
  EXPECT_EQ(ts_->searched_mask, 1);
  EXPECT_TRUE(logged(".............rest schedule ready flag!!!\n"));
  ts_->searched_mask = 3;
  DvbEitTS_proc(ts_, 1011, 3, 2);
  EXPECT_EQ(ts_->flags, 5u << 6);
  EXPECT_EQ(ts_->searched_mask, 2);
  EXPECT_TRUE(logged("[DVBCORE][EPG]process_eit_flag = 5 reset pf flag???"));
  DvbEitTS_proc(ts_, 1011, 2, 2);  // another parameter: nothing
  EXPECT_EQ(ts_->searched_mask, 2);

  // 1065 refreshes only a TS whose schedule tables are wanted; operator 12 has no EIT handle.
  DvbEitTS_proc(ts_, 1065, 0, 0);
  EXPECT_TRUE(sent_.empty());
  ts_->table_mask = 0x2;
  DvbEitTS_proc(ts_, 1065, 0, 0);
  EXPECT_EQ(sent_, (Messages{{1071, 0x22}}));
  EXPECT_EQ(store_->eit_handle.eit_ts, ts_);  // the store's EIT handle took the message
  // The handle is emptied first, so that a pointer found after the next message could only come
  // from that message.
  DvbEitData_resetFilters(nullptr);
  ASSERT_EQ(store_->eit_handle.eit_ts, nullptr);
  Configure_getData()->system->operatorId = 12;
  DvbEitTS_proc(ts_, 1065, 0, 0);
  // Under operator 12 message 1071 still goes out; only the handle is left alone.
  EXPECT_EQ(sent_.size(), 2u);
  EXPECT_EQ(store_->eit_handle.eit_ts, nullptr);
}

TEST_F(EitReadyTest, TheCheckSaysWhetherTheDataIsReadyMustBeSearchedOrIsOfAnotherDay) {
  g_zone = 8 * 3600;  // 10:00 local on 30 December (day 363)
  // The column expected is the result of the search check and state that of searchState. In the
  // rows with table mask 0x2, state is 1 when the ready tag is 2 and 0 when it is 0, while
  // expected also depends on events, completeness and dates.
  struct Case {
    const char *what;
    int mode, op;
    uint8_t tableMask, readyTag;
    uint32_t flags;
    bool events, complete;
    const char *scheduleDate;
    int startYday, expected, state;
  };
  const Case cases[] = {
      {"P/F tables only", 4, 0, 0x1, 0, 0, false, false, "", 363, 2, 2},
      {"NVOD of operator 3, nothing yet", 8, 3, 0x1, 0, 0, false, false, "", 363, 1, 1},
      {"no schedule wanted", 4, 0, 0x0, 0, 0, false, false, "", 363, 1, 1},
      {"ready without events", 4, 0, 0x2, 2, EIT_TS_FLAG_SCHEDULE_READY, false, false, "", 363, 2, 1},
      {"ready and complete", 4, 0, 0x2, 2, 0, true, true, "", 363, 1, 1},
      {"ready, not complete", 4, 0, 0x2, 2, 0, true, false, "", 363, 3, 1},
      {"NVOD dated today", 8, 0, 0x2, 2, 0, true, false, "2026/12/30", 363, 1, 1},
      {"NVOD dated yesterday", 8, 0, 0x2, 2, 0, true, false, "2026/12/29", 363, 3, 1},
      {"not ready, complete", 1, 0, 0x2, 0, 0, true, true, "", 363, 1, 0},
      {"not ready, started today", 1, 0, 0x2, 0, 0, true, false, "", 363, 2, 0},
      {"not ready, started yesterday", 1, 0, 0x2, 0, 0, true, false, "", 362, 3, 0},
      {"NVOD not ready, dated today", 8, 0, 0x2, 0, 0, true, false, "2026/12/30", 363, 1, 0},
      {"NVOD not ready, undated", 8, 0, 0x2, 0, 0, true, false, "", 363, 2, 0},
  };
  for (const Case &c : cases) {
    DvbEitTS_clearServices(ts_);
    DvbEitService *s = DvbEitTS_addService(ts_, 1, 0x22, 1, 1);
    // The event starts at 09:00 local, too early to complete the day by itself, so completeness
    // comes from the mark set by hand on the next line.
    if (c.events) s = serviceWithEvent(2, startAt(2026, 12, 30, 1, 0));
    s->day_complete[DvbEit_slotOfDay(2026, c.startYday)] = c.complete ? 1 : 0;
    setCurrentService(s);
    setStartDate(c.startYday == 363 ? "2026/12/30" : "2026/12/29");
    dvbcore_setModuleMode(c.mode);
    Configure_getData()->system->operatorId = c.op;
    ts_->table_mask = c.tableMask, ts_->ready_tag = c.readyTag;
    // The source starts as 3, a value the notifications do not write, so finding 2 afterwards
    // shows that the present/following was taken from the schedule.
    ts_->flags = c.flags | (3u << EIT_TS_PF_SOURCE_SHIFT);
    std::snprintf(ts_->schedule_date, sizeof ts_->schedule_date, "%s", c.scheduleDate);
    EXPECT_EQ(DvbEitTS_searchState(ts_), c.state) << c.what;
    int32_t v = 0;
    EXPECT_EQ(DvbEitTS_getProperty(ts_, EIT_TS_PROPERTY_CHECK_SEARCH, &v), 1);
    EXPECT_EQ(v, c.expected) << c.what;
    if (c.complete && c.mode != 8) {
      EXPECT_EQ((ts_->flags >> EIT_TS_PF_SOURCE_SHIFT) & 0xF, 2u) << c.what;
    }
  }
  setCurrentService(nullptr);
  // The service's state is the TS's, but 0 where the TS wants no table at all.
  DvbEitService *s = ts_->services[0];
  ts_->table_mask = 0, ts_->flags = 0;
  EXPECT_EQ(DvbEitTS_searchState(ts_), 1);
  EXPECT_EQ(DvbEitService_searchState(s), 0);
  // Any wanted table is enough for the service to follow the TS again, even one that is neither
  // 0x1 nor 0x2.
  ts_->table_mask = 0x4;
  dvbcore_setModuleMode(8);
  EXPECT_EQ(DvbEitService_searchState(s), 1);
}

}  // namespace
