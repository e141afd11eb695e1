// The TDT and TOT managers inside a real SI manager, their filters in its filter table over a
// recording filter service that hands them sections made by the section writer: the time
// record and the broadcast offset, the local time offset, lost tables and their reports,
// retries, the search flag, and sections that are rejected.
#include <memory>
#include <vector>

#include "configure.h"
#include "dvb_time_sections.h"
#include "dvbsi_parts_double.h"
#include "sdk_test_clock.h"
#include "ts_section_writer.h"

namespace {

using namespace dvbtest;
using tsw::Bytes;

// The hour, minute and second go in as BCD bytes, so 12:45 is written 0x12, 0x45. tsw::tdt, used
// beside it, takes plain decimal numbers instead.
Bytes tot(uint16_t mjd, uint8_t h, uint8_t m, uint8_t s, const Bytes &loop) { return totWithLoop(mjd, h, m, s, loop); }
// Each entry is a sign and a BCD hhmm offset: {1, 0x0130} is 1 h 30 min subtracted, or -5400
// seconds, and {0, 0x0800} is +28800.
constexpr auto offsets = localTimeOffsets;

// Holds one SI manager per test. tdt_ and tot_ are borrowed from it, so they die with si_ and are
// not deleted on their own.
class TimeTables : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    Configure_initialize();
    Recorder::clear();
    PartsDouble::reset();
    FilterService::reset();
    sent().clear();
    dvbsi_setPartsNeighbour(&PartsDouble::table());
    const DvbSiCreateInfo info{this, recordIoctl, nullptr, 0x300000};
    si_ = DvbSiManager_new(&info);
    ASSERT_NE(si_, nullptr);
    // Must come before the first tick that adds a filter, since the tests see filters only through
    // this service.
    DvbSiManager_setFilterFunctions(si_, FilterService::add, FilterService::remove, 0);
    tdt_ = si_->tdtManager;
    tot_ = tdt_->tot;
  }
  void TearDown() override {
    // The manager goes first, while the parts double and the configuration it was created with are
    // still in place.
    DvbSiManager_delete(si_);
    dvbsi_setPartsNeighbour(nullptr);
    Configure_finalize();
    sdk_testClock_reset();
    DvbTest::TearDown();
  }
  // A lock of a fresh tune: both managers wait 300 ms, then the next tick adds their filters.
  void switched() {
    // Tests call this several times, so each call takes a new request id, and event 1009 carries
    // that same id as the answer to the current tune.
    si_->tuneRequestId += 1;
    si_->flags &= ~DVBSI_FLAG_TUNE_STATE;
    DvbSiManager_proc(si_, 1009, static_cast<U>(si_->tuneRequestId), 0);
  }
  void tick() { DvbSiManager_proc(si_, 0, 0, 0); }
  void filtersAdded() {
    // One millisecond past the 300 ms wait. A failed ASSERT here leaves only this helper; the
    // calling test runs on.
    sdk_testClock_advance(301);
    tick();
    ASSERT_EQ(tdt_->filter_status, DVB_TABLE_FILTERING);
    ASSERT_EQ(tot_->filter_status, DVB_TABLE_FILTERING);
  }
  // Counts additions since SetUp cleared the recorder, not the filters now live, so a table that
  // was added, lost and added again counts twice.
  static size_t adds(uint8_t table) {
    size_t n = 0;
    for (const Call &c : Recorder::named("filter.add")) n += c.args[1] == table;
    return n;
  }

  DvbSiManager *si_ = nullptr;
  DvbTdtManager *tdt_ = nullptr;
  DvbTotManager *tot_ = nullptr;
};

