// Background downloads and watched files of a carousel (see dsmcc_download.h): the download
// items of the application object, their periodic check on the carousel's tick, the
// whole-carousel download and the watched-file records.
#include "dsmcc_download.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "dsmcc_manager.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_data.h"
#include "dvb_search.h"
#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbcore_mem.h"
#include "oc_url.h"
#include "sdk_time.h"

namespace {

using namespace dsmcc;

constexpr const char *kTag = "[DVBCORE][DSMCC]";
constexpr int kPropertySearching = 515;
constexpr int kPropertyDdbFilters = 649;
constexpr int kMessageDownloadStart = 8023;
// Limits each of the two steps of one check separately: at most three items move on from their
// request and at most three complete. With eight new items, three are located on this tick and the
// rest wait for later ticks.
constexpr int kPerPass = 3;
constexpr int kDirectoryGroupMax = 127;
// Caps the linked module ids gathered from the module table for a download list; the ids the
// caller listed are appended after them and don't count against it.
constexpr int kLinkModulesMax = 258;
constexpr int kDdbFilterRoom = 12;
constexpr int64_t kSavedCheckMs = 500;
// Records beyond this number come from the heap, so it bounds the pool and not the number of
// watched files.
constexpr int kMonitorPoolSize = 50;

int64_t now() { return sdk_time_getMs(); }

// The carousel's download items: none before its first download.
std::span<DsmccDownloadItem> items(DSMCCOCApp *app) {
  // An empty span lets the callers' range loops run zero times before the table exists, so they
  // need no null check of their own.
  if (!app || !app->downloads) return {};
  return {app->downloads, static_cast<size_t>(DSMCC_DOWNLOAD_ITEMS)};
}

// A missing manager or a failed read gives 0, which the callers take as "not searching" and "no
// filters in use".
int siProperty(DSMCCOCCtrl *c, int id) {
  int32_t value = 0;
  if (!c || !c->si_manager || DvbSiManager_getProperty(c->si_manager, id, &value) != 0) return 0;
  return value;
}

bool linked(const OCModule *m) { return m && (m->flags & OC_MODULE_FLAG_LINK_MASK) != 0; }
bool startsLink(const OCModule *m) {
  // The link bits hold a position once shifted down, and position 1 is the module a link starts
  // with. Zero means the module belongs to no link.
  return m && (m->flags & OC_MODULE_FLAG_LINK_MASK) >> OC_MODULE_FLAG_LINK_SHIFT == 1;
}
bool ready(const OCModule *m) { return m && (m->flags & OC_MODULE_FLAG_READY) != 0; }

// A module of a link is ready when it and every module after it in the chain are.
bool linkReady(DSMCCOCCtrl *c, const OCModule *m) {
  // The step limit ends the walk when the chain loops back on itself: after module_count + 1
  // modules the answer is false. A next id that the carousel doesn't know gives a null module and
  // also false, so a link counts as incomplete until its whole chain is known.
  for (int steps = 0; m && steps <= c->module_count; ++steps) {
    if (!ready(m)) return false;
    if (m->next_module_id == 0xFFFF) return true;
    m = DSMCCOCCtrl_findModule(c, m->next_module_id);
  }
  return false;
}

bool linkComplete(DSMCCOCCtrl *c, const OCModule *m) { return linkReady(c, m); }

// The file objects of the tree, in tree order, whose module is `moduleId`.
void filesOfModule(const OCDir *dir, uint16_t moduleId, std::vector<const OCFile *> &out, int depth) {
  // The depth limit, together with the test below that skips a directory listed as its own child,
  // keeps the recursion finite on a malformed tree.
  if (!dir || depth > 64) return;
  for (const OCFile *f = dir->firstFile; f; f = f->nextSibling)
    if ((f->flags & OCFILE_IN_USE) && f->moduleId == moduleId) out.push_back(f);
  for (const OCDir *d = dir->firstSubdir; d; d = d->nextSibling)
    if (d != dir) filesOfModule(d, moduleId, out, depth + 1);
}

// The cache path a file is stored under: its own full path once the tree names it.
const char *storedPath(DSMCCOCCtrl *c, const DsmccDownloadItem &item, OCFile **object) {
  *object = nullptr;
  // A nameless item has no single path, so it yields null. Otherwise the result is borrowed from
  // the file object or from the item and must not be freed here; the item's own name serves until
  // the tree supplies a full path.
  if (!item.name) return nullptr;
  uint16_t id = 0xFFFF;
  findModuleByName(c->data, below(rootOf(c), item.name), 0, 0, &id, 0, object);
  if (*object && (*object)->fullPath) return (*object)->fullPath;
  return item.name;
}

// The item must be an element of app->downloads, as the index is a plain pointer difference.
int indexOf(const DSMCCOCApp *app, const DsmccDownloadItem *item) { return static_cast<int>(item - app->downloads); }

// The next download id, 1 after 0x7FFFFFFF.
int32_t nextId(DSMCCOCApp *app) {
  // Ids stay positive: 0 becomes 1, 5 becomes 6, and 0x7FFFFFFF or a negative value restarts at 1.
  // That keeps them apart from the 0 and the negative codes dsmcc_download_start also returns.
  app->lastDownloadId = app->lastDownloadId >= 0x7FFFFFFF || app->lastDownloadId < 0 ? 1 : app->lastDownloadId + 1;
  return app->lastDownloadId;
}

void dumpItems(const DSMCCOCApp *app) {
  for (int i = 0; app->downloads && i < DSMCC_DOWNLOAD_ITEMS; ++i) {
    const DsmccDownloadItem &d = app->downloads[i];
    DVBC_LOG("%s[DownloadItem] %d: used %d status %d id %d module 0x%x user %d name %s\n", kTag, i, d.used, d.status,
             d.downloadId, d.moduleId, d.user, d.name ? d.name : "(null)");
  }
}

// Ends the link the module starts when the link is not complete: its file closed and the
// reception of its other modules cancelled.
void endLink(DSMCCOCCtrl *c, OCModule *m) {
  // A null module passes through harmlessly because startsLink tests for it. A module in the
  // middle of a link does nothing here; the one in position 1 ends the link.
  if (c && startsLink(m) && !linkComplete(c, m)) OCModule_cancelModuleLink(m, c);
}

// Cancels the module's group when it is still being received and no other item needs it.
int releaseModule(DSMCCOCApp *app, const DsmccDownloadItem *except, uint16_t moduleId, OCModule *m) {
  DSMCCOCCtrl *c = app->controller;
  // Another used item with the same module id keeps both the reception and the link alive, so the
  // function leaves before touching either. A caller that has already deleted its item passes null
  // for `except`.
  for (const DsmccDownloadItem &other : items(app))
    if (&other != except && other.used && other.moduleId == moduleId) return 0;
  OCGroup *g = findGroupByModuleId(c, moduleId, 0);
  if (!g) return -5;
  // A group in another state has no reception to cancel. A watched module keeps its group running
  // even when the last download of it goes away.
  if (g->filter_status == OC_GROUP_WANTED || g->filter_status == OC_GROUP_FILTERING) {
    if (!(m && (m->flags & OC_MODULE_FLAG_MONITORED))) OCGroup_cancel(c, g);
  }
  endLink(c, m);
  return 0;
}

// Starts a download of every file of the directory the item names; false while the directory
// is not known yet.
bool expandDirectory(DSMCCOCApp *app, DsmccDownloadItem &item) {
  DSMCCOCCtrl *c = app->controller;
  const std::string root = rootOf(c);
  // Directories are looked up with a trailing slash, so one is added when the item's name lacks
  // it.
  std::string dirPath = below(root, item.name);
  if (dirPath.empty() || dirPath.back() != '/') dirPath += '/';
  OCDir *dir = DSMCCOCData_findDirByName(c->data, dirPath.c_str());
  if (!dir) {
    DVBC_LOG("file('%s') not ready?! ", item.name);
    return false;
  }
  char base[64];
  std::snprintf(base, sizeof base, "dvb://%x.%x.%x.%x", c->onid, c->tsid, c->sid, c->component_tag);
  // The paths are copied out before the first download starts, so the loop that starts them holds
  // no pointers into the tree.
  std::vector<std::string> entries;
  for (const OCFile *f = dir->firstFile; f && entries.size() < static_cast<size_t>(kDirectoryGroupMax); f = f->nextSibling) {
    if (!(f->flags & OCFILE_IN_USE)) continue;
    // A generated path is a placeholder and not the file's place in the tree, so such a file is
    // named from the directory path and its own name. The name is copied by length, without
    // relying on a terminator.
    if (f->fullPath && !(f->flags & OCFILE_GENERATED_PATH))
      entries.push_back(below(root, f->fullPath));
    else if (f->name)
      entries.push_back(dirPath + std::string(f->name, f->nameLength));
  }
  std::vector<int32_t> started;
  const uintptr_t handle = item.handle;
  const DsmccDownloadCallback callback = item.callback;
  for (const std::string &path : entries) {
    // These are ordinary requests with user 0 and no module id, sharing the directory request's
    // handle and callback. A result of 0 means an equal request was already waiting, and a
    // negative one a refusal; neither joins the group.
    const int32_t id = dsmcc_download_start((std::string(base) + path).c_str(), handle, 0, 0xFFFF, callback);
    if (id > 0) started.push_back(id);
  }
  // The directory item counts itself, so three started files give a size of 4. The size is known
  // only after the loop, which is why the items are created with user 0 and changed afterwards.
  const auto size = static_cast<int32_t>(started.size() + 1);
  for (int32_t id : started)
    if (DsmccDownloadItem *d = getDownloadItemById(app, id)) d->user = size;
  // The size replaces the directory marker, so the directory's callback and those of its files
  // receive the same number as their user argument.
  item.user = size;
  // The directory item itself is done once its files are asked for.
  DownloadNotify(app, &item, item.downloadId);
  return true;
}

// A requested item: its file looked up and its module asked for. true when it moved on.
bool locate(DSMCCOCApp *app, DsmccDownloadItem &item) {
  DSMCCOCCtrl *c = app->controller;
  uint16_t moduleId = item.moduleId;
  // A false result leaves the item in its requested state, and the next check tries the directory
  // again.
  if (item.user == DSMCC_DOWNLOAD_USER_DIRECTORY && item.name) return expandDirectory(app, item);
  if (item.name) {
    OCFile *file = nullptr;
    uint16_t found = 0xFFFF;
    const char *path = below(rootOf(c), item.name);
    const int r = findModuleByName(c->data, path, 1, 1, &found, 0, &file);
    // These two results are final: the tree is known and holds no such file. Other negative
    // results fall through to the retry below.
    if (r == -3 || r == -4) {
      if (item.user == DSMCC_DOWNLOAD_USER_QUIET) {
        item.callback = nullptr;  // dropped without a word
        item.status = DSMCC_DOWNLOAD_FINISHED;
        return true;
      }
      // A name that turns out to be a directory gets its own status, so the requester can tell it
      // from a missing file. DownloadNotify marks the item finished, and the running check deletes
      // it after its loop.
      const int status = r == -4 && DSMCCOCData_isDir(c->data, path) ? DSMCC_DOWNLOAD_IS_DIR : DSMCC_DOWNLOAD_NO_FILE;
      DownloadNotify(app, &item, status);
      return true;
    }
    if (r < 0) return false;  // a directory on the way still coming, or its group not known yet
    moduleId = found;
  } else if (moduleId != 0xFFFF) {
    // A request by module id has no path lookup to mark its group for reception, so that is done
    // here.
    markMountGroup(c, moduleId);
  }
  // A prefetch request hands over the ids of the carousel's modules, up to the prefetch limit, in
  // addition to its own module. This happens before the module test below, so it is repeated on
  // later checks while that module is unknown.
  if (item.user == DSMCC_DOWNLOAD_USER_PREFETCH) {
    std::vector<uint16_t> ids;
    for (int i = 0; i < c->module_count && ids.size() < static_cast<size_t>(DSMCC_OC_PREFETCH_MAX); ++i)
      ids.push_back(c->modules[i]->module_id);
    if (!ids.empty()) DSMCCOCCtrl_addPrefetchModules(c, static_cast<int>(ids.size()), ids.data());
  }
  OCModule *m = moduleId != 0xFFFF ? DSMCCOCCtrl_findModule(c, moduleId) : nullptr;
  // The item stays requested until its module is known; nothing in it has been changed up to this
  // point.
  if (!m) return false;
  item.module = m;
  item.moduleId = moduleId;
  // The writer goes to the module before the item moves to checking, and only when the module is
  // part of a link. An item already checking doesn't pass here again unless it falls back to
  // requested.
  if (item.moduleWriter && linked(m)) m->link_writer = item.moduleWriter;
  item.status = DSMCC_DOWNLOAD_CHECKING;
  return true;
}

// A checking item: done once its module (and a link's following modules) are ready and its
// file is in the cache. true when it completed.
bool complete(DSMCCOCApp *app, DsmccDownloadItem &item) {
  DSMCCOCCtrl *c = app->controller;
  OCModule *m = item.module;
  // With no module left there is nothing to wait for: the item is closed without a callback and
  // the check deletes it.
  if (!m) {
    DVBC_LOG("%s[checkDownloadReady]module== NULL!\n", kTag);
    item.status = DSMCC_DOWNLOAD_FINISHED;
    return true;
  }
  // A module outside a link is judged alone; a linked one waits for the rest of its chain as well.
  const bool isReady = linked(m) ? linkReady(c, m) : ready(m);
  if (!isReady) return false;
  // The files are promised under their own paths: files stored under a placeholder before the
  // tree named them are moved there first.
  OCFile *object = nullptr;
  // The path is ignored here; the call serves to find the file object whose flags decide the next
  // step.
  if (item.name) storedPath(c, item, &object);
  if (!item.name || (object && (object->flags & OCFILE_GENERATED_PATH))) DSMCCOCData_createFullPaths(c->data);
  if (item.name) {
    // Looked up again because creating the full paths may have given the file a different one.
    const char *path = storedPath(c, item, &object);
    if (!DSMCC_fileExists(nullptr, path, 0)) {
      // Dropped from the cache while its module is ready: fetched again.
      if (object)
        DSMCCOCCtrl_resetFile(c->data, object, 1);
      else
        markGroupNotReady(c, m->module_id);
      // Going back to requested makes the next check locate the module afresh. The module pointer
      // is dropped with it, and the false result keeps this item from using up one of the pass's
      // completions.
      item.status = DSMCC_DOWNLOAD_REQUESTED;
      item.module = nullptr;
      return false;
    }
  }
  // The item's own positive id, passed as the status, tells the callback that the download
  // succeeded.
  DownloadNotify(app, &item, item.downloadId);
  return true;
}

// ---- Watched files' pool ----

std::mutex g_poolLock;
// A slot is free while its notify is null. Claiming, resetting and counting slots happen under
// g_poolLock.
DsmccMonitorFile g_pool[kMonitorPoolSize];
int g_poolInUse = 0;

// Stands in a new record until the caller sets its own notify, so that the slot already reads as
// taken when the lock is released.
int placeholderNotify(void *, int, const char *) { return 0; }

// Tells by address whether a record goes back to the pool or to the heap.
bool fromPool(const DsmccMonitorFile *r) { return r >= g_pool && r < g_pool + kMonitorPoolSize; }

void unwatchModule(DSMCCOCApp *app, const DsmccMonitorFile *record) {
  OCModule *m = record->module;
  if (!m) return;
  // Several watched files can lie in one module. As long as another record points to it, its flags
  // and its reception stay as they are.
  for (const DsmccMonitorFile *r = app->monitorFiles; r; r = r->next)
    if (r != record && r->module == m) return;
  DSMCCOCCtrl *c = app->controller;
  OCGroup *g = m->group;
  if (g) {
    // Without the receive-again flag, a reception still in progress is cancelled. With it, the
    // group goes on filtering and its time starts anew from now.
    if (!(m->flags & OC_MODULE_FLAG_RECEIVE_AGAIN)) {
      if (g->filter_status == OC_GROUP_WANTED || g->filter_status == OC_GROUP_FILTERING) OCGroup_cancel(c, g);
    } else {
      g->filter_status = OC_GROUP_FILTERING;
      g->time = static_cast<uint64_t>(now());
    }
  }
  m->flags &= ~(OC_MODULE_FLAG_MONITORED | OC_MODULE_FLAG_MONITOR_CHANGED);
}

}  // namespace

