// The Matroska player's positioning: seekto through the cue index (to the cue's key-frame
// block) or the scanned cluster index (to the first IDR frame from the cluster), reset to the
// first cluster, and setspeed. Runs on the local player's work thread. The key-frame searches
// read through a private reader over the module buffer, so the player's reader is reset after.
#include "bmedia_es.h"
#include "bmedia_log.h"
#include "local_audio_frames.h"
#include "local_mkv_internal.h"

namespace {

using namespace localmkv;
using namespace localmkv::ids;

// The time of the last block iframe_getprev returned from a scanned index.
uint32_t g_lastPrevTime = 0;

// Elements a key-frame search looks at before it gives up.
constexpr int kSearchElements = 100000;
// Downloaded bytes a network key-frame search needs before it reads.
constexpr uint32_t kSeekNeed = 4096;

uint64_t positionOf(const IndexEntry &e) { return (static_cast<uint64_t>(e.position.high) << 32) | e.position.low; }

// Nothing pending; the next block_getdata starts at the file position.
void standAt(Player &me, uint64_t at) {
  me.file_position = at;
  me.reset_needed = 1;
  me.frame_index = me.frame_count = 0;
  me.header_pending = 0;
  me.subtitle_waiting = 0;
  localaudio::seekFile(me.file, at);
}

// The block of the element h: parses a Cluster up to its first block or a BlockGroup up to its
// Block, and gives the block's size (0 for an element that holds none).
uint64_t blockOf(Player &me, BMediaAtomCursor *r, const BMediaMkvHeader &h) {
  if (h.id == kSimpleBlock) return h.size;
  if (h.id == kBlockGroup) {
    if (BMedia_mkv_parse_block_group(r, h.size, &me.block) != 0 || !me.block.has_Block) return 0;
    return me.block.Block;
  }
  if (BMedia_mkv_parse_cluster(r, h.size, &me.cluster) != 0) return 0;
  me.cluster_first_group = me.cluster.has_BlockGroup;
  if (me.cluster.has_BlockGroup) {
    if (BMedia_mkv_parse_block_group(r, me.cluster.BlockGroup, &me.block) != 0 || !me.block.has_Block) return 0;
    return me.block.Block;
  }
  return me.cluster.has_SimpleBlock ? me.cluster.SimpleBlock : 0;
}

uint32_t blockTime(const Player &me) {
  const int64_t time = static_cast<int64_t>(me.cluster.Timecode) + me.block.block.timecode;
  return static_cast<uint32_t>(time < 0 ? 0 : time);
}

// The block of a cue entry, read with a private reader from the entry's cluster: the block
// numbered as the entry says, or else the one whose time is the entry's. Only video blocks
// count unless `any_track`. Nothing beyond `limit` is read (a source's downloaded end); 1 when
// the block lies beyond it. At the block, its frames are pending from the first one.
int findCueBlock(Player &me, const IndexEntry &e, bool any_track, uint64_t limit) {
  BMediaAtomCursor r{};
  BMedia_atom_cursor_seek(&r, e.position);
  me.reset_needed = 1;
  int number = 0;
  for (int n = 0; n < kSearchElements; ++n) {
    BMediaMkvHeader h{};
    if (BMedia_atom_cursor_pos64(&r) >= limit) return 1;
    if (BMedia_mkv_parse_header(&r, &h) != 0) return -1;
    if (h.id == kBlockDuration || h.id == kReferenceBlock) {
      BMedia_atom_cursor_skip(&r, h.size);
      continue;
    }
    if (!(h.id == kSimpleBlock || h.id == kBlockGroup || (h.id == kCluster && n == 0))) {
      BMEDIA_LOG("%s Get KeyFrame find error\n", kTag);
      return -1;
    }
    const uint64_t size = blockOf(me, &r, h);
    const uint64_t start = BMedia_atom_cursor_pos64(&r);
    if (size == 0 || size == BMEDIA_MKV_UNKNOWN_SIZE || BMedia_mkv_block_parse(&me.block.block, &r, size) != 0) return -1;
    ++number;
    const uint64_t frameAt = BMedia_atom_cursor_pos64(&r);
    const uint64_t frames = size - (frameAt - start);
    const bool video = me.map.video_track && me.block.block.track == me.map.video_track;
    const bool match = e.block > 0 ? e.block == number : e.time == blockTime(me);
    if (!(video || any_track) || !match) {
      if (frameAt + frames > limit) return 1;
      BMedia_atom_cursor_advance(&r, frames);
      continue;
    }
    const bool key = me.cluster_first_group ? !me.block.has_ReferenceBlock : (me.block.block.flags & 0x80) != 0;
    BMEDIA_LOG(key ? "%s Get KeyFrame Yes It's a really keyframe\n" : "%s Get KeyFrame No It must be some error\n",
               kTag);
    const int kind = video ? 1 : local_mkv_audio_entry(&me.map, me.block.block.track) == me.map.info.aud_chnl_sel ? 0 : -1;
    me.header_pending = me.subtitle_waiting = me.frame_pending = 0;
    BMEDIA_LOG("%s Find IFrame %u time %u size %u\n", kTag, static_cast<unsigned>(number), blockTime(me),
               me.block.block.sizes[0]);
    me.reset_needed = 1;
    if (kind < 0) {
      // A block of a track not played: the pump goes on after it.
      standAt(me, frameAt + frames);
      return 0;
    }
    me.frame_index = 0;
    me.frame_count = me.block.block.frames;
    me.current_kind = kind;
    me.file_position = frameAt;
    localaudio::seekFile(me.file, me.file_position);
    return 0;
  }
  return -1;
}

}  // namespace

