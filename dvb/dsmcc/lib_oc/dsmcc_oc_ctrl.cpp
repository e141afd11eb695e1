// The object carousel controller (see dsmcc_oc_ctrl.h for its threads and the lock order):
// its record, creation, reset and destruction, its section filter requests, its identity
// against open requests and addresses, and its small properties.
#include <algorithm>
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_stream_event.h"

#include "dsmcc_file.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "configure.h"
#include "dvbc_guards.h"
#include "device_manager.h"
#include "dvb_alarm_and_timer.h"
#include "dvb_nit.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_ts.h"
#include "dvbc_device.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "file_manager.h"
#include "sdk_ffs.h"

namespace {

constexpr const char *kTag = "[DVBCORE][DSMCC]";
constexpr uint16_t kAnyId = 0xFFFF;
constexpr uint16_t kAnyNetwork = 0x613E;  // an original_network_id that matches any
constexpr uint8_t kAnyTag = 0xFF;
constexpr int kStockApplicationType = 8;

std::atomic<DSMCCCarouselHook> g_hook{nullptr};

void carouselHook(uint16_t pid) {
  DSMCCCarouselHook hook = g_hook.load();
  (hook ? hook : dvbcore_carouselHook)(pid);
}

bool pathsReady(const DSMCCOCCtrl *me) { return DSMCCOCData_isPathReady(me->data) != 0; }
bool mounted(const DSMCCOCCtrl *me) { return (me->flags & DSMCC_OC_FLAG_MOUNTED) != 0; }

void notify(DSMCCOCCtrl *me, int code, uintptr_t parameter) { DSMCCManager_notify(me->manager, code, parameter); }

// The onids of a request and a controller match: equal, or either a wildcard.
bool networksMatch(uint16_t a, uint16_t b) {
  return a == b || a == kAnyId || b == kAnyId || a == kAnyNetwork || b == kAnyNetwork;
}
bool streamsMatch(uint16_t a, uint16_t b) { return a == b || a == kAnyId || b == kAnyId; }

int32_t operatorCode(DSMCCOCCtrl *me) { return me->si_manager ? DvbSiManager_operatorCode(me->si_manager) : 0; }

ConfigureApi *configuration(DSMCCOCCtrl *me) {
  return me->si_manager ? static_cast<ConfigureApi *>(me->si_manager->configuration) : nullptr;
}

void readIncompressibleExtensions(DSMCCOCCtrl *me) {
  ConfigureApi *api = configuration(me);
  const char *text = nullptr;
  if (api) Configure_getValue(api, 47, &text);
  DVBC_FREE(me->incompressible_ext);
  me->incompressible_ext = text && *text ? DVBC_STRDUP(text) : nullptr;
}

void askPollTimeout(DSMCCOCCtrl *me) {
  notify(me, DSMCC_MESSAGE_POLL_TIMEOUT, reinterpret_cast<uintptr_t>(&me->poll_timeout));
  if (me->poll_timeout < DSMCC_POLL_TIMEOUT_MIN || me->poll_timeout > DSMCC_POLL_TIMEOUT_MAX)
    me->poll_timeout = operatorCode(me) == 18 ? DSMCC_POLL_TIMEOUT_OPERATOR_18 : DSMCC_POLL_TIMEOUT_DEFAULT;
}

void removeDsiFilter(DSMCCOCCtrl *me) {
  if (me->dsi_filter > 0) DSMCCOCCtrl_removeFilter(me, me->dsi_filter);
  me->dsi_filter = 0;
}

void unregisterTimer(DSMCCOCCtrl *me) {
  if (me->timer) DvbTimer_unregister(me->timer);
  me->timer = nullptr;
}

// The transactions, groups and modules with their arrays (their filters removed before). The
// records come from the DVB core heap; a module's own parts are the module assembly's.
void freeReception(DSMCCOCCtrl *me) {
  for (int i = 0; i < me->transaction_count; ++i) {
    OCTransaction *t = me->transactions[i];
    if (t && t->timer) DvbTimer_unregister(t->timer);
    DVBC_FREE(t);
  }
  for (int i = 0; i < me->group_count; ++i) {
    OCGroup *g = me->groups[i];
    if (g && g->timer) DvbTimer_unregister(g->timer);
    if (g) DVBC_FREE(g->modules);
    DVBC_FREE(g);
  }
  for (int i = 0; i < me->module_count; ++i) {
    OCModule_releaseData(me->modules[i]);
    DVBC_FREE(me->modules[i]);
  }
  // The link slots name modules of the lists: an open link file is closed with them.
  for (OCModuleLink &link : me->links) {
    if (link.file.flash > 0) DSMCC_fileClose(&link.file);
    link = OCModuleLink{};
  }
  DVBC_FREE(me->transactions);
  me->transactions = nullptr;
  me->transaction_count = me->transaction_capacity = 0;
  DVBC_FREE(me->groups);
  me->groups = nullptr;
  me->group_count = me->group_capacity = 0;
  DVBC_FREE(me->modules);
  me->modules = nullptr;
  me->module_count = me->module_total = 0;
  DSMCCStreamDescriptor_delete(me->stream_descriptors);
  me->stream_descriptors = nullptr;
}

void fullReset(DSMCCOCCtrl *me, int kind) {
  removeAllFilters(me, kind);
  const bool lock = kind != 0;
  if (lock) DvbDevice_lock();
  DSMCCOCApp_reset(me->app, kind);
  DSMCCOCData_reset(me->data);
  freeReception(me);
  me->dsi_version = 0xFF;
  me->service = nullptr;
  me->flags &= ~DSMCC_OC_FLAG_BROADCASTER_CONVENTION;
  me->root_module_id = 0xFFFF;
  if (me->dsi_filter <= 0) me->filter_status = DSMCC_DSI_NONE;
  me->prefetch_last_count = 0;
  me->flags2 &= ~(DSMCC_OC_FLAGS2_INITIAL_DONE | DSMCC_OC_FLAGS2_INITIAL_DSI);
  me->root_transaction = nullptr;
  if (lock) DvbDevice_unlock();
  carouselHook(me->pid);
  DVBC_LOG("%s[DSMCCOCCtrl_resetCarousel] 0x%x/0x%x/0x%x/0x%x, pid: 0x%x\n", kTag, me->onid, me->tsid, me->sid,
           me->component_tag, me->pid);
}

// Appends an id set to the extra list; false (logged, nothing added) when the list cannot grow.
bool addExtra(DSMCCOCCtrl *me, const DSMCCOCExtraId &ids) {
  auto *grown = static_cast<DSMCCOCExtraId *>(
      DVBC_REALLOC(me->extra_ids, sizeof(DSMCCOCExtraId) * static_cast<size_t>(me->extra_count + 1)));
  if (!grown) {
    DVBC_LOG("%s[OC getExisted]list == NULL!\n", kTag);
    return false;
  }
  me->extra_ids = grown;
  me->extra_ids[me->extra_count++] = ids;
  return true;
}

bool listed(const DSMCCOCCtrl *me, const DSMCCOCExtraId &ids) {
  for (int i = 0; i < me->extra_count; ++i) {
    const DSMCCOCExtraId &e = me->extra_ids[i];
    if (e.onid == ids.onid && e.tsid == ids.tsid && e.sid == ids.sid && e.tag == ids.tag) return true;
  }
  return false;
}

// The record of the 1017 message: valid until the next one of this controller.
DSMCCOCIdsRecord *gotDirRecord(const DSMCCOCExtraId &ids) {
  static thread_local DSMCCOCIdsRecord record;
  record = {ids.onid, ids.tsid, ids.sid, ids.tag, 0};
  return &record;
}

template <typename Call>
int underDeviceLock(Call call) {
  DvbDevice_lock();
  const int result = call();
  DvbDevice_unlock();
  return result;
}

}  // namespace

