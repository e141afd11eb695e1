// The ASF player's probe and create: the instance and its regions in the lent memory, the walk
// of the header objects (file and stream properties, header extension), the stream and codec
// analysis, the reading of the Simple Index, and the small operations (information, speed,
// controls, reset, destroy, the operations table).
#include "local_asf_internal.h"

#include "bmedia.h"
#include "bmedia_log.h"
#include "sdk_print.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace localasf {
namespace {

// A short read counts as failure, so a caller never works on a half-filled buffer. Only the file
// position advances here; header_position is the caller's to move by the same amount, or later
// offsets computed from it no longer match the file.
bool readExact(Player &me, uint8_t *out, uint32_t count) {
  return localaudio::readSome(me.file, out, static_cast<int>(count)) == static_cast<int>(count);
}

// Moves the walk to a header offset (the next object's start): false when it lies outside the
// header object.
bool alignTo(Player &me, uint64_t to) {
  // An offset equal to header_end is allowed, since the last object of the header ends exactly
  // there.
  if (to > me.header_end) return false;
  me.header_position = to;
  seekTo(me, to);
  return true;
}

// Entered with the file just past the object's GUID, so b starts with the object size and all
// offsets are 16 lower than in the whole object. Stream properties that follow use the values set
// here: audioFormat copies preroll, packets_count and min_packet_size on one platform.
bool fileProperties(Player &me) {
  uint8_t b[88];
  if (!readExact(me, b, sizeof b)) {
    BMEDIA_LOG("%s Parse file property object failed,read file error!\n", kTag);
    return false;
  }
  // After the 8-byte size: file ID 16, file size 8, creation date 8, data packets 8, play
  // duration 8, send duration 8, preroll 8, flags 4, minimum and maximum packet size 4 each,
  // maximum bit rate 4.
  me.packets_count = le64(b + 40);
  // Counted in units of 100 ns, while preroll is in milliseconds; create brings the two together
  // when it works out the duration.
  me.play_duration = le64(b + 48);
  me.preroll = le64(b + 64);
  // Create takes this minimum as the one size of every packet, for the packet buffer and for
  // finding the end of the packets.
  me.min_packet_size = le32(b + 76);
  me.max_bitrate = le32(b + 84);
  me.header_position += sizeof b;
  return true;
}

// One group of compression codes that share a codec number per platform. Unused name slots stay
// null and are skipped by the search. The first matching row decides, and comparing 3 characters
// lets "MP4" cover MP42, MP43 and MP4S alike.
struct VideoRow {
  const char *names[6];
  uint32_t compare;  // characters compared
  int sigma, hisilicon, other;
  uint32_t wmv_version;  // 0: unchanged
};
constexpr std::array<VideoRow, 4> kVideoRows{{
    {{"WMV3", "wmv3"}, 4, 5, 9, 9, 2},
    {{"WMV1", "wmv1", "WMV2", "wmv2"}, 4, 21, 21, 9, 1},
    {{"MP4", "mp4", "M4S", "m4s", "DIV", "div"}, 3, 21, 21, 6, 0},
    {{"WVC1", "wvc1", "WMVA", "wmva"}, 4, 21, 8, 8, 0},
}};

// Returns the platform's codec number, or -1 when the data is shorter than the 11 leading bytes
// plus the 40-byte BITMAPINFOHEADER. That check comes first because the fixed offsets below rely
// on it. Whatever follows the 40 bytes is kept as codec private data.
int videoFormat(Player &me, const uint8_t *d, uint32_t length) {
  // Encoded width and height, reserved flags, format data size, then the BITMAPINFOHEADER.
  if (length < 11 + 40) return -1;
  const uint8_t *bi = d + 11;
  const uint32_t bi_size = le32(bi);
  me.info.video.width = static_cast<int32_t>(le32(bi + 4));
  me.info.video.height = static_cast<int32_t>(le32(bi + 8));
  const uint8_t *compression = bi + 16;
  // The number used for a compression code that no row knows; it is not an error at this point,
  // though the platform checks in streamProperties and create may still refuse it.
  int code = me.platform == kSigma ? 21 : 5;
  for (const VideoRow &row : kVideoRows) {
    bool match = false;
    for (const char *name : row.names)
      if (name && std::memcmp(name, compression, row.compare) == 0) match = true;
    if (!match) continue;
    code = me.platform == kSigma ? row.sigma : me.platform == kHisilicon ? row.hisilicon : row.other;
    // The version 2 of the WMV3 row is not recorded on kSigma; there wmv_version keeps its earlier
    // value.
    if (row.wmv_version && !(me.platform == kSigma && row.wmv_version == 2)) me.wmv_version = row.wmv_version;
    break;
  }
  me.info.video.present = 1;
  if (bi_size > 40) {
    // The header size comes from the file, so it is limited to the bytes really present. With
    // length 55 and bi_size 44, n is min(4, 55 - 51) = 4; with bi_size 1000 it is still 4.
    const uint32_t n = std::min(bi_size - 40, length - 11 - 40);
    // The length is kept in one byte: longer codec data is not handed on and the stream
    // plays without a sequence header.
    if (n > kPrivateMax) {
      BMEDIA_LOG("%s Codec private data of %u bytes is too long, not kept\n", kTag, n);
    } else {
      std::memcpy(me.video_private, bi + 40, n);
      me.video_private_length = static_cast<uint8_t>(n);
      std::memcpy(me.info.video.priv, bi + 40, n);
      me.info.video.priv_len = static_cast<int32_t>(n);
    }
  }
  BMEDIA_LOG("%s Get video codec type successful\n", kTag);
  return code;
}

// Fills the first free audio track from a WAVEFORMATEX block and returns a code with the codec in
// the upper 16 bits and, for most formats, the bits per sample in the lower ones. It returns -1
// when the block is under 14 bytes or no track is free; a code of 0 is not a failure, and the
// stream still counts.
int audioFormat(Player &me, const uint8_t *d, uint32_t length, bool have_video) {
  if (length < 14) return -1;
  LocalAvAudio *track = nullptr;
  for (LocalAvAudio &t : me.info.audio)
    if (t.channels == 0) {
      track = &t;
      break;
    }
  if (!track) return -1;
  uint32_t tag = le16(d);
  const uint32_t channels = le16(d + 2);
  // A track with 0 channels means a free one in the search above, so a stored 0 is raised to 1;
  // otherwise the next audio stream would overwrite this track.
  track->channels = static_cast<uint16_t>(channels ? channels : 1);
  track->sample_rate = static_cast<int32_t>(le32(d + 4));
  if (!have_video) {
    track->pid = 0;
    me.info.video.present = 0;
  }
  me.avg_bytes_per_sec = le32(d + 8);
  me.block_align = le16(d + 12);
  // The 14-byte form of the block ends before the bits field, and 8 bits are assumed for it.
  track->bits_per_sample = static_cast<uint16_t>(length >= 16 ? le16(d + 14) : 8);
  if (length >= 18) {
    const uint32_t cb = std::min<uint32_t>(le16(d + 16), length);
    // The extensible form needs 18 bytes of base block and 22 of extension, 40 in all. Its own
    // bits value and the format code at the head of the SubFormat then replace the ones read
    // before, so the switch below sees the real format instead of 0xFFFE.
    if (cb >= 22 && tag == 0xFFFE && length >= 18 + 22) {
      track->bits_per_sample = static_cast<uint16_t>(le16(d + 18));
      tag = le32(d + 24);  // the SubFormat GUID's first four bytes
    }
  }
  // The format block is kept whole, as stored, when its length fits one byte.
  if (length > kPrivateMax) {
    BMEDIA_LOG("%s Audio format block of %u bytes is too long, not kept\n", kTag, length);
  } else {
    std::memcpy(me.audio_format, d, length);
    me.audio_format_length = static_cast<uint8_t>(length);
    std::memcpy(track->priv, d, length);
    track->priv_len = static_cast<int32_t>(length);
    // For audio-only files on this platform 20 bytes follow the format block, little-endian:
    // preroll (8), packet count (8), packet size (4). An 18-byte block thus gives a priv_len of
    // 38. The values are those fileProperties has stored by now, so they depend on its object
    // coming earlier in the header. audio_format_length does not include them.
    if (me.platform == kMtk && !have_video) {
      uint8_t *p = track->priv + length;
      for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(me.preroll >> (8 * i));
      for (int i = 0; i < 8; ++i) p[8 + i] = static_cast<uint8_t>(me.packets_count >> (8 * i));
      for (int i = 0; i < 4; ++i) p[16 + i] = static_cast<uint8_t>(me.min_packet_size >> (8 * i));
      BMEDIA_LOG("mtk private_len is %d\n", track->priv_len);
      track->priv_len += 20;
      BMEDIA_LOG("mtk add params  private_len is %d\n", track->priv_len);
    }
  }
  track->valid = 1;
  me.format_tag = tag;
  const uint32_t bits = track->bits_per_sample;
  int code;
  // Create shifts the code right by 16 to get the codec: MP3 (0x0055) with 16 bits gives 0x30010
  // and so 3, and 16-bit PCM gives 0xA8010 and so 0xA. PCM with a bit count other than 8, 24 or 32
  // is treated as 16-bit.
  switch (tag) {
    case 0x0001: code = bits == 8 ? 0xA0008 : bits == 24 ? 0xA8018 : bits == 32 ? 0xA8020 : 0xA8010; break;
    case 0x0002: code = 0xA0100; break;
    case 0x0003: code = 0xA8020; break;
    case 0x0008: code = static_cast<int>(0x80000 | bits); break;
    case 0x0050: code = static_cast<int>(0x20000 | bits); break;
    case 0x0055: code = static_cast<int>(0x30000 | bits); break;
    case 0x0092: code = static_cast<int>(0x60000 | bits); break;
    case 0x0162: code = bits ? static_cast<int>(0x100000 | bits) : 0; break;
    default: code = bits ? static_cast<int>(0xF0000 | bits) : 0; break;
  }
  BMEDIA_LOG("%s Get audio codec type successful\n", kTag);
  return code;
}

// Reads one stream's description and adds it to the stream table if its format is usable. A stream
// that is too large, too short or of another type is left out and the result is still true, so the
// other streams can play. False is kept for read errors and for a video codec the platform
// refuses, and it ends create.
bool streamProperties(Player &me, uint64_t object_end) {
  uint8_t b[62];
  if (!readExact(me, b, sizeof b)) {
    BMEDIA_LOG("%s Read file error!\n", kTag);
    return false;
  }
  me.header_position += sizeof b;
  AsfStreamRecord r{};
  r.object_size = le64(b);
  r.stream_type = guidAt(b + 8);
  r.error_correction_type = guidAt(b + 24);
  r.time_offset = le64(b + 40);
  r.type_data_length = le32(b + 48);
  r.error_correction_length = le32(b + 52);
  r.flags = static_cast<uint16_t>(le16(b + 56));
  // The stream number is the low 7 bits of the flags, so it lies in 0 to 127.
  r.number = r.flags & 0x7F;
  const uint64_t data_end = me.header_position + r.type_data_length;
  bool counted = false;
  // The first test keeps the data inside the buffer on the stack below, the second keeps the read
  // inside this object.
  if (r.type_data_length > kTypeDataMax || data_end > object_end) {
    BMEDIA_LOG("%s Type-specific data of %u bytes does not fit, stream %u left out\n", kTag, r.type_data_length,
               r.number);
  } else if (r.type_data_length > 0) {
    uint8_t data[kTypeDataMax];
    if (!readExact(me, data, r.type_data_length)) {
      BMEDIA_LOG("%s Read file error!\n", kTag);
      return false;
    }
    me.header_position = data_end;
    if (r.stream_type == guid::kAudioMedia) {
      r.codec = audioFormat(me, data, r.type_data_length, hasVideo(me));
      if (r.codec != -1) {
        r.kind = kAudio;
        counted = true;
        // The first usable audio stream is the one selected; later ones are only listed.
        if (me.audio.stream == 0) me.audio.stream = r.number;
      }
    } else if (r.stream_type == guid::kVideoMedia && !hasVideo(me)) {
      r.kind = kVideo;
      r.codec = videoFormat(me, data, r.type_data_length);
      if (r.codec == -1) {
        BMEDIA_LOG("%s Video format of stream %u too short, left out\n", kTag, r.number);
        me.info.video.present = 0;
      } else {
        // On kSigma only WMV3 maps to 5. Every other compression code gives 21 there, so this
        // fails the whole create rather than leaving out the stream.
        if (me.platform == kSigma && r.codec != 5) {
          BMEDIA_LOG("%s Video codec type not support in sigma for wmv\n", kTag);
          return false;
        }
        counted = true;
        // 0x80 cannot collide with a real number, as those stop at 0x7F.
        me.video.stream = r.number ? r.number : 0x80;  // a stream number of 0 still names the stream
        // A 10-byte tag is placed 10 bytes after the end of the private data, hence the 20 bytes
        // of room asked for. With 4 bytes of private data it occupies bytes 14 to 23. priv_len is
        // not raised, so a reader has to find the tag by its position.
        if (me.platform == kHisilicon && me.video_private_length + 20u <= sizeof me.info.video.priv) {
          uint8_t *tag = me.info.video.priv + me.video_private_length + 10;
          std::memset(tag, 0, 10);
          if (r.codec == 9) {
            const uint8_t t[5] = {'M', 'P', 0, 9, static_cast<uint8_t>(me.wmv_version == 2 ? 5 : 8)};
            std::memcpy(tag, t, sizeof t);
          } else if (r.codec == 8) {
            const uint8_t t[5] = {'A', 'P', 0, 8, 8};
            std::memcpy(tag, t, sizeof t);
          }
        }
      }
    } else if (!(r.stream_type == guid::kVideoMedia)) {
      BMEDIA_LOG("%s Parse stream property object failed,stream type is ilegal!\n", kTag);
    }
  }
  if (counted) {
    if (me.stream_count < kMaxStreams) me.streams[me.stream_count++] = r;
    else BMEDIA_LOG("%s More than %u streams, stream %u ignored\n", kTag, kMaxStreams, r.number);
  }
  return true;
}

// Checks that the sub-objects follow one another correctly up to the end of the extension. A
// broken one fails create even though no content is used.
bool headerExtension(Player &me, uint64_t object_end) {
  uint8_t b[30];
  if (!readExact(me, b, sizeof b)) {
    BMEDIA_LOG("%s Read file error!\n", kTag);
    return false;
  }
  me.header_position += sizeof b;
  // The stated data length is cut to the object's own end, so the walk cannot run into the next
  // header object.
  const uint64_t data_end = std::min<uint64_t>(me.header_position + le32(b + 26), object_end);
  // Sub-objects are passed over by their sizes; nothing of the extension is used.
  while (me.header_position + 24 <= data_end) {
    uint8_t sub[24];
    if (!readExact(me, sub, sizeof sub)) {
      BMEDIA_LOG("%s Parse the subobject of header extension object failed!\n", kTag);
      return false;
    }
    const uint64_t size = le64(sub + 16);
    // Sizes are compared with the room left, so that no size can wrap the walk back.
    if (size < 24 || size > data_end - me.header_position) {
      BMEDIA_LOG("%s Parse the subobject of header extension object failed!\n", kTag);
      return false;
    }
    // header_position still points at the start of the sub-object, because the 24 bytes just read
    // were not added; its full size therefore leads to the next one.
    me.header_position += size;
    seekTo(me, me.header_position);
  }
  return true;
}

// The header objects from offset 16 up to the data object's head: false when create fails.
bool parseHeader(Player &me) {
  me.stream_count = 0;
  seekTo(me, 16);
  uint8_t b[14];
  if (!readExact(me, b, sizeof b)) return false;
  // These 14 bytes are the header size (8), the object count (4) and 2 reserved bytes, which puts
  // the first object at offset 30. The minimum of 30 checked below also keeps header_end from
  // lying before that start.
  const uint64_t header_size = le64(b);
  me.header_objects = le32(b + 8);
  if (me.header_objects < 2 || header_size < 30) return false;
  me.header_end = header_size;
  me.header_position = 30;
  for (uint32_t i = 0; i < me.header_objects; ++i) {
    const uint64_t start = me.header_position;
    uint8_t head[24];
    // This has to come before the size check below: with 24 bytes known to remain, header_end -
    // start cannot go below zero and wrap.
    if (start + 24 > me.header_end || !readExact(me, head, sizeof head)) return false;
    const Guid g = guidAt(head);
    const uint64_t size = le64(head + 16);
    if (size < 24 || size > me.header_end - start) {
      BMEDIA_LOG("%s Header object of %llu bytes at %llu passes the header\n", kTag,
                 static_cast<unsigned long long>(size), static_cast<unsigned long long>(start));
      return false;
    }
    const uint64_t end = start + size;
    // Every handler reads from just past the GUID.
    me.header_position = start + 16;
    seekTo(me, me.header_position);
    bool ok = true;
    const char *failure = "%s Error happened when skip some parts!\n";
    if (g == guid::kFileProperties) {
      // The size must cover the GUID and all the bytes the handler reads at once (16 + 88 = 104
      // here), so a short object is refused before its handler reads into the next one.
      ok = size >= 16 + 88 && fileProperties(me);
      failure = "%s Error in file property object parse!\n";
    } else if (g == guid::kStreamProperties) {
      ok = size >= 16 + 62 && streamProperties(me, end);
      failure = "%s Error in stream property object parse!\n";
    } else if (g == guid::kHeaderExtension) {
      ok = size >= 16 + 30 && headerExtension(me, end);
      failure = "%s Error in header extension object parse!\n";
    }
    if (!ok) {
      BMEDIA_LOG(failure, kTag);
      BMEDIA_LOG("%s Parse header object failed!\n", kTag);
      return false;
    }
    // The walk stays aligned by each object's own size, whatever its handler read.
    if (!alignTo(me, end)) return false;
  }
  // The object count may run out before the stated header size does. The data object begins at the
  // end of the header, so the rest is skipped.
  if (me.header_position != me.header_end) alignTo(me, me.header_end);
  uint8_t d[50];
  // The 50 bytes are GUID (16), object size (8), file ID (16), total packets (8) and 2 reserved
  // bytes. Once they are added, header_position is the offset of the first packet, which create
  // takes as data_start.
  if (!readExact(me, d, sizeof d) || !(guidAt(d) == guid::kData)) return false;
  me.total_packets = le64(d + 40);
  me.header_position += sizeof d;
  BMEDIA_LOG("%s Parse header object OK!\n", kTag);
  return true;
}

uint64_t fileSize(Player &me) { return localaudio::fileLength(me.file, me.source_kind); }

}  // namespace

