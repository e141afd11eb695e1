// The mixing core (see wbx_sound_mix.h).
#include "wbx_sound_mix.h"

#include <algorithm>
#include <cstring>

namespace wbx::sound {

namespace {

// Device frames converted at a time: bounds the scratch buffers.
constexpr int kBlockFrames = 1024;

}  // namespace

// ---- ByteRing ---------------------------------------------------------------------------

size_t ByteRing::write(const uint8_t *data, size_t length) {
  const size_t size = bytes_.size();
  const size_t take = std::min(length, room());
  // The modulo by 1 keeps this defined for a ring of no bytes. With size 8, head_ 6 and fill_ 1
  // the tail is 7, so writing 3 bytes copies one at 7 and two from 0.
  size_t tail = (head_ + fill_) % (size ? size : 1);
  size_t done = 0;
  while (done < take) {
    const size_t run = std::min(take - done, size - tail);
    std::memcpy(bytes_.data() + tail, data + done, run);
    done += run;
    tail = (tail + run) % size;
  }
  fill_ += take;
  return take;
}

// Gives only the run up to the buffer's end: with size 8, head_ 6 and fill_ 5 it is 2 bytes, and
// the other 3 show up once those are consumed.
const uint8_t *ByteRing::readRegion(size_t *length) const {
  *length = std::min(fill_, bytes_.size() - head_);
  return bytes_.data() + head_;
}

void ByteRing::consume(size_t length) {
  length = std::min(length, fill_);
  head_ = (head_ + length) % bytes_.size();
  fill_ -= length;
  // Starting again at 0 gives the next data the longest unbroken run.
  if (fill_ == 0) head_ = 0;
}

// ---- MixSource --------------------------------------------------------------------------

MixSource::~MixSource() {
  if (stream_) SDL_FreeAudioStream(stream_);
}

// The new stream is made before the old one is freed, so a refused format leaves the source as it
// was. On success queued bytes are dropped, since they are in the old format.
bool MixSource::setFormat(const PcmFormat &format) {
  SDL_AudioStream *stream =
      SDL_NewAudioStream(format.bits == 8 ? AUDIO_U8 : AUDIO_S16LSB, static_cast<Uint8>(format.channels), format.rate,
                         AUDIO_S16SYS, kDeviceChannels, kDeviceRate);
  if (!stream) return false;
  if (stream_) SDL_FreeAudioStream(stream_);
  stream_ = stream;
  format_ = format;
  converting_ = format.rate != kDeviceRate;
  unflushed_ = false;
  ring_.clear();
  partialLength_ = 0;
  return true;
}

// Returns the bytes taken, and the caller offers the rest again. The ring gets whole frames only:
// with 4-byte frames and enough room, 10 bytes put 8 in the ring and 2 in partial_, and the next
// push completes that frame first.
size_t MixSource::push(const uint8_t *data, size_t length) {
  const size_t frame = static_cast<size_t>(format_.frameBytes());
  if (frame == 0) return 0;
  size_t used = 0;
  if (partialLength_ > 0) {
    // Complete the frame a previous push began before anything else.
    if (ring_.room() < frame) return 0;
    const size_t take = std::min(frame - partialLength_, length);
    std::memcpy(partial_ + partialLength_, data, take);
    partialLength_ += take;
    used = take;
    if (partialLength_ < frame) return used;
    ring_.write(partial_, frame);
    partialLength_ = 0;
  }
  const size_t whole = std::min((length - used) / frame, ring_.room() / frame) * frame;
  ring_.write(data + used, whole);
  used += whole;
  const size_t rest = length - used;
  // A rest of a frame or more means the ring is full, so it stays with the caller.
  if (rest > 0 && rest < frame) {
    std::memcpy(partial_, data + used, rest);
    partialLength_ = rest;
    used = length;
  }
  return used;
}

size_t MixSource::pending() const {
  const int converted = stream_ ? SDL_AudioStreamAvailable(stream_) : 0;
  // The extra 1 keeps the result above zero while the resampler may still hold input, even when
  // nothing else waits.
  return ring_.queued() + static_cast<size_t>(converted > 0 ? converted : 0) + (unflushed_ ? 1 : 0);
}

// The begun frame must go too, or its bytes would be joined to the next push and shift every later
// sample.
void MixSource::clear() {
  ring_.clear();
  partialLength_ = 0;
  unflushed_ = false;
  if (stream_) SDL_AudioStreamClear(stream_);
}

// Adds to acc and returns the frames produced; a paused source consumes nothing, so its data
// waits.
int MixSource::mixInto(int32_t *acc, int frames) {
  if (!stream_ || paused) return 0;
  const int32_t gain = gainOf(volume);
  const size_t inFrame = static_cast<size_t>(format_.frameBytes());
  int produced = 0;
  while (produced < frames) {
    const int block = std::min(frames - produced, kBlockFrames);
    const int need = block * kDeviceFrameBytes;
    // Feed the converter about what this block needs, from the ring's contiguous runs.
    const size_t estimate = (static_cast<size_t>(block) * format_.rate / kDeviceRate + 8) * inFrame;
    // For 441 frames of 22050 Hz 16-bit mono, one pass feeds at most (220 + 8) * 2 = 456 bytes.
    while (SDL_AudioStreamAvailable(stream_) < need) {
      size_t run = 0;
      const uint8_t *p = ring_.readRegion(&run);
      if (run == 0) break;
      run = std::min(run, estimate);
      // A failed put leaves before consume, so the bytes stay queued.
      if (SDL_AudioStreamPut(stream_, p, static_cast<int>(run)) != 0) break;
      ring_.consume(run);
      unflushed_ = converting_;
    }
    // Run dry: the resampler's last input plays now rather than with the next push.
    if (unflushed_ && ring_.queued() == 0 && SDL_AudioStreamAvailable(stream_) < need) {
      SDL_AudioStreamFlush(stream_);
      unflushed_ = false;
    }
    scratch_.resize(static_cast<size_t>(kBlockFrames) * kDeviceChannels);
    const int got = SDL_AudioStreamGet(stream_, scratch_.data(), need);
    if (got <= 0) break;
    const int samples = got / 2;
    int32_t *a = acc + static_cast<ptrdiff_t>(produced) * kDeviceChannels;
    const int16_t *s = scratch_.data();
    // A gain of 65536 is full volume: multiplying and shifting by 16 would return the same sample.
    if (gain == 65536) {
      for (int i = 0; i < samples; ++i) a[i] += s[i];
    } else {
      for (int i = 0; i < samples; ++i) a[i] += (s[i] * gain) >> 16;
    }
    produced += got / kDeviceFrameBytes;
    if (got < need) break;
  }
  return produced;
}

// ---- VoiceSource ------------------------------------------------------------------------

int VoiceSource::write(const int16_t *frames, int count) {
  // A negative count would become a huge size_t below.
  if (count <= 0) return 0;
  const size_t room = ring_.room() / kDeviceFrameBytes;
  const size_t take = std::min(static_cast<size_t>(count), room);
  ring_.write(reinterpret_cast<const uint8_t *>(frames), take * kDeviceFrameBytes);
  return static_cast<int>(take);
}

int VoiceSource::mixInto(int32_t *acc, int frames) {
  if (paused) return 0;
  // Muting still consumes the frames, so the voice moves on in silence, while a pause holds its
  // place.
  const int32_t gain = muted ? 0 : gainOf(volume);
  int produced = 0;
  while (produced < frames) {
    size_t run = 0;
    const uint8_t *p = ring_.readRegion(&run);
    const int runFrames = std::min(static_cast<int>(run / kDeviceFrameBytes), frames - produced);
    if (runFrames <= 0) break;
    int16_t sample[2];
    int32_t *a = acc + static_cast<ptrdiff_t>(produced) * kDeviceChannels;
    for (int i = 0; i < runFrames * kDeviceChannels; ++i) {
      std::memcpy(sample, p + static_cast<size_t>(i) * 2, 2);
      a[i] += (sample[0] * gain) >> 16;
    }
    ring_.consume(static_cast<size_t>(runFrames) * kDeviceFrameBytes);
    produced += runFrames;
  }
  return produced;
}

// ---- The mix ----------------------------------------------------------------------------

void mixDevice(int16_t *out, int frames, MixSource *const *sources, int count, VoiceSource *voice,
               std::vector<int32_t> &acc) {
  const size_t samples = static_cast<size_t>(frames) * kDeviceChannels;
  acc.assign(samples, 0);
  for (int i = 0; i < count; ++i) {
    if (sources[i]) sources[i]->mixInto(acc.data(), frames);
  }
  if (voice) voice->mixInto(acc.data(), frames);
  // Clamping waits until everything is summed: 30000 + 10000 - 9000 comes out as 31000, while
  // 40000 alone is cut to 32767.
  for (size_t i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
}

}  // namespace wbx::sound
