// The MPEG-2 program-stream player's packet reader and block assembly. The reader walks the
// stream from the current position and gathers the payloads of consecutive packets of one
// selected stream up to the next packet with a PTS (a chunk); getblock assembles the chunks
// of each of video and audio into blocks running from one PTS to the next, gives LPCM a
// smallest block of whole sample frames, and passes sub-picture chunks on at once.
#include "local_mpegps_internal.h"

#include "bmedia.h"
#include "bmedia_es.h"
#include "bmedia_log.h"
#include "local_mpa_header.h"

#include <algorithm>
#include <cstring>

namespace localps {
namespace {

constexpr uint32_t kRereadBelow = 2345;
constexpr uint64_t kEndDistance = 2029;
constexpr uint32_t kLongestPacket = 2324;
constexpr uint32_t kManyPackets = 500;
constexpr uint32_t kLpcmSmall = 8000, kLpcmLarge = 16000;

LocalMediaBlock *noBlock(Player &me) {
  BMEDIA_LOG("%s [local_mpegps_player_block_getdata] return ERR,current pos is h:%u l:%u\n", kTag, me.position.high,
             me.position.low);
  return nullptr;
}

bool currentIsLpcm(const Player &me) {
  return me.info.audio_num > 0 && me.info.audio[me.info.aud_chnl_sel].codec == kCodecLpcm;
}

// Whether a video chunk holds the start code of an I-picture.
bool holdsIPicture(const uint8_t *d, uint32_t n) {
  for (uint32_t i = 0; i + 6 <= n; ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0 && ((d[i + 5] >> 3) & 7) == 1) return true;
  return false;
}

// The length in bytes of the AC-3 frame whose sync word is at d, 0 for a reserved code.
uint32_t ac3FrameLength(const uint8_t *d) {
  static constexpr uint16_t kKbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
  const uint32_t rate = d[4] >> 6, code = d[4] & 0x3F;
  if (rate == 3 || code >= 38) return 0;
  const uint32_t kbps = kKbps[code >> 1];
  const uint32_t words = rate == 0 ? 2 * kbps : rate == 2 ? 3 * kbps : kbps * 1536000u / 705600u + (code & 1);
  return 2 * words;
}

// Where the first frame that starts in a timed chunk begins (n when none is found). A chunk
// runs from the start of a packet's payload, which holds the rest of a frame begun in the
// packet before; a decoder started there cannot use those bytes and would give them the
// packet's time, which belongs to the first frame starting in it. An audio frame counts when
// the next frame's header follows it (or the chunk ends first). LPCM has no frames to find.
uint32_t firstFrameStart(const Player &me, bool video, const uint8_t *d, uint32_t n) {
  if (video) {
    // A decoder started afresh needs the sequence header: the first one in the chunk, else a
    // GOP header, else an I-picture, else any picture.
    uint32_t gop = n, intra = n, any = n;
    for (uint32_t i = 0; i + 6 <= n; ++i) {
      if (!startCode(d + i)) continue;
      const uint8_t c = d[i + 3];
      if (c == 0xB3) return i;
      if (c == 0xB8) gop = std::min(gop, i);
      if (c == 0x00) {
        any = std::min(any, i);
        if (((d[i + 5] >> 3) & 7) == 1) intra = std::min(intra, i);
      }
    }
    return gop < n ? gop : intra < n ? intra : any;
  }
  const int codec = me.info.audio_num > 0 ? me.info.audio[me.info.aud_chnl_sel].codec : 0;
  if (codec == kCodecMpegAudio) {
    int at = 0;
    return local_mp3_find_sync(d, static_cast<int>(n), &at) == 0 ? static_cast<uint32_t>(at) : n;
  }
  if (codec == kCodecAc3) {
    for (uint32_t i = 0; i + 6 <= n; ++i) {
      if (d[i] != 0x0B || d[i + 1] != 0x77) continue;
      const uint32_t length = ac3FrameLength(d + i);
      if (length == 0) continue;
      const uint32_t next = i + length;
      if (next + 2 > n || (d[next] == 0x0B && d[next + 1] == 0x77)) return i;
    }
    return n;
  }
  return 0;
}

}  // namespace
}  // namespace localps