// Fills me.index from the Simple Index that follows the packets, and returns 0 if at least one
// entry was stored. It needs packet_end, file_size, index and index_capacity to be set. It leaves
// the file position behind the packets, so the caller must seek back before reading any.
int parseSimpleIndex(Player &me) {
  // Cleared first, so each early return leaves an index that counts as empty.
  me.stored_entries = 0;
  me.header_position = me.packet_end;
  seekTo(me, me.packet_end);
  uint64_t wanted = me.file_size > me.packet_end ? me.file_size - me.packet_end : 0;
  int64_t buffered = -1;  // local files: no limit
  if (networkMode(me)) {
    // The wait for the index data is bounded: past it the file plays without index.
    // It is measured on the SDK clock, not by counting sleeps, which a loaded box stretches.
    const int64_t deadline = sdk_time_getMs() + kIndexWaitMs;
    // This blocks the calling thread, asking about every millisecond until all bytes from
    // packet_end to the end of the file are cached. The flag told keeps the waiting message to one
    // line.
    for (bool told = false;; told = true) {
      buffered = localaudio::cachedBytes(me.file);
      if (static_cast<uint64_t>(std::max<int64_t>(buffered, 0)) >= wanted) break;
      if (!told)
        BMEDIA_LOG("%s waiting up to %d ms for the index data (%llu bytes)\n", kTag, kIndexWaitMs,
                   static_cast<unsigned long long>(wanted));
      if (sdk_time_getMs() >= deadline) {
        BMEDIA_LOG("%s Index data did not arrive in %d ms\n", kTag, kIndexWaitMs);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  uint8_t head[24];
  for (int objects = 0;; ++objects) {
    if (!readExact(me, head, sizeof head)) {
      BMEDIA_LOG("%s Read file error!\n", kTag);
      return -1;
    }
    if (guidAt(head) == guid::kSimpleIndex) break;
    const uint64_t size = le64(head + 16);
    // A size of 0 would read the same head again and again. The cap on passed objects ends the
    // search whatever sizes the file states.
    if (size == 0 || objects > 64) {
      BMEDIA_LOG("%s object size == 0\n", kTag);
      return -1;
    }
    me.header_position += size;
    if (me.header_position >= me.file_size) return -1;
    seekTo(me, me.header_position);
  }
  // After the 24-byte head come the file ID (16), the entry interval (8), the maximum packet count
  // (4) and the entry count (4).
  uint8_t p[32];
  if (!readExact(me, p, sizeof p)) {
    BMEDIA_LOG("%s Read index parameters error!\n", kTag);
    return -1;
  }
  me.index_interval = le64(p + 16);
  me.index_count = le32(p + 28);
  if (me.index_count == 0) {
    BMEDIA_LOG("%s The index entry count is 0!\n", kTag);
    return -1;
  }
  // A longer index is thinned to every n-th entry with the interval n times as long, so that
  // entry k still stands for k intervals.
  // In 64 bits: a count near 2^32 must not wrap the step to 0.
  const uint32_t step =
      static_cast<uint32_t>((uint64_t{me.index_count} + me.index_capacity - 1) / me.index_capacity);
  const uint32_t capacity = std::min(me.index_count, me.index_capacity);
  BMEDIA_LOG("%s index count is %d,can only store %d\n", kTag, me.index_count, capacity);
  if (step > 1) me.index_interval *= step;
  uint8_t chunk[kIndexChunk];
  uint32_t stored = 0, read = 0;
  // The 24-byte head and the 32 bytes of parameters of this object are already consumed, so they
  // count against the buffered amount.
  uint64_t asked = 56;
  bool short_read = false;
  while (read < me.index_count && stored < capacity) {
    // An entry is 6 bytes: a packet number (4) and a packet count (2), of which only the first is
    // kept.
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kIndexChunk, uint64_t{me.index_count - read} * 6));
    if (buffered >= 0) want = static_cast<uint32_t>(std::min<int64_t>(want, std::max<int64_t>(buffered - asked, 0)));
    // Whole entries only, so that none is split between two chunks. A want that drops to 0 ends
    // the loop below as a short read.
    want -= want % 6;
    const int got = want ? localaudio::readSome(me.file, chunk, static_cast<int>(want)) : 0;
    asked += want;
    const uint32_t entries = static_cast<uint32_t>(got > 0 ? got : 0) / 6;
    for (uint32_t i = 0; i < entries && stored < capacity; ++i, ++read)
      if (read % step == 0) me.index[stored++] = {le32(chunk + 6 * i), kNoTime};
    if (entries < want / 6 || want == 0) {
      short_read = read < me.index_count;
      break;
    }
  }
  // An index that breaks off is still used for the part that was read; only one without a single
  // entry is a failure.
  if (short_read || (read < me.index_count && stored < capacity)) {
    if (stored == 0) {
      BMEDIA_LOG("%s Parse index object failed!\n", kTag);
      return -1;
    }
    BMEDIA_LOG("%s Parse index object insufficient!\n", kTag);
    BMEDIA_LOG("%s Index entry number is %d,only read %d\n", kTag, me.index_count, stored);
    me.index_count = stored;
  }
  // This is the number of filled table entries. After thinning, index_count still holds the file's
  // own count, so it must not be used as the limit of the table.
  me.stored_entries = stored;
  BMEDIA_LOG("%s Parse index object OK!\n", kTag);
  return 0;
}

}  // namespace localasf

