// A storage device: its information, its partition manager, and one drive per logical device,
// entered in the device manager's path-to-letter map and handed to the file manager.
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

// The record is handed by address to tavrix_porting_storage_ioctl, which fills it, so both sides
// must agree on its layout. A field added, resized or moved here stops the build instead of
// shifting what the porting layer writes.
static_assert(sizeof(StorageDevInfo) == 204, "the device information record is 204 bytes");
static_assert(offsetof(StorageDevInfo, format_type) == 184 && offsetof(StorageDevInfo, logic) == 200,
              "device information layout");

namespace {

// Bit of DevStorage::flags: set when devReload has run to its end, cleared by devUninstall, and
// read by DEVICE_IOCTL_UPLOAD.
constexpr int kLoaded = 1;

// One installed volume. The file manager is given the address of this record and of its `info`, so
// each is allocated singly and kept by pointer: when the list grows, only the pointers move.
struct DevStorageDrive {
  StorageDevInfo info{};
  // Null until the file manager has taken the drive. removeDrive then has nothing to uninstall
  // there, and a later installDrive tries again.
  void *driveHandle = nullptr;
  bool valid = false;
};

}  // namespace

// The object behind a storage DeviceItem. devInstall fills `info` and makes the partition manager,
// devReload builds `drives` from what the porting layer reports, and devIoControl answers from
// these three. It has no lock of its own; the device manager calls in with its lock held.
struct DevStorage {
  DeviceManager *manager = nullptr;
  // Owned. Made by the first install with a non-zero autoCount and kept through devUninstall until
  // devDelete, so it is null for a device that was only registered.
  PartitionManager *partitionMgr = nullptr;
  // The device as a whole. Its `index` is what the device manager finds the item by, and its
  // `logic` stays -1 after an install because letters belong to the drives.
  StorageDevInfo info{};
  // Owned, one entry per volume. The position in this list is what DEVICE_IOCTL_GET_DRIVE takes,
  // so it may shift when a drive is removed.
  std::vector<DevStorageDrive *> drives;
  unsigned flags = 0;
};

