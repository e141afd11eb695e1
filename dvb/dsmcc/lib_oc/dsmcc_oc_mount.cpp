// Mounting and prefetch: the requests that start (or refresh) a group's DDB reception so that
// its modules are received and finalised, or received ahead of need, the automatic mounts of
// a carousel that has just become known, and the operations that make modules "not ready".
// Threads: the "dvb-si" loop or a holder of DvbDevice_lock.
#include <strings.h>

#include <algorithm>
#include <vector>

#include "dsmcc_oc_ctrl.h"
#include "dvb_alarm_and_timer.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "oc_data_stream.h"
#include "oc_section.h"
#include "sdk_ini.h"

namespace {

using namespace dsmcc;

constexpr const char *kTag = "[DVBCORE][DSMCC]";
constexpr int kFirstPrefetchMax = 128;
constexpr int kSmallestMax = 10;

bool monitored(const OCModule *m) { return (m->flags & OC_MODULE_FLAG_MONITORED) != 0; }
bool linked(const OCModule *m) { return (m->flags & OC_MODULE_FLAG_LINK_MASK) != 0; }
bool firstOfLink(const OCModule *m) { return (m->flags & OC_MODULE_FLAG_LINK_MASK) >> OC_MODULE_FLAG_LINK_SHIFT == 1; }
bool complete(const OCModule *m) {
  return (m->flags & OC_MODULE_FLAG_COMPLETE) || (m->blocks && m->blocks_received >= m->last_section_number + 1u);
}

bool batchDownload() {
  const char *value = sdk_ini_getString("oc-batch-download");
  return value && strcasecmp(value, "yes") == 0;
}

uint32_t setting(int property, uint32_t fallback) {
  uint32_t value = 0;
  return DVBSetting_getProperty(property, &value) == 0 && value ? value : fallback;
}

void startGroup(OCGroup *g) {
  g->time = static_cast<uint64_t>(now());
  if (!g->timer) g->timer = DvbTimer_register(g, OCGroup_onEvent);
}

// The module of an id, without the miss report (a prefetch list may name ids that are absent).
OCModule *moduleOf(DSMCCOCCtrl *me, uint16_t id) {
  OCModule **begin = me->modules, **end = me->modules + me->module_count;
  OCModule **at = std::lower_bound(begin, end, id, [](const OCModule *m, uint16_t v) { return m->module_id < v; });
  return at != end && (*at)->module_id == id ? *at : nullptr;
}

// Bytes a group's modules take on the heap once received: their data and a block record for
// each block (with the allocator's own overhead).
size_t heapBytes(const OCGroup *g) {
  size_t n = 0;
  for (int i = 0; i < g->count; ++i) {
    const OCModule *m = g->modules[i];
    const size_t blocks = m->block_size ? m->module_size / m->block_size + 1 : 1;
    n += m->module_size + blocks * (sizeof(OCDataBlock) + 32);
  }
  return n;
}

// Whether the heap can take the group `g` as a prefetch: beside what is in use, what the groups
// being received still need and a quarter of the heap kept for the modules that are mounted
// and for the rest of the DVB core.
bool prefetchFits(const DSMCCOCCtrl *me, const OCGroup *g) {
  size_t pending = 0;
  for (int i = 0; i < me->group_count; ++i) {
    const OCGroup *o = me->groups[i];
    if (o == g || (o->filter_status != OC_GROUP_WANTED && o->filter_status != OC_GROUP_FILTERING)) continue;
    const size_t need = heapBytes(o);
    size_t have = 0;
    for (int k = 0; k < o->count; ++k) have += o->modules[k]->data_size;
    pending += need > have ? need - have : 0;
  }
  const long used = dvbcore_heap_usedSize();
  const size_t free = DVBCORE_HEAP_SIZE > used ? static_cast<size_t>(DVBCORE_HEAP_SIZE - used) : 0;
  return heapBytes(g) + pending + DVBCORE_HEAP_SIZE / 4 <= free;
}

}  // namespace

