/* Transport-stream and PES helpers of the media library: PAT and PMT readers that fill
 * stream-information records, the transport-stream file check, packet helpers (last payload
 * start of a PID, PCR, one-PID filter), PES headers and PTS values, and the MPEG audio and
 * AC-3 frame sniffers.
 *
 * The stream parsers keep which PMTs the PAT listed and which are done in a PMT-PID list.
 * The transport-stream players share one list for the process (the functions without a list
 * argument use it; one stream parse at a time); the HLS modules keep a list of their own and
 * pass it to the _ctx forms, so the two never clear each other's progress. */
#ifndef BMEDIA_TS_H
#define BMEDIA_TS_H

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BMEDIA_TS_PACKET_SIZE 188
#define BMEDIA_TS_MAX_PMT_PIDS 16
#define BMEDIA_TS_MAX_PROGRAMS 8
#define BMEDIA_TS_CHECK_SIZE 0x33000 /* bytes the file check reads first */
/* A PMT gathered over several packets holds at most this many section bytes. */
#define BMEDIA_TS_MAX_PMT_SECTION 1024

typedef struct BMediaPmtPidEntry {
  int16_t done; /* 1 once this PMT was parsed into the output */
  uint16_t pid;
} BMediaPmtPidEntry;

typedef struct BMediaPmtPidList {
  BMediaPmtPidEntry entries[BMEDIA_TS_MAX_PMT_PIDS];
  int32_t count; /* programs the PAT entered; 0 = no PAT read yet */
} BMediaPmtPidList;

typedef struct BMediaTsStreamInfo {
  LocalAvInfo programs[BMEDIA_TS_MAX_PROGRAMS];
  int32_t program_count;      /* grows by one per parsed PMT; kept by the caller */
  uint32_t first_sync_offset; /* offset of the first packet the file check found */
} BMediaTsStreamInfo;

typedef struct BMediaPesHeaderParams {
  uint8_t stream_id;
  int32_t dts_present; /* not written: a DTS field would need its own five bytes */
  int32_t pts_present;
  uint32_t pts; /* 45 kHz units */
} BMediaPesHeaderParams;

/* Table readers over one 188-byte packet. The PAT reader enters each program but 0 (at most
 * 16) and answers how many; the PMT readers fill the (zero-filled) record. -1 for a packet
 * without payload or with another table, and for a PMT whose first audio PID equals its
 * video PID. A section is read to the packet's end at most. */
int BMedia_ts_parse_pat(const uint8_t *packet, BMediaPmtPidList *list);
int BMedia_ts_parse_pmt(const uint8_t *packet, LocalAvInfo *info);
int BMedia_m2ts_parse_pat(const uint8_t *packet, BMediaPmtPidList *list);
int BMedia_m2ts_parse_pmt(const uint8_t *packet, LocalAvInfo *info);

/* Reads the PAT, then each PMT it lists (a PMT spread over several packets is gathered from
 * the following packets of its PID), into info's programs. 0 when every listed program (or
 * eight) is done; -1 when the buffer ends first (call again with the next buffer: the list
 * and info carry the progress) or the PAT is bad. step: 188, or 204 for 204-byte packets. */
int BMedia_ts_stream_parse(BMediaTsStreamInfo *info, const uint8_t *buffer, uint32_t length, uint32_t step);
int BMedia_ts_stream_parse_ctx(BMediaPmtPidList *list, BMediaTsStreamInfo *info, const uint8_t *buffer,
                               uint32_t length, uint32_t step);
void BMedia_ts_stream_reset(void);
void BMedia_ts_stream_reset_ctx(BMediaPmtPidList *list);
/* 192-byte units (a 4-byte time prefix before each packet): 0 once the first PMT is read. */
int BMedia_m2ts_stream_parse(LocalAvInfo *info, const uint8_t *buffer, uint32_t length);

/* The first offset where three packets follow one another (188 tried first, then 204), or
 * -1; *packet_size gets the size. Only offsets whose three sync bytes lie in the buffer. */
int BMedia_ts_find_sync(const uint8_t *buffer, uint32_t length, uint32_t *packet_size);

