/* Byte-message queues: bounded FIFOs of whole messages between threads. */
#ifndef MC_QUEUE_H
#define MC_QUEUE_H

#ifdef __cplusplus
extern "C" {
#endif

/* A queue holding up to `capacity` bytes, each message counting its length plus 4 bytes.
 * A capacity below 64 is raised to 64. Returns an id from 1, or 0 on failure. */
int McQueue_create(int capacity);
/* Wakes every waiter (their calls return 0), then destroys the queue. 1, or 0. */
int McQueue_destroy(int id);
/* Appends one message of `length` (> 0) bytes, waiting for room up to timeoutMs
 * (-1 without limit, 0 only tries). Non-zero when written; 0 on time-out, an unknown or
 * destroyed queue, or a message that can never fit. */
int McQueue_write(int id, const void *data, int length, int timeoutMs);
/* Removes the oldest message into buffer and returns its length, waiting for one up to
 * timeoutMs. 0 on time-out, an unknown or destroyed queue, or when the oldest message is
 * longer than `size` (it then stays queued). */
int McQueue_read(int id, void *buffer, int size, int timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
