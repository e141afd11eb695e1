/* The string queue for page events: a page event carries two integers, so a module that must
 * hand a page a text parks it here under the event's code, sends the event with the returned
 * id (1 to 128) as its parameter, and the receiver fetches the text by id. One queue per
 * process: the SI engine creates it (the module fills the SI parts' queue entries) and keeps
 * it as its local property 8; the operations find it there.
 *
 * Threads: any thread may store, fetch or clear; the queue's mutex serialises them. */
#ifndef STRING_QUEUE_H
#define STRING_QUEUE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TavrixStringQueue TavrixStringQueue;

/* A queue with every slot free, or null without memory. */
TavrixStringQueue *tavrix_string_queue_new(void);
/* Frees every text, the lock and the queue: 1, or 0 for null. */
int tavrix_string_queue_delete(TavrixStringQueue *queue);
/* Parks a copy of text under the event code in the next free slot after the last one used
 * (circular): its id, or 0 when all 128 slots are in use, there is no queue or no memory
 * for the copy (nothing kept). */
int tavrix_string_to_id(int message, const char *text);
/* Copies the text of an in-use slot with its NUL and frees the slot: 1; 0 for an id outside
 * 1-128, a free slot, no queue, or a buffer too small (the slot is freed all the same). */
int tavrix_get_string_by_id(int id, char *buffer, int size);
/* Frees an in-use slot whose event code and id match: 1, else 0 (the first argument is not
 * used). */
int tavrix_clear_string_by_id(void *unused, int message, int id);

/* Fills the SI parts' queue entries (a copy of the installed table, as other parts do) and
 * slot 45 of the "dvbcore" table; uninstall empties them again. */
void StringQueue_install(void);
void StringQueue_uninstall(void);

#ifdef __cplusplus
}
#endif

#endif
