// The ASF player's data packets: the packet header, the payload walk, the assembly of whole
// media objects of the chosen video and audio streams (in place in their buffers, framed as
// the decoder platform expects), block delivery and the video sequence header pushed before
// key frames.
#include "local_asf_internal.h"

#include "bmedia_log.h"

#include <algorithm>
#include <cstring>

namespace localasf {
namespace {

// Reads data packets into one buffer, walks their payloads and joins them into media objects,
// handing over one object per call. asf_get_media_object drives this: asf_read_packet opens a
// walk, nextPayload steps it, addPayload copies into the stream's buffer and complete reports a
// finished object. payload_offset stays in the instance between calls, so the next call resumes
// inside the same packet, and 0 means that a new one must be read. Delivered blocks point into the
// object buffers and must be used before the next call.
constexpr uint8_t kVc1FrameStart[4] = {0x00, 0x00, 0x01, 0x0D};
constexpr uint8_t kVc1SequenceStart[4] = {0x00, 0x00, 0x01, 0x0F};
// Bytes 11 to 13 are overwritten with the object's size by complete.
constexpr uint8_t kStFrameHeader[18] = {0x00, 0x00, 0x01, 0x0D, 0x53, 0x54, 0x4D, 0x49, 0x43,
                                        0x0D, 0x80, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF};
constexpr uint8_t kStSequenceHead[14] = {0x00, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x01,
                                         0x1F, 0x53, 0x54, 0x4D, 0x49, 0x43, 0x1F};
constexpr uint8_t kBroadcomAudio[4] = {0x42, 0x43, 0x4D, 0x41};
// Room kept in front of an object for the largest platform prefix (Trident's headers).
constexpr uint32_t kPrefixRoom = 512;

// The two-bit codes 0, 1, 2 and 3 stand for fields of 0, 1, 2 and 4 bytes.
uint32_t fieldBytes(uint32_t code) { return code == 3 ? 4 : code; }

// A field of code's size at *at within limit: false when it runs past.
bool field(const uint8_t *p, uint32_t &at, uint32_t limit, uint32_t code, uint32_t &value) {
  // Callers pass shifted flag bytes, so higher bits are masked off here. An absent field succeeds
  // with the value 0, and a failure leaves at where it was.
  const uint32_t n = fieldBytes(code & 3);
  if (at + n > limit) return false;
  value = n == 0 ? 0 : n == 1 ? p[at] : n == 2 ? le16(p + at) : le32(p + at);
  at += n;
  return true;
}

// Returns the place after the bytes written, so that calls can be chained.
uint8_t *putBe16(uint8_t *o, uint32_t v) {
  o[0] = static_cast<uint8_t>(v >> 8);
  o[1] = static_cast<uint8_t>(v);
  return o + 2;
}
uint8_t *putBe32(uint8_t *o, uint32_t v) { return putBe16(putBe16(o, v >> 16), v); }

int platformCodec(const Player &me) { return me.info.video.codec; }

// The Trident VC-1 headers for an object into out: their length (0 when the builder refuses).
uint32_t tridentPrefix(Player &me, uint8_t *out, uint32_t size, uint32_t time, int key) {
  uint8_t *b = me.trident.bytes;
  // Set before the builder runs, because the builder is handed this same block.
  b[163] = me.sequence_header ? 1 : 0;
  const int n = BMedia_trident_vc1_header(&me.trident, &me.info, size, static_cast<int>(time), me.info.video.priv, key);
  if (n < 0) return 0;
  uint32_t length = 0;
  // Piece lengths come from bytes of the block itself and are read after the builder has run. The
  // pieces go out in the order of the calls below, not in the order in which they lie in the
  // block.
  auto piece = [&](uint32_t at, uint32_t len) {
    std::memcpy(out + length, b + at, len);
    length += len;
  };
  if (me.sequence_header) {
    piece(0, b[4]);
    piece(5, b[17]);
    piece(41, b[141]);
    BMEDIA_LOG("%s Trident Make Vc1 header ,seq header total length is %u\n", kTag, length);
  }
  piece(36, b[40]);
  piece(18, b[30]);
  piece(153, b[161]);
  BMEDIA_LOG("%s Trident Make Vc1 header ,header total length is %u\n", kTag, length);
  return length;
}

// The length returned becomes o.prefix and decides where the object's data starts, so it must
// equal the bytes written. Platforms not listed get no prefix.
uint32_t videoPrefix(Player &me, uint8_t *out, uint32_t size, uint32_t time, int key) {
  switch (me.platform) {
    case kBroadcom: std::memcpy(out, kVc1FrameStart, 4); return 4;
    case kSt: std::memcpy(out, kStFrameHeader, sizeof kStFrameHeader); return sizeof kStFrameHeader;
    case kTrident: return tridentPrefix(me, out, size, time, key);
    case kHisilicon:
      if (platformCodec(me) != 8) return 0;
      std::memcpy(out, kVc1FrameStart, 4);
      return 4;
    default: return 0;
  }
}

// A payload added to its object: a new object at offset 0, the data appended when it
// continues the object being assembled; an object that does not fit its buffer is dropped
// (video: up to the next key frame).
void addPayload(Player &me, ObjectState &o, const Payload &pl, bool video, int mode) {
  // Offset 0 starts afresh, whatever was being assembled; an unfinished object is lost.
  if (pl.offset == 0) {
    o.fill = 0;
    o.prefix = 0;
    o.size = pl.object_size;
    o.key = pl.key;
    // Mode 1 wants key frames only, and after a dropped object other frames are refused until a
    // key frame comes. A size of 0 makes the object's remaining payloads fail the continuation
    // check below.
    if (video && ((mode == 1 && !pl.key) || (o.wait_key && !pl.key))) o.size = 0;
    // Cleared before the size check, because a key frame too large for the buffer must set it
    // again.
    if (video && pl.key) o.wait_key = false;
    // Added in 64 bits, so a size near 2^32 cannot wrap round. A buffer of 65,536 bytes takes
    // objects of up to 65,024.
    if (o.size && static_cast<uint64_t>(o.size) + kPrefixRoom > o.buffer_size) {
      BMEDIA_LOG("%s Media object of %u bytes of stream %u passes its %u-byte buffer, dropped\n", kTag, o.size,
                 pl.stream, o.buffer_size);
      o.size = 0;
      if (video) o.wait_key = true;
    }
    if (o.size) {
      o.prefix = video ? videoPrefix(me, o.buffer, o.size, pl.time, pl.key)
                       : (me.platform == kBroadcom || me.platform == kSt
                              ? static_cast<uint32_t>(asf_make_audio_header(&me, o.buffer, o.size))
                              : 0);
      // The data goes behind the prefix, and fill counts both.
      o.fill = o.prefix;
      o.time = pl.time;
    }
  }
  // A payload must name the same object size and begin where the copied data ends: with a prefix
  // of 4 and a fill of 904, only offset 900 fits. nextPayload refuses a payload that passes the
  // end of its object, so the data copied never exceeds o.size.
  if (o.size != 0 && o.size == pl.object_size && pl.offset == o.fill - o.prefix) {
    std::memcpy(o.buffer + o.fill, pl.data, pl.length);
    o.fill += pl.length;
  } else {
    // A gap, or a payload of a refused object. Later payloads are turned away too until one comes
    // with offset 0.
    o.fill = 0;
    o.size = 0;
  }
}

// Resets fill and size for the next object, while completed keeps the length, prefix included,
// until the code that delivers the block clears it.
bool complete(Player &me, ObjectState &o, bool video) {
  if (o.size == 0 || o.fill < o.prefix + o.size) return false;
  if (video && me.platform == kSt) {
    // The size goes in high byte first and leaves out the prefix: 70,000 bytes give 0x01, 0x11,
    // 0x70.
    o.buffer[11] = static_cast<uint8_t>(o.size >> 16);
    o.buffer[12] = static_cast<uint8_t>(o.size >> 8);
    o.buffer[13] = static_cast<uint8_t>(o.size);
  }
  o.completed = o.fill;
  o.fill = 0;
  o.size = 0;
  // From the next object on, the Trident prefix leaves out its sequence pieces and the ST audio
  // header takes its short form.
  if (video) me.sequence_header = 0;
  return true;
}

}  // namespace

// Parses the payload at payload_offset and moves past it. Both a used-up and an abandoned walk set
// payload_offset to 0, which gives up the rest of the packet. out.data points into the packet
// buffer and holds only until the next packet is read.
Walk nextPayload(Player &me, Payload &out) {
  if (me.payload_offset == 0) return Walk::kUsedUp;
  const uint32_t limit = me.packet_size > me.padding ? me.packet_size - me.padding : 0;
  uint32_t at = me.payload_offset;
  if (at >= limit) {
    me.payload_offset = 0;
    return Walk::kUsedUp;
  }
  auto abandon = [&me] {
    me.payload_offset = 0;
    return Walk::kAbandoned;
  };
  const uint8_t *p = me.packet;
  out = Payload{};
  // The top bit is the key flag and the low seven are the stream: 0x81 is a key payload of stream
  // 1.
  out.stream = p[at] & 0x7F;
  out.key = p[at] >> 7;
  ++at;
  uint32_t object_number = 0, replicated = 0;
  // The fields lie in the packet in this order and field advances at past each one, so the calls
  // cannot be reordered.
  if (!field(p, at, limit, me.property_flags >> 4, object_number) ||
      !field(p, at, limit, me.property_flags >> 2, out.offset) || !field(p, at, limit, me.property_flags, replicated))
    return abandon();
  // A replicated length of 1 marks a compressed payload, and 0 also leaves the payload without
  // size and time. Lengths 2 to 7 are refused because the size and the time take four bytes each.
  if (replicated == 1) {
    out.compressed = true;
    if (at + 1 > limit) return abandon();
    ++at;  // presentation time delta
  } else if (replicated >= 2) {
    // Against the room left: a four-byte length must not wrap the walk back into the packet.
    if (replicated < 8 || replicated > limit - at) return abandon();
    out.object_size = le32(p + at);
    out.time = le32(p + at + 4);
    out.has_time = true;
    at += replicated;
  }
  // With bit 0 set the packet holds several payloads, each with its own length, accepted only as a
  // two-byte field. Otherwise the single payload runs up to the padding.
  if (me.length_flags & 1) {
    if (me.payload_length_type != 2 || at + 2 > limit) return abandon();
    out.length = le16(p + at);
    at += 2;
    if (at + out.length > limit) return abandon();
  } else {
    out.length = limit - at;
  }
  // A payload that would pass the end of its object is malformed: nothing of it is copied.
  if (!out.compressed && out.object_size && static_cast<uint64_t>(out.offset) + out.length > out.object_size)
    return abandon();
  out.data = p + at;
  at += out.length;
  // An offset of 0 at the end of the payload area makes asf_get_media_object read a new packet on
  // its next turn.
  me.payload_offset = at >= limit ? 0 : at;
  return Walk::kPayload;
}

// Works in place, so b.data must already point at the video buffer; the data moves up over itself,
// hence memmove. Without a header, or without room for it, the block stays as it was.
void withSequenceHeader(Player &me, LocalMediaBlock &b) {
  if (me.platform != kHisilicon || platformCodec(me) != 9) return;
  uint8_t header[kExtraDataSize];
  const uint32_t n = static_cast<uint32_t>(asf_make_video_header(&me, header));
  if (n && static_cast<uint64_t>(b.length) + n <= me.video.buffer_size) {
    std::memmove(me.video.buffer + n, me.video.buffer, b.length);
    std::memcpy(me.video.buffer, header, n);
    b.length += n;
  }
}

}  // namespace localasf

