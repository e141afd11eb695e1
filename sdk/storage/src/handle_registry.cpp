// The handle registry: objects on a drive register with its letter and are called back and
// dropped when the drive goes. One lock; callbacks run after it is released.
#include "device_manager.h"
#include "storage_log.h"

#include <cctype>
#include <mutex>
#include <new>
#include <vector>

struct StorageHandleItem {
  int letter = 0;
  void *handle = nullptr;
  StorageHandleCallback callback = nullptr;
  int registerId = 0;  // 0: free
};

struct StorageHandleCtl {
  std::mutex lock;
  std::vector<StorageHandleItem> entries = std::vector<StorageHandleItem>(8);
  int nextId = 1;
};

namespace {
int upper(int letter) { return std::toupper(static_cast<unsigned char>(letter)); }
}  // namespace

extern "C" {

StorageHandleCtl *StorageHandleCtl_new(void) { return new (std::nothrow) StorageHandleCtl; }

void StorageHandleCtl_delete(StorageHandleCtl *registry) { delete registry; }

int StorageHandleCtl_capacity(StorageHandleCtl *registry) {
  if (!registry) return 0;
  std::lock_guard<std::mutex> guard(registry->lock);
  return static_cast<int>(registry->entries.size());
}

int FileManager_registerHandle(void *handle, StorageHandleCallback callback, int letter) {
  StorageHandleCtl *r = DeviceManager_getHandleCtl();
  if (!r) return 0;
  std::lock_guard<std::mutex> guard(r->lock);
  size_t at = r->entries.size();
  for (size_t i = 0; i < r->entries.size() && at == r->entries.size(); ++i)
    if (r->entries[i].registerId == 0) at = i;
  if (at == r->entries.size()) {
    try {
      r->entries.resize(r->entries.size() + 8);
    } catch (const std::bad_alloc &) {
      STORAGE_LOG(1, "[RAZEVA][STROGHANDLECTL][FileManager_registerHandle] error \n");
      return 0;
    }
  }
  StorageHandleItem &e = r->entries[at];
  e.letter = upper(letter);
  e.handle = handle;
  e.callback = callback;
  e.registerId = r->nextId++;
  STORAGE_LOG(20, "[RAZEVA][STROGHANDLECTL][FileManager_registerHandle ]driveLetter:%c, use item:%d,ret:%d\n",
              e.letter, static_cast<int>(at), e.registerId);
  return e.registerId;
}

int FileManager_unregisterHandle(void *handle, int registerId) {
  StorageHandleCtl *r = DeviceManager_getHandleCtl();
  if (!r) return -1;
  STORAGE_LOG(20, "[RAZEVA][STROGHANDLECTL][FileManager_unregisterHandle ]registerID: %d\n", registerId);
  if (registerId == 0) return -1;
  std::lock_guard<std::mutex> guard(r->lock);
  for (StorageHandleItem &e : r->entries) {
    if (e.registerId != registerId) continue;
    if (e.handle != handle) STORAGE_LOG(1, "[RAZEVA][STROGHANDLECTL][FileManager_unregisterHandle] error \n");
    e = StorageHandleItem{};
    return 0;
  }
  return -1;
}

void FileManager_releaseHandles(int letter) {
  StorageHandleCtl *r = DeviceManager_getHandleCtl();
  if (!r) return;
  std::vector<StorageHandleItem> released;
  {
    std::lock_guard<std::mutex> guard(r->lock);
    for (StorageHandleItem &e : r->entries) {
      if (e.registerId == 0 || e.letter != upper(letter)) continue;
      released.push_back(e);
      e.handle = nullptr;
      e.callback = nullptr;
      e.registerId = 0;  // the letter field keeps its value
    }
  }
  for (const StorageHandleItem &e : released)
    if (e.callback) e.callback(e.handle, e.registerId);
}

}  // extern "C"
