/* The device registry: up to 16 devices publish their operations under a name (at most 39
 * characters). A caller looks a device up, opens it, selects a mode with ioctl, reads or writes
 * a record in that mode and closes it. The NVRAM flash device ("nvram") is the one user here.
 * Devices are installed and removed during start-up and shutdown; the registry has its own
 * lock, so lookups from other threads are safe. */
#ifndef SDK_DEVICE_H
#define SDK_DEVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SDK_DEVICE_MAX 16
#define SDK_DEVICE_NAME_SIZE 40 /* names have at most 39 characters */

/* A device's table of operations: eight pointer-sized entries, the last three unused. */
typedef struct SdkDeviceOps {
  void *(*open)(void *first, void *second);                   /* the instance, or null */
  int (*close)(void *instance);
  int (*ioctl)(void *instance, const char *command);          /* selects the mode */
  int (*read)(void *instance, void *buffer, int length);
  int (*write)(void *instance, const void *buffer, int length);
  void (*reserved[3])(void);
} SdkDeviceOps;

/* One entry of the registry; an empty name marks a free entry. */
typedef struct SdkDevice {
  char name[SDK_DEVICE_NAME_SIZE];
  SdkDeviceOps ops;
} SdkDevice;

/* Registers a copy of `ops` under `name`: 0. A name already registered gets the new operations
 * and the call answers -1 (logged); so do a null or over-long name, null operations and a full
 * registry. */
int sdk_install_device(const char *name, const SdkDeviceOps *ops);
/* Removes the device: 0, or -1 for an unknown or null name. */
int sdk_uninstall_device(const char *name);
/* Copies the device's operations into *ops: 0, or -1 (unknown name, null arguments). */
int sdk_device_lookup(const char *name, SdkDeviceOps *ops);

#ifdef __cplusplus
}
#endif

#endif
