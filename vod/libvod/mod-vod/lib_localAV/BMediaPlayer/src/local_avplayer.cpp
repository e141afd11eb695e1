// The local player instance: opening a URL into a primary block, the codec-support answer at
// the end of the format installation, the decoder device of the first play, the audio-track
// check and closing.
#include "local_avplayer.h"

#include "avmgr.h"
#include "bmedia.h"
#include "bmedia_log.h"
#include "local_avplayer_format.h"
#include "local_avplayer_internal.h"
#include "local_sim_file.h"
#include "mc_thread.h"
#include "sdk_os.h"
#include "vod_porting.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

using bmedia::kMainTag;

// The instance opened last, which receives the events that format players raise without naming a
// player. Open sets it once everything has succeeded, and close clears it when it still names the
// instance being closed. A failed open therefore never becomes current, and closing an older
// player leaves a newer one in place.
LocalAvInstance *g_currentInstance = nullptr;
// The table of capture hooks, replaceable at run time; null turns capturing off, and each hook in
// it may be null too.
std::atomic<const LocalAvCaptureFiles *> g_captureFiles{&local_sim_capture_files};

// Names the capture files after the player's URL and opens them.
void openCaptureFiles(const LocalAvInstance &me, const char *url) {
  // Loaded once, so a table swapped in meanwhile cannot mix its hooks with those of this one.
  const LocalAvCaptureFiles *files = g_captureFiles.load();
  if (!files) return;
  if (files->set_kind) files->set_kind(me.base.url_kind);
  if (files->set_names) files->set_names(url);
  if (files->open) files->open();
}

// The AV manager's codes of the player's codec codes (index: the player's code).
constexpr std::array<int, 20> kVideoCodes{{20, 0, 1, 2, 3, 4, 5, 8, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}};
// Indexed by the player's codec code. Entry 0 is never looked up, because avmAudioCode starts at
// 1. Two player codes may share one entry (1 and 2 both give 3), so the table can't be reversed.
constexpr std::array<int, 25> kAudioCodes{{132, 3, 3, 4, 15, 17, 129, 6, 9, 10, 14, 132, 11,
                                           12, 13, 8, 7, 132, 48, 49, 50, 51, 52, 64, 131}};

// Codec 7 gives 8; 0, negative codes and those from 20 up give 20 without touching the table.
int avmVideoCode(int codec) {
  return codec >= 1 && codec < static_cast<int>(kVideoCodes.size()) ? kVideoCodes[codec] : 20;
}
// Codec 4 gives 15; 0, negative codes and those from 25 up give 132, which some codes inside the
// table also map to.
int avmAudioCode(int codec) {
  return codec >= 1 && codec < static_cast<int>(kAudioCodes.size()) ? kAudioCodes[codec] : 132;
}

// The AV manager's sample the codec questions go to; -1 without the AV manager.
int codecSample(const AvmgrInterface *avm) {
  if (!avm || !avm->getHandle || !avm->getSample) return -1;
  return avm->getSample(avm->getHandle(), 1);
}

// 1 when the AV manager decodes the codec (code 28 video, 64 audio); 1 without the manager.
int askSupport(const AvmgrInterface *avm, int sample, int code, int codec) {
  // No window to ask (the AV manager has none of the main type open): nothing is known.
  if (!avm || !avm->ioctl || sample <= 0) return 1;
  // The question travels as a word holding the codec code, which the decoder overwrites with
  // its answer (non-zero: decodable).
  int32_t answer = codec;
  // The codec has to be in the AV manager's numbering, as avmVideoCode and avmAudioCode return it.
  // A failed call counts as not decodable, unlike a missing manager, which counts as decodable.
  if (avm->ioctl(sample, code, reinterpret_cast<uintptr_t>(&answer)) != 0) return 0;
  return answer != 0 ? 1 : 0;
}

// The bounds are tested before the entry is read, so any track number may be passed, including a
// negative selection.
bool validTrack(const LocalAvInfo &info, int track) {
  return track >= 0 && track < LOCAL_AV_MAX_AUDIO && track < info.audio_num && info.audio[track].valid == 1;
}

// The line travels as an argument of "%s", so a percent sign in it is printed and not taken as a
// format.
void channelLine(const char *line) { vod_log_to_channel(0, "%s", line); }

bool isSoundEffect(const LocalAvInstance &me) { return me.base.url_kind == LOCAL_URL_SOUNDEFFECT; }

bool fileInfoMode(const LocalAvInstance &me) { return me.base.file_info_mode != 0; }

