/* Threads, thread-local storage, locks, condition variables, semaphores, atomics and the
 * OS layer's last-error value. */
#ifndef MC_THREAD_H
#define MC_THREAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* OS error numbers of the last-error value. */
#define MC_ERR_BAD_ARGUMENT 288
#define MC_ERR_BAD_STATE 289
#define MC_ERR_NO_OBJECT 291

int McOs_getLastError(void);
void McOs_setLastError(int error);

/* Run time. */
int ktx_rt_init(void);
void wrapperos_ktx_finalize(void);
void ktx_thread_report(void);
int ktx_rt_shutdown(int reboot, int argument);
int ktx_rt_standby(int argument);
void McSystem_fatalExit(int code);

/* Threads. */
typedef struct McThreadRecord *McThread;
typedef void (*McThreadEntry)(void *arg);

int McThread_initialize(void);
void McThread_finalize(void);
/* priority 1..10 (0 or anything else: default 5); stackSize 0 = default. Joinable. */
McThread McThread_create(const char *name, int priority, int stackSize, McThreadEntry entry, void *arg);
int McThread_join(McThread thread, int timeoutMs);
int McThread_destroy(McThread thread);
void McThread_sleep(int ms);
void McThread_yield(void);
uintptr_t McThread_self(void);
McThread McThread_getCurrent(void);
const char *McThread_getName(McThread thread);

int McThreadLocal_alloc(void);
void McThreadLocal_free(int slot);
int McThreadLocal_setValue(int slot, void *value);
void *McThreadLocal_getValue(int slot);

/* Recursive mutex in one pointer-sized word. Zero-filled memory is not initialised:
 * McMutex_init must run first. */
typedef uintptr_t McMutex;
int McMutex_init(McMutex *mutex);
int McMutex_lock(McMutex *mutex);
int McMutex_unlock(McMutex *mutex);
int McMutex_tryLock(McMutex *mutex);
void McMutex_destroy(McMutex *mutex);

typedef uintptr_t McCondv;
int McCondv_init(McCondv *cv);
void McCondv_destroy(McCondv *cv);
/* 1 signalled, 0 on time-out; a negative time-out waits without limit. */
int McCondv_wait(McCondv *cv, McMutex *mutex, int timeoutMs);
void McCondv_signal(McCondv *cv);
void McCondv_broadcast(McCondv *cv);

typedef struct McSemRecord *McSem;
McSem McSem_create(const char *name, int initialCount);
int McSem_destroy(McSem sem);
/* 1 taken; 0 on time-out, failure or null. 0 only tries, -1 waits without limit. */
int McSem_wait(McSem sem, int timeoutMs);
int McSem_post(McSem sem);

/* Stores newValue when *p equals expected; returns the value found (0 for null p).
 * A spin lock is taken by repeating (lock, 1, 0) until it returns 0. */
int McAtomic_compareAndSwap(volatile int *p, int newValue, int expected);
int McAtomic_add(volatile int *p, int value);       /* the new value */
int McAtomic_exchange(volatile int *p, int value);  /* the old value */

#ifdef __cplusplus
}
#endif

#endif
