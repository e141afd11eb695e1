// Service properties (see dvb_sdt_property.h): the numbered getter and setter over a service
// record. Ids that only forward to the service's PMT are one data table; the PMT is looked up
// through the owner's PAT when the record has none yet, and a call that needs it fails with -1
// while there is none. The record's owner is looked up by its ids through the NIT when it is
// not known. Called on the "dvb-si" loop and, through the "dvbcore" table, by other modules.
#include "dvb_sdt_property.h"

#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "dvb_cat.h"
#include "dvb_delivery.h"
#include "dvb_pmt.h"
#include "dvb_si.h"
#include "dvb_si_values.h"
#include "dvb_table_links.h"
#include "dvb_tables_host.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "dvbsi_parts.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";

// Ids answered by the PMT: the service id, the PMT's getter id and setter id (0: none).
struct PmtRow {
  // A 0 in getId or setId means that direction is not forwarded, and the call goes on to the
  // service's own switch. Id 22 has getId 0, so a get is answered by getOther while a set goes to
  // PMT id 12. Id 11 has setId 0, so a set reaches the setter's default and returns -1.
  int id, getId, setId;
};
// Both entry points check this table before their switch, so a non-zero getId or setId here hides
// any case with the same id in that direction.
constexpr PmtRow kPmtRows[] = {
    {8, 2, 2},    {9, 3, 3},    {10, 4, 4},   {11, 5, 0},   {12, 6, 0},   {13, 7, 7},   {14, 8, 8},   {15, 9, 9},
    {16, 10, 10}, {17, 29, 0},  {18, 31, 0},  {19, 30, 0},  {20, 32, 0},  {22, 0, 12},  {23, 13, 13}, {24, 14, 14},
    {27, 15, 15}, {28, 16, 16}, {29, 17, 17}, {30, 18, 18}, {31, 19, 19}, {32, 33, 0},  {54, 24, 0},  {55, 25, 0},
    {65, 34, 0},  {69, 37, 0},  {70, 38, 0},  {71, 39, 0},  {72, 40, 0},  {73, 53, 0},  {74, 52, 0},  {78, 27, 0},
};

// Linear search; null means the id has no row and the caller goes on with its own handling.
const PmtRow *pmtRow(int id) {
  for (const PmtRow &r : kPmtRows)
    if (r.id == id) return &r;
  return nullptr;
}

// Stream items of ids 79 to 85.
int streamItem(int id) {
  // The order follows the ids, not the item numbers: id 81 gives index 2 and item 8, id 84 gives
  // index 5 and item 6. No item is 0, so 0 can stand for "not a stream id".
  static const int kItems[] = {1, 2, 8, 3, 5, 6, 7};
  return id >= 79 && id <= 85 ? kItems[id - 79] : 0;
}

bool checkMagic() {
  // Starts at 0, so the check stays off if the settings call writes nothing. Only bit 0 counts.
  uint32_t setting = 0;
  DVBSetting_getProperty(DVB_SETTING_CHECK_SERVICE_MAGIC, &setting);
  return (setting & 1u) != 0;
}

// T fixes how many bytes land in the caller's buffer, which is why calls name it explicitly: an
// 8-bit field sent through put<int32_t> fills four bytes. Changing T at a call changes what
// callers must provide.
template <typename T>
void put(void *out, T v) {
  std::memcpy(out, &v, sizeof v);
}
void putPtr(void *out, const void *p) { std::memcpy(out, &p, sizeof p); }
// Several ids take an argument in the same buffer that receives the answer. Read it with this
// before the first put, or the argument is lost.
template <typename T>
T in(const void *value) {
  T v{};
  std::memcpy(&v, value, sizeof v);
  return v;
}

// The owner's SI manager wins over the record's own pointer. The result can be null, so callers
// that dereference it test it first.
DvbSiManager *siOf(SDTService *s) { return s->owner && s->owner->si ? s->owner->si : s->siManager; }
int operatorOf(SDTService *s) { return dvbtables_operatorCode(siOf(s)); }

