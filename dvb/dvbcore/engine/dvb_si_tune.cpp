// Tuning and the change of transport stream (see dvb_si.h): the tune entry points, the
// preparation of a change on the same or another frequency, the tune request ids, and the
// helpers around them. The tuner is driven through the "PSI" device table the SI manager
// opened (parameters 5-8 and 17, control 1 with the request id); its answer comes back as
// 1009 or 1010 with that id (dvb_si_proc.cpp).
#include <cstring>

#include "dvb_delsys.h"
#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_si_internal.h"
#include "dvb_tdt.h"
#include "dvbc_log.h"
#include "dvbsi_parts.h"
#include "sdk_print.h"

using namespace dvbsi;

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
// Held as BCD digits like the symbol rates of a delivery: binary() makes 68750 of it, in units of
// 100 symbol/s.
constexpr uint32_t kDefaultSymbolRate = 0x68750;  // 6.875 Msymbol/s
constexpr uint8_t kDefaultModulation = 3;         // 64-QAM
constexpr uint8_t kHighestCableModulation = 5;    // 256-QAM
constexpr uint32_t kSameFrequency = 0x1000;
// Also the border between two id ranges: tune ids stay at or below 1024 and reserve ids lie above
// it, so the two cannot be mistaken for each other.
constexpr int32_t kLastTuneRequestId = 1024;

// The BCD digits read as a decimal number (0x02590000 -> 2590000).
uint32_t binary(uint32_t bcd) { return static_cast<uint32_t>(DVBDelSys_bcdToDecimal(bcd)); }

bool deviceReady(DvbSiManager *me) { return me->psi.open != nullptr && me->tunerHandle != nullptr; }
void setParameter(DvbSiManager *me, int parameter, uintptr_t value) {
  if (me->psi.setValue) me->psi.setValue(me->tunerHandle, parameter, value);
}
// Type 0 counts as not set and is taken as cable, both when tuning and when addManualDelivery
// compares deliveries.
uint8_t deliveryType(const DeliverySystem &d) { return d.type ? d.type : DVB_DELIVERY_CABLE; }
// Frequency and symbol rate are stored as BCD and must be converted for the device; the modulation
// code goes through as it is.
void setFrequencyParameters(DvbSiManager *me, const DeliverySystem &d) {
  setParameter(me, 6, binary(d.frequency));
  setParameter(me, 8, binary(d.symbol_rate));
  setParameter(me, 7, d.modulation);
}
// Each tune takes a new id, so a late answer to an earlier request can be told from the answer to
// the latest one, whose id DvbSiManager_getTuneRequestId returns.
void startTune(DvbSiManager *me) {
  const int32_t id = DvbSiManager_newTuneRequestId(me);
  if (me->psi.control) me->psi.control(me->tunerHandle, DEV_CTRL_DELIVERY_TUNE, static_cast<uintptr_t>(id));
}

// Tunes `d` when the device and the tuner are there; false (nothing changed) otherwise.
bool issueTune(DvbSiManager *me, const DeliverySystem &d) {
  if (!me->psi.open) return false;
  if (!me->tunerHandle) {
    DVBC_BREAKPOINT("%s[DvbSiManager_proc] failed opening device 'PSI' !!!", kTag);
    return false;
  }
  setParameter(me, 5, deliveryType(d));
  setFrequencyParameters(me, d);
  // Delivery, state and time are recorded before startTune, so they already describe this tune
  // when its answer comes in. judgeTune relies on the first two to see whether a new tune is
  // needed.
  me->currentDelivery = d;
  setTuneState(me, DVBSI_TUNING);
  DVBC_LOG("%s[DvbSiManager_proc] tune .......test !!!\n", kTag);
  me->tuneTime = static_cast<uint64_t>(sdk_time_getMs());
  startTune(me);
  DVBC_LOG("%s[DvbSiManager_proc] tune end !!!\n", kTag);
  return true;
}

}  // namespace

extern "C" int32_t DvbSiManager_newTuneRequestId(DvbSiManager *me) {
  if (!me) return 0;
  // Keeps the ids within 1024: after 1024 the counter goes back to 1 and the increment below makes
  // the next id 2.
  if (me->tuneRequestId >= kLastTuneRequestId) {
    me->tuneRequestId = 1;
    DVBC_LOG("%sreset me->tune_request_id to 0!\n", kTag);
  }
  return ++me->tuneRequestId;
}

extern "C" int32_t DvbSiManager_getTuneRequestId(DvbSiManager *me) { return me ? me->tuneRequestId : 0; }

