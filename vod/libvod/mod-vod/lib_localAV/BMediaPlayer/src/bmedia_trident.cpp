// Packet headers of the platform whose SoC type is "TRIDENT": its decoders want each frame of
// H.263 (FLV), DivX (AVI) and VC-1 (ASF) preceded by private start codes, 12-byte payload
// headers and, for VC-1, the RCV headers of the simple and main profiles. The players build
// them in a work area on their stack and send byte ranges of it. Reentrant.
#include "bmedia_es.h"
#include "bmedia_log.h"

#include <cstring>

namespace {

using bmedia::kMiscTag;

// Offsets in the work area. H.263 and DivX: the sequence part (start code, payload header,
// its length), the frame part, and the caller's request for a sequence part.
constexpr size_t kSeqStart = 0, kSeqPayload = 5, kSeqPayloadLen = 17;
constexpr size_t kFrameStart = 18, kFramePayload = 23, kFramePayloadLen = 35, kWantSequence = 36;
// VC-1: the frame payload header, the entry-point and frame start codes, the RCV headers with
// their lengths, the caller's request, the profile and the marker of a made sequence header.
constexpr size_t kVc1FramePayload = 18, kVc1FramePayloadLen = 30, kVc1EntryPoint = 31, kVc1FrameStart = 36;
constexpr size_t kRcvSequence = 41, kRcvSequenceLen = 141, kRcvFrame = 153, kRcvFrameLen = 161;
constexpr size_t kVc1WantSequence = 163, kVc1Profile = 164, kVc1Marker = 168;

constexpr uint8_t kPayloadHeaderSize = 12;
constexpr uint8_t kH263 = 0x39, kDivx = 0x38, kVc1Simple = 0x10, kVc1Main = 0x11;
constexpr int32_t kRcvMarker = 0xC5;
constexpr int kVc1Advanced = 3;

void startCode(uint8_t *at, uint8_t code) {
  const uint8_t bytes[5] = {0, 0, 1, code, 4};
  std::memcpy(at, bytes, 5);
}

void payloadHeader(uint8_t *at, uint32_t size, uint8_t codec, const LocalAvInfo &info) {
  const uint32_t width = static_cast<uint32_t>(info.video.width), height = static_cast<uint32_t>(info.video.height);
  const uint8_t bytes[kPayloadHeaderSize] = {static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 8), 'N',
                                             static_cast<uint8_t>(size),       codec,
                                             0x01,                             static_cast<uint8_t>(width >> 8),
                                             static_cast<uint8_t>(width),      'X',
                                             static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                                             'P'};
  std::memcpy(at, bytes, kPayloadHeaderSize);
}

