// The property interface of the local player: one entry with a property code for everything
// read from or written to a player outside the controls (durations, position, status, tracks
// and subtitles, covers, the media-information text, mute and volume, the repeat count, the
// duration from outside, the feeding of a "cache://" source), and the two entries that act on
// the current player for callers holding no handle (the portal's player object, the volume
// control). Properties run on the caller's thread without the instance's semaphore, except
// the audio track change, which holds it around the decoder's reopen.
#include "bmedia.h"
#include "bmedia_log.h"
#include "local_avplayer.h"
#include "local_avplayer_internal.h"
#include "sdk_module.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

using bmedia::kMainTag;

constexpr int kDts = 8;  // the audio codec code of DTS
// Also the limit on how much copyName reads from a source, whatever the size of the destination.
constexpr size_t kNameField = 32;
constexpr const char *kCoverPrefix = "AVRAM://audioPic/";

int id(const LocalAvInstance &me) { return me.base.ins_id; }
LocalAvInfo &info(LocalAvInstance &me) { return me.base.avinfo; }

// Answers -1 when the format player has no ioctl. Callers that drop the result then go on with
// whatever the argument held before the call, so a field passed for refreshing keeps its last
// value.
int fmtIoctl(LocalAvInstance &me, int code, void *argument) {
  if (!me.base.fmt.ioctl) return -1;
  return me.base.fmt.ioctl(me.base.handle, code, argument);
}

// T fixes how many bytes land at the caller's address, so callers name it outright: put<int32_t>
// writes four bytes whatever type the value had. The memcpy asks no alignment of the address, and
// a zero address skips the write.
template <class T>
void put(uintptr_t out, T value) {
  if (out) std::memcpy(reinterpret_cast<void *>(out), &value, sizeof value);
}

