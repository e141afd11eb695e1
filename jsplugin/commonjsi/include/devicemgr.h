/* The file-system page objects: the storage devices and their partitions ("deviceManager",
 * "Partition"), the drives, folders, files and text streams ("FileSystemObject", "FileObject",
 * "File"), and the one table through which every copy, move and delete of a file or folder goes.
 *
 * Threads: registration, members, makers and finalizers run on the middleware thread (the one
 * that runs the page scripts). The copy and delete tasks run on the device manager's "DEVT"
 * thread; the notification callbacks they call only log and post page events. */
#ifndef DEVICEMGR_H
#define DEVICEMGR_H

#include <stdint.h>

#include "jscore_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Registration (the common module calls these) ---------------------------------------- */

int vji_fileSystemObject_init(void);
int vji_fileSystemObject_exit(void);
int vji_deviceManager_init(void);
int vji_deviceManager_exit(void);
int vji_partition_init(void);
int vji_partition_exit(void);
int vji_file_init(void);
int vji_file_exit(void);
int vji_fileObject_init(void);
int vji_fileObject_exit(void);

/* Install callbacks (context, holder, exception): 0. Release callbacks: 0. */
int vji_register_deviceManager(JSContextRef ctx, JSObjectRef holder, JSValueRef *exception);
int vji_register_partition(JSContextRef ctx, JSObjectRef holder, JSValueRef *exception);
int vji_register_file(JSContextRef ctx, JSObjectRef holder, JSValueRef *exception);
int vji_register_fileObject(JSContextRef ctx, JSObjectRef holder, JSValueRef *exception);
int vji_register_fileSystemObject(JSContextRef ctx, JSObjectRef holder, JSValueRef *exception);
int vji_unregister_deviceManager(JSContextRef ctx, int reserved);
int vji_unregister_partition(JSContextRef ctx, int reserved);
int vji_unregister_file(JSContextRef ctx, int reserved);
int vji_unregister_fileObject(JSContextRef ctx, int reserved);
int vji_unregister_fileSystemObject(JSContextRef ctx, int reserved);

/* ---- Shared functions --------------------------------------------------------------------- */

/* Where a path lives: 0 unknown, 1 "ui://", 2 "skin://", 3 "dvb://", 4 the flash file system
 * (no text maps to it), 5 "http://", 6 a file of the file manager's drives. */
typedef int PathKind;
#define PATH_KIND_UNKNOWN 0
#define PATH_KIND_UI 1
#define PATH_KIND_SKIN 2
#define PATH_KIND_DVB 3
#define PATH_KIND_FLASH 4
#define PATH_KIND_HTTP 5
#define PATH_KIND_FILE 6
PathKind DevMgrFile_from(const char *path);

/* The drive (a DiskDrive of the file manager) whose letter is `letter` without regard to case,
 * or null. */
void *DevMgr_getDriveByLetter(int letter);

/* The creation (which 4) or modification (which 5) time of the file as "YYYY/MM/DD hh:mm:ss"
 * into `out` (20 bytes at least): 1; 0 with `out` unchanged for another `which` or a file the
 * storage layer cannot answer for. */
int DevMgrFile_getTimeString(const char *path, int which, char *out);

/* Posts the page event (0x8006, code, p2) through the control module. Any thread. */
void DevMgr_postEvent(int code, int p2);

/* ---- File and folder operations ----------------------------------------------------------- */

/* Result codes of the two pre-copy checks. */
#define FSOPS_CHECK_OK 1
#define FSOPS_CHECK_NO_NAME 0
#define FSOPS_CHECK_NO_SPACE (-1)
#define FSOPS_CHECK_NO_DRIVE (-2)
#define FSOPS_CHECK_EXISTS (-3)
#define FSOPS_CHECK_SAME (-4)
#define FSOPS_CHECK_WRONG_TYPE (-5)
#define FSOPS_CHECK_NO_SOURCE (-6)

/* Page events of the copy and delete tasks. */
#define FSOPS_EVENT_DONE 6100
#define FSOPS_EVENT_FAILED 6101
#define FSOPS_EVENT_DELETED 6102
#define FSOPS_EVENT_DELETE_FAILED 6103
/* Page events of the folder searches (p2 the finder id). */
#define FSOPS_EVENT_SEARCH_BATCH 6104
#define FSOPS_EVENT_SEARCH_END 6105

/* Paths are GBK texts of at most 259 bytes. The copy and delete slots give 0 when the task is
 * queued (then its outcome reaches the pages as events 6100 to 6103), -1 when it is refused. */
typedef struct FileSystemOps {
  int (*_fileCopyCheck)(const char *source, const char *destination, int overwrite);
  int (*_fileExists)(const char *path);
  int (*_fileCopy)(const char *source, const char *destination, int overwrite, int notify);
  int (*_fileMove)(const char *source, const char *destination, int overwrite, int notify);
  int (*_fileDelete)(const char *path);
  int (*_folderCopyCheck)(const char *source, const char *destination, int overwrite);
  int (*_folderExists)(const char *path);
  int (*_folderCopy)(const char *source, const char *destination, int overwrite, int notify);
  int (*_folderMove)(const char *source, const char *destination, int overwrite, int notify);
  int (*_folderDelete)(const char *path);
  int (*_folderDeleteAll)(const char *path);
  int (*_folderDeleteSubFolders)(const char *path);
  int (*_folderDeleteSubFiles)(const char *path);
} FileSystemOps;

/* The one table; the paths choose nothing. */
const FileSystemOps *FileSystemOps_get(const char *path);
const FileSystemOps *FileSystemOps_getForPaths(const char *source, const char *destination);

/* The notification callbacks handed to the tasks (exported for tests). */
int _fileMessage(uintptr_t userData, int kind);
int _fileNoMessage(uintptr_t userData, int kind, int value);
int _folderDeleteMessage(uintptr_t userData, int kind);

#ifdef __cplusplus
}
#endif

#endif
