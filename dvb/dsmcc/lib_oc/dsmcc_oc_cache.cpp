// Room in the carousel cache (see dsmcc_oc_data.h): the purges of the other carousels and of
// one's own, least recently used first, and the dropping of one stored file.
#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dsmcc_manager.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_data.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "oc_section.h"
#include "oc_store.h"
#include "sdk_ffs.h"

namespace {

using dsmcc::now;

constexpr int kMaxCarousels = 256;
constexpr int kListSize = 16;
constexpr int kSelfPasses = 4;
constexpr uint32_t kInflateFiles = 1u << 6;  // the module's bytes (or files) are zlib data
constexpr uint32_t kWasCompressed = 1u << 7;  // the DII announced it compressed
constexpr uint16_t kConventionModulesBelow = 16;

int64_t freeSpace() { return sdk_ffs_free_space(SDK_FFS_KIND_CACHE); }

// The candidates of one openCount class: at most 16 (age, file) pairs in ascending age, the
// oldest last; once full it keeps the 16 oldest seen.
struct AgedList {
  struct Entry {
    uint64_t age;
    OCFile *file;
  };
  std::array<Entry, kListSize> entry{};
  int count = 0;

  void insert(uint64_t age, OCFile *file) {
    if (count < kListSize) {
      int at = 0;
      while (at < count && entry[at].age <= age) ++at;
      for (int i = count; i > at; --i) entry[i] = entry[i - 1];
      entry[at] = {age, file};
      ++count;
      return;
    }
    int last = count - 1;
    while (last >= 0 && entry[last].age >= age) --last;
    if (last < 0) return;  // younger than all 16 kept
    for (int i = 0; i < last; ++i) entry[i] = entry[i + 1];
    entry[last] = {age, file};
  }
};

bool keptInFirstPass(const DSMCCOCData *data, const OCFile *f) {
  const DSMCCOCCtrl *c = data->controller;
  if (c && (c->flags & DSMCC_OC_FLAG_BROADCASTER_CONVENTION) && f->moduleId < kConventionModulesBelow) return true;
  return f->fullPath && (strcasestr(f->fullPath, "/public/") || strcasestr(f->fullPath, "/share/"));
}

struct Pass {
  Pass(DSMCCOCData *d, int kept, bool keep, uint64_t clock) : data(d), keptModule(kept), keepProtected(keep), now(clock) {}
  DSMCCOCData *data;
  int keptModule;
  bool keepProtected;
  uint64_t now;
  int candidates = 0;
  int reserved = 0;
  AgedList fresh;   // never found by a lookup (openCount 0)
  AgedList looked;  // found stored by a lookup at least once

  static void collect(void *me, OCFile *f) {
    auto *p = static_cast<Pass *>(me);
    if (!(f->flags & OCFILE_READY)) return;
    if (p->keptModule >= 0 && f->moduleId == static_cast<uint16_t>(p->keptModule)) return;
    ++p->candidates;
    if (p->keepProtected && keptInFirstPass(p->data, f)) {
      ++p->reserved;
      return;
    }
    const uint64_t age = p->now > f->stamp ? p->now - f->stamp : 0;
    (f->openCount ? p->looked : p->fresh).insert(age, f);
  }

