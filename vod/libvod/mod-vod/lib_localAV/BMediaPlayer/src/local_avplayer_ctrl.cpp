// Playback control of a local player: play, stop, pause, resume, slow, fast forward, rewind
// and seek. They run on the caller's thread (the VOD loop, through the local-AV sub-player)
// and make their changes under the instance's semaphore; the work thread does the pushing.
#include "bmedia.h"
#include "bmedia_log.h"
#include "local_avplayer.h"
#include "local_avplayer_internal.h"
#include "mc_thread.h"
#include "sdk_ini.h"
#include "sdk_os.h"
#include "vod_porting.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

using bmedia::kMainTag;
using localav::deviceIoctl;
using localav::hasAudio;
using localav::hasVideo;
using localav::networkSource;

constexpr const char *kSource = "local_player_main";

// Logs the line of the refused call and returns -1, so a refusal can be the operand of a return
// statement. The line number has to come in as an argument; read in here it would be the same for
// every caller.
int refused(long line) {
  BMEDIA_LOG("%s(%ld) : failed return!\n", kSource, line);
  return -1;
}
// A macro, so that __LINE__ expands at the place of the refusal.
#define LOCALAV_REFUSE() refused(__LINE__)

// The text goes through a "%s" format, so a percent sign in it would be printed and not read as a
// conversion.
void channelLine(const char *line) { vod_log_to_channel(0, "%s", line); }

// Narrowed to unsigned for the log lines. The stored times (play_start, cache_empty_start) take
// the value of sdk_time_getMs directly.
unsigned now() { return static_cast<unsigned>(sdk_time_getMs()); }

int id(const LocalAvInstance &me) { return me.base.ins_id; }

// Relies on the numbering of the media types: every value from LOCAL_MEDIA_AUDIO_ONLY_FIRST
// upwards counts as audio without video, so a video type must be numbered below it.
bool audioOnly(const LocalAvInstance &me) { return me.base.media_type >= LOCAL_MEDIA_AUDIO_ONLY_FIRST; }

// The controls refused on a player that is not playable: null, failed, or not yet started.
bool unusable(const LocalAvInstance *me) { return !me || me->error || me->closing || !me->thread_started; }

// Tells the format player the new speed. Does nothing when there is no handle or the format has no
// setspeed, so callers set me.speed themselves and need not check first.
void setSpeed(LocalAvInstance &me, int speed) {
  if (me.base.handle && me.base.fmt.setspeed) me.base.fmt.setspeed(me.base.handle, speed);
}

// Restarts both decoders clean (the data they hold belongs to the old position).
void restartDecoders(LocalAvInstance &me) {
  // Each stream is cleared before it is resumed; resumed first, a decoder could still put out data
  // from the old position.
  if (hasVideo(me)) {
    deviceIoctl(me, AVM_IOCTL_VIDEO_DEC_CLEAR, 0);
    deviceIoctl(me, AVM_IOCTL_VIDEO_DEC_RESUME, 0);
  }
  if (hasAudio(me)) {
    deviceIoctl(me, AVM_IOCTL_AUDIO_DEC_CLEAR, 0);
    deviceIoctl(me, AVM_IOCTL_AUDIO_DEC_RESUME, 0);
  }
}

// The media whose time the player counts itself on the platforms that need it.
bool selfTimed(const LocalAvInstance &me) {
  const int soc = me.soc_type;
  if (soc != 256 && soc != 1792 && soc != 512 && soc != 2048) return false;
  const int t = me.base.media_type;
  // With soc 256, WMA counts as self-timed at once; with soc 512 the same file goes on to the
  // codec test below and qualifies only if its selected track is PCM.
  if (t == LOCAL_MEDIA_AUDIO_ONLY_FIRST || t >= LOCAL_MEDIA_WAV) return true;
  if (t == LOCAL_MEDIA_WMA && soc == 256) return true;
  // The selected channel is checked against both bounds before it indexes the audio table, so a
  // negative selection, or one past the table, gives false.
  const LocalAvInfo &i = me.base.avinfo;
  return audioOnly(me) && i.aud_chnl_sel >= 0 && i.aud_chnl_sel < LOCAL_AV_MAX_AUDIO &&
         i.audio[i.aud_chnl_sel].codec == LOCAL_AUDIO_STREAM_PCM;
}

// Speed 0 is paused or stopped and 1 is normal play; anything else is trick play, negative when
// rewinding. So 2 and -8 are trick speeds.
bool trick(int speed) { return speed != 0 && speed != 1; }

