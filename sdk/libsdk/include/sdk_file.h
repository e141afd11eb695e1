/* Host files of the SDK library: a stdio-style interface to the files below the file root
 * (config.ini key "ffs-root-dir", default "/c/ffs", a box path that the OS layer maps under the
 * box's file-system root), divided into five areas:
 *
 *   0 quick "/quick/"   1 base "/base/"   2 auxiliary "/auxi/"   3 RAM "/ram/"   4 plug-in "/plugin/"
 *
 * A file's path is the root, the area directory and the name, which loses one leading '/' or
 * '\'. Names come from pages too, so a name that could leave its area is refused as a missing
 * file would be: one with a ".." component, or one that is still absolute after that first
 * character went ('/', '\' or a drive such as "C:"). A composed path of 260 characters or more
 * is refused as well.
 *
 * A file handle is the OS layer's stdio stream (FILE*) carried as an integer; 0 is none. The
 * calls may run on any thread; a handle is used by one thread at a time. */
#ifndef SDK_FILE_H
#define SDK_FILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SDK_FILE_AREA_QUICK 0
#define SDK_FILE_AREA_BASE 1
#define SDK_FILE_AREA_AUX 2
#define SDK_FILE_AREA_RAM 3
#define SDK_FILE_AREA_PLUGIN 4
/* uvo_file_exists: any other area searches quick, auxiliary, plug-in and base, in that order. */
#define SDK_FILE_AREA_SEARCH 5

#define SDK_FILE_PATH_MAX 260 /* composed paths stay below this */
#define SDK_FILE_NAME_MAX 256 /* names in directory entries */

/* Opens a file. The mode letters, without regard to case, choose the area: 'q' quick, else 'x'
 * auxiliary, else 'p' (or a name beginning "plugin:") plug-in, else 'm' RAM, else base.
 *   - with 'r': opens for reading ("rb");
 *   - 'w' without 'r': creates or empties the file for writing ("wb"), making missing
 *     directories along the path;
 *   - any other mode opens nothing.
 * When config.ini key "test-file-support" is 1, every mode with 'w' is refused.
 * The handle, or 0. */
intptr_t sdk_file_open(const char *name, const char *mode);
/* The whole file `name` of the area (0-4; any other value means base), read into a block of
 * the SDK heap that the caller frees with McMem_free; its length goes to *length. Null when the
 * file does not open (an empty file gives a block all the same). */
void *sdk_file_read_whole(const char *name, int area, int *length);
/* Flushes and closes. 0, or -1 for no handle. */
int sdk_file_close(intptr_t handle);
/* Bytes transferred; -1 for no handle or buffer. */
int sdk_file_read(intptr_t handle, void *buffer, int count);
int sdk_file_write(intptr_t handle, const void *buffer, int count);
/* Reads one line into `buffer`: bytes up to a line feed, a carriage return or a CR LF pair,
 * which ends the line and is not stored. At most size - 1 bytes are stored and the text is
 * always terminated; a longer line goes on at the next call. The number of bytes stored (also
 * for a last line without a line end): 0 for an empty line or at the end of the file; -1 for no
 * handle, no buffer or a size below 1. */
int sdk_file_gets(intptr_t handle, char *buffer, int size);
/* The file's length, the position unchanged; -1 for no handle. */
int64_t sdk_file_size(intptr_t handle);
/* The position; -1 for no handle. */
int64_t sdk_file_tell(intptr_t handle);
/* 0, or -1. */
int sdk_file_flush(intptr_t handle);
/* origin 0 from the start, 1 from the position, any other value from the end. 0, or -1. */
int sdk_file_seek(intptr_t handle, int64_t offset, int origin);
/* Deletes the file of that name in the area (0-4; any other value means base). The OS layer's
 * result: 1 deleted, 0 not (a missing file, a refused name). */
int sdk_file_delete(const char *name, int area);
/* Renames a file within one area (0-4; any other value means base). An existing target is not
 * replaced. 1, or 0. */
int sdk_file_rename(const char *oldName, const char *newName, int area);

/* Replaces the file `name` of the area (0-4; any other value means base) with `length` bytes
 * in one step: the bytes go to a temporary file beside it (the name followed by ".new"), are
 * forced to the disk, and the temporary file is renamed over the old one; the directory is
 * forced to the disk too. A crash at any moment therefore leaves the old file or the new one,
 * never a part of either. With `privateFile` the new file can be read and written by its owner
 * only (host mode 0600). Missing directories along the path are made. Refused, like a write
 * open, when "test-file-support" is 1. 0, or -1 (nothing replaced). */
int sdk_file_replace(const char *name, int area, const void *data, int length, int privateFile);

/* Renames a file within one area (0-4; any other value means base), replacing an existing
 * target in one step (the host's rename), and forces the directory to the disk: a crash
 * leaves the old target or the renamed file, never neither. 1, or 0. */
int sdk_file_rename_replace(const char *oldName, const char *newName, int area);
/* Writes the host path of the file `name` in the area into `out` (for libraries that open
 * files by path themselves). 1, or 0 when the name is refused or the path does not fit. */
int sdk_file_host_path(const char *name, int area, char *out, int size);

/* Whether the file is present. Areas 0-4: 2 when it is, 0 when not. Any other area: 1 (quick),
 * 3 (auxiliary), 5 (plug-in) or 4 (base) for the first area that holds it, else 0. */
int uvo_file_exists(const char *name, int area);

/* Directory helpers of the base area. */
/* 0 created (or there already), -1. Missing parents are made too. */
int sdk_dir_create(const char *name);
/* Deletes an empty directory. 0, or -1. */
int sdk_dir_delete(const char *name);
/* The OS layer's access test: 1 present, 0 denied, -1 missing or refused. */
int sdk_path_exists(const char *name);
/* 0, or -1. */
int sdk_path_rename(const char *oldName, const char *newName);

#define SDK_DIR_ENTRY_DIRECTORY 1
#define SDK_DIR_ENTRY_FILE 2

typedef struct SdkDirEntry {
  int32_t kind; /* SDK_DIR_ENTRY_DIRECTORY or SDK_DIR_ENTRY_FILE */
  char name[SDK_FILE_NAME_MAX + 1];
} SdkDirEntry;

typedef struct SdkDirRecord *SdkDir;

/* A listing of the directory, or null. */
SdkDir sdk_dir_open(const char *name);
/* Fills the next entry ("." and ".." are skipped; the kind is set, not added to what the
 * entry held): 1, or 0 at the end. */
int sdk_dir_read(SdkDir dir, SdkDirEntry *entry);
/* 0, or -1 for null. */
int sdk_dir_close(SdkDir dir);

#ifdef __cplusplus
}
#endif

#endif
