/* The Java engine's bounded message queue: keys from the host to the virtual machine, player
 * events from the media port to Java. One allocation per queue; posting and reading never
 * allocate. */
#ifndef PCSL_QUEUE_H
#define PCSL_QUEUE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Message kinds of the MIDP event queue. */
#define PCSL_MSG_STOP (-1)
#define PCSL_MSG_KEY_PRESSED 0
#define PCSL_MSG_KEY_RELEASED 1

/* A message, copied by value. A key release posted from Java carries -2 in p2. */
typedef struct PcslMsg {
  int32_t type;
  int32_t p1;
  int32_t p2;
} PcslMsg;

typedef struct PcslQueue PcslQueue;

/* A queue of `capacity` slots; null for a capacity below 1 or when memory, the mutex or the
 * condition variable could not be had. */
PcslQueue *pcsl_queue_create(int capacity);
/* Frees the queue; wakes nobody, so no thread may still wait on it. */
void pcsl_queue_destroy(PcslQueue *queue);
/* Drops every held message. */
void pcsl_queue_clear(PcslQueue *queue);
/* Appends the message. On a full queue a release of the key whose press is the newest
 * message cancels that press; any other newcomer is dropped. Always 0. */
int pcsl_queue_sendMsg(PcslQueue *queue, const PcslMsg *msg);
/* Puts a key release from Java at the front, so that it is read next. Always 0. */
int pcsl_queue_sengMsgSpecial(PcslQueue *queue, const PcslMsg *msg);
/* 0 with the oldest message in *out; -1 (out untouched) when `timeoutMs` passed with the
 * queue empty. A time-out of 0 or less does not wait. */
int pcsl_queue_getMsg(PcslQueue *queue, PcslMsg *out, int64_t timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
