// The twin sub-players that hand a source to a player doing all streaming and decoding
// itself: the local AV sub-player over the local media player and the HLS sub-player over the
// HLS player. They only translate the front end's calls and properties, and pass the player's
// notifications (on the player's threads) to the instance's page-event queue.
//
// `opened` is written by the notification on the player's thread and read by the page's: it
// is reached atomically. Each instance keeps its own status text.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "avmgr_types.h"
#include "m_player_internal.h"
#include "vod_porting.h"

namespace {

// Runs two sub-players through one set of routines, each taking a Twin that selects the entry
// table, the log prefix and the property rows; the exported functions only bind the Twin. A
// prepared notification, or a successful file-info open, sets `opened`, and until then play,
// pause, seek, stop and property calls are refused. The trick bit in the play record decides
// whether speed 1 resumes or starts the source. Close ends the cycle by clearing handle, trick bit
// and `opened`.
std::atomic<const LocalAvPlayerEntries *> g_local{nullptr};
std::atomic<const M3uPlayerEntries *> g_m3u{nullptr};
// Value-initialised tables stand in until one is registered, so readers get a reference to a table
// and test only the entry they need.
const LocalAvPlayerEntries kNoLocal{};
const M3uPlayerEntries kNoM3u{};

// The table is reached by pointer at each call and never copied here, so the one registered has to
// outlive its use. Registering null goes back to the empty table.
const LocalAvPlayerEntries &local() {
  const LocalAvPlayerEntries *e = g_local.load();
  return e ? *e : kNoLocal;
}
const M3uPlayerEntries &m3u() {
  const M3uPlayerEntries *e = g_m3u.load();
  return e ? *e : kNoM3u;
}

// An absent entry gives -1, which callers treat like a refusal by the player. The function pointer
// is passed by value, so the null test and the call use the same one even if the table is
// exchanged in between.
template <typename F, typename... A>
int call(F f, A... args) {
  return f ? f(args...) : -1;
}

constexpr int kP2pSourceMax = 511;
constexpr int kSubtitleMax = 8;
constexpr int kSubtitleEntrySize = 104;

// Reading codes of the players.
enum : int {
  kDuration = 93, kStatus = 94, kValue95 = 95, kValue96 = 96, kValue97 = 97, kRate = 99, kElapsed = 100,
  kTrackCount = 105, kTrackCurrent = 106, kTrackSupported = 107, kValue124 = 124, kSubtitleCount = 48,
  kSubtitleEntry = 49, kSubtitleCurrent = 52, kValue127 = 127, kValue128 = 128, kValue129 = 129, kValue118 = 118,
  kValue55 = 55,
};
// Writing codes of the local media player.
enum : int {
  kSetDuration = 80, kSetVolume = 44, kSetMute = 42, kSetTrack = 131, kSetSubtitle = 51, kSet56 = 56, kSet57 = 57,
};

// These wrap a plain field of the play record. While threads share it, each access has to go
// through an atomic_ref, because mixing in a plain read or write would be a data race.
int openedOf(MPlayerPlayRecord &r) { return std::atomic_ref<int32_t>(r.opened).load(); }
void setOpened(MPlayerPlayRecord &r, int value) { std::atomic_ref<int32_t>(r.opened).store(value); }

// Changes one bit by an atomic read-modify-write, so other bits of `state` set meanwhile by
// another thread survive. The bit is also set by pause, so it means "speed 1 must resume", not
// just fast play.
void setTrick(MPlayerPlayRecord &r, bool on) {
  std::atomic_ref<uint32_t> state(r.state);
  if (on)
    state.fetch_or(M_PLAYER_STATE_TRICK);
  else
    state.fetch_and(~static_cast<uint32_t>(M_PLAYER_STATE_TRICK));
}
bool trickOf(MPlayerPlayRecord &r) { return std::atomic_ref<uint32_t>(r.state).load() & M_PLAYER_STATE_TRICK; }

// A running count and not a flag: seek compares its value before and after the player's call, so
// nothing has to reset it.
std::atomic_ref<uint32_t> outOfRangeOf(MPlayerPlayRecord &r) { return std::atomic_ref<uint32_t>(r.outOfRangeSeen); }


// Null means there is no player to close; a failed open stores null as well.
void *handleOf(MPlayerPlayRecord &r) { return std::atomic_ref<void *>(r.handle).load(); }
void setHandle(MPlayerPlayRecord &r, void *h) { std::atomic_ref<void *>(r.handle).store(h); }

// The two twins differ in their log prefix, their players and a few rows of the tables.
struct Twin {
  bool hls;
  const char *tag;  // "LOCAL AV" or "M3U8"
};
constexpr Twin kLocalAv{false, "LOCAL AV"};
constexpr Twin kHls{true, "M3U8"};

constexpr int kPlayFailed = 5206;
constexpr int kOutOfRange = 5224;

// A fast forward, rewind or seek the player refused: the page hears it as a failed play
// request, since the method's own answer to the page does not carry the refusal.
void tellRefused(const Twin &t, MPlayerInstance *instance, const char *what) {
  MPLAYER_LOG("[VOD][%s]localav_player_%s refused by the player\n", t.tag, what);
  m_player_send_to_page(instance, M_PLAYER_EVENT_KIND, kPlayFailed, 0);
}

// The pointer is checked against the manager's table before it is used, so null, a foreign pointer
// or a missing manager all end in null. It does not tell whether the slot is taken.
MPlayerPlayRecord *recordOf(MPlayerInstance *instance) {
  MPlayerInstance *p = mplayer::known(instance);
  if (!p) {
    MPLAYER_FAILED();
    return nullptr;
  }
  return &p->playRecord;
}

// The status texts are written by the page's thread and the players' notifications.
std::mutex g_statusLock;

// The player's reading by code.
int readCode(const Twin &t, MPlayerPlayRecord &r, int code, void *out, uintptr_t extra = 0) {
  // The HLS getprop takes no handle, so the record goes unused on this branch; the local ioctl
  // needs the handle and takes the out pointer as an integer.
  if (t.hls) return call(m3u().getprop, code, out, extra);
  return call(local().ioctl, handleOf(r), code, reinterpret_cast<uintptr_t>(out), extra);
}

// The two players number their states differently: 1 is "stop" for the local player and "play" for
// the HLS one. A number outside the table gives null, on which callers fall back to the text
// already in the record.
const char *statusText(const Twin &t, int number) {
  static const char *const kLocal[] = {"play", "stop", "pause", "backward", "forward", "slow"};
  static const char *const kM3u[] = {nullptr, "play", "pause", "stop"};
  if (t.hls) return number >= 1 && number <= 3 ? kM3u[number] : nullptr;
  return number >= 0 && number <= 5 ? kLocal[number] : nullptr;
}

// The sense is inverted: true tells the caller to give up and return -1.
bool notOpened(const Twin &t, MPlayerPlayRecord &r, const char *what) {
  if (openedOf(r)) return false;
  MPLAYER_LOG("[VOD][%s]localav_player_%s, the player not open success error return!\n", t.tag, what);
  return true;
}

int open(const Twin &t, MPlayerInstance *instance, const char *url, int sourceType) {
  MPlayerPlayRecord *r = recordOf(instance);
  if (!r || !url) {
    if (r) MPLAYER_FAILED();
    return -1;
  }
  MPLAYER_LOG("[VOD][%s]localav_player_open source = %s, type = %d\n", t.tag, url, sourceType);
  // Cleared before the player is asked, because the prepared notification comes on the player's
  // thread and may arrive before open returns. Clearing afterwards would wipe it out and leave
  // play refused.
  setOpened(*r, 0);
  r->sourceType = sourceType;
  void *h = nullptr;
  if (t.hls) {
    MPLAYER_LOG("[VOD][M3U8] open url for m3u8 %s\n", url);
    if (m3u().open) h = m3u().open(url, instance, tavrix_hls_notify);
  } else if (sourceType == M_PLAYER_SOURCE_FILE_INFO) {
    if (local().open) h = local().open(url, instance, LOCAL_AV_OPEN_INFO_ONLY);
    // An info-only open passes a marker where the notify function would go, so no prepared
    // notification is there to set this. Without it the property readings would be refused.
    if (h) setOpened(*r, 1);
  } else {
    std::string text = url;
    if (sourceType == M_PLAYER_SOURCE_P2P_LIVE) {
      // The cap applies to the URL before the 10-character prefix is added, so the text handed
      // over is at most 521 characters.
      text = "LiveP2P://" + text.substr(0, kP2pSourceMax);
      MPLAYER_LOG("[VOD][LOCAL AV] for p2p livetv change source to %s\n", text.c_str());
    }
    if (local().open) h = local().open(text.c_str(), instance, reinterpret_cast<uintptr_t>(tavrix_localav_notify));
  }
  setHandle(*r, h);
  return h ? 0 : -1;
}

// Answers 0 for a known instance even when there is no handle or the player's close fails, so it
// can be repeated: the second call finds a null handle and only clears the state again.
int close(const Twin &t, MPlayerInstance *instance) {
  MPlayerPlayRecord *r = recordOf(instance);
  if (!r) return -1;
  if (void *h = handleOf(*r)) {
    if (t.hls)
      call(m3u().close, h);
    else
      call(local().close, h);
  }
  setHandle(*r, nullptr);
  setTrick(*r, false);
  // Cleared after the player's close has returned, so a prepared notification heard during that
  // call does not leave the instance marked as opened.
  setOpened(*r, 0);
  return 0;
}

// Speed 1 means normal play, 0 and below go to rewind and the rest to forward. After a pause the
// trick bit is set, so play(1) calls resume; without the bit it calls the player's play.
int play(const Twin &t, MPlayerInstance *instance, int speed) {
  MPlayerPlayRecord *r = recordOf(instance);
  if (!r) return -1;
  MPLAYER_LOG("[VOD][%s] localav_player_play speed = %d\n", t.tag, speed);
  if (notOpened(t, *r, "play")) return -1;
  void *h = handleOf(*r);
  // Only a fresh start on the local player changes this. A refused rewind or forward leaves it at
  // 0 and reaches the page as an event.
  int result = 0;
  if (t.hls) {
    if (speed == 1)
      trickOf(*r) ? call(m3u().resume, h) : call(m3u().play, h);
    else
      tellRefused(t, instance, speed <= 0 ? "rewind" : "forward");  // the HLS player has no trick play
  } else if (speed == 1) {
    if (trickOf(*r))
      call(local().resume, h);
    else
      result = call(local().play, h, static_cast<const char *>(instance->url), 0);
  } else {
    // A refused trick play leaves the player as it played: no trick state, and the page told.
    const int trickResult = speed <= 0 ? call(local().rewind, h, speed) : call(local().forward, h, speed);
    if (trickResult != 0) {
      tellRefused(t, instance, speed <= 0 ? "rewind" : "forward");
      return result;
    }
  }
  setTrick(*r, speed != 1);
  return result;
}

int pause(const Twin &t, MPlayerInstance *instance) {
  MPlayerPlayRecord *r = recordOf(instance);
  if (!r) return -1;
  if (notOpened(t, *r, "pause")) return -1;
  const int result = t.hls ? call(m3u().pause, handleOf(*r)) : call(local().pause, handleOf(*r));
  // Set whatever the player answered, so the next play at speed 1 resumes and does not start the
  // source again.
  setTrick(*r, true);
  return result;
}

// The speed goes to the log only; the local player gets 0 in its place and the HLS player gets
// none.
int seek(const Twin &t, MPlayerInstance *instance, const char *position, int speed) {
  MPlayerPlayRecord *r = recordOf(instance);
  if (!r || !position) {
    if (r) MPLAYER_FAILED();
    return -1;
  }
  MPLAYER_LOG("[VOD][%s]localav_player_seek position = %s, speed = %d\n", t.tag, position, speed);
  if (notOpened(t, *r, "seek")) return -1;
  if (t.hls) {
    const int result = call(m3u().seek, handleOf(*r), position);
    if (result != 0) tellRefused(t, instance, "seek");
    setTrick(*r, false);
    return result;
  }
  // A seek past the end is told by the player's own 5224 (heard during the call); any other
  // refusal is told here.
  const uint32_t outOfRangeBefore = outOfRangeOf(*r).load();
  const int result = call(local().seek, handleOf(*r), position, 0);
  // If the counter went from 3 to 4 during the call, the notification has already queued its own
  // event, and a 5206 on top would report the same seek twice.
  if (result != 0 && outOfRangeOf(*r).load() == outOfRangeBefore) tellRefused(t, instance, "seek");
  // A seek drops the trick bit, so the next play at speed 1 calls the player's play and not
  // resume.
  setTrick(*r, false);
  return result;
}

// Leaves the handle and `opened` as they are, so play may follow a stop; only close lets go of the
// player.
int stop(const Twin &t, MPlayerInstance *instance, int keepLastFrame) {
  MPlayerPlayRecord *r = recordOf(instance);
  if (!r) return -1;
  if (notOpened(t, *r, "stop")) return -1;
  const int result =
      t.hls ? call(m3u().stop, handleOf(*r), keepLastFrame) : call(local().stop, handleOf(*r), keepLastFrame);
  setTrick(*r, false);
  return result;
}

// Property buffers come in as void pointers, and memcpy makes no demand on their alignment or
// declared type.
void writeInt(void *out, int32_t v) { std::memcpy(out, &v, sizeof v); }
int32_t readInt(const void *in) {
  int32_t v = 0;
  std::memcpy(&v, in, sizeof v);
  return v;
}

// Maps the page's property numbers to the players' reading codes. The first switch serves both
// twins, the second only the local player. Most rows let the player write straight into the
// caller's buffer, and its answer becomes the result.
int getProperty(const Twin &t, MPlayerInstance *instance, int prop, void *out) {
  MPlayerPlayRecord *r = recordOf(instance);
  if (!r) return -1;
  MPLAYER_LOG("[VOD][%s]localav_player_get_property prop = %d\n", t.tag, prop);
  if (!openedOf(*r)) {
    MPLAYER_LOG("[VOD][%s]localav_player_get_property prop = %d failed ,not handle or not play\n", t.tag, prop);
    return -1;
  }
  // The property 32 call carries the track id in the out pointer's place.
  if (!out && prop != 32) {
    MPLAYER_FAILED();
    return -1;
  }
  auto simple = [&](int code) { return readCode(t, *r, code, out); };
  switch (prop) {
    case 1: {
      const int result = simple(kRate);
      MPLAYER_LOG("[VOD][%s]M_PLAYER_PROP_CURRENT_SPEED = %d\n", t.tag, readInt(out));
      return result;
    }
    case 4: {
      const int result = simple(kDuration);
      MPLAYER_LOG("[VOD][%s]M_PLAYER_PROP_DURATION = %d\n", t.tag, readInt(out));
      return result;
    }
    case 9: return simple(kValue97);
    case 10: {
      const int result = simple(kElapsed);
      MPLAYER_LOG("[VOD][%s]M_PLAYER_PROP_ELAPSE = %d\n", t.tag, readInt(out));
      return result;
    }
    case 11: {
      int32_t duration = 0, elapsed = 0;
      // Joined with | and not ||, so both readings run and a failure of either one shows in the
      // result.
      const int result = readCode(t, *r, kDuration, &duration) | readCode(t, *r, kElapsed, &elapsed);
      // With no known duration there is nothing to divide by, so `out` stays as the caller left
      // it.
      if (duration == 0) return result;
      // The local player's elapsed time is a thousand times finer than its duration, while the HLS
      // player uses one unit for both. Local: duration 120 and elapsed 30000 give 30000 * 100 /
      // 120000 = 25. HLS: 120 and 30 also give 25. The 64-bit arithmetic keeps elapsed * 100 from
      // overflowing.
      const int64_t whole = t.hls ? int64_t{duration} : int64_t{duration} * 1000;
      writeInt(out, static_cast<int32_t>(int64_t{elapsed} * 100 / whole));
      return result;
    }
    case 15: {
      int32_t number = -1;
      const int result = readCode(t, *r, kStatus, &number);
      // Taken after the player has been asked, so the lock is not held across a call into the
      // player.
      std::lock_guard<std::mutex> hold(g_statusLock);
      if (const char *text = statusText(t, number)) std::snprintf(r->status, sizeof r->status, "%s", text);
      const char *status = r->status;
      // The caller gets a pointer to the record's own buffer, so `out` must hold a pointer, and a
      // later reading may change the text behind it.
      std::memcpy(out, &status, sizeof status);
      return result;
    }
    case 19: writeInt(out, 8); return 0;
    case 29: {
      const int result = simple(kTrackCount);
      MPLAYER_LOG("[VOD][%s]M_PLAYER_PROP_AUDIO_TRACKS total num = %d\n", t.tag, readInt(out));
      return result;
    }
    case 30: {
      const int result = simple(kTrackCurrent);
      MPLAYER_LOG("[VOD][%s]M_PLAYER_PROP_AUDIO_TRACKS ID = %d\n", t.tag, readInt(out));
      return result;
    }
    case 32: return simple(kTrackSupported);
    case 34: {
      auto *words = static_cast<int32_t *>(out);
      // The readings land in the third and fourth words, at bytes 8 and 12; the first two words
      // are not touched.
      return readCode(t, *r, kValue96, words + 2) | readCode(t, *r, kValue95, words + 3);
    }
    case 35: {
      int32_t count = 0;
      int result = readCode(t, *r, kSubtitleCount, &count);
      // The count is clamped before it is written, so it agrees with the entries that follow: 12
      // becomes 8, and -1 becomes 0.
      if (count > kSubtitleMax) count = kSubtitleMax;
      if (count < 0) count = 0;
      writeInt(out, count);
      // Entries start right after the count word: entry 0 at byte 4, entry 1 at byte 108, entry 7
      // at byte 732. A full list takes 836 bytes of the caller's buffer.
      auto *entries = static_cast<unsigned char *>(out) + sizeof(int32_t);
      for (int i = 0; i < count; ++i)
        result |= readCode(t, *r, kSubtitleEntry, entries + i * kSubtitleEntrySize, static_cast<uintptr_t>(i));
      return result;
    }
    case 36: return simple(kSubtitleCurrent);
    case 37: return simple(kValue127);
    default: break;
  }
  if (t.hls) return -1;
  switch (prop) {
    case 33: return simple(kValue124);
    case 38: return simple(kValue128);
    case 40: return simple(kValue129);
    case 49: simple(kValue118); return simple(kValue55);
    case 42: return simple(kValue55);
    default: return -1;
  }
}

}  // namespace