// The SDT manager of the TS with these ids, found through the NIT.
DvbSdtManager *findOwner(SDTService *s) {
  DvbSiManager *si = siOf(s);
  const DvbSiPartsNeighbour *p = dvbsi_parts();
  // The NIT manager and the linked lookup function are both needed; without either the owner
  // simply stays unknown.
  if (!si || !si->nitManager || !p->nitFindTS) return nullptr;
  auto *ts = static_cast<DvbTSManager *>(p->nitFindTS(si->nitManager, s->originalNetworkId, s->transportStreamId, 0));
  // A TS that has no PAT yet counts as not found, so the record keeps a null owner and the next
  // call tries again.
  return ts && DvbTSManager_getPat(ts) ? DvbTSManager_getSdt(ts) : nullptr;
}

// True when the owner is known (looked up when the ids allow it).
bool resolveOwner(SDTService *s) {
  // 0xFFFF in either id means the id is not set, and no lookup is made. A found owner is stored in
  // the record, so later calls skip the search; a failed one is repeated on each call.
  if (!s->owner && s->originalNetworkId != 0xFFFF && s->transportStreamId != 0xFFFF) s->owner = findOwner(s);
  return s->owner != nullptr;
}

// Uses the PMT stored in the record, else asks the owner's PAT by service id and stores the
// answer. A null answer is not final: the next call asks again. Setting id 75 to 0 also leads to a
// fresh lookup.
DvbPmtManager *lookUpPmt(SDTService *s) {
  if (s->pmt) return s->pmt;
  const DvbTableLinks *l = dvb_tableLinks();
  if (s->owner && s->owner->pat && l->patGetPmtByProgramNumber)
    s->pmt = l->patGetPmtByProgramNumber(s->owner->pat, s->serviceId);
  return s->pmt;
}

// Lookup for getters that cannot answer without a PMT: it reports the missing PMT and the caller
// returns -1. Id 7 calls lookUpPmt directly because it has a stored value to fall back on.
DvbPmtManager *pmtForGet(SDTService *s, int id) {
  DvbPmtManager *pmt = lookUpPmt(s);
  if (!pmt) DVBC_BREAKPOINT("%s[service] could not get property %d since PMT handle is NULL!!!\n", kTag, id);
  return pmt;
}

// The PMT's answer is not passed on: the service answers 0 once the PMT is there.
int pmtGet(DvbPmtManager *pmt, int id, void *value) {
  // Since the result is dropped, callers that pass a local variable give it a sensible starting
  // value, which stands if the PMT writes nothing.
  DvbPmtManager_getProperty(pmt, id, value);
  return 0;
}

DvbCatManager *catOf(SDTService *s) {
  const DvbTableLinks *l = dvb_tableLinks();
  // Stays null when there is no owner, no PAT or no linked getter; callers treat these cases
  // alike.
  void *cat = nullptr;
  if (s->owner && s->owner->pat && l->patGetProperty) l->patGetProperty(s->owner->pat, DVB_PAT_PROP_CAT, &cat);
  return static_cast<DvbCatManager *>(cat);
}

DvbTSManager *tsOf(SDTService *s) { return s->owner ? DvbSdtManager_getTs(s->owner) : nullptr; }

// Id 62: the name in a language.
const char *nameByLanguage(SDTService *s, const char *language, int op) {
  // Empty names count as missing here, so the search goes on to the next candidate.
  auto nonEmpty = [](const char *t) { return t && t[0]; };
  if (language) {
    // For these operators the main name is taken as the Chinese one, so it goes ahead of the list.
    // The code compared depends on the operator: "chi" for 2 and 3, "zho" for 58.
    if (((op == 2 || op == 3) && strcasecmp(language, "chi") == 0) || (op == 58 && strcasecmp(language, "zho") == 0))
      if (nonEmpty(s->serviceName)) return s->serviceName;
    for (int32_t i = 0; i < s->numNames; ++i)
      if (strcasecmp(s->names[i].language, language) == 0 && nonEmpty(s->names[i].serviceName))
        return s->names[i].serviceName;
  }
  // Without a match, operators other than 3 get the main name as it is, which may be null or
  // empty.
  if (op != 3) return s->serviceName;
  if (nonEmpty(s->serviceName)) return s->serviceName;
  // Operator 3 falls back through the list: Chinese, then English, then the first other language.
  // With an empty main name, entries "fra" and "eng" and a request for "deu", the result is the
  // "eng" name. With no usable entry it is null.
  const char *chi = nullptr, *eng = nullptr, *any = nullptr;
  for (int32_t i = 0; i < s->numNames; ++i) {
    const SDTServiceName &n = s->names[i];
    if (!nonEmpty(n.serviceName)) continue;
    // A later "chi" or "eng" entry replaces an earlier one, while the any slot keeps the first it
    // gets.
    if (strcasecmp(n.language, "chi") == 0) chi = n.serviceName;
    else if (strcasecmp(n.language, "eng") == 0) eng = n.serviceName;
    else if (!any) any = n.serviceName;
  }
  return chi ? chi : (eng ? eng : any);
}

