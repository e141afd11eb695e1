// The RTSP session information: properties over the session record, its receive buffer, the
// start, stop and retry of the session's stream, the play time's computations, the body lines
// of the last message and the two notice lists.
//
// Received bytes, texts from the server and the page's values are outside input: every copy is
// bounded by the field it goes into, a track index is checked against the table's count and
// its capacity, and the table addresses come from the transport-stream player's own messages.
#include "rtsp_info.h"
#include "vod_shared_helpers.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "protocol_mgr.h"
#include "rtsp_codec.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "vod_porting.h"

#define INFO_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)
#define INFO_FAILED_RETURN() sdk_printf("%s(%ld) : failed return!\n", __FILE__, (long)__LINE__)
#define INFO_ASSERT_FAILED() sdk_printf("%s(%d) : assert failed\n", __FILE__, __LINE__)

namespace {

// The retry test is a strict "greater than", so a failed DVB start is tried again from the 11th
// millisecond on, at the first retry event that comes after it.
constexpr int64_t kDvbRetryAfterMs = 10;
// Upper bound of the property read. Codes inside the range that can only be set, such as 43 and
// 46, still end in the switch's default and answer -1.
constexpr int kLastPropertyCode = RTSP_INFO_PROP_SELECT_SUBT;
// A read of the signalling socket takes up to this many bytes; a part of a message that leaves
// no room for one more read can never be completed, so it is dropped.
constexpr int kSocketReadBytes = RTSP_INFO_LAST_MSG_SIZE;

// One table for the whole process, shared by the sessions. The pointer is atomic, so it can be
// installed or cleared while another thread is sending.
std::atomic<const RtspInfoOwnerEntries *> g_owner{nullptr};

using vodutil::now;

// The pointer is loaded once into a local: a table cleared between the test and the call cannot
// turn into a null call here.
int toPage(RtspSessionInfo *me, int event, int detail) {
  const RtspInfoOwnerEntries *o = g_owner.load();
  return o && o->send_to_page ? o->send_to_page(me->owner, RTSP_PAGE_MESSAGE, event, detail) : -1;
}
int toOwner(RtspSessionInfo *me, int event) {
  const RtspInfoOwnerEntries *o = g_owner.load();
  return o && o->send_event ? o->send_event(me->owner, event, 0, 0) : -1;
}

// The transport-stream player's primitives carry the owner in a 32-bit word: it is the value
// the player hands back, matched against the open request's low word.
int ownerWord(const RtspSessionInfo *me) {
  // With 64-bit pointers the upper half is dropped: an owner at 0x7f12345678 gives 0x12345678. The
  // word can be compared, but not turned back into a pointer.
  return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(me->owner)));
}

// Copies at most `max` characters of `text` into `out` and terminates it.
void copyText(char *out, size_t max, const char *text) {
  // `out` needs max + 1 bytes, the last for the terminator. strnlen reads no further than `max`,
  // so an unterminated text is cut there, and a null text leaves an empty string.
  const size_t n = text ? strnlen(text, max) : 0;
  if (n) std::memcpy(out, text, n);
  out[n] = '\0';
}

// The size is deduced from the array, so a plain pointer does not compile here and the bound
// cannot drift from the field's declaration.
template <size_t N>
void copyField(char (&out)[N], const char *text) {
  copyText(out, N - 1, text);
}

// Decides which clock the play time runs on. Either flag selects the decoder time; base_time and
// pause_time then play no part in the elapsed time.
bool decoderBase(const RtspPlayTime *t) {
  return (t->flags & RTSP_PLAY_TIME_DECODER_BASE) != 0;
}

// The decoding time in milliseconds: the player's report when the play time takes it from the
// player, the AV manager's otherwise.
uint32_t currentDts(const RtspSessionInfo *me, const RtspPlayTime *t) {
  // Without a record the player's report reads as 0, which elapsed() takes as "no decoder time
  // yet" and adds nothing for.
  if (t->flags & RTSP_FLAG_TIME_SUPPORT_TS_PLAYER) return me ? me->last_dts : 0;
  return util_get_current_dts(nullptr);
}

// Looked up at each call, so a changed setting counts from the next computation. A missing entry,
// or a value other than "yes" in any case, means no.
bool speedFromConfig() {
  const char *v = sdk_ini_getString("vod-calculate-elapse-use-speed");
  return v && strcasecmp(v, "yes") == 0;
}

// Only the low 32 bits are subtracted, so a wrap between the two stamps does no harm: 500 minus
// 0xFFFFFE0C is 1000 ms, or 1 second. The result holds for stamps less than about 24 days apart
// and is cut towards zero, so 1999 ms also count as 1 second.
int32_t lowDiffSeconds(int64_t later, int64_t earlier) {
  const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
  return d / 1000;
}

