// The device manager: storage devices reported by the porting layer get ids and drive letters,
// are installed and removed on the "DEVT" thread, and every change reaches the pages as a page
// event. One lock guards the items, the letter slots and the path-to-letter map; page events
// go out after it is released.
#include "device_internal.h"
#include "device_manager.h"

#include "mc_event.h"
#include "mc_thread.h"
#include "sdk_text.h"
#include "storage_file.h"
#include "storage_log.h"
#include "tavrix_porting.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// One slot for each letter from 'C' to 'Z': slot 0 is 'C', slot 23 is 'Z'.
constexpr int kMapSlots = 24;
// Size of the separate table of reserved letters, which the path map neither reads nor changes.
constexpr int kLetterSlots = 64;
constexpr int kTimerMessage = 0x1001;
constexpr int kTickMs = 50;
constexpr int kTypeStorage = 1;

// A `letter` of 0 marks a free slot. The path has room for 31 characters and the terminator.
struct PLMapItem {
  char letter = 0;
  char path[32] = {};
};

}  // namespace

// The one manager of the process. Callers on any thread use the items and maps under `lock`, while
// the DEVT thread feeds it the porting layer's notices through `proc`. The parts it holds as plain
// pointers are made in DeviceManager_new and freed in DeviceManager_delete.
struct DeviceManager {
  // Recursive because the work nests: an install holds it while the device takes ids, changes the
  // counter and enters its paths, and each of those locks again.
  std::recursive_mutex lock;
  void *fileManager = nullptr;
  void *fileStreamMgr = nullptr;
  StorageHandleCtl *handleCtl = nullptr;
  void *finderTaskMgr = nullptr;
  // Owned, in order of installation. The position here has nothing to do with the device index.
  std::vector<DeviceItem *> items;
  uint8_t usedLetters[kLetterSlots] = {};
  // Goes up with each new device and down with each removed device or drive; it steps over 0, see
  // DeviceManager_addCounter.
  int partitionCounter = 1;
  int nextId = 1;  // ids of devices and partitions: only grows
  // Slot i can hold only the letter 'C' + i, so a letter leads straight to its slot.
  PLMapItem plMap[kMapSlots];
  std::set<std::string> paths;  // every path handed out by logic2Path stays valid
  // Given by the event library. The first three are written by the DEVT thread under `startLock`
  // before `running` is set, so they are in place when DeviceManager_new returns.
  int loopId = 0, handlerId = 0, listenerId = 0, timerId = 0;
  McThread thread = nullptr;
  std::mutex startLock;
  std::condition_variable started;
  bool running = false;
};