// ---- Downloads ----

extern "C" int dsmcc_download_start(const char *url, uintptr_t handle, int32_t user, int moduleIdIn,
                                    DsmccDownloadCallback callback) {
  // Returns the new item's positive id, or 0 when no item is made: for an auto-mount or
  // whole-carousel request, or a repeat of a waiting one. Refusals are -2 for an unknown carousel
  // or unusable URL, -3 for a full table, -4 during a search, and -6 when memory or a free slot is
  // lacking.
  DSMCCOCCtrl *c = carouselOf(url);
  if (!c || !c->app) {
    DVBC_LOG("%s[DownloadItem] No oc found for %s, request refused!!\n", kTag, url ? url : "(null)");
    return -2;
  }
  DSMCCOCApp *app = c->app;
  // The full table is tested first, so at that point repeats and whole-carousel requests are
  // refused too.
  if (app->numDownloads >= DSMCC_DOWNLOAD_ITEMS) return -3;
  // A channel search refuses requests, except the hidden search the SI engine runs to find the
  // stream of a waiting request: it hands the request over at that stream's tables, mid-search.
  const int searching = siProperty(c, kPropertySearching);
  if (searching && !(c->si_manager && DvbSiManager_getHiddenSearchFlag(c->si_manager))) {
    DVBC_LOG("%s[dsmcc_download_start]  System is searching...  flag_search=%d   request refused!!\n", kTag, searching);
    return -4;
  }
  // 0xFFFF stands for "no module given". Values that don't fit 16 bits become that as well: -1 and
  // 70000 both end up as 0xFFFF, while 0x12 stays.
  const uint16_t moduleId = moduleIdIn < 0 || moduleIdIn > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(moduleIdIn);
  std::string path, name;
  if (!splitUrl(url, path)) return -2;
  const bool directory = !path.empty() && path.back() == '/';
  if (!path.empty() && !directory && !fullPathOf(c, path, name)) {
    DVBC_LOG("%s[dsmcc_download_start] path of %.64s refused\n", kTag, url);
    return -2;
  }
  // A request needs something to go by: a file name, a directory path, a module id or a nonzero
  // user value.
  if (name.empty() && !directory && moduleId == 0xFFFF && user == 0) {
    DVBC_BREAKPOINT("%s[dsmcc_download_start] more info is needed !! addr: %s, moduleId:%d \n", kTag, url, moduleIdIn);
    return -2;
  }
  if (c->si_manager) judgeTune(c->si_manager, c->onid, c->tsid, c->sid, 0);
  // The check does not look for files until the directory tree is ready, so mounting is switched
  // on with the request.
  setFlagAutoMount(c, 1);
  // Bit 0 lets the tick run the download check; the check clears it once no items remain.
  app->downloadFlags |= 1u;
  if (c->manager) DSMCCManager_setProperty(c->manager, DSMCC_MANAGER_PROP_CURRENT_CAROUSEL, reinterpret_cast<uintptr_t>(c));
  // This request ends here: mounting was already switched on above, so no item and no callback are
  // involved.
  if (user == DSMCC_DOWNLOAD_USER_AUTOMOUNT) return 0;
  if (user == DSMCC_DOWNLOAD_USER_WHOLE) {
    DSMCCOCApp_downloadOC(app, 0);
    return 0;
  }
  // The table is allocated with the first request that needs an item, zeroed so that its slots
  // start unused. DSMCCOCApp_deleteDownloads frees it.
  if (!app->downloads) {
    app->downloads = static_cast<DsmccDownloadItem *>(DVBC_CALLOC(DSMCC_DOWNLOAD_ITEMS, sizeof(DsmccDownloadItem)));
    if (!app->downloads) return -6;
  }
  const int64_t t = now();
  for (DsmccDownloadItem &d : items(app)) {
    if (!d.used) continue;
    // Without a module id, a repeat must match in name, handle and callback, so two requesters of
    // one file get an item each. With one, it matches a nameless item of the same module.
    const bool same = moduleId == 0xFFFF ? d.name && !name.empty() && d.handle == handle && d.callback == callback &&
                                               name == d.name
                                         : d.moduleId == moduleId && !d.name;
    if (!same) continue;
    // A repeat restarts the waiting time and keeps the item's id and progress. An expiry set
    // through property 1 is replaced by the default, and a restart delay still pending ends.
    d.start = t;
    d.expiry = t + DSMCC_DOWNLOAD_DEFAULT_EXPIRY_MS;
    return 0;
  }
  for (DsmccDownloadItem &d : items(app)) {
    if (d.used) continue;
    char *copy = nullptr;
    // The name is copied before the slot is written, so a failed allocation leaves the slot free
    // and the counters unchanged.
    if (!name.empty() && !(copy = DVBC_STRDUP(name.c_str()))) return -6;
    d = DsmccDownloadItem{};
    d.callback = callback;
    d.handle = handle;
    d.user = user;
    d.moduleId = moduleId;
    d.start = t;
    d.expiry = t + DSMCC_DOWNLOAD_DEFAULT_EXPIRY_MS;
    d.downloadId = nextId(app);
    d.status = DSMCC_DOWNLOAD_REQUESTED;
    d.name = copy;
    d.used = 1;
    // DSMCCOCApp_sendMonitorMessage relies on this count to skip its work when no monitor items
    // exist; DownloadDelete lowers it again.
    if (user == DSMCC_DOWNLOAD_USER_MONITOR) ++app->numMonitorItems;
    ++app->numDownloads;
    return d.downloadId;
  }
  // Reached when the scan met no free slot although the count allowed one more; the dump shows
  // what occupies the table.
  dumpItems(app);
  return -6;
}

