// The channel search and tune front of the DVB shell (see dvbc_search.h): the public calls
// that pages reach through the DVB objects and the "dvbcore" slots, and the work the shell
// loop runs for a search start, a stop and a tune.
//
// The public calls store a request under the shell mutex and post its id (dvbc_si.cpp keeps
// the requests; a message whose id is no longer the pending one is dropped). DVBSI_startSearch,
// dvbsi_doStopSearch and dvbsi_doTune run on the shell loop under the dvbcore lock; the SI
// engine is reached through the SI seam. Frequencies and symbol rates are decimal in the public
// record and BCD in the configuration and the SI engine; a value with no BCD form (nine or more
// digits) counts as missing and falls back to the main delivery where the mode has a fallback.
#include "dvbc_search.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "configure.h"
#include "dvb_sdt_property.h"
#include "dvbc_log.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"

namespace {

constexpr int kVodStopOperation = 1510;
constexpr int kUserPrepareSearch = 16;
constexpr uint32_t kMainFrequencyDistance = 10000;

ConfigureApi *config() { return Configure_getApi(); }

int32_t item(int id) {
  int32_t value = 0;
  Configure_getValue(config(), id, &value);
  return value;
}

template <typename T>
T siValue(DvbSiManager *si, int id) {
  T value{};
  if (si) DvbSiManager_getProperty(si, id, &value);
  return value;
}

uint32_t extraWord(const void *extra, int index) {
  uint32_t word;
  std::memcpy(&word, static_cast<const uint8_t *>(extra) + 4 * index, sizeof word);
  return word;
}

// A decimal value's BCD form, 0 when it has none (0 itself, or nine or more digits).
uint32_t bcd(int32_t value) { return value > 0 ? DVBDelSys_decimalToBcd(value) : 0; }

// The values the search works with: public decimal numbers and their core forms.
struct Tuning {
  int32_t freq = 0, symb = 0, modu = 0;
  uint32_t freqBcd = 0, symbBcd = 0;
  uint8_t coreMod = 0;

  // The record's own fields converted, without fallbacks.
  void fromFields(const DVBDelSys &d) {
    freqBcd = bcd(d.frequency);
    symbBcd = bcd(d.symbol_rate);
    freq = freqBcd ? d.frequency : 0;
    symb = symbBcd ? d.symbol_rate : 0;
    modu = d.modulation;
    coreMod = DVBDelSys_modulationToCore(static_cast<uint32_t>(modu));
  }
  void frequencyFrom(const DVBDelSys &d, bool fallback) {
    freqBcd = bcd(DVBDelSys_getFrequency(&d));
    freq = freqBcd ? DVBDelSys_getFrequency(&d) : 0;
    if (freq == 0 && fallback) {
      freqBcd = static_cast<uint32_t>(item(4));
      freq = DVBDelSys_bcdToDecimal(freqBcd);
    }
  }
  void symbolRateFrom(const DVBDelSys &d, bool fallback) {
    symbBcd = bcd(DVBDelSys_getSymbolRate(&d));
    symb = symbBcd ? DVBDelSys_getSymbolRate(&d) : 0;
    if (symb == 0 && fallback) {
      symbBcd = static_cast<uint32_t>(item(5));
      symb = DVBDelSys_bcdToDecimal(symbBcd);
    }
  }
  void modulationFrom(const DVBDelSys &d, bool fallback) {
    modu = DVBDelSys_getModulation(&d);
    coreMod = DVBDelSys_modulationToCore(static_cast<uint32_t>(modu));
    if (modu == 0 && fallback) {
      coreMod = static_cast<uint8_t>(item(6));
      modu = DVBDelSys_modulationFromCore(coreMod);
    }
  }
  void allFrom(const DVBDelSys &d) {
    frequencyFrom(d, true);
    symbolRateFrom(d, true);
    modulationFrom(d, true);
  }
};

void setMainDeliveryProperties(DvbSiManager *si, const Tuning &t) {
  dvbsi_setSiProperty(si, 559, t.freqBcd);
  dvbsi_setSiProperty(si, 560, t.symbBcd);
  dvbsi_setSiProperty(si, 561, t.coreMod);
}

bool hasBatFlag(uintptr_t record) {
  uint32_t flag = 0;
  return record && Configure_getSearchDeliveryValue(reinterpret_cast<const SearchDeliveryRecord *>(record), 346,
                                                    &flag) == 0 &&
         flag != 0;
}

// A table search starts where the BAT is: on the default search delivery when it carries the
// BAT, else on the main frequency when one of the special search deliveries does.
bool tableFrequency(const DVBDelSys &d, Tuning &t) {
  intptr_t record = 0;
  Configure_getValue(config(), 89, &record);
  if (hasBatFlag(static_cast<uintptr_t>(record))) {
    t.frequencyFrom(d, true);
    return true;
  }
  const int32_t count = item(90);
  for (int32_t i = 0; i < count; ++i) {
    intptr_t special = i;
    Configure_getValue(config(), 91, &special);
    if (!hasBatFlag(static_cast<uintptr_t>(special))) continue;
    t.freqBcd = static_cast<uint32_t>(item(4));
    t.freq = DVBDelSys_bcdToDecimal(t.freqBcd);
    return true;
  }
  return false;
}

// "dvbcore" slots 38, 70 and 71.
uintptr_t slotTune(uintptr_t delivery, uintptr_t service, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return static_cast<uintptr_t>(
      DVBSI_tune(reinterpret_cast<const DVBDelSys *>(delivery), reinterpret_cast<const uint16_t *>(service)));
}
uintptr_t slotBusy(uintptr_t kind, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return static_cast<uintptr_t>(DVBSI_checkSearchBusy(static_cast<int>(kind)));
}
uintptr_t slotStop(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return static_cast<uintptr_t>(DVBSI_stopSearch());
}

}  // namespace