namespace {

// Atomic, so the getters and `proc` can read it without the lock. It is set before the parts are
// made and cleared only after they are freed.
std::atomic<DeviceManager *> g_manager{nullptr};
// Hooks of the neighbouring modules. An entry may be null, so each one is tested before its call.
DeviceManagerParts g_parts{};

// A page event waiting to be sent: gathered while a message is handled, sent by `post` at the end.
struct PageEvent {
  int code;
  int value;
};

void post(const std::vector<PageEvent> &events) {
  for (const PageEvent &e : events) {
    STORAGE_LOG(7, "[RAZEVA][DEVICEKMGR] page event %d, value %d\n", e.code, e.value);
    // The value is widened as a signed number first, so a negative one keeps its sign on the way
    // to the page.
    sdk_control_post_event(0, static_cast<uintptr_t>(e.code), static_cast<uintptr_t>(static_cast<intptr_t>(e.value)));
  }
}

// The item of that type whose device index is the one given (under the lock).
DeviceItem *findItem(DeviceManager *m, int type, int index) {
  for (DeviceItem *item : m->items) {
    if (item->type != type || !item->ops.getInfo || !item->object) continue;
    StorageDevInfo info{};
    item->ops.getInfo(item->object, &info);
    if (type == kTypeStorage && info.index == index) return item;
  }
  return nullptr;
}

// Compares addresses only and never looks inside `item`, so it can be asked about a pointer whose
// item has already been deleted.
bool isManagersItem(DeviceManager *m, DeviceItem *item) {
  return std::find(m->items.begin(), m->items.end(), item) != m->items.end();
}

void startTimer(DeviceManager *m) {
  // An earlier timer is removed first so that ticks don't pile up. An id of 0 means none was ever
  // set, -1 that the last one was removed.
  if (m->timerId != 0 && m->timerId != -1 && McEvent_removeTimer(m->timerId) == 1) m->timerId = -1;
  McEventTimer timer{m->loopId, m->handlerId, 0, kTickMs, reinterpret_cast<uintptr_t>(m)};
  m->timerId = McEvent_addTimer(&timer);
}

// Entry for whatever reaches the DEVT handler. `user` is compared with the current manager before
// anything is read through it, so a message meant for another manager is dropped.
int proc(uintptr_t user, int msg, uintptr_t p1, uintptr_t p2) {
  DeviceManager *m = g_manager.load();
  if (!m || reinterpret_cast<DeviceManager *>(user) != m) return 0;
  // A timer tick and the 1, 1, 1 of DeviceManager_wake are the same request: both become message 0
  // without arguments, the round of pending work.
  if (msg == kTimerMessage || (msg == 1 && p1 == 1 && p2 == 1)) msg = 0, p1 = 0, p2 = 0;
  const int result = DeviceManager_procEvent(m, msg, p1, p2);
  // Pending finder, copy or delete-tree work keeps the ticks coming.
  if (g_parts.FinderTaskMgr_isBusy && g_parts.FinderTaskMgr_isBusy(m)) startTimer(m);
  return result;
}

// Body of the DEVT thread. Loop, handler and listener are set up in that order, since each needs
// the ids of the ones before; then the start is announced and the loop runs until
// DeviceManager_delete posts the quit.
void threadMain(void *arg) {
  auto *m = static_cast<DeviceManager *>(arg);
  const int loop = McEventLoop_attachThread();
  STORAGE_LOG(7, "[RAZEVA][DEVICEKMGR] DEVT thread runs loop %d\n", loop);
  McEventHandler handler{reinterpret_cast<uintptr_t>(m), proc};
  const int handlerId = McEventLoop_addHandler(&handler, __FILE__, __LINE__);
  STORAGE_LOG(7, "[HANDLE] DeviceManager_proc handleid: %d.\n", handlerId);
  const int listener = McEvent_addDeviceListener(MC_DEVICE_STORAGE, loop, handlerId);
  // The device layer opens once the listener is there: the disks present at start reach it.
  // The manager counts as started after the open, so a delete always finds it to close.
  tavrix_porting_device_open();
  {
    // The ids are written under the same lock as `running`, so the thread waiting in
    // DeviceManager_new sees them complete once it wakes.
    std::lock_guard<std::mutex> guard(m->startLock);
    m->loopId = loop;
    m->handlerId = handlerId;
    m->listenerId = listener;
    m->running = true;
  }
  m->started.notify_all();
  McEventLoop_run();
  McEventLoop_detachThread();
}

}  // namespace