void logChannel(SDTService *s, const char *way) {
  DVBC_LOG("%sSDT_channelnumber(%s) s=0x%x tsid:0x%x, serid:0x%x, sername:%s, chno:%d\n", kTag, way,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)), s->transportStreamId, s->serviceId,
           s->serviceName ? s->serviceName : "", s->channelNumber);
}

void *batOf(SDTService *s) {
  DvbSiManager *si = siOf(s);
  return si ? si->batManager : nullptr;
}

// Answers the ids that are neither forwarded by the table nor stream items. Text and table
// pointers refer to the record's own memory, not to copies, so a name obtained here does not
// outlive the next successful set of that name.
int getOther(SDTService *s, int id, void *value) {
  const DvbTableLinks *l = dvb_tableLinks();
  const int op = operatorOf(s);
  switch (id) {
    case 1:
      if (s->serviceName) DVBC_LOG("[DVBCORE][SDTService_getProperty] service_name = %s\n", s->serviceName);
      else DVBC_LOG("[DVBCORE][SDTService_getProperty] service_name = %s\n", "service_name is NULL");
      putPtr(value, s->serviceName);
      return 0;
    case 2: putPtr(value, s->providerName); return 0;
    case 3: put<int32_t>(value, s->serviceType); return 0;
    case 4: put<int32_t>(value, s->originalServiceType); return 0;
    case 5:
      if (op == 27 || op == 32 || op == 58) {
        // The bouquet id comes in through the buffer that receives the channel number, so it is
        // read first. 0xFFFF is the answer when there is no BAT to ask.
        const auto bouquet = in<uint16_t>(value);
        void *bat = batOf(s);
        uint16_t channel = 0xFFFF;
        if (bat && l->batGetChannelNumber)
          channel = l->batGetChannelNumber(bat, bouquet, s->originalNetworkId, s->transportStreamId, s->serviceId);
        put<uint16_t>(value, channel);
      } else {
        put<uint16_t>(value, s->channelNumber);
      }
      logChannel(s, "get");
      return 0;
    case 6: {
      // Three 16-bit words, six bytes in all, in the same order that the setter for id 6 reads
      // them.
      const uint16_t ids[3] = {s->originalNetworkId, s->transportStreamId, s->serviceId};
      std::memcpy(value, ids, sizeof ids);
      return 0;
    }
    case 7: {
      DvbPmtManager *pmt = lookUpPmt(s);
      uint8_t tag = 0;
      // The PMT's tag refreshes the stored one; without a PMT or a tag the last stored value is
      // answered, and the call still succeeds. The answer is 16 bits wide although the setter
      // reads a single byte.
      if (pmt && DvbPmtManager_getCarouselComponentTag(pmt, &tag)) s->componentTag = tag;
      put<uint16_t>(value, s->componentTag);
      return 0;
    }
    case 21:
      // 0 means the PID is not known yet. A non-zero answer is kept in the record and the PMT is
      // not asked again; a 0 answer leads to another query next time.
      if (s->aitPid == 0) {
        DvbPmtManager *pmt = pmtForGet(s, id);
        if (!pmt) return -1;
        uint16_t pid = 0;
        pmtGet(pmt, 11, &pid);
        s->aitPid = pid;
      }
      put<uint16_t>(value, s->aitPid);
      return 0;
    case 22: {
      DvbPmtManager *pmt = pmtForGet(s, id);
      if (!pmt) return -1;
      // Preloaded with the stored PID, so a PMT that writes nothing leaves the record unchanged
      // and logs no difference.
      uint16_t pid = s->pmtPid;
      pmtGet(pmt, 12, &pid);
      if (pid != s->pmtPid) {
        DVBC_LOG("[DVBCORE][SDTService_getProperty]pmt_pid = %d,service->pmtPID = %d", pid, s->pmtPid);
        s->pmtPid = pid;
      }
      put<uint16_t>(value, s->pmtPid);
      return 0;
    }
    case 25:
    case 26: {
      DvbCatManager *cat = catOf(s);
      auto *array = static_cast<uint16_t *>(value);
      // Having no CAT is not an error: the first word becomes 0 and the call returns 0.
      if (!cat) array[0] = 0;
      else if (id == 25) DvbCatManager_getEmmPids(cat, array);
      else DvbCatManager_getCaSystemIds(cat, array);
      return 0;
    }
    case 33: {
      const int32_t v[3] = {s->serviceType, s->dataBroadcastId, static_cast<int32_t>(s->transactionId)};
      std::memcpy(value, v, sizeof v);
      return 0;
    }
    case 34:
      // Once set, this flag answers the id by itself, so the PMT is needed only until the first
      // PID is seen.
      if (!(s->stateFlags & SDT_SERVICE_HAS_AV)) {
        DvbPmtManager *pmt = pmtForGet(s, id);
        if (!pmt) return -1;
        for (int pmtId : {3, 4}) {
          // Word 0 goes in as 32, the entries that fit behind it, and is read back as the count.
          // The list is built anew for each pass so that the first answer cannot be mistaken for
          // the second.
          uint16_t list[33] = {32};
          pmtGet(pmt, pmtId, list);
          // Testing list[1] as well matters when the PMT writes nothing: list[0] is then still 32,
          // but the first entry is 0 and the flag stays clear.
          if (list[0] > 0 && list[1] != 0) s->stateFlags |= SDT_SERVICE_HAS_AV;
        }
      }
      put<uint16_t>(value, (s->stateFlags & SDT_SERVICE_HAS_AV) ? 1 : 0);
      return 0;
    case 35: {
      DvbPmtManager *pmt = pmtForGet(s, id);
      if (!pmt) return -1;
      put<int32_t>(value, DvbPmtManager_isScrambled(pmt));
      return 0;
    }
    case 36: put<int32_t>(value, (s->broadcastFlags & SDT_SERVICE_EIT_PF) ? 1 : 0); return 0;
    case 37: put<int32_t>(value, (s->broadcastFlags & SDT_SERVICE_EIT_SCHEDULE) ? 1 : 0); return 0;
    case 38: put<int32_t>(value, static_cast<int32_t>((s->stateFlags >> SDT_SERVICE_RUNNING_SHIFT) & 7)); return 0;
    case 39: {
      // The buffer brings the slot index and receives the pointer. For a bad index or an empty
      // slot it is left untouched, still holding the index, and the result is 0 all the same.
      const auto index = in<int32_t>(value);
      if (index >= 0 && index < s->numApps && index < s->appsCapacity && s->apps[index]) putPtr(value, s->apps[index]);
      return 0;
    }
    case 40: {
      // Word 0 is the number of ids wanted on entry and the number delivered on return, with the
      // ids from word 1 on. The buffer therefore needs wanted + 1 words. With wanted 4 and six
      // stored ids, the answer is 4 followed by the first four.
      const auto wanted = in<uint16_t>(value);
      auto *out = static_cast<uint16_t *>(value);
      int n = 0;
      // Ids stored in the record take precedence; the BAT is asked only when the record has none.
      if (s->numBouquetIds > 0) {
        for (; n < s->numBouquetIds && n < wanted; ++n) out[1 + n] = s->bouquetIds[n];
      } else {
        void *bat = batOf(s);
        if (bat && l->batBouquetsOfService && wanted > 0) {
          uint16_t found[SDT_SERVICE_MAX_BOUQUETS];
          n = l->batBouquetsOfService(bat, s->originalNetworkId, s->transportStreamId, s->serviceId, found,
                                      wanted < SDT_SERVICE_MAX_BOUQUETS ? wanted : SDT_SERVICE_MAX_BOUQUETS);
          // Must come before the copy, because a negative count cast to size_t would become a huge
          // length.
          if (n < 0) n = 0;
          std::memcpy(out + 1, found, sizeof(uint16_t) * static_cast<size_t>(n));
        }
      }
      out[0] = static_cast<uint16_t>(n);
      return 0;
    }
    case 41: put<int32_t>(value, (s->stateFlags >> 8) & 1); return 0;
    case 42: put<int32_t>(value, s->numNvodRefs); return 0;
    case 43: putPtr(value, s->nvodRefs); return 0;
    case 46:
    case 47:
    case 48: {
      DvbTSManager *ts = tsOf(s);
      uint32_t v = 0;
      // Maps ids 46, 47 and 48 to delivery system properties 3, 4 and 5. Without a TS the answer
      // stays 0.
      if (ts) DeliverySystem_getProperty(DvbTSManager_getDeliverySystem(ts), id - 43, &v);
      put<uint32_t>(value, v);
      return 0;
    }
    case 49: {
      DvbSiManager *si = siOf(s);
      // This get has a side effect: it attaches the applications to the service and replaces
      // numApps with the returned count. Without a DSM-CC manager the stored count is answered.
      if (si && si->dsmccManager && l->dsmccAttachAppsToService)
        s->numApps = l->dsmccAttachAppsToService(si->dsmccManager, s);
      put<int32_t>(value, s->numApps);
      return 0;
    }
    case 50: putPtr(value, s->language); return 0;
    case 51: putPtr(value, tsOf(s)); return 0;
    case 52: put<int32_t>(value, s->numNames); return 0;
    case 53: {
      // At most SDT_SERVICE_MAX_NAME_LANGUAGES codes, written from the start of the buffer.
      auto *out = static_cast<char *>(value);
      // Codes are joined without separators: "eng" and "chi" give "engchi" plus the terminator,
      // seven bytes. The buffer needs three bytes per language up to the limit, and one more.
      size_t at = 0;
      for (int32_t i = 0; i < s->numNames && i < SDT_SERVICE_MAX_NAME_LANGUAGES; ++i) {
        const char *code = s->names[i].language;
        const size_t n = strnlen(code, 3);
        std::memcpy(out + at, code, n);
        at += n;
      }
      out[at] = '\0';
      return 0;
    }
    case 57: put<int32_t>(value, (s->stateFlags & SDT_SERVICE_HIDDEN) ? 1 : 0); return 0;
    // The buffer holds a pointer to the language code on entry and a pointer to the name on
    // return; a null language goes straight to the fallback.
    case 62: putPtr(value, nameByLanguage(s, in<const char *>(value), op)); return 0;
    case 63:
    case 64: {
      const auto index = in<int32_t>(value);
      // An index outside the list gives a null pointer rather than an error.
      const char *t = nullptr;
      if (index >= 0 && index < s->numNames) t = id == 63 ? s->names[index].serviceName : s->names[index].language;
      putPtr(value, t);
      return 0;
    }
    case 66:
      // The source depends on the operator: the PMT for the first group, the record for the
      // second, 0 for the rest. Only the first group can fail for lack of a PMT.
      if (op == 1 || op == 31 || op == 56) {
        DvbPmtManager *pmt = pmtForGet(s, id);
        if (!pmt) return -1;
        uint8_t mode = 0;
        pmtGet(pmt, 35, &mode);
        put<uint8_t>(value, mode);
      } else if (op == 2 || op == 3 || op == 12 || op == 23 || op == 25 || op == 26 || op == 30 || op == 37 ||
                 op == 42 || op == 59) {
        put<uint8_t>(value, s->soundChannel);
      } else {
        put<uint8_t>(value, 0);
      }
      return 0;
    case 67: put<int32_t>(value, s->audioLevel); return 0;
    case 68:
      put<uint8_t>(value, op == 10 || op == 23 || op == 24 || op == 27 || op == 30 ? s->volume : 0);
      return 0;
    case 75: {
      DvbPmtManager *pmt = pmtForGet(s, id);
      if (!pmt) return -1;
      putPtr(value, pmt);
      return 0;
    }
    case 86:
      if (op == 27) {
        // Read before the next line clears the buffer. The 0 written there remains the answer when
        // no BAT can be asked.
        const auto bouquet = in<uint16_t>(value);
        put<uint32_t>(value, 0);
        void *bat = batOf(s);
        if (bat && l->batGetChannelOrder)
          put<uint32_t>(value,
                        l->batGetChannelOrder(bat, bouquet, s->originalNetworkId, s->transportStreamId, s->serviceId));
      } else {
        put<int32_t>(value, s->operatorValue);
      }
      return 0;
    case 87: put<int32_t>(value, (s->featureFlags & SDT_SERVICE_HD) ? 1 : 0); return 0;
    case 91: put<int32_t>(value, (s->stateFlags & SDT_SERVICE_ACTUAL) ? 1 : 0); return 0;
    case 92: put<uint16_t>(value, s->contentType); return 0;
    case 93: put<int32_t>(value, (s->featureFlags & SDT_SERVICE_TIMESHIFT) ? 1 : 0); return 0;
    case 94: put<uint16_t>(value, s->extraValue); return 0;
    case 95:
      // Capped by the same limit as id 96, so this count matches the number of ids that get
      // copies.
      put<int32_t>(value, s->numExtraIds < SDT_SERVICE_MAX_EXTRA_IDS ? s->numExtraIds : SDT_SERVICE_MAX_EXTRA_IDS);
      return 0;
    case 96:
      // With no ids the buffer is left untouched, so ask id 95 first.
      if (s->numExtraIds > 0 && s->extraIds) {
        const int32_t n = s->numExtraIds < SDT_SERVICE_MAX_EXTRA_IDS ? s->numExtraIds : SDT_SERVICE_MAX_EXTRA_IDS;
        std::memcpy(value, s->extraIds, sizeof(uint16_t) * static_cast<size_t>(n));
      }
      return 0;
    case 97: put<uint32_t>(value, s->iTvChannelCode); return 0;
    case 98: put<int32_t>(value, (s->broadcastFlags & SDT_SERVICE_SUBSCRIBED_ONLY) ? 1 : 0); return 0;
    case 99: put<int32_t>(value, (s->broadcastFlags & SDT_SERVICE_FORCE_HIDDEN) ? 1 : 0); return 0;
    case 100: put<int32_t>(value, (s->broadcastFlags & SDT_SERVICE_OPERATOR_FLAG) ? 1 : 0); return 0;
    case 104: put<uint16_t>(value, s->miniEpgModeId); return 0;
    case 105: put<uint16_t>(value, s->typeId); return 0;
    case 106: put<uint16_t>(value, s->adsGroupNumber); return 0;
    case 107:
      DVBC_LOG("[DVBCORE][SDT][DvbSdtManager_getProperty] get num_NO_true_service = %d\n", s->notTrueService);
      put<int32_t>(value, s->notTrueService);
      return 0;
    case 108: put<int32_t>(value, static_cast<int32_t>(s->optionFlags & 1u)); return 0;
    case 109:
      DVBC_LOG("[DVBCORE][SDT][DvbSdtManager_getProperty] codingStandard %d\n", s->codingStandard);
      put<int32_t>(value, s->codingStandard);
      return 0;
    case 110: put<uint8_t>(value, s->threeDCodingType); return 0;
    case 111: put<uint8_t>(value, s->threeDMode); return 0;
    case 112: put<uint8_t>(value, s->threeDFrameRate); return 0;
    case 113: put<int32_t>(value, s->operatorValueA); return 0;
    case 114: put<int32_t>(value, s->operatorValueB); return 0;
    default: return 0;  // not answered
  }
}

