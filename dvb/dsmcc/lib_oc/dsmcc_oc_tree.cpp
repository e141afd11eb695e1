// The carousel's object tree (see dsmcc_oc_data.h): the pools and hashes of directories and
// files, the gateways, the stream events, the lookups by path and the use stamps.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "datastream.h"
#include "dsmcc_memory.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_data.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "oc_store.h"
#include "sdk_ffs.h"
#include "sdk_print.h"

namespace {

// Holds the directories, files and stream events of a carousel and answers path lookups on them.
// Records come from zeroed pool blocks, are found by object key through hash chains and keep their
// addresses until DSMCCOCData_reset frees everything together. Lookups start at the first gateway
// and follow sibling lists, stopping where a directory is not decoded; findModuleByName can then
// ask for the module needed. Names and placeholder paths are separate strings until
// DSMCCOCData_createFullPaths moves them into shared path chunks, and this decides who may free
// them.
constexpr const char *kTag = "[DVBCORE]";

// A pool block: the link to the previously allocated block in place of slot 0, then the slots.
template <typename T, int Slots>
struct Block {
  // Blocks form a list from newest to oldest, which is how the walks and the release reach them
  // all.
  Block *previous;
  T slot[Slots - 1];
};
using DirBlock = Block<OCDir, OCDIR_BLOCK_SLOTS>;
using FileBlock = Block<OCFile, OCFILE_BLOCK_SLOTS>;

// Moves the key's top four bits to the bottom and masks the result: key 0x12345678 gives
// 0x23456781 before the mask. The mask needs a table size that is a power of two.
uint32_t dirBucket(uint32_t key) { return ((key << 4) ^ (key >> 28)) & (OCDIR_HASH_SIZE - 1); }
uint32_t fileBucket(uint32_t key) { return ((key << 4) ^ (key >> 28)) & (OCFILE_HASH_SIZE - 1); }

// For strings from the dsmcc pool, such as those of dsmcc_strndup; memory from DVBC_MALLOC or
// DVBC_CALLOC goes to DVBC_FREE instead.
void poolFree(void *p) {
  if (p) dsmcc_free(p, __FILE__, __LINE__);
}

// The next free slot of the newest block, starting a block when it is full; null when no
// block can be allocated.
template <typename T, int Slots>
T *takeSlot(void *&newest, uint16_t &fill) {
  using B = Block<T, Slots>;
  // fill runs from 1 to Slots, position 0 being the link, so a block yields Slots - 1 records. A
  // failed allocation leaves newest and fill as they were, and the next call tries again.
  if (fill >= Slots) {
    auto *block = static_cast<B *>(DVBC_CALLOC(1, sizeof(B)));
    if (!block) return nullptr;
    block->previous = static_cast<B *>(newest);
    newest = block;
    fill = 1;
  }
  // With fill at 1 this returns slot[0] and leaves fill at 2.
  return &static_cast<B *>(newest)->slot[fill++ - 1];
}

// Every slot in use of every block, newest block first; a block's walk stops at the first slot
// not in use.
template <typename T, int Slots, typename F>
void forEachSlot(void *newest, uint32_t inUse, F &&f) {
  for (auto *b = static_cast<Block<T, Slots> *>(newest); b; b = b->previous)
    for (T &slot : b->slot) {
      // Works because slots are handed out in order, start zeroed and get their in-use bit at once
      // in obtainByKey. A callback must not clear that bit, or later walks would stop there and
      // miss the slots behind it.
      if (!(slot.flags & inUse)) break;
      f(slot);
    }
}

// The record of that key in its chain, or a new slot linked at the chain's end; null when no
// block can be allocated.
template <typename T, int Slots>
T *obtainByKey(T *&chain, void *&newest, uint16_t &fill, uint32_t key, uint32_t inUse) {
  // Walks the address of each link, so an empty chain and the end of a long one are extended in
  // the same way.
  T **link = &chain;
  for (; *link; link = &(*link)->hashNext)
    if ((*link)->objectKey == key) return *link;
  T *record = takeSlot<T, Slots>(newest, fill);
  if (!record) return nullptr;
  record->objectKey = key;
  record->flags = inUse;
  // A new directory is its own parent until a real one is set; upward walks take this as the top.
  if constexpr (std::is_same_v<T, OCDir>) record->parent = record;
  *link = record;
  return record;
}

template <typename T, int Slots>
void freeBlocks(void *&newest) {
  // Frees the blocks only. Strings and arrays owned by the slots have to be released first, while
  // the slots can still be read.
  auto *b = static_cast<Block<T, Slots> *>(newest);
  while (b) {
    auto *previous = b->previous;
    DVBC_FREE(b);
    b = previous;
  }
  newest = nullptr;
}

bool mounted(const DSMCCOCData *data) {
  return data->controller && (data->controller->flags & DSMCC_OC_FLAG_MOUNTED);
}

// The mount and root checks of the path lookups: false (a mount asked when not mounted).
bool walkable(DSMCCOCData *data, const char *path, const char *notReadyLog) {
  // An unmounted carousel is asked to mount and the lookup fails for now; the caller has to come
  // back later.
  if (!mounted(data)) {
    if (data->controller) setFlagAutoMount(data->controller, 1);
    return false;
  }
  if (!(data->flags & DSMCC_OCDATA_ROOT_READY) || data->numGateways == 0) {
    DVBC_LOG(notReadyLog, path);
    return false;
  }
  return true;
}

// The subdirectory of that name (case sensitive), or null.
OCDir *subdirNamed(const OCDir *dir, const char *name, size_t length) {
  // The name is part of a longer path and has no terminator, so the comparison goes by length and
  // memcmp.
  for (OCDir *d = dir->firstSubdir; d; d = d->nextSibling)
    if (d->name && d->nameLength == length && d->name[0] == name[0] && std::memcmp(d->name, name, length) == 0) return d;
  return nullptr;
}

// Removes one leading slash only; "/a/b" and "a/b" then name the same object.
const char *afterRoot(const char *path) { return *path == '/' ? path + 1 : path; }

}  // namespace

