// The RealMedia player: the probe, the chunk walk of create (.RMF, PROP, MDPR, CONT, DATA, INDX)
// with the stream analysis and the media information, the packet reader with the RealVideo frame
// assembly (slices gathered behind a slice table) and the RealAudio de-interleaving (cook and
// ATRAC "genr", Sipro, 28.8 "Int4", AAC frames behind ADTS headers, byte-swapped AC-3), and the
// seeks and trick play through the video stream's index. All numbers of the file are big-endian.
#include "local_rmvb_internal.h"
#include "vod_shared_helpers.h"

#include "bmedia.h"
#include "bmedia_es.h"
#include "bmedia_log.h"
#include "local_audio_frames.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace localrmvb {
namespace {

uint32_t be16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
using vodutil::be32;
void putLe32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
bool tagIs(const uint8_t *p, const char (&tag)[5]) { return std::memcmp(p, tag, 4) == 0; }

// True only when the full count arrived. The file is left behind the bytes read, so code that
// reads on sequentially has to seek again.
bool readAt(Player &me, uint64_t at, uint8_t *out, uint32_t count) {
  localaudio::seekFile(me.file, at);
  return localaudio::readSome(me.file, out, static_cast<int>(count)) == static_cast<int>(count);
}

uint8_t *areaData(LocalMediaBlock *b) { return reinterpret_cast<uint8_t *>(b) + kBlockHead; }

// Resetting the record would lose its data pointer, so the address is worked out again from the
// block's place in the work memory. The data bytes themselves are not cleared.
void clearBlock(LocalMediaBlock *b, int kind) {
  uint8_t *data = areaData(b);
  *b = LocalMediaBlock{};
  b->kind = kind;
  b->data = data;
}

// ---- create: the stream type-specific data ----------------------------------------------

void makeRv30Header(Player &me, const uint8_t *extra, uint32_t extra_len) {
  // Builds the 65 bytes that precede an RV30 frame: a count byte, width and height as
  // little-endian words at 1 and 5, and up to fourteen words from offset 9. Width and height must
  // already be in the media information. With 12 extra bytes the count is (12 - 6) / 2 = 3, and
  // extra bytes 8 to 11, each times four, fill the words at 9, 13, 17 and 21.
  std::memset(me.rv30_header, 0, sizeof me.rv30_header);
  me.rv30_header[0] = static_cast<uint8_t>(extra_len >= 6 ? (extra_len - 6) / 2 : 0);
  putLe32(me.rv30_header + 1, static_cast<uint32_t>(me.info.video.width));
  putLe32(me.rv30_header + 5, static_cast<uint32_t>(me.info.video.height));
  // The limit of 14 makes the last word start at 13 + 4 * 12 = 61 and end with the 65th byte.
  for (uint32_t i = 0; i + 8 < extra_len && i < 14; i += 2) {
    putLe32(me.rv30_header + 9 + 4 * i, 4u * extra[i + 8]);
    if (i + 9 < extra_len) putLe32(me.rv30_header + 13 + 4 * i, 4u * extra[i + 9]);
  }
}

void videoData(Player &me, int stream, const uint8_t *d, uint32_t n) {
  // The fixed head is 26 bytes long, and the reads below go up to its last byte.
  if (n < 26) {
    BMEDIA_LOG("%s Video data of %u bytes is too short, stream %d left out\n", kTag, n, stream);
    return;
  }
  BMEDIA_LOG("%sVIDEO CHUNK\n", kTag);
  // An unknown tag leaves the codec at 0, yet the stream is still taken as the video stream.
  int code = 0;
  if (tagIs(d + 8, "RV10")) code = 12;
  else if (tagIs(d + 8, "RV20")) code = 13;
  else if (tagIs(d + 8, "RV30")) code = 14;
  else if (tagIs(d + 8, "RV40")) code = 15;
  LocalAvVideo &v = me.info.video;
  v.codec = code;
  v.width = static_cast<int32_t>(be16(d + 12));
  v.height = static_cast<int32_t>(be16(d + 14));
  const uint32_t rate = be32(d + 22);
  // The rate is 16.16 fixed point and is turned into hundredths of a frame: 0x001DF853 gives 29 *
  // 100 + 63571 * 100 / 65536 = 2997.
  const int hundredths = static_cast<int>((rate >> 16) * 100 + (rate & 0xFFFF) * 100 / 65536);
  v.frame_rate = BMedia_framerate_to_int(hundredths);
  v.present = 1;
  BMEDIA_LOG("%sLeft Len %d\n", kTag, 26);
  // The decoders take the extra data behind the 26-byte head as their codec data.
  const uint32_t extra = n - 26;
  // streamChunk has limited n to kCodecDataMax, so the extra bytes fit video_codec_data.
  std::memcpy(me.video_codec_data, d + 26, extra);
  // The length field is one byte wide, so it stops at 255 even when more bytes were copied;
  // priv_len keeps the full length.
  me.video_codec_data_len = static_cast<uint8_t>(std::min<uint32_t>(extra, 255));
  std::memcpy(v.priv, d + 26, extra);
  v.priv_len = static_cast<int32_t>(extra);
  me.video_stream = stream;
  // RV30 alone gets a header. For the other codecs rv30_header_len stays 0, and the frame
  // assembly, which adds that length to its offsets, starts at the block's first data byte.
  if (code == 14) {
    makeRv30Header(me, d + 26, extra);
    me.rv30_header_len = kRv30HeaderSize;
  }
}

// The interleaving of a RealAudio stream checked against the audio block area: false leaves the
// stream out.
bool interleaveFits(Player &me) {
  const uint32_t h = me.sub_packet_height, w = me.frame_size;
  const uint64_t group = uint64_t{h} * w;
  if (me.interleaver == fourcc("genr") || me.interleaver == fourcc("sipr") || me.interleaver == fourcc("Int4")) {
    // parseAudio places rows by their position in the group without comparing them with the area
    // size, so the whole group has to fit here.
    if (h == 0 || w == 0 || group > me.audio_capacity) return false;
    // parseAudio divides by the sub-packet size, so zero must not pass; a size above the row
    // length would leave no sub-packet in a row.
    if (me.interleaver == fourcc("genr") && (me.sub_packet_size == 0 || me.sub_packet_size > w)) return false;
    // The bound is the end of the last piece parseAudio writes, column h / 2 - 1 of row h - 1.
    // With h = 12, w = 228 and coded frames of 38 bytes it is 5 * 456 + 12 * 38 = 2736, exactly
    // the group of 12 * 228.
    if (me.interleaver == fourcc("Int4") &&
        (me.coded_frame_size == 0 || h < 2 || uint64_t{h / 2 - 1} * 2 * w + uint64_t{h} * me.coded_frame_size > group))
      return false;
    me.group_size = static_cast<uint32_t>(group);
  }
  return true;
}

// The audio stream's type-specific data: false fails create (a bad Sipro flavor).
bool audioData(Player &me, int stream, const uint8_t *d, uint32_t n) {
  BMEDIA_LOG("%sAUDIO CHUNK\n", kTag);
  // The first accepted audio stream stays. Returning true lets create go on, and getBlock later
  // skips the packets of this one as an unknown stream.
  if (me.audio_stream >= 0) {
    BMEDIA_LOG("%s A second audio stream %d is not played\n", kTag, stream);
    return true;
  }
  LocalAvAudio &t = me.info.audio[0];
  if (n < 6) return true;
  const uint32_t version = be16(d + 4);
  // For version 3 no format field is read from the header; the values are fixed at 8000 Hz, one
  // channel and codec 18.
  if (version == 3) {
    BMEDIA_LOG("%sRA144 Not implemented!!\n", kTag);
    t = LocalAvAudio{};
    t.valid = 1;
    t.sample_rate = 8000;
    t.channels = 1;
    t.codec = 18;
    me.interleaver = fourcc("Int0");
    me.audio_stream = stream;
    return true;
  }
  if (version != 4 && version != 5) {
    BMEDIA_LOG("%s RealAudio header version %u is not known, stream %d left out\n", kTag, version, stream);
    return true;
  }
  // The two versions differ in layout from offset 48 on. The two four-character codes stand at 57
  // and 62 in version 4, with one byte between them, and at 62 and 66 in version 5, directly
  // behind one another.
  const bool v5 = version == 5;
  const uint32_t fixed = v5 ? 70 : 66;  // up to the codec id's end
  if (n < fixed) {
    BMEDIA_LOG("%s RealAudio header of %u bytes is too short, stream %d left out\n", kTag, n, stream);
    return true;
  }
  const uint32_t flavor = be16(d + 22);
  me.coded_frame_size = be32(d + 24);
  me.sub_packet_height = be16(d + 40);
  me.frame_size = be16(d + 42);
  me.sub_packet_size = be16(d + 44);
  const uint32_t rate = be16(d + (v5 ? 54 : 48));
  const uint32_t bits = be16(d + (v5 ? 58 : 52));
  const uint32_t channels = be16(d + (v5 ? 60 : 54));
  me.interleaver = be32(d + (v5 ? 62 : 57));
  const uint8_t *id = d + (v5 ? 66 : 62);
  // The codec data: its 32-bit length and the bytes, when the header holds them whole.
  const uint32_t length_at = v5 ? 74 : 69;
  const uint8_t *codec_data = nullptr;
  uint32_t codec_data_len = 0;
  // Codec data is optional. The length is compared with what remains after a subtraction, so a
  // huge value cannot wrap round; if it does not fit, codec_data_len stays 0.
  if (n >= length_at + 4) {
    const uint32_t length = be32(d + length_at);
    if (length <= n - length_at - 4) {
      codec_data = d + length_at + 4;
      codec_data_len = length;
    }
  }
  t = LocalAvAudio{};
  t.valid = 1;
  // The whole header serves as codec data unless a codec below replaces it; n is at most
  // kCodecDataMax, checked in streamChunk.
  std::memcpy(t.priv, d, n);
  t.priv_len = static_cast<int32_t>(n);
  t.sample_rate = static_cast<int32_t>(rate);
  t.bits_per_sample = static_cast<uint16_t>(bits);
  t.channels = static_cast<uint16_t>(channels);
  int code = 0;
  bool real_audio = true;
  // The field is cleared first because it holds the longer full header, whose tail would otherwise
  // remain behind the shorter codec data.
  auto takeCodecData = [&] {
    std::memset(t.priv, 0, sizeof t.priv);
    if (codec_data_len > 0) std::memcpy(t.priv, codec_data, codec_data_len);
    t.priv_len = static_cast<int32_t>(codec_data_len);
  };
  if (tagIs(id, "dnet")) {
    code = 6;
    real_audio = false;
  } else if (tagIs(id, "28_8")) {
    code = 19;
  } else if (tagIs(id, "cook")) {
    code = 20;
    takeCodecData();
  } else if (tagIs(id, "atrc")) {
    code = 22;
    takeCodecData();
  } else if (tagIs(id, "sipr")) {
    code = 21;
    takeCodecData();
    // This false travels through streamChunk and walkChunks and makes create fail, whereas an
    // unsuitable stream elsewhere in this function is merely left out.
    if (flavor > 3) {
      BMEDIA_LOG("%sbad SIPR file flavor %d\n", kTag, static_cast<int>(flavor));
      return false;
    }
  } else if (tagIs(id, "raac") || tagIs(id, "racp")) {
    code = tagIs(id, "raac") ? 4 : 5;
    real_audio = false;
    // A type byte, then the AudioSpecificConfig.
    if (codec_data_len < 3) {
      BMEDIA_LOG("%s AAC stream %d without its configuration left out\n", kTag, stream);
      t = LocalAvAudio{};
      return true;
    }
    std::memset(t.priv, 0, sizeof t.priv);
    std::memcpy(t.priv, codec_data + 1, codec_data_len - 1);
    t.priv_len = static_cast<int32_t>(codec_data_len - 1);
    // The 16 bits hold five bits of object type, four of frequency index and four of channels.
    // 0x1210 gives type 2 and so profile 1, index 4 and 2 channels. sample_rate thus holds an
    // index and not hertz, in the form nextAacFrame passes on for the ADTS header.
    const uint32_t bitsOf = be16(codec_data + 1);
    t.profile = static_cast<int32_t>(bitsOf >> 11) - 1;
    t.sample_rate = static_cast<int32_t>((bitsOf >> 7) & 15);
    t.channels = static_cast<uint16_t>((bitsOf >> 3) & 15);
  }
  // For the RealAudio codecs the profile field carries the sub-packet size.
  if (real_audio) t.profile = static_cast<int32_t>(me.sub_packet_size);
  // Checked before audio_stream is set, so a stream that does not fit is not chosen and its
  // packets never reach parseAudio.
  if (!interleaveFits(me)) {
    BMEDIA_LOG("%s Interleaving %u x %u (sub-packets %u, coded frames %u) does not fit, stream %d left out\n", kTag,
               me.sub_packet_height, me.frame_size, me.sub_packet_size, me.coded_frame_size, stream);
    t = LocalAvAudio{};
    return true;
  }
  t.codec = code;
  me.audio_stream = stream;
  if (me.platform == kMtk) {
    // Two parameter blocks behind the codec data, little-endian, where they fit its field.
    const uint32_t end = static_cast<uint32_t>(t.priv_len);
    // The three words take bytes end + 5 to end + 16. With 16 bytes of codec data they start at
    // 21, 25 and 29, and the five words of the second block start at 36.
    if (end + 5 + 12 <= kCodecDataMax) {
      putLe32(t.priv + end + 5, static_cast<uint32_t>(stream));
      putLe32(t.priv + end + 9, me.sub_packet_height);
      putLe32(t.priv + end + 13, me.frame_size);
      BMEDIA_LOG("%s,mtk come here,%x,%x,%x,size=%x\n", kTag, stream, me.sub_packet_height, me.frame_size, end);
    }
    uint32_t cook[5] = {};
    // The values stay zero unless the codec is cook and its data reaches far enough: 8 bytes for
    // the first three, 16 for the last two.
    if (code == 20 && codec_data_len >= 8) {
      cook[0] = be16(codec_data + 4) / 2;
      cook[1] = v5 ? be16(d + 44) : 0;
      cook[2] = be16(codec_data + 6);
      if (codec_data[0] >= 1 && codec_data[3] >= 3 && codec_data_len >= 16) {
        cook[3] = be16(codec_data + 12);
        cook[4] = be16(codec_data + 14);
      }
    }
    if (end + 20 + 20 <= kCodecDataMax) {
      for (int i = 0; i < 5; ++i) putLe32(t.priv + end + 20 + 4 * i, cook[i]);
      BMEDIA_LOG("%s,mtk come here,%x,%x,%x,%x,%x,size=%x\n", kTag, cook[0], cook[1], cook[2], cook[3], cook[4], end);
    }
    // AAC: the configuration's length and bytes, 40 and 44 bytes past the whole type-specific
    // data that the field held first.
    if ((code == 4 || code == 5) && n + 44 + end <= kCodecDataMax) {
      putLe32(t.priv + n + 40, end);
      std::memcpy(t.priv + n + 44, codec_data + 1, end);
    }
  }
  return true;
}

// An MDPR chunk in the data buffer: false fails create.
bool streamChunk(Player &me, const uint8_t *c, uint32_t size) {
  // The chunk must reach byte 40, the length byte of the stream name, since that is read without a
  // further check.
  if (size < 41 || be16(c + 8) != 0) {
    BMEDIA_LOG("%s MDPR chunk of %u bytes or version %u refused\n", kTag, size, size >= 10 ? be16(c + 8) : 0);
    return false;
  }
  const int stream = static_cast<int>(be16(c + 10));
  uint32_t at = 40;
  // Two strings, each behind a length byte, come before the type-specific data. With a name of 12
  // bytes and a MIME type of 20, at goes from 40 to 53 and then 74, where the data length stands,
  // and the data begins at 78. A chunk that ends early leaves its stream out without failing
  // create.
  at += 1 + c[at];  // stream name
  if (at >= size) return true;
  at += 1 + c[at];  // MIME type
  if (at + 4 > size) return true;
  const uint32_t length = be32(c + at);
  at += 4;
  // Compared by subtraction, because at + length could wrap round for a large length.
  if (length > size - at) {
    BMEDIA_LOG("%s Type-specific data of %u bytes passes its chunk, stream %d left out\n", kTag, length, stream);
    return true;
  }
  // videoData and audioData copy into fixed fields without checking this limit themselves.
  if (length > kCodecDataMax) {
    BMEDIA_LOG("%s Type-specific data of %u bytes is longer than %u, stream %d left out\n", kTag, length,
               kCodecDataMax, stream);
    return true;
  }
  const uint8_t *d = c + at;
  // Audio data is recognised by its first four bytes, video by "VIDO" at offset 4; the MIME type
  // is not consulted.
  if (length >= 4 && d[0] == '.' && d[1] == 'r' && d[2] == 'a' && d[3] == 0xFD) return audioData(me, stream, d, length);
  if (length >= 8 && tagIs(d + 4, "VIDO")) {
    // The first video stream is kept and later ones are passed over.
    if (me.video_stream < 0) videoData(me, stream, d, length);
    return true;
  }
  BMEDIA_LOG("%sOTHER CHUNK\n", kTag);
  return true;
}

// The INDX chunk at pos: true when it was the video stream's and the walk ends.
bool indexChunk(Player &me, uint64_t pos, uint32_t &size) {
  BMEDIA_LOG("%sFind IDX\n", kTag);
  // An offset already known from PROP is not replaced.
  if (me.index_chunk == 0) me.index_chunk = pos;
  uint8_t h[12];
  if (!readAt(me, pos + 8, h, sizeof h)) return false;
  // The bytes were read from pos + 8, so the entry count lies at chunk offset 10 and the stream
  // number at 16.
  const uint32_t count = be32(h + 2);
  const uint32_t stream = be16(h + 6);
  const uint64_t expected = 20 + uint64_t{count} * kIndexEntrySize;
  // A size of 20 covers the header without its entries. It is corrected through the reference so
  // that walkChunks steps over them: 100 entries make 20 + 1400 = 1420.
  if (size == 20) size = static_cast<uint32_t>(std::min<uint64_t>(expected, 0xFFFFFFFFu));
  else if (size != expected)
    BMEDIA_LOG("%sIndex size %d (%d pkts) is wrong, should be %d.\n", kTag, static_cast<int>(size),
               static_cast<int>(count), static_cast<int>(expected));
  // The index of another stream, or one that comes before the video stream is known, is not loaded
  // and the walk goes on.
  if (me.video_stream < 0 || stream != static_cast<uint32_t>(me.video_stream)) return false;
  me.has_index = 1;
  me.index_count = count;
  // At most 10240 entries fit the index buffer. index_count keeps the number in the file and
  // stored_entries the number loaded.
  const uint64_t wanted = std::min<uint64_t>(uint64_t{count} * kIndexEntrySize, kIndexBufferSize);
  localaudio::seekFile(me.file, pos + 20);
  const int got = localaudio::readSome(me.file, me.index, static_cast<int>(wanted));
  if (static_cast<uint64_t>(got) < wanted) BMEDIA_LOG("%sIdx Read Error\n", kTag);
  // A partly read entry is not counted: 100 bytes hold 7 whole entries of 14.
  me.stored_entries = static_cast<uint32_t>(got) / kIndexEntrySize;
  return true;
}

// The chunk walk from offset 0: false when create fails.
bool walkChunks(Player &me, bool &found_data) {
  uint64_t pos = 0;
  found_data = false;
  // The limit ends the walk on files made of very many tiny chunks.
  for (int chunks = 0; chunks < 65536; ++chunks) {
    uint8_t h[8];
    // Reaching the end of the file is the normal way out and not an error; create then checks
    // whether a DATA chunk was found.
    if (pos + 8 > me.file_size || !readAt(me, pos, h, sizeof h)) break;
    uint32_t size = be32(h + 4);
    const bool streamed = tagIs(h, "DATA") || tagIs(h, "INDX");
    // A size under 8 would not carry the walk past its own chunk header. INDX is let through
    // because indexChunk reads by file position, and the walk stops afterwards if its size is
    // still below 20.
    if (size < 8 && !tagIs(h, "INDX")) {
      BMEDIA_LOG("%s Chunk of %u bytes at %llu ends the walk\n", kTag, size, static_cast<unsigned long long>(pos));
      break;
    }
    // These two chunks are parsed from memory and so must fit the data buffer. The packets use the
    // same buffer later, so whatever has to last is copied into the player.
    if (!streamed && (tagIs(h, "PROP") || tagIs(h, "MDPR"))) {
      if (size > kDataBufferSize) {
        BMEDIA_LOG("%s Chunk of %u bytes is larger than the data buffer\n", kTag, size);
        return false;
      }
      if (!readAt(me, pos, me.data, size)) {
        BMEDIA_LOG("%s Chunk of %u bytes at %llu cannot be read whole\n", kTag, size,
                   static_cast<unsigned long long>(pos));
        return false;
      }
    }
    if (tagIs(h, ".RMF")) {
      BMEDIA_LOG("%sFind RMVB_PROBE_PROP_HEADER\n", kTag);
    } else if (tagIs(h, "PROP")) {
      // The last field read is the index offset, bytes 38 to 41.
      if (size < 42 || be16(me.data + 8) != 0) {
        BMEDIA_LOG("%s PROP chunk of %u bytes or version %u refused\n", kTag, size, size >= 10 ? be16(me.data + 8) : 0);
        return false;
      }
      me.info.duration = be32(me.data + 30);
      const uint32_t index_offset = be32(me.data + 38);
      if (index_offset) me.index_chunk = index_offset;
    } else if (tagIs(h, "MDPR")) {
      if (!streamChunk(me, me.data, size)) return false;
    } else if (tagIs(h, "CONT")) {
      BMEDIA_LOG("%sFind CONT\n", kTag);
    } else if (tagIs(h, "DATA")) {
      BMEDIA_LOG("%sFind DATA\n", kTag);
      // Playback uses the first DATA chunk; later ones do not move it.
      if (!found_data) {
        me.data_chunk = pos;
        // The end is cut to the file size, so a chunk at 1000 claiming 500000 bytes in a file of
        // 400000 ends at 400000. A size too small for the 18-byte head counts as reaching to the
        // end of the file.
        me.data_end = size >= 18 ? std::min<uint64_t>(pos + size, me.file_size) : me.file_size;
        found_data = true;
      }
    } else if (tagIs(h, "INDX")) {
      // A walk that found the index through PROP ahead of its DATA keeps it.
      if (indexChunk(me, pos, size)) break;
      if (size < 20) break;
    } else {
      BMEDIA_LOG("%sUnknown Atom ,size=%d,type=%2x,%2x,%2x,%2x\n", kTag, static_cast<int>(size), h[0], h[1], h[2], h[3]);
    }
    // indexChunk may have corrected size, so this step comes after the chunk has been handled.
    pos += size;
    if (pos > me.file_size) break;  // no further chunk header can be read
  }
  return true;
}

// ---- packets ------------------------------------------------------------------------------

void resetParseState(Player &me) {
  // The caller sets me.position first, because the file is moved to it here. Clearing video_left
  // and aac_pending drops the packet in hand, and clearing new_frame makes getBlock prepare the
  // video block afresh. audio_base is kept, so audio times after a seek count from the same origin
  // as before.
  localaudio::seekFile(me.file, me.position);
  me.video_left = 0;
  me.payload_size = me.packet_used = 0;
  me.aac_pending = 0;
  me.current_slice = me.slice_count = me.frame_bytes = 0;
  me.frame_open = 0;
  me.drop_to_key = 0;
  me.row = 0;
  me.audio_block->length = 0;
  me.video_block->length = 0;
  me.new_frame = 0;
  // The audio starts again at a key packet, where parseAudio begins a group at row 0.
  me.audio_wait = 1;
  me.end_flag = 0;
}

// The next packet header at the current position: false at the end of the data or on a
// malformed header.
bool readPacketHeader(Player &me) {
  uint8_t h[kPacketHeaderSize];
  // The file must already stand at me.position; the read below does not seek.
  if (me.position + kPacketHeaderSize > me.data_end) {
    BMEDIA_LOG("%s readed fail\n", kTag);
    return false;
  }
  if (localaudio::readSome(me.file, h, sizeof h) != static_cast<int>(sizeof h)) {
    BMEDIA_LOG("%s readed fail\n", kTag);
    return false;
  }
  // Behind the packets another chunk may follow, and its tag would otherwise be taken for version
  // and length.
  if (tagIs(h, "INDX")) {
    BMEDIA_LOG("%s find 'INDX' tag\n", kTag);
    return false;
  }
  if (tagIs(h, "DATA")) {
    BMEDIA_LOG("%s 'DATA' tag in middle of chunk, file may be broken.\n", kTag);
    return false;
  }
  PacketHeader &p = me.packet;
  p.version = static_cast<uint16_t>(be16(h));
  p.length = static_cast<uint16_t>(be16(h + 2));
  p.stream = static_cast<uint16_t>(be16(h + 4));
  p.timestamp = be32(h + 6);
  p.group = h[10];
  p.flags = h[11];
  if (p.version != 0) {
    BMEDIA_LOG("%s version !=0\n", kTag);
    return false;
  }
  // The length includes the header, so a smaller value would make the subtraction in payloadOf
  // wrap round.
  if (p.length < kPacketHeaderSize) {
    BMEDIA_LOG("%s length <12 file may be sync fail.\n", kTag);
    return false;
  }
  // The whole packet is checked against the end of the data before anything is consumed; after
  // that the position moves past the header alone, and readPayload or skipPayload accounts for the
  // rest.
  if (me.position + p.length > me.data_end) {
    BMEDIA_LOG("%s Packet of %u bytes passes the end of the data\n", kTag, p.length);
    return false;
  }
  me.position += kPacketHeaderSize;
  return true;
}

// The length is a 16-bit field, so the payload is at most 65535 - 12 = 65523 bytes and fits the
// data buffer of 262144 without a check in readPayload.
uint32_t payloadOf(const Player &me) { return me.packet.length - kPacketHeaderSize; }

// The packet's payload into the data buffer: false on a short read.
bool readPayload(Player &me) {
  const uint32_t n = payloadOf(me);
  const int got = localaudio::readSome(me.file, me.data, static_cast<int>(n));
  // The position follows the bytes really read, even on a short read, and a negative result counts
  // as none.
  me.position += static_cast<uint32_t>(std::max(got, 0));
  if (got != static_cast<int>(n)) {
    BMEDIA_LOG("%sreaded fail in parse packet,need read=%d\n", kTag, static_cast<int>(n));
    return false;
  }
  me.payload_size = n;
  me.packet_used = 0;
  return true;
}

void skipPayload(Player &me) {
  me.position += payloadOf(me);
  localaudio::seekFile(me.file, me.position);
}

// A number of the video sub-packet header: 16 bits holding 14 when bit 14 is set, else 32 bits
// with the top bit cleared. False when it runs past the data.
bool getNum(const uint8_t *p, uint32_t n, uint32_t &at, uint32_t &value) {
  if (at + 2 > n) return false;
  // The bytes 45 10 have bit 14 set and give 0x0510 = 1296 in two bytes; 00 01 86 A0 do not and
  // give 100000 in four.
  const uint32_t v = be16(p + at);
  if (v & 0x4000) {
    value = v & 0x3FFF;
    at += 2;
    return true;
  }
  if (at + 4 > n) return false;
  value = be32(p + at) & 0x7FFFFFFF;
  at += 4;
  return true;
}

// kMore means that nothing is ready and the next packet is wanted, kComplete that a block can be
// handed out, and kFailed that getBlock ends delivery.
enum class Parsed { kMore, kComplete, kFailed };

// With frame_open cleared, the remaining slices of the frame are passed over, and drop_to_key
// makes parseVideo ignore the frames after it up to a key frame.
void dropFrame(Player &me, const char *why) {
  BMEDIA_LOG("%s Video frame dropped (%s), waiting for a key frame\n", kTag, why);
  me.frame_open = 0;
  me.drop_to_key = 1;
  me.video_block->length = me.rv30_header_len;
}

// Closes the gathered frame: the slice count byte and the table of the slices that arrived,
// the data right behind it.
void finishFrame(Player &me) {
  LocalMediaBlock &b = *me.video_block;
  uint8_t *base = b.data + me.rv30_header_len;
  // The data was written behind a table sized for the announced slices. If 3 of 4 arrived, it
  // moves from offset 33 down to 25. The two ranges can overlap, hence memmove.
  if (me.current_slice < me.slice_count)
    std::memmove(base + 1 + 8 * me.current_slice, base + 1 + 8 * me.slice_count, me.frame_bytes);
  // The byte stores the count less one. It cannot go below zero, because parseVideo calls this
  // after adding a slice.
  base[0] = static_cast<uint8_t>(me.current_slice - 1);
  b.length = me.rv30_header_len + 1 + 8 * me.current_slice + me.frame_bytes;
  b.kind = 1;
  b.time = me.frame_time;
  b.key_frame = me.frame_key;
  me.frame_open = 0;
}

// Sub-packets of the video packet in the data buffer until a frame completes or the packet is
// used up.
Parsed parseVideo(Player &me, uint32_t timestamp) {
  while (me.video_left > 0) {
    const uint8_t *p = me.data + me.packet_used;
    const uint32_t n = me.video_left;
    uint32_t at = 0;
    const uint32_t hdr = p[at++];
    // The top two bits select the form: 1 is a frame filling the rest of the packet, 3 a complete
    // frame with its own length and time, 0 a slice, and 2 a closing slice. Since a packet can
    // hold several of them, the loop goes on until video_left is 0.
    const int type = static_cast<int>(hdr >> 6);
    uint32_t count = 1, number = 1, length = 0, offset = 0, frame_time = timestamp;
    bool ok = true;
    if (type == 1) {
      ok = at < n;
      at += 1;  // sequence byte
      length = n - std::min(at, n);
    } else if (type == 3) {
      // The frame's own time replaces the packet's, and its length must lie within the bytes left,
      // because another sub-packet may follow.
      ok = getNum(p, n, at, length) && getNum(p, n, at, frame_time) && at < n;
      at += 1;  // picture number
      ok = ok && length <= n - std::min(at, n);
    } else {
      ok = at < n;
      if (ok) {
        const uint32_t seq = p[at++];
        // The slice count has seven bits split over two bytes. With hdr 0x02 and seq 0x83 it is (2
        // << 1) | 1 = 5, and the slice number is 3.
        count = ((hdr & 0x3F) << 1) | (seq >> 7);
        number = seq & 0x7F;
        ok = getNum(p, n, at, length) && getNum(p, n, at, offset) && at < n;
        at += 1;  // picture number
        if (ok) {
          const uint32_t slice_length = n - at;
          // For type 2 the second number is the length of the slice in this packet, cut to the
          // bytes present; what follows belongs to the next sub-packet. A type 0 slice takes the
          // rest of the packet.
          length = type == 2 ? std::min(slice_length, offset) : slice_length;
        }
      }
    }
    // An unreadable header gives up the rest of this packet, and kMore lets delivery go on with
    // the next one.
    if (!ok) {
      BMEDIA_LOG("%svideo parser error\n", kTag);
      me.video_left = 0;
      return Parsed::kMore;
    }
    // A slice count of 0 or a slice number past it is a malformed header: delivery ends
    // before anything is copied.
    if (count == 0 || number == 0 || number > count) {
      BMEDIA_LOG("%s Malformed slice header: slice %u of %u\n", kTag, number, count);
      me.video_left = 0;
      return Parsed::kFailed;
    }
    // The sub-packet is consumed before it is judged, so each continue below moves on to the next
    // one and the loop cannot stall.
    me.packet_used += at + length;
    me.video_left -= at + length;
    const uint8_t *slice = p + at;
    const bool key = (me.packet.flags & 2) != 0;
    // Slice 1 opens a new frame and overwrites an unfinished one, since slice and byte counts
    // restart at 0.
    if (number == 1) {
      if (me.drop_to_key && !key) {
        me.frame_open = 0;
        continue;
      }
      me.drop_to_key = 0;
      me.frame_open = 1;
      me.slice_count = count;
      me.current_slice = 0;
      me.frame_bytes = 0;
      me.frame_time = frame_time;
      me.frame_key = key ? 1 : 0;
      // The table space is fixed by the announced count before a slice is stored. The largest
      // count, 127, needs 1 + 1016 bytes behind the optional RV30 header.
      if (me.rv30_header_len + 1 + 8 * count > me.video_capacity) {
        dropFrame(me, "slice table");
        continue;
      }
    } else if (!me.frame_open || me.current_slice >= me.slice_count) {
      continue;  // a slice of a frame whose start was not seen
    }
    // The data starts behind the table for the announced slices, so table and data can grow
    // independently until finishFrame closes any gap.
    const uint64_t head = me.rv30_header_len + 1 + 8 * me.slice_count;
    if (head + me.frame_bytes + length > me.video_capacity) {
      dropFrame(me, "larger than the block area");
      continue;
    }
    uint8_t *base = me.video_block->data + me.rv30_header_len;
    // A table entry is the word 1 followed by the slice's offset within the frame data. Slices of
    // 500 and 300 bytes give (1, 0) and (1, 500).
    putLe32(base + 1 + 8 * me.current_slice, 1);
    putLe32(base + 5 + 8 * me.current_slice, me.frame_bytes);
    std::memcpy(base + head - me.rv30_header_len + me.frame_bytes, slice, length);
    ++me.current_slice;
    me.frame_bytes += length;
    if (type == 2 && number < count) BMEDIA_LOG("%s!!!\n", kTag);
    // The last slice number completes the frame even if earlier slices were lost; finishFrame then
    // shortens the table to those that arrived.
    if (type == 1 || type == 3 || type == 2 || number == count) {
      finishFrame(me);
      return Parsed::kComplete;
    }
  }
  return Parsed::kMore;
}

void adjustAudioTime(Player &me, uint32_t timestamp) {
  LocalMediaBlock &b = *me.audio_block;
  // The first known audio timestamp becomes the origin. With a base of 120, a packet at 620 gets
  // the time 500, while one before the base gets kNoTime instead of a wrapped difference.
  if (me.audio_base == kNoTime && timestamp != kNoTime) {
    me.audio_base = timestamp;
    BMEDIA_LOG("%sadjust audio pts=%d\n", kTag, static_cast<int>(timestamp));
  }
  if (timestamp == kNoTime || timestamp < me.audio_base) {
    BMEDIA_LOG("%sadjust audio pts fail timestamp=%d\n", kTag, static_cast<int>(timestamp));
    b.time = kNoTime;
  } else {
    b.time = timestamp - me.audio_base;
  }
}

// The audio packet's payload (in the data buffer) into the audio block.
Parsed parseAudio(Player &me) {
  LocalMediaBlock &b = *me.audio_block;
  const uint8_t *p = me.data;
  const uint32_t n = me.payload_size;
  const uint32_t il = me.interleaver;
  const bool key = (me.packet.flags & 2) != 0;
  if (il == fourcc("genr") || il == fourcc("sipr") || il == fourcc("Int4")) {
    // A key packet starts a group again, even if the previous one was not full.
    if (key) me.row = 0;
    // The block and its time are set up at the first row and then kept while the group's other
    // packets arrive.
    if (me.row == 0) {
      clearBlock(&b, 0);
      adjustAudioTime(me, me.packet.timestamp);
    }
    const uint32_t h = me.sub_packet_height, w = me.frame_size, row = me.row;
    if (il == fourcc("genr")) {
      const uint32_t sps = me.sub_packet_size;
      for (uint32_t i = 0; i < w / sps && (i + 1) * sps <= n; ++i) {
        // Even rows fill the first half of each column and odd rows the second. With h = 4 and
        // sub-packets of 10 bytes, rows 0 to 3 go to slots 0, 2, 1 and 3 of a column, and
        // sub-packet 1 of row 3 goes to slot 4 + 2 + 1 = 7, byte 70.
        const uint64_t to = uint64_t{sps} * (h * i + ((h + 1) / 2) * (row & 1) + row / 2);
        if (to + sps > me.group_size) break;
        std::memcpy(b.data + to, p + i * sps, sps);
        b.length += sps;
      }
    } else if (il == fourcc("sipr")) {
      // A packet shorter than a row is not copied, but it still counts as a row below.
      if (n >= w) std::memcpy(b.data + uint64_t{row} * w, p, w);
    } else {
      const uint32_t cfs = me.coded_frame_size;
      // Coded frame x of a packet goes to the column at x * 2 * w, offset by the row. With w = 228
      // and 38-byte frames, frame 2 of row 1 lands at 912 + 38 = 950.
      for (uint32_t x = 0; x < h / 2 && (x + 1) * cfs <= n; ++x)
        std::memcpy(b.data + uint64_t{x} * 2 * w + uint64_t{row} * cfs, p + x * cfs, cfs);
    }
    // A group needs h packets; until then getBlock keeps reading.
    if (++me.row < h) return Parsed::kMore;
    me.row = 0;
    // A whole group is handed out: Sipro and 28.8 rows are placed, not appended.
    if (il != fourcc("genr")) b.length = me.group_size;
    // A "genr" group into which nothing was copied has length 0 and is not handed out.
    return b.length ? Parsed::kComplete : Parsed::kMore;
  }
  if (il == fourcc("vbrf") || il == fourcc("vbrs")) {
    if (n < 2) return Parsed::kMore;
    // Four bits give at most 15 frames, the size of aac_sizes. With p[1] = 0x20 there are 2
    // frames, their sizes stand at 2 and 4, and the data starts at 6.
    const uint32_t count = p[1] >> 4;
    uint32_t at = 2 + 2 * count;
    if (count == 0 || at > n) {
      BMEDIA_LOG("%s AAC packet of %u frames in %u bytes dropped\n", kTag, count, n);
      return Parsed::kMore;
    }
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
      me.aac_sizes[i] = static_cast<uint16_t>(be16(p + 2 + 2 * i));
      total += me.aac_sizes[i];
      // A frame that would not fit the block area with its 7-byte ADTS header pushes the total
      // past n, so the check below drops the whole packet.
      if (me.aac_sizes[i] + 7u > me.audio_capacity) total = n + 1;
    }
    if (total > n - at) {
      BMEDIA_LOG("%s AAC frames of %u bytes pass their packet of %u\n", kTag, total, n);
      return Parsed::kMore;
    }
    // The frames stay in the data buffer and are handed out one by one through nextAacFrame.
    // getBlock must empty aac_pending before it reads another payload over them; kMore sends it
    // round to do so.
    me.aac_pending = count;
    me.aac_index = 0;
    me.aac_next = at;
    me.aac_time = me.packet.timestamp;
    return Parsed::kMore;
  }
  // AC-3 and every other stream: the payload with each pair of bytes swapped.
  if (n > me.audio_capacity) {
    BMEDIA_LOG("%s Audio packet of %u bytes is larger than the block area, dropped\n", kTag, n);
    return Parsed::kMore;
  }
  clearBlock(&b, 0);
  adjustAudioTime(me, me.packet.timestamp);
  uint32_t i = 0;
  for (; i + 1 < n; i += 2) {
    b.data[i] = p[i + 1];
    b.data[i + 1] = p[i];
  }
  // With an odd length the last byte has no partner and is copied as it is.
  if (i < n) b.data[i] = p[i];
  b.length = n;
  return Parsed::kComplete;
}