using namespace localasf;

extern "C" {

// Returns 0 when the file starts with the ASF header GUID, otherwise -1. A caller's buffer must
// hold at least 16 bytes and receives them; without one a local buffer is used. The file position
// is left moved, which does not disturb create, as that seeks for itself.
int local_asf_player_probe(void *file, void *buffer, uint32_t) {
  BMEDIA_LOG("%s Probe Begin For Asf Decoder\n", kTag);
  const int slot = localaudio::slotOf(file);
  localaudio::seekFile(slot, 0);
  uint8_t scratch[16];
  uint8_t *b = buffer ? static_cast<uint8_t *>(buffer) : scratch;
  if (localaudio::readSome(slot, b, 16) == 16 && guidAt(b) == guid::kHeader) {
    BMEDIA_LOG("%s Probe OK,It's a asf file!\n", kTag);
    return 0;
  }
  BMEDIA_LOG("%s Probe Failed,It isn't a asf file!\n", kTag);
  return -1;
}

// Builds the player inside the block the caller lends and returns its address as the handle, or
// null on failure. The block must stay alive and unmoved as long as the handle is used, because
// the buffer pointers lead back into it. In file-info mode it stops after the header analysis, and
// the packet, index and stream buffers are not set up.
void *local_asf_player_create(void *file, void *work, uint32_t work_size, int info_flags) {
  BMEDIA_LOG("%s Create Begin For Asf Decoder\n", kTag);
  const bool info_mode = info_flags == LOCAL_INFO_FLAG_FILE_INFO;
  // Rounded up to 16 so the packet buffer starts on a multiple of 16 from the block's start; the
  // alignment in memory is therefore that of the block itself.
  const uint32_t record = (sizeof(Player) + 15) & ~15u;
  auto fail = [] {
    BMEDIA_LOG("%s Create Failed,Error out!\n", kTag);
    return nullptr;
  };
  if (!work || work_size < record) return fail();
  auto *base = static_cast<uint8_t *>(work);
  std::memset(base, 0, work_size);
  auto *me = new (base) Player{};
  me->file = localaudio::slotOf(file);
  me->info.audio_type = 0;
  me->info.video_type = 0;
  me->info.push_mode = 4;
  me->info.audio_pid = me->info.video_pid = me->info.pcr_pid = 0x1FFF;
  // Must be known before parseHeader, which picks codec numbers and private data by platform. In
  // the same way source_kind comes before fileSize, which uses it.
  me->platform = BMedia_get_platform_type();
  me->source_kind = local_player_file_get_type(me->file);
  me->file_size = fileSize(*me);
  me->info.file_size = localaudio::toWords(me->file_size);
  localaudio::seekFile(me->file, 0);
  me->info_only = info_mode;
  if (!parseHeader(*me)) {
    BMEDIA_LOG("%s Error happened when parse header object!\n", kTag);
    return fail();
  }
  me->packet_size = me->min_packet_size;
  if (me->packet_size < 32 || me->header_position == 0) {
    BMEDIA_LOG("%s The Packet Size is less than 32 or Get Current file position failed!\n", kTag);
    return fail();
  }
  me->data_start = me->header_position;
  // The packets all have one size, so their end follows from the count. It is also where
  // parseSimpleIndex starts looking.
  me->packet_end = me->data_start + me->total_packets * me->packet_size;
  // Dividing by 10000 turns 100 ns units into milliseconds: 1230000000 gives 123000, and less a
  // preroll of 3000 the duration is 120000 ms. A preroll longer than the play time would wrap this
  // unsigned difference, so the next line sets 0.
  me->info.duration = static_cast<uint32_t>(me->play_duration / 10000 - me->preroll);
  if (me->play_duration / 10000 < me->preroll) me->info.duration = 0;
  if (!info_mode) {
    // The regions behind the record: packet buffer, index table, reserved area, audio buffer,
    // video buffer (the rest). A block that cannot hold them fails create.
    const bool video = hasVideo(*me);
    // Kept in 64 bits because the packet size comes from the file; in 32 bits a huge one could
    // wrap the sum and pass the checks against work_size.
    uint64_t at = record;
    me->packet = base + at;
    at += (uint64_t{me->packet_size} + 15) & ~uint64_t{15};
    const uint32_t index_bytes = video ? kIndexBytesVideo : kIndexBytesAudio;
    if (at + index_bytes > work_size) {
      BMEDIA_LOG("%s Memory of %u bytes cannot hold packets of %u bytes and the index\n", kTag, work_size,
                 me->packet_size);
      return fail();
    }
    me->index = reinterpret_cast<AsfIndexEntry *>(base + at);
    me->index_capacity = index_bytes / sizeof(AsfIndexEntry);
    at += index_bytes;
    // A missing or broken index does not fail create; the player then goes on with an empty table.
    if (video && parseSimpleIndex(*me) != 0) {
      me->stored_entries = 0;
      BMEDIA_LOG("%s Error happened when parse index object!\n", kTag);
    }
    at += video ? uint64_t{kReservedVideo} : uint64_t{me->packet_size} + me->block_align;
    at = (at + 15) & ~uint64_t{15};
    if (at >= work_size) return fail();
    const uint64_t free = work_size - at;
    // With plenty of room the audio buffer gets its full size, otherwise a third of what is left.
    // With video and 300000 bytes free that is 100000, and the other 200000 go to the video
    // buffer, if that reaches its minimum.
    uint32_t audio_size = free > (video ? 524288u : 262144u) ? kAudioBufferMax : static_cast<uint32_t>(free / 3);
    me->audio.buffer = base + at;
    me->audio.buffer_size = audio_size;
    at += audio_size;
    if (video) {
      if (work_size - at < kMinVideoBuffer) return fail();
      me->video.buffer = base + at;
      me->video.buffer_size = static_cast<uint32_t>(work_size - at);
      me->sequence_header = 1;
    } else if (work_size <= at) {
      BMEDIA_LOG("%s No Space Left For Pcm Buffer!\n", kTag);
    }
    // On this platform an audio-only file needs an audio buffer that can take one whole packet.
    if (me->packet_size > me->audio.buffer_size && me->platform == kMtk && !video) return fail();
    // Reading the index has moved the file behind the packets, so playback is put back to the
    // first one.
    moveTo(*me, me->data_start);
    me->padding = 0;
    me->speed = 1;
  }
  // Turns the stream records into the public information, in file-info mode as well. The audio
  // records come in the same order in which audioFormat filled the tracks, so audio_num leads to
  // the track that belongs to each record.
  for (uint32_t i = 0; i < me->stream_count; ++i) {
    const AsfStreamRecord &s = me->streams[i];
    if (s.kind == kAudio) {
      const int code = s.codec >> 16;
      me->info.audio_type = static_cast<uint16_t>(code);
      if (me->info.audio_num < LOCAL_AV_MAX_AUDIO) {
        LocalAvAudio &t = me->info.audio[me->info.audio_num];
        t.codec = code;
        t.valid = 1;
        BMedia_audio_codec_name(code, t.codec_name);
        std::memcpy(t.lang, "und", 4);
      }
      if (hasVideo(*me)) me->audio_stream_index = i;
      ++me->info.audio_num;
    } else {
      me->info.video_type = static_cast<uint16_t>(s.codec & 0xFFFF);
      me->info.video.present = 1;
      me->info.video.codec = me->info.video_type;
      BMedia_video_codec_name(me->info.video.codec, me->info.video.codec_name);
      // Only 8 and 9 pass here. By the last column of kVideoRows that admits WMV1, WMV2, WMV3,
      // WVC1 and WMVA, and refuses the MPEG-4 family (6) and unknown codes (5).
      if (me->platform == kBroadcom && me->info.video.codec != 8 && me->info.video.codec != 9) {
        BMEDIA_LOG("%s This Codec TYPE Do Not Surpport In Brcm7405!\n", kTag);
        return fail();
      }
    }
  }
  // Only logged: a file shorter than its header claims can still be played as far as it goes.
  if (me->packet_end > me->file_size) BMEDIA_LOG("%s Packet bottom is larger than the total file length!\n", kTag);
  if (info_mode) {
    BMEDIA_LOG("%s Create Successful For FileInfo!\n", kTag);
    return me;
  }
  if (!hasVideo(*me)) me->info.video.present = 0;
  me->info.min_trick_speed = 2;
  BMEDIA_LOG("%s Create Successful filesize = %u duration= %u!\n", kTag, static_cast<uint32_t>(me->file_size),
             me->info.duration);
  return me;
}

// Nothing to release: the player and its buffers lie in the caller's block, and create allocates
// no memory of its own. The file is not closed here either.
void local_asf_player_destroy(void *) {}

int local_asf_player_getinfo(void *handle, LocalMediaInfo *out) {
  if (!handle || !out) return -1;
  *out = playerOf(handle)->info;
  return 0;
}

// Goes back to the first packet and clears the end mark. Speed, index and media information stay
// as they are.
int local_asf_player_reset(void *handle) {
  if (!handle) return -1;
  Player &me = *playerOf(handle);
  moveTo(me, me.data_start);
  me.padding = 0;
  me.end_flag = 0;
  return 0;
}

// Stores the new speed and raises sequence_header, as create does for a new video player, when the
// change calls for it. Audio-only files are refused with -1 and keep their speed.
int local_asf_player_setspeed(void *handle, int speed) {
  if (!handle) return -1;
  Player &me = *playerOf(handle);
  if (!hasVideo(me)) {
    BMEDIA_LOG("%s WMA file do not support change the play speed!\n", kTag);
    return -1;
  }
  const int old = me.speed;
  // Going to 0 never raises the flag, and neither does going from 0 to 1. From 0 to 2, from 2 to 1
  // or from -2 to 2 does, and so does setting 1 while already at 1. Setting 2 again while at 2
  // does not.
  const bool change = (old > 1 && speed != old && speed != 0) || (old < 0 && speed != old && speed != 0) ||
                      (old == 1 && speed != 0) || (old == 0 && speed != 0 && speed != 1);
  if (change) {
    BMEDIA_LOG("%s Current play speed is %d, Set speed to %d\n", kTag, old, speed);
    me.sequence_header = 1;
  }
  me.speed = speed;
  return 0;
}

// The argument points to an int32_t that is read or written depending on op. The result is 0 in
// every case, also for a null pointer or an unknown op, so a caller can't tell from it whether a
// value was written.
int local_asf_player_ioctl(void *handle, int op, void *argument) {
  if (!handle || !argument) return 0;
  Player &me = *playerOf(handle);
  auto *value = static_cast<int32_t *>(argument);
  if (op == LOCAL_IOCTL_BUFFER_THRESHOLD) *value = static_cast<int32_t>(me.packet_size);
  else if (op == LOCAL_IOCTL_WANT_EMPTY_VIDEO) *value = me.end_flag;
  else if (op == LOCAL_IOCTL_DECODER_TYPE) {
    // The decoder type is only logged; nothing in the player changes.
    if (*value == 1) {
      BMEDIA_LOG("%s _player_ioctl  set decoder_type:LPHDD_TYPE_AVM\n", kTag);
    } else if (me.info.audio[0].sample_rate >= 44100) {
      BMEDIA_LOG("%s _player_ioctl  set decoder_type:LPHDD_TYPE_MIXER:%d\n", kTag, *value);
      BMEDIA_LOG("%s  won't use resample\n", kTag);
    }
  }
  return 0;
}

// The table is built once, on the first call, and lives until the program ends, so callers may
// keep the pointer. Operations not entered here keep their zero value from the initialisation and
// have to be checked before use.
const LocalFormatPlayer *local_asf_player_ops(void) {
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_asf_player_create;
    o.destroy = local_asf_player_destroy;
    o.setspeed = local_asf_player_setspeed;
    o.seekto = local_asf_player_seekto;
    o.iframe_getnext = local_asf_player_iframe_getnext;
    o.iframe_getprev = local_asf_player_iframe_getprev;
    o.block_getdata = local_asf_player_block_getdata;
    o.get_extra_data = local_asf_player_get_extra_data;
    o.seekto_http = local_asf_player_net_seekto;
    o.seek_iframe_pos = local_asf_player_seek_iframe_pos;
    o.copy_info = local_asf_player_getinfo;
    o.reset = local_asf_player_reset;
    o.ioctl = local_asf_player_ioctl;
    return o;
  }();
  return &ops;
}

}  // extern "C"
