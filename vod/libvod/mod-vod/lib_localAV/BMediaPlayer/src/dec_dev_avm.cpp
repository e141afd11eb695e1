// The AV-manager decoder device: the player's compressed audio and video go to the AV
// manager's main window as an IP service, opened with the stream's decoder parameters, and
// the player's controls go to the AV manager's control entry.
//
// Threads: open and close run on the player's control caller, push and the controls on its
// work thread or control caller; the player serialises them. The device takes no lock; the
// AV manager guards its own state. The published window is written by open and close only.
// The HLS slice player uses the same device under a profile of its own.
#include <atomic>
#include <cstdio>

#include "avmgr.h"
#include "bmedia_avm.h"
#include "bmedia_log.h"
#include "local_dec_dev.h"
#include "local_sim_file.h"
#include "mc_mem.h"
#include "sdk_module.h"
#include "vod_porting.h"

extern "C" {
int32_t localav_avm_sample = 0;
}

namespace {

const AvmDecDevProfile kLocalProfile{"[VOD][AVPLAYER][AVMDEV]", "[localplay]", &localav_avm_sample, 0, 1, 1};

std::atomic<const AvmgrInterface *> g_keptTable{nullptr};
std::atomic<LocalDecDevCapture> g_capture{local_sim_file_capture};

// The codes the player sends that the AV manager answers, and what the player sends each for.
struct ControlRow {
  int code;
  const char *use;
};
constexpr ControlRow kControls[] = {
    {AVM_IOCTL_VIDEO_DEC_PAUSE, "pause, autopause"},
    {AVM_IOCTL_VIDEO_DEC_RESUME, "resume, seek"},
    {AVM_IOCTL_VIDEO_DEC_CLEAR, "decoder creation, trick modes, seek"},
    {AVM_IOCTL_VIDEO_SET_RATE, "decoder creation, play, seek"},
    {AVM_IOCTL_VIDEO_SET_LAST_FRAME, "stop"},
    {AVM_IOCTL_VIDEO_GET_CURRENT_DTS, "current time"},
    {AVM_IOCTL_VIDEO_GET_BUFFER_RATE, "flow control, play end"},
    {AVM_IOCTL_AUDIO_DEC_PAUSE, "pause, autopause"},
    {AVM_IOCTL_AUDIO_DEC_RESUME, "resume"},
    {AVM_IOCTL_AUDIO_DEC_CLEAR, "decoder creation, stop, trick modes"},
    {AVM_IOCTL_AUDIO_SET_MUTE, "mute restore"},
    {AVM_IOCTL_AUDIO_GET_BUFFER_RATE, "flow control, play end"},
    {AVM_IOCTL_AUDIO_GET_PTS, "current time"},
    {AVM_IOCTL_AUDIO_GET_MUTE, "decoder creation"},
};

const char *controlUse(int code) {
  for (const ControlRow &row : kControls)
    if (row.code == code) return row.use;
  return "not a player control";
}

// A status line of the device: the stack's "avmgr" log channel, and the debug log.
void channelLine(const AvmDecDevProfile &profile, const char *line) {
  vod_log_to_channel(1, "%s%s", profile.channel_prefix, line);
  BMEDIA_LOG("%s%s\n", profile.channel_prefix, line);
}

int mediaTypeOf(const DecDevShareInfo &share) {
  return share.player ? static_cast<const LocalAvPlayer *>(share.player)->media_type : 0;
}

// The decoder records of the stream: the video description and the audio track `track`,
// with the stream types the media type is pushed as.
void buildParams(AvmDecDev &dev, int track) {
  const LocalAvInfo &info = *dev.share.avinfo;
  dev.vdec = TAVRIX_VDEC_PARAM{};
  dev.adec = TAVRIX_ADEC_PARAM{};
  BMedia_video_info_to_avm(info.video, &dev.vdec);
  BMedia_audio_info_to_avm(info.audio[track], &dev.adec);
  if (dev.profile->stream_type != 0) {
    dev.vdec.stream_type = dev.profile->stream_type;
    dev.adec.stream_type = dev.profile->stream_type;
  } else {
    BMedia_set_avm_stream_type(&dev.vdec, &dev.adec, mediaTypeOf(dev.share));
  }
}

void logParams(const AvmDecDev &dev) {
  const char *tag = dev.profile->tag;
  const TAVRIX_VDEC_PARAM &v = dev.vdec;
  const TAVRIX_ADEC_PARAM &a = dev.adec;
  BMEDIA_LOG("%s vdec valid:%d pid:0x%X codec_id:%d frame_rate:%d width:%d height:%d private_len:%d stream_type:%d\n",
             tag, v.valid, v.video_pid, v.codec_id, v.frame_rate, v.width, v.height, v.private_len, v.stream_type);
  BMEDIA_LOG("%s adec valid:%d pid:0x%X codec_id:%d channelcount:%u samplesize:%u samplerate:%d profile:%d "
             "private_len:%d stream_type:%d\n",
             tag, a.valid, a.audio_pid, a.codec_id, a.channelcount, a.samplesize, a.samplerate, a.profile,
             a.private_len, a.stream_type);
}

void freeDevice(AvmDecDev *dev) { McMem_free(dev, __FILE__, __LINE__); }

void *openFailed(const AvmDecDevProfile &profile, AvmDecDev *dev) {
  if (dev) freeDevice(dev);
  BMEDIA_LOG("%s, dec_dev_avm_open err ret\n", profile.tag);
  channelLine(profile, "avmgr decoder open fail");
  return nullptr;
}

}  // namespace

