// The MP3 tag and play-time reader: the first frame header found with libmad gives the play
// time (from a Xing/Info frame count, or the size and bit rate), the last 128 bytes the
// ID3v1 tag.
#include "mp3_tag.h"
#include "mp3_log.h"

#include <mad.h>

#include <climits>
#include <cstring>

#include "mc_mem.h"
#include "sdk_print.h"

namespace {

void report(const char *file, int line, const char *message) {
  sdk_printf("%s(%ld) : breakpoint!\n", file, static_cast<long>(line));
  sdk_printf("%s\n", message);
  sdk_debugBreak();
}
#define MP3_REPORT(message) report(__FILE__, __LINE__, message)

bool accessComplete(const Mp3FileAccess *a) {
  return a && a->user && a->open && a->close && a->seek && a->read && a->size;
}

// Copies an ID3v1 field, stopping at a zero byte.
void copyField(char *to, const unsigned char *from, int length) {
  int i = 0;
  for (; i < length && from[i]; ++i) to[i] = static_cast<char>(from[i]);
  to[i] = 0;
}

}  // namespace

extern "C" long ModuleMP3_id3v2Length(const unsigned char *data, long length) {
  if (!data || length < 10 || std::memcmp(data, "ID3", 3) != 0) return 0;
  const long size = (static_cast<long>(data[6] & 0x7f) << 21) | (static_cast<long>(data[7] & 0x7f) << 14) |
                    (static_cast<long>(data[8] & 0x7f) << 7) | static_cast<long>(data[9] & 0x7f);
  return 10 + size;
}

extern "C" unsigned ModuleMP3_xingTime(const unsigned char *data, long length, const struct mad_header *header,
                                       int *hasFrames) {
  if (hasFrames) *hasFrames = 0;
  if (!data || !header || length < 8) return 0;
  if (!(data[3] & 1)) return 0;
  const uint32_t frames = (static_cast<uint32_t>(data[4]) << 24) | (static_cast<uint32_t>(data[5]) << 16) |
                          (static_cast<uint32_t>(data[6]) << 8) | data[7];
  if (hasFrames) *hasFrames = 1;
  MP3_LOG("[MP3]---vbr frame_nums=%d  -----\n", static_cast<int>(frames));
  uint64_t perFrame = 1152;
  if (header->layer == MAD_LAYER_I)
    perFrame = 384;
  else if (header->layer == MAD_LAYER_III && (header->flags & MAD_FLAG_LSF_EXT))
    perFrame = 576;
  if (header->samplerate == 0) return 0;
  const uint64_t seconds = perFrame * frames / header->samplerate;
  // A count too large for a play time in seconds gives none.
  return seconds > INT_MAX ? 0 : static_cast<unsigned>(seconds);
}

extern "C" void ModuleMP3_freeScan(Mp3ScanState *module) {
  if (!module || !module->scanBuffer) return;
  MC_FREE(module->scanBuffer);
  module->scanBuffer = nullptr;
}

