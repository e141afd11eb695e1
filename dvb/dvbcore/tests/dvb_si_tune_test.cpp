// Tuning with a real SI manager, NIT manager and TS handles (the other parts doubles) over a
// recording "PSI" device table: the tuner parameters and request ids a tune issues, the change
// of transport stream on the same and on another frequency, the tune answers, manual
// deliveries, and what is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "configure.h"
#include "dvb_delsys.h"
#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_sdt_test_env.h"
#include "dvb_si_values.h"

namespace dvbtest {
namespace {

// What the SI manager did to the tuner: parameter writes (17 with the three ids) and starts.
struct TunerCall {
  int what;  // a parameter number, or -1 for control 1
  uintptr_t value;
  uint16_t ids[3];
  // The ids count only for parameter 17, whose value is recorded as 0. For the other calls the
  // value alone decides.
  bool operator==(const TunerCall &o) const {
    return what == o.what && value == o.value && (what != 17 || std::memcmp(ids, o.ids, sizeof ids) == 0);
  }
};
// googletest prints mismatched calls with this. The parameter number goes through to_string and
// stays decimal while the value is hexadecimal: p(6, 2670000) reads p6=0x28bdb0. The stream is set
// back to decimal at the end.
std::ostream &operator<<(std::ostream &os, const TunerCall &c) {
  os << (c.what < 0 ? std::string("tune") : "p" + std::to_string(c.what)) << "=0x" << std::hex << c.value;
  if (c.what == 17) os << "{" << c.ids[0] << "," << c.ids[1] << "," << c.ids[2] << "}";
  return os << std::dec;
}

struct Tuner {
  static inline std::vector<TunerCall> calls;
  static inline int device = 1;
  // Only the address matters: it is the token that setValue and control expect back, and it is not
  // read as a device.
  static DvbDevice *handle() { return reinterpret_cast<DvbDevice *>(&device); }
  static DvbDevice *open(const char *, uintptr_t) { return handle(); }
  static int close(DvbDevice *) { return 0; }
  static int setValue(DvbDevice *d, int code, uintptr_t value) {
    EXPECT_EQ(d, handle());
    // For parameter 17 the value is a pointer to three ids. They are copied during the call, and
    // the address is recorded as 0 because it would differ from one run to the next and spoil the
    // comparison.
    TunerCall c{code, code == 17 ? 0 : value, {}};
    if (code == 17) std::memcpy(c.ids, reinterpret_cast<const uint16_t *>(value), sizeof c.ids);
    calls.push_back(c);
    return 0;
  }
  static int control(DvbDevice *d, int control, uintptr_t value) {
    EXPECT_EQ(d, handle());
    EXPECT_EQ(control, DEV_CTRL_DELIVERY_TUNE);
    // A start is kept in the same list as the parameter writes, so a test also checks that it
    // comes after them. Its value is the request id.
    calls.push_back({-1, value, {}});
    return 0;
  }
  static DvbDeviceInterface table() {
    DvbDeviceInterface t{};
    t.open = open;
    t.close = close;
    t.control = control;
    t.setValue = setValue;
    return t;
  }
  // The request ids of the starts in call order, for tests that do not care about the parameters.
  static std::vector<int> starts() {
    std::vector<int> ids;
    for (const TunerCall &c : calls)
      if (c.what < 0) ids.push_back(static_cast<int>(c.value));
    return ids;
  }
};

TunerCall p(int what, uintptr_t value) { return {what, value, {}}; }
// The third id is expected to be 0.
TunerCall p17(uint16_t onid, uint16_t tsid) { return {17, 0, {onid, tsid, 0}}; }
TunerCall start(int id) { return {-1, static_cast<uintptr_t>(id), {}}; }

class TuneTest : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    Configure_initialize();
    Recorder::clear();
    PartsDouble::reset();
    FilterService::reset();
    sent().clear();
    Tuner::calls.clear();
    parts_ = PartsDouble::table();
    // Entries left empty are filled by the SI engine's own parts. This makes the NIT manager and
    // the TS handles real while the remaining parts stay recording doubles.
    parts_.nit = DvbSiPart{};
    parts_.nitCreate = nullptr;
    parts_.nitSetupSystem = nullptr;
    parts_.nitFindTS = nullptr;
    parts_.tsProc = nullptr;
    parts_.tsGetIds = nullptr;
    dvbsi_setPartsNeighbour(&parts_);
    // The links start as a copy of the real PAT's table, held in the fixture so that its address
    // stays valid until TearDown withdraws it.
    links_ = *dvbpat_tableLinks();
    dvb_setTableLinks(&links_);
    dvbpat_setNeighbours(nullptr);
    const DvbSiCreateInfo info{this, recordIoctl, &out_, 0x300000};
    si_ = DvbSiManager_new(&info);
    ASSERT_NE(si_, nullptr);
    ASSERT_EQ(DvbSiManager_setFilterFunctions(si_, FilterService::add, FilterService::remove, 0), 0);
    nit_ = static_cast<DvbNitManager *>(si_->nitManager);
    ASSERT_NE(nit_, nullptr);
    // The recording device is put straight into the finished manager. Tuner::handle() has to be
    // the tuner handle, since the double checks it on each call.
    si_->psi = Tuner::table();
    si_->tunerHandle = Tuner::handle();
    // Drops whatever was recorded while the manager was being made, so resets() shows only what
    // the test itself causes.
    Recorder::clear();
  }
  void TearDown() override {
    if (si_) DvbSiManager_delete(si_);
    dvbpat_setNeighbours(nullptr);
    dvb_setTableLinks(nullptr);
    dvbsi_setPartsNeighbour(nullptr);
    Configure_finalize();
    sdk_testClock_reset();
    DvbTest::TearDown();
  }
  static void setOperator(int code) { Configure_getData()->system->operatorId = code; }
  static void setSearchMode(int mode) { PartsDouble::searchValues[1] = mode; }

