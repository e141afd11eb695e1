// The DSM-CC manager's broadcast applications (see dsmcc_manager.h): deep copies of the AIT
// manager's records, added, replaced, taken out and removed by AIT handle.
#include <strings.h>

#include <cstring>

#include <algorithm>
#include <new>
#include <vector>

#include "dsmcc_manager.h"
#include "dsmcc_manager_state.h"
#include "dsmcc_oc_ctrl.h"
#include "dvb_ait.h"
#include "dvb_pmt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"

namespace {

// Holds the manager's own copies of announced applications and follows each through attachment,
// activity and AIT filtering by means of its flag bits. Announcements add or replace a record, and
// the owner pointer selects the records to remove or hand back. DSMCCManager_procApplication
// reacts to a service change by choosing the current application and, under one operator, starting
// a PMT monitor. appsPmtReady then marks the applications as settled, which lets appsTick start
// their AIT filters. The tick also ties applications to awake carousels, while appsWake and
// appsLeave follow stream changes.
constexpr const char *kTag = "[DVBCORE][DSMCC]";
constexpr int kOperatorStock = 13;
// State the manager gathered itself, which a new announcement cannot know. It is carried from the
// old record to its replacement.
constexpr uint32_t kKeptOnUpdate = DSMCC_APP_HIBERNATED | DSMCC_APP_ACTIVE | DSMCC_APP_FILTERING | DSMCC_APP_NOT_DATA_SERVICE;

// Version and name are left out on purpose of the comparison: a new version of the same
// application must replace the old record, not stand beside it.
bool sameApp(const DvbAitApp *a, const DvbAitApp *b) {
  return a->original_network_id == b->original_network_id && a->transport_stream_id == b->transport_stream_id &&
         a->service_id == b->service_id && a->component_tag == b->component_tag &&
         a->organisation_id == b->organisation_id && a->application_id == b->application_id;
}

// The ids cover applications that are not attached yet, whose carouselData is still zero.
bool onCarousel(const DvbAitApp *a, const DSMCCOCCtrl *c) {
  return reinterpret_cast<const DSMCCOCCtrl *>(a->carouselData) == c ||
         (a->original_network_id == c->onid && a->transport_stream_id == c->tsid && a->service_id == c->sid &&
          a->component_tag == c->component_tag);
}

// Without an SI manager the code is 0, which matches neither operator tested for here.
int32_t operatorOf(DSMCCManager *m) { return m && m->si ? DvbSiManager_operatorCode(m->si) : 0; }

}  // namespace

namespace dsmccmanager {
// Leaves the manager usable with an empty list. Pointers got earlier from the lookup methods are
// dead afterwards.
void freeApps(DSMCCManager *m) {
  if (!m) return;
  DSMCCManager_deleteBackupData(m);
  for (DvbAitApp *a : m->apps) DvbAitApp_release(a);
  m->apps.clear();
  m->currentApp = nullptr;
}
}  // namespace dsmccmanager

