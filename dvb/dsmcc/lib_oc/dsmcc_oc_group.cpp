// A group's reception: its DDB filter's state machine on the DVB timer list, the assembly of
// DDB sections into its modules' block chains, and the hand-over of complete modules to the
// data object, the service gateway's module first. Threads and locks as in dsmcc_oc_ctrl.h.
#include <algorithm>
#include <cstring>

#include "dsmcc_ballet.h"
#include "dsmcc_oc_biop.h"
#include "dsmcc_download.h"
#include "dsmcc_oc_ctrl.h"
#include "dvb_alarm_and_timer.h"
#include "dvbc_device.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "oc_data_stream.h"
#include "oc_reader.h"
#include "oc_section.h"

namespace {

using namespace dsmcc;

constexpr const char *kTag = "[DVBCORE][DSMCC]";
constexpr uint8_t kTableDdb = 0x3C;
constexpr uint16_t kMessageDdb = 0x1003;
constexpr uint32_t kMaxBlockNumber = 256;
constexpr int kDdbHeader = 18;  // message header, moduleId, version, reserved, blockNumber

bool monitored(const OCModule *m) { return (m->flags & OC_MODULE_FLAG_MONITORED) != 0; }
bool complete(const OCModule *m) {
  return (m->flags & OC_MODULE_FLAG_COMPLETE) || m->blocks_received >= m->last_section_number + 1u;
}

void closeFilter(OCGroup *g) {
  if (g->filter > 0) DSMCCOCCtrl_removeFilter(g->controller, g->filter);
  g->filter = 0;
}

void stopTimer(OCGroup *g) {
  if (g->timer) DvbTimer_unregister(g->timer);
  g->timer = nullptr;
}

// An embedded A/V module's sections go to the application object, which streams them to its
// subscribers instead of assembling the module.
bool streamed(const OCGroup *g) { return (g->modules[0]->flags & OC_MODULE_FLAG_EMBEDDED_AV) && g->controller->app; }

int addDdbFilter(OCGroup *g) {
  DSMCCOCCtrl *me = g->controller;
  const OCModule *first = g->modules[0];
  const int index =
      streamed(g) ? DSMCCOCCtrl_addFilter(me, pidOfTag(me, first->association_tag), kTableDdb, g->base, g->mask, me->app,
                                          parseSpecialSection, DSMCC_FILTER_STREAMED, first->module_size)
                  : DSMCCOCCtrl_addFilter(me, pidOfTag(me, first->association_tag), kTableDdb, g->base, g->mask, me,
                                          OCGroup_parseSection, 0, first->module_size);
  return index > 0 ? index : 0;
}

// A reception error: the module's partial data goes, its waiting files fail and 1044 goes out.
int receptionError(OCGroup *g) {
  g->flags |= OC_GROUP_FLAG_ERROR;
  g->filter_status |= 1;
  OCModule_releaseData(g->modules[0]);
  OCModule_errorHandling(g->modules[0], g->controller);
  return -1;
}

// The heap could not give a block buffer. The group's partial data goes; for a group that is
// mounted, so do the blocks of every group being prefetched, since a module that is asked for
// comes before modules received ahead of need. Each such group is closed on its next tick: a
// prefetch is dropped (it may be asked for again), a mounted group is asked for again.
int memoryShortage(OCGroup *g) {
  for (int i = 0; i < g->count; ++i) OCModule_releaseData(g->modules[i]);
  const int result = receptionError(g);
  g->filter_status = OC_GROUP_COMPLETE;
  g->flags |= OC_GROUP_FLAG_MEMORY_SHORT;
  if (g->flags & OC_GROUP_FLAG_PREFETCH) return result;
  DSMCCOCCtrl *me = g->controller;
  for (int i = 0; i < me->group_count; ++i) {
    OCGroup *o = me->groups[i];
    if (o == g || !(o->flags & OC_GROUP_FLAG_PREFETCH)) continue;
    for (int k = 0; k < o->count; ++k) OCModule_releaseData(o->modules[k]);
    DVBC_LOG("%s[OCGroup_parseDDB] prefetch of group 0x%x dropped for module 0x%x\n", kTag, o->base,
             g->modules[0]->module_id);
    if (o->timer) {
      o->filter_status = OC_GROUP_COMPLETE;
      o->flags |= OC_GROUP_FLAG_MEMORY_SHORT;
    } else {
      o->filter_status = OC_GROUP_IDLE;
      o->flags &= ~OC_GROUP_FLAG_PREFETCH;
    }
  }
  return result;
}

// The tick after a memory shortage: the filter goes; a prefetched group becomes idle, a mounted
// one is asked for again a second later.
void afterMemoryShortage(OCGroup *g) {
  closeFilter(g);
  g->flags &= ~OC_GROUP_FLAG_MEMORY_SHORT;
  if (g->flags & OC_GROUP_FLAG_PREFETCH) {
    g->flags &= ~OC_GROUP_FLAG_PREFETCH;
    g->filter_status = OC_GROUP_IDLE;
    stopTimer(g);
    return;
  }
  g->filter_status = OC_GROUP_WANTED;
  g->time = static_cast<uint64_t>(now() + DSMCC_TIMEOUT_DDB_REPLACE_MS);
  DVBC_LOG("%s[OCGroup_onEvent] group 0x%x asked for again after a memory shortage\n", kTag, g->base);
}

bool hasBlock(const OCModule *m, uint16_t number) {
  for (const OCDataBlock *b = m->blocks; b; b = b->next)
    if (b->block_number == number) return true;
  return false;
}

}  // namespace