  // Frequency and symbol rate are BCD, as in a DVB cable delivery descriptor: 0x02590000 reads
  // 2590000 in units of 100 Hz, which is 259 MHz, and 0x68750 reads 68750 in units of 100 symbols
  // per second. The default ids are placeholders for a TS not yet identified.
  static DeliverySystem cable(uint32_t frequency, uint16_t onid = DVB_PLACEHOLDER_ONID,
                              uint16_t tsid = DVB_PLACEHOLDER_TSID) {
    DeliverySystem d{};
    d.type = DVB_DELIVERY_CABLE;
    d.frequency = frequency;
    d.symbol_rate = 0x68750;
    d.modulation = 3;
    d.original_network_id = onid;
    d.transport_stream_id = tsid;
    d.network_id = DVB_PLACEHOLDER_ONID;
    return d;
  }
  // A TS with known ids in the own list at `frequency`, its delivery carrying `modulation`.
  DvbTSManager *known(uint16_t onid, uint16_t tsid, uint32_t frequency, uint8_t modulation = 3) {
    // The search mode is set to 0 while the delivery is added and then restored, so the TS is
    // added as outside a search whatever mode the test has chosen.
    const int32_t mode = PartsDouble::searchValues[1];
    setSearchMode(0);
    const DeliverySystem d = cable(frequency, onid, tsid);
    DvbTSManager *ts = addDelivery(nit_, onid, tsid, 0x2001, &d, 0);
    setSearchMode(mode);
    // Written into the TS's own delivery record after it was added, so a later tune by ids picks
    // it up from there.
    if (ts) DvbTSManager_getDeliverySystem(ts)->modulation = modulation;
    return ts;
  }
  // A second TS on the frequency of a known one (added without the frequency check that would
  // merge it into the first).
  DvbTSManager *besides(uint16_t onid, uint16_t tsid, uint32_t frequency) {
    DvbTSManager *ts = DvbTSManager_new(si_, nit_, onid, tsid);
    const DeliverySystem d = cable(frequency, onid, tsid);
    DvbTSManager_setDeliverySystem(ts, &d);
    // On success the TS is in the NIT manager's list. If it is refused, it belongs to nobody and
    // is deleted here, and callers have to check for null.
    if (DvbNitManager_addStream(nit_, ts, 0, 0x2001) != 0) {
      DvbTSManager_delete(ts);
      return nullptr;
    }
    return ts;
  }
  // The SI manager locked on `ts` (as after the answer to a tune of its delivery).
  void lockedOn(DvbTSManager *ts) {
    si_->currentTS = ts;
    si_->nextTS = nullptr;
    // This is a copy, so a test can shift the tuned frequency without moving the TS's own.
    si_->currentDelivery = *DvbTSManager_getDeliverySystem(ts);
    // Only the tune state bits are replaced. Others, such as a pending TS change, survive and have
    // to be cleared by the test.
    si_->flags = (si_->flags & ~DVBSI_FLAG_TUNE_STATE) | DVBSI_LOCKED;
  }
  int state() const { return static_cast<int>(si_->flags & DVBSI_FLAG_TUNE_STATE); }
  bool changing() const { return (si_->flags & DVBSI_FLAG_TS_CHANGE) != 0; }
  static std::vector<std::string> resets() {
    std::vector<std::string> out;
    // Keeps the parts that received message 1011, in call order. rfind from position 0 tests for
    // the "proc:" prefix.
    for (const Call &c : Recorder::all())
      if (c.name.rfind("proc:", 0) == 0 && !c.args.empty() && c.args[0] == 1011) out.push_back(c.name);
    return out;
  }