// The elapsed time of a play time (which moves its present time to now for a date session).
// `onCopy` is the decoder wrap's form: the decoding time read first, the direction alone as the
// factor, and the clock's step added whatever the base time.
int32_t elapsed(RtspPlayTime *t, RtspSessionInfo *me, int speed, bool onCopy) {
  const char *tag = "[VOD][RTSPCLIENT][RTSPINFO][AV.elapsed]";
  uint32_t dts = onCopy ? currentDts(me, t) : 0;
  // Stored in the play time because rtsp_info_get_progress reads it from there after this call.
  t->duration = rtsp_info_get_duration(t);
  const uint32_t kind = t->present_time.time.kind;
  int64_t value = 0;
  int64_t startSeconds = 0;
  if (kind == RTSP_TIME_DATE) {
    // For a date both values are seconds since 1970 and the start is subtracted at the end. An NPT
    // value already counts from the programme start, so startSeconds stays 0 for it.
    value = rtsp_util_time_to_seconds(&t->present_time.time);
    startSeconds = rtsp_util_time_to_seconds(&t->start_time.time);
    char text[RTSP_TIME_TEXT_SIZE];
    time_fmt_to_string(&t->present_time.time, text);
    INFO_LOG("%sYMDHMS %s.\n", tag, text);
  } else if (kind == RTSP_TIME_NPT) {
    value = t->present_time.time.value;
    INFO_LOG("%sNPT %u.\n", tag, static_cast<unsigned>(value));
  }
  if (decoderBase(t)) {
    INFO_LOG("%s flag_time_support_ts_player = %d.\n", tag, (t->flags & RTSP_FLAG_TIME_SUPPORT_TS_PLAYER) ? 1 : 0);
    if (!onCopy) dts = currentDts(me, t);
  }
  INFO_LOG("%s %u.%u.%d.%u.%u.%d.%d.%d.\n", tag, dts, t->base_dts, speed, static_cast<unsigned>(t->base_time),
           static_cast<unsigned>(t->pause_time), static_cast<int>(value), static_cast<int>(startSeconds), t->duration);
  if (decoderBase(t)) {
    // The difference is taken without a sign, since both times are unsigned; the direction comes
    // back through the factor below.
    const uint32_t delta = std::max(dts, t->base_dts) - std::min(dts, t->base_dts);
    // A zero on either side means there is no pair to compare yet, so the result stays at the
    // stored present time.
    if (dts != 0 && t->base_dts != 0) {
      const int direction = dts < t->base_dts ? -1 : 1;
      // With a base of 10000 and a decoder time of 14500 the direction gives 4500 / 1000, so 4
      // seconds are added. With the configured speed form and speed 4 it is 4 * 4500 / 1000 = 18.
      // A decoder time of 7500 gives -2 by direction.
      const int factor = !onCopy && speedFromConfig() ? speed : direction;
      INFO_LOG("[VOD][RTSPCLIENT][RTSPINFO][AV.elapse] speed = %d, delta_dts_time:%d,tmp_dts_time:%d.\n", factor,
               static_cast<int>(delta), static_cast<int>(dts));
      value += static_cast<int64_t>(factor) * delta / 1000;
      INFO_LOG("[VOD][RTSPCLIENT][RTSPINFO][AV.elapse] delta_dts_time:%d,elapsed_time:%d.\n", static_cast<int>(delta),
               static_cast<int>(value));
    }
  } else if (t->pause_time) {
    // While paused the step ends at pause_time instead of now, so repeated reads give the same
    // time.
    value += lowDiffSeconds(t->pause_time, t->base_time);
  } else if (t->base_time || onCopy) {
    // Whole seconds are taken before the speed is applied: 3900 ms at speed 2 add 6 seconds, not
    // 7. A negative speed moves the time back.
    value += static_cast<int64_t>(speed) * lowDiffSeconds(now(), t->base_time);
    INFO_LOG("[VOD][RTSPCLIENT][RTSPINFO][av.elpsed] speed is %d and elapsed is %d.\n", speed, static_cast<int>(value));
  }
  if (kind == RTSP_TIME_DATE) {
    // Must come before the start is subtracted, while the value is still an absolute time. The
    // present time moves but base_time does not, so a second call on the same play time would add
    // the step twice; that is why the property reads pass a copy.
    rtsp_util_seconds_to_time(static_cast<uint32_t>(std::max<int64_t>(value, 0)), &t->present_time.time);
    value -= startSeconds;
    INFO_LOG("[VOD][RTSPCLIENT][RTSPINFO][AV.elapsed] TIME_TYPE_YMDHMS elapsed_time= %d.\n", static_cast<int>(value));
  }
  // The result is kept between 0 and the duration. A duration of 0 means unknown and sets no upper
  // limit. The present time moved above is not held to the duration.
  value = std::max<int64_t>(value, 0);
  if (t->duration > 0) value = std::min<int64_t>(value, t->duration);
  if (onCopy) {
    INFO_LOG("[VOD] [RtspClient_AVGetProperty] elapsed = %d start time = %d.duration = %d\n", static_cast<int>(value),
             static_cast<int>(startSeconds), t->duration);
  } else {
    INFO_LOG("[VOD][RTSPCLIENT][RTSPINFO][AV.elapsed] finally elapsed = %d start time = %d.duration = %d\n",
             static_cast<int>(value), static_cast<int>(startSeconds), t->duration);
  }
  return static_cast<int32_t>(value);
}

// Moves a clock-based play time's present time to where it stands now at `me->speed` and starts
// its clock again, so that a new speed counts from here: without it a speed set after a fast
// forward (a pause, a return to play) re-counted the whole run at the new speed and the time
// shown jumped back. A decoder-based play time counts from the decoding time and is left alone.
void rebaseForNewSpeed(RtspSessionInfo *me) {
  // Has to run while me->speed is still the old speed. Example: NPT 100 after 10 seconds at speed
  // 4 becomes 140 with the clock restarted; 5 seconds later at speed 1 the time is 145, where the
  // old base would have given 115.
  RtspPlayTime &t = me->play_time;
  // With no base time the clock has not started, so there is no run to carry over.
  if (decoderBase(&t) || t.base_time == 0) return;
  const uint32_t kind = t.present_time.time.kind;
  // A stored text cannot be counted on, so it is left as it stands.
  if (kind != RTSP_TIME_NPT && kind != RTSP_TIME_DATE) return;
  // The same step that elapsed() uses for the clock base; the two have to stay alike, or the time
  // shown would jump when the speed changes.
  const int64_t moved = t.pause_time ? lowDiffSeconds(t.pause_time, t.base_time)
                                     : static_cast<int64_t>(me->speed) * lowDiffSeconds(now(), t.base_time);
  if (kind == RTSP_TIME_NPT) {
    int64_t value = std::max<int64_t>(t.present_time.time.value + moved, 0);
    const int32_t duration = rtsp_info_get_duration(&t);
    if (duration > 0) value = std::min<int64_t>(value, duration);
    t.present_time.time.value = static_cast<int32_t>(value);
  } else {
    const int64_t seconds = rtsp_util_time_to_seconds(&t.present_time.time) + moved;
    rtsp_util_seconds_to_time(static_cast<uint32_t>(std::max<int64_t>(seconds, 0)), &t.present_time.time);
  }
  t.base_time = now();
  // The stretch up to the pause is now inside the present time. Clearing the mark lets the clock
  // run again from here at the new speed; a speed of 0 holds the time still.
  t.pause_time = 0;
}

