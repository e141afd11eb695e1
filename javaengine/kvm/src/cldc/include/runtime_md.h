/* The machine-dependent layer of the virtual machine: heap, time, calendar and the five
 * asynchronous native threads through which blocking natives run outside the machine's
 * thread. */
#ifndef RUNTIME_MD_H
#define RUNTIME_MD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RUNTIME_MD_ASYNC_THREADS 5

/* size + 3 bytes of SDK memory, zeroed; *raw takes the allocation; the result is rounded up
 * to a multiple of 4. Null when memory is exhausted. */
void *runtime_md_allocateHeap(int32_t *size, void **raw);
int64_t runtime_md_currentTime(void);
/* Fifteen words by java.util.Calendar field number: 1 year, 2 month (0 = January), 5 day of
 * month, 10 hour (0..23), 12 minute, 13 second, 14 millisecond; all others 0. */
const uint32_t *runtime_md_calendar(void);
void runtime_md_initNative(void);
int runtime_md_startAsync(void);
int runtime_md_stopAsync(void);
void runtime_md_asyncLock(void);
void runtime_md_asyncUnlock(void);
void runtime_md_yield(void);

typedef void (*RuntimeAsyncFunction)(void *argument);
/* Hands function(argument) to an asynchronous thread; returns once a thread has taken it.
 * A pending request, a null argument or function is the kit's fatal error: -1. */
int CallAsyncNativeFunction_md(void *argument, RuntimeAsyncFunction function);

void runtime_md_initAsync(void);
void runtime_md_asyncThread(void *unused);
void runtime_md_finalizeAsync(void);
/* The running flag: 0 stopped, 1 running, 2 stopping. */
int runtime_md_asyncState(void);
/* 1 while a request waits for a thread. */
int runtime_md_asyncPending(void);

#ifdef __cplusplus
}
#endif

#endif
