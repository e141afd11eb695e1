// The text-to-speech engine's sound: a wave-service sound of 16-bit mono at 16 kHz whose track
// is filled a quarter at a time from the speech layer's audio, with what does not fit held in
// pcmBuffer, every byte also written to "tts_in.pcm".
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "keda_qtts_internal.h"
#include "mc_mem.h"
#include "msp_api.h"
#include "speech_log.h"
#include "storage_file.h"

namespace {

constexpr int kRingValue = 18;  // a ring of 2^18 bytes

// The engines of the open sounds, by link number.
std::mutex g_linksLock;
std::map<uintptr_t, KedaTtsEngine *> g_links;
uintptr_t g_nextLink = 1;

KedaTtsEngine *engineOf(uintptr_t link) {
  std::lock_guard<std::mutex> hold(g_linksLock);
  auto it = g_links.find(link);
  return it != g_links.end() ? it->second : nullptr;
}

// The sound's notifications, on the loop of the thread that opened it.
int procSound(uintptr_t user, int code, uintptr_t, uintptr_t) {
  KedaTtsEngine *e = engineOf(user);
  if (e == nullptr) return 0;
  TTS_LOG(7, "%s, KedaTTS_MSP_procSound:type=%d,time:%lld\n", TTS_MAIN_TAG, code,
          static_cast<long long>(sdk_time_getMs()));
  if (code == MC_WAVE_MSG_STOP) {
    // Only the end of the data ends the playback: the service also confirms the engine's own
    // stops (pause, stop) this way, which leave the thread running.
    bool over = false;
    {
      TtsHold hold(&e->waveLock);
      if (KedaTTS_MSP_state(e) == TTS_STATE_PLAY && e->running && !e->paused && e->stopTriggerPos >= 0) {
        e->playOver = 1;
        over = true;
      }
    }
    bool alive;
    {
      TtsHold hold(&e->waitLock);
      alive = e->alive != 0;
    }
    if (over && alive) {
      KedaTTS_MSP_putEvent(e, &e->commandQueue, TTS_CMD_QUIT, 0);
      KedaTTS_MSP_wake(e);
    }
    TTS_LOG(7, "%s, _procSound stop\n", TTS_MAIN_TAG);
  } else if (code == MC_WAVE_MSG_DATA) {
    {
      TtsHold hold(&e->waveLock);
      e->filled = e->filled > e->quarter ? e->filled - e->quarter : 0;
      TTS_LOG(7, "%s, get data filled:%d\n", TTS_MAIN_TAG, static_cast<int>(e->filled));
    }
    KedaTTS_MSP_putEvent(e, &e->commandQueue, TTS_CMD_FILL, 0);
    KedaTTS_MSP_wake(e);
  }
  return 0;
}

void writeCapture(KedaTtsEngine *e, const void *data, unsigned length) {
  if (e->captureFile == 0 || e->captureFile == MC_FILE_INVALID) return;
  tavrix_storage_file_write(e->captureFile, data, static_cast<int>(length));
  tavrix_storage_file_ioctl(e->captureFile, STORAGE_FILE_FLUSH, nullptr);
}

}  // namespace

bool KedaTTS_MSP_openSound(KedaTtsEngine *e) {
  if (e->sound != nullptr) KedaTTS_MSP_closeSound(e);
  e->format = McWaveFormat{};
  e->format.samplesPerSec = 16000;
  e->format.channelSize = 1;
  e->format.bitsPerSample = 16;
  e->format.signedNumber = 1;
  uintptr_t link;
  {
    std::lock_guard<std::mutex> hold(g_linksLock);
    link = g_nextLink++;
    g_links[link] = e;
  }
  McEventHandler handler{link, procSound};
  e->sound = McWaveSound_open(&e->format, kRingValue, &handler);
  if (e->sound == nullptr) {
    std::lock_guard<std::mutex> hold(g_linksLock);
    g_links.erase(link);
    return false;
  }
  e->soundLink = link;
  McWaveSound_setFormat(e->sound, &e->format);
  McWaveSoundInfo info{};
  McWaveSound_getInfo(e->sound, &info);
  e->track = info.track;
  e->ringSize = static_cast<unsigned>(info.ringSize);
  e->writePos = 0;
  e->filled = 0;
  e->stopTriggerPos = -1;
  e->running = 0;
  e->paused = 0;
  e->quarter = e->ringSize / 4;
  for (unsigned i = 1; i <= 4; ++i) McWaveSound_addTrigger(e->sound, MC_WAVE_TRIGGER_DATA, e->quarter * i, i);
  return true;
}

