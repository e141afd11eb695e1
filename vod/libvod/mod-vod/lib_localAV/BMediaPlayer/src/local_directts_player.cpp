// The DirectTS format player: create's wait for sync, programme information and the first
// I-picture of a live transport stream, and the plain reader that follows.
//
// Memory: create lays the instance record (with the stream parse's programme records), the
// read buffer (1,024 packets) and the block out in the work area it is lent. The read buffer
// is used during create only; later blocks are read straight into the block.
//
// A live stream can lose bytes after create (a dropped chunk of the download); each block is
// checked for the sync byte at every packet start it should hold, and on a miss the player
// synchronises again on three sync bytes 188 apart and drops the bytes before them, so the
// decoder never gets a misaligned stream.
#include "local_directts_player.h"

#include "bmedia.h"
#include "bmedia_log.h"
#include "bmedia_ts.h"
#include "local_player_file.h"
#include "sdk_os.h"
#include "sdk_print.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr const char *kTag = "[VOD][AVPLAYER][DIRECTTS]";
constexpr uint32_t kPacket = 188;
constexpr uint8_t kSync = 0x47;
constexpr uint32_t kReadSize = 192512;  // 1,024 packets
constexpr uint32_t kSyncNeed = 376;     // three sync bytes 188 apart
constexpr int kPasses = 100;
constexpr int kPassPauseMs = 10;
constexpr uint32_t kBlockRead = 56400;  // 300 packets
constexpr uint32_t kLiveDuration = 0x7FFFFFFF;
constexpr uint32_t kBlockDataOffset = LOCAL_MEDIA_BLOCK_DATA_OFFSET;
// Reads a block may take while it looks for sync again after a loss.
constexpr int kResyncReads = 8;

enum State : uint32_t { kStateSync = 1, kStateProgramme = 2, kStateIframe = 3, kStateReady = 4 };

struct DirectTsPlayer {
  int file;
  LocalAvInfo info;
  uint8_t *read_buffer;
  uint32_t read_size;
  LocalMediaBlock *block;
  uint32_t block_capacity;  // bytes the block's data area holds
  uint32_t first_block;     // 1 while the block still holds what create kept
  uint32_t next_sync;       // offset in the next block read where a packet starts
  uint32_t resyncing;       // 1 from a sync loss until a packet start is found again
  uint32_t carry;           // bytes of a packet begun at the end of the last block
  uint8_t carry_bytes[188]; // ... held for the start of the next block
  BMediaTsStreamInfo probe; // the stream parse's programme records
};

constexpr uint32_t kRecordSize = (sizeof(DirectTsPlayer) + 15u) & ~15u;
constexpr uint32_t kLeastWork = kRecordSize + kReadSize + kBlockDataOffset + kReadSize;

DirectTsPlayer *self(void *handle) { return static_cast<DirectTsPlayer *>(handle); }

int fileRead(const DirectTsPlayer &me, uint8_t *to, uint32_t n) {
  return local_player_file_read(me.file, to, static_cast<int>(n));
}

// The first p from `from` with sync bytes at p, p + 188 and p + 376, all inside the data.
int64_t findTripleSync(const uint8_t *data, uint32_t length, uint32_t from) {
  for (uint64_t p = from; p + kSyncNeed < length; ++p)
    if (data[p] == kSync && data[p + kPacket] == kSync && data[p + 2 * kPacket] == kSync)
      return static_cast<int64_t>(p);
  return -1;
}

// A packet start at or after `from` by the looser rule a block's end allows: the sync byte,
// and 188 and 376 further on where those still lie in the data.
int64_t findLooseSync(const uint8_t *data, uint32_t length, uint32_t from) {
  for (uint64_t p = from; p < length; ++p) {
    if (data[p] != kSync) continue;
    if (p + kPacket < length && data[p + kPacket] != kSync) continue;
    if (p + 2 * kPacket < length && data[p + 2 * kPacket] != kSync) continue;
    return static_cast<int64_t>(p);
  }
  return -1;
}

}  // namespace

