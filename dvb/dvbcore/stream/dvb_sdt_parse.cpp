// SDT sections into service records (see dvb_sdt.h): the section checks, the decision of the
// TS ids while a search runs, the section bookkeeping of the SDT actual (repeated sections,
// new versions, completeness) and the service loop. Nothing is read past
// min(3 + section_length, bytes delivered); the service loop ends at the CRC_32, and an entry
// whose descriptor loop runs past it ends the loop (records already built stay).
#include <cstring>

#include "configure.h"
#include "dvb_sdt.h"
#include "dvb_si.h"
#include "dvb_si_values.h"
#include "dvb_table_links.h"
#include "dvb_tables_host.h"
#include "dvb_text.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "dvbsi_parts.h"
#include "sdk_print.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr int kHeader = 11;  // through reserved_future_use after original_network_id
constexpr int kCrc = 4;

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

struct Header {
  uint8_t tableId;
  uint16_t tsid, onid;
  uint8_t version, sectionNumber, lastSectionNumber;
  int loopEnd;  // offset of the CRC_32
  uint32_t crc;
};

// Checks and reads the fixed part: false for a section that must be rejected.
bool readHeader(const uint8_t *s, int length, Header &h) {
  if (!s || length < kHeader + kCrc) return false;
  h.tableId = s[0];
  if (h.tableId != 0x42 && h.tableId != 0x46) return false;
  const int total = ((s[1] & 0x0F) << 8 | s[2]) + 3;
  if (total < kHeader + kCrc || total > length) return false;  // CRC_32 not among the delivered bytes
  h.tsid = be16(s + 3);
  h.version = (s[5] >> 1) & 0x1F;
  h.sectionNumber = s[6];
  h.lastSectionNumber = s[7];
  h.onid = be16(s + 8);
  h.loopEnd = total - kCrc;
  h.crc = be32(s + h.loopEnd);
  return true;
}

uint16_t patTsId(DvbSdtManager *me) {
  const DvbTableLinks *l = dvb_tableLinks();
  if (me->pat && l->patGetTsId) return l->patGetTsId(me->pat);
  return me->transportStreamId;
}

uint32_t tsFrequency(DvbSdtManager *me) {
  const DvbTableLinks *l = dvb_tableLinks();
  if (me->pat && l->patGetFrequency) return l->patGetFrequency(me->pat);
  return DvbTSManager_getFrequency(DvbSdtManager_getTs(me));
}

void giveOnId(DvbSdtManager *me, DvbTSManager *ts, uint16_t onid) {
  const DvbTableLinks *l = dvb_tableLinks();
  if (me->pat && l->patSetOriginalNetworkId) l->patSetOriginalNetworkId(me->pat, onid);
  DvbSdtManager_setOnId(me, onid);
  if (ts) DvbTSManager_setIds(ts, onid, 0xFFFF);
}

void giveTsId(DvbSdtManager *me, DvbTSManager *ts, uint16_t tsid, bool toPat) {
  const DvbTableLinks *l = dvb_tableLinks();
  if (toPat && me->pat && l->patSetTsId) l->patSetTsId(me->pat, tsid);
  DvbSdtManager_setTsId(me, tsid);
  if (ts) DvbTSManager_setIds(ts, 0xFFFF, tsid);
}

