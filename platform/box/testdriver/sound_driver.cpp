// A library the box tests preload into the box: a "soundeffect" module standing in for the
// real one, registered on loop 1 once the trigger file named by BOX_SOUND_TRIGGER appears. Its
// table opens PCM WAV files (16-bit or 8-bit, mono or stereo) as sounds of the box's wave
// service and plays them there, so they reach the box's sound output; it keeps the register of
// handles the browser asks for, and its callback hook hands codes 9 to 11 on to the browser's
// table. Once registered it switches the browser's sound effects on. Each call is written to
// the box's log through sdk_printf:
//   "[soundtest] registered", "[soundtest] open <path> -> <handle>", "[soundtest] play <handle>
//   <volume> <times>", "[soundtest] stop <handle>", "[soundtest] notify <code> <action>".
// Nothing of the box is linked in: the registry, the wave service and the log are found by name.
#include "loop_trigger.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using boxdriver::say;

// The records of the box's interfaces this module uses, as their headers give them.
struct SdkModule {
  void *instance;
  int (*getProperty)(void *, int, uintptr_t, uintptr_t);
  int (*setProperty)(void *, int, uintptr_t, uintptr_t);
  int (*callback)(void *, int, uintptr_t, uintptr_t);
  void *table;
};
struct SoundOps {
  void *userData;
  int (*query)(void *, int, uintptr_t);
  int (*control)(void *, int, uintptr_t);
  int (*notify)(void *, int, uintptr_t);
};
struct WaveFormat {
  uint32_t samplesPerSec;
  uint8_t channelSize;
  uint8_t bitsPerSample;
  uint8_t flags;  // bit 1: signed samples
  uint8_t reserved;
};
struct WaveInfo {
  uintptr_t rate, channels, ringSize, bits, position, state;
  void *track;
  uintptr_t value;
};

const SoundOps *browser() {
  using GetOps = const SoundOps *(*)();
  static GetOps get = boxdriver::entry<GetOps>("webkit_soundeffect_get_ops");
  return get ? get() : nullptr;
}

struct Sound {
  void *sound = nullptr;
  void *track = nullptr;
  std::vector<uint8_t> samples;  // written again before each play: the mixer clears what it played
};
std::vector<Sound> g_sounds;  // handle = index
std::map<std::tuple<uintptr_t, int, int>, int> g_register;

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A PCM WAV file as a sound of the wave service: its samples in a ring of their own, a stop
// trigger where they end. The handle, or -1.
int openSound(const char *path) {
  std::ifstream in(path ? path : "", std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) || std::memcmp(file.data() + 8, "WAVE", 4)) return -1;
  WaveFormat format{};
  const uint8_t *data = nullptr;
  uint32_t dataSize = 0;
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t size = le32(file.data() + at + 4);
    if (size > file.size() - at - 8) break;
    const uint8_t *body = file.data() + at + 8;
    if (!std::memcmp(file.data() + at, "fmt ", 4) && size >= 16) {
      if (le16(body) != 1) return -1;  // PCM only
      format.channelSize = static_cast<uint8_t>(le16(body + 2));
      format.samplesPerSec = le32(body + 4);
      format.bitsPerSample = static_cast<uint8_t>(le16(body + 14));
      format.flags = format.bitsPerSample == 16 ? 2 : 0;
    } else if (!std::memcmp(file.data() + at, "data", 4)) {
      data = body;
      dataSize = size;
    }
    at += 8 + size + (size & 1);
  }
  if (!data || !format.channelSize) return -1;
  int ringBits = 10;
  while (ringBits < 22 && (1u << ringBits) < dataSize) ++ringBits;
  if ((1u << ringBits) < dataSize) dataSize = 1u << ringBits;
  using Open = void *(*)(const WaveFormat *, int, const void *);
  using Info = int (*)(void *, WaveInfo *);
  using Trigger = uintptr_t (*)(void *, int, uint32_t, uintptr_t);
  auto open = boxdriver::entry<Open>("McWaveSound_open");
  auto info = boxdriver::entry<Info>("McWaveSound_getInfo");
  auto trigger = boxdriver::entry<Trigger>("McWaveSound_addTrigger");
  if (!open || !info || !trigger) return -1;
  void *sound = open(&format, ringBits, nullptr);
  WaveInfo wi{};
  if (!sound || info(sound, &wi) != 0) return -1;
  trigger(sound, 1, dataSize, 0);
  g_sounds.push_back({sound, wi.track, std::vector<uint8_t>(data, data + dataSize)});
  return static_cast<int>(g_sounds.size() - 1);
}

