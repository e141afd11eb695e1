/* The transport service: the middleware's tuners, demultiplexers, section filters and
 * shared-memory rings, over the porting tuner and demux calls.
 *
 * The service runs one thread of its own. It polls the lock state of every open tuner and
 * turns its changes into tuner events (MC_TSPT_MSG_TUNER_*), handed to the tuner's callback on
 * that thread; the tuners themselves post nothing. Sections of a running filter go, on the
 * same thread, to the filter's callback and/or into its shared-memory ring, tagged with the
 * version the filter was started with, so that a caller can drop stale data. */
#ifndef MC_TRANSPORT_H
#define MC_TRANSPORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Tuner events ------------------------------------------------------------------- */

#define MC_TSPT_MSG_TUNER_LOCKING 0x4001
#define MC_TSPT_MSG_TUNER_LOCK_SUCCESS 0x4002
#define MC_TSPT_MSG_TUNER_LOCK_FAILED 0x4003
#define MC_TSPT_MSG_TUNER_SIGNAL_REGAINED 0x4004
#define MC_TSPT_MSG_TUNER_SIGNAL_LOST 0x4005
/* Posted to a ring's (loop, handler) when sections wait in it: p1 = shared-memory id,
 * p2 = slot index of the filter whose section made the ring non-empty. */
#define MC_TSPT_MSG_SECTION_READY 0x4010

/* ---- Life cycle --------------------------------------------------------------------- */

/* Initialises the porting tuners, demultiplexers and descrambler, reads the counts and
 * starts the service thread. 0, or -1 when already initialised. */
int McTransport_initialize(void);
/* Starts tuner polling and section delivery. The argument is unused (null). 0, or -1. */
int McTransport_start(void *unused);
/* Stops tuner events and section delivery (the demux callback is unregistered); filters and
 * tuners stay open. 0. */
int McTransport_stop(void);
/* Closes every filter, ring, tuner and demultiplexer, then shuts the porting side down and
 * ends the service thread. 0. */
int McTransport_finalize(void);

/* ---- System queries ----------------------------------------------------------------- */

typedef struct McTransportSysInfo {
  int32_t tunerCount;
  int32_t demuxCount;  /* 0: none */
  int32_t slotCount;   /* filter slots, at most 256 */
  int32_t reserved;
} McTransportSysInfo;
int McTransportSys_getInfo(McTransportSysInfo *out);

/* A network interface (tuner): five 32-bit words. */
typedef struct McTransportNI {
  uint32_t deliveryType;  /* 1 cable, 2 satellite, 4 terrestrial, 0 unknown */
  uint32_t id;            /* interface id, 1-based */
  uint32_t frequency;     /* last tuned frequency, 0 before any */
  uint32_t frequencyUnit; /* 1: the frequency is in units of 10 kHz (multiply by 10000) */
  uint32_t reserved;
} McTransportNI;
/* The number of interfaces written (at most max); -1 for max <= 0 or a null array. */
int McTransportSys_enumNI(McTransportNI *out, int max);

/* ---- Demultiplexers ----------------------------------------------------------------- */

typedef struct McTransportDemuxRecord *McTransportDemux;
enum { MC_TRANSPORT_SRC_TUNER = 0, MC_TRANSPORT_SRC_PUSH = 1 };

typedef struct McTransportDemuxConstant {
  int32_t index;
  int32_t pushMode;
  int32_t portingHandle; /* for tavrix_porting_demux_channel_* */
  int32_t reserved;
} McTransportDemuxConstant;

/* Opens demultiplexer `index` (0-based) bound to the tuner of the same index (mode 0) or
 * to pushed data (mode 1), for one user. Null on failure. Opens are counted per index: a
 * further open of an open index (by another module) returns a handle of its own on the
 * same porting demultiplexer, whose source binding all users share: a further open keeps
 * the binding in place (McTransportDemux_bindSrc changes it for every user). */