// A 32-character name field copied into a caller's field of `size`, cut and terminated.
void copyName(char *to, size_t size, const char *from) {
  if (!to || size == 0) return;
  // At most 31 characters are read, so a source field filled to its end without a terminator is
  // not read past. With a size of 48 the limit is still min(32, 48) - 1 = 31; with a size of 8 it
  // is 7.
  const size_t n = strnlen(from, std::min(kNameField, size) - 1);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

// Texts of unbounded length go into the caller's buffer of `extra` bytes; callers that pass
// no size hand a buffer of LOCAL_AV_TEXT_DEFAULT_SIZE.
size_t textRoom(uintptr_t extra) { return extra ? static_cast<size_t>(extra) : LOCAL_AV_TEXT_DEFAULT_SIZE; }

// Picks the time to show from the seek and wait flags. A network source may still hold the old
// time after a jump, so the target of the seek is shown until there is a block to play from. A
// player whose thread has not started reports 0. The answer is also kept in report_time, so even a
// plain read of the position changes the instance.
uint32_t currentPosition(LocalAvInstance &me) {
  uint32_t t = 0;
  if (!me.thread_started) {
    t = 0;
  } else if (localav::networkSource(me) && (me.flag_playing_wait || me.flag_seek_wait || me.flag_seek)) {
    // When neither wait flag is set here, flag_seek must be what led into this branch.
    const bool waiting = me.flag_playing_wait || me.flag_seek_wait;
    if (waiting && me.flag_seek) {
      t = me.seek_time;
      BMEDIA_LOG("%s get curr_time= %d when seeking\n", kMainTag, static_cast<int>(t));
    } else if (!waiting && me.flag_seek && !me.current_block) {
      // The waits are over but no block has arrived, so current_time does not yet speak for the
      // new place. With seek_time 60000 and current_time 5000 the answer is 60000 until
      // current_block is set.
      t = me.seek_time;
      BMEDIA_LOG("%s get curr_time= %d when seek ok and resume decoder but no get block\n", kMainTag,
                 static_cast<int>(t));
    } else {
      // Two cases end here: a wait with no seek flagged, and a flagged seek that already has its
      // block.
      t = me.current_time;
      BMEDIA_LOG("%s get curr_time= %d when seek wait and play wait\n", kMainTag, static_cast<int>(t));
    }
  } else {
    t = local_avplayer_get_current_time(&me);
    BMEDIA_LOG("%s not seek/play wait,current time is %d,current_play_time is %d\n", kMainTag, static_cast<int>(t),
               static_cast<int>(me.play_time));
  }
  me.report_time = t;
  return t;
}

// Writes the format player's own selection over the stored one; without an ioctl the stored one
// stays.
void refreshSubtitle(LocalAvInstance &me) { fmtIoctl(me, LOCAL_IOCTL_GET_SUBTITLE_TRACK, &info(me).subt_chnl_sel); }

// Choosing the track already stored does nothing, so the format player is not asked to switch
// again. The new number is stored before the call because the format player is handed the address
// of that very field. The track is not checked against the count here.
void selectSubtitle(LocalAvInstance &me, int track) {
  LocalAvInfo &i = info(me);
  if (track == i.subt_chnl_sel) return;
  i.subt_chnl_sel = track;
  fmtIoctl(me, LOCAL_IOCTL_SET_SUBTITLE_TRACK, &i.subt_chnl_sel);
}

// The stored number drives loops over a fixed array and over the caller's buffer, so it is held
// between 0 and the array's capacity; -1 counts as no tracks.
int audioCount(const LocalAvInfo &i) { return std::clamp(i.audio_num, 0, LOCAL_AV_MAX_AUDIO); }
int subtitleCount(const LocalAvInfo &i) { return std::clamp(i.subt_num, 0, LOCAL_AV_MAX_SUBTITLE); }

// ---- Reading -------------------------------------------------------------------------------

using Getter = int (*)(LocalAvInstance &, uintptr_t value, uintptr_t extra);

// Gives the number as stored, while the list and the language lookup work with the clamped one.
int getSubtitleCount(LocalAvInstance &me, uintptr_t value, uintptr_t) {
  put<int32_t>(value, info(me).subt_num);
  return 0;
}
// Here value is the track index itself and extra the address of a buffer of at least 32 bytes. An
// index out of range still returns 0 and leaves the buffer as it was, so the return value does not
// tell the caller whether a name was written.
int getSubtitleLanguage(LocalAvInstance &me, uintptr_t value, uintptr_t extra) {
  const int index = static_cast<int>(value);
  if (index < 0 || index >= subtitleCount(info(me)) || !extra) return 0;
  copyName(reinterpret_cast<char *>(extra), kNameField, info(me).subt[index].lang);
  return 0;
}
int getSubtitleCurrent(LocalAvInstance &me, uintptr_t value, uintptr_t) {
  refreshSubtitle(me);
  put<int32_t>(value, info(me).subt_chnl_sel);
  return 0;
}
// Asks the format player first, so the language belongs to the track it now plays. The selection
// is checked against the capacity of the array, since it may be negative or beyond it; such a
// selection reads as "undefined". The buffer must hold 32 bytes.
int getSubtitleCurrentLanguage(LocalAvInstance &me, uintptr_t value, uintptr_t) {
  refreshSubtitle(me);
  const int sel = info(me).subt_chnl_sel;
  auto *out = reinterpret_cast<char *>(value);
  if (!out) return 0;
  if (sel < 0 || sel >= LOCAL_AV_MAX_SUBTITLE)
    copyName(out, kNameField, "undefined");
  else
    copyName(out, kNameField, info(me).subt[sel].lang);
  return 0;
}
// Fills a packed layout that callers read by offset: a four-byte count, then 104 bytes per track
// with the index at 0, the format at 4, the language at 52 and the pid at 100. Track 1 therefore
// starts at 4 + 104 = 108, and two tracks need 212 bytes. No size is passed, so the caller must
// provide room for the clamped count.
int getSubtitleList(LocalAvInstance &me, uintptr_t value, uintptr_t) {
  if (!value) return 0;
  const LocalAvInfo &i = info(me);
  const int count = subtitleCount(i);
  auto *out = reinterpret_cast<uint8_t *>(value);
  std::memcpy(out, &count, 4);
  for (int n = 0; n < count; ++n) {
    uint8_t *e = out + 4 + n * 104;
    // Clearing the whole entry keeps stale bytes of the caller's buffer out of the space behind
    // the short names.
    std::memset(e, 0, 104);
    // Zero and negative pids are all reported as -1, one value for "no pid".
    const int32_t pid = i.subt[n].pid < 1 ? -1 : i.subt[n].pid;
    std::memcpy(e, &n, 4);
    copyName(reinterpret_cast<char *>(e + 4), 48, i.subt[n].format);
    copyName(reinterpret_cast<char *>(e + 52), 48, i.subt[n].lang);
    std::memcpy(e + 100, &pid, 4);
    BMEDIA_LOG("%s ins_id:%d,AVM_IOCTL_PLAYER_GET_AUDIO_TRACKS track->subts[i].trackID = %d,codec=%s,lang=%s,pid=%d\n",
               kMainTag, id(me), n, e + 4, e + 52, pid);
  }
  return 0;
}
// The remainder is dropped: 1999 gives 1. The end time code shares this getter, so both codes give
// the same number.
int getDurationSeconds(LocalAvInstance &me, uintptr_t value, uintptr_t) {
  put<uint32_t>(value, info(me).duration / 1000);
  return 0;
}
// The reported number is what BMedia_log_status returns for the internal status, not the status
// field itself.
int getStatus(LocalAvInstance &me, uintptr_t value, uintptr_t) {
  put<int32_t>(value, BMedia_log_status(me.status));
  return 0;
}
int getHeight(LocalAvInstance &me, uintptr_t value, uintptr_t) {
  BMEDIA_LOG("%s ins_id:%d,Get VID Height %d\n", kMainTag, id(me), info(me).video.height);
  put<int32_t>(value, info(me).video.height);
  return 0;
}
int getWidth(LocalAvInstance &me, uintptr_t value, uintptr_t) {
  BMEDIA_LOG("%s ins_id:%d,Get VID Width %d\n", kMainTag, id(me), info(me).video.width);
  put<int32_t>(value, info(me).video.width);
  return 0;
}
// Only a network source has a filling buffer to report; for others the answer is fixed at 100.
int getBufferPercent(LocalAvInstance &me, uintptr_t value, uintptr_t) {
  BMEDIA_LOG("%s ins_id:%d,Get AVM_IOCTL_PLAYER_GET_BUFFERPERCENT \n", kMainTag, id(me));
  put<int32_t>(value, localav::networkSource(me) ? me.last_sent_percent : 100);
  return 0;
}
int getRate(LocalAvInstance &me, uintptr_t value, uintptr_t) {
  put<int32_t>(value, me.speed);
  return 0;
}
int getPosition(LocalAvInstance &me, uintptr_t value, uintptr_t) {
  put<uint32_t>(value, currentPosition(me));
  return 0;
}
int getZero(LocalAvInstance &, uintptr_t value, uintptr_t) {
  put<int32_t>(value, 0);
  return 0;
}
// Same scheme as the subtitle list but with 76 bytes per track: index at 0, codec name at 4,
// language at 36, support flag at 68, pid at 72. Two tracks take 4 + 2 * 76 = 156 bytes, which the
// caller must provide.
int getAudioTracks(LocalAvInstance &me, uintptr_t value, uintptr_t) {
  if (!value) return 0;
  const LocalAvInfo &i = info(me);
  const int count = audioCount(i);
  auto *out = reinterpret_cast<uint8_t *>(value);
  std::memcpy(out, &count, 4);
  for (int n = 0; n < count; ++n) {
    uint8_t *e = out + 4 + n * 76;
    std::memset(e, 0, 76);
    const int32_t support = i.audio[n].flag_support;
    const int32_t pid = i.audio[n].pid < 1 ? -1 : i.audio[n].pid;
    std::memcpy(e, &n, 4);
    copyName(reinterpret_cast<char *>(e + 4), 32, i.audio[n].codec_name);
    copyName(reinterpret_cast<char *>(e + 36), 32, i.audio[n].lang);
    std::memcpy(e + 68, &support, 4);
    std::memcpy(e + 72, &pid, 4);
    BMEDIA_LOG("%s ins_id:%d,AVM_IOCTL_PLAYER_GET_AUDIO_TRACKS track->tracks[i].trackID = %d,flag_support=%u,codec=%s,"
               "lang=%s,pid=%d\n",
               kMainTag, id(me), n, static_cast<unsigned>(support), e + 4, e + 36, pid);
  }
  return 0;
}
// With an ioctl the stored selection is refreshed first, even if no output address was given.
// Without one the answer is track 0, whatever is stored. The output takes 36 bytes, the index and
// then a 32-byte codec name.
int getCurrentAudioTrack(LocalAvInstance &me, uintptr_t value, uintptr_t) {
  LocalAvInfo &i = info(me);
  int track = 0;
  if (me.base.fmt.ioctl) {
    fmtIoctl(me, LOCAL_IOCTL_GET_AUDIO_TRACK, &i.aud_chnl_sel);
    track = i.aud_chnl_sel;
    BMEDIA_LOG("%s ins_id:%d,Get Current Aud Trackid %d\n", kMainTag, id(me), track);
  } else {
    BMEDIA_LOG("%s ins_id:%d,Dec dont achieve ioctl ,return first audio info\n", kMainTag, id(me));
  }
  if (!value) return 0;
  auto *out = reinterpret_cast<uint8_t *>(value);
  // An index outside the array is still reported, and this clearing makes its name an empty
  // string.
  std::memset(out, 0, 36);
  std::memcpy(out, &track, 4);
  if (track >= 0 && track < LOCAL_AV_MAX_AUDIO) copyName(reinterpret_cast<char *>(out + 4), 32, i.audio[track].codec_name);
  return 0;
}
// Value is the track index, and the answer is the return value itself; nothing is written to the
// caller.
int getTrackDecodable(LocalAvInstance &me, uintptr_t value, uintptr_t) {
  return localav::trackDecodable(me, static_cast<int>(value));
}
int getFrameRate(LocalAvInstance &me, uintptr_t value, uintptr_t) {
  // Starts at zero so that a conversion that writes nothing reports 0.
  uint32_t rate = 0;
  BMedia_framerate_to_milli(&info(me), &rate);
  BMEDIA_LOG("%s ins_id:%d,Get VID framerate %d\n", kMainTag, id(me), static_cast<int>(rate));
  put<int32_t>(value, static_cast<int32_t>(rate));
  return 0;
}
// Covers are counted per audio track, so the answer follows the selected one. The clamp makes a
// negative selection read track 0 and one too large read the last slot.
int coverCount(LocalAvInstance &me) {
  const LocalAvInfo &i = info(me);
  const int track = std::clamp(i.aud_chnl_sel, 0, LOCAL_AV_MAX_AUDIO - 1);
  return i.audio[track].cover_count;
}
int getCoverCount(LocalAvInstance &me, uintptr_t value, uintptr_t) {
  BMEDIA_LOG("%s ins_id:%d,Get Pic Num for mp3 cover!\n", kMainTag, id(me));
  put<int32_t>(value, coverCount(me));
  return 0;
}
int getCoverName(LocalAvInstance &me, uintptr_t value, uintptr_t extra) {
  BMEDIA_LOG("%s ins_id:%d,Get Pic Name for mp3 cover!\n", kMainTag, id(me));
  const int count = coverCount(me);
  const int index = static_cast<int>(value);
  if (count == 0 || index < 0 || index > count || !extra) {
    BMEDIA_LOG("%s ins_id:%d,Get PicSrc Error!\n", kMainTag, id(me));
    return 0;
  }
  // The name is short and bounded: prefix and index, terminated.
  std::snprintf(reinterpret_cast<char *>(extra), kNameField, "%s%d", kCoverPrefix, index);
  return 0;
}
// Value goes to the format player as it came, so its meaning is agreed between the caller and that
// player. The result is dropped and the answer is 0.
int getCoverData(LocalAvInstance &me, uintptr_t value, uintptr_t) {
  BMEDIA_LOG("%s ins_id:%d,Get PicData for mp3 cover!\n", kMainTag, id(me));
  if (me.base.fmt.ioctl) fmtIoctl(me, LOCAL_IOCTL_GET_COVER, reinterpret_cast<void *>(value));
  return 0;
}
int getMediaInfo(LocalAvInstance &me, uintptr_t value, uintptr_t extra) {
  BMEDIA_LOG("%s ins_id:%d,Get FileInfo Use AVPlayer!\n", kMainTag, id(me));
  auto *out = reinterpret_cast<char *>(value);
  if (!out) return -1;
  // The type selects the text: from 256 up to the first audio-only type it is container and video,
  // from there through 1542 it is audio. Any other type returns 0 without writing to the buffer.
  const int t = me.base.media_type;
  const size_t room = textRoom(extra);
  // The text is made in full first, so a buffer too small for it is refused, never overrun.
  std::array<char, 4096> text{};
  if (t >= LOCAL_MEDIA_AUDIO_ONLY_FIRST && t <= 1542) {
    BMedia_audio_info_text(&info(me), text.data(), text.size());
  } else if (t >= 256 && t < LOCAL_MEDIA_AUDIO_ONLY_FIRST) {
    BMedia_container_name(t, text.data(), text.size());
    BMedia_video_info_text(&info(me), text.data(), text.size());
  } else {
    return 0;
  }
  const size_t length = strnlen(text.data(), text.size());
  // The terminator needs a byte too: a text of 100 characters is refused with a room of 100 and
  // accepted with 101. On refusal the caller's buffer is not touched.
  if (length + 1 > room) {
    BMEDIA_LOG("%s ins_id:%d,media information of %u bytes does not fit %u\n", kMainTag, id(me),
               static_cast<unsigned>(length), static_cast<unsigned>(room));
    return -1;
  }
  std::memcpy(out, text.data(), length + 1);
  return 0;
}

// ---- Writing -------------------------------------------------------------------------------

using Setter = int (*)(LocalAvInstance *, uintptr_t value, uintptr_t extra);

// Calls f for each player in use, skipping empty slots, and returns the count as reported so that
// callers can tell that there was none.
template <class F>
int forEachPlayer(F &&f) {
  void *players[LOCAL_PLAYER_INSTANCES] = {};
  const int count = _get_used_player_handle(players);
  for (int i = 0; i < count; ++i)
    if (players[i]) f(*static_cast<LocalAvInstance *>(players[i]));
  return count;
}

// Works on all players in use and ignores the instance argument, which is why the entries below
// let this one code through with a null handle. Only the value 1 mutes; 0, 2 or anything else
// unmutes. With no player in use it returns -1.
int setMute(LocalAvInstance *, uintptr_t value, uintptr_t) {
  const int32_t mute = value == 1 ? 1 : 0;
  const int count = forEachPlayer([&](LocalAvInstance &p) {
    BMEDIA_LOG("%s ins_id:%d,AVM_IOCTL_AUDIO_SET_MUTE set mute to (%d),handle:0x%x\n", kMainTag, id(p), mute,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(&p)));
    p.saved_mute = mute;
  });
  if (count == 0) {
    BMEDIA_LOG("%s local_avplayer_get_used_player_handle ERR \n", kMainTag);
    return -1;
  }
  BMEDIA_LOG("%s local_avplayer_ioctl_set mute end. \n", kMainTag);
  return 0;
}

