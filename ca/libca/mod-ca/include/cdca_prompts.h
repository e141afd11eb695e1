/* What the CDCA kernel asks of the box besides control words: the prompt, dialog, icon, OSD,
 * fingerprint and progress callbacks (cdca_prompts.cpp), the lock service and the forced
 * channel switch (cdca_lock.cpp), and the glue's periodic work: the service control queue that
 * stops and restarts audio and video, the widget and event procedures run on the CA tick and
 * the key handler behind "ca" slot 12 (cdca_events.cpp).
 *
 * Threads: the callbacks run on the kernel's threads; the procedures and the key handler on
 * the SI thread and the UI thread. */
#ifndef CDCA_PROMPTS_H
#define CDCA_PROMPTS_H

#include <stdint.h>

#include "ca_records.h"

extern "C" {

/* ---- Kernel callbacks ------------------------------------------------------------------ */
void CDSTBCA_LockService(const CALockServiceInfo *lockService);
void CDSTBCA_UNLockService(void);
void CDSTBCA_StartIppvBuyDlg(uint8_t messageType, uint16_t ecmPid, const CdcaIppvBuyInfo *info);
void CDSTBCA_HideIPPVDlg(uint16_t ecmPid);
void CDSTBCA_ShowOSDMessage(uint8_t style, const char *message);
void CDSTBCA_ClearOSDMessage(uint8_t style);
void CDSTBCA_ShowMailIcon(uint8_t state);
void CDSTBCA_ShowDisentitleIcon(uint8_t state);
void CDSTBCA_ShowBuyMessage(uint16_t ecmPid, uint8_t messageType);
void CDSTBCA_ShowFingerMessage(uint16_t ecmPid, uint32_t cardId);
void CDSTBCA_ShowProgressStrip(uint8_t progress, uint8_t mark);
void CDSTBCA_ActionRequest(uint16_t tvsId, uint8_t actionType);
void CDSTBCA_RequestFeeding(uint16_t tvsId);

/* The prompt code of a buy message type (101 for a type outside the table). */
int CdcaPrompts_buyCode(int messageType);
/* The developer's OSD test text (event 21037). */
const char *CdcaPrompts_testOsdText(void);

/* ---- Channel switch -------------------------------------------------------------------- */
/* Bit 0 set: start the switch; flags exactly 2: stop it. 0; -1 without manager. */
int CAManager_cdca_checkSwitchChannel(void);
/* Plays the lock-service record's PIDs, sets the switching flag and clears bit 0. 0; -1
 * without manager or DVB core handle (bit 0 kept for the next tick). */
int CAManager_cdca_startSwitchChannel(void);
/* Clears the switching flag and bit 1. 0. */
int CAManager_cdca_stopSwitchChannel(void);
/* The switch flags (bit 0 start, bit 1 stop), the switching flag and the stored record. */
int CdcaLock_flags(void);
int CdcaLock_switching(void);
void CdcaLock_record(CALockServiceInfo *out);
/* Both flags cleared (the glue's start and stop). */
void CdcaLock_reset(void);

/* ---- Service control queue and procedures ---------------------------------------------- */
/* 0; -1 when the queue is full (it holds seven) or the message is missing. Any thread. */
int CAManager_cdca_sendServiceControlMessage(const CdcaServiceControl *message);
/* 0; -1 when empty. The SI thread only. */
int CAManager_cdca_recvServiceControlMessage(CdcaServiceControl *message);
/* The queue emptied (the glue's start). */
void CdcaEvents_reset(void);
/* The CA tick's widget procedure: the switch check on a tick (0, 0, 0), one queued A/V stop or
 * restart. 1; -1 without manager. */
int CAManager_cdca_widgetProcEvent(int type, uintptr_t p1, uintptr_t p2);
/* The CA tick's event procedure: area code, operator-query readiness, the data-PMT filter, the
 * NIT clean-up, the card number, and the codes 65, 770 and 774 (second argument) of events
 * other than the key events 2 and 3. 0. */
int CAManager_cdca_procEvent(int type, uintptr_t code, uintptr_t p2);
/* Keys offered through "ca" slot 12 (second argument the key code): 65, 66 and 69 act only
 * while the CA test mode is on. 0. */
int CAManager_cdca_keyEvent(int type, uintptr_t key, uintptr_t flags);

}

#endif