extern "C" int32_t DvbSiManager_newReserveRequestId(DvbSiManager *me) {
  if (!me) return 0;
  if (me->reserveRequestCounter >= kLastTuneRequestId) me->reserveRequestCounter = 1;
  // A counter that moves from 4 to 5 gives id 1029. The counter itself stays within 1024, so the
  // highest reserve id is 2048.
  return kLastTuneRequestId + ++me->reserveRequestCounter;
}

// Tunes directly: no table manager is told and currentTS and nextTS stay as they are, unlike in
// DvbSiManager_tune. The result is 0 whether or not a tune was issued.
extern "C" int DvbSiManager_doTune(DvbSiManager *me, const DeliverySystem *delivery) {
  if (me && delivery) issueTune(me, *delivery);
  return 0;
}

// Tunes by plain frequency or, when that is 0, by a delivery of a known type; a non-zero frequency
// wins over the delivery. Returns 1 once the tune is issued and 0 when the request is refused, in
// which case the state is left as it was.
extern "C" int DvbSiManager_tune(DvbSiManager *me, uint32_t frequency, uint32_t symbolRate, uint8_t modulation,
                                 const DVBDelSys *delivery) {
  if (!me) return 0;
  const bool known = delivery && delivery->type >= DVB_DELSYS_CABLE && delivery->type <= DVB_DELSYS_SATELLITE;
  if (frequency == 0 && !known) {
    DVBC_BREAKPOINT("%s[DvbSiManager_tune] Input frequency and transponder are both 0!!!return\n", kTag);
    return 0;
  }
  DVBC_LOG("%s[DvbSiManager_tune] frequency is 0x%x,symbolrate is 0x%x,modulation is 0x%x,deliverySystem is 0x%x\n",
           kTag, frequency, symbolRate, modulation, hex(delivery));
  // These defaults serve the tune by frequency. A tune by delivery uses the values converted from
  // the delivery and is refused if its modulation comes out as 0.
  if (symbolRate == 0) symbolRate = kDefaultSymbolRate;
  if (modulation == 0) modulation = kDefaultModulation;
  DeliverySystem d{};
  if (frequency == 0) {
    DVBDelSys_toCore(delivery, &d);
    if (d.frequency == 0 || d.modulation == 0) {
      DVBC_LOG("%s[DvbSiManager_tune] delivery without frequency or with an unknown modulation (%u), not tuned\n",
               kTag, delivery->modulation);
      return 0;
    }
  } else if (modulation > kHighestCableModulation) {
    DVBC_LOG("%s[DvbSiManager_tune] unknown modulation 0x%x, not tuned\n", kTag, modulation);
    return 0;
  }
  // Nothing is cleared or announced when the tune cannot be issued.
  if (!deviceReady(me)) {
    DVBC_BREAKPOINT("%s[DvbSiManager_tune] no device 'PSI' or tuner to tune with, not tuned\n", kTag);
    return 0;
  }
  const uint32_t target = frequency ? frequency : d.frequency;
  // Every refusal lies above this point. From here on the managers are told to leave the old
  // stream, so a new check that can fail belongs before this line.
  pass(parts().eitBase, me->eitBase, 1011, target, 0);
  const int32_t searchMode = DvbSiManager_searchValue(me, 1);
  pass(parts().nit, me->nitManager, 1011, 0, 0);
  passTdt(me, 1011, 0, 0);
  pass(parts().bat, me->batManager, 1011, 0, 0);

  // With both ids given as kAnyId the TS is looked up by frequency alone.
  void *ts = findTs(me, kAnyId, kAnyId, target);
  uint16_t onid = DVB_PLACEHOLDER_ONID, tsid = DVB_PLACEHOLDER_TSID;
  bool haveIds = false;
  if (ts) {
    tsIds(ts, onid, tsid);
    haveIds = true;
  }
  // The current TS is left when the target is another one, and during a search even when it is the
  // same, so that its tables are taken up afresh.
  if ((me->currentTS && me->currentTS != ts) || searchMode != 0) {
    uint16_t currentOnid, currentTsid;
    tsIds(me->currentTS, currentOnid, currentTsid);
    // The frequency belongs to no listed TS, so the delivery built below carries the ids of the TS
    // being left instead of the placeholders.
    if (!haveIds && me->currentTS) {
      onid = currentOnid;
      tsid = currentTsid;
    }
    passTs(me->currentTS, 1011, 0, 0);
    passDsmcc(me, 1011, currentOnid, currentTsid);
  }
  // Must follow the messages above, which still need the old TS. The current TS survives only when
  // it is the target and no search is running.
  if (ts != me->currentTS || searchMode != 0) me->currentTS = nullptr;
  // A change that preChangeTS had prepared is dropped, as this tune replaces it.
  me->nextTS = nullptr;

  if (frequency != 0) {
    d = DeliverySystem{};
    d.frequency = frequency;
    d.symbol_rate = symbolRate;
    d.modulation = modulation;
    d.original_network_id = onid;
    d.transport_stream_id = tsid;
    d.network_id = DVB_PLACEHOLDER_ONID;
  }
  d.type = DVB_DELIVERY_CABLE;
  // The result needs no check, since deviceReady has already tested the same two conditions that
  // issueTune does.
  issueTune(me, d);
  return 1;
}

