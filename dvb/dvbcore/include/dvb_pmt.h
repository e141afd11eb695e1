/* The PMT manager: one handle per program of a transport stream, holding what its Program Map
 * Table (table_id 0x02) says: the PCR PID, the program's CA pairs and one record per elementary
 * stream with its class and coding, component tag, language and CA pairs.
 *
 * The section parsers are pure functions of the handle, the section bytes and a parse setup
 * (operator code, DVB setting 4, the coding lists and the configured stream-type map): they
 * read nothing beyond min(3 + section_length, bytes delivered), a loop ends where its bytes end
 * and a malformed section leaves the handle as it was. The fuzz target calls them directly.
 * Everything runs on the "dvb-si" loop; the handle has no lock. */
#ifndef DVB_PMT_H
#define DVB_PMT_H

#include <stdint.h>

#include "dvb_saved_service.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbSiManager DvbSiManager;

#define PMT_STREAM_VIDEO 0xF1
#define PMT_STREAM_AUDIO 0xF2
#define DVB_PMT_MAX_NUM_CA 8
/* The most entries a list property writes into a caller's buffer (see DvbPmtManager_getProperty). */
#define DVB_PMT_MAX_LIST_ENTRIES 32

/* Codings (`cording_type`) as the AV manager takes them. */
enum {
  DVB_CODING_MPEG1 = 1,
  DVB_CODING_MPEG2 = 2,
  DVB_CODING_H264 = 3,
  DVB_CODING_AVS_OR_AAC = 4, /* AVS video, AAC audio */
  DVB_CODING_MPEG4_OR_AC3 = 6, /* MPEG-4 part 2 video, AC-3 audio */
  DVB_CODING_EAC3 = 7,
  DVB_CODING_MVC = 20,
  DVB_CODING_DRA = 25
};

/* Stream flag bits. */
enum {
  DVB_PMT_STREAM_DSI = 1u << 0,
  DVB_PMT_STREAM_CAROUSEL_OPEN = 1u << 1,
  DVB_PMT_STREAM_CAROUSEL_ONID = 1u << 2,
  DVB_PMT_STREAM_AIT_ONID = 1u << 3,
  DVB_PMT_STREAM_STALE = 1u << 4
};

/* Handle flag bits. */
enum {
  DVB_PMT_READY = 1u << 0,
  DVB_PMT_CAROUSEL = 1u << 1,
  DVB_PMT_STALE = 1u << 2,
  DVB_PMT_REMOVE_STALE = 1u << 3,
  DVB_PMT_AUDIO_MODE_SET = 1u << 4
};

typedef struct DvbPmtStream {
  uint16_t pid;
  uint8_t aitOwned;
  uint8_t stream_type; /* PMT_STREAM_VIDEO, PMT_STREAM_AUDIO or the (possibly rewritten) type */
  void *ait;
  uint8_t cording_type;
  uint8_t component_tag;
  uint16_t association_tag;
  char language[4];
  int32_t numEcmPIDs;
  uint16_t ecmPIDs[DVB_PMT_MAX_NUM_CA];
  uint16_t caSystemIds[DVB_PMT_MAX_NUM_CA];
  void *carousel;
  uint32_t carouselId;
  uint32_t transactionId;
  uint16_t broadcast_id;
  uint8_t carousel_type_id;
  uint32_t flags;
  uint8_t original_streamType;
} DvbPmtStream;

typedef struct DvbPmtManager {
  DvbSiManager *siManager;
  void *pat;
  void *sdt;
  uint16_t transport_stream_id;
  uint16_t program_number;
  uint16_t pmt_pid;
  uint16_t pcr_pid;
  uint8_t version_number;
  uint8_t audio_mode;
  int32_t numEcmPIDs;
  uint16_t ecmPIDs[DVB_PMT_MAX_NUM_CA];
  uint16_t caSystemIds[DVB_PMT_MAX_NUM_CA];
  int32_t numEcmPIDsTemp;
  uint16_t ecmPIDsTemp[DVB_PMT_MAX_NUM_CA];
  uint16_t caSystemIdsTemp[DVB_PMT_MAX_NUM_CA];
  int32_t numStreams;
  int32_t streamCapacity;
  DvbPmtStream **streams;
  int32_t numStreamsTemp;
  int32_t streamTempCapacity;
  DvbPmtStream **streamsTemp;
  int32_t expiry_count;
  int32_t add_failures;
  int32_t filter_index;
  int32_t filter_status;
  int64_t filter_time;
  int64_t filter_timeout;
  uint32_t crc32;
  uint32_t flags;
} DvbPmtManager;

