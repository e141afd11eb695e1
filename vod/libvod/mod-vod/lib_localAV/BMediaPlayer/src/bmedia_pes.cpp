// PES headers and PTS values of the media library, and the MPEG audio and AC-3 frame
// sniffers. Reentrant; the callers hand in buffers of the sizes the header names.
#include "bmedia.h"
#include "bmedia_log.h"
#include "bmedia_ts.h"

#include <cstring>

namespace {

constexpr uint32_t kMaxPesLength = 0xFFFF;
constexpr uint8_t kAudioStreamId = 0xC0;
constexpr uint8_t kVideoStreamId = 0xE0;

bool isVideoStream(uint8_t id) { return (id & 0xF0) == 0xE0; }

}  // namespace

extern "C" {

uint32_t BMedia_pes_read_pts(const uint8_t *b) {
  if (!b) return 0;
  return (static_cast<uint32_t>((b[0] >> 1) & 0x07) << 29) | (static_cast<uint32_t>(b[1]) << 21) |
         (static_cast<uint32_t>(b[2] >> 1) << 14) | (static_cast<uint32_t>(b[3]) << 6) | (b[4] >> 2);
}

uint32_t BMedia_pes_read_pts90(const uint8_t *b) {
  if (!b) return 0;
  uint64_t pts = (static_cast<uint64_t>((b[0] >> 1) & 0x07) << 30) | (static_cast<uint64_t>(b[1]) << 22) |
                 (static_cast<uint64_t>(b[2] >> 1) << 15) | (static_cast<uint64_t>(b[3]) << 7) | (b[4] >> 1);
  return static_cast<uint32_t>(pts);
}

uint32_t BMedia_ms_to_pts45(int32_t ms) { return static_cast<uint32_t>(static_cast<int64_t>(ms) * 45); }

int BMedia_pes_header_init(uint8_t *out, uint32_t payload_length, const BMediaPesHeaderParams *params) {
  if (!out || !params) return 0;
  const bool withPts = params->pts_present != 0;
  const int headerLength = withPts ? 14 : 9;
  uint64_t packetLength = payload_length == 0 ? 0 : static_cast<uint64_t>(payload_length) + headerLength - 6;
  if (packetLength > kMaxPesLength) {
    if (packetLength > 65536 && !isVideoStream(params->stream_id))
      BMEDIA_LOG("[VOD][AVPLAYER][MISC] BMedia_pes_header_init: unbounded pes %02x %u\n", params->stream_id,
                 static_cast<unsigned>(packetLength));
    packetLength = 0;
  }
  out[0] = 0x00;
  out[1] = 0x00;
  out[2] = 0x01;
  out[3] = params->stream_id;
  out[4] = static_cast<uint8_t>(packetLength >> 8);
  out[5] = static_cast<uint8_t>(packetLength);
  out[6] = 0x81;
  // Only a PTS is written: a DTS flag without its five bytes would make the header unreadable.
  out[7] = withPts ? 0x80 : 0x00;
  out[8] = withPts ? 5 : 0;
  if (withPts) {
    const uint32_t pts = params->pts;  // 45 kHz: the 90 kHz field's bits sit one place higher
    out[9] = static_cast<uint8_t>(0x20 | (((pts >> 29) & 0x07) << 1) | 1);
    out[10] = static_cast<uint8_t>(pts >> 21);
    out[11] = static_cast<uint8_t>((((pts >> 14) & 0x7F) << 1) | 1);
    out[12] = static_cast<uint8_t>(pts >> 6);
    out[13] = static_cast<uint8_t>(((pts & 0x3F) << 2) | 1);
  }
  return headerLength;
}

int BMedia_pes_make_header(uint8_t *out, uint32_t payload_length, int32_t time_ms, int kind) {
  if (!out) return 0;
  std::memset(out, 0, 4);
  BMediaPesHeaderParams params{};
  params.stream_id = kind == 0 ? kAudioStreamId : kVideoStreamId;
  if (time_ms != -1) {
    params.pts_present = 1;
    params.pts = BMedia_ms_to_pts45(time_ms);
  }
  return BMedia_pes_header_init(out, payload_length, &params);
}

int BMedia_mpa_get_layer(const uint8_t *h, int, int *codec) {
  if (!h || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return -1;
  const uint8_t version = h[1] & 0x18, layer = h[1] & 0x06;
  if (version == 0x08 || layer == 0x00) return -1;  // reserved version, reserved layer
  int code = layer == 0x02 ? 3 : (version == 0x18 ? 1 : 2);
  if (codec) *codec = code;
  return 0;
}

int BMedia_ac3_get_codec(const uint8_t *f, int, int *codec) {
  if (!f || f[0] != 0x0B || f[1] != 0x77) return -1;
  if (codec) *codec = f[5] > 87 ? 7 : 6;  // bsid above 10: enhanced AC-3
  return 0;
}

}  // extern "C"
