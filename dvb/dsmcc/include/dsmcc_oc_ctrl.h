/* The object carousel controller: one per carousel (named by original_network_id,
 * transport_stream_id, service_id and component tag, carried on one PID). It owns the
 * carousel's section filters in the SI engine's table, its tick on the DVB timer list, its
 * transactions, groups and modules, and its two companion objects (dsmcc_oc_parts.h), and it
 * speaks for the carousel to the DSM-CC manager (dsmcc_manager.h), whose notify function
 * carries its DVB messages (1017, 1033, 1117 here).
 *
 * Threads and locks. Everything runs on the "dvb-si" loop (section callbacks and ticks) or
 * under DvbDevice_lock; the five file forwarders (open, close, send, recv, poll) take
 * DvbDevice_lock themselves, and resets of kinds other than 0 take it for their destructive
 * part (kind 0 comes from section callbacks that hold it). Section callbacks of SI-engine
 * filters are delivered on the shell loop with the dvbcore lock held, so the order everywhere
 * is: dvbcore_lock (a spin lock, not recursive: take it with dvbcore::CoreGuard, which skips it
 * when dvbcore_lockHeldHere()), then the shell mutex DVBSI_lock where needed, then
 * DvbDevice_lock. Never the other way round. */
#ifndef DSMCC_OC_CTRL_H
#define DSMCC_OC_CTRL_H

#include <stdint.h>

#include "dsmcc_manager.h"
#include "dsmcc_oc_parts.h"
#include "dvbcore_interface.h"
#include "dvb_pmt_neighbours.h"
#include "dvbsi_filter.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DvbSiManager;
struct DvbTimer;
struct SDTService;
struct DvbTSManager;
struct OCModule;

/* Messages to the manager's notify function. */
enum {
  DVB_MESSAGE_OC_GOT_DIR = 1017,     /* an extra id set of a carousel whose paths are ready */
  DSMCC_MESSAGE_POLL_TIMEOUT = 1033, /* parameter: pointer to the uint64_t poll time-out */
  DSMCC_MESSAGE_RUNNING = 1117,      /* parameter 1 or 0 */
  DVB_MESSAGE_OC_RELOAD_PAGE = 1043, /* parameter: the page to load again */
  DVB_MESSAGE_OC_MODULE_CHANGED = 1044, /* parameter: PID << 16 | module id */
  DVB_MESSAGE_DEMUX_BUDGET = 1047,      /* parameter: the int32_t that gets the section buffer's free bytes */
  DVB_MESSAGE_OC_ALL_SAVED = 1061,      /* parameter: the four ids (uint16_t[4]) of a carousel saved whole */
  DVB_MESSAGE_OC_TEXTS = 1062,          /* parameter: the carousel's address and its text */
  DVB_MESSAGE_OC_UPDATED = 1080,        /* parameter: the four ids (uint16_t[4]) */
  DVB_MESSAGE_OC_CHANGED = 1082         /* parameter: the four ids (uint16_t[4]) */
};

/* Flag bits. */
enum {
  DSMCC_OC_FLAG_DSI_CHANGED = 1u << 0,
  DSMCC_OC_FLAG_KEEP_DSI_FILTER = 1u << 1,
  DSMCC_OC_FLAG_MOUNTED = 1u << 3,
  DSMCC_OC_FLAG_MAPPING_PREFETCH = 1u << 4,
  DSMCC_OC_FLAG_BROADCASTER_CONVENTION = 1u << 5,
  DSMCC_OC_FLAG_KEEP_FILES = 1u << 6,
  DSMCC_OC_FLAGS2_STOCK = 1u << 0,
  DSMCC_OC_FLAGS2_INITIAL_DONE = 1u << 1,
  DSMCC_OC_FLAGS2_INITIAL_DSI = 1u << 2
};

/* Filter requests: the option bit every request gets once the directory paths are ready, and
 * the flags of the two tables. */
enum {
  DSMCC_FILTER_PATHS_READY = 0x800,
  DSMCC_FILTER_FLAGS_3B = 10,
  DSMCC_FILTER_FLAGS_OTHER = 9
};

/* Filter time-outs (ms) of the reception state machine: the initial DSI/DII filter; DSI and
 * DII filters re-armed after a section (config.ini's "carousel-rearm-ms" in place of it, for
 * tests), closed without one and placed again; a DDB filter placed again after its poll
 * time-out; a refused request tried again. */
