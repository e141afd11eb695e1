// The audio CD track player: the record at the start of the work area with its block behind
// it, the track made the playing range by seekrange, whole-sector seeks by time, and blocks of
// up to one second of the track's PCM timed by their first byte.
#include "local_cd_player.h"

#include <algorithm>
#include <cstring>

#include "bmedia.h"
#include "bmedia_es.h"
#include "bmedia_log.h"
#include "local_audio_frames.h"
#include "local_player_file.h"

namespace {

constexpr const char *kTag = "[VOD][LOCAL][AVPLAYER][CDPLAYER]";
constexpr uint16_t kAudioPcm = 10;  // the PCM codec and audio stream type
constexpr uint32_t kWavHeaderRoom = 64;
// Stamps a block that has no place in the track's time, here the WAV header block.
constexpr uint32_t kNoTime = 0xFFFFFFFFu;

struct LocalCdPlayer {
  int32_t file;
  // 1 from a seekrange or an accepted seekto until the next block_getdata, which clears it and, on
  // platform 256, answers a WAV header first.
  int32_t start_pending;
  int32_t platform;
  // Absolute file position of the next byte to read, so the track's start is already counted in.
  BMediaU64 cur;
  LocalAvInfo info;
  LocalMediaBlock *block;
  // Counts from the block record to the end of the work area, so the record itself is included;
  // dataRoom takes it off.
  uint32_t block_room;
  // Installed by ioctl. seekto and block_getdata read start and length from here directly, while
  // cur, duration and file size follow when seekrange is called.
  CdTrackInfo track;
};

using localaudio::fromWords;
using localaudio::toWords;
LocalCdPlayer *playerOf(void *handle) { return static_cast<LocalCdPlayer *>(handle); }
void seekFile(const LocalCdPlayer &me, uint64_t position) { localaudio::seekFile(me.file, position); }

// The block's data area: behind the block record, as in the other players.
uint8_t *dataArea(LocalCdPlayer &me) { return reinterpret_cast<uint8_t *>(me.block) + LOCAL_MEDIA_BLOCK_DATA_OFFSET; }
// The unsigned subtraction cannot wrap because create refuses a work area without room for the
// block record and one second of sound.
uint32_t dataRoom(const LocalCdPlayer &me) { return me.block_room - LOCAL_MEDIA_BLOCK_DATA_OFFSET; }

}  // namespace

