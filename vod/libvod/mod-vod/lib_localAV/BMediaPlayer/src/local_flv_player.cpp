// The FLV player's probe and create: the instance and its regions in the lent memory, the scan
// of the first 64 KiB of tags for the audio and video codecs and the AVC codec header, the
// onMetaData body (duration, size, frame rate and the "keyframes" index), and the small
// operations (media information, codec header block, controls, reset, speed).
#include "local_flv_internal.h"

#include "bmedia.h"
#include "bmedia_log.h"
#include "tavrix_porting.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace localflv {
namespace {

// The window is filled from just behind this header, so a window offset plus 9 is the file offset.
constexpr uint32_t kFlvHeaderSize = 9;
constexpr int kAmfMaxDepth = 16;
constexpr uint8_t kBroadcomSei[9] = {0x00, 0x00, 0x00, 0x01, 0x06, 0x06, 0x01, 0xC4, 0x80};

// The bytes of a script tag's body, read from the window when they lie in it and otherwise a
// page at a time from the file into a scratch area (local sources only).
class ScriptBody {
 public:
  ScriptBody(Player &me, uint64_t file_offset, uint32_t length, const uint8_t *in_window, uint32_t window_bytes,
             uint8_t *scratch, uint32_t scratch_size)
      : me_(me), base_(file_offset), length_(length), window_(in_window), window_bytes_(window_bytes),
        scratch_(scratch), scratch_size_(scratch_size) {}
  uint32_t length() const { return length_; }
  // n bytes at offset, or null when they pass the body or cannot be read.
  const uint8_t *at(uint32_t offset, uint32_t n) {
    // n is compared first so that length_ - n cannot wrap: with a body of 10 bytes, 4 bytes may
    // start at offset 6 at the latest.
    if (n > length_ || offset > length_ - n) return nullptr;
    // Pointers into the window last as long as its contents; one into the scratch area is good
    // until a later call loads another page, so a caller must take its value at once.
    if (offset + n <= window_bytes_) return window_ + offset;
    if (!scratch_ || n > scratch_size_ || networkMode(me_)) return nullptr;
    // A new page starts at the requested offset, so a value cut by the end of the old page comes
    // back whole. A failed read leaves the page empty, and the next request tries again.
    if (offset < page_start_ || offset + n > page_start_ + page_bytes_) {
      const uint32_t want = std::min(scratch_size_, length_ - offset);
      localaudio::seekFile(me_.file, base_ + offset);
      const int got = localaudio::readSome(me_.file, scratch_, static_cast<int>(want));
      page_start_ = offset;
      page_bytes_ = got > 0 ? static_cast<uint32_t>(got) : 0;
      paged_ = true;
      if (offset + n > page_start_ + page_bytes_) return nullptr;
    }
    return scratch_ + (offset - page_start_);
  }
  bool paged() const { return paged_; }

 private:
  Player &me_;
  uint64_t base_;
  uint32_t length_;
  const uint8_t *window_;
  uint32_t window_bytes_;
  uint8_t *scratch_;
  uint32_t scratch_size_;
  uint32_t page_start_ = 0, page_bytes_ = 0;
  bool paged_ = false;
};

// A walk over AMF0 values of a script body. Every read is bounded by the body; a value that
// does not fit ends the walk.
struct AmfCursor {
  // Copies of a cursor share this body but keep their own position, which lets applyMetaData walk
  // the same properties twice.
  ScriptBody &body;
  uint32_t at = 0;