// The manager keeps a copy, so the announced record stays the caller's. Returns -1 if the copy
// cannot be made or listed.
extern "C" int DSMCCManager_addAITApp(DSMCCManager *m, DvbAitApp *announced) {
  if (!m || !announced) return -1;
  // Writes the type into the caller's record before it is copied, so the copy carries it and the
  // test near the end sees it.
  if (operatorOf(m) == kOperatorStock && announced->name && strcasecmp(announced->name, "stock") == 0)
    announced->application_type = DSMCC_APP_TYPE_STOCK;
  auto found = std::find_if(m->apps.begin(), m->apps.end(), [&](const DvbAitApp *a) { return sameApp(a, announced); });
  // Copied before the list is touched: if this fails, the old record stays listed and valid.
  DvbAitApp *copy = DvbAitApp_copy(announced);
  if (!copy) {
    DVBC_LOG("%s[DSMCCManager_addAITApp]realloc failed !!\n", kTag);
    return -1;
  }
  // An attachment belongs to the old record. Cleared here, the copy is picked up by the next
  // appsTick, which finds the carousel and sends the attached message again.
  copy->carouselData = 0;
  copy->flags &= ~DSMCC_APP_ATTACHED;
  if (found != m->apps.end()) {
    DvbAitApp *old = *found;
    DVBC_LOG("%s[DSMCCManager_addAITApp] application 0x%x version 0x%x -> 0x%x\n", kTag, old->application_id,
             old->required_version, copy->required_version);
    // The kept bits come from the old record and the rest from the new one. An old record that was
    // active and filtering stays so, while its settled bit is replaced by what the announcement
    // carries.
    copy->flags = (copy->flags & ~kKeptOnUpdate) | (old->flags & kKeptOnUpdate);
    // Redirected before the release, since currentApp would otherwise point at a freed record.
    if (m->currentApp == old) m->currentApp = copy;
    DvbAitApp_release(old);
    *found = copy;
  } else {
    try {
      m->apps.push_back(copy);
    } catch (const std::bad_alloc &) {
      DVBC_LOG("%s[DSMCCManager_addAITApp]realloc failed !!\n", kTag);
      // The list did not take the copy, so it has to be released here.
      DvbAitApp_release(copy);
      return -1;
    }
  }
  // An active application becomes current. While the PMT monitor runs, an inactive one does too,
  // provided that no other is current.
  if ((copy->flags & DSMCC_APP_ACTIVE) || ((m->appFlags & 1u) && !m->currentApp)) {
    m->currentApp = copy;
    DVBC_LOG("%s[AIT] Set current app(0x%x)  application_id: 0x%x \n", kTag, static_cast<unsigned>(reinterpret_cast<uintptr_t>(copy)),
             copy->application_id);
  }
  if (announced->application_type == DSMCC_APP_TYPE_STOCK) {
    // Only a carousel that is already open can be marked; otherwise the miss is logged and the
    // call still succeeds.
    DSMCCOCCtrl *c = DSMCCManager_getCarouselByIds(m, copy->original_network_id, copy->transport_stream_id,
                                                   copy->service_id, copy->component_tag);
    if (c)
      setUvoStockApplicationFlag(c, DSMCC_APP_TYPE_STOCK, 1);
    else
      DVBC_LOG("%sCann't found OC Carousel for app-stock(0x%x.0x%x.0x%x.0x%x)..\n", kTag, copy->original_network_id,
               copy->transport_stream_id, copy->service_id, copy->component_tag);
  }
  return 0;
}

// Takes out every record with this owner, and reports 0 even if there was none.
extern "C" int DSMCCManager_removeAITApp(DSMCCManager *m, void *ait) {
  if (!m) return 0;
  std::erase_if(m->apps, [&](DvbAitApp *a) {
    if (a->owner != ait) return false;
    if (m->currentApp == a) m->currentApp = nullptr;
    // Released inside the predicate, which erase_if applies once to each element. Only the
    // pointers are moved after that.
    DvbAitApp_release(a);
    return true;
  });
  return 0;
}

// Moves the owner's records out of the list without releasing them: the caller takes over both the
// array and the records. Returns their number, 0 with a null array if there are none, or -1 if the
// array cannot be allocated.
extern "C" int DSMCCManager_detachAITApps(DSMCCManager *m, void *ait, DvbAitApp ***out) {
  if (out) *out = nullptr;
  if (!m || !out) return 0;
  const auto count = std::count_if(m->apps.begin(), m->apps.end(), [&](const DvbAitApp *a) { return a->owner == ait; });
  if (count == 0) return 0;
  // Every application of the AIT, however many: none is left listed without its handle
  // knowing of it.
  auto **taken = static_cast<DvbAitApp **>(DVBC_CALLOC(static_cast<size_t>(count), sizeof(DvbAitApp *)));
  if (!taken) return -1;
  int n = 0;
  std::erase_if(m->apps, [&](DvbAitApp *a) {
    if (a->owner != ait) return false;
    if (m->currentApp == a) m->currentApp = nullptr;
    // Cannot run past the array, because the same owner test produced the count. List order is
    // kept.
    taken[n++] = a;
    return true;
  });
  *out = taken;
  return n;
}

// Value 0 of which changes the network id and 1 the stream id; other values change nothing. Later
// announcements are matched against the changed ids.
extern "C" int DSMCCManager_setAppsId(DSMCCManager *m, void *ait, int which, uint16_t id) {
  if (!m) return 0;
  for (DvbAitApp *a : m->apps) {
    if (a->owner != ait) continue;
    if (which == 0) a->original_network_id = id;
    else if (which == 1) a->transport_stream_id = id;
  }
  return 0;
}

// The index is a place in the list, which shifts when records are removed. The record stays the
// manager's.
extern "C" DvbAitApp *DSMCCManager_getApp(DSMCCManager *m, int index) {
  if (!m || index < 0 || index >= static_cast<int>(m->apps.size())) return nullptr;
  return m->apps[static_cast<size_t>(index)];
}

