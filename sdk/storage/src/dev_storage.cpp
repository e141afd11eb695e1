// A storage device: its information, its partitions as the porting layer lists them, and one
// drive per logical device, entered in the device manager's path-to-letter map and handed to
// the file manager. Its partition manager keeps the partitions in a base list (the device)
// and an active list (what the pages see).
#include "device_internal.h"

#include "sdk_text.h"
#include "storage_log.h"
#include "tavrix_porting.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

static_assert(sizeof(StorageDevInfo) == 204, "the device information record is 204 bytes");
static_assert(offsetof(StorageDevInfo, format_type) == 184 && offsetof(StorageDevInfo, logic) == 200,
              "device information layout");

namespace {

constexpr int kLoaded = 1;
constexpr int kMaxLogical = 24;
constexpr int kStatusInstalled = 20;

struct DevStorageDrive {
  StorageDevInfo info{};
  void *driveHandle = nullptr;
  bool valid = false;
};

struct PartitionInfo {
  int id = 0;
  StorageDevInfo info{};
  int kind = 0;  // 0 main, 1 extended, 2 logical
  std::vector<PartitionInfo> children;
};

}  // namespace

struct DevStorage {
  DeviceManager *manager = nullptr;
  PartitionManager *partitionMgr = nullptr;
  StorageDevInfo info{};
  std::vector<DevStorageDrive *> drives;
  unsigned flags = 0;
};

struct PartitionManager {
  std::recursive_mutex lock;
  DeviceManager *devicemgr = nullptr;
  DevStorage *storage = nullptr;
  int index = 0;
  StorageDevInfo info{};
  std::vector<PartitionInfo> base, active;
  uint32_t activeFree = 0;
};

namespace {

// ---- Partition manager --------------------------------------------------------------------

PartitionInfo *findActive(PartitionManager *pm, int id) {
  for (PartitionInfo &p : pm->active) {
    if (p.id == id) return &p;
    for (PartitionInfo &c : p.children)
      if (c.id == id) return &c;
  }
  return nullptr;
}

PartitionInfo *findActiveBySubidx(PartitionManager *pm, int subidx) {
  for (PartitionInfo &p : pm->active) {
    if (p.info.subidx == subidx) return &p;
    for (PartitionInfo &c : p.children)
      if (c.info.subidx == subidx) return &c;
  }
  return nullptr;
}

PartitionInfo *findBaseBySubidx(PartitionManager *pm, int subidx) {
  for (PartitionInfo &p : pm->base)
    if (p.info.subidx == subidx) return &p;
  return nullptr;
}

bool addBase(PartitionManager *pm, const StorageDevInfo &info, int id, int kind) {
  if (info.index != pm->index || findBaseBySubidx(pm, info.subidx)) {
    STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._addBasePartition], index:%d, partitionid:%d\n", info.index, id);
    return false;
  }
  pm->base.push_back(PartitionInfo{id, info, kind, {}});
  return true;
}

// Inserts by start; refuses a partition with the start and size of another, an overlap or a
// used sub-index.
bool addActive(PartitionManager *pm, const StorageDevInfo &info, int id, int kind) {
  if (info.index != pm->index) return false;
  size_t at = pm->active.size();
  for (size_t i = 0; i < pm->active.size(); ++i) {
    const PartitionInfo &p = pm->active[i];
    if (p.info.start == info.start && p.info.size == info.size) {
      STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._addActivePartition ]found same return false, subidx = %d/%d\n",
                  p.info.subidx, info.subidx);
      return false;
    }
    if (static_cast<uint64_t>(info.start) >= static_cast<uint64_t>(p.info.start) + p.info.size) continue;
    if (static_cast<uint64_t>(info.start) + info.size <= p.info.start) {
      at = i;
      break;
    }
    STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._addActivePartition ]add failed, start+size(0x%x+0x%x)=0x%x > nextstart:0x%x\n",
                info.start, info.size, info.start + info.size, p.info.start);
    return false;
  }
  if (info.subidx != 0 && findActiveBySubidx(pm, info.subidx)) {
    STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._addActivePartition ]the same subidx error %d\n", info.subidx);
    return false;
  }
  pm->active.insert(pm->active.begin() + static_cast<long>(at), PartitionInfo{id, info, kind, {}});
  if (kind == 0) DeviceManager_addDriveLetter(pm->devicemgr, info.logic);
  return true;
}

int countPartitions(PartitionManager *pm) {
  int n = 0;
  for (const PartitionInfo &p : pm->active) n += 1 + static_cast<int>(p.children.size());
  return n;
}

