// The channel search manager (see dvb_search.h): its record and flag fields, the property
// kinds, mode requests (start and stop), the start of each kind of search, the preparation,
// the timer step that tunes one delivery per tick, the tune answers, the end of a walk and
// the recovery of a failed automatic or quick walk on another main frequency.
//
// Runs on the "dvb-si" loop only. The NIT manager, TS handles and SI manager are this
// engine's; modules of later waves (EIT, DSM-CC, BAT, monitors, application manager, loader)
// are reached through the parts seam and skipped while absent.
#include "dvb_search.h"

#include <cstring>

#include "dvb_nit.h"
#include "dvb_si.h"
#include "dvb_si_url.h"
#include "dvb_si_values.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "dvbsi_parts.h"

// Each field is a {shift, width} pair into the one flags word. The ranges must not overlap,
// because a write replaces every bit of its own range: the mode {13, 4} owns bits 13 to 16 and
// holds 0 to 15. Bit 12 belongs to no field.
const DvbSearchField DVB_SEARCH_END_PENDING{0, 1}, DVB_SEARCH_END_STEP{1, 5}, DVB_SEARCH_SUB_STATE{6, 2},
    DVB_SEARCH_CHECK_NIT{8, 1}, DVB_SEARCH_TUNE_NEXT{9, 1}, DVB_SEARCH_PAGE_FLAG{10, 1}, DVB_SEARCH_WALKING{11, 1},
    DVB_SEARCH_MODE{13, 4}, DVB_SEARCH_OUTCOME{17, 2}, DVB_SEARCH_HIDDEN{19, 2}, DVB_SEARCH_STATE{21, 3},
    DVB_SEARCH_MAIN_MET{24, 1}, DVB_SEARCH_FULL_BAND_STARTED{25, 1}, DVB_SEARCH_VOD_LOOKUP{26, 2},
    DVB_SEARCH_ALT_RESULTS{28, 1}, DVB_SEARCH_EXTRA_PENDING{29, 1};

// The flags word is written on the "dvb-si" loop only, and read there and by the search-state
// readers of other threads (DVBSI_checkSearchBusy): one atomic word.
extern "C" uint32_t dvbsearch_get(const DvbSearchManager *me, DvbSearchField f) {
  // The mask is built from the width, so 4 bits give 15. The relaxed load returns a whole word but
  // orders nothing else: a reader on another thread must not conclude from a flag that other
  // fields of the record are up to date.
  return (__atomic_load_n(&me->flags, __ATOMIC_RELAXED) >> f.shift) & ((1u << f.width) - 1);
}

extern "C" void dvbsearch_set(DvbSearchManager *me, DvbSearchField f, uint32_t value) {
  // Storing 5 in the mode field uses mask 0x1E000 and ORs in 0xA000. Storing 18 there would keep
  // only 2, since bits above the width are masked off and cannot spill into the next field.
  const uint32_t mask = ((1u << f.width) - 1) << f.shift;
  // Single bits keep any non-zero value as 1; wider fields keep their low bits.
  if (f.width == 1) value = value ? 1 : 0;
  // The load and the store are two separate atomic operations, so this relies on there being one
  // writer thread. A second writer between them would have its change to any field overwritten.
  const uint32_t flags = __atomic_load_n(&me->flags, __ATOMIC_RELAXED);
  __atomic_store_n(&me->flags, (flags & ~mask) | ((value << f.shift) & mask), __ATOMIC_RELAXED);
}

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
// Minimum distance, counted from tune_next_stamp, between arming the next tune and performing it
// in automatic and full band walks.
constexpr uint64_t kTuneNextGateMs = 200;
constexpr int kEpgSearch = 19;
constexpr int kEpgNormal = 18;

using F = DvbSearchField;
uint32_t get(const DvbSearchManager *me, F f) { return dvbsearch_get(me, f); }
void set(DvbSearchManager *me, F f, uint32_t v) { dvbsearch_set(me, f, v); }
int mode(const DvbSearchManager *me) { return static_cast<int>(get(me, DVB_SEARCH_MODE)); }

// The table is fetched anew on each call, so one installed later is picked up. Its entries may be
// null and are tested before use.
const DvbSiPartsNeighbour &parts() { return *dvbsi_parts(); }
// The record holds an untyped NIT handle, and the conversion can yield null. Callers therefore
// test the result before they use it.
DvbNitManager *nitOf(const DvbSearchManager *me) { return dvbnit_manager(me->nit); }
int32_t operatorCode(const DvbSearchManager *me) { return DvbSiManager_operatorCode(me->si); }
uint64_t nowMs() { return static_cast<uint64_t>(sdk_time_getMs()); }
// The masked value is compared in place with the DVBSI_ tune constants, without a shift.
int tuneState(const DvbSiManager *si) { return static_cast<int>(si->flags & DVBSI_FLAG_TUNE_STATE); }

void ioctl(DvbSearchManager *me, int code, uintptr_t param) { DvbSiManager_ioctl(me->si, code, param); }
void appManager(int command, uintptr_t value) {
  if (parts().appMgrIoctrl) parts().appMgrIoctrl(command, value);
}
void setSi(DvbSearchManager *me, int id, uintptr_t value) { DvbSiManager_setProperty(me->si, id, value); }

// Both ids start as 0xFFFF, so callers pass on a defined value even when there is no TS.
void tsIds(void *ts, uint16_t &onid, uint16_t &tsid) {
  onid = tsid = 0xFFFF;
  if (ts) DvbTSManager_getIds(static_cast<DvbTSManager *>(ts), &onid, &tsid);
}

// A locked current TS gets the carousels and the application manager going again.
bool tellLockedCurrentTs(DvbSearchManager *me) {
  // True only when there is a current TS and the tuner reports lock. endOfWalk uses the result for
  // its log line alone; a missing carousel manager does not make it false.
  DvbSiManager *si = me->si;
  if (!si->currentTS || tuneState(si) != DVBSI_LOCKED) return false;
  uint16_t onid, tsid;
  tsIds(si->currentTS, onid, tsid);
  if (si->dsmccManager && parts().dsmccProc) parts().dsmccProc(si->dsmccManager, 1009, onid, tsid);
  appManager(26, 1);
  return true;
}

