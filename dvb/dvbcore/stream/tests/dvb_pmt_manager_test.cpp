// The PMT handle inside a real SI manager: its filter in the SI manager's filter table over a
// recording filter service (search double for the search mode), the filter state machine with
// the 16-filter cap, time-outs in and after start-up and the readiness limits of each search
// mode; the carousels opened on the idle tick and the AIT streams, with the AIT manager and
// DSM-CC doubles behind the PMT's neighbour tables; operator 58's program check.
#include <memory>
#include <vector>

#include "configure.h"
#include "dvb_pmt_support.h"
#include "dvbcore_test_env.h"
#include "dvbsi_parts_double.h"
#include "sdk_test_clock.h"

namespace {

using namespace dvbtest;

// Each test gets a fresh SI manager and works directly on PMT handles. Time moves only when a test
// advances the test clock, so time-outs and retry pauses are exact and nothing waits in real time.
class DvbPmtManagerTest : public DvbTest {
 protected:
  // The configuration must exist before pmtTimeout is written. The filter service is reset and the
  // neighbour doubles are installed before the SI manager and the PMT handles that reach them are
  // created.
  void SetUp() override {
    DvbTest::SetUp();
    Configure_initialize();
    // This is the 3000 that comes back as filter_timeout once start-up is done; the start-up case
    // of the time-out test expects 5000 in spite of it.
    Configure_getData()->dvbNetwork->pmtTimeout = 3000;
    FilterService::reset();
    installNeighbourDoubles();
    const DvbSiCreateInfo info{this, recordIoctl, nullptr, 0x300000};
    si_ = DvbSiManager_new(&info);
    ASSERT_NE(si_, nullptr);
    DvbSiManager_setFilterFunctions(si_, FilterService::add, FilterService::remove, 0);
    DvbSiManager_setProperty(si_, 562, 15);  // start-up done
  }
  // The order runs against SetUp: the PMT handles go first, while the SI manager they were created
  // with and the doubles still stand, because deleting a PMT also deletes its AIT handle through
  // the AIT double.
  void TearDown() override {
    for (DvbPmtManager *p : pmts_) DvbPmtManager_delete(p);
    DvbSiManager_delete(si_);
    removeNeighbourDoubles();
    Configure_finalize();
    sdk_testClock_reset();
    DvbTest::TearDown();
  }
  // The mode lives in the double, not in the handle, so it can change between cases and concerns
  // the handles made before as well.
  void search(int mode) { PartsDouble::searchValues[1] = mode; }
  // The handle is owned by pmts_ and deleted in TearDown, so a test must not delete it itself. The
  // transport stream id 0x22 comes back in the carousel requests.
  DvbPmtManager *make(uint16_t program, uint16_t pid = 0x1000) {
    DvbPmtManager *p = DvbPmtManager_new(si_, OwnersDouble::pat, OwnersDouble::sdt, 0x22, program, pid);
    pmts_.push_back(p);
    return p;
  }
  // Message 0 is the idle tick. One call moves the filter state machine on, and in state 1 it does
  // the carousel and AIT work.
  static void tick(DvbPmtManager *p) { DvbPmtManager_proc(p, 0, 0, 0); }
  // Delivers a section to the owner of the live PMT filter of `program`.
  static bool deliver(uint16_t program, const Bytes &section) {
    // The match is by table id 0x02 and program number, not by handle. A false result means that
    // no PMT filter for the program is live, so ASSERT_TRUE(deliver(...)) also proves that the
    // filter was set.
    for (auto &[handle, r] : FilterService::live)
      if (r.tableId == 0x02 && r.tableIdExtension == program) {
        // The loop is left right after the callback, so it does not go on over the live table
        // should the callback change it.
        r.callback(r.owner, section.data(), static_cast<int>(section.size()));
        return true;
      }
    return false;
  }
  // Counts the recorded add calls whose second argument is table id 0x02. Unlike
  // FilterService::live, the number does not fall when a filter is removed, so it shows whether an
  // add ever took place.
  static size_t pmtAdds() {
    size_t n = 0;
    for (const Call &c : Recorder::named("filter.add")) n += c.args[1] == 0x02;
    return n;
  }