using namespace localasf;

extern "C" {

// Reads at the file's present offset and not at me.position, so the two must agree, which moveTo
// brings about.
int asf_read_packet(void *handle) {
  Player &me = *playerOf(handle);
  auto fail = [] {
    BMEDIA_LOG("%s Read packet failed!\n", kTag);
    return -1;
  };
  if (me.position >= me.packet_end) {
    BMEDIA_LOG("%s Current position has reach the packet bottom!\n", kTag);
    return fail();
  }
  // Closed until the header has been parsed, so a failure from here on leaves no half-valid walk
  // behind.
  me.payload_offset = 0;
  me.padding = 0;
  if (!me.packet || localaudio::readSome(me.file, me.packet, static_cast<int>(me.packet_size)) !=
                        static_cast<int>(me.packet_size)) {
    BMEDIA_LOG("%s Packet readed size is not equal to a packet length!\n", kTag);
    return fail();
  }
  // Advanced before parsing, so a packet with a bad header is passed over and not read again.
  me.position += me.packet_size;
  const uint8_t *p = me.packet;
  uint32_t at = 0;
  // A first byte of 0x82 means two bytes of error correction data, so the flags start at byte 3.
  if (p[0] & 0x80) at = 1 + (p[0] & 0x0F);  // error correction flags and data
  if (at + 2 > me.packet_size) return fail();
  me.length_flags = p[at];
  me.property_flags = p[at + 1];
  at += 2;
  uint32_t packet_length = 0, sequence = 0, padding = 0;
  if (!field(p, at, me.packet_size, me.length_flags >> 5, packet_length) ||
      !field(p, at, me.packet_size, me.length_flags >> 1, sequence) ||
      !field(p, at, me.packet_size, me.length_flags >> 3, padding) || at + 6 > me.packet_size)
    return fail();
  at += 6;  // send time and duration
  if (fieldBytes((me.length_flags >> 5) & 3) == 0) packet_length = me.packet_size;
  if (packet_length > me.packet_size) return fail();
  // Space after a short packet counts as padding. With a packet size of 3,200, a length of 3,000
  // and a padding of 50 the sum is 250, and the payloads end at 2,950.
  padding += me.packet_size - packet_length;
  if (me.length_flags & 1) {
    if (at + 1 > me.packet_size) return fail();
    // Only the length type is kept. The payload count in the low bits is not used, as the walk
    // ends at the padding.
    me.payload_length_type = p[at] >> 6;
    ++at;
  } else {
    me.payload_length_type = 2;
  }
  // Capped at the packet size, which leaves no payload area, so the walk ends at once.
  me.padding = std::min(padding, me.packet_size);
  me.payload_offset = at;
  BMEDIA_LOG("%s Read packet successful!\n", kTag);
  return 0;
}

// Bit 0 of mode admits video and bit 1 audio; mode 1 takes only key frames. It returns 0 when an
// object is finished, with completed set for its stream, and -1 at the end of the packets or on a
// read error. Unfinished objects stay in their buffers for the next call.
int asf_get_media_object(void *handle, int mode) {
  Player &me = *playerOf(handle);
  for (;;) {
    if (me.payload_offset == 0) {
      if (me.position >= me.packet_end) {
        me.payload_offset = 0;
        me.padding = 0;
        return -1;
      }
      if (asf_read_packet(handle) != 0) {
        BMEDIA_LOG("%s Get media object failed,error happened when read packet!\n", kTag);
        return -1;
      }
      // This platform gets audio-only packets whole and unparsed, so there is no time to give, and
      // the walk is closed to make the next call read a new packet.
      if (me.platform == kMtk && !hasVideo(me)) {
        if (me.packet_size > me.audio.buffer_size) return -1;
        std::memcpy(me.audio.buffer, me.packet, me.packet_size);
        me.audio.completed = me.packet_size;
        me.audio.time = kNoTime;
        me.payload_offset = 0;
        return 0;
      }
    }
    Payload pl;
    // A used-up or abandoned walk has set payload_offset to 0, so the loop goes on with the next
    // packet; a malformed one does not end the call.
    if (nextPayload(me, pl) != Walk::kPayload) continue;
    // Without an object size there is no telling when the object is whole.
    if (pl.compressed || pl.object_size == 0) continue;
    if (hasVideo(me) && pl.stream == me.video.stream % 0x80 && (mode & 1))
      addPayload(me, me.video, pl, true, mode);
    else if (me.audio.stream && pl.stream == me.audio.stream && (mode & 2))
      addPayload(me, me.audio, pl, false, mode);
    else
      continue;
    // Checked after each payload, so no more than one object is finished per call.
    if (hasVideo(me) && complete(me, me.video, true)) return 0;
    if (complete(me, me.audio, false)) return 0;
  }
}

// out must have room for kExtraDataSize bytes. A result of 0 means no header; codec data too long
// for the area leaves the switch and ends there too.
int asf_make_video_header(void *handle, uint8_t *out) {
  Player &me = *playerOf(handle);
  const uint8_t *p = me.video_private;
  const uint32_t n = me.video_private_length;
  const uint32_t w = static_cast<uint32_t>(me.info.video.width), h = static_cast<uint32_t>(me.info.video.height);
  const int codec = platformCodec(me);
  switch (me.platform) {
    case kBroadcom: {
      std::memcpy(out, kVc1SequenceStart, 4);
      if (codec == 9) {
        uint8_t *o = putBe16(putBe16(out + 4, w), h);
        std::memcpy(o, p, 4);
        std::memset(o + 4, 0, 7);
        // 4 start bytes, 2 of width, 2 of height, 4 of codec data and 7 zeros.
        return 19;
      }
      if (codec == 8) {
        // The first five codec data bytes are left out. With five or fewer, only the four start
        // bytes remain.
        const uint32_t rest = n > 5 ? n - 5 : 0;
        if (4 + rest > kExtraDataSize) break;
        std::memcpy(out + 4, p + 5, rest);
        return static_cast<int>(4 + rest);
      }
      return 0;
    }
    case kSt: {
      std::memcpy(out, kStSequenceHead, sizeof kStSequenceHead);
      uint8_t *o = putBe16(putBe16(out + sizeof kStSequenceHead, w), h);
      std::memcpy(o, p, 4);
      // 14 fixed bytes, 2 of width, 2 of height and 4 of codec data.
      return 22;
    }
    case kHisilicon: {
      if (codec == 9) {
        if (n < 4) BMEDIA_LOG("%s,ERROR,private data len <4\n", kTag);
        // Width and height go low byte first here, unlike in the other headers: 640 gives 0x80,
        // 0x02, 0, 0.
        for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(w >> (8 * i));
        for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(h >> (8 * i));
        std::memcpy(out + 8, p, 4);
        std::memset(out + 12, 0, 4);
        return 16;
      }
      if (n <= 1) return 0;
      if (n - 1 > kExtraDataSize) break;
      std::memcpy(out, p + 1, n - 1);
      return static_cast<int>(n - 1);
    }
    default: return 0;
  }
  BMEDIA_LOG("%s Video header of codec data %u bytes passes the %u-byte area, none made\n", kTag, n, kExtraDataSize);
  return 0;
}

// addPayload puts this in front of an audio object's data and takes the result as the prefix
// length, so each return must match the bytes written.
int asf_make_audio_header(void *handle, uint8_t *out, uint32_t object_size) {
  Player &me = *playerOf(handle);
  if (me.platform == kBroadcom) {
    std::memcpy(out, kBroadcomAudio, 4);
    putBe32(out + 4, object_size);
    std::memcpy(out + 8, me.audio_format, me.audio_format_length);
    return 8 + me.audio_format_length;
  }
  if (me.platform != kSt) return 0;
  // The full 56-byte header is made only while sequence_header is set, and a finished video object
  // clears that flag.
  if (!me.sequence_header) {
    const uint8_t plain[4] = {0x41, 0x53, 0x46, 0x00};
    std::memcpy(out, plain, 4);
    return 4;
  }
  const LocalAvAudio &t = me.info.audio[0];
  const uint8_t version = me.format_tag == 0x0161 ? 2 : me.format_tag == 0x0162 ? 3 : 1;
  // These zeros are part of the header: byte 4, the two bytes skipped further down and bytes 40 to
  // 55 are not written again.
  std::memset(out, 0, 56);
  const uint8_t marker[4] = {0x41, 0x53, 0x46, 0x34};
  std::memcpy(out, marker, 4);
  out[5] = version;
  uint8_t *o = putBe16(out + 6, me.format_tag);
  o = putBe32(o, static_cast<uint32_t>(t.sample_rate));
  o = putBe32(o, me.avg_bytes_per_sec);
  o = putBe32(o, me.block_align);
  o = putBe16(o, t.channels);
  const uint8_t *e = t.priv + 18;
  const uint8_t c = t.channels == 1 ? 4 : 3;
  // All three layouts are built whichever one is copied, so e[0] to e[15] are read each time and
  // priv must hold at least 34 bytes.
  const uint8_t v1[10] = {e[3], e[2], 0, 0, e[1], e[0], 0, 0, 0, c};
  const uint8_t v2[10] = {e[5], e[4], e[3], e[2], e[1], e[0], 0, 0, 0, c};
  const uint8_t v3[10] = {e[15], e[14], 0, 0, 0, 0, e[5], e[4], e[3], e[2]};
  std::memcpy(o, version == 1 ? v1 : version == 2 ? v2 : v3, 10);
  o += 10;
  o += 2;
  o = putBe16(o, t.bits_per_sample);
  o[0] = 0;
  o[1] = 0x10;
  o[2] = 0;
  o[3] = static_cast<uint8_t>(me.audio_stream_index + 1);
  return 56;
}

// Looks at the next payload and then puts the walk back, so the packet can still be delivered.
// With no packet open it returns 0 and leaves kNoTime, so callers must test the time as well as
// the result.
int asf_get_packet_time(void *handle, uint32_t *time) {
  Player &me = *playerOf(handle);
  *time = kNoTime;
  if (me.payload_offset == 0) return 0;
  const uint32_t saved = me.payload_offset;
  Payload pl;
  const Walk w = nextPayload(me, pl);
  me.payload_offset = saved;
  if (w != Walk::kPayload || !pl.has_time) {
    BMEDIA_LOG(w == Walk::kPayload ? "%s Here is no replicated data\n"
                                   : "%s Replicated length is less than 8 or current position is beyond a packet\n",
               kTag);
    BMEDIA_LOG("%s Get the pts of an audio packet failed!\n", kTag);
    return -1;
  }
  *time = pl.time - static_cast<uint32_t>(me.preroll);
  return 0;
}

// Hands out the next video or audio object in file order through the one block me.out, which the
// next call overwrites. Any failure sets end_flag, a read error as much as the end of the packets;
// local_asf_player_seekto clears it.
LocalMediaBlock *local_asf_player_block_getdata(void *handle) {
  if (!handle) return nullptr;
  Player &me = *playerOf(handle);
  auto fail = [&me]() -> LocalMediaBlock * {
    BMEDIA_LOG("%s Get Block failed!\n", kTag);
    me.end_flag = 1;
    return nullptr;
  };
  if (me.info_only || !me.packet) return fail();
  if (asf_get_media_object(handle, 3) != 0) {
    BMEDIA_LOG("%s Error happened when get a media object!\n", kTag);
    return fail();
  }
  LocalMediaBlock &b = me.out;
  const uint32_t preroll = static_cast<uint32_t>(me.preroll);
  if (me.video.completed) {
    b.key_frame = me.video.key;
    b.data = me.video.buffer;
    b.length = me.video.completed;
    b.time = me.video.time - preroll;
    b.kind = 1;
    me.video.completed = 0;
    BMEDIA_LOG("%s Video Block Time is %u\n", kTag, b.time);
    withSequenceHeader(me, b);
    return &b;
  }
  if (me.audio.completed) {
    b.key_frame = 0;
    b.data = me.audio.buffer;
    b.length = me.audio.completed;
    b.kind = 0;
    // A packet delivered whole has no time, so b.time is left untouched for it.
    if (!(me.platform == kMtk && !hasVideo(me))) b.time = me.audio.time - preroll;
    me.audio.completed = 0;
    BMEDIA_LOG("%s Audio Block Time is %u\n", kTag, b.time);
    return &b;
  }
  BMEDIA_LOG("%s The WMA file use a software decoder get block failed!\n", kTag);
  return fail();
}

LocalMediaBlock *local_asf_player_get_extra_data(void *handle) {
  if (!handle) return nullptr;
  Player &me = *playerOf(handle);
  if (me.video_private_length == 0) {
    BMEDIA_LOG("%s NO private data exist,get extra failed\n", kTag);
    return nullptr;
  }
  me.extra_block = LocalMediaBlock{};
  std::memset(me.extra_data, 0, sizeof me.extra_data);
  me.extra_block.data = me.extra_data;
  // The length can be 0 when the platform or codec gets no header. The block is returned all the
  // same, so a caller must look at its length.
  me.extra_block.length = static_cast<uint32_t>(asf_make_video_header(handle, me.extra_data));
  me.extra_block.kind = 1;
  me.extra_block.time = me.video.time - static_cast<uint32_t>(me.preroll);
  BMEDIA_LOG("%s Get extra data for I frame success,length of video initial header is %d\n", kTag,
             me.extra_block.length);
  return &me.extra_block;
}

}  // extern "C"