// Ends a running search at once, without a result: END_PENDING is not set here, so a stop does not
// bring on the end steps. The mode must stay set until after the switch, which uses it to choose
// what to undo.
void stopRunning(DvbSearchManager *me) {
  DvbSiManager *si = me->si;
  DvbNitManager *nit = nitOf(me);
  if (auto *next = static_cast<DvbTSManager *>(si->nextTS)) {
    // A stream whose PAT never arrived is marked absent before the deletion below, which goes by
    // that mark. The stream being switched to is judged first, and the current one only when no
    // switch is under way.
    if (!DvbTSManager_isPatReceived(next)) DvbTSManager_setAbsent(next, 1);
    if (nit) DvbNitManager_deleteNoExistDelivery(nit, 1);
    si->nextTS = nullptr;
    si->flags &= ~DVBSI_FLAG_TS_CHANGE;
  } else if (auto *current = static_cast<DvbTSManager *>(si->currentTS)) {
    if (!DvbTSManager_isPatReceived(current)) DvbTSManager_setAbsent(current, 1);
    if (nit) DvbNitManager_deleteNoExistDelivery(nit, 1);
  }
  // The answer of the tune still pending is not the search's any more.
  if (tuneState(si) == DVBSI_TUNING) setSi(me, 549, 1);
  switch (mode(me)) {
    case DVB_SEARCH_MANUAL:
      set(me, DVB_SEARCH_OUTCOME, 0);
      // The hidden mark is dropped with the search it was set for, otherwise the next manual
      // search would report its result as a hidden one.
      if (get(me, DVB_SEARCH_HIDDEN) != 0) {
        set(me, DVB_SEARCH_HIDDEN, 0);
        DVBC_LOG("%s\n perhaps skin or font is downloading,stop search now!\n", kTag);
      }
      break;
    case DVB_SEARCH_VOD:
    case DVB_SEARCH_LIVE:
      set(me, DVB_SEARCH_OUTCOME, 0);
      set(me, DVB_SEARCH_VOD_LOOKUP, 0);
      setSi(me, 552, 0);
      setSi(me, 551, 0);
      me->manual_frequency = 0;
      ioctl(me, 1040, 0);
      break;
    case DVB_SEARCH_AUTO:
      if (nit) DvbNitManager_clearSkipFlags(nit);
      me->delivery_index = 0;
      set(me, DVB_SEARCH_EXTRA_PENDING, 0);
      break;
    case DVB_SEARCH_FULL_BAND:
      if (nit && (operatorCode(me) == 1 || operatorCode(me) == 31)) DvbNitManager_matchLogicChannelInfo(nit);
      me->walk_position = 0;
      break;
    default: break;
  }
  set(me, DVB_SEARCH_MODE, 0);
  set(me, DVB_SEARCH_TUNE_NEXT, 0);
  set(me, DVB_SEARCH_STATE, DVB_SEARCH_STOPPED);
  set(me, DVB_SEARCH_MAIN_MET, 0);
  set(me, DVB_SEARCH_FULL_BAND_STARTED, 0);
  tellLockedCurrentTs(me);
  // Carousel downloads wait only for the hidden search made for them, which a stop ends
  // without a result (no 1052): they are served when their stream is the current one and
  // fail otherwise, rather than wait for whichever search ends next.
  DvbSiManager_fileDownloadCheck(si, 1);
}

// Only the low four bits count, so 0x12 asks for mode 2. A request made while a mode is set stops
// that search and leaves the mode 0 rather than starting the new one; DvbSearchManager_start then
// takes its default branch. Asking for 0 is the plain stop.
void requestMode(DvbSearchManager *me, uintptr_t value) {
  if ((value & 0xF) != 0) {
    if (mode(me) != 0) {
      DVBC_LOG("%sLast search haven't stop!!!,dvbcore will stop last serach now!!!\n", kTag);
      stopRunning(me);
      return;
    }
    set(me, DVB_SEARCH_MODE, static_cast<uint32_t>(value & 0xF));
    set(me, DVB_SEARCH_STATE, DVB_SEARCH_RUNNING);
    set(me, DVB_SEARCH_PAGE_FLAG, 0);
    ioctl(me, 1040, 1);
    return;
  }
  if (mode(me) != 0) stopRunning(me);
  else DVBC_LOG("%s\n stop search now!!\n", kTag);
}

