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

/* The calling thread's last error of the OS layer; 0 until one is set. */
int McOs_getLastError(void);
void McOs_setLastError(int error);

/* Run time. ktx_rt_init returns 1; it may run again after wrapperos_ktx_finalize. */
int ktx_rt_init(void);
void wrapperos_ktx_finalize(void);
/* Prints the table of live threads (handle, name, priority, start time, CPU ms, state). */
void ktx_thread_report(void);
/* Both return 1 at once and hand the reboot or standby to a detached thread. */
int ktx_rt_shutdown(int reboot, int argument);
int ktx_rt_standby(int argument);
/* Ends the process at once with `code`. */
void McSystem_fatalExit(int code);

/* Threads. */
typedef struct McThreadRecord *McThread;
typedef void (*McThreadEntry)(void *arg);

int McThread_initialize(void);
void McThread_finalize(void);
/* priority 1..10 (0 or anything else: default 5; the value passed is kept in the table);
 * stackSize 0 = default, a smaller non-zero size is raised to the minimum. Joinable. */
McThread McThread_create(const char *name, int priority, int stackSize, McThreadEntry entry, void *arg);
/* 1 when joined; 0 for null, the calling thread itself, a thread joined already or one
 * not made by McThread_create. The time-out is not applied: a join waits for the end. */
int McThread_join(McThread thread, int timeoutMs);
/* Frees the handle; a thread still running is detached and frees its record at its end. */
int McThread_destroy(McThread thread);
void McThread_sleep(int ms);
/* Sleeps about 1 ms (for spin loops). */
void McThread_yield(void);
/* The calling thread's McThread handle as an integer. */
uintptr_t McThread_self(void);
/* The calling thread's record, the same on every call; threads not made by
 * McThread_create get one on first use. */
McThread McThread_getCurrent(void);
/* The thread's name; null means the calling thread. */
const char *McThread_getName(McThread thread);

/* One row of the thread table. */
enum { MC_THREAD_STARTING = 0, MC_THREAD_RUNNING = 1, MC_THREAD_ENDED = 2, MC_THREAD_JOINED = 3 };
typedef struct McThreadInfo {
  McThread handle;
  char name[32];
  int priority;      /* as passed to McThread_create */
  int state;         /* MC_THREAD_* */
  int foreign;       /* 1 for a thread not made by McThread_create */
  long stackSize;    /* bytes actually given; 0 = the platform default */
  int64_t startMs;   /* sdk_time_getMs() when the record was made */
} McThreadInfo;
/* Copies up to `max` rows of the thread table; returns the number of live rows. */
int ktx_thread_table(McThreadInfo *rows, int max);

/* Thread-local slots: alloc gives a slot number or -1; a value reads 0 until set, and a
 * freed slot reads 0 in every thread when it is handed out again. setValue gives 1 or 0. */
int McThreadLocal_alloc(void);
void McThreadLocal_free(int slot);
int McThreadLocal_setValue(int slot, void *value);
void *McThreadLocal_getValue(int slot);

/* Recursive mutex in one pointer-sized word. Zero-filled memory is not initialised:
 * McMutex_init must run first. */
typedef uintptr_t McMutex;
/* 1, or 0 with a log line. */
int McMutex_init(McMutex *mutex);
/* 0 on success; -1 for null or an uninitialised word, or an unlock by a thread that
 * does not hold the mutex. */
int McMutex_lock(McMutex *mutex);
int McMutex_unlock(McMutex *mutex);
/* Non-zero when taken without waiting (also when the caller holds it already). */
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
/* The name has at most MC_SEM_NAME_MAX characters and no live semaphore may carry it
 * (null or "" makes an unnamed one). Null on refusal, with a log line. */
#define MC_SEM_NAME_MAX 15
McSem McSem_create(const char *name, int initialCount);
/* 1 when destroyed; waiters still blocked in it return 0. */
int McSem_destroy(McSem sem);
/* 1 taken; 0 on time-out, failure or null. 0 only tries, -1 waits without limit. */
int McSem_wait(McSem sem, int timeoutMs);
/* 1, or 0 for null. */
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
