/* The HLS modules' media helpers: the media library's helpers (bmedia.h, bmedia_ts.h,
 * bmedia_avm.h) with the HLS differences. The PAT/PMT readers keep their own PMT-PID list,
 * apart from the local transport-stream players' list, and keep no languages or subtitles;
 * without a "system-info-soc-type" setting the platform is 1792; the status numbers are the
 * slice player's (1 open, 2 play, 3 pause, 4 stop).
 *
 * The PMT-PID list is module-wide and unlocked: one stream parse at a time. Log lines print
 * at level 7 of "debug-libvod-level". */
#ifndef M3U_MEDIA_H
#define M3U_MEDIA_H

#include "bmedia_avm.h"
#include "bmedia_ts.h"
#include "m3u_http_mgr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The HLS stream-information record: programs without subtitle entries, language names or
 * tag texts. */
typedef BMediaTsStreamInfo M3uTsStreamInfo;

BMediaU64 m3u_u64_addU32(BMediaU64 a, uint32_t n);
int64_t m3u_u64_diff(BMediaU64 a, BMediaU64 b);
BMediaU64 m3u_u64_sub(BMediaU64 a, BMediaU64 b);
int64_t m3u_u64_sum(BMediaU64 a, BMediaU64 b);
int m3u_u64_compare(BMediaU64 a, BMediaU64 b);
uint32_t m3u_u64_divU32Quiet(BMediaU64 a, uint32_t n);

uint32_t m3u_pes_read_pts(const uint8_t *bytes);
uint32_t m3u_pes_read_pts90(const uint8_t *bytes);
int m3u_lang_code_search(const char *code);
int m3u_mpa_get_layer(const uint8_t *header, int ignored, int *codec);

/* The PAT's programs appended to the HLS list after those already counted (16 at most): how
 * many the list holds, or -1 for a packet without payload or with another table. */
int m3u_ts_parse_pat(const uint8_t *packet);
void m3u_ts_stream_reset(void);
/* One PMT packet into the (zero-filled) record: 0, or -1 for a packet without payload, with
 * another table, or whose first audio PID is its video PID. An AC-3 / enhanced AC-3 stream of
 * type 0x06 is an audio entry only with its descriptor; another 0x06 stream makes no entry
 * and its PID is kept in subt[0].pid (subt_num stays 0). */
int m3u_ts_parse_pmt(const uint8_t *packet, LocalAvInfo *info);
/* The PAT, then every PMT it lists, into info's programs over the HLS list: 0 when every
 * listed program (or eight) is done, -1 when the data ends first or the PAT is bad. */
int m3u_ts_stream_parse(M3uTsStreamInfo *info, const uint8_t *data, uint32_t length, uint32_t packet_size);

/* Bytes the transport-stream check reads first; its buffer holds at least as many. */
#define M3U_TS_CHECK_SIZE 65536
/* Whether the segment of the download is a transport stream: 0 with *packet_size (188 or
 * 204) and info (programs, first_sync_offset) filled, else -1. It reads the segment from its
 * first byte: M3U_TS_CHECK_SIZE bytes, or fewer when the download reports the segment
 * complete (8209), waiting at most 5,000 ms for them; three packets in a row must be in them.
 * The HLS PMT-PID list is reset first. */
int m3u_ts_file_check(M3uHttpMgr *download, uint8_t *buffer, uint32_t ignored, M3uTsStreamInfo *info,
                      uint32_t *packet_size);

int m3u_video_info_to_avm(LocalAvVideo video, TAVRIX_VDEC_PARAM *out);
int m3u_audio_info_to_avm(LocalAvAudio audio, TAVRIX_ADEC_PARAM *out);
int m3u_video_codec_name(int code, char *out); /* out holds 15 bytes */
int m3u_audio_codec_name(int code, char *out); /* out holds 11 bytes */
int m3u_pts_diff_ms(uint32_t first, uint32_t second);
/* Seconds of "50%" (of total), "h:m:s" or plain seconds; -1 for a null or bad text. */
int m3u_seek_text_to_sec(const char *text, int total);
/* The platform code of "system-info-soc-type", 1792 without a value. */
int m3u_get_platform_type(void);
/* status - 1 (0 open, 1 play, 2 pause, 3 stop), with the status logged by name. */
int m3u_status_to_code(int status);
/* The decoding mode from the audio, video and third (soft audio) support answers. */
int m3u_support_code(int audio, int video, int third);
/* 307,200 bytes for mode 0, 65,536 for mode 1, 0 otherwise. */
int m3u_cache_size(int unused1, int unused2, int mode);
void m3u_stop_hook(void *unused);

#ifdef __cplusplus
}
#endif

#endif
