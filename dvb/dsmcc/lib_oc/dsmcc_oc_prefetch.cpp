// The modules fetched with a page (see dsmcc_oc_data.h): those the file-module mapping names
// for it, then those of its directory and of the directories above it, within the free space
// of the demultiplexer's section buffer.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "dsmcc_manager.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_data.h"
#include "dvbc_log.h"
#include "oc_section.h"

namespace {

using dsmcc::now;

// Chooses the modules worth fetching together with the one that holds a page, so that they arrive
// while the section buffer still has room. getRelativeModulesList asks the manager for the free
// space, takes off the current module, adds the modules mapped to the file and then passes each
// directory level, nearest first, to dirModules. dirModules walks a tree depth first and appends
// to one List, which drops nothing once added and stops at its fixed capacity.
// getDirModuleListAndSize offers the same walk to callers with their own arrays and relies on the
// demuxBudget already stored in the data object.
constexpr uint32_t kUnknownModuleSize = 65536;
constexpr int kMaxDepth = 32;  // directory levels walked, so that a looping tree ends

// Two parallel arrays of which only the first count entries are set; the rest is uninitialised, so
// reads must stay below count.
struct List {
  uint16_t ids[DSMCC_OC_PREFETCH_MAX];
  uint32_t sizes[DSMCC_OC_PREFETCH_MAX];
  int count = 0;
  bool overflowLogged = false;

  bool has(uint16_t id) const { return std::find(ids, ids + count, id) != ids + count; }
  // false when the list is full (logged once).
  bool add(uint16_t id, uint32_t size) {
    // A full list keeps its count, so later calls also return false, but the message appears once
    // per List.
    if (count >= DSMCC_OC_PREFETCH_MAX) {
      if (!overflowLogged)
        DVBC_BREAKPOINT("[DVBCORE][DSMCC][OC] dir module number %d exceeds max=%d!!! use max.\n", count + 1,
                        DSMCC_OC_PREFETCH_MAX);
      overflowLogged = true;
      return false;
    }
    ids[count] = id;
    sizes[count] = size;
    ++count;
    return true;
  }
};

// Looks at the last dot only: "index.html" gives ".html", five characters, and passes, as do
// ".htm" and ".HTM". "a.shtml" fails the prefix test, and a dot in a directory name fails too once
// more than five characters follow from it.
bool pageFile(const OCFile *file) {
  // A placeholder path ("unknown-file_<key>.dat") says nothing of the file's kind: its name does.
  const bool placeholder = (file->flags & OCFILE_GENERATED_PATH) != 0;
  const char *path = file->fullPath && *file->fullPath && !placeholder ? file->fullPath : file->name;
  const char *dot = path ? std::strrchr(path, '.') : nullptr;
  return dot && std::strlen(dot) <= 5 && strncasecmp(dot, ".htm", 4) == 0;
}

// The modules of a directory tree appended while they fit `budget`: the size added.
int64_t dirModules(DSMCCOCData *data, uint16_t current, const OCDir *dir, int64_t size, int64_t budget, List &list,
                   bool &exhausted, int depth) {
  DSMCCOCCtrl *c = data->controller;
  // Returning the size unchanged makes a too deep branch count as empty, without marking the
  // budget as used up.
  if (depth > kMaxDepth) return size;
  for (int i = 0; i < dir->numSubModules && !exhausted; ++i) {
    const uint16_t id = dir->subModuleIds[i];
    const OCModule *m = DSMCCOCCtrl_findModule(c, id);
    if (!m) {
      DVBC_LOG("[DVBCORE][getDirModuleListAndSize]module==NULL\n");
      continue;
    }
    // Skipping ids already listed matters because the walk of a parent level goes down again
    // through the child level walked before it.
    if ((m->flags & OC_MODULE_FLAG_EMBEDDED_AV) || id == current || list.has(id)) continue;
    // The module, then the rest of its link chain, as far as they fit.
    for (int steps = 0; m && steps <= c->module_count; ++steps) {
      // The first module that does not fit ends the whole walk, even if a smaller one later would
      // fit. With a budget of 100000 and 60000 used, a module of 50000 makes 110000, so exhausted
      // is set and 60000 is returned. The size test comes first, so a module over budget is not
      // added.
      if (size + m->module_size > budget || !list.add(m->module_id, m->module_size)) {
        exhausted = true;
        return size;
      }
      size += m->module_size;
      const uint16_t next = m->next_module_id;
      // A chain ends at a module without link flags or at a next id of 0 or 0xFFFF. The step
      // counter of the loop bounds a chain that points back into itself.
      if (!(m->flags & OC_MODULE_FLAG_LINK_MASK) || next == 0 || next == 0xFFFF) break;
      m = DSMCCOCCtrl_findModule(c, next);
    }
  }
  // The running size is passed down and taken back, so sibling branches share one budget.
  for (const OCDir *sub = dir->firstSubdir; sub && !exhausted; sub = sub->nextSibling)
    if (sub != dir) size = dirModules(data, current, sub, size, budget, list, exhausted, depth + 1);
  return size;
}

}  // namespace