extern "C" {

const AvmgrInterface *local_dec_dev_avmgr(void) {
  if (const AvmgrInterface *kept = g_keptTable.load()) return kept;
  return static_cast<const AvmgrInterface *>(sdk_getModuleOps("avmgr"));
}

void local_dec_dev_set_avmgr(const AvmgrInterface *table) { g_keptTable.store(table); }

void local_dec_dev_set_capture(LocalDecDevCapture hook) { g_capture.store(hook); }

int dec_dev_avm_notify(void *, int, uintptr_t, uintptr_t) { return 0; }

void *dec_dev_avm_open(void *share_info) { return dec_dev_avm_open_profile(share_info, &kLocalProfile); }

void *dec_dev_avm_open_profile(void *share_info, const AvmDecDevProfile *chosen) {
  const AvmDecDevProfile &profile = chosen ? *chosen : kLocalProfile;
  const char *tag = profile.tag;
  BMEDIA_LOG("%s, dec_dev_avm_open enter\n", tag);
  const auto *share = static_cast<const DecDevShareInfo *>(share_info);
  if (!share) return openFailed(profile, nullptr);
  const AvmgrInterface *avm = local_dec_dev_avmgr();
  if (!avm) {
    BMEDIA_LOG("%s no \"avmgr\" table on this box\n", tag);
    return openFailed(profile, nullptr);
  }
  auto *dev = static_cast<AvmDecDev *>(McMem_calloc(1, sizeof(AvmDecDev), __FILE__, __LINE__));
  if (!dev) return openFailed(profile, nullptr);
  dev->share = *share;
  dev->profile = &profile;
  if (!dev->share.avinfo) {
    BMEDIA_LOG("%s open without stream information\n", tag);
    return openFailed(profile, dev);
  }
  const LocalAvInfo &info = *dev->share.avinfo;
  AvmIpServiceRecord &ip = dev->ip;
  ip.audioPid = info.audio_pid;
  ip.videoPid = info.video_pid;
  ip.pcrPid = info.pcr_pid;
  ip.videoStreamType = info.video_type;
  ip.audioStreamType = info.audio_type;
  ip.streamType = info.push_mode;

  dev->sample = avm->createWindow(avm->getHandle(), AVM_TYPE_DVB, 0, dev, dec_dev_avm_notify);
  if (dev->sample == -1) {
    BMEDIA_LOG("%s Open AvManager Sample Failed \n", tag);
    return openFailed(profile, dev);
  }
  *profile.sample_out = dev->sample;

  // The decoder records of the first audio track, whose PID the stream information carries.
  buildParams(*dev, 0);
  ip.videoParams = &dev->vdec;
  ip.audioParams = &dev->adec;
  BMEDIA_LOG("%s AVManager_open \n", tag);
  BMEDIA_LOG("%s ipplay.audio_pid:Ox%X video_pid:Ox%X pcr_pid:Ox%X audio_stream_type:%d video_stream_type:%d "
             "stream_type:%d\n",
             tag, ip.audioPid, ip.videoPid, ip.pcrPid, ip.audioStreamType, ip.videoStreamType, ip.streamType);
  logParams(*dev);
  if (avm->open(dev->sample, AVM_SERVICEPLAY_IP, &ip) == -1) {
    BMEDIA_LOG("%s AVManager Open Error,Failed Out\n", tag);
    avm->closeSample(avm->getHandle(), dev->sample);
    *profile.sample_out = 0;
    return openFailed(profile, dev);
  }
  dev->opened_kind = AVM_SERVICEPLAY_IP;
  BMEDIA_LOG("%s, dec_dev_avm_open ret fd:%d\n", tag, dev->sample);
  char line[160];
  std::snprintf(line, sizeof line, "decoder open sucess,audio_pid=%d,acode_id=%d,video_pid=%d,vcodec_id=%d",
                dev->adec.audio_pid, dev->adec.codec_id, dev->vdec.video_pid, dev->vdec.codec_id);
  channelLine(profile, line);
  return dev;
}

int dec_dev_avm_close(void *handle) {
  auto *dev = static_cast<AvmDecDev *>(handle);
  const AvmDecDevProfile &profile = dev ? *dev->profile : kLocalProfile;
  BMEDIA_LOG("%s, dec_dev_avm_close enter,fd:%d\n", profile.tag, dev ? dev->sample : -1);
  if (dev) {
    *profile.sample_out = 0;
    if (const AvmgrInterface *avm = local_dec_dev_avmgr()) {
      // After an audio track change the window holds the audio selected by PID (kind 2): the
      // AV manager refuses to close the IP service under another kind, and a kind-2 close
      // stops nothing outside a DVB service, so the selected audio would play on. The window
      // is given its IP service again first, and that is closed whole.
      if (dev->opened_kind != AVM_SERVICEPLAY_IP && avm->open(dev->sample, AVM_SERVICEPLAY_IP, &dev->ip) == 0)
        dev->opened_kind = AVM_SERVICEPLAY_IP;
      avm->close(dev->sample, AVM_SERVICEPLAY_IP, 1, 1, 1);
      avm->closeSample(avm->getHandle(), dev->sample);
    }
    freeDevice(dev);
  }
  channelLine(profile, "avmgr decoder close sucess");
  return 0;
}

int dec_dev_avm_push(void *handle, int mode, int stream_kind, void *block, int no_capture) {
  auto *dev = static_cast<AvmDecDev *>(handle);
  auto *data = static_cast<DecDevBlock *>(block);
  const AvmgrInterface *avm = local_dec_dev_avmgr();
  const AvmDecDevProfile &profile = dev ? *dev->profile : kLocalProfile;
  const uint32_t length = data ? static_cast<uint32_t>(data->length) : 0;
  int result = -1;
  if (dev && data && data->data && length > 0 && avm &&
      ((mode == DEC_DEV_PUSH_ES && profile.es_push) || mode == DEC_DEV_PUSH_TS)) {
    const auto *record = reinterpret_cast<const AvmIpDataRecord *>(data);
    const LocalDecDevCapture capture = g_capture.load();
    if (mode == DEC_DEV_PUSH_ES) {
      // An elementary-stream block is taken whole or not at all.
      result = avm->ipServicePlay(dev->sample, AVM_SERVICEPLAY_IP, record, stream_kind) == 0 ? 0 : -1;
      if (result == 0 && !no_capture && capture) capture(stream_kind, data->data, length);
    } else {
      // The demultiplexer answers the bytes it took, which may be fewer than the block's;
      // the rest stays in the block for the next pass, so no byte goes in twice.
      const int took = avm->ipServicePlay(dev->sample, AVM_SERVICEPLAY_IP, record, DEC_DEV_PUSH_TS);
      if (took > 0 && static_cast<uint32_t>(took) < length) {
        if (capture) capture(stream_kind, data->data, static_cast<uint32_t>(took));
        dev->pushed += static_cast<uint32_t>(took);
        data->data += took;
        data->length -= static_cast<uintptr_t>(took);
        result = -1;
      } else if (took >= 0) {
        if (capture) capture(stream_kind, data->data, length);
        result = 0;
      }
    }
  }
  if (result != 0) {
    BMEDIA_LOG("%s push ret error,need repush len:%u type:%d,have pushed:%u\n", profile.tag, length, stream_kind,
               dev ? dev->pushed : 0u);
    channelLine(profile, "avmgr push stream fail");
    return -1;
  }
  dev->pushed += length;
  return 0;
}

int dec_dev_avm_ioctl(void *handle, int code, intptr_t argument) {
  auto *dev = static_cast<AvmDecDev *>(handle);
  const AvmgrInterface *avm = local_dec_dev_avmgr();
  if (!dev || !avm) return -1;
  const AvmDecDevProfile &profile = *dev->profile;
  const char *tag = profile.tag;
  if (profile.player_controls && code == LP_HDD_IOCTL_INFORM_PUSH_END) return 0;
  if (profile.player_controls && code == LP_HDD_IOCTL_REOPEN_AUDIO) {
    const LocalAvInfo *info = dev->share.avinfo;
    const int track = info ? info->aud_chnl_sel : -1;
    if (track < 0 || track >= LOCAL_AV_MAX_AUDIO) {
      BMEDIA_LOG("%s reopen aud channel: no audio track %d\n", tag, track);
      return -1;
    }
    buildParams(*dev, track);
    BMEDIA_LOG("%s reopen aud channel\n", tag);
    BMEDIA_LOG("%s new audio pid:0x%X type:%d video pid:0x%X type:%d\n", tag, dev->adec.audio_pid,
               info->audio[track].codec, dev->vdec.video_pid, info->video.codec);
    logParams(*dev);
    avm->ioctl(dev->sample, AVM_IOCTL_AUDIO_DEC_CLEAR, 0);
    avm->ioctl(dev->sample, AVM_IOCTL_AUDIO_DEC_RESUME, 0);
    // The IP service's audio stops; video and PCR keep running.
    avm->close(dev->sample, AVM_SERVICEPLAY_IP, 1, 0, 0);
    AvmAvRecord pid{};
    pid.audioPid = static_cast<uint16_t>(dev->adec.audio_pid);
    pid.audioType = static_cast<uint16_t>(info->audio[track].codec);
    pid.hasAudio = 1;
    pid.hasVideo = 0;
    dev->ip.audioPid = pid.audioPid;
    dev->ip.audioStreamType = pid.audioType;
    const int result = avm->open(dev->sample, AVM_SERVICEPLAY_AV, &pid);
    // The AV manager records the kind before it acts on it, refused or not.
    dev->opened_kind = AVM_SERVICEPLAY_AV;
    return result;
  }
  avm->ioctl(dev->sample, code, static_cast<uintptr_t>(argument));
  BMEDIA_LOG("%s ioctl %d (%s)\n", tag, code, controlUse(code));
  char line[64];
  std::snprintf(line, sizeof line, "avmgr ioctrl op = %d", code);
  channelLine(profile, line);
  // Query answers come back through the argument.
  return -1;
}

}  // extern "C"
