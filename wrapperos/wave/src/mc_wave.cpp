// The wave service: sounds, their tracks and the mixing thread.
//
// Threads. Client calls come from any thread and take the service lock (Service::lock) for
// what they touch. The "wave" thread ticks every 10 ms: under the lock it works out how much
// the device has played, mixes what keeps about 60 ms queued in the porting mixer and takes
// the notifications that are now heard; with the lock released it pushes the mix to the
// porting mixer and posts the notifications. Nothing calls out (porting, event manager,
// handlers) while holding the lock. Handlers run on their opener's loop through dispatch(),
// which frees a closed sound's record once MC_WAVE_MSG_CLOSED has been handled.
//
// Pacing. With a porting mixer that reports how much it still has to play (op 8, which the
// simulator answers), the device's own pace decides: played = mixed - queued. Without it, or
// without a device, the clock decides (sdk_time_getMs, 44.1 frames a millisecond).
#include "mc_wave.h"

#include "mc_mem.h"
#include "mc_thread.h"
#include "sdk_print.h"
#include "tavrix_porting.h"
#include "wave_service.h"

#include <algorithm>
#include <chrono>

namespace mcwave {

Service &service() {
  static Service *s = new Service;  // lives for the process: late callers never see freed state
  return *s;
}

}  // namespace mcwave

using namespace mcwave;