// Kinds that are one flag field each.
struct FieldKind {
  int kind;
  DvbSearchField field;
  bool settable;
};
// Fields marked false can be read through getProperty but a write to them is ignored. Kind 1 is
// false here because setProperty routes it to requestMode before it consults this table.
const FieldKind kFieldKinds[] = {
    {1, DVB_SEARCH_MODE, false},           {2, DVB_SEARCH_HIDDEN, false},     {4, DVB_SEARCH_END_STEP, false},
    {5, DVB_SEARCH_CHECK_NIT, true},       {6, DVB_SEARCH_TUNE_NEXT, true},   {10, DVB_SEARCH_OUTCOME, true},
    {14, DVB_SEARCH_VOD_LOOKUP, true},     {15, DVB_SEARCH_STATE, false},     {16, DVB_SEARCH_PAGE_FLAG, true},
    {17, DVB_SEARCH_WALKING, true},        {18, DVB_SEARCH_ALT_RESULTS, true}, {31, DVB_SEARCH_MAIN_MET, true},
    {32, DVB_SEARCH_FULL_BAND_STARTED, false},
};
// A linear search that yields null for a kind that is no flag field, which lets the caller go on
// to wordKind.
const FieldKind *fieldKind(int kind) {
  for (const FieldKind &k : kFieldKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}
// Kinds that are one word of the record.
uint32_t *wordKind(DvbSearchManager *me, int kind) {
  switch (kind) {
    // The index and the position are accessed as unsigned words to share one path with the other
    // kinds. getProperty casts back to int32_t, so the value reads back unchanged.
    case 7: return reinterpret_cast<uint32_t *>(&me->delivery_index);
    case 8: return reinterpret_cast<uint32_t *>(&me->walk_position);
    case 9: return &me->manual_frequency;
    case 11: return &me->main_frequency;
    case 12: return &me->main_symbol_rate;
    case 13: return &me->main_modulation;
    case 28: return &me->extra1;
    case 29: return &me->extra2;
    case 30: return &me->extra3;
    default: return nullptr;
  }
}

// ---- The walk ----

void endOfWalk(DvbSearchManager *me);

// Tunes the delivery chosen for this tick. False when the walk is over.
enum class Step { Tuned, Skipped, Over };

// A verdict of 2 skips the delivery in every kind of search, any other non-zero verdict only in an
// automatic one. A skip moves the index on and tunes nothing, so no answer will follow and the
// caller has to keep the walk armed itself.
Step tuneDelivery(DvbSearchManager *me, DeliverySystem *delivery, bool loader) {
  const int judged = DvbSiManager_checkCurrFrequencyIsSkiped(me, delivery);
  if (judged != 0 && (mode(me) == DVB_SEARCH_AUTO || judged == 2)) {
    const uint32_t f = delivery->frequency, main = me->main_frequency;
    // With operator 3 a verdict of 1 is overruled when the delivery lies within
    // FREQUENCY_MAX_OFFSET of the main frequency. The smaller value is subtracted from the larger
    // because the operands are unsigned and the difference would otherwise wrap.
    const bool onMain = operatorCode(me) == 3 && judged == 1 && (f > main ? f - main : main - f) <= FREQUENCY_MAX_OFFSET;
    if (!onMain) {
      ++me->delivery_index;
      return Step::Skipped;
    }
    DVBC_LOG("%sIgnore the 'skip' attribute of current TS(0x%x). \n", kTag, static_cast<unsigned>(f));
  }
  preChangeTS(me->si, delivery->original_network_id, delivery->transport_stream_id, delivery->frequency,
              loader ? 1 : 0);
  setSi(me, 540, DVBSI_TUNING);
  // Cleared before the tune is issued, so that the answer counts as the walk's own even if it is
  // delivered from inside doTune.
  me->tune_answered = 0;
  DvbSiManager_doTune(me->si, delivery);
  DvbSiManager_controlReceivingAllTables(me->si, delivery);
  if (mode(me) != DVB_SEARCH_VOD && mode(me) != DVB_SEARCH_LIVE) ioctl(me, 1055, get(me, DVB_SEARCH_CHECK_NIT));
  return Step::Tuned;
}

// Picks the delivery by kind of search and hands tuneDelivery a local copy, so the values in use
// stay the same whatever happens to the NIT manager's entry during the switch.
Step nextDelivery(DvbSearchManager *me) {
  DvbNitManager *nit = nitOf(me);
  if (!nit) return Step::Over;
  switch (mode(me)) {
    case DVB_SEARCH_QUICK:
      // A quick search tunes one delivery. Its answer raises the index from 1 to 2, and the next
      // armed tick then ends the walk here.
      if (me->delivery_index != 1) return Step::Over;
      [[fallthrough]];
    case DVB_SEARCH_AUTO: {
      DvbTSManager *ts = nullptr;
      // delivery_index counts from 1 and the list from 0: index 1 fetches entry 0.
      DeliverySystem *d = DvbNitManager_getDelivery(nit, me->delivery_index - 1, &ts, 0);
      if (!d) return Step::Over;
      DeliverySystem copy = *d;
      return tuneDelivery(me, &copy, false);
    }
    case DVB_SEARCH_FULL_BAND:
      // A full band walk first asks for its next frequency and then shares the search for a marked
      // stream below. No further frequency means the walk is over.
      if (!DvbSiManager_fullBandGetNextFreq(me->si)) return Step::Over;
      [[fallthrough]];
    case DVB_SEARCH_MANUAL:
    case DVB_SEARCH_VOD:
    case DVB_SEARCH_LIVE:
      for (int i = 0; i < nit->numStreams; ++i) {
        DvbTSManager *ts = nit->listStreams[i];
        if (!DvbTSManager_isSearched(ts)) continue;
        // The mark is consumed before tuning, so a stream is taken once per marking and the next
        // call finds the next marked one.
        DvbTSManager_setSearched(ts, 0);
        DeliverySystem copy = *DvbTSManager_getDeliverySystem(ts);
        return tuneDelivery(me, &copy, false);
      }
      DVBC_LOG("%s[DvbSiManager_proc] Can't find the manual input frequency!!!\n", kTag);
      return Step::Over;
    case DVB_SEARCH_LOADER: {
      DvbTSManager *ts = DvbNitManager_getLoaderTS(nit);
      if (!ts) return Step::Over;
      DeliverySystem copy = *DvbTSManager_getDeliverySystem(ts);
      return tuneDelivery(me, &copy, true);
    }
    default: return Step::Over;
  }
}

// The comparison is strict: with a stamp of 1000 the gate is still shut at 1200 ms and opens at
// 1201. The first delivery of an automatic walk and the kinds that tune a single delivery do not
// wait. Kinds not listed, such as the direct tune, never pass.
bool gateOpen(const DvbSearchManager *me, uint64_t now) {
  const bool late = now > me->tune_next_stamp + kTuneNextGateMs;
  switch (mode(me)) {
    case DVB_SEARCH_MANUAL:
    case DVB_SEARCH_VOD:
    case DVB_SEARCH_LIVE:
    case DVB_SEARCH_LOADER:
    case DVB_SEARCH_QUICK: return true;
    case DVB_SEARCH_AUTO: return late || me->delivery_index == 1;
    case DVB_SEARCH_FULL_BAND: return late;
    default: return false;
  }
}

// One tick does at most one step of the walk. The single-stream kinds end as soon as an outcome is
// recorded; the others end when nothing is left to tune.
void timerStep(DvbSearchManager *me) {
  const int m = mode(me);
  if (m != 0) {
    const bool single = m == DVB_SEARCH_MANUAL || m == DVB_SEARCH_VOD || m == DVB_SEARCH_LIVE || m == DVB_SEARCH_LOADER;
    if (single && get(me, DVB_SEARCH_OUTCOME) != 0) {
      endOfWalk(me);
    } else if (get(me, DVB_SEARCH_TUNE_NEXT) && gateOpen(me, nowMs())) {
      DvbNitManager *nit = nitOf(me);
      const int count = nit ? DvbNitManager_getDeliveryCount(nit, 0) : 0;
      DVBC_LOG("%s[DvbSiManager_proc] delivery count %d, index %d\n", kTag, count, me->delivery_index);
      // Cleared first: a restarted walk arms it again; a skip keeps it armed with its stamp.
      set(me, DVB_SEARCH_TUNE_NEXT, 0);
      bool keepArmed = false;
      // Since the index counts from 1, a count of 3 lets indexes 1 to 3 through and index 4 ends
      // the walk. The loader search is exempt because its stream comes from getLoaderTS and not
      // from the index.
      if (count >= me->delivery_index || m == DVB_SEARCH_LOADER) {
        const Step step = nextDelivery(me);
        if (step == Step::Skipped) keepArmed = true;
        if (step == Step::Over) endOfWalk(me);
      } else if (operatorCode(me) == 26 && m == DVB_SEARCH_AUTO && get(me, DVB_SEARCH_EXTRA_PENDING)) {
        // Operator 26 gets one extension when its automatic list runs out. The pending flag is
        // cleared here, so the walk ends the next time the list is exhausted.
        DvbSearchManager_addExtraManualDeliveries(me);
        set(me, DVB_SEARCH_EXTRA_PENDING, 0);
        keepArmed = true;
      } else {
        endOfWalk(me);
      }
      // The flag is set directly and not through property kind 6, which would renew the stamp. The
      // next tick can therefore go on without waiting another 200 ms.
      if (keepArmed) set(me, DVB_SEARCH_TUNE_NEXT, 1);
    }
  }
  // Outside the mode test because endOfWalk has cleared the mode by then. A walk that ends in this
  // tick starts its end steps in the same tick.
  if (get(me, DVB_SEARCH_END_PENDING)) dvbsearch_runEndSteps(me);
}

// Only quick and automatic walks advance by index, so the other kinds have nothing to do here. The
// index is raised before the skip checks, so the walk moves on whichever way they turn out.
void tuneSucceeded(DvbSearchManager *me) {
  if (mode(me) == DVB_SEARCH_QUICK) {
    ++me->delivery_index;
    return;
  }
  if (mode(me) != DVB_SEARCH_AUTO) return;
  ++me->delivery_index;
  auto *next = static_cast<DvbTSManager *>(me->si->nextTS);
  // A stream marked as skipped can still have been tuned because it is on the main frequency. Only
  // when it lies further away than the offset are the two properties set; near the main frequency
  // the walk stays as it is, waiting for the NIT.
  if (!next || !DvbTSManager_isSkip(next)) return;
  const uint32_t f = DvbTSManager_getFrequency(next);
  const uint32_t main = static_cast<uint32_t>(dvbsi_configItem(me->si, 4));
  if ((f > main ? f - main : main - f) > FREQUENCY_MAX_OFFSET) {
    setSi(me, 535, 1);
    setSi(me, 537, 0);
  } else {
    DVBC_LOG("The skiped frequency is main frequency,but NIT is not ready,continue until NIT ready\n");
  }
}

// `walk`: the answer is the walk's tune's; otherwise only the end steps hear of it.
void tuneFailed(DvbSearchManager *me, bool walk) {
  // A late or foreign failure comes in with walk false and must not touch the streams or the
  // index. It still reaches the end step check at the bottom.
  if (walk && mode(me) != 0) {
    DvbSiManager *si = me->si;
    DvbNitManager *nit = nitOf(me);
    auto *failed = static_cast<DvbTSManager *>(si->nextTS);
    // The stream being switched to is the one that failed. Without one, the failure is put down to
    // the current stream, which then stops being current.
    if (failed) {
      DvbTSManager_setAbsent(failed, 1);
      DvbTSManager_setManual(failed, 0);
    } else {
      failed = static_cast<DvbTSManager *>(si->currentTS);
      if (failed) DvbTSManager_setAbsent(failed, 1);
      else DVBC_LOG("%scurrent TS tune failed,but current TS handle is NULL!!!!!!why|!!\n", kTag);
      si->currentTS = nullptr;
    }
    switch (mode(me)) {
      case DVB_SEARCH_AUTO:
        setSi(me, 535, 1);
        // A failure advances the index just as a success does, otherwise the walk would tune the
        // same delivery again.
        ++me->delivery_index;
        break;
      case DVB_SEARCH_MANUAL:
      case DVB_SEARCH_VOD:
      case DVB_SEARCH_LIVE:
        // The absent mark set above is taken back before the deletion below, so the stream
        // survives a failed live search, or a failed hidden one if it already has services.
        if (failed && ((get(me, DVB_SEARCH_HIDDEN) == 3 && DvbTSManager_getServiceCount(failed) > 0) ||
                       mode(me) == DVB_SEARCH_LIVE))
          DvbTSManager_setAbsent(failed, 0);
        if (nit) DvbNitManager_deleteNoExistDelivery(nit, 0);
        setSi(me, 547, 2);
        break;
      case DVB_SEARCH_FULL_BAND:
        if (nit) DvbNitManager_deleteNoExistDelivery(nit, 0);
        setSi(me, 535, 1);
        break;
      case DVB_SEARCH_LOADER: setSi(me, 547, 2); break;
      case DVB_SEARCH_QUICK:
        ioctl(me, 1067, 1);
        setSi(me, 535, 1);
        ++me->delivery_index;
        break;
      default: break;
    }
  }
  // While the end steps are at step 1 the failure is passed to them as bit 2 of the sub state. It
  // is ORed in, so bit 1 stays as it was.
  if (get(me, DVB_SEARCH_END_STEP) == 1) {
    DVBC_LOG("%s[SEARCH_END]  check config failed!! ==============\n", kTag);
    set(me, DVB_SEARCH_SUB_STATE, get(me, DVB_SEARCH_SUB_STATE) | 2);
  }
}

// Deletes every TS and resets the NIT and BAT managers after a failed walk; restarts on
// another main frequency where the operator allows. True when the walk was restarted.
bool recover(DvbSearchManager *me, int walkMode) {
  DvbSiManager *si = me->si;
  DvbNitManager *nit = nitOf(me);
  set(me, DVB_SEARCH_MODE, 0);
  set(me, DVB_SEARCH_TUNE_NEXT, 0);
  // Read before the NIT manager is reset below, because the decision to try again depends on the
  // status the failed walk reached.
  const int status = nit ? DvbNitManager_getStatus(nit) : 0;
  DVBC_LOG("%s%s serach failed!! Delete all existed TS(es),nums is %d ...\n", kTag,
           walkMode == DVB_SEARCH_AUTO ? "Auto" : "quick", nit ? DvbNitManager_getDeliveryCount(nit, 0) : 0);
  if (nit) {
    // Every TS goes, with its deliveries and every reference the SI manager keeps to it.
    for (int i = 0; i < nit->numStreams; ++i) DvbTSManager_setAbsent(nit->listStreams[i], 1);
    // All streams are marked absent first and then removed in one call, which avoids deleting from
    // the list while iterating over it.
    DvbNitManager_deleteNoExistDelivery(nit, 0);
    DvbNitManager_reset(nit, 1);
  }
  if (si->batManager && parts().batReset) parts().batReset(si->batManager);
  si->currentTS = nullptr;
  // Automatic walks are repeated for operators 1 and 31 whatever the status, and for 3, 15 and 30
  // only if the status is not 1. Quick walks are repeated for operator 30 alone, under the same
  // condition.
  const int32_t op = operatorCode(me);
  bool again;
  if (walkMode == DVB_SEARCH_AUTO)
    again = op == 1 || op == 31 || ((op == 3 || op == 30 || op == 15) && status != 1);
  else
    again = op == 30 && status != 1;
  if (!again) return false;
  auto *delivery = static_cast<DeliverySystem *>(DVBC_CALLOC(1, sizeof(DeliverySystem)));
  if (!delivery) {
    DVBC_LOG("%s[DvbSearchManager_proc]calloc failed!!!\n", kTag);
    return false;
  }
  const bool found = DvbSiManager_getNextBackMainFreq(me, delivery, me->main_frequency) == 1;
  if (found) {
    if (nit) DvbNitManager_restoreBackupPsiSi(nit);
    if (si->dsmccManager && parts().dsmccRestoreBackupData) parts().dsmccRestoreBackupData(si->dsmccManager);
    set(me, DVB_SEARCH_STATE, DVB_SEARCH_IDLE);
    // The mode was cleared at the top, which matters here: requestMode answers a request made
    // during a running search by stopping it. The backups are restored first, so the new walk
    // starts from them.
    DvbSiManager_startSearch(si, walkMode, delivery, 0);
  } else {
    ioctl(me, 8042, 0);
  }
  // DvbSearchManager_start copies the delivery into a local record, so the allocation can be
  // released on both paths.
  DVBC_FREE(delivery);
  return found;
}

// Without a NIT manager the count is 0, which callers treat as a walk that found nothing.
int servicesFound(DvbNitManager *nit) {
  int32_t count = 0;
  if (nit) DvbNitManager_getLocalProp(nit, 3, &count);
  return count;
}

// Turns the way a walk ended into a result number and a state, then arms the end steps. It either
// completes all of that or, when recover has started another walk, returns early and leaves the
// new walk's fields alone.
void endOfWalk(DvbSearchManager *me) {
  DvbSiManager *si = me->si;
  DvbNitManager *nit = nitOf(me);
  // Mode, hidden mark and outcome are read up front because the cases below clear those fields
  // while still choosing the result from them.
  const int m = mode(me);
  const int32_t op = operatorCode(me);
  const bool hidden = get(me, DVB_SEARCH_HIDDEN) != 0;
  const bool alt = get(me, DVB_SEARCH_ALT_RESULTS) != 0;
  const uint32_t outcome = get(me, DVB_SEARCH_OUTCOME);
  // Starts from the previous result, which is what stays in place for a mode without a case of its
  // own.
  int result = me->result;
  switch (m) {
    case DVB_SEARCH_AUTO:
    case DVB_SEARCH_QUICK: {
      set(me, DVB_SEARCH_MODE, 0);
      const int status = nit ? DvbNitManager_getStatus(nit) : 0;
      // Judged before absent deliveries are removed, whereas services are counted after. With
      // operator 3, status 0 and one delivery, an automatic walk is incomplete; with two it is
      // not, and the service count decides. A quick walk is never judged by its services.
      bool incomplete;
      if (m == DVB_SEARCH_AUTO)
        incomplete = (op == 3 && status != 1 && (nit ? DvbNitManager_getDeliveryCount(nit, 0) : 0) < 2) ||
                     ((op == 30 || op == 15 || op == 58) && status != 1);
      else
        incomplete = (op == 30 || op == 44 || op == 58) && status != 1;
      if (nit) DvbNitManager_deleteNoExistDelivery(nit, 1);
      if (nit && m == DVB_SEARCH_AUTO) DvbNitManager_clearSkipFlags(nit);
      const bool failed = incomplete || (m == DVB_SEARCH_AUTO && servicesFound(nit) < 1);
      if (failed) {
        // True means that a new walk already owns the mode, state and flags. Going on from here
        // would clear them and report an end.
        if (recover(me, m)) return;  // a new walk runs
        // Operator 30 gets a finished result even when the walk failed and could not be restarted.
        result = op == 30 ? DVB_SEARCH_WALK_DONE : DVB_SEARCH_WALK_FAILED;
      } else {
        result = DVB_SEARCH_WALK_DONE;
      }
      if (nit && m == DVB_SEARCH_QUICK) {
        // The backup is merged into the new tables before it is deleted; in the reverse order
        // there would be nothing left to merge.
        DvbNitManager_mergeBackupPmts(nit);
        DvbNitManager_deleteBackupPsiSi(nit);
      }
      setSi(me, 536, 0);
      setSi(me, 541, 0);
      setSi(me, 559, 0);
      break;
    }
    case DVB_SEARCH_FULL_BAND:
      if (nit && (op == 1 || op == 31 || op == 3)) DvbNitManager_matchLogicChannelInfo(nit);
      setSi(me, 541, 0);
      if (op == 30) result = DVB_SEARCH_WALK_DONE;
      else if (servicesFound(nit) >= 1) result = alt ? DVB_SEARCH_WALK_DONE_ALT : DVB_SEARCH_WALK_DONE;
      else result = alt ? DVB_SEARCH_WALK_FAILED_ALT : DVB_SEARCH_WALK_FAILED;
      break;
    case DVB_SEARCH_MANUAL:
      // A manual search that ends without an outcome (nothing could be tuned) failed.
      if (outcome == 1) result = hidden ? DVB_SEARCH_HIDDEN_DONE : alt ? DVB_SEARCH_MANUAL_DONE_ALT : DVB_SEARCH_MANUAL_DONE;
      else result = hidden ? DVB_SEARCH_HIDDEN_FAILED : alt ? DVB_SEARCH_MANUAL_FAILED_ALT : DVB_SEARCH_MANUAL_FAILED;
      if (hidden) set(me, DVB_SEARCH_HIDDEN, 0);
      set(me, DVB_SEARCH_OUTCOME, 0);
      break;
    case DVB_SEARCH_VOD:
    case DVB_SEARCH_LIVE:
      set(me, DVB_SEARCH_VOD_LOOKUP, 0);
      setSi(me, 552, 0);
      me->manual_frequency = 0;
      if (outcome == 1) {
        // A finished VOD search marks its stream absent, so that a later clean-up of absent
        // deliveries can drop it. A live search keeps its stream.
        if (m == DVB_SEARCH_VOD && si->currentTS) DvbTSManager_setAbsent(static_cast<DvbTSManager *>(si->currentTS), 1);
        set(me, DVB_SEARCH_MODE, 0);
        result = DVB_SEARCH_VOD_DONE;
      } else {
        // Property 551 and ioctl 1040 are reset only on failure here. After a success they stay as
        // the search left them.
        setSi(me, 551, 0);
        result = DVB_SEARCH_VOD_FAILED;
        ioctl(me, 1040, 0);
      }
      set(me, DVB_SEARCH_OUTCOME, 0);
      break;
    case DVB_SEARCH_LOADER:
      result = outcome == 1 ? DVB_SEARCH_LOADER_DONE : DVB_SEARCH_LOADER_FAILED;
      // The loader record's properties belong to the loader module.
      set(me, DVB_SEARCH_OUTCOME, 0);
      si->currentTS = nullptr;
      break;
    default:
      DVBC_LOG("%s[DvbSearchManager_proc]me->flag_manualsearch_finished_or_failed =%d !!!\n", kTag,
               static_cast<int>(outcome));
      break;
  }
  set(me, DVB_SEARCH_MODE, 0);
  set(me, DVB_SEARCH_TUNE_NEXT, 0);
  si->flags &= ~DVBSI_FLAG_TS_CHANGE;
  si->nextTS = nullptr;
  // A live search does not switch the EPG mode back at its end; every other kind does.
  if (m != DVB_SEARCH_LIVE) dvbcore_enterEpgMode(kEpgNormal, 0);
  me->result = result;
  set(me, DVB_SEARCH_END_PENDING, 1);
  // The state is derived from this list of result numbers. A new failure result has to be added
  // here too, or it would be shown as finished.
  const bool failedResult = result == 2 || result == 4 || result == 10 || result == 12 || result == 15 || result == 19;
  set(me, DVB_SEARCH_STATE, failedResult ? DVB_SEARCH_FAILED : DVB_SEARCH_FINISHED);
  if (!tellLockedCurrentTs(me))
    DVBC_LOG("%sfailed to set flag of filtering PSI/SI to %d since current TS is NULL!\n", kTag, m);
}

// ---- Parts seam ----

void *create(DvbSiManager *si) { return DvbSearchManager_new(si); }
void destroy(void *p) { DvbSearchManager_delete(static_cast<DvbSearchManager *>(p)); }
int proc(void *p, int code, uintptr_t p1, uintptr_t p2) {
  return DvbSearchManager_proc(static_cast<DvbSearchManager *>(p), code, p1, p2);
}
int getKind(void *p, int kind, int32_t *out) { return DvbSearchManager_getProperty(static_cast<DvbSearchManager *>(p), kind, out); }
int setKind(void *p, int kind, uintptr_t value) {
  return DvbSearchManager_setProperty(static_cast<DvbSearchManager *>(p), kind, value);
}

// Static storage, so that the table stays valid after the call that installs it has returned.
DvbSiPartsNeighbour g_parts;

}  // namespace

