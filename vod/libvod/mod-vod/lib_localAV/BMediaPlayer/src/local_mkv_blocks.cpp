// The Matroska player's data pump: one audio, video or subtitle frame at a time from the
// clusters' SimpleBlocks and BlockGroups (laced or not), with its time, its codec framing (ADTS
// headers for AAC, the AVC header before key frames, the MPEG-4 header before every frame,
// stripped headers put back) and its key-frame mark. Every write is checked against the output
// block's data area; a frame that does not fit is passed over with a log line. A source that
// downloads as it plays is never read past what has arrived: the pump answers none and keeps
// the element header or the frame it stopped at for the next call, and the read-ahead need
// (control 0x100004) grows to the frame it waits for. Runs on the local player's work thread.
#include "bmedia_es.h"
#include "bmedia_log.h"
#include "local_audio_frames.h"
#include "local_mkv_internal.h"
#include "sdk_ini.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace localmkv;
using namespace localmkv::ids;

constexpr uint32_t kNoTime = 0xFFFFFFFFu;
constexpr int kAudio = 0, kVideo = 1, kSubtitle = 2, kPassOver = -1;
// Elements one call looks at before it gives up (passed-over blocks count).
constexpr int kElementsPerCall = 100000;
// Downloaded bytes a network source needs before the reader is reset, and before an element
// header (with a cluster's opening elements and a block's lace sizes) is read.
constexpr uint32_t kResetNeed = 2048;
constexpr uint32_t kHeaderNeed = 256;

uint8_t *dataOf(Player &me) { return reinterpret_cast<uint8_t *>(me.output) + LOCAL_MEDIA_BLOCK_DATA_OFFSET; }
uint32_t capacityOf(const Player &me) { return me.output_size - LOCAL_MEDIA_BLOCK_DATA_OFFSET; }

int kindOf(const Player &me, uint32_t track) {
  const LocalMkvTrackMap &map = me.map;
  if (map.video_track && track == map.video_track) return kVideo;
  const int audio = local_mkv_audio_entry(&map, track);
  if (audio >= 0 && audio == map.info.aud_chnl_sel) return kAudio;
  const int subtitle = local_mkv_subtitle_entry(&map, track);
  if (subtitle >= 0 && map.info.subt_chnl_sel >= 0 && subtitle == map.info.subt_chnl_sel) return kSubtitle;
  return kPassOver;
}

int audioEntry(const Player &me) {
  const int n = me.map.info.aud_chnl_sel;
  return n >= 0 && n < LOCAL_AV_MAX_AUDIO ? n : 0;
}

// What goes in front of a frame: the track's stripped header and, for AAC, an ADTS header.
uint32_t prefix(Player &me, int kind, uint32_t frameSize, uint8_t *out) {
  const LocalMkvStrip &strip = kind == kAudio ? me.map.audio_strip[audioEntry(me)] : me.map.video_strip;
  uint32_t n = 0;
  if (kind != kSubtitle && strip.length) {
    std::memcpy(out, strip.bytes, strip.length);
    n = strip.length;
  }
  const LocalAvAudio &a = me.map.info.audio[audioEntry(me)];
  if (kind == kAudio && a.codec == 4) {
    BMedia_make_adts_header(a.channels, a.profile, a.sample_rate, n + frameSize, out + n);
    n += 7;
  }
  return n;
}

bool isKeyFromBlock(const Player &me) {
  if (me.cluster_first_group) return !me.block.has_ReferenceBlock;
  return (me.block.block.flags & 0x80) != 0;
}