void KedaTTS_MSP_closeSound(KedaTtsEngine *e) {
  if (e->sound != nullptr) {
    {
      std::lock_guard<std::mutex> hold(g_linksLock);
      g_links.erase(e->soundLink);
    }
    McWaveTrack_stop(e->track);
    McWaveSound_close(e->sound);
  }
  e->sound = nullptr;
  e->track = nullptr;
  e->soundLink = 0;
  e->running = e->paused = 0;
  e->ringSize = e->writePos = e->quarter = e->filled = 0;
  e->stopTriggerPos = -1;
}

const void *KedaTTS_MSP_audioGet(KedaTtsEngine *e, unsigned *length) {
  *length = 0;
  if (e->session == nullptr || e->synth_status == MSP_TTS_FLAG_DATA_END) return nullptr;
  int err = MSP_SUCCESS;
  unsigned int len = 0;
  const void *data = QTTSAudioGet(e->session, &len, &e->synth_status, &err);
  if (err != MSP_SUCCESS) {
    TTS_LOG(7, "%s, QTTSAudioGet failed,Error code =%d.\n", TTS_TASK_TAG, err);
    KedaTTS_MSP_logOut(e);
    KedaTTS_MSP_postPageEvent(e, TTS_EVENT_SDK_ERROR);
    return nullptr;
  }
  if (e->synth_status == MSP_TTS_FLAG_DATA_END) {
    e->stage = 4;
    TTS_LOG(7, "%s, QTTSAudioGet finished,curr_time:%lld\n", TTS_TASK_TAG, static_cast<long long>(sdk_time_getMs()));
  }
  *length = data != nullptr ? len : 0;
  return data;
}

bool KedaTTS_MSP_pushSoundData(KedaTtsEngine *e) {
  if (e->sound == nullptr || e->ringSize == 0) return false;
  bool wrote = false;
  while (e->filled < e->ringSize) {
    const uint8_t *data = nullptr;
    unsigned length = 0;
    bool held = false;
    {
      TtsHold hold(&e->pcmLock);
      if (e->pcmLength > 0) {
        data = e->pcmBuffer;
        length = e->pcmLength;
        held = true;
      } else {
        data = static_cast<const uint8_t *>(KedaTTS_MSP_audioGet(e, &length));
      }
    }
    if (e->synth_status == MSP_TTS_FLAG_DATA_END && length == 0) {
      e->stopTriggerRequest = 1;
      TTS_LOG(7, "%s, notify stoptrigr,break!\n", TTS_TASK_TAG);
      break;
    }
    if (data == nullptr || length == 0) {
      if (!wrote) {
        TTS_LOG(7, "%s, pushSoundData failed\n", TTS_TASK_TAG);
        return false;
      }
      break;
    }
    const unsigned n = std::min({length, e->ringSize - e->writePos, e->ringSize - e->filled});
    void *region = McWaveTrack_tryLock(e->track, e->writePos, n);
    if (region == nullptr) {
      // The mixer reads there: keep the audio for the next fill.
      TtsHold hold(&e->pcmLock);
      if (!held) std::memcpy(e->pcmBuffer, data, length);
      e->pcmLength = length;
      break;
    }
    std::memcpy(region, data, n);
    McWaveTrack_unlock(e->track);
    e->writePos = (e->writePos + n) % e->ringSize;
    e->filled += n;
    wrote = true;
    writeCapture(e, data, n);
    {
      // A rest is at most one layer chunk (16,384 bytes) or what pcmBuffer held: it fits.
      TtsHold hold(&e->pcmLock);
      if (n == length) {
        e->pcmLength = 0;
      } else {
        std::memmove(e->pcmBuffer, data + n, length - n);
        e->pcmLength = length - n;
      }
    }
  }
  if (!e->running && (e->synth_status == MSP_TTS_FLAG_DATA_END || e->filled >= 4 * e->quarter)) {
    TTS_LOG(7, "%s, me->synth_status=%d,me->filled=%u\n", TTS_TASK_TAG, e->synth_status, e->filled);
    McWaveTrack_start(e->track);
    e->running = 1;
    TTS_LOG(7, "%s, start run\n", TTS_TASK_TAG);
  }
  if (e->stopTriggerRequest) {
    // The end of the data; at the ring's start it is the ring's end.
    const uint32_t at = e->writePos == 0 ? e->ringSize : e->writePos;
    e->stopTriggerPos = static_cast<int>(at);
    McWaveSound_removeTrigger(e->sound, at);
    McWaveSound_addTrigger(e->sound, MC_WAVE_TRIGGER_STOP, at, 0);
    e->stopTriggerRequest = 0;
  }
  return wrote;
}