extern "C" int DSMCCOCApp_downloadSetProperty(DSMCCOCApp *app, int32_t downloadId, int name, uintptr_t value) {
  if (!app) return -1;
  DsmccDownloadItem *d = getDownloadItemById(app, downloadId);
  if (!d) return -2;
  DSMCCOCCtrl *c = app->controller;
  switch (name) {
    case 1:
      // The value is a signed time in milliseconds, counted from the item's start and not from
      // now: a start of 1000 with a value of 5000 expires after 6000.
      d->expiry = d->start + static_cast<int64_t>(static_cast<intptr_t>(value));
      break;
    case 2: {
      // The first element holds the number of ids after it, as in {2, 0x10, 0x11}. The list is
      // kept for the whole carousel and not for this one item.
      const auto *list = reinterpret_cast<const uint16_t *>(value);
      std::vector<uint16_t> ids;
      if (list) {
        const int count = list[0];
        bool anyLinked = false;
        // One linked id in the list is enough to bring in the carousel's linked modules, since a
        // link is complete only with its whole chain. They go in front of the listed ids, so a
        // linked id that was listed can occur twice.
        for (int i = 0; i < count; ++i) anyLinked = anyLinked || linked(DSMCCOCCtrl_findModule(c, list[1 + i]));
        if (anyLinked)
          for (int i = 0; i < c->module_count && ids.size() < static_cast<size_t>(kLinkModulesMax); ++i)
            if (linked(c->modules[i])) ids.push_back(c->modules[i]->module_id);
        ids.insert(ids.end(), list + 1, list + 1 + count);
      }
      uint16_t *copy = nullptr;
      // A null list or one with count 0 leaves a null copy, which makes the whole-carousel
      // download cover the module table again.
      if (!ids.empty()) {
        // The new list is allocated before the old one is freed, so a failure keeps the old list
        // in force.
        copy = static_cast<uint16_t *>(DVBC_CALLOC(ids.size(), sizeof(uint16_t)));
        if (!copy) return -2;
        std::copy(ids.begin(), ids.end(), copy);
      }
      DVBC_FREE(app->downloadList);
      app->downloadList = copy;
      app->downloadListNum = static_cast<int32_t>(ids.size());
      break;
    }
    case 3:
      // Takes effect when locate passes it to the module, so it has to be set while the item is
      // still requested.
      d->moduleWriter = reinterpret_cast<int (*)(void *, const uint8_t *, int)>(value);
      break;
    default:
      break;
  }
  return 0;
}