// The manager pointers are taken from the SI manager once, at creation. The NIT manager has to
// exist by then: nitOf reads the copy in the record, and with a null copy a walk ends on its first
// step.
extern "C" DvbSearchManager *DvbSearchManager_new(DvbSiManager *si) {
  if (!si) return nullptr;
  auto *me = static_cast<DvbSearchManager *>(DVBC_CALLOC(1, sizeof(DvbSearchManager)));
  if (!me) {
    DVBC_LOG("%s[DvbSearchManager_new] out of memory\n", kTag);
    return nullptr;
  }
  me->si = si;
  me->nit = si->nitManager;
  me->config = si->configuration;
  me->dsmcc = si->dsmccManager;
  return me;
}

// Frees the record alone; the managers it points to belong to the SI manager's side.
extern "C" void DvbSearchManager_delete(DvbSearchManager *me) { DVBC_FREE(me); }

extern "C" int DvbSearchManager_getProperty(DvbSearchManager *me, int kind, int32_t *out) {
  if (!me || !out) {
    DVBC_LOG("%sNULL pointer supplied for getting %d!\n", kTag, kind);
    return 0;
  }
  // Flag fields are looked up before words. For a kind in neither group *out is left untouched and
  // the return value is still 0, so callers should initialise it.
  if (const FieldKind *k = fieldKind(kind)) *out = static_cast<int32_t>(get(me, k->field));
  else if (uint32_t *word = wordKind(me, kind)) *out = static_cast<int32_t>(*word);
  return 0;
}

