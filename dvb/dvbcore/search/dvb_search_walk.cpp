// The search manager's frequency walks (see dvb_search.h): the full-band walk over the
// configured bands, the back-main walk that proposes another main frequency after a failed
// walk, the skip check of every delivery before it is tuned, and operator 26's fixed extra
// deliveries. All frequencies are BCD words; the walks count in decimal units of 100 Hz.
// Runs on the "dvb-si" loop inside the search manager's steps.
#include <cstring>

#include "configure.h"
#include "dvb_delsys.h"
#include "dvb_nit.h"
#include "dvb_search.h"
#include "dvb_si.h"
#include "dvb_si_values.h"
#include "dvbc_log.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr uint32_t kDefaultSymbolRate = 0x68750;
constexpr uint32_t kDefaultModulation = 3;
constexpr uint32_t kStepMhzLimit = 10000;  // a band step below this is in MHz
constexpr int kMaxBackMainAttempts = 2;
// Operator 26's extra cable deliveries: 730, 738, 810 and 826 MHz.
constexpr uint32_t kExtraFrequencies[] = {0x7300000, 0x7380000, 0x8100000, 0x8260000};

ConfigureApi *config(DvbSiManager *si) { return static_cast<ConfigureApi *>(si->configuration); }

// BCD <-> decimal numbers of the same digits (0x3070000 <-> 3070000).
uint32_t decimal(uint32_t bcd) { return static_cast<uint32_t>(DVBDelSys_bcdToDecimal(bcd)); }
uint32_t bcd(uint32_t value) { return value > 99999999u ? 0 : DVBDelSys_decimalToBcd(static_cast<int32_t>(value)); }

bool near(uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= FREQUENCY_MAX_OFFSET; }

DvbSearchManager *searchOf(DvbSiManager *si) { return dvbsearch_manager(si->searchManager); }

void fill(DeliverySystem &d, uint8_t type, uint32_t frequency, uint32_t symbolRate, uint32_t modulation) {
  std::memset(&d, 0, sizeof d);
  DeliverySystem_setProperty(&d, 2, type);
  DeliverySystem_setProperty(&d, 3, frequency);
  DeliverySystem_setProperty(&d, 4, symbolRate);
  DeliverySystem_setProperty(&d, 5, modulation);
}

uint8_t defaultType(DvbSiManager *si) {
  const int32_t type = dvbsi_configItem(si, 251);
  return static_cast<uint8_t>(type ? type : DVB_DELIVERY_CABLE);
}

void addFrequency(DvbSiManager *si, uint32_t frequency) {
  DeliverySystem d;
  fill(d, defaultType(si), frequency, static_cast<uint32_t>(dvbsi_configItem(si, 5)),
       static_cast<uint32_t>(dvbsi_configItem(si, 6)));
  addManualDelivery(si, &d);
}

// The configured band at `index`: begin and end as decimal units of 100 Hz, step likewise.
struct Band {
  uint32_t begin, end, step;
};
bool readBand(DvbSiManager *si, int index, Band &band) {
  intptr_t record = index;
  if (Configure_getValue(config(si), 98, &record) != 0 || !record) return false;
  const auto *r = reinterpret_cast<const FrequencyBandRecord *>(record);
  uint32_t begin = 0, end = 0, step = 0;
  Configure_getFrequencyBandValue(r, 360, &begin);
  Configure_getFrequencyBandValue(r, 361, &end);
  Configure_getFrequencyBandValue(r, 362, &step);
  band = {decimal(begin), decimal(end), step < kStepMhzLimit ? step * 10000 : step};
  return true;
}

// The configured search delivery at `index` (item 91), or null.
const SearchDeliveryRecord *searchDelivery(DvbSiManager *si, int index) {
  intptr_t record = index;
  if (Configure_getValue(config(si), 91, &record) != 0) return nullptr;
  return reinterpret_cast<const SearchDeliveryRecord *>(record);
}
uint32_t deliveryValue(const SearchDeliveryRecord *r, int id) {
  uint32_t value = 0;
  Configure_getSearchDeliveryValue(r, id, &value);
  return value;
}

}  // namespace