// ---- Life ----

extern "C" DSMCCOCCtrl *DSMCCOCCtrl_new(DSMCCManager *manager, const DvbCarouselOpenRequest *request) {
  if (!request) return nullptr;
  auto *me = static_cast<DSMCCOCCtrl *>(DVBC_CALLOC(1, sizeof(DSMCCOCCtrl)));
  if (!me) {
    DVBC_LOG("%s[DSMCCOCCtrl_new]out of memory\n", kTag);
    return nullptr;
  }
  me->manager = manager;
  DSMCCManager_getProperty(manager, DSMCC_MANAGER_PROP_SI_MANAGER, &me->si_manager);
  me->pid = request->pid;
  me->frequency = request->frequency;
  me->onid = request->originalNetworkId;
  me->tsid = request->transportStreamId;
  me->sid = request->serviceId;
  me->component_tag = request->componentTag;
  me->transaction_id = request->transactionId;
  if ((me->transaction_id & 0xFFFF) > 1) me->transaction_id &= 0xFFFF0000u;
  me->dsi_version = 0xFF;
  std::snprintf(me->root_prefix, sizeof me->root_prefix, "/OC%04x%02x/", me->sid, me->component_tag);
  me->module_id_mask = 0xFFFF;
  me->root_module_id = 0xFFFF;
  me->filter_status = DSMCC_DSI_NONE;
  askPollTimeout(me);
  void *current = nullptr;
  DSMCCManager_getProperty(manager, DSMCC_MANAGER_PROP_CURRENT_CAROUSEL, &current);
  if (!current) DSMCCManager_setProperty(manager, DSMCC_MANAGER_PROP_CURRENT_CAROUSEL, reinterpret_cast<uintptr_t>(me));
  readIncompressibleExtensions(me);
  me->data = DSMCCOCData_new(me);
  me->app = DSMCCOCApp_new(me);
  if (!me->app) DVBC_LOG("%s[DSMCCOCCtrl_new]DSMCCOCApp_new fail!\n", kTag);
  return me;
}