  bool u8(uint8_t *out) {
    const uint8_t *p = body.at(at, 1);
    if (!p) return false;
    *out = *p;
    at += 1;
    return true;
  }
  bool u16(uint32_t *out) {
    const uint8_t *p = body.at(at, 2);
    if (!p) return false;
    *out = static_cast<uint32_t>(p[0]) << 8 | p[1];
    at += 2;
    return true;
  }
  bool u32(uint32_t *out) {
    const uint8_t *p = body.at(at, 4);
    if (!p) return false;
    *out = be32(p);
    at += 4;
    return true;
  }
  bool number(double *out) {
    const uint8_t *p = body.at(at, 8);
    if (!p) return false;
    *out = BMedia_amf_read_double(p);
    at += 8;
    return true;
  }
  bool skip(uint32_t n) {
    // `at` cannot exceed the body length, as reads and skips are both checked, so the subtraction
    // does not wrap. Skipped bytes are not loaded.
    if (n > body.length() - at) return false;
    at += n;
    return true;
  }
  // A property name (16-bit length and bytes) compared with key; false when it does not fit.
  bool name(uint32_t *length, uint32_t *start) {
    // The name is returned as an offset rather than a pointer, because later reads can replace the
    // scratch page it lies on.
    if (!u16(length)) return false;
    *start = at;
    return skip(*length);
  }
  bool nameIs(uint32_t start, uint32_t length, const char *key) {
    const size_t n = std::strlen(key);
    if (length != n) return false;
    const uint8_t *p = body.at(start, length);
    return p && std::memcmp(p, key, n) == 0;
  }
  bool skipValue(uint8_t type, int depth);
  // The properties of an object or ECMA array up to its end marker; visit(name start, name
  // length, value type) reads or skips the value and answers false to stop.
  template <typename Visit>
  bool properties(int depth, Visit &&visit) {
    if (depth > kAmfMaxDepth) return false;
    for (;;) {
      uint32_t length = 0, start = 0;
      if (!name(&length, &start)) return false;
      uint8_t type = 0;
      if (!u8(&type)) return false;
      if (length == 0 && type == 9) return true;
      // The visitor has to consume exactly its value, or the next name would be read from the
      // middle of it.
      if (!visit(start, length, type)) return false;
    }
  }
};

// Moves past a value whose type byte has been read. Objects and arrays recurse with a greater
// depth, and kAmfMaxDepth bounds the stack that nested data can use. An unknown type ends the
// walk, since its length is not known.
bool AmfCursor::skipValue(uint8_t type, int depth) {
  if (depth > kAmfMaxDepth) return false;
  uint32_t n = 0;
  switch (type) {
    case 0: return skip(8);
    case 1: return skip(1);
    case 2: return u16(&n) && skip(n);
    case 3: return properties(depth + 1, [&](uint32_t, uint32_t, uint8_t t) { return skipValue(t, depth + 1); });
    case 5: case 6: return true;
    case 7: return skip(2);
    case 8:
      // The 4-byte element count is passed over; the end marker decides where the array stops.
      return skip(4) && properties(depth + 1, [&](uint32_t, uint32_t, uint8_t t) { return skipValue(t, depth + 1); });
    case 10: {
      if (!u32(&n)) return false;
      // Strict array elements have a type byte but no name. Each uses up at least one byte of the
      // body, so a count larger than the body ends at the first read that fails.
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t t = 0;
        if (!u8(&t) || !skipValue(t, depth + 1)) return false;
      }
      return true;
    }
    case 11: return skip(10);
    case 12: return u32(&n) && skip(n);
    default: return false;
  }
}

// The properties of the onMetaData body: its name string, then an ECMA array or an object.
template <typename Visit>
bool walkMetaData(AmfCursor &c, Visit &&visit) {
  uint8_t type = 0;
  uint32_t length = 0;
  if (!c.u8(&type) || type != 2 || !c.u16(&length)) return false;
  const uint32_t start = c.at;
  if (!c.skip(length) || !c.nameIs(start, length, "onMetaData")) return false;
  if (!c.u8(&type)) return false;
  // An ECMA array has a 4-byte count before its properties and an object has none; from there on
  // both read alike.
  if (type == 8 && !c.skip(4)) return false;
  if (type != 8 && type != 3) return false;
  return c.properties(1, visit);
}

struct MetaNumbers {
  double duration = -1, width = -1, height = -1, framerate = -1;
};