  // Collects, then drops the oldest first: 1 or 2 once the free space covers need, else 0.
  int run(int64_t need) {
    dsmcc::forEachFile(data, collect, this);
    int result = 1;
    for (AgedList *list : {&fresh, &looked}) {
      for (int i = list->count - 1; i >= 0; --i) {
        DSMCCOCCtrl_resetFile(data, list->entry[i].file, 1);
        if (freeSpace() >= need) return result;
      }
      ++result;
    }
    return 0;
  }
};

uint64_t purgeClock() { return static_cast<uint64_t>(std::max<int64_t>(now(), 0)); }

// The directory part of a cache path ("/a/b/c.htm" -> "/a/b"); empty for a path without one.
std::string directoryOf(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash && slash != path ? std::string(path, static_cast<size_t>(slash - path)) : std::string();
}

bool directoryEmpty(const std::string &dir) {
  const int h = sdk_ffs_dir_open(dir.c_str(), "m");
  if (h <= 0) return false;
  UvoFFSDirEntry entry{};
  const int got = sdk_ffs_dir_read(h, &entry);
  sdk_ffs_dir_close(h);
  return got == 0;
}

void logCacheListing() {
  char **names = nullptr;
  int count = 0;
  if (sdk_ffs_list_sys(SDK_FFS_KIND_CACHE, &names, &count) < 0 || !names) return;
  for (int i = 0; i < count; ++i) {
    DVBC_LOG("[DVBCORE][DSMCC][purge]   %s\n", names[i] ? names[i] : "");
    std::free(names[i]);
  }
  std::free(static_cast<void *>(names));
}

}  // namespace

extern "C" int64_t DSMCCOCData_reserveMargin(int64_t total) {
  if (total >= 1048576) return 131072;
  if (total >= 524288) return 65536;
  return 32768;
}

extern "C" int DSMCCOCData_purgeOthers(DSMCCOCData *data, int keptModule, int64_t need) {
  if (!data) return -1;
  if (freeSpace() >= need) return 0;
  Pass pass(data, keptModule, false, purgeClock());
  const int result = pass.run(need);
  if (pass.candidates == 0) {
    const DSMCCOCCtrl *c = data->controller;
    if (c && sdk_ffs_dir_exist(c->root_prefix)) sdk_ffs_dir_remove(c->root_prefix);
    return -1;
  }
  if (result > 0) return result;
  DVBC_LOG("[DVBCORE][DSMCCOCData_purgeOthers]count_files_reserved = %d\n", 0);
  return -2;
}

extern "C" int DSMCCOCData_purgeSelf(DSMCCOCData *data, int keptModule, int64_t need) {
  if (!data) return -1;
  const uint64_t clock = purgeClock();
  bool keep = true;
  for (int round = 0; round < kSelfPasses && freeSpace() < need; ++round) {
    Pass pass(data, keptModule, keep, clock);
    const int result = pass.run(need);
    if (pass.candidates == 0) {
      const DSMCCOCCtrl *c = data->controller;
      DVBC_LOG("[DVBCORE][DSMCC][purge] (tm=%d) no files to remove (0x%x/0x%x/0x%x/0x%x) PID=0x%x,moduleId=0x%x; "
               "free=%d,need=%d\n",
               static_cast<int>(now()), c ? c->onid : 0, c ? c->tsid : 0, c ? c->sid : 0, c ? c->component_tag : 0,
               c ? c->pid : 0, keptModule & 0xFFFF, static_cast<int>(freeSpace()), static_cast<int>(need));
      logCacheListing();
      return -1;
    }
    if (result > 0) return result;
    if (pass.reserved == 0) {
      DVBC_LOG("[DVBCORE][DSMCCOCData_purgeSelf]count_files_reserved = %d\n", 0);
      DVBC_LOG("[DVBCORE][DSMCC][purge self] free space is %d bytes, size to be free is %d bytes\n",
               static_cast<int>(freeSpace()), static_cast<int>(need));
    } else {
      keep = false;
    }
  }
  // Four passes that did not make the room answer so, not as room made.
  return freeSpace() >= need ? 0 : -2;
}

