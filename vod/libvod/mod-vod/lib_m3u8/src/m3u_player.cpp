// The HLS player: the index list's states on the VOD tick, the next-segment answers to the
// slice player, seeks by segment and the elapsed time.
#include "m3u_player.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "m3u_list_download.h"
#include "m3u_list_parser.h"
#include "m3u_media.h"
#include "m3u_slice_player.h"
#include "mc_mem.h"
#include "sdk_os.h"
#include "sdk_print.h"

#define HLS_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)

struct M3uPlayer {
  M3uListDownload *list_download;
  SliceAvPlayer *slice_player;
  uint32_t list_kind; // 0 none yet, 1 live, 2 static
  int32_t current_index;
  uint32_t track_number;
  std::atomic<uint32_t> play_count;
  uint32_t total_time; // s
  int32_t variant_flag;
  int32_t check_interval;
  int32_t refresh_min, refresh_max;
  uint8_t refreshing;
  uint8_t first_list_done;
  std::atomic<uint8_t> closing;
  uint32_t current_bandwidth;
  int32_t switching;
  int32_t disc_in_list;
  int32_t disc_seen;
  int32_t seek_landed;
  int32_t check_due;
  int32_t segments_since_switch;
  std::atomic<int32_t> timer_state;
  uint32_t elapsed;
  int32_t elapsed_base;
  uint32_t last_raw_time;
  uint32_t seek_target;
  uint32_t seek_segment_start;
  void *lock;
  int64_t last_list_time;
  int64_t now;
  uint8_t last_list_time_set;
  M3uPlayerCallback callback;
  void *user;
  char *list_buffer;
  // The lists fetched so far in this open, the first first: a variant that leads back to one
  // of them, or a chain of more than kMaxVariantLevels variant lists, fails the open.
  std::vector<std::string> lists_seen;
  char url[M3U_PLAYER_URL_MAX + 1];
};

namespace {

constexpr const char *kTag = "[M3U][PLAYER]";
constexpr size_t kMaxVariantLevels = 4;

// The module's state: one HLS player at a time (an open closes the player before it). The
// player is set on open and cleared on close; the parsed list, the bandwidth table and the
// next-URL buffer are set up by the open's ticks and reset whole on close. A live list is
// parsed again on the tick while the slice player's work thread asks for the next segment and
// the page reads the bandwidths: they hold `lock` (a leaf: nothing else is taken under it).
struct HlsModule {
  std::atomic<M3uPlayer *> player{nullptr};
  std::mutex lock;
  M3uPlaylist *playlist = nullptr;
  int32_t bandwidth[7] = {};
  char next_url[M3U_PLAYER_URL_MAX + 1] = {};