extern "C" DSMCCOCData *DSMCCOCData_new(DSMCCOCCtrl *controller) {
  auto *data = static_cast<DSMCCOCData *>(DVBC_CALLOC(1, sizeof(DSMCCOCData)));
  if (!data) return nullptr;
  data->controller = controller;
  // Full fill counts with no block behind them make the first request allocate one.
  data->dirFill = OCDIR_BLOCK_SLOTS;
  data->fileFill = OCFILE_BLOCK_SLOTS;
  return data;
}

// Empties the object but keeps it and its controller for reuse. All directory, file and event
// pointers obtained before are invalid afterwards.
extern "C" void DSMCCOCData_reset(DSMCCOCData *data) {
  if (!data) return;
  if (data->inflateStream) DataStream_reset(data->inflateStream);
  forEachSlot<OCDir, OCDIR_BLOCK_SLOTS>(data->dirBlocks, OCDIR_IN_USE, [](OCDir &d) {
    // The strings and id lists go first, since their pointers are stored in the blocks freed next.
    poolFree(d.name);
    DVBC_FREE(d.subModuleIds);
  });
  freeBlocks<OCDir, OCDIR_BLOCK_SLOTS>(data->dirBlocks);
  // The chains pointed into the freed blocks, so a lookup before this clearing would follow dead
  // pointers.
  std::memset(data->dirHash, 0, sizeof data->dirHash);
  // Only the list is freed; the gateways themselves were slots of the directory blocks.
  DVBC_FREE(data->gateways);
  data->gateways = nullptr;
  data->numGateways = data->gatewayCapacity = 0;
  data->dirFill = OCDIR_BLOCK_SLOTS;
  // A file whose path is in the path chunks owns only that; otherwise its name and its
  // placeholder path are strings of their own.
  forEachSlot<OCFile, OCFILE_BLOCK_SLOTS>(data->fileBlocks, OCFILE_IN_USE, [](OCFile &f) {
    // Once buildPaths has run, the name points into the path itself, so freeing either alone would
    // hit the middle of a chunk.
    if ((f.flags & OCFILE_GENERATED_PATH) || !f.fullPath) {
      poolFree(f.name);
      poolFree(f.fullPath);
    }
  });
  freeBlocks<OCFile, OCFILE_BLOCK_SLOTS>(data->fileBlocks);
  data->fileFill = OCFILE_BLOCK_SLOTS;
  std::memset(data->fileHash, 0, sizeof data->fileHash);
  for (int i = 0; i < data->numEvents; ++i) {
    OCStreamEvent *e = data->events[i];
    if (!e) continue;
    if (e->eventNames)
      for (int n = 0; n < e->numNames; ++n) poolFree(e->eventNames[n]);
    DVBC_FREE(e->eventNames);
    DVBC_FREE(e->eventIds);
    DVBC_FREE(e);
  }
  DVBC_FREE(data->events);
  data->events = nullptr;
  data->numEvents = data->eventCapacity = 0;
  for (void *chunk = data->pathChunks; chunk;) {
    // The first bytes of each chunk hold the link to the one before, which must be read before the
    // chunk is freed.
    void *previous = *static_cast<void **>(chunk);
    DVBC_FREE(chunk);
    chunk = previous;
  }
  data->pathChunks = nullptr;
  data->pathWrite = nullptr;
  data->pathLeft = 0;
  // The mapping and the time stamps describe the tree they came with.
  freeFileModuleInfos(data);
  data->timeBase = 0;
  data->numTimeEntries = 0;
  std::memset(data->timeEntries, 0, sizeof data->timeEntries);
  // With the root no longer ready, path lookups refuse to walk until a new tree has arrived.
  data->flags &= ~(DSMCC_OCDATA_PATHS_READY | DSMCC_OCDATA_ROOT_READY | DSMCC_OCDATA_FILES_CHANGED |
                   DSMCC_OCDATA_PAGE_PENDING);
  data->readyTime = 0;
}

extern "C" void DSMCCOCData_delete(DSMCCOCData *data) {
  if (!data) return;
  DSMCCOCData_reset(data);
  DVBC_FREE(data);
}

extern "C" int DSMCCOCData_isPathReady(const DSMCCOCData *data) {
  return data && (data->flags & DSMCC_OCDATA_PATHS_READY) ? 1 : 0;
}
extern "C" int DSMCCOCData_isRootReady(const DSMCCOCData *data) {
  return data && (data->flags & DSMCC_OCDATA_ROOT_READY) ? 1 : 0;
}

