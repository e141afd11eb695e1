/* The quick flash file store: a flat store of at most 8 small files in the quick NVRAM region
 * (region Q of the "nvram" device). A RAM image of the whole region holds every change; the
 * flash is programmed only when a written file is closed, so that a power cut leaves either
 * the old or the new version of each file.
 *
 * On flash the region is an array of 256-byte blocks (little-endian fields):
 *   head block  0 mark 0x55AA3388 (bit 31: a removal record), 4 CRC of the data bytes,
 *               8 generation (larger is newer), 12 first data block (0: none),
 *               14 data bytes here (0 to 224), 16 name (NUL-terminated, at most 15), 32 data
 *   data block  0 CRC of the data bytes, 4 next data block (0: none), 6 data bytes here
 *               (0 to 248), 8 data
 * CRCs are sdk_crc32_update from 0 over the block's data bytes; an erased block reads
 * 0xFFFFFFFF in its first word. Records are appended; the newest valid record of a name wins
 * at the next mount. When appending runs past the end of the region, the close compacts: the
 * listed files (and records still being written, whose handles follow them) are packed from
 * block 0 in the image and the whole region is committed in one burn of the kind
 * TAVRIX_NVRAM_BURN_REPLACE, so it holds either the old or the compacted contents.
 *
 * The region is untrusted: records with a bad mark, a bad CRC, lengths or links outside the
 * region are skipped at the mount and never overwritten before a compaction, and nothing is
 * read outside the region.
 *
 * Threads: no lock of its own; the flash file system shell calls it under its lock. */
#ifndef QUICK_FFS_H
#define QUICK_FFS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuickFFS QuickFFS;

#define QUICK_FFS_BLOCK_SIZE 256
#define QUICK_FFS_SECTION_SIZE 65536
#define QUICK_FFS_MAX_FILES 8
#define QUICK_FFS_HANDLES 8
#define QUICK_FFS_MAX_NAME 15
#define QUICK_FFS_HEAD_DATA 224
#define QUICK_FFS_BLOCK_DATA 248
#define QUICK_FFS_MARK 0x55AA3388u
#define QUICK_FFS_REMOVED 0x80000000u

/* Mounts the quick region of the "nvram" device (file-system id `id`, 3 for the quick store).
 * Null when the device cannot be used or memory runs out. */
QuickFFS *QuickFFS_new(int id);
/* Mounts a region given directly: `start` and `size` (whole blocks are used); `isRam` != 0
 * means the region is never programmed. Null for a null start, a region below one block, or
 * no memory. */
QuickFFS *QuickFFS_newOnRegion(void *start, int size, int isRam, int id);
/* Frees the store; a RAM region the "nvram" device made for it is handed back. Null ignored. */
void QuickFFS_delete(QuickFFS *fs);

/* Handles are 1 to 8. Codes as listed beside each. */
int QuickFFS_openFile(QuickFFS *fs, const char *name, const char *mode); /* -1 -2 -4 -5 -10 */
int QuickFFS_closeFile(QuickFFS *fs, int handle);                        /* 0, -1 */
int QuickFFS_readFile(QuickFFS *fs, int handle, void *buffer, int length);        /* -1, -2 */
int QuickFFS_writeFile(QuickFFS *fs, int handle, const void *buffer, int length); /* -8 -11 -5 */
/* origin 0 start, 1 current, 2 end. 0; -2 unknown origin; -3 handle outside 1 to 8; -4 not
 * open; -5 negative offset from the start; -6 past the end (left at the end); -7 or -9 before
 * the start (left at 0); -8 positive offset from the end (not moved). */
int QuickFFS_seekFile(QuickFFS *fs, int handle, int offset, int origin);
int QuickFFS_tellFile(QuickFFS *fs, int handle);
int QuickFFS_getFileSize(QuickFFS *fs, int handle);
int QuickFFS_fileExist(QuickFFS *fs, const char *name); /* 1 listed, 0 not */
int QuickFFS_removeFile(QuickFFS *fs, const char *name); /* 0; -2 not listed; -99 */
int QuickFFS_moveFile(QuickFFS *fs, const char *oldName, const char *newName); /* 0 -4 -2 -12 -99 */
int QuickFFS_freeSpace(QuickFFS *fs);
int QuickFFS_totalSpace(QuickFFS *fs);
/* Logs every listed file; with both outputs, a table of copies of the names (the caller frees
 * each name with free() and then the table). 0. */
int QuickFFS_list(QuickFFS *fs, char ***names, int *count);
/* Logs the CRC verdict of every listed file. 0. */
int QuickFFS_check(QuickFFS *fs);
int QuickFFS_getFileCRC32(QuickFFS *fs, int handle, int stored);
int QuickFFS_setFileCRC32(QuickFFS *fs, int handle, uint32_t value);

/* What tests and diagnostics read of a store. */
typedef struct QuickFFSStats {
  int blocks;
  int usedBlocks;
  int writePointer;
  uint32_t nextGeneration;
  int listed;
  int pending;
  int openHandles;
  int eraseNeeded;
  int ram;
  const uint8_t *image;
} QuickFFSStats;
void QuickFFS_stats(QuickFFS *fs, QuickFFSStats *stats);

#ifdef __cplusplus
}
#endif

#endif
