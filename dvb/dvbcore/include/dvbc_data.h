/* The DVB shell's SI data control: back up, restore, delete, save, revert and update the
 * channel data after a search, refresh the EPG of one EIT service, switch the EIT store into a
 * viewing mode, start the NIT start-up monitor, hand channel-sort and user-save requests to
 * the user database, show or stop the browser's video plug-in and place its window, and queue
 * play and stop requests for the next timer tick.
 *
 * Threads and locks: DVBSI_dataControl and DVBEPG_ioctl hand their work to the shell loop
 * (a send waits for the handler's result, a post does not), so every change of stored SI data
 * runs on the loop, one at a time. Work that reaches the SI engine or the DVB message module
 * from the caller's thread (DVBSI_save, DVBSI_openService, the current-service change of
 * DVBSI_videoControl) takes the dvbcore lock first (unless the calling thread holds it) and
 * the shell mutex inside it; the data operations on the loop do the same for the operations
 * that read or change the SI engine. The EPG refreshes of operations 11 and 12 run on the
 * caller's thread under the EIT lock. */
#ifndef DVBC_DATA_H
#define DVBC_DATA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Operation 50's record, as the channel list's sort fills it. */
typedef struct DvbChannelSortRequest {
  int32_t userId; /* the low 16 bits are used */
  int32_t value;  /* the sort parameter's value */
  int32_t tag;
  int32_t keys[32];
  int32_t orders[32]; /* 0 ascending ("ASC"), 1 descending ("DESC") */
} DvbChannelSortRequest;

/* Operation 51's record. */
typedef struct DvbUserSaveRequest {
  int32_t userId; /* the low 16 bits are used */
  int32_t what;   /* as User_save takes it; the pages' Users.save passes 7 */
} DvbUserSaveRequest;

/* Operations 1 back up, 2 restore, 5 delete all, 6 save (value 0 unsave, 1 save, 2 save all,
 * 3 only write the service data), 7 revert, 8 update, 9 nothing, 14 start the NIT monitor
 * (sent to the shell loop: the operation's result); 11 and 12 refresh the present/following
 * events or the schedule of the EIT service `value` now, 13 both later (0); 50 and 51 take a
 * DvbChannelSortRequest or DvbUserSaveRequest (copied before the send; 0 for a null record).
 * Any other operation: 0. A restore within 5 s of the last one answers -2. */
int DVBSI_dataControl(int op, uintptr_t value);
/* The data operation itself, on the shell loop (the shell's entry behind vDVBSI_DATA_SAVE). */
int dvbsi_dataOperation(int op, uintptr_t value);

/* 0x88001 leaves the current EIT mode (0); 0x88002 enters mode `value` with parameter p1 (the
 * SI manager's answer); any other op 0. */
int DVBEPG_ioctl(int op, uintptr_t p1, uintptr_t value);
/* "EPG", "NVOD", "watchTV", "searchProgram", "enhanced", "VOD" (without regard to case)
 * enter their EIT mode; "common" leaves it (0). -1 without an SI manager, for a null name or
 * one not in the table. */
int DVBSI_enterMode(const char *name, int parameter);
/* Sets the EIT data's requested value and waits for the shell loop to reach the request. 0. */
int DVBEPG_reqData(int type, int value, void *ids, int serviceId, int mask);
/* Ops 0 play the video plug-in (data up to 128 bytes), 1 stop it, 2 change the current
 * service, 3 place the video window (up to 16 bytes: x, y, width, height), 5 queue a play
 * request (up to 292 bytes), 6 queue a stop request (up to 280 bytes). Data of length 0, too
 * long or null is not copied; the message is still posted or the flag set. Always 1. */
int DVBSI_videoControl(int op, int length, const void *data);
/* Operation 6's save on the caller's thread. 0. */
int DVBSI_save(int value);
/* Opens a service by (BCD frequency, BCD symbol rate, modulation, service id, PMT PID): the
 * SI manager's answer (-1 without one). */
int DVBSI_openService(uint32_t frequency, uint32_t symbolRate, uint8_t modulation, uint16_t serviceId,
                      uint16_t pmtPid);
/* 1 when the time module answers a local time request with 0, else 0. */
int DVBSI_timeUpdated(void);
/* Configuration item 252 (a sound file is present). */
int DVBSI_haveSoundFile(void);
/* The EIT data's NVOD flag. */
int DVBEPG_getNvodFlag(void);

/* Fills (1) or empties (0) the "dvbcore" slots 37 (DVBSI_openService) and 64
 * (DVBSI_videoControl). */
void dvbsi_installDataSlots(int on);

#ifdef __cplusplus
}
#endif

#endif
