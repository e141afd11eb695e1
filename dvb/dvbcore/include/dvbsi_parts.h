/* The SI manager's seam to the sub-managers that other modules build: the NIT manager, the
 * transport-stream handles, the search manager, the BAT manager, the private data requests,
 * the VOD data manager, the DSM-CC manager, the EIT base, the monitor manager, the loader,
 * the string queue and the category reader. Each module fills its entries with
 * dvbsi_setParts... at start-up (tests install recording doubles). An empty entry answers as
 * the part being absent: creation gives null, and every call on a null handle is skipped by
 * the SI manager. Same rules as dvbc_neighbours.h: install before the DVB threads start. */
#ifndef DVBSI_PARTS_H
#define DVBSI_PARTS_H

#include <stdint.h>

#include "dvb_delivery.h"
#include "dvbc_neighbours.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*DvbSiPartProc)(void *handle, int code, uintptr_t p1, uintptr_t p2);

/* The life cycle and message handler of one sub-manager. */
typedef struct DvbSiPart {
  void *(*create)(DvbSiManager *si);
  void (*destroy)(void *handle);
  DvbSiPartProc proc;
} DvbSiPart;

struct DvbAitApp;
struct DvbNitManager;
struct DvbBatManager;

typedef struct DvbSiPartsNeighbour {
  DvbSiPart nit, search, bat, privateData, vod, eitBase, monitor, loader;
  /* NIT manager: the table it is made for (0x40) comes from the SI manager. */
  void *(*nitCreate)(DvbSiManager *si, int tableId);
  int (*nitSetupSystem)(void *nit);
  int (*nitGetStatus)(void *nit);
  void *(*nitFindTS)(void *nit, uint16_t originalNetworkId, uint16_t transportStreamId, uint32_t frequency);
  int (*nitClearDeliveries)(void *nit);
  /* Local properties 19, 20, 21, 23: the linkage ids (two or three uint16_t). */
  int (*nitGetLocalProp)(void *nit, int name, void *out);
  /* The first network: 1 with its network_id, name and NIT version (255 while its NIT is not
   * complete), 0 when there is no network. */
  int (*nitFirstNetwork)(void *nit, uint16_t *networkId, const char **name, int *version);
  /* Transport-stream handles. */
  DvbSiPartProc tsProc;
  int (*tsGetIds)(void *ts, uint16_t *originalNetworkId, uint16_t *transportStreamId);
  int (*tsSdtStatus)(void *ts);
  int (*tsHasPmt)(void *ts, uint16_t transportStreamId, uint16_t serviceId);
  /* The TS's delivery record (its frequency, modulation, ...), or null. */
  const DeliverySystem *(*tsGetDelivery)(void *ts);
  /* Search manager property kinds (int32_t values). */
  int (*searchGetProperty)(void *search, int kind, int32_t *out);
  int (*searchSetProperty)(void *search, int kind, uintptr_t value);
  /* BAT manager. */
  int (*batLoadSaved)(void *bat);
  int (*batIsReady)(void *bat);
  int (*batSetProperty)(void *bat, int kind, uintptr_t value); /* kind 1: receive the BAT */
  int (*batReset)(void *bat);
  /* DSM-CC manager. */
  void *(*dsmccCreate)(int cacheSize, DvbSiManager *si);
  void (*dsmccDestroy)(void *dsmcc);
  DvbSiPartProc dsmccProc;
  int (*dsmccGetProperty)(void *dsmcc, int id, void *out);
  int (*dsmccCreateSectionPool)(int bytes);
  void (*dsmccReleaseSectionPool)(void);
  void (*dsmccClearAppState)(void);
  int (*dsmccProcApplication)(void *dsmcc, void *service);
  int (*dsmccGetAllObjectCarousels)(void *dsmcc, int capacity, void **out);
  int (*dsmccCarouselGetIds)(void *carousel, uint16_t out[4]);
  int (*dsmccCarouselMatchTS)(void *carousel, uint16_t originalNetworkId, uint16_t transportStreamId);
  int (*dsmccCarouselReset)(void *carousel, int keepFiles);
  int (*dsmccCarouselSetAutoMount)(void *carousel, int flag);
  int (*dsmccCarouselGetPid)(void *carousel);
  int (*dsmccRegisterMonitorFile)(void *handle, const char *path, void *callback);
  int (*dsmccUnregisterMonitorFile)(void *handle, const char *path, void *callback);
  /* The DSM-CC manager's application list, which keeps copies of AIT records (dvb_ait.h):
   * add a copy; drop (and free) every copy of one AIT handle; take them out without freeing
   * (the number, the array in *out from the DVB core heap, which the caller frees with each
   * record); set an id (0 original_network_id, 1 transport_stream_id) in the copies of one
   * handle; the current application's flags (-1: none); reset an object carousel by its
   * "dvb://" name. */
  int (*dsmccAddAITApp)(void *dsmcc, const struct DvbAitApp *app);
  int (*dsmccRemoveAITApp)(void *dsmcc, void *ait);
  int (*dsmccTakeAITApps)(void *dsmcc, void *ait, struct DvbAitApp ***out);
  int (*dsmccSetAITAppId)(void *dsmcc, void *ait, int which, uint16_t id);
  int (*dsmccCurrentAppFlags)(void *dsmcc);
  int (*dsmccResetCarouselByName)(void *dsmcc, const char *name, int mode);
  /* Carousel files: the ids of a "dvb://" address (0, or -1 when it names none); open (a
   * descriptor, below 1 on failure), send the path, poll, ready (1 when the file has
   * arrived), receive and close. */
  int (*dsmccParseDvbUrl)(const char *address, uint16_t ids[4]);
  int (*dsmccOpen)(void *dsmcc, const char *address, int port);
  int (*dsmccSend)(void *dsmcc, int descriptor, const char *path);
  int (*dsmccPoll)(void *dsmcc, int descriptor);
  int (*dsmccFileReady)(void *dsmcc, int descriptor);
  int (*dsmccRecv)(void *dsmcc, int descriptor, void *buffer, int length);
  int (*dsmccClose)(void *dsmcc, int descriptor);
  /* Carousel file downloads: start (a handle of 0 or more, below 0 refused) and the
   * download's properties (1: the time-out). */
  intptr_t (*dsmccDownloadStart)(const char *address, uintptr_t handle, uintptr_t operate, int flags,
                                 void *callback);
  int (*dsmccDownloadSetProperty)(intptr_t download, int kind, uintptr_t value);
  /* The SI dump's members of the DSM-CC manager: "carousels" and "applications" as JSON text
   * (no braces) in *out from the DVB core heap, freed by the caller; 0, below 0 nothing. */
  int (*dsmccDumpState)(void *dsmcc, char **out);
  /* EIT base and data. */
  void *(*eitGetData)(void *base);
  int (*eitInvalidateAll)(void *data);
  int (*eitClearSearchState)(void *data); /* search history, NVOD list, per-TS search marks */
  int (*eitBaseSetProperty)(void *base, int id, uintptr_t value); /* 2: running */
  int (*eitDataSetProperty)(void *data, int id, uintptr_t value);
  int (*eitResetFilters)(void *data);
  /* The EIT base's mode entry (flags, mode) and exit, behind the SI manager's EIT mode calls. */
  int (*eitEnterMode)(void *base, int flags, int mode);
  int (*eitExitMode)(void *base);
  /* The store's events given back until `need` bytes are free (the store's global record for
   * null data): the free size of the global heap after it, 0 without a store. */
  long (*eitVacateEvents)(void *data, long need);
  /* Monitor manager: kind 4 running flag, kind 18 the network id (int32_t). */
  int (*monitorGetValue)(int kind, int32_t *out);
  /* String queue and category lists. */
  void *(*stringQueueNew)(void);
  void (*stringQueueDelete)(void *queue);
  void *(*categoryRead)(DvbSiManager *si);
  void (*categoryFree)(void *categories);
  /* Application manager: command 26 after a tune. */
  int (*appMgrIoctrl)(int command, uintptr_t value);
  /* Backups across a search. The BAT manager's bouquets: operation 0 take, 1 drop, 2 put
   * back, 3 keep the new ones and merge the old. The DSM-CC manager drops its backup, or
   * recovers its backup state. */
  int (*batControlBackup)(void *bat, int operation);
  int (*dsmccDeleteBackupData)(void *dsmcc);
  int (*dsmccRecoverBackupData)(void *dsmcc);
  /* The DSM-CC manager's backup of its carousels and applications: taken before a search
   * (mode 1 or 3 everything, 2 the stream at the frequency), put back when the search failed
   * or stopped, merged when the old services stay. */
  int (*dsmccPrepareSearching)(void *dsmcc, int mode, uint32_t frequency);
  int (*dsmccRestoreBackupData)(void *dsmcc);
  int (*dsmccUpdateBackupData)(void *dsmcc);
  /* The channel search's calls: the BAT manager's channel numbering at the end; the VOD data
   * manager's reset and data requests of the end steps (answers below 0 and absent entries
   * count as refused). */
  int (*batSetChannelNum)(void *bat);
  int (*vodReset)(void *vod);
  int (*vodRequestData)(int type, uintptr_t frequency, uintptr_t symbolRate, uintptr_t modulation, void *parameter);
  int (*vodRequestDmxPrivateData)(int frequency, int qamOrder, int symbolRate, int serviceId);
  /* The loader record's setter (kind 11: a pointer to the four 32-bit tune values
   * {frequency, symbol rate, modulation, PID} of a loader data request, valid while the SI
   * manager lives). */
  int (*loaderSetProperty)(void *loader, int kind, uintptr_t value);
  /* The monitor manager's numbered setter (the kinds of monitorGetValue). */
  int (*monitorSetValue)(int kind, uintptr_t value);
  /* Frees what the time-shift list's entries own (their texts) before the manager frees the
   * list itself. */
  void (*tstvListFree)(void *list);
  /* The NIT and BAT managers behind a handle the SI manager holds (its property 501 or 508),
   * or null when the handle is not a manager of the installed module (dvbnit_manager,
   * dvbbat_manager read through these). */
  struct DvbNitManager *(*nitManager)(void *handle);
  struct DvbBatManager *(*batManager)(void *handle);
} DvbSiPartsNeighbour;

