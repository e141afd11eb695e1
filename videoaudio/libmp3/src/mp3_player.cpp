// MP3 decoding into the wave service: libmad's stream, frame and synth calls driven one frame
// per step (libmad's own run loop is never used), the samples dithered to 16-bit PCM and
// written into the ring of the one audio output.
#include "mp3_player.h"

#include <mad.h>

#include <climits>
#include <cstring>
#include <ctime>

#include "mc_mem.h"
#include "mc_wave.h"
#include "mp3_tag.h"
#include "mp3_log.h"

namespace {

// Holds the tail of a frame cut off by the last read together with the new bytes, so it must stay
// larger than one frame.
constexpr int kInputSize = 40000;
// Converted PCM waits here until the ring has room. One frame can take up to 9216 bytes, so
// mad_audio_isBusy holds decoding back once more than 56320 are staged.
constexpr int kStagingSize = 65536;
constexpr int kWaveRingValue = 19;  // 2^19 bytes: a 512 KiB ring
constexpr int kSegments = 4;
// The most bytes one frame converts to (1152 samples, 2 channels, 32 bits).
constexpr int kMaxFrameBytes = 1152 * 2 * 4;

// libmad's decoder flow codes, and the input callback's end of input.
enum Flow { kContinue = 0x0000, kStop = 0x0010, kBreak = 0x0011, kIgnore = 0x0020, kEndOfInput = 0x0030 };
// A step reads input only in kNeedInput. kStopped and kDecoderError last until mp3player_play sets
// the state back.
enum DecoderState { kNeedInput = 0, kRunning = 1, kStopped = 2, kDecoderError = 3 };
enum PlayerState { kNone = 0, kPlaying = 1, kOpened = 2, kHalted = 3 };

int nowSeconds() { return static_cast<int>(time(nullptr)); }

// One channel's dither memory: the rounding errors fed back into later samples, and the last
// random number.
struct Dither {
  mad_fixed_t error[3];
  mad_fixed_t random;
};

// The synthesized PCM totals kept beside libmad's synth record.
struct PcmTotals {
  // Counts bytes as converted, before they reach the ring. Divided by bytesPerSecond it gives the
  // played time property.
  uint64_t totalBytes;
  int bytesPerSecond;
  int outputBits;
};

// libmad's records plus the counters kept beside them.
struct SyncBlock {
  struct mad_stream stream;
  struct mad_frame frame;
  struct mad_synth synth;
  int headerCount;
  int durationSecond;
  PcmTotals pcm;
};

using Converter = uint32_t (*)(unsigned char *out, unsigned count, const mad_fixed_t *left, const mad_fixed_t *right);

// The one output shared by all players, so a player that opens, plays or closes changes it for the
// others too. PCM goes from the converter into staging and from there into the ring.
struct AudioOutput {
  Mp3AudioState s;
  unsigned char *staging;
  // Counts bytes waiting in staging, not samples.
  uint32_t m_sampleLen;
  Converter converter;
  // Whether a stop trigger is set at s.endMark; a position of 0 is valid, so the mark alone cannot
  // tell.
  int endMarkSet;
  int paused;
  Dither dither[2];
  Mp3RingTap tap;
  void *tapUser;
};

AudioOutput g_audio;
Mp3EventPoster g_poster;

}  // namespace

// One decoder over a stream it does not own: closing the player leaves the source open, and the
// source must outlive the player.
struct TEmbMp3Player {
  DataStream *source;
  long total;
  // The read position in the source, counting a skipped tag. The input has run out for now when it
  // reaches total.
  long bytesRead;
  unsigned char *input;
  int inLen;
  // Set once the closing guard bytes were added, so the read after that reports the end.
  int eof;
  int complete;
  long skip;       // bytes of a leading ID3v2 tag still to pass over
  long tagLength;  // the leading ID3v2 tag's length
  int currentChannels, outputChannels;
  int currentRate, outputRate;
  // Stays 0 from the zeroed allocation, which mad_audio_open takes as 16 bits.
  int bitsOption, currentBits;
  int decoderState;
  SyncBlock *sync;
  int state;
};