// The ids of an SDT actual section while a search decides them. `dropActual` is set when the
// section's services must not count as this TS's (operator code 3); false return: discard.
bool decideIds(DvbSdtManager *me, const Header &h, int op, int32_t alt, bool plain, uint16_t &onid, uint16_t &tsid,
               bool &dropActual) {
  DvbTSManager *ts = DvbSdtManager_getTs(me);
  const int32_t onCriterion = DvbTSManager_getONIdCriterion(ts);
  const int32_t tsCriterion = DvbTSManager_getTSIdCriterion(ts);
  const int32_t nitMode = dvbsi_configItem(me->si, 9);
  const bool nitReady = dvbtables_intProperty(me->si, 513) != 0;
  onid = h.onid;
  tsid = h.tsid;
  DVBC_LOG("%s[SDT_proc] SDT:original_network_id is 0x%x!!!\n", kTag, h.onid);

  if (onCriterion == 1 && !plain) {
    DVBC_LOG("%s[SDT_proc] ONID is decided by Actual SDT!!!!\n", kTag);
    giveOnId(me, ts, onid);
  } else if (onCriterion == 2 && op == 3 && !plain) {
    if (me->originalNetworkId != h.onid && me->originalNetworkId != DVB_PLACEHOLDER_ONID && alt == 0) dropActual = true;
    if (me->originalNetworkId == DVB_PLACEHOLDER_ONID) me->originalNetworkId = h.onid;
    if (!dropActual) onid = me->originalNetworkId;
  } else if (onCriterion == 2) {
    if (nitMode == 1) {
      onid = me->originalNetworkId;
      DVBC_LOG("%s[SDT_proc] search_mode:physics,NIT: original_network_id is 0x%x!!!\n", kTag, onid);
    } else if (nitMode == 2 && nitReady) {
      onid = me->originalNetworkId;
      DVBC_LOG("%s[SDT_proc] search_mode:logic,NIT: original_network_id is 0x%x!!!\n", kTag, onid);
    }
    if (!plain && (op == 9 || op == 38) && (nitMode == 2 || nitMode == 3)) {
      uint16_t back = h.onid;
      const DvbTableLinks *l = dvb_tableLinks();
      void *nit = me->si ? me->si->nitManager : nullptr;
      if (!(nit && l->nitBackDeliveryOnid && l->nitBackDeliveryOnid(nit, tsFrequency(me), &back))) back = h.onid;
      onid = back;
    }
    me->originalNetworkId = onid;
    DVBC_LOG("%s[SDT_proc] ONID id decided by Actual NIT!!!!\n", kTag);
    giveOnId(me, ts, onid);
  }

  if (tsCriterion == 2) {
    DVBC_LOG("%s[SDT_proc] The TSID of PAT is wrong!!!! TSID id decided by Actual SDT!!!!\n", kTag);
    giveTsId(me, ts, tsid, true);
  } else if (tsCriterion == 3 && op == 3 && !plain) {
    if (me->transportStreamId != h.tsid && me->transportStreamId != DVB_PLACEHOLDER_TSID && alt == 0) {
      DVBC_LOG("%s[SDT_proc] The TSID of is wrong!!!! 0x%x -> 0x%x  discard it.....\n", kTag, me->transportStreamId,
               h.tsid);
      return false;
    }
    if (me->transportStreamId == DVB_PLACEHOLDER_TSID) me->transportStreamId = h.tsid;
    tsid = me->transportStreamId;
  } else if (tsCriterion == 3) {
    if (nitMode == 1) {
      tsid = me->transportStreamId;
    } else if (nitMode == 2) {
      tsid = nitReady ? me->transportStreamId : patTsId(me);
    }
    giveTsId(me, ts, tsid, false);
  } else {
    tsid = patTsId(me);
    if (tsid == 0xFFFF) tsid = h.tsid;  // no PAT yet: the section's own id
    giveTsId(me, ts, tsid, false);
  }
  return true;
}

void freeArrays(SdtSecInfo *info) {
  if (info->crcs != info->inlineCrcs) DVBC_FREE(info->crcs);
  if (info->versions != info->inlineVersions) DVBC_FREE(info->versions);
  info->crcs = nullptr;
  info->versions = nullptr;
  info->flags &= ~(SDT_SECINFO_ARRAYS | SDT_SECINFO_COMPLETE);
}

// Arrays for last_section_number + 1 sections (inline below 4 unless `alwaysAllocate`).
bool setUpArrays(SdtSecInfo *info, uint8_t last, bool alwaysAllocate) {
  info->lastSectionNumber = last;
  if (last < 4 && !alwaysAllocate) {
    std::memset(info->inlineCrcs, 0, sizeof info->inlineCrcs);
    std::memset(info->inlineVersions, 0, sizeof info->inlineVersions);
    info->crcs = info->inlineCrcs;
    info->versions = info->inlineVersions;
  } else {
    const size_t n = static_cast<size_t>(last) + 1;
    info->crcs = static_cast<uint32_t *>(DVBC_CALLOC(n, sizeof(uint32_t)));
    info->versions = static_cast<uint8_t *>(DVBC_CALLOC(n, 1));
    if (!info->crcs || !info->versions) {
      DVBC_FREE(info->crcs);
      DVBC_FREE(info->versions);
      info->crcs = nullptr;
      info->versions = nullptr;
      return false;
    }
  }
  info->flags |= SDT_SECINFO_ARRAYS;
  return true;
}

bool allSections(const SdtSecInfo *info) {
  if (!(info->flags & SDT_SECINFO_ARRAYS)) return false;
  for (int i = 0; i <= info->lastSectionNumber; ++i)
    if (info->crcs[i] == 0) return false;
  return true;
}

