// Buffering of sources that arrive over time, the timer procedure on every VOD tick, the
// access's final-URL and failure callback and the duration given from outside.
//
// The player waits on its access's buffer before probing (the open process, on the timer),
// after a network seek (seek wait) and before and during play (play wait, in the work thread).
// The timer reports each new buffering percentage once as 5222.
#include "bmedia.h"
#include "bmedia_log.h"
#include "local_avplayer.h"
#include "local_avplayer_format.h"
#include "local_avplayer_internal.h"
#include "sdk_ini.h"
#include "sdk_os.h"
#include "vod_porting.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

using bmedia::kMainTag;
using localav::deviceIoctl;
using localav::hasAudio;
using localav::hasVideo;

// Nothing arrived for this long: a play wait reconnects, a seek wait retries.
constexpr int64_t kEmptyLimitMs = 30000;
// Reconnects of one stalled source after which the page is told the source fails.
constexpr int kReconnectsReported = 5;
// Compared with <=, so a seek_retry of 3 still allows another try and 4 ends play.
constexpr int kSeekRetries = 3;
// A player opened on an "m38u://" URL probes once this much of the playlist's media is in.
constexpr uint32_t kM38uProbeBytes = 0x10000;

// For log lines only: the cast to unsigned wraps after 2^32 ms, about 49.7 days, so elapsed times
// are taken from sdk_time_getMs directly.
unsigned now() { return static_cast<unsigned>(sdk_time_getMs()); }
int id(const LocalAvInstance &me) { return me.base.ins_id; }

int fileHandle(const LocalAvInstance &me) { return static_cast<int>(reinterpret_cast<intptr_t>(me.base.file)); }

// The control's result is ignored and the value starts at 0, so a control that writes nothing
// reads as 0. Going by the result would lose answers: the memory cache, for one, returns -1 for
// its size and fill after writing them.
int32_t accessValue(const LocalAvInstance &me, int code) {
  int32_t value = 0;
  local_player_file_ioctl(fileHandle(me), code, &value);
  return value;
}

// The format player's own threshold of data to hold (control 0x100004); 0 when it has none.
uint32_t formatThreshold(const LocalAvInstance &me) {
  if (!me.base.fmt.ioctl) return 0;
  uint32_t threshold = 0;
  me.base.fmt.ioctl(me.base.handle, LOCAL_IOCTL_BUFFER_THRESHOLD, &threshold);
  return threshold;
}

// Read from the settings on each call. A missing, zero or negative entry falls back to
// kEmptyLimitMs.
int64_t seekRetryMs() {
  const char *text = sdk_ini_getString("localav-seek-retry-ms");
  const int value = text ? sdk_ini_getInt("localav-seek-retry-ms") : 0;
  return value > 0 ? value : kEmptyLimitMs;
}

// Gives a stall its full time limit again; without it the next poll without new bytes would act at
// once.
void restartEmptyTimer(LocalAvInstance &me) {
  me.cache_empty_time = 0;
  me.cache_empty_start = sdk_time_getMs();
}

// Buffering ends: the decoders go on unless the user paused meanwhile.
void endPlayWait(LocalAvInstance &me) {
  me.flag_seek_wait = 0;
  me.flag_playing_wait = 0;
  // 100 together with send_start_buff makes the next timer tick report the end of buffering to the
  // page.
  me.buffer_percent = 100;
  me.send_start_buff = 1;
  me.reconnects = 0;
  // If the user has paused, auto_paused stays set and the decoders stay held, although the wait
  // flags above are already cleared.
  if (!me.paused && me.auto_paused) {
    BMEDIA_LOG("%s ins_id:%d,buffering end ,...resume decoder... at time:%u\n", kMainTag, id(me), now());
    me.auto_paused = 0;
    // After a seek the decoders may still hold data from the old position. Clearing has to come
    // before the resume, or that data would be played first.
    if (me.flag_seek) {
      BMEDIA_LOG("%s ins_id:%d,buffering end ,...resume decoder...and clear buffer at time:%u\n", kMainTag, id(me),
                 now());
      if (hasVideo(me)) deviceIoctl(me, AVM_IOCTL_VIDEO_DEC_CLEAR, 0);
      if (hasAudio(me)) deviceIoctl(me, AVM_IOCTL_AUDIO_DEC_CLEAR, 0);
    }
    // autoPause muted the audio, so the mute state kept in saved_mute is put back before sound
    // starts again.
    if (hasAudio(me)) {
      deviceIoctl(me, AVM_IOCTL_AUDIO_SET_MUTE, me.saved_mute);
      deviceIoctl(me, AVM_IOCTL_AUDIO_DEC_RESUME, 0);
    }
    if (hasVideo(me)) {
      deviceIoctl(me, AVM_IOCTL_VIDEO_SET_RATE, me.speed);
      deviceIoctl(me, AVM_IOCTL_VIDEO_DEC_RESUME, 0);
    }
    me.seek_retry = 0;
  }
}