extern "C" void DSMCCOCCtrl_delete(DSMCCOCCtrl *me) {
  if (!me) return;
  DSMCCManager_carouselGone(me);  // descriptors open on it must not reach the freed record
  removeDsiFilter(me);
  removeAllFilters(me, 1);
  if (sdk_ffs_dir_exist(me->root_prefix)) sdk_ffs_dir_remove(me->root_prefix);
  freeReception(me);
  DVBC_FREE(me->extra_path);
  unregisterTimer(me);
  DVBC_FREE(me->extra_ids);
  DVBC_FREE(me->incompressible_ext);
  DSMCCOCApp_delete(me->app);
  DSMCCOCData_delete(me->data);
  DVBC_FREE(me);
}

extern "C" int DSMCCOCCtrl_resetCarousel(DSMCCOCCtrl *me, int kind) {
  if (!me) return 0;
  if (me->flags & DSMCC_OC_FLAG_KEEP_FILES) {
    DVBC_LOG("%s[resetCarousel]  keep carousel(0x%x.0x%x.0x%x.0x%x) in cache!!! \n", kTag, me->onid, me->tsid, me->sid,
             me->component_tag);
    removeAllFilters(me, kind);
    return 0;
  }
  switch (kind) {
    case 0:
      removeDsiFilter(me);
      me->flags &= ~DSMCC_OC_FLAG_KEEP_DSI_FILTER;
      me->dsi_time = 0;
      break;
    case 2:
      if (mounted(me)) notify(me, DSMCC_MESSAGE_RUNNING, 0);
      me->flags &= ~(DSMCC_OC_FLAG_MOUNTED | DSMCC_OC_FLAG_KEEP_DSI_FILTER);
      removeDsiFilter(me);
      unregisterTimer(me);
      me->dsi_time = 0;
      break;
    case 4:
      carouselHook(me->pid);
      removeAllFilters(me, 0);
      if (mounted(me)) notify(me, DSMCC_MESSAGE_RUNNING, 0);
      unregisterTimer(me);
      me->dsi_time = 0;
      me->flags &= ~DSMCC_OC_FLAG_MOUNTED;
      return 0;
    default:
      break;
  }
  fullReset(me, kind);
  return 0;
}

// ---- Section filters ----

