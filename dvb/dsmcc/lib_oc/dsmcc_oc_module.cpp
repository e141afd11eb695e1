// The controller's modules and groups: lookups in the sorted module and group lists, the
// grouping of new modules.
#include <algorithm>

#include "dsmcc_oc_ctrl.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "oc_data_stream.h"
#include "sdk_print.h"
#include "oc_section.h"

namespace {

constexpr const char *kTag = "[DVBCORE][DSMCC]";
constexpr int64_t kMissReportMs = 1000;

// The last miss report of findModule, per process: a carousel that asks for a module it does
// not have asks again on every tick.
int64_t g_lastMissReport = 0;

}  // namespace

extern "C" OCModule *DSMCCOCCtrl_findModule(DSMCCOCCtrl *me, uint16_t moduleId) {
  if (!me || !me->modules) return nullptr;
  OCModule **begin = me->modules, **end = me->modules + me->module_count;
  OCModule **at = std::lower_bound(begin, end, moduleId, [](const OCModule *m, uint16_t id) { return m->module_id < id; });
  if (at != end && (*at)->module_id == moduleId) return *at;
  const int64_t now = sdk_time_getMs();
  if (g_lastMissReport == 0 || now - g_lastMissReport >= kMissReportMs) {
    g_lastMissReport = now;
    DVBC_BREAKPOINT("%s[DSMCCOCCtrl_findModule] 0x%x/0x%x/0x%x/0x%x (PID=0x%x) failed to find module handle for "
                    "moduleId=0x%x!\n",
                    kTag, me->onid, me->tsid, me->sid, me->component_tag, me->pid, moduleId);
  }
  return nullptr;
}

extern "C" OCGroup *findGroupByModuleId(DSMCCOCCtrl *me, uint16_t moduleId, int report) {
  if (!me || me->group_count <= 0) return nullptr;
  const auto base = static_cast<uint16_t>(moduleId & me->module_id_mask);
  OCGroup *found = nullptr;
  if (moduleId == 0) {
    if (me->groups[0]->base == base) found = me->groups[0];
  } else if (moduleId == 0xFFFF) {
    if (me->groups[me->group_count - 1]->base == base) found = me->groups[me->group_count - 1];
  } else {
    OCGroup **begin = me->groups, **end = me->groups + me->group_count;
    OCGroup **at = std::lower_bound(begin, end, base, [](const OCGroup *g, uint16_t b) { return g->base < b; });
    if (at != end && (*at)->base == base) found = *at;
  }
  if (!found && report) DVBC_BREAKPOINT("%s[findGroupByModuleId] failed to find group handle for moduleId=0x%x!\n", kTag, moduleId);
  return found;
}

extern "C" int DSMCCOCCtrl_makeGroups(DSMCCOCCtrl *me) {
  if (!me) return -1;
  int made = 0;
  for (int i = 0; i < me->module_count; ++i) {
    OCModule *m = me->modules[i];
    if (m->flags & OC_MODULE_FLAG_GROUPED) continue;
    const auto base = static_cast<uint16_t>(m->module_id & me->module_id_mask);
    OCGroup *g = nullptr;
    for (int k = 0; k < me->group_count && !g; ++k)
      if (me->groups[k]->base == base) g = me->groups[k];
    if (!g) {
      if (me->group_count >= me->group_capacity) {
        const int capacity = me->group_capacity + 8;
        auto *grown = static_cast<OCGroup **>(DVBC_REALLOC(me->groups, sizeof(OCGroup *) * static_cast<size_t>(capacity)));
        if (!grown) {
          DVBC_BREAKPOINT("%s[DSMCCOCCtrl_makeGroups]list=NULL break out !\n", kTag);
          return -1;
        }
        me->groups = grown;
        me->group_capacity = capacity;
      }
      g = static_cast<OCGroup *>(DVBC_CALLOC(1, sizeof(OCGroup)));
      if (!g) {
        DVBC_BREAKPOINT("%s[DSMCCOCCtrl_makeGroups]list=NULL break out !\n", kTag);
        return -1;
      }
      me->groups[me->group_count++] = g;
      ++made;
    }
    if (g->count >= g->capacity) {
      const int capacity = g->capacity + 4;
      auto *grown = static_cast<OCModule **>(DVBC_REALLOC(g->modules, sizeof(OCModule *) * static_cast<size_t>(capacity)));
      if (!grown) {
        DVBC_BREAKPOINT("%s[DSMCCOCCtrl_makeGroups]list=NULL break out !\n", kTag);
        return -1;
      }
      g->modules = grown;
      g->capacity = capacity;
    }
    g->modules[g->count++] = m;
    m->group = g;
    g->base = base;
    g->mask = me->module_id_mask;
    g->controller = me;
    g->max_size = std::max(g->max_size, m->module_size);
    m->flags |= OC_MODULE_FLAG_GROUPED;
  }
  std::stable_sort(me->groups, me->groups + me->group_count, [](const OCGroup *a, const OCGroup *b) { return a->base < b->base; });
  DVBC_LOG("%s[DSMCCOCCtrl_makeGroups] 0x%x/0x%x/0x%x/0x%x: %d groups, %d made\n", kTag, me->onid, me->tsid, me->sid,
           me->component_tag, me->group_count, made);
  return 0;
}