// The bytes a wait needs before play may go on.
uint32_t waitNeed(const LocalAvInstance &me, int32_t size) {
  const LocalAvPlayer &p = me.base;
  // A seek wait takes precedence over a play wait and needs only the amount for its media type,
  // whatever the access's buffer size. With neither flag set the need is 0, which ends the check
  // at once.
  if (me.flag_seek_wait) return static_cast<uint32_t>(BMedia_get_buffer_size(p.media_type, &p.avinfo, 2));
  if (!me.flag_playing_wait) return 0;
  const int32_t high = size * 3 / 4;
  const int32_t low = size / 2;
  // avg_bitrate is in bytes per second (see recomputeBitrate), so this asks for two seconds of
  // media at the first buffering and four later. At 500000 that is 1000000 and 2000000 bytes; with
  // a buffer of 2097152 bytes the second is cut to 1572864 below.
  uint32_t need = p.avinfo.avg_bitrate * (me.first_buffering ? 2u : 4u);
  uint32_t threshold = formatThreshold(me);
  if (!p.fmt.ioctl) threshold = static_cast<uint32_t>(BMedia_get_buffer_size(p.media_type, &p.avinfo, 4));
  if (threshold > need) {
    need = threshold;
    BMEDIA_LOG("%s ins_id:%d,avarage bitrate=%d\n", kMainTag, id(me), static_cast<int>(p.avinfo.avg_bitrate));
  }
  // Capped at three quarters of the buffer, since a need beyond what the access can hold could not
  // be met by waiting. The comparison is made in 64 bits so that a need above 2^31 is not taken
  // for a negative number.
  if (static_cast<int64_t>(need) > high) need = static_cast<uint32_t>(std::max(high, 0));
  // Neither a bitrate nor a threshold is known: wait for half the buffer.
  if (need == 0) need = static_cast<uint32_t>(std::max(low, 0));
  return need;
}

// A transport stream's average bitrate follows its duration (seeks and trick play use it).
void recomputeBitrate(LocalAvPlayer &p) {
  if (p.media_type != LOCAL_MEDIA_MPEG2TS && p.media_type != LOCAL_MEDIA_H264TS) return;
  // Whole seconds, so a duration under 1000 ms gives 0 and the bitrate becomes 0 instead of
  // dividing by zero; waitNeed then relies on the threshold or on half the buffer. Example:
  // 3000000000 bytes over 6000000 ms are 6000 s and 500000 bytes per second.
  const uint32_t seconds = p.avinfo.duration / 1000;
  const uint64_t size = (static_cast<uint64_t>(p.avinfo.file_size.high) << 32) | p.avinfo.file_size.low;
  p.avinfo.avg_bitrate = seconds ? static_cast<uint32_t>(size / seconds) : 0;
  BMEDIA_LOG("%s After reset total time recalculate bitrate=%u\n", kMainTag, p.avinfo.avg_bitrate);
}

}  // namespace

