/* The Java engine's file layer: one file interface over numbered storage roots ("root0/",
 * "root1/", ...), each served by a storage provider. Every path crossing this interface is a
 * zero-terminated UTF-16 string. Java paths use '/' between components; platform paths are
 * what a provider receives (its own separator, its root directory in front).
 *
 * Failures return -1 (NULL for handles and listings, 0 for the two mapping helpers) and leave
 * their reason in the last error, which success never clears. The layer's callers (the
 * storage natives and the code converters) run under the kit lock. */
#ifndef PCSL_FILE_H
#define PCSL_FILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Last error codes. */
enum {
  PCSL_FILE_ERR_NONE = 0,
  PCSL_FILE_ERR_PLATFORM = -1,    /* a platform call failed */
  PCSL_FILE_ERR_NO_ROOT = 272,    /* no registered root for the path */
  PCSL_FILE_ERR_ARGUMENT = 288,   /* missing handle, path or buffer; negative size */
  PCSL_FILE_ERR_MEMORY = 304,     /* out of memory */
  PCSL_FILE_ERR_FULL = 305,       /* provider table full; listing pattern too long */
  PCSL_FILE_ERR_BUFFER = 306      /* output buffer too small */
};

/* Open flags. No bit opens read-only. */
enum {
  PCSL_FILE_O_WRONLY = 1,
  PCSL_FILE_O_RDWR = 2,
  PCSL_FILE_O_CREAT = 0x40,
  PCSL_FILE_O_TRUNC = 0x200,
  PCSL_FILE_O_APPEND = 0x400
};

/* Attribute kinds. */
enum {
  PCSL_FILE_ATTR_READABLE = 0,
  PCSL_FILE_ATTR_WRITABLE = 1,
  PCSL_FILE_ATTR_EXECUTABLE = 2,
  PCSL_FILE_ATTR_HIDDEN = 3
};

#define PCSL_FILE_MAX_PROVIDERS 3
#define PCSL_FILE_MAX_ROOTS 36
#define PCSL_FILE_ROOT_NAME_UNITS 8    /* "root35/" and the terminator */
#define PCSL_FILE_ROOT_PATH_UNITS 128  /* a root's platform path with its terminator */
#define PCSL_FILE_ENTRY_UNITS 260      /* a listing entry's platform path with its terminator */

typedef struct PcslStorage PcslStorage;
typedef struct PcslFileHandle PcslFileHandle;
typedef struct PcslFileList PcslFileList;

/* A provider's operations, in this order; each takes the provider first. */
typedef struct PcslStorageOps {
  int (*initialize)(PcslStorage *s);
  int (*finalize)(PcslStorage *s);
  int (*hook)(PcslStorage *s);
  int (*getRootCount)(PcslStorage *s);
  uint16_t (*getFileSeparator)(PcslStorage *s);
  uint16_t (*getPathSeparator)(PcslStorage *s);
  int (*getRootPath)(PcslStorage *s, int index, uint16_t *buffer, int capacity);
  int (*deleteFile)(PcslStorage *s, const uint16_t *path);
  int (*sizeOf)(PcslStorage *s, const uint16_t *path);
  int (*exists)(PcslStorage *s, const uint16_t *path);
  int (*rename)(PcslStorage *s, const uint16_t *oldPath, const uint16_t *newPath);
  int (*getUsedSpace)(PcslStorage *s, const uint16_t *prefix);
  int (*getFreeSpace)(PcslStorage *s, const uint16_t *path);
  int (*getTotalSpace)(PcslStorage *s, const uint16_t *path);
  int (*isDirectory)(PcslStorage *s, const uint16_t *path);
  int (*mkdir)(PcslStorage *s, const uint16_t *path);
  int (*rmdir)(PcslStorage *s, const uint16_t *path);
  int (*getAttribute)(PcslStorage *s, const uint16_t *path, int kind, int *value);
  int (*setAttribute)(PcslStorage *s, const uint16_t *path, int kind, int value);
  int (*lastModified)(PcslStorage *s, const uint16_t *path, int unused, int32_t *seconds);
  PcslFileHandle *(*open)(PcslStorage *s, const uint16_t *path, int flags);
  PcslFileList *(*openFileList)(PcslStorage *s, const uint16_t *prefix);
} PcslStorageOps;

struct PcslStorage {
  const PcslStorageOps *ops;
};

typedef struct PcslFileHandleOps {
  int (*close)(PcslFileHandle *h);
  int (*read)(PcslFileHandle *h, unsigned char *buffer, int length);
  int (*write)(PcslFileHandle *h, const unsigned char *buffer, int length);
  int (*truncate)(PcslFileHandle *h, int size);
  int (*seek)(PcslFileHandle *h, int offset, int origin);
  int (*size)(PcslFileHandle *h);
  int (*flush)(PcslFileHandle *h);
} PcslFileHandleOps;

struct PcslFileHandle {
  const PcslFileHandleOps *ops;
};

