// The FLV player's tag reader: one audio or video frame per call from the 64 KiB window,
// framed for the decoders (ADTS headers for AAC, start codes and the codec header for AVC,
// the platforms' headers for VP6 and Sorenson H.263). A tag that runs past the window is
// completed by the next call (at trick speeds within the same call); a tag larger than the
// block is passed over; after a broken previous-tag-size the reader looks for the next real
// tag in the window.
#include "local_flv_internal.h"

#include "bmedia.h"
#include "bmedia_es.h"
#include "bmedia_log.h"
#include "sdk_ini.h"
#include "tavrix_porting.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace localflv {
namespace {

// Room in front of a tag's raw data in the block, for the headers the framing puts before the
// payload (two codec headers at most), so that the payload only ever moves towards the start.
constexpr uint32_t kHeadRoom = 512;
constexpr uint32_t kHeaderBytes = 15;  // the previous-tag-size field and the tag header
constexpr uint8_t kStVp6[9] = {0x00, 0x00, 0x01, 0xB0, 0x53, 0x54, 0x4D, 0x49, 0x43};
constexpr uint8_t kBroadcomSei[9] = {0x00, 0x00, 0x00, 0x01, 0x06, 0x06, 0x01, 0xC4, 0x80};

bool trickSpeed(const Player &me) { return me.speed < 0 || me.speed > 1; }
uint8_t *rawArea(Player &me) { return blockData(me) + kHeadRoom; }
uint32_t rawCapacity(const Player &me) { return blockCapacity(me) - kHeadRoom; }

// Reads into the window after the bytes it keeps: local sources as much as fits, network
// sources no more than is cached. The bytes read.
int fillWindow(Player &me, uint32_t keep) {
  uint32_t want = me.window_size - keep;
  if (networkMode(me)) want = std::min<uint32_t>(want, static_cast<uint32_t>(std::max(localaudio::cachedBytes(me.file), 0)));
  if (want == 0) return 0;
  return localaudio::readSome(me.file, me.window + keep, static_cast<int>(want));
}

// The remaining bytes of the window moved to its start and the rest filled; false when
// nothing more could be read.
bool refillWindow(Player &me) {
  const uint32_t keep = static_cast<uint32_t>(me.temp_readsize - me.have_read);
  if (keep > 0 && me.have_read > 0) std::memmove(me.window, me.window + me.have_read, keep);
  std::memset(me.window + keep, 0, me.window_size - keep);
  const int got = fillWindow(me, keep);
  me.temp_readsize = static_cast<int32_t>(keep) + std::max(got, 0);
  me.have_read = 0;
  if (got <= 0) {
    BMEDIA_LOG("%s read file failed,error exit\n", kTag);
    return false;
  }
  return true;
}

void emptyWindow(Player &me) {
  me.have_read = 0;
  me.temp_readsize = 0;
}

// The codec header of an AVC sequence header (with the recovery-point SEI on the platform
// whose decoder wants it): false when the record does not parse.
bool rebuildCodecHeader(Player &me, const uint8_t *record, uint32_t length) {
  if (local_flv_player_get_avc_config(record, length, me.codec_header, &me.codec_header_length) != 0) return false;
  if (me.platform == kBroadcom && me.codec_header_length + sizeof kBroadcomSei <= kCodecHeaderMax) {
    std::memcpy(me.codec_header + me.codec_header_length, kBroadcomSei, sizeof kBroadcomSei);
    me.codec_header_length = static_cast<uint8_t>(me.codec_header_length + sizeof kBroadcomSei);
  }
  return true;
}

enum class Framed { kBlock, kNone, kError };

// Frames a whole tag whose data (size bytes) lies at src, writing the block's data; src is
// the raw area of the block or the window. kNone: the tag gives no block (an AAC sequence
// header, an AVC end of sequence or a record that does not parse).
Framed frameTag(Player &me, uint8_t type, const uint8_t *src, uint32_t size, uint32_t *time) {
  LocalMediaBlock &block = *outBlock(me);
  uint8_t *out = blockData(me);
  block.key_frame = 0;
  if (type == kAudioTag) {
    block.kind = 0;
    if (size < 1) return Framed::kNone;
    LocalAvAudio &a = me.info.audio[0];
    a.channels = static_cast<uint16_t>((src[0] & 0x01) + 1);
    a.bits_per_sample = (src[0] & 0x02) ? 16 : 8;
    const int format = src[0] >> 4;
    if (format == 10) {
      if (size < 2) return Framed::kNone;
      if (src[1] == 0) {
        if (size >= 4) {
          const uint32_t v = static_cast<uint32_t>(src[2]) << 8 | src[3];
          a.profile = static_cast<int32_t>(v >> 11) - 1;
          a.sample_rate = static_cast<int32_t>((v >> 7) & 0x0F);
          BMEDIA_LOG("%s Get an AAC Sequence header,profile is %u,samplerate is %u\n", kTag, a.profile, a.sample_rate);
        }
        return Framed::kNone;
      }
      std::memmove(out + 7, src + 2, size - 2);
      BMedia_make_adts_header(a.channels, a.profile, a.sample_rate, size - 2, out);
      block.length = size + 5;
    } else if (format == 2 || format == 14) {
      std::memmove(out, src + 1, size - 1);
      block.length = size - 1;
    } else {
      block.length = 0;
    }
    return Framed::kBlock;
  }
  block.kind = 1;
  if (size < 1) return Framed::kNone;
  const uint8_t frame_type = src[0] >> 4;
  const int codec = src[0] & 0x0F;
  me.last_frame_type = frame_type;
  block.key_frame = frame_type == 1 ? 1 : 0;
  if (codec == 7) {
    if (size < 5) return Framed::kNone;
    const bool pending = block.key_frame && me.header_pending;
    uint32_t length = 0;
    if (src[1] == 0) {
      if (!rebuildCodecHeader(me, src + 5, size - 5)) {
        BMEDIA_LOG("%s avc get decoderconfig failed \n", kTag);
        return Framed::kNone;
      }
      me.info.video.priv_len = me.codec_header_length;
      std::memcpy(me.info.video.priv, me.codec_header, me.codec_header_length);
      length = me.codec_header_length;
      if (pending) std::memcpy(out, me.codec_header, length);
      std::memcpy(out + (pending ? length : 0), me.codec_header, length);
    } else if (src[1] == 1) {
      const uint32_t raw = be24(src + 2);
      const int32_t composition = static_cast<int32_t>(raw << 8) >> 8;
      *time = static_cast<uint32_t>(static_cast<int64_t>(*time) + composition);
      const uint32_t head = pending ? me.codec_header_length : 0;
      std::memmove(out + head, src + 5, size - 5);
      if (BMediaPlayer_process_avc_data(out + head, size - 5) < 0) {
        BMEDIA_LOG("%s Find Error When Process AVC DATA\n", kTag);
        block.length = 0;
        return Framed::kNone;
      }
      if (head) std::memcpy(out, me.codec_header, head);
      length = size - 5;
    } else {
      return Framed::kNone;
    }
    block.length = length + (pending ? me.codec_header_length : 0);
    if (pending) me.header_pending = 0;
    return Framed::kBlock;
  }
  if (codec == 2) {
    uint32_t head = 0;
    BMediaTridentBlock t{};
    if (me.platform == kTrident && size >= 1) {
      t.bytes[36] = me.first_video ? 1 : 0;
      const int n = BMedia_trident_h263_header(&t, &me.info, size - 1);
      if (n > 0) {
        uint8_t parts[64];
        if (t.bytes[36] == 1) {
          std::memcpy(parts, t.bytes, 17);
          const uint32_t rate = me.frame_rate_milli;
          for (int i = 0; i < 4; ++i) parts[17 + i] = static_cast<uint8_t>(rate >> (8 * i));
          std::memcpy(parts + 21, t.bytes + 18, 17);
          head = 38;
        } else {
          std::memcpy(parts, t.bytes + 18, 17);
          head = 17;
        }
        std::memmove(out + head, src + 1, size - 1);
        std::memcpy(out, parts, head);
        block.length = head + size - 1;
        return Framed::kBlock;
      }
    }
    std::memmove(out, src + 1, size - 1);
    block.length = size - 1;
    return Framed::kBlock;
  }
  if (codec == 4 || codec == 5) {
    if (size < 2) return Framed::kNone;
    const uint32_t head = me.platform == kSt ? sizeof kStVp6 : 0;
    std::memmove(out + head, src + 2, size - 2);
    if (head) std::memcpy(out, kStVp6, head);
    block.length = head + size - 2;
    return Framed::kBlock;
  }
  block.length = 0;
  return Framed::kBlock;
}

// The block of a framed tag handed out: the reader past the tag, the time made relative.
LocalMediaBlock *finishTag(Player &me, uint32_t size, uint32_t time, bool from_file) {
  LocalMediaBlock &block = *outBlock(me);
  me.expected_tag_length = static_cast<int32_t>(size + 15);
  me.skip_check = 0;
  block.time = time - static_cast<uint32_t>(me.first_timestamp);
  if (trickSpeed(me) && me.index_present && me.index_current >= 0 &&
      static_cast<uint32_t>(me.index_current) < me.index_stored) {
    const uint32_t key_time = me.index[me.index_current].time;
    if (block.time != key_time) {
      BMEDIA_LOG("%s Block Time Is %u,Key frame index is %u,use KeyFrame Time %u\n", kTag, block.time,
                 me.index_current, key_time);
      block.time = key_time;
    }
  }
  if (from_file && trickSpeed(me)) emptyWindow(me);
  me.position = words(u64(me.position) + size + 15);
  me.search_position = me.position;
  me.state = kNormal;
  me.missing = 0;
  me.in_block = 0;
  if (block.kind == 1) {
    me.last_video_time = block.time;
    me.first_video = 0;
  }
  me.end_flag = 0;
  BMEDIA_LOG("%s Block time:%u,tag size: %u,Block type:%u,current pos:%u\n", kTag, block.time, size, block.kind,
             me.position.low);
  return &block;
}

// A tag header at window offset j that a real tag would have: a known type, a size that fits
// the file, stream id 0 and a matching previous-tag-size behind it in the window.
bool realTagAt(const Player &me, uint32_t j, uint64_t file_offset) {
  const uint8_t *w = me.window;
  const uint32_t end = static_cast<uint32_t>(me.temp_readsize);
  if (j + 11 > end) return false;
  const uint8_t type = w[j];
  if (type != kAudioTag && type != kVideoTag && type != kScriptTag) return false;
  if (w[j + 8] != 0 || w[j + 9] != 0 || w[j + 10] != 0) return false;
  const uint32_t size = be24(w + j + 1);
  if (file_offset + 11 + size + 4 > me.file_length) return false;
  const uint64_t back = static_cast<uint64_t>(j) + 11 + size;
  return back + 4 <= end && be32(w + back) == 11 + size;
}

// After a broken previous-tag-size: the reader moved to the field before the next real tag in
// the window; false when there is none there.
bool resynchronise(Player &me) {
  const uint32_t from = static_cast<uint32_t>(me.have_read);
  const uint64_t base = u64(me.position) - from;  // file offset of the window's first byte
  for (uint32_t j = from + 4; j + 11 <= static_cast<uint32_t>(me.temp_readsize); ++j) {
    if (!realTagAt(me, j, base + j)) continue;
    me.have_read = static_cast<int32_t>(j - 4);
    me.position = words(base + j - 4);
    BMEDIA_LOG("%s Resynchronised on the tag at %llu\n", kTag, static_cast<unsigned long long>(base + j));
    return true;
  }
  return false;
}

bool testMode() {
  const char *v = sdk_ini_getString("local_test_flv");
  return v && strcasecmp(v, "yes") == 0;
}

// The pending tag completed from the file; null when its bytes are not there yet.
LocalMediaBlock *completePending(Player &me) {
  const uint32_t missing = static_cast<uint32_t>(me.missing);
  uint8_t *dst = rawArea(me) + me.in_block;
  if (missing < me.window_size) {
    if (networkMode(me) && localaudio::cachedBytes(me.file) < static_cast<int32_t>(missing)) {
      BMEDIA_LOG("%s refill data size not enough,why come here\n", kTag);
      me.end_flag = 0;
      return nullptr;
    }
    emptyWindow(me);
    const int got = fillWindow(me, 0);
    if (got < static_cast<int>(missing)) {
      BMEDIA_LOG("%s read file failed,error exit\n", kTag);
      if (got > 0) localaudio::seekFile(me.file, u64(me.position) + kHeaderBytes + me.in_block);
      if (!networkMode(me)) {
        // The tag is cut by the end of the file.
        me.state = kNormal;
        me.missing = 0;
        me.end_flag = 1;
        me.position = words(me.file_length);
      }
      return nullptr;
    }
    me.temp_readsize = got;
    std::memcpy(dst, me.window, missing);
    me.have_read = static_cast<int32_t>(missing);
  } else {
    if (networkMode(me) && localaudio::cachedBytes(me.file) < static_cast<int32_t>(missing)) {
      me.end_flag = 0;
      return nullptr;
    }
    const int got = localaudio::readSome(me.file, dst, static_cast<int>(missing));
    emptyWindow(me);
    if (got < static_cast<int>(missing)) {
      BMEDIA_LOG("%s read file failed,error exit\n", kTag);
      me.state = kNormal;
      me.missing = 0;
      me.end_flag = 1;
      me.position = words(me.file_length);
      return nullptr;
    }
  }
  uint32_t time = me.pending_time;
  if (frameTag(me, me.pending_type, rawArea(me), me.pending_size, &time) == Framed::kBlock)
    return finishTag(me, me.pending_size, time, false);
  // A tag that gives no block: the reader goes on with the next one.
  me.expected_tag_length = static_cast<int32_t>(me.pending_size + 15);
  me.position = words(u64(me.position) + me.pending_size + 15);
  me.state = kNormal;
  me.missing = 0;
  me.in_block = 0;
  return nullptr;
}

// Moves the reader past the tag at have_read (size data bytes), reading past the window when
// the tag runs beyond it.
void passTag(Player &me, uint32_t size) {
  const uint64_t next = u64(me.position) + kHeaderBytes + size;
  const uint32_t whole = kHeaderBytes + size;
  if (static_cast<uint32_t>(me.temp_readsize - me.have_read) >= whole) {
    me.have_read += static_cast<int32_t>(whole);
  } else {
    localaudio::seekFile(me.file, next);
    emptyWindow(me);
  }
  me.position = words(next);
  me.expected_tag_length = static_cast<int32_t>(size + 15);
}

}  // namespace
}  // namespace localflv