extern "C" {

int local_cd_player_probe(void *, void *, uint32_t) {
  BMEDIA_LOG("%s[Probe] return ok \n", kTag);
  return 0;
}

// The handle answered is the work area itself. Nothing is allocated, so the caller must keep that
// memory for as long as the player is used.
void *local_cd_player_create(void *file, void *work, uint32_t work_size, int) {
  // The record, the block record and one second of sound (or a WAV header) must fit.
  constexpr uint32_t kNeed = sizeof(LocalCdPlayer) + LOCAL_MEDIA_BLOCK_DATA_OFFSET + LOCAL_CD_BYTES_PER_SECOND;
  if (!work || work_size < kNeed) {
    BMEDIA_LOG("%s[Create] work area of %u bytes is too small\n", kTag, work_size);
    return nullptr;
  }
  // Zeroed start, length and cur make block_getdata report the end of the track until a track has
  // been installed and selected.
  std::memset(work, 0, work_size);
  auto *me = static_cast<LocalCdPlayer *>(work);
  me->block = reinterpret_cast<LocalMediaBlock *>(static_cast<uint8_t *>(work) + sizeof(LocalCdPlayer));
  me->block_room = work_size - static_cast<uint32_t>(sizeof(LocalCdPlayer));
  // The file argument is a small integer handle carried in a pointer, not an address to follow.
  me->file = static_cast<int32_t>(reinterpret_cast<intptr_t>(file));
  LocalAvInfo &info = me->info;
  info.audio_type = kAudioPcm;
  info.video_type = 0;
  info.push_mode = 4;
  info.audio_num = 1;
  info.aud_chnl_sel = 0;
  LocalAvAudio &a = info.audio[0];
  a.valid = 1;
  a.codec = kAudioPcm;
  BMedia_audio_codec_name(kAudioPcm, a.codec_name);
  // The format is fixed, not read from the file: 44,100 samples x 2 channels x 2 bytes are 176,400
  // bytes per second, or 2,352 bytes for each of a CD's 75 sectors per second.
  a.channels = 2;
  a.bits_per_sample = 16;
  a.sample_rate = 44100;
  info.video.present = 0;
  me->platform = BMedia_get_platform_type();
  BMEDIA_LOG("%s[Create] file_length = %u total time = %d\n", kTag, info.file_size.low, static_cast<int>(info.duration));
  return me;
}

// The record lives in the caller's work area, so there is nothing to free; the file handle is left
// open.
void local_cd_player_destroy(void *) {}
int local_cd_player_reset(void *) { return 0; }
LocalMediaBlock *local_cd_player_iframe_getnext(void *, uint32_t) { return nullptr; }
LocalMediaBlock *local_cd_player_iframe_getprev(void *, uint32_t) { return nullptr; }
int local_cd_player_seek_iframe_pos(void *) { return 0; }

int local_cd_player_setspeed(void *, int speed) {
  if (speed != 1) BMEDIA_LOG("%s[Setspeed] wav Audio do not support set speed \n", kTag);
  BMEDIA_LOG("%s[Setspeed] speed = %d \n", kTag, 1);
  return -1;
}

// A time beyond the duration leaves position and header flag as they were. The answer is 0 in that
// case too.
int local_cd_player_seekto(void *handle, uint32_t ms) {
  LocalCdPlayer *me = playerOf(handle);
  if (!me) return 0;
  if (ms > me->info.duration) {
    BMEDIA_LOG("%s[Seekto] Time Exceed totaltime \n", kTag);
    return 0;
  }
  const uint64_t start = fromWords(me->track.start);
  // The division comes before the sector size so that the result falls on a sector start: 1,010 ms
  // gives 75,750 / 1000 = 75 sectors. The 64-bit cast keeps ms * 75 from overflowing on large
  // times.
  const uint64_t pos = start + static_cast<uint64_t>(ms) * 75 / 1000 * LOCAL_CD_SECTOR;
  // A time that maps to the track's end or past it keeps the old position, yet the header is still
  // due again.
  if (pos < start + fromWords(me->track.length)) {
    seekFile(*me, pos);
    me->cur = toWords(pos);
  }
  me->start_pending = 1;
  return 0;
}

// Makes the track given earlier through ioctl current. The argument's first four bytes must hold
// the same track number, otherwise nothing changes and -1 is answered.
int local_cd_player_seekrange(void *handle, void *track) {
  LocalCdPlayer *me = playerOf(handle);
  if (!me || !track) return -1;
  int32_t number = 0;
  std::memcpy(&number, track, sizeof number);
  if (number != me->track.track) return -1;
  // The file itself is not moved here; block_getdata seeks to cur before it reads.
  me->cur = me->track.start;
  me->info.duration = me->track.duration;
  me->info.file_size = me->track.length;
  me->start_pending = 1;
  BMEDIA_LOG("%s[Seekrange] timelen = %d\n,filesize = 0x%08x%08x\n", kTag, static_cast<int>(me->info.duration),
             me->info.file_size.high, me->info.file_size.low);
  return 0;
}

LocalMediaBlock *local_cd_player_block_getdata(void *handle) {
  LocalCdPlayer *me = playerOf(handle);
  if (!me) return nullptr;
  LocalMediaBlock *b = me->block;
  b->data = dataArea(*me);
  // Each block starts empty: the core has taken the last one before it asks again.
  b->length = 0;
  const uint64_t start = fromWords(me->track.start);
  const uint64_t end = start + fromWords(me->track.length);
  // The flag is cleared on every platform, but the header is built on 256 alone. That block leaves
  // cur untouched, so the next call delivers the sound from the position that was set.
  if (me->start_pending == 1) {
    me->start_pending = 0;
    if (me->platform == 256) {
      b->length = static_cast<uint32_t>(BMedia_make_wav_header(b->data, &me->info));
      b->kind = 0;
      b->time = kNoTime;
      return b;
    }
  }
  uint64_t cur = fromWords(me->cur);
  seekFile(*me, cur);
  // The end of the track and a failed read both answer null; the log tells them apart.
  if (cur >= end) {
    BMEDIA_LOG("%s[Getdata] current track over\n", kTag);
    BMEDIA_LOG("%s[Getdata] return ERR\n", kTag);
    return nullptr;
  }
  // The smallest limit wins, so the last block stops at the track's end instead of running into
  // the next track: with 1,000 bytes left, 1,000 are asked for.
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>({end - cur, LOCAL_CD_BYTES_PER_SECOND, dataRoom(*me)}));
  const int got = local_player_file_read(me->file, b->data, static_cast<int>(n));
  // cur has not moved yet, so another call tries the same place again.
  if (got <= 0) {
    BMEDIA_LOG("%s[Getdata] read data failed\n", kTag);
    BMEDIA_LOG("%s[Getdata] return ERR\n", kTag);
    return nullptr;
  }
  b->length = static_cast<uint32_t>(got);
  b->kind = 0;
  // Uses cur from before the advance, counted in whole sectors: sector 75 gives 1,000 ms, sector 1
  // gives 13 ms.
  b->time = static_cast<uint32_t>((cur - start) / LOCAL_CD_SECTOR * 1000 / 75);
  // Advances by the bytes really read, so a short read leaves no gap.
  me->cur = toWords(cur + static_cast<uint32_t>(got));
  BMEDIA_LOG("%s[Getdata] block size %u block time %u\n", kTag, b->length, b->time);
  return b;
}