int idAt(PartitionManager *pm, intptr_t position) {
  for (const PartitionInfo &p : pm->active) {
    if (position-- == 0) return p.id;
    for (const PartitionInfo &c : p.children)
      if (position-- == 0) return c.id;
  }
  return 0;
}

// ---- Storage device -------------------------------------------------------------------------

void *devNew(DeviceManager *manager) {
  auto *d = new (std::nothrow) DevStorage;
  if (d) d->manager = manager;
  return d;
}

int devDelete(void *object) {
  auto *d = static_cast<DevStorage *>(object);
  if (!d) return 0;
  PartitionManager_delete(d->partitionMgr);
  delete d;
  return 1;
}

bool sameDrive(const StorageDevInfo &a, const StorageDevInfo &b) {
  return a.index == b.index && a.start == b.start && a.size == b.size;
}

int installDrive(DevStorage *d, const StorageDevInfo &info) {
  DevStorageDrive *drive = nullptr;
  for (DevStorageDrive *x : d->drives)
    if (x->valid && sameDrive(x->info, info)) drive = x;
  if (!drive) {
    drive = new (std::nothrow) DevStorageDrive;
    if (!drive) {
      STORAGE_LOG(1, "[RAZEVA][DEVISTOR][DeviceManager.DevStorage_allocDrive ]cannot found realloc memory by index %d\n",
                  d->info.index);
      return 0;
    }
    d->drives.push_back(drive);
  }
  drive->info = info;
  drive->valid = true;
  DeviceManagerParts *parts = DeviceManager_parts();
  if (!drive->driveHandle && parts->FileManager_installDrive && DeviceManager_getFileManager())
    drive->driveHandle = parts->FileManager_installDrive(DeviceManager_getFileManager(), drive, &drive->info);
  return 1;
}

int devUninstall(void *object) {
  auto *d = static_cast<DevStorage *>(object);
  if (!d) return 0;
  STORAGE_LOG(20, "[RAZEVA][DEVISTOR][DeviceManager.DevStorage_uninstall ]index: %d, nums drive:%d\n", d->info.index,
              static_cast<int>(d->drives.size()));
  DeviceManagerParts *parts = DeviceManager_parts();
  while (!d->drives.empty()) {
    DevStorageDrive *drive = d->drives.front();
    d->drives.erase(d->drives.begin());
    if (drive->driveHandle && parts->FileManager_uninstallDrive && DeviceManager_getFileManager())
      parts->FileManager_uninstallDrive(DeviceManager_getFileManager(), drive->driveHandle);
    DeviceManager_removePLMapItem(d->manager, drive->info.path);
    DeviceManager_addCounter(d->manager, -1);
    delete drive;
  }
  d->flags &= ~static_cast<unsigned>(kLoaded);
  return 1;
}

int devReload(DevStorage *d) {
  STORAGE_LOG(20, "[RAZEVA][DEVISTOR][DeviceManager._reload ]index = %d\n", d->info.index);
  devUninstall(d);
  int n = d->info.index;
  const int result = tavrix_porting_storage_ioctl(TAVRIX_STORAGE_GET_LOGICDEV_NUM, &n);
  if (result != 0) {
    STORAGE_LOG(3, "[RAZEVA][DEVISTOR][DeviceManager.DevStorage_reload ]ret error. index = %d, logicDeviceNum = %d\n",
                d->info.index, n);
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    StorageDevInfo info{};
    info.index = d->info.index;
    info.subidx = i + 1;
    info.logic = -1;
    tavrix_porting_storage_ioctl(TAVRIX_STORAGE_GET_DEV_INFO, &info);
    info.logic = DeviceManager_addPLMapItem(d->manager, info.path);
    installDrive(d, info);
  }
  d->flags |= kLoaded;
  return 1;
}

int devInstall(void *object, int index, int autoCount) {
  auto *d = static_cast<DevStorage *>(object);
  if (!d) return 0;
  d->info.index = index;
  if (autoCount == 0) return 1;
  d->info.subidx = 0;
  d->info.logic = -1;
  const int result = tavrix_porting_storage_ioctl(TAVRIX_STORAGE_GET_DEV_INFO, &d->info);
  d->info.index = index;
  d->info.logic = -1;
  if (result != 0) {
    STORAGE_LOG(3, "[RAZEVA][DEVISTOR][DeviceManager._installStorageDevice0 ]ret error. idx = %d, TAVRIX_STORAGE_GET_DEV_INFO = %d\n",
                index, result);
    return 0;
  }
  if (!d->partitionMgr) d->partitionMgr = PartitionManager_new(d->manager, d, index);
  if (!d->partitionMgr) {
    STORAGE_LOG(1, "[RAZEVA][DEVISTOR][DeviceManager._installStorageDevice ] , me->partitionmgr == NULL(err), index = %d, automount = %d\n",
                index, autoCount);
    return 0;
  }
  PartitionManager_loadPartitions(d->partitionMgr, &d->info, autoCount, 1);
  devReload(d);
  return 1;
}

