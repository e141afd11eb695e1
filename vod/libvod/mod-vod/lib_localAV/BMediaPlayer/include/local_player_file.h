/* The media file slots: the one door through which the local player and its format players
 * read a source, whatever serves it. open picks the access whose URL prefix starts the URL
 * (the access table of local_player_mgr.h) and answers a handle 80..87; read, write, ioctl and
 * close go to that access with the access's own handle.
 *
 * Threads: a slot is used by the one player that opened it (its control calls, its work
 * thread, its timer); taking and freeing slots is serialised, so players opened on different
 * threads never share one. */
#ifndef LOCAL_PLAYER_FILE_H
#define LOCAL_PLAYER_FILE_H

#include <stdint.h>

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An access: a URL prefix with five operations. open answers the access's handle (above 0),
 * or 0 or below on failure; the other operations get that handle first. */
typedef intptr_t (*LocalAccessOpen)(const char *name, const char *mode);
typedef int (*LocalAccessClose)(intptr_t handle);
typedef int (*LocalAccessRead)(intptr_t handle, void *buffer, int length);
typedef int (*LocalAccessWrite)(intptr_t handle, const void *buffer, int length);
typedef int (*LocalAccessIoctl)(intptr_t handle, int code, void *argument);

#define LOCAL_ACCESS_PREFIX_SIZE 24

typedef struct LocalPlayerAccess {
  char prefix[LOCAL_ACCESS_PREFIX_SIZE]; /* with "://", NUL-terminated */
  LocalAccessOpen open;
  LocalAccessClose close;
  LocalAccessRead read;
  LocalAccessWrite write;
  LocalAccessIoctl ioctl;
} LocalPlayerAccess;

/* The file controls every access shares (the argument is a pointer; BMediaU64 values are two
 * 32-bit words, high first). */
enum LocalFileControl {
  TAVRIX_FILE_SEEK_SET = 1,     /* in: BMediaU64 offset */
  TAVRIX_FILE_SEEK_CUR = 2,     /* in: BMediaU64 offset (low word signed) */
  TAVRIX_FILE_SEEK_END = 3,     /* in: BMediaU64 offset, 0 */
  TAVRIX_FILE_FLUSH = 5,
  TAVRIX_FILE_GET_POS = 6,      /* out: BMediaU64 */
  TAVRIX_FILE_GET_LENGTH = 9,   /* out: BMediaU64 */
  LOCAL_FILE_STORE_DATA = 8201, /* in: CacheWriteReq */
  LOCAL_FILE_DATA_END = 8202,
  LOCAL_FILE_CLEAR = 8203,
  LOCAL_FILE_SET_LENGTH = 8204, /* in: BMediaU64 */
  LOCAL_FILE_READY_BYTES = 8205, /* out: 32-bit */
  LOCAL_FILE_BUFFER_SIZE = 8206, /* out: 32-bit */
  LOCAL_FILE_BUFFER_FILL = 8207, /* out: 32-bit percent */
  LOCAL_FILE_EXHAUSTED = 8208,  /* out: 32-bit */
  LOCAL_FILE_COMPLETE = 8209,   /* out: 32-bit */
  LOCAL_FILE_USER_HANDLE = 8212, /* the value itself */
  LOCAL_FILE_CALLBACK = 8213,   /* the function itself */
  LOCAL_FILE_RESUME = 0x10000A,
};
/* Controls from this code up are never passed to local files. */
#define LOCAL_FILE_FIRST_NETWORK_CONTROL 8201

/* URL kinds of the slots (BMedia_get_url_kind). */
enum LocalUrlKind {
  LOCAL_URL_FILE = 256,
  LOCAL_URL_UI = 260,
  LOCAL_URL_MMADDR = 261,
  LOCAL_URL_DVB = 262,
  LOCAL_URL_CACHE = 263,
  LOCAL_URL_HTTP = 512,
  LOCAL_URL_SOUNDEFFECT = 517,
};

#define LOCAL_FILE_SLOTS 8
#define LOCAL_FILE_FIRST_HANDLE 80

/* A handle 80..87, or 0. A drive path ("c:/a.ts") opens as "file://c:/a.ts"; a local file is
 * opened by the name after its "://", every other kind by the whole URL; "m38u://" in front
 * is dropped once the URL's kind is taken. */
int local_player_file_open(const char *url, const char *mode);
/* Bytes read; 0 at the end of a local file; -1 for a handle that is not open. */
int local_player_file_read(int handle, void *buffer, int length);
/* The access's result; 0 for a handle that is not open or an access without write. */
int local_player_file_write(int handle, const void *buffer, int length);
/* The access's result, or 0; the slot is free afterwards in every case. */
int local_player_file_close(int handle);
/* The access's result; 0 for a handle that is not open, and for controls from 8201 up on a
 * local file (8204 still records its length). */
int local_player_file_ioctl(int handle, int code, void *argument);
/* The access's own handle, or 0. */
intptr_t local_player_file_get_handle(int handle);
/* The slot's URL kind, or 0. */
int local_player_file_get_type(int handle);
/* Writes the recorded length (set at a local file's open, by 8204 and by a good 9); 0, or -1
 * for a handle that is not open or a null out. */
int local_player_file_get_pos(int handle, BMediaU64 *out);

#ifdef __cplusplus
}
#endif

#endif
