// The end of a channel search (see dvb_search.h): the end steps that run on the ticks after a
// walk (operator 3's configuration and VOD data checks, operator 15's VOD data check), the
// announcement of the result (1052) with the channel numbering of some operators, and the
// processing of the page's decision on the backup taken before the search.
// Runs on the "dvb-si" loop inside the search manager's timer step and the SI manager's calls.
#include <cstring>

#include "dvb_nit.h"
#include "dvb_search.h"
#include "dvb_si.h"
#include "dvb_vod.h"
#include "dvbc_log.h"
#include "dvbc_shell.h"
#include "dvbsi_parts.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
enum { kStepStart = 0, kStepConfig = 1, kStepVod = 2, kStepVod15 = 3, kStepDone = 4 };
constexpr uint32_t kRequestMade = 1, kAnswerArrived = 2;
constexpr int kVodDataKind = 111;
constexpr int kVodStatusCode = 1513;

const DvbSiPartsNeighbour &parts() { return *dvbsi_parts(); }
uint32_t get(const DvbSearchManager *me, DvbSearchField f) { return dvbsearch_get(me, f); }
void set(DvbSearchManager *me, DvbSearchField f, uint32_t v) { dvbsearch_set(me, f, v); }
uint32_t subState(const DvbSearchManager *me) { return get(me, DVB_SEARCH_SUB_STATE); }
void mark(DvbSearchManager *me, uint32_t bit) { set(me, DVB_SEARCH_SUB_STATE, subState(me) | bit); }
void setStep(DvbSearchManager *me, int step) {
  set(me, DVB_SEARCH_END_STEP, static_cast<uint32_t>(step));
  set(me, DVB_SEARCH_SUB_STATE, 0);
}
void appManager(int command, uintptr_t value) {
  if (parts().appMgrIoctrl) parts().appMgrIoctrl(command, value);
}

// The configuration service of the NIT (linkage 0x8B): original network, TS and service ids.
void configurationIds(DvbSearchManager *me, uint16_t ids[3]) {
  ids[0] = ids[1] = ids[2] = 0;
  if (DvbNitManager *nit = dvbnit_manager(me->nit)) DvbNitManager_getLocalProp(nit, 23, ids);
}

// Step 1: the configuration service is read through the carousels when the NIT names one.
void requestConfiguration(DvbSearchManager *me) {
  mark(me, kRequestMade);
  uint16_t ids[3];
  configurationIds(me, ids);
  bool pending = false;
  DvbSiManager *si = me->si;
  if (ids[0] != 0 && ids[1] != 0 && si->dsmccManager && parts().dsmccProc) {
    uint32_t reply = 2;
    parts().dsmccProc(si->dsmccManager, 1089, reinterpret_cast<uintptr_t>(ids), reinterpret_cast<uintptr_t>(&reply));
    if (reply == 1) {
      judgeTune(si, ids[0], ids[1], ids[2], 0);
      pending = true;
    }
  }
  if (!pending) mark(me, kAnswerArrived);
}

// Step 2: the VOD parameters; a request that cannot be made is reported to the VOD client.
void requestVodData(DvbSearchManager *me) {
  mark(me, kRequestMade);
  const int started = parts().vodRequestDmxPrivateData ? parts().vodRequestDmxPrivateData(-1, -1, -1, -1) : -1;
  if (started >= 0) return;
  // The shell owns the SI manager it made; its VOD triple is filled once a VOD module exists.
  const auto *shell = dvbsi_siManager() == me->si ? static_cast<const DvbShell *>(me->si->owner) : nullptr;
  if (shell && shell->vodFilled && shell->vod.handle && shell->vod.setProperty) {
    VodDataRecord status{};
    status.word0 = status.word2 = status.status = 2;
    using Operation = int (*)(uintptr_t, int, uintptr_t);
    reinterpret_cast<Operation>(shell->vod.setProperty)(shell->vod.handle, kVodStatusCode,
                                                        reinterpret_cast<uintptr_t>(&status));
  }
  mark(me, kAnswerArrived);
}

void announce(DvbSearchManager *me) {
  DvbSiManager *si = me->si;
  const int32_t op = DvbSiManager_operatorCode(si);
  if (op == 3 && me->result == DVB_SEARCH_WALK_DONE && si->dsmccManager && parts().dsmccProc) {
    uint16_t ids[3];
    configurationIds(me, ids);
    parts().dsmccProc(si->dsmccManager, 1004, reinterpret_cast<uintptr_t>(ids), 1);
  }
  switch (op) {
    case 24: case 25: case 26: case 27: case 32: case 33: case 34: case 45: case 58: case 59:
      if (si->batManager && parts().batSetChannelNum) parts().batSetChannelNum(si->batManager);
      break;
    case 44: case 54: case 55: DVBC_LOG("[DVBCORE][SEARCH] GET channel list from tstv!\n"); break;
    default: break;
  }
  DvbSiManager_ioctl(si, 1052, static_cast<uintptr_t>(me->result));
  // A finished search gives the keys back with the mode it ended with (0 by now). A failed
  // one gives them back as well: the page told of the failure offers its own way on (search
  // again, or leave), and keys held until it decides on the backup would keep Back from a
  // page that never does.
  const uint32_t state = get(me, DVB_SEARCH_STATE);
  if (state == DVB_SEARCH_FINISHED)
    DvbSiManager_ioctl(si, 1040, get(me, DVB_SEARCH_MODE));
  else if (state == DVB_SEARCH_FAILED)
    DvbSiManager_ioctl(si, 1040, 0);
  appManager(24, 1);
  set(me, DVB_SEARCH_END_PENDING, 0);
  set(me, DVB_SEARCH_MAIN_MET, 0);
  set(me, DVB_SEARCH_FULL_BAND_STARTED, 0);
  set(me, DVB_SEARCH_ALT_RESULTS, 0);
}

}  // namespace