// Reads one of the "filepositions" or "times" strict arrays into the index.
bool readKeyframeArray(Player &me, AmfCursor &c, bool positions, uint32_t *stored) {
  uint32_t count = 0;
  if (!c.u32(&count)) return false;
  tavrix_porting_debug_printf(positions ? "key num by fileposition is %d\n" : "key num by time is %d\n",
                              static_cast<int>(count));
  me.index_count = count;
  // An entry takes 9 bytes, a type byte and a double: with 900 bytes left, a declared count of
  // 1000 is cut to 100.
  const uint32_t fits = (c.body.length() - c.at) / 9;
  uint32_t usable = count;
  if (usable > fits) {
    BMEDIA_LOG("%s Keyframe index of %u entries cut to the %u the script data holds\n", kTag, count, fits);
    usable = fits;
  }
  // All usable entries are walked but no more than keep of them stored, so that the cursor ends
  // behind the array, where the other array may follow.
  uint32_t keep = usable;
  if (keep > kMaxEntries) {
    BMEDIA_LOG(positions ? "%s Ram insufficient,parse filepositions,find %u keyframe,frame buffer can only save %u\n"
                         : "%s Ram insufficient,parse times,find %u keyframe,frame buffer can only save %u\n",
               kTag, count, kMaxEntries);
    keep = kMaxEntries;
  }
  uint32_t i = 0;
  for (; i < usable; ++i) {
    uint8_t type = 0;
    if (!c.u8(&type)) break;
    if (type != 0) {
      if (!c.skipValue(type, 2)) break;
      if (i < keep) keep = i;  // the numbers end at the first other value
      continue;
    }
    double v = 0;
    if (!c.number(&v)) break;
    if (i >= keep) continue;
    // The negated test also catches NaN, and the upper limit lies below 2^64, so the conversion to
    // an integer is defined. Such values become 0.
    if (!(v >= 0) || v > 1.8e19) v = 0;
    if (positions) {
      me.index[i].position = words(static_cast<uint64_t>(v));
    } else {
      // Times come in seconds: 2.5 is stored as 2500 ms, and a value that does not fit 32 bits as
      // the largest one.
      const double ms = v * 1000.0;
      me.index[i].time = ms >= 0 && ms < 4294967295.0 ? static_cast<uint32_t>(ms) : 0xFFFFFFFFu;
    }
  }
  *stored = std::min(keep, i);
  return true;
}

// Walks onMetaData to the first object or array called name, then fills the index from its two
// arrays, in whichever order they come. The walk's own result is ignored; the three flags tell
// what was found. It writes to me.index, so applyMetaData calls it outside info mode, where that
// region exists.
int parseKeyframes(Player &me, AmfCursor &c, const char *name) {
  bool found = false, positions = false, times = false;
  uint32_t stored_positions = 0, stored_times = 0;
  walkMetaData(c, [&](uint32_t start, uint32_t length, uint8_t type) {
    if (found || !c.nameIs(start, length, name) || (type != 3 && type != 8)) return c.skipValue(type, 1);
    found = true;
    if (type == 8 && !c.skip(4)) return false;
    return c.properties(2, [&](uint32_t s, uint32_t l, uint8_t t) {
      const bool isPositions = c.nameIs(s, l, "filepositions"), isTimes = c.nameIs(s, l, "times");
      if (t != 10 || (!isPositions && !isTimes)) return c.skipValue(t, 2);
      if (!readKeyframeArray(me, c, isPositions, isPositions ? &stored_positions : &stored_times)) return false;
      (isPositions ? positions : times) = true;
      return !(positions && times);
    });
  });
  if (!found) {
    BMEDIA_LOG("%s No filepositions field exist,get keyframe index failed\n", kTag);
    return -1;
  }
  if (!positions || !times) {
    BMEDIA_LOG("%s Keyframe index exist,but Get fileposition and time failed\n", kTag);
    me.index_stored = 0;
    return -1;
  }
  // An entry needs a position and a time, so 120 positions and 118 times give 118 usable entries.
  me.index_stored = std::min(stored_positions, stored_times);
  BMEDIA_LOG("%s Total number of keyframe index is %d \n", kTag, static_cast<int>(me.index_count));
  for (uint32_t i = 0; i < me.index_stored && i < 20; ++i)
    BMEDIA_LOG("%s Keyframe index number %u,offset %u,time %u\n", kTag, i, me.index[i].position.low, me.index[i].time);
  return static_cast<int>(me.index_stored);
}