// A seek text that names no time at all ("", "abc") is bad input, though the reader takes it
// as 0.
bool namesATime(const char *text) {
  // One digit anywhere is enough: "00:10" and "5" pass, "" and "abc" do not. The cast to unsigned
  // char is needed because isdigit is undefined for negative char values.
  for (const char *c = text; *c; ++c)
    if (std::isdigit(static_cast<unsigned char>(*c))) return true;
  return false;
}

// The trick start position and rate shared by fast forward and rewind; false when refused.
bool startTrick(LocalAvInstance &me, int rate, bool rewind) {
  // The sign of rate is ignored, as the direction comes from the rewind argument, and the size is
  // raised to the media's minimum, or to 2 if it has none. With a minimum of 2, forward at 1 runs
  // at 2, and rewind at either 8 or -8 runs at -8.
  const LocalAvInfo &info = me.base.avinfo;
  const int min = info.min_trick_speed > 0 ? info.min_trick_speed : 2;
  int magnitude = std::abs(rate);
  if (magnitude < min) magnitude = min;
  const int real = rewind ? -magnitude : magnitude;
  // Switching direction drops the trick block held for the other direction.
  if (me.data_left && ((!rewind && me.speed < 0) || (rewind && me.speed > 1))) {
    me.data_left = 0;
    me.current_block = nullptr;
  }
  if (trick(me.speed))
    BMEDIA_LOG(rewind ? "%s Forward From Trick,Old Speed=%d \n" : "%s ins_id:%d,Forward From Trick,Old Speed=%d \n",
               kMainTag, rewind ? me.speed : id(me), me.speed);
  BMEDIA_LOG(rewind ? "%s ins_id:%d,Rewind real rate=%d\n" : "%s ins_id:%d,Forward real rate=%d\n", kMainTag, id(me),
             real);
  if (me.speed == 0) BMEDIA_LOG("%s ins_id:%d,Set Trick Mode From Speed 0\n", kMainTag, id(me));
  uint32_t start = 0;
  // Coming from normal play or pause, the start is the time being shown, checked against the
  // duration. With a duration of 60000, a reported 60500 is impossible: an inject_time of 58000 is
  // used instead, while an inject_time of 60000 leaves nowhere to start and the call is refused.
  // Speed and status are still untouched at that point.
  if (!trick(me.speed)) {
    start = local_avplayer_get_current_time(&me);
    if (info.duration && start >= info.duration) {
      if (me.inject_time < info.duration) {
        BMEDIA_LOG("%s get play time from porting =%u impossible,use inject time %u\n", kMainTag, start,
                   me.inject_time);
        start = me.inject_time;
      } else {
        BMEDIA_LOG("%s get play time from porting =%u impossible,but inject time %u is equal to totaltime ,error exit\n",
                   kMainTag, start, me.inject_time);
        return false;
      }
    }
  } else {
    // Already in trick play, the start is the time of the last injected block, so a change of rate
    // or direction goes on from there.
    start = me.inject_time;
  }
  if (!rewind && start == 0xFFFFFFFFu) start = 0;
  // Read before play_time and speed change, and used just for the log line below.
  const uint32_t before = local_avplayer_get_current_time(&me);
  me.play_time = start;
  me.speed = real;
  if (rewind) BMEDIA_LOG("%s ins_id:%d,Rewind speed %d\n", kMainTag, id(me), real);
  me.trick_first = 1;
  me.paused = 0;
  setSpeed(me, real);
  // The block in hand was read for the old position and speed, so it is dropped and pushing starts
  // again from its first step.
  me.current_block = nullptr;
  me.push_step = 0;
  BMEDIA_LOG(rewind ? "%s ins_id:%d,Before Rewind I get play time from porting = %u(ms) start from %u(ms)\n"
                    : "%s ins_id:%d,Before forward ,I get play time from porting = %u(ms) start from %u(ms)\n",
             kMainTag, id(me), before, start);
  if (hasVideo(me)) {
    deviceIoctl(me, AVM_IOCTL_VIDEO_DEC_CLEAR, 0);
    // The rate handed to the video decoder keeps its sign: -8 for rewind, 8 for forward.
    deviceIoctl(me, AVM_IOCTL_VIDEO_SET_RATE, real);
  }
  if (hasAudio(me)) {
    deviceIoctl(me, AVM_IOCTL_AUDIO_DEC_CLEAR, 0);
    // The mute stays on for the whole trick play. Resume, stop and a seek out of a trick status
    // put saved_mute back.
    deviceIoctl(me, AVM_IOCTL_AUDIO_SET_MUTE, 1);  // no sound during trick play
  }
  me.status = rewind ? LOCAL_AV_STATUS_REWIND : LOCAL_AV_STATUS_FORWARD;
  me.end_reached = 0;
  me.wait_at_end = 0;
  return true;
}

