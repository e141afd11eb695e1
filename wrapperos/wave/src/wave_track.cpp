// One sound's playback and its mix into the output. Samples are decoded to the 16-bit range,
// resampled to 44100 Hz by linear interpolation (a sound at 44100 Hz is copied sample for
// sample), scaled by the volume in 16.16 fixed point (100 is exact) and added to the caller's
// 32-bit accumulator, which the service saturates to 16 bits.
#include "wave_track.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mcwave {

namespace {

// One whole source frame in 32.32 fixed point. A 44100 Hz sound has exactly this step, which is
// how mix knows to skip interpolation.
constexpr uint64_t kOne = uint64_t{1} << 32;

int clampVolume(long v) { return static_cast<int>(std::clamp<long>(v, 0, kMaxVolume)); }

// Rounds to the nearest gain because a fade passes through fractional volumes: 12.5 gives 8192,
// where 100 gives 65536.
int64_t gainOf(double volume) { return std::llround(volume * 65536.0 / kUnityVolume); }

}  // namespace

bool readLayout(const McWaveFormat *format, PcmLayout *out) {
  if (!format) return false;
  if (format->channelSize < 1 || format->channelSize > 2) return false;
  if (format->bitsPerSample != 8 && format->bitsPerSample != 16) return false;
  if (format->samplesPerSec == 0 || format->samplesPerSec > 192000) return false;
  out->rate = format->samplesPerSec;
  out->channels = format->channelSize;
  out->bits = format->bitsPerSample;
  out->bigEndian = format->bigEndian;
  out->isSigned = format->signedNumber;
  return true;
}

// The value is a power of two: 12 gives 4096 bytes. Anything outside 10 to 22 falls back to
// 262144, which also keeps the shift in range.
uint32_t ringSizeFor(int value) { return value >= 10 && value <= 22 ? uint32_t{1} << value : uint32_t{1} << 18; }

Track::Track(uint8_t *ring, uint32_t size, const PcmLayout &layout) : ring_(ring), size_(size) {
  // Has to come before the loop: frameBytes_ is 0 until the format is set, and the loop would not
  // advance.
  setFormat(layout);
  for (uint32_t at = 0; at + frameBytes_ <= size_; at += frameBytes_) clearFrame(at);
  refreshBoundary();
}

// Expects a layout that passed readLayout: a frame of 0 bytes would divide by zero below, and
// silence_ holds at most two 16-bit samples. The ring's bytes and the triggers stay as they are;
// only their reading changes.
void Track::setFormat(const PcmLayout &layout) {
  layout_ = layout;
  frameBytes_ = static_cast<uint32_t>(layout.frameBytes());
  // Silence: the middle of the range for unsigned samples.
  uint8_t sample[2] = {0, 0};
  if (layout.bits == 8) {
    sample[0] = layout.isSigned ? 0x00 : 0x80;
  } else if (!layout.isSigned) {
    // The midpoint is 0x8000, so the high byte is set: first in big-endian order, second
    // otherwise.
    sample[layout.bigEndian ? 0 : 1] = 0x80;
  }
  const int sampleBytes = layout.bits / 8;
  for (int c = 0; c < layout.channels; ++c) std::memcpy(silence_ + c * sampleBytes, sample, sampleBytes);
  pos_ -= pos_ % frameBytes_;
  // At 22050 Hz the step is one half, so each source frame covers two output frames; at 88200 Hz
  // it is 2, and mix passes two source frames per output frame.
  step_ = (uint64_t{layout.rate} << 32) / kOutRate;
  resetResampler();
  refreshBoundary();
}

void Track::resetResampler() {
  frac_ = 0;
  consumedSinceStart_ = 0;
}

uint32_t Track::heardPosition(uint64_t lagFrames) const {
  if (!playing_) return pos_;
  uint64_t back = lagFrames * layout_.rate / kOutRate;
  // Limited to what was consumed since the last start, seek or format change, so the result can't
  // fall before the point where playback began.
  back = std::min(back, consumedSinceStart_) * frameBytes_;
  // Adding size_ first keeps the unsigned subtraction from going below zero: in a 4096-byte ring,
  // position 100 less 400 gives 3796.
  return static_cast<uint32_t>((pos_ + size_ - back % size_) % size_);
}

