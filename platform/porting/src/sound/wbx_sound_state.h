// The process-wide sound object shared by the output side (wbx_sound.cpp) and the capture side
// (wbx_sound_capture.cpp).
//
// Locks, in order: `api` (every porting call and every SDL audio call), then SDL's own device
// lock (held by SDL around our callbacks), then `mix` (the mixing state, taken by the output
// callback) or a capture device's `lock` (taken by its callback). So no SDL call that waits for
// a callback (close, pause) is ever made while `mix` or a capture lock is held, and a push that
// waits for room holds neither `api` nor `mix` while it sleeps.
#pragma once

#include "wbx_sound.h"
#include "wbx_sound_mix.h"

#include <pthread.h>

#include <SDL2/SDL.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wbx::sound {

enum EntryState : uint8_t { kClosed = 0, kOpen = 1, kRunning = 2 };

// The three values of a table entry, also what the get-info calls return.
struct EntryValues {
  uint32_t channels = 2;
  uint32_t rateMask = 0;
  uint32_t bitsMask = 3;
};

// The get-info answer of an entry.
inline void copyValues(const EntryValues &v, int *out3) {
  out3[0] = static_cast<int>(v.channels);
  out3[1] = static_cast<int>(v.rateMask);
  out3[2] = static_cast<int>(v.bitsMask);
}

// The rates behind the rate-mask bits, lowest first.
constexpr std::array<int, 6> kRates = {8000, 11025, 16000, 22050, 32000, 44100};
constexpr uint32_t kAllRates = 0x3F;
uint32_t rateBit(uint32_t rate);  // 48000 and any unlisted rate give the 44100 Hz bit
int lowestRate(uint32_t mask);    // 0 for an empty mask

struct CaptureDevice {
  std::string name;        // SDL's capture device name; empty = the default device
  bool present = false;    // found when the devices were listed
  EntryState state = kClosed;
  EntryValues values;
  int askedRate = 0;       // the rate of the last set format (0: take the mask's)
  SDL_AudioDeviceID device = 0;
  bool lostLogged = false;

  // Guarded by `lock` (the capture callback writes, read copies out).
  std::mutex lock;
  std::vector<uint8_t> ring;
  int byteRate = 0;
  int chunk = 0;
  uint64_t written = 0;   // bytes ever captured into the ring
  uint64_t readTotal = 0; // bytes ever read out
};

struct MixerEntry {
  EntryState state = kClosed;
  EntryValues values;
  int askedRate = 0;       // op 7's rate and channel count (0: the table's)
  int askedChannels = 0;
  int volume = 100;
  bool paused = false;
  std::unique_ptr<MixSource> source;  // while running
  uint64_t generation = 0;            // a stop or close ends the pushes waiting on the entry
};

struct Completion {
  uintptr_t user;
  TavrixMixerDone done;
};

struct Sound {
  std::mutex api;
  bool audioUp = false;       // SDL's audio subsystem is initialised
  bool audioFailed = false;   // ... and could not be (logged once)

  // Output device (api).
  SDL_AudioDeviceID output = 0;
  SDL_AudioSpec obtained{};
  bool outputLostLogged = false;

  // Mixing state (mix); the output callback reads it.
  std::mutex mix;
  std::condition_variable room;  // the callback played some of a ring
  bool mixerTable = false;
  std::array<MixerEntry, WBX_SOUND_MIXERS> mixers;
  std::unique_ptr<VoiceSource> voice;
  std::vector<int32_t> acc;

  // Completions: one thread calls them in the order the pushes completed.
  std::mutex completionLock;
  std::condition_variable completionReady;
  std::vector<Completion> completions;
  bool completionThreadRunning = false;
  bool completionStop = false;
  pthread_t completionThread{};

  // Capture table (api).
  bool micTable = false;
  int captureCount = 0;
  std::array<CaptureDevice, WBX_SOUND_MAX_CAPTURE> capture;
};

Sound &sound();
// Brings SDL's audio subsystem up on first use (api held). False when no driver is usable.
bool audioUpLocked(Sound &s);
// Closes the output device when no mixer table and no voice need it, and lets SDL's audio
// subsystem go when the capture table does not need it either (api held).
void releaseAudioLocked(Sound &s);
// Closes every capture device and drops the capture table (api held).
void dropCaptureTableLocked(Sound &s);

}  // namespace wbx::sound