  DvbSiManager *si_ = nullptr;
  DvbSiManager *out_ = nullptr;
  DvbNitManager *nit_ = nullptr;
  DvbSiPartsNeighbour parts_{};
  DvbTableLinks links_{};
};

// ---- Tunes by frequency or delivery ----

TEST_F(TuneTest, ATuneByFrequencySetsTheTunerAndStartsItWithANewRequestId) {
  DvbTSManager *ts = known(8, 601, 0x02590000);
  lockedOn(ts);
  EXPECT_EQ(DvbSiManager_tune(si_, 0x02670000, 0x0069000, 5, nullptr), 1);
  // The BCD digits reach the tuner as decimal numbers: 0x02670000 becomes 2670000 and 0x0069000
  // becomes 69000. Parameter 17 is not written, as this tune names no ids. The start carries 2
  // because the counter stands at 1 in a new manager.
  EXPECT_EQ(Tuner::calls, (std::vector<TunerCall>{p(5, 0x44), p(6, 2670000), p(8, 69000), p(7, 5), start(2)}));
  EXPECT_EQ(state(), DVBSI_TUNING);
  EXPECT_EQ(DvbSiManager_getTuneRequestId(si_), 2);
  EXPECT_EQ(si_->currentTS, nullptr) << "another frequency than the current TS's";
  EXPECT_EQ(si_->currentDelivery.frequency, 0x02670000u);
  EXPECT_EQ(si_->currentDelivery.type, DVB_DELIVERY_CABLE);
  // The table managers and the TS left behind are reset.
  EXPECT_EQ(resets(), (std::vector<std::string>{"proc:eit", "proc:bat", "proc:dsmcc"}));
  // The EIT part is told the new frequency, while the carousels are told the ids of the TS being
  // left.
  EXPECT_EQ(Recorder::named("proc:eit")[0].args, (std::vector<U>{1011, 0x02670000, 0}));
  EXPECT_EQ(Recorder::named("proc:dsmcc")[0].args, (std::vector<U>{1011, 8, 601}));

  // The answer with the id locks; an answer with an old id is ignored.
  DvbSiManager_proc(si_, 1009, 1, 0);
  EXPECT_EQ(state(), DVBSI_TUNING);
  DvbSiManager_proc(si_, 1009, 2, 0);
  EXPECT_EQ(state(), DVBSI_LOCKED);
}