namespace {

// ---- Conversion ------------------------------------------------------------------------

inline uint32_t prng(uint32_t state) { return state * 1664525u + 1013904223u; }

// Noise-shaped triangular dither of one sample to `bits` bits.
inline int32_t ditherSample(int bits, mad_fixed_t sample, Dither *d) {
  // libmad's fixed point has 28 fraction bits, so for 16-bit output 13 low bits are dropped and
  // the mask is 0x1fff. Full scale then maps to -32768 to 32767.
  const int scalebits = MAD_F_FRACBITS + 1 - bits;
  const mad_fixed_t mask = (1L << scalebits) - 1;
  const mad_fixed_t maxv = MAD_F_ONE - 1;
  const mad_fixed_t minv = -MAD_F_ONE;
  // Adding back the errors of the last three samples moves the rounding noise to frequencies where
  // it is less audible.
  sample += d->error[0] - d->error[1] + d->error[2];
  d->error[2] = d->error[1];
  d->error[1] = d->error[0] / 2;
  // Adds half an output step, 4096 for 16 bits, so that cutting off the low bits rounds to the
  // nearest value.
  mad_fixed_t output = sample + (1L << (MAD_F_FRACBITS + 1 - bits - 1));
  const uint32_t random = prng(static_cast<uint32_t>(d->random));
  // The difference of two successive random numbers has a triangular spread around zero, so the
  // dither adds no constant offset.
  output += static_cast<mad_fixed_t>(random & mask) - static_cast<mad_fixed_t>(static_cast<uint32_t>(d->random) & mask);
  d->random = static_cast<mad_fixed_t>(random);
  if (output > maxv) {
    output = maxv;
    // The sample is clipped along with the output; otherwise the overshoot would enter the error
    // and distort the samples that follow.
    if (sample > maxv) sample = maxv;
  } else if (output < minv) {
    output = minv;
    if (sample < minv) sample = minv;
  }
  output &= ~mask;
  d->error[0] = sample - output;
  return output >> scalebits;
}

// Writes interleaved little-endian PCM and returns the bytes written: 1152 stereo samples at 16
// bits give 4608. A null right means mono. Eight-bit output is shifted to unsigned, where silence
// is 0x80.
template <int Bits>
uint32_t convert(unsigned char *out, unsigned count, const mad_fixed_t *left, const mad_fixed_t *right) {
  const int bytes = Bits / 8;
  unsigned char *p = out;
  for (unsigned i = 0; i < count; ++i) {
    for (int c = 0; c < (right ? 2 : 1); ++c) {
      // Each channel has its own dither state, so one channel's rounding errors do not leak into
      // the other.
      const int32_t v = ditherSample(Bits, c ? right[i] : left[i], &g_audio.dither[c]);
      if (Bits == 8) {
        *p++ = static_cast<unsigned char>((v & 0xff) ^ 0x80);
      } else {
        for (int b = 0; b < bytes; ++b) *p++ = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * b));
      }
    }
  }
  return static_cast<uint32_t>(p - out);
}

// ---- The audio output ------------------------------------------------------------------

void releaseSound() {
  // Closes the sound and clears its counters, but the tap, the staging buffer, the staged byte
  // count and the converter come through unchanged. The paused flag goes with the sound.
  if (g_audio.s.wave_handle) McWaveSound_close(static_cast<McWaveSound>(g_audio.s.wave_handle));
  const Mp3RingTap tap = g_audio.tap;
  void *tapUser = g_audio.tapUser;
  unsigned char *staging = g_audio.staging;
  const uint32_t waiting = g_audio.m_sampleLen;
  const Converter conv = g_audio.converter;
  std::memset(&g_audio.s, 0, sizeof g_audio.s);
  g_audio.endMarkSet = 0;
  g_audio.paused = 0;
  g_audio.tap = tap;
  g_audio.tapUser = tapUser;
  g_audio.staging = staging;
  g_audio.m_sampleLen = waiting;
  g_audio.converter = conv;
}

// Each opened sound's handler carries its own generation, so notifications still queued
// from a sound closed before are not counted for the next.
uintptr_t g_generation;
McEventHandler g_waveHandler{0, mp3_audio_onWaveEvent};

// Opens a 16-bit sound and divides its ring into four segments with a notification at each end.
// Returns 0, or -1 with nothing left open.
int mp3_audio_open(int channels, uint32_t rate, int bits) {
  MP3_LOG("[MP3] call mp3_audio_open\n");
  McWaveFormat format{};
  format.samplesPerSec = rate;
  format.channelSize = static_cast<uint8_t>(channels);
  format.bitsPerSample = 16;
  format.bigEndian = 0;
  format.signedNumber = 1;
  // A new number for every sound opened; mp3_audio_onWaveEvent drops messages that carry an older
  // one.
  g_waveHandler.user = ++g_generation;
  McWaveSound sound = McWaveSound_open(&format, kWaveRingValue, &g_waveHandler);
  if (!sound) return -1;
  McWaveSoundInfo info{};
  if (McWaveSound_getInfo(sound, &info) != 0 || !info.track) {
    McWaveSound_close(sound);
    return -1;
  }
  Mp3AudioState &s = g_audio.s;
  s.track = info.track;
  s.rate = rate;
  s.channels = channels;
  s.bits = bits;
  s.bytesPerFrame = static_cast<uint32_t>(16 * channels / 8);
  s.segmentCount = kSegments;
  // Dividing by the frame size first keeps segments to whole frames. For 16-bit stereo, a ring of
  // 524288 bytes gives four segments of 131072.
  s.segmentSize = static_cast<uint32_t>(info.ringSize) / s.bytesPerFrame / kSegments * s.bytesPerFrame;
  for (uint32_t k = 1; k <= kSegments; ++k) McWaveSound_addTrigger(sound, MC_WAVE_TRIGGER_DATA, k * s.segmentSize, k);
  s.ringSize = kSegments * s.segmentSize;
  // The wrap: refused by the service when the last data trigger already holds that position.
  McWaveSound_addTrigger(sound, MC_WAVE_TRIGGER_WRAP, s.ringSize, 0);
  s.played_sec = 0;
  s.pushed_size = 0;
  s.endMark = 0;
  s.stop_flag = 0;
  s.started = 0;
  g_audio.endMarkSet = 0;
  // Set last, since the other functions take a non-null handle to mean that the fields above are
  // filled in.
  s.wave_handle = sound;
  return 0;
}

