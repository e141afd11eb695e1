/* The transport-stream codes the PMT readers map to the media library's codec codes: one row
 * per stream_type, and the descriptor tags of private PES streams. Shared by the TS helpers
 * and the transport-stream players. */
#ifndef BMEDIA_STREAM_TYPES_H
#define BMEDIA_STREAM_TYPES_H

#ifdef __cplusplus
#include <cstdint>

namespace bmedia {

enum class EsKind : uint8_t { Video, Audio };

struct StreamTypeRow {
  uint8_t stream_type;
  EsKind kind;
  int16_t codec;     // video or audio codec code
  bool in_m2ts;      // also read by the M2TS PMT reader
  const char *note;  // a doubt logged when the row is used, or null
};

inline constexpr StreamTypeRow kStreamTypes[] = {
    {0x01, EsKind::Video, 1, true, nullptr},    // MPEG-1 video
    {0x02, EsKind::Video, 2, true, nullptr},    // MPEG-2 video
    {0x1B, EsKind::Video, 3, true, nullptr},    // H.264
    {0x42, EsKind::Video, 4, true, nullptr},    // AVS
    {0xEA, EsKind::Video, 8, false, nullptr},   // VC-1
    {0x03, EsKind::Audio, 1, true, nullptr},    // MPEG-1 audio
    {0x04, EsKind::Audio, 2, true, nullptr},    // MPEG-2 audio
    {0x0F, EsKind::Audio, 4, true, nullptr},    // AAC (ADTS)
    {0x11, EsKind::Audio, 7, true, nullptr},    // enhanced AC-3 (LATM slot in some muxers)
    {0x80, EsKind::Audio, 14, true, "I am not sure it is right lpcmdvd"},  // LPCM of Blu-ray
    {0x81, EsKind::Audio, 6, true, nullptr},    // AC-3
    {0x82, EsKind::Audio, 8, false, nullptr},   // DTS
    {0x83, EsKind::Audio, 24, false, nullptr},  // TrueHD
    {0x86, EsKind::Audio, 8, true, "I am not sure it is right dts"},
};

inline constexpr uint8_t kPrivatePesStreamType = 0x06;

// Descriptor tags read in the elementary-stream loop.
inline constexpr uint8_t kLanguageDescriptor = 0x0A;
inline constexpr uint8_t kSubtitlingDescriptor = 0x59;

struct PrivateAudioRow {
  uint8_t tag;
  int16_t codec;
  bool in_m2ts;
};
inline constexpr PrivateAudioRow kPrivateAudioDescriptors[] = {
    {0x6A, 6, true},   // AC-3 descriptor
    {0x7A, 7, false},  // enhanced AC-3 descriptor
};

inline constexpr const StreamTypeRow *findStreamType(uint8_t type, bool m2ts) {
  for (const auto &row : kStreamTypes)
    if (row.stream_type == type && (!m2ts || row.in_m2ts)) return &row;
  return nullptr;
}

}  // namespace bmedia
#endif

#endif