// The next AAC frame of the packet behind its ADTS header.
void nextAacFrame(Player &me) {
  LocalMediaBlock &b = *me.audio_block;
  const LocalAvAudio &t = me.info.audio[0];
  const uint32_t size = me.aac_sizes[me.aac_index];
  clearBlock(&b, 0);
  // Channels, profile and rate index were taken from the AAC configuration in audioData. The
  // header fills the 7 bytes before the frame, and parseAudio has checked that both fit the area.
  BMedia_make_adts_header(t.channels, t.profile, t.sample_rate, size, b.data);
  std::memcpy(b.data + 7, me.data + me.aac_next, size);
  b.length = size + 7;
  // The frames of one packet share the packet's timestamp.
  adjustAudioTime(me, me.aac_time);
  me.aac_next += size;
  ++me.aac_index;
  --me.aac_pending;
}

// Returns the player's own audio or video block, which a later call may overwrite, so the caller
// must be done with it before asking again. Frames still waiting in the data buffer come before
// new packets are read. Null with end_flag set means the end of the data or a failure.
LocalMediaBlock *getBlock(Player &me) {
  if (me.has_index && me.index_chunk > me.data_chunk && me.position >= me.index_chunk && me.video_left == 0 &&
      me.aac_pending == 0) {
    BMEDIA_LOG("%sget block reached file end\n", kTag);
    me.end_flag = 1;
    return nullptr;
  }
  if (me.end_flag) return nullptr;
  // new_frame is cleared after a finished video frame or a reset, not when audio is handed out. A
  // video frame half gathered therefore survives calls that return audio in between.
  if (!me.new_frame) {
    LocalMediaBlock &v = *me.video_block;
    clearBlock(&v, 1);
    if (me.rv30_header_len) std::memcpy(v.data, me.rv30_header, me.rv30_header_len);
    v.length = me.rv30_header_len;
    me.frame_bytes = 0;
    me.new_frame = 1;
  }
  // Bounds the work of one call; if it runs out, null is returned without end_flag and a later
  // call continues.
  for (int packets = 0; packets < 1 << 20; ++packets) {
    if (me.aac_pending) {
      nextAacFrame(me);
      // At other speeds the waiting frames are consumed without being delivered.
      if (me.speed == 1) return me.audio_block;
      continue;
    }
    // Stays at kNoTime when parsing continues inside a packet already in hand, so a further frame
    // there has a time only if its sub-packet brings one.
    uint32_t timestamp = kNoTime;
    if (me.video_left == 0) {
      if (!readPacketHeader(me)) {
        me.end_flag = 1;
        return nullptr;
      }
      timestamp = me.packet.timestamp;
      const int stream = me.packet.stream;
      if (stream == me.video_stream) {
        if (!readPayload(me)) {
          me.end_flag = 1;
          return nullptr;
        }
        me.video_left = me.payload_size;
      } else if (stream == me.audio_stream) {
        const bool key = (me.packet.flags & 2) != 0;
        // A group joined in the middle would have its rows in the wrong places, so after a reset
        // packets are skipped until a key packet arrives.
        if (me.speed != 1 || (me.audio_wait && !key)) {
          // At trick speeds audio is not delivered; play resumes it at a key packet.
          if (me.speed != 1) me.audio_wait = 1;
          skipPayload(me);
          continue;
        }
        me.audio_wait = 0;
        if (!readPayload(me)) {
          me.end_flag = 1;
          return nullptr;
        }
        if (parseAudio(me) == Parsed::kComplete) return me.audio_block;
        continue;
      } else {
        BMEDIA_LOG("%s UNKNOW CHUNK\n", kTag);
        skipPayload(me);
        continue;
      }
    }
    switch (parseVideo(me, timestamp)) {
      case Parsed::kComplete:
        me.new_frame = 0;
        return me.video_block;
      case Parsed::kFailed:
        me.end_flag = 1;
        return nullptr;
      case Parsed::kMore:
        break;
    }
  }
  return nullptr;
}