// A section_number beyond the arrays: a new table version when its version differs from
// what is held, else a broken section.
bool beyondArrays(const SdtSecInfo *info, const Header &h) {
  return (info->flags & SDT_SECINFO_ARRAYS) && h.sectionNumber > info->lastSectionNumber;
}

bool heldVersionDiffers(const SdtSecInfo *info, const Header &h) {
  for (int i = 0; i <= info->lastSectionNumber; ++i)
    if (info->crcs[i] != 0 && info->versions[i] != h.version) return true;
  return false;
}

// Operator 32's filler names: full-width blanks (GBK 0xA1 0xA1) and 0xA1 0xF5 marks, as
// they read once converted.
bool isFiller(const char *name) {
  static char blank[8], mark[8];
  if (!blank[0]) {
    const unsigned char a[] = {0xA1, 0xA1}, b[] = {0xA1, 0xF5};
    dvb_convertDvbString(blank, a, 2, sizeof blank);
    dvb_convertDvbString(mark, b, 2, sizeof mark);
  }
  const size_t nb = std::strlen(blank), nm = std::strlen(mark);
  bool any = false;
  while (*name) {
    if (nb && std::strncmp(name, blank, nb) == 0) {
      name += nb;
    } else if (nm && std::strncmp(name, mark, nm) == 0) {
      name += nm;
    } else {
      return false;
    }
    any = true;
  }
  return any;
}

void trimOperator32(SDTService *s) {
  char *name = s->serviceName;
  if (name) {
    size_t start = 0, end = std::strlen(name);
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (start < end && space(name[start])) ++start;
    while (end > start && space(name[end - 1])) --end;
    std::memmove(name, name + start, end - start);
    name[end - start] = '\0';
    if (name[0] != '\0' && !isFiller(name)) return;
  }
  DVBC_FREE(s->serviceName);
  s->serviceName = DVBC_STRDUP(SDT_NO_NAME_TEXT);
}

void operator38(DvbSdtManager *me, SDTService *s) {
  static const struct {
    uint16_t sid, channel;
  } kRows[] = {{3, 1}, {4, 2}, {5, 8}, {6, 9}, {7, 10}};
  if (s->serviceId == 2) {
    s->channelNumber = 300;
    s->serviceType = 2;
    return;
  }
  for (const auto &r : kRows)
    if (r.sid == s->serviceId) {
      s->channelNumber = r.channel;
      const DvbTableLinks *l = dvb_tableLinks();
      void *bat = me->si ? me->si->batManager : nullptr;
      if (bat && l->batAddService)
        l->batAddService(bat, 1001, s->originalNetworkId, s->transportStreamId, s->serviceId);
    }
}

