// The Matroska player's track mapping: each TrackEntry of the Tracks element becomes the video
// entry, an audio entry or a subtitle entry of the media information, with the codec data and
// per-track delivery facts (frame durations, stripped headers, the Vorbis setup) the block pump
// needs. Runs on the local player's open path inside create.
#include "local_mkv_player.h"

#include "bmedia.h"
#include "bmedia_log.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char *kTag = "[VOD][AVPLAYER][MKV]";
constexpr uint32_t kSubtitleTrackType = 0x11;
constexpr uint32_t kHeaderStripping = 3;
constexpr uint32_t kNoTrack = UINT32_MAX;  // an entry whose blocks are passed over

// Gives 0 for a track without codec data; the return type matches the %#lx of the log lines.
unsigned long privateSize(const BMediaMkvTrackEntry &t) { return t.has_CodecPrivate ? t.CodecPrivate.size : 0ul; }

// The cast is unchecked, so T must be the record type of the table's description. An empty table
// gives null, which callers either test or rule out by checking the count beforehand.
template <typename T>
const T *first(const BMediaMkvTable &table) {
  return table.count ? static_cast<const T *>(table.records) : nullptr;
}

// What a track's content encoding asks of the player.
enum class Encoding { kNone, kStrip, kUnsupported };

// The first ContentEncoding's first ContentCompression: header stripping is put back at
// delivery (settings of at most 128 bytes; longer ones are not kept). Any other compression,
// and an encoding without compression (encryption only), leaves the track out.
Encoding contentEncoding(const BMediaMkvTrackEntry &t, LocalMkvStrip *strip, const char *kind) {
  const auto *encodings = first<BMediaMkvContentEncodings>(t.ContentEncodings);
  // Both the flag and a record are needed; an element that was present but empty counts as no
  // encoding.
  if (!t.has_ContentEncodings || !encodings) return Encoding::kNone;
  const auto *encoding = first<BMediaMkvContentEncoding>(encodings->ContentEncoding);
  if (!encoding) return Encoding::kNone;
  const auto *compression = first<BMediaMkvContentCompression>(encoding->ContentCompression);
  // Algorithm 0, which is also the default, ends here along with every other value but 3. The
  // compression pointer is null for an encoding that only encrypts.
  if (!compression || compression->ContentCompAlgo != kHeaderStripping) {
    BMEDIA_LOG("%s %s not support Content uncompress\n", kTag, kind);
    return Encoding::kUnsupported;
  }
  const BMediaMkvData &settings = compression->ContentCompSettings;
  // The length has to be checked before the copy, as bytes is a fixed array. On this path strip is
  // left untouched, and the result is still kStrip, so the track stays mapped.
  if (settings.size > LOCAL_MKV_STRIP_SIZE) {
    BMEDIA_LOG("%s Content compress,but the %s header is too big,not saved\n", kTag, kind);
    return Encoding::kStrip;
  }
  BMEDIA_LOG("%s Content compress,add %s header\n", kTag, kind);
  strip->length = settings.size;
  // Empty settings may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (settings.size) std::memcpy(strip->bytes, settings.bytes, settings.size);
  return Encoding::kStrip;
}

// The start-code form's length of a well-formed AVCDecoderConfigurationRecord (start codes
// and sets), 0 when its sets run past it.
uint32_t avcHeaderLength(const uint8_t *data, uint32_t size) {
  // Five fixed bytes and the two set counts make 7, the shortest record there can be.
  if (!data || size < 7) return 0;
  uint32_t at = 5, total = 0;
  for (int kind = 0; kind < 2; ++kind) {
    // Also catches a record that ends right after its sequence sets, with no picture set count
    // left to read.
    if (at >= size) return 0;
    // The sequence set count shares its byte with reserved upper bits, so 0xE1 means one set; the
    // picture set count uses the whole byte.
    const unsigned count = kind == 0 ? data[at] & 0x1F : data[at];
    ++at;
    total += 4;
    for (unsigned i = 0; i < count; ++i) {
      if (at + 2 > size) return 0;
      const uint32_t length = static_cast<uint32_t>(data[at]) << 8 | data[at + 1];
      at += 2;
      // Compared by subtraction because the check above has ensured that at does not exceed size,
      // so this cannot wrap.
      if (length > size - at) return 0;
      at += length;
      total += length;
    }
  }
  // One sequence set of 24 bytes and one picture set of 4 give 4 + 24 + 4 + 4 = 36.
  return total;
}