int devGetInfo(void *object, StorageDevInfo *out) {
  auto *d = static_cast<DevStorage *>(object);
  if (!d || !out) return 0;
  *out = d->info;
  return 1;
}

int devSetInfo(void *object, const StorageDevInfo *in) {
  auto *d = static_cast<DevStorage *>(object);
  if (!d || !in) return 0;
  d->info = *in;
  return 1;
}

const char *kEventNames[] = {"UVO_DEVICE_PARTITION_FORMAT_START", "UVO_DEVICE_PARTITION_FORMAT_SUCCESS",
                             "UVO_DEVICE_PARTITION_FORMAT_FAILED", "UVO_DEVICE_PARTITION_CANCEL_FORMAT_SUCCESS",
                             "UVO_DEVICE_PARTITION_CANCEL_FORMAT_FAILED", "UVO_DEVICE_PARTITION_CREATE_SUCCESS",
                             "UVO_DEVICE_PARTITION_CREATE_FAILED", "UVO_DEVICE_PARTITION_DELETE_SUCCESS",
                             "UVO_DEVICE_PARTITION_DELETE_FAILED", "UVO_DEVICE_PARTITION_INSTALL_SUCCESS",
                             "UVO_DEVICE_PARTITION_INSTALL_FAILED"};

int devProcEvent(void *object, int msg, int event, uintptr_t packed) {
  auto *d = static_cast<DevStorage *>(object);
  if (!d) return 0;
  if (msg != 257 || event < UVO_DEVICE_PARTITION_FIRST || event > UVO_DEVICE_PARTITION_LAST) return -1;
  if (packed == 0) {
    STORAGE_LOG(3, "[RAZEVA][DEVISTOR][DeviceManager.procEvent ]p1 = %d p2 = %d\n", event, 0);
    return -1;
  }
  const int subidx = static_cast<int16_t>(packed & 0xFFFF);
  const int index = static_cast<int>(packed / 65536);
  STORAGE_LOG(7, "[RAZEVA][DEVISTOR][DeviceManager.procEvent ]'%s' p1 = %d index:%d, subidx:%d\n",
              kEventNames[event - UVO_DEVICE_PARTITION_FIRST], event, index, subidx);
  if (d->partitionMgr)
    PartitionManager_procEvent(d->partitionMgr, 257, event, subidx);
  else
    STORAGE_LOG(1, "[RAZEVA][DEVISTOR][DeviceManager.procEvent ]partitionmgr is NULL. p1 = %d p2 = %d\n", event,
                static_cast<int>(packed));
  return -1;
}

const char kDiskDrive[] = "DiskDrive";