using namespace localflv;

extern "C" {

LocalMediaBlock *local_flv_player_read_tag(void *handle) {
  if (!handle) return nullptr;
  Player &me = *playerOf(handle);
  if (!me.block_buffer) return nullptr;
  LocalMediaBlock &block = *outBlock(me);
  block.data = blockData(me);
  if (u64(me.position) >= me.file_length) {
    me.end_flag = 1;
    return nullptr;
  }
  if (me.state == kPartial) {
    LocalMediaBlock *done = completePending(me);
    if (done || me.state == kPartial || me.end_flag) return done;
  }
  block.length = 0;
  bool key_wanted = false;  // at a trick speed after a passed-over tag: only a key frame will do
  for (;;) {
    if (u64(me.position) >= me.file_length) break;
    if (me.temp_readsize - me.have_read < 20) refillWindow(me);
    if (me.temp_readsize - me.have_read < 15) {
      // A download whose next bytes have not arrived yet is not at its end.
      me.end_flag = networkMode(me) && !localaudio::downloadEnded(me.file) ? 0 : 1;
      return nullptr;
    }
    const uint8_t *field = me.window + me.have_read;
    const int32_t previous = static_cast<int32_t>(be32(field));
    if (int64_t{previous} + 4 != me.expected_tag_length) {
      BMEDIA_LOG("%s previous tag size is %d, not euqal %u\n", kTag, me.expected_tag_length, previous);
      if (me.speed == 1 && !me.skip_check) {
        if (testMode()) {
          emptyWindow(me);
          me.missing = 0;
          me.in_block = 0;
          me.state = kNormal;
          me.end_flag = 0;
          localaudio::seekFile(me.file, u64(me.position));
          tavrix_porting_debug_printf("%s flv test,met wrong data,seek set at 0x%x\n", kTag, me.position.low);
          return nullptr;
        }
        if (!resynchronise(me)) {
          me.have_read += 4;
          me.position = words(u64(me.position) + 4);
          me.end_flag = 1;
          return nullptr;
        }
        field = me.window + me.have_read;
      }
    }
    const uint8_t *tag = field + 4;
    const uint8_t type = tag[0];
    const uint32_t size = be24(tag + 1);
    uint32_t time = tagTime(tag);
    const uint32_t avail = static_cast<uint32_t>(me.temp_readsize - me.have_read) - kHeaderBytes;
    if (type != kAudioTag && type != kVideoTag && type != kScriptTag) {
      BMEDIA_LOG("%s current pos is %d,me->have_read = %d,me->temp_readsize = %d\n", kTag, me.position.low,
                 me.have_read, me.temp_readsize);
      BMEDIA_LOG("%s Tag Type is Unknown\n", kTag);
      me.have_read += 4;
      me.position = words(u64(me.position) + 4);
      continue;
    }
    if (u64(me.position) + kHeaderBytes + size > me.file_length) {
      BMEDIA_LOG("%s Tag of %u bytes passes the end of the file\n", kTag, size);
      me.position = words(me.file_length);
      break;
    }
    const bool key = type == kVideoTag && size >= 1 && (tag[11] >> 4) == 1;
    if (type == kScriptTag || (key_wanted && !key) || size > rawCapacity(me)) {
      if (type != kScriptTag && size > rawCapacity(me)) {
        BMEDIA_LOG("%s Tag of %u bytes passes the block's %u bytes, skipped\n", kTag, size, rawCapacity(me));
        if (trickSpeed(me)) key_wanted = true;
      }
      passTag(me, size);
      continue;
    }
    if (avail < size) {
      BMEDIA_LOG(type == kAudioTag ? "%s Need refill buffer!The size of an audio tag is %u,but only read %d\n"
                                   : "%s Need refill buffer!The size of a video tag is %u,but only read %d\n",
                 kTag, size, static_cast<int>(avail));
      std::memcpy(rawArea(me), tag + 11, avail);
      if (type == kVideoTag && trickSpeed(me)) {
        const int got = localaudio::readSome(me.file, rawArea(me) + avail, static_cast<int>(size - avail));
        if (got < static_cast<int>(size - avail)) {
          BMEDIA_LOG("flv trick mode,avc refill data failed\n");
          emptyWindow(me);
          me.end_flag = 1;
          return nullptr;
        }
        if (frameTag(me, type, rawArea(me), size, &time) == Framed::kBlock) return finishTag(me, size, time, true);
        passTag(me, size);
        emptyWindow(me);
        continue;
      }
      BMEDIA_LOG("flv debug,%s need refill,have:%d,need:%d\n", type == kAudioTag ? "aac" : "avc",
                 static_cast<int>(avail), static_cast<int>(size - avail));
      me.state = kPartial;
      me.missing = static_cast<int32_t>(size - avail);
      me.in_block = static_cast<int32_t>(avail);
      me.pending_type = type;
      me.pending_size = size;
      me.pending_time = time;
      me.expected_tag_length = static_cast<int32_t>(size - (size - avail) + 15);
      emptyWindow(me);
      me.end_flag = 0;
      BMEDIA_LOG("%s Get block data failed,current pos is %u\n", kTag, me.position.low);
      return nullptr;
    }
    if (frameTag(me, type, tag + 11, size, &time) == Framed::kBlock) {
      me.have_read += static_cast<int32_t>(kHeaderBytes + size);
      return finishTag(me, size, time, false);
    }
    passTag(me, size);
  }
  me.end_flag = 1;
  return nullptr;
}

LocalMediaBlock *local_flv_player_block_getdata(void *handle) { return local_flv_player_read_tag(handle); }

}  // extern "C"