MetaNumbers metaNumbers(AmfCursor &c) {
  MetaNumbers m;
  walkMetaData(c, [&](uint32_t start, uint32_t length, uint8_t type) {
    double *slot = c.nameIs(start, length, "duration")    ? &m.duration
                   : c.nameIs(start, length, "width")     ? &m.width
                   : c.nameIs(start, length, "height")    ? &m.height
                   : c.nameIs(start, length, "framerate") ? &m.framerate
                                                          : nullptr;
    if (slot && type == 0) return c.number(slot);
    return c.skipValue(type, 1);
  });
  return m;
}

// A double truncated toward zero to 64 bits, its low word (the -1 of an absent value stays -1).
int32_t lowWord(double v) {
  // The limit is just below 2^63, which keeps the cast defined. 25.97 gives 25, and 4,294,967,297
  // gives 1 because the low word is what remains.
  if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return -1;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v))));
}

void setAudio(Player &me, const uint8_t first) {
  // For a first byte of 0xAF the format is 10, AAC, and the player's codec is 4. The fields below
  // then take the tag's own codes: channels 1, bits 1 and rate 3, not counts or Hz.
  const int format = first >> 4;
  const int codec = format == 10 ? 4 : (format == 2 || format == 14) ? 3 : 0;
  if (codec == 0) {
    BMEDIA_LOG("%s Audio Codec %d not surpport\n", kTag, format);
    return;
  }
  LocalAvAudio &a = me.info.audio[0];
  a.valid = 1;
  a.codec = codec;
  a.channels = first & 0x01;
  a.bits_per_sample = (first >> 1) & 0x01;
  a.sample_rate = (first >> 2) & 0x03;
  BMedia_audio_codec_name(codec, a.codec_name);
  me.info.audio_type = static_cast<uint16_t>(codec);
  me.info.audio_num = 1;
}

// The video codec of the tag's first data byte: false for one the player cannot hand on.
bool setVideo(Player &me, const uint8_t *data, uint32_t size) {
  // The high half of the byte is the frame type: 0x17 is a key frame with codec 7, AVC. For the
  // other codecs the Broadcom checks below just log, and the codec is reported all the same.
  const int id = data[0] & 0x0F;
  const bool brcm = me.platform == kBroadcom;
  int codec = 0;
  switch (id) {
    case 2:
      codec = 11;
      if (brcm) BMEDIA_LOG("%s H263_SORENSON DO NOT SUPPORT On Brcm\n", kTag);
      break;
    case 7:
      codec = 3;
      // Packet type 0 carries the decoder configuration, which starts after the codec byte, the
      // packet type and three bytes of composition time. size counts bytes in the window, so a
      // record cut there fails to parse and leaves the codec header empty.
      if (size > 5 && data[1] == 0) {
        if (local_flv_player_get_avc_config(data + 5, size - 5, me.codec_header, &me.codec_header_length) == 0 && brcm &&
            me.codec_header_length + sizeof kBroadcomSei <= kCodecHeaderMax) {
          std::memcpy(me.codec_header + me.codec_header_length, kBroadcomSei, sizeof kBroadcomSei);
          me.codec_header_length = static_cast<uint8_t>(me.codec_header_length + sizeof kBroadcomSei);
          BMEDIA_LOG("%s For BRCM ADD RAI Sequence\n", kTag);
        }
        me.info.video.priv_len = me.codec_header_length;
        std::memcpy(me.info.video.priv, me.codec_header, me.codec_header_length);
      }
      break;
    case 4:
    case 5:
      codec = 16;
      if (brcm) BMEDIA_LOG("%s ON2 VP6 Do NOT SUPPORT On Brcm\n", kTag);
      break;
    case 1:
      codec = 19;
      if (brcm) BMEDIA_LOG("%s MJPEG Do NOT SUPPORT On Brcm\n", kTag);
      break;
    default:
      BMEDIA_LOG("%s Video Codec %d not surpport\n", kTag, id);
      return false;
  }
  me.info.video.codec = codec;
  me.info.video_type = static_cast<uint16_t>(codec);
  char name[16] = {};
  BMedia_video_codec_name(codec, name);
  std::memcpy(me.info.video.codec_name, name, sizeof name);
  return true;
}