namespace {

constexpr int kTickMs = 10;
constexpr uint64_t kQueueFrames = kOutRate * 60 / 1000;   // kept queued in the porting mixer
constexpr uint64_t kMaxTickFrames = kOutRate * 200 / 1000;  // at most one tick's mix, after a stall
constexpr int kRetryDeviceMs = 1000;


McThread g_thread = nullptr;

void freeRecord(SoundRecord *rec) {
  if (!rec) return;
  MC_FREE(rec->ring);
  delete rec;
}

SoundRecord *soundOf(Service &s, McWaveSound sound) {
  auto it = s.sounds.find(reinterpret_cast<uintptr_t>(sound));
  return it == s.sounds.end() ? nullptr : it->second;
}

SoundRecord *trackOf(Service &s, McWaveTrack track) {
  auto it = s.tracks.find(reinterpret_cast<uintptr_t>(track));
  return it == s.tracks.end() ? nullptr : it->second;
}

// Queues what a call made (lock held); sounds without a handler post nothing.
void queueNotes(Service &s, SoundRecord *rec, const std::vector<Note> &made) {
  if (!rec->hasHandler) return;
  for (const Note &n : made) s.notes.push_back({n.frame, rec, n.code, n.p1, n.p2});
}

// Runs on the opener's loop: the caller's procedure, then, for the last notification, the end
// of the record.
int dispatch(uintptr_t user, int code, uintptr_t p1, uintptr_t p2) {
  auto *rec = reinterpret_cast<SoundRecord *>(user);
  const int result = rec->user.proc(rec->user.user, code, p1, p2);
  if (code == MC_WAVE_MSG_CLOSED) {
    McEventLoop_removeHandler(rec->handlerId);
    freeRecord(rec);
  }
  return result;
}

// Posts notifications (no lock held). A closed sound whose last notification cannot be posted
// (its loop is gone or full) is freed here instead.
void deliver(const std::vector<PendingNote> &due) {
  for (const PendingNote &n : due) {
    SoundRecord *rec = n.sound;
    const int loopId = rec->loopId, handlerId = rec->handlerId;
    const bool last = n.code == MC_WAVE_MSG_CLOSED;
    if (McEvent_post(loopId, handlerId, n.code, n.p1, n.p2)) continue;
    SDK_LOG("debug-wave-level", 1, "[mass][wave] notification 0x%x for loop %d handler %d lost\n", n.code, loopId,
            handlerId);
    if (last) freeRecord(rec);
  }
}

// The clock's idea of what the device played (lock held).
void advanceClockLocked(Service &s, int64_t now) {
  const uint64_t estimate = s.clockBaseFrames + static_cast<uint64_t>(std::max<int64_t>(0, now - s.clockBaseMs)) * kOutRate / 1000;
  if (estimate >= s.mixed) {
    // Caught up (idle): the clock starts again from here, so the next sound is paced too.
    s.played = s.mixed;
    s.clockBaseMs = now;
    s.clockBaseFrames = s.mixed;
  } else {
    s.played = std::max(s.played, estimate);
  }
}

void saturate(const std::vector<int32_t> &acc, std::vector<int16_t> &out) {
  out.resize(acc.size());
  for (size_t i = 0; i < acc.size(); ++i) out[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
}

struct TickState {
  std::vector<int32_t> acc;
  std::vector<int16_t> out;
  std::vector<Note> made;
  std::vector<PendingNote> tickNotes;
  std::vector<PendingNote> due;
  int64_t lastRetryMs = 0;
  bool lossLogged = false;
};

void tick(Service &s, TickState &t) {
  int handle = 0;
  bool device = false;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    handle = s.portingHandle;
    device = s.devicePlays;
  }
  const int64_t start = sdk_time_getMs();
  if (!device && handle > 0 && start - t.lastRetryMs >= kRetryDeviceMs) {
    // A device that went away may be back.
    t.lastRetryMs = start;
    device = tavrix_porting_audio_mixer_ioctl(handle, kPortingStart, nullptr) == 0;
  }
  int queuedBytes = -1;
  if (device && tavrix_porting_audio_mixer_ioctl(handle, kPortingQueued, &queuedBytes) != 0) queuedBytes = -1;

  size_t frames = 0;
  t.due.clear();
  {
    std::lock_guard<std::mutex> lock(s.lock);
    const int64_t now = sdk_time_getMs();
    if (device && !s.devicePlays) {
      s.devicePlays = true;
      t.lossLogged = false;
    }
    if (device && queuedBytes >= 0) {
      const uint64_t queued = std::min<uint64_t>(s.mixed, static_cast<uint64_t>(queuedBytes) / 4);
      s.played = std::max(s.played, s.mixed - queued);
      s.clockBaseMs = now;
      s.clockBaseFrames = s.played;
    } else {
      advanceClockLocked(s, now);
    }
    const bool any = std::any_of(s.order.begin(), s.order.end(), [](SoundRecord *r) { return r->track->playing(); });
    if (any) {
      const uint64_t inFlight = s.mixed - s.played;
      frames = inFlight < kQueueFrames ? static_cast<size_t>(std::min(kQueueFrames - inFlight, kMaxTickFrames)) : 0;
    }
    if (frames) {
      t.acc.assign(frames * 2, 0);
      t.tickNotes.clear();
      for (SoundRecord *rec : s.order) {
        if (!rec->track->playing()) continue;
        t.made.clear();
        rec->track->mix(t.acc.data(), static_cast<int>(frames), s.mixed, t.made);
        if (!rec->hasHandler) continue;
        for (const Note &n : t.made) t.tickNotes.push_back({n.frame, rec, n.code, n.p1, n.p2});
      }
      // Each sound's notes are in order; across sounds they go by the frame they are heard at.
      std::stable_sort(t.tickNotes.begin(), t.tickNotes.end(),
                       [](const PendingNote &a, const PendingNote &b) { return a.frame < b.frame; });
      s.notes.insert(s.notes.end(), t.tickNotes.begin(), t.tickNotes.end());
      s.mixed += frames;
      saturate(t.acc, t.out);
    }
    while (!s.notes.empty() && s.notes.front().frame <= s.played) {
      t.due.push_back(s.notes.front());
      s.notes.pop_front();
    }
  }

  if (frames && device) {
    const TavrixMixerPush request{0, nullptr, t.out.data(), t.out.size() * sizeof(int16_t)};
    if (tavrix_porting_audio_mixer_push(handle, &request) != 0) {
      // The device is gone: the clock paces from here until a start succeeds again.
      std::lock_guard<std::mutex> lock(s.lock);
      s.devicePlays = false;
      s.clockBaseMs = sdk_time_getMs();
      s.clockBaseFrames = s.played;
      t.lastRetryMs = s.clockBaseMs;
      if (!t.lossLogged) sdk_printf("[mass][wave] the porting mixer refused the mix: playing by the clock\n");
      t.lossLogged = true;
    }
  }
  deliver(t.due);
  s.changed.notify_all();
}

void waveThread(void *) {
  Service &s = service();
  TickState t;
  int64_t next = sdk_time_getMs();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(s.lock);
      for (;;) {
        if (s.quitting) return;
        const int64_t now = sdk_time_getMs();
        if (now >= next) break;
        s.wake.wait_for(lock, std::chrono::milliseconds(next - now));
      }
    }
    tick(s, t);
    next += kTickMs;
    const int64_t now = sdk_time_getMs();
    if (now - next > 100) next = now;  // after a stall: no burst of catch-up ticks
  }
}

