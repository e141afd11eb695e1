// Linking the SDT's services to the PMTs of their TS, made-up services for programs no SDT
// service describes, and operator 3's special EIT and CDT PIDs (see dvb_sdt.h).
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "dvb_pat.h"
#include "dvb_pmt.h"
#include "dvb_sdt.h"
#include "dvb_si_values.h"
#include "dvb_table_links.h"
#include "dvb_tables_host.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "dvbsi_parts.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";

// A PMT list property (a uint16_t count, then the entries): its first entry, 0 when none.
uint16_t firstEntry(DvbPmtManager *pmt, int id) {
  uint16_t list[1 + DVB_PMT_MAX_LIST_ENTRIES] = {};
  if (DvbPmtManager_getProperty(pmt, id, list) != 0 || list[0] == 0) return 0;
  return list[1];
}

uint16_t aitPid(DvbPmtManager *pmt) {
  uint16_t pid = 0;
  DvbPmtManager_getProperty(pmt, 11, &pid);
  return pid;
}

void *eitData(DvbSiManager *si) {
  const DvbSiPartsNeighbour *p = dvbsi_parts();
  return si && si->eitBase && p->eitGetData ? p->eitGetData(si->eitBase) : nullptr;
}

void setEit(DvbSiManager *si, int id, uintptr_t value) {
  void *eit = eitData(si);
  if (eit && dvb_tableLinks()->eitDataSetProperty) dvb_tableLinks()->eitDataSetProperty(eit, id, value);
}