// The text cut to the field, the rest of the field zeroed.
void copyText(char *to, size_t capacity, const char *from) {
  if (capacity == 0) return;
  size_t length = 0;
  // Stops one short of the capacity so that the memset below always has at least one byte left for
  // the terminator: "engl" in a field of 4 becomes "eng".
  for (; length + 1 < capacity && from[length] != '\0'; ++length) to[length] = from[length];
  std::memset(to + length, 0, capacity - length);
}

// Longer data is cut to the field, and priv_len gives the bytes actually stored, not the length
// passed in.
void setCodecData(LocalAvVideo &video, const uint8_t *bytes, uint32_t length) {
  video.priv_len = static_cast<int32_t>(std::min<uint32_t>(length, sizeof video.priv));
  std::memcpy(video.priv, bytes, static_cast<size_t>(video.priv_len));
}

// The video codec of a VFW track by its BITMAPINFOHEADER; false when the track is refused.
bool mapVfw(LocalMkvTrackMap *map, const BMediaMkvTrackEntry &t) {
  LocalAvVideo &video = map->info.video;
  LocalMkvBitmapInfo bmi{};
  BMEDIA_LOG("%s map tracks: VFW video track %u:(%#lx)\n", kTag, t.TrackNumber, privateSize(t));
  // For a VFW track the codec is named inside CodecPrivate, so without a readable header there is
  // nothing to choose a decoder by.
  if (!t.has_CodecPrivate || BMedia_mkv_bitmapinfo(t.CodecPrivate.bytes, t.CodecPrivate.size, &bmi) != 0) {
    BMEDIA_LOG("%s map tracks: VFW video track invalid format %u:(%#lx)\n", kTag, t.TrackNumber, privateSize(t));
    return false;
  }
  switch (local_mkv_fourcc_class(bmi.compression)) {
    case LOCAL_MKV_FOURCC_MPEG4: video.codec = 6; return true;
    case LOCAL_MKV_FOURCC_H264:
      video.codec = 3;
      // Makes local_mkv_player_find_idr go by the block's key-frame flag for this track instead of
      // examining the frame data.
      map->start_code_video = 1;
      return true;
    case LOCAL_MKV_FOURCC_VC1:
      // The only VFW codec whose private data gets a second check; a refusal leaves video.codec as
      // it was and relies on mapVideo to clear present.
      if (BMedia_mkv_vc1_config(t.CodecPrivate.bytes, t.CodecPrivate.size) == 0) {
        video.codec = 8;
        return true;
      }
      BMEDIA_LOG("%s map tracks: VFW video track invalid format %u:(%#lx)", kTag, t.TrackNumber, privateSize(t));
      return false;
    default:
      video.codec = 0;
      BMEDIA_LOG("%s map tracks: VFW video track invalid format %u:(%#lx) %c%c%c%c\n", kTag, t.TrackNumber, privateSize(t),
                 bmi.compression[0], bmi.compression[1], bmi.compression[2], bmi.compression[3]);
      return false;
  }
}