// Opens, sets up and starts the service's porting mixer: its handle (0 without one).
int openPortingMixer(int *count, int *index, bool *plays) {
  *count = 0;
  *index = -1;
  *plays = false;
  if (tavrix_porting_audio_mixer_init() != 1) return 0;
  *count = std::max(0, tavrix_porting_audio_mixer_get_num());
  if (*count == 0) return 0;
  *index = *count - 1;
  const int handle = tavrix_porting_audio_mixer_open(*index, 0);
  if (handle <= 0) return 0;
  PortingFormat format{0, kOutRate, 2, 16};
  if (tavrix_porting_audio_mixer_ioctl(handle, kPortingSetFormat, &format) == 0 &&
      tavrix_porting_audio_mixer_ioctl(handle, kPortingStart, nullptr) == 0) {
    *plays = true;
  }
  return handle;
}

}  // namespace

extern "C" {

int McWave_initialize(void) {
  Service &s = service();
  {
    std::lock_guard<std::mutex> lock(s.lock);
    if (s.initialized || g_thread) return -1;
  }
  int count = 0, index = -1;
  bool plays = false;
  const int handle = openPortingMixer(&count, &index, &plays);
  {
    std::lock_guard<std::mutex> lock(s.lock);
    s.quitting = false;
    s.mixerCount = count;
    s.mixerIndex = index;
    s.portingHandle = handle;
    s.devicePlays = plays;
    s.mixed = s.played = 0;
    s.clockBaseMs = sdk_time_getMs();
    s.clockBaseFrames = 0;
    s.initialized = true;
  }
  g_thread = McThread_create("wave", 0, 0, waveThread, nullptr);
  if (!g_thread) {
    {
      std::lock_guard<std::mutex> lock(s.lock);
      s.initialized = false;
      s.portingHandle = 0;
    }
    if (handle > 0) tavrix_porting_audio_mixer_close(handle);
    tavrix_porting_audio_mixer_exit();
    sdk_printf("[mass][wave] McWave_initialize: cannot start the mixing thread\n");
    return -1;
  }
  if (plays) {
    sdk_printf("[mass][wave] McWave_initialize: mixing on porting mixer %d of %d, %d Hz stereo 16-bit\n", index,
               count, kOutRate);
  } else {
    sdk_printf("[mass][wave] McWave_initialize: no sound device, sounds play silently by the clock\n");
  }
  return 0;
}

int McWave_finalize(void) {
  Service &s = service();
  {
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.initialized) return -1;
    s.quitting = true;
  }
  s.wake.notify_all();
  McThread_join(g_thread, -1);
  McThread_destroy(g_thread);
  g_thread = nullptr;

  std::vector<PendingNote> due;
  std::vector<SoundRecord *> unowned;
  std::vector<int> directHandles;
  int handle = 0;
  size_t closed = 0;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    // Every sound still open ends as a close does; what was waiting to be heard goes now.
    for (SoundRecord *rec : s.order) {
      if (rec->hasHandler) {
        s.notes.push_back({s.mixed, rec, MC_WAVE_MSG_CLOSED, rec->track->position(), 0});
      } else {
        unowned.push_back(rec);
      }
    }
    closed = s.order.size();
    s.order.clear();
    s.sounds.clear();
    s.tracks.clear();
    due.assign(s.notes.begin(), s.notes.end());
    s.notes.clear();
    for (auto &[id, mixer] : s.mixers) directHandles.push_back(mixer->handle);
    s.mixers.clear();
    handle = s.portingHandle;
    s.portingHandle = 0;
    s.devicePlays = false;
    s.initialized = false;
  }
  s.changed.notify_all();
  deliver(due);
  for (SoundRecord *rec : unowned) freeRecord(rec);
  for (int h : directHandles) tavrix_porting_audio_mixer_close(h);
  if (handle > 0) {
    tavrix_porting_audio_mixer_ioctl(handle, kPortingStop, nullptr);
    tavrix_porting_audio_mixer_close(handle);
  }
  tavrix_porting_audio_mixer_exit();
  sdk_printf("[mass][wave] McWave_finalize: %zu sounds closed, mixing thread ended\n", closed);
  return 0;
}

