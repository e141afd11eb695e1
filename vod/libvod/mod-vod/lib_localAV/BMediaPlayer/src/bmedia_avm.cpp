// Decoder parameters for the AV manager: the media library's video and audio codec codes
// mapped to the AV manager's, rates of AAC sampling-frequency indexes, the codec header, and
// the stream type each media type is pushed as. Reentrant.
#include "bmedia_avm.h"
#include "bmedia_es.h"
#include "bmedia_log.h"

#include <algorithm>
#include <cstring>

namespace {

struct CodeRow {
  int from, to;
};

constexpr CodeRow kVideoCodes[] = {
    {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5},
    {7, 8},  // DivX
    {8, 6},  // VC-1
    {9, 7},  // Video Codec 1
    {10, 9}, {11, 10}, {12, 11}, {13, 12}, {14, 13}, {15, 14}, {16, 15}, {17, 16}, {18, 17}, {19, 18},  // H.263 .. MJPEG
};
constexpr int kNoVideoCodec = 20;

constexpr CodeRow kAudioCodes[] = {
    {1, 3},   {2, 3},   {3, 4},   {4, 15},  {5, 17},  {6, 129}, {7, 6},   {8, 9},   {9, 10},
    {10, 14}, {12, 11}, {13, 12}, {14, 13}, {15, 8},  {16, 7},  {18, 48}, {19, 49}, {20, 50},
    {21, 51}, {22, 52}, {23, 64}, {24, 131},
};
constexpr int kNoAudioCodec = 132;
constexpr int kAacCodec = 4;

struct MediaRange {
  int first, last, stream_type;
};
constexpr MediaRange kStreamTypes[] = {
    {256, 259, 3},  {517, 517, 3},   {1024, 1024, 3},  // transport-stream data
    {512, 516, 4},  {519, 522, 4},   {769, 769, 4},    // elementary-stream blocks
    {1025, 1028, 4}, {1536, 1540, 4},
};

template <size_t N>
int mapCode(const CodeRow (&rows)[N], int code, int otherwise) {
  for (const CodeRow &row : rows)
    if (row.from == code) return row.to;
  return otherwise;
}

// The codec header: at most the record's 512 bytes.
int32_t copyPrivate(uint8_t *to, const uint8_t *from, int32_t length) {
  const int32_t kept = std::clamp<int32_t>(length, 0, TAVRIX_DEC_PRIVATE_SIZE);
  if (kept > 0) std::memcpy(to, from, TAVRIX_DEC_PRIVATE_SIZE);
  return kept;
}

}  // namespace

extern "C" {

int BMedia_video_info_to_avm(LocalAvVideo video, TAVRIX_VDEC_PARAM *out) {
  if (!out) return 0;
  // The stream type is set apart, from the media type.
  const int32_t streamType = out->stream_type;
  *out = TAVRIX_VDEC_PARAM{video.present, video.pid, mapCode(kVideoCodes, video.codec, kNoVideoCodec),
                           video.frame_rate, video.width, video.height, 0, {}, streamType};
  out->private_len = copyPrivate(out->private_data, video.priv, video.priv_len);
  BMEDIA_LOG("[VOD][AVPLAYER][MISC] Video Private Len =%u\n", static_cast<unsigned>(out->private_len));
  return 0;
}

int BMedia_audio_info_to_avm(LocalAvAudio audio, TAVRIX_ADEC_PARAM *out) {
  if (!out) return 0;
  // AAC entries hold a sampling-frequency index; an index outside the table counts as 0.
  int32_t rate = audio.sample_rate;
  if (audio.codec == kAacCodec) rate = rate >= 0 && rate < 12 ? BMedia_aac_index_to_rate(rate) : 0;
  const int32_t streamType = out->stream_type;
  *out = TAVRIX_ADEC_PARAM{audio.valid,    audio.pid, mapCode(kAudioCodes, audio.codec, kNoAudioCodec),
                           audio.channels, audio.bits_per_sample, rate, audio.profile, 0, {}, streamType};
  out->private_len = copyPrivate(out->private_data, audio.priv, audio.priv_len);
  BMEDIA_LOG("[VOD][AVPLAYER][MISC] Audio Private Len =%u\n", static_cast<unsigned>(out->private_len));
  return 0;
}

int BMedia_set_avm_stream_type(TAVRIX_VDEC_PARAM *video, TAVRIX_ADEC_PARAM *audio, int media_type) {
  for (const MediaRange &range : kStreamTypes) {
    if (media_type < range.first || media_type > range.last) continue;
    if (video) video->stream_type = range.stream_type;
    if (audio) audio->stream_type = range.stream_type;
    break;
  }
  return 0;
}

}  // extern "C"