extern "C" int DSMCCOCCtrl_addFilter(DSMCCOCCtrl *me, uint16_t pid, uint8_t tableId, uint16_t extension,
                                     uint16_t extensionMask, void *owner, DvbFilterCallback callback, uint32_t options,
                                     uint32_t moduleSize) {
  if (!me || !me->si_manager) return -1;
  DvbFilterRequest r{};
  r.flags = options | (tableId == 0x3B ? DSMCC_FILTER_FLAGS_3B : DSMCC_FILTER_FLAGS_OTHER);
  if (pathsReady(me)) r.flags |= DSMCC_FILTER_PATHS_READY;
  r.owner = owner;
  r.callback = callback;
  r.pid = pid;
  r.tableId = tableId;
  r.tableIdMask = 0xFF;
  r.tableIdExtension = extension;
  r.extensionMask = extensionMask;
  r.match[0] = tableId;
  r.mask[0] = 0xFF;
  r.match[3] = static_cast<uint8_t>(extension >> 8);
  r.match[4] = static_cast<uint8_t>(extension);
  r.mask[3] = static_cast<uint8_t>(extensionMask >> 8);
  r.mask[4] = static_cast<uint8_t>(extensionMask);
  // The request has one size: the expected section payload. The module size of a DDB filter
  // has no field of its own in it.
  (void)moduleSize;
  r.bufferSize = me->block_size;
  const int index = DvbSiManager_addFilter(me->si_manager, &r);
  return index > 0 ? index : index == 0 ? 0 : -1;
}

extern "C" int DSMCCOCCtrl_removeFilter(DSMCCOCCtrl *me, int index) {
  if (!me || !me->si_manager || index <= 0) return -1;
  return DvbSiManager_removeFilter(me->si_manager, index);
}

extern "C" void removeAllFilters(DSMCCOCCtrl *me, int kind) {
  if (!me) return;
  if (kind == 0) {
    removeDsiFilter(me);
    me->flags &= ~DSMCC_OC_FLAG_KEEP_DSI_FILTER;
  }
  for (int i = 0; i < me->group_count; ++i) {
    OCGroup *g = me->groups[i];
    if (g && g->filter > 0) DSMCCOCCtrl_removeFilter(me, g->filter);
    if (g) g->filter = 0;
  }
  for (int i = 0; i < me->transaction_count; ++i) {
    OCTransaction *t = me->transactions[i];
    if (t && t->filter > 0) DSMCCOCCtrl_removeFilter(me, t->filter);
    if (t) t->filter = 0;
  }
}

// ---- Identity ----

extern "C" DSMCCOCCtrl *getExisted(DSMCCOCCtrl *me, const DvbCarouselOpenRequest *request) {
  if (!me || !request) return nullptr;
  const DSMCCOCExtraId asked{request->originalNetworkId, request->transportStreamId, request->serviceId,
                             request->componentTag};
  const bool compatible = networksMatch(asked.onid, me->onid) && streamsMatch(asked.tsid, me->tsid);
  if (request->pid == me->pid && asked.onid == me->onid && asked.tsid == me->tsid) {
    if (asked.sid == me->sid && asked.tag == me->component_tag) return me;
    // Another service's name for this carousel. An id set already listed is not added again (a
    // page that reloads would grow the list without end); 1017 goes out either way.
    if (!listed(me, asked)) addExtra(me, asked);
    if (pathsReady(me)) notify(me, DVB_MESSAGE_OC_GOT_DIR, reinterpret_cast<uintptr_t>(gotDirRecord(asked)));
    DVBC_LOG("%s[OC getExisted] added EXTRA (0x%x/0x%x/0x%x/0x%x)\n", kTag, asked.onid, asked.tsid, asked.sid, asked.tag);
    return me;
  }
  if (compatible && asked.sid == me->sid && (asked.tag == me->component_tag || asked.tag == kAnyTag)) return me;
  for (int i = 0; i < me->extra_count; ++i) {
    const DSMCCOCExtraId &e = me->extra_ids[i];
    const bool network = asked.onid == e.onid || asked.onid == kAnyId || asked.onid == kAnyNetwork || e.onid == kAnyNetwork;
    const bool stream = asked.tsid == e.tsid || asked.tsid == kAnyId;
    if (network && stream && asked.sid == e.sid && (asked.tag == e.tag || asked.tag == kAnyTag)) {
      DVBC_LOG("%s[OC getExisted] got existed EXTRA (0x%x/0x%x/0x%x/0x%x)\n", kTag, e.onid, e.tsid, e.sid, e.tag);
      return me;
    }
  }
  return nullptr;
}