namespace localav {

// The counterpart of endPlayWait, which resumes only when auto_paused is set here. It mutes the
// audio without recording the previous state, so saved_mute must already hold the value to
// restore.
void autoPause(LocalAvInstance &me) {
  if (hasVideo(me)) deviceIoctl(me, AVM_IOCTL_VIDEO_DEC_PAUSE, 0);
  if (hasAudio(me)) {
    deviceIoctl(me, AVM_IOCTL_AUDIO_DEC_PAUSE, 0);
    deviceIoctl(me, AVM_IOCTL_AUDIO_SET_MUTE, 1);
  }
  me.auto_paused = 1;
}

// Sets the wait flag even when the decoders are already held, because waitNeed uses it to choose
// the play amount. The pause itself is skipped in that case, so the devices are not paused twice.
void dataLackPause(LocalAvInstance &me) {
  me.flag_playing_wait = 1;
  BMEDIA_LOG("%s ins_id:%d,local_avplayer_proc set flag_playing_wait 1\n", kMainTag, id(me));
  if (!me.auto_paused) {
    BMEDIA_LOG("%s ins_id:%d,buffering needed and speed not enough,...pause decoder... at time = %u\n", kMainTag,
               id(me), now());
    autoPause(me);
  }
}

}  // namespace localav