extern "C" int markMountGroup(DSMCCOCCtrl *me, uint16_t moduleId) {
  if (!me) return -1;
  const bool batch = batchDownload();
  if (me->group_count == 0) {
    if (!mounted(me)) {
      if (!me->timer) me->timer = DvbTimer_register(me, DSMCCOCCtrl_proc);
      me->flags |= DSMCC_OC_FLAG_MOUNTED;
      DVBC_BREAKPOINT("%s[markMountGroup] mounted now: callers do not check the result\n", kTag);
    }
    DVBC_LOG("%s[markMountGroup] MarkMount : no transcation is finished, number groups is 0!\n", kTag);
    return -3;
  }
  me->last_dsi_time = static_cast<uint64_t>(now());
  OCGroup *g = findGroupByModuleId(me, moduleId, 0);
  if (!g) {
    DVBC_LOG("%s[markMountGroup] MarkMount(PID=0x%x) : moduleId 0x%x not found in groups !!! (moduleIdMask=0x%x)\n", kTag,
             me->pid, moduleId, me->module_id_mask);
    for (int i = 0; i < me->group_count; ++i)
      DVBC_LOG("%s[markMountGroup]   group %d: %p, %d modules, base 0x%x\n", kTag, i, static_cast<void *>(me->groups[i]),
               me->groups[i]->count, me->groups[i]->base);
    return -6;
  }
  OCModule *first = g->modules[0];
  DVBC_LOG("%s[markMountGroup] moduleId=0x%x prefetch=%d filter_status=%d ready=%d\n", kTag, moduleId,
           (g->flags & OC_GROUP_FLAG_PREFETCH) ? 1 : 0, g->filter_status, (g->flags & OC_GROUP_FLAG_READY) ? 1 : 0);
  int result = 0;
  // A prefetch that ended (done) has its blocks to parse, unless it ended without them (a
  // reception error released them, or it was cancelled): such a group is asked for again.
  bool received = true;
  for (int i = 0; i < g->count && received; ++i)
    received = complete(g->modules[i]) || (g->modules[i]->flags & OC_MODULE_FLAG_READY);
  if ((g->flags & OC_GROUP_FLAG_PREFETCH) && g->filter_status == OC_GROUP_DONE && received) {
    g->filter_status = monitored(first) ? OC_GROUP_PREFETCHED : OC_GROUP_DELAYED;
    g->flags &= ~OC_GROUP_FLAG_PREFETCH;
    startGroup(g);
    DVBC_LOG("%s[markMountGroup] perfetched group: %d all sections recved, need to parse!\n", kTag, g->base);
  } else {
    g->flags &= ~OC_GROUP_FLAG_PREFETCH;
    if (g->filter_status == OC_GROUP_FILTERING && g->filter > 0) {
      g->time = static_cast<uint64_t>(now());
      if (monitored(first)) {
        first->flags |= OC_MODULE_FLAG_RECEIVE_AGAIN;
        g->filter_status = OC_GROUP_MONITOR;
      }
      DVBC_LOG("%s[markMountGroup] moduleId=0x%x group is already being filtered\n", kTag, moduleId);
      result = -1;
    } else if (g->filter_status == OC_GROUP_MONITOR) {
      dvbcore_demuxRepopModule(pidOfTag(me, first->association_tag), first->module_id);
      first->flags |= OC_MODULE_FLAG_RECEIVE_AGAIN;
      DVBC_LOG("%s[markMountGroup] group is monitor status, tell demux repop moduleId=0x%x\n", kTag, first->module_id);
    } else if (g->flags & OC_GROUP_FLAG_READY) {
      if (monitored(first)) {
        g->filter_status = OC_GROUP_MONITOR;
        startGroup(g);
      }
      DVBC_LOG("%s[markMountGroup] moduleId=0x%x is already ready filter_status: 0x%02x\n", kTag, moduleId,
               g->filter_status);
      result = -1;
    } else if (complete(first)) {
      DVBC_LOG("%s[markMountGroup] moduleId=0x%x is already completed!\n", kTag, moduleId);
    } else {
      g->filter_status = monitored(first) ? OC_GROUP_MONITOR : OC_GROUP_WANTED;
      startGroup(g);
    }
  }
  if (batch && firstOfLink(first)) {
    OCModule *m = first;
    for (uint16_t next = first->next_module_id; next != 0xFFFF;) {
      OCModule *n = moduleOf(me, next);
      if (!n) break;
      DVBC_LOG("%s[markMountGroup] find a modules link: ready to prefetch next moduleId=0x%x\n", kTag, next);
      markMountGroup(me, next);
      m = n;
      if ((m->flags & OC_MODULE_FLAG_LINK_MASK) >> OC_MODULE_FLAG_LINK_SHIFT == 3) {
        if (m->next_module_id != 0xFFFF) DVBC_LOG("%s[markMountGroup] nextModuleId == 0x%x !\n", kTag, m->next_module_id);
        break;
      }
      next = m->next_module_id;
    }
  }
  return result;
}

