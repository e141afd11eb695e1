/* The contract between the local media player and its format players: the media type codes,
 * the sixteen-slot operations table, the stream-information record a format player fills and
 * the block record it hands out, the control codes the player sends and the events it takes
 * back, and the 64-bit value in which positions and sizes travel.
 *
 * Records keep their field order; words that hold a pointer are pointer-sized. The player core
 * knows no container: it probes the format players in a fixed order (local_avplayer_probe) and
 * drives playback only through the slots installed for the chosen media type. */
#ifndef LOCAL_AVPLAYER_TYPES_H
#define LOCAL_AVPLAYER_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An unsigned 64-bit value as two words, high word first, passed by value. */
typedef struct BMediaU64 {
  uint32_t high;
  uint32_t low;
} BMediaU64;

/* A container atom (box or chunk) as the atom readers see it. */
typedef struct BMediaAtom {
  BMediaU64 position; /* file offset of the atom's 8-byte header */
  uint32_t size;      /* the header's size field as the format defines it */
  uint32_t type;      /* the four type characters read big-endian ("moov" is 0x6D6F6F76) */
} BMediaAtom;

/* Media type codes (the player's media_type). Codes from LOCAL_MEDIA_AUDIO_ONLY_FIRST up are
 * audio-only media. */
enum LocalMediaType {
  LOCAL_MEDIA_MPEG2TS = 257,
  LOCAL_MEDIA_H264TS = 258,
  LOCAL_MEDIA_H264M2TS = 264,
  LOCAL_MEDIA_VC1TS = 265,
  LOCAL_MEDIA_DIRECTTS = 266,
  LOCAL_MEDIA_MPEG4 = 512,
  LOCAL_MEDIA_ASF = 514,
  LOCAL_MEDIA_OPENDML = 516,
  LOCAL_MEDIA_RMVB = 517,
  LOCAL_MEDIA_FLV = 519,
  LOCAL_MEDIA_MKV = 520,
  LOCAL_MEDIA_MPEGPS = 521,
  LOCAL_MEDIA_MPEG1PS = 522,
  LOCAL_MEDIA_MPEG1ES = 523,
  LOCAL_MEDIA_MP3TS = 1024,
  LOCAL_MEDIA_MP3 = 1025,
  LOCAL_MEDIA_WMA = 1026,
  LOCAL_MEDIA_AAC = 1028,
  LOCAL_MEDIA_M4A = 1029,
  LOCAL_MEDIA_MKA = 1030,
  LOCAL_MEDIA_WAV = 1536,
  LOCAL_MEDIA_APE = 1537,
  LOCAL_MEDIA_FLAC = 1538,
  LOCAL_MEDIA_MIDI = 1540,
  LOCAL_MEDIA_OGG = 1541,
};
#define LOCAL_MEDIA_AUDIO_ONLY_FIRST 771

/* Info flag of create: file-information mode and sound-effect sources. */
#define LOCAL_INFO_FLAG_FILE_INFO 256
#define LOCAL_INFO_FLAG_SOUND_EFFECT 255

/* Control codes the player sends through ioctl. */
enum LocalFormatIoctl {
  LOCAL_IOCTL_GET_AUDIO_TRACK = 34,
  LOCAL_IOCTL_SET_AUDIO_TRACK = 35,
  LOCAL_IOCTL_GET_SUBTITLE_TRACK = 50,
  LOCAL_IOCTL_SET_SUBTITLE_TRACK = 51,
  LOCAL_IOCTL_SET_DURATION = 80,
  LOCAL_IOCTL_GET_COVER = 126,
  LOCAL_IOCTL_PLAYER_REF = 0x40000,
  LOCAL_IOCTL_USER_CALLBACK = 0x40001,
  LOCAL_IOCTL_EVENT_CALLBACK = 0x40002,
  LOCAL_IOCTL_INSTANCE_ID = 0x100007,
  LOCAL_IOCTL_DECODER_TYPE = 0x100008,
  LOCAL_IOCTL_FIRST_AUDIO_PTS = 0x70000,
  LOCAL_IOCTL_FIRST_VIDEO_PTS = 0x70001,
  LOCAL_IOCTL_LAST_PTS = 0x70002,
  LOCAL_IOCTL_BUFFER_THRESHOLD = 0x100004,
  LOCAL_IOCTL_WANT_EMPTY_VIDEO = 0x10000B,
};

/* The event a format player reports when its stream information changed. */
#define LOCAL_FMT_EVENT_INFO_CHANGED 0x8002

#define LOCAL_AV_MAX_AUDIO 8
#define LOCAL_AV_MAX_SUBTITLE 8

typedef struct LocalAvVideo {
  int32_t present; /* 1 when there is video */
  int32_t pid;
  int32_t codec;
  int32_t frame_rate; /* frame-rate code (23, 24, 25, 29, 30) */
  int32_t width;
  int32_t height;
  int32_t reserved[2];
  char codec_name[32];
  int32_t priv_len;
  uint8_t priv[512];
} LocalAvVideo;

