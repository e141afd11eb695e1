/* The application-cache test mirror: a debugging aid that copies every file the application
 * manager installs into a folder tree of the host and keeps a log of additions and removals.
 * It is on while the browser option "test-app-manager" reads "yes" (without regard to case)
 * when the engine is made; the box's option getter answers nothing, so the box keeps it off.
 *
 * Layout, in the base area of the host files (below the box's file root, by absolute paths:
 * the process's working directory is never changed): "AppManagerTest/", inside it
 * "appcache/" with the log "appcache.log" (created empty when the mirror starts). Files of the
 * application cache lie below "appcache/" by their cache path; other mirrored files (EIT data
 * under "parse_eit/eit_dat/" and "parse_eit/eit_sec/") directly below "AppManagerTest/".
 *
 * Log lines, each ended by CR LF: "[ADD]    <path>[ [ <source> ]] <ms>" padded with spaces to
 * column 110, then "<n>(bytes)"; "[RMDIR]  <path> <ms>"; "[UNLINK] <path> <ms>".
 *
 * Every call does nothing while the mirror is off; a folder or file that cannot be made is
 * skipped. Runs on the DVB core's event-loop thread. */
#ifndef APP_CACHE_MIRROR_H
#define APP_CACHE_MIRROR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APP_MIRROR_ROOT "AppManagerTest"
#define APP_MIRROR_CACHE "appcache"
#define APP_MIRROR_LOG "appcache.log"
#define APP_MIRROR_OPTION "test-app-manager"

/* saveFileToDisc kinds: the host file named by name (0, 1), the application file system file
 * named by path (2), a DataStream (3, rewound afterwards), the given bytes (4). */
#define APP_MIRROR_HOST_FILE 0
#define APP_MIRROR_HOST_PAGE 1
#define APP_MIRROR_APP_FILE 2
#define APP_MIRROR_STREAM 3
#define APP_MIRROR_BYTES 4

/* The browser option getter the mirror asks; null puts the box's one back. */
typedef const char *(*AppMirrorOptionGetter)(const char *name);
void AppMgrTest_setOptionGetter(AppMirrorOptionGetter getter);

/* Mode 1 reads the option and switches the mirror on when it is "yes"; any other mode closes
 * the log and switches it off. */
void AppMgrTest_init(int mode);
int AppMgrTest_isOn(void);

/* Mirrors one file. The target is the path with the cache flag, else the name, or the name
 * and the path; a path that is an absolute URL of a kind the engine knows ("ui://",
 * "http://", "dvb://", "app://") stands for the path after its host, and any other scheme is
 * refused. For kind 1 with a "dvb://" source and no cache flag, the target is
 * "<frequency/65536 in hex>_<source locator>/" and the target without its first folder.
 * Targets are normalised and never climb above their tree. 1 written, 0 otherwise. */
int saveFileToDisc(const char *name, const char *path, const char *sourceUrl, const void *data, int length, int kind,
                   int cacheFlag);
/* Mirrors a file of a package: the path is the prefix and SLD id ("%s%d/", with a prefix), the
 * location and the file name. Packing 0 as it is, 1 inflated, 2 inflated and past its header
 * (a length byte n, n + 6 bytes, a big-endian offset; the bytes from that offset); data that
 * does not inflate is saved raw. 1 written. */
int saveDataToDisc(const char *prefix, int sldId, const char *location, const char *name, const uint8_t *data,
                   int length, int cacheFlag, int packing);
/* Mirrors an EIT data file and each section its header table lists. */
int saveEitToDisc(const char *path, const uint8_t *data, int length);
/* Removes a folder (null: everything but the log) / a file of the cache tree, logged. */
int AppMgrTest_rmdir(const char *path);
int AppMgrTest_unlink(const char *path);
/* The download manager's reports: a package received (APP_SOURCE_STREAM: a DataStream, left at
 * position 0; APP_SOURCE_FLASH: the path of a flash file) is mirrored by its name; a file or
 * folder the application file system lost loses its copy in the cache tree. */
void AppMgrTest_received(const char *name, const char *sourceUrl, int kind, const void *source, int size);
void AppMgrTest_removed(const char *path);
/* Deletes everything below a folder of the host's base area. */
void AppMgrTest_removeAll(const char *folder);

#ifdef __cplusplus
}
#endif

#endif