// Prepares a change without touching the tuner. Returns 0 when nextTS is set, -1 when the
// frequency is already the current one, -2 when there is no manager or no TS, and -3 when the
// target is the current TS. With a manager present, the table managers have received 1011 even
// when the result is negative.
extern "C" int preChangeTS(DvbSiManager *me, uint16_t onid, uint16_t tsid, uint32_t frequency, int loader) {
  if (!me) return -2;
  // The newest request wins: a change still pending is given up.
  if (me->nextTS) {
    DVBC_LOG("%s[preChangeTS] last change not finished yet(frequency is 0x%x)! But will tune new TS,so clean next TS "
             "handle!!\n",
             kTag, tsFrequency(me->nextTS));
    me->nextTS = nullptr;
  }
  pass(parts().nit, me->nitManager, 1011, 0, 0);
  passTdt(me, 1011, 0, 0);
  pass(parts().bat, me->batManager, 1011, 0, 0);
  pass(parts().monitor, me->monitorManager, 1011, 0, 0);
  pass(parts().eitBase, me->eitBase, 1011, frequency, 1);
  DvbNitManager *nit = dvbnit_manager(me->nitManager);
  uint16_t currentOnid = 0, currentTsid = 0;
  void *target = nullptr;
  // The loader TS comes from the NIT manager alone; onid, tsid and frequency play no part in
  // choosing it.
  if (loader) {
    target = DvbNitManager_getLoaderTS(nit);
  } else {
    uint32_t currentFrequency = 0;
    if (me->currentTS) {
      tsIds(me->currentTS, currentOnid, currentTsid);
      currentFrequency = tsFrequency(me->currentTS);
    }
    // An exact comparison, unlike the tolerance in judgeTune. Frequency 0 means not given and
    // never ends here.
    if (frequency != 0 && frequency == currentFrequency) {
      DVBC_LOG("%s[preChangeTS] (0x%x/0x%x) quiting since same frequency=%x\n", kTag, onid, tsid, frequency);
      return -1;
    }
    // Without a frequency the TS must already be known by its ids. With one, the NIT manager is
    // asked to obtain it, so an unlisted TS need not be a failure.
    if (frequency == 0) {
      target = findTs(me, onid, tsid, 0);
    } else if (nit) {
      uint16_t a = onid, b = tsid;
      target = DvbNitManager_obtainTS(nit, &a, &b, frequency, nullptr);
    }
  }
  if (!target) {
    DVBC_BREAKPOINT("%s[preChangeTS] no TS found for ON_id/TS_id=0x%x/0x%x; frequency=%x\n", kTag, onid, tsid,
                    frequency);
    return -2;
  }
  if (target == me->currentTS) {
    DVBC_LOG("%s\t[WARNING!!!] nextTS same to currentTS?! skipped...\n", kTag);
    return -3;
  }
  // nextTS and the flag mark the change as pending. currentTS is not replaced here, so the old TS
  // can still be told and compared until the switch is made.
  me->nextTS = target;
  me->flags |= DVBSI_FLAG_TS_CHANGE;
  passTs(me->currentTS, 1011, 0, 0);
  passDsmcc(me, 1011, currentOnid, currentTsid);
  return 0;
}