extern "C" {

// Polled while a wait lasts: 1 means keep waiting, 0 means go on. It compares the bytes ready with
// waitNeed. With enough data it moves a seek wait on to a play wait or ends the play wait;
// otherwise it updates the percentage and, when nothing new has come, handles the stall by a seek
// retry, a reconnect or the end of play.
int local_avplayer_check_continue_wait(LocalAvInstance *me, uint32_t *wait) {
  if (!me) return 0;
  if (wait) *wait = 50;
  // A negative size leaves flags, percentage and stall times untouched; the caller simply polls
  // again.
  const int32_t size = accessValue(*me, LOCAL_FILE_BUFFER_SIZE);
  if (size < 0) {
    BMEDIA_LOG("%s get http memory size < 0 \n", kMainTag);
    return 1;
  }
  const uint32_t need = waitNeed(*me, size);
  const int32_t ready = accessValue(*me, LOCAL_FILE_READY_BYTES);
  const int32_t complete = accessValue(*me, LOCAL_FILE_COMPLETE);
  const uint32_t fill = static_cast<uint32_t>(accessValue(*me, LOCAL_FILE_BUFFER_FILL));
  BMEDIA_LOG("%s check_continue_wait cached=%d,ended=%d,rate=%d\n", kMainTag, ready, complete, static_cast<int>(fill));
  // The previous amount is kept so that the stall test further down can tell whether anything
  // changed since the last poll. It must be saved before cached_len is overwritten.
  me->prev_cached_len = me->cached_len;
  me->cached_len = ready;
  // A need of 0 (an access reporting a buffer of 0 or 1 byte) is met at once.
  const bool enough = static_cast<int64_t>(ready) > static_cast<int64_t>(need) || complete || fill > 90 || need == 0;
  if (enough) {
    restartEmptyTimer(*me);
    BMEDIA_LOG("%s check_continue_wait set cache_empty_start=%d\n", kMainTag, static_cast<int>(me->cache_empty_start));
    // Enough bytes do not finish a seek: the format must still find an I-frame in them. The play
    // wait is off until it has.
    if (me->flag_seek_wait) {
      me->flag_playing_wait = 0;
      LocalAvPlayer &p = me->base;
      // Without this function the seek cannot be completed. The wait is dropped and 0 returned
      // without going through endPlayWait, so auto_paused keeps its value and no percentage is
      // reported.
      if (!p.fmt.seek_iframe_pos) {
        me->flag_seek_wait = 0;
        me->buffer_percent = 100;
        me->send_start_buff = 0;
        BMEDIA_LOG("%s ins_id:%d,seek_iframe_pos not implement,seek failed!\n", kMainTag, id(*me));
        return 0;
      }
      // Found: the seek wait becomes a play wait, so the next poll asks for the larger play
      // amount, counted from the new position.
      if (p.fmt.seek_iframe_pos(p.handle) == 0) {
        me->flag_seek_wait = 0;
        me->play_start = sdk_time_getMs();
        me->flag_playing_wait = 1;
        BMEDIA_LOG("%s ins_id:%d,buffering seek successful, change to play wait,cached length=%d \n", kMainTag, id(*me),
                   ready);
        return 1;
      }
      // All data is in and holds no I-frame, so more waiting cannot help. flag_playing_wait is
      // left set: if this function is called again, the complete source takes it through
      // endPlayWait.
      if (complete) {
        me->flag_seek_wait = 0;
        me->buffer_percent = 100;
        me->send_start_buff = 0;
        me->flag_playing_wait = 1;
        BMEDIA_LOG("%s ins_id:%d,seek to find end ,seek failed \n", kMainTag, id(*me));
        return 0;
      }
      // Still a seek wait: the search is repeated on the next poll that has enough data.
      me->buffer_percent = 0;
      me->send_start_buff = 0;
      BMEDIA_LOG("%s ins_id:%d,seek wait iframe continue...tm:%u\n", kMainTag, id(*me), now());
      return 1;
    }
    // Also reached when no wait flag is set, because waitNeed then returned 0.
    endPlayWait(*me);
    BMEDIA_LOG("%s ins_id:%d,buffering end ,cached length = %d at time:%u\n", kMainTag, id(*me), ready, now());
    return 0;
  }
  if (me->flag_playing_wait) {
    // need cannot be 0 here, as that counted as enough above. The product is 64 bits wide because
    // 32 bits would overflow from 42949673 ready bytes on.
    uint64_t percent = static_cast<uint64_t>(static_cast<uint32_t>(ready)) * 100 / need;
    percent = std::min<uint64_t>(percent, 100);
    // The percentage does not fall below the last one sent: with 300000 of 1000000 bytes ready and
    // 40 already reported, it stays at 40 instead of dropping to 30.
    percent = std::max<uint64_t>(percent, static_cast<uint64_t>(std::max(me->last_sent_percent, 0)));
    me->buffer_percent = static_cast<int32_t>(percent);
    // Reported only while the decoders are held or a seek is under way; otherwise play is not
    // visibly waiting.
    if (me->auto_paused || me->flag_seek) me->send_start_buff = 1;
  }
  // An unchanged amount is taken as nothing received; any change, in either direction, ends the
  // stall.
  if (me->cached_len == me->prev_cached_len) {
    me->cache_empty_time = sdk_time_getMs() - me->cache_empty_start;
    BMEDIA_LOG("%s check_continue_wait set cache_empty_time=%d\n", kMainTag, static_cast<int>(me->cache_empty_time));
    const int64_t limit = me->flag_seek ? seekRetryMs() : kEmptyLimitMs;
    if (me->cache_empty_time > limit) {
      LocalAvPlayer &p = me->base;
      // The seek itself counted once: three more tries follow before the play ends.
      if (me->flag_seek && me->seek_retry <= kSeekRetries) {
        BMEDIA_LOG("%s ins_id:%d,%d ms recv nothing , for seek try again !\n", kMainTag, id(*me),
                   static_cast<int>(me->cache_empty_time));
        // When the format has no such function or it returns -1, neither the counter nor the clock
        // moves, so the next poll without new bytes tries again at once.
        if (p.fmt.seekto_http && p.fmt.seekto_http(p.handle, me->seek_time, 1) != -1) {
          // Back to a seek wait, since an I-frame must be found again in the data the new request
          // brings.
          me->flag_seek_wait = 1;
          ++me->seek_retry;
          restartEmptyTimer(*me);
          BMEDIA_LOG("%s check_continue_wait seek set cache_empty_start=%d\n", kMainTag,
                     static_cast<int>(me->cache_empty_start));
          me->play_start = sdk_time_getMs();
        }
      } else if (me->flag_seek) {
        BMEDIA_LOG("%s ins_id:%d,%d ms recv nothing , for seek try enough times!\n", kMainTag, id(*me),
                   static_cast<int>(me->cache_empty_time));
        local_avplayer_notify_event(me, LOCAL_AV_EVENT_END, 0);
        me->cache_empty_start = 0xFFFFFFFF;
        BMEDIA_LOG("%s check_continue_wait seek set cache_empty_start=0xFFFFFFFF\n", kMainTag);
      } else if (me->flag_playing_wait) {
        // Restarted before the reconnect, so that the next one comes only after another 30000 ms
        // and not on the next 50 ms poll.
        restartEmptyTimer(*me);
        BMEDIA_LOG("%s check_continue_wait flag_playing_wait set cache_empty_start=%d\n", kMainTag,
                   static_cast<int>(me->cache_empty_start));
        // A server may recover: the access reconnects at its download position for as long
        // as the player waits; the page hears once that the source keeps failing.
        ++me->reconnects;
        BMEDIA_LOG("%s ins_id:%d,reconnect %d after %d ms without data\n", kMainTag, id(*me), me->reconnects,
                   static_cast<int>(kEmptyLimitMs));
        local_player_file_ioctl(fileHandle(*me), LOCAL_FILE_RESUME, nullptr);
        // Reconnects 1 to 4 stay silent and the fifth is reported. endPlayWait resets the count
        // but not reconnect_reported, so recovering does not by itself allow a second report.
        if (me->reconnects >= kReconnectsReported && !me->reconnect_reported) {
          me->reconnect_reported = 1;
          local_avplayer_send_cbk_msg(me, LOCAL_AV_EVENT_CONNECT_FAILED, 0, LOCAL_AV_ERROR_OPEN);
        }
      } else {
        // Reached only with flag_seek_wait set and flag_seek clear: with no wait flag at all the
        // need would have been 0 and the function would have returned earlier.
        local_avplayer_notify_event(me, LOCAL_AV_EVENT_END, 0);
        me->cache_empty_start = 0xFFFFFFFF;
        BMEDIA_LOG("%s check_continue_wait set cache_empty_start=0xFFFFFFFF\n", kMainTag);
      }
      BMEDIA_LOG("%s ins_id:%d,%d ms recv nothing , data lack the cache length = %d!\n", kMainTag, id(*me),
                 static_cast<int>(me->cache_empty_time), me->cached_len);
    }
  } else {
    me->cache_empty_time = 0;
  }
  // Logged only when the tens digit differs from the last reported percentage, to keep a fast poll
  // from filling the log.
  if (me->buffer_percent / 10 != me->last_sent_percent / 10)
    BMEDIA_LOG("%s ins_id:%d,buffering continue cached len=%d ...at time:%u\n", kMainTag, id(*me), ready, now());
  return 1;
}

// Tells a real shortage from a low access buffer. 0 means no lack, 2 means the access is low but
// the decoder or platform still holds media, 1 means play has run dry. It changes only the stall
// times; pausing is left to dataLackPause.
int local_avplayer_check_data_lack(LocalAvInstance *me, int mode) {
  if (!me || me->live_kind == 4) return 0;
  const LocalAvPlayer &p = me->base;
  uint32_t threshold = 0;
  if (p.fmt.ioctl) {
    threshold = formatThreshold(*me);
    // A format that reports no threshold is judged by the amount for its media type, as one
    // without an ioctl is.
    if (threshold == 0) {
      BMEDIA_LOG("%s Must implement this ioctl1!!!\n", kMainTag);
      threshold = static_cast<uint32_t>(BMedia_get_buffer_size(p.media_type, &p.avinfo, 4));
    }
  } else {
    BMEDIA_LOG("%s Must implement this ioctl2!!!\n", kMainTag);
    threshold = static_cast<uint32_t>(BMedia_get_buffer_size(p.media_type, &p.avinfo, 4));
  }
  const uint32_t ready = static_cast<uint32_t>(accessValue(*me, LOCAL_FILE_READY_BYTES));
  if (ready >= threshold) return 0;
  const int32_t complete = accessValue(*me, LOCAL_FILE_COMPLETE);
  // Nothing more will come, so a low amount is just the normal end of the stream and pausing for
  // it would never be answered by new data.
  if (complete) {
    BMEDIA_LOG("%s check_data_lack cache_ended\n", kMainTag);
    return 0;
  }
  const bool audioOnly = p.media_type >= LOCAL_MEDIA_AUDIO_ONLY_FIRST;
  uint32_t rate = 0;
  deviceIoctl(*me, audioOnly ? AVM_IOCTL_AUDIO_GET_BUFFER_RATE : AVM_IOCTL_VIDEO_GET_BUFFER_RATE,
              reinterpret_cast<intptr_t>(&rate));
  BMEDIA_LOG("%s decoder_buf_rate=%d,cache_ended=%d,cached_data_len=%d,lack_thresholds=%d\n", kMainTag,
             static_cast<int>(rate), complete, static_cast<int>(ready), static_cast<int>(threshold));
  // The decoder still has data to play. Moving the start of the stall forward here makes it count
  // from the last time the decoder was seen supplied.
  if (rate > 1) {
    me->cache_empty_start = sdk_time_getMs();
    return 2;
  }
  uint32_t position = 0;
  // 0xFFFFFFFF marks a missing stamp. If the device leaves or returns it, the player's own current
  // time is used, as it is for a mode other than 0.
  uint32_t stamp = 0xFFFFFFFFu;
  if (mode == 0) {
    deviceIoctl(*me, audioOnly ? AVM_IOCTL_AUDIO_GET_PTS : AVM_IOCTL_VIDEO_GET_CURRENT_DTS,
                reinterpret_cast<intptr_t>(&stamp));
    position = stamp == 0xFFFFFFFFu
                   ? local_avplayer_get_current_time(me)
                   : localav::stampMs(stamp, audioOnly ? me->first_audio_pts : me->first_video_pts);
  } else {
    position = local_avplayer_get_current_time(me);
  }
  // The unsigned difference is read as signed, so a position ahead of the injected data gives a
  // negative number and not a huge one. Injected to 65000 and playing at 63500 leaves 1500 ms,
  // which is still enough; at 64500 the 500 ms left count as lack.
  if (static_cast<int32_t>(me->inject_time - position) > 1000) {
    BMEDIA_LOG("%s ins_id:%d,bufrate return 0,but platform data remain enough,pts=%x play time = %u,inject time = %u,"
               "\tcached data len=%u\n",
               kMainTag, id(*me), stamp, position, me->inject_time, ready);
    return 2;
  }
  BMEDIA_LOG("%s ins_id:%d,buffering begin cause data lack,cached_data_len:%d,pts=%x play time = %u,inject time = %u "
             "at time:%u\n",
             kMainTag, id(*me), static_cast<int>(ready), stamp, position, me->inject_time, now());
  me->cache_empty_time = sdk_time_getMs() - me->cache_empty_start;
  // Moves the start back by the whole limit, so the first unchanged poll of the coming play wait
  // already exceeds it and reconnects. Example: start 100000 and now 105000 give 5000, the start
  // becomes 70000, and a poll at 105050 sees 35050 ms.
  if (me->cache_empty_time < kEmptyLimitMs) {
    BMEDIA_LOG("%s check_data_lack set cache_empty_start start:%d\n", kMainTag, static_cast<int>(me->cache_empty_start));
    me->cache_empty_start -= kEmptyLimitMs;
    BMEDIA_LOG("%s check_data_lack set cache_empty_start end:%d\n", kMainTag, static_cast<int>(me->cache_empty_start));
  }
  return 1;
}

// Run from the timer until the probe has been made. It does nothing once probed or error is set,
// and the failure path also clears open_process_time, which stops the timer from calling it.
void local_avplayer_open_process(LocalAvInstance *me) {
  if (!me || me->probed || me->error) return;
  if (me->stop_flag == 1) {
    BMEDIA_LOG("%s ins_id:%d,stop open process when stop/close called :%u\n", kMainTag, id(*me), now());
    return;
  }
  // The type comes from the URL's extension, as the content is still unknown;
  // local_avplayer_realname_cbk may replace it after a redirect.
  const uint32_t need = strncasecmp(me->url, "m38u://", 7) == 0
                            ? kM38uProbeBytes
                            : static_cast<uint32_t>(BMedia_get_buffer_size(me->ext_media_type, &me->base.avinfo, 1));
  (void)accessValue(*me, LOCAL_FILE_BUFFER_SIZE);
  const uint32_t ready = static_cast<uint32_t>(accessValue(*me, LOCAL_FILE_READY_BYTES));
  const int32_t complete = accessValue(*me, LOCAL_FILE_COMPLETE);
  // A source smaller than the needed amount can never exceed it, so a complete one is probed with
  // whatever it has.
  if (ready > need || complete) {
    // The lock covers the probe and the flags that announce its result. Both branches release it
    // before sending their message, so a receiver is not called with the lock held.
    localav::lock(*me);
    BMEDIA_LOG("%s ins_id:%d,Try To Probe Decoder at time:%u\n", kMainTag, id(*me), now());
    if (local_avplayer_probe(&me->base) == 0) {
      me->probed = 1;
      // Makes waitNeed ask for two seconds of media instead of four, so that play starts sooner.
      me->first_buffering = 1;
      localav::unlock(*me);
      vod_log_to_channel(0, "%s", "[localplay]probe network source sucess\n");
      local_avplayer_send_cbk_msg(me, LOCAL_AV_EVENT_PREPARED, 0, me->base.decode_mode);
      BMEDIA_LOG("%s ins_id:%d,Probe Decoder Successful,Waiting For Play AvgBitrate=%d\n", kMainTag, id(*me),
                 static_cast<int>(me->base.avinfo.avg_bitrate));
    } else {
      BMEDIA_LOG("%s ins_id:%d,Probe Decoder Failed,Wait Js To Close AvPlayer\n", kMainTag, id(*me));
      localav::unlock(*me);
      vod_log_to_channel(0, "%s", "[localplay]probe network source fail\n");
      local_avplayer_send_cbk_msg(me, LOCAL_AV_EVENT_CONNECT_FAILED, 0, LOCAL_AV_ERROR_OPEN);
      // 0 switches off the open step in local_avplayer_on_timer, so a failed probe is not
      // repeated.
      me->open_process_time = 0;
    }
    return;
  }
  me->buffer_percent = need ? static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(ready) * 100 / need, 100)) : 100;
  // Progress before the probe is kept in buffer_percent but not sent to the page. 16384 of 65536
  // bytes would be stored as 25.
  me->send_start_buff = 0;
  BMEDIA_LOG("%s ins_id:%d,buffering for probe,cached length = %d \n", kMainTag, id(*me), static_cast<int>(ready));
}

