/* The flash file systems of the middleware, reached through sdk_ffs_*: start-up mounts the
 * quick store (quick_ffs.h) and three block file systems (uvo_ffs.h) on the regions of the
 * "nvram" device, and every call is routed by its path, mode, kind or handle:
 *
 *   file system   kind   handle bit    region
 *   quick         0      0x1000000     Q (quick.dat on the simulator)
 *   basic         1      0x4000000     1 (basic.dat on the simulator)
 *   cache         3      none          2 (RAM)
 *   APP           -      none          A (RAM), only through sdk_ffs_app_*
 *
 * A path that does not begin with "/", or holds no "/" after the first, or begins with
 * "/skin/", "/root/" or "/mpp/" (without regard to case) is a basic path; every other path
 * belongs to the cache. A file opened with "w" in its mode must carry one of the registered
 * names of its mode ("q": quick, "x": application settings, otherwise basic); any other name
 * is opened in the cache, so it does not outlive a restart (a basic path redirected so is
 * logged once per name). Mode letters are found anywhere in the mode, without regard to case.
 *
 * Bad input: a null or over-long path gives -1 (0 for the exist calls), an unknown kind -1,
 * a handle that names no file system or no open file -1, a call routed to a file system whose
 * mount failed -1 (0 for the exist calls).
 *
 * Threads: every sdk_ffs_* call runs under one recursive lock; a thread of the shell runs the
 * block file systems' flush timer under it about every 100 ms, so that a closed basic file
 * reaches flash within seconds. The sdk_ffs_app_* calls take no lock: one thread at a time. */
#ifndef SDK_FFS_H
#define SDK_FFS_H

#include <stdint.h>

#include "uvo_ffs.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SDK_FFS_KIND_QUICK 0
#define SDK_FFS_KIND_BASIC 1
#define SDK_FFS_KIND_CACHE 3
#define SDK_FFS_BASIC_BIT 0x4000000
#define SDK_FFS_QUICK_BIT 0x1000000
#define SDK_FFS_MAX_PATH 255       /* longer paths are refused */
#define SDK_FFS_TIMER_PERIOD_MS 100

/* Installs the "nvram" device, announces the regions' format and mounts the four file
 * systems. 0 when all four are mounted, otherwise 0 minus the number that failed; -1 when the
 * device cannot be used. A second call without sdk_ffs_exit changes nothing and answers 0. */
int sdk_ffs_init(void);
/* Stops the flush timer, unmounts the basic, quick, cache and APP file systems in this order
 * (the last flush goes to flash), destroys the lock and uninstalls the device. 0. */
int sdk_ffs_exit(void);

/* Files. */
int sdk_ffs_file_open(const char *path, const char *mode);
int sdk_ffs_file_close(int handle);
int sdk_ffs_file_read(int handle, void *buffer, int length);
int sdk_ffs_file_write(int handle, const void *buffer, int length);
/* One line: the bytes up to a carriage return or line feed (not stored), or up to the end of
 * the file. The buffer is always terminated and gets at most size - 1 bytes. The line's length;
 * at the end of the file 0 (or the read's negative result); -1 when the line does not fit. */
int sdk_ffs_file_gets(int handle, char *buffer, int size);
int sdk_ffs_file_size(int handle);
int sdk_ffs_file_tell(int handle);
int sdk_ffs_file_seek(int handle, int offset, int origin);
uint32_t sdk_ffs_file_get_crc32(int handle, int stored);
uint32_t sdk_ffs_file_set_crc32(int handle, uint32_t value);
/* kind 0, 1, 3, or any other value: the quick store when it lists the name, else by path.
 * Quick answers 0 on success, the block file systems 1. */
int sdk_ffs_file_remove(const char *path, int kind);
/* 1 in quick, 2 in basic, 4 in cache; 0 missing. */
int sdk_ffs_file_exist(const char *path, int kind);
int sdk_ffs_file_move(const char *oldPath, const char *newPath, int kind);
int ffs_file_rename(const char *path, const char *newName, int kind);

/* File systems as a whole (kind 0, 1 or 3). */
int sdk_ffs_free_space(int kind);
int sdk_ffs_total_space(int kind);
/* With both outputs, a table of copies of the names (free each with free(), then the table). */
int sdk_ffs_list_sys(int kind, char ***names, int *count);
int sdk_ffs_check_sys(int kind);
int ffs_debug_list(void);

/* Directories (basic or cache by the path). */
int sdk_ffs_dir_create(const char *path);
int sdk_ffs_dir_create_path(const char *path);
int sdk_ffs_dir_remove(const char *path);
int sdk_ffs_dir_exist(const char *path);
int sdk_ffs_dir_move(const char *oldPath, const char *newPath);
/* selector "b..." basic, "m..." cache, otherwise by the path. */
int sdk_ffs_dir_open(const char *path, const char *selector);
int sdk_ffs_dir_read(int handle, UvoFFSDirEntry *entry);
int sdk_ffs_dir_close(int handle);
/* The number of files below the directory; with n > 0 and an out buffer of at least
 * SDK_FFS_MAX_PATH + 1 bytes, stops at the n-th file and writes its path there. */
int sdk_ffs_dir_count_files(const char *path, int n, char *outPath);

/* The APP file system (no lock; kind 1 for the list, check and space calls). */
int sdk_ffs_app_list(int kind, char ***names, int *count);
int sdk_ffs_app_check(int kind);
int sdk_ffs_app_open(const char *path, const char *mode);
int sdk_ffs_app_close(int handle);
int sdk_ffs_app_read(int handle, void *buffer, int length);
int sdk_ffs_app_write(int handle, const void *buffer, int length);
int sdk_ffs_app_gets(int handle, char *buffer, int size);
int sdk_ffs_app_size(int handle);
int sdk_ffs_app_tell(int handle);
int sdk_ffs_app_seek(int handle, int offset, int origin);
uint32_t sdk_ffs_app_get_crc32(int handle, int stored);
uint32_t sdk_ffs_app_set_crc32(int handle, uint32_t value);
int sdk_ffs_app_remove(const char *path);
int sdk_ffs_app_file_exist(const char *path);
int sdk_ffs_app_move(const char *oldPath, const char *newPath);
int sdk_ffs_app_free_space(int kind);
int sdk_ffs_app_total_space(int kind);
int sdk_ffs_app_dir_create(const char *path);
int sdk_ffs_app_dir_create_path(const char *path);
int sdk_ffs_app_remove_dir(const char *path);
int sdk_ffs_app_dir_exist(const char *path);
int sdk_ffs_app_move_dir(const char *oldPath, const char *newPath);
int sdk_ffs_app_open_dir(const char *path);
int sdk_ffs_app_read_dir(int handle, UvoFFSDirEntry *entry);
int sdk_ffs_app_close_dir(int handle);

#ifdef __cplusplus
}
#endif

#endif