extern "C" {

int local_mkv_player_seek_keyframe(void *instance, int entry) {
  auto &me = *static_cast<Player *>(instance);
  const IndexEntry &e = me.index[entry];
  BMEDIA_LOG("%s Get KeyFrame Seekset %u  %x\n", kTag, e.time, static_cast<unsigned>(positionOf(e)));
  return findCueBlock(me, e, false, UINT64_MAX) == 0 ? 0 : -1;
}

int local_mkv_player_seek_cluster(void *instance, uint32_t time, int mode) {
  auto &me = *static_cast<Player *>(instance);
  const int entry = local_mkv_player_search_index(instance, time, mode);
  if (entry < 0) {
    BMEDIA_LOG("%s idx search failed \n", kTag);
    return -1;
  }
  me.cluster.Timecode = me.index[entry].time;
  standAt(me, positionOf(me.index[entry]));
  return 0;
}

int local_mkv_player_find_idr(void *instance) {
  auto &me = *static_cast<Player *>(instance);
  BMedia_atom_cursor_seek(&me.reader, BMediaU64{static_cast<uint32_t>(me.file_position >> 32),
                                                static_cast<uint32_t>(me.file_position)});
  uint8_t *data = reinterpret_cast<uint8_t *>(me.output) + LOCAL_MEDIA_BLOCK_DATA_OFFSET;
  const uint32_t room = me.output_size - LOCAL_MEDIA_BLOCK_DATA_OFFSET;
  for (int n = 0; n < kSearchElements; ++n) {
    const uint64_t at = BMedia_atom_cursor_pos64(&me.reader);
    BMediaMkvHeader h{};
    if (BMedia_mkv_parse_header(&me.reader, &h) != 0) return -1;
    if (h.id == kCues || h.id == kSeekHead) {
      BMEDIA_LOG("%s Perhaps reach to data end\n", kTag);
      return -1;
    }
    if (h.id == kBlockDuration || h.id == kReferenceBlock) {
      BMedia_atom_cursor_skip(&me.reader, h.size);
      continue;
    }
    if (h.id != kCluster && h.id != kSimpleBlock && h.id != kBlockGroup) {
      BMEDIA_LOG("%s Getblock Find Error\n", kTag);
      return -1;
    }
    const uint64_t size = blockOf(me, &me.reader, h);
    const uint64_t start = BMedia_atom_cursor_pos64(&me.reader);
    if (size == 0 || size == BMEDIA_MKV_UNKNOWN_SIZE || BMedia_mkv_block_parse(&me.block.block, &me.reader, size) != 0)
      return -1;
    const uint64_t frameAt = BMedia_atom_cursor_pos64(&me.reader);
    const uint64_t frames = size - (frameAt - start);
    const uint32_t first = me.block.block.sizes[0];
    if (me.map.video_track && me.block.block.track == me.map.video_track && first <= room) {
      localaudio::seekFile(me.file, frameAt);
      const int got = localaudio::readSome(me.file, data, static_cast<int>(first));
      const bool idr = me.map.start_code_video ? (me.block.block.flags & 0x80) != 0
                                               : got > 0 && BMediaPlayer_process_avc_data(data, static_cast<uint32_t>(got)) == 1;
      if (idr) {
        standAt(me, at);
        return 0;
      }
    }
    BMedia_atom_cursor_advance(&me.reader, frames);
  }
  return -1;
}

int local_mkv_player_seekto(void *instance, uint32_t ms) {
  if (!instance) return -1;
  auto &me = *static_cast<Player *>(instance);
  BMEDIA_LOG("%s seekto called input tpos=%d\n", kTag, static_cast<int>(ms));
  me.seek_pending = 1;
  int result = -1;
  if (ms >= me.map.info.duration) {
    result = -1;
  } else if (me.index_count == 0) {
    BMEDIA_LOG("%s no cuepoints,can not seek \n", kTag);
  } else if (me.index_state == IndexState::kScanned) {
    if (local_mkv_player_seek_cluster(instance, ms, LOCAL_MKV_SEARCH_BACKWARD) != 0) return 0;
    result = local_mkv_player_find_idr(instance);
  } else {
    int entry = local_mkv_player_search_index(instance, ms, LOCAL_MKV_SEARCH_FORWARD);
    if (entry < 0) {
      BMEDIA_LOG("%s seek forward mode failed do a prev try\n", kTag);
      entry = local_mkv_player_search_index(instance, ms, LOCAL_MKV_SEARCH_BACKWARD);
    }
    if (entry >= 0) result = local_mkv_player_seek_keyframe(instance, entry);
  }
  if (result != 0) {
    BMEDIA_LOG("%s seek failed\n", kTag);
    me.seek_pending = 0;
    return -1;
  }
  me.end_flag = 0;
  return 0;
}

}  // extern "C"

