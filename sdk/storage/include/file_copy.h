/* Copy tasks: files and folders copied or moved between drives in the background. The file
 * manager holds four task slots; every idle tick of the device manager's "DEVT" thread runs one
 * copy pass, which moves about 16 KB (8 KB per read and write) and then yields. A task reports
 * its outcome once, through its callback on "DEVT", as a status number:
 *
 *   status = base + full + 6 x overwrite + 12 x move - 3 x (destination not created by the task)
 *
 * for the adjusted bases (11 folder done, 12 error, 37 file done, 38 file not written), where
 * full is 1 when the destination drive has no free space left (never for 11 and 37). The other
 * bases are reported as they are: 4 the source folder does not open, 6 a destination folder or
 * file exists without overwrite, 7 the destination folder cannot be made, 32 the source file
 * does not open, 33 the destination file exists without overwrite.
 *
 * Nothing is lost on failure: a file is written to "<destination>.~cp" beside its destination
 * and renamed over it when it is complete, and a moved source is deleted only after that. A
 * folder copy that had to pass over something (a file or folder that does not open, a symbolic
 * link, which is never followed, a path longer than 259 characters, a folder 256 levels down)
 * copies the rest and ends with base 12. Paths are checked like every name from outside: they
 * stay on their drive. */
#ifndef FILE_COPY_H
#define FILE_COPY_H

#include <stdint.h>

#include "file_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FILEMGR_COPY_SLOTS 4
#define FILEMGR_COPY_PASS_BYTES 16384

#define FILEMGR_FOLDER_SRC_OPEN_ERR 4
#define FILEMGR_FOLDER_EXISTS 6
#define FILEMGR_FOLDER_CREATE_ERR 7
#define FILEMGR_FOLDER_CPY_FINISHED 11
#define FILEMGR_FOLDER_CPY_ERR 12
#define FILEMGR_FILE_SRC_OPEN_ERR 32
#define FILEMGR_FILE_EXISTS 33
#define FILEMGR_FILE_CPY_FINISHED 37
#define FILEMGR_FILE_CPY_ERR 38

typedef void (*CopyTaskCallback)(uintptr_t userData, int status, int taskId);

/* Queues a copy (the five options are booleans; descend counts only for a folder copy). 0
 * queued; -1 refused without a callback: no file manager, a missing or refused path, four
 * tasks queued, a source or destination that a queued task already has, the view directory's
 * tree as the destination of a folder copy, a folder copied into itself, or a file copied onto
 * itself. Any thread. */
int FileManager_copy(const char *source, const char *destination, int folderCopy, int descend, int overwrite,
                     int move, int createPath, uintptr_t userData, CopyTaskCallback callback);
/* One copy pass (the idle tick runs it on "DEVT"); a pass never starts inside another. 1. */
int FileManager_procCopyTask(FileManager *manager);
/* 1 when the path's first three components are those of the running copy's destination and
 * that destination has more than one separator, else 0. */
int FileManager_isCopyDestination(const char *path);

#ifdef __cplusplus
}
#endif

#endif
