// The NIT manager's backup across a search: what prepare sets aside for each search mode, and
// what restore, update and delete leave, on real TS handles in a real SI manager. The BAT and
// DSM-CC managers' backup calls are recorded through the parts seam.
#include <algorithm>

#include "dvb_nit_test_env.h"

namespace dvbtest {
namespace {

constexpr uint32_t k259 = 0x02590000, k267 = 0x02670000, k275 = 0x02750000, k300 = 0x03000000;

struct BackupCalls {
  static int bat(void *, int operation) {
    Recorder::add("bat.controlBackup", {static_cast<U>(operation)});
    return 0;
  }
  static int dsmccDelete(void *) {
    Recorder::add("dsmcc.deleteBackupData", {});
    return 0;
  }
  static int dsmccRecover(void *) {
    Recorder::add("dsmcc.recoverBackupData", {});
    return 0;
  }
};

class NitBackup : public NitTest {
 protected:
  void SetUp() override {
    NitTest::SetUp();
    // The table in place now carries the NIT manager's own entries as well.
    withBackups_ = *dvbsi_parts();
    withBackups_.batControlBackup = BackupCalls::bat;
    withBackups_.dsmccDeleteBackupData = BackupCalls::dsmccDelete;
    withBackups_.dsmccRecoverBackupData = BackupCalls::dsmccRecover;
    dvbsi_setPartsNeighbour(&withBackups_);
    setSearchMode(1);
  }
  // Starts again from a fresh manager (for the rows of a table).
  void fresh() {
    TearDown();
    SetUp();
  }

  // The box before the search: TS at 259 and 267 with their deliveries, network 0x2001, the
  // linkage ids and the service ids record set.
  void oldState() {
    old259_ = known(1, 0x10, k259);
    old267_ = known(1, 0x11, k267);
    addDeliveryAt(k259, 1, 0x10, 0x2001);
    addDeliveryAt(k267, 1, 0x11, 0x2001);
    DvbNitManager_obtainSecInfo(nit_, 0x2001, "Old Net");
    nit_->flag_ready = 1;
    const uint16_t standby[2] = {1, 2}, three[3] = {3, 4, 5}, extra[3] = {6, 7, 8}, config[3] = {9, 10, 11};
    std::copy_n(standby, 2, nit_->standbyIds);
    std::copy_n(three, 3, nit_->startUpIds);
    std::copy_n(three, 3, nit_->advertisementIds);
    std::copy_n(extra, 3, nit_->extraIds);
    std::copy_n(three, 3, nit_->applicationIds);
    std::copy_n(config, 3, nit_->configurationIds);
    nit_->serviceIdsRecord[0] = 0x55;
    DvbSiManager_setProperty(si_, 502, reinterpret_cast<uintptr_t>(old259_));
  }
  // What an automatic search found: TS at 267 and 300, network 0x3001.
  void newState() {
    new267_ = known(2, 0x21, k267);
    new300_ = known(2, 0x22, k300);
    addDeliveryAt(k267, 2, 0x21, 0x3001);
    addDeliveryAt(k300, 2, 0x22, 0x3001);
    DvbNitManager_obtainSecInfo(nit_, 0x3001, "New Net");
    nit_->flag_ready = 1;
  }
  void addDeliveryAt(uint32_t frequency, uint16_t onid, uint16_t tsid, uint16_t networkId) {
    const DeliverySystem d = cable(frequency, onid, tsid);
    DvbNitManager_addDeliveryInfo(nit_, nullptr, &d, networkId);
  }

