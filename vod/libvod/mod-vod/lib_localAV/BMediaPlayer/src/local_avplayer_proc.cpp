// The work thread of a playing instance: it moves blocks from the format player to the decoder
// device (normal play in stream order, one key frame at a time in fast forward and rewind),
// decides from the decoder's timestamps when playback has really ended and raises the end
// events with the repeat count.
#include "bmedia.h"
#include "bmedia_ts.h"
#include "bmedia_log.h"
#include "local_avplayer.h"
#include "local_avplayer_internal.h"
#include "mc_thread.h"
#include "sdk_ini.h"
#include "sdk_ini_ms.h"
#include "sdk_os.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

using bmedia::kMainTag;

// Passes of the work threads of network sources (three sleeps in four are skipped).
std::atomic<int> g_passes{0};


using localav::deviceIoctl;
using localav::hasVideo;
bool audioOnly(const LocalAvInstance &me) { return me.base.media_type >= LOCAL_MEDIA_AUDIO_ONLY_FIRST; }
bool validAudio(const LocalAvInstance &me) {
  const LocalAvInfo &i = me.base.avinfo;
  return i.aud_chnl_sel >= 0 && i.aud_chnl_sel < i.audio_num && i.aud_chnl_sel < LOCAL_AV_MAX_AUDIO &&
         i.audio[i.aud_chnl_sel].valid == 1;
}
void *deviceHandle(const LocalAvInstance &me) { return reinterpret_cast<void *>(me.base.avm_sample); }

int deviceRead(LocalAvInstance &me, int code) {
  uint32_t value = 0;
  deviceIoctl(me, code, reinterpret_cast<intptr_t>(&value));
  return static_cast<int>(value);
}

void emptyBlock(LocalMediaBlock *block) {
  if (!block) return;
  block->length = 0;
  block->consumed = 0;
}

// One push of a descriptor to the device: true when taken whole. `left`, when given, gets the
// bytes the device left of a refused descriptor (all of them, or the rest after the front it
// took).
bool pushBlock(LocalAvInstance &me, int mode, int kind, uint32_t time, const uint8_t *data, uint32_t length,
               int noCapture, uint32_t *left) {
  if (left) *left = length;
  if (!me.device.push) return false;
  struct {
    int32_t mode;
    uint32_t time;
    const uint8_t *data;
    uint32_t length;
  } info{mode, time, data, length};
  DecDevBlock block{&info, 0, data, length};
  const bool whole = me.device.push(deviceHandle(me), mode, kind, &block, noCapture) == 0;
  if (left) *left = whole ? 0 : std::min<uint32_t>(static_cast<uint32_t>(block.length), length);
  return whole;
}

bool pushOne(LocalAvInstance &me, int mode, int kind, uint32_t time, const uint8_t *data, uint32_t length, int noCapture) {
  return pushBlock(me, mode, kind, time, data, length, noCapture, nullptr);
}

// One push of a transport-stream descriptor: true when taken whole; *taken is the bytes the
// device took (all of them, or the front it took before refusing the rest).
bool pushRest(LocalAvInstance &me, int mode, int kind, uint32_t time, const uint8_t *data, uint32_t length,
              uint32_t &taken) {
  uint32_t left = length;
  const bool whole = pushBlock(me, mode, kind, time, data, length, 0, &left);
  taken = length - left;
  return whole;
}

// The refused-push watch: a device that takes nothing for LOCAL_AV_PUSH_STALL_MS while the
// player plays at speed 1 makes the player report the failure once instead of hanging.
void notePush(LocalAvInstance &me, bool taken) {
  if (taken) {
    me.push_refused_since = 0;
    return;
  }
  const int64_t now = sdk_time_getMs();
  if (me.push_refused_since == 0) me.push_refused_since = now;
  if (me.stall_reported || me.speed != 1 || me.flag_playing_wait || me.flag_seek_wait) return;
  if (now - me.push_refused_since < LOCAL_AV_PUSH_STALL_MS) return;
  BMEDIA_LOG("%s ins_id:%d,decoder takes no data,give up\n", kMainTag, me.base.ins_id);
  me.stall_reported = 1;
  local_avplayer_send_cbk_msg(&me, LOCAL_AV_EVENT_CONNECT_FAILED, 0, LOCAL_AV_ERROR_OPEN);
}

