// The searches below a folder: two slots per folder object, each holding one file finder of the
// file manager, whose batches of results are announced to the pages with events 6104 and 6105.
//
// Threads: the members run on the middleware thread; the finder calls back on "DEVT". The
// finder task copies (callback, user data) out of its lock and calls them afterwards, so a
// callback can still arrive after its finder was destroyed, and after the engine collected the
// folder object. The user data is therefore never the record's address: it is a key into the
// registry of running searches below, looked up under the registry's lock; releasing a slot
// (and the finalizer) drops the key first, and a callback whose key is gone only logs. The
// registry's lock is taken for its map and the slot's state byte only; no call goes out under it.
#include "devicemgr/devicemgr_internal.h"

#include "file_finder.h"
#include "js_tables.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

using namespace devmgr;

namespace {

constexpr size_t kKeywordSize = 256, kChoiceSize = 16;

struct RunningSearch {
  FolderPrivate *folder;
  int slot;
  int finderId;
};

std::mutex g_lock;
std::map<uintptr_t, RunningSearch> g_running;  // by key
uintptr_t g_nextKey = 1;

uintptr_t addRunning(FolderPrivate *folder, int slot, int finderId) {
  std::lock_guard<std::mutex> guard(g_lock);
  const uintptr_t key = g_nextKey++;
  g_running[key] = RunningSearch{folder, slot, finderId};
  return key;
}

void dropRunning(FolderPrivate *folder, int slot) {
  std::lock_guard<std::mutex> guard(g_lock);
  for (auto it = g_running.begin(); it != g_running.end();)
    it = it->second.folder == folder && (slot < 0 || it->second.slot == slot) ? g_running.erase(it) : std::next(it);
}

void finderCallback(uintptr_t key, int kind, int finderId) { JSDevMgrFolderObject_finder_callBack(key, kind, finderId); }

JSValueRef number(JSContextRef ctx, double value) { return jscore_value_make_number(ctx, value); }
JSValueRef boolean(JSContextRef ctx, bool value) { return jscore_value_make_boolean(ctx, value); }

int slotOf(const FolderPrivate *folder, int id) {
  if (id == 0) return -1;
  for (int i = 0; i < 2; ++i)
    if (folder->search[i].finderId == id) return i;
  return -1;
}

bool sameSearch(const FolderSearchSlot &slot, const std::string &keyword, uint8_t depth, uint8_t mode, uint8_t scope) {
  if (slot.depth != depth || slot.mode != mode || slot.scope != scope) return false;
  char stored[kChoiceSize + 1] = {}, asked[kChoiceSize + 1] = {};
  std::memcpy(stored, slot.keyword, kChoiceSize);
  std::strncpy(asked, keyword.c_str(), kChoiceSize);
  return strncasecmp(stored, asked, kChoiceSize) == 0;
}

void clearSlot(FolderSearchSlot &slot) {
  slot.finderId = 0;
  slot.state.store(0);
  slot.depth = slot.mode = slot.scope = 0;
  std::memset(slot.keyword, 0, sizeof slot.keyword);
  slot.finderGone = false;
}

}  // namespace

extern "C" void JSDevMgrFolderObject_finder_callBack(uintptr_t key, int kind, int finderId) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    const auto it = g_running.find(key);
    if (it == g_running.end()) {
      DEVMGR_LOG("JSDevMgrFolderObject_finder_callBack(), finder %d of a search that was released (%d)\n", finderId, kind);
      return;
    }
    if (kind == FINDER_EVENT_FINISHED) {
      FolderSearchSlot &slot = it->second.folder->search[it->second.slot];
      if (slot.finderId == finderId) slot.state.store(2);
    }
  }
  if (kind == FINDER_EVENT_BATCH) {
    DevMgr_postEvent(FSOPS_EVENT_SEARCH_BATCH, finderId);
  } else if (kind == FINDER_EVENT_FINISHED) {
    DEVMGR_LOG("JSDevMgrFolderObject_finder_callBack(), UVO_FILE_SEARCH_END\n");
    DevMgr_postEvent(FSOPS_EVENT_SEARCH_END, finderId);
  }
}

namespace devmgr {

int FolderSearch_find(const FolderPrivate *folder, int id) { return folder && slotOf(folder, id) >= 0 ? 0 : -1; }

void FolderSearch_release(FolderPrivate *folder, int id) {
  const int slot = folder ? slotOf(folder, id) : -1;
  if (slot < 0) return;
  dropRunning(folder, slot);  // before the finder goes: a late callback then only logs
  if (!folder->search[slot].finderGone) FileManager_destroy_finder(folder->search[slot].finderId);
  clearSlot(folder->search[slot]);
}

void FolderSearch_releaseAll(FolderPrivate *folder) {
  dropRunning(folder, -1);
  for (FolderSearchSlot &slot : folder->search)
    if (slot.finderId) {
      if (!slot.finderGone) FileManager_destroy_finder(slot.finderId);
      clearSlot(slot);
    }
}

// The finder id of a new search, or 0 (the same search running, both slots running, no finder).
int FolderSearch_start(FolderPrivate *folder, const std::string &keyword, int depth, int mode, int scope) {
  const auto d = static_cast<uint8_t>(depth), m = static_cast<uint8_t>(mode), s = static_cast<uint8_t>(scope);
  int free = -1, ended = -1;
  for (int i = 0; i < 2; ++i) {
    const FolderSearchSlot &slot = folder->search[i];
    const uint8_t state = slot.state.load();
    if (state == 1 && sameSearch(slot, keyword, d, m, s)) return 0;
    if (state == 0 && free < 0) free = i;
    if (state == 2 && ended < 0) ended = i;
  }
  int at = free;
  if (at < 0 && ended >= 0) {
    FolderSearch_release(folder, folder->search[ended].finderId);
    at = ended;
  }
  if (at < 0) return 0;
  const int id = FileManager_create_finder(folder->path);
  if (id == 0) return 0;
  FolderSearchSlot &slot = folder->search[at];
  slot.finderId = id;
  std::strncpy(slot.keyword, keyword.c_str(), sizeof slot.keyword);
  slot.depth = d;
  slot.mode = m;
  slot.scope = s;
  slot.state.store(1);
  FindParams params{};
  std::snprintf(params.searchText, sizeof params.searchText, "%s", keyword.c_str());
  params.maxDepth = depth;
  params.findMode = mode;
  params.findScope = scope;
  params.userData = addRunning(folder, at, id);
  params.callback = finderCallback;
  if (FileManager_finder_doFind(id, &params) != 0) {
    FolderSearch_release(folder, id);
    return 0;
  }
  return id;
}

}  // namespace devmgr