int devIoControl(void *object, int request, uintptr_t *value) {
  auto *d = static_cast<DevStorage *>(object);
  if (!d) return -1;
  auto cell = [value](uintptr_t v) {
    if (value) *value = v;
    return value ? 0 : -1;
  };
  auto partition = [&](int pmRequest, int id, uintptr_t argument) -> int {
    if (!d->partitionMgr || !value) {
      if (value) *value = 0;
      return -1;
    }
    *value = static_cast<uintptr_t>(static_cast<intptr_t>(partitionMgr_ioctl(d->partitionMgr, id, pmRequest, argument)));
    return 0;
  };
  switch (request) {
    case DEVICE_IOCTL_GET_NAME:
      return cell(reinterpret_cast<uintptr_t>(d->info.name));
    case DEVICE_IOCTL_GET_TYPE:
      return cell(reinterpret_cast<uintptr_t>(kDiskDrive));
    case DEVICE_IOCTL_GET_TOTAL_SIZE:
      return cell(d->info.size / 1024);
    case DEVICE_IOCTL_GET_FREE_SIZE:
      if (!d->partitionMgr) return -1;
      return cell(static_cast<uintptr_t>(partitionMgr_ioctl(d->partitionMgr, 0, PARTITIONMGR_IOCTL_GET_FREE_SIZE, 0)));
    case DEVICE_IOCTL_GET_PROVIDER:
      return cell(reinterpret_cast<uintptr_t>(d->info.provider));
    case DEVICE_IOCTL_GET_SERIAL:
      return cell(reinterpret_cast<uintptr_t>(d->info.serial));
    case DEVICE_IOCTL_GET_MODEL:
      return cell(reinterpret_cast<uintptr_t>(d->info.model));
    case DEVICE_IOCTL_GET_DRIVE_NUM:
      return cell(d->drives.size());
    case DEVICE_IOCTL_GET_DRIVE: {
      if (!value) return -1;
      const intptr_t at = static_cast<intptr_t>(*value);
      if (at < 0 || at >= static_cast<intptr_t>(d->drives.size())) {
        *value = 0;
        return -1;
      }
      *value = reinterpret_cast<uintptr_t>(d->drives[static_cast<size_t>(at)]->driveHandle);
      return 0;
    }
    case DEVICE_IOCTL_GET_DRIVE_INFO: {
      if (!value) return -1;
      auto *out = reinterpret_cast<StorageDevInfo *>(value[1]);
      if (!out) return -1;
      const intptr_t at = static_cast<intptr_t>(value[0]);
      *out = StorageDevInfo{};
      out->index = d->info.index;
      out->subidx = d->info.subidx;
      out->format_type = 9;
      if (at < 0 || at >= static_cast<intptr_t>(d->drives.size())) return -1;
      *out = d->drives[static_cast<size_t>(at)]->info;  // keeps the drive's own subidx
      return 0;
    }
    case DEVICE_IOCTL_REMOVE: {
      // The index is copied first: the removal deletes this object. The device manager tells
      // the porting layer once.
      const int index = d->info.index;
      return DeviceManager_uninstallStorageDevice(d->manager, 1, index) != 0 ? 0 : -1;
    }
    case DEVICE_IOCTL_CHECK:
      return 0;
    case DEVICE_IOCTL_UPLOAD: {
      if (d->flags & kLoaded) return 0;
      StorageDevInfo scratch{};
      scratch.index = d->info.index;
      return tavrix_porting_storage_ioctl(TAVRIX_STORAGE_GET_DEV_INFO, &scratch);
    }
    case DEVICE_IOCTL_GET_PARTITION_NUM:
      return partition(PARTITIONMGR_IOCTL_GET_NUMS, 0, 0);
    case DEVICE_IOCTL_GET_PARTITION_AT:
      return partition(PARTITIONMGR_IOCTL_GET_AT, 0, value ? *value : 0);
    case DEVICE_IOCTL_GET_PARTITION_BY_ID:
      return partition(PARTITIONMGR_IOCTL_GET_BY_ID, value ? static_cast<int>(*value) : 0, 0);
    case DEVICE_IOCTL_GET_PARTITION_INFO:
      if (!d->partitionMgr || !value) return cell(0), -1;
      *value = static_cast<uintptr_t>(
          partitionMgr_ioctl(d->partitionMgr, static_cast<int>(*value), PARTITIONMGR_IOCTL_GET_INFO, 0));
      return *value ? 0 : -1;
    case DEVICE_IOCTL_GET_PARTITION_TYPE:
      return partition(PARTITIONMGR_IOCTL_GET_TYPE, value ? static_cast<int>(*value) : 0, 0);
    default:
      return -1;
  }
}

}  // namespace

void DevStorage_initOps(DeviceItemOps *ops) {
  *ops = DeviceItemOps{devNew, devDelete, devInstall, devUninstall, devGetInfo, devSetInfo, devProcEvent, devIoControl};
}

// ---- Partition manager interface -----------------------------------------------------------

PartitionManager *PartitionManager_new(DeviceManager *manager, DevStorage *storage, int index) {
  auto *pm = new (std::nothrow) PartitionManager;
  if (!pm) return nullptr;
  pm->devicemgr = manager;
  pm->storage = storage;
  pm->index = index;
  return pm;
}

int PartitionManager_delete(PartitionManager *pm) {
  delete pm;
  return 1;
}

int PartitionManager_loadPartitions(PartitionManager *pm, const StorageDevInfo *info, int minimum, int) {
  if (!pm || !info) return 0;
  std::lock_guard<std::recursive_mutex> guard(pm->lock);
  pm->info = *info;
  pm->activeFree = info->size;
  int n = pm->index;
  if (tavrix_porting_storage_ioctl(TAVRIX_STORAGE_GET_LOGICDEV_NUM, &n) != 0) n = 0;
  if (minimum > n) {
    STORAGE_LOG(3, "[RAZEVA][DEVIPAR][DeviceManager._loadPartitions], subIndex(%d) > logicNum\n", minimum);
    return 0;
  }
  int processed = 0;
  for (int i = 0; i < n; ++i) {
    if (processed >= kMaxLogical) {
      STORAGE_LOG(3, "[RAZEVA][DEVIPAR][DeviceManager._loadPartitions, [main] count >= 24, stoped enum devices.\n");
      break;
    }
    StorageDevInfo p{};
    p.index = pm->index;
    p.subidx = i + 1;
    p.logic = -1;
    if (tavrix_porting_storage_ioctl(TAVRIX_STORAGE_GET_DEV_INFO, &p) == -1) break;
    p.index = pm->index;
    p.logic = DeviceManager_addPLMapItem(pm->devicemgr, p.path);
    // Fresh ids: a partition never gets the id of one still present.
    const int id = DeviceManager_newIds(pm->devicemgr, 1);
    STORAGE_LOG(20, "[RAZEVA][DEVIPAR][DeviceManager._loadPartitions] subidx %d partition_type %d id %d\n", p.subidx,
                p.partition_type, id);
    addBase(pm, p, id, 0);
    if (addActive(pm, p, id, 0)) pm->activeFree -= std::min(pm->activeFree, p.size);
    ++processed;
  }
  DeviceManager_addCounter(pm->devicemgr, processed);
  return processed;
}