// ---- Module links ----

namespace {

uint32_t linkPosition(const OCModule *m) { return (m->flags & OC_MODULE_FLAG_LINK_MASK) >> OC_MODULE_FLAG_LINK_SHIFT; }
constexpr uint32_t kLinkFirst = 1, kLinkLast = 3;

}  // namespace

extern "C" OCModuleLink *OCModule_obtainModuleLinkHandle(OCModule *m, DSMCCOCCtrl *me) {
  if (!m || !me) return nullptr;
  if (m->link) return m->link;
  if (linkPosition(m) != kLinkFirst) {
    DVBC_LOG("%s[OCModule_obtainModuleLinkHandle] module->dataHandle==NULL!\n", kTag);
    return nullptr;
  }
  OCModuleLink *slot = nullptr;
  int index = 0;
  for (; index < DSMCC_OC_LINKS && !slot; ++index)
    if (!me->links[index].first && me->links[index].file.flash <= 0) slot = &me->links[index];
  if (!slot) {
    DVBC_LOG("%s[OCModule_obtainModuleLinkHandle] break,return NULL !\n", kTag);
    return nullptr;
  }
  *slot = OCModuleLink{};
  slot->controller = me;
  slot->first = m;
  slot->context = slot;
  for (OCModule *at = m; at;) {
    at->link = slot;
    if (!at->link_writer) at->link_writer = DSMCCOCCtrl_procModuleLink;
    if (at->next_module_id == 0xFFFF) break;
    if (linkPosition(at) == kLinkLast) {
      DVBC_LOG("%s[OCModule_obtainModuleLinkHandle] nextModuleId = 0x%x !\n", kTag, at->next_module_id);
      break;
    }
    at = DSMCCOCCtrl_findModule(me, at->next_module_id);
  }
  DVBC_LOG("%s[OCModule_obtainModuleLinkHandle] link slot %d for first module 0x%x\n", kTag, index - 1, m->module_id);
  return slot;
}

extern "C" int OCModule_isReadyFinalizingModuleLink(OCModule *m) {
  if (!m) return 0;
  if (linkPosition(m) == 0) return 1;
  if (linkPosition(m) == kLinkFirst) {
    DSMCCOCCtrl *me = m->group ? m->group->controller : nullptr;
    if (!m->link && !OCModule_obtainModuleLinkHandle(m, me))
      DVBC_LOG("%s[OCModule_isReadyFinalizingModuleLink] dataHandle == NULL !\n", kTag);
    return 1;
  }
  if (!m->link || !m->link->first) return 0;
  DSMCCOCCtrl *me = m->link->controller;
  for (OCModule *at = m->link->first; at;) {
    if (at == m) return 1;
    if (!(at->flags & OC_MODULE_FLAG_READY) || at->next_module_id == 0xFFFF) return 0;
    at = DSMCCOCCtrl_findModule(me, at->next_module_id);
  }
  return 0;
}

extern "C" int OCModule_cancelModuleLink(OCModule *m, DSMCCOCCtrl *me) {
  if (!m || !me) return 0;
  if (linkPosition(m) != kLinkFirst || !m->link) return 1;
  if (m->link_writer) m->link_writer(m->link->context, nullptr, 0);
  for (uint16_t next = m->next_module_id; next != 0xFFFF;) {
    OCModule *n = DSMCCOCCtrl_findModule(me, next);
    if (!n) break;
    if (n->group) OCGroup_cancel(me, n->group);
    next = n->next_module_id;
  }
  return 1;
}

extern "C" int DSMCCOCCtrl_procModuleLink(void *context, const uint8_t *data, int length) {
  auto *slot = static_cast<OCModuleLink *>(context);
  if (!slot) return -1;
  if (length < 0) {
    const auto *path = reinterpret_cast<const char *>(data);
    DSMCC_fileOpen(nullptr, path, "wb", &slot->file);
    DVBC_LOG("%s[DSMCCOCCtrl_procModuleLink] open module link file '%s' fd=%d\n", kTag, path ? path : "",
             slot->file.flash);
    return slot->file.flash > 0 ? 0 : -1;
  }
  if (slot->file.flash <= 0) {
    DVBC_LOG("%s[DSMCCOCCtrl_procModuleLink]file_Handle == NULL !\n", kTag);
    return -1;
  }
  if (length == 0) {
    DSMCC_fileClose(&slot->file);
    slot->file = DsmccCacheFile{};
    if (slot->first) slot->first->link = nullptr;
    slot->first = nullptr;
    return 0;
  }
  if (!data) {
    DVBC_LOG("%s[DSMCCOCCtrl_procModuleLink] data == NULL !\n", kTag);
    return -1;
  }
  const int written = DSMCC_fileWrite(&slot->file, data, length);
  if (written != length) DVBC_LOG("%s[DSMCCOCCtrl_procModuleLink] nbytes=%d!\n", kTag, written);
  return 0;
}
