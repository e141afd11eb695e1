// The HLS slice player: one segment download, one slice transport-stream player and one HLS
// decoder device carry a whole HLS stream; a work thread moves the blocks, the VOD tick probes
// and reports buffering.
#include "m3u_slice_player.h"
#include "vod_shared_helpers.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "avmgr_types.h"
#include "local_avplayer_format.h"
#include "m3u_dec_dev.h"
#include "mc_mem.h"
#include "mc_thread.h"
#include "sdk_os.h"
#include "sdk_print.h"
#include "vod_porting.h"

#define SLICE_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)

// Shared by the work thread, the VOD tick, the download's callback and the front end's calls.
// Plain fields belong to whoever holds mutex; the atomics are also read and written without it.
// The record sits at the front of one allocated block, with the format player's work area behind
// it, so it is never copied or moved.
struct SliceAvPlayer {
  int32_t media_type;
  M3uHttpMgr *download;
  void *format_handle;
  McThread thread;
  std::atomic<int32_t> thread_quit;
  // 0 while running, 1 when a stop is asked for, -1 once the work thread has left its loop. The
  // stop waits for -1, and play sets it back to 0 before a new thread starts.
  std::atomic<int32_t> stop_flag;
  void *device_handle;
  void *mutex;
  // 1 while playing, 0 while paused or stopped. The decoder device gets this field's address when
  // it is opened, so the record must outlive the device.
  std::atomic<int32_t> speed;
  // The mute state read when the decoders opened. Every pause of the audio by pauseDecoders mutes
  // the sound, and this value is what a resume or the close puts back.
  int32_t saved_mute;
  // Set while a stop resumes paused decoders only so that the work thread can end: the
  // sound stays muted until the decoders close, which sets the mute back as it was found.
  std::atomic<int32_t> muted_for_stop;
  std::atomic<int32_t> status;
  // Gate for device(): while this is 0 no command reaches the decoder device, which makes late or
  // early calls harmless no-ops returning -1.
  int32_t decoder_open;
  int32_t error;
  // 1 from a seek, or from a restart in resume, until the first block after it has been pushed.
  // The reported time is chosen with it, and download failures in that span are reported at once
  // instead of being held.
  std::atomic<int32_t> flag_seek;
  int32_t soc_type;
  // The block taken from the format player and not yet accepted by the decoder. Length 0 means
  // used up; a refused push leaves the length as it was, so the next pass tries the same block
  // again.
  SliceTsBlock *current_block;
  int64_t play_start;
  uint32_t inject_time;
  // When current_time was last computed, in ms. 0 forces the next currentTime call to ask the
  // decoder again.
  int64_t time_stamp;
  std::atomic<uint32_t> current_time;
  // Written by the user callback through its address when there is no further segment. Play,
  // resume and seek clear it so that the list is asked again.
  int32_t end_of_list;
  const char *next_url;              // what the user answered 260 with (its own text)
  char next_text[M3U_SLICE_URL_MAX + 1]; // the copy of the next or seek URL handed to the download
  // A seek URL waits in next_text. Until checkContinueWait has ordered the switch to it,
  // nextSegment must not run, because it would overwrite that text with the list's next URL.
  int32_t seek_url_pending;
  // The download switch a work pass ordered, made by the work thread after the pass with the
  // lock released (it waits for the new URL's answer).
  char switch_text[M3U_SLICE_URL_MAX + 1];
  bool switch_due;
  std::atomic<int32_t> clip_avg_bitrate;
  int32_t bandwidth_check_enabled;
  // Written by the user callback through its address. While it is not 0 no next URL is asked for,
  // so the stream waits at the end of the current segment for the variant switch.
  int32_t flag_chg_bandwidth_wait;
  int32_t bandwidth_check_needed;
  int32_t play_end_sent;
  std::atomic<int32_t> seek_time;
  int64_t play_end_wait_start;
  uint32_t last_audio_pts, last_video_pts;
  uint32_t audio_pts, video_pts;
  uint32_t first_audio_pts, first_video_pts; // 45 kHz, from the format player at decoder open
  std::atomic<int32_t> video_pts_start;      // 45 kHz start of the current section; -1 none
  M3uSliceCallback user_callback;
  SliceStreamInfo stream_info;
  int32_t adec_supported = 1, vdec_supported = 1;  // the AV manager's codec answers
  std::atomic<int32_t> probed;
  std::atomic<int32_t> thread_started;
  std::atomic<int32_t> buffering;
  // The format player has to be reset before it delivers again: set when the programme has ended
  // and when play starts after a stop, consumed by play or resume.
  int32_t reset_needed;
  int32_t paused;
  // Pause made by the player itself while data is short, as opposed to paused, which is the
  // user's. The end of buffering resumes the decoders only when this one is set and the other is
  // not.
  int32_t auto_paused;
  int32_t decoder_rate_high;
  // A download failure during play, held back because the decoders still have data to show.
  // checkProcDataLack reports it once they have drained; a pause reports it straight away, and
  // play and seek drop it.
  std::atomic<int32_t> download_error_pending;
  // Time of the last open attempt. Set to 0 after a failed probe, which stops the tick from trying
  // again.
  int64_t open_process_time;
  std::atomic<int32_t> buffer_percent;
  std::atomic<int32_t> last_sent_percent; // written by the tick, read by the work thread
  std::atomic<int32_t> send_start_buff;
  // The segment name's extension: written by the download's thread when it learns the real
  // name, read by the probe on the tick.
  std::mutex extension_lock;
  char extension[8];
  uint8_t *block_base;
  uint32_t block_size, header_size;
  char url[256];
  HardwareDecDev device_ops;
  int32_t decoder_type;
  // Set by the tick around openProcess; close waits for it to fall before it tears the player
  // down.
  std::atomic<int32_t> probing;
  std::atomic<int32_t> closing;
  // Milliseconds slept in a row without new data, added up from the sleeps of the passes.
  // checkPlayEnd declares the programme ended at 500.
  int32_t wait_at_end;
  // The events a work-thread pass sends once it has let the lock go.
  int32_t pass_events[4];
  int32_t pass_event_p2[4];
  int32_t pass_event_count;
};

namespace {

constexpr const char *kTag = "[M3U][SLICE][PLAYER]";
// Bytes that must be buffered before the probe runs, unless the download has already ended with
// less.
constexpr uint32_t kProbeThreshold = 0x10000;
constexpr int kCacheBlockSize = 1 << 20;
constexpr int kSmallBlockSize = 44;
// On this platform value checkProcDataLack takes a summed decoder buffer rate of up to 2 as
// drained instead of waiting for exactly 0.
constexpr int kHisilicon = 1792;

// The module's state: one slice player at a time. Its open process's blocks are taken at the
// probe and freed whole at the close, under `lock` (a leaf); `fetch` names the decoder device
// (a test's stand-in, or null for the hardware's).
struct SliceModule {
  std::mutex lock;
  void *cache_block = nullptr;
  void *small_block = nullptr;
  std::atomic<M3uSliceDeviceFetch> fetch{nullptr};

