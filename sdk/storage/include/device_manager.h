/* Storage devices of the box: the device manager (ids, drive letters, page events 6001-6030,
 * the "DEVT" thread), storage devices with their partitions and drives, and the handle
 * registry of objects that live on a drive.
 *
 * Locking: the manager has one lock (items, letter slots, path-to-letter map), each partition
 * manager one, the handle registry one; callbacks, page events and porting calls that can
 * come back run after they are released. */
#ifndef DEVICE_MANAGER_H
#define DEVICE_MANAGER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The device information record (204 bytes): the porting layer's 200-byte record and the
 * middleware's letter slot. */
typedef struct StorageDevInfo {
  int32_t index;   /* device index */
  int32_t subidx;  /* 0 the whole device, 1..n a logical device */
  char path[32];   /* mount path, first character the drive letter ("E/") */
  char name[32];
  int32_t type;    /* 0 unknown, 1 removable, 2 fixed, 3 remote, 4 CD-ROM, 5 RAM disk */
  uint32_t start;
  uint32_t size;   /* KB */
  uint32_t freeSize;
  char provider[32];
  char model[32];
  char serial[32];
  int32_t format_type; /* 1 FAT16, 2 FAT32, 3 NTFS, 4 EXT2, 5 EXT3, 6 EXT4, 9 unknown */
  int32_t status;      /* partition state 0, 16..20 */
  int32_t progress;
  int32_t partition_type;
  int32_t logic;       /* letter slot 0..23 (or 0..63 for created partitions), -1 none */
} StorageDevInfo;

typedef struct DeviceManager DeviceManager;
typedef struct DeviceItem DeviceItem;
typedef struct DevStorage DevStorage;
typedef struct PartitionManager PartitionManager;
typedef struct StorageHandleCtl StorageHandleCtl;

/* Page events (system event 0x8006, p1 the code). */
#define UVO_DEVICE_USB_INSERT 6001
#define UVO_DEVICE_USB_MOUNTED 6002
#define UVO_DEVICE_USB_DELETE 6003
#define UVO_DEVICE_USB_REINSERT 6004
#define UVO_DEVICE_DISK_MOUNTED 6011
#define UVO_DEVICE_DISK_UNMOUNTED 6012
#define UVO_DEVICE_PARTITION_FIRST 6020
#define UVO_DEVICE_PARTITION_LAST 6030

/* DeviceManager_ioctl requests. */
#define DEVMGR_IOCTL_GET_COUNT 1
#define DEVMGR_IOCTL_GET_AT 2
#define DEVMGR_IOCTL_GET_STORAGE_COUNT 3
#define DEVMGR_IOCTL_GET_STORAGE_AT 4
#define DEVMGR_IOCTL_GET_REMOVABLE_COUNT 5
#define DEVMGR_IOCTL_GET_REMOVABLE_AT 6

/* DeviceItem_ioctl requests (1 and 9 answered by the item, the rest by the device). */
#define DEVICE_IOCTL_GET_ID 1
#define DEVICE_IOCTL_GET_NAME 2
#define DEVICE_IOCTL_GET_TYPE 3
#define DEVICE_IOCTL_GET_TOTAL_SIZE 4
#define DEVICE_IOCTL_GET_FREE_SIZE 5
#define DEVICE_IOCTL_GET_PROVIDER 6
#define DEVICE_IOCTL_GET_SERIAL 7
#define DEVICE_IOCTL_GET_MODEL 8
#define DEVICE_IOCTL_GET_STATUS 9
#define DEVICE_IOCTL_GET_DRIVE_NUM 10
#define DEVICE_IOCTL_GET_DRIVE 11
#define DEVICE_IOCTL_GET_DRIVE_INFO 12
#define DEVICE_IOCTL_REMOVE 13
#define DEVICE_IOCTL_CHECK 14
#define DEVICE_IOCTL_UPLOAD 15
#define DEVICE_IOCTL_SET_PARTITION_INFO 16
#define DEVICE_IOCTL_CREATE_PARTITION 17
#define DEVICE_IOCTL_DELETE_PARTITION 18
#define DEVICE_IOCTL_DELETE_ALL_PARTITIONS 19
#define DEVICE_IOCTL_FORMAT_PARTITION 20
#define DEVICE_IOCTL_FORMAT_PROGRESS 21
#define DEVICE_IOCTL_CANCEL_FORMAT 22
#define DEVICE_IOCTL_SUBMIT 23
#define DEVICE_IOCTL_ABOLISH 24
#define DEVICE_IOCTL_GET_PARTITION_NUM 25
#define DEVICE_IOCTL_GET_PARTITION_AT 26
#define DEVICE_IOCTL_GET_PARTITION_BY_ID 27
#define DEVICE_IOCTL_GET_PARTITION_INFO 28
#define DEVICE_IOCTL_GET_PARTITION_TYPE 29
#define DEVICE_IOCTL_SET_PARTITION_TYPE 30