// The extension of the URL: after its last ".", lower-cased, at most four characters running
// to the URL's end; "dat" when there is no ".".
void takeExtension(LocalAvInstance &me, const char *url) {
  // "song.MP3" gives "mp3". "a.mp3?id=1" has eight characters after the dot and so gives an empty
  // extension of length 0.
  const char *dot = std::strrchr(url, '.');
  std::memset(me.extension, 0, sizeof me.extension);
  if (!dot) {
    std::memcpy(me.extension, "dat", 3);
    me.extension_len = 3;
    return;
  }
  const size_t len = std::strlen(dot + 1);
  if (len > 4) {
    me.extension_len = 0;
    return;
  }
  // The cast to unsigned char is needed because tolower is undefined for the negative values a
  // plain char can hold.
  for (size_t i = 0; i < len; ++i) me.extension[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(dot[1 + i])));
  me.extension_len = static_cast<int32_t>(len);
}

// The access's events reach the player as (player, access, message, text, p2).
int accessEvent(void *user, void *access, int message, uintptr_t p1, uintptr_t p2) {
  // Gives the access a function of the signature it calls, and turns the user pointer back into
  // the instance that open registered as the user handle.
  return local_avplayer_realname_cbk(static_cast<LocalAvInstance *>(user), access, message,
                                     reinterpret_cast<const char *>(p1), static_cast<intptr_t>(p2));
}

// The failure of an open once the instance exists: 5203 (not in file-info mode), then close.
LocalAvInstance *failOpen(LocalAvInstance *me) {
  // The failure event goes out before close, because close releases the block the record lives in.
  // Nothing may use the instance afterwards, so callers return the null straight away.
  BMEDIA_LOG("%s Find Error When Player Opening,Failed!\n", kMainTag);
  if (!fileInfoMode(*me)) local_avplayer_send_cbk_msg(me, LOCAL_AV_EVENT_CONNECT_FAILED, 0, LOCAL_AV_ERROR_OPEN);
  me->error = 1;
  local_avplayer_close(me);
  return nullptr;
}

}  // namespace

namespace localav {

// Does nothing while the instance has no semaphore, which is so until late in open and again near
// the end of close. Code that runs in those phases can call it all the same.
void lock(LocalAvInstance &me) {
  if (me.mutex) sdk_os_sem_wait(me.mutex, -1);
}
void unlock(LocalAvInstance &me) {
  if (me.mutex) sdk_os_sem_post(me.mutex);
}

// What stop does to an instance close finds still running: the work thread is told to end and
// joined, the decoder device closed and its slot given back.
void closeCaptureFiles() {
  const LocalAvCaptureFiles *files = g_captureFiles.load();
  if (files && files->close) files->close();
}

// Ends the thread first, then the device, then the device's slot. Each part is tested and cleared,
// so it also works on an instance whose open failed halfway and does nothing harmful when called
// after a stop.
void stopForClose(LocalAvInstance &me) {
  // The capture files are closed here only for an instance that opened them (it made its
  // lock) and was not stopped already.
  const bool closeCapture = me.stop_flag == 0 && me.mutex;
  // Both flags are set before the join, since the thread has to learn that it should end before
  // anyone waits for it.
  me.stop_flag = 1;
  me.thread_quit = 1;
  if (me.thread) {
    McThread_join(static_cast<McThread>(me.thread), -1);
    McThread_destroy(static_cast<McThread>(me.thread));
    me.thread = nullptr;
  }
  me.thread_started = 0;
  // decoder_open is tested as well as avm_sample, because that field is not always a device
  // handle: the codec check stores the AV manager's sample there. Only the first play puts the
  // opened device's handle in it.
  if (me.decoder_open && me.device.close && me.base.avm_sample) me.device.close(reinterpret_cast<void *>(me.base.avm_sample));
  me.decoder_open = 0;
  me.base.avm_sample = 0;
  // A slot can be held without an open device, when the fetch worked but the device's open did
  // not. The function pointer or name left in the record shows that it has to go back.
  if (me.device.open || me.device.name[0]) __release_hardware_dec_device(&me.device);
  // With the record emptied, a second call finds no slot to release.
  std::memset(&me.device, 0, sizeof me.device);
  if (closeCapture) closeCaptureFiles();
}

// Asks the AV manager afresh on every call and does not change the track's stored flag_support. A
// track outside the array gives 0, while a missing manager or window gives 1, as in askSupport.
int trackDecodable(LocalAvInstance &me, int track) {
  const LocalAvInfo &info = me.base.avinfo;
  if (track < 0 || track >= LOCAL_AV_MAX_AUDIO) return 0;
  const AvmgrInterface *avm = local_dec_dev_avmgr();
  const int code = avmAudioCode(info.audio[track].codec);
  const int sample = codecSample(avm);
  BMEDIA_LOG("%s [local_avplayer_ioctl_get] aud check codec support id= %d ,me->sample_id=%u,avm_handle=%u\n", kMainTag,
             code, static_cast<unsigned>(me.base.avm_sample), static_cast<unsigned>(sample));
  const int supported = askSupport(avm, sample, AVM_IOCTL_AUDIO_CHECK_CODEC_SUPPORT, code);
  BMEDIA_LOG("%s ins_id:%d,AVM_IOCTL_AUDIO_CHECK_CODEC_SUPPORT,ret =%d [0:ok,-1:error]\n", kMainTag, me.base.ins_id,
             supported ? 0 : -1);
  return supported;
}

}  // namespace localav