// Creates the record when the key is new, so the result may be a directory that is not decoded and
// has no name yet. The same key gives the same address until the next reset.
extern "C" OCDir *obtainDirByObjectkey(DSMCCOCData *data, uint32_t objectKey) {
  if (!data) return nullptr;
  OCDir *dir = obtainByKey<OCDir, OCDIR_BLOCK_SLOTS>(data->dirHash[dirBucket(objectKey)], data->dirBlocks, data->dirFill,
                                                     objectKey, OCDIR_IN_USE);
  if (!dir) DVBC_LOG("%s[obtainDirByObjectkey]dir==NULL\n", kTag);
  return dir;
}

// Files have their own hash and blocks, so a file and a directory may carry the same key without
// meeting.
extern "C" OCFile *obtainFileByObjectKey(DSMCCOCData *data, uint32_t objectKey) {
  if (!data) return nullptr;
  OCFile *file = obtainByKey<OCFile, OCFILE_BLOCK_SLOTS>(data->fileHash[fileBucket(objectKey)], data->fileBlocks,
                                                         data->fileFill, objectKey, OCFILE_IN_USE);
  if (!file) DVBC_LOG("%s[obtainFileByObjectKey]file==NULL!!\n", kTag);
  return file;
}

// The first gateway added becomes gateways[0], the root from which the path lookups and
// createFullPaths start.
extern "C" OCDir *DSMCCOCData_obtainGateway(DSMCCOCData *data, uint32_t objectKey, int makeRoot) {
  if (!data) return nullptr;
  for (int i = 0; i < data->numGateways; ++i)
    if (data->gateways[i]->objectKey == objectKey) return data->gateways[i];
  // If the list cannot grow below, this directory stays in the pool and a later call finds it
  // again by its key.
  OCDir *gateway = obtainDirByObjectkey(data, objectKey);
  if (!gateway) return nullptr;
  if (data->numGateways == data->gatewayCapacity) {
    auto *grown = static_cast<OCDir **>(
        DVBC_REALLOC(data->gateways, sizeof(OCDir *) * static_cast<size_t>(data->gatewayCapacity + 4)));
    if (!grown) {
      DVBC_LOG("%s[DSMCCOCData_obtainGateway]list==NULL!!\n", kTag);
      return nullptr;
    }
    data->gateways = grown;
    data->gatewayCapacity += 4;
  }
  data->gateways[data->numGateways++] = gateway;
  // An existing name is left alone, so a repeated request for a root does not leak or replace it.
  if (makeRoot && !gateway->name) {
    gateway->name = dsmcc_strndup("/", 1);
    gateway->nameLength = gateway->name ? 1 : 0;
    gateway->parent = gateway;
  }
  const DSMCCOCCtrl *c = data->controller;
  DVBC_LOG("\n%s[obtainGateway] (PID=0x%x, 0x%x/0x%x/0x%x/0x%x) allocate gateway 0x%x, key=0x%x \n", kTag,
           c ? c->pid : 0, c ? c->onid : 0, c ? c->tsid : 0, c ? c->sid : 0, c ? c->component_tag : 0,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(gateway)), objectKey);
  return gateway;
}

// Returns 1 when linked and 0 when already there or an argument is null. The sibling link is
// inside the child, so a directory can be in only one parent's list at a time.
extern "C" int OCDir_addSubdir(OCDir *dir, OCDir *subdir) {
  if (!dir || !subdir) return 0;
  OCDir **link = &dir->firstSubdir;
  for (; *link; link = &(*link)->nextSibling)
    if (*link == subdir) return 0;
  *link = subdir;
  return 1;
}

// Files are appended at the end, so listings show them in the order they were added.
extern "C" int OCDir_addSubfile(OCDir *dir, OCFile *file) {
  if (!dir || !file) return 0;
  OCFile **link = &dir->firstFile;
  for (; *link; link = &(*link)->nextSibling)
    if (*link == file) {
      DVBC_LOG("%s[OCDir_addSubfile]*pfile == subfile!!\n", kTag);
      return 0;
    }
  *link = file;
  return 1;
}

// Returns the new number of ids, 0 when the id was already listed and -1 on failure. The list is
// what dirModules walks to prefetch a directory.
extern "C" int OCDir_addSubModuleId(OCDir *dir, uint16_t moduleId) {
  if (!dir) return -1;
  for (int i = 0; i < dir->numSubModules; ++i)
    if (dir->subModuleIds[i] == moduleId) return 0;
  if (dir->numSubModules == dir->subModuleCapacity) {
    auto *grown = static_cast<uint16_t *>(
        DVBC_REALLOC(dir->subModuleIds, sizeof(uint16_t) * static_cast<size_t>(dir->subModuleCapacity + 32)));
    if (!grown) {
      DVBC_LOG("%s[OCDir_addSubModuleId]list==NULL!!\n", kTag);
      return -1;
    }
    dir->subModuleIds = grown;
    dir->subModuleCapacity += 32;
  }
  dir->subModuleIds[dir->numSubModules++] = moduleId;
  return dir->numSubModules;
}

// The key -1 stands for no event and is refused before the search.
extern "C" OCStreamEvent *DSMCCOCData_findStreamEvent(DSMCCOCData *data, int32_t objectKey) {
  if (!data || objectKey == -1) return nullptr;
  for (int i = 0; i < data->numEvents; ++i)
    if (data->events[i] && data->events[i]->objectKey == objectKey) return data->events[i];
  return nullptr;
}

