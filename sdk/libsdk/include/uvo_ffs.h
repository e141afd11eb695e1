/* The block flash file system: a hierarchy of directories and files kept in 512-byte blocks
 * of one memory region, mounted once per region of the NVRAM flash device (the basic file
 * system on region 1, the cache on region 2, the application manager's on region A).
 *
 * Two modes, chosen at mount from the region's is-RAM answer:
 *   RAM mode    blocks are read and changed in place in the region;
 *   flash mode  the region is memory-mapped flash: reads go to it directly, every change is
 *               made in a RAM copy of its 64 KiB section (a cache entry), and the flush
 *               timer (UvoFFS_cacheTimer) writes changed sections back through the region's
 *               write callback and confirms them through the status callback.
 *
 * The region is untrusted: whatever a crash, a power cut or an older build left there is
 * read only as far as it is consistent, and no operation reads or writes outside it.
 *
 * Threads: an instance has no lock. Every call on one instance (file operations, the timer
 * steps, the check) must come from one thread at a time; the shell runs them under its lock.
 *
 * Results follow the file system's codes: handles are 1 to 32; -8 names a handle out of
 * range, not open, or left stale by the removal of its file. */
#ifndef UVO_FFS_H
#define UVO_FFS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UvoFFS UvoFFS;

/* The region callbacks (the NVRAM device's ffs_nvram_* functions have these shapes). */
typedef int (*UvoFFS_InfoFn)(void **start, int *sections, int *sectionSize);
typedef int (*UvoFFS_ReadFn)(void *address, void *buffer, int length);
typedef int (*UvoFFS_WriteFn)(void *address, const void *buffer, int length, int burnMode);
typedef int (*UvoFFS_StatusFn)(void *address, int size); /* 1 when the last burn has finished */
typedef int (*UvoFFS_IsRamFn)(void *address, int size);  /* 1 RAM, 0 flash, -1 unknown */
typedef void *(*UvoFFS_MallocFn)(size_t size, const char *file, int line);
typedef void (*UvoFFS_FreeFn)(void *block, const char *file, int line);

#define UVO_FFS_BLOCK_SIZE 512
#define UVO_FFS_MAX_NAME 46        /* longer names are stored cut to this length */
#define UVO_FFS_HANDLES 32
#define UVO_FFS_MAX_CACHES 24      /* cache entries of a flash-mode instance at most */
#define UVO_FFS_FLUSH_DELAY 3200   /* ms between two flush starts of one entry */
#define UVO_FFS_FIRST_POLL 500     /* ms after a flush start before the status is asked */
#define UVO_FFS_FLUSH_TIMEOUT 12000
#define UVO_FFS_CHECK_PERIOD 60000

/* Entry of UvoFFS_readDir. */
#define UVO_FFS_TYPE_DIR 1
#define UVO_FFS_TYPE_FILE 2
typedef struct UvoFFSDirEntry {
  int32_t type;
  char name[256];
} UvoFFSDirEntry;

/* Mounts the file system of the region that `info` describes (formatting it when block 0 does
 * not hold the root, repairing it when its links are broken) and returns the instance; null
 * without an info callback, for a region without memory, or when memory runs out. */
UvoFFS *UvoFFS_new(UvoFFS_InfoFn info, UvoFFS_ReadFn read, UvoFFS_WriteFn write, UvoFFS_StatusFn status,
                   UvoFFS_IsRamFn isRam, UvoFFS_MallocFn mallocFn, UvoFFS_FreeFn freeFn, int id);
/* Unmounts: checks, writes every changed section with burn mode 1, frees the instance (and a
 * RAM region the NVRAM device allocated for it). A null instance is ignored. */
void UvoFFS_delete(UvoFFS *fs);

/* Files. Paths are separated by "/", a leading "/" names the root, names compare without
 * regard to case, and a path ending in "/" names "index.htm" in that directory. */
int UvoFFS_openFile(UvoFFS *fs, const char *path, const char *mode);
int UvoFFS_closeFile(UvoFFS *fs, int handle);
int UvoFFS_readFile(UvoFFS *fs, int handle, void *buffer, int length);
int UvoFFS_writeFile(UvoFFS *fs, int handle, const void *buffer, int length);
int UvoFFS_seekFile(UvoFFS *fs, int handle, int offset, int origin);
int UvoFFS_tellFile(UvoFFS *fs, int handle);
int UvoFFS_getFileSize(UvoFFS *fs, int handle);
/* stored != 0: the value kept in the file's first block; otherwise the CRC-32 of its bytes
 * (reflected, from 0, no final complement), 0xFFFFFFFF for an empty file or a bad handle. */