int mad_audio_open(int channels, int rate, int bits) {
  // Rounds down to whole bytes, so 20 becomes 16. Anything below 8 ends as 0 and takes the default
  // of 16.
  bits &= ~7;
  if (bits == 0) bits = 16;
  if (bits > 32) bits = 32;
  if (g_audio.s.wave_handle) {
    MP3_LOG("[MP3]mp3_audio_open, wave_handle is not equal to 0 call mp3_audio_close first, time=%d\n", nowSeconds());
    releaseSound();
  }
  MP3_LOG("[MP3]mp3_audio_open speed=%d,bitdepth=%d,channel=%d,time=%d\n", rate, bits, channels, nowSeconds());
  if (rate <= 0 || mp3_audio_open(channels, static_cast<uint32_t>(rate), 16) != 0) return -1;
  // Allocated on demand, because opening or closing a player frees the buffer.
  if (!g_audio.staging) {
    g_audio.staging = static_cast<unsigned char *>(MC_MALLOC(kStagingSize));
    if (!g_audio.staging) {
      MP3_LOG("[MP3]mp3 audio open failed(memory alloc failed!!)\n");
      releaseSound();
      return -1;
    }
  }
  switch (bits) {
    case 8: g_audio.converter = convert<8>; break;
    case 24: g_audio.converter = convert<24>; break;
    case 32: g_audio.converter = convert<32>; break;
    default: g_audio.converter = convert<16>; break;
  }
  std::memset(g_audio.dither, 0, sizeof g_audio.dither);
  // Staged PCM belongs to the former format, so it is not carried over into the new sound.
  g_audio.m_sampleLen = 0;
  return 0;
}

// Keeps one stop trigger at the end of the written data. If decoding falls behind, the track halts
// there instead of playing what an earlier round left in the ring.
void moveStopTrigger(McWaveSound sound, uint32_t position) {
  if (g_audio.endMarkSet) {
    McWaveSound_removeTrigger(sound, g_audio.s.endMark);
    MP3_LOG("[MP3] McWaveSound_removeTrigger = %d\n", static_cast<int>(g_audio.s.endMark));
  }
  g_audio.endMarkSet = McWaveSound_addTrigger(sound, MC_WAVE_TRIGGER_STOP, position, 0) != 0;
  g_audio.s.endMark = position;
  MP3_LOG("[MP3] McWaveSound_addTrigger = %d\n", static_cast<int>(position));
}

// Moves the remaining bytes to the front, since the converter appends at m_sampleLen and
// copyToRing reads from the start. n must not exceed the staged count, which is unsigned.
void consumeStaged(uint32_t n) {
  g_audio.m_sampleLen -= n;
  std::memmove(g_audio.staging, g_audio.staging + n, g_audio.m_sampleLen);
}

// The tap is given pushed_size as the data's position in the whole output, so callers must copy
// before they advance that counter.
void copyToRing(void *at, uint32_t n) {
  std::memcpy(at, g_audio.staging, n);
  if (g_audio.tap) g_audio.tap(g_audio.s.pushed_size, g_audio.staging, n, g_audio.tapUser);
}

