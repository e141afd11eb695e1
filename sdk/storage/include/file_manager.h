/* Drives and the files on them: the file manager (one per device manager) turns every mounted
 * partition into a DiskDrive with a letter, keeps the storage paths that dvb-conf.xml names,
 * caches listed directories as nodes and removes folders in the background on the device
 * manager's "DEVT" thread. The file and directory interface (tavrix_file_*, tavrix_dir_*)
 * resolves names against the drives and hands the work to the storage layer (storage_file.h).
 *
 * Threads: every call may come from any thread (the page thread above all); installing and
 * removing drives and the delete-tree steps run on "DEVT". The file manager has one lock,
 * taken for its records only: no storage, device-manager or caller's code runs under it, so
 * the device manager's lock (held while drives come and go) always comes first.
 *
 * Names from outside: a name with a ".." component, one longer than 259 characters, one on a
 * drive letter that has no drive while drives are installed, and one that reaches a symbolic
 * link leading out of its drive's folder are refused (-1; 0 for tavrix_file_exist; none for
 * opens). Names reach the simulator's host file system as given, which is case-sensitive:
 * tavrix_file_exist compares names without case (it lists the folder), while opens, deletes
 * and renames find a file only under its exact name. */
#ifndef FILE_MANAGER_H
#define FILE_MANAGER_H

#include <stdint.h>

#include "device_manager.h"
#include "mc_file.h"
#include "storage_file.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FILE_PATH_SIZE 260 /* path fields; a longer path is refused */

typedef struct FileManager FileManager;
typedef struct FileList FileList;

/* A node of the directory cache. Kind in flags bits 0-1 (0 file, 1 directory, 2 drive); bit 2
 * refreshing, bit 3 listed, bit 4 stale. A directory's name is its full path (C:/a/b), a file's
 * its bare name, a drive's its root path (C:). */
typedef struct FileNode {
  FileList *children;
  struct FileNode *parent;
  char *name;
  uint32_t flags;
} FileNode;

#define FILENODE_KIND_FILE 0
#define FILENODE_KIND_DIR 1
#define FILENODE_KIND_DRIVE 2
#define FILENODE_KIND_MASK 3u
#define FILENODE_REFRESHING 4u
#define FILENODE_LISTED 8u
#define FILENODE_STALE 16u

/* One mounted partition: the root node of its tree, then a copy of its device record. */
typedef struct DiskDrive {
  FileNode node;
  StorageDevInfo info;
} DiskDrive;

/* ---- File manager ------------------------------------------------------------------------- */

/* Reads the storage paths (configuration items 244 to 247); none when memory runs out. */
FileManager *FileManager_new(DeviceManager *owner);
void FileManager_destroy(FileManager *manager);
/* The drive of that partition (the one already there when start and size match), or none. */
DiskDrive *FileManager_installDrive(FileManager *manager, const StorageDevInfo *info);
/* Removes every drive whose letter slot is the record's: 1 when one went, else 0. */
int FileManager_uninstallDrive(FileManager *manager, const StorageDevInfo *info);
/* The idle tick (message 0, on "DEVT"): one delete-tree step at most every 100 ms. 0. */
int FileManager_procEvent(FileManager *manager, int msg, uintptr_t p1, uintptr_t p2);
/* 1 while background work is pending (the device manager then keeps ticking), else 0. */
int FinderTaskMgr_isBusy(DeviceManager *deviceManager);
/* Fills the device manager's sub-manager table with the file manager's entries. */
void FileManager_registerParts(DeviceManagerParts *parts);
/* The first drive whose letter is that of storage path slot 0 (kind 1) or 2 (kind 2). */
DiskDrive *FileManager_getStorageDrive(FileManager *manager, int kind);

/* FileManager_ioctl(manager, request, argument): the argument is an intptr_t cell (in and
 * out), a text for request 19; drives travel as DiskDrive addresses, paths as text
 * addresses (0 when unset). 0, or -1 for a missing manager or argument (request 20 needs
 * none), an index out of range for 16, or a failed size refresh for 10 and 13. Requests 10
 * and 13 answer the drive's free space in MB (0 without a drive). Unknown requests: 0. */
