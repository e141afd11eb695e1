// The EIT records of a transport stream: identity, the services array, the TS properties and
// the day numbering of the schedule slots, over the real DVB core heap.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "configure.h"
#include "dvb_epg.h"
#include "dvb_si.h"
#include "dvbcore_mem.h"
#include "dvbcore_test_env.h"
#include "epg_eit.h"
#include "epg_store_fixture.h"

namespace {

// Each test gets one bare record with no manager and no transport stream. The tests never release
// the services they add, so the heap comparison at the end also proves that deleting the record
// frees them.
class EitTsTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    // The baseline is read before the install, so the property entries and the record both count
    // in the balance. The teardown undoes the two in reverse order and compares last.
    heapBefore_ = dvbcore_heap_usedSize();
    DvbEpg_install();  // the records' property entries, without a store
    ts_ = DvbEitTS_new(nullptr, nullptr);
    ASSERT_NE(ts_, nullptr);
  }
  void TearDown() override {
    DvbEitTS_delete(ts_);
    DvbEpg_uninstall();
    EXPECT_EQ(dvbcore_heap_usedSize(), heapBefore_);
    DvbTest::TearDown();
  }
  // The value goes both ways: `in` carries an argument such as a day number, and where the
  // property writes nothing it comes back unchanged, which lets a test tell "not written" from
  // "written as 0".
  int32_t get(int property, int32_t in = 0) {
    int32_t v = in;
    EXPECT_EQ(DvbEitTS_getProperty(ts_, property, &v), 1) << property;
    return v;
  }
  long heapBefore_ = 0;
  DvbEitTS *ts_ = nullptr;
};

// The records beside the real store, the box clock at 1970.
class EitTsStoreTest : public epgtest::EpgTest {
 protected:
  void SetUp() override {
    EpgTest::SetUp();
    epgtest::g_utc = 0;
    ts_ = DvbEitTS_new(nullptr, nullptr);
    ASSERT_NE(ts_, nullptr);
  }
  void TearDown() override {
    // The current service belongs to ts_, so the store must drop its pointer before the record is
    // deleted.
    setCurrentService(nullptr);
    DvbEitTS_delete(ts_);
    EpgTest::TearDown();
  }
  int32_t get(int property, int32_t in = 0) {
    int32_t v = in;
    EXPECT_EQ(DvbEitTS_getProperty(ts_, property, &v), 1) << property;
    return v;
  }
  DvbEitTS *ts_ = nullptr;
};

TEST_F(EitTsTest, ServicesAreFoundByIdsWithWildcardNetworkIdsAndTheFirstForAnyService) {
  EXPECT_EQ(DvbEitTS_findService(ts_, 1, 2, 3), nullptr);
  // Even three wildcards find nothing while the array is empty; the null handle on the next line
  // gives the same answer.
  EXPECT_EQ(DvbEitTS_findService(ts_, 0xFFFF, 0xFFFF, 0xFFFF), nullptr);
  EXPECT_EQ(DvbEitTS_findService(nullptr, 1, 2, 3), nullptr);
  DvbEitService *a = DvbEitTS_addService(ts_, 1, 2, 0x10, 1);
  // This service and the next share service id 0x20, so only the network ids can tell them apart.
  DvbEitService *b = DvbEitTS_addService(ts_, 1, 2, 0x20, 1);
  DvbEitService *c = DvbEitTS_addService(ts_, 7, 8, 0x20, 1);
  ASSERT_TRUE(a && b && c);
  struct Case {
    uint16_t onid, tsid, sid;
    DvbEitService *expected;
  };
  // A wildcard matches whatever is stored and the search stops at the first hit:
  // 0xFFFF/0xFFFF/0x20 gives b, while naming transport stream 8 skips b and gives c. Service id
  // 0xFFFF answers the first service even for 9/9, which no service carries.
  const Case cases[] = {
      {1, 2, 0x20, b},           {7, 8, 0x20, c},      {0xFFFF, 0xFFFF, 0x20, b}, {0xFFFF, 8, 0x20, c},
      {7, 0xFFFF, 0x20, c},      {1, 2, 0x30, nullptr}, {1, 2, 0xFFFF, a},        {9, 9, 0xFFFF, a},
  };
  for (const Case &k : cases) EXPECT_EQ(DvbEitTS_findService(ts_, k.onid, k.tsid, k.sid), k.expected) << k.sid;
  // Without `create` an existing service comes back; with it a second one is appended.
  EXPECT_EQ(DvbEitTS_addService(ts_, 1, 2, 0x20, 0), b);
  EXPECT_EQ(get(EIT_TS_PROPERTY_SERVICE_COUNT), 3);
  // The same ids may be appended repeatedly. Three services plus six make nine, which passes the
  // sizes 4 and 8 and ends in a third block of four.
  for (int i = 0; i < 6; ++i) ASSERT_NE(DvbEitTS_addService(ts_, 1, 2, 0x20, 1), nullptr);
  EXPECT_EQ(ts_->service_count, 9);
  EXPECT_EQ(ts_->service_capacity, 12);  // grown 4 at a time
  // The pointer taken before the array grew is still read here, so growth must not move the
  // services themselves.
  EXPECT_EQ(a->event_size, static_cast<int32_t>(sizeof(EPGEvent)));
  EXPECT_EQ(a->eit_ts, ts_);

  // 0xFFFF as the original network id means "leave as it is": the record keeps 0 and c keeps 7.
  // The new transport stream id reaches the record and its services.
  DvbEitTS_updateIds(ts_, 0xFFFF, 0x99);
  EXPECT_EQ(ts_->original_network_id, 0);
  EXPECT_EQ(c->original_network_id, 7);
  EXPECT_EQ(c->transport_stream_id, 0x99);
  EXPECT_EQ(ts_->transport_stream_id, 0x99);
  DvbEitTS_setCachedFrequency(ts_, 474000);
  // Clearing the services also forgets the cached frequency, which therefore has to be set again
  // afterwards.
  DvbEitTS_clearServices(ts_);
  EXPECT_EQ(ts_->service_count, 0);
  EXPECT_EQ(DvbEitTS_getCachedFrequency(ts_), 0u);
  EXPECT_EQ(DvbEitService_getFrequency(nullptr), -1);
}