  // Each block is taken only when absent, so a repeated call neither leaks nor replaces the
  // memory.
  void takeBlocks() {
    std::lock_guard<std::mutex> hold(lock);
    if (!cache_block) cache_block = MC_CALLOC(1, kCacheBlockSize);
    if (!small_block) small_block = MC_CALLOC(1, kSmallBlockSize);
  }
  void reset() {
    std::lock_guard<std::mutex> hold(lock);
    if (cache_block) MC_FREE(cache_block);
    cache_block = nullptr;
    if (small_block) MC_FREE(small_block);
    small_block = nullptr;
  }
};

// A function-local static is built on first use, and C++ makes that safe when two threads arrive
// together.
SliceModule &slices() {
  static SliceModule module;
  return module;
}

using vodutil::now;
void channelLine(const char *line) { vod_log_to_channel(0, "%s", line); }

// Holds the player's semaphore for a scope, waiting without limit. It must not be nested on one
// thread: the second wait would never end. That is why stop calls resume before it takes the lock
// itself.
class Locked {
 public:
  explicit Locked(SliceAvPlayer &me) : me_(me) { sdk_os_sem_wait(me_.mutex, -1); }
  ~Locked() { sdk_os_sem_post(me_.mutex); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;

 private:
  SliceAvPlayer &me_;
};

// Runs the user callback on the calling thread. nextSegment's questions go out with the lock held,
// so the callback has to answer those without calling a player function that takes the lock, such
// as pause or seek.
void send(SliceAvPlayer &me, int message, intptr_t p1, intptr_t p2) {
  if (me.user_callback) me.user_callback(&me, message, p1, p2);
}
// Queued by a work-thread pass, sent after its unlock.
void queueEvent(SliceAvPlayer &me, int event, int p2) {
  // Events beyond four would be dropped, but a pass queues at most one: the failure path in
  // checkProcDataLack ends the pass, and otherwise checkPlayEnd queues a single programme end.
  if (me.pass_event_count >= 4) return;
  me.pass_events[me.pass_event_count] = event;
  me.pass_event_p2[me.pass_event_count++] = p2;
}

bool hasVideo(const SliceAvPlayer &me) { return me.stream_info.video.present == 1; }
bool hasAudio(const SliceAvPlayer &me) { return me.stream_info.audio_num > 0; }
// The selected index comes from the stream info, so it is checked against the track count and the
// array size before the track is read. For example, with 2 tracks a selection of 2 is refused.
bool validAudio(const SliceAvPlayer &me) {
  const SliceStreamInfo &i = me.stream_info;
  return i.aud_chnl_sel >= 0 && i.aud_chnl_sel < i.audio_num && i.aud_chnl_sel < LOCAL_AV_MAX_AUDIO &&
         i.audio[i.aud_chnl_sel].valid == 1;
}

// The answer comes back through the argument, and 0 is returned when the download writes nothing.
int downloadValue(SliceAvPlayer &me, int code) {
  int32_t value = 0;
  m3u_http_mgr_ioctl(me.download, code, &value);
  return value;
}
int fpIoctl(SliceAvPlayer &me, int code, void *argument) {
  return me.format_handle ? slice_ts_player_ioctl(me.format_handle, code, argument) : -1;
}
// Bytes the format player reads at a time. It never returns less than 1 as long as the default
// constant is positive, which openProcess needs because it divides by the unit.
int readUnit(SliceAvPlayer &me) {
  int32_t unit = 0;
  if (fpIoctl(me, SLICE_TS_IOCTL_READ_UNIT, &unit) != 0 || unit < 1) unit = SLICE_TS_READ_UNIT;
  return unit;
}

int device(SliceAvPlayer &me, int code, intptr_t argument) {
  if (!me.decoder_open || !me.device_ops.ioctl) return -1;
  return me.device_ops.ioctl(me.device_handle, code, argument);
}
// The device writes its answer through the pointer passed as the argument. With the decoder closed
// nothing is written and the result is 0, which callers see as an empty buffer or a stamp of 0.
uint32_t deviceRead(SliceAvPlayer &me, int code) {
  uint32_t value = 0;
  device(me, code, reinterpret_cast<intptr_t>(&value));
  return value;
}

// Pauses what the stream has and mutes the audio too. resumeDecoders is the counterpart that lifts
// the mute, so a caller that resumes the device directly leaves the sound off.
void pauseDecoders(SliceAvPlayer &me) {
  if (hasVideo(me)) device(me, AVM_IOCTL_VIDEO_DEC_PAUSE, 0);
  if (hasAudio(me)) {
    device(me, AVM_IOCTL_AUDIO_DEC_PAUSE, 0);
    device(me, AVM_IOCTL_AUDIO_SET_MUTE, 1);
  }
}
// The mute is set before the audio starts again, so no sound slips out when it should stay silent
// during a stop.
void resumeDecoders(SliceAvPlayer &me, int speed) {
  if (hasAudio(me)) {
    device(me, AVM_IOCTL_AUDIO_SET_MUTE, me.muted_for_stop ? 1 : me.saved_mute);
    device(me, AVM_IOCTL_AUDIO_DEC_RESUME, 0);
  }
  if (hasVideo(me)) {
    device(me, AVM_IOCTL_VIDEO_SET_RATE, speed);
    device(me, AVM_IOCTL_VIDEO_DEC_RESUME, 0);
  }
}

// Common entry check of pause, resume and seek: true, with a log line, for a null player, one with
// an open error, or one whose work thread is not running, which is the state before play and after
// stop.
bool refused(SliceAvPlayer *me, int line) {
  if (me && !me->error && me->thread_started) return false;
  SLICE_LOG("%s(%ld) : failed return!\n", "m3u_slice_player.cpp", static_cast<long>(line));
  return true;
}

// Copies text into the record's URL buffer; false (nothing copied) when it does not fit.
bool copyNext(SliceAvPlayer &me, const char *text) {
  // Looking one character past the maximum tells a text that just fits from a longer one: at the
  // maximum n equals it and the terminator takes the last place, while anything longer gives
  // maximum plus 1 and is refused.
  const size_t n = strnlen(text, M3U_SLICE_URL_MAX + 1);
  if (n > M3U_SLICE_URL_MAX) return false;
  std::memcpy(me.next_text, text, n);
  me.next_text[n] = '\0';
  return true;
}

// ---- Checks of the work thread --------------------------------------------------------

void checkBufferRate(SliceAvPlayer &me, int kind) {
  const int rate = static_cast<int>(
      deviceRead(me, kind == DEC_DEV_KIND_AUDIO ? AVM_IOCTL_AUDIO_GET_BUFFER_RATE : AVM_IOCTL_VIDEO_GET_BUFFER_RATE));
  if (rate > 50) {
    me.decoder_rate_high = 1;
    SLICE_LOG("%s %s decoder buffer rate =%d is really so high \n", kTag, kind == 0 ? "Audio" : "Video", rate);
  } else {
    me.decoder_rate_high = 0;
  }
}

// Orders the switch of the download to next_text once the work pass is over.
void orderSwitch(SliceAvPlayer &me) {
  // A separate copy is needed because the switch is made without the lock, and a seek may rewrite
  // next_text in the meantime.
  std::memcpy(me.switch_text, me.next_text, sizeof me.switch_text);
  me.switch_due = true;
}

// 1 while buffering goes on (*wait: ms to the next check), 0 when play may go on.
int checkContinueWait(SliceAvPlayer &me, uint32_t *wait) {
  *wait = 50;
  const int size = downloadValue(me, LOCAL_HTTP_IOCTL_BUFFER_SIZE);
  if (size < 0) {
    SLICE_LOG("%s get http memory size < 0 \n", kTag);
    return 1;
  }
  // This has to come before the fill level is looked at: the old download may be complete, and
  // that would be taken as the end of buffering before the seek's URL was even requested.
  if (me.seek_url_pending && me.flag_seek) {
    SLICE_LOG("%s now set seek url\n", kTag);
    orderSwitch(me);
    me.seek_url_pending = 0;
    // Buffering goes on: the next pass looks at the new download.
    *wait = 0;
    return 1;
  }
  // Half the download buffer or one read unit, whichever is more, capped at three quarters so that
  // it can be reached. A buffer of 1000000 with a unit of 100000 gives 500000; one of 400000 with
  // a unit of 350000 gives the cap, 300000.
  int threshold = std::min(std::max(size / 2, readUnit(me)), size / 4 * 3);
  // The cap rounds to 0 for buffers under 4 bytes; half the size is used then.
  if (threshold == 0) threshold = size / 2;
  const int cached = downloadValue(me, LOCAL_HTTP_IOCTL_BUFFERED);
  const int ended = downloadValue(me, LOCAL_HTTP_IOCTL_COMPLETE);
  SLICE_LOG("%s check_continue_wait cached=%d,ended=%d\n", kTag, cached, ended);
  // A complete download ends buffering at any fill level, since no more data will come for this
  // segment.
  if (cached > threshold || ended) {
    me.buffering = 0;
    me.buffer_percent = 100;
    me.send_start_buff = 1;
    // A user's pause wins: the decoders stay paused then, although buffering is over.
    if (!me.paused && me.auto_paused) {
      SLICE_LOG("%s buffering end ,...resume decoder... at time:%u\n", kTag, static_cast<unsigned>(now()));
      me.auto_paused = 0;
      resumeDecoders(me, me.speed);
    }
    SLICE_LOG("%s buffering end ,cached length = %d at time:%u\n", kTag, cached, static_cast<unsigned>(now()));
    return 0;
  }
  const int previous = me.last_sent_percent;
  int percent = threshold > 0 ? static_cast<int>(static_cast<int64_t>(cached) * 100 / threshold) : 100;
  // The percentage never falls below the last one reported. With a threshold of 500000, 150000
  // cached bytes give 30, but if 40 has been sent it stays at 40.
  percent = std::max(std::min(percent, 100), previous);
  me.buffer_percent = percent;
  if (me.auto_paused || me.flag_seek) me.send_start_buff = 1;
  // Logs only when a step of ten is crossed, for this check can run every 50 ms.
  if (percent / 10 != previous / 10)
    SLICE_LOG("%s buffering continue cached len=%d ...at time:%u\n", kTag, cached, static_cast<unsigned>(now()));
  return 1;
}

// Used by resume to decide whether play can go on at once. Data is lacking only if the video
// decoder is empty, the download still runs and less than one read unit is cached.
int checkDataLack(SliceAvPlayer &me) {
  const int rate = static_cast<int>(deviceRead(me, AVM_IOCTL_VIDEO_GET_BUFFER_RATE));
  int32_t unit = 0;
  fpIoctl(me, SLICE_TS_IOCTL_READ_UNIT, &unit);
  const int cached = downloadValue(me, LOCAL_HTTP_IOCTL_BUFFERED);
  const int ended = downloadValue(me, LOCAL_HTTP_IOCTL_COMPLETE);
  SLICE_LOG("%s decoder_buf_rate=%d,cache_ended=%d,cached_data_len=%d,lack_thresholds=%d\n", kTag, rate, ended, cached,
            unit);
  if (rate == 0 && !ended && cached < unit) {
    SLICE_LOG("%s buffering begin cause data lack,cached_data_len:%d,pts=%x play time = %u,inject time = %u at time:%u\n",
              kTag, cached, me.video_pts, static_cast<unsigned>(me.play_start), me.inject_time,
              static_cast<unsigned>(now()));
    return 1;
  }
  return 0;
}

// -1 when a decoder stamp moved since the last check, 0 when both are still.
int checkPtsProgress(SliceAvPlayer &me) {
  if (hasVideo(me)) me.video_pts = deviceRead(me, AVM_IOCTL_VIDEO_GET_CURRENT_DTS);
  if (validAudio(me)) me.audio_pts = deviceRead(me, AVM_IOCTL_AUDIO_GET_PTS);
  if (hasVideo(me) && me.video_pts != me.last_video_pts) {
    me.last_video_pts = me.video_pts;
    return -1;
  }
  if (validAudio(me) && me.audio_pts != me.last_audio_pts) {
    me.last_audio_pts = me.audio_pts;
    return -1;
  }
  return 0;
}

// 0 enough data, 1 short but the decoders hold data, 2 both decoders dry, 3 a variant switch
// waits at the end of the segment.
int checkProcDataLack(SliceAvPlayer &me) {
  const int ended = downloadValue(me, LOCAL_HTTP_IOCTL_COMPLETE);
  const int cached = downloadValue(me, LOCAL_HTTP_IOCTL_BUFFERED);
  if (cached >= readUnit(me)) return 0;
  // A finished segment's tail may be shorter than a read unit. It counts as enough so that it is
  // still read out, except while a variant switch is pending.
  if (ended) return me.flag_chg_bandwidth_wait == 1 ? 3 : 0;
  const int vrate = static_cast<int>(deviceRead(me, AVM_IOCTL_VIDEO_GET_BUFFER_RATE));
  const int arate = static_cast<int>(deviceRead(me, AVM_IOCTL_AUDIO_GET_BUFFER_RATE));
  SLICE_LOG("%s vdec_rate=%d,adec_rate=%d\n", kTag, vrate, arate);
  if (me.download_error_pending) {
    const int sum = vrate + arate;
    // The failure is told only when the decoders are empty and the stamps stand still, so the
    // viewer sees everything already downloaded. The first check after movement records the new
    // stamp; a later one that finds it unchanged lets the event go.
    if ((sum == 0 || (me.soc_type == kHisilicon && sum <= 2)) && checkPtsProgress(me) == 0) {
      queueEvent(me, M3U_SLICE_EVENT_CONNECT_FAILED, 0);
      me.download_error_pending = 0;
    }
    // The answer is 1 even with both decoders dry: 2 would start buffering and pause them,
    // although the failed download brings no more data.
    return 1;
  }
  return (vrate > 0 || arate > 0) ? 1 : 2;
}

// 0 while a decoder stamp moves, 1 when play may have ended.
int checkPlayEnd(SliceAvPlayer &me, int idle) {
  const int64_t t = now();
  if (me.play_end_wait_start == 0) me.play_end_wait_start = t;
  if (t - me.play_start < 300) {
    SLICE_LOG("%s [local_avplayer_check_play_end]\t300ms after seek,Pts Not Stable Use inject time \n", kTag);
    return 0;
  }
  if (hasVideo(me)) me.video_pts = deviceRead(me, AVM_IOCTL_VIDEO_GET_CURRENT_DTS);
  if (validAudio(me)) me.audio_pts = deviceRead(me, AVM_IOCTL_AUDIO_GET_PTS);
  if (hasVideo(me)) {
    if (me.video_pts != me.last_video_pts) {
      SLICE_LOG("%s VIDEO PTS changed %u \n", kTag, me.video_pts - me.last_video_pts);
      me.last_video_pts = me.video_pts;
      return 0;
    }
    if (idle < 500) return 1;
  }
  if (validAudio(me)) {
    if (me.audio_pts != me.last_audio_pts) {
      me.last_audio_pts = me.audio_pts;
      return 0;
    }
    if (idle < 500) return 1;
  }
  if (idle >= 500) {
    me.reset_needed = 1;
    // The passes go on after the end, so the event is sent once until new data, a resume or a seek
    // clears the mark.
    if (!me.play_end_sent) {
      me.play_end_sent = 1;
      queueEvent(me, M3U_SLICE_EVENT_PROGRAM_END, 0);
    }
  }
  return 1;
}

void bandwidthCheck(SliceAvPlayer &me) {
  SLICE_LOG("%s last clip download avg bitrate is %d (bps)\n", kTag, me.clip_avg_bitrate.load());
  // The callback leaves its answer in flag_chg_bandwidth_wait through the address in p2. The
  // average bitrate in p1 is the one the download reported last.
  send(me, M3U_SLICE_MSG_BANDWIDTH_CHECK, me.clip_avg_bitrate, reinterpret_cast<intptr_t>(&me.flag_chg_bandwidth_wait));
  SLICE_LOG("%s flag_chg_bandwidth_wait %u\n", kTag, static_cast<unsigned>(me.flag_chg_bandwidth_wait));
  SLICE_LOG(me.flag_chg_bandwidth_wait ? "%s bitrate change needed \n" : "%s bitrate change not needed \n", kTag);
  me.bandwidth_check_needed = 0;
}

// Runs when the current segment has been read out. It first settles a variant switch with the
// user, then asks for the next URL and orders the download's change to it; the work thread makes
// that change after the pass, before it looks at the download again.
void nextSegment(SliceAvPlayer &me, int &sleep) {
  if (me.end_of_list || !downloadValue(me, LOCAL_HTTP_IOCTL_COMPLETE)) return;
  if (me.bandwidth_check_enabled) {
    send(me, M3U_SLICE_MSG_GET_CHECK_DUE, reinterpret_cast<intptr_t>(&me.bandwidth_check_needed), 0);
    if (me.bandwidth_check_needed) {
      SLICE_LOG("%s there need a bandwidth check\n", kTag);
      bandwidthCheck(me);
    }
    // Asked again on each pass, so a wait for a variant switch ends as soon as the user answers 0
    // here.
    send(me, M3U_SLICE_MSG_GET_SWITCHING, reinterpret_cast<intptr_t>(&me.flag_chg_bandwidth_wait), 0);
  }
  if (me.flag_chg_bandwidth_wait == 0) {
    // Cleared first, so that a callback that answers 0 without giving a URL is not mistaken for
    // one that repeated the last.
    me.next_url = nullptr;
    const int answer = me.user_callback ? me.user_callback(&me, M3U_SLICE_MSG_GET_NEXT_URL,
                                                           reinterpret_cast<intptr_t>(&me.next_url),
                                                           reinterpret_cast<intptr_t>(&me.end_of_list))
                                        : -1;
    if (answer == 0 && me.next_url && *me.next_url) {
      // The text belongs to the user and may change after the call, so the player works on its own
      // copy. One that is too long is not cut but refused, as a shortened URL would name something
      // else.
      if (!copyNext(me, me.next_url)) {
        SLICE_LOG("%s next url of more than %d characters refused\n", kTag, M3U_SLICE_URL_MAX);
      } else {
        SLICE_LOG("%s get the last block,open next file,path is %s\n", kTag, me.next_text);
        orderSwitch(me);
      }
    }
  }
  sleep = 10;
}

// 0 pushed (or quitting), -1 refused: the block stays current.
int pushBlock(SliceAvPlayer &me, SliceTsBlock *block) {
  const int64_t begin = now();
  if (!me.format_handle || me.thread_quit || me.stop_flag) {
    SLICE_LOG("%s Work Thread Quiting ,Inject Cancel!\n", kTag);
    // The block is marked used and 0 returned, so the pass does not keep retrying while the thread
    // is being ended.
    block->length = 0;
    me.decoder_rate_high = 0;
    const int64_t used = now() - begin;
    if (used > 15)
      SLICE_LOG("%s warning Push Time Used %d ms Type=%d Size=%d\n", kTag, static_cast<int>(used), block->kind,
                static_cast<int>(block->length));
    if (used > 30) checkBufferRate(me, block->kind);
    return 0;
  }
  int result = -1;
  // Only transport-stream pushing is done here. With another push mode, or a device without a push
  // function, the result stays -1 and the block is kept.
  if (me.stream_info.push_mode == DEC_DEV_PUSH_TS && me.device_ops.push) {
    DecDevBlock descriptor{nullptr, 0, block->data, block->length};
    result = me.device_ops.push(me.device_handle, DEC_DEV_PUSH_TS, block->kind, &descriptor, 0);
  }
  const int64_t end = now();
  const int used = static_cast<int>(end - begin);
  if (result != 0) {
    checkBufferRate(me, block->kind);
    SLICE_LOG("%s Inject Error\n", kTag);
    return -1;
  }
  if (used > 5) {
    SLICE_LOG("%s warning Push Time Used %d,Type=%d, Size=%d\n", kTag, used, block->kind, static_cast<int>(block->length));
    SLICE_LOG("time_begin:%u,time_end:%u\n", static_cast<unsigned>(begin), static_cast<unsigned>(end));
  }
  // A push that blocked for long hints at a full decoder, so its rate is read; a quick one lifts
  // the brake without asking. Between 10 and 30 ms the mark stays as it was.
  if (used > 30) checkBufferRate(me, block->kind);
  if (used < 10) me.decoder_rate_high = 0;
  block->length = 0;
  return 0;
}

// The extension of a segment's name (the last path part of a URL): the letters and digits
// after its last '.', lowercased, at most 4, other characters skipped; "ts" without a '.'.
void extensionOf(const char *url, char (&extension)[8]) {
  const char *query = std::strchr(url, '?');
  const char *name = url;
  // The search stops at the query, so a slash inside the parameters does not pass for the start of
  // the name.
  for (const char *c = url; *c && c != query; ++c)
    if (*c == '/') name = c + 1;
  // The parameter is a reference to an array, so sizeof gives 8 and not a pointer's size. The
  // zeros also end the text, since at most 4 characters are written.
  std::memset(extension, 0, sizeof extension);
  const char *dot = std::strrchr(name, '.');
  if (!dot) {
    std::snprintf(extension, sizeof extension, "%s", "ts");
  } else {
    int n = 0;
    for (const char *c = dot + 1; *c && n < 4; ++c)
      if (std::isalnum(static_cast<unsigned char>(*c)))
        extension[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  }
}

// Called on the download's thread. The text is worked out before the lock is taken, so the probe
// waits for no more than the copy.
void takeExtension(SliceAvPlayer &me, const char *url) {
  char extension[8];
  extensionOf(url, extension);
  std::lock_guard<std::mutex> hold(me.extension_lock);
  std::memcpy(me.extension, extension, sizeof extension);
}

bool blockHasData(const SliceTsBlock *block) { return block && block->length > 0; }

// One pass of the work thread under the lock; its sleep.
int workPass(SliceAvPlayer &me, int sleep) {
  // Adds the sleep that has just passed; the branches below set it back when data arrives, the
  // decoder still holds some or a stamp moves.
  me.wait_at_end += sleep;
  sleep = 2;
  if (!me.format_handle) {
    SLICE_LOG("%s me->handle is null \n", kTag);
    return sleep;
  }
  if (me.speed == 1 && me.buffering == 1) {
    uint32_t wait = 50;
    if (checkContinueWait(me, &wait) == 1) return static_cast<int>(wait);
  }
  // Paused: nothing moves, and the block in hand is kept for the resume.
  if (me.speed != 1) return sleep;
  SliceTsBlock *block = me.current_block;
  if (block && block->length == SLICE_TS_MARKER_LENGTH) {
    // A discontinuity: the section after it has its own start stamp.
    block->length = 0;
    // Cleared before the question, so that a failed answer leaves no section start and
    // playPosition falls back to the first stamp of the stream.
    me.video_pts_start = -1;
    uint32_t start = 0;
    if (fpIoctl(me, SLICE_TS_IOCTL_VIDEO_START_PTS, &start) == 0) me.video_pts_start = static_cast<int32_t>(start);
  } else if (blockHasData(block)) {
    if (pushBlock(me, block) != 0) {
      sleep = 1;
    } else if (me.flag_seek == 1) {
      SLICE_LOG("%s Seek Out reset flag_seek to 0\n", kTag);
      // The seek is over once its first block has reached the decoder. play_start restarts here
      // because checkPlayEnd distrusts the stamps for 300 ms after it.
      me.flag_seek = 0;
      me.play_start = now();
    }
  }
  // The decoder refused the block. Taking another now would lose it, so the pass ends and the same
  // block is pushed again next time.
  if (blockHasData(me.current_block)) return sleep;
  const int lack = checkProcDataLack(me);
  if (lack == 1) return 50;
  // Both decoders have run dry: play stops and the following passes go through checkContinueWait
  // until enough is cached. auto_paused keeps the pause from being sent twice.
  if (lack == 2) {
    me.buffering = 1;
    if (!me.auto_paused) {
      SLICE_LOG("%s buffering needed and speed not enough,...pause decoder... at time = %u\n", kTag,
                static_cast<unsigned>(now()));
      me.auto_paused = 1;
      pauseDecoders(me);
    }
    return 10;
  }
  if (lack == 0) {
    if (me.end_of_list) {
      me.current_block = nullptr;
      sleep = 100;
    } else {
      me.current_block = slice_ts_player_block_getdata(me.format_handle);
      if (me.current_block)
        SLICE_LOG("%s get block time=%u,size=%d,type=%d,time=%d\n", kTag, static_cast<unsigned>(now()),
                  static_cast<int>(me.current_block->length), me.current_block->kind,
                  static_cast<int>(me.current_block->time));
      else
        SLICE_LOG("%s block is NULL,used=%u,start=%d\n", kTag, static_cast<unsigned>(now()),
                  static_cast<int>(me.play_start));
    }
  }
  if (blockHasData(me.current_block)) {
    me.wait_at_end = 0;
    me.play_end_sent = 0;
    me.end_of_list = 0;
    // The decoder's stamps still belong to the old place, so the seek target stands in as the
    // current time until the first block is pushed.
    if (me.flag_seek == 1) {
      me.current_time = static_cast<uint32_t>(me.seek_time.load());
      me.time_stamp = 0;
      me.play_start = now();
    }
  } else if (me.end_of_list) {
    const int rate = static_cast<int>(deviceRead(me, AVM_IOCTL_VIDEO_GET_BUFFER_RATE));
    SLICE_LOG("%s GET_BUFFER_RATE=%d\n", kTag, rate);
    // The decoder still has pictures to show, so the idle count starts afresh; the programme has
    // not ended yet.
    if (rate > 0) {
      me.play_end_wait_start = 0;
      me.wait_at_end = 2;
      sleep = 5;
    } else if (checkPlayEnd(me, me.wait_at_end) == 1) {
      sleep = 10;
    } else {
      me.wait_at_end = 0;
      sleep = 5;
    }
  } else if (!me.seek_url_pending) {
    nextSegment(me, sleep);
  }
  return sleep;
}

// Runs until a stop or close asks it to leave. Each round makes one pass under the lock, then does
// without it what may wait or call back: the download's switch, the queued events and the sleep.
void workThread(void *argument) {
  auto &me = *static_cast<SliceAvPlayer *>(argument);
  SLICE_LOG("%s local_avplayer_proc thread begin me=%p,thread stop:%d,inject stop:%d\n", kTag, argument,
            me.thread_quit.load(), me.stop_flag.load());
  int sleep = 2;
  while (!me.thread_quit && !me.stop_flag) {
    {
      Locked hold(me);
      me.pass_event_count = 0;
      sleep = workPass(me, sleep);
    }
    // Only this thread orders and makes switches, and close joins it before it closes the
    // download: the switch is made without the lock, which the front end's calls need.
    if (me.switch_due) {
      me.switch_due = false;
      m3u_http_mgr_ioctl(me.download, LOCAL_HTTP_IOCTL_NEW_URL, me.switch_text);
    }
    // Sent after the unlock, so the callback may call pause or seek from here without waiting on
    // this very thread.
    for (int i = 0; i < me.pass_event_count; ++i) send(me, me.pass_events[i], 0, me.pass_event_p2[i]);
    me.pass_event_count = 0;
    // Slows feeding while a decoder is overfull; longer waits are left alone.
    if (me.decoder_rate_high && sleep < 20) sleep = 20;
    if (sleep == 1) {
      sleep = 0;
      McThread_yield();
    } else {
      sdk_os_sleep(sleep <= 0 ? 1 : sleep);
    }
  }
  // Tells the waiting stop that the loop is over; the stop then joins the thread.
  me.stop_flag = -1;
  SLICE_LOG("%s local_avplayer_proc thread end\n", kTag);
}

// ---- Open process, probe, set-up and decoder -----------------------------------------

int setUp(SliceAvPlayer &me) {
  void *work = me.block_base + me.header_size;
  const uint32_t length = me.block_size - me.header_size;
  me.format_handle = slice_ts_player_create(me.download, work, length, 0);
  if (!me.format_handle) return -1;
  SLICE_LOG("%s Set Url Handle And Cbk\n", kTag);
  slice_ts_player_copy_info(me.format_handle, &me.stream_info);
  // The AV manager is asked as the local player asks it, but playback is never refused for
  // lack of codec support: 5202 carries decode mode 0 whatever the answers.
  int audio = 1, video = 1;
  local_avplayer_ask_codec_support(&me.stream_info, kTag, &audio, &video);
  me.adec_supported = audio;
  me.vdec_supported = video;
  SLICE_LOG("%s Check Support From Porting ADEC %d VDEC %d \n", kTag, audio, video);
  return 0;
}

int probe(SliceAvPlayer &me) {
  // The download may have answered before its callback was installed: the opened URL names
  // the segment then.
  char extension[sizeof me.extension];
  {
    std::lock_guard<std::mutex> hold(me.extension_lock);
    if (!me.extension[0]) extensionOf(me.url, me.extension);
    std::memcpy(extension, me.extension, sizeof extension);
  }
  // Compares the first two letters only. Names with another extension skip the probe and go
  // straight to setUp, where creating the format player decides.
  if (std::strncmp(extension, "ts", 2) == 0) {
    void *work = me.block_base + me.header_size;
    if (slice_ts_player_probe(me.download, work, me.block_size - me.header_size) != 0) {
      SLICE_LOG("%s Player Probe Failed!\n", kTag);
      return -1;
    }
  }
  SLICE_LOG("%s Player Probe Successful!\n", kTag);
  return setUp(me);
}

// Called from the tick about every 100 ms until the probe has been made. It returns early while
// too little is cached, and afterwards does nothing because probed is set.
void openProcess(SliceAvPlayer &me) {
  if (me.probed) return;
  if (me.stop_flag == 1) {
    SLICE_LOG("%s stop open process when stop/close called :%u\n", kTag, static_cast<unsigned>(now()));
    return;
  }
  const int cached = downloadValue(me, LOCAL_HTTP_IOCTL_BUFFERED);
  const int ended = downloadValue(me, LOCAL_HTTP_IOCTL_COMPLETE);
  if (static_cast<uint32_t>(cached) < kProbeThreshold && !ended) {
    // For example, 16384 of 65536 bytes give 25. The value is kept but not announced, since the
    // next line withdraws the send mark.
    me.buffer_percent = static_cast<int32_t>(static_cast<int64_t>(cached) * 100 / kProbeThreshold);
    me.send_start_buff = 0;
    SLICE_LOG("%s buffering for probe,cached length = %d \n", kTag, cached);
    return;
  }
  int result;
  {
    Locked hold(me);
    SLICE_LOG("%s Try To Probe Decoder at time:%u\n", kTag, static_cast<unsigned>(now()));
    result = probe(me);
    if (result != 0) {
      SLICE_LOG("%s Probe Decoder Failed,Wait Js To Close AvPlayer\n", kTag);
    } else {
      me.probed = 1;
      // The cache length logged below is the block rounded down to whole read units.
      const int unit = readUnit(me);
      slices().takeBlocks();
      SLICE_LOG("%s M3U8 maxism cache len is %d\n", kTag, kCacheBlockSize / unit * unit);
      SLICE_LOG("%s M3U8 block ptr size is %d\n", kTag, kSmallBlockSize);
    }
  }
  // The events go out after the lock is released, so the callback can call play from the prepared
  // event.
  if (result != 0) {
    channelLine("[m3uplay]probe network source fail\n");
    send(me, M3U_SLICE_EVENT_CONNECT_FAILED, 0, M3U_SLICE_ERROR_OPEN);
    me.open_process_time = 0;
    return;
  }
  // The user says here, through the address, whether bandwidth checks are wanted; it is asked
  // before the prepared event, because play may follow from that.
  send(me, M3U_SLICE_MSG_PROBED, reinterpret_cast<intptr_t>(&me.bandwidth_check_enabled), 0);
  channelLine("[m3uplay]probe network source sucess\n");
  send(me, M3U_SLICE_EVENT_PREPARED, 0, 0);
}

// Needs the stream info from setUp and the lock. On failure decoder_open stays 0, so there is
// nothing for the caller to undo.
int createDecoder(SliceAvPlayer &me) {
  M3uSliceDeviceFetch fetch = slices().fetch.load();
  if (!fetch) fetch = m3u_fetch_hardware_dec_device;
  int32_t kind = 0;
  if (fetch(&kind, &me.device_ops) != 0 || !me.device_ops.open) {
    SLICE_LOG("%s Get Hardware Decoder Failed\n", kTag);
    return -1;
  }
  me.decoder_type = kind;
  SLICE_LOG("%s Get Hardware Decoder Successful,decoder_type:%d\n", kTag, kind);
  DecDevShareInfo share{&me.stream_info, nullptr, &me.speed, 0};
  me.device_handle = me.device_ops.open(&share);
  if (!me.device_handle) {
    SLICE_LOG("%s Hardware Device Open Failed!\n", kTag);
    return -1;
  }
  SLICE_LOG("%s Hardware Device Open Successful!\n", kTag);
  // Must be set before the calls below, because device() refuses everything while it is 0: the
  // mute would read as 0 and the buffers would not be cleared.
  me.decoder_open = 1;
  me.saved_mute = static_cast<int32_t>(deviceRead(me, AVM_IOCTL_AUDIO_GET_MUTE));
  if (hasVideo(me)) {
    SLICE_LOG("%s Clear Video Buffer And Set Rate!\n", kTag);
    device(me, AVM_IOCTL_VIDEO_DEC_CLEAR, 0);
    device(me, AVM_IOCTL_VIDEO_SET_RATE, me.speed);
    fpIoctl(me, SLICE_TS_IOCTL_VIDEO_START_PTS, &me.first_video_pts);
  }
  if (hasAudio(me)) {
    SLICE_LOG("%s Clear Audio Buffer !\n", kTag);
    device(me, AVM_IOCTL_AUDIO_DEC_CLEAR, 0);
    fpIoctl(me, SLICE_TS_IOCTL_AUDIO_START_PTS, &me.first_audio_pts);
  }
  SLICE_LOG("%s Get First Pts From File Aud= %x Vid=%x \n", kTag, me.first_audio_pts, me.first_video_pts);
  return 0;
}

// Can be called again without effect once closed. The audio buffer is cleared before the mute is
// put back, so that leftover sound is not heard, and all settings are made before the device
// handle goes.
void closeDecoder(SliceAvPlayer &me, int keep_last_frame) {
  if (!me.decoder_open) return;
  if (hasAudio(me)) device(me, AVM_IOCTL_AUDIO_DEC_CLEAR, 0);
  deviceRead(me, AVM_IOCTL_AUDIO_GET_MUTE);
  device(me, AVM_IOCTL_AUDIO_SET_MUTE, me.saved_mute);
  device(me, AVM_IOCTL_VIDEO_SET_LAST_FRAME, keep_last_frame);
  if (me.device_ops.close) me.device_ops.close(me.device_handle);
  me.device_handle = nullptr;
  me.decoder_open = 0;
  m3u_stop_hook(nullptr);
}

// The play position in ms of the current section: the decoder's stamp (video, or audio for a
// stream without video) past the section's start stamp. The format player's start PTS is a
// 45 kHz value; it is doubled into the decoders' unit (low 32 bits of 90 kHz) and the
// difference is taken modulo 2^32, so a stamp that wrapped past 2^32 still counts on.
uint32_t playPosition(SliceAvPlayer &me) {
  const bool video = hasVideo(me);
  // The device answers through the argument only (its result says nothing); a stamp left
  // untouched means there is none.
  uint32_t stamp = 0xFFFFFFFFu;
  device(me, video ? AVM_IOCTL_VIDEO_GET_CURRENT_DTS : AVM_IOCTL_AUDIO_GET_PTS, reinterpret_cast<intptr_t>(&stamp));
  if (stamp == 0xFFFFFFFFu) return me.current_time;
  const int32_t section = me.video_pts_start;
  // A section start set by a discontinuity takes precedence for video; without one, or for an
  // audio-only stream, the first stamp read at decoder open counts.
  const uint32_t start45 = video ? (section >= 0 ? static_cast<uint32_t>(section) : me.first_video_pts) : me.first_audio_pts;
  // A start of 45000 doubles to 90000, so a stamp of 180000 leaves 90000 ticks, 1000 ms. Across
  // the wrap, a doubled start of 0xFFFFFE00 and a stamp of 0x400 leave 0x600 ticks, about 17 ms.
  const uint32_t ticks = stamp - 2u * start45;
  // A stamp still before the start (the first picture not yet shown) counts as the start.
  if (static_cast<int32_t>(ticks) < 0) return 0;
  return vod_stamp_to_ms(nullptr, ticks);
}

uint32_t currentTime(SliceAvPlayer &me) {
  const int64_t t = now();
  // Within 32 ms the last value is returned, so frequent callers do not each go to the device.
  if (me.time_stamp && t - me.time_stamp <= 32) return me.current_time;
  if (!me.time_stamp) SLICE_LOG("%s get current time first Call in\n", kTag);
  me.time_stamp = t;
  me.current_time = playPosition(me);
  return me.current_time;
}

}  // namespace

extern "C" {

void m3u_slice_player_set_device_fetch(M3uSliceDeviceFetch fetch) { slices().fetch = fetch; }

// One allocation holds the record and the work area. If the download or the semaphore cannot be
// made, the user gets a failure and a released event, and the result is null with nothing left to
// close.
SliceAvPlayer *m3u_slice_player_open(const char *url, M3uSliceCallback callback) {
  SLICE_LOG("%s Open url %s ,at time:%u\n", kTag, url ? url : "(null)", static_cast<unsigned>(now()));
  static_assert(sizeof(SliceAvPlayer) + SLICE_TS_WORK_SIZE <= M3U_SLICE_BLOCK_SIZE, "work area too small");
  void *block = MC_CALLOC(1, M3U_SLICE_BLOCK_SIZE);
  if (!block) {
    SLICE_LOG("%s Find Error When Player Opening,Failed!\n", kTag);
    return nullptr;
  }
  // Built in place in raw memory, so it must be ended by an explicit destructor call followed by
  // freeing the block, as close and the failure path do; delete would be wrong here.
  auto *me = new (block) SliceAvPlayer{};
  me->user_callback = callback;
  me->block_base = static_cast<uint8_t *>(block);
  me->block_size = M3U_SLICE_BLOCK_SIZE;
  // The work area starts on a 16-byte boundary behind the record.
  me->header_size = (static_cast<uint32_t>(sizeof(SliceAvPlayer)) + 15u) & ~15u;
  me->video_pts_start = -1;
  me->download = url ? m3u_http_mgr_open(url, "rb") : nullptr;
  if (me->download) {
    SLICE_LOG("%s Begin To Set User handle and callback \n", kTag);
    m3u_http_mgr_ioctl(me->download, LOCAL_HTTP_IOCTL_SET_USER, me);
    // The plus sign turns the lambda, which captures nothing, into a plain function pointer; the
    // player reaches it through the user value set just before.
    m3u_http_mgr_ioctl(me->download, LOCAL_HTTP_IOCTL_SET_CALLBACK, reinterpret_cast<void *>(+[](void *user, int kind,
                                                                                              uintptr_t value, uintptr_t) {
      auto *player = static_cast<SliceAvPlayer *>(user);
      if (!player) {
        SLICE_LOG("player handle null, error return \n");
        return -1;
      }
      if (kind == LOCAL_HTTP_EVENT_FAILED) {
        // While playing, the failure waits for the decoders to drain. In any other state, or
        // during a seek, there is nothing worth waiting for and it is reported here.
        if (player->status == M3U_SLICE_PLAY && player->flag_seek == 0)
          player->download_error_pending = 1;
        else
          send(*player, M3U_SLICE_EVENT_CONNECT_FAILED, 0, 0);
      } else if (kind == LOCAL_HTTP_EVENT_URL && value) {
        const char *name = reinterpret_cast<const char *>(value);
        SLICE_LOG("%s get realname from callback %s \n", kTag, name);
        takeExtension(*player, name);
      } else if (kind == LOCAL_HTTP_EVENT_SPEED) {
        // Bytes per second of the segment just downloaded, as bits per second.
        player->clip_avg_bitrate = static_cast<int32_t>(std::min<uint64_t>(uint64_t{value} * 8, INT32_MAX));
      }
      return 0;
    }));
  }
  me->play_end_sent = 0;
  me->decoder_open = 0;
  me->stop_flag = 0;
  me->thread_quit = 0;
  if (url) std::snprintf(me->url, sizeof me->url, "%s", url);
  me->open_process_time = now();
  char name[16];
  std::snprintf(name, sizeof name, "mSlice%d", 0);
  me->mutex = me->download ? sdk_os_sem_create(name, 1, 0) : nullptr;
  if (me->mutex) SLICE_LOG("%s Create Semi Successful ,name=%s handle=%p\n", kTag, name, me->mutex);
  if (!me->download || !me->mutex) {
    if (me->download) SLICE_LOG("%s Create Semi Failed ,name=%s \n", kTag, name);
    SLICE_LOG("%s Find Error When Player Opening,Failed!\n", kTag);
    send(*me, M3U_SLICE_EVENT_CONNECT_FAILED, 0, M3U_SLICE_ERROR_OPEN);
    me->error = 1;
    me->stop_flag = 1;  // nothing runs yet
    if (me->download) m3u_http_mgr_close(me->download);
    // Sent while the record still exists, because the callback receives its address; the download
    // is closed before this, as its callback uses the record too.
    send(*me, M3U_SLICE_EVENT_RELEASED, 0, 0);
    me->~SliceAvPlayer();
    MC_FREE(block);
    return nullptr;
  }
  me->error = 0;
  me->speed = 0;
  me->soc_type = m3u_get_platform_type();
  SLICE_LOG("%s Open file successful\n", kTag);
  me->status = M3U_SLICE_OPEN;
  return me;
}

// Ends things in order of dependence: probe, work thread, decoders, module blocks, semaphore,
// download, then the record. The pointer is invalid once this returns, and the released event is
// the last call made with it.
int m3u_slice_player_close(SliceAvPlayer *me) {
  if (!me) {
    SLICE_LOG("%s Close NULL AvPlayer,Fail Return!!!\n", kTag);
    return -1;
  }
  // Set first, so that no new tick work and no play starts while the rest is taken down.
  me->closing = 1;
  SLICE_LOG("%s Close Call In! handel:%p, time:%d\n", kTag, static_cast<void *>(me), static_cast<int>(now()));
  if (me->stop_flag == 0) {
    while (me->probing == 1) {
      sdk_os_sleep(5);
      SLICE_LOG("%s close wait probe111!\n", kTag);
    }
    SLICE_LOG("%s Stop Not Called,Call It First And Keep Last Frame!\n", kTag);
    m3u_slice_player_stop(me, 1);
  }
  if (!me->thread_quit) me->thread_quit = 1;
  sdk_os_sleep(2);
  {
    // Taking the lock also waits for whoever is still inside a locked section.
    Locked hold(*me);
    me->speed = 0;
  }
  // A stop refused (open error) leaves a thread behind only when it was started; end it.
  if (me->thread) {
    McThread_join(me->thread, -1);
    McThread_destroy(me->thread);
    me->thread = nullptr;
  }
  closeDecoder(*me, 1);
  SLICE_LOG("%s Now Begin To release m3u8 cache and block ptr\n", kTag);
  slices().reset();
  sdk_os_sem_destroy(me->mutex);
  m3u_http_mgr_close(me->download);
  send(*me, M3U_SLICE_EVENT_RELEASED, 0, 0);
  me->format_handle = nullptr;
  // The address is read out before the destructor runs, since the record may not be touched
  // afterwards.
  void *block = me->block_base;
  me->~SliceAvPlayer();
  MC_FREE(block);
  return 0;
}

// With the decoders open this only returns to normal speed. Otherwise it opens them and starts the
// work thread, which needs a finished probe. Either way play begins in buffering, and the work
// thread releases the decoders when enough is cached.
int m3u_slice_player_play(SliceAvPlayer *me) {
  if (!me) return -1;
  if (me->error) {
    vod_log_to_channel(2, "%s", "[m3uplay]play failed for open_error or platform not support\n");
    send(*me, M3U_SLICE_EVENT_PLAY_FAILED, 0, 0);
    return -1;
  }
  if (me->closing) {
    SLICE_LOG("%s Play Call In, but close have been called\n", kTag);
    return -1;
  }
  {
    Locked hold(*me);
    if (me->decoder_open) {
      if (me->speed == 1) {
        SLICE_LOG("%s Decoder Already Opened ,Same Statut To Play,Skip It\n", kTag);
      } else {
        me->speed = 1;
        me->paused = 0;
        slice_ts_player_setspeed(me->format_handle, 1);
        if (hasVideo(*me)) {
          device(*me, AVM_IOCTL_VIDEO_DEC_RESUME, 0);
          device(*me, AVM_IOCTL_VIDEO_SET_RATE, 1);
        }
        if (hasAudio(*me)) device(*me, AVM_IOCTL_AUDIO_DEC_RESUME, 0);
        SLICE_LOG("%s Decoder Already Opened ,Just Change Status To Play\n", kTag);
      }
    } else {
      me->current_block = nullptr;
      me->speed = 1;
      me->play_start = now();
      me->thread_quit = 0;
      me->download_error_pending = 0;
      // The player was stopped before: the format player still stands where it was left and is
      // reset below.
      if (me->stop_flag) {
        me->stop_flag = 0;
        me->reset_needed = 1;
      }
      bool ok = false;
      if (!me->probed) {
        SLICE_LOG("%s Decoder Not Ready ,Exit\n", kTag);
      } else if (createDecoder(*me) != 0) {
        SLICE_LOG("%s Create device instance failed \n", kTag);
      } else {
        char name[16];
        std::snprintf(name, sizeof name, "lSlice%d", 0);
        // The new thread waits at its first pass until this function lets the lock go, so it finds
        // the buffering state set further down.
        me->thread = McThread_create(name, 18, 0x8000, workThread, me);
        ok = me->thread != nullptr;
      }
      if (!ok) {
        // Reached with an open decoder when only the thread could not be created; the next play
        // then starts from scratch.
        if (me->decoder_open) closeDecoder(*me, 0);
        me->speed = 0;
        channelLine("[m3uplay]play failed\n");
        SLICE_LOG("%s Play Failed!,time:%d\n", kTag, static_cast<int>(now()));
        // Jumping out of the block runs the lock's destructor, so the failure event is sent with
        // the lock free.
        goto failed;
      }
      me->thread_started = 1;
      slice_ts_player_setspeed(me->format_handle, 1);
      SLICE_LOG("%s Create instance and thread OK\n", kTag);
      SLICE_LOG("%s Stream Flow Ctrl Skiped \n", kTag);
    }
    if (me->reset_needed) {
      SLICE_LOG("%s Play and Reset\n", kTag);
      slice_ts_player_reset(me->format_handle);
      me->reset_needed = 0;
    }
    me->status = M3U_SLICE_PLAY;
    me->video_pts_start = -1;
    SLICE_LOG("%s buffering continue,when first time change to play!\n", kTag);
    // The decoders are held until checkContinueWait finds enough data, which also resumes them and
    // sets the mute as it was.
    if (!me->buffering) {
      me->buffering = 1;
      pauseDecoders(*me);
      me->auto_paused = 1;
      SLICE_LOG("%s Play and auto pause\n", kTag);
    }
    // Under the lock: the work thread reads the flag on every pass.
    me->end_of_list = 0;
  }
  channelLine("[m3uplay]play sucess\n");
  SLICE_LOG("%s Play Successful!\n", kTag);
  send(*me, M3U_SLICE_EVENT_PLAY_SUCCESS, 0, 0);
  return 0;
failed:
  send(*me, M3U_SLICE_EVENT_PLAY_FAILED, 0, 0);
  return -1;
}

// Ends the work thread and the decoders but keeps the download and the format player, so play can
// start again. keep_last_frame goes to the device and tells whether the last picture stays on
// screen.
int m3u_slice_player_stop(SliceAvPlayer *me, int keep_last_frame) {
  if (!me) return -1;
  if (me->error) {
    refused(me, __LINE__);
    return -1;
  }
  if (me->status == M3U_SLICE_PAUSE) {
    SLICE_LOG("%s the status is not play,before close the Device resume the Device first!\n", kTag);
    // Resumed, the decoders would play the paused sound for as long as the work thread
    // takes to end (a tenth of a second and more): it is kept muted.
    me->muted_for_stop = 1;
    m3u_slice_player_resume(me);
  }
  // The lock must not be held here: the thread needs it to finish its pass, and the wait below
  // would never end.
  me->stop_flag = 1;
  if (me->thread) {
    while (me->stop_flag != -1) sdk_os_sleep(100);
    McThread_join(me->thread, -1);
    McThread_destroy(me->thread);
    me->thread = nullptr;
  }
  {
    Locked hold(*me);
    closeDecoder(*me, keep_last_frame);
    me->muted_for_stop = 0;
    // From here pause, resume and seek are refused until play has started a new thread.
    me->thread_started = 0;
    me->speed = 0;
    me->current_block = nullptr;
    me->status = M3U_SLICE_STOP;
  }
  channelLine("[m3uplay]stop sucess\n");
  SLICE_LOG("%s Stop Call Out,time:%d\n", kTag, static_cast<int>(now()));
  return 0;
}

int m3u_slice_player_pause(SliceAvPlayer *me) {
  if (refused(me, __LINE__)) return -1;
  bool failed = false;
  {
    Locked hold(*me);
    me->speed = 0;
    me->paused = 1;
    slice_ts_player_setspeed(me->format_handle, 0);
    // The decoders are already paused and muted for buffering, so the user's pause takes that
    // over. Buffering is closed with 100 percent, which the tick reports only after the state is
    // back to play.
    if (me->auto_paused) {
      SLICE_LOG("%s usr pause called in autopause ,cover status and do nothing\n", kTag);
      me->buffering = 0;
      me->auto_paused = 0;
      me->buffer_percent = 100;
      me->send_start_buff = 1;
    } else {
      SLICE_LOG("%s usr pause called not under autopause,set dec,current time=%d(ms)\n", kTag,
                static_cast<int>(currentTime(*me)));
      if (hasVideo(*me)) device(*me, AVM_IOCTL_VIDEO_DEC_PAUSE, 0);
      if (hasAudio(*me)) device(*me, AVM_IOCTL_AUDIO_DEC_PAUSE, 0);
    }
    if (hasAudio(*me)) device(*me, AVM_IOCTL_AUDIO_DEC_PAUSE, 0);
    me->status = M3U_SLICE_PAUSE;
    me->wait_at_end = 0;
    // A failure kept until the decoders drained: paused, they do not drain, so it is told now,
    // as one arriving during the pause is.
    failed = me->download_error_pending.exchange(0) != 0;
  }
  channelLine("[m3uplay]pause sucess\n");
  // The last value tells a pause (3) from a play or resume (0), as they share one event.
  send(*me, M3U_SLICE_EVENT_PLAY_SUCCESS, 0, 3);
  if (failed) send(*me, M3U_SLICE_EVENT_CONNECT_FAILED, 0, 0);
  return 0;
}

// Also the way back after the programme has ended: the format player is then reset and the stream
// restarts like a seek to 0.
int m3u_slice_player_resume(SliceAvPlayer *me) {
  if (refused(me, __LINE__)) return -1;
  {
    Locked hold(*me);
    SLICE_LOG("%s Resume from Normal Pause!\n", kTag);
    me->play_end_sent = 0;
    if (me->reset_needed) {
      SLICE_LOG("%s This Resume will got to restart \n", kTag);
      // Kept so that a failed reset leaves the earlier seek target in place.
      const int kept = me->seek_time;
      me->seek_time = 0;
      if (hasVideo(*me)) device(*me, AVM_IOCTL_VIDEO_DEC_CLEAR, 0);
      if (hasAudio(*me)) device(*me, AVM_IOCTL_AUDIO_DEC_CLEAR, 0);
      SLICE_LOG("%s Resume restart clear buffer \n", kTag);
      if (slice_ts_player_reset(me->format_handle) == -1) {
        channelLine("[m3uplay]resume fail\n");
        me->seek_time = kept;
        return -1;
      }
      SLICE_LOG("%s Resume restart ok\n", kTag);
      me->reset_needed = 0;
      me->flag_seek = 1;
      // The block belongs to the position before the reset and must not be pushed into the cleared
      // decoder.
      me->current_block = nullptr;
    }
    me->paused = 0;
    resumeDecoders(*me, 1);
    slice_ts_player_setspeed(me->format_handle, 1);
    me->speed = 1;
    me->status = M3U_SLICE_PLAY;
    // Checked after the decoders run again: if they have nothing to show and the cache is short,
    // they are paused once more and play goes on when buffering ends.
    if (checkDataLack(*me)) {
      SLICE_LOG("%s buffering continue,when resume to play!\n", kTag);
      me->buffering = 1;
      pauseDecoders(*me);
      me->auto_paused = 1;
      SLICE_LOG("%s resume and auto pause\n", kTag);
    } else {
      SLICE_LOG("%s buffering not needed ,resume to play\n", kTag);
    }
    me->end_of_list = 0;
    me->wait_at_end = 0;
  }
  channelLine("[m3uplay]resume sucess\n");
  send(*me, M3U_SLICE_EVENT_PLAY_SUCCESS, 0, 0);
  return 0;
}

// Only prepares the jump under the lock; the work thread orders the new download on its next pass.
// It turns a paused player back to playing, and returns 0 before the new data has arrived.
int m3u_slice_player_seek(SliceAvPlayer *me, const char *url, int time_ms) {
  if (refused(me, __LINE__)) return -1;
  if (!url || strnlen(url, M3U_SLICE_URL_MAX + 1) > M3U_SLICE_URL_MAX) {
    SLICE_LOG("%s seek url missing or of more than %d characters\n", kTag, M3U_SLICE_URL_MAX);
    return -1;
  }
  {
    Locked hold(*me);
    if (me->speed != 1) SLICE_LOG("%s Seek From PAUSE Mode,Change Status to Play!\n", kTag);
    // The URL is compared with, and kept as, the record's own copy: the caller's text lives in
    // its list or its next-URL buffer, both rewritten later. The download of the URL queued as
    // next is kept only while it still runs: once it has ended, its data has gone to the
    // decoders this seek clears, so it is fetched again.
    const bool queued = me->next_text[0] && std::strcmp(me->next_text, url) == 0;
    me->seek_time = time_ms;
    if (!queued || downloadValue(*me, LOCAL_HTTP_IOCTL_COMPLETE)) {
      copyNext(*me, url);
      // With buffering set as well, the next pass enters checkContinueWait, which finds this mark
      // and orders the switch.
      me->seek_url_pending = 1;
      me->buffering = 1;
      SLICE_LOG("%s seek to the url: %s\n", kTag, me->next_text);
    } else {
      SLICE_LOG("%s seek to the file will play next!\n", kTag);
      me->seek_url_pending = 0;
    }
    const bool wasPaused = me->status == M3U_SLICE_PAUSE;
    me->speed = 1;
    me->paused = 0;
    slice_ts_player_setspeed(me->format_handle, 1);
    // Data from the old position is dropped together with the decoders' buffers below.
    me->current_block = nullptr;
    device(*me, AVM_IOCTL_VIDEO_SET_RATE, 1);
    if (me->device_ops.ioctl) {
      SLICE_LOG("%s This seek will clear av decoder buffer\n", kTag);
      device(*me, AVM_IOCTL_VIDEO_DEC_CLEAR, 0);
      device(*me, AVM_IOCTL_VIDEO_DEC_RESUME, 0);
      device(*me, AVM_IOCTL_AUDIO_DEC_CLEAR, 0);
      device(*me, AVM_IOCTL_AUDIO_DEC_RESUME, 0);
    }
    if (wasPaused) device(*me, AVM_IOCTL_AUDIO_SET_MUTE, me->saved_mute);
    me->play_end_sent = 0;
    me->flag_seek = 1;
    pauseDecoders(*me);
    me->auto_paused = 1;
    SLICE_LOG("%s Seek Enter ,auto pause\n", kTag);
    me->end_of_list = 0;
    me->wait_at_end = 0;
    me->status = M3U_SLICE_PLAY;
    // A failure of the download being left no longer concerns the new position.
    me->download_error_pending = 0;
    // Old stamps would otherwise be compared with those after the jump.
    me->audio_pts = me->video_pts = me->last_audio_pts = me->last_video_pts = 0;
  }
  channelLine("[m3uplay]seek sucess\n");
  SLICE_LOG("%s Seek called out\n", kTag);
  return 0;
}

// Codes other than the discontinuity mark are accepted and ignored with 0. The mark itself needs a
// format player, so before the probe it has no effect.
int m3u_slice_player_setprop(SliceAvPlayer *me, int code, intptr_t, intptr_t) {
  if (!me) return -1;
  if (code == M3U_SLICE_SET_DISCONTINUITY && me->format_handle) {
    fpIoctl(*me, SLICE_TS_IOCTL_DISCONTINUITY, nullptr);
  }
  return 0;
}

// An unknown op also returns 0 but leaves *result untouched, so the caller should set it
// beforehand.
int m3u_slice_player_getprop(SliceAvPlayer *me, int op, uint32_t *result, intptr_t) {
  if (!me) return -1;
  SLICE_LOG("%s [m3u_slice_player_getprop] op: %d\n", kTag, op);
  if (!result) return 0;
  switch (op) {
    case M3U_SLICE_GET_STATUS:
      *result = static_cast<uint32_t>(m3u_status_to_code(me->status));
      break;
    case M3U_SLICE_GET_HEIGHT:
      *result = static_cast<uint32_t>(me->stream_info.video.height);
      SLICE_LOG("%s Get VID Height %d\n", kTag, me->stream_info.video.height);
      break;
    case M3U_SLICE_GET_WIDTH:
      *result = static_cast<uint32_t>(me->stream_info.video.width);
      SLICE_LOG("%s Get VID Width %d\n", kTag, me->stream_info.video.width);
      break;
    case M3U_SLICE_GET_SPEED:
      *result = static_cast<uint32_t>(me->speed.load());
      break;
    case M3U_SLICE_GET_TIME: {
      if (me->thread_started != 1) {
        *result = 0;
        break;
      }
      // Both flags are read once, so that all branches judge the same moment although the work
      // thread may change them.
      const bool buffering = me->buffering == 1;
      const bool seeking = me->flag_seek == 1;
      if (!buffering && !seeking) {
        *result = currentTime(*me);
        SLICE_LOG("%s not seek/play wait,current time is %d,current_play_time is %d\n", kTag,
                  static_cast<int>(*result), static_cast<int>(me->current_time.load()));
      } else if (buffering && seeking) {
        *result = static_cast<uint32_t>(me->seek_time.load());
        SLICE_LOG("%s get curr_time= %d when seeking\n", kTag, me->seek_time.load());
      } else if (!seeking || blockHasData(me->current_block)) {
        *result = me->current_time;
        SLICE_LOG("%s get curr_time= %d when seek wait and play wait\n", kTag, static_cast<int>(*result));
      } else {
        *result = static_cast<uint32_t>(me->seek_time.load());
        SLICE_LOG("%s get curr_time= %d when seek ok and resume decoder but no get block\n", kTag,
                  me->seek_time.load());
      }
      break;
    }
    default:
      break;
  }
  return 0;
}

int m3u_slice_player_on_timer(SliceAvPlayer *me, int flag) {
  if (flag != 0 || !me) return 0;
  if (me->stop_flag == 1 || me->closing) {
    SLICE_LOG("%s stop timer process when stop/close called :%u\n", kTag, static_cast<unsigned>(now()));
    return 0;
  }
  if (me->open_process_time != 0 && now() - me->open_process_time > 100) {
    me->open_process_time = now();
    // close spins on this mark, so a callback run from openProcess must not call close itself: the
    // mark falls only after that callback has returned.
    me->probing = 1;
    openProcess(*me);
    me->probing = 0;
  }
  const int status = me->status;
  const int percent = me->buffer_percent;
  // Sent only when marked and different from the last value, so the user gets each step once.
  if ((status == M3U_SLICE_OPEN || status == M3U_SLICE_PLAY) && me->send_start_buff && percent != me->last_sent_percent) {
    SLICE_LOG("%s me->cbk send UVO_VOD_START_BUFF:%d\n", kTag, percent);
    send(*me, M3U_SLICE_EVENT_START_BUFF, 0, percent);
    me->send_start_buff = 0;
    // After 100 both values return to 0. The next buffering then climbs from the bottom, since
    // checkContinueWait uses the last sent value as its floor, and the equal values keep a stray 0
    // from being sent.
    me->last_sent_percent = percent == 100 ? 0 : percent;
    if (percent == 100) me->buffer_percent = 0;
  }
  return 0;
}

}  // extern "C"