void mapVideo(LocalMkvTrackMap *map, const BMediaMkvTrackEntry &t) {
  // Returning before anything is written keeps the map as it was. The check also makes the
  // unchecked use of the first Video record below valid.
  if (t.Video.count != 1) {
    BMEDIA_LOG("%s map tracks: unsupported video entry %u:'%s'\n", kTag, t.TrackNumber, t.CodecID);
    return;
  }
  LocalAvVideo &video = map->info.video;
  const auto *v = first<BMediaMkvVideo>(t.Video);
  video.height = static_cast<int32_t>(v->PixelHeight);
  video.width = static_cast<int32_t>(v->PixelWidth);
  video.pid = static_cast<int32_t>(t.TrackNumber);
  // Set ahead of the codec checks and taken back by each refusal further down, so a new early
  // return after this point has to clear it too.
  video.present = 1;
  map->video_duration_us = 0;
  video.frame_rate = 0;
  // Below 1000 ns the whole-number division to microseconds would give 0, and the rate would be
  // divided by it.
  if (t.has_DefaultDuration && t.DefaultDuration >= 1000) {
    map->video_duration_us = static_cast<float>(t.DefaultDuration / 1000);
    const double rate = 1000000.0 / map->video_duration_us;
    // A duration of 41708333 ns becomes 41708 us and a rate of about 23.976, looked up as 24. If
    // the lookup gives 0, the rate is stored in thousandths instead, here 23976.
    const int code = BMedia_framerate_to_int(static_cast<int>(rate + 0.5));
    video.frame_rate = code ? code : static_cast<int32_t>(rate * 1000);
  }
  // The row is used without a null test, so the lookup has to return one for an unknown codec ID
  // as well.
  const LocalMkvVideoCodec *row = local_mkv_video_codec(t.CodecID);
  bool accepted = true;
  switch (row->data) {
    case LOCAL_MKV_VIDEO_AVC:
      video.codec = 3;
      if (!t.has_CodecPrivate || BMedia_mkv_avc_config(t.CodecPrivate.bytes, t.CodecPrivate.size, &map->avc_header) != 0) {
        // Keeps a half-built header from being taken for a usable one.
        map->avc_header.length = 0;
        // Tells a header that is merely too long from a broken one. Sets of 250 and 10 bytes need
        // 4 + 250 + 4 + 10 = 268, so the track is kept without codec data; a malformed record
        // gives 0 and is refused.
        const uint32_t needed = t.has_CodecPrivate ? avcHeaderLength(t.CodecPrivate.bytes, t.CodecPrivate.size) : 0;
        if (needed > 255) {
          // Sound sets too long for the header: the decoder takes them from the stream.
          BMEDIA_LOG("%s map tracks: AVC header of %u bytes too long, playing with the stream's sets\n", kTag, needed);
        } else {
          BMEDIA_LOG("%s map tracks: AVC video track invalid format %u:\n", kTag, t.TrackNumber);
          accepted = false;
        }
      } else {
        setCodecData(video, map->avc_header.bytes, map->avc_header.length);
      }
      break;
    case LOCAL_MKV_VIDEO_ASP:
      video.codec = 6;
      BMEDIA_LOG("%s map tracks: ASP video track %u:(%#lx)\n", kTag, t.TrackNumber, privateSize(t));
      // Without private data the built-in MPEG-4 header stands in. Data larger than the field is
      // not cut but left out, and the track is still accepted.
      if (!t.has_CodecPrivate || t.CodecPrivate.size == 0) {
        setCodecData(video, BMedia_mkv_mpeg4_header, sizeof BMedia_mkv_mpeg4_header);
      } else if (t.CodecPrivate.size <= sizeof video.priv) {
        setCodecData(video, t.CodecPrivate.bytes, t.CodecPrivate.size);
      } else {
        BMEDIA_LOG("%s,warring,CodecPrivate data len=%d\n", kTag, static_cast<int>(t.CodecPrivate.size));
      }
      break;
    case LOCAL_MKV_VIDEO_VFW: accepted = mapVfw(map, t); break;
    default:
      video.codec = row->video_codec;
      if (row->video_codec == 21) {
        BMEDIA_LOG("%s map tracks:unsupported video track %u:'%s'\n", kTag, t.TrackNumber, t.CodecID);
        accepted = false;
      }
      break;
  }
  // A refused video track leaves the file without video, so that it plays its audio (as an
  // audio-only file) rather than not at all.
  if (!accepted) {
    video.present = 0;
    return;
  }
  if (contentEncoding(t, &map->video_strip, "video") == Encoding::kUnsupported) {
    video.codec = 21;
    video.present = 0;
    return;
  }
  // Written last, so a track refused above never sets it. The seek code reads 0 here as having no
  // video track and matches blocks against this number.
  map->video_track = t.TrackNumber;
}

