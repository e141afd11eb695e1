// Elementary-stream helpers of the media library: ADTS and WAV/LPCM headers, the H.264
// length-prefix and avcC conversions to start codes, MPEG-4 visual codec data, and the
// key-frame checks. Reentrant; every scan stays inside the length it is given.
#include "bmedia.h"
#include "vod_shared_helpers.h"
#include "bmedia_es.h"
#include "bmedia_log.h"
#include "bmedia_span.h"

#include <array>
#include <cstring>

namespace {

using bmedia::ByteSpan;
using bmedia::kMiscTag;

constexpr std::array<int, 12> kAacRates{96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
constexpr int kDefaultAacIndex = 3;  // 48000 Hz
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr uint32_t kMaxCodecData = 255;  // BMediaCodecData's length field

constexpr uint8_t kNalIdr = 5, kNalSps = 7;

using vodutil::be32;
void le16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void le32(uint8_t *p, uint32_t v) {
  le16(p, v);
  le16(p + 2, v >> 16);
}

// Appends count parameter sets (16-bit length, bytes) from `sets` behind start codes.
bool copyParameterSets(ByteSpan &sets, uint8_t count, uint8_t *out, uint32_t &written) {
  for (uint8_t i = 0; i < count; ++i) {
    uint16_t size = 0;
    ByteSpan set;
    if (!sets.u16(size) || !sets.sub(size, set)) {
      BMEDIA_LOG("%s avcC parameter set %u runs past the box\n", kMiscTag, i);
      return false;
    }
    if (written + 4 + size > kMaxCodecData) {
      BMEDIA_LOG("%s avcC parameter sets above %u bytes, playing without codec header\n", kMiscTag, kMaxCodecData);
      return false;
    }
    std::memcpy(out + written, kStartCode, 4);
    std::memcpy(out + written + 4, set.here(), size);
    written += 4 + size;
  }
  return true;
}

int wavHeader(uint8_t *out, const LocalAvInfo *info, bool lpcm) {
  if (!out || !info) return 0;
  const int track = info->aud_chnl_sel >= 0 && info->aud_chnl_sel < LOCAL_AV_MAX_AUDIO ? info->aud_chnl_sel : 0;
  const LocalAvAudio &audio = info->audio[track];
  const uint32_t rate = static_cast<uint32_t>(audio.sample_rate), channels = audio.channels,
                 bits = audio.bits_per_sample;
  if (lpcm) BMEDIA_LOG("%s lpcm rate %u channel %u samplesize %u \n", kMiscTag, rate, channels, bits);
  else BMEDIA_LOG("rate %u channel %u samplesize %u \n", rate, channels, bits);
  std::memset(out, 0, BMEDIA_WAV_HEADER_SIZE);
  std::memcpy(out, "RIFF\xFF\xFF\xFF\xFFWAVEfmt ", 16);
  le32(out + 16, 18);
  le16(out + 20, 1);  // PCM
  le16(out + 22, channels);
  le32(out + 24, rate);
  le32(out + 28, channels * (bits / 8) * rate);
  le16(out + 32, channels * (bits / 8));
  le16(out + 34, bits);
  std::memcpy(out + 38, "fact", 4);
  le32(out + 42, 4);
  std::memcpy(out + 50, "data\x00\xFF\xFF\xFF", 8);  // data size left open
  if (lpcm) {
    // MPEG-2 program streams carry LPCM big-endian: every 16-bit pair is swapped.
    for (int i = 0; i < BMEDIA_WAV_HEADER_SIZE; i += 2) std::swap(out[i], out[i + 1]);
    for (int i = 0; i < BMEDIA_WAV_HEADER_SIZE; ++i) BMEDIA_LOG(" %c ", out[i]);
    BMEDIA_LOG("\n");
  }
  return BMEDIA_WAV_HEADER_SIZE;
}

}  // namespace

extern "C" {

void BMedia_make_adts_header(int channels, int profile, int index, uint32_t payload_length, uint8_t *out) {
  if (!out) return;
  const uint32_t length = payload_length + 7;
  out[0] = 0xFF;
  out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  out[2] = static_cast<uint8_t>(((profile & 3) << 6) | ((index & 15) << 2) | ((channels & 4) >> 2));
  out[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((length >> 11) & 3));
  out[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
  out[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);  // buffer fullness 0x7FF
  out[6] = 0xFC;                                               // one raw data block
}

int BMedia_aac_rate_to_index(int rate) {
  for (size_t i = 0; i < kAacRates.size(); ++i)
    if (kAacRates[i] == rate) return static_cast<int>(i);
  return kDefaultAacIndex;
}

int BMedia_aac_index_to_rate(int index) {
  return index >= 0 && index < static_cast<int>(kAacRates.size()) ? kAacRates[index] : kAacRates[kDefaultAacIndex];
}

int BMediaPlayer_process_avc_data(uint8_t *buffer, uint32_t length) {
  if (!buffer) return -1;
  if (length >= 5 && std::memcmp(buffer, kStartCode, 4) == 0) {
    BMEDIA_LOG("%s This AVC Buffer Need Not Convert,We Can't Judge Frame\n", kMiscTag);
    return (buffer[4] & 0x1F) == kNalIdr ? 1 : 0;
  }
  int result = 0;
  for (uint64_t offset = 0; offset + 4 < length;) {
    const uint32_t n = be32(buffer + offset);
    std::memcpy(buffer + offset, kStartCode, 4);
    if ((buffer[offset + 4] & 0x1F) == kNalIdr) result = 1;
    if (n > length - offset - 4) {
      BMEDIA_LOG("%s process_avc_data We Must Find Error [seglen:%d total:%d],Quit\n", kMiscTag, static_cast<int>(n),
                 static_cast<int>(length));
      result = -1;
      break;
    }
    offset += static_cast<uint64_t>(n) + 4;
  }
  if (result != 0) BMEDIA_LOG("after BMediaPlayer_process_avc_data find iframe:%d\n", result);
  return result;
}

int BMedia_avcc_to_annexb(const uint8_t *data, uint32_t length, BMediaCodecData *out) {
  if (!data || !out) return -1;
  out->length = 0;
  for (uint32_t i = 0; i + 4 <= length; ++i) {
    if (std::memcmp(data + i, "avcC", 4) != 0) continue;
    // The box ends where its size says when that lies in the data, else at the data's end.
    uint64_t end = length;
    if (i >= 4) {
      const uint64_t boxEnd = static_cast<uint64_t>(i) - 4 + be32(data + i - 4);
      if (boxEnd >= i + 4 && boxEnd < end) end = boxEnd;
    }
    ByteSpan box(data + i, static_cast<size_t>(end - i));
    uint8_t spsCount = 0, ppsCount = 0;
    if (!box.skip(9) || !box.u8(spsCount)) return -1;
    uint32_t written = 0;
    if (!copyParameterSets(box, spsCount & 0x1F, out->bytes, written)) return -1;
    if (!box.u8(ppsCount) || !copyParameterSets(box, ppsCount, out->bytes, written)) return -1;
    out->length = static_cast<uint8_t>(written);
    return 0;
  }
  return -1;
}

int BMedia_mpeg4_vos_extract(const uint8_t *data, uint32_t length, BMediaCodecData *out) {
  if (!data || !out) return -1;
  out->length = 0;
  for (uint32_t i = 0; i + 4 < length; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || data[i + 3] != 0xB0) continue;
    const uint32_t count = length - i;
    if (count > kMaxCodecData) {
      BMEDIA_LOG("%s visual object sequence of %u bytes, playing without codec header\n", kMiscTag, count);
      return -1;
    }
    std::memcpy(out->bytes, data + i, count);
    out->length = static_cast<uint8_t>(count);
    return 0;
  }
  return -1;
}

int BMedia_avc_find_idr(const uint8_t *data, uint32_t length) {
  if (!data) return 0;
  for (uint32_t i = 0; i + 3 < length; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const uint8_t type = data[i + 3] & 0x1F;
    if (type == kNalSps) BMEDIA_LOG("%s Find SPS \n", kMiscTag);
    if (type == kNalIdr) {
      BMEDIA_LOG("%s Find NAL_IDR_SLICE \n", kMiscTag);
      return 1;
    }
  }
  return 0;
}

int BMedia_avc_check_idr(const uint8_t *data, uint32_t length) {
  if (BMedia_avc_find_idr(data, length)) return 0;
  return static_cast<int>(length < 3 ? 3 : length);
}

int BMedia_mpeg4_find_ivop(const uint8_t *data, uint32_t length) {
  if (!data) return 0;
  for (uint32_t i = 0; i + 5 < length; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6) return data[i + 4] < 64 ? 1 : 0;
  return 0;
}

int BMedia_mpeg4_vop_type(const uint8_t *data, uint32_t length) {
  if (!data) return 0;
  const uint32_t limit = length < 256 ? length : 256;
  for (uint32_t i = 0; i < limit; ++i) {
    if (data[i] == 0xFF) return 0;
    if (i + 4 < limit && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6) {
      if (data[i + 4] == 0xFF) return 0;
      constexpr int kTypes[4] = {1, 2, 3, 0};  // I, P, B, sprite
      return kTypes[data[i + 4] >> 6];
    }
  }
  return 0;
}

int BMedia_check_key_frame(int codec, const uint8_t *frame, uint32_t length) {
  int key = 0;
  if (codec == 3) key = BMedia_avc_find_idr(frame, length);
  else if (codec == 6) key = BMedia_mpeg4_find_ivop(frame, length);
  else {
    BMEDIA_LOG("%s Do not need FrameType Check \n", kMiscTag);
    return 0;
  }
  BMEDIA_LOG("%s Current Frame Type %s \n", kMiscTag, key ? "KeyFrame" : "NormalFrame");
  return key;
}

int BMedia_make_wav_header(uint8_t *out, const LocalAvInfo *info) { return wavHeader(out, info, false); }
int BMedia_make_lpcm_header(uint8_t *out, const LocalAvInfo *info) { return wavHeader(out, info, true); }

}  // extern "C"