// The first two entries of the "volume" module's table.
struct VolumeEntries {
  // Not called here, but it must stay first: set_vol is found by its place in the foreign table.
  int (*control)(const char *controller);
  int (*set_vol)(int type, int value);
};

int setVolume(LocalAvInstance *, uintptr_t value, uintptr_t) {
  // The value arrives unsigned, so it is turned back into a signed number before clamping: -5
  // becomes 0 and 250 becomes 100.
  const int volume = std::clamp(static_cast<int>(static_cast<intptr_t>(value)), 0, 100);
  void *table = nullptr;
  // The level goes to the shared module and not to a player; without the module or its entry this
  // step is skipped and the mute is still cancelled below.
  if (sdk_queryModule("volume", &table) && table) {
    const auto *entries = static_cast<const VolumeEntries *>(table);
    if (entries->set_vol) entries->set_vol(3, volume);
  }
  const int count = forEachPlayer([](LocalAvInstance &p) {
    BMEDIA_LOG("%s ins_id:%d,AVM_IOCTL_AUDIO_SET_VOLUME cancel mute,handle:0x%x\n", kMainTag, id(p),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(&p)));
    // Any volume cancels the mute, even 0, and for all players in use rather than just the one
    // addressed.
    p.saved_mute = 0;
  });
  if (count == 0) BMEDIA_LOG("%s get_used_player_handle num is zero,it is impossible.\n", kMainTag);
  BMEDIA_LOG("%s local_avplayer_ioctl_set volume end. \n", kMainTag);
  return 0;
}

