/* The CA flash store: the CA NVRAM region (porting kind 2) in equal blocks handed out by
 * (user, block id), a RAM mirror of each, written back from the timer tick after a quiet period
 * (2 s after the last flush, at most 5 s after the first), and the public block of user 99
 * that records the owners and the manager's persisted settings. With a region of one block the
 * public block lives in the file "CA_public" of the base area instead.
 *
 * Users are 1 to 99 (16 the CDCA kernel, 99 the public block). The kernel's threads allocate
 * and flush, the SI thread writes back, the smart-card task flushes the public block; the
 * semaphore "fshs" guards the owners, the dirty marks, the public block's CRC and copy and the
 * copy from mirror to scratch buffer; NVRAM is written outside it. */
#ifndef CA_FLASH_H
#define CA_FLASH_H

#include <stdint.h>

#include "ca_manager.h"

extern "C" {

/* Sets the store up from the porting's region (from CAManager_new, middleware thread). 0, or
 * -1 for a null record or when a mirror cannot be allocated. */
int CAManager_thirdflash_get_info(CAManager *manager);
/* Writes every dirty block, then frees the mirrors, the scratch buffer and the semaphore. */
int CAManager_thirdflash_destroy(CAManager *manager);
/* Before the flash map is checked: reserves a block for (user, block id). After: prints the
 * flash map when due. -1 for a null record or an empty CA name list, else 0. */
int CAManager_thirdflash_check(CAManager *manager, int user, int blockId);
/* The mirror and size of the block of (user, block id), reserving a free one when needed.
 * 0; -1 with a null address and size 0 when no block is free or an argument is null. */
int CAManager_thirdflash_allocate(CAManager *manager, int user, int blockId, uint8_t **address, uint32_t *size);
/* Marks the block dirty for the write-back; for user 99 first brings the public block's CRC
 * and copy up to date (or rewrites "CA_public"). -1 for a null record, a user outside 1 to 99
 * or a block without mirror. */
int CAManager_thirdflash_flush(CAManager *manager, int user, int blockId);
/* Copies `length` bytes into the block's mirror at `offset` under the semaphore, then flushes
 * it: the way for a thread to change a mirror while the write-back may copy it. 0, or -1 for a
 * block without mirror or a range outside it. */
int CAManager_thirdflash_write(CAManager *manager, int user, int blockId, uint32_t offset, const void *data,
                               uint32_t length);
/* Timer ticks (type 0) write dirty blocks back; key events (type 2, key code in p1) follow the
 * service key sequence. -1 when the store is not set up. SI thread. */
int CAManager_thirdflash_ontimer(CAManager *manager, int type, uintptr_t p1, uintptr_t p2);
/* Writes every dirty block now; refused with -1 once start-up is over. */
int CAManager_thirdflash_fflush(CAManager *manager);
/* "ca" slot 32: erases every block. -1 without a manager. */
int CAManager_clear_thirdflash(void);
/* Space of `size` bytes in the public block's mail area for `user`. 0, or -1. */
int CAManager_thirdflash_mail_allocate(CAManager *manager, int user, uint8_t **address, uint32_t size);

/* The public block in its stored form (CA_FLASH_PUBLIC_SIZE bytes, CRC at 0 computed here: the
 * result) and back; decoding answers whether the stored CRC matches. */
uint32_t CAFlashPublicBlock_encode(const CAFlashPublicBlock *block, uint8_t *out);
int CAFlashPublicBlock_decode(const uint8_t *in, CAFlashPublicBlock *block);
/* The stored block with the region's count and size in place of the stored ones (the CRC covers
 * them): whether the CRC then matches; the block is decoded either way. */
int CAFlashPublicBlock_load(const uint8_t *in, uint32_t blockCount, uint32_t blockSize, CAFlashPublicBlock *block);
/* Drops the mail areas from the first one that does not follow the ones before it inside the
 * mail area (a list read back from flash), logging it. */
void CAFlashPublicBlock_checkMailAreas(CAFlashPublicBlock *block);

/* The service key sequence (ca_flash_keys.cpp): true when `key` at `now` completes it. The
 * seven codes come from config.ini "ca-flash-clear-keys"; empty turns the sequence off. */
int CAManager_thirdflash_keyStep(CAManager *manager, int key, int64_t now);
/* Resets a running sequence whose last step is more than 800 ms before `now`. */
void CAManager_thirdflash_keyTimeout(CAManager *manager, int64_t now);

}

#endif
