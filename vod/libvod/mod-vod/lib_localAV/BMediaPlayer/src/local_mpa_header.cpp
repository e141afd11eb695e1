// MPEG audio frame headers: the valid-header test, the decoder with the bitrate, sample-rate
// and samples-per-frame tables of MPEG-1, MPEG-2 and MPEG-2.5, the frame check, the two-frame
// sync search and the ID3v2 and RIFF signatures.
#include "local_mpa_header.h"

#include "bmedia_log.h"
#include "local_mp3_internal.h"

#include <array>
#include <cstring>

namespace {

constexpr const char *kTag = "[VOD][AVPLAYER][MP3]";

// Version bits: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved. Layer bits: 3 Layer I, 2 Layer II,
// 1 Layer III, 0 reserved.
constexpr uint32_t kVersionMpeg1 = 3;
constexpr uint32_t kVersionReserved = 1;
constexpr uint32_t kLayerI = 3;
constexpr uint32_t kLayerII = 2;
constexpr uint32_t kLayerReserved = 0;

// Bitrates in kbit/s by bitrate index (0 free format and 15 reserved are never used).
using BitrateRow = std::array<uint16_t, 16>;
constexpr BitrateRow kMpeg1LayerI{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0};
constexpr BitrateRow kMpeg1LayerII{0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
constexpr BitrateRow kMpeg1LayerIII{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr BitrateRow kMpeg2LayerI{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0};
constexpr BitrateRow kMpeg2LayerIIAndIII{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};

// Sample rates in Hz by version bits and sample-rate index.
constexpr std::array<std::array<uint32_t, 3>, 4> kSampleRates{{
    {11025, 12000, 8000},   // MPEG-2.5
    {0, 0, 0},              // reserved
    {22050, 24000, 16000},  // MPEG-2
    {44100, 48000, 32000},  // MPEG-1
}};

// MPEG-2 and MPEG-2.5 share one pair of tables, in which Layers II and III also share a row. For
// example, MPEG-1 Layer III with index 9 gives 128, while MPEG-2 Layer III with index 9 gives 80.
// The index is not checked here, so it must be below 16.
constexpr uint16_t bitrateOf(uint32_t version, uint32_t layer, uint32_t index) {
  if (version == kVersionMpeg1)
    return layer == kLayerI ? kMpeg1LayerI[index] : layer == kLayerII ? kMpeg1LayerII[index] : kMpeg1LayerIII[index];
  return layer == kLayerI ? kMpeg2LayerI[index] : kMpeg2LayerIIAndIII[index];
}

// Layer III of MPEG-2 and MPEG-2.5 is the one case left for 576, half of the MPEG-1 count. The
// byte-length formulas in the frame parser follow the same three cases and must stay in step with
// this.
constexpr uint16_t samplesOf(uint32_t version, uint32_t layer) {
  if (layer == kLayerI) return 384;
  if (layer == kLayerII || version == kVersionMpeg1) return 1152;
  return 576;
}

uint32_t bigEndian32(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint32_t littleEndian32(const uint8_t *p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The decoded length after the header of a valid header word at p, else 0.
int frameBodyAt(const uint8_t *p) {
  const uint32_t h = bigEndian32(p);
  // The parser below does not look at the sync bits, so this test has to come first; without it,
  // arbitrary bytes with plausible fields would yield a length.
  if (local_mp3_header_is_valid(h) != 0) return 0;
  return local_mp3_parse_frame_header(static_cast<uint16_t>(h & 0xFFFF), p[1], nullptr, nullptr);
}

// A chunk id at offset `at` of n bytes.
bool idAt(const uint8_t *p, int64_t n, int64_t at, const char *id) {
  // The bounds are compared before memcmp, so an id that would cross the end counts as absent.
  // Offsets are 64-bit because they are built from 32-bit chunk sizes taken from the file.
  return at >= 0 && at + 4 <= n && std::memcmp(p + at, id, 4) == 0;
}

}  // namespace

// Returns 0 for a valid header and -1 otherwise, so callers compare with 0 instead of using the
// result as a truth value.
int local_mp3_header_is_valid(uint32_t h) {
  // 0xFFDFFFFF is the largest word whose eleventh bit from the top is clear. Anything above it is
  // at least 0xFFE00000 and so has all 11 sync bits set; 0xFFFB9064 passes.
  if (h <= 0xFFDFFFFFu) return -1;
  if (((h >> 19) & 3) == kVersionReserved) return -1;
  if (((h >> 17) & 3) == kLayerReserved) return -1;
  const uint32_t bitrate = (h >> 12) & 15;
  if (bitrate == 15 || bitrate == 0) return -1;
  // Index 3 is reserved and has no column in kSampleRates.
  if (((h >> 10) & 3) == 3) return -1;
  return 0;
}

// Returns the frame's length without its 4 header bytes, or 0 for a reserved or free-format field.
// FF FB 90 64 gives version 3, layer 1, bitrate index 9 (128) and rate index 0 (44100): 144000 *
// 128 / 44100 = 417 without padding, so 413 is returned. Sync must be tested by the caller, and
// both output pointers may be null.
int local_mp3_parse_frame_header(uint16_t bytes23, uint8_t byte1, Mp3FrameHeaderInfo *info,
                                 int *samples_per_frame) {
  const uint32_t version = (byte1 >> 3) & 3;
  const uint32_t layer = (byte1 >> 1) & 3;
  const uint32_t bitrate_index = (bytes23 >> 12) & 15;
  const uint32_t rate_index = (bytes23 >> 10) & 3;
  const uint32_t padding = (bytes23 >> 9) & 1;
  // These exits protect the lookups below: rate index 3 would read past the row, and the reserved
  // version's rates are 0, which would divide by zero.
  if (version == kVersionReserved || layer == kLayerReserved || bitrate_index == 0 || bitrate_index == 15 ||
      rate_index == 3)
    return 0;
  const uint32_t bitrate = bitrateOf(version, layer, bitrate_index);
  const uint32_t rate = kSampleRates[version][rate_index];
  const uint16_t samples = samplesOf(version, layer);
  uint32_t length = 0;
  if (layer == kLayerI)
    length = 4 * (12000 * bitrate / rate + padding);
  else if (layer == kLayerII || version == kVersionMpeg1)
    length = 144000 * bitrate / rate + padding;
  else
    length = 72000 * bitrate / rate + padding;
  if (info) {
    // Channel mode 3 is single channel; stereo, joint stereo and dual channel count as two.
    info->channels = ((bytes23 >> 6) & 3) == 3 ? 1 : 2;
    info->bits_per_sample = 16;
    info->bitrate = static_cast<uint16_t>(bitrate);
    info->sample_rate = rate;
    info->layer = static_cast<uint8_t>(layer);
    info->version = static_cast<uint8_t>(version);
    info->samples_per_frame = samples;
  }
  if (samples_per_frame) *samples_per_frame = samples;
  return static_cast<int>(length) - 4;
}

int local_mp3_check_frame_header(LocalMp3Player *player, const uint8_t *bytes, int length) {
  if (!bytes || length < 4) return -1;
  // The 16-bit word shifted right by 5 leaves the 11 sync bits, which must all be ones.
  if ((((static_cast<uint32_t>(bytes[0]) << 8) | bytes[1]) >> 5) != 0x7FF) return -1;
  Mp3FrameHeaderInfo info{};
  int samples = 0;
  const uint16_t bytes23 = static_cast<uint16_t>((bytes[2] << 8) | bytes[3]);
  const int body = local_mp3_parse_frame_header(bytes23, bytes[1], &info, &samples);
  if (body == 0) return -1;
  // With a null player this is a pure test. The RIFF check uses that for the second frame, so the
  // fields recorded from the first one stay.
  if (player) {
    // The parser returned the length behind the header, so the 4 bytes are added back to store the
    // whole frame.
    player->first_frame_size = body + 4;
    player->samples_per_frame = samples;
    player->sample_rate = info.sample_rate;
    LocalAvAudio &track = player->info.audio[0];
    track.channels = info.channels;
    track.bits_per_sample = info.bits_per_sample;
    track.sample_rate = static_cast<int32_t>(info.sample_rate);
    track.bit_rate = info.bitrate;
    track.channel_mode = static_cast<uint8_t>((bytes[3] >> 6) & 3);
    track.mpeg_flag = static_cast<uint8_t>((bytes[3] >> 3) & 1);
  }
  return 0;
}

int local_mp3_find_sync(const uint8_t *bytes, int length, int *offset) {
  if (!bytes) return -1;
  const int64_t n = length;
  for (int64_t i = 0; i + 4 <= n; ++i) {
    const int body = frameBodyAt(bytes + i);
    if (body <= 0) continue;
    const int64_t next = i + body + 4;
    // The following header must lie in the buffer too: a 417-byte frame at offset 0 needs 421
    // bytes. The search goes on instead of giving up, since a later candidate with a shorter frame
    // may still fit.
    if (next + 4 > n) continue;
    const uint32_t h = bigEndian32(bytes + i);
    const uint32_t h2 = bigEndian32(bytes + next);
    // A chance sync pattern inside other data seldom points at a second valid header that agrees
    // in the masked bits, which is why one header alone is not accepted.
    if (local_mp3_header_is_valid(h2) == 0 &&
        (h & LOCAL_MP3_SAME_STREAM_MASK) == (h2 & LOCAL_MP3_SAME_STREAM_MASK)) {
      if (offset) *offset = static_cast<int>(i);
      return 0;
    }
  }
  return -1;
}

// Reads 5 bytes without a length argument, so the caller must have them at hand. Returns 0 for a
// tag and -1 otherwise.
int local_mp3_is_id3v2(const uint8_t *bytes) {
  if (!bytes || std::memcmp(bytes, "ID3", 3) != 0) return -1;
  // Major version in byte 3, revision in byte 4: read little-endian, at most 4 admits only
  // revision 0 of versions up to 2.4.
  const uint32_t version = bytes[3] | (static_cast<uint32_t>(bytes[4]) << 8);
  // Bytes 03 00 read as 3 and pass; 03 01 read as 259 and fail.
  return version <= 4 ? 0 : -1;
}

int local_mp3_riff_check(LocalMp3Player *player, const uint8_t *p, int length, int *data_offset, int *type) {
  if (!p || length < 0) return -1;
  const int64_t n = length;
  if (!idAt(p, n, 0, "RIFF") || !idAt(p, n, 12, "fmt ") || n < 20) return -1;
  int64_t f = littleEndian32(p + 16);
  // f starts as the size of the fmt chunk, so the next chunk id stands at 20 + f. A fact chunk is
  // folded into f together with its 8-byte head: with f = 30 and a 4-byte fact chunk at 50, f
  // becomes 42, data is looked for at 62 and its content starts at 70.
  if (idAt(p, n, 20 + f, "fact")) {
    if (24 + f + 4 > n) return -1;
    f += 8 + static_cast<int64_t>(littleEndian32(p + 24 + f));
  }
  if (!idAt(p, n, 20 + f, "data")) return -1;
  const int64_t d = f + 28;
  // Five bytes are what the ID3v2 test reads.
  if (d + 5 > n) return -1;
  // The kind is 2 for an ID3v2 tag at the start of the data, 1 for two frames in a row, and 0 when
  // just the first frame header could be confirmed. All three return success.
  int kind = 0;
  if (local_mp3_is_id3v2(p + d) == 0) {
    kind = 2;
    BMEDIA_LOG("%s Yes It a riff id3 mp3 \n", kTag);
  } else {
    if (local_mp3_check_frame_header(player, p + d, static_cast<int>(n - d)) != 0) {
      BMEDIA_LOG("%s It is not a riff mp3 \n", kTag);
      return -1;
    }
    const int64_t next = d + frameBodyAt(p + d) + 4;
    if (next < n && local_mp3_check_frame_header(nullptr, p + next, static_cast<int>(n - next)) == 0) {
      kind = 1;
      BMEDIA_LOG("%s Yes It a riff mp3 \n", kTag);
    }
  }
  if (data_offset) *data_offset = static_cast<int>(d);
  if (type) *type = kind;
  return 0;
}