McWaveSound McWaveSound_open(const McWaveFormat *format, int value, const McEventHandler *handler) {
  PcmLayout layout;
  if (!readLayout(format, &layout)) return nullptr;
  Service &s = service();
  {
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.initialized) return nullptr;
  }
  const uint32_t size = ringSizeFor(value);
  auto *ring = static_cast<uint8_t *>(MC_MALLOC(size));
  if (!ring) return nullptr;
  auto *rec = new SoundRecord;
  rec->ring = ring;
  rec->value = value;
  rec->track = std::make_unique<Track>(ring, size, layout);
  if (handler && handler->proc) {
    rec->hasHandler = true;
    rec->user = *handler;
    rec->loopId = McEventLoop_getCurrentId();
    const McEventHandler own{reinterpret_cast<uintptr_t>(rec), dispatch};
    rec->handlerId = rec->loopId ? McEventLoop_addHandler(&own, __FILE__, __LINE__) : 0;
    if (!rec->handlerId) {
      SDK_LOG("debug-wave-level", 1, "[mass][wave] McWaveSound_open: the calling thread has no loop\n");
      freeRecord(rec);
      return nullptr;
    }
  }
  {
    std::lock_guard<std::mutex> lock(s.lock);
    if (s.initialized) {
      rec->soundId = s.newId();
      rec->trackId = s.newId();
      s.sounds[rec->soundId] = rec;
      s.tracks[rec->trackId] = rec;
      s.order.push_back(rec);
      return reinterpret_cast<McWaveSound>(rec->soundId);
    }
  }
  // Finalised meanwhile.
  if (rec->hasHandler) McEventLoop_removeHandler(rec->handlerId);
  freeRecord(rec);
  return nullptr;
}

int McWaveSound_close(McWaveSound sound) {
  Service &s = service();
  SoundRecord *unowned = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    SoundRecord *rec = soundOf(s, sound);
    if (!rec) return -1;
    s.sounds.erase(rec->soundId);
    s.tracks.erase(rec->trackId);
    s.order.erase(std::find(s.order.begin(), s.order.end(), rec));
    if (rec->hasHandler) {
      // After everything the sound still has queued: the record goes with this one.
      s.notes.push_back({s.mixed, rec, MC_WAVE_MSG_CLOSED, rec->track->position(), 0});
    } else {
      unowned = rec;
    }
  }
  s.changed.notify_all();
  freeRecord(unowned);
  return 0;
}

int McWaveSound_getInfo(McWaveSound sound, McWaveSoundInfo *out) {
  if (!out) return -1;
  Service &s = service();
  std::lock_guard<std::mutex> lock(s.lock);
  SoundRecord *rec = soundOf(s, sound);
  if (!rec) return -1;
  const Track &t = *rec->track;
  out->rate = t.layout().rate;
  out->channels = static_cast<uintptr_t>(t.layout().channels);
  out->ringSize = t.ringSize();
  out->bits = static_cast<uintptr_t>(t.layout().bits);
  out->position = t.heardPosition(s.mixed - s.played);
  out->state = t.playing() ? MC_WAVE_STATE_PLAYING : MC_WAVE_STATE_STOPPED;
  out->track = reinterpret_cast<McWaveTrack>(rec->trackId);
  out->value = static_cast<uintptr_t>(static_cast<intptr_t>(rec->value));
  return 0;
}

int McWaveSound_setFormat(McWaveSound sound, const McWaveFormat *format) {
  PcmLayout layout;
  if (!readLayout(format, &layout)) return -1;
  Service &s = service();
  std::lock_guard<std::mutex> lock(s.lock);
  SoundRecord *rec = soundOf(s, sound);
  if (!rec) return -1;
  rec->track->setFormat(layout);
  return 0;
}

uintptr_t McWaveSound_addTrigger(McWaveSound sound, int kind, uint32_t position, uintptr_t value) {
  Service &s = service();
  std::lock_guard<std::mutex> lock(s.lock);
  SoundRecord *rec = soundOf(s, sound);
  return rec ? rec->track->addTrigger(kind, position, value) : 0;
}

