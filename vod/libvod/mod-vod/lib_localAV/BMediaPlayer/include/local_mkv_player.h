/* The Matroska player's codec knowledge: the tables that map a track's CodecID (and, for
 * "V_MS/VFW/FOURCC" tracks, the BITMAPINFOHEADER's compression) to the media library's codec
 * codes, and the readers of the codec configurations the player hands to the decoders (the
 * AVC header in start-code form, the AAC parameters of the ADTS headers). Pure functions over
 * parsed records; they keep no state. */
#ifndef LOCAL_MKV_PLAYER_H
#define LOCAL_MKV_PLAYER_H

#include "bmedia_es.h"
#include "local_mkv_util.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How a video row's codec data is taken. */
enum LocalMkvVideoData {
  LOCAL_MKV_VIDEO_NONE = 0,
  LOCAL_MKV_VIDEO_AVC = 1, /* the AVC header from CodecPrivate */
  LOCAL_MKV_VIDEO_ASP = 2, /* CodecPrivate, or the built-in MPEG-4 header when there is none */
  LOCAL_MKV_VIDEO_VFW = 3  /* the codec follows the BITMAPINFOHEADER's compression */
};
typedef struct LocalMkvVideoCodec {
  const char *codec_id;
  int video_codec; /* 2 MPEG-2, 3 H.264, 6 MPEG-4; 21 for a CodecID with no row */
  int data;        /* LocalMkvVideoData */
} LocalMkvVideoCodec;

/* How an audio row's parameters are taken. */
enum LocalMkvAudioParams {
  LOCAL_MKV_AUDIO_PLAIN = 0,
  LOCAL_MKV_AUDIO_AAC_CONFIG = 1,   /* AAC from its AudioSpecificConfig (CodecPrivate) */
  LOCAL_MKV_AUDIO_AAC_CODEC_ID = 2, /* AAC from the CodecID's profile and the Audio element */
  LOCAL_MKV_AUDIO_VORBIS = 3        /* CodecPrivate of 1-8,192 bytes kept as the setup */
};
typedef struct LocalMkvAudioCodec {
  const char *codec_id;
  int codec;   /* 1 MPEG-1 L1/L2, 3 MP3, 4 AAC, 6 AC-3, 7 E-AC-3, 8 DTS, 10 PCM, 23 Vorbis; 0 none */
  int params;  /* LocalMkvAudioParams */
  int profile; /* AAC object type - 1 for the named AAC rows */
  const char *kind; /* the name of the log line of the mapping */
} LocalMkvAudioCodec;

/* VFW compression classes. */
enum LocalMkvFourccClass {
  LOCAL_MKV_FOURCC_OTHER = 0, /* video_codec 0, refused */
  LOCAL_MKV_FOURCC_MPEG4 = 1, /* video_codec 6 */
  LOCAL_MKV_FOURCC_VC1 = 2,   /* refused by BMedia_mkv_vc1_config */
  LOCAL_MKV_FOURCC_H264 = 3   /* video_codec 3, frames already in start-code form */
};

/* 0 for a file that starts with an EBML header of a Matroska file (DocType "matroska", read
 * version 1), -1 otherwise. The file is read from position 0; the scratch memory is not used. */
int local_mkv_player_probe(void *file, void *scratch, uint32_t length);

/* Lays the instance out in the lent memory (cleared; the instance record, a 256 KiB index,
 * 8 KiB Vorbis setup and a 64 KiB output block), walks the file once and returns the instance,
 * or none for a file without EBML header and Segment, without a cluster, or with more than
 * 16,384 cue entries. Mode LOCAL_INFO_FLAG_FILE_INFO stops after Tracks. */
void *local_mkv_player_create(void *file, void *work, uint32_t work_size, int mode);
/* Releases what the instance holds outside the lent memory (copies of the current cluster and
 * block). */
void local_mkv_player_destroy(void *instance);
/* Copies the media information: 0, or -1 for a missing destination. */
int local_mkv_player_getinfo(void *instance, LocalMediaInfo *out);
/* The AVC header as a video block timed at the last video block, or none when there is no
 * header or it does not fit the block's 208-byte data area. */