extern "C" {

// The create hooks must be filled in before DeviceManager_new: they are called only there, and a
// hook set later leaves that part null for the manager's whole life.
DeviceManagerParts *DeviceManager_parts(void) { return &g_parts; }

// Returns the manager that exists already, or makes one and waits until its thread is listening.
// Null only when there is no memory.
DeviceManager *DeviceManager_new(void) {
  if (DeviceManager *old = g_manager.load()) return old;
  auto *m = new (std::nothrow) DeviceManager;
  if (!m) return nullptr;
  // Published before the parts and the thread exist, because `proc` and the getters find the
  // manager through this pointer.
  g_manager.store(m);
  if (g_parts.FileManager_new) m->fileManager = g_parts.FileManager_new();
  m->partitionCounter = 1;
  if (g_parts.FileStreamMgr_create) m->fileStreamMgr = g_parts.FileStreamMgr_create();
  m->handleCtl = StorageHandleCtl_new();
  if (g_parts.FinderTaskMgr_new) m->finderTaskMgr = g_parts.FinderTaskMgr_new();
  // The path lookup is in place before DEVT runs: a disk reported at once is installed on that
  // thread, and making its drive's folders resolves the drive letter through the lookup.
  storage_setLogic2Path(DeviceManager_logic2Path);
  m->thread = McThread_create("DEVT", 5, 0, threadMain, m);
  if (m->thread) {
    // The condition is tested before sleeping, so a thread that was ready earlier is not missed.
    std::unique_lock<std::mutex> guard(m->startLock);
    m->started.wait(guard, [m] { return m->running; });
  } else {
    // The manager is returned all the same. Its loop id stays 0, so DeviceManager_wake does
    // nothing, while calls made directly still work.
    STORAGE_LOG(1, "[RAZEVA][DEVICEKMGR] the DEVT thread could not start\n");
  }
  return m;
}

// Takes everything down in the reverse of its dependencies: reports, thread, listener, devices,
// parts, and the global pointer last. A pointer other than the current manager is ignored, so a
// second call does nothing.
void DeviceManager_delete(DeviceManager *m) {
  if (!m || m != g_manager.load()) return;
  // The device layer stops reporting before the thread ends.
  tavrix_porting_device_close();
  if (m->thread) {
    // After the join no message can be in work, so the items below are not taken away from under a
    // handler.
    McEventLoop_postQuit(m->loopId, 0);
    McThread_join(m->thread, 0);
    McThread_destroy(m->thread);
    m->thread = nullptr;
  }
  if (m->listenerId > 0) McEvent_removeDeviceListener(MC_DEVICE_STORAGE, m->listenerId);
  {
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    for (DeviceItem *item : m->items) {
      // Uninstall before destroy: destroying a device does not free its drives. Unlike
      // DeviceManager_uninstallStorageDevice, this does not ask the porting layer to remove the
      // device.
      if (item->object && item->ops.uninstall) item->ops.uninstall(item->object);
      if (item->object && item->ops.destroy) item->ops.destroy(item->object);
      delete item;
    }
    m->items.clear();
  }
  // Only now, because removing the drives above went through the file manager.
  if (m->fileManager && g_parts.FileManager_delete) g_parts.FileManager_delete(m->fileManager);
  if (m->fileStreamMgr && g_parts.fileStreamMgr_destroy) g_parts.fileStreamMgr_destroy(m->fileStreamMgr);
  StorageHandleCtl_delete(m->handleCtl);
  if (m->finderTaskMgr && g_parts.FinderTaskMgr_delete) g_parts.FinderTaskMgr_delete(m->finderTaskMgr);
  storage_setLogic2Path(nullptr);
  // Not earlier: removeDrive finds the file manager through this pointer.
  g_manager.store(nullptr);
  delete m;
}

DeviceManager *DeviceManager_get(void) { return g_manager.load(); }
void *DeviceManager_getFileManager(void) {
  DeviceManager *m = g_manager.load();
  return m ? m->fileManager : nullptr;
}
void *DeviceManager_getFileStreamMgr(void) {
  DeviceManager *m = g_manager.load();
  return m ? m->fileStreamMgr : nullptr;
}
StorageHandleCtl *DeviceManager_getHandleCtl(void) {
  DeviceManager *m = g_manager.load();
  return m ? m->handleCtl : nullptr;
}
void *DeviceManager_getFinderTaskMgr(void) {
  DeviceManager *m = g_manager.load();
  return m ? m->finderTaskMgr : nullptr;
}
// Asks the DEVT thread for a round of pending work without waiting for it. The three ones are the
// pattern `proc` recognises.
void DeviceManager_wake(void) {
  DeviceManager *m = g_manager.load();
  if (m && m->loopId > 0) McEvent_post(m->loopId, m->handlerId, 1, 1, 1);
}
// 0 when there is no manager or its thread did not start.
int DeviceManager_threadLoop(void) {
  DeviceManager *m = g_manager.load();
  return m ? m->loopId : 0;
}

int DeviceManager_getPartitionCounter(DeviceManager *m) {
  if (!m) return 0;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  return m->partitionCounter;
}

int DeviceManager_addCounter(DeviceManager *m, int delta) {
  if (!m) return 0;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  m->partitionCounter += delta;
  // The count is never left at 0: from 1, a delta of -1 gives 0 and is put back to 1. A first
  // device takes it from 1 to 2, and removing that device brings it back to 1.
  if (m->partitionCounter == 0) m->partitionCounter = 1;
  STORAGE_LOG(20, "[DeviceManager][addCounter] partitionCounter = %d, autoModified=%d\n", m->partitionCounter, delta);
  return 1;
}

int DeviceManager_getDeviceCount(void) {
  DeviceManager *m = g_manager.load();
  if (!m) return 0;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  return static_cast<int>(m->items.size());
}

// Finds or makes the item of a device index. An unknown device gets an item in any case; a known
// one is installed again only when autoCount is not 0. So an insert notice registers device 0, a
// later mount notice loads its drives, and another insert just returns the same item.
DeviceItem *DeviceManager_installDevice(DeviceManager *m, int type, int index, int autoCount) {
  if (!m || type != kTypeStorage) return nullptr;
  // Held through the whole install, the porting calls included, so other threads meet the item
  // only when it is filled in.
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  DeviceItem *item = findItem(m, type, index);
  if (!item) {
    item = new (std::nothrow) DeviceItem;
    if (!item) {
      STORAGE_LOG(1, "[RAZEVA][DEVICEKMGR][DeviceManager._installStorageDevice ]cannot alloc memory for device\n");
      return nullptr;
    }
    // The list may need memory to grow. If it gets none, the new item is freed and the list stays
    // as it was.
    try {
      m->items.push_back(item);
    } catch (const std::bad_alloc &) {
      STORAGE_LOG(1, "[RAZEVA][DEVICEKMGR][DeviceManager._installStorageDevice ]cannot realloc memory\n");
      delete item;
      return nullptr;
    }
    item->type = type;
    DevStorage_initOps(&item->ops);
    item->id = DeviceManager_newIds(m, 1);
    DeviceManager_addCounter(m, 1);
    item->object = item->ops.create(m);
    // The install result is not looked at: `status` tells what was asked for (autoCount), and the
    // item stays in the list even if the device could not be read.
    if (item->object) item->ops.install(item->object, index, autoCount);
    item->status = autoCount != 0 ? 1 : 0;
  } else if (autoCount != 0) {
    if (item->object) item->ops.install(item->object, index, autoCount);
    item->status = 1;
  }
  return item;
}

// Removes a device and answers the id it had, or 0 when the index is unknown. An id is never 0, so
// the answer serves both as result and as page event value.
int DeviceManager_uninstallStorageDevice(DeviceManager *m, int type, int index) {
  if (!m) return 0;
  int id = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    DeviceItem *item = findItem(m, type, index);
    if (!item) {
      STORAGE_LOG(7, "[RAZEVA][DEVICEKMGR][DeviceManager._uninstallStorageDevice ]cannot found device by index %d\n",
                  index);
      return 0;
    }
    // Copied now, because the item is deleted before the answer is given.
    id = item->id;
    if (item->object) {
      item->ops.uninstall(item->object);
      item->ops.destroy(item->object);
    }
    // The search can't miss: findItem took the item from this list under the same lock.
    m->items.erase(std::find(m->items.begin(), m->items.end(), item));
    DeviceManager_addCounter(m, -1);
    delete item;
  }
  int device = index;
  // Told after this function's own lock is released and the device has left the list. The call
  // takes the index by address, hence the copy.
  tavrix_porting_storage_ioctl(TAVRIX_STORAGE_REMOVE_DEV, &device);
  return id;
}

