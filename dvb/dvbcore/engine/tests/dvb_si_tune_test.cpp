// Tuning with a real SI manager, NIT manager and TS handles (the other parts doubles) over a
// recording "PSI" device table: the tuner parameters and request ids a tune issues, the change
// of transport stream on the same and on another frequency, the tune answers, manual
// deliveries, and what is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "configure.h"
#include "dvb_delsys.h"
#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_sdt_test_env.h"
#include "dvb_si_engine_env.h"
#include "dvb_si_values.h"
#include "dvbcore_interface.h"
#include "dvb_sdt_property.h"
#include "dvb_tuner_double.h"

namespace dvbtest {
namespace {

// The fixture runs the real SI manager over a recording device table, so a test sets a starting
// position, makes one request and compares what reached the tuner and the doubles. Positions come
// from known() or besides(), which list a TS, and lockedOn(), which makes it the current one. No
// tuner answers by itself: a test plays the answer through DvbSiManager_proc, 1009 for a lock and
// 1010 for a failure, with the request id as first parameter. The tuner's calls are kept in
// Tuner::calls and those of the doubles in Recorder, and both have to be cleared before a step
// whose calls are compared.
class TuneTest : public SiEngineTest {
 protected:
  // The order matters: the doubles' hooks are replaced before the engine starts, the device table
  // and tuner handle are put in afterwards, and the recorder is cleared last so that calls made
  // while starting do not show up in a test.
  void SetUp() override {
    startDoubles();
    Tuner::calls.clear();
    // Other kinds are accepted with 0 but not recorded, so "bat.receive" holds just the reception
    // switch and a test can count its entries.
    parts_.batSetProperty = [](void *, int kind, uintptr_t value) {
      if (kind == 1) Recorder::add("bat.receive", {value});
      return 0;
    };
    parts_.eitBaseSetProperty = [](void *, int id, uintptr_t value) {
      Recorder::add("eit.set", {static_cast<U>(id), value});
      return 0;
    };
    startEngine(&out_);
    // A fatal assertion inside startEngine leaves that helper but not SetUp, so without this check
    // the next lines could use an SI manager that was not made.
    if (HasFatalFailure()) return;
    si_->psi = Tuner::table();
    si_->tunerHandle = Tuner::handle();
    Recorder::clear();
  }
  void TearDown() override { stopEngine(); }
  // A TS with known ids in the own list at `frequency`, its delivery carrying `modulation`.
  DvbTSManager *known(uint16_t onid, uint16_t tsid, uint32_t frequency, uint8_t modulation = 3) {
    // The addition is done in search mode 0 and the mode found is put back, so a test may call
    // this in the middle of a search. The modulation is written into the TS's own delivery
    // afterwards, as cable() is not given one.
    const int32_t mode = PartsDouble::searchValues[1];
    setSearchMode(0);
    const DeliverySystem d = cable(frequency, onid, tsid);
    DvbTSManager *ts = addDelivery(nit_, onid, tsid, 0x2001, &d, 0);
    setSearchMode(mode);
    if (ts) DvbTSManager_getDeliverySystem(ts)->modulation = modulation;
    return ts;
  }
  // A second TS on the frequency of a known one (added without the frequency check that would
  // merge it into the first).
  DvbTSManager *besides(uint16_t onid, uint16_t tsid, uint32_t frequency) {
    // Until addStream returns 0 the new TS belongs to this function, hence the deletion on
    // failure. The null result then has to be checked by the caller.
    DvbTSManager *ts = DvbTSManager_new(si_, nit_, onid, tsid);
    const DeliverySystem d = cable(frequency, onid, tsid);
    DvbTSManager_setDeliverySystem(ts, &d);
    if (DvbNitManager_addStream(nit_, ts, 0, 0x2001) != 0) {
      DvbTSManager_delete(ts);
      return nullptr;
    }
    return ts;
  }
  // The tune state is a group of bits within the flags, so it is masked out and compared as a
  // whole with DVBSI_IDLE, DVBSI_TUNING or DVBSI_LOCKED.
  int state() const { return static_cast<int>(si_->flags & DVBSI_FLAG_TUNE_STATE); }
  bool changing() const { return (si_->flags & DVBSI_FLAG_TS_CHANGE) != 0; }
  // Lists, in the order of the calls, the parts that were sent message 1011, the reset. The check
  // for empty arguments has to come before args[0] is read.
  static std::vector<std::string> resets() {
    std::vector<std::string> out;
    for (const Call &c : Recorder::all())
      if (c.name.rfind("proc:", 0) == 0 && !c.args.empty() && c.args[0] == 1011) out.push_back(c.name);
    return out;
  }

};

// ---- Tunes by frequency or delivery ----

TEST_F(TuneTest, ATuneByFrequencySetsTheTunerAndStartsItWithANewRequestId) {
  DvbTSManager *ts = known(8, 601, 0x02590000);
  lockedOn(ts);
  // Core frequencies and symbol rates carry their decimal digits as hexadecimal ones: 0x02670000
  // reaches the tuner as 2670000 and 0x0069000 as 69000. The parameters are set before the start,
  // and the start carries the new request id, 2 after the 1 held so far.
  EXPECT_EQ(DvbSiManager_tune(si_, 0x02670000, 0x0069000, 5, nullptr), 1);
  EXPECT_EQ(Tuner::calls, (std::vector<TunerCall>{p(5, 0x44), p(6, 2670000), p(8, 69000), p(7, 5), start(2)}));
  EXPECT_EQ(state(), DVBSI_TUNING);
  EXPECT_EQ(DvbSiManager_getTuneRequestId(si_), 2);
  EXPECT_EQ(si_->currentTS, nullptr) << "another frequency than the current TS's";
  EXPECT_EQ(si_->currentDelivery.frequency, 0x02670000u);
  EXPECT_EQ(si_->currentDelivery.type, DVB_DELIVERY_CABLE);
  // The table managers and the TS left behind are reset.
  EXPECT_EQ(resets(), (std::vector<std::string>{"proc:eit", "proc:bat", "proc:dsmcc"}));
  // The two resets look in opposite directions: the EIT gets the frequency being tuned to, the
  // carousels get the ids of the TS being left.
  EXPECT_EQ(Recorder::named("proc:eit")[0].args, (std::vector<U>{1011, 0x02670000, 0}));
  EXPECT_EQ(Recorder::named("proc:dsmcc")[0].args, (std::vector<U>{1011, 8, 601}));

  // The answer with the id locks; an answer with an old id is ignored.
  DvbSiManager_proc(si_, 1009, 1, 0);
  EXPECT_EQ(state(), DVBSI_TUNING);
  // The first parameter of 1009 is compared with the id issued last. Id 1 belongs to the time
  // before this tune, so it left the state at tuning, while 2 completes it.
  DvbSiManager_proc(si_, 1009, 2, 0);
  EXPECT_EQ(state(), DVBSI_LOCKED);
}

TEST_F(TuneTest, TheCurrentTsStaysWhenItIsTheTsOfTheFrequencyOutsideASearch) {
  DvbTSManager *ts = known(8, 601, 0x02590000);
  lockedOn(ts);
  // No ids are passed in, so the 8/601 found in the current delivery afterwards come from the
  // known TS at that frequency.
  ASSERT_EQ(DvbSiManager_tune(si_, 0x02590000, 0, 0, nullptr), 1);
  EXPECT_EQ(si_->currentTS, ts);
  EXPECT_EQ(si_->currentDelivery.original_network_id, 8);
  EXPECT_EQ(si_->currentDelivery.transport_stream_id, 601);

  // The tune above left the manager waiting for an answer, so the locked position is set up again
  // before the same request is made within a search.
  lockedOn(ts);
  setSearchMode(1);
  ASSERT_EQ(DvbSiManager_tune(si_, 0x02590000, 0, 0, nullptr), 1);
  EXPECT_EQ(si_->currentTS, nullptr) << "a search always starts from no current TS";
}

// The edge cases of a tune's arguments, one row each: what reaches the tuner.
TEST_F(TuneTest, ArgumentsOfATune) {
  // A row with result 0 has an empty call list: a refused tune must not have set even one
  // parameter, since the arguments are judged before the tuner is touched.
  struct Row {
    const char *name;
    uint32_t frequency, symbolRate;
    uint8_t modulation;
    bool withDelivery;
    DVBDelSys delivery;
    int result;
    std::vector<TunerCall> calls;
  };
  DVBDelSys satellite{};
  satellite.type = DVB_DELSYS_SATELLITE;
  // A public delivery holds plain decimal numbers, unlike the core's hexadecimal digits, so
  // 11954000 is expected at the tuner unchanged.
  satellite.frequency = 11954000;
  satellite.symbol_rate = 275000;
  satellite.modulation = 1;
  DVBDelSys cableRecord{};
  cableRecord.type = DVB_DELSYS_CABLE;
  cableRecord.frequency = 2670000;
  cableRecord.symbol_rate = 68750;
  cableRecord.modulation = 4;  // public 64-QAM
  // The refused deliveries are copies of the good cable record with one field spoilt, so that
  // field alone accounts for the refusal.
  DVBDelSys unknownType = cableRecord;
  unknownType.type = 7;
  DVBDelSys unknownModulation = cableRecord;
  unknownModulation.modulation = 0x77;
  DVBDelSys noFrequency = cableRecord;
  noFrequency.frequency = 0;
  // With a frequency given, the symbol rate and modulation come from the arguments too and nothing
  // is taken from the delivery: the row with both expects 69000 and 2, not the record's 68750 and
  // its modulation. Zero for either argument means the default, 68750 and 3.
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
    // A successful row raises the request id to 2 and leaves the manager tuning. Both are put back
    // so that the rows do not depend on their order and each successful one starts with id 2.
    si_->tuneRequestId = 1;
    si_->flags = (si_->flags & ~DVBSI_FLAG_TUNE_STATE) | DVBSI_IDLE;
    EXPECT_EQ(DvbSiManager_tune(si_, row.frequency, row.symbolRate, row.modulation,
                                row.withDelivery ? &row.delivery : nullptr),
              row.result);
    EXPECT_EQ(Tuner::calls, row.calls);
    // A refusal also has to come before the tables are reset, or a bad request would throw away
    // the data of the TS still being received.
    if (row.result == 0) {
      EXPECT_EQ(state(), DVBSI_IDLE);
      EXPECT_TRUE(resets().empty());
    }
  }
}

TEST_F(TuneTest, WithoutDeviceOrTunerNothingIsTunedClearedOrAnnounced) {
  DvbTSManager *ts = known(8, 601, 0x02590000), *next = known(8, 602, 0x02670000);
  // The first round lacks the device table and the handle, the second just the handle, so the
  // handle is shown to be checked by itself.
  for (const bool withDevice : {false, true}) {
    SCOPED_TRACE(withDevice ? "no tuner handle" : "no PSI device");
    lockedOn(ts);
    si_->nextTS = next;
    si_->psi = withDevice ? Tuner::table() : DvbDeviceInterface{};
    si_->tunerHandle = nullptr;
    Recorder::clear();
    // The request is for another frequency than the current one, so a tune that got as far as its
    // bookkeeping would clear the current TS. The next line makes the same demand of doTune, which
    // is called directly here.
    EXPECT_EQ(DvbSiManager_tune(si_, 0x02670000, 0, 0, nullptr), 0);
    EXPECT_EQ(DvbSiManager_doTune(si_, DvbTSManager_getDeliverySystem(next)), 0);
    EXPECT_EQ(si_->currentTS, ts);
    EXPECT_EQ(si_->nextTS, next);
    EXPECT_EQ(state(), DVBSI_LOCKED);
    // The id is still 1: a refused tune uses up no request id, so an answer still on its way for
    // the earlier tune keeps matching.
    EXPECT_EQ(DvbSiManager_getTuneRequestId(si_), 1);
    EXPECT_EQ(si_->currentDelivery.frequency, 0x02590000u);
    EXPECT_TRUE(resets().empty());
    EXPECT_TRUE(Tuner::calls.empty());
  }
}

TEST_F(TuneTest, RequestIdsRunFrom2To1024AndWrapTo2) {
  std::vector<int> ids;
  // The counter starts at 1 and is raised before use. The range 2 to 1024 has 1023 values, so
  // index 1022 gives 2 + 1022 = 1024 and the 1024th call is the first to wrap.
  for (int i = 0; i < 1024; ++i) ids.push_back(DvbSiManager_newTuneRequestId(si_));
  EXPECT_EQ(ids.front(), 2);
  EXPECT_EQ(ids[1022], 1024) << "the 1023rd";
  EXPECT_EQ(ids[1023], 2);
  // Through the tuner as well.
  si_->tuneRequestId = 1023;
  DvbSiManager_tune(si_, 0x02590000, 0, 0, nullptr);
  DvbSiManager_tune(si_, 0x02590000, 0, 0, nullptr);
  EXPECT_EQ(Tuner::starts(), (std::vector<int>{1024, 2}));

  // Reservations have a range of their own directly above the tunes', 1025 to 2048, so an answer
  // can be told apart by its id. The result is 1025 plus the counter: 0 gives 1025 and 1023 gives
  // 2048. After the wrap the next one is 1026, not 1025.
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
  // Unlike a tune by frequency, a tune by ids also hands the tuner the ids of the target, after
  // the modulation and before the start. The modulation 5 is the one stored in the target's
  // delivery.
  EXPECT_EQ(Tuner::calls, (std::vector<TunerCall>{p(5, 0x44), p(6, 2670000), p(8, 68750), p(7, 5), p17(8, 602),
                                                  start(2)}));
  EXPECT_EQ(si_->nextTS, there);
  EXPECT_TRUE(changing());
  EXPECT_EQ(state(), DVBSI_TUNING);
  EXPECT_EQ(si_->currentDelivery.frequency, 0x02670000u);
  // Until this answer the target waits in nextTS. The matching lock moves it to currentTS, empties
  // nextTS and ends the change.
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
  // 0x800 away counts as the same frequency as TS a, so this one has to be added by besides() to
  // stay a TS of its own.
  DvbTSManager *sameFrequency = besides(8, 606, 0x02590800);
  ASSERT_NE(sameFrequency, nullptr);
  // TS a is also known by the ids another network gives it (9/601): asked for by those, it is
  // still the TS the tuner is locked on.
  ASSERT_GT(addNetworkId(a, 9, 9, 601), 0);
  // Result 0 stands both for a tune issued and for nothing to do, and -1 both for a tune still
  // running and for a change merely prepared. That is why the tuner start and the next TS are
  // checked separately.
  struct Row {
    const char *name;
    int stateBefore;
    uint32_t offset;
    uint16_t onid, tsid;
    int mode, result;
    bool tuned;
    DvbTSManager *next;
  };
  // The tolerance is inclusive. With an offset of 0x1000 the current delivery stands at 0x0258F000
  // and counts as the TS's frequency; with 0x1001 it stands at 0x0258EFFF and the TS is tuned
  // again. That retune leaves nextTS null, because the target is the current TS itself.
  const std::vector<Row> rows = {
      {"the current TS while locked", DVBSI_LOCKED, 0, 8, 601, 0, 0, false, nullptr},
      {"the current TS by its other ids while locked", DVBSI_LOCKED, 0, 9, 601, 0, 0, false, nullptr},
      {"the current TS by its other ids while it is being tuned", DVBSI_TUNING, 0, 9, 601, 0, -1, false, nullptr},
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
    // The offset moves the SI manager's record of what is tuned and not TS a's own delivery, as if
    // the tuner stood slightly beside the TS.
    si_->currentDelivery.frequency -= row.offset;
    // The change flag is cleared together with the state, since a row that tuned or prepared a
    // change leaves it set for the next one.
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
  // The target is already nextTS and its tune has no answer yet, so the repeat gives -1 and issues
  // no second start, which would have made the answer to id 2 stale.
  EXPECT_EQ(judgeTune(si_, 8, 602, 0, 0), -1);
  EXPECT_EQ(Tuner::starts(), (std::vector<int>{2}));
  // Once it failed a new request tunes again.
  DvbSiManager_proc(si_, 1010, 2, 0);
  // The failure carries the id of the running tune, so it is accepted: the state falls back to
  // idle and the change is dropped, which is what lets the next request through with id 3.
  EXPECT_EQ(state(), DVBSI_IDLE);
  EXPECT_FALSE(changing());
  EXPECT_EQ(judgeTune(si_, 8, 602, 0, 0), 0);
  EXPECT_EQ(Tuner::starts(), (std::vector<int>{2, 3}));
}

TEST_F(TuneTest, APreparedChangeOnTheSameFrequencyCompletesWithTheNextTsPat) {
  DvbTSManager *here = known(8, 601, 0x02590000), *other = besides(8, 606, 0x02590000 + 0x800);
  ASSERT_NE(other, nullptr);
  lockedOn(here);
  // The two TS are 0x800 apart, within the tolerance, so the tuner can stay where it is. Mode 2
  // does just the preparation and reports -1 because the change is not complete yet.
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
  // The result is 0 as for an accepted request, so a caller cannot tell from it that the request
  // was dropped.
  EXPECT_EQ(judgeTune(si_, 8, 602, 0, 0), 0);
  EXPECT_TRUE(Tuner::calls.empty());
  EXPECT_EQ(si_->nextTS, nullptr);
}

TEST_F(TuneTest, PreChangeTsResults) {
  DvbTSManager *here = known(8, 601, 0x02590000), *other = known(8, 602, 0x02670000);
  lockedOn(here);
  // The frequency is judged before the ids: 8/602 is a known TS elsewhere, yet the current TS's
  // frequency decides and gives -1. With frequency 0 the ids decide, giving -2 when unknown and -3
  // when they are the current TS's.
  EXPECT_EQ(preChangeTS(si_, 8, 602, 0x02590000, 0), -1) << "the current TS's frequency";
  EXPECT_EQ(preChangeTS(si_, 8, 999, 0, 0), -2);
  EXPECT_EQ(preChangeTS(si_, 8, 601, 0, 0), -3);
  EXPECT_EQ(preChangeTS(si_, 8, 602, 0, 0), 0);
  EXPECT_EQ(si_->nextTS, other);
  // A frequency of no TS makes one.
  EXPECT_EQ(preChangeTS(si_, 8, 607, 0x02750000, 0), 0);
  // Ids 8/607 are as unknown as 8/999 above, but with a frequency there is enough to make a TS, so
  // this succeeds where the ids alone gave -2.
  ASSERT_NE(si_->nextTS, nullptr);
  EXPECT_EQ(DvbTSManager_getFrequency(static_cast<DvbTSManager *>(si_->nextTS)), 0x02750000u);
  // The loader flag takes the loader TS, or none.
  EXPECT_EQ(preChangeTS(si_, 0, 0, 0, 1), -2);
  const DeliverySystem d = cable(0x03000000);
  DvbTSManager *loader = addLoaderDelivery(nit_, &d);
  // With the loader flag the ids and the frequency may be 0. The same call gave -2 as long as no
  // loader delivery had been added.
  EXPECT_EQ(preChangeTS(si_, 0, 0, 0, 1), 0);
  EXPECT_EQ(si_->nextTS, loader);
}

// ---- Helpers ----

TEST_F(TuneTest, ManualDeliveriesAndTheCurrentIds) {
  DvbTSManager *ts = known(8, 601, 0x02590000);
  setSearchMode(2);
  DeliverySystem reuse = cable(0x02590000 + 4096);
  // The results are 1 for a known delivery used again, 2 for one newly added and -1 for a refusal.
  // On reuse the ids of the known TS are written back into the caller's delivery.
  EXPECT_EQ(addManualDelivery(si_, &reuse), 1) << "4096 away is the same delivery";
  EXPECT_EQ(reuse.original_network_id, 8);
  EXPECT_EQ(reuse.transport_stream_id, 601);
  EXPECT_TRUE(DvbTSManager_isSearched(ts));
  EXPECT_EQ(si_->currentTS, ts) << "a search without current TS takes the delivery's";
  EXPECT_EQ(PartsDouble::searchValues[9], 0x02590000 + 4096) << "property 543 holds the manual frequency";

  DeliverySystem added = cable(0x02590000 + 4097);
  // One step beyond the tolerance of 4096 a new TS is made. Its real ids are not known before its
  // PAT arrives, so the caller's delivery gets placeholders.
  EXPECT_EQ(addManualDelivery(si_, &added), 2);
  EXPECT_EQ(added.original_network_id, DVB_PLACEHOLDER_ONID);
  EXPECT_EQ(nit_->numStreams, 2);
  DvbTSManager *manual = nit_->listStreams[1];
  EXPECT_TRUE(DvbTSManager_isManual(manual));

  // 4096 is as near to 0 as the tolerance allows, and it is refused like 0 itself.
  for (const uint32_t bad : {0u, 4096u}) {
    SCOPED_TRACE(bad);
    // Cleared in each round, so that the 2 left by the first refusal cannot pass for that of the
    // second.
    PartsDouble::searchValues[10] = 0;
    DeliverySystem refused = cable(bad);
    EXPECT_EQ(addManualDelivery(si_, &refused), -1);
    EXPECT_EQ(PartsDouble::searchValues[10], 2) << "property 547 tells the manual search";
  }
  EXPECT_EQ(nit_->numStreams, 2);

  // Both start at 1 to show that the outputs are written on failure as well: 0xFFFF with -2 for
  // placeholder ids, 0 with -1 when there is no current TS. A caller must go by the result and not
  // by the ids.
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

  EXPECT_EQ(resetTsData(si_, 0x02590000), 0);
  EXPECT_EQ(resetTsData(si_, 0x04000000), -1);
}

// ---- Service lookup ----

// The TS's actual SDT with services `sids`, received.
void receiveSdt(DvbTSManager *ts, uint16_t onid, uint16_t tsid, const std::vector<uint16_t> &sids) {
  std::vector<Svc> services;
  for (uint16_t sid : sids) services.push_back({sid, serviceDescriptor(1, text("P"), text("S" + std::to_string(sid)))});
  const Bytes section = sdtSection(0x42, tsid, onid, 1, 0, 0, services);
  DvbSdtManager *sdt = DvbTSManager_getSdt(ts);
  // Property 1 is the switch for receiving the actual SDT. It is turned on before the section is
  // parsed, as it would be for a tuned TS.
  DvbSdtManager_setProperty(sdt, 1, 1);
  DvbSdtManager_parseSection(sdt, section.data(), static_cast<int>(section.size()));
}
// A null service gives 0, which lets the lookup rows express "none found" as 0. Index 0 is
// compared with original_network_id and index 2 with service_id.
uint16_t idOf(SDTService *s, int which) {
  uint16_t ids[3] = {0, 0, 0};
  if (s) SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
  return ids[which];
}

TEST_F(TuneTest, ServiceLookup) {
  // Service_id 0x12 is put in both TS on purpose: which network comes back then shows which TS the
  // lookup chose. The count of 4 includes it twice.
  DvbTSManager *first = known(8, 601, 0x02590000), *second = known(9, 602, 0x02670000);
  receiveSdt(first, 8, 601, {0x11, 0x12});
  receiveSdt(second, 9, 602, {0x12, 0x13});
  ASSERT_EQ(DvbSiManager_getServiceCount(si_, 1), 4);
  struct Row {
    const char *name;
    int op;
    uint16_t onid, tsid, sid;
    uint32_t frequency;
    uint16_t wantOnid, wantSid;  // 0: none found
  };
  // Operator 38 is seen in the pair 9/601/0x13: no TS has those ids, but 0x13 exists in 9/602, so
  // it is found once the transport_stream_id is left out and not found otherwise.
  const std::vector<Row> rows = {
      {"(0, 0, 0x12) takes the first TS of the list", 0, 0, 0, 0x12, 0, 8, 0x12},
      {"a transport_stream_id of 0xFFFF searches by service_id alone", 0, 1, 0xFFFF, 0x13, 0, 9, 0x13},
      {"service_id 0 alone finds nothing", 0, 0, 0, 0, 0, 0, 0},
      {"a service_id of no TS", 0, 0, 0, 0x99, 0, 0, 0},
      {"the triplet", 0, 9, 602, 0x12, 0, 9, 0x12},
      {"the triplet by frequency", 0, 9, 602, 0x12, 0x02670000, 9, 0x12},
      {"operator 38 ignores the transport_stream_id", 38, 9, 601, 0x13, 0, 9, 0x13},
      {"without operator 38 the same ids find nothing", 0, 9, 601, 0x13, 0, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    setOperator(row.op);
    SDTService *s = DvbSiManager_getService(si_, row.onid, row.tsid, row.sid, row.frequency);
    EXPECT_EQ(idOf(s, 0), row.wantOnid);
    EXPECT_EQ(idOf(s, 2), row.wantSid);
  }
  setOperator(0);
  // By position, all TS one after another, or the current TS's.
  EXPECT_EQ(idOf(DvbSiManager_getServiceByIndex(si_, 1, 2), 0), 9);
  EXPECT_EQ(DvbSiManager_getServiceByIndex(si_, 1, 4), nullptr);
  EXPECT_EQ(DvbSiManager_getServiceCount(si_, 0), 0) << "no current TS";
  si_->currentTS = second;
  EXPECT_EQ(DvbSiManager_getServiceCount(si_, 0), 2);
  EXPECT_EQ(idOf(DvbSiManager_getServiceByIndex(si_, 0, 1), 2), 0x13);
  EXPECT_EQ(DvbSiManager_getDeliveryCount(si_), 2);
  EXPECT_EQ(DvbSiManager_getDelivery(si_, 1)->frequency, 0x02670000u);
  // By PID: neither ids nor frequency finds nothing.
  EXPECT_EQ(DvbSiManager_getServiceByPid(si_, 0, 0, 0x100, 0), nullptr);
  EXPECT_EQ(DvbSiManager_getServiceByPid(si_, 9, 602, 0x1FFE, 0), nullptr);
  // The table's slot 3 answers the same.
  using Slot = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
  const auto slot = reinterpret_cast<Slot>(DvbCoreInterface[3]);
  ASSERT_NE(slot, nullptr);
  // The slot is called with word-sized arguments throughout and one more than the function itself
  // takes, so handles have to be cast both ways and the last argument is 0.
  EXPECT_EQ(slot(reinterpret_cast<uintptr_t>(si_), 9, 602, 0x12, 0, 0),
            reinterpret_cast<uintptr_t>(DvbSiManager_getService(si_, 9, 602, 0x12, 0)));
}

TEST_F(TuneTest, SdtLookupsLogUnknownIdsOnceASecond) {
  DvbTSManager *ts = known(8, 601, 0x02590000);
  EXPECT_EQ(DvbSiManager_getSDT(si_, 8, 601), DvbTSManager_getSdt(ts));
  sdktest::Capture::clear();
  // The clock is moved on first so that a message logged earlier cannot hold back the one counted
  // here.
  sdk_testClock_advance(5000);
  EXPECT_EQ(DvbSiManager_getSDT(si_, 8, 999), nullptr);
  EXPECT_EQ(DvbSiManager_getSDT(si_, 8, 999), nullptr);
  EXPECT_EQ(countLogged("[DvbSiManager_getSDT] failed to find TS for 0x8/0x3e7!"), 1);
  // A pause of exactly 1000 is enough for the message to be logged again. The limit concerns the
  // log alone: the lookup returns null each time.
  sdk_testClock_advance(1000);
  EXPECT_EQ(DvbSiManager_getSDT(si_, 8, 999), nullptr);
  EXPECT_EQ(countLogged("[DvbSiManager_getSDT] failed to find TS for 0x8/0x3e7!"), 2);
  // The obtaining forms create what is missing.
  DvbSdtManager *made = obtainSDT(si_, 8, 999);
  // The ids 8/999 had no TS a moment ago. After obtainSDT the plain lookup returns the very same
  // object, so what was made has been entered in the list, and obtainService builds on it.
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(DvbSiManager_getSDT(si_, 8, 999), made);
  SDTService *service = obtainService(si_, 8, 999, 0x21, 1);
  EXPECT_EQ(idOf(service, 2), 0x21);
}

TEST_F(TuneTest, JudgeTuneUnderOperator38FindsTheTsByTheService) {
  DvbTSManager *here = known(8, 601, 0x02590000), *there = known(9, 602, 0x02670000);
  receiveSdt(there, 9, 602, {0x31});
  lockedOn(here);
  setOperator(38);
  // The ids 1/2 belong to no TS and would lead nowhere by themselves. Service 0x31 is listed in
  // the SDT of 9/602, so that TS becomes the target.
  EXPECT_EQ(judgeTune(si_, 1, 2, 0x31, 0), 0);
  EXPECT_EQ(Tuner::starts(), (std::vector<int>{2}));
  EXPECT_EQ(si_->nextTS, there);
  setOperator(0);
}

// ---- Reception control ----

// The table decisions for a tuned TS, one row each: the TS (off the main frequency, with a
// configured record marked skip, with a record without NIT and BAT, or on the main frequency
// 259 MHz of the configuration), the search, and what the NIT manager, the BAT, the TS's SDT
// and the time tables were told.
TEST_F(TuneTest, WhichTablesATunedTsReceives) {
  DvbNetworkConfig *net = Configure_getData()->dvbNetwork;
  ASSERT_EQ(net->mainFrequency, 0x02590000u);
  ASSERT_NE(si_->tdtManager, nullptr);
  // A record with the switches of the given search delivery values on (by their flag bits).
  auto record = [](uint32_t frequency, std::initializer_list<int> on) {
    static const std::map<int, int> kBit = {{337, 0}, {358, 1}, {346, 7}, {344, 8},
                                            {347, 12}, {348, 13}, {353, 14}, {354, 15}};
    SearchDeliveryRecord r{};
    r.frequency = frequency;
    for (int id : on) r.flags |= 1u << kBit.at(id);
    for (int id : on) {
      uint32_t v = 0;
      EXPECT_EQ(Configure_getSearchDeliveryValue(&r, id, &v), 0);
      EXPECT_EQ(v, 1u) << id;
    }
    return r;
  };
  // The default record takes every table; the skipped one none of the SDT and time tables.
  // The configuration's records are given back as they were (their texts are its own).
  struct Restore {
    DvbNetworkConfig *net;
    DvbNetworkConfig saved = *net;
    ~Restore() {
      net->defaultSearchDelivery.flags = saved.defaultSearchDelivery.flags;
      net->specialSearchDeliveries = saved.specialSearchDeliveries;
      net->specialSearchDeliveryCount = saved.specialSearchDeliveryCount;
    }
  } restore{net};
  net->defaultSearchDelivery.flags = record(0, {344, 346, 347, 348, 353, 354}).flags;
  // The first record is marked as skipped yet has other switches on, so a row can tell the skip
  // mark from missing switches. The second leaves just the actual SDT on.
  SearchDeliveryRecord special[] = {record(0x03230000, {337, 344, 346}), record(0x03310000, {347})};
  net->specialSearchDeliveries = special;
  net->specialSearchDeliveryCount = 2;
  // The skipped TS lies 0x800 beside its record's frequency, so its rows also show that records
  // are matched with the tolerance and not by equality.
  DvbTSManager *off = known(8, 601, 0x03150000), *skipped = known(8, 602, 0x03230000 + 0x800),
               *noNit = known(8, 603, 0x03310000), *main = known(8, 604, 0x02590000);
  struct Row {
    const char *name;
    DvbTSManager *ts;
    int mode, op;
    bool hidden, physical;
    int nit, bat, actual, other, time;
  };
  // The skip mark counts in an automatic search alone: mode 1 turns off all five for the skipped
  // TS, while modes 2 and 3 fall back to the default record and receive its actual SDT and time
  // tables. Being on the main frequency adds NIT and BAT in mode 1, unless the search is hidden.
  const std::vector<Row> rows = {
      {"automatic search off the main frequency: SDT and time tables only", off, 1, 0, false, false, 0, 0, 1, 1, 1},
      {"a skipped record still counts in an automatic search", skipped, 1, 0, false, false, 0, 0, 0, 0, 0},
      {"a manual search takes the default record for a skipped one", skipped, 2, 0, false, false, 1, 1, 1, 0, 1},
      {"so does a full-band search", skipped, 3, 0, false, false, 0, 0, 1, 0, 1},
      {"a manual search off the main frequency: the record's NIT and BAT", off, 2, 0, false, false, 1, 1, 1, 0, 1},
      {"a manual search with a record without NIT and BAT", noNit, 2, 0, false, false, 0, 0, 1, 0, 0},
      {"a hidden manual search: neither NIT nor BAT", off, 2, 0, true, false, 0, 0, 1, 0, 1},
      {"a manual search for operator 16: no NIT", off, 2, 16, false, false, 0, 1, 1, 0, 1},
      {"a quick search takes NIT, BAT and SDT other whatever the record", noNit, 8, 0, false, false, 1, 1, 1, 1, 0},
      {"a quick search on the main frequency", main, 8, 0, false, false, 1, 1, 1, 1, 1},
      {"an automatic search on the main frequency: NIT and BAT", main, 1, 0, false, false, 1, 1, 1, 1, 1},
      {"a hidden search on the main frequency: neither", main, 1, 0, true, false, 0, 0, 1, 1, 1},
      {"a VOD search: nothing", main, 5, 0, false, false, 0, 0, 0, 0, 0},
      {"a loader search: nothing", off, 7, 0, false, false, 0, 0, 0, 0, 0},
      {"searching by physical delivery: the record's NIT, main frequency or not", off, 1, 0, false, true, 1, 0, 1, 1, 1},
      {"searching by physical delivery, a quick search too", noNit, 8, 0, false, true, 0, 1, 1, 1, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    setSearchMode(row.mode);
    setOperator(row.op);
    PartsDouble::searchValues[2] = row.hidden ? 3 : 0;
    nit_->searchMode = row.physical ? 1 : 2;
    Recorder::clear();
    DvbSdtManager *sdt = DvbTSManager_getSdt(row.ts);
    // The NIT, actual SDT and other SDT switches are first set to the opposite of what the row
    // expects, so a call that left one untouched fails. For the BAT the cleared recorder and the
    // count of exactly one message do the same.
    DvbNitManager_setPsiCheckNit(nit_, 1 - row.nit);
    DvbSdtManager_setProperty(sdt, 1, 1 - row.actual);
    DvbSdtManager_setProperty(sdt, 2, 1 - row.other);
    EXPECT_EQ(DvbSiManager_controlReceivingAllTables(si_, DvbTSManager_getDeliverySystem(row.ts)), 0);
    EXPECT_EQ(DvbNitManager_isPsiCheckNit(nit_) ? 1 : 0, row.nit);
    const auto bat = Recorder::named("bat.receive");
    ASSERT_EQ(bat.size(), 1u);
    EXPECT_EQ(static_cast<int>(bat[0].args[0]), row.bat);
    int32_t actual = -1, other = -1, tdt = -1;
    DvbSdtManager_getProperty(sdt, 1, &actual);
    DvbSdtManager_getProperty(sdt, 2, &other);
    DvbTdtManager_getLocalProp(si_->tdtManager, 1, &tdt);
    EXPECT_EQ(actual ? 1 : 0, row.actual);
    EXPECT_EQ(other ? 1 : 0, row.other);
    EXPECT_EQ(tdt ? 1 : 0, row.time);
    // The TOT has its own reception bit, bit 1 of its flags, which has to follow the TDT's switch,
    // as the two are expected to be turned on and off together.
    EXPECT_EQ((si_->tdtManager->tot->flags >> 1) & 1, static_cast<uint32_t>(row.time));
  }
  setOperator(0);
  PartsDouble::searchValues[2] = 0;
  setSearchMode(5);
  // Here 1 means that the BAT is forbidden and 0 that it is not, so the result must not be read as
  // an error code.
  EXPECT_EQ(DvbSiManager_controlReceivingBatTables(si_, off, &special[1]), 1) << "a VOD search forbids the BAT";
  setSearchMode(1);
  EXPECT_EQ(DvbSiManager_controlReceivingBatTables(si_, off, &special[1]), 0);
  net->specialSearchDeliveryCount = 0;
  DeliverySystem unknown = cable(0x08000000);
  EXPECT_EQ(DvbSiManager_controlReceivingAllTables(si_, &unknown), -1) << "no TS for the delivery";
  EXPECT_EQ(DvbSiManager_controlReceivingAllTables(si_, nullptr), -1);
}

TEST_F(TuneTest, ReservedServicesAndTheCleanUp) {
  // Seven services on one frequency keep the first six.
  for (uint16_t sid = 1; sid <= 7; ++sid) EXPECT_EQ(DvbSiManager_registerReservedService(si_, 0x02590000, sid), 0);
  ASSERT_EQ(si_->reservedCount, 1);
  EXPECT_EQ(si_->reserved[0].serviceIds[5], 6);
  EXPECT_TRUE(logged("[DvbSiManager_registerReservedService]j>=MAX_RESERVED_SERVICES_PER_TS!!!"));
  EXPECT_EQ(DvbSiManager_registerReservedService(si_, 0x02590000, 3), 0) << "held already";
  // Two entries 100 kHz apart both match a TS between them; the first is the one consulted.
  EXPECT_EQ(DvbSiManager_registerReservedService(si_, 0x02680000, 0x40), 0);
  // 0x02681100 is 0x1100 from the entry before, beyond the tolerance of 0x1000, so a new entry is
  // made and not a second service in the old one.
  EXPECT_EQ(DvbSiManager_registerReservedService(si_, 0x02681000 + 0x100, 0x41), 0);
  ASSERT_EQ(si_->reservedCount, 3) << "0x1100 apart are two entries";
  DvbTSManager *between = known(8, 610, 0x02680800);
  // The TS is 0x800 above one entry and 0x900 below the other, so both are in range. The search
  // stops at the first match, which holds 0x40 but not 0x41. Service_id 0xFFFF asks whether the TS
  // is reserved at all.
  EXPECT_EQ(checkReservedTS(si_, between, 0x40), 1);
  EXPECT_EQ(checkReservedTS(si_, between, 0x41), 0);
  EXPECT_EQ(checkReservedTS(si_, between, 0xFFFF), 1);
  DvbSiManager_freeReservedServices(si_);
  EXPECT_EQ(si_->reservedCount, 0);
  EXPECT_EQ(si_->reserved, nullptr);
  EXPECT_EQ(checkReservedTS(si_, between, 0xFFFF), 0);
  // The TS used above is taken out again so that the four added next stand at positions 0 to 3.
  DvbNitManager_removeStream(nit_, 0);

  // A list of four with reserved TS at positions 0 and 2 keeps exactly those, in order.
  DvbTSManager *a = known(8, 601, 0x02590000), *b = known(8, 602, 0x02670000), *c = known(8, 603, 0x02750000),
               *d = known(8, 604, 0x02830000);
  (void)b;
  (void)d;
  DvbSiManager_registerReservedService(si_, 0x02590000, 1);
  DvbSiManager_registerReservedService(si_, 0x02750000, 1);
  // Both pointers are set to TS that survive the clean-up, so the nulls below show that they are
  // cleared in any case and not just when their TS is deleted.
  si_->currentTS = a;
  si_->nextTS = c;
  si_->dataFrequency = 0x02590000;
  DvbSiManager_cleanUpTS(si_);
  ASSERT_EQ(nit_->numStreams, 2);
  EXPECT_EQ(nit_->listStreams[0], a);
  EXPECT_EQ(nit_->listStreams[1], c);
  EXPECT_EQ(si_->currentTS, nullptr);
  EXPECT_EQ(si_->nextTS, nullptr);
  EXPECT_EQ(si_->dataFrequency, 0u);
}

// Releasing the tuner-bound resources resets the tables, forgets the current TS, turns the
// monitors and the EIT off and makes the SI manager deaf to tunes until they are taken back.
TEST_F(TuneTest, ReleasedResourcesIgnoreTunesUntilRetaken) {
  // The core is given the address of this table and uses it until it is withdrawn, so it is static
  // and the last line of the test takes it back.
  static const DvbcMonitorNeighbour monitor = {
      .postMessage = [](void *, int module, int command, uintptr_t p1, uintptr_t) {
        Recorder::add("monitor.post", {static_cast<U>(module), static_cast<U>(command), p1});
        return 0;
      },
      .ioctl = nullptr};
  dvbcore_setMonitorNeighbour(&monitor);
  DvbTSManager *here = known(8, 601, 0x02590000), *there = known(8, 602, 0x02670000);
  auto *pat = static_cast<DvbPatManager *>(DvbTSManager_getPat(here));
  lockedOn(here);
  // A tune is left unanswered on purpose: the release has to cope with an answer that arrives
  // after it.
  ASSERT_EQ(judgeTune(si_, 8, 602, 0, 0), 0);
  ASSERT_EQ(si_->currentTS, here);
  // Any value but 1 would do here. It makes sure that the 1 checked after the release was written
  // by the release.
  pat->update_filter_status = 6;
  Recorder::clear();
  EXPECT_EQ(DvbSiManager_disableResource(), 0);
  EXPECT_EQ(si_->currentTS, nullptr);
  EXPECT_EQ(state(), DVBSI_IDLE);
  // The EIT is missing from this list because it is switched off by its property 2 and not sent a
  // reset.
  EXPECT_EQ(resets(), (std::vector<std::string>{"proc:bat", "proc:dsmcc"}));
  EXPECT_EQ(Recorder::named("proc:dsmcc")[0].args, (std::vector<U>{1011, 8, 601}));
  EXPECT_EQ(pat->update_filter_status, 1) << "the TS left stops its filters";
  EXPECT_EQ(Recorder::named("eit.set")[0].args, (std::vector<U>{2, 0}));
  EXPECT_EQ(Recorder::named("monitor.post")[0].args, (std::vector<U>{256, 5, static_cast<U>(-1)}));
  // The answer to the tune before is not taken, and no new tune is issued.
  DvbSiManager_proc(si_, 1009, 2, 0);
  EXPECT_EQ(si_->currentTS, nullptr);
  // The request is swallowed with result 0, and no id is used up: the first tune after retaking
  // the resources carries 3.
  EXPECT_EQ(judgeTune(si_, 8, 602, 0, 0), 0);
  EXPECT_EQ(Tuner::starts(), (std::vector<int>{2}));

  Recorder::clear();
  EXPECT_EQ(DvbSiManager_enableResource(), 0);
  EXPECT_EQ(Recorder::named("monitor.post")[0].args, (std::vector<U>{256, 6, 0}));
  EXPECT_EQ(Recorder::named("eit.set")[0].args, (std::vector<U>{2, 1}));
  EXPECT_EQ(judgeTune(si_, 8, 602, 0, 0), 0);
  EXPECT_EQ(Tuner::starts(), (std::vector<int>{2, 3}));
  // The answer with the new id switches the TS as usual, so the earlier release leaves nothing
  // behind that would block a change.
  DvbSiManager_proc(si_, 1009, 3, 0);
  EXPECT_EQ(si_->currentTS, there);
  dvbcore_setMonitorNeighbour(nullptr);
}

}  // namespace
}  // namespace dvbtest
