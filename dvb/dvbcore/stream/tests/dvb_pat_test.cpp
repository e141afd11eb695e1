// The PAT manager over a real SI manager, TS handle, SDT, CAT and PMT managers: the section
// checks, the TS id decision, the program filters of the searches, the PMT list across new
// PATs and resets, the record's operations, the PAT filter's failures and time-outs, the update
// filter with the play manager, and the PSI evaluation per search mode.
#include <gtest/gtest.h>

#include "dvb_pat_test_env.h"

namespace {

using namespace dvbtest;

// ---- Sections ----

TEST_F(PatTest, SectionChecksRejectShortDamagedAndForeignSectionsAndTakeTheRest) {
  setSearchMode(1);
  makeTs();
  const Bytes good = patOf(0x20, {{0, 0x10}, {1, 0x100}, {2, 0x200}});
  Bytes shortOne = patOf(0x20, {});  // 12 bytes: header and CRC only
  shortOne[2] = 8;                   // section_length 8: 11 bytes
  Bytes wrongTable = good;
  wrongTable[0] = 0x02;
  Bytes pastData = good;
  pastData[2] = static_cast<uint8_t>(pastData[2] + 8);
  struct Case {
    const char *what;
    Bytes section;
    int length;
    int result;
  } cases[] = {
      {"null", {}, 0, -1},
      {"11 bytes", shortOne, static_cast<int>(shortOne.size()), -1},
      {"table_id 2", wrongTable, static_cast<int>(wrongTable.size()), -1},
      {"section_length past the data", pastData, static_cast<int>(pastData.size()), -1},
      {"cut delivery", good, static_cast<int>(good.size()) - 3, -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(DvbPatManager_parse(pat(), c.section.empty() ? nullptr : c.section.data(), c.length), c.result) << c.what;
    EXPECT_EQ(pat()->numPMTs, 0) << c.what;
    EXPECT_FALSE(pat()->flags & DVB_PAT_READY) << c.what;
  }
  EXPECT_EQ(DvbPatManager_parse(nullptr, good.data(), static_cast<int>(good.size())), -1);

  // last_section_number 1 and a wrong CRC: used; the network entry is only logged.
  Bytes lastOne = patOf(0x20, {{0, 0x10}, {1, 0x100}, {2, 0x200}}, 3);
  lastOne[7] = 1;
  lastOne = tsw::withBadCrc(lastOne);
  EXPECT_EQ(parse(lastOne), 0);
  EXPECT_EQ(programs(), (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(pat()->version, 3);
  EXPECT_TRUE(pat()->flags & DVB_PAT_READY);
  EXPECT_TRUE(logged("Unmatched CRC for PAT"));
}

TEST_F(PatTest, OddLoopBytesRepeatedProgramsAndPidsAboveTheRangeAreHandled) {
  setSearchMode(1);
  makeTs();
  // Two extra bytes after the loops: ignored. Program 5 listed twice: one PMT.
  Bytes body = {0x00, 0x05, 0xE1, 0x00, 0x00, 0x05, 0xE1, 0x00, 0x00, 0x07, 0xFF, 0xFF, 0xAB, 0xCD};
  const Bytes s = tsw::longSection(0x00, 0x20, 1, 0, 0, body);
  EXPECT_EQ(parse(s), 0);
  EXPECT_EQ(programs(), (std::vector<uint16_t>{5, 7}));
  // Program 7's PMT PID 0x1FFF is kept; the PAT is then to be received again.
  EXPECT_EQ(DvbPatManager_getPmtByProgramNumber(pat(), 7)->pmt_pid, 0x1FFF);
  EXPECT_EQ(DvbPatManager_checkIsNeedReceivePAT(pat()), 1);
}

TEST_F(PatTest, TheTsIdIsDecidedByTheCriterionNitSearchModeAndOperator) {
  struct Case {
    const char *what;
    int op, criterion, nitMode, nitStatus, delivery;
    uint16_t sdtTsid;
    uint16_t wantSdt, wantPat;
    bool bit5;
  } cases[] = {
      {"criterion 1: the section's", 0, 1, 0, 0, -1, 0, 0x77, 0x77, false},
      {"criterion 2: the SDT's", 0, 2, 0, 0, -1, 0x55, 0x55, 0x55, false},
      {"criterion 3, NIT physical: kept", 0, 3, 1, 0, -1, 0, 0x20, 0x20, false},
      {"criterion 3, NIT logical, NIT complete: kept", 0, 3, 2, 1, -1, 0, 0x20, 0x20, false},
      {"criterion 3, NIT logical, no NIT: the section's", 0, 3, 2, 0, -1, 0, 0x77, 0x77, false},
      {"criterion 3, no NIT mode: SDT and TS take it, the PAT keeps its own", 0, 3, 0, 0, -1, 0, 0x77, 0x20, false},
      {"operator 9, NIT logical: the delivery's", 9, 3, 2, 1, 0x99, 0, 0x99, 0x99, false},
      {"operator 38, NIT mode 3, no delivery: the section's", 38, 3, 3, 0, -1, 0, 0x77, 0x77, false},
      {"operator 3: the disagreement is marked", 3, 3, 1, 0, -1, 0, 0x20, 0x20, true},
      {"unknown criterion: the section's", 0, 7, 0, 0, -1, 0, 0x77, 0x77, false},
  };
  for (const Case &c : cases) {
    setOperator(c.op);
    setSearchMode(1);
    Neighbours::nitMode = c.nitMode;
    Neighbours::deliveryTsId = c.delivery;
    NitBat::status = c.nitStatus;
    makeTs(0x20);
    DvbTSManager_setTSIdCriterion(ts_, c.criterion);
    DvbSdtManager_setTsId(sdt(), c.sdtTsid);
    ASSERT_EQ(parse(patOf(0x77, {{1, 0x100}})), 0) << c.what;
    uint16_t onid = 0, tsid = 0;
    DvbTSManager_getIds(ts_, &onid, &tsid);
    EXPECT_EQ(DvbSdtManager_getTsId(sdt()), c.wantSdt) << c.what;
    EXPECT_EQ(tsid, c.wantSdt) << c.what;
    EXPECT_EQ(onid, 0x10) << c.what;
    EXPECT_EQ(DvbPatManager_getTsId(pat()), c.wantPat) << c.what;
    EXPECT_EQ((pat()->flags & DVB_PAT_TSID_DIFFERS) != 0, c.bit5) << c.what;
    DvbTSManager_delete(ts_);
    ts_ = nullptr;
  }
  // Outside a search the ids stay.
  setOperator(0);
  setSearchMode(0);
  makeTs(0x20);
  ASSERT_EQ(parse(patOf(0x77, {{1, 0x100}})), 0);
  EXPECT_EQ(DvbPatManager_getTsId(pat()), 0x20);
}

TEST_F(PatTest, SearchesTakeOnlyTheirPrograms) {
  const std::vector<std::pair<uint16_t, uint16_t>> list = {{1, 0x100}, {2, 0x200}, {3, 0x300}};
  struct Case {
    const char *what;
    int mode, simple, hidden;
    uint16_t serviceId, pmtPid, loader, boot;
    std::vector<uint16_t> want;
    uint16_t stored551;
  } cases[] = {
      {"VOD by service_id", 5, 1, 0, 2, 0, 0, 0, {2}, 2},
      {"live TV by PMT PID", 6, 2, 0, 0, 0x300, 0, 0, {3}, 3},
      {"live TV by stream PID: all, the last stored", 6, 3, 0, 0, 0, 0, 0, {1, 2, 3}, 3},
      {"hidden search: the boot channel", 1, 0, 3, 0, 0, 0, 2, {2}, 0},
      {"hidden search without a boot channel: all", 1, 0, 3, 0, 0, 0, 0, {1, 2, 3}, 0},
      {"loader: its service", 7, 0, 0, 0, 0, 3, 0, {3}, 0},
      {"automatic: all", 1, 0, 0, 0, 0, 0, 0, {1, 2, 3}, 0},
  };
  for (const Case &c : cases) {
    PartsDouble::searchValues.clear();
    setSearchMode(c.mode);
    PartsDouble::searchValues[14] = c.simple;
    PartsDouble::searchValues[2] = c.hidden;
    si_->vodServiceId = c.serviceId;
    si_->vodPmtPid = c.pmtPid;
    Neighbours::loaderService = c.loader;
    Neighbours::boot[2] = c.boot;
    makeTs();
    ASSERT_EQ(parse(patOf(0x20, list)), 0) << c.what;
    EXPECT_EQ(programs(), c.want) << c.what;
    if (c.stored551) {
      EXPECT_EQ(si_->vodServiceId, c.stored551) << c.what;
    }
    DvbTSManager_delete(ts_);
    ts_ = nullptr;
  }
}

// ---- The PMT list across PATs ----

TEST_F(PatTest, KnownProgramsKeepTheirPmtAndOnlyAResetLetsUnlistedOnesGo) {
  setSearchMode(1);
  makeTs();
  ASSERT_TRUE(startFilter());
  ASSERT_EQ(parse(patOf(0x20, {{1, 0x100}, {2, 0x200}})), 0);
  DvbPmtManager *first = DvbPatManager_getPmtByProgramNumber(pat(), 1);
  pmtReady(1);
  tick();  // status 7 -> 1
  EXPECT_EQ(pat()->filter_status, 1);

  // A new PAT without a reset: program 1 keeps its handle (received again), 2 stays.
  ASSERT_EQ(parse(patOf(0x20, {{1, 0x100}, {3, 0x300}}, 2)), 0);
  EXPECT_EQ(DvbPatManager_getPmtByProgramNumber(pat(), 1), first);
  EXPECT_EQ(DvbPmtManager_isReady(first), 0);
  EXPECT_EQ(programs(), (std::vector<uint16_t>{1, 2, 3}));

  // After a reset: the next PAT's programs keep their handles; the others go at status 7.
  DvbPatManager_reset(pat());
  EXPECT_FALSE(pat()->flags & DVB_PAT_READY);
  EXPECT_EQ(pat()->filter_status, 1);
  DvbPatManager_proc(pat(), 1032, 6, 0);
  ASSERT_EQ(parse(patOf(0x20, {{1, 0x180}}, 3)), 0);
  EXPECT_EQ(pat()->filter_status, 7);
  EXPECT_EQ(programs(), (std::vector<uint16_t>{1, 2, 3}));
  tick();
  EXPECT_EQ(programs(), (std::vector<uint16_t>{1}));
  EXPECT_EQ(DvbPatManager_getPmtByProgramNumber(pat(), 1), first);
  // The program moved to another PMT PID: received there.
  EXPECT_EQ(first->pmt_pid, 0x180);
}

TEST_F(PatTest, TheRecordsOperations) {
  setSearchMode(0);
  makeTs();
  DvbPatManager *p = pat();
  DvbPmtManager *a = DvbPatManager_obtainPMT(p, 0, 1, 0x100);
  DvbPmtManager *b = DvbPatManager_obtainPMT(p, 0, 2, 0x200);
  ASSERT_NE(a, nullptr);
  DvbPmtManager_setProperty(a, 22, 1);
  EXPECT_EQ(DvbPatManager_obtainPMT(p, 0, 1, 0x999), a);  // existing: stale flag cleared
  int32_t stale = 1;
  DvbPmtManager_getProperty(a, 22, &stale);
  EXPECT_EQ(stale, 0);
  EXPECT_EQ(a->transport_stream_id, 0x20);
  // Pending list: an existing pending PMT is handed back as it is.
  DvbPmtManager *pending = DvbPatManager_obtainPMT1(p, 0, 1, 0x150);
  EXPECT_EQ(DvbPatManager_obtainPMT1(p, 0, 1, 0x160), pending);
  EXPECT_EQ(p->numPendingPMTs, 1);
  // Lookups.
  EXPECT_EQ(DvbPatManager_getPmtByPid(p, 0x200), b);
  EXPECT_EQ(DvbPatManager_getPmtByPid(p, 0x201), nullptr);
  EXPECT_EQ(DvbPatManager_getPmtCount(p), 2);
  EXPECT_EQ(DvbPatManager_getPmtCount(nullptr), -1);
  // Program numbers: stopping early gives n.
  for (uint16_t n = 3; n <= 8; ++n) DvbPatManager_obtainPMT(p, 0, n, static_cast<uint16_t>(0x100 * n));
  EXPECT_EQ(p->pmtCapacity, 12);  // grows by 6
  uint16_t numbers[8] = {};
  EXPECT_EQ(DvbPatManager_getProgramNumbers(p, numbers, 3), 3);
  EXPECT_EQ(numbers[2], 3);
  EXPECT_EQ(DvbPatManager_getProgramNumbers(p, numbers, 8), 8);
  // Deletion by program, by PID, and with both keys 0.
  EXPECT_EQ(DvbPatManager_deletePMTByID(p, 0, 0), -1);
  EXPECT_EQ(DvbPatManager_deletePMTByID(p, 3, 0), 0);
  EXPECT_EQ(DvbPatManager_deletePMTByID(p, 0, 0x400), 0);
  EXPECT_EQ(DvbPatManager_deletePMTByID(p, 42, 0), -1);
  EXPECT_EQ(programs(), (std::vector<uint16_t>{1, 2, 5, 6, 7, 8}));
  // Properties.
  uint8_t version = 0;
  ASSERT_EQ(DvbPatManager_setProperty(p, 1, 9), 0);
  ASSERT_EQ(DvbPatManager_getProperty(p, 1, &version), 0);
  EXPECT_EQ(version, 9);
  union {
    int32_t index;
    void *pmt;
  } slot{};  // the index in, the PMT out over it
  slot.index = 1;
  ASSERT_EQ(DvbPatManager_getProperty(p, 9, &slot), 0);
  EXPECT_EQ(slot.pmt, b);
  slot = {};
  slot.index = 6;
  ASSERT_EQ(DvbPatManager_getProperty(p, 9, &slot), 0);
  EXPECT_EQ(slot.pmt, nullptr);
  void *sdtOut = nullptr;
  ASSERT_EQ(DvbPatManager_getProperty(p, 3, &sdtOut), 0);
  EXPECT_EQ(sdtOut, p->sdt);
  EXPECT_EQ(DvbPatManager_getProperty(p, 7, &sdtOut), -1);
  EXPECT_EQ(DvbPatManager_getProperty(p, 1, nullptr), -1);
  EXPECT_EQ(DvbPatManager_setProperty(p, 2, 1), -1);
  // The ids reach every PMT.
  DvbPatManager_setTsId(p, 0x33);
  EXPECT_EQ(b->transport_stream_id, 0x33);
  EXPECT_EQ(DvbPatManager_getFrequency(p), 0x02590000u);

  // takePMTs: the target gets the list, the source is empty.
  DvbTSManager *other = DvbTSManager_new(si_, nullptr, 0x10, 0x21);
  auto *target = static_cast<DvbPatManager *>(DvbTSManager_getPat(other));
  DvbPatManager_obtainPMT(target, 0, 99, 0x990);
  EXPECT_EQ(DvbPatManager_takePMTs(p, target), 0);
  EXPECT_EQ(p->numPMTs, 0);
  EXPECT_EQ(p->pmts, nullptr);
  EXPECT_EQ(target->numPMTs, 6);
  EXPECT_EQ(DvbPatManager_getPmtByProgramNumber(target, 99), nullptr);
  EXPECT_EQ(DvbPatManager_getPmtByProgramNumber(target, 2)->pat, target);
  DvbTSManager_delete(other);
}

TEST_F(PatTest, ReservedPmtsAreKeptByTheReservedListOfTheFrequency) {
  setSearchMode(0);
  struct Case {
    const char *what;
    std::vector<uint16_t> reserved;
    std::vector<uint16_t> want;
  } cases[] = {
      {"0xFFFF keeps every PMT", {0xFFFF}, {1, 2, 3}},
      {"listed ones", {3, 1}, {1, 3}},
      {"an empty list frees the whole list", {}, {}},
  };
  for (const Case &c : cases) {
    makeTs();
    for (uint16_t n = 1; n <= 3; ++n) DvbPatManager_obtainPMT(pat(), 0, n, static_cast<uint16_t>(0x100 * n));
    uint16_t ids[6] = {};
    for (size_t i = 0; i < c.reserved.size(); ++i) ids[i] = c.reserved[i];
    si_->reservedCount = 0;
    if (!c.reserved.empty()) {
      ASSERT_EQ(DvbSiManager_addReservedFrequency(si_, 0x02590000, ids), 0);
    }
    EXPECT_EQ(resetReservedPMTs(pat()), 0);
    EXPECT_EQ(programs(), c.want) << c.what;
    if (c.want.empty()) {
      EXPECT_EQ(pat()->pmts, nullptr) << c.what;
      EXPECT_EQ(pat()->pmtCapacity, 0) << c.what;
    }
    DvbTSManager_delete(ts_);
    ts_ = nullptr;
  }
}

TEST_F(PatTest, ASavedServiceGivesAPmtACatEntryAndAServiceOnce) {
  setSearchMode(0);
  makeTs();
  DvbSavedService saved{};
  saved.originalNetworkId = 0x10;
  saved.transportStreamId = 0x20;
  saved.serviceId = 7;
  saved.pmtPid = 0x700;
  saved.pcrPid = 0x701;
  saved.serviceType = 1;
  EXPECT_EQ(DvbPatManager_addSavedService(pat(), &saved), 0);
  EXPECT_EQ(DvbPatManager_addSavedService(pat(), &saved), -1);
  EXPECT_TRUE(logged("[DvbPatManager_addSavedService]pmt!=NULL!!!"));
  DvbPmtManager *pmt = DvbPatManager_getPmtByProgramNumber(pat(), 7);
  ASSERT_NE(pmt, nullptr);
  EXPECT_EQ(pmt->pmt_pid, 0x700);
  SDTService *s = DvbSdtManager_getService(sdt(), 0x10, 0x20, 7);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->pmt, pmt);
  EXPECT_EQ(DvbPatManager_getPmtCount(pat()), 1);
}

// ---- The PAT filter ----

TEST_F(PatTest, SixAddFailuresInASearchResetTheTs) {
  setSearchMode(1);
  makeTs();
  FilterService::refuse = -1;
  DvbPatManager_proc(pat(), 1009, 0, 0);
  for (int i = 0; i < 6; ++i) {
    tick();
    sdk_testClock_advance(1001);
  }
  EXPECT_EQ(pat()->addFailCount, 0);  // the reset zeroes it
  EXPECT_EQ(sentWith(1067).size(), 1u);
  EXPECT_TRUE(DvbTSManager_isAbsent(ts_));
  EXPECT_EQ(searchValue(6), 1);  // tune next
  EXPECT_TRUE(sentWith(1007).empty());
}

TEST_F(PatTest, ExpiriesSend1007AndResetOnlyInASearch) {
  struct Case {
    int mode;
    size_t want1007;
    size_t want1067;
  } cases[] = {{0, 2, 0}, {1, 1, 1}};
  for (const Case &c : cases) {
    sent().clear();
    setSearchMode(c.mode);
    makeTs();
    DvbPatManager_proc(pat(), 1009, 0, 0);
    if (c.mode == 0) pat()->filter_status = 4;  // start-up: the PAT is filtered
    tick();
    ASSERT_EQ(pat()->filter_status, 6) << c.mode;
    for (int expiry = 0; expiry < 2; ++expiry) {
      sdk_testClock_advance(pat()->timeout + 1);
      tick();  // expires
      sdk_testClock_advance(1001);
      tick();  // retried (or idle)
    }
    EXPECT_EQ(sentWith(1007).size(), c.want1007) << c.mode;
    EXPECT_EQ(sentWith(1067).size(), c.want1067) << c.mode;
    EXPECT_EQ(pat()->filter_status, 1) << c.mode;
    EXPECT_FALSE(hasPatFilter()) << c.mode;
    if (c.mode == 0) {
      EXPECT_FALSE(DvbTSManager_isAbsent(ts_));
    }
    DvbTSManager_delete(ts_);
    ts_ = nullptr;
  }
}

TEST_F(PatTest, ASectionThroughTheFilterCompletesItAndTheTickRemovesIt) {
  setSearchMode(1);
  makeTs();
  ASSERT_TRUE(startFilter());
  ASSERT_TRUE(FilterService::deliver(0x00, patOf(0x20, {{1, 0x100}})));
  EXPECT_EQ(pat()->filter_status, 7);
  tick();
  EXPECT_EQ(pat()->filter_status, 1);
  EXPECT_FALSE(hasPatFilter());
  // A damaged section never reaches the PMT list.
  DvbPatManager_proc(pat(), 1032, 4, 0);
  tick();
  ASSERT_TRUE(hasPatFilter());
  Bytes bad = patOf(0x20, {{9, 0x900}});
  bad[2] = 0x05;
  FilterService::deliver(0x00, bad);
  EXPECT_EQ(DvbPatManager_getPmtByProgramNumber(pat(), 9), nullptr);
}

// ---- The update filter ----

TEST_F(PatTest, TheUpdateFilterCompletesUnknownPmtPidsAndRestartsThePlayingService) {
  setSearchMode(0);
  makeTs(0x1234);
  DvbPatManager *p = pat();
  DvbPatManager_obtainPMT(p, 0, 1, 0x1FFF);
  DvbPatManager_obtainPMT(p, 0, 2, 0x200);
  sdtComplete({{1, serviceDescriptor(1, text("P"), text("One"))}});
  si_->playServiceId = 1;
  si_->playStatus = 1;
  DvbPatManager_proc(p, 1009, 0, 0);
  EXPECT_TRUE(p->flags & DVB_PAT_RECEIVE_AGAIN);
  ASSERT_EQ(sentWith(1118).size(), 1u);
  EXPECT_EQ(sentWith(1118)[0].param, 1u);
  tick();
  uint16_t extension = 0, mask = 0;
  ASSERT_TRUE(hasPatFilter(&extension, &mask));
  EXPECT_EQ(extension, 0x1234);
  EXPECT_EQ(mask, 0x00FF);
  ASSERT_TRUE(FilterService::deliver(0x00, patOf(0x1234, {{1, 0x150}, {2, 0x200}})));
  EXPECT_EQ(p->update_filter_status, 7);
  ASSERT_EQ(p->numPendingPMTs, 1);
  DvbPmtManager *pending = p->pendingPMTs[0];
  EXPECT_EQ(pending->pmt_pid, 0x150);
  tick();  // filter removed
  EXPECT_FALSE(hasPatFilter());
  const Bytes s = pmtSection(1, 1, 0x151, {}, {{0x02, 0x151, {}}});
  DvbPmtManager_parse(pending, s.data(), static_cast<int>(s.size()));
  tick();
  EXPECT_EQ(DvbPatManager_getPmtByProgramNumber(p, 1), pending);
  EXPECT_EQ(DvbSdtManager_getService(sdt(), 0xFFFF, 0xFFFF, 1)->pmt, pending);
  EXPECT_EQ(Neighbours::calls, (std::vector<std::string>{"play 1 " + std::to_string(0x02590000)}));
  EXPECT_EQ(p->numPendingPMTs, 0);
  EXPECT_FALSE(p->flags & DVB_PAT_RECEIVE_AGAIN);
  ASSERT_EQ(sentWith(1118).size(), 2u);
  EXPECT_EQ(sentWith(1118)[1].param, 0u);
}

TEST_F(PatTest, ThePlaceholderTsIdGetsAnUpdateFilterWithoutExtension) {
  setSearchMode(0);
  makeTs(DVB_PLACEHOLDER_TSID);
  DvbPatManager_proc(pat(), 1118, 0, 0);  // no PMT: the PAT is needed
  EXPECT_FALSE(pat()->flags & DVB_PAT_STOPPED);
  tick();
  uint16_t extension = 1, mask = 1;
  ASSERT_TRUE(hasPatFilter(&extension, &mask));
  EXPECT_EQ(extension, 0);
  EXPECT_EQ(mask, 0);
}

// ---- PSI readiness ----

class PatReadyTest : public PatTest {
 protected:
  // A search TS whose PAT lists programs 1 and 2, both PMTs ready, the SDT describing 1.
  void ready(int mode, int op, uint16_t tsid = 0x20, uint16_t onid = 0x10) {
    setOperator(op);
    setSearchMode(mode);
    makeTs(tsid, 0x02590000, onid);
    ASSERT_TRUE(startFilter());
    ASSERT_EQ(parse(patOf(tsid, {{1, 0x100}, {2, 0x200}})), 0);
    tick();  // status 7 -> 1
    pmtReady(1);
    pmtReady(2, {{0x03, 0x201, {}}});
    sdtComplete({{1, serviceDescriptor(1, text("P"), text("One"))}});
  }
};

TEST_F(PatReadyTest, PsiReadySends1008WithTheTsIdAndArmsTheNextStep) {
  struct Case {
    int mode;
    int want535, want547;
  } cases[] = {{1, 1, 0}, {3, 1, 0}, {2, 0, 1}};
  for (const Case &c : cases) {
    sent().clear();
    PartsDouble::searchValues.clear();
    ready(c.mode, 16, 0x20);
    tick();
    ASSERT_EQ(sentWith(1008).size(), 1u) << c.mode;
    EXPECT_EQ(sentWith(1008)[0].param, 0x20u) << c.mode;
    EXPECT_EQ(searchValue(6), c.want535) << c.mode;
    EXPECT_EQ(searchValue(10), c.want547) << c.mode;
    EXPECT_TRUE(DvbTSManager_isPatReceived(ts_)) << c.mode;
    // Program 2 has no SDT entry: made up under operator 16 from the frequency and position.
    SDTService *made = DvbSdtManager_getService(sdt(), 0xFFFF, 0xFFFF, 2);
    ASSERT_NE(made, nullptr) << c.mode;
    EXPECT_STREQ(made->serviceName, "259-1") << c.mode;
    EXPECT_EQ(made->serviceType, 2) << c.mode;
    tick();
    EXPECT_EQ(sentWith(1008).size(), 1u) << "reported once";
    DvbTSManager_delete(ts_);
    ts_ = nullptr;
  }
}

TEST_F(PatReadyTest, PlaceholderIdsAreDiscardedOrAcceptedPerOperator) {
  struct Case {
    const char *what;
    int op;
    uint16_t tsid, onid;
    int alt;
    bool reported;
    uint16_t wantOnid;
  } cases[] = {
      {"operator 0, placeholder TS id", 0, DVB_PLACEHOLDER_TSID, 0x10, 0, false, 0x10},
      {"operator 0, placeholder network id", 0, 0x20, DVB_PLACEHOLDER_ONID, 0, false, DVB_PLACEHOLDER_ONID},
      {"operator 16, placeholder network id", 16, 0x20, DVB_PLACEHOLDER_ONID, 0, true, DVB_PLACEHOLDER_ONID},
      {"operator 16, placeholder TS id", 16, DVB_PLACEHOLDER_TSID, 0x10, 0, false, 0x10},
      {"operator 9 takes 0x2009", 9, 0x20, DVB_PLACEHOLDER_ONID, 0, true, 0x2009},
      {"operator 1 without alternative results", 1, 0x20, DVB_PLACEHOLDER_ONID, 0, false, DVB_PLACEHOLDER_ONID},
      {"operator 1 with alternative results", 1, 0x20, DVB_PLACEHOLDER_ONID, 1, true, DVB_PLACEHOLDER_ONID},
  };
  for (const Case &c : cases) {
    sent().clear();
    PartsDouble::searchValues.clear();
    PartsDouble::searchValues[18] = c.alt;
    ready(1, c.op, c.tsid, c.onid);
    tick();
    EXPECT_EQ(sentWith(1008).size(), c.reported ? 1u : 0u) << c.what;
    EXPECT_EQ(sentWith(1067).size(), c.reported ? 0u : 1u) << c.what;
    uint16_t onid = 0, tsid = 0;
    DvbTSManager_getIds(ts_, &onid, &tsid);
    EXPECT_EQ(onid, c.wantOnid) << c.what;
    DvbTSManager_delete(ts_);
    ts_ = nullptr;
  }
}

TEST_F(PatReadyTest, ReadinessWaitsForTheTablesThatAreSwitchedOn) {
  ready(1, 16);
  Neighbours::psiCheckNit = 1;
  NitBat::status = 0;
  tick();
  EXPECT_TRUE(sentWith(1008).empty());
  EXPECT_EQ(DvbPatManager_isAllTablesReady(pat()), 0);
  NitBat::status = 1;
  Neighbours::batCheck = 1;
  EXPECT_EQ(DvbPatManager_isAllTablesReady(pat()), 0);
  Neighbours::batReady = 1;
  EXPECT_EQ(DvbPatManager_isAllTablesReady(pat()), 1);
  tick();
  EXPECT_EQ(sentWith(1008).size(), 1u);
}

TEST_F(PatReadyTest, OtherSearchModesReportTheirOwnWay) {
  // Quick search: tune next without 1008.
  ready(8, 16);
  tick();
  EXPECT_TRUE(sentWith(1008).empty());
  EXPECT_EQ(searchValue(6), 1);
  EXPECT_TRUE(pat()->flags & DVB_PAT_PSI_REPORTED);
  DvbTSManager_delete(ts_);
  ts_ = nullptr;

  // Live TV by service id: only that program is taken, its service made, the search finished.
  PartsDouble::searchValues.clear();
  PartsDouble::searchValues[14] = 1;
  si_->vodServiceId = 2;
  setSearchMode(6);
  makeTs();
  ASSERT_TRUE(startFilter());
  ASSERT_EQ(parse(patOf(0x20, {{1, 0x100}, {2, 0x200}})), 0);
  tick();
  EXPECT_EQ(programs(), (std::vector<uint16_t>{2}));
  pmtReady(2);
  tick();
  EXPECT_EQ(searchValue(10), 1);
  EXPECT_NE(DvbSdtManager_getService(sdt(), 0xFFFF, 0xFFFF, 2), nullptr);
  DvbTSManager_delete(ts_);
  ts_ = nullptr;

  // Live TV of a program the PAT lacks: failed.
  PartsDouble::searchValues.clear();
  PartsDouble::searchValues[14] = 1;
  si_->vodServiceId = 2;
  setSearchMode(6);
  makeTs();
  ASSERT_TRUE(startFilter());
  ASSERT_EQ(parse(patOf(0x20, {{1, 0x100}})), 0);
  EXPECT_EQ(pat()->numPMTs, 0);
  tick();
  tick();
  EXPECT_EQ(searchValue(10), 2);
}

TEST_F(PatReadyTest, NoPmtResetsTheTsExceptOperator61WithItsBatCheck) {
  struct Case {
    int op, batCheck;
    size_t want1067;
  } cases[] = {{16, 0, 1}, {61, 0, 1}, {61, 1, 0}};
  for (const Case &c : cases) {
    sent().clear();
    PartsDouble::searchValues.clear();
    setOperator(c.op);
    setSearchMode(2);
    Neighbours::batCheck = c.batCheck;
    Neighbours::batReady = 1;
    makeTs();
    ASSERT_TRUE(startFilter());
    ASSERT_EQ(parse(patOf(0x20, {})), 0);
    tick(2);
    EXPECT_EQ(sentWith(1067).size(), c.want1067) << c.op << "/" << c.batCheck;
    DvbTSManager_delete(ts_);
    ts_ = nullptr;
  }
}

}  // namespace