  // Frees the list and clears the tables (the player itself is its owner's to free).
  void reset() {
    std::lock_guard<std::mutex> hold(lock);
    if (playlist) {
      m3u_list_parser_free(playlist);
      delete playlist;
      playlist = nullptr;
    }
    std::memset(bandwidth, 0, sizeof bandwidth);
    std::memset(next_url, 0, sizeof next_url);
  }
};

HlsModule &hls() {
  static HlsModule module;
  return module;
}

void report(M3uPlayer &me, int code, int detail) {
  if (me.callback) me.callback(me.user, code, 0, detail);
}

class Locked {
 public:
  explicit Locked(M3uPlayer &me) : me_(me) { sdk_os_sem_wait(me_.lock, -1); }
  ~Locked() { sdk_os_sem_post(me_.lock); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;

 private:
  M3uPlayer &me_;
};

bool endList() { return hls().playlist && hls().playlist->end_list == 'T'; }
uint32_t firstDurationMs() { return hls().playlist && hls().playlist->segments ? hls().playlist->segments->duration_ms : 0; }

// Hands a list URL to the list download without waiting for its answer: state 1 polls 8209.
void fetchList(M3uPlayer &me) {
  m3u_list_download_ioctl(me.list_download, LOCAL_HTTP_IOCTL_NEW_URL_NO_WAIT, me.url);
}

void release(M3uPlayer *me) {
  if (me->list_buffer) MC_FREE(me->list_buffer);
  me->~M3uPlayer();
  MC_FREE(me);
  hls().reset();
  M3uPlayer *expected = me;
  hls().player.compare_exchange_strong(expected, nullptr);
}

int openIndex(M3uPlayer &me, int index) {
  std::memset(hls().next_url, 0, sizeof hls().next_url);
  me.current_index = index;
  if (m3u_list_parser_get_url(hls().playlist, index, hls().next_url) == 0)
    me.slice_player = m3u_slice_player_open(hls().next_url, m3u_player_callback);
  if (!me.slice_player) {
    HLS_LOG("%s open first index failed\n", kTag);
    return -1;
  }
  HLS_LOG("%s open first index success\n", kTag);
  m3u_slice_player_setprop(me.slice_player, M3U_SLICE_SET_FIRST_DURATION, firstDurationMs(), 0);
  if (me.disc_in_list) m3u_slice_player_setprop(me.slice_player, M3U_SLICE_SET_HAS_DISCONTINUITIES, 1, 0);
  return 0;
}

// State 1: the whole list has arrived: read it into the list buffer.
void fetchStep(M3uPlayer &me) {
  int32_t complete = 0;
  m3u_list_download_ioctl(me.list_download, LOCAL_HTTP_IOCTL_COMPLETE, &complete);
  if (!complete) return;
  int32_t cached = 0;
  m3u_list_download_ioctl(me.list_download, LOCAL_HTTP_IOCTL_BUFFERED, &cached);
  if (cached < 0 || cached >= M3U_PLAYER_LIST_SIZE) {
    HLS_LOG("%s list of %d bytes is longer than %d, not parsed\n", kTag, cached, M3U_PLAYER_LIST_SIZE - 1);
    me.timer_state = M3U_TIMER_IDLE;
    report(me, 5203, 0);
    return;
  }
  int got = 0;
  while (got < cached) {
    const int n = m3u_list_download_read(me.list_download, me.list_buffer + got, cached - got);
    if (n <= 0) break;
    got += n;
  }
  me.list_buffer[got] = '\0';
  me.timer_state = M3U_TIMER_PARSE;
}

void parseStep(M3uPlayer &me) {
  {
    std::lock_guard<std::mutex> hold(hls().lock);
    if (!hls().playlist) hls().playlist = new M3uPlaylist{};
    m3u_list_parser_init(hls().playlist);
    const int length = static_cast<int>(strnlen(me.list_buffer, M3U_PLAYER_LIST_SIZE));
    if (m3u_list_parser_parse(hls().playlist, me.list_buffer, length, me.url) != 0)
      HLS_LOG("%s list parse failed, going on with what was parsed\n", kTag);
  }
  if (!me.last_list_time_set) {
    me.last_list_time = me.now;
    me.last_list_time_set = 1;
  }
  if (me.switching) {
    me.switching = 0;
    me.segments_since_switch = 0;
  }
  {
    // The slice player's next-URL question reads the discontinuity marks from its work thread
    // under the list's lock.
    std::lock_guard<std::mutex> hold(hls().lock);
    if (hls().playlist->discontinuity_flag == 'T') {
      me.disc_seen = me.disc_in_list = 1;
      HLS_LOG("%s met discontinuity tag,update start pts when play\n", kTag);
      HLS_LOG("%s met discontinuity tag,list disc num is %d\n", kTag, hls().playlist->discontinuity_count);
    } else {
      me.disc_in_list = 0;
    }
  }
  if (me.first_list_done) {
    me.timer_state = M3U_TIMER_IDLE;
    return;
  }
  me.play_count = 0;
  if (hls().playlist->list_type == M3U_LIST_MEDIA) {
    if (endList()) {
      me.list_kind = 2;
      me.total_time = static_cast<uint32_t>(hls().playlist->total_duration_ms / 1000);
      HLS_LOG("static list,total play time is %d(s),play count is %d\n", static_cast<int>(me.total_time),
              static_cast<int>(me.play_count.load()));
    } else {
      me.refreshing = 1;
      me.refresh_min = hls().playlist->target_duration * 500;
      me.refresh_max = hls().playlist->target_duration * 1500;
      me.list_kind = 1;
    }
    me.track_number = static_cast<uint32_t>(hls().playlist->segment_count);
    if (me.track_number == 0) {
      HLS_LOG("%s media list without segments\n", kTag);
      report(me, 5203, 0);
    } else {
      openIndex(me, 0);  // a failed open reports 5203 through the slice player
    }
    me.play_count = 1;
    me.first_list_done = 1;
    me.timer_state = M3U_TIMER_IDLE;
  } else if (hls().playlist->list_type == M3U_LIST_VARIANT) {
    HLS_LOG("%s Variant list,%d bandwith for choose\n", kTag, hls().playlist->variants ? hls().playlist->variants->count : 0);
    me.variant_flag = 1;
    me.segments_since_switch = 1;
    if (hls().bandwidth[0]) {
      char url[M3U_URL_SIZE] = {};
      int bandwidth = 0;
      if (m3u_list_parser_default_url(hls().playlist, url, &bandwidth) == 0 && url[0]) {
        if (std::find(me.lists_seen.begin(), me.lists_seen.end(), url) != me.lists_seen.end() ||
            me.lists_seen.size() > kMaxVariantLevels) {
          HLS_LOG("%s variant list %s loops back or nests more than %zu levels\n", kTag, url, kMaxVariantLevels);
          report(me, 5203, 0);
          me.timer_state = M3U_TIMER_IDLE;
          return;
        }
        me.lists_seen.emplace_back(url);
        std::snprintf(me.url, sizeof me.url, "%s", url);
        me.current_bandwidth = static_cast<uint32_t>(bandwidth);
        fetchList(me);
        me.timer_state = M3U_TIMER_FETCH;
      } else {
        HLS_LOG("%s variant list without a usable variant\n", kTag);
        report(me, 5203, 0);
        me.timer_state = M3U_TIMER_IDLE;
      }
    }
  } else {
    // Nothing usable in the list: the front end hears of it once and closes the player.
    HLS_LOG("%s list without segments or variants\n", kTag);
    report(me, 5203, 0);
    me.timer_state = M3U_TIMER_IDLE;
  }
}

// 0 with the next URL in the buffer; -1 at the end (*end set for a static list) or without one.
int nextUrl(M3uPlayer &me, const char **out, int32_t *end) {
  HLS_LOG("%s get next url enter\n", kTag);
  int result = -1;
  if (!hls().playlist) return -1;
  if (!endList() && hls().playlist->has_sequence == 'T') {
    std::memset(hls().next_url, 0, sizeof hls().next_url);
    if (m3u_list_parser_get_url(hls().playlist, 0, hls().next_url) == 0) {
      *out = hls().next_url;
      ++me.play_count;
      result = 0;
    }
  } else if (endList() && me.timer_state == M3U_TIMER_IDLE) {
    HLS_LOG("%s current play count is %d,track num is %d\n", kTag, static_cast<int>(me.play_count.load()),
            static_cast<int>(me.track_number));
    if (me.play_count < me.track_number) {
      ++me.play_count;
      me.current_index = static_cast<int32_t>(me.play_count) - 1;
      std::memset(hls().next_url, 0, sizeof hls().next_url);
      if (m3u_list_parser_get_url(hls().playlist, me.current_index, hls().next_url) == 0) {
        *out = hls().next_url;
        HLS_LOG("%s Static list,Next file to open is %s\n", kTag, hls().next_url);
        result = 0;
      }
    } else {
      if (end) *end = 1;
      HLS_LOG("%s Reach the m3u8 list end,play_count is %d,track_num is %d!\n", kTag,
              static_cast<int>(me.play_count.load()), static_cast<int>(me.track_number));
    }
  }
  if (me.variant_flag == 1) {
    ++me.segments_since_switch;
    if (me.check_interval > 0 && me.segments_since_switch % me.check_interval == 0) {
      me.check_due = 1;
      HLS_LOG("current play count is %d,check bitrate before get next url\n", static_cast<int>(me.play_count.load()));
    }
  }
  return result;
}

void chooseBandwidth(M3uPlayer &me, int measured, int32_t *switch_needed) {
  if (!hls().playlist) return;
  int below = -1, above = -1;
  for (const M3uVariant *v = hls().playlist->variants; v; v = v->next) {
    if (v->bandwidth == measured) {
      below = v->bandwidth;
      break;
    }
    if (v->bandwidth < measured && v->bandwidth > below) below = v->bandwidth;
    if (v->bandwidth > measured && (above < 0 || v->bandwidth < above)) above = v->bandwidth;
  }
  const int choice = below >= 0 ? below : above;
  if (choice < 0 || static_cast<uint32_t>(choice) == me.current_bandwidth) {
    HLS_LOG("%s Current bandwith can not be switch\n", kTag);
    me.check_due = 0;
    return;
  }
  me.current_bandwidth = static_cast<uint32_t>(choice);
  me.check_due = 0;
  me.switching = 1;
  if (switch_needed) *switch_needed = 1;
  char url[M3U_URL_SIZE] = {};
  m3u_list_parser_url_for_bandwidth(hls().playlist, url, choice);
  std::snprintf(me.url, sizeof me.url, "%s", url);
  HLS_LOG("%s Switch bitrate to %d\n", kTag, choice);
  if (endList()) {
    m3u_list_parser_clear_queue(hls().playlist);
    fetchList(me);
    me.timer_state = M3U_TIMER_FETCH;
  }
}

uint32_t elapsedMs(M3uPlayer &me) {
  uint32_t raw = 0;
  m3u_slice_player_getprop(me.slice_player, M3U_SLICE_GET_TIME, &raw, 0);
  if (me.list_kind != 2 || !me.disc_in_list) {
    me.elapsed = raw;
  } else {
    if (raw != me.last_raw_time) {
      if (me.disc_seen && me.seek_landed == 0 && raw < me.last_raw_time) me.elapsed_base = static_cast<int32_t>(me.elapsed);
      me.elapsed = static_cast<uint32_t>(me.elapsed_base) + raw;
      if (me.disc_seen) me.seek_landed = 0;
    } else if (raw == me.seek_target) {
      me.elapsed = me.seek_target;
      me.seek_target = 0xFFFFFFFFu;
      me.elapsed_base = static_cast<int32_t>(me.seek_segment_start);
      if (me.disc_seen) me.seek_landed = 1;
    }
    me.last_raw_time = raw;
  }
  if (me.list_kind == 2 && hls().playlist)
    me.elapsed = static_cast<uint32_t>(std::min<int64_t>(me.elapsed, hls().playlist->total_duration_ms));
  return me.elapsed;
}

// A handle that is not the current player (closed, or replaced by a later open) is refused
// before it is read.
bool missing(const M3uPlayer *me) { return !me || me != hls().player || !me->slice_player || !me->list_download; }

}  // namespace

extern "C" {

M3uPlayer *m3u_player_current(void) { return hls().player; }

M3uPlayer *m3u_player_open(const char *url, void *user, M3uPlayerCallback callback) {
  if (hls().player) {
    HLS_LOG("open new list,close old one\n");
    m3u_player_close(hls().player);
  }
  // The SDK heap's bytes in use before a session and after it (read by the benchmark).
  HLS_LOG("%s heap in use %ld bytes at open\n", kTag, McMem_getUsedSize());
  void *block = MC_CALLOC(1, sizeof(M3uPlayer));
  if (!block) return nullptr;
  auto *me = new (block) M3uPlayer{};
  me->list_buffer = static_cast<char *>(MC_CALLOC(1, M3U_PLAYER_LIST_SIZE));
  hls().reset();
  {
    std::lock_guard<std::mutex> hold(hls().lock);
    hls().bandwidth[0] = 1;
  }
  me->callback = callback;
  me->user = user;
  me->seek_target = 0xFFFFFFFFu;
  me->check_interval = M3U_PLAYER_CHECK_INTERVAL;
  const bool legal = url && strncasecmp(url, "http://", 7) == 0 && strnlen(url, M3U_PLAYER_URL_MAX + 1) <= M3U_PLAYER_URL_MAX;
  if (!legal || !me->list_buffer) {
    HLS_LOG("%s M3U8 url is illegal\n", kTag);
    HLS_LOG("%s M3U8 open failed\n", kTag);
    report(*me, 5203, 0);
    release(me);
    return nullptr;
  }
  std::snprintf(me->url, sizeof me->url, "%s", url);
  me->lists_seen.emplace_back(me->url);
  hls().player = me;
  me->list_download = m3u_list_download_open(me->url, "rb");
  if (me->list_download) {
    m3u_list_download_ioctl(me->list_download, LOCAL_HTTP_IOCTL_SET_USER, me);
    m3u_list_download_ioctl(me->list_download, LOCAL_HTTP_IOCTL_SET_CALLBACK,
                            reinterpret_cast<void *>(+[](void *user, int message, uintptr_t, uintptr_t) {
                              return m3u_player_callback(user, message, 0, 0);
                            }));
  }
  me->timer_state = M3U_TIMER_FETCH;
  me->closing = 0;
  char name[16];
  std::snprintf(name, sizeof name, "mHLS%d", 0);
  me->lock = me->list_download ? sdk_os_sem_create(name, 1, 0) : nullptr;
  if (!me->lock) {
    if (me->list_download) HLS_LOG("%s M3U8 open create semi failed\n", kTag);
    HLS_LOG("%s M3U8 open failed\n", kTag);
    report(*me, 5203, 0);
    m3u_player_close(me);
    return nullptr;
  }
  return me;
}

int m3u_player_close(M3uPlayer *me) {
  if (!me || me != hls().player) return -1;
  me->closing = 1;
  int result = -1;
  if (me->slice_player) {
    SliceAvPlayer *slice = me->slice_player;
    me->slice_player = nullptr;  // its own 5211 is not passed on
    result = m3u_slice_player_close(slice);
    HLS_LOG("%s m3u slice player close success\n", kTag);
  }
  if (me->lock) sdk_os_sem_destroy(me->lock);
  HLS_LOG("%s m3u semi release success\n", kTag);
  if (me->list_download) m3u_list_download_close(me->list_download);
  me->list_download = nullptr;
  HLS_LOG("%s m3u list download close success\n", kTag);
  if (me->callback) {
    report(*me, 5211, 0);
    HLS_LOG("%s send 5211 message success\n", kTag);
  }
  release(me);
  HLS_LOG("%s m3u source release success\n", kTag);
  HLS_LOG("%s heap in use %ld bytes after close\n", kTag, McMem_getUsedSize());
  return result;
}

int m3u_player_play(M3uPlayer *me) {
  if (missing(me) || me->closing) return -1;
  me->seek_target = 0xFFFFFFFFu;
  return m3u_slice_player_play(me->slice_player);
}
int m3u_player_pause(M3uPlayer *me) { return missing(me) ? -1 : m3u_slice_player_pause(me->slice_player); }
int m3u_player_resume(M3uPlayer *me) { return missing(me) ? -1 : m3u_slice_player_resume(me->slice_player); }
int m3u_player_stop(M3uPlayer *me, int keep_last_frame) {
  if (missing(me) || me->closing) return -1;
  return m3u_slice_player_stop(me->slice_player, keep_last_frame);
}

int m3u_player_seek(M3uPlayer *me, const char *position) {
  if (missing(me) || !hls().playlist) return -1;
  if (me->list_kind != 2) {
    HLS_LOG("LIVETV do not support seek\n");
    return -1;
  }
  const int total = static_cast<int>(hls().playlist->total_duration_ms / 1000);
  const int time = m3u_seek_text_to_sec(position, total);
  if (time < 0 || time > total) {
    HLS_LOG("%s seek time exceed total time\n", kTag);
    return -1;
  }
  Locked hold(*me);
  const char *url = nullptr;
  int index = 0, start = 0;
  if (m3u_list_parser_seek(hls().playlist, time, &url, &index, &start) != 0 || !url) return -1;
  HLS_LOG("m3u8 seek to time %d,path %s,current play count is %d,pre duration before seek is %u(s)\n", time, url, index,
          static_cast<unsigned>(start));
  me->play_count = static_cast<uint32_t>(index);
  me->current_index = index - 1;
  me->seek_segment_start = static_cast<uint32_t>(start) * 1000u;
  me->seek_target = static_cast<uint32_t>(time) * 1000u;
  const int result = m3u_slice_player_seek(me->slice_player, url, static_cast<int>(me->seek_target));
  if (result == 0 && me->disc_in_list) {
    me->last_raw_time = me->seek_target;
    me->elapsed_base = static_cast<int32_t>(me->seek_segment_start);
    me->seek_landed = 1;
    m3u_slice_player_setprop(me->slice_player, M3U_SLICE_SET_DISCONTINUITY, 1, 0);
  }
  return result;
}

int m3u_player_getprop(int code, void *out, void *) {
  HLS_LOG("[m3u_player_getprop] op: %d\n", code);
  M3uPlayer *me = hls().player;
  if (!me) return -1;
  auto *word = static_cast<uint32_t *>(out);
  switch (code) {
    case M3U_PLAYER_PROP_GET_BANDWIDTH_LIST: {
      std::lock_guard<std::mutex> hold(hls().lock);
      if (me->variant_flag != 1 || !hls().playlist || !out) return -1;
      int n = 0;
      for (const M3uVariant *v = hls().playlist->variants; v && n < 5; v = v->next) hls().bandwidth[2 + n++] = v->bandwidth;
      hls().bandwidth[1] = n;
      std::memcpy(out, hls().bandwidth, sizeof hls().bandwidth);
      return 0;
    }
    case M3U_PLAYER_PROP_GET_BANDWIDTH:
      if (word) *word = me->current_bandwidth;
      return -1;
    case M3U_PLAYER_PROP_GET_DURATION:
      if (me->list_kind == 2) {
        if (word) *word = me->total_time;
        HLS_LOG("%s[Getprop] For Vod M3U_PLAYER_PROP_GET_DURATION = %d\n", kTag, static_cast<int>(me->total_time));
        return 0;
      }
      if (word) *word = 0xFFFFFFFFu;
      HLS_LOG("%s[Getprop] For LiveTV M3U_PLAYER_PROP_GET_DURATION = %d\n", kTag, -1);
      return -1;
    case M3U_PLAYER_PROP_GET_STATUS:
      if (!me->slice_player) {
        if (word) *word = 3;
        return -1;
      }
      return m3u_slice_player_getprop(me->slice_player, M3U_SLICE_GET_STATUS, word, 0);
    case M3U_PLAYER_PROP_GET_VIDEO_HEIGHT:
    case M3U_PLAYER_PROP_GET_VIDEO_WIDTH:
      if (me->slice_player) m3u_slice_player_getprop(me->slice_player, code, word, 0);
      return -1;
    case M3U_PLAYER_PROP_GET_RATE: {
      if (!me->slice_player) return -1;
      const int result = m3u_slice_player_getprop(me->slice_player, M3U_SLICE_GET_SPEED, word, 0);
      HLS_LOG("[Getprop] M3U_PLAYER_PROP_GET_RATE = %d\n", word ? static_cast<int>(*word) : 0);
      return result;
    }
    case M3U_PLAYER_PROP_GET_ELAPSED: {
      if (!me->slice_player) return -1;
      uint32_t ms;
      {
        Locked hold(*me);
        ms = elapsedMs(*me);
      }
      if (word) *word = ms / 1000u;
      HLS_LOG("[Getprop] M3U_PLAYER_PROP_GET_ELAPSED = %d\n", static_cast<int>(ms / 1000u));
      return 0;
    }
    default:
      return -1;
  }
}

int m3u_player_on_timer(int message, uintptr_t, uintptr_t) {
  M3uPlayer *me = hls().player;
  if (!me || me->closing) return 0;
  me->now = sdk_time_getMs();
  if (message == 0) {
    switch (me->timer_state) {
      case M3U_TIMER_FETCH:
        fetchStep(*me);
        break;
      case M3U_TIMER_PARSE:
        parseStep(*me);
        break;
      case M3U_TIMER_IDLE:
        // A refresh is due once half a target duration has passed; a late tick refreshes at
        // once rather than never.
        if (me->refreshing && me->now - me->last_list_time >= me->refresh_min) {
          HLS_LOG("cur time is %d,last time is %d,update variant list\n", static_cast<int>(me->now),
                  static_cast<int>(me->last_list_time));
          me->timer_state = M3U_TIMER_REFRESH;
          me->last_list_time = me->now;
        }
        break;
      case M3U_TIMER_REFRESH:
        if (endList()) {
          me->refreshing = 0;
        } else {
          fetchList(*me);
          me->timer_state = M3U_TIMER_FETCH;
        }
        break;
      default:
        break;
    }
  }
  if (me->slice_player) m3u_slice_player_on_timer(me->slice_player, message);
  return 0;
}

int m3u_player_callback(void *, int message, intptr_t p1, intptr_t p2) {
  M3uPlayer *me = hls().player;
  if (!me) {
    HLS_LOG("player handle null, error return\n");
    return -1;
  }
  switch (message) {
    case M3U_LIST_MSG_FAILED:
      report(*me, 5203, 0);
      return 0;
    case M3U_SLICE_MSG_BANDWIDTH_CHECK:
      chooseBandwidth(*me, static_cast<int>(p1), reinterpret_cast<int32_t *>(p2));
      return 0;
    case M3U_SLICE_MSG_PROBED:
      me->variant_flag = 0;
      if (p1) *reinterpret_cast<int32_t *>(p1) = 0;
      return 0;
    case M3U_SLICE_MSG_GET_SWITCHING:
      if (p1) *reinterpret_cast<int32_t *>(p1) = me->switching;
      return 0;
    case M3U_SLICE_MSG_GET_CHECK_DUE:
      if (p1) *reinterpret_cast<int32_t *>(p1) = me->check_due;
      return 0;
    case M3U_SLICE_MSG_GET_NEXT_URL: {
      int result;
      bool section_starts;
      {
        std::lock_guard<std::mutex> hold(hls().lock);
        result = nextUrl(*me, reinterpret_cast<const char **>(p1), reinterpret_cast<int32_t *>(p2));
        // The segment just handed out is the play count's (1-based); the parser's query answers
        // for the segment after play count - 1, so it is asked with the count one higher.
        section_starts = result == 0 && me->disc_in_list && me->disc_seen &&
                         m3u_list_parser_is_disc_start(hls().playlist, static_cast<int>(me->play_count) + 1) == 0;
      }
      if (section_starts && me->slice_player)
        m3u_slice_player_setprop(me->slice_player, M3U_SLICE_SET_DISCONTINUITY, 1, 0);
      return result;
    }
    case M3U_SLICE_MSG_TIME_TO_INDEX: {
      const uint32_t first = firstDurationMs();
      if (first == 0) {
        HLS_LOG("duration of the first ts is 0,error out\n");
        if (p2) *reinterpret_cast<uint32_t *>(p2) = 0;
      } else if (p2) {
        *reinterpret_cast<uint32_t *>(p2) = static_cast<uint32_t>(p1) / first;
      }
      return 0;
    }
    case 5202:
    case 5203:
    case 5205:
      report(*me, message, 0);
      return 0;
    case 5210:
      if (me->play_count == me->track_number)
        report(*me, 5210, 0);
      else
        HLS_LOG("%s recv 5210 but come to next url??\n", kTag);
      return 0;
    case 5222:
      report(*me, 5222, static_cast<int>(p2));
      return 0;
    default:
      return 0;
  }
}

}  // extern "C"