extern "C" int DSMCCOCCtrl_markPrefetchGroup(DSMCCOCCtrl *me, const uint16_t *ids, int count) {
  if (!me || !ids) return 0;
  for (int i = 0; i < count; ++i) {
    OCGroup *g = findGroupByModuleId(me, ids[i], 0);
    if (!g) continue;
    OCModule *first = g->modules[0];
    if (g->filter_status == OC_GROUP_FILTERING && g->filter > 0) {
      g->time = static_cast<uint64_t>(now());
      DVBC_LOG("[OC] MarkPrefetch(PID=0x%x) : group is already being filtered, moduleId=0x%x, moduleIdBase=0x%x (total "
               "%d groups)\n",
               me->pid, ids[i], g->base, me->group_count);
      if (monitored(first)) {
        first->flags |= OC_MODULE_FLAG_RECEIVE_AGAIN;
        g->filter_status = OC_GROUP_MONITOR;
        g->flags &= ~OC_GROUP_FLAG_PREFETCH;
      }
    } else if (g->filter_status == OC_GROUP_MONITOR) {
      g->flags &= ~OC_GROUP_FLAG_PREFETCH;
      first->flags |= OC_MODULE_FLAG_RECEIVE_AGAIN;
    } else if (g->filter_status == OC_GROUP_IDLE && g->filter <= 0 && !prefetchFits(me, g)) {
      DVBC_LOG("%s[DSMCCOCCtrl_markPrefetchGroup] group 0x%x (moduleId=0x%x, %d bytes) not prefetched: the heap "
               "has %ld bytes in use\n",
               kTag, g->base, ids[i], static_cast<int>(heapBytes(g)), dvbcore_heap_usedSize());
    } else if (g->filter_status == OC_GROUP_IDLE && g->filter <= 0) {
      g->filter_status = OC_GROUP_WANTED;
      g->flags |= OC_GROUP_FLAG_PREFETCH;
      startGroup(g);
      OCGroup_onEvent(g, 0, 0, 0);
    } else {
      DVBC_LOG("DSMCCOCCtrl_markPrefetchGroup group=0x%x moduleId=0x%x filter_index=%d status=0x%x\n", g->base, ids[i],
               g->filter, g->filter_status);
    }
  }
  return 0;
}

extern "C" int DSMCCOCCtrl_addPrefetchModules(DSMCCOCCtrl *me, int count, const uint16_t *ids) {
  if (!me || !ids || count <= 0) return 0;
  count = std::min(count, static_cast<int>(DSMCC_OC_PREFETCH_MAX));
  if (count == me->prefetch_last_count && std::equal(ids, ids + count, me->prefetch_last)) {
    DVBC_LOG("%s[DSMCCOCCtrl_addPrefetchModules] ignore same prefetch list...\n", kTag);
    return 0;
  }
  std::copy(ids, ids + count, me->prefetch_last);
  me->prefetch_last_count = count;
  struct Entry {
    uint16_t pid, id;
    uint32_t size;
  };
  std::vector<Entry> table;
  for (int i = 0; i < count; ++i) {
    OCModule *m = DSMCCOCCtrl_findModule(me, ids[i]);
    if (!m) continue;
    const Entry e{pidOfTag(me, m->association_tag), ids[i], m->module_size};
    // Right after the last entry of the same PID, or at the end for a new PID.
    auto last = std::find_if(table.rbegin(), table.rend(), [&](const Entry &x) { return x.pid == e.pid; });
    table.insert(last == table.rend() ? table.end() : last.base(), e);
  }
  const auto chunk = static_cast<size_t>(setting(DVB_SETTING_OC_PREFETCH_MODULES, 7));
  for (size_t i = 0; i < table.size();) {
    size_t end = i;
    while (end < table.size() && table[end].pid == table[i].pid) ++end;
    for (size_t at = i; at < end; at += chunk) {
      std::vector<uint16_t> run;
      for (size_t k = at; k < std::min(end, at + chunk); ++k) run.push_back(table[k].id);
      DVBC_LOG("%s[DSMCCOCCtrl_addPrefetchModules] PID=0x%x: %d modules from 0x%x\n", kTag, table[i].pid,
               static_cast<int>(run.size()), run[0]);
      DSMCCOCCtrl_markPrefetchGroup(me, run.data(), static_cast<int>(run.size()));
    }
    i = end;
  }
  DVBC_LOG("%s[DSMCCOCCtrl_addPrefetchModules] %d modules to prefetch\n", kTag, static_cast<int>(table.size()));
  for (const Entry &e : table) DVBC_LOG(" 0x%04x 0x%06x %08d\n", e.pid, e.id, e.size);
  return 0;
}

extern "C" int DSMCCOCCtrl_mountSmallestModule(DSMCCOCCtrl *me, OCTransaction *t) {
  if (!me || !t) return 0;
  markMountGroup(me, me->root_module_id);
  DVBC_LOG("%s[DSMCCOCCtrl_mountSmallestModule] (PID=0x%x,transactionId=0x%x) moduleId=0x%x mounted\n", kTag, me->pid,
           t->transaction_id, me->root_module_id);
  const bool isStock = (me->flags2 & DSMCC_OC_FLAGS2_STOCK) != 0;
  const int n = std::min(kSmallestMax, isStock ? (t->module_count + 11) / 12 : (t->module_count + 19) / 20);
  for (int i = 0; i < n && i < me->module_count; ++i) {
    const OCModule *m = me->modules[i];
    if (!m || m->module_id == me->root_module_id || (m->flags & OC_MODULE_FLAG_EMBEDDED_AV) || linked(m)) continue;
    markMountGroup(me, m->module_id);
    DVBC_LOG("%s[DSMCCOCCtrl_mountSmallestModule] (PID=0x%x,transactionId=0x%x) moduleId=0x%x mounted\n", kTag, me->pid,
             t->transaction_id, m->module_id);
  }
  return 0;
}