void dvbsi_setPartsNeighbour(const DvbSiPartsNeighbour *table);
/* The installed table, or a table of empty entries. Never null. */
const DvbSiPartsNeighbour *dvbsi_parts(void);
/* The saved set's recovery, which the SI manager runs once per process at its first load of
 * saved data; the layer that owns the saved files installs it at the SI manager's creation
 * (null while none is installed: the load then recovers nothing). */
typedef void (*DvbSiSavedRecover)(void);
void dvbsi_setSavedRecover(DvbSiSavedRecover recover);
DvbSiSavedRecover dvbsi_savedRecover(void);
/* The search's runs: a search started on the SI manager and its result processed (the
 * search layer's DvbSiManager_startSearch and DvbSiManager_processSearchResult). The search
 * installs them with its entries whichever parts table is installed; while none is installed
 * a start answers 0 and a result 1 (nothing processed). */
typedef struct DvbSiSearchRuns {
  int (*start)(DvbSiManager *si, int mode, const DeliverySystem *delivery, int hidden);
  int (*processResult)(DvbSiManager *si, int saveType);
} DvbSiSearchRuns;
void dvbsi_setSearchRuns(const DvbSiSearchRuns *runs);
int dvbsi_searchStart(DvbSiManager *si, int mode, const DeliverySystem *delivery, int hidden);
int dvbsi_searchProcessResult(DvbSiManager *si, int saveType);
/* The installer of the entries of the layers above the engine (the NIT and BAT wiring and the
 * search: the wiring's dvbcore_installLayerEntries, registered when the wiring is linked),
 * which the SI manager runs at each creation before it reads the parts table; nothing while
 * none is registered. */
typedef void (*DvbSiLayerEntries)(void);
void dvbsi_setLayerEntries(DvbSiLayerEntries install);
void dvbsi_installLayerEntries(void);
void dvbcore_installLayerEntries(void);

#ifdef __cplusplus
}
#endif

#endif