#define FILEMGR_IOCTL_GET_DRIVE_COUNT 1
#define FILEMGR_IOCTL_GET_DRIVE_BY_INDEX 2
#define FILEMGR_IOCTL_GET_DRIVE_BY_DRVNUMBER 3
#define FILEMGR_IOCTL_GET_CURRENT_DRIVE 4
#define FILEMGR_IOCTL_GET_CURRENT_DRIVE_INDEX 5
#define FILEMGR_IOCTL_GET_DRIVE_BY_INDEX2 6
#define FILEMGR_IOCTL_GET_OC_WEB_STORAGE_PATH 7
#define FILEMGR_IOCTL_GET_EXTRA_STORAGE_PATH 8
#define FILEMGR_IOCTL_GET_OC_WEB_STORAGE_DRIVER 9
#define FILEMGR_IOCTL_GET_OC_WEB_STORAGE_DRIVER_FREE_SPACE 10
#define FILEMGR_IOCTL_GET_VIDEO_STORAGE_PATH 11
#define FILEMGR_IOCTL_GET_VIDEO_STORAGE_DRIVER 12
#define FILEMGR_IOCTL_GET_VIDEO_STORAGE_DRIVER_FREE_SPACE 13
#define FILEMGR_IOCTL_GET_BOOKMARK_STORAGE_PATH 14
#define FILEMGR_IOCTL_GET_UI_STORAGE_PATH 15
#define FILEMGR_IOCTL_SET_CURRENT_DRIVE 16
#define FILEMGR_IOCTL_SET_NAME_CHARSET 17
#define FILEMGR_IOCTL_GET_NAME_CHARSET 18
#define FILEMGR_IOCTL_SET_VIEW_DIR 19
#define FILEMGR_IOCTL_DRIVES_CHANGED 20
int FileManager_ioctl(FileManager *manager, int request, void *argument);

/* DiskDrive_ioctl(drive, request, cell): the cell is an intptr_t; texts (5 name, 8 root path)
 * as addresses. -1 for a drive that is not installed (or none) and for requests 11 and 12;
 * 6 and 7 refresh the sizes first and answer the porting result (the stored value still
 * goes out); 13 and above and 0 leave the cell as it is and answer 0. */
#define DISKDRV_IOCTL_GET_INDEX 1
#define DISKDRV_IOCTL_GET_LETTER 2
#define DISKDRV_IOCTL_GET_DRIVE_TYPE 3
#define DISKDRV_IOCTL_GET_DEVICE_TYPE 4
#define DISKDRV_IOCTL_GET_VOLUME_NAME 5
#define DISKDRV_IOCTL_GET_SIZE_TOTAL 6
#define DISKDRV_IOCTL_GET_SIZE_FREE 7
#define DISKDRV_IOCTL_GET_ROOT_PATH 8
#define DISKDRV_IOCTL_GET_HANDLE 9
#define DISKDRV_IOCTL_IS_READY 10
int DiskDrive_ioctl(DiskDrive *drive, int request, intptr_t *cell);

/* ---- Files and directories ---------------------------------------------------------------- */

/* 0 absent (or refused), 1 file, 2 directory. */
int tavrix_file_exist(const char *name);
/* A handle, or 0 / MC_FILE_INVALID. Rooted names (/ or \) open under the video save path when
 * the mode holds "h", else under the extra storage path; "h" is dropped from the mode. */
McFile tavrix_file_open(const char *name, const char *mode);
McFile tavrix_file_open2(const char *name, const char *mode);
McFile tavrix_file_openInStorage(const char *name, const char *mode);
int tavrix_file_close(McFile file);
int tavrix_file_read(McFile file, void *buffer, int length);
int tavrix_file_write(McFile file, const void *buffer, int length);
int tavrix_file_truncate(McFile file);
int tavrix_file_delete(const char *name);
int tavrix_file_rename(const char *oldName, const char *newName);
/* Puts the file `from` in the place of `to` in one step, replacing an existing `to` (both names
 * checked and resolved as for tavrix_file_open): a crash leaves the old `to` or the new one.
 * 0, or -1 for a refused name or a failed rename. */
int FileManager_replaceFile(const char *from, const char *to);
/* Origin 0 current, 1 start, 2 end; the offset is two int32 words, high first. */
int tavrix_file_seek(McFile file, const int32_t *offset, int origin);

/* tavrix_file_ioctl requests; offsets and positions are two int32 words, high word first;
 * request 4 takes three words and fills the last two. */