enum {
  DSMCC_TIMEOUT_INITIAL_MS = 10000,
  DSMCC_TIMEOUT_REARM_MS = 10000,
  DSMCC_TIMEOUT_SILENT_MS = 60000,
  DSMCC_TIMEOUT_REPLACE_MS = 6000,
  DSMCC_TIMEOUT_DDB_REPLACE_MS = 1000,
  DSMCC_TIMEOUT_RETRY_MS = 500
};

/* The poll time-out's bounds and defaults (ms). */
enum {
  DSMCC_POLL_TIMEOUT_MIN = 15000,
  DSMCC_POLL_TIMEOUT_MAX = 120000,
  DSMCC_POLL_TIMEOUT_DEFAULT = 90000,
  DSMCC_POLL_TIMEOUT_OPERATOR_18 = 300000
};

/* A further id set that names the same carousel. */
typedef struct DSMCCOCExtraId {
  uint16_t onid, tsid, sid, tag;
} DSMCCOCExtraId;

/* The record the 1017 message points at: the ids and a 32-bit 0. */
typedef struct DSMCCOCIdsRecord {
  uint16_t onid, tsid, sid, tag;
  uint32_t zero;
} DSMCCOCIdsRecord;

/* A transaction: one DII transactionId seen (bit 0 ignored), whose DII is acquired on a filter
 * of its own and then monitored for new versions. Zeroed at creation. */
enum {
  OC_TRANSACTION_IDLE = 2,
  OC_TRANSACTION_IDLE_PARSED = 3,
  OC_TRANSACTION_WANTED = 4,
  OC_TRANSACTION_FILTERING = 6,
  OC_TRANSACTION_FILTERING_PARSED = 7
};
enum {
  OC_TRANSACTION_FLAG_MODULES = 1u << 0,      /* its modules are created */
  OC_TRANSACTION_FLAG_MODULES_TOO = 1u << 1,  /* set together with bit 0 */
  OC_TRANSACTION_FLAG_SMALLEST = 1u << 2,     /* its smallest modules are mounted */
  OC_TRANSACTION_FLAG_REACQUIRE = 1u << 3,    /* re-acquisition in progress */
  OC_TRANSACTION_FLAG_ROOT = 1u << 4,         /* named by the service gateway */
  OC_TRANSACTION_FLAG_VERSIONS = 1u << 6,     /* module versions changed in the last DII */
  OC_TRANSACTION_FLAG_KEEP_FILTER = 1u << 7   /* keep the DII filter open */
};

typedef struct OCTransaction {
  DSMCCOCCtrl *controller;
  uint32_t transaction_id;
  uint16_t association_tag; /* of the stream carrying the DII; 0 or 0xFFFF: the modules' */
  uint16_t max_module_id;
  uint16_t min_module_id;
  uint8_t dii_version; /* 0xFF: none yet */
  int32_t module_count;
  int32_t filter; /* index of its DII filter; 0 = none */
  uint64_t time;  /* not-before time of the next state action (ms) */
  uint32_t status;
  struct DvbTimer *timer;
  uint32_t flags;
} OCTransaction;

/* A module of a DII. flags: the OC_MODULE_FLAG_ bits. */
enum {
  OC_MODULE_FLAG_DYNAMIC = 1u << 0,
  OC_MODULE_FLAG_GROUPED = 1u << 1,
  OC_MODULE_FLAG_READY = 1u << 2,
  OC_MODULE_FLAG_COMPLETE = 1u << 3,
  OC_MODULE_FLAG_LINK_SHIFT = 4, /* bits 4-5: link position + 1 (1 first, 2 middle, 3 last) */
  OC_MODULE_FLAG_LINK_MASK = 3u << 4,
  OC_MODULE_FLAG_COMPRESSED = 3u << 6,
  OC_MODULE_FLAG_WAS_READY = 0x200,
  OC_MODULE_FLAG_REARMED = 0x400, /* a file it carries left the cache: fetch it again when asked */
  OC_MODULE_FLAG_DIRECTORY = 0x800,
  OC_MODULE_FLAG_SAVED = 0x1000,
  OC_MODULE_FLAG_MONITORED = 0x2000,
  OC_MODULE_FLAG_MONITOR_CHANGED = 0x4000,
  OC_MODULE_FLAG_RECEIVE_AGAIN = 0x8000,
  OC_MODULE_FLAG_EMBEDDED_AV = 0x10000,
  OC_MODULE_FLAG_TIME_STAMP = 0x20000
};