int local_avplayer_on_timer(LocalAvInstance *me, uintptr_t a, uintptr_t, uintptr_t) {
  if (!me || a) return 0;
  // Tested before the url_kind limit below, and it returns at once, so a finished sound effect
  // gets no buffering report in this tick.
  if (me->base.url_kind == LOCAL_URL_SOUNDEFFECT && me->reset_needed == 1 && me->end_reached == 1) {
    me->end_reached = 0;
    // The work thread finds the end again on each pass while the effect stays open: its
    // module hears the end once (until a new play or seek).
    if (!me->play_end_sent) {
      me->play_end_sent = 1;
      local_avplayer_send_cbk_msg(me, LOCAL_AV_EVENT_END, 0, 0);
    }
    return 0;
  }
  if (me->base.url_kind < LOCAL_URL_DVB) return 0;
  if (me->stop_flag == 1 || me->closing == 1) {
    BMEDIA_LOG("%s ins_id:%d,stop timer process when stop/close called :%u\n", kMainTag, id(*me), now());
    return 0;
  }
  const int64_t t = sdk_time_getMs();
  // open_process_time is both switch and clock: 0 means no open is pending, any other value is the
  // last attempt, and more than 100 ms must pass between two.
  if (me->open_process_time && t - me->open_process_time > 100) {
    me->open_process_time = t;
    me->probing = 1;
    local_avplayer_open_process(me);
    me->probing = 0;
  }
  if (me->status <= LOCAL_AV_STATUS_PLAY && me->send_start_buff && me->buffer_percent != me->last_sent_percent) {
    // Copied once, because a wait in the work thread may change buffer_percent meanwhile; the
    // message and last_sent_percent must agree.
    const int percent = me->buffer_percent;
    BMEDIA_LOG("%s local_avplayer_send_cbk_msg send UVO_VOD_START_BUFF:%d\n", kMainTag, percent);
    local_avplayer_send_cbk_msg(me, LOCAL_AV_EVENT_START_BUFF, 0, percent);
    me->send_start_buff = 0;
    // After 100 the next buffering counts up from 0 again.
    me->last_sent_percent = percent == 100 ? 0 : percent;
    // Set back together with last_sent_percent: both are then 0 and count as equal, so 100 is not
    // sent a second time.
    if (percent == 100) me->buffer_percent = 0;
  }
  return 0;
}

