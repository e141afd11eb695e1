/* The CDCA glue's host side: its start and stop with the CA manager, the card hand-over from
 * the smart-card task, and the host callbacks (CDSTBCA_*) the kernel calls.
 *
 * The kernel reaches the host only through CdcaHostInterface, one table of callbacks that
 * CAManager_cdca_init hands to the kernel before CDCASTB_Init. The glue fills the
 * operating-system, identity, card and flash entries; the filter, control-word, prompt and
 * dialog entries are filled by the parts of the glue that own them. The kernel skips an empty
 * entry (and logs that once).
 *
 * Threads: the callbacks run on the kernel's threads and on the threads that call into it.
 * The task and semaphore slots are taken under one lock. */
#ifndef CDCA_HOST_H
#define CDCA_HOST_H

#include <stdint.h>

#include "ca_records.h"

extern "C" {

typedef void (*CdcaTaskFunction)(void *param);

typedef struct CdcaHostInterface {
  /* Memory */
  void *(*malloc)(uint8_t size);
  void (*free)(void *block);
  void (*memorySet)(void *block, uint8_t value, uint16_t length);
  void (*memoryCopy)(void *destination, const void *source, uint16_t length);
  /* Operating system */
  uint8_t (*registerTask)(const char *name, uint8_t priority, CdcaTaskFunction function, void *param,
                          uint16_t stackSize);
  void (*sleepMs)(uint16_t milliseconds);
  void (*semaphoreInit)(uint32_t *semaphore, uint8_t initialValue);
  void (*semaphoreSignal)(const uint32_t *semaphore);
  void (*semaphoreWait)(const uint32_t *semaphore);
  /* Identity */
  void (*getStbId)(uint16_t *platformId, uint32_t *uniqueId);
  /* Card */
  uint8_t (*scReset)(uint8_t *atr, uint8_t *length);
  uint8_t (*scPbRun)(const uint8_t *command, uint16_t commandLength, uint8_t *reply, uint16_t *replyLength);
  uint16_t (*scFunction)(uint8_t *data);
  /* Texts and log */
  uint16_t (*strlen)(const char *text);
  void (*debugPrint)(uint8_t level, const char *text);
  /* Flash */
  void (*readBuffer)(uint8_t blockId, uint8_t *data, uint32_t *length);
  void (*writeBuffer)(uint8_t blockId, const uint8_t *data, uint32_t length);
  /* Section filters: one filter for table id `tableId` under `mask` on `pid`; 1 when set */
  uint8_t (*setPrivateDataFilter)(uint8_t requestId, const uint8_t *filter, const uint8_t *mask, uint8_t length,
                                  uint16_t pid, uint8_t waitSeconds);
  void (*releasePrivateDataFilter)(uint8_t requestId, uint16_t pid);
  /* Control words of the service behind `ecmPid` */
  void (*scrSetCw)(uint16_t ecmPid, const uint8_t *odd, const uint8_t *even, uint8_t length, uint8_t tape);
  /* Prompts and dialogs */
  void (*showBuyMessage)(uint16_t ecmPid, uint8_t messageType);
  void (*showMailIcon)(uint8_t show);
  void (*showOsdMessage)(uint8_t style, const char *message);
  void (*showFingerMessage)(uint16_t ecmPid, uint32_t cardId);
  void (*showProgressStrip)(uint8_t progress, uint8_t mark);
  void (*startIppvBuyDlg)(uint8_t messageType, uint16_t ecmPid, const CdcaIppvBuyInfo *info);
  void (*requestFeeding)(uint8_t status);
  /* Lock service: the receiver switched onto the record's service until the unlock */
  void (*lockService)(const CALockServiceInfo *lockService);
  void (*unlockService)(void);
} CdcaHostInterface;

/* The host's table as the glue has filled it; the other parts of the glue (and tests standing
 * in for them) put their entries into it before the kernel starts. */
CdcaHostInterface *CdcaHost_table(void);

/* Starts the kernel: the filter slots reset, "CDDS", "htrd1" and "htrd2" created, the table
 * handed to the kernel, CDCASTB_Init, the card status 2. 0; -1 without manager. */
int CAManager_cdca_init(void);
/* Stops the kernel, joins the threads it registered, destroys its semaphores and the glue's.
 * 0; -1 without manager. */
int CAManager_cdca_destroy(void);
/* The card hand-over (status 0 inserted, 1 removed): 0 when the kernel took the inserted card,
 * -1 otherwise (always for a removal). */
int CAManager_cdca_sc_transfer_try(int ignored, int index, int caType, const uint8_t *atr, int status);
/* The CDCA card status: 2 after start, 0 card accepted, 1 removed (-1 without manager). */
int CAManager_cdca_card_status(void);
/* What an accepted insertion set for the CDCA event procedure: the serial-number-refresh and
 * area-code-refresh flags (each taken: read and cleared) and the insertion time in ms. 0; -1
 * without manager. */
int CAManager_cdca_take_insertion(int *serialRefresh, int *areaRefresh, int64_t *insertedAtMs);

/* The kernel's control words for `ecmPid`: loaded into the audio and/or video descrambler
 * when it is the service's audio or video ECM PID, and into every data stream's descrambler
 * on that ECM PID; otherwise nothing is loaded (cdca_service.cpp). */
void CDSTBCA_ScrSetCW(uint16_t ecmPid, const uint8_t *odd, const uint8_t *even, uint8_t length, uint8_t tape);

/* The callbacks themselves (also the table's entries). */
void *CDSTBCA_Malloc(uint8_t size);
void CDSTBCA_Free(void *block);
void CDSTBCA_MemorySet(void *block, uint8_t value, uint16_t length);
void CDSTBCA_MemoryCopy(void *destination, const void *source, uint16_t length);
uint8_t CDSTBCA_RegisterTask(const char *name, uint8_t priority, CdcaTaskFunction function, void *param,
                             uint16_t stackSize);
void CDSTBCA_SleepMs(uint16_t milliseconds);
void CDSTBCA_SemaphoreInit(uint32_t *semaphore, uint8_t initialValue);
void CDSTBCA_SemaphoreSignal(const uint32_t *semaphore);
void CDSTBCA_SemaphoreWait(const uint32_t *semaphore);
void CDSTBCA_GetSTBID(uint16_t *platformId, uint32_t *uniqueId);
uint8_t CDSTBCA_SCReset(uint8_t *atr, uint8_t *length);
uint8_t CDSTBCA_SCPBRun(const uint8_t *command, uint16_t commandLength, uint8_t *reply, uint16_t *replyLength);
uint16_t CDSTBCA_SCFunction(uint8_t *data);
uint16_t CDSTBCA_Strlen(const char *text);
void CDSTBCA_DebugPrint(uint8_t level, const char *text);
void CDSTBCA_ReadBuffer(uint8_t blockId, uint8_t *data, uint32_t *length);
void CDSTBCA_WriteBuffer(uint8_t blockId, const uint8_t *data, uint32_t length);

/* The DVB configuration's operator code (item 2; 0 without a configuration). */
int32_t CdcaHost_operatorCode(void);

/* The receiver identity of a serial text under an operator code (what CDSTBCA_GetSTBID
 * answers); `kernelPlatform` is the platform id for codes other than 30. */
void CdcaHost_stbId(int operatorCode, const char *serial, int serialLength, uint16_t kernelPlatform,
                    uint16_t *platformId, uint32_t *uniqueId);

}

#endif