LocalMediaBlock *local_mkv_player_get_extra_data(void *instance);
/* 34/35 current audio entry, 50/51 current subtitle (-1 none), 80 total time (ms, bitrate
 * recomputed), 0x100004 read-ahead need, 0x10000b end of data reached: always 0. */
int local_mkv_player_ioctl(void *instance, int op, void *argument);
/* The next audio, video or subtitle block of the current tracks, or none at the end of the
 * data. Frames larger than the output block are passed over. */
LocalMediaBlock *local_mkv_player_block_getdata(void *instance);

enum { LOCAL_MKV_SEARCH_BACKWARD = 0, LOCAL_MKV_SEARCH_FORWARD = 1 };
/* The index entry of a time: backward the last entry at or before it, forward the first at or
 * after it; -1 when there is none. A found entry clears the end flag. */
int local_mkv_player_search_index(void *instance, uint32_t time, int mode);
/* Positions the player at a time: through the cue index at the cue's key-frame block (the
 * first cue at or after the time, else the last before it), through a scanned index at the
 * first IDR frame from the last cluster at or before it. 0, or -1 for a time at or past the
 * total time, no index, or no key frame found; a scanned index without a cluster for the time
 * answers 0 without moving. */
int local_mkv_player_seekto(void *instance, uint32_t ms);
/* The seek of a source that downloads as it plays: the download moves to the cue's cluster
 * (0; -1 for a time at or past the duration; 0 without moving when no cue serves), and each
 * later seek_iframe_pos call looks for the cue's block in what has arrived (0 once the block
 * is pending, -1 while more data is needed). */
int local_mkv_player_net_seekto(void *instance, uint32_t ms, int flag);
int local_mkv_player_seek_iframe_pos(void *instance);
/* The key-frame block of index entry `entry` made the next block: 0 or -1. */
int local_mkv_player_seek_keyframe(void *instance, int entry);
/* The file at the cluster of the index entry found for the time: 0, or -1 when none. */
int local_mkv_player_seek_cluster(void *instance, uint32_t time, int mode);
/* The file at the first block from the file position whose video frame holds an IDR picture
 * (its element, or its cluster when it is the cluster's first): 0 or -1. */
int local_mkv_player_find_idr(void *instance);
/* The key-frame block at or after (getnext) or before (getprev) a time, for fast forward and
 * rewind; none when there is no index or no such key frame. A scanned index steps getprev
 * back a second at a time until it finds a key frame other than the one it returned last. */
LocalMediaBlock *local_mkv_player_iframe_getnext(void *instance, uint32_t ms);
LocalMediaBlock *local_mkv_player_iframe_getprev(void *instance, uint32_t ms);
/* Back to the first cluster with nothing pending and the end flag clear: 0. */
int local_mkv_player_reset(void *instance);
/* Records the speed: always -1. */
int local_mkv_player_setspeed(void *instance, int speed);
/* The operations table registered for the "mkv" rows of the format players. */
const LocalFormatPlayer *local_mkv_player_ops(void);
/* Builds the seek index from the cluster headers at the file position (one entry per cluster,
 * 16,383 at most): 0. */
int local_mkv_player_build_index(void *instance);

/* The video row of a CodecID (compared whole); the "any other" row (codec 21) when none. */
const LocalMkvVideoCodec *local_mkv_video_codec(const char *codec_id);
/* The audio row of a CodecID, tried in table order; the "any other" row (codec 0) when none.
 * after: the row to start after (none: from the top), for a named AAC row whose parameters
 * were not found. */
const LocalMkvAudioCodec *local_mkv_audio_codec(const char *codec_id, const LocalMkvAudioCodec *after);
/* The subtitle kind of a CodecID by prefix: 0x100 SSA, 0x101 ASS, 0x109 UTF-8 text, 0x106
 * VobSub, 0x10A any other. */
int local_mkv_subtitle_kind(const char *codec_id);
/* The class of a BITMAPINFOHEADER compression (its four stored bytes). */
int local_mkv_fourcc_class(const uint8_t fourcc[4]);

/* The built-in MPEG-4 visual header carried before ASP frames when a track has none. */
extern const uint8_t BMedia_mkv_mpeg4_header[64];