// Kind 1 is a request that can start or stop a search and kind 3 adds bits to the sub state
// without clearing any. The remaining kinds are plain stores, and unknown or read-only ones are
// ignored with the same return value of 0.
extern "C" int DvbSearchManager_setProperty(DvbSearchManager *me, int kind, uintptr_t value) {
  if (!me) return 0;
  if (kind == 1) {
    requestMode(me, value);
  } else if (kind == 3) {
    set(me, DVB_SEARCH_SUB_STATE, get(me, DVB_SEARCH_SUB_STATE) | static_cast<uint32_t>(value & 3));
  } else if (const FieldKind *k = fieldKind(kind)) {
    if (!k->settable) return 0;
    set(me, k->field, static_cast<uint32_t>(value));
    // Arming records the time from which gateOpen counts its 200 ms. Disarming leaves the old
    // stamp in place.
    if (kind == 6 && value) me->tune_next_stamp = nowMs();
  } else if (uint32_t *word = wordKind(me, kind)) {
    *word = static_cast<uint32_t>(value);
  }
  return 0;
}

extern "C" int DvbSearchManager_getHiddenFlag(DvbSearchManager *me) {
  return me ? static_cast<int>(get(me, DVB_SEARCH_HIDDEN)) : 0;
}

// The requested mode is sent through SI property 515, and the switch then acts on the mode field
// that results, not on the argument. A request that merely stopped a running search thus ends up
// in the default branch. Nothing is tuned here except in the direct tune case; the walks are
// carried on by timerStep.
extern "C" int DvbSearchManager_start(DvbSearchManager *me, int requested, const DeliverySystem *delivery,
                                      int hidden) {
  if (!me) return 0;
  DvbSiManager *si = me->si;
  DvbNitManager *nit = nitOf(me);
  int epgMode = kEpgSearch;
  bool enterEpg = true;
  me->manual_frequency = 0;
  me->tune_answered = 0;
  if (hidden) set(me, DVB_SEARCH_HIDDEN, 3);
  appManager(24, 0);
  setSi(me, 515, static_cast<uintptr_t>(requested));
  // Zero-filled, so a null delivery is treated as frequency 0 and the caller's record is neither
  // changed nor kept.
  DeliverySystem d{};
  if (delivery) d = *delivery;
  const int32_t op = operatorCode(me);
  switch (mode(me)) {
    case DVB_SEARCH_MANUAL:
      if (hidden) DvbSearchManager_prepareHiddenManualSearch(me, d.frequency);
      else DvbSiManager_prepareSearching(si, DVB_SEARCH_MANUAL, d.frequency);
      addManualDelivery(si, &d);
      setSi(me, 535, 1);
      set(me, DVB_SEARCH_WALKING, 0);
      break;
    case DVB_SEARCH_AUTO:
      // For operators 3 and 44 a walk position of 1 or more means the preparation and the EPG mode
      // switch are both left out. At position 0 both take place.
      if ((op == 3 || op == 44) && me->walk_position >= 1) enterEpg = false;
      else DvbSiManager_prepareSearching(si, DVB_SEARCH_AUTO, 0);
      if (op == 3 || op == 30 || op == 44 || op == 58) set(me, DVB_SEARCH_CHECK_NIT, 1);
      addManualDelivery(si, &d);
      setSi(me, 535, 1);
      setSi(me, 536, 1);
      set(me, DVB_SEARCH_WALKING, 1);
      set(me, DVB_SEARCH_MAIN_MET, 1);
      if (op == 26) set(me, DVB_SEARCH_EXTRA_PENDING, 1);
      break;
    case DVB_SEARCH_FULL_BAND:
      DvbSiManager_prepareSearching(si, DVB_SEARCH_FULL_BAND, 0);
      setSi(me, 535, 1);
      setSi(me, 541, 0);
      set(me, DVB_SEARCH_WALKING, 1);
      set(me, DVB_SEARCH_FULL_BAND_STARTED, 1);
      break;
    case DVB_SEARCH_DIRECT_TUNE: {
      // A frequency that already belongs to a known stream is tuned by its ids; an unknown one is
      // tuned from the raw parameters. No walk is armed in either case.
      void *ts = nit ? DvbNitManager_findTS(nit, nullptr, nullptr, d.frequency) : nullptr;
      if (op == 59 && si->batManager && parts().batReset) parts().batReset(si->batManager);
      if (ts) {
        uint16_t onid, tsid;
        tsIds(ts, onid, tsid);
        judgeTune(si, onid, tsid, 0, 0);
      } else {
        DvbSiManager_tune(si, d.frequency, d.symbol_rate, d.modulation, nullptr);
      }
      break;
    }
    case DVB_SEARCH_VOD:
    case DVB_SEARCH_LIVE:
      addManualDelivery(si, &d);
      setSi(me, 535, 1);
      set(me, DVB_SEARCH_WALKING, 0);
      break;
    case DVB_SEARCH_QUICK:
      DvbSiManager_prepareSearching(si, DVB_SEARCH_QUICK, 0);
      addManualDelivery(si, &d);
      setSi(me, 535, 1);
      setSi(me, 536, 1);
      set(me, DVB_SEARCH_WALKING, 1);
      break;
    case DVB_SEARCH_LOADER:
      if (nit) addLoaderDelivery(nit, &d);
      setSi(me, 535, 1);
      set(me, DVB_SEARCH_WALKING, 0);
      break;
    default:
      // The request stopped a running search (or asked for none): the backup is refreshed.
      DvbSiManager_processSearchResult(si, 2);
      epgMode = kEpgNormal;
      break;
  }
  if (enterEpg) dvbcore_enterEpgMode(epgMode, 0);
  if (si->monitorManager && parts().monitor.proc) parts().monitor.proc(si->monitorManager, 256, 5, static_cast<uintptr_t>(-1));
  ioctl(me, 1051, 0);
  return 0;
}

