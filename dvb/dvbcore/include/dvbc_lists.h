/* The DVB shell's own lists of deliveries, networks, bouquets and services, copied from the SI
 * engine so that pages and modules can enumerate them under the shell mutex without walking
 * the engine's tables; the public service record handed to callers; the builders that fill the
 * lists, the record fillers, the comparators and the releases.
 *
 * Threads and locks: the builders run on the shell loop or in DVBSI_initialize, with the
 * dvbcore lock held by their caller (they read the SI engine), and change the lists only while
 * holding the shell mutex, so a reader holding the shell mutex never sees an item freed under
 * it. Lock order (see dvbc_shell.h): the dvbcore lock before the shell mutex, never the
 * reverse. Items live on the "dvbcore" heap and belong to their list. */
#ifndef DVBC_LISTS_H
#define DVBC_LISTS_H

#include <stdint.h>

#include "dvb_delsys.h"
#include "dvbc_list.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbShell DvbShell;
typedef struct SDTService SDTService;

/* The shell's lists, in the order of DvbShell.lists. */
enum {
  DVBSI_LIST_DELIVERIES = 0,       /* every delivery met (DVBDelSys copies) */
  DVBSI_LIST_STREAM_DELIVERIES = 1, /* the deliveries of the TS the NIT manager holds */
  DVBSI_LIST_NETWORKS = 2,         /* DvbShellNetwork */
  DVBSI_LIST_BOUQUETS = 3,         /* DvbShellBouquet */
  DVBSI_LIST_SERVICES = 4,         /* DvbShellService */
  DVBSI_LIST_SPARE = 5             /* items owning one string; nothing fills it */
};
#define DVBSI_LIST_STEP 4
#define DVBSI_SERVICE_NAME_SIZE 32
#define DVBSI_SERVICE_STREAMS 32

typedef struct DvbShellNetwork {
  uint16_t networkId;
  char *name; /* owned, may be null */
} DvbShellNetwork;

typedef struct DvbShellBouquetName {
  char language[4]; /* "chi" */
  char *name;       /* owned, may be null */
} DvbShellBouquetName;

/* The BAT's values of one service of a bouquet. */
typedef struct DvbShellBouquetService {
  uint16_t originalNetworkId, transportStreamId, serviceId;
  uint16_t channelNumber;
  uint16_t volumeCompensation;
  uint32_t sectionWord; /* high half: the BAT section number that carried the service */
  uint16_t audioLevel;
  uint16_t value1, value2;
  uint8_t audioMode;
} DvbShellBouquetService;

typedef struct DvbShellBouquetStream {
  uint16_t originalNetworkId, transportStreamId, value;
  DvbShellBouquetService *services; /* owned */
  int32_t serviceCount;
} DvbShellBouquetStream;

typedef struct DvbShellBouquet {
  uint16_t bouquetId;
  uint16_t nameCount; /* always 1 */
  DvbShellBouquetName *names; /* owned */
  int32_t streamCount;
  DvbShellBouquetStream *streams; /* owned */
} DvbShellBouquet;

/* One audio or video entry of the public service record. */
typedef struct BrellianStream {
  uint16_t pid;
  uint16_t value2; /* the component tag */
  uint16_t reserved; /* left zero */
  uint16_t streamType;
  uint16_t group1[8];
  uint16_t group2[8];
  char language[6]; /* audio only: up to 3 characters and a terminator */
} BrellianStream;

/* The public service record handed to pages and modules (copied whole; holds no pointers). */
typedef struct BrellianService {
  uint16_t originalNetworkId, transportStreamId, serviceId;
  char nameLanguage[4];
  char name[DVBSI_SERVICE_NAME_SIZE]; /* at most 31 bytes, cut on a UTF-8 character boundary */
  uint8_t componentTag;  /* service property 7 */
  uint8_t serviceType;
  uint16_t channelNumber;
  uint8_t originalType;  /* service property 4 */
  uint8_t userValue;     /* set by DVBSI_setServiceId only */
  uint16_t pmtValue;     /* service property 21 */
  uint16_t pmtPid;       /* service property 22 */
  uint16_t pcrPid;       /* service property 8 */
  uint8_t audioCount, videoCount;
  uint16_t ecmPids[8];      /* property 23 */
  uint16_t caSystemIds[8];  /* property 24 */
  uint16_t emmPids[8];      /* property 25 */
  uint16_t catSystemIds[8]; /* property 26 */
  BrellianStream audio[DVBSI_SERVICE_STREAMS];
  BrellianStream video[DVBSI_SERVICE_STREAMS];
  /* bit 0 EIT schedule (37), bit 1 EIT p/f (36), bit 4 audio/video (34), bit 5 scrambled (35),
   * bits 7-9 running status (38), bit 11 hidden (57), bit 13 time-shift (93) */
  uint32_t flags;
  uint16_t typeId;          /* property 105 (bit 0: the EIT schedule flag) */
  uint16_t miniEpgModeId;   /* property 104 */
  uint16_t adsGroupNumber;  /* property 106 */
  uint32_t optionWord;      /* bit 0: property 108 */
  int32_t codingStandard;   /* property 109 */
} BrellianService;