/* Partition states, kinds and commands. */
#define PARTITION_STATUS_NEW 16
#define PARTITION_STATUS_CREATED 17
#define PARTITION_STATUS_FORMATTING 18
#define PARTITION_STATUS_FORMATTED 19
#define PARTITION_STATUS_INSTALLED 20
#define PARTITION_KIND_MAIN 0
#define PARTITION_KIND_EXTENDED 1
#define PARTITION_KIND_LOGICAL 2

/* The sub-managers of the file interfaces, copying, searching and file streams, filled by the
 * modules that build them; an empty entry is skipped (a drive then has no DiskDrive). */
typedef struct DeviceManagerParts {
  void *(*FileManager_new)(void);
  void (*FileManager_delete)(void *fileManager);
  void *(*FileManager_installDrive)(void *fileManager, void *drive, const StorageDevInfo *info);
  void (*FileManager_uninstallDrive)(void *fileManager, void *driveHandle);
  void (*FileManager_procEvent)(void *fileManager, int msg, uintptr_t p1, uintptr_t p2);
  void *(*FileStreamMgr_create)(void);
  void (*fileStreamMgr_destroy)(void *fileStreamMgr);
  void *(*FinderTaskMgr_new)(void);
  void (*FinderTaskMgr_delete)(void *finderTaskMgr);
  int (*FinderTaskMgr_isBusy)(void *deviceManager); /* asked after every message of "DEVT" */
  void (*FileManager_FinderTaskMgr_proc)(void *finderTaskMgr, int msg, uintptr_t p1, uintptr_t p2);
} DeviceManagerParts;
DeviceManagerParts *DeviceManager_parts(void);

DeviceManager *DeviceManager_new(void);
void DeviceManager_delete(DeviceManager *manager);
DeviceManager *DeviceManager_get(void);
void *DeviceManager_getFileManager(void);
void *DeviceManager_getFileStreamMgr(void);
StorageHandleCtl *DeviceManager_getHandleCtl(void);
void *DeviceManager_getFinderTaskMgr(void);
int DeviceManager_getPartitionCounter(DeviceManager *manager);
int DeviceManager_addCounter(DeviceManager *manager, int delta);
int DeviceManager_getDeviceCount(void);
DeviceItem *DeviceManager_installDevice(DeviceManager *manager, int type, int index, int autoCount);
int DeviceManager_uninstallStorageDevice(DeviceManager *manager, int type, int index);
int DeviceManager_mount(DeviceManager *manager, int type, int autoCount);
int DeviceManager_procEvent(DeviceManager *manager, int msg, uintptr_t p1, uintptr_t p2);
int DeviceManager_ioctl(DeviceManager *manager, int request, uintptr_t *value);
int DeviceItem_ioctl(DeviceItem *item, int request, uintptr_t *value);
int DeviceManager_addDriveLetter(DeviceManager *manager, int slot);
int DeviceManager_delDriveLetter(DeviceManager *manager, int slot);
int DeviceManager_allocDriveLetter(DeviceManager *manager);
int DeviceManager_addPLMapItem(DeviceManager *manager, const char *path);
int DeviceManager_removePLMapItem(DeviceManager *manager, const char *path);
const char *DeviceManager_logic2Path(int letter);
int DeviceManager_getLetterByPath(const char *path);
int DeviceManager_getLetterAt(int slot);
/* Posts a tick to "DEVT" (work was queued for it); nothing without a manager. */
void DeviceManager_wake(void);
/* The thread id of "DEVT" (0 without a manager), for tests and logs. */
int DeviceManager_threadLoop(void);

/* Handle registry. */
StorageHandleCtl *StorageHandleCtl_new(void);
void StorageHandleCtl_delete(StorageHandleCtl *registry);
int StorageHandleCtl_capacity(StorageHandleCtl *registry);
typedef void (*StorageHandleCallback)(void *handle, int registerId);
int FileManager_registerHandle(void *handle, StorageHandleCallback callback, int letter);
int FileManager_unregisterHandle(void *handle, int registerId);
void FileManager_releaseHandles(int letter);

#ifdef __cplusplus
}
#endif

#endif