TEST_F(TimeTables, ATdtSetsTheTimeAndTheBroadcastOffset) {
  switched();
  EXPECT_EQ(tdt_->filter_status, DVB_TABLE_WAIT_ADD);
  tick();
  EXPECT_EQ(adds(0x70), 0u) << "300 ms after the switch, not before";
  filtersAdded();
  // The TDT and the TOT share PID 0x14, so it does not matter which of the two live filters comes
  // first.
  EXPECT_EQ(FilterService::live.begin()->second.pid, 0x14);
  ASSERT_TRUE(FilterService::deliver(0x70, tsw::tdt(0xC079, 12, 45, 0)));
  const int64_t clock = sdk_time_getMs();
  ASSERT_EQ(sentWith(1012).size(), 1u);
  const DvbTimeRecord t = sentWith(1012)[0].time;
  expectTime(t, {1993, 10, 13, 12, 45, 0, DVB_TIME_NO_OFFSET});
  int32_t timeSet = 0;
  DvbSiManager_getProperty(si_, 519, &timeSet);
  EXPECT_EQ(timeSet, 1);
  // The expected offset is the broadcast time of day in milliseconds less the clock. 74700000 is
  // 20:45, that is 12:45 UTC (45900000) plus eight hours (28800000). The clock was read after the
  // delivery, so the offset may lie slightly above the difference.
  const int64_t offset = DvbTime_getBroadcastTimeOffset();
  EXPECT_LE(offset, 74700000 - clock + 5);
  EXPECT_GE(offset, 74700000 - clock - 1000);
  EXPECT_TRUE(DvbTdtManager_isReady(tdt_));
  // The section only marks the table as parsed; the filter is taken out on the next tick.
  EXPECT_EQ(tdt_->filter_status, DVB_TABLE_PARSED);
  tick();
  EXPECT_EQ(tdt_->filter_status, DVB_TABLE_IDLE);
  EXPECT_EQ(FilterService::live.size(), 1u) << "only the TOT's filter is left";
}

TEST_F(TimeTables, TheTotGivesTheLastWholeLocalTimeOffset) {
  struct Case {
    Bytes loop;
    int32_t offset;
  };
  // With several entries the last one wins: +1 h followed by -2 h 30 min gives -9000. The
  // descriptor claiming 26 bytes promises two entries of 13, but the loop holds 13 bytes, so one
  // entry is read. A loop without descriptor 0x58 gives no offset.
  const Case cases[] = {
      {offsets({{1, 0x0130}}), -5400},
      {offsets({{0, 0x0800}}), 28800},
      {{}, DVB_TIME_NO_OFFSET},
      {offsets({{0, 0x0100}, {1, 0x0230}}), -9000},
      // A descriptor claiming more than the loop holds: only the whole entry in the loop counts.
      {Bytes{0x58, 26, 'C', 'H', 'N', 0x02, 0x08, 0x00, 0, 0, 0, 0, 0, 0, 0}, 28800},
      {Bytes{0x0A, 2, 'e', 'n'}, DVB_TIME_NO_OFFSET},
      {offsets({{1, 0x0530}}), -19800},
  };
  for (const Case &c : cases) {
    // Cleared in each round so that the count of one 1012 message below belongs to this case
    // alone.
    sent().clear();
    switched();
    filtersAdded();
    ASSERT_TRUE(FilterService::deliver(0x73, tot(0xC079, 0x12, 0x45, 0x00, c.loop)));
    ASSERT_EQ(sentWith(1012).size(), 1u);
    EXPECT_EQ(sentWith(1012)[0].time.offset, c.offset);
    // The hour stays as broadcast; the offset is reported beside it and not added in.
    EXPECT_EQ(sentWith(1012)[0].time.hour, 12);
    tick();
    EXPECT_EQ(tot_->filter_status, DVB_TABLE_IDLE);
  }
  EXPECT_TRUE(DvbTotManager_isReady(tot_));
  EXPECT_TRUE(logged("localTimeOffset=-5400"));
}