#define FILE_SEEK_CUR 0
#define FILE_SEEK_SET 1
#define FILE_SEEK_END 2
#define FILE_GET_POSITION 3
#define FILE_GET_SIZE 4
#define TAVRIX_FILE_FLUSH 5
int tavrix_file_ioctl(McFile file, int request, void *argument);

/* tavrix_filenode_ioctl requests on a name (passed down unresolved): 1 size (two words), 2
 * attribute bits out (int32), 3 attribute bits in (an int32 cell), 4 and 5 creation and
 * modification time (int32), 6 rename (the argument is the new name). */
#define FILENODE_IOCTL_SIZE 1
#define FILENODE_IOCTL_GET_ATTRIBUTE 2
#define FILENODE_IOCTL_SET_ATTRIBUTE 3
#define FILENODE_IOCTL_GET_CREATE_TIME 4
#define FILENODE_IOCTL_GET_MODIFY_TIME 5
#define FILENODE_IOCTL_RENAME 6
int tavrix_filenode_ioctl(const char *name, int request, void *value);

int tavrix_dir_create(const char *name);
int tavrix_dir_remove(const char *name);
McFileDir tavrix_dir_open(const char *name);
int tavrix_dir_close(McFileDir dir);
/* 0 with the entry ("." and ".." included), -1 at the end. */
int tavrix_dir_read(McFileDir dir, StorageDirEntry *entry);

/* 0 when the drive holds a DVD-Video structure, else -1. */
int FileManager_isDvdVideoDrive(DiskDrive *drive);
void FileManager_getFileHandleByPath(FileManager *manager, const char *path);
int FileManager_checkFileIsOpened(FileManager *manager, const char *path);

/* Storage file lists: every file below a folder of the video ('v') or OC-web ('o') storage
 * path, as paths relative to that storage path. A list stays until it is freed or the file
 * manager goes; asking for the same folder again gives the same list. */
typedef struct StorageFileList {
  char *path; /* the listed folder; null while the entry is free */
  char **files;
  int32_t count, capacity;
} StorageFileList;
StorageFileList *FileManager_buildStorageFileList(FileManager *manager, const char *subDirectory, int kind);
void FileManager_freeStorageFileList(StorageFileList *list);

/* ---- Directory node cache ----------------------------------------------------------------- */

/* 1 listed, 0 when the directory does not open, -1 when the cache cannot be built. */
int FileManager_createDirInfo(FileManager *manager, const char *directory, int recursive, int directoriesOnly,
                              FileNode *start);
FileNode *FileManager_getFileNode(FileManager *manager, const char *path);
DiskDrive *FileManager_searchDriver(FileManager *manager, const char *path);
void FileManager_getViewDir(FileManager *manager, char *buffer, int size);
void FileManager_setViewDirName(FileManager *manager, const char *text);
/* The sub-folders of a cached directory node as nodes (missing ones are added): the count, and
 * an array the caller frees with free(). 1, or -1 for a node the cache does not hold. */
int FileManager_listChildren(FileManager *manager, FileNode *node, int *count, FileNode ***nodes);
/* Deletes the files of a cached directory node's folder (not its sub-folders). 1, or -1. */
int FileNode_deleteFiles(FileNode *node);
/* FileNode_ioctl(node, request, value): 1, or -1 for a node the cache does not hold. */
int FileNode_ioctl(FileNode *node, int request, void *value);

/* ---- Delete-tree tasks -------------------------------------------------------------------- */

/* Statuses: 1 the folder did not open, 2 finished. Called on "DEVT", outside every lock. */
#define DELTREE_STATUS_OPEN_FAILED 1
#define DELTREE_STATUS_DONE 2
typedef void (*DelTreeCallback)(uintptr_t userData, int status, uintptr_t unused);
/* Queues the removal of `directory`: sub-folders (with their content) when `subFolders`, the
 * folder's own files when `files`, everything with the folder itself when both or neither.
 * 0 queued; -1 for a refused name, a protected view directory or no file manager. */
int FileManager_deltree(const char *directory, int subFolders, int files, uintptr_t userData,
                        DelTreeCallback callback);
/* One step of the queued work (the idle tick calls it). */
void FileManager_procDelTree(FileManager *manager);
int FileManager_removeDirNow(FileManager *manager, const char *path);
int FileManager_removeDirTree(const char *path);

#ifdef __cplusplus
}
#endif

#endif