void Track::readFrame(uint32_t at, int32_t *left, int32_t *right) const {
  const uint8_t *p = ring_ + at;
  int32_t s[2];
  for (int c = 0; c < layout_.channels; ++c) {
    if (layout_.bits == 8) {
      const uint8_t b = p[c];
      s[c] = layout_.isSigned ? static_cast<int32_t>(static_cast<int8_t>(b)) * 256 : (static_cast<int32_t>(b) - 128) * 256;
    } else {
      const uint8_t *q = p + 2 * c;
      const uint16_t raw = layout_.bigEndian ? static_cast<uint16_t>(q[0] << 8 | q[1]) : static_cast<uint16_t>(q[1] << 8 | q[0]);
      s[c] = layout_.isSigned ? static_cast<int32_t>(static_cast<int16_t>(raw)) : static_cast<int32_t>(raw) - 32768;
    }
  }
  *left = s[0];
  *right = layout_.channels == 2 ? s[1] : s[0];
}

void Track::clearFrame(uint32_t at) { std::memcpy(ring_ + at, silence_, frameBytes_); }

// Gives 0 when no whole frame follows, so interpolation at the ring's end blends into the start of
// the next pass.
uint32_t Track::nextFrame(uint32_t at) const {
  const uint32_t next = at + frameBytes_;
  return next + frameBytes_ > size_ ? 0 : next;
}

// Lets consume test one number per frame instead of searching the map. It must run after each
// change to pos_ or triggers_. The search is strictly beyond pos_, so a trigger at the current
// position waits for the next pass, and one at 0 is left to consume.
void Track::refreshBoundary() {
  auto it = triggers_.upper_bound(pos_);
  boundary_ = it == triggers_.end() ? size_ : std::min(it->first, size_);
}

uintptr_t Track::addTrigger(int kind, uint32_t position, uintptr_t value) {
  if (kind < MC_WAVE_TRIGGER_STOP || kind > MC_WAVE_TRIGGER_DATA) return 0;
  if (position > size_ || triggers_.size() >= MC_WAVE_MAX_TRIGGERS || triggers_.count(position)) return 0;
  triggers_[position] = {kind, value};
  refreshBoundary();
  // One is added so that a trigger at position 0 can be told from a refusal.
  return uintptr_t{position} + 1;
}

int Track::removeTrigger(uint32_t position) {
  if (!triggers_.erase(position)) return 0;
  refreshBoundary();
  return 1;
}

bool Track::regionFree(uint32_t offset, uint32_t length) const {
  // Compared by subtraction because offset + length could overflow: 16 + 0xFFFFFFF8 would wrap to
  // 8 and seem to fit.
  if (length == 0 || offset >= size_ || length > size_ - offset) return false;
  const uint64_t a = offset, b = uint64_t{offset} + length;
  auto overlaps = [&](uint64_t s, uint64_t e) { return a < e && s < b; };
  for (const Region &r : locks_) {
    if (overlaps(r.offset, uint64_t{r.offset} + r.length)) return false;
  }
  if (playing_) {
    // For 16-bit stereo at 44100 Hz this is (4410 + 2) * 4 = 17648 bytes, capped at the whole
    // ring.
    const uint64_t ahead = std::min<uint64_t>(size_, (uint64_t{layout_.rate} * kReadAheadMs / 1000 + 2) * frameBytes_);
    const uint64_t end = pos_ + ahead;
    if (overlaps(pos_, std::min<uint64_t>(end, size_))) return false;
    // The part of the read-ahead that runs past the ring's end is checked again from position 0.
    if (end > size_ && overlaps(0, end - size_)) return false;
  }
  return true;
}

bool Track::unlockLast() {
  if (locks_.empty()) return false;
  locks_.pop_back();
  return true;
}

void Track::start(uint64_t frame, std::vector<Note> &notes) {
  // Cleared even if the track is already playing, so a start during a fade-out cancels the stop
  // waiting for it.
  stopPending_ = false;
  if (playing_) return;
  playing_ = true;
  resetResampler();
  notes.push_back({frame, MC_WAVE_MSG_START, pos_, 0});
}