// Message 3 reports that the access failed, message 4 carries the URL in use. Others are ignored.
int local_avplayer_realname_cbk(LocalAvInstance *me, void *, int message, const char *text, intptr_t) {
  if (!me) return 0;
  if (message == 3) {
    local_avplayer_send_cbk_msg(me, LOCAL_AV_EVENT_CONNECT_FAILED, 0, LOCAL_AV_ERROR_OPEN);
    // Keeps local_avplayer_open_process from probing a source that has failed.
    me->error = 1;
    return 0;
  }
  if (message != 4 || !text) return 0;
  BMEDIA_LOG("%s get realname from callback %s \n", kMainTag, text);
  // The extension of the URL in use: after its last ".", up to a "?" or the end, at most 4.
  const char *query = std::strchr(text, '?');
  // The search stops at the "?", so dots in the query do not count: "movie.MP4?v=1.2" gives "mp4".
  const size_t end = query ? static_cast<size_t>(query - text) : std::strlen(text);
  const char *dot = nullptr;
  for (size_t i = 0; i < end; ++i)
    if (text[i] == '.') dot = text + i;
  // Without an extension the earlier one and its media type stay in force.
  if (!dot) return 0;
  char extension[8] = {};
  size_t n = 0;
  for (const char *c = dot + 1; c < text + end && n < 4; ++c)
    extension[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  if (n == 0) return 0;
  // Copies the size of the destination, so that field must not be larger than the 8 bytes of the
  // local array. At most 4 characters are filled, and the zeros behind them end the string.
  std::memcpy(me->extension, extension, sizeof me->extension);
  me->extension_len = static_cast<int32_t>(n);
  me->ext_media_type = BMedia_get_type_by_extension(me->extension);
  BMEDIA_LOG("%s ins_id:%d,Get Ext %s = %d from url moved,i=%d\n", kMainTag, id(*me), me->extension,
             me->ext_media_type, static_cast<int>(n));
  return 0;
}

int local_avplayer_set_totaltime_outsize(LocalAvInstance *me, int32_t value) {
  if (!me) {
    BMEDIA_LOG("%s local_avplayer_set_totaltime_outsize called but player null\n", kMainTag);
    return -1;
  }
  BMEDIA_LOG("%s Set Duration From Outside totaltime=%d(ms) at time:%u\n", kMainTag, value, now());
  LocalAvPlayer &p = me->base;
  // A positive value overrides the duration, is passed to the format and changes the bitrate. Zero
  // or a negative value asks for the duration to be worked out from the stream's stamps instead.
  if (value > 0) {
    p.avinfo.duration = static_cast<uint32_t>(value);
    p.duration_from_outside = 1;
    if (p.fmt.ioctl) p.fmt.ioctl(p.handle, LOCAL_IOCTL_SET_DURATION, &value);
    recomputeBitrate(p);
  } else {
    local_avplayer_duration_from_stamps(&p, 0);
  }
  return 0;
}

void local_avplayer_duration_from_stamps(LocalAvPlayer *player, int keep_on_failure) {
  LocalAvPlayer &p = *player;
  uint32_t first = 0, last = 0;
  if (p.fmt.ioctl) {
    p.fmt.ioctl(p.handle, LOCAL_IOCTL_FIRST_VIDEO_PTS, &first);
    p.fmt.ioctl(p.handle, LOCAL_IOCTL_LAST_PTS, &last);
  }
  // A last stamp of 0 means none was found. With keep_on_failure the known duration stays; without
  // it the duration is computed from the zero stamp and overwritten.
  if (last == 0 && keep_on_failure) return;
  p.avinfo.duration = static_cast<uint32_t>(BMedia_pts_diff_ms(first, last));
  recomputeBitrate(p);
}

}  // extern "C"