extern "C" int DVBSI_postSearch(const DVBDelSys *delivery, int mode, const void *extra) {
  return dvbsi_postSearch(delivery, mode, extra);
}

extern "C" int DVBSI_stopSearch(void) {
  DVBC_LOG("stop search!-------\n");
  return dvbsi_postStopSearch();
}

extern "C" int DVBSI_tune(const DVBDelSys *delivery, const uint16_t *service) {
  return dvbsi_postTune(delivery, service);
}

extern "C" int DVBSI_startSearch(const DVBDelSys *delivery, int mode, const void *extra) {
  if (!delivery) return 0;
  DvbSiManager *si = dvbsi_siManager();
  const int32_t operatorCode = item(2);
  DVBDelSys local = *delivery;
  uint8_t networkType = 1;
  DVBDelSys_getDefaultType(&networkType);
  // A delivery without a known type is read as one of the network's type.
  if (local.type < DVB_DELSYS_CABLE || local.type > DVB_DELSYS_SATELLITE) local.type = networkType;
  // Leaving the EIT mode belongs to the EIT store, which this box does not have yet.

  Tuning t;
  uint32_t start = 0;
  int state = 0;
  switch (mode & 0xFFF) {
    case DVBSI_SEARCH_AUTO:
      if (extra) {
        t.fromFields(local);
        dvbsi_setSiProperty(si, 601, extraWord(extra, 0));
        dvbsi_setSiProperty(si, 602, extraWord(extra, 1));
      } else {
        t.allFrom(local);
        setMainDeliveryProperties(si, t);
      }
      start = t.freqBcd;
      state = 1;
      break;
    case DVBSI_SEARCH_MANUAL:
      if (extra) {
        t.fromFields(local);
        dvbsi_setSiProperty(si, 601, extraWord(extra, 0));
        dvbsi_setSiProperty(si, 602, extraWord(extra, 1));
        start = t.freqBcd;
        break;
      }
      t.frequencyFrom(local, false);
      DVBC_LOG("[DVBSI_startSearch] vfreq = %u\n", static_cast<unsigned>(t.freq));
      start = t.freqBcd;
      t.symbolRateFrom(local, false);
      t.modulationFrom(local, false);
      DVBC_LOG("[DVBSI_startSearch] vSymb = %u:vModu= %d\n", static_cast<unsigned>(t.symb), t.modu);
      state = 2;
      if (t.freq && t.symb) {
        if (t.modu == 0 && operatorCode != 3) t.modu = 3;
        t.coreMod = DVBDelSys_modulationToCore(static_cast<uint32_t>(t.modu));
        if (operatorCode == 3) {
          state = 1;
          start = 0;
          setMainDeliveryProperties(si, t);
        }
      } else {
        t.symbolRateFrom(local, true);
        t.modulationFrom(local, true);
      }
      break;
    case DVBSI_SEARCH_FULL_BAND: state = 3; break;
    case DVBSI_SEARCH_TABLE:
      t.symbolRateFrom(local, true);
      t.modulationFrom(local, true);
      tableFrequency(local, t);
      DVBC_LOG("[Search] vDVBSI_SEARCHMODE_table: freq/sym/mod=%d/%d/%d\n", t.freq, t.symb, t.modu);
      dvbsi_setSiProperty(si, 571, 1);
      start = t.freqBcd;
      state = 4;
      break;
    case DVBSI_SEARCH_QUICK:
      t.allFrom(local);
      if (extra) {
        dvbsi_setSiProperty(si, 623, extraWord(extra, 1));
        dvbsi_setSiProperty(si, 622, extraWord(extra, 2));
        dvbsi_setSiProperty(si, 624, extraWord(extra, 3));
        DVBC_LOG("[Search] quick search: bouquet id %u, descriptor type %u, descriptor tag %u\n",
                 static_cast<unsigned>(extraWord(extra, 1)), static_cast<unsigned>(extraWord(extra, 2)),
                 static_cast<unsigned>(extraWord(extra, 3)));
      }
      state = 8;
      break;
    case DVBSI_SEARCH_BCT: return 1;
    default:
      DVBC_LOG("[DVBSI_startSearch] unknown search mode 0x%x\n", static_cast<unsigned>(mode));
      return 0;
  }

  if (state != 4) {
    intptr_t prepare = static_cast<intptr_t>(start);
    if (state == 2 && t.freq == 0) {
      DVBC_LOG("[Search] manual search vfreq = 0 \n");
      prepare = -1;
    }
    void *const *users = static_cast<void *const *>(DVBSI_getHandle(26));
    const int prepared =
        DvbUserManager_invokeCtrl(users ? static_cast<DvbUserManager *>(*users) : nullptr, kUserPrepareSearch, prepare);
    if (prepared == 0) {
      DVBC_LOG("[Search] the user channel database refused the search\n");
      return 0;
    }
    // The DVB message module's current service and result lists are its own (it clears them
    // on 1040 and 1052 once it has them).
    dvbsi_emptyDeliveryLists();
    if (state == 1 || state == 3) {
      dvbsi_emptyServiceList();
    } else if (state == 2) {
      uint16_t ids[2] = {};
      if (dvbsi_siFindTsIds(si, start, ids)) dvbsi_removeTsServices(ids[0], ids[1]);
    }
  }

  DeliverySystem core{};
  if (state != 3) {
    local.type = networkType;
    DVBDelSys_setFrequency(&local, t.freq);
    DVBDelSys_setSymbolRate(&local, t.symb);
    DVBDelSys_setModulation(&local, t.modu);
    DVBDelSys_toCore(&local, &core);
    DVBC_LOG("[Search] Start Frequency Info: freq/sym/mod=0x%x/0x%x/%d\n", static_cast<unsigned>(t.freqBcd),
             static_cast<unsigned>(t.symbBcd), t.coreMod);
  }
  if (mode & DVBSI_SEARCH_FLAG_594) dvbsi_setSiProperty(si, 594, 1);
  dvbsi_siStartSearch(si, state, &core, (mode & DVBSI_SEARCH_HIDDEN) ? 1 : 0);
  return 1;
}