// Reads the current frame into the block at length: the bytes added (0: end of data, the end
// flag set), or -1 when the frame does not fit and was passed over.
int readFrame(Player &me, int kind, uint32_t length) {
  const uint32_t size = me.block.block.sizes[me.frame_index];
  uint8_t header[LOCAL_MKV_STRIP_SIZE + 7];
  const uint32_t before = prefix(me, kind, size, header);
  const bool h264 = kind == kVideo && me.map.info.video.codec == 3;
  const uint32_t room = capacityOf(me);
  const uint32_t extra = h264 ? me.map.avc_header.length : 0;
  if (static_cast<uint64_t>(length) + before + size + extra > room) {
    BMEDIA_LOG("%s frame of %u bytes larger than the output block, skipped\n", kTag, size);
    me.file_position += size;
    localaudio::seekFile(me.file, me.file_position);
    if (kind == kVideo) me.await_key_frame = 1;
    return -1;
  }
  uint8_t *at = dataOf(me) + length;
  std::memcpy(at, header, before);
  const int got = localaudio::readSome(me.file, at + before, static_cast<int>(size));
  if (got <= 0) {
    me.end_flag = 1;
    return 0;
  }
  me.file_position += static_cast<uint32_t>(got);
  uint32_t added = before + static_cast<uint32_t>(got);
  if (kind == kVideo) {
    BMEDIA_LOG("%s Now Should A KeyFrame\n", kTag);
    ++me.video_frames;
    if (h264) {
      const int key = me.map.start_code_video ? (isKeyFromBlock(me) ? 1 : 0)
                                              : (BMediaPlayer_process_avc_data(at, added) != 0 ? 1 : 0);
      me.output->key_frame = key;
      if (me.await_key_frame && !key) return -1;
      me.await_key_frame = 0;
      if ((key || me.video_frames == 1 || me.seek_pending) && extra) {
        std::memmove(at + extra, at, added);
        std::memcpy(at, me.map.avc_header.bytes, extra);
        added += extra;
        me.seek_pending = 0;
        BMEDIA_LOG("%s Yes It's KeyFrame\n", kTag);
      }
    }
  }
  return static_cast<int>(added);
}

uint32_t blockTime(const Player &me) {
  const int64_t time = static_cast<int64_t>(me.cluster.Timecode) + me.block.block.timecode;
  return static_cast<uint32_t>(time < 0 ? 0 : time);
}

uint32_t buffered(const Player &me) { return me.reader.available > 0 ? static_cast<uint32_t>(me.reader.available) : 0; }

// True when a frame of `size` bytes has not been downloaded yet; the read-ahead need then
// grows to hold it.
bool frameWaits(Player &me, uint32_t size) {
  const Download d = downloadOf(me);
  if (d.complete || d.cached >= size) return false;
  me.read_ahead = std::max(me.read_ahead, size + 1024);
  return true;
}

bool pushWithFrame() {
  const char *value = sdk_ini_getString("audio-push-with-frame");
  return value && strcasecmp(value, "yes") == 0;
}

// Finishes the block: length, MPEG-4 header, duration.
LocalMediaBlock *finish(Player &me, uint32_t length) {
  LocalMediaBlock *out = me.output;
  out->data = dataOf(me);
  if (out->kind == kVideo) {
    me.last_video_time = out->time;
    const LocalAvVideo &v = me.map.info.video;
    if (v.codec == 6 && v.priv_len > 0 && length + static_cast<uint32_t>(v.priv_len) <= capacityOf(me)) {
      std::memmove(out->data + v.priv_len, out->data, length);
      std::memcpy(out->data, v.priv, static_cast<size_t>(v.priv_len));
      length += static_cast<uint32_t>(v.priv_len);
    }
    me.block_duration = static_cast<uint32_t>(me.map.video_duration_us / 1000);
  } else if (out->kind == kAudio) {
    me.block_duration = static_cast<uint32_t>(me.map.audio_duration_us[audioEntry(me)] / 1000);
  }
  out->length = length;
  return out;
}

// The next of the three Vorbis headers Xiph-laced in the track's CodecPrivate, as an audio
// block of its own: the decoder takes its set-up from the first packets of the stream. None
// when all three were handed out (or the set-up is not three headers).
LocalMediaBlock *vorbisHeader(Player &me) {
  const LocalAvAudio &a = me.map.info.audio[audioEntry(me)];
  const uint8_t *setup = me.map.vorbis_setup;
  const uint32_t length = me.map.vorbis_setup_length;
  if (a.codec != 23 || !setup || length < 3 || setup[0] != 2 || me.vorbis_sent >= 3) return nullptr;
  uint32_t sizes[3] = {0, 0, 0}, at = 1;
  for (int i = 0; i < 2; ++i) {
    for (; at < length && setup[at] == 0xFF; ++at) sizes[i] += 0xFF;
    if (at >= length) return nullptr;
    sizes[i] += setup[at++];
  }
  if (static_cast<uint64_t>(at) + sizes[0] + sizes[1] > length) return nullptr;
  sizes[2] = length - at - sizes[0] - sizes[1];
  for (uint32_t i = 0; i < me.vorbis_sent; ++i) at += sizes[i];
  const uint32_t size = sizes[me.vorbis_sent];
  if (size == 0 || size > capacityOf(me)) return nullptr;
  LocalMediaBlock *out = me.output;
  *out = LocalMediaBlock{};
  out->data = dataOf(me);
  std::memcpy(out->data, setup + at, size);
  out->length = size;
  out->kind = kAudio;
  ++me.vorbis_sent;
  return out;
}