extern "C" int OCGroup_onEvent(void *group, uintptr_t, uintptr_t, uintptr_t) {
  auto *g = static_cast<OCGroup *>(group);
  if (!g || !g->controller || g->count <= 0) return 0;
  DSMCCOCCtrl *me = g->controller;
  switch (g->filter_status) {
    case OC_GROUP_DONE:
      closeFilter(g);
      stopTimer(g);
      break;
    case OC_GROUP_MONITOR:
      if (g->filter <= 0 && due(g->time)) {
        g->filter = addDdbFilter(g);
        g->time = static_cast<uint64_t>(now() + DSMCC_TIMEOUT_RETRY_MS);
      }
      break;
    case OC_GROUP_PREFETCHED:
      OCGroup_finalizeModules(g);
      if (!monitored(g->modules[0])) closeFilter(g);
      g->filter_status = OC_GROUP_MONITOR;
      break;
    case OC_GROUP_WANTED:
      if (due(g->time)) {
        g->filter = addDdbFilter(g);
        if (g->filter > 0) {
          g->time = static_cast<uint64_t>(now());
          g->filter_status = streamed(g) ? OC_GROUP_APPLICATION : OC_GROUP_FILTERING;
          DVBC_LOG("%s[OCGroup_onEvent] (tm=%d) added filter %d for group %p: %d modules, moduleIdBase=0x%x, mask=0x%x\n",
                   kTag, static_cast<int>(now()), g->filter, static_cast<void *>(g), g->count, g->base, g->mask);
        } else {
          g->time = static_cast<uint64_t>(now() + DSMCC_TIMEOUT_RETRY_MS);
          DVBC_LOG("%s[OCGroup_onEvent]failed to add filter !\n", kTag);
        }
      }
      break;
    case OC_GROUP_DELAYED:
      if (OCGroup_finalizeModules(g) != -1) g->filter_status = OC_GROUP_DONE;
      break;
    case OC_GROUP_FILTERING:
      if (since(g->time) > static_cast<int64_t>(me->poll_timeout)) {
        DVBC_LOG("%s[OCGroup_onEvent] (%d added) filter %d expired, time=%d. (PID=0x%x, table_id=0x%x, "
                 "moduleIdBase=0x%x)\n",
                 kTag, static_cast<int>(g->time), g->filter, static_cast<int>(now()), me->pid, kTableDdb, g->base);
        closeFilter(g);
        g->filter_status = OC_GROUP_WANTED;
        g->time = static_cast<uint64_t>(now() + DSMCC_TIMEOUT_DDB_REPLACE_MS);
      }
      break;
    case OC_GROUP_COMPLETE:
      if (g->flags & OC_GROUP_FLAG_MEMORY_SHORT) {
        afterMemoryShortage(g);
        break;
      }
      g->filter_status = OC_GROUP_DONE;
      closeFilter(g);
      if (g->flags & OC_GROUP_FLAG_PREFETCH) {
        DVBC_LOG("%s[OCGroup_onEvent] group 0x%x prefetch finished\n", kTag, g->base);
      } else if (OCGroup_finalizeModules(g) == -1) {
        g->filter_status = OC_GROUP_DELAYED;
        DVBC_LOG("%s[OCGroup_onEvent] group 0x%x delayed to finialize since smaller groups!\n", kTag, g->base);
      }
      break;
    default:
      break;
  }
  return 0;
}