// Shared body of forward and rewind. The two refusals at the top come before the semaphore is
// taken; from there on both exits must unlock, and they do so before reporting to the channel.
int trickPlay(LocalAvInstance *me, int rate, bool rewind) {
  if (unusable(me)) return LOCALAV_REFUSE();
  // Network sources and audio-only media have no trick play; nothing changes.
  if (networkSource(*me)) return LOCALAV_REFUSE();
  localav::lock(*me);
  BMEDIA_LOG(rewind ? "%s ins_id:%d,Rewind call in rate=%d\n" : "%s ins_id:%d,Forward call in rate=%d\n", kMainTag,
             id(*me), rate);
  // For audio-only media the && stops before startTrick, so such a player keeps its speed,
  // position and status.
  const bool ok = !audioOnly(*me) && startTrick(*me, rate, rewind);
  if (!ok) {
    BMEDIA_LOG(rewind ? "%s ins_id:%d,Rewind failed call out \n" : "%s ins_id:%d,failed call out\n", kMainTag, id(*me));
    localav::unlock(*me);
    channelLine(rewind ? "[localplay]rewind fail\n" : "[localplay]forward fail\n");
    return -1;
  }
  BMEDIA_LOG(rewind ? "%s ins_id:%d,Rewind call out \n" : "%s ins_id:%d,forward call out!\n", kMainTag, id(*me));
  localav::unlock(*me);
  channelLine(rewind ? "[localplay]rewind sucess\n" : "[localplay]forward sucess\n");
  return 0;
}

}  // namespace