uint16_t bootServiceId(DvbSiManager *si) {
  uint16_t ids[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  const DvbSiPartsNeighbour *p = dvbsi_parts();
  if (p->appMgrIoctrl) p->appMgrIoctrl(22, reinterpret_cast<uintptr_t>(ids));
  (void)si;
  return ids[2];
}

// The service loop between byte 11 and the CRC_32.
void parseServices(DvbSdtManager *me, const uint8_t *s, const Header &h, uint16_t onid, uint16_t tsid, bool actual,
                   bool dropActual, int op, bool plain) {
  const bool hiddenSearch = !plain && dvbtables_intProperty(me->si, 548) == 3;
  const uint16_t boot = hiddenSearch ? bootServiceId(me->si) : 0;
  int at = kHeader;
  while (at + 5 <= h.loopEnd) {
    const uint8_t *e = s + at;
    const uint16_t sid = be16(e);
    const int loopLength = (e[3] & 0x0F) << 8 | e[4];
    if (at + 5 + loopLength > h.loopEnd) {
      DVBC_LOG("%s[SDT] service 0x%x: descriptor loop runs past the section, loop ended\n", kTag, sid);
      break;
    }
    at += 5 + loopLength;
    if (hiddenSearch && boot != 0 && sid != boot) continue;
    SDTService *rec = actual ? DvbSdtManager_obtainService(me, onid, tsid, sid, dropActual ? 0 : 1)
                             : DvbSdtManager_obtainOtherService(me, onid, tsid, sid);
    if (!rec) continue;
    if (dropActual && (rec->stateFlags & SDT_SERVICE_ACTUAL)) DvbSdtManager_setServiceActual(me, rec, 0);
    rec->broadcastFlags = (rec->broadcastFlags & ~(SDT_SERVICE_EIT_SCHEDULE | SDT_SERVICE_EIT_PF)) |
                          ((e[2] & 2) ? uint32_t{SDT_SERVICE_EIT_SCHEDULE} : 0u) | ((e[2] & 1) ? uint32_t{SDT_SERVICE_EIT_PF} : 0u);
    rec->stateFlags = (rec->stateFlags & ~(7u << SDT_SERVICE_RUNNING_SHIFT | SDT_SERVICE_FREE_CA)) |
                      static_cast<uint32_t>(e[3] >> 5) << SDT_SERVICE_RUNNING_SHIFT |
                      ((e[3] & 0x10) ? uint32_t{SDT_SERVICE_FREE_CA} : 0u);
    SDTService_parseDesc(rec, e + 5, loopLength);
    if (!plain) {
      if (op == 32) trimOperator32(rec);
      if (op == 38) operator38(me, rec);
    }
    // Described by the SDT now: no longer a made-up record.
    rec->stateFlags &= ~(SDT_SERVICE_UNDESCRIBED | SDT_SERVICE_MADE_UP);
    if (!plain && op == 7) rec->channelNumber = static_cast<uint16_t>(sid % 1000);
    if (!plain && op == 11) rec->channelNumber = sid;
  }
}

int parseCommon(DvbSdtManager *me, const uint8_t *section, int length, bool plain) {
  Header h{};
  if (!me || !readHeader(section, length, h)) return -1;
  if (h.crc == 0) {
    DVBC_LOG("%s[SDT] section with a CRC_32 of 0 discarded\n", kTag);
    return -1;
  }
  if (h.sectionNumber > h.lastSectionNumber) {
    DVBC_LOG("%s[SDT] section_number %d above last_section_number %d discarded\n", kTag, h.sectionNumber,
             h.lastSectionNumber);
    return -1;
  }
  const bool actual = h.tableId == 0x42;
  DvbTSManager *ts = DvbSdtManager_getTs(me);
  if (!plain && ts) DvbTSManager_setLocalProp(ts, 22, h.version);
  const int op = dvbtables_operatorCode(me->si);
  const int32_t alt = dvbtables_searchValue(me->si, 18);
  uint16_t onid = h.onid, tsid = h.tsid;
  bool dropActual = false;

  if (actual) {
    SdtSecInfo *existing = nullptr;
    for (int32_t i = 0; i < me->numSecInfos; ++i)
      if (me->secInfos[i]->originalNetworkId == h.onid && me->secInfos[i]->transportStreamId == h.tsid)
        existing = me->secInfos[i];
    if (existing && beyondArrays(existing, h) && !heldVersionDiffers(existing, h)) {
      DVBC_LOG("%s[SDT] section_number %d beyond the %d sections held discarded\n", kTag, h.sectionNumber,
               existing->lastSectionNumber + 1);
      return -1;
    }
    if (!decideIds(me, h, op, alt, plain, onid, tsid, dropActual)) return -1;
    // Bookkeeping is kept per pair of the section's own ids.
    SdtSecInfo *info = DvbSdtManager_obtainSecInfo(me, h.onid, h.tsid);
    if (!info) return -1;
    if (plain) {
      const bool differs = (info->flags & SDT_SECINFO_ARRAYS) &&
                           (beyondArrays(info, h) || (info->crcs[h.sectionNumber] != 0 &&
                                                      (info->crcs[h.sectionNumber] != h.crc ||
                                                       info->versions[h.sectionNumber] != h.version)));
      if (differs) {
        freeArrays(info);
        DvbSdtManager_removeTsServices(me, onid, tsid, 0);
      }
      if (!(info->flags & SDT_SECINFO_ARRAYS) && !setUpArrays(info, h.lastSectionNumber, true)) return -1;
      info->crcs[h.sectionNumber] = h.crc;
      info->versions[h.sectionNumber] = h.version;
      info->flags |= SDT_SECINFO_ACTUAL;
    } else {
      const bool held = (info->flags & SDT_SECINFO_ARRAYS) && !beyondArrays(info, h) && info->crcs[h.sectionNumber] != 0;
      if ((info->flags & SDT_SECINFO_ARRAYS) &&
          (beyondArrays(info, h) ||
           (held && (info->crcs[h.sectionNumber] != h.crc || info->versions[h.sectionNumber] != h.version)))) {
        DVBC_LOG("%s[SDT] 0x%x/0x%x: new SDT version %d\n", kTag, h.onid, h.tsid, h.version);
        freeArrays(info);
        DvbSdtManager_removeTsServices(me, onid, tsid, 0);
      } else if (held) {
        if (!(me->flags & SDT_OTHER_PARSING) && dvbsi_nowMs() > me->actualNextTime + me->actualTimeout / 2)
          DvbSdtManager_checkActualFinished(me);
        return 0;
      }
      if (!(info->flags & SDT_SECINFO_ARRAYS) && !setUpArrays(info, h.lastSectionNumber, false)) return -1;
      info->crcs[h.sectionNumber] = h.crc;
      info->versions[h.sectionNumber] = h.version;
      info->flags |= SDT_SECINFO_ACTUAL;
    }
    parseServices(me, section, h, onid, tsid, true, dropActual, op, plain);
    if (plain) {
      if (allSections(info)) {
        me->flags |= SDT_ACTUAL_COMPLETE;
        me->actualStatus = 1;
      }
    } else if (me->actualStatus == 6 && allSections(info)) {
      info->flags |= SDT_SECINFO_COMPLETE;
      me->flags |= SDT_ACTUAL_COMPLETE;
      me->actualStatus = 7;
      DvbSdtManager_proc(me, 0, 0, 0);
      DvbSdtManager_proc(me, 0, 0, 0);
    }
    return length;
  }
  parseServices(me, section, h, onid, tsid, false, false, op, plain);
  return length;
}

}  // namespace