// Adds a record without looking for an existing one. A second call with the same key makes a
// second record, and DSMCCOCData_findStreamEvent keeps returning the first.
extern "C" OCStreamEvent *DSMCCOCData_obtainStreamEvent(DSMCCOCData *data, int32_t objectKey) {
  if (!data) return nullptr;
  if (data->numEvents == data->eventCapacity) {
    auto *grown = static_cast<OCStreamEvent **>(
        DVBC_REALLOC(data->events, sizeof(OCStreamEvent *) * static_cast<size_t>(data->eventCapacity + 8)));
    if (!grown) return nullptr;
    data->events = grown;
    data->eventCapacity += 8;
  }
  auto *event = static_cast<OCStreamEvent *>(DVBC_CALLOC(1, sizeof(OCStreamEvent)));
  if (!event) return nullptr;
  event->objectKey = objectKey;
  data->events[data->numEvents++] = event;
  return event;
}

// Returns the first event object holding the id and, through index, its position, which also
// selects the matching entry of eventNames. Without a match index is left unchanged.
extern "C" OCStreamEvent *DSMCCOCData_findEventByEventId(DSMCCOCData *data, uint16_t eventId, int *index) {
  if (!data) return nullptr;
  for (int i = 0; i < data->numEvents; ++i) {
    OCStreamEvent *e = data->events[i];
    if (!e || !e->eventIds) continue;
    for (int n = 0; n < e->numNames; ++n)
      if (e->eventIds[n] == eventId) {
        if (index) *index = n;
        return e;
      }
  }
  return nullptr;
}

// Returns the directory that holds the last component, without checking that component:
// "a/b/c.htm" and "a/b/" both give b, while "a/b" gives a.
extern "C" OCDir *DSMCCOCData_findDirByName(DSMCCOCData *data, const char *path) {
  if (!data || !path || !walkable(data, path, "[DVBCORE][DSMCC][findDirByName] gateway not ready, %s\n")) return nullptr;
  OCDir *dir = data->gateways[0];
  // A directory that is not decoded has an incomplete list, so the walk ends with null instead of
  // judging by it.
  for (const char *at = afterRoot(path); dir->flags & OCDIR_DECODED;) {
    const char *slash = std::strchr(at, '/');
    if (!slash) return dir;
    OCDir *sub = subdirNamed(dir, at, static_cast<size_t>(slash - at));
    if (!sub) {
      DVBC_LOG("[DVBCORE][DSMCC][DSMCCOCData_findDirByName] no specify dir in %s\n", dir->name ? dir->name : "");
      return nullptr;
    }
    dir = sub;
    at = slash + 1;
  }
  return nullptr;
}

// Each directory above the named one must be decoded, but the named one need not be.
extern "C" int DSMCCOCData_isDir(DSMCCOCData *data, const char *path) {
  if (!data || !path || !walkable(data, path, "[DVBCORE][DSMCC][DSMCCOCData_isDir] gateway not ready, %s\n")) return 0;
  const char *at = afterRoot(path);
  if (*at == '\0') return 1;
  for (OCDir *dir = data->gateways[0]; dir->flags & OCDIR_DECODED;) {
    const char *slash = std::strchr(at, '/');
    const size_t length = slash ? static_cast<size_t>(slash - at) : std::strlen(at);
    OCDir *sub = subdirNamed(dir, at, length);
    if (!sub) {
      DVBC_LOG("[DVBCORE][DSMCC][DSMCCOCData_isDir] no specify dir in %s\n", path);
      return 0;
    }
    // "img" and "img/" both end here as a directory; "img/x" goes on to look for x below it.
    if (!slash || slash[1] == '\0') return 1;
    dir = sub;
    at = slash + 1;
  }
  return 0;
}

namespace {

// The file of that name in the directory: the same length, the same first character, the rest
// without regard to case.
OCFile *fileNamed(const OCDir *dir, const char *name, size_t length) {
  // "index.HTM" finds "index.htm", but "Index.htm" does not, because the first character must
  // match exactly.
  for (OCFile *f = dir->firstFile; f; f = f->nextSibling)
    if (f->name && f->nameLength == length && length > 0 && f->name[0] == name[0] &&
        strncasecmp(f->name + 1, name + 1, length - 1) == 0)
      return f;
  return nullptr;
}

constexpr char kIndex[] = "index.htm";

// One step of a path walk: the directory a component followed by '/' names, or the file the
// last component names ("index.htm" for an empty one).
struct Step {
  // Points into the caller's path, which has to outlive the step.
  const char *at;
  const char *slash;  // null: the last component
  const char *name() const { return slash || *at ? at : kIndex; }
  // For the default name the terminator is taken off the array size, which gives 9 for
  // "index.htm".
  size_t length() const { return slash ? static_cast<size_t>(slash - at) : (*at ? std::strlen(at) : sizeof kIndex - 1); }
};

// Walks the directories of a path from `dir`: 1 with dir the directory holding the last
// component and step on it; 0 stopped at a directory not decoded (only when decodedOnly); -3 a
// directory missing (logged with the path).
int walkToLast(OCDir *&dir, Step &step, bool decodedOnly, const char *path, const char *missingLog) {
  for (;;) {
    // Tested before each component, the last one included, so a result of 1 with decodedOnly
    // promises that the file list of dir can be searched.
    if (decodedOnly && !(dir->flags & OCDIR_DECODED)) return 0;
    step.slash = std::strchr(step.at, '/');
    if (!step.slash) return 1;
    OCDir *sub = subdirNamed(dir, step.at, step.length());
    if (!sub) {
      DVBC_LOG(missingLog, path);
      return -3;
    }
    dir = sub;
    step.at = step.slash + 1;
  }
}

// Asks for a module; -6 when no group holds it.
int askModule(DSMCCOCData *data, uint16_t moduleId) {
  // Other results of markMountGroup count as success, as does a missing controller.
  return data->controller && markMountGroup(data->controller, moduleId) == -6 ? -6 : 0;
}

}  // namespace