Sound *soundOf(int handle) {
  return handle >= 0 && handle < static_cast<int>(g_sounds.size()) ? &g_sounds[static_cast<size_t>(handle)] : nullptr;
}

// ---- The table's slots ----
int slotRegister(uintptr_t element, int action, int key, int handle) {
  g_register[{element, action, key}] = handle;
  return 0;
}
int slotUnregister(int handle) {
  for (auto it = g_register.begin(); it != g_register.end(); ++it)
    if (it->second == handle) {
      g_register.erase(it);
      return 0;
    }
  return -1;
}
int slotFind(uintptr_t element, int action, int key) {
  auto it = g_register.find({element, action, key});
  return it == g_register.end() ? -1 : it->second;
}
int slotDefaultPath(char *, int) { return 0; }
int slotConfig(const void *, int, int, const char **, int *, int *, int *) { return 0; }
int slotOpen(const char *path) {
  const int handle = openSound(path);
  say("[soundtest] open %s -> %d", path ? path : "(null)", handle);
  return handle;
}
int slotPlay(int handle, int volume, int times, int, int) {
  say("[soundtest] play %d %d %d", handle, volume, times);
  Sound *s = soundOf(handle);
  if (!s) return -1;
  using Seek = int (*)(void *, int, int);
  using Start = int (*)(void *);
  using Lock = void *(*)(void *, uint32_t, uint32_t);
  using Unlock = int (*)(void *);
  auto seek = boxdriver::entry<Seek>("McWaveTrack_seek");
  auto start = boxdriver::entry<Start>("McWaveTrack_start");
  auto lock = boxdriver::entry<Lock>("McWaveTrack_lock");
  auto unlock = boxdriver::entry<Unlock>("McWaveTrack_unlock");
  if (!seek || !start || !lock || !unlock) return -1;
  void *ring = lock(s->track, 0, static_cast<uint32_t>(s->samples.size()));
  if (!ring) return -1;
  std::memcpy(ring, s->samples.data(), s->samples.size());
  unlock(s->track);
  seek(s->track, 0, 0);
  return start(s->track);
}
int slotStop(int handle) {
  say("[soundtest] stop %d", handle);
  Sound *s = soundOf(handle);
  using Stop = int (*)(void *);
  auto stop = boxdriver::entry<Stop>("McWaveTrack_stop");
  return s && stop ? stop(s->track) : -1;
}
int callback(void *, int code, uintptr_t record, uintptr_t) {
  if (code < 9 || code > 11) return -1;
  if (record) say("[soundtest] notify %d %lu", code, static_cast<unsigned long>(reinterpret_cast<const uintptr_t *>(record)[5]));
  const SoundOps *ops = browser();
  return ops ? ops->notify(ops->userData, code, record) : -1;
}

void *g_table[11] = {};

// On loop 1: registers the module and switches the browser's sound effects on.
int onLoop(uintptr_t, int, uintptr_t, uintptr_t) {
  using Register = int (*)(const char *, const SdkModule *);
  using Init = int (*)();
  g_table[0] = reinterpret_cast<void *>(slotRegister);
  g_table[2] = reinterpret_cast<void *>(slotUnregister);
  g_table[3] = reinterpret_cast<void *>(slotFind);
  g_table[4] = reinterpret_cast<void *>(slotDefaultPath);
  g_table[5] = reinterpret_cast<void *>(slotConfig);
  g_table[8] = reinterpret_cast<void *>(slotOpen);
  g_table[9] = reinterpret_cast<void *>(slotPlay);
  g_table[10] = reinterpret_cast<void *>(slotStop);
  SdkModule record{nullptr, nullptr, nullptr, callback, g_table};
  auto reg = boxdriver::entry<Register>("sdk_registerModule");
  auto init = boxdriver::entry<Init>("webkit_soundeffect_init_ops");
  const SoundOps *ops = browser();
  if (!reg || !init || !ops || reg("soundeffect", &record) != 1) {
    say("[soundtest] not registered");
    return 0;
  }
  init();
  ops->control(ops->userData, 3, 1);
  say("[soundtest] registered");
  return 0;
}

__attribute__((constructor)) void start() {
  if (const char *trigger = std::getenv("BOX_SOUND_TRIGGER")) boxdriver::onLoopOneWhen(trigger, onLoop, 1);
}

}  // namespace