extern "C" int dsmcc_download_setProperty(const char *url, int32_t downloadId, int name, uintptr_t value) {
  DSMCCOCCtrl *c = carouselOf(url);
  if (!c || !c->app) return -1;
  return DSMCCOCApp_downloadSetProperty(c->app, downloadId, name, value);
}

extern "C" int DSMCCOCApp_downloadStop(DSMCCOCCtrl *c, int32_t downloadId) {
  if (!c || !c->app) return -3;
  DSMCCOCApp *app = c->app;
  DsmccDownloadItem *d = getDownloadItemById(app, downloadId);
  if (!d) return -1;
  // Both are taken now because DownloadDelete clears the slot. The callback isn't called for a
  // stopped download.
  uint16_t moduleId = d->moduleId;
  OCModule *m = d->module;
  // An item not yet located has no module, so the tree is asked which one holds its file.
  if (!m && d->name && c->data) {
    OCFile *file = nullptr;
    findModuleByName(c->data, below(rootOf(c), d->name), 0, 0, &moduleId, 0, &file);
    if (file) moduleId = file->moduleId;
  }
  const bool nothing = moduleId == 0xFFFF && !d->name;
  if (!m && moduleId != 0xFFFF) m = DSMCCOCCtrl_findModule(c, moduleId);
  const int index = indexOf(app, d);
  // With no module known there is no reception to end: the item is dropped and -4 says so.
  if (nothing || moduleId == 0xFFFF) {
    DownloadDelete(app, index);
    return -4;
  }
  // The item must be gone before releaseModule scans the table, or it would count as another user
  // of its own module and the group would not be cancelled.
  DownloadDelete(app, index);
  return releaseModule(app, nullptr, moduleId, m) == -5 ? -5 : 0;
}

