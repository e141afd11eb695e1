// The Java engine's PCM output: the writer's bytes go into the ring of one wave sound per
// output, ahead of the play position by a lead of 100 ms; bytes that do not fit wait in a
// queue until the service reports progress at each quarter of the ring.
//
// The service's notifications name an output by number, not by address: notifications still
// queued on "midp-wav" when an output closes find no output and are dropped, instead of
// reaching freed memory.

#include "pcsl_wav.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>

#include "mc_mem.h"
#include "mc_wave.h"
#include "pcsl_thread.h"
#include "sdk_print.h"

#define WAV_LOG(...) SDK_LOG("debug-kvm-level", 7, __VA_ARGS__)

struct WavOutput {
  struct Pending {
    const uint8_t *buffer;
    int offset;  // bytes already copied
    int length;
  };
  int32_t state = 0;
  McWaveSound sound = nullptr;
  McWaveTrack track = nullptr;
  PcslWavDone callback = nullptr;
  void *user = nullptr;
  std::deque<Pending> queue;
  PcslWavFormat words{};
  McWaveFormat format{};
  uint32_t ringSize = 0;  // S
  uint32_t writePos = 0;  // W
  uint32_t playPos = 0;   // P
  bool endOfData = false;
  uint32_t lead = 0;      // L
  uintptr_t endTrigger = 0;  // position + 1 of the end trigger; 0 none
  int64_t written = 0;
  uintptr_t number = 0;
};

namespace {

constexpr int kRingValue = 2;  // outside the service's 10-22: its default ring
constexpr int kBothChannels = 3;

std::mutex gLock;  // every output's positions, queue and state
std::map<uintptr_t, WavOutput *> gOutputs;
uintptr_t gNextNumber = 1;

WavOutput *outputOf(uintptr_t number) {
  auto it = gOutputs.find(number);
  return it == gOutputs.end() ? nullptr : it->second;
}

// Free bytes from W and how many of them run without wrapping. W = P is a full ring.
void space(const WavOutput &o, uint32_t *free, uint32_t *contiguous) {
  if (o.writePos > o.playPos) {
    *free = o.ringSize - (o.writePos - o.playPos);
    *contiguous = o.ringSize - o.writePos;
  } else if (o.playPos > o.writePos) {
    *free = *contiguous = o.playPos - o.writePos;
  } else {
    *free = *contiguous = 0;
  }
}

// Copies one piece at W (no wrap); false when the region cannot be had now.
bool copyPiece(WavOutput &o, const uint8_t *bytes, uint32_t n) {
  void *region = McWaveTrack_tryLock(o.track, o.writePos, n);
  if (region == nullptr) return false;
  std::memcpy(region, bytes, n);
  McWaveTrack_unlock(o.track);
  o.writePos = (o.writePos + n) % o.ringSize;
  o.written += n;
  return true;
}

// Copies up to `n` bytes, in two pieces across the wrap: the bytes copied. The mixer reads
// ahead of the play position the service last reported; a region it is about to read cannot
// be had, which means it has reached W: the output ran dry, and writing restarts a lead on.
uint32_t copyIn(WavOutput &o, const uint8_t *bytes, uint32_t n) {
  uint32_t done = 0;
  int pieces = 0, restarts = 0;
  while (pieces < 2 && done < n) {
    uint32_t free = 0, contiguous = 0;
    space(o, &free, &contiguous);
    const uint32_t take = std::min(n - done, contiguous);
    if (take == 0) break;
    if (copyPiece(o, bytes + done, take)) {
      done += take;
      ++pieces;
      continue;
    }
    const bool playing = o.state == PCSL_WAV_STARTED || o.state == PCSL_WAV_PLAYING;
    if (!playing || restarts++ == 2 || free <= o.lead) break;
    o.writePos = (o.writePos + o.lead) % o.ringSize;
  }
  return done;
}

// Moves queued bytes into the ring while space remains; each buffer copied to its end goes
// back through the callback.
void moveQueued(WavOutput &o) {
  while (!o.queue.empty()) {
    WavOutput::Pending &head = o.queue.front();
    const uint32_t want = static_cast<uint32_t>(head.length - head.offset);
    const uint32_t done = copyIn(o, head.buffer + head.offset, want);
    head.offset += static_cast<int>(done);
    if (done < want) return;
    const uint8_t *buffer = head.buffer;
    o.queue.pop_front();
    o.callback(o.user, buffer);
  }
}

void returnQueued(WavOutput &o) {
  while (!o.queue.empty()) {
    const uint8_t *buffer = o.queue.front().buffer;
    o.queue.pop_front();
    o.callback(o.user, buffer);
  }
}

// The end of the written data as a stop trigger. A position the service already uses (a
// quarter mark) is taken one frame later: the bytes there are silence.
void addEndTrigger(WavOutput &o) {
  for (uint32_t step = 0; step < 16 && o.endTrigger == 0; step += 4) {
    const uint32_t at = (o.writePos + step) % o.ringSize;
    o.endTrigger = McWaveSound_addTrigger(o.sound, MC_WAVE_TRIGGER_STOP, at, 0);
  }
}

void removeEndTrigger(WavOutput &o) {
  if (o.endTrigger == 0) return;
  McWaveSound_removeTrigger(o.sound, static_cast<uint32_t>(o.endTrigger - 1));
  o.endTrigger = 0;
}

// Play progress: a play position past W means the output ran dry, and writing restarts a
// lead ahead of it.
void refill(WavOutput &o, uint32_t position) {
  if (position >= o.ringSize) position = 0;
  const uint32_t w = o.writePos, p = o.playPos;
  const bool dry = (w < p && w < position && position < p) || (p < w && (w < position || position < p));
  o.playPos = position;
  if (dry) o.writePos = (position + o.lead) % o.ringSize;
  moveQueued(o);
  if (o.queue.empty() && o.endOfData && o.endTrigger == 0) addEndTrigger(o);
}

}  // namespace

