/* Files, directories, file-system calls, the mapping of the box's paths under the
 * file-system root, and dynamic modules.
 *
 * Every path argument is a box path and goes through McFileSys_mapPath first:
 *   - '\' reads as '/'; a leading drive ("C:") reads as the directory "/C";
 *   - a path that already lies inside the root (a host path the root hands out) is kept;
 *   - any other absolute path ("/storage/c/config.ini") and every relative path lands
 *     under the root;
 *   - "." and ".." are resolved by name; a ".." that would climb above the root, and a
 *     path too long for the host, is refused (the call fails as for a missing file);
 *   - symbolic links on the host are followed as far as the path exists: a path that then
 *     leads outside the root is refused as well, and so is one through a link to nothing.
 * Until McFileSys_setRoot is called the root is the process's working directory. */
#ifndef MC_FILE_H
#define MC_FILE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Path mapping ---------------------------------------------------------------- */

/* Sets the host directory under which box paths live. The directory must exist; it is
 * stored in canonical form. Null or "" returns to the working directory. 1, or 0. */
int McFileSys_setRoot(const char *hostDirectory);
/* Copies the current root (no trailing '/', "/" for the host's top) into `out`.
 * 1, or 0 when out is null or too small. */
int McFileSys_getRoot(char *out, int size);
/* Writes the host path of `path` into `out`. 1, or 0 when the path is refused
 * (null, empty, escaping the root) or does not fit in `size` bytes. */
int McFileSys_mapPath(const char *path, char *out, int size);

/* ---- Files ----------------------------------------------------------------------- */

/* A stdio stream on the mapped path (mode as for fopen), or null. */
FILE *McFile_fopen(const char *path, const char *mode);

/* Pointer-sized file handle; MC_FILE_INVALID (-1) means no file. Valid handles are > 0. */
typedef intptr_t McFile;
#define MC_FILE_INVALID ((McFile)-1)

/* Creation modes of McFile_open. */
#define MC_FILE_OPEN_EXISTING 0     /* the file must exist */
#define MC_FILE_TRUNCATE_EXISTING 1 /* the file must exist; emptied */
#define MC_FILE_CREATE_NEW 2        /* the file must not exist */
#define MC_FILE_OPEN_ALWAYS 3       /* opened, or created when missing; never emptied */
/* Access bits. */
#define MC_FILE_ACCESS_READ 1
#define MC_FILE_ACCESS_WRITE 2

/* Opens a file; MC_FILE_INVALID on failure. A mode outside 0..3 or access outside 0..3
 * sets the last error to 288 (bad argument). */
McFile McFile_open(const char *path, int creationMode, int access);
/* 1 closed, 0 failure. */
int McFile_close(McFile file);
/* Bytes read, 0 at the end, -1 on error. */
int McFile_read(McFile file, void *buffer, int length);
/* Bytes written, -1 on error. */
int McFile_write(McFile file, const void *buffer, int length);
/* origin 0 start, 1 current, 2 end. The new position, or -1 (all ones) on failure. */
int64_t McFile_seek(McFile file, int origin, int64_t offset);
/* Writes buffered data through to the storage. 1, or 0. */
int McFile_flush(McFile file);
/* The file's length, or -1. */
int64_t McFile_getLength(McFile file);
/* Cuts the file at the current position. 0, or -1. */
int McFile_setEnd(McFile file);

/* ---- Directories ----------------------------------------------------------------- */

typedef struct McFileDirRecord *McFileDir;

#define MC_FILEDIR_ENTRY_DIRECTORY 1u /* bit 0 of McFileDirEntry.flags */
#define MC_FILEDIR_NAME_SIZE 256

typedef struct McFileDirEntry {
  uint32_t flags;
  char name[MC_FILEDIR_NAME_SIZE];
} McFileDirEntry;

/* A listing of the directory, or null when it does not exist. */
McFileDir McFileDir_open(const char *path);
/* Fills the next entry ("." and ".." included, as the host reports them). 1, or 0 at
 * the end or on error. */
int McFileDir_next(McFileDir dir, McFileDirEntry *entry);
/* Restarts at the first entry. 1, or 0. */
int McFileDir_reset(McFileDir dir);
/* 1 closed, 0 for null. */
int McFileDir_close(McFileDir dir);

/* ---- File system ----------------------------------------------------------------- */

/* McFileInfo.type */
#define MC_FILE_TYPE_OTHER 0
#define MC_FILE_TYPE_FILE 1
#define MC_FILE_TYPE_DIRECTORY 2
/* McFileInfo.attributes and the kinds of McFileSys_setFileAttr */
#define MC_FILE_ATTR_READONLY 1
#define MC_FILE_ATTR_HIDDEN 2

typedef struct McFileInfo {
  int64_t accessTime;   /* seconds since 1970 */
  int64_t creationTime; /* seconds since 1970; the change time where the host keeps none */
  int64_t modifyTime;   /* seconds since 1970 */
  int64_t size;
  int32_t type;         /* MC_FILE_TYPE_* */
  uint32_t attributes;  /* MC_FILE_ATTR_* bits */
} McFileInfo;

/* mode bits 0..1: 0 existence, 1 read, 2 write, 3 both. 1 accessible, 0 denied, -1 for any
 * other failure (missing file included). A mode of 8 or more, or below 0, sets error 288. */
int McFileSys_checkAccess(const char *path, int mode);
/* isDirectory 1: a directory; 0: an empty file. Missing parent directories are made too.
 * Fails (0) when the path exists already. 1 on success. */
int McFileSys_create(const char *path, int isDirectory);
/* Deletes a file (isDirectory 0) or an empty directory (1). 1, or 0. */
int McFileSys_delete(const char *path, int isDirectory);
/* Renames or moves a file or directory, also across host file systems for files. An
 * existing destination is never replaced. 1, or 0. */
int McFileSys_moveFile(const char *oldPath, const char *newPath);
/* Copies a file. With overwrite 0 an existing destination makes it fail. The destination
 * is replaced only by a complete copy. 1, or 0. */
int McFileSys_copyFile(const char *source, const char *destination, int overwrite);
/* 1 filled, 0 failure. */
int McFileSys_getFileInfo(const char *path, McFileInfo *info);
/* kind MC_FILE_ATTR_READONLY or MC_FILE_ATTR_HIDDEN; non-zero value sets, zero clears.
 * A name beginning with '.' always reads as hidden. 1, or 0. */
int McFileSys_setFileAttr(const char *path, int kind, int value);

/* ---- Dynamic modules ------------------------------------------------------------- */

typedef struct McModuleRecord *McModule;

/* Loads a shared library. The name is handed to the host's loader unchanged: a plain name
 * is searched on the library path, a name with '/' is a host file. Null on failure. */
McModule McModule_load(const char *name);
/* The address of an exported symbol, or null (last error 288). */
void *McModule_findSymbol(McModule module, const char *symbol);
/* 1 when unloaded, 0 on failure. */
int McModule_unload(McModule module);

#ifdef __cplusplus
}
#endif

#endif