// Fills audio entry n; false when the track is refused and the entry stays free.
bool mapAudio(LocalMkvTrackMap *map, const BMediaMkvTrackEntry &t, int n) {
  // The caller has already made sure that there is exactly one Audio record and that its rate and
  // channels are present.
  const auto *a = first<BMediaMkvAudio>(t.Audio);
  LocalAvAudio &entry = map->info.audio[n];
  // A track refused earlier may have used this same entry, so it starts clean.
  entry = LocalAvAudio{};
  entry.sample_rate = static_cast<int32_t>(local_mkv_sample_rate(a->SamplingFrequency));
  entry.channels = static_cast<uint16_t>(a->Channels);
  entry.bits_per_sample = static_cast<uint16_t>(a->BitDepth);
  entry.valid = 1;
  map->audio_duration_us[n] = t.has_DefaultDuration ? static_cast<float>(t.DefaultDuration / 1000) : 0.0f;
  const LocalMkvAudioCodec *row = local_mkv_audio_codec(t.CodecID, nullptr);
  // Several rows can match one codec ID. Each AAC row is tried in turn, with the lookup resuming
  // after the row that failed, until one yields parameters or a row of another sort comes up.
  while (row->params == LOCAL_MKV_AUDIO_AAC_CODEC_ID) {
    LocalMkvAacParams p{};
    BMEDIA_LOG("%s map tracks: AAC audio track %u:(%#lx)\n", kTag, t.TrackNumber, privateSize(t));
    if (BMedia_mkv_aac_from_codec_id(&t, row, &p) == 0) {
      // From here sample_rate holds the index from the AAC parameters, replacing the value derived
      // from SamplingFrequency.
      entry.sample_rate = p.index;
      entry.channels = static_cast<uint16_t>(p.channels);
      entry.profile = p.profile;
      break;
    }
    row = local_mkv_audio_codec(t.CodecID, row);
  }
  if (row->params == LOCAL_MKV_AUDIO_AAC_CONFIG) {
    LocalMkvAacParams p{};
    BMEDIA_LOG("%s map tracks: MKV AAC audio track %u:(%#lx)\n", kTag, t.TrackNumber, privateSize(t));
    if (!t.has_CodecPrivate || BMedia_mkv_aac_config(t.CodecPrivate.bytes, t.CodecPrivate.size, &p) != 0) {
      BMEDIA_LOG("%s map tracks: MKV AAC audio track invalid format %u:(%#lx)", kTag, t.TrackNumber, privateSize(t));
      // Clearing the entry also clears valid, so local_mkv_audio_entry can't match it; the caller
      // then offers the same entry to the next track.
      entry = LocalAvAudio{};
      return false;
    }
    entry.sample_rate = p.index;
    entry.channels = static_cast<uint16_t>(p.channels);
    entry.profile = p.profile;
  } else if (row->params == LOCAL_MKV_AUDIO_VORBIS) {
    BMEDIA_LOG("%s map tracks: Vorbis audio track %u:(%#lx)\n", kTag, t.TrackNumber, privateSize(t));
    // A setup that is missing, empty or too large for the buffer is not stored, but the track is
    // mapped all the same.
    if (map->vorbis_setup && t.has_CodecPrivate && t.CodecPrivate.size >= 1 &&
        t.CodecPrivate.size <= LOCAL_MKV_VORBIS_SETUP) {
      std::memcpy(map->vorbis_setup, t.CodecPrivate.bytes, t.CodecPrivate.size);
      map->vorbis_setup_length = t.CodecPrivate.size;
    }
  } else if (row->codec == 0) {
    BMEDIA_LOG("%s map tracks: unsupported audio track %u:'%s'\n", kTag, t.TrackNumber, t.CodecID);
  } else if (row->params == LOCAL_MKV_AUDIO_PLAIN) {
    BMEDIA_LOG("%s map tracks: %s audio track %u:(%#lx)\n", kTag, row->kind, t.TrackNumber, privateSize(t));
  }
  // A codec of 0 is stored too: an unsupported track remains listed as an entry.
  entry.codec = row->codec;
  entry.pid = static_cast<int32_t>(t.TrackNumber);
  // The field is one byte, so track 300 shows as 255. Blocks are matched by audio_tracks, which
  // keeps the full number.
  entry.track_number = static_cast<uint8_t>(std::min<uint32_t>(t.TrackNumber, 255));
  copyText(entry.codec_name, sizeof entry.codec_name, t.CodecID);
  copyText(entry.lang, sizeof entry.lang, t.has_Language ? t.Language : "eng");
  map->audio_tracks[n] = t.TrackNumber;
  if (contentEncoding(t, &map->audio_strip[n], "audio") == Encoding::kUnsupported) {
    // Listed as not decodable; its compressed blocks are never handed to a decoder.
    entry.codec = 25;
    // The entry keeps its place and pid for display, but a lookup by the track's real number no
    // longer finds it.
    map->audio_tracks[n] = kNoTrack;
  }
  return true;
}

}  // namespace