extern "C" int DSMCCOCData_prepareSpace(DSMCCOCData *data, OCFile *file, int64_t bytes) {
  if (!data) return -1;
  const int64_t total = sdk_ffs_total_space(SDK_FFS_KIND_CACHE);
  if (total <= 0) return -1;  // no cache mounted: nothing to make room in
  const bool whole = bytes >= total;
  if (whole)
    DVBC_LOG("[DVBCORE][DSMCCOCData_prepareSpace]nbytes = %d;total_space_size = %d\n",
             static_cast<int>(std::min<int64_t>(bytes, INT32_MAX)), static_cast<int>(total));
  const int64_t need = std::max<int64_t>(bytes, 0) + DSMCCOCData_reserveMargin(total);
  DSMCCOCCtrl *me = data->controller;
  // What the cache file system counts as used when it lacks room, and again after each other
  // carousel gave room: the figures that show the cache staying within its region.
  const bool lacking = freeSpace() < need;
  if (lacking)
    DVBC_LOG("[DVBCORE][DSMCC][room] cache holds %d of %d bytes, %d asked\n", static_cast<int>(total - freeSpace()),
             static_cast<int>(total), static_cast<int>(std::min<int64_t>(need, INT32_MAX)));
  void *carousels[kMaxCarousels];
  const int n = me ? DSMCCManager_getAllObjectCarousel(me->manager, carousels, kMaxCarousels) : 0;
  for (int i = 0; i < n; ++i) {
    auto *other = static_cast<DSMCCOCCtrl *>(carousels[i]);
    if (!other || other == me || !other->data || other->data == data) continue;
    const int result = DSMCCOCData_purgeOthers(other->data, -1, need);
    if (lacking && result != -1)
      DVBC_LOG("[DVBCORE][DSMCC][room] carousel %s gave room (%d): cache holds %d of %d bytes\n", other->root_prefix,
               result, static_cast<int>(total - freeSpace()), static_cast<int>(total));
    if (result >= 0) return result;
  }
  const char *path = file && file->fullPath ? file->fullPath : "";
  DVBC_LOG("[DVBCORE][purge]  current ffs free space(%d)  file(%s)  need space(%d)  \n", static_cast<int>(freeSpace()),
           path, static_cast<int>(std::min<int64_t>(need, INT32_MAX)));
  const int result = DSMCCOCData_purgeSelf(data, file ? file->moduleId : -1, need);
  if (result < 0 && whole && me && file) DSMCCOCCtrl_notifyFileNotSaved(me, file->fullPath, file->moduleId);
  return result;
}

extern "C" int DSMCCOCCtrl_resetFile(DSMCCOCData *data, OCFile *file, int rearm) {
  DVBC_LOG("[DVBCORE][DSMCCOCCtrl_resetFile] file name: %s.\n", file && file->fullPath ? file->fullPath : "null");
  if (!data || !file) return 0;
  // The placeholder-path bit stays: it says where the file's name and path are kept.
  file->flags &= ~(OCFILE_READY | OCFILE_CHANGED | OCFILE_COMPRESSED);
  file->openCount = 0;
  file->stamp = 0;
  if (file->fullPath) {
    DSMCC_fileRemove(nullptr, file->fullPath, SDK_FFS_KIND_CACHE);
    const std::string dir = directoryOf(file->fullPath);
    if (!dir.empty() && directoryEmpty(dir)) sdk_ffs_dir_remove(dir.c_str());
  }
  DSMCCOCCtrl *c = data->controller;
  if (!c) return 0;
  // The module and, for a link, the modules after it in the chain; a chain is walked at most
  // once over the module list, so that a looping chain ends.
  OCModule *m = DSMCCOCCtrl_findModule(c, file->moduleId);
  for (int steps = 0; m && steps <= c->module_count; ++steps) {
    if (m->flags & kWasCompressed) m->flags |= kInflateFiles;
    if (rearm) {
      if (OCGroup *g = m->group) {
        g->flags &= ~(OC_GROUP_FLAG_READY | OC_GROUP_FLAG_FINALIZE_TRIED);
        g->time = static_cast<uint64_t>(now());
      }
      m->flags = (m->flags & ~OC_MODULE_FLAG_READY) | OC_MODULE_FLAG_REARMED;
    }
    if (!(m->flags & OC_MODULE_FLAG_LINK_MASK) || m->next_module_id == 0xFFFF) break;
    OCModule *next = DSMCCOCCtrl_findModule(c, m->next_module_id);
    if (!next || !(next->flags & OC_MODULE_FLAG_LINK_MASK)) break;
    m = next;
  }
  DSMCCOCCtrl_doFileReset(c, file);
  return 0;
}