// Whether a script body is onMetaData (other script data, such as cue points, is passed over).
bool isMetaData(AmfCursor c) {
  uint8_t type = 0;
  uint32_t length = 0;
  return c.u8(&type) && type == 2 && c.u16(&length) && c.nameIs(c.at, length, "onMetaData");
}

void applyMetaData(Player &me, AmfCursor c, bool info_mode) {
  if (!isMetaData(c)) {
    BMEDIA_LOG("%s Script tag other than onMetaData passed over\n", kTag);
    return;
  }
  if (!info_mode) {
    // Walks on a copy, so metaNumbers below starts again from the beginning of the body.
    AmfCursor k = c;
    const int n = parseKeyframes(me, k, "keyframes");
    me.index_present = n > 0 ? 1 : 0;
    if (n <= 0) me.index_stored = 0;
  }
  const MetaNumbers m = metaNumbers(c);
  // Still in seconds here; create uses it for bytes_per_second and then turns it into ms.
  me.info.duration = static_cast<uint32_t>(lowWord(m.duration));
  me.info.video.height = lowWord(m.height);
  me.info.video.width = lowWord(m.width);
  const int32_t rate = lowWord(m.framerate);
  // The fraction is gone by now: 29.97 became 29, giving 29,000. That value is reported when
  // BMedia_framerate_to_int returns 0.
  me.frame_rate_milli = static_cast<uint32_t>(rate) * 1000u;
  const int code = BMedia_framerate_to_int(rate);
  me.info.video.frame_rate = code != 0 ? code : static_cast<int32_t>(me.frame_rate_milli);
  me.info.video.present = 1;
}

// Scans the tags of the window; false when a video codec cannot be handed on.
bool scanTags(Player &me, bool info_mode) {
  // `off` stands on the 4-byte previous-tag-size field when the scan begins and on the 11-byte tag
  // header once 4 is added. The scan ends when audio and video were both seen, or when the window
  // runs out.
  const uint8_t *w = me.window;
  const uint32_t got = static_cast<uint32_t>(me.temp_readsize);
  uint32_t off = 0, expected = 0;
  bool audio = false, video = false;
  while (off + 4 + 11 <= got && !(audio && video)) {
    if (be32(w + off) != expected) BMEDIA_LOG("%s Find Error When Analysze AV Info\n", kTag);
    off += 4;
    const uint8_t *tag = w + off;
    const uint32_t size = be24(tag + 1);
    if (me.first_timestamp == -1) me.first_timestamp = static_cast<int32_t>(tagTime(tag));
    const uint32_t in_window = std::min(size, got - off - 11);  // data bytes the window holds
    const uint8_t *data = tag + 11;
    switch (tag[0]) {
      case kAudioTag:
        if (in_window >= 1) setAudio(me, data[0]);
        // Set even for an unsupported format, so sound alone does not make create fail, while an
        // unsupported video codec does.
        audio = true;
        break;
      case kVideoTag:
        if (in_window >= 1 && !setVideo(me, data, in_window)) return false;
        video = true;
        break;
      case kScriptTag: {
        // No block has been handed out yet, so the output area can serve as the page for reading
        // long script data. Info mode has no such area and uses just the window.
        uint8_t *scratch = info_mode ? nullptr : me.block_buffer;
        ScriptBody body(me, kFlvHeaderSize + off + 11, size, data, in_window, scratch,
                        scratch ? me.block_buffer_size : 0);
        AmfCursor c{body};
        applyMetaData(me, c, info_mode);
        // Reading pages moved the file; the next bytes must again come from right behind the
        // window.
        if (body.paged()) localaudio::seekFile(me.file, kFlvHeaderSize + got);
        me.expected_tag_length = static_cast<int32_t>(size + 15);
        // The window offset of the size field behind the script tag: 500 data bytes with the tag
        // at 4 give 515, and create turns that into file position 524.
        const uint64_t next = static_cast<uint64_t>(off) + 11 + size;
        if (!audio && !video) {
          me.first_tag_offset = words(next);
          if (next <= got) me.have_read = static_cast<int32_t>(next);
          BMEDIA_LOG("%s ScriptTag is first tag,record it for later use!have read %d\n", kTag, me.have_read);
        } else {
          BMEDIA_LOG("%s ScriptTag is not first tag!\n", kTag);
        }
        break;
      }
      default:
        BMEDIA_LOG("%s Find Unknown Tag When create player\n", kTag);
        expected = size + 11;
        continue;
    }
    if (static_cast<uint64_t>(off) + 11 + size > got) break;  // the rest of the tag lies past the window
    off += 11 + size;
    expected = size + 11;
  }
  return true;
}

}  // namespace