extern "C" int DvbSearchManager_prepareHiddenManualSearch(DvbSearchManager *me, uint32_t) {
  // The SDT's and EIT's search marks of the TS belong to modules that keep them per TS; only
  // the EIT search history is reached from here.
  if (!me || mode(me) != DVB_SEARCH_MANUAL) return 0;
  DvbSiManager *si = me->si;
  // Narrower than DvbSiManager_prepareSearching, which also prepares the carousels and the NIT
  // manager. The frequency is not used.
  if (si->eitBase && parts().eitGetData && parts().eitClearSearchState)
    if (void *data = parts().eitGetData(si->eitBase)) parts().eitClearSearchState(data);
  return 0;
}

// Entry for all messages: 0 is the timer tick, 1 concerns the stored time stamp, 1009 reports a
// successful tune and 1010 a failed one. Others are ignored.
extern "C" int DvbSearchManager_proc(DvbSearchManager *me, int message, uintptr_t p1, uintptr_t p2) {
  if (!me) return 0;
  switch (message) {
    case 0: timerStep(me); break;
    case 1:
      if (p1 == 2 && p2) {
        auto *deadline = reinterpret_cast<uint64_t *>(p2);
        // p2 carries the address of the caller's deadline, which is only ever brought forward: a
        // stamp of 5000 turns 8000 into 5000 and leaves 3000 alone. A stamp of 0 means that none
        // has been set.
        if (me->tune_next_stamp > 0 && me->tune_next_stamp < *deadline) *deadline = me->tune_next_stamp;
      } else if (p1 == 3 && me->tune_next_stamp > 0) {
        // Moves the stamp back by p2 milliseconds: 5000 with p2 at 3000 becomes 2000.
        me->tune_next_stamp -= p2;
      }
      break;
    case 1009:
    case 1010:
      // One answer per tune of the walk: a switch to the same stream made by someone else after
      // the walk's tune was answered (a carousel asking for its stream) must not move the walk on.
      if (me->tune_answered && mode(me) != 0) {
        DVBC_LOG("%s answer %d of a tune not the walk's (request %d) ignored\n", kTag, message, static_cast<int>(p1));
        if (message == 1010) tuneFailed(me, false);
        break;
      }
      // Set before the handlers run, so the walk accepts one answer per tune; tuneDelivery clears
      // it for the next. With no search running, answers also get here, but then only the end step
      // check can have an effect.
      me->tune_answered = 1;
      if (message == 1009) tuneSucceeded(me);
      else tuneFailed(me, true);
      break;
    default: break;
  }
  return 0;
}