bool stalled(const LocalAvInstance &me) { return me.stall_reported != 0; }

// The time of what the decoder shows: the AV-manager device's stamp of the picture (of the
// sound for audio-only media and media without video) against the stream's first PTS. The
// time of the last pushed block runs ahead of it by all the decoder holds, so it answers only
// where no stamp is known: other devices, media whose first PTS is never asked, a stopped
// decoder (-1) or a stamp beyond the duration. A mixer has no stamps but tells what it still
// holds (seconds of sound pushed ahead by the paced push), which is taken off the pushed time.
uint32_t shownTime(LocalAvInstance &me) {
  const LocalAvPlayer &p = me.base;
  if (me.decoder_type == LOCAL_DEC_MIXER && me.decoder_open) {
    int32_t queued = -1;
    deviceIoctl(me, LP_HDD_IOCTL_GET_QUEUED_MS, reinterpret_cast<intptr_t>(&queued));
    if (queued < 0) return me.inject_time;
    return me.inject_time > static_cast<uint32_t>(queued) ? me.inject_time - static_cast<uint32_t>(queued) : 0;
  }
  if (me.decoder_type != LOCAL_DEC_AVM || !me.decoder_open) return me.inject_time;
  const int t = p.media_type;
  const bool transport = t == LOCAL_MEDIA_MPEG2TS || t == LOCAL_MEDIA_H264TS || t == LOCAL_MEDIA_H264M2TS ||
                         t == LOCAL_MEDIA_VC1TS;
  if (!transport && p.avinfo.push_mode != DEC_DEV_PUSH_ES) return me.inject_time;
  if (t == LOCAL_MEDIA_DIRECTTS || t == LOCAL_MEDIA_MP3TS) return me.inject_time;
  const bool bySound = audioOnly(me) || !hasVideo(me);
  uint32_t stamp = 0xFFFFFFFFu;
  deviceIoctl(me, bySound ? AVM_IOCTL_AUDIO_GET_PTS : AVM_IOCTL_VIDEO_GET_CURRENT_DTS, reinterpret_cast<intptr_t>(&stamp));
  if (stamp == 0xFFFFFFFFu) return me.inject_time;
  const uint32_t first = transport ? (bySound ? me.first_audio_pts : me.first_video_pts) : 0;
  const uint32_t ms = localav::stampMs(stamp, first);
  if (p.avinfo.duration && ms > p.avinfo.duration) return me.inject_time;
  return ms;
}

