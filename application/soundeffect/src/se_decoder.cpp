// The decoders of wave sounds. The PCM decoder copies the source's PCM through: it reads what
// the owner's ring has room for, across the ends of passes, and writes it to the owner. The MP3
// decoder hands the source's bytes to the player front end's "soundeffect://" audio decoder,
// which pulls them through the owner's read procedure and pushes the PCM through its write
// procedure, both on the player's threads; its events are handled on the owner's thread.
#include "se_log.h"
#include "soundeffect_internal.h"

#include "local_avplayer.h"
#include "local_player_accesses.h"
#include "m_player_entries.h"

#include <mutex>
#include <new>

struct SeDecoder {
  int fileType = 0;
  void *owner = nullptr;
  SeDecoderWrite write = nullptr;
  SeDecoderRead read = nullptr;
  SeDecoderEnd end = nullptr;
  bool open = false;
  // MP3
  void *audio = nullptr;  // the audio decoder
  SoundEffectSource source{};
  SeDecoderEventSink sink = nullptr;
  std::mutex formatLock;
  McWaveFormat format{};
};

namespace {

constexpr int kMp3 = 4;
constexpr int kAudioFormatMp3 = 1;
// The audio decoder's events.
constexpr int kPrepared = 1;
constexpr int kConnectFailed = 2;
constexpr int kPlayFailed = 4;
constexpr int kEnded = 5;

int pull(void *user, void *buffer, int room) {
  auto *d = static_cast<SeDecoder *>(user);
  return d->read(d->owner, buffer, room);
}

int push(void *user, const void *data, int length) {
  auto *d = static_cast<SeDecoder *>(user);
  return d->write(d->owner, data, length);
}

void closeAudio(SeDecoder *d) {
  if (!d->audio) return;
  if (d->open) audio_decoder_stop(d->audio);
  d->open = false;
  audio_decoder_close(d->audio);
  d->audio = nullptr;
}

}  // namespace

extern "C" {

SeDecoder *seDecoder_create(void *owner, SeDecoderWrite write, SeDecoderRead read, SeDecoderEnd end, int fileType) {
  if (fileType != 1 && fileType != 2 && fileType != kMp3) {
    SE_LOG(3, "[APP][SOUND_EFFECT] seDecoder_create: no decoder for file type %d\n", fileType);
    return nullptr;
  }
  if (!write || !read || !end) return nullptr;
  auto *d = new (std::nothrow) SeDecoder();
  if (!d) return nullptr;
  d->fileType = fileType;
  d->owner = owner;
  d->write = write;
  d->read = read;
  d->end = end;
  return d;
}

void seDecoder_free(SeDecoder *decoder) {
  if (!decoder) return;
  seDecoder_close(decoder);
  closeAudio(decoder);
  delete decoder;
}

void seDecoder_setEventSink(SeDecoder *decoder, SeDecoderEventSink sink) {
  if (decoder) decoder->sink = sink;
}

int seDecoder_open(SeDecoder *decoder) {
  if (!decoder) return 0;
  if (decoder->fileType == kMp3 && !decoder->audio) {
    // One entry takes the events (an int argument) and the format control (a pointer).
    decoder->source.event_cb =
        reinterpret_cast<void (*)(void *, int, int)>(reinterpret_cast<void (*)(void)>(&seDecoder_onAudioEvent));
    decoder->source.pullfun = reinterpret_cast<void *>(static_cast<LocalSoundEffectPull>(&pull));
    decoder->source.pcm_sink = reinterpret_cast<void *>(static_cast<AdDecoderPush>(&push));
    decoder->source.ad_handle = decoder;
    decoder->source.format = kAudioFormatMp3;
    decoder->audio = audio_decoder_open(&decoder->source);
  }
  decoder->open = true;
  return decoder->fileType != kMp3 || decoder->audio ? 1 : 0;
}

int seDecoder_close(SeDecoder *decoder) {
  if (!decoder) return 0;
  if (decoder->fileType == kMp3 && decoder->open && decoder->audio) audio_decoder_stop(decoder->audio);
  decoder->open = false;
  return 1;
}

int seDecoder_isOpen(const SeDecoder *decoder) { return decoder && decoder->open ? 1 : 0; }

int seDecoder_getFormat(SeDecoder *decoder, McWaveFormat *format) {
  if (!decoder || decoder->fileType != kMp3 || !format) return 0;
  std::lock_guard hold(decoder->formatLock);
  if (!decoder->format.samplesPerSec) return 0;
  *format = decoder->format;
  return 1;
}

// On the player's threads: the format is kept, every other event goes to the owner's thread
// through the sink (or is handled here without one).
int seDecoder_onAudioEvent(void *decoder, int code, void *data) {
  auto *d = static_cast<SeDecoder *>(decoder);
  if (!d) return -1;
  if (code == AD_DEC_FORMAT_CONTROL) {
    const auto *f = static_cast<const AdPcmFormat *>(data);
    if (!f) return -1;
    std::lock_guard hold(d->formatLock);
    d->format = McWaveFormat{};
    d->format.samplesPerSec = f->sample_rate;
    d->format.channelSize = f->channels;
    d->format.bitsPerSample = f->bits_per_sample;
    d->format.signedNumber = f->bits_per_sample == 16;
    return 0;
  }
  SE_LOG(7, "[APP][SOUND_EFFECT] seDecoder_onAudioEvent: %d\n", code);
  if (d->sink) d->sink(d->owner, code);
  else seDecoder_handleEvent(d, code);
  return 0;
}

// On the owner's thread. A decoder that failed ends its sound like one that reached its end.
int seDecoder_handleEvent(SeDecoder *decoder, int code) {
  if (!decoder) return -1;
  switch (code) {
    case kPrepared:
      return decoder->audio ? audio_decoder_play(decoder->audio) : -1;
    case kEnded:
    case kConnectFailed:
    case kPlayFailed:
      if (code != kEnded) SE_LOG(3, "[APP][SOUND_EFFECT] seDecoder: the audio decoder failed (%d)\n", code);
      decoder->end(decoder->owner);
      closeAudio(decoder);
      return 0;
    default:
      return 0;
  }
}

// Fills up to `length` bytes, reading on over the end of a pass, writes them and tells the
// owner when the data ran out. Two empty reads in a row mean a data region without bytes.
int seDecoder_decode(SeDecoder *decoder, void *buffer, int length) {
  if (!decoder) return 0;
  if (decoder->fileType == kMp3) {  // the audio decoder pulls on its own
    if (!decoder->open) seDecoder_open(decoder);
    return 0;
  }
  if (!buffer || length <= 0) return 0;
  if (!decoder->open) seDecoder_open(decoder);
  auto *bytes = static_cast<char *>(buffer);
  int got = 0, empty = 0;
  bool ended = false;
  while (got < length) {
    const int n = decoder->read(decoder->owner, bytes + got, length - got);
    if (n < 0 || (n == 0 && ++empty >= 2)) {
      ended = true;
      break;
    }
    if (n > 0) empty = 0;
    got += n;
  }
  int written = got;
  if (got > 0) written = decoder->write(decoder->owner, bytes, got);
  if (ended) decoder->end(decoder->owner);
  return written;
}

}  // extern "C"