extern "C" void dvbsearch_runEndSteps(DvbSearchManager *me) {
  if (!me || !get(me, DVB_SEARCH_END_PENDING)) return;
  DvbSiManager *si = me->si;
  for (;;) {
    const int step = static_cast<int>(get(me, DVB_SEARCH_END_STEP));
    const uint32_t sub = subState(me);
    const bool made = sub & kRequestMade, arrived = sub & kAnswerArrived;
    if (step == kStepStart) {
      setStep(me, kStepDone);
      const int32_t op = DvbSiManager_operatorCode(si);
      if (op == 3 && me->result == DVB_SEARCH_WALK_DONE) {
        if (si->vodManager && parts().vodReset) parts().vodReset(si->vodManager);
        setStep(me, kStepConfig);
      } else if (op == 15 && me->result == DVB_SEARCH_WALK_DONE && parts().vodRequestData &&
                 parts().vodRequestData(kVodDataKind, 0, 0, 0, nullptr) > 0) {
        setStep(me, kStepVod15);
      }
    } else if (step == kStepConfig) {
      if (made && arrived) setStep(me, kStepVod);
      else if (made) return;
      else return requestConfiguration(me);  // the answer is looked at on the next tick
    } else if (step == kStepVod) {
      if (made && arrived) setStep(me, kStepDone);
      else if (made) return;
      else return requestVodData(me);
    } else if (step == kStepVod15) {
      if (!arrived) return;
      setStep(me, kStepDone);
    } else {
      setStep(me, kStepStart);
      announce(me);
      return;
    }
  }
}

extern "C" int DvbSearchManager_processSearchResult(DvbSearchManager *me, int saveType) {
  if (!me) return 1;
  DvbSiManager *si = me->si;
  DvbNitManager *nit = dvbnit_manager(me->nit);
  const DvbSiPartsNeighbour &p = parts();
  int answer = 1;
  const uint32_t state = get(me, DVB_SEARCH_STATE);
  if (state == DVB_SEARCH_FAILED || state == DVB_SEARCH_STOPPED) {
    int done = 0;
    switch (saveType) {
      case 3:
        DVBC_LOG("%s[processSearchResult]  Restore backup Data ..\n", kTag);
        done = nit ? DvbNitManager_restoreBackupPsiSi(nit) : 0;
        if (si->dsmccManager && p.dsmccRestoreBackupData) p.dsmccRestoreBackupData(si->dsmccManager);
        answer = done < 0 ? 0 : (done >> 16) & 0xFFFF;
        break;
      case 2:
        DVBC_LOG("%s[processSearchResult]  Update backup Data ..\n", kTag);
        done = nit ? DvbNitManager_updateBackupPsiSi(nit) : 0;
        if (si->dsmccManager && p.dsmccUpdateBackupData) p.dsmccUpdateBackupData(si->dsmccManager);
        break;
      case 1:
        done = nit ? DvbNitManager_deleteBackupPsiSi(nit) : 0;
        if (si->dsmccManager && p.dsmccDeleteBackupData) p.dsmccDeleteBackupData(si->dsmccManager);
        break;
      default: DVBC_LOG("%s[DvbSearchManager_processSearchResult]unknown save_type!!!\n", kTag); break;
    }
    appManager(24, 1);
    DvbSiManager_ioctl(si, 1052, done < 1 ? DVB_SEARCH_BACKUP_NOT_DONE : DVB_SEARCH_BACKUP_DONE);
  } else {
    if (nit) DvbNitManager_deleteBackupPsiSi(nit);
    if (si->dsmccManager && p.dsmccDeleteBackupData) p.dsmccDeleteBackupData(si->dsmccManager);
    if (saveType != 1)
      DVBC_LOG("%s[WARNING] Search has been finished successful, you should invoke interface 'DVB.SI.save()' to save "
               "psi/si info! \n",
               kTag);
  }
  set(me, DVB_SEARCH_STATE, DVB_SEARCH_IDLE);
  // The "vod" module's operation 30 belongs to the VOD module, which this box does not have yet.
  DvbSiManager_ioctl(si, 1040, 0);
  if (get(me, DVB_SEARCH_MODE) != 0) {
    DVBC_LOG("%s[DvbSearchManager_processSearchResult]me->flag_dvbsi_searching!=DVBSI_SEARCH_MODE_NONE!!!\n", kTag);
    DVBC_LOG("%sPlease don't invoke DVB.SI.save when searching!!!!!\n", kTag);
  }
  return answer;
}