uint32_t UvoFFS_getFileCRC32(UvoFFS *fs, int handle, int stored);
/* Stores the value and returns the previous one; 0xFFFFFFFF on failure. */
uint32_t UvoFFS_setFileCRC32(UvoFFS *fs, int handle, uint32_t value);
int UvoFFS_freeSpace(UvoFFS *fs);
int UvoFFS_totalSpace(UvoFFS *fs);
int UvoFFS_fileExist(UvoFFS *fs, const char *path);
int UvoFFS_removeFile(UvoFFS *fs, const char *path);
int UvoFFS_moveFile(UvoFFS *fs, const char *source, const char *destination);
int UvoFFS_renameFile(UvoFFS *fs, const char *path, const char *newName);
int UvoFFS_accessFile(UvoFFS *fs);

/* Directories. `dirNode` arguments are opaque; null stands for the root. */
int UvoFFS_dirExist(UvoFFS *fs, const char *path);
int UvoFFS_makeDir(UvoFFS *fs, void *dirNode, const char *path);
int UvoFFS_makePath(UvoFFS *fs, void *dirNode, const char *path);
int UvoFFS_removeDir(UvoFFS *fs, const char *path);
int UvoFFS_moveDir(UvoFFS *fs, const char *source, const char *destination);
int UvoFFS_openDir(UvoFFS *fs, const char *path);
int UvoFFS_readDir(UvoFFS *fs, int handle, UvoFFSDirEntry *entry);
int UvoFFS_closeDir(UvoFFS *fs, int handle);

/* Housekeeping. */
/* One step of the flush machine (flash mode); hold != 0 keeps a flushed entry beyond the
 * third from being freed. */
void UvoFFS_cacheTimer(UvoFFS *fs, int hold);
/* Runs the consistency check when a check period has passed since the last one. */
void UvoFFS_checkTimer(UvoFFS *fs);
/* 1 when the block maps and the directory tree disagree on the used blocks, else 0. */
int UvoFFS_check(UvoFFS *fs);
/* Rebuilds the block maps from the tree, cutting broken chains and dropping damaged entries. */
void UvoFFS_fixit(UvoFFS *fs);
/* Logs the tree; with both outputs, a table of copies of every file's name (the caller frees
 * the names with free() and then the table). 0. */
int UvoFFS_list(UvoFFS *fs, char ***names, int *count);
int UvoFFS_blockSize(void);

/* The flush and check driver: three rounds of UvoFFS_cacheTimer(hold 0) and UvoFFS_checkTimer
 * over the basic, cache and APP file systems, skipping those not mounted. Its caller runs it
 * under the file systems' lock. */
void sdk_ffs_timer(void);
/* The instances sdk_ffs_timer visits (null for one not mounted). */
void sdk_ffs_timerInstances(UvoFFS *basic, UvoFFS *cache, UvoFFS *app);

/* Lower level, used by the operations above and by tests. */
const uint8_t *UvoFFS_getBlock(UvoFFS *fs, int block);
uint8_t *UvoFFS_cacheFileBlock(UvoFFS *fs, int block);
void UvoFFS_uncacheFileBlock(UvoFFS *fs, const uint8_t *pointer, int discard);
int UvoFFS_allocBlock(UvoFFS *fs);
void UvoFFS_freeBlock(UvoFFS *fs, int block);
void UvoFFS_markBlockUsed(UvoFFS *fs, int block);

/* What tests and diagnostics read of an instance. */
typedef struct UvoFFSStats {
  int ramMode;
  int totalBlocks;
  int usedBlocks;
  int errors;       /* found at mount */
  int fixes;        /* made by the repair */
  int cacheEntries; /* flash mode */
  int dirtyEntries;
  int flushing;     /* 1 while a flush waits for its confirmation */
  int openHandles;
  uint8_t *start;
  int sectionSize;
} UvoFFSStats;
void UvoFFS_stats(UvoFFS *fs, UvoFFSStats *stats);

#ifdef __cplusplus
}
#endif

#endif