void trickPass(LocalAvInstance &me, int &sleep, int64_t elapsed, int64_t &mark, uint32_t &searchUsed) {
  const bool rewind = me.speed < 0;
  LocalMediaBlock *block = me.current_block;
  if (block && block->length > 0) {
    int wait = BMedia_trick_wait_time(block->time, me.play_time, me.speed);
    if (wait < 0) wait = 0;
    if (me.trick_first || wait == 0 || elapsed >= mark + wait) {
      if (local_avplayer_PushStream(&me, block) != 0) {
        sleep = 1;
      } else if (block->time != 0xFFFFFFFFu) {
        me.inject_time = me.play_time = me.seek_time = block->time;
      }
    }
    me.trick_first = 0;
    if (block->length > 0) return;
  }
  const uint32_t target = BMedia_trick_next_time(me.play_time, me.speed, searchUsed);
  const LocalAvInfo &info = me.base.avinfo;
  if (rewind && static_cast<int32_t>(target) <= 0) {
    me.reset_needed = 1;
    local_avplayer_notify_event(&me, LOCAL_AV_EVENT_BEGIN, 0);
    deviceIoctl(me, AVM_IOCTL_AUDIO_SET_MUTE, me.saved_mute);
    sleep = 5;
    return;
  }
  auto endForward = [&] {
    me.reset_needed = 1;
    me.inject_time = info.duration;
    if (audioOnly(me)) me.play_time = info.duration;
    local_avplayer_notify_event(&me, LOCAL_AV_EVENT_END, 0);
    deviceIoctl(me, AVM_IOCTL_AUDIO_SET_MUTE, me.saved_mute);
  };
  if (!rewind && info.duration && target > info.duration) {
    BMEDIA_LOG("%s ins_id:%d,Search failed ,time too big\n", kMainTag, me.base.ins_id);
    endForward();
    return;
  }
  auto search = rewind ? me.base.fmt.iframe_getprev : me.base.fmt.iframe_getnext;
  const int64_t started = sdk_time_getMs();
  me.current_block = search ? search(me.base.handle, target) : nullptr;
  searchUsed = static_cast<uint32_t>(sdk_time_getMs() - started);
  if (!me.current_block || me.current_block->length == 0) {
    BMEDIA_LOG("%s ins_id:%d,%s search failed\n", kMainTag, me.base.ins_id, rewind ? "rewind" : "forward");
    if (rewind) {
      me.reset_needed = 1;
      local_avplayer_notify_event(&me, LOCAL_AV_EVENT_BEGIN, 0);
      deviceIoctl(me, AVM_IOCTL_AUDIO_SET_MUTE, me.saved_mute);
      sleep = 5;
    } else {
      endForward();
    }
    return;
  }
  mark = elapsed;
  me.play_end_sent = 0;
  me.data_left = 1;
  me.wait_at_end = 0;
}

// How long the decoders' stamps stand still after the last block before the end of play is
// told, in `idle` units: the work thread adds two a pass and a pass waits about 10 ms, so the
// default 2500 ms is 500 units (on a loaded machine the passes, and so the wait, are longer).
int endIdleUnits() {
  constexpr long long kEndIdleMs = 2500;
  return static_cast<int>(std::min<long long>(sdk_ini_getMs("localav-end-idle-ms", kEndIdleMs), 1000000) / 5);
}

bool pushZeroPacket() {
  const char *value = sdk_ini_getString("push-zero-packet");
  return value && strcasecmp(value, "yes") == 0;
}

struct Locals {
  int64_t start = 0;
  int base_sleep = 4;
  int64_t mark = 0;
  uint32_t search_used = 0;
  bool seek_status = false;
  int64_t full_duration_at = 0;
  int64_t last_wait_check = 0;
};

// One buffering check of a wait, at most every 50 ms: true while the wait goes on.
bool waitGoesOn(LocalAvInstance &me, Locals &l, int &sleep) {
  const int64_t now = sdk_time_getMs();
  if (l.last_wait_check && now - l.last_wait_check < 50) {
    sleep = std::max(50 - static_cast<int>(now - l.last_wait_check), l.base_sleep);
    return true;
  }
  l.last_wait_check = now;
  uint32_t wait = 50;
  if (local_avplayer_check_continue_wait(&me, &wait) <= 0) return false;
  sleep = std::max(static_cast<int>(wait), l.base_sleep);
  return true;
}

