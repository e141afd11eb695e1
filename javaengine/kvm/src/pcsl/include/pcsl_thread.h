/* Threads, recursive mutexes and condition variables of the Java engine's platform layer,
 * over the SDK's OS layer, and the sound output's thread "midp-wav". */
#ifndef PCSL_THREAD_H
#define PCSL_THREAD_H

#include <stdint.h>

#include "mc_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef McMutex *PcslMutex;
typedef McCondv *PcslCondv;
typedef McThread PcslThread;

/* A recursive mutex from SDK memory; null on failure. */
PcslMutex pcsl_mutex_create(void);
void pcsl_mutex_destroy(PcslMutex mutex);
int pcsl_mutex_lock(PcslMutex mutex);
int pcsl_mutex_unlock(PcslMutex mutex);

PcslCondv pcsl_condv_create(void);
void pcsl_condv_destroy(PcslCondv condv);
void pcsl_condv_signal(PcslCondv condv);
void pcsl_condv_broadcast(PcslCondv condv);
/* Waits with `mutex` held; a negative time-out waits until signalled. 1 signalled, 0 on
 * time-out. */
int pcsl_condv_wait(PcslCondv condv, PcslMutex mutex, int timeoutMs);

/* McThread_create with the same arguments: the handle or null. */
PcslThread pcsl_thread_create(const char *name, int priority, int stackSize, McThreadEntry entry, void *arg);
/* Joins the thread (waiting for its end; the time-out is not used), then frees the handle:
 * 1 when both succeed, else 0 (a thread that could not be joined is not freed). */
int pcsl_thread_destroy(PcslThread thread, int timeoutMs);
void pcsl_thread_sleep(int ms);
void pcsl_thread_yield(void);
uintptr_t pcsl_thread_self(void);

/* Sound thread states. */
#define PCSL_WAV_STOPPED 0
#define PCSL_WAV_RUNNING 1
#define PCSL_WAV_FAILED 2

/* Messages of the sound thread's handler. */
#define PCSL_WAV_MSG_OPEN 1
#define PCSL_WAV_MSG_CLOSE 2
#define PCSL_WAV_MSG_QUIT 3

/* Starts "midp-wav" with its own event loop: 0 when it runs (or already ran), -1 when it
 * could not be created or its loop could not be set up. */
int pcsl_wav_startThread(void);
/* Quits the thread's loop and joins it; 0. */
int pcsl_wav_stopThread(void);
/* The thread's state word (PCSL_WAV_*). */
int pcsl_wav_threadState(void);
/* The handler of the sound thread's loop: open and close of a sound output (p2 the output,
 * pcsl_wav.h), quit ends the loop. */
int pcsl_wavmng_proc(uintptr_t user, int code, uintptr_t p1, uintptr_t p2);

#ifdef __cplusplus
}

/* Holds a platform mutex for the lifetime of the scope. */
class PcslMutexLock {
 public:
  explicit PcslMutexLock(PcslMutex mutex) : mutex_(mutex) { pcsl_mutex_lock(mutex_); }
  ~PcslMutexLock() { pcsl_mutex_unlock(mutex_); }
  PcslMutexLock(const PcslMutexLock &) = delete;
  PcslMutexLock &operator=(const PcslMutexLock &) = delete;

 private:
  PcslMutex mutex_;
};
#endif

#endif