// Returns 1 for a file opened from the store and 0 for one that is known, with its module asked
// for if fetch is set. Failures are -3 for a missing directory, -4 for a missing file, -5 when the
// tree is not known far enough yet and -6 when no group holds the module. askDir allows asking for
// the module of an undecoded directory, and force asks for the file's module even if the file is
// stored.
extern "C" int findModuleByName(DSMCCOCData *data, const char *path, int askDir, int fetch, uint16_t *moduleId,
                                int force, OCFile **out) {
  uint16_t ignored = 0;
  uint16_t &id = moduleId ? *moduleId : ignored;
  // Set before the first check, so each failure that returns early reports no module.
  id = 0xFFFF;
  if (!data || !path) return -5;
  if (!mounted(data)) {
    if (data->controller) setFlagAutoMount(data->controller, 1);
    return -5;
  }
  if (!(data->flags & DSMCC_OCDATA_ROOT_READY) || data->numGateways == 0) {
    DVBC_LOG("[DVBCORE][DSMCC][findModuleByName] open '%s' but gateway not ready...\n", path);
    return -5;
  }
  OCDir *dir = data->gateways[0];
  Step step{afterRoot(path), nullptr};
  const int walked = walkToLast(dir, step, true, path, "[DVBCORE][DSMCC][findModuleByName] no specify dir in %s\n");
  if (walked < 0) return walked;
  if (walked == 1) {
    OCFile *f = fileNamed(dir, step.name(), step.length());
    if (!f) {
      DVBC_LOG("[DVBCORE][DSMCC][findModuleByName] no specify file in %s\n", path);
      return -4;
    }
    if (out) *out = f;
    int result = 0;
    // Runs twice at most: a file marked ready that cannot be opened loses its mark at the bottom,
    // and the second pass then asks for its module and leaves.
    while (fetch) {
      if (!(f->flags & OCFILE_READY) || force) {
        if (force)
          DVBC_LOG("[DVBCORE][DSMCC][findModuleByName] 1 file '%s' in module(0x%x) ready=%d, force prefetching!\n", path,
                   f->moduleId, (f->flags & OCFILE_READY) ? 1 : 0);
        else
          DVBC_LOG("[DVBCORE][DSMCC][findModuleByName] 1 file '%s' in module(0x%x) ready=%d, full_path='%s'\n", path,
                   f->moduleId, (f->flags & OCFILE_READY) ? 1 : 0, f->fullPath ? f->fullPath : "");
        if (askModule(data, f->moduleId) == -6) return -6;
        break;
      }
      DsmccCacheFile cached{};
      // The mark alone is not trusted; opening the stored file shows whether its content is really
      // there.
      if (f->fullPath && DSMCC_fileOpen(nullptr, f->fullPath, "r", &cached) > 0) {
        DSMCC_fileClose(&cached);
        DVBC_LOG("[DVBCORE][DSMCC][findModuleByName] 2 file '%s' in module(0x%x) is already ready, full_path='%s'\n", path,
                 f->moduleId, f->fullPath);
        // Stops at 0xFF instead of wrapping to 0, which would make a much used file look unused.
        if (f->openCount < 0xFF) ++f->openCount;
        f->stamp = DSMCCOCData_nextStamp(data);
        result = 1;
        break;
      }
      // The handle was zeroed at the start, so this closes something only if the failed open left
      // a part of it filled.
      if (cached.flash > 0 || cached.mirror) DSMCC_fileClose(&cached);
      f->flags &= ~OCFILE_READY;
    }
    id = f->moduleId;
    return result;
  }
  if (askDir) {
    DVBC_LOG("[DVBCORE][DSMCC][findModuleByName] dir %s not ready. moduleId=0x%x ,objectKey=0x%x\n",
             dir->name ? dir->name : "", dir->moduleId, dir->objectKey);
    if (askModule(data, dir->moduleId) == -6) return -6;
  }
  id = dir->moduleId;
  const OCModule *m = data->controller ? DSMCCOCCtrl_findModule(data->controller, dir->moduleId) : nullptr;
  // A finalised module that did not decode the directory will not bring it, hence -3; otherwise it
  // may still come, hence -5.
  return m && (m->flags & OC_MODULE_FLAG_READY) ? -3 : -5;
}

