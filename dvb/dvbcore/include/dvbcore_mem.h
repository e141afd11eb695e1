/* The DVB core's private heap ("dvbcore", 24 MiB), its EPG event cache (budget pool 0) and
 * the DVB settings read once from config.ini.
 *
 * Every allocation call takes the caller's source file and line. The heap and the pool
 * live from DVBSI_initialize to the end of DVBSI_finalize; the settings are written by
 * DVBSetting_init before any DVB thread starts and are read-only afterwards. The heap and
 * the pool are safe to use from any thread. */
#ifndef DVBCORE_MEM_H
#define DVBCORE_MEM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Heap ---- */
/* A limit, not memory taken up front: blocks come from the system as they are allocated.
 * Sized for the 2,048 services a box may list: each takes about 2.1 KB of SI records and a
 * 3.1 KB service list record, and a rebuilt list is made beside the old one (4.3 + 2 x 6.3 MB),
 * which leaves a quarter of the heap for carousels, EIT tables and the rest of the core. */
#define DVBCORE_HEAP_SIZE 0x1800000

/* 1 when the heap exists afterwards (also when it already did), else 0. */
int dvbcore_heap_initialize(void);
/* Destroys the heap (blocks still allocated are reported by the allocator). 1. */
int dvbcore_heap_finalize(void);
/* Bytes in use on the heap (0 without one). */
long dvbcore_heap_usedSize(void);
/* Allocation on the "dvbcore" heap; null when it is exhausted or does not exist. */
void *dvbcore_malloc(size_t size, const char *file, int line);
void *dvbcore_calloc(size_t count, size_t size, const char *file, int line);
/* A null pointer allocates; on failure the old block stays valid. */
void *dvbcore_realloc(void *block, size_t size, const char *file, int line);
/* Null is ignored. */
void dvbcore_free(void *block, const char *file, int line);
char *dvbcore_strdup(const char *text, const char *file, int line);
/* A zeroed block of n + 1 bytes with at most the first n characters; null when exhausted. */
char *dvbcore_strndup(const char *text, size_t n, const char *file, int line);
/* Page-aligned blocks, only when "use-mem-manager" is "crtmalloc" (else null / nothing). */
void *dvbcore_allocPages(size_t size);
void dvbcore_freePages(void *block);

#define DVBC_MALLOC(n) dvbcore_malloc((n), __FILE__, __LINE__)
#define DVBC_CALLOC(c, n) dvbcore_calloc((c), (n), __FILE__, __LINE__)
#define DVBC_REALLOC(p, n) dvbcore_realloc((p), (n), __FILE__, __LINE__)
#define DVBC_FREE(p) dvbcore_free((p), __FILE__, __LINE__)
#define DVBC_STRDUP(s) dvbcore_strdup((s), __FILE__, __LINE__)
#define DVBC_STRNDUP(s, n) dvbcore_strndup((s), (n), __FILE__, __LINE__)

/* ---- Event cache (budget pool 0) ---- */
#define DVBCORE_EVENT_POOL 0
#define DVBCORE_EVENT_BLOCK_SIZE 8192

/* Sets pool 0 up with the budget of property 5 and dvbcore_event_reclaim. 1. */
int dvbcore_event_initialize(void);
/* Tears pool 0 down (the pool logs the bytes still in use). 1. */
int dvbcore_event_finalize(void);
void *dvbcore_event_malloc(size_t size, const char *file, int line);
void *dvbcore_event_calloc(size_t count, size_t size, const char *file, int line);
void *dvbcore_event_realloc(void *block, size_t size, const char *file, int line);
void dvbcore_event_free(void *block, const char *file, int line);
char *dvbcore_event_strdup(const char *text, const char *file, int line);
char *dvbcore_event_strndup(const char *text, size_t n, const char *file, int line);
/* 1 while the reclaim callback runs. */
int dvbcore_event_isReclaiming(void);
/* Hooks around the EPG's memory clean-up; they do nothing. */
void dvbcore_event_lock(void);
void dvbcore_event_unlock(void);
/* 8192: the block size the EPG memory clean-up works in. */
int dvbcore_event_blockSize(void);
/* The reclaim callback: calls slot 80 of the "dvbcore" table with (0, 0, 0) when the table
 * is registered, which asks the EIT store to vacate events. */
void dvbcore_event_reclaim(void *user);

/* ---- DVB settings ---- */
enum {
  DVB_SETTING_CHECK_SERVICE_MAGIC = 1,  /* uint32_t, bit 0 */
  DVB_SETTING_NVOD_PF_TIMEOUT = 2,      /* uint16_t */
  DVB_SETTING_NVOD_SCH_TIMEOUT = 3,     /* uint16_t */
  DVB_SETTING_PRIVATE_AUDIO_STREAM = 4, /* uint32_t: the coding that makes stream type 0x06 audio */
  DVB_SETTING_EVENT_CACHE_SIZE = 5,     /* uint32_t, bytes */
  DVB_SETTING_SYSTEM_CHARSET = 6,       /* char[16] */
  DVB_SETTING_OC_PREFETCH_MODULES = 7,  /* uint32_t */
  DVB_SETTING_OC_PREFETCH_FIRST_ID = 8, /* uint32_t */
  DVB_SETTING_TIME_SHIFT_TIMEOUT = 9,   /* uint32_t */
  DVB_SETTING_APP_BOOT_TIMEOUT = 10,    /* uint32_t */
  DVB_SETTING_BOOT_AD_PATH = 13,        /* char[64] */
  DVB_SETTING_BOOT_AD_VERSION = 14,     /* uint32_t */
  DVB_SETTING_STARTUP_LOCK_LIMIT = 15,  /* uint32_t, ms; 0: unset */
  DVB_SETTING_STARTUP_RETRY_DELAY = 16  /* uint32_t, ms; 0: unset */
};
#define DVB_SETTING_CHARSET_SIZE 16
#define DVB_SETTING_BOOT_AD_PATH_SIZE 64
/* config.ini keys of properties 13 and 14. */
#define DVB_SETTING_BOOT_AD_PATH_KEY "dvb-boot-ad-path"
#define DVB_SETTING_BOOT_AD_VERSION_KEY "dvb-boot-ad-version"
/* config.ini keys of properties 15 and 16, for tests whose box has the file tuner or none: how
 * long every boot-time table task waits for the tuner's switch after it took a frequency, and
 * how long a task of the shared state machine (startup_task.h) waits after a refused filter
 * before it asks again, each in place of the task's own. A whole number of milliseconds above
 * 0; any other value is logged and leaves it unset. */
#define DVB_SETTING_STARTUP_LOCK_LIMIT_KEY "startup-lock-limit-ms"
#define DVB_SETTING_STARTUP_RETRY_DELAY_KEY "startup-retry-delay-ms"

/* Reads the settings from config.ini (missing keys keep their defaults). */
void DVBSetting_init(void);
void DVBSetting_exit(void);
/* 0 always. Writes a uint32_t for 1, 4, 5, 7, 8, 9, 10, 14, 15 and 16, a uint16_t for 2 and 3, the
 * text with its terminator for 6 (16 bytes) and 13 (64 bytes); any other id leaves `out`
 * untouched and logs "[DVB][SETTING]unknown prop = %d\n". A null out writes nothing. */
int DVBSetting_getProperty(int property, void *out);
/* A boot-time table task's wait for the tuner's switch (property 15) and after a refused
 * filter (property 16): the setting when set, else `own`. */
int64_t DVBSetting_startUpLockLimit(int64_t own);
int64_t DVBSetting_startUpRetryDelay(int64_t own);

#ifdef __cplusplus
}
#endif

#endif