int setSubtitle(LocalAvInstance *me, uintptr_t value, uintptr_t) {
  selectSubtitle(*me, static_cast<int>(value));
  return 0;
}

// Compares the name with the format field, not the language, and only over the length of the name.
// It is thus a prefix match in which the first track wins: "sub" would pick a format "subrip". An
// empty name matches the first track, and no match leaves the selection alone.
int setSubtitleByName(LocalAvInstance *me, uintptr_t value, uintptr_t) {
  const char *name = reinterpret_cast<const char *>(value);
  if (!name) return 0;
  const size_t n = strnlen(name, kNameField);
  const LocalAvInfo &i = info(*me);
  for (int track = 0; track < subtitleCount(i); ++track)
    if (strncmp(i.subt[track].format, name, n) == 0) {
      selectSubtitle(*me, track);
      break;
    }
  return 0;
}

int setNothing(LocalAvInstance *, uintptr_t, uintptr_t) { return 0; }

int setRepeat(LocalAvInstance *me, uintptr_t value, uintptr_t) {
  // The two casts carry negative numbers through the unsigned parameter, so -1 is stored as -1.
  me->repeat_num = static_cast<int32_t>(static_cast<intptr_t>(value));
  return 0;
}

int setDuration(LocalAvInstance *me, uintptr_t value, uintptr_t) {
  return local_avplayer_set_totaltime_outsize(me, static_cast<int32_t>(static_cast<intptr_t>(value)));
}

