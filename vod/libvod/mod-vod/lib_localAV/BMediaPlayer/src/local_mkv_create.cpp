// The Matroska player's create and its small operations: the instance laid out in the lent
// memory, one walk over the top-level elements (SeekHead, Info, Tracks, the first cluster, the
// Cues named by the SeekHead), the seek index read from the cue points or, for H.264 files
// without cues, built from the cluster headers; getinfo, the extra data, ioctl and destroy.
// Runs on the local player's open path (create) and work thread (the rest).
#include "bmedia.h"
#include "bmedia_log.h"
#include "local_audio_frames.h"
#include "local_mkv_internal.h"
#include "local_player_file.h"

#include <cstring>
#include <new>

namespace {

using namespace localmkv;
using namespace localmkv::ids;

// A walk looks at this many elements at most (a cluster's children count one by one).
constexpr int kWalkElements = 1 << 20;

// The high half goes first: 0x123456789 becomes {1, 0x23456789}.
BMediaU64 toBMedia(uint64_t v) { return BMediaU64{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

// A local file's length from its end; any other source's as the slot reports it.
uint64_t fileLength(int file, int kind) {
  return localaudio::fileLength(file, kind == LOCAL_URL_FILE ? LOCAL_URL_FILE : LOCAL_URL_HTTP);
}

// The result is in bytes per second, worked out on whole seconds: 90,000,000 bytes over 60,500 ms
// give 90,000,000 / 60 = 1,500,000. Durations under 1000 ms would divide by zero, so they give 0.
uint32_t bitrateOf(uint64_t filesize, uint32_t total_ms) {
  if (total_ms < 1000) return 0;
  return static_cast<uint32_t>(filesize / (total_ms / 1000));
}

uint64_t pos(const Player &me) { return BMedia_atom_cursor_pos64(&me.reader); }

void seekReader(Player &me, uint64_t at) { BMedia_atom_cursor_seek(&me.reader, toBMedia(at)); }

// Passes over an element's payload: false when it has no end (unknown size).
bool skipPayload(Player &me, const BMediaMkvHeader &h) {
  // The reader then stays on the first byte of the payload, and the callers end their work there
  // because the next sibling cannot be located.
  if (h.size == BMEDIA_MKV_UNKNOWN_SIZE) return false;
  BMedia_atom_cursor_skip(&me.reader, h.size);
  return true;
}

void readSeekHead(Player &me, const BMediaMkvHeader &h) {
  // Taken before the parse moves the reader. For an unknown size the sum means nothing, so it is
  // used below only after the size has been tested.
  const uint64_t end = pos(me) + h.size;
  BMediaMkvSeekHead head{};
  // A parse that fails part way still counts when it delivered entries, so a damaged SeekHead can
  // name the Cues.
  if (BMedia_mkv_parse_seekhead(&me.reader, h.size, &head) == 0 || head.Seek.count) {
    const auto *seeks = static_cast<const BMediaMkvSeekElement *>(head.Seek.records);
    bool namedSeekHead = false;
    for (uint32_t i = 0; i < head.Seek.count; ++i) {
      const BMediaMkvSeekElement &s = seeks[i];
      if (!s.has_SeekID || !s.has_SeekPosition) continue;
      if (s.SeekID == kCues) {
        // SeekPosition counts from the first byte of the Segment's payload. With segment_start 59,
        // a position of 4096 becomes file offset 4155. If several entries name the Cues, the last
        // one stands.
        me.cues_position = me.segment_start + s.SeekPosition;
      } else if (s.SeekID == kSeekHead) {
        if (!namedSeekHead && s.SeekPosition >= me.file_length)
          BMEDIA_LOG("%s this file is not complete,some table missed, idx_pos>filesize\n", kTag);
        namedSeekHead = true;
      } else if (s.SeekID != kTracks && s.SeekID != kInfo && s.SeekID != kCluster) {
        BMEDIA_LOG("%s SEEK HEAD SEEK ID %x\n", kTag, s.SeekID);
      }
    }
  }
  // The entries read through seeks belong to head, so they are released after the loop has
  // finished with them.
  BMedia_mkv_element_free(&BMedia_mkv_table_seekhead, &head);
  // The walk expects the next read to be an element header, so the reader is put on the end of the
  // SeekHead wherever the parse stopped.
  if (h.size != BMEDIA_MKV_UNKNOWN_SIZE && pos(me) != end) seekReader(me, end);
}

// One CuePoint into the index: false when the index is full (create fails).
bool readCuePoint(Player &me, const BMediaMkvHeader &h) {
  BMediaMkvCuePoint cue{};
  const uint64_t end = pos(me) + h.size;
  const int result = BMedia_mkv_parse_cue_point(&me.reader, h.size, &cue);
  bool room = true;
  // A broken cue point condemns the index while it holds at most one entry: walk then ignores
  // further cue points, and create may scan the clusters instead. With two or more entries, what
  // was read is kept and the positions of the damaged point are still taken.
  if (result != 0 && me.index_count <= 1) {
    me.index_state = IndexState::kFailed;
  } else {
    me.index_state = IndexState::kCues;
    const auto *positions = static_cast<const BMediaMkvCueTrackPosition *>(cue.CueTrackPositions.records);
    for (uint32_t i = 0; room && i < cue.CueTrackPositions.count; ++i) {
      const BMediaMkvCueTrackPosition &p = positions[i];
      if (!p.has_CueTrack || !p.has_CueClusterPosition) continue;
      // Tested before each store: the entry with count 16383 fills the last slot, and the next one
      // is refused. The false result travels through walk as -1 and makes create return null.
      if (me.index_count >= localmkv::kIndexEntries) {
        BMEDIA_LOG("%s Ram Not Enough To Store CuePoints ,Quit\n", kTag);
        room = false;
        break;
      }
      // Each track position gets its own entry, so a cue point naming two tracks yields two
      // entries with the same time. The cluster position is relative to the Segment payload and is
      // made absolute here.
      me.index[me.index_count++] =
          IndexEntry{static_cast<uint32_t>(cue.CueTime), toBMedia(me.segment_start + p.CueClusterPosition),
                     p.has_CueBlockNumber ? static_cast<int32_t>(p.CueBlockNumber) : -1};
    }
    me.index_present = me.index_count > 0;
  }
  BMedia_mkv_element_free(&BMedia_mkv_table_cue_point, &cue);
  // After a failed parse the reader may stand inside the cue point, and its remaining bytes would
  // be read as headers. A reader whose available count has gone negative is left as it is.
  if (h.size != BMEDIA_MKV_UNKNOWN_SIZE && result != 0 && pos(me) != end && me.reader.available >= 0) seekReader(me, end);
  return room;
}

// The walk over the top-level elements: -1 when create must fail, 1 when a cluster was found
// (or, for the information only, the Tracks were read), 0 otherwise.
int walk(Player &me, bool infoOnly) {
  bool clusterFound = false, cuesSeen = false;
  int seekHeads = 0;
  for (int n = 0; n < kWalkElements; ++n) {
    // An element header takes at most 12 bytes, 4 for the id and 8 for the size, so 32 buffered
    // bytes cover the next one.
    if (me.reader.available < 32) {
      BMEDIA_LOG("%s Buffer Append For Analyze\n", kTag);
      BMedia_atom_cursor_refill(&me.reader);
      if (me.reader.available <= 0) break;
    }
    // Noted before the header is read, because first_cluster must point at the cluster's header
    // and not at its payload.
    const uint64_t at = pos(me);
    BMediaMkvHeader h{};
    if (BMedia_mkv_parse_header(&me.reader, &h) != 0 || h.id == kInvalidId) {
      BMEDIA_LOG("%s Find Error or Finished\n", kTag);
      break;
    }
    switch (h.id) {
      case kTracks: {
        BMediaMkvTracks tracks{};
        if (BMedia_mkv_parse_tracks(&me.reader, h.size, &tracks) == 0 || tracks.TrackEntry.count)
          local_mkv_player_map_tracks(&me.map, &tracks);
        BMedia_mkv_element_free(&BMedia_mkv_table_tracks, &tracks);
        // Information-only mode ends at the Tracks, so the duration is known in this mode only
        // when Info comes before them.
        if (infoOnly) return 1;
        break;
      }
      case kSeekHead:
        // The first SeekHead is the one read for positions. A later one is passed over before the
        // first cluster, and ends the walk successfully after it.
        if (seekHeads == 0) {
          readSeekHead(me, h);
        } else if (clusterFound) {
          BMEDIA_LOG("%s I don't care the second Seekhead\n", kTag);
          return 1;
        } else if (!skipPayload(me, h)) {
          return clusterFound ? 1 : 0;
        }
        ++seekHeads;
        break;
      case kInfo: {
        BMediaMkvSegmentInformation info{};
        // The bounds keep the conversion to 32 bits defined. A NaN fails the comparison with 0,
        // and the duration then stays at 0 unless another Info supplies one.
        if (BMedia_mkv_parse_segment_information(&me.reader, h.size, &info) == 0 && info.has_Duration &&
            info.Duration > 0 && info.Duration < 4294967295.0) {
          me.map.info.duration = static_cast<uint32_t>(info.Duration);
          BMEDIA_LOG("%s Total time %u \n", kTag, me.map.info.duration);
        }
        BMedia_mkv_element_free(&BMedia_mkv_table_segment_information, &info);
        break;
      }
      case kCues:
        // The walk goes on inside: the cue points are read as top-level elements.
        if (infoOnly) break;
        // The first Cues starts the index afresh. If it lies before the first cluster, the jump
        // made in the cluster case lands on the same Cues again, and ending there keeps its points
        // from being stored twice.
        if (!cuesSeen) {
          cuesSeen = true;
          me.index_count = 0;
          me.index_present = 0;
        } else if (clusterFound) {
          BMEDIA_LOG("%s It's the second time to get cues ,Break out\n", kTag);
          return 1;
        }
        break;
      case kCuePoint:
        if (infoOnly || me.index_state == IndexState::kFailed) break;  // its children are passed one by one
        if (!readCuePoint(me, h)) return -1;
        break;
      case kCluster:
        // Leaving the switch without skipping means that the next rounds read the children of this
        // cluster as if they were top-level elements.
        if (infoOnly || clusterFound) break;
        BMEDIA_LOG("%s First cluster pos %d\n", kTag, static_cast<int>(at));
        clusterFound = true;
        me.first_cluster = at;
        // A Cues position beyond the end marks a truncated file. It can still be played, so the
        // walk succeeds without cues.
        if (me.cues_position >= me.file_length) {
          BMEDIA_LOG("%s this file is not complete,can not get cues, idx_pos>filesize\n", kTag);
          return 1;
        }
        // Zero stands for Cues that no SeekHead has named: a named position includes
        // segment_start, which lies behind the EBML and Segment headers.
        if (seekHeads >= 2 || me.cues_position == 0) return 1;
        // The jump passes over the cluster data between here and the Cues, and the loop then
        // collects the cue points from there.
        seekReader(me, me.cues_position);
        BMEDIA_LOG("%s We do not parse cluster,goto CUEPOINT,idx_pos h= %u,l= %u\n", kTag,
                   static_cast<unsigned>(me.cues_position >> 32), static_cast<unsigned>(me.cues_position));
        break;
      case kSegment: break;  // a Segment met again is walked into as well
      default:
        // Without a size there is no next element to go to. The walk ends, and counts as a success
        // only if the first cluster was already found.
        if (!skipPayload(me, h)) return clusterFound ? 1 : 0;
        break;
    }
  }
  return clusterFound ? 1 : 0;
}

}  // namespace

extern "C" {

// Adds one entry per cluster, starting where the file slot stands. The caller must have moved the
// slot to a cluster header first, as create does, and must move it back afterwards because the
// scan reads ahead. A scan that stops early keeps the entries it has, and the return value is 0
// either way.
int local_mkv_player_build_index(void *instance) {
  auto &me = *static_cast<Player *>(instance);
  BMedia_atom_cursor_reset(&me.reader);
  uint32_t count = 0;
  for (;;) {
    const uint64_t at = pos(me);
    BMediaMkvHeader h{};
    if (BMedia_mkv_parse_header(&me.reader, &h) != 0) break;
    if (h.id == kCues || h.id == kSeekHead) {
      BMEDIA_LOG("%s Perhaps reach to data end\n", kTag);
      break;
    }
    // Any element other than a cluster ends the scan, as does a cluster of unknown size, whose
    // successor cannot be located.
    if (h.id != kCluster || h.size == BMEDIA_MKV_UNKNOWN_SIZE) break;
    const uint64_t data = pos(me);
    if (BMedia_mkv_parse_cluster(&me.reader, h.size, &me.cluster) != 0 && me.reader.available < 0) break;
    me.index[count++] = IndexEntry{static_cast<uint32_t>(me.cluster.Timecode), toBMedia(at), 0};
    // The scan stops at 16383 entries, one short of the room in the index.
    if (count == localmkv::kIndexEntries - 1) {
      BMEDIA_LOG("%s Ram Not Enough To Store CuePoints ,Quit\n", kTag);
      break;
    }
    // The cluster parse may stop before the payload ends, so the rest is stepped over: size
    // 500,000 with 12 bytes consumed advances 499,988. If more than the size was consumed, the
    // subtraction would wrap, hence the 0.
    const uint64_t consumed = pos(me) - data;
    BMedia_atom_cursor_advance(&me.reader, h.size > consumed ? h.size - consumed : 0);
  }
  me.index_count = count;
  me.index_present = count > 0;
  return 0;
}

// Binary search that relies on entries in ascending time. Entries up to low are not later than the
// wanted time, and entries from high on are not earlier. With times 0, 5000 and 10000, a search
// for 7000 ends at low 1 and high 2, so forward gives 2 and any other mode gives 1. An exact match
// sets both ends to the same entry and stops the loop.
int local_mkv_player_search_index(void *instance, uint32_t time, int mode) {
  auto &me = *static_cast<Player *>(instance);
  int64_t low = -1, high = me.index_count;
  while (high - low > 1) {
    const int64_t middle = (low + high) / 2;
    const uint32_t at = me.index[middle].time;
    if (at >= time) high = middle;
    if (at <= time) low = middle;
  }
  // The result is -1 when no entry lies on the wanted side: after the last one going forward,
  // before the first one otherwise, and in both modes for an empty index.
  const int64_t found = mode == LOCAL_MKV_SEARCH_FORWARD ? (high < me.index_count ? high : -1) : low;
  if (found >= 0) {
    BMEDIA_LOG("%s Search KeyFrame get index %d \n", kTag, static_cast<int>(found));
    me.end_flag = 0;
  }
  return static_cast<int>(found);
}

void *local_mkv_player_create(void *file, void *work, uint32_t work_size, int mode) {
  // Rounded up to a multiple of 16 so that the index starts on such an offset: a record of 1000
  // bytes would take 1008.
  const uint32_t record = (static_cast<uint32_t>(sizeof(Player)) + 15u) & ~15u;
  const uint32_t indexBytes = localmkv::kIndexEntries * sizeof(IndexEntry);
  // Summed in 64 bits so that the comparison with work_size cannot be fooled by a wrap. Whatever
  // lies beyond this sum becomes the output block.
  const uint64_t fixed = static_cast<uint64_t>(record) + indexBytes + LOCAL_MKV_VORBIS_SETUP;
  if (!work || work_size < fixed + localmkv::kMinOutput) {
    BMEDIA_LOG("%s work area of %u bytes too small\n", kTag, work_size);
    return nullptr;
  }
  std::memset(work, 0, work_size);
  // The instance sits at the very start of the lent memory, so the returned pointer equals work.
  // The memory stays the caller's, and destroy does not release it.
  auto *me = new (work) Player();
  auto *base = static_cast<uint8_t *>(work);
  me->index = reinterpret_cast<IndexEntry *>(base + record);
  me->map.vorbis_setup = base + record + indexBytes;
  me->output = reinterpret_cast<LocalMediaBlock *>(base + fixed);
  me->output_size = static_cast<uint32_t>(work_size - fixed);
  me->file = localaudio::slotOf(file);
  me->source_kind = local_player_file_get_type(me->file);
  me->reset_needed = 1;
  me->map.info.push_mode = 4;
  // Needed before the walk, which compares the Cues position with it.
  me->file_length = fileLength(me->file, me->source_kind);
  me->map.info.file_size = toBMedia(me->file_length);

  BMedia_mkv_set_file(me->file);
  seekReader(*me, 0);
  BMediaMkvHeader h{};
  // The file must open with an EBML header of known size, directly followed by the Segment. The
  // conditions run in order, each reading on from where the previous one left the reader.
  if (BMedia_mkv_parse_header(&me->reader, &h) != 0 || h.id != kEbml || !skipPayload(*me, h) ||
      BMedia_mkv_parse_header(&me->reader, &h) != 0 || h.id != kSegment) {
    BMEDIA_LOG("%s no EBML header and Segment\n", kTag);
    return nullptr;
  }
  // The base for the positions in the SeekHead and the cue points, so it must be set before the
  // walk.
  me->segment_start = pos(*me);
  const bool infoOnly = mode == LOCAL_INFO_FLAG_FILE_INFO;
  const int walked = walk(*me, infoOnly);
  BMedia_mkv_element_free(&BMedia_mkv_table_cluster, &me->cluster);
  if (walked <= 0) {
    if (walked == 0) BMEDIA_LOG("%s no cluster found\n", kTag);
    return nullptr;
  }
  if (!infoOnly) BMEDIA_LOG("%s Find Cluster Block,Play Continue\n", kTag);
  LocalMediaInfo &info = me->map.info;
  info.audio_type = static_cast<uint16_t>(info.audio[0].codec);
  if (info.audio[0].valid) BMedia_audio_codec_name(info.audio[0].codec, info.audio[0].codec_name);
  BMedia_video_codec_name(info.video.codec, info.video.codec_name);
  info.aud_chnl_sel = 0;
  info.subt_chnl_sel = -1;
  info.min_trick_speed = 2;
  info.avg_bitrate = bitrateOf(me->file_length, info.duration);
  me->read_ahead = localmkv::kReadAhead;
  // The information is complete at this point. Positioning the file and building an index serve
  // playback alone.
  if (infoOnly) return me;
  BMediaU64 firstCluster = toBMedia(me->first_cluster);
  // The walk may have left the file slot far away, for instance at the Cues.
  local_player_file_ioctl(me->file, TAVRIX_FILE_SEEK_SET, &firstCluster);
  // Codec 3 is the number the codec table gives to AVC. Other codecs without cues go on without an
  // index.
  if (me->index_state != IndexState::kCues && info.video.codec == 3 && me->map.video_track) {
    BMEDIA_LOG("%s start here %d \n", kTag, static_cast<int>(me->first_cluster));
    local_mkv_player_build_index(me);
    BMedia_mkv_element_free(&BMedia_mkv_table_cluster, &me->cluster);
    // The release above is followed by a blank cluster, so playback does not start with fields of
    // the last cluster scanned.
    me->cluster = BMediaMkvCluster{};
    me->index_state = IndexState::kScanned;
    local_player_file_ioctl(me->file, TAVRIX_FILE_SEEK_SET, &firstCluster);
  }
  me->reset_needed = 1;
  me->file_position = me->first_cluster;
  BMEDIA_LOG("%s Player Create Successful file_length = %d TotalTime=%d \n", kTag, static_cast<int>(me->file_length),
             static_cast<int>(info.duration));
  return me;
}

// Gives back what the element parsers allocated. The work memory and the file slot are left to the
// caller.
void local_mkv_player_destroy(void *instance) {
  if (!instance) return;
  auto &me = *static_cast<Player *>(instance);
  BMedia_mkv_element_free(&BMedia_mkv_table_cluster, &me.cluster);
  BMedia_mkv_Block_free(&me.block.block);
}

int local_mkv_player_getinfo(void *instance, LocalMediaInfo *out) {
  if (!instance || !out) return -1;
  *out = static_cast<Player *>(instance)->map.info;
  return 0;
}

// The block is built inside the instance: the pointer holds as long as the work memory, and the
// next call overwrites its contents. Null means there is no AVC header or it does not fit behind
// the block record.
LocalMediaBlock *local_mkv_player_get_extra_data(void *instance) {
  if (!instance) return nullptr;
  auto &me = *static_cast<Player *>(instance);
  const BMediaCodecData &avc = me.map.avc_header;
  auto *block = reinterpret_cast<LocalMediaBlock *>(me.extra);
  const uint32_t room = localmkv::kExtraBlockSize - sizeof(LocalMediaBlock);
  if (avc.length == 0) return nullptr;
  if (avc.length > room) {
    BMEDIA_LOG("%s AVC header of %u bytes longer than the extra data block\n", kTag, static_cast<unsigned>(avc.length));
    return nullptr;
  }
  *block = LocalMediaBlock{};
  block->data = me.extra + sizeof(LocalMediaBlock);
  std::memcpy(block->data, avc.bytes, avc.length);
  block->length = avc.length;
  block->kind = 1;
  block->time = me.last_video_time;
  return block;
}

// The return value is 0 in every case, unknown operations included, so it tells the caller nothing
// about success. A null argument turns the known operations into no-ops.
int local_mkv_player_ioctl(void *instance, int op, void *argument) {
  if (!instance) return 0;
  auto &me = *static_cast<Player *>(instance);
  auto *value = static_cast<int32_t *>(argument);
  LocalMediaInfo &info = me.map.info;
  switch (op) {
    case 34: if (value) *value = info.aud_chnl_sel; break;
    case 35: if (value) info.aud_chnl_sel = *value; break;
    case 50: if (value) *value = info.subt_chnl_sel; break;
    case 51: if (value) info.subt_chnl_sel = *value; break;
    case 80:
      if (value) {
        // A duration supplied from outside replaces the one from the file, and the average bitrate
        // must follow it.
        info.duration = static_cast<uint32_t>(*value);
        info.avg_bitrate = bitrateOf(me.file_length, info.duration);
      }
      break;
    case 0x100004: if (value) *value = static_cast<int32_t>(me.read_ahead); break;
    case 0x10000b:
      // A length of 0 counts as unknown. Without that test, position 0 of such a source would
      // already report the end.
      if (value) *value = me.end_flag || (me.file_length && me.file_position >= me.file_length) ? 1 : 0;
      break;
    default: BMEDIA_LOG("%s ioctl Need To Do\n", kTag); break;
  }
  return 0;
}

// The operations the local player installs for Matroska files (media types 520 and 1030).
const LocalFormatPlayer *local_mkv_player_ops(void) {
  // The table is a static constant, so the pointer stays valid and is not to be freed. Null
  // members are operations this player does not supply.
  static constexpr LocalFormatPlayer kOps{
      .create = local_mkv_player_create,
      .destroy = local_mkv_player_destroy,
      .pause = nullptr,
      .setspeed = local_mkv_player_setspeed,
      .seekto = local_mkv_player_seekto,
      .seek_fpos = nullptr,
      .seek_range = nullptr,
      .iframe_getnext = local_mkv_player_iframe_getnext,
      .iframe_getprev = local_mkv_player_iframe_getprev,
      .block_getdata = local_mkv_player_block_getdata,
      .get_extra_data = local_mkv_player_get_extra_data,
      .seekto_http = local_mkv_player_net_seekto,
      .seek_iframe_pos = local_mkv_player_seek_iframe_pos,
      .copy_info = local_mkv_player_getinfo,
      .reset = local_mkv_player_reset,
      .ioctl = local_mkv_player_ioctl,
  };
  return &kOps;
}

}  // extern "C"