TEST_F(EitTsTest, EveryPropertyReadsAndWritesItsBits) {
  struct Case {
    int property;
    int set;
    int32_t expected;
  };
  // The rows pass values wider than their fields: a one-bit flag takes the low bit (3 gives 1, 2
  // gives 0, 9 gives 1), the table mask and ready tag keep a byte (0x10F gives 0x0F), and the
  // state 6, binary 110, keeps two bits and reads 2.
  const Case cases[] = {
      {EIT_TS_PROPERTY_FLAG_PF_READY, 3, 1},       {EIT_TS_PROPERTY_FLAG_PF_READY, 2, 0},
      {EIT_TS_PROPERTY_FLAG_SCHEDULE_READY, 1, 1}, {EIT_TS_PROPERTY_FLAG_24, 5, 1},
      {EIT_TS_PROPERTY_TABLE_MASK, 0x10F, 0x0F},   {EIT_TS_PROPERTY_READY_TAG, 0x102, 2},
      {EIT_TS_PROPERTY_FLAG_SEARCHED, 9, 1},       {EIT_TS_PROPERTY_FLAG_SCHEDULE_OBTAINED, 1, 1},
      {EIT_TS_PROPERTY_FLAG_NVOD_FOUND, 1, 1},     {EIT_TS_PROPERTY_PF_SOURCE, 0x13, 3},
      {EIT_TS_PROPERTY_FLAG_ACTUAL_PF, 1, 1},      {EIT_TS_PROPERTY_FLAG_OTHER_PF, 1, 1},
      {EIT_TS_PROPERTY_FLAG_ACTUAL_SCHEDULE, 1, 1}, {EIT_TS_PROPERTY_FLAG_OTHER_SCHEDULE, 1, 1},
      {EIT_TS_PROPERTY_FLAG_PF_CONTENT, 1, 1},     {EIT_TS_PROPERTY_OTHER_SCHEDULE_STATE, 6, 2},
      {EIT_TS_PROPERTY_OTHER_PF_STATE, 1, 1},      {EIT_TS_PROPERTY_FLAG_25, 1, 1},
      {EIT_TS_PROPERTY_FLAG_STARTUP_TAKEN, 1, 1},
  };
  // The rows all write to the same record, so their bits pile up and the flags word compared after
  // the loop is the result of the whole table.
  for (const Case &c : cases) {
    EXPECT_EQ(DvbEitTS_setProperty(ts_, c.property, c.set), 1) << c.property;
    EXPECT_EQ(get(c.property), c.expected) << c.property;
  }
  const uint32_t expectedFlags = 0x1u | 1u << 2 | 0x2u << 2 | 1u << 4 | 1u << 11 | 1u << 12 | 1u << 14 | 3u << 15 |
                                 1u << 19 | 1u << 20 | 1u << 21 | 1u << 22 | 1u << 23 | 1u << 24;
  // Comparing the word as a whole, bit 2 aside, shows a setter that spills into a neighbouring
  // field, which reading back one property at a time could miss.
  EXPECT_EQ(ts_->flags & ~(1u << 2), expectedFlags & ~(1u << 2));
  EXPECT_EQ(ts_->flags2, 0x3u);
  EXPECT_EQ(DvbEitTS_getOtherScheduleState(ts_), 2);

  // The searched mask ORs its low byte in; a low byte of 0 clears it.
  DvbEitTS_setProperty(ts_, EIT_TS_PROPERTY_SEARCHED_MASK, 1);
  DvbEitTS_setProperty(ts_, EIT_TS_PROPERTY_SEARCHED_MASK, 2);
  EXPECT_EQ(get(EIT_TS_PROPERTY_SEARCHED_MASK), 3);
  DvbEitTS_setProperty(ts_, EIT_TS_PROPERTY_SEARCHED_MASK, 0x100);
  EXPECT_EQ(get(EIT_TS_PROPERTY_SEARCHED_MASK), 0);

  // The process nibble is cleared by 0 only, and is not readable.
  ts_->flags |= EIT_TS_PROCESS_MASK;
  DvbEitTS_setProperty(ts_, EIT_TS_PROPERTY_FLAG_ENABLE_ADD_EIT_FILTER, 1);
  EXPECT_EQ(ts_->flags & EIT_TS_PROCESS_MASK, EIT_TS_PROCESS_MASK);
  DvbEitTS_setProperty(ts_, EIT_TS_PROPERTY_FLAG_ENABLE_ADD_EIT_FILTER, 0);
  EXPECT_EQ(ts_->flags & EIT_TS_PROCESS_MASK, 0u);
  sdktest::Capture::clear();
  // An unsupported read still answers 1 and leaves the caller's 77 in place, so the return value
  // alone does not say that a value was delivered.
  EXPECT_EQ(get(EIT_TS_PROPERTY_FLAG_ENABLE_ADD_EIT_FILTER, 77), 77);
  EXPECT_TRUE(logged("EIT_TS_PROPERTY_FLAG_ENABLE_ADD_EIT_FILTER is unsupported!!\n"));

  DvbEitTS_invalidate(ts_);
  EXPECT_EQ(get(EIT_TS_PROPERTY_FLAG_INVALID), 1);
  // Attaching lifts the invalid mark, even when the transport stream attached is null.
  DvbEitTS_attachTS(ts_, nullptr);
  EXPECT_EQ(get(EIT_TS_PROPERTY_FLAG_INVALID), 0);
  DvbEitTS_setIds(ts_, 0x11, 0x22);
  // This property writes two 16-bit ids in the order setIds takes them, so it needs an array
  // instead of the single integer of get().
  uint16_t ids[2] = {};
  EXPECT_EQ(DvbEitTS_getProperty(ts_, EIT_TS_PROPERTY_IDS, ids), 1);
  EXPECT_EQ(ids[0], 0x11);
  EXPECT_EQ(ids[1], 0x22);
  DvbEitService *s = DvbEitTS_addService(ts_, 0x11, 0x22, 5, 1);
  s->pf_count = 0;
  EXPECT_EQ(get(EIT_TS_PROPERTY_PF_EVENT_TOTAL), 0);
  // The slot takes an index in and gives a pointer back, hence 64 bits; a 32-bit variable would be
  // overrun on a 64-bit build.
  int64_t slot[1] = {0};
  EXPECT_EQ(DvbEitTS_getProperty(ts_, EIT_TS_PROPERTY_SERVICE_BY_INDEX, slot), 1);
  EXPECT_EQ(reinterpret_cast<DvbEitService *>(slot[0]), s);
  // With one service the valid index is 0, so -1 and 1 lie just outside at either end. Both answer
  // a null pointer in the slot, not an error.
  for (int32_t index : {-1, 1}) {
    int64_t out = index;
    DvbEitTS_getProperty(ts_, EIT_TS_PROPERTY_SERVICE_BY_INDEX, &out);
    EXPECT_EQ(out, 0) << index;
  }

  // Unknown ids and null handles.
  for (int id : {16, 30, 99}) {
    sdktest::Capture::clear();
    EXPECT_EQ(get(id, 42), 42);
    EXPECT_TRUE(logged("[DVBCORE][EPG][DvbEitTS_getProperty] name = " + std::to_string(id) + " is unknown!!!\n"));
  }
  // The setter answers 1 for unknown ids as well, so the unchanged flags word is what proves that
  // nothing was written.
  const uint32_t flags = ts_->flags;
  for (int id : {0, 1, 2, 3, 4, 15, 27, 28, 29}) {
    sdktest::Capture::clear();
    EXPECT_EQ(DvbEitTS_setProperty(ts_, id, 1), 1);
    EXPECT_TRUE(logged("[DVBCORE][EPG][DvbEitTS_setProperty] name = " + std::to_string(id) + " is unknown!!!\n"));
  }
  EXPECT_EQ(DvbEitTS_setProperty(ts_, 16, 1), 1);
  EXPECT_EQ(ts_->flags, flags);
  int32_t v = 0;
  EXPECT_EQ(DvbEitTS_getProperty(nullptr, 2, &v), 0);
  EXPECT_TRUE(logged("[DVBCORE][EPG][DvbEitTS_getProperty]serious error!!! ts handle is NULL!\n"));
  EXPECT_EQ(DvbEitTS_setProperty(nullptr, 2, 1), 0);
  EXPECT_TRUE(logged("[DVBCORE][EPG][DvbEitTS_setProperty]serious error!!! ts handle is NULL!\n"));
}