// The first I-picture of the video PID in whole packets from the data's start: *packet the
// offset of the packet that starts its PES. The gathering area collects the payloads of that
// PES and keeps at most the last five scanned bytes between packets. 0 or -1.
static int directts_find_iframe(uint16_t video_pid, const uint8_t *data, uint32_t length, uint8_t *gather,
                                uint32_t *packet) {
  uint32_t fill = 0;
  int64_t pes_start = -1;
  for (uint32_t at = 0; at + kPacket <= length; at += kPacket) {
    const uint8_t *p = data + at;
    const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
    if (pid != video_pid) continue;
    if (p[1] & 0x40) {
      pes_start = at;
      fill = 0;
    }
    if (pes_start < 0) continue;
    const uint32_t control = (p[3] >> 4) & 3;
    uint32_t begin;
    if (control == 1)
      begin = 4;
    else if (control == 3)
      begin = 5u + p[4];
    else
      continue;
    if (begin >= kPacket) {
      BMEDIA_LOG("%s,size=%d,perhaps error!!!!!!!!!!!\n", kTag, static_cast<int>(kPacket) - static_cast<int>(begin));
      continue;
    }
    const uint32_t size = kPacket - begin;
    std::memcpy(gather + fill, p + begin, size);
    fill += size;
    if (fill < 9) continue;
    for (uint32_t i = 0; i + 6 <= fill; ++i) {
      if (gather[i] != 0 || gather[i + 1] != 0 || gather[i + 2] != 1 || gather[i + 3] != 0) continue;
      if (((gather[i + 5] >> 3) & 7) == 1) {
        *packet = static_cast<uint32_t>(pes_start);
        return 0;
      }
    }
    const uint32_t keep = std::min<uint32_t>(fill, 5);
    std::memmove(gather, gather + fill - keep, keep);
    fill = keep;
  }
  return -1;
}

// Checks a block just read for a packet start at every 188 bytes from where the stream's
// packets fall in it; on a miss drops the bytes up to the next packet start found. Answers
// the bytes kept.
static uint32_t directts_check_sync(DirectTsPlayer &me, uint8_t *data, uint32_t length) {
  uint32_t at = me.resyncing ? 0 : me.next_sync;
  uint32_t kept = length;
  while (at < kept) {
    if (!me.resyncing && data[at] == kSync) {
      at += kPacket;
      continue;
    }
    if (!me.resyncing) {
      BMEDIA_LOG("%s sync lost in block at %u, searching the next packet start\n", kTag, at);
      me.resyncing = 1;
    }
    int64_t found = findTripleSync(data, kept, at);
    if (found < 0) found = findLooseSync(data, kept, at);
    if (found < 0) {
      kept = at;  // no packet start in the rest: it is dropped, the next block goes on
      break;
    }
    const uint32_t p = static_cast<uint32_t>(found);
    std::memmove(data + at, data + p, kept - p);
    kept -= p - at;
    me.resyncing = 0;
    at += kPacket;
  }
  if (!me.resyncing) me.next_sync = at - kept;
  return kept;
}

// Keeps the whole packets of the `length` bytes at data in the block and carries the bytes
// of a packet begun after them to the next block: the demultiplexer takes whole packets only,
// and a block's tail it cannot take would hold up every block after it.
static uint32_t directts_keep_whole(DirectTsPlayer &me, const uint8_t *data, uint32_t length) {
  const uint32_t whole = length / kPacket * kPacket;
  me.carry = length - whole;
  std::memcpy(me.carry_bytes, data + whole, me.carry);
  me.next_sync = 0;
  return whole;
}

// The next block: what create kept, then the stream's next 56,400 bytes in whole packets.
static LocalMediaBlock *directts_getblock(DirectTsPlayer &me) {
  LocalMediaBlock *block = me.block;
  block->data = reinterpret_cast<uint8_t *>(block) + kBlockDataOffset;
  if (me.first_block) {
    me.first_block = 0;
    BMEDIA_LOG("%s,FirstBlock\n", kTag);
  } else {
    // The packet begun in the last block comes first; a read that ends inside a packet keeps
    // that packet's bytes for the next block.
    uint32_t fill = me.carry;
    std::memcpy(block->data, me.carry_bytes, fill);
    me.carry = 0;
    uint32_t whole = 0;
    for (int reads = 0; whole == 0 && reads < kResyncReads; ++reads) {
      const int n = fileRead(me, block->data + fill, kBlockRead - fill);
      if (n <= 0) {
        // The begun packet waits for the next call.
        me.carry = fill;
        std::memcpy(me.carry_bytes, block->data, fill);
        BMEDIA_LOG("%s,return ERR\n", kTag);
        return nullptr;
      }
      me.next_sync = 0;
      const uint32_t kept =
          directts_check_sync(me, block->data, fill + std::min<uint32_t>(static_cast<uint32_t>(n), kBlockRead - fill));
      whole = kept / kPacket * kPacket;
      fill = kept - whole;
    }
    me.carry = fill;
    std::memcpy(me.carry_bytes, block->data + whole, fill);
    me.next_sync = 0;
    block->length = whole;
  }
  block->time = 0xFFFFFFFFu;
  block->kind = 1;
  return block;
}