extern "C" {

LocalAvInstance *local_avplayer_current(void) { return g_currentInstance; }

// Stores just the pointer, so the table has to live for as long as it is set.
void local_avplayer_set_capture_files(const LocalAvCaptureFiles *files) { g_captureFiles.store(files); }

// Picks one receiver, in this order: a callback with a user handle, a sound effect's own event
// function, then a callback without a handle. The return value is 0 on all paths and does not tell
// whether anyone was reached.
int local_avplayer_send_cbk_msg(LocalAvInstance *me, int event, int p1, int p2) {
  if (!me) {
    BMEDIA_LOG("%s no player handle ,quit send message\n", kMainTag);
    return 0;
  }
  // Logged before a receiver is looked for, so events that reach nobody still show up in the event
  // log.
  BMedia_log_event(event, p2);
  // A sound effect opened with a handle does not take this path, because open copies the handle's
  // record and then sets user_handle to null.
  if (me->user_handle && me->user_callback) {
    me->user_callback(me->user_handle, event, p1, p2);
    return 0;
  }
  if (isSoundEffect(*me)) {
    // A sound effect's caller hears five of the events, by its own codes, and nothing else.
    int code = 0;
    switch (event) {
      case LOCAL_AV_EVENT_PREPARED: code = 1; break;
      case LOCAL_AV_EVENT_CONNECT_FAILED: code = 2; break;
      case LOCAL_AV_EVENT_PLAY_SUCCESS: code = 3; break;
      case LOCAL_AV_EVENT_PLAY_FAILED: code = 4; break;
      case LOCAL_AV_EVENT_END: code = 5; break;
      default: break;
    }
    // Events outside the five leave code at 0 and are dropped here; neither p1 nor p2 is passed
    // on.
    if (code && me->sound_effect.event_cb) me->sound_effect.event_cb(me->sound_effect.ad_handle, code, 0);
    return 0;
  }
  if (!me->user_callback) {
    BMEDIA_LOG("%s ins_id:%d,usr_cbk ==NULL, no msg will send\n", kMainTag, me->base.ins_id);
    return 0;
  }
  // Without a handle the callback gets the address of this local pointer, so it reads the instance
  // through it. The address is good only during the call, while the instance it points to lives
  // on.
  LocalAvInstance *self = me;
  me->user_callback(&self, event, p1, p2);
  BMEDIA_LOG("%s local_avplayer_send_cbk_msg msg=%d,p1=%d,p2=%d\n", kMainTag, event, p1, p2);
  return 0;
}

// A format player's event goes to the user of the current player; without one it is logged.
void local_avplayer_event_to_page(int event, int param) {
  if (g_currentInstance)
    local_avplayer_send_cbk_msg(g_currentInstance, event, 0, param);
  else
    BMedia_log_event(event, param);
}

// Both answers start at 1, so a stream that is absent does not count as undecodable. For audio
// just the selected track is asked about, and a selection that is not a valid track leaves the
// answer at 1.
void local_avplayer_ask_codec_support(const LocalAvInfo *info, const char *tag, int *audio, int *video) {
  const AvmgrInterface *avm = local_dec_dev_avmgr();
  const int sample = codecSample(avm);
  *video = 1;
  if (info->video.present == 1) {
    const int code = avmVideoCode(info->video.codec);
    BMEDIA_LOG("%s vid check codec support id= %d \n", tag, code);
    *video = askSupport(avm, sample, AVM_IOCTL_VIDEO_CHECK_CODEC_SUPPORT, code);
  }
  *audio = 1;
  if (validTrack(*info, info->aud_chnl_sel)) {
    const int code = avmAudioCode(info->audio[info->aud_chnl_sel].codec);
    BMEDIA_LOG("%s aud check codec support id= %d \n", tag, code);
    *audio = askSupport(avm, sample, AVM_IOCTL_AUDIO_CHECK_CODEC_SUPPORT, code);
  }
}

// Fills the decoder answers, the decode mode and the average bitrate at the end of the format's
// installation. In file-info mode it returns at once, and those fields keep their values.
void local_avplayer_check_codec_support(LocalAvPlayer *player) {
  if (!player || player->file_info_mode) return;
  player->avm_sample = codecSample(local_dec_dev_avmgr());
  LocalAvInfo &info = player->avinfo;
  int audio = 1, video = 1;
  local_avplayer_ask_codec_support(&info, kMainTag, &audio, &video);
  BMEDIA_LOG("%s audio channel select = %d \n", kMainTag, info.aud_chnl_sel);
  BMEDIA_LOG("%s Check Support From Porting ADEC %d VDEC %d \n", kMainTag, audio, video);
  BMedia_codec_support_log(&info, audio, video);
  player->adec_supported = audio;
  player->vdec_supported = video;
  player->soft_audio = 0;
  // Software decoding is considered only when the hardware answer is no, so soft_audio stays 0 for
  // audio the hardware can decode.
  if (!audio) {
    player->soft_audio = BMedia_audio_soft_decode_support(info.audio[0].codec);
    if (player->soft_audio == 1)
      BMEDIA_LOG("%s ins_id:%d,It will use soft decode for this audio codec \n", kMainTag, player->ins_id);
  }
  player->decode_mode = BMedia_select_decode_mode(audio, video, player->soft_audio);
  const uint64_t size = (static_cast<uint64_t>(info.file_size.high) << 32) | info.file_size.low;
  const uint32_t seconds = info.duration / 1000;
  // In bytes per second: 6000000 bytes over 240000 ms are 240 seconds and give 25000. A duration
  // under 1000 ms counts as 0 seconds and gives 0, which avoids a division by zero.
  info.avg_bitrate = seconds ? static_cast<uint32_t>(size / seconds) : 0;
  BMEDIA_LOG("%s ins_id:%d,Calculate bitrate ,bitrate=%u (BYTE/S) \n", kMainTag, player->ins_id, info.avg_bitrate);
}

// Builds the instance inside one block, with the record first and the work area behind it. Null
// means failure, with everything taken so far given back. In file-info mode the source is opened
// without a user callback, so no user function is called.
LocalAvInstance *local_avplayer_open(const char *url, void *user_handle, LocalAvUserCallback user_callback) {
  if (!url) {
    BMEDIA_LOG("%s Find Error When Player Opening,Failed!\n", kMainTag);
    return nullptr;
  }
  BMEDIA_LOG("%s Open url %s ,at time:%u\n", kMainTag, url, static_cast<unsigned>(sdk_time_getMs()));
  // 1-2: the primary block.
  const uint32_t want = strncasecmp(url, "soundeffect://", 14) == 0 ? LOCAL_PLAYER_SOUNDEFFECT_MEM : LOCAL_PLAYER_PRIMARY_MEM;
  static_assert(sizeof(LocalAvInstance) < LOCAL_PLAYER_SOUNDEFFECT_MEM / 2, "the instance leaves a work area");
  uint8_t *block = static_cast<uint8_t *>(_fetch_primary_mem(&want));
  if (!block) {
    BMEDIA_LOG("%s Find Error When Player Opening,Failed!\n", kMainTag);
    return nullptr;
  }
  // 3-4: the record and its instance number.
  auto *me = reinterpret_cast<LocalAvInstance *>(block);
  // The record gets its start values from this clearing and not from a constructor, so zero has to
  // be a valid start for each field not set below. The work area behind it is not cleared.
  std::memset(me, 0, sizeof *me);
  // This callback value is a marker and not a function to call, so it is compared here and never
  // stored.
  const bool infoMode = user_callback == LOCAL_AV_FILE_INFO_CALLBACK;
  if (infoMode) {
    BMEDIA_LOG("%s Call TavrixAvplayer For FileInfo \n", kMainTag);
    me->base.file_info_mode = 1;
  } else {
    me->user_callback = user_callback;
    me->user_handle = user_handle;
    me->base.user_callback = reinterpret_cast<void *>(user_callback);
  }
  me->block_base = block;
  me->block_size = want;
  me->base.ins_id = -1;
  me->base.ins_id = _fetch_instance_num(me);
  // Without a number there is just the block to give back, so this exit does not go through
  // failOpen and sends no event.
  if (me->base.ins_id < 0) {
    _release_primary_mem(block);
    BMEDIA_LOG("%s Find Error When Player Opening,Failed!\n", kMainTag);
    return nullptr;
  }
  // The manager keeps functions that take a plain pointer, so these wrappers restore the instance
  // type. Each open registers the same ones again.
  local_player_mgr_set_close_proc([](void *p) { return local_avplayer_close(static_cast<LocalAvInstance *>(p)); });
  local_player_mgr_set_timer_proc([](void *p, uintptr_t a, uintptr_t b, uintptr_t c) {
    local_avplayer_on_timer(static_cast<LocalAvInstance *>(p), a, b, c);
  });
  // 5: the URL kind.
  std::snprintf(me->url, sizeof me->url, "%s", url);
  me->base.url = me->url;
  // The playlist mark is this player's alone: the lookup sets it again for an "m38u://http://"
  // URL, and one left by an earlier player that never built its stream must not cost this
  // one its measured duration.
  BMedia_clear_m38u_flag();
  // Kind 0 means the URL was not recognised. The kind later decides whether the source is probed
  // here and how close waits.
  me->base.url_kind = BMedia_get_url_kind(url);
  if (me->base.url_kind == 0) return failOpen(me);
  const bool live = strncmp(url, "LiveP2P://", 10) == 0;
  if (live) {
    me->live_kind = 4;
    BMEDIA_LOG("%s this is a P2P LiveTV\n", kMainTag);
  }
  // 6-7: the work area, the extension and the file slot.
  me->header_size = sizeof(LocalAvInstance);
  me->base.work = block + me->header_size;
  me->base.work_size = want - me->header_size;
  takeExtension(*me, url);
  char rest[503] = {};
  if (live) std::snprintf(rest, sizeof rest, "%s", url + 10);
  const int file = local_player_file_open(live ? rest : url, "rb");
  if (file == 0) return failOpen(me);
  // The slot number is kept as a pointer-sized value, and slotOf turns it back. It is not an
  // address and must not be dereferenced.
  me->base.file = reinterpret_cast<void *>(static_cast<intptr_t>(file));
  // 8: the handle and callback the access reports to.
  BMEDIA_LOG("%s ins_id:%d,Begin To Set User handle and callback \n", kMainTag, me->base.ins_id);
  // A sound effect's user handle has to point to a full record of the type of sound_effect,
  // because that many bytes are copied. Clearing user_handle afterwards sends later events to the
  // record's own event function.
  if (isSoundEffect(*me) && me->user_handle) {
    std::memcpy(&me->sound_effect, me->user_handle, sizeof me->sound_effect);
    me->user_handle = nullptr;
    static constexpr const char *kFormats[] = {"", "mp3", "mid", "flac", "ogg"};
    // A stated format replaces the extension taken from the URL: 3 gives "flac" with length 4. Any
    // value outside 1 to 4 leaves the URL's extension in place.
    if (me->sound_effect.format >= 1 && me->sound_effect.format <= 4) {
      std::memset(me->extension, 0, sizeof me->extension);
      std::snprintf(me->extension, sizeof me->extension, "%s", kFormats[me->sound_effect.format]);
      me->extension_len = static_cast<int32_t>(std::strlen(me->extension));
    }
    // Passed on only as a pair, since a producer function without its handle, or the reverse,
    // can't deliver data.
    if (me->sound_effect.ad_handle && me->sound_effect.pullfun) {
      local_player_file_ioctl(file, LOCAL_FILE_USER_HANDLE, me->sound_effect.ad_handle);
      local_player_file_ioctl(file, LOCAL_FILE_CALLBACK, me->sound_effect.pullfun);
    }
  } else {
    // Registered before the probe below, so that events the access raises during it already reach
    // this instance.
    local_player_file_ioctl(file, LOCAL_FILE_USER_HANDLE, me);
    local_player_file_ioctl(file, LOCAL_FILE_CALLBACK, reinterpret_cast<void *>(&accessEvent));
  }
  // 9-10: the rest of the record; a local source is probed now.
  me->play_end_sent = 0;
  me->decoder_open = 0;
  me->stop_flag = 0;
  me->thread_quit = 0;
  // Taken at open and handed to the decoder request later, so the request carries the count from
  // now and not the one at the first play.
  me->base.instances_in_use = _avplayer_get_instance_num();
  // Kinds from LOCAL_URL_DVB on are not probed here: the type is guessed from the extension, and a
  // non-zero open_process_time marks the open as still running.
  if (me->base.url_kind >= LOCAL_URL_DVB) {
    me->ext_media_type = BMedia_get_type_by_extension(me->extension);
    // The SDK's clock starts at 0 with its first call, and a time of 0 means no open process:
    // a source opened in the clock's first millisecond still gets probed.
    me->open_process_time = std::max<int64_t>(sdk_time_getMs(), 1);
  } else {
    if (local_avplayer_probe(&me->base) != 0) return failOpen(me);
    me->probed = 1;
    me->open_process_time = 0;
  }
  // 11: the instance's semaphore.
  char name[16];
  std::snprintf(name, sizeof name, "mLc%d", me->base.ins_id);
  me->mutex = sdk_os_sem_create(name, 1, 0);
  // From here on lock and unlock take effect. The semaphore's existence also tells stopForClose
  // that this instance got as far as the capture files.
  if (!me->mutex) {
    BMEDIA_LOG("%s ins_id:%d,Create Semi Failed ,name=%s \n", kMainTag, me->base.ins_id, name);
    return failOpen(me);
  }
  BMEDIA_LOG("%s ins_id:%d,Create Semi Successful ,name=%s handle=%u\n", kMainTag, me->base.ins_id, name,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(me->mutex)));
  // 12-16.
  me->error = 0;
  me->speed = 0;
  me->base.avinfo.min_trick_speed = 2;
  // In file-info mode soc_type stays 0, which selects the default sizes below.
  if (!infoMode) me->soc_type = BMedia_get_platform_type();
  // 13: the capture files, right after the lock.
  openCaptureFiles(*me, url);
  BMEDIA_LOG("%s ins_id:%d,Open file successful\n", kMainTag, me->base.ins_id);
  if (me->base.url_kind < LOCAL_URL_DVB) {
    me->status = LOCAL_AV_STATUS_STOPPED;
    // Sent before the instance becomes the current one, so a callback that asks for the current
    // player during this event still gets the earlier one or null. Sources that were not probed
    // get status OPEN and no event here.
    if (!infoMode) local_avplayer_send_cbk_msg(me, LOCAL_AV_EVENT_PREPARED, 0, me->base.decode_mode);
  } else {
    me->status = LOCAL_AV_STATUS_OPEN;
  }
  // This pointer and the shared one set by the next call change together, here and in close.
  g_currentInstance = me;
  local_avplayer_set_current(&me->base);
  // Limits by platform code: 16384 and 65536 for the first two entries on these platforms, 32768
  // and 131072 on 2304, and 32768 for both elsewhere. The other two entries are the same
  // everywhere.
  if (me->soc_type == 1792 || me->soc_type == 2048) {
    me->max_es_size[0] = 0x4000;
    me->max_es_size[1] = 0x10000;
  } else if (me->soc_type == 2304) {
    me->max_es_size[0] = 0x8000;
    me->max_es_size[1] = 0x20000;
  } else {
    me->max_es_size[0] = 0x8000;
    me->max_es_size[1] = 0x8000;
  }
  me->max_es_size[2] = me->max_es_size[3] = 0x8000;
  BMEDIA_LOG("%s max_es_size=%x,%x!\n", kMainTag, me->max_es_size[0], me->max_es_size[1]);
  if (me->probed) channelLine("[localplayer]probe file type sucess\n");
  return me;
}