extern "C" int OCGroup_parseSection(void *controller, const uint8_t *section, int length) {
  auto *me = static_cast<DSMCCOCCtrl *>(controller);
  Message m;
  if (!me || !messageOf(section, length, &m)) return -1;
  DvbDevice_lock();
  int result = 0;
  OCGroup *g = findGroupByModuleId(me, static_cast<uint16_t>(be(section + 3, 2)), 0);
  if (!g) {
    result = -1;
  } else if (g->filter_status != OC_GROUP_FILTERING && g->filter_status != OC_GROUP_MONITOR) {
    result = 0;
  } else if (m.id == kMessageDdb) {
    OCGroup_parseDDB(g, m.bytes, m.length, section[7]);
  } else {
    DVBC_LOG("%s[OCGroup_parseSection]messageId == 0x%x !\n", kTag, m.id);
    result = -1;
  }
  DvbDevice_unlock();
  return result;
}

extern "C" int OCGroup_parseDDB(OCGroup *g, const uint8_t *message, int length, uint8_t lastSectionNumber) {
  if (!g || !g->controller || g->count <= 0 || !message || length < kHeaderLength) return 0;
  OcReader r(message, message + length);
  r.skip(9);
  const uint32_t adaptation = r.u8();
  const uint32_t messageLength = r.u16();
  r.skip(adaptation);
  const auto moduleId = static_cast<uint16_t>(r.u16());
  const auto version = static_cast<uint8_t>(r.u8());
  r.skip(1);
  const uint32_t blockNumber = r.u16();
  // The data run to the end of the message; a DDB whose header does not fit the section is
  // dropped as a section of another message would be: one bad section is no reason to lose
  // the module's other blocks.
  const int dataLength = length - static_cast<int>(adaptation) - kDdbHeader;
  if (!r.ok() || dataLength < 0) {
    DVBC_LOG("%s[OCGroup_parseDDB] DDB lengths do not fit the section (length %d, adaptation %u), dropped\n", kTag,
             length, adaptation);
    return 0;
  }
  if (blockNumber > kMaxBlockNumber) {
    DVBC_BREAKPOINT("%s[OCGroup_parseDDB]  ERROR!!   Wrong blockNumber found!!!   blockNumber=0x%x \n", kTag, blockNumber);
    return receptionError(g);
  }
  if (moduleId < g->base || moduleId >= g->base + g->count) {
    DVBC_LOG("%s[OCGroup_parseDDB]WARNING!!! failed to find module handle for 0x%x in group 0x%x, blockNumber=%d "
             "moduleIdBase=0x%x numModules=0x%x\n",
             kTag, moduleId, g->base, blockNumber, g->base, g->count);
    sdk_hexdump("\nDDB", message, std::min(length, 40));
    return receptionError(g);
  }
  OCModule *m = g->modules[moduleId - g->base];
  if (monitored(m)) {
    if (m->version != version) {
      DVBC_LOG("%s[OCGroup_parseDDB] Module(0x%x) version changed, from: %d to: %d, tmnow: %d\n", kTag, moduleId,
               m->version, version, static_cast<int>(now()));
      OCModule_releaseData(m);
      m->version = version;
      m->flags |= OC_MODULE_FLAG_MONITOR_CHANGED | OC_MODULE_FLAG_RECEIVE_AGAIN;
      // The new version is finalised in its turn, which tells the module's watchers.
      if (m->flags & OC_MODULE_FLAG_READY) m->flags |= OC_MODULE_FLAG_WAS_READY;
      m->flags &= ~(OC_MODULE_FLAG_READY | OC_MODULE_FLAG_SAVED);
      g->flags &= ~(OC_GROUP_FLAG_READY | OC_GROUP_FLAG_FINALIZE_TRIED);
    } else if (!(m->flags & OC_MODULE_FLAG_RECEIVE_AGAIN)) {
      return 0;
    }
  } else if (m->version != version) {
    DVBC_BREAKPOINT("%s[OCGroup_parseDDB] moduleId=0x%x moduleVersion: %d->%d,revice section num:%d\n", kTag, moduleId,
                    m->version, version, m->blocks_received);
    OCModule_releaseData(m);
    m->version = version;
  }
  if (m->last_section_number != lastSectionNumber) {
    DVBC_LOG("%s[OCGroup_parseDDB] moduleId=0x%x last_section_number %d -> %d\n", kTag, moduleId,
             m->last_section_number, lastSectionNumber);
    m->last_section_number = lastSectionNumber;
  }
  if (complete(m)) {
    g->filter_status |= 1;
    DVBC_LOG("%s[OCGroup_parseDDB] moduleId=0x%x says module data fully got\n", kTag, moduleId);
    return 0;
  }
  if (hasBlock(m, static_cast<uint16_t>(blockNumber))) {
    DVBC_LOG("%s[OCGroup_parseDDB] moduleId=0x%x blockNumber %d has been got\n", kTag, moduleId, blockNumber);
    return 0;
  }
  int keep = dataLength;
  if (static_cast<int>(messageLength) != static_cast<int>(adaptation) + dataLength + 6)
    DVBC_LOG("%s[OCGroup_parseDDB]messageLength == 0x%x !\n", kTag, messageLength);
  if (m->block_size && keep > m->block_size) {
    DVBC_BREAKPOINT("%s[OCGroup_parseDDB] block dataLength(%d) is truncated: should be %d! (incoming data length=%d)\n",
                    kTag, keep, m->block_size, length);
    sdk_hexdump("DDB data", r.here(), std::min(keep, 32));
    keep = m->block_size;
  }
  auto *block = static_cast<OCDataBlock *>(DVBC_MALLOC(sizeof(OCDataBlock) + static_cast<size_t>(keep)));
  if (!block) {
    DVBC_BREAKPOINT("%s[OCGroup_parseDDB] moduleId=0x%04x moduleSize=%d blockNum=%d: failed to allocate block buffer!!!\n",
                    kTag, moduleId, m->module_size, blockNumber);
    return memoryShortage(g);
  }
  block->data = reinterpret_cast<uint8_t *>(block + 1);
  std::memcpy(block->data, r.here(), static_cast<size_t>(keep));
  block->block_number = static_cast<uint16_t>(blockNumber);
  block->length = static_cast<uint16_t>(keep);
  block->prev = nullptr;
  block->next = m->blocks;
  if (m->blocks) m->blocks->prev = block;
  m->blocks = block;
  m->data_size += static_cast<uint32_t>(keep);
  m->blocks_received += 1;
  if (m->blocks_received >= m->last_section_number + 1u) {
    m->flags |= OC_MODULE_FLAG_COMPLETE;
    DVBC_LOG("%s[OCGroup_parseDDB] moduleId=0x%x all sections has been received\n", kTag, moduleId);
    if (m->data_size != m->module_size) {
      DVBC_LOG("%s[OCGroup_parseDDB] moduleId=0x%x moduleSize %d, received %d\n", kTag, moduleId, m->module_size,
               m->data_size);
      m->module_size = m->data_size;
    }
  }
  bool all = true;
  for (int i = 0; i < g->count && all; ++i) all = (g->modules[i]->flags & OC_MODULE_FLAG_COMPLETE) != 0;
  if (all) g->filter_status |= 1;
  return static_cast<int>(adaptation) + keep + kDdbHeader;
}