McTransportDemux McTransportDemux_open(int index, int pushMode);
int McTransportDemux_getConstant(McTransportDemux demux, McTransportDemuxConstant *out);
/* Rebinds the shared demultiplexer to the tuner (0) or to pushed data (1). 0, or -1. */
int McTransportDemux_bindSrc(McTransportDemux demux, int source);
/* Pushes transport-stream bytes into a demultiplexer bound to pushed data: the bytes taken. */
int McTransportDemux_push(McTransportDemux demux, const void *data, int length);
/* Closes this user's open: its own filters (McTransportDemux_createFilter) go. The last
 * close of the index also closes every other filter on it and the porting demultiplexer.
 * 0, or -1 for null or an unknown handle. */
int McTransportDemux_close(McTransportDemux demux);

/* ---- Tuners ------------------------------------------------------------------------- */

typedef struct McTransportTunerRecord *McTransportTuner;
/* (context, event MC_TSPT_MSG_TUNER_*, tuner index (0-based), frequency). */
typedef void (*McTransportTunerCallback)(uintptr_t context, int event, int tunerIndex, uint32_t frequency);
typedef struct McTransportTunerParams {
  McTransportTunerCallback callback;
  uintptr_t context;
} McTransportTunerParams;

typedef struct McTransportTuneBlock {
  int32_t deliveryType; /* 1 cable, 2 satellite, 4 terrestrial */
  uint32_t frequency;
  uint32_t symbolRate;
  int32_t modulation;
  int32_t extra[5];     /* further delivery parameters, as the porting record takes them */
} McTransportTuneBlock;

/* The six signal values of the porting tuner information and the tuned frequency. */
typedef struct McTransportFrontendState {
  int32_t deliveryType;
  int32_t quality;
  int32_t strength;
  int32_t ber;
  int32_t level;
  int32_t snr;
  uint32_t frequency;
} McTransportFrontendState;

/* Opens the tuner of interface `niId` (as McTransportSys_enumNI gives it). Null on failure
 * or when it is open already. */
McTransportTuner McTransportTuner_open(int niId, const McTransportTunerParams *params);
int McTransportTuner_close(McTransportTuner tuner);
/* 1 when the request was accepted (lock progress follows as tuner events), 0 otherwise. A
 * request equal to what a locked tuner is on is not sent again: it reports lock success. */
int McTransportTuner_tune(McTransportTuner tuner, const McTransportTuneBlock *block);
/* 0 with the state filled, -1 when the front end could not be asked. */
int McTransportTuner_fstate(McTransportTuner tuner, McTransportFrontendState *out);

/* ---- Shared-memory rings ------------------------------------------------------------ */

/* The ring at the start of the shared memory. Entries follow one another from `readOffset`
 * to `writeOffset`: a 16-byte McTransportRingEntry, then the section, then padding to a
 * multiple of 4. An entry never wraps: when it does not fit before the end, a header with
 * slot 0xFFFF (when 16 bytes remain) or nothing (fewer) sends the reader back to offset 0.
 * The reader moves readOffset; the service moves writeOffset. */
typedef struct McTransportRing {
  uint32_t size;          /* bytes of data */
  uint32_t readOffset;
  uint32_t writeOffset;
  uint32_t notified;      /* set by the service when it posted; the reader clears it */
  uint32_t dropped;       /* sections that found no room */
  uint32_t reserved[3];
  uint8_t data[];
} McTransportRing;

typedef struct McTransportRingEntry {
  uint16_t slot;          /* filter slot index; 0xFFFF = no entry (wrap marker) */
  uint16_t reserved;
  int32_t version;        /* the version the filter was started with */
  uint32_t length;        /* section bytes following the header */
  uint32_t reserved2;
} McTransportRingEntry;

/* Creates the named shared memory with a ring of `size` data bytes; sections arriving in it
 * are announced by MC_TSPT_MSG_SECTION_READY posted to (loopId, handlerId). Returns the
 * shared-memory id >= 0 and the ring through *ring; -1 on failure. */