extern "C" int32_t pcsl_wav_lead(int32_t samplesPerSec, int32_t bitsPerSample, int32_t channels) {
  const int64_t bytes = static_cast<int64_t>(samplesPerSec) * bitsPerSample * channels / 80;
  if (bytes <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(bytes, std::numeric_limits<int32_t>::max()) & ~int64_t{3});
}

extern "C" int pcsl_wav_openOnThread(uintptr_t pointer) {
  auto *o = reinterpret_cast<WavOutput *>(pointer);
  if (o == nullptr) return -1;
  const McEventHandler handler{o->number, &pcsl_wav_onSoundEvent};
  McWaveSound sound = McWaveSound_open(&o->format, kRingValue, &handler);
  if (sound == nullptr) return -1;
  McWaveSoundInfo info{};
  if (McWaveSound_getInfo(sound, &info) != 0 || info.ringSize < 4) {
    McWaveSound_close(sound);
    return -1;
  }
  std::lock_guard<std::mutex> lock(gLock);
  o->sound = sound;
  o->track = info.track;
  o->ringSize = static_cast<uint32_t>(info.ringSize);
  const uint32_t quarter = o->ringSize >> 2;
  for (uint32_t i = 1; i <= 4; ++i) McWaveSound_addTrigger(sound, MC_WAVE_TRIGGER_DATA, i * quarter, i);
  o->lead = static_cast<uint32_t>(pcsl_wav_lead(o->words.samplesPerSec, o->words.bitsPerSample, o->words.channels)) %
            o->ringSize;
  o->writePos = o->lead;
  o->playPos = 0;
  o->endTrigger = 0;
  return 0;
}

extern "C" int pcsl_wav_closeOnThread(uintptr_t pointer) {
  auto *o = reinterpret_cast<WavOutput *>(pointer);
  if (o == nullptr || o->sound == nullptr) return -1;
  McWaveSound_close(o->sound);
  return 0;
}

extern "C" WavOutput *pcsl_wav_open(const PcslWavFormat *format, PcslWavDone callback, void *user) {
  if (format == nullptr || callback == nullptr) return nullptr;
  auto *o = new (std::nothrow) WavOutput;
  if (o == nullptr) return nullptr;
  o->words = *format;
  o->callback = callback;
  o->user = user;
  o->format.samplesPerSec = static_cast<uint32_t>(std::max(format->samplesPerSec, 0));
  o->format.channelSize = static_cast<uint8_t>(std::clamp(format->channels, 0, 255));
  o->format.bitsPerSample = static_cast<uint8_t>(std::clamp(format->bitsPerSample, 0, 255));
  o->format.bigEndian = format->bigEndian != 0;
  o->format.signedNumber = format->isSigned != 0;
  {
    std::lock_guard<std::mutex> lock(gLock);
    o->number = gNextNumber++;
    gOutputs[o->number] = o;
  }
  int answer = -1;
  const int sent = pcsl_wav_send(PCSL_WAV_MSG_OPEN, reinterpret_cast<uintptr_t>(o), &answer);
  if (sent && answer != -1) {
    std::lock_guard<std::mutex> lock(gLock);
    o->state = PCSL_WAV_OPEN;
    WAV_LOG("[kvm][wav] open %d Hz %d bits %d channels, ring %u lead %u\n", format->samplesPerSec,
            format->bitsPerSample, format->channels, o->ringSize, o->lead);
    return o;
  }
  WAV_LOG("[kvm][wav] open failed (%s)\n", sent ? "format refused" : "midp-wav not running");
  {
    std::lock_guard<std::mutex> lock(gLock);
    gOutputs.erase(o->number);
  }
  delete o;
  return nullptr;
}