typedef struct DvbShellServiceName {
  char language[4];
  char *provider; /* owned */
  char *name;     /* owned */
} DvbShellServiceName;

/* A service of the shell's list: the public record, then the shell's own members. */
typedef struct DvbShellService {
  BrellianService service;
  char defaultLanguage[4];
  char *provider; /* owned, may be null */
  char *fullName; /* owned, may be null: the name as broadcast, not cut */
  DvbShellServiceName *names; /* owned */
  uint16_t nameCount;
  uint16_t referenceCount;
  uint16_t *references; /* owned: referenceCount triples */
} DvbShellService;

/* ---- Builders (dvbcore lock held by the caller; no result) ---- */
/* Rebuilds both delivery lists and the current delivery; mode 2 is the start-up run. */
void dvbsi_buildDeliveryList(DvbShell *me, int mode);
void dvbsi_buildNetworkList(DvbShell *me);
void dvbsi_buildBouquetList(DvbShell *me);
/* The services of every TS, looked up through the NIT by ids. */
void dvbsi_buildSetupServiceList(DvbShell *me);
/* The services of the current delivery's TS. */
void dvbsi_buildServiceList(DvbShell *me);
/* The service list made anew from every TS's SDT directly (after a search): the items of the
 * walk are replaced by what the engine holds at its end. */
void dvbsi_buildRebuiltServiceList(DvbShell *me);
/* The network item with that id; {id, "unknown"} is created (and *created set to 1) when
 * there is none. Null when the item cannot be made. */
DvbShellNetwork *dvbsi_ensureNetwork(DvbShell *me, uint16_t networkId, int *created);

/* The shell's own entries of the shell work seam (dvbc_neighbours.h): what the shell reaches
 * when no test table is installed. Work of other shell parts is empty in it. */
const struct DvbcShellWorkNeighbour *dvbsi_listWorkTable(void);

/* ---- Record fillers ---- */
void dvbsi_fillService(DvbShellService *item, SDTService *service);
/* Fills a caller's public record from the SDT service as the shell's list holds it: ids,
 * name and its language, type, channel number, streams, PIDs, CA lists and flags. */
void dvbsi_fillBrellianService(SDTService *service, BrellianService *record);
/* Fills a caller's public record from the SDT service (ids, name, type, channel number and
 * the one-byte fields); the EPG programme interface uses it. */
void initDVBService(BrellianService *record, SDTService *service);
/* Copies the SDT service's name into the record when it differs. 1. */
int dvbsi_SDTServiceToBrellianService(SDTService *service, BrellianService *record);
/* Copies text into a buffer of `size` bytes: at most size - 1 bytes, cut before a UTF-8
 * character that would not fit, then a terminator. The bytes copied. */
int dvbsi_copyText(char *buffer, int size, const char *text);

/* ---- Comparators (1 on a match; the first argument is the list item) ---- */
int dvbsi_compareDelivery(uintptr_t a, uintptr_t b);
int dvbsi_compareFrequency(uintptr_t a, uintptr_t b);
int dvbsi_compareId16(uintptr_t a, uintptr_t b);
int dvbsi_compareServiceIds(uintptr_t a, uintptr_t b);
int dvbsi_compareOnidTsid(uintptr_t a, uintptr_t b);
int dvbsi_compareServiceId(uintptr_t a, uintptr_t b);
int dvbsi_compareServiceType(uintptr_t a, uintptr_t b);

/* ---- Releases (the DvbcListRelease form) ---- */
void dvbsi_freeService(void *item, const char *file, int line);
void dvbsi_freeBouquet(void *item, const char *file, int line);
void dvbsi_freeNetwork(void *item, const char *file, int line);
void dvbsi_freeItem(void *item, const char *file, int line);

/* ---- The BAT manager's bouquets, through the entries its module fills ---- */
typedef struct DvbcBatStreamView {
  uint16_t originalNetworkId, transportStreamId, value;
  int32_t serviceIdCount;
  const uint16_t *serviceIds;               /* the stream's service list, in order */
  int32_t detailCount;
  const DvbShellBouquetService *details;    /* the per-service detail records */
} DvbcBatStreamView;

typedef struct DvbcBatNeighbour {
  int (*bouquetCount)(void *bat);
  void *(*bouquetAt)(void *bat, int index);
  /* Bouquet property 1 the name (const char *), 2 the id (uint16_t), 6 the stream count
   * (int32_t), 7 the stream at the int32_t index put in (a pointer out). 0, or -1. */
  int (*bouquetProperty)(void *bouquet, int property, void *inOut);
  /* Fills the view of a stream from property 7; valid until the BAT changes. 0, or -1. */
  int (*streamView)(void *stream, DvbcBatStreamView *out);
} DvbcBatNeighbour;
/* Installed by the BAT manager's module when the SI manager is made (unless a table, a test's
 * double, is installed already); null empties it: no bouquets. */
void dvbcore_setBatNeighbour(const DvbcBatNeighbour *table);
const DvbcBatNeighbour *dvbcore_batNeighbour(void);

#ifdef __cplusplus
}
#endif

#endif