  std::vector<DvbTSManager *> streams() { return {nit_->listStreams, nit_->listStreams + nit_->numStreams}; }
  bool holds(DvbTSManager *ts) {
    const auto s = streams();
    return std::find(s.begin(), s.end(), ts) != s.end();
  }
  std::vector<uint32_t> frequenciesSorted() {
    std::vector<uint32_t> f;
    for (DvbTSManager *ts : streams()) f.push_back(DvbTSManager_getFrequency(ts));
    std::sort(f.begin(), f.end());
    return f;
  }
  std::vector<uint32_t> deliveries() {
    std::vector<uint32_t> out;
    for (int i = 0; i < nit_->deliveries.count; ++i) out.push_back(nit_->deliveries.items[i].frequency);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<uint16_t> networks() {
    std::vector<uint16_t> out;
    for (int i = 0; i < nit_->numNetworks; ++i) out.push_back(nit_->networks[i].network_id);
    return out;
  }
  std::vector<U> batCalls() {
    std::vector<U> out;
    for (const Call &c : Recorder::named("bat.controlBackup")) out.push_back(c.args[0]);
    return out;
  }
  void *current() {
    void *p = nullptr;
    DvbSiManager_getProperty(si_, 502, &p);
    return p;
  }
  int sent1052(U param) {
    int n = 0;
    for (const Sent &s : sent()) n += s.code == 1052 && s.param == param;
    return n;
  }

  DvbSiPartsNeighbour withBackups_{};
  DvbTSManager *old259_ = nullptr, *old267_ = nullptr, *new267_ = nullptr, *new300_ = nullptr;
};

TEST_F(NitBackup, AnAutomaticBackupSetsEverythingAsideAndAFailedSearchGetsItBack) {
  oldState();
  ASSERT_EQ(DvbNitManager_prepareSearching(nit_, 1, 0), 0);
  EXPECT_TRUE(streams().empty());
  EXPECT_TRUE(deliveries().empty());
  EXPECT_TRUE(networks().empty());
  EXPECT_EQ(nit_->flag_ready, 0);
  EXPECT_EQ(current(), nullptr);
  EXPECT_EQ(nit_->standbyIds[0], 0);
  EXPECT_EQ(nit_->configurationIds[2], 0);
  EXPECT_EQ(nit_->serviceIdsRecord[0], 0);
  EXPECT_EQ(DvbNitManager_hasBackup(nit_), 1);
  EXPECT_EQ(batCalls(), (std::vector<U>{0}));

  newState();
  EXPECT_EQ(DvbNitManager_restoreBackupPsiSi(nit_), 1 << 16);
  EXPECT_EQ(streams(), (std::vector<DvbTSManager *>{old259_, old267_}));
  EXPECT_EQ(deliveries(), (std::vector<uint32_t>{k259, k267}));
  EXPECT_EQ(networks(), (std::vector<uint16_t>{0x2001}));
  EXPECT_EQ(nit_->flag_ready, 1);
  EXPECT_EQ(nit_->standbyIds[1], 2);
  EXPECT_EQ(nit_->extraIds[0], 6);
  EXPECT_EQ(nit_->configurationIds[2], 11);
  EXPECT_EQ(batCalls(), (std::vector<U>{0, 2}));
  EXPECT_EQ(DvbNitManager_hasBackup(nit_), 0);
  // Restoring again finds nothing and only clears the current TS.
  DvbSiManager_setProperty(si_, 502, reinterpret_cast<uintptr_t>(old267_));
  EXPECT_EQ(DvbNitManager_restoreBackupPsiSi(nit_), 0);
  EXPECT_EQ(current(), nullptr);
  EXPECT_EQ(streams().size(), 2u);
}

// A box without any TS before its first search gets its empty state back when the search
// fails, not the half-found TS.
TEST_F(NitBackup, AFailedFirstSearchLeavesNothingOfItsResult) {
  ASSERT_EQ(DvbNitManager_prepareSearching(nit_, 1, 0), 0);
  EXPECT_EQ(DvbNitManager_hasBackup(nit_), 1);
  newState();
  EXPECT_EQ(DvbNitManager_restoreBackupPsiSi(nit_), 1 << 16);
  EXPECT_TRUE(streams().empty());
  EXPECT_TRUE(deliveries().empty());
  EXPECT_TRUE(networks().empty());
  EXPECT_EQ(nit_->flag_ready, 0);
}

// Save types after an automatic search: 3 restore, 2 update, 1 delete.
TEST_F(NitBackup, EachSaveTypeLeavesItsOwnState) {
  enum Op { kRestore, kUpdate, kDelete };
  struct Row {
    Op op;
    std::vector<uint32_t> frequencies;
    bool new267Kept;
    std::vector<uint32_t> deliveries;
    std::vector<uint16_t> networks;
    U batOperation;
  } rows[] = {
      {kRestore, {k259, k267}, false, {k259, k267}, {0x2001}, 2},
      // Update keeps the search's TS and brings back the old TS at 259 the search did not see.
      {kUpdate, {k259, k267, k300}, true, {k259, k267, k300}, {0x3001}, 3},
      {kDelete, {k267, k300}, true, {k267, k300}, {0x3001}, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.op);
    fresh();
    oldState();
    ASSERT_EQ(DvbNitManager_prepareSearching(nit_, 1, 0), 0);
    newState();
    Recorder::clear();
    const int result = r.op == kRestore  ? DvbNitManager_restoreBackupPsiSi(nit_)
                       : r.op == kUpdate ? DvbNitManager_updateBackupPsiSi(nit_)
                                         : DvbNitManager_deleteBackupPsiSi(nit_);
    EXPECT_EQ(result, r.op == kRestore ? 1 << 16 : 0);
    EXPECT_EQ(frequenciesSorted(), r.frequencies);
    EXPECT_EQ(holds(new267_), r.new267Kept);
    EXPECT_EQ(deliveries(), r.deliveries);
    EXPECT_EQ(networks(), r.networks);
    EXPECT_EQ(batCalls(), (std::vector<U>{r.batOperation}));
    EXPECT_EQ(DvbNitManager_hasBackup(nit_), 0);
    EXPECT_EQ(nit_->keptDeliveries.count, 0);
    EXPECT_EQ(nit_->numKeptNetworks, 0);
    EXPECT_EQ(nit_->linkageBackup, nullptr);
    if (r.op == kDelete) {
      EXPECT_EQ(Recorder::named("dsmcc.recoverBackupData").size(), 2u);
    }
  }
}

TEST_F(NitBackup, AManualBackupHoldsOnlyTheSearchedTs) {
  struct Row {
    const char *name;
    uint32_t frequency;
    bool update;
    int result;
    bool oldKept;
  } rows[] = {
      // A failed manual search near 267 puts the old TS back in place of the new one.
      {"restore", k267 + 0x800, false, 1 << 16 | 1, true},
      // Update keeps the new TS of the searched frequency and deletes its backup copy.
      {"update", k267, true, 1, false},
      // Nothing on 275: nothing is set aside, nothing comes back, the other TS stay.
      {"no TS", k275, false, 1, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    fresh();
    oldState();
    DvbSiManager_setProperty(si_, 502, reinterpret_cast<uintptr_t>(old267_));
    setSearchMode(2);
    ASSERT_EQ(DvbNitManager_prepareSearching(nit_, 2, r.frequency), 0);
    const bool setAside = r.frequency != k275;
    EXPECT_EQ(nit_->baknumStreams, setAside ? 1 : 0);
    EXPECT_EQ(DvbNitManager_hasBackup(nit_), setAside ? 2 : 0);
    EXPECT_EQ(current(), setAside ? nullptr : static_cast<void *>(old267_));
    EXPECT_EQ(deliveries(), (std::vector<uint32_t>{k259, k267}));  // a manual backup leaves them
    EXPECT_EQ(networks(), (std::vector<uint16_t>{0x2001}));
    EXPECT_EQ(nit_->standbyIds[0], 1);
    DvbTSManager *found = nullptr;
    if (setAside) {
      DeliverySystem d = cable(k267);
      found = addDelivery(nit_, DVB_PLACEHOLDER_ONID, DVB_PLACEHOLDER_TSID, DVB_PLACEHOLDER_ONID, &d, 1);
      ASSERT_NE(found, nullptr);
    }
    const int result = r.update ? DvbNitManager_updateBackupPsiSi(nit_) : DvbNitManager_restoreBackupPsiSi(nit_);
    EXPECT_EQ(result, r.result);
    EXPECT_EQ(frequenciesSorted(), (std::vector<uint32_t>{k259, k267}));
    EXPECT_EQ(holds(old267_), r.oldKept);
    EXPECT_TRUE(holds(old259_));
    if (found) {
      EXPECT_EQ(holds(found), !r.oldKept);
    }
    EXPECT_EQ(DvbNitManager_hasBackup(nit_), 0);
  }
}

TEST_F(NitBackup, ASecondSearchDropsTheFirstBackup) {
  struct Row {
    int firstMode;
    uint32_t firstFrequency;
    U message;
  } rows[] = {{1, 0, 5}, {8, 0, 5}, {2, k267, 6}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.firstMode);
    fresh();
    oldState();
    ASSERT_EQ(DvbNitManager_prepareSearching(nit_, r.firstMode, r.firstFrequency), 0);
    newState();
    const int before = nit_->numStreams;
    Recorder::clear();
    ASSERT_EQ(DvbNitManager_prepareSearching(nit_, 3, 0), 0);
    EXPECT_EQ(sent1052(r.message), 1);
    EXPECT_EQ(Recorder::named("dsmcc.deleteBackupData").size(), 1u);
    EXPECT_EQ(batCalls(), (std::vector<U>{1, 0}));  // dropped, then taken anew
    // The new backup holds the search's TS; the first backup's TS are gone for good.
    EXPECT_EQ(nit_->baknumStreams, before);
    EXPECT_EQ(DvbNitManager_restoreBackupPsiSi(nit_), 1 << 16);
    EXPECT_EQ(nit_->numStreams, before);
    EXPECT_EQ(holds(r.firstMode == 2 ? old267_ : old259_), false);
  }
}

// Operator 30's full-band search over a band without the main frequency leaves the networks
// where they are across prepare, restore and delete; other operators and modes set them aside.
TEST_F(NitBackup, OperatorThirtysFullBandSearchKeepsTheNetworks) {
  struct Row {
    int operatorCode, mode;
    bool networksStay;
  } rows[] = {{30, 3, true}, {30, 1, false}, {16, 3, false}};
  for (const Row &r : rows) {
    for (const bool restore : {true, false}) {
      SCOPED_TRACE(testing::Message() << r.operatorCode << "/" << r.mode << (restore ? " restore" : " delete"));
      fresh();
      setOperator(r.operatorCode);
      oldState();
      ASSERT_EQ(DvbNitManager_prepareSearching(nit_, r.mode, 0), 0);
      DvbSiManager_setProperty(si_, 634, static_cast<uintptr_t>(r.mode));
      EXPECT_EQ(networks(), r.networksStay ? std::vector<uint16_t>{0x2001} : std::vector<uint16_t>{});
      EXPECT_EQ(nit_->flag_ready, r.networksStay ? 1 : 0);
      newState();
      if (restore) DvbNitManager_restoreBackupPsiSi(nit_);
      else DvbNitManager_deleteBackupPsiSi(nit_);
      std::vector<uint16_t> expected;
      if (r.networksStay) expected = {0x2001, 0x3001};
      else if (restore) expected = {0x2001};
      else expected = {0x3001};
      EXPECT_EQ(networks(), expected);
      EXPECT_EQ(nit_->numKeptNetworks, 0);
    }
  }
}

TEST_F(NitBackup, OperatorFifteenHandsTheVodEntranceAgain) {
  static int emptied = 0;
  emptied = 0;
  DvbNitNeighbours nb{};
  nb.vodSetProperty = [](void *, int kind, const void *value) {
    if (kind == 1 && static_cast<const DvbNitEntranceList *>(value)->count == 0) ++emptied;
    return 0;
  };
  dvbnit_setNeighbours(&nb);
  setOperator(15);
  nit_->searchFlags |= DVB_NIT_ENTRANCE_PARSED;
  ASSERT_EQ(DvbNitManager_prepareSearching(nit_, 1, 0), 0);
  EXPECT_EQ(emptied, 1);
  EXPECT_EQ(nit_->searchFlags & DVB_NIT_ENTRANCE_PARSED, 0u);
  DvbNitManager_deleteBackupPsiSi(nit_);
  // A manual backup leaves the entrance alone; a mode without a backup sets nothing aside.
  nit_->searchFlags |= DVB_NIT_ENTRANCE_PARSED;
  known(1, 2, k259);
  EXPECT_EQ(DvbNitManager_prepareSearching(nit_, 2, k259), 0);
  DvbNitManager_restoreBackupPsiSi(nit_);
  EXPECT_EQ(DvbNitManager_prepareSearching(nit_, 4, 0), 0);
  EXPECT_EQ(DvbNitManager_hasBackup(nit_), 0);
  EXPECT_EQ(emptied, 1);
  EXPECT_NE(nit_->searchFlags & DVB_NIT_ENTRANCE_PARSED, 0u);
  EXPECT_EQ(nit_->numStreams, 1);
}

// After a quick search a TS found again without PMTs takes them from its backup copy; a TS that
// has PMTs of its own keeps them.
TEST_F(NitBackup, AQuickSearchTakesTheOldPmtsWhereItFoundNone) {
  auto pat = [](DvbTSManager *ts) { return static_cast<DvbPatManager *>(DvbTSManager_getPat(ts)); };
  oldState();
  DvbPatManager_obtainPMT(pat(old259_), 0, 1, 0x100);
  DvbPatManager_obtainPMT(pat(old259_), 0, 2, 0x200);
  DvbPatManager_obtainPMT(pat(old267_), 0, 3, 0x300);
  ASSERT_EQ(DvbNitManager_prepareSearching(nit_, 8, 0), 0);
  DvbTSManager *new259 = known(1, 0x10, k259);
  newState();
  DvbPatManager_obtainPMT(pat(new267_), 0, 4, 0x400);
  EXPECT_EQ(DvbNitManager_mergeBackupPmts(nit_), 0);
  EXPECT_EQ(pat(new259)->numPMTs, 2);
  ASSERT_NE(DvbPatManager_getPmtByProgramNumber(pat(new259), 2), nullptr);
  EXPECT_EQ(DvbPatManager_getPmtByProgramNumber(pat(new259), 2)->pat, pat(new259));
  EXPECT_EQ(pat(old259_)->numPMTs, 0);
  EXPECT_EQ(pat(new267_)->numPMTs, 1);
  EXPECT_EQ(pat(old267_)->numPMTs, 1);
  EXPECT_EQ(DvbNitManager_deleteBackupPsiSi(nit_), 0);
  EXPECT_EQ(frequenciesSorted(), (std::vector<uint32_t>{k259, k267, k300}));
}

}  // namespace
}  // namespace dvbtest
