// The wave sound: one sound URL read from its source, decoded, and written into the ring of a
// wave-service track, which plays it. The service's four data triggers per ring drive the
// refill, one quarter at a time; after the last pass a stop trigger at the end of the written
// data ends the sound, and the service's stop notification closes its item with status 4.
//
// Threads: everything runs on the module thread that opened the sound (its loop receives the
// source's readiness, the sound's own messages and the service's notifications), except the
// reads and writes of a decoder with a thread of its own, which take the lock; such a writer
// waits for room on `wake`, a writer on the module thread never does.
//
// The service's handler is given a token, not the sound: the token names the sound in a table
// until the sound closes its wave-service sound, so notifications that arrive after that (the
// service's last one, MC_WAVE_MSG_CLOSED, among them) find no sound and are ignored.
#include "se_log.h"
#include "soundeffect_internal.h"

#include "mc_event.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kCodeSourceReady = 1;
constexpr int kCodeStart = 2;
constexpr int kCodeDecoderEvent = 3;
constexpr int kRingValue = 18;
constexpr uintptr_t kPrefillMark = 0x56784321;
constexpr int kFirstChunk = 2048;

enum State { kStopping = 1, kIdle = 2, kWaiting = 3, kPlaying = 4, kPausing = 5, kPaused = 6 };
enum Fade { kFadeIn = 1, kFadeOut = 2 };

struct SeWave;

// The sounds by the token their wave-service handler carries.
class Tokens {
 public:
  uintptr_t add(SeWave *w) {
    std::lock_guard hold(lock_);
    const uintptr_t token = ++last_;
    sounds_[token] = w;
    return token;
  }
  SeWave *find(uintptr_t token) {
    std::lock_guard hold(lock_);
    auto it = sounds_.find(token);
    return it == sounds_.end() ? nullptr : it->second;
  }
  void remove(uintptr_t token) {
    std::lock_guard hold(lock_);
    sounds_.erase(token);
  }

 private:
  std::mutex lock_;
  uintptr_t last_ = 0;
  std::unordered_map<uintptr_t, SeWave *> sounds_;
};

Tokens &tokens() {
  static Tokens t;
  return t;
}

struct SeWave {
  SeItem *owner = nullptr;
  SeItemNotify notify = nullptr;
  int times = 1;
  int fileType = 0;
  std::recursive_mutex lock;
  std::condition_variable_any wake;
  bool writerWaiting = false;
  McWaveSound sound = nullptr;
  McWaveTrack track = nullptr;
  uintptr_t token = 0;  // names this sound to its wave-service handler while the sound is open
  uint32_t ringSize = 0;
  uint32_t writePos = 0;
  uint32_t filled = 0;
  uint32_t quarter = 0;
  bool started = false;
  bool endMarked = false;  // the stop trigger after the last pass is set
  const SeSourceOps *sourceOps = nullptr;
  void *source = nullptr;
  McWaveFormat format{};
  int loopId = 0;
  int handlerId = 0;
  SeDecoder *decoder = nullptr;
  int chunk = kFirstChunk;
  std::vector<char> chunkBuffer;
  int passes = 0;
  std::atomic<int> state{kIdle};  // read by a decoder's writer on its own thread
  bool sourceReady = false;
  int volume = -1;
  int fadeMode = 0, fadeDuration = 0, fadeBegin = 0, fadeEnd = 0;
  int mp3Flag = 0;
};

bool onOwnLoop(const SeWave *w) { return McEventLoop_getCurrentId() == w->loopId; }

void tell(SeWave *w, int status) {
  if (w->notify) w->notify(w->owner, 1, status, 0);
}

void closeWaveSound(SeWave *w) {
  if (!w->sound) return;
  McWaveSound_close(w->sound);
  tokens().remove(w->token);
  w->token = 0;
  w->sound = nullptr;
  w->track = nullptr;
}

void closeSource(SeWave *w) {
  if (w->source && w->sourceOps) w->sourceOps->close(w->source);
  w->source = nullptr;
}

void applyFade(SeWave *w, int kind) {
  if (!w->track) return;
  McWaveTrack_fade(w->track, 3, 0, kind == kFadeIn ? w->fadeBegin : w->fadeEnd, w->fadeDuration, kind);
}

// ---- The decoder's procedures ----

int waveRead(void *owner, void *buffer, int length) {
  auto *w = static_cast<SeWave *>(owner);
  std::lock_guard hold(w->lock);
  if (length <= 0 || w->passes >= w->times || !w->source) return w->passes >= w->times ? -1 : 0;
  const int n = w->sourceOps->read(w->source, buffer, length);
  if (n < length) {
    ++w->passes;
    w->sourceOps->seek(w->source, 0, SE_SEEK_DATA);
  }
  if (n <= 0 && w->passes >= w->times) return -1;
  return n < 0 ? 0 : n;
}