// Takes the instance apart in the reverse spirit of open and is also used on half-built instances,
// so each step tests whether its part exists. The record lies in the block released at the end, so
// the pointer is dead once this returns.
int local_avplayer_close(LocalAvInstance *me) {
  if (!me) {
    BMEDIA_LOG("%s Close NULL AvPlayer,Fail Return!!!\n", kMainTag);
    return 0;
  }
  me->closing = 1;
  BMEDIA_LOG("%s ins_id:%d,Close Call In! handel:%d, time:%d\n", kMainTag, me->base.ins_id,
             static_cast<int>(reinterpret_cast<intptr_t>(me->base.file)), static_cast<int>(sdk_time_getMs()));
  localav::resetPassCounter();
  if (me->stop_flag == 0) {
    // Kinds up to LOCAL_URL_CACHE are not waited for. For the others a probe may still be using
    // the record, so close polls every 5 ms until it has ended.
    while (me->base.url_kind > LOCAL_URL_CACHE && me->probing == 1) {
      sdk_os_sleep(5);
      BMEDIA_LOG("%s ins_id:%d,close wait probe111!\n", kMainTag, me->base.ins_id);
    }
    BMEDIA_LOG("%s ins_id:%d,Stop Not Called,Call It First And Keep Last Frame!\n", kMainTag, me->base.ins_id);
  }
  // Whatever runs is ended here: the work thread is joined before the record goes away.
  localav::stopForClose(*me);
  if (me->thread_quit == 0) me->thread_quit = 1;
  if (me->mutex) {
    // Taking the lock once more before destroying it lets a holder finish first.
    localav::lock(*me);
    me->speed = 0;
    localav::unlock(*me);
    BMEDIA_LOG("%s ins_id:%d,Now Begin To Destroy Semi \n", kMainTag, me->base.ins_id);
    sdk_os_sem_destroy(me->mutex);
    // Cleared so that later calls of lock and unlock on this record do nothing and do not touch a
    // destroyed semaphore.
    me->mutex = nullptr;
  }
  BMEDIA_LOG("%s ins_id:%d,Now Begin To Close File \n", kMainTag, me->base.ins_id);
  if (me->base.file) local_player_file_close(static_cast<int>(reinterpret_cast<intptr_t>(me->base.file)));
  me->base.file = nullptr;
  BMEDIA_LOG("%s ins_id:%d,Now Begin To Send Release Msg \n", kMainTag, me->base.ins_id);
  // Sent while the record, the format handle and the number still exist, so the callback can still
  // look at the instance. The file slot is already closed by then.
  local_avplayer_send_cbk_msg(me, LOCAL_AV_EVENT_RELEASED, 0, 0);
  BMEDIA_LOG("%s ins_id:%d,Now Begin To Destroy Handle \n", kMainTag, me->base.ins_id);
  // The file slot was closed above, so a format's destroy can free its own state but must not read
  // from the file.
  if (me->base.handle && me->base.fmt.destroy) me->base.fmt.destroy(me->base.handle);
  me->base.handle = nullptr;
  BMEDIA_LOG("%s ins_id:%d,Now Begin To Release Instance \n", kMainTag, me->base.ins_id);
  if (me->base.ins_id >= 0) _release_instance_num(me->base.ins_id);
  BMEDIA_LOG("%s ins_id:%d,Now Begin To Release Memory \n", kMainTag, me->base.ins_id);
  // Skipped when another player has become current since, which then keeps receiving the format
  // events.
  if (g_currentInstance == me) {
    g_currentInstance = nullptr;
    local_avplayer_set_current(nullptr);
  }
  // The last use of the record. The lines after it must not read anything through the instance.
  _release_primary_mem(me->block_base);
  channelLine("[localplay]close source\n");
  BMEDIA_LOG("%s Close Call out,time:%d\n", kMainTag, static_cast<int>(sdk_time_getMs()));
  return 0;
}