TEST_F(TuneTest, TheCurrentTsStaysWhenItIsTheTsOfTheFrequencyOutsideASearch) {
  DvbTSManager *ts = known(8, 601, 0x02590000);
  lockedOn(ts);
  ASSERT_EQ(DvbSiManager_tune(si_, 0x02590000, 0, 0, nullptr), 1);
  EXPECT_EQ(si_->currentTS, ts);
  // The call gave only a frequency, so these ids come from the TS known there.
  EXPECT_EQ(si_->currentDelivery.original_network_id, 8);
  EXPECT_EQ(si_->currentDelivery.transport_stream_id, 601);

  // The first tune left the manager tuning, so the locked state is set up again before the same
  // call is repeated in a search.
  lockedOn(ts);
  setSearchMode(1);
  ASSERT_EQ(DvbSiManager_tune(si_, 0x02590000, 0, 0, nullptr), 1);
  EXPECT_EQ(si_->currentTS, nullptr) << "a search always starts from no current TS";
}

// The edge cases of a tune's arguments, one row each: what reaches the tuner.
TEST_F(TuneTest, ArgumentsOfATune) {
  struct Row {
    const char *name;
    uint32_t frequency, symbolRate;
    uint8_t modulation;
    bool withDelivery;
    DVBDelSys delivery;
    int result;
    std::vector<TunerCall> calls;
  };
  // The public records hold decimal values, unlike the BCD frequency and symbol rate arguments:
  // 2670000 here equals 0x02670000 there. Their modulation has its own numbering, which the
  // expected calls convert with DVBDelSys_modulationToCore.
  DVBDelSys satellite{};
  satellite.type = DVB_DELSYS_SATELLITE;
  satellite.frequency = 11954000;
  satellite.symbol_rate = 275000;
  satellite.modulation = 1;
  DVBDelSys cableRecord{};
  cableRecord.type = DVB_DELSYS_CABLE;
  cableRecord.frequency = 2670000;
  cableRecord.symbol_rate = 68750;
  cableRecord.modulation = 4;  // public 64-QAM
  DVBDelSys unknownType = cableRecord;
  unknownType.type = 7;
  DVBDelSys unknownModulation = cableRecord;
  unknownModulation.modulation = 0x77;
  DVBDelSys noFrequency = cableRecord;
  noFrequency.frequency = 0;
  // Result 1 goes with four parameters and a start, result 0 with an empty call list, so a refused
  // tune may not write even one parameter. A zero symbol rate or modulation takes the default,
  // 68750 or 3.
  const std::vector<Row> rows = {
      {"defaults for symbol rate and modulation", 0x02590000, 0, 0, false, {}, 1,
       {p(5, 0x44), p(6, 2590000), p(8, 68750), p(7, 3), start(2)}},
      {"a satellite delivery is tuned as cable", 0, 0, 0, true, satellite, 1,
       {p(5, 0x44), p(6, 11954000), p(8, 275000), p(7, DVBDelSys_modulationToCore(1)), start(2)}},
      {"a cable delivery", 0, 0, 0, true, cableRecord, 1,
       {p(5, 0x44), p(6, 2670000), p(8, 68750), p(7, DVBDelSys_modulationToCore(4)), start(2)}},
      {"a frequency wins over the delivery", 0x02590000, 0x0069000, 2, true, cableRecord, 1,
       {p(5, 0x44), p(6, 2590000), p(8, 69000), p(7, 2), start(2)}},
      {"frequency 0 and no delivery", 0, 0x68750, 3, false, {}, 0, {}},
      {"frequency 0 and a delivery of an unknown type", 0, 0, 0, true, unknownType, 0, {}},
      {"a delivery of an unknown modulation", 0, 0, 0, true, unknownModulation, 0, {}},
      {"a delivery without frequency", 0, 0, 0, true, noFrequency, 0, {}},
      {"a cable modulation above 256-QAM", 0x02590000, 0, 6, false, {}, 0, {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Tuner::calls.clear();
    Recorder::clear();
    // Each row starts from counter 1 and the idle state. Otherwise the ids would climb from row to
    // row, and a refused row could not be told from the state its predecessor left.
    si_->tuneRequestId = 1;
    si_->flags = (si_->flags & ~DVBSI_FLAG_TUNE_STATE) | DVBSI_IDLE;
    EXPECT_EQ(DvbSiManager_tune(si_, row.frequency, row.symbolRate, row.modulation,
                                row.withDelivery ? &row.delivery : nullptr),
              row.result);
    EXPECT_EQ(Tuner::calls, row.calls);
    if (row.result == 0) {
      EXPECT_EQ(state(), DVBSI_IDLE);
      EXPECT_TRUE(resets().empty());
    }
  }
}

TEST_F(TuneTest, WithoutDeviceOrTunerNothingIsTunedClearedOrAnnounced) {
  DvbTSManager *ts = known(8, 601, 0x02590000), *next = known(8, 602, 0x02670000);
  // The first pass has neither device functions nor a tuner handle. The second has the functions
  // and lacks only the handle.
  for (const bool withDevice : {false, true}) {
    SCOPED_TRACE(withDevice ? "no tuner handle" : "no PSI device");
    lockedOn(ts);
    si_->nextTS = next;
    si_->psi = withDevice ? Tuner::table() : DvbDeviceInterface{};
    si_->tunerHandle = nullptr;
    Recorder::clear();
    EXPECT_EQ(DvbSiManager_tune(si_, 0x02670000, 0, 0, nullptr), 0);
    // The direct route with a finished delivery must refuse as well, not only the tune by
    // frequency.
    EXPECT_EQ(DvbSiManager_doTune(si_, DvbTSManager_getDeliverySystem(next)), 0);
    EXPECT_EQ(si_->currentTS, ts);
    EXPECT_EQ(si_->nextTS, next);
    EXPECT_EQ(state(), DVBSI_LOCKED);
    // A refused tune uses up no request id, and the current and next TS stay in place.
    EXPECT_EQ(DvbSiManager_getTuneRequestId(si_), 1);
    EXPECT_EQ(si_->currentDelivery.frequency, 0x02590000u);
    EXPECT_TRUE(resets().empty());
    EXPECT_TRUE(Tuner::calls.empty());
  }
}

TEST_F(TuneTest, RequestIdsRunFrom2To1024AndWrapTo2) {
  std::vector<int> ids;
  for (int i = 0; i < 1024; ++i) ids.push_back(DvbSiManager_newTuneRequestId(si_));
  // The counter is raised before use, so 1 is never handed out: the first call gives 2, the 1023rd
  // gives 1024, and the next goes back to 2.
  EXPECT_EQ(ids.front(), 2);
  EXPECT_EQ(ids[1022], 1024) << "the 1023rd";
  EXPECT_EQ(ids[1023], 2);
  // Through the tuner as well.
  si_->tuneRequestId = 1023;
  DvbSiManager_tune(si_, 0x02590000, 0, 0, nullptr);
  DvbSiManager_tune(si_, 0x02590000, 0, 0, nullptr);
  EXPECT_EQ(Tuner::starts(), (std::vector<int>{1024, 2}));

  // Reserve ids have a counter of their own and run above the tune ids, so the two ranges do not
  // meet. They begin at 1025 and end at 2048, but the wrap leads to 1026, just as tune ids go back
  // to 2.
  EXPECT_EQ(DvbSiManager_newReserveRequestId(si_), 1025);
  si_->reserveRequestCounter = 1023;
  EXPECT_EQ(DvbSiManager_newReserveRequestId(si_), 2048);
  EXPECT_EQ(DvbSiManager_newReserveRequestId(si_), 1026);
}

// ---- judgeTune ----

TEST_F(TuneTest, JudgeTuneByIdsTunesAnotherFrequencyAndTheAnswerSwitchesTheTs) {
  DvbTSManager *here = known(8, 601, 0x02590000), *there = known(8, 602, 0x02670000, 5);
  lockedOn(here);
  EXPECT_EQ(judgeTune(si_, 8, 602, 0, 0), 0);
  // Modulation 5 comes from the delivery of the TS asked for. Since the ids are known this time,
  // parameter 17 is written too, before the start.
  EXPECT_EQ(Tuner::calls, (std::vector<TunerCall>{p(5, 0x44), p(6, 2670000), p(8, 68750), p(7, 5), p17(8, 602),
                                                  start(2)}));
  // Until the tuner answers, the new TS waits in nextTS with the change flag set. The answer with
  // the matching id moves it to currentTS and clears both.
  EXPECT_EQ(si_->nextTS, there);
  EXPECT_TRUE(changing());
  EXPECT_EQ(state(), DVBSI_TUNING);
  EXPECT_EQ(si_->currentDelivery.frequency, 0x02670000u);
  DvbSiManager_proc(si_, 1009, 2, 0);
  EXPECT_EQ(si_->currentTS, there);
  EXPECT_EQ(si_->nextTS, nullptr);
  EXPECT_FALSE(changing());
  EXPECT_EQ(state(), DVBSI_LOCKED);
}

// The edge cases of judgeTune as one table: where the SI manager stands (locked on TS a, its
// current delivery `offset` below a's frequency), the request, the result, whether a tune
// reached the tuner, and the next TS after it.
TEST_F(TuneTest, WhenJudgeTuneTunes) {
  DvbTSManager *a = known(8, 601, 0x02590000);
  DvbTSManager *other = known(8, 605, 0x02670000);
  // 0x800 above a's frequency, within the 0x1000 that counts as the same one.
  DvbTSManager *sameFrequency = besides(8, 606, 0x02590800);
  ASSERT_NE(sameFrequency, nullptr);
  struct Row {
    const char *name;
    int stateBefore;
    uint32_t offset;
    uint16_t onid, tsid;
    int mode, result;
    bool tuned;
    DvbTSManager *next;
  };
  // Result 0 does not mean that a tune was started: it is also given for the TS already locked and
  // for ids of no TS. The tuned column therefore checks the tuner separately. -1 stands for a
  // change still under way or only prepared.
  const std::vector<Row> rows = {
      {"the current TS while locked", DVBSI_LOCKED, 0, 8, 601, 0, 0, false, nullptr},
      {"0x1000 from the tuned delivery is the same frequency", DVBSI_LOCKED, 0x1000, 8, 601, 0, 0, false, nullptr},
      {"0x1001 from the tuned delivery is another frequency", DVBSI_LOCKED, 0x1001, 8, 601, 0, 0, true, nullptr},
      {"the current TS while it is being tuned", DVBSI_TUNING, 0, 8, 601, 0, -1, false, nullptr},
      {"a TS on another frequency", DVBSI_LOCKED, 0, 8, 605, 1, 0, true, other},
      {"ids of no TS", DVBSI_LOCKED, 0, 8, 999, 0, 0, false, nullptr},
      {"transport_stream_id 0", DVBSI_LOCKED, 0, 8, 0, 0, 0, false, nullptr},
      {"original_network_id 0xFFFF", DVBSI_LOCKED, 0, 0xFFFF, 605, 0, 0, false, nullptr},
      {"mode 2 prepares a change without tuning", DVBSI_LOCKED, 0, 8, 606, 2, -1, false, sameFrequency},
      {"mode 2 for ids of no TS", DVBSI_LOCKED, 0, 8, 999, 2, 0, false, nullptr},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    lockedOn(a);
    // Moves only the manager's copy of the delivery, so the TS itself appears up to 0x1001 away
    // from what is tuned.
    si_->currentDelivery.frequency -= row.offset;
    // The change flag is cleared as well, because lockedOn leaves it alone and an earlier row may
    // have set it.
    si_->flags = (si_->flags & ~(DVBSI_FLAG_TUNE_STATE | DVBSI_FLAG_TS_CHANGE)) | static_cast<uint32_t>(row.stateBefore);
    Tuner::calls.clear();
    Recorder::clear();
    sent().clear();
    EXPECT_EQ(judgeTune(si_, row.onid, row.tsid, 0, row.mode), row.result);
    EXPECT_EQ(!Tuner::starts().empty(), row.tuned);
    EXPECT_EQ(si_->nextTS, row.next);
    if (!row.tuned && row.mode < 2) {  // a change prepared (or tried) resets the tables first
      EXPECT_TRUE(resets().empty());
      EXPECT_TRUE(sent().empty());
    }
  }
}

TEST_F(TuneTest, JudgeTuneTwiceForTheSameTsRefusesTheSecondWhileTheFirstIsOutstanding) {
  DvbTSManager *here = known(8, 601, 0x02590000), *there = known(8, 602, 0x02670000);
  lockedOn(here);
  EXPECT_EQ(judgeTune(si_, 8, 602, 0, 0), 0);
  ASSERT_EQ(si_->nextTS, there);
  // The TS is already the next one and its tune is unanswered, so no second start goes out.
  EXPECT_EQ(judgeTune(si_, 8, 602, 0, 0), -1);
  EXPECT_EQ(Tuner::starts(), (std::vector<int>{2}));
  // Once it failed a new request tunes again.
  DvbSiManager_proc(si_, 1010, 2, 0);
  EXPECT_EQ(state(), DVBSI_IDLE);
  EXPECT_FALSE(changing());
  EXPECT_EQ(judgeTune(si_, 8, 602, 0, 0), 0);
  EXPECT_EQ(Tuner::starts(), (std::vector<int>{2, 3}));
}

TEST_F(TuneTest, APreparedChangeOnTheSameFrequencyCompletesWithTheNextTsPat) {
  DvbTSManager *here = known(8, 601, 0x02590000), *other = besides(8, 606, 0x02590000 + 0x800);
  ASSERT_NE(other, nullptr);
  lockedOn(here);
  // Mode 2 sets the next TS and resets the tables but leaves the tuner alone. The -1 tells the
  // caller that the change is not complete.
  EXPECT_EQ(judgeTune(si_, 8, 606, 0, 2), -1);
  EXPECT_EQ(si_->nextTS, other);
  EXPECT_TRUE(changing());
  EXPECT_TRUE(Tuner::calls.empty());
  // The table managers and the TS left are reset; the carousels hear of the ids left.
  EXPECT_EQ(resets(), (std::vector<std::string>{"proc:bat", "proc:monitor", "proc:eit", "proc:dsmcc"}));
  EXPECT_EQ(Recorder::named("proc:dsmcc").back().args, (std::vector<U>{1011, 8, 601}));
  // The PAT of the next TS is reported while the tuner is idle: it becomes current.
  si_->flags = (si_->flags & ~DVBSI_FLAG_TUNE_STATE) | DVBSI_IDLE;
  DvbSiManager_proc(si_, 1118, 0, 0);
  EXPECT_EQ(si_->currentTS, other);
  EXPECT_EQ(si_->nextTS, nullptr);
  EXPECT_EQ(state(), DVBSI_LOCKED);
}

TEST_F(TuneTest, JudgeTuneDoesNothingWhileVodWorks) {
  known(8, 602, 0x02670000);
  si_->flags |= DVBSI_FLAG_VOD_WORKING;
  // The result is the same 0 as for a tune that was started, so the empty call list and the null
  // nextTS carry the proof.
  EXPECT_EQ(judgeTune(si_, 8, 602, 0, 0), 0);
  EXPECT_TRUE(Tuner::calls.empty());
  EXPECT_EQ(si_->nextTS, nullptr);
}

TEST_F(TuneTest, PreChangeTsResults) {
  DvbTSManager *here = known(8, 601, 0x02590000), *other = known(8, 602, 0x02670000);
  lockedOn(here);
  // A given frequency is judged before the ids: 8/602 names a TS elsewhere, yet the current TS's
  // frequency yields -1. Without a frequency, -2 means that no TS has the ids and -3 that they are
  // the current TS's.
  EXPECT_EQ(preChangeTS(si_, 8, 602, 0x02590000, 0), -1) << "the current TS's frequency";
  EXPECT_EQ(preChangeTS(si_, 8, 999, 0, 0), -2);
  EXPECT_EQ(preChangeTS(si_, 8, 601, 0, 0), -3);
  EXPECT_EQ(preChangeTS(si_, 8, 602, 0, 0), 0);
  EXPECT_EQ(si_->nextTS, other);
  // A frequency of no TS makes one.
  EXPECT_EQ(preChangeTS(si_, 8, 607, 0x02750000, 0), 0);
  ASSERT_NE(si_->nextTS, nullptr);
  EXPECT_EQ(DvbTSManager_getFrequency(static_cast<DvbTSManager *>(si_->nextTS)), 0x02750000u);
  // The loader flag takes the loader TS, or none.
  EXPECT_EQ(preChangeTS(si_, 0, 0, 0, 1), -2);
  const DeliverySystem d = cable(0x03000000);
  DvbTSManager *loader = addLoaderDelivery(nit_, &d);
  EXPECT_EQ(preChangeTS(si_, 0, 0, 0, 1), 0);
  EXPECT_EQ(si_->nextTS, loader);
}

// ---- Helpers ----

TEST_F(TuneTest, ManualDeliveriesAndTheCurrentIds) {
  DvbTSManager *ts = known(8, 601, 0x02590000);
  setSearchMode(2);
  // The offset 4096 is 0x1000, the last distance that still counts as the same delivery; 4097
  // below makes a new one. The record is not const, because the call fills in the ids of the TS it
  // found.
  DeliverySystem reuse = cable(0x02590000 + 4096);
  EXPECT_EQ(addManualDelivery(si_, &reuse), 1) << "4096 away is the same delivery";
  EXPECT_EQ(reuse.original_network_id, 8);
  EXPECT_EQ(reuse.transport_stream_id, 601);
  EXPECT_TRUE(DvbTSManager_isSearched(ts));
  EXPECT_EQ(si_->currentTS, ts) << "a search without current TS takes the delivery's";
  EXPECT_EQ(PartsDouble::searchValues[9], 0x02590000 + 4096) << "property 543 holds the manual frequency";

  DeliverySystem added = cable(0x02590000 + 4097);
  // 2 tells of a new TS, 1 of a reused one. The new TS has no ids yet, so the record keeps its
  // placeholders.
  EXPECT_EQ(addManualDelivery(si_, &added), 2);
  EXPECT_EQ(added.original_network_id, DVB_PLACEHOLDER_ONID);
  EXPECT_EQ(nit_->numStreams, 2);
  DvbTSManager *manual = nit_->listStreams[1];
  EXPECT_TRUE(DvbTSManager_isManual(manual));

  // Both 0 and 4096, the tolerance itself, are refused and the list stays at two streams. Slot 10
  // is cleared first, so the 2 found afterwards must come from this call.
  for (const uint32_t bad : {0u, 4096u}) {
    SCOPED_TRACE(bad);
    PartsDouble::searchValues[10] = 0;
    DeliverySystem refused = cable(bad);
    EXPECT_EQ(addManualDelivery(si_, &refused), -1);
    EXPECT_EQ(PartsDouble::searchValues[10], 2) << "property 547 tells the manual search";
  }
  EXPECT_EQ(nit_->numStreams, 2);

  // The ids start at 1 to show that getCurrentId2 writes them even when it fails: 0xFFFF while the
  // TS has only placeholders, 0 when there is no current TS.
  uint16_t onid = 1, tsid = 1;
  si_->currentTS = manual;
  EXPECT_EQ(getCurrentId2(si_, &onid, &tsid), -2) << "placeholders before the PAT";
  EXPECT_EQ(onid, 0xFFFF);
  EXPECT_EQ(tsid, 0xFFFF);
  si_->currentTS = ts;
  EXPECT_EQ(getCurrentId2(si_, &onid, &tsid), 0);
  EXPECT_EQ(onid, 8);
  EXPECT_EQ(tsid, 601);
  si_->currentTS = nullptr;
  EXPECT_EQ(getCurrentId2(si_, &onid, &tsid), -1);
  EXPECT_EQ(onid, 0);
  EXPECT_EQ(tsid, 0);

  // The TS is found by frequency alone, as there is no current TS at this point. A frequency of no
  // TS gives -1.
  EXPECT_EQ(resetTsData(si_, 0x02590000), 0);
  EXPECT_EQ(resetTsData(si_, 0x04000000), -1);
}

}  // namespace
}  // namespace dvbtest