// A track that is not playing still gets its stop notification.
void Track::stop(uint64_t frame, std::vector<Note> &notes) {
  if (playing_ && fading_ && fadeKind_ == 2) {
    stopPending_ = true;  // heard once the fade-out has ended
    return;
  }
  playing_ = false;
  stopPending_ = false;
  notes.push_back({frame, MC_WAVE_MSG_STOP, pos_, 0});
}

bool Track::seek(int origin, int64_t offset) {
  int64_t base = 0;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = pos_;
      break;
    case 2:
      base = size_;
      break;
    default:
      return false;
  }
  const int64_t target = base + offset;
  if (target < 0 || target > static_cast<int64_t>(size_)) return false;
  // The ring's end is the same place as its start, so seeking there gives 0.
  pos_ = target == static_cast<int64_t>(size_) ? 0 : static_cast<uint32_t>(target);
  pos_ -= pos_ % frameBytes_;
  resetResampler();
  refreshBoundary();
  return true;
}

bool Track::setVolume(int mask, int relative, int volume) {
  if ((mask & 3) == 0) return false;
  for (int c = 0; c < 2; ++c) {
    if (mask & (1 << c)) volume_[c] = clampVolume(relative ? static_cast<long>(volume_[c]) + volume : volume);
  }
  return true;
}

double Track::gainNow(int channel) const {
  if (!fading_ || !(fadeMask_ & (1 << channel))) return volume_[channel];
  const double t = fadeTotal_ ? static_cast<double>(fadeDone_) / static_cast<double>(fadeTotal_) : 1.0;
  return fadeFrom_[channel] + (fadeTo_[channel] - fadeFrom_[channel]) * t;
}

// Kind 1 runs from the given volume to the track's own; kind 2 runs from the gain of this moment
// to the given volume, which endFade then stores. Progress is counted in mix, so a fade set on a
// stopped track waits for the start.
bool Track::fade(int mask, int relative, int volume, int durationMs, int kind, uint64_t frame,
                 std::vector<Note> &notes) {
  if ((mask & 3) == 0 || (kind != 1 && kind != 2)) return false;
  double from[2], to[2];
  for (int c = 0; c < 2; ++c) {
    const int given = clampVolume(relative ? static_cast<long>(volume_[c]) + volume : volume);
    // Read before the fade fields are overwritten, so a fade begun during another continues from
    // the level being heard.
    const double now = gainNow(c);
    from[c] = kind == 1 ? given : now;
    to[c] = kind == 1 ? volume_[c] : given;
  }
  fadeKind_ = kind;
  fadeMask_ = mask & 3;
  for (int c = 0; c < 2; ++c) {
    fadeFrom_[c] = from[c];
    fadeTo_[c] = to[c];
  }
  fadeTotal_ = durationMs > 0 ? static_cast<uint64_t>(durationMs) * kOutRate / 1000 : 0;
  fadeDone_ = 0;
  fading_ = true;
  if (fadeTotal_ == 0) {
    // Nothing to spread: the end volume at once.
    endFade(frame, notes);
  }
  return true;
}

void Track::endFade(uint64_t frame, std::vector<Note> &notes) {
  fading_ = false;
  // Without this the gain would jump back to the old volume after a fade-out. Kind 1 already ends
  // at volume_.
  if (fadeKind_ == 2) {
    for (int c = 0; c < 2; ++c) {
      if (fadeMask_ & (1 << c)) volume_[c] = clampVolume(std::lround(fadeTo_[c]));
    }
  }
  if (stopPending_) {
    stopPending_ = false;
    playing_ = false;
    notes.push_back({frame, MC_WAVE_MSG_STOP, pos_, 0});
  }
}