extern "C" int ModuleMP3_getTime(Mp3ScanState *module, const Mp3FileAccess *access, int *seconds) {
  if (!module || !access || !access->read || !access->seek || !access->size || !seconds) return 0;
  unsigned char head[10];
  if (access->read(access->user, head, 10) < 10) return 0;
  long tagLength = ModuleMP3_id3v2Length(head, 10);
  const long long fileSize = access->size(access->user);
  if (tagLength > fileSize) return 0;  // a tag larger than the file: no time
  access->seek(access->user, tagLength, 1);
  if (!module->scanBuffer) {
    module->scanBuffer = static_cast<unsigned char *>(McMem_malloc(MP3_SCAN_BUFFER_SIZE, __FILE__, __LINE__));
    if (!module->scanBuffer) {
      MP3_REPORT("[ModuleMP3] ModuleMP3_getTime, Allocate memory failed!");
      return 0;
    }
  }
  const intptr_t got = access->read(access->user, module->scanBuffer, MP3_SCAN_BUFFER_SIZE);
  if (got <= 0) return 0;
  const long length = got > MP3_SCAN_BUFFER_SIZE ? MP3_SCAN_BUFFER_SIZE : static_cast<long>(got);

  struct mad_header header;
  struct mad_stream stream;
  mad_header_init(&header);
  mad_stream_init(&stream);
  // Only the bytes read: stale bytes of an earlier file must not decode as a frame.
  mad_stream_buffer(&stream, module->scanBuffer, static_cast<unsigned long>(length));
  int result = 1;
  for (;;) {
    if (mad_header_decode(&header, &stream) == 0) break;
    if (!MAD_RECOVERABLE(stream.error)) {
      result = 0;
      break;
    }
  }
  if (result) {
    const bool mono = header.mode == MAD_MODE_SINGLE_CHANNEL;
    const bool lsf = (header.flags & MAD_FLAG_LSF_EXT) != 0;
    const long side = mono ? (lsf ? 9 : 17) : (lsf ? 17 : 32);
    const unsigned char *frame = stream.this_frame;
    const unsigned char *end = module->scanBuffer + length;
    const unsigned char *word = frame + 4 + side;
    bool done = false;
    if (word + 4 <= end && (std::memcmp(word, "Xing", 4) == 0 || std::memcmp(word, "Info", 4) == 0)) {
      int hasFrames = 0;
      const unsigned t = ModuleMP3_xingTime(word + 4, static_cast<long>(end - word - 4), &header, &hasFrames);
      if (hasFrames) {
        *seconds = static_cast<int>(t);
        done = true;
      }
    }
    if (!done) {
      // Free-format streams (bit rate 0) have no time from their size.
      if (header.bitrate == 0 || fileSize < tagLength) {
        result = 0;
      } else {
        *seconds = static_cast<int>(static_cast<uint64_t>(fileSize - tagLength) * 8u / header.bitrate);
      }
    }
  }
  mad_stream_finish(&stream);
  mad_header_finish(&header);
  return result;
}

extern "C" int ModuleMP3_getidv(Mp3ScanState *module, const Mp3FileAccess *access, Mp3TagInfo *tag) {
  if (!accessComplete(access) || !tag) {
    MP3_REPORT("[ModuleMP3] ModuleMP3_getidv, handle is null!");
    return 0;
  }
  if (!access->open(access->user)) {
    MP3_REPORT("[ModuleMP3] ModuleMP3_getidv, open handle is error!");
    return 0;
  }
  int seconds = 0;
  int result = ModuleMP3_getTime(module, access, &seconds);
  if (result)
    tag->seconds = seconds;
  else
    MP3_REPORT("[ModuleMP3] ModuleMP3_getidv, time does not get.");
  MP3_LOG("[mp3] ModuleMP3_getidv current song use %d s\n", static_cast<int>(tag->seconds));
  unsigned char block[128];
  intptr_t got = 0;
  if (access->size(access->user) >= 128) {
    access->seek(access->user, -128, 3);
    got = access->read(access->user, block, 128);
  }
  if (got < 128) {
    MP3_REPORT("[ModuleMP3] ModuleMP3_getidv, read ID3 V1 data failed!");
  } else if (std::memcmp(block, "TAG", 3) == 0) {
    copyField(tag->title, block + 3, 30);
    copyField(tag->artist, block + 33, 30);
    copyField(tag->album, block + 63, 30);
    copyField(tag->year, block + 93, 4);
    tag->genre = block[127];
    result = 1;
  } else if (result) {
    MP3_LOG("[ModuleMP3] ModuleMP3_getidv, file does not contain TAG(ID3V1), but time already get.\n");
  } else {
    MP3_LOG("[ModuleMP3] ModuleMP3_getidv, file does not contain TAG(ID3V1), time does not get too!\n");
  }
  access->close(access->user);
  return result;
}
