// The controller's modules and groups: lookups in the sorted module and group lists, the
// grouping of new modules, and the release of a module's received blocks.
#include <algorithm>

#include "dsmcc_oc_ctrl.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "oc_data_stream.h"
#include "sdk_print.h"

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

extern "C" void OCModule_releaseData(OCModule *module) {
  if (!module) return;
  for (OCDataBlock *b = module->blocks; b;) {
    OCDataBlock *next = b->next;
    DVBC_FREE(b);
    b = next;
  }
  module->blocks = nullptr;
  module->data_size = 0;
  module->blocks_received = 0;
  module->flags &= ~OC_MODULE_FLAG_COMPLETE;
}