// Value is the address of the track number, unlike the subtitle setter, which takes the number
// itself. The format player switches first, then the audio decoder is reopened for the new track.
// A failed reopen is only logged; the answer is 0 in any case.
int setAudioTrack(LocalAvInstance *me, uintptr_t value, uintptr_t) {
  const int32_t *wanted = reinterpret_cast<const int32_t *>(value);
  if (!wanted) return 0;
  LocalAvInfo &i = info(*me);
  // Must be read before the field is overwritten, as it decides below whether a reopen is needed.
  const int old = i.aud_chnl_sel;
  BMEDIA_LOG("%s ins_id:%d,Change Aud Track to %d\n", kMainTag, id(*me), *wanted);
  i.aud_chnl_sel = *wanted;
  // Without an ioctl only the stored selection changes, and the decoder is left as it is.
  if (!me->base.fmt.ioctl) return 0;
  fmtIoctl(*me, LOCAL_IOCTL_SET_AUDIO_TRACK, &i.aud_chnl_sel);
  localav::lock(*me);
  int answer = 0;
  // The field is compared after the format player had its address, so its value at this point
  // counts. An unchanged track or a decoder not yet open needs no reopen. The test of decoder_open
  // shares the lock with the reopen that depends on it.
  if (i.aud_chnl_sel != old && me->device.ioctl && me->decoder_open) {
    BMEDIA_LOG("%s ins_id:%d,Before Change Audio Track,Close Old First!\n", kMainTag, id(*me));
    answer = localav::deviceIoctl(*me, LP_HDD_IOCTL_REOPEN_AUDIO, reinterpret_cast<intptr_t>(&i.aud_chnl_sel));
  }
  localav::unlock(*me);
  if (answer != 0) BMEDIA_LOG("%s ins_id:%d,Open AvDevice Failed,Change Aud Track Failed!\n", kMainTag, id(*me));
  return 0;
}