// Decides whether reaching a TS needs a tune, and issues it. Returns -1 when the target is already
// being tuned or, for a mode other than 0 and 1, when a change was prepared. Every other outcome
// gives 0, a tune just issued included, so 0 alone does not mean that the tuner is locked.
extern "C" int judgeTune(DvbSiManager *me, uint16_t onid, uint16_t tsid, uint16_t serviceId, int mode) {
  if (!me) return 0;
  if (me->flags & DVBSI_FLAG_VOD_WORKING) {
    DVBC_LOG("%s[judgeTune]this time VOD/TSTV being working, return 0\n", kTag);
    return 0;
  }
  void *target = nullptr;
  // With operator code 38 the service leads to its TS, matching DvbSiManager_getService, which
  // ignores the tsid there. The target stays null when the service is not found.
  if (DvbSiManager_operatorCode(me) == 38 && serviceId != 0) {
    if (SDTService *service = DvbSiManager_getService(me, kAnyId, kAnyId, serviceId, 0))
      SDTService_getProperty(service, SERVICE_PROP_TS, &target);
  } else if (DvbSiManager_operatorCode(me) == 38) {
    target = findTs(me, onid, tsid, 0);
  } else {
    // Other operators must name the TS by real ids. An onid of 0 is let through, a tsid of 0 is
    // not.
    if (onid == kAnyId || tsid == kAnyId || tsid == 0) {
      DVBC_BREAKPOINT("%s[judgeTune] the input ON_id is 0x%x,TS_id is 0x%x，retuen now!!!!\n", kTag, onid, tsid);
      return 0;
    }
    target = findTs(me, onid, tsid, 0);
  }
  bool otherFrequency = false;
  if (target) {
    const uint32_t frequency = tsFrequency(target), current = me->currentDelivery.frequency;
    DVBC_LOG("ts = frequency = %x  curr_freq = %x\n", frequency, current);
    // The difference is taken between the BCD values. 0x02590000 and 0x02591000 are 0x1000 apart
    // and count as the same frequency; 0x02592000 counts as another.
    if (distance(frequency, current) > kSameFrequency) {
      otherFrequency = true;
      DVBC_LOG("ts = frequency = %x  curr_freq = %x lock!!!\n", frequency, current);
    }
  }
  uint16_t currentOnid = kAnyId, currentTsid = kAnyId;
  if (me->currentTS) tsIds(me->currentTS, currentOnid, currentTsid);
  // Already there: the TS asked for is the current one and the tuner is locked on its
  // frequency. It may be asked for by other ids than the ones it shows (another network's, or
  // a stream whose original_network_id is not known yet during a search); tuning it again
  // would switch to it a second time and restart every table of a search under way.
  const bool current = me->currentTS && (target == me->currentTS || (currentOnid == onid && currentTsid == tsid));
  if (current && tuneState(me) == DVBSI_LOCKED && !otherFrequency) return 0;
  // Other modes only prepare the change. Frequency 0 makes preChangeTS find the TS by its ids and
  // skip its same-frequency test.
  if (mode != 0 && mode != 1) return preChangeTS(me, onid, tsid, 0, 0) >= 0 ? -1 : 0;
  if (!target) {
    DVBC_BREAKPOINT("%s[judgeTune] The TS is NULL(corresponding ON_id/TS_id = 0x%x/0x%x)!! \n", kTag, onid, tsid);
    return 0;
  }
  // A tune is under way and already heads for this target: it is the pending TS or, with none
  // pending, the current one. Starting again would only throw away the progress made.
  if (tuneState(me) == DVBSI_TUNING && !otherFrequency &&
      (target == me->nextTS || (!me->nextTS && target == me->currentTS))) {
    DVBC_BREAKPOINT("%s[judgeTune] the same frequency is tunning,return!\n", kTag);
    return -1;
  }
  const DeliverySystem *known = tsDelivery(target);
  if (!known) return 0;
  // Taken as a copy, so the values tuned below stay the same whatever preChangeTS does to the
  // entry that known points to.
  const DeliverySystem d = *known;
  if (me->psi.open) {
    if (me->tunerHandle) {
      setParameter(me, 5, deliveryType(d));
      // The result is not looked at: -1 for the current TS's own frequency must not stop the tune,
      // or a TS that is no longer locked could not be tuned again.
      preChangeTS(me, onid, tsid, d.frequency, 0);
      me->currentDelivery = d;
      setFrequencyParameters(me, d);
      setTuneState(me, DVBSI_TUNING);
      me->tuneTime = static_cast<uint64_t>(sdk_time_getMs());
      DVBC_LOG("%s\n\n[judge tune] V2 about to tune ON_id=0x%x,TS_id=0x%x,time=%u "
               "===============================\n",
               kTag, onid, tsid, static_cast<unsigned>(me->tuneTime));
      // The device gets the address of this array, not its contents, so the array must live until
      // startTune has been called. It holds the ids asked for, which may differ from those the
      // target shows.
      uint16_t ids[3] = {onid, tsid, 0};
      setParameter(me, 17, reinterpret_cast<uintptr_t>(ids));
      startTune(me);
    }
    DvbSiManager_controlReceivingAllTables(me, &d);
  }
  return 0;
}