TEST_F(TimeTables, ALostTdtIsReportedUntilSomeTableSetTheTime) {
  // The parameter of message 1060 is 0 for the first loss and 1 for the second.
  for (U expected : {0u, 1u}) {
    switched();
    filtersAdded();
    sdk_testClock_advance(tdt_->timeout + 1);
    tick();
    EXPECT_EQ(tdt_->filter_status, DVB_TABLE_IDLE);
    ASSERT_FALSE(sentWith(1060).empty());
    EXPECT_EQ(sentWith(1060).back().param, expected);
  }
  EXPECT_TRUE(logged("[TDT proc] (ready=0) filter"));
  // A TOT sets the time: later losses of the TDT are not reported.
  switched();
  filtersAdded();
  ASSERT_TRUE(FilterService::deliver(0x73, tot(0xC079, 0x12, 0x45, 0x00, {})));
  tick();
  // The loop above has already sent reports, so the check is that the number stays the same, not
  // that it is zero.
  const size_t reports = sentWith(1060).size();
  switched();
  filtersAdded();
  sdk_testClock_advance(tdt_->timeout + 1);
  tick();
  EXPECT_EQ(sentWith(1060).size(), reports);
}

TEST_F(TimeTables, AMissingTotIsAskedForAgainThirtySecondsAfterItsTimeOut) {
  switched();
  filtersAdded();
  sdk_testClock_advance(tot_->timeout + 1);
  tick();
  EXPECT_EQ(tot_->filter_status, DVB_TABLE_WAIT_ADD);
  EXPECT_TRUE(logged("[TOT proc] (ready=0) filter"));
  sdk_testClock_advance(29000);
  tick();
  EXPECT_EQ(adds(0x73), 1u) << "not before 30 s";
  // 29000 and 1001 ms make 30001, just past the 30 s wait.
  sdk_testClock_advance(1001);
  tick();
  EXPECT_EQ(adds(0x73), 2u);
  sdk_testClock_advance(tot_->timeout + 1);
  tick();
  EXPECT_EQ(tot_->filter_status, DVB_TABLE_WAIT_ADD) << "the addition zeroed the count: one more round";
  sdk_testClock_advance(30001);
  tick();
  EXPECT_EQ(adds(0x73), 3u);
}

TEST_F(TimeTables, DuringASearchTheTablesWaitUnlessTakenDuringSearches) {
  // Makes the parts double answer that a search is running.
  PartsDouble::searchValues[1] = 1;
  switched();
  sdk_testClock_advance(301);
  tick();
  // The 300 ms have passed, so it is the search alone that holds the filter back.
  EXPECT_EQ(tdt_->filter_status, DVB_TABLE_WAIT_ADD);
  EXPECT_EQ(adds(0x70), 0u);
  // The flag of the TDT takes it during the search; the TOT still waits.
  ASSERT_EQ(DvbTdtManager_setLocalProp(tdt_, 1, 1), 0);
  int32_t flag = 0;
  ASSERT_EQ(DvbTdtManager_getLocalProp(tdt_, 1, &flag), 0);
  EXPECT_EQ(flag, 1);
  tick();
  EXPECT_EQ(adds(0x70), 1u);
  EXPECT_EQ(adds(0x73), 0u);
  // The search ends: the TOT is added on the first tick.
  PartsDouble::searchValues[1] = 0;
  // The clock need not move: the TOT's wait ran out during the search.
  tick();
  EXPECT_EQ(adds(0x73), 1u);
  EXPECT_EQ(DvbTdtManager_getLocalProp(tdt_, 2, &flag), -1);
  EXPECT_EQ(DvbTdtManager_setLocalProp(tdt_, 3, 1), -1);
}