extern "C" int DownloadNotify(DSMCCOCApp *app, DsmccDownloadItem *item, int status) {
  if (!app || !item) return 0;
  DSMCCOCCtrl *c = app->controller;
  // This only writes a log line when a successful file can't be found under either path; the
  // status passed on stays the same.
  if (item->name && ready(item->module) && !DSMCC_fileExists(nullptr, item->name, 0) && status == item->downloadId) {
    OCFile *object = nullptr;
    const char *path = storedPath(c, *item, &object);
    if (!DSMCC_fileExists(nullptr, path, 0)) DVBC_LOG("%s[DownloadNotify] file '%s' missing from the cache!\n", kTag, item->name);
  }
  // The item is finished even without a callback. Its slot stays in use until DownloadDelete,
  // which is left to the callers.
  item->status = DSMCC_DOWNLOAD_FINISHED;
  DsmccDownloadCallback callback = item->callback;
  if (!callback) return 0;
  // Handle and user are read once, so the repeated calls for a nameless item don't depend on the
  // item after the first callback has run.
  const uintptr_t handle = item->handle;
  const auto user = static_cast<uintptr_t>(static_cast<intptr_t>(item->user));
  // Going through uint32_t keeps a negative status at 32 bits: where uintptr_t has 64, -1 arrives
  // as 0xFFFFFFFF. The user value above is sign-extended instead.
  const auto code = static_cast<uintptr_t>(static_cast<uint32_t>(status));
  if (item->name) {
    callback(handle, user, reinterpret_cast<uintptr_t>(item->name), code);
    return 0;
  }
  std::vector<std::string> names;
  // The files are searched for in the tree of the first gateway. Without a gateway or a module id,
  // just the closing call below is made.
  if (c && c->data && c->data->numGateways > 0 && item->moduleId != 0xFFFF) {
    std::vector<const OCFile *> files;
    filesOfModule(c->data->gateways[0], item->moduleId, files, 0);
    // The names are copied before any callback runs, as a callback may cause changes in the tree.
    // A file without a full path is reported by its own name.
    for (const OCFile *f : files) names.emplace_back(f->fullPath ? f->fullPath : f->name ? std::string(f->name, f->nameLength) : "null");
  }
  for (const std::string &n : names) callback(handle, user, reinterpret_cast<uintptr_t>(n.c_str()), code);
  // A null name ends the series: a module with two files produces three calls, and one without
  // files just this one.
  callback(handle, user, 0, code);
  return 0;
}

extern "C" int DownloadDelete(DSMCCOCApp *app, int index) {
  if (!app || index < 0 || index >= DSMCC_DOWNLOAD_ITEMS) return -1;
  // Deleting from a table that doesn't exist, or deleting an unused slot, succeeds without effect,
  // so the counters can't be lowered twice for one item.
  if (!app->downloads) return 0;
  DsmccDownloadItem &d = app->downloads[index];
  if (!d.used) return 0;
  DVBC_FREE(d.name);
  // The user value is needed here, so this comes before the slot is cleared.
  if (d.user == DSMCC_DOWNLOAD_USER_MONITOR && app->numMonitorItems > 0) --app->numMonitorItems;
  d = DsmccDownloadItem{};
  // A cleared slot would read as module 0, which is a possible id; 0xFFFF marks it as having none.
  d.moduleId = 0xFFFF;
  if (app->numDownloads > 0) --app->numDownloads;
  return 0;
}

extern "C" DsmccDownloadItem *getDownloadItemByModuleId(DSMCCOCApp *app, uint16_t moduleId) {
  if (!app) return nullptr;
  for (DsmccDownloadItem &d : items(app))
    if (d.used && d.moduleId == moduleId) return &d;
  DVBC_LOG("%s[getDownloadItemByModuleId] no item of module 0x%x\n", kTag, moduleId);
  return nullptr;
}

extern "C" DsmccDownloadItem *getDownloadItemById(DSMCCOCApp *app, int32_t downloadId) {
  // Rejects 0 and negative values, which dsmcc_download_start returns for requests that made no
  // new item.
  if (!app || downloadId <= 0) return nullptr;
  for (DsmccDownloadItem &d : items(app))
    if (d.used && d.downloadId == downloadId) return &d;
  return nullptr;
}

extern "C" int checkDownloadModuleReady(DSMCCOCApp *app, uint16_t moduleId) {
  if (!app || !app->controller) return 0;
  OCModule *m = DSMCCOCCtrl_findModule(app->controller, moduleId);
  if (!m) return 0;
  // Moves nameless requests for this module straight to checking, outside the per-pass limit.
  // Named ones still go through locate, which finds their file first.
  for (DsmccDownloadItem &d : items(app))
    if (d.used && d.status == DSMCC_DOWNLOAD_REQUESTED && !d.name && d.moduleId == moduleId) {
      d.module = m;
      d.status = DSMCC_DOWNLOAD_CHECKING;
    }
  return 0;
}

extern "C" int DSMCCOCApp_checkDownloadReady(DSMCCOCApp *app) {
  if (!app || !app->controller) return 0;
  DSMCCOCCtrl *c = app->controller;
  int moved = 0, completed = 0;
  bool finished = false;
  const int64_t t = now();
  for (DsmccDownloadItem &d : items(app)) {
    if (!d.used) continue;
    // Tested before the tree's readiness, so a request can expire on a carousel whose directories
    // don't arrive. Monitor items don't expire, and at exactly the expiry time an item is still
    // valid.
    if (d.status != DSMCC_DOWNLOAD_FINISHED && d.user != DSMCC_DOWNLOAD_USER_MONITOR && t > d.expiry) {
      DownloadNotify(app, &d, DSMCC_DOWNLOAD_EXPIRED);
      finished = true;
      continue;
    }
    if (!DSMCCOCData_isPathReady(c->data)) {
      // Asked for again on each pass while the tree is incomplete; the item waits unchanged.
      setFlagAutoMount(c, 1);
      continue;
    }
    if (d.user == DSMCC_DOWNLOAD_USER_MONITOR) continue;
    switch (d.status) {
      case DSMCC_DOWNLOAD_REQUESTED:
        // A start in the future comes from a reset, which holds the item back for a while before
        // its file is looked up again.
        if (moved >= kPerPass || d.start > t) break;
        if (locate(app, d)) ++moved;
        break;
      case DSMCC_DOWNLOAD_CHECKING:
        if (completed >= kPerPass) break;
        if (complete(app, d)) ++completed;
        break;
      case DSMCC_DOWNLOAD_FINISHED:
        break;
      default:
        DVBC_LOG("%s[checkDownloadReady] item %d in status %d!\n", kTag, indexOf(app, &d), d.status);
        break;
    }
    // Also picks up items finished outside this loop, such as those told that their file was not
    // saved.
    finished = finished || d.status == DSMCC_DOWNLOAD_FINISHED;
  }
  if (finished) {
    for (int i = 0; app->downloads && i < DSMCC_DOWNLOAD_ITEMS; ++i) {
      DsmccDownloadItem &d = app->downloads[i];
      if (!d.used || d.status != DSMCC_DOWNLOAD_FINISHED) continue;
      // The module is read before the slot is cleared. endLink comes after the deletion and acts
      // only on a link that is still incomplete.
      OCModule *m = d.module;
      DownloadDelete(app, i);
      endLink(c, m);
    }
  }
  if (app->numDownloads == 0) {
    // Stops the tick from calling this check until the next request sets the bit again. Monitor
    // items are counted in numDownloads, so they keep it set.
    app->downloadFlags &= ~1u;
    DVBC_LOG("All download request has been finished!\n");
  }
  return 0;
}

