/* The carousel memory pool: the block allocator from which the object carousel code takes its
 * many small records (decoded objects, names, paths, key buffers), so that their churn neither
 * fragments the DVB core heap nor counts against it, and so that the pool can be listed and
 * checked.
 *
 * Two faces over one allocator:
 * - the process-wide pool (dsmcc_*), 262,144 bytes from the DVB core heap, made when the SI
 *   manager is created and destroyed with it; it has no lock: its users run on the "dvb-si"
 *   loop or hold DvbDevice_lock. Its search is next-fit from the block last handed out.
 * - custom pools (custom_memory_*) over an area the caller gives and keeps; each serialises its
 *   calls on its own semaphore ("CTM<n>"). Their search is first-fit from the front.
 *
 * A pool that cannot serve a request does not fail: the request goes to the pool's fallback
 * allocator and the shortage is logged. The default fallback (the SDK's plain heap) puts a
 * 16-byte tagged prefix in front of every block it gives, so that a free of a pointer outside
 * the area can tell a fallback block from a stray pointer (which is logged and left alone) and
 * a resize knows the old block's size. With a caller's own fallback functions, blocks are the
 * caller's as they come and such a block is never resized (null with a log line).
 *
 * Layout. The pool header sits at the start of the area, aligned up to 32 bytes; the blocks
 * tile [begin, end) without gaps, each behind a 16-byte header, so that every payload keeps
 * 16-byte alignment (alignof(max_align_t) on this build). The header's third word is the
 * requester's source word: this system never records the requester's file and line, so the
 * word stays 0, never holds a pointer, and listings print "none" for it. It is 32 bits wide
 * although records elsewhere widen pointer words (architecture.md, data layouts): this one
 * carries no pointer, and a wider header would break the payloads' alignment and the block
 * arithmetic (splits at 48 bytes over, stretching at 32, 16 bytes in use in a new pool).
 *
 * The file and line arguments are accepted and ignored (the size-0 report prints them). */
#ifndef DSMCC_MEMORY_H
#define DSMCC_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BLOCK_MAGIC_BUSY 0xA1A2A3A4u
#define BLOCK_MAGIC_FREE 0xB1B2B3B4u
/* Bytes of the process-wide pool. */
#define DSMCC_MEMORY_POOL_SIZE 262144
/* Flag bit 0: search from begin on every request (custom pools). */
#define MY_MEMORY_FIRST_FIT 0x1u
/* Flag bit 1: the fallbacks are the pool's own tagged wrappers of the SDK's plain heap. */
#define MY_MEMORY_TAGGED_FALLBACK 0x2u

typedef struct MyMemoryBlock {
  uint32_t magic;
  int32_t size;    /* payload bytes following the header */
  uint32_t source; /* requester's source word; always 0 here */
  int32_t line;    /* requester's line; always 0 here */
} MyMemoryBlock;

typedef void *(*MyMemoryAlloc)(size_t size);
typedef void (*MyMemoryFree)(void *block);

typedef struct MyMemoryPool {
  void *area;            /* the area as given */
  MyMemoryBlock *begin;  /* first block header */
  uint8_t *end;          /* first byte after the area */
  MyMemoryBlock *rover;  /* block last handed out; null = start at begin */
  int32_t used;          /* bytes in use, block headers included */
  int32_t available;     /* payload bytes of free blocks */
  MyMemoryAlloc fallback_alloc;
  MyMemoryFree fallback_free;
  void *lock;            /* custom pools only */
  uint32_t flags;
} MyMemoryPool;

/* ---- Core, on any pool ---- */
/* Clears the area and builds the header and one free block; null fallbacks mean the SDK's
 * plain heap behind the tagged prefix. Null for a null area or one too small for the header
 * and one block. */
MyMemoryPool *my_memory_init(void *area, size_t size, MyMemoryAlloc fallback_alloc, MyMemoryFree fallback_free);
/* Never null for a non-zero size (the fallback serves an exhausted pool); null for size 0. */
void *my_memory_malloc(MyMemoryPool *pool, size_t size, const char *file, int line);
void my_memory_free(MyMemoryPool *pool, void *block, const char *file, int line);
/* Joins runs of adjacent free blocks. */
void my_memory_merge(MyMemoryPool *pool);
/* 0, or -1 at the first corrupt header; `list` logs every block. */
int my_memory_check(MyMemoryPool *pool, int list);
void my_memory_debug(MyMemoryPool *pool);
/* Lists the pool, then returns the area to the DVB core heap (the process-wide pool's). */
void my_memory_destroy(MyMemoryPool *pool);

/* ---- The process-wide pool ---- */
/* Without a pool (before init, after destroy, or when the heap refused the area) every request
 * goes to the fallback. */
void dsmcc_memory_init(int size);
void dsmcc_memory_destroy(void);
void *dsmcc_malloc(size_t size, const char *file, int line);
void dsmcc_free(void *block, const char *file, int line);
/* Null when count x size overflows. */
void *dsmcc_calloc(size_t count, size_t size);
/* A null block allocates; a block never shrinks (the same pointer comes back). */
void *dsmcc_realloc(void *block, size_t size);
char *dsmcc_strdup(const char *text, const char *file, int line);
char *dsmcc_strndup(const char *text, size_t n);
int dsmcc_memory_avail(void);
int dsmcc_memory_used(void);
/* The process-wide pool, or null. */
MyMemoryPool *dsmcc_memory_pool(void);
/* Blocks of the tagged fallback (of every pool) not yet released. */
int dsmcc_memory_fallbackBlocks(void);

/* ---- Custom pools ---- */
MyMemoryPool *custom_memory_init(void *area, size_t size, MyMemoryAlloc fallback_alloc, MyMemoryFree fallback_free);
/* Lists, merges, lists again and destroys the lock; the area stays the caller's. */
MyMemoryPool *custom_memory_destroy(MyMemoryPool *pool);
void *custom_memory_malloc(MyMemoryPool *pool, size_t size, const char *file, int line);
void custom_memory_free(MyMemoryPool *pool, void *block, const char *file, int line);
void *custom_memory_calloc(MyMemoryPool *pool, size_t count, size_t size, const char *file, int line);
void *custom_memory_realloc(MyMemoryPool *pool, void *block, size_t size, const char *file, int line);
char *custom_memory_strdup(MyMemoryPool *pool, const char *text, const char *file, int line);
char *custom_memory_strndup(MyMemoryPool *pool, const char *text, size_t n, const char *file, int line);
int custom_memory_avail(MyMemoryPool *pool);
int custom_memory_used(MyMemoryPool *pool);
int custom_memory_total(MyMemoryPool *pool);
int custom_memory_debug(MyMemoryPool *pool);

#ifdef __cplusplus
}
#endif

#endif
