// The channel search manager with a real SI manager, NIT manager and TS handles (the other
// parts doubles) over a recording "PSI" tuner, on the test clock: the walks of each mode one
// delivery per tick behind the 200 ms gate, the tune answers, the recovery of a failed walk on
// further main frequencies, the full-band and back-main walks, the skip check, the end steps,
// the announcement and the processing of the page's decision on the backup.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "configure.h"
#include "dvb_nit_test_env.h"
#include "dvb_si_engine_env.h"
#include "dvb_search.h"
#include "dvb_user_manager.h"
#include "dvbc_user.h"
#include "sdk_test_clock.h"

namespace dvbtest {
namespace {

constexpr uint32_t k259 = 0x02590000, k267 = 0x02670000, k275 = 0x02750000;

// The tuner: the frequency of every start (parameter 6 as the decimal digits) in order.
struct SearchTuner {
  static inline std::vector<uint32_t> tuned;
  static inline uint32_t frequency = 0;
  static inline int device = 1;
  static DvbDevice *handle() { return reinterpret_cast<DvbDevice *>(&device); }
  static DvbDevice *open(const char *, uintptr_t) { return handle(); }
  static int close(DvbDevice *) { return 0; }
  static int setValue(DvbDevice *, int code, uintptr_t value) {
    if (code == 6) frequency = static_cast<uint32_t>(value);
    return 0;
  }
  static int control(DvbDevice *, int, uintptr_t) {
    tuned.push_back(frequency);
    return 0;
  }
};

struct VodDouble {
  static inline int requestAnswer = 0;
  static inline int dataAnswer = 0;
  static int reset(void *) { Recorder::add("vod.reset", {}); return 0; }
  static int requestData(int type, uintptr_t, uintptr_t, uintptr_t, void *) {
    Recorder::add("vod.requestData", {static_cast<U>(type)});
    return dataAnswer;
  }
  static int requestDmx(int a, int b, int c, int d) {
    Recorder::add("vod.requestDmx", {static_cast<U>(a), static_cast<U>(b), static_cast<U>(c), static_cast<U>(d)});
    return requestAnswer;
  }
};

class SearchTest : public SiEngineTest {
 protected:
  void SetUp() override {
    startDoubles();
    SearchTuner::tuned.clear();
    VodDouble::requestAnswer = 0;
    VodDouble::dataAnswer = 0;
    parts_.search = DvbSiPart{};
    parts_.searchGetProperty = nullptr;
    parts_.searchSetProperty = nullptr;
    parts_.vodReset = VodDouble::reset;
    parts_.vodRequestDmxPrivateData = VodDouble::requestDmx;
    parts_.vodRequestData = VodDouble::requestData;
    startEngine(&out_);
    if (HasFatalFailure()) return;
    search_ = dvbsearch_manager(si_->searchManager);
    ASSERT_NE(search_, nullptr);
    si_->psi.open = SearchTuner::open;
    si_->psi.close = SearchTuner::close;
    si_->psi.setValue = SearchTuner::setValue;
    si_->psi.control = SearchTuner::control;
    si_->tunerHandle = SearchTuner::handle();
    Recorder::clear();
    sent().clear();
  }
  void TearDown() override {
    // The manager goes before the configuration's own bands and deliveries come back.
    if (si_) DvbSiManager_delete(si_);
    si_ = nullptr;
    DvbNetworkConfig *n = Configure_getData()->dvbNetwork;
    if (bandsSaved_) {
      n->frequencyBands = savedBands_;
      n->frequencyBandCount = savedBandCount_;
    }
    if (deliveriesSaved_) {
      n->specialSearchDeliveries = savedDeliveries_;
      n->specialSearchDeliveryCount = savedDeliveryCount_;
    }
    stopEngine();
  }
  void setBands(std::vector<FrequencyBandRecord> bands) {
    bands_ = std::move(bands);
    DvbNetworkConfig *n = Configure_getData()->dvbNetwork;
    if (!bandsSaved_) {
      savedBands_ = n->frequencyBands;
      savedBandCount_ = n->frequencyBandCount;
      bandsSaved_ = true;
    }
    n->frequencyBands = bands_.data();
    n->frequencyBandCount = static_cast<int32_t>(bands_.size());
  }
  // Configured search deliveries: frequency, skip flag (337), main-frequency flag (358).
  void setSearchDeliveries(const std::vector<std::tuple<uint32_t, bool, bool>> &rows) {
    deliveries_.clear();
    for (const auto &[frequency, skip, main] : rows) {
      SearchDeliveryRecord r{};
      r.frequency = frequency;
      r.flags = (skip ? 1u : 0u) | (main ? 2u : 0u);
      deliveries_.push_back(r);
    }
    DvbNetworkConfig *n = Configure_getData()->dvbNetwork;
    if (!deliveriesSaved_) {
      savedDeliveries_ = n->specialSearchDeliveries;
      savedDeliveryCount_ = n->specialSearchDeliveryCount;
      deliveriesSaved_ = true;
    }
    n->specialSearchDeliveries = deliveries_.data();
    n->specialSearchDeliveryCount = static_cast<int32_t>(deliveries_.size());
  }
  void start(int mode, uint32_t frequency, int hidden = 0) {
    const DeliverySystem d = cable(frequency);
    DvbSiManager_startSearch(si_, mode, &d, hidden);
  }
  void tick() { DvbSiManager_proc(si_, 0, 0, 0); }
  void answer(bool locked) { DvbSiManager_proc(si_, locked ? 1009 : 1010, DvbSiManager_getTuneRequestId(si_), 0); }
  // What the NIT of the first TS announces: a TS for each delivery, then tune next armed.
  void announce(std::initializer_list<uint32_t> frequencies) {
    uint16_t tsid = 602;
    for (const uint32_t f : frequencies) {
      DeliverySystem d = cable(f);
      d.original_network_id = 8;
      d.transport_stream_id = tsid;
      ASSERT_NE(addDelivery(nit_, 8, tsid++, 0x2001, &d, 0), nullptr);
    }
    DvbSiManager_setProperty(si_, 535, 1);
  }
  int32_t kind(int k) {
    int32_t v = -1;
    DvbSearchManager_getProperty(search_, k, &v);
    return v;
  }
  static std::vector<U> params(int code) {
    std::vector<U> out;
    for (const Sent &s : sentWith(code)) out.push_back(s.param);
    return out;
  }

