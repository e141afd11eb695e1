// The two checks of the controller's tick on its data object (see dsmcc_oc_data.h): the
// modules of directories still unknown asked for until every directory is decoded, then the
// carousel announced once as ready to open URLs (1017); and the stored files that changed
// announced to the pages (1043), a bounded number per tick; both also told to the watchers of
// the application layer (0x80000064 and 0x80000066).
#include <algorithm>
#include <cstring>

#include "dsmcc_manager.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_data.h"
#include "dvbc_log.h"
#include "oc_section.h"
#include "oc_store.h"

namespace {

using dsmcc::now;

constexpr int64_t kNotReadyLogEvery = 2000;
constexpr int64_t kGatewayLogEvery = 500;
constexpr int kChangedPerTick = 51;
constexpr size_t kRootPrefixLength = 9;

struct Readiness {
  DSMCCOCData *data;
  int64_t clock;
  bool allReady = true;

  void visit(OCDir *dir) {
    if (dir->flags & OCDIR_DECODED) return;
    DSMCCOCCtrl *c = data->controller;
    const OCModule *m = DSMCCOCCtrl_findModule(c, dir->moduleId);
    if (!m) {
      DVBC_LOG("[DVBCORE][checkPathInfoReady] no module found for 0x%x  dir='%s'!!!\n", dir->moduleId,
               dir->name ? dir->name : "");
      allReady = false;
      return;
    }
    const OCGroup *g = m->group;
    if (!(dir->flags & OCDIR_ASKED)) {
      // Asked for in every state: a group being prefetched is then finalised once complete, and
      // a prefetch already finished (its module received whole before the root module was
      // finalised, and kept unparsed) is finalised now. A group being received for a mount
      // only has its time-out renewed.
      markMountGroup(c, static_cast<uint16_t>(dir->moduleId & c->module_id_mask));
      dir->flags |= OCDIR_ASKED;
      DVBC_LOG("[DVBCORE][checkPathInfoReady] Dir (%s) is Not ready. moduleId=0x%x \n", dir->name ? dir->name : "",
               dir->moduleId);
      allReady = false;
      return;
    }
    if (m->flags & OC_MODULE_FLAG_READY) return;  // finalised: its message held no directory
    // A prefetch that began after the ask and has finished keeps its module unparsed until
    // it is mounted.
    if (g && (g->flags & OC_GROUP_FLAG_PREFETCH) && g->filter_status == OC_GROUP_DONE)
      markMountGroup(c, static_cast<uint16_t>(dir->moduleId & c->module_id_mask));
    if (clock - static_cast<int64_t>(data->lastNotReadyLog) > kNotReadyLogEvery) {
      DVBC_LOG("[DVBCORE][DSMCC][checkGroupsReady] dir('%s') has NOT ready!  reference module id: 0x%x \n",
               dir->name ? dir->name : "", dir->moduleId);
      data->lastNotReadyLog = static_cast<uint64_t>(clock);
    }
    allReady = false;
  }
  static void each(void *me, OCDir *dir) { static_cast<Readiness *>(me)->visit(dir); }
};

void announceReady(DSMCCOCCtrl *c, const DSMCCOCExtraId &ids) {
  DSMCCOCIdsRecord record{ids.onid, ids.tsid, ids.sid, ids.tag, 0};
  DSMCCManager_notify(c->manager, DVB_MESSAGE_OC_GOT_DIR, reinterpret_cast<uintptr_t>(&record));
}

struct Changed {
  DSMCCOCData *data;
  bool announce;
  int done = 0;
  bool cut = false;
  static void each(void *me, OCFile *f) {
    auto *s = static_cast<Changed *>(me);
    // A file still under its placeholder has no name to tell yet: it stays marked, and the
    // paths made once its directory is known announce it then.
    if (s->cut || !(f->flags & OCFILE_CHANGED) || !f->fullPath || (f->flags & OCFILE_GENERATED_PATH)) return;
    if (s->done == kChangedPerTick) {
      s->cut = true;
      return;
    }
    if (s->announce) {
      DVBC_LOG("[DVBCORE][DSMCC]DSMCCOCData_informFilesChanged file->full_path:%s\n", f->fullPath);
      DSMCCManager_notify(s->data->controller->manager, DVB_MESSAGE_OC_RELOAD_PAGE, reinterpret_cast<uintptr_t>(f->fullPath));
    }
    // The watchers get the path below the root prefix ("/OC" and six hex digits), from the '/'
    // that ends it; a path too short to carry the prefix is told whole.
    const char *below = std::strlen(f->fullPath) > kRootPrefixLength ? f->fullPath + kRootPrefixLength : f->fullPath;
    DSMCCOCApp_sendMonitorMessage(s->data->controller->app, DSMCC_MONITOR_FILE_CHANGED, below);
    f->flags &= ~OCFILE_CHANGED;
    ++s->done;
  }
};

}  // namespace