// Drops the window and any partial tag, so the next read starts at position, which has to be that
// of a previous-tag-size field. The file is moved together with me.position, as the two would
// disagree otherwise.
void rewindReader(Player &me, uint64_t position) {
  me.header_pending = 1;
  me.have_read = 0;
  me.temp_readsize = 0;
  me.missing = 0;
  me.in_block = 0;
  me.state = kNormal;
  me.position = words(position);
  localaudio::seekFile(me.file, position);
}

}  // namespace localflv

using namespace localflv;

extern "C" {

int local_flv_player_probe(void *file, void *buffer, uint32_t length) {
  uint8_t own[kFlvHeaderSize];
  uint8_t *b = buffer && length >= kFlvHeaderSize ? static_cast<uint8_t *>(buffer) : own;
  const int slot = localaudio::slotOf(file);
  localaudio::seekFile(slot, 0);
  // Besides the marker, the version byte must be below 10, at least one of the audio (4) and video
  // (1) flags set, and the header size 9.
  const bool flv = localaudio::readSome(slot, b, kFlvHeaderSize) == static_cast<int>(kFlvHeaderSize) &&
                   std::memcmp(b, "FLV", 3) == 0 && b[3] < 10 && (b[4] & 0x05) != 0 && be32(b + 5) == kFlvHeaderSize;
  BMEDIA_LOG(flv ? "%s Probe OK,It's a FLV file\n" : "%s Probe Failed,It isn't a FLV file\n", kTag);
  return flv ? 0 : -1;
}

void *local_flv_player_create(void *file, void *work, uint32_t work_size, int info_flags) {
  const bool info_mode = info_flags == LOCAL_INFO_FLAG_FILE_INFO;
  const uint32_t record = (sizeof(Player) + 15u) & ~15u;
  const uint32_t needed = info_mode ? record + kWindowSize : record + kWindowSize + kIndexSize + kMinBlock;
  if (!work || work_size < needed) {
    BMEDIA_LOG("%s Player create failed,Error out!\n", kTag);
    return nullptr;
  }
  std::memset(work, 0, work_size);
  auto *base = static_cast<uint8_t *>(work);
  Player &me = *reinterpret_cast<Player *>(base);
  me.window = base + record;
  if (info_mode) {
    me.window_size = std::min<uint32_t>(work_size - record, 0x7FFFFFFF);
  } else {
    me.window_size = kWindowSize;
    me.index_buffer = me.window + kWindowSize;
    me.index_buffer_size = kIndexSize;
    me.index = reinterpret_cast<KeyframeEntry *>(me.index_buffer);
    me.block_buffer = me.index_buffer + kIndexSize;
    // Whatever is left goes to the output block; the check against needed makes that at least
    // kMinBlock.
    me.block_buffer_size = work_size - (record + kWindowSize + kIndexSize);
  }
  me.info.push_mode = 4;
  me.file = localaudio::slotOf(file);
  me.source_kind = local_player_file_get_type(me.file);
  me.platform = BMedia_get_platform_type();
  me.speed = 0;
  me.state = kNormal;
  me.index_current = -1;
  me.file_length = localaudio::fileLength(me.file, networkMode(me) ? LOCAL_URL_HTTP : LOCAL_URL_FILE);
  me.info.file_size = words(me.file_length);
  localaudio::seekFile(me.file, kFlvHeaderSize);
  me.first_timestamp = -1;
  const uint32_t first_read = info_mode ? std::min<uint32_t>(me.window_size, 0x10000) : me.window_size;
  const int got = localaudio::readSome(me.file, me.window, static_cast<int>(first_read));
  if (got <= 0) {
    BMEDIA_LOG("%s read file failed,error exit\n", kTag);
    BMEDIA_LOG("%s Player create failed,Error out!\n", kTag);
    return nullptr;
  }
  me.temp_readsize = got;
  if (!scanTags(me, info_mode)) {
    BMEDIA_LOG("%s Player create failed,Error out!\n", kTag);
    return nullptr;
  }
  if (me.first_timestamp < 0) me.first_timestamp = 0;
  const int32_t seconds = static_cast<int32_t>(me.info.duration);
  // Taken while the duration is in seconds: 60,000,000 bytes over 120 seconds give 500,000. A zero
  // or negative duration gives 0 and avoids the division.
  me.bytes_per_second = seconds > 0 ? BMediaU64_divU32Quiet(me.info.file_size, static_cast<uint32_t>(seconds)) : 0;
  me.info.duration = static_cast<uint32_t>(seconds) * 1000u;
  me.info.min_trick_speed = 2;
  me.header_pending = 1;
  me.first_video = 1;
  me.skip_check = 1;
  me.position = words(kFlvHeaderSize + u64(me.first_tag_offset));
  BMEDIA_LOG("%s Player create successful total_time =%d filesize=%x<->%x,first tag start from %u\n", kTag,
             static_cast<int>(me.info.duration), me.info.file_size.high, me.info.file_size.low, me.first_tag_offset.low);
  return &me;
}

int local_flv_player_getinfo(void *handle, LocalMediaInfo *out) {
  if (!handle || !out) return -1;
  std::memcpy(out, &playerOf(handle)->info, sizeof *out);
  return 0;
}

// The block lies in the instance and is filled anew by each call, so it is not to be freed and its
// contents last until the next call. Null means no AVC header was found.
LocalMediaBlock *local_flv_player_get_extra_data(void *handle) {
  if (!handle) return nullptr;
  Player &me = *playerOf(handle);
  if (me.codec_header_length == 0) return nullptr;
  auto *block = reinterpret_cast<LocalMediaBlock *>(me.extra);
  block->data = me.extra + kExtraDataOffset;
  const uint32_t n = std::min<uint32_t>(me.codec_header_length, kExtraBlockSize - kExtraDataOffset);
  std::memcpy(block->data, me.codec_header, n);
  block->length = n;
  block->kind = 1;
  block->time = me.last_video_time;
  return block;
}

int local_flv_player_ioctl(void *handle, int op, void *argument) {
  if (!handle || !argument) return 0;
  Player &me = *playerOf(handle);
  auto *out = static_cast<int32_t *>(argument);
  // For a partial tag the answer is the number of bytes still missing, otherwise 4096. An unknown
  // op leaves the argument unchanged.
  if (op == LOCAL_IOCTL_BUFFER_THRESHOLD) *out = me.state == kPartial ? me.missing : static_cast<int32_t>(kNoPendingNeed);
  else if (op == LOCAL_IOCTL_WANT_EMPTY_VIDEO) *out = me.end_flag;
  return 0;
}

// All state lies in the lent memory, so there is nothing to release.
void local_flv_player_destroy(void *) {}

int local_flv_player_reset(void *handle) {
  if (!handle) return -1;
  Player &me = *playerOf(handle);
  // Starts at the first tag rather than at first_tag_offset, so a leading script tag is passed
  // again. Media information and the index are kept.
  rewindReader(me, kFlvHeaderSize);
  me.first_video = 1;
  me.skip_check = 1;
  me.end_flag = 0;
  return 0;
}

int local_flv_player_setspeed(void *handle, int s) {
  if (!handle) return 0;
  Player &me = *playerOf(handle);
  const int o = me.speed;
  // Leaving normal speed for fast or reverse play without an index makes the search start from the
  // current position.
  if (o == 1 && (s < 0 || s > 1) && !me.index_present) {
    me.search_position = me.position;
    me.trick_entry = 1;
  }
  // A change from 2 to 4, 4 to 1 or 1 to 2 sets the flag again; going to 0, or from 0 to 1, does
  // not.
  if ((o > 1 && s != o && s != 0) || (o < 0 && s != o && s != 0) || (o == 1 && s != 0) || (o == 0 && s != 0 && s != 1))
    me.first_video = 1;
  BMEDIA_LOG("%s Set speed to %d Old speed %d \n", kTag, s, o);
  me.speed = s;
  return 0;
}

int local_flv_player_parse_keyframes(void *handle, const char *name, const uint8_t *buffer, uint32_t length) {
  if (!handle || !name) return -1;
  if (!buffer) return -1;
  Player &me = *playerOf(handle);
  // The whole buffer counts as the window and there is no scratch area, so this parse never reads
  // the file.
  ScriptBody body(me, 0, length, buffer, length, nullptr, 0);
  AmfCursor c{body};
  return parseKeyframes(me, c, name);
}

int local_flv_player_get_avc_config(const uint8_t *record, uint32_t length, uint8_t *header, uint8_t *header_length) {
  if (!header_length) return -1;
  *header_length = 0;
  // The output length is zero by now, so a failure here or later leaves an empty header, whatever
  // bytes were already written.
  if (!record || !header || length <= 5) {
    BMEDIA_LOG("%s AVC decoder configuration of %u bytes refused\n", kTag, length);
    return -1;
  }
  uint32_t at = 6, out = 0;
  // Copies count parameter sets, each a 2-byte length and its bytes, and puts a 4-byte start code
  // in front. One SPS of 20 bytes and one PPS of 4 give a header of 32.
  auto sets = [&](uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      if (at + 2 > length) return false;
      const uint32_t n = static_cast<uint32_t>(record[at]) << 8 | record[at + 1];
      at += 2;
      // The total is capped at 255 because the length goes out in one byte, so header needs room
      // for that many.
      if (n > length - at || out + 4 + n > kCodecHeaderMax) return false;
      const uint8_t start[4] = {0, 0, 0, 1};
      std::memcpy(header + out, start, 4);
      std::memcpy(header + out + 4, record + at, n);
      out += 4 + n;
      at += n;
    }
    return true;
  };
  // The SPS count is the low 5 bits of byte 5; the PPS count is the byte after the last SPS.
  bool ok = sets(record[5] & 0x1F) && at < length;
  if (ok) {
    const uint32_t pps = record[at];
    at += 1;
    ok = sets(pps);
  }
  if (!ok) {
    BMEDIA_LOG("%s AVC decoder configuration does not fit its %u bytes or the header\n", kTag, length);
    return -1;
  }
  *header_length = static_cast<uint8_t>(out);
  return 0;
}

// The static table is built on the first call and outlives every player, so callers can keep the
// pointer.
const LocalFormatPlayer *local_flv_player_ops(void) {
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_flv_player_create;
    o.destroy = local_flv_player_destroy;
    o.setspeed = local_flv_player_setspeed;
    o.seekto = local_flv_player_seekto;
    o.iframe_getnext = local_flv_player_iframe_getnext;
    o.iframe_getprev = local_flv_player_iframe_getprev;
    o.block_getdata = local_flv_player_block_getdata;
    o.seekto_http = local_flv_player_net_seekto;
    o.seek_iframe_pos = local_flv_player_seek_iframe_pos;
    o.get_extra_data = local_flv_player_get_extra_data;
    o.copy_info = local_flv_player_getinfo;
    o.reset = local_flv_player_reset;
    o.ioctl = local_flv_player_ioctl;
    return o;
  }();
  return &ops;
}

}  // extern "C"