int McWaveSound_removeTrigger(McWaveSound sound, uint32_t position) {
  Service &s = service();
  std::lock_guard<std::mutex> lock(s.lock);
  SoundRecord *rec = soundOf(s, sound);
  return rec ? rec->track->removeTrigger(position) : 0;
}

void *McWaveTrack_tryLock(McWaveTrack track, uint32_t offset, uint32_t length) {
  Service &s = service();
  std::lock_guard<std::mutex> lock(s.lock);
  SoundRecord *rec = trackOf(s, track);
  if (!rec || !rec->track->regionFree(offset, length)) return nullptr;
  rec->track->addLock(offset, length);
  return rec->ring + offset;
}

void *McWaveTrack_lock(McWaveTrack track, uint32_t offset, uint32_t length) {
  Service &s = service();
  std::unique_lock<std::mutex> lock(s.lock);
  SoundRecord *rec = trackOf(s, track);
  if (!rec) return nullptr;
  const uint32_t size = rec->track->ringSize();
  if (length == 0 || offset >= size || length > size - offset) return nullptr;
  // One pass of the ring frees any region the playback holds; a second more for the rest.
  const PcmLayout &l = rec->track->layout();
  const int64_t passMs = static_cast<int64_t>(size) * 1000 / (static_cast<int64_t>(l.rate) * l.frameBytes());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(passMs + 1000);
  for (;;) {
    rec = trackOf(s, track);  // looked up again each round: a close frees it
    if (!rec) return nullptr;
    if (rec->track->regionFree(offset, length)) {
      rec->track->addLock(offset, length);
      return rec->ring + offset;
    }
    if (s.changed.wait_until(lock, deadline) == std::cv_status::timeout && std::chrono::steady_clock::now() >= deadline) {
      rec = trackOf(s, track);
      if (rec && rec->track->regionFree(offset, length)) {
        rec->track->addLock(offset, length);
        return rec->ring + offset;
      }
      return nullptr;
    }
  }
}

int McWaveTrack_unlock(McWaveTrack track) {
  Service &s = service();
  int result = -1;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    SoundRecord *rec = trackOf(s, track);
    if (rec && rec->track->unlockLast()) result = 0;
  }
  if (result == 0) s.changed.notify_all();
  return result;
}

int McWaveTrack_unlockNext(McWaveTrack track) {
  Service &s = service();
  {
    std::lock_guard<std::mutex> lock(s.lock);
    SoundRecord *rec = trackOf(s, track);
    if (!rec) return -1;
    rec->track->unlockAll();
  }
  s.changed.notify_all();
  return 0;
}

int McWaveTrack_start(McWaveTrack track) {
  Service &s = service();
  std::lock_guard<std::mutex> lock(s.lock);
  SoundRecord *rec = trackOf(s, track);
  if (!rec) return -1;
  std::vector<Note> made;
  rec->track->start(s.mixed, made);
  queueNotes(s, rec, made);
  return 0;
}

int McWaveTrack_stop(McWaveTrack track) {
  Service &s = service();
  std::lock_guard<std::mutex> lock(s.lock);
  SoundRecord *rec = trackOf(s, track);
  if (!rec) return -1;
  std::vector<Note> made;
  rec->track->stop(s.mixed, made);
  queueNotes(s, rec, made);
  return 0;
}

int McWaveTrack_seek(McWaveTrack track, int origin, int offset) {
  Service &s = service();
  std::lock_guard<std::mutex> lock(s.lock);
  SoundRecord *rec = trackOf(s, track);
  return rec && rec->track->seek(origin, offset) ? 0 : -1;
}

int McWaveTrack_setVolume(McWaveTrack track, int mask, int relative, int volume) {
  Service &s = service();
  std::lock_guard<std::mutex> lock(s.lock);
  SoundRecord *rec = trackOf(s, track);
  return rec && rec->track->setVolume(mask, relative, volume) ? 0 : -1;
}

int McWaveTrack_fade(McWaveTrack track, int mask, int relative, int volume, int durationMs, int kind) {
  Service &s = service();
  std::lock_guard<std::mutex> lock(s.lock);
  SoundRecord *rec = trackOf(s, track);
  if (!rec) return -1;
  std::vector<Note> made;
  if (!rec->track->fade(mask, relative, volume, durationMs, kind, s.mixed, made)) return -1;
  queueNotes(s, rec, made);
  return 0;
}

}  // extern "C"
