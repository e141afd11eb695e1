// The Matroska player's probe, its codec tables and configuration readers: CodecID rows for
// video, audio and subtitles, the VFW compression classes, the BITMAPINFOHEADER reader, and the
// AVC and AAC configurations the decoders are given. Called on the local player's open path.
#include "local_mkv_player.h"

#include "bmedia_log.h"
#include "local_aac_player.h"
#include "local_audio_frames.h"

#include <cstring>
#include <iterator>

namespace {

constexpr const char *kTag = "[VOD][AVPLAYER][MKV]";
constexpr const char *kUtilTag = "[VOD][LOCAL][AVPLAYER][MKV][UTIL]";

constexpr LocalMkvVideoCodec kVideoCodecs[] = {
    {"V_MPEG4/ISO/AVC", 3, LOCAL_MKV_VIDEO_AVC},
    {"V_MPEG4/ISO/ASP", 6, LOCAL_MKV_VIDEO_ASP},
    {"V_MS/VFW/FOURCC", 0, LOCAL_MKV_VIDEO_VFW},  // the codec comes from the compression
    {"V_MPEG2", 2, LOCAL_MKV_VIDEO_NONE},
};
// Returned in place of null when no row matches, so a caller can read codec and configuration kind
// without a test.
constexpr LocalMkvVideoCodec kOtherVideo{"", 21, LOCAL_MKV_VIDEO_NONE};

// The fourth column numbers the AAC profiles as the configuration reader below does, object type
// minus one: MAIN 0, LC 1, SSR 2, LTP 3. Both ways of finding the parameters therefore give the
// same profile value.
constexpr LocalMkvAudioCodec kAudioCodecs[] = {
    {"A_AAC", 4, LOCAL_MKV_AUDIO_AAC_CONFIG, 0, "MKV AAC"},
    {"A_AAC/MPEG2/LC", 4, LOCAL_MKV_AUDIO_AAC_CODEC_ID, 1, "AAC"},
    {"A_AAC/MPEG2/LC/SBR", 4, LOCAL_MKV_AUDIO_AAC_CODEC_ID, 1, "AAC"},
    {"A_AAC/MPEG4/LC", 4, LOCAL_MKV_AUDIO_AAC_CODEC_ID, 1, "AAC"},
    {"A_AAC/MPEG4/LC/SBR", 4, LOCAL_MKV_AUDIO_AAC_CODEC_ID, 1, "AAC"},
    {"A_AAC/MPEG2/MAIN", 4, LOCAL_MKV_AUDIO_AAC_CODEC_ID, 0, "AAC"},
    {"A_AAC/MPEG4/MAIN", 4, LOCAL_MKV_AUDIO_AAC_CODEC_ID, 0, "AAC"},
    {"A_AAC/MPEG2/SSR", 4, LOCAL_MKV_AUDIO_AAC_CODEC_ID, 2, "AAC"},
    {"A_AAC/MPEG4/SSR", 4, LOCAL_MKV_AUDIO_AAC_CODEC_ID, 2, "AAC"},
    {"A_AAC/MPEG4/LTP", 4, LOCAL_MKV_AUDIO_AAC_CODEC_ID, 3, "AAC"},
    {"A_AC3", 6, LOCAL_MKV_AUDIO_PLAIN, 0, "AC3"},
    {"A_EAC3", 7, LOCAL_MKV_AUDIO_PLAIN, 0, "AC3+"},
    {"A_DTS", 8, LOCAL_MKV_AUDIO_PLAIN, 0, "DTS"},
    {"A_MPEG/L3", 3, LOCAL_MKV_AUDIO_PLAIN, 0, "MP3"},
    {"A_PCM/INT/LIT", 10, LOCAL_MKV_AUDIO_PLAIN, 0, "PCM"},
    {"A_VORBIS", 23, LOCAL_MKV_AUDIO_VORBIS, 0, "Vorbis"},
    {"A_MPEG/L1", 1, LOCAL_MKV_AUDIO_PLAIN, 0, "MPEG1"},
    {"A_MPEG/L2", 1, LOCAL_MKV_AUDIO_PLAIN, 0, "MPEG1"},
};
constexpr LocalMkvAudioCodec kOtherAudio{"", 0, LOCAL_MKV_AUDIO_PLAIN, 0, "unsupported"};

struct SubtitleRow {
  const char *prefix;
  int kind;
};
// These are prefixes: a CodecID with further characters after one of them still matches its row.
constexpr SubtitleRow kSubtitles[] = {
    {"S_TEXT/SSA", 0x100}, {"S_TEXT/ASS", 0x101}, {"S_TEXT/UTF8", 0x109}, {"S_VOBSUB", 0x106}};
constexpr int kOtherSubtitle = 0x10A;

struct FourccRow {
  char fourcc[5];
  int kind;
};
// Matching is by exact bytes, so just the listed spellings count: "xvid" and "XVID" are found,
// while "Xvid" falls to the other class. A new code needs a row for each spelling expected.
constexpr FourccRow kFourccs[] = {
    {"divx", LOCAL_MKV_FOURCC_MPEG4}, {"DIVX", LOCAL_MKV_FOURCC_MPEG4}, {"div5", LOCAL_MKV_FOURCC_MPEG4},
    {"DIV5", LOCAL_MKV_FOURCC_MPEG4}, {"div6", LOCAL_MKV_FOURCC_MPEG4}, {"DIV6", LOCAL_MKV_FOURCC_MPEG4},
    {"dx50", LOCAL_MKV_FOURCC_MPEG4}, {"DX50", LOCAL_MKV_FOURCC_MPEG4}, {"xvid", LOCAL_MKV_FOURCC_MPEG4},
    {"XVID", LOCAL_MKV_FOURCC_MPEG4}, {"FMP4", LOCAL_MKV_FOURCC_MPEG4}, {"fmp4", LOCAL_MKV_FOURCC_MPEG4},
    {"3IV1", LOCAL_MKV_FOURCC_MPEG4}, {"3iv1", LOCAL_MKV_FOURCC_MPEG4}, {"3IV2", LOCAL_MKV_FOURCC_MPEG4},
    {"3iv2", LOCAL_MKV_FOURCC_MPEG4}, {"wmva", LOCAL_MKV_FOURCC_VC1},   {"WMVA", LOCAL_MKV_FOURCC_VC1},
    {"wvc1", LOCAL_MKV_FOURCC_VC1},   {"WVC1", LOCAL_MKV_FOURCC_VC1},   {"vssh", LOCAL_MKV_FOURCC_H264},
    {"VSSH", LOCAL_MKV_FOURCC_H264},  {"AVC ", LOCAL_MKV_FOURCC_H264},  {"avc ", LOCAL_MKV_FOURCC_H264},
    {"AVC1", LOCAL_MKV_FOURCC_H264},  {"avc1", LOCAL_MKV_FOURCC_H264},  {"H264", LOCAL_MKV_FOURCC_H264},
    {"h264", LOCAL_MKV_FOURCC_H264},  {"X264", LOCAL_MKV_FOURCC_H264},  {"x264", LOCAL_MKV_FOURCC_H264},
};

// The longest AVCDecoderConfigurationRecord looked at: sets longer than this would not fit
// the 255-byte header anyway.
constexpr uint32_t kAvcRecordMax = 1024;

constexpr uint32_t kEbmlId = 0x1A45DFA3;
// An EBML header is a few dozen bytes; a larger one is not looked through.
constexpr uint64_t kEbmlHeaderMax = 4096;

// Put together byte by byte, so neither the alignment of p nor the byte order of the processor
// matters. The bytes 28 00 00 00 give 40. The casts come before the shifts because a top byte of
// 0x80 or more would not fit a signed int after the shift by 24.
uint32_t le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

extern "C" {

const uint8_t BMedia_mkv_mpeg4_header[64] = {
    0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x89, 0x13, 0x00, 0x00, 0x01, 0x00, 0x00,
    0x00, 0x01, 0x20, 0x00, 0xC4, 0x8D, 0x8A, 0xEE, 0x05, 0x28, 0x04, 0x5A, 0x14, 0x43, 0x00, 0x00,
    0x01, 0xB2, 0x4C, 0x61, 0x76, 0x63, 0x35, 0x32, 0x2E, 0x39, 0x37, 0x2E, 0x30, 0x00, 0x00, 0x01,
    0xFE, 0x0E, 0x61, 0x6D, 0x6C, 0x75, 0x47, 0x67, 0xFF, 0xFF, 0x7A, 0x6F, 0x65, 0xA5, 0x05, 0x40};

// CodecIDs must match in full. A null one matches nothing and yields the fallback row.
const LocalMkvVideoCodec *local_mkv_video_codec(const char *codec_id) {
  for (const LocalMkvVideoCodec &row : kVideoCodecs)
    if (codec_id && std::strcmp(row.codec_id, codec_id) == 0) return &row;
  return &kOtherVideo;
}

// Passing a row of the table as after resumes the search behind it, while null or the fallback row
// starts at the top. Each CodecID has one row at present, so a second lookup with the row just
// found ends at the fallback.
const LocalMkvAudioCodec *local_mkv_audio_codec(const char *codec_id, const LocalMkvAudioCodec *after) {
  const LocalMkvAudioCodec *row = kAudioCodecs;
  if (after >= std::begin(kAudioCodecs) && after < std::end(kAudioCodecs)) row = after + 1;
  for (; codec_id && row < std::end(kAudioCodecs); ++row)
    if (std::strcmp(row->codec_id, codec_id) == 0) return row;
  return &kOtherAudio;
}

// A null or unknown CodecID gives 0x10A, so the result is a usable kind in every case.
int local_mkv_subtitle_kind(const char *codec_id) {
  for (const SubtitleRow &row : kSubtitles)
    if (codec_id && std::strncmp(codec_id, row.prefix, std::strlen(row.prefix)) == 0) return row.kind;
  return kOtherSubtitle;
}

int local_mkv_fourcc_class(const uint8_t fourcc[4]) {
  for (const FourccRow &row : kFourccs)
    if (std::memcmp(row.fourcc, fourcc, 4) == 0) return row.kind;
  return LOCAL_MKV_FOURCC_OTHER;
}

int BMedia_mkv_bitmapinfo(const uint8_t *data, uint32_t length, LocalMkvBitmapInfo *out) {
  // 40 bytes is the fixed length of a BITMAPINFOHEADER. The fields taken below end at byte 24, and
  // the rest of the header is not read.
  if (!data || !out || length < 40) return -1;
  out->size = le32(data);
  out->width = static_cast<int32_t>(le32(data + 4));
  // Kept signed, since the format uses a negative height for pictures stored top row first.
  out->height = static_cast<int32_t>(le32(data + 8));
  out->planes = le16(data + 12);
  out->bit_count = le16(data + 14);
  std::memcpy(out->compression, data + 16, 4);
  out->image_size = le32(data + 20);
  // Replaces unprintable bytes with a dot for the log line alone. The compression handed out keeps
  // its raw bytes for the comparison with the table.
  const auto shown = [&](int i) { return out->compression[i] >= 0x20 && out->compression[i] < 0x7F ? out->compression[i] : '.'; };
  BMEDIA_LOG("%s Bitmapinfo: Size:%u (%ux%u) Compression: %c%c%c%c\n", kUtilTag, out->size,
             static_cast<unsigned>(out->width), static_cast<unsigned>(out->height), shown(0), shown(1), shown(2), shown(3));
  return 0;
}

int BMedia_mkv_vc1_config(const uint8_t *, uint32_t) { return -1; }

int local_mkv_player_probe(void *file, void *, uint32_t) {
  BMEDIA_LOG("%s Probe Begin For MKV Decoder \n", kTag);
  // The reader state is shared by the whole module, so a probe leaves it directed at this file.
  BMedia_mkv_set_file(localaudio::slotOf(file));
  BMediaAtomCursor reader{};
  BMedia_atom_cursor_seek(&reader, BMediaU64{0, 0});
  BMediaMkvHeader header{};
  BMediaMkvEbml ebml{};
  // The conditions run in order and stop at the first failure: the id and the size limit are
  // checked before the header's content is parsed, and the content before it is judged.
  const bool matroska = BMedia_mkv_parse_header(&reader, &header) == 0 && header.id == kEbmlId &&
                        header.size <= kEbmlHeaderMax && BMedia_mkv_parse_ebml(&reader, header.size, &ebml) == 0 &&
                        BMedia_mkv_check_ebml(&ebml) == 0;
  if (matroska) {
    BMEDIA_LOG("%s Probe OK,It's A MKV File\n", kTag);
    return 0;
  }
  BMEDIA_LOG("%s Probe Failed,It isn't A MKV File\n", kTag);
  return -1;
}

int BMedia_mkv_avc_config(const uint8_t *data, uint32_t length, BMediaCodecData *out) {
  if (!out) return -1;
  // Cleared before the input is examined, so a record refused as missing or too short leaves an
  // empty configuration and not an older one.
  out->length = 0;
  if (!data || length < 8) return -1;
  // The shared reader takes the record as the body of an avcC box.
  uint8_t box[4 + kAvcRecordMax];
  // Limits the copy to the room behind the four tag bytes: a record of 1500 bytes is cut to 1024,
  // which makes a box of 1028.
  const uint32_t kept = length < kAvcRecordMax ? length : kAvcRecordMax;
  std::memcpy(box, "avcC", 4);
  std::memcpy(box + 4, data, kept);
  return BMedia_avcc_to_annexb(box, 4 + kept, out);
}

// Reads the start of an AudioSpecificConfig: 5 bits of object type, 4 of frequency index, 4 of
// channels. The bytes 0x12 0x10 give object type 2 and so profile 1, index 4 and 2 channels.
int BMedia_mkv_aac_config(const uint8_t *data, uint32_t length, LocalMkvAacParams *out) {
  if (!data || !out || length < 2) return -1;
  const int objectType = data[0] >> 3;
  // Object type 0 would turn into profile -1, so it is refused before out is touched.
  if (objectType == 0) {
    BMEDIA_LOG("%s Aac profile Find Error\n", kTag);
    return -1;
  }
  out->profile = objectType - 1;
  out->index = ((data[0] & 0x07) << 1) | (data[1] >> 7);
  out->channels = (data[1] >> 3) & 0x0F;
  return 0;
}

uint32_t local_mkv_sample_rate(double sampling_frequency) {
  // Written as a negation so that a NaN is refused too. The upper bound keeps the conversion
  // defined and the added 1 from wrapping.
  if (!(sampling_frequency > 0) || sampling_frequency >= 4294967294.0) return 0;
  // Drops the fraction and rounds odd rates up to the next even one: 11025 becomes 11026, and
  // 44100 stays.
  return (static_cast<uint32_t>(sampling_frequency) + 1) & ~1u;
}

// Takes the profile from the CodecID row, and the frequency index and channels from the first
// Audio record of the track. It serves tracks whose CodecID itself spells out the AAC profile.
int BMedia_mkv_aac_from_codec_id(const BMediaMkvTrackEntry *track, const LocalMkvAudioCodec *row,
                                 LocalMkvAacParams *out) {
  if (!track || !row || !out || !track->has_CodecID || track->Audio.count < 1 || !track->Audio.records) return -1;
  const auto *audio = static_cast<const BMediaMkvAudio *>(track->Audio.records);
  if (!audio->has_SamplingFrequency || !audio->has_Channels) return -1;
  const int index = BMedia_info_aac_set_sampling_frequency_index(local_mkv_sample_rate(audio->SamplingFrequency));
  const int channels = BMedia_info_aac_set_channel_configuration(audio->Channels);
  // Both lookups are checked before the first store, so a failed call leaves out as it was.
  if (index < 0 || channels < 0) return -1;
  out->profile = row->profile;
  out->index = index;
  out->channels = channels;
  return 0;
}

}  // extern "C"