// Needs neither the mount nor the ready root and walks undecoded directories too, using whatever
// is linked so far. Finding the file gives 0 even when the module list stays empty, as it does for
// a file that is not a page.
extern "C" int DSMCCOCData_findOCFileModuleIdsByName(DSMCCOCData *data, const char *path, OCFile **out, int *count,
                                                     uint16_t *ids, uint32_t *sizes) {
  if (count) *count = 0;
  if (!data || !data->gateways || data->numGateways == 0 || !path) return -5;
  if (out) *out = nullptr;
  OCDir *dir = data->gateways[0];
  Step step{afterRoot(path), nullptr};
  const int walked =
      walkToLast(dir, step, false, path, "[DVBCORE][DSMCC][DSMCCOCData_findOCFileModuleIdsByName] no specify dir in %s\n");
  if (walked < 0) return walked;
  OCFile *f = fileNamed(dir, step.name(), step.length());
  if (!f) {
    DVBC_LOG("[DVBCORE][DSMCC][DSMCCOCData_findOCFileModuleIdsByName] no specify file in %s\n", path);
    return -4;
  }
  if (out) *out = f;
  // The file's own module serves as the current one, so its size is taken off the budget first.
  getRelativeModulesList(data, dir, f, ids, sizes, count, f->moduleId, 0);
  return 0;
}

namespace {

// prefix + `length` bytes of name (+ tail) as a string of the DVB core heap.
char *joined(const char *prefix, size_t prefixLength, const char *name, size_t length, const char *tail = "") {
  const size_t tailLength = std::strlen(tail);
  auto *out = static_cast<char *>(DVBC_MALLOC(prefixLength + length + tailLength + 1));
  if (!out) return nullptr;
  std::memcpy(out, prefix, prefixLength);
  std::memcpy(out + prefixLength, name, length);
  // Copies the tail with its terminator, which ends the string even when the tail is empty.
  std::memcpy(out + prefixLength + length, tail, tailLength + 1);
  return out;
}

// Takes over the entry: it is stored or freed. A null entry counts as failure, so the result of
// joined can be passed straight in.
bool append(char ***names, int *count, char *entry) {
  if (!entry) return false;
  auto *grown = static_cast<char **>(DVBC_REALLOC(*names, sizeof(char *) * static_cast<size_t>(*count + 1)));
  if (!grown) {
    DVBC_FREE(entry);
    return false;
  }
  grown[(*count)++] = entry;
  *names = grown;
  return true;
}

}  // namespace

// Returns 1 on success, -1 for bad arguments, -2 for an unusable prefix and -3 when memory runs
// out. The strings and the list belong to the caller, including those collected before a failure.
extern "C" int DSMCCOCCtrl_getSubObject(DSMCCOCData *data, OCDir *dir, const char *prefix, char ***names, int *count,
                                        int type, int recurse) {
  if (!data || !dir || !prefix || !names || !count) {
    DVBC_BREAKPOINT("[DVBCORE][DSMCC][DSMCCOCCtrl_getSubObject] invalid parameter me: 0x%x, dir: 0x%x, prefix: 0x%x, "
                    "filenames: 0x%x, numfile: %d.\n",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)),
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(dir)),
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(prefix)),
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(names)), count ? *count : 0);
    return -1;
  }
  const size_t prefixLength = std::strlen(prefix);
  const char *carouselEnd = prefixLength > 6 ? std::strchr(prefix + 6, '/') : nullptr;
  if (!carouselEnd) {
    DVBC_LOG("[DVBCORE][DSMCC][DSMCCOCCtrl_getSubObject] displose prefix error, %s.\n", prefix);
    return -2;
  }
  // A null list starts from zero; otherwise new entries follow those already there, which the
  // recursion depends on.
  if (!*names) *count = 0;
  const auto failed = [&] {
    DVBC_LOG("[DVBCORE][DSMCC][DSMCCOCCtrl_getSubObject] allocate memorey error for %s.\n", dir->name ? dir->name : "");
    return -3;
  };
  // Type 0 lists files, 1 directories and 2 both.
  if (type == 0 || type == 2) {
    for (OCFile *f = dir->firstFile; f; f = f->nextSibling) {
      char *entry = nullptr;
      if (f->name) {
        entry = joined(prefix, prefixLength, f->name, f->nameLength);
      } else if (f->fullPath && std::strlen(f->fullPath) > 9) {
        entry = joined(prefix, static_cast<size_t>(carouselEnd - prefix), f->fullPath + 9, std::strlen(f->fullPath + 9));
      } else {
        continue;
      }
      if (!append(names, count, entry)) return failed();
    }
  }
  if (type == 1 || type == 2) {
    for (OCDir *d = dir->firstSubdir; d; d = d->nextSibling)
      if (d->name && !append(names, count, joined(prefix, prefixLength, d->name, d->nameLength))) return failed();
  }
  if (type < 0 || type > 2) {
    DVBC_LOG("[DVBCORE][DSMCC][getSubObject]  object_type = %d  current dir('%s') =========\n", type,
             dir->name ? dir->name : "");
    return 1;
  }
  if (recurse) {
    // A second pass over the subdirectories, so all entries of one level come before those of the
    // levels below it.
    for (OCDir *d = dir->firstSubdir; d; d = d->nextSibling) {
      if (!d->name) continue;
      char *sub = joined(prefix, prefixLength, d->name, d->nameLength, "/");
      if (!sub) return failed();
      const int result = DSMCCOCCtrl_getSubObject(data, d, sub, names, count, type, recurse);
      DVBC_FREE(sub);
      if (result < 0) return result;
    }
  }
  return 1;
}