// ---- the index --------------------------------------------------------------------------

uint32_t indexTime(const Player &me, uint32_t k) {
  // Entries count from 1, with the time at byte 2 of the 14. Numbers out of range give kNoTime,
  // the largest 32-bit value.
  if (k == 0 || k > me.stored_entries) return kNoTime;
  return be32(me.index + (k - 1) * kIndexEntrySize + 2);
}

// Entries 1..count; entries past the stored ones count as later than any time. Forward: the
// first reaching the time; backward: the last at or before it. 0 when there is none.
uint32_t searchIndex(const Player &me, uint32_t ms, bool forward) {
  const uint32_t count = std::min(me.index_count, me.stored_entries);
  // The binary search relies on entry times that do not decrease. For times 0, 1000 and 2000 and a
  // target of 1500, lo ends at 3 both ways: forward answers entry 3, backward entry 2. An exact
  // 1000 gives entry 2 in both directions.
  uint32_t lo = 1, hi = count + 1;  // the first entry whose time exceeds (backward) or reaches (forward) ms
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const uint32_t t = indexTime(me, mid);
    if (forward ? t >= ms : t > ms) hi = mid;
    else lo = mid + 1;
  }
  const uint32_t k = forward ? lo : lo - 1;
  // Forward past the last entry and backward before the first fall outside 1..count and become 0,
  // which seekIndexEntry refuses.
  const uint32_t found = k >= 1 && k <= count ? k : 0;
  BMEDIA_LOG("%s search_timestamp get index %d time %u\n", kTag, static_cast<int>(found), indexTime(me, found));
  return found;
}

