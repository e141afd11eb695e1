/* Links from the SDT manager, the service records and the transport-stream handles to the
 * table managers and modules that are built elsewhere: the PAT manager (which owns the SDT,
 * CAT and PMT managers of a TS), the BAT, the NIT's extra calls, the DSM-CC manager's application attach, the EIT data and the SI manager's
 * category list. Each module fills its entries at start-up (tests install doubles); an empty
 * entry answers as the part being absent: creation gives null, a getter gives its stated
 * absent value and writes nothing, a setter does nothing. The NIT's status and TS lookup and
 * the application manager come through the SI parts seam (dvbsi_parts.h).
 *
 * Same rules as dvbsi_parts.h: install before the DVB threads start. */
#ifndef DVB_TABLE_LINKS_H
#define DVB_TABLE_LINKS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbSiManager DvbSiManager;
typedef struct DvbPmtManager DvbPmtManager;

/* PAT property indexes the SDT and the TS handle read. */
enum {
  DVB_PAT_PROP_VERSION = 1, /* uint8_t */
  DVB_PAT_PROP_SDT = 3,     /* pointer */
  DVB_PAT_PROP_TS = 4,      /* pointer */
  DVB_PAT_PROP_CAT = 5,     /* pointer */
  DVB_PAT_PROP_PMT_COUNT = 8, /* int32_t */
  DVB_PAT_PROP_PMT_AT = 9   /* int32_t index in, pointer out (null out of range) */
};

typedef struct DvbTableLinks {
  /* ---- PAT manager of one TS ---- */
  void *(*patCreate)(DvbSiManager *si, void *ts, uint16_t originalNetworkId, uint16_t transportStreamId);
  void (*patDestroy)(void *pat);
  int (*patProc)(void *pat, int code, uintptr_t p1, uintptr_t p2);
  /* Pointer values are written pointer-sized. 0, or -1 (nothing written). */
  int (*patGetProperty)(void *pat, int index, void *out);
  int (*patSetProperty)(void *pat, int index, uintptr_t value);
  DvbPmtManager *(*patGetPmtByProgramNumber)(void *pat, uint16_t programNumber);
  int (*patDeletePmtById)(void *pat, uint16_t programNumber, uint16_t pmtPid);
  int (*patSetOriginalNetworkId)(void *pat, uint16_t originalNetworkId);
  int (*patSetTsId)(void *pat, uint16_t transportStreamId);
  uint32_t (*patGetFrequency)(void *pat);
  /* The PAT's own transport_stream_id; 0xFFFF when unknown. */
  uint16_t (*patGetTsId)(void *pat);
  /* The program's PMT, made with that PID when the PAT has none; null when it cannot be. */
  DvbPmtManager *(*patObtainPmt)(void *pat, uint16_t programNumber, uint16_t pmtPid);

  /* ---- BAT manager ---- */
  /* The channel number of the service in the bouquet (0: any bouquet); 0xFFFF when none. */
  uint16_t (*batGetChannelNumber)(void *bat, uint16_t bouquetId, uint16_t onid, uint16_t tsid, uint16_t sid);
  /* The order word of the service in the bouquet; 0 when none. */
  uint32_t (*batGetChannelOrder)(void *bat, uint16_t bouquetId, uint16_t onid, uint16_t tsid, uint16_t sid);
  int (*batAddService)(void *bat, uint16_t bouquetId, uint16_t onid, uint16_t tsid, uint16_t sid);
  /* Ids of the bouquets listing the service, at most `capacity`; the number written. */
  int (*batBouquetsOfService)(void *bat, uint16_t onid, uint16_t tsid, uint16_t sid, uint16_t *out, int capacity);

  /* ---- NIT manager ---- */
  /* 1 with the original_network_id of the backup delivery at the frequency, else 0. */
  int (*nitBackDeliveryOnid)(void *nit, uint32_t frequency, uint16_t *originalNetworkId);
  int (*nitSetAudioMode)(void *nit, void *service);
  /* Local property 29: the audio mode (int32_t). */
  int (*nitAudioMode)(void *nit, int32_t *out);

  /* ---- DSM-CC manager: attaches the matching broadcast applications; their number ---- */
  int (*dsmccAttachAppsToService)(void *dsmcc, void *service);

  /* ---- EIT data: property 22 set to a value ---- */
  int (*eitDataSetProperty)(void *eitData, int id, uintptr_t value);

  /* ---- SI manager's category list: an entry (id, language, UTF-8 text) ---- */
  int (*obtainCategory)(DvbSiManager *si, uint16_t id, const char *language, const char *text);
} DvbTableLinks;

void dvb_setTableLinks(const DvbTableLinks *table);
/* The installed table, or a table of empty entries. Never null. */
const DvbTableLinks *dvb_tableLinks(void);

#ifdef __cplusplus
}
#endif

#endif