// Takes the whole path as directories, unlike DSMCCOCData_findDirByName: "a/b" and "a/b/" both
// list b, and an empty path lists the root.
extern "C" int DSMCCOCData_getDirSubobject(DSMCCOCData *data, const char *prefix, const char *path, char ***names,
                                           int *count, int type, int recurse) {
  if (!data || !path || data->numGateways == 0) return -5;
  OCDir *dir = data->gateways[0];
  for (const char *at = afterRoot(path); *at;) {
    const char *slash = std::strchr(at, '/');
    const size_t length = slash ? static_cast<size_t>(slash - at) : std::strlen(at);
    dir = subdirNamed(dir, at, length);
    if (!dir) return -5;
    at = slash ? slash + 1 : at + length;
  }
  return DSMCCOCCtrl_getSubObject(data, dir, prefix, names, count, type, recurse);
}

// Refuses control characters, both kinds of slash, two dots in a row anywhere and a lone dot, so a
// name stays a single path component. "a..b" is refused while ".a" passes.
extern "C" int OCName_isSafe(const char *name, int length) {
  if (!name || length <= 0 || length >= OC_PATH_BUFFER) return 0;
  for (int i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return 0;
    if (c == '.' && i + 1 < length && name[i + 1] == '.') return 0;
  }
  return !(length == 1 && name[0] == '.');
}

// The length has to include the terminator, since exactly that many bytes are copied. The path
// stays valid until the reset, as single paths are not given back.
extern "C" char *createFullPathInBuffer(DSMCCOCData *data, OCFile *file, const char *buffer, int length) {
  if (!data || !file || !buffer || length <= 0) return nullptr;
  // Rounds up to a multiple of 4, so 13 bytes take 16.
  const int needed = (length + 3) & ~3;
  // When the rest of the current chunk is too small it is left unused and a new chunk begins.
  if (data->pathLeft < needed) {
    const int least = needed + static_cast<int>(sizeof(void *));
    void *chunk = nullptr;
    int size = OC_PATH_CHUNK;
    while (!(chunk = DVBC_MALLOC(static_cast<size_t>(size)))) {
      // Under memory pressure a chunk of half the size is tried, down to the least that holds the
      // link and this path.
      size /= 2;
      if (size < least) {
        DVBC_LOG("%s[createFullPathInBuffer] break out!!!\n", kTag);
        return nullptr;
      }
    }
    *static_cast<void **>(chunk) = data->pathChunks;
    data->pathChunks = chunk;
    data->pathWrite = static_cast<char *>(chunk) + sizeof(void *);
    data->pathLeft = size - static_cast<int>(sizeof(void *));
  }
  char *path = data->pathWrite;
  std::memcpy(path, buffer, static_cast<size_t>(length));
  data->pathWrite += needed;
  data->pathLeft -= needed;
  file->fullPath = path;
  return path;
}

namespace {

// Appends name (and a '/' for a directory) to the path at `length`: the new length, or -1 when
// the name is not safe or the path would not fit (the refusal logged once per object).
int appendName(char *path, int length, const char *name, int nameLength, bool directory, uint32_t &flags,
               uint32_t refusedBit) {
  // The end does not count the terminator, which is why an end equal to the buffer size is
  // refused. Adding directory "img" at length 10 gives 14, with the slash at 13 and the terminator
  // at 14.
  const int end = length + nameLength + (directory ? 1 : 0);
  if (!OCName_isSafe(name, nameLength) || end >= OC_PATH_BUFFER) {
    if (!(flags & refusedBit))
      DVBC_LOG("%s[createFullPaths] path refused for '%.*s' below '%.*s'\n", kTag, name ? std::max(nameLength, 0) : 0,
               name ? name : "", length, path);
    flags |= refusedBit;
    return -1;
  }
  std::memcpy(path + length, name, static_cast<size_t>(nameLength));
  if (directory) path[end - 1] = '/';
  path[end] = '\0';
  return end;
}

// Moves a placeholder file's cache file to its new path; a stored file whose move fails is no
// longer ready, since its content is not where its path says.
void movePlaceholder(OCFile *f, const char *oldPath, char *newPath, int dirLength) {
  if (!oldPath) return;
  // The new path is cut after its directory part for the two directory calls and then restored,
  // which avoids a second buffer.
  const char saved = newPath[dirLength];
  newPath[dirLength] = '\0';
  if (!sdk_ffs_dir_exist(newPath)) sdk_ffs_dir_create_path(newPath);
  newPath[dirLength] = saved;
  DSMCC_fileRename(nullptr, oldPath, newPath, SDK_FFS_KIND_CACHE);
  // Decided by whether the file exists at its new place, not by the result of the rename.
  if ((f->flags & OCFILE_READY) && !sdk_ffs_file_exist(newPath, SDK_FFS_KIND_CACHE)) {
    DVBC_LOG("%s[createFullPaths] '%s' not moved to '%s': not ready\n", kTag, oldPath, newPath);
    f->flags &= ~OCFILE_READY;
  }
}

// All levels share one buffer: each writes behind its own length, and the part before it stays
// valid for its siblings.
void buildPaths(DSMCCOCData *data, OCDir *dir, char *path, int length) {
  for (OCFile *f = dir->firstFile; f; f = f->nextSibling) {
    const bool generated = (f->flags & OCFILE_GENERATED_PATH) != 0;
    // Files with a final path are passed over, so repeated calls only handle files added or left
    // over since.
    if (!generated && f->fullPath) continue;
    const int end = appendName(path, length, f->name, f->nameLength, false, f->flags, OCFILE_PATH_REFUSED);
    if (end < 0) continue;
    // Both old pointers are saved before createFullPathInBuffer replaces fullPath, since they are
    // needed for the move and the release.
    char *oldPath = generated ? f->fullPath : nullptr;
    char *name = f->name;
    char *stored = createFullPathInBuffer(data, f, path, end + 1);
    if (!stored) {
      // Keeps its pool name, its placeholder and its cache file; the next call tries again.
      f->fullPath = oldPath;
      continue;
    }
    if (generated) {
      movePlaceholder(f, oldPath, stored, length);
      poolFree(oldPath);
      f->flags &= ~OCFILE_GENERATED_PATH;
    }
    // Safe to release only now that the stored path contains a copy, and the name is then pointed
    // at that copy. After a failed store the old name has to survive.
    poolFree(name);
    f->name = stored + length;
    // A change met before the file had its path is announced under the path it has now.
    if (f->flags & OCFILE_CHANGED) data->flags |= DSMCC_OCDATA_FILES_CHANGED;
  }
  for (OCDir *d = dir->firstSubdir; d; d = d->nextSibling) {
    // The files below an undecoded directory get their paths from a later call, once it is
    // decoded.
    if (!(d->flags & OCDIR_DECODED)) continue;
    const int end = appendName(path, length, d->name, d->nameLength, true, d->flags, OCDIR_PATH_REFUSED);
    if (end >= 0) buildPaths(data, d, path, end);
    // Cuts off what the subtree appended, so the next sibling starts from this directory's own
    // path.
    path[length] = '\0';
  }
}

}  // namespace

