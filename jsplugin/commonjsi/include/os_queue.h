/* A small fixed-capacity queue of three-word messages, exported by the box under these
 * names so that modules loaded at run time can use it too. It never blocks and never
 * allocates after creation; any thread may post and read. A queue of capacity N holds at
 * most N - 1 messages (one slot stays free so that equal indexes mean empty). */
#ifndef OS_QUEUE_H
#define OS_QUEUE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OsQueue OsQueue;

/* A new empty queue, or null for a capacity below 2 or when memory is short. */
OsQueue *os_queue_create(int capacity);
/* 0 for a null queue; otherwise frees the queue (queued messages are dropped). */
int os_queue_destroy(OsQueue *queue);
/* 0 when stored (and for a null queue, which stores nothing); -1 when the queue is full. */
int os_queue_post(OsQueue *queue, int message, void *pointer, int parameter);
/* 0 when a message was taken, in posting order; -1 when the queue is empty or null. Each
 * out-parameter may be null; they are left untouched when nothing is taken. */
int os_queue_read(OsQueue *queue, int *message, void **pointer, int *parameter);
/* Drops every queued message. */
void os_queue_clear(OsQueue *queue);
/* The number of queued messages; 0 for a null queue. */
int os_queue_get_num(OsQueue *queue);

#ifdef __cplusplus
}
#endif

#endif