extern "C" int DSMCCManager_getNumApps(DSMCCManager *m) { return m ? static_cast<int>(m->apps.size()) : 0; }

// Several applications may share one carousel's four ids; the first in list order is returned.
extern "C" DvbAitApp *DSMCCManager_getAppByIds(DSMCCManager *m, const uint16_t ids[4]) {
  if (!m || !ids) return nullptr;
  for (DvbAitApp *a : m->apps)
    if (a->original_network_id == ids[0] && a->transport_stream_id == ids[1] && a->service_id == ids[2] &&
        a->component_tag == ids[3])
      return a;
  return nullptr;
}

extern "C" DvbAitApp *getAppByType(DSMCCManager *m, uint32_t type) {
  if (!m) return nullptr;
  for (DvbAitApp *a : m->apps)
    if (a->application_type == type) return a;
  return nullptr;
}

// The first application on the carousel answers, and its result is final even if it is a failure.
// -1 is also the answer when no application is on the carousel.
extern "C" int DSMCCManager_getAppProp(DSMCCManager *m, DSMCCOCCtrl *c, int name, void *out) {
  if (!m || !c) return -1;
  for (DvbAitApp *a : m->apps)
    if (onCarousel(a, c)) return DvbAitApp_getProperty(a, name, out);
  return -1;
}

extern "C" DvbAitApp *DSMCCManager_getCurrentApp(DSMCCManager *m) { return m ? m->currentApp : nullptr; }

// A null result means either no current application or one without an owner.
extern "C" void *DSMCCManager_getCurrentAppAit(DSMCCManager *m) {
  return m && m->currentApp ? m->currentApp->owner : nullptr;
}

extern "C" void DSMCCManager_freeApps(DSMCCManager *m) { dsmccmanager::freeApps(m); }

extern "C" int closeNotify(DvbAitApp *app) {
  DSMCCManager *m = DSMCCManager_getHandle();
  if (!app) return 0;
  // Applications are compared by application_id alone, so the record passed in need not be the
  // listed one. If another is current, the listed record with this id takes its place.
  if (m && (!m->currentApp || m->currentApp->application_id != app->application_id)) {
    DVBC_LOG("%s[closeNotify] app 0x%x is not the current app\n", kTag, app->application_id);
    auto same = std::find_if(m->apps.begin(), m->apps.end(),
                             [&](const DvbAitApp *a) { return a->application_id == app->application_id; });
    if (same != m->apps.end()) m->currentApp = *same;
  }
  // This part runs even without a manager; the filter command needs only the record's owner.
  app->flags &= ~DSMCC_APP_FILTERING;
  if (app->owner) DvbAitManager_controlFilter(app->owner, FILTER_CMD_REMOVE, 0, 0);
  DVBC_LOG("%s[closeNotify] remove AIT filter and clean OC data! \n", kTag);
  return 0;
}

// ---- The applications in the manager's messages ----