namespace {

// The trick call's start: false (logged) when there is no index to use.
bool hasIndex(const Player &me, const char *which) {
  if (me.index_count) return true;
  BMEDIA_LOG("%s no cuepoints,can not %s \n", kTag, which);
  BMEDIA_LOG("%s trick %s failed \n", kTag, which);
  return false;
}

// The key-frame block of a cue entry, or none (logged as the trick call's failure).
LocalMediaBlock *cueKeyFrame(void *instance, int entry, const char *which, const char *failed) {
  if (entry < 0 || local_mkv_player_seek_keyframe(instance, entry) != 0) {
    BMEDIA_LOG("%s %s\n", kTag, failed);
    BMEDIA_LOG("%s trick %s failed \n", kTag, which);
    return nullptr;
  }
  return local_mkv_player_block_getdata(instance);
}

}  // namespace

extern "C" {

LocalMediaBlock *local_mkv_player_iframe_getnext(void *instance, uint32_t ms) {
  if (!instance) return nullptr;
  auto &me = *static_cast<Player *>(instance);
  BMEDIA_LOG("%s get next input %d \n", kTag, static_cast<int>(ms));
  if (!hasIndex(me, "getnext")) return nullptr;
  if (me.index_state == IndexState::kScanned) {
    if (local_mkv_player_seek_cluster(instance, ms, LOCAL_MKV_SEARCH_FORWARD) != 0 ||
        local_mkv_player_find_idr(instance) != 0)
      return nullptr;
    return local_mkv_player_block_getdata(instance);
  }
  const int entry = local_mkv_player_search_index(instance, ms, LOCAL_MKV_SEARCH_FORWARD);
  return cueKeyFrame(instance, entry, "getnext", entry < 0 ? "idx search failed " : "next get frame data failed");
}

LocalMediaBlock *local_mkv_player_iframe_getprev(void *instance, uint32_t ms) {
  if (!instance) return nullptr;
  auto &me = *static_cast<Player *>(instance);
  BMEDIA_LOG("%s get prev input %d \n", kTag, static_cast<int>(ms));
  if (!hasIndex(me, "getprev")) return nullptr;
  if (me.index_state == IndexState::kScanned) {
    // Stepping back a second at a time until a key frame other than the last one returned.
    while (ms > 0) {
      if (local_mkv_player_seek_cluster(instance, ms, LOCAL_MKV_SEARCH_BACKWARD) != 0) {
        g_lastPrevTime = 0;
        return nullptr;
      }
      if (local_mkv_player_find_idr(instance) != 0) return nullptr;
      LocalMediaBlock *block = local_mkv_player_block_getdata(instance);
      if (!block) return nullptr;
      if (block->time != g_lastPrevTime) {
        g_lastPrevTime = block->time;
        return block;
      }
      if (ms <= 1500) return nullptr;
      ms -= 1000;
    }
    return nullptr;
  }
  const int entry = local_mkv_player_search_index(instance, ms, LOCAL_MKV_SEARCH_BACKWARD);
  return cueKeyFrame(instance, entry < 0 ? 0 : entry, "getprev", "prev get frame data failed");
}

int local_mkv_player_net_seekto(void *instance, uint32_t ms, int) {
  if (!instance) return -1;
  auto &me = *static_cast<Player *>(instance);
  BMEDIA_LOG("%s network mode seek input= %d\n", kTag, static_cast<int>(ms));
  me.seek_pending = 1;
  if (ms >= me.map.info.duration) return -1;
  int entry = local_mkv_player_search_index(instance, ms, LOCAL_MKV_SEARCH_FORWARD);
  if (entry < 0) {
    BMEDIA_LOG("%s forward seek failed ,try a prev seek\n", kTag);
    entry = local_mkv_player_search_index(instance, ms, LOCAL_MKV_SEARCH_BACKWARD);
  }
  me.net_seek_index = entry;
  if (entry < 0) return 0;
  const uint64_t at = positionOf(me.index[entry]);
  BMEDIA_LOG("%s get KeyFrame pos %x-%x\n", kTag, static_cast<unsigned>(at >> 32), static_cast<unsigned>(at));
  // Nothing is read until the key frame is found: the download starts at the cluster.
  standAt(me, at);
  return 0;
}

int local_mkv_player_seek_iframe_pos(void *instance) {
  if (!instance) return -1;
  auto &me = *static_cast<Player *>(instance);
  if (me.net_seek_index < 0 || static_cast<uint32_t>(me.net_seek_index) >= me.index_count) {
    // Without an index the seek did not move: play goes on where it is.
    return 0;
  }
  const IndexEntry &e = me.index[me.net_seek_index];
  const Download d = downloadOf(me);
  if (!d.complete && d.cached < kSeekNeed) {
    BMEDIA_LOG("%s Get KeyFrame find error\n", kTag);
    return -1;
  }
  const uint64_t at = positionOf(e);
  // The downloaded bytes are counted from the file position, where net_seekto left the file.
  localaudio::seekFile(me.file, me.file_position);
  const uint64_t limit = d.complete ? UINT64_MAX : me.file_position + d.cached;
  const int found = findCueBlock(me, e, true, limit);
  if (found != 0) {
    if (found < 0) BMEDIA_LOG("%s Get KeyFrame find error\n", kTag);
    // The next call searches again from the cluster, with more downloaded.
    standAt(me, at);
    return -1;
  }
  me.net_seek_index = -1;
  me.end_flag = 0;
  return 0;
}

int local_mkv_player_reset(void *instance) {
  if (!instance) return 0;
  auto &me = *static_cast<Player *>(instance);
  standAt(me, me.first_cluster);
  me.end_flag = 0;
  me.vorbis_sent = 0;
  return 0;
}

int local_mkv_player_setspeed(void *instance, int speed) {
  if (!instance) return -1;
  auto &me = *static_cast<Player *>(instance);
  if (me.map.info.video.codec == 3 && speed != me.speed && (speed > 1 || speed < 0))
    BMEDIA_LOG("%s Set Speed Called For Trick,Need A Decorder Init\n", kTag);
  me.speed = speed;
  BMEDIA_LOG("%s Set Speed To %d \n", kTag, speed);
  return -1;
}

}  // extern "C"