bool seekIndexEntry(Player &me, uint32_t k) {
  if (k == 0 || k > me.stored_entries) return false;
  const uint8_t *e = me.index + (k - 1) * kIndexEntrySize;
  // The offset is used as the file position of a packet header. It has to be stored in me.position
  // before resetParseState, which moves the file there.
  const uint32_t offset = be32(e + 6);
  BMEDIA_LOG("%s Pack Num %u offset %x time%u\n", kTag, be32(e + 10), offset, be32(e + 2));
  me.position = offset;
  resetParseState(me);
  return true;
}

// Seeks through the index and returns the first block found from there. getBlock leaves audio out
// at speeds other than 1, so at speed 1 that block may be an audio one.
LocalMediaBlock *trick(void *handle, uint32_t ms, bool forward) {
  if (!handle) return nullptr;
  Player &me = *playerOf(handle);
  const char *way = forward ? "getnext" : "getprev";
  if (!me.has_index) {
    BMEDIA_LOG("%s %s We can not handle no idx file\n", kTag, way);
    return nullptr;
  }
  BMEDIA_LOG("%s %s tpos %u\n", kTag, way, ms);
  const uint32_t k = searchIndex(me, ms, forward);
  if (!seekIndexEntry(me, k)) {
    BMEDIA_LOG("%s %s search error!\n", kTag, way);
    return nullptr;
  }
  return getBlock(me);
}

}  // namespace
}  // namespace localrmvb