TEST_F(TimeTables, BadTimesAreRejectedAndNothingIsReadPastTheSection) {
  struct Case {
    Bytes section;
    bool used;
    const char *log;
  };
  const Bytes good = tsw::tdt(0xC079, 12, 45, 0);
  // A TDT is 8 bytes: a 3-byte header, 2 of MJD and 3 of BCD time. 0x4A has a nibble that is no
  // decimal digit, and hour 0x24 is past 23. MJD 0x3AE6 is 15078, or 1900-02-28, one day before
  // the MJD conversion's range starts. Two surplus bytes are only logged and the time is still
  // used.
  const Case cases[] = {
      {Bytes(good.begin(), good.begin() + 7), false, "section rejected (short)"},
      {tsw::shortSection(0x70, {0xC0, 0x79, 0x12, 0x4A, 0x00}), false, "section rejected (bad BCD time)"},
      {tsw::shortSection(0x70, {0xC0, 0x79, 0x24, 0x00, 0x00}), false, "section rejected (bad BCD time)"},
      {tsw::shortSection(0x70, {0x00, 0x00, 0x12, 0x00, 0x00}), false, "section rejected (bad MJD)"},
      {tsw::shortSection(0x70, {0x3A, 0xE6, 0x12, 0x00, 0x00}), false, "section rejected (bad MJD)"},
      {tsw::shortSection(0x70, {0xFF, 0xFF, 0x23, 0x59, 0x59}), true, "[TDT ready] set system time now!!"},
      {tsw::shortSection(0x70, {0xC0, 0x79, 0x12, 0x45, 0x00, 0xAA, 0xBB}), true, "is not 8"},
  };
  for (const Case &c : cases) {
    sent().clear();
    sdktest::Capture::clear();
    switched();
    filtersAdded();
    // An exactly sized copy, so a read past the bytes would be caught by the address checker.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.section.size()]);
    std::memcpy(exact.get(), c.section.data(), c.section.size());
    // Calls the parser directly, not through the filter service, so that its return value can be
    // checked.
    const int result = DvbTdtManager_parse(tdt_, exact.get(), static_cast<int>(c.section.size()));
    EXPECT_EQ(result, c.used ? 0 : -1) << c.log;
    EXPECT_EQ(sentWith(1012).size(), c.used ? 1u : 0u) << c.log;
    EXPECT_TRUE(logged(c.log)) << c.log;
    DvbTdtManager_proc(tdt_, 1011, 0, 0);
  }
  // MJD 0xFFFF is 2038-04-22.
  DvbTimeRecord t{};
  const Bytes last = tsw::tdt(0xFFFF, 23, 59, 59);
  ASSERT_EQ(DvbTime_parseTdt(last.data(), static_cast<int>(last.size()), &t), DVB_TIME_OK);
  EXPECT_EQ(t.year, 2038);
  EXPECT_EQ(t.month, 4);
  EXPECT_EQ(t.day, 22);
  EXPECT_EQ(DvbTdtManager_parse(tdt_, nullptr, 8), -1);
  // The time is valid here; only the table_id 0x71 is wrong.
  const Bytes notTdt = tsw::shortSection(0x71, {0xC0, 0x79, 0x12, 0x45, 0x00});
  EXPECT_EQ(DvbTdtManager_parse(tdt_, notTdt.data(), static_cast<int>(notTdt.size())), -1);
  // A TOT whose loop length and section_length reach past the delivered bytes.
  Bytes cut = tot(0xC079, 0x12, 0x45, 0x00, offsets({{1, 0x0130}, {0, 0x0200}}));
  // Keeps the 10 bytes up to the end of the loop length, the 2-byte descriptor header, the first
  // 13-byte entry and 5 bytes of the second, so one whole entry remains.
  cut.resize(10 + 2 + 13 + 5);
  std::unique_ptr<uint8_t[]> exact(new uint8_t[cut.size()]);
  std::memcpy(exact.get(), cut.data(), cut.size());
  int entries = -1;
  ASSERT_EQ(DvbTime_parseTot(exact.get(), static_cast<int>(cut.size()), &t, &entries), DVB_TIME_OK);
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(t.offset, -5400);
  // Nine bytes end inside the loop length field, one short of the 10 needed. The entry count may
  // be null.
  EXPECT_EQ(DvbTime_parseTot(exact.get(), 9, &t, nullptr), DVB_TIME_SHORT);
}

}  // namespace