namespace {
constexpr int kMessageAppAttached = 1021;
constexpr int kPropertyTuneState = 540, kPropertyCurrentIds = 510, kPropertySearching = 515;
constexpr int kAitFilterAdd = 1, kAitFilterRemove = 2;
constexpr int kMessageNoApplication = 1030;
constexpr int kOperatorPmtMonitor = 3;
// The DVB module modes under which the tick restarts an application's AIT filter, and the SI
// property that names the current service.
constexpr int kModePlaying = 4, kModePlayingApplication = 18, kPropertyCurrentService = 564;
constexpr int32_t kDataServiceType = 0x0C;
// The monitor manager's PMT monitor: its commands (3 stop, 4 start), the property that names
// the PID it watches, and the "dvbcore" slot that sets it.
constexpr int kMonitorStop = 3, kMonitorStart = 4, kMonitorPmt = 2, kMonitorPropertyPid = 1, kSlotMonitorSet = 10;
constexpr int kPmtPropertyPid = 12;

// A missing manager, a failed query and a real zero all read as 0. For the search property, a
// failure therefore counts as no search running.
int32_t siInt(DSMCCManager *m, int id) {
  int32_t value = 0;
  if (!m->si || DvbSiManager_getProperty(m->si, id, &value) != 0) return 0;
  return value;
}
bool onStream(const DvbAitApp *a, uint16_t onid, uint16_t tsid) {
  return a->original_network_id == onid && a->transport_stream_id == tsid;
}

void postPmtMonitor(DSMCCManager *m, int command) {
  DvbMonitorMgr_postMessage(m->si ? m->si->monitorManager : nullptr, 256, command, kMonitorPmt, 0);
}

// The service's PMT, null when it has none yet.
DvbPmtManager *pmtOf(SDTService *service) {
  void *pmt = nullptr;
  if (SDTService_getProperty(service, SERVICE_PROP_PMT, &pmt) != 0) return nullptr;
  return static_cast<DvbPmtManager *>(pmt);
}

// The manager's applications the service lists (attached to it by the count's query).
std::vector<DvbAitApp *> serviceApps(SDTService *service) {
  int32_t count = 0;
  // A failed query leaves the count at zero and the result empty.
  SDTService_getProperty(service, SERVICE_PROP_APP_COUNT, &count);
  std::vector<DvbAitApp *> apps;
  for (int32_t i = 0; i < count; ++i) {
    // The index goes in, the record comes out through the same pointer-sized value.
    uintptr_t slot = 0;
    // The index is placed in the first bytes of a pointer-sized value. Its numeric value thus
    // depends on byte order, so asked records the value as it really went in.
    std::memcpy(&slot, &i, sizeof i);
    const uintptr_t asked = slot;
    SDTService_getProperty(service, SERVICE_PROP_APP, &slot);
    // A slot left unchanged is still the index and not a record. For index 3 on a little-endian
    // machine the slot goes in as 3 and is skipped if it comes back as 3; for index 0 the zero
    // test does the same.
    if (slot && slot != asked) apps.push_back(reinterpret_cast<DvbAitApp *>(slot));
  }
  return apps;
}

// The AIT filter of the PMT's application signalling stream started: false when it has none.
bool startAitOf(DvbPmtManager *pmt) {
  void *ait = pmt ? DvbPmtManager_getAitHandle(pmt) : nullptr;
  if (!ait) return false;
  DvbAitManager_controlFilter(static_cast<DvbAitManager *>(ait), kAitFilterAdd, 0, 1);
  return true;
}
}  // namespace