// Asks about each audio track, stores the answer in flag_support and selects the first one that
// can be decoded. With the answers no, yes, yes it selects track 1. When no track qualifies, the
// earlier selection stays; without an AV manager every track counts as decodable, so track 0 is
// taken.
void local_avplayer_set_track(LocalAvInstance *me) {
  if (!me) return;
  LocalAvInfo &info = me->base.avinfo;
  const AvmgrInterface *avm = local_dec_dev_avmgr();
  int chosen = -1;
  for (int i = 0; i < info.audio_num && i < LOCAL_AV_MAX_AUDIO; ++i) {
    const int code = avmAudioCode(info.audio[i].codec);
    const int sample = codecSample(avm);
    BMEDIA_LOG("%s [local_avplayer_set_track]aud check codec support id= %d ,me->sample_id=%u,avm_handle=%u\n",
               kMainTag, code, static_cast<unsigned>(me->base.avm_sample), static_cast<unsigned>(sample));
    const int supported = askSupport(avm, sample, AVM_IOCTL_AUDIO_CHECK_CODEC_SUPPORT, code);
    BMEDIA_LOG("%s ins_id:%d,[local_avplayer_set_track] set track_id = %d ,ret =%d [0:ok,-1:error]\n", kMainTag,
               me->base.ins_id, i, supported ? 0 : -1);
    info.audio[i].flag_support = supported;
    if (supported && chosen < 0) chosen = i;
    BMEDIA_LOG("%s [local_avplayer_set_track]get track[i]= %u ,flag_support=%u\n", kMainTag, static_cast<unsigned>(i),
               static_cast<unsigned>(supported));
  }
  if (chosen >= 0) info.aud_chnl_sel = chosen;
  BMEDIA_LOG("%s [local_avplayer_set_track]end,current track id = %d \n", kMainTag, info.aud_chnl_sel);
}