struct OCDataBlock;
struct OCModuleLink;
typedef int (*OCModuleLinkWriter)(void *context, const uint8_t *data, int length);

typedef struct OCModule {
  struct OCGroup *group;
  uint32_t transaction_id;
  uint16_t module_id;
  uint16_t next_module_id; /* of a module link; 0xFFFF = last */
  uint32_t module_size;
  uint16_t association_tag;
  uint16_t block_size;
  uint32_t data_size;
  uint8_t version;
  uint16_t blocks_received;
  uint8_t last_section_number;
  struct OCDataBlock *blocks; /* newest first */
  struct OCModuleLink *link;
  OCModuleLinkWriter link_writer;
  uint32_t flags;
} OCModule;

/* The modules fetched by one DDB filter (with the mask 0xFFFF, one module). */
typedef struct OCGroup {
  DSMCCOCCtrl *controller;
  int32_t count, capacity;
  struct OCModule **modules;
  uint16_t base;
  uint16_t mask;
  uint32_t max_size;
  int32_t filter; /* index of its DDB filter; 0 = none */
  uint64_t time;
  uint32_t filter_status;
  struct DvbTimer *timer;
  uint32_t flags;
} OCGroup;

/* One module link slot: a file spread over a chain of modules, written in chain order. Free
 * while it has no first module. */
typedef struct OCModuleLink {
  DSMCCOCCtrl *controller;
  struct OCModule *first;
  DsmccCacheFile file; /* open while file.flash > 0 */
  void *context;       /* the writer's: the slot itself for the default writer */
  uint32_t objectKey;     /* of the file the chain carries */
  uint32_t contentLength; /* the file's length, from the first module's message header */
} OCModuleLink;

enum { DSMCC_OC_PREFETCH_MAX = 64, DSMCC_OC_LINKS = 8 };

struct DSMCCOCCtrl {
  uint32_t carousel_type;
  uint32_t public_flags;
  struct DvbSiManager *si_manager;
  DSMCCManager *manager;
  struct SDTService *service;
  DSMCCOCApp *app;
  DSMCCOCData *data;
  uint16_t pid;
  uint32_t frequency;
  uint16_t onid, tsid, sid;
  uint8_t component_tag;
  uint8_t dsi_version;
  uint32_t transaction_id;
  char root_prefix[16];
  int32_t extra_count;
  DSMCCOCExtraId *extra_ids;
  uint32_t version;
  int32_t prefetch_last_count;
  uint16_t prefetch_last[DSMCC_OC_PREFETCH_MAX];
  int32_t transaction_count, transaction_capacity;
  struct OCTransaction **transactions;
  struct OCTransaction *root_transaction;
  uint16_t root_module_id;
  uint16_t module_id_mask;
  int32_t group_count, group_capacity;
  struct OCGroup **groups;
  int32_t module_count, module_total;
  struct OCModule **modules;
  struct DSMCCStreamDescriptor *stream_descriptors;
  uint32_t block_size;
  OCModuleLink links[DSMCC_OC_LINKS];
  char *incompressible_ext;
  uint64_t last_dsi_time;
  uint64_t poll_timeout;
  int32_t dsi_filter;
  uint64_t dsi_time;
  uint32_t filter_status;
  struct DvbTimer *timer;
  uint32_t flags;
  char *extra_path;
  uint32_t flags2;
};

/* ---- Life ---- */
/* From the DVB core heap; null when it is exhausted. */
DSMCCOCCtrl *DSMCCOCCtrl_new(DSMCCManager *manager, const DvbCarouselOpenRequest *request);
void DSMCCOCCtrl_delete(DSMCCOCCtrl *me);
/* Kinds 0 (DSI or DII changed), 2 (stop), 4 (stop filtering); 0. */
int DSMCCOCCtrl_resetCarousel(DSMCCOCCtrl *me, int kind);
/* The controller's tick on the DVB timer list (message 0), or a message of the manager, which
 * only refreshes the service handle: 0; -1 when not mounted; -2 while public flag bit 0 is set.
 * It keeps the DSI filter in its state (filter_status below). */
int DSMCCOCCtrl_proc(void *me, uintptr_t message, uintptr_t p1, uintptr_t p2);

/* filter_status: no filter; the initial filter on every DSI and DII; idle; idle after a DSI;
 * the DSI monitor wanted; the monitor open; open after a DSI. */