  DvbSiManager *si_ = nullptr;
  // Kept in order of creation: in the sixteen-filter test pmts_[0] is program 1 and back() is
  // program 17.
  std::vector<DvbPmtManager *> pmts_;
};

// Walks one handle through filter_status 4 (waiting for a filter), 6 (filter set), 7 (section
// received) and 1 (idle). isReady gives 0 while the PMT is awaited and 1 once it has arrived.
TEST_F(DvbPmtManagerTest, FilterRoundDuringASearch) {
  search(1);
  DvbPmtManager *p = make(7);
  EXPECT_EQ(p->filter_status, 4);
  EXPECT_EQ(DvbPmtManager_isReady(p), 0);
  tick(p);
  ASSERT_EQ(p->filter_status, 6);
  ASSERT_EQ(FilterService::live.size(), 1u);
  // A reference into the live table, so it is read only before the tick that removes the filter.
  const DvbFilterRequest &r = FilterService::live.begin()->second;
  EXPECT_EQ(r.pid, 0x1000);
  EXPECT_EQ(r.tableIdExtension, 7);
  EXPECT_EQ(r.extensionMask, 0xFFFF);
  // Bytes 3 and 4 of a section carry the program number, high byte first: program 7 is 0x0007,
  // hence 0 and 7.
  EXPECT_EQ(r.match[3], 0);
  EXPECT_EQ(r.match[4], 7);
  EXPECT_EQ(r.mask[4], 0xFF);
  EXPECT_EQ(p->filter_timeout, 3000);

  ASSERT_TRUE(deliver(7, pmtSection(7, 1, 0x100, {}, {{0x02, 0x100, {}}, {0x03, 0x101, {}}})));
  EXPECT_EQ(p->filter_status, 7);
  EXPECT_EQ(DvbPmtManager_isReady(p), 1);
  // The callback only stores the result and sets state 7; the filter is given back on this tick,
  // outside the callback.
  tick(p);
  EXPECT_EQ(p->filter_status, 1);
  EXPECT_TRUE(FilterService::live.empty());

  // 1011 during the next TS change: the PMT is received again 300 ms later (its filter held).
  DvbPmtManager_proc(p, 1032, 4, 0);
  tick(p);
  ASSERT_EQ(p->filter_status, 6);
  // 1011 takes the filter away at once and puts the handle back to 4. The tick that follows at the
  // same clock time must not add it again.
  DvbPmtManager_proc(p, 1011, 0, 0);
  EXPECT_EQ(p->filter_status, 4);
  EXPECT_TRUE(FilterService::live.empty());
  tick(p);
  EXPECT_EQ(p->filter_status, 4) << "not before 300 ms";
  sdk_testClock_advance(301);
  tick(p);
  EXPECT_EQ(p->filter_status, 6);
}

// Seventeen programs on PIDs 0x1001 to 0x1011 compete for sixteen filters. Reaching the cap is a
// reason to wait, not a failure, so the last handle must never run into the give-up limit of the
// next test.
TEST_F(DvbPmtManagerTest, SixteenFiltersInUseKeepTheRestWaiting) {
  search(1);
  for (uint16_t program = 1; program <= 17; ++program) make(program, static_cast<uint16_t>(0x1000 + program));
  for (DvbPmtManager *p : pmts_) tick(p);
  EXPECT_EQ(FilterService::live.size(), 16u);
  DvbPmtManager *last = pmts_.back();
  EXPECT_EQ(last->filter_status, 4);
  EXPECT_EQ(last->add_failures, 0);
  // Each of the three rounds moves the clock 1001 ms, 3003 ms in all, so an attempt time renewed
  // in each round ends at least 3000 later.
  const int64_t next = last->filter_time;
  // Retried every second, never counted as a failure.
  for (int round = 0; round < 3; ++round) {
    sdk_testClock_advance(1001);
    // Only the waiting handle is ticked. The other sixteen are past their 3000 ms by the end of
    // the loop, but a time-out is noticed only in a handle's own tick, so they keep their filters.
    tick(last);
    EXPECT_EQ(last->filter_status, 4);
    EXPECT_EQ(last->add_failures, 0);
    EXPECT_EQ(last->expiry_count, 0);
  }
  EXPECT_GE(last->filter_time, next + 3000);
  // A PMT that arrives frees its filter on the next tick; the waiting one gets it.
  ASSERT_TRUE(deliver(1, pmtSection(1, 1, 0x100, {}, {{0x02, 0x100, {}}})));
  // The section was delivered before this tick, so the handle is in state 7 and releases its
  // filter as received, not as timed out.
  tick(pmts_[0]);
  // The waiting handle has just tried, so a second must pass before it asks for the freed filter.
  sdk_testClock_advance(1001);
  tick(last);
  EXPECT_EQ(last->filter_status, 6);
  EXPECT_EQ(FilterService::live.size(), 16u);
}

// A refused add is counted, unlike a full table. The first refusal leaves the handle waiting for
// another attempt; the second ends in state 1, which is also the state after success, so isReady
// must tell the two apart: 2 here, 1 there.
TEST_F(DvbPmtManagerTest, FiltersThatCannotBeAddedAreGivenUp) {
  search(1);
  DvbPmtManager *p = make(7);
  FilterService::refuse = -1;
  tick(p);
  EXPECT_EQ(p->add_failures, 1);
  EXPECT_EQ(p->filter_status, 4);
  sdk_testClock_advance(1001);
  tick(p);
  EXPECT_EQ(p->add_failures, 2);
  EXPECT_EQ(p->filter_status, 1);
  EXPECT_EQ(DvbPmtManager_isReady(p), 2);
  EXPECT_TRUE(logged("[PMT] Add filter failed times is 2,don't add filter anymore!!"));
}

TEST_F(DvbPmtManagerTest, TimeOutsPerSearchModeAndStartUp) {
  struct Case {
    const char *name;
    int mode;
    int startupPhase;
    // Number of time-outs after which the handle stops asking. Before that number it returns to
    // state 4 and isReady stays 0.
    int expiriesToGiveUp;
    int64_t timeout;
  };
  // Traced for the VOD search: the first and second time-out lead back to 4, the third to 1 with
  // isReady 2. In start-up the mode is also 1, yet a single time-out of 5000 ms is enough.
  const Case cases[] = {
      {"automatic search", 1, 15, 2, 3000},
      {"VOD search", 5, 15, 3, 3000},
      {"live TV search", 6, 15, 3, 3000},
      {"start-up: given up at the first time-out", 1, 3, 1, 5000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    search(c.mode);
    DvbSiManager_setProperty(si_, 562, static_cast<uintptr_t>(c.startupPhase));
    // The handles of earlier cases stay in pmts_ but hold no filter and are not ticked again, so
    // they do not disturb this one.
    DvbPmtManager *p = make(7);
    for (int expiry = 1; expiry <= c.expiriesToGiveUp; ++expiry) {
      // Lets a pause before the next attempt run out, so that the tick sets the filter.
      sdk_testClock_advance(1001);
      tick(p);
      ASSERT_EQ(p->filter_status, 6) << "attempt " << expiry;
      EXPECT_EQ(p->filter_timeout, c.timeout);
      // One millisecond past the limit, 3001 or 5001, so the tick finds the filter expired and
      // removes it.
      sdk_testClock_advance(c.timeout + 1);
      tick(p);
      EXPECT_TRUE(FilterService::live.empty());
      if (expiry < c.expiriesToGiveUp) {
        EXPECT_EQ(p->filter_status, 4);
        EXPECT_EQ(DvbPmtManager_isReady(p), 0);
      }
    }
    EXPECT_EQ(p->filter_status, 1);
    EXPECT_EQ(DvbPmtManager_isReady(p), 2);
    // Time alone must not revive a handle that was given up; the 1032 message below puts it back
    // to 4.
    sdk_testClock_advance(10000);
    tick(p);
    EXPECT_EQ(p->filter_status, 1) << "given up until 1011 or 1032";
    DvbPmtManager_proc(p, 1032, 4, 0);
    EXPECT_EQ(p->filter_status, 4);
  }
}

// No search mode is set here, so the handle counts as ready although no section has arrived, and a
// filter is added only when the PAT double asks for the PMT again.
TEST_F(DvbPmtManagerTest, OutsideASearchOnlyWhenThePatAsks) {
  DvbPmtManager *p = make(7);
  EXPECT_EQ(DvbPmtManager_isReady(p), 1);
  DvbPmtManager_proc(p, 1032, 4, 0);
  tick(p);
  EXPECT_EQ(pmtAdds(), 0u);
  OwnersDouble::patReceiveAgain = 1;
  tick(p);
  EXPECT_EQ(pmtAdds(), 1u);
  // While a table assignment runs nothing is added.
  DvbPmtManager *q = make(8);
  DvbPmtManager_proc(q, 1032, 4, 0);
  // patReceiveAgain is still 1, so property 571 is the only thing that keeps the second handle
  // from adding its filter.
  DvbSiManager_setProperty(si_, 571, 1);
  tick(q);
  EXPECT_EQ(pmtAdds(), 1u);
}

TEST_F(DvbPmtManagerTest, CarouselsOpenOnTheIdleTick) {
  search(1);
  OwnersDouble::frequency = 0x07300000;
  OwnersDouble::onid = 0x55;
  DvbPmtManager *p = make(7);
  tick(p);
  // The two bytes after the length, 0x00 0x09, give component tag 0x09, and 0x80 0x00 0x00 0x01
  // gives the transaction id 0x80000001 expected for stream 0x202.
  const Bytes assocDsi = {0x14, 13, 0x00, 0x09, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01, 0, 0, 0, 0};
  // The last two bytes, 0x12 0x34, become service id 0x1234 in the request; the carousel receives
  // the descriptor without its tag and length bytes.
  const Bytes privateCarousel = {0x8B, 9, 1, 2, 3, 4, 5, 6, 0x81, 0x12, 0x34};
  ASSERT_TRUE(deliver(7, pmtSection(7, 1, 0x100, {},
                                    {
                                        {0x0B, 0x200, {0x66, 2, 0x00, 0x06}},              // data carousel
                                        {0x0B, 0x201, {0x52, 1, 0x21}},                    // tag only
                                        {0x0B, 0x202, join({{0x13, 4, 0, 0, 0, 9}, assocDsi})},  // object carousel
                                        {0x0B, 0x203, {}},                                 // not announced
                                        {0x06, 0x204, privateCarousel},
                                    })));
  // The private carousel opens while the section is parsed.
  ASSERT_EQ(CarouselDouble::opened.size(), 1u);
  EXPECT_EQ(CarouselDouble::opened[0]->request.type, 3);
  EXPECT_EQ(CarouselDouble::opened[0]->request.tableId, 0x49);
  EXPECT_EQ(CarouselDouble::opened[0]->request.serviceId, 0x1234);
  EXPECT_EQ(CarouselDouble::opened[0]->request.frequency, 0u);
  EXPECT_EQ(CarouselDouble::opened[0]->descriptor, Bytes({1, 2, 3, 4, 5, 6, 0x81, 0x12, 0x34}));

  tick(p);  // 7 -> 1, then the idle work
  struct Expect {
    uint16_t pid;
    uint8_t type;
    uint32_t transactionId;
    uint8_t tag;
  };
  // In the order of the streams in the PMT. Stream 0x201 has just a tag and still opens as type 6,
  // with transaction id 0; 0x203 has no descriptor and opens nothing.
  const Expect expected[] = {{0x200, 5, 0, 0}, {0x201, 6, 0, 0x21}, {0x202, 6, 0x80000001, 0x09}};
  ASSERT_EQ(CarouselDouble::opened.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Index 0 is the private carousel opened during parsing, so the streams opened on the tick
    // start at 1.
    const DvbCarouselOpenRequest &q = CarouselDouble::opened[1 + i]->request;
    EXPECT_EQ(q.pid, expected[i].pid);
    EXPECT_EQ(q.type, expected[i].type);
    EXPECT_EQ(q.transactionId, expected[i].transactionId);
    EXPECT_EQ(q.componentTag, expected[i].tag);
    EXPECT_EQ(q.tableId, 0x3B);
    EXPECT_EQ(q.frequency, 0x07300000u);
    EXPECT_EQ(q.originalNetworkId, 0x55);
    EXPECT_EQ(q.transportStreamId, 0x22);
    EXPECT_EQ(q.serviceId, 7);
  }
  EXPECT_TRUE(logged("[hack carousel"));
  EXPECT_EQ(DvbPmtManager_findStream(p, 0x203)->carousel, nullptr);

  // The next idle tick completes the original_network_id once the SDT is there.
  OwnersDouble::sdtStatus = 1;
  tick(p);
  EXPECT_EQ(CarouselDouble::opened.size(), 4u) << "opened once";
  // The network id was already in the open request; here it is set on the open carousel itself,
  // and the stream's flag records that this was done.
  EXPECT_EQ(CarouselDouble::opened[1]->onid, 0x55);
  EXPECT_TRUE(DvbPmtManager_findStream(p, 0x200)->flags & DVB_PMT_STREAM_CAROUSEL_ONID);

  // The filler 0xEE shows that the call really wrote the tag, since the tag of stream 0x200 is 0
  // and could not be told from an untouched zero.
  uint8_t tag = 0xEE;
  EXPECT_EQ(DvbPmtManager_getCarouselComponentTag(p, &tag), DvbPmtManager_findStream(p, 0x200));
  EXPECT_EQ(tag, 0);
  // The new id must reach the carousels that are already open as well as the handle.
  EXPECT_EQ(DvbPmtManager_setTsId(p, 0x33), 0);
  EXPECT_EQ(CarouselDouble::opened[2]->tsid, 0x33);
  EXPECT_EQ(p->transport_stream_id, 0x33);

  // A new version without the carousel streams closes their carousels.
  DvbPmtManager_proc(p, 1032, 4, 0);
  tick(p);
  ASSERT_TRUE(deliver(7, pmtSection(7, 2, 0x100, {}, {{0x02, 0x100, {}}})));
  // Counts the private carousel too: it is closed along with the three others when its stream
  // disappears.
  EXPECT_EQ(CarouselDouble::live(), 0u);
}

// Sections go straight to the parser here, without filter or tick, so each step of the carousel
// decision can be called by itself.
TEST_F(DvbPmtManagerTest, CarouselDecisionsFromTheServiceAndRefusedOpens) {
  DvbPmtManager *p = make(7);
  const DvbPmtParseSetup setup{};
  const Bytes section = pmtSection(7, 1, 0x100, {}, {{0x0B, 0x200, {0x14, 5, 0x00, 0x02, 0x00, 0x01, 0x00}}});
  ASSERT_GT(DvbPmtManager_parseWith(p, &setup, section.data(), static_cast<int>(section.size())), 0);
  ASSERT_FALSE(p->flags & DVB_PMT_CAROUSEL) << "association tag 2 with a use: no DSI";
  // The descriptor alone did not mark the PMT as carrying a carousel; this call does so from
  // outside and opens the stream as type 5.
  DvbPmtManager_markDataCarousel(p);
  ASSERT_EQ(CarouselDouble::opened.size(), 1u);
  EXPECT_EQ(CarouselDouble::opened[0]->request.type, 5);
  EXPECT_EQ(CarouselDouble::opened[0]->request.componentTag, 0x02) << "the association tag's low byte";

  // The service decides: its data broadcast id and transaction id.
  DvbPmtManager *q = make(8);
  OwnersDouble::sdtStatus = 1;
  OwnersDouble::serviceData[0] = 1;
  OwnersDouble::serviceData[1] = 9;
  OwnersDouble::serviceData[2] = 0x80000002;
  const Bytes other = pmtSection(8, 1, 0x100, {}, {{0x0B, 0x300, {0x14, 5, 0x00, 0x01, 0x00, 0x01, 0x00}}});
  ASSERT_GT(DvbPmtManager_parseWith(q, &setup, other.data(), static_cast<int>(other.size())), 0);
  // With the SDT passed in, the service data decides: its first value 1 gives type 6 and its third
  // becomes the transaction id.
  procCarousel(q, OwnersDouble::sdt);
  ASSERT_EQ(CarouselDouble::opened.size(), 2u);
  EXPECT_EQ(CarouselDouble::opened[1]->request.type, 6) << "service type 1";
  EXPECT_EQ(CarouselDouble::opened[1]->request.transactionId, 0x80000002u);

  // A refused open leaves a null carousel marked opened; it is not retried.
  DvbPmtManager *r = make(9);
  CarouselDouble::refuse = true;
  const Bytes third = pmtSection(9, 1, 0x100, {}, {{0x0B, 0x400, {0x66, 2, 0x00, 0x06}}});
  ASSERT_GT(DvbPmtManager_parseWith(r, &setup, third.data(), static_cast<int>(third.size())), 0);
  procCarousel(r, nullptr);
  // The refusal is lifted before the second call, so the count staying at 2 comes from the
  // stream's opened flag and not from the double refusing again.
  CarouselDouble::refuse = false;
  procCarousel(r, nullptr);
  EXPECT_EQ(CarouselDouble::opened.size(), 2u);
  EXPECT_EQ(DvbPmtManager_findStream(r, 0x400)->carousel, nullptr);
  EXPECT_TRUE(DvbPmtManager_findStream(r, 0x400)->flags & DVB_PMT_STREAM_CAROUSEL_OPEN);
}

// An AIT handle is opened for a stream of type 0x05 depending on its descriptors and the operator
// code in the parse setup.
TEST_F(DvbPmtManagerTest, ApplicationSignallingStreamsGetAitHandles) {
  // The entries are three bytes each, a 16-bit type and a version: 0x0099 then 0x0010. The match
  // comes second, so the search must go past the first entry.
  const Bytes signalling16 = {0x6F, 6, 0x00, 0x99, 0x01, 0x00, 0x10, 0x01};
  const Bytes signallingOther = {0x6F, 3, 0x00, 0x99, 0x01};
  struct Case {
    const char *name;
    int op;
    Bytes descriptors;
    bool ait;
  };
  // In the second row the type reads 0x8010; without its top bit it is 0x0010 and matches. The
  // stream identifier 0x0C is enough for operator 16 but not for 59, and a stream without
  // descriptors counts only for operator 44 here.
  const Case cases[] = {
      {"type 0x10 listed", 16, signalling16, true},
      {"type 0x10 behind the reserved bit", 16, {0x6F, 3, 0x80, 0x10, 0xE1}, true},
      {"only other types", 16, signallingOther, false},
      {"stream identifier", 16, {0x52, 1, 0x0C}, true},
      {"stream identifier, operator 59", 59, {0x52, 1, 0x0C}, false},
      {"other types, then a stream identifier", 16, join({signallingOther, {0x52, 1, 0x0C}}), true},
      {"no descriptor, operator 44", 44, {}, true},
      {"no descriptor", 16, {}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AitDouble::reset();
    OwnersDouble::onid = 0x55;
    // Created directly and not through make, because the loop deletes the handle itself; an entry
    // in pmts_ would be deleted a second time in TearDown.
    DvbPmtManager *p = DvbPmtManager_new(si_, OwnersDouble::pat, OwnersDouble::sdt, 0x22, 7, 0x1000);
    DvbPmtParseSetup setup{};
    setup.operatorCode = c.op;
    const Bytes section = pmtSection(7, 1, 0x100, {}, {{0x05, 0x300, c.descriptors}});
    ASSERT_GT(DvbPmtManager_parseWith(p, &setup, section.data(), static_cast<int>(section.size())), 0);
    EXPECT_EQ(AitDouble::handles.size(), c.ait ? 1u : 0u);
    EXPECT_EQ(DvbPmtManager_getAitHandle(p) != nullptr, c.ait);
    if (c.ait) {
      EXPECT_EQ(AitDouble::handles[0]->pid, 0x300);
      EXPECT_EQ(AitDouble::handles[0]->onid, 0x55);
      EXPECT_EQ(AitDouble::handles[0]->sid, 7);
    }
    uint16_t list[4] = {};
    // The list starts with the number of PIDs, followed by the PIDs. The stream is listed even in
    // the cases where it got no AIT handle.
    DvbPmtManager_getLocalProp(p, 1, list);
    EXPECT_EQ(list[0], 1);
    EXPECT_EQ(list[1], 0x300);
    DvbPmtManager_delete(p);
    EXPECT_EQ(AitDouble::live(), 0u) << "the AIT handle goes with the PMT";
  }
}

TEST_F(DvbPmtManagerTest, AitHandlesFollowThePmt) {
  search(1);
  OwnersDouble::onid = 0x55;
  DvbPmtManager *p = make(7);
  tick(p);
  ASSERT_TRUE(deliver(7, pmtSection(7, 1, 0x100, {}, {{0x05, 0x300, {0x52, 1, 0x0C}}, {0x02, 0x100, {}}})));
  ASSERT_EQ(AitDouble::handles.size(), 1u);
  // The double keeps its record after the handle is deleted, which lets the end of the test read
  // the deleted mark.
  AitDouble::Handle &ait = *AitDouble::handles[0];
  // While the AIT is awaited the PMT is not ready; an expired AIT gives the PMT up.
  ait.status = 0;
  EXPECT_EQ(DvbPmtManager_isReady(p), 0);
  ait.status = 1;
  EXPECT_EQ(DvbPmtManager_isReady(p), 1);

  // The idle tick: the original_network_id once known (1023), then plain ticks.
  tick(p);
  ASSERT_EQ(ait.messages.size(), 1u);
  EXPECT_EQ(ait.messages[0].first, 0) << "the SDT and the NIT unknown yet";
  OwnersDouble::sdtStatus = 1;
  // Once the SDT is there, this tick carries 1023 with the network id in place of the plain tick;
  // the next one is plain again, so the id is sent once.
  tick(p);
  tick(p);
  ASSERT_EQ(ait.messages.size(), 3u);
  EXPECT_EQ(ait.messages[1], std::make_pair(1023, static_cast<uintptr_t>(0x55)));
  EXPECT_EQ(ait.messages[2].first, 0);
  // Messages 1 and 1011 are passed on.
  int64_t deadline = 0;
  DvbPmtManager_proc(p, 1, 2, reinterpret_cast<uintptr_t>(&deadline));
  DvbPmtManager_proc(p, 1011, 0, 0);
  ASSERT_EQ(ait.messages.size(), 5u);
  EXPECT_EQ(ait.messages[3].first, 1);
  EXPECT_EQ(ait.messages[4].first, 1011);
  EXPECT_EQ(DvbPmtManager_setOriginalNetworkId(p, 0x66), 0);
  EXPECT_EQ(ait.onid, 0x66);

  ait.status = 2;
  EXPECT_EQ(DvbPmtManager_isReady(p), 2);
  // No filter timed out in this test: the expired AIT alone brings the count to 2, the limit of
  // the automatic search, and it happens inside isReady, which therefore changes the handle.
  EXPECT_EQ(p->expiry_count, 2);
  EXPECT_EQ(DvbPmtManager_getAitHandle(p), nullptr) << "not ready";
  // With the PMT given up there is no AIT handle to pass the id to, hence -1 where the same call
  // returned 0 before.
  EXPECT_EQ(DvbPmtManager_setOriginalNetworkId(p, 0x67), -1);

  // A new version renews the handle: the AIT handle goes with its stream.
  DvbPmtManager_proc(p, 1032, 4, 0);
  tick(p);
  ASSERT_TRUE(deliver(7, pmtSection(7, 2, 0x100, {}, {{0x02, 0x100, {}}})));
  EXPECT_TRUE(ait.deleted);
}

TEST_F(DvbPmtManagerTest, Operator3NeverCountsAnAitExpiry) {
  // isReady takes no parse setup, so the operator is set in the configuration as well as in the
  // setup used for parsing.
  Configure_getData()->system->operatorId = 3;
  search(1);
  DvbPmtManager *p = make(7);
  DvbPmtParseSetup setup{};
  setup.operatorCode = 3;
  const Bytes section = pmtSection(7, 1, 0x100, {}, {{0x05, 0x300, {0x52, 1, 0x0C}}});
  ASSERT_GT(DvbPmtManager_parseWith(p, &setup, section.data(), static_cast<int>(section.size())), 0);
  ASSERT_EQ(AitDouble::handles.size(), 1u);
  AitDouble::handles[0]->status = 2;
  // The same AIT status 2 makes isReady return 2 in the test above; for operator 3 the PMT stays
  // ready.
  EXPECT_EQ(DvbPmtManager_isReady(p), 1);
}

TEST_F(DvbPmtManagerTest, Operator58TakesOnlyProgramsOfTheTunedStream) {
  Configure_getData()->system->operatorId = 58;
  Configure_getData()->dvbNetwork->mainFrequency = 0x07300000;
  DeliverySystem delivery{};
  delivery.type = 0x44;
  delivery.frequency = 0x07380000;
  // The double holds a pointer, so changing delivery.frequency in the loop changes what the handle
  // sees.
  OwnersDouble::delivery = &delivery;
  OwnersDouble::serviceIds = {5};
  DvbSiManager_setProperty(si_, 502, reinterpret_cast<uintptr_t>(OwnersDouble::ts));
  search(1);
  struct Case {
    const char *name;
    uint16_t program;
    uint32_t frequency;
    int searchMode;
    bool parsed;
  };
  // A section is left unparsed only when three things meet: a frequency other than the configured
  // one, a program the TS does not list, and search mode 1. Each later row removes one of them.
  const Case cases[] = {
      {"another frequency, a program the TS lacks", 7, 0x07380000, 1, false},
      {"another frequency, a service of the TS", 5, 0x07380000, 1, true},
      {"the configured frequency", 7, 0x07300000, 1, true},
      {"not an automatic search", 7, 0x07380000, 2, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    delivery.frequency = c.frequency;
    search(c.searchMode);
    DvbPmtManager *p = make(c.program);
    tick(p);
    ASSERT_EQ(p->filter_status, 6);
    ASSERT_TRUE(deliver(c.program, pmtSection(c.program, 1, 0x100, {}, {{0x02, 0x100, {}}})));
    // An ignored section still ends the round as received and ready, just with no streams, so the
    // search does not wait for a time-out.
    EXPECT_EQ(p->filter_status, 7);
    EXPECT_EQ(DvbPmtManager_isReady(p), 1);
    EXPECT_EQ(p->numStreams, c.parsed ? 1 : 0);
    // Gives the filter back. Three cases use program 7, and deliver takes the first live filter
    // for the program, so one left over would receive the next case's section.
    tick(p);
  }
}

// Version 2 lacks PID 0x101. For a reserved service the parser updates the streams it finds and
// keeps the rest, giving 2; otherwise the new section replaces the list, giving 1.
TEST_F(DvbPmtManagerTest, SuppliedSectionsOfReservedServicesKeepTheirStreams) {
  DvbPmtManager *p = make(7);
  const Bytes v1 = pmtSection(7, 1, 0x100, {}, {{0x02, 0x100, {}}, {0x03, 0x101, {}}});
  const Bytes v2 = pmtSection(7, 2, 0x100, {}, {{0x02, 0x100, {}}});
  ASSERT_GT(DvbPmtManager_parseSupplied(p, v1.data(), static_cast<int>(v1.size())), 0);
  OwnersDouble::reserved = 1;
  ASSERT_GT(DvbPmtManager_parseSupplied(p, v2.data(), static_cast<int>(v2.size())), 0);
  EXPECT_EQ(p->numStreams, 2) << "reserved: updated by PID";
  OwnersDouble::reserved = 0;
  // Goes back to the two-stream section first, so that the drop to one stream is seen under the
  // ordinary rule.
  ASSERT_GT(DvbPmtManager_parseSupplied(p, v1.data(), static_cast<int>(v1.size())), 0);
  ASSERT_GT(DvbPmtManager_parseSupplied(p, v2.data(), static_cast<int>(v2.size())), 0);
  EXPECT_EQ(p->numStreams, 1);
}

}  // namespace