extern "C" int dvbsi_doStopSearch(void) {
  DvbSiManager *si = dvbsi_siManager();
  for (const int id : {515, 536, 541, 634}) dvbsi_setSiProperty(si, id, 0);
  dvbsi_siIoctl(si, 1040, 0);
  // The loop filled the VOD triple before it took the dvbcore lock (the triple is filled
  // under the shell mutex, which comes before that lock).
  const auto *shell = static_cast<const DvbShell *>(DVBSI_getHandle(4));
  if (shell && shell->vodFilled && shell->vod.handle && shell->vod.getProperty) {
    using Operation = int (*)(uintptr_t, int, uintptr_t);
    reinterpret_cast<Operation>(shell->vod.getProperty)(shell->vod.handle, kVodStopOperation, 0);
  }
  return 1;
}

extern "C" int dvbsi_doTune(const DVBDelSys *delivery, const uint16_t *service) {
  DvbSiManager *si = dvbsi_siManager();
  if (delivery) {
    const int32_t searchMode = siValue<int32_t>(si, 515);
    DeliverySystem core{};
    DVBDelSys_toCore(delivery, &core);
    DVBC_LOG("START tune.......frequency: 0x%x symbolrate: 0x%x modulation:%x \n", static_cast<unsigned>(core.frequency),
             static_cast<unsigned>(core.symbol_rate), core.modulation);
    uint16_t ids[2] = {};
    if (dvbsi_siFindTsIds(si, core.frequency, ids) && searchMode == 0) {
      dvbsi_siJudgeTune(si, ids[0], ids[1], 0, 0);
      DVBC_LOG("START judge tune...................\n");
    } else {
      DVBC_LOG("START  tune...................search mode = %d\n", searchMode);
      dvbsi_siTune(si, 0, 0, 0, delivery);
    }
    // The answer of a tune asked for during a search is not the search's.
    if (searchMode != 0) dvbsi_setSiProperty(si, 549, 1);
    return 1;
  }
  if (service) {
    dvbsi_siJudgeTune(si, service[0], service[1], service[2], 1);
    return 1;
  }
  return 0;
}