extern "C" int OCGroup_finalizeModules(OCGroup *g) {
  if (!g || !g->controller || g->count <= 0) return 0;
  DSMCCOCCtrl *me = g->controller;
  if (g->modules[0]->module_id != me->root_module_id && !DSMCCOCData_isRootReady(me->data)) return -1;
  bool every = true;
  for (int i = 0; i < g->count; ++i) {
    OCModule *m = g->modules[i];
    if (!(m->flags & (OC_MODULE_FLAG_READY | OC_MODULE_FLAG_COMPLETE))) {
      DVBC_LOG("%s[OCGroup_finalizeModules] skip module %p (0x%x): %d/%d bytes\n", kTag, static_cast<void *>(m),
               m->module_id, m->data_size, m->module_size);
      every = false;
      break;
    }
    if (m->flags & OC_MODULE_FLAG_READY) continue;
    if (!OCModule_isReadyFinalizingModuleLink(m)) {
      DVBC_LOG("%s[OCGroup_finalizeModules] delay to finalizing module link 0x%x !\n", kTag, m->module_id);
      return -1;
    }
    const int64_t start = now();
    const int result = OCModule_finalize(me->data, m);
    if (result < 0) {
      DVBC_BREAKPOINT("%s[OCGroup_finalizeModules] failed to finalize module 0x%x!!!\n", kTag, m->module_id);
      if (result == -2) {
        markMountGroup(me, m->module_id);
        return -2;
      }
      every = false;
      break;
    }
    m->flags |= OC_MODULE_FLAG_READY | OC_MODULE_FLAG_SAVED;
    // A watched module's new version is in: its watchers hear of it.
    if (m->flags & OC_MODULE_FLAG_MONITOR_CHANGED) {
      m->flags &= ~OC_MODULE_FLAG_MONITOR_CHANGED;
      DSMCCOCCtrl_monitorFileNotify(me->app, m);
    }
    DVBC_LOG("%s[OCGroup_finalizeModules] module 0x%x save flag to 1 (%d ms)\n", kTag, m->module_id,
             static_cast<int>(now() - start));
    if (m->module_id == me->root_module_id && !DSMCCOCData_isRootReady(me->data) && me->data) {
      me->data->flags |= DSMCC_OCDATA_ROOT_READY;
      DVBC_LOG("%s[OCGroup_finalizeModules] PATH_INFO_READY_ROOT !\n", kTag);
      if (me->data->flags & DSMCC_OCDATA_PAGE_PENDING) DSMCCOCData_fetchEntryPage(me->data);
    }
  }
  if (every)
    g->flags |= OC_GROUP_FLAG_READY;
  else
    g->flags &= ~OC_GROUP_FLAG_READY;
  g->flags |= OC_GROUP_FLAG_FINALIZE_TRIED;
  if (every) {
    DVBC_LOG("%s[OCGroup_finalizeModules] group 0x%x finalized\n", kTag, g->base);
    // Directory messages name the files: those stored under a placeholder so far move to their
    // paths in the tree, and files bound before their content get their paths now.
    bool directories = false;
    for (int i = 0; i < g->count && !directories; ++i) directories = (g->modules[i]->flags & OC_MODULE_FLAG_DIRECTORY) != 0;
    if (directories) DSMCCOCData_createFullPaths(me->data);
  }
  // The next module of a link follows the one just finalised.
  const OCModule *first = g->modules[0];
  const uint32_t position = (first->flags & OC_MODULE_FLAG_LINK_MASK) >> OC_MODULE_FLAG_LINK_SHIFT;
  if ((position == 1 || position == 2) && first->next_module_id != 0xFFFF) {
    if (const OCModule *next = DSMCCOCCtrl_findModule(me, first->next_module_id)) {
      if ((next->flags & OC_MODULE_FLAG_LINK_MASK) >> OC_MODULE_FLAG_LINK_SHIFT == 3 && next->next_module_id != 0xFFFF)
        DVBC_LOG("%s[OCGroup_finalizeModules]nextModuleId == 0x%x !\n", kTag, next->next_module_id);
      markMountGroup(me, next->module_id);
    }
  }
  return 0;
}