// Replaces an owned string with a copy of the text at the given address. A null address changes
// nothing and returns 0, so a text cannot be removed this way.
int setText(char *&field, uintptr_t value) {
  if (!value) return 0;
  // Copying before freeing keeps the old text when memory runs out, and also works if the caller
  // passes the field's own current string.
  char *copy = DVBC_STRDUP(reinterpret_cast<const char *>(value));
  if (!copy) return -1;
  DVBC_FREE(field);
  field = copy;
  return 0;
}

void setBit(uint32_t &word, uint32_t bit, bool on) {
  if (on) word |= bit;
  else word &= ~bit;
}

}  // namespace

// Returns 0 on success, but also for a null service or an id it does not answer. -1 means no
// buffer or no PMT, -2 an owner that could not be found, -3 a handle that failed the validity
// check. The buffer is argument and answer at once for several ids.
extern "C" int SDTService_getProperty(SDTService *service, int id, void *value) {
  if (!service) return 0;
  if (checkMagic() && !SDTService_isValid(service)) {
    DVBC_BREAKPOINT("%s[SDTService_getProperty] try to use a invalid service handle!!!\n", kTag);
    return -3;
  }
  if (!value) return -1;
  // The owner lookup stands first so that it runs for every id. Only ids 25, 26 and 40 fail
  // without an owner, and only if both network ids are set; otherwise the call goes on and those
  // ids give what they can.
  if (!resolveOwner(service) && (id == 25 || id == 26 || id == 40) && service->originalNetworkId != 0xFFFF &&
      service->transportStreamId != 0xFFFF)
    return -2;
  // Ids outside the range succeed with the buffer unchanged.
  if (id < 1 || id > 114) return 0;
  if (const PmtRow *row = pmtRow(id); row && row->getId) {
    DvbPmtManager *pmt = pmtForGet(service, id);
    if (!pmt) return -1;
    return pmtGet(pmt, row->getId, value);
  }
  if (const int item = streamItem(id)) {
    DvbPmtManager *pmt = pmtForGet(service, id);
    if (!pmt) return -1;
    // PMT property 28 takes the stream index and hands back the record pointer in the same memory,
    // so index is written before the call and record read after it.
    union {
      int32_t index;
      void *record;
    } slot{};
    // Has to be read before the buffer is cleared below. If the index has no stream, the caller
    // gets that cleared value and a result of 0.
    slot.index = in<int32_t>(value);
    pmtGet(pmt, 28, &slot);
    void *stream = slot.record;
    // Items 6 and 7 are addresses (pointer-sized); the others 32-bit integers.
    std::memset(value, 0, item == 6 || item == 7 ? sizeof(uintptr_t) : sizeof(int32_t));
    if (stream) DvbPmtStream_getProperty(static_cast<const DvbPmtStream *>(stream), item, value);
    return 0;
  }
  return getOther(service, id, value);
}

