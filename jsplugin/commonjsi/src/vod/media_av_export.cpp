// The exported media AV interface: eight handles, each with its own player instance of the
// front end, for modules loaded at run time; the volume module and a few AV manager controls
// on the box as a whole. Notifications reach the pages as those of "media.AV" do.
//
// Threads: callers set up and release handles from one thread at a time; the notification
// callback comes on the front end's threads and reads the handle's status pointer atomically,
// so a handle finalised meanwhile is never written through.
#include "media_av.h"

#include "volume.h"
#include "sdk_module.h"
#include "vod_internal.h"

#include <strings.h>
#include <time.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Offers player control as plain C functions on handles from a fixed table. brellian_media_av_init
// finds or claims a slot, brellian_media_av_open gives it a player instance, the playback calls
// use that instance, and brellian_media_av_finalize or brellian_media_av_release_instance closes
// it and frees the slot. Volume, mute, window and audio mode calls act on the whole box and use
// the handle just as a condition. Notifications come back with the handle as their user pointer,
// set a flag in its status record if one is attached, and are posted to the page.
#define MEDIAAV_TAG "[JSPLUGIN][COMMONJSI][SRC][MEDIAAV]"
#define MEDIAAV_FAILED(name) VODJS_LOG(7, MEDIAAV_TAG "%s failed\n", name)

// Separately built modules share this layout, so a moved field must stop the build. The numbers
// follow from the 64-byte names: 2 + 64 = 66 and 66 + 64 = 130.
static_assert(offsetof(MediaAvHandle, name2) == 66, "the handle's names are at 2 and 66");
static_assert(offsetof(MediaAvHandle, padding) == 130, "two bytes of padding follow the names");
static_assert(offsetof(MediaAvHandle, instance) % sizeof(void *) == 0, "pointer fields are aligned");