using namespace localps;

extern "C" {

LocalMediaBlock *local_mpegps_player_block_getdata(void *handle) {
  if (!handle) return nullptr;
  Player &me = *playerOf(handle);
  if (!me.block_area) return nullptr;
  LocalMediaBlock *b = outBlock(me);
  b->data = blockData(me);
  b->length = 0;
  b->kind = 0;
  b->time = kNoTime;
  if (me.lpcm_pending) {
    me.lpcm_pending = 0;
    if (me.platform == kBroadcom && currentIsLpcm(me)) {
      b->length = static_cast<uint32_t>(BMedia_make_lpcm_header(b->data, &me.info));
      return b;
    }
  }
  me.bytes_left = 0;
  if (me.speed != 1) return noBlock(me);

  const LocalAvAudio &track = me.info.audio[me.info.aud_chnl_sel];
  const uint32_t track_pid = me.info.audio_num > 0 ? static_cast<uint32_t>(track.pid) : 0;
  const int track_sub = track.reserved;
  const int sel = me.info.subt_chnl_sel;
  const bool subt_selected = sel >= 0 && sel < me.info.subt_num;
  const int subt_sub = subt_selected ? me.info.subt[sel].reserved : -1;
  const bool ps1_wanted = track_pid == kPrivate1 || subt_selected;
  const uint32_t video_code = static_cast<uint32_t>(me.info.video.pid);
  const uint32_t capacity = blockCapacity(me);
  uint8_t *buf = me.read_buffer;
  uint8_t *out = b->data;

  uint64_t pos = u64(me.position);
  uint32_t cursor = 0, left = 0, filled = 0, taken = 0;
  bool end_window = false, fixed = false, chunk_pts = false;
  uint32_t fixed_code = 0, pts = kNoTime;
  int fixed_sub = -1;

  auto close = [&]() -> LocalMediaBlock * {
    if (b->kind == 0 && currentIsLpcm(me) && me.lpcm_frame > 0 && me.lpcm_frame <= sizeof me.lpcm_carry) {
      const uint32_t cut = filled % me.lpcm_frame;
      filled -= cut;
      std::memcpy(me.lpcm_carry, out + filled, cut);
      me.lpcm_left = cut;
      BMEDIA_LOG("%s [local_mpegps_player_block_getdata]:Left Data Length %d\n", kTag, cut);
    }
    if (taken > kManyPackets) BMEDIA_LOG("%s [local_mpegps_player_block_getdata]:packet num %d\n", kTag, taken);
    me.restart = words(pos);
    me.position = me.restart;
    b->length = filled;
    if (!chunk_pts) b->time = kNoTime;
    else b->time = static_cast<uint32_t>(BMedia_pts_diff_ms(b->kind == 1 ? me.first_video_pts : me.first_audio_pts, pts));
    return b;
  };
  auto leave = [&]() -> LocalMediaBlock * {
    me.position = words(pos);
    if (me.filesize < pos + kEndDistance) me.end_flag = 1;
    return noBlock(me);
  };

  for (;;) {
    if (left < kRereadBelow && !end_window) {
      if (downloaded(me)) {
        const bool done = localaudio::downloadEnded(me.file);
        if (!done && localaudio::cachedBytes(me.file) < static_cast<int32_t>(me.read_size)) {
          if (filled > 0) return close();
          me.position = words(pos);
          return noBlock(me);
        }
      }
      me.last_read = readAt(me, pos, buf, me.read_size);
      left = me.last_read;
      cursor = 0;
      end_window = me.last_read < me.read_size;
    }
    me.bytes_left = left;
    if (left == 0) {
      // The end of the data: what was gathered is the last chunk.
      if (taken > 0) return close();
      return leave();
    }
    const uint8_t *p = buf + cursor;
    auto skipBytes = [&](uint32_t n) {
      n = std::min(n, left);
      pos += n;
      cursor += n;
      left -= n;
    };
    if (left < 4 || !startCode(p)) {
      skipBytes(1);
      continue;
    }
    const uint8_t id = p[3];
    if (id == 0xBA) {
      me.restart = words(pos);
      skipBytes(14);
      continue;
    }
    if (left < 6) {
      skipBytes(left);
      continue;
    }
    const uint32_t code = 0x100u | id;
    const uint32_t occupied = be16(p + 4) + 6;
    const bool examine = code == video_code || (id >= 0xC0 && id <= 0xDF) || id == 0xBD;
    if (occupied - 6 > kLongestPacket) {
      // Longer than any packet of these files: the walk ends after it. What this call has
      // gathered before it is a chunk of its own; the next call meets the packet first.
      if (filled > 0) return close();
      pos += occupied;
      return leave();
    }
    if (occupied > left) {
      // A packet cut off by the end of the file.
      skipBytes(left);
      continue;
    }
    Pes pes;
    if (!examine || (p[6] & 0xC0) != 0x80 || !readPes(p, occupied, &pes)) {
      skipBytes(occupied);
      continue;
    }
    int sub = -1;
    if (id >= 0xC0 && id <= 0xDF && code != track_pid) {
      mpegps_audio_channel_append(me, code, id, 0);
      skipBytes(occupied);
      continue;
    }
    if (id == 0xBD) {
      if (pes.payload >= occupied) {
        skipBytes(occupied);
        continue;
      }
      sub = p[pes.payload];
      const bool audio_sub = (sub >= 0x80 && sub <= 0x8F) || (sub >= 0xA0 && sub <= 0xA7);
      const bool picture_sub = sub >= 0x20 && sub <= 0x3F;
      if (audio_sub && !(track_pid == kPrivate1 && track_sub == sub)) {
        const uint8_t format = sub >= 0xA0 && pes.payload + 5 < occupied ? p[pes.payload + 5] : 0;
        mpegps_audio_channel_append(me, kPrivate1, static_cast<uint8_t>(sub), format);
        skipBytes(occupied);
        continue;
      }
      if (picture_sub && sub != subt_sub) {
        mpegps_sub_channel_append(me, kPrivate1, static_cast<uint8_t>(sub));
        skipBytes(occupied);
        continue;
      }
      // No decoder reads the other sub-streams.
      if ((!audio_sub && !picture_sub) || !ps1_wanted) {
        skipBytes(occupied);
        continue;
      }
    }
    if (!fixed) {
      fixed = true;
      fixed_code = code;
      fixed_sub = sub;
      if (code == track_pid && (code != kPrivate1 || sub == track_sub) && currentIsLpcm(me) && me.lpcm_left > 0) {
        std::memcpy(out, me.lpcm_carry, me.lpcm_left);
        filled = me.lpcm_left;
        BMEDIA_LOG("%s [local_mpegps_player_block_getdata]:Copy LPCM Left Data First Length = %d\n", kTag, me.lpcm_left);
        me.lpcm_left = 0;
      }
    } else if (code != fixed_code || sub != fixed_sub) {
      if (filled == 0) BMEDIA_LOG("%s [local_mpegps_player_block_getdata]:We find error, To the file end?\n", kTag);
      return close();
    }
    if (pes.has_pts) {
      if (taken > 0) return close();
      if (chunk_pts && filled == 0)
        BMEDIA_LOG("%s [local_mpegps_player_block_getdata]:Get New Pts %x ,why old size = 0 %x\n", kTag, pes.pts, pts);
      chunk_pts = true;
      pts = pes.pts;
    }
    // The payload of the packet and its kind.
    const uint8_t *payload = p + pes.payload;
    uint32_t n = occupied - pes.payload;
    int kind = 0;
    if (code == video_code) {
      kind = 1;
      if (id > 0xEF) n = 0;
    } else if (id == 0xBD) {
      uint32_t skip = 1;
      if (sub >= 0x80 && sub <= 0x87) skip = 4;
      else if (sub >= 0xA0 && sub <= 0xA7) skip = 7;
      else if (sub >= 0x88 && sub <= 0x8F) skip = n;
      else kind = 2;
      if (sub >= 0x88 && sub <= 0x8F && !me.dts_logged) {
        me.dts_logged = 1;
        BMEDIA_LOG("%s DTS track selected: no DTS data is delivered\n", kTag);
      }
      skip = std::min(skip, n);
      payload += skip;
      n -= skip;
    }
    if (filled + n > capacity) return close();
    std::memcpy(out + filled, payload, n);
    filled += n;
    b->kind = kind;
    ++taken;
    skipBytes(occupied);
  }
}

LocalMediaBlock *local_mpegps_player_getblock(void *handle) {
  if (!handle) return nullptr;
  Player &me = *playerOf(handle);
  if (!me.block_area) return nullptr;
  for (Assembler *a : {&me.video, &me.audio}) {
    if (a->state == kDelivered) {
      std::memmove(a->buffer, a->buffer + a->filled, a->kept);
      a->filled = a->kept;
      a->kept = 0;
      a->state = kOpen;
    }
  }
  for (;;) {
    LocalMediaBlock *b = local_mpegps_player_block_getdata(handle);
    if (!b) {
      // At the end of the file the assemblers still hold the last picture and audio run.
      if (me.end_flag) {
        for (Assembler *a : {&me.video, &me.audio}) {
          if (a->filled == 0 || a->state == kOverflowed) continue;
          b = outBlock(me);
          b->data = a->buffer;
          b->length = a->filled;
          b->kind = a == &me.video ? 1 : 0;
          b->time = a->state == kOpen ? a->pts : kNoTime;
          a->filled = a->kept = 0;
          a->state = kEmpty;
          return b;
        }
      }
      return nullptr;
    }
    if (b->kind == 2) return b;
    const bool video = b->kind == 1;
    Assembler &a = video ? me.video : me.audio;
    if (a.state == kOverflowed) {
      // After an overflow the next block starts clean at a timed chunk (video: an I-picture).
      if (b->time == kNoTime || (video && !holdsIPicture(b->data, b->length))) continue;
      a.filled = a.kept = 0;
      a.state = kEmpty;
    }
    if (a.state == kRestart) {
      // Where play starts again the first block begins at a frame with its own time. After a
      // seek the first video chunk may have no PTS (the I-picture starts in a packet without
      // one): it holds the picture the seek found, at the time the seek found.
      const uint32_t from = firstFrameStart(me, video, b->data, b->length);
      if (b->time == kNoTime && video && me.seek_pts != kNoTime && from < b->length &&
          holdsIPicture(b->data + from, b->length - from))
        b->time = static_cast<uint32_t>(BMedia_pts_diff_ms(me.first_video_pts, me.seek_pts));
      if (b->time == kNoTime) continue;
      if (video) me.seek_pts = kNoTime;
      if (from >= b->length) continue;
      b->data += from;
      b->length -= from;
      a.state = kEmpty;
    }
    if (a.filled + b->length > a.capacity) {
      BMEDIA_LOG("%s %s assembler full at %u bytes: chunk of %u dropped\n", kTag, video ? "video" : "audio", a.filled,
                 b->length);
      a.state = kOverflowed;
      continue;
    }
    std::memcpy(a.buffer + a.filled, b->data, b->length);
    a.filled += b->length;
    if (b->time == kNoTime) continue;
    if (a.state == kEmpty || a.filled == b->length) {
      a.state = kOpen;
      a.pts = b->time;
      continue;
    }
    if (!video && currentIsLpcm(me)) {
      // LPCM blocks gather at least 8,000 or 16,000 bytes before they close.
      const LocalAvAudio &t = me.info.audio[me.info.aud_chnl_sel];
      const uint32_t least = t.sample_rate < 32000 || t.channels < 2 ? kLpcmSmall : kLpcmLarge;
      if (a.filled - b->length < least) continue;
    }
    a.kept = b->length;
    a.filled -= b->length;
    a.state = kDelivered;
    const uint32_t next = b->time;
    b->data = a.buffer;
    b->length = a.filled;
    b->time = a.pts;
    a.pts = next;
    return b;
  }
}

}  // extern "C"