enum {
  DSMCC_DSI_NONE = 1024,
  DSMCC_DSI_INITIAL = 1536,
  DSMCC_DSI_IDLE = 2,
  DSMCC_DSI_IDLE_PARSED = 3,
  DSMCC_DSI_WANTED = 4,
  DSMCC_DSI_MONITOR = 6,
  DSMCC_DSI_MONITOR_PARSED = 7
};

/* ---- DSI and transactions ----
 * Section callbacks get the section from table_id on, CRC checked; they take DvbDevice_lock.
 * A message is the DSM-CC message from section byte 8, its length section_length - 9. */
int DSMCCOCCtrl_parseDSMCC_UN(void *me, const uint8_t *section, int length);
int DSMCCOCCtrl_parseSection0(void *me, const uint8_t *section, int length);
int DSMCCOCCtrl_parseSection(void *me, const uint8_t *section, int length);
/* Bytes consumed (to the end of the private data); 0 when the DSI does not fit. */
int DSMCCOCCtrl_parseDSI(DSMCCOCCtrl *me, const uint8_t *message, int length);
/* Bytes consumed, or the negative result of the IOR's decoding (-2 too for a gateway whose
 * taps, contexts or user info run past `end`). */
int ServiceGatewayInfo(DSMCCOCCtrl *me, const uint8_t *data, const uint8_t *end);
/* The transaction of that id (bit 0 ignored), created when missing; null when the list
 * cannot grow. */
OCTransaction *obtainTransaction(DSMCCOCCtrl *me, uint32_t transactionId);
/* A transaction's tick: 0; -1 when its controller is not mounted. */
int OCTransaction_onEvent(void *transaction, uintptr_t message, uintptr_t p1, uintptr_t p2);
/* The DII filter's callback; a DII that came on the initial filter; the DII itself: bytes
 * consumed, -2 when the carousel was reset, -1 when the module list cannot grow, -200 for
 * content that cannot be decoded (no module changed). */
int OCTransaction_parseSection(void *me, const uint8_t *section, int length);
int OCTransaction_parseSection0(OCTransaction *transaction, const uint8_t *section, int length);
int OCTransaction_parseDII(OCTransaction *transaction, const uint8_t *message, int length);

/* ---- Modules and groups ---- */
/* Binary search of the sorted module list; a miss is reported at most once a second. */
OCModule *DSMCCOCCtrl_findModule(DSMCCOCCtrl *me, uint16_t moduleId);
/* The group of a module id (id 0 looked up in the first group only, 0xFFFF in the last). */
OCGroup *findGroupByModuleId(DSMCCOCCtrl *me, uint16_t moduleId, int report);
/* Groups the modules not grouped yet: 0, -1 when a list cannot grow. */
int DSMCCOCCtrl_makeGroups(DSMCCOCCtrl *me);
/* Frees the module's received blocks (dsmcc_oc_biop.h has the finaliser's release). */
void OCModule_releaseData(OCModule *module);

/* Group states and flags. */
enum {
  OC_GROUP_IDLE = 0,
  OC_GROUP_DONE = 1,
  OC_GROUP_MONITOR = 2,
  OC_GROUP_PREFETCHED = 3,
  OC_GROUP_WANTED = 4,
  OC_GROUP_DELAYED = 5,
  OC_GROUP_FILTERING = 6,
  OC_GROUP_COMPLETE = 7,
  OC_GROUP_APPLICATION = 8
};
enum {
  OC_GROUP_FLAG_PREFETCH = 1u << 0,
  OC_GROUP_FLAG_READY = 1u << 1,
  OC_GROUP_FLAG_FINALIZE_TRIED = 1u << 2,
  OC_GROUP_FLAG_ERROR = 1u << 4,
  /* A block buffer could not be had: the group is asked for again (a prefetch is dropped). */
  OC_GROUP_FLAG_MEMORY_SHORT = 1u << 5
};
/* The group's tick on the DVB timer list: 0. */
int OCGroup_onEvent(void *group, uintptr_t message, uintptr_t p1, uintptr_t p2);
/* The DDB filter's callback: 0, -1 for no group or another message. */
int OCGroup_parseSection(void *me, const uint8_t *section, int length);
/* Bytes consumed; 0 when nothing was stored; -1 for a reception error. */
int OCGroup_parseDDB(OCGroup *group, const uint8_t *message, int length, uint8_t lastSectionNumber);
/* 0; -1 to try again later; -2 when the module is to be received again. */
int OCGroup_finalizeModules(OCGroup *group);
int OCGroup_cancel(DSMCCOCCtrl *me, OCGroup *group);
int OCGroup_clean(DSMCCOCCtrl *me, OCGroup *group);
int OCModule_errorHandling(OCModule *module, DSMCCOCCtrl *me);

