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

}  // namespace

extern "C" {

int local_mkv_player_seek_keyframe(void *instance, int entry) {
  auto &me = *static_cast<Player *>(instance);
  const IndexEntry &e = me.index[entry];
  BMEDIA_LOG("%s Get KeyFrame Seekset %u  %x\n", kTag, e.time, static_cast<unsigned>(positionOf(e)));
  BMediaAtomCursor r{};
  BMedia_atom_cursor_seek(&r, e.position);
  me.reset_needed = 1;
  int number = 0;
  for (int n = 0; n < kSearchElements; ++n) {
    BMediaMkvHeader h{};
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
    const uint64_t frames = size - (BMedia_atom_cursor_pos64(&r) - start);
    const bool video = me.map.video_track && me.block.block.track == me.map.video_track;
    const bool match = e.block > 0 ? e.block == number : e.time == blockTime(me);
    if (!video || !match) {
      BMedia_atom_cursor_advance(&r, frames);
      continue;
    }
    const bool key = me.cluster_first_group ? !me.block.has_ReferenceBlock : (me.block.block.flags & 0x80) != 0;
    BMEDIA_LOG(key ? "%s Get KeyFrame Yes It's a really keyframe\n" : "%s Get KeyFrame No It must be some error\n",
               kTag);
    me.frame_index = 0;
    me.frame_count = me.block.block.frames;
    me.current_kind = 1;
    me.header_pending = me.subtitle_waiting = 0;
    BMEDIA_LOG("%s Find IFrame %u time %u size %u\n", kTag, static_cast<unsigned>(number), blockTime(me),
               me.block.block.sizes[0]);
    me.file_position = BMedia_atom_cursor_pos64(&r);
    localaudio::seekFile(me.file, me.file_position);
    me.reset_needed = 1;
    return 0;
  }
  return -1;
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

int local_mkv_player_reset(void *instance) {
  if (!instance) return 0;
  auto &me = *static_cast<Player *>(instance);
  standAt(me, me.first_cluster);
  me.end_flag = 0;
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