extern "C" {

void localav_player_set_entries(const LocalAvPlayerEntries *entries) { g_local.store(entries); }
void hls_player_set_entries(const M3uPlayerEntries *entries) { g_m3u.store(entries); }

int localav_player_open(MPlayerInstance *instance, const char *url, int sourceType) {
  return open(kLocalAv, instance, url, sourceType);
}
int localav_player_close(MPlayerInstance *instance) { return close(kLocalAv, instance); }
int localav_player_play(MPlayerInstance *instance, int speed) { return play(kLocalAv, instance, speed); }
int localav_player_pause(MPlayerInstance *instance) { return pause(kLocalAv, instance); }
int localav_player_seek(MPlayerInstance *instance, const char *position, int speed) {
  return seek(kLocalAv, instance, position, speed);
}
int localav_player_stop(MPlayerInstance *instance, int keepLastFrame) { return stop(kLocalAv, instance, keepLastFrame); }
int localav_player_get_property(MPlayerInstance *instance, int prop, void *out) {
  return getProperty(kLocalAv, instance, prop, out);
}

int localav_player_set_property(MPlayerInstance *instance, int prop, uintptr_t value) {
  MPlayerPlayRecord *r = recordOf(instance);
  if (!r) return -1;
  MPLAYER_LOG("[VOD][LOCAL AV]localav_player_set_property prop = %d\n", prop);
  if (notOpened(kLocalAv, *r, "set_property")) return -1;
  void *h = handleOf(*r);
  auto write = [&](int code, uintptr_t v) { return call(local().ioctl, h, code, v, uintptr_t{0}); };
  switch (prop) {
    // The page's value is scaled for the player: 90 becomes 90000. The signed cast keeps a
    // negative value negative.
    case 4: return write(kSetDuration, static_cast<uintptr_t>(static_cast<intptr_t>(value) * 1000));
    case 24: return write(kSetVolume, value);
    case 25:
      // Mute goes to the AV manager's main sample, if there is one, and also to the player; only
      // the player's answer is returned.
      if (const int sample = vod_av_main_sample()) vod_av_ioctl(sample, AVM_IOCTL_AUDIO_SET_MUTE, value);
      return write(kSetMute, value);
    case 26:
      if (value && local().videoSample) vod_av_window_ctl(local().videoSample(), AVM_WINCTL_SET_LOCATION, value);
      return 0;
    case 31: {
      const int result = write(kSetTrack, value);
      MPLAYER_LOG("[VOD][LOCAL AV]M_PLAYER_PROP_AUDIO_SET_CURR_TRACK ID = %d, ret = %d\n", static_cast<int>(value),
                  result);
      return result;
    }
    case 41: return write(kSetSubtitle, value);
    case 43: return write(kSet56, value);
    case 48:
      if (local().subtitleTaken && local().subtitleTaken())
        MPLAYER_LOG("[VOD][LOCAL AV]there is another media opend the subtitle skip the set url\n");
      return -1;
    case 50: return write(kSet57, value);
    default: return -1;
  }
}

// An instance outside the manager's table is logged and dropped with 0, so a late notification
// after the manager is gone touches no record.
int tavrix_localav_notify(void *instance, int code, int, int p2) {
  MPlayerInstance *p = mplayer::known(static_cast<MPlayerInstance *>(instance));
  MPLAYER_LOG("[VOD][LOCAL AV] tavrix_localav_notify msg = %d\n", code);
  if (!p) {
    MPLAYER_LOG("[VOD][LOCAL AV] tavrix_localav_notify error handle = %d\n", static_cast<int>(reinterpret_cast<intptr_t>(instance)));
    return 0;
  }
  MPlayerPlayRecord &r = p->playRecord;
  // Must come before the event is queued below: the page may call play as soon as it hears of it,
  // and would be refused while this is still 0.
  if (code == M_PLAYER_EVENT_PREPARED) setOpened(r, 1);
  if (code == kOutOfRange) outOfRangeOf(r).fetch_add(1);
  if (code == M_PLAYER_EVENT_PROGRAM_END) {
    // The status text as property 15 would read it at this moment.
    int32_t number = -1;
    // Before the player has opened, the number stays -1, statusText gives null and the text last
    // stored in the record decides.
    if (openedOf(r)) readCode(kLocalAv, r, kStatus, &number);
    std::lock_guard<std::mutex> hold(g_statusLock);
    const char *text = statusText(kLocalAv, number);
    // Replaces the player's own p2: 1 when the program ended while running forward, 0 otherwise.
    p2 = mplayer::startsWithNoCase(text ? text : r.status, "forward") ? 1 : 0;
  }
  m_player_send_to_page(p, M_PLAYER_EVENT_KIND, code, p2);
  return 0;
}

int hls_player_open(MPlayerInstance *instance, const char *url, int sourceType) {
  return open(kHls, instance, url, sourceType);
}
int hls_player_close(MPlayerInstance *instance) { return close(kHls, instance); }
int hls_player_play(MPlayerInstance *instance, int speed) { return play(kHls, instance, speed); }
int hls_player_pause(MPlayerInstance *instance) { return pause(kHls, instance); }
int hls_player_seek(MPlayerInstance *instance, const char *position, int speed) {
  return seek(kHls, instance, position, speed);
}
int hls_player_stop(MPlayerInstance *instance, int keepLastFrame) { return stop(kHls, instance, keepLastFrame); }
int hls_player_get_property(MPlayerInstance *instance, int prop, void *out) {
  return getProperty(kHls, instance, prop, out);
}

int hls_player_set_property(MPlayerInstance *instance, int prop, uintptr_t value) {
  MPlayerPlayRecord *r = recordOf(instance);
  if (!r) return -1;
  MPLAYER_LOG("[VOD][M3U8]localav_player_set_property prop = %d\n", prop);
  // The window is the only property taken here, and others are turned away before the opened
  // check.
  if (prop != M_PLAYER_PROP_WINDOW) return -1;
  if (notOpened(kHls, *r, "set_property")) return -1;
  const int sample = m3u().sample ? m3u().sample() : 0;
  MPLAYER_LOG("[VOD][M3U8]M_PLAYER_PROP_WINDOW_LOCATION sample_id:%d\n", sample);
  if (value) vod_av_window_ctl(sample, AVM_WINCTL_SET_LOCATION, value);
  return 0;
}

// Unlike its local twin, this passes p2 through unchanged and does no out-of-range counting.
int tavrix_hls_notify(void *instance, int code, int, int p2) {
  MPlayerInstance *p = mplayer::known(static_cast<MPlayerInstance *>(instance));
  MPLAYER_LOG("[VOD][M3U8] tavrix_localav_notify msg = %d\n", code);
  if (!p) {
    MPLAYER_LOG("[VOD][LOCAL AV] tavrix_localav_notify error handle = %d\n", static_cast<int>(reinterpret_cast<intptr_t>(instance)));
    return 0;
  }
  if (code == M_PLAYER_EVENT_PREPARED) setOpened(p->playRecord, 1);
  m_player_send_to_page(p, M_PLAYER_EVENT_KIND, code, p2);
  return 0;
}

}  // extern "C"

namespace mplayer {
// Lets the sound-effect decoder use the table registered here, with the empty one standing in when
// none is.
const LocalAvPlayerEntries &localPlayer() { return local(); }
}  // namespace mplayer