/* ---- Module links ---- */
/* The link slot of a link's first module (taken when missing; null for another module or when
 * the 8 slots are in use), given to every module of the chain with its writer. */
OCModuleLink *OCModule_obtainModuleLinkHandle(OCModule *module, DSMCCOCCtrl *me);
/* 1 when the module may be finalised now (no link, the first module, or every module before
 * it in the chain ready); 0 to wait. */
int OCModule_isReadyFinalizingModuleLink(OCModule *module);
/* Closes a link's file and cancels the reception of its other modules: 1 (0 for null). */
int OCModule_cancelModuleLink(OCModule *module, DSMCCOCCtrl *me);
/* The default writer: length < 0 opens the file named by data ("wb"), 0 closes it, > 0
 * appends; 0, -1 without an open file. */
int DSMCCOCCtrl_procModuleLink(void *slot, const uint8_t *data, int length);

/* ---- Mounting and prefetch ---- */
/* 0 mount requested or nothing to do; -1 the group is being filtered or is ready; -3 no DII
 * applied yet (the controller is left mounted, its tick running); -6 no group for the id. */
int markMountGroup(DSMCCOCCtrl *me, uint16_t moduleId);
int DSMCCOCCtrl_markPrefetchGroup(DSMCCOCCtrl *me, const uint16_t *ids, int count);
/* At most 64 ids; issued as one run per PID, in the order the PIDs first appear, in chunks of
 * the prefetch setting; a list equal to the last one is ignored. 0. */
int DSMCCOCCtrl_addPrefetchModules(DSMCCOCCtrl *me, int count, const uint16_t *ids);
/* The root module and the smallest modules of a transaction just learnt: 0. */
int DSMCCOCCtrl_mountSmallestModule(DSMCCOCCtrl *me, OCTransaction *transaction);
/* The prefetch of the modules from the first prefetch id on: 0. */
int DSMCCOCCtrl_firstPrefetch(DSMCCOCCtrl *me);
/* A file item of the carousel's application object being closed: its module's reception is
 * cancelled (1) unless another item in use waits on the same module, the module is monitored or
 * its group is not being received (0); -1 when no group holds the module. */
int pendingModuleFilter(DSMCCOCCtrl *me, const OCFileItem *item);
int markGroupNotReady(DSMCCOCCtrl *me, uint16_t moduleId);
int markAllNotReady(DSMCCOCCtrl *me, int removeDirectories);

/* ---- Section filters ---- */
/* The filter index (> 0), or 0 or -1 when there is none. */
int DSMCCOCCtrl_addFilter(DSMCCOCCtrl *me, uint16_t pid, uint8_t tableId, uint16_t extension, uint16_t extensionMask,
                          void *owner, DvbFilterCallback callback, uint32_t options, uint32_t moduleSize);
int DSMCCOCCtrl_removeFilter(DSMCCOCCtrl *me, int index);
/* Kind 0 also removes the DSI filter and clears flag bit 1. */
void removeAllFilters(DSMCCOCCtrl *me, int kind);

/* ---- Identity ---- */
DSMCCOCCtrl *getExisted(DSMCCOCCtrl *me, const DvbCarouselOpenRequest *request);
int DSMCCOCCtrl_findOC(DSMCCOCCtrl *me, uint16_t onid, uint16_t tsid, uint16_t sid, uint16_t tag);
int DSMCCOCCtrl_isOnTS(DSMCCOCCtrl *me, uint16_t onid, uint16_t tsid, struct DvbTSManager *ts);
/* onid, tsid, sid and the tag. 0, -1 for a null controller. */
int DSMCCOCCtrl_getIds(DSMCCOCCtrl *me, uint16_t out[4]);
uint16_t DSMCCOCCtrl_getPID(DSMCCOCCtrl *me);
void DSMCCOCCtrl_setPID(DSMCCOCCtrl *me, uint16_t pid);
int setOriginalNetworkId(DSMCCOCCtrl *me, uint16_t onid);
int setTransportStreamId(DSMCCOCCtrl *me, uint16_t tsid);
const char *DSMCCOCCtrl_getRootPrefix(DSMCCOCCtrl *me);