// Pushes staged PCM into the ring as far as the played segments leave room.
void pushStaged() {
  Mp3AudioState &s = g_audio.s;
  McWaveSound sound = static_cast<McWaveSound>(s.wave_handle);
  McWaveTrack track = static_cast<McWaveTrack>(s.track);
  if (!sound || !s.ringSize || g_audio.m_sampleLen < s.bytesPerFrame) return;
  const uint64_t half = static_cast<uint64_t>(s.segmentSize) * kSegments / 2;
  // Taken before the write, so that the push which crosses the half can be recognised below.
  const bool wasOverHalf = s.pushed_size > half;
  // Written data may lead the played segments by one ring, less one frame. With segments of
  // 131072, one played and 524288 bytes pushed, the room is 655360 - 524288 - 4 = 131068. The
  // spare frame keeps the write end from meeting the play position.
  const int64_t room = static_cast<int64_t>(s.played_sec + kSegments) * s.segmentSize -
                       static_cast<int64_t>(s.pushed_size) - s.bytesPerFrame;
  if (room <= 0) return;
  uint32_t push = static_cast<uint32_t>(room < g_audio.m_sampleLen ? room : g_audio.m_sampleLen);
  uint32_t offset = static_cast<uint32_t>(s.pushed_size % s.ringSize);
  bool wroteEnd = false;
  unsigned char lastFrame[8];
  // A push across the ring's end takes two writes. At offset 524000 in a ring of 524288, 1000
  // bytes split into 288 at the end and 712 at the start.
  if (offset + push > s.ringSize) {
    const uint32_t first = s.ringSize - offset;
    void *at = McWaveTrack_tryLock(track, offset, first);
    // Nothing was consumed yet, so the staged bytes are simply offered again at the next push.
    if (!at) return;
    copyToRing(at, first);
    McWaveTrack_unlock(track);
    // Kept for the case where the second write cannot get its lock and this frame has to go back
    // into staging.
    std::memcpy(lastFrame, g_audio.staging + first - s.bytesPerFrame, s.bytesPerFrame);
    consumeStaged(first);
    s.pushed_size += first;
    push -= first;
    offset = 0;
    wroteEnd = true;
    MP3_LOG("[MP3] rewind hModule->mem_Mp3.pushed_size = %d, m_sampleLen = %d, buf = 0x%x\n",
               static_cast<int>(s.pushed_size), static_cast<int>(g_audio.m_sampleLen),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(at)));
  }
  if (push == 0) return;
  void *at = McWaveTrack_tryLock(track, offset, push);
  if (at) {
    copyToRing(at, push);
    McWaveTrack_unlock(track);
    consumeStaged(push);
    s.pushed_size += push;
    MP3_LOG("[MP3] hModule->mem_Mp3.pushed_size = %d, m_sampleLen = %d, buf = 0x%x\n",
               static_cast<int>(s.pushed_size), static_cast<int>(g_audio.m_sampleLen),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(at)));
    const uint32_t end = static_cast<uint32_t>(s.pushed_size % s.ringSize);
    if (!g_audio.endMarkSet || end != s.endMark) moveStopTrigger(sound, end);
    // The track starts once more than half a ring is written, which gives the output a reserve.
    // started is set even while paused, so that mp3player_resume knows it has a track to start.
    if (!wasOverHalf && s.pushed_size > half && !s.started) {
      s.started = 1;
      if (!g_audio.paused) McWaveTrack_start(track);
      MP3_LOG("[MP3] McWaveTrack_start\n");
    }
  } else if (wroteEnd) {
    // The end of the ring was written but not the rest: stop one frame before the ring's
    // end and write that frame again with the rest.
    moveStopTrigger(sound, s.ringSize - s.bytesPerFrame);
    // Takes the frame back out of the count and puts it in front of the staged bytes. With a ring
    // of 524288, pushed_size returns to 524284 and the next push starts there.
    s.pushed_size -= s.bytesPerFrame;
    std::memmove(g_audio.staging + s.bytesPerFrame, g_audio.staging, g_audio.m_sampleLen);
    std::memcpy(g_audio.staging, lastFrame, s.bytesPerFrame);
    g_audio.m_sampleLen += s.bytesPerFrame;
    MP3_LOG("[MP3] McWaveTrack_tryLock error, hModule->mem_Mp3.pushed_size = %d, buf = 0x%x\n",
               static_cast<int>(s.pushed_size), 0u);
  }
}

// Starts a track that ran into the stop trigger, now that more data is written. While paused the
// flag is left set, and mp3player_resume clears it.
void restartAfterStop() {
  Mp3AudioState &s = g_audio.s;
  if (s.stop_flag && s.wave_handle && !g_audio.paused) {
    McWaveTrack_start(static_cast<McWaveTrack>(s.track));
    s.stop_flag = 0;
    MP3_LOG("[MP3] McWaveTrack_start, hModule->mem_Mp3.stop_flag = 0\n");
  }
}

void mad_audio_write(PcmTotals *pcm, unsigned count, const mad_fixed_t *left, const mad_fixed_t *right) {
  if (!g_audio.staging || !g_audio.converter) return;
  // Sized for four bytes a sample whatever the converter, so the bound holds for every width. A
  // frame that would not fit is left out and not counted in totalBytes.
  const uint32_t need = count * (right ? 2u : 1u) * 4u;
  if (g_audio.m_sampleLen + need <= kStagingSize) {
    const uint32_t produced = g_audio.converter(g_audio.staging + g_audio.m_sampleLen, count, left, right);
    g_audio.m_sampleLen += produced;
    if (pcm) pcm->totalBytes += produced;
  }
  pushStaged();
  restartAfterStop();
}