void le32(uint8_t *at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

int frameHeader(BMediaTridentBlock *block, const LocalAvInfo *info, uint32_t frame_size, uint8_t codec,
                bool sequence) {
  if (!block || !info) return -1;
  uint8_t *b = block->bytes;
  int count = 0;
  if (sequence && b[kWantSequence] == 1) {
    startCode(b + kSeqStart, 0x31);
    payloadHeader(b + kSeqPayload, 16, codec, *info);
    b[kSeqPayloadLen] = kPayloadHeaderSize;
    count = b[kSeqStart + 4] + b[kSeqPayloadLen] + 4;
  }
  startCode(b + kFrameStart, 0x32);
  payloadHeader(b + kFramePayload, (frame_size & 0xFFFFFF) + kPayloadHeaderSize, codec, *info);
  b[kFramePayloadLen] = kPayloadHeaderSize;
  return count + b[kFrameStart + 4] + b[kFramePayloadLen];
}

int32_t readInt(const uint8_t *at) {
  int32_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}
void writeInt(uint8_t *at, int32_t v) { std::memcpy(at, &v, sizeof v); }

bool rcvSequenceHeader(uint8_t *b, int profile, const uint8_t *codec, const LocalAvInfo &info) {
  b[kRcvSequenceLen] = 0;
  if (profile == kVc1Advanced) return true;  // its frames carry their own start codes
  if (profile == 2) {
    BMEDIA_LOG("%s specific_sequence_header Invalid profile id \n", kMiscTag);
    return false;
  }
  uint8_t *p = b + kRcvSequence;
  const uint8_t head[8] = {0xFF, 0xFF, 0xFF, 0xC5, 0x04, 0x00, 0x00, 0x00};  // frame count, marker
  std::memcpy(p, head, 8);
  p[8] = static_cast<uint8_t>((codec[0] & 0x0F) | (profile == 1 ? 0x40 : 0x00));
  std::memcpy(p + 9, codec + 1, 3);
  le32(p + 12, static_cast<uint32_t>(info.video.height));
  le32(p + 16, static_cast<uint32_t>(info.video.width));
  le32(p + 20, 0x0C);
  std::memset(p + 24, 0, 8);
  le32(p + 32, static_cast<uint32_t>(info.video.frame_rate));
  writeInt(b + kVc1Marker, kRcvMarker);
  b[kRcvSequenceLen] = 36;
  return true;
}

void rcvFrameHeader(uint8_t *b, int profile, uint32_t frame_size, bool key) {
  std::memset(b + kRcvFrame, 0, 8);
  if (profile < kVc1Advanced) {
    b[kRcvFrame] = static_cast<uint8_t>(frame_size);
    b[kRcvFrame + 1] = static_cast<uint8_t>(frame_size >> 8);
    b[kRcvFrame + 2] = static_cast<uint8_t>(frame_size >> 16);
    b[kRcvFrame + 3] = key ? 0x80 : 0x00;
  }
  b[kRcvFrameLen] = readInt(b + kVc1Marker) == kRcvMarker ? 8 : 4;
}

// The sequence (frame false) or frame payload header of a VC-1 part.
bool vc1PayloadHeader(uint8_t *b, int profile, bool frame, uint32_t frame_size, const LocalAvInfo &info) {
  uint8_t *lengthByte = b + (frame ? kVc1FramePayloadLen : kSeqPayloadLen);
  *lengthByte = 0;
  if (profile == kVc1Advanced) return true;
  if (profile == 2) {
    BMEDIA_LOG("%s vc1 payload header :Invalid profile id %d \n", kMiscTag, profile);
    return false;
  }
  const uint8_t codec = profile == 1 ? kVc1Main : kVc1Simple;
  const uint32_t size = frame ? b[kRcvFrameLen] + (frame_size & 0xFFFFFF) + kPayloadHeaderSize
                              : b[kRcvSequenceLen] + kPayloadHeaderSize;
  payloadHeader(b + (frame ? kVc1FramePayload : kSeqPayload), size, codec, info);
  *lengthByte = kPayloadHeaderSize;
  return true;
}

}  // namespace

extern "C" {

int BMedia_trident_h263_header(BMediaTridentBlock *block, const LocalAvInfo *info, uint32_t frame_size) {
  return frameHeader(block, info, frame_size, kH263, true);
}

int BMedia_trident_divx_header(BMediaTridentBlock *block, const LocalAvInfo *info, uint32_t frame_size) {
  return frameHeader(block, info, frame_size, kDivx, false);
}

int BMedia_trident_vc1_header(BMediaTridentBlock *block, const LocalAvInfo *info, uint32_t frame_size, int,
                              const uint8_t *codec_data, int key_frame) {
  if (!block || !info || !codec_data) return -1;
  if (info->video.codec != 8 && info->video.codec != 9) return -1;  // VC-1, Video Codec 1
  uint8_t *b = block->bytes;
  const int profile = codec_data[0] >> 6;
  writeInt(b + kVc1Profile, profile);
  auto fail = [](const char *what) {
    BMEDIA_LOG("%s %s\n", kMiscTag, what);
    return -1;
  };
  int count = 0;
  if (b[kVc1WantSequence] == 1) {
    if (!rcvSequenceHeader(b, profile, codec_data, *info)) return fail("Trident VC1 Make Sequence Header failed ");
    if (!vc1PayloadHeader(b, profile, false, frame_size, *info)) return fail(" Trident VC1 Make Payload Header failed");
    startCode(b + kSeqStart, profile == kVc1Advanced ? 0x0F : 0x31);
    count = b[kSeqStart + 4] + b[kRcvSequenceLen] + b[kSeqPayloadLen];
  }
  rcvFrameHeader(b, profile, frame_size, key_frame != 0);
  if (!vc1PayloadHeader(b, profile, true, frame_size, *info)) return fail(" Trident VC1 Make Payload Header failed");
  if (profile == kVc1Advanced) startCode(b + kVc1EntryPoint, 0x0E);
  startCode(b + kVc1FrameStart, profile == kVc1Advanced ? 0x0D : 0x32);
  return count + b[kRcvFrameLen] + b[kVc1FrameStart + 4] + b[kVc1FramePayloadLen];
}

}  // extern "C"
