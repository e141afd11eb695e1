/* Operating-system calls for application modules: threads, sleeping, counting semaphores,
 * recursive mutexes, four-word message queues, and reboot or standby of the box.
 * Results follow the SDK convention: 0 for success and -1 for failure, unless a handle is
 * returned (null, or 0 for a queue id, on failure). */
#ifndef SDK_OS_H
#define SDK_OS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*SdkOsThreadEntry)(void *argument);

/* Starts a thread (priority 1..10, stack size in bytes, 0 = default). The handle, or null. */
void *sdk_os_thread_create(const char *name, SdkOsThreadEntry entry, void *argument, int priority,
                           int stackSize);
/* Waits until the thread's entry function has returned, then frees the handle. Always 0. */
int sdk_os_thread_destroy(void *thread);
void sdk_os_sleep(int milliseconds);
/* The calling thread's id (its thread handle as an integer). */
uintptr_t sdk_os_thread_self(void);

/* Counting semaphores. The name has at most 15 characters and no live semaphore may carry
 * it; the third argument is not used. Create and destroy are logged on every call. */
void *sdk_os_sem_create(const char *name, int initialCount, int unused);
int sdk_os_sem_destroy(void *sem);
/* Time-out in ms: 0 only tries, -1 waits without limit. 0 taken; -1 on time-out or failure. */
int sdk_os_sem_wait(void *sem, int timeoutMs);
int sdk_os_sem_post(void *sem);

/* Recursive mutexes; the name is not kept. Lock and unlock give -1 for null, else 0. */
void *sdk_os_mutex_create(const char *name);
int sdk_os_mutex_destroy(void *mutex);
int sdk_os_mutex_lock(void *mutex);
int sdk_os_mutex_unlock(void *mutex);

/* Queues of four-word messages over the event manager's byte queues. A message travels as
 * exactly 32 characters: each word as eight lowercase hex digits, first word first. */
int sdk_os_queue_create(const char *name, int capacityBytes);
int sdk_os_queue_destroy(int queue);
int sdk_os_queue_send(int queue, const uint32_t words[4]);
int sdk_os_queue_send_timeout(int queue, const uint32_t words[4], int timeoutMs);
/* 0 with the words filled; -1 on time-out or for a message that is not 32 characters
 * (dropped), with the output unchanged. */
int sdk_os_queue_receive(int queue, uint32_t words[4], int timeoutMs);

/* Hand a reboot or standby to the OS layer, which runs it on a thread of its own; both
 * return at once: 0 when the request was started, else -1. */
int sdk_os_system_reboot(int argument);
int sdk_os_system_standby(int argument);

#ifdef __cplusplus
}
#endif

#endif
