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

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbSiManager DvbSiManager;

#define PMT_STREAM_VIDEO 0xF1
#define PMT_STREAM_AUDIO 0xF2
#define DVB_PMT_MAX_NUM_CA 8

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
} DvbPmtParseSetup;

/* The two classification tables: the filter path's and the supplied sections'. */
enum { DVB_PMT_PATH_FILTER = 1, DVB_PMT_PATH_SUPPLIED = 2 };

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
/* The parse setup of an SI manager's configuration (a null manager gives operator code 0, no
 * lists, no map). */
void DvbPmtManager_readSetup(DvbSiManager *si, DvbPmtParseSetup *setup);

#ifdef __cplusplus
}
#endif

#endif