// Finds the TS by frequency alone and resets its PAT manager. Returns -1 when no TS has that
// frequency; the ids read back serve only the log.
extern "C" int resetTsData(DvbSiManager *me, uint32_t frequency) {
  DvbNitManager *nit = me ? dvbnit_manager(me->nitManager) : nullptr;
  uint16_t onid = kAnyId, tsid = kAnyId;
  DvbTSManager *ts = nit ? DvbNitManager_findTS(nit, &onid, &tsid, frequency) : nullptr;
  if (!ts) return -1;
  DvbTSManager_getIds(ts, &onid, &tsid);
  DVBC_LOG("%s[resetTsData] resetting TS handle for 0x%x/0x%x, frequency=%x =================== \n", kTag, onid, tsid,
           frequency);
  DvbPatManager_reset(static_cast<DvbPatManager *>(DvbTSManager_getPat(ts)));
  return 0;
}

// Returns 0 with the ids of the current TS, -1 with 0/0 when there is none, and -2 with kAnyId for
// both when either id is still a placeholder. Each output pointer may be null.
extern "C" int getCurrentId2(DvbSiManager *me, uint16_t *onid, uint16_t *tsid) {
  uint16_t a = 0, b = 0;
  int result = -1;
  if (!me || !me->currentTS) {
    DVBC_LOG("%s[getCurrentId2] me->currentTS is NULL! =================\n", kTag);
  } else {
    tsIds(me->currentTS, a, b);
    result = 0;
    if (a == DVB_PLACEHOLDER_ONID || b == DVB_PLACEHOLDER_TSID) {
      a = b = kAnyId;
      result = -2;
    }
  }
  if (onid) *onid = a;
  if (tsid) *tsid = b;
  return result;
}

// Finds or adds the delivery in the NIT list and returns its position counted from 1, or -1 on
// failure. The ids of the entry are written back into the caller's delivery.
extern "C" int addManualDelivery(DvbSiManager *me, DeliverySystem *delivery) {
  DvbNitManager *nit = me ? dvbnit_manager(me->nitManager) : nullptr;
  if (!nit || !delivery) return -1;
  const int32_t mode = DvbSiManager_searchValue(me, 1);
  const uint32_t frequency = delivery->frequency;
  // A frequency this small, 0 included, is no usable one, and is refused before anything is
  // compared or added.
  if (frequency <= FREQUENCY_MAX_OFFSET) {
    DVBC_BREAKPOINT("%s[addManualDelivery] frequency is 0x%x !!! =========================== \n", kTag, frequency);
    if (mode == 2 || mode == 5 || mode == 6) DvbSiManager_setProperty(me, 547, 2);
    return -1;
  }
  if (mode == 2) {
    DvbSiManager_setProperty(me, 543, frequency);
    DVBC_LOG("%s[addManualDelivery] manual search frequency is 0x%x\n", kTag, frequency);
  }
  const uint8_t type = deliveryType(*delivery);
  int result = -1;
  DvbTSManager *ts = nullptr;
  const int count = DvbNitManager_getDeliveryCount(nit, 0);
  for (int i = 0; i < count; ++i) {
    DvbTSManager *at = nullptr;
    const DeliverySystem *known = DvbNitManager_getDelivery(nit, i, &at, 0);
    // Same type and nearly the same frequency are enough for a match, so a slightly shifted
    // frequency does not add a second entry. The first match wins.
    if (!known || deliveryType(*known) != type || distance(known->frequency, frequency) > FREQUENCY_MAX_OFFSET) continue;
    delivery->original_network_id = known->original_network_id;
    delivery->transport_stream_id = known->transport_stream_id;
    if (mode == 2 || mode == 3 || mode == 5 || mode == 6) DvbTSManager_setSearched(at, 1);
    ts = at;
    result = i;
    break;
  }
  const bool added = result < 0;
  if (added) {
    delivery->original_network_id = DVB_PLACEHOLDER_ONID;
    delivery->transport_stream_id = DVB_PLACEHOLDER_TSID;
    // The count was taken before adding, so it is the index of the new entry: with 5 deliveries
    // known the new one has index 5 and the function returns 6.
    result = count;
    ts = addDelivery(nit, DVB_PLACEHOLDER_ONID, DVB_PLACEHOLDER_TSID, DVB_PLACEHOLDER_ONID, delivery, mode != 3);
    if (!ts) return -1;
  }
  // A search that starts without a current TS takes this one; a current TS already set is kept.
  if (!me->currentTS && mode != 0) me->currentTS = ts;
  DVBC_LOG("%s[addManualDelivery] %s 0x%x/0x%x for frequency %x\n", kTag, added ? "added" : "found",
           delivery->original_network_id, delivery->transport_stream_id, frequency);
  return result + 1;
}