// A date or the stored text of a time value held in `holder` (a time value with room for a
// text behind it) into `out` (RTSP_INFO_TIME_TEXT_SIZE bytes); false for an NPT value.
template <typename Holder>
bool timeText(const Holder &holder, uint32_t flags, char *out) {
  // A template because the room for a text depends on the holder's size: the start and end times
  // have more bytes behind the record than the present time. `out` is not written when the answer
  // is false.
  const RtspTimeFmt *time = &holder.time;
  char text[RTSP_TIME_TEXT_SIZE] = {};
  if (time->kind == RTSP_TIME_DATE) {
    if (flags & RTSP_PLAY_TIME_SEPARATORS) {
      time_fmt_to_display_string(time, text);
    } else {
      time_fmt_to_string(time, text);
    }
  } else if (time->kind == RTSP_TIME_TEXT) {
    // A text starts in the value field and may run on past the record into the holder's room, so
    // the limit is the size of the whole holder, not of RtspTimeFmt.
    const char *stored = reinterpret_cast<const char *>(&holder) + offsetof(RtspTimeFmt, value);
    const size_t n = std::min(strnlen(stored, sizeof holder - offsetof(RtspTimeFmt, value)), sizeof text - 1);
    std::memcpy(text, stored, n);
  } else {
    return false;
  }
  copyText(out, RTSP_INFO_TIME_TEXT_SIZE - 1, text);
  return true;
}

// The 40-byte holder less the 4 bytes of `kind` leaves 36 bytes, terminator included, for a text
// in the present time.
constexpr size_t kShortRoom = sizeof(RtspTimeWithShortText) - offsetof(RtspTimeFmt, value);

// Appends to a fixed list of 16 texts, each cut to 255 characters. Example for a full list with 5
// read: those 5 are dropped, 11 move to the front, the new text goes into slot 11 and reading goes
// on at slot 0.
void addNotice(RtspNoticeList &list, const char *text) {
  if (list.count >= RTSP_INFO_NOTICE_COUNT) {
    // Full: the texts already read make room; with none read the oldest goes.
    const int drop = list.read > 0 ? std::min(list.read, list.count) : 1;
    // Moving the slots changes what an address handed out earlier by nextNotice points at, so a
    // reader has to finish with or copy a text before the next one is added.
    std::memmove(list.texts[0], list.texts[drop], static_cast<size_t>(list.count - drop) * RTSP_INFO_NOTICE_SIZE);
    list.count -= drop;
    // The lower limit matters when nothing was read: one text is dropped although `read` is 0, and
    // the index must not become -1.
    list.read = std::max(0, list.read - drop);
  }
  copyField(list.texts[list.count], text);
  ++list.count;
}

// Hands out each text once, oldest first, as an address inside the list. With nothing unread it
// answers -1 and leaves `out` as it was.
int nextNotice(RtspNoticeList &list, void *out) {
  if (list.read >= list.count) {
    INFO_FAILED_RETURN();
    return -1;
  }
  *static_cast<const char **>(out) = list.texts[list.read++];
  return 0;
}

// The address of a track table written by the transport-stream player as hexadecimal text.
uintptr_t tableAddress(const char *text) {
  // A leading "0x" is accepted. Text that is not a hexadecimal number gives 0, which the callers
  // then hold as "no table".
  return static_cast<uintptr_t>(std::strtoull(text, nullptr, 16));
}

// Answers 0 both for a selection it ignores and for one it passes on, so the result does not tell
// a caller whether the track changed.
template <typename Table>
int selectTrack(RtspSessionInfo *me, int32_t &current, const Table *table, int index, int event) {
  if (index == current || index < 0 || !table) return 0;
  // The count is read from the player's own table, so it is held to the array's capacity before an
  // index is compared with it.
  const int32_t count = std::min<int32_t>(table->count, TS_TRACKS_MAX);
  if (index >= count) return 0;
  // Recorded before the event goes out, whatever the event answers. Asking for the same index
  // again then sends nothing.
  current = index;
  return rtsp_info_proc(me, event, static_cast<uintptr_t>(index), 0);
}

void setDvbChannelOpen(RtspSessionInfo *me, int value) {
  INFO_LOG("[VOD][rtsp_info_set_property]-RTSP_INFO_PROP_DVB_CHANNEL_OPEN value = %d, flag_dvb_play = %d, at time %u\n",
           value, me->flag_dvb_play, static_cast<unsigned>(now()));
  // The flag is set by playDvb and cleared by stop, so a channel report that arrives with no DVB
  // play under way changes nothing.
  if (!me->flag_dvb_play) return;
  me->playing = value != 0;
  if (value) {
    // The retries serve the start only. Once the channel has opened, a later failure finds 0 left
    // and is told to the page at once.
    me->dvb_retries = 0;
    me->dvb_failure_time = 0;
    toPage(me, UVO_VOD_PLAY_SUCCESS_CODE, 1);
    // The play clock starts when the channel is open, not when it was asked for, so tuning time is
    // not counted as played.
    me->play_time.base_time = now();
    return;
  }
  // At least 1, because 0 means "no failure" to the retry event.
  me->dvb_failure_time = std::max<int64_t>(now(), 1);
  // With retries left the page hears nothing and the failure time stays set, which arms
  // RTSP_INFO_EVENT_DVB_RETRY. With none left the page is told and the time is cleared, so the
  // retrying ends.
  if (me->dvb_retries > 0) return;
  toPage(me, UVO_VOD_PLAY_FAILED_CODE, 0);
  me->dvb_failure_time = 0;
}

