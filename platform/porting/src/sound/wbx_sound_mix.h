// The mixing core of the sound output: byte rings that take only what fits, a mixer source
// that converts its ring to the device format as it plays, the decoder voice's ring, and the
// mix of them all into one device buffer. No locking here: the owner serialises every call
// (the sound module holds its mix lock around them, the output callback included).
#pragma once

#include <SDL2/SDL_audio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wbx::sound {

constexpr int kDeviceRate = 44100;
constexpr int kDeviceChannels = 2;
constexpr int kDeviceFrameBytes = 4;  // 16-bit stereo

// A ring of bytes with a fill count: a write takes only free room, a read only what was
// written. Played bytes are never read again, so a reader that runs dry reads nothing (and the
// mix plays silence) instead of the ring's old content.
class ByteRing {
 public:
  explicit ByteRing(size_t size = 0) : bytes_(size) {}
  size_t size() const { return bytes_.size(); }
  size_t queued() const { return fill_; }
  size_t room() const { return bytes_.size() - fill_; }
  size_t write(const uint8_t *data, size_t length);  // the bytes taken (at most room())
  // The first contiguous run of queued bytes.
  const uint8_t *readRegion(size_t *length) const;
  void consume(size_t length);
  void clear() { head_ = fill_ = 0; }

 private:
  std::vector<uint8_t> bytes_;
  size_t head_ = 0;
  size_t fill_ = 0;
};

struct PcmFormat {
  int rate = 0;
  int channels = 0;
  int bits = 0;
  int frameBytes() const { return channels * bits / 8; }
};

// Linear gain 0-100 applied in 16.16 fixed point (100 is exact).
inline int32_t gainOf(int volume) { return volume * 65536 / 100; }

// One mixer: its ring in its own format (8-bit unsigned or 16-bit signed little-endian, 1 or 2
// channels, any rate) and the converter to the device format.
class MixSource {
 public:
  explicit MixSource(size_t ringBytes) : ring_(ringBytes) {}
  ~MixSource();
  MixSource(const MixSource &) = delete;
  MixSource &operator=(const MixSource &) = delete;

  // Sets the format (the ring and the converter start empty). False when SDL refuses it.
  bool setFormat(const PcmFormat &format);
  const PcmFormat &format() const { return format_; }

  // Takes bytes of a push: whole frames while there is room, and a trailing part of a frame
  // (kept until the next push completes it). Returns the bytes taken from `data`.
  size_t push(const uint8_t *data, size_t length);
  size_t queued() const { return ring_.queued(); }
  // What is still to be played: the ring and the converter's ready output.
  size_t pending() const;
  size_t room() const { return ring_.room(); }
  void clear();

  // Adds up to `frames` device frames of this source, scaled by its volume, into `acc`
  // (interleaved stereo). Returns the frames it had; the rest of the request is silence.
  int mixInto(int32_t *acc, int frames);

  int volume = 100;
  bool paused = false;

 private:
  ByteRing ring_;
  PcmFormat format_{};
  SDL_AudioStream *stream_ = nullptr;
  bool converting_ = false;  // the converter resamples, so it holds input back
  bool unflushed_ = false;   // ... and holds some now
  uint8_t partial_[4] = {};
  size_t partialLength_ = 0;
  std::vector<int16_t> scratch_;
};

// The decoder voice: 16-bit stereo frames at the device rate, no conversion.
class VoiceSource {
 public:
  explicit VoiceSource(int frames) : ring_(static_cast<size_t>(frames) * kDeviceFrameBytes) {}
  int write(const int16_t *frames, int count);  // the frames taken
  int queuedFrames() const { return static_cast<int>(ring_.queued() / kDeviceFrameBytes); }
  void clear() { ring_.clear(); }
  int mixInto(int32_t *acc, int frames);

  int volume = 100;
  bool muted = false;
  bool paused = false;

 private:
  ByteRing ring_;
};

// Mixes `count` sources (null entries skipped) and the voice (may be null) into `frames`
// device frames at `out`, saturated to 16 bits. `acc` is the caller's scratch.
void mixDevice(int16_t *out, int frames, MixSource *const *sources, int count, VoiceSource *voice,
               std::vector<int32_t> &acc);

}  // namespace wbx::sound