/* Whether the file of slot `file` is a transport stream: 0 with *packet_size and info
 * (programs and first_sync_offset) filled, else -1. buffer holds BMEDIA_TS_CHECK_SIZE bytes.
 * A file shorter than that passes when it is whole (its length is known, or the slot says
 * the download is complete) and three packets follow one another in it. The check reads
 * its chunks from the file's start; the probe reads them from the first packet on. */
int BMedia_ts_file_check(int file, uint8_t *buffer, uint32_t ignored, BMediaTsStreamInfo *info,
                         uint32_t *packet_size);
int BMedia_ts_probe(int file, uint8_t *buffer, uint32_t ignored, BMediaTsStreamInfo *info, uint32_t *packet_size);

/* Where a transport-stream check reads: a file slot, or a download whose bytes arrive over
 * time. fill gathers up to `want` bytes from the position (its own rule for short reads and
 * waits); read is one read (bytes, 0 at the end, -1 on error); whole answers 1 when the `got`
 * bytes filled are all the source holds. first_read is the bytes the sync search reads (and
 * the least the buffer holds); list is the PMT-PID list of the parse; tag leads the logs. */
typedef struct BMediaTsSource {
  void *handle;
  int (*seek)(void *handle, uint64_t position);
  uint32_t (*fill)(void *handle, uint8_t *buffer, uint32_t want);
  int (*read)(void *handle, uint8_t *buffer, uint32_t length);
  int (*whole)(void *handle, uint32_t got);
  uint32_t first_read;
  BMediaPmtPidList *list;
  const char *tag;
} BMediaTsSource;

/* The file check over any source: first_read bytes from the start (fewer only when they are
 * the whole source), three packets in a row in them, then blocks of 320 packets from the
 * start (or, with from_sync, from the first packet) into the stream parse until it is done
 * or 25,600 packets were read. 0 with *packet_size and info filled, else -1. */
int BMedia_ts_source_check(const BMediaTsSource *source, uint8_t *buffer, BMediaTsStreamInfo *info,
                           uint32_t *packet_size, int from_sync);

/* 0 when the PID occurs in the packets at steps of packet_size (0: 188); *offset is the
 * offset of its last packet that starts a payload unit, or -1. -1 when the PID is absent. */
int BMedia_ts_find_pusi_packet(uint16_t pid, const uint8_t *buffer, uint32_t length, int32_t *offset,
                               uint32_t packet_size);
/* The PCR base (90 kHz, low 32 bits) of a packet's adaptation field through pcr; left alone
 * when the packet carries none (or it reads 0xFFFFFFFF) or pcr is null. */
void BMedia_pes_parse_header(const uint8_t *packet, uint32_t *pcr);
void BMedia_ts_read_pcr(const uint8_t *packet, uint32_t *pcr);
/* Moves the 188-byte packets of pid, in order, to the buffer's front: the bytes kept. */
uint32_t BMedia_ts_filter_pid(uint8_t *buffer, uint32_t size, uint16_t pid);

/* PTS values of a PES header's 5-byte field: 45 kHz (the 33-bit value halved), and the low
 * 32 bits of the 90 kHz value. */
uint32_t BMedia_pes_read_pts(const uint8_t *bytes);
uint32_t BMedia_pes_read_pts90(const uint8_t *bytes);
uint32_t BMedia_ms_to_pts45(int32_t ms);
/* Writes a PES header (14 bytes with a PTS, 9 without) and answers its length. A packet
 * length above 65535 is written as 0 (unbounded). kind 0 is audio (0xC0), others video. */
int BMedia_pes_header_init(uint8_t *out, uint32_t payload_length, const BMediaPesHeaderParams *params);
int BMedia_pes_make_header(uint8_t *out, uint32_t payload_length, int32_t time_ms, int kind);

/* Audio codec codes from a frame header: MPEG audio (4 bytes) and AC-3 (6 bytes). 0 or -1. */
int BMedia_mpa_get_layer(const uint8_t *header, int ignored, int *codec);
int BMedia_ac3_get_codec(const uint8_t *frame, int ignored, int *codec);

#ifdef __cplusplus
}
#endif

#endif