void normalPass(LocalAvInstance &me, Locals &l, int &sleep) {
  LocalAvPlayer &p = me.base;
  const int64_t now = sdk_time_getMs();
  if (l.seek_status && now - me.play_start >= 800) {
    l.seek_status = false;
    BMEDIA_LOG("%s seek_status ==1 800MS\n", kMainTag);
    local_avplayer_send_cbk_msg(&me, LOCAL_AV_EVENT_PLAY_SUCCESS, 0, LOCAL_AV_PLAY_SEEK_SERVED);
  }
  LocalMediaBlock *block = me.current_block;
  if (me.trick_first && block) {
    me.seek_time = block->time;
    BMEDIA_LOG("%s ins_id:%d,Come To Play Time=%u\n", kMainTag, p.ins_id, block->time);
  }
  if (block && block->length > 0) {
    const int mode = p.avinfo.push_mode;
    const bool pushed = local_avplayer_PushStream(&me, block) == 0;
    if (!pushed) sleep = 1;
    if (mode == DEC_DEV_PUSH_ES && block->kind == DEC_DEV_KIND_VIDEO) {
      me.null_block_count = 0;
      if (pushed && block->time != 0xFFFFFFFFu) {
        me.inject_time = me.play_time = block->time;
        if (me.flag_seek) {
          me.flag_seek = 0;
          me.play_start = sdk_time_getMs();
          l.seek_status = true;
        }
      }
      me.wait_at_end = 0;
    } else if (mode == DEC_DEV_PUSH_ES) {
      if (pushed && audioOnly(me) && block->time != 0xFFFFFFFFu) me.inject_time = block->time;
    } else if (mode == DEC_DEV_PUSH_TS) {
      if (pushed && block->time != 0xFFFFFFFFu) me.inject_time = me.play_time = block->time;
      if (me.flag_seek) {
        me.flag_seek = 0;
        me.play_start = sdk_time_getMs();
        l.seek_status = true;
      }
    }
    if (block->length > 0) return;
  }
  // Ended, and the end told: nothing is left to push or to ask of the decoders until a seek
  // or a play starts again, so the pass idles quietly (it used to query and log every 5 ms).
  if (me.end_reached && me.play_end_sent && p.url_kind != LOCAL_URL_SOUNDEFFECT) {
    sleep = 100;
    return;
  }
  if (localav::networkSource(me)) {
    const int lack = local_avplayer_check_data_lack(&me, 1);
    if (lack == 1) {
      sleep = 50;
      localav::dataLackPause(me);
      return;
    }
    if (lack == 2) {
      BMEDIA_LOG("%s ins_id:%d,buffering not enough,do nothing\n", kMainTag, p.ins_id);
      sleep = 50;
      return;
    }
  }
  me.trick_first = 0;
  sleep = (!me.flag_seek && now - me.play_start < 10) ? 0 : 1;
  me.sleep_count = 0;
  if (!me.end_reached) {
    me.current_block = p.fmt.block_getdata ? p.fmt.block_getdata(p.handle) : nullptr;
    if (me.current_block) me.first_buffering = 0;
  } else {
    me.current_block = nullptr;
    sleep = 100;
  }
  block = me.current_block;
  if (!block || block->length == 0) {
    if (pushZeroPacket() && p.avinfo.push_mode == DEC_DEV_PUSH_ES && !me.zero_packet_sent && p.fmt.ioctl) {
      int want = 0;
      p.fmt.ioctl(p.handle, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &want);
      if (want && pushOne(me, DEC_DEV_PUSH_ES, DEC_DEV_KIND_VIDEO, 0xFFFFFFFFu, nullptr, 0, 0)) {
        me.zero_packet_sent = 1;
        BMEDIA_LOG("%s MTK send zero packet success\n", kMainTag);
      }
    }
    const int file = static_cast<int>(reinterpret_cast<intptr_t>(p.file));
    BMediaU64 pos{};
    local_player_file_ioctl(file, TAVRIX_FILE_GET_POS, &pos);
    if (me.base.url_kind == LOCAL_URL_SOUNDEFFECT) local_player_file_ioctl(file, TAVRIX_FILE_GET_LENGTH, &p.avinfo.file_size);
    if (pos.high == p.avinfo.file_size.high && pos.low == p.avinfo.file_size.low) {
      if (!me.end_reached) BMEDIA_LOG("%s ins_id:%d reach the file end\n", kMainTag, p.ins_id);
      me.end_reached = 1;
    }
    int rate = deviceRead(me, audioOnly(me) ? AVM_IOCTL_AUDIO_GET_BUFFER_RATE : AVM_IOCTL_VIDEO_GET_BUFFER_RATE);
    ++me.null_block_count;
    deviceIoctl(me, LP_HDD_IOCTL_INFORM_PUSH_END, 0);
    if (me.end_reached && p.avinfo.duration && local_avplayer_get_current_time(&me) >= p.avinfo.duration) {
      if (l.full_duration_at == 0) l.full_duration_at = sdk_time_getMs();
      if (sdk_time_getMs() - l.full_duration_at > 500 && rate <= 2) rate = 0;
    }
    if (rate <= 0) {
      if (local_avplayer_check_play_end(&me, me.wait_at_end) == 0) {
        me.wait_at_end = 0;
        sleep = 5;
      } else {
        sleep = 10;
      }
    } else {
      me.play_end_wait_start = 0;
      me.wait_at_end = 2;
      sleep = 5;
    }
    return;
  }
  if (block->kind == 2) {
    // Subtitles are drawn by the player's own renderer, never handed to the decoder.
    if (p.fmt.ioctl) p.fmt.ioctl(p.handle, LOCAL_IOCTL_GET_SUBTITLE_TRACK, &p.avinfo.subt_chnl_sel);
    emptyBlock(block);
    sleep = 0;
    me.play_end_sent = 0;
    return;
  }
  me.wait_at_end = 0;
  me.play_end_sent = 0;
  me.end_reached = 0;
  if (me.flag_seek) {
    if (block->time != 0xFFFFFFFFu) {
      me.seek_time = me.current_time = block->time;
      // Without a picture to wait for, the seek is served once the format player delivers
      // from the target again: it is confirmed 800 ms later like a seek of video.
      if (!hasVideo(me)) {
        me.flag_seek = 0;
        l.seek_status = true;
      }
    }
    me.play_start = sdk_time_getMs();
  }
}

}  // namespace