extern "C" {

// Starts playback, or returns an open decoder to normal speed. A first play, or one after stop,
// creates decoder and work thread; with the decoder still open at speed 0 or a trick speed, only
// the speed is put back and the decoders resumed. Callbacks are sent after the unlock, so none is
// sent while this call holds the semaphore.
int local_avplayer_play(LocalAvInstance *me, intptr_t, intptr_t) {
  if (me && me->closing) {
    BMEDIA_LOG("%s ins_id:%d,Play Call In, but close have been called\n", kMainTag, id(*me));
    return -1;
  }
  if (!me || me->error || me->base.decode_mode != 0) {
    vod_log_to_channel(0, "%s", "[localplay]play failed for open_error or platform not support\n");
    if (me) local_avplayer_send_cbk_msg(me, LOCAL_AV_EVENT_PLAY_FAILED, 0, 0);
    return -1;
  }
  BMEDIA_LOG("%s ins_id:%d,Play Call In, time:%d\n", kMainTag, id(*me), static_cast<int>(now()));
  localav::lock(*me);
  bool failed = false;
  // An open decoder means a playback that was not stopped, so its position is kept. The other
  // branch resets play_time and seek_time to 0 and begins again.
  if (me->decoder_open == 1) {
    if (me->speed == 1) {
      BMEDIA_LOG("%s ins_id:%d,Decoder Already Opened ,Same Statut To Play,Skip It\n", kMainTag, id(*me));
    } else {
      me->speed = 1;
      me->paused = 0;
      setSpeed(*me, 1);
      if (hasVideo(*me)) {
        deviceIoctl(*me, AVM_IOCTL_VIDEO_DEC_RESUME, 0);
        deviceIoctl(*me, AVM_IOCTL_VIDEO_SET_RATE, 1);
      }
      if (hasAudio(*me)) deviceIoctl(*me, AVM_IOCTL_AUDIO_DEC_RESUME, 0);
      BMEDIA_LOG("%s ins_id:%d,Decoder Already Opened ,Just Change Status To Play\n", kMainTag, id(*me));
    }
  } else {
    me->current_block = nullptr;
    me->play_time = 0;
    me->speed = 1;
    me->last_speed = 1;
    me->seek_time = 0;
    me->play_start = sdk_time_getMs();
    me->push_step = 0;
    me->thread_quit = 0;
    // Nonzero after a stop: -1 when the work thread acknowledged it, 1 when there was no thread to
    // do so. It becomes reset_needed, which outlives a failure below, so the next play that
    // succeeds still does the reset.
    if (me->stop_flag) {
      BMEDIA_LOG("%s Last Status is Stop ,will reset decorder\n", kMainTag);
      me->stop_flag = 0;
      me->reset_needed = 1;
    }
    if (!me->probed) {
      BMEDIA_LOG("%s ins_id:%d,Decoder Not Ready ,Exit\n", kMainTag, id(*me));
      failed = true;
    } else {
      // The decoder's creation takes the semaphore around its format-player calls.
      localav::unlock(*me);
      // Because the semaphore is free during this call, it must be taken again before the result
      // is looked at: everything after it, including the failure path, expects to hold it.
      const int created = local_avplayer_create_decoder(me);
      localav::lock(*me);
      if (created == -1) {
        BMEDIA_LOG("%s ins_id:%d,Create device instance failed \n", kMainTag, id(*me));
        failed = true;
      } else if (local_avplayer_create_thread(me) == -1) {
        failed = true;
      } else {
        me->thread_started = 1;
        setSpeed(*me, 1);
        BMEDIA_LOG("%s ins_id:%d,Create instance and thread OK\n", kMainTag, id(*me));
        me->flow_ctrl_skipped = 1;
        BMEDIA_LOG("%s ins_id:%d,Stream Flow Ctrl Skiped \n", kMainTag, id(*me));
      }
    }
  }
  if (failed) {
    // Nothing of this play stays: the player is as a stopped one.
    me->speed = 0;
    localav::unlock(*me);
    channelLine("[localplay]play failed\n");
    BMEDIA_LOG("%s ins_id:%d,Play Failed!,time:%d\n", kMainTag, id(*me), static_cast<int>(now()));
    local_avplayer_send_cbk_msg(me, LOCAL_AV_EVENT_PLAY_FAILED, 0, 0);
    return -1;
  }
  // Reached with decoder and thread in place. The source is taken back to its start here after a
  // stop, and the flag is cleared so that a later resume does not restart the media again.
  if (me->reset_needed) {
    BMEDIA_LOG("%s ins_id:%d,Play and Reset\n", kMainTag, id(*me));
    if (me->base.fmt.reset) me->base.fmt.reset(me->base.handle);
    me->reset_needed = 0;
  }
  me->status = LOCAL_AV_STATUS_PLAY;
  if (networkSource(*me)) {
    BMEDIA_LOG("%s ins_id:%d,buffering continue,when first time change to play!\n", kMainTag, id(*me));
    // The flag limits this to one automatic pause: a further play while the wait is still on does
    // not pause again.
    if (!me->flag_playing_wait) {
      me->flag_playing_wait = 1;
      localav::autoPause(*me);
      BMEDIA_LOG("%s ins_id:%d,Play and auto pause\n", kMainTag, id(*me));
    }
  }
  localav::unlock(*me);
  channelLine("[localplay]play sucess\n");
  BMEDIA_LOG("%s ins_id:%d,Play Successful!\n", kMainTag, id(*me));
  local_avplayer_send_cbk_msg(me, LOCAL_AV_EVENT_PLAY_SUCCESS, 0, 0);
  me->end_reached = 0;
  me->cache_empty_start = sdk_time_getMs();
  return 0;
}

// Ends the work thread, then closes the decoder and releases the device. It must not run on the
// work thread, which would wait for its own end. A closing player is not refused, unlike in the
// other controls, so stop still works during close.
int local_avplayer_stop(LocalAvInstance *me, int keep_last_frame) {
  if (!me || me->error) return LOCALAV_REFUSE();
  BMEDIA_LOG("%s ins_id:%d,Stop Call In ,Begin to stop inject,time:%d\n", kMainTag, id(*me), static_cast<int>(now()));
  // Set without the semaphore, and the wait below does not hold it either: the work thread may
  // need it to finish its current round before it can answer with -1.
  me->stop_flag = 1;
  if (me->thread) {
    while (me->stop_flag != -1) {
      sdk_os_sleep(100);
      BMEDIA_LOG("%s ins_id:%d,wait for the thread end,time:%d\n", kMainTag, id(*me), static_cast<int>(now()));
    }
    BMEDIA_LOG("%s ins_id:%d,Now Begin To Destroy Task,time:%d\n", kMainTag, id(*me), static_cast<int>(now()));
    // The -1 answer comes while the thread is still running its last steps, so it is joined before
    // its handle is destroyed. Clearing the pointer makes a second stop skip this block.
    McThread_join(static_cast<McThread>(me->thread), -1);
    McThread_destroy(static_cast<McThread>(me->thread));
    me->thread = nullptr;
    BMEDIA_LOG("%s ins_id:%d,Destroy Task end,time:%d\n", kMainTag, id(*me), static_cast<int>(now()));
  }
  // The range test relies on the numeric order of the status constants. The resume has to come
  // before the lock, because it takes the semaphore itself.
  if (me->status >= LOCAL_AV_STATUS_PAUSE && me->status <= LOCAL_AV_STATUS_SLOW) {
    BMEDIA_LOG("%s ins_id:%d,the status is not play,before close the Device resume the Device first!\n", kMainTag,
               id(*me));
    local_avplayer_resume(me);
  }
  localav::lock(*me);
  BMEDIA_LOG("%s ins_id:%d,wait mutex ok,time:%d\n", kMainTag, id(*me), static_cast<int>(now()));
  // Once the decoder is closed the time answered is the last pushed block's, seconds ahead of
  // the picture shown: the stopped player keeps the time last shown.
  if (me->decoder_open) me->inject_time = local_avplayer_get_current_time(me);
  if (me->device.ioctl && me->decoder_open) {
    if (hasAudio(*me)) {
      BMEDIA_LOG("%s ins_id:%d,Now Begin To Clear audio buffer [time:%d]\n", kMainTag, id(*me), static_cast<int>(now()));
      deviceIoctl(*me, AVM_IOCTL_AUDIO_DEC_CLEAR, 0);
      BMEDIA_LOG("%s ins_id:%d,Now Begin To Set Mute Status \n", kMainTag, id(*me));
      int32_t mute = 0;
      // The ioctl argument is an integer, so the address of the result travels through it. The
      // value read is logged; the one restored is saved_mute.
      deviceIoctl(*me, AVM_IOCTL_AUDIO_GET_MUTE, reinterpret_cast<intptr_t>(&mute));
      BMEDIA_LOG("%s ins_id:%d,Now Mute Status %d \n", kMainTag, id(*me), mute);
      BMEDIA_LOG("%s ins_id:%d,Restore Old System Mute Status %d \n", kMainTag, id(*me), me->saved_mute);
      deviceIoctl(*me, AVM_IOCTL_AUDIO_SET_MUTE, me->saved_mute);
    }
    BMEDIA_LOG("%s ins_id:%d,Now Set Keep Last Frame Flag :%d\n", kMainTag, id(*me), keep_last_frame);
    // Has to be told to the decoder before it is closed.
    deviceIoctl(*me, AVM_IOCTL_VIDEO_SET_LAST_FRAME, keep_last_frame);
    BMEDIA_LOG("%s ins_id:%d,Now Begin Close A&V-Decoder \n", kMainTag, id(*me));
    if (me->device.close) me->device.close(reinterpret_cast<void *>(me->base.avm_sample));
    me->decoder_open = 0;
    me->base.avm_sample = 0;
  }
  if (me->device.open) {
    BMEDIA_LOG("%s ins_id:%d,Now Begin To Release device \n", kMainTag, id(*me));
    __release_hardware_dec_device(&me->device);
    // With the function pointers zeroed, the tests on device.ioctl and device.open fail from now
    // on, so a repeated stop does not release the device twice.
    std::memset(&me->device, 0, sizeof me->device);
  }
  me->speed = 0;
  me->current_block = nullptr;
  me->play_time = 0;
  me->status = LOCAL_AV_STATUS_STOPPED;
  localav::closeCaptureFiles();
  localav::unlock(*me);
  channelLine("[localplay]stop sucess\n");
  BMEDIA_LOG("%s ins_id:%d,Stop Call Out,time:%d\n", kMainTag, id(*me), static_cast<int>(now()));
  return 0;
}

int local_avplayer_pause(LocalAvInstance *me) {
  if (unusable(me)) return LOCALAV_REFUSE();
  BMEDIA_LOG("%s ins_id:%d,Pause Call In, time:%d\n", kMainTag, id(*me), static_cast<int>(now()));
  localav::lock(*me);
  BMEDIA_LOG("%s ins_id:%d,wait mutex ok,time:%d\n", kMainTag, id(*me), static_cast<int>(now()));
  // Kept so that resume can tell a pause out of trick play from one out of normal play: at speed 8
  // this leaves last_speed 8 and speed 0.
  me->last_speed = me->speed;
  me->speed = 0;
  me->paused = 1;
  if (me->base.fmt.pause) me->base.fmt.pause(me->base.handle);
  setSpeed(*me, 0);
  if (me->auto_paused) {
    // The decoders are already held by buffering: the pause becomes the user's own.
    BMEDIA_LOG("%s ins_id:%d,usr pause called in autopause ,cover status and do nothing\n", kMainTag, id(*me));
    // Both waits are dropped and the buffer reported as full, so the end of buffering is no longer
    // awaited and the player stays paused until the user resumes.
    me->flag_seek_wait = 0;
    me->flag_playing_wait = 0;
    me->auto_paused = 0;
    me->buffer_percent = 100;
    me->send_start_buff = 1;
  } else {
    const uint32_t at = local_avplayer_get_current_time(me);
    BMEDIA_LOG("%s ins_id:%d,usr pause called not under autopause,set dec,current time=%d(ms)\n", kMainTag, id(*me),
               static_cast<int>(at));
    if (hasVideo(*me)) deviceIoctl(*me, AVM_IOCTL_VIDEO_DEC_PAUSE, 0);
    if (hasAudio(*me)) deviceIoctl(*me, AVM_IOCTL_AUDIO_DEC_PAUSE, 0);
  }
  me->status = LOCAL_AV_STATUS_PAUSE;
  // Banks the time played so far. With seek_time 10000, play_start 5000 and the clock at 8000,
  // seek_time becomes 13000. Resume sets play_start anew, so the length of the pause is not
  // counted. The sum is made in 64 bits and held to the duration.
  if (selfTimed(*me)) {
    const uint64_t counted = me->seek_time + static_cast<uint64_t>(sdk_time_getMs() - me->play_start);
    me->seek_time = static_cast<uint32_t>(std::min<uint64_t>(counted, me->base.avinfo.duration));
  }
  BMEDIA_LOG("%s ins_id:%d,will release mutex,time:%d\n", kMainTag, id(*me), static_cast<int>(now()));
  me->wait_at_end = 0;
  localav::unlock(*me);
  channelLine("[localplay]pause sucess\n");
  // The same event as for play and resume; the last argument, LOCAL_AV_STATUS_PAUSE here and 0
  // there, tells them apart.
  local_avplayer_send_cbk_msg(me, LOCAL_AV_EVENT_PLAY_SUCCESS, 0, LOCAL_AV_STATUS_PAUSE);
  BMEDIA_LOG("%s ins_id:%d,Pause Call Out, time:%d\n", kMainTag, id(*me), static_cast<int>(now()));
  return 0;
}

// Returns a paused or trick-playing player to speed 1. If a reset is pending it restarts the media
// from the beginning instead of going on.
int local_avplayer_resume(LocalAvInstance *me) {
  if (unusable(me)) return LOCALAV_REFUSE();
  const char *setting = sdk_ini_getString("clear-buffer-from-trick");
  BMEDIA_LOG("%s ins_id:%d,Resume call in %u\n", kMainTag, id(*me), now());
  localav::lock(*me);
  // Both speeds are tested: after a pause during fast forward the trick speed is in last_speed,
  // while a resume straight out of fast forward finds it in speed.
  const bool fromTrick = trick(me->last_speed) || trick(me->speed);
  bool clear = false;
  if (fromTrick) {
    BMEDIA_LOG("%s ins_id:%d,Resume From Trick!\n", kMainTag, id(*me));
    // Clearing the decoders after trick play is opt-in through the setting "yes", in any letter
    // case; a missing setting leaves their data in place.
    if (setting && strcasecmp(setting, "yes") == 0) {
      clear = true;
      BMEDIA_LOG("%s ins_id:%d,Resume From Trick,we need clear decoder buffer\n", kMainTag, id(*me));
    }
  } else if (me->last_speed == 1) {
    BMEDIA_LOG("%s ins_id:%d,Resume from Normal Pause!\n", kMainTag, id(*me));
  }
  me->play_end_sent = 0;
  if (me->reset_needed) {
    BMEDIA_LOG("%s ins_id:%d,This Resume will got to restart \n", kMainTag, id(*me));
    // Restored if the format's reset fails, so that a failed resume leaves the counted position as
    // it was. Speed, status and paused have not been changed by then either.
    const uint32_t kept = me->seek_time;
    me->seek_time = 0;
    if (me->device.ioctl) {
      if (hasVideo(*me)) deviceIoctl(*me, AVM_IOCTL_VIDEO_DEC_CLEAR, 0);
      if (hasAudio(*me)) deviceIoctl(*me, AVM_IOCTL_AUDIO_DEC_CLEAR, 0);
    }
    BMEDIA_LOG("%s ins_id:%d,Resume restart clear buffer \n", kMainTag, id(*me));
    if (me->base.fmt.reset && me->base.fmt.reset(me->base.handle) == -1) {
      channelLine("[localplay]resume fail\n");
      me->seek_time = kept;
      localav::unlock(*me);
      return -1;
    }
    BMEDIA_LOG("%s Resume restart ok\n", kMainTag);
    me->reset_needed = 0;
    me->flag_seek = 1;
    me->current_block = nullptr;
  }
  me->paused = 0;
  if (hasAudio(*me)) {
    // Undoes the mute that trick play set. After an ordinary pause it writes the same saved
    // setting.
    deviceIoctl(*me, AVM_IOCTL_AUDIO_SET_MUTE, me->saved_mute);
    deviceIoctl(*me, AVM_IOCTL_AUDIO_DEC_RESUME, 0);
    if (clear) deviceIoctl(*me, AVM_IOCTL_AUDIO_DEC_CLEAR, 0);
  }
  if (hasVideo(*me)) {
    deviceIoctl(*me, AVM_IOCTL_VIDEO_SET_RATE, 1);
    deviceIoctl(*me, AVM_IOCTL_VIDEO_DEC_RESUME, 0);
    if (clear) deviceIoctl(*me, AVM_IOCTL_VIDEO_DEC_CLEAR, 0);
  }
  setSpeed(*me, 1);
  // A block left over from trick play is still to be injected. Its mark stays set, and last_speed
  // goes to 1 so that this trick play is not taken for the cause of the next resume.
  if (fromTrick && me->data_left) {
    BMEDIA_LOG("%s ins_id:%d,Resume from trick&&Have data left,Inject later\n", kMainTag, id(*me));
    me->last_speed = 1;
    me->trick_first = 1;
    me->play_start = sdk_time_getMs();
  }
  me->speed = 1;
  if (selfTimed(*me)) me->play_start = sdk_time_getMs();
  me->status = LOCAL_AV_STATUS_PLAY;
  if (networkSource(*me)) {
    // Checked after speed and status are back to play, as the automatic pause acts on a playing
    // player. A network source short of data is thus held again at once, this time by buffering
    // and not by the user.
    const int lack = local_avplayer_check_data_lack(me, 0);
    if (lack == 1) {
      BMEDIA_LOG("%s buffering continue,when resume to play!\n", kMainTag);
      me->flag_playing_wait = 1;
      localav::autoPause(*me);
      BMEDIA_LOG("%s resume and auto pause\n", kMainTag);
    } else {
      BMEDIA_LOG("%s buffering not needed ,resume to play\n", kMainTag);
    }
  }
  me->end_reached = 0;
  me->wait_at_end = 0;
  BMEDIA_LOG("%s ins_id:%d,will release mutex,time:%d\n", kMainTag, id(*me), static_cast<int>(now()));
  localav::unlock(*me);
  channelLine("[localplay]resume sucess\n");
  local_avplayer_send_cbk_msg(me, LOCAL_AV_EVENT_PLAY_SUCCESS, 0, 0);
  BMEDIA_LOG("%s ins_id:%d,Resume call out %u\n", kMainTag, id(*me), now());
  return 0;
}

// Records the status and nothing else: speed, decoders and format player stay as they are.
int local_avplayer_slow(LocalAvInstance *me) {
  if (unusable(me)) return LOCALAV_REFUSE();
  BMEDIA_LOG("%s ins_id:%d,Slow call in !\n", kMainTag, id(*me));
  me->status = LOCAL_AV_STATUS_SLOW;
  BMEDIA_LOG("%s ins_id:%d,Slow need to do ,Now just call out!\n", kMainTag, id(*me));
  return 0;
}

int local_avplayer_forward(LocalAvInstance *me, int rate) { return trickPlay(me, rate, false); }

int local_avplayer_rewind(LocalAvInstance *me, int rate) { return trickPlay(me, rate, true); }

// Moves to the time named in text and plays on at normal speed, whatever the speed was before. A
// local source is moved at once; a network source is asked to move and then held until it has
// buffered. The seeking flag covers the whole call, and both exits clear it after unlocking.
int local_avplayer_seek(LocalAvInstance *me, const char *text, int) {
  if (unusable(me)) return LOCALAV_REFUSE();
  me->seeking = 1;
  localav::lock(*me);
  BMEDIA_LOG("%s ins_id:%d,seek call in at time:%u\n", kMainTag, id(*me), now());
  if (me->speed != 1) BMEDIA_LOG("%s ins_id:%d,Seek From TRICK/PAUSE Mode,Change Status to Play!\n", kMainTag, id(*me));
  // The position before the seek, to which the source and seek_time go back if the seek fails.
  me->play_time = local_avplayer_get_current_time(me);
  BMEDIA_LOG("%s ins_id:%d,before seek the current time is :%d!\n", kMainTag, id(*me), static_cast<int>(me->play_time));
  const uint32_t duration = me->base.avinfo.duration;
  const bool network = networkSource(*me);
  // Chooses whether a failure also sends the out-of-range event. A bad or too large time and a
  // failed local seek do; a duration of 0 and a failed network seek do not.
  bool outOfRange = false;
  bool ok = false;
  // A loop that runs once, so that each failure can break to the single failure exit below, where
  // the semaphore is released.
  do {
    if (duration == 0) {
      BMEDIA_LOG("%s ins_id:%d,Total time is 0,can not seek\n", kMainTag, id(*me));
      break;
    }
    // The reader gets the duration in whole seconds, so 125900 ms is passed as 125. Null or
    // digitless text becomes -1 without reaching it.
    const int seconds = text && namesATime(text) ? BMedia_parse_seek_time(text, static_cast<int>(duration / 1000)) : -1;
    if (seconds < 0) {
      BMEDIA_LOG("%s ins_id:%d,GET Seek Time Failed\n", kMainTag, id(*me));
      outOfRange = true;
      break;
    }
    // Computed in 64 bits: 4294968 seconds is 4294968000 ms, which in 32 bits would wrap to 704
    // and pass the range test. A target equal to the duration is accepted.
    const uint64_t target = static_cast<uint64_t>(seconds) * 1000;
    BMEDIA_LOG("%s ins_id:%d,Seek Time Input %u(ms) at time %u\n", kMainTag, id(*me), static_cast<unsigned>(target), now());
    if (target > duration) {
      BMEDIA_LOG("%s ins_id:%d,Seek Input Overflow Totaltime=%d\n", kMainTag, id(*me), static_cast<int>(duration));
      outOfRange = true;
      break;
    }
    const uint32_t previousSeekTime = me->seek_time;
    me->seek_time = static_cast<uint32_t>(target);
    if (!network) {
      if (!me->base.fmt.seekto || me->base.fmt.seekto(me->base.handle, me->seek_time) == -1) {
        BMEDIA_LOG("%s ins_id:%d,Local Seek Failed\n", kMainTag, id(*me));
        // The source goes back to where it played, not to its start.
        if (me->base.fmt.seekto) me->base.fmt.seekto(me->base.handle, me->play_time);
        me->seek_time = previousSeekTime;
        outOfRange = true;
        break;
      }
    } else if (me->base.fmt.seekto_http && me->base.fmt.seekto_http(me->base.handle, me->seek_time, 1) != -1) {
      me->flag_seek_wait = 1;
      ++me->seek_retry;
    } else {
      BMEDIA_LOG("%s ins_id:%d,Http Seek Failed\n", kMainTag, id(*me));
      me->seek_time = previousSeekTime;
      break;
    }
    ok = true;
  } while (false);
  if (!ok) {
    // The player keeps its position and goes on as it played.
    me->seek_time = me->play_time;
    localav::unlock(*me);
    if (outOfRange) local_avplayer_send_cbk_msg(me, LOCAL_AV_EVENT_OUT_OF_RANGE, 0, 0);
    channelLine("[localplay]seek fail\n");
    BMEDIA_LOG("%s ins_id:%d,Seek failed called out\n", kMainTag, id(*me));
    me->seeking = 0;
    return -1;
  }
  // Needed further down to know whether the seek came out of a pause or trick status, in which the
  // sound may be muted.
  const int oldStatus = me->status;
  me->speed = 1;
  me->push_step = 0;
  me->paused = 0;
  setSpeed(*me, 1);
  // The block in hand and any trick data left over belong to the old position and must not be
  // pushed after the seek.
  me->current_block = nullptr;
  me->data_left = 0;
  if (hasVideo(*me)) deviceIoctl(*me, AVM_IOCTL_VIDEO_SET_RATE, 1);
  if (!network)
    restartDecoders(*me);
  else
    BMEDIA_LOG("%s ins_id:%d,clear av decoder when buffering end\n", kMainTag, id(*me));
  if (oldStatus >= LOCAL_AV_STATUS_PAUSE && oldStatus <= LOCAL_AV_STATUS_FORWARD)
    deviceIoctl(*me, AVM_IOCTL_AUDIO_SET_MUTE, me->saved_mute);
  me->play_end_sent = 0;
  me->flag_seek = 1;
  if (!network) {
    me->play_start = sdk_time_getMs();
  } else {
    // The player stays held while data for the new position arrives; the decoders are cleared when
    // that buffering ends, not here.
    localav::autoPause(*me);
    BMEDIA_LOG("%s ins_id:%d,Seek Enter ,auto pause\n", kMainTag, id(*me));
  }
  me->end_reached = 0;
  me->wait_at_end = 0;
  // A reset still pending would make the next resume go back to the start and lose the position
  // just chosen.
  me->reset_needed = 0;
  me->status = LOCAL_AV_STATUS_PLAY;
  localav::unlock(*me);
  channelLine("[localplay]seek sucess\n");
  BMEDIA_LOG("%s ins_id:%d,Seek called out\n", kMainTag, id(*me));
  me->seeking = 0;
  return 0;
}

}  // extern "C"