// At the end of the input: push what is staged and start a track that never reached half a
// ring, so a short sound is heard too. A track that stopped at the written end stays stopped
// unless this pushed more: restarting it would play the ring's old contents round again
// (the end of input is seen at every step of an ended play).
void mad_audio_flushEnd() {
  Mp3AudioState &s = g_audio.s;
  const uint64_t before = s.pushed_size;
  pushStaged();
  if (s.wave_handle && !s.started && s.pushed_size > 0) {
    s.started = 1;
    if (!g_audio.paused) McWaveTrack_start(static_cast<McWaveTrack>(s.track));
    MP3_LOG("[MP3] McWaveTrack_start\n");
  }
  if (s.pushed_size != before) restartAfterStop();
}

// ---- The decoder -----------------------------------------------------------------------

void resetSync(TEmbMp3Player *p) {
  // Finishing before initialising releases what libmad allocated during the previous play. With
  // headerCount back at 0, the next play works out the duration and posts its first-frame event
  // again.
  SyncBlock *b = p->sync;
  mad_synth_finish(&b->synth);
  mad_frame_finish(&b->frame);
  mad_stream_finish(&b->stream);
  mad_stream_init(&b->stream);
  mad_frame_init(&b->frame);
  mad_synth_init(&b->synth);
  b->headerCount = 0;
  b->durationSecond = 0;
  b->pcm = PcmTotals{0, 0, 0};
}

// Refills libmad's buffer. kContinue means there is data to decode, kStop that a growing source
// must be waited for, kEndOfInput that the play is over, and kBreak that reading failed.
int decode_input_read(TEmbMp3Player *p) {
  // Asked again at each refill, because the stream can grow while it plays.
  p->total = DataStream_getTotalSize(p->source);
  if (p->eof) return kEndOfInput;
  if (p->skip > 0) {
    // A leading ID3v2 tag is passed over before frame sync is sought.
    if (p->total < p->skip) return p->complete ? kEndOfInput : kStop;
    DataStream_seek(p->source, p->skip, DATASTREAM_SEEK_SET);
    p->bytesRead = p->skip;
    p->skip = 0;
  }
  struct mad_stream *stream = &p->sync->stream;
  int keep = 0;
  // libmad leaves an incomplete frame at the end of its buffer. Those bytes move to the front so
  // that the new data completes them; next_frame is null before the first refill.
  if (stream->next_frame && stream->buffer) {
    keep = static_cast<int>(stream->bufend - stream->next_frame);
    if (keep > 0) std::memmove(p->input, stream->next_frame, static_cast<size_t>(keep));
    else keep = 0;
  }
  p->inLen = keep;
  if (p->bytesRead >= p->total) {
    // The end of the bytes received so far: a growing source waits for more; a complete one
    // gets libmad's guard bytes so its last frame decodes, and ends at the next read.
    if (!p->complete) {
      // The kept bytes have moved, so libmad must be given the buffer again or its pointers would
      // refer to their old place.
      if (keep > 0) mad_stream_buffer(stream, p->input, static_cast<unsigned long>(p->inLen));
      return kStop;
    }
    p->eof = 1;
    // libmad needs MAD_BUFFER_GUARD bytes after a frame before it decodes it. The smaller value
    // wins when the buffer is nearly full.
    const int guard = MAD_BUFFER_GUARD < kInputSize - p->inLen ? MAD_BUFFER_GUARD : kInputSize - p->inLen;
    std::memset(p->input + p->inLen, 0, static_cast<size_t>(guard));
    p->inLen += guard;
    mad_stream_buffer(stream, p->input, static_cast<unsigned long>(p->inLen));
    return kContinue;
  }
  // With 300 bytes kept, up to 39700 are read, but no more than the source holds at the moment.
  long want = kInputSize - p->inLen;
  if (want > p->total - p->bytesRead) want = p->total - p->bytesRead;
  const long got = DataStream_read(p->source, p->input + p->inLen, want);
  if (got < 0) {
    MP3_LOG("[MP3]decode_input_read failed!\n");
    return kBreak;
  }
  p->bytesRead += got;
  p->inLen += static_cast<int>(got);
  mad_stream_buffer(stream, p->input, static_cast<unsigned long>(p->inLen));
  return kContinue;
}

// Neither result stops the decoder: decodeFailed fails only on kStop or kBreak, so every
// recoverable error goes on to the next frame.
int mp3player_onError(TEmbMp3Player *, struct mad_stream *stream) {
  return stream->error == MAD_ERROR_LOSTSYNC ? kIgnore : kContinue;
}