// Depending on the id, value is a plain number or an address cast to an integer. extra matters for
// two ids: the slot index for 39, and add or clear for 40. Unlike the getter, a null service gives
// -2 and an unknown id -1.
extern "C" int SDTService_setProperty(SDTService *service, int id, uintptr_t value, uintptr_t extra) {
  if (!service) {
    DVBC_BREAKPOINT("%s[SDTService_setProperty] service handle is NULL?\n", kTag);
    return -2;
  }
  if (checkMagic() && !SDTService_isValid(service)) {
    DVBC_BREAKPOINT("%s[SDTService_setProperty] try to use a invalid service handle!!!\n", kTag);
    return -3;
  }
  // Id 40 is not listed here, unlike in the getter, because setting it touches nothing but the
  // record.
  if (!resolveOwner(service) && (id == 25 || id == 26) && service->originalNetworkId != 0xFFFF &&
      service->transportStreamId != 0xFFFF)
    return -2;
  if (const PmtRow *row = pmtRow(id); row && row->setId) {
    // Uses the plain lookup so that the message can include the value that was not set.
    DvbPmtManager *pmt = lookUpPmt(service);
    if (!pmt) {
      DVBC_BREAKPOINT("%s[service] could not set property %d since PMT handle is NULL!!! value=0x%x\n", kTag, id,
                      static_cast<unsigned>(value));
      return -1;
    }
    DvbPmtManager_setProperty(pmt, row->setId, value);
    return 0;
  }
  SDTService *s = service;
  switch (id) {
    case 1: return setText(s->serviceName, value);
    case 2: return setText(s->providerName, value);
    // Only the low 8 bits are kept: 0x119 is stored as 0x19.
    case 3: s->serviceType = static_cast<uint8_t>(value); return 0;
    case 4: s->originalServiceType = static_cast<uint8_t>(value); return 0;
    case 5:
      // Stored in the record whatever the operator, but the getter for operators 27, 32 and 58
      // answers from the BAT instead.
      s->channelNumber = static_cast<uint16_t>(value);
      logChannel(s, "set");
      return 0;
    case 6:
      if (value) {
        uint16_t ids[3];
        // Reads six bytes from the caller's address: original network, transport stream and
        // service id. A null address is ignored with result 0.
        std::memcpy(ids, reinterpret_cast<const void *>(value), sizeof ids);
        s->originalNetworkId = ids[0];
        s->transportStreamId = ids[1];
        s->serviceId = ids[2];
      }
      return 0;
    case 7:
      if (value) s->componentTag = *reinterpret_cast<const uint8_t *>(value);
      return 0;
    // Accepted without storing anything; the AIT PID comes from the PMT when it is read.
    case 21: return 0;
    case 25:
    case 26: {
      DvbCatManager *cat = catOf(s);
      const auto *array = reinterpret_cast<const uint16_t *>(value);
      // A missing list or CAT is passed over and still reported as 0.
      if (array && cat) {
        if (id == 25) DvbCatManager_setEmmPids(cat, array);
        else DvbCatManager_setCaSystemIds(cat, array);
      }
      return 0;
    }
    case 39: {
      const auto index = static_cast<int32_t>(extra);
      if (index < 0) return -1;
      // Room grows in steps of four until the index fits: with capacity 4 and index 9 it goes to
      // 8, then 12.
      if (index >= s->appsCapacity) {
        int32_t capacity = s->appsCapacity;
        while (capacity <= index) capacity += 4;
        // Kept in a separate pointer, because a failed realloc leaves the old block valid and the
        // record must go on pointing to it.
        auto **grown = static_cast<void **>(DVBC_REALLOC(s->apps, sizeof(void *) * static_cast<size_t>(capacity)));
        if (!grown) {
          DVBC_LOG("%s[SDTService_setProperty]realloc failed !!!\n", kTag);
          return -1;
        }
        // New slots must be null: both the count below and the getter take a null slot as empty.
        std::memset(grown + s->appsCapacity, 0, sizeof(void *) * static_cast<size_t>(capacity - s->appsCapacity));
        s->apps = grown;
        s->appsCapacity = capacity;
      }
      // Filling an empty slot raises the count; replacing the pointer in a used one does not.
      if (!s->apps[index]) ++s->numApps;
      s->apps[index] = reinterpret_cast<void *>(value);
      return 0;
    }
    case 40: {
      // An extra of 0 empties the list but keeps its memory for reuse. The getter then turns to
      // the BAT until an id is added again.
      if (!extra) {
        s->numBouquetIds = 0;
        return 0;
      }
      const auto bouquet = static_cast<uint16_t>(value);
      // A bouquet already in the list is not added twice, and the call counts as successful.
      for (int i = 0; i < s->numBouquetIds; ++i)
        if (s->bouquetIds[i] == bouquet) return 0;
      // A full list ignores further ids and still returns 0, which also bounds the growth below.
      if (s->numBouquetIds >= SDT_SERVICE_MAX_BOUQUETS) return 0;
      if (s->numBouquetIds >= s->bouquetCapacity) {
        const uint16_t capacity = static_cast<uint16_t>(s->bouquetCapacity + 4);
        auto *grown = static_cast<uint16_t *>(DVBC_REALLOC(s->bouquetIds, sizeof(uint16_t) * capacity));
        if (!grown) {
          DVBC_LOG("%s[SDTService_setProperty]realloc failed !!!\n", kTag);
          return -1;
        }
        s->bouquetIds = grown;
        s->bouquetCapacity = capacity;
      }
      s->bouquetIds[s->numBouquetIds++] = bouquet;
      DVBC_LOG("[SDT] SERVICE_PROP_BOUQUET_ID  service(0x%x) %x.%x.%x  set BouquetId 0x%x total bouquetIds=%d \n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)), s->originalNetworkId, s->transportStreamId,
               s->serviceId, bouquet, s->numBouquetIds);
      return 0;
    }
    case 57: setBit(s->stateFlags, SDT_SERVICE_HIDDEN, value != 0); return 0;
    case 66: s->soundChannel = static_cast<uint8_t>(value); return 0;
    case 67: s->audioLevel = static_cast<int32_t>(value); return 0;
    case 68: s->volume = static_cast<uint8_t>(value); return 0;
    // Stores the pointer as given, and later lookups use it without asking the PAT. 0 drops it.
    case 75: s->pmt = reinterpret_cast<DvbPmtManager *>(value); return 0;
    case 93: setBit(s->featureFlags, SDT_SERVICE_TIMESHIFT, value != 0); return 0;
    // Only bit 0 decides, so a value of 2 clears the flag, whereas ids 57 and 93 take any non-zero
    // value as on.
    case 100: setBit(s->broadcastFlags, SDT_SERVICE_OPERATOR_FLAG, (value & 1u) != 0); return 0;
    // Cut to 16 bits here, though the getter answers this id and the next as 32-bit integers.
    case 113: s->operatorValueA = static_cast<uint16_t>(value); return 0;
    case 114: s->operatorValueB = static_cast<uint16_t>(value); return 0;
    // Also reached by table ids without a setter, such as 11, whether or not there is a PMT.
    default: return -1;
  }
}