extern "C" int checkPathInfoReady(DSMCCOCData *data) {
  if (!data || !data->controller || !(data->flags & DSMCC_OCDATA_ROOT_READY)) return 0;
  DSMCCOCCtrl *c = data->controller;
  Readiness check{data, now()};
  dsmcc::forEachDir(data, Readiness::each, &check);
  if (!check.allReady) {
    data->flags &= ~DSMCC_OCDATA_PATHS_READY;
    return 0;
  }
  data->flags |= DSMCC_OCDATA_PATHS_READY;
  for (int i = 0; i < data->numGateways; ++i) {
    const OCDir *gateway = data->gateways[i];
    const OCGroup *g = gateway ? findGroupByModuleId(c, gateway->moduleId, 0) : nullptr;
    if (!g || (g->flags & OC_GROUP_FLAG_READY)) continue;
    if (check.clock - static_cast<int64_t>(data->lastNotReadyLog) > kGatewayLogEvery) {
      DVBC_LOG("[DVBCORE][DSMCC][checkGroupsReady] 3 0x%x PID=0x%x (tm=%d) No. %d gateway(moduleId=0x%x) returns 0 ...\n",
               c->sid, c->pid, static_cast<int>(check.clock), i, gateway->moduleId);
      data->lastNotReadyLog = static_cast<uint64_t>(check.clock);
    }
    DVBC_LOG("[DVBCORE][checkPathInfoReady] break out!!!\n");
    return 0;
  }
  if (data->readyTime != 0) return 0;
  DVBC_LOG("[DVBCORE][DSMCC][OC proc] ### (tm=%d,flag_index=%d) 0x%x/0x%x/0x%x/0x%x\ninform application layer ready to "
           "open urls.\n",
           static_cast<int>(check.clock), 0, c->onid, c->tsid, c->sid, c->component_tag);
  announceReady(c, {c->onid, c->tsid, c->sid, c->component_tag});
  for (int i = 0; i < c->extra_count && c->extra_ids; ++i) {
    const DSMCCOCExtraId &x = c->extra_ids[i];
    DVBC_LOG("[DVBCORE][DSMCC][OC proc] ### (tm=%d, flag_index=%d) EXTRA 0x%x/0x%x/0x%x/0x%x: inform application layer "
             "ready to open urls. %d transaction(s)\n",
             static_cast<int>(check.clock), i + 1, x.onid, x.tsid, x.sid, x.tag, c->transaction_count);
    announceReady(c, x);
  }
  data->readyTime = static_cast<uint64_t>(std::max<int64_t>(check.clock, 1));
  DSMCCOCApp_sendMonitorMessage(c->app, DSMCC_MONITOR_ROOT_READY, nullptr);
  return 0;
}

extern "C" int DSMCCOCData_informFilesChanged(DSMCCOCData *data) {
  if (!data || !data->controller) return 0;
  DSMCCOCCtrl *c = data->controller;
  void *current = nullptr;
  DSMCCManager_getProperty(c->manager, DSMCC_MANAGER_PROP_CURRENT_CAROUSEL, &current);
  const bool quiet = (c->flags2 & DSMCC_OC_FLAGS2_STOCK) || !DSMCCOCCtrl_hasMonitorFiles(c);
  Changed walk{data, quiet && current == c};
  dsmcc::forEachFile(data, Changed::each, &walk);
  if (!walk.cut) data->flags &= ~DSMCC_OCDATA_FILES_CHANGED;
  return 0;
}