namespace {

// ---- Storage device -------------------------------------------------------------------------

void *devNew(DeviceManager *manager) {
  auto *d = new (std::nothrow) DevStorage;
  if (d) d->manager = manager;
  return d;
}

// Frees the partition manager and the object, but not the records `drives` points to. devUninstall
// has to run first, as it does in both places where the device manager destroys an item.
int devDelete(void *object) {
  auto *d = static_cast<DevStorage *>(object);
  if (!d) return 0;
  // The partition manager holds a pointer to this object and calls back into it, so it goes first.
  PartitionManager_delete(d->partitionMgr);
  delete d;
  return 1;
}

// Identity of a volume across reloads: device, start and size. `subidx` is left out because
// devReload numbers the volumes afresh: when volume 1 of two disappears, the other is asked for as
// 1 instead of 2 and must still match its drive.
bool sameDrive(const StorageDevInfo &a, const StorageDevInfo &b) {
  return a.index == b.index && a.start == b.start && a.size == b.size;
}

// Adds or refreshes the drive of one volume. 1 means the drive is in the list, even when the file
// manager gave no handle; 0 means no memory.
int installDrive(DevStorage *d, const StorageDevInfo &info) {
  DevStorageDrive *drive = nullptr;
  // A drive installed before (kept by a reload) stays installed once.
  for (DevStorageDrive *x : d->drives)
    if (sameDrive(x->info, info)) drive = x;
  if (!drive) {
    drive = new (std::nothrow) DevStorageDrive;
    if (!drive) {
      STORAGE_LOG(1, "[RAZEVA][DEVISTOR][DeviceManager.DevStorage_allocDrive ]cannot found realloc memory by index %d\n",
                  d->info.index);
      return 0;
    }
    d->drives.push_back(drive);
  }
  // A kept drive is refreshed too, so a new `subidx` or `logic` is taken over. The copy goes into
  // the same record, so the address the file manager holds stays good.
  drive->info = info;
  drive->valid = true;
  DeviceManagerParts *parts = DeviceManager_parts();
  // The handle test keeps a drive that survived a reload from being handed over twice. The hook
  // and the file manager are both optional.
  if (!drive->driveHandle && parts->FileManager_installDrive && DeviceManager_getFileManager())
    drive->driveHandle = parts->FileManager_installDrive(DeviceManager_getFileManager(), drive, &drive->info);
  return 1;
}

// Takes one drive out of the file manager and the letter map.
void removeDrive(DevStorage *d, DevStorageDrive *drive) {
  DeviceManagerParts *parts = DeviceManager_parts();
  // The file manager lets go before the record is freed, since it was given the record's address.
  if (drive->driveHandle && parts->FileManager_uninstallDrive && DeviceManager_getFileManager())
    parts->FileManager_uninstallDrive(DeviceManager_getFileManager(), drive->driveHandle);
  // Frees the letter slot, found by the path text, so this has to come before the delete.
  DeviceManager_removePLMapItem(d->manager, drive->info.path);
  DeviceManager_addCounter(d->manager, -1);
  delete drive;
}

// Removes all drives but keeps the object and its partition manager. That matters because the
// partition manager itself calls this through its uninstall callback, and the device can be
// installed again afterwards.
int devUninstall(void *object) {
  auto *d = static_cast<DevStorage *>(object);
  if (!d) return 0;
  STORAGE_LOG(20, "[RAZEVA][DEVISTOR][DeviceManager.DevStorage_uninstall ]index: %d, nums drive:%d\n", d->info.index,
              static_cast<int>(d->drives.size()));
  // Each drive leaves the list before it is freed, so the list holds no dangling pointer while the
  // file manager is being called.
  while (!d->drives.empty()) {
    DevStorageDrive *drive = d->drives.front();
    d->drives.erase(d->drives.begin());
    removeDrive(d, drive);
  }
  d->flags &= ~static_cast<unsigned>(kLoaded);
  return 1;
}

// Brings the drives in line with the volumes the device reports: a volume installed before
// stays as it is (each mount notice of a disk with several volumes reloads it), new ones are
// installed, and drives whose volume is gone are removed.
int devReload(DevStorage *d) {
  STORAGE_LOG(20, "[RAZEVA][DEVISTOR][DeviceManager._reload ]index = %d\n", d->info.index);
  // One cell used both ways: the device index goes in, the number of volumes comes out.
  int n = d->info.index;
  const int result = tavrix_porting_storage_ioctl(TAVRIX_STORAGE_GET_LOGICDEV_NUM, &n);
  // Without a volume count the drives can't be compared, so all of them are dropped and kLoaded is
  // cleared with them.
  if (result != 0) {
    STORAGE_LOG(3, "[RAZEVA][DEVISTOR][DeviceManager.DevStorage_reload ]ret error. index = %d, logicDeviceNum = %d\n",
                d->info.index, n);
    devUninstall(d);
    return 0;
  }
  std::vector<StorageDevInfo> volumes;
  for (int i = 0; i < n; ++i) {
    // Volumes are numbered from 1, while devInstall uses `subidx` 0 to ask for the device itself.
    // With n = 2 the requests carry 1 and 2.
    StorageDevInfo info{};
    info.index = d->info.index;
    info.subidx = i + 1;
    info.logic = -1;
    tavrix_porting_storage_ioctl(TAVRIX_STORAGE_GET_DEV_INFO, &info);
    volumes.push_back(info);
  }
  // The drives whose volume is gone leave first, so that their letters are free again.
  for (auto it = d->drives.begin(); it != d->drives.end();) {
    DevStorageDrive *drive = *it;
    if (std::any_of(volumes.begin(), volumes.end(), [&](const StorageDevInfo &v) { return sameDrive(drive->info, v); })) {
      ++it;
      continue;
    }
    it = d->drives.erase(it);
    removeDrive(d, drive);
  }
  for (StorageDevInfo &info : volumes) {
    // The slot number is the path's first letter counted from 'C': a path beginning with 'D' gives
    // `logic` 1. When no slot can be had, `logic` is -1 and the drive is installed all the same.
    info.logic = DeviceManager_addPLMapItem(d->manager, info.path);
    installDrive(d, info);
  }
  // Also reached with no volumes at all: a device that reports 0 counts as loaded.
  d->flags |= kLoaded;
  return 1;
}

// Two stages, chosen by autoCount. 0 only notes the index, so that the item can be found; any
// other value reads the device, loads its partitions and builds the drives. It may run again on
// the same object, which then keeps its partition manager and the drives still present.
int devInstall(void *object, int index, int autoCount) {
  auto *d = static_cast<DevStorage *>(object);
  if (!d) return 0;
  d->info.index = index;
  if (autoCount == 0) return 1;
  d->info.subidx = 0;
  d->info.logic = -1;
  const int result = tavrix_porting_storage_ioctl(TAVRIX_STORAGE_GET_DEV_INFO, &d->info);
  // The porting layer was given the whole record to fill, so the index is put back: findItem must
  // go on finding the device under the number it was installed with.
  d->info.index = index;
  d->info.logic = -1;
  if (result != 0) {
    STORAGE_LOG(3, "[RAZEVA][DEVISTOR][DeviceManager._installStorageDevice0 ]ret error. idx = %d, TAVRIX_STORAGE_GET_DEV_INFO = %d\n",
                index, result);
    return 0;
  }
  // The two small functions adapt devReload and devUninstall to the callback types; the second
  // argument of the reload callback is ignored.
  if (!d->partitionMgr)
    d->partitionMgr = PartitionManager_new(
        d->manager, d, index, [](DevStorage *storage, int) { return devReload(storage); },
        [](DevStorage *storage) { return devUninstall(storage); });
  if (!d->partitionMgr) {
    STORAGE_LOG(1, "[RAZEVA][DEVISTOR][DeviceManager._installStorageDevice ] , me->partitionmgr == NULL(err), index = %d, automount = %d\n",
                index, autoCount);
    return 0;
  }
  // Partitions are loaded before the drives, and autoCount is passed on as `minimum`. The result
  // of the reload does not change the answer of 1.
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

// Replaces the whole record, `index` included, and with it the number the device manager finds
// this device by.
int devSetInfo(void *object, const StorageDevInfo *in) {
  auto *d = static_cast<DevStorage *>(object);
  if (!d || !in) return 0;
  d->info = *in;
  return 1;
}

// Indexed by event - UVO_DEVICE_PARTITION_FIRST, so the order must follow the event codes, with
// one name for each code up to UVO_DEVICE_PARTITION_LAST.
const char *kEventNames[] = {"UVO_DEVICE_PARTITION_FORMAT_START", "UVO_DEVICE_PARTITION_FORMAT_SUCCESS",
                             "UVO_DEVICE_PARTITION_FORMAT_FAILED", "UVO_DEVICE_PARTITION_CANCEL_FORMAT_SUCCESS",
                             "UVO_DEVICE_PARTITION_CANCEL_FORMAT_FAILED", "UVO_DEVICE_PARTITION_CREATE_SUCCESS",
                             "UVO_DEVICE_PARTITION_CREATE_FAILED", "UVO_DEVICE_PARTITION_DELETE_SUCCESS",
                             "UVO_DEVICE_PARTITION_DELETE_FAILED", "UVO_DEVICE_PARTITION_INSTALL_SUCCESS",
                             "UVO_DEVICE_PARTITION_INSTALL_FAILED"};

// Passes a partition event on to the partition manager. Message 257 is the mark
// DeviceManager_procEvent puts on these; its message 0 ticks end here. The answer is -1 whether or
// not the event was passed on, and 0 only for a null object.
int devProcEvent(void *object, int msg, int event, uintptr_t packed) {
  auto *d = static_cast<DevStorage *>(object);
  if (!d) return 0;
  if (msg != 257 || event < UVO_DEVICE_PARTITION_FIRST || event > UVO_DEVICE_PARTITION_LAST) return -1;
  if (packed == 0) {
    STORAGE_LOG(3, "[RAZEVA][DEVISTOR][DeviceManager.procEvent ]p1 = %d p2 = %d\n", event, 0);
    return -1;
  }
  // The low 16 bits are the signed partition number, the rest the device index: 131075 (0x20003)
  // is device 2, partition 3, and a low half of 0xFFFF reads as -1.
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

// `value` changes its meaning with the request: a cell for the answer, a cell read and then
// overwritten, an array of two cells, or a partition id passed as the pointer itself. Text answers
// point into `info`, so they last only as long as this object. DeviceItem_ioctl calls this under
// the manager's lock.
int devIoControl(void *object, int request, uintptr_t *value) {
  auto *d = static_cast<DevStorage *>(object);
  if (!d) return -1;
  auto cell = [value](uintptr_t v) {
    if (value) *value = v;
    return value ? 0 : -1;
  };
  // For requests whose answer is a number from the partition manager. That answer goes into
  // *value, sign-extended, and the return is 0 even if the answer is negative; -1 means only that
  // there was no partition manager or no cell.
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
      // Divided by 1,024 and rounded down: a size of 4,096 is answered as 4.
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
    // In: a position from 0; out: the file manager's handle, which may be null with a return of 0
    // when the drive was not taken over. A position out of range gives 0 and -1.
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
    // value[0] is the position and value[1] the address of the record to fill.
    case DEVICE_IOCTL_GET_DRIVE_INFO: {
      if (!value) return -1;
      auto *out = reinterpret_cast<StorageDevInfo *>(value[1]);
      if (!out) return -1;
      const intptr_t at = static_cast<intptr_t>(value[0]);
      *out = StorageDevInfo{};
      // These fields are set before the position is checked, so even a -1 leaves a cleared record
      // that names the device.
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
      // The manager's lock is taken again inside, which works because it is recursive. Nothing of
      // `d` may be used after this call.
      return DeviceManager_uninstallStorageDevice(d->manager, 1, index) != 0 ? 0 : -1;
    }
    case DEVICE_IOCTL_CHECK:
      return 0;
    case DEVICE_IOCTL_UPLOAD: {
      if (d->flags & kLoaded) return 0;
      // A scratch record keeps this query from overwriting the device's own `info`.
      StorageDevInfo scratch{};
      scratch.index = d->info.index;
      return tavrix_porting_storage_ioctl(TAVRIX_STORAGE_GET_DEV_INFO, &scratch);
    }
    case DEVICE_IOCTL_SET_PARTITION_INFO:
    case DEVICE_IOCTL_CREATE_PARTITION: {
      // Both requests need value[1]. An update reads value[0] as the partition id, while a create
      // passes the whole array on.
      if (!d->partitionMgr || !value || !value[1]) {
        STORAGE_LOG(1, "[RAZEVA][DEVISTOR][DeviceManager._IOCTL_PATITION_CREATE ]mgr: 0x%x, value:0x%x\n",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(d->partitionMgr)),
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(value)));
        return 0;
      }
      if (request == DEVICE_IOCTL_SET_PARTITION_INFO)
        return static_cast<int>(partitionMgr_ioctl(d->partitionMgr, static_cast<int>(value[0]),
                                                   PARTITIONMGR_IOCTL_UPDATE_INFO, value[1]));
      return static_cast<int>(
          partitionMgr_ioctl(d->partitionMgr, 0, PARTITIONMGR_IOCTL_CREATE, reinterpret_cast<uintptr_t>(value)));
    }
    case DEVICE_IOCTL_DELETE_PARTITION:
    case DEVICE_IOCTL_DELETE_ALL_PARTITIONS:
    case DEVICE_IOCTL_FORMAT_PARTITION:
    case DEVICE_IOCTL_CANCEL_FORMAT:
    case DEVICE_IOCTL_SUBMIT:
    case DEVICE_IOCTL_ABOLISH: {
      // Pairs each device request with the partition manager's own number and the name for the
      // log. A request added to the case labels above needs a row here, or it ends in the -1 after
      // the loop.
      static const struct {
        int request, pmRequest;
        const char *name;
      } kMap[] = {{DEVICE_IOCTL_DELETE_PARTITION, PARTITIONMGR_IOCTL_DELETE, "_IOCTL_PATITION_DELETE"},
                  {DEVICE_IOCTL_DELETE_ALL_PARTITIONS, PARTITIONMGR_IOCTL_DELETE_ALL, "_IOCTL_PATITION_DELETE_ALL"},
                  {DEVICE_IOCTL_FORMAT_PARTITION, PARTITIONMGR_IOCTL_FORMAT, "_IOCTL_PATITION_FORMAT"},
                  {DEVICE_IOCTL_CANCEL_FORMAT, PARTITIONMGR_IOCTL_CANCEL_FORMAT, "_IOCTL_PATITION_FORMAT_CANCEL"},
                  {DEVICE_IOCTL_SUBMIT, PARTITIONMGR_IOCTL_SUBMIT, "_IOCTL_PATITION_SUBMIT"},
                  {DEVICE_IOCTL_ABOLISH, PARTITIONMGR_IOCTL_ABOLISH, "_IOCTL_PATITION_ABOLISH"}};
      for (const auto &m : kMap) {
        if (m.request != request) continue;
        if (!d->partitionMgr) {
          STORAGE_LOG(1, "[RAZEVA][DEVISTOR][DeviceManager.%s ]mgr: 0x%x, value:0x%x\n", m.name, 0u,
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(value)));
          return -1;
        }
        // The partition id travels in the value argument itself.
        const int id = static_cast<int>(reinterpret_cast<intptr_t>(value));
        return static_cast<int>(partitionMgr_ioctl(d->partitionMgr, id, m.pmRequest, 0));
      }
      return -1;
    }
    case DEVICE_IOCTL_FORMAT_PROGRESS:
      return partition(PARTITIONMGR_IOCTL_FORMAT_PROGRESS, value ? static_cast<int>(*value) : 0, 0);
    case DEVICE_IOCTL_SET_PARTITION_TYPE:
      // The comma expression zeroes the cell if there is one and then answers -1 either way.
      if (!d->partitionMgr || !value) return cell(0), -1;
      value[0] = static_cast<uintptr_t>(static_cast<intptr_t>(
          partitionMgr_ioctl(d->partitionMgr, static_cast<int>(value[0]), PARTITIONMGR_IOCTL_SET_TYPE, value[1])));
      return 0;
    case DEVICE_IOCTL_GET_PARTITION_NUM:
      return partition(PARTITIONMGR_IOCTL_GET_NUMS, 0, 0);
    // The position travels as the argument with id 0, whereas the request by id below passes the
    // cell as the id.
    case DEVICE_IOCTL_GET_PARTITION_AT:
      return partition(PARTITIONMGR_IOCTL_GET_AT, 0, value ? *value : 0);
    case DEVICE_IOCTL_GET_PARTITION_BY_ID:
      return partition(PARTITIONMGR_IOCTL_GET_BY_ID, value ? static_cast<int>(*value) : 0, 0);
    case DEVICE_IOCTL_GET_PARTITION_INFO:
      if (!d->partitionMgr || !value) return cell(0), -1;
      *value = static_cast<uintptr_t>(
          partitionMgr_ioctl(d->partitionMgr, static_cast<int>(*value), PARTITIONMGR_IOCTL_GET_INFO, 0));
      // The answer is an address, so 0 means no such partition and is turned into -1, unlike in
      // the `partition` helper.
      return *value ? 0 : -1;
    case DEVICE_IOCTL_GET_PARTITION_TYPE:
      return partition(PARTITIONMGR_IOCTL_GET_TYPE, value ? static_cast<int>(*value) : 0, 0);
    default:
      return -1;
  }
}

}  // namespace

// The initialisers are matched by position, so their order must follow the members of
// DeviceItemOps.
void DevStorage_initOps(DeviceItemOps *ops) {
  *ops = DeviceItemOps{devNew, devDelete, devInstall, devUninstall, devGetInfo, devSetInfo, devProcEvent, devIoControl};
}
