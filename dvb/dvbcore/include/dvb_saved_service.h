/* The in-memory form of one saved service: what a search kept of a service's SDT, PMT, CAT and
 * broadcast applications, one field per field of the "dvb_service" record, in file order. The
 * reader of the record file fills it; the PAT, PMT, CAT and SDT managers restore from it at
 * start-up. The record file's own byte layout (little-endian, field by field) belongs to its
 * reader and writer, never to this struct.
 *
 * Capacities are the record's: 8 CA pairs, 32 streams per list, 8 applications, 8 carousels,
 * 2 multilingual names, 16 NVOD references, 20 extra ids, 4 typed streams. Restoring code
 * reads every count through the capacity (a damaged record's larger count is cut, never read
 * or written past its array). */
#ifndef DVB_SAVED_SERVICE_H
#define DVB_SAVED_SERVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  DVB_SAVED_CA = 8,
  DVB_SAVED_STREAMS = 32,
  DVB_SAVED_APPS = 8,
  DVB_SAVED_CAROUSELS = 8,
  DVB_SAVED_NAMES = 2,
  DVB_SAVED_NVOD = 16,
  DVB_SAVED_EXTRA_IDS = 20,
  DVB_SAVED_TYPED_STREAMS = 4,
  DVB_SAVED_TEXT = 32
};

/* One broadcast application of the service. The ids of its service are filled by the reader. */
typedef struct DvbSavedApp {
  char name[DVB_SAVED_TEXT];
  char entryUrl[64];           /* "dvb://..." */
  char requiredVersion[DVB_SAVED_TEXT]; /* "a.b.c", or empty */
  uint32_t organisationId;
  uint16_t applicationId;
  uint16_t applicationType;
  uint8_t componentTag;
  uint16_t protocolId;
  uint16_t originalNetworkId, transportStreamId, serviceId;
} DvbSavedApp;

typedef struct DvbSavedCarousel {
  uint32_t carouselId;
  uint16_t pid;
  uint16_t broadcastId; /* 7 when it was 0 */
  uint8_t componentTag;
  uint8_t flags;        /* bit 0: carries the DSI or is a data carousel */
} DvbSavedCarousel;

typedef struct DvbSavedPrivateStream {
  uint16_t pid;
  uint8_t componentTag;
} DvbSavedPrivateStream;

typedef struct DvbSavedName {
  char language[4];
  char name[DVB_SAVED_TEXT];
} DvbSavedName;

typedef struct DvbSavedService {
  uint32_t frequency;
  uint16_t originalNetworkId, transportStreamId, serviceId;
  uint16_t serviceType;
  uint16_t originalType;
  uint16_t channelNumber;
  uint16_t pcrPid;
  uint16_t pmtPid;
  uint16_t aitPid; /* PID of the application signalling stream, 0 for none */
  /* The program's CA pairs (PMT) and the TS's EMM pairs (CAT). */
  uint16_t ecmCount;
  uint16_t ecmPids[DVB_SAVED_CA];
  uint16_t ecmCaSystemIds[DVB_SAVED_CA];
  uint16_t emmCount;
  uint16_t emmPids[DVB_SAVED_CA];
  uint16_t emmCaSystemIds[DVB_SAVED_CA];
  /* Per-stream CA pairs: row i belongs to the i-th audio (video) stream, 8 entries a row
   * (512 bytes a block); a row ends at its first pair with a 0 in either part. */
  uint16_t audioEcmPids[DVB_SAVED_STREAMS][DVB_SAVED_CA];
  uint16_t audioCaSystemIds[DVB_SAVED_STREAMS][DVB_SAVED_CA];
  uint16_t videoEcmPids[DVB_SAVED_STREAMS][DVB_SAVED_CA];
  uint16_t videoCaSystemIds[DVB_SAVED_STREAMS][DVB_SAVED_CA];
  char name[DVB_SAVED_TEXT];
  char provider[DVB_SAVED_TEXT];
  uint8_t nameCount;
  DvbSavedName names[DVB_SAVED_NAMES];
  uint16_t operatorValue;
  uint16_t appCount;
  DvbSavedApp apps[DVB_SAVED_APPS];
  uint16_t carouselCount;
  DvbSavedCarousel carousels[DVB_SAVED_CAROUSELS];
  uint16_t privateCount;
  DvbSavedPrivateStream privateStreams[DVB_SAVED_STREAMS];
  uint16_t videoCount;
  uint16_t videoPids[DVB_SAVED_STREAMS];
  uint16_t audioCount;
  uint16_t audioPids[DVB_SAVED_STREAMS];
  char audioLanguages[DVB_SAVED_STREAMS][4];
  uint8_t videoComponentTags[DVB_SAVED_STREAMS];
  uint8_t audioComponentTags[DVB_SAVED_STREAMS];
  uint8_t videoCodings[DVB_SAVED_STREAMS];
  uint8_t audioCodings[DVB_SAVED_STREAMS];
  uint8_t videoOriginalTypes[DVB_SAVED_STREAMS];
  uint8_t audioOriginalTypes[DVB_SAVED_STREAMS];
  uint16_t nvodCount;
  uint8_t nvodRefs[DVB_SAVED_NVOD][6]; /* transport_stream_id, original_network_id, service_id */
  uint8_t componentTag;
  uint8_t soundChannel;
  uint32_t audioLevel;
  uint8_t volume;
  uint32_t contentType;
  uint16_t flags;     /* bit 0 has A/V, 1 scrambled, 2 hidden, 3 EIT p/f, 4 EIT schedule,
                         5-7 running status, 8 HD, 9 timeshift, 10 subscribed only,
                         11 force hidden, 12 operator flag */
  uint8_t moreFlags;
  uint16_t extraValue;
  uint16_t extraCount;
  uint16_t extraIds[DVB_SAVED_EXTRA_IDS];
  uint8_t typedStreamCount;
  uint8_t typedStreamTypes[DVB_SAVED_TYPED_STREAMS];
  uint16_t typedStreamPids[DVB_SAVED_TYPED_STREAMS];
  uint32_t itvChannelCode;
  uint32_t notTrueService;
  uint16_t miniEpgModeId;
  uint16_t typeId;
  uint16_t adsGroupNumber;
  uint8_t optionFlag, frameRate3d, codingType3d, mode3d;
  uint8_t added; /* not in the file: the restore has handed the record to its TS */
} DvbSavedService;

#ifdef __cplusplus
}
#endif

#endif
