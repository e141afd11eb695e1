/* Tracked allocation: every call carries the caller's source file and line.
 *
 * The manager is chosen by "use-mem-manager" (xmem by default, or dlmalloc, crtmalloc,
 * system). Under xmem the heap holds "xmem-heap-size" MiB (90 when 0 or absent) and that
 * limit refuses allocations; "xmem-max-block-size" (KiB) bounds one block. The other
 * managers are bounded only by the C runtime. "use-mem-check" puts 16-byte guards on both
 * sides of each block and checks them when the block is freed. Before McMem_initialize,
 * and after McMem_finalize, allocation falls back to the C runtime without limit.
 *
 * The budget of McMem_setSize only drives the free/used/total figures; it never refuses.
 */
#ifndef MC_MEM_H
#define MC_MEM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 on success (also when already initialised). Reads the memory keys of config.ini. */
int McMem_initialize(int flags);
void McMem_finalize(void);

/* Null when memory is out, the heap limit refuses, or for size 0. */
void *McMem_malloc(size_t size, const char *file, int line);
void *McMem_calloc(size_t count, size_t size, const char *file, int line);
/* Keeps the content up to the smaller size and may move the block. A null block
 * allocates; size 0 frees the block and returns null. */
void *McMem_realloc(void *block, size_t size, const char *file, int line);
char *McMem_strdup(const char *text, const char *file, int line);
/* A null block is ignored; a block that is not live is reported and left alone. */
void McMem_free(void *block, const char *file, int line);

/* The global heap with the allocator's own file and line. */
void *McMem_mallocPlain(size_t size);
void McMem_freePlain(void *block);

/* The accounting budget in bytes (0 = none). It never refuses an allocation. */
void McMem_setSize(long bytes);
long McMem_getSize(void);

/* (peak, total, used): the third is the bytes in use, the second the budget (or the
 * heap size, or the machine's memory), the first the peak of used bytes. Under xmem all
 * three hold the bytes in use. Null outputs are skipped. */
void McMem_statInfo(long *peak, long *total, long *used);
long McMem_getFreeSize(void);   /* total minus used, at least 0 */
long McMem_getUsedSize(void);   /* bytes in use on the global heap */
long McMem_getPeakSize(void);   /* the highest bytes in use since McMem_initialize */
long McMem_getTotalSize(void);  /* the budget, else the heap size, else the machine's memory */
long McMem_heap0FreeSize(void); /* free bytes of the global heap */
long McMem_getUsedMemory(void); /* 0 in this build */
/* Prints the allocation figures at a checkpoint (file, tag, line). */
void McMem_report(const char *file, const char *tag, int line);
/* Returns freed memory of every heap to the system. */
void McMem_trimHeaps(void);
/* Guard overruns, double frees and foreign blocks found since the process started. */
long McMem_guardFaults(void);

/* Private heaps with their own limit (size in bytes; 0 = no limit of its own). Flag 1
 * asks for serialised operations; every heap here is safe to share between threads.
 * A null heap means the global heap. Destroying a heap reports and frees the blocks
 * still allocated in it. */
#define MC_HEAP_SERIALIZE 1
typedef struct McHeapRecord *McHeap;
McHeap McHeap_create(long size, int flags, const char *name);
void McHeap_destroy(McHeap heap);
void *McHeap_malloc(McHeap heap, size_t size, const char *file, int line);
void *McHeap_calloc(McHeap heap, size_t count, size_t size, const char *file, int line);
void *McHeap_realloc(McHeap heap, void *block, size_t size, const char *file, int line);
char *McHeap_strdup(McHeap heap, const char *text, const char *file, int line);
void McHeap_free(McHeap heap, void *block, const char *file, int line);
long McHeap_getUsedSize(McHeap heap);
long McHeap_getBlockCount(McHeap heap);

/* The leak tracker. mem_gather_initialize sets it up once (a second call does nothing);
 * blocks are recorded by source file and line when "mem-gather" is on. Reports go to the
 * log a line at a time and to "debug-memgather.log". While it is set up, the simulator's
 * "Memory statistics" prints mem_gather_report of the level the user enters. */
int mem_gather_initialize(void);
/* Prints the statistics with the current time. Level 0: the totals; 1: by top-level module
 * (the source's first folder); 2: by sub-module (its first two folders); 3 and above: by
 * source file with the allocating lines. */
void mem_gather_report(int level);
/* Prints the leak report (live blocks by source file and line) and stops the tracker. */
void mem_gather_finalize(void);
/* 1 while blocks are being recorded. */
int mem_gather_isRecording(void);
/* Writes the leak report into `buffer` (always terminated when size > 0); returns the
 * length the whole report needs, like snprintf. 0 without a tracker. */
long mem_gather_formatReport(char *buffer, long size);

#ifdef __cplusplus
}
#endif

#define MC_MALLOC(n) McMem_malloc((n), __FILE__, __LINE__)
#define MC_CALLOC(c, n) McMem_calloc((c), (n), __FILE__, __LINE__)
#define MC_REALLOC(p, n) McMem_realloc((p), (n), __FILE__, __LINE__)
#define MC_STRDUP(s) McMem_strdup((s), __FILE__, __LINE__)
#define MC_FREE(p) McMem_free((p), __FILE__, __LINE__)

#endif