int setCurrentTrackLogged(LocalAvInstance *me, uintptr_t value, uintptr_t) {
  BMEDIA_LOG("%s ins_id:%d,TAVRIX_LPT_SET_CUR_TRACK(%d)\n", kMainTag, id(*me), static_cast<int>(value));
  return 0;
}

// After the format player took a new track list: a DTS current track gives way to the next
// track in cyclic order that is not DTS; any other current track stays.
void reconsiderAudioTrack(LocalAvInstance &me, int count, const LocalAvAudio *tracks) {
  if (!tracks || count < 2) return;
  LocalAvInfo &i = info(me);
  fmtIoctl(me, LOCAL_IOCTL_GET_AUDIO_TRACK, &i.aud_chnl_sel);
  // A negative selection is treated as track 0.
  int current = i.aud_chnl_sel < 0 ? 0 : i.aud_chnl_sel;
  if (current >= count || tracks[current].codec != kDts) return;
  // Steps 1 to count - 1 visit each other track once and never return to the current one. With
  // three tracks, the first two DTS and track 0 current, step 1 skips track 1 and step 2 selects
  // track 2. If all are DTS the loop runs out and the selection stays.
  for (int step = 1; step < count; ++step) {
    const int next = (current + step) % count;
    if (tracks[next].codec == kDts) continue;
    i.aud_chnl_sel = next;
    fmtIoctl(me, LOCAL_IOCTL_SET_AUDIO_TRACK, &i.aud_chnl_sel);
    return;
  }
}