void startTrack(SeWave *w) {
  McWaveFormat f{};
  if (seDecoder_getFormat(w->decoder, &f)) w->format = f;
  if (w->format.samplesPerSec) McWaveSound_setFormat(w->sound, &w->format);
  McWaveTrack_start(w->track);
  w->started = true;
}

int waveWrite(void *owner, const void *buffer, int length) {
  auto *w = static_cast<SeWave *>(owner);
  if (!buffer || length < 0) return -1;
  std::unique_lock hold(w->lock);
  if (w->state == 0 || w->state == kIdle || !w->sound) return -1;
  const auto *bytes = static_cast<const char *>(buffer);
  int written = 0;
  while (written < length) {
    if (w->filled >= w->ringSize) {
      if (onOwnLoop(w)) {
        SE_LOG(3, "[soundeffect][wave] error, loopid:%d == me->loopid:%d\n", McEventLoop_getCurrentId(), w->loopId);
        break;
      }
      w->writerWaiting = true;
      w->wake.wait(hold);
      w->writerWaiting = false;
      if (w->state == 0 || w->state == kIdle || !w->sound) {
        SE_LOG(5, "[soundeffect][wave] current state(%d) is stopped.\n", w->state.load());
        return written;
      }
      continue;
    }
    const uint32_t n = std::min({static_cast<uint32_t>(length - written), w->ringSize - w->writePos,
                                 w->ringSize - w->filled});
    void *region = McWaveTrack_tryLock(w->track, w->writePos, n);
    if (!region) region = McWaveTrack_lock(w->track, w->writePos, n);  // the mixer reads there now
    if (!region) break;
    std::memcpy(region, bytes + written, n);
    McWaveTrack_unlock(w->track);
    w->writePos = (w->writePos + n) % w->ringSize;
    w->filled += n;
    written += static_cast<int>(n);
  }
  if (w->filled >= w->quarter && !w->started) startTrack(w);
  return written;
}

// The data ran out: after the last pass the service stops where the written data ends. A
// sound shorter than a quarter of the ring starts here, as no quarter will ever fill.
void waveOnEnd(void *owner) {
  auto *w = static_cast<SeWave *>(owner);
  std::lock_guard hold(w->lock);
  // Both decoders read over the ends of passes: their end comes after the last one (or when
  // the MP3 decoder failed), so nothing more is to be played.
  w->passes = w->times;
  if (!w->sound || w->endMarked) return;
  w->endMarked = true;
  const uint32_t at = w->writePos == 0 ? w->ringSize : w->writePos;
  McWaveSound_removeTrigger(w->sound, at);  // a data trigger there is no longer needed
  McWaveSound_addTrigger(w->sound, MC_WAVE_TRIGGER_STOP, at, 0);
  if (!w->started) {
    if (w->filled > 0) {
      startTrack(w);
    } else {
      // Nothing to play: the service confirms a stop of the track that never ran.
      w->started = true;
      McWaveTrack_start(w->track);
      McWaveTrack_stop(w->track);
    }
  }
}

// ---- Requests from the service ----

void dataRequest(SeWave *w, uintptr_t mark) {
  if (w->state == 0 || w->state == kIdle) return;
  if (w->chunkBuffer.empty()) {
    if (static_cast<int>(w->quarter) > w->chunk) w->chunk = static_cast<int>(w->quarter);
    try {
      w->chunkBuffer.resize(static_cast<size_t>(w->chunk) * 2);
    } catch (const std::bad_alloc &) {
      return;
    }
  }
  int room;
  {
    std::lock_guard hold(w->lock);
    if (mark != kPrefillMark) w->filled = w->filled < w->quarter ? 0 : w->filled - w->quarter;
    w->wake.notify_all();
    if (w->endMarked) return;
    room = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(w->chunk), w->ringSize - w->filled));
  }
  // The PCM decoder reads no more than the ring takes, so no byte read is dropped.
  const bool pcm = w->fileType == 1 || w->fileType == 2;
  const int length = pcm ? room : w->chunk;
  if (length > 0) seDecoder_decode(w->decoder, w->chunkBuffer.data(), length);
}

void stopNotification(SeWave *w) {
  if (w->state == kPausing) {
    w->state = kPaused;
    return;
  }
  if (w->state == kPaused) return;
  w->state = kIdle;
  {
    std::lock_guard hold(w->lock);
    closeWaveSound(w);
    w->wake.notify_all();
  }
  tell(w, 4);  // closes the item, and this sound with it
}