extern "C" int DSMCCOCCtrl_firstPrefetch(DSMCCOCCtrl *me) {
  if (!me) return 0;
  const int n = std::min(static_cast<int>(setting(DVB_SETTING_OC_PREFETCH_MODULES, 7)), kFirstPrefetchMax);
  const uint32_t first = setting(DVB_SETTING_OC_PREFETCH_FIRST_ID, 1);
  std::vector<uint16_t> ids;
  for (int i = 0; i < n; ++i) {
    const auto id = static_cast<uint16_t>(first + static_cast<uint32_t>(i));
    const OCModule *m = moduleOf(me, id);
    if (m && !(m->flags & OC_MODULE_FLAG_EMBEDDED_AV) && !linked(m)) ids.push_back(id);
  }
  return DSMCCOCCtrl_addPrefetchModules(me, static_cast<int>(ids.size()), ids.data());
}

extern "C" int pendingModuleFilter(DSMCCOCCtrl *me, const OCFileItem *item) {
  if (!me || !item) return -1;
  if (me->app) {
    for (const OCFileItem &other : me->app->files) {
      if (&other == item || !(other.flags & OC_FILE_ITEM_USED) || other.moduleId != item->moduleId) continue;
      if (item->moduleId == 0) DVBC_LOG("%s[pendingModuleFilter] moduleId == 0 kept for another file\n", kTag);
      return 0;
    }
  }
  OCGroup *g = findGroupByModuleId(me, item->moduleId, 1);
  if (!g) {
    DVBC_LOG("%s[pendingModuleFilter]group==NULL!\n", kTag);
    return -1;
  }
  if (monitored(g->modules[0])) return 0;
  // Only a reception still under way is cancelled: a group whose blocks are all in, or that is
  // waiting to be finalised, keeps its state, since a later mount of a complete group does not
  // ask for it again.
  if (g->filter_status != OC_GROUP_WANTED && g->filter_status != OC_GROUP_FILTERING) return 0;
  OCGroup_cancel(me, g);
  return 1;
}

extern "C" int markGroupNotReady(DSMCCOCCtrl *me, uint16_t moduleId) {
  if (!me) return -1;
  const auto base = static_cast<uint16_t>(moduleId & me->module_id_mask);
  for (int i = 0; i < me->group_count; ++i) {
    OCGroup *g = me->groups[i];
    if (g->base != base) continue;
    g->flags &= ~(OC_GROUP_FLAG_READY | OC_GROUP_FLAG_FINALIZE_TRIED);
    g->time = static_cast<uint64_t>(now());
    g->modules[0]->flags &= ~OC_MODULE_FLAG_READY;
    return 0;
  }
  DVBC_LOG("\n%s[markGroupNotReady] mark group not ready : (PID=0x%x) group of moduleId 0x%x not found!!!\n", kTag,
           me->pid, moduleId);
  return -1;
}

extern "C" int markAllNotReady(DSMCCOCCtrl *me, int removeDirectories) {
  if (!me) return 0;
  DSMCCOCData_markAllNotReady(me->data, removeDirectories);
  for (int i = 0; i < me->group_count; ++i) {
    OCGroup *g = me->groups[i];
    // A prefetched group's blocks go, and with them its being prefetched: a later mount is to
    // receive the module again, not to finalise blocks that are no longer there.
    if (g->flags & OC_GROUP_FLAG_PREFETCH) {
      for (int k = 0; k < g->count; ++k) OCModule_releaseData(g->modules[k]);
      g->flags &= ~OC_GROUP_FLAG_PREFETCH;
    }
    g->filter_status = OC_GROUP_DONE;
    OCGroup_onEvent(g, 0, 0, 0);
    OCModule *first = g->modules[0];
    if (removeDirectories != 0 || !(first->flags & OC_MODULE_FLAG_DIRECTORY)) {
      g->flags &= ~(OC_GROUP_FLAG_READY | OC_GROUP_FLAG_FINALIZE_TRIED);
      first->flags &= ~OC_MODULE_FLAG_READY;
    }
  }
  DVBC_LOG("\n%s[markAllNotReady] mark all not ready flag_remove_dir = %d \n", kTag, removeDirectories);
  return 0;
}