using namespace localrmvb;

extern "C" {

// Answers 0 when a short ".RMF" header is followed directly by "PROP", and -1 otherwise. With a
// header size of 18 the tag is looked for at byte 18 and 22 bytes must have been read. The
// caller's buffer is used when it holds at least 1024 bytes, else a local one.
int local_rmvb_player_probe(void *file, void *buffer, uint32_t length) {
  BMEDIA_LOG("%s Probe Begin For RMVB Decoder\n", kTag);
  const int slot = localaudio::slotOf(file);
  localaudio::seekFile(slot, 0);
  uint8_t scratch[1024];
  uint8_t *b = buffer && length >= sizeof scratch ? static_cast<uint8_t *>(buffer) : scratch;
  const int got = localaudio::readSome(slot, b, sizeof scratch);
  if (got >= 8 && tagIs(b, ".RMF")) {
    const uint32_t header = be32(b + 4);
    if (header < 19 && static_cast<int>(header) + 4 <= got && tagIs(b + header, "PROP")) {
      BMEDIA_LOG("%s Probe OK,It's a rmvb file\n", kTag);
      return 0;
    }
  }
  BMEDIA_LOG("%s Probe Failed,It isn't a rmvb file\n", kTag);
  return -1;
}

// Divides the lent memory into the player record, the data buffer, the index buffer, the audio
// area and the video area, in that order. The fixed buffers take 262144 + 143360 + 65536 = 471040
// bytes besides the record, and what is left, at least 262144, is for video. The caller keeps
// ownership and must keep the memory alive as long as the handle.
void *local_rmvb_player_create(void *file, void *work, uint32_t work_size, int) {
  // Rounded up to a multiple of 16 so that the regions behind the record start at an aligned
  // distance from the base.
  const uint32_t record = (sizeof(Player) + 15) & ~15u;
  const uint64_t fixed = uint64_t{record} + kDataBufferSize + kIndexBufferSize + kAudioAreaSize;
  if (!work || work_size < fixed + kMinVideoArea) {
    BMEDIA_LOG("%s Player create failed\n", kTag);
    return nullptr;
  }
  auto *base = static_cast<uint8_t *>(work);
  std::memset(base, 0, work_size);
  auto *me = new (base) Player{};
  me->file = localaudio::slotOf(file);
  me->platform = BMedia_get_platform_type();
  me->source_kind = local_player_file_get_type(me->file);
  me->info.push_mode = me->platform == kMtk || me->platform == kAmlogic ? 3 : 4;
  me->data = base + record;
  me->index = me->data + kDataBufferSize;
  me->audio_block = reinterpret_cast<LocalMediaBlock *>(me->index + kIndexBufferSize);
  me->video_block = reinterpret_cast<LocalMediaBlock *>(me->index + kIndexBufferSize + kAudioAreaSize);
  me->audio_capacity = kAudioAreaSize - kBlockHead;
  // A larger work area directly allows larger video frames; parseVideo drops a frame that exceeds
  // this capacity.
  me->video_capacity = static_cast<uint32_t>(work_size - fixed - kBlockHead);
  clearBlock(me->audio_block, 0);
  clearBlock(me->video_block, 1);
  // Must come before walkChunks, where stream 0 is a valid number and -1 marks a place still free.
  // The audio capacity is set earlier for the same reason, since interleaveFits compares with it.
  me->video_stream = me->audio_stream = -1;
  me->speed = 1;
  me->file_size = localaudio::fileLength(me->file, me->source_kind);
  me->info.file_size = localaudio::toWords(me->file_size);
  localaudio::seekFile(me->file, 0);
  bool found_data = false;
  // A file without a DATA chunk is refused even if its headers were read without error.
  if (!walkChunks(*me, found_data) || !found_data) {
    BMEDIA_LOG("%s Player create failed\n", kTag);
    return nullptr;
  }
  LocalMediaInfo &info = me->info;
  info.pcr_pid = 8191;
  LocalAvAudio &t = info.audio[0];
  if (me->audio_stream >= 0) {
    // Streams have no PIDs here, so the stream number plus 192 stands in, for example 193 for
    // stream 1; 8191 says that there is no such stream.
    info.audio_pid = static_cast<uint16_t>(me->audio_stream + 192);
    info.audio_type = static_cast<uint16_t>(t.codec & 0xFFFF);
    t.pid = info.audio_pid;
    // Codec 0 means an unrecognised codec, so no audio track is announced for it.
    if (t.codec != 0) {
      info.audio_num = 1;
      BMedia_audio_codec_name(t.codec, t.codec_name);
    }
  } else {
    info.audio_pid = 8191;
    t = LocalAvAudio{};
  }
  if (me->video_stream >= 0) {
    info.video_pid = static_cast<uint16_t>(me->video_stream + 192);
    info.video_type = static_cast<uint16_t>(info.video.codec);
    info.video.pid = info.video_pid;
    BMedia_video_codec_name(info.video.codec, info.video.codec_name);
  } else {
    info.video_pid = 8191;
  }
  info.aud_chnl_sel = 0;
  info.min_trick_speed = 2;
  // The first packet header follows the 18-byte head of the DATA chunk.
  me->position = me->data_chunk + 18;
  localaudio::seekFile(me->file, me->position);
  me->audio_base = kNoTime;
  resetParseState(*me);
  BMEDIA_LOG("%s Player create successful filelen=%d totaltime %d width %d height %d platform %d\n", kTag,
             static_cast<int>(me->file_size), static_cast<int>(info.duration), info.video.width, info.video.height,
             me->platform);
  return me;
}

// The instance lies in memory lent by the caller, so there is nothing to free; the file is not
// closed here.
void local_rmvb_player_destroy(void *) {}

int local_rmvb_player_getinfo(void *handle, LocalMediaInfo *out) {
  if (!handle || !out) return -1;
  *out = playerOf(handle)->info;
  return 0;
}

// Returns to the first packet and clears the end flag, while speed, index and audio time base stay
// as they are.
int local_rmvb_player_reset(void *handle) {
  if (!handle) return -1;
  Player &me = *playerOf(handle);
  BMEDIA_LOG("%s reset call in\n", kTag);
  me.position = me.data_chunk + 18;
  resetParseState(me);
  return 0;
}

// The speed is stored in every case; change merely decides whether the transition is logged.
// getBlock delivers audio at speed 1 and withholds it otherwise.
int local_rmvb_player_setspeed(void *handle, int speed) {
  if (!handle) return -1;
  Player &me = *playerOf(handle);
  const int old = me.speed;
  const bool change = (old >= 2 && speed != old && speed != 0) || (old < 0 && speed != old && speed != 0) ||
                      (old == 1 && speed != 0) || (old == 0 && speed != 0 && speed != 1);
  if (change) BMEDIA_LOG("%s set speed current speed %d, new speed = %d\n", kTag, old, speed);
  BMEDIA_LOG("%s set speed to %d\n", kTag, speed);
  me.speed = speed;
  return -1;
}

int local_rmvb_player_ioctl(void *handle, int op, void *argument) {
  if (!handle) return 0;
  // The caller must pass an int32_t. It receives end_flag, which tells a null block at the end of
  // the data from one where getBlock ran into its packet limit.
  if (op == LOCAL_IOCTL_WANT_EMPTY_VIDEO && argument) *static_cast<int32_t *>(argument) = playerOf(handle)->end_flag;
  return 0;
}

LocalMediaBlock *local_rmvb_player_block_getdata(void *handle) {
  return handle ? getBlock(*playerOf(handle)) : nullptr;
}

// Needs the video stream's index and a time below the duration. If the first entry is at 500 ms
// and 200 is asked for, the backward search finds nothing and the forward one gives entry 1.
int local_rmvb_player_seekto(void *handle, uint32_t ms) {
  if (!handle) return -1;
  Player &me = *playerOf(handle);
  if (!me.has_index) {
    BMEDIA_LOG("%s We can not handle no idx file\n", kTag);
    return -1;
  }
  if (ms < me.info.duration) {
    // The key frame at or before the time (the first entry when the time lies before it).
    uint32_t k = searchIndex(me, ms, false);
    if (k == 0) k = searchIndex(me, ms, true);
    if (seekIndexEntry(me, k)) return 0;
  }
  BMEDIA_LOG("%s seek error input=%d !\n", kTag, static_cast<int>(ms));
  return -1;
}

LocalMediaBlock *local_rmvb_player_iframe_getnext(void *handle, uint32_t ms) { return trick(handle, ms, true); }
LocalMediaBlock *local_rmvb_player_iframe_getprev(void *handle, uint32_t ms) { return trick(handle, ms, false); }

int local_rmvb_player_net_seekto(void *, uint32_t, int) { return -1; }
int local_rmvb_player_seek_iframe_pos(void *) { return 0; }

// The table is filled once, on the first call, and is static, so the pointer stays valid and is
// not to be freed.
const LocalFormatPlayer *local_rmvb_player_ops(void) {
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_rmvb_player_create;
    o.destroy = local_rmvb_player_destroy;
    o.setspeed = local_rmvb_player_setspeed;
    o.seekto = local_rmvb_player_seekto;
    o.iframe_getnext = local_rmvb_player_iframe_getnext;
    o.iframe_getprev = local_rmvb_player_iframe_getprev;
    o.block_getdata = local_rmvb_player_block_getdata;
    o.seekto_http = local_rmvb_player_net_seekto;
    o.seek_iframe_pos = local_rmvb_player_seek_iframe_pos;
    o.copy_info = local_rmvb_player_getinfo;
    o.reset = local_rmvb_player_reset;
    o.ioctl = local_rmvb_player_ioctl;
    return o;
  }();
  return &ops;
}

}  // extern "C"