// The new tune request id is taken before the search starts, so that tunes made from here on run
// under it. Without a search manager the call does its bookkeeping and returns 0.
extern "C" int DvbSiManager_startSearch(DvbSiManager *si, int mode, const DeliverySystem *delivery, int hidden) {
  if (!si) return 0;
  si->lastSearchMode = mode;
  DvbSiManager_newTuneRequestId(si);
  __atomic_store_n(&si->tickCounter, 1, __ATOMIC_RELAXED);
  return DvbSearchManager_start(dvbsearch_manager(si->searchManager), mode, delivery, hidden);
}

extern "C" int DvbSiManager_processSearchResult(DvbSiManager *si, int saveType) {
  DvbSearchManager *me = si ? dvbsearch_manager(si->searchManager) : nullptr;
  // Returns 1, not 0, when there is no search manager to process the result.
  return me ? DvbSearchManager_processSearchResult(me, saveType) : 1;
}

extern "C" int DvbSiManager_prepareSearching(DvbSiManager *si, int mode, uint32_t frequency) {
  if (!si) return 0;
  DVBC_LOG("%s[DvbSiManager_prepareSearching]  search_mode :%d  frequency : 0x%x ....\n", kTag, mode,
           static_cast<unsigned>(frequency));
  // The EIT store clears its search history; the per-TS EIT objects and the monitors' own
  // preparation belong to the EIT and monitor modules.
  const DvbSiPartsNeighbour &p = parts();
  if (si->eitBase && p.eitGetData)
    if (void *data = p.eitGetData(si->eitBase)) {
      if (p.eitClearSearchState) p.eitClearSearchState(data);
      // A manual search keeps the stored events and clears only the search history; every other
      // mode invalidates all of them.
      if (mode != DVB_SEARCH_MANUAL && p.eitInvalidateAll) p.eitInvalidateAll(data);
    }
  if (si->dsmccManager && p.dsmccPrepareSearching) p.dsmccPrepareSearching(si->dsmccManager, mode, frequency);
  if (DvbNitManager *nit = dvbnit_manager(si->nitManager)) DvbNitManager_prepareSearching(nit, mode, frequency);
  return 0;
}