// Goes over every index the porting layer counts: a count of 3 installs 0, 1 and 2. With a
// non-zero autoCount, devices already known are reloaded. The answer is 1 even if a single device
// fails.
int DeviceManager_mount(DeviceManager *m, int type, int autoCount) {
  if (!m || type != kTypeStorage) return 0;
  int count = 0;
  const int result = tavrix_porting_storage_ioctl(TAVRIX_STORAGE_GET_DEV_NUM, &count);
  if (result != 0) {
    STORAGE_LOG(3, "[RAZEVA][DEVICEKMGR][DeviceManager._mount], ret = TAVRIX_ERR, TAVRIX_STORAGE_GET_DEV_NUM = %d\n", result);
    return 0;
  }
  for (int i = 0; i < count; ++i) DeviceManager_installDevice(m, kTypeStorage, i, autoCount);
  return 1;
}

// Turns one message into work on the devices and at most one page event. The events are gathered
// and sent at the end, after the locks taken here are released, so a page reacting to one doesn't
// find them held.
int DeviceManager_procEvent(DeviceManager *m, int msg, uintptr_t p1, uintptr_t p2) {
  if (!m) return 0;
  STORAGE_LOG(20, "DeviceManager_procEvent msg = %d...in\n", msg);
  const int index = static_cast<int>(static_cast<intptr_t>(p1));
  int result = -1;
  std::vector<PageEvent> events;
  // A failed install still sends its page event, with 0 as the id.
  auto idOf = [](DeviceItem *item) { return item ? item->id : 0; };
  switch (msg) {
    case 0: {
      {
        // Only the devices are ticked under the lock; the file manager and finder hooks below run
        // without it.
        std::lock_guard<std::recursive_mutex> guard(m->lock);
        for (DeviceItem *item : m->items)
          if (item->ops.procEvent && item->object) item->ops.procEvent(item->object, 0, static_cast<int>(p1), p2);
      }
      if (g_parts.FileManager_procEvent && m->fileManager) g_parts.FileManager_procEvent(m->fileManager, 0, p1, p2);
      if (g_parts.FileManager_FinderTaskMgr_proc && m->finderTaskMgr)
        g_parts.FileManager_FinderTaskMgr_proc(m->finderTaskMgr, 0, p1, p2);
      break;
    }
    case TAVRIX_STORAGE_DEVICE_INSERT:
      // The 0 registers the device without reading it; that is left to the mount notice.
      events.push_back({UVO_DEVICE_USB_INSERT, idOf(DeviceManager_installDevice(m, kTypeStorage, index, 0))});
      break;
    // Here p2 is the autoCount, so a notice with p2 = 0 registers the device but loads no drives.
    case TAVRIX_STORAGE_DEVICE_MOUNTED:
      events.push_back({UVO_DEVICE_USB_MOUNTED,
                        idOf(DeviceManager_installDevice(m, kTypeStorage, index, static_cast<int>(p2)))});
      result = 0;
      break;
    case TAVRIX_STORAGE_DEVICE_REMOVED:
      // The page gets the id the device had, or 0 if it was not known.
      events.push_back({UVO_DEVICE_USB_DELETE, DeviceManager_uninstallStorageDevice(m, kTypeStorage, index)});
      result = 0;
      break;
    case UVO_DEVICE_USB_REINSERT:
      events.push_back({UVO_DEVICE_USB_REINSERT, idOf(DeviceManager_installDevice(m, kTypeStorage, index, 0))});
      break;
    case UVO_DEVICE_DISK_MOUNTED:
      // Mounts every device present, not just the one in p1. This page event and the unmount one
      // carry the index from the message, where the USB events carry an item id.
      DeviceManager_mount(m, kTypeStorage, 1);
      events.push_back({UVO_DEVICE_DISK_MOUNTED, index});
      result = 0;
      break;
    case UVO_DEVICE_DISK_UNMOUNTED:
      DeviceManager_uninstallStorageDevice(m, kTypeStorage, index);
      events.push_back({UVO_DEVICE_DISK_UNMOUNTED, index});
      result = 0;
      break;
    default:
      if (msg >= UVO_DEVICE_PARTITION_FIRST && msg <= UVO_DEVICE_PARTITION_LAST) {
        std::lock_guard<std::recursive_mutex> guard(m->lock);
        // p1 packs device and partition: 131075 / 65536 is device 2. The whole of p1 goes on, and
        // the device splits off the partition number itself. No page event is sent from here.
        DeviceItem *item = findItem(m, kTypeStorage, static_cast<int>(p1 / 65536));
        if (item && item->object && item->ops.procEvent) result = item->ops.procEvent(item->object, 257, msg, p1);
      }
      break;
  }
  post(events);
  STORAGE_LOG(20, "DeviceManager_procEvent msg = %d...out\n", msg);
  return result;
}

