/* MPEG audio frame headers (MPEG-1, MPEG-2 and MPEG-2.5, Layers I to III) as the MP3 player
 * finds and checks them: the valid-header test, the header decoder, the frame check, the
 * search for two consecutive frames, and the signatures of an ID3v2 tag and of MP3 data in a
 * RIFF/WAVE file. Every routine reads only the bytes it is given, within their length. */
#ifndef LOCAL_MPA_HEADER_H
#define LOCAL_MPA_HEADER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What one frame header says of its stream. */
typedef struct Mp3FrameHeaderInfo {
  uint8_t channels;
  uint8_t bits_per_sample; /* always 16 */
  uint16_t bitrate;        /* kbit/s */
  uint32_t sample_rate;    /* Hz */
  uint8_t layer;           /* layer bits: 3 Layer I, 2 Layer II, 1 Layer III */
  uint8_t version;         /* version bits: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5 */
  uint16_t samples_per_frame;
} Mp3FrameHeaderInfo;

/* Two headers belong to one stream when they agree under this mask (sync, version, layer and
 * sample-rate index). */
#define LOCAL_MP3_SAME_STREAM_MASK 0xFFFE0C00u

struct LocalMp3Player;

/* 0 when the big-endian header word is a valid frame header, else -1. */
int local_mp3_header_is_valid(uint32_t header);
/* Decodes a header from its bytes 2 and 3 (byte 2 in the high half) and its byte 1. Returns
 * the frame's length after its 4-byte header, or 0 for a reserved or invalid field; the
 * outputs may be null. */
int local_mp3_parse_frame_header(uint16_t bytes23, uint8_t byte1, Mp3FrameHeaderInfo *info,
                                 int *samples_per_frame);
/* 0 when a frame starts at the bytes, else -1. With a player, the stream's facts go into the
 * player and its audio track 0. */
int local_mp3_check_frame_header(struct LocalMp3Player *player, const uint8_t *bytes, int length);
/* 0 with the offset of the first frame that a frame of the same stream follows, else -1. */
int local_mp3_find_sync(const uint8_t *bytes, int length, int *offset);
/* 0 when an ID3v2 tag (major version at most 4, revision 0) starts at the bytes, else -1. At
 * least 5 bytes must be readable. */
int local_mp3_is_id3v2(const uint8_t *bytes);
/* 0 for a RIFF file with MP3 data: the payload offset of its "data" chunk, and the type 2 (an
 * ID3v2 tag there), 1 (two frames there) or 0 (one frame). -1 for anything else. */
int local_mp3_riff_check(struct LocalMp3Player *player, const uint8_t *bytes, int length,
                         int *data_offset, int *type);

#ifdef __cplusplus
}
#endif

#endif