extern "C" int DSMCCOCCtrl_findOC(DSMCCOCCtrl *me, uint16_t onid, uint16_t tsid, uint16_t sid, uint16_t tag) {
  if (!me) return -1;
  const bool network = onid == kAnyId || onid == me->onid;
  const bool stream = tsid == kAnyId || tsid == me->tsid;
  const bool service = sid == kAnyId || sid == me->sid;
  const bool component = tag == 0 || tag == kAnyTag || tag == me->component_tag;
  if (network && stream && service && component) return 0;
  for (int i = 0; i < me->extra_count; ++i) {
    DSMCCOCExtraId &e = me->extra_ids[i];
    if ((onid == e.onid || e.onid == kAnyNetwork) && tsid == e.tsid && sid == e.sid && tag == e.tag) {
      DVBC_LOG("%s[DSMCCOCCtrl_findOC]  change IDS(0x%x/0x%x/0x%x/0x%x) -> (0x%x/0x%x/0x%x/0x%x) \n", kTag, me->onid,
               me->tsid, me->sid, me->component_tag, onid, tsid, sid, tag);
      e = {me->onid, me->tsid, me->sid, me->component_tag};
      me->onid = onid;
      me->tsid = tsid;
      me->sid = sid;
      me->component_tag = static_cast<uint8_t>(tag);
      return 0;
    }
  }
  return DSMCCOCCtrl_isOnTS(me, onid, tsid, nullptr) && sid == me->sid && tag == me->component_tag ? 0 : -1;
}

extern "C" int DSMCCOCCtrl_isOnTS(DSMCCOCCtrl *me, uint16_t onid, uint16_t tsid, DvbTSManager *ts) {
  if (!me) return 0;
  if (onid == kAnyId && tsid == kAnyId) return 1;
  if (ts) return DvbTSManager_getFrequency(ts) == me->frequency ? 1 : 0;
  void *nit = nullptr;
  if (me->si_manager) DvbSiManager_getProperty(me->si_manager, 501, &nit);
  if (!nit) return 0;
  uint16_t a = onid, b = tsid;
  DvbNitManager *manager = dvbnit_manager(nit);
  if (!manager) return 0;
  DvbTSManager *found = DvbNitManager_findTS(manager, &a, &b, me->frequency);
  if (found) return DvbTSManager_matchIds(found, onid, tsid) > 0 ? 1 : 0;
  return onid == me->onid && tsid == me->tsid ? 1 : 0;
}

extern "C" int DSMCCOCCtrl_getIds(DSMCCOCCtrl *me, uint16_t out[4]) {
  if (!me || !out) return -1;
  out[0] = me->onid;
  out[1] = me->tsid;
  out[2] = me->sid;
  out[3] = me->component_tag;
  return 0;
}

extern "C" uint16_t DSMCCOCCtrl_getPID(DSMCCOCCtrl *me) { return me ? me->pid : 0xFFFF; }

extern "C" void DSMCCOCCtrl_setPID(DSMCCOCCtrl *me, uint16_t pid) {
  if (me) me->pid = pid;
}

extern "C" int setOriginalNetworkId(DSMCCOCCtrl *me, uint16_t onid) {
  if (!me) return -1;
  if (me->onid == kAnyId)
    DVBC_LOG("%s[setOriginalNetworkId] (0x%x/0x%x/0x%x/0x%x) onid 0x%x -> 0x%x\n", kTag, me->onid, me->tsid, me->sid,
             me->component_tag, me->onid, onid);
  me->onid = onid;
  return 0;
}