// Can be called again whenever more of the tree is known. An undecoded root gives 0, as nothing
// can be built yet.
extern "C" int DSMCCOCData_createFullPaths(DSMCCOCData *data) {
  if (!data || data->numGateways == 0 || !data->gateways) return -1;
  OCDir *root = data->gateways[0];
  if (!(root->flags & OCDIR_DECODED) || !data->controller) return 0;
  char path[OC_PATH_BUFFER];
  // The length is bounded by the field, so a prefix that fills it without a terminator is not read
  // past its end.
  const int length = static_cast<int>(strnlen(data->controller->root_prefix, sizeof data->controller->root_prefix));
  std::memcpy(path, data->controller->root_prefix, static_cast<size_t>(length));
  path[length] = '\0';
  buildPaths(data, root, path, length);
  return 0;
}

// Keeps the tree, names and paths and clears only the states, so files are fetched again under the
// same records. With alsoDirs the lookups stop at each directory until it is decoded again.
extern "C" int DSMCCOCData_markAllNotReady(DSMCCOCData *data, int alsoDirs) {
  if (!data) return 0;
  const DSMCCOCCtrl *c = data->controller;
  DVBC_LOG("[DVBCORE][DSMCC][OC] 0x%x/0x%x/0x%x/0x%x (PID=0x%x) mark all not ready!!! tm=%d\n", c ? c->onid : 0,
           c ? c->tsid : 0, c ? c->sid : 0, c ? c->component_tag : 0, c ? c->pid : 0, static_cast<int>(sdk_time_getMs()));
  // The placeholder-path bit stays: it says where the file's name and path are kept (strings of
  // their own, released and renamed by their owner), not whether its content is stored.
  constexpr uint32_t kFileStates = OCFILE_READY | OCFILE_CHANGED | OCFILE_COMPRESSED;
  forEachSlot<OCFile, OCFILE_BLOCK_SLOTS>(data->fileBlocks, OCFILE_IN_USE, [](OCFile &f) { f.flags &= ~kFileStates; });
  if (alsoDirs)
    forEachSlot<OCDir, OCDIR_BLOCK_SLOTS>(data->dirBlocks, OCDIR_IN_USE, [](OCDir &d) { d.flags &= ~OCDIR_DECODED; });
  return 0;
}

// Gives stamps for ordering uses, based on the clock but strictly rising for one data object.
extern "C" uint64_t DSMCCOCData_nextStamp(DSMCCOCData *data) {
  const uint64_t now = static_cast<uint64_t>(std::max<int64_t>(sdk_time_getMs(), 0));
  if (!data) return now;
  // With the counter at 1000, a clock of 1000 gives 1001 and a clock set back to 990 then gives
  // 1002; a clock of 1500 gives 1500.
  data->useCounter = now > data->useCounter ? now : data->useCounter + 1;
  return data->useCounter;
}

// Visits files block by block, newest block first, so the order is not that of the tree. The
// callback must not reset the data, as the walk still reads the blocks.
void dsmcc::forEachFile(DSMCCOCData *data, void (*fn)(void *, OCFile *), void *context) {
  if (!data || !fn) return;
  forEachSlot<OCFile, OCFILE_BLOCK_SLOTS>(data->fileBlocks, OCFILE_IN_USE, [&](OCFile &f) { fn(context, &f); });
}

// Includes directories that are known only by key and may have neither a name nor a place in the
// tree.
void dsmcc::forEachDir(DSMCCOCData *data, void (*fn)(void *, OCDir *), void *context) {
  if (!data || !fn) return;
  forEachSlot<OCDir, OCDIR_BLOCK_SLOTS>(data->dirBlocks, OCDIR_IN_USE, [&](OCDir &d) { fn(context, &d); });
}

extern "C" int32_t OCFile_getFileTime(const OCFile *file) { return file ? file->fileTime : 0; }