// Counts and looks up items under the lock. The item pointers it gives out may outlive their
// device, which is why DeviceItem_ioctl checks them again.
int DeviceManager_ioctl(DeviceManager *m, int request, uintptr_t *value) {
  if (!m) return -1;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  const int count = static_cast<int>(m->items.size());
  auto removable = [](DeviceItem *item) {
    StorageDevInfo info{};
    return item->type == kTypeStorage && item->ops.getInfo && item->object && item->ops.getInfo(item->object, &info) &&
           info.type == 1;
  };
  // `n` counts only the items that pass `keep`: with a fixed disk followed by two removable ones,
  // removable number 1 is the third item. A negative or too large `n` gives null.
  auto nth = [&](auto keep, intptr_t n) -> DeviceItem * {
    for (DeviceItem *item : m->items)
      if (keep(item) && n-- == 0) return item;
    return nullptr;
  };
  auto storage = [](DeviceItem *item) { return item->type == kTypeStorage; };
  switch (request) {
    case DEVMGR_IOCTL_GET_COUNT:
      if (!value) return -1;
      *value = static_cast<uintptr_t>(count);
      return 0;
    case DEVMGR_IOCTL_GET_AT: {
      if (!value) return -1;
      const intptr_t at = static_cast<intptr_t>(*value);
      if (at < 0 || at >= count) {
        *value = 0;
        return -1;
      }
      *value = reinterpret_cast<uintptr_t>(m->items[static_cast<size_t>(at)]);
      return 0;
    }
    case DEVMGR_IOCTL_GET_STORAGE_COUNT:
    case DEVMGR_IOCTL_GET_REMOVABLE_COUNT: {
      if (!value) return -1;
      int n = 0;
      for (DeviceItem *item : m->items) n += (request == DEVMGR_IOCTL_GET_STORAGE_COUNT ? storage(item) : removable(item)) ? 1 : 0;
      *value = static_cast<uintptr_t>(n);
      return 0;
    }
    // With no such item the cell becomes 0 and the return is still 0, so the caller has to look at
    // the cell; DEVMGR_IOCTL_GET_AT answers -1 instead.
    case DEVMGR_IOCTL_GET_STORAGE_AT:
      if (!value) return -1;
      *value = reinterpret_cast<uintptr_t>(nth(storage, static_cast<intptr_t>(*value)));
      return 0;
    case DEVMGR_IOCTL_GET_REMOVABLE_AT:
      if (!value) return -1;
      *value = reinterpret_cast<uintptr_t>(nth(removable, static_cast<intptr_t>(*value)));
      return 0;
    default:
      STORAGE_LOG(7, "[RAZEVA][DEVICEKMGR][DeviceManager.DeviceManager_ioctl ]not defined. mgr: 0x%x, name:%d, value:0x%x\n",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)), request,
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(value)));
      return 0;
  }
}