namespace {

// Static storage: the slots start zeroed, so they are free, and a handle pointer still points at
// its slot after release. The slot may by then belong to another caller.
MediaAvHandle g_handles[MEDIA_AV_HANDLES];

constexpr int kSeekTextMax = 32;
// Characters read from one field of a time; the rest of a longer field is dropped before
// conversion.
constexpr int kSeekFieldMax = 11;
// AV manager commands.
constexpr int kWinSetAspect = 3, kWinSetLocation = 4;
constexpr int kIoctlDecClear = 5, kIoctlSetAudioMode = 43, kIoctlGetAudioMode = 56;

// Looked up on each call and not cached; volumeFor deals with a missing module.
const VolumeInterface *volumeTable() { return static_cast<const VolumeInterface *>(sdk_getModuleOps("volume")); }

// The acquire load pairs with the release store in setStatus, because notification threads read
// this pointer while the caller's thread may clear it.
void *statusOf(MediaAvHandle *handle) { return __atomic_load_n(&handle->status, __ATOMIC_ACQUIRE); }
void setStatus(MediaAvHandle *handle, void *status) { __atomic_store_n(&handle->status, status, __ATOMIC_RELEASE); }

// The slot is zeroed first so that nothing of an earlier, longer name remains. A 64-byte name
// fills the slot completely, so names must be compared with a length limit, as
// brellian_media_av_init does.
void copyName(char *slot, const char *name) {
  std::memset(slot, 0, MEDIA_AV_NAME_SIZE);
  std::memcpy(slot, name, strnlen(name, MEDIA_AV_NAME_SIZE));  // no terminator at 64 bytes
}

// Closes the handle's instance (the front end calls it back no more), forgets the caller's
// status record and frees the slot.
void releaseHandle(MediaAvHandle *handle) {
  // The status pointer goes first, so a notification that arrives while vodfe_close is still
  // running finds no record to write. The slot is marked free last, after the instance is gone.
  // The old names stay in it but are not compared while inUse is 0.
  setStatus(handle, nullptr);
  if (MPlayerInstance *instance = handle->instance) {
    handle->instance = nullptr;
    vodfe_close(instance);
  }
  handle->inUse = 0;
  handle->index = 0;
}

// An empty type gives VOD without a look at the URL; the ipsp variant needs the word "VOD" and a
// URL that starts with ipsp in any letter case. Unknown words give VOD as well.
int playTypeOf(const char *type, const char *url) {
  if (type[0] == '\0') return MEDIA_AV_PLAY_VOD;
  if (strcasecmp(type, "VOD") == 0) return strncasecmp(url, "ipsp", 4) == 0 ? MEDIA_AV_PLAY_IPSP_VOD : MEDIA_AV_PLAY_VOD;
  if (strcasecmp(type, "TSTV") == 0) return MEDIA_AV_PLAY_TSTV;
  if (strcasecmp(type, "LiveTV") == 0) return MEDIA_AV_PLAY_LIVE_TV;
  if (strcasecmp(type, "localfile") == 0) return MEDIA_AV_PLAY_LOCAL;
  return MEDIA_AV_PLAY_VOD;
}

// Base 10 keeps leading zeros harmless: "08" is 8. Reading stops at the first character that is
// not a digit, so "30.5" gives 30 and a field without digits gives 0.
long fieldOf(const std::string &text) { return std::strtol(text.substr(0, kSeekFieldMax).c_str(), nullptr, 10); }

long long nowMs() {
  // The monotonic clock does not jump when the time of day is set, so logged times can be
  // subtracted. 12 s and 345678901 ns give 12345 ms.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Shared by forward and backward. `name` is used for the log lines.
int trickPlay(MediaAvHandle *handle, const char *speedText, bool forward, const char *name) {
  if (!handle || !handle->instance) {
    MEDIAAV_FAILED(name);
    return -1;
  }
  int speed = 0;
  // A given speed is used directly, and backward makes it negative: "4" becomes -4, while "-4"
  // stays. A null, empty or "*" text means the next step from the current speed.
  if (speedText && speedText[0] != '\0' && speedText[0] != '*') {
    speed = static_cast<int>(std::strtol(speedText, nullptr, 10));
    if (!forward && speed > 0) speed = -speed;
  } else {
    int32_t current = 1;
    // Set to 1 again on failure, because the call may have changed the variable before it failed;
    // winding then starts from normal speed.
    if (vodfe_get_property(handle->instance, M_PLAYER_PROP_CURRENT_SPEED, &current) != 0) current = 1;
    speed = vodfe_wind_speed(current, forward ? 1 : 0);
  }
  const int answer = vodfe_play(handle->instance, speed);
  VODJS_LOG(7, MEDIAAV_TAG "%s speed %d at %lld ms\n", name, speed, nowMs());
  return answer;
}

// The main video window's sample for a handle; 0 (logged) without handle or sample.
int sampleFor(MediaAvHandle *handle, const char *name) {
  // The handle is checked for null and not used further: all handles share the one main window.
  const int sample = handle ? vodjs::mainSample() : 0;
  if (!sample) MEDIAAV_FAILED(name);
  return sample;
}

// Null, already logged, when the handle or the volume module is missing, so callers just return
// their error value.
const VolumeInterface *volumeFor(MediaAvHandle *handle, const char *name) {
  const VolumeInterface *volume = handle ? volumeTable() : nullptr;
  if (!volume) MEDIAAV_FAILED(name);
  return volume;
}

int propertyToRead(int kind) {
  // The position in the table is the caller's kind. An entry of 0 marks a kind that cannot be
  // read: kinds 10 and 12 are refused, 11 reads property 44 and 13 reads property 46. Inserting an
  // entry would renumber the kinds after it.
  static const int kRead[] = {M_PLAYER_PROP_TYPE, M_PLAYER_PROP_URL, M_PLAYER_PROP_DURATION,
                              M_PLAYER_PROP_CURRENT_SPEED, M_PLAYER_PROP_STATUS, M_PLAYER_PROP_ELAPSE,
                              M_PLAYER_PROP_TSTV_START_TIME, M_PLAYER_PROP_TSTV_PRESENT_TIME,
                              M_PLAYER_PROP_TSTV_END_TIME, M_PLAYER_PROP_PROGRESS, 0, 44, 0, 46};
  return kind >= 0 && kind < static_cast<int>(sizeof kRead / sizeof kRead[0]) ? kRead[kind] : 0;
}

// Kinds that can be written, with 0 for the rest. Kind 11 is the one that propertyToRead accepts
// too.
int propertyToWrite(int kind) {
  switch (kind) {
    case 10: return 43;
    case 11: return 44;
    case 12: return 45;
    case 14: return 47;
    case 15: return 48;
    default: return 0;
  }
}

}  // namespace

extern "C" {

void media_av_seek_text(const char *time, char *out, int size) {
  // Turns a clock time into seconds. "12:30" gives 12 * 60 + 30 = 750 and "1:02:03" gives 3600 +
  // 120 + 3 = 3723. A null or empty time gives an empty text, and out is left untouched if it has
  // no room.
  if (!out || size <= 0) return;
  out[0] = '\0';
  if (!time || time[0] == '\0') return;
  const std::string text(time);
  const size_t first = text.find(':');
  if (first == std::string::npos) {
    // Without a colon the text is copied unchanged, so plain seconds such as "90" pass through.
    // The copy is cut to the smaller of the buffer and kSeekTextMax characters plus the
    // terminator.
    std::snprintf(out, static_cast<size_t>(size < kSeekTextMax + 1 ? size : kSeekTextMax + 1), "%s", time);
    return;
  }
  const size_t second = text.find(':', first + 1);
  long seconds = 0;
  if (second == std::string::npos) {
    // One colon means minutes and seconds, two mean hours, minutes and seconds.
    seconds = fieldOf(text.substr(0, first)) * 60 + fieldOf(text.substr(first + 1));
  } else {
    seconds = fieldOf(text.substr(0, first)) * 3600 + fieldOf(text.substr(first + 1, second - first - 1)) * 60 +
              fieldOf(text.substr(second + 1));
  }
  std::snprintf(out, static_cast<size_t>(size), "%ld", seconds);
}

int brellian_media_av_notify(void *user, int event, int p1, int p2) {
  (void)event;
  // The user pointer is the handle that brellian_media_av_open passed to vodfe_open.
  auto *handle = static_cast<MediaAvHandle *>(user);
  if (!handle) {
    VODJS_LOG(7, "[brellian_media_av_notify] handle is null!\n");
    return -1;
  }
  if (p1 == UVO_VOD_PLAY_SUCCESS)
    if (void *status = statusOf(handle)) {
      const int32_t playing = 1;
      // The flag is copied as bytes, so its place in the caller's record needs no particular
      // alignment.
      std::memcpy(static_cast<char *>(status) + MEDIA_AV_STATUS_PLAYING_AT, &playing, sizeof playing);
    }
  VODJS_LOG(7, "[brellian_media_av_notify] post multi message to page, p1=%d, p2=%d\n", p1, p2);
  // Posted for each notification, with or without a status record.
  vodjs::postPageEvent(p1, p2);
  return 0;
}

MediaAvHandle *brellian_media_av_init(const char *name, const char *name2, int newFlag) {
  MediaAvHandle *chosen = nullptr;
  MediaAvHandle *firstFree = nullptr;
  // Looks for a slot in use with both names equal, and remembers the first free one on the way.
  // The search does not stop at a free slot, because a match may come later. A null name skips the
  // loop, so nothing is chosen and the call fails below.
  for (int i = 0; name && name2 && i < MEDIA_AV_HANDLES && !chosen; ++i) {
    MediaAvHandle *slot = &g_handles[i];
    if (!slot->inUse) {
      // Reached for matching when the low byte of newFlag is 0; a nonzero low byte asks for a
      // fresh slot even if the names are already in use.
      if (!firstFree) firstFree = slot;
    } else if ((newFlag & 0xff) == 0 && std::strncmp(slot->name, name, MEDIA_AV_NAME_SIZE) == 0 &&
               std::strncmp(slot->name2, name2, MEDIA_AV_NAME_SIZE) == 0) {
      chosen = slot;
    }
  }
  // An existing match is returned as it is, with its instance and status kept; just a newly
  // claimed slot is set up.
  if (!chosen && firstFree) {
    chosen = firstFree;
    chosen->inUse = 1;
    chosen->index = static_cast<uint8_t>(chosen - g_handles);
    copyName(chosen->name, name);
    copyName(chosen->name2, name2);
    chosen->instance = nullptr;
    setStatus(chosen, nullptr);
  }
  // Null names, or no match while all slots are taken, end here.
  if (!chosen) {
    VODJS_LOG(7, MEDIAAV_TAG "brellian_media_av_init %p %p failed\n", static_cast<const void *>(name),
              static_cast<const void *>(name2));
    return nullptr;
  }
  VODJS_LOG(7, MEDIAAV_TAG "brellian_media_av_init %s %s success\n", name, name2);
  return chosen;
}

int brellian_media_av_changevod(void) {
  vodfe_change_vod("ip", nullptr);
  return 0;
}

int brellian_media_av_open(MediaAvHandle *handle, const char *type, const char *url) {
  if (!handle || !type || !url) {
    MEDIAAV_FAILED("brellian_media_av_open");
    return -1;
  }
  // A previous instance would keep playing with no way left to close it: close it first.
  if (MPlayerInstance *previous = handle->instance) {
    handle->instance = nullptr;
    vodfe_close(previous);
  }
  // The handle goes along as the callback's user pointer and stays valid because the table is
  // static. If the open fails, the slot is still claimed and another open can be tried on it.
  handle->instance = vodfe_open(url, 0, playTypeOf(type, url), brellian_media_av_notify, handle);
  if (!handle->instance) {
    MEDIAAV_FAILED("brellian_media_av_open");
    return -1;
  }
  return 0;
}

#define MEDIAAV_INSTANCE_CALL(name, call)      \
  int name(MediaAvHandle *handle) {            \
    if (!handle || !handle->instance) {        \
      MEDIAAV_FAILED(#name);                   \
      return -1;                               \
    }                                          \
    return call;                               \
  }
// The second argument is placed inside the generated function and uses its parameter `handle`. The
// functions answer -1 without an instance, otherwise what the front end returns.
MEDIAAV_INSTANCE_CALL(brellian_media_av_play, vodfe_play(handle->instance, 1))
MEDIAAV_INSTANCE_CALL(brellian_media_av_pause, vodfe_pause(handle->instance))

int brellian_media_av_forward(MediaAvHandle *handle, const char *speed) {
  return trickPlay(handle, speed, true, "brellian_media_av_forward");
}

int brellian_media_av_backward(MediaAvHandle *handle, const char *speed) {
  return trickPlay(handle, speed, false, "brellian_media_av_backward");
}

int brellian_media_av_seek(MediaAvHandle *handle, const char *time, int speed) {
  if (!handle || !time) {
    MEDIAAV_FAILED("brellian_media_av_seek");
    return -1;
  }
  // Room for kSeekTextMax characters and the terminator, which matches the cut in
  // media_av_seek_text.
  char position[kSeekTextMax + 1];
  media_av_seek_text(time, position, sizeof position);
  return vodfe_seek(handle->instance, position, speed);
}

int brellian_media_av_stop(MediaAvHandle *) {
  VODJS_LOG(7, MEDIAAV_TAG "brellian_media_av_stop failed\n");
  return 0;
}

int brellian_media_av_close(MediaAvHandle *handle) {
  // Answers 0 whether or not there was something to close. The slot stays claimed under its names,
  // so the handle can be opened again.
  if (!handle || !handle->instance) {
    MEDIAAV_FAILED("brellian_media_av_close");
    return 0;
  }
  MPlayerInstance *instance = handle->instance;
  handle->instance = nullptr;
  vodfe_close(instance);
  return 0;
}

int brellian_media_av_mark(MediaAvHandle *handle) {
  if (!handle || !handle->instance) {
    MEDIAAV_FAILED("brellian_media_av_mark");
    return 0;
  }
  vodfe_mark(handle->instance);
  return 0;
}

int brellian_media_av_get_property(MediaAvHandle *handle, int kind, void *out) {
  // The kind is checked before the handle, so an unsupported kind gives -1 even with a null
  // handle.
  const int property = propertyToRead(kind);
  if (property == 0) {
    MEDIAAV_FAILED("brellian_media_av_get_property");
    return -1;
  }
  // Answers 0 with nothing written, so a caller should set *out before the call.
  if (!handle || !handle->instance || !out) return 0;
  vodfe_get_property(handle->instance, property, out);
  return 0;
}

int brellian_media_av_set_property(MediaAvHandle *handle, int kind, uintptr_t value) {
  const int property = propertyToWrite(kind);
  if (property == 0) {
    MEDIAAV_FAILED("brellian_media_av_set_property");
    return -1;
  }
  // As with reading, a supported kind without an instance is no error; the value is dropped.
  if (!handle || !handle->instance) return 0;
  vodfe_set_property(handle->instance, property, value);
  return 0;
}

MediaAvHandle *brellian_media_av_finalize(MediaAvHandle *handle) {
  if (!handle) {
    MEDIAAV_FAILED("brellian_media_av_finalize");
    return nullptr;
  }
  releaseHandle(handle);
  // The returned pointer shows success; the slot behind it is already free and may be claimed by
  // the next init.
  return handle;
}

// Ids count from 1 while index counts from 0, so the first slot has id 1 and 0 is not a valid id.
int brellian_media_av_get_instanceid(MediaAvHandle *handle) { return handle ? handle->index + 1 : -1; }

MediaAvHandle *brellian_media_av_get_instance(int id) {
  // Checks the range but not whether the slot is in use, so the result may be a free slot without
  // an instance.
  return id >= 1 && id <= MEDIA_AV_HANDLES ? &g_handles[id - 1] : nullptr;
}

void brellian_media_av_release_instance(int id) {
  // An id out of range is ignored.
  if (MediaAvHandle *handle = brellian_media_av_get_instance(id)) releaseHandle(handle);
}

int brellian_media_av_setposition(MediaAvHandle *handle, int x, int y, int w, int h) {
  const int sample = sampleFor(handle, "brellian_media_av_setposition");
  if (!sample) return -1;
  // The rectangle is passed by address and lives on this stack frame, so it is good for the
  // duration of the call.
  int32_t rect[4] = {x, y, w, h};
  return vodjs::avWindowCtl(sample, kWinSetLocation, reinterpret_cast<uintptr_t>(rect));
}

int brellian_media_av_setaspect(MediaAvHandle *handle, int aspect) {
  const int sample = sampleFor(handle, "brellian_media_av_setaspect");
  if (!sample) return -1;
  // Indexed by the caller's aspect: 1 sends 0, 2 sends 3 and 3 sends 2. Entry 0 just fills the
  // place, since the range test below keeps it from being used. Other values send nothing and
  // still answer 0.
  static const int kAspectCodes[] = {-1, 0, 3, 2};
  if (aspect >= 1 && aspect <= 3) vodjs::avWindowCtl(sample, kWinSetAspect, static_cast<uintptr_t>(kAspectCodes[aspect]));
  return 0;
}

int brellian_media_av_setvolume(MediaAvHandle *handle, int level) {
  const VolumeInterface *volume = volumeFor(handle, "brellian_media_av_setvolume");
  if (!volume) return -1;
  volume->volume_get_vol(VOLUME_TYPE_USER);
  volume->volume_set_vol(VOLUME_TYPE_USER, level);
  return 0;
}

int brellian_media_av_getvolume(MediaAvHandle *handle, int *out) {
  // A null `out` is refused before the module is looked up, and without a log line.
  const VolumeInterface *volume = out ? volumeFor(handle, "brellian_media_av_getvolume") : nullptr;
  if (!volume) return -1;
  *out = volume->volume_get_vol(VOLUME_TYPE_USER);
  return 0;
}

int brellian_media_av_get_volume(MediaAvHandle *handle) {
  const VolumeInterface *volume = volumeFor(handle, "brellian_media_av_get_volume");
  return volume ? volume->volume_get_vol(VOLUME_TYPE_USER) : -1;
}

int brellian_media_av_volume_up(MediaAvHandle *handle) {
  const VolumeInterface *volume = volumeFor(handle, "brellian_media_av_volume_up");
  if (!volume) return -1;
  // The volume module chooses the size of the step; it is told the direction alone.
  volume->volume_control("+");
  return 0;
}

int brellian_media_av_volume_down(MediaAvHandle *handle) {
  const VolumeInterface *volume = volumeFor(handle, "brellian_media_av_volume_down");
  if (!volume) return -1;
  volume->volume_control("-");
  return 0;
}

int brellian_media_av_setmute(MediaAvHandle *handle, int mute) {
  const VolumeInterface *volume = volumeFor(handle, "brellian_media_av_setmute");
  if (!volume) return -1;
  // Read before acting, because the choice below depends on the present state.
  const int last = volume->volume_get_mute();
  VODJS_LOG(7, "[JSPLUGIN][MEDIA][AVFX] Call brellian_media_av_setmute, mute=%d  last=%d !\n", mute, last);
  // RESUME is sent whatever the state was. A nonzero mute on a box that is already muted sends
  // nothing, since a second MUTE would turn the sound back on.
  if (mute == 0) {
    volume->volume_control("RESUME");
  } else if (last == 0) {
    volume->volume_control("MUTE");  // the mute word toggles: only an unmuted box is muted
  }
  return 0;
}

int brellian_media_av_get_mute(MediaAvHandle *handle) {
  const VolumeInterface *volume = volumeFor(handle, "brellian_media_av_get_mute");
  // -1 means no handle or no module and has to be told apart from a mute state.
  return volume ? volume->volume_get_mute() : -1;
}

int brellian_media_av_set_audiomode(MediaAvHandle *handle, int mode) {
  const int sample = sampleFor(handle, "brellian_media_av_set_audiomode");
  if (!sample) return -1;
  vodjs::avIoctl(sample, kIoctlSetAudioMode, static_cast<uintptr_t>(mode));
  return 0;
}

int brellian_media_av_get_audiomode(MediaAvHandle *handle) {
  const int sample = sampleFor(handle, "brellian_media_av_get_audiomode");
  if (!sample) return -1;
  // The command writes its answer through the address passed below; if it writes nothing, the
  // result is 0.
  int32_t mode = 0;
  vodjs::avIoctl(sample, kIoctlGetAudioMode, reinterpret_cast<uintptr_t>(&mode));
  return mode;
}

int brellian_media_av_clear_iframe(MediaAvHandle *handle, uintptr_t argument) {
  const int sample = sampleFor(handle, "brellian_media_av_clear_iframe");
  if (!sample) return -1;
  // The argument is handed on unchanged, and the command's own result is not reported.
  vodjs::avIoctl(sample, kIoctlDecClear, argument);
  return 0;
}

}  // extern "C"