/* What the parsers need of the configuration, read once per section by the manager. The coding
 * lists are configuration items 258 (audio) and 259 (video): a count byte, then up to 32 codes;
 * a count of 0 lets every coding through. `mapStreamType` (may be null) answers the configured
 * stream-type map: 1 mapped (coding and video flag written), 0 not. */
typedef struct DvbPmtParseSetup {
  int32_t operatorCode;
  int32_t privateAudioStream; /* DVB setting 4: the coding that makes a private stream audio */
  uint8_t audioCodings[33];
  uint8_t videoCodings[33];
  int (*mapStreamType)(void *context, uint8_t streamType, uint8_t *coding, int32_t *video);
  void *mapContext;
  /* Filter path only (may be null): 0 when the tuned TS does not carry the program, which is
   * then taken as received without parsing its loops (operator 58's automatic search). */
  int (*acceptProgram)(void *context, uint16_t programNumber);
  void *acceptContext;
} DvbPmtParseSetup;

/* The two classification tables: the filter path's and the supplied sections'. */
enum { DVB_PMT_PATH_FILTER = 1, DVB_PMT_PATH_SUPPLIED = 2, DVB_PMT_PATH_UPDATE = 4 };

/* Classifies a received stream_type: writes the class (PMT_STREAM_VIDEO, PMT_STREAM_AUDIO, or the
 * type unchanged) and the coding (untouched when unchanged) and returns the log label. */
const char *DvbPmt_classify(const DvbPmtParseSetup *setup, int path, uint8_t streamType, uint8_t *cls,
                            uint8_t *coding);

/* Section parsers. `DvbPmtManager_parseWith` is the filter path's parser (the filter callback
 * reads the setup and calls it): the length, 0 for an unchanged section (same CRC and version)
 * or a section the handle does not take, -1 for a rejected one. `DvbPmtManager_parseSuppliedWith`
 * parses a section handed in by the broadcast application manager: the length or -1.
 * `reserved` tells it the service is reserved (its stream records are kept and updated). */
int DvbPmtManager_parseWith(DvbPmtManager *me, const DvbPmtParseSetup *setup, const uint8_t *section, int length);
int DvbPmtManager_parseSuppliedWith(DvbPmtManager *me, const DvbPmtParseSetup *setup, int reserved,
                                    const uint8_t *section, int length);
/* Program info descriptors: CA pairs (at most 8) and, for operator code 56, the audio mode. */
int DvbPmtManager_parseDescA(DvbPmtManager *me, const DvbPmtParseSetup *setup, const uint8_t *loop, int length);
/* ES_info descriptors of one stream: the bytes between the end of the last descriptor and the
 * end of the loop (negative when the last descriptor claims more than the loop holds). */
int DvbPmtManager_parseDescB(DvbPmtStream *stream, const DvbPmtParseSetup *setup, const uint8_t *loop, int length,
                             DvbPmtManager *me);

/* Gives an application signalling stream its AIT handle (when it has none and the AIT
 * manager makes one): the handle or null. */
void *DvbPmtManager_attachAit(DvbPmtManager *me, DvbPmtStream *stream);

/* Stream lists: the record with that PID (its stale bit cleared), else a zeroed one appended
 * (the list grows by 4); null only when the list cannot grow. */
DvbPmtStream *DvbPmtManager_obtainStream(DvbPmtManager *me, uint16_t pid);
DvbPmtStream *DvbPmtManager_obtainStream1(DvbPmtManager *me, uint16_t pid);
DvbPmtStream *DvbPmtManager_findStream(DvbPmtManager *me, uint16_t pid);
int DvbPmtManager_removeStaleStreams(DvbPmtManager *me);
/* Drops the content: AIT handles, carousels when `closeCarousels`, stream records unless
 * `keepRecords` (then they stay, marked stale, and the PMT is received again). */
int DvbPmtManager_clear(DvbPmtManager *me, int closeCarousels, int keepRecords);

/* A handle outside a search is ready at once and idle; during one it waits to add its filter. */
DvbPmtManager *DvbPmtManager_new(DvbSiManager *si, void *pat, void *sdt, uint16_t tsId, uint16_t programNumber,
                                 uint16_t pmtPid);