/* ---- Properties and flags ---- */
int DSMCCOCCtrl_getLocalProp(DSMCCOCCtrl *me, int property, void *out);
uint32_t DSMCCOCCtrl_getVersion(DSMCCOCCtrl *me);
void keepOCFiles(DSMCCOCCtrl *me, int keep);
/* Reads configuration item 47 (the extensions stored without inflating) again. */
void DSMCCOCCtrl_updateConfig(DSMCCOCCtrl *me);
int setUvoStockApplicationFlag(DSMCCOCCtrl *me, int applicationType, int flag);
int setFlagAutoMount(DSMCCOCCtrl *me, int on);
int getExtraPathInfo(DSMCCOCCtrl *me, char *out);
int DSMCCOCCtrl_isPathReady(DSMCCOCCtrl *me);
int DSMCCOCCtrl_isRootReady(DSMCCOCCtrl *me);
int DSMCCOCCtrl_getModuleCount(DSMCCOCCtrl *me);
struct OCModule *DSMCCOCCtrl_getModuleAt(struct OCModule **list, int i);
uint64_t DSMCCOCCtrl_getLastDsiTime(DSMCCOCCtrl *me);
void DSMCCOCCtrl_setLastDsiTime(DSMCCOCCtrl *me, uint64_t value);
int dsmcc_get_dir_subobject(const char *url, char ***names, int *count, int type, int option);

/* ---- Forwarders to the companion objects ---- */
int DSMCCOCCtrl_open(DSMCCOCCtrl *me, const char *path, int flags);
int DSMCCOCCtrl_close(DSMCCOCCtrl *me, int descriptor);
int DSMCCOCCtrl_send(DSMCCOCCtrl *me, int descriptor, const char *path);
int DSMCCOCCtrl_recv(DSMCCOCCtrl *me, int descriptor, void *buffer, int length);
int DSMCCOCCtrl_poll(DSMCCOCCtrl *me, int descriptor);
int DSMCCOCCtrl_getSize(DSMCCOCCtrl *me, int descriptor);
int DSMCCOCCtrl_downloadOC(DSMCCOCCtrl *me, uintptr_t request);
int DSMCCOCCtrl_unSavedModules(DSMCCOCCtrl *me, uint16_t *out, int capacity);
int DSMCCOCCtrl_doFileReset(DSMCCOCCtrl *me, OCFile *file);
/* Drops a stored file: not ready, its open count and use stamp cleared, its cache file removed
 * and then its directory when that is left empty; the file's module and, for a link, the
 * following modules of the chain get back the compression bit that inflating cleared and,
 * with rearm, are made not ready (their groups too) with OC_MODULE_FLAG_REARMED, so that the
 * file is fetched again when asked for; the descriptors open on the file are closed
 * (DSMCCOCCtrl_doFileReset). 0. */
int DSMCCOCCtrl_resetFile(DSMCCOCData *data, OCFile *file, int rearm);
int DSMCCOCCtrl_notifyFileNotSaved(DSMCCOCCtrl *me, const char *path, int module);
int DSMCCOCCtrl_hasMonitorFiles(DSMCCOCCtrl *me);
/* The object tree's lookups (dsmcc_oc_data.h): findModuleByName asking for the directories
 * and the module of the file; the module ids of a file's prefetch list (at most `capacity`
 * copied; their count, or the lookup's negative answer). These and isDir take the dvbcore
 * lock (a lookup of a carousel not mounted yet mounts it, which puts it on the timer list). */
int DSMCCOCCtrl_findModuleByName(DSMCCOCCtrl *me, const char *path);
int DSMCCOCCtrl_findFileModuleIds(DSMCCOCCtrl *me, const char *path, uint16_t *out, int capacity);
/* 1 when the path names a directory of the object tree, else 0 (dsmcc_oc_data.h). */
int DSMCCOCCtrl_isDir(DSMCCOCCtrl *me, const char *path);
void *DSMCCOCCtrl_findEventByEventId(DSMCCOCCtrl *me, uint16_t eventId);
/* The controller's stream-descriptor object (dsmcc_stream_event.h), made at the first call;
 * null when it cannot be had. Its tick runs from the controller's. */
struct DSMCCStreamDescriptor *DSMCCOCCtrl_obtainStreamDescriptor(DSMCCOCCtrl *me);

/* The call a reset makes with the carousel's PID (the DVB core's dvbcore_carouselHook); null
 * sets that back. */
typedef int (*DSMCCCarouselHook)(uintptr_t pid);
void DSMCCOCCtrl_setCarouselHook(DSMCCCarouselHook hook);

#ifdef __cplusplus
}
#endif

#endif
