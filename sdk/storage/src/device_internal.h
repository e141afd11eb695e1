// Inside the device manager: items and their operations, the storage device and the
// partition manager.
#pragma once

#include "device_manager.h"

#include <cstdint>

struct DeviceItemOps {
  void *(*create)(DeviceManager *manager);
  int (*destroy)(void *object);
  int (*install)(void *object, int index, int autoCount);
  int (*uninstall)(void *object);
  int (*getInfo)(void *object, StorageDevInfo *out);
  int (*setInfo)(void *object, const StorageDevInfo *in);
  int (*procEvent)(void *object, int msg, int event, uintptr_t packed);
  int (*ioControl)(void *object, int request, uintptr_t *value);
};

struct DeviceItem {
  int status = 0;
  int id = 0;
  int type = 0;
  void *object = nullptr;
  DeviceItemOps ops{};
};

// The storage device's operations.
void DevStorage_initOps(DeviceItemOps *ops);

// Fresh ids for devices and partitions: a counter that only grows (never 0).
int DeviceManager_newIds(DeviceManager *manager, int count);

// Partition manager: the device's partitions in a base list (the device) and an active list
// (what the pages edit), and the queue of partition commands.
typedef int (*PartitionReload)(DevStorage *storage, int all);
typedef int (*PartitionUninstall)(DevStorage *storage);
PartitionManager *PartitionManager_new(DeviceManager *manager, DevStorage *storage, int index, PartitionReload reload,
                                       PartitionUninstall uninstall);
int PartitionManager_delete(PartitionManager *manager);
int PartitionManager_loadPartitions(PartitionManager *manager, const StorageDevInfo *info, int minimum, int all);
intptr_t partitionMgr_ioctl(PartitionManager *manager, int id, int request, uintptr_t value);
int PartitionManager_procEvent(PartitionManager *manager, int msg, int event, int subidx);

#define PARTITIONMGR_IOCTL_GET_FREE_SIZE 1
#define PARTITIONMGR_IOCTL_GET_NUMS 2
#define PARTITIONMGR_IOCTL_GET_AT 3
#define PARTITIONMGR_IOCTL_GET_BY_ID 4
#define PARTITIONMGR_IOCTL_GET_INFO 5
#define PARTITIONMGR_IOCTL_GET_TYPE 6
#define PARTITIONMGR_IOCTL_SET_TYPE 7
#define PARTITIONMGR_IOCTL_UPDATE_INFO 8
#define PARTITIONMGR_IOCTL_CREATE 9
#define PARTITIONMGR_IOCTL_DELETE 10
#define PARTITIONMGR_IOCTL_DELETE_ALL 11
#define PARTITIONMGR_IOCTL_FORMAT 12
#define PARTITIONMGR_IOCTL_CANCEL_FORMAT 13
#define PARTITIONMGR_IOCTL_FORMAT_PROGRESS 14
#define PARTITIONMGR_IOCTL_SUBMIT 15
#define PARTITIONMGR_IOCTL_ABOLISH 16