extern "C" int DvbSiManager_fullBandGetNextFreq(DvbSiManager *si) {
  DvbSearchManager *me = si ? searchOf(si) : nullptr;
  if (!me || !si->configuration) return 0;
  const uint32_t position = static_cast<uint32_t>(me->walk_position);
  const int bandIndex = static_cast<int>(position >> 16);
  const uint32_t frequencyIndex = position & 0xFFFF;
  if (DvbSiManager_operatorCode(si) == 30) {
    // Operator 30 walks a list of its own whose length (search kind 27) nothing answers: it
    // reads as 0, so the walk ends at once.
    return 0;
  }
  const int count = dvbsi_configItem(si, 97);
  if (bandIndex >= count) return 0;
  Band band{};
  if (!readBand(si, bandIndex, band) || band.step == 0) return 0;
  const uint32_t currentDecimal = band.begin + frequencyIndex * band.step;
  const uint32_t current = bcd(currentDecimal);
  if (near(current, static_cast<uint32_t>(dvbsi_configItem(si, 4)))) DvbSearchManager_setProperty(me, 31, 1);
  if (currentDecimal > band.end || current == 0) {
    Band next{};
    if (bandIndex + 1 >= count || !readBand(si, bandIndex + 1, next)) return 0;
    if (next.begin < band.end) {
      DVBC_LOG("%s[DvbSiManager_fullBandGetNextFreq] Get an frequency less than current one ??\n", kTag);
      return 0;
    }
    addFrequency(si, bcd(next.begin));
    DvbSiManager_setProperty(si, 541, static_cast<uintptr_t>((bandIndex + 1) << 16 | 1));
    return 1;
  }
  addFrequency(si, current);
  uint32_t nextPosition = static_cast<uint32_t>(bandIndex) << 16 | (frequencyIndex + 1);
  if (currentDecimal == band.end) nextPosition = static_cast<uint32_t>(bandIndex + 1) << 16;
  DvbSiManager_setProperty(si, 541, nextPosition);
  return 1;
}

extern "C" int DvbSiManager_getNextBackMainFreq(DvbSearchManager *me, DeliverySystem *delivery, uint32_t mainFrequency) {
  if (!me || !delivery) return 0;
  DvbSiManager *si = me->si;
  uint32_t frequency = 0, symbolRate = 0, modulation = 0;
  switch (DvbSiManager_operatorCode(si)) {
    case 1:
    case 3:
    case 15:
    case 31:
      if (mainFrequency != 0) {
        if (me->walk_position >= kMaxBackMainAttempts) return 0;
        // Whole MHz plus 8, the four decimal digits 0: 307.0000 MHz gives 315.0000 MHz.
        frequency = bcd((decimal(mainFrequency) / 10000 + 8) * 10000);
        if (frequency == 0) return 0;
        me->main_frequency = frequency;
        symbolRate = me->main_symbol_rate;
        modulation = me->main_modulation;
        ++me->walk_position;
      } else {
        const int count = dvbsi_configItem(si, 90);
        const SearchDeliveryRecord *found = nullptr;
        while (me->walk_position < count && !found) {
          const SearchDeliveryRecord *r = searchDelivery(si, me->walk_position++);
          if (r && deliveryValue(r, 358)) found = r;
        }
        if (!found) return 0;
        frequency = deliveryValue(found, 338);
        symbolRate = static_cast<uint32_t>(dvbsi_configItem(si, 5));
        modulation = static_cast<uint32_t>(dvbsi_configItem(si, 6));
      }
      break;
    case 30:
      // The user database's stored delivery, which this box does not have yet: no frequency.
      return 0;
    default: return 0;
  }
  fill(*delivery, defaultType(si), frequency, symbolRate, modulation);
  DVBC_LOG("%s[DvbSiManager_getNextBackMainFreq]  get next frequency : 0x%x/0x%x/0x%x \n", kTag,
           static_cast<unsigned>(frequency), static_cast<unsigned>(symbolRate), static_cast<unsigned>(modulation));
  return 1;
}

extern "C" int DvbSiManager_checkCurrFrequencyIsSkiped(DvbSearchManager *me, const DeliverySystem *delivery) {
  if (!me || !delivery) return 2;
  if (delivery->frequency <= FREQUENCY_MAX_OFFSET) {
    DVBC_LOG("%s[DvbSiManager_checkCurrFrequencyIsSkiped]frequency<=FREQUENCY_MAX_OFFSET!!!\n", kTag);
    return 2;
  }
  const int count = dvbsi_configItem(me->si, 90);
  for (int i = 0; i < count; ++i) {
    const SearchDeliveryRecord *r = searchDelivery(me->si, i);
    if (r && deliveryValue(r, 337) && near(deliveryValue(r, 338), delivery->frequency)) return 1;
  }
  return 0;
}

extern "C" int DvbSearchManager_addExtraManualDeliveries(DvbSearchManager *me) {
  if (!me) return 0;
  DvbSiManager *si = me->si;
  DvbNitManager *nit = dvbnit_manager(me->nit);
  const uint8_t type = defaultType(si);
  if (type != DVB_DELIVERY_CABLE) DVBC_LOG("%s extra deliveries need DESCR_CABLE_DEL_SYS, not 0x%x\n", kTag, type);
  for (const uint32_t frequency : kExtraFrequencies) {
    uint16_t onid = 0xFFFF, tsid = 0xFFFF;
    if (nit && DvbNitManager_findTS(nit, &onid, &tsid, frequency)) continue;
    DeliverySystem d;
    if (type == DVB_DELIVERY_CABLE) fill(d, type, frequency, kDefaultSymbolRate, kDefaultModulation);
    else fill(d, type, 0, 0, 0);
    addManualDelivery(si, &d);
  }
  return 0;
}
