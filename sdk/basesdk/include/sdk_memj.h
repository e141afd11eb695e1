/* Budget pools: blocks from the general heap whose callers' bytes are counted against a
 * byte budget per pool. When an allocation would pass the budget, the pool's reclaim
 * callback runs once (with the pool's mutex released, so it may free blocks of the pool)
 * and the allocation is refused when the budget is still passed afterwards.
 *
 * Each block carries a size prefix of alignof(max_align_t) bytes, so the caller's bytes
 * stay aligned as McMem_malloc's are; the budget counts only the callers' bytes.
 * Pool 0 holds the EPG event cache of the DVB core. Every call is safe from any thread. */
#ifndef SDK_MEMJ_H
#define SDK_MEMJ_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SDK_MEMJ_POOLS 4

typedef void (*SdkMemjReclaim)(void *user);

/* Sets a pool up with its budget in bytes and an optional reclaim callback with its user
 * value; the bytes in use start at 0. 1, or 0 for a pool index outside 0..3 or a negative
 * budget. Calling it again on a live pool only replaces the budget and the callback. */
int sdk_memj_init(int pool, long budget, SdkMemjReclaim reclaim, void *user);
/* Tears the pool down: logs "[MEMJ] %u not free.\n" with the bytes still in use (blocks
 * still allocated stay valid and may still be freed). */
void sdk_memj_exit(int pool);

/* Null when the pool is not set up, for size 0, beyond the budget after one reclaim, or
 * when the general heap is out. */
void *sdk_memj_malloc(int pool, size_t size, const char *file, int line);
void *sdk_memj_calloc(int pool, size_t count, size_t size, const char *file, int line);
/* A null block allocates; size 0 frees and returns null. On failure the old block stays
 * allocated and counted. */
void *sdk_memj_realloc(int pool, void *block, size_t size, const char *file, int line);
/* A null block is ignored. */
void sdk_memj_free(int pool, void *block, const char *file, int line);
char *sdk_memj_strdup(int pool, const char *text, const char *file, int line);
/* A block of n + 1 bytes with at most the first n characters, always terminated. */
char *sdk_memj_strndup(int pool, const char *text, size_t n, const char *file, int line);

/* 1 while the pool's reclaim callback runs. */
int sdk_memj_isReclaiming(int pool);
/* The callers' bytes in use, and the budget (0 for a pool that is not set up). */
long sdk_memj_getUsed(int pool);
long sdk_memj_getBudget(int pool);

#ifdef __cplusplus
}
#endif

#endif
