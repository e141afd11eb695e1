// The wave service's shared state, for its two halves: the sounds with the mixing thread
// (mc_wave.cpp) and the direct mixers (mc_wave_mixer.cpp).
#pragma once

#include "mc_wave.h"
#include "wave_track.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace mcwave {

// Porting mixer ops, and the format record of op 7 (rate at byte 4, channels at 8, bits at 10).
constexpr int kPortingStart = 1;
constexpr int kPortingStop = 2;
constexpr int kPortingSetFormat = 7;
constexpr int kPortingQueued = 8;  // bytes still to play into an int; a platform without it leaves -1

struct PortingFormat {
  uint32_t reserved;
  uint32_t rate;
  uint16_t channels;
  uint16_t bits;
};

// An open sound. Its record outlives the close when it has a handler: the loop that receives
// MC_WAVE_MSG_CLOSED frees it.
struct SoundRecord {
  uintptr_t soundId = 0;
  uintptr_t trackId = 0;
  int value = 0;
  uint8_t *ring = nullptr;
  std::unique_ptr<Track> track;
  bool hasHandler = false;
  McEventHandler user{};
  int loopId = 0;
  int handlerId = 0;
};

// A notification waiting until the device has played the frame it belongs to.
struct PendingNote {
  uint64_t frame;
  SoundRecord *sound;
  int code;
  uintptr_t p1;
  uintptr_t p2;
};

struct DirectMixer {
  int number = 0;
  int handle = 0;  // the porting handle
  bool started = false;
  PcmLayout layout{};
};

struct Service {
  std::mutex lock;
  std::condition_variable changed;  // a tick, an unlock or a close: lock waiters look again
  std::condition_variable wake;     // the mixing thread's sleep
  bool initialized = false;
  bool quitting = false;
  uintptr_t nextId = 0x100;

  std::map<uintptr_t, SoundRecord *> sounds;
  std::map<uintptr_t, SoundRecord *> tracks;
  std::vector<SoundRecord *> order;  // open sounds in the order they were opened
  std::deque<PendingNote> notes;

  // The porting mixer the service plays through; handle 0 without a device.
  int mixerCount = 0;
  int mixerIndex = -1;
  int portingHandle = 0;
  bool devicePlays = false;

  // Output frames mixed so far, and how many of them the device has played.
  uint64_t mixed = 0;
  uint64_t played = 0;
  int64_t clockBaseMs = 0;
  uint64_t clockBaseFrames = 0;

  std::map<uintptr_t, std::unique_ptr<DirectMixer>> mixers;

  uintptr_t newId() { return nextId++; }
};

Service &service();

}  // namespace mcwave