TEST_F(EitTsTest, TheCountdownIsOneSixtyFourBitValueThatStopsAtZero) {
  DvbEitTS_decreaseCountdown(ts_, 5);
  EXPECT_EQ(DvbEitTS_getCountdown(ts_), 0u);
  // The halves are 2 (low) and 1 (high). Taking 3 off has to borrow, leaving 0xFFFFFFFF in
  // countdown[0] and 0 in countdown[1].
  DvbEitTS_setCountdown(ts_, 0x100000002ull);
  DvbEitTS_decreaseCountdown(ts_, 3);  // borrows from the high half
  EXPECT_EQ(DvbEitTS_getCountdown(ts_), 0xFFFFFFFFull);
  EXPECT_EQ(ts_->countdown[0], 0xFFFFFFFFu);
  EXPECT_EQ(ts_->countdown[1], 0u);
  // The low halves are equal here and only the high half falls short, so the stop at zero must
  // compare the full 64 bits.
  DvbEitTS_decreaseCountdown(ts_, 0x1FFFFFFFFull);
  EXPECT_EQ(DvbEitTS_getCountdown(ts_), 0u);
}

TEST_F(EitTsStoreTest, DayCompleteReadsTheStoresCurrentServiceInTheSlotOfThatDay) {
  EXPECT_EQ(get(EIT_TS_PROPERTY_DAY_COMPLETE, 10), 0);  // no current service
  DvbEitService *s = DvbEitTS_addService(ts_, 1, 2, 3, 1);
  setCurrentService(s);
  setStartDate("1970/1/21");  // day 20
  // The box clock at its start: the current year is 1970, whose day 13 (day number 14) is slot 14.
  s->day_complete[14] = 1;
  EXPECT_EQ(get(EIT_TS_PROPERTY_DAY_COMPLETE, 13), 1);
  // Day 14 of the year is day number 15, and 15 % 15 is slot 0, which is still unset.
  EXPECT_EQ(get(EIT_TS_PROPERTY_DAY_COMPLETE, 14), 0);
  // The argument -1 stands for the store's start date: 21 January is day number 21, and 21 % 15 is
  // 6.
  EXPECT_EQ(get(EIT_TS_PROPERTY_DAY_COMPLETE, -1), 0);  // the start day, 20: slot 6
  s->day_complete[6] = 1;
  EXPECT_EQ(get(EIT_TS_PROPERTY_DAY_COMPLETE, -1), 1);
}