int DvbPmtManager_delete(DvbPmtManager *me);
/* Messages: 0 tick (one step of the filter state machine), 1 time change (p1 2: lower the
 * 64-bit deadline p2 points to; p1 3: shift the times back by p2 ms), 1011 TS changing (drop
 * the filter, add it again 300 ms later), 1032 set the filter status to p1. 0 always. */
int DvbPmtManager_proc(DvbPmtManager *me, int message, uintptr_t p1, uintptr_t p2);
/* 0 not yet, 1 ready, 2 given up. */
int DvbPmtManager_isReady(DvbPmtManager *me);
/* The filter callback (owner is the handle) and the supplied-section entry: they read the
 * setup from the handle's SI manager. */
int DvbPmtManager_parse(void *owner, const uint8_t *section, int length);
int DvbPmtManager_parseSupplied(DvbPmtManager *me, const uint8_t *section, int length);
/* Carousels and AIT streams. procCarousel runs on every idle tick of the handle: nothing
 * unless ready; it opens the carousels the PMT (or the service) announces through the DSM-CC
 * manager, completes their original_network_id and those of the AIT handles, and ticks the
 * owned AIT handles. 0. */
int procCarousel(DvbPmtManager *me, void *sdt);
/* The first DSM-CC stream becomes a data carousel (DSI flag, broadcast id 6), the handle
 * announces a carousel, then procCarousel. 0. */
int DvbPmtManager_markDataCarousel(DvbPmtManager *me);
/* 1 when a carousel is announced. */
int DvbPmtManager_hasCarousel(DvbPmtManager *me);
/* The DSM-CC stream whose carousel is open and carries the DSI, else the first DSM-CC stream
 * with a component tag other than 0xFF, with its tag written to `tag` (set to 0 first); null
 * when none. */
DvbPmtStream *DvbPmtManager_getCarouselComponentTag(DvbPmtManager *me, uint8_t *tag);
/* The AIT handle of the first application signalling stream owning one; null when not ready. */
void *DvbPmtManager_getAitHandle(DvbPmtManager *me);
/* Hand the id to every carousel and owned AIT handle: 0, or -1 when not ready (setTsId
 * stores the id as the handle's transport_stream_id in any case). */
int DvbPmtManager_setOriginalNetworkId(DvbPmtManager *me, uint16_t id);
int DvbPmtManager_setTsId(DvbPmtManager *me, uint16_t id);

/* Applies a new version of the playing service's PMT (the service set as current, SI property
 * 564) to its PMT handle: only the video or audio streams that changed are exchanged (carousels
 * and AIT handles of the others stay), the decoders restart through the "avmgr" table when they
 * changed, the DSM-CC manager hears 1001 and the services are saved when the CA pairs, the
 * video or the audio changed. The length on success; -1 when the section is rejected (another
 * program, no playing service, ...) or the AIT step cannot grow the stream list; 1 when the
 * stream exchange cannot grow it. Runs on the "dvb-si" loop under the dvbcore lock. */
int DvbPmtManager_updatePmtParam(const uint8_t *section, int length);
/* Slot 41 of the "dvbcore" table: the same from any thread; off the shell loop the call is
 * sent to the loop and runs there under the dvbcore lock (0 when the loop is not running). */
int DvbPmtManager_updatePmtParamSlot(const uint8_t *section, int length);

/* The parse setup of an SI manager's configuration (a null manager gives operator code 0, no
 * lists, no map). */
void DvbPmtManager_readSetup(DvbSiManager *si, DvbPmtParseSetup *setup);