extern "C" int DVBSI_getSearchMode(void) {
  DVBSI_lock();
  const int32_t mode = siValue<int32_t>(dvbsi_siManager(), 515);
  DVBSI_unlock();
  return mode >= 0 && mode <= 8 ? mode : 0;
}

extern "C" int DVBSI_checkSearchBusy(int kind) {
  if (kind != 8 && kind != 13 && kind != 4097) return 0;
  DvbSiManager *si = dvbsi_siManager();
  const int32_t mode = siValue<int32_t>(si, 515);
  if (mode != 1 && mode != 8) return 0;
  return siValue<int32_t>(si, 625) >= 40 ? 1 : 0;
}

extern "C" int DVBSI_skipCurrentDelivery(int) {
  DvbSiManager *si = dvbsi_siManager();
  if (!si) return 0;
  dvbcore_lock();
  if (siValue<int32_t>(si, 515) != 1) {
    dvbcore_unlock();
    return 0;
  }
  if (void *next = siValue<void *>(si, 537)) {
    const uint32_t frequency = dvbsi_siSkipTs(next);
    DVBC_LOG("Skip the current delivery,the frequency is 0x%x\n", static_cast<unsigned>(frequency));
    dvbsi_siResetTsData(si, frequency);
    dvbcore_unlock();
    return 0;
  }
  const auto *current = siValue<const DeliverySystem *>(si, 503);
  const uint32_t frequency = current ? current->frequency : 0;
  if (void *ts = siValue<void *>(si, 502)) dvbsi_siSkipTs(ts);
  auto *api = siValue<ConfigureApi *>(si, 533);
  int32_t mainFrequency = 0;
  Configure_getValue(api ? api : config(), 4, &mainFrequency);
  const long distance = std::labs(static_cast<long>(frequency) - static_cast<long>(static_cast<uint32_t>(mainFrequency)));
  if (distance > static_cast<long>(kMainFrequencyDistance)) {
    DVBC_LOG("Skip the current delivery,the frequency is 0x%x\n", static_cast<unsigned>(frequency));
    dvbsi_setSiProperty(si, 535, 1);
  } else {
    DVBC_LOG("The skiped frequency is mainfrequency!!!!!!\n");
  }
  dvbsi_siResetTsData(si, frequency);
  dvbcore_unlock();
  return 0;
}

extern "C" int DVBSI_setServiceTypeFilter(int count, const int *values) {
  auto *shell = static_cast<DvbShell *>(DVBSI_getHandle(4));
  if (!shell) return 1;
  if (count < 0 || !values) count = 0;
  if (count > 32) count = 32;
  DVBSI_lock();
  shell->serviceTypeCount = count;
  for (int i = 0; i < count; ++i) shell->serviceTypes[i] = values[i];
  DVBSI_unlock();
  return 1;
}

extern "C" int DVBSI_checkServiceType(void *service) {
  auto *shell = static_cast<DvbShell *>(DVBSI_getHandle(4));
  if (!shell || !service) return 1;
  int32_t type = 0;
  SDTService_getProperty(static_cast<SDTService *>(service), 3, &type);
  DVBSI_lock();
  int result = shell->serviceTypeCount > 0 ? 0 : 1;
  for (int i = 0; i < shell->serviceTypeCount && result == 0; ++i)
    if (shell->serviceTypes[i] == type) result = 1;
  DVBSI_unlock();
  return result;
}

extern "C" void dvbsi_installSearchSlots(int on) {
  dvbcore_setLateSlot(38, on ? slotTune : nullptr);
  dvbcore_setLateSlot(70, on ? slotBusy : nullptr);
  dvbcore_setLateSlot(71, on ? slotStop : nullptr);
}