extern "C" {

int local_directts_player_probe(void *, void *, uint32_t) {
  BMEDIA_LOG("%s probe ok \n", kTag);
  return 0;
}

uint32_t local_directts_player_work_size(void) { return kLeastWork; }

void *local_directts_player_create(void *file, void *work, uint32_t work_size, int /*info_flag*/) {
  if (!work || work_size < kLeastWork) {
    BMEDIA_LOG("%s work area %u too small, %u needed\n", kTag, work_size, kLeastWork);
    return nullptr;
  }
  auto *base = static_cast<uint8_t *>(work);
  std::memset(base, 0, work_size);
  auto *me = new (base) DirectTsPlayer{};
  me->file = static_cast<int>(reinterpret_cast<intptr_t>(file));
  me->read_buffer = base + kRecordSize;
  me->read_size = kReadSize;
  me->block = reinterpret_cast<LocalMediaBlock *>(base + kRecordSize + kReadSize);
  me->block_capacity = work_size - kRecordSize - kReadSize - kBlockDataOffset;
  uint8_t *block_data = reinterpret_cast<uint8_t *>(me->block) + kBlockDataOffset;
  BMedia_ts_stream_reset();
  BMediaU64 zero{0, 0};
  local_player_file_ioctl(me->file, TAVRIX_FILE_SEEK_SET, &zero);

  uint8_t *buffer = me->read_buffer;
  uint32_t head = 0, tail = 0;
  uint32_t state = kStateSync;
  for (int pass = 0; pass < kPasses && state != kStateReady; ++pass) {
    if (head > 0) {
      if (tail > head) BMEDIA_LOG("%s there make a memmove\n", kTag);
      std::memmove(buffer, buffer + head, tail - head);
      tail -= head;
      head = 0;
    }
    const int n = tail < kReadSize ? fileRead(*me, buffer + tail, kReadSize - tail) : 0;
    const uint32_t got = n > 0 ? std::min<uint32_t>(static_cast<uint32_t>(n), kReadSize - tail) : 0;
    tail += got;
    if (pass < 2) {
      BMEDIA_LOG("%s,m_tail=%u,m_head=%u,readsize=%u  at time:%u\n", kTag, tail, head, got,
                 static_cast<uint32_t>(sdk_time_getMs()));
      static int level_cache = -1;
      if (sdk_debug_enabled("debug-libvod-level", 7, &level_cache)) sdk_hexdump("DIRECTTS", buffer, std::min<uint32_t>(tail, kPacket));
    }
    if (state == kStateSync && tail - head >= kSyncNeed) {
      const int64_t p = findTripleSync(buffer, tail, head);
      BMEDIA_LOG("%s after sync %d offset %d\n", kTag, p >= 0 ? 1 : 0, static_cast<int>(p));
      if (p >= 0) {
        BMEDIA_LOG("%s there make a memmove for sync ok offset=%d\n", kTag, static_cast<int>(p));
        std::memmove(buffer, buffer + p, tail - static_cast<uint32_t>(p));
        tail -= static_cast<uint32_t>(p);
        head = 0;
        state = kStateProgramme;
      } else {
        BMEDIA_LOG("%s discard all old data\n", kTag);
        head = tail;
      }
    }
    if (state == kStateProgramme) {
      const uint32_t held = (tail - head) / kPacket * kPacket;
      if (held > 0) {
        BMEDIA_LOG("%s begin to stream parse head=%d tail=%d parse %d\n", kTag, head, tail, held);
        const int parsed = BMedia_ts_stream_parse(&me->probe, buffer + head, held, kPacket);
        me->info = me->probe.programs[0];
        if (parsed != 0) {
          head += held;
          BMEDIA_LOG("%s parse info fail wait more data tail=%d\n", kTag, tail);
        } else {
          state = kStateIframe;
          switch (me->info.video_type) {
            case 2: BMEDIA_LOG("%s Probe OK,It's a mpeg2ts file\n", kTag); break;
            case 3: BMEDIA_LOG("%s Probe OK,It's a h264ts file\n", kTag); break;
            case 8: BMEDIA_LOG("%s Probe OK,It's a VC1 TS file\n", kTag); break;
            default: BMEDIA_LOG("%s Probe error,error info print must be longer\n", kTag); break;
          }
        }
      }
    }
    if (state == kStateIframe) {
      BMEDIA_LOG("%s begin to find iframe parse head=%d tail=%d\n", kTag, head, tail);
      uint32_t packet = 0;
      if (directts_find_iframe(me->info.video_pid, buffer + head, tail - head, block_data, &packet) == 0) {
        const uint32_t from = head + packet;
        const uint32_t size = std::min(tail - from, me->block_capacity);
        std::memcpy(block_data, buffer + from, size);
        me->block->length = directts_keep_whole(*me, block_data, size);
        me->block->data = block_data;
        me->first_block = 1;
        state = kStateReady;
        break;
      }
      BMEDIA_LOG("%s FINDIFREAME fail wait more data\n", kTag);
      head += (tail - head) / kPacket * kPacket;
    }
    sdk_os_sleep(kPassPauseMs);
  }
  if (state != kStateReady) {
    BMEDIA_LOG("%s error out at time:%u\n", kTag, static_cast<uint32_t>(sdk_time_getMs()));
    BMEDIA_LOG("%s Player Create failed,ProbeStep=%u\n", kTag, state);
    return nullptr;
  }
  LocalAvInfo &info = me->info;
  info.push_mode = 3;
  info.aud_chnl_sel = 0;
  info.subt_chnl_sel = -1;
  info.subt_num = 0;
  info.duration = kLiveDuration;
  info.file_size = BMediaU64{0, 0};
  info.avg_bitrate = 0;
  BMEDIA_LOG("%s Player Create successful\n", kTag);
  return me;
}

void local_directts_player_destroy(void *) {}

int local_directts_player_reset(void *) { return 0; }

int local_directts_player_setspeed(void *, int speed) {
  if (speed != 1) BMEDIA_LOG("[local_directts_player_setspeed] directts speed can only set to 1 not %d \n", speed);
  BMEDIA_LOG("[local_directts_player_setspeed] speed = %d \n", speed);
  return -1;
}

int local_directts_player_seekto(void *, uint32_t) {
  BMEDIA_LOG("Need To Do \n");
  return -1;
}

LocalMediaBlock *local_directts_player_iframe_getnext(void *, uint32_t) {
  BMEDIA_LOG("Need To Do \n");
  return nullptr;
}

LocalMediaBlock *local_directts_player_iframe_getprev(void *, uint32_t) {
  BMEDIA_LOG("Need To Do \n");
  return nullptr;
}

LocalMediaBlock *local_directts_player_block_getdata(void *handle) {
  DirectTsPlayer *me = self(handle);
  return me ? directts_getblock(*me) : nullptr;
}

int local_directts_player_net_seekto(void *, uint32_t, int) { return -1; }

int local_directts_player_seek_iframe_pos(void *) { return 0; }

int local_directts_player_getinfo(void *handle, LocalAvInfo *destination) {
  DirectTsPlayer *me = self(handle);
  if (!me || !destination) return -1;
  std::memcpy(destination, &me->info, sizeof me->info);
  return 0;
}

int local_directts_player_ioctl(void *handle, int code, void *argument) {
  DirectTsPlayer *me = self(handle);
  if (!me) return 0;
  auto *value = static_cast<int32_t *>(argument);
  LocalAvInfo &info = me->info;
  const bool takes_value = code == LOCAL_IOCTL_GET_AUDIO_TRACK || code == LOCAL_IOCTL_SET_AUDIO_TRACK ||
                           code == LOCAL_IOCTL_GET_SUBTITLE_TRACK || code == LOCAL_IOCTL_SET_SUBTITLE_TRACK ||
                           code == LOCAL_IOCTL_BUFFER_THRESHOLD;
  if (takes_value && !value) return 0;
  switch (code) {
    case LOCAL_IOCTL_GET_AUDIO_TRACK: *value = info.aud_chnl_sel; break;
    case LOCAL_IOCTL_SET_AUDIO_TRACK: info.aud_chnl_sel = *value; break;
    case LOCAL_IOCTL_GET_SUBTITLE_TRACK: *value = info.subt_chnl_sel; break;
    case LOCAL_IOCTL_SET_SUBTITLE_TRACK:
      BMEDIA_LOG("[local_directts_player_ioctl]:TAVRIX_LPS_SET_CUR_CHNL arg = %d,subt_num = %d\n", *value,
                 info.subt_num);
      if (static_cast<uint32_t>(*value) < static_cast<uint32_t>(info.subt_num)) info.subt_chnl_sel = *value;
      break;
    case LOCAL_IOCTL_PLAYER_REF:
    case LOCAL_IOCTL_USER_CALLBACK: break;
    case LOCAL_IOCTL_BUFFER_THRESHOLD: *value = static_cast<int32_t>(kBlockRead); break;
    default: BMEDIA_LOG("Need To Do \n"); break;
  }
  return 0;
}

const LocalFormatPlayer *local_directts_player_ops(void) {
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_directts_player_create;
    o.destroy = local_directts_player_destroy;
    o.setspeed = local_directts_player_setspeed;
    o.seekto = local_directts_player_seekto;
    o.iframe_getnext = local_directts_player_iframe_getnext;
    o.iframe_getprev = local_directts_player_iframe_getprev;
    o.block_getdata = local_directts_player_block_getdata;
    o.seekto_http = local_directts_player_net_seekto;
    o.seek_iframe_pos = local_directts_player_seek_iframe_pos;
    o.copy_info = local_directts_player_getinfo;
    o.reset = local_directts_player_reset;
    o.ioctl = local_directts_player_ioctl;
    return o;
  }();
  return &ops;
}

}  // extern "C"