// Hands both words to the format player as one array, which lives only for the length of the call.
// For 0x10000 value is the number of tracks and extra their array; the list must reach the format
// player before a track of it is selected. The answer is that of the first call, whatever the
// reselection does.
int setPassThrough(LocalAvInstance *me, uintptr_t value, uintptr_t extra, int code) {
  if (!me->base.fmt.ioctl) return 0;
  uintptr_t pair[2] = {value, extra};
  const int result = fmtIoctl(*me, code, pair);
  if (code == 0x10000 && value > 1 && value <= LOCAL_AV_MAX_AUDIO)
    reconsiderAudioTrack(*me, static_cast<int>(value), reinterpret_cast<const LocalAvAudio *>(extra));
  return result;
}
// A Setter is not told its code, so these small functions each bind one.
int setPass10000(LocalAvInstance *me, uintptr_t v, uintptr_t e) { return setPassThrough(me, v, e, 0x10000); }
int setPass20000(LocalAvInstance *me, uintptr_t v, uintptr_t e) { return setPassThrough(me, v, e, 0x20000); }
int setPass30000(LocalAvInstance *me, uintptr_t v, uintptr_t e) { return setPassThrough(me, v, e, 0x30000); }
// Passes the address of the single value, not of a pair as the other three do.
int setPass20001(LocalAvInstance *me, uintptr_t value, uintptr_t) {
  return me->base.fmt.ioctl ? fmtIoctl(*me, 0x20001, &value) : 0;
}

// ---- The table -----------------------------------------------------------------------------

struct Property {
  int code;
  // Also decides the direction in local_avplayer_ioctl: a row with a getter is treated as a read,
  // so a row with both functions would not reach its setter from there.
  Getter get;
  Setter set;
};

// Searched from the top, and the first row with the code wins, so a code must appear once. Rows
// with two null functions give -1 from the get and set entries.
constexpr Property kProperties[] = {
    {AVM_IOCTL_AUDIO_SET_MUTE, nullptr, setMute},
    {AVM_IOCTL_AUDIO_SET_VOLUME, nullptr, setVolume},
    {48, getSubtitleCount, nullptr},
    {49, getSubtitleLanguage, nullptr},
    {50, getSubtitleCurrent, nullptr},
    {51, nullptr, setSubtitle},
    {52, getSubtitleCurrentLanguage, nullptr},
    {53, nullptr, setSubtitleByName},
    {55, getSubtitleList, nullptr},
    {56, nullptr, setNothing},
    {57, nullptr, setRepeat},
    {80, nullptr, setDuration},
    {AVM_IOCTL_PLAYER_GET_DURATION, getDurationSeconds, nullptr},
    {AVM_IOCTL_PLAYER_GET_STATUS, getStatus, nullptr},
    {95, getHeight, nullptr},
    {96, getWidth, nullptr},
    {AVM_IOCTL_PLAYER_GET_BUFFERPERCENT, getBufferPercent, nullptr},
    {AVM_IOCTL_PLAYER_GET_RATE, getRate, nullptr},
    {AVM_IOCTL_PLAYER_GET_POSITION, getPosition, nullptr},
    {AVM_IOCTL_PLAYER_GET_STARTTIME, getZero, nullptr},
    {AVM_IOCTL_PLAYER_GET_ENDTIIME, getDurationSeconds, nullptr},
    {AVM_IOCTL_PLAYER_GET_TRANS_NET, getZero, nullptr},
    {AVM_IOCTL_PLAYER_GET_AUDIO_TRACKS, getAudioTracks, nullptr},
    {AVM_IOCTL_PLAYER_GET_CURR_AUDIO_TRACK, getCurrentAudioTrack, nullptr},
    {107, getTrackDecodable, nullptr},
    {118, getFrameRate, nullptr},
    {124, getCoverCount, nullptr},
    {125, getCoverName, nullptr},
    {126, getCoverData, nullptr},
    {127, getMediaInfo, nullptr},
    {AVM_IOCTL_PLAYER_SET_CURR_AUDIO_TRACK, nullptr, setAudioTrack},
    {0x5000, nullptr, setCurrentTrackLogged},
    {0x10000, nullptr, setPass10000},
    {0x20000, nullptr, setPass20000},
    {0x30000, nullptr, setPass30000},
    {0x20001, nullptr, setPass20001},
    // Read codes that answer nothing.
    {128, nullptr, nullptr},
    {129, nullptr, nullptr},
    // The feeding of a "cache://" source through its file slot.
    {0x9000, nullptr, nullptr},
    {0x9001, nullptr, nullptr},
    {0x9002, nullptr, nullptr},
    {0x9003, nullptr, nullptr},
    {0x9004, nullptr, nullptr},
};