typedef struct LocalMkvBitmapInfo {
  uint32_t size;
  int32_t width, height;
  uint16_t planes, bit_count;
  uint8_t compression[4];
  uint32_t image_size;
} LocalMkvBitmapInfo;
/* A little-endian BITMAPINFOHEADER of at least 40 bytes: 0, or -1. */
int BMedia_mkv_bitmapinfo(const uint8_t *data, uint32_t length, LocalMkvBitmapInfo *out);
/* VC-1 tracks given by a VFW header are not played: always -1. */
int BMedia_mkv_vc1_config(const uint8_t *data, uint32_t length);

/* The AVC header (00 00 00 01, the SPS, 00 00 00 01, the PPS) of an AVCDecoderConfigurationRecord
 * of at least 8 bytes: 0, or -1 when the sets run past it or take more than 255 bytes. */
int BMedia_mkv_avc_config(const uint8_t *data, uint32_t length, BMediaCodecData *out);

typedef struct LocalMkvAacParams {
  int profile;  /* object type - 1 */
  int index;    /* sampling-frequency index */
  int channels; /* channel configuration */
} LocalMkvAacParams;
/* From an AudioSpecificConfig of at least 2 bytes: 0, or -1 (object type 0). */
int BMedia_mkv_aac_config(const uint8_t *data, uint32_t length, LocalMkvAacParams *out);
/* From a named AAC row and the track's Audio element: 0, or -1 when the rate or channel count
 * has no AAC code or the Audio element lacks them. */
int BMedia_mkv_aac_from_codec_id(const BMediaMkvTrackEntry *track, const LocalMkvAudioCodec *row,
                                 LocalMkvAacParams *out);
/* The sample rate a track reports: SamplingFrequency truncated, plus 1, rounded down to even
 * (44,100 stays, 11,025 becomes 11,026, 22,049.9 becomes 22,050). */
uint32_t local_mkv_sample_rate(double sampling_frequency);

/* ----- track mapping ----- */

#define LOCAL_MKV_STRIP_SIZE 128
#define LOCAL_MKV_VORBIS_SETUP 8192

/* Header bytes a track's ContentEncoding strips from every frame (ContentCompAlgo 3), put
 * back before each frame when it is delivered. */
typedef struct LocalMkvStrip {
  uint32_t length;
  uint8_t bytes[LOCAL_MKV_STRIP_SIZE];
} LocalMkvStrip;

/* What the track mapping writes: the media information and the delivery facts the block pump
 * needs per track. Filled by local_mkv_player_map_tracks; part of the player's instance. */
typedef struct LocalMkvTrackMap {
  LocalMediaInfo info;
  int32_t track_num;          /* tracks with an Audio element, refused ones included */
  uint32_t audio_tracks[LOCAL_AV_MAX_AUDIO]; /* TrackNumber of each audio entry */
  uint32_t subtitle_tracks[LOCAL_AV_MAX_SUBTITLE];
  uint32_t video_track;       /* TrackNumber of the video track, 0 for none */
  int32_t start_code_video;   /* 1 for an H.264 track given by a VFW header */
  BMediaCodecData avc_header; /* the start-code form of the AVC configuration */
  float audio_duration_us[LOCAL_AV_MAX_AUDIO];
  float video_duration_us;
  LocalMkvStrip audio_strip[LOCAL_AV_MAX_AUDIO];
  LocalMkvStrip video_strip;
  uint8_t *vorbis_setup; /* LOCAL_MKV_VORBIS_SETUP bytes lent by the instance, or none */
  uint32_t vorbis_setup_length;
  uint32_t unmapped_audio, unmapped_subtitles; /* past the 8 entries of each */
} LocalMkvTrackMap;

/* Maps the TrackEntries of a Tracks record to the media information and the delivery facts,
 * in file order: 0. */
int local_mkv_player_map_tracks(LocalMkvTrackMap *map, const BMediaMkvTracks *tracks);
/* The audio or subtitle entry a block's track number belongs to, or -1. */
int local_mkv_audio_entry(const LocalMkvTrackMap *map, uint32_t track);
int local_mkv_subtitle_entry(const LocalMkvTrackMap *map, uint32_t track);

#ifdef __cplusplus
}
#endif

#endif