extern "C" {

// Builds on the counters already in the map instead of resetting them, while audio entries are
// filled from 0, so the map has to arrive cleared. Entries follow the order of the tracks in the
// file.
int local_mkv_player_map_tracks(LocalMkvTrackMap *map, const BMediaMkvTracks *tracks) {
  int audio = 0;
  const auto *entries = static_cast<const BMediaMkvTrackEntry *>(tracks->TrackEntry.records);
  for (uint32_t i = 0; i < tracks->TrackEntry.count; ++i) {
    const BMediaMkvTrackEntry &t = entries[i];
    if (t.has_TrackNumber && t.has_TrackTimecodeScale && t.TrackTimecodeScale > 0)
      BMEDIA_LOG("%s map tracks: track idx %u codecid %s \n", kTag, t.TrackNumber, t.CodecID);
    // The kind is decided by which sub-element is present, video first; TrackType is consulted
    // only for tracks with neither.
    if (t.has_Video) {
      mapVideo(map, t);
    } else if (t.has_Audio) {
      // Counted before any check, so refused tracks are included. With three audio tracks of which
      // one is refused, audio_num becomes 3 while two entries are filled; readers have to test
      // valid.
      ++map->track_num;
      if (t.Audio.count != 1) {
        BMEDIA_LOG("%s map tracks:unsupported audio entry %u:'%s'\n", kTag, t.TrackNumber, t.CodecID);
        continue;
      }
      const auto *a = first<BMediaMkvAudio>(t.Audio);
      if (!a->has_SamplingFrequency || !a->has_Channels) {
        BMEDIA_LOG("%s map tracks:unsupported audio information %u:'%s'\n", kTag, t.TrackNumber, t.CodecID);
        continue;
      }
      // The media information holds 8 audio entries; the blocks of further tracks are passed over.
      if (audio >= LOCAL_AV_MAX_AUDIO) {
        ++map->unmapped_audio;
        continue;
      }
      // The index moves on only for an accepted track, which keeps the filled entries together at
      // the front.
      if (mapAudio(map, t, audio)) ++audio;
    } else if (t.TrackType == kSubtitleTrackType) {
      // The subtitle count doubles as the index of the next free entry, so it is raised only after
      // the entry is complete.
      const int n = map->info.subt_num;
      if (n >= LOCAL_AV_MAX_SUBTITLE) {
        ++map->unmapped_subtitles;
        continue;
      }
      LocalAvSubtitle &s = map->info.subt[n];
      copyText(s.format, sizeof s.format, t.CodecID);
      copyText(s.lang, sizeof s.lang, t.has_Language ? t.Language : "eng");
      s.kind = local_mkv_subtitle_kind(t.CodecID);
      s.pid = static_cast<int32_t>(t.TrackNumber);
      map->subtitle_tracks[n] = t.TrackNumber;
      map->info.subt_num = n + 1;
    } else {
      BMEDIA_LOG("%s map tracks: unknown track %u type\n", kTag, t.TrackNumber);
    }
  }
  if (map->unmapped_audio || map->unmapped_subtitles)
    BMEDIA_LOG("%s map tracks: %u audio and %u subtitle tracks past the 8 entries left out\n", kTag,
               map->unmapped_audio, map->unmapped_subtitles);
  // Entries past the 8 the information holds are never announced.
  map->info.audio_num = std::min(map->track_num, LOCAL_AV_MAX_AUDIO);
  // Success does not mean that something is playable; the caller has to look at present and the
  // audio entries.
  return 0;
}

int local_mkv_audio_entry(const LocalMkvTrackMap *map, uint32_t track) {
  // Goes through all the entries and tests valid rather than stopping at audio_num. If two entries
  // carried the same number, the lower one would win.
  for (int i = 0; i < LOCAL_AV_MAX_AUDIO; ++i)
    if (map->info.audio[i].valid && map->audio_tracks[i] == track) return i;
  // Also the answer for tracks that were refused, passed over for lack of room or marked with
  // kNoTrack.
  return -1;
}

int local_mkv_subtitle_entry(const LocalMkvTrackMap *map, uint32_t track) {
  // There is no valid flag for subtitles, so subt_num marks the filled entries, and the second
  // bound keeps the index inside the array.
  for (int i = 0; i < map->info.subt_num && i < LOCAL_AV_MAX_SUBTITLE; ++i)
    if (map->subtitle_tracks[i] == track) return i;
  return -1;
}

}  // extern "C"