extern "C" void DSMCCOCApp_resetDownloads(DSMCCOCApp *app, int kind) {
  if (!app) return;
  (void)kind;  // every reset drops the modules the items point to
  const int64_t t = now();
  for (int i = 0; app->downloads && i < DSMCC_DOWNLOAD_ITEMS; ++i) {
    DsmccDownloadItem &d = app->downloads[i];
    if (!d.used) continue;
    // A named download survives the reset with its id, handle and callback, because its path can
    // be looked up in the new tree. A module id can't be relied on after that, so nameless items
    // are ended, and monitor items with them.
    if (d.name && *d.name && d.user != DSMCC_DOWNLOAD_USER_MONITOR) {
      // Delays the new lookup; the expiry is left as it was, so the delay uses up part of the
      // item's remaining time.
      d.start = t + DSMCC_DOWNLOAD_RESTART_DELAY_MS;
      d.moduleId = 0xFFFF;
      d.module = nullptr;
      d.status = DSMCC_DOWNLOAD_REQUESTED;
      continue;
    }
    d.module = nullptr;  // gone with the reset
    DownloadNotify(app, &d, DSMCC_DOWNLOAD_CHANGED);
    DownloadDelete(app, i);
  }
  if (app->numDownloads == 0) app->downloadFlags &= ~1u;
  // Watched files are dropped on a reset as well, without a call to their notify; whoever needs
  // them has to register again.
  DSMCCOCApp_freeMonitorFiles(app);
}

extern "C" void DSMCCOCApp_deleteDownloads(DSMCCOCApp *app) {
  if (!app) return;
  for (int i = 0; app->downloads && i < DSMCC_DOWNLOAD_ITEMS; ++i) {
    DsmccDownloadItem &d = app->downloads[i];
    if (!d.used) continue;
    // DownloadNotify reads the module's flags, so the pointer is cleared first in case the module
    // is already gone.
    d.module = nullptr;
    DownloadNotify(app, &d, DSMCC_DOWNLOAD_EXPIRED);
    DownloadDelete(app, i);
  }
  app->downloadFlags = 0;
  // Freed after the loop has told and emptied the used slots, as the names inside are released by
  // DownloadDelete.
  DVBC_FREE(app->downloads);
  app->downloads = nullptr;
  DVBC_FREE(app->downloadList);
  app->downloadList = nullptr;
  app->downloadListNum = 0;
  DSMCCOCApp_freeMonitorFiles(app);
}

extern "C" int DSMCCOCApp_notifyFileNotSaved(DSMCCOCApp *app, const char *path, int module) {
  if (!app) return -1;
  for (DsmccDownloadItem &d : items(app)) {
    if (!d.used || d.status == DSMCC_DOWNLOAD_FINISHED) continue;
    // A named item is matched by its exact path and a nameless one by its module id, so a named
    // item isn't affected by the module number alone.
    const bool mine = d.name ? path && std::strcmp(d.name, path) == 0 : d.moduleId == module;
    // This finishes the item but leaves it in the table; the next check that reaches it deletes
    // it.
    if (mine) DownloadNotify(app, &d, DSMCC_DOWNLOAD_NOT_SAVED);
  }
  dsmcc_watchNotSaved(app, path, module);
  return 0;
}

extern "C" int DSMCCOCApp_sendMonitorMessage(DSMCCOCApp *app, int code, const char *text) {
  if (!app) return 0;
  dsmcc_watchMonitorMessage(app, code, text);
  if (app->numMonitorItems <= 0) return 0;
  // The message and the text it points to live on this stack frame, so a callback must copy
  // whatever it wants to keep.
  DsmccMonitorMessage message{};
  std::string copy;
  switch (code) {
    case DSMCC_MONITOR_ROOT_READY:
      // The root's listing of object type 3, which holds no entries.
      message = {code, 0, nullptr};
      break;
    case DSMCC_MONITOR_TEXT:
      message = {code, 0, nullptr};
      break;
    case DSMCC_MONITOR_FILE_CHANGED:
      // Held outside the switch so that the pointer in the message stays valid during the
      // callbacks. The size leaves out the terminator: "a/b" is sent with 3, and a null text with
      // 0.
      copy = text ? text : "";
      message = {code, static_cast<int32_t>(copy.size()), copy.data()};
      break;
    default:
      // An unknown code sends an empty message with code 0, while the callback's last argument
      // still carries the code as it was given.
      message = {0, 0, nullptr};
      break;
  }
  for (DsmccDownloadItem &d : items(app))
    if (d.used && d.user == DSMCC_DOWNLOAD_USER_MONITOR && d.callback)
      d.callback(d.handle, static_cast<uintptr_t>(static_cast<intptr_t>(DSMCC_DOWNLOAD_USER_MONITOR)),
                 reinterpret_cast<uintptr_t>(&message), static_cast<uintptr_t>(static_cast<uint32_t>(code)));
  return 0;
}

// ---- The whole carousel ----

extern "C" int DSMCCOCApp_downloadOC(DSMCCOCApp *app, uintptr_t) {
  if (!app || !app->controller) return -1;
  DSMCCOCCtrl *c = app->controller;
  // No items are made for the whole carousel. The flags set here let the tick drive
  // checkOCModuleSaved, and clearing the all-saved flag lets a finished carousel be gone through
  // again.
  setFlagAutoMount(c, 1);
  app->ocFlags |= DSMCC_OC_APP_DOWNLOADING;
  app->ocFlags &= ~DSMCC_OC_APP_ALL_SAVED;
  DSMCCManager_notify(c->manager, kMessageDownloadStart, c->sid);
  return 0;
}