TEST_F(EitTsTest, TheTableSwitchesComeFromTheEitDeliveryWithin4096OfTheFrequencyElseTheDefault) {
  ASSERT_EQ(Configure_initialize(), 1);
  DvbNetworkConfig *net = Configure_getData()->dvbNetwork;
  const DvbNetworkConfig saved = *net;
  auto record = [](uint32_t frequency, uint32_t flags) {
    SearchDeliveryRecord r{};
    r.frequency = frequency;
    r.flags = flags;
    return r;
  };
  const uint32_t f = 0x03230000;
  // The two records sit on either side of the limit as seen from f: 4097 above is one too far,
  // 4096 below just counts. A lookup at f must pass over the first record and take the second.
  SearchDeliveryRecord special[] = {record(f + 4097, SEARCH_DELIVERY_OTHER_EIT_PF),
                                    record(f - 4096, SEARCH_DELIVERY_ACTUAL_EIT_PF | SEARCH_DELIVERY_OTHER_EIT_SCHEDULE)};
  net->specialSearchDeliveries = special;
  net->specialSearchDeliveryCount = 2;
  net->defaultSearchDelivery.flags = SEARCH_DELIVERY_ACTUAL_EIT_SCHEDULE | SEARCH_DELIVERY_OTHER_EIT_PF;
  DvbSiManager si{};
  si.configuration = Configure_getApi();
  // The record reaches the configuration through its manager. This one is a local variable, so the
  // pointer is cleared again before the fixture deletes the record.
  ts_->si_manager = &si;
  struct Case {
    uint32_t frequency;
    int actualPf, actualSchedule, otherPf, otherSchedule;
  };
  const Case cases[] = {
      {f, 1, 0, 0, 1},         // the second record, 4096 away
      {f + 4097, 0, 0, 1, 0},  // the first record exactly
      {f + 9000, 0, 1, 1, 0},  // 4097 from the first: the default record
  };
  // One record serves the three cases, so each load has to clear the switches left by the one
  // before: the first sets the actual p/f switch, the second expects it at 0.
  for (const Case &c : cases) {
    DvbEitTS_setCachedFrequency(ts_, c.frequency);
    DvbEitTS_loadDeliveryFlags(ts_);
    EXPECT_EQ(get(EIT_TS_PROPERTY_FLAG_ACTUAL_PF), c.actualPf) << std::hex << c.frequency;
    EXPECT_EQ(get(EIT_TS_PROPERTY_FLAG_ACTUAL_SCHEDULE), c.actualSchedule) << std::hex << c.frequency;
    EXPECT_EQ(get(EIT_TS_PROPERTY_FLAG_OTHER_PF), c.otherPf) << std::hex << c.frequency;
    EXPECT_EQ(get(EIT_TS_PROPERTY_FLAG_OTHER_SCHEDULE), c.otherSchedule) << std::hex << c.frequency;
  }
  ts_->si_manager = nullptr;
  // The configuration is global and now points at the local array, so the saved values go back
  // before the finalize.
  net->specialSearchDeliveries = saved.specialSearchDeliveries;
  net->specialSearchDeliveryCount = saved.specialSearchDeliveryCount;
  net->defaultSearchDelivery.flags = saved.defaultSearchDelivery.flags;
  Configure_finalize();
}