bool startsWith(const char *text, const char *prefix) {
  return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void setTexts(SDTService *s, const char *name, const char *provider) {
  DVBC_FREE(s->serviceName);
  DVBC_FREE(s->providerName);
  s->serviceName = DVBC_STRDUP(name);
  s->providerName = DVBC_STRDUP(provider);
}

void hide(SDTService *s, bool on) {
  if (on) s->stateFlags |= SDT_SERVICE_HIDDEN;
  else s->stateFlags &= ~SDT_SERVICE_HIDDEN;
}

struct Collected {
  DvbPmtManager *pmt;
  uint16_t program;
};

int pmtCount(void *pat) {
  int32_t n = 0;
  const DvbTableLinks *l = dvb_tableLinks();
  if (pat && l->patGetProperty) l->patGetProperty(pat, DVB_PAT_PROP_PMT_COUNT, &n);
  return n;
}

DvbPmtManager *pmtAt(void *pat, int i) {
  union {
    int32_t index;
    void *pmt;
  } slot{};
  slot.index = i;
  const DvbTableLinks *l = dvb_tableLinks();
  if (!pat || !l->patGetProperty || l->patGetProperty(pat, DVB_PAT_PROP_PMT_AT, &slot) != 0) return nullptr;
  return static_cast<DvbPmtManager *>(slot.pmt);
}

DvbTSManager *tsOf(DvbSdtManager *me) { return DvbSdtManager_getTs(me); }

// The programs of ready PMTs no actual service describes (at most SDT_MADEUP_MAX).
int collect(DvbSdtManager *me, bool quickException, int32_t mode, int32_t op, Collected *out) {
  int n = 0;
  const int count = pmtCount(me->pat);
  for (int i = 0; i < count; ++i) {
    DvbPmtManager *pmt = pmtAt(me->pat, i);
    if (!pmt || DvbPmtManager_isReady(pmt) != 1) continue;
    uint16_t program = 0;
    DvbPmtManager_getProperty(pmt, 21, &program);
    const SDTService *s = DvbSdtManager_getService(me, 0xFFFF, 0xFFFF, program);
    if (s && (s->stateFlags & SDT_SERVICE_ACTUAL)) continue;
    if (quickException && mode == 8 && (op == 30 || op == 58)) {
      DVBC_LOG("%s[SDT_GET_PMT] quick search: program 0x%x has no service\n", kTag, program);
      continue;
    }
    if (n >= SDT_MADEUP_MAX) continue;
    out[n++] = Collected{pmt, program};
  }
  return n;
}

// Operator 3 takes only the services named by the NIT's linkages 0x89 and 0x8B.
bool linkageService(DvbSdtManager *me, uint16_t program) {
  for (int id : {567, 598}) {
    uint16_t ids[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    dvbtables_getProperty(me->si, id, ids);
    if (ids[0] == me->originalNetworkId && ids[1] == me->transportStreamId && ids[2] == program) return true;
  }
  return false;
}

// Name, provider and hidden flag of a made-up service. false: no record for this program.
void nameOf(DvbSdtManager *me, SDTService *s, int32_t op, int32_t mode, uint16_t program, int position,
            bool operatorPass) {
  char name[64] = {}, provider[64] = {};
  const uint32_t f = DvbTSManager_getFrequency(tsOf(me)) >> 16;
  auto word = [&](const char *w, bool hidden) {
    std::snprintf(name, sizeof name, "%s_%d", w, program);
    std::snprintf(provider, sizeof provider, "%s", w);
    hide(s, hidden);
  };
  auto freqName = [&](bool hidden) {
    std::snprintf(name, sizeof name, "%x-%d", f, position);
    hide(s, hidden);
  };
  switch (op) {
    case 9: word(SDT_MADEUP_WORD_OP9, true); break;
    case 22: word(SDT_MADEUP_WORD_OP22, true); break;
    case 38: word(SDT_MADEUP_WORD_OP38, true); break;
    case 3: word(SDT_MADEUP_WORD_OP3, true); break;
    case 1:
    case 31:
      word(op == 1 ? SDT_MADEUP_WORD_OP1 : SDT_MADEUP_WORD_OP31, dvbtables_intProperty(me->si, 594) == 0);
      break;
    case 13:
    case 16:
    case 12: freqName(false); break;
    case 23:
      if (mode == 3 && !operatorPass) {
        std::snprintf(name, sizeof name, "%s%x-%d", "未知节目", f, position);
        hide(s, false);
      } else {
        freqName(true);
      }
      break;
    case 19: freqName(true); break;
    case 11:
      freqName(mode == 1);
      std::snprintf(provider, sizeof provider, "%s", SDT_MADEUP_REGION_OP11);
      s->channelNumber = program;
      break;
    case 30: word(SDT_MADEUP_WORD_OP30, false); break;
    case 26:
      std::snprintf(name, sizeof name, "program_%d", program);
      std::snprintf(provider, sizeof provider, "%s", SDT_MADEUP_REGION_OP26);
      hide(s, false);
      break;
    case 2:
      std::snprintf(name, sizeof name, "program_%d", program);
      std::snprintf(provider, sizeof provider, "%s", SDT_MADEUP_REGION_OP2);
      hide(s, true);
      s->notTrueService = 1;
      break;
    case 44: {
      std::snprintf(name, sizeof name, "未知频道%d", program);
      std::snprintf(provider, sizeof provider, "%s", SDT_MADEUP_REGION_OP44);
      if (operatorPass)
        for (char *c = provider; *c; ++c)
          if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
      hide(s, true);
      break;
    }
    case 59:
      if (operatorPass) std::snprintf(name, sizeof name, "%s%d", SDT_MADEUP_REGION_OP59, program);
      else std::snprintf(name, sizeof name, "未命名%d", program);
      std::snprintf(provider, sizeof provider, "%s", SDT_MADEUP_REGION_OP59);
      hide(s, operatorPass ? mode == 2 : mode != 2);
      break;
    case 15:
      word(SDT_MADEUP_REGION_OP15, false);
      break;
    default:
      std::snprintf(name, sizeof name, "program_%d", program);
      std::snprintf(provider, sizeof provider, "unknown");
      hide(s, true);
      break;
  }
  setTexts(s, name, provider);
}

bool madeUpOperator(int32_t op) {
  for (int32_t c : {9, 22, 13, 16, 12, 11, 23, 19, 30, 1, 31, 26, 38, 44, 59})
    if (c == op) return true;
  return false;
}

// Steps 3 to 5 of both passes: made-up services for the collected programs.
bool makeUp(DvbSdtManager *me, int32_t mode, int32_t op, bool operatorPass) {
  static thread_local Collected collected[SDT_MADEUP_MAX];
  const int n = collect(me, !operatorPass, mode, op, collected);
  bool made = false;
  for (int i = 0; i < n; ++i) {
    const uint16_t program = collected[i].program;
    DvbPmtManager *pmt = collected[i].pmt;
    if (op == 3 && !linkageService(me, program)) continue;
    SDTService *s = DvbSdtManager_obtainMadeUpService(me, me->originalNetworkId, me->transportStreamId, program);
    if (!s) continue;
    nameOf(me, s, op, mode, program, i + 1, operatorPass);
    const uint16_t video = firstEntry(pmt, 4);
    const uint16_t audio = firstEntry(pmt, 3);
    if (operatorPass) {
      s->serviceType = aitPid(pmt) > 0 ? 12 : 1;
    } else if (aitPid(pmt) > 0 || firstEntry(pmt, 15) != 0) {
      s->serviceType = 12;
    } else if (video != 0) {
      s->serviceType = 1;
      s->stateFlags |= SDT_SERVICE_HAS_AV;
    } else {
      s->serviceType = 2;
      if (!(op == 44 && audio == 0)) s->stateFlags |= SDT_SERVICE_HAS_AV;
    }
    if (!operatorPass && op == 44 && (mode == 2 || mode == 3)) hide(s, video == 0 && audio == 0);
    s->pmt = pmt;
    made = true;
    DVBC_LOG("%s[FAKE]  create an fake service for service id %d  service type = %d \n", kTag, program, s->serviceType);
  }
  if (op == 13 && n > 0 && me->originalNetworkId == DVB_PLACEHOLDER_ONID) {
    // This TS has no SDT: another TS of the network gives the original_network_id.
    void *nit = nullptr;
    dvbtables_getProperty(me->si, 501, &nit);
    const DvbPatNeighbours *nb = dvbpat_neighbours();
    uint16_t onid = 0;
    DvbTSManager *self = tsOf(me);
    if (nit && nb->nitOtherTsOnid && nb->nitOtherTsOnid(nit, DvbTSManager_getFrequency(self), &onid)) {
      DVBC_LOG("%s[SDT_GET_PMT] currentTS don't have SDT, ONID is decided by other TS(NEW ONID=0x%x)!!!!\n", kTag, onid);
      const DvbTableLinks *l = dvb_tableLinks();
      if (l->patSetOriginalNetworkId && me->pat) l->patSetOriginalNetworkId(me->pat, onid);
      DvbSdtManager_setOnId(me, onid);
      if (self) DvbTSManager_setIds(self, onid, 0xFFFF);
    }
  }
  return made;
}

}  // namespace

extern "C" int DvbSdtManager_getPmtHandles(DvbSdtManager *me) {
  if (!me) return 0;
  const int32_t mode = dvbtables_intProperty(me->si, 515);
  const int32_t op = dvbtables_operatorCode(me->si);
  const DvbTableLinks *l = dvb_tableLinks();
  bool linked = false;
  for (int32_t i = 0; i < me->numServices; ++i) {
    SDTService *s = me->services[i];
    if (!s) continue;
    if (s->serviceType == 4) setEit(me->si, 22, 1);
    if (!(s->stateFlags & SDT_SERVICE_ACTUAL) || s->numNvodRefs > 0) continue;
    if ((op == 1 || op == 31) &&
        (startsWith(s->serviceName, "video") || startsWith(s->serviceName, "audio") || startsWith(s->serviceName, "Audio")))
      hide(s, true);
    if (startsWith(s->serviceName, "tavrix")) hide(s, true);
    if (s->pmt) {
      // Linked before: counts when its PMT is ready.
      if (DvbPmtManager_isReady(s->pmt) == 1) linked = true;
      continue;
    }
    DvbPmtManager *pmt = l->patGetPmtByProgramNumber && me->pat ? l->patGetPmtByProgramNumber(me->pat, s->serviceId) : nullptr;
    s->pmt = pmt;
    const bool ready = pmt && DvbPmtManager_isReady(pmt) == 1;
    const bool noCarousel = (op == 1 || op == 31) && s->serviceType == 12 && ready && DvbPmtManager_hasCarousel(pmt) != 1;
    if (ready && !noCarousel) {
      const uint16_t audio = firstEntry(pmt, 3), video = firstEntry(pmt, 4);
      if (audio != 0 || video != 0) s->stateFlags |= SDT_SERVICE_HAS_AV;
      if (s->serviceType == 1 && audio != 0 && video == 0 && op != 3 && op != 9 && op != 38) s->serviceType = 2;
      linked = true;
    } else if (op == 30 && s->serviceType == 0x90) {
      DVBC_LOG("DvbSdtManager_getPmtHandles serviceId=0x%x \n", s->serviceId);
    } else {
      // No ready PMT: the service stops being actual and leaves the actual part of the list
      // now, not at the next sort, so that the made-up step below still finds every actual
      // service of the SDT among the first numActualServices records. The next record has
      // moved into this place: look at it again.
      DvbSdtManager_setServiceActual(me, s, 0);
      --i;
    }
  }
  const bool made = makeUp(me, mode, op, false);
  return linked || made ? 1 : 0;
}

extern "C" int DvbSdtManager_getOperatorPmtHandles(DvbSdtManager *me) {
  if (!me) return 0;
  const int32_t mode = dvbtables_intProperty(me->si, 515);
  const int32_t op = dvbtables_operatorCode(me->si);
  const DvbTableLinks *l = dvb_tableLinks();
  bool linked = false;
  for (int32_t i = 0; i < me->numServices; ++i) {
    SDTService *s = me->services[i];
    if (!s) continue;
    if (!(s->stateFlags & SDT_SERVICE_ACTUAL)) {
      DVBC_LOG("%s[SDT_GET_PMT] service not actual\n", kTag);
      continue;
    }
    if (s->numNvodRefs > 0) continue;
    if (startsWith(s->serviceName, "tavrix")) hide(s, true);
    if (s->pmt) continue;
    DvbPmtManager *pmt = l->patGetPmtByProgramNumber && me->pat ? l->patGetPmtByProgramNumber(me->pat, s->serviceId) : nullptr;
    if (!pmt && l->patObtainPmt && me->pat) pmt = l->patObtainPmt(me->pat, s->serviceId, 0x1FFF);
    if (!pmt) continue;
    s->pmt = pmt;
    const uint16_t audio = firstEntry(pmt, 3), video = firstEntry(pmt, 4);
    if (audio != 0 || video != 0) s->stateFlags |= SDT_SERVICE_HAS_AV;
    if (s->serviceType == 1 && audio != 0 && video == 0 && op != 3) s->serviceType = 2;
    linked = true;
  }
  if (!madeUpOperator(op)) return linked ? 1 : 0;
  const bool made = makeUp(me, mode, op, true);
  return linked || made ? 1 : 0;
}

extern "C" void DvbSdtManager_applySpecialEitPid(DvbSdtManager *me) {
  if (!me) return;
  void *eit = eitData(me->si);
  const DvbPatNeighbours *nb = dvbpat_neighbours();
  if (!eit || !nb->eitGetProperty || nb->eitGetProperty(eit, 33) == 0) return;
  if (dvbtables_operatorCode(me->si) != 3) {
    setEit(me->si, 33, 0);
    return;
  }
  for (int32_t i = 0; i < me->numServices; ++i) {
    SDTService *s = me->services[i];
    if (!s || !(s->stateFlags & SDT_SERVICE_ACTUAL) || s->serviceType != 0xF6) continue;
    uint16_t pid = SDTService_getSpecialEitPid(s);
    if (pid == 0) pid = 0x1B8;
    setEit(me->si, 33, 0);
    setEit(me->si, 32, pid);
    DVBC_LOG("%s[SDT] special EIT PID 0x%x\n", kTag, pid);
    return;
  }
}

extern "C" void DvbSdtManager_applySpecialCdtPid(DvbSdtManager *me) {
  if (!me || dvbtables_operatorCode(me->si) != 3) return;
  for (int32_t i = 0; i < me->numServices; ++i) {
    SDTService *s = me->services[i];
    if (!s || !(s->stateFlags & SDT_SERVICE_ACTUAL) || s->serviceType != 0xF7) continue;
    uint16_t pid = s->pmt ? DvbPmtManager_getStreamPidByType(s->pmt, 0x9F) : 0;
    if (pid == 0) pid = 8000;
    void *monitor = nullptr;
    dvbtables_getProperty(me->si, 582, &monitor);
    const DvbPatNeighbours *nb = dvbpat_neighbours();
    if (nb->monitorSetCurrentNetworkId) nb->monitorSetCurrentNetworkId(monitor, 1, pid);
    DVBC_LOG("%s[SDT] special CDT PID 0x%x\n", kTag, pid);
    return;
  }
}