typedef struct PcslFileListOps {
  int (*close)(PcslFileList *list);
  int (*next)(PcslFileList *list, const uint16_t *prefix, uint16_t *out, int capacity);
} PcslFileListOps;

struct PcslFileList {
  const PcslFileListOps *ops;
};

/* Life and errors. */
int pcsl_file_initialize(void);
int pcsl_file_finalize(void);
int pcsl_file_getLastError(void);
void pcsl_file_setLastError(int error);
int pcsl_file_clearLastError(void); /* always 1 */
/* Takes the next free provider slot (305 when none is left, 288 for a null provider) and
 * adds each of the provider's roots under the next root numbers while the table has room. */
int pcsl_file_registerStorage(PcslStorage *storage);
/* Writes every registered root's name, each followed by a line feed, with no terminator;
 * 306 and the count so far when the next name does not fit. */
int pcsl_file_listRoots(uint16_t *buffer, int capacity, int *count);

/* Maps a Java path into `buffer` (`capacity` units). When it does not fit, the layer doubles
 * a buffer of its own making until it does: the result then lies there, *allocated is 1 and
 * the caller frees it with pcsl_file_freeStoragePath. Null on failure (272 for a path that
 * names no root or climbs out of its root, 304 when memory fails). */
uint16_t *pcsl_file_toStoragePath(const uint16_t *path, uint16_t *buffer, int capacity, int *allocated);
void pcsl_file_freeStoragePath(uint16_t *path, int allocated);
/* Maps a platform path back to its Java path. 1, or 0 with 272 (under no root) or 306. */
int pcsl_file_fromStoragePath(const uint16_t *platformPath, uint16_t *out, int capacity);
PcslStorage *pcsl_file_getStorage(const uint16_t *path);

/* Operations by Java path. */
int pcsl_file_open(const uint16_t *path, int flags, PcslFileHandle **handle);
int pcsl_file_delete(const uint16_t *path);
int pcsl_file_sizeOf(const uint16_t *path);
int pcsl_file_exists(const uint16_t *path);
int pcsl_file_rename(const uint16_t *oldPath, const uint16_t *newPath);
PcslFileList *pcsl_file_openFileList(const uint16_t *prefix);
int pcsl_file_getUsedSpace(const uint16_t *prefix);
int pcsl_file_isDirectory(const uint16_t *path);
int pcsl_file_mkdir(const uint16_t *path);
int pcsl_file_rmdir(const uint16_t *path);
int pcsl_file_getFreeSpace(const uint16_t *path);
int pcsl_file_getTotalSpace(const uint16_t *path);
int pcsl_file_getAttribute(const uint16_t *path, int kind, int *value);
int pcsl_file_setAttribute(const uint16_t *path, int kind, int value);
int pcsl_file_lastModified(const uint16_t *path, int32_t *seconds);

/* Operations on an open file. */
int pcsl_file_close(PcslFileHandle *handle);
int pcsl_file_read(PcslFileHandle *handle, unsigned char *buffer, int length);
int pcsl_file_write(PcslFileHandle *handle, const unsigned char *buffer, int length);
int pcsl_file_truncate(PcslFileHandle *handle, int size);
int pcsl_file_seek(PcslFileHandle *handle, int offset, int origin);
int pcsl_file_sizeOfOpenFile(PcslFileHandle *handle);
int pcsl_file_flush(PcslFileHandle *handle);

/* Listings: the next entry as a Java path into `out` (`capacity` units); -1 at the end. */
int pcsl_file_closeFileList(PcslFileList *list);
int pcsl_file_getNextEntry(PcslFileList *list, const uint16_t *prefix, uint16_t *out, int capacity);

uint16_t pcsl_file_getFileSeparator(void);
uint16_t pcsl_file_getPathSeparator(void);

/* The GBK converter of the code converters: opened by the port's start, closed by its stop.
 * Each returns the produced length when the whole input converted, else 0. */
int pcsl_gbk_open(void);
void pcsl_gbk_close(void);
int pcsl_gbk_fromUnicode(unsigned char *out, int outCapacity, const uint16_t *in, int inLength);
int pcsl_gbk_toUnicode(uint16_t *out, int outCapacity, const unsigned char *in, int inLength);

/* The port's start and stop of this layer: initialise, register the platform provider, open
 * the GBK converter; and close the converter, finalise. */
int pcsl_file_startPort(void);
void pcsl_file_stopPort(void);

/* Empties the provider and root tables (a fresh process's state; used by tests). */
void pcsl_file_resetTables(void);

/* The platform provider: one instance whose root is "j2me/" beside the executable, created on
 * first use. Null when the root path cannot be built. */
PcslStorage *pcsl_storage_getLinuxStorage(void);
/* Uses `path` in place of the running executable's path when building the root (null: the
 * real one). Takes effect at the next build of the root. */
void pcsl_storage_setExecutablePath(const char *path);

#ifdef __cplusplus
}
#endif

#endif