// Works out the play time from the first header. A Xing or Info header with a frame count is
// preferred, since a size divided by one frame's bitrate is wrong for variable bitrate files.
void firstHeader(TEmbMp3Player *p) {
  SyncBlock *b = p->sync;
  struct mad_header *h = &b->frame.header;
  const bool mono = h->mode == MAD_MODE_SINGLE_CHANNEL;
  const bool lsf = (h->flags & MAD_FLAG_LSF_EXT) != 0;
  // That header follows the 4-byte frame header and the side information, whose size depends on
  // version and channels. It is found at offset 36 for MPEG-1 stereo, 21 for MPEG-1 mono or LSF
  // stereo, and 13 for LSF mono.
  const long side = mono ? (lsf ? 9 : 17) : (lsf ? 17 : 32);
  const unsigned char *word = b->stream.this_frame + 4 + side;
  int seconds = -1;
  if (word + 8 <= b->stream.bufend && (std::memcmp(word, "Xing", 4) == 0 || std::memcmp(word, "Info", 4) == 0)) {
    int hasFrames = 0;
    const unsigned t = ModuleMP3_xingTime(word + 4, static_cast<long>(b->stream.bufend - word - 4), h, &hasFrames);
    if (hasFrames) seconds = static_cast<int>(t);
  }
  if (seconds < 0) {
    // The audio's size: a leading ID3v2 tag holds no play time.
    const long audio = p->total - p->tagLength;
    const uint64_t size = static_cast<uint64_t>(audio > 0 ? audio : 0);
    // 3200000 bytes at 128000 bits a second give 200 seconds. A bitrate of 0 gives 0 instead of a
    // division by zero.
    const uint64_t t = h->bitrate ? size * 8u / h->bitrate : 0;
    seconds = t > INT_MAX ? 0 : static_cast<int>(t);
  }
  b->durationSecond = seconds;
  MP3_LOG("[MP3] decode first frame\n");
  MP3_LOG("[MP3]header->durationSecond = %d\n", seconds);
  if (g_poster) g_poster(MP3_EVENT_FIRST_FRAME, seconds, 0);
}

int mp3player_onOutput(TEmbMp3Player *p, struct mad_header *header, struct mad_pcm *pcm) {
  // Dual channel carries two separate programmes, so only the first is played, as mono.
  const int channels = header->mode == MAD_MODE_SINGLE_CHANNEL || header->mode == MAD_MODE_DUAL_CHANNEL ? 1 : 2;
  const int rate = static_cast<int>(header->samplerate);
  // The output is also opened anew when its handle is gone, since closing any player closes the
  // shared sound.
  if (channels != p->currentChannels || rate != p->currentRate || !g_audio.s.wave_handle) {
    if (mad_audio_open(channels, rate, p->bitsOption) != 0) {
      MP3_LOG("[MP3] audio open failed\n");
      return kBreak;
    }
    p->currentChannels = p->outputChannels = channels;
    p->currentRate = p->outputRate = rate;
    p->currentBits = 16;
    p->sync->pcm.outputBits = 16;
    p->sync->pcm.bytesPerSecond = channels * rate * 16 / 8;
  }
  mad_audio_write(&p->sync->pcm, pcm->length, pcm->samples[0], channels == 2 ? pcm->samples[1] : nullptr);
  return kContinue;
}

// A failed header or frame decode: 0 or -1 for the step.
int decodeFailed(TEmbMp3Player *p) {
  // A non-recoverable error is chiefly libmad running out of buffered data, so the next step
  // refills the input instead of failing.
  if (!MAD_RECOVERABLE(p->sync->stream.error)) {
    p->decoderState = kNeedInput;
    return 0;
  }
  const int flow = mp3player_onError(p, &p->sync->stream);
  if (flow == kStop || flow == kBreak) {
    p->decoderState = kDecoderError;
    return -1;
  }
  p->decoderState = kRunning;
  return 0;
}

}  // namespace