// Serves both the set and the read of property 16. The protocol decides which of the two records
// is copied, so it must be set first, and the caller's memory must hold the record of that
// protocol.
void copyPlayInfo(RtspSessionInfo *me, void *to, const void *from, bool in) {
  if (me->protocol == VOD_PROTOCOL_DVB) {
    std::memcpy(to, from, sizeof(RtspDvbInfo));
    if (in) INFO_LOG("[VOD][rtsp_info_set_property]-RTSP_INFO_PROP_PLAY_INFO VOD_PROTOCOL_DVB\n");
    // Each copy under the DVB protocol, a read included, gives the session its 25 retries again.
    me->dvb_retries = RTSP_INFO_DVB_RETRIES;
  } else {
    std::memcpy(to, from, sizeof(TsPlayerOpenParam));
    if (in) {
      INFO_LOG("[VOD][rtsp_info_set_property]-RTSP_INFO_PROP_PLAY_INFO s = 0x%x, d = 0x%x!!!\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(from)), static_cast<unsigned>(reinterpret_cast<uintptr_t>(to)));
    }
  }
  // Done for reads as well: after a copy the session counts as not playing, so the next PLAY event
  // starts the stream instead of finding it running.
  me->playing = 0;
}

void playDvb(RtspSessionInfo *me) {
  const RtspDvbInfo &d = me->dvb;
  // A service id or PMT PID is enough to open the channel as a service. With neither, the stream
  // is played from the PIDs in the record. stop() makes the same test, and the two have to agree
  // so that the close matches the open.
  if (d.service_id || d.pmt_pid) {
    INFO_LOG("[VOD]dvb_info :\nfreq=0x%x,\nsymbolrate =0x%x,\nqam =%d,\npmt_pid = 0x%x,service_id  = 0x%x\n", d.frequency,
             d.symbol_rate, d.qam_mode, d.pmt_pid, d.service_id);
    vod_dvb_open_service(d.frequency, d.symbol_rate, d.qam_mode, d.service_id, d.pmt_pid);
  } else {
    INFO_LOG("[VOD]dvb_info :\nfreq=0x%x,\nsymbolrate =0x%x,\nqam =%d,\nservice_id = 0x%x,\nvideo_pid = 0x%x,\naudio_pid = "
             "0x%x,\npcr_pid = 0x%x\n",
             d.frequency, d.symbol_rate, d.qam_mode, d.service_id, d.video_pid, d.audio_pid, d.pcr_pid);
    vod_dvb_play_vod(&me->dvb);
  }
  me->flag_dvb_play = 1;
  // Set on the request, before the channel has reported. A failure report sets it back to 0
  // through setDvbChannelOpen, and that allows the retry.
  me->playing = 1;
}

int play(RtspSessionInfo *me) {
  INFO_LOG("[VOD][RTSP_CLIENT][rtsp_info_proc] RTSP_INFO_EVENT_PLAY at time = %u\n", static_cast<unsigned>(now()));
  switch (me->protocol) {
    case VOD_PROTOCOL_DVB:
      // A second PLAY does not tune again; it only repeats the success to the page, with detail 0
      // where the channel's own report sends 1.
      if (me->playing) {
        toPage(me, UVO_VOD_PLAY_SUCCESS_CODE, 0);
      } else {
        playDvb(me);
      }
      return 0;
    case VOD_PROTOCOL_IP_TS:
    case VOD_PROTOCOL_MULTICAST:
      if (!me->playing) {
        // The owner must be in the open request before it is sent, since the player's later
        // primitives are matched by that handle's low word.
        me->player_open.app_handle = reinterpret_cast<uintptr_t>(me->owner);
        PTL_Event(PTL_MODULE_TS_PLAYER, TS_PRIM_OPEN, reinterpret_cast<uintptr_t>(&me->player_open), 0);
        PTL_Event(PTL_MODULE_TS_PLAYER, TS_PRIM_SPEED, 1, ownerWord(me));
        me->playing = 1;
      }
      return 0;
    case VOD_PROTOCOL_CABLE_URL:
      // The session becomes a DVB session for good, so a later stop or retry takes the DVB way.
      // The call below therefore goes one level deep only. A URL that cannot be parsed starts
      // nothing and still answers 0.
      me->protocol = VOD_PROTOCOL_DVB;
      me->playing = 0;
      if (rtsp_util_parse_cable_url(me->url, &me->dvb) == 0) return play(me);
      return 0;
    default:
      return 0;
  }
}

// Ends the stream by the way it was started. `p1` goes through unchanged to the module that is
// closed; the DVB way does not use it.
int stop(RtspSessionInfo *me, uintptr_t p1) {
  switch (me->protocol) {
    case VOD_PROTOCOL_DVB:
      if (me->dvb.service_id || me->dvb.pmt_pid) {
        vod_dvb_close_service();
      } else {
        vod_dvb_stop_av(1);
      }
      // From here on late channel reports are ignored. Unlike the other ways this one keeps the
      // protocol, so a new PLAY can tune the same channel again.
      me->flag_dvb_play = 0;
      me->playing = 0;
      return 0;
    case VOD_PROTOCOL_IP_TS:
    case VOD_PROTOCOL_MULTICAST:
      PTL_Event(PTL_MODULE_TS_PLAYER, TS_PRIM_CLOSE, p1, ownerWord(me));
      me->playing = 0;
      me->protocol = VOD_PROTOCOL_NONE;
      return 0;
    case VOD_PROTOCOL_MODULE32_A:
    case VOD_PROTOCOL_MODULE32_B:
      PTL_Event(VOD_MODULE_32, TS_PRIM_CLOSE, p1, ownerWord(me));
      me->protocol = VOD_PROTOCOL_NONE;
      return 0;
    default:
      // The protocol does not say who holds the stream, so the close goes to both modules. This is
      // also the way of a second stop, since the first one set the protocol to none.
      PTL_Event(PTL_MODULE_TS_PLAYER, TS_PRIM_CLOSE, p1, ownerWord(me));
      PTL_Event(VOD_MODULE_32, TS_PRIM_CLOSE, p1, ownerWord(me));
      me->protocol = VOD_PROTOCOL_NONE;
      me->playing = 0;
      return 0;
  }
}

void emptyReceive(RtspSessionInfo *me) {
  std::memset(me->recv_buffer, 0, sizeof me->recv_buffer);
  me->recv_count = 0;
}

// The first complete message of the receive buffer into `buffer` (terminated), or 0. A part of
// a message stays for the next block to complete it, unless it leaves no room for another read.
int takeMessage(RtspSessionInfo *me, char *buffer, int capacity) {
  if (!buffer) INFO_ASSERT_FAILED();
  // A message length below 0 stands for "not complete yet", and an empty buffer is given the same
  // -1 without calling the codec.
  const int count = std::max(0, me->recv_count - me->recv_start);
  const int length = count > 0 ? rtsp_message_length(me->recv_buffer, count) : -1;
  // 12252 - 4084 = 8168, so a part of up to 8167 bytes waits for more: with a full read behind it
  // that makes 12251, which append still accepts. From 8168 bytes on the part is dropped.
  if (length < 0 && buffer && count + kSocketReadBytes < RTSP_INFO_RECV_SIZE) return 0;
  // Here the whole buffer goes, including messages that follow the first one. A message as long as
  // `capacity` is refused too, because the terminator needs one more byte.
  if (length <= 0 || length > count || !buffer || length >= capacity) {
    if (length < 0 && count > 0) INFO_LOG("[VOD][RTSPCLIENT][RTSPINFO] %d bytes without a complete message dropped\n", count);
    emptyReceive(me);
    std::memset(me->last_msg, 0, sizeof me->last_msg);
    return 0;
  }
  std::memcpy(buffer, me->recv_buffer, static_cast<size_t>(length));
  buffer[length] = '\0';
  // The copy for later reads holds at most 4083 bytes, although the caller gets the whole message.
  // Body lines past that point are not seen by rtsp_info_parse_sdp.
  const size_t kept = std::min<size_t>(static_cast<size_t>(length), sizeof me->last_msg - 1);
  std::memcpy(me->last_msg, me->recv_buffer, kept);
  std::memset(me->last_msg + kept, 0, sizeof me->last_msg - kept);
  // The rest moves to the front, so the next call finds the next message at offset 0. Example:
  // 1000 bytes with a message of 600 leave 400 at the front, bytes 400 to 999 zeroed and a count
  // of 400.
  std::memmove(me->recv_buffer, me->recv_buffer + length, static_cast<size_t>(count - length));
  std::memset(me->recv_buffer + (count - length), 0, static_cast<size_t>(length));
  me->recv_count = std::max(0, me->recv_count - length);
  return length;
}

int append(RtspSessionInfo *me, const char *data, int length) {
  // A block is taken whole or not at all, and the sum must stay below the buffer size, so at least
  // one byte behind the data is left. A refused block also answers 0 and shows only in the log.
  if (!data || length <= 0 || me->recv_count + length >= RTSP_INFO_RECV_SIZE) {
    INFO_ASSERT_FAILED();
    return 0;
  }
  std::memcpy(me->recv_buffer + me->recv_count, data, static_cast<size_t>(length));
  me->recv_count += length;
  return 0;
}

int getInt(int32_t value, void *out) {
  *static_cast<int32_t *>(out) = value;
  return 0;
}
// Hands out the address, not a copy: the text lives in the record or the thread's area and changes
// when that is written again.
int getText(const char *text, void *out) {
  *static_cast<const char **>(out) = text;
  return 0;
}

// The process's text of the codes 30 to 32, one per thread so that managers on other threads
// do not overwrite a text being read.
char *timeTextArea() {
  // The three codes share this one area, so a caller who wants both the start and the end text has
  // to copy the first before reading the second on the same thread.
  thread_local char area[RTSP_INFO_TIME_TEXT_SIZE];
  return area;
}

}  // namespace

