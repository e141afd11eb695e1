/* The CDCA kernel's entry points (CDCASTB_*), as the simulated kernel of this box answers
 * them: fixed or slightly varying data for the queries, a mail store of 18,608 bytes kept in
 * the kernel's flash block, a task "CDT0" that turns test messages into host callbacks, and a
 * card read from the card file (CA/smartcard.json under the file root): its entitlements
 * decide on each ECM, its EMMs grant, revoke and deliver mails.
 *
 * Threads: the entry points run on the callers' threads; the kernel lock (recursive) guards
 * the queue, the mail store, the card data and the ECM and EMM state. */
#ifndef CDCA_KERNEL_H
#define CDCA_KERNEL_H

#include <stdint.h>

#include "ca_records.h"
#include "cdca_host.h"

extern "C" {

#define CDCA_MAIL_STORE_SIZE 18608
#define CDCA_MAIL_STORE_PLACES 50
#define CDCA_MAIL_SIZE 372
#define CDCA_MAIL_FIRST_ID 10553325u
#define CDCA_KERNEL_BLOCK_ID 1
#define CDCA_KERNEL_VERSION 123456u
#define CDCA_PLATFORM_CODE 4278

/* The host table the kernel calls (copied; null: every entry empty). Before CDCASTB_Init. */
void CdcaKernel_setHost(const CdcaHostInterface *host);
/* The card file the kernel reads (a host path); null or "": CA/smartcard.json under the file
 * root. */
void CdcaKernel_setCardFile(const char *hostPath);

uint8_t CDCASTB_Init(uint8_t threadPriority);
uint8_t CDCASTB_Shutdown(void);
uint16_t CDCASTB_Close(void);
uint16_t CDCASTB_GetOperatorIds(uint16_t ids[CDCA_MAX_OPERATORS]);
uint16_t CDCASTB_GetOperatorText(uint16_t operatorId, char *text);
uint16_t CDCASTB_GetACList(uint16_t operatorId, uint32_t list[CDCA_MAX_AC]);
uint16_t CDCASTB_ListWalletSlots(uint16_t operatorId, uint8_t slots[CDCA_MAX_WALLET_SLOTS]);
uint16_t CDCASTB_GetWalletSlot(uint16_t operatorId, uint8_t slotId, CdcaWalletSlot *info);
uint16_t CDCASTB_ListEntitles(uint16_t operatorId, CdcaEntitleList *list);
uint16_t CDCASTB_GetIPPVProgram(uint16_t operatorId, CdcaIppvEntry *entries, uint16_t *count);
uint16_t CDCASTB_GetMailSpace(uint8_t *count, uint8_t *free);
/* Fills one head per stored mail (`heads` has room for CDCA_MAIL_STORE_PLACES); *count the
 * number, *start 0. */
uint16_t CDCASTB_ListMailHeaders(CdcaMailHead *heads, uint8_t *count, uint8_t *start);
uint16_t CDCASTB_GetEmailContent(uint32_t mailId, char *body);
void CDCASTB_RemoveMail(uint32_t mailId);
uint32_t CDCASTB_GetKernelVersion(void);
uint16_t CDCASTB_GetPairing(uint8_t *count, uint8_t ids[12]);
uint16_t CDCASTB_GetCardNumber(char *text);
uint16_t CDCASTB_ReplacePin(const uint8_t *oldPin, const uint8_t *newPin);
uint16_t CDCASTB_StoreRating(const uint8_t *pin, uint8_t rating);
uint16_t CDCASTB_ReadRating(uint8_t *rating);
uint16_t CDCASTB_ReadWorkPeriod(uint8_t period[6]);
uint16_t CDCASTB_StoreWorkPeriod(const uint8_t *pin, const uint8_t period[6]);
uint16_t CDCASTB_StopIPPVBuyDlg(uint8_t buy, uint16_t ecmPid, const uint8_t *pin, const void *price);
uint16_t CDCASTB_ReadFeedDataFromParent(uint16_t operatorId, uint8_t *data, uint8_t *length);
uint16_t CDCASTB_SendFeedDataToChild(uint16_t operatorId, const uint8_t *data, uint8_t length);
uint16_t CDCASTB_GetOperatorChildStatus(uint16_t operatorId, uint8_t *isChild, uint16_t *cycle,
                                        CdcaDateTime *lastFeed, char *parentNumber, uint8_t *canFeed);
uint16_t CDCASTB_ListDisentitleChecks(uint16_t operatorId, uint8_t *readFlag, uint32_t list[CDCA_MAX_DISENTITLE]);
uint8_t CDCASTB_RemoveDisentitleCheck(uint16_t operatorId, uint32_t number);
uint16_t CDCASTB_GetPlatformCode(void);
uint8_t CDCASTB_CardInserted(uint8_t slot);
void CDCASTB_CardRemoved(uint8_t slot);
void CDCASTB_DeliverSection(uint8_t requestId, uint8_t timedOut, uint16_t pid, const uint8_t *section,
                            uint16_t length);
uint8_t CDCASTB_IsOwnSystemId(uint16_t caSystemId);
void CDCASTB_SetEcmPid(uint8_t operation, const CdcaServiceEcm *entry);
void CDCASTB_SetEmmPid(uint16_t pid);

/* A tester's key (letter) turned into a test message and queued; 0. */
int CDca_notify_test(int ignored, int key);
/* The number of test codes waiting (at most seven). */
int CdcaKernel_queued(void);
/* One pass of the task's loop without its sleep (tests step the task with it); 1 when a code
 * was taken. */
int CdcaKernel_taskStep(void);
/* Runs the task thread (1, the default) or leaves the task to CdcaKernel_taskStep (0). */
void CdcaKernel_setTaskThread(int run);

}

#endif