/* Properties. The getter answers 0, or -1 for a null buffer, for any id but 12, 21 and 22
 * while the handle is not ready (buffer untouched) and for the carousel lists 15 to 19 without
 * a carousel announcement (count 0 written); unknown ids give 0 and write nothing.
 * Ids and layouts:
 *   1 int32 ready; 2 u16 PCR PID; 3/4 u16 list of audio/video PIDs; 5/6 byte list of their
 *   component tags; 7/8 audio/video ECM PIDs and 9/10 their CA system ids, no count, each
 *   stream's entries in turn while fewer than 8 are written (room for 15); 11 u16 PID of the
 *   first stream owning an AIT handle (untouched when none); 12 u16 PMT PID; 13/14 in u16
 *   capacity, out u16 list of the program's ECM PIDs / CA system ids; 15 u16 list of carousel
 *   PIDs, 16 their component tags, 17 broadcast ids, 18 DSI flags (u16 lists), 19 int32 count
 *   and u32 carousel ids; 20 u16 transport_stream_id; 21 u16 program_number; 22 int32 stale;
 *   24 in u16 component tag, out u16 PID; 25 in u16 PID, out u16 coding; 27 int32 stream count;
 *   28 in int32 index, out the stream record (pointer-sized, 0 out of range); 29/30 in u16 PID
 *   of an audio stream, out u16 count and 8 u16 ECM PIDs / CA system ids, 31/32 the same for a
 *   video stream; 33 in u16 tag, out u16 PID of the DSM-CC stream with that association or
 *   component tag (0xFFFF when none, and for tags 0 and 0xFFFF); 34 one 4-byte language slot
 *   per audio stream (a slot without a language left alone); 35 byte audio mode; 37 u16 list of
 *   unclassified private PES PIDs, 38 their component tags (u16 list); 39/40 byte list of
 *   video/audio codings; 41 byte version; 42 u32 CRC; 52/53 byte list of audio/video original
 *   stream types.
 * Every list (3 to 6, 15 to 19, 34, 37 to 40, 52, 53) holds at most DVB_PMT_MAX_LIST_ENTRIES
 * entries: a PMT with more streams of the kind has its count cut (and the cut logged), so a
 * caller's buffer needs room for a count and 32 entries. */
int DvbPmtManager_getProperty(DvbPmtManager *me, int id, void *out);
/* Setter: always 0. Ids 1, 12 and 22 take the value itself, the others a pointer (null: no
 * effect): 2 u16 PCR PID; 3/4/15 u16 list of PIDs, each new non-zero PID getting an audio /
 * video / DSM-CC stream (existing PIDs unchanged); 13/14 u16 list of the program's ECM PIDs /
 * CA system ids (at most 8); 16/17/18 u16 index n and u16 value for the n-th stream of type
 * 0x0B or 5 (component tag, broadcast id, DSI flag); 19 int32 index and u32 carousel id. */
int DvbPmtManager_setProperty(DvbPmtManager *me, int id, uintptr_t value);
/* Id 1: u16 list (at most DVB_PMT_MAX_LIST_ENTRIES) of the application signalling streams'
 * PIDs. Other ids are logged as unknown. 0. */
int DvbPmtManager_getLocalProp(DvbPmtManager *me, int id, void *out);
/* 1 when the program or any stream has CA pairs. */
int DvbPmtManager_isScrambled(DvbPmtManager *me);
/* The loader stream: -1 when not ready or without streams; with one stream its PID, else the
 * first stream with the tag, else the first stream. 1 otherwise. */
int DvbPmtManager_getStreamPidByTag(DvbPmtManager *me, uint8_t tag, uint16_t *pid);
/* PID of the first stream of that stream_type; 0x1FFF when none, 0 for no handle. */
uint16_t DvbPmtManager_getStreamPidByType(DvbPmtManager *me, uint8_t type);
/* One stream record: 1 PID, 2 stream_type, 3 component tag, 5 CA pair count, 8 original
 * stream_type (int32 each); 6 and 7 the addresses of its ECM PID and CA system id arrays
 * (pointer-sized). -1 for a null stream or out, else 0. */
int DvbPmtStream_getProperty(const DvbPmtStream *stream, int id, void *out);
/* Fills the handle from a saved service (streams, CA pairs, carousels opened through the
 * DSM-CC manager, the AIT stream with its applications). Counts above the record's capacities
 * are cut. 0. */
int DvbPmtManager_setInfo(DvbPmtManager *me, const DvbSavedService *record);
/* The location of a saved application: from the entry URL after its six-character scheme,
 * the text from the first '/' on, copied into buffer; "/index.htm" when there is none (also
 * for a URL of six characters or fewer). The URL is read up to 64 bytes. */
const char *DvbPmt_appLocation(const char *url, char *buffer, int size);
/* A saved required version "a.b.c" (numbers separated by single characters, each taken to 8
 * bits) as a << 16 | b << 8 | c; 0 for an empty text. At most `size` bytes are read. */
uint32_t DvbPmt_requiredVersion(const char *text, int size);

#ifdef __cplusplus
}
#endif

#endif