extern "C" int setTransportStreamId(DSMCCOCCtrl *me, uint16_t tsid) {
  if (!me) return -1;
  me->tsid = tsid;
  return 0;
}

extern "C" const char *DSMCCOCCtrl_getRootPrefix(DSMCCOCCtrl *me) { return me ? me->root_prefix : "/OC07010a/"; }

// ---- Properties and flags ----

extern "C" int DSMCCOCCtrl_getLocalProp(DSMCCOCCtrl *me, int property, void *out) {
  if (!me) {
    DVBC_LOG("%s[getLocalProp]me == NULL!\n", kTag);
    return -1;
  }
  if (property == 1 && out) {
    if (!me->service && me->si_manager)
      me->service = DvbSiManager_getService(me->si_manager, me->onid, me->tsid, me->sid, me->frequency);
    *static_cast<SDTService **>(out) = me->service;
  }
  return 0;
}

extern "C" uint32_t DSMCCOCCtrl_getVersion(DSMCCOCCtrl *me) {
  if (!me || !DSMCCOCData_isRootReady(me->data)) {
    DVBC_BREAKPOINT("%s[GetVersion]  root path info havn't ready!  return 0xffffffff \n", kTag);
    return 0xFFFFFFFFu;
  }
  // The DSI's transaction id, then every transaction's id in ascending order, big-endian.
  std::vector<uint8_t> bytes;
  auto put = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(v >> shift));
  };
  put(me->transaction_id);
  for (int i = 0; i < me->transaction_count; ++i)
    if (me->transactions[i]) put(me->transactions[i]->transaction_id);
  me->version = dvb_crc32(bytes.data(), static_cast<int>(bytes.size()));
  DVBC_LOG("%s[GetVersion]  Ver = 0x%x  create from crc32. \n", kTag, me->version);
  return me->version;
}

extern "C" void DSMCCOCCtrl_updateConfig(DSMCCOCCtrl *me) {
  if (me) readIncompressibleExtensions(me);
}

extern "C" void keepOCFiles(DSMCCOCCtrl *me, int keep) {
  if (!me) return;
  if (keep)
    me->flags |= DSMCC_OC_FLAG_KEEP_FILES;
  else
    me->flags &= ~DSMCC_OC_FLAG_KEEP_FILES;
}

extern "C" int setUvoStockApplicationFlag(DSMCCOCCtrl *me, int applicationType, int flag) {
  if (!me) return flag;
  if (applicationType != kStockApplicationType)
    DVBC_LOG("%s[findGroupByModuleId]app_type = 0x%x!\n", kTag, static_cast<unsigned>(applicationType));
  if (flag)
    me->flags2 |= DSMCC_OC_FLAGS2_STOCK;
  else
    me->flags2 &= ~DSMCC_OC_FLAGS2_STOCK;
  return flag;
}

extern "C" int setFlagAutoMount(DSMCCOCCtrl *me, int on) {
  if (!me) return 0;
  if (!mounted(me) && on) {
    if (!me->timer) me->timer = DvbTimer_register(me, DSMCCOCCtrl_proc);
    DVBC_LOG("%s[setFlagAutoMount] (0x%x/0x%x/0x%x/0x%x, PID=0x%x) automatically mounted... \n", kTag, me->onid, me->tsid,
             me->sid, me->component_tag, me->pid);
  }
  if (on)
    me->flags |= DSMCC_OC_FLAG_MOUNTED;
  else
    me->flags &= ~DSMCC_OC_FLAG_MOUNTED;
  notify(me, DSMCC_MESSAGE_RUNNING, 1);
  return DSMCCOCData_isPathReady(me->data);
}