// Fires the triggers at positions in (from, to] in order, reporting `reported` as the
// position; false when one of them stops the track.
bool Track::fire(uint32_t from, uint32_t to, uint32_t reported, uint64_t frame, std::vector<Note> &notes) {
  // `from` is excluded, so a trigger shared by two neighbouring frames fires once. With 4-byte
  // frames, a trigger at 6 fires on the move from 4 to 8 and is reported as 8.
  for (auto it = triggers_.upper_bound(from); it != triggers_.end() && it->first <= to; ++it) {
    const Trigger &t = it->second;
    if (t.kind == MC_WAVE_TRIGGER_STOP) {
      playing_ = false;
      stopPending_ = false;
      notes.push_back({frame, MC_WAVE_MSG_STOP, reported, t.value});
      return false;
    }
    notes.push_back({frame, t.kind == MC_WAVE_TRIGGER_WRAP ? MC_WAVE_MSG_WRAP : MC_WAVE_MSG_DATA, reported, t.value});
  }
  return true;
}

bool Track::consume(uint64_t frame, std::vector<Note> &notes) {
  // Cleared once passed, so a writer that falls behind is heard as silence instead of old sound.
  clearFrame(pos_);
  const uint32_t from = pos_;
  pos_ += frameBytes_;
  ++consumedSinceStart_;
  if (pos_ < boundary_) return true;
  bool going = fire(from, pos_, pos_, frame, notes);
  if (pos_ + frameBytes_ > size_) {
    // The wrap: reaching the ring's end is reaching position 0 of the next pass.
    pos_ = 0;
    // Triggers at the ring's end have fired by now; one at 0 follows them, unless a stop among
    // them ended playback.
    if (going && triggers_.count(0)) {
      const Trigger t = triggers_[0];
      if (t.kind == MC_WAVE_TRIGGER_STOP) {
        playing_ = false;
        notes.push_back({frame, MC_WAVE_MSG_STOP, 0, t.value});
        going = false;
      } else {
        notes.push_back({frame, t.kind == MC_WAVE_TRIGGER_WRAP ? MC_WAVE_MSG_WRAP : MC_WAVE_MSG_DATA, 0, t.value});
      }
    }
  }
  refreshBoundary();
  return going;
}

// Each output frame is read, scaled and added before the source position moves, so notes carry the
// count of output frames including the current one.
int Track::mix(int32_t *acc, int frames, uint64_t base, std::vector<Note> &notes) {
  int i = 0;
  for (; i < frames && playing_; ++i) {
    int32_t s0, s1;
    readFrame(pos_, &s0, &s1);
    if (step_ != kOne && frac_) {
      int32_t b0, b1;
      readFrame(nextFrame(pos_), &b0, &b1);
      const int64_t f = static_cast<int64_t>(frac_);
      // Widened to 64 bits since the difference times a 32-bit fraction overflows 32. Halfway
      // between 100 and 300 this adds 100.
      s0 += static_cast<int32_t>((static_cast<int64_t>(b0 - s0) * f) >> 32);
      s1 += static_cast<int32_t>((static_cast<int64_t>(b1 - s1) * f) >> 32);
    }
    int64_t g0, g1;
    if (fading_) {
      g0 = gainOf(gainNow(0));
      g1 = gainOf(gainNow(1));
    } else {
      g0 = volume_[0] * int64_t{65536} / kUnityVolume;
      g1 = volume_[1] * int64_t{65536} / kUnityVolume;
    }
    acc[2 * i] += static_cast<int32_t>((s0 * g0) >> 16);
    acc[2 * i + 1] += static_cast<int32_t>((s1 * g1) >> 16);

    const uint64_t heardAfter = base + static_cast<uint64_t>(i) + 1;
    frac_ += step_;
    bool going = true;
    while (frac_ >= kOne && going) {
      frac_ -= kOne;
      going = consume(heardAfter, notes);
    }
    if (!going) {
      frac_ = 0;
      // The frame was already added to acc, so it counts although the loop ends here.
      ++i;
      break;
    }
    // Reached with a non-zero fadeTotal_, as fade ends an empty one itself. If endFade carries out
    // a waiting stop, the loop condition ends the mix after this frame.
    if (fading_ && ++fadeDone_ >= fadeTotal_) endFade(heardAfter, notes);
  }
  return i;
}

}  // namespace mcwave
