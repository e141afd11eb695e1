/* The CDCA glue's private-data filters: eight slots the kernel fills through
 * CDSTBCA_SetPrivateDataFilter, each armed as a section filter of the DVB core's local
 * demultiplexer ("dvbcore" slots 52/53), whose sections CAManager_cdca_notify_data checks
 * again and hands to the kernel (CDCASTB_DeliverSection).
 *
 * The kernel gives a pattern of byLen bytes (at most 14): byte 0 is the table id, byte j stands
 * for section byte j + 2 (the section-length bytes are left out). ECM patterns (0x80/0x81) are
 * armed as 0x80 with the lowest mask bit cleared, so both ECM table ids pass the
 * demultiplexer; after each ECM the slot's byte 0 turns 0xFF until the kernel sets it again. */
#ifndef CDCA_FILTER_H
#define CDCA_FILTER_H

#include <stdint.h>

extern "C" {

enum { CDCA_FILTER_SLOTS = 8, CDCA_FILTER_PATTERN_MAX = 14 };

uint8_t CDSTBCA_SetPrivateDataFilter(uint8_t requestId, const uint8_t *filter, const uint8_t *mask, uint8_t length,
                                     uint16_t pid, uint8_t waitSeconds);
void CDSTBCA_ReleasePrivateDataFilter(uint8_t requestId, uint16_t pid);
/* The section callback (context: the slot's handle 1..8): 0 when the section went to the
 * kernel, -1 otherwise. */
int CAManager_cdca_notify_data(void *context, const uint8_t *section, int length);
/* The ECM slots (byte 0 0x80, 0x81 or 0xFF), or the EMM slots (0x82..0x8F) not on the
 * recorded EMM PID, removed and cleared. 0; -1 without manager. */
int CAManager_cdca_clear_ecmfilter(void *manager);
int CAManager_cdca_clear_emmfilter(void *manager);
/* The EMM PID the CAT handling recorded (8191: none). */
void CdcaFilter_setEmmPid(uint16_t pid);
/* Every slot free with its handle (the glue's start); the slots' armed filters are forgotten. */
void CdcaFilter_reset(void);
/* When every NIT section has arrived: its slot's filter removed (the slot stays in use), the
 * NIT masks cleared; 1 when it ran. */
int CdcaFilter_nitCleanup(void);

/* A view of one slot for diagnostics and tests; 0, or -1 for an index outside 0..7. */
typedef struct CdcaFilterSlotView {
  int filterIndex, handle, used, requestId, length;
  uint16_t pid;
  uint8_t match[16], mask[16];
  int64_t armedAt;
} CdcaFilterSlotView;
int CdcaFilter_slot(int index, CdcaFilterSlotView *out);

}

#endif