// The size, the count and both arrays go in and out: the walk continues from what the caller has
// already collected. Both arrays need room for DSMCC_OC_PREFETCH_MAX entries, since the list may
// grow to that number.
extern "C" int getDirModuleListAndSize(DSMCCOCData *data, uint16_t moduleId, OCDir *dir, int64_t *size, uint16_t *ids,
                                       uint32_t *sizes, int *count, int *exhausted) {
  if (!data || !data->controller || !dir || !size || !ids || !sizes || !count) return size ? static_cast<int>(*size) : 0;
  List list;
  list.count = std::clamp(*count, 0, static_cast<int>(DSMCC_OC_PREFETCH_MAX));
  std::copy(ids, ids + list.count, list.ids);
  std::copy(sizes, sizes + list.count, list.sizes);
  bool out = false;
  *size = dirModules(data, moduleId, dir, *size, data->demuxBudget, list, out, 0);
  std::copy(list.ids, list.ids + list.count, ids);
  std::copy(list.sizes, list.sizes + list.count, sizes);
  *count = list.count;
  // Set to 1 when the walk stopped at the budget or at a full list, so the caller can tell a cut
  // list from a complete one.
  if (exhausted) *exhausted = out ? 1 : 0;
  return static_cast<int>(*size);
}

// Returns the number of modules listed; 0 also covers an unknown current module and a file that is
// not a page. A null file skips the mapping and uses the directories alone.
extern "C" int getRelativeModulesList(DSMCCOCData *data, OCDir *dir, OCFile *file, uint16_t *ids, uint32_t *sizes,
                                      int *count, uint16_t moduleId, int print) {
  if (count) *count = 0;
  if (!data || !data->controller) return 0;
  DSMCCOCCtrl *c = data->controller;
  // The demultiplexer says how much of its section buffer is free; without an answer the
  // budget stays what was sent.
  data->demuxBudget = moduleId;
  // The address of the field is sent, so the answer is written in place, and it stays there for
  // getDirModuleListAndSize.
  DSMCCManager_notify(c->manager, DVB_MESSAGE_DEMUX_BUDGET, reinterpret_cast<uintptr_t>(&data->demuxBudget));
  DVBC_LOG("[DVBCORE][DSMCC][OC] (tm=%d) demux section buffer manager told dvbcore it has %d bytes free space.\n",
           static_cast<int>(now()), data->demuxBudget);
  const OCModule *current = DSMCCOCCtrl_findModule(c, moduleId);
  if (!current) return 0;
  // Signed 64-bit, because a current module larger than the free space makes this negative; the
  // directory loop below is then skipped.
  int64_t budget = static_cast<int64_t>(data->demuxBudget) - current->module_size;
  List list;
  if (file) {
    if (!pageFile(file)) return 0;
    if (const OCFileModuleInfo *info = findFileModuleInfo(data, file->objectKey)) {
      bool taken = false;
      for (int l = 0; l < 2; ++l) {
        const uint16_t *mapped = l == 0 ? info->first : info->second;
        const int n = l == 0 ? info->numFirst : info->numSecond;
        for (int i = 0; i < n; ++i) {
          const OCModule *m = DSMCCOCCtrl_findModule(c, mapped[i]);
          // Until the mapping has been used once, an unknown module is still listed and charged
          // kUnknownModuleSize. Once line of entries has been taken and the flag is set, later
          // calls skip ids that have no module.
          if (!m && (c->flags & DSMCC_OC_FLAG_MAPPING_PREFETCH)) {
            if (l == 0) DVBC_LOG("[DVBCORE][getRelativeModulesList]1module==NULL\n");
            else DVBC_LOG("[DVBCORE][getRelativeModulesList]2module==NULL\n");
            continue;
          }
          const uint32_t size = m ? m->module_size : kUnknownModuleSize;
          // Mapped modules are limited by the list's capacity and not by the budget, yet they
          // reduce what is left for the directories.
          if (!list.add(mapped[i], size)) break;
          budget -= size;
          taken = true;
        }
      }
      if (taken) c->flags |= DSMCC_OC_FLAG_MAPPING_PREFETCH;
    } else {
      DVBC_LOG("[DVBCORE][DSMCC][FileModulesList] no module list info found for file '%s'(objectKey=0x%08x, moduleId=0x%x)!\n",
               file->fullPath ? file->fullPath : "", file->objectKey, moduleId);
    }
  }
  // The own directory, then each level above it, nearest first, each charged to the budget.
  if (!(c->flags2 & DSMCC_OC_FLAGS2_STOCK)) {
    const OCDir *level = dir;
    for (int depth = 0; level && budget > 0 && depth <= kMaxDepth; ++depth) {
      bool exhausted = false;
      // Each level starts at size 0 against what remains. With 200000 left and 150000 added by the
      // own directory, the parent level gets 50000.
      const int64_t added = dirModules(data, moduleId, level, 0, budget, list, exhausted, 0);
      budget -= added;
      if (exhausted || budget <= 0) {
        DVBC_LOG("[DVBCORE][DSMCC][OC] demux buffer size(except current module)=%d, size of folder '%s' is %d.\n"
                 "           got extra modules number=%d\n",
                 static_cast<int>(budget + added), level->name ? level->name : "", static_cast<int>(added), list.count);
        break;
      }
      // A directory without a known parent is its own parent (see obtainByKey), which marks the
      // top.
      if (level->parent == level) break;
      level = level->parent;
    }
  }
  if (ids) std::copy(list.ids, list.ids + list.count, ids);
  if (sizes) std::copy(list.sizes, list.sizes + list.count, sizes);
  if (count) *count = list.count;
  if (print) {
    DVBC_LOG("[DVBCORE][DSMCC][TotalModulesList] (current moduleId=0x%04x) total %d moduleIds =====================\n",
             moduleId, list.count);
    for (int i = 0; i < list.count; ++i) DVBC_LOG(" 0x%06x%s", list.ids[i], i % 10 == 9 ? "\n" : "");
    DVBC_LOG("\n[DVBCORE]size info =============\n");
    for (int i = 0; i < list.count; ++i) DVBC_LOG(" %08d%s", static_cast<int>(list.sizes[i]), i % 10 == 9 ? "\n" : "");
  }
  return list.count;
}