extern "C" void rtsp_info_set_owner_entries(const RtspInfoOwnerEntries *entries) {
  g_owner.store(entries);
}

extern "C" int32_t rtsp_info_get_duration(const RtspPlayTime *t) {
  if (!t) return 0;
  int64_t duration = 0;
  // The kind of the present time decides, not that of the start or end time. A present time held
  // as text has no duration and gives 0.
  const uint32_t kind = t->present_time.time.kind;
  if (kind == RTSP_TIME_NPT) {
    duration = t->duration;
  } else if (kind == RTSP_TIME_DATE) {
    // A duration that was given wins over the computed one. Otherwise 20:00:00 to 21:30:00 on one
    // day gives 5400 seconds.
    duration = t->duration > 0 ? t->duration
                               : static_cast<int64_t>(rtsp_util_time_to_seconds(&t->end_time.time)) -
                                     static_cast<int64_t>(rtsp_util_time_to_seconds(&t->start_time.time));
  }
  // An end before the start gives 0, which the callers read as "unknown".
  duration = std::clamp<int64_t>(duration, 0, INT32_MAX);
  INFO_LOG("[vod]--time type = %d. duration = %d.\n", static_cast<int>(kind), static_cast<int>(duration));
  return static_cast<int32_t>(duration);
}

extern "C" int32_t rtsp_info_duration_on_copy(const RtspPlayTime *t) { return rtsp_info_get_duration(t); }

extern "C" int32_t rtsp_info_get_elapsed(RtspPlayTime *t, RtspSessionInfo *info, int speed) {
  return t ? elapsed(t, info, speed, false) : 0;
}

extern "C" int32_t rtsp_info_elapsed_on_copy(RtspPlayTime *t) {
  if (!t) return 0;
  // Without a back reference the speed counts as 1. For a date the present time in `t` is moved,
  // so the caller passes its own copy.
  return elapsed(t, t->info, t->info ? t->info->speed : 1, true);
}

extern "C" int32_t rtsp_info_get_progress(RtspSessionInfo *info, RtspPlayTime *t, int speed) {
  if (!info || !t) return 0;
  // In fast or backward play the owner is asked to refresh the time. The property read passes a
  // copy taken before this, so a change to the record's play time shows from the next read on.
  if (speed != 0 && speed != 1) toOwner(info, RTSP_EVENT_UPDATE_TIME_CODE);
  const int32_t e = rtsp_info_get_elapsed(t, info, speed);
  // Read only after the elapsed time, which fills it in. Example: 1800 of 5400 seconds gives 33.
  // The elapsed time is already limited to the duration, so the result stays within 0 to 100.
  const int32_t d = t->duration;
  return d > 0 ? static_cast<int32_t>(static_cast<int64_t>(e) * 100 / d) : 0;
}

extern "C" int rtsp_info_get_present_time(RtspSessionInfo *info, RtspPlayTime *t, char *out) {
  if (!info || !t || !out) {
    INFO_FAILED_RETURN();
    return -1;
  }
  const RtspTimeFmt &p = t->present_time.time;
  INFO_LOG("[VOD][rtsp_info_get_present_time] %04d-%02d-%02d %02d:%02d:%02d\n", p.year, p.month, p.day, p.hour,
           p.minute, p.second);
  if (info->speed != 0 && info->speed != 1) toOwner(info, RTSP_EVENT_UPDATE_TIME_CODE);
  out[0] = '\0';
  if (p.kind == RTSP_TIME_DATE) {
    // Called for its effect on `t`: it moves the present time, which `p` refers to, to now. The
    // number itself is only logged; without the call the text would show the time of the last
    // base.
    const int32_t e = rtsp_info_get_elapsed(t, info, info->speed);
    INFO_LOG("[VOD] datetime  = %d,%u\n", static_cast<int>(e), rtsp_util_time_to_seconds(&t->present_time.time));
    timeText(t->present_time, t->flags, out);
    INFO_LOG("[VOD] time_fmt_to_string present_time  = %s\n", out);
  } else if (p.kind == RTSP_TIME_TEXT) {
    timeText(t->present_time, t->flags, out);
  }
  INFO_LOG("[VOD] present_time  = %s\n", out);
  return 0;
}

namespace {

int boundTimeText(RtspSessionInfo *info, bool start, char *out) {
  if (!info || !out) {
    INFO_FAILED_RETURN();
    return -1;
  }
  const RtspPlayTime &t = info->play_time;
  // An NPT value leaves `out` as it was and the answer is still 0, so a caller should put an empty
  // text there first, as the property read does.
  if (timeText(start ? t.start_time : t.end_time, t.flags, out))
    INFO_LOG("[VOD] %s_time  = %s\n", start ? "start" : "end", out);
  return 0;
}

}  // namespace

