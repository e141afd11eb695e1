/* The file finder: searches below a start folder, breadth first, for entries whose name holds a
 * keyword (mode 0, the text before the last "."), whose pinyin initials hold it (mode 1, through
 * the input method's table; without it nothing matches), or whose extension holds it (mode 2,
 * and each folder holding a match is reported once, before its first match). Case is ignored.
 * Keywords are separated by "|".
 *
 * Up to five finders exist at a time, in the finder task manager that the device manager owns.
 * Each searching finder runs one step of at most about 20 ms on every idle tick of "DEVT". At
 * the end of a step that found something, the results so far are published as a numbered batch
 * and the callback gets event 1; when the walk is complete it gets event 2 (both on "DEVT").
 * Batches stay readable through a reader, one borrower at a time per batch and kind, until the
 * finder is destroyed. A finder's id (1 to 5) names it from creation to destruction.
 *
 * Every call may come from any thread: one lock serialises them against the steps; callbacks
 * run outside it. Folders are opened through the file interface, so its checks apply; symbolic
 * links to folders are not searched into. */
#ifndef FILE_FINDER_H
#define FILE_FINDER_H

#include <stdint.h>

#include "device_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FINDER_MAX_FINDERS 5
#define FINDER_MODE_NAME 0
#define FINDER_MODE_INITIALS 1
#define FINDER_MODE_EXTENSION 2
#define FINDER_SCOPE_FILES 0
#define FINDER_SCOPE_FOLDERS 1
#define FINDER_SCOPE_BOTH 2
#define FINDER_EVENT_BATCH 1
#define FINDER_EVENT_FINISHED 2
#define FINDER_KIND_FILES 0
#define FINDER_KIND_FOLDERS 1

typedef struct FinderTaskMgr FinderTaskMgr;
typedef struct FinderResultReader FinderResultReader;

typedef void (*FinderCallback)(uintptr_t userData, int event, int finderId);
/* Told (owner, 1, 0) when a borrowed reader's results are freed. */
typedef void (*FinderReaderCallback)(void *owner, int event, int unused);

typedef struct FindParams {
  char searchText[256]; /* keywords separated by "|"; split in place */
  int32_t maxDepth;     /* -1 (or below) unlimited; else folders of depth below it are entered */
  int32_t findMode;
  int32_t findScope; /* above 2 counts as 2 */
  uintptr_t userData;
  FinderCallback callback;
} FindParams;

FinderTaskMgr *FinderTaskMgr_new(void);
/* Destroys every finder in use and the manager. 0 (-1 without one). */
int FileManager_destroyFinderTaskMgr(FinderTaskMgr *manager);
/* One step of every searching finder (message 0; the device manager's idle tick). */
void FileManager_FinderTaskMgr_proc(FinderTaskMgr *manager, int msg, uintptr_t p1, uintptr_t p2);
/* 1 while one of the manager's finders is searching. */
int FinderTaskMgr_isSearching(FinderTaskMgr *manager);
/* Fills the device manager's sub-manager table with the finder task manager's entries. */
void FinderTaskMgr_registerParts(DeviceManagerParts *parts);

/* A finder id (1 to 5), or 0 without a free slot, a start folder or memory. */
int FileManager_create_finder(const char *startFolder);
/* 0 searching; -1 for an unknown finder, missing parameters or callback, or a mode out of
 * 0..2. A second request adds its keywords and goes on with the same walk. */
int FileManager_finder_doFind(int finderId, FindParams *params);
/* The number of the next batch not yet handed out, or 0. */
int FileManager_finder_nextSubResult(int finderId);
/* A reader of a batch's files (kind 0) or folders (1), or none: an unknown finder or batch,
 * another kind, no results of that kind, or a reader already borrowed. */
FinderResultReader *FileManager_finder_obtainSubResultReader(int finderId, int batch, int kind,
                                                             FinderReaderCallback callback, void *owner);
void FileManager_finder_giveBackSubResultReader(int finderId, int batch, int kind, FinderResultReader *reader);
/* Full paths: the first (rewinding), then the next; none after the last. */
const char *FileManager_reader_firstResult(FinderResultReader *reader);
const char *FileManager_reader_nextResult(FinderResultReader *reader);
/* Frees the finder: its batches (telling borrowed readers first) and its slot. */
void FileManager_destroy_finder(int finderId);
int FileManager_finder_release(int finderId);

#ifdef __cplusplus
}
#endif

#endif