extern "C" {

void mp3player_setEventPoster(Mp3EventPoster poster) { g_poster = poster; }

const Mp3AudioState *mad_audio_state(void) { return &g_audio.s; }

void mad_audio_setRingTap(Mp3RingTap tap, void *user) {
  g_audio.tap = tap;
  g_audio.tapUser = user;
}

// Returns early for messages from a sound closed before, which would otherwise advance the new
// sound's counters.
int mp3_audio_onWaveEvent(uintptr_t user, int code, uintptr_t, uintptr_t) {
  if (user != g_generation || !g_audio.s.wave_handle) return 0;
  if (code == MC_WAVE_MSG_STOP) {
    g_audio.s.stop_flag = 1;
    MP3_LOG("[MP3] hModule->mem_Mp3.stop_flag = %d\n", g_audio.s.stop_flag);
  } else if (code == MC_WAVE_MSG_DATA) {
    // Counts segments played, not seconds. A segment of 131072 bytes lasts about 0.74 s in 16-bit
    // stereo at 44100 Hz.
    g_audio.s.played_sec++;
    MP3_LOG("[MP3] hModule->mem_Mp3.played_sec = %d\n", static_cast<int>(g_audio.s.played_sec));
  }
  return 0;
}

// Nonzero when a step should not decode. Before a sound is open segmentCount is 0 and the ring is
// not considered, so the first frame can be decoded and open the output.
int mad_audio_isBusy(void) {
  const Mp3AudioState &s = g_audio.s;
  if (s.segmentCount != 0 &&
      s.pushed_size + s.bytesPerFrame >= static_cast<uint64_t>(s.played_sec + kSegments) * s.segmentSize)
    return -1;
  // Staged bytes that cannot take another frame wait for the ring as well.
  if (g_audio.staging && g_audio.m_sampleLen + kMaxFrameBytes > kStagingSize) return -1;
  const int64_t room = static_cast<int64_t>(s.played_sec + kSegments) * s.segmentSize - static_cast<int64_t>(s.pushed_size);
  MP3_LOG("[MP3], mad_audio_isBusy:size = %d\n", static_cast<int>(room));
  return 0;
}

void mad_audio_close(void) {
  MP3_LOG("[MP3]mad_audio_close time=%d\n", nowSeconds());
  if (g_audio.s.wave_handle) {
    releaseSound();
    MP3_LOG("[MP3]mad_audio_close ,set wave_handle =0, time=%d\n", nowSeconds());
  }
  if (g_audio.staging) {
    MC_FREE(g_audio.staging);
    g_audio.staging = nullptr;
  }
}

// Drops the handle without closing the sound, so it belongs after mad_audio_close, as in
// mp3player_close. It also clears the staged count, which mad_audio_close leaves.
void mad_audio_destroy(void) {
  g_audio.s.wave_handle = nullptr;
  g_audio.converter = nullptr;
  g_audio.m_sampleLen = 0;
  MP3_LOG("[MP3] mad_audio_destroy  set wave_handle :0,time=%d\n", nowSeconds());
}

// Returns null for a missing or still empty source, or when memory runs out. The new player does
// nothing until mp3player_play, and it counts its source as complete until told otherwise.
TEmbMp3Player *mp3player_open(DataStream *source) {
  if (!source || DataStream_getTotalSize(source) <= 0) return nullptr;
  auto *p = static_cast<TEmbMp3Player *>(MC_CALLOC(1, sizeof(TEmbMp3Player)));
  if (!p) return nullptr;
  p->source = source;
  p->complete = 1;
  // The staging buffer is shared, so PCM another player left waiting is dropped here together with
  // its count.
  if (g_audio.staging) {
    MC_FREE(g_audio.staging);
    g_audio.staging = nullptr;
    g_audio.m_sampleLen = 0;
  }
  p->input = static_cast<unsigned char *>(MC_MALLOC(kInputSize));
  if (!p->input) {
    MP3_LOG("[MP3] decode: not enough memory to allocate input buffer \n");
    MC_FREE(p);
    return nullptr;
  }
  p->sync = static_cast<SyncBlock *>(MC_CALLOC(1, sizeof(SyncBlock)));
  if (!p->sync) {
    MP3_LOG("[MP3]mp3 decode: not enough memory to allocate input buffer \n");
    MC_FREE(p->input);
    MC_FREE(p);
    return nullptr;
  }
  mad_stream_init(&p->sync->stream);
  mad_frame_init(&p->sync->frame);
  mad_synth_init(&p->sync->synth);
  p->decoderState = kNeedInput;
  p->state = kOpened;
  MP3_LOG("[MP3] mp3player_open success\n");
  return p;
}

// Tells the player whether more bytes may come. While it is 0, running out of input makes a step
// wait instead of ending the play.
int mp3player_setSourceComplete(TEmbMp3Player *player, int complete) {
  if (!player) return -1;
  player->complete = complete ? 1 : 0;
  return 0;
}

// Restarts from the first byte, also for replays. PCM already in the ring is left to play out, so
// a repeat follows on from the sound before it.
int mp3player_play(TEmbMp3Player *p) {
  if (!p || !p->source) return -1;
  MP3_LOG("[MP3]mp3player_play time=%d\n", nowSeconds());
  DataStream_seek(p->source, 0, DATASTREAM_SEEK_SET);
  p->bytesRead = 0;
  p->inLen = 0;
  p->eof = 0;
  resetSync(p);
  // PCM staged by an earlier play is not heard after the restart.
  g_audio.m_sampleLen = 0;
  std::memset(g_audio.dither, 0, sizeof g_audio.dither);
  unsigned char head[10];
  const long got = DataStream_read(p->source, head, 10);
  // Ten bytes are an ID3v2 header's size. A source that has fewer is treated as having no tag.
  p->skip = got == 10 ? ModuleMP3_id3v2Length(head, 10) : 0;
  p->tagLength = p->skip;
  DataStream_seek(p->source, 0, DATASTREAM_SEEK_SET);
  p->decoderState = kNeedInput;
  p->state = kPlaying;
  return 0;
}

// Decodes at most one frame. Returns 0 to go on or wait, 1 at the end of the input and -1 on
// failure.
int mp3player_step(TEmbMp3Player *p) {
  if (!p) {
    MP3_LOG("[MP3] TEmbMp3Player is null.\n");
    return 0;
  }
  if (p->state == kNone) {
    MP3_LOG("[MP3] state is zero.\n");
    return 0;
  }
  if (p->state != kPlaying) return 0;
  // Tested before any input is used, so a full ring delays a frame rather than losing it.
  if (mad_audio_isBusy()) return 0;
  if (p->decoderState == kDecoderError) {
    MP3_LOG("[MP3] decoder->state=MADDECODER_ERROR.\n");
    return -1;
  }
  if (p->decoderState == kStopped) return 0;
  SyncBlock *b = p->sync;
  if (p->decoderState == kNeedInput) {
    const int flow = decode_input_read(p);
    if (flow == kStop) return 0;
    if (flow == kBreak) return -1;
    if (flow == kEndOfInput) {
      // The state stays at kNeedInput, so each later step comes here again and also pushes staged
      // PCM that did not fit before.
      mad_audio_flushEnd();
      return 1;
    }
    p->decoderState = kRunning;
  }
  // The header is decoded on its own first, so that firstHeader can examine the raw frame before
  // its samples are decoded.
  if (mad_header_decode(&b->frame.header, &b->stream) == -1) return decodeFailed(p);
  if (++b->headerCount == 1) firstHeader(p);
  if (mad_frame_decode(&b->frame, &b->stream) == -1) return decodeFailed(p);
  mad_synth_frame(&b->synth, &b->frame);
  const int flow = mp3player_onOutput(p, &b->frame.header, &b->synth.pcm);
  if (flow == kStop || flow == kBreak) {
    p->decoderState = kStopped;
    return -1;
  }
  p->decoderState = kRunning;
  return 0;
}

// Halts the shared track, not the decoder, and the argument is not used. Steps go on until the
// ring is full, because step does not test the paused flag.
int mp3player_pause(TEmbMp3Player *) {
  McWaveTrack track = static_cast<McWaveTrack>(g_audio.s.track);
  MP3_LOG("[MP3]mp3player_pause calling McWaveTrack_stop 1(%d)\n", nowSeconds());
  g_audio.paused = 1;
  if (track) McWaveTrack_stop(track);
  MP3_LOG("[MP3]mp3player_pause calling McWaveTrack_stop 2(%d)\n", nowSeconds());
  return 0;
}

int mp3player_resume(TEmbMp3Player *) {
  McWaveTrack track = static_cast<McWaveTrack>(g_audio.s.track);
  MP3_LOG("[MP3]mp3player_resume calling McWaveTrack_start 1(%d)\n", nowSeconds());
  g_audio.paused = 0;
  g_audio.s.stop_flag = 0;
  // A track that never started is left alone; pushStaged or mad_audio_flushEnd starts it when
  // enough is written.
  if (track && g_audio.s.started) McWaveTrack_start(track);
  MP3_LOG("[MP3]mp3player_resume calling McWaveTrack_start 2(%d)\n", nowSeconds());
  return 0;
}

// Halts output and decoding; only mp3player_play gets the player going again, from the beginning.
int mp3player_stop(TEmbMp3Player *p) {
  if (!p) return -1;
  if (g_audio.s.track) McWaveTrack_stop(static_cast<McWaveTrack>(g_audio.s.track));
  p->state = kHalted;
  // libmad's frame overlap buffer and the stream's main-data buffer.
  mad_frame_finish(&p->sync->frame);
  // Initialised again straight away, so that a later resetSync or mp3player_close can finish these
  // records once more.
  mad_frame_init(&p->sync->frame);
  mad_stream_finish(&p->sync->stream);
  mad_stream_init(&p->sync->stream);
  MP3_LOG("[MP3]mp3player_stop time=%d\n", nowSeconds());
  return 0;
}

// Stops the track before its sound is closed and finishes libmad's records before the block
// holding them is freed. The shared output closes too, whichever player opened it.
int mp3player_close(TEmbMp3Player *p) {
  if (!p) return -1;
  mp3player_stop(p);
  mad_synth_finish(&p->sync->synth);
  mad_frame_finish(&p->sync->frame);
  mad_stream_finish(&p->sync->stream);
  MC_FREE(p->sync);
  MC_FREE(p->input);
  MC_FREE(p);
  mad_audio_close();
  mad_audio_destroy();
  return 0;
}

int mp3player_getProperty(TEmbMp3Player *p, int code, int *out) {
  if (!p || !out) return -1;
  if (code == 1) {
    const PcmTotals &pcm = p->sync->pcm;
    if (pcm.bytesPerSecond <= 0) {
      *out = 0;
    } else {
      const uint64_t bps = static_cast<uint64_t>(pcm.bytesPerSecond);
      // Whole seconds and the remainder are scaled apart, so the total is never multiplied by 1000
      // and cannot overflow. For 441000 bytes at 176400 a second this gives 2000 + 500 = 2500 ms.
      const uint64_t ms = pcm.totalBytes / bps * 1000 + (pcm.totalBytes % bps) * 1000 / bps;
      *out = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
  } else if (code == 4) {
    *out = p->sync->durationSecond;
  }
  return 0;
}

}  // extern "C"
