/* The transport-stream PSI parser of the VOD player: finds the PAT and then the PMT it names in
 * a buffer of 188-byte packets (with any bytes before the first packet, such as an RTP header)
 * and fills a stream_info record with the video, audio, subtitle and clock PIDs, the codec
 * codes and the audio tracks' and subtitles' languages.
 *
 * Each call works on its own buffer and keeps nothing between calls but what the record holds
 * (the PMT PID once a PAT was seen). A section is assembled across the packets of its PID
 * within one buffer, up to 1,024 bytes, and every read is checked against the section's and the
 * buffer's length. No thread of its own; the calls may come from any thread, one record per
 * thread at a time. */
#ifndef TS_PSI_H
#define TS_PSI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TS_PACKET_SIZE = 188,
  TS_MAX_TRACKS = 8,
  TS_NAME_SIZE = 32,
  TS_CODEC_NAME_SIZE = 11,
  TS_MAX_SECTION_SIZE = 1024,
  TS_SUBTITLE_KIND_DVB = 264,
};

typedef struct ts_audio_track {
  int32_t in_use;
  int32_t pid;
  int32_t codec; /* audio codec code */
  char language[TS_NAME_SIZE];
  char codec_name[TS_CODEC_NAME_SIZE]; /* from ts_audio_type_name */
} ts_audio_track;

typedef struct ts_subtitle_track {
  int32_t kind; /* TS_SUBTITLE_KIND_DVB */
  int32_t pid;
  char language[TS_NAME_SIZE];
  char description[TS_NAME_SIZE]; /* "dvb" */
} ts_subtitle_track;

/* The PSI of one stream, copied whole by its users. */
typedef struct stream_info {
  int32_t audio_pid;  /* the selected (first) audio track */
  int32_t video_pid;
  int32_t pcr_pid;
  int32_t audio_type; /* audio codec code of the selected track */
  int32_t video_type; /* video codec code */
  int32_t pmt_pid;    /* -1 until a PAT has been parsed */
  int32_t audio_count;
  int32_t current_audio;
  int32_t subtitle_count;
  int32_t current_subtitle; /* -1: none shown */
  int32_t has_video;
  int32_t video_pid_copy;
  int32_t video_type_copy;
  ts_audio_track audio_track[TS_MAX_TRACKS];
  ts_subtitle_track subtitle_track[TS_MAX_TRACKS];
} stream_info;

/* 1 when a PMT was parsed and *info filled, else 0. The caller sets info->pmt_pid to -1 before
 * the first call on a new stream; a PAT found here sets it (and clears the track counts). */
int ts_parse_psi(stream_info *info, const uint8_t *buffer, int length);
/* The PMT PID of the PAT section that starts in this packet, or -1. */
int parse_pat(const uint8_t *packet);
/* Parses the PMT section that starts in this packet into *info (which is reset first); non-zero
 * when the audio PID differs from the video PID (at least one of them was found). */
int parse_pmt(const uint8_t *packet, stream_info *info);
/* Copies the name of an audio codec code, terminator included, into a buffer of at least
 * TS_CODEC_NAME_SIZE bytes ("" for a code without a name). */
void ts_audio_type_name(int code, char *buffer);
/* The index of a three-letter ISO 639-2 code in the language table, or -1. */
int ts_search_lang_code(const char *code);
/* The English name of the language at that index, or null; and the number of rows. */
const char *ts_lang_name(int index);
const char *ts_lang_code(int index);
int ts_lang_count(void);
/* The PTS of the five PTS bytes of a PES header, in milliseconds. */
uint32_t ts_pes_pts_ms(const uint8_t *pts);

#ifdef __cplusplus
}
#endif

#endif