extern "C" int getExtraPathInfo(DSMCCOCCtrl *me, char *out) {
  if (!me) return 0;
  if (!me->extra_path) {
    DSMCCOCCtrl_getLocalProp(me, 1, &me->service);
    const char *name = nullptr;
    if (me->service) SDTService_getProperty(me->service, SERVICE_PROP_NAME, &name);
    auto *files = static_cast<FileManager *>(DeviceManager_getFileManager());
    intptr_t cell = 0;
    const int request = name && strcasecmp(name, "xbrowser") == 0 ? FILEMGR_IOCTL_GET_UI_STORAGE_PATH
                                                                   : FILEMGR_IOCTL_GET_EXTRA_STORAGE_PATH;
    if (files && FileManager_ioctl(files, request, &cell) == 0 && cell)
      me->extra_path = DVBC_STRDUP(reinterpret_cast<const char *>(cell));
  }
  if (!me->extra_path) {
    DVBC_BREAKPOINT("%s[getExtraPathInfo]  cann't get extra path info for oc(0x%x.0x%x.0x%x.0x%x)! \n", kTag, me->onid,
                    me->tsid, me->sid, me->component_tag);
    return 0;
  }
  if (out) std::sprintf(out, "%s", me->extra_path);
  return 0;
}

extern "C" int DSMCCOCCtrl_isPathReady(DSMCCOCCtrl *me) { return me ? DSMCCOCData_isPathReady(me->data) : 0; }
extern "C" int DSMCCOCCtrl_isRootReady(DSMCCOCCtrl *me) { return me ? DSMCCOCData_isRootReady(me->data) : 0; }
extern "C" int DSMCCOCCtrl_getModuleCount(DSMCCOCCtrl *me) { return me && pathsReady(me) ? me->module_count : 0; }
extern "C" OCModule *DSMCCOCCtrl_getModuleAt(OCModule **list, int i) { return list && i >= 0 ? list[i] : nullptr; }
extern "C" uint64_t DSMCCOCCtrl_getLastDsiTime(DSMCCOCCtrl *me) { return me ? me->last_dsi_time : 0; }
extern "C" void DSMCCOCCtrl_setLastDsiTime(DSMCCOCCtrl *me, uint64_t value) {
  if (me) me->last_dsi_time = value & 0xFFFFFFFFull;
}

extern "C" int dsmcc_get_dir_subobject(const char *url, char ***names, int *count, int type, int option) {
  auto *me = static_cast<DSMCCOCCtrl *>(url ? DSMCCManager_getObjectCarouselByURL(url) : nullptr);
  if (!me) {
    DVBC_LOG("%s[dsmcc_get_dir_subobject] No oc found for dirname: %s\n", kTag, url ? url : "(null)");
    return -1;
  }
  if (!DSMCCOCData_isRootReady(me->data)) {
    DVBC_LOG("%s[OC/GateWay]  OC(0x%x.0x%x.0x%x.0x%x)  has not ready! \n", kTag, me->onid, me->tsid, me->sid,
             me->component_tag);
    return 0;
  }
  const char *path = std::strlen(url) > 6 ? std::strchr(url + 6, '/') : nullptr;
  if (!path) {
    DVBC_BREAKPOINT("%s[dsmcc_get_dir_subobject] dispose dirname error.\n", kTag);
    return -4;
  }
  // The listing's entries are the directory's URL, ending with '/', and a name.
  std::string prefix(url);
  if (prefix.back() != '/') prefix += '/';
  const int result = DSMCCOCData_getDirSubobject(me->data, prefix.c_str(), path + 1, names, count, type, option);
  if (result == -5) {
    if (count) *count = -1;
    DVBC_BREAKPOINT("%s[dsmcc_get_dir_subobject] '%s' no found.\n", kTag, path + 1);
  }
  return result;
}

// ---- Forwarders ----