extern "C" int pcsl_wav_write(WavOutput *o, const void *buffer, int length) {
  if (o == nullptr || buffer == nullptr || length < 0) return -1;
  std::lock_guard<std::mutex> lock(gLock);
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  moveQueued(*o);
  uint32_t done = 0;
  if (o->queue.empty()) done = copyIn(*o, bytes, static_cast<uint32_t>(length));
  if (done == static_cast<uint32_t>(length)) o->callback(o->user, buffer);
  else o->queue.push_back({bytes, static_cast<int>(done), length});
  return 0;
}

extern "C" int pcsl_wav_onSoundEvent(uintptr_t user, int code, uintptr_t p1, uintptr_t /*p2*/) {
  std::lock_guard<std::mutex> lock(gLock);
  WavOutput *o = outputOf(user);
  if (o == nullptr) return 0;
  switch (code) {
    case MC_WAVE_MSG_START:
      o->state = PCSL_WAV_PLAYING;
      break;
    case MC_WAVE_MSG_STOP:
      // A stop asked for by the player stays a stop; any other is the end of the data.
      if (o->state != PCSL_WAV_STOPPED_OUTPUT) o->state = PCSL_WAV_ENDED;
      break;
    case MC_WAVE_MSG_DATA:
      refill(*o, static_cast<uint32_t>(p1));
      break;
    default:
      break;
  }
  return 0;
}

extern "C" int pcsl_wav_control(WavOutput *o, int code, int argument) {
  if (o == nullptr) return 0;
  if (code == PCSL_WAV_VOLUME) {
    // The service's volume is in percent already (100 plays the samples as written).
    return McWaveTrack_setVolume(o->track, kBothChannels, 0, std::clamp(argument, 0, 100));
  }
  std::lock_guard<std::mutex> lock(gLock);
  switch (code) {
    case PCSL_WAV_STOP:
      if (o->state != PCSL_WAV_STOPPED_OUTPUT && o->state != PCSL_WAV_ENDED) {
        o->state = PCSL_WAV_STOPPED_OUTPUT;
        McWaveTrack_stop(o->track);
      }
      return 0;
    case PCSL_WAV_START:
      if (o->state != PCSL_WAV_STARTED && o->state != PCSL_WAV_PLAYING) {
        o->endOfData = false;
        removeEndTrigger(*o);
        o->state = PCSL_WAV_STARTED;
        McWaveTrack_start(o->track);
      }
      return 0;
    case PCSL_WAV_END_OF_DATA:
      o->endOfData = true;
      return o->state == PCSL_WAV_ENDED ? 1 : 0;
    case PCSL_WAV_BYTES_WRITTEN:
      return static_cast<int>(std::min<int64_t>(o->written, std::numeric_limits<int32_t>::max()));
    default:
      return 0;
  }
}

extern "C" void pcsl_wav_close(WavOutput *o) {
  if (o == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(gLock);
    gOutputs.erase(o->number);
    returnQueued(*o);
  }
  int answer = 0;
  if (!pcsl_wav_send(PCSL_WAV_MSG_CLOSE, reinterpret_cast<uintptr_t>(o), &answer)) {
    McWaveSound_close(o->sound);  // the thread has gone: close from here
  }
  WAV_LOG("[kvm][wav] close\n");
  delete o;
}

extern "C" int pcsl_wav_getState(WavOutput *o, PcslWavState *out) {
  if (o == nullptr || out == nullptr) return -1;
  std::lock_guard<std::mutex> lock(gLock);
  out->state = o->state;
  out->ringSize = o->ringSize;
  out->writePos = o->writePos;
  out->playPos = o->playPos;
  out->lead = o->lead;
  out->queued = static_cast<int32_t>(o->queue.size());
  out->written = o->written;
  return 0;
}
