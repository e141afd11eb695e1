/* Small values passed between callers and the SI engine: a service's time-shift flag, the
 * elementary streams of a VOD programme, the 3D play mode, the operator's region id and the
 * release of the EPG's memory when the box runs short. Each call takes the dvbcore lock for its
 * work unless the calling thread holds it. */
#ifndef DVBC_SI_VALUES_H
#define DVBC_SI_VALUES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SDTService SDTService;

/* SDT property 93 := flag, and bit 13 of the shell's copy of the service set to bit 0 of it:
 * 1; 0 for a null service or one the shell does not list (property 93 set all the same). */
int DVBSI_setServiceTimeShiftFlag(SDTService *service, int flag);
/* The VOD programme's stream list emptied. 1. */
int DVBSI_VodEleStream_reset(void);
/* A stream appended to the list (each value cut to 16 bits). 1. */
int DVBSI_setVodEleStream_byIndex(int pid, int streamType, int codingType, int originalType);
/* Without `pair` the stream count; else the stream at `index` as {pid, original type}: 0, or
 * -1 when the SI manager has no stream there (nothing written). */
int DVBSI_getVodEleStream_byIndex(uint16_t *pair, int index);
/* Records the flag; clearing it hands the decoder the 3D format of the current service (7 when
 * its SDT property 108 is set, else 0). 0. */
int DVBSI_set3DPlayMode(int flag);
int DVBSI_get3DPlayMode(void);
/* The region id of the NIT into a buffer of 16 bytes: at most 15 characters, terminated. 0;
 * -1 for a null buffer. */
int DVBSI_getSpecialData(char *buffer);
/* Gives back the EPG's section cache memory (control's memory release): 1, 0 before the shell
 * is initialised or while the event pool reclaims. */
int DVBSI_releaseEpgMemory(void);

#ifdef __cplusplus
}
#endif

#endif
