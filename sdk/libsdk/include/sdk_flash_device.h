/* The NVRAM flash device: where the flash file systems meet the box's non-volatile memory.
 * It is installed in the device registry as "nvram" and driven in the registry's manner: look
 * it up, open it, select a mode by writing its name through ioctl, read or write one record,
 * close it. It knows four regions:
 *
 *   1  basic NVRAM (porting kind 0; 512 KiB of RAM when the porting layer has none)
 *   Q  quick NVRAM (porting kind 3; 512 KiB of RAM when the porting layer has none)
 *   2  the cache, always 7168 KiB of RAM
 *   A  the application manager's cache, RAM of "appmanager-mem" KiB (default 640)
 *
 * Only region 1 is programmed through the device. The device holds one current mode for every
 * caller, so an ioctl and the read or write after it form one step: callers run those steps
 * under the file systems' lock or during start-up. The device owns the RAM of its regions;
 * a file system that no longer needs a RAM region hands it back with FlashDevice_freeRegion,
 * and uninstalling frees what is left, so no region is freed twice. */
#ifndef SDK_FLASH_DEVICE_H
#define SDK_FLASH_DEVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The record read in the info modes ("info1", "infoQ", "info2", "infoA"). The region's size is
 * sections x sectionSize. */
typedef struct SdkNvramInfo {
  void *start;
  int32_t sections;
  int32_t sectionSize;
} SdkNvramInfo;

/* The record read in mode "query": the kind text ("is-RAM", without regard to case), an
 * address and a size. On success the answer replaces the kind. */
typedef struct SdkNvramQuery {
  union {
    const char *kind;
    intptr_t answer;
  } word;
  void *address;
  int32_t size;
} SdkNvramQuery;

#define FLASH_DEVICE_SIMULATED_SIZE 524288       /* RAM standing in for absent NVRAM */
#define FLASH_DEVICE_CACHE_SIZE (7168 * 1024)    /* region 2 */
#define FLASH_DEVICE_APP_DEFAULT_SIZE 655360     /* region A without "appmanager-mem" */
#define FLASH_DEVICE_CHECK_VALUE 1200000         /* what mode "check" reads */

/* action 1: registers "nvram" (clearing the burn mode); -1: unregisters it, frees the RAM of
 * every region and forgets the instance; any other action does nothing. Returns 0. */
int FlashDevice_install(int action);

/* The device's operations, as the registry hands them out. */
void *FlashDevice_open(void *first, void *second); /* the instance; null when not installed */
int FlashDevice_close(void *instance);             /* mode back to 0; 0 */
/* Selects the mode named by `command` (names compare exactly). A name that matches nothing
 * leaves the mode as it was, except names outside the groups "a", "d", "i", "m", "s", which
 * select no mode (0). 0, or -1 for a null instance or name. */
int FlashDevice_ioctl(void *instance, const char *command);
/* Reads in the current mode: sizeof(SdkNvramInfo) for info, 4 for status, "timeout", "check"
 * and "list" (an int32), sizeof(intptr_t) for a query, the porting layer's result for data
 * (0 for a region of RAM standing in for NVRAM). -1 for a buffer that is null or too short,
 * data outside the region, or a query of an unknown kind; 0 for a mode without a read. */
int FlashDevice_read(void *instance, void *buffer, int length);
/* Writes in the current mode: "init" takes anything; "addr1" a pointer-sized address, "size1"
 * and "mode1" an int32: the length; "data1" burns region 1 through the porting layer and
 * answers its result (0 when region 1 is RAM). -1 for a short or null buffer or data outside
 * region 1; 0 for a mode without a write. */
int FlashDevice_write(void *instance, const void *buffer, int length);

/* 1 when the address lies in region 2 or A; 0 when it lies in region 1 or Q; otherwise logged
 * as out of range and 0. */
int tavrix_nvram_isRAM(void *address, int size);

/* Hands a RAM region back (its start as the info mode gave it): 0 freed, -1 when the device
 * owns no RAM starting there. The region's record is forgotten. */
int FlashDevice_freeRegion(void *start);

/* The region access functions with which the file systems are mounted: each looks "nvram" up,
 * opens it, runs one mode sequence and closes it. A failed lookup answers -1. */
/* 0 with the outputs filled from the info record (start and section size are 0 until then). */
int ffs_nvram_info1(void **start, int *sections, int *sectionSize);
int ffs_nvram_info2(void **start, int *sections, int *sectionSize);
int ffs_nvram_infoA(void **start, int *sections, int *sectionSize);
/* The status word of the region, or -1. */
int ffs_nvram_status1(void *address, int size);
int ffs_nvram_status2(void *address, int size);
int ffs_nvram_statusA(void *address, int size);
/* The "is-RAM" answer for the address, or -1. */
int ffs_nvram_isRAM1(void *address, int size);
int ffs_nvram_isRAM2(void *address, int size);
int ffs_nvram_isRAMA(void *address, int size);
/* The result of the data write (a burn for region 1), or -1. */
int ffs_nvram_write1(void *address, const void *buffer, int length, int burnMode);
int ffs_nvram_write2(void *address, const void *buffer, int length, int burnMode);
int ffs_nvram_writeA(void *address, const void *buffer, int length, int burnMode);

#ifdef __cplusplus
}
#endif

#endif