#define SEARCH_CALL(name)                                                                                  \
  JSValueRef Folder_call_##name(JSContextRef ctx, JSObjectRef, JSObjectRef object, size_t argc,            \
                                const JSValueRef argv[], [[maybe_unused]] JSValueRef *exception)

SEARCH_CALL(search) {
  DEVMGR_LOG("JSDevMgrFolderObject.get [Folder.search()] argc:%d\n", static_cast<int>(argc));
  FolderPrivate *folder = folderOf(ctx, object);
  std::string keyword, mode, scope;
  if (!folder || argc != 4 || !gbkArg(ctx, argv[0], kKeywordSize, keyword) || !gbkArg(ctx, argv[1], kChoiceSize, mode) ||
      !gbkArg(ctx, argv[2], kChoiceSize, scope) || !isNumber(ctx, argv[3]))
    return number(ctx, 0);
  const int modeCode = mode.rfind("bopomofo", 0) == 0 ? FINDER_MODE_INITIALS
                       : mode.rfind("suffix", 0) == 0 ? FINDER_MODE_EXTENSION
                                                      : FINDER_MODE_NAME;
  const int scopeCode = strcasecmp(scope.c_str(), "folders") == 0 ? FINDER_SCOPE_FOLDERS
                        : strcasecmp(scope.c_str(), "all") == 0   ? FINDER_SCOPE_BOTH
                                                                  : FINDER_SCOPE_FILES;
  return number(ctx, FolderSearch_start(folder, keyword, intOf(ctx, argv[3]), modeCode, scopeCode));
}

namespace {

// The one number argument of the search members that names a finder of this folder, or 0.
int searchId(JSContextRef ctx, JSObjectRef object, size_t argc, const JSValueRef argv[], FolderPrivate **folder) {
  *folder = folderOf(ctx, object);
  if (!*folder || argc < 1 || !isNumber(ctx, argv[0])) return 0;
  const int id = intOf(ctx, argv[0]);
  return FolderSearch_find(*folder, id) == 0 ? id : 0;
}

}  // namespace

SEARCH_CALL(getSearchedResultID) {
  FolderPrivate *folder = nullptr;
  const int id = argc == 1 ? searchId(ctx, object, argc, argv, &folder) : 0;
  return number(ctx, id ? FileManager_finder_nextSubResult(id) : 0);
}

SEARCH_CALL(stopSearch) {
  FolderPrivate *folder = nullptr;
  const int id = argc == 1 ? searchId(ctx, object, argc, argv, &folder) : 0;
  if (!id) return boolean(ctx, false);
  const int slot = slotOf(folder, id);
  dropRunning(folder, slot);
  FileManager_finder_release(id);
  folder->search[slot].finderGone = true;
  folder->search[slot].state.store(2);
  return boolean(ctx, true);
}

SEARCH_CALL(clearSearch) {
  FolderPrivate *folder = nullptr;
  const int id = argc == 1 ? searchId(ctx, object, argc, argv, &folder) : 0;
  if (!id) return boolean(ctx, false);
  FolderSearch_release(folder, id);
  return boolean(ctx, true);
}

namespace {

// The finder id and batch number of getSearchedFiles/getSearchedFolders, or false.
bool batchOf(JSContextRef ctx, JSObjectRef object, size_t argc, const JSValueRef argv[], FolderPrivate **folder, int *id,
             int *batch) {
  *id = argc == 2 && isNumber(ctx, argv[1]) ? searchId(ctx, object, argc, argv, folder) : 0;
  *batch = *id ? intOf(ctx, argv[1]) : 0;
  return *id && *batch;
}

}  // namespace

SEARCH_CALL(getSearchedFiles) {
  FolderPrivate *folder = nullptr;
  int id = 0, batch = 0;
  if (!batchOf(ctx, object, argc, argv, &folder, &id, &batch)) return jscore_value_make_undefined(ctx);
  void *drive = folder->letter > 0 ? DevMgr_getDriveByLetter(folder->letter) : nullptr;
  JSObjectRef list = vji_fileObjectes_new(ctx, drive, folder->path, nullptr, id, batch);
  return list ? list : jscore_value_make_undefined(ctx);
}

SEARCH_CALL(getSearchedFolders) {
  FolderPrivate *folder = nullptr;
  int id = 0, batch = 0;
  if (!batchOf(ctx, object, argc, argv, &folder, &id, &batch)) return jscore_value_make_undefined(ctx);
  void *drive = folder->letter > 0 ? DevMgr_getDriveByLetter(folder->letter) : nullptr;
  JSObjectRef list = vji_folders_new(ctx, drive, folder->path, id, batch);
  return list ? list : jscore_value_make_undefined(ctx);
}