const Property *find(int code) {
  for (const Property &p : kProperties)
    if (p.code == code) return &p;
  return nullptr;
}

bool cacheFeed(int code) { return code >= 0x9000 && code <= 0x9004; }
// 128 and 129 have no getter to mark them as reads, so they are named here to reach the read
// entry, where they end in -1.
bool readCode(int code) { return code == 128 || code == 129 || (find(code) && find(code)->get); }

}  // namespace

extern "C" {

int local_avplayer_ioctl_get(LocalAvInstance *me, int code, uintptr_t value, uintptr_t extra) {
  if (!me) {
    BMEDIA_LOG("%s ioctl error me == NULL,get =%d \n", kMainTag, code);
    return -1;
  }
  const Property *p = find(code);
  if (!p || !p->get) return -1;
  return p->get(*me, value, extra);
}

int local_avplayer_ioctl_set(LocalAvInstance *me, int code, uintptr_t value, uintptr_t extra) {
  // Mute is the one code that does without an instance; the other setters use the handle or are
  // refused without it.
  if (!me && code != AVM_IOCTL_AUDIO_SET_MUTE) {
    BMEDIA_LOG("%s ioctl error me == NULL,set =%d \n", kMainTag, code);
    return -1;
  }
  const Property *p = find(code);
  if (!p || !p->set) return -1;
  return p->set(me, value, extra);
}

// Sorts a code in three steps: cache feeding, then reads, then everything else as a write, so an
// unknown code ends in the set entry with -1. A missing instance returns 0 here, whereas the get
// and set entries return -1.
int local_avplayer_ioctl(LocalAvInstance *me, int code, uintptr_t value, uintptr_t extra) {
  if (!me && code != AVM_IOCTL_AUDIO_SET_MUTE) {
    BMEDIA_LOG("%s me= NULL local_avplayer_ioctl,Fail Return!!!\n", kMainTag);
    return 0;
  }
  if (cacheFeed(code)) {
    // Answered with success without touching the file.
    if (code == 0x9004) return 0;
    // The file field holds a descriptor number in a pointer's place, so it is converted back and
    // not followed.
    const int file = static_cast<int>(reinterpret_cast<intptr_t>(me->base.file));
    // Codes map by their distance from 0x9000: 0x9002 becomes LOCAL_FILE_STORE_DATA + 2. The file
    // codes must therefore keep the same order. Extra is not passed on.
    return local_player_file_ioctl(file, LOCAL_FILE_STORE_DATA + (code - 0x9000), reinterpret_cast<void *>(value));
  }
  if (readCode(code)) return local_avplayer_ioctl_get(me, code, value, extra);
  return local_avplayer_ioctl_set(me, code, value, extra);
}

// Goes through the common entry, so the code and not this function's name decides the direction: a
// read code given here is answered as a read, with value taken as the getter's argument.
int local_avplayer_setprop(int property, intptr_t value, void *extra) {
  LocalAvInstance *me = local_avplayer_current();
  if (!me && property != AVM_IOCTL_AUDIO_SET_MUTE) {
    BMEDIA_LOG("%s AVPlayer Not Exit,Setprop Failed!\n", kMainTag);
    return -1;
  }
  return local_avplayer_ioctl(me, property, static_cast<uintptr_t>(value), reinterpret_cast<uintptr_t>(extra));
}

// Has no exception for mute, since a read needs a player. For codes whose value is an index, such
// as 49, the index itself travels in the pointer.
int local_avplayer_getprop(int property, void *value, void *extra) {
  LocalAvInstance *me = local_avplayer_current();
  if (!me) {
    BMEDIA_LOG("%s AVPlayer Not Exit,Getprop Failed!\n", kMainTag);
    return -1;
  }
  return local_avplayer_ioctl(me, property, reinterpret_cast<uintptr_t>(value), reinterpret_cast<uintptr_t>(extra));
}

}  // extern "C"