extern "C" int DvbSdtManager_parse(void *owner, const uint8_t *section, int length) {
  return parseCommon(static_cast<DvbSdtManager *>(owner), section, length, false);
}

extern "C" int DvbSdtManager_parseSection(DvbSdtManager *me, const uint8_t *section, int length) {
  return parseCommon(me, section, length, true);
}

extern "C" int DvbSdtManager_onOtherSections(void *owner, const uint8_t *buffer, int length) {
  auto *me = static_cast<DvbSdtManager *>(owner);
  if (!me) return 0;
  if (!buffer || length <= 0) {
    me->otherStatus |= 1;
    me->flags |= SDT_OTHER_COMPLETE;
    DvbSdtManager_proc(me, 0, 0, 0);
    DvbSdtManager_proc(me, 0, 0, 0);
    return 0;
  }
  DVBC_LOG("%s[SDT] SDT other sub-table of %d bytes\n", kTag, length);
  me->flags |= SDT_OTHER_PARSING;
  int at = 0;
  while (at + 3 <= length) {
    const int size = ((buffer[at + 1] & 0x0F) << 8 | buffer[at + 2]) + 3;
    if (at + size > length) break;
    DvbSdtManager_parse(me, buffer + at, size);
    at += size;
  }
  me->flags &= ~SDT_OTHER_PARSING;
  return at;
}

extern "C" int DvbSdtManager_checkActualFinished(DvbSdtManager *me) {
  if (!me || me->numSecInfos == 0) return -1;
  bool allWereDone = true;
  for (int32_t i = 0; i < me->numSecInfos; ++i) {
    SdtSecInfo *info = me->secInfos[i];
    if ((info->flags & SDT_SECINFO_COMPLETE) || !(info->flags & SDT_SECINFO_ACTUAL)) continue;
    allWereDone = false;
    if (!(info->flags & SDT_SECINFO_ARRAYS)) return -2;
    if (!allSections(info)) return -3;
    info->flags |= SDT_SECINFO_COMPLETE;
  }
  if (allWereDone) return -4;
  if (me->actualStatus == 6) {
    me->flags |= SDT_ACTUAL_COMPLETE;
    me->actualStatus = 7;
    DVBC_LOG("%s[SDT] 0x%x/0x%x: actual SDT filter finished ************************ \n", kTag, me->originalNetworkId,
             me->transportStreamId);
    DVBC_LOG("%s[SDT] parsed. about to remove filter within this fuction\n", kTag);
    DvbSdtManager_proc(me, 0, 0, 0);
    DvbSdtManager_proc(me, 0, 0, 0);
    DVBC_LOG("%s[SDT] done removing filter within this fuction :) \n", kTag);
  }
  return 0;
}

extern "C" void dvbsdt_freeSecInfo(SdtSecInfo *info) {
  if (!info) return;
  freeArrays(info);
  DVBC_FREE(info);
}