extern "C" int rtsp_info_get_start_time(RtspSessionInfo *info, char *out) { return boundTimeText(info, true, out); }

extern "C" int rtsp_info_get_end_time(RtspSessionInfo *info, char *out) { return boundTimeText(info, false, out); }

extern "C" int rtsp_info_set_present_time(RtspPlayTime *t, const char *text) {
  // A text such as "now-" starts with no digit and leaves both the present time and the running
  // time base alone.
  if (!t || !text || text[0] < '0' || text[0] > '9') return 0;
  string_to_time_fmt_in(text, &t->present_time.time, kShortRoom);
  if (decoderBase(t)) {
    // Drops the old reference, so the elapsed time stays at the new present time until base_dts is
    // set again. The player's last report is cleared too, as it belongs to the position before
    // this one.
    t->base_dts = 0;
    t->decoder_wait_time = now();
    if (t->info) t->info->last_dts = 0;
  } else {
    t->base_time = now();
    t->pause_time = 0;
  }
  return 0;
}

extern "C" int rtsp_info_mark_pause(RtspPlayTime *t) {
  // A decoder-based time needs no mark: elapsed() does not look at pause_time for it.
  if (t && !decoderBase(t)) t->pause_time = now();
  return 0;
}

// Splits the body in place: the stored lines point into last_msg and are terminated there, so they
// hold until the next TAKE_MESSAGE, and the message text itself then ends at the first line kept.
extern "C" int rtsp_info_parse_sdp(RtspSessionInfo *me) {
  if (!me) {
    INFO_FAILED_RETURN();
    return -1;
  }
  char *text = me->last_msg;
  const size_t total = strnlen(text, sizeof me->last_msg);
  const std::string_view all(text, total);
  const size_t headerEnd = all.find("\r\n\r\n");
  // Without the blank line that ends the header there is no body, and the lines of an earlier
  // message stay in info->sdp.
  if (headerEnd == std::string_view::npos) {
    INFO_FAILED_RETURN();
    return -1;
  }
  me->sdp = RtspSdpLines{};
  size_t pos = headerEnd + 4;
  while (pos < total && me->sdp.count < RTSP_SDP_MAX_LINES) {
    const std::string_view rest = all.substr(pos);
    // A single "\n" or "\r" ends a line only when no "\r\n" follows in the rest of the body. The
    // last line may have no ending at all; it then runs to the end of the text.
    size_t end = rest.find("\r\n");
    size_t endLength = 2;
    if (end == std::string_view::npos) {
      endLength = 1;
      end = rest.find('\n');
      if (end == std::string_view::npos) end = rest.find('\r');
    }
    if (end == std::string_view::npos) {
      end = rest.size();
      endLength = 0;
    }
    const std::string_view line = rest.substr(0, end);
    const size_t next = pos + end + endLength;
    // The kind is the first lower-case letter, and the text starts two characters after it.
    // "a=control:track1" is kept as kind 'a' with "control:track1", length 14. A line with nothing
    // behind its letter is skipped.
    const size_t kind = line.find_first_of("abcdefghijklmnopqrstuvwxyz");
    if (!line.empty() && kind != std::string_view::npos && line.size() - kind >= 2) {
      char *start = text + pos + kind + 2;
      text[pos + end] = '\0';
      const uint8_t n = me->sdp.count++;
      me->sdp.lines[n] = start;
      me->sdp.lengths[n] = static_cast<uint16_t>(line.size() - kind - 2);
      me->sdp.kinds[n] = line[kind];
      INFO_LOG("[VOD] %s \n", start);
    }
    pos = next;
  }
  return me->sdp.count;
}