TEST(EitDayNumbers, EveryDayFrom1970To2037MatchesTheCalendar) {
  // python3's ordinal days, 1970-01-01 as day 1.
  const std::string command = std::string(EPG_PYTHON) +
                              " -c \"import datetime as d\n"
                              "o=d.date(1970,1,1).toordinal()-1\n"
                              "x=d.date(1970,1,1)\n"
                              "while x.year<2038:\n"
                              "  print(x.year,x.timetuple().tm_yday-1,x.toordinal()-o)\n"
                              "  x+=d.timedelta(1)\"";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  int year = 0, yday = 0, number = 0, days = 0, mismatches = 0;
  while (std::fscanf(pipe, "%d %d %d", &year, &yday, &number) == 3) {
    ++days;
    // The day of the year counts from 0 and the day number from 1: 1 January 1970 is day 0, number
    // 1, slot 1. The slots repeat after 15 days.
    if (DvbEit_daysSince1970(year, yday) != number || DvbEit_slotOfDay(year, yday) != number % 15) {
      // Four mismatches are printed in detail; the rest are only counted, so a systematic error
      // does not flood the output.
      if (++mismatches < 5) ADD_FAILURE() << year << " day " << yday << " is " << number;
    }
  }
  // The loop also ends quietly when the interpreter fails, so the exit status and the number of
  // days are checked too. 68 years of 365 days plus 17 leap days make 24837.
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(days, 24837);  // 1970-01-01 to 2037-12-31
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