  DvbSearchManager *search_ = nullptr;
  std::vector<FrequencyBandRecord> bands_;
  std::vector<SearchDeliveryRecord> deliveries_;
  FrequencyBandRecord *savedBands_ = nullptr;
  int32_t savedBandCount_ = 0;
  SearchDeliveryRecord *savedDeliveries_ = nullptr;
  int32_t savedDeliveryCount_ = 0;
  bool bandsSaved_ = false, deliveriesSaved_ = false;
};

TEST_F(SearchTest, AnAutomaticWalkTunesOneDeliveryPerTickBehindTheGate) {
  setOperator(16);
  start(1, k259);
  EXPECT_EQ(params(1040), std::vector<U>{1});
  EXPECT_EQ(params(1051), std::vector<U>{0});
  EXPECT_EQ(kind(15), DVB_SEARCH_RUNNING);
  // The delivery it was started with is tuned at the first tick.
  tick();
  EXPECT_EQ(SearchTuner::tuned, std::vector<uint32_t>{2590000});
  EXPECT_EQ(params(1055).size(), 1u);
  answer(true);
  EXPECT_EQ(kind(7), 2);
  announce({k267, k275});
  tick();
  sdk_testClock_advance(150);
  tick();
  EXPECT_EQ(SearchTuner::tuned.size(), 1u) << "within 200 ms of tune next";
  sdk_testClock_advance(60);
  tick();
  EXPECT_EQ(SearchTuner::tuned, (std::vector<uint32_t>{2590000, 2670000}));
  tick();
  EXPECT_EQ(SearchTuner::tuned.size(), 2u) << "at most one a tick, and only once armed";
  answer(true);
  DvbSiManager_setProperty(si_, 535, 1);
  sdk_testClock_advance(201);
  tick();
  EXPECT_EQ(SearchTuner::tuned, (std::vector<uint32_t>{2590000, 2670000, 2750000}));
  EXPECT_EQ(params(1055).size(), 3u);
  // No file on 275: the failure arms tune next; the list is done at the next open gate.
  answer(false);
  EXPECT_TRUE(params(1052).empty());
  sdk_testClock_advance(201);
  tick();
  // Nothing was found: a failed walk, announced in the same tick for this operator.
  EXPECT_EQ(params(1052), std::vector<U>{DVB_SEARCH_WALK_FAILED});
  EXPECT_EQ(kind(15), DVB_SEARCH_FAILED);
  EXPECT_EQ(kind(1), 0);
  EXPECT_TRUE(params(8042).empty());
  // The keys stay restrained until the result is processed.
  EXPECT_EQ(params(1040), std::vector<U>{1});
}

// A stream already tuned by the walk may be tuned again by someone else (a carousel asking for
// it) before the walk moves on: that second switch, and a failure of such a tune, leave the
// walk where it was.
TEST_F(SearchTest, AnotherTuneOfTheStreamAfterTheWalksAnswerDoesNotMoveTheWalkOn) {
  setOperator(16);
  start(1, k259);
  tick();
  ASSERT_EQ(SearchTuner::tuned, std::vector<uint32_t>{2590000});
  answer(true);
  EXPECT_EQ(kind(7), 2);
  announce({k267});
  const DeliverySystem again = cable(k259);
  for (const bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "switched again" : "failed");
    DvbSiManager_doTune(si_, &again);
    answer(locked);
    EXPECT_EQ(kind(7), 2);
  }
  // The walk goes on with the next delivery, whose answer counts again.
  sdk_testClock_advance(201);
  tick();
  EXPECT_EQ(SearchTuner::tuned.back(), 2670000u);
  answer(true);
  EXPECT_EQ(kind(7), 3);
}

TEST_F(SearchTest, AFailedAutomaticSearchOfOperator1TriesTwoMoreMainFrequencies) {
  setOperator(1);
  DvbSiManager_setProperty(si_, 559, 0x03070000);
  DvbSiManager_setProperty(si_, 560, 0x68750);
  DvbSiManager_setProperty(si_, 561, 3);
  start(1, 0x03070000);
  for (int round = 0; round < 3; ++round) {
    tick();
    answer(false);
    sdk_testClock_advance(201);
    tick();
  }
  EXPECT_EQ(SearchTuner::tuned, (std::vector<uint32_t>{3070000, 3150000, 3230000}));
  EXPECT_EQ(params(8042), std::vector<U>{0});
  EXPECT_EQ(params(1052), std::vector<U>{DVB_SEARCH_WALK_FAILED});
  EXPECT_EQ(nit_->numStreams, 0) << "every TS of the failed walks is gone";
  // Operator 30 always reports a walk as done.
  sent().clear();
  setOperator(30);
  DvbSearchManager_processSearchResult(search_, 1);
  search_->walk_position = 5;
  start(1, 0x03070000);
  tick();
  answer(false);
  sdk_testClock_advance(201);
  tick();
  EXPECT_EQ(params(1052).back(), U{DVB_SEARCH_WALK_DONE});
}

TEST_F(SearchTest, AQuickSearchTunesOnlyTheFirstDelivery) {
  setOperator(16);
  start(8, k259);
  tick();
  answer(true);
  announce({k267, k275});
  sdk_testClock_advance(201);
  tick();
  tick();
  EXPECT_EQ(SearchTuner::tuned, std::vector<uint32_t>{2590000});
  EXPECT_EQ(params(1052), std::vector<U>{DVB_SEARCH_WALK_DONE});
}

TEST_F(SearchTest, AFullBandSearchWalksTheConfiguredBands) {
  setOperator(16);
  struct Row {
    const char *name;
    std::vector<FrequencyBandRecord> bands;
    std::vector<uint32_t> tuned;
    int operatorCode = 16;
    U result = DVB_SEARCH_WALK_FAILED;
  } rows[] = {
      {"step in MHz", {{0x03070000, 0x03150000, 8}}, {3070000, 3150000}},
      {"step in units of 100 Hz", {{0x03070000, 0x03150000, 80000}}, {3070000, 3150000}},
      {"no bands", {}, {}},
      {"two bands", {{0x02590000, 0x02670000, 8}, {0x02750000, 0x02830000, 8}}, {2590000, 2670000, 2750000, 2830000}},
      {"a band from 259 to 275", {{k259, k275, 8}}, {2590000, 2670000, 2750000}},
      // Operator 30's walk reads a frequency list nothing answers: it ends at once, as done.
      {"operator 30", {{k259, k275, 8}}, {}, 30, DVB_SEARCH_WALK_DONE},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    SearchTuner::tuned.clear();
    sent().clear();
    setOperator(r.operatorCode);
    setBands(r.bands);
    // The network the box knew: operator 30's full-band search over a band without the main
    // frequency leaves it in place; any other sets it aside for the walk's own.
    DvbNitManager_obtainSecInfo(nit_, 0x2001, "Old Net");
    start(3, 0);
    EXPECT_EQ(nit_->numNetworks, r.operatorCode == 30 ? 1 : 0);
    EXPECT_EQ(kind(32), 1);
    // The first frequency, too, waits for the gate.
    tick();
    EXPECT_TRUE(SearchTuner::tuned.empty());
    for (int i = 0; i < 20 && params(1052).empty(); ++i) {
      const size_t before = SearchTuner::tuned.size();
      sdk_testClock_advance(201);
      tick();
      if (SearchTuner::tuned.size() > before) answer(false);
    }
    EXPECT_EQ(SearchTuner::tuned, r.tuned);
    EXPECT_EQ(params(1052), std::vector<U>{r.result});
    DvbSearchManager_processSearchResult(search_, 1);
    EXPECT_EQ(nit_->numNetworks, r.operatorCode == 30 ? 1 : 0) << "dropping the backup drops no network in place";
  }
}

// The search segments a page sets through the user database replace the configuration's bands
// for a full-band search, which tunes exactly their frequencies.
TEST_F(SearchTest, AFullBandSearchWalksTheSearchSegmentsAPageSet) {
  setOperator(16);
  setBands({{k259, k275, 8}});
  DvbUserManager *users = UserManager_create();
  ASSERT_NE(users, nullptr);
  UserManager_loadUsers(users);
  DvbUserDb_install();
  DvbSearchSegmentRecord low{3070000, 3150000, 8}, high{4740000, 4820000, 8};
  ASSERT_EQ(User_addSearchSegment(1, &high), 1);
  ASSERT_EQ(User_addSearchSegment(1, &low), 1);
  intptr_t count = 0;
  Configure_getValue(Configure_getApi(), 97, &count);
  EXPECT_EQ(count, 2);
  intptr_t first = 0;
  Configure_getValue(Configure_getApi(), 98, &first);
  ASSERT_NE(first, 0);
  EXPECT_EQ(reinterpret_cast<const FrequencyBandRecord *>(first)->beginFrequency, 0x03070000u);

  start(3, 0);
  tick();
  for (int i = 0; i < 20 && params(1052).empty(); ++i) {
    const size_t before = SearchTuner::tuned.size();
    sdk_testClock_advance(201);
    tick();
    if (SearchTuner::tuned.size() > before) answer(false);
  }
  EXPECT_EQ(SearchTuner::tuned, (std::vector<uint32_t>{3070000, 3150000, 4740000, 4820000}));
  DvbSearchManager_processSearchResult(search_, 1);

  EXPECT_EQ(User_deleteSearchSegments(1, nullptr), 1);
  Configure_getValue(Configure_getApi(), 97, &count);
  EXPECT_EQ(count, 1) << "the configuration's own band again";
  DvbUserDb_uninstall();
  UserManager_destroy(users);
}

TEST_F(SearchTest, TheBackMainWalkAddsEightMegahertzTwice) {
  setOperator(1);
  search_->main_symbol_rate = 0x68750;
  search_->main_modulation = 3;
  DeliverySystem d{};
  std::vector<uint32_t> proposed;
  uint32_t main = 0x03070000;
  while (DvbSiManager_getNextBackMainFreq(search_, &d, main) == 1) {
    proposed.push_back(d.frequency);
    main = search_->main_frequency;
    EXPECT_EQ(d.symbol_rate, 0x68750u);
  }
  EXPECT_EQ(proposed, (std::vector<uint32_t>{0x03150000, 0x03230000}));
  // Without a main frequency: the configured deliveries with the main-frequency flag.
  search_->walk_position = 0;
  setSearchDeliveries({{0x04000000, false, false}, {0x04080000, false, true}, {0x04160000, true, true}});
  proposed.clear();
  while (DvbSiManager_getNextBackMainFreq(search_, &d, 0) == 1) proposed.push_back(d.frequency);
  EXPECT_EQ(proposed, (std::vector<uint32_t>{0x04080000, 0x04160000}));
  // Other operators have no further main frequency.
  setOperator(16);
  search_->walk_position = 0;
  EXPECT_EQ(DvbSiManager_getNextBackMainFreq(search_, &d, 0x03070000), 0);
}

TEST_F(SearchTest, TheSkipCheckOfEachDelivery) {
  setSearchDeliveries({{k267, true, false}, {k275, false, false}});
  for (const auto &[frequency, judged] : std::vector<std::pair<uint32_t, int>>{
           {0, 2}, {0x1000, 2}, {0x1001, 0}, {k267, 1}, {k267 + 0x800, 1}, {k267 + 0x2000, 0}, {k275, 0}}) {
    const DeliverySystem d = cable(frequency);
    EXPECT_EQ(DvbSiManager_checkCurrFrequencyIsSkiped(search_, &d), judged) << std::hex << frequency;
  }
  // An automatic walk skips 267 (one delivery a tick) and tunes 275; operator 3 tunes 267
  // anyway when it is the main frequency of the search.
  for (const int op : {16, 3}) {
    SCOPED_TRACE(op);
    setOperator(op);
    SearchTuner::tuned.clear();
    start(1, k259);
    search_->main_frequency = k267;
    tick();
    answer(true);
    announce({k267, k275});
    sdk_testClock_advance(201);
    tick();
    if (op == 3) {
      EXPECT_EQ(SearchTuner::tuned, (std::vector<uint32_t>{2590000, 2670000}));
    } else {
      EXPECT_EQ(SearchTuner::tuned, std::vector<uint32_t>{2590000}) << "the skipped delivery costs one tick";
      tick();
      EXPECT_EQ(SearchTuner::tuned, (std::vector<uint32_t>{2590000, 2750000}));
    }
    DvbSiManager_setProperty(si_, 515, 0);
    DvbSearchManager_processSearchResult(search_, 1);
  }
}

TEST_F(SearchTest, AManualSearchEndsWithItsOutcome) {
  setOperator(16);
  struct Row {
    int hiddenStart, alternate, outcome, result;
  } rows[] = {
      {0, 0, 1, 3}, {0, 0, 2, 4}, {1, 0, 1, 11}, {1, 0, 2, 12}, {0, 1, 1, 14}, {0, 1, 2, 15},
  };
  for (const Row &r : rows) {
    sent().clear();
    start(2, k267, r.hiddenStart);
    if (r.alternate) DvbSiManager_setProperty(si_, 594, 1);
    tick();
    EXPECT_EQ(SearchTuner::tuned.back(), 2670000u);
    answer(true);
    DvbSiManager_setProperty(si_, 547, static_cast<uintptr_t>(r.outcome));
    tick();
    EXPECT_EQ(params(1052), std::vector<U>{static_cast<U>(r.result)}) << r.result;
    EXPECT_EQ(kind(2), 0) << "the hidden field is cleared";
    EXPECT_EQ(kind(15), r.outcome == 1 ? DVB_SEARCH_FINISHED : DVB_SEARCH_FAILED);
    DvbSearchManager_processSearchResult(search_, 1);
  }
  // A manual search with nothing to tune fails.
  sent().clear();
  start(2, 0);
  tick();
  EXPECT_EQ(params(1052), std::vector<U>{DVB_SEARCH_MANUAL_FAILED});
}

TEST_F(SearchTest, StoppingAManualSearchDiscardsThePendingAnswer) {
  setOperator(16);
  start(2, k267);
  tick();
  ASSERT_EQ(SearchTuner::tuned.size(), 1u);
  DvbSiManager_setProperty(si_, 515, 0);
  EXPECT_EQ(kind(15), DVB_SEARCH_STOPPED);
  EXPECT_NE(si_->flags & DVBSI_FLAG_DISCARD, 0u);
  answer(true);
  EXPECT_EQ(kind(15), DVB_SEARCH_STOPPED) << "until the result is processed";
  EXPECT_EQ(DvbSearchManager_processSearchResult(search_, 1), 1);
  EXPECT_EQ(kind(15), DVB_SEARCH_IDLE);
  EXPECT_EQ(params(1052), std::vector<U>{DVB_SEARCH_BACKUP_NOT_DONE});
  EXPECT_EQ(params(1040), (std::vector<U>{1, 0}));
}

TEST_F(SearchTest, AStartWhileASearchRunsStopsItAndRefreshesTheBackup) {
  setOperator(16);
  start(1, k259);
  start(2, k267);
  EXPECT_TRUE(logged("Last search haven't stop!!!,dvbcore will stop last serach now!!!"));
  EXPECT_EQ(kind(1), 0) << "the new search is not started";
  EXPECT_EQ(kind(15), DVB_SEARCH_IDLE);
  EXPECT_TRUE(logged("[processSearchResult]  Update backup Data ..\n"));
  EXPECT_EQ(params(1052).size(), 1u);
}

TEST_F(SearchTest, EndStepsOfOperator3WaitForTheVodDataAnswer) {
  setOperator(3);
  search_->result = DVB_SEARCH_WALK_DONE;
  dvbsearch_set(search_, DVB_SEARCH_STATE, DVB_SEARCH_FINISHED);
  dvbsearch_set(search_, DVB_SEARCH_END_PENDING, 1);
  tick();
  EXPECT_EQ(kind(4), 1);
  EXPECT_EQ(Recorder::named("vod.reset").size(), 1u);
  tick();  // no configuration service in the NIT: the check ends at once
  EXPECT_EQ(kind(4), 2);
  EXPECT_EQ(Recorder::named("vod.requestDmx").size(), 1u);
  tick();
  EXPECT_TRUE(params(1052).empty()) << "waiting for the VOD data";
  DvbSiManager_proc(si_, 1074, 0, 0);
  tick();
  EXPECT_EQ(params(1052), std::vector<U>{DVB_SEARCH_WALK_DONE});
  EXPECT_EQ(params(1040), std::vector<U>{0});
  EXPECT_EQ(kind(4), 0);
  // A refused VOD request counts as answered: the announcement follows on the next tick.
  sent().clear();
  VodDouble::requestAnswer = -1;
  dvbsearch_set(search_, DVB_SEARCH_END_PENDING, 1);
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_EQ(params(1052), std::vector<U>{DVB_SEARCH_WALK_DONE});
}

// Operator 15 waits for the VOD data only after a walk that succeeded and only when the
// request was taken; every other case is announced in the tick the end steps start.
TEST_F(SearchTest, EndStepsOfOperator15WaitForTheVodDataOnlyWhenItWasRequested) {
  struct Row {
    const char *name;
    int operatorCode, result, dataAnswer;
    bool requested, waits;
  } rows[] = {
      {"request taken", 15, DVB_SEARCH_WALK_DONE, 1, true, true},
      {"request refused", 15, DVB_SEARCH_WALK_DONE, 0, true, false},
      {"walk failed", 15, DVB_SEARCH_WALK_FAILED, 1, false, false},
      {"another operator", 16, DVB_SEARCH_WALK_DONE, 1, false, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    setOperator(r.operatorCode);
    sent().clear();
    Recorder::clear();
    VodDouble::dataAnswer = r.dataAnswer;
    search_->result = r.result;
    dvbsearch_set(search_, DVB_SEARCH_STATE, DVB_SEARCH_FINISHED);
    dvbsearch_set(search_, DVB_SEARCH_END_PENDING, 1);
    tick();
    const auto requests = Recorder::named("vod.requestData");
    ASSERT_EQ(requests.size(), r.requested ? 1u : 0u);
    if (r.requested) { EXPECT_EQ(requests[0].args[0], 111u); }
    EXPECT_EQ(Recorder::named("vod.reset").size(), 0u) << "only operator 3 resets the VOD data";
    if (r.waits) {
      EXPECT_EQ(kind(4), 3);
      tick();
      EXPECT_TRUE(params(1052).empty()) << "waiting for the VOD data";
      DvbSiManager_proc(si_, 1074, 0, 0);
      tick();
    }
    EXPECT_EQ(params(1052), std::vector<U>{static_cast<U>(r.result)});
    EXPECT_EQ(kind(4), 0);
    EXPECT_EQ(dvbsearch_get(search_, DVB_SEARCH_END_PENDING), 0u);
    DvbSearchManager_processSearchResult(search_, 1);
  }
}

// A manual search whose tune fails drops the TS it made, except in a hidden search where the TS
// already holds services (the box keeps what it knew of that frequency).
TEST_F(SearchTest, AFailedManualTuneKeepsTheTsOnlyInAHiddenSearchWithServices) {
  setOperator(16);
  struct Row {
    const char *name;
    int hidden;
    bool withService, kept;
    U result;
  } rows[] = {
      {"hidden without services", 1, false, false, DVB_SEARCH_HIDDEN_FAILED},
      {"not hidden with a service", 0, true, false, DVB_SEARCH_MANUAL_FAILED},
      {"hidden with a service", 1, true, true, DVB_SEARCH_HIDDEN_FAILED},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    sent().clear();
    start(2, k267, r.hidden);
    tick();
    ASSERT_EQ(SearchTuner::tuned.back(), 2670000u);
    // The TS being tuned (the manager's next TS, or its current one once it switched).
    auto *ts = static_cast<DvbTSManager *>(si_->nextTS ? si_->nextTS : si_->currentTS);
    ASSERT_NE(ts, nullptr);
    if (r.withService) {
      uint16_t onid = 0, tsid = 0;
      DvbTSManager_getIds(ts, &onid, &tsid);
      ASSERT_NE(DvbSdtManager_obtainService(DvbTSManager_getSdt(ts), onid, tsid, 1, 1), nullptr);
    }
    answer(false);
    tick();
    EXPECT_EQ(params(1052), std::vector<U>{r.result});
    EXPECT_EQ(DvbNitManager_findTS(nit_, nullptr, nullptr, k267) != nullptr, r.kept);
    DvbSearchManager_processSearchResult(search_, 1);
  }
}

TEST_F(SearchTest, ALoaderSearchThatFailedStillFinishesAndReleasesTheKeys) {
  setOperator(16);
  start(7, k275);
  tick();
  answer(false);
  tick();
  EXPECT_EQ(params(1052), std::vector<U>{DVB_SEARCH_LOADER_FAILED});
  EXPECT_EQ(kind(15), DVB_SEARCH_FINISHED);
  EXPECT_EQ(params(1040), (std::vector<U>{1, 0}));
}

TEST_F(SearchTest, ProcessingTheResultByStateAndSaveType) {
  setOperator(16);
  struct Row {
    int state, saveType;
    std::vector<U> announced;
    bool warned;
  } rows[] = {
      {DVB_SEARCH_FINISHED, 3, {}, true},  {DVB_SEARCH_FINISHED, 1, {}, false},
      {DVB_SEARCH_FAILED, 9, {5}, false},  {DVB_SEARCH_FAILED, 1, {5}, false},
      {DVB_SEARCH_STOPPED, 3, {5}, false},
  };
  for (const Row &r : rows) {
    sent().clear();
    sdktest::Capture::clear();
    dvbsearch_set(search_, DVB_SEARCH_STATE, static_cast<uint32_t>(r.state));
    EXPECT_EQ(DvbSiManager_processSearchResult(si_, r.saveType), r.state == DVB_SEARCH_STOPPED ? 0 : 1);
    EXPECT_EQ(params(1052), r.announced) << r.state << "/" << r.saveType;
    EXPECT_EQ(logged("you should invoke interface 'DVB.SI.save()'"), r.warned);
    EXPECT_EQ(kind(15), DVB_SEARCH_IDLE);
    EXPECT_EQ(params(1040), std::vector<U>{0});
  }
}

TEST_F(SearchTest, PropertyKinds) {
  struct Row {
    int kind;
    uintptr_t value;
    int32_t read;
  } rows[] = {
      {5, 7, 1}, {6, 9, 1}, {7, 12, 12}, {8, 0x10002, 0x10002}, {9, k267, static_cast<int32_t>(k267)},
      {10, 6, 2}, {11, k259, static_cast<int32_t>(k259)}, {14, 3, 3}, {16, 5, 1}, {17, 1, 1}, {18, 2, 1},
      {28, 77, 77}, {29, 78, 78}, {30, 79, 79}, {31, 1, 1},
      // Read-only kinds keep their value.
      {2, 3, 0}, {4, 3, 0}, {15, 2, 0}, {32, 1, 0},
  };
  for (const Row &r : rows) {
    DvbSearchManager_setProperty(search_, r.kind, r.value);
    EXPECT_EQ(kind(r.kind), r.read) << r.kind;
  }
  // Kind 3 ORs into the sub-state; kind 6 stamps the time; unknown kinds change nothing.
  DvbSearchManager_setProperty(search_, 3, 1);
  DvbSearchManager_setProperty(search_, 3, 2);
  EXPECT_EQ(dvbsearch_get(search_, DVB_SEARCH_SUB_STATE), 3u);
  sdk_testClock_advance(500);
  DvbSearchManager_setProperty(search_, 6, 1);
  EXPECT_EQ(search_->tune_next_stamp, static_cast<uint64_t>(sdk_time_getMs()));
  const uint32_t flags = search_->flags;
  DvbSearchManager_setProperty(search_, 99, 1);
  EXPECT_EQ(search_->flags, flags);
  int32_t untouched = 42;
  DvbSearchManager_getProperty(search_, 99, &untouched);
  EXPECT_EQ(untouched, 42);
  // The SI properties reach the kinds.
  DvbSiManager_setProperty(si_, 536, 4);
  EXPECT_EQ(dvbsi_intProperty(si_, 536), 4);
  void *handle = nullptr;
  DvbSiManager_getProperty(si_, 579, &handle);
  EXPECT_EQ(handle, search_);
}

// Tables taken in from outside the tuner run in search mode 1 and end the search state without
// a result: no 1052, no backup touched, the manager idle again for the next search.
TEST_F(SearchTest, EndingTheSearchStateWithoutAResult) {
  setOperator(16);
  for (int state : {DVB_SEARCH_IDLE, DVB_SEARCH_RUNNING, DVB_SEARCH_STOPPED}) {
    SCOPED_TRACE(state);
    DvbSiManager_setProperty(si_, 515, 1);
    dvbsearch_set(search_, DVB_SEARCH_STATE, static_cast<uint32_t>(state));
    EXPECT_EQ(DvbSiManager_endSearch(si_), 0);
    EXPECT_EQ(dvbsi_intProperty(si_, 515), 0);
    EXPECT_EQ(kind(15), DVB_SEARCH_IDLE);
    EXPECT_EQ(dvbsearch_get(search_, DVB_SEARCH_END_PENDING), 0u);
    EXPECT_TRUE(params(1052).empty());
  }
  EXPECT_EQ(DvbSiManager_endSearch(nullptr), 0);
  // The next search starts as after any other.
  start(2, k267);
  tick();
  EXPECT_EQ(SearchTuner::tuned.back(), 2670000u);
}

}  // namespace
}  // namespace dvbtest