namespace {
// The modules the whole-carousel download covers: the download list's known ones, or the table.
std::vector<OCModule *> coveredModules(DSMCCOCApp *app) {
  DSMCCOCCtrl *c = app->controller;
  std::vector<OCModule *> out;
  // Listed ids that the carousel doesn't know are left out, so the result can be shorter than the
  // list or even empty.
  if (app->downloadList) {
    for (int i = 0; i < app->downloadListNum; ++i)
      if (OCModule *m = DSMCCOCCtrl_findModule(c, app->downloadList[i])) out.push_back(m);
  } else {
    for (int i = 0; i < c->module_count; ++i) out.push_back(c->modules[i]);
  }
  return out;
}
bool saved(const OCModule *m) { return (m->flags & OC_MODULE_FLAG_SAVED) != 0; }
}  // namespace

extern "C" int DSMCCOCApp_unSavedModules(DSMCCOCApp *app, uint16_t *out, int capacity) {
  // The output starts with the count, followed by the ids, so it needs room for capacity + 1
  // elements. Unsaved modules 0x10 and 0x12 give {2, 0x10, 0x12} and a result of 2.
  if (!app || !app->controller || !out || !DSMCCOCData_isPathReady(app->controller->data)) return -1;
  int count = 0;
  for (OCModule *m : coveredModules(app)) {
    if (saved(m)) continue;
    // When the ids don't fit, the call fails before the count is written, so the contents of `out`
    // must not be used after -1.
    if (count >= capacity) {
      DVBC_LOG("%s[DSMCCOCApp_unSavedModules] more unsaved modules than %d!\n", kTag, capacity);
      return -1;
    }
    out[1 + count++] = m->module_id;
  }
  out[0] = static_cast<uint16_t>(count);
  return count;
}

extern "C" int checkOCModuleSaved(DSMCCOCApp *app) {
  if (!app || !app->controller) return 0;
  DSMCCOCCtrl *c = app->controller;
  const int64_t t = now();
  // Does nothing once the carousel is reported as saved, and otherwise runs at most once per
  // interval.
  if ((app->ocFlags & DSMCC_OC_APP_ALL_SAVED) || t - app->lastSavedCheck < kSavedCheckMs) return 0;
  const int room = kDdbFilterRoom - siProperty(c, kPropertyDdbFilters);
  // With no filter to spare it leaves without noting the time, so the next tick tries again
  // instead of waiting out the interval.
  if (room <= 0) return 0;
  const std::vector<OCModule *> covered = coveredModules(app);
  std::vector<uint16_t> candidates;
  for (OCModule *m : covered) {
    if (static_cast<int>(candidates.size()) > room) break;
    // Without a download list a ready module is not asked for again. With a list, a module that is
    // ready but not yet saved remains a candidate.
    if (!app->downloadList && ready(m)) continue;
    OCGroup *g = findGroupByModuleId(c, m->module_id, 0);
    // A module whose group is unknown or already being received is passed over now and looked at
    // again on a later check.
    if (!g || g->filter_status == OC_GROUP_FILTERING || saved(m)) continue;
    candidates.push_back(m->module_id);
  }
  if (!candidates.empty()) {
    // With a mask set, the id is reduced to its group part first: id 0x0123 under mask 0xFFF0
    // becomes 0x0120. The first refusal ends the round, and the rest get their turn at a later
    // check.
    for (uint16_t id : candidates)
      if (markMountGroup(c, c->module_id_mask ? static_cast<uint16_t>(id & c->module_id_mask) : id) < 0) break;
  } else if (std::all_of(covered.begin(), covered.end(), saved) && !covered.empty()) {
    DSMCCOCData_createFullPaths(c->data);  // every file under its own path
    DVBC_LOG("%s[checkOCModuleSaved] OC(0x%x.0x%x.0x%x.0x%x) All modules(%d) has been saved in disk !! \n", kTag, c->onid,
             c->tsid, c->sid, c->component_tag, static_cast<int>(covered.size()));
    // The message carries the address of this local array, so the four ids can be read only while
    // the notify call runs.
    uint16_t ids[4] = {c->onid, c->tsid, c->sid, c->component_tag};
    DSMCCManager_notify(c->manager, DVB_MESSAGE_OC_ALL_SAVED, reinterpret_cast<uintptr_t>(ids));
    // Set after the notification, so the carousel is reported once and later checks return early
    // until a new download or reset clears the flag.
    app->ocFlags |= DSMCC_OC_APP_ALL_SAVED;
    app->ocFlags &= ~DSMCC_OC_APP_DOWNLOADING;
  }
  app->lastSavedCheck = t;
  return 0;
}

// ---- Watched files ----

extern "C" DsmccMonitorFile *MonitorFile_alloc(void) {
  {
    std::lock_guard<std::mutex> g(g_poolLock);
    // Searching for and claiming the slot happen under one lock, so two callers can't get the same
    // record.
    for (DsmccMonitorFile &r : g_pool)
      if (!r.notify) {
        r = DsmccMonitorFile{};
        r.notify = placeholderNotify;
        ++g_poolInUse;
        return &r;
      }
  }
  // The pool is full, so the record comes from the heap, zeroed like a pool slot. Null is returned
  // if that fails too.
  auto *r = static_cast<DsmccMonitorFile *>(DVBC_CALLOC(1, sizeof(DsmccMonitorFile)));
  if (r) r->notify = placeholderNotify;
  return r;
}

extern "C" void MonitorFile_free(DsmccMonitorFile *r) {
  if (!r) return;
  // The record owns its path, wherever the record itself came from. It must already be out of the
  // application's list, as nothing here unlinks it.
  DVBC_FREE(r->path);
  if (fromPool(r)) {
    std::lock_guard<std::mutex> g(g_poolLock);
    *r = DsmccMonitorFile{};
    // The reset above cleared notify, which is what makes the slot free for MonitorFile_alloc
    // again.
    --g_poolInUse;
    return;
  }
  DVBC_FREE(r);
}

extern "C" int dsmcc_monitorPoolInUse(void) {
  // Records taken from the heap are not part of this count.
  std::lock_guard<std::mutex> g(g_poolLock);
  return g_poolInUse;
}

extern "C" void DSMCCOCApp_freeMonitorFiles(DSMCCOCApp *app) {
  if (!app) return;
  for (DsmccMonitorFile *r = app->monitorFiles; r;) {
    // The next pointer is read first because the record is gone after MonitorFile_free.
    DsmccMonitorFile *next = r->next;
    // Just the watch flags are cleared; unlike unwatchModule, this doesn't cancel the group's
    // reception.
    if (r->module) r->module->flags &= ~(OC_MODULE_FLAG_MONITORED | OC_MODULE_FLAG_MONITOR_CHANGED);
    MonitorFile_free(r);
    r = next;
  }
  app->monitorFiles = nullptr;
}