// Takes a decoder slot, opens its device and prepares it for the first play. Returns what the
// fetch returned, or -1. After a -1 nothing is undone here: a slot already fetched stays in the
// record, and stopForClose gives it back.
int local_avplayer_create_decoder(LocalAvInstance *me) {
  if (!me) return -1;
  LocalAvPlayer &p = me->base;
  BMEDIA_LOG("%s ins_id:%d,Begin to create av decoder instance!\n", kMainTag, p.ins_id);
  HardwareDecRequest request{};
  request.media_type = p.media_type;
  request.video_stream_type = p.avinfo.video_type;
  request.audio_stream_type = p.avinfo.audio_type;
  // Left at 0 when the selection is not a valid track.
  if (validTrack(p.avinfo, p.avinfo.aud_chnl_sel)) request.program = p.avinfo.audio[p.avinfo.aud_chnl_sel].sample_rate;
  request.player = me;
  request.instances_at_open = p.instances_in_use;
  request.decoder_type = 0;
  // Both the handle and the PCM sink are needed; then the sound effect asks for the audio decoder
  // type instead of leaving the type at 0.
  const bool soundPcm = isSoundEffect(*me) && me->sound_effect.ad_handle && me->sound_effect.pcm_sink;
  if (soundPcm) request.decoder_type = LOCAL_DEC_AUDIO;
  // The request goes by address, and its decoder_type is read again below, so the type used from
  // there on is the one in the request after the fetch.
  const int fetched = _fetch_hardware_dec_device(&request, &me->device);
  if (fetched == -1 || !me->device.open) {
    BMEDIA_LOG("%s ins_id:%d,Get Hardware Decoder Failed\n", kMainTag, p.ins_id);
    return -1;
  }
  BMEDIA_LOG("%s ins_id:%d,Get Hardware Decoder Successful,decoder_type:%d\n", kMainTag, p.ins_id, request.decoder_type);
  if (p.fmt.ioctl) {
    int type = request.decoder_type;
    // The format player may be working on another thread, so its ioctl is called under the
    // instance's lock. It learns the decoder type before the device is opened.
    localav::lock(*me);
    p.fmt.ioctl(p.handle, LOCAL_IOCTL_DECODER_TYPE, &type);
    localav::unlock(*me);
  } else {
    BMEDIA_LOG("%s ins_id:%d,create av decoder instance no ioctl implement\n", kMainTag, p.ins_id);
  }
  p.avinfo.min_trick_speed = 2;
  me->decoder_type = request.decoder_type;
  // Carries pointers into the record, not copies, so the stream info and the speed must stay in
  // place while the device is open. Close keeps to this by closing the device before it releases
  // the block.
  DecDevShareInfo share{&p.avinfo, me, &me->speed, p.ins_id};
  void *handle = me->device.open(&share);
  p.avm_sample = reinterpret_cast<intptr_t>(handle);
  if (!handle) {
    BMEDIA_LOG("%s ins_id:%d,Hardware Device Open Failed!\n", kMainTag, p.ins_id);
    return -1;
  }
  BMEDIA_LOG("%s ins_id:%d,Hardware Device Open Successful!\n", kMainTag, p.ins_id);
  // Set only once there is a handle, because stopForClose takes it as the sign that avm_sample
  // holds one to close.
  me->decoder_open = 1;
  HardwareDecDev &dev = me->device;
  if (soundPcm && dev.ioctl) {
    // The handle, the sink and the event function are handed over first, and 0x8006 follows after
    // all three.
    dev.ioctl(handle, 0x8003, reinterpret_cast<intptr_t>(me->sound_effect.ad_handle));
    dev.ioctl(handle, 0x8004, reinterpret_cast<intptr_t>(me->sound_effect.pcm_sink));
    dev.ioctl(handle, 0x8005, reinterpret_cast<intptr_t>(me->sound_effect.event_cb));
    dev.ioctl(handle, 0x8006, 0);
  }
  if (dev.ioctl) {
    int mute = 0;
    // The device writes its mute state through the address passed as a number, and the value is
    // kept in the record as saved_mute.
    dev.ioctl(handle, AVM_IOCTL_AUDIO_GET_MUTE, reinterpret_cast<intptr_t>(&mute));
    me->saved_mute = mute;
    // Each stream's buffer is cleared only when the source has that stream, and the video rate
    // starts from the current speed.
    if (p.avinfo.video.present == 1) {
      BMEDIA_LOG("%s ins_id:%d,Clear Video Buffer And Set Rate!\n", kMainTag, p.ins_id);
      dev.ioctl(handle, AVM_IOCTL_VIDEO_DEC_CLEAR, 0);
      dev.ioctl(handle, AVM_IOCTL_VIDEO_SET_RATE, me->speed);
    }
    if (p.avinfo.audio_num > 0) {
      BMEDIA_LOG("%s ins_id:%d,Clear Audio Buffer !\n", kMainTag, p.ins_id);
      dev.ioctl(handle, AVM_IOCTL_AUDIO_DEC_CLEAR, 0);
    }
  }
  const int t = p.media_type;
  // Just these four media types are asked for their first timestamps, through the format's ioctl
  // and under the lock. Other types, or a format without an ioctl, get 0 for both.
  if ((t == 257 || t == 258 || t == 264 || t == 265) && p.fmt.ioctl) {
    BMEDIA_LOG("%s ins_id:%d,Try To Get Pts Info From Decoder !\n", kMainTag, p.ins_id);
    localav::lock(*me);
    p.fmt.ioctl(p.handle, LOCAL_IOCTL_FIRST_AUDIO_PTS, &me->first_audio_pts);
    p.fmt.ioctl(p.handle, LOCAL_IOCTL_FIRST_VIDEO_PTS, &me->first_video_pts);
    localav::unlock(*me);
  } else {
    me->first_audio_pts = me->first_video_pts = 0;
  }
  BMEDIA_LOG("%s ins_id:%d,Get First Pts From File Aud= %x Vid=%x \n", kMainTag, p.ins_id, me->first_audio_pts,
             me->first_video_pts);
  // Comes last and may move the audio selection to another track than the one the probe chose.
  local_avplayer_set_track(me);
  return fetched;
}

}  // extern "C"