int DeviceItem_ioctl(DeviceItem *item, int request, uintptr_t *value) {
  DeviceManager *m = g_manager.load();
  if (!item || !m) return -1;
  // The item is checked and used under the manager's lock: a removal on another thread waits.
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  // Has to come before any access to the item, because the caller's pointer may belong to a device
  // removed since.
  if (!isManagersItem(m, item)) {
    STORAGE_LOG(7, "[RAZEVA][DEVICEKMGR][DeviceManager.DeviceItem_ioctl ]not defined. mgr: 0x%x, name:%d, value:0x%x\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)), request,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(value)));
    return -1;
  }
  // Answered from the item alone, so these two work even when the device object could not be made.
  if (request == DEVICE_IOCTL_GET_ID || request == DEVICE_IOCTL_GET_STATUS) {
    if (!value) return -1;
    *value = static_cast<uintptr_t>(request == DEVICE_IOCTL_GET_ID ? item->id : item->status);
    return 0;
  }
  if (!item->object || !item->ops.ioControl) return -1;
  // DEVICE_IOCTL_REMOVE deletes the item during this call, so `item` must not be touched
  // afterwards.
  return item->ops.ioControl(item->object, request, value);
}

// Takes a slot number, not a letter: 0 stands for 'C', as in DeviceManager_allocDriveLetter.
// Marking a slot twice is harmless, as the mark is not a count.
int DeviceManager_addDriveLetter(DeviceManager *m, int slot) {
  if (!m || slot < 0 || slot >= kLetterSlots) return 0;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  m->usedLetters[slot] = 1;
  STORAGE_LOG(20, "[RAZEVA][DEVICEKMGR][DeviceManager_addDriveLetter]: letter=%d\n", slot);
  return 1;
}

int DeviceManager_delDriveLetter(DeviceManager *m, int slot) {
  if (!m || slot < 0 || slot >= kLetterSlots) return 0;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  m->usedLetters[slot] = 0;
  STORAGE_LOG(20, "[RAZEVA][DEVICEKMGR][DeviceManager_delDriveLetter]: letter=%d\n", slot);
  return 1;
}

// Reserves the lowest free slot: with 0 and 1 taken, slot 2 is marked and 'E' returned. 0 means
// that no slot is free.
int DeviceManager_allocDriveLetter(DeviceManager *m) {
  if (!m) return 0;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  for (int i = 0; i < kLetterSlots; ++i)
    if (!m->usedLetters[i]) {
      m->usedLetters[i] = 1;
      return 'C' + i;
    }
  return 0;
}

// The path chooses its own letter by its first character, which must be a capital from 'C' to 'Z'.
// A path beginning with 'D' goes to slot 1, and adding it again answers 1 once more. If another
// path holds that slot, or the first character fits none, the answer is -1.
int DeviceManager_addPLMapItem(DeviceManager *m, const char *path) {
  if (!m) m = g_manager.load();
  if (!m || !path || !*path) return -1;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  for (int i = 0; i < kMapSlots; ++i) {
    PLMapItem &slot = m->plMap[i];
    if (slot.letter && std::strncmp(slot.path, path, sizeof slot.path) == 0) {
      STORAGE_LOG(20, "[RAZEVA][DEVICEKMGR][DeviceManager_addPLMapItem]: existed! path=%s, logic=%c\n", path, slot.letter);
      return i;
    }
    if (!slot.letter && path[0] == 'C' + i) {
      slot.letter = static_cast<char>('C' + i);
      std::strncpy(slot.path, path, sizeof slot.path - 1);
      slot.path[sizeof slot.path - 1] = '\0';
      return i;
    }
  }
  STORAGE_LOG(3, "[RAZEVA][DEVICEKMGR][DeviceManager_addPLMapItem]: path=%s, logic=%c, error\n", path, path[0]);
  return -1;
}

// Answers the slot that was freed, or -1 when the path is not in the map.
int DeviceManager_removePLMapItem(DeviceManager *m, const char *path) {
  if (!m) m = g_manager.load();
  if (!m || !path) return -1;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  for (int i = 0; i < kMapSlots; ++i) {
    PLMapItem &slot = m->plMap[i];
    if (slot.letter && std::strncmp(slot.path, path, sizeof slot.path) == 0) {
      // Clearing the letter is what frees the slot for the next path with that first character.
      slot = PLMapItem{};
      return i;
    }
  }
  return -1;
}

// Installed as the storage layer's path lookup by DeviceManager_new. It takes either case: 'd'
// becomes 'D', which is slot 1. 'A', 'B' and anything outside the alphabet give null.
const char *DeviceManager_logic2Path(int letter) {
  DeviceManager *m = g_manager.load();
  if (!m) return nullptr;
  if (letter >= 'c' && letter <= 'z') letter -= 'a' - 'A';
  if (letter < 'C' || letter > 'Z') return nullptr;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  const PLMapItem &slot = m->plMap[letter - 'C'];
  // A free slot holds 0, so this also catches a letter with no drive.
  if (slot.letter != letter) return nullptr;
  // The text handed out stays valid while the manager lives, whatever the slot does later.
  return m->paths.insert(slot.path).first->c_str();
}

// The reverse lookup: the letter as a character code, or 0 when the path is unknown.
int DeviceManager_getLetterByPath(const char *path) {
  DeviceManager *m = g_manager.load();
  if (!m || !path) return 0;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  for (const PLMapItem &slot : m->plMap)
    if (slot.letter && std::strncmp(slot.path, path, sizeof slot.path) == 0) return slot.letter;
  return 0;
}

// -1 is for a missing manager or a negative slot; 0 means the slot is free or lies past the map.
// With a drive in it, slot 1 answers 'D'.
int DeviceManager_getLetterAt(int slot) {
  DeviceManager *m = g_manager.load();
  if (!m || slot < 0) return -1;
  if (slot >= kMapSlots) return 0;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  return m->plMap[slot].letter;
}

}  // extern "C"

// Hands out `count` ids in a row and returns the first: with 5 next, a count of 3 returns 5,
// reserves 5 to 7 and leaves 8. Numbering begins at 1, so 0 can only mean a refusal.
int DeviceManager_newIds(DeviceManager *m, int count) {
  if (!m || count <= 0) return 0;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  const int first = m->nextId;
  m->nextId += count;
  return first;
}