int local_cd_player_copy_info(void *handle, LocalAvInfo *destination) {
  LocalCdPlayer *me = playerOf(handle);
  if (!me || !destination) return -1;
  *destination = me->info;
  return 0;
}

int local_cd_player_ioctl(void *handle, int code, void *argument) {
  LocalCdPlayer *me = playerOf(handle);
  if (!me) return 0;
  // The get codes write through this pointer, but the set codes 35 and 51 take the number from the
  // pointer value itself.
  auto *word = static_cast<int32_t *>(argument);
  switch (code) {
    case 34:
      if (word) *word = me->info.aud_chnl_sel;
      break;
    case 35:
      me->info.aud_chnl_sel = static_cast<int32_t>(reinterpret_cast<intptr_t>(argument));
      break;
    case 50:
      if (word) *word = me->info.subt_chnl_sel;
      break;
    case 51:
      me->info.subt_chnl_sel = static_cast<int32_t>(reinterpret_cast<intptr_t>(argument));
      break;
    case TAVRIX_LPT_SET_CUR_TRACK:
      if (argument) {
        // The argument must point to a complete CdTrackInfo. The playing position stays where it
        // is until seekrange is called with this track's number.
        std::memcpy(&me->track, argument, sizeof me->track);
        // Ends the text before the log prints it as a C string.
        me->track.rest[sizeof me->track.rest - 1] = 0;
        BMEDIA_LOG("%s[Ioctl] index = %d,name = %s\n", kTag, me->track.track, reinterpret_cast<const char *>(me->track.rest));
      }
      break;
    default:
      BMEDIA_LOG("%s[Ioctl] Need To Do \n", kTag);
      break;
  }
  return 0;
}

// Counts from the start of the file, not of the track; 0 without a handle.
uint64_t local_cd_player_position(void *handle) {
  LocalCdPlayer *me = playerOf(handle);
  return me ? fromWords(me->cur) : 0;
}

const LocalFormatPlayer *local_cd_player_ops(void) {
  // Built once, on the first call, and shared by all instances; probe and position are not part of
  // the table.
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_cd_player_create;
    o.destroy = local_cd_player_destroy;
    o.setspeed = local_cd_player_setspeed;
    o.seekto = local_cd_player_seekto;
    o.seek_range = local_cd_player_seekrange;
    o.iframe_getnext = local_cd_player_iframe_getnext;
    o.iframe_getprev = local_cd_player_iframe_getprev;
    o.block_getdata = local_cd_player_block_getdata;
    o.copy_info = local_cd_player_copy_info;
    o.seek_iframe_pos = local_cd_player_seek_iframe_pos;
    o.reset = local_cd_player_reset;
    o.ioctl = local_cd_player_ioctl;
    return o;
  }();
  return &ops;
}

}  // extern "C"