extern "C" int DvbSiManager_stopSearchQuietly(DvbSiManager *si) {
  if (!si) return 0;
  // The mode request of 0 goes out first, so a running search is wound up by stopRunning before
  // absent deliveries are removed.
  DvbSiManager_setProperty(si, 515, 0);
  DvbSiManager_setProperty(si, 535, 0);
  if (DvbNitManager *nit = dvbnit_manager(si->nitManager)) DvbNitManager_deleteNoExistDelivery(nit, 1);
  return 0;
}

// Leaves the search state as the end of a search does, without a result, message or save:
// an import of tables from outside the tuner runs in search mode 1 and ends here.
extern "C" int DvbSiManager_endSearch(DvbSiManager *si) {
  if (!si) return 0;
  DvbSiManager_stopSearchQuietly(si);
  if (DvbSearchManager *me = dvbsearch_manager(si->searchManager)) {
    // Must follow the stop, which can leave the state as stopped. Clearing the pending flag as
    // well keeps the next tick from running end steps that an earlier walk had armed.
    dvbsearch_set(me, DVB_SEARCH_STATE, DVB_SEARCH_IDLE);
    dvbsearch_set(me, DVB_SEARCH_END_PENDING, 0);
  }
  return 0;
}

extern "C" int DvbSiManager_getHiddenSearchFlag(DvbSiManager *si) {
  return si ? DvbSearchManager_getHiddenFlag(dvbsearch_manager(si->searchManager)) : 0;
}

extern "C" DvbSearchManager *dvbsearch_manager(void *handle) {
  // The handle is untyped, so it is cast only while the installed search part is the one from
  // here, recognised by its create function. Otherwise the result is null, which callers have to
  // expect.
  return handle && dvbsi_parts()->search.create == create ? static_cast<DvbSearchManager *>(handle) : nullptr;
}

namespace {
constexpr DvbSiSearchRuns kRuns = {DvbSiManager_startSearch, DvbSiManager_processSearchResult};
}  // namespace

extern "C" void dvbsearch_installEntries(void) {
  // The SI manager starts and ends searches through these, whichever parts table is installed.
  dvbsi_setSearchRuns(&kRuns);
  const DvbSiPartsNeighbour *current = dvbsi_parts();
  // Leaves a search part that is already installed alone. This also makes a second call harmless:
  // it finds the entries from the first and returns before g_parts is rewritten.
  if (current->search.create || current->searchGetProperty || current->searchSetProperty) return;
  // Starts from a copy of the current table, so the entries of other modules are carried over and
  // only the search ones are replaced.
  DvbSiPartsNeighbour p = *current;
  p.search = DvbSiPart{create, destroy, proc};
  p.searchGetProperty = getKind;
  p.searchSetProperty = setKind;
  g_parts = p;
  dvbsi_setPartsNeighbour(&g_parts);
}
