// One sound's playback: its ring in the sound's own PCM format, the play position, triggers,
// locked regions, volume and fade, and the mixing of the ring into the service's 44100 Hz
// stereo output. No locking here: the service holds its lock around every call.
#pragma once

#include "mc_wave.h"

#include <cstdint>
#include <map>
#include <vector>

namespace mcwave {

constexpr int kOutRate = 44100;
constexpr int kMaxVolume = 400;
constexpr int kUnityVolume = 100;
// What the mixer may read of a playing ring before a writer's next chance: about 100 ms of the
// sound plus a frame (a tick mixes 10 ms, up to 60 ms after the queue ran dry).
constexpr int kReadAheadMs = 100;

// A checked PCM format.
struct PcmLayout {
  uint32_t rate = 0;
  int channels = 0;
  int bits = 0;
  bool bigEndian = false;
  bool isSigned = false;
  int frameBytes() const { return channels * bits / 8; }
};

// False for a null format, 0 or more than 2 channels, bits other than 8 or 16, a rate of 0 or
// above 192000.
bool readLayout(const McWaveFormat *format, PcmLayout *out);

// A notification made while mixing or by a call: `frame` is the output frame after which it
// is heard.
struct Note {
  uint64_t frame;
  int code;
  uintptr_t p1;
  uintptr_t p2;
};

// The ring size that an open's value asks for.
uint32_t ringSizeFor(int value);

class Track {
 public:
  Track(uint8_t *ring, uint32_t size, const PcmLayout &layout);

  const PcmLayout &layout() const { return layout_; }
  uint32_t ringSize() const { return size_; }
  uint32_t position() const { return pos_; }
  bool playing() const { return playing_; }
  // The position heard now when `lagFrames` output frames are still queued for the device.
  uint32_t heardPosition(uint64_t lagFrames) const;

  // Plays the ring in `layout` from the current position on (rounded down to a frame).
  void setFormat(const PcmLayout &layout);

  uintptr_t addTrigger(int kind, uint32_t position, uintptr_t value);
  int removeTrigger(uint32_t position);

  // Locked regions: a region is free when it lies inside the ring, is not empty and overlaps
  // neither another lock nor, while playing, what the mixer reads next.
  bool regionFree(uint32_t offset, uint32_t length) const;
  void addLock(uint32_t offset, uint32_t length) { locks_.push_back({offset, length}); }
  bool unlockLast();
  void unlockAll() { locks_.clear(); }

  // Calls: `frame` is the next output frame to be mixed.
  void start(uint64_t frame, std::vector<Note> &notes);
  void stop(uint64_t frame, std::vector<Note> &notes);
  bool seek(int origin, int64_t offset);
  bool setVolume(int mask, int relative, int volume);
  bool fade(int mask, int relative, int volume, int durationMs, int kind, uint64_t frame, std::vector<Note> &notes);
  int volume(int channel) const { return volume_[channel]; }

  // Adds `frames` output frames (interleaved stereo) of this track into `acc`, from output
  // frame `base` on; returns the frames it played (fewer when it stops).
  int mix(int32_t *acc, int frames, uint64_t base, std::vector<Note> &notes);

 private:
  struct Trigger {
    int kind;
    uintptr_t value;
  };
  struct Region {
    uint32_t offset;
    uint32_t length;
  };

  void readFrame(uint32_t at, int32_t *left, int32_t *right) const;
  void clearFrame(uint32_t at);
  uint32_t nextFrame(uint32_t at) const;
  // Moves past the frame at the play position; false when a stop trigger was reached.
  bool consume(uint64_t frame, std::vector<Note> &notes);
  bool fire(uint32_t from, uint32_t to, uint32_t reported, uint64_t frame, std::vector<Note> &notes);
  void refreshBoundary();
  void resetResampler();
  double gainNow(int channel) const;
  void endFade(uint64_t frame, std::vector<Note> &notes);

  uint8_t *ring_;
  uint32_t size_;
  PcmLayout layout_;
  uint32_t frameBytes_ = 0;
  uint8_t silence_[4] = {};

  uint32_t pos_ = 0;
  uint32_t boundary_ = 0;  // the next trigger after pos_, or the ring's end
  bool playing_ = false;
  bool stopPending_ = false;  // a stop waits for the fade-out to end
  uint64_t step_ = 0;         // source frames per output frame, 32.32 fixed point
  uint64_t frac_ = 0;
  uint64_t consumedSinceStart_ = 0;

  std::map<uint32_t, Trigger> triggers_;
  std::vector<Region> locks_;

  int volume_[2] = {kUnityVolume, kUnityVolume};
  bool fading_ = false;
  int fadeKind_ = 0;
  int fadeMask_ = 0;
  double fadeFrom_[2] = {};
  double fadeTo_[2] = {};
  uint64_t fadeTotal_ = 0;
  uint64_t fadeDone_ = 0;
};

}  // namespace mcwave