int McTransportSharemem_open(const char *name, int loopId, int handlerId, int size, McTransportRing **ring);
/* Closes it; its filters deliver to their callbacks only. 0, or -1 for an unknown id. */
int McTransportSharemem_close(int id);
/* The reader's side: takes the next entry. Copies at most `room` bytes of the section into
 * buffer and fills *entry. Returns the entry's length (0 for the end-of-table entry of a
 * whole-table filter), MC_TRANSPORT_RING_EMPTY (-2) when the ring holds no entry, -1 for a
 * damaged ring (the ring is emptied). */
#define MC_TRANSPORT_RING_EMPTY (-2)
int McTransportRing_read(McTransportRing *ring, McTransportRingEntry *entry, void *buffer, int room);

/* ---- Section filters ---------------------------------------------------------------- */

typedef struct McTransportFilterRecord *McTransportFilter;
/* (key, section, length, version) on the service thread. */
typedef void (*McTransportSectionCallback)(uintptr_t key, const uint8_t *data, int length, int version);

typedef struct McTransportFilterParams {
  uint16_t pid;
  uint8_t depth;          /* bytes of match/mask/exclusion used, at most 16 */
  uint8_t type;           /* 1 to 14 */
  uint8_t match[16];
  uint8_t mask[16];
  uint8_t exclusion[16];
  uint32_t flags;         /* bits 0x1 to 0x200 */
  uint32_t bufferSize;    /* 0 = 0x8000, else a power of two from 4096 to 2097152 */
} McTransportFilterParams;

/* A filter on the open demultiplexer `demuxIndex` whose sections go into the ring of shared
 * memory `shmId` (-1: callback only). *slot receives its slot index. Null on failure. It
 * belongs to the index: it lasts until destroyed or until the index's last close. */
McTransportFilter McTransportFilter_create(int shmId, int demuxIndex, uint32_t frequency, int loopId,
                                           int handlerId, int *slot);
/* The same on the index of `demux`, owned by that user: its close destroys it. */
McTransportFilter McTransportDemux_createFilter(McTransportDemux demux, int shmId, uint32_t frequency,
                                                int loopId, int handlerId, int *slot);

/* Filter type 11 started with this flag delivers whole sub-tables: each (table id, table
 * id extension, and original network id for 0x42/0x46, transport stream and original
 * network ids for 0x4E-0x6F) once all its sections of one version are in, back to back
 * in section-number order; then, when the first section comes round again and every
 * sub-table seen went out, one end-of-table delivery (null data and length 0 to the
 * callback, an entry of length 0 in the ring), then nothing until started again. Only
 * sections with current_next_indicator 1 are collected. */
#define MC_TRANSPORT_FILTER_TABLE_TYPE 11
#define MC_TRANSPORT_FLAG_WHOLE_TABLE 0x2

/* Answers of McTransportFilter_start. */
#define MC_TRANSPORT_START_OK 1
#define MC_TRANSPORT_START_FAILED 0     /* bad parameters, or the porting side failed */
#define MC_TRANSPORT_START_NO_FILTER (-1) /* the demultiplexer holds all its 64 filters: retry later */

/* (Re)starts it with new parameters and version: MC_TRANSPORT_START_OK when it runs,
 * MC_TRANSPORT_START_FAILED or MC_TRANSPORT_START_NO_FILTER. Sections of an earlier start
 * still queued are dropped. */
int McTransportFilter_start(McTransportFilter filter, uintptr_t key, McTransportSectionCallback callback,
                            const McTransportFilterParams *params, int version);
/* Sections and sub-tables of this filter lost since it was created (service queue or ring
 * full). Each burst of losses is logged once. -1 for an unknown filter. */
long long McTransportFilter_dropped(McTransportFilter filter);
/* Stops it when `version` is the running one (or negative: any). 0, or -1 for a stale
 * version or an unknown filter. */
int McTransportFilter_stop(McTransportFilter filter, int version);
int McTransportFilter_destroy(McTransportFilter filter);

/* ---- Demux callback of the porting layer ------------------------------------------ */

/* Registered with tavrix_porting_demux_register when the first demux opens: copies section
 * data (event 1) for the service thread; other events are logged and ignored. */
int dtx_transport_demux_proc(int demux, int event, void *ids, void *data, uintptr_t user);

#ifdef __cplusplus
}
#endif

#endif
