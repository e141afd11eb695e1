// The MP4 player's delivery: one audio or video sample per block in decoding-time order (file
// order for an interleaved download), AAC behind ADTS headers, H.264 in start-code form with
// the codec header on the first block and after seeks; seeks by sync samples, key frames for
// fast forward and rewind, the audio re-alignment of setspeed, pause and reset.
#include "bmedia_log.h"
#include "local_mpeg4_internal.h"
#include "local_player_file.h"
#include "sdk_os.h"
#include "sdk_print.h"

#include <cstring>

namespace {

using namespace mpeg4;

constexpr uint16_t kAudioAac = 4;
constexpr uint16_t kVideoH264 = 3, kVideoMpeg4 = 6;
constexpr uint32_t kAdtsHeader = 7;
constexpr uint64_t kNoSample = ~0ull;

Player *self(void *handle) { return static_cast<Player *>(handle); }

bool left(const Player &me, Track t) { return me.sample_index[t] < me.tables[t].sample_count; }

// The decoding time (ms) or file offset of a track's next sample, kNoSample when it has none.
uint64_t nextMs(Player &me, Track t) {
  const int64_t ms = sampleMs(me, t, me.sample_index[t]);
  return ms < 0 ? kNoSample : static_cast<uint64_t>(ms);
}
uint64_t nextOffset(Player &me, Track t, uint32_t *size = nullptr) {
  uint64_t offset = 0;
  uint32_t s = 0;
  if (!local_mpeg4_player_get_sample_info(me, t, me.sample_index[t], offset, s)) return kNoSample;
  if (size) *size = s;
  return offset;
}

// The track the next block comes from at speed 1; false when neither has a sample left.
bool chooseTrack(Player &me, Track &t) {
  const bool audio = left(me, kAudio), video = left(me, kVideo);
  if (audio && video) {
    if (!me.network() || me.separated) t = nextMs(me, kVideo) < nextMs(me, kAudio) ? kVideo : kAudio;
    else t = nextOffset(me, kAudio) < nextOffset(me, kVideo) ? kAudio : kVideo;
    return true;
  }
  if (!audio && !video) return false;
  t = audio ? kAudio : kVideo;
  return true;
}

// The size of the sample the file will be read at next, for the HTTP cache's threshold.
void updateNextReadSize(Player &me) {
  const bool audio = left(me, kAudio), video = left(me, kVideo);
  uint32_t aSize = 0, vSize = 0;
  if (audio && video) {
    const uint64_t a = nextOffset(me, kAudio, &aSize), v = nextOffset(me, kVideo, &vSize);
    if (a < v) me.next_read_size = aSize;
    else if (v != kNoSample) me.next_read_size = vSize;
  } else if (audio || video) {
    const Track t = audio ? kAudio : kVideo;
    if (nextOffset(me, t, &aSize) != kNoSample) me.next_read_size = aSize;
  }
}

// Reads count bytes at the slot's position; the count read, or -1 when the first read fails.
int readSample(int file, uint8_t *out, uint32_t count) {
  uint32_t got = 0;
  while (got < count) {
    const int n = local_player_file_read(file, out + got, static_cast<int>(count - got));
    if (n < 0 && got == 0) return -1;
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  return static_cast<int>(got);
}

// A video sample too large for the block is passed over up to the next sync sample.
void skipToNextSync(Player &me) {
  const int64_t k = local_mpeg4_player_search_iframe_idx(me, me.sample_index[kVideo], true);
  me.sample_index[kVideo] = k > 0 ? static_cast<uint32_t>(k - 1) : me.tables[kVideo].sample_count;
  me.after_seek = 1;
}

LocalAvBlock *getSample(Player &me) {
  if (!me.block) return nullptr;
  LocalAvBlock *block = me.block;
  uint8_t *area = reinterpret_cast<uint8_t *>(block) + LOCAL_MEDIA_BLOCK_DATA_OFFSET;
  const uint32_t areaSize = me.block_size - LOCAL_MEDIA_BLOCK_DATA_OFFSET;
  block->data = area;
  block->key_frame = 0;
  if (!me.hasSamples(kAudio) && !me.hasSamples(kVideo)) {
    BMEDIA_LOG("%s We Must Find Error Cause Not AV Data \n", kTag);
    return nullptr;
  }
  Track t = kVideo;
  if (me.speed == 1) {
    if (!chooseTrack(me, t)) {
      me.end = 1;
      return nullptr;
    }
  } else {
    local_mpeg4_player_reset_chunk_cursor(me);
    // At a trick speed past the last video sample there is nothing left to read.
    if (!left(me, kVideo)) {
      me.end = 1;
      return nullptr;
    }
  }
  uint32_t &index = me.sample_index[t];
  const uint32_t n = index;
  uint64_t offset = 0;
  uint32_t size = 0;
  const int64_t ms = sampleMs(me, t, n);
  const bool found = ms >= 0 && local_mpeg4_player_get_sample_info(me, t, n, offset, size);
  ++index;
  // A sample the tables cannot place is passed over: a retry would read the same tables.
  if (!found) {
    BMEDIA_LOG("%s %s sample %u cannot be looked up, passed over\n", kTag, t == kAudio ? "audio" : "video", n);
    return nullptr;
  }
  const bool video = t == kVideo;
  const bool aac = !video && me.info.audio_type == kAudioAac;
  // Video: the key-frame check, and whether the codec header goes in front.
  int keyFrame = 0;
  if (video && (me.speed > 1 || me.speed < 0 || index == 1 || me.resync || me.after_seek)) {
    keyFrame = local_mpeg4_player_is_keyframe(me, index) == 0 ? 1 : 0;
    if (keyFrame) BMEDIA_LOG("%s Yes It Really A KeyFrame idx=%d\n", kTag, static_cast<int>(index));
    else BMEDIA_LOG("%s It Not A KeyFrame idx=%d,Must Have Some Error\n", kTag, static_cast<int>(index));
  }
  const bool restart = index == 1 || me.resync || me.after_seek;
  bool withHeader = false;
  if (video && me.info.video_type == kVideoH264) withHeader = restart;
  else if (video && me.info.video_type == kVideoMpeg4) withHeader = keyFrame == 1 || restart;
  const uint32_t header = aac ? kAdtsHeader : withHeader ? me.codec_header.length : 0;
  if (size > areaSize - header) {
    BMEDIA_LOG("%s %s sample %u of %u bytes does not fit the block, passed over\n", kTag, video ? "video" : "audio",
               n, size);
    if (video) skipToNextSync(me);
    return nullptr;
  }
  if (!seekTo(me.file, offset)) {
    BMEDIA_LOG("%s [getdata] get pos before read failed!\n", kTag);
    --index;
    return nullptr;
  }
  const LocalAvAudio &a = me.info.audio[0];
  if (aac) BMedia_make_adts_header(a.channels, a.profile, a.sample_rate, size, area);
  const int got = readSample(me.file, area + header, size);
  if (got < 0 || static_cast<uint32_t>(got) != size) {
    --index;
    int32_t cached = 0;
    local_player_file_ioctl(me.file, LOCAL_FILE_READY_BYTES, &cached);
    if (got < 0) BMEDIA_LOG("%s read data error get -1,now cached length=%d  need %d,need recover\n", kTag, cached, size);
    else {
      BMEDIA_LOG("%s Size need read %d!= readed %d\n", kTag, static_cast<int>(size), got);
      BMEDIA_LOG("%s read data error get -1,now cached length=%d  need %d,need recover\n", kTag, cached, size);
    }
    return nullptr;
  }
  block->length = size + header;
  block->kind = video ? 1 : 0;
  block->consumed = 0;
  if (video) {
    block->key_frame = keyFrame;
    if (me.info.video_type == kVideoH264 && BMediaPlayer_process_avc_data(area + header, size) == -1 && me.network()) {
      BMEDIA_LOG("%s Network mode find error data,discard frame %d\n", kTag, static_cast<int>(n));
      return nullptr;
    }
    if (withHeader && header) {
      std::memcpy(area, me.codec_header.bytes, header);
      BMEDIA_LOG("%s AVC Seek Or Trick or First Frame Need Vol Header \n", kTag);
    }
    me.last_video_time = static_cast<uint32_t>(ms);
    me.after_seek = 0;
    if (keyFrame) BMEDIA_LOG("%s KeyFrame Find \n", kTag);
  }
  block->time = static_cast<uint32_t>(ms);
  if (me.speed == 1) updateNextReadSize(me);
  BMEDIA_LOG("%s [getdata] v_idx %u  a_idx %u blocktype= %u time %u offset %u ,size= %d,time = %d\n", kTag,
             me.sample_index[kVideo], me.sample_index[kAudio], static_cast<unsigned>(block->kind),
             static_cast<unsigned>(ms), static_cast<unsigned>(offset), static_cast<int>(block->length),
             static_cast<int>(ms));
  return block;
}

}  // namespace

extern "C" {

LocalAvBlock *local_mpeg4_player_block_getdata(void *handle) { return handle ? getSample(*self(handle)) : nullptr; }

void local_mpeg4_player_pause(void *handle) {
  if (handle) BMEDIA_LOG("%s In Pause State \n", kTag);
}

int local_mpeg4_player_setspeed(void *handle, int speed) {
  if (!handle) return -1;
  Player &me = *self(handle);
  if (speed == 1 && me.resync) {
    BMEDIA_LOG("%s setspeed Sync Begin %u \n", kTag, static_cast<unsigned>(sdk_time_getMs()));
    if (me.hasSamples(kVideo)) local_mpeg4_player_av_sync(me);
    local_mpeg4_player_reset_chunk_cursor(me);
    BMEDIA_LOG("%s setspeed Sync End %u \n", kTag, static_cast<unsigned>(sdk_time_getMs()));
    me.resync = 0;
  }
  me.speed = speed;
  BMEDIA_LOG("%s setspeed to %d \n", kTag, speed);
  return -1;
}

int local_mpeg4_player_seekto(void *handle, uint32_t ms) {
  if (!handle) return -1;
  Player &me = *self(handle);
  me.seeking = 1;
  BMEDIA_LOG("%s seek input %d \n", kTag, static_cast<int>(ms));
  const bool video = me.hasSamples(kVideo);
  const int64_t n = local_mpeg4_player_seek_index_by_time(me, video ? kVideo : kAudio, ms);
  if (n < 0) {
    me.seeking = 0;
    BMEDIA_LOG("%s seek error input=%d \n", kTag, static_cast<int>(ms));
    return -1;
  }
  if (video) {
    // The sync sample; the audio follows it at setspeed(1).
    me.sample_index[kVideo] = static_cast<uint32_t>(n - 1);
    me.resync = 1;
    me.after_seek = 1;
    BMEDIA_LOG("%s as mp4 Seek OK \n", kTag);
  } else {
    me.sample_index[kAudio] = static_cast<uint32_t>(n == 0 ? 0 : n - 1);
    me.after_seek = 1;
    local_mpeg4_player_reset_chunk_cursor(me);
    BMEDIA_LOG("%s as m4a Seek OK \n", kTag);
  }
  me.seeking = 0;
  me.end = 0;
  return 0;
}

int local_mpeg4_player_net_seekto(void *handle, uint32_t ms, int) { return local_mpeg4_player_seekto(handle, ms); }

int local_mpeg4_player_seek_iframe_pos(void *handle) {
  if (!handle) return -1;
  Player &me = *self(handle);
  uint32_t aSize = 0, vSize = 0;
  const uint64_t a = left(me, kAudio) ? nextOffset(me, kAudio, &aSize) : kNoSample;
  const uint64_t v = left(me, kVideo) ? nextOffset(me, kVideo, &vSize) : kNoSample;
  me.end = 0;
  if (a == kNoSample && v == kNoSample) return 0;
  const bool audioFirst = a < v;
  seekTo(me.file, audioFirst ? a : v);
  me.next_read_size = audioFirst ? aSize : vSize;
  return 0;
}

}  // extern "C"

namespace {

// The key frame for ms at a trick speed (at or after it going forward, at or before it
// otherwise), as the block delivery gives it.
LocalAvBlock *iframeAt(Player &me, uint32_t ms, bool next) {
  const char *way = next ? "getnext" : "getprev";
  if (!next) BMEDIA_LOG("%s getprev in tpos =%d \n", kTag, static_cast<int>(ms));
  if (me.key_frames == 0 || !me.hasSamples(kVideo)) {
    BMEDIA_LOG("%s %s do not have idx ,not surpport search \n", kTag, way);
    return nullptr;
  }
  me.resync = 1;
  if (next && me.speed == 0) BMEDIA_LOG("%s Seek in pause state \n", kTag);
  const int64_t n = local_mpeg4_player_seek_index_by_time(me, kVideo, ms);
  if (n < 0) {
    BMEDIA_LOG("%s %s seek error \n", kTag, way);
    return nullptr;
  }
  me.sample_index[kVideo] = static_cast<uint32_t>(n - 1);
  me.end = 0;
  if (!next) BMEDIA_LOG("%s getprev out idx %u \n", kTag, me.sample_index[kVideo]);
  return getSample(me);
}

}  // namespace

extern "C" {

LocalAvBlock *local_mpeg4_player_iframe_getnext(void *handle, uint32_t ms) {
  return handle ? iframeAt(*self(handle), ms, true) : nullptr;
}

LocalAvBlock *local_mpeg4_player_iframe_getprev(void *handle, uint32_t ms) {
  return handle ? iframeAt(*self(handle), ms, false) : nullptr;
}

int local_mpeg4_player_reset(void *handle) {
  if (!handle) return -1;
  Player &me = *self(handle);
  BMEDIA_LOG("%s reset call in \n", kTag);
  local_mpeg4_player_reset_chunk_cursor(me);
  uint64_t aAt = 0, vAt = 0;
  uint32_t aSize = 0, vSize = 0;
  const bool audio = me.hasSamples(kAudio) && local_mpeg4_player_get_sample_info(me, kAudio, 0, aAt, aSize);
  const bool video = me.hasSamples(kVideo) && local_mpeg4_player_get_sample_info(me, kVideo, 0, vAt, vSize);
  bool positioned = true;
  if (audio && video) {
    if (aAt > vAt) {
      BMEDIA_LOG("%s Seek To Vid Start \n", kTag);
      me.next_read_size = vSize;
      if (!(positioned = seekTo(me.file, vAt))) BMEDIA_LOG("%s Seek set failed when seek to vid start \n", kTag);
    } else {
      BMEDIA_LOG("%s Seek To Aud Start \n", kTag);
      me.next_read_size = aSize;
      if (!(positioned = seekTo(me.file, aAt))) BMEDIA_LOG("%s Seek set failed when seek to aud start \n", kTag);
    }
  } else if (audio) {
    BMEDIA_LOG("%s Only audio channel exist\n", kTag);
    if (!(positioned = seekTo(me.file, aAt))) BMEDIA_LOG("%s Seek set failed when seek to aud start \n", kTag);
  } else if (video) {
    BMEDIA_LOG("%s Only video channel exist\n", kTag);
    if (!(positioned = seekTo(me.file, vAt))) BMEDIA_LOG("%s Seek set failed when seek to vid start \n", kTag);
  } else {
    positioned = false;
  }
  if (!positioned) {
    BMEDIA_LOG("%s reset failed \n", kTag);
    return -1;
  }
  me.sample_index[kAudio] = me.sample_index[kVideo] = 0;
  // Play starts again from the first samples: an end reached before is over.
  me.end = 0;
  local_mpeg4_player_reset_chunk_cursor(me);
  BMEDIA_LOG("%s reset OK \n", kTag);
  return 0;
}

}  // extern "C"