void localav::resetPassCounter() { g_passes = 0; }

uint32_t localav::stampMs(uint32_t stamp, uint32_t first) {
  return static_cast<uint32_t>(stamp - 2u * first) / 90u;
}

int localav::deviceIoctl(LocalAvInstance &me, int code, intptr_t argument) {
  if (!me.decoder_open || !me.device.ioctl) return -1;
  return me.device.ioctl(deviceHandle(me), code, argument);
}

extern "C" {

void local_avplayer_proc(void *arg) {
  auto *me = static_cast<LocalAvInstance *>(arg);
  if (!me) return;
  Locals l;
  l.start = sdk_time_getMs();
  l.base_sleep = BMedia_measure_sleep(0);
  BMEDIA_LOG("%s local_avplayer_proc thread begin me=%p,thread stop:%d,inject stop:%d\n", kMainTag, arg,
             me->thread_quit, me->stop_flag);
  while (!me->thread_quit && !me->stop_flag) {
    const int64_t elapsed = sdk_time_getMs() - l.start;
    int sleep = 2;
    localav::lock(*me);
    if (!me->base.handle) {
      BMEDIA_LOG("%s me->handle is null \n", kMainTag);
    } else if (localav::networkSource(*me) && me->speed == 1 && me->seeking) {
      sleep = 5;
    } else if (localav::networkSource(*me) && me->speed == 1 && (me->flag_seek_wait || me->flag_playing_wait) &&
               waitGoesOn(*me, l, sleep)) {
      // Buffering: nothing is pushed until the access holds enough.
    } else if (!stalled(*me)) {
      me->wait_at_end += 2;
      if (me->speed < 0 || me->speed > 1)
        trickPass(*me, sleep, elapsed, l.mark, l.search_used);
      else if (me->speed == 1)
        normalPass(*me, l, sleep);
    } else {
      sleep = 100;
    }
    if (me->base.url_kind >= LOCAL_URL_HTTP) {
      const int passes = ++g_passes;
      if (passes <= 3)
        sleep = 0;
      else
        g_passes = 0;
    }
    localav::unlock(*me);
    if (me->decoder_rate_high && sleep < 20) sleep = 20;
    if (sleep == 1) sleep = l.base_sleep;
    if (sleep > 0) {
      sdk_os_sleep(sleep);
      if (me->speed == 1) ++me->sleep_count;
    } else {
      sdk_os_sleep(1);
    }
  }
  me->stop_flag = -1;
  BMEDIA_LOG("%s ins_id:%d,local_avplayer_proc thread end\n", kMainTag, me->base.ins_id);
}

int local_avplayer_create_thread(LocalAvInstance *me) {
  if (!me) return -1;
  if (me->thread) return 0;
  char name[16];
  std::snprintf(name, sizeof name, "lLc%d", me->base.ins_id);
  me->stop_flag = 0;
  me->thread_quit = 0;
  me->play_start = sdk_time_getMs();
  me->thread = McThread_create(name, 18, 0x8000, local_avplayer_proc, me);
  if (!me->thread) return -1;
  me->thread_started = 1;
  return 0;
}

int local_avplayer_PushStream(LocalAvInstance *me, LocalMediaBlock *block) {
  if (!me || !me->base.handle || me->thread_quit || me->stop_flag) {
    BMEDIA_LOG("%s Work Thread Quiting ,Inject Cancel!\n", kMainTag);
    emptyBlock(block);
    if (me) {
      me->data_left = 0;
      me->push_step = 0;
    }
    return 0;
  }
  if (!block) return 0;
  const int64_t begin = sdk_time_getMs();
  const int kind = block->kind >= 0 && block->kind < 4 ? block->kind : 1;
  const uint32_t chunkSize = me->max_es_size[kind] ? me->max_es_size[kind] : 0x8000;
  if (me->push_step < 1 || me->push_step > 5) me->push_offset = 0;
  bool ok = true;
  const int mode = me->base.avinfo.push_mode;
  if (mode == DEC_DEV_PUSH_ES) {
    if (me->base.media_type == LOCAL_MEDIA_WAV && me->decoder_type == LOCAL_DEC_MIXER) {
      ok = pushOne(*me, mode, block->kind, block->time, block->data, block->length, 0);
    } else {
      if (me->push_step < 3) me->push_step = 3;
      while (ok && me->push_offset < block->length) {
        const uint32_t chunk = std::min(chunkSize, block->length - me->push_offset);
        const uint32_t time = me->push_offset == 0 ? block->time : 0xFFFFFFFFu;
        if (me->push_step == 5) me->push_step = 3;
        if (me->push_step == 3) {
          uint8_t header[256];
          const int size = BMedia_pes_make_header(header, chunk, time, block->kind);
          ok = size <= 0 || pushOne(*me, mode, block->kind, time, header, static_cast<uint32_t>(size), 1);
          if (ok) me->push_step = 4;
        }
        if (ok && me->push_step == 4) {
          ok = pushOne(*me, mode, block->kind, time, block->data + me->push_offset, chunk, 0);
          if (ok) {
            me->push_step = 5;
            me->push_offset += chunk;
          }
        }
      }
    }
  } else if (mode == DEC_DEV_PUSH_TS) {
    // The demultiplexer may take only the front of a block: the next pass pushes the rest
    // from where it stopped, so that no packet goes in twice.
    if (me->push_step != 1) me->push_offset = 0;
    const uint32_t left = block->length > me->push_offset ? block->length - me->push_offset : 0;
    uint32_t taken = left;
    ok = left == 0 || pushRest(*me, mode, block->kind, block->time, block->data + me->push_offset, left, taken);
    me->push_offset += taken;
    me->push_step = ok ? 0 : 1;
  } else {
    ok = false;
  }
  notePush(*me, ok);
  if (!ok) {
    local_avplayer_check_buffer_rate(me, block->kind);
    BMEDIA_LOG("%s ins_id:%d,Type=%s Inject Error Step= %d\n", kMainTag, me->base.ins_id,
               block->kind == 0 ? "AUDIO" : "VIDEO", me->push_step);
    return -1;
  }
  const int64_t used = sdk_time_getMs() - begin;
  if (used > 5)
    BMEDIA_LOG("%s ins_id:%d,warning Push Time Used %d,Type=%d, Size=%d\n", kMainTag, me->base.ins_id,
               static_cast<int>(used), block->kind, static_cast<int>(block->length));
  if (used > 30) local_avplayer_check_buffer_rate(me, block->kind);
  if (used < 10) me->decoder_rate_high = 0;
  me->data_left = 0;
  emptyBlock(block);
  me->push_step = 0;
  return 0;
}

void local_avplayer_check_buffer_rate(LocalAvInstance *me, int kind) {
  if (!me) return;
  const int rate = deviceRead(*me, kind == 0 ? AVM_IOCTL_AUDIO_GET_BUFFER_RATE : AVM_IOCTL_VIDEO_GET_BUFFER_RATE);
  if (rate > 50) {
    BMEDIA_LOG("%s ins_id:%d,%s decoder buffer rate =%d is really so high \n", kMainTag, me->base.ins_id,
               kind == 0 ? "Audio" : "Video", rate);
    me->decoder_rate_high = 1;
  } else {
    me->decoder_rate_high = 0;
  }
}

int local_avplayer_check_play_end(LocalAvInstance *me, int idle) {
  if (!me) return 1;
  const int64_t now = sdk_time_getMs();
  if (me->play_end_wait_start == 0) me->play_end_wait_start = now;
  if (now - me->play_start < 300) {
    BMEDIA_LOG("%s ins_id:%d,[local_avplayer_check_play_end]\t300ms after seek,Pts Not Stable Use inject time \n",
               kMainTag, me->base.ins_id);
    return 0;
  }
  const int needed = endIdleUnits();
  if (hasVideo(*me)) me->video_pts = static_cast<uint32_t>(deviceRead(*me, AVM_IOCTL_VIDEO_GET_CURRENT_DTS));
  if (validAudio(*me)) me->audio_pts = static_cast<uint32_t>(deviceRead(*me, AVM_IOCTL_AUDIO_GET_PTS));
  if (hasVideo(*me)) {
    if (me->video_pts != me->last_video_pts) {
      me->last_video_pts = me->video_pts;
      return 0;
    }
    if (idle < needed) return 1;
  }
  if (validAudio(*me)) {
    if (me->audio_pts != me->last_audio_pts) {
      me->last_audio_pts = me->audio_pts;
      return 0;
    }
    if (idle < needed) return 1;
  }
  me->reset_needed = 1;
  if (me->base.url_kind != LOCAL_URL_SOUNDEFFECT) local_avplayer_notify_event(me, LOCAL_AV_EVENT_END, 0);
  return 1;
}

void local_avplayer_notify_event(LocalAvInstance *me, int event, int p2) {
  if (!me || me->play_end_sent) return;
  BMEDIA_LOG("%s ins_id:%d,event=%d\n", kMainTag, me->base.ins_id, event);
  if (event == LOCAL_AV_EVENT_END) {
    BMEDIA_LOG("%s ins_id:%d,repeat num=%d\n", kMainTag, me->base.ins_id, me->repeat_num);
    if (me->repeat_num > 1 || me->repeat_num == -1) {
      if (me->repeat_num > 1) --me->repeat_num;
      BMEDIA_LOG("%s ins_id:%d,repeat num=%d, now replay.\n", kMainTag, me->base.ins_id, me->repeat_num);
      me->flag_playing_wait = me->base.url_kind >= LOCAL_URL_DVB ? 1 : 0;
      if (me->base.fmt.reset) me->base.fmt.reset(me->base.handle);
      me->end_reached = 0;
      me->play_start = sdk_time_getMs();
      me->inject_time = 0;
      return;
    }
  }
  BMEDIA_LOG("%s ins_id:%d,Send Notify Msg Event=%d!\n", kMainTag, me->base.ins_id, event);
  if (!me->user_callback && !me->sound_effect.event_cb)
    BMEDIA_LOG("%s ins_id:%d,cbk handle null!\n", kMainTag, me->base.ins_id);
  local_avplayer_send_cbk_msg(me, event, 0, p2);
  me->play_end_sent = 1;
  BMEDIA_LOG("%s ins_id:%d,Send Notify EXIT_OK!\n", kMainTag, me->base.ins_id);
}

uint32_t local_avplayer_get_current_time(LocalAvInstance *me) {
  if (!me) return 0;
  const int64_t now = sdk_time_getMs();
  if (me->time_stamp == 0) BMEDIA_LOG("%s ins_id:%d,get current time first Call in\n", kMainTag, me->base.ins_id);
  else if (now - me->time_stamp < 33) return me->current_time;
  me->time_stamp = now;
  me->current_time = shownTime(*me);
  return me->current_time;
}

}  // extern "C"