extern "C" int DSMCCOCApp_doMonitorFile(DSMCCOCApp *app, DsmccMonitorFile *record) {
  // Returns 0 once the record is attached to its module, -1 while the tree isn't ready, -2 when
  // the path is missing, absent or can't be resolved yet, and -3 when the module isn't known.
  if (!app || !app->controller || !record || !record->path) return -2;
  DSMCCOCCtrl *c = app->controller;
  if (!DSMCCOCData_isPathReady(c->data)) return -1;
  uint16_t moduleId = 0xFFFF;
  OCFile *file = nullptr;
  const int r = findModuleByName(c->data, below(rootOf(c), record->path), 1, 0, &moduleId, 0, &file);
  if (r == -3 || r == -4) {
    DVBC_LOG("%s[DSMCCOCApp_doMonitorFile] No file found for :%s\n", kTag, record->path);
    return -2;
  }
  if (r < 0) {
    DVBC_LOG("%s[DSMCCOCApp_doMonitorFile] Path not ready for :%s\n", kTag, record->path);
    return -2;
  }
  OCModule *m = DSMCCOCCtrl_findModule(c, moduleId);
  if (!m) return -3;
  // This pointer ties the record to the module's notifications, and while it is null the tick
  // keeps trying to attach it.
  record->module = m;
  // The first record of a module marks its group for reception; later ones on the same module are
  // just attached.
  if (!(m->flags & OC_MODULE_FLAG_MONITORED)) {
    m->flags |= OC_MODULE_FLAG_MONITORED;
    markMountGroup(c, moduleId);
    DVBC_LOG("%s[DSMCCOCApp_doMonitorFile] mount module(0x%x) to monitor\n", kTag, moduleId);
  }
  return 0;
}

extern "C" int dsmcc_register_monitor_file(void *handle, const char *url, DsmccMonitorFileNotify notify) {
  if (!url || !notify) return -1;
  DSMCCOCCtrl *c = carouselOf(url);
  if (!c || !c->app) return -2;
  std::string path, full;
  if (!splitUrl(url, path) || path.empty() || !fullPathOf(c, path, full)) return -3;
  DSMCCOCApp *app = c->app;
  // Paths are compared from their eleventh character on, so two that differ only in the first ten
  // count as the same file and give -7. A path shorter than ten characters isn't compared.
  for (const DsmccMonitorFile *r = app->monitorFiles; r; r = r->next)
    if (r->path && std::strlen(r->path) >= 10 && full.size() >= 10 && std::strcmp(r->path + 10, full.c_str() + 10) == 0)
      return -7;
  DsmccMonitorFile *record = MonitorFile_alloc();
  if (!record) return -4;
  record->path = DVBC_STRDUP(full.c_str());
  if (!record->path) {
    // The record isn't in the list yet, so freeing it is enough to undo the registration.
    MonitorFile_free(record);
    return -5;
  }
  record->handle = handle;
  record->notify = notify;
  // A file the carousel does not hold is refused; one whose directories are still coming is
  // attached once they are there (the tick tries again).
  const int attached = DSMCCOCApp_doMonitorFile(app, record);
  // -2 covers both a missing file and a path that can't be resolved yet, so the lookup is repeated
  // to tell them apart. Only -3 and -4 refuse the registration; in the other cases the record is
  // kept for the tick.
  if (attached == -2 && DSMCCOCData_isPathReady(c->data)) {
    uint16_t id = 0xFFFF;
    OCFile *file = nullptr;
    const int r = findModuleByName(c->data, below(rootOf(c), record->path), 0, 0, &id, 0, &file);
    if (r == -3 || r == -4) {
      MonitorFile_free(record);
      return -6;
    }
  }
  // Added at the end, so notifications go out in the order of registration.
  DsmccMonitorFile **tail = &app->monitorFiles;
  while (*tail) tail = &(*tail)->next;
  *tail = record;
  return 0;
}

extern "C" int dsmcc_unregister_monitor_file(void *, const char *url) {
  if (!url) return -1;
  DSMCCOCCtrl *c = carouselOf(url);
  if (!c || !c->app) return -2;
  std::string path, full;
  if (!splitUrl(url, path) || path.empty() || !fullPathOf(c, path, full)) return -3;
  DSMCCOCApp *app = c->app;
  // Walking by the address of the link lets the first record be taken out in the same way as a
  // later one.
  for (DsmccMonitorFile **at = &app->monitorFiles; *at; at = &(*at)->next) {
    DsmccMonitorFile *r = *at;
    if (!r->path || std::strcmp(r->path, full.c_str()) != 0) continue;
    // Comes before the record is freed, since it reads the record's module and compares it with
    // those of the other records.
    unwatchModule(app, r);
    *at = r->next;
    MonitorFile_free(r);
    return 0;
  }
  return -3;
}

extern "C" int DSMCCOCCtrl_monitorFileNotify(DSMCCOCApp *app, OCModule *module) {
  if (!app || !module) return 0;
  // A notify may unregister its own record: the records to tell are taken first.
  std::vector<std::pair<void *, std::string>> told;
  std::vector<DsmccMonitorFileNotify> notifies;
  for (const DsmccMonitorFile *r = app->monitorFiles; r; r = r->next)
    if (r->module == module && r->notify) {
      // Copies the path as well, as the record that owns it may be freed by one of the calls
      // below.
      told.emplace_back(r->handle, r->path);
      notifies.push_back(r->notify);
    }
  for (size_t i = 0; i < told.size(); ++i) notifies[i](told[i].first, 0, told[i].second.c_str());
  return 0;
}

extern "C" int DSMCCOCApp_hasMonitorFiles(DSMCCOCApp *app) { return app && app->monitorFiles ? 1 : 0; }

// The tick's share: the downloads checked, the whole-carousel download driven, and watched
// files whose directories were still coming attached.
extern "C" void DSMCCOCApp_tick(DSMCCOCApp *app) {
  if (!app || !app->controller) return;
  // Skipped while no download was requested, so an idle carousel doesn't pay for the table scan.
  if (app->downloadFlags & 1u) DSMCCOCApp_checkDownloadReady(app);
  if ((app->ocFlags & DSMCC_OC_APP_DOWNLOADING) && DSMCCOCData_isPathReady(app->controller->data))
    checkOCModuleSaved(app);
  // Tested once more after the steps above, then records without a module are tried again. The
  // result is ignored, because a record that fails stays unattached and comes up on the next tick.
  if (DSMCCOCData_isPathReady(app->controller->data))
    for (DsmccMonitorFile *r = app->monitorFiles; r; r = r->next)
      if (!r->module) DSMCCOCApp_doMonitorFile(app, r);
}