typedef struct LocalAvAudio {
  int32_t valid; /* 1 when the track exists */
  int32_t pid;
  int32_t codec;
  uint16_t channels;
  uint16_t bits_per_sample;
  int32_t sample_rate; /* for AAC the sampling-frequency index */
  int32_t profile;
  int32_t reserved;
  char codec_name[32];
  char lang[32];
  int32_t flag_support; /* 1 when the AV manager decodes this codec */
  int32_t priv_len;
  uint8_t priv[512];
  char artist[128];
  char album[128];
  char title[128];
  char lyricist[128];
  char composer[128];
  char genre[128];
  char year[128];
  char comment[128];
  uint8_t mpeg_flag;    /* bit 3 of the last MPEG audio header byte */
  uint8_t channel_mode; /* 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel */
  uint8_t track_number;
  uint8_t cover_count;
  int32_t bit_rate;
} LocalAvAudio;

typedef struct LocalAvSubtitle {
  int32_t kind; /* 264 for a transport-stream subtitle */
  int32_t pid;
  int32_t reserved;
  char format[32];
  char lang[32];
} LocalAvSubtitle;

/* The stream information a format player fills and the player copies with copy_info. */
typedef struct LocalAvInfo {
  uint16_t audio_pid;
  uint16_t video_pid;
  uint16_t pcr_pid;
  uint16_t reserved0;
  uint16_t audio_type; /* audio codec code of track 0 */
  uint16_t video_type; /* 2 MPEG-2, 3 H.264, 8 VC-1, 1 MPEG-1, 0 none */
  int32_t push_mode;   /* 3 whole transport-stream data, 4 elementary-stream blocks */
  int32_t audio_num;
  int32_t subt_num;
  int32_t subt_chnl_sel;
  int32_t reserved1;
  int32_t aud_chnl_sel;
  LocalAvVideo video;
  LocalAvAudio audio[LOCAL_AV_MAX_AUDIO];
  LocalAvSubtitle subt[LOCAL_AV_MAX_SUBTITLE];
  BMediaU64 file_size;
  uint32_t duration; /* ms, 0 when unknown */
  int32_t min_trick_speed;
  int32_t reserved2;
  uint32_t avg_bitrate; /* bytes per second */
} LocalAvInfo;

/* A block of data a format player hands out; the format player owns and reuses it. */
typedef struct LocalMediaBlock {
  uint32_t length; /* 0: empty */
  int32_t kind;    /* 0 audio, 1 video or transport-stream data, 2 subtitle */
  uint32_t time;   /* ms, 0xFFFFFFFF for none */
  int32_t key_frame;
  int32_t consumed;
  uint8_t own[16];
  uint8_t *data;
} LocalMediaBlock;

/* Where a block's data area starts behind the block record: most players, and the MPEG-1
 * program-stream, elementary-stream and VCD players. */
#define LOCAL_MEDIA_BLOCK_DATA_OFFSET 1936
#define LOCAL_MEDIA_BLOCK_DATA_OFFSET_MPEG1 44

/* The names other parts of the player use for the same records. */
typedef LocalAvInfo LocalMediaInfo;
typedef LocalMediaBlock LocalAvBlock;

/* The sixteen operations of a format player, in slot order. */
typedef struct LocalFormatPlayer {
  void *(*create)(void *file, void *work, uint32_t work_size, int info_flag);
  void (*destroy)(void *handle);
  void (*pause)(void *handle);
  int (*setspeed)(void *handle, int speed);
  int (*seekto)(void *handle, uint32_t ms);
  int (*seek_fpos)(void *handle, void *position);
  int (*seek_range)(void *handle, void *range);
  LocalMediaBlock *(*iframe_getnext)(void *handle, uint32_t ms);
  LocalMediaBlock *(*iframe_getprev)(void *handle, uint32_t ms);
  LocalMediaBlock *(*block_getdata)(void *handle);
  LocalMediaBlock *(*get_extra_data)(void *handle);
  int (*seekto_http)(void *handle, uint32_t ms, int flag);
  int (*seek_iframe_pos)(void *handle);
  int (*copy_info)(void *handle, LocalAvInfo *destination);
  int (*reset)(void *handle);
  int (*ioctl)(void *handle, int code, void *argument);
} LocalFormatPlayer;

/* A format player's probe: 0 when the source is its format. */
typedef int (*LocalFormatProbe)(void *file, void *work, uint32_t work_size);

/* The part of the local player record that choosing and installing a format player uses. */
typedef struct LocalAvPlayer {
  const char *url;
  int url_kind; /* BMedia_get_url_kind of the URL; 0 when none */
  int ins_id;
  void *file; /* media file slot */
  void *work; /* work area lent to the probes and the format player */
  uint32_t work_size;
  int file_info_mode;   /* opened only to read the file information */
  int instances_in_use; /* player instances in use at open */
  void *user_callback;
  int duration_from_outside; /* the duration was given from outside */
  int media_type;
  void *handle;
  LocalFormatPlayer fmt;
  LocalAvInfo avinfo;
  /* The codec-support answer the installation ends with (outside file-info mode). */
  intptr_t avm_sample;  /* the AV manager sample the codec checks asked */
  int adec_supported;
  int vdec_supported;
  int soft_audio;  /* 1 when an unsupported audio codec can be decoded in software */
  int decode_mode; /* 0 audio and video, 1 audio only, 2 video only, 3 nothing */
} LocalAvPlayer;

#ifdef __cplusplus
}

/* The format players lay these records out in their work areas and copy them whole. */
static_assert(sizeof(LocalAvAudio) == 1644, "audio track record");
static_assert(sizeof(LocalAvSubtitle) == 76, "subtitle record");
static_assert(sizeof(LocalAvInfo) == 14400, "stream-information record");
#endif

#endif