extern "C" int rtsp_info_set_property(RtspSessionInfo *me, int code, uintptr_t value) {
  if (!me) {
    INFO_FAILED_RETURN();
    return -1;
  }
  // Two readings of the same argument; the code decides which one has a meaning, and the text must
  // not be followed for an integer code.
  const int32_t number = static_cast<int32_t>(value);
  const char *text = reinterpret_cast<const char *>(value);
  switch (code) {
    case RTSP_INFO_PROP_VOD_TYPE:
      me->vod_type = number;
      INFO_LOG("[VOD]rtsp_info_set_property RTSP_INFO_PROP_VOD_TYPE, me->vod_type=%d\n", me->vod_type);
      return 0;
    case RTSP_INFO_PROP_PROTOCOL:
      me->protocol = static_cast<uint8_t>(value);
      return 0;
    case RTSP_INFO_PROP_PLAY_TIME:
      // Replaces the whole play time, its back reference `info` included, so the source should
      // come from a read of the same session or carry that pointer.
      if (value) std::memcpy(&me->play_time, text, sizeof me->play_time);
      return 0;
    case RTSP_INFO_PROP_HEART_TIME:
      me->heartbeat_interval = static_cast<uint32_t>(value);
      return 0;
    case RTSP_INFO_PROP_SESSION:
      // A null value empties the session text, whereas a null URL below leaves the old one in
      // place.
      copyField(me->session, text);
      return 0;
    case RTSP_INFO_PROP_URL:
      if (value) copyField(me->url, text);
      return 0;
    case RTSP_INFO_PROP_SERVER_ADDR: {
      if (!value) return -1;
      std::memcpy(&me->server_addr, text, sizeof me->server_addr);
      const auto &a = me->server_addr.address;
      INFO_LOG("[VOD]rtsp_info_set_property rtsp IP 0x%x %x:%x:%x:%x:%x:%x:%x:%x\n", a.v4, a.v6[0], a.v6[1], a.v6[2],
               a.v6[3], a.v6[4], a.v6[5], a.v6[6], a.v6[7]);
      return 0;
    }
    case RTSP_INFO_PROP_PORT:
      // 0 means "no port given" and keeps the one already set.
      if (number) me->port = number;
      return 0;
    case RTSP_INFO_PROP_INT_A:
      me->int_a = number;
      return 0;
    case RTSP_INFO_PROP_EXTRA_HEADER:
      copyField(me->extra_header, text);
      return 0;
    case RTSP_INFO_PROP_SPEED:
      // Before the assignment, because the time run so far has to be counted at the old speed.
      // Setting the same speed again leaves the clock and a pause untouched.
      if (number != me->speed) rebaseForNewSpeed(me);
      me->speed = number;
      return 0;
    case RTSP_INFO_PROP_SCALE:
      me->scale = number;
      return 0;
    case RTSP_INFO_PROP_STATUS:
      me->status = number;
      INFO_LOG("[VOD][rtsp_info_set_property]status = %d\n", me->status);
      return 0;
    case RTSP_INFO_PROP_PLAY_INFO:
      if (!value) return -1;
      copyPlayInfo(me, me->protocol == VOD_PROTOCOL_DVB ? static_cast<void *>(&me->dvb) : &me->player_open, text, true);
      return 0;
    case RTSP_INFO_PROP_LAST_CODE:
      me->last_code = number;
      return 0;
    case RTSP_INFO_PROP_DVB_CHANNEL_OPEN:
      setDvbChannelOpen(me, number);
      return 0;
    case RTSP_INFO_PROP_NOTICE_PARAM:
    case RTSP_INFO_PROP_NOTICE:
      if (!value) return -1;
      // Code 26 uses notice_b and code 25 notice_a; the read side pairs them the same way, and the
      // two lists fill and empty independently.
      addNotice(code == RTSP_INFO_PROP_NOTICE ? me->notice_b : me->notice_a, text);
      return 0;
    case RTSP_INFO_PROP_TEXT:
      if (!value) {
        std::memset(me->text, 0, sizeof me->text);
      } else {
        // Successive sets are joined until a null value clears the text. With 1000 characters
        // present another 23 fit, and the rest is cut.
        const size_t used = strnlen(me->text, sizeof me->text - 1);
        copyText(me->text + used, sizeof me->text - 1 - used, text);
      }
      return 0;
    case RTSP_INFO_PROP_INT_B:
      me->int_b = number;
      return 0;
    case RTSP_INFO_PROP_SHORT_TEXT:
      std::memset(me->short_text, 0, sizeof me->short_text);
      // Cut to 10 characters although the field holds 16 bytes.
      copyText(me->short_text, RTSP_INFO_SHORT_TEXT_MAX, text);
      return 0;
    case RTSP_INFO_PROP_INT_C:
      me->int_c = number;
      return 0;
    case RTSP_INFO_PROP_PLAYER_TEXT:
      copyField(me->player_text, text);
      return 0;
    case RTSP_INFO_PROP_INT_D:
      me->int_d = number;
      return 0;
    case RTSP_INFO_PROP_AUDIO_TRACK:
      if (!value) return -1;
      INFO_LOG("[VOD][rtsp_info_set_property] RTSP_INFO_PROP_AUDIO_TRACK value=%.64s\n", text);
      // The value is the table's address written as text, so the table stays the player's memory
      // and is read again at each selection and each property read.
      me->audio_tracks = reinterpret_cast<TsAudioTrackList *>(tableAddress(text));
      INFO_LOG("[VOD][rtsp_info_set_property] RTSP_INFO_PROP_AUDIO_TRACK value = %" PRIxPTR "\n", tableAddress(text));
      INFO_LOG("[VOD][rtsp_info_set_property] RTSP_INFO_PROP_AUDIO_TRACK me->vod_track->audioTracks = %p\n",
               static_cast<void *>(me->audio_tracks));
      // Track 0 counts as current for a new audio table, so selecting index 0 sends nothing.
      me->cur_audio = 0;
      return 0;
    case RTSP_INFO_PROP_SELECT_AUDIO:
      return selectTrack(me, me->cur_audio, me->audio_tracks, number, RTSP_INFO_EVENT_AUDIO_SELECTED);
    case RTSP_INFO_PROP_SUBT_TRACK:
      if (!value) return -1;
      INFO_LOG("[VOD][rtsp_info_set_property] RTSP_INFO_PROP_SUBT_TRACK value=%.64s\n", text);
      me->subt_tracks = reinterpret_cast<TsSubtitleList *>(tableAddress(text));
      INFO_LOG("[VOD][rtsp_info_set_property] RTSP_INFO_PROP_SUBT_TRACK value = %" PRIxPTR "\n", tableAddress(text));
      INFO_LOG("[VOD][rtsp_info_set_property] RTSP_INFO_PROP_SUBT_TRACK me->vod_track->subt_track = %p\n",
               static_cast<void *>(me->subt_tracks));
      // -1 stands for no subtitle chosen, so here index 0 is a real selection and is passed on.
      me->cur_subt = -1;
      return 0;
    case RTSP_INFO_PROP_SELECT_SUBT:
      return selectTrack(me, me->cur_subt, me->subt_tracks, number, RTSP_INFO_EVENT_SUBTITLE_SELECTED);
    default:
      return -1;
  }
}

