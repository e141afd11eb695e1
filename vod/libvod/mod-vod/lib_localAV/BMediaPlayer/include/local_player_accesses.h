/* Two accesses of the access table: the memory cache ("cache://"), which a producer fills
 * through control 8201 while a player reads it, and the transport download ("dvb://"), which
 * fetches the whole resource through a transport session and serves reads from its body once
 * it is complete.
 *
 * Threads: each record has a lock of its own, innermost. The cache's producer and its reader
 * may be different threads; the transport's notices arrive on the opener's loop while the
 * player's work thread reads. */
#ifndef LOCAL_PLAYER_ACCESSES_H
#define LOCAL_PLAYER_ACCESSES_H

#include <stdint.h>

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The memory cache: 2 MiB in 64 blocks of 32 KiB. ---- */
#define LOCAL_CACHE_BLOCKS 64
#define LOCAL_CACHE_BLOCK_SIZE 32768
#define LOCAL_CACHE_SIZE (LOCAL_CACHE_BLOCKS * LOCAL_CACHE_BLOCK_SIZE)
#define LOCAL_CACHE_COUNT 8

/* The argument of control 8201: where the data sit in the stream and the data. */
typedef struct CacheWriteReq {
  uint32_t pos_low;
  uint32_t pos_high;
  uint32_t length;
  const void *data;
} CacheWriteReq;

typedef struct LocalCache LocalCache;

/* A new empty cache, or null (no free cache number, no memory). */
LocalCache *local_cache_mgr_new(void);
void local_cache_mgr_delete(LocalCache *cache);
/* Bytes copied from the read position (0 when nothing is cached). */
int local_cache_mgr_read(LocalCache *cache, void *buffer, int length);
int local_cache_mgr_ioctl(intptr_t cache, int code, void *argument);

/* The "cache://" row. */
intptr_t local_cache_file_open(const char *url, const char *mode);
int local_cache_file_close(intptr_t cache);
int local_cache_file_read(intptr_t cache, void *buffer, int length);
int local_cache_file_write(intptr_t cache, const void *buffer, int length);

/* ---- The transport download ("dvb://"). ---- */
typedef struct LocalTransportAccess LocalTransportAccess;
/* Events sent to the callback of control 8213 (user handle, record, event, p1, p2). */
#define LOCAL_TRANS_EVENT_FAILED 3
#define LOCAL_TRANS_EVENT_DONE 5
typedef int (*LocalTransCallback)(void *user, void *record, int event, uintptr_t p1, uintptr_t p2);
/* Bodies above this many bytes fail the download. */
#define LOCAL_TRANS_MAX_BYTES_KEY "localav-dvb-max-bytes"
#define LOCAL_TRANS_MAX_BYTES_DEFAULT (64L * 1024 * 1024)

/* The "dvb://" row: open answers the record with its download started, or 0. */
intptr_t local_trans_open(const char *url, const char *mode);
intptr_t local_transport_file_open(const char *url, const char *mode);
int local_trans_close(intptr_t record);
int local_transport_mgr_read(intptr_t record, void *buffer, int length);
int local_transport_mgr_write(intptr_t record, const void *buffer, int length);
int local_transport_mgr_ioctl(intptr_t record, int code, void *argument);

/* The record's inner steps. */
LocalTransportAccess *local_transport_mgr_create(void);
typedef struct TransportSession TransportSession;
/* The transport's notice function: (record, session, message, p1, p2). */
typedef int (*LocalTransNotify)(void *record, TransportSession *session, int message, uintptr_t p1, uintptr_t p2);
int local_trans_mgr_open(LocalTransportAccess *record, const char *url, LocalTransNotify notify);
int local_transport_mgr_notify(void *record, TransportSession *session, int message, uintptr_t p1, uintptr_t p2);
int local_transport_mgr_stop(LocalTransportAccess *record);
int local_transport_mgr_destroy(LocalTransportAccess *record);
int local_transport_mgr_get_instance(void);
void local_transport_mgr_release_instance(int number);

/* ---- Sound effects ("soundeffect://"): data pulled from the producer's pull function. ---- */
typedef struct LocalSoundEffectAccess LocalSoundEffectAccess;
/* (user handle, buffer, room) -> bytes delivered (above 0), 0 when none are ready, -1 at the
 * end of the data. Installed with control 8213, its user handle with control 8212. */
typedef int (*LocalSoundEffectPull)(void *user, void *buffer, int room);
#define LOCAL_SOUNDEFFECT_SET_HANDLE 8212
#define LOCAL_SOUNDEFFECT_SET_PULL 8213
#define LOCAL_SOUNDEFFECT_COMPACT 8203

intptr_t local_audiodecoder_mgr_open(const char *name, const char *mode);
int local_audiodecoder_mgr_close(intptr_t record);
int local_audiodecoder_mgr_read(intptr_t record, void *buffer, int length);
int local_audiodecoder_mgr_write(intptr_t record, const void *buffer, int length);
int local_audiodecoder_mgr_ioctl(intptr_t record, int code, void *argument);
/* The record's inner steps. */
int local_audiodecoder_mgr_read_data(LocalSoundEffectAccess *record, void *buffer, int length);
int local_audiodecoder_mgr_seek(LocalSoundEffectAccess *record, uint64_t position);
int local_audiodecoder_mgr_pull_once(LocalSoundEffectAccess *record);
void local_audiodecoder_mgr_compact(LocalSoundEffectAccess *record);
void local_audiodecoder_mgr_reset(LocalSoundEffectAccess *record);
void local_audiodecoder_mgr_pull_thread(LocalSoundEffectAccess *record);

/* ---- The middleware's resources ("ui://" + resource path). ---- */
intptr_t local_ui_file_open(const char *name, const char *mode);
int local_ui_file_close(intptr_t handle);
int local_ui_file_read(intptr_t handle, void *buffer, int length);
int local_ui_file_write(intptr_t handle, const void *buffer, int length);
int local_ui_file_ioctl(intptr_t handle, int code, void *argument);

/* ---- Media in memory ("mmaddr://<address>/<length>", decimal). Only registered ranges open:
 * register writes the URL that opens the range (0; -1 for no data); the bytes are copied at
 * open, so the range may be unregistered once the open has returned. ---- */
int local_mmaddr_register(const void *data, uint32_t length, char *url, int url_size);
void local_mmaddr_unregister(const void *data);
intptr_t local_mmaddr_file_open(const char *name, const char *mode);
int local_mmaddr_file_close(intptr_t handle);
int local_mmaddr_file_read(intptr_t handle, void *buffer, int length);
int local_mmaddr_file_write(intptr_t handle, const void *buffer, int length);
int local_mmaddr_file_ioctl(intptr_t handle, int code, void *argument);

#ifdef __cplusplus
}
#endif

#endif