int onWaveMsg(uintptr_t user, int code, uintptr_t p1, uintptr_t p2) {
  SeWave *w = tokens().find(user);
  if (w && code == MC_WAVE_MSG_CLOSED) {  // closed by the service itself (finalised)
    tokens().remove(w->token);
    w->token = 0;
    w->sound = nullptr;
    w->track = nullptr;
    return 0;
  }
  if (!w) return 0;
  (void)p1;
  switch (code) {
    case MC_WAVE_MSG_DATA:
      dataRequest(w, p2);
      break;
    case MC_WAVE_MSG_STOP:
      stopNotification(w);
      break;
    default:
      break;
  }
  return 0;
}

// ---- The sound's own handler ----

void start(SeWave *w) {
  if (w->state != kWaiting) return;
  McWaveFormat f = w->format;
  if (!f.samplesPerSec) {  // the MP3 decoder tells the format before the track starts
    f.samplesPerSec = 44100;
    f.channelSize = 2;
    f.bitsPerSample = 16;
    f.signedNumber = 1;
  }
  const uintptr_t token = tokens().add(w);
  const McEventHandler handler{token, onWaveMsg};
  McWaveSound sound = McWaveSound_open(&f, kRingValue, &handler);
  if (!sound) {
    tokens().remove(token);
    SE_LOG(3, "[APP][SOUND_EFFECT] seWave: the wave service refused %u Hz, %d channels, %d bits\n", f.samplesPerSec,
           f.channelSize, f.bitsPerSample);
    tell(w, 1);
    return;
  }
  McWaveSoundInfo info{};
  McWaveSound_getInfo(sound, &info);
  {
    std::lock_guard hold(w->lock);
    w->sound = sound;
    w->token = token;
    w->track = info.track;
    w->ringSize = static_cast<uint32_t>(info.ringSize);
    w->writePos = 0;
    w->filled = 0;
    w->started = false;
    w->endMarked = false;
    w->passes = 0;
    w->quarter = w->ringSize / 4;
  }
  for (uint32_t k = 1; k <= 4; ++k) McWaveSound_addTrigger(sound, MC_WAVE_TRIGGER_DATA, k * w->quarter, 0);
  if (!seDecoder_open(w->decoder)) {
    SE_LOG(3, "[APP][SOUND_EFFECT] seWave: no audio decoder\n");
    waveOnEnd(w);  // the sound ends with status 4 at once
  }
  if (w->volume >= 0) McWaveTrack_setVolume(w->track, 3, 0, w->volume);
  if (w->fadeMode == kFadeIn) applyFade(w, kFadeIn);
  SE_LOG(7, "[APP][SOUND_EFFECT] seWave start, ring=%u rate=%u channels=%d bits=%d\n", w->ringSize, f.samplesPerSec,
         f.channelSize, f.bitsPerSample);
  dataRequest(w, kPrefillMark);
  dataRequest(w, kPrefillMark);
  if (w->state == kWaiting) w->state = kPlaying;
}

void sourceReady(SeWave *w, int ok) {
  const bool pcm = w->fileType == 1 || w->fileType == 2;
  if (!ok || (pcm && (!w->source || !w->sourceOps->getInfo(w->source, &w->format)))) {
    closeSource(w);
    tell(w, 1);
    return;
  }
  w->sourceReady = true;
  if (w->state == kWaiting) start(w);
}

int waveProc(uintptr_t user, int code, uintptr_t p1, uintptr_t) {
  auto *w = reinterpret_cast<SeWave *>(user);
  if (code == kCodeSourceReady) sourceReady(w, static_cast<int>(p1));
  else if (code == kCodeStart) start(w);
  else if (code == kCodeDecoderEvent) seDecoder_handleEvent(w->decoder, static_cast<int>(p1));
  return 0;
}

// The MP3 decoder's events, from the player's threads to this sound's loop.
void onDecoderEvent(void *owner, int code) {
  auto *w = static_cast<SeWave *>(owner);
  McEvent_post(w->loopId, w->handlerId, kCodeDecoderEvent, static_cast<uintptr_t>(code), 0);
}

void onSourceReady(void *owner, int ok) {
  auto *w = static_cast<SeWave *>(owner);
  if (onOwnLoop(w)) waveProc(reinterpret_cast<uintptr_t>(w), kCodeSourceReady, static_cast<uintptr_t>(ok), 0);
  else McEvent_post(w->loopId, w->handlerId, kCodeSourceReady, static_cast<uintptr_t>(ok), 0);
}

// ---- The operations ----

void waveClose(void *object);
int waveResume(void *object);