extern "C" int OCGroup_cancel(DSMCCOCCtrl *me, OCGroup *g) {
  if (!me || !g) return 0;
  DVBC_LOG("%s[OC] unfinished group(moduleIdBase=0x%x) canceled.\n", kTag, g->base);
  g->filter_status = OC_GROUP_DONE;
  g->time = static_cast<uint64_t>(now());
  OCGroup_onEvent(g, 0, 0, 0);
  return 0;
}

extern "C" int OCGroup_clean(DSMCCOCCtrl *me, OCGroup *g) {
  if (!me || !g) return 0;
  OCGroup_cancel(me, g);
  if (g->flags & OC_GROUP_FLAG_PREFETCH) {
    for (int i = 0; i < g->count; ++i) OCModule_releaseData(g->modules[i]);
    g->flags &= ~OC_GROUP_FLAG_PREFETCH;
  }
  DVBC_LOG("%s clean group(moduleIdBase=0x%x) canceled.\n", kTag, g->base);
  return 0;
}

extern "C" int OCModule_errorHandling(OCModule *m, DSMCCOCCtrl *me) {
  if (!m || !me) return 0;
  DVBC_LOG("[*****][DVBCORE][DSMCC][OCModule_errorHandling]  error handling refer to module (0x%x) \n", m->module_id);
  DSMCCManager_notify(me->manager, DVB_MESSAGE_OC_MODULE_CHANGED,
                      static_cast<uintptr_t>(pidOfTag(me, m->association_tag)) << 16 | m->module_id);
  return 0;
}