// A network wait: the frames gathered so far in this call go out as a block of their own
// (they are not read again), otherwise none.
LocalMediaBlock *waitWith(Player &me, uint32_t length) {
  if (me.subtitle_waiting) {
    // A subtitle whose BlockDuration has not arrived goes out with an unknown duration.
    me.subtitle_waiting = 0;
    me.block_duration = kNoTime;
  }
  return length ? finish(me, length) : nullptr;
}

}  // namespace

extern "C" {

LocalMediaBlock *local_mkv_player_block_getdata(void *instance) {
  if (!instance) return nullptr;
  auto &me = *static_cast<Player *>(instance);
  if (me.end_flag) {
    BMEDIA_LOG("%s Getblock Find Error\n", kTag);
    return nullptr;
  }
  if (me.vorbis_sent < 3)
    if (LocalMediaBlock *header = vorbisHeader(me)) return header;
  LocalMediaBlock *out = me.output;
  *out = LocalMediaBlock{};
  uint32_t length = 0;
  const bool single = pushWithFrame();
  for (int n = 0; n < kElementsPerCall; ++n) {
    if (me.frame_index < me.frame_count) {
      const int kind = me.current_kind;
      if (me.frame_pending) localaudio::seekFile(me.file, me.file_position);
      if (frameWaits(me, me.block.block.sizes[me.frame_index])) {
        BMEDIA_LOG("%s data not enough wait for next\n", kTag);
        me.frame_pending = 1;
        return waitWith(me, length);
      }
      const int added = readFrame(me, kind, length);
      if (added == 0) return nullptr;
      me.frame_pending = 0;
      const uint16_t index = me.frame_index++;
      if (added < 0) continue;
      length += static_cast<uint32_t>(added);
      out->kind = kind;
      if (index == 0) {
        // A block a seek left pending at its first frame.
        out->time = blockTime(me);
        if (kind == kAudio) me.last_audio_time = out->time;
      } else {
        out->time = kind == kAudio ? me.last_audio_time +
                                         static_cast<uint32_t>(me.map.audio_duration_us[audioEntry(me)]) * index / 1000
                                   : kNoTime;
      }
      if (index == 0 && kind == kSubtitle) {
        me.subtitle_waiting = 1;
        continue;
      }
      if (kind == kAudio && !single && me.frame_index < me.frame_count) continue;
      return finish(me, length);
    }
    me.frame_index = me.frame_count = 0;
    Download d = downloadOf(me);
    if (me.reset_needed && !d.complete && d.cached < kResetNeed) return waitWith(me, length);
    if (me.reset_needed) {
      BMedia_atom_cursor_seek(&me.reader, BMediaU64{static_cast<uint32_t>(me.file_position >> 32),
                                                    static_cast<uint32_t>(me.file_position)});
      me.reset_needed = 0;
    }
    BMediaMkvHeader h{};
    if (!me.header_pending && !d.complete) {
      d = downloadOf(me);
      if (buffered(me) + static_cast<uint64_t>(d.cached) < kHeaderNeed) return waitWith(me, length);
    }
    if (me.header_pending) {
      BMEDIA_LOG("%s there has a skip parser \n", kTag);
      h = me.pending_header;
      me.header_pending = 0;
    } else if (BMedia_mkv_parse_header(&me.reader, &h) != 0) {
      me.end_flag = 1;
      if (me.subtitle_waiting) break;
      return nullptr;
    }
    if (me.subtitle_waiting) {
      // The subtitle's duration, or (another element first) an unknown one.
      me.subtitle_waiting = 0;
      me.block_duration = kNoTime;
      if (h.id == kBlockDuration && h.size <= 4) {
        me.block_duration = static_cast<uint32_t>(BMedia_atom_cursor_uint_be(&me.reader, static_cast<unsigned>(h.size)));
      } else {
        me.pending_header = h;
        me.header_pending = 1;
      }
      break;
    }
    if (!d.complete && h.id != kCluster && h.size != BMEDIA_MKV_UNKNOWN_SIZE) {
      d = downloadOf(me);
      if (!d.complete && h.size > buffered(me) + static_cast<uint64_t>(d.cached)) {
        BMEDIA_LOG("%s there need a skip parser size=%d.cached=%d\n", kTag, static_cast<int>(h.size),
                   static_cast<int>(d.cached));
        me.pending_header = h;
        me.header_pending = 1;
        return waitWith(me, length);
      }
    }
    uint64_t size = h.size;
    switch (h.id) {
      case kCluster:
        if (BMedia_mkv_parse_cluster(&me.reader, h.size, &me.cluster) != 0) continue;
        if (me.cluster.has_BlockGroup) {
          if (BMedia_mkv_parse_block_group(&me.reader, me.cluster.BlockGroup, &me.block) != 0 || !me.block.has_Block)
            continue;
          size = me.block.Block;
          me.cluster_first_group = 1;
        } else if (me.cluster.has_SimpleBlock) {
          size = me.cluster.SimpleBlock;
          me.cluster_first_group = 0;
        } else {
          continue;
        }
        break;
      case kSimpleBlock: break;
      case kBlockGroup:
        if (BMedia_mkv_parse_block_group(&me.reader, h.size, &me.block) != 0 || !me.block.has_Block) continue;
        size = me.block.Block;
        break;
      case kCodecState:
      case kBlockDuration:
      case kReferenceBlock:
        BMedia_atom_cursor_skip(&me.reader, h.size);
        continue;
      case kCues:
      case kSeekHead:
        me.end_flag = 1;
        BMEDIA_LOG("%s Perhaps reach to data end\n", kTag);
        return nullptr;
      default:
        me.end_flag = 1;
        BMEDIA_LOG("%s Head Id %x Len %u\n", kTag, h.id, static_cast<unsigned>(h.size));
        return nullptr;
    }
    const uint64_t start = BMedia_atom_cursor_pos64(&me.reader);
    if (size == BMEDIA_MKV_UNKNOWN_SIZE || BMedia_mkv_block_parse(&me.block.block, &me.reader, size) != 0) {
      BMEDIA_LOG("%s block dropped\n", kTag);
      if (size == BMEDIA_MKV_UNKNOWN_SIZE) {
        me.end_flag = 1;
        return nullptr;
      }
      BMedia_atom_cursor_advance(&me.reader, size - (BMedia_atom_cursor_pos64(&me.reader) - start));
      continue;
    }
    const uint64_t frames = size - (BMedia_atom_cursor_pos64(&me.reader) - start);
    const int kind = kindOf(me, me.block.block.track);
    if (kind == kPassOver || (kind == kVideo && me.await_key_frame && !isKeyFromBlock(me) && me.map.start_code_video)) {
      BMedia_atom_cursor_advance(&me.reader, frames);
      continue;
    }
    me.simple_block = h.id != kBlockGroup && !(h.id == kCluster && me.cluster_first_group);
    me.current_kind = kind;
    me.frame_index = 0;
    me.frame_count = me.block.block.frames;
    me.file_position = BMedia_atom_cursor_pos64(&me.reader);
    localaudio::seekFile(me.file, me.file_position);
    me.reset_needed = 1;  // frames are read from the file, not through the reader
    if (frameWaits(me, me.block.block.sizes[0])) {
      BMEDIA_LOG("%s there need a skip data \n", kTag);
      me.frame_pending = 1;
      return waitWith(me, length);
    }
    const uint32_t first = blockTime(me);
    const int added = readFrame(me, kind, length);
    if (added == 0) return nullptr;
    me.frame_pending = 0;
    ++me.frame_index;
    if (added < 0) continue;
    length += static_cast<uint32_t>(added);
    out->kind = kind;
    out->time = first;
    if (kind == kAudio) me.last_audio_time = first;
    if (kind == kSubtitle) {
      me.subtitle_waiting = 1;
      continue;
    }
    if (kind == kAudio && !single && me.frame_index < me.frame_count) continue;
    return finish(me, length);
  }
  return finish(me, length);
}

}  // extern "C"
