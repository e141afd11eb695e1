// The decoders of wave sounds. The PCM decoder copies the source's PCM through: it reads what
// the owner's ring has room for, across the ends of passes, and writes it to the owner.
#include "se_log.h"
#include "soundeffect_internal.h"

#include <new>

struct SeDecoder {
  int fileType = 0;
  void *owner = nullptr;
  SeDecoderWrite write = nullptr;
  SeDecoderRead read = nullptr;
  SeDecoderEnd end = nullptr;
  bool open = false;
};

extern "C" {

SeDecoder *seDecoder_create(void *owner, SeDecoderWrite write, SeDecoderRead read, SeDecoderEnd end, int fileType) {
  if (fileType != 1 && fileType != 2) {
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

void seDecoder_free(SeDecoder *decoder) { delete decoder; }

int seDecoder_open(SeDecoder *decoder) {
  if (!decoder) return 0;
  decoder->open = true;
  return 1;
}

int seDecoder_close(SeDecoder *decoder) {
  if (!decoder) return 0;
  decoder->open = false;
  return 1;
}

int seDecoder_isOpen(const SeDecoder *decoder) { return decoder && decoder->open ? 1 : 0; }

int seDecoder_getFormat(SeDecoder *, McWaveFormat *) { return 0; }

// Fills up to `length` bytes, reading on over the end of a pass, writes them and tells the
// owner when the data ran out. Two empty reads in a row mean a data region without bytes.
int seDecoder_decode(SeDecoder *decoder, void *buffer, int length) {
  if (!decoder || !buffer || length <= 0) return 0;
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