namespace dsmccmanager {

// The tick: once the engine's last stream change is done and the stream's ids are known,
// every application not attached yet is tied to its carousel when that is there and awake
// (1021 with the application, once).
void appsTick(DSMCCManager *m) {
  // A failed query reads as 0 here, so attachment simply waits for a later tick.
  if (m->apps.empty() || !m->si || siInt(m, kPropertyTuneState) != DVBSI_LOCKED) return;
  uint16_t ids[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  // These ids only show that the current stream is known. Each application is looked up by its own
  // ids below.
  if (DvbSiManager_getProperty(m->si, kPropertyCurrentIds, ids) != 0 || ids[0] == 0xFFFF || ids[1] == 0xFFFF) return;
  for (DvbAitApp *a : m->apps) {
    if (a->flags & DSMCC_APP_ATTACHED) continue;
    DSMCCOCCtrl *c = DSMCCManager_getCarouselByIds(m, a->original_network_id, a->transport_stream_id, a->service_id,
                                                   a->component_tag);
    // A missing or sleeping carousel is no error: the flag stays clear and the next tick tries
    // again.
    if (!c || (c->public_flags & DSMCC_PUBLIC_FLAG_ASLEEP)) continue;
    // Pointer and flag are set before the message goes out, so its receiver sees a record that is
    // already attached.
    a->carouselData = reinterpret_cast<uintptr_t>(c);
    a->flags |= DSMCC_APP_ATTACHED;
    DVBC_LOG("%s[AIT] application 0x%x attached to OC(0x%x.0x%x.0x%x.0x%x)\n", kTag, a->application_id, c->onid, c->tsid,
             c->sid, c->component_tag);
    DSMCCManager_notify(m, kMessageAppAttached, reinterpret_cast<uintptr_t>(a));
  }
  // Under operator 3, while the box plays (module mode 4 or 18) a current service, an active
  // application awake whose PMT has settled and whose AIT filter is not running has it started
  // again; accessCount counts those starts.
  const int mode = dvbcore_getModuleMode();
  void *service = nullptr;
  // Any one of these ends the tick; the attachments above are done by then. The service is only
  // checked for presence, as the flags below choose the applications.
  if ((mode != kModePlaying && mode != kModePlayingApplication) || operatorOf(m) != kOperatorPmtMonitor ||
      DvbSiManager_getProperty(m->si, kPropertyCurrentService, &service) != 0 || !service)
    return;
  for (DvbAitApp *a : m->apps) {
    const uint32_t f = a->flags;
    // All four conditions must hold. The settled bit comes from procApplication or appsPmtReady,
    // and an already running filter is left alone.
    if ((f & DSMCC_APP_HIBERNATED) || !(f & DSMCC_APP_ACTIVE) || !(f & DSMCC_APP_PMT_SETTLED) || (f & DSMCC_APP_FILTERING))
      continue;
    if (a != m->currentApp)
      DVBC_LOG("%s[AIT] application 0x%x is not the current application: its AIT filter started all the same\n", kTag,
               a->application_id);
    // Marks the filter as running so that the next tick does not start it again. It is set even
    // for a record without an owner.
    a->flags |= DSMCC_APP_FILTERING;
    if (a->owner) DvbAitManager_controlFilter(a->owner, kAitFilterAdd, 0, 1);
    // The counter stops at 255: 254 becomes 255, and further starts leave it there.
    if (a->access_counter < 0xFF) ++a->access_counter;
    DVBC_LOG("%s[AIT] application 0x%x: AIT filter started again (access %d)\n", kTag, a->application_id,
             a->access_counter);
  }
}

// The engine switched to the stream: its applications leave hibernation, unless a channel
// search runs.
void appsWake(DSMCCManager *m, uint16_t onid, uint16_t tsid) {
  if (siInt(m, kPropertySearching)) return;
  for (DvbAitApp *a : m->apps)
    if (onStream(a, onid, tsid)) a->flags &= ~DSMCC_APP_HIBERNATED;
}

// The stream is being left: its applications are detached from their carousels, made
// inactive and their AIT filters removed.
void appsLeave(DSMCCManager *m, uint16_t onid, uint16_t tsid) {
  for (DvbAitApp *a : m->apps) {
    if (!onStream(a, onid, tsid)) continue;
    a->flags &= ~(DSMCC_APP_ATTACHED | DSMCC_APP_ACTIVE | DSMCC_APP_FILTERING);
    // Cleared together with the attached bit, because onCarousel would otherwise still match the
    // old controller.
    a->carouselData = 0;
    if (a->owner) DvbAitManager_controlFilter(a->owner, kAitFilterRemove, 0, 0);
  }
}

// The monitored PMT of the service is in: its applications stop waiting for it (bit 6), or,
// without any, the AIT of its PMT is looked for.
void appsPmtReady(DSMCCManager *m, SDTService *service) {
  // Without bit 0, which procApplication sets when it starts the monitor, the report is taken as
  // not asked for and ignored.
  if (!(m->appFlags & 1u) || !service || !SDTService_isValid(service)) return;
  postPmtMonitor(m, kMonitorStop);
  const std::vector<DvbAitApp *> apps = serviceApps(service);
  for (DvbAitApp *a : apps) {
    // The waiting ends here: for an active, awake application the next suitable tick can start the
    // AIT filter.
    a->flags |= DSMCC_APP_PMT_SETTLED;
    DVBC_LOG("%s[AIT] application 0x%x: monitor pmt finished!\n", kTag, a->application_id);
  }
  // The PMT's own AIT is the fallback for a service that lists no application yet.
  if (!apps.empty()) return;
  DvbPmtManager *pmt = pmtOf(service);
  if (!pmt)
    DVBC_LOG("%s[AIT] handlePMT == NULL!!\n", kTag);
  else
    startAitOf(pmt);
}

}  // namespace dsmccmanager

// Runs in three steps: drop a current application that no longer fits, set up the PMT monitor if
// it is wanted, then activate the service's applications. A null service performs only the first
// step.
extern "C" int DSMCCManager_procApplication(DSMCCManager *m, SDTService *service) {
  if (!m) return 0;
  uint16_t ids[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  if (service) SDTService_getProperty(service, SERVICE_PROP_IDS, ids);
  // Only network and stream ids are compared, so moving to another service on the same stream
  // keeps the current application until the loop below picks a new one.
  if (DvbAitApp *current = m->currentApp;
      current && (!service || current->original_network_id != ids[0] || current->transport_stream_id != ids[1])) {
    if ((current->flags & DSMCC_APP_HIBERNATED) || !(current->flags & DSMCC_APP_ACTIVE))
      DVBC_LOG("%s[AIT] current app 0x%x is hibernated or inactive\n", kTag, current->application_id);
    // The flags are reset and the filter removed only if a filter was running; in either case the
    // application stops being current.
    if (current->flags & DSMCC_APP_FILTERING) {
      current->flags &= ~(DSMCC_APP_FILTERING | DSMCC_APP_ACTIVE | DSMCC_APP_PMT_SETTLED);
      if (current->owner) DvbAitManager_controlFilter(current->owner, kAitFilterRemove, 0, 0);
    }
    m->currentApp = nullptr;
  }
  if (!service) return 0;
  // If the query writes nothing, the type stays 0 and the service is treated as not a data
  // service.
  int32_t type = 0;
  SDTService_getProperty(service, SERVICE_PROP_TYPE, &type);
  DvbPmtManager *pmt = pmtOf(service);
  const bool data = type == kDataServiceType;
  // Cleared for each service, so that a monitor set up for an earlier one does not make this
  // service's applications wait.
  m->appFlags &= ~1u;
  if (operatorOf(m) == kOperatorPmtMonitor && !data && pmt) {
    uint16_t pid = 0;
    DvbPmtManager_getProperty(pmt, kPmtPropertyPid, &pid);
    // Stopped before the PID is changed and started again after it, so the monitor does not run
    // across the change.
    postPmtMonitor(m, kMonitorStop);
    if (!dvbcore_lateSlotFilled(kSlotMonitorSet))
      DVBC_LOG("%s[AIT] no monitor manager: the PMT 0x%x is not watched\n", kTag, pid);
    reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[kSlotMonitorSet])(kMonitorPropertyPid, pid, 0, 0, 0, 0);
    postPmtMonitor(m, kMonitorStart);
    m->appFlags |= 1u;
    DVBC_LOG("%s[AIT]  Ready to monitor pmt id=0x%x \n", kTag, pid);
  }
  const std::vector<DvbAitApp *> apps = serviceApps(service);
  if (apps.size() >= 2)
    DVBC_LOG("%s[AIT] error: service 0x%x has %zu applications\n", kTag, ids[2], apps.size());
  // A data service without listed applications gets its AIT from the PMT. Only if that has none
  // either is 1030 sent with the service id; services of other types send nothing here.
  if (apps.empty() && data && !startAitOf(pmt)) DvbSiManager_ioctl(m->si, kMessageNoApplication, ids[2]);
  for (DvbAitApp *a : apps) {
    a->flags |= DSMCC_APP_ACTIVE;
    // With the monitor running the application must wait for appsPmtReady; without it the PMT
    // counts as settled at once.
    a->flags = (m->appFlags & 1u) ? a->flags & ~DSMCC_APP_PMT_SETTLED : a->flags | DSMCC_APP_PMT_SETTLED;
    a->flags = data ? a->flags & ~DSMCC_APP_NOT_DATA_SERVICE : a->flags | DSMCC_APP_NOT_DATA_SERVICE;
    // With several applications the last one listed ends up as the current one, while all of them
    // are marked active.
    m->currentApp = a;
    DSMCCOCCtrl *c = DSMCCManager_getCarouselByIds(m, a->original_network_id, a->transport_stream_id, a->service_id,
                                                   a->component_tag);
    // An open carousel is set to mount by itself. Without one, 1030 is sent with the application's
    // service id.
    if (c)
      setFlagAutoMount(c, 1);
    else
      DvbSiManager_ioctl(m->si, kMessageNoApplication, a->service_id);
  }
  return 0;
}

// Matches on network, stream and service id; the component tag is ignored, so applications from
// several carousels of one service are included.
extern "C" int DSMCCManager_attachAppsToService(DSMCCManager *m, SDTService *service) {
  if (!m || !service) return 0;
  uint16_t ids[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  SDTService_getProperty(service, SERVICE_PROP_IDS, ids);
  int attached = 0;
  for (DvbAitApp *a : m->apps) {
    if (a->original_network_id != ids[0] || a->transport_stream_id != ids[1] || a->service_id != ids[2]) continue;
    // The running count is the position in the service's list. If the second and fourth of five
    // match, they get positions 0 and 1 and the result is 2. A refusal ends the loop and leaves
    // the earlier ones attached.
    if (SDTService_setProperty(service, SERVICE_PROP_APP, reinterpret_cast<uintptr_t>(a), static_cast<uintptr_t>(attached)) != 0)
      break;
    ++attached;
  }
  return attached;
}
