/* The storage file interface: files and directories by middleware path. Every call first turns
 * the middleware path into a host path with storage_get_real_path (text only: backslashes,
 * "file:///" and drive letters), then calls the OS layer, whose own mapping keeps every path
 * under the box's file-system root. Results: 0 success, -1 failure, except where noted.
 *
 * Path mode, read from config.ini on every call: plain when "no-use-source-path-prefix" is
 * absent or begins with "yes" (any case), source-prefix mode otherwise.
 *
 * The calls keep no state and may run on any thread; one handle is used by one thread. */
#ifndef STORAGE_FILE_H
#define STORAGE_FILE_H

#include <stdint.h>

#include "mc_file.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STORAGE_PATH_MAX 256  /* characters of a middleware path */
#define STORAGE_PATH_SIZE 260 /* the buffer every caller supplies */

/* The device path of a drive letter ("C".."Z"), or null when the drive has no device. The
 * device manager sets its own; until then every drive answers "no device". */
typedef const char *(*StorageLogic2Path)(int letter);
/* Sets the drive lookup; null returns to "no device". */
void storage_setLogic2Path(StorageLogic2Path lookup);

/* Writes the host path of `source` into `buffer` (`size` bytes) and returns the buffer; null
 * for a null source, a path of more than 256 characters, a drive without a device (plain mode),
 * or a result that does not fit the buffer. */
char *storage_get_real_path(const char *source, char *buffer, int size);
char *tavrix_storage_get_real_path(const char *source, char *buffer, int size);

/* Opens a file. The mode, without regard to case: "r" alone reads an existing file; "r" and
 * "w" read and write, creating the file when missing; without "r" the file is opened for
 * writing, created when missing, and emptied when the mode has "w". The handle; 0 when the
 * name cannot be mapped; MC_FILE_INVALID (-1) when the open fails or the mode is null. */
McFile tavrix_storage_file_open(const char *name, const char *mode);
/* Bytes read, 0 at the end, -1 on error. */
int tavrix_storage_file_read(McFile file, void *buffer, int length);
/* Bytes written, -1 on error. */
int tavrix_storage_file_write(McFile file, const void *buffer, int length);
/* Cuts the file at its position. */
int tavrix_storage_file_truncate(McFile file);
int tavrix_storage_file_close(McFile file);
/* 0 deleted (or a name that cannot be mapped, logged), -1 failure. */
int tavrix_storage_file_delete(const char *name);
/* 0 renamed (or a name that cannot be mapped, logged), -1 failure. */
int tavrix_storage_file_rename(const char *oldName, const char *newName);

/* File operations. 64-bit values travel as two int32 words, the high word first.
 *   1, 2, 3  seek from the start, the position, the end; in: int32[2] offset
 *   5        flush
 *   6        out: int32[2] position
 *   7, 8     the handle is a name; out: int32 creation / modification time (seconds)
 *   9        out: int32[3]: the first is left alone, then the length
 * 0, or -1 (other operations, a null argument, a failed seek, a name that cannot be mapped). */
#define STORAGE_FILE_SEEK_SET 1
#define STORAGE_FILE_SEEK_CUR 2
#define STORAGE_FILE_SEEK_END 3
#define STORAGE_FILE_FLUSH 5
#define STORAGE_FILE_TELL 6
#define STORAGE_FILE_CTIME 7
#define STORAGE_FILE_MTIME 8
#define STORAGE_FILE_LENGTH 9
int tavrix_storage_file_ioctl(intptr_t fileOrName, int operation, void *argument);

/* 0 created / removed (or a name that cannot be mapped), -1 failure. */
int tavrix_storage_dir_create(const char *name);
int tavrix_storage_dir_remove(const char *name);
/* A listing, or null. */
McFileDir tavrix_storage_dir_open(const char *name);

typedef struct StorageDirEntry {
  int32_t isDir; /* 1 directory, 0 other */
  char name[256];
} StorageDirEntry;

/* 0 with the entry filled (every entry the host lists, "." and ".." included); -1 at the end
 * or on error. */
int tavrix_storage_dir_read(McFileDir dir, StorageDirEntry *entry);
int tavrix_storage_dir_rewind(McFileDir dir);
int tavrix_storage_dir_close(McFileDir dir);

/* Operations on the file or directory named by `name`:
 *   1  rename or move; the argument is the new name
 *   2  out: int32[2] size
 *   3  out: int32 attribute word: 0x400 read-only, else 0x600; plus 0x800 when hidden
 *   4  in: the attribute word as the argument's value: read-only when 0x400 is set and 0x200
 *      clear, hidden when 0x800 is set (both cleared otherwise)
 *   5, 6  out: int32 creation / modification time
 * 0, or -1 (other operations, a null argument, a name that cannot be mapped or is missing). */
#define STORAGE_DIR_RENAME 1
#define STORAGE_DIR_SIZE 2
#define STORAGE_DIR_GET_ATTR 3
#define STORAGE_DIR_SET_ATTR 4
#define STORAGE_DIR_CTIME 5
#define STORAGE_DIR_MTIME 6
#define STORAGE_ATTR_READABLE 0x400
#define STORAGE_ATTR_WRITABLE 0x200
#define STORAGE_ATTR_HIDDEN 0x800
int tavrix_storage_dir_ioctl(const char *name, int operation, void *argument);

/* Pinyin of a GB2312 text through the input method's table ("ime", slot 2), and the pinyin
 * initials through the DVB core ("dvbcore", slot 43). 0 when the table or slot is absent. */
int Storage_gbToPinyin(const unsigned char *text, char *out, int length);
int Storage_dvbGetPinyin(const char *text, char *out, int length);

#ifdef __cplusplus
}
#endif

#endif
