/* The smart-card task: the thread "smct" that follows card slot 0, and the smart-card check
 * list of the public block.
 *
 * A card inserted is reset (twice at most), its answer to reset offered to the built-in CA
 * kernels, and events 5311 or 5312 and then 5300 posted; a card that cannot be reset is marked
 * bad (prompt 102 on a scrambled service, 104 after its removal). A card removed is told to the
 * kernels, the descramblers are flushed and 5301 posted. Both transitions also reach the DVB
 * module as the message (256, 1119, 1 in or 0 out).
 *
 * Threads: the task polls every 50 ms; the slot's status notification (the porting layer's
 * thread) writes only the card status and, for a change reverted before the task saw it, the
 * handled status, both atomics. The check list is written under the flash store's semaphore
 * "fshs" and flushed through the flash store. */
#ifndef CA_SMARTCARD_H
#define CA_SMARTCARD_H

#include <stdint.h>

#include "ca_manager.h"

/* The number of CA kernels built in (the CDCA kernel). */
inline constexpr int kCaBuiltInKernels = 1;

extern "C" {

/* Starts the task, waits until it runs, opens the slot and, with a card in, waits (1 s at most)
 * until the first card-in is handled. 0; -1 without a manager. Middleware thread. */
int CAManager_smartcard_new(void);
/* Stops the task (it ends its pass and is joined) and closes the slot. 0; -1 without a manager. */
int CAManager_smartcard_destroy(void);
/* Opens slot 0 and registers the status notification; the card status follows the open result
 * (1 out, 0 or above 1 in, negative: left at 2). Already open: the task acts on the current
 * status again. 0; -1 without a manager or task. */
int CAManager_smartcard_open(void);
/* Closes slot 0 when open; both statuses become 2. 0. */
int CAManager_smartcard_close(void);
/* The slot's status notification (slot, status 0 in / 1 out). 0. Any thread. */
int CAManager_smartcard_notify(int slot, int status);

/* Offers an inserted card (outFlag 0) to the kernels, or tells them of its removal (1): 0 on
 * acceptance or for a removal, -1 (and event 5312) when no kernel takes the card. */
int CAManager_smartcard_notify_try(int slot, const uint8_t *atr, int outFlag);
/* Check-list entry 0 becomes {1, caType}; the public block is flushed. 0. */
int CAManager_smartcard_set_check_completed(int caType);
/* The index (1 to 32) of the used entry holding caType, else a free entry given to it (the
 * public block flushed); -1 when none is free. */
int CAManager_smartcard_fetch_index(int caType);
/* The first free entry among 1 to 32, else -1. */
int CAManager_smartcard_get_idleIndex(void);
/* Entries 1 to 32 take caTypes[1..32] (used when not 0); the public block is flushed. 0, -1
 * for a null list or without a manager. */
int CAManager_smartcard_set_check_list(const int32_t caTypes[CA_SMC_CHECKS]);
/* Shows the CA prompt the card state calls for on an open service with an ECM PID. 0; -1 for
 * a null record. */
int CAManager_smartcard_judge_badcard(CAManager *manager);
/* The length of an ATR (through `length`) and its protocol (0, 1 or 14) as the result; -1 for
 * a null argument. */
int CAManager_smartcard_atr_parse(const uint8_t *atr, int *length);
/* Logs and answers 0. */
int CAManager_notifyCardOpposite(void);

}

#endif