void *waveOpen(void *, const char *url, int urlKind, int fileType, SeItem *item, SeItemNotify notify) {
  const SeSourceOps *ops = urlKind == SE_URL_FILE                 ? seSource_fileOps()
                           : urlKind == SE_URL_UI || urlKind == 3 ? seSource_resOps()
                           : urlKind == SE_URL_HTTP               ? seSource_httpOps()
                                                                  : nullptr;
  if (!ops || !url) return nullptr;
  auto *w = new (std::nothrow) SeWave();
  if (!w) return nullptr;
  w->owner = item;
  w->notify = notify;
  w->fileType = fileType;
  w->sourceOps = ops;
  w->decoder = seDecoder_create(w, waveWrite, waveRead, waveOnEnd, fileType);
  seDecoder_setEventSink(w->decoder, onDecoderEvent);
  w->loopId = McEventLoop_getCurrentId();
  const McEventHandler handler{reinterpret_cast<uintptr_t>(w), waveProc};
  w->handlerId = w->decoder && w->loopId ? McEventLoop_addHandler(&handler, __FILE__, __LINE__) : 0;
  if (w->handlerId) w->source = ops->open(url, w, onSourceReady);
  if (!w->source) {
    waveClose(w);
    return nullptr;
  }
  return w;
}

void waveClose(void *object) {
  auto *w = static_cast<SeWave *>(object);
  if (!w) return;
  if (w->state != kIdle) {
    w->state = kIdle;
    tell(w, 4);
  }
  {
    std::lock_guard hold(w->lock);
    w->state = kIdle;
    closeWaveSound(w);
    w->wake.notify_all();
  }
  if (w->decoder) {
    seDecoder_close(w->decoder);
    seDecoder_free(w->decoder);
  }
  closeSource(w);
  if (w->handlerId) McEventLoop_removeHandler(w->handlerId);
  delete w;
}

int wavePlay(void *object) {
  auto *w = static_cast<SeWave *>(object);
  if (w->state == kIdle) {
    w->state = kWaiting;
    if (w->source) w->sourceOps->start(w->source);
    if (w->sourceReady && w->state == kWaiting) start(w);
    return 1;
  }
  if (w->state == kPausing || w->state == kPaused) return waveResume(w);
  return 0;
}

int halt(SeWave *w, int state) {
  if (!w->track) return 0;
  if (w->fadeMode == kFadeOut) applyFade(w, kFadeOut);
  w->state = state;
  McWaveTrack_stop(w->track);
  return 1;
}

int waveStop(void *object) { return halt(static_cast<SeWave *>(object), kStopping); }
int wavePause(void *object) { return halt(static_cast<SeWave *>(object), kPausing); }

int waveResume(void *object) {
  auto *w = static_cast<SeWave *>(object);
  if (!w->track) return 0;
  if (w->fadeMode == kFadeIn) applyFade(w, kFadeIn);
  w->state = kPlaying;
  McWaveTrack_start(w->track);
  return 1;
}

int waveGetVolume(void *object) { return static_cast<SeWave *>(object)->volume; }

int waveSetVolume(void *object, int volume) {
  auto *w = static_cast<SeWave *>(object);
  w->volume = volume < 0 ? 0 : volume > 400 ? 400 : volume;
  if (w->track) McWaveTrack_setVolume(w->track, 3, 0, w->volume);
  return 1;
}

int waveSetMp3Flag(void *object, int flag) {
  static_cast<SeWave *>(object)->mp3Flag = flag;
  return 1;
}

int waveFade(void *object, int mode, int duration, int begin, int end) {
  auto *w = static_cast<SeWave *>(object);
  w->fadeMode = mode == 1 ? kFadeIn : kFadeOut;
  w->fadeDuration = duration;
  if (w->fadeMode == kFadeIn) {
    w->fadeBegin = begin == -1 ? w->volume : begin;
    w->fadeEnd = end == -1 ? w->volume : end;
    w->volume = w->fadeEnd;
  } else {
    w->fadeBegin = begin;
    w->fadeEnd = end == -1 ? 0 : end;
    if (end != -1) w->volume = end;
  }
  applyFade(w, w->fadeMode);
  return 1;
}

int waveSetTimes(void *object, int count, int add) {
  auto *w = static_cast<SeWave *>(object);
  std::lock_guard hold(w->lock);
  long long t = add ? static_cast<long long>(w->times) + count : count;
  if (t == -1 || t > INT_MAX) t = INT_MAX;
  w->times = static_cast<int>(t < INT_MIN ? INT_MIN : t);
  return 1;
}

const SePlayerOps kWaveOps = {waveOpen,      waveClose,     wavePlay,       waveStop, wavePause,   waveResume,
                              waveGetVolume, waveSetVolume, waveSetMp3Flag, waveFade, waveSetTimes};

}  // namespace

extern "C" {

const SePlayerOps *seWave_ops(void) { return &kWaveOps; }

int seWave_filled(void *wave) {
  if (!wave) return -1;
  auto *w = static_cast<SeWave *>(wave);
  std::lock_guard hold(w->lock);
  return static_cast<int>(w->filled);
}

int seWave_state(const void *wave) { return wave ? static_cast<const SeWave *>(wave)->state.load() : -1; }

}  // extern "C"