extern "C" int rtsp_info_get_property(RtspSessionInfo *me, int code, void *out) {
  if (!me) {
    INFO_FAILED_RETURN();
    return -1;
  }
  // What `out` must point to depends on the code: an int32_t, one byte, a pointer, or a whole
  // record for codes 2, 12, 16, 41 and 44.
  if (!out || code < 0 || code > kLastPropertyCode) return -1;
  switch (code) {
    case RTSP_INFO_PROP_VOD_TYPE:
      INFO_LOG("[VOD]rtsp_info_get_property RTSP_INFO_PROP_VOD_TYPE, me->vod_type=%d\n", me->vod_type);
      return getInt(me->vod_type, out);
    case RTSP_INFO_PROP_TYPE:
      INFO_LOG("[VOD]rtsp_info_get_property RTSP_INFO_PROP_TYPE, me->vod_type=%d\n", me->vod_type);
      return getInt(me->vod_type, out);
    case RTSP_INFO_PROP_PROTOCOL:
      return getInt(me->protocol, out);
    case RTSP_INFO_PROP_PLAY_TIME:
      std::memcpy(out, &me->play_time, sizeof me->play_time);
      return 0;
    case RTSP_INFO_PROP_HEART_TIME:
      return getInt(static_cast<int32_t>(me->heartbeat_interval), out);
    case RTSP_INFO_PROP_SESSION:
      return getText(me->session, out);
    case RTSP_INFO_PROP_URL:
      return getText(me->url, out);
    case RTSP_INFO_PROP_SERVER_ADDR:
      *static_cast<const UvoIpAddress **>(out) = &me->server_addr;
      return 0;
    case RTSP_INFO_PROP_PORT:
      return getInt(me->port, out);
    case RTSP_INFO_PROP_EXTRA_HEADER:
      return getText(me->extra_header, out);
    case RTSP_INFO_PROP_PLAY_REQUESTED:
      return getInt(static_cast<int32_t>(me->flags & 1u), out);
    case RTSP_INFO_PROP_LAST_MSG:
      return getText(me->last_msg, out);
    case RTSP_INFO_PROP_SDP_LINES:
      // Without a body the answer is still 0 and `out` is not written, so a caller should clear
      // its record first.
      if (rtsp_info_parse_sdp(me) < 0) return 0;
      std::memcpy(out, &me->sdp, sizeof me->sdp);
      return 0;
    case RTSP_INFO_PROP_SPEED:
      return getInt(me->speed, out);
    case RTSP_INFO_PROP_SCALE:
      return getInt(me->scale, out);
    case RTSP_INFO_PROP_STATUS:
      return getInt(me->status, out);
    case RTSP_INFO_PROP_PLAY_INFO:
      copyPlayInfo(me, out, me->protocol == VOD_PROTOCOL_DVB ? static_cast<const void *>(&me->dvb) : &me->player_open,
                   false);
      return 0;
    case RTSP_INFO_PROP_LAST_CODE:
      return getInt(me->last_code, out);
    case RTSP_INFO_PROP_DVB_CHANNEL_OPEN:
      *static_cast<uint8_t *>(out) = me->playing;
      return 0;
    case RTSP_INFO_PROP_NOTICE_PARAM:
      return nextNotice(me->notice_a, out);
    case RTSP_INFO_PROP_NOTICE:
      return nextNotice(me->notice_b, out);
    case RTSP_INFO_PROP_TEXT:
      return getText(me->text, out);
    case RTSP_INFO_PROP_INT_B:
      return getInt(me->int_b, out);
    case RTSP_INFO_PROP_SHORT_TEXT:
      return getText(me->short_text, out);
    case RTSP_INFO_PROP_END_TIME_TEXT:
    case RTSP_INFO_PROP_START_TIME_TEXT:
    case RTSP_INFO_PROP_PRESENT_TIME_TEXT: {
      char *area = timeTextArea();
      area[0] = '\0';
      if (code == RTSP_INFO_PROP_END_TIME_TEXT) {
        rtsp_info_get_end_time(me, area);
      } else if (code == RTSP_INFO_PROP_START_TIME_TEXT) {
        rtsp_info_get_start_time(me, area);
      } else {
        // For a date the computation moves the present time; on the session's own play time each
        // read would add the time since the base once more. The progress and elapsed reads below
        // copy for the same reason.
        RtspPlayTime copy = me->play_time;
        rtsp_info_get_present_time(me, &copy, area);
      }
      return getText(area, out);
    }
    case RTSP_INFO_PROP_PROGRESS: {
      RtspPlayTime copy = me->play_time;
      return getInt(rtsp_info_get_progress(me, &copy, me->speed), out);
    }
    case RTSP_INFO_PROP_ELAPSED: {
      RtspPlayTime copy = me->play_time;
      return getInt(rtsp_info_get_elapsed(&copy, me, me->speed), out);
    }
    case RTSP_INFO_PROP_DURATION:
      return getInt(rtsp_info_get_duration(&me->play_time), out);
    case RTSP_INFO_PROP_INT_C:
      return getInt(me->int_c, out);
    case RTSP_INFO_PROP_PLAYER_TEXT:
      return getText(me->player_text, out);
    case RTSP_INFO_PROP_LAST_DTS:
      *static_cast<uint32_t *>(out) = me->last_dts;
      return 0;
    case RTSP_INFO_PROP_INT_D:
      return getInt(me->int_d, out);
    case RTSP_INFO_PROP_AUDIO_TRACK:
      // No table has been announced yet, or its address text gave 0.
      if (!me->audio_tracks) return -1;
      std::memcpy(out, me->audio_tracks, sizeof(TsAudioTrackList));
      return 0;
    case RTSP_INFO_PROP_CUR_AUDIO:
      return getInt(me->cur_audio, out);
    case RTSP_INFO_PROP_SUBT_TRACK:
      if (!me->subt_tracks) return -1;
      std::memcpy(out, me->subt_tracks, sizeof(TsSubtitleList));
      return 0;
    case RTSP_INFO_PROP_CUR_SUBT:
      return getInt(me->cur_subt, out);
    default:
      return -1;
  }
}

extern "C" int rtsp_info_proc(RtspSessionInfo *me, int event, uintptr_t p1, uintptr_t p2) {
  if (!me) {
    INFO_FAILED_RETURN();
    return -1;
  }
  switch (event) {
    case RTSP_INFO_EVENT_APPEND:
      return append(me, reinterpret_cast<const char *>(p1), static_cast<int>(p2));
    case RTSP_INFO_EVENT_CLEAR:
      // Only the received bytes go; last_msg keeps the last complete message.
      emptyReceive(me);
      return 0;
    case RTSP_INFO_EVENT_PLAY:
      return play(me);
    case RTSP_INFO_EVENT_TAKE_MESSAGE:
      return takeMessage(me, reinterpret_cast<char *>(p1), static_cast<int>(p2));
    case RTSP_INFO_EVENT_STOP:
      return stop(me, p1);
    case RTSP_INFO_EVENT_DVB_RETRY:
      // Every condition is needed: `playing` is 1 while an attempt is pending, so the next one
      // waits for a failure report. From 25 the count falls by one per attempt; when it is 0 the
      // next failure goes to the page.
      if (me->protocol == VOD_PROTOCOL_DVB && me->dvb_retries > 0 && !me->playing && me->dvb_failure_time > 0 &&
          now() - me->dvb_failure_time > kDvbRetryAfterMs) {
        play(me);
        --me->dvb_retries;
      }
      return 0;
    case RTSP_INFO_EVENT_AUDIO_SELECTED:
    case RTSP_INFO_EVENT_SUBTITLE_SELECTED:
      // Only these two protocols use the transport-stream player. For the others the chosen index
      // is kept in the record, but nothing is sent.
      if (me->protocol == VOD_PROTOCOL_IP_TS || me->protocol == VOD_PROTOCOL_MULTICAST) {
        PTL_Event(PTL_MODULE_TS_PLAYER, event == RTSP_INFO_EVENT_AUDIO_SELECTED ? TS_PRIM_AUDIO_TRACK : TS_PRIM_SUBTITLE, p1,
                  ownerWord(me));
      }
      return 0;
    default:
      return -1;
  }
}
