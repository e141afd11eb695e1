/* The simulator's removable disks. A disk is declared in windevice.ini ("storage.disk" disks,
 * "storage.disk[d].letters" such as "E,F", "storage.disk[d].type", "storage.disk[d].label[v]",
 * "storage.disk[d].fs[v]"); each of its volumes is the folder FS-ROOT/<letter>/ and is present
 * while that folder exists. A watch thread reports arrivals and removals to the device
 * callback of device_set_notify: (1, disk, 0, 0) inserted, (2, disk, volume counter, 0)
 * mounted, (3, disk, 0, 0) removed after its last volume; formats report (6020/6021/6022,
 * disk x 65536 + volume, 0, 0). */
#ifndef WBX_STORAGE_H
#define WBX_STORAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 200-byte record exchanged through the storage call. */
typedef struct WbxStorageRecord {
  int32_t disk;          /* 0 */
  int32_t volume;        /* 4: partition number of the volume (1..20), 0 for the disk */
  char path[32];         /* 8: "<letter>/" */
  char name[32];         /* 40: disk name, or the volume's label, or "removeable<n>" */
  int32_t driveType;     /* 72: 0 unknown, 1 removable, 2 fixed, 3 remote, 4 CD-ROM, 5 RAM disk */
  uint32_t start;        /* 76: KiB before the volume on its disk */
  uint32_t size;         /* 80: KiB */
  uint32_t freeSize;     /* 84: KiB */
  char provider[32];     /* 88 */
  char model[32];        /* 120 */
  char serial[32];       /* 152 */
  int32_t fileSystem;    /* 184: 1 FAT16, 2 FAT32, 3 NTFS, 9 other */
  int32_t kind;          /* 188: 1 disk, 20 volume, 0 empty */
  int32_t progress;      /* 192 */
  int32_t partitionType; /* 196 */
} WbxStorageRecord;

/* Device open: reads the declared disks, starts the watch thread; the first scan runs on it
 * once a device callback is set. 0, or -1 without a file root. */
int WbxStorage_start(void);
/* Device close: stops the watch thread and forgets the disks. */
void WbxStorage_close(void);
/* A device callback was set: the first scan runs (when started and not yet done). */
void WbxStorage_callbackSet(void);
/* The storage call (ops 1 to 5; every other op -1). */
int WbxStorage_ioctl(int op, void *argument);
/* Installs the storage call in the porting table. */
void WbxStorage_install(void);

#ifdef __cplusplus
}
#endif

#endif