intptr_t partitionMgr_ioctl(PartitionManager *pm, int id, int request, uintptr_t value) {
  if (!pm) {
    STORAGE_LOG(3, "[RAZEVA][DEVIPAR][DeviceManager.partitionMgr_ioctl ]empty handle id:%d, name:%d\n", id, request);
    return -1;
  }
  std::lock_guard<std::recursive_mutex> guard(pm->lock);
  switch (request) {
    case PARTITIONMGR_IOCTL_GET_FREE_SIZE:
      return static_cast<int>(pm->activeFree / 1024);
    case PARTITIONMGR_IOCTL_GET_NUMS:
      return countPartitions(pm);
    case PARTITIONMGR_IOCTL_GET_AT:
      return idAt(pm, static_cast<intptr_t>(value));
    case PARTITIONMGR_IOCTL_GET_BY_ID:
      return findActive(pm, id) ? id : -1;
    case PARTITIONMGR_IOCTL_GET_INFO: {
      PartitionInfo *p = findActive(pm, id);
      if (!p) return 0;  // null
      StorageDevInfo fresh = p->info;
      if (tavrix_porting_storage_ioctl(TAVRIX_STORAGE_GET_DEV_INFO, &fresh) != 0) {
        STORAGE_LOG(7, "PARTITIONMGR_IOCTL_GET_INFO. id=%d \n", id);
      } else {
        fresh.index = p->info.index;
        fresh.logic = p->info.logic;
        fresh.status = p->info.status;
        p->info = fresh;
      }
      // The cell is pointer-sized; the record lives as long as the partition.
      return reinterpret_cast<intptr_t>(&p->info);
    }
    case PARTITIONMGR_IOCTL_GET_TYPE: {
      PartitionInfo *p = findActive(pm, id);
      return p ? p->kind : 3;
    }
    default:
      STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager.partitionMgr_ioctl ]id:%d, name:%d\n", id, request);
      return -1;
  }
}

int PartitionManager_procEvent(PartitionManager *pm, int msg, int event, int subidx) {
  if (!pm || msg == 0) return 0;
  if (msg != 257) {
    STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._procEventPartitionManager ]msg:%d, p1:%d, p2:%d\n", msg, event, subidx);
    return -1;
  }
  int posted = 0;
  bool handled = false;
  {
    std::lock_guard<std::recursive_mutex> guard(pm->lock);
    PartitionInfo *active = findActiveBySubidx(pm, subidx);
    switch (event) {
      case 6020:
        if (active) active->info.status = 18, handled = true, posted = active->id;
        break;
      case 6021:
        if (active) {
          bool inBase = false;
          for (const PartitionInfo &b : pm->base) inBase = inBase || b.id == active->id;
          active->info.status = inBase ? kStatusInstalled : 19;
          handled = true;
          posted = active->id;
        }
        break;
      case 6022:
      case 6024:
        if (active) {
          StorageDevInfo fresh = active->info;
          if (tavrix_porting_storage_ioctl(TAVRIX_STORAGE_GET_DEV_INFO, &fresh) == 0) {
            fresh.logic = active->info.logic;
            active->info = fresh;
          }
          handled = true;
          posted = active->id;
        }
        break;
      default:
        STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._procEventPartitionManager][IPTV] msg:%d, p1:%d, p2:%d\n", msg,
                    event, subidx);
        break;
    }
    if (!handled)
      STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._procEventPartitionManager][IPTV] something error. msg:%d, p1:%d, p2:%d\n",
                  msg, event, subidx);
  }
  if (!handled) return -1;
  sdk_control_post_event(0, static_cast<uintptr_t>(event), static_cast<uintptr_t>(posted));
  return 0;
}