extern "C" int DSMCCOCCtrl_open(DSMCCOCCtrl *me, const char *path, int flags) {
  return underDeviceLock([&] { return me ? DSMCCOCApp_open(me->app, path, flags) : -1; });
}
extern "C" int DSMCCOCCtrl_close(DSMCCOCCtrl *me, int descriptor) {
  return underDeviceLock([&] { return me ? DSMCCOCApp_close(me->app, descriptor) : -1; });
}
extern "C" int DSMCCOCCtrl_send(DSMCCOCCtrl *me, int descriptor, const char *path) {
  return underDeviceLock([&] { return me ? DSMCCOCApp_send(me->app, descriptor, path) : -1; });
}
extern "C" int DSMCCOCCtrl_recv(DSMCCOCCtrl *me, int descriptor, void *buffer, int length) {
  return underDeviceLock([&] { return me ? DSMCCOCApp_recv(me->app, descriptor, buffer, length) : -1; });
}
extern "C" int DSMCCOCCtrl_poll(DSMCCOCCtrl *me, int descriptor) {
  return underDeviceLock([&] { return me ? DSMCCOCApp_poll(me->app, descriptor) : -1; });
}
extern "C" int DSMCCOCCtrl_getSize(DSMCCOCCtrl *me, int descriptor) {
  return me ? DSMCCOCApp_getSize(me->app, descriptor) : -1;
}
extern "C" int DSMCCOCCtrl_downloadOC(DSMCCOCCtrl *me, uintptr_t request) {
  // The download mounts the carousel on the DVB timer list, which the SI loop walks.
  dvbcore::CoreGuard guard;
  return me ? DSMCCOCApp_downloadOC(me->app, request) : -1;
}
extern "C" int DSMCCOCCtrl_unSavedModules(DSMCCOCCtrl *me, uint16_t *out, int capacity) {
  return me ? DSMCCOCApp_unSavedModules(me->app, out, capacity) : -1;
}
extern "C" int DSMCCOCCtrl_doFileReset(DSMCCOCCtrl *me, OCFile *file) {
  return me ? DSMCCOCApp_doFileReset(me->app, file) : -1;
}
extern "C" int DSMCCOCCtrl_notifyFileNotSaved(DSMCCOCCtrl *me, const char *path, int module) {
  return me ? DSMCCOCApp_notifyFileNotSaved(me->app, path, module) : -1;
}
extern "C" int DSMCCOCCtrl_hasMonitorFiles(DSMCCOCCtrl *me) { return me ? DSMCCOCApp_hasMonitorFiles(me->app) : 0; }
extern "C" int DSMCCOCCtrl_findModuleByName(DSMCCOCCtrl *me, const char *path) {
  dvbcore::CoreGuard guard;
  uint16_t moduleId = 0xFFFF;
  return me ? findModuleByName(me->data, path, 1, 1, &moduleId, 0, nullptr) : -1;
}
extern "C" int DSMCCOCCtrl_findFileModuleIds(DSMCCOCCtrl *me, const char *path, uint16_t *out, int capacity) {
  if (!me) return -1;
  dvbcore::CoreGuard guard;
  OCFile *file = nullptr;
  int count = 0;
  uint16_t ids[DSMCC_OC_PREFETCH_MAX];
  uint32_t sizes[DSMCC_OC_PREFETCH_MAX];
  const int result = DSMCCOCData_findOCFileModuleIdsByName(me->data, path, &file, &count, ids, sizes);
  if (result < 0) return result;
  count = std::min(count, std::max(capacity, 0));
  if (out) std::copy(ids, ids + count, out);
  return out ? count : 0;
}
extern "C" int DSMCCOCCtrl_isDir(DSMCCOCCtrl *me, const char *path) {
  dvbcore::CoreGuard guard;  // a lookup of a carousel not mounted yet mounts it on the timer list
  return me ? DSMCCOCData_isDir(me->data, path) : 0;
}
extern "C" DSMCCStreamDescriptor *DSMCCOCCtrl_obtainStreamDescriptor(DSMCCOCCtrl *me) {
  if (!me) return nullptr;
  if (!me->stream_descriptors) {
    const DSMCCStreamDescriptorOpen open{me->pid, me->manager};
    me->stream_descriptors = DSMCCStreamDescriptor_new(me, &open);
  }
  return me->stream_descriptors;
}

extern "C" void *DSMCCOCCtrl_findEventByEventId(DSMCCOCCtrl *me, uint16_t eventId) {
  return me ? DSMCCOCData_findEventByEventId(me->data, eventId, nullptr) : nullptr;
}

extern "C" void DSMCCOCCtrl_setCarouselHook(DSMCCCarouselHook hook) { g_hook.store(hook); }
